/*
 * Collects a frame's GPU work as passes with declared resource usages, then orders the passes and
 * records them into a command encoder. A caller opens the frame, creates or imports resources, and
 * adds passes whose setup runs at once on a builder that fills the pass record. The callbacks
 * stored there run later, so whatever they capture has to live until the frame is recorded.
 * Histories carry textures and states of persistent resources from frame to frame, and release
 * lists hold GPU objects back until their frame slot is done with them.
 */
#pragma once
// The per-frame render graph: resource records, passes, compilation, transients, barriers and execution.
#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Text/String.h"
#include "Render/Graph/GpuPassProfiler.h"
#include "Render/Graph/RenderGraphTypes.h"
#include "Render/Graph/ResourceStateTracker.h"
#include "Render/Graph/TransientTexturePool.h"

#include <optional>

namespace rhi
{
    class Device;
    class CommandEncoder;
    class RenderPassEncoder;
    class ComputePassEncoder;
    class RenderBundle;
    class Buffer;
}

namespace render
{
    // Saved textures and states of a persistent record across frames.
    struct RenderGraphHistory
    {
        // Starts true so that the zero in `state` is not mistaken for a state the texture is known
        // to be in.
        bool stateUnknown = true;
        u32 state = 0;
        // Separate states for mips or layers that differ, which the single `state` cannot express.
        core::Array<u32> subresourceStates;
        rhi::Texture* textures[2] = {nullptr, nullptr};
        rhi::TextureView* views[2] = {nullptr, nullptr};
        // Has to stay 0 or 1, because a double history reads index 1 - current: with current = 1
        // the previous pair is index 0, with current = 0 it is index 1.
        i32 current = 0;
        bool isDouble = false;

        // A single history has no second copy, so its previous texture is the current one, and the
        // old content is there only until it is written again.
        rhi::Texture* PreviousTexture() const { return isDouble ? textures[1 - current] : textures[current]; }
        // Has to pick the same index as PreviousTexture, or the view would belong to the other
        // texture.
        rhi::TextureView* PreviousView() const { return isDouble ? views[1 - current] : views[current]; }
        // Replaces the current slot's pair; returns the current slot.
        i32 SetCurrent(rhi::Texture* texture, rhi::TextureView* view);
    };

    // One declared texture or buffer of the graph; the graph owns it.
    struct RenderGraphResourceRecord
    {
        core::WideString name;
        // Decides which members carry meaning: desc, texture and the views for a texture,
        // bufferDesc and buffer for a buffer.
        RenderGraphResourceKind kind = RenderGraphResourceKind::Texture;
        RenderGraphResourceOrigin origin = RenderGraphResourceOrigin::Transient;
        u32 version = 1;
        u32 useCount = 0;
        // Signed so that -1 can mean "none"; 0 already names a valid pass.
        i32 lastWriter = -1, lastReader = -1, firstUse = -1, lastUse = -1;
        RenderGraphTextureDesc desc;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        rhi::TextureView* depthOnlyView = nullptr;
        // A cache keyed by texture should compare this as well as the pointer, since an address
        // can come back for a new object once the old one is destroyed. 0 gives no identity: it is
        // the default here and also the answer of AllocationIdOf for a handle that does not
        // resolve.
        u64 allocationId = 0;
        RenderGraphBufferDesc bufferDesc;
        rhi::Buffer* buffer = nullptr;
        u32 state = 0;
        // Optional because a plain 0 could not be told apart from a request for state 0; empty
        // means that no final state was asked for.
        std::optional<u32> finalState;
        bool shaderReadAfterWrite = false;
        RenderGraphHistory* history = nullptr;

        u32 Format() const { return desc.format; }
        // Destroys a transient record's GPU objects at once.
        void DestroyGpuObjects(rhi::Device* device);
    };

