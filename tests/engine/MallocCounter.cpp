#include "MallocCounter.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define AMALGORA_COUNT_MALLOC 0
#else
 #define AMALGORA_COUNT_MALLOC 1
#endif

namespace
{
thread_local bool counting = false;
thread_local int calls = 0;
} // namespace

#if AMALGORA_COUNT_MALLOC
// glibc's own entry points; the definitions below take the place of malloc, calloc and realloc for the
// whole test binary and forward every call.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    if (counting)
        ++calls;

    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (counting)
        ++calls;

    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* memory, std::size_t size)
{
    if (counting)
        ++calls;

    return __libc_realloc (memory, size);
}
#endif

MallocCounter::MallocCounter() noexcept
{
    calls = 0;
    counting = true;
}

MallocCounter::~MallocCounter() noexcept
{
    counting = false;
}

int MallocCounter::count() const noexcept
{
    return calls;
}

bool MallocCounter::available() noexcept
{
    return AMALGORA_COUNT_MALLOC != 0;
}
