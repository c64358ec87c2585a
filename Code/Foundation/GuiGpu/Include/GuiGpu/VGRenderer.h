#pragma once
// The vector renderer: streams a draw context's vertices, box vertices and indices into per-frame
// buffers, writes one uniform block per draw list (and per offscreen layer) into 256-byte slots,
// keeps the pipelines of the vector family (made with the renderer or on first use), a texture
// cache of the lists' images and a pool of offscreen layer targets, renders and blurs the layers,
// and records the batches into a render pass the caller opened. Box records a frame replays from
// kept recordings are left where the slot's buffer already holds them, and the merge rectangles of
// the batches such replays add are taken from what the list's last Prepare worked out for them.

#include "GuiGpu/VGRenderSystem.h"

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Rectangle.h"
#include "Core/RefCounted.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "VectorGraphics/VGTypes.h"

namespace assets
{
    class ImageBuffer;
}

namespace vg
{
    class VGContext;
    struct VGRecordStore;

    enum class VGBlendMode : u32
    {
        Normal = 0,
        Additive = 1,
        Multiply = 2,
        Screen = 3,
    };

    enum class VGPipelineKind : u32
    {
        Fill = 0,
        DistanceField = 1,
        RadialGradient = 2,
        ConicGradient = 3,
        FillCover = 4,
        RadialCover = 5,
        ConicCover = 6,
        Shadow = 7,
        Box = 8,
        Layer = 9,
    };
    inline constexpr u32 kPipelineKindCount = 10;

    // Paint kinds of a batch (its shaderKind) and stencil passes (its pass).
    enum VGPaintKind : u32
    {
        kPaintFill = 0,
        kPaintDistanceField = 1,
        kPaintRadial = 2,
        kPaintConic = 3,
        kPaintShadow = 4,
        kPaintLayer = 5,
        kPaintBox = 6,
    };
    enum VGStencilOp : u32
    {
        kStencilNone = 0,
        kStencilFill = 1,
        kStencilCover = 2,
        kStencilClipFromCoverage = 3,
        kStencilReplace = 4,
    };

    // The target configuration beside the colour format.
    struct VGMsaaConfig
    {
        u32 sampleCount = 1;
        u32 stencilFormat = 0;
        u32 outputFlag = 0;
    };

    // Where one prepared draw list lies in the frame slot's buffers and tables. Byte offsets are
    // 64-bit so that no sum of large lists wraps.
    struct VGSurfaceDraw
    {
        u64 vertexOffset = 0;
        u64 boxOffset = 0;
        u64 indexOffset = 0;
        u32 uniformOffset = 0;
        u32 firstBatch = 0;
        u32 batchCount = 0;
        u32 firstLayer = 0;
        u32 layerCount = 0;
        bool valid = false;
    };

    // The uniform block of a draw list.
    struct VGFrameUniforms
    {
        f32 projection[16];
        f32 distanceFieldRange;
        f32 atlasWidth;
        f32 atlasHeight;
        f32 outputFlag;
    };
    static_assert(sizeof(VGFrameUniforms) == 80);

    // The uniform block of one blur pass (at the start of its 256-byte slot).
    struct VGBlurUniforms
    {
        f32 texelStep[2];
        f32 uvScale[2];
        f32 sigma;
        f32 radius;
        f32 unused[2];
    };
    static_assert(sizeof(VGBlurUniforms) == 32);

    // Where one layer of a prepared list lies this frame.
    struct VGLayerPlacement
    {
        i32 parent = -1;
        f32 x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
        u32 pixelWidth = 0, pixelHeight = 0;
        u32 textureWidth = 0, textureHeight = 0;
        u32 uniformOffset = 0;
        f32 blur = 0.0f, blurCopy = 0.0f;
        u32 blurUniformOffset = 0;
        i32 depth = 0;
        i32 target = -1;
        i32 blurredTarget = -1;
        bool active = false;
    };

