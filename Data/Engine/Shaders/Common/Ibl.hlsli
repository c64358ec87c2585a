// Shared by the image-based lighting programs: the 80-byte constants of the face and filter
// passes, and the direction of a texel of a cube face (layers +X, -X, +Y, -Y, +Z, -Z; uv (0, 0)
// at the face's top left).
#ifndef IBL_HLSLI
#define IBL_HLSLI

struct IblFaceConstants
{
    uint face;
    uint skyMode;
    uint zero;
    float skyIntensity;
    float3 sunDirection; // the way the light travels
    float sunAngularSize; // degrees
    float3 skyHorizon;
    float sunIntensity;
    float3 skyZenith;
    float skyRotation; // radians about +Y
    float3 skyGround;
    float turbidity;
};

struct IblFilterConstants
{
    uint face;
    uint zero;
    float roughness;
    float one;
    float4 reserved[4];
};

static const float kIblPi = 3.14159265;

float3 CubeFaceDirection(uint face, float2 uv)
{
    float2 st = uv * 2.0 - 1.0;
    float3 d;
    if (face == 0)
        d = float3(1.0, -st.y, -st.x);
    else if (face == 1)
        d = float3(-1.0, -st.y, st.x);
    else if (face == 2)
        d = float3(st.x, 1.0, st.y);
    else if (face == 3)
        d = float3(st.x, -1.0, -st.y);
    else if (face == 4)
        d = float3(st.x, -st.y, 1.0);
    else
        d = float3(-st.x, -st.y, -1.0);
    return normalize(d);
}

// A direction turned by `angle` radians about +Y.
float3 RotateY(float3 d, float angle)
{
    float s = sin(angle), c = cos(angle);
    return float3(c * d.x + s * d.z, d.y, -s * d.x + c * d.z);
}

// A point of the Hammersley set of `count` points.
float2 Hammersley(uint i, uint count)
{
    uint bits = reversebits(i);
    return float2(float(i) / float(count), float(bits) * 2.3283064365386963e-10);
}

// A GGX-distributed half vector about n.
float3 ImportanceSampleGgx(float2 xi, float3 n, float roughness)
{
    float a = roughness * roughness;
    float phi = 2.0 * kIblPi * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    float3 h = float3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
    float3 up = abs(n.z) < 0.999 ? float3(0.0, 0.0, 1.0) : float3(1.0, 0.0, 0.0);
    float3 tangentX = normalize(cross(up, n));
    float3 tangentY = cross(n, tangentX);
    return normalize(tangentX * h.x + tangentY * h.y + n * h.z);
}

#endif
