/*
 * Checks that entries written through smf_SignalBuffer have exact byte images and that reading
 * them back gives the same values. Writing tests open an entry with putTag, add values with put or
 * toSignal, then take the signal with signalBuffer and have to free it themselves. Reading tests
 * build a signal from words, wrap it, and call seek before getValue or fromSignal. Further cases
 * cover growth, ownership, refused values and running out of memory. The bodies run inside
 * smf_test::run, whose result is checked for completion and error reports.
 */
#include "smf/src/embmgt/buffer/smf_signalbuffer.h"

#include <gtest/gtest.h>

#include <list>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/buffer/smf_values.h"
#include "smf/tlvlib/smf_testing.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

using smf_test::bytes;
using smf_test::words;

// A body that stops early could otherwise pass unnoticed, so completion is checked as well as the
// reports, each of which becomes a failure of its own.
void expect_clean(const ose::HarnessResult& r) {
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One value and the TLV data it must produce: tag word, length word, content, and zero padding up
// to a whole word.
struct ImageCase {
    const char* what;
    std::function<bool(smf_SignalBuffer&)> write;  // after putTag(0x101)
    std::vector<std::uint8_t> image;
};

// The length word gives the unpadded size of a single value, while tlvLen and the signal's size
// include the padding. The text "ab" has length 3 because its NUL counts, yet takes 4 bytes. The
// named index without a name has length 5: 4 bytes of index and the NUL of an empty name.
TEST(SmfSignalBuffer, EntriesHaveTheirByteImages) {
    expect_clean(smf_test::run([] {
        smf_NamedIndex_t unnamed;
        unnamed.index = 9;
        const ImageCase cases[] = {
            {"list of 5 and 7",
             [](smf_SignalBuffer& b) {
                 // Length 20 is 4 bytes of count plus two elements of 8 bytes, each a length word
                 // and a value.
                 return toSignal(std::list<unsigned>{5, 7}, b);
             },
             words({0x101, 20, 2, 4, 5, 4, 7})},
            {"empty list", [](smf_SignalBuffer& b) { return toSignal(std::list<int>{}, b); },
             words({0x101, 4, 0})},
            {"bool", [](smf_SignalBuffer& b) { return toSignal(true, b); },
             words({0x101, 1, 0x01000000})},
            {"MAC address",
             [](smf_SignalBuffer& b) {
                 // The 6 address bytes are followed by 2 zero bytes that the length word leaves
                 // out.
                 return toSignal(smf_MacAddress_t{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}}, b);
             },
             words({0x101, 6, 0xA1A2A3A4, 0xA5A60000})},
            {"two-character text",
             [](smf_SignalBuffer& b) { return toSignal(std::string("ab"), b); },
             words({0x101, 3, 0x61620000})},
            {"named index without name", [&](smf_SignalBuffer& b) { return toSignal(unnamed, b); },
             words({0x101, 5, 9, 0})},
            {"unsigned long long",
             [](smf_SignalBuffer& b) { return toSignal(0x0102030405060708ull, b); },
             words({0x101, 8, 0x01020304, 0x05060708})},
            {"unsigned long as 4 bytes",
             [](smf_SignalBuffer& b) { return toSignal(0xFFFFFFFFul, b); },
             words({0x101, 4, 0xFFFFFFFF})},
            {"double", [](smf_SignalBuffer& b) { return toSignal(1.0, b); },
             words({0x101, 8, 0x3FF00000, 0})},
            {"vector of unsigned",
             [](smf_SignalBuffer& b) {
                 // Unlike a list, a vector of unsigned has neither a count nor length words per
                 // element, so two numbers take 8 bytes.
                 return toSignal(std::vector<unsigned>{1, 2}, b);
             },
             words({0x101, 8, 1, 2})},
            {"list of texts",
             [](smf_SignalBuffer& b) {
                 // The elements have lengths 2 and 1 with their NULs, and each is padded to 4
                 // bytes. Together with their length words and the count that makes 4 + 8 + 8 =
                 // 20.
                 return toSignal(std::list<std::string>{"x", ""}, b);
             },
             words({0x101, 20, 2, 2, 0x78000000, 1, 0})},
        };
        for (const ImageCase& c : cases) {
            smf_SignalBuffer buf;
            ASSERT_TRUE(buf.putTag(0x101)) << c.what;
            ASSERT_TRUE(c.write(buf)) << c.what;
            ose::SIGNAL* sig = buf.signalBuffer();
            ASSERT_NE(sig, nullptr) << c.what;
            EXPECT_EQ(smf_hdr(sig)->tlvLen, c.image.size()) << c.what;
            // The signal handed out is trimmed to its data; room reserved while writing must not
            // show in its size.
            EXPECT_EQ(smf_sigsize(&sig), SMF_HDR_SIZE + c.image.size()) << c.what;
            EXPECT_EQ(bytes(smf_tlvdata(sig), c.image.size()), c.image) << c.what;
            // signalBuffer passed the signal to the test, so the test frees it.
            smf_free_buf(&sig);
        }
    }));
}

