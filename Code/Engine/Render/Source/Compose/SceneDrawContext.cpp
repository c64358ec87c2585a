/*
 * Builds the per-view draw context and replays recorded packets into GPU encoders. ForView gives
 * the starting values that BundleRecorder::Record completes with its pass inputs before the scene
 * renderers run. The packets they produce come back through the ReplayDrawPacket overloads, which
 * send both encoder kinds through one template.
 */
#include "Render/Compose/SceneDrawContext.h"

#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/RenderView.h"
#include "Rhi/Interfaces.h"

namespace render
{
    namespace
    {
        // Render-pass and render-bundle encoders share the drawing calls but no base class.
        template <class Encoder>
        bool Replay(Encoder& encoder, const DrawPacket& packet)
        {
            // Checked before any encoder call, so an incomplete packet leaves the encoder state
            // untouched and is not counted as drawn.
            if (packet.pipeline == nullptr || packet.indexBuffer == nullptr)
                return false;
            encoder.setPipeline(packet.pipeline);
            // A null group leaves the slot as an earlier packet set it. Because parallel recording
            // can start a new bundle at any packet, a packet should carry every group its pipeline
            // needs rather than count on the one before.
            if (packet.bindGroup0 != nullptr)
            {
                // The span points at the packet's own field and has length 1 or 0, so a group
                // without a dynamic offset gets an empty list.
                core::Span<const u32> offsets(&packet.dynamicOffset0, packet.hasDynamicOffset0 ? 1u : 0u);
                encoder.setBindGroup(0, packet.bindGroup0, offsets);
            }
            if (packet.bindGroup1 != nullptr)
            {
                core::Span<const u32> offsets(&packet.dynamicOffset1, packet.hasDynamicOffset1 ? 1u : 0u);
                encoder.setBindGroup(1, packet.bindGroup1, offsets);
            }
            if (packet.bindGroup2 != nullptr)
                encoder.setBindGroup(2, packet.bindGroup2, core::Span<const u32>());
            if (packet.bindGroup3 != nullptr)
                encoder.setBindGroup(3, packet.bindGroup3, core::Span<const u32>());
            for (u32 slot = 0; slot < 3; ++slot)
            {
                if (packet.vertexBuffers[slot] != nullptr)
                    encoder.setVertexBuffer(slot, packet.vertexBuffers[slot], packet.vertexOffsets[slot]);
            }
            encoder.setIndexBuffer(packet.indexBuffer, static_cast<rhi::IndexFormat>(packet.indexFormat), packet.indexOffset);
            // The trailing zeros start the draw at the beginning of the bound ranges; a mesh's
            // place within shared buffers comes from indexOffset and vertexOffsets instead.
            encoder.drawIndexed(packet.indexCount, packet.instanceCount, 0, 0, 0);
            return true;
        }

        template <class Encoder>
        u32 ReplayAll(Encoder& encoder, core::Span<const DrawPacket> packets)
        {
            u32 drawn = 0;
            for (const DrawPacket& packet : packets)
                drawn += Replay(encoder, packet) ? 1u : 0u;
            return drawn;
        }
    } // namespace

    bool ReplayDrawPacket(rhi::RenderPassEncoder& encoder, const DrawPacket& packet) { return Replay(encoder, packet); }
    bool ReplayDrawPacket(rhi::RenderBundleEncoder& encoder, const DrawPacket& packet) { return Replay(encoder, packet); }
    u32 ReplayDrawPackets(rhi::RenderPassEncoder& encoder, core::Span<const DrawPacket> packets)
    {
        return ReplayAll(encoder, packets);
    }
    u32 ReplayDrawPackets(rhi::RenderBundleEncoder& encoder, core::Span<const DrawPacket> packets)
    {
        return ReplayAll(encoder, packets);
    }

    // A null view yields a context with only the two times set. A view without a scene frame still
    // fills the camera fields but leaves ambient, sky intensities and lights at their defaults.
    SceneDrawContext SceneDrawContext::ForView(const RenderView* view, f32 time, f32 previousTime)
    {
        SceneDrawContext context;
        context.time = time;
        context.previousTime = previousTime;
        if (view == nullptr)
            return context;
        context.view = view;
        context.viewMatrix = view->Constants().view;
        context.cameraPosition = view->Constants().position;
        context.needsHistory = view->Desc().post.needsHistory ? 1 : 0;
        context.lensByte = view->Desc().nameAndLens.valueA;
        if (const ExtractFrame* frame = view->SceneFrame())
        {
            context.ambientColor = frame->Ambient();
            context.diffuseIntensity = frame->Sky().iblDiffuseIntensity;
            context.specularIntensity = frame->Sky().iblSpecularIntensity;
            context.lights = frame->Lights();
            // The frame's own clock replaces both arguments together, so the step between previous
            // and current time comes from a single source.
            if (frame->EnvironmentTimesSet())
            {
                context.time = frame->EnvironmentTime();
                context.previousTime = frame->EnvironmentPreviousTime();
            }
        }
        return context;
    }
} // namespace render
