#include "models/ModelKernels.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>

// Compiled once into the library for the baseline and once more per wider build (models/CMakeLists.txt),
// each time into the namespace AMALGORA_MODEL_BUILD names. Only intrinsics do the arithmetic here: the
// wider copies hold no library code that a baseline caller could end up running.
#ifndef AMALGORA_MODEL_BUILD
 #define AMALGORA_MODEL_BUILD Baseline
 #define AMALGORA_MODEL_BASELINE 1
#endif

#define AMALGORA_MODEL_STRING2(name) #name
#define AMALGORA_MODEL_STRING(name) AMALGORA_MODEL_STRING2 (name)

namespace ModelKernelBuilds::AMALGORA_MODEL_BUILD
{
namespace
{
//==================================================================================================
// One vector width each. The operations are those of Eigen 3.4.0's SSE packets, the models' reference:
// min and max take their operands in Eigen's order (which gives std::min's answer for a NaN), a
// multiply-add is a product and then a sum, and a comparison gives a mask that select and keep use.
struct V4
{
    using T = __m128;
    using I = __m128i;
    using M = __m128;
    static constexpr int width = 4;

    static T load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, T v) noexcept { _mm_storeu_ps (p, v); }
    static T set1 (float v) noexcept { return _mm_set1_ps (v); }
    static T zero() noexcept { return _mm_setzero_ps(); }
    static T add (T a, T b) noexcept { return _mm_add_ps (a, b); }
    static T sub (T a, T b) noexcept { return _mm_sub_ps (a, b); }
    static T mul (T a, T b) noexcept { return _mm_mul_ps (a, b); }
    static T div (T a, T b) noexcept { return _mm_div_ps (a, b); }
    static T min (T a, T b) noexcept { return _mm_min_ps (b, a); }
    static T max (T a, T b) noexcept { return _mm_max_ps (b, a); }
    static T bits (int pattern) noexcept { return _mm_castsi128_ps (_mm_set1_epi32 (pattern)); }
    static T bitAnd (T a, T b) noexcept { return _mm_and_ps (a, b); }
    static T bitXor (T a, T b) noexcept { return _mm_xor_ps (a, b); }
    static M less (T a, T b) noexcept { return _mm_cmplt_ps (a, b); }
    static M greater (T a, T b) noexcept { return _mm_cmpgt_ps (a, b); }
    static T select (M mask, T a, T b) noexcept { return _mm_or_ps (_mm_andnot_ps (mask, b), _mm_and_ps (mask, a)); }
    static T keep (M mask, T a) noexcept { return _mm_and_ps (mask, a); }
    static I truncate (T a) noexcept { return _mm_cvttps_epi32 (a); }
    static I subtract (I a, I b) noexcept { return _mm_sub_epi32 (a, b); }
    static T powerOfTwo (I e) noexcept { return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (e, _mm_set1_epi32 (127)), 23)); }
    static I half (I a) noexcept { return _mm_srai_epi32 (a, 1); }

    // Eigen's SSE2 floor: rounds to a whole number by adding and taking away 2^23, then steps down where
    // that rounded up. It is the exact floor of every float (a NaN kept), so the wider builds' rounding
    // instruction gives the same bits.
    static T floor (T a) noexcept
    {
        const auto limit = set1 (8388608.0f);
        const auto absolute = bitAnd (a, bits (0x7fffffff));
        auto r = add (absolute, limit);
        __asm__ ("" : "+x"(r));
        r = sub (r, limit);
        r = select (less (absolute, limit), select (less (a, zero()), bitXor (r, bits ((int) 0x80000000)), r), a);
        return sub (r, keep (greater (r, a), set1 (1.0f)));
    }
};

#if defined(__AVX2__)
struct V8
{
    using T = __m256;
    using I = __m256i;
    using M = __m256;
    static constexpr int width = 8;

    static T load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, T v) noexcept { _mm256_storeu_ps (p, v); }
    static T set1 (float v) noexcept { return _mm256_set1_ps (v); }
    static T zero() noexcept { return _mm256_setzero_ps(); }
    static T add (T a, T b) noexcept { return _mm256_add_ps (a, b); }
    static T sub (T a, T b) noexcept { return _mm256_sub_ps (a, b); }
    static T mul (T a, T b) noexcept { return _mm256_mul_ps (a, b); }
    static T div (T a, T b) noexcept { return _mm256_div_ps (a, b); }
    static T min (T a, T b) noexcept { return _mm256_min_ps (b, a); }
    static T max (T a, T b) noexcept { return _mm256_max_ps (b, a); }
    static T bits (int pattern) noexcept { return _mm256_castsi256_ps (_mm256_set1_epi32 (pattern)); }
    static T bitAnd (T a, T b) noexcept { return _mm256_and_ps (a, b); }
    static T bitXor (T a, T b) noexcept { return _mm256_xor_ps (a, b); }
    static M less (T a, T b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OS); }
    static M greater (T a, T b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OS); }
    static T select (M mask, T a, T b) noexcept { return _mm256_blendv_ps (b, a, mask); }
    static T keep (M mask, T a) noexcept { return _mm256_and_ps (mask, a); }
    static I truncate (T a) noexcept { return _mm256_cvttps_epi32 (a); }
    static I subtract (I a, I b) noexcept { return _mm256_sub_epi32 (a, b); }
    static T powerOfTwo (I e) noexcept { return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (e, _mm256_set1_epi32 (127)), 23)); }
    static I half (I a) noexcept { return _mm256_srai_epi32 (a, 1); }
    static T floor (T a) noexcept { return _mm256_floor_ps (a); }
};
#endif

