// The library's own tables, each answering from the library instance it
// belongs to. The read-only ones answer only for rows of their own process
// (the process-name key), so the broker registers them per process.
#pragma once

#include <cstddef>
#include <vector>

#include "smf/src/embmgt/core/embmgt_status_base.h"
#include "smf/src/embmgt/status/embmgt_regtable_base.h"
#include "smf/src/embmgt/status/embmgt_replayrequests_base.h"
#include "smf/src/embmgt/status/embmgt_startup_prof_cfg_base.h"

// The process name every row of the read-only tables carries, and the one
// a profiling row for every process carries.
inline constexpr const char* EM_PROFILE_ALL = "all";

// The tables live in the load module's heap like the rest of the library:
// the instance that owns them deletes them through em_Table, which finds
// these. `new` gives none when the heap is full.
struct em_LmAllocated {
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

class embmgt_statusTable : public embmgt_statusBaseTable, public em_LmAllocated {
  public:
    using embmgt_statusBaseTable::embmgt_statusBaseTable;
    smf_err get_imp() override;
    smf_err next_imp() override;
};

class embmgt_regtableTable : public embmgt_regtableBaseTable, public em_LmAllocated {
  public:
    using embmgt_regtableBaseTable::embmgt_regtableBaseTable;
    smf_err get_imp() override;
    smf_err next_imp() override;
};

class embmgt_replayrequestsTable : public embmgt_replayrequestsBaseTable, public em_LmAllocated {
  public:
    using embmgt_replayrequestsBaseTable::embmgt_replayrequestsBaseTable;
    smf_err get_imp() override;
    smf_err next_imp() override;
};

class embmgt_startup_prof_cfgTable : public embmgt_startup_prof_cfgBaseTable,
                                     public em_LmAllocated {
  public:
    using embmgt_startup_prof_cfgBaseTable::embmgt_startup_prof_cfgBaseTable;
    smf_err create_imp() override;
    smf_err modify_imp() override;
    smf_err remove_imp() override;

  private:
    // The row's process is this one or every one.
    bool forThisProcess() const;
};

// Makes the four tables (into statusTables_) and registers them with the
// instance: the profiling table for every row and replayed at once, the
// others for this process's name. Profiling starts off.
void em_createStatusTables(em_Lib& lib);
