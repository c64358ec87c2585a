/*
 * Keeps the render graph's resource records and passes and resets them from frame to frame.
 * Creating or importing a resource adds a record to m_resources and returns a handle of index and
 * version, which the lookup methods resolve back to the record. BeginFrame and Reset drop the
 * passes and the transient and imported records, while persistent records keep their index and
 * history. OnceWork tracks work that should succeed once, using the frame serial to notice a try
 * whose frame has passed.
 */
#include "Render/Graph/RenderGraph.h"

#include "Core/Containers/Hash.h"
#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Rhi/Interfaces.h"

#include <new>

namespace render
{
    // Replaces the entry in the current slot and leaves the other one alone. The old texture is
    // not destroyed here. TextureOf and ViewOf see the change at once, because they read the
    // history first.
    i32 RenderGraphHistory::SetCurrent(rhi::Texture* texture, rhi::TextureView* view)
    {
        textures[current] = texture;
        views[current] = view;
        return current;
    }

    void RenderGraphResourceRecord::DestroyGpuObjects(rhi::Device* device)
    {
        // Imported and persistent objects belong to whoever passed them in, so they are left
        // alone.
        if (origin != RenderGraphResourceOrigin::Transient || device == nullptr)
            return;
        // Views go before the texture they look into.
        if (depthOnlyView != nullptr)
            device->DestroyTextureView(&depthOnlyView);
        if (view != nullptr)
            device->DestroyTextureView(&view);
        if (texture != nullptr)
            device->DestroyTexture(&texture);
        if (buffer != nullptr)
            device->DestroyBuffer(&buffer);
        depthOnlyView = nullptr;
        view = nullptr;
        texture = nullptr;
        buffer = nullptr;
    }

    RenderGraph::RenderGraph(core::Allocator* allocator, rhi::Device* device, i32 framesInFlight)
        : m_allocator(allocator), m_device(device), m_framesInFlight(framesInFlight), m_resources(allocator),
          m_freeIndices(allocator), m_passes(allocator), m_order(allocator), m_lastUse(allocator),
          m_scopeIds(allocator), m_releaseLists(allocator), m_frameViews(allocator)
    {
        // Without a device, or if the allocation fails, m_pool stays null; code using the pool has
        // to test for that.
        if (device != nullptr)
        {
            void* memory = allocator->Allocate(sizeof(TransientTexturePool), alignof(TransientTexturePool));
            if (memory != nullptr)
                m_pool = new (memory) TransientTexturePool(device, allocator);
        }
        // At least one release list exists, even when framesInFlight is zero or negative.
        i32 lists = framesInFlight > 1 ? framesInFlight : 1;
        for (i32 i = 0; i < lists; ++i)
            m_releaseLists.EmplaceBack(allocator);
    }

    RenderGraph::~RenderGraph()
    {
        // Transients still attached (compiled, never executed) would otherwise leak.
        ReleaseTransients();
        for (core::Array<ReleaseEntry>& list : m_releaseLists)
            DestroyList(list);
        DeletePasses();
        for (RenderGraphResourceRecord*& record : m_resources)
        {
            if (record != nullptr)
                FreeRecord(record);
            record = nullptr;
        }
        // These objects were built in allocator memory, so the destructor is called by hand before
        // Free. The profiler's destructor destroys GPU objects through its device, which must
        // therefore outlive the graph.
        if (m_gpuProfiler != nullptr)
        {
            m_gpuProfiler->~GpuPassProfiler();
            m_allocator->Free(m_gpuProfiler);
        }
        if (m_pool != nullptr)
        {
            m_pool->~TransientTexturePool();
            m_allocator->Free(m_pool);
        }
    }

    // --- records ---

    RenderGraphResourceRecord* RenderGraph::NewRecord(core::StringView name, RenderGraphResourceKind kind,
                                                      RenderGraphResourceOrigin origin)
    {
        void* memory = m_allocator->Allocate(sizeof(RenderGraphResourceRecord), alignof(RenderGraphResourceRecord));
        // A failed allocation is fatal, which is why callers use the returned record without a
        // null test.
        if (!CORE_CHECK_MSG(memory != nullptr, "render graph record allocation failed"))
            CORE_FATAL("render graph record allocation failed");
        auto* record = new (memory) RenderGraphResourceRecord();
        record->name = core::WideString(name, m_allocator);
        record->kind = kind;
        record->origin = origin;
        return record;
    }

    void RenderGraph::FreeRecord(RenderGraphResourceRecord* record)
    {
        // The history is a separate allocation reached through the record, so it is freed first.
        if (record->history != nullptr)
        {
            record->history->~RenderGraphHistory();
            m_allocator->Free(record->history);
        }
        record->~RenderGraphResourceRecord();
        m_allocator->Free(record);
    }

