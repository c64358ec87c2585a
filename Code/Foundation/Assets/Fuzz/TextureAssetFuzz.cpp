// Reads the input as a texture document (sampled or render target) with the sidecar bytes as its
// texels and creates the texture on the null device, which reports the CPU driver's limits. Every
// texture made must be one that driver takes.
#include "AssetFuzz.h"
#include "FuzzSupport.h"

#include "Assets/Texture.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // Aborts (so that libFuzzer keeps the input) when a texture was made that the driver would be handed beyond its limits: a format
    // outside the table, a size, layer or mip count of 0, a side or layer count above the limits,
    // or a mip past the full chain of the largest side. Stated here on its own, not by the check
    // the device makes, so that a gap in that check shows.
    void CheckMade(const assets::Texture* texture)
    {
        if (texture == nullptr)
            return;
        const rhi::TextureDesc& desc = texture->GpuTexture()->desc;
        const rhi::DeviceLimits limits = fuzz::DriverLimits();
        const u32 format = static_cast<u32>(desc.format);
        const u32 largest = desc.width > desc.height ? desc.width : desc.height;
        const bool fits = format >= 1 && format < rhi::kTextureFormatCount && desc.width >= 1 && desc.height >= 1 &&
                          desc.width <= limits.maxTextureDimension2D && desc.height <= limits.maxTextureDimension2D &&
                          desc.arrayLayers >= 1 && desc.arrayLayers <= limits.maxTextureArrayLayers &&
                          desc.mipLevels >= 1 && desc.mipLevels <= 32 && (largest >> (desc.mipLevels - 1)) != 0;
        if (fits)
            return;
        std::fprintf(stderr, "texture made beyond the driver's limits: %u x %u, %u layers, %u mips, format %u\n",
                     desc.width, desc.height, desc.arrayLayers, desc.mipLevels, format);
        std::abort();
    }
} // namespace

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
            CheckMade(assets::CreateRenderTexture(factory, *target).Get());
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
    CheckMade(assets::CreateTextureFromResource(factory, *resource, input.sidecar).Get());
    return 0;
}
