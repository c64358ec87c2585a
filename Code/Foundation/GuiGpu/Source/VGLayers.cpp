// Offscreen layers of the vector renderer: placement of a list's layers inside their parents and
// the target, their uniform slots, a pool of targets per frame slot, rendering the layers deepest
// first, and the separable Gaussian blur through one plain temporary target.
#include "GuiGpu/VGRenderer.h"

#include "VectorGraphics/VGContext.h"

#include <cmath>

namespace vg
{
    namespace
    {
        // Texels of external views (baked pictures, GUI textures) are premultiplied and sampled in
        // linear light; the image program tells them apart by a coverage raised by this amount.
        constexpr f32 kPremultipliedMark = 4.0f;

        // A layer amount (sigma) of the context, kept to 0..32; anything not finite is none.
        f32 BlurAmount(f32 value)
        {
            // The negated comparison also catches NaN, for which any ordered comparison is false,
            // so zero, negatives and NaN take this branch and turn the blur off.
            if (!(value > 0.0f))
                return 0.0f;
            return value < 32.0f ? value : 32.0f;
        }

        bool Finite(const core::Rectangle& r)
        {
            return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
        }

        // Composite vertices sample a layer target, whose texels are premultiplied and already in
        // the target's working space, unlike images; the layer program tells them apart by a
        // coverage raised by this amount.
        constexpr f32 kLayerSourceMark = 2.0f;
    } // namespace

    // Shifts the plain orthographic projection so that (x, y) lands on the corner where (0, 0)
    // would land without the shift. A layer can then be drawn with the vertex positions of the
    // whole surface. With x = 100 and width = 200, out[12] becomes -2 instead of -1. Width and
    // height are divisors and must not be zero; WriteLayerUniforms ensures this by skipping
    // inactive placements.
    void LayerProjection(f32 x, f32 y, f32 width, f32 height, f32 out[16])
    {
        OrthoProjection(width, height, out);
        out[12] = -1.0f - 2.0f * x / width;
        out[13] = 1.0f + 2.0f * y / height;
    }

    // Gives a writable copy of one list vertex, since the list itself is const. The map leads from
    // a vertex index to its copy, so a vertex shared by two triangles of a quad is copied once and
    // later calls return the same copy. m_scratch and m_patched grow in step: entry i of one is
    // the copy of the vertex named by entry i of the other. The pointer holds until a later call
    // makes m_scratch grow.
    VGVertex* VGRenderer::PatchedVertex(const VGContext& list, u32 vertex)
    {
        if (const u32* at = m_patchAt.Find(vertex))
            return &m_scratch[*at];
        const u32 at = static_cast<u32>(m_scratch.Size());
        // Capacity goes to 16 first and doubles afterwards, so a long run of patches does not
        // reallocate for each vertex.
        if (m_scratch.Size() == m_scratch.Capacity())
            m_scratch.Reserve(m_scratch.Capacity() < 8 ? 16 : 2 * m_scratch.Capacity());
        if (m_patched.Size() == m_patched.Capacity())
            m_patched.Reserve(m_patched.Capacity() < 8 ? 16 : 2 * m_patched.Capacity());
        // Both arrays must have room before the map learns the index. The conditions
        // short-circuit, so after a failed reserve the map gains no entry pointing at a copy that
        // does not exist. The failure is kept in m_patchFailed, and callers just skip the vertex.
        if (m_scratch.Capacity() <= at || m_patched.Capacity() <= at || m_patchAt.InsertOrAssign(vertex, at) == nullptr)
        {
            m_patchFailed = true;
            return nullptr;
        }
        m_scratch.PushBack(list.vertices[vertex]);
        m_patched.PushBack(vertex);
        return &m_scratch[at];
    }

