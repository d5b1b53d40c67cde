// What the platform's loader does for the load module on the host: checks
// the configuration section, puts its keys into the main block, creates the
// block's pool and starts the start-up code and the supervisor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "loadmod/src/core/lm_image.h"
#include "platform/kernel.h"

namespace host {

using ConfigKeys = std::vector<std::pair<std::string, std::string>>;

// The key=value lines of a section; false with a one-line reason for a bad
// magic, a length beyond the capacity, a line without "=" or an empty key.
bool parse_config_section(const LmConfigSection& section, ConfigKeys* keys, std::string* error);

// Splits a command line at blanks, tabs, form feeds, returns and line feeds;
// double quotes group (and are dropped). Missing text gives {"noname"}.
std::vector<std::string> split_argv(const char* text);

struct LoadOptions {
    const LmConfigSection* section = nullptr;  // null: the modpak image
    std::vector<std::string> args;             // "--arg" words
    std::string system_name;                   // "SystemName" of the board's main block
    std::string root = "/ftl0";
    std::string version = "V2_0R3";
    // Keys added or replacing the section's (tests).
    ConfigKeys overrides;
    // Keys left out of the main block (tests).
    std::vector<std::string> omit;
};

// The system name of a "SystemName" value: the text before its last "_"
// (the slot follows it); the whole text when it has none.
inline std::string system_part(const std::string& system_name) {
    const auto cut = system_name.rfind('_');
    return cut == std::string::npos ? system_name : system_name.substr(0, cut);
}

// Spawns the board's process "main", which loads the module from inside the
// kernel. False (and nothing started) when the section is unusable.
bool load_module(ose::Kernel& kernel, const LoadOptions& options, std::string* error);

// Name of the load module's static main process, from its section.
inline constexpr const char* kSupervisorName = "RAROZE:modpak";

}  // namespace host
