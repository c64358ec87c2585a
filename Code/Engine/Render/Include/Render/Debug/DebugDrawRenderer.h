#pragma once
// DebugDrawRenderer: the GPU side of the debug-draw lists. It owns the debug programs' layouts,
// the 8x8 bitmap font, the pipelines per pair of target formats and the vertex buffers of the
// frames in flight. This is the object and its teardown; the draws come with the debug pass.

#include "Core/Base.h"

namespace rhi
{
    class Device;
    class PipelineLayout;
    class BindGroupLayout;
    class BindGroup;
    class Sampler;
    class Texture;
    class TextureView;
    class RenderPipeline;
    class Buffer;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    // The pipelines for one (colour format, depth format) pair; in use while `lines` is set.
    struct DebugPipelineSet
    {
        u32 colorFormat;
        u32 depthFormat;
        rhi::RenderPipeline* lines;            // depth compare GreaterEqual
        rhi::RenderPipeline* overlayLines;     // depth compare Always
        rhi::RenderPipeline* triangles;        // depth compare GreaterEqual
        rhi::RenderPipeline* overlayTriangles; // depth compare Always
        rhi::RenderPipeline* grid;
        // The sum of the grid and geometry programs' revision counters when the set was built.
        u64 revision;

        // Zeroes every member of `count` consecutive records (an all-zero record is an empty set).
        static void ZeroAll(DebugPipelineSet* records, usize count);
    };

    class DebugDrawRenderer
    {
    public:
        static constexpr u32 kPipelineSets = 4;
        static constexpr u32 kBufferSlots = 64;
        static constexpr u32 kFontWidth = 128;
        static constexpr u32 kFontHeight = 48;

        // Stores the arguments (0 frames in flight become 1); creates no GPU object.
        DebugDrawRenderer(rhi::Device* device, shaders::ShaderSystem* shaderSystem, u32 framesInFlight);
        ~DebugDrawRenderer() { Destroy(); }
        DebugDrawRenderer(const DebugDrawRenderer&) = delete;
        DebugDrawRenderer& operator=(const DebugDrawRenderer&) = delete;

        // Destroys every GPU object that exists and leaves its member null (capacities 0).
        void Destroy();

        // The vertex-buffer slot of a frame and a view: (frame mod framesInFlight) +
        // framesInFlight x (view mod 8); 64 or more names no buffer and that draw is skipped.
        u32 BufferSlot(u32 frame, u32 view) const { return frame % m_framesInFlight + m_framesInFlight * (view % 8); }

        u32 FramesInFlight() const { return m_framesInFlight; }
        const DebugPipelineSet& PipelineSet(u32 index) const { return m_pipelineSets[index % kPipelineSets]; }
        rhi::RenderPipeline* ScreenPipeline() const { return m_screenPipeline; }
        u32 ScreenPipelineFormat() const { return m_screenPipelineFormat; }
        u64 ScreenPipelineRevision() const { return m_screenPipelineRevision; }
        rhi::Buffer* GeometryBuffer(u32 slot) const { return slot < kBufferSlots ? m_geometryBuffers[slot] : nullptr; }
        u64 GeometryCapacity(u32 slot) const { return slot < kBufferSlots ? m_geometryCapacity[slot] : 0; }
        rhi::Buffer* ScreenBuffer(u32 slot) const { return slot < kBufferSlots ? m_screenBuffers[slot] : nullptr; }
        u64 ScreenCapacity(u32 slot) const { return slot < kBufferSlots ? m_screenCapacity[slot] : 0; }
        // Any layout, font object, sampler, pipeline or buffer.
        bool HoldsGpuObjects() const;

    private:
        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaderSystem;
        u32 m_framesInFlight;
        rhi::PipelineLayout* m_geometryLayout = nullptr; // push constants: 64 bytes, vertex
        rhi::PipelineLayout* m_gridLayout = nullptr;     // push constants: 128 bytes, vertex and fragment
        rhi::PipelineLayout* m_screenLayout = nullptr;   // the font group; push constants: 16 bytes, vertex
        rhi::BindGroupLayout* m_fontLayout = nullptr;
        rhi::Sampler* m_fontSampler = nullptr;
        rhi::Texture* m_fontTexture = nullptr;
        rhi::TextureView* m_fontView = nullptr;
        rhi::BindGroup* m_fontBindGroup = nullptr;
        DebugPipelineSet m_pipelineSets[kPipelineSets];
        rhi::RenderPipeline* m_screenPipeline = nullptr;
        u32 m_screenPipelineFormat = 0;
        u64 m_screenPipelineRevision = 0;
        rhi::Buffer* m_geometryBuffers[kBufferSlots] = {};
        u64 m_geometryCapacity[kBufferSlots] = {};
        rhi::Buffer* m_screenBuffers[kBufferSlots] = {};
        u64 m_screenCapacity[kBufferSlots] = {};
    };
} // namespace render