// With nothing written, the signal keeps the minimum size and holds zeros behind its signal
// number.
TEST(SmfSignalBuffer, FreshBufferIsAZeroedGetSignal) {
    expect_clean(smf_test::run([] {
        smf_SignalBuffer buf;
        ose::SIGNAL* sig = buf.signalBuffer();
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(smf_sigsize(&sig), SMF_MIN_SIGSIZE);
        std::vector<std::uint8_t> want = words({SMF_GET});
        want.resize(SMF_MIN_SIGSIZE, 0);
        EXPECT_EQ(bytes(sig, SMF_MIN_SIGSIZE), want);
        // After the handover the buffer has no signal left, which its state reports and which
        // makes a second signalBuffer call return null.
        EXPECT_EQ(buf.state() & smf_SignalBuffer::NO_SIGNAL, smf_SignalBuffer::NO_SIGNAL);
        EXPECT_EQ(buf.signalBuffer(), nullptr);  // handed out once
        smf_free_buf(&sig);
    }));
}

// An entry without a value takes just its 8 header bytes, and the next tag follows directly.
TEST(SmfSignalBuffer, EntriesFollowEachOtherAndCloseOnce) {
    expect_clean(smf_test::run([] {
        smf_SignalBuffer buf;
        ASSERT_TRUE(buf.putTag(0x100));  // no value at all
        ASSERT_TRUE(buf.putTag(0x101));
        ASSERT_TRUE(buf.put(3u));
        ASSERT_TRUE(buf.put(4u));
        // Two 4-byte values leave val_ at tag_ + 24, and taking off 12 gives 12: the first value,
        // the second's length word and the second value. The repeated call must return the same
        // number and must not add it to tlvLen again.
        EXPECT_EQ(buf.set_fieldlength(), 12u);
        EXPECT_EQ(buf.set_fieldlength(), 12u);
        ASSERT_TRUE(buf.putTag(0x102));
        // The length 2 includes the NUL of "z", so the image ends with 'z' and three zero bytes,
        // two of them padding.
        ASSERT_TRUE(buf.put(2, "z"));
        ose::SIGNAL* sig = buf.signalBuffer();
        ASSERT_NE(sig, nullptr);
        const auto image = cat(words({0x100, 0, 0x101, 12, 3, 4, 4, 0x102, 2}), {'z', 0, 0, 0});
        EXPECT_EQ(smf_hdr(sig)->tlvLen, image.size());
        EXPECT_EQ(bytes(smf_tlvdata(sig), image.size()), image);
        smf_free_buf(&sig);
    }));
}

