/*
 * Asks would_be_caught about Probe from differently shaped stacks: under handlers, a noexcept
 * function and a destructor. No Probe is ever thrown. Helpers that cannot simply return the answer
 * leave it in the shared flag seen, which the test reads right after each call.
 */
#include "platform/unwind_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ose::detail {
namespace {

struct Probe {};
struct Other {};

bool seen = false;

// Staying out of line gives each helper a frame, and so an exception table, of its own for the
// stack walk.
[[gnu::noinline]] bool look() {
    return would_be_caught(typeid(Probe));
}

[[gnu::noinline]] void look_noexcept() noexcept {
    seen = look();
}

struct LooksWhenDestroyed {
    ~LooksWhenDestroyed() { seen = look(); }
};

[[gnu::noinline]] void scope_with_destructor() {
    LooksWhenDestroyed d;
}

[[gnu::noinline]] void look_under_other_catch() {
    try {
        seen = look();
    } catch (const Other&) {
    }
}

[[gnu::noinline]] void look_under_catch_all() {
    try {
        seen = look();
    } catch (...) {
    }
}

TEST(UnwindProbe, SeesWhereAThrowWouldGo) {
    try {
        EXPECT_TRUE(look()) << "a catch of the type is ahead";
        look_under_other_catch();
        EXPECT_TRUE(seen) << "a catch of another type lets it pass to ours";
        // Preset to the opposite of the expected answer, so a helper that stored nothing would
        // fail the check.
        seen = true;
        look_noexcept();
        EXPECT_FALSE(seen) << "a noexcept function is in the way";
        seen = true;
        scope_with_destructor();
        EXPECT_FALSE(seen) << "a destructor is in the way";
        try {
            throw std::runtime_error("x");
        } catch (...) {
            EXPECT_TRUE(look()) << "inside a handler, the outer catch is ahead";
        }
    } catch (const Probe&) {
    }
    try {
        look_under_catch_all();
        // No preset is needed: seen is still false from the destructor check.
        EXPECT_TRUE(seen) << "past a catch (...) of another frame to ours";
        try {
            look_noexcept();
        } catch (...) {
        }
        EXPECT_FALSE(seen) << "a catch (...) beyond a noexcept function does not help";
    } catch (const Probe&) {
    }
    try {
        EXPECT_FALSE(look()) << "only catch (...): it may rethrow into nothing";
    } catch (...) {
    }
}

}  // namespace
}  // namespace ose::detail
