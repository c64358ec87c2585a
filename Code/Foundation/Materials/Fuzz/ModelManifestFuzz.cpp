// Reads the input as a ModelManifestSource document (variant bit 1: as data version 2), answers
// the slot lookups for every mesh and one past, and writes the manifest back and reads it again.
#include "AssetFuzz.h"
#include "FuzzSupport.h"

#include "Materials/Model.h"

// Setup runs once, then each input is parsed into a manifest, queried and round-tripped. The slot
// lookups go through both the manifest and a model resource filled from it, and the two must
// agree. Inputs that can't be split or parsed return 0 quietly, while a broken expectation traps
// so that the fuzzer records a crash.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    materials::RegisterModelTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    fuzz::AssetInput input;
    if (!fuzz::SplitAssetInput(data, size, input))
        return 0;
    u32 version = (input.variant & 2) != 0 ? 2u : 3u;
    core::Ref<materials::ModelManifestSource> manifest = core::MakeRef<materials::ModelManifestSource>(core::DefaultAllocator());
    if (!fuzz::ReadDocument(*manifest, input, version))
        return 0;
    // A version 2 read must leave the parent node at -2; any other value traps.
    if (version == 2 && manifest->skeletonParentNode != -2)
        __builtin_trap();

    core::Ref<materials::ModelResource> model = core::MakeRef<materials::ModelResource>(core::DefaultAllocator());
    model->meshMaterialSlots = manifest->meshMaterialSlots;
    model->materials.Resize(manifest->materialGuids.Size() < 1024 ? manifest->materialGuids.Size() : 1024);
    core::Array<core::Guid> ids;
    core::Array<i32> slots;
    usize meshes = manifest->meshMaterialSlots.Size() < 64 ? manifest->meshMaterialSlots.Size() : 64;
    // The bound is inclusive: two meshes give lookups 0, 1 and 2, and the cap of 64 limits the
    // loop to 65 passes.
    for (u32 mesh = 0; mesh <= meshes; ++mesh)
    {
        u32 count = manifest->MaterialGuidsForMesh(mesh, ids);
        if (count != ids.Size())
            __builtin_trap();
        model->MaterialSlotsForMesh(mesh, slots);
        // The counts have to match only when the manifest carries slot lists.
        if (!manifest->meshMaterialSlots.IsEmpty() && slots.Size() != count)
            __builtin_trap();
    }

    // What was read writes back and reads again to the same tables.
    std::vector<u8> written = fuzz::WriteDocument(*manifest, input.text);
    core::Ref<materials::ModelManifestSource> again = core::MakeRef<materials::ModelManifestSource>(core::DefaultAllocator());
    // The copy keeps the input's other settings; its document only views `written`, which must
    // outlive the read.
    fuzz::AssetInput rewritten = input;
    rewritten.document = core::Span<const u8>(written.data(), written.size());
    // Version 3 is used here even when the first read was version 2.
    if (!fuzz::ReadDocument(*again, rewritten, 3))
        __builtin_trap();
    if (again->meshGuids.Size() != manifest->meshGuids.Size() || again->nodes.Size() != manifest->nodes.Size() ||
        again->meshMaterialSlots.Size() != manifest->meshMaterialSlots.Size() ||
        again->skeletonParentNode != manifest->skeletonParentNode)
        __builtin_trap();
    return 0;
}