#if defined(__AVX512F__)
struct V16
{
    using T = __m512;
    using I = __m512i;
    using M = __mmask16;
    static constexpr int width = 16;

    static T load (const float* p) noexcept { return _mm512_loadu_ps (p); }
    static void store (float* p, T v) noexcept { _mm512_storeu_ps (p, v); }
    static T set1 (float v) noexcept { return _mm512_set1_ps (v); }
    static T zero() noexcept { return _mm512_setzero_ps(); }
    static T add (T a, T b) noexcept { return _mm512_add_ps (a, b); }
    static T sub (T a, T b) noexcept { return _mm512_sub_ps (a, b); }
    static T mul (T a, T b) noexcept { return _mm512_mul_ps (a, b); }
    static T div (T a, T b) noexcept { return _mm512_div_ps (a, b); }
    static T min (T a, T b) noexcept { return _mm512_min_ps (b, a); }
    static T max (T a, T b) noexcept { return _mm512_max_ps (b, a); }
    static T bits (int pattern) noexcept { return _mm512_castsi512_ps (_mm512_set1_epi32 (pattern)); }
    static T bitAnd (T a, T b) noexcept { return _mm512_and_ps (a, b); }
    static T bitXor (T a, T b) noexcept { return _mm512_xor_ps (a, b); }
    static M less (T a, T b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_LT_OS); }
    static M greater (T a, T b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GT_OS); }
    static T select (M mask, T a, T b) noexcept { return _mm512_mask_blend_ps (mask, b, a); }
    static T keep (M mask, T a) noexcept { return _mm512_maskz_mov_ps (mask, a); }
    static I truncate (T a) noexcept { return _mm512_cvttps_epi32 (a); }
    static I subtract (I a, I b) noexcept { return _mm512_sub_epi32 (a, b); }
    static T powerOfTwo (I e) noexcept { return _mm512_castsi512_ps (_mm512_slli_epi32 (_mm512_add_epi32 (e, _mm512_set1_epi32 (127)), 23)); }
    static I half (I a) noexcept { return _mm512_srai_epi32 (a, 1); }
    static T floor (T a) noexcept { return _mm512_floor_ps (a); }
};
#endif

// The widest vector of this build, and the widest whose width divides n (for rows of n channels).
#if defined(__AVX512F__)
using Widest = V16;
template <int n>
using WidestFor = std::conditional_t<n % 16 == 0, V16, std::conditional_t<n % 8 == 0, V8, V4>>;
#elif defined(__AVX2__)
using Widest = V8;
template <int n>
using WidestFor = std::conditional_t<n % 8 == 0, V8, V4>;
#else
using Widest = V4;
template <int n>
using WidestFor = V4;
#endif

template <typename V>
typename V::T madd (typename V::T a, typename V::T b, typename V::T c) noexcept
{
    return V::add (V::mul (a, b), c);
}

//==================================================================================================
// Eigen 3.4.0's fast tanh (generic_fast_tanh_float) and exp (pexp_float with its SSE2 floor and the
// generic ldexp), step by step on N packets side by side: every value goes through the same operations
// in the same order, so the results are the same bits, while the N dependency chains overlap. Both are
// inlined into the LSTM step: called, they take and give the packets through memory.
static_assert (EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4 && EIGEN_MINOR_VERSION == 0,
               "The activations follow Eigen 3.4.0's; check them against the new version's");

template <typename V, int N>
[[gnu::always_inline]] inline void tanhPackets (typename V::T (&values)[N]) noexcept
{
    using T = typename V::T;
    const auto plusClamp = V::set1 (7.90531110763549805f);
    const auto minusClamp = V::set1 (-7.90531110763549805f);
    const auto tiny = V::set1 (0.0004f);
    const auto alpha1 = V::set1 (4.89352455891786e-03f);
    const auto alpha3 = V::set1 (6.37261928875436e-04f);
    const auto alpha5 = V::set1 (1.48572235717979e-05f);
    const auto alpha7 = V::set1 (5.12229709037114e-08f);
    const auto alpha9 = V::set1 (-8.60467152213735e-11f);
    const auto alpha11 = V::set1 (2.00018790482477e-13f);
    const auto alpha13 = V::set1 (-2.76076847742355e-16f);
    const auto beta0 = V::set1 (4.89352518554385e-03f);
    const auto beta2 = V::set1 (2.26843463243900e-03f);
    const auto beta4 = V::set1 (1.18534705686654e-04f);
    const auto beta6 = V::set1 (1.19825839466702e-06f);
    const auto magnitude = V::bits (0x7fffffff);

    T x[N], x2[N], p[N], q[N];
    typename V::M tinyMask[N];

    for (int i = 0; i < N; ++i)
    {
        x[i] = V::max (V::min (values[i], plusClamp), minusClamp);
        tinyMask[i] = V::less (V::bitAnd (values[i], magnitude), tiny);
        x2[i] = V::mul (x[i], x[i]);
    }

    for (int i = 0; i < N; ++i)
    {
        p[i] = madd<V> (x2[i], alpha13, alpha11);
        q[i] = madd<V> (x2[i], beta6, beta4);
    }

    for (int i = 0; i < N; ++i)
    {
        p[i] = madd<V> (x2[i], p[i], alpha9);
        q[i] = madd<V> (x2[i], q[i], beta2);
    }

    for (int i = 0; i < N; ++i)
    {
        p[i] = madd<V> (x2[i], p[i], alpha7);
        q[i] = madd<V> (x2[i], q[i], beta0);
    }

    for (int i = 0; i < N; ++i)
        p[i] = madd<V> (x2[i], p[i], alpha5);

    for (int i = 0; i < N; ++i)
        p[i] = madd<V> (x2[i], p[i], alpha3);

    for (int i = 0; i < N; ++i)
        p[i] = V::mul (x[i], madd<V> (x2[i], p[i], alpha1));

    for (int i = 0; i < N; ++i)
        values[i] = V::select (tinyMask[i], x[i], V::div (p[i], q[i]));
}

