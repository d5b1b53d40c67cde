// The processor's time base, converted with the cycles-per-microsecond of
// the local platform record. The board clock stands in for the time-base
// register: cycles = board microseconds × cycles per microsecond.
#include <initializer_list>

#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/platform/platform.h"

namespace {

// Turns system ticks into a 64-bit cycle count and cycle counts back into microseconds. The local
// record supplies the rate for both directions, and a missing record or a board type outside this
// list makes the conversions return 0 instead of dividing by zero.
bool known_type(std::uint32_t type) {
    for (std::uint32_t t : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 10u, 11u, 12u, 13u}) {
        if (t == type) return true;
    }
    return false;
}

// Low 16 bits of the local record's word, or 0 for an unknown board.
std::uint32_t cycles16(const char* unknown_text) {
    const PlatRecord* rec = platGetInfo();
    const std::uint32_t type = platGetPlatType(rec);
    if (rec == nullptr || !known_type(type)) {
        dbgprintf("%s", unknown_text);
        dbgprintf("Must add board type 0x%04x to case statement\r\n", static_cast<unsigned>(type));
        return 0;
    }
    return rec->cycles_per_usec & 0xFFFFu;
}

std::uint32_t tb_word(bool upper) {
    const PlatRecord* rec = platGetInfo();
    const std::uint64_t cycles = rec != nullptr ? (rec->cycles_per_usec & 0xFFFFu) : 0;
    ose::OSTICK micros = 0;
    const ose::OSTICK ticks = ose::get_systime(&micros);
    // Widened to 64 bits before multiplying. Without a rate the factor is 1, so the count runs in
    // microseconds.
    const std::uint64_t tb =
        (std::uint64_t{ticks} * ose::system_tick() + micros) * (cycles != 0 ? cycles : 1);
    return static_cast<std::uint32_t>(upper ? tb >> 32 : tb);
}

}  // namespace

std::uint64_t gettbr() {
    const std::uint32_t hi1 = tb_word(true);
    std::uint32_t lo = tb_word(false);
    const std::uint32_t hi2 = tb_word(true);
    // The low word wrapped between the reads. Pairing the old 0xFFFFFFFF with a new high word of 1
    // would be almost 2^32 cycles too far ahead.
    if (hi1 != hi2) lo = tb_word(false);
    return (std::uint64_t{hi2} << 32) | lo;
}

std::uint64_t timeFromStartupInMicroSecs() {
    const std::uint32_t c = cycles16("Unknown processor type in timeFromStartupInMicroSecs\r\n");
    if (c == 0) return 0;
    const std::uint64_t tb = gettbr();
    // 64-by-16-bit division in three steps, as the 32-bit target does it.
    const std::uint64_t hi = (tb >> 32) / c;
    std::uint64_t rem = (tb >> 32) % c;
    // rem is below c, so this quotient fits 16 bits. For tb = 2^32 and c = 100: hi 0, mid 655, lo
    // 23592, together 42949672.
    const std::uint64_t mid = ((rem << 16) | ((tb >> 16) & 0xFFFF)) / c;
    rem = ((rem << 16) | ((tb >> 16) & 0xFFFF)) % c;
    const std::uint64_t lo = ((rem << 16) | (tb & 0xFFFF)) / c;
    return (hi << 32) + (mid << 16) + lo;
}

std::uint64_t timeFromStartupInUsec() {
    return timeFromStartupInMicroSecs();
}

std::uint64_t timeUsec() {
    const std::uint32_t c = cycles16("Unknown processor type in timeFromStartupInMicroSecs\r\n");
    return c == 0 ? 0 : gettbr() / c;
}

std::uint32_t platGetCyclesPerUsec() {
    // Returning here also keeps a null record from being dereferenced below.
    if (cycles16("Unknown processor type in platGetCyclesPerUsec()\r\n") == 0) return 0;
    return platGetInfo()->cycles_per_usec;
}

std::uint64_t platConvertToUsec(std::uint64_t cycles, std::uint64_t* nanos_out) {
    const std::uint32_t c = platGetCyclesPerUsec();
    if (c == 0) {
        if (nanos_out != nullptr) *nanos_out = 0;
        return 0;
    }
    // The whole time in nanoseconds, not the remainder: 250 cycles at 100 give 2 and 2500.
    if (nanos_out != nullptr) *nanos_out = cycles * 1000 / c;
    return cycles / c;
}
