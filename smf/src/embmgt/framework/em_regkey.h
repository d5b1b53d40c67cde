// The key of one registration: which table object the broker's requests
// for a table, registration type, realm and key values reach. Registrations
// are ordered by these keys, and requests are matched against them.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/framework/em_table_keys.h"

class em_TableCB;

using em_RegType_t = std::uint32_t;

// Registration states.
enum : std::uint32_t {
    EM_REG_NONE = 0,
    EM_REG_WANTED = 1,      // to be registered
    EM_REG_SENT = 2,        // registration sent
    EM_REG_DONE = 3,        // registered
    EM_REG_REFUSED = 4,     // refused by the broker; retried later
    EM_REG_AGAIN = 5,       // to be registered again after a broker restart
    EM_REG_RESENT = 6,      // re-registration sent
    EM_REG_DONE_AGAIN = 7,  // registered again
};

// Realm byte that matches every realm, sub-realm byte that matches every sub-realm.
inline constexpr std::uint8_t EM_ANY_REALM = 0xFE;
inline constexpr std::uint8_t EM_ANY_SUBREALM = 1;

class em_RegKey {
  public:
    // Takes a reference on `keys` (may be none).
    em_RegKey(std::uint32_t maskedSubRealm, em_RegType_t type, std::uint32_t tableIndex,
              em_TableKeys* keys, em_TableCB* cb = nullptr, std::uint8_t flag = 0);
    em_RegKey(const em_RegKey& other);
    em_RegKey& operator=(const em_RegKey& other);
    ~em_RegKey();

    // Request key (this) against a registered key.
    bool keysMatch(const em_RegKey& registered) const;
    bool operator==(const em_RegKey& other) const;
    std::uint32_t keysLength() const { return keys != nullptr ? keys->length() : 0; }
    bool hasKeys() const { return keys != nullptr && !keys->empty(); }

    std::uint32_t refCount = 1;
    std::uint32_t subRealm;     // masked
    std::uint8_t realmByte;     // bits 15-8 of subRealm
    std::uint8_t subRealmByte;  // bits 7-0
    em_RegType_t regType;
    std::uint32_t tableIndex;
    em_TableKeys* keys;  // shared, may be none
    std::uint32_t state = EM_REG_NONE;
    std::uint8_t flag;  // the extra flag of registerRows
    em_TableCB* cb;
};

// A registration key on the load module's heap (none without memory), and
// its end.
em_RegKey* em_newRegKey(std::uint32_t maskedSubRealm, em_RegType_t type, std::uint32_t tableIndex,
                        em_TableKeys* keys, em_TableCB* cb, std::uint8_t flag);
void em_deleteRegKey(em_RegKey* key);

// By table index, registration type, realm byte, sub-realm byte (a
// wildcard 1 after every other value), then key sets.
bool operator<(const em_RegKey& a, const em_RegKey& b);
