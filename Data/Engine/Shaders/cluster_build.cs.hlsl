// Sorts a view's point and spot lights into its clusters: one invocation per cluster (tile x
// fastest, then tile y, then the depth slice) tests each light's sphere against the cluster's
// view-space box and writes the cluster's first index and count, then up to 64 light indices
// (positions in the view's light list, in list order). Directional lights light every fragment
// and are left out.
cbuffer ClusterParams : register(b0, space0)
{
    uint tilesX;
    uint tilesY;
    uint slices;
    uint tileSize;
    float nearPlane;
    float farPlane;
    float depthScale;
    float depthBias;
    uint lightCount;
    uint firstLight;
    uint orthographic;
    uint paramsZero;
    row_major float4x4 viewMatrix;
    row_major float4x4 inverseProjection;
};

struct LightRecord
{
    float3 position;
    float range;
    float3 color;
    float intensity;
    float3 direction;
    float type;
    float cosInner;
    float cosOuter;
    float shadowSlot;
    float shadowStrength;
};
StructuredBuffer<LightRecord> lights : register(t0, space0);
RWStructuredBuffer<uint2> clusterRanges : register(u0, space0);
RWStructuredBuffer<uint> clusterLights : register(u1, space0);

static const uint kMaxPerCluster = 64;

// The view-space point at `depth` along the ray through an NDC position (the view looks along
// -z; an orthographic ray keeps its x and y).
float3 PointAt(float2 ndc, float depth)
{
    float4 p = mul(float4(ndc, 0.5, 1.0), inverseProjection);
    p.xyz /= p.w;
    float direction = p.z < 0.0 ? -1.0 : 1.0;
    if (orthographic != 0)
        return float3(p.xy, direction * depth);
    return p.xyz * (depth / max(abs(p.z), 1e-6));
}

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint perSlice = tilesX * tilesY;
    uint cluster = id.x;
    if (cluster >= perSlice * slices)
        return;
    uint slice = cluster / perSlice;
    uint rest = cluster - slice * perSlice;
    uint ty = rest / tilesX;
    uint tx = rest - ty * tilesX;

    // The viewport is between (tiles - 1) x tile size + 1 and tiles x tile size pixels wide, so
    // each edge of the tile's NDC range takes the bound that holds for every such width.
    float width = float(tilesX * tileSize);
    float height = float(tilesY * tileSize);
    float span = 2.0 * float(tileSize);
    float2 low = float2(float(tx) * span / width - 1.0, max(-1.0, 1.0 - float(ty + 1) * span / max(height - float(tileSize) + 1.0, 1.0)));
    float2 high = float2(min(1.0, float(tx + 1) * span / max(width - float(tileSize) + 1.0, 1.0) - 1.0), 1.0 - float(ty) * span / height);
    // The slice's depths, widened a little against rounding; the first slice reaches the eye and
    // the last one past the far plane, where fragments are clamped to it.
    float d0 = slice == 0 ? 0.0 : exp((float(slice) - depthBias) / depthScale) * 0.999;
    float d1 = slice + 1 >= slices ? 1e6 : exp((float(slice + 1) - depthBias) / depthScale) * 1.001;

    float3 boxMin = float3(1e30, 1e30, 1e30);
    float3 boxMax = float3(-1e30, -1e30, -1e30);
    for (uint c = 0; c < 8; ++c)
    {
        float2 ndc = float2((c & 1) != 0 ? high.x : low.x, (c & 2) != 0 ? high.y : low.y);
        float3 p = PointAt(ndc, (c & 4) != 0 ? d1 : d0);
        boxMin = min(boxMin, p);
        boxMax = max(boxMax, p);
    }

    uint first = cluster * kMaxPerCluster;
    uint count = 0;
    for (uint i = 0; i < lightCount && count < kMaxPerCluster; ++i)
    {
        LightRecord light = lights[firstLight + i];
        if (light.type < 0.5)
            continue;
        float3 center = mul(float4(light.position, 1.0), viewMatrix).xyz;
        float3 offset = center - clamp(center, boxMin, boxMax);
        if (dot(offset, offset) <= light.range * light.range)
        {
            clusterLights[first + count] = i;
            ++count;
        }
    }
    clusterRanges[cluster] = uint2(first, count);
}
