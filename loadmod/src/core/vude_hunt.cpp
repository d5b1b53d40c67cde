// Hunts whose answer comes back to VUDE as a signal.
#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/ntc_signals.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/memory/nalloc.h"
#include "platform/be.h"
#include "utils/src/debuglog/dbgprintf.h"

// Starts hunts that do not wait for their result: the buffer handed to ose::hunt comes back as the
// answer, so it is allocated and filled beforehand. The NTC hunt also stores the relocation and
// slot in it, for whoever handles the answer.
void vude_hunt(const char* name, ose::SIGSELECT signo) {
    ose::SIGNAL* sig = nalloc(16, signo);
    if (sig == nullptr) {
        dbgprintf("VUDE: Cannot allocate signal to hunt for %s - terminating\n", name);
        LM_ASSERT(sig != nullptr);
    }
    ose::PROCESS pid = 0;
    ose::hunt(name, 0, &pid, &sig);
}

void vude_hunt_ntc(const char* name) {
    ose::SIGNAL* sig = nalloc(sizeof(NtcParserHunt), kNtcParserFoundSig);
    if (sig == nullptr) {
        dbgprintf("No signal to hunt for NTC parser - abort\n");
        LM_ASSERT(sig != nullptr);
    }
    auto* h = reinterpret_cast<NtcParserHunt*>(sig);
    h->relocation = vude_relocation_offset;
    // The slot is bits 16 to 23 of the address: 0x00051200 gives 5.
    h->slot = static_cast<std::uint16_t>((vude_address >> 16) & 0xFF);
    ose::PROCESS pid = 0;
    ose::hunt(name, 0, &pid, &sig);
}
