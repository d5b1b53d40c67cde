// embmgt_regtableBaseTable: the generated base of the library's regtable table.
#pragma once

#define EM_TABLE_DEF "smf/src/embmgt/status/embmgt_regtable.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
