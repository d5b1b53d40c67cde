// The signals of a process's pool as a table, and the check for corrupt
// signals that the block error handler runs.
#include <cstring>

#include "platform/pool_query.h"
#include "utils/src/oseUtil/dumps.h"

namespace {

// Width of a name in the table; a blank follows it, so such a column takes 16.
constexpr int kNameColumns = 15;
// Counts the first look too, so at most two delays are spent on one signal.
constexpr int kCorruptLooks = 3;
constexpr ose::OSTIME kCorruptLookGap = 1000;

// Signals owned by processes of other types (blocks, killed or illegal
// identities) are not the pool's business here.
bool owner_listed(ose::PROCESS owner) {
    // Signals without an owner stay in the list; dumpPool shows them as "(free)" or "(krn)".
    if (owner == 0) return true;
    switch (ose::get_ptype(owner)) {
        case ose::OS_PRI_PROC:
        case ose::OS_BG_PROC:
        case ose::OS_INT_PROC:
        case ose::OS_TI_PROC:
        case ose::OS_PHANTOM:
            return true;
        default:
            return false;
    }
}

// Owns the buffer that get_pcb hands out and gives it back with free_buf. Copying is deleted
// because two copies would free the same buffer twice. The pointer is null for pid 0 and when
// get_pcb returns none, so test it before use.
struct PcbCopy {
    explicit PcbCopy(ose::PROCESS pid) : pcb(pid != 0 ? ose::get_pcb(pid) : nullptr) {}
    ~PcbCopy() {
        if (pcb == nullptr) return;
        auto* sig = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&sig);
    }
    PcbCopy(const PcbCopy&) = delete;
    PcbCopy& operator=(const PcbCopy&) = delete;
    ose::OS_pcb* pcb;
};

// The first signal of the pool, or 0 when the pool has none or is unknown.
ose::OSADDRESS first_signal(ose::OSPOOLID pool) {
    ose::OS_sig_info info{};
    // The pool id is passed as the address on purpose. It is not a signal, so the expected answer
    // is 5, "not inside any pool", and info.next then holds the first signal.
    if (pool == 0 || ose::get_sig_info(&info, pool, pool) != 5) return 0;
    return info.next;
}

}  // namespace

// Prints one SENDER or ADDRESSEE cell. The test for 0 comes first, so a pid of 0 with an owner of
// 0 is not called "(owner)"; it prints nothing, as does a pid without a record.
void vDumpListPidRef(DumpOutFn* out, ose::PROCESS pid, ose::PROCESS owner) {
    if (pid != 0 && pid == owner) {
        out("(owner)         ");
        return;
    }
    PcbCopy rec(pid);
    if (rec.pcb == nullptr) return;
    if (rec.pcb->type == ose::OS_ZOOMBIE) {
        out("(killed)   ");
    } else if (rec.pcb->type == ose::OS_ILLEGAL) {
        out("(illegal)  ");
    } else {
        const char* name = rec.pcb->name;
        const std::size_t len = std::strlen(name);
        // Keeps the end of a long name: of 25 characters the first 10 are skipped and the last 15
        // shown.
        if (len > kNameColumns) name += len - kNameColumns;
        out("%-*s ", kNameColumns, name);
    }
}

// The kind matters only when there is no record: 1 gives "(krn)", other values "(free)". This is
// the last column, so names are neither padded nor cut.
void vDumpPidNameRef(DumpOutFn* out, ose::PROCESS pid, int kind) {
    PcbCopy rec(pid);
    if (rec.pcb == nullptr)
        out(kind == 1 ? "(krn)" : "(free)");
    else if (rec.pcb->type == ose::OS_ILLEGAL)
        out("(illegal)");
    else if (rec.pcb->type == ose::OS_ZOOMBIE)
        out("(killed)");
    else
        out("%s", rec.pcb->name);
}

