// Settings file lookups over one cached copy of the file.
#include "utils/src/oseUtil/cfg_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/nalloc.h"
#include "platform/efs.h"
#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"

int cfgUtilCacheEnabled = 1;
char* cfgUtilCacheDatap = nullptr;
std::size_t cfgUtilCacheLen = 0;
int cfgUtilCacheStat = 0;

namespace {

// The run of the main heap that holds the text.
std::uint32_t cfgUtilCacheRun = 0;

// Text left by an earlier run of the load module in this host process went
// with that run's main heap: it is forgotten, never read or freed.
void forget_stale_cache() {
    if (cfgUtilCacheDatap != nullptr && cfgUtilCacheRun != main_heap_run()) {
        cfgUtilCacheDatap = nullptr;
        cfgUtilCacheLen = 0;
        cfgUtilCacheStat = 0;
    }
}

// Keeps a buffer of at least `size` bytes; size 0 drops it.
int cfgUtilAllocBuffer(std::size_t size) {
    forget_stale_cache();
    if (size == 0) {
        lm::free(cfgUtilCacheDatap);
        cfgUtilCacheDatap = nullptr;
        cfgUtilCacheLen = 0;
    } else if (cfgUtilCacheLen < size || cfgUtilCacheDatap == nullptr) {
        lm::free(cfgUtilCacheDatap);
        // The text outlives the process that loads it: other processes read it.
        cfgUtilCacheDatap = static_cast<char*>(main_heap_alloc_ownerless(size));
        cfgUtilCacheLen = cfgUtilCacheDatap != nullptr ? size : 0;
        cfgUtilCacheRun = main_heap_run();
    }
    return cfgUtilCacheDatap == nullptr ? CFG_UTIL_OUT_OF_MEMORY : CFG_UTIL_SUCCESS;
}

int cfgUtilReadFile(const char* path) {
    if (cfgUtilAllocBuffer(10) != CFG_UTIL_SUCCESS) return CFG_UTIL_OUT_OF_MEMORY;
    std::memset(cfgUtilCacheDatap, 0, 5);
    std::FILE* f = nullptr;
    for (;;) {
        struct ::stat vol {};
        if (ose::stat("/ftl0", &vol) == 0) {
            f = ose::fopen(path, "r");
            if (f != nullptr) break;
            return CFG_UTIL_FILE_NOT_PRES;
        }
        dbgprintf("\r\nWaiting for /ftl0...\r\n");
        ose::delay(1000);
    }
    std::fclose(f);
    struct ::stat st {};
    if (ose::stat(path, &st) != 0) return CFG_UTIL_FILE_STAT_FAILURE;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (cfgUtilAllocBuffer(size + 10) != CFG_UTIL_SUCCESS) return CFG_UTIL_OUT_OF_MEMORY;
    std::memset(cfgUtilCacheDatap, 0, size + 5);
    f = ose::fopen(path, "r");
    if (f == nullptr) return CFG_UTIL_FILE_OPEN_FAILURE;
    // A file that shrank in between reads less; the rest stays cleared.
    const std::size_t got = std::fread(cfgUtilCacheDatap, 1, size, f);
    cfgUtilCacheDatap[got] = '\0';
    std::fclose(f);
    return CFG_UTIL_SUCCESS;
}

bool loaded() {
    forget_stale_cache();
    return cfgUtilCacheLen != 0;
}

// Loads through VUDE when another process asks, so one process fills the
// shared buffer.
void cfgUtilCacheEmpty(const char* path) {
    const ose::PROCESS vude = vude_pid;
    if (vude == 0 || vude == ose::current_process()) {
        cfgUtilFillCache(path);
        return;
    }
    ose::SIGNAL* att = nalloc(4, kCfgVudeGoneSig);
    if (att == nullptr) {
        cfgUtilCacheStat = CFG_UTIL_OUT_OF_MEMORY;
        return;
    }
    ose::OSATTREF ref = ose::attach(&att, vude);
    ose::SIGNAL* req = ose::alloc(sizeof(CfgFillRequest), kCfgFillSig);
    reinterpret_cast<CfgFillRequest*>(req)->path = reinterpret_cast<std::uintptr_t>(path);
    ose::send(&req, vude);
    static const ose::SIGSELECT sel[] = {2, kCfgFillReplySig, kCfgVudeGoneSig};
    ose::SIGNAL* reply = ose::receive(sel);
    if (reply == nullptr) {  // being ended
        ose::detach(&ref);
        return;
    }
    if (reply->sig_no != kCfgVudeGoneSig) ose::detach(&ref);
    ose::free_buf(&reply);
}

}  // namespace

