/*
 * Keeps a fixed set of cube slots for reflection probes and the GPU records that describe them. In
 * a frame, BeginFrame resets the lists, AddProbes gives probes their slots and lists the ones to
 * capture, and RefreshGpuData uploads the records. For a capture, DeclareBlit copies the captured
 * faces into mip 0 of the prefiltered array, DeclarePrefilter derives the rougher mips from it,
 * and MarkCaptured notes the slot as filled. Both arrays rest in the shader-read state between
 * graphs; Prepare brings new ones there and the import methods track it.
 */
#include "Render/Passes/ReflectionProbes.h"

#include "Core/Log.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"
#include "CubeFacePasses.h"

#include <cstring>

namespace render
{
    namespace
    {
        constexpr u32 kShaderRead = static_cast<u32>(rhi::ResourceState::ShaderRead);
        constexpr u64 kFnvBasis = 14695981039346656037ull;
        constexpr u64 kFnvPrime = 1099511628211ull;

        // Gives the float's exact bit pattern; memcpy avoids the undefined behaviour of a pointer
        // cast.
        u32 Bits(f32 value)
        {
            u32 bits;
            std::memcpy(&bits, &value, 4);
            return bits;
        }
    } // namespace

    ReflectionProbes::ReflectionProbes(const RenderObjectArgs& args) : ReflectionProbes(args.device, args.shaders, args.framesInFlight) {}

    // The frame count is clamped to at least 1, since RefreshGpuData takes the frame number modulo
    // it, and to at most kMaxFramesInFlight.
    ReflectionProbes::ReflectionProbes(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders),
          m_framesInFlight(framesInFlight == 0 ? 1 : (framesInFlight > kMaxFramesInFlight ? kMaxFramesInFlight : framesInFlight)),
          m_requests(core::DefaultAllocator()), m_frames(core::DefaultAllocator()), m_slotMap(core::DefaultAllocator())
    {
    }

    ReflectionProbes::~ReflectionProbes() { ReleaseAll(); }

    void ReflectionProbes::SetSizes(u32 first, u32) { SetResolution(first); }

    // Only notes the clamped size. Init uses it for the first arrays, and a later change takes
    // effect in the next BeginFrame, before that frame has recorded anything with the old ones.
    void ReflectionProbes::SetResolution(u32 size)
    {
        m_requestedSize = size < kMinSize ? kMinSize : (size > kMaxSize ? kMaxSize : size);
    }

    template <class T>
    void ReflectionProbes::Retire(T*& object)
    {
        detail::Retire(m_device, m_destroyQueue, object);
    }

    // ---- creation

    core::ErrorCode ReflectionProbes::Init()
    {
        if (m_device == nullptr || m_shaders == nullptr || !CreateArrays())
            return core::ErrorCode::Unknown;
        rhi::BufferDesc meta;
        // One region per frame in flight, so writing this frame's records doesn't touch those an
        // earlier frame may still be reading.
        meta.size = kRegionBytes * m_framesInFlight;
        meta.usage = rhi::BufferUsage::StorageRead;
        meta.memory = rhi::MemoryUsage::CpuToGpu;
        meta.label = "probes.meta";
        if (m_device->CreateBuffer(meta, &m_meta) != core::ErrorCode::Ok || m_meta == nullptr)
            return core::ErrorCode::Unknown;
        rhi::SamplerDesc sampler;
        sampler.minFilter = sampler.magFilter = sampler.mipmapFilter = rhi::FilterMode::Linear;
        sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
        sampler.maxLod = 1000.0f;
        sampler.maxAnisotropy = 1;
        sampler.label = "probes.sampler";
        if (m_device->CreateSampler(sampler, &m_sampler) != core::ErrorCode::Ok || m_sampler == nullptr)
            return core::ErrorCode::Unknown;
        if (!BuildPipeline(false) || !BuildPipeline(true))
            return core::ErrorCode::Unknown;
        // The baseline that BeginFrame compares with; a later reload changes the sum and triggers
        // a rebuild.
        m_shaderRevision = RevisionSum();
        return core::ErrorCode::Ok;
    }

