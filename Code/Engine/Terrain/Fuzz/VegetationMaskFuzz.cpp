// Imports the input as a vegetation mask asset (document and "densities" sidecar) through the
// factory's Load and Decode paths, then reads texels, planes and samples at coordinates from the
// input's tail (no-number, infinite and negative values included).
#include "FuzzSupport.h"
#include "TerrainFuzz.h"

#include "Core/Log.h"
#include "TerrainData/VegetationMask.h"

#include <cmath>

namespace
{
    const char* const kSidecars[] = {"densities"};

    terrainfuzz::Workspace& Space()
    {
        static terrainfuzz::Workspace space(*core::TypeInfoOf<terrain::VegetationMaskSource>());
        return space;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    terrain::RegisterVegetationMaskTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    terrainfuzz::AssetInput input;
    if (!terrainfuzz::Split(data, size, 2, input))
        return 0;
    core::AssetEntry* entry = Space().Prepare(input, kSidecars, 1);
    if (entry == nullptr)
        return 0;
    terrain::VegetationMaskFactory factory(core::DefaultAllocator());
    core::Ref<core::RefCounted> decoded = factory.Decode(*entry);
    const terrain::VegetationMask* mask = core::Cast<terrain::VegetationMask>(decoded.Get());
    if (mask == nullptr)
        return 0;
    // A built mask holds exactly its planes' bytes; an empty one holds none.
    if (mask->Texels().Size() != mask->TexelsPerPlane() * mask->PlaneCount() || mask->PlaneCount() == 0 ||
        mask->PlaneCount() > terrain::kMaxVegetationMaskPlanes)
        std::abort();
    std::vector<f32> values = terrainfuzz::TailFloats(input.tail, 48);
    const f32 fixed[] = {0, 0, 0.5f, 0.5f, 1, 1, -1, 2, NAN, 0.5f, INFINITY, -INFINITY};
    values.insert(values.begin(), std::begin(fixed), std::end(fixed));
    for (usize at = 0; at + 2 <= values.size(); at += 2)
    {
        for (u32 plane = 0; plane <= mask->PlaneCount(); ++plane)
        {
            f32 sample = mask->Sample(plane, values[at], values[at + 1]);
            if (!(sample >= 0.0f && sample <= 1.0f))
                std::abort();
        }
    }
    for (u32 plane = 0; plane <= mask->PlaneCount(); ++plane)
    {
        core::Span<const u8> bytes = mask->Plane(plane);
        if (!bytes.IsEmpty() && bytes.Size() != mask->TexelsPerPlane())
            std::abort();
        (void)mask->Texel(plane, mask->Width() - 1, mask->Height() - 1);
        (void)mask->Texel(plane, -1, 0);
    }
    return 0;
}