// a x 2^exponent as Eigen's pldexp_generic computes it for exp: there every factor but the last keeps the
// product exact (a lies near 1 and the exponent is a whole number within +-128), so the result is a x 2^e
// rounded once, and two factors 2^(e/2) and 2^(e - e/2) give the same bits as its four, as does AVX-512's
// scaling instruction, which rounds a x 2^e once. A NaN exponent comes with a NaN a, which both pass on.
// Eigen clamps the exponent to +-278 first; here it is a whole number within +-128 or NaN (exp's argument
// is clamped), which the clamp leaves as it is, so it is left out.
template <typename V>
typename V::T scaleByPowerOfTwo (typename V::T a, typename V::T exponent) noexcept
{
#if defined(__AVX512F__)
    if constexpr (V::width == 16)
        return _mm512_scalef_ps (a, exponent);
    else if constexpr (V::width == 8)
        return _mm256_scalef_ps (a, exponent);
    else
        return _mm_scalef_ps (a, exponent);
#endif

    const auto e = V::truncate (exponent);
    const auto b = V::half (e);
    return V::mul (V::mul (a, V::powerOfTwo (b)), V::powerOfTwo (V::subtract (e, b)));
}

// The FiLMHybrid layers call tanh through this, which leaves the inlining to the compiler: forced inline
// there, the baseline's 8x10 net got slower.
template <typename V, int N>
void tanhPacketsAsChosen (typename V::T (&values)[N]) noexcept
{
    tanhPackets<V> (values);
}

template <typename V, int N>
[[gnu::always_inline]] inline void expPackets (typename V::T (&values)[N]) noexcept
{
    using T = typename V::T;
    const auto one = V::set1 (1.0f);
    const auto half = V::set1 (0.5f);
    const auto high = V::set1 (88.723f);
    const auto low = V::set1 (-88.723f);
    const auto log2e = V::set1 (1.44269504088896341f);
    const auto p0 = V::set1 (1.9875691500E-4f);
    const auto p1 = V::set1 (1.3981999507E-3f);
    const auto p2 = V::set1 (8.3334519073E-3f);
    const auto p3 = V::set1 (4.1665795894E-2f);
    const auto p4 = V::set1 (1.6666665459E-1f);
    const auto p5 = V::set1 (5.0000001201E-1f);
    const auto c1 = V::set1 (-0.693359375f);
    const auto c2 = V::set1 (2.12194440e-4f);

    T x[N], m[N], r[N], r2[N], r3[N], y[N], y1[N], y2[N];

    for (int i = 0; i < N; ++i)
    {
        x[i] = V::max (V::min (values[i], high), low);
        m[i] = V::floor (madd<V> (x[i], log2e, half));
    }

    for (int i = 0; i < N; ++i)
    {
        r[i] = madd<V> (m[i], c1, x[i]);
        r[i] = madd<V> (m[i], c2, r[i]);
        r2[i] = V::mul (r[i], r[i]);
        r3[i] = V::mul (r2[i], r[i]);
    }

    for (int i = 0; i < N; ++i)
    {
        y[i] = madd<V> (p0, r[i], p1);
        y1[i] = madd<V> (p3, r[i], p4);
        y2[i] = V::add (r[i], one);
    }

    for (int i = 0; i < N; ++i)
    {
        y[i] = madd<V> (y[i], r[i], p2);
        y1[i] = madd<V> (y1[i], r[i], p5);
    }

    for (int i = 0; i < N; ++i)
    {
        y[i] = madd<V> (y[i], r3[i], y1[i]);
        y[i] = madd<V> (y[i], r2[i], y2[i]);
    }

    for (int i = 0; i < N; ++i)
        values[i] = V::max (scaleByPowerOfTwo<V> (y[i], m[i]), values[i]);
}

//==================================================================================================
// LSTM

