/*
 * Checks how variables are set, read, inherited from a block and removed, as text and as numbers,
 * and when the board's change counter moves. Each test works inside a run_process body, because
 * the calls need a calling process. Text read back is a buffer the caller must free; take copies
 * it first, then frees it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel.h"

namespace ose {
namespace {

std::string take(char* v) {
    if (v == nullptr) return "<none>";
    std::string s = v;
    free_env(&v);
    return s;
}

TEST(OseEnv, ProcessAndBlockVariablesTextAndNumeric) {
    auto r = run_process([] {
        PROCESS blk = create_block("envb", 0, false, 0, false);
        PROCESS p = create_process_fn(
            "envp", [] { receive(nullptr); }, 20, blk);
        EXPECT_TRUE(set_env(blk, "ROOT", "/ftl0"));
        EXPECT_TRUE(set_env(p, "H", "x"));
        EXPECT_EQ(take(get_env(p, "H")), "x");
        EXPECT_EQ(take(get_env(p, "ROOT")), "/ftl0");  // from its block
        // Lookup goes from a process to its block and not the other way, so H set on p shows
        // neither in the block nor in the caller.
        EXPECT_EQ(take(get_env(blk, "H")), "<none>");
        EXPECT_EQ(take(get_env(0, "H")), "<none>");
        int object = 0;
        EXPECT_TRUE(set_envp(p, "A", reinterpret_cast<OSADDRESS>(&object)));
        OSADDRESS v = 0;
        EXPECT_TRUE(get_envp(p, "A", &v));
        EXPECT_EQ(v, reinterpret_cast<OSADDRESS>(&object));
        // set_envp stores hexadecimal text, while this is plain decimal; the parser works with
        // base 0 and takes both, so "255" reads back as 255.
        EXPECT_TRUE(set_env(0, "N", "255"));
        EXPECT_TRUE(get_envp(0, "N", &v));
        EXPECT_EQ(v, 255u);
        EXPECT_TRUE(set_env(0, "T", "not a number"));
        EXPECT_FALSE(get_envp(0, "T", &v));
        EXPECT_TRUE(set_env(0, "N", nullptr));
        EXPECT_EQ(take(get_env(0, "N")), "<none>");
        // A killed identity matches no live process and no block, so both calls below fail without
        // raising a kernel error, and error_reports stays empty.
        kill_proc(p);
        EXPECT_FALSE(set_env(p, "H", "y"));
        EXPECT_EQ(get_env(p, "H"), nullptr);
        EXPECT_FALSE(set_env(0x7ffffff0, "H", "y"));
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(OseEnv, LongValuesAndCopiesAreBuffers) {
    run_process([] {
        std::string big(20000, 'c');
        EXPECT_TRUE(set_env(0, "LMDEF", big.c_str()));
        char* v = get_env(0, "LMDEF");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::strlen(v), big.size());
        // The copy is an ordinary buffer of 20001 bytes, terminator included, so sigsize exceeds
        // 20000 and free_buf can release it directly.
        SIGNAL* s = reinterpret_cast<SIGNAL*>(v);
        EXPECT_GT(sigsize(&s), big.size());
        free_buf(&s);
    });
}

// The change count moves at whatever can change a lookup's answer and stays
// put while variables are only read.
TEST(OseEnv, ChangeCountMovesAtEveryChangeOfWhatLookupsGive) {
    auto r = run_process([] {
        const std::uint64_t* count = env_change_count();
        PROCESS blk = create_block("envc", 0, false, 0, false);
        PROCESS p = create_process_fn(
            "envq", [] { receive(nullptr); }, 20, blk);
        auto moves = [&](const char* what, auto&& change) {
            const std::uint64_t before = *count;
            change();
            EXPECT_GT(*count, before) << what;
        };
        moves("set", [&] { set_env(p, "V", "1"); });
        moves("set of a block", [&] { set_env(blk, "V", "2"); });
        moves("numeric set", [&] { set_envp(0, "V", 3); });
        // Without its own V, p sees the block's: the answer goes from "1" to "2", so a removal
        // counts as a change.
        moves("removal", [&] { set_env(p, "V", nullptr); });
        const std::uint64_t before_reads = *count;
        OSADDRESS v = 0;
        EXPECT_TRUE(get_envp(p, "V", &v));  // the block's, now
        EXPECT_EQ(take(get_env(blk, "V")), "2");
        EXPECT_FALSE(set_env(0x7ffffff0, "V", "4"));  // nobody's: nothing changed
        EXPECT_EQ(*count, before_reads);
        moves("end of a process", [&] { kill_proc(p); });
        moves("end of a block", [&] { kill_proc(blk); });
        EXPECT_EQ(env_change_count(), count);  // one count per board
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

}  // namespace
}  // namespace ose
