// Rounded-box coverage from its signed distance; the border is the ring between the outer shape
// and the inner one (inset by the four widths, radii shrunk by them), coloured by the nearest side.
#include "Common/VG.hlsli"

struct BoxOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 local : TEXCOORD0;
    [[vk::location(1)]] nointerpolation float2 halfSize : TEXCOORD1;
    [[vk::location(2)]] nointerpolation float4 radii : TEXCOORD2;
    [[vk::location(3)]] nointerpolation float4 borders : TEXCOORD3;
    [[vk::location(4)]] nointerpolation float4 fill : COLOR0;
    [[vk::location(5)]] nointerpolation float4 top : COLOR1;
    [[vk::location(6)]] nointerpolation float4 right : COLOR2;
    [[vk::location(7)]] nointerpolation float4 bottom : COLOR3;
    [[vk::location(8)]] nointerpolation float4 left : COLOR4;
};

// Radius of the quadrant p lies in: top-left, top-right, bottom-right, bottom-left.
float CornerRadius(float2 p, float4 radii)
{
    return p.x < 0.0 ? (p.y < 0.0 ? radii.x : radii.w) : (p.y < 0.0 ? radii.y : radii.z);
}

float RoundedBoxDistance(float2 p, float2 halfSize, float r)
{
    float2 q = abs(p) - halfSize + r;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

float4 main(BoxOut input) : SV_Target0
{
    float2 p = input.local;
    float pixel = max(length(fwidth(p)) * 0.70710678, 1e-4);
    float outer = RoundedBoxDistance(p, input.halfSize, CornerRadius(p, input.radii));
    float outerCoverage = saturate(0.5 - outer / pixel);

    // Inner rectangle: top, right, bottom, left widths.
    float4 w = input.borders;
    float2 innerMin = -input.halfSize + float2(w.w, w.x);
    float2 innerMax = input.halfSize - float2(w.y, w.z);
    float2 innerCentre = (innerMin + innerMax) * 0.5;
    float2 innerHalf = max((innerMax - innerMin) * 0.5, 0.0);
    float2 ip = p - innerCentre;
    float4 innerRadii = max(input.radii - float4(max(w.x, w.w), max(w.x, w.y), max(w.z, w.y), max(w.z, w.w)), 0.0);
    float innerR = min(CornerRadius(ip, innerRadii), min(innerHalf.x, innerHalf.y));
    bool hasBorder = any(w > 0.0);
    float inner = RoundedBoxDistance(ip, innerHalf, innerR);
    float innerCoverage = hasBorder ? saturate(0.5 - inner / pixel) : 1.0;

    // The side whose edge is nearest relative to its width.
    float4 gaps = float4(p.y + input.halfSize.y, input.halfSize.x - p.x, input.halfSize.y - p.y, p.x + input.halfSize.x);
    float4 rel = gaps / max(w, 1e-3);
    float4 side = input.top;
    float best = rel.x;
    if (rel.y < best) { best = rel.y; side = input.right; }
    if (rel.z < best) { best = rel.z; side = input.bottom; }
    if (rel.w < best) { side = input.left; }

    float4 fill = VGPremultiply(VGWorkingColor(input.fill), 1.0);
    float4 border = VGPremultiply(VGWorkingColor(side), 1.0);
    float4 color = fill * innerCoverage + border * (1.0 - innerCoverage);
    return color * outerCoverage;
}