    // Takes over the record, which ResetResources or the destructor later frees. Freed slots are
    // reused before the array grows, the most recently freed first, so an index may name different
    // resources in different frames.
    RenderGraphResource RenderGraph::AddResource(RenderGraphResourceRecord* record)
    {
        u32 index;
        if (!m_freeIndices.IsEmpty())
        {
            index = m_freeIndices.Back();
            m_freeIndices.PopBack();
            m_resources[index] = record;
        }
        else
        {
            index = static_cast<u32>(m_resources.Size());
            m_resources.PushBack(record);
        }
        return RenderGraphResource{index, record->version};
    }

    // Turns a relative size into pixels and keeps both sides at least 1. With a reference width of
    // 1281, Half gives 640 and Quarter 320; a width of 1 halves to 0 and is raised to 1.
    void RenderGraph::ResolveDesc(RenderGraphTextureDesc& desc) const
    {
        auto atLeastOne = [](u32 v) { return v > 0 ? v : 1u; };
        switch (desc.sizeMode)
        {
        case RenderGraphSize::Full: desc.width = atLeastOne(m_referenceWidth); desc.height = atLeastOne(m_referenceHeight); break;
        case RenderGraphSize::Half: desc.width = atLeastOne(m_referenceWidth >> 1); desc.height = atLeastOne(m_referenceHeight >> 1); break;
        case RenderGraphSize::Quarter: desc.width = atLeastOne(m_referenceWidth >> 2); desc.height = atLeastOne(m_referenceHeight >> 2); break;
        case RenderGraphSize::Absolute: desc.width = atLeastOne(desc.width); desc.height = atLeastOne(desc.height); break;
        default: break;
        }
    }

    // Takes effect for textures created afterwards, as sizes are resolved in CreateTexture; those
    // already declared keep theirs.
    void RenderGraph::SetReferenceSize(u32 width, u32 height)
    {
        m_referenceWidth = width;
        m_referenceHeight = height;
    }

    RenderGraphResource RenderGraph::CreateTexture(core::StringView name, RenderGraphTextureDesc& desc)
    {
        // This writes the resolved width and height into the caller's own description, so the
        // caller can read the final size from it after the call.
        ResolveDesc(desc);
        RenderGraphResourceRecord* record = NewRecord(name, RenderGraphResourceKind::Texture, RenderGraphResourceOrigin::Transient);
        record->desc = desc;
        return AddResource(record);
    }

    RenderGraphResource RenderGraph::CreateBuffer(core::StringView name, const RenderGraphBufferDesc& desc)
    {
        // Only the description is recorded here; the record has no GPU buffer yet.
        RenderGraphResourceRecord* record = NewRecord(name, RenderGraphResourceKind::Buffer, RenderGraphResourceOrigin::Transient);
        record->bufferDesc = desc;
        return AddResource(record);
    }

    RenderGraphResource RenderGraph::ImportTexture(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                                                   std::optional<u32>&& finalState, std::optional<u32>&& initialState)
    {
        return ImportTexture(name, texture, view, nullptr, std::move(finalState), std::move(initialState));
    }

    RenderGraphResource RenderGraph::ImportTexture(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                                                   rhi::TextureView* depthOnlyView, std::optional<u32>&& finalState,
                                                   std::optional<u32>&& initialState)
    {
        RenderGraphResourceRecord* record = NewRecord(name, RenderGraphResourceKind::Texture, RenderGraphResourceOrigin::Imported);
        // The size of an imported texture is not recorded, so its description must not be used to
        // learn its extent.
        record->desc.width = 0;
        record->desc.height = 0;
        record->texture = texture;
        record->view = view;
        record->depthOnlyView = depthOnlyView;
        record->finalState = finalState;
        // Textures carry no state word of their own here, so an unknown initial state is Undefined.
        record->state = initialState.has_value() ? *initialState : 0;
        // Copying from an optional does not empty it, so the caller's two optionals are cleared
        // here, also when the call came through the shorter overload.
        finalState.reset();
        initialState.reset();
        return AddResource(record);
    }

    RenderGraphResource RenderGraph::ImportBuffer(core::StringView name, rhi::Buffer* buffer)
    {
        RenderGraphResourceRecord* record = NewRecord(name, RenderGraphResourceKind::Buffer, RenderGraphResourceOrigin::Imported);
        record->buffer = buffer;
        return AddResource(record);
    }