    // Appends one placement per layer of the list, clips each layer to its parent, hands out
    // uniform slots from cursor and patches the vertices that sample layers or external views.
    // firstLayer must equal the size of m_layerPlacements on entry, because layer i is then found
    // at firstLayer + i. Returns the next free uniform slot.
    u32 VGRenderer::PlaceLayers(const VGContext& list, u32 firstLayer, u32 cursor, u32 width, u32 height)
    {
        const u32 count = static_cast<u32>(list.layers.Size());
        auto parentOf = [&](u32 index) -> i32 {
            const i32 parent = list.layers[index].parent;
            // A parent that is negative, past the end or the layer itself counts as none, so such
            // a layer is clipped to the target.
            return parent >= 0 && u32(parent) < count && u32(parent) != index ? parent : -1;
        };
        for (u32 i = 0; i < count; ++i)
        {
            VGLayerPlacement placement;
            i32 depth = 0;
            // The bound on depth ends the walk if parents form a cycle: with two layers naming
            // each other it stops at depth 3.
            for (i32 p = parentOf(i); p >= 0 && u32(depth) <= count; p = parentOf(u32(p)))
                ++depth;
            placement.depth = depth;
            m_layerPlacements.PushBack(placement);
        }
        // Parents before children: by depth, equal depths in list order.
        m_layerOrder.Clear();
        for (u32 i = 0; i < count; ++i)
        {
            usize at = m_layerOrder.Size();
            m_layerOrder.PushBack(i);
            // Insertion sort. The strict comparison keeps equal depths in list order: depths 1, 0,
            // 1, 0 give the order 1, 3, 0, 2.
            while (at > 0 && m_layerPlacements[firstLayer + m_layerOrder[at - 1]].depth > m_layerPlacements[firstLayer + i].depth)
            {
                m_layerOrder[at] = m_layerOrder[at - 1];
                --at;
            }
            m_layerOrder[at] = i;
        }
        for (u32 i : m_layerOrder)
        {
            const VGLayer& layer = list.layers[i];
            VGLayerPlacement& placement = m_layerPlacements[firstLayer + i];
            const i32 parent = parentOf(i);
            // A layer without a parent is clipped against the whole target, which starts at (0,
            // 0).
            f32 px = 0.0f, py = 0.0f, pw = static_cast<f32>(width), ph = static_cast<f32>(height);
            bool parentActive = true;
            if (parent >= 0)
            {
                const VGLayerPlacement& p = m_layerPlacements[firstLayer + u32(parent)];
                px = p.x;
                py = p.y;
                pw = p.width;
                ph = p.height;
                parentActive = p.active;
                // The list stores parents relative to itself, while placements of several lists
                // can share one array, so the index is made absolute here.
                placement.parent = static_cast<i32>(firstLayer) + parent;
            }
            // Bounds with a NaN or infinite part are replaced before the arithmetic, because a NaN
            // that reached the casts to u32 below would be undefined behaviour.
            const core::Rectangle bounds = Finite(layer.bounds) ? layer.bounds : core::Rectangle();
            placement.x = std::max(px, bounds.x);
            placement.y = std::max(py, bounds.y);
            // The right edge is the nearer of the two right edges, and the width is measured from
            // the clipped left edge. In a parent covering 0 to 200, a layer at 150 with width 100
            // gets x = 150 and width = 50. Without overlap the difference is negative and becomes
            // 0.
            placement.width = std::max(std::min(px + pw, bounds.x + bounds.width) - placement.x, 0.0f);
            placement.height = std::max(std::min(py + ph, bounds.y + bounds.height) - placement.y, 0.0f);
            // Inside the target, so the truncation stays within its size.
            placement.pixelWidth = static_cast<u32>(placement.width);
            placement.pixelHeight = static_cast<u32>(placement.height);
            // The texture may be larger than the layer's pixels, so the layer fills only its
            // top-left part. Later code therefore has to keep the pixel size, used for viewports
            // and projections, apart from the texture size, used for texture coordinates.
            placement.textureWidth = RoundUp64(placement.pixelWidth);
            placement.textureHeight = RoundUp64(placement.pixelHeight);
            placement.blur = m_blur != nullptr ? BlurAmount(layer.blurRadius) : 0.0f;
            placement.blurCopy = m_blur != nullptr ? BlurAmount(layer.backdropBlur) : 0.0f;
            // One slot holds the layer's frame uniforms; a blur in either form needs two more, one
            // per direction.
            const u32 needed = placement.blur > 0.0f || placement.blurCopy > 0.0f ? 3u : 1u;
            if (cursor + needed > kUniformSlots)
                WarnUniformSlotsFull();
            // An inactive parent makes its children inactive too, which works because parents are
            // placed first. A width such as 0.6 truncates to 0 pixels and also makes the layer
            // inactive. Inactive layers leave the cursor alone, so a smaller request after a
            // refused one can still fit.
            placement.active = parentActive && placement.pixelWidth > 0 && placement.pixelHeight > 0 &&
                               cursor + needed <= kUniformSlots;
            if (!placement.active)
                continue;
            placement.uniformOffset = cursor * kUniformSlotSize;
            // With the cursor at 5, a blurred layer has its frame uniforms in slot 5 and its blur
            // uniforms in slots 6 and 7, and the next layer starts at slot 8.
            if (needed == 3)
                placement.blurUniformOffset = (cursor + 1) * kUniformSlotSize;
            cursor += needed;
        }

        // Composite texture coordinates: the quad samples exactly the layer's pixels of its target.
        const u32 vertexCount = static_cast<u32>(list.vertices.Size());
        const u32 indexCount = static_cast<u32>(list.indices.Size());
        for (const VGBatch& batch : list.batches)
        {
            // A layer batch with a valid blurLayer composites that layer; other batches keep their
            // coordinates here.
            if (batch.shaderKind != kPaintLayer || batch.blurLayer < 0 || u32(batch.blurLayer) >= count)
                continue;
            const VGLayerPlacement& placement = m_layerPlacements[firstLayer + u32(batch.blurLayer)];
            // An inactive placement can have a texture size of zero, which the divisions below
            // must not meet.
            if (!placement.active)
                continue;
            // The sum is taken in 64 bits so that first + count cannot wrap, then cut to the index
            // count.
            const u64 end = std::min<u64>(u64(batch.first) + batch.count, indexCount);
            for (u64 k = batch.first; k < end; ++k)
            {
                const u32 vi = list.indices[static_cast<usize>(k)];
                if (vi >= vertexCount)
                    continue;
                VGVertex* patched = PatchedVertex(list, vi);
                if (patched == nullptr)
                    continue;
                VGVertex& v = *patched;
                // Dividing by the texture size leaves the unused margin out. For a layer at x =
                // 150 that is 100 pixels wide in a 128 texel texture, a vertex at x = 250 gets 100
                // / 128 = 0.78125.
                v.uv.x = (v.position.x - placement.x) / static_cast<f32>(placement.textureWidth);
                v.uv.y = (v.position.y - placement.y) / static_cast<f32>(placement.textureHeight);
                // Indices repeat shared vertices, so the mark is added only below 1.5. A coverage
                // of 1 becomes 3 on the first visit and is left alone on the second. The
                // coordinates above come from the position and can be recomputed without harm.
                if (v.effect[0] < kLayerSourceMark * 0.75f)
                    v.effect[0] += kLayerSourceMark;
            }
        }

        // Images bound to external views.
        for (const VGBatch& batch : list.batches)
        {
            // Layer composites were handled above, and batches of a stencil pass are left out. The
            // slot is checked here because it indexes list.images next.
            if (batch.shaderKind != kPaintLayer || batch.blurLayer >= 0 || batch.pass != kStencilNone ||
                batch.textureSlot >= list.images.Size())
                continue;
            const VGCachedTexture* holder = FindHolder(list.images[batch.textureSlot], nullptr);
            if (holder == nullptr || !holder->external)
                continue;
            const u64 end = std::min<u64>(u64(batch.first) + batch.count, indexCount);
            for (u64 k = batch.first; k < end; ++k)
            {
                const u32 vi = list.indices[static_cast<usize>(k)];
                VGVertex* patched = vi < vertexCount ? PatchedVertex(list, vi) : nullptr;
                // The threshold of 1.5 lies below both marks, so a vertex already raised by 2 or
                // by 4 is not raised again. A coverage of 1 becomes 5 here, clear of the 2 to 3
                // range of layer composites.
                if (patched != nullptr && patched->effect[0] < kLayerSourceMark * 0.75f)
                    patched->effect[0] += kPremultipliedMark;
            }
        }
        return cursor;
    }

