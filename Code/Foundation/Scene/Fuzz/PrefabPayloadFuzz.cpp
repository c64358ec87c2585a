// Reads the input as a prefab payload into a scene, serving the same bytes to every nested record.
#include "PrefabFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    prefabfuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    prefabfuzz::RunPayload(data, size);
    return 0;
}