    // One pass of the graph; the graph owns it.
    struct alignas(16) RenderGraphPass
    {
        // The type's alignas(16) also binds memory taken from an allocator: constructing a pass in
        // a block with less alignment is undefined behaviour.
        RenderGraphPass(core::StringView name_, RenderGraphPassType type_, core::Allocator* allocator);

        core::WideString name;
        RenderGraphPassType type;
        core::Array<RenderGraphUsage> usages;
        core::Array<RenderGraphColorAttachment> colorAttachments;
        RenderGraphDepthAttachment depth;
        core::Array<u32> dependencies;
        // Tells a viewport that was never set from one whose values happen to be 0.
        bool hasViewport = false;
        u32 viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
        bool culled = false, sideEffects = false, neverCull = false;
        core::Function<bool()> enabled;
        // -1 while the pass has no place in the execution order.
        i32 orderPosition = -1;
        // The callbacks differ in the encoder they receive: this one records into a render pass,
        // computeExecute into a compute pass, and encoderExecute gets the bare command encoder.
        core::Function<void(rhi::RenderPassEncoder&)> execute;
        // Receives the command encoder instead of a render pass encoder, plus an array through
        // which it hands back its bundles.
        core::Function<void(rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&)> bundleExecute;
        core::Function<void(rhi::ComputePassEncoder&)> computeExecute;
        core::Function<void(rhi::CommandEncoder&)> encoderExecute;
        // Once-only work this pass is part of: counted as recorded when the pass ran and the
        // device left none of its draws out.
        core::Array<OnceWork*> completes;

        void CollectReads(core::Array<RenderGraphUsage>& out) const;
        void CollectWrites(core::Array<RenderGraphUsage>& out) const;
        // Ask this instead of reading `sideEffects` alone: with neverCull = true and sideEffects =
        // false the answer is still true.
        bool HasSideEffects() const { return sideEffects || neverCull; }
        void AddDependency(u32 index);
    };

    // Declares one pass's usages, attachments and callbacks; every method chains.
    class RenderGraphPassBuilder
    {
    public:
        explicit RenderGraphPassBuilder(RenderGraphPass* pass) : m_pass(pass) {}
        RenderGraphPassBuilder& ReadTexture(RenderGraphResource texture, SubresourceRange range = {});
        RenderGraphPassBuilder& ReadBuffer(RenderGraphResource buffer);
        RenderGraphPassBuilder& ReadDepth(RenderGraphResource texture, SubresourceRange range = {});
        RenderGraphPassBuilder& CopyFrom(RenderGraphResource resource);
        RenderGraphPassBuilder& CopyTo(RenderGraphResource resource);
        RenderGraphPassBuilder& WriteStorage(RenderGraphResource resource, SubresourceRange range = {});
        RenderGraphPassBuilder& ReadWriteStorage(RenderGraphResource resource, SubresourceRange range = {});
        // The clear colour is a reference to an array of four, so a bare pointer to floats does
        // not compile.
        RenderGraphPassBuilder& SetColorAttachment(u32 index, RenderGraphResource texture, rhi::LoadOp loadOp,
                                                   rhi::StoreOp storeOp, const f32 (&clearColor)[4],
                                                   SubresourceRange range = {});
        // Takes neither a clear colour nor a range; a clear to a chosen colour or a single mip or
        // layer needs the longer overload.
        RenderGraphPassBuilder& SetColorAttachment(u32 index, RenderGraphResource texture, rhi::LoadOp loadOp,
                                                   rhi::StoreOp storeOp);
        RenderGraphPassBuilder& SetResolveTarget(u32 index, RenderGraphResource target, SubresourceRange range = {});
        // By default the stencil is neither loaded nor stored, so a pass that needs its content
        // has to pass both stencil operations. They follow `range`, which then has to be written
        // out too, as {} for the default.
        RenderGraphPassBuilder& SetDepthAttachment(RenderGraphResource texture, rhi::LoadOp depthLoadOp,
                                                   rhi::StoreOp depthStoreOp, f32 clearDepth, SubresourceRange range = {},
                                                   rhi::LoadOp stencilLoadOp = rhi::LoadOp::DontCare,
                                                   rhi::StoreOp stencilStoreOp = rhi::StoreOp::Discard,
                                                   u32 clearStencil = 0);
        RenderGraphPassBuilder& SetDepthAttachmentReadOnly(RenderGraphResource texture, SubresourceRange range = {});
        RenderGraphPassBuilder& SetViewport(u32 x, u32 y, u32 width, u32 height);
        RenderGraphPassBuilder& SetSideEffects();
        RenderGraphPassBuilder& SetNeverCull();
        RenderGraphPassBuilder& SetEnabled(core::Function<bool()>&& callable);
        RenderGraphPassBuilder& SetExecute(core::Function<void(rhi::RenderPassEncoder&)>&& callable);
        RenderGraphPassBuilder& SetBundleExecute(
            core::Function<void(rhi::CommandEncoder&, core::Array<rhi::RenderBundle*>&)>&& callable);
        RenderGraphPassBuilder& SetComputeExecute(core::Function<void(rhi::ComputePassEncoder&)>&& callable);
        RenderGraphPassBuilder& SetEncoderExecute(core::Function<void(rhi::CommandEncoder&)>&& callable);
        // Takes the index AddPass returned. Use it for an order that the declared resource usages
        // do not already express.
        RenderGraphPassBuilder& DependsOn(u32 passIndex);
        // Makes the pass part of `work`'s current try (begun in this frame); the work must outlive the frame.
        RenderGraphPassBuilder& Completes(OnceWork& work);
        RenderGraphPass* Pass() const { return m_pass; }

