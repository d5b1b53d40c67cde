// Whether an exception thrown here would reach a handler, or would instead
// run into a frame that may not let it pass (a destructor or other noexcept
// function), where the C++ runtime calls std::terminate.
//
// The search looks at each frame's exception table the way the runtime's
// first (search) phase does, without unwinding anything: a call site that
// the table does not list, or a throw() list of allowed types that leaves the
// type out, is a frame that terminates.
#include "platform/unwind_probe.h"

#include <unwind.h>

#include <cstdint>
#include <cstring>
#include <typeinfo>

namespace ose::detail {

namespace {

// Pointer encodings of the exception tables.
enum : std::uint8_t {
    kAbsPtr = 0x00,
    kULeb128 = 0x01,
    kUData2 = 0x02,
    kUData4 = 0x03,
    kUData8 = 0x04,
    kSLeb128 = 0x09,
    kSData2 = 0x0A,
    kSData4 = 0x0B,
    kSData8 = 0x0C,
    kPcRel = 0x10,
    kIndirect = 0x80,
    kOmit = 0xFF,
};

// The bits of a LEB128 number, low group first; `shift` ends past the last
// group and `last` holds its byte (bit 6 is the sign of a signed number).
std::uintptr_t read_leb_bits(const std::uint8_t*& p, unsigned& shift, std::uint8_t& last) {
    std::uintptr_t v = 0;
    shift = 0;
    do {
        last = *p++;
        if (shift < sizeof v * 8) v |= std::uintptr_t{last & 0x7Fu} << shift;
        shift += 7;
    } while ((last & 0x80) != 0);
    return v;
}

std::uintptr_t read_uleb(const std::uint8_t*& p) {
    unsigned shift;
    std::uint8_t last;
    return read_leb_bits(p, shift, last);
}

std::intptr_t read_sleb(const std::uint8_t*& p) {
    unsigned shift;
    std::uint8_t last;
    std::uintptr_t v = read_leb_bits(p, shift, last);
    if (shift < sizeof v * 8 && (last & 0x40) != 0) v |= ~std::uintptr_t{0} << shift;
    return static_cast<std::intptr_t>(v);
}

template <typename T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::size_t encoded_size(std::uint8_t enc) {
    switch (enc & 0x0F) {
        case kAbsPtr:
            return sizeof(void*);
        case kUData2:
        case kSData2:
            return 2;
        case kUData4:
        case kSData4:
            return 4;
        default:
            return 8;
    }
}

// False for an encoding this reader does not know (the frame then counts as
// one that may terminate).
bool read_encoded(const std::uint8_t*& p, std::uint8_t enc, std::uintptr_t& out) {
    if (enc == kOmit) {
        out = 0;
        return true;
    }
    const std::uint8_t* start = p;
    std::uintptr_t v = 0;
    switch (enc & 0x0F) {
        case kAbsPtr:
            v = load<std::uintptr_t>(p);
            p += sizeof(std::uintptr_t);
            break;
        case kUData8:
        case kSData8:
            v = static_cast<std::uintptr_t>(load<std::uint64_t>(p));
            p += 8;
            break;
        case kULeb128:
            v = read_uleb(p);
            break;
        case kSLeb128:
            v = static_cast<std::uintptr_t>(read_sleb(p));
            break;
        case kUData2:
            v = load<std::uint16_t>(p);
            p += 2;
            break;
        case kSData2:
            v = static_cast<std::uintptr_t>(std::intptr_t{load<std::int16_t>(p)});
            p += 2;
            break;
        case kUData4:
            v = load<std::uint32_t>(p);
            p += 4;
            break;
        case kSData4:
            v = static_cast<std::uintptr_t>(std::intptr_t{load<std::int32_t>(p)});
            p += 4;
            break;
        default:
            return false;
    }
    if (v != 0) {
        switch (enc & 0x70) {
            case 0:
                break;
            case kPcRel:
                v += reinterpret_cast<std::uintptr_t>(start);
                break;
            default:
                return false;  // text, data or function relative: not used by g++
        }
        if ((enc & kIndirect) != 0) v = *reinterpret_cast<const std::uintptr_t*>(v);
    }
    out = v;
    return true;
}

enum class Verdict { pass, caught, terminates };

struct Lsda {
    std::uintptr_t region = 0;
    std::uintptr_t lp_start = 0;
    std::uint8_t ttype_enc = kOmit;
    const std::uint8_t* ttype = nullptr;
    std::uint8_t cs_enc = kOmit;
    const std::uint8_t* cs = nullptr;
    const std::uint8_t* actions = nullptr;
};

bool parse_header(const std::uint8_t* p, std::uintptr_t region, Lsda& l) {
    l.region = region;
    std::uint8_t lp_enc = *p++;
    if (lp_enc == kOmit) {
        l.lp_start = region;
    } else if (!read_encoded(p, lp_enc, l.lp_start)) {
        return false;
    }
    l.ttype_enc = *p++;
    if (l.ttype_enc != kOmit) {
        std::uintptr_t off = read_uleb(p);
        l.ttype = p + off;
    }
    l.cs_enc = *p++;
    std::uintptr_t cs_len = read_uleb(p);
    l.cs = p;
    l.actions = p + cs_len;
    return true;
}

// The type a catch clause of filter `index` names; null for catch (...).
bool catch_type(const Lsda& l, std::intptr_t index, const std::type_info*& out) {
    if (l.ttype == nullptr) return false;
    const std::uint8_t* e =
        l.ttype - static_cast<std::uintptr_t>(index) * encoded_size(l.ttype_enc);
    std::uintptr_t v = 0;
    if (!read_encoded(e, l.ttype_enc, v)) return false;
    out = reinterpret_cast<const std::type_info*>(v);
    return true;
}

Verdict judge_frame(const Lsda& l, std::uintptr_t ip, const std::type_info& thrown) {
    const std::uint8_t* p = l.cs;
    while (p < l.actions) {
        std::uintptr_t start = 0, len = 0, lp = 0;
        if (!read_encoded(p, l.cs_enc, start) || !read_encoded(p, l.cs_enc, len) ||
            !read_encoded(p, l.cs_enc, lp))
            return Verdict::terminates;
        std::uintptr_t action = read_uleb(p);
        if (ip < l.region + start) break;  // sorted: the call site is not listed
        if (ip >= l.region + start + len) continue;
        if (lp == 0 || action == 0) return Verdict::pass;  // nothing, or cleanup only
        const std::uint8_t* a = l.actions + action - 1;
        for (;;) {
            std::intptr_t filter = read_sleb(a);
            const std::uint8_t* disp_at = a;
            std::intptr_t disp = read_sleb(a);
            if (filter > 0) {
                const std::type_info* t = nullptr;
                if (!catch_type(l, filter, t)) return Verdict::terminates;
                // Only a catch of the very type counts. A catch (...) may
                // rethrow, and what lies beyond it decides; clang, though,
                // marks a noexcept frame with just such a catch-all that
                // calls std::terminate, so there it has to count as one.
                if (t != nullptr && *t == thrown) return Verdict::caught;
#if defined(__clang__)
                if (t == nullptr) return Verdict::terminates;
#endif
            } else if (filter < 0) {
                // A throw() list of allowed types: those may pass, others end
                // in std::terminate.
                if (l.ttype == nullptr) return Verdict::terminates;
                const std::uint8_t* e = l.ttype - filter - 1;
                bool allowed = false;
                for (std::uintptr_t i; (i = read_uleb(e)) != 0;) {
                    const std::type_info* t = nullptr;
                    if (catch_type(l, static_cast<std::intptr_t>(i), t) && t != nullptr &&
                        *t == thrown)
                        allowed = true;
                }
                if (!allowed) return Verdict::terminates;
            }
            if (disp == 0) return Verdict::pass;
            a = disp_at + disp;
        }
    }
    return Verdict::terminates;
}

struct Search {
    const std::type_info* thrown;
    Verdict verdict = Verdict::terminates;
    bool decided = false;
};

_Unwind_Reason_Code visit(_Unwind_Context* ctx, void* arg) {
    auto* s = static_cast<Search*>(arg);
    const auto* lsda = static_cast<const std::uint8_t*>(_Unwind_GetLanguageSpecificData(ctx));
    if (lsda == nullptr) return _URC_NO_REASON;  // no handlers, no cleanups: passes
    int before = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(ctx, &before);
    if (before == 0) --ip;
    Lsda l;
    Verdict v = parse_header(lsda, _Unwind_GetRegionStart(ctx), l) ? judge_frame(l, ip, *s->thrown)
                                                                   : Verdict::terminates;
    if (v == Verdict::pass) return _URC_NO_REASON;
    s->verdict = v;
    s->decided = true;
    return _URC_END_OF_STACK;
}

}  // namespace

bool would_be_caught(const std::type_info& thrown) {
    Search s{&thrown};
    _Unwind_Backtrace(visit, &s);
    return s.decided && s.verdict == Verdict::caught;
}

}  // namespace ose::detail
