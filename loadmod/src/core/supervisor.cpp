// Supervisor: keeps one VUDE process alive.
#include "loadmod/src/core/supervisor.h"

#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/vude_main.h"
#include "loadmod/src/core/vude_state.h"
#include "platform/efs.h"
#include "utils/src/debuglog/dbgprintf.h"

namespace {

bool block_var_is(const char* name, const char* want) {
    char* value = vude_getenv(name);
    const bool is = value != nullptr && std::strcmp(value, want) == 0;
    if (value != nullptr) ose::free_env(&value);
    return is;
}

void create_vude(const char* name, ose::OSPRIORITY priority) {
    const ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, vude_main, 8192, priority,
                                                 0, ose::get_bid(raroze_pid), nullptr, 0, 0);
    if (pid == 0) {
        dbgprintf("RAROZE: Cannot create VUDE process '%s'\n", name);
        return;
    }
    ose::efs_clone(pid);
    ose::attach(nullptr, pid);
    ose::start(pid);
}

}  // namespace

namespace lm {

int main(int, char**) {
    raroze_pid = ose::current_process();
    if (block_var_is("VUDE_STANDALONE", "1")) create_vude("vude", 20);

    // Anything else is reported and freed rather than left queued for ever.
    static const ose::SIGSELECT sel[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(sel);
        if (sig == nullptr) return 0;  // being ended
        const ose::SIGSELECT no = sig->sig_no;
        if (no == kPresenceSig) {
            // The name field may run to the end of a short buffer.
            ose::SIGNAL* s = sig;
            const ose::OSBUFSIZE size = ose::sigsize(&s);
            std::size_t n = 0;
            if (size > offsetof(PresenceSig, name)) {
                const char* name = reinterpret_cast<PresenceSig*>(sig)->name;
                const std::size_t room = size - offsetof(PresenceSig, name);
                while (n < 15 && n < room && name[n] != '\0') ++n;
                std::memcpy(vude_name, name, n);
            }
            vude_name[n] = '\0';
            vude_send_response(&sig);
        }
        if (no == ose::OS_ATTACH_SIG || no == kPresenceSig) {
            // Stand-alone, no 6144 names it: the re-created process stays
            // "vude", so that it can still be found by name.
            create_vude(vude_name[0] != '\0' ? vude_name : "vude",
                        block_var_is("OSE_LM_IDENTITY", "sysServices") ? 17 : 20);
        } else if (no == kSupervisorKillSig) {
            if (sig != nullptr) ose::free_buf(&sig);
            // Ending the supervisor ends the load module: on the host that is
            // the end of the segment.
            ose::kill_proc(ose::get_segid(ose::current_process()));
        } else {
            dbgprintf("RAROZE: Ignoring unhandled signal 0x%x\n", static_cast<unsigned>(no));
        }
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

}  // namespace lm
