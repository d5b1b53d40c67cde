/*
 * Checks that typed values survive a trip through a signal buffer and that their bytes have the
 * expected form. Each test runs its body inside smf_test::run and hands the result to
 * expect_clean. A body either writes entries with putTag and toSignal and takes the finished
 * signal, or starts from hand-made words; the reading tests then use seek and fromSignal. The body
 * frees its signal at the end.
 */
#include "smf/src/embmgt/buffer/smf_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <list>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

// A failed ASSERT leaves only the lambda it stands in, so the result is still checked here after
// the body stops early. Each report becomes a failure of its own.
void expect_clean(const ose::HarnessResult& r) {
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

// Compares just the nine standard members, which are the ones the wire form carries.
bool same_tm(const std::tm& a, const std::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
smf_NamedIndex_t named(std::uint32_t index, const char* name) {
    smf_NamedIndex_t n;
    EXPECT_TRUE(n.setName(name));
    n.index = index;
    return n;
}

// One value of every type, each its own field, written and read back in
// tag order as the table code does.
struct Row {
    bool b = true;
    int i = -123456;
    unsigned u = 0xFEDCBA98;
    // The largest value that the 4-byte wire form accepts.
    unsigned long ul = 0xFFFFFFFF;
    // Has a bit set in each 32-bit half, so losing either half changes the value.
    unsigned long long ull = 0x8000000000000001ull;
    // Too small for a float: a detour through one would give zero.
    double d = -2.5e-300;
    std::tm t{};
    smf_MacAddress_t mac{{1, 2, 3, 4, 5, 6}};
    smf_UdpAddress_t udp{};
    smf_ConnIfIndex_t conn{};
    std::string text = "row text";
    // Starts with a zero byte, so a reader that stopped at a NUL would return nothing.
    std::vector<std::uint8_t> raw{0, 255, 7};
    std::vector<unsigned> wordsv{1, 0xFFFFFFFF, 3};
    smf_NamedIndex_t ni = named(42, "eth0");
    std::list<unsigned> lu{1, 2, 3};
    std::list<int> li{-1, 0, INT_MIN};
    std::list<std::string> ls{"a", "", "long text here"};
    // The last two both travel as an index and a lone NUL, so they read back alike.
    std::list<smf_NamedIndex_t> ln{named(1, "x"), named(2, nullptr), named(3, "")};

    // A consistent date, 31 December 2026: months count from 0, years from 1900 and days of the
    // year from 0. The negative tm_isdst also tests the sign.
    Row() {
        t.tm_sec = 59;
        t.tm_min = 1;
        t.tm_hour = 23;
        t.tm_mday = 31;
        t.tm_mon = 11;
        t.tm_year = 126;
        t.tm_wday = 4;
        t.tm_yday = 364;
        t.tm_isdst = -1;
        udp.ip = 0x0A000001;
        udp.port = 161;
        conn.connection = 7;
        conn.ifIndex = 9;
    }

    template <typename F>
    bool each(F&& f) {
        // The order here fixes the tags: b gets 0x100, i 0x101, and so on to ln at 0x111. Writer
        // and reader both go through this call, so they agree. && stops at the first field that
        // fails. A new field must be added here to be tested at all.
        return f(b) && f(i) && f(u) && f(ul) && f(ull) && f(d) && f(t) && f(mac) && f(udp) &&
               f(conn) && f(text) && f(raw) && f(wordsv) && f(ni) && f(lu) && f(li) && f(ls) &&
               f(ln);
    }
};

TEST(SmfValues, EveryTypeRoundTrips) {
    expect_clean(smf_test::run([] {
        Row out;
        smf_SignalBuffer w;
        std::uint32_t tag = 0x100;
        ASSERT_TRUE(out.each([&](const auto& v) { return w.putTag(tag++) && toSignal(v, w); }));
        ose::SIGNAL* sig = w.signalBuffer();
        ASSERT_NE(sig, nullptr);

        Row in;
        // A new Row holds the same values as the one written, so without this reset a read that
        // stored nothing would still pass.
        in.b = false;
        in.i = in.u = 0;
        in.ul = in.ull = 0;
        in.d = 0;
        in.t = std::tm{};
        in.mac = {};
        in.udp = {};
        in.conn = {};
        in.text.clear();
        in.raw.clear();
        in.wordsv.clear();
        in.ni.setName(nullptr);
        in.lu.clear();
        in.li.clear();
        // Left filled on purpose: the list reader has to drop old elements, or four would come
        // back instead of three.
        in.ls = {"stale"};
        in.ln.clear();
        smf_SignalBuffer r(sig);
        tag = 0x100;
        // Seeking by tag also moves on from wherever the previous list read left the position.
        ASSERT_TRUE(in.each([&](auto& v) { return r.seek(tag++) && fromSignal(v, r); }));
        EXPECT_EQ(in.b, out.b);
        EXPECT_EQ(in.i, out.i);
        EXPECT_EQ(in.u, out.u);
        EXPECT_EQ(in.ul, out.ul);
        EXPECT_EQ(in.ull, out.ull);
        EXPECT_EQ(in.d, out.d);
        EXPECT_TRUE(same_tm(in.t, out.t));
        EXPECT_EQ(in.mac, out.mac);
        EXPECT_EQ(in.udp, out.udp);
        EXPECT_EQ(in.conn, out.conn);
        EXPECT_EQ(in.text, out.text);
        EXPECT_EQ(in.raw, out.raw);
        EXPECT_EQ(in.wordsv, out.wordsv);
        EXPECT_EQ(in.ni.index, 42u);
        EXPECT_TRUE(in.ni == "eth0");
        EXPECT_EQ(in.lu, out.lu);
        EXPECT_EQ(in.li, out.li);
        EXPECT_EQ(in.ls, out.ls);
        // Must stop the body on a wrong size, since the iterator below would otherwise run past
        // the end.
        ASSERT_EQ(in.ln.size(), 3u);
        auto it = in.ln.begin();
        EXPECT_TRUE(*it == "x");
        // The increment moves on to the next element, so the name has to be checked before the
        // index.
        EXPECT_EQ((it++)->index, 1u);
        // Written without a name, read back with the empty one.
        EXPECT_TRUE(*it == "");
        EXPECT_EQ((it++)->index, 2u);
        EXPECT_TRUE(*it == "");
        smf_free_buf(&sig);
    }));
}

TEST(SmfValues, WireFormIsBigEndian) {
    expect_clean(smf_test::run([] {
        std::tm t{};
        t.tm_sec = 1;
        t.tm_isdst = -1;
        smf_SignalBuffer w;
        ASSERT_TRUE(w.putTag(0x100) && toSignal(-2, w));
        ASSERT_TRUE(w.putTag(0x101) && toSignal(t, w));
        ose::SIGNAL* sig = w.signalBuffer();
        // Each entry is tag, length, value: three words for the int, where -2 is 0xFFFFFFFE, then
        // eleven for the time, whose length is 9 * 4 = 36.
        auto want =
            smf_test::words({0x100, 4, 0xFFFFFFFE, 0x101, 36, 1, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF});
        EXPECT_EQ(smf_test::bytes(smf_tlvdata(sig), want.size()), want);
        smf_free_buf(&sig);
    }));
}

// An unsigned long beyond 32 bits exists only where long has 64.
#if ULONG_MAX > 0xFFFFFFFFu
TEST(SmfValues, UnsignedLongBeyond32BitsIsRefusedNotCut) {
    expect_clean(smf_test::run([] {
        smf_SignalBuffer w;
        ASSERT_TRUE(w.putTag(0x100));
        // One past the limit. The refusal must leave the entry usable, as the next value goes
        // under the same tag; the total is then 4 bytes of tag, 4 of length and 4 of value.
        EXPECT_FALSE(toSignal(0x100000000ul, w));
        EXPECT_TRUE(toSignal(0xFFFFFFFFul, w));
        ose::SIGNAL* sig = w.signalBuffer();
        EXPECT_EQ(smf_hdr(sig)->tlvLen, 12u);  // only the value that fits
        smf_free_buf(&sig);
    }));
}
#endif

TEST(SmfValues, WordVectorIgnoresAPartWord) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig =
            smf_test::make_signal(SMF_GET, 16, smf_test::words({0x100, 6, 5, 0x00070000}));
        smf_SignalBuffer r(sig);
        // The old elements must go: of the 6 value bytes the first four give 5, and the other two
        // are no whole word.
        std::vector<unsigned> v{9, 9, 9};
        ASSERT_TRUE(r.seek(0x100));
        ASSERT_TRUE(fromSignal(v, r));
        EXPECT_EQ(v, std::vector<unsigned>{5});
        ose::free_buf(&sig);
    }));
}

}  // namespace
