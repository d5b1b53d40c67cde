// Millisecond system time.
#include "platform/ose.h"
#include "utils/src/oseUtil/ose_util.h"

double get_systime_milliseconds() {
    ose::OSTICK micros = 0;
    const ose::OSTICK ticks = ose::get_systime(&micros);
    // In double: ticks times microseconds per tick passes 2^32 after about
    // 71 minutes at 1 ms ticks.
    return (static_cast<double>(ticks) * ose::system_tick() + micros) / 1000.0;
}
