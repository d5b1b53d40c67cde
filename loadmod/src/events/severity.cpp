/*
 * Looks the severity up in a static table; the unsigned bound check keeps numbers from 8 up from
 * reading past it.
 */
#include "loadmod/src/events/severity.h"

const char* evt_severity_name(std::uint32_t severity) {
    static const char* const names[] = {"emergency", "alert",  "critical",      "error",
                                        "warning",   "notice", "informational", "debug"};
    return severity < 8 ? names[severity] : "all";
}