// Gate rows per pass over the weights: a pass keeps one accumulator per vector of rows (and per model in
// the two-model step) in registers.
template <typename V, int H, int models>
constexpr int gateVectorsPerPass() noexcept
{
    constexpr int vectors = 4 * H / V::width;
    constexpr int budget = (V::width == 16 ? 16 : 8) / models;

    // With AVX-512 the two-model step also fits 12 (24 accumulators of the 32 registers): at H 96 two passes
    // instead of three, which broadcast the inputs a third fewer times (0.94 of the step's time).
    if constexpr (V::width == 16 && models == 2 && vectors % 12 == 0)
        return 12;

    return vectors % budget == 0 ? budget : (vectors % 12 == 0 && budget >= 12 ? 12 : budget / 2);
}

// gates[r] = sum over the columns j in order of weights(r, j) x input[j], summed from zero: the order of
// Eigen's column-major matrix-vector product, the same for every row whatever the vector width. A pass takes
// R vectors of rows in the order they are stored (part of a lane block, or whole blocks side by side). With
// two models the weights are loaded once for both.
template <typename V, int H, int models>
void gatePreActivations (const float* weights, const float* const (&inputs)[models], float* const (&gates)[models]) noexcept
{
    using T = typename V::T;
    using Model = LstmModel<H>;
    constexpr int rows = 4 * H, columns = H + 3, L = Model::blockLanes, B = Model::blockRows;
    constexpr int R = gateVectorsPerPass<V, H, models>();
    constexpr int passRows = R * V::width;
    static_assert (rows % passRows == 0 && (B % passRows == 0 || passRows % B == 0) && passRows % L == 0);

    // Vector v of a pass, from the pass's weight in a column on, and from its first sum's place on (stored row
    // r is gate r % B / L, lane r / B x L + r % L; a pass starts on a multiple of L).
    constexpr auto offset = [] (int v) { return (v * V::width / B) * B * columns + v * V::width % B; };
    constexpr auto gateOffset = [] (int v)
    {
        const int r = v * V::width;
        return (r % B / L) * H + (r / B) * L + r % L;
    };

    for (int p = 0; p < rows; p += passRows)
    {
        T acc[models][R];

        for (int k = 0; k < models; ++k)
            for (int v = 0; v < R; ++v)
                acc[k][v] = V::zero();

        const float* column = weights + (p / B) * B * columns + p % B;

        for (int j = 0; j < columns - 1; ++j, column += B)
        {
            T x[models];

            for (int k = 0; k < models; ++k)
                x[k] = V::set1 (inputs[k][j]);

            for (int v = 0; v < R; ++v)
            {
                auto w = V::load (column + offset (v));

                // One load for both models: folded into each product, the weights would be read twice.
                if constexpr (models > 1)
                    __asm__ ("" : "+v"(w));

                for (int k = 0; k < models; ++k)
                    acc[k][v] = V::add (V::mul (w, x[k]), acc[k][v]);
            }
        }

        // The bias column's input is 1, and a product with 1 is the bias itself.
        const int firstSum = (p % B / L) * H + (p / B) * L;

        for (int v = 0; v < R; ++v)
            for (int k = 0; k < models; ++k)
                V::store (gates[k] + firstSum + gateOffset (v), V::add (V::load (column + offset (v)), acc[k][v]));
    }
}

// Vectors of lanes per model handled side by side in the activations, so that their exponentials and tanh
// chains overlap: four in all, the most that was measured faster (one model's step: 7 to 9 % faster than two
// at H 32 with AVX2 and at every size in the baseline). With more, the two-model step spills and slows.
template <typename V, int H, int models>
constexpr int activationGroups() noexcept
{
    int groups = 4 / models;

    while ((H / V::width) % groups != 0)
        --groups;

    return groups;
}

// Whether o, which only h needs, waits to run its exponential beside the cell's tanh: the first half then
// holds fewer values at once (fewer spills) and the second has more chains to overlap. Measured faster with
// AVX2; slower in the baseline and no faster with AVX-512, which keep o with f and i.
template <typename V>
constexpr bool outputGateLate() noexcept
{
    return V::width == 8;
}