    // Fills the slots that PlaceLayers reserved. The loop runs to the end of m_layerPlacements, so
    // it has to run before another list appends its placements, or those would be written with
    // this list's atlas values.
    void VGRenderer::WriteLayerUniforms(const VGContext& list, u32 slot, u32 firstLayer)
    {
        for (usize i = firstLayer; i < m_layerPlacements.Size(); ++i)
        {
            const VGLayerPlacement& p = m_layerPlacements[i];
            if (!p.active)
                continue;
            VGFrameUniforms uniforms;
            // The projection covers the pixel size, not the rounded texture size, so that one unit
            // stays one pixel.
            LayerProjection(p.x, p.y, static_cast<f32>(p.pixelWidth), static_cast<f32>(p.pixelHeight), uniforms.projection);
            uniforms.distanceFieldRange = list.distanceRange;
            uniforms.atlasWidth = list.atlasWidth;
            uniforms.atlasHeight = list.atlasHeight;
            uniforms.outputFlag = m_outputFlag == 1 ? 1.0f : 0.0f;
            WriteBuffer(m_uniformBuffers[slot], p.uniformOffset, &uniforms, sizeof(uniforms));
            if (!(p.blur > 0.0f) && !(p.blurCopy > 0.0f))
                continue;
            // Both kinds of blur read the same pair of uniform slots, so there is one sigma per
            // layer, the larger of the two.
            const f32 sigma = std::max(p.blur, p.blurCopy);
            VGBlurUniforms blur = {};
            // Scales a 0 to 1 coordinate to the used part of the texture, for example 100 / 128 =
            // 0.78125.
            blur.uvScale[0] = static_cast<f32>(p.pixelWidth) / static_cast<f32>(p.textureWidth);
            blur.uvScale[1] = static_cast<f32>(p.pixelHeight) / static_cast<f32>(p.textureHeight);
            blur.sigma = sigma;
            // The kernel reaches three sigmas to each side, where a Gaussian has nearly faded out:
            // sigma 2.5 gives 8 texels, and the cap of 32 gives 96.
            blur.radius = std::ceil(sigma * 3.0f);
            blur.texelStep[0] = 1.0f / static_cast<f32>(p.textureWidth);
            WriteBuffer(m_uniformBuffers[slot], p.blurUniformOffset, &blur, sizeof(blur));
            // The same struct is written twice with one axis of the step zero each time:
            // horizontal in the first slot, vertical in the one after it. BlurLayer relies on this
            // order.
            blur.texelStep[0] = 0.0f;
            blur.texelStep[1] = 1.0f / static_cast<f32>(p.textureHeight);
            WriteBuffer(m_uniformBuffers[slot], u64(p.blurUniformOffset) + kUniformSlotSize, &blur, sizeof(blur));
        }
    }

