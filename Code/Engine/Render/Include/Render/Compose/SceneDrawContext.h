#pragma once
// The contract between the frame composer and every scene renderer:
//  - DrawPacket: one indexed draw as a scene renderer appends it (pipeline, up to four bind groups,
//    three vertex streams, an index buffer). The composer replays packets on a render-pass encoder
//    (depth prepass, shadows, pick ids) or records them into render bundles (forward, transparent,
//    world UI), on several threads when a pass has many.
//  - SceneDrawContext: what a renderer knows of the view it draws for (matrices, jitter, shadows,
//    environment, lights, formats, pass flags, time).
// Both are plain records: renderers fill and read them on the main thread; only the bundle
// recording reads packets on workers, while nobody writes them.

#include "Core/Containers/Span.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Render/Graph/RenderGraphTypes.h"
#include "Rhi/Types.h"

namespace rhi
{
    class BindGroup;
    class Buffer;
    class RenderBundleEncoder;
    class RenderPassEncoder;
    class RenderPipeline;
    class TextureView;
} // namespace rhi

namespace render
{
    class RenderView;
    struct LightRecord;

    // One indexed draw. A packet without a pipeline or without an index buffer is skipped by every
    // replay.
    struct DrawPacket
    {
        rhi::RenderPipeline* pipeline = nullptr;
        rhi::BindGroup* bindGroup0 = nullptr;
        u32 dynamicOffset0 = 0;
        bool hasDynamicOffset0 = false;
        rhi::BindGroup* bindGroup1 = nullptr;
        u32 dynamicOffset1 = 0;
        bool hasDynamicOffset1 = false;
        // Groups 2 and 3 take no dynamic offset.
        rhi::BindGroup* bindGroup2 = nullptr;
        rhi::BindGroup* bindGroup3 = nullptr;
        // Slots 0 to 2; a null buffer leaves its slot unset.
        rhi::Buffer* vertexBuffers[3] = {nullptr, nullptr, nullptr};
        u64 vertexOffsets[3] = {0, 0, 0};
        rhi::Buffer* indexBuffer = nullptr;
        u64 indexOffset = 0;
        // rhi::IndexFormat's value.
        u32 indexFormat = static_cast<u32>(rhi::IndexFormat::Uint32);
        u32 indexCount = 0;
        u32 instanceCount = 1;
    };

    // Replays one packet: pipeline, groups 0 and 1 (with their one dynamic offset when they have
    // one), groups 2 and 3, the present vertex buffers, the index buffer, then drawIndexed(index
    // count, instance count, 0, 0, 0). False when the packet was skipped.
    bool ReplayDrawPacket(rhi::RenderPassEncoder& encoder, const DrawPacket& packet);
    bool ReplayDrawPacket(rhi::RenderBundleEncoder& encoder, const DrawPacket& packet);
    // Replays every packet in order; the number drawn.
    u32 ReplayDrawPackets(rhi::RenderPassEncoder& encoder, core::Span<const DrawPacket> packets);
    u32 ReplayDrawPackets(rhi::RenderBundleEncoder& encoder, core::Span<const DrawPacket> packets);

    // The sun's four cascades of one view. Matrices are row-major with row vectors.
    struct CascadeSet
    {
        static constexpr u32 kCascades = 4;

        core::Float4x4 viewProjection[kCascades] = {core::Float4x4::Identity(), core::Float4x4::Identity(),
                                                    core::Float4x4::Identity(), core::Float4x4::Identity()};
        // The far distance of each cascade's slice of the view.
        f32 splitFar[kCascades] = {0.0f, 0.0f, 0.0f, 0.0f};
        // World units per shadow-map texel.
        f32 texelSize[kCascades] = {0.0f, 0.0f, 0.0f, 0.0f};
        f32 fadeDistance = 40.0f;
        f32 sunNormalBias = 0.02f;
        f32 sunDepthBias = 0.0009f;
        f32 sunShadowStrength = 1.0f;
        bool valid = false;
    };

