// Loads the input as a terrain asset (document plus the five palette sidecars) through
// TerrainFactory::Load with a resource manager over the same catalog, and checks the palette
// data it keeps against its header.
#include "FuzzSupport.h"
#include "TerrainFuzz.h"

#include "Core/Log.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "TerrainData/HeightfieldAsset.h"
#include "TerrainData/TerrainResource.h"

namespace
{
    // Loads the input as a terrain asset and aborts if the palette it keeps disagrees with its own
    // header. Split and Prepare put the parts on disk, the factory reads them back, and the plane
    // sizes are then compared with LayerBytes.
    const char* const kSidecars[] = {"palette", "paletteNormal", "paletteOrm", "paletteHeight", "paletteMask"};

    terrainfuzz::Workspace& Space()
    {
        static terrainfuzz::Workspace space(*core::TypeInfoOf<terrain::TerrainSource>());
        return space;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    terrain::RegisterTerrainAssetTypes();
    terrain::RegisterHeightfieldAssetTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    terrainfuzz::AssetInput input;
    if (!terrainfuzz::Split(data, size, 6, input))
        return 0;
    // Prepare indexes kSidecars up to this count, so it must match the array; Split's 6 is the
    // same five plus the document.
    core::AssetEntry* entry = Space().Prepare(input, kSidecars, 5);
    if (entry == nullptr)
        return 0;
    resource::ResourceManager manager(core::DefaultAllocator(), entry->Catalog(), nullptr);
    terrain::TerrainFactory factory(core::DefaultAllocator());
    terrain::HeightfieldFactory heightfields(core::DefaultAllocator());
    manager.AddFactory(&factory);
    manager.AddFactory(&heightfields);
    // Load is called directly on the entry, and the manager is passed along with both factories
    // registered.
    core::Ref<core::RefCounted> loaded = factory.Load(manager, *entry);
    const terrain::TerrainResource* terrain = core::Cast<terrain::TerrainResource>(loaded.Get());
    // A rejected document or a terrain without palette data is an accepted outcome.
    if (terrain == nullptr || !terrain->paletteData)
        return 0;
    const terrain::TerrainPaletteData& palette = *terrain->paletteData;
    if (!palette.IsValid() || palette.albedo.Size() != palette.LayerBytes())
        std::abort();
    // Unlike albedo, these planes may be empty, but a present one must have the full size. The
    // palette seeds try this with a one-layer orm beside two-layer albedo.
    for (const core::Array<u8>* plane : {&palette.normal, &palette.orm, &palette.height, &palette.mask})
        if (!plane->IsEmpty() && plane->Size() != palette.LayerBytes())
            std::abort();
    (void)palette.HasNormal();
    (void)palette.HasMask();
    return 0;
}