// putTag closes the entry before it, so an entry already closed by next gets closed again. Were
// that second close to step on, tag_ would move 8 bytes further and leave a hole that a reader
// takes for an entry.
TEST(SmfSignalBuffer, ClosingAClosedEntryLeavesNoGap) {
    struct Case {
        const char* what;
        std::function<void(smf_SignalBuffer&)> first;  // after putTag(0x101)
        std::vector<std::uint8_t> image;               // with 0x102 = 2 behind it
    };
    const Case cases[] = {
        {"value, next", [](smf_SignalBuffer& b) { b.put(1u), b.next(); },
         words({0x101, 4, 1, 0x102, 4, 2})},
        {"no value, next", [](smf_SignalBuffer& b) { b.next(); }, words({0x101, 0, 0x102, 4, 2})},
        {"value, next twice", [](smf_SignalBuffer& b) { b.put(1u), b.next(), b.next(); },
         words({0x101, 4, 1, 0x102, 4, 2})},
        {"two values, close, next, close",
         [](smf_SignalBuffer& b) {
             // Closing by set_fieldlength leaves the entry open and next then steps past it, so
             // the last call finds nothing open and must not touch tlvLen.
             b.put(1u), b.put(3u), b.set_fieldlength(), b.next(), b.set_fieldlength();
         },
         words({0x101, 12, 1, 4, 3, 0x102, 4, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_clean(smf_test::run([&c] {
            smf_SignalBuffer buf;
            ASSERT_TRUE(buf.putTag(0x101));
            c.first(buf);
            ASSERT_TRUE(buf.putTag(0x102));
            ASSERT_TRUE(buf.put(2u));
            // The last entry is closed by hand too, so signalBuffer meets an entry that is already
            // closed.
            buf.next();
            ose::SIGNAL* sig = buf.signalBuffer();
            ASSERT_NE(sig, nullptr);
            EXPECT_EQ(smf_hdr(sig)->tlvLen, c.image.size());
            EXPECT_EQ(smf_sigsize(&sig), SMF_HDR_SIZE + c.image.size());
            EXPECT_EQ(bytes(smf_tlvdata(sig), c.image.size()), c.image);
            // Read back through the trimmed signal.
            smf_SignalBuffer in(sig);
            unsigned v = 0;
            // The walk reaches 0x102 only by stepping over 0x101, so a wrong length word or a hole
            // between them would show here.
            EXPECT_TRUE(in.seek(0x102) && in.getValue(v));
            EXPECT_EQ(v, 2u);
            smf_free_buf(&sig);
        }));
    }
}

// The first part is padded inside the value: "ab" fills 4 bytes and "cd" with its NUL adds 3, so
// that value is 7 bytes long and takes 8.
TEST(SmfSignalBuffer, TwoPartValuePadsItsFirstPart) {
    expect_clean(smf_test::run([] {
        smf_SignalBuffer buf;
        ASSERT_TRUE(buf.putTag(0x100));
        ASSERT_TRUE(buf.put(2, "ab", 3, "cd"));
        // An empty second part may come with a null pointer, since nothing is copied for length 0.
        // The first part is still padded, so this value's length is 4, not 1.
        ASSERT_TRUE(buf.put(1, "x", 0, nullptr));
        ose::SIGNAL* sig = buf.signalBuffer();
        // With two values the entry's length word covers both.
        const auto image = words({0x100, 16, 0x61620000, 0x63640000, 4, 0x78000000});
        EXPECT_EQ(bytes(smf_tlvdata(sig), image.size()), image);
        smf_free_buf(&sig);
    }));
}

// Growing moves the data to a larger signal, and the open entry's position must stay right there.
// Reading everything back shows that no byte was lost on the way.
TEST(SmfSignalBuffer, GrowsAcrossSignalsAndIntoTheHeap) {
    expect_clean(smf_test::run([] {
        smf_SignalBuffer buf;
        const std::string text(150, 't');
        std::list<unsigned> numbers;
        for (unsigned i = 0; i < 400; ++i) numbers.push_back(i * 7);
        ASSERT_TRUE(buf.putTag(0x100));
        // The list's entry grows over several signals while it is open.
        ASSERT_TRUE(toSignal(numbers, buf));
        for (std::uint32_t t = 0x101; t < 0x101 + 60; ++t) {
            ASSERT_TRUE(buf.putTag(t));
            ASSERT_TRUE(toSignal(text + std::to_string(t), buf));
        }
        ose::SIGNAL* sig = buf.signalBuffer();
        ASSERT_NE(sig, nullptr);
        const std::uint32_t tlvLen = smf_hdr(sig)->tlvLen;
        // The list takes 8 header bytes, 4 for the count and 8 for each of 400 numbers. Each text
        // has 150 letters, 3 digits and a NUL, which is 154 bytes padded to 156. The sum is 3212 +
        // 9840 = 13052.
        EXPECT_EQ(tlvLen, (8 + 4 + 400 * 8) + 60 * (8 + 156));
        EXPECT_GT(tlvLen, SMF_MAX_POOL_SIGSIZE);
        // Past the largest pool size the signal has to come from the heap.
        EXPECT_TRUE(mallocedsignal(sig));
        EXPECT_EQ(smf_sigsize(&sig), SMF_HDR_SIZE + tlvLen);
        EXPECT_EQ(sig->sig_no, SMF_GET);

        smf_SignalBuffer in(sig);
        std::list<unsigned> back;
        ASSERT_TRUE(in.seek(0x100));
        ASSERT_TRUE(fromSignal(back, in));
        EXPECT_EQ(back, numbers);
        // The tags were written in rising order, so each seek can go on from the entry before
        // without a reset.
        for (std::uint32_t t = 0x101; t < 0x101 + 60; ++t) {
            std::string s;
            ASSERT_TRUE(in.seek(t));
            ASSERT_TRUE(fromSignal(s, in));
            EXPECT_EQ(s, text + std::to_string(t));
        }
        smf_free_buf(&sig);
    }));
}

// The first tag word is 0x01000100; its top byte is masked off in the comparison, so seek(0x100)
// finds it.
TEST(SmfSignalBuffer, SeekSearchesForwardOnLow24Bits) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig =
            smf_test::make_signal(SMF_GET, 36, words({0x01000100, 4, 1, 0x101, 4, 2, 0x102, 4, 3}));
        smf_SignalBuffer buf(sig);
        unsigned v = 0;
        ASSERT_TRUE(buf.seek(0x101));
        ASSERT_TRUE(buf.getValue(v));
        EXPECT_EQ(v, 2u);
        EXPECT_TRUE(buf.seek(0x101));   // the current entry counts
        EXPECT_FALSE(buf.seek(0x100));  // lies before it
        EXPECT_FALSE(buf.seek(0x1FF));
        ASSERT_TRUE(buf.seek(0x102));  // a failed seek moved nothing
        ASSERT_TRUE(buf.getValue(v));
        EXPECT_EQ(v, 3u);
        // Returns to the first entry, which seek cannot reach by itself once the position has
        // moved past it.
        buf.initTlvPtrs();
        ASSERT_TRUE(buf.seek(0x100));
        ASSERT_TRUE(buf.getValue(v));
        EXPECT_EQ(v, 1u);
        // The plain search wants the whole tag word.
        std::uint32_t len = 0;
        EXPECT_EQ(get_field(smf_tlvdata(sig), 36, 0x100, len), nullptr);
        // The result points at the content, 8 bytes behind the start of the entry.
        EXPECT_EQ(get_field(smf_tlvdata(sig), 36, 0x01000100, len), smf_tlvdata(sig) + 8);
        ose::free_buf(&sig);
    }));
}

