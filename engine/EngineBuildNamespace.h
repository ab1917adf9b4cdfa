#pragma once

// Names the namespace one instruction-set build of the engine compiles into; a build's target defines
// AMALGORA_ENGINE_BUILD (e.g. Avx2) together with its compiler flags. Without it, the baseline.
#ifndef AMALGORA_ENGINE_BUILD
 #define AMALGORA_ENGINE_BUILD Baseline
#endif
