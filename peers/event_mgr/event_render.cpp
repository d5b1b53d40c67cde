// The format text comes from another program, so each conversion is checked
// before it reaches the output engine: no "*" widths, no "%n", bounded widths
// and precisions, and every argument taken from a slot that lies inside the
// event signal.
#include "peers/event_mgr/event_render.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "loadmod/src/events/record.h"
#include "loadmod/src/events/severity.h"
#include "utils/src/format/format.h"

namespace peers {

namespace {

constexpr int kMaxDigits = 3;  // widths and precisions up to 999

// `digits` is the least number of digits, filled up with zeros: 0x2000A with 8 gives "0x0002000a".
// Sixteen digits with the prefix and the NUL take 19 of the 24 bytes.
std::string hex(std::uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

// Hands out the format's slots in order, one for each conversion that asks for an argument. It
// only refers to the format, the signal and the problem list, so all three must outlive it.
class SlotReader {
  public:
    SlotReader(const EventFormat& f, const void* sig, std::size_t size,
               std::vector<std::string>& problems)
        : f_(f), base_(static_cast<const std::uint8_t*>(sig)), size_(size), problems_(problems) {}

    // The next slot's bytes, or null (with the problem noted).
    const std::uint8_t* next(std::uint32_t* length) {
        // Moves on even when the slot turns out to be unusable, so later conversions still get the
        // slots meant for them.
        const std::size_t i = used_++;
        if (i >= f_.slots.size()) {
            // Noted once for each text, however many conversions run out of slots.
            if (!short_noted_) {
                problems_.push_back("format consumes more arguments than its " +
                                    std::to_string(f_.slots.size()) + " registered slots");
                short_noted_ = true;
            }
            return nullptr;
        }
        const EventSlot& s = f_.slots[i];
        // Added up in 64 bits so that a huge offset cannot wrap round to a small end. In an
        // 88-byte signal, offset 0 with length 3 ends at 83 and is taken; offset 6 with length 3
        // ends at 89 and is refused.
        const std::uint64_t end = std::uint64_t{EVT_HEADER_SIZE} + s.offset + s.length;
        if (end > size_) {
            problems_.push_back("slot " + std::to_string(i + 1) + " (offset " +
                                std::to_string(s.offset) + ", length " + std::to_string(s.length) +
                                ") lies beyond the " + std::to_string(size_) + "-byte signal");
            return nullptr;
        }
        *length = s.length;
        return base_ + EVT_HEADER_SIZE + s.offset;
    }

    // Puts the slot's bytes together with the highest first: 00 02 00 0A gives 0x2000A. An unusual
    // length is noted as a problem but still yields a value, from the first four bytes at most,
    // and an empty slot gives 0. False means there was no slot to read and *v is unchanged.
    bool number(std::uint32_t* v) {
        std::uint32_t len = 0;
        const std::uint8_t* p = next(&len);
        if (p == nullptr) return false;
        if (len != 1 && len != 2 && len != 4) {
            problems_.push_back("value slot of " + std::to_string(len) + " bytes");
            if (len > 4) len = 4;
        }
        std::uint32_t x = 0;
        for (std::uint32_t b = 0; b < len; ++b) x = (x << 8) | p[b];
        *v = x;
        return true;
    }

    // The text ends at the first NUL or, without one, at the end of the slot, so it never runs on
    // into the bytes behind it.
    bool text(std::string* out) {
        std::uint32_t len = 0;
        const std::uint8_t* p = next(&len);
        if (p == nullptr) return false;
        const void* nul = std::memchr(p, '\0', len);
        const std::size_t n =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p)
                           : len;
        out->assign(reinterpret_cast<const char*>(p), n);
        return true;
    }

  private:
    const EventFormat& f_;
    const std::uint8_t* base_;
    std::size_t size_;
    std::vector<std::string>& problems_;
    std::size_t used_ = 0;
    bool short_noted_ = false;
};

// One checked conversion through the load module's engine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void emit(std::string& out, const std::string& conversion, T arg, std::size_t extra = 0) {
    // The engine returns the length of the result and that many characters are read back, so the
    // buffer must hold the whole of it. Width and precision are at most 999 each, which the fixed
    // part covers; `extra` is the length of a string argument, which may be printed in full.
    // Raising kMaxDigits means enlarging this too.
    std::vector<char> buf(2 * 1000 + extra + 64);
    const int n = lm::snprintf(buf.data(), buf.size(), conversion.c_str(), arg);
    if (n > 0) out.append(buf.data(), static_cast<std::size_t>(n));
}
#pragma GCC diagnostic pop

// Moves f past up to three digits; having none is fine. At a fourth it returns false with f on
// that digit, so "1000" stops at its last 0.
bool digits(const char*& f) {
    int n = 0;
    while (*f >= '0' && *f <= '9') {
        if (++n > kMaxDigits) return false;
        ++f;
    }
    return true;
}

}  // namespace

