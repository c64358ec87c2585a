// Reads the input as a text (XML) scene document, resolves what a later extension supplies
// and writes the scene back in both encodings.
#include "SceneDocumentFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scenefuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scenefuzz::Run(data, size, true);
    return 0;
}
