// Byte buffers: plain vectors, and the one kind that skips zeroing because a read or zlib fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

// AddressSanitizer, as GCC (__SANITIZE_ADDRESS__) and clang (__has_feature) say it is on.
#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_SANITIZER 1
#endif
#endif

namespace kv {

// A plain byte buffer: sized buffers are zeroed.
using Bytes = std::vector<std::uint8_t>;

// Memory for buffers of a MB or more (a save's text): on Linux in whole huge pages where the system
// offers them, so that the kernel maps and zeroes a text of 6 MB in three faults rather than 1500,
// and its reads and writes miss the TLB less; elsewhere, and where huge pages are not offered, as
// operator new gives it. Under AddressSanitizer every buffer comes from operator new, to be checked.
namespace hugepages {

// The size of a huge page on x86-64, the least the kernel maps as one.
inline constexpr std::size_t kPage = std::size_t(2) << 20;

// A buffer of at least this size takes huge pages: half a huge page, so that the memory mapped for a
// buffer (whole huge pages) is never more than twice what it holds.
inline constexpr std::size_t kLeast = kPage / 2;

#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(KV_ADDRESS_SANITIZER)
inline constexpr bool kOffered = true;
#else
inline constexpr bool kOffered = false;
#endif

// True when a buffer of `bytes` comes from allocate() below.
constexpr bool takes(std::size_t bytes) { return kOffered && bytes >= kLeast; }

// The length mapped for a buffer of `bytes`: whole huge pages, so that its last page can be one too.
constexpr std::size_t mappedLength(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(KV_ADDRESS_SANITIZER)
// Maps mappedLength(bytes) bytes at a huge-page boundary and asks the kernel to back them with huge
// pages (a request: where transparent huge pages are off, they are ordinary pages). The mapping
// reads as zeros until written. Throws std::bad_alloc when the address space is exhausted.
inline void* allocate(std::size_t bytes) {
    const std::size_t length = mappedLength(bytes);
    if (length < bytes || length + kPage < length)
        throw std::bad_alloc();
    // One page more than needed, so that a huge-page boundary lies within; the ends outside go.
    void* mapped = ::mmap(nullptr, length + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kPage - 1) / kPage * kPage;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + length + kPage - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// Gives back a buffer of allocate(bytes).
inline void release(void* p, std::size_t bytes) noexcept { ::munmap(p, mappedLength(bytes)); }
#else
inline void* allocate(std::size_t) { throw std::bad_alloc(); }
inline void release(void*, std::size_t) noexcept {}
#endif

} // namespace hugepages

// Allocates as std::allocator does (buffers of several MB in huge pages, see hugepages above), but
// leaves the elements that a sized construction or a resize adds unzeroed. A fill value given
// explicitly (`resize(n, 0)`) is still written.
template <class T>
struct UnzeroedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template <class U>
    UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n <= SIZE_MAX / sizeof(T) && hugepages::takes(n * sizeof(T)))
            return static_cast<T*>(hugepages::allocate(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (hugepages::takes(n * sizeof(T)))
            hugepages::release(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }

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
