// The counting behind AllocationCounter and BlockingCallCounter. This executable replaces the
// global operator new and delete (every form) and the C allocation functions, and interposes the
// pthread, semaphore and sleep calls that lock or wait; each bumps a counter of the calling
// thread and forwards to the C library. Not built with a sanitizer, which has interceptors of
// its own for the same functions.
#include "AllocationCounter.h"
#include "GlibcAllocation.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace
{
// Plain zero-initialised thread-locals: reading them never allocates.
thread_local std::size_t allocations = 0;
thread_local std::size_t deallocations = 0;
// Counts calls rather than time spent: an uncontended lock, or a try-lock that fails at once, adds
// one just as a long wait does.
thread_local std::size_t blockingCalls = 0;

// Resolves the C library's own definition of a function this file interposes. dlsym takes the
// loader's internal lock, not pthread_mutex_lock, so it does not come back here.
template <typename Function>
Function* next (Function*& cached, const char* name) noexcept
{
    // RTLD_NEXT searches the objects loaded after this one, so it finds the C library's
    // definition; a default lookup could return the interposing function itself, which would then
    // call itself without end. The result is kept in the caller's variable, so later calls skip
    // the lookup.
    if (cached == nullptr)
        cached = reinterpret_cast<Function*> (dlsym (RTLD_NEXT, name));

    return cached;
}
} // namespace

// A running total that is never set back to zero. The scoped counters subtract the value they
// stored at their start, so they can nest or overlap without disturbing one another.
std::size_t realtime_checks::allocationsOnThisThread() noexcept
{
    return allocations;
}
std::size_t realtime_checks::deallocationsOnThisThread() noexcept
{
    return deallocations;
}
std::size_t realtime_checks::blockingCallsOnThisThread() noexcept
{
    return blockingCalls;
}

//==============================================================================
// C allocation functions, forwarded to glibc's exported implementations.
extern "C"
{
// Calls the __libc_ name directly instead of going through next(), because dlsym may itself
// allocate and would come back here. The count goes up before the call, so a failed request is
// counted too.
void* malloc (std::size_t size) noexcept
{
    ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    // One call is one allocation whatever the element count; a product of count and size that
    // overflows is left for glibc to reject.
    ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size) noexcept
{
    // A non-zero size counts as one allocation, whether the block is new, resized in place or
    // moved; the old block given up by a move adds no deallocation. Size zero on an existing block
    // makes glibc free it, so that counts as a deallocation instead.
    if (size != 0)
        ++allocations;
    else if (pointer != nullptr)
        ++deallocations;

    return __libc_realloc (pointer, size);
}

void free (void* pointer) noexcept
{
    // Freeing null does nothing, so it is not counted; release() below keeps the same rule for
    // operator delete.
    if (pointer != nullptr)
        ++deallocations;

    __libc_free (pointer);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    // The alignment must be a multiple of the pointer size and a power of two. With 8-byte
    // pointers, 16 passes (16 & 15 is 0), 4 fails the first test, and 24 passes the first but
    // fails the second (24 & 23 is 16). A rejected call returns before the counter, as nothing is
    // requested.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    ++allocations;
    void* pointer = __libc_memalign (alignment, size);

    // Failure is reported through the return value and leaves *result as it was, though the
    // attempt has already been counted.
    if (pointer == nullptr)
        return ENOMEM;

    *result = pointer;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    ++allocations;
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    ++allocations;
    return __libc_pvalloc (size);
}
}

