// Positions from a vertex buffer, filled with a colour given as push constants.
struct Push
{
    float4 colour;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

float4 VSMain(float3 position : TEXCOORD0) : SV_Position
{
    return float4(position, 1.0);
}

float4 PSMain() : SV_Target
{
    return push.colour;
}
