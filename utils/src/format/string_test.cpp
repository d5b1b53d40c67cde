// The string sink: truncation, termination and the snprintf family's results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/src/format/format.h"

namespace {

// A result that fits returns its length, a cut one -1. One byte is kept for the terminator, so
// size 12 holds 11 characters and 13 is the smallest size that succeeds.
TEST(FormatString, TruncationReportsFailureAndTerminates) {
    struct Case {
        std::size_t size;
        int result;
        const char* text;
    };
    // "hello world!" has 12 characters.
    const Case cases[] = {
        {1, -1, ""},
        {2, -1, "h"},
        {10, -1, "hello wor"},
        {12, -1, "hello world"},
        {13, 12, "hello world!"},
        {40, 12, "hello world!"},
    };
    for (const auto& c : cases) {
        char buf[48];
        // The filler makes a write past the given size visible; the array is larger than the
        // largest size, so the byte checked is inside it.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(lm::snprintf(buf, c.size, "hello %s!", "world"), c.result) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the size " << c.size;
    }
}

TEST(FormatString, SizeZeroWritesNothing) {
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(lm::snprintf(buf, 0, "x"), -1);
    EXPECT_EQ(buf[0], '#');
    // One byte is enough for an empty result, so this succeeds with length 0, unlike size 0 above.
    EXPECT_EQ(lm::snprintf(buf, 1, "%s", ""), 0);
    EXPECT_EQ(buf[0], '\0');
}

TEST(FormatString, TruncationInsidePadding) {
    char buf[8];
    // The number is padded to 40 columns, so the seven characters that fit are all blanks and the
    // digit is never reached.
    EXPECT_EQ(lm::snprintf(buf, sizeof buf, "%40d", 5), -1);
    EXPECT_STREQ(buf, "       ");
}

TEST(FormatString, SprintfHasNoLimit) {
    char buf[200];
    // The length is 1 + 1 + 5 + 1 + 100 = 108.
    EXPECT_EQ(lm::sprintf(buf, "%s-%05d-%100s", "a", 42, "z"), 108);
    EXPECT_EQ(std::strlen(buf), 108u);
    EXPECT_EQ(std::string(buf, 8), "a-00042-");
}

TEST(FormatString, SinkFunctionContract) {
    char buf[4];
    lm::StringSink sink{buf, 4};
    EXPECT_EQ(lm::snprintfOutFoo(&sink, "ab", 2), 0);
    EXPECT_EQ(sink.space, 2u);
    // With 2 bytes of space one is reserved, so "c" is stored and space drops to 1. The failing
    // call writes the terminator itself, before any finishing call.
    EXPECT_EQ(lm::snprintfOutFoo(&sink, "cd", 2), -1);  // only "c" fits
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(sink.space, 1u);
    EXPECT_EQ(lm::snprintfOutFoo(&sink, nullptr, 0), 0);

    lm::StringSink empty{buf, 0};
    EXPECT_EQ(lm::snprintfOutFoo(&empty, nullptr, 0), -1);
    EXPECT_EQ(lm::snprintfOutFoo(&empty, "x", 1), -1);
    EXPECT_STREQ(buf, "abc") << "a zero-space sink writes nothing";
}

// Drives the engine through the OutFn pointer, whereas snprintf uses the direct sink; both must
// behave alike.
int through_sink(char* buf, std::uint32_t space, const char* fmt, ...) {
    lm::StringSink sink{buf, space};
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::_vsOutFmt(lm::snprintfOutFoo, &sink, fmt, args);
    va_end(args);
    return n;
}

TEST(FormatString, EngineOverSinkFunctionMatchesSnprintf) {
    char a[16], b[16];
    // The full output has 10 characters, so sizes 1 to 10 cut it and 11 to 16 hold it.
    for (std::uint32_t size = 1; size <= sizeof a; ++size) {
        std::memset(a, '#', sizeof a);
        std::memset(b, '#', sizeof b);
        EXPECT_EQ(through_sink(a, size, "%-4s|%03x|%c", "ab", 10u, 'z'),
                  lm::snprintf(b, size, "%-4s|%03x|%c", "ab", 10u, 'z'));
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << size;
    }
}

}  // namespace
