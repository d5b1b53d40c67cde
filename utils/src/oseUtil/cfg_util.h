// The board's settings file "/ftl0/cfgUtil": lines of a key, one space and
// a double-quoted value, read once into a cache shared by the load module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"

enum : int {
    CFG_UTIL_SUCCESS = 0,
    CFG_UTIL_BAD_PARAM = 1,
    CFG_UTIL_FILE_NOT_PRES = 2,
    CFG_UTIL_KEY_NOT_PRES = 3,
    CFG_UTIL_VAL_NOT_PRES = 4,
    CFG_UTIL_BAD_VAL_FORMAT = 5,
    CFG_UTIL_FILE_STAT_FAILURE = 6,
    CFG_UTIL_FILE_OPEN_FAILURE = 7,
    CFG_UTIL_OUT_OF_MEMORY = 8,
};

inline constexpr const char* kCfgUtilPath = "/ftl0/cfgUtil";
inline constexpr std::uint32_t kCfgFillSig = 0x1824, kCfgFillReplySig = 0x1825;
inline constexpr std::uint32_t kCfgVudeGoneSig = 0x180E;

// Cache-fill request to VUDE; the path pointer is pointer-sized here (a
// 20-byte signal with the pointer at 16 on the target).
struct CfgFillRequest {
    ose::be_u32 sig_no;
    ose::be_u32 w4[3];
    ose::be_u64 path;
};
static_assert(offsetof(CfgFillRequest, path) == 16 && sizeof(CfgFillRequest) == 24);

extern int cfgUtilCacheEnabled;
extern char* cfgUtilCacheDatap;
extern std::size_t cfgUtilCacheLen;
extern int cfgUtilCacheStat;

void cfgUtilInit();
void cfgUtilSetCachable(int flag);
void cfgUtilFillCache(const char* path);
int cfgUtilGetField(const char* path, const char* key, char* value, std::uint32_t* length);
unsigned long cfgUtilGetFieldLong(const char* path, const char* key, unsigned long def);
const char* cfgUtilGetContents();
const char* cfgUtilPrintErr(int code);
