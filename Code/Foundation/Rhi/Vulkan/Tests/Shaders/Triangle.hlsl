// A triangle that covers the whole target, filled with the colour of a constant buffer.
cbuffer Fill : register(b0)
{
    float4 colour;
};

struct VertexOut
{
    float4 position : SV_Position;
};

VertexOut VSMain(uint id : SV_VertexID)
{
    VertexOut output;
    float2 corner = float2((id << 1) & 2, id & 2);
    output.position = float4(corner * 2.0 - 1.0, 0.0, 1.0);
    return output;
}

float4 PSMain() : SV_Target
{
    return colour;
}