// The entry holds 8 bytes, so reads that want 4 bytes or 1 byte fail and leave their variable
// alone, while the 8-byte read joins the words 1 and 2 to 0x100000002.
TEST(SmfSignalBuffer, ValuesOfTheWrongLengthAreRefused) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_test::make_signal(SMF_GET, 16, words({0x100, 8, 1, 2}));
        smf_SignalBuffer buf(sig);
        ASSERT_TRUE(buf.seek(0x100));
        unsigned u = 77;
        bool b = false;
        unsigned long long ull = 0;
        EXPECT_FALSE(buf.getValue(u));
        EXPECT_FALSE(buf.getValue(b));
        EXPECT_EQ(u, 77u);
        EXPECT_TRUE(buf.getValue(ull));
        EXPECT_EQ(ull, 0x100000002ull);
        ose::free_buf(&sig);
    }));
}

// With `true` the buffer works on its own copy. The inner block ends the buffer first, to show
// that its destructor leaves the caller's signal allocated.
TEST(SmfSignalBuffer, CopiedSignalIsOwnedAndIndependent) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_test::make_signal(SMF_DELETE, 12, words({0x100, 4, 5}));
        {
            smf_SignalBuffer buf(sig, true);
            ASSERT_TRUE(buf.good());
            ASSERT_TRUE(buf.seek(0x100));
            ose::store_be32(smf_tlvdata(sig) + 8, 6);  // the original, not the copy
            unsigned v = 0;
            ASSERT_TRUE(buf.getValue(v));
            EXPECT_EQ(v, 5u);
        }
        EXPECT_EQ(ose::sigsize(&sig), 88u);  // still ours and whole
        ose::free_buf(&sig);
    }));
}

