/*
 * Runs em_resolveName and em_resolveIndex against a scripted broker process and checks both the
 * bytes sent and the way answers are chosen. A Broker records one request and then sends its
 * prepared answers, mostly unsuitable ones ahead of the right one, so a resolver that took the
 * first answer would fail. The other tests cover refusals, missing arguments, the restarting wait
 * and malformed answers. Each test body runs inside the simulated system, and expect_clean checks
 * that it finished without error reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "smf/src/embmgt/plain/em_plain.h"
#include "smf/src/embmgt/plain/em_resolve_sig.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

// Signal number 0 as the only entry selects every signal.
constexpr ose::SIGSELECT kAny[] = {0};

void expect_clean(const ose::HarnessResult& r) {
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

// A resolve answer with the name text first and the context behind it, so
// that the offsets are what a reader must follow.
ose::SIGNAL* answer(std::uint32_t result, std::uint32_t index, const std::string& context,
                    const std::string& name) {
    // The 2 stands for the two NULs. For "eth0" and "ifname" the signal has 28 + 4 + 6 + 2 = 40
    // bytes and the context starts at offset 5.
    const auto size =
        static_cast<ose::OSBUFSIZE>(EM_RESOLVE_RESP_HDR + name.size() + context.size() + 2);
    ose::SIGNAL* sig = ose::alloc(size, SMF_RESOLVE_RESP);
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    auto* a = reinterpret_cast<em_ResolveResp_t*>(sig);
    a->version = SMF_VERSION;
    a->result = result;
    a->index = index;
    a->nameOffset = 0;
    a->contextOffset = static_cast<std::uint32_t>(name.size() + 1);
    std::memcpy(a->texts, name.c_str(), name.size() + 1);
    std::memcpy(a->texts + name.size() + 1, context.c_str(), context.size() + 1);
    return sig;
}

// A broker that takes one request, keeps its bytes, and sends the answers
// `script` makes, `gap` ms apart.
struct Broker {
    std::vector<std::uint8_t> request;
    ose::PROCESS pid = 0;

    Broker(std::function<std::vector<ose::SIGNAL*>()> script, ose::OSTIME gap = 0) {
        // The process writes to `request` through the captured `this`, so the Broker object must
        // stay in place while the process runs.
        pid = ose::create_process_fn(
            "VARIzovov",
            [this, script = std::move(script), gap] {
                ose::SIGNAL* req = ose::receive(kAny);
                // The bytes and the sender have to be taken before the request is freed.
                request = smf_test::bytes(req, ose::sigsize(&req));
                const ose::PROCESS to = ose::sender(&req);
                ose::free_buf(&req);
                // The script is called only after a request has come, so the answers are allocated
                // in the broker process that sends them. With a gap the first answer is delayed as
                // well.
                for (ose::SIGNAL* a : script()) {
                    if (gap != 0) ose::delay(gap);
                    ose::send(&a, to);
                }
                // A second receive keeps the process alive after its last answer instead of
                // letting it end.
                ose::receive(kAny);
            },
            10);
        ose::start(pid);
    }
};

TEST(EmResolve, NameRequestAndTheAnswerForIt) {
    expect_clean(smf_test::run([] {
        // The two leading answers each differ in one text, so both name and context must be
        // compared to arrive at 42.
        Broker broker([] {
            return std::vector<ose::SIGNAL*>{answer(0, 7, "ifname", "eth1"),  // other name
                                             answer(0, 9, "vlan", "eth0"),    // other context
                                             answer(0, 42, "ifname", "eth0")};
        });
        std::uint32_t index = 0;
        EXPECT_EQ(em_resolveName(broker.pid, "ifname", "eth0", 0x0102, &index), SMF_OK);
        EXPECT_EQ(index, 42u);
        // 20-byte header, "eth0\0ifname\0", 4 spare bytes.
        std::vector<std::uint8_t> want = smf_test::words({SMF_RESOLVE_NAME, 6, 0x0102, 0, 5});
        // The length is given because the literal contains NULs; without it the string would stop
        // after "eth0". The 12 characters are 5 for the name and 7 for the context, each with its
        // NUL.
        for (char c : std::string("eth0\0ifname\0", 12))
            want.push_back(static_cast<std::uint8_t>(c));
        want.resize(want.size() + 4, 0);
        EXPECT_EQ(broker.request, want);
        // Nothing may be left in the queue: the foreign answers were consumed along with the right
        // one.
        EXPECT_EQ(ose::receive_w_tmo(0, kAny), nullptr);
    }));
}

TEST(EmResolve, IndexRequestCopiesAtMost63Characters) {
    expect_clean(smf_test::run([] {
        const std::string longName(70, 'n');
        Broker broker([&longName] {
            return std::vector<ose::SIGNAL*>{answer(0, 4, "ifname", "wrong index"),
                                             answer(0, 5, "ifname", longName)};
        });
        char name[64];
        // Filling the buffer with 'x' makes a missing NUL visible, as the comparison below would
        // then read past 63 characters.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(em_resolveIndex(broker.pid, "ifname", 5, 3, name), SMF_OK);
        EXPECT_EQ(std::string(name), longName.substr(0, 63));
        std::vector<std::uint8_t> want = smf_test::words({SMF_RESOLVE_INDEX, 6, 3, 5});
        // Length 7 keeps the NUL behind "ifname" in the expected bytes.
        for (char c : std::string("ifname\0", 7)) want.push_back(static_cast<std::uint8_t>(c));
        want.resize(want.size() + 4, 0);
        EXPECT_EQ(broker.request, want);
    }));
}

TEST(EmResolve, ResultsWithoutAnAnswer) {
    expect_clean(smf_test::run([] {
        // These starting values show whether a failed call wrote to its output.
        std::uint32_t index = 77;
        char name[64] = "unchanged";
        EXPECT_EQ(em_resolveName(0, "c", "n", 0, &index), SMF_ERR_NO_BROKER);
        EXPECT_EQ(em_resolveIndex(0, "c", 1, 0, name), SMF_ERR_NO_BROKER);
        // The test's own process serves as a non-zero broker, so the calls get past the broker
        // check and reach the one for null texts. They return before sending anything.
        const ose::PROCESS me = ose::current_process();
        EXPECT_EQ(em_resolveName(me, nullptr, "n", 0, &index), SMF_ERR_UNSUPPORTED);
        EXPECT_EQ(em_resolveName(me, "c", nullptr, 0, &index), SMF_ERR_UNSUPPORTED);
        EXPECT_EQ(em_resolveIndex(me, nullptr, 1, 0, name), SMF_ERR_UNSUPPORTED);

        // A refusal is the answer's result; nothing is stored.
        Broker refusing([] { return std::vector<ose::SIGNAL*>{answer(37, 1, "c", "n")}; });
        EXPECT_EQ(em_resolveName(refusing.pid, "c", "n", 0, &index), SMF_ERR_NO_ROW);
        EXPECT_EQ(index, 77u);

        // Foreign answers each restart the 2-s wait; then silence ends it.
        Broker late(
            [] {
                return std::vector<ose::SIGNAL*>{answer(0, 1, "c", "other"),
                                                 answer(0, 1, "c", "other")};
            },
            1500);
        // The foreign answers arrive after about 1500 and 3000 ms, and the last wait of 2000 ms
        // then runs out at about 5000 ms. A single wait for the whole call would have ended at
        // 2000 ms.
        const ose::OSTICK t0 = ose::get_ticks();
        EXPECT_EQ(em_resolveName(late.pid, "c", "n", 0, &index), SMF_ERR_TIMEOUT);
        // system_tick() is in microseconds, hence the division by 1000.
        const ose::OSTICK ms = (ose::get_ticks() - t0) * ose::system_tick() / 1000;
        EXPECT_GE(ms, 5000u);
        EXPECT_LT(ms, 5100u);
        EXPECT_EQ(index, 77u);
    }));
}

// Answers whose offsets or texts lie outside the signal are not read; they
// count as foreign.
TEST(EmResolve, MalformedAnswersAreNotRead) {
    expect_clean(smf_test::run([] {
        Broker broker([] {
            ose::SIGNAL* beyond = answer(0, 1, "c", "n");
            // The signal is only 32 bytes long, so this offset lies far outside its texts.
            reinterpret_cast<em_ResolveResp_t*>(beyond)->contextOffset = 4000;
            ose::SIGNAL* unterminated = answer(0, 1, "c", "n");
            // At 31 bytes the context offset 2 is still inside, but just one byte remains there
            // and it is not a NUL, so the search for the end fails.
            ose::set_sigsize(&unterminated, EM_RESOLVE_RESP_HDR + 3);  // "n\0c", no NUL
            // At 12 bytes the signal is shorter than the fixed header and is dropped before its
            // fields are read.
            ose::SIGNAL* tiny = ose::alloc(12, SMF_RESOLVE_RESP);
            return std::vector<ose::SIGNAL*>{beyond, unterminated, tiny, answer(0, 8, "c", "n")};
        });
        std::uint32_t index = 0;
        EXPECT_EQ(em_resolveName(broker.pid, "c", "n", 0, &index), SMF_OK);
        // Getting 8 shows that the three bad answers were skipped and the wait went on to the
        // valid one.
        EXPECT_EQ(index, 8u);
    }));
}

}  // namespace