// The gates, cell and hidden state of each model over activationGroups vectors of lanes from i on:
// sigmoid(z) = 1 / (1 + exp(-z)) of f, i and o, tanh of g, c = f c + i g, h = o tanh(c). The results are
// stored where the model keeps them (gates after the pre-activations, cell, hidden, the input copy). The
// models' chains run side by side.
template <typename V, int H, int models>
void activateLanes (LstmModel<H>* const (&m)[models], int i) noexcept
{
    using T = typename V::T;
    constexpr int G = activationGroups<V, H, models>();
    constexpr int P = G * models;
    constexpr int W = V::width;
    const auto one = V::set1 (1.0f);
    const auto sign = V::bits ((int) 0x80000000);

    // Packet p of a gate: model p / G, lanes i + (p % G) x W on.
    const auto at = [i] (int p) { return i + (p % G) * W; };

    constexpr bool late = outputGateLate<V>();
    constexpr int early = late ? 2 : 3;
    T s[early * P], t[P], c[P];
    [[maybe_unused]] T o[P];

    for (int gate = 0; gate < early; ++gate)
        for (int p = 0; p < P; ++p)
            s[gate * P + p] = V::bitXor (V::load (m[p / G]->gates + gate * H + at (p)), sign);

    for (int p = 0; p < P; ++p)
        t[p] = V::load (m[p / G]->gates + 3 * H + at (p));

    expPackets<V> (s);
    tanhPackets<V> (t);

    for (int gate = 0; gate < early; ++gate)
    {
        for (int p = 0; p < P; ++p)
        {
            auto& value = s[gate * P + p];
            value = V::div (one, V::add (one, value));
            V::store (m[p / G]->gates + 4 * H + gate * H + at (p), value);
        }
    }

    for (int p = 0; p < P; ++p)
    {
        auto& model = *m[p / G];
        V::store (model.gates + 7 * H + at (p), t[p]);
        const auto cell = V::add (V::mul (s[p], V::load (model.cell + at (p))), V::mul (s[P + p], t[p]));
        V::store (model.cell + at (p), cell);
        c[p] = cell;

        if constexpr (late)
            o[p] = V::bitXor (V::load (model.gates + 2 * H + at (p)), sign);
    }

    if constexpr (late)
        expPackets<V> (o);

    tanhPackets<V> (c);

    for (int p = 0; p < P; ++p)
    {
        auto& model = *m[p / G];
        T out;

        if constexpr (late)
        {
            out = V::div (one, V::add (one, o[p]));
            V::store (model.gates + 6 * H + at (p), out);
        }
        else
        {
            out = s[2 * P + p];
        }

        V::store (model.gates + 8 * H + at (p), c[p]);
        const auto h = V::mul (out, c[p]);
        V::store (model.hidden + at (p), h);
        V::store (model.extendedInput + 2 + at (p), h);
    }
}

// The step of a single model lane block by lane block: G vectors of lanes of all four gates summed over the
// columns (the same sums in the same order as gatePreActivations), then activated straight from the
// registers, which spares the step a store and a load of every pre-activation on its chain of dependent
// operations (o, when it waits, is read back beside the cell's tanh). The new hidden state goes to hidden, and
// into the input copy once every block has read the old one.
template <typename V, int H, int G>
void stepLaneBlocks (LstmModel<H>& m) noexcept
{
    using T = typename V::T;
    using Model = LstmModel<H>;
    constexpr int columns = H + 3, W = V::width, L = Model::blockLanes, B = Model::blockRows;
    static_assert (H % (G * W) == 0 && (G * W) % L == 0);
    const auto one = V::set1 (1.0f);
    const auto sign = V::bits ((int) 0x80000000);

    // Packet g of a gate, from the first block's weight in a column on.
    constexpr auto offset = [] (int gate, int g) { return (g * W / L) * B * columns + gate * L + g * W % L; };

    for (int i = 0; i < H; i += G * W)
    {
        T acc[4][G];

        for (int gate = 0; gate < 4; ++gate)
            for (int g = 0; g < G; ++g)
                acc[gate][g] = V::zero();

        const float* column = m.combinedWeights + (i / L) * B * columns;

        for (int j = 0; j < columns - 1; ++j, column += B)
        {
            const auto x = V::set1 (m.extendedInput[j]);

            for (int gate = 0; gate < 4; ++gate)
                for (int g = 0; g < G; ++g)
                    acc[gate][g] = V::add (V::mul (V::load (column + offset (gate, g)), x), acc[gate][g]);
        }

        // Packet g of a gate: lanes i + g x W on.
        constexpr bool late = outputGateLate<V>();
        constexpr int early = late ? 2 : 3;
        T s[early * G], t[G], c[G];
        [[maybe_unused]] T o[G];

        for (int gate = 0; gate < 4; ++gate)
        {
            for (int g = 0; g < G; ++g)
            {
                const auto z = V::add (V::load (column + offset (gate, g)), acc[gate][g]);
                V::store (m.gates + gate * H + i + g * W, z);

                if (gate < early)
                    s[gate * G + g] = V::bitXor (z, sign);
                else if (gate == 3)
                    t[g] = z;
            }
        }

        expPackets<V> (s);
        tanhPackets<V> (t);

        for (int gate = 0; gate < early; ++gate)
        {
            for (int g = 0; g < G; ++g)
            {
                auto& value = s[gate * G + g];
                value = V::div (one, V::add (one, value));
                V::store (m.gates + 4 * H + gate * H + i + g * W, value);
            }
        }

        for (int g = 0; g < G; ++g)
        {
            V::store (m.gates + 7 * H + i + g * W, t[g]);
            const auto cell = V::add (V::mul (s[g], V::load (m.cell + i + g * W)), V::mul (s[G + g], t[g]));
            V::store (m.cell + i + g * W, cell);
            c[g] = cell;

            if constexpr (late)
                o[g] = V::bitXor (V::load (m.gates + 2 * H + i + g * W), sign);
        }

        if constexpr (late)
            expPackets<V> (o);

        tanhPackets<V> (c);

        for (int g = 0; g < G; ++g)
        {
            T out;

            if constexpr (late)
            {
                out = V::div (one, V::add (one, o[g]));
                V::store (m.gates + 6 * H + i + g * W, out);
            }
            else
            {
                out = s[2 * G + g];
            }

            V::store (m.gates + 8 * H + i + g * W, c[g]);
            V::store (m.hidden + i + g * W, V::mul (out, c[g]));
        }
    }

    for (int i = 0; i < H; i += W)
        V::store (m.extendedInput + 2 + i, V::load (m.hidden + i));
}