// A buffer wrapped around a foreign signal refuses putTag and put, and next and set_fieldlength do
// nothing. The bytes are compared after the buffer is gone, so a write by its destructor would be
// seen too.
TEST(SmfSignalBuffer, WrappedSignalIsNeverWritten) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_test::make_signal(SMF_GET, 12, words({0x100, 4, 5}));
        const auto before = bytes(sig, 88);
        {
            smf_SignalBuffer buf(sig);
            EXPECT_FALSE(buf.putTag(0x101));
            EXPECT_FALSE(buf.put(1u));
            buf.next();
            EXPECT_EQ(buf.set_fieldlength(), 0u);
        }
        EXPECT_EQ(bytes(sig, 88), before);
        ose::free_buf(&sig);
    }));
}

TEST(SmfSignalBuffer, ListReadingStopsAtItsEntry) {
    expect_clean(smf_test::run([] {
        // Count 3 with two elements, then an entry the list must not eat.
        const auto data = words({0x100, 20, 3, 4, 5, 4, 7, 0x101, 4, 9});
        ose::SIGNAL* sig =
            smf_test::make_signal(SMF_GET, static_cast<std::uint32_t>(data.size()), data);
        smf_SignalBuffer buf(sig);
        std::list<unsigned> got;
        ASSERT_TRUE(buf.seek(0x100));
        // The entry ends at offset 28. The elements' length words are at 12 and 20, and a third
        // would start at 28, so nextEntry stops there. Fewer elements than counted still make a
        // successful read.
        EXPECT_TRUE(fromSignal(got, buf));
        EXPECT_EQ(got, (std::list<unsigned>{5, 7}));
        unsigned v = 0;
        ASSERT_TRUE(buf.seek(0x101));
        ASSERT_TRUE(buf.getValue(v));
        EXPECT_EQ(v, 9u);

        // A bad element fails the whole list.
        ose::SIGNAL* bad = smf_test::make_signal(SMF_GET, 28, words({0x100, 20, 2, 4, 5, 4, 7}));
        // Offset 20 holds the second element's length word. A 2-byte element cannot be read as
        // unsigned, though the first element is sound.
        ose::store_be32(smf_tlvdata(bad) + 20, 2);  // second element 2 bytes long
        smf_SignalBuffer in(bad);
        ASSERT_TRUE(in.seek(0x100));
        EXPECT_FALSE(fromSignal(got, in));
        ose::free_buf(&bad);
        ose::free_buf(&sig);
    }));
}

// The data holds an entry, but a tlvLen of 0 says there is none. fromSignal must also empty the
// list on failure, so that old elements do not pass for read ones.
TEST(SmfSignalBuffer, NotGoodBufferReadsNoList) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_test::make_signal(SMF_GET, 0, words({0x100, 4, 0}));
        smf_SignalBuffer buf(sig);
        EXPECT_FALSE(buf.good());
        EXPECT_EQ(buf.getNumEntries(), -1);
        std::list<int> got{1, 2};
        EXPECT_FALSE(fromSignal(got, buf));
        EXPECT_TRUE(got.empty());
        ose::free_buf(&sig);
    }));
}

// Builds three question entries: one whose content is too short, then questions 1 and 2 of table
// 40. The short one comes first, so a search has to get past it to find anything.
ose::SIGNAL* question_signal() {
    auto question = [](std::uint8_t qid, std::uint16_t table, const std::string& texts) {
        // The record is 8 bytes: the flags word, the question number, a zero byte and the table
        // number with its high byte first. The texts follow directly.
        std::vector<std::uint8_t> content = words({0x20000005});
        content.push_back(qid);
        content.push_back(0);
        content.push_back(static_cast<std::uint8_t>(table >> 8));
        content.push_back(static_cast<std::uint8_t>(table));
        content.insert(content.end(), texts.begin(), texts.end());
        std::vector<std::uint8_t> e =
            words({SMF_TAG_QUESTION, static_cast<std::uint32_t>(content.size())});
        e.insert(e.end(), content.begin(), content.end());
        // The padding is added after the length word was set and is not counted in it: question 1
        // has length 22 but takes 24 bytes of content.
        e.resize((e.size() + 3) / 4 * 4, 0);
        return e;
    };
    std::vector<std::uint8_t> data = words({SMF_TAG_QUESTION, 11, 0, 0, 0});  // too short
    // The explicit length 14 is needed because a string built from the bare literal would end at
    // the first NUL.
    data = cat(data, question(1, 40, std::string("yes\0two\0Sure?\0", 14)));
    data = cat(data, question(2, 40, std::string("secret\0\0Password:\0", 18)));
    return smf_test::make_signal(SMF_MODIFY, static_cast<std::uint32_t>(data.size()), data);
}

