// Restores the input as a snapshot into a populated scene, then flushes and captures it again.
#include "PrefabFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    prefabfuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    prefabfuzz::RunSnapshotRestore(data, size);
    return 0;
}