    // A pooled offscreen target of one frame slot. A plain one has only its colour texture and
    // serves blur passes and blurred copies.
    struct VGLayerTarget
    {
        rhi::Texture* color = nullptr;
        rhi::TextureView* colorView = nullptr;
        rhi::Texture* msaa = nullptr;
        rhi::TextureView* msaaView = nullptr;
        rhi::Texture* stencil = nullptr;
        rhi::TextureView* stencilView = nullptr;
        rhi::BindGroup* bindGroup = nullptr;
        u32 width = 0, height = 0;
        u32 slot = 0;
        u32 idleFrames = 0;
        bool inUse = false;
        bool plain = false;
    };

    // Whole-pixel scissor inside a viewport.
    struct VGScissor
    {
        i32 x = 0;
        i32 y = 0;
        u32 width = 0;
        u32 height = 0;
    };

    // The pixels inside both the clip and the viewport (only whole pixels), none before the target's
    // own origin; empty for a clip that is not finite or lies past the range a pixel coordinate can take.
    VGScissor ScissorRect(const core::Rectangle& clip, const core::Rectangle& viewport);
    // Pixel (x, y) to clip space, row vectors.
    void OrthoProjection(f32 width, f32 height, f32 out[16]);
    // The same for a layer whose top-left pixel (x, y) lands on the corner of its target.
    void LayerProjection(f32 x, f32 y, f32 width, f32 height, f32 out[16]);
    // Up to the next multiple of 64, so that layers of slightly different sizes share targets.
    inline u32 RoundUp64(u32 value) { return value > 0xFFFFFFC0u ? 0xFFFFFFC0u : (value + 63u) & ~63u; }

    // One GPU texture (or an external view) of an image and its bind groups.
    struct VGCachedTexture
    {
        const assets::ImageBuffer* image = nullptr;
        u64 imageId = 0;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        core::Array<rhi::BindGroup*> bindGroups; // framesInFlight x 3, slot x 3 + wrap
        bool external = false;
    };

    class VGRenderer
    {
    public:
        static constexpr u32 kUniformSlotSize = 256;
        static constexpr u32 kUniformSlots = 256;
        static constexpr u32 kInitialVertexCapacity = 0x20000;
        static constexpr u32 kVertexCeiling = 0x200000;
        static constexpr u32 kLayerIdleFrames = 120;

        explicit VGRenderer(core::Allocator* allocator = nullptr);
        ~VGRenderer();
        VGRenderer(const VGRenderer&) = delete;
        VGRenderer& operator=(const VGRenderer&) = delete;

        // Makes the samplers, layouts, the pipelines of the renderer and the per-frame buffers.
        core::ErrorCode Init(rhi::Device* device, const VGShaderSet& shaders, rhi::TextureFormat colorFormat,
                             u32 framesInFlight, VGMsaaConfig config);
        void BeginFrame(u32 slot);
        VGSurfaceDraw Prepare(const VGContext& list, u32 slot, u32 width, u32 height);
        // Renders the active layers of a prepared list into their targets (deepest first) and
        // blurs them; outside any render pass, before the list's Draw.
        void RenderLayers(rhi::CommandEncoder* encoder, u32 slot, const VGSurfaceDraw& draw);
        void Draw(rhi::RenderPassEncoder* pass, f32 x, f32 y, f32 width, f32 height, u32 slot, const VGSurfaceDraw& draw);
        void DrawFullTarget(rhi::RenderPassEncoder* pass, f32 width, f32 height, u32 slot, const VGSurfaceDraw& draw)
        {
            Draw(pass, 0.0f, 0.0f, width, height, slot, draw);
        }

        bool HasStencilPipelines() const { return m_coverPipelines[0] != nullptr; }
        bool IsInitialized() const { return m_initialized; }
        void ReleaseGpuObjects();

