// The parser on its own: reading list answers of any size, asking again
// until a list comes, and starting over when the server ends.
#include "peers/ntc_parser/ntc_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "loadmod/src/core/ntc_signals.h"
#include "peers/ntc_parser/list_answer.h"

namespace {

using peers::NtcEntry;

// A list answer of `size` bytes claiming `count` entries, the entries that
// fit filled in as "f0", "f1", ... with lengths 100, 101, ...
ose::SIGNAL* answer(ose::OSBUFSIZE size, std::uint32_t count, std::uint32_t more,
                    std::uint32_t status = 0) {
    ose::SIGNAL* sig = ose::alloc(size, kNtcListAnswer);
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, size - 4);
    // Filling stops where `size` ends, so that buffers cut short at any point can be made for the
    // error cases.
    if (size < sizeof(VudeRequestHeader)) return sig;
    reinterpret_cast<VudeRequestHeader*>(sig)->status = status;
    if (size < sizeof(NtcListAnswer)) return sig;
    auto* a = reinterpret_cast<NtcListAnswer*>(sig);
    a->count = count;
    a->more = more;
    // Copies the 8 characters without a NUL; the zeroed buffer provides it.
    std::memcpy(a->argv, "modpak X", 8);
    a->slot = 2;
    // Taken from the size and not from `count`, so an answer can claim more entries than it holds.
    const std::size_t fit = (size - sizeof(NtcListAnswer)) / sizeof(NtcListEntry);
    for (std::size_t i = 0; i < fit; ++i) {
        const std::string name = "f" + std::to_string(i);
        std::memcpy(ntc_list_entries(a)[i].name, name.c_str(), name.size());
        ntc_list_entries(a)[i].length = static_cast<std::uint32_t>(100 + i);
    }
    return sig;
}

TEST(NtcListAnswer, OnlyTheEntriesTheBufferHoldsAreRead) {
    ose::HarnessResult r = ose::run_process([] {
        // `ok` is the expected return value, `entries` the number expected in the part. An entry
        // takes 32 bytes, so 128 + 64 bytes hold two, whatever `count` says.
        const struct {
            const char* what;
            ose::OSBUFSIZE size;
            std::uint32_t count;
            std::uint32_t status;
            bool ok;
            std::size_t entries;
        } cases[] = {
            {"two of two", 128 + 64, 2, 0, true, 2},
            {"count beyond the buffer", 128 + 64, 1000, 0, true, 2},
            {"no room for entries", 128, 3, 0, true, 0},
            {"header cut short", 100, 1, 0, false, 0},
            {"error status in a short buffer", 16, 0, 2, true, 0},
            {"shorter than a status", 8, 0, 0, false, 0},
        };
        for (const auto& c : cases) {
            ose::SIGNAL* sig = answer(c.size, c.count, 0, c.status);
            peers::NtcListPart part;
            EXPECT_EQ(peers::read_list_answer(sig, &part), c.ok) << c.what;
            // After a false return the part has no defined contents, so it is compared for
            // readable answers alone.
            if (c.ok) {
                EXPECT_EQ(part.status, c.status) << c.what;
                EXPECT_EQ(part.entries.size(), c.entries) << c.what;
            }
            ose::free_buf(&sig);
        }
        // A name that fills its 28 bytes has no NUL.
        ose::SIGNAL* sig = answer(128 + 32, 1, 0);
        // Overwrites the "f0" that answer() put there and leaves no NUL in the field; reading on
        // would run into the length.
        std::memset(ntc_list_entries(reinterpret_cast<NtcListAnswer*>(sig))[0].name, 'n', 28);
        peers::NtcListPart part;
        ASSERT_TRUE(peers::read_list_answer(sig, &part));
        ASSERT_EQ(part.entries.size(), 1u);
        EXPECT_EQ(part.entries[0].name, std::string(28, 'n'));
        EXPECT_EQ(part.lm_text, "modpak X");
        EXPECT_EQ(part.slot, 2u);
        ose::free_buf(&sig);
    });
    EXPECT_TRUE(r.body_finished);
}

// Stands in for VUDE: leaves the first `ignore` list requests unanswered,
// then answers each with two buffers.
void fake_vude(int ignore, std::shared_ptr<std::atomic<int>> asked) {
    // The first element is the number of signal numbers that follow, so this selects list requests
    // alone.
    static const ose::SIGSELECT sel[] = {1, kNtcListReq};
    for (;;) {
        ose::SIGNAL* req = ose::receive(sel);
        if (req == nullptr) return;
        // The sender belongs to the buffer and must be read before the buffer is freed.
        const ose::PROCESS from = ose::sender(&req);
        ose::free_buf(&req);
        // Counted before the comparison: with `ignore` at 2, requests 1 and 2 go unanswered and
        // the third gets the list.
        if (++*asked <= ignore) continue;
        // The first part has `more` set and holds f0 and f1; the second holds another f0 and ends
        // the list.
        ose::SIGNAL* a = answer(128 + 64, 2, 1);
        ose::send(&a, from);
        ose::SIGNAL* b = answer(128 + 32, 1, 0);
        ose::send(&b, from);
    }
}

// Follows the parser through two servers: one that stays silent at first, to exercise the repeated
// request, and one started after the first was killed, to show that the hunt begins again.
TEST(NtcParser, AsksUntilTheListComesAndStartsOverWithANewServer) {
    // Counts the requests. It is atomic because the fake server raises it while the test body
    // reads it, and shared so that it lives as long as either needs it.
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<peers::NtcParserState> state;
    ose::HarnessOptions opts;
    opts.setup = [&](ose::Kernel& k) {
        state = peers::start_ntc_parser(k).state;
        k.spawn(
            "vude", [asked] { fake_vude(2, asked); }, 20);
    };
    ose::HarnessResult r = ose::run_process(
        [&] {
            // Polls for up to 100 * 100 ms = 10 seconds. The list is due after about 2, since two
            // requests must each run into the 1000 ms time-out.
            for (int i = 0; i < 100 && !state->complete(); ++i) ose::delay(100);
            ASSERT_TRUE(state->complete());
            // Two ignored requests and one answered.
            EXPECT_EQ(asked->load(), 3);
            // Parts are joined in order of arrival and a repeated name is kept, hence f0 twice.
            const std::vector<NtcEntry> want = {{"f0", 100}, {"f1", 101}, {"f0", 100}};
            EXPECT_EQ(state->list(), want);
            EXPECT_EQ(state->lm_text(), "modpak X");
            // The server ends: the list is forgotten until a new one answers.
            ose::PROCESS vude = 0;
            ASSERT_TRUE(ose::hunt("vude", 0, &vude, nullptr));
            ose::kill_proc(vude);
            // Gives the parser time to receive the attach signal and clear its state; no new
            // server exists yet, so the list must stay incomplete.
            ose::delay(10);
            EXPECT_FALSE(state->complete());
            // A counter of its own, so that the requests to the first server are not included.
            auto again = std::make_shared<std::atomic<int>>(0);
            // The new process has the name the parser is hunting for. It must be started
            // explicitly after it is created.
            ose::start(ose::create_process_fn(
                "vude", [again] { fake_vude(0, again); }, 20));
            for (int i = 0; i < 100 && !state->complete(); ++i) ose::delay(100);
            EXPECT_TRUE(state->complete());
            // This server answers at once, so a single request is enough and no time-out is
            // needed.
            EXPECT_EQ(again->load(), 1);
            EXPECT_EQ(state->list(), want);
        },
        opts);
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
