// Process and hunt names of instances.
#include <cstdarg>
#include <cstring>

#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/vude_state.h"
#include "utils/src/format/format.h"
#include "utils/src/platform/platform.h"
#include "utils/src/strings/strutil.h"

namespace {

// Appends to out without ever passing `size`.
struct Out {
    // Needs a buffer of at least one byte, as put() writes the NUL even when nothing fits.
    char* buf;
    std::size_t size;
    std::size_t len = 0;
    // One byte is held back for the NUL: with size 4, "abcdef" becomes "abc". Later calls then add
    // nothing.
    void put(const char* text) {
        while (*text != '\0' && len + 1 < size) buf[len++] = *text++;
        buf[len] = '\0';
    }
    void put(char c) {
        const char s[2] = {c, '\0'};
        put(s);
    }
    // A 32-bit value has at most 10 digits, so 16 bytes suffice.
    void num(unsigned v) {
        char n[16];
        lm::snprintf(n, sizeof n, "%u", v);
        put(n);
    }
};

}  // namespace

void am_vmake_procname(char* out, std::size_t size, const char* format, const char* poc_name,
                       unsigned subscriber, unsigned realm, unsigned slot, int count,
                       const char* const* vector) {
    if (out == nullptr || size == 0) return;
    Out o{out, size};
    out[0] = '\0';
    if (format == nullptr) format = kDefaultNameFormat;
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            o.put(*f);
            continue;
        }
        const char d = *++f;
        // A lone '%' at the end is dropped. Without this break the loop would step past the NUL.
        if (d == '\0') break;
        switch (d) {
            case 'p':
                o.put(poc_name != nullptr ? poc_name : "");
                break;
            case 's':
                o.num(subscriber);
                break;
            case 'r':
                o.num(realm);
                break;
            case 'i':
            case 'l':
                o.num(slot);
                break;
            case 'u':
                o.num(slot + 1);
                break;
            default:
                if (d >= '1' && d <= '9') {
                    const int i = d - '1';
                    o.put(i < count && vector != nullptr && vector[i] != nullptr ? vector[i]
                                                                                 : "???");
                } else {
                    // Any other character stands for itself, so "%%" gives one '%'.
                    o.put(d);
                }
        }
    }
}

// The variable arguments must be `count` values of type const char*. Those beyond the ninth are
// ignored, since a format can't name them.
void am_make_procname(char* out, std::size_t size, const char* format, const char* poc_name,
                      unsigned subscriber, unsigned realm, unsigned slot, int count, ...) {
    const char* vector[9] = {};
    if (count > 9) count = 9;
    std::va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) vector[i] = va_arg(ap, const char*);
    va_end(ap);
    am_vmake_procname(out, size, format, poc_name, subscriber, realm, slot, count, vector);
}

// Splits the arguments by the same rule as the VUDE_Process constructor, so a name made from the
// raw text and one made from the stored text agree.
void POC::makename(char* out, std::size_t size, std::uint8_t subscriber, std::uint8_t realm,
                   std::uint32_t arg_len, const char* args) const {
    const char* vector[9] = {};
    int count = 0;
    // Only whole NUL-ended strings within arg_len count as arguments.
    for (std::uint32_t at = 0; args != nullptr && at < arg_len && count < 9;) {
        const void* nul = std::memchr(args + at, '\0', arg_len - at);
        if (nul == nullptr) break;
        // Points into args without copying, so args must stay put until the name is built.
        vector[count++] = args + at;
        at = static_cast<std::uint32_t>(static_cast<const char*>(nul) - args) + 1;
    }
    // The slot is bits 16 to 23 of the address: 0x00050000 gives 5.
    const unsigned slot = (vude_address >> 16) & 0xFF;
    am_vmake_procname(out, size, def != nullptr ? def->name_format : nullptr, name, subscriber,
                      realm, slot, count, vector);
}

// Takes a block or a process. The values are stored as pointer-type variables, not text, so they
// are read with get_envp.
void set_sr(ose::PROCESS id, std::uint8_t subscriber, std::uint8_t realm) {
    ose::set_envp(id, "VUDE_SUBSCRIBER", subscriber);
    ose::set_envp(id, "SUBSCRIBER", subscriber);
    ose::set_envp(id, "VUDE_REALM", realm);
    ose::set_envp(id, "REALM", realm);
}

// Either output may be null if not wanted. On false neither is written.
bool vude_get_system_name(const char** name_out, unsigned* slot_out) {
    PlatRecord* rec = platGetInfo();
    if (rec == nullptr) return false;
    if (name_out != nullptr) *name_out = platGetSystemName(rec);
    if (slot_out != nullptr) *slot_out = platGetSlot(rec);
    return true;
}

// A name in the own slot stays plain; for another slot it gets a path in front. System "ABC", slot
// 3 and name "srv" give "ABC_3/srv", which needs a size of 10.
bool vude_make_hunt_name(const char* name, char* out, std::size_t size, unsigned slot) {
    if (out == nullptr || size == 0) return false;
    out[0] = '\0';
    const char* sys = nullptr;
    unsigned own = 0;
    if (!vude_get_system_name(&sys, &own)) return false;
    int n = 0;
    if (slot == own) {
        n = lm::snprintf(out, size, "%s", name);
    } else {
        n = lm::snprintf(out, size, "%s_%u/%s", sys, slot, name);
    }
    // A cut-off name could match a different process, so it is emptied and refused rather than
    // returned short.
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}
