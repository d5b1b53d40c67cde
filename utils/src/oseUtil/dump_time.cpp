// The date, time and slot line that heads a dump.
#include "utils/src/oseUtil/dump_text.h"
#include "utils/src/oseUtil/dumps.h"
#include "utils/src/platform/platform.h"

const char* const monthNames[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};

// When the time cannot be converted or the month would index outside monthNames, the zeroed tm
// prints as 1900-January-0 with time 0:00:00; the hundredths still come from the clock.
std::size_t dumpDateTimeSlot(char* buf, std::size_t size) {
    ose::TimePair now{};
    ose::rtc_get_time(&now);
    std::tm tm{};
    if (!ose::localtime(static_cast<std::time_t>(now.seconds), &tm) || tm.tm_mon < 0 ||
        tm.tm_mon > 11)
        tm = std::tm{};
    DumpText t(buf, size);
    // Microseconds divided by 10000 give hundredths of a second, cut off and not rounded: 239999
    // prints as 23.
    t.add("Date: %u-%s-%u    Time: %2u:%02u:%02u.%02u    Slot: %d\n",
          static_cast<unsigned>(tm.tm_year + 1900), monthNames[tm.tm_mon],
          static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
          static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
          static_cast<unsigned>(now.micros / 10000), static_cast<int>(platGetLocalSlot()));
    return t.room();
}