        // --- Layers ---
        i32 AcquireLayerTarget(u32 slot, u32 width, u32 height, bool plain);
        void AgeLayerTargets(u32 slot);
        bool BlurLayer(rhi::CommandEncoder* encoder, u32 slot, const VGLayerPlacement& placement, i32 source, i32 destination);
        void BlurPass(rhi::CommandEncoder* encoder, i32 source, i32 destination, const VGLayerPlacement& placement,
                      u32 uniformOffset);
        void DestroyLayerTarget(VGLayerTarget& target);
        const core::Array<VGLayerPlacement>& LayerPlacements() const { return m_layerPlacements; }
        const core::Array<VGLayerTarget>& LayerTargets() const { return m_layerTargets; }

        // --- Texture cache ---
        VGCachedTexture* GetCachedTexture(const assets::ImageBuffer* image);
        void EnsureImageBindGroup(i64 imageIndex, u32 slot, u32 wrap);
        rhi::BindGroup* ImageBindGroup(i64 imageIndex, u32 slot, u32 wrap);
        void SetImageTexture(const assets::ImageBuffer* image, rhi::TextureView* view);
        void ForgetImage(const assets::ImageBuffer* image);
        void RetireImageTexture(const assets::ImageBuffer* image);
        rhi::Sampler* SamplerFor(u32 wrap) const;

        // --- Pipelines ---
        rhi::RenderPipeline* SelectPipeline(const VGBatch& batch);
        rhi::RenderPipeline* PipelineVariant(VGPipelineKind kind, VGBlendMode blend, bool clipped);
        rhi::RenderPipeline* ClippedFillPipeline(bool nonZero);

        // --- Inspection ---
        u32 VertexCapacity() const { return m_vertexCapacity; }
        // The last Prepare refused its list for needing more than the vertex ceiling.
        bool PassedCeiling() const { return m_passedCeiling; }
        u32 SlotCapacity(u32 slot) const { return slot < m_slotCapacity.Size() ? m_slotCapacity[slot] : 0; }
        u32 UsedUniformSlots(u32 slot) const { return slot < m_slotCursor.Size() ? m_slotCursor[slot] : 0; }
        usize CachedTextureCount() const { return m_cachedTextures.Size(); }
        usize RetiredTextureCount() const { return m_retired.Size(); }
        u32 FramesInFlight() const { return m_framesInFlight; }
        rhi::Buffer* UniformBuffer(u32 slot) const { return slot < m_uniformBuffers.Size() ? m_uniformBuffers[slot] : nullptr; }
        rhi::Buffer* VertexBuffer(u32 slot) const { return slot < m_vertexBuffers.Size() ? m_vertexBuffers[slot] : nullptr; }
        rhi::Buffer* IndexBuffer(u32 slot) const { return slot < m_indexBuffers.Size() ? m_indexBuffers[slot] : nullptr; }
        const core::Array<VGBatch>& FrameBatches() const { return m_frameBatches; }
        // Box records left in place since Init because the slot's buffer already held them.
        u64 BoxRecordsKept() const { return m_boxesKept; }
        // Batches since Init whose merge rectangles came from the list's last Prepare, unread.
        u64 PlannedBatchesKept() const { return m_batchesKept; }

    private:
        struct Retired
        {
            VGCachedTexture* holder = nullptr;
            i32 framesLeft = 0;
        };

