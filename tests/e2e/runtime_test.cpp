// The runtime core on a whole board: supervisor, VUDE and process control,
// driven the way the load module's own processes and peers reach them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/supervisor.h"
#include "loadmod/src/core/vude_requests.h"
#include "loadmod/src/core/vude_state.h"
#include "tests/e2e/lm_board.h"

namespace {

using e2e::find;
using e2e::kill_vude_and_wait;
using e2e::LmBoard;
using e2e::request;
using e2e::shell_mode;
using e2e::start_request;
using e2e::wait_for;

// The lambda given to drive runs while the board is up, and the log checks follow once drive has
// returned. An ASSERT in the lambda leaves only the lambda, so ok, set as its last step, tells a
// full run from one cut short.
TEST(Runtime, StandaloneStartsTheToolOnceWithItsEnvironment) {
    LmBoard b(shell_mode());
    bool ok = false;
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS tool = wait_for("modpak:255.0");
        ASSERT_NE(tool, 0u);
        const ose::PROCESS blk = ose::get_bid(tool);
        ose::OSADDRESS sub = 0, realm = 0, args = 0;
        // Per-process values come back from get_envp as plain address words; 255 and 0 are the two
        // numbers in the name modpak:255.0. The block's variables further down are strings that
        // get_env hands over and free_env must release.
        EXPECT_TRUE(ose::get_envp(tool, "VUDE_SUBSCRIBER", &sub));
        EXPECT_TRUE(ose::get_envp(tool, "REALM", &realm));
        ASSERT_TRUE(ose::get_envp(tool, "VUDE_ARGS", &args));
        EXPECT_EQ(sub, 255u);
        EXPECT_EQ(realm, 0u);
        auto* a = reinterpret_cast<VudeArgBlock*>(args);
        // A start without extra arguments has four entries. Strings from a start request come
        // after them, from index 4.
        EXPECT_EQ(a->argc, 4u);
        EXPECT_STREQ(a->argv()[0], "modpak:255.0");
        // This entry is a number held in the pointer itself, 0 on a first start and 1 after a
        // restart, so it is compared as an integer and must not be read as a string.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->argv()[1]), 0u);
        EXPECT_EQ(a->redir[1].sig, kWrappedSig);
        EXPECT_EQ(a->redir[1].pid, find("vude"));
        char* root = ose::get_env(blk, "ROOT");
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root, "/ftl0");
        ose::free_env(&root);
        char* h = ose::get_env(blk, "H");
        ASSERT_NE(h, nullptr);
        EXPECT_STRNE(h, "0");
        ose::free_env(&h);
        ok = true;
    }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(b.log_count("Create process("), 1);
    EXPECT_TRUE(b.log_has("VUDE process started"));
    EXPECT_TRUE(b.log_has("Load module 'modpak' V2_0A50107 (change 50107)"));
}

TEST(Runtime, ManagersAreFoundUnderTheSystemNameOfMain) {
    host::LoadOptions lo = shell_mode();
    lo.system_name = "lab_7_3";
    LmBoard b(lo);
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        // Both globals are filled in on their own schedule, possibly after the tool appears, so
        // the loop polls for at most 100 delays of 50, which is 5000 in all. On a timeout it just
        // ends and the comparisons below see the zero.
        for (int i = 0; i < 100 && (vude_logmgr_pid == 0 || vude_evtmgr_pid == 0); ++i) {
            ose::delay(50);
        }
        EXPECT_EQ(vude_logmgr_pid, b.kernel().find("sysLogger"));
        EXPECT_EQ(vude_evtmgr_pid, b.peers().event_mgr.pid);
    }));
    EXPECT_TRUE(b.log_has("vude_evt: registering event 0x2000a"));
}

