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
