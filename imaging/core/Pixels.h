// Pixel buffers that are not cleared when made: a 12-megapixel photo's
// 36 MB would otherwise be written once with zeros before the decoder or
// the turn writes every byte again.
#pragma once

#include <stdint.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    // resize() without a value leaves the new elements as they come.
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    }
};

using PixelVector = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;
