// The constant properties record of a generated table: name, definition
// version, key tags, realm scope and supported operations.
#pragma once

#include <cstddef>
#include <cstdint>

// Realm scopes (bits 7-6 of `props`): how a table's registrations and
// replays are masked by realm and sub-realm.
enum : std::uint8_t {
    EM_REALM_NONE = 0,     // the table ignores realms
    EM_REALM_ONLY = 1,     // realm byte only
    EM_SUBREALM_ONLY = 2,  // sub-realm byte only
    EM_REALM_BOTH = 3,     // realm and sub-realm
};

// Operation flags (bits 5-0 of `props`).
enum : std::uint8_t {
    EM_OP_CREATE = 0x02,
    EM_OP_MODIFY = 0x04,
    EM_OP_DELETE = 0x08,
    EM_OP_GET = 0x10,
    EM_OP_NEXT = 0x20,
};

// 20 bytes on the 32-bit target; the two pointers make it 32 here. It is
// never sent, so only the field order is kept.
struct em_TableProps_t {
    const char* name;
    std::uint32_t version;
    std::uint8_t numKeys;  // 0 for a single-row table
    std::uint8_t pad1[3];
    const std::uint32_t* keyTags;  // one tag per key field in key order; none without keys
    std::uint8_t props;            // realm scope << 6 | operation flags
    std::uint8_t pad2[3];
};
static_assert(offsetof(em_TableProps_t, version) == sizeof(void*) &&
              offsetof(em_TableProps_t, numKeys) == sizeof(void*) + 4 &&
              offsetof(em_TableProps_t, props) == 2 * sizeof(void*) + 8);

constexpr std::uint8_t em_realmScope(const em_TableProps_t& p) {
    return static_cast<std::uint8_t>(p.props >> 6);
}
constexpr std::uint8_t em_opFlags(const em_TableProps_t& p) {
    return static_cast<std::uint8_t>(p.props & 0x3F);
}
