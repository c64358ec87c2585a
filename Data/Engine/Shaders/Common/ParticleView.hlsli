// Group 0 of "particle" and "particletrail": the 144-byte view block at the batch's dynamic offset.
// Matrices are row-major for row vectors (a point maps as mul(point, matrix)).
#ifndef PARTICLE_VIEW_HLSLI
#define PARTICLE_VIEW_HLSLI

cbuffer ParticleView : register(b0, space0)
{
    row_major float4x4 viewProjection;   // 0
    row_major float4x4 viewMatrix;       // 64
    // Projection [2][2], [3][2], [2][3]; then the blend mode (0 alpha, 1 additive, 2 premultiplied,
    // 3 multiply) plus 4 when group 2 holds the scene's depth.
    float4 depthParams;                  // 128
};

// The blend mode of the batch.
float ParticleBlendMode()
{
    return depthParams.w >= 3.5 ? depthParams.w - 4.0 : depthParams.w;
}

bool ParticleSceneDepthBound()
{
    return depthParams.w >= 3.5;
}

// Distance in front of the camera of a depth-buffer value (reversed depth: near 1, far 0).
float ParticleViewDepth(float depth)
{
    float p22 = depthParams.x, p32 = depthParams.y, p23 = depthParams.z;
    if (abs(p23) < 1e-6)
        return -(depth - p32) / p22;
    float denominator = depth * p23 - p22;
    return abs(denominator) < 1e-12 ? 1e30 : -p32 / denominator;
}

// The colour the pipeline of the batch's blend mode expects, with the alpha already faded.
float4 ShapeParticleColor(float4 color, float fade)
{
    float mode = ParticleBlendMode();
    float alpha = saturate(color.a * fade);
    // Multiply: the colour itself carries the coverage (white where the particle is absent), and
    // the target's alpha is kept.
    if (mode > 2.5)
        return float4(lerp(float3(1.0, 1.0, 1.0), color.rgb, alpha), 1.0);
    if (mode > 1.5)
        return float4(color.rgb * alpha, alpha);
    return float4(color.rgb, alpha);
}

#endif
