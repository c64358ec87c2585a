// Reads the input as a texture document (sampled or render target) with the sidecar bytes as its
// texels and creates the texture on the null device.
#include "AssetFuzz.h"
#include "FuzzSupport.h"

#include "Assets/Texture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    fuzz::AssetInput input;
    if (!fuzz::SplitAssetInput(data, size, input))
        return 0;
    assets::TextureFactory factory(core::DefaultAllocator(), fuzz::NullDevice());
    if ((input.variant & 1) != 0)
    {
        core::Ref<assets::RenderTextureResource> target =
            core::MakeRef<assets::RenderTextureResource>(core::DefaultAllocator());
        if (!fuzz::ReadDocument(*target, input))
            return 0;
        // Render targets clear up to 4096 x 4096 texels; keep the runs quick.
        if (static_cast<u64>(target->width) * target->height <= (1u << 16))
            (void)assets::CreateRenderTexture(factory, *target);
        return 0;
    }
    core::Ref<assets::TextureResource> resource = core::MakeRef<assets::TextureResource>(core::DefaultAllocator());
    if (!fuzz::ReadDocument(*resource, input))
        return 0;
    core::Array<assets::TextureUploadRegion> regions = assets::ComputeUploadRegions(*resource, input.sidecar.Size());
    for (const assets::TextureUploadRegion& region : regions)
        if (region.offset + region.size > input.sidecar.Size())
            __builtin_trap();
    (void)assets::SamplerDescOf(*resource);
    (void)assets::CreateTextureFromResource(factory, *resource, input.sidecar);
    return 0;
}