//==============================================================================
// Every form of the global operator new and delete. Each one counts once: they call the
// glibc implementations directly, not the counted C functions above.
namespace
{
// A request for zero bytes becomes one byte, since operator new must return a distinct non-null
// pointer even then, while malloc (0) is allowed to return null, which would be taken for a
// failure here.
void* allocateOrThrow (std::size_t size)
{
    ++allocations;

    if (void* pointer = __libc_malloc (size == 0 ? 1 : size))
        return pointer;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    ++allocations;

    if (void* pointer = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return pointer;

    throw std::bad_alloc();
}

// The same as allocateOrThrow, but failure comes back as null.
void* allocateOrNull (std::size_t size) noexcept
{
    ++allocations;
    return __libc_malloc (size == 0 ? 1 : size);
}

void* allocateAlignedOrNull (std::size_t size, std::align_val_t alignment) noexcept
{
    ++allocations;
    return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);
}

// Serves every delete form: glibc's free accepts blocks from both malloc and memalign and finds
// their size itself, so the size and alignment passed to operator delete are not needed.
void release (void* pointer) noexcept
{
    if (pointer != nullptr)
        ++deallocations;

    __libc_free (pointer);
}
} // namespace

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
// The nothrow forms need the helper that returns null: an exception leaving a noexcept function
// would end the process.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull (size);
}
// The compiler picks the align_val_t forms for types whose alignment exceeds what plain new
// guarantees, for example a struct declared alignas (64).
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull (size, alignment);
}

void operator delete (void* pointer) noexcept
{
    release (pointer);
}
void operator delete[] (void* pointer) noexcept
{
    release (pointer);
}
void operator delete (void* pointer, std::size_t) noexcept
{
    release (pointer);
}
void operator delete[] (void* pointer, std::size_t) noexcept
{
    release (pointer);
}
// A delete expression never selects the nothrow forms; they run when a constructor throws inside
// new (std::nothrow), to give the storage back.
void operator delete (void* pointer, const std::nothrow_t&) noexcept
{
    release (pointer);
}
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept
{
    release (pointer);
}
void operator delete (void* pointer, std::align_val_t) noexcept
{
    release (pointer);
}
void operator delete[] (void* pointer, std::align_val_t) noexcept
{
    release (pointer);
}
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept
{
    release (pointer);
}
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept
{
    release (pointer);
}
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (pointer);
}
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (pointer);
}

//==============================================================================
// Calls that lock or wait. Each counts, then forwards to the C library's definition.
#define TARSIVER_INTERPOSE(returnType, name, parameters, arguments)                                                    \
    extern "C" returnType name parameters                                                                              \
    {                                                                                                                  \
        static returnType (*real) parameters = nullptr;                                                                \
        ++blockingCalls;                                                                                               \
        return next (real, #name) arguments;                                                                           \
    }

// Each line defines one function with its own cached pointer, so pthread_mutex_lock (m) adds one
// and then calls next (real, "pthread_mutex_lock") (m). The name must match the C library's symbol
// exactly, as it is also the lookup string. The pointer starts as a constant null, so the static
// needs no initialisation guard that could lock. Unlocking and signalling are not listed: a lock
// and unlock pair counts once.
TARSIVER_INTERPOSE (int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
TARSIVER_INTERPOSE (int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TARSIVER_INTERPOSE (int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))
TARSIVER_INTERPOSE (int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec* t), (m, c, t))
TARSIVER_INTERPOSE (int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TARSIVER_INTERPOSE (int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TARSIVER_INTERPOSE (int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
TARSIVER_INTERPOSE (int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
TARSIVER_INTERPOSE (int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
TARSIVER_INTERPOSE (int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
TARSIVER_INTERPOSE (int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
TARSIVER_INTERPOSE (int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t))
TARSIVER_INTERPOSE (int, pthread_cond_clockwait,
                    (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const timespec* t), (c, m, k, t))
TARSIVER_INTERPOSE (int, pthread_join, (pthread_t t, void** r), (t, r))
TARSIVER_INTERPOSE (int, sem_wait, (sem_t * s), (s))
TARSIVER_INTERPOSE (int, sem_timedwait, (sem_t * s, const timespec* t), (s, t))
TARSIVER_INTERPOSE (int, sem_clockwait, (sem_t * s, clockid_t c, const timespec* t), (s, c, t))
TARSIVER_INTERPOSE (int, nanosleep, (const timespec* t, timespec* r), (t, r))
TARSIVER_INTERPOSE (int, clock_nanosleep, (clockid_t c, int f, const timespec* t, timespec* r), (c, f, t, r))
TARSIVER_INTERPOSE (int, usleep, (useconds_t u), (u))
TARSIVER_INTERPOSE (int, sched_yield, (), ())

#undef TARSIVER_INTERPOSE
