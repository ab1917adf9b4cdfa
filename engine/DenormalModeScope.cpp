/*
 * Switches the processor's flushing of denormal numbers off or on for the lifetime of a scope
 * object, then restores the saved control word. Scopes must end in reverse order of creation, as
 * locals do. Without MXCSR, reads give 0 and writes do nothing.
 */
#include "engine/DenormalModeScope.h"

#if defined (__SSE__) || defined (_M_X64)
 #include <xmmintrin.h>
 #define AMALGORA_HAS_MXCSR 1
#else
 #define AMALGORA_HAS_MXCSR 0
#endif

std::uint32_t DenormalModeScope::readControlWord() noexcept
{
   #if AMALGORA_HAS_MXCSR
    return (std::uint32_t) _mm_getcsr();
   #else
    return 0;
   #endif
}

void DenormalModeScope::writeControlWord (std::uint32_t word) noexcept
{
   #if AMALGORA_HAS_MXCSR
    _mm_setcsr ((unsigned int) word);
   #else
    (void) word;
   #endif
}

DenormalModeScope::DenormalModeScope() noexcept
    : savedWord (readControlWord())
{
    // Clears only the flush bits; rounding and exception settings stay.
    writeControlWord (savedWord & ~flushBits);
}

DenormalModeScope::~DenormalModeScope() noexcept
{
    writeControlWord (savedWord);
}

FlushDenormalsScope::FlushDenormalsScope() noexcept
    : savedWord (DenormalModeScope::readControlWord())
{
    DenormalModeScope::writeControlWord (savedWord | DenormalModeScope::flushBits);
}

FlushDenormalsScope::~FlushDenormalsScope() noexcept
{
    DenormalModeScope::writeControlWord (savedWord);
}
