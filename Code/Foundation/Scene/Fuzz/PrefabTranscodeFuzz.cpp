// Transcodes the input as a scene document and reads the binary result back.
#include "PrefabFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    prefabfuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    prefabfuzz::RunTranscode(data, size);
    return 0;
}