void cfgUtilInit() {
    // A re-created VUDE starts over; the old text is released, not leaked.
    cfgUtilCacheEnabled = 1;
    forget_stale_cache();
    lm::free(cfgUtilCacheDatap);
    cfgUtilCacheDatap = nullptr;
    cfgUtilCacheLen = 0;
    cfgUtilCacheStat = 0;
}

void cfgUtilSetCachable(int flag) {
    cfgUtilCacheEnabled = flag;
}

void cfgUtilFillCache(const char* path) {
    if (loaded()) return;
    // Lookups serve only the default file: another file's text in the cache
    // would answer them with its values.
    if (path != nullptr && std::strcmp(path, kCfgUtilPath) != 0) return;
    cfgUtilCacheStat = cfgUtilReadFile(kCfgUtilPath);
}

int cfgUtilGetField(const char* path, const char* key, char* value, std::uint32_t* length) {
    if (key == nullptr || value == nullptr || length == nullptr) return CFG_UTIL_BAD_PARAM;
    if (path == nullptr) path = kCfgUtilPath;
    const std::uint32_t room = *length;
    if (room > 0) value[0] = '\0';
    *length = 0;
    if (std::strcmp(path, kCfgUtilPath) != 0) return CFG_UTIL_BAD_PARAM;
    if (!loaded()) cfgUtilCacheEmpty(path);
    if (!loaded()) return cfgUtilCacheStat != 0 ? cfgUtilCacheStat : CFG_UTIL_OUT_OF_MEMORY;
    if (cfgUtilCacheStat != CFG_UTIL_SUCCESS) return cfgUtilCacheStat;

    const std::size_t klen = std::strlen(key);
    bool found = false;
    const char* text = cfgUtilCacheDatap;
    for (const char* line = text; *line != '\0';) {
        if (klen > 0 && std::strncmp(line, key, klen) == 0 && line[klen] == ' ') {
            found = true;
            const char* open = std::strchr(line + klen, '"');
            if (open != nullptr && room > 0) {
                const char* start = open + 1;
                const char* close = std::strchr(start, '"');
                std::size_t n =
                    close != nullptr ? static_cast<std::size_t>(close - start) : std::strlen(start);
                if (n > room - 1) n = room - 1;
                std::memcpy(value, start, n);
                value[n] = '\0';
                *length = static_cast<std::uint32_t>(n);
            }
            break;
        }
        const char* nl = std::strchr(line, '\n');
        if (nl == nullptr) break;
        line = nl + 1;
        while (*line == '\n') ++line;
    }
    if (!cfgUtilCacheEnabled) cfgUtilAllocBuffer(0);
    return found ? CFG_UTIL_SUCCESS : CFG_UTIL_VAL_NOT_PRES;
}

unsigned long cfgUtilGetFieldLong(const char* path, const char* key, unsigned long def) {
    char value[100];
    std::uint32_t len = sizeof value;
    if (cfgUtilGetField(path, key, value, &len) != CFG_UTIL_SUCCESS) return def;
    return std::strtoul(value, nullptr, 0);
}

const char* cfgUtilGetContents() {
    if (!loaded()) cfgUtilCacheEmpty(kCfgUtilPath);
    if (!loaded() || cfgUtilCacheStat != CFG_UTIL_SUCCESS) return cfgUtilPrintErr(cfgUtilCacheStat);
    return cfgUtilCacheDatap;
}

const char* cfgUtilPrintErr(int code) {
    static const char* const kNames[] = {
        "CFG_UTIL_SUCCESS",           "CFG_UTIL_BAD_PARAM",         "CFG_UTIL_FILE_NOT_PRES",
        "CFG_UTIL_KEY_NOT_PRES",      "CFG_UTIL_VAL_NOT_PRES",      "CFG_UTIL_BAD_VAL_FORMAT",
        "CFG_UTIL_FILE_STAT_FAILURE", "CFG_UTIL_FILE_OPEN_FAILURE", "CFG_UTIL_OUT_OF_MEMORY",
    };
    if (code < 0 || code > CFG_UTIL_OUT_OF_MEMORY) return "UNKNOWN CFGUTIL ERROR";
    return kNames[code];
}