    // A scene's image-based lighting as the forward passes bind it; empty (not present, handles
    // invalid) when the scene has no environment this frame.
    struct EnvironmentBindings
    {
        rhi::Buffer* shBuffer = nullptr;
        rhi::TextureView* prefiltered = nullptr;
        rhi::TextureView* brdf = nullptr;
        // The highest mip of the prefiltered cube.
        f32 maxPrefilteredLevel = 0.0f;
        // Changes whenever the environment is redrawn.
        u64 version = 0;
        RenderGraphResource prefilteredHandle;
        RenderGraphResource brdfHandle;
        RenderGraphResource shHandle;
        bool present = false;
    };

    // The clustered-light builder's record of one view, handed to the forward, transparent and
    // decal passes unread by the composer; without the builder every handle is invalid and every
    // other field 0.
    struct LightGridBindings
    {
        // The light list, the per-cluster ranges and the light indices.
        RenderGraphResource lightBuffer;
        RenderGraphResource gridBuffer;
        RenderGraphResource indexBuffer;
        u32 clustersX = 0;
        u32 clustersY = 0;
        u32 clustersZ = 0;
        u32 lightCount = 0;
        f32 nearPlane = 0.0f;
        f32 farPlane = 0.0f;
        // The builder's own data for its consumers.
        const void* builderData = nullptr;

        bool HasLightBuffer() const { return lightBuffer.IsValid(); }
    };

    // One view's shadow inputs for its forward and transparent passes.
    struct ViewShadowRecord
    {
        // Null without cascades.
        rhi::TextureView* cascadeMap = nullptr;
        RenderGraphResource cascadeMapHandle;
        CascadeSet cascades;
        // 4 x view index.
        u32 firstCascadeLayer = 0;
        bool cascadesValid = false;
        RenderGraphResource atlasHandle;
        u32 atlasDeclared = 0;
        // The first ShadowView of the view's scene.
        u32 firstShadowView = 0;
    };

    // What a scene renderer is told about the view and pass it draws for.
    struct SceneDrawContext
    {
        const RenderView* view = nullptr;
        // Null in every context the composer builds; a renderer may use it between its own calls.
        const void* user = nullptr;
        // Jittered when the view uses temporal anti-aliasing.
        core::Float4x4 viewProjection = core::Float4x4::Identity();
        core::Float4x4 previousViewProjection = core::Float4x4::Identity();
        // Clip-space offsets of this frame and the last.
        core::Float2 jitter;
        core::Float2 previousJitter;
        core::Float4x4 viewMatrix = core::Float4x4::Identity();
        core::Float3 cameraPosition;
        // Linear.
        core::Float3 ambientColor{0.03f, 0.03f, 0.03f};
        CascadeSet cascades;
        u32 firstCascadeLayer = 0;
        u32 firstShadowView = 0;
        // The view's scene's reflection probes in the probe pass's list.
        u32 firstProbe = 0;
        u32 probeCount = 0;
        EnvironmentBindings environment;
        core::Span<const LightRecord> lights;
        LightGridBindings lightGrid;
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        u32 colorFormat = static_cast<u32>(rhi::TextureFormat::BGRA8Unorm);
        u32 depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
        u32 sampleCount = 1;
        // The transparent pass's read-only depth; null otherwise.
        rhi::TextureView* depthView = nullptr;
        // 1 for the depth prepass, 0 otherwise.
        u8 passFlag = 0;
        u8 probesOn = 1;
        u8 needsHistory = 1;
        // The composer's prepass switch (depth prepass only).
        u8 prepass = 0;
        // The first byte of the view's name-and-lens block.
        u32 lensByte = 0;
        f32 time = 0.0f;
        f32 previousTime = 0.0f;
        f32 diffuseIntensity = 1.0f;
        f32 specularIntensity = 1.0f;

        // A context for `view` (null gives the defaults): its view matrix and camera position; its
        // frame's ambient colour, light intensities and lights; time and previous time, or the
        // frame's environment times when it has them; its needsHistory and first lens byte.
        static SceneDrawContext ForView(const RenderView* view, f32 time, f32 previousTime);
    };
} // namespace render
