#pragma once
// TerrainRenderer: the scene renderer of every terrain of every scene. All terrains share one grid
// of 64 x 64 quads with skirts and seven index buffers (one per level of detail); each terrain's
// height texture places the grid. Per item and pass it writes one view record, culls the chunks
// with the item's chunk tree, picks a level of detail per chunk, writes one chunk record per drawn
// chunk and appends one draw packet per chunk. Pipelines are cached per formats and sample count
// (a few of each kind, so that views with and without MSAA in one frame do not rebuild them) and
// bind groups per bound resource; they are rebuilt when a shader's revision, a ring buffer or a
// bound view changes, and what is replaced retires through the deferred-destroy queue. Main thread
// only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Result.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Frame/UploadRing.h"
#include "Terrain/TerrainRenderItem.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Buffer;
    class Device;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
    class Texture;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    struct SceneDrawContext;
} // namespace render

namespace terrain
{
    // One grid vertex: its place in the chunk (0..1) and 1 for the skirt copy.
    struct GridVertex
    {
        f32 u = 0.0f;
        f32 v = 0.0f;
        f32 skirt = 0.0f;
    };

    inline constexpr u32 kGridVertexCount = 8450;
    inline constexpr u32 kTerrainViewSlot = 768;
    inline constexpr u32 kTerrainChunkSlot = 256;
    inline constexpr u32 kTerrainViewBytes = 672;
    inline constexpr u32 kTerrainPickBytes = 144;
    inline constexpr u32 kTerrainChunkBytes = 56;

    // Quads per side of a level of detail (0 above 6) and its surface index count (6 q^2).
    u32 GridQuadsPerSide(u32 lod);
    u32 GridInteriorIndexCount(u32 lod);
    void BuildGridVertices(core::Array<GridVertex>& out);
    // Interior rows first, then the skirt quads of the four edges; nothing above LOD 6.
    void BuildGridIndices(u32 lod, core::Array<u32>& out);
    void AddSkirtQuad(core::Array<u32>& out, u32 a, u32 b, u32 a2, u32 b2);

    // The records of the "terrain" programs, written byte by byte into `out`.
    // Colour pass (672 bytes): world, view-projection, view, previous view-projection, cascades,
    // sun direction, camera position, ambient colour with the sun's intensity, cascade splits and
    // texel sizes, the shadow parameters, the headless sign, the material switches and the jitter
    // step between this frame's and last frame's projection (which the velocity takes out).
    void WriteTerrainViewConstants(const TerrainRenderItem& item, const render::SceneDrawContext& context,
                                   core::Float3 sunDirection, f32 sunIntensity, bool headless, u8* out);
    // Depth and shadow passes: world and view-projection, the rest zero.
    void WriteTerrainDepthConstants(const TerrainRenderItem& item, const render::SceneDrawContext& context, u8* out);
    // Pick pass (144 bytes): world, view-projection, entity index + 1 and generation.
    void WriteTerrainPickConstants(const TerrainRenderItem& item, const render::SceneDrawContext& context, u8* out);
    // One chunk (56 bytes).
    void WriteTerrainChunkConstants(const TerrainRenderItem& item, const VegetationChunk& chunk, u8* out);
    // The sun of a light list: the first directional light's direction negated and normalised,
    // else the normalised (0.35, 0.82, 0.45); its intensity times the colour's mean (1 without).
    core::Float3 TerrainSunDirection(core::Span<const render::LightRecord> lights, f32* intensity);

    class TerrainRenderer final : public render::SceneRenderer
    {
    public:
        struct LodIndexRange
        {
            rhi::Buffer* indices = nullptr;
            u32 countWithSkirts = 0;
            u32 countWithoutSkirts = 0;
        };
        struct Selected
        {
            u32 chunk = 0;
            u32 lod = 0;
        };