    private:
        RenderGraphPassBuilder& Use(RenderGraphResource resource, RenderGraphAccess access, SubresourceRange range);
        // Not owned: the builder is a short-lived handle that writes into the graph's pass.
        RenderGraphPass* m_pass;
    };

    // GPU objects waiting in a frame slot until the GPU no longer uses them.
    struct ReleaseEntry
    {
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        rhi::TextureView* secondView = nullptr;
        rhi::Buffer* buffer = nullptr;
    };

    // The frame's render graph. Owns its records, passes and pool, never imported GPU objects.
    class RenderGraph
    {
    public:
        RenderGraph(core::Allocator* allocator, rhi::Device* device, i32 framesInFlight);
        ~RenderGraph();
        // A copy would hold the same raw pointers to records, passes and pool, and both graphs
        // would believe they own them.
        RenderGraph(const RenderGraph&) = delete;
        RenderGraph& operator=(const RenderGraph&) = delete;

        // Frame lifecycle.
        void BeginFrame(u32 frameIndex);
        void Reset();
        core::ErrorCode Execute(rhi::CommandEncoder* encoder);
        void EndFrame();
        core::ErrorCode Compile();

        // Counts the frames (BeginFrame and Reset) of this graph: what once-only work is settled by.
        u64 FrameSerial() const { return m_frameSerial; }

        void SetReferenceSize(u32 width, u32 height);
        u32 ReferenceWidth() const { return m_referenceWidth; }
        u32 ReferenceHeight() const { return m_referenceHeight; }