    // Makes the captured array (one mip) and the prefiltered array (kMips mips), each with a cube
    // array view over all layers. On failure the textures and views made so far stay in the
    // members, and the caller has to run ReleaseArrays before trying again.
    bool ReflectionProbes::CreateArrays()
    {
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = rhi::TextureFormat::RGBA16Float;
        desc.width = desc.height = m_requestedSize;
        desc.depth = 1;
        desc.arrayLayers = kLayers;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled | rhi::TextureUsage::CopySrc;
        desc.label = "probes.captured";
        rhi::TextureViewDesc view;
        view.format = desc.format;
        view.dimension = rhi::TextureViewDimension::ViewCubeArray;
        view.mipLevelCount = 1;
        view.arrayLayerCount = kLayers;
        if (m_device->CreateTexture(desc, &m_captured) != core::ErrorCode::Ok || m_captured == nullptr ||
            m_device->CreateTextureView(m_captured, view, &m_capturedView) != core::ErrorCode::Ok || m_capturedView == nullptr)
            return false;
        desc.mipLevels = kMips;
        desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        desc.label = "probes.prefilter";
        view.mipLevelCount = kMips;
        if (m_device->CreateTexture(desc, &m_prefiltered) != core::ErrorCode::Ok || m_prefiltered == nullptr ||
            m_device->CreateTextureView(m_prefiltered, view, &m_prefilteredView) != core::ErrorCode::Ok || m_prefilteredView == nullptr)
            return false;
        // Set only after full success. The new textures have no known state yet, so the tracked
        // states go back to 0 and Prepare has to run again.
        m_arraySize = m_requestedSize;
        m_transitioned = false;
        m_capturedState = m_prefilteredState = 0;
        return true;
    }

    // Drops both arrays with all views and bind groups made from them. Groups go before views and
    // views before textures, so nothing is released while a later one still refers to it.
    void ReflectionProbes::ReleaseArrays()
    {
        if (m_device == nullptr)
            return;
        // Without a queue the objects go right away, so one wait up front covers the whole batch.
        if (m_destroyQueue == nullptr)
            m_device->WaitIdle();
        for (u32 i = 0; i < kLayers; ++i)
        {
            Retire(m_layerGroups[i]);
            Retire(m_layerViews[i]);
        }
        for (u32 i = 0; i < kSlots; ++i)
        {
            Retire(m_probeGroups[i]);
            Retire(m_probeViews[i]);
        }
        Retire(m_prefilteredView);
        Retire(m_prefiltered);
        Retire(m_capturedView);
        Retire(m_captured);
        m_arraySize = 0;
    }

