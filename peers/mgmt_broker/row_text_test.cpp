/*
 * Checks the text and byte forms of rows against each other through the public functions, with one
 * table shared by the tests. Single words are parsed, compared with exact bytes and printed again;
 * other tests cover ordering, error messages, rows with content that does not fit the table, and
 * result names. The expected bytes spell out the layout, so a change in encoding shows up here
 * first.
 */
#include "peers/mgmt_broker/row_text.h"

#include <gtest/gtest.h>

namespace broker {
namespace {

// The tags start at 0x100 because format_row adds that to a failed-field number. Only name and
// slot are keys. Every value kind except int_list has a field here.
const TableDescription kTable = {"profile",
                                 {{0x100, "name", ValueKind::text, true},
                                  {0x101, "slot", ValueKind::uint32, true},
                                  {0x102, "level", ValueKind::int32},
                                  {0x103, "on", ValueKind::boolean},
                                  {0x104, "counter", ValueKind::uint64},
                                  {0x105, "ports", ValueKind::uint_list},
                                  {0x106, "blob", ValueKind::bytes},
                                  {0x107, "owner", ValueKind::named_index},
                                  {0x108, "mac", ValueKind::mac},
                                  {0x109, "ratio", ValueKind::real},
                                  {0x10a, "tags", ValueKind::text_list},
                                  {0x10b, "words", ValueKind::words},
                                  {0x10c, "owners", ValueKind::named_index_list}}};

// Taking ints lets a case mix characters and numbers in one list without narrowing errors.
Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

TEST(RowText, ValuesAreEncodedAsTheirTypesOnTheWire) {
    const struct {
        std::string word;
        Bytes content;
    } cases[] = {
        {"name=ab", b({'a', 'b', 0})},
        {"slot=0x10", b({0, 0, 0, 16})},
        {"level=-2", b({0xff, 0xff, 0xff, 0xfe})},
        {"on=yes", b({1})},
        {"counter=4294967297", b({0, 0, 0, 1, 0, 0, 0, 1})},
        {"ports=5,7", b({0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 7})},
        {"ports=", b({0, 0, 0, 0})},
        {"blob=0aFF", b({0x0a, 0xff})},
        {"owner=3:eth0", b({0, 0, 0, 3, 'e', 't', 'h', '0', 0})},
        {"owner=eth1", b({0xff, 0xff, 0xff, 0xff, 'e', 't', 'h', '1', 0})},
        {"owner=9", b({0, 0, 0, 9, 0})},
        {"mac=00:11:22:aa:bb:cc", b({0, 0x11, 0x22, 0xaa, 0xbb, 0xcc})},
        {"ratio=0.5", b({0x3f, 0xe0, 0, 0, 0, 0, 0, 0})},
        {"tags=x,yz", b({0, 0, 0, 2, 0, 0, 0, 2, 'x', 0, 0, 0, 0, 0, 0, 3, 'y', 'z', 0, 0})},
        {"words=1,2", b({0, 0, 0, 1, 0, 0, 0, 2})},
        {"owners=2:a,b", b({0, 0, 0, 2, 0, 0, 0,    6,    0,    0,    0,   2, 'a', 0,
                            0, 0, 0, 0, 0, 6, 0xff, 0xff, 0xff, 0xff, 'b', 0, 0,   0})},
    };
    for (const auto& c : cases) {
        Fields keys, values;
        std::string error;
        ASSERT_TRUE(parse_assignments(kTable, {c.word}, keys, values, error)) << c.word << error;
        // With one word per case exactly one of the two lists is filled.
        const Fields& got = keys.empty() ? values : keys;
        ASSERT_EQ(got.size(), 1u) << c.word;
        EXPECT_EQ(got[0].content, c.content) << c.word;
        // And back to the same words (numbers in their plain form).
        const std::string line = format_row(kTable, got);
        // These words are valid but print differently: 0x10 comes back as 16, yes as true and 0aFF
        // as 0aff.
        if (c.word.find("0x") == std::string::npos && c.word.find("yes") == std::string::npos &&
            c.word != "blob=0aFF") {
            EXPECT_EQ(line, c.word);
        }
    }
}

// The words are given out of tag order and with keys and values mixed, so both the split and the
// sorting are needed to pass.
TEST(RowText, KeysAndValuesAreSplitAndOrderedByTag) {
    Fields keys, values;
    std::string error;
    ASSERT_TRUE(parse_assignments(kTable, {"level=1", "slot=2", "name=n", "on=false"}, keys, values,
                                  error));
    EXPECT_EQ(format_row(kTable, keys), "name=n slot=2");
    EXPECT_EQ(format_row(kTable, values), "level=1 on=false");
}

TEST(RowText, WordsThatDoNotParseSayWhy) {
    // Each message is searched for the given part only, so some cases name just the piece that
    // matters. 3000000000 and 4294967296 are well-formed numbers that fail on range alone.
    const struct {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"name"}, "\"name\" is not FIELD=VALUE"},
        {{"=3"}, "is not FIELD=VALUE"},
        {{"colour=red"}, "table profile has no field colour"},
        {{"slot=1", "slot=2"}, "field slot is given twice"},
        {{"level=12a"}, "level: \"12a\" is not an integer"},
        {{"level=3000000000"}, "is not an integer"},
        {{"slot=-1"}, "is not an unsigned integer below 2^32"},
        {{"slot=4294967296"}, "below 2^32"},
        {{"slot="}, "slot: \"\" is not"},
        {{"on=maybe"}, "is not true or false"},
        {{"mac=00:11"}, "is not a MAC address"},
        {{"blob=abc"}, "is not hex bytes"},
        {{"blob=zz"}, "is not hex bytes"},
        {{"ports=1,,2"}, "ports"},
        {{"ratio=fast"}, "is not a number"},
    };
    for (const auto& c : cases) {
        // keys starts with one entry so that the size check at the end would catch a failed call
        // that cleared or replaced it with an empty list.
        Fields keys = {{0x100, {}}}, values;
        std::string error;
        EXPECT_FALSE(parse_assignments(kTable, c.words, keys, values, error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(keys.size(), 1u) << "outputs untouched on failure";
    }
}

TEST(RowText, RowsShowFailedFieldsTextsAndWhatTheyDoNotKnow) {
    // Built by hand because parse_assignments would not produce it: level has 2 bytes instead of
    // 4, and 0x1ff is not in the table. The entry with tag 9 holds 2, which leads to 0x102, level.
    // It comes last and is printed last, as format_row does not sort.
    const Fields row = {{0x100, b({'a', ' ', '"', 0})},
                        {0x102, b({1, 2})},
                        {0x1ff, b({1, 2, 3})},
                        {9, b({0, 0, 0, 2})}};
    EXPECT_EQ(format_row(kTable, row),
              "name=\"a \\\"\" level=<2 bytes, not an integer> 0x1ff=<3 bytes> failed=level");
    // A lone NUL is an empty text, shown as a pair of quotes.
    EXPECT_EQ(format_row(kTable, {{0x100, b({0})}}), "name=\"\"");
}

TEST(RowText, ResultsCarryTheirNames) {
    // The literal numbers pin the values of the constants, so renumbering one of these three would
    // fail here.
    EXPECT_EQ(err_text(0), "0 SMF_OK");
    EXPECT_EQ(err_text(37), "37 SMF_ERR_NO_ROW");
    EXPECT_EQ(err_text(45), "45 SMF_ERR_NO_BROKER");
    EXPECT_EQ(err_text(99), "99 (unknown result)");
}

}  // namespace
}  // namespace broker
