// Arbitrary bytes as TLV data: every read stops inside the signal and inside
// tlvLen, whatever the length words say. Under the address sanitizer the
// rest of each signal's size class is fenced off, so a read past the signal
// is caught there.
#include <gtest/gtest.h>

#include <list>

#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/src/embmgt/buffer/smf_values.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

using smf_test::words;

// `tlvLen` is what the header claims and may be smaller or larger than the data really placed in
// the signal. `check` gets a buffer wrapped around that signal.
struct BadCase {
    const char* what;
    std::vector<std::uint8_t> data;
    std::uint32_t tlvLen;
    std::function<void(smf_SignalBuffer&)> check;
};

// Joins seek and getValue into one result, so "not found" covers a missing tag as well as a value
// that cannot be read. `want` matters only when `found` is true.
void expect_unsigned(smf_SignalBuffer& b, std::uint32_t tag, bool found, unsigned want = 0) {
    unsigned v = 0;
    const bool got = b.seek(tag) && b.getValue(v);
    EXPECT_EQ(got, found);
    if (found) {
        EXPECT_EQ(v, want);
    }
}

// Each case breaks one length, count or terminator. The length 0xFFFFFFFD is the least obvious:
// padded in 32 bits it becomes 0, and the walk would step just 8 bytes, onto the 0x101 entry
// behind it. That tag must therefore not be found.
TEST(SmfTlvBadInput, ReadsStopInsideTheData) {
    const BadCase cases[] = {
        {"length runs past tlvLen", words({0x100, 8, 5, 0x101, 4, 6}), 12,
         [](smf_SignalBuffer& b) {
             // The entry needs 8 + 8 = 16 bytes but 12 are counted, so the walk rejects it and
             // ends there.
             EXPECT_FALSE(b.seek(0x100));
             expect_unsigned(b, 0x101, false);
         }},
        {"tlvLen beyond the signal", words({0x100, 4, 5}), 4000,
         [](smf_SignalBuffer& b) {
             // The claimed 4000 bytes are cut to the 12 that the signal has, which still hold one
             // whole entry.
             expect_unsigned(b, 0x100, true, 5);
             EXPECT_FALSE(b.seek(0x101));
         }},
        {"length wraps when padded", words({0x100, 0xFFFFFFFD, 0x101, 4, 1}), 20,
         [](smf_SignalBuffer& b) { expect_unsigned(b, 0x101, false); }},
        {"length word cut off", words({0x100, 4, 5, 0x101}), 16,
         [](smf_SignalBuffer& b) {
             expect_unsigned(b, 0x100, true, 5);
             // Four bytes remain behind the first entry, enough for a tag but not for its length
             // word.
             EXPECT_FALSE(b.seek(0x101));
         }},
        {"count far beyond the elements", words({0x100, 12, 0x7FFFFFFF, 4, 5}), 20,
         [](smf_SignalBuffer& b) {
             std::list<unsigned> l;
             ASSERT_TRUE(b.seek(0x100));
             // Reading ends with the entry's content and not with the count: after one element the
             // next length word would start at offset 20, where the entry ends.
             EXPECT_TRUE(fromSignal(l, b));
             EXPECT_EQ(l, std::list<unsigned>{5});
         }},
        {"element longer than its entry", words({0x100, 12, 2, 100, 5}), 20,
         [](smf_SignalBuffer& b) {
             std::list<std::string> l;
             ASSERT_TRUE(b.seek(0x100));
             // The element's value starts at offset 16 and would run to 116, past the entry's end
             // at 20. Unlike a missing element, this fails the list.
             EXPECT_FALSE(fromSignal(l, b));
         }},
        {"count without room for it", words({0x100, 0}), 8,
         [](smf_SignalBuffer& b) {
             std::list<int> l{1};
             ASSERT_TRUE(b.seek(0x100));
             // The entry has no content, so even the 4-byte count does not fit. The old element
             // must be gone afterwards.
             EXPECT_FALSE(fromSignal(l, b));
             EXPECT_TRUE(l.empty());
         }},
        {"text without NUL", words({0x100, 4, 0x61626364}), 12,
         [](smf_SignalBuffer& b) {
             std::string s;
             ASSERT_TRUE(b.seek(0x100));
             // The entry's length bounds the text, so a missing NUL is accepted and the 4 bytes
             // are the whole text.
             ASSERT_TRUE(fromSignal(s, b));
             EXPECT_EQ(s, "abcd");
         }},
        {"named index shorter than its index", words({0x100, 2, 0x01020000}), 12,
         [](smf_SignalBuffer& b) {
             smf_NamedIndex_t n;
             // Setting a name first makes it visible that a failed read clears the name and resets
             // the index.
             ASSERT_TRUE(n.setName("old"));
             ASSERT_TRUE(b.seek(0x100));
             EXPECT_FALSE(fromSignal(n, b));
             EXPECT_EQ(n.name(), nullptr);
             EXPECT_EQ(n.index, smf_NamedIndex_t::NO_INDEX);
         }},
        {"named index whose name has no NUL", words({0x100, 8, 7, 0x41424344}), 16,
         [](smf_SignalBuffer& b) {
             smf_NamedIndex_t n;
             ASSERT_TRUE(b.seek(0x100));
             // The first 4 bytes are the index, 7, and the remaining 4 are the name, bounded by
             // the entry's length.
             ASSERT_TRUE(fromSignal(n, b));
             EXPECT_EQ(n.index, 7u);
             EXPECT_TRUE(n == "ABCD");
         }},
        {"question shorter than its record", words({18, 11, 0x10000000, 0x01000028, 0}), 20,
         [](smf_SignalBuffer&) {}},
        {"question without terminated texts", words({18, 12, 0, 0x01000028, 0x61616161}), 20,
         [](smf_SignalBuffer&) {}},
    };
    auto r = smf_test::run([&] {
        for (const BadCase& c : cases) {
            SCOPED_TRACE(c.what);
            ose::SIGNAL* sig = smf_test::make_signal(SMF_GET, c.tlvLen, c.data);
            // Bait behind tlvLen: found only by a read that ignores it.
            {
                // The fence and the buffer live in an inner block, so both are gone before the
                // signal is freed.
                smf_test::FenceTail fence(sig);
                smf_SignalBuffer buf(sig);
                c.check(buf);
                smf_qprops_t q{};
                // Question 1 of table 40 is what the two question cases carry in 0x01000028. The
                // identifiers match there, so findq can refuse them only for the short record or
                // the unterminated text. The other cases pass through the same two searches.
                q.questionId = 1;
                q.tableId = 40;
                const char* text = nullptr;
                EXPECT_FALSE(smf_SignalBuffer::findq(sig, q, text, nullptr));
                EXPECT_FALSE(smf_SignalBuffer::findq(sig, q, text, ""));
            }
            ose::free_buf(&sig);
        }
    });
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

// The same signal is read twice, first with tlvLen 12, which covers one entry, then with 44, which
// covers three. The second pass shows that the entries are well formed and that tlvLen alone hid
// them.
TEST(SmfTlvBadInput, DataBehindTlvLenIsNotRead) {
    auto r = smf_test::run([] {
        const auto data = words({0x100, 4, 5, 0x101, 4, 6, 18, 12, 0, 0x01000028, 0});
        ose::SIGNAL* sig = smf_test::make_signal(SMF_GET, 12, data);
        smf_SignalBuffer buf(sig);
        expect_unsigned(buf, 0x100, true, 5);
        EXPECT_FALSE(buf.seek(0x101));
        unsigned v = 0;
        EXPECT_FALSE(smf_SignalBuffer::getValue(sig, 0x101, v));
        smf_qprops_t q{};
        q.questionId = 1;
        q.tableId = 40;
        const char* text = nullptr;
        EXPECT_FALSE(smf_SignalBuffer::findq(sig, q, text, nullptr));
        // With the whole data counted, both are there.
        smf_hdr(sig)->tlvLen = static_cast<std::uint32_t>(data.size());
        EXPECT_TRUE(smf_SignalBuffer::getValue(sig, 0x101, v));
        EXPECT_TRUE(smf_SignalBuffer::findq(sig, q, text, nullptr));
        ose::free_buf(&sig);
    });
    EXPECT_TRUE(r.body_finished);
}

// The signal has 40 bytes, less than its header, so there is no complete header to take a tlvLen
// from. The bytes behind the signal number are 0xFF, so a length taken from them would be huge,
// and reads beyond the 40 bytes would hit the fence.
TEST(SmfTlvBadInput, SignalShorterThanItsHeaderHasNoData) {
    auto r = smf_test::run([] {
        ose::SIGNAL* sig = ose::alloc(40, SMF_GET);
        std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0xFF, 36);
        {
            smf_test::FenceTail fence(sig);
            smf_SignalBuffer buf(sig);
            EXPECT_FALSE(buf.good());
            EXPECT_FALSE(buf.seek(0x100));
            unsigned v = 0;
            EXPECT_FALSE(smf_SignalBuffer::getValue(sig, 0x100, v));
        }
        ose::free_buf(&sig);
    });
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

}  // namespace