// The head's dot product in the order of Eigen's unrolled SSE reduction: products of 4-value packets,
// summed as a balanced tree of packets, then the packet's lanes as (0 + 2) + (1 + 3).
template <int start, int length>
__m128 headTree (const float* weights, const float* state) noexcept
{
    if constexpr (length == 1)
    {
        return _mm_mul_ps (_mm_load_ps (weights + 4 * start), _mm_load_ps (state + 4 * start));
    }
    else
    {
        constexpr int half = length / 2;
        return _mm_add_ps (headTree<start, half> (weights, state), headTree<start + half, length - half> (weights, state));
    }
}

template <int H>
float headOutput (LstmModel<H>& m) noexcept
{
    const auto sum = headTree<0, H / 4> (m.headWeights, m.hidden);
    const auto pairs = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
    const float dot = _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    m.output = dot + m.headBias;
    return m.output;
}

template <typename V, int H, int models>
void activate (LstmModel<H>* const (&m)[models]) noexcept
{
    constexpr int lanes = activationGroups<V, H, models>() * V::width;

    for (int i = 0; i < H; i += lanes)
        activateLanes<V> (m, i);
}

template <int H>
float lstmStep (LstmModel<H>& m, const float* input) noexcept
{
    using V = Widest;
    m.extendedInput[0] = input[0];
    m.extendedInput[1] = input[1];

    // At H 32 with AVX-512 the step is one block whose chain of dependent operations sets its time. With
    // AVX2 at H 64 and 96 a block is one lane block of the weights, read front to back, and measured faster
    // than the passes (which the other builds and sizes keep).
    if constexpr ((H == 32 && V::width == 16) || (H > 32 && V::width == 8))
    {
        stepLaneBlocks<V, H, 2> (m);
    }
    else
    {
        gatePreActivations<V, H, 1> (m.combinedWeights, { m.extendedInput }, { m.gates });
        LstmModel<H>* const models[1] { &m };
        activate<V> (models);
    }

    return headOutput (m);
}

template <int H>
void lstmStepPair (LstmModel<H>& a, LstmModel<H>& b, const float* inputs[2], float outputs[2]) noexcept
{
    using V = Widest;
    a.extendedInput[0] = inputs[0][0];
    a.extendedInput[1] = inputs[0][1];
    b.extendedInput[0] = inputs[1][0];
    b.extendedInput[1] = inputs[1][1];
    gatePreActivations<V, H, 2> (a.combinedWeights, { a.extendedInput, b.extendedInput }, { a.gates, b.gates });
    LstmModel<H>* const models[2] { &a, &b };
    activate<V> (models);
    outputs[0] = headOutput (a);
    outputs[1] = headOutput (b);
}

//==================================================================================================
// FiLMHybrid layers

// Where a gliding layer takes each frame's FiLM setting from: the slice's input pairs (the conditioning is
// the second value of each) and the layer's FiLM weights and biases (C scale values, then C shift values).
// Empty when the layer runs on the net's setting, so that form is laid out and compiled as it always was.
template <bool Gliding>
struct FrameFiLM
{
    const float* pairs;
    const float* weights;
    const float* biases;
};

template <>
struct FrameFiLM<false>
{
};

// A layer's convolution over a slice, bias, FiLM scale and shift included. The three taps are read straight
// from the layer's input (the slice, or the history for frames before it). Each output value sums the
// products from zero in the order of the packed rows, then adds the bias; a frame takes the same operations
// whether it is computed alone or in a group, so block splits agree bit for bit.
// While the conditioning glides, every frame takes its own FiLM scale and shift from its conditioning value
// (second value of its input pair), computed as the net's setConditioning computes them, a product and then
// a sum: a frame whose value is the one the net was set to gets that setting's bits.
template <typename V, int C, int In, bool Gliding = false>
struct ConvKernel
{
    using T = typename V::T;
    static constexpr int vectors = C / V::width;
    static_assert (C % V::width == 0);

    // Frames per group: the group's accumulators and one weight row fit the registers (16, or 32 with
    // AVX-512).
#if defined(__AVX512F__)
    static constexpr int group = vectors == 1 ? 16 : 8;
#else
    static constexpr int group = V::width == 4 ? (C <= 8 ? 4 : 2) : (vectors == 1 ? 8 : 4);
#endif

    const float* block;
    const float* past;
    int pastFrames, dilation;
    const float* weights;
    const float* bias;
    const float* scale;
    const float* shift;
    float* filmed;
    [[no_unique_address]] FrameFiLM<Gliding> frameFiLM;

    const float* frame (int r) const noexcept
    {
        return r >= 0 ? block + r * In : past + (pastFrames + r) * In;
    }

    // The products of one tap for G frames, frameInputs (g) pointing at frame g's inputs: each weight row
    // is loaded once for the group.
    template <int G, typename FrameInputs>
    void accumulateTap (T (&acc)[G][vectors], const FrameInputs& frameInputs, const float* w) const noexcept
    {
        // Kept rolled: unrolled, the compiler hoists the broadcasts out of it and runs out of registers.
#pragma GCC unroll 1
        for (int k = 0; k < In; ++k, w += C)
        {
            T row[vectors];

            for (int v = 0; v < vectors; ++v)
                row[v] = V::load (w + V::width * v);

            for (int g = 0; g < G; ++g)
            {
                const auto input = V::set1 (frameInputs (g)[k]);

                for (int v = 0; v < vectors; ++v)
                    acc[g][v] = V::add (acc[g][v], V::mul (input, row[v]));
            }
        }
    }