    // The record survives BeginFrame and Reset, so a texture is imported once and its handle kept;
    // importing it again every frame would add one more record each time.
    RenderGraphResource RenderGraph::ImportPersistentTexture(core::StringView name, rhi::Texture* texture, rhi::TextureView* view)
    {
        RenderGraphResourceRecord* record = NewRecord(name, RenderGraphResourceKind::Texture, RenderGraphResourceOrigin::Persistent);
        record->texture = texture;
        record->view = view;
        void* memory = m_allocator->Allocate(sizeof(RenderGraphHistory), alignof(RenderGraphHistory));
        // If this allocation fails, the record still works without history, since TextureOf and
        // ViewOf fall back to its own texture and view.
        if (memory != nullptr)
        {
            record->history = new (memory) RenderGraphHistory();
            record->history->textures[0] = texture;
            record->history->views[0] = view;
        }
        return AddResource(record);
    }

    RenderGraphResource RenderGraph::ImportPersistentTexture(core::StringView name, rhi::Texture* texture0,
                                                             rhi::Texture* texture1, rhi::TextureView* view0,
                                                             rhi::TextureView* view1)
    {
        RenderGraphResource handle = ImportPersistentTexture(name, texture0, view0);
        RenderGraphHistory* history = m_resources[handle.index]->history;
        // Without a history there is nowhere to keep the second texture, and the resource behaves
        // as a single one using texture0.
        if (history != nullptr)
        {
            history->textures[1] = texture1;
            history->views[1] = view1;
            history->isDouble = true;
        }
        return handle;
    }

    // Moves a double resource to its other texture, so current runs 0, 1, 0 and so on. A single
    // one stays at 0. Resources without a history are ignored.
    void RenderGraph::AdvancePersistent(u32 index)
    {
        RenderGraphResourceRecord* record = ResourceAt(index);
        if (record == nullptr || record->history == nullptr)
            return;
        RenderGraphHistory& history = *record->history;
        if (history.isDouble)
            history.current = (history.current + 1) % 2;
        // Copied for single textures too, because SetCurrent changes just the history and the
        // record would otherwise keep the old pointers.
        record->texture = history.textures[history.current];
        record->view = history.views[history.current];
    }

    void RenderGraph::MarkShaderReadAfterWrite(u32 index)
    {
        if (RenderGraphResourceRecord* record = ResourceAt(index))
            record->shaderReadAfterWrite = true;
    }

    // Looks up a bare index without a version check, and gives null for a freed slot or one out of
    // range.
    RenderGraphResourceRecord* RenderGraph::ResourceAt(u32 index) const
    {
        return index < m_resources.Size() ? m_resources[index] : nullptr;
    }

    // Gives null unless the handle's version equals the record's present one, so a handle stops
    // resolving once the record's version moves on.
    RenderGraphResourceRecord* RenderGraph::ResolveResource(RenderGraphResource handle) const
    {
        if (handle.index == 0xFFFFFFFFu || handle.index >= m_resources.Size())
            return nullptr;
        RenderGraphResourceRecord* record = m_resources[handle.index];
        return record != nullptr && record->version == handle.version ? record : nullptr;
    }

    // Compares names one by one and returns the match with the lowest index when several share a
    // name. Because slots are reused, that need not be the one created first.
    RenderGraphResource RenderGraph::FindResource(core::StringView name) const
    {
        for (usize i = 0; i < m_resources.Size(); ++i)
            if (m_resources[i] != nullptr && core::StringView(m_resources[i]->name) == name)
                return RenderGraphResource{static_cast<u32>(i), m_resources[i]->version};
        return RenderGraphResource{};
    }

    rhi::Texture* RenderGraph::TextureOf(RenderGraphResource handle) const
    {
        RenderGraphResourceRecord* r = ResolveResource(handle);
        if (r == nullptr)
            return nullptr;
        return r->history != nullptr ? r->history->textures[r->history->current] : r->texture;
    }
    rhi::TextureView* RenderGraph::ViewOf(RenderGraphResource handle) const
    {
        RenderGraphResourceRecord* r = ResolveResource(handle);
        if (r == nullptr)
            return nullptr;
        return r->history != nullptr ? r->history->views[r->history->current] : r->view;
    }
    rhi::TextureView* RenderGraph::DepthOnlyViewOf(RenderGraphResource handle) const
    {
        RenderGraphResourceRecord* r = ResolveResource(handle);
        return r != nullptr ? r->depthOnlyView : nullptr;
    }
    rhi::Buffer* RenderGraph::BufferOf(RenderGraphResource handle) const
    {
        RenderGraphResourceRecord* r = ResolveResource(handle);
        return r != nullptr ? r->buffer : nullptr;
    }
    // An unresolved handle gives 0, the same as a record whose allocationId is 0, so the result
    // alone cannot tell the two apart.
    u64 RenderGraph::AllocationIdOf(RenderGraphResource handle) const
    {
        RenderGraphResourceRecord* r = ResolveResource(handle);
        return r != nullptr ? r->allocationId : 0;
    }
    u32 RenderGraph::StateOf(RenderGraphResource handle) const
    {
        RenderGraphResourceRecord* r = ResolveResource(handle);
        return r != nullptr ? r->state : 0;
    }

