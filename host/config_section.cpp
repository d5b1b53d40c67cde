// Checking and reading the configuration section.
#include <cstring>

#include "host/loader.h"

namespace host {

bool parse_config_section(const LmConfigSection& s, ConfigKeys* keys, std::string* error) {
    if (s.magic != kLmConfigMagic) {
        *error = "configuration section has a bad magic number";
        return false;
    }
    // Both tests are needed: together they bound length by kLmConfigCapacity before the text is
    // copied.
    if (s.capacity > kLmConfigCapacity || s.length > s.capacity) {
        *error = "configuration text is longer than its section";
        return false;
    }
    // Copying by length needs no terminator and keeps embedded NULs, which the line check then
    // rejects.
    const std::string text(s.text, s.length);
    keys->clear();
    std::size_t at = 0;
    // Empty lines are skipped but still counted, so the reported number matches the text.
    for (int no = 1; at < text.size(); ++no) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || line.find('\0') != std::string::npos) {
            *error = "configuration line " + std::to_string(no) + " is not key=value";
            return false;
        }
        // Only the first '=' splits: a=b=c gives key a and value b=c. Values may be empty, and
        // repeated keys all stay, in order.
        keys->emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

}  // namespace host
