// VUDE's NTC handlers driven by raw signals: slots, read steps, seeks,
// bad slots, openers that end, the list answers and the parser's arrival.
#include "loadmod/src/core/ntc_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/ntc_testing.h"
#include "loadmod/src/core/vude_state.h"

namespace {

using ntctest::Files;

// Acts as a client of the process named "srv": sends raw request signals and checks the answers
// along with the module's shared state. open_file and send_slot_req send requests, wait_for takes
// an answer within a second, and read_steps and list_headers gather replies of several parts until
// one says no more follow. Each test body resets the server first, then either fills ntc_list by
// hand or lets a parser announcement build it. The files are created outside the body, because the
// list and the open slots hold pointers to them.
ose::PROCESS srv() {
    ose::PROCESS pid = 0;
    ose::hunt("srv", 0, &pid, nullptr);
    return pid;
}

// The selection begins with the count of numbers it holds, so signals with other numbers stay
// queued. Null after 1000 ms turns a missing answer into a failed check instead of a hang.
ose::SIGNAL* wait_for(ose::SIGSELECT no) {
    const ose::SIGSELECT sel[] = {1, no};
    return ose::receive_w_tmo(1000, sel);
}

// The initial status means that no answer came, so a timeout cannot pass for status 0.
struct Answer {
    std::uint32_t status = 0xFFFFFFFF;
    std::uint32_t slot = 0;
};

Answer open_file(const char* name) {
    ose::SIGNAL* sig = ose::alloc(kNtcRequestSize, kNtcOpenReq);
    // The signal number occupies the first 4 bytes and must survive; all after it is cleared,
    // which pads the name with NULs.
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, kNtcRequestSize - 4);
    // A name as long as the field is sent without a NUL, which the server allows for by bounding
    // its length.
    std::memcpy(reinterpret_cast<NtcOpenReq*>(sig)->u.name, name,
                std::min(std::strlen(name), kNtcOpenNameRoom));
    ose::send(&sig, srv());
    Answer a;
    ose::SIGNAL* r = wait_for(kNtcOpenReq + 1);
    if (r == nullptr) return a;
    a.status = reinterpret_cast<NtcOpenReq*>(r)->h.status;
    a.slot = reinterpret_cast<NtcOpenReq*>(r)->u.slot;
    ose::free_buf(&r);
    return a;
}

// Read, seek and close share this layout. The value is a byte count for a read and a position for
// a seek; a close ignores it.
void send_slot_req(ose::SIGSELECT no, std::uint32_t slot, std::uint32_t value) {
    ose::SIGNAL* sig = ose::alloc(kNtcRequestSize, no);
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, kNtcRequestSize - 4);
    reinterpret_cast<NtcSlotReq*>(sig)->slot = slot;
    reinterpret_cast<NtcSlotReq*>(sig)->value = value;
    ose::send(&sig, srv());
}

// Relies on an answer's number being one above its request's. It takes a single answer, so a read
// that succeeds in several steps would leave the others queued; such reads belong in read_steps.
std::uint32_t status_of(ose::SIGSELECT no, std::uint32_t slot, std::uint32_t value) {
    send_slot_req(no, slot, value);
    ose::SIGNAL* r = wait_for(no + 1);
    if (r == nullptr) return 0xFFFFFFFF;
    const std::uint32_t status = reinterpret_cast<VudeRequestHeader*>(r)->status;
    ose::free_buf(&r);
    return status;
}

struct Step {
    std::uint32_t count;
    std::uint32_t more;
    std::string data;
};

// The answers of one read, up to the one that says no more follow.
std::vector<Step> read_steps(std::uint32_t slot, std::uint32_t wanted) {
    send_slot_req(kNtcReadReq, slot, wanted);
    std::vector<Step> steps;
    // The bound ends the loop if more is never cleared; 100 steps of 484 bytes are far beyond the
    // 2000 that the longest read here asks for.
    for (int i = 0; i < 100; ++i) {
        ose::SIGNAL* r = wait_for(kNtcReadReq + 1);
        if (r == nullptr) break;
        auto* a = reinterpret_cast<NtcReadAnswer*>(r);
        EXPECT_EQ(a->h.status, 0u);
        steps.push_back({a->count, a->more,
                         std::string(a->data, std::min<std::uint32_t>(a->count, kNtcReadStep))});
        // Saved before the buffer is freed, since a points into it.
        const bool more = a->more != 0;
        ose::free_buf(&r);
        if (!more) break;
    }
    return steps;
}

