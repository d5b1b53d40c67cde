// The library's own tables, made and registered when an instance starts.
#include "loadmod/src/memory/lm_malloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

void* em_LmAllocated::operator new(std::size_t size) noexcept {
    return lm::malloc(size);
}

void em_LmAllocated::operator delete(void* block) noexcept {
    lm::free(block);
}

void em_createStatusTables(em_Lib& lib) {
    // Stored profiling settings for this process or for "all" apply at once.
    if (auto* profiling = new embmgt_startup_prof_cfgTable(&lib)) {
        lib.statusTables_[0] = profiling;
        profiling->registerRows();
        ose::SIGNAL* noInitDone = nullptr;
        profiling->replay(&noInitDone);
    }
    // The read-only tables take only the requests for this process's rows.
    if (auto* status = new embmgt_statusTable(&lib)) {
        lib.statusTables_[1] = status;
        status->set_processName(lib.name());
        status->registerRows();
    }
    if (auto* regs = new embmgt_regtableTable(&lib)) {
        lib.statusTables_[2] = regs;
        regs->set_processName(lib.name());
        regs->registerRows();
    }
    if (auto* replays = new embmgt_replayrequestsTable(&lib)) {
        lib.statusTables_[3] = replays;
        replays->set_processName(lib.name());
        replays->registerRows();
    }
    lib.tableProfiling_ = 0;
    lib.rowProfiling_ = 0;
}