        // Declarations.
        RenderGraphResource CreateTexture(core::StringView name, RenderGraphTextureDesc& desc);
        // The description is const here, whereas CreateTexture takes a reference it can modify.
        RenderGraphResource CreateBuffer(core::StringView name, const RenderGraphBufferDesc& desc);
        // The final state comes before the initial one, and both have the same type, so swapped
        // arguments compile without a warning. A plain u32 converts to a temporary optional, but a
        // named std::optional has to be moved in.
        RenderGraphResource ImportTexture(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                                          std::optional<u32>&& finalState = std::nullopt,
                                          std::optional<u32>&& initialState = std::nullopt);
        // Nothing has a default in this overload: pass std::nullopt for a state that should stay
        // unspecified.
        RenderGraphResource ImportTexture(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                                          rhi::TextureView* depthOnlyView, std::optional<u32>&& finalState,
                                          std::optional<u32>&& initialState);
        RenderGraphResource ImportBuffer(core::StringView name, rhi::Buffer* buffer);
        RenderGraphResource ImportPersistentTexture(core::StringView name, rhi::Texture* texture, rhi::TextureView* view);
        // Both textures come first, then both views; view0 has to be a view of texture0 and view1
        // of texture1.
        RenderGraphResource ImportPersistentTexture(core::StringView name, rhi::Texture* texture0,
                                                    rhi::Texture* texture1, rhi::TextureView* view0,
                                                    rhi::TextureView* view1);
        // Takes a resource index, as ResourceAt does, not a pass index; both are u32, so the
        // compiler cannot catch a mix-up.
        void AdvancePersistent(u32 index);
        void MarkShaderReadAfterWrite(u32 index);

        // Makes every pass declared since `firstPass` (a PassCount) part of `work`'s current try.
        void PassesComplete(u32 firstPass, OnceWork& work);

        // Declares a pass: runs setup over its builder; returns the pass index.
        template <class Setup>
        u32 AddPass(core::StringView name, RenderGraphPassType type, Setup&& setup)
        {
            // The pass is allocated on its own and the array stores just the pointer, so growth of
            // the array does not move it.
            RenderGraphPass* pass = NewPass(name, type);
            RenderGraphPassBuilder builder(pass);
            // Runs before the pass is in the array, so PassCount() does not yet include it. With 3
            // passes declared, setup sees 3 and the pass becomes index 3. If setup itself adds a
            // pass, the inner one takes index 3 and the outer one index 4.
            setup(builder);
            m_passes.PushBack(pass);
            // Computed after the push, so it stays right even when setup added passes of its own.
            return static_cast<u32>(m_passes.Size() - 1);
        }

        // Lookups (null or 0 when the handle does not resolve).
        RenderGraphResource FindResource(core::StringView name) const;
        // The span points into the graph's own array: do not hold it across a declaration, which
        // can grow and move that array.
        core::Span<RenderGraphResourceRecord* const> Resources() const { return m_resources.AsSpan(); }
        rhi::Texture* TextureOf(RenderGraphResource handle) const;
        rhi::TextureView* ViewOf(RenderGraphResource handle) const;
        rhi::TextureView* DepthOnlyViewOf(RenderGraphResource handle) const;
        rhi::Buffer* BufferOf(RenderGraphResource handle) const;
        u64 AllocationIdOf(RenderGraphResource handle) const;
        u32 StateOf(RenderGraphResource handle) const;
        RenderGraphResourceRecord* ResolveResource(RenderGraphResource handle) const;
        RenderGraphResourceRecord* ResourceAt(u32 index) const;
        rhi::TextureView* SubresourceViewOf(RenderGraphResource handle, const SubresourceRange& range);
        // Use the width and height only when this returns true.
        bool RenderArea(const RenderGraphPass& pass, u32* width, u32* height) const;
        // Supplies the id that GpuPassProfiler::BeginPass takes to label a pass.
        u32 ScopeIdFor(core::StringView name);

        // Counters and inspection.
        u32 PassCount() const { return static_cast<u32>(m_passes.Size()); }
        u32 CulledPassCount() const;
        u32 LiveResourceCount() const;
        // Does no range check of its own; the index has to be below PassCount().
        const RenderGraphPass* PassAt(u32 index) const { return m_passes[index]; }
        core::Span<const i32> Order() const { return m_order.AsSpan(); }
        bool IsCompiled() const { return m_compiled; }
        TransientTexturePool* Pool() const { return m_pool; }
        usize ReleaseListCount() const { return m_releaseLists.Size(); }
        // `slot` has to be below ReleaseListCount().
        usize ReleaseListSize(usize slot) const { return m_releaseLists[slot].Size(); }

