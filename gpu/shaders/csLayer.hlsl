#include "FiLMBindings.hlsli"

// The fast single-precision tanh of the CPU nets (the same rational polynomial, evaluated in the same order
// without fused multiply-adds), its argument clamped at +-7.9988117.
float activation (float v)
{
    if (abs (v) < 0.0004)
        return v;

    const float x = clamp (v, -7.99881172180175781, 7.99881172180175781);
    precise float s = x * x;
    precise float p = s * -2.76076847742355e-16 + 2.00018790482477e-13;
    p = s * p + -8.60467152213735e-11;
    p = s * p + 5.12229709037114e-08;
    p = s * p + 1.48572235717979e-05;
    p = s * p + 6.37261928875436e-04;
    p = x * (s * p + 4.89352455891786e-03);
    precise float q = s * 1.19825839466702e-06 + 1.18534705686654e-04;
    q = s * q + 2.26843463243900e-03;
    q = s * q + 4.89352518554385e-03;
    return p / q;
}

// Input i of the layer at frame s of channel k: the block's own rows for s >= 0, the layer's history ring
// for the frames before the block.
float layerInput (int s, uint i, uint k, uint ringStart, uint head, uint mask)
{
    if (s >= 0)
        return gHIn[(k * P.gN + (uint) s) * P.gInCh + i];

    const uint row = ((uint) (s + (int) P.gHl) + head) & mask;
    return gHist[ringStart + row * P.gInCh + i];
}

// Thread (c, t, k): output channel c of frame t of channel k: the dilated convolution over the current frame,
// t - d and t - 2d, the FiLM scale and shift, the activation, its skip sum and the residual. The threads of
// the layer's input values also write frame t into the ring (or clear the ring when priming).
[numthreads (16, 4, 1)]
void main (uint3 id : SV_DispatchThreadID)
{
    P = gConstants[D.index];
    const uint c = id.x;
    const uint t = id.y;
    const uint k = id.z;

    if (c >= P.gC || k >= P.gNCh)
        return;

    const uint inputs = P.gInCh;
    const uint mask = P.gHistRing - 1;
    const uint head = gHead[0] & mask;
    const uint ringStart = k * P.gHistStride + P.gHistOff;

    if (t < P.gN)
    {
        precise float z = 0.0;

        for (uint b = 0; b < 3; ++b)
        {
            const int s = (int) t - (int) (b * P.gDil);

            for (uint i = 0; i < inputs; ++i)
                z += layerInput (s, i, k, ringStart, head, mask) * gW[P.gDwOff + (b * inputs + i) * P.gC + c];
        }

        const float u = gCond[k * P.gN + t];
        precise float scale = u * gW[P.gFilmWg + c] + gW[P.gFilmBg + c];
        precise float shift = u * gW[P.gFilmWb + c] + gW[P.gFilmBb + c];
        precise float v = (z + gW[P.gDbOff + c]) * scale + shift;
        const float a = activation (v);

        const uint frame = k * P.gN + t;
        precise float residual;

        if (P.gIsLayer0 != 0)
        {
            precise float projection = layerInput ((int) t, 0, k, ringStart, head, mask) * gW[P.gResWOff + c]
                                     + layerInput ((int) t, 1, k, ringStart, head, mask) * gW[P.gResWOff + P.gC + c];
            residual = projection + gW[P.gResBOff + c];
        }
        else
        {
            residual = layerInput ((int) t, c, k, ringStart, head, mask);
        }

        gSkip[frame * P.gC + c] += a;
        gHOut[frame * P.gC + c] = a + residual;
    }

    if (c < inputs)
    {
        if (P.gPriming != 0)
        {
            if (t < P.gHistRing)
                gHist[ringStart + t * inputs + c] = 0.0;
        }
        else if (t < P.gN)
        {
            gHist[ringStart + ((head + P.gHl + t) & mask) * inputs + c] = layerInput ((int) t, c, k, ringStart, head, mask);
        }
    }
}
