// Host stand-in for the platform process "platProc": answers the platform
// client's requests from a board description.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace peers {

struct PlatBoard {
    std::uint32_t board_type = 2;
    std::string system_name;  // empty: the kernel's system name
    int slot = -1;            // -1: the kernel's slot
    std::uint8_t slice = 0;
    std::uint8_t processor = 0;
    std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::uint32_t ip_address = 0x7F000001;
    std::uint32_t ip_mask = 0xFF000000;
    bool stand_alone = true;
    std::uint32_t max_slots = 16;
    std::uint8_t boot_flags = 0;
    std::uint32_t num_nps = 0;
    std::uint32_t cycles_per_usec = 100;
    std::uint32_t sys_mem_size = 512u << 20;
    std::uint8_t temps[4] = {40, 41, 42, 43};
    bool fan_oper = true;
    bool stats_available = true;
    std::string part_number = "510000000";
    std::string serial_number = "SN0000001";
    char hw_revision = 'A';
    std::uint32_t cpu_load = 5;
    bool refuse_clock = false;
};

// "key value" lines (blank lines and "#" comments skipped). Unknown keys and
// bad values give an error naming the line; *board keeps the defaults then.
bool parse_board(const std::string& text, PlatBoard* board, std::string* error);

// What the peer was asked, for tests.
class PlatProcLog {
  public:
    void add(std::uint32_t signo);
    std::vector<std::uint32_t> requests() const;
    std::map<std::uint32_t, std::vector<std::uint8_t>>& nvram() { return nvram_; }
    std::vector<std::uint8_t> hw_config;
    std::vector<std::uint8_t> clock;
    std::vector<std::uint32_t> resets;  // packed target addresses

  private:
    mutable std::mutex m_;
    std::vector<std::uint32_t> requests_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> nvram_;
};

struct PlatProc {
    ose::PROCESS pid = 0;
    std::shared_ptr<PlatProcLog> log;
};

// Spawns "platProc" on `kernel`.
PlatProc start_plat_proc(ose::Kernel& kernel, const PlatBoard& board = {},
                         ose::OSPRIORITY priority = 10);

}  // namespace peers
