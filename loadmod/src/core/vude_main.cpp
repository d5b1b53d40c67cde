// The VUDE process.
#include "loadmod/src/core/vude_main.h"

#include "loadmod/src/core/build_info.h"
#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/ntc_server.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/vude_block_error.h"
#include "loadmod/src/core/vude_events.h"
#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/events/filter_setup.h"
#include "loadmod/src/events/register.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/mms_region.h"
#include "smf/src/embmgt/plain/em_plain.h"
#include "utils/src/commands/zep_command.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/ezns.h"
#include "utils/src/oseUtil/cfg_util.h"
#include "utils/src/platform/platform.h"

// Runs the VUDE process, from library setup to the loop that hands each received buffer to
// vude_handle_signal(). The first run also creates the dispatcher, the name service and the
// management library and parses the definitions. Those results stay in globals, so a re-created
// process finds vude_coldstart cleared, skips that setup and goes back to watching the processes.
em_Lib* vude_emh = nullptr;

namespace {

// Needs a valid main_bid, which the caller checks. A variable missing there leaves this block's
// own value alone; a value found is a buffer that has to be freed.
void copy_from_main(const char* name) {
    char* value = ose::get_env(main_bid, name);
    if (value == nullptr) return;
    ose::set_env(ose::get_bid(ose::current_process()), name, value);
    ose::free_env(&value);
}

bool standalone() {
    char* value = vude_getenv("VUDE_STANDALONE");
    // Only the exact text "1" counts; "10" does not.
    const bool one = value != nullptr && value[0] == '1' && value[1] == '\0';
    if (value != nullptr) ose::free_env(&value);
    return one;
}

void first_run_setup() {
    // The dispatcher comes first because the name service and the management library are both
    // initialised with it.
    if (const int rc = dispatch_Init(&vude_dispatcher); rc != 0) {
        vude_raise_number(VudeEvent::dispatch_failure, static_cast<std::uint32_t>(rc));
        LM_ASSERT(rc == 0);
    }
    if (const int rc = ezns_Init(&vude_ezns, vude_dispatcher); rc != 0) {
        vude_raise_number(VudeEvent::ezns_failure, static_cast<std::uint32_t>(rc));
        LM_ASSERT(rc == 0);
    }
    // The management library on VUDE's dispatcher, default realm 0, no user
    // signals, and the event-filter tables on it.
    vude_emh = em_Init(vude_dispatcher, 0, nullptr);
    init_event_filters(vude_emh);
    vude_init_ntc(vude_ezns);
    ose::create_error_handler(ose::get_bid(ose::current_process()), vude_block_error_handler, 4096);
    // Run-time address of the anchor minus its address in the ELF file: linked at 0x1000 and
    // loaded at 0x51000 it gives 0x50000.
    vude_relocation_offset = reinterpret_cast<std::uintptr_t>(&__vude_relocation_anchor__pocdef__) -
                             get_elfaddr("LMPOC_vude_relocation_anchor");
    if (PlatRecord* rec = platGetInfo()) vude_address = platGetAddress(rec);
    // They answer with 512 and 1291 once they are found.
    vude_subscribe_logmgr(vude_ezns);
    vude_subscribe_evtmgr(vude_ezns);
    parse_lmdef("LMDEF");
    // Cleared last, so a run that ends during the setup leaves the whole setup to the next one.
    vude_coldstart = 0;
}

}  // namespace

void vude_main() {
    platInitLibrary();
    zep_add_static_commands();
    // Set on every run, since a re-created process has its own pid and the heap server must follow
    // it.
    vude_pid = ose::current_process();
    vude_set_heap_server(vude_pid);

    ose::PROCESS main_pid = 0;
    // Without a signal buffer the hunt only reports whether "main" exists now; if not, main_bid
    // keeps its value.
    if (ose::hunt("main", 0, &main_pid, nullptr)) main_bid = ose::get_bid(main_pid);

    vude_init_mms();
    cfgUtilInit();
    if (main_bid != 0) {
        copy_from_main("ROOT");
        copy_from_main("VERSION");
    }
    vude_raise_text(VudeEvent::vude_started, vude_coldstart ? "" : "re");
    generate_build_info_event();

    if (vude_coldstart) {
        first_run_setup();
    } else {
        vude_watch_processes();
    }

    if (standalone()) {
        for (auto& [name, poc] : pocmap) {
            // The first true is what a kStartRestartSig request would pass. The four false values
            // stand for create-stopped, restarted, new instance and essential, and 255 is the
            // subscriber.
            vude_start_process(name, nullptr, 0, true, false, false, false, false, 255, 0, 0,
                               nullptr, 0, nullptr);
        }
    }

    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig == nullptr) return;  // being ended
        vude_handle_signal(&sig);
    }
}
