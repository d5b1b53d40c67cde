/*
 * Checks how an event signal becomes one readable line and how a format registration is parsed.
 * The tests build raw signals in a byte buffer, an 80-byte header followed by slot data, and hand
 * them to the renderer with a format and its slots. They compare the resulting text and look for
 * key words in the reported problems, so faulty input must still give output. The last test feeds
 * hand-built registrations to the parser alone.
 */
#include "peers/event_mgr/event_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loadmod/src/events/record.h"

namespace {

using peers::EventFormat;
using peers::EventSlot;

// An event signal of `size` bytes with a header and room for slots.
struct Sig {
    std::vector<std::uint8_t> b;
    // The bytes start as zeros, and the header is filled in only when all 80 bytes of it fit; a
    // shorter signal stays all zeros, because writing the fields would run past the vector.
    explicit Sig(std::size_t size = 160) : b(size, 0) {
        if (size >= 80) {
            auto* e = head();
            e->sig_no = 0x505;
            e->event_id = 0x2000A;
            e->subscriber = 255;
            e->realm = 0;
            e->loggable = 1;
            e->severity = 6;
            e->profile_mask = 0x8000000000000001ull;
            e->timestamp = 86400 + 3661;  // 1970-01-02 01:01:01
        }
    }
    evt_Basic* head() { return reinterpret_cast<evt_Basic*>(b.data()); }
    // Copies no NUL: a string ends only where the zeroed buffer follows it. Nothing is
    // bounds-checked, so 80 + off plus the length must stay within the signal.
    void text(std::uint32_t off, const char* s) { std::memcpy(&b[80 + off], s, std::strlen(s)); }
    void u32(std::uint32_t off, std::uint32_t v) { ose::store_be32(&b[80 + off], v); }
};

// Replaces the content of `problems` instead of adding to it, so one vector can serve several
// calls.
std::string render(const EventFormat& f, Sig& s, std::vector<std::string>* problems = nullptr) {
    std::vector<std::string> p;
    std::string out = peers::render_text(f, s.b.data(), s.b.size(), p);
    if (problems != nullptr) *problems = p;
    return out;
}

TEST(EventRender, TextsFromSlots) {
    struct Case {
        const char* format;
        std::vector<EventSlot> slots;
        std::string want;
    };
    // The cases share this signal and only read it. Slot offsets count from the end of the header,
    // and numbers are big-endian: the slot {9, 2} covers 0x12 0x34 and prints as 1234 with %x.
    Sig s;
    s.text(0, "re");
    s.u32(4, 0xFFFFFFFE);
    s.b[80 + 8] = 'S';
    s.b[80 + 9] = 0x12;
    s.b[80 + 10] = 0x34;
    s.text(12, "abcdefgh");  // no NUL inside its 4-byte slot
    const Case cases[] = {
        {"VUDE process %sstarted", {{0, 3}}, "VUDE process restarted"},
        {"%d %u 0x%x %X %lu",
         {{4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}},
         "-2 4294967294 0xfffffffe FFFFFFFE 4294967294"},
        {"%c|%x|%5s|%-4.2s|", {{8, 1}, {9, 2}, {0, 3}, {12, 4}}, "S|1234|   re|ab  |"},
        {"[%s] 100%%", {{12, 4}}, "[abcd] 100%"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        EXPECT_EQ(render({1, 6, c.format, c.slots}, s, &problems), c.want) << c.format;
        EXPECT_TRUE(problems.empty()) << c.format;
    }
}

TEST(EventRender, BadRegistrationsAreRenderedAsFarAsPossible) {
    struct Case {
        const char* format;
        std::vector<EventSlot> slots;
        std::string want;
        const char* problem;
    };
    // A 160-byte signal has 80 bytes of slot data, so a slot at 200 lies outside. In the next case
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would pass a bounds check made on the
    // wrapped sum.
    const Case cases[] = {
        {"%s and %d", {{0, 3}}, "re and ?", "more arguments"},
        {"%s|%x", {{0, 3}, {200, 4}}, "re|?", "beyond"},
        {"%s|%x", {{0, 3}, {0xFFFFFFF0u, 0x20}}, "re|?", "beyond"},
        {"a%nb", {}, "ab", "%n"},
        {"w=%*d", {{4, 4}}, "w=%*d", "starred"},
        {"w=%1234d", {{4, 4}}, "w=%1234d", "over-long"},
        {"%f", {{4, 4}}, "?", "cannot be rendered"},
        {"abc%", {}, "abc", "ends inside"},
    };
    for (const Case& c : cases) {
        Sig s;
        s.text(0, "re");
        std::vector<std::string> problems;
        EXPECT_EQ(render({1, 6, c.format, c.slots}, s, &problems), c.want) << c.format;
        // An ASSERT, since problems[0] below must not be read from an empty vector.
        ASSERT_FALSE(problems.empty()) << c.format;
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
}

TEST(EventRender, WholeLines) {
    peers::FormatStore formats;
    formats.add({0x2000A, 6, "VUDE process %sstarted", {{0, 3}}});
    // 88 bytes leave 8 for slots, enough for the 3-byte slot at offset 0.
    Sig s(88);
    s.text(0, "re");
    auto r = peers::render_event(s.b.data(), s.b.size(), formats);
    EXPECT_EQ(r.line,
              "1970-01-02 01:01:01 0x0002000a informational 255.0 profiles=0x8000000000000001 "
              "VUDE process restarted");
    EXPECT_TRUE(r.problems.empty());

    s.head()->event_id = 0x2000B;  // nobody registered it
    r = peers::render_event(s.b.data(), s.b.size(), formats);
    EXPECT_NE(r.line.find("0x0002000b informational 255.0"), std::string::npos);
    EXPECT_NE(r.line.find("[no format registered]"), std::string::npos);

    // The identifier is still unregistered, yet no problem is expected: an event that is not
    // loggable gets neither a severity name nor a format lookup complaint.
    s.head()->loggable = 0;
    s.head()->severity = 0xFFFFFFFF;
    r = peers::render_event(s.b.data(), s.b.size(), formats);
    EXPECT_NE(r.line.find("unlogged 255.0 profiles=0x8000000000000001 (no text)"),
              std::string::npos);
    EXPECT_TRUE(r.problems.empty());

    Sig shortsig(40);
    r = peers::render_event(shortsig.b.data(), shortsig.b.size(), formats);
    EXPECT_NE(r.line.find("shorter than its 80-byte header"), std::string::npos);
}

TEST(FormatRegister, MalformedRegistrationsAreRefused) {
    auto make = [](const char* text, std::uint32_t claimed) {
        // The text starts at byte 188. The 5 extra bytes hold its NUL and 4 spare zeros, so "[%s]
        // %d" with 7 characters gives 200 bytes and a true length of 8.
        std::vector<std::uint8_t> b(188 + std::strlen(text) + 5, 0);
        auto* r = reinterpret_cast<evt_FormatRegister*>(b.data());
        r->sig_no = 0x305;
        r->event_id = 0x29000A;
        r->severity = 3;
        r->offsets[0] = 0;
        r->lengths[0] = 25;
        r->offsets[1] = 28;
        r->lengths[1] = 4;
        r->format_len = claimed;
        std::memcpy(b.data() + 188, text, std::strlen(text) + 1);
        return b;
    };
    std::string why;
    auto ok = make("[%s] %d", 8);
    auto f = peers::parse_format_register(ok.data(), ok.size(), &why);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->format, "[%s] %d");
    // The remaining offset and length pairs are zero and yield no slots, while the first pair
    // counts although its offset is 0.
    ASSERT_EQ(f->slots.size(), 2u);
    EXPECT_EQ(f->slots[1].offset, 28u);

    auto too_long = make("[%s] %d", 4000);
    EXPECT_FALSE(peers::parse_format_register(too_long.data(), too_long.size(), &why));
    EXPECT_NE(why.find("0x29000a"), std::string::npos);
    // A claimed length of 3 ends the text at "[%s", whose last byte is not NUL.
    auto no_nul = make("[%s] %d", 3);
    EXPECT_FALSE(peers::parse_format_register(no_nul.data(), no_nul.size(), &why));
    EXPECT_FALSE(peers::parse_format_register(ok.data(), 100, &why));
}

}  // namespace
