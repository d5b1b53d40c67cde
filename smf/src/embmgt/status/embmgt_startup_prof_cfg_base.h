// embmgt_startup_prof_cfgBaseTable: the generated base of the library's startup_prof_cfg table.
#pragma once

#define EM_TABLE_DEF "smf/src/embmgt/status/embmgt_startup_prof_cfg.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
