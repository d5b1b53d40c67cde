// Standard-container allocator on the load module's heap, so that the
// libraries' maps and lists live where the rest of their memory does. It
// throws std::bad_alloc on exhaustion; the flat interfaces turn that into
// their out-of-memory code.
#pragma once

#include <cstddef>
#include <map>
#include <new>
#include <string>

#include "loadmod/src/memory/lm_malloc.h"

template <typename T>
struct LmAllocator {
    using value_type = T;

    LmAllocator() = default;
    template <typename U>
    LmAllocator(const LmAllocator<U>&) {}  // NOLINT: rebinding, as the standard needs

    T* allocate(std::size_t n) {
        void* p = lm::malloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { lm::free(p); }

    template <typename U>
    bool operator==(const LmAllocator<U>&) const {
        return true;
    }
};

using LmString = std::basic_string<char, std::char_traits<char>, LmAllocator<char>>;

// An ordered map whose nodes come from the load module's heap.
template <typename K, typename V, typename Less = std::less<>>
using LmMap = std::map<K, V, Less, LmAllocator<std::pair<const K, V>>>;
