// Captures a live nested instance against the input as its prefab's current payload.
#include "PrefabFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    prefabfuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    prefabfuzz::RunTemplate(data, size);
    return 0;
}
