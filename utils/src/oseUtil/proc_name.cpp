// The name of a process, from its process record.
#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/oseUtil/ose_util.h"
#include "utils/src/strings/strutil.h"

// Clears the buffer before the lookup, so a failed one leaves an empty name, and copies the name
// out before free_buf gives back the process record, which is held as a signal.
char* get_proc_name(ose::PROCESS pid, char* buf, std::size_t size) {
    if (size != 0) buf[0] = '\0';
    ose::OS_pcb* pcb = ose::get_pcb(pid != 0 ? pid : ose::current_process());
    if (pcb == nullptr) {
        dbgprintf("get_proc_name: (pid 0x%x) couldn't get PCB.\n", pid);
        return buf;
    }
    lm::strlcpy(buf, pcb->name, size);
    auto* record = reinterpret_cast<ose::SIGNAL*>(pcb);
    ose::free_buf(&record);
    return buf;
}
