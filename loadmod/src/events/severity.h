// Names of the event severities, as filter summaries and event logs show them.
#pragma once

#include <cstdint>

// "emergency" .. "debug" for 0..7, "all" otherwise.
const char* evt_severity_name(std::uint32_t severity);
