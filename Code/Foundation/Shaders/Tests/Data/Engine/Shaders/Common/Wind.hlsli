// Wind sway shared by foliage shaders.
#ifndef WIND_HLSLI
#define WIND_HLSLI

effect Wind : WIND {
    float strength = 0.5 [0, 2] (gate);  // how far leaves bend
    float2 direction = (1, 0);
}

float3 WindOffset(float3 position)
{
    return float3(Wind.direction.x, 0, Wind.direction.y) * Wind.strength * sin(position.y);
}

#endif
