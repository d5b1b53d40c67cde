// Wire form of the fixed-size value types: their encoded length and how one
// value is stored into and loaded from its bytes, big-endian throughout.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/be.h"

// Address records carried byte for byte; only their sizes are fixed.
struct smf_MacAddress_t {
    std::uint8_t addr[6];
    friend bool operator==(const smf_MacAddress_t&, const smf_MacAddress_t&) = default;
};
struct smf_UdpAddress_t {
    ose::be_u32 ip;
    ose::be_u16 port;
    ose::be_u16 reserved;
    friend bool operator==(const smf_UdpAddress_t& a, const smf_UdpAddress_t& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};
struct smf_ConnIfIndex_t {
    ose::be_u32 connection;
    ose::be_u32 ifIndex;
    friend bool operator==(const smf_ConnIfIndex_t& a, const smf_ConnIfIndex_t& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};
static_assert(sizeof(smf_MacAddress_t) == 6 && sizeof(smf_UdpAddress_t) == 8 &&
              sizeof(smf_ConnIfIndex_t) == 8);

// smf_wire<T>: `size` bytes on the wire; store() false when the value has no
// wire form (an unsigned long above 32 bits), load() never fails.
template <typename T>
struct smf_wire;

template <>
struct smf_wire<bool> {
    static constexpr std::uint32_t size = 1;
    static bool store(std::uint8_t* p, bool v) {
        p[0] = v ? 1 : 0;
        return true;
    }
    static void load(const std::uint8_t* p, bool& v) { v = p[0] != 0; }
};

template <>
struct smf_wire<int> {
    static constexpr std::uint32_t size = 4;
    static bool store(std::uint8_t* p, int v) {
        ose::store_be32(p, static_cast<std::uint32_t>(v));
        return true;
    }
    static void load(const std::uint8_t* p, int& v) { v = static_cast<int>(ose::load_be32(p)); }
};

template <>
struct smf_wire<unsigned> {
    static constexpr std::uint32_t size = 4;
    static bool store(std::uint8_t* p, unsigned v) {
        ose::store_be32(p, v);
        return true;
    }
    static void load(const std::uint8_t* p, unsigned& v) { v = ose::load_be32(p); }
};

// 4 bytes on the wire as on the 32-bit target, although wider here: a value
// that does not fit is refused, never cut.
template <>
struct smf_wire<unsigned long> {
    static constexpr std::uint32_t size = 4;
    static bool store(std::uint8_t* p, unsigned long v) {
        if (v > UINT32_MAX) return false;
        ose::store_be32(p, static_cast<std::uint32_t>(v));
        return true;
    }
    static void load(const std::uint8_t* p, unsigned long& v) { v = ose::load_be32(p); }
};

template <>
struct smf_wire<unsigned long long> {
    static constexpr std::uint32_t size = 8;
    static bool store(std::uint8_t* p, unsigned long long v) {
        ose::store_be32(p, static_cast<std::uint32_t>(v >> 32));
        ose::store_be32(p + 4, static_cast<std::uint32_t>(v));
        return true;
    }
    static void load(const std::uint8_t* p, unsigned long long& v) {
        v = (static_cast<unsigned long long>(ose::load_be32(p)) << 32) | ose::load_be32(p + 4);
    }
};

template <>
struct smf_wire<double> {
    static constexpr std::uint32_t size = 8;
    static bool store(std::uint8_t* p, double v) {
        unsigned long long bits;
        std::memcpy(&bits, &v, sizeof bits);
        return smf_wire<unsigned long long>::store(p, bits);
    }
    static void load(const std::uint8_t* p, double& v) {
        unsigned long long bits;
        smf_wire<unsigned long long>::load(p, bits);
        std::memcpy(&v, &bits, sizeof v);
    }
};

// Nine 32-bit integers in the standard member order; the host's extra
// members (zone offset and name) are not carried and read back cleared.
template <>
struct smf_wire<std::tm> {
    static constexpr std::uint32_t size = 36;
    static bool store(std::uint8_t* p, const std::tm& v) {
        const int f[9] = {v.tm_sec,  v.tm_min,  v.tm_hour, v.tm_mday, v.tm_mon,
                          v.tm_year, v.tm_wday, v.tm_yday, v.tm_isdst};
        for (int i = 0; i < 9; ++i) ose::store_be32(p + 4 * i, static_cast<std::uint32_t>(f[i]));
        return true;
    }
    static void load(const std::uint8_t* p, std::tm& v) {
        v = std::tm{};
        int* f[9] = {&v.tm_sec,  &v.tm_min,  &v.tm_hour, &v.tm_mday, &v.tm_mon,
                     &v.tm_year, &v.tm_wday, &v.tm_yday, &v.tm_isdst};
        for (int i = 0; i < 9; ++i) *f[i] = static_cast<int>(ose::load_be32(p + 4 * i));
    }
};

// The address records are copied as they stand.
template <typename T>
struct smf_wire_bytes {
    static constexpr std::uint32_t size = sizeof(T);
    static bool store(std::uint8_t* p, const T& v) {
        std::memcpy(p, &v, sizeof v);
        return true;
    }
    static void load(const std::uint8_t* p, T& v) { std::memcpy(&v, p, sizeof v); }
};
template <>
struct smf_wire<smf_MacAddress_t> : smf_wire_bytes<smf_MacAddress_t> {};
template <>
struct smf_wire<smf_UdpAddress_t> : smf_wire_bytes<smf_UdpAddress_t> {};
template <>
struct smf_wire<smf_ConnIfIndex_t> : smf_wire_bytes<smf_ConnIfIndex_t> {};