        rhi::RenderPipeline* CreatePipeline(VGPipelineKind kind, VGBlendMode blend, bool clipped);
        rhi::RenderPipeline* CreateStencilPipeline(u32 stencilMode, bool clipped);
        rhi::RenderPipeline* CreateBlurPipeline();
        rhi::RenderPipeline* BasePipeline(VGPipelineKind kind) const;
        bool CreateFrameBuffers(u32 slot, u32 capacity, rhi::Buffer** vertex, rhi::Buffer** index);
        void GrowCapacity(u64 vertexEnd, u64 indexEnd);
        void WarnUniformSlotsFull();
        u32 PlaceLayers(const VGContext& list, u32 firstLayer, u32 cursor, u32 width, u32 height);
        void WriteLayerUniforms(const VGContext& list, u32 slot, u32 firstLayer);
        // The renderer's copy of a list vertex (made on first use; null without the room for it).
        VGVertex* PatchedVertex(const VGContext& list, u32 vertex);
        // Writes the list's vertices with the patched ones in their places at `offset`.
        void WriteVertices(const VGContext& list, u32 slot, u64 offset);
        void DrawBatches(rhi::RenderPassEncoder* pass, u32 slot, const VGSurfaceDraw& draw, i32 owner,
                         const core::Rectangle& viewport, u32 uniformOffset, f32 originX, f32 originY);
        void WriteBuffer(rhi::Buffer* buffer, u64 offset, const void* bytes, u64 size);
        // Writes the list's box stream (its own records and the pieces it reads from recordings)
        // in order into the slot's vertex buffer at `offset`.
        void WriteBoxes(const VGContext& list, u32 slot, u64 offset);
        // Writes `count` records of the list's box stream from `first` to position `at` of the
        // mapped box region, leaving in place the runs the region still holds from the same kept
        // store (per m_heldBoxes), and notes the kept runs in the slot's new account.
        void WriteBoxRecords(const VGContext& list, u32 first, u32 count, u32 at, VGBoxVertex* region);
        // Starts the account of what a Prepare writes into the slot's box region at `start` (with
        // room for `runs` kept runs): the slot's last one becomes the one this Prepare reads (only
        // when its region began there).
        void BeginBoxAccount(u32 slot, u64 start, usize runs);
        // Ends it: the slot's account keeps the runs noted and holds the list's stores; one whose
        // region was not written (nothing mapped) is dropped.
        void EndBoxAccount(const VGContext& list, u32 slot, bool written);
        // Folds each plain batch of the list into an earlier one of the same state when nothing
        // drawn between them covers its pixels; false (nothing planned) when no batch folds.
        bool PlanMerges(const VGContext& list, u32 slot, u32 firstImage, i32 firstLayer, u32 width, u32 height);
        // Writes the planned batches' indices and box vertices in their new order and appends the
        // batches with their new starts.
        void WriteMergedStreams(const VGContext& list, u32 slot, u64 indexStart, u64 boxStart);
        void Retire(usize holderIndex);
        void ReleaseCachedTexture(VGCachedTexture* holder);
        VGCachedTexture* FindHolder(const assets::ImageBuffer* image, usize* index);
        VGCachedTexture* NewHolder();
        void FreeHolder(VGCachedTexture* holder);

