// GPU picking, fragment stage: (entity index + 1, generation) into the RG32Uint id target.
uint2 main(float4 position : SV_Position, [[vk::location(0)]] nointerpolation uint2 id : TEXCOORD0) : SV_Target0
{
    return id;
}
