/*
 * Requests the memory manager's list of domains and regions, prints it as a text table and sorts
 * known region names into code and data ranges. dumpDomList sends one request and then takes one
 * answer per domain, passing each to put_domain, until the end mark, an error or a silence of
 * kListWait. Out tracks the space left in the text and Tables the ranges found so far, and both
 * carry over from one domain to the next.
 */
#include <cstdarg>
#include <cstring>

#include "loadmod/src/memory/nalloc.h"
#include "utils/src/format/format.h"
#include "utils/src/oseUtil/mms_signals.h"
#include "utils/src/oseUtil/mms_util.h"
#include "utils/src/strings/strutil.h"

namespace {

constexpr ose::OSTIME kListWait = 2000;

// The upper two bits of the index choose the s_ part and the lower two the u_ part, each in the
// order na, wo, ro, rw: 11 is 2 * 4 + 3, so "s_ro/u_rw".
const char* const kAccessNames[16] = {"s_na/u_na", "s_na/u_wo", "s_na/u_ro", "s_na/u_rw",
                                      "s_wo/u_na", "s_wo/u_wo", "s_wo/u_ro", "s_wo/u_rw",
                                      "s_ro/u_na", "s_ro/u_wo", "s_ro/u_ro", "s_ro/u_rw",
                                      "s_rw/u_na", "s_rw/u_wo", "s_rw/u_ro", "s_rw/u_rw"};

bool is_code(const char* name) {
    return std::strcmp(name, "ro") == 0 || std::strcmp(name, "dram-code") == 0 ||
           std::strcmp(name, "exception-area") == 0;
}

// The last test matches a prefix, so "pool1" counts as data; the other names must match exactly.
bool is_data(const char* name) {
    return std::strcmp(name, "rw") == 0 || std::strcmp(name, "dram-data") == 0 ||
           std::strcmp(name, "Kernel Pool Extension") == 0 || std::strncmp(name, "pool", 4) == 0;
}

// Text output that stops quietly when the buffer is full, with snrprintf's
// room rule: a piece that does not fit leaves no room for later ones.
struct Out {
    char* buf;
    std::size_t size;
    std::size_t room;
    __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
        // With no buffer nothing is formatted, so a caller can collect the ranges alone.
        if (buf == nullptr || room == 0) return;
        std::va_list args;
        va_start(args, fmt);
        // The next piece starts at size - room: with size 100 and room 40 it goes to offset 60.
        // The return value becomes the new room.
        room = vsnrprintf(buf + size - room, room, fmt, args);
        va_end(args);
    }
};

struct Tables {
    MmsRange* code;
    MmsRange* data;
    MmsCodeRecords* records;
    int ncode = 0, ndata = 0;

    void terminate() {
        // The {0, 0} end mark follows the last range. ncode can reach kMmsMaxRanges, so the
        // caller's array needs one entry more than that; the same holds for data.
        if (code != nullptr) code[ncode] = {0, 0};
        if (data != nullptr) data[ndata] = {0, 0};
        if (records != nullptr) records->count = ncode < kMmsMaxRanges ? ncode : kMmsMaxRanges;
    }
};

void put_domain(Out& out, Tables& t, const mms::ListReply* rep, std::uint32_t count) {
    // The name may fill its whole field without a terminator, so it is copied into an array one
    // byte longer.
    char dname[sizeof rep->domain.name + 1];
    std::memcpy(dname, rep->domain.name, sizeof rep->domain.name);
    dname[sizeof rep->domain.name] = '\0';
    out.put("domain   used lock name\n");
    out.put("%08lx %-4.4s  %3u %s\n", static_cast<unsigned long>(rep->domain.id),
            rep->domain.used != 0 ? "used" : "", static_cast<unsigned>(rep->domain.lock_count),
            dname);
    out.put("    address      size res access    type ca name\n");
    const auto* regions = reinterpret_cast<const mms::RegionRecord*>(rep + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const mms::RegionRecord& r = regions[i];
        char rname[sizeof r.name + 1];
        std::memcpy(rname, r.name, sizeof r.name);
        rname[sizeof r.name] = '\0';
        std::uint32_t cache = r.cache_mode;
        out.put("    %08lx %8lx %-3.3s %-9.9s %-3.3s  %-2.2s %s\n",
                static_cast<unsigned long>(r.address), static_cast<unsigned long>(r.size),
                r.resident != 0 ? "res" : "", kAccessNames[r.access & 15],
                r.mem_type == 1 ? "ram" : "io",
                cache == 0   ? "cb"
                : cache == 1 ? "wt"
                             : "in",
                rname);
        const std::uintptr_t start = r.address;
        // The end is exclusive: start 0x1000 with size 0x2000 gives 0x3000.
        const std::uintptr_t end = start + r.size;
        // Once a table is full, further regions of that kind are still printed but no longer
        // recorded.
        if (is_code(rname) && t.ncode < kMmsMaxRanges) {
            if (t.code != nullptr) t.code[t.ncode] = {start, end};
            // Uses the same index as the code table, so entry i describes the same region in both.
            if (t.records != nullptr) t.records->rec[t.ncode] = {rep->domain.id, r.access, start};
            ++t.ncode;
        } else if (is_data(rname) && t.ndata < kMmsMaxRanges) {
            if (t.data != nullptr) t.data[t.ndata] = {start, end};
            ++t.ndata;
        }
    }
}

}  // namespace

// Returns the number of code ranges recorded. The text and each table may be null; ranges are
// counted even when no table takes them.
int dumpDomList(char* text, std::size_t size, MmsRange* code, MmsRange* data,
                MmsCodeRecords* records, ose::PROCESS mms_pid) {
    Out out{text, size, text != nullptr ? size : 0};
    if (text != nullptr && size > 0) text[0] = '\0';
    Tables t{code, data, records};
    // Marks the tables as empty first, so that the early return below leaves them valid.
    t.terminate();
    ose::SIGNAL* sig = nalloc(sizeof(ose::SIGNAL), mms::kListDomains);
    if (sig == nullptr) return 0;
    ose::send(&sig, mms_pid);
    out.put("\nDomain and Region List\n");
    const ose::SIGSELECT sel[] = {1, mms::kListReply};
    for (;;) {
        ose::SIGNAL* answer = ose::receive_from(kListWait, sel, mms_pid);
        if (answer == nullptr) break;  // the manager went silent
        auto* rep = ose::view<mms::ListReply>(answer);
        // An answer that cannot be viewed as a ListReply gets status 2 and so leaves through the
        // error branch, before rep is used.
        std::uint32_t status = rep != nullptr ? std::uint32_t{rep->status} : 2;
        if (status == mms::kListEnd) {
            ose::free_buf(&answer);
            break;
        }
        if (status != 0) {
            out.put("MMS list segments failed, error code %lu.\n",
                    static_cast<unsigned long>(status));
            ose::free_buf(&answer);
            break;
        }
        // Only the records that the signal really holds are read.
        std::uint32_t count = rep->region_count;
        // A signal of 240 bytes has room for (240 - 72) / 56 = 3 records, so a region_count of 10
        // is cut to 3.
        std::size_t room =
            (ose::sigsize(&answer) - sizeof(mms::ListReply)) / sizeof(mms::RegionRecord);
        if (count > room) count = static_cast<std::uint32_t>(room);
        if (count > mms::kMaxRegionsPerDomain) count = mms::kMaxRegionsPerDomain;
        put_domain(out, t, rep, count);
        ose::free_buf(&answer);
    }
    // put_domain only appends, so the final end marks and record count are set here, also when the
    // list broke off early.
    t.terminate();
    return t.ncode;
}
