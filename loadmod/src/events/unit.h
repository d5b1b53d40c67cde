// Builds a definition unit from its description file. Each row of a .def file
// is EVT(record, severity, signal size, format or NOFMT, slots...), with the
// slots in descriptor order written as value(offset, length), text(offset,
// length) or block(offset, length), wrapped in hidden(...) when the format
// does not show them. Signal size, ids and registered bits are computed here;
// the size column and the slot layout are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "loadmod/src/events/record.h"

namespace evt_def {

inline constexpr const char* NOFMT = nullptr;

constexpr EventParam value(std::uint32_t offset, std::uint32_t length) {
    return {EVT_PARAM_REGISTERED | offset, length};
}
constexpr EventParam text(std::uint32_t offset, std::uint32_t length) {
    return {EVT_PARAM_REGISTERED | EVT_PARAM_STRING | offset, length};
}
constexpr EventParam block(std::uint32_t offset, std::uint32_t length) {
    return {EVT_PARAM_REGISTERED | EVT_PARAM_BLOCK | offset, length};
}
constexpr EventParam hidden(EventParam p) {
    p.desc &= ~EVT_PARAM_REGISTERED;
    return p;
}

constexpr std::uint32_t offset_of(const EventParam& p) {
    return p.desc & EVT_PARAM_OFFSET_MASK;
}

// End of the furthest slot rounded up to 8; a record without slots is a
// bare header.
constexpr std::uint32_t sig_size_of(const EventParam* p, std::size_t n) {
    std::uint32_t end = EVT_HEADER_SIZE;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t e = offset_of(p[i]) + p[i].length;
        if (e > end) end = e;
    }
    return (end + 7) & ~7u;
}

// Conversions a printf format consumes ("%%" consumes none).
constexpr std::size_t conversions(const char* f) {
    std::size_t n = 0;
    for (std::size_t i = 0; f[i] != '\0'; ++i) {
        if (f[i] != '%') continue;
        if (f[i + 1] == '%') {
            ++i;
        } else if (f[i + 1] != '\0') {
            ++n;
        }
    }
    return n;
}

// Slots inside the parameter area, of usable lengths, not overlapping,
// registered ones first and exactly as many as the format consumes.
constexpr bool valid(const EventParam* p, std::size_t n, const char* format) {
    std::size_t registered = 0;
    bool hidden_seen = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t off = offset_of(p[i]), len = p[i].length;
        if (off < EVT_HEADER_SIZE || len == 0) return false;
        if ((p[i].desc & EVT_PARAM_KIND_MASK) == 0 && len != 1 && len != 2 && len != 4) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const std::uint32_t o2 = offset_of(p[j]), l2 = p[j].length;
            if (off < o2 + l2 && o2 < off + len) return false;
        }
        if ((p[i].desc & EVT_PARAM_REGISTERED) != 0) {
            if (hidden_seen) return false;
            ++registered;
        } else {
            hidden_seen = true;
        }
    }
    if (registered > EVT_MAX_REGISTERED) return false;
    return format == nullptr ? registered == 0 : conversions(format) == registered;
}

}  // namespace evt_def

// The unit's ids count from 0 in row order.
#define EVT_INDEX(name, ...) name,

#define EVT_RECORD(name, sev, expected_size, fmt, ...)                                    \
    namespace evt_rows {                                                                  \
    constexpr EventParam name##_params[] = {__VA_ARGS__ __VA_OPT__(, ) EventParam{0, 0}}; \
    constexpr std::size_t name##_n = std::size(name##_params) - 1;                        \
    static_assert(evt_def::valid(name##_params, name##_n, fmt), #name ": slot layout");   \
    static_assert(evt_def::sig_size_of(name##_params, name##_n) == (expected_size),       \
                  #name ": size");                                                        \
    }                                                                                     \
    constinit const EventRecord name = {                                                  \
        (EVT_UNIT_COMPONENT << 16) | static_cast<std::uint32_t>(evt_index::name),         \
        evt_def::sig_size_of(evt_rows::name##_params, evt_rows::name##_n),                \
        0,                                                                                \
        (sev),                                                                            \
        (fmt),                                                                            \
        static_cast<std::uint32_t>(evt_rows::name##_n),                                   \
        evt_rows::name##_n != 0 ? evt_rows::name##_params : nullptr};

#define EVT_TABLE_ENTRY(name, ...) EventTableWord{.record = &name},