// Byte i is 'a' + i % 26, so a step taken from the wrong offset shows in the text. The second step
// of a read starts at 484, and 484 % 26 = 16 makes that a 'q'.
std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(NtcServer, ThousandBytesFromSixHundredComeInStepsOf484) {
    Files files;
    const std::string text = pattern(600);
    const NTCFile* f = files.add("six", text);
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_list.push_back(f);
        const Answer o = open_file("six");
        ASSERT_EQ(o.status, 0u);
        // The count left goes 1000, 516, 32, 0. The first two steps carry all 600 bytes, yet a
        // third, empty one follows, because the count asked for ends the read and not the end of
        // the file.
        const std::vector<Step> steps = read_steps(o.slot, 1000);
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].count, 484u);
        EXPECT_EQ(steps[0].more, 1u);
        EXPECT_EQ(steps[1].count, 116u);
        EXPECT_EQ(steps[1].more, 1u);
        EXPECT_EQ(steps[2].count, 0u);
        EXPECT_EQ(steps[2].more, 0u);
        EXPECT_EQ(steps[0].data + steps[1].data, text);
        // The position stays at the end.
        const std::vector<Step> again = read_steps(o.slot, 10);
        // A read at the end is still answered once, with no bytes, so a client never waits in
        // vain.
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].count, 0u);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, ALongReadLetsRequestsQueuedMeanwhileThrough) {
    Files files;
    const NTCFile* f = files.add("big", pattern(2000));
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_list.push_back(f);
        const Answer o = open_file("big");
        ASSERT_EQ(o.status, 0u);
        // The server runs below the test's priority: both requests queue
        // before it takes the first.
        send_slot_req(kNtcReadReq, o.slot, 2000);
        send_slot_req(kNtcSeekReq, o.slot, 0);
        std::vector<ose::SIGSELECT> order;
        const ose::SIGSELECT sel[] = {2, kNtcReadReq + 1, kNtcSeekReq + 1};
        for (int i = 0; i < 6; ++i) {
            ose::SIGNAL* a = ose::receive_w_tmo(1000, sel);
            if (a == nullptr) break;
            order.push_back(a->sig_no);
            ose::free_buf(&a);
        }
        ASSERT_EQ(order.size(), 6u);
        EXPECT_EQ(order[0], kNtcReadReq + 1);
        // The seek was queued before the read's remainder was sent back to the server, so its
        // answer comes right after the first step.
        EXPECT_EQ(order[1], kNtcSeekReq + 1);
        EXPECT_EQ(std::count(order.begin(), order.end(), kNtcReadReq + 1), 5);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, SixteenFilesOpenAtOnceAndTheSeventeenthIsRefused) {
    Files files;
    const NTCFile* f = files.add("one", "1");
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_list.push_back(f);
        // Opening the same file again takes another slot each time, so one listed file is enough
        // to fill the table.
        for (std::uint32_t i = 0; i < kNtcSlots; ++i) {
            const Answer o = open_file("one");
            EXPECT_EQ(o.status, 0u);
            EXPECT_EQ(o.slot, i);
        }
        // The name is listed, but the search for a free slot comes before the lookup, so the
        // status tells of the full table.
        EXPECT_EQ(open_file("one").status, static_cast<std::uint32_t>(NTC_ENOSLOT));
        // Freeing one in the middle shows that the next open searches the table and does not just
        // count upwards.
        EXPECT_EQ(status_of(kNtcCloseReq, 5, 0), 0u);
        const Answer again = open_file("one");
        EXPECT_EQ(again.status, 0u);
        EXPECT_EQ(again.slot, 5u);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, BadSlotsAndUnknownNamesGetTheirStatus) {
    Files files;
    const NTCFile* f = files.add("one", "1");
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_list.push_back(f);
        EXPECT_EQ(open_file("two").status, static_cast<std::uint32_t>(NTC_ENOTFOUND));
        // The beginning of a listed name is not a match.
        EXPECT_EQ(open_file("on").status, static_cast<std::uint32_t>(NTC_ENOTFOUND));
        const Answer o = open_file("one");
        ASSERT_EQ(o.status, 0u);
        // Slot 16 and beyond; a slot never opened; a slot opened by another.
        ose::PROCESS other_done = 0;
        std::uint32_t other_slot = 0;
        const ose::PROCESS self = ose::current_process();
        const ose::PROCESS other = ose::create_process_fn(
            "other",
            [&] {
                // This process holds slot 0, so the other one gets slot 1. The result is written
                // before the signal below goes out, so it can be read once that signal arrives.
                other_slot = open_file("one").slot;
                ose::SIGNAL* s = ose::alloc(4, 0x7001);
                ose::send(&s, self);
                // Nothing here sends this number, so the process stays alive. If it ended, its
                // slot would be freed and the check for a foreign opener would only test a free
                // slot.
                static const ose::SIGSELECT none[] = {1, 0xFFFF};
                ose::receive(none);
            },
            16);
        ose::start(other);
        ose::SIGNAL* done = wait_for(0x7001);
        ASSERT_NE(done, nullptr);
        ose::free_buf(&done);
        other_done = other;
        const std::uint32_t bad = NTC_EBADF;
        for (ose::SIGSELECT no : {kNtcReadReq, kNtcSeekReq, kNtcCloseReq}) {
            // 16 is the first number past the table, where a check with > instead of >= would let
            // it through.
            EXPECT_EQ(status_of(no, 16, 1), bad) << no;
            EXPECT_EQ(status_of(no, 0xFFFFFFFF, 1), bad) << no;
            // Slot 9 lies within the table but is free, as only 0 and 1 have been taken.
            EXPECT_EQ(status_of(no, 9, 1), bad) << no;
            EXPECT_EQ(status_of(no, other_slot, 1), bad) << no;
        }
        // The refused requests must not have disturbed the slot this process does own.
        EXPECT_EQ(status_of(kNtcSeekReq, o.slot, 0), 0u);
        ose::kill_proc(other_done);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, SeeksBeyondTheEndReadAsTheEnd) {
    Files files;
    const std::string text = pattern(600);
    const NTCFile* f = files.add("six", text);
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_list.push_back(f);
        const Answer o = open_file("six");
        const struct {
            std::uint32_t position;
            std::string expect;  // 100 bytes asked for
        } cases[] = {
            {0, text.substr(0, 100)}, {590, text.substr(590)}, {600, ""}, {601, ""},
            {0xFFFFFFFF, ""},
        };
        for (const auto& c : cases) {
            // A position past the end is not an error, so the status is 0 for all rows.
            EXPECT_EQ(status_of(kNtcSeekReq, o.slot, c.position), 0u);
            std::string got;
            for (const Step& s : read_steps(o.slot, 100)) got += s.data;
            EXPECT_EQ(got, c.expect) << c.position;
        }
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, AnOpenerThatEndsFreesItsSlots) {
    Files files;
    const NTCFile* f = files.add("one", "1");
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_list.push_back(f);
        const ose::PROCESS self = ose::current_process();
        const ose::PROCESS opener = ose::create_process_fn(
            "opener",
            [&] {
                // Takes the whole table, so the open further down can succeed only if slots were
                // released without a close.
                for (std::size_t i = 0; i < kNtcSlots; ++i) open_file("one");
                ose::SIGNAL* s = ose::alloc(4, 0x7001);
                ose::send(&s, self);
            },
            16);
        ose::start(opener);
        ose::SIGNAL* done = wait_for(0x7001);
        ASSERT_NE(done, nullptr);
        ose::free_buf(&done);
        ose::delay(10);  // the opener has ended
        const Answer o = open_file("one");
        EXPECT_EQ(o.status, 0u);
        // The lowest free slot is given out, so getting 0 shows that the ended opener's first slot
        // was freed.
        EXPECT_EQ(o.slot, 0u);
        // A copy of the attach signal from another process frees nothing.
        const std::uint32_t slot = o.slot;
        const ose::PROCESS forger = ose::create_process_fn(
            "forger",
            [slot] {
                ose::SIGNAL* forged = ose::alloc(sizeof(NtcOpenerAttach), kNtcOpenerAttachSig);
                // The signal names a slot that is in use, so the sender is the only thing wrong
                // with it.
                reinterpret_cast<NtcOpenerAttach*>(forged)->slot = slot;
                ose::send(&forged, srv());
            },
            16);
        ose::start(forger);
        ose::delay(10);
        // Had the forged signal freed the slot, this seek would be answered with NTC_EBADF.
        EXPECT_EQ(status_of(kNtcSeekReq, o.slot, 0), 0u);
    });
    EXPECT_TRUE(r.body_finished);
}

