// Requests that concern the process they are addressed to: wrapped in 6146
// and sent to an instance, its redirection table hands them to VUDE, which
// acts on the addressee and answers the sender.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/vude_requests.h"
#include "tests/e2e/lm_board.h"

namespace {

using e2e::find;
using e2e::LmBoard;
using e2e::request;
using e2e::start_request;
using e2e::wait_for;

// What an instance saw of the request it sent to itself, by process name.
struct SelfResult {
    bool done = false;
    bool answered = false;
    std::uint32_t status = ~0u;
    std::uint32_t word16 = 0;  // block id (heap status) or process id (start)
    std::string name;          // start: the process name answered
    ose::PROCESS self = 0;
    ose::PROCESS answer_from = 0;
};
std::map<std::string, SelfResult> self_results;

// Wraps request `sig` (its real number moves to word 3) and sends it to the
// caller itself.
void send_wrapped_to_self(ose::SIGNAL* sig) {
    auto* h = reinterpret_cast<VudeRequestHeader*>(sig);
    h->w12 = h->sig_no.get();
    h->sig_no = kWrappedSig;
    ose::send(&sig, ose::current_process());
}

ose::SIGNAL* zeroed(std::size_t size, ose::SIGSELECT no) {
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(size), no);
    std::memset(reinterpret_cast<char*>(s) + 4, 0, size - 4);
    return s;
}

void idle() {
    static const ose::SIGSELECT none[] = {1, 0xFFFF};
    ose::receive(none);
}

// Entry of the test definition: argument 1 names the request the instance
// sends to itself; without one it only waits.
void self_entry(int argc, char** argv) {
    SelfResult& r = self_results[argv[0]];
    r.self = ose::current_process();
    const std::string mode = argc > 4 ? argv[4] : "";
    ose::SIGSELECT answer_no = 0;
    if (mode == "heap") {
        send_wrapped_to_self(zeroed(sizeof(HeapStatusRequest), kHeapStatusSig));
        answer_no = kHeapStatusSig + 1;
    } else if (mode == "start") {
        send_wrapped_to_self(start_request(kStartSig, "selfreq", 0, 5, 6, ""));
        answer_no = kStartSig + 1;
    } else if (mode == "kill") {
        send_wrapped_to_self(zeroed(sizeof(VudeRequestHeader), kKillSig));
        answer_no = kKillSig + 1;
    }
    if (answer_no != 0) {
        const ose::SIGSELECT sel[] = {1, answer_no};
        ose::SIGNAL* a = ose::receive_w_tmo(10000, sel);
        if (a != nullptr) {
            r.answered = true;
            r.answer_from = ose::sender(&a);
            auto* h = reinterpret_cast<VudeRequestHeader*>(a);
            r.status = h->status;
            if (mode == "heap") r.word16 = reinterpret_cast<HeapStatusRequest*>(a)->bid;
            if (mode == "start") {
                auto* s = reinterpret_cast<StartRequest*>(a);
                r.word16 = s->u.answer.pid;
                r.name.assign(s->u.answer.proc_name,
                              strnlen(s->u.answer.proc_name, sizeof s->u.answer.proc_name));
            }
            ose::free_buf(&a);
        }
    }
    r.done = true;
    idle();
}

void pool_idle_entry(int, char**) {
    idle();
}

const std::uint32_t kBufs[] = {32, 256, 1024, 0};
PocDef self_rec{"selfreq", "1.0",  0,     self_entry, 8192, 20,     {},
                0,         0x4000, kBufs, 0x10000,    0,    nullptr};
PocDef pool_rec{"pooled", "1.0",  kPoolProcType, pool_idle_entry, 8192, 20,     {},
                0,        0x4000, kBufs,         0x10000,         0,    nullptr};

host::LoadOptions board_options() {
    host::LoadOptions lo = e2e::shell_mode();
    e2e::add_pocs(lo, {{"selfreq", &self_rec}, {"pooled", &pool_rec}});
    return lo;
}

// Starts an instance of "selfreq" for (sub, realm) with `mode` as its one
// argument and waits until it has seen the answer to its own request.
const SelfResult& run_self(ose::SIGSELECT start_no, std::uint8_t sub, std::uint8_t realm,
                           const std::string& mode) {
    ose::SIGNAL* ans =
        request(find("vude"),
                start_request(start_no, "selfreq", 0, sub, realm, mode + std::string(1, '\0')),
                start_no + 1);
    EXPECT_NE(ans, nullptr);
    if (ans != nullptr) {
        EXPECT_EQ(reinterpret_cast<VudeRequestHeader*>(ans)->status, 0u);
        ose::free_buf(&ans);
    }
    const std::string name = "selfreq:" + std::to_string(sub) + "." + std::to_string(realm);
    for (int i = 0; i < 200 && !self_results[name].done; ++i) ose::delay(50);
    return self_results[name];
}

