// The renderer's textures of CPU images and external views, and their bind groups; holders that
// frames in flight may still sample retire for framesInFlight frame starts before destruction.
#include "GuiGpu/VGRenderer.h"

#include "Assets/PixelImage.h"
#include "Assets/TextureFormats.h"
#include "Core/Memory/Allocator.h"

#include <new>

namespace vg
{
    // Makes an empty holder with three bind group places per frame slot, one for each wrap mode,
    // found at slot * 3 + wrap. With two frames in flight there are six, and slot 1 with wrap 2 is
    // the last, index 5.
    VGCachedTexture* VGRenderer::NewHolder()
    {
        void* memory = m_allocator->Allocate(sizeof(VGCachedTexture), alignof(VGCachedTexture));
        if (memory == nullptr)
            return nullptr;
        VGCachedTexture* holder = new (memory) VGCachedTexture();
        holder->bindGroups.Resize(usize(m_framesInFlight) * 3, nullptr);
        return holder;
    }

    // Gives back the holder's memory and makes no device calls itself; bind groups, view and
    // texture are destroyed in ReleaseCachedTexture, which in turn leaves the holder allocated.
    void VGRenderer::FreeHolder(VGCachedTexture* holder)
    {
        if (holder == nullptr)
            return;
        holder->~VGCachedTexture();
        m_allocator->Free(holder);
    }

    // Compares image addresses only and never reads the image, so callers that care about its
    // content must check imageId themselves. The index is written only on a match.
    VGCachedTexture* VGRenderer::FindHolder(const assets::ImageBuffer* image, usize* index)
    {
        for (usize i = 0; i < m_cachedTextures.Size(); ++i)
        {
            if (m_cachedTextures[i]->image == image)
            {
                if (index != nullptr)
                    *index = i;
                return m_cachedTextures[i];
            }
        }
        return nullptr;
    }

    // Moves the holder from the cache to the retired list without touching its device objects,
    // because bind groups already recorded may still refer to them. The holder is copied out
    // before RemoveAt, after which the index no longer names it.
    void VGRenderer::Retire(usize holderIndex)
    {
        Retired retired;
        retired.holder = m_cachedTextures[holderIndex];
        retired.framesLeft = static_cast<i32>(m_framesInFlight);
        m_retired.PushBack(retired);
        m_cachedTextures.RemoveAt(holderIndex);
    }

    void VGRenderer::ReleaseCachedTexture(VGCachedTexture* holder)
    {
        if (holder == nullptr || m_device == nullptr)
            return;
        // Bind groups refer to the view, so they go before it.
        for (rhi::BindGroup*& group : holder->bindGroups)
            m_device->DestroyBindGroup(&group);
        // An external view belongs to whoever passed it to SetImageTexture, so only the pointer to
        // it is cleared.
        if (!holder->external)
        {
            m_device->DestroyTextureView(&holder->view);
            m_device->DestroyTexture(&holder->texture);
        }
        holder->view = nullptr;
    }

    rhi::Sampler* VGRenderer::SamplerFor(u32 wrap) const
    {
        // Wrap values other than 1 and 2 fall back to sampler 0, matching the clamp in the bind
        // group methods.
        return wrap == 1 || wrap == 2 ? m_samplers[wrap] : m_samplers[0];
    }

