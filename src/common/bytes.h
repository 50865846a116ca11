// Byte buffers: plain vectors, and the one kind that skips zeroing because a read or zlib fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv {

// A plain byte buffer: sized buffers are zeroed.
using Bytes = std::vector<std::uint8_t>;

// Allocates as std::allocator does, but leaves the elements that a sized construction or a resize
// adds unzeroed. A fill value given explicitly (`resize(n, 0)`) is still written.
template <class T>
struct UnzeroedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template <class U>
    UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A buffer whose growth leaves the new bytes unzeroed. Used only where a file read or zlib fills the
// whole buffer right after it grows: zeroing several MB first would cost a tenth of an unpack.
using UnzeroedBytes = std::vector<std::uint8_t, UnzeroedAllocator<std::uint8_t>>;

} // namespace kv