        core::Allocator* m_allocator;
        rhi::Device* m_device = nullptr;
        rhi::Queue* m_queue = nullptr;
        u32 m_framesInFlight = 0;
        rhi::TextureFormat m_colorFormat = rhi::TextureFormat::BGRA8UnormSrgb;
        u32 m_sampleCount = 1;
        u32 m_stencilFormat = 0;
        u32 m_outputFlag = 0;
        VGShaderSet m_shaders;
        rhi::BindGroupLayout* m_bindGroupLayout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::Sampler* m_samplers[3] = {};
        // Pipelines made with the renderer, by kind (unclipped, Normal).
        rhi::RenderPipeline* m_base[kPipelineKindCount] = {};
        rhi::RenderPipeline* m_fillPipelines[2] = {};     // NonZero, EvenOdd
        rhi::RenderPipeline* m_clippedFills[2] = {};      // made on first use
        rhi::RenderPipeline* m_coverPipelines[1] = {};    // alias of m_base[FillCover] for the capability test
        rhi::RenderPipeline* m_clipFromCoverage = nullptr;
        rhi::RenderPipeline* m_replace = nullptr;
        rhi::RenderPipeline* m_blur = nullptr;
        rhi::RenderPipeline* m_unclipped[3][kPipelineKindCount] = {};
        rhi::RenderPipeline* m_clipped[4][kPipelineKindCount] = {};
        core::Array<rhi::Buffer*> m_vertexBuffers;
        core::Array<rhi::Buffer*> m_indexBuffers;
        core::Array<rhi::Buffer*> m_uniformBuffers;
        u32 m_vertexCapacity = kInitialVertexCapacity;
        core::Array<u32> m_slotCapacity;
        bool m_ceilingWarned = false;
        bool m_passedCeiling = false;
        bool m_slotsWarned = false;
        core::Array<VGCachedTexture*> m_cachedTextures;
        core::Array<Retired> m_retired;
        core::Array<const assets::ImageBuffer*> m_frameImages;
        core::Array<VGBatch> m_frameBatches;
        // Composite vertices with the coordinates the renderer gives them (never written back to
        // the list): the vertex each replaces and where it sits here.
        core::Array<VGVertex> m_scratch;
        core::Array<u32> m_patched;
        core::HashMap<u32, u32> m_patchAt;
        bool m_patchFailed = false;
        // Device-pixel rectangle (x0 < x1, y0 < y1) that holds every pixel some primitives can touch.
        struct MergeBounds
        {
            f32 x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
        };
        // A run of one list batch inside a planned batch, chained in drawing order.
        struct MergeRun
        {
            u32 first = 0;
            u32 count = 0;
            u32 next = ~0u;
        };
        // A rectangle of a planned batch filed under one cell of the target's grid.
        struct MergeCellEntry
        {
            MergeBounds rect;
            u32 planned = 0;
            u32 next = ~0u;
            u32 chainMax = 0; // the highest planned batch of this entry and those after it in the cell
        };
        // A batch as it will be drawn: its state and its runs.
        struct PlannedBatch
        {
            VGBatch batch;
            u32 head = 0;
            u32 tail = 0;
            bool plain = false;
        };
        // The grid cells a rectangle touches, inclusive (clamped to the grid).
        struct CellSpan
        {
            u32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        };
        void CellRange(const MergeBounds& rect, u32* x0, u32* y0, u32* x1, u32* y1) const;
        // Works out the cells of each current patch once, for the search and the filing.
        void PlacePatches();
        // Whether a batch planned after `planned` has a filed rectangle (or a primitive of unknown
        // bounds) that meets the current batch's patches.
        bool CoveredAfter(i64 planned) const;
        // Files the current batch's patches under the planned batch they are drawn with.
        void FilePatches(u32 planned);
        // The earliest planned batch of the batch's state before `into` (which nothing planned
        // after covers) that nothing planned after covers either; `into` when there is none.
        usize EarliestUncovered(usize into, i64 lastBarrier, const VGBatch& batch) const;
        // What planning worked out for one batch a replay added: where it lay in the replay's
        // range of its stream, its record count, its kind, and its rectangles before widening
        // (state 1) or that its bounds are unknown (state 2); state 0 when nothing was kept.
        struct KeptBatch
        {
            u32 first = 0;
            u32 count = 0;
            u32 firstPatch = 0;
            u32 patchCount = 0;
            u8 box = 0;
            u8 state = 0;
        };
        // The batches of one replay, named by the store of its recording (held, so that the name
        // stays its content's: a recording made again takes a new store).
        struct KeptSpan
        {
            core::Ref<VGRecordStore> store;
            u32 firstBatch = 0; // in the plan's batches
            u32 batchCount = 0;
        };
        // What one Prepare kept of its replays' batches, in the list's order.
        struct KeptPlan
        {
            core::Array<KeptSpan> spans;
            core::Array<KeptBatch> batches;
            core::Array<MergeBounds> patches;
        };
        // The last plans of the lists prepared lately, whatever slot they went into: lists prepared
        // by turns (two screens drawn on alternate frames, or one after the other through the same
        // context) each find their own last plan.
        static constexpr u32 kKeptPlans = 8;
        // The kept plan that holds one of the list's first replays, found by content rather than by
        // the list object (a context drawing two screens by turns is one object); the least recently
        // used one for a list whose replays no plan holds; none for a list that replays nothing, so
        // that drawing straight never takes a plan from the lists that replay.
        usize KeptPlanFor(const VGContext& list);
        core::Array<KeptPlan> m_keptPlans; // kKeptPlans of them
        core::Array<u64> m_keptUsed;       // when each was last taken
        u64 m_keptClock = 0;
        KeptPlan m_keptBuilding;           // the plan of the Prepare being planned
        usize m_keptIndex = ~usize(0);     // the kept plan the Prepare being planned reads and replaces
        u64 m_batchesKept = 0;             // batches planned from kept rectangles (for tests)
        core::Array<PlannedBatch> m_planned;
        core::Array<MergeRun> m_runs;
        core::Array<MergeBounds> m_patches;       // rectangles of the batch being planned
        core::Array<CellSpan> m_patchCells;       // the cells of each of them
        core::Array<u32> m_cellHeads;             // first entry of each cell, row by row
        core::Array<MergeCellEntry> m_cellEntries;
        u32 m_cellsX = 0, m_cellsY = 0;
        f32 m_cellsPerPixelX = 1.0f, m_cellsPerPixelY = 1.0f;
        i64 m_latestUnknown = -1; // the last planned batch with a primitive of unknown bounds
        // Box records a slot's region holds from a kept store: region position, count, records.
        struct HeldBoxRun
        {
            u32 at = 0;
            u32 count = 0;
            const VGBoxVertex* data = nullptr;
        };
        // What the last Prepare into a slot left in its box region: the region's byte start, the
        // runs it took from kept stores (in position order) and those stores, held so that their
        // records stay where and as they are. A later Prepare whose region begins at the same byte
        // leaves a run in place when it would write the same records there again.
        struct BoxAccount
        {
            u64 start = ~u64(0);
            core::Array<HeldBoxRun> runs;
            core::Array<core::Ref<VGRecordStore>> stores;
        };
        core::Array<BoxAccount> m_boxAccounts; // one per slot
        BoxAccount m_heldBoxes;                // the slot's last account, read by the Prepare
        usize m_heldCursor = 0;                // the first held run that may still meet a write
        usize m_notedRuns = 0;                 // runs noted in the slot's new account
        u32 m_boxSlot = 0;
        u64 m_boxesKept = 0;                   // records left in place (for tests)
        core::Array<VGLayerPlacement> m_layerPlacements;
        core::Array<VGLayerTarget> m_layerTargets;
        core::Array<u32> m_layerOrder;
        core::Array<u64> m_vertexCursor;
        core::Array<u64> m_indexCursor;
        core::Array<u32> m_slotCursor;
        bool m_initialized = false;
    };