    // Returns the holder for an image, uploading its pixels on first use or when its id has
    // changed. Null means the image has no usable pixels or format, a device object could not be
    // made, or an external view no longer matches the image.
    VGCachedTexture* VGRenderer::GetCachedTexture(const assets::ImageBuffer* image)
    {
        if (image == nullptr || m_device == nullptr)
            return nullptr;
        usize index = 0;
        if (VGCachedTexture* holder = FindHolder(image, &index))
        {
            // The address alone does not prove that the pixels are the same, so the id recorded
            // with the holder must match too.
            if (holder->imageId == image->Id())
                return holder;
            // A view supplied from outside is not replaced by an upload of the image's own pixels;
            // the holder stays until SetImageTexture or ForgetImage is called.
            if (holder->external)
                return nullptr;
            Retire(index);
        }
        const i32 width = image->Width();
        const i32 height = image->Height();
        core::Span<const u8> pixels = image->Pixels();
        if (width <= 0 || height <= 0 || pixels.IsEmpty())
            return nullptr;
        // Worked out in 64 bits so that large sizes do not overflow. An image 3 wide and 2 high at
        // three bytes per pixel has 9-byte rows and needs 18 bytes; a shorter buffer is refused,
        // as the upload would read past its end.
        const u64 rowBytes = u64(width) * assets::ImageFormatBytesPerPixel(image->Format());
        if (pixels.Size() < rowBytes * u64(height))
            return nullptr;

        // Formats narrower than their texture format (three-channel ones) are widened to four
        // channels with alpha 1 before the upload.
        assets::ImageFormat format = image->Format();
        rhi::TextureFormat textureFormat = assets::TextureFormatOf(format, image->ColorSpace());
        if (textureFormat == rhi::TextureFormat::Undefined)
            return nullptr;
        // Declared outside the branch because pixels may point into it until the upload below has
        // been written.
        assets::PixelImage widened(0, 0, assets::ImageFormat::RGBA8);
        if (assets::ImageFormatBytesPerPixel(format) < assets::TexelBytes(static_cast<u32>(textureFormat)))
        {
            // Keeps channel order and component type, so BGR8 becomes BGRA8 and the float formats
            // stay float; any other narrow format becomes RGBA8.
            assets::ImageFormat wide = format == assets::ImageFormat::BGR8       ? assets::ImageFormat::BGRA8
                                       : format == assets::ImageFormat::RGB16Float ? assets::ImageFormat::RGBA16Float
                                       : format == assets::ImageFormat::RGB32Float ? assets::ImageFormat::RGBA32Float
                                                                                   : assets::ImageFormat::RGBA8;
            widened = assets::PixelImage::FromImage(*image).ConvertTo(wide);
            format = wide;
            pixels = widened.Pixels();
            textureFormat = assets::TextureFormatOf(format, image->ColorSpace());
        }

        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = textureFormat;
        desc.width = static_cast<u32>(width);
        desc.height = static_cast<u32>(height);
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        desc.label = "VGRenderer cached texture";
        rhi::Texture* texture = nullptr;
        if (m_device->CreateTexture(desc, &texture) != rhi::ErrorCode::Ok || texture == nullptr)
            return nullptr;
        if (m_queue != nullptr)
        {
            rhi::TransferBatch* batch = nullptr;
            if (m_queue->createTransferBatch(&batch) == rhi::ErrorCode::Ok && batch != nullptr)
            {
                rhi::TextureDataLayout layout;
                // Uses the format after widening: a row of 3 pixels that took 9 bytes as BGR8
                // takes 12 as BGRA8.
                layout.bytesPerRow = static_cast<u32>(u64(width) * assets::ImageFormatBytesPerPixel(format));
                layout.rowsPerImage = static_cast<u32>(height);
                batch->writeTexture(texture, pixels, layout, rhi::Extent3D{desc.width, desc.height, 1}, 0, 0);
                batch->submit();
                m_queue->destroyTransferBatch(&batch);
            }
        }
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = textureFormat;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        rhi::TextureView* view = nullptr;
        if (m_device->CreateTextureView(texture, viewDesc, &view) != rhi::ErrorCode::Ok || view == nullptr)
        {
            m_device->DestroyTexture(&texture);
            return nullptr;
        }
        VGCachedTexture* holder = NewHolder();
        if (holder == nullptr)
        {
            // No holder owns these two yet, so they are destroyed here, the view before the
            // texture it looks into.
            m_device->DestroyTextureView(&view);
            m_device->DestroyTexture(&texture);
            return nullptr;
        }
        holder->image = image;
        holder->imageId = image->Id();
        holder->texture = texture;
        holder->view = view;
        m_cachedTextures.PushBack(holder);
        return holder;
    }

