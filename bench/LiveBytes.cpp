// The counting behind liveHeapBytes(): the C allocation functions replaced, each forwarding to
// glibc's own and adding or removing the usable size of the block.
#include "LiveBytes.h"

#include "../tests/support/GlibcAllocation.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace
{
// Constant-initialised, so it is ready for allocations made before other static objects are
// constructed. Signed, because the blocks' sizes are both added and subtracted.
std::atomic<std::ptrdiff_t> live { 0 };

void* counted (void* pointer) noexcept
{
    if (pointer != nullptr)
        live.fetch_add ((std::ptrdiff_t) malloc_usable_size (pointer), std::memory_order_relaxed);

    return pointer;
}

void uncount (void* pointer) noexcept
{
    if (pointer != nullptr)
        live.fetch_sub ((std::ptrdiff_t) malloc_usable_size (pointer), std::memory_order_relaxed);
}
} // namespace

std::size_t liveHeapBytes() noexcept
{
    // A negative total would convert to a huge size_t, so it reads as 0.
    return (std::size_t) std::max<std::ptrdiff_t> (live.load(), 0);
}

extern "C"
{
void* malloc (std::size_t size) noexcept
{
    return counted (__libc_malloc (size));
}
void* calloc (std::size_t count, std::size_t size) noexcept
{
    return counted (__libc_calloc (count, size));
}
void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    return counted (__libc_memalign (alignment, size));
}
void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    return counted (__libc_memalign (alignment, size));
}

void* realloc (void* pointer, std::size_t size) noexcept
{
    // The old size has to be read first: after the call the block may already be freed or moved.
    // With size 0 a null result adds nothing back.
    uncount (pointer);
    void* result = __libc_realloc (pointer, size);

    // A failed realloc keeps the old block.
    return counted (result != nullptr || size == 0 ? result : pointer);
}

void free (void* pointer) noexcept
{
    // The usable size can only be asked for while the block is still allocated.
    uncount (pointer);
    __libc_free (pointer);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    // The alignment must be a power of two and a multiple of the pointer size: 24 passes the first
    // test with 8-byte pointers, but 24 & 23 is 16, so it is refused.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    void* pointer = counted (__libc_memalign (alignment, size));

    // On failure the caller's pointer stays untouched.
    if (pointer == nullptr)
        return ENOMEM;

    *result = pointer;
    return 0;
}
}
