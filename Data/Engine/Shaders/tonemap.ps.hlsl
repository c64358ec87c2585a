// Tone mapping and view copy, fragment stage: exposure (manual, and adapted luminance when auto
// exposure runs), bloom, the Clamp or AgX curve, the strip LUT and sRGB encoding when the target
// does not do it; operator 2 copies the source rectangle.
Texture2D sceneColor : register(t0, space0);
Texture2D bloomColor : register(t1, space0);
Texture2D aoTerm : register(t2, space0);
Texture2D adaptedLuminance : register(t3, space0);
Texture2D gradingLut : register(t4, space0);
SamplerState linearClamp : register(s0, space0);

struct TonemapConstants
{
    float exposureScale;
    float bloomIntensity;
    float2 uvScale;
    float2 uvOffset;
    float reserved;
    float aoDebug;
    float operatorMode;
    float deviceFlag;
    float autoExposureOn;
    float exposureKey;
    float minExposure;
    float maxExposure;
    float gradingIntensity;
    float lutSize;
    float encodeSrgb;
    float viewParam;
    float2 reserved2;
};
[[vk::push_constant]] ConstantBuffer<TonemapConstants> tonemap;

// A fit of the AgX base curve in log2 space, with its inset and outset matrices.
float3 AgxContrast(float3 x)
{
    float3 x2 = x * x;
    float3 x4 = x2 * x2;
    return 15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232;
}

float3 Agx(float3 color)
{
    const float3x3 inset = float3x3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                                    0.0784335999999992, 0.878468636469772, 0.0784336,
                                    0.0792237451477643, 0.0791661274605434, 0.879142973793104);
    const float3x3 outset = float3x3(1.19687900512017, -0.0528968517574562, -0.0529716355144438,
                                     -0.0980208811401368, 1.15190312990417, -0.0980434501171241,
                                     -0.0990297440797205, -0.0989611768448433, 1.15107367264116);
    const float minEv = -12.47393;
    const float maxEv = 4.026069;
    float3 x = mul(max(color, 0.0), inset);
    x = clamp(log2(max(x, 1e-10)), minEv, maxEv);
    x = (x - minEv) / (maxEv - minEv);
    x = AgxContrast(x);
    x = mul(x, outset);
    // The curve gives display-referred values; back to linear for the encoding below.
    return pow(saturate(x), 2.2);
}

float3 EncodeSrgb(float3 c)
{
    c = saturate(c);
    float3 low = c * 12.92;
    float3 high = 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    return float3(c.r <= 0.0031308 ? low.r : high.r, c.g <= 0.0031308 ? low.g : high.g,
                  c.b <= 0.0031308 ? low.b : high.b);
}

float3 ApplyLut(float3 c)
{
    float size = tonemap.lutSize;
    float3 s = saturate(c) * (size - 1.0);
    float slice = floor(s.b);
    float t = s.b - slice;
    float width = size * size;
    float2 uv0 = float2((slice * size + s.r + 0.5) / width, (s.g + 0.5) / size);
    float2 uv1 = uv0 + float2(size / width, 0.0);
    float3 a = gradingLut.SampleLevel(linearClamp, uv0, 0).rgb;
    float3 b = gradingLut.SampleLevel(linearClamp, min(slice + 1.0, size - 1.0) == slice ? uv0 : uv1, 0).rgb;
    return lerp(a, b, t);
}

// A copy into a turned window reads its source turned back: `turns` quarter turns (the value the
// input view maps the pointer through), so the picture and the pointer agree.
float2 TurnedBack(float2 uv, float turns)
{
    if (turns > 2.5)
        return float2(1.0 - uv.y, uv.x);
    if (turns > 1.5)
        return float2(1.0 - uv.x, 1.0 - uv.y);
    if (turns > 0.5)
        return float2(uv.y, 1.0 - uv.x);
    return uv;
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float2 source = TurnedBack(uv, tonemap.viewParam) * tonemap.uvScale + tonemap.uvOffset;
    float4 scene = sceneColor.SampleLevel(linearClamp, source, 0);
    if (tonemap.operatorMode > 1.5)
        return scene;
    if (tonemap.aoDebug > 0.5)
    {
        float ao = aoTerm.SampleLevel(linearClamp, source, 0).r;
        return float4(ao, ao, ao, 1.0);
    }
    float3 color = scene.rgb * tonemap.exposureScale;
    if (tonemap.autoExposureOn > 0.5)
    {
        float luminance = max(adaptedLuminance.SampleLevel(linearClamp, float2(0.5, 0.5), 0).r, 1e-4);
        color *= clamp(tonemap.exposureKey / luminance, tonemap.minExposure, tonemap.maxExposure);
    }
    color += bloomColor.SampleLevel(linearClamp, source, 0).rgb * tonemap.bloomIntensity;
    color = tonemap.operatorMode > 0.5 ? Agx(color) : saturate(color);
    if (tonemap.lutSize >= 2.0 && tonemap.gradingIntensity > 0.0)
        color = lerp(color, ApplyLut(color), tonemap.gradingIntensity);
    if (tonemap.encodeSrgb > 0.5)
        color = EncodeSrgb(color);
    return float4(color, 1.0);
}