    // Finds a free target of the same slot, size and kind, or creates one, and marks it in use
    // until AgeLayerTargets runs for the slot. The result is an index or -1, not a pointer,
    // because adding a target can move the array. A plain target has neither multisampling nor
    // stencil, which is enough for blur passes.
    i32 VGRenderer::AcquireLayerTarget(u32 slot, u32 width, u32 height, bool plain)
    {
        if (m_device == nullptr || slot >= m_framesInFlight || width == 0 || height == 0)
            return -1;
        for (usize i = 0; i < m_layerTargets.Size(); ++i)
        {
            VGLayerTarget& t = m_layerTargets[i];
            // Targets are not shared between frame slots, since the GPU may still be working on
            // another slot's frame.
            if (t.slot == slot && !t.inUse && t.width == width && t.height == height && t.plain == plain)
            {
                t.inUse = true;
                return static_cast<i32>(i);
            }
        }
        VGLayerTarget target;
        target.width = width;
        target.height = height;
        target.slot = slot;
        target.plain = plain;
        auto view = [&](rhi::Texture* texture, rhi::TextureFormat format, rhi::TextureView** out) {
            rhi::TextureViewDesc desc;
            desc.format = format;
            desc.dimension = rhi::TextureViewDimension::View2D;
            desc.mipLevelCount = 1;
            desc.arrayLayerCount = 1;
            return m_device->CreateTextureView(texture, desc, out) == rhi::ErrorCode::Ok && *out != nullptr;
        };
        // The target joins the pool only once complete, so a failure halfway has to release what
        // was created so far.
        auto fail = [&]() {
            DestroyLayerTarget(target);
            return -1;
        };
        rhi::TextureDesc color = rhi::TextureDesc::RenderTarget2D(m_colorFormat, width, height, 1, "VG layer");
        color.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
        if (m_device->CreateTexture(color, &target.color) != rhi::ErrorCode::Ok || target.color == nullptr ||
            !view(target.color, m_colorFormat, &target.colorView))
            return fail();
        // With multisampling, drawing goes to this texture and is resolved into the colour
        // texture, which is the one that gets sampled.
        if (!plain && m_sampleCount > 1)
        {
            rhi::TextureDesc msaa = rhi::TextureDesc::RenderTarget2D(m_colorFormat, width, height, m_sampleCount, "VG layer MSAA");
            msaa.usage = rhi::TextureUsage::RenderTarget;
            if (m_device->CreateTexture(msaa, &target.msaa) != rhi::ErrorCode::Ok || target.msaa == nullptr ||
                !view(target.msaa, m_colorFormat, &target.msaaView))
                return fail();
        }
        if (!plain && m_stencilFormat != 0)
        {
            const rhi::TextureFormat format = static_cast<rhi::TextureFormat>(m_stencilFormat);
            rhi::TextureDesc stencil = rhi::TextureDesc::DepthTarget2D(format, width, height, m_sampleCount, "VG layer stencil");
            stencil.usage = rhi::TextureUsage::DepthStencil;
            if (m_device->CreateTexture(stencil, &target.stencil) != rhi::ErrorCode::Ok || target.stencil == nullptr ||
                !view(target.stencil, format, &target.stencilView))
                return fail();
        }
        // The buffer is bound at offset 0 and the real offset is given when the group is set. Blur
        // passes read VGBlurUniforms through this same binding, so that struct must not outgrow
        // VGFrameUniforms.
        const rhi::BindGroupEntry entries[3] = {
            rhi::BindGroupEntry::FromBuffer(m_uniformBuffers[slot], 0, sizeof(VGFrameUniforms)),
            rhi::BindGroupEntry::FromTextureView(target.colorView), rhi::BindGroupEntry::FromSampler(SamplerFor(0))};
        rhi::BindGroupDesc desc;
        desc.layout = m_bindGroupLayout;
        desc.entries = entries;
        desc.entryCount = 3;
        desc.label = "VG layer";
        if (m_device->CreateBindGroup(desc, &target.bindGroup) != rhi::ErrorCode::Ok || target.bindGroup == nullptr)
            return fail();
        target.inUse = true;
        m_layerTargets.PushBack(target);
        return static_cast<i32>(m_layerTargets.Size() - 1);
    }