        // The GPU pass profiler, made on the first armed execution with a device; null before or when unsupported.
        GpuPassProfiler* GpuProfiler() const { return m_gpuProfiler; }
        // Separates the two reasons for a null GpuProfiler(): false when none has been made yet,
        // true when making one failed.
        bool GpuProfilerFailed() const { return m_gpuProfilerFailed; }

        // Test hook: a stand-in for the FNV-1a hash of pass names (null restores it).
        void SetScopeHashForTesting(u64 (*hash)(core::StringView)) { m_scopeHash = hash; }

    private:
        RenderGraphPass* NewPass(core::StringView name, RenderGraphPassType type);
        RenderGraphResource AddResource(RenderGraphResourceRecord* record);
        RenderGraphResourceRecord* NewRecord(core::StringView name, RenderGraphResourceKind kind,
                                             RenderGraphResourceOrigin origin);
        void FreeRecord(RenderGraphResourceRecord* record);
        void DeletePasses();
        void ResetResources();
        // Changes the description in place; the graph itself stays untouched, as the method is
        // const.
        void ResolveDesc(RenderGraphTextureDesc& desc) const;
        void Extent(u32 index, u32* mips, u32* layers) const;
        bool RangesOverlap(u32 index, const SubresourceRange& a, const SubresourceRange& b) const;
        void GatherUsageStatistics();
        void CullPasses();
        void BuildDependencies();
        bool SortPasses();
        void AllocateTransients();
        bool CreateTransientTexture(RenderGraphResourceRecord& record);
        void ReleaseTransients();
        // Must run only once the GPU has finished the frame that filled the slot, as its commands
        // may still use the objects listed there.
        void DestroyReleased(u32 frameIndex);
        void DestroyList(core::Array<ReleaseEntry>& list);
        core::Array<ReleaseEntry>& ReleaseListOfFrame();
        GpuPassProfiler* GpuProfilerFor(rhi::CommandEncoder* encoder);
        // Ends the tries of once-only work this frame's passes were declared for.
        void SettleOnceWork();
        // Each records the pass; false when it recorded nothing (a missing target or callback).
        bool ExecuteRasterPass(RenderGraphPass& pass, rhi::CommandEncoder* encoder);
        bool ExecuteComputePass(RenderGraphPass& pass, rhi::CommandEncoder* encoder);
        bool ExecuteEncoderPass(RenderGraphPass& pass, rhi::CommandEncoder* encoder);

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        i32 m_framesInFlight;
        // Holds pointers, so a record keeps its address when the array grows.
        core::Array<RenderGraphResourceRecord*> m_resources;
        core::Array<u32> m_freeIndices;
        core::Array<RenderGraphPass*> m_passes;
        core::Array<i32> m_order;
        core::Array<i32> m_lastUse;
        bool m_compiled = false;
        GpuPassProfiler* m_gpuProfiler = nullptr;
        bool m_gpuProfilerFailed = false;
        // Keyed by the 64-bit hash of the pass name rather than by the name itself.
        core::HashMap<u64, u32> m_scopeIds;
        ResourceStateTracker m_states;
        TransientTexturePool* m_pool = nullptr;
        core::Array<core::Array<ReleaseEntry>> m_releaseLists;
        core::Array<rhi::TextureView*> m_frameViews;
        u32 m_frameIndex = 0;
        // Starts at 1, so a stored 0 matches no frame.
        u64 m_frameSerial = 1;
        // The size in effect until SetReferenceSize is called.
        u32 m_referenceWidth = 1920, m_referenceHeight = 1080;
        u64 m_allocationSerial = 0;
        // Null selects the built-in FNV-1a hash.
        u64 (*m_scopeHash)(core::StringView) = nullptr;
    };
} // namespace render
