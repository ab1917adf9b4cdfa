// What the three FiLMHybrid compute shaders share: the constant block of a dispatch (24 values of 32 bits)
// and the storage buffers of the session's descriptor sets. Every buffer holds 4-byte elements.
//
// The constant blocks of all dispatches sit in a storage buffer and each dispatch pushes only the index of
// its own: a driver may compile a shader again for every new value of a pushed constant that steers a loop
// or a branch (Mesa's CPU device does, per dispatch), which the loops and branches here would trigger.

struct Constants
{
    uint gC;
    uint gN;
    uint gNCh;
    uint gInCh;
    uint gDil;
    uint gHl;
    uint gDwOff;
    uint gDbOff;
    uint gFilmWg;
    uint gFilmBg;
    uint gFilmWb;
    uint gFilmBb;
    uint gResWOff;
    uint gResBOff;
    uint gOutWOff;
    uint gOutBOff;
    uint gHistStride;
    uint gHistRing;
    uint gIsLayer0;
    uint gPriming;
    float gNormFactor;
    float gNormFactorInv;
    float gOutputGain;
    uint gHistOff;
};

struct DispatchIndex
{
    uint index;
};

[[vk::push_constant]] DispatchIndex D;
[[vk::binding (9, 0)]] StructuredBuffer<Constants> gConstants;

// The dispatch's constant block, loaded by main before anything else.
static Constants P;

[[vk::binding (0, 0)]] StructuredBuffer<float> gW;
[[vk::binding (1, 0)]] StructuredBuffer<float> gIn;
[[vk::binding (2, 0)]] StructuredBuffer<float> gCond;
[[vk::binding (3, 0)]] RWStructuredBuffer<float> gHOut;
[[vk::binding (4, 0)]] RWStructuredBuffer<uint> gHead;
[[vk::binding (5, 0)]] RWStructuredBuffer<float> gSkip;
[[vk::binding (6, 0)]] RWStructuredBuffer<float> gOut;
[[vk::binding (7, 0)]] RWStructuredBuffer<float> gHIn;
[[vk::binding (8, 0)]] RWStructuredBuffer<float> gHist;

// The start of the shaders with one thread per frame id.x of channel id.y: loads the dispatch's constant
// block and gives the frame's index in the channel-major arrays; false for a thread past the block.
bool beginFrameThread (uint3 id, out uint frame)
{
    P = gConstants[D.index];
    frame = id.y * P.gN + id.x;
    return id.x < P.gN && id.y < P.gNCh;
}
