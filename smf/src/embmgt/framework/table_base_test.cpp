// What the table description mechanism produces from a description.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "smf/src/embmgt/core/embmgt_status_base.h"
#include "smf/src/embmgt/framework/test_table.h"

namespace {

// Each case ties one description's properties record to literal values, so a change in a
// description or in the mechanism shows up under the table name that SCOPED_TRACE adds.
TEST(TableBase, PropertiesRecordsFollowTheirDescriptions) {
    struct Case {
        const em_TableProps_t& props;
        const char* name;
        unsigned numKeys;
        std::vector<std::uint32_t> keyTags;
        std::uint8_t byte16;
    };
    const Case cases[] = {
        {tableprops___22embmgt_statusBaseTable, "embmgt_status", 1, {0x100}, 0x30},
        {tableprops___16em_testBaseTable, "em_test", 2, {0x100, 0x101}, 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.props.name, c.name);
        EXPECT_EQ(c.props.version, 1u);
        // Count and pointer are checked fatally because the vector below reads numKeys tags
        // through keyTags; going on after a mismatch could read outside the array.
        ASSERT_EQ(c.props.numKeys, c.numKeys);
        ASSERT_NE(c.props.keyTags, nullptr);
        EXPECT_EQ(std::vector<std::uint32_t>(c.props.keyTags, c.props.keyTags + c.numKeys),
                  c.keyTags);
        EXPECT_EQ(c.props.props, c.byte16);
    }
    EXPECT_EQ(embmgt_statusBaseTable::fieldCount, 19u);
    EXPECT_EQ(em_testBaseTable::owner_field, 7u);
    EXPECT_EQ(em_testBaseTable::keyCount, 2u);
}

// The operations the properties name are left to the final class.
TEST(TableBase, NamedOperationsArePure) {
    // One remaining pure operation is enough to make a class abstract.
    EXPECT_TRUE(std::is_abstract_v<embmgt_statusBaseTable>);
    EXPECT_TRUE(std::is_abstract_v<em_testBaseTable>);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_TRUE((std::is_base_of_v<em_Table, embmgt_statusBaseTable>));
}

}  // namespace