    // Frames t to t + G - 1.
    template <int G>
    void run (int t) const noexcept
    {
        T acc[G][vectors];

        for (int g = 0; g < G; ++g)
            for (int v = 0; v < vectors; ++v)
                acc[g][v] = V::zero();

        for (int b = 0; b < 3; ++b)
        {
            const int r = t - b * dilation;
            const float* w = weights + b * In * C;

            // Frames that lie in one buffer are addressed from the first one, which spares a register per frame
            // where a frame's products take one or two vectors (with more, the compiler's schedule suffers).
            if (vectors <= 2 && (r >= 0 || r + G <= 0))
            {
                const float* first = frame (r);
                accumulateTap<G> (acc, [first] (int g) { return first + g * In; }, w);
            }
            else
            {
                const float* x[G];

                for (int g = 0; g < G; ++g)
                    x[g] = frame (r + g);

                accumulateTap<G> (acc, [&x] (int g) { return x[g]; }, w);
            }
        }

        for (int g = 0; g < G; ++g)
        {
            for (int v = 0; v < vectors; ++v)
            {
                const auto biased = V::add (acc[g][v], V::load (bias + V::width * v));

                if constexpr (Gliding)
                {
                    const auto x = V::set1 (frameFiLM.pairs[2 * (t + g) + 1]);
                    const auto frameScale = V::add (V::mul (x, V::load (frameFiLM.weights + V::width * v)),
                                                    V::load (frameFiLM.biases + V::width * v));
                    const auto frameShift = V::add (V::mul (x, V::load (frameFiLM.weights + C + V::width * v)),
                                                    V::load (frameFiLM.biases + C + V::width * v));
                    V::store (filmed + (t + g) * C + V::width * v, V::add (V::mul (biased, frameScale), frameShift));
                }
                else
                {
                    const auto scaled = V::mul (biased, V::load (scale + V::width * v));
                    V::store (filmed + (t + g) * C + V::width * v, V::add (scaled, V::load (shift + V::width * v)));
                }
            }
        }
    }

    void runFrames (int frames) const noexcept
    {
        int t = 0;

        for (; t + group <= frames; t += group)
            run<group> (t);

        for (; t < frames; ++t)
            run<1> (t);
    }
};

// Packets of the activation pass computed side by side.
constexpr int activationPackets = 3;

// The next narrower vector, for what is left of a pass at the end.
template <typename V>
struct Narrower;

#if defined(__AVX2__)
template <>
struct Narrower<V8>
{
    using Type = V4;
};
#endif

#if defined(__AVX512F__)
template <>
struct Narrower<V16>
{
    using Type = V8;
};
#endif

// A layer after the first, over count = frames x C values (a whole number of 4-value packets) from i on: the
// activation, its sum into the skip sums and the residual sum with the layer's input. Every value takes the
// same operations of its own, so the full width serves every C and the rest goes to narrower vectors.
template <typename V>
void activateLayer (const float* filmed, const float* input, float* skip, float* output, int i, int count) noexcept
{
    constexpr int W = V::width;

    const auto finish = [&] (int at, typename V::T activation)
    {
        V::store (skip + at, V::add (V::load (skip + at), activation));
        V::store (output + at, V::add (activation, V::load (input + at)));
    };

    constexpr int n = activationPackets;

    for (; i + W * n <= count; i += W * n)
    {
        typename V::T values[n];

        for (int j = 0; j < n; ++j)
            values[j] = V::load (filmed + i + W * j);

        tanhPacketsAsChosen<V> (values);

        for (int j = 0; j < n; ++j)
            finish (i + W * j, values[j]);
    }

    for (; i + W <= count; i += W)
    {
        typename V::T values[1] { V::load (filmed + i) };
        tanhPacketsAsChosen<V> (values);
        finish (i, values[0]);
    }

    if constexpr (W > 4)
        activateLayer<typename Narrower<V>::Type> (filmed, input, skip, output, i, count);
}

// The first layer: the skip sums start from its activations and the residual is the projection of the input
// pair (its two products, then its bias).
template <typename V, int C>
void activateFirstLayer (const float* filmed, const float* pairs, const float* projectionWeights,
                         const float* projectionBias, float* skip, float* output, int frames) noexcept
{
    constexpr int W = V::width;
    constexpr int vectors = C / W;

    for (int t = 0; t < frames; ++t)
    {
        typename V::T values[vectors];

        for (int v = 0; v < vectors; ++v)
            values[v] = V::load (filmed + t * C + W * v);

        tanhPacketsAsChosen<V> (values);

        const auto sample = V::set1 (pairs[2 * t]);
        const auto conditioning = V::set1 (pairs[2 * t + 1]);

        for (int v = 0; v < vectors; ++v)
        {
            const auto products = V::add (V::mul (sample, V::load (projectionWeights + W * v)),
                                          V::mul (conditioning, V::load (projectionWeights + C + W * v)));
            const auto projection = V::add (products, V::load (projectionBias + W * v));
            V::store (skip + t * C + W * v, V::add (V::zero(), values[v]));
            V::store (output + t * C + W * v, V::add (values[v], projection));
        }
    }
}

