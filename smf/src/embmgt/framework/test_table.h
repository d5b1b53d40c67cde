// The framework's test table, em_testBaseTable.
#pragma once

#define EM_TABLE_DEF "smf/src/embmgt/framework/test_table.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
