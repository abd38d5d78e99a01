#pragma once

#include <cstddef>

// glibc's own allocation functions, exported under these names: an executable that replaces
// malloc and its relatives forwards to them.
extern "C"
{
void* __libc_malloc (std::size_t) noexcept;
void* __libc_calloc (std::size_t, std::size_t) noexcept;
void* __libc_realloc (void*, std::size_t) noexcept;
void __libc_free (void*) noexcept;
void* __libc_memalign (std::size_t, std::size_t) noexcept;
void* __libc_valloc (std::size_t) noexcept;
void* __libc_pvalloc (std::size_t) noexcept;
}