#if defined(__AVX512F__)
 #include "models/ModelKernelsPlanar.h"
#endif

template <int C, int L, bool Gliding = false>
void filmSlice (FiLMHybridNet<C, L>& net, const float* pairs, float* hiddenBuffer, int frames) noexcept
{
#if defined(__AVX512F__)
    if constexpr (FiLMHybridNet<C, L>::planarCapable)
    {
        planarSlice<C, L, Gliding> (net, pairs, hiddenBuffer, frames);
        return;
    }
#endif

    using V = WidestFor<C>;
    float* filmed = net.preActivation.data();

    for (size_t l = 0; l < (size_t) L; ++l)
    {
        const int in = net.inChannels[l];
        const int h = net.historyLength[l];
        float* past = net.history[l].data();
        const float* block = l == 0 ? pairs : net.layerOutput[(l - 1) % 2].data();
        float* output = net.layerOutput[l % 2].data();

        FrameFiLM<Gliding> frameFiLM {};

        if constexpr (Gliding)
            frameFiLM = { pairs, net.filmWeight.data() + 2 * C * l, net.filmBias.data() + 2 * C * l };

        if (l == 0)
        {
            const ConvKernel<V, C, 2, Gliding> kernel { block, past, h, net.dilation[l], net.convWeight[l].data(),
                                                        net.convBias[l].data(), net.filmScale[l].data(),
                                                        net.filmShift[l].data(), filmed, frameFiLM };
            kernel.runFrames (frames);
            activateFirstLayer<V, C> (filmed, pairs, net.resProjWeight.data(), net.resProjBias.data(), hiddenBuffer,
                                      output, frames);
        }
        else
        {
            const ConvKernel<V, C, C, Gliding> kernel { block, past, h, net.dilation[l], net.convWeight[l].data(),
                                                        net.convBias[l].data(), net.filmScale[l].data(),
                                                        net.filmShift[l].data(), filmed, frameFiLM };
            kernel.runFrames (frames);
            activateLayer<Widest> (filmed, block, hiddenBuffer, output, 0, frames * C);
        }

        // The last h frames of the layer's input, old history included when the slice is shorter than h.
        const auto frameBytes = sizeof (float) * (size_t) in;

        if (frames >= h)
        {
            std::memcpy (past, block + (frames - h) * in, frameBytes * (size_t) h);
        }
        else
        {
            std::memmove (past, past + frames * in, frameBytes * (size_t) (h - frames));
            std::memcpy (past + (h - frames) * in, block, frameBytes * (size_t) frames);
        }
    }
}
} // namespace

// The slices' gliding forms are compiled in a unit of their own (ModelKernelsGliding.cpp): here they would
// draw on the inlining the compiler allows one unit, and the forms at rest would compile differently.
void filmGlideSlice8 (FiLMHybridNet8& net, const float* pairs, float* hidden, int frames) noexcept;
void filmGlideSlice16 (FiLMHybridNet16& net, const float* pairs, float* hidden, int frames) noexcept;
void filmGlideSlice24 (FiLMHybridNet24& net, const float* pairs, float* hidden, int frames) noexcept;

#if defined(AMALGORA_MODEL_GLIDING_UNIT)
void filmGlideSlice8 (FiLMHybridNet8& net, const float* pairs, float* hidden, int frames) noexcept
{
    filmSlice<8, 10, true> (net, pairs, hidden, frames);
}

void filmGlideSlice16 (FiLMHybridNet16& net, const float* pairs, float* hidden, int frames) noexcept
{
    filmSlice<16, 10, true> (net, pairs, hidden, frames);
}

void filmGlideSlice24 (FiLMHybridNet24& net, const float* pairs, float* hidden, int frames) noexcept
{
    filmSlice<24, 20, true> (net, pairs, hidden, frames);
}
#else
extern const ModelKernels build;
#if defined(__AVX512F__)
constexpr bool planarFiLM = true;
#else
constexpr bool planarFiLM = false;
#endif

const ModelKernels build { AMALGORA_MODEL_STRING (AMALGORA_MODEL_BUILD),
                           planarFiLM,
                           &lstmStep<32>,
                           &lstmStep<64>,
                           &lstmStep<96>,
                           &lstmStepPair<32>,
                           &lstmStepPair<64>,
                           &lstmStepPair<96>,
                           &filmSlice<8, 10>,
                           &filmSlice<16, 10>,
                           &filmSlice<24, 20>,
                           &filmGlideSlice8,
                           &filmGlideSlice16,
                           &filmGlideSlice24 };
#endif
} // namespace ModelKernelBuilds::AMALGORA_MODEL_BUILD

#if defined(AMALGORA_MODEL_BASELINE) && ! defined(AMALGORA_MODEL_GLIDING_UNIT)
const ModelKernels& chooseModelKernels (bool useAvx512, bool useAvx2) noexcept
{
    if (useAvx512)
        return ModelKernelBuilds::Avx512::build;

    return useAvx2 ? ModelKernelBuilds::Avx2::build : ModelKernelBuilds::Baseline::build;
}
#endif