    u32 RenderGraph::CulledPassCount() const
    {
        u32 count = 0;
        for (const RenderGraphPass* pass : m_passes)
            count += pass->culled ? 1 : 0;
        return count;
    }

    // Counts persistent resources as well; freed slots are null and are left out.
    u32 RenderGraph::LiveResourceCount() const
    {
        u32 count = 0;
        for (const RenderGraphResourceRecord* record : m_resources)
            count += record != nullptr ? 1 : 0;
        return count;
    }

    // --- frame lifecycle ---

    RenderGraphPass* RenderGraph::NewPass(core::StringView name, RenderGraphPassType type)
    {
        // The alignment is fixed at 16, so RenderGraphPass must not come to need more.
        void* memory = m_allocator->Allocate(sizeof(RenderGraphPass), 16);
        if (!CORE_CHECK_MSG(memory != nullptr, "render graph pass allocation failed"))
            CORE_FATAL("render graph pass allocation failed");
        // The pass is not added to m_passes here. Whoever calls this must do so, because
        // DeletePasses frees just what that list holds.
        return new (memory) RenderGraphPass(name, type, m_allocator);
    }

    void RenderGraph::DeletePasses()
    {
        for (RenderGraphPass* pass : m_passes)
        {
            pass->~RenderGraphPass();
            m_allocator->Free(pass);
        }
        m_passes.Clear();
        m_order.Clear();
    }

    // Frees the records of transient and imported resources and recycles their indices. With a
    // persistent record at 0 and others at 1 and 2, the free list gains 1 and 2, and the next
    // AddResource takes 2.
    void RenderGraph::ResetResources()
    {
        for (usize i = 0; i < m_resources.Size(); ++i)
        {
            RenderGraphResourceRecord* record = m_resources[i];
            // An empty slot is already in the free list; adding it again would hand the same index
            // to two resources.
            if (record == nullptr)
                continue;
            if (record->origin == RenderGraphResourceOrigin::Persistent)
            {
                record->useCount = 0;
                // Usage data describes a single frame, and -1 stands for no pass.
                record->lastWriter = record->lastReader = record->firstUse = record->lastUse = -1;
                continue;
            }
            m_freeIndices.PushBack(static_cast<u32>(i));
            FreeRecord(record);
            m_resources[i] = nullptr;
        }
    }

    // Tells whether the work should be declared now. During the frame of a running try it returns
    // false, so the passes are not declared twice. A try begun at serial 7 and still Trying at
    // serial 8 is due again.
    bool OnceWork::Due(const RenderGraph& graph)
    {
        // A try whose frame was never executed is over, and left nothing.
        if (m_state == State::Trying && (m_graph != &graph || m_frame != graph.FrameSerial()))
            m_state = State::ToDo;
        return m_state == State::ToDo;
    }

    // Call this before PassesComplete, which adds to the m_declared count cleared here. m_tries is
    // not cleared and counts across tries.
    void OnceWork::Begin(const RenderGraph& graph)
    {
        m_state = State::Trying;
        m_graph = &graph;
        m_frame = graph.FrameSerial();
        m_declared = 0;
        m_recorded = 0;
        ++m_tries;
    }

    // Ties the passes from firstPass to the end of the list to the work. If three passes exist and
    // the work adds two, firstPass 3 marks indices 3 and 4 and m_declared grows by 2. The passes
    // keep a pointer to the work, so it must live until they are deleted.
    void RenderGraph::PassesComplete(u32 firstPass, OnceWork& work)
    {
        for (usize i = firstPass; i < m_passes.Size(); ++i)
        {
            ++work.m_declared;
            m_passes[i]->completes.PushBack(&work);
        }
    }

    // Handles to transient and imported resources from the frame before end here, while persistent
    // ones carry over.
    void RenderGraph::BeginFrame(u32 frameIndex)
    {
        // The new serial is what makes OnceWork::Due treat an unfinished try from an earlier frame
        // as over.
        ++m_frameSerial;
        m_frameIndex = frameIndex;
        DestroyReleased(frameIndex);
        DeletePasses();
        ResetResources();
        m_compiled = false;
    }

    void RenderGraph::Reset()
    {
        ++m_frameSerial;
        // Must come before ResetResources, which frees the records that hold the transients'
        // pointers.
        ReleaseTransients();
        DeletePasses();
        ResetResources();
        m_compiled = false;
    }

    // Passes and records stay in place until the next BeginFrame or Reset, so counts and lookups
    // can still be read after this call.
    void RenderGraph::EndFrame()
    {
        m_compiled = false;
        if (m_pool != nullptr)
            m_pool->EndFrame();
    }
} // namespace render