TEST(Redirection, EveryInstanceSendsOnlyWrappedRequestsToVude) {
    LmBoard b(board_options());
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS p = wait_for("selfreq:255.0");
        ASSERT_NE(p, 0u);
        ose::OSADDRESS args = 0;
        ASSERT_TRUE(ose::get_envp(p, "VUDE_ARGS", &args));
        const auto* a = reinterpret_cast<VudeArgBlock*>(args);
        // Two entries, no default receiver; 6146 goes to VUDE.
        EXPECT_EQ(a->redir[0].sig, 2u);
        EXPECT_EQ(a->redir[0].pid, 0u);
        EXPECT_EQ(a->redir[1].sig, kWrappedSig);
        EXPECT_EQ(a->redir[1].pid, find("vude"));

        // An unwrapped request stays with the instance: VUDE never sees it.
        ose::SIGNAL* plain = zeroed(sizeof(HeapStatusRequest), kHeapStatusSig);
        EXPECT_EQ(request(p, plain, kHeapStatusSig + 1), nullptr);
        ose::OS_pcb* pcb = ose::get_pcb(p);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->sigqueue_count, 1u);
        ose::SIGNAL* pcb_buf = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&pcb_buf);
    }));
}

TEST(Redirection, InstanceAsksForItsOwnHeapStatus) {
    LmBoard b(board_options());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("selfreq:255.0"), 0u);
        const SelfResult& r = run_self(kStartSig, 1, 2, "heap");
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.answer_from, find("vude"));
        EXPECT_EQ(r.status, 0u);
        // The addressee's block, not VUDE's.
        EXPECT_EQ(r.word16, ose::get_bid(r.self));
        EXPECT_NE(r.word16, ose::get_bid(find("vude")));
    }));
}

TEST(Redirection, InstanceStartsAnotherInstance) {
    LmBoard b(board_options());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("selfreq:255.0"), 0u);
        const SelfResult& r = run_self(kStartSig, 3, 4, "start");
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.name, "selfreq:5.6");
        EXPECT_NE(r.word16, 0u);
        EXPECT_EQ(find("selfreq:5.6"), r.word16);
    }));
}

TEST(Redirection, InstanceKillsItselfAndIsNotRestarted) {
    LmBoard b(board_options());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("selfreq:255.0"), 0u);
        // Started to be restarted on end: the kill request clears that.
        ose::SIGNAL* ans =
            request(find("vude"),
                    start_request(kStartRestartSig, "selfreq", 0, 7, 8, std::string("kill\0", 5)),
                    kStartRestartSig + 1);
        ASSERT_NE(ans, nullptr);
        const ose::PROCESS first = reinterpret_cast<StartRequest*>(ans)->u.answer.pid;
        ose::free_buf(&ans);
        ASSERT_NE(first, 0u);
        ose::delay(3000);
        EXPECT_EQ(find("selfreq:7.8"), 0u);
        EXPECT_FALSE(self_results["selfreq:7.8"].answered);  // it never got past its request
        EXPECT_NE(find("selfreq:255.0"), 0u);
    }));
    EXPECT_EQ(b.log_count("Create process(0, selfreq"), 2);  // (255, 0) and (7, 8), once each
}

// A peer addresses wrapped requests to an instance; VUDE answers the peer
// about the instance.
TEST(Redirection, PeerRequestsAddressedToAnInstance) {
    LmBoard b(board_options());
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS vude_block = ose::get_bid(wait_for("vude"));
        struct Case {
            const char* instance;
            std::uint32_t status;
        };
        // A pool-type instance has no block heap.
        for (const Case c :
             {Case{"selfreq:255.0", 0}, Case{"pooled:255.0", 1}, Case{"modpak:255.0", 0}}) {
            const ose::PROCESS p = wait_for(c.instance);
            ASSERT_NE(p, 0u) << c.instance;
            ose::SIGNAL* s = zeroed(sizeof(HeapStatusRequest), kWrappedSig);
            reinterpret_cast<VudeRequestHeader*>(s)->w12 = kHeapStatusSig;
            ose::SIGNAL* ans = request(p, s, kHeapStatusSig + 1);
            ASSERT_NE(ans, nullptr) << c.instance;
            auto* r = reinterpret_cast<HeapStatusRequest*>(ans);
            EXPECT_EQ(r->h.status, c.status) << c.instance;
            if (c.status == 0) {
                EXPECT_EQ(r->bid, ose::get_bid(p)) << c.instance;
                EXPECT_NE(r->bid, vude_block) << c.instance;
            }
            ose::free_buf(&ans);
        }

        // Standalone instances are restarted on end; a kill request is not.
        const ose::PROCESS victim = find("selfreq:255.0");
        ose::SIGNAL* k = zeroed(sizeof(VudeRequestHeader), kWrappedSig);
        reinterpret_cast<VudeRequestHeader*>(k)->w12 = kKillSig;
        ose::SIGNAL* ans = request(victim, k, kKillSig + 1);
        ASSERT_NE(ans, nullptr);
        EXPECT_EQ(reinterpret_cast<VudeRequestHeader*>(ans)->status, 0u);
        ose::free_buf(&ans);
        ose::delay(3000);
        EXPECT_EQ(find("selfreq:255.0"), 0u);
        EXPECT_NE(find("pooled:255.0"), 0u);
        EXPECT_NE(find("modpak:255.0"), 0u);
    }));
}

}  // namespace
