/*
 * Exercises the sharing of name text and the comparison rules of the named index. The sharing
 * tests read the count byte in front of the text directly and follow it through copies,
 * assignments and renames, including more copies than a byte can count. The comparison tests build
 * their values with make and check ordering and equality separately, because ordering ignores the
 * index while equality looks at it first. Bodies run inside smf_test::run.
 */
#include "smf/src/embmgt/buffer/smf_namedindex.h"

#include <gtest/gtest.h>

#include <vector>

#include "smf/tlvlib/smf_testing.h"

namespace {

// Needs a value that has a name, since the count lies one byte before the text.
unsigned sharers(const smf_NamedIndex_t& n) {
    return reinterpret_cast<const unsigned char*>(n.name())[-1];
}

smf_NamedIndex_t make(std::uint32_t index, const char* name) {
    smf_NamedIndex_t n;
    n.setName(name);
    // Set after the name, because setName resets the index to NO_INDEX.
    n.index = index;
    return n;
}

TEST(SmfNamedIndex, CopiesShareTheNameUntilTheLastLetsGo) {
    auto r = smf_test::run([] {
        smf_NamedIndex_t a;
        ASSERT_TRUE(a.setName("port"));
        EXPECT_EQ(a.index, smf_NamedIndex_t::NO_INDEX);
        EXPECT_EQ(sharers(a), 1u);
        {
            smf_NamedIndex_t b(a);
            smf_NamedIndex_t c;
            c = b;
            EXPECT_EQ(b.name(), a.name());
            EXPECT_EQ(c.name(), a.name());
            EXPECT_EQ(sharers(a), 3u);
            // Self-assignment must neither add a sharer nor release the text.
            c = c;
            EXPECT_EQ(sharers(a), 3u);
            ASSERT_TRUE(b.setName("other"));
            // Renaming b moves it to a block of its own and takes one off the old count, from 3 to
            // 2.
            EXPECT_EQ(sharers(a), 2u);
            EXPECT_STREQ(b.name(), "other");
        }
        // The inner scope has ended and c let go of the text, leaving a as its only holder.
        EXPECT_EQ(sharers(a), 1u);
        EXPECT_STREQ(a.name(), "port");
        a.cleanup();
        EXPECT_EQ(a.name(), nullptr);
        a.setName(nullptr);
        EXPECT_EQ(a.name(), nullptr);
    });
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

TEST(SmfNamedIndex, ManyCopiesNeverFreeANameInUse) {
    auto r = smf_test::run([] {
        smf_NamedIndex_t a;
        ASSERT_TRUE(a.setName("shared"));
        // With a, 301 holders exceed what the byte can count. A wrapping count would stand at 45
        // and reach zero during the 290 releases that follow, with ten copies still using the
        // text.
        std::vector<smf_NamedIndex_t> copies(300, a);
        copies.resize(10);
        // The count saturated: the text stays, whoever lets go first.
        smf_NamedIndex_t last(copies.back());
        copies.clear();
        a.cleanup();
        // Every other holder is gone by now, yet the text must still be readable.
        EXPECT_STREQ(last.name(), "shared");
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(SmfNamedIndex, OrdersByNameOnly) {
    auto r = smf_test::run([] {
        const smf_NamedIndex_t none = make(1, nullptr), none2 = make(0, nullptr), a = make(9, "a"),
                               b = make(0, "b");
        EXPECT_TRUE(none < a);
        EXPECT_FALSE(a < none);
        // The indexes 1 and 0 differ, but two unnamed values rank the same.
        EXPECT_FALSE(none < none2);
        EXPECT_TRUE(a < b);
        EXPECT_FALSE(b < a);
        EXPECT_FALSE(a < a);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(SmfNamedIndex, EqualityPrefersIndexThenName) {
    auto r = smf_test::run([] {
        constexpr std::uint32_t NONE = smf_NamedIndex_t::NO_INDEX;
        struct Case {
            std::uint32_t i1;
            const char* n1;
            std::uint32_t i2;
            const char* n2;
            bool equal;
        };
        // Rows go from a shared valid index to a shared name to the cases where a name is missing.
        // For 5 "a" against 6 "b" neither index nor name agrees, so they differ; with both
        // unnamed, 5 and 6 still compare equal.
        const Case cases[] = {
            {5, "a", 5, "b", true},  // same valid index
            {5, "a", 6, "a", true},  // else same name
            {5, "a", 6, "b", false},
            {NONE, "a", NONE, "a", true},
            {NONE, "a", NONE, "b", false},
            {NONE, nullptr, NONE, nullptr, true},
            {5, nullptr, 6, nullptr, true},  // both unnamed
            {5, "a", 6, nullptr, false},
            {NONE, "a", NONE, nullptr, true},  // no index on either side
            {NONE, nullptr, 5, nullptr, true},
        };
        for (const Case& c : cases) {
            const smf_NamedIndex_t x = make(c.i1, c.n1), y = make(c.i2, c.n2);
            EXPECT_EQ(x == y, c.equal) << c.i1 << " " << (c.n1 ? c.n1 : "-") << " / " << c.i2 << " "
                                       << (c.n2 ? c.n2 : "-");
        }
        const smf_NamedIndex_t a = make(1, "a"), none = make(1, nullptr);
        EXPECT_TRUE(a == "a");
        EXPECT_FALSE(a == "b");
        // A null text matches only a value without a name.
        EXPECT_FALSE(a == nullptr);
        EXPECT_TRUE(none == nullptr);
        EXPECT_FALSE(none == "");
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
