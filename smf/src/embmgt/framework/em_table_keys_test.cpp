// Order and matching of key sets and registration keys.
#include "smf/src/embmgt/framework/em_table_keys.h"

#include <gtest/gtest.h>

#include "smf/src/embmgt/core/em_testing.h"
#include "smf/src/embmgt/framework/em_regkey.h"
#include "smf/src/embmgt/framework/test_table.h"

namespace {

using emtest::Bytes;
using emtest::cat;
using emtest::textEntry;
using emtest::wordEntry;

// Checks the order, equality and matching of key sets and of the registration keys that hold them,
// and how many leading bytes count as keys. The tests are tables of small TLV byte strings with
// the expected results, and the two that build key sets run inside emtest::run. This wrapper owns
// one reference to a set for the length of a scope.
struct Keys {
    em_TableKeys* k;
    // The bytes are copied, so a Keys can be built from a temporary, as the registration key test
    // does.
    explicit Keys(const Bytes& b)
        : k(em_TableKeys::fromEntries(std::uint32_t(b.size()), b.data(), true)) {}
    // Gives back the count of 1 from fromEntries(). A copied Keys would release the same set
    // twice, so it is passed around as k.k instead.
    ~Keys() { k->release(); }
};

TEST(EmTableKeys, OrderAndMatchFollowTheEntries) {
    emtest::run([] {
        const Bytes a = textEntry(0x100, "a"), b = textEntry(0x100, "b"),
                    ab = textEntry(0x100, "ab"), w5 = wordEntry(0x101, 5), w6 = wordEntry(0x101, 6),
                    none;
        struct Case {
            Bytes x, y;
            bool less;     // x < y
            bool matches;  // request x against registered y
        };
        const Case cases[] = {
            {a, b, true, false},
            {b, a, false, false},
            {a, ab, true, false},           // shorter content first
            {cat({a, w5}), a, true, true},  // the set that still has entries is less
            {a, cat({a, w5}), false, true},
            {a, none, true, true},  // a non-empty set before an empty one
            {none, a, false, true},
            {none, none, false, true},
            {w5, a, false, true},             // 0x101 after 0x100; no common tag
            {cat({a, w5}), w6, true, false},  // common tag 0x101 differs
            {cat({a, w6}), w6, true, true},   // A under 0x100 and B under 0x101 match B alone
        };
        // Each row tests x < y in one direction, so the reverse needs its own row, as with a and
        // b.
        for (const Case& c : cases) {
            Keys x(c.x), y(c.y);
            EXPECT_EQ(*x.k < *y.k, c.less)
                << testing::PrintToString(c.x) << " < " << testing::PrintToString(c.y);
            EXPECT_EQ(x.k->keysMatch(*y.k), c.matches) << testing::PrintToString(c.x);
            // Sets are equal exactly when their entry bytes are.
            EXPECT_EQ(*x.k == *y.k, c.x == c.y);
        }
    });
}

TEST(EmTableKeys, KeyLengthTakesOnlyWholeKeyEntriesInKeyOrder) {
    const Bytes name = textEntry(0x100, "row"), slot = wordEntry(0x101, 4),
                level = wordEntry(0x102, 1);
    const em_TableProps_t& p = tableprops___16em_testBaseTable;
    struct Case {
        const char* what;
        Bytes data;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"both keys, then a field", cat({name, slot, level}),
         std::uint32_t(name.size() + slot.size())},
        {"second key missing", cat({name, level}), std::uint32_t(name.size())},
        {"keys out of order", cat({slot, name}), 0},
        {"entry cut short", Bytes(name.begin(), name.end() - 4), 0},
    };
    // The cut entry loses 4 bytes. Padding is at most 3, so the cut reaches the content and the
    // entry no longer counts.
    for (const Case& c : cases)
        EXPECT_EQ(getTlvLengthOfKeys(&p, std::uint32_t(c.data.size()), c.data.data()), c.length)
            << c.what;
}

TEST(EmRegKey, OrderPutsWildcardSubRealmsLastAndMatchesEveryRealm) {
    emtest::run([] {
        Keys k(textEntry(0x100, "a"));
        auto key = [&](std::uint32_t realm, std::uint32_t table = 0, em_TableKeys* keys = nullptr) {
            return em_RegKey(realm, 0, table, keys);
        };
        EXPECT_TRUE(key(0x0105, 0) < key(0x0101, 0)) << "sub-realm 1 after every other";
        EXPECT_FALSE(key(0x0101) < key(0x0105));
        EXPECT_FALSE(key(0x0101) < key(0x0101));
        // The lower table index wins although its realm, 3 against 1, is the larger.
        EXPECT_TRUE(key(0x0300) < key(0x0100, 1)) << "table index first";
        EXPECT_TRUE(key(0x0100, 0, k.k) < key(0x0100)) << "keys before no keys";
        struct Match {
            std::uint32_t request, registered;
            bool matches;
        };
        // Sub-realm 1 on the registered side takes any sub-realm, so 0x0201 matches 0x0203 while
        // 0x0204 does not. Realm 0xFE matches any realm from either side: registered in 0xFE03,
        // requested in 0xFE05.
        for (const Match& m : {Match{0x0203, 0x0201, true}, Match{0x0203, 0x0204, false},
                               Match{0x0203, 0xFE03, true}, Match{0x0203, 0x0303, false},
                               Match{0xFE05, 0x0105, true}}) {
            EXPECT_EQ(key(m.request).keysMatch(key(m.registered)), m.matches)
                << std::hex << m.request << " against " << m.registered;
        }
        // Equal realms do not help when the table index differs.
        EXPECT_FALSE(key(0x0100, 0).keysMatch(key(0x0100, 1)));
    });
}

}  // namespace