    // Builds the copy pipeline or, with prefilter set, the filter pipeline. The result overwrites
    // the member, so the caller must have retired the old pipeline first; Init starts with none,
    // and BeginFrame retires both.
    bool ReflectionProbes::BuildPipeline(bool prefilter)
    {
        // The copy reads its texel at the pixel position, so its own vertex stage hands over no uv.
        // A shader pack without that stage copies through the filter's full-screen triangle, whose
        // uv the copy leaves unread: the probes still fill, where the pass would otherwise be off.
        rhi::ShaderModule* vertex = prefilter ? nullptr : m_shaders->GetShaderModule("probe_copy_vs", 0, 0);
        if (vertex == nullptr)
            vertex = m_shaders->GetShaderModule("probe_blit_vs", 0, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(prefilter ? "probe_prefilter_ps" : "probe_blit_ps", 1, 0);
        if (vertex == nullptr || fragment == nullptr)
            return false;
        rhi::BindGroupLayout*& layout = prefilter ? m_prefilterLayout : m_blitLayout;
        rhi::PipelineLayout*& pipelineLayout = prefilter ? m_prefilterPipelineLayout : m_blitPipelineLayout;
        // Layouts don't depend on the shader code, so they are made once and reused by rebuilds
        // after a reload. Bind groups made from them stay usable as well.
        if (layout == nullptr)
        {
            const rhi::BindGroupLayoutEntry entries[] = {
                rhi::BindGroupLayoutEntry::SampledTexture(
                    0, rhi::ShaderStage::Fragment, prefilter ? rhi::TextureViewDimension::ViewCubeArray : rhi::TextureViewDimension::View2DArray),
                rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
            rhi::BindGroupLayoutDesc desc;
            desc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 2);
            desc.label = prefilter ? "probes.prefilterLayout" : "probes.blitLayout";
            if (m_device->CreateBindGroupLayout(desc, &layout) != core::ErrorCode::Ok || layout == nullptr)
                return false;
            rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, sizeof(ProbePrefilterConstants)};
            rhi::PipelineLayoutDesc pipelineDesc;
            pipelineDesc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&layout, 1);
            // Only the filter needs constants, for its face and roughness; the copy learns its
            // face from the view that is bound.
            if (prefilter)
                pipelineDesc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
            if (m_device->CreatePipelineLayout(pipelineDesc, &pipelineLayout) != core::ErrorCode::Ok || pipelineLayout == nullptr)
                return false;
        }
        rhi::RenderPipeline*& pipeline = prefilter ? m_prefilterPipeline : m_blitPipeline;
        const rhi::ColorTargetState target = post::ColorTarget(rhi::TextureFormat::RGBA16Float);
        pipeline = post::CreateFullScreenPipeline(m_device, vertex, fragment, pipelineLayout, core::Span<const rhi::ColorTargetState>(&target, 1),
                                                  nullptr, prefilter ? "probes.prefilter" : "probes.blit");
        return pipeline != nullptr;
    }

    // One number that changes when any of the four programs reloads, as long as revisions only
    // grow. For example, revisions 1, 1, 2 and 1 give 5, and one reload makes it 6.
    u64 ReflectionProbes::RevisionSum() const
    {
        return m_shaders->Revision("probe_blit_ps") + m_shaders->Revision("probe_prefilter_ps") + m_shaders->Revision("probe_blit_vs") +
               m_shaders->Revision("probe_copy_vs");
    }

    // Frees everything at once, for shutdown. BeginFrame and the other per-frame methods must not
    // rely on these objects afterwards.
    void ReflectionProbes::ReleaseAll()
    {
        if (m_device == nullptr)
            return;
        DeferredDestroyQueue* queue = m_destroyQueue;
        // With the queue out of the way, ReleaseArrays waits for the device and destroys
        // immediately. The direct destroy calls below depend on that same wait.
        m_destroyQueue = nullptr;
        ReleaseArrays();
        m_destroyQueue = queue;
        for (rhi::RenderPipeline** pipeline : {&m_prefilterPipeline, &m_blitPipeline})
            if (*pipeline != nullptr)
                m_device->DestroyRenderPipeline(pipeline);
        for (rhi::PipelineLayout** layout : {&m_prefilterPipelineLayout, &m_blitPipelineLayout})
            if (*layout != nullptr)
                m_device->DestroyPipelineLayout(layout);
        for (rhi::BindGroupLayout** layout : {&m_prefilterLayout, &m_blitLayout})
            if (*layout != nullptr)
                m_device->DestroyBindGroupLayout(layout);
        if (m_meta != nullptr)
            m_device->DestroyBuffer(&m_meta);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
    }

    // ---- per frame

    void ReflectionProbes::BeginFrame()
    {
        // 1. A new size remakes the arrays; a remake that fails falls back to the old size.
        if (m_captured != nullptr && m_arraySize != m_requestedSize)
        {
            // Kept in a local because ReleaseArrays sets m_arraySize to 0.
            u32 old = m_arraySize;
            ReleaseArrays();
            if (!CreateArrays())
            {
                core::Log(core::LogLevel::Error, "Render", "reflection probes: the arrays did not remake at {}; back to {}", m_requestedSize,
                          old);
                // Clears what a half-finished CreateArrays left behind before the old size is
                // tried.
                ReleaseArrays();
                m_requestedSize = old;
                // When even this fails the pass has no arrays: the composer then skips the
                // transitions, imports and captures.
                if (!CreateArrays())
                    ReleaseArrays();
            }
            for (Slot& slot : m_slots)
            {
                // The new textures hold no probe yet. Slots keep their probes, but with captured
                // off AddProbes marks each of them dirty and asks for a new capture.
                slot.captured = false;
                slot.capture.Redo();
            }
        }
        // 2. A reload of any of the three programs rebuilds both pipelines. Frames in flight may
        // still draw with the old ones: they wait in the destroy queue, or without one for the device.
        u64 sum = RevisionSum();
        if (sum != m_shaderRevision)
        {
            // One wait serves both pipelines, and it is skipped when there is no pipeline to
            // retire.
            if (m_destroyQueue == nullptr && (m_blitPipeline != nullptr || m_prefilterPipeline != nullptr))
                m_device->WaitIdle();
            Retire(m_blitPipeline);
            Retire(m_prefilterPipeline);
            BuildPipeline(false);
            BuildPipeline(true);
            // Stored even if a build failed, so the build is tried again only after another reload
            // rather than every frame.
            m_shaderRevision = sum;
        }
        // 3.
        ++m_frameNumber;
        // Records, requests and frame ranges are valid for one frame only. The slots and their map
        // persist, which is what lets a probe keep its capture.
        m_recordCount = 0;
        m_requests.Clear();
        m_frames.Clear();
        m_uploaded = false;
    }

    // FNV-1a style hash over the probe's position and half extents, taking one 32-bit word per
    // step instead of one byte. It compares bits, so any change of the box, even from 0 to -0,
    // gives another input and asks for a new capture.
    u64 ReflectionProbes::BoxHash(const ProbeRecord& probe)
    {
        u64 h = kFnvBasis;
        for (f32 value : {probe.position.x, probe.position.y, probe.position.z, probe.halfExtents.x, probe.halfExtents.y,
                          probe.halfExtents.z})
            h = (h ^ Bits(value)) * kFnvPrime;
        return h;
    }

    // Turns a probe into the form the shader reads, with the box as two corners: position 10 and
    // half extent 4 on an axis give 6 and 14. Numbers and flags are stored as floats. The captured
    // flag starts at 0, and AddProbes sets it from the slot.
    ProbeGpuRecord ReflectionProbes::MakeRecord(const ProbeRecord& probe, u32 slot)
    {
        ProbeGpuRecord r;
        const core::Float3& p = probe.position;
        const core::Float3& e = probe.halfExtents;
        r.position[0] = p.x;
        r.position[1] = p.y;
        r.position[2] = p.z;
        r.intensity = probe.intensity;
        r.boxMin[0] = p.x - e.x;
        r.boxMin[1] = p.y - e.y;
        r.boxMin[2] = p.z - e.z;
        r.blendDistance = probe.blendDistance;
        r.boxMax[0] = p.x + e.x;
        r.boxMax[1] = p.y + e.y;
        r.boxMax[2] = p.z + e.z;
        r.slot = static_cast<f32>(slot);
        r.mipCount = static_cast<f32>(kMips);
        r.priority = static_cast<f32>(static_cast<u32>(probe.priority));
        r.parallax = probe.parallax ? 1.0f : 0.0f;
        r.captured = 0.0f;
        return r;
    }

    // Finds the slot of a probe, or gives it one: first slots never used, then the one unused for
    // longest. Returns -1 when every slot already serves a probe in this frame.
    i32 ReflectionProbes::AcquireSlot(u64 key)
    {
        if (const u32* found = m_slotMap.Find(key))
            return static_cast<i32>(*found);
        u32 slot = kSlots;
        if (m_slotsAssigned < kSlots)
            slot = m_slotsAssigned++;
        else
        {
            for (u32 i = 0; i < kSlots; ++i)
                if (m_slots[i].lastUsed < m_frameNumber && (slot == kSlots || m_slots[i].lastUsed < m_slots[slot].lastUsed))
                    slot = i;
            if (slot == kSlots)
                return -1;
            // The old key must leave the map before the slot is reset, because the reset wipes the
            // key. Otherwise the old probe would still find this slot, now filled with another
            // probe's cube.
            m_slotMap.Erase(m_slots[slot].key);
            m_slots[slot] = Slot();
        }
        m_slotMap.InsertOrAssign(key, slot);
        return static_cast<i32>(slot);
    }

    i32 ReflectionProbes::SlotOf(u64 id) const
    {
        const u32* found = m_slotMap.Find(id);
        return found != nullptr ? static_cast<i32>(*found) : -1;
    }

    // Adds the probes of one extracted frame as a contiguous run of records, and lists those that
    // need a capture. A frame that was already added is ignored, so several users of it in one
    // graph don't add it twice.
    void ReflectionProbes::AddProbes(const ExtractFrame& frame, core::Span<const ProbeRecord> probes)
    {
        for (const FrameRange& range : m_frames)
            if (range.frame == &frame)
                return;
        u32 first = m_recordCount;
        for (const ProbeRecord& probe : probes)
        {
            if (m_recordCount >= kSlots)
                break;
            // Probes keep their slot from frame to frame through their id, so a finished capture
            // can be used again.
            i32 acquired = AcquireSlot(probe.id);
            if (acquired < 0)
                continue;
            u32 index = static_cast<u32>(acquired);
            Slot& slot = m_slots[index];
            m_records[m_recordCount] = MakeRecord(probe, index);
            u64 hash = BoxHash(probe);
            // A capture is whole only once a frame recorded every pass of it.
            slot.captured = slot.captured && slot.capture.Done();
            // Realtime (1) asks every frame.
            if (!slot.captured || slot.hash != hash || probe.update == 1 || slot.captureCount != probe.captureGeneration)
                slot.dirty = true;
            // Updated now, even though the capture may come later: the dirty flag remembers the
            // need until MarkCaptured clears it, so a request not served this frame is made again
            // in the next.
            slot.hash = hash;
            slot.captureCount = probe.captureGeneration;
            slot.key = probe.id;
            slot.lastUsed = m_frameNumber;
            // A dirty slot with a whole earlier capture still says 1, so the old cube stays in use
            // until the new one replaces it.
            m_records[m_recordCount].captured = slot.captured ? 1.0f : 0.0f;
            if (slot.dirty)
            {
                // Two records can share a slot, for example when the same probe comes with two
                // frames; the slot is still captured only once.
                bool listed = false;
                for (const ProbeUpdate& request : m_requests)
                    listed = listed || request.probeIndex == index;
                if (!listed)
                    m_requests.PushBack(ProbeUpdate{index, probe.position, &frame});
            }
            ++m_recordCount;
        }
        m_frames.PushBack(FrameRange{&frame, first, m_recordCount - first});
    }

    // Gives the run of records that AddProbes stored for this frame. A frame that was not added
    // gets a count of 0.
    void ReflectionProbes::ProbeRange(const ExtractFrame* frame, u32& first, u32& count) const
    {
        first = 0;
        count = 0;
        for (const FrameRange& range : m_frames)
            if (range.frame == frame)
            {
                first = range.first;
                count = range.count;
                return;
            }
    }

    // Called once the passes of a capture are in the graph, with the index of the first of them.
    // The slot counts as captured from here on, but AddProbes takes that back in the next frame if
    // the capture object doesn't report done.
    void ReflectionProbes::MarkCaptured(u32 slot, RenderGraph& graph, u32 firstPass)
    {
        if (slot >= kSlots)
            return;
        m_slots[slot].capture.Begin(graph);
        graph.PassesComplete(firstPass, m_slots[slot].capture);
        m_slots[slot].captured = true;
        m_slots[slot].dirty = false;
        // The capture's passes come before this frame's forward passes in the graph: the frame's
        // records already name the slot captured, so the capture frame itself shows the probe
        // instead of the environment alone (its region is the frame's own, written again).
        bool changed = false;
        for (u32 i = 0; i < m_recordCount; ++i)
        {
            // Comparing floats for equality works here because both sides are converted from the
            // same small integer.
            if (m_records[i].slot == static_cast<f32>(slot) && m_records[i].captured == 0.0f)
            {
                m_records[i].captured = 1.0f;
                changed = true;
            }
        }
        // When the records have not been uploaded yet, the coming upload carries the change
        // anyway.
        if (changed && m_uploaded)
            RefreshGpuData();
    }

    // Writes the frame's records into the region of the current frame. With 3 frames in flight,
    // frame 7 uses region 1 and frame 8 region 2. A second call in the same frame lands in the
    // same region, because only BeginFrame advances the number.
    void ReflectionProbes::RefreshGpuData()
    {
        // Each frame in flight has its own region: the GPU may still read the last frame's.
        m_regionOffset = (m_frameNumber % m_framesInFlight) * kRegionBytes;
        // Set even when there is nothing to write, as the region offset is valid from this point.
        m_uploaded = true;
        if (m_meta == nullptr || m_recordCount == 0)
            return;
        if (u8* mapped = static_cast<u8*>(m_meta->Map()))
        {
            std::memcpy(mapped + m_regionOffset, m_records, m_recordCount * sizeof(ProbeGpuRecord));
            m_meta->Unmap();
        }
    }

    // Moves newly made arrays into the shader-read state once, so they can be bound before any
    // probe was captured. Later calls do nothing until CreateArrays resets the flag.
    void ReflectionProbes::Prepare(rhi::CommandEncoder* encoder)
    {
        if (m_transitioned || encoder == nullptr || m_captured == nullptr || m_prefiltered == nullptr)
            return;
        encoder->textureBarrier(m_captured, 0, kShaderRead);
        encoder->textureBarrier(m_prefiltered, 0, kShaderRead);
        m_capturedState = m_prefilteredState = kShaderRead;
        m_transitioned = true;
    }

    // Hands the captured array to the graph with the state it is in now and the state it must be
    // left in. The tracked state is set to shader-read in advance, which holds only if the graph
    // is then executed.
    RenderGraphResource ReflectionProbes::ImportCaptured(RenderGraph& graph)
    {
        if (m_captured == nullptr)
            return RenderGraphResource();
        u32 initial = m_capturedState;
        m_capturedState = kShaderRead;
        return graph.ImportTexture("probes.captured", m_captured, m_capturedView, std::optional<u32>(kShaderRead),
                                   std::optional<u32>(initial));
    }

    // Works like ImportCaptured; the two states are tracked apart because a graph may import just
    // one of the arrays. An invalid handle comes back without an array, and the declare methods
    // then add no pass.
    RenderGraphResource ReflectionProbes::ImportPrefiltered(RenderGraph& graph)
    {
        if (m_prefiltered == nullptr)
            return RenderGraphResource();
        u32 initial = m_prefilteredState;
        m_prefilteredState = kShaderRead;
        return graph.ImportTexture("probes.prefilter", m_prefiltered, m_prefilteredView, std::optional<u32>(kShaderRead),
                                   std::optional<u32>(initial));
    }

    // ---- filter passes

    rhi::BindGroup* ReflectionProbes::BlitBindGroup(u32 slot, u32 face)
    {
        // Faces of a slot lie next to each other: with six faces, slot 2 and face 3 is layer 15.
        u32 layer = slot * kFaces + face;
        if (layer >= kLayers || m_captured == nullptr)
            return nullptr;
        if (m_layerGroups[layer] != nullptr)
            return m_layerGroups[layer];
        if (m_layerViews[layer] == nullptr)
        {
            rhi::TextureViewDesc view;
            view.format = rhi::TextureFormat::RGBA16Float;
            view.dimension = rhi::TextureViewDimension::View2DArray;
            view.mipLevelCount = 1;
            view.baseArrayLayer = layer;
            view.arrayLayerCount = 1;
            if (m_device->CreateTextureView(m_captured, view, &m_layerViews[layer]) != core::ErrorCode::Ok)
                m_layerViews[layer] = nullptr;
            if (m_layerViews[layer] == nullptr)
                return nullptr;
        }
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(m_layerViews[layer]),
                                          rhi::BindGroupEntry::FromSampler(m_sampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_blitLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "probes.blitGroup";
        if (m_device->CreateBindGroup(desc, &m_layerGroups[layer]) != core::ErrorCode::Ok)
            m_layerGroups[layer] = nullptr;
        return m_layerGroups[layer];
    }

    // Gives the group through which the filter reads one probe. It is cached per slot, and its
    // view shows that probe's faces as the only cube, so the shader needs no slot number.
    rhi::BindGroup* ReflectionProbes::PrefilterBindGroup(u32 slot)
    {
        if (slot >= kSlots || m_prefiltered == nullptr)
            return nullptr;
        if (m_probeGroups[slot] != nullptr)
            return m_probeGroups[slot];
        if (m_probeViews[slot] == nullptr)
        {
            rhi::TextureViewDesc view;
            view.format = rhi::TextureFormat::RGBA16Float;
            view.dimension = rhi::TextureViewDimension::ViewCubeArray;
            // Only mip 0 is visible. The filter writes the other mips of this same texture, and a
            // view over all of them would read and write one subresource at once.
            view.mipLevelCount = 1;
            view.baseArrayLayer = slot * kFaces;
            view.arrayLayerCount = kFaces;
            if (m_device->CreateTextureView(m_prefiltered, view, &m_probeViews[slot]) != core::ErrorCode::Ok)
                m_probeViews[slot] = nullptr;
            if (m_probeViews[slot] == nullptr)
                return nullptr;
        }
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(m_probeViews[slot]),
                                          rhi::BindGroupEntry::FromSampler(m_sampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_prefilterLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "probes.prefilterGroup";
        if (m_device->CreateBindGroup(desc, &m_probeGroups[slot]) != core::ErrorCode::Ok)
            m_probeGroups[slot] = nullptr;
        return m_probeGroups[slot];
    }

    // Copies the captured faces of a slot into mip 0 of the prefiltered array, one pass per face.
    // It has to be declared before DeclarePrefilter, which reads that mip.
    void ReflectionProbes::DeclareBlit(RenderGraph& graph, u32 slot, RenderGraphResource captured, RenderGraphResource prefiltered)
    {
        if (m_blitPipeline == nullptr || !captured.IsValid() || !prefiltered.IsValid())
            return;
        static const f32 kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        rhi::RenderPipeline* pipeline = m_blitPipeline;
        for (u32 face = 0; face < kFaces; ++face)
        {
            rhi::BindGroup* group = BlitBindGroup(slot, face);
            // A face without a group is left out, and the remaining ones are still copied.
            if (group == nullptr)
                continue;
            graph.AddPass("probes.blit", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, prefiltered, rhi::LoadOp::Clear, rhi::StoreOp::Store, kClear,
                                     SubresourceRange{0, 1, slot * kFaces + face, 1});
                b.ReadTexture(captured);
                detail::DrawSquare(b, m_arraySize, pipeline, group);
            });
        }
    }

    // Fills mips 1 and up of a slot, one pass per mip and face. Each mip is filtered from mip 0
    // rather than from the mip above it, so errors don't add up from mip to mip.
    void ReflectionProbes::DeclarePrefilter(RenderGraph& graph, u32 slot, RenderGraphResource prefiltered)
    {
        if (m_prefilterPipeline == nullptr || !prefiltered.IsValid())
            return;
        rhi::BindGroup* group = PrefilterBindGroup(slot);
        if (group == nullptr)
            return;
        static const f32 kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        rhi::RenderPipeline* pipeline = m_prefilterPipeline;
        for (u32 mip = 1; mip < kMips; ++mip)
        {
            // Halves per mip: from 128, mip 1 is 64 and mip 3 is 16. The floor of 1 keeps the
            // viewport from becoming empty.
            u32 size = m_arraySize >> mip;
            size = size > 0 ? size : 1;
            for (u32 face = 0; face < kFaces; ++face)
            {
                ProbePrefilterConstants constants;
                constants.face = face;
                // Roughness grows by a quarter per mip, so mip 1 holds 0.25 and mip 2 holds 0.5.
                // Whoever samples the array has to pick the mip by the same rule.
                constants.roughness = static_cast<f32>(mip) * 0.25f;
                graph.AddPass("probes.prefilter", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    // Read and write ranges are spelled out because both name the same texture:
                    // the graph can then treat mip 0 and the target mip as separate subresources
                    // with separate states.
                    b.ReadTexture(prefiltered, SubresourceRange{0, 1, slot * kFaces, kFaces});
                    b.SetColorAttachment(0, prefiltered, rhi::LoadOp::Clear, rhi::StoreOp::Store, kClear,
                                         SubresourceRange{mip, 1, slot * kFaces + face, 1});
                    detail::DrawSquare(b, size, pipeline, group, constants);
                });
            }
        }
    }

    // Constructs the object in memory from the allocator and returns a null pointer if there is
    // none. GPU objects are made only later, in Init.
    core::UniquePtr<RenderPassObject> CreateReflectionProbes(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        void* block = allocator->Allocate(sizeof(ReflectionProbes), alignof(ReflectionProbes));
        if (block == nullptr)
            return core::UniquePtr<RenderPassObject>(nullptr, allocator);
        return core::UniquePtr<RenderPassObject>(new (block) ReflectionProbes(args), allocator);
    }
} // namespace render
