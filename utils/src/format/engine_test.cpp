// Conversions whose texts are the engine's own: deviations from the C
// library, extensions and limits, and the output-function contract.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/src/format/format.h"
#include "utils/src/format/test_util.h"

namespace {

using lm::test::format;

TEST(FormatEngine, IntegerDeviations) {
    EXPECT_EQ(format("[%5.0d]", 0), "[]");  // no padding either
    EXPECT_EQ(format("[%.0d]", 5), "[5]");
    EXPECT_EQ(format("[%#.0o]", 0), "[]");
    EXPECT_EQ(format("[%#.0x]", 0), "[]");
    EXPECT_EQ(format("[%#o]", 8), "[010]");
    EXPECT_EQ(format("[%#o]", 0), "[0]");
    EXPECT_EQ(format("[%#.4o]", 8), "[0010]");  // precision already leads with 0
    EXPECT_EQ(format("[%#x]", 255), "[0xff]");
    EXPECT_EQ(format("[%#X]", 255), "[0XFF]");
    EXPECT_EQ(format("[%#x]", 0), "[0]");
    EXPECT_EQ(format("[%hx]", 0x12345), "[2345]");
    // 70000 - 65536 = 4464.
    EXPECT_EQ(format("[%hu]", 70000), "[4464]");
    EXPECT_EQ(format("[%hd]", 70000), "[70000]");  // full int
    EXPECT_EQ(format("[%hi]", -70000), "[-70000]");
    constexpr bool kLong64 = sizeof(long) == 8;
    // The expected texts depend on the size of long, which differs between hosts.
    EXPECT_EQ(format("[%ld]", LONG_MIN), kLong64 ? "[-9223372036854775808]" : "[-2147483648]");
    EXPECT_EQ(format("[%lx]", ULONG_MAX), kLong64 ? "[ffffffffffffffff]" : "[ffffffff]");
    EXPECT_EQ(format("[%Ld]", 42), "[42]");  // "L" reads an int
    EXPECT_EQ(format("[%+u]", 7u), "[7]");
    EXPECT_EQ(format("[% x]", 7u), "[7]");
    // The precision overrides the zero flag, so the padding is five spaces.
    EXPECT_EQ(format("[%08.3d]", 7), "[     007]");
    EXPECT_EQ(format("[%-+6d]", 7), "[+7    ]");
    // The minus sign wins over "+" and stands before the zeros.
    EXPECT_EQ(format("[%0+6d]", -7), "[-00007]");
}

TEST(FormatEngine, PointerIsBareLowercaseHex) {
    int x = 0;
    void* p = &x;
    char want[32];
    std::snprintf(want, sizeof want, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    EXPECT_EQ(format("%p", p), want);
    // "#" adds no "0x" to a pointer.
    EXPECT_EQ(format("%#p", p), want);
    EXPECT_EQ(format("%p", nullptr), "0");
}

TEST(FormatEngine, WidthAndPrecisionLimits) {
    char big[40000];
    // The largest width that digits can give: 3275 is still below the limit, so the final 9 is
    // taken.
    EXPECT_EQ(lm::snprintf(big, sizeof big, "%32759d", 1), 32759);
    EXPECT_EQ(lm::snprintf(big, sizeof big, "%32760d", 1), 3276);  // 3276 takes no more digits
    // 999 may still grow to 9999, which is past the limit; the other five digits are skipped.
    EXPECT_EQ(lm::snprintf(big, sizeof big, "%999999999d", 1), 9999);
    // A negative "*" width means left justification in a field of 4.
    EXPECT_EQ(lm::snprintf(big, sizeof big, "%*d", -4, 1), 4);
    EXPECT_STREQ(big, "1   ");
    EXPECT_EQ(format("[%.*s]", -1, "abc"), "[]");  // negative counts as 0
    EXPECT_EQ(format("[%.*d]", -1, 0), "[]");
    EXPECT_EQ(format("[%.s]", "abc"), "[]");
    // 39 zeros are more than one 32-character chunk, so this also covers the second pass of pad.
    EXPECT_EQ(format("[%.40d]", 1), "[" + std::string(39, '0') + "1]");
}

TEST(FormatEngine, TextConversions) {
    EXPECT_EQ(format("[%5%]"), "[    %]");
    EXPECT_EQ(format("[%-3%]"), "[%  ]");
    EXPECT_EQ(format("[%F]%d", 3), "[F]3");  // "F" takes no argument
    EXPECT_EQ(format("[%3F]"), "[  F]");
    EXPECT_EQ(format("[%q%y]"), "[qy]");
    EXPECT_EQ(format("[%lld]", 5L), "[ld]") << "one length letter; 'l' then the letter";
    EXPECT_EQ(format("[%s]", static_cast<const char*>(nullptr)), "[(null)]");
    EXPECT_EQ(format("[%.3s]", static_cast<const char*>(nullptr)), "[(nu]");
    EXPECT_EQ(format("[%8s]", static_cast<const char*>(nullptr)), "[  (null)]");
    // Precision does not cut a character.
    EXPECT_EQ(format("[%.2c]", 'x'), "[x]");
    EXPECT_EQ(format("[%05s]", "ab"), "[   ab]");
}

TEST(FormatEngine, UnfinishedConversionEndsTheText) {
    // The format ends right after "%", inside the width and after the length letter. In each case
    // the text before it stays and nothing is printed for the conversion.
    EXPECT_EQ(format("abc%"), "abc");
    EXPECT_EQ(format("abc%-5"), "abc");
    EXPECT_EQ(format("abc%5.2l"), "abc");
}

TEST(FormatEngine, PrecisionStopsReadingTheString) {
    // There is no terminator, so a reader that went beyond the precision would leave the array.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(format("[%.3s]", unterminated), "[abc]");
    EXPECT_EQ(format("[%.2s]", unterminated), "[ab]");
}

// Made of bytes only, so there is no padding and the offsets match what "%A" reads: family at byte
// 1, address at bytes 4 to 7.
struct SockAddr {
    std::uint8_t len, family;
    std::uint8_t port[2];
    std::uint8_t addr[4];
    std::uint8_t zero[8];
};

TEST(FormatEngine, SocketAddressConversion) {
    const SockAddr v4{16, 2, {0, 80}, {192, 168, 0, 255}, {}};
    const SockAddr v0{16, 2, {0, 0}, {0, 0, 0, 0}, {}};
    // Family 10 is not the one "%A" knows, so its address must not be printed.
    const SockAddr other{16, 10, {0, 80}, {1, 2, 3, 4}, {}};
    EXPECT_EQ(format("%A", &v4), "192.168.0.255");
    EXPECT_EQ(format("%A", &v0), "0.0.0.0");
    EXPECT_EQ(format("[%A]", &other), "[]");
    EXPECT_EQ(format("[%5A]", &other), "[     ]");
    EXPECT_EQ(format("[%16A]", &v4), "[   192.168.0.255]");
    EXPECT_EQ(format("[%-16A]", &v4), "[192.168.0.255   ]");
    // The precision cuts the finished text after 7 characters, not after a number of address
    // parts.
    EXPECT_EQ(format("[%.7A]", &v4), "[192.168]");
    EXPECT_EQ(format("[%A]", static_cast<const void*>(nullptr)), "[(null)]");
}

TEST(FormatEngine, CountStores) {
    int n = -1;
    short hn = -1;
    long ln = -1;
    // The counts are taken where each "%n" stands: 2 after "ab", 4 after "cd" and 9 after the
    // five-wide field. The stores print nothing themselves.
    EXPECT_EQ(format("ab%ncd%hn%5d%ln", &n, &hn, 1, &ln), "abcd    1");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(hn, 4);
    EXPECT_EQ(ln, 9);
    // The short store leaves the neighbouring bytes alone.
    struct {
        short s;
        // Sits right behind s, so a store wider than a short would change it.
        short guard;
    } pair{-1, 0x5a5a};
    format("xyz%hn", &pair.s);
    EXPECT_EQ(pair.s, 3);
    EXPECT_EQ(pair.guard, 0x5a5a);
}

// Records each call of the output function.
struct Recorder {
    std::vector<std::string> pieces;
    int finishes = 0;
    // The default -1 matches no index, so no call fails.
    int fail_at = -1;  // piece index whose call fails
    bool fail_finish = false;
};

int record(void* context, const char* chars, std::size_t count) {
    auto& r = *static_cast<Recorder*>(context);
    // A null chars with count 0 is the closing call, counted apart from the pieces.
    if (chars == nullptr) {
        EXPECT_EQ(count, 0u);
        ++r.finishes;
        return r.fail_finish ? -1 : 0;
    }
    // The refused piece is not recorded, so pieces holds just what was accepted.
    if (static_cast<int>(r.pieces.size()) == r.fail_at) return -1;
    r.pieces.emplace_back(chars, count);
    return 0;
}

int out_fmt(Recorder& r, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::_vsOutFmt(record, &r, fmt, args);
    va_end(args);
    return n;
}

TEST(FormatEngine, OutputFunctionGetsEachPiece) {
    Recorder r;
    // "id=" 3, "+42  " 5, "|" 1, the hex field 40 and " end" 4, so 53 in all.
    EXPECT_EQ(out_fmt(r, "id=%-+5d|%#40x end", 42, 255u), 3 + 5 + 1 + 40 + 4);
    // Fixes the piece boundaries as well as the text. The hex field needs 40 - 4 = 36 spaces,
    // which arrive as 32 and 4.
    const std::vector<std::string> want = {"id=",
                                           "+",
                                           "42",
                                           "  ",
                                           "|",  // literal, prefix, digits, padding
                                           std::string(32, ' '),
                                           std::string(4, ' '),
                                           "0x",
                                           "ff",
                                           " end"};
    EXPECT_EQ(r.pieces, want);
    EXPECT_EQ(r.finishes, 1);

    Recorder z;
    EXPECT_EQ(out_fmt(z, "%040d", -1), 40);
    // The sign and the digit take 2 of the 40 places; the 38 zeros between them arrive as 32 and
    // 6.
    const std::vector<std::string> zeros = {"-", std::string(32, '0'), std::string(6, '0'), "1"};
    EXPECT_EQ(z.pieces, zeros);
}

TEST(FormatEngine, OutputFunctionFailureStops) {
    Recorder r;
    // Piece 0 is "abc" and piece 1 is "12", so the run stops there: "def" is not offered and the
    // closing call is not made.
    r.fail_at = 1;
    EXPECT_EQ(out_fmt(r, "abc%ddef%s", 12, "never"), -1);
    EXPECT_EQ(r.pieces, std::vector<std::string>{"abc"});
    EXPECT_EQ(r.finishes, 0);

    Recorder f;
    f.fail_finish = true;
    // All the text was accepted, yet a failing closing call still turns the result into -1.
    EXPECT_EQ(out_fmt(f, "abc"), -1);
    EXPECT_EQ(f.pieces, std::vector<std::string>{"abc"});

    Recorder e;
    // An empty format makes no piece, but the closing call still comes once.
    EXPECT_EQ(out_fmt(e, ""), 0);
    EXPECT_TRUE(e.pieces.empty());
    EXPECT_EQ(e.finishes, 1);
}

}  // namespace