    void VGRenderer::DestroyLayerTarget(VGLayerTarget& target)
    {
        if (m_device != nullptr)
        {
            // The bind group refers to the colour view and the views to their textures, so they
            // are released in that order. Null members are skipped, which lets this clean up a
            // half-built target.
            if (target.bindGroup != nullptr)
                m_device->DestroyBindGroup(&target.bindGroup);
            auto destroy = [&](rhi::TextureView*& view, rhi::Texture*& texture) {
                if (view != nullptr)
                    m_device->DestroyTextureView(&view);
                if (texture != nullptr)
                    m_device->DestroyTexture(&texture);
            };
            destroy(target.stencilView, target.stencil);
            destroy(target.msaaView, target.msaa);
            destroy(target.colorView, target.color);
        }
        // Clearing the handles makes a second call on the same target do nothing.
        target = VGLayerTarget();
    }

    // Frees the slot's targets for reuse and drops those left unused for more than
    // kLayerIdleFrames calls in a row for this slot. Removal shifts the indices of later targets,
    // so it must not run between RenderLayers and the use of the target indices stored in the
    // placements.
    void VGRenderer::AgeLayerTargets(u32 slot)
    {
        // Walking backwards keeps RemoveAt from skipping an element, as the shifted ones have been
        // visited already.
        for (usize i = m_layerTargets.Size(); i-- > 0;)
        {
            VGLayerTarget& t = m_layerTargets[i];
            if (t.slot != slot)
                continue;
            if (t.inUse)
            {
                t.inUse = false;
                t.idleFrames = 0;
                continue;
            }
            if (++t.idleFrames > kLayerIdleFrames)
            {
                DestroyLayerTarget(t);
                m_layerTargets.RemoveAt(i);
            }
        }
    }

