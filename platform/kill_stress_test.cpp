// Randomised: workers lock, send, allocate and wait while a killer of higher
// priority ends and re-creates them at whatever point they have reached
// (inside a send, a semaphore release in a destructor, a wait, a locked
// section). Afterwards everything must be back: pool, semaphore, process
// table, waiter lists, and nobody waits for ever.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "platform/internal.h"
#include "platform/kernel.h"

namespace ose {
namespace {

constexpr SIGSELECT kPoke = 500, kWork = 501;
constexpr int kWorkers = 6;

struct OnExit {
    std::function<void()> on_exit;
    ~OnExit() { on_exit(); }
};

struct Shared {
    SEMAPHORE lock{1};
    SEMAPHORE pokes{0};
    PROCESS killer = 0;
    std::vector<PROCESS> workers;
    int in_section = 0;
    int overlaps = 0;
};

void worker(Shared& sh, unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<SIGNAL*> kept;  // allocated and never sent: the kernel frees them
    for (;;) {
        switch (pick(7)) {
            case 0: {  // a locked section that pokes the killer on the way out
                wait_sem(&sh.lock);
                OnExit unlock{[&] {
                    --sh.in_section;
                    signal_sem(&sh.lock);
                    if (pick(2) == 0) signal_sem(&sh.pokes);
                }};
                if (++sh.in_section > 1) ++sh.overlaps;
                SIGNAL* s = alloc(static_cast<OSBUFSIZE>(8 + pick(300)), kWork);
                PROCESS to = sh.workers[static_cast<std::size_t>(pick(kWorkers))];
                send(&s, to);
                if (pick(2) == 0) delay(static_cast<OSTIME>(pick(3)));
                break;
            }
            case 1: {  // pokes the killer, which may end us inside the send
                SIGNAL* s = alloc(8, kPoke);
                send(&s, sh.killer);
                break;
            }
            case 2:
                if (kept.size() < 4)
                    kept.push_back(alloc(static_cast<OSBUFSIZE>(4 + pick(500)), 1));
                break;
            case 3: {
                static const SIGSELECT work[] = {1, kWork};
                SIGNAL* s = receive_w_tmo(static_cast<OSTIME>(pick(4)), work);
                if (s != nullptr) free_buf(&s);
                break;
            }
            case 4: {  // attached to a peer, then detached or left for the kernel
                OSATTREF ref =
                    attach(nullptr, sh.workers[static_cast<std::size_t>(pick(kWorkers))]);
                if (pick(2) == 0) detach(&ref);
                break;
            }
            case 5:
                delay(static_cast<OSTIME>(1 + pick(3)));
                break;
            default: {  // a destructor that waits while it may be ending
                OnExit waits{[&] {
                    SIGNAL* s = receive_w_tmo(1, nullptr);
                    if (s != nullptr) free_buf(&s);
                }};
                signal_sem(&sh.pokes);
                break;
            }
        }
    }
}

OSADDRESS pool_free_bytes(OSPOOLID pool) {
    OS_poolcb* cb = get_poolcb(pool);
    OSADDRESS free = cb->free;
    free_buf(reinterpret_cast<SIGNAL**>(&cb));
    return free;
}

TEST(OseKillStress, RandomKillsLeaveNothingBehind) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        int kills = 0;
        auto r = run_process([seed, &kills] {
            Shared sh;
            Board::Impl& b = detail::board_of(detail::self());
            SIGNAL* probe = alloc(4, 1);
            const OSPOOLID pool = get_sig_poolid(probe);
            free_buf(&probe);
            const OSADDRESS free_before = pool_free_bytes(pool);
            const std::size_t procs_before = b.procs.size();
            unsigned next_seed = seed * 1000;
            auto make_worker = [&] {
                unsigned s = next_seed++;
                PROCESS p = create_process_fn(
                    "worker", [&sh, s] { worker(sh, s); }, 10);
                return p;
            };
            for (int i = 0; i < kWorkers; ++i) sh.workers.push_back(make_worker());
            bool done = false;
            sh.killer = create_process_fn(
                "killer",
                [&] {
                    std::mt19937 rng(seed);
                    for (int round = 0; round < 1500; ++round) {
                        // Woken by a poke signal, a poke on the semaphore, or time.
                        PROCESS poker = 0;
                        if (rng() % 2 == 0) {
                            SIGNAL* s = receive_w_tmo(2, nullptr);
                            if (s != nullptr) {
                                poker = sender(&s);
                                free_buf(&s);
                            }
                        } else {
                            wait_sem(&sh.pokes);
                        }
                        std::size_t victim = rng() % kWorkers;
                        if (poker != 0 && rng() % 2 == 0)
                            for (std::size_t i = 0; i < sh.workers.size(); ++i)
                                if (sh.workers[i] == poker) victim = i;
                        if (rng() % 3 == 0) continue;
                        kill_proc(sh.workers[victim]);
                        ++kills;
                        sh.workers[victim] = make_worker();
                        start(sh.workers[victim]);
                    }
                    for (PROCESS w : sh.workers) kill_proc(w);
                    for (SIGNAL* s; (s = receive_w_tmo(0, nullptr)) != nullptr;) free_buf(&s);
                    done = true;
                },
                2);
            start(sh.killer);
            for (PROCESS w : sh.workers) start(w);
            while (!done) {
                delay(1);
                signal_sem(&sh.pokes);  // the killer never waits for ever on the semaphore
            }
            delay(1);
            for (SIGNAL* s; (s = receive_w_tmo(0, nullptr)) != nullptr;) free_buf(&s);
            EXPECT_EQ(sh.overlaps, 0) << "two processes were inside the locked section";
            EXPECT_EQ(get_sem(&sh.lock), 1);
            EXPECT_EQ(b.sem_waiters.count(&sh.lock), 0u);
            EXPECT_EQ(b.sem_waiters.count(&sh.pokes), 0u);
            EXPECT_EQ(pool_free_bytes(pool), free_before);
            std::size_t live = 0;
            for (auto& [pid, p] : b.procs) live += p->dead ? 0 : 1;
            EXPECT_EQ(live, procs_before);
            EXPECT_LE(b.procs.size(), procs_before + 2) << "ended records stay in the table";
            EXPECT_TRUE(b.attaches.empty());
            EXPECT_TRUE(b.timers.empty());
        });
        EXPECT_TRUE(r.body_finished) << static_cast<int>(r.end);
        EXPECT_TRUE(r.error_reports.empty());
        EXPECT_GT(kills, 500);
    }
}

}  // namespace
}  // namespace ose
