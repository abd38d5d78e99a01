#pragma once

#include <cstddef>

// Bytes of heap in use by the whole process, on every thread: this executable counts every
// allocation and release of the C library's allocator (which operator new uses as well).
std::size_t liveHeapBytes() noexcept;