    // A multisampled colour and stencil pair that GUI textures draw through.
    class VGMsaaTarget
    {
    public:
        VGMsaaTarget() = default;
        ~VGMsaaTarget() { Reset(); }
        VGMsaaTarget(const VGMsaaTarget&) = delete;
        VGMsaaTarget& operator=(const VGMsaaTarget&) = delete;

        // Keeps the device and sample count and picks the first stencil format the device makes.
        void Configure(rhi::Device* device, u32 sampleCount);
        bool Create(rhi::TextureFormat colorFormat, u32 width, u32 height);
        void Release();
        void Reset();
        bool IsSupported() const { return m_device != nullptr && m_stencilFormat != 0; }
        VGMsaaConfig TargetConfig(u32 flag) const;
        // Barriers for both textures, and a pass clearing them and resolving into resolveView.
        rhi::RenderPassDesc DescribePass(rhi::CommandEncoder* encoder, rhi::TextureView* resolveView,
                                         const f32 clearColor[4], core::StringView label);
        u32 StencilFormat() const { return m_stencilFormat; }
        u32 SampleCount() const { return m_sampleCount; }
        rhi::TextureView* ColorView() const { return m_colorView; }
        rhi::TextureView* StencilView() const { return m_stencilView; }

    private:
        rhi::Device* m_device = nullptr;
        rhi::Texture* m_color = nullptr;
        rhi::TextureView* m_colorView = nullptr;
        rhi::Texture* m_stencil = nullptr;
        rhi::TextureView* m_stencilView = nullptr;
        rhi::TextureFormat m_colorFormat = rhi::TextureFormat::Undefined;
        u32 m_stencilFormat = 0;
        u32 m_sampleCount = 1;
        u32 m_width = 0;
        u32 m_height = 0;
    };
} // namespace vg