    // Builds the bind group for one image, slot and wrap mode if it does not exist yet. Invalid
    // input returns quietly, and ImageBindGroup then finds no group to hand out.
    void VGRenderer::EnsureImageBindGroup(i64 imageIndex, u32 slot, u32 wrap)
    {
        if (imageIndex < 0 || u64(imageIndex) >= m_frameImages.Size() || slot >= m_framesInFlight)
            return;
        const assets::ImageBuffer* image = m_frameImages[static_cast<usize>(imageIndex)];
        if (image == nullptr)
            return;
        VGCachedTexture* holder = GetCachedTexture(image);
        if (holder == nullptr || holder->view == nullptr)
            return;
        if (wrap > 2)
            wrap = 0;
        // A reference into the holder's array, so CreateBindGroup below writes straight into the
        // cache.
        rhi::BindGroup*& group = holder->bindGroups[usize(slot) * 3 + wrap];
        if (group != nullptr)
            return;
        // Each slot has its own uniform buffer and each wrap mode its own sampler, which is why
        // one image needs several groups.
        const rhi::BindGroupEntry entries[3] = {
            rhi::BindGroupEntry::FromBuffer(m_uniformBuffers[slot], 0, sizeof(VGFrameUniforms)),
            rhi::BindGroupEntry::FromTextureView(holder->view), rhi::BindGroupEntry::FromSampler(SamplerFor(wrap))};
        rhi::BindGroupDesc desc;
        desc.layout = m_bindGroupLayout;
        desc.entries = entries;
        desc.entryCount = 3;
        desc.label = "VGRenderer image";
        // Null marks the place as unbuilt, so a later call tries again instead of using a failed
        // result.
        if (m_device->CreateBindGroup(desc, &group) != rhi::ErrorCode::Ok)
            group = nullptr;
    }

    rhi::BindGroup* VGRenderer::ImageBindGroup(i64 imageIndex, u32 slot, u32 wrap)
    {
        if (m_frameImages.IsEmpty())
            return nullptr;
        // A negative index stands for no particular image and borrows the first one, since the
        // group also carries the uniform buffer; EnsureImageBindGroup on its own would ignore it.
        if (imageIndex < 0)
            imageIndex = 0;
        if (u64(imageIndex) >= m_frameImages.Size() || m_frameImages[static_cast<usize>(imageIndex)] == nullptr ||
            slot >= m_framesInFlight)
            return nullptr;
        // Clamped here as well because the lookup below uses wrap as an array index; a value of 3
        // would land in the next slot's groups.
        if (wrap > 2)
            wrap = 0;
        EnsureImageBindGroup(imageIndex, slot, wrap);
        VGCachedTexture* holder = FindHolder(m_frameImages[static_cast<usize>(imageIndex)], nullptr);
        return holder != nullptr ? holder->bindGroups[usize(slot) * 3 + wrap] : nullptr;
    }

    // Binds a caller-owned view to an image in place of any earlier holder. The old holder is
    // retired rather than edited because its bind groups still name the old view.
    void VGRenderer::SetImageTexture(const assets::ImageBuffer* image, rhi::TextureView* view)
    {
        if (image == nullptr || view == nullptr || m_device == nullptr)
            return;
        usize index = 0;
        if (FindHolder(image, &index) != nullptr)
            Retire(index);
        VGCachedTexture* holder = NewHolder();
        if (holder == nullptr)
            return;
        holder->image = image;
        holder->imageId = image->Id();
        holder->view = view;
        holder->external = true;
        m_cachedTextures.PushBack(holder);
    }

    // Drops either kind of holder, uploaded or external. The pointer is only compared, never read.
    void VGRenderer::ForgetImage(const assets::ImageBuffer* image)
    {
        usize index = 0;
        if (image != nullptr && FindHolder(image, &index) != nullptr)
            Retire(index);
    }

    // Drops only textures uploaded from the image's own pixels, so an external binding survives;
    // the next GetCachedTexture uploads again.
    void VGRenderer::RetireImageTexture(const assets::ImageBuffer* image)
    {
        usize index = 0;
        VGCachedTexture* holder = image != nullptr ? FindHolder(image, &index) : nullptr;
        if (holder != nullptr && !holder->external)
            Retire(index);
    }
} // namespace vg
