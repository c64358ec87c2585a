// Screen-space helpers of the post-processing programs: view-space positions from the reversed
// depth (1 at the near plane, 0 where nothing was drawn) and normals from the depth's neighbours.

// The clip position of a texel: uv (0, 0) is the top left; clip y points up. Callers multiply by
// their own inverse projection.
float4 ClipPosition(float2 uv, float depth)
{
    return float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
}

// A per-pixel angle from interleaved gradient noise, moved along by the frame.
float InterleavedNoise(float2 pixel, uint frame)
{
    pixel += float(frame & 63) * 5.588238;
    return frac(52.9829189 * frac(dot(pixel, float2(0.06711056, 0.00583715))));
}

// The engine's reversed-depth projection applied to a view-space point (its w is -z), as uv.
float2 ProjectToUv(float3 v, float2 scale, float2 offset, bool orthographic)
{
    float2 ndc = orthographic ? v.xy * scale - offset : (v.xy * scale + v.z * offset) / max(-v.z, 1e-4);
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

// A view-space normal from the depth's neighbours, facing the camera: the smaller step on each axis
// keeps silhouettes out.
float3 NormalFromNeighbours(float3 p, float3 left, float3 right, float3 up, float3 down)
{
    float3 dx = abs(right.z - p.z) < abs(p.z - left.z) ? right - p : p - left;
    float3 dy = abs(down.z - p.z) < abs(p.z - up.z) ? down - p : p - up;
    float3 n = normalize(cross(dy, dx));
    return dot(n, -p) < 0.0 ? -n : n;
}
