/*
 * Runs the pool table, its name columns and the corruption check against small pools with known
 * signals. PoolBlock sets up a block with its own pool and runs the test body in a worker process
 * there, so current_process() names the worker and its allocations come from that pool. Tests
 * damage bytes around a buffer, compare the output gathered by dumptest::collect, then put the
 * bytes back before freeing. The outer run_process result shows whether the body got to its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "utils/src/oseUtil/dump_testing.h"
#include "utils/src/oseUtil/dumps.h"

namespace {

// A block with a pool of its own (classes 16 and 64 bytes), whose process
// "worker" runs the test's body; `run` returns when it has ended.
struct PoolBlock {
    // The pool lives inside this object, so the object must outlast each process that uses the
    // pool.
    alignas(16) unsigned char mem[4096] = {};
    ose::PROCESS bid = 0;
    ose::OSPOOLID pool = 0;

    // The order matters: the pool is made before the worker is created in the block, so that the
    // worker's signals come from it.
    void run(const std::function<void()>& body, ose::OSPRIORITY priority = 10) {
        bid = ose::create_block("dumped", 0, false, 0, false);
        // The first entry is the number of classes, followed by their sizes.
        static const ose::OSADDRESS sizes[] = {2, 16, 64};
        pool = ose::create_pool(bid, mem, sizeof mem, sizes, nullptr);
        // A failed assertion returns from run alone, before a worker exists.
        ASSERT_NE(pool, 0u);
        const ose::PROCESS worker = ose::create_process_fn("worker", body, priority, bid);
        // The attach signal comes when the worker ends. Waiting for it keeps the pool and
        // everything the body captures by reference alive while the body runs.
        ose::attach(nullptr, worker);
        ose::start(worker);
        static const ose::SIGSELECT ended[] = {1, ose::OS_ATTACH_SIG};
        ose::SIGNAL* sig = ose::receive(ended);
        ose::free_buf(&sig);
    }
};

// Copies the text behind the 4-byte signal number, without its terminator. The size must be at
// least 4 plus the text length, as in 10 for "abcdef"; nothing here checks it.
ose::SIGNAL* signal_with(ose::OSBUFSIZE size, ose::SIGSELECT no, const char* text) {
    ose::SIGNAL* sig = ose::alloc(size, no);
    std::memcpy(reinterpret_cast<char*>(sig) + 4, text, std::strlen(text));
    return sig;
}

// Uses the same format as dumpPool, so addresses known only at run time can be part of the
// expected text.
std::string address(const void* sig) {
    char text[32];
    std::snprintf(text, sizeof text, "%#10lx ", reinterpret_cast<unsigned long>(sig));
    return text;
}

std::string size_column(unsigned long size) {
    char text[32];
    std::snprintf(text, sizeof text, "%10lu ", size);
    return text;
}

TEST(DumpPool, ListsEverySignalOfTheBlocksPool) {
    PoolBlock block;
    const auto r = ose::run_process([&] {
        block.run([&] {
            const ose::PROCESS self = ose::current_process();
            // Priority 12 ranks below the worker's 10, and the body of the peer just sleeps, so
            // the signal sent to it stays in the pool unreceived.
            const ose::PROCESS peer = ose::create_process_fn(
                "a_peer_with_a_long_name", [] { ose::delay(100000); }, 12, block.bid);
            ose::start(peer);
            ose::SIGNAL* own = signal_with(10, 0x11, "abcdef");
            ose::SIGNAL* sent = signal_with(40, 0x22, "<sent>");
            // Sending and freeing take the pointer away from the caller, so the address is noted
            // first.
            ose::SIGNAL* sent_at = sent;
            ose::send(&sent, peer);
            ose::SIGNAL* freed = signal_with(12, 0x33, "gone!!");
            ose::SIGNAL* freed_at = freed;
            // Allocated before the 12-byte signal is freed. Both belong to the 16-byte class, so
            // the other order could hand out the same buffer again.
            ose::SIGNAL* overrun = signal_with(16, 0x44, "over");
            ose::free_buf(&freed);
            // The two bytes right behind the 16 requested are the end mark; clearing them imitates
            // a write past the end.
            std::memset(reinterpret_cast<char*>(overrun) + 16, 0, 2);

            dumptest::take();
            const int last = dumpPool(dumptest::collect, self);
            // Rows follow the order of allocation. The last byte of each number shows in the ASCII
            // column: 0x22 as a quote, 0x33 as '3', 0x44 as 'D', and 0x11 as a dot. An addressee
            // of 0 prints nothing, so those rows go straight on to the owner. The free signal
            // counts as valid, and the sum is 10 + 40 + 12 + 16 = 78.
            const std::string expected =
                "ADDRESS    SIGNO      ASCII        SIGSIZE SENDER          ADDRESSEE       "
                "OWNER\n" +
                address(own) + "0x00000011 ....abcdef" + size_column(10) +
                "(owner)         worker\r\n" + address(sent_at) + "0x00000022 ...\"&lt;sent&gt;" +
                size_column(40) + "worker          " +
                "(owner)         a_peer_with_a_long_name\r\n" + address(freed_at) +
                "0x00000033 ...3gone!!" + size_column(12) + "worker          " +
                "(pool)          (free)\r\n" + address(overrun) + "No valid endmark found\r\n" +
                address(overrun) + "0x00000044 ...Dover.." + size_column(16) +
                "(owner)         worker\r\n" +
                "\nValid signals..: 3\r\nInvalid signals: 1\r\nSigsize sum....: 78\r\n";
            EXPECT_EQ(dumptest::take(), expected);
            // The result is the length of the last line alone.
            EXPECT_EQ(last, static_cast<int>(std::strlen("Sigsize sum....: 78\r\n")));
            // The end mark is restored before the buffer goes back to the pool.
            std::memset(reinterpret_cast<char*>(overrun) + 16, 0xEE, 2);
            ose::free_buf(&overrun);
            ose::free_buf(&own);
        });
    });
    EXPECT_TRUE(r.body_finished);
}

// Damaged bookkeeping in front of a buffer stops the walk there: the
// signals behind it cannot be trusted to be found.
TEST(DumpPool, AFaultyAdministrationBlockStopsTheWalk) {
    PoolBlock block;
    const auto r = ose::run_process([&] {
        block.run([&] {
            ose::SIGNAL* first = signal_with(20, 0x77, "first");
            ose::SIGNAL* damaged = signal_with(20, 0x88, "second");
            ose::SIGNAL* behind = signal_with(20, 0x99, "third");
            // The 16 bytes in front of the buffer hold its bookkeeping; they are saved so that the
            // signal can be freed later.
            unsigned char* admin = reinterpret_cast<unsigned char*>(damaged) - 16;
            unsigned char saved[16];
            std::memcpy(saved, admin, sizeof saved);
            std::memset(admin, 0xA5, sizeof saved);

            dumptest::take();
            dumpPool(dumptest::collect, ose::current_process());
            const std::string text = dumptest::take();
            EXPECT_NE(text.find(address(first) + "0x00000077 "), std::string::npos) << text;
            // The totals follow the error line directly. The damaged signal counts as invalid but
            // adds no size, so the sum is the 20 bytes of the first one.
            EXPECT_NE(text.find(address(damaged) + "The signal's administration block is faulty\r\n"
                                                   "\nValid signals..: 1\r\nInvalid signals: 1\r\n"
                                                   "Sigsize sum....: 20\r\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find(address(behind)), std::string::npos) << text;
            EXPECT_EQ(corruptPool(ose::current_process()), 1);

            std::memcpy(admin, saved, sizeof saved);
            // With the bookkeeping back in place, the same walk passes all three signals.
            EXPECT_EQ(corruptPool(ose::current_process()), 0);
            for (ose::SIGNAL* sig : {first, damaged, behind}) ose::free_buf(&sig);
        });
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(DumpPool, NamesOfProcesses) {
    PoolBlock block;
    const auto r = ose::run_process([&] {
        block.run([&] {
            const ose::PROCESS self = ose::current_process();
            const ose::PROCESS longname = ose::create_process_fn(
                "a_sender_with_a_long_name", [] { ose::delay(100000); }, 12, block.bid);
            // Priority 8 ranks above the worker's 10, so this process runs and ends within start,
            // which the assertion on its type depends on.
            const ose::PROCESS gone = ose::create_process_fn(
                "gone", [] {}, 8, block.bid);
            ose::start(gone);
            ASSERT_EQ(ose::get_ptype(gone), ose::OS_ZOOMBIE);
            dumptest::take();
            vDumpListPidRef(dumptest::collect, longname, self);
            EXPECT_EQ(dumptest::take(), "ith_a_long_name ");  // its last 15 characters
            vDumpListPidRef(dumptest::collect, self, 0);
            EXPECT_EQ(dumptest::take(), "worker          ");
            vDumpListPidRef(dumptest::collect, self, self);
            EXPECT_EQ(dumptest::take(), "(owner)         ");
            vDumpListPidRef(dumptest::collect, gone, self);
            EXPECT_EQ(dumptest::take(), "(killed)   ");
            // Neither an unknown pid nor 0 prints anything, so one take covers both calls.
            vDumpListPidRef(dumptest::collect, 0x7FFF0001, self);
            vDumpListPidRef(dumptest::collect, 0, 0);
            EXPECT_EQ(dumptest::take(), "");

            // The last three entries have no process record and show what the kind changes:
            // "(krn)" for 1 and "(free)" for 2. The long name is expected uncut here.
            const std::pair<ose::PROCESS, int> names[] = {
                {self, 1}, {longname, 2}, {gone, 1}, {0, 1}, {0, 2}, {0x7FFF0001, 2}};
            for (auto [pid, kind] : names) vDumpPidNameRef(dumptest::collect, pid, kind);
            EXPECT_EQ(dumptest::take(), "workera_sender_with_a_long_name(killed)(krn)(free)(free)");
        });
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(DumpPool, IdentitiesWithoutAPool) {
    const auto r = ose::run_process([] {
        const ose::PROCESS gone = ose::create_process_fn(
            "gone", [] {}, 8);
        ose::start(gone);
        struct Case {
            ose::PROCESS pid;
            std::string expected;
        };
        char killed[64], illegal[64];
        std::snprintf(killed, sizeof killed, "Zoombie pid (no pool): 0x%x\n", gone);
        std::snprintf(illegal, sizeof illegal, "Illegal pid (no pool): 0x%x\n", 0x7FFF0001u);
        // Each of these pids ends dumpPool after one line, so the returned length is that of the
        // whole output.
        for (const Case& c : {Case{gone, killed}, Case{0x7FFF0001, illegal}}) {
            dumptest::take();
            const int last = dumpPool(dumptest::collect, c.pid);
            EXPECT_EQ(dumptest::take(), c.expected);
            EXPECT_EQ(last, static_cast<int>(c.expected.size()));
            // Without a pool there is no first signal, and the check finds nothing corrupt.
            EXPECT_EQ(corruptPool(c.pid), 0);
        }
    });
    EXPECT_TRUE(r.body_finished);
}

// An overrun found in the pool is looked at three times, a second apart,
// before it counts; one mended meanwhile does not.
TEST(CorruptPool, AnOverrunThatStaysIsCorrupt) {
    struct Case {
        bool overrun;
        bool mended;
        int result;
        ose::OSTICK waited;
    };
    // Three looks have two gaps of 1000 between them, hence 2000 ticks for an overrun, mended or
    // not. An intact pool costs no wait.
    const Case cases[] = {{false, false, 0, 0}, {true, false, 1, 2000}, {true, true, 0, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overrun + 2 * c.mended);
        PoolBlock block;
        // A value corruptPool does not return, so a body that did not run cannot pass.
        int result = -1;
        ose::OSTICK waited = 0;
        const auto r = ose::run_process([&] {
            block.run([&] {
                ose::SIGNAL* kept = signal_with(30, 0x55, "kept");
                ose::SIGNAL* sig = signal_with(16, 0x66, "data");
                unsigned char* past = reinterpret_cast<unsigned char*>(sig) + 16;
                unsigned char saved[2];
                std::memcpy(saved, past, 2);
                if (c.overrun) std::memset(past, 0, 2);
                if (c.mended) {
                    // Priority 5 lets the mender run at once up to its delay, so its 1500 ticks
                    // begin before the check does. The repair falls between the second look at
                    // 1000 and the third at 2000. The worker is still waiting then, so the
                    // variables captured by reference exist.
                    const ose::PROCESS mender = ose::create_process_fn(
                        "mender",
                        [&] {
                            ose::delay(1500);
                            std::memcpy(past, saved, 2);
                        },
                        5, block.bid);
                    ose::start(mender);
                }
                const ose::OSTICK before = ose::get_ticks();
                result = corruptPool(ose::current_process());
                waited = ose::get_ticks() - before;
                // Repairs the end mark in the case without a mender too, before the signal is
                // freed.
                std::memcpy(past, saved, 2);
                ose::free_buf(&sig);
                ose::free_buf(&kept);
            });
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(waited, c.waited);
    }
}

}  // namespace
