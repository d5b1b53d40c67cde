#include "modpak/modpak_main.h"

#include <cstdio>
#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/memory/heap_service.h"
#include "modpak/app_mgr_notify.h"
#include "modpak/batch_result.h"
#include "modpak/shell_commands.h"
#include "modpak/zip_lms.h"
#include "platform/efs.h"
#include "platform/ose.h"

namespace modpak {

bool has_argument(const char* argv_text) {
    if (argv_text == nullptr) return false;
    for (const char* p = std::strchr(argv_text, ' '); p != nullptr; p = std::strchr(p + 1, ' ')) {
        const char* q = p + 1;
        while (*q == ' ' || *q == '\t') ++q;
        if (*q != '\0') return true;
    }
    return false;
}

void wait_for_ever() {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        ose::free_buf(&sig);
    }
}

namespace {

constexpr char kToolPoc[] = "modpak";

// The heap of the tool's block starts without a region and would grow on the
// first allocation by asking VUDE, which may then still be pacing its event
// format registrations for a second. The tool takes the heap its definition
// asks for from the memory manager at once; later growth goes through VUDE
// as before.
void reserve_tool_heap(ose::PROCESS self, ose::PROCESS block) {
    const POC* poc = vude_name_to_poc(kToolPoc);
    VudeHeap* heap = vude_block_heap(block);
    if (poc == nullptr || heap == nullptr || heap->total >= poc->heap_size) return;
    vude_extend_heap_local(self, poc->heap_size - heap->total, heap);
}

void record_batch_result(ose::PROCESS block, const BatchResult& result) {
    set_last_batch_result(result);
    char text[96];
    if (format_batch_result(result, text, sizeof text)) ose::set_env(block, kBatchResultEnv, text);
}

}  // namespace

// Host threads the batch may compress on: "MODPAK_JOBS" of the load
// module's block (the supervisor's, which holds its configuration keys), 1
// (line by line) when absent or not a number.
unsigned batch_jobs() {
    if (raroze_pid == 0) return 1;
    char* text = ose::get_env(ose::get_bid(raroze_pid), kJobsEnv);
    if (text == nullptr) return 1;
    unsigned jobs = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && jobs <= kMaxJobs)
        jobs = jobs * 10 + static_cast<unsigned>(*p++ - '0');
    const bool ok = *p == '\0' && p != text && jobs >= 1 && jobs <= kMaxJobs;
    ose::free_env(&text);
    return ok ? jobs : 1;
}

}  // namespace modpak

void modpak_main(int /*argc*/, char** /*argv*/) {
    using namespace modpak;
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS block = ose::get_bid(self);
    reserve_tool_heap(self, block);
    char* argv_text = ose::get_env(block, "ARGV");
    const bool shell_mode = has_argument(argv_text);
    if (argv_text != nullptr) ose::free_env(&argv_text);

    if (shell_mode) {
        add_shell_commands();
        wait_for_ever();
    }
    BatchResult result;
    result.zip_lms = zip_lms(&result, batch_jobs());
    notify_appMgr();
    record_batch_result(block, result);
    std::fflush(ose::std_out());
    std::fflush(ose::std_err());
    ose::kill_proc(ose::get_segid(self));
}
