/*
 * Checks the descriptions generated from two table files. The first is compared field by field for
 * tag, name, kind and key flag; the second turns typed assignments into fields and those back into
 * a row of text. Each EM_TABLE_DEF names the file for the include right after it, so the two lines
 * belong together.
 */
#include <gtest/gtest.h>

#define EM_TABLE_DEF "smf/src/embmgt/framework/test_table.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "smf/src/embmgt/core/embmgt_status.tbl"
#include "peers/mgmt_broker/table_description.inc"

namespace broker {
namespace {

TEST(TableDescription, ComesFromTheTablesOwnDescription) {
    EXPECT_EQ(em_test__description.name, "em_test");
    std::vector<std::string> names;
    std::vector<ValueKind> kinds;
    std::vector<bool> keys;
    for (const FieldDescription& f : em_test__description.fields) {
        // names.size() is read before the push and so is the index of this field: tags must run
        // 0x100, 0x101 and on without a gap.
        EXPECT_EQ(f.tag, 0x100 + names.size());
        names.push_back(f.name);
        kinds.push_back(f.kind);
        keys.push_back(f.key);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"name", "slot", "level", "enabled", "counter",
                                               "ports", "blob", "owner", "comment"}));
    EXPECT_EQ(kinds,
              (std::vector<ValueKind>{ValueKind::text, ValueKind::uint32, ValueKind::int32,
                                      ValueKind::boolean, ValueKind::uint64, ValueKind::uint_list,
                                      ValueKind::bytes, ValueKind::named_index, ValueKind::text}));
    EXPECT_EQ(keys,
              (std::vector<bool>{true, true, false, false, false, false, false, false, false}));
    // A status row as a person reads it.
    Fields keysOut, values;
    std::string error;
    ASSERT_TRUE(parse_assignments(embmgt_status__description,
                                  {"processName=vude", "brokerPid=0x10004"}, keysOut, values,
                                  error))
        << error;
    Fields row = keysOut;
    row.insert(row.end(), values.begin(), values.end());
    // The pid is typed in hexadecimal and printed in decimal: 0x10004 is 65536 + 4 = 65540.
    EXPECT_EQ(format_row(embmgt_status__description, row), "processName=vude brokerPid=65540");
}

}  // namespace
}  // namespace broker
