/*
 * Owns the multisampled colour and stencil textures that the vector renderer draws into before the
 * result goes to a resolve view given by the caller. Configure finds a stencil format the device
 * accepts at the wanted sample count, Create builds textures and views at a given size, and
 * DescribePass turns them into a render pass that clears both and stores neither. The format found
 * by Configure outlives Create and Release, so a resize needs no new probing; zero means none was
 * found.
 */
#include "GuiGpu/VGRenderer.h"

namespace vg
{
    void VGMsaaTarget::Configure(rhi::Device* device, u32 sampleCount)
    {
        // Runs before m_device changes, so that old textures are destroyed through the device that
        // made them.
        Reset();
        m_device = device;
        m_sampleCount = sampleCount == 0 ? 1 : sampleCount;
        if (device == nullptr)
            return;
        const rhi::TextureFormat candidates[3] = {rhi::TextureFormat::Depth24PlusStencil8,
                                                  rhi::TextureFormat::Depth32FloatStencil8, rhi::TextureFormat::Stencil8};
        for (rhi::TextureFormat format : candidates)
        {
            // Creating a tiny 4 by 4 texture is the test itself: the first candidate that succeeds
            // wins, and if all three fail m_stencilFormat stays 0 from Reset and Create refuses to
            // run.
            rhi::TextureDesc probe = rhi::TextureDesc::DepthTarget2D(format, 4, 4, m_sampleCount, "VG stencil probe");
            probe.usage = rhi::TextureUsage::DepthStencil;
            rhi::Texture* texture = nullptr;
            if (device->CreateTexture(probe, &texture) == rhi::ErrorCode::Ok && texture != nullptr)
            {
                device->DestroyTexture(&texture);
                m_stencilFormat = static_cast<u32>(format);
                return;
            }
        }
    }

    bool VGMsaaTarget::Create(rhi::TextureFormat colorFormat, u32 width, u32 height)
    {
        // The old target goes first, so a call with a zero size or a failed call leaves no target
        // behind.
        Release();
        if (m_device == nullptr || width == 0 || height == 0 || m_stencilFormat == 0)
            return false;
        rhi::TextureDesc color = rhi::TextureDesc::RenderTarget2D(colorFormat, width, height, m_sampleCount, "VG MSAA color");
        color.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
        rhi::TextureDesc stencil = rhi::TextureDesc::DepthTarget2D(static_cast<rhi::TextureFormat>(m_stencilFormat), width,
                                                                   height, m_sampleCount, "VG stencil");
        stencil.usage = rhi::TextureUsage::DepthStencil;
        rhi::TextureViewDesc colorView;
        colorView.format = colorFormat;
        colorView.dimension = rhi::TextureViewDimension::View2D;
        colorView.mipLevelCount = 1;
        colorView.arrayLayerCount = 1;
        rhi::TextureViewDesc stencilView = colorView;
        stencilView.format = stencil.format;
        // The && chain stops at the first failure, so a view is only made from a texture that
        // exists.
        bool ok = m_device->CreateTexture(color, &m_color) == rhi::ErrorCode::Ok && m_color != nullptr &&
                  m_device->CreateTexture(stencil, &m_stencil) == rhi::ErrorCode::Ok && m_stencil != nullptr &&
                  m_device->CreateTextureView(m_color, colorView, &m_colorView) == rhi::ErrorCode::Ok &&
                  m_colorView != nullptr &&
                  m_device->CreateTextureView(m_stencil, stencilView, &m_stencilView) == rhi::ErrorCode::Ok &&
                  m_stencilView != nullptr;
        if (!ok)
        {
            Release();
            return false;
        }
        m_colorFormat = colorFormat;
        m_width = width;
        m_height = height;
        return true;
    }

    void VGMsaaTarget::Release()
    {
        if (m_device != nullptr)
        {
            m_device->DestroyTextureView(&m_colorView);
            m_device->DestroyTextureView(&m_stencilView);
            m_device->DestroyTexture(&m_color);
            m_device->DestroyTexture(&m_stencil);
        }
        m_width = 0;
        m_height = 0;
    }

    // Unlike Release this also forgets the stencil format, so Configure must run again before
    // Create can succeed.
    void VGMsaaTarget::Reset()
    {
        Release();
        m_stencilFormat = 0;
    }

    VGMsaaConfig VGMsaaTarget::TargetConfig(u32 flag) const
    {
        // The fallback is one sample and stencil format 0, for which CreatePipeline makes no
        // clipped or cover pipelines.
        if (!IsSupported())
            return VGMsaaConfig{1, 0, flag};
        return VGMsaaConfig{m_sampleCount, m_stencilFormat, flag};
    }

    rhi::RenderPassDesc VGMsaaTarget::DescribePass(rhi::CommandEncoder* encoder, rhi::TextureView* resolveView,
                                                   const f32 clearColor[4], core::StringView label)
    {
        if (encoder != nullptr)
        {
            // Undefined as the old state drops earlier contents, which is fine because both
            // attachments are cleared on load.
            encoder->textureBarrier(m_color, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            encoder->textureBarrier(m_stencil, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        }
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        rhi::ColorAttachment& colour = pass.colorAttachments[0];
        colour.view = m_colorView;
        colour.resolveTarget = resolveView;
        colour.loadOp = rhi::LoadOp::Clear;
        // The samples are thrown away after the pass; the picture survives only through
        // resolveTarget.
        colour.storeOp = rhi::StoreOp::Discard;
        // A null clearColor means transparent black.
        for (i32 i = 0; i < 4; ++i)
            colour.clearColor[i] = clearColor != nullptr ? clearColor[i] : 0.0f;
        pass.hasDepthStencil = true;
        pass.depthView = m_stencilView;
        pass.depthLoadOp = rhi::LoadOp::Clear;
        pass.depthStoreOp = rhi::StoreOp::Discard;
        pass.clearDepth = 1.0f;
        pass.stencilLoadOp = rhi::LoadOp::Clear;
        pass.stencilStoreOp = rhi::StoreOp::Discard;
        pass.clearStencil = 0;
        pass.label = label;
        return pass;
    }
} // namespace vg