    // Renders the active layers of one draw into pooled targets and stores the target indices in
    // their placements. It begins render passes of its own, so the encoder must not be inside one.
    void VGRenderer::RenderLayers(rhi::CommandEncoder* encoder, u32 slot, const VGSurfaceDraw& draw)
    {
        if (encoder == nullptr || !draw.valid || draw.layerCount == 0 || !m_initialized || slot >= m_framesInFlight ||
            m_base[static_cast<u32>(VGPipelineKind::Layer)] == nullptr)
            return;
        const u32 end = std::min<u32>(draw.firstLayer + draw.layerCount, static_cast<u32>(m_layerPlacements.Size()));
        // Deepest first, so that a layer is rendered before the layers that composite it.
        m_layerOrder.Clear();
        for (u32 i = draw.firstLayer; i < end; ++i)
        {
            usize at = m_layerOrder.Size();
            m_layerOrder.PushBack(i);
            // The comparison is the reverse of the one in PlaceLayers: depths 0, 2, 1 give the
            // order 1, 2, 0. The entries here are absolute placement indices, not list indices.
            while (at > 0 && m_layerPlacements[m_layerOrder[at - 1]].depth < m_layerPlacements[i].depth)
            {
                m_layerOrder[at] = m_layerOrder[at - 1];
                --at;
            }
            m_layerOrder[at] = i;
        }
        for (u32 index : m_layerOrder)
        {
            const VGLayerPlacement placement = m_layerPlacements[index];
            if (!placement.active)
                continue;
            const i32 target = AcquireLayerTarget(slot, placement.textureWidth, placement.textureHeight, false);
            if (target < 0)
                continue;
            const VGLayerTarget& t = m_layerTargets[static_cast<usize>(target)];
            // Undefined as the old state lets the previous contents go, which is fine because the
            // pass clears its attachments.
            encoder->textureBarrier(t.color, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            if (t.msaa != nullptr)
                encoder->textureBarrier(t.msaa, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            if (t.stencil != nullptr)
                encoder->textureBarrier(t.stencil, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
            rhi::RenderPassDesc desc;
            desc.colorAttachmentCount = 1;
            rhi::ColorAttachment& colour = desc.colorAttachments[0];
            colour.view = t.msaaView != nullptr ? t.msaaView : t.colorView;
            colour.resolveTarget = t.msaaView != nullptr ? t.colorView : nullptr;
            colour.loadOp = rhi::LoadOp::Clear;
            // Once resolved, the multisampled texels are not needed again, so they are discarded.
            colour.storeOp = t.msaaView != nullptr ? rhi::StoreOp::Discard : rhi::StoreOp::Store;
            for (f32& c : colour.clearColor)
                c = 0.0f;
            if (t.stencilView != nullptr)
            {
                desc.hasDepthStencil = true;
                desc.depthView = t.stencilView;
                desc.depthLoadOp = rhi::LoadOp::Clear;
                desc.depthStoreOp = rhi::StoreOp::Discard;
                desc.clearDepth = 1.0f;
                desc.stencilLoadOp = rhi::LoadOp::Clear;
                desc.stencilStoreOp = rhi::StoreOp::Discard;
                desc.clearStencil = 0;
            }
            desc.label = "VG layer";
            rhi::RenderPassEncoder* pass = encoder->beginRenderPass(desc);
            if (pass == nullptr)
                continue;
            DrawBatches(pass, slot, draw, static_cast<i32>(index),
                        core::Rectangle(0.0f, 0.0f, static_cast<f32>(placement.pixelWidth), static_cast<f32>(placement.pixelHeight)),
                        placement.uniformOffset, placement.x, placement.y);
            pass->End();
            // The layer must be readable by shaders before a blur or a parent samples it. The
            // target is looked up again by index, as BlurLayer below can add targets and move the
            // array.
            encoder->textureBarrier(m_layerTargets[static_cast<usize>(target)].color, rhi::ResourceState::RenderTarget,
                                    rhi::ResourceState::ShaderRead);
            if (placement.blur > 0.0f)
                BlurLayer(encoder, slot, placement, target, target);
            if (placement.blurCopy > 0.0f)
            {
                // The backdrop blur goes into a target of its own, so this step leaves the layer's
                // own texture as it was. The index is stored only if the blur was recorded.
                const i32 copy = AcquireLayerTarget(slot, placement.textureWidth, placement.textureHeight, true);
                if (copy >= 0 && BlurLayer(encoder, slot, placement, target, copy))
                    m_layerPlacements[index].blurredTarget = copy;
            }
            m_layerPlacements[index].target = target;
        }
    }

    // Blurs horizontally from source into a temporary target, then vertically into destination,
    // which may be the source itself. The temporary is needed because a pass cannot sample the
    // texture it renders to. It stays in use until the slot is aged, so two blurs in one frame get
    // separate temporaries. False means nothing was recorded.
    bool VGRenderer::BlurLayer(rhi::CommandEncoder* encoder, u32 slot, const VGLayerPlacement& placement, i32 source,
                               i32 destination)
    {
        const i32 temp = AcquireLayerTarget(slot, placement.textureWidth, placement.textureHeight, true);
        if (temp < 0 || source < 0 || destination < 0)
            return false;
        rhi::Texture* tempColor = m_layerTargets[static_cast<usize>(temp)].color;
        rhi::Texture* destColor = m_layerTargets[static_cast<usize>(destination)].color;
        encoder->textureBarrier(tempColor, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        BlurPass(encoder, source, temp, placement, placement.blurUniformOffset);
        encoder->textureBarrier(tempColor, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
        // When blurring in place, the destination was just sampled by the first pass and is in the
        // shader-read state; a separate copy has no contents worth keeping.
        encoder->textureBarrier(destColor, destination == source ? rhi::ResourceState::ShaderRead : rhi::ResourceState::Undefined,
                                rhi::ResourceState::RenderTarget);
        BlurPass(encoder, temp, destination, placement, placement.blurUniformOffset + kUniformSlotSize);
        encoder->textureBarrier(destColor, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
        return true;
    }

    void VGRenderer::BlurPass(rhi::CommandEncoder* encoder, i32 source, i32 destination, const VGLayerPlacement& placement,
                              u32 uniformOffset)
    {
        if (encoder == nullptr || m_blur == nullptr || source < 0 || destination < 0 ||
            usize(source) >= m_layerTargets.Size() || usize(destination) >= m_layerTargets.Size())
            return;
        const VGLayerTarget& from = m_layerTargets[static_cast<usize>(source)];
        const VGLayerTarget& to = m_layerTargets[static_cast<usize>(destination)];
        rhi::RenderPassDesc desc;
        desc.colorAttachmentCount = 1;
        desc.colorAttachments[0].view = to.colorView;
        desc.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        desc.colorAttachments[0].storeOp = rhi::StoreOp::Store;
        for (f32& c : desc.colorAttachments[0].clearColor)
            c = 0.0f;
        desc.label = "VG layer blur";
        rhi::RenderPassEncoder* pass = encoder->beginRenderPass(desc);
        if (pass == nullptr)
            return;
        // Only the layer's pixels are drawn; the rest of the texture keeps the transparent clear
        // colour. The uvScale in the uniforms matches this viewport.
        pass->setViewport(0.0f, 0.0f, static_cast<f32>(placement.pixelWidth), static_cast<f32>(placement.pixelHeight), 0.0f,
                          1.0f);
        pass->setScissor(0, 0, placement.pixelWidth, placement.pixelHeight);
        pass->setPipeline(m_blur);
        // The source's bind group supplies the texture, and the dynamic offset selects the
        // horizontal or the vertical uniforms, so one pipeline serves both directions.
        pass->setBindGroup(0, from.bindGroup, rhi::Span<const u32>(&uniformOffset, 1));
        pass->draw(3, 1, 0, 0);
        pass->End();
    }
} // namespace vg