TEST(Runtime, WithoutStandaloneTheSupervisorWaitsForThePresenceRequest) {
    host::LoadOptions lo = shell_mode();
    // Leaving this variable out is the only difference from the stand-alone tests.
    lo.omit = {"VUDE_STANDALONE"};
    LmBoard b(lo);
    ASSERT_TRUE(b.drive([&] {
        // Absence can only be checked after giving the supervisor time to do the wrong thing;
        // without the delay the check would pass trivially.
        ose::delay(2000);
        EXPECT_EQ(find("vude"), 0u);
        const ose::PROCESS sup = find(host::kSupervisorName);
        ASSERT_NE(sup, 0u);
        ose::SIGNAL* p = ose::alloc(sizeof(PresenceSig), kPresenceSig);
        // The name carried in the request becomes the process name of the VUDE that is created,
        // which is why the test then waits for vude_b and not for vude.
        std::strcpy(reinterpret_cast<PresenceSig*>(p)->name, "vude_b");
        // An answer carries the request's signal number plus one, the convention of all request
        // calls here.
        ose::SIGNAL* ans = request(sup, p, kPresenceSig + 1);
        ASSERT_NE(ans, nullptr);
        ose::free_buf(&ans);
        EXPECT_NE(wait_for("vude_b"), 0u);
        ose::delay(2000);
        // Not stand-alone: VUDE starts no POC by itself.
        EXPECT_EQ(find("modpak:255.0"), 0u);
    }));
}

TEST(Runtime, KilledVudeIsRecreatedWithoutParsingAgain) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS tool = wait_for("modpak:255.0");
        ASSERT_NE(tool, 0u);
        const ose::PROCESS vude = find("vude");
        const ose::PROCESS again = kill_vude_and_wait(vude);
        EXPECT_NE(again, 0u);
        EXPECT_NE(again, vude);
        // Gives the new VUDE time to start a tool of its own by mistake. The unchanged pid and the
        // single creation in the log then show that the running tool was kept.
        ose::delay(1000);
        EXPECT_EQ(find("modpak:255.0"), tool);
    }));
    EXPECT_TRUE(b.log_has("VUDE process restarted"));
    EXPECT_EQ(b.log_count("Create process("), 1);
}

TEST(Runtime, InstancesEndingAfterAVudeRestartAreStillHandled) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS tool = wait_for("modpak:255.0");
        ASSERT_NE(tool, 0u);
        const ose::PROCESS vude = find("vude");
        const ose::PROCESS again = kill_vude_and_wait(vude);
        ASSERT_NE(again, vude);
        // The stand-alone tool is restarted on end, whichever VUDE is current.
        ose::kill_proc(tool);
        ose::PROCESS next = 0;
        // Two states have to be waited out: the old pid while the end is not yet handled, and 0 in
        // the gap before the replacement exists. Only a pid that is neither ends the loop early.
        for (int i = 0; i < 100 && (next == 0 || next == tool); ++i) {
            ose::delay(50);
            next = find("modpak:255.0");
        }
        EXPECT_NE(next, 0u);
        EXPECT_NE(next, tool);
    }));
}

TEST(Runtime, AnAttachSignalFromAnotherProcessEndsNoInstance) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS tool = wait_for("modpak:255.0");
        ASSERT_NE(tool, 0u);
        // The test runs in the same program as the load module, so it can read the live instance's
        // entry straight from VUDE's map.
        const auto it = vudeProcessList.find(tool);
        ASSERT_NE(it, vudeProcessList.end());
        const ose::PROCESS vude = find("vude");
        // The same signal goes out twice: first under its own number 252, then under kWrappedSig
        // with 252 in word 3. Both ways into VUDE have to reject it.
        for (const bool wrapped : {false, true}) {
            ose::SIGNAL* s = ose::alloc(sizeof(VudeAttachSig), wrapped ? kWrappedSig : 252);
            auto* a = reinterpret_cast<VudeAttachSig*>(s);
            a->w4[0] = 0;
            a->w4[1] = 0;
            a->w4[2] = 252;  // word 3: the wrapped number
            // The field holds the tool's real map value, so the signal cannot be ignored merely
            // for naming an unknown instance; what is wrong about it is the sender.
            a->process = reinterpret_cast<std::uintptr_t>(it->second);
            ose::send(&s, vude);
        }
        // Sent after the two attach signals, so the answer shows that VUDE still serves requests
        // once they are in its queue.
        ose::SIGNAL* p = request(vude, ose::alloc(16, kPresenceSig), kPresenceSig + 1);
        ASSERT_NE(p, nullptr);
        ose::free_buf(&p);
        EXPECT_EQ(find("modpak:255.0"), tool);
    }));
    // A tool that had ended would have been started again, adding a second creation to the log.
    EXPECT_EQ(b.log_count("Create process("), 1);
}

