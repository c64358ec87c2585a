// The vector renderer's shared declarations: the 80-byte frame block at the draw's dynamic offset,
// the batch's texture and sampler, the vertex record, and the colour helpers.
// Colours are authored sRGB and straight. On an sRGB target (outputFlag 0) the programs work in
// linear light (vertex colours are linearised, sRGB textures arrive linear) and the target encodes;
// on the UNORM twin of such a target (outputFlag 1) they work on the encoded values (sampled colour
// texels are encoded back), so an opaque colour or texel reaches the target as its own bytes in both.
// Coverage, distance fields and ramp positions are data. The output is premultiplied.
#ifndef VG_HLSLI
#define VG_HLSLI

cbuffer VGFrame : register(b0, space0)
{
    row_major float4x4 projection; // pixels to clip space, row vectors
    float distanceFieldRange;
    float atlasWidth;
    float atlasHeight;
    float outputFlag;
};

Texture2D<float4> vgTexture : register(t0, space0);
SamplerState vgSampler : register(s0, space0);

struct VGVertexIn
{
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float2 uv : TEXCOORD0;
    [[vk::location(2)]] float4 color : COLOR;
    [[vk::location(3)]] float coverage : TEXCOORD1;
    [[vk::location(4)]] float2 effect : TEXCOORD2;
};

struct VGVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
    [[vk::location(2)]] float coverage : TEXCOORD1;
    [[vk::location(3)]] float2 effect : TEXCOORD2;
};

// What the fills (plain, radial and conic) read: the varyings without the effect parameters, so
// that their pipelines' vertex program writes nothing the fragment program leaves unread.
struct VGFillVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
    [[vk::location(2)]] float coverage : TEXCOORD1;
};

float3 VGSrgbToLinear(float3 c)
{
    c = saturate(c);
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

float3 VGLinearToSrgb(float3 c)
{
    c = saturate(c);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

bool VGEncodedOutput()
{
    return outputFlag > 0.5;
}

// A vertex colour in the working space of the target.
float4 VGWorkingColor(float4 straight)
{
    return VGEncodedOutput() ? straight : float4(VGSrgbToLinear(straight.rgb), straight.a);
}

// A sampled colour texel (linear when its texture is sRGB) in the working space of the target.
float4 VGWorkingTexel(float4 texel)
{
    return VGEncodedOutput() ? float4(VGLinearToSrgb(texel.rgb), texel.a) : texel;
}

float4 VGPremultiply(float4 straight, float coverage)
{
    float a = saturate(straight.a * saturate(coverage));
    return float4(straight.rgb * a, a);
}

// The ramp position of a gradient parameter: texel i holds the colour at i / 255.
float2 VGRampUv(float t)
{
    return float2((t * 255.0 + 0.5) / 256.0, 0.5);
}

#endif
