// Imports the input as a splat-weights asset (document, "pixels" and "indices" sidecars) and
// reads every query at texels and points from the input's tail.
#include "FuzzSupport.h"
#include "TerrainFuzz.h"

#include "Core/Log.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/TerrainResource.h"

namespace
{
    // Turns the input into a document and two sidecars on disk, imports them as a weight map and
    // queries it around and beyond its edges. Inputs that do not split or import end early without
    // error; after that, a sampled weight outside 0 to 1 aborts.
    const char* const kSidecars[] = {"pixels", "indices"};

    // Built on first use, after LLVMFuzzerInitialize has registered the types, and kept for later
    // inputs, which overwrite its files.
    terrainfuzz::Workspace& Space()
    {
        static terrainfuzz::Workspace space(*core::TypeInfoOf<terrain::SplatWeightsSource>());
        return space;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    terrain::RegisterTerrainAssetTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    terrainfuzz::AssetInput input;
    if (!terrainfuzz::Split(data, size, 3, input))
        return 0;
    core::AssetEntry* entry = Space().Prepare(input, kSidecars, 2);
    if (entry == nullptr)
        return 0;
    core::Ref<terrain::SplatWeights> map = terrain::ImportSplatWeights(*entry, core::DefaultAllocator());
    if (!map)
        return 0;
    std::vector<f32> values = terrainfuzz::TailFloats(input.tail, 32);
    // The world size is raw input, so it may be zero, negative or NaN.
    core::Ref<terrain::Heightfield> field = core::MakeRef<terrain::Heightfield>(
        core::DefaultAllocator(), 65, values.size() >= 2 ? core::Float2{values[0], values[1]} : core::Float2{10, 10},
        0.0f, 1.0f);
    for (usize at = 0; at + 2 <= values.size(); at += 2)
    {
        // Texel coordinates reuse raw tail bytes, shifted to -8 through 247 to include negative
        // ones.
        i32 x = static_cast<i32>(input.tail[at * 4 / 2]) - 8;
        i32 y = static_cast<i32>(input.tail[at * 4 / 2 + 1]) - 8;
        for (u32 c = 0; c < 6; ++c)
        {
            (void)map->LayerIndex(x, y, c);
            (void)map->ChannelWeight(x, y, c);
            (void)map->LayerWeight(x, y, c);
        }
        (void)map->BaseWeight(x, y);
        for (i32 layer : {-1, 0, 1, 3, 255, -7})
        {
            f32 w = map->SampleWeight(*field, layer, values[at], values[at + 1]);
            // Written as a negation so that NaN, which fails both comparisons, aborts too.
            if (!(w >= 0.0f && w <= 1.0f))
                std::abort();
        }
    }
    return 0;
}
