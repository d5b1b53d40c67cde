// Registration keys: their order, equality and request matching.
#include "smf/src/embmgt/framework/em_regkey.h"

#include <new>

#include "loadmod/src/memory/lm_malloc.h"

// The two low bytes of the sub-realm are split off for matching: 0xFE01 gives realm byte 0xFE and
// sub-realm byte 1, the wildcards for both.
em_RegKey::em_RegKey(std::uint32_t maskedSubRealm, em_RegType_t type, std::uint32_t tableIndex,
                     em_TableKeys* keys, em_TableCB* cb, std::uint8_t flag)
    : subRealm(maskedSubRealm),
      realmByte(static_cast<std::uint8_t>(maskedSubRealm >> 8)),
      subRealmByte(static_cast<std::uint8_t>(maskedSubRealm)),
      regType(type),
      tableIndex(tableIndex),
      keys(keys),
      flag(flag),
      cb(cb) {
    if (keys != nullptr) keys->addRef();
}

// refCount is not copied: the new key starts with its own count of 1, but shares the key set and
// holds a reference on it.
em_RegKey::em_RegKey(const em_RegKey& o)
    : subRealm(o.subRealm),
      realmByte(o.realmByte),
      subRealmByte(o.subRealmByte),
      regType(o.regType),
      tableIndex(o.tableIndex),
      keys(o.keys),
      state(o.state),
      flag(o.flag),
      cb(o.cb) {
    if (keys != nullptr) keys->addRef();
}

em_RegKey& em_RegKey::operator=(const em_RegKey& o) {
    if (this == &o) return *this;
    // The new set is referenced before the old one is released, so a set that both keys share
    // cannot be freed in between. The target's refCount stays as it was.
    if (o.keys != nullptr) o.keys->addRef();
    if (keys != nullptr) keys->release();
    subRealm = o.subRealm;
    realmByte = o.realmByte;
    subRealmByte = o.subRealmByte;
    regType = o.regType;
    tableIndex = o.tableIndex;
    keys = o.keys;
    state = o.state;
    flag = o.flag;
    cb = o.cb;
    return *this;
}

em_RegKey::~em_RegKey() {
    if (keys != nullptr) keys->release();
}

// A wildcard on either side matches, as does a side without key values. Request 0x0205 thus
// reaches a registration for 0x0201, but not one for 0x0206. regType is not compared here.
bool em_RegKey::keysMatch(const em_RegKey& r) const {
    if (tableIndex != r.tableIndex) return false;
    if (realmByte != r.realmByte && realmByte != EM_ANY_REALM && r.realmByte != EM_ANY_REALM)
        return false;
    if (subRealmByte != r.subRealmByte && subRealmByte != EM_ANY_SUBREALM &&
        r.subRealmByte != EM_ANY_SUBREALM)
        return false;
    if (hasKeys() && r.hasKeys()) return keys->keysMatch(*r.keys);
    return true;
}

// Exact identity, unlike keysMatch: wildcards equal only themselves. A missing key set and an
// empty one count as the same.
bool em_RegKey::operator==(const em_RegKey& o) const {
    if (subRealm != o.subRealm || regType != o.regType || tableIndex != o.tableIndex) return false;
    if (keys != nullptr && o.keys != nullptr) return *keys == *o.keys;
    return !hasKeys() && !o.hasKeys();
}

bool operator<(const em_RegKey& a, const em_RegKey& b) {
    if (a.tableIndex != b.tableIndex) return a.tableIndex < b.tableIndex;
    if (a.regType != b.regType) return a.regType < b.regType;
    if (a.realmByte != b.realmByte) return a.realmByte < b.realmByte;
    const bool wildA = a.subRealmByte == EM_ANY_SUBREALM;
    const bool wildB = b.subRealmByte == EM_ANY_SUBREALM;
    if (wildA || wildB) {
        // The wildcard sorts after every sub-realm; two wildcards are equal.
        if (wildA != wildB) return wildB;
    } else if (a.subRealmByte != b.subRealmByte) {
        return a.subRealmByte < b.subRealmByte;
    }
    const bool keysA = a.hasKeys(), keysB = b.hasKeys();
    // Keys with values sort before those without, so registrations for particular rows come ahead
    // of the one for all rows. Two without values are equivalent.
    if (!keysA || !keysB) return keysA && !keysB;
    return *a.keys < *b.keys;
}

em_RegKey* em_newRegKey(std::uint32_t maskedSubRealm, em_RegType_t type, std::uint32_t tableIndex,
                        em_TableKeys* keys, em_TableCB* cb, std::uint8_t flag) {
    void* mem = lm::malloc(sizeof(em_RegKey));
    if (mem == nullptr) return nullptr;
    return new (mem) em_RegKey(maskedSubRealm, type, tableIndex, keys, cb, flag);
}

// Counterpart of em_newRegKey: the object was built in lm::malloc memory, so its destructor is
// called by hand and delete must not be used. refCount is not consulted.
void em_deleteRegKey(em_RegKey* key) {
    if (key == nullptr) return;
    key->~em_RegKey();
    lm::free(key);
}