TEST(Runtime, StartRequestCreatesANamedInstanceOnceAndAnswersTheCookie) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        // The explicit length keeps the embedded terminators: two words of three letters with one
        // null each make 8 bytes. Built from the literal alone, the string would stop after "one".
        const std::string args("one\0two\0", 8);
        ose::PROCESS first = 0;
        for (int round = 0; round < 2; ++round) {
            ose::SIGNAL* ans =
                request(vude, start_request(kStartSig, "modpak", 0, 3, 4, args), kStartSig + 1);
            ASSERT_NE(ans, nullptr);
            // The answer is read through the request's own layout, with the result under u.answer
            // where the request has the POC name.
            auto* r = reinterpret_cast<StartRequest*>(ans);
            EXPECT_EQ(r->h.status, 0u);
            EXPECT_EQ(r->u.answer.cookie, 77u);
            EXPECT_STREQ(r->u.answer.proc_name, "modpak:3.4");
            if (round == 0) first = r->u.answer.pid;
            EXPECT_EQ(r->u.answer.pid, first);  // the second start finds the first
            ose::free_buf(&ans);
        }
        EXPECT_EQ(find("modpak:3.4"), first);
        ose::OSADDRESS args_word = 0;
        ASSERT_TRUE(ose::get_envp(first, "VUDE_ARGS", &args_word));
        auto* a = reinterpret_cast<VudeArgBlock*>(args_word);
        // Four fixed entries plus the two strings give 6, so "one" is at index 4 and "two" at
        // index 5.
        ASSERT_EQ(a->argc, 6u);
        EXPECT_STREQ(a->argv()[4], "one");
        EXPECT_STREQ(a->argv()[5], "two");
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->argv()[2]), 3u);
    }));
}

TEST(Runtime, AnEndingInstanceLeavesTheNewerInstanceOfItsPairFindable) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        // The lambda returns a value, so it cannot use ASSERT, which returns without one. It
        // records the failure with EXPECT and gives back pid 0, which the ASSERTs on older and
        // newer then catch.
        auto start = [&](std::uint32_t flags) {
            ose::SIGNAL* ans =
                request(vude, start_request(kStartSig, "modpak", flags, 5, 6, ""), kStartSig + 1);
            EXPECT_NE(ans, nullptr);
            if (ans == nullptr) return ose::PROCESS{0};
            const ose::PROCESS pid = reinterpret_cast<StartRequest*>(ans)->u.answer.pid;
            ose::free_buf(&ans);
            return pid;
        };
        const ose::PROCESS older = start(0);
        // kStartNewInstance forces a second process for a pair that already has one; with flags 0
        // the request would have answered with the older pid.
        const ose::PROCESS newer = start(kStartNewInstance);
        ASSERT_NE(older, 0u);
        ASSERT_NE(newer, 0u);
        ASSERT_NE(newer, older);
        // The older one ends for good; the newer one still answers for (5, 6).
        ose::kill_proc(older);
        // The map entry goes some time after the process does. Asking for the pair before that
        // would not test the state left behind by the clean-up.
        for (int i = 0; i < 100 && vudeProcessList.count(older) != 0; ++i) ose::delay(50);
        ASSERT_EQ(vudeProcessList.count(older), 0u);
        EXPECT_EQ(start(0), newer);
    }));
    // The stand-alone tool, the older and the newer instance make three; the last start finds the
    // newer one and creates nothing.
    EXPECT_EQ(b.log_count("Create process("), 3);
}

