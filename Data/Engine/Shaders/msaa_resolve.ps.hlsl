// MSAA resolve of the scene pass's auxiliary targets, fragment stage: the sample nearest to the
// camera (reversed depth: the largest value) stands for the pixel in all five outputs, so that its
// normal, velocity, material, albedo and depth describe one surface.
Texture2DMS<float4> normalSamples : register(t0, space0);
Texture2DMS<float4> velocitySamples : register(t1, space0);
Texture2DMS<float4> materialSamples : register(t2, space0);
Texture2DMS<float> depthSamples : register(t3, space0);
Texture2DMS<float4> albedoSamples : register(t4, space0);

struct ResolveOut
{
    float2 normal : SV_Target0;
    float2 velocity : SV_Target1;
    float2 material : SV_Target2;
    float4 albedo : SV_Target3;
    float depth : SV_Depth;
};

ResolveOut main(float4 position : SV_Position)
{
    int2 pixel = int2(position.xy);
    uint width, height, samples;
    depthSamples.GetDimensions(width, height, samples);
    uint best = 0;
    float bestDepth = depthSamples.Load(pixel, 0);
    for (uint s = 1; s < samples; ++s)
    {
        float d = depthSamples.Load(pixel, s);
        if (d > bestDepth)
        {
            bestDepth = d;
            best = s;
        }
    }
    ResolveOut output;
    output.normal = normalSamples.Load(pixel, best).xy;
    output.velocity = velocitySamples.Load(pixel, best).xy;
    output.material = materialSamples.Load(pixel, best).xy;
    output.albedo = albedoSamples.Load(pixel, best);
    output.depth = bestDepth;
    return output;
}
