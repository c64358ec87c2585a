// Debug lines and triangles: the vertex colour, blended over the scene by its alpha.
struct PixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
};

float4 main(PixelIn input) : SV_Target
{
    return input.color;
}