TEST(Runtime, BadStartRequestsAreRefused) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        struct Case {
            const char* what;
            std::function<ose::SIGNAL*()> make;
        };
        const Case cases[] = {
            {"unknown POC", [] { return start_request(kStartSig, "nosuch", 0, 1, 1, ""); }},
            {"argument length beyond the signal",
             [] {
                 ose::SIGNAL* s = start_request(kStartSig, "modpak", 0, 1, 1, "ab");
                 // The signal has room for two argument bytes, while the length field now claims
                 // over two thousand million. VUDE has to check the length against the signal's
                 // real size before reading.
                 reinterpret_cast<StartRequest*>(s)->arg_len = 0x7FFFFFFF;
                 return s;
             }},
            {"POC name not terminated",
             [] {
                 ose::SIGNAL* s = start_request(kStartSig, "modpak", 0, 1, 1, "");
                 // Fills the whole name field, so a string function without a bound would run on
                 // into whatever follows.
                 std::memset(reinterpret_cast<StartRequest*>(s)->u.poc_name, 'x', kStartNameRoom);
                 return s;
             }},
            {"shorter than its layout",
             [] {
                 ose::SIGNAL* s = ose::alloc(24, kStartSig);
                 // The first 4 bytes hold the signal number and must stay; the other 20 complete
                 // the 24. That is too short for a start request but has room for the status word,
                 // so it is answered with status 1 and not dropped.
                 std::memset(reinterpret_cast<char*>(s) + 4, 0, 20);
                 return s;
             }},
        };
        for (const auto& c : cases) {
            ose::SIGNAL* ans = request(vude, c.make(), kStartSig + 1);
            ASSERT_NE(ans, nullptr) << c.what;
            EXPECT_EQ(reinterpret_cast<VudeRequestHeader*>(ans)->status, 1u) << c.what;
            ose::free_buf(&ans);
        }
        EXPECT_NE(find("vude"), 0u);
    }));
}

TEST(Runtime, RequestsShorterThanTheirStatusWordAreDropped) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        for (ose::SIGSELECT no : {kStartSig, kKillSig, kHeapStatusSig, kCfgFillReq, kWrappedSig}) {
            // Four bytes hold the signal number and nothing else, so there is no status word in
            // which a refusal could be reported.
            ose::SIGNAL* s = ose::alloc(4, no);
            ose::send(&s, vude);
        }
        ose::SIGNAL* p = request(vude, ose::alloc(16, kPresenceSig), kPresenceSig + 1);
        ASSERT_NE(p, nullptr);
        ose::free_buf(&p);
        // A selection list that starts with count 0 accepts every signal, and the timeout of 0
        // makes the receive return at once. Any stray answer already queued would show up here.
        static const ose::SIGSELECT any[] = {0};
        EXPECT_EQ(ose::receive_w_tmo(0, any), nullptr);  // none of them was answered
    }));
    EXPECT_TRUE(b.log_has("VUDE: request 0x1880 of 4 bytes is too short - dropped"));
    EXPECT_TRUE(b.board().error_reports().empty());
}

