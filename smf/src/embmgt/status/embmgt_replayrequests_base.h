// embmgt_replayrequestsBaseTable: the generated base of the library's replayrequests table.
#pragma once

#define EM_TABLE_DEF "smf/src/embmgt/status/embmgt_replayrequests.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
