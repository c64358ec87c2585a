// Writes 3 i + 1 into element i of a storage buffer.
RWStructuredBuffer<uint> values : register(u0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    values[id.x] = id.x * 3 + 1;
}
