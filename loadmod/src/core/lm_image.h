// What a load module's image carries for the runtime core: the configuration
// section the loader reads, the process definition records and the load-module
// definition record. The module itself (modpak/) provides the objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"

// Entry of a process definition: (argument count, argument vector).
using PocEntry = void(int argc, char** argv);

// Process definition record. The target packs twelve 32-bit words (48 bytes);
// here the text, list and entry words are pointers, so the host record is
// larger but keeps the order of the fields.
struct PocDef {
    const char* name;
    const char* version;
    std::uint32_t proc_type;  // kPoolProcType selects the pool allocator
    PocEntry* entry;
    std::uint32_t stack_size;
    std::uint8_t priority;
    std::uint8_t reserved[3];
    std::uint32_t timeslice;
    std::uint32_t heap_size;         // top bit is not part of the size
    const std::uint32_t* buf_sizes;  // 0-terminated, or null
    std::uint32_t pool_size;         // top bit is not part of the size
    std::uint32_t vector;            // 16 bits used
    const char* name_format;         // null: "%p:%s.%r"
};

inline constexpr std::uint32_t kPoolProcType = 128;
inline constexpr std::uint32_t kSizeTopBit = 0x80000000u;
inline constexpr const char* kDefaultNameFormat = "%p:%s.%r";

// Load-module definition record.
struct LmDefRecord {
    const char* name;
    const char* major;
    const char* description;
};

// Configuration section, at the start of its own section of the image. Every
// word is big-endian, as the loader of the target reads it.
inline constexpr std::uint32_t kLmConfigMagic = 0x2BAD4ADA;
inline constexpr std::size_t kLmConfigCapacity = 4096;
struct LmConfigSection {
    ose::be_u32 magic;
    ose::be_u32 capacity;
    ose::be_u32 length;
    std::uint8_t reserved1[8];
    ose::be_u32 address;  // low word of the section address, set by the loader
    std::uint8_t reserved2[12];
    char kind[32];
    char text[kLmConfigCapacity];
};
static_assert(offsetof(LmConfigSection, capacity) == 4);
static_assert(offsetof(LmConfigSection, length) == 8);
static_assert(offsetof(LmConfigSection, address) == 20);
static_assert(offsetof(LmConfigSection, kind) == 36);
static_assert(offsetof(LmConfigSection, text) == 68);
static_assert(sizeof(LmConfigSection) == 68 + kLmConfigCapacity);

// The anchor record measures how far the image was moved: its run-time
// address minus the number under "LMPOC_vude_relocation_anchor".
extern PocDef& __vude_relocation_anchor__pocdef__;
void vude_relocation_anchor(int argc, char** argv);
