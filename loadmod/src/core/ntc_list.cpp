// Building the NTC list from the image.
#include "loadmod/src/core/ntc_list.h"

#include <algorithm>
#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/ntc_signals.h"
#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/events/vude_raise.h"
#include "loadmod/src/memory/nalloc.h"
#include "utils/src/debuglog/dbgprintf.h"

NtcList& ntc_list = *new NtcList;
std::uint32_t ntc_reply_size = 0;
std::uint32_t ntc_entries_per_reply = 0;

namespace {

constexpr char kImportTag[] = "<ntc file=\"";
constexpr std::size_t kImportTagLength = sizeof kImportTag - 1;  // 11

bool contains(const NtcList& list, const NTCFile* file) {
    return std::find(list.begin(), list.end(), file) != list.end();
}

// `placing` holds the files whose imports are being placed, the root first.
void place_imports(const NtcList& local, const NTCFile* file, NtcList& into, NtcList& placing) {
    const char* name = nullptr;
    std::size_t length = 0;
    if (!ntc_import_name(file, &name, &length)) return;
    const NTCFile* imported = find_ntc(local, name, length);
    if (imported == nullptr || find_ntc(into, name, length) != nullptr) return;
    if (contains(placing, imported)) return;  // a cycle: it is being placed already
    placing.push_back(imported);
    place_imports(local, imported, into, placing);
    placing.pop_back();
    into.push_back(imported);
}

void parse_records(const char* text, std::uintptr_t relocation, NtcList& local) {
    const char* p = text;
    while (*p != '\0') {
        const char* start = p;
        const std::uintptr_t number = getlong(&p);
        if (p != start) {
            const auto* file = reinterpret_cast<const NTCFile*>(number + relocation);
            if (file->name != nullptr) local.push_back(file);
        }
        if (*p == '\0') break;
        ++p;  // the separator
    }
}

// A list answer is asked for 512 bytes and may use its whole size class.
constexpr ose::OSBUFSIZE kListAskedSize = 512;

std::uint32_t list_reply_size() {
    ose::SIGNAL* probe = nalloc(kListAskedSize, kNtcListAnswer);
    if (probe == nullptr) return kListAskedSize;
    ose::OS_sig_info info{};
    const std::uint32_t rc = ose::get_sig_info(&info, ose::get_sig_poolid(probe),
                                               reinterpret_cast<ose::OSADDRESS>(probe));
    ose::free_buf(&probe);
    return rc == 1 && info.size_in_pool >= kListAskedSize ? info.size_in_pool : kListAskedSize;
}

}  // namespace

const NTCFile* find_ntc(const NtcList& list, const char* name, std::size_t length) {
    for (const NTCFile* f : list) {
        // The looked-for name may hold a NUL (it comes from a file's bytes).
        if (strnlen(f->name, length + 1) == length && std::memcmp(f->name, name, length) == 0) {
            return f;
        }
    }
    return nullptr;
}

bool ntc_import_name(const NTCFile* file, const char** name, std::size_t* length) {
    const char* bytes = ntc_bytes(file);
    const char* end = bytes + file->length;
    const char* tag = std::search(bytes, end, kImportTag, kImportTag + kImportTagLength);
    if (tag == end) return false;
    const char* start = tag + kImportTagLength;
    const char* quote = std::find(start, end, '"');
    if (quote == end || quote + 1 == end || quote[1] != '>') return false;
    *name = start;
    *length = static_cast<std::size_t>(quote - start);
    return true;
}

void prepend_imported_ntc(const NtcList& local, const NTCFile* file, NtcList& into) {
    NtcList placing{file};
    place_imports(local, file, into, placing);
}

void build_ntc_list(const char* argv_text, std::uintptr_t relocation, std::uint32_t slot) {
    NtcList local;
    if (char* text = vude_getenv("VUDE_NTCFILES")) {
        parse_records(text, relocation, local);
        ose::free_env(&text);
        evt_raise_ntc_available(argv_text != nullptr ? argv_text : "", slot, vude_name);
        dbgprintf("EVENT 0x20011: NTC files now online in load module %s\n",
                  argv_text != nullptr ? argv_text : "");
    }
    for (const NTCFile* file : local) {
        prepend_imported_ntc(local, file, ntc_list);
        if (find_ntc(ntc_list, file->name, std::strlen(file->name)) == nullptr) {
            ntc_list.push_back(file);
        }
    }
    ntc_size_list_replies();
}

void ntc_size_list_replies() {
    ntc_reply_size = list_reply_size();
    // The header takes 128 bytes; 32 more stay free behind the entries.
    ntc_entries_per_reply = (ntc_reply_size - 160) / sizeof(NtcListEntry);
}
