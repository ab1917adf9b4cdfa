// Part of ModelKernels.cpp, included inside its namespace in the AVX-512 build: the 8- and 24-channel
// FiLMHybrid layers with their inputs planar. Frame-major, eight channels fill half a vector, and every
// product needs its input broadcast by a shuffle on the ports that also do the arithmetic (24 channels take
// three half-width vectors); planar, a vector holds 16 frames of one channel and each weight comes broadcast
// from memory. Every value takes the same operations in the same order as in the frame-major bodies, so
// the outputs are theirs bit for bit.
//
// Layer l's input is FiLMHybridNet::planes[l]: row k (planeStride (l) values) holds input k's history, then
// the slice. The filmed values and the skip sums are C rows of subBlockFrames values in planarWork.

// Lanes 0 to n - 1 of a 16-frame vector.
inline __mmask16 firstLanes (int n) noexcept
{
    return (__mmask16) ((1u << n) - 1u);
}

// A layer's convolution over a slice, bias and FiLM scale and shift included, into C rows of filmed values:
// each output sums its products from zero in the order of the packed rows (tap, then input), as ConvKernel.
template <int C, int In, bool Gliding>
struct PlanarConv
{
    static constexpr int span = FiLMHybridNet8::subBlockFrames;

    const float* rows;  // In rows, the slice's frame 0 at column pastFrames
    int stride, pastFrames, dilation;
    const float* weights;
    const float* bias;
    const float* scale;
    const float* shift;
    const float* conditioning;  // the slice's conditioning values (gliding only)
    const float* filmWeights;
    const float* filmBiases;
    float* filmed;

    // Frames t to t + 16 B - 1; with a mask, B is 1 and only its lanes are read and written.
    template <int B, bool Masked>
    void run (int t, __mmask16 mask) const noexcept
    {
        __m512 acc[B][C];

        for (int j = 0; j < B; ++j)
            for (int o = 0; o < C; ++o)
                acc[j][o] = _mm512_setzero_ps();

        for (int b = 0; b < 3; ++b)
        {
            const float* in = rows + pastFrames + t - b * dilation;
            const float* w = weights + b * In * C;

#pragma GCC unroll 1
            for (int k = 0; k < In; ++k, w += C)
            {
                __m512 x[B];

                for (int j = 0; j < B; ++j)
                    x[j] = Masked ? _mm512_maskz_loadu_ps (mask, in + k * stride + 16 * j)
                                  : _mm512_loadu_ps (in + k * stride + 16 * j);

                // Unrolled, so that the accumulators stay in registers.
#pragma GCC unroll 24
                for (int o = 0; o < C; ++o)
                {
                    const auto weight = _mm512_set1_ps (w[o]);

                    for (int j = 0; j < B; ++j)
                        acc[j][o] = _mm512_add_ps (acc[j][o], _mm512_mul_ps (x[j], weight));
                }
            }
        }

        for (int j = 0; j < B; ++j)
        {
            __m512 x {};

            if constexpr (Gliding)
                x = Masked ? _mm512_maskz_loadu_ps (mask, conditioning + t + 16 * j)
                           : _mm512_loadu_ps (conditioning + t + 16 * j);

            for (int o = 0; o < C; ++o)
            {
                const auto biased = _mm512_add_ps (acc[j][o], _mm512_set1_ps (bias[o]));
                __m512 value;

                if constexpr (Gliding)
                {
                    const auto frameScale = _mm512_add_ps (_mm512_mul_ps (x, _mm512_set1_ps (filmWeights[o])),
                                                           _mm512_set1_ps (filmBiases[o]));
                    const auto frameShift = _mm512_add_ps (_mm512_mul_ps (x, _mm512_set1_ps (filmWeights[C + o])),
                                                           _mm512_set1_ps (filmBiases[C + o]));
                    value = _mm512_add_ps (_mm512_mul_ps (biased, frameScale), frameShift);
                }
                else
                {
                    const auto scaled = _mm512_mul_ps (biased, _mm512_set1_ps (scale[o]));
                    value = _mm512_add_ps (scaled, _mm512_set1_ps (shift[o]));
                }

                float* at = filmed + o * span + t + 16 * j;

                if constexpr (Masked)
                    _mm512_mask_storeu_ps (at, mask, value);
                else
                    _mm512_storeu_ps (at, value);
            }
        }
    }

    void runFrames (int frames) const noexcept
    {
        constexpr int group = C == 8 ? 2 : 1;
        int t = 0;

        for (; t + 16 * group <= frames; t += 16 * group)
            run<group, false> (t, 0);

        for (; t + 16 <= frames; t += 16)
            run<1, false> (t, 0);

        if (t < frames)
            run<1, true> (t, firstLanes (frames - t));
    }
};

// The activations of one row of frames values, four packets side by side where the row has them (a whole
// slice's row is 16 packets), then one at a time with the last one masked; finish (at, activations, mask)
// takes each packet on.
template <typename Finish>
void activateRow (const float* filmed, int frames, const Finish& finish) noexcept
{
    constexpr int n = 4;
    int i = 0;

    for (; i + 16 * n <= frames; i += 16 * n)
    {
        __m512 values[n];

        for (int j = 0; j < n; ++j)
            values[j] = _mm512_loadu_ps (filmed + i + 16 * j);

        tanhPacketsAsChosen<V16> (values);

        for (int j = 0; j < n; ++j)
            finish (i + 16 * j, values[j], (__mmask16) 0xffff);
    }

    for (; i < frames; i += 16)
    {
        const auto mask = firstLanes (frames - i < 16 ? frames - i : 16);
        __m512 values[1] { _mm512_maskz_loadu_ps (mask, filmed + i) };
        tanhPacketsAsChosen<V16> (values);
        finish (i, values[0], mask);
    }
}