// The list answers of a list request, until one says no more follow.
std::vector<NtcListAnswer> list_headers(std::vector<std::string>* names) {
    ose::SIGNAL* req = ose::alloc(kNtcRequestSize, kNtcListReq);
    ose::send(&req, srv());
    std::vector<NtcListAnswer> headers;
    for (;;) {
        ose::SIGNAL* a = wait_for(kNtcListAnswer);
        // An empty list gets no answer, so the wait runs out and the result stays empty.
        if (a == nullptr) break;
        auto* h = reinterpret_cast<NtcListAnswer*>(a);
        // Copies the header alone. The entries lie behind it in the signal, so the names are taken
        // from the buffer itself before it is freed.
        headers.push_back(*h);
        for (std::uint32_t i = 0; i < h->count; ++i) {
            const NtcListEntry& e = ntc_list_entries(h)[i];
            names->emplace_back(e.name, strnlen(e.name, sizeof e.name));
        }
        const bool more = h->more != 0;
        ose::free_buf(&a);
        if (!more) break;
    }
    return headers;
}

TEST(NtcServer, TheListComesInAnswersOfTheirCapacity) {
    Files files;
    std::vector<std::string> expect;
    std::vector<const NTCFile*> all;
    // File 7 has a name of 34 characters, longer than an entry can hold; the others fit.
    for (int i = 0; i < 60; ++i) {
        expect.push_back("file-" + std::to_string(i) +
                         (i == 7 ? "-with-a-much-longer-name-cut" : ""));
        all.push_back(files.add(expect.back(), pattern(static_cast<std::size_t>(i))));
    }
    // The cut name fills its field with no NUL, which is why list_headers bounds the length it
    // reads.
    expect[7].resize(kNtcListNameRoom);
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ose::set_env(ose::get_bid(ose::current_process()), "ARGV", "modpak X");
        // Nothing is listed yet: nothing comes back.
        std::vector<std::string> names;
        EXPECT_TRUE(list_headers(&names).empty());
        ntc_list = all;
        // Filling the list by hand bypasses build_ntc_list, so the answers are sized here before
        // the test reads the entry count.
        ntc_size_list_replies();
        const std::uint32_t per = ntc_entries_per_reply;
        ASSERT_GT(per, 0u);
        const std::vector<NtcListAnswer> headers = list_headers(&names);
        EXPECT_EQ(names, expect);
        // Division rounded up: with 11 entries per answer, 60 files need 70 / 11 = 6 answers, five
        // full ones and a last one with 5.
        const std::size_t buffers = (60 + per - 1) / per;
        ASSERT_EQ(headers.size(), buffers);
        for (std::size_t i = 0; i < buffers; ++i) {
            EXPECT_EQ(headers[i].h.status, 0u);
            EXPECT_EQ(headers[i].more, i + 1 < buffers ? 1u : 0u);
            EXPECT_EQ(headers[i].count, i + 1 < buffers ? per : 60 - per * (buffers - 1));
            EXPECT_STREQ(headers[i].argv, "modpak X");
        }
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, TheParserAnnouncementPutsTheFilesOnlineOnceTheEventManagerIsKnown) {
    Files files;
    const std::string key = Files::key({files.add("a", "<ntc file=\"b\">"), files.add("b", "B")});
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ose::set_env(ose::get_bid(ose::current_process()), "VUDE_NTCFILES", key.c_str());
        // With offset 0 the numbers in the key are the record addresses themselves, and only an
        // announcement carrying 0 is accepted.
        vude_relocation_offset = 0;
        vude_evtmgr_pid = 0;
        // The server takes the sender for the parser, so this test process plays that part. The
        // delay gives the server time to handle the signal.
        auto announce = [](std::uintptr_t relocation) {
            ose::SIGNAL* h = ose::alloc(sizeof(NtcParserHunt), kNtcParserFoundSig);
            reinterpret_cast<NtcParserHunt*>(h)->relocation = relocation;
            reinterpret_cast<NtcParserHunt*>(h)->slot = 3;
            ose::send(&h, srv());
            ose::delay(10);
        };
        // Without the event manager the parser is noted, nothing listed.
        announce(0);
        EXPECT_EQ(ntc_parser_pid, ose::current_process());
        EXPECT_FALSE(ntc_advertised);
        EXPECT_TRUE(ntc_list.empty());
        // An offset VUDE did not send is not followed.
        vude_evtmgr_pid = ose::current_process();
        // Cleared by hand, because the first announcement already noted this process; otherwise
        // the check below could not show that the bad one was dropped.
        ntc_parser_pid = 0;
        announce(12345);
        EXPECT_EQ(ntc_parser_pid, 0u);
        EXPECT_FALSE(ntc_advertised);
        // Both processes are known now, so the announcement that only noted the parser before also
        // builds the list.
        announce(0);
        EXPECT_TRUE(ntc_advertised);
        EXPECT_EQ(ntctest::names(ntc_list), (std::vector<std::string>{"b", "a"}));
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcServer, ANewParserAfterTheOldOneEndedHearsOfTheFilesAgain) {
    Files files;
    const std::string key = Files::key({files.add("a", "<ntc file=\"b\">"), files.add("b", "B")});
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ose::set_env(ose::get_bid(ose::current_process()), "VUDE_NTCFILES", key.c_str());
        vude_relocation_offset = 0;
        vude_evtmgr_pid = ose::current_process();
        // Each parser announces itself and ends after `lives` ms.
        auto parser = [](const char* name, ose::OSTIME lives) {
            ose::start(ose::create_process_fn(
                name,
                [lives] {
                    ose::SIGNAL* h = ose::alloc(sizeof(NtcParserHunt), kNtcParserFoundSig);
                    reinterpret_cast<NtcParserHunt*>(h)->relocation = 0;
                    reinterpret_cast<NtcParserHunt*>(h)->slot = 1;
                    ose::send(&h, srv());
                    // The parser's end is what matters here: it makes the kernel return the attach
                    // signal, which clears the pid and the flag.
                    ose::delay(lives);
                },
                16));
        };
        // It lives for 100 ms, so it is still there at the check after 10 ms and gone by the one
        // after 210.
        parser("p1", 100);
        ose::delay(10);
        EXPECT_TRUE(ntc_advertised);
        const ose::PROCESS first = ntc_parser_pid;
        EXPECT_NE(first, 0u);
        ose::delay(200);  // p1 has ended
        EXPECT_FALSE(ntc_advertised);
        EXPECT_EQ(ntc_parser_pid, 0u);
        // Lives far longer than the test, so that its end cannot clear the state while it is being
        // checked.
        parser("p2", 100000);
        ose::delay(10);
        EXPECT_TRUE(ntc_advertised);
        EXPECT_NE(ntc_parser_pid, first);
        // The parser's end does not empty the list. The second build meets both files again and
        // adds neither, so the names are not doubled.
        EXPECT_EQ(ntctest::names(ntc_list), (std::vector<std::string>{"b", "a"}));
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
