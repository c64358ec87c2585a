// Imports the input as a heightfield asset (document, "heights" and "holes" sidecars) through the
// factory's Load and Decode, then samples, takes normals and casts both kinds of ray at points and
// directions from the input's tail (no-number, infinite and zero values included).
#include "FuzzSupport.h"
#include "TerrainFuzz.h"

#include "Core/Log.h"
#include "TerrainData/HeightfieldAsset.h"
#include "TerrainData/TerrainChunks.h"
#include "TerrainData/TerrainResource.h"

#include <cmath>

namespace
{
    const char* const kSidecars[] = {"heights", "holes"};

    terrainfuzz::Workspace& Space()
    {
        static terrainfuzz::Workspace space(*core::TypeInfoOf<terrain::HeightfieldSource>());
        return space;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    terrain::RegisterHeightfieldAssetTypes();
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
    terrain::HeightfieldFactory factory(core::DefaultAllocator());
    core::Ref<core::RefCounted> decoded = factory.Decode(*entry);
    const terrain::Heightfield* field = core::Cast<terrain::Heightfield>(decoded.Get());
    if (field == nullptr)
        return 0;
    std::vector<f32> values = terrainfuzz::TailFloats(input.tail, 48);
    // Always some fixed probes, then the input's: centre, corners, far away, no number.
    const f32 fixed[] = {0, 50, 0, 0, -1, 0, -1e30f, 1e30f, NAN, 1, 0, 0, INFINITY, 0, 0, 0, 0, 0};
    values.insert(values.begin(), std::begin(fixed), std::end(fixed));
    for (usize at = 0; at + 6 <= values.size(); at += 6)
    {
        core::Float3 origin{values[at], values[at + 1], values[at + 2]};
        core::Float3 direction{values[at + 3], values[at + 4], values[at + 5]};
        (void)field->SampleHeight(origin.x, origin.z);
        (void)field->Normal(origin.x, origin.z);
        i32 ix = 0;
        i32 iz = 0;
        field->CellAt(origin.x, origin.z, ix, iz);
        (void)field->IsHoleCell(ix, iz);
        f32 distance = 0;
        if (field->Raycast(origin, direction, distance) && !std::isfinite(distance))
            std::abort();
        if (field->RaycastIgnoringHoles(origin, direction, distance) && !std::isfinite(distance))
            std::abort();
        if (terrain::Heightfield::LastMarchSteps() > terrain::Heightfield::kMaxMarchSteps)
            std::abort();
    }
    core::Array<terrain::VegetationChunk> chunks;
    terrain::BuildVegetationChunks(*field, chunks);
    terrain::TerrainChunkTree tree;
    tree.Build(chunks.AsSpan(), terrain::ChunksPerSide(field->Size()));
    return 0;
}
