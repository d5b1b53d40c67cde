// Key values of a table row as raw TLV entries in key-tag order, shared by
// the registrations, requests and replays that select rows with them, and
// the ordering and matching rules on them.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/framework/em_table_props.h"

class em_TableKeys {
  public:
    // Keys over the key entries at the front of data[0, length) (see
    // getTlvLengthOfKeys), copied when `copy` is set, else used in place
    // (the caller keeps the bytes alive). Count 1. None when a copy cannot
    // be allocated.
    static em_TableKeys* newInstance(const em_TableProps_t* props, std::uint32_t length,
                                     const std::uint8_t* data, bool copy);
    // Keys over exactly these entry bytes (copied when `copy`).
    static em_TableKeys* fromEntries(std::uint32_t length, const std::uint8_t* data, bool copy);

    void addRef() { ++refCount_; }
    // Drops one reference; the last one destroys the object.
    void release();

    std::uint32_t length() const { return length_; }
    const std::uint8_t* data() const { return data_; }
    bool empty() const { return length_ == 0; }

    // Request keys (this) against registered keys: entries of one side whose
    // tag the other lacks are skipped; entries of a common tag must be equal.
    bool keysMatch(const em_TableKeys& registered) const;
    bool operator<(const em_TableKeys& other) const;
    bool operator==(const em_TableKeys& other) const;

  private:
    em_TableKeys() = default;
    ~em_TableKeys();

    std::uint32_t refCount_ = 1;
    std::uint16_t length_ = 0;
    std::uint16_t flags_ = 0;  // OWNED: the bytes are ours
    const std::uint8_t* data_ = nullptr;

    static constexpr std::uint16_t OWNED = 0x8000;
};

// Bytes taken by the key entries at the front of data[0, length): entries
// whose tags follow the properties' key tags in order, with their padding,
// as far as they lie whole inside the data.
std::uint32_t getTlvLengthOfKeys(const em_TableProps_t* props, std::uint32_t length,
                                 const std::uint8_t* data);
// Order of two key entry runs: a non-empty set before an empty one; entry by
// entry the smaller tag, then the contents byte-wise, then the shorter;
// a set that still has entries when the other ran out is less.
bool lessOfKeyFields(std::uint32_t lenA, const std::uint8_t* a, std::uint32_t lenB,
                     const std::uint8_t* b);
