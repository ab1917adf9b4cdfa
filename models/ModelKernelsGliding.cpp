// The FiLMHybrid slices' gliding forms (each frame takes its own FiLM setting while the conditioning moves),
// from the bodies of ModelKernels.cpp but compiled as a unit of their own, once per instruction-set build
// like it: in one unit with the forms at rest they would change how the compiler inlines those.
#define AMALGORA_MODEL_GLIDING_UNIT 1
#include "models/ModelKernels.cpp"
