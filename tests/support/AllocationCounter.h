#pragma once

// Scoped counters of what the calling thread does between construction and count(). Only the
// real-time test executable defines them (tests/realtime/AllocationCounter.cpp), together with
// the replaced allocation functions and the intercepted blocking calls that feed them. Other
// threads (the framework's background loaders, say) are not counted.
//
//     AllocationCounter allocations;
//     BlockingCallCounter blockingCalls;
//     processor.processBlock (buffer, midi);
//     EXPECT_EQ (allocations.count(), 0u);
//     EXPECT_EQ (blockingCalls.count(), 0u);

#include <cstddef>

namespace realtime_checks
{
// Allocations (every operator new form, malloc, calloc, realloc, the aligned allocators) and
// deallocations (every operator delete form, free) made so far on the calling thread.
std::size_t allocationsOnThisThread() noexcept;
std::size_t deallocationsOnThisThread() noexcept;
// Calls that lock or wait, made so far on the calling thread: pthread mutex, rwlock and spin
// locks (try-locks included), condition-variable and semaphore waits, sleeps, yields and joins.
std::size_t blockingCallsOnThisThread() noexcept;
} // namespace realtime_checks

// Heap allocations on this thread since construction (or the last reset).
class AllocationCounter
{
public:
    AllocationCounter() noexcept { reset(); }

    std::size_t count() const noexcept { return realtime_checks::allocationsOnThisThread() - allocationsAtStart; }
    std::size_t deallocations() const noexcept
    {
        return realtime_checks::deallocationsOnThisThread() - deallocationsAtStart;
    }

    void reset() noexcept
    {
        allocationsAtStart = realtime_checks::allocationsOnThisThread();
        deallocationsAtStart = realtime_checks::deallocationsOnThisThread();
    }

private:
    std::size_t allocationsAtStart = 0;
    std::size_t deallocationsAtStart = 0;
};

// Locks taken and waits made on this thread since construction (or the last reset).
class BlockingCallCounter
{
public:
    BlockingCallCounter() noexcept { reset(); }

    std::size_t count() const noexcept { return realtime_checks::blockingCallsOnThisThread() - callsAtStart; }
    void reset() noexcept { callsAtStart = realtime_checks::blockingCallsOnThisThread(); }

private:
    std::size_t callsAtStart = 0;
};