TEST(Runtime, WrappedHeapStatusIsAnsweredAsHeapStatus) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        ose::SIGNAL* s = ose::alloc(sizeof(HeapStatusRequest), kWrappedSig);
        std::memset(reinterpret_cast<char*>(s) + 4, 0, sizeof(HeapStatusRequest) - 4);
        // The wrapped number travels in w12. The answer is numbered after it, kHeapStatusSig + 1,
        // and not after the wrapper.
        reinterpret_cast<HeapStatusRequest*>(s)->h.w12 = kHeapStatusSig;
        ose::SIGNAL* ans = request(vude, s, kHeapStatusSig + 1);
        ASSERT_NE(ans, nullptr);
        // Addressed to VUDE itself: its block has the main heap.
        auto* r = reinterpret_cast<HeapStatusRequest*>(ans);
        EXPECT_EQ(r->h.status, 0u);
        EXPECT_EQ(r->bid, ose::get_bid(vude));
        ose::free_buf(&ans);

        // A wrap around a number nobody serves is dropped; VUDE goes on.
        ose::SIGNAL* w = ose::alloc(16, kWrappedSig);
        reinterpret_cast<VudeRequestHeader*>(w)->w12 = 0x7777;
        ose::send(&w, vude);
        ose::SIGNAL* p = request(vude, ose::alloc(16, kPresenceSig), kPresenceSig + 1);
        ASSERT_NE(p, nullptr);
        ose::free_buf(&p);
    }));
}

TEST(Runtime, RestartedInstanceSeesTheRestartedFlag) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        // Unlike kStartSig, this request asks for an instance that is created again under the same
        // name when it ends.
        ose::SIGNAL* ans = request(vude, start_request(kStartRestartSig, "modpak", 0, 9, 9, ""),
                                   kStartRestartSig + 1);
        ASSERT_NE(ans, nullptr);
        const ose::PROCESS first = reinterpret_cast<StartRequest*>(ans)->u.answer.pid;
        ose::free_buf(&ans);
        ASSERT_NE(first, 0u);
        ose::kill_proc(first);
        ose::PROCESS again = 0;
        for (int i = 0; i < 100 && (again == 0 || again == first); ++i) {
            ose::delay(50);
            again = find("modpak:9.9");
        }
        ASSERT_NE(again, 0u);
        ASSERT_NE(again, first);
        ose::OSADDRESS args = 0;
        ASSERT_TRUE(ose::get_envp(again, "VUDE_ARGS", &args));
        EXPECT_EQ(
            reinterpret_cast<std::uintptr_t>(reinterpret_cast<VudeArgBlock*>(args)->argv()[1]), 1u);
    }));
}

TEST(Runtime, EssentialProcessEndingEndsTheLoadModule) {
    LmBoard b(shell_mode());
    ose::PROCESS essential = 0;
    // The board ends before this body can finish, so it is spawned directly instead of going
    // through drive, which is expected to return true.
    b.kernel().spawn("tester", [&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        ose::SIGNAL* ans =
            request(find("vude"), start_request(kStartSig, "modpak", kStartEssential, 7, 7, ""),
                    kStartSig + 1);
        ASSERT_NE(ans, nullptr);
        essential = reinterpret_cast<StartRequest*>(ans)->u.answer.pid;
        ose::free_buf(&ans);
        ose::kill_proc(essential);
        // Keeps the tester from finishing on its own, leaving the end of the essential process as
        // the event that stops the board.
        ose::delay(60000);
    });
    // The predicate is never true, so the run can only stop for a reason of the board's own, and
    // that reason is what gets compared.
    EXPECT_EQ(b.run_until([] { return false; }), ose::BoardEnd::segment_killed);
    // Shows that the start was answered before the end; otherwise the segment could have been
    // killed for some other cause.
    EXPECT_NE(essential, 0u);
}

TEST(Runtime, SupervisorReportsAndDropsOtherSignals) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS sup = wait_for(host::kSupervisorName);
        ASSERT_NE(sup, 0u);
        ose::SIGNAL* s = ose::alloc(16, 0x4242);
        ose::send(&s, sup);
        // Lets the supervisor take the signal before the test looks whether it is still there.
        ose::delay(100);
        EXPECT_NE(find(host::kSupervisorName), 0u);
    }));
    EXPECT_TRUE(b.log_has("RAROZE: Ignoring unhandled signal 0x4242"));
}

}  // namespace
