// An index with an optional name, as management tables carry references to
// named objects. Copies share the name text, which is reference-counted by
// one byte in front of it.
#pragma once

#include <cstdint>

struct smf_NamedIndex_t {
    static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFF;
    // The empty text written for an absent name.
    static const char nullname[1];

    smf_NamedIndex_t() = default;
    smf_NamedIndex_t(const smf_NamedIndex_t& other);
    smf_NamedIndex_t& operator=(const smf_NamedIndex_t& other);
    ~smf_NamedIndex_t() { cleanup(); }

    // Takes a copy of `text` as the name (none: no name) and clears the
    // index. False, and nothing changed, when no memory is left.
    bool setName(const char* text);
    // Lets go of the name.
    void cleanup();
    // The name, or null when there is none.
    const char* name() const { return name_; }

    // By name only: no name sorts first, then text order.
    bool operator<(const smf_NamedIndex_t& other) const;
    // Same valid index; else same name text when both are named; else same
    // index, or both unnamed.
    bool operator==(const smf_NamedIndex_t& other) const;
    // Same text, or both absent.
    bool operator==(const char* text) const;

    std::uint32_t index = NO_INDEX;

  private:
    void share(char* name);
    char* name_ = nullptr;  // name_[-1] holds the count of sharers
};
