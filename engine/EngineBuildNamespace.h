#pragma once

// Names the namespace one instruction-set build of the engine compiles into; a build's target defines
// AMALGORA_ENGINE_BUILD (e.g. Avx2) together with its compiler flags. Without it, the baseline.
#ifndef AMALGORA_ENGINE_BUILD
 #define AMALGORA_ENGINE_BUILD Baseline
#endif

// The vector width of the build in bytes. Sums over whole blocks keep one partial sum per lane of it, so
// their rounding follows the build.
#if defined (__AVX512F__)
 #define AMALGORA_ENGINE_VECTOR_BYTES 64
#elif defined (__AVX__)
 #define AMALGORA_ENGINE_VECTOR_BYTES 32
#else
 #define AMALGORA_ENGINE_VECTOR_BYTES 16
#endif