// Walks the format once, copying plain characters and "%%" and taking each conversion apart into
// flags, width, precision, length and letter. A conversion that passes is given to emit as its own
// small format string, with one argument from the next slot. An argument that cannot be had shows
// as "?" and the walk goes on.
std::string render_text(const EventFormat& format, const void* sig, std::size_t size,
                        std::vector<std::string>& problems) {
    SlotReader slots(format, sig, size, problems);
    std::string out;
    const char* f = format.format.c_str();
    while (*f != '\0') {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        const char* start = f++;
        if (*f == '%') {
            out += '%';
            ++f;
            continue;
        }
        while (*f != '\0' && std::strchr("-+ 0#", *f) != nullptr) ++f;
        bool ok = digits(f);
        if (ok && *f == '.') {
            ++f;
            ok = digits(f);
        }
        char length = 0;
        if (ok && (*f == 'h' || *f == 'l' || *f == 'L')) length = *f++;
        // Ends the rendering here, as the rest could no longer be matched to its slots with
        // certainty. "n=%1000d x" comes out unchanged, with a problem that quotes "%1000". The
        // quote takes in the character at f unless that is the closing NUL.
        if (!ok || *f == '*') {
            problems.push_back("conversion \"" + std::string(start, f + (*f != '\0')) +
                               "\" is not rendered (starred or over-long width)");
            out += start;  // the rest as it stands
            break;
        }
        const char conv = *f;
        if (conv == '\0') {
            problems.push_back("format ends inside a conversion");
            break;
        }
        ++f;
        // Runs from the "%" through the conversion letter, for instance "%-5d", and so holds
        // exactly one conversion for the engine.
        std::string conversion(start, f);
        std::uint32_t v = 0;
        std::string s;
        switch (conv) {
            case 'd':
            case 'i':
                if (!slots.number(&v)) {
                    out += '?';
                } else if (length == 'l') {
                    // Goes through a signed 32-bit value first, so that 0xFFFFFFFF prints as -1
                    // also where long has 64 bits.
                    emit(out, conversion, static_cast<long>(static_cast<std::int32_t>(v)));
                } else {
                    emit(out, conversion, static_cast<int>(v));
                }
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (!slots.number(&v)) {
                    out += '?';
                } else if (length == 'l') {
                    // The length letter stays in the conversion string, so the argument's type has
                    // to match it: a long for "l", an int otherwise.
                    emit(out, conversion, static_cast<unsigned long>(v));
                } else {
                    emit(out, conversion, static_cast<unsigned>(v));
                }
                break;
            case 'c':
                if (slots.number(&v)) {
                    emit(out, conversion, static_cast<int>(v & 0xFF));
                } else {
                    out += '?';
                }
                break;
            case 'p':
                if (slots.number(&v)) {
                    emit(out, conversion, reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)));
                } else {
                    out += '?';
                }
                break;
            case 's':
                if (slots.text(&s)) {
                    // The string's length is passed as extra room, since without a precision all
                    // of it is printed.
                    emit(out, conversion, s.c_str(), s.size());
                } else {
                    out += '?';
                }
                break;
            case 'n':
                problems.push_back("format asks to store a count (%n); ignored");
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
            case 'A': {
                std::uint32_t ignored = 0;
                // The value is not used, but its slot is, so the next conversion reads its own
                // argument and not this one's.
                slots.next(&ignored);
                problems.push_back(std::string("conversion %") + conv +
                                   " cannot be rendered from a slot");
                out += '?';
                break;
            }
            default:
                out += conv;  // the engine prints other characters as themselves
                break;
        }
    }
    return out;
}

// Builds the line from the header fields, the rendered text and, in brackets at the end, the
// problems met on the way. A signal shorter than the header is not read at all and gives a fixed
// line with its size. The caller can tell a flawed event from a good one by whether `problems` is
// empty.
RenderedEvent render_event(const void* sig, std::size_t size, const FormatStore& formats) {
    RenderedEvent r;
    if (size < sizeof(evt_Basic)) {
        r.problems.push_back("event signal of " + std::to_string(size) +
                             " bytes is shorter than its 80-byte header");
        r.line = "(unreadable event) [" + r.problems.back() + "]";
        return r;
    }
    const auto* e = static_cast<const evt_Basic*>(sig);
    // Taken as unsigned, so 0x80000000 is a moment in January 2038 and not one before 1970.
    const std::time_t t = static_cast<std::time_t>(static_cast<std::uint32_t>(e->timestamp));
    std::tm tm{};
    char when[32] = "?";
    // Uses UTC, so the line does not depend on the host's time zone. If the conversion fails, the
    // "?" stays in place.
    if (gmtime_r(&t, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    const std::uint32_t sev = e->severity;
    std::string line = std::string(when) + " " + hex(e->event_id, 8) + " " +
                       (e->loggable != 0 ? evt_severity_name(sev) : "unlogged") + " " +
                       std::to_string(e->subscriber) + "." + std::to_string(e->realm) +
                       " profiles=" + hex(e->profile_mask, 16) + " ";
    // An event that is not loggable has no format looked up, so a missing format is not counted as
    // a problem for it.
    if (e->loggable == 0) {
        line += "(no text)";
    } else if (auto f = formats.find(e->event_id)) {
        line += render_text(*f, sig, size, r.problems);
    } else {
        r.problems.push_back("no format registered");
        line += "(no text)";
    }
    for (std::size_t i = 0; i < r.problems.size(); ++i) {
        // The first problem opens the bracket and the others follow after semicolons, as in "
        // [first; second]"; the closing bracket is added only if there was one.
        line += (i == 0 ? " [" : "; ") + r.problems[i];
    }
    if (!r.problems.empty()) line += "]";
    r.line = std::move(line);
    return r;
}

}  // namespace peers
