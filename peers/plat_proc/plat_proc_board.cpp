// Board description text.
#include <cstdlib>
#include <sstream>

#include "peers/plat_proc/plat_proc.h"

namespace peers {

namespace {

// Accepts one whole unsigned number up to max. Base 0 lets the prefix choose the base: "0x42" is
// 66, "010" is 8 and "10" is 10. *out is written only on success.
bool number(const std::string& v, std::uint64_t max, std::uint64_t* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    // strtoull sets errno only on failure, so an old value left there would make a good number
    // look bad.
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result: without the check on v[0],
    // "-18446744073709551615" would pass as 1.
    if (errno != 0 || *end != '\0' || n > max || v[0] == '-') return false;
    *out = n;
    return true;
}

// Each line tests the key, then the value, and stores only when both hold. A known key with a bad
// value matches no later line and ends at the final return, just like an unknown key.
bool apply(PlatBoard& b, const std::string& key, const std::string& v) {
    std::uint64_t n = 0;
    // Leaves the parsed value in n, so it must run before n is read; the && in each condition sees
    // to that.
    auto num = [&](std::uint64_t max) { return number(v, max, &n); };
    if (key == "board_type" && num(0xFFFFFFFF)) return b.board_type = n, true;
    if (key == "system_name" && !v.empty() && v.size() < 64) return b.system_name = v, true;
    if (key == "slot" && num(31)) return b.slot = static_cast<int>(n), true;
    if (key == "slice" && num(255)) return b.slice = static_cast<std::uint8_t>(n), true;
    if (key == "processor" && num(255)) return b.processor = static_cast<std::uint8_t>(n), true;
    if (key == "ip_address" && num(0xFFFFFFFF)) return b.ip_address = n, true;
    if (key == "ip_mask" && num(0xFFFFFFFF)) return b.ip_mask = n, true;
    if (key == "stand_alone" && num(1)) return b.stand_alone = n != 0, true;
    if (key == "max_slots" && num(0xFFFFFFFF)) return b.max_slots = n, true;
    if (key == "boot_flags" && num(255)) return b.boot_flags = static_cast<std::uint8_t>(n), true;
    if (key == "num_nps" && num(0xFFFFFFFF)) return b.num_nps = n, true;
    if (key == "cycles_per_usec" && num(0xFFFF) && n != 0) return b.cycles_per_usec = n, true;
    if (key == "sys_mem_size" && num(0xFFFFFFFF)) return b.sys_mem_size = n, true;
    if (key == "cpu_load" && num(0xFFFFFFFF)) return b.cpu_load = n, true;
    // fill_record copies this text with its terminator, so 9 characters take 10 bytes.
    // serial_number below takes at most 11 characters, or 12 bytes.
    if (key == "part_number" && !v.empty() && v.size() < 10) return b.part_number = v, true;
    if (key == "serial_number" && !v.empty() && v.size() < 12) return b.serial_number = v, true;
    if (key == "hw_revision" && v.size() == 1) return b.hw_revision = v[0], true;
    if (key == "stats_available" && num(1)) return b.stats_available = n != 0, true;
    // Takes "temp0" to "temp3" only, which keeps the index within temps.
    if (key.size() == 5 && key.compare(0, 4, "temp") == 0 && key[4] >= '0' && key[4] <= '3' &&
        num(255)) {
        b.temps[key[4] - '0'] = static_cast<std::uint8_t>(n);
        return true;
    }
    return false;
}

}  // namespace

// Entries are applied to a copy that is stored only after the last line, so a bad line also
// discards the good ones before it. A key given twice keeps the later value.
bool parse_board(const std::string& text, PlatBoard* board, std::string* error) {
    PlatBoard b = *board;
    std::istringstream in(text);
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first space separates, so further spaces belong to the value. Without a space
        // the whole line is the key and the value is empty, which every key refuses.
        const auto sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        const std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (!apply(b, key, value)) {
            if (error != nullptr) {
                *error = "board description line " + std::to_string(no) + ": bad entry '" +
                         line.substr(0, 80) + "'";
            }
            return false;
        }
    }
    *board = b;
    return true;
}

}  // namespace peers