// One row of a layer after the first: the activation, its sum into the skip sums and, unless output is null
// (the last layer, whose output no layer reads), the residual sum with the layer's input.
inline void activatePlanarRow (const float* filmed, const float* input, float* skip, float* output,
                               int frames) noexcept
{
    activateRow (filmed, frames, [=] (int at, __m512 activation, __mmask16 mask)
    {
        _mm512_mask_storeu_ps (skip + at, mask, _mm512_add_ps (_mm512_maskz_loadu_ps (mask, skip + at), activation));

        if (output != nullptr)
            _mm512_mask_storeu_ps (output + at, mask,
                                   _mm512_add_ps (activation, _mm512_maskz_loadu_ps (mask, input + at)));
    });
}

// One row of the first layer: the skip sums start from its activations and the residual is the projection
// of the input pair (its two products, then its bias).
inline void activateFirstPlanarRow (const float* filmed, const float* samples, const float* conditioning,
                                    float sampleWeight, float conditioningWeight, float projectionBias,
                                    float* skip, float* output, int frames) noexcept
{
    activateRow (filmed, frames, [=] (int at, __m512 activation, __mmask16 mask)
    {
        const auto products = _mm512_add_ps (_mm512_mul_ps (_mm512_maskz_loadu_ps (mask, samples + at),
                                                            _mm512_set1_ps (sampleWeight)),
                                             _mm512_mul_ps (_mm512_maskz_loadu_ps (mask, conditioning + at),
                                                            _mm512_set1_ps (conditioningWeight)));
        const auto projection = _mm512_add_ps (products, _mm512_set1_ps (projectionBias));
        _mm512_mask_storeu_ps (skip + at, mask, _mm512_add_ps (_mm512_setzero_ps(), activation));
        _mm512_mask_storeu_ps (output + at, mask, _mm512_add_ps (activation, projection));
    });
}

template <int C, int L, bool Gliding>
void planarSlice (FiLMHybridNet<C, L>& net, const float* pairs, float* hiddenBuffer, int frames) noexcept
{
    constexpr int span = FiLMHybridNet<C, L>::subBlockFrames;
    float* filmed = net.planarWork.data();
    float* skip = filmed + C * span;

    // The input pairs into the first layer's two rows, after their history.
    float* samples = net.planes[0].data() + net.historyLength[0];
    float* conditioning = samples + net.planeStride (0);

    for (int t = 0; t < frames; ++t)
    {
        samples[t] = pairs[2 * t];
        conditioning[t] = pairs[2 * t + 1];
    }

    for (int l = 0; l < L; ++l)
    {
        const auto layer = (size_t) l;
        const int h = net.historyLength[layer];
        const int stride = net.planeStride (l);
        float* rows = net.planes[layer].data();
        const float* filmWeights = net.filmWeight.data() + 2 * C * l;
        const float* filmBiases = net.filmBias.data() + 2 * C * l;

        const auto convolve = [&] (auto inputs)
        {
            constexpr int In = decltype (inputs)::value;
            const PlanarConv<C, In, Gliding> kernel { rows, stride, h, net.dilation[layer],
                                                      net.convWeight[layer].data(), net.convBias[layer].data(),
                                                      net.filmScale[layer].data(), net.filmShift[layer].data(),
                                                      conditioning, filmWeights, filmBiases, filmed };
            kernel.runFrames (frames);
        };

        float* next = l + 1 < L ? net.planes[layer + 1].data() + net.historyLength[layer + 1] : nullptr;
        const int nextStride = l + 1 < L ? net.planeStride (l + 1) : 0;

        if (l == 0)
        {
            convolve (std::integral_constant<int, 2> {});
            const float* w = net.resProjWeight.data();
            const float* projectionBias = net.resProjBias.data();

            for (int o = 0; o < C; ++o)
                activateFirstPlanarRow (filmed + o * span, samples, conditioning, w[o], w[C + o], projectionBias[o],
                                        skip + o * span, next + o * nextStride, frames);
        }
        else
        {
            convolve (std::integral_constant<int, C> {});

            for (int o = 0; o < C; ++o)
                activatePlanarRow (filmed + o * span, rows + o * stride + h, skip + o * span,
                                   next != nullptr ? next + o * nextStride : nullptr, frames);
        }
    }

    // Each row keeps the last h values of its history and the slice: only now, as every layer reads the
    // conditioning from the first layer's rows.
    for (size_t l = 0; l < (size_t) L; ++l)
    {
        const int h = net.historyLength[l];
        const int stride = net.planeStride ((int) l);

        for (int k = 0; k < net.inChannels[l]; ++k)
        {
            float* row = net.planes[l].data() + k * stride;
            std::memmove (row, row + frames, sizeof (float) * (size_t) h);
        }
    }

    for (int t = 0; t < frames; ++t)
        for (int o = 0; o < C; ++o)
            hiddenBuffer[t * C + o] = skip[o * span + t];
}
