// Load-module definitions: the configuration keys read back from the main
// block's environment, "LMDEF", and one POC per process definition record.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "loadmod/src/core/lm_image.h"

class VUDE_Process;

namespace lm {
// Cuts the next token at the first of `separators`; null once nothing is left.
char* strsep(char** cursor, const char* separators);
}  // namespace lm

// Value of a variable of the caller's block, freed with ose::free_buf; or null.
char* vude_getenv(const char* name);
// Decimal digits at *cursor (no sign); the cursor moves to the first non-digit.
std::uintptr_t getlong(const char** cursor);
// Number at the start of a key's value (0 when the key is missing).
std::uintptr_t get_elfaddr(const char* key);
// Link-time number of a key plus the relocation offset: a run-time address.
std::uintptr_t get_loadaddr(const char* key);
// out[0] = count (at most 8), out[1..] = each size plus 8. Returns the count.
unsigned make_size_list(const std::uint32_t* in, std::uintptr_t out[9]);

// Run-time address of the anchor record minus its link-time number.
extern std::uintptr_t vude_relocation_offset;
// Set when a POC named "sysLogger" or "install" is defined.
extern bool vude_disable_format_pacing;

struct StackSizeTab {
    std::uintptr_t count = 0;
    std::uintptr_t sizes[8] = {};
};
extern StackSizeTab stacksize_tab;

class POC {
  public:
    using SrKey = std::pair<std::uint8_t, std::uint8_t>;  // (subscriber, realm)

    explicit POC(const char* key);
    ~POC();
    POC(const POC&) = delete;
    POC& operator=(const POC&) = delete;

    // Finds the instance for (subscriber, realm), or starts a new one.
    VUDE_Process* add_process(bool restart, bool create_stopped, bool restarted, bool new_instance,
                              bool essential, std::uint8_t subscriber, std::uint8_t realm,
                              std::uint32_t cookie, std::uint32_t arg_len, const char* args);
    void remove_process(VUDE_Process* process);
    // Process name of an instance, bounded by `size`.
    void makename(char* out, std::size_t size, std::uint8_t subscriber, std::uint8_t realm,
                  std::uint32_t arg_len, const char* args) const;
    void scale_resources();

    PocDef* def = nullptr;
    std::map<SrKey, VUDE_Process*> processes;
    std::uint32_t heap_size = 0;
    std::uint32_t pool_size = 0;
    bool region_flag = false;
    char* name = nullptr;  // owned copy (lm::malloc), null when the definition was not found
};

struct CStrLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
extern std::map<const char*, POC*, CStrLess>& pocmap;

void parse_lmdef(const char* key);
POC* vude_name_to_poc(const char* name);
