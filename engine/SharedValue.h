#pragma once

#include <atomic>
#include <cmath>
#include <limits>

// Accesses to plain values that one thread writes while another reads them. The audio thread
// never waits on any of these: every access is a single lock-free load or store.
namespace shared
{
template <typename T>
inline T load (const T& value) noexcept
{
    static_assert (std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T> (const_cast<T&> (value)).load (std::memory_order_relaxed);
}

template <typename T>
inline void store (T& value, T newValue) noexcept
{
    std::atomic_ref<T> (value).store (newValue, std::memory_order_relaxed);
}

// Release store of an index whose data was written before it.
template <typename T>
inline void publish (T& value, T newValue) noexcept
{
    std::atomic_ref<T> (value).store (newValue, std::memory_order_release);
}

// Acquire load of an index published with publish().
template <typename T>
inline T acquire (const T& value) noexcept
{
    return std::atomic_ref<T> (const_cast<T&> (value)).load (std::memory_order_acquire);
}

// Truncation toward zero that is defined for every input: NaN gives 0, values beyond the int
// range give its limits.
inline int truncateToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();

    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();

    return (int) value;
}
} // namespace shared