        TerrainRenderer(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~TerrainRenderer() override;
        TerrainRenderer(const TerrainRenderer&) = delete;
        TerrainRenderer& operator=(const TerrainRenderer&) = delete;

        // Layouts, the grid, samplers, default textures, the dummy shadow map and tile scales.
        core::ErrorCode CreateStaticResources();
        void SetDestroyQueue(render::DeferredDestroyQueue* queue);
        render::DeferredDestroyQueue* DestroyQueue() const { return m_destroyQueue; }
        void SetDrawSkirts(bool value) { m_drawSkirts = value; }

        // ---- SceneRenderer
        core::Span<const u16> Phases() const override;
        void Prepare(u32 itemCount, u32 frameIndex) override;
        void Draw(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                  core::Array<render::DrawPacket>& out) override;
        void DrawDepth(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                       core::Array<render::DrawPacket>& out) override;
        void DrawPick(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                      core::Array<render::DrawPacket>& out) override;
        void SetShadowMap(rhi::TextureView* view, u64 key) override;
        // Moves the dummy shadow map once from undefined to depth-read.
        void DrawInstanced(core::Span<const render::ComposerScene* const> scenes, rhi::CommandEncoder* encoder) override;
        void EndFrame() override;

        // ---- pipelines and bind groups (null when they cannot be made)
        // The colour and depth prepass pipelines rasterise with the pass's sample count (the
        // context's); shadow and pick pipelines always with one sample.
        rhi::RenderPipeline* GetMainPipeline(u32 colorFormat, bool holes, u32 sampleCount = 1);
        rhi::RenderPipeline* GetDepthPipeline(u32 depthFormat, bool shadow, bool holes, u32 sampleCount = 1);
        rhi::RenderPipeline* GetPickPipeline(u32 colorFormat, u32 depthFormat, bool holes);
        rhi::BindGroup* GetViewBindGroup(bool colourPass);
        rhi::BindGroup* GetChunkBindGroup();
        rhi::BindGroup* GetHeightBindGroup(rhi::TextureView* height);
        rhi::BindGroup* GetHeightHolesBindGroup(rhi::TextureView* height, rhi::TextureView* holes);
        rhi::BindGroup* GetMaterialBindGroup(const TerrainRenderItem& item);

        // ---- chunk selection (the tests look at it)
        // Chunks of the item inside the terrain-local frustum with their level of detail.
        void SelectChunks(const TerrainRenderItem& item, const core::Frustum& localFrustum, const core::Float4x4& view,
                          const core::Float4x4& projection, bool hasView);
        core::Span<const Selected> Selection() const { return m_selection.AsSpan(); }
        // The index range of a chunk at a level: shared, its holed record's, or false (not drawn).
        static bool ChunkIndexRange(const TerrainRenderItem& item, u32 chunk, u32 lod, LodIndexRange& range);

        const LodIndexRange& LodIndices(u32 lod) const { return m_lods[lod]; }
        rhi::Buffer* GridVertices() const { return m_gridVertices; }
        u32 PeakChunksDrawn() const { return m_chunksDrawnPeak; }
        u32 ChunksDrawn() const { return m_chunksDrawn; }
        u32 ViewRingCapacity() const { return m_viewRing.SlotsPerFrame(); }
        u32 ChunkRingCapacity() const { return m_chunkRing.SlotsPerFrame(); }
        // Bytes of the view ring over every frame in flight.
        u64 ViewRingBytes() const { return m_viewRing.TotalBytes(); }
        bool RingWarned() const { return m_warned; }
        rhi::TextureView* DefaultView(u32 index) const { return index < kDefaults ? m_defaultViews[index] : nullptr; }
        rhi::Buffer* DummyTileScales() const { return m_dummyTileScales; }
        rhi::TextureView* DummyShadowView() const { return m_dummyShadowView; }

        // Default textures, in upload order.
        enum DefaultTexture : u32
        {
            kWhite,
            kZeroWeights,
            kZeroIndices,
            kWhiteArray,
            kFlatNormal,
            kFlatNormalArray,
            kDefaultOrm,
            kDefaultOrmArray,
            kMidHeight,
            kMidHeightArray,
            kOpaqueMaskArray,
            kDefaults,
        };

    private:
        struct PipelineEntry
        {
            rhi::RenderPipeline* pipeline = nullptr;
            u32 first = 0;
            u32 second = 0;
            u32 samples = 0;
            u64 revision = 0;
        };
        // Pipelines kept per kind: one per formats and sample count in use.
        static constexpr u32 kPipelineVariants = 4;
        struct PipelineVariants
        {
            PipelineEntry entries[kPipelineVariants];
            // The entry the next new key replaces when all are taken.
            u32 next = 0;
        };
        struct RingGroup
        {
            rhi::BindGroup* group = nullptr;
            u32 generation = 0;
            rhi::TextureView* shadowView = nullptr;
            u64 key = 0;
        };
        struct HeightGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 viewId = 0;
        };
        struct HeightHolesGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 heightId = 0;
            u64 holesId = 0;
        };
        static constexpr u32 kMaterialViews = 11;
        struct MaterialGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 viewIds[kMaterialViews] = {};
            u64 tileKey = 0;
        };
        enum PipelineSlot : u32
        {
            kMain,
            kMainHoles,
            kDepthPrepass,
            kDepthShadow,
            kDepthPrepassHoles,
            kDepthShadowHoles,
            kPick,
            kPickHoles,
            kPipelineSlots,
        };

        void DrawDepthOrPick(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                             core::Array<render::DrawPacket>& out, bool pick);
        const TerrainRenderItem* Accept(render::RenderItem* item) const;
        core::Float4x4 ProjectionOf(const render::SceneDrawContext& context) const;
        void ReportRingFull();
        void RetireGroup(rhi::BindGroup*& group);
        void RetirePipeline(rhi::RenderPipeline*& pipeline);
        rhi::RenderPipeline* BuildPipeline(PipelineVariants& variants, u32 first, u32 second, u32 samples, const char* keyProgram,
                                           const char* vertexProgram, const char* fragmentProgram, bool holes,
                                           rhi::PipelineLayout* layout, u32 colorFormat, u32 colorCount, u32 depthFormat,
                                           bool bias, u32 depthCompare, const char* label);
        rhi::BindGroup* RingBindGroup(RingGroup& slot, bool view, rhi::TextureView* shadow, u64 key);
        bool CreateDefaults();
        void ReleaseGpuObjects();

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        render::UploadRing m_viewRing;
        render::UploadRing m_chunkRing;
        render::DeferredDestroyQueue* m_destroyQueue = nullptr;

        rhi::BindGroupLayout* m_viewLayout = nullptr;
        rhi::BindGroupLayout* m_chunkLayout = nullptr;
        rhi::BindGroupLayout* m_heightLayout = nullptr;
        rhi::BindGroupLayout* m_heightHolesLayout = nullptr;
        rhi::BindGroupLayout* m_materialLayout = nullptr;
        rhi::PipelineLayout* m_mainLayout = nullptr;
        rhi::PipelineLayout* m_depthLayout = nullptr;
        rhi::PipelineLayout* m_mainHolesLayout = nullptr;
        rhi::PipelineLayout* m_depthHolesLayout = nullptr;

        rhi::Buffer* m_gridVertices = nullptr;
        LodIndexRange m_lods[kTerrainLods];
        rhi::Sampler* m_shadowSampler = nullptr;
        rhi::Sampler* m_holeSampler = nullptr;
        rhi::Sampler* m_albedoSampler = nullptr;
        rhi::Texture* m_defaultTextures[kDefaults] = {};
        rhi::TextureView* m_defaultViews[kDefaults] = {};
        rhi::Buffer* m_dummyTileScales = nullptr;
        rhi::Texture* m_dummyShadow = nullptr;
        rhi::TextureView* m_dummyShadowView = nullptr;
        rhi::TextureView* m_shadowView = nullptr;
        u64 m_shadowKey = 0;
        bool m_barrierDone = false;

        PipelineVariants m_pipelines[kPipelineSlots];
        RingGroup m_mainViewGroup;
        RingGroup m_depthViewGroup;
        RingGroup m_chunkGroup;
        core::HashMap<u64, HeightGroup> m_heightGroups;
        core::HashMap<u64, HeightHolesGroup> m_heightHolesGroups;
        core::HashMap<u64, MaterialGroup> m_materialGroups;

        u32 m_depthFormat = 0;
        core::Array<Selected> m_selection;
        core::Array<i32> m_found;
        u32 m_chunksDrawn = 0, m_chunksDrawnPeak = 0;
        u32 m_chunkRequests = 0, m_chunkRequestsPeak = 0;
        u32 m_viewRequests = 0, m_viewRequestsPeak = 0;
        bool m_warned = false;
        bool m_drawSkirts = true;
    };
} // namespace terrain