// Walks the pool by the next address that get_sig_info leaves in info. The return value is that of
// the last out call, not a count of signals.
int dumpPool(DumpOutFn* out, ose::PROCESS pid) {
    switch (ose::get_ptype(pid)) {
        case ose::OS_PHANTOM:
            return out("Phantom pid (no pool): 0x%x\n", pid);
        case ose::OS_ZOOMBIE:
            return out("Zoombie pid (no pool): 0x%x\n", pid);
        case ose::OS_ILLEGAL:
            return out("Illegal pid (no pool): 0x%x\n", pid);
        default:
            break;
    }
    out("ADDRESS    SIGNO      ASCII        SIGSIZE SENDER          ADDRESSEE       OWNER\n");
    const ose::OSPOOLID pool = ose::get_pid_poolid(pid);
    unsigned long valid = 0, invalid = 0, sum = 0;
    ose::OS_sig_info info{};
    for (ose::OSADDRESS at = first_signal(pool); at != 0; at = info.next) {
        const std::uint32_t result = ose::get_sig_info(&info, pool, at);
        // Only results 1 and 2 are filtered by owner. A skipped signal enters neither the counts
        // nor the size sum, and the walk goes on from its next address.
        if (result <= 2 && !owner_listed(info.owner)) continue;
        out("%#10lx ", static_cast<unsigned long>(at));
        // A break inside the switch leaves just the switch, so this flag carries the decision to
        // end the walk, after which info.next is not followed.
        bool stop = false;
        switch (result) {
            case 1:
                ++valid;
                break;
            case 2:
                // A lost end mark leaves the rest of the row usable: the address is printed again,
                // the row is completed and the walk continues.
                out("No valid endmark found\r\n");
                out("%#10lx ", static_cast<unsigned long>(at));
                ++invalid;
                break;
            case 3:
                out("The signal's administration block is faulty\r\n");
                ++invalid;
                stop = true;
                break;
            case 4:
                out("The signal's address is wild (inside a pool)\r\n");
                stop = true;
                break;
            case 5:
                out("The signal's address is wild (not inside any pool)\r\n");
                stop = true;
                break;
            default:
                out("Strange return value (%d) from get_sig_info\r\n", static_cast<int>(result));
                stop = true;
                break;
        }
        if (stop) break;
        out("0x%08lx ", static_cast<unsigned long>(info.sig_no));
        vDumpAscii(out, pid, at, info.sig_size);
        out("%10lu ", static_cast<unsigned long>(info.sig_size));
        if (info.owner != 0) {
            vDumpListPidRef(out, info.sender, info.owner);
            vDumpListPidRef(out, info.addressee, info.owner);
            vDumpPidNameRef(out, info.owner, 1);
        } else if (info.addressee != 0 && ose::pool_exists(info.addressee)) {
            // A free signal has a pool as its addressee. The sender is looked up first because
            // vDumpListPidRef prints nothing for a pid without a record, which would leave the
            // cell out.
            PcbCopy sender(info.sender);
            if (sender.pcb != nullptr)
                vDumpListPidRef(out, info.sender, 0);
            else
                out("(unknown)  ");
            out("(pool)          ");
            out("(free)");
        } else {
            vDumpListPidRef(out, info.sender, 0);
            vDumpListPidRef(out, info.addressee, 0);
            out("(krn)");
        }
        out("\r\n");
        // Includes free signals and those without an end mark.
        sum += info.sig_size;
    }
    out("\nValid signals..: %lu\r\n", valid);
    out("Invalid signals: %lu\r\n", invalid);
    return out("Sigsize sum....: %lu\r\n", sum);
}

// Returns 1 at the first signal that stays bad through all looks, otherwise 0, also when there is
// no pool to walk. The caller is delayed while a bad signal is looked at again.
int corruptPool(ose::PROCESS pid) {
    const ose::OSPOOLID pool = ose::get_pid_poolid(pid);
    ose::OS_sig_info info{};
    for (ose::OSADDRESS at = first_signal(pool); at != 0; at = info.next) {
        std::uint32_t result = ose::get_sig_info(&info, pool, at);
        if (result <= 2 && !owner_listed(info.owner)) continue;
        // Every result but 1 is looked at again, the faulty block and wild address included. Each
        // look refreshes info, so after a recovery the walk follows the current next address.
        for (int look = 1; result != 1 && look < kCorruptLooks; ++look) {
            ose::delay(kCorruptLookGap);
            result = ose::get_sig_info(&info, pool, at);
        }
        if (result != 1) return 1;
    }
    return 0;
}
