// Fetches every texel of mip 0 of a 2D view (no filtering) and stores it as four bytes, red lowest.
Texture2D<float4> source : register(t0);
RWStructuredBuffer<uint> texels : register(u0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    uint width;
    uint height;
    source.GetDimensions(width, height);
    if (id.x >= width || id.y >= height)
        return;
    uint4 bytes = uint4(round(saturate(source.Load(int3(id.xy, 0))) * 255.0));
    texels[id.y * width + id.x] = bytes.r | bytes.g << 8 | bytes.b << 16 | bytes.a << 24;
}
