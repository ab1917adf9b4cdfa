#include "FiLMBindings.hlsli"

// Thread (t, k): frame t of channel k becomes layer 0's input pair, and its skip sums start from zero.
[numthreads (64, 1, 1)]
void main (uint3 id : SV_DispatchThreadID)
{
    uint frame;

    if (! beginFrameThread (id, frame))
        return;

    gHIn[frame * P.gInCh] = gIn[frame] * P.gNormFactorInv;

    if (P.gInCh > 1)
        gHIn[frame * P.gInCh + 1] = gCond[frame];

    for (uint c = 0; c < P.gC; ++c)
        gSkip[frame * P.gC + c] = 0.0;
}