TEST(SmfSignalBuffer, FindsQuestionsByPromptOrIdentifiers) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = question_signal();
        smf_qprops_t q{};
        const char* text = nullptr;
        // The prompt is the third text, but `text` returns the first one, the answer. `q` is
        // zeroed here and gets filled from the record found.
        ASSERT_TRUE(smf_SignalBuffer::findq(sig, q, text, "Password:"));
        EXPECT_STREQ(text, "secret");
        EXPECT_EQ(q.questionId, 2);
        EXPECT_EQ(q.tableId, 40);
        EXPECT_EQ(q.flags, 0x20000005u);

        smf_qprops_t want{};
        want.questionId = 1;
        want.tableId = 40;
        // Without a prompt the search goes by identifiers. Both must match: table 41 with question
        // 1 finds nothing below.
        ASSERT_TRUE(smf_SignalBuffer::findq(sig, want, text, nullptr));
        EXPECT_STREQ(text, "yes");
        want.tableId = 41;
        EXPECT_FALSE(smf_SignalBuffer::findq(sig, want, text, nullptr));
        EXPECT_FALSE(smf_SignalBuffer::findq(sig, q, text, "Other:"));
        EXPECT_FALSE(smf_SignalBuffer::findq(nullptr, q, text, "Password:"));
        ose::free_buf(&sig);
    }));
}

// The 0x17 entry holds 4 bytes and is read; the 0x2 entry is present but 8 bytes long, so it is
// refused just like a tag that does not occur.
TEST(SmfSignalBuffer, StaticGetValueWantsFourBytes) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_test::make_signal(SMF_RSP, 28, words({0x17, 4, 1234, 0x2, 8, 1, 2}));
        unsigned v = 0;
        EXPECT_TRUE(smf_SignalBuffer::getValue(sig, SMF_TAG_TICKS, v));
        EXPECT_EQ(v, 1234u);
        EXPECT_FALSE(smf_SignalBuffer::getValue(sig, SMF_TAG_VALUE, v));
        EXPECT_FALSE(smf_SignalBuffer::getValue(sig, SMF_TAG_TIMESTAMP, v));
        ose::free_buf(&sig);
    }));
}

// Each text takes 8 + 104 = 112 bytes, so 256 of them would need 28672, far more than the small
// pool has. The loop therefore ends on a failed write and not on its limit.
TEST(SmfSignalBuffer, WriteThatRunsOutOfMemoryGivesNoSignal) {
    if (!smf_test::nalloc_answers_none()) GTEST_SKIP() << "nalloc ends the caller on an empty pool";
    expect_clean(smf_test::run([] {
        // A small pool and no heap: the buffer cannot grow past it.
        smf_test::in_small_pool({128, 512}, 2048, false, [] {
            smf_SignalBuffer buf;
            ASSERT_TRUE(buf.good() || buf.state() == smf_SignalBuffer::AT_END);
            bool ok = true;
            for (std::uint32_t t = 0x100; ok && t < 0x200; ++t)
                ok = buf.putTag(t) && toSignal(std::string(100, 'x'), buf);
            EXPECT_FALSE(ok);
            EXPECT_FALSE(buf.good());
            // The failure must stick: a later entry that happened to fit would otherwise yield a
            // signal with data missing in the middle.
            EXPECT_FALSE(buf.putTag(0x300));  // stays failed
            EXPECT_EQ(buf.signalBuffer(), nullptr);
        });
    }));
}

}  // namespace
