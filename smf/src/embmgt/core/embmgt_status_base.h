// embmgt_statusBaseTable: the generated base of the library's status table.
#pragma once

#define EM_TABLE_DEF "smf/src/embmgt/core/embmgt_status.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
