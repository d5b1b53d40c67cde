/*
 * Builds outgoing name-server signals in single nalloc buffers, a fixed head followed by text. The
 * named builder relies on the zeroing one for its head and terminator, while the path builder
 * writes every byte after the number itself and needs no clearing. When nalloc gives null, so do
 * they.
 */
#include "utils/src/messaging/ns_signals.h"

#include <cstring>

#include "loadmod/src/memory/nalloc.h"

ose::SIGNAL* ns_alloc_zeroed(ose::SIGSELECT signo, std::size_t size) {
    ose::SIGNAL* sig = nalloc(static_cast<ose::OSBUFSIZE>(size), signo);
    // Clearing starts after the signal number nalloc was given; size must be at least 4.
    if (sig != nullptr) std::memset(reinterpret_cast<char*>(sig) + 4, 0, size - 4);
    return sig;
}

ose::SIGNAL* ns_alloc_named(ose::SIGSELECT signo, std::size_t nameOffset, const char* name) {
    const std::size_t len = std::strlen(name);
    // The zeroed spare bytes end the text: "abc" at offset 4 makes 11 bytes, zeros at 7 to 10.
    ose::SIGNAL* sig = ns_alloc_zeroed(signo, nameOffset + len + 4);
    if (sig != nullptr) std::memcpy(reinterpret_cast<char*>(sig) + nameOffset, name, len);
    return sig;
}

ose::SIGNAL* ns_alloc_path(ose::SIGSELECT signo, std::uint32_t subscriptionId, const char* path,
                           const char* name) {
    const std::size_t pathLen = std::strlen(path) + 1;
    const std::size_t nameLen = std::strlen(name) + 1;
    const std::size_t size = NS_PATH_STRING_AREA + pathLen + nameLen;
    ose::SIGNAL* sig = nalloc(static_cast<ose::OSBUFSIZE>(size), signo);
    if (sig == nullptr) return nullptr;
    auto* head = reinterpret_cast<NSSubscribeServicePath*>(sig);
    head->subscriptionId = subscriptionId;
    head->pathOffset = 0;
    // Path "a/" takes 3 bytes with its NUL, so the name starts at 3 in the area, byte 19 of the
    // signal.
    head->nameOffset = static_cast<std::uint32_t>(pathLen);
    char* area = reinterpret_cast<char*>(sig) + NS_PATH_STRING_AREA;
    std::memcpy(area, path, pathLen);
    std::memcpy(area + pathLen, name, nameLen);
    return sig;
}
