#include "FiLMBindings.hlsli"

// Thread (t, k): the linear head over frame t's skip sums of channel k. Thread (0, 0) then moves the ring
// position shared by every layer past this block, after all layers have read it: the next block's history
// is this block's last frames whatever its own length (a priming run sets it back to the start).
[numthreads (64, 1, 1)]
void main (uint3 id : SV_DispatchThreadID)
{
    uint frame;

    if (! beginFrameThread (id, frame))
        return;

    precise float sum = 0.0;

    for (uint c = 0; c < P.gC; ++c)
        sum += gSkip[frame * P.gC + c] * gW[P.gOutWOff + c];

    gOut[frame] = sum + gW[P.gOutBOff];

    if (id.x == 0 && id.y == 0)
        gHead[0] = P.gPriming != 0 ? 0 : gHead[0] + P.gN;
}
