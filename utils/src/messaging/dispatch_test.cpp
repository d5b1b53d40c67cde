/*
 * Tests the flat dispatch_ interface from registration through dispatching to cleanup, with
 * handlers that write their context to the shared g_calls log. The context also sets logHandler's
 * answer, so the numbers in a test tell both who was asked and who ended the walk. Fixture owns
 * one dispatcher for its lifetime and empties the log before each send, so the log describes the
 * latest signal only. Except for the bad-handle test, the bodies run through inProcess.
 */
#include "utils/src/messaging/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "loadmod/src/memory/lm_malloc.h"
#include "platform/kernel.h"
#include "utils/src/messaging/dispatch_testing.h"
#include "utils/src/messaging/dispatcher.h"

namespace {

using msgtest::inProcess;

// Handlers append "<context>" to the log and take the signal when their
// context is odd.
std::vector<std::uintptr_t> g_calls;
int logHandler(ose::SIGNAL*, std::uintptr_t context) {
    g_calls.push_back(context);
    return context % 2 == 1 ? 1 : 0;
}

// The default of 4 bytes has room for the signal number only; event signals pass a larger size.
ose::SIGNAL* makeSignal(ose::SIGSELECT no, ose::OSBUFSIZE size = 4) {
    return ose::alloc(size, no);
}

struct Fixture {
    void* d = nullptr;
    Fixture() {
        g_calls.clear();
        EXPECT_EQ(dispatch_Init(&d), DISPATCH_OK);
    }
    // Cleanup has to succeed here, so a test must not clean up f.d itself.
    ~Fixture() { EXPECT_EQ(dispatch_Cleanup(d), DISPATCH_OK); }
    std::uint32_t reg(std::vector<dispatch_map_s> rows, std::uintptr_t context) {
        std::uint32_t id = 0;
        // With no rows data() may be null, which dispatch_Register accepts when the count is 0.
        EXPECT_EQ(dispatch_Register(d, rows.data(), rows.size(), &id, context), DISPATCH_OK);
        return id;
    }
    // Dispatch result and taken flag, and the handlers called.
    std::pair<int, int> send(ose::SIGNAL* sig) {
        g_calls.clear();
        // 7 is neither of the valid flag values, so a flag left unwritten would show.
        unsigned char taken = 7;
        int rc = dispatch_DispatchSignal(d, sig, &taken);
        // logHandler reports a signal as taken without freeing it, so the buffer is freed here in
        // both cases. A handler that frees what it takes must not be used with this helper.
        ose::free_buf(&sig);
        return {rc, taken};
    }
};

TEST(Dispatch, BadHandlesAndArgumentsChangeNothing) {
    // A destroyed dispatcher keeps its 0xDEADBEEF guards in memory we own.
    alignas(Dispatcher) unsigned char storage[sizeof(Dispatcher)];
    auto* dead = new (storage) Dispatcher();
    dead->~Dispatcher();
    // The forDead column below relies on this guard value, so the test stops here if it is
    // missing.
    ASSERT_EQ(dead->magicHead, DISPATCH_MAGIC_DEAD);

    // fake only lends a non-null address; the handle is refused before any handler could see it.
    ose::SIGNAL fake{};
    ose::SIGNAL* out = &fake;
    ose::SIGSELECT* list = nullptr;
    std::uint32_t id = 99;
    unsigned char taken = 5;
    const dispatch_map_s row{1, logHandler};
    struct Case {
        const char* what;
        std::function<int(void*)> call;
        int forNull, forDead;
    };
    // The two numbers are the codes for a null and a dead handle. Most null output or signal
    // pointers give 2 for both, because they are checked before the handle. InitReceive answers
    // null with 2 and dead with 3. An endless time-out gives 3 for null but 2 for dead, as it is
    // checked between the null test and the guard test.
    const std::vector<Case> cases = {
        {"Register", [&](void* h) { return dispatch_Register(h, &row, 1, &id, 0); }, 3, 3},
        {"Register null id", [&](void* h) { return dispatch_Register(h, &row, 1, nullptr, 0); }, 2,
         2},
        {"Deregister", [&](void* h) { return dispatch_Deregister(h, 1); }, 3, 3},
        {"Dispatch", [&](void* h) { return dispatch_DispatchSignal(h, &fake, &taken); }, 3, 3},
        {"Dispatch null signal",
         [&](void* h) { return dispatch_DispatchSignal(h, nullptr, &taken); }, 2, 2},
        {"SelectList", [&](void* h) { return dispatch_GenerateSigSelectList(h, &list); }, 3, 3},
        {"SelectList null out", [&](void* h) { return dispatch_GenerateSigSelectList(h, nullptr); },
         2, 2},
        {"InitReceive", [&](void* h) { return dispatch_InitReceive(h, 1, 1); }, 2, 3},
        {"receive", [&](void* h) { return dispatch_receive(h, &out, nullptr, nullptr); }, 3, 3},
        {"receive_w_tmo",
         [&](void* h) { return dispatch_receive_w_tmo(h, &out, 0, nullptr, nullptr); }, 3, 3},
        {"receive_w_tmo forever",
         [&](void* h) { return dispatch_receive_w_tmo(h, &out, 0xFFFFFFFF, nullptr, nullptr); }, 3,
         2},
        {"Cleanup", [&](void* h) { return dispatch_Cleanup(h); }, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(nullptr), c.forNull) << c.what;
        EXPECT_EQ(c.call(dead), c.forDead) << c.what;
    }
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(taken, 0) << "a bad handle clears the flag";
    EXPECT_EQ(out, nullptr) << "a bad handle clears the signal";
    EXPECT_EQ(dispatch_Init(nullptr), DISPATCH_BAD_ARGUMENT);
    // The refused calls, Cleanup among them, must leave the guards as they were.
    EXPECT_EQ(dead->magicHead, DISPATCH_MAGIC_DEAD);
    EXPECT_EQ(dead->magicTail, DISPATCH_MAGIC_DEAD);
}

TEST(Dispatch, HandlersOfOneNumberRunInRegistrationOrderUntilOneTakes) {
    inProcess([] {
        Fixture f;
        // Contexts: even ones decline, odd ones take.
        struct Case {
            std::vector<std::uintptr_t> contexts;
            std::vector<std::uintptr_t> called;
            int taken;
        };
        const std::vector<Case> cases = {
            {{2, 4}, {2, 4}, 0},
            {{2, 3, 4}, {2, 3}, 1},
            {{1, 2}, {1}, 1},
            {{6, 6}, {6, 6}, 0},  // the same handler twice is called twice
        };
        // A new number per case is needed because earlier registrations stay in the dispatcher and
        // would be called as well.
        ose::SIGSELECT no = 100;
        for (const Case& c : cases) {
            for (std::uintptr_t ctx : c.contexts) f.reg({{no, logHandler}}, ctx);
            // For {2, 3, 4}, 2 declines, 3 is odd and takes the signal, and 4 is not asked.
            auto [rc, taken] = f.send(makeSignal(no));
            EXPECT_EQ(rc, DISPATCH_OK);
            EXPECT_EQ(taken, c.taken);
            EXPECT_EQ(g_calls, c.called);
            ++no;
        }
        // A number without handlers gives code 1, unlike one whose handlers all declined, which
        // gives 0 with the flag at 0.
        auto [rc, taken] = f.send(makeSignal(999));
        EXPECT_EQ(rc, DISPATCH_NO_HANDLER);
        EXPECT_EQ(taken, 0);
        EXPECT_TRUE(g_calls.empty());
    });
}

TEST(Dispatch, RegistrationIdsAndEmptiedKeysStay) {
    inProcess([] {
        Fixture f;
        // 30 comes before 10 so that the ascending select list below cannot be mere registration
        // order.
        const std::uint32_t first = f.reg({{30, logHandler}, {10, logHandler}}, 2);
        const std::uint32_t none = f.reg({}, 4);
        const std::uint32_t second = f.reg({{20, logHandler}, {10, logHandler}}, 6);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(none, 2u) << "zero rows still use up an ID";
        EXPECT_EQ(second, 3u);

        // This empties 30 altogether, while 10 keeps the row of the second registration with
        // context 6.
        EXPECT_EQ(dispatch_Deregister(f.d, first), DISPATCH_OK);
        EXPECT_EQ(dispatch_Deregister(f.d, 12345), DISPATCH_OK) << "unknown IDs are no error";
        EXPECT_EQ(f.send(makeSignal(30)), std::make_pair(1, 0)) << "its only handler is gone";
        EXPECT_EQ(f.send(makeSignal(10)), std::make_pair(0, 0));
        EXPECT_EQ(g_calls, std::vector<std::uintptr_t>{6});

        ose::SIGSELECT* list = nullptr;
        ASSERT_EQ(dispatch_GenerateSigSelectList(f.d, &list), DISPATCH_OK);
        ASSERT_NE(list, nullptr);
        // Four elements are the count 3 and its numbers. 30 is still listed although its last
        // handler is gone.
        EXPECT_EQ(std::vector<ose::SIGSELECT>(list, list + 4),
                  (std::vector<ose::SIGSELECT>{3, 10, 20, 30}));
        lm::free(list);

        void* empty = nullptr;
        ASSERT_EQ(dispatch_Init(&empty), DISPATCH_OK);
        // The 1 is only a non-null marker; it proves that the call stores null for a dispatcher
        // without numbers.
        list = reinterpret_cast<ose::SIGSELECT*>(1);
        EXPECT_EQ(dispatch_GenerateSigSelectList(empty, &list), DISPATCH_OK);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(dispatch_Cleanup(empty), DISPATCH_OK);
    });
}

TEST(Dispatch, RowsWithoutHandlerAreRefused) {
    inProcess([] {
        Fixture f;
        // The valid first row shows that the call is refused as a whole: number 1 has no handler
        // afterwards.
        const dispatch_map_s rows[] = {{1, logHandler}, {2, nullptr}};
        std::uint32_t id = 77;
        EXPECT_EQ(dispatch_Register(f.d, rows, 2, &id, 0), DISPATCH_BAD_ARGUMENT);
        EXPECT_EQ(dispatch_Register(f.d, nullptr, 1, &id, 0), DISPATCH_BAD_ARGUMENT);
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(f.send(makeSignal(1)).first, DISPATCH_NO_HANDLER);
    });
}

// With four-byte words eventId fills bytes 12 to 15, so a signal of 12 bytes ends just before it.
struct EventSig {
    ose::be_u32 sigNo, a, b, eventId;
};

TEST(Dispatch, EventSignalGoesFirstToItsEventIdentifier) {
    inProcess([] {
        struct Case {
            const char* what;
            std::vector<std::uintptr_t> idHandlers;  // registered under 0x4711
            bool emptyIdKey;                         // 0x4711 registered, then removed
            ose::OSBUFSIZE size;
            std::vector<std::uintptr_t> called;
        };
        // Context 8 belongs to the 0x505 handler. It is called only when 0x4711 has no handler
        // left or the signal is too short to carry it; an identifier handler that declines does
        // not pass the signal on to it.
        const std::vector<Case> cases = {
            {"identifier declines: 0x505 not asked", {2}, false, 16, {2}},
            {"identifier takes", {3}, false, 16, {3}},
            {"no identifier handler", {}, false, 16, {8}},
            {"emptied identifier", {}, true, 16, {8}},
            {"too short for an identifier", {2}, false, 12, {8}},
        };
        for (const Case& c : cases) {
            Fixture f;
            f.reg({{DISPATCH_EVENT_SIGNAL, logHandler}}, 8);
            for (std::uintptr_t ctx : c.idHandlers) f.reg({{0x4711, logHandler}}, ctx);
            // The inner call registers 0x4711 and returns the ID that the outer call removes,
            // which leaves the number known but without handlers.
            if (c.emptyIdKey) dispatch_Deregister(f.d, f.reg({{0x4711, logHandler}}, 2));
            ose::SIGNAL* sig = makeSignal(DISPATCH_EVENT_SIGNAL, c.size);
            // Written only when the buffer reaches that far; in a 12-byte signal the store would
            // run past the end.
            if (c.size >= 16) reinterpret_cast<EventSig*>(sig)->eventId = 0x4711;
            EXPECT_EQ(f.send(sig).first, DISPATCH_OK) << c.what;
            EXPECT_EQ(g_calls, c.called) << c.what;
        }
    });
}

// A handler that deregisters its own registration while its list is walked.
void* g_dispatcher = nullptr;
// A handler is a plain function pointer and its context is used for the log, so the dispatcher and
// ID reach it through globals.
std::uint32_t g_selfId = 0;
int deregisteringHandler(ose::SIGNAL*, std::uintptr_t context) {
    g_calls.push_back(context);
    dispatch_Deregister(g_dispatcher, g_selfId);
    return 0;
}

TEST(Dispatch, HandlerMayDeregisterWhileDispatching) {
    inProcess([] {
        Fixture f;
        g_dispatcher = f.d;
        // Both rows share one ID and context 2. The first logs 2 and removes the pair, so the
        // second adds no further 2, yet the walk still reaches context 4 of the other
        // registration. The next send finds only 4.
        g_selfId = f.reg({{5, deregisteringHandler}, {5, logHandler}}, 2);
        f.reg({{5, logHandler}}, 4);
        EXPECT_EQ(f.send(makeSignal(5)), std::make_pair(0, 0));
        EXPECT_EQ(g_calls, (std::vector<std::uintptr_t>{2, 4})) << "removed rows are skipped";
        EXPECT_EQ(f.send(makeSignal(5)), std::make_pair(0, 0));
        EXPECT_EQ(g_calls, std::vector<std::uintptr_t>{4});
    });
}

TEST(Dispatch, OutOfMemoryIsReportedAndTheIdKept) {
    inProcess([] {
        Fixture f;
        std::uint32_t id = 55;
        const dispatch_map_s row{40, logHandler};
        {
            // The heap stays exhausted while hog lives, so the block's end has to come before the
            // registration that should succeed.
            msgtest::HeapHog hog;
            EXPECT_EQ(dispatch_Register(f.d, &row, 1, &id, 2), DISPATCH_NO_MEMORY);
            EXPECT_EQ(id, 55u) << "a failed registration hands out no ID";
            void* other = nullptr;
            EXPECT_EQ(dispatch_Init(&other), DISPATCH_NO_MEMORY);
            EXPECT_EQ(other, nullptr);
        }
        // The failed call must leave no row behind for number 40.
        EXPECT_EQ(f.send(makeSignal(40)).first, DISPATCH_NO_HANDLER);
        EXPECT_EQ(f.reg({{40, logHandler}}, 2), 2u) << "the failed call used up ID 1";
        EXPECT_EQ(f.send(makeSignal(40)), std::make_pair(0, 0));
    });
}

}  // namespace
