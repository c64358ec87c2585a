/*
 * Builds the GPU work that assigns scene lights to a three-dimensional grid of screen tiles and
 * depth slices, and publishes the resulting offset and index buffers to a render graph. Init
 * creates the layouts and the compute pipeline once, Prepare then runs each frame to follow shader
 * reloads and open the two upload rings, and Build runs per view after it. Output buffers, bind
 * group and last result live in a slot chosen by frame and view, while the rings and pipeline are
 * shared by all slots. Failures surface as an empty result rather than an error, which Declare
 * turns into default bindings.
 */
#include "Render/Passes/LightClusters.h"

#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/ViewHelpers.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace render
{
    namespace
    {
        // Stride of one parameter block in the uniform ring. ClusterParams must fit in it, because
        // Build copies the whole struct into a single allocation.
        constexpr u32 kParamsSlot = 256;
        // Stride of one light in the storage ring, also given to the bind group layout as the
        // element size, so both uses have to change together.
        constexpr u32 kLightSlot = 64;
        // Each Build that reaches its parameter upload takes one of these, so this bounds the
        // number of views per frame.
        constexpr u32 kParamsPerFrame = 8;
        constexpr u32 kLightsPerFrame = 2048;
        constexpr u32 kCompute = rhi::ShaderStage::Compute;

        // Clamps to 1..kMaxFrames. The lower bound matters because Build takes the frame index
        // modulo this value, and zero would divide by zero.
        u32 FramesOrOne(u32 frames) { return frames == 0 ? 1 : (frames > LightClusters::kMaxFrames ? LightClusters::kMaxFrames : frames); }
    } // namespace

    LightClusters::LightClusters(const RenderObjectArgs& args) : LightClusters(args.device, args.shaders, args.framesInFlight) {}

    LightClusters::LightClusters(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(FramesOrOne(framesInFlight)),
          m_params(device, FramesOrOne(framesInFlight), kParamsSlot, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform,
                   "cluster.params"),
          m_lights(device, FramesOrOne(framesInFlight), kLightSlot, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead,
                   "cluster.lights")
    {
    }

    LightClusters::~LightClusters() { ReleaseAll(); }

    // The rings get the same queue, so buffers they replace follow the same deferred path as the
    // ones owned here. A null queue selects immediate destruction.
    void LightClusters::SetDestroyQueue(DeferredDestroyQueue* queue)
    {
        m_destroyQueue = queue;
        m_params.SetDestroyQueue(queue);
        m_lights.SetDestroyQueue(queue);
    }

    // Creates the objects that do not depend on view size. On a failure part way, whatever was
    // already created stays in the members and is freed by ReleaseAll.
    core::ErrorCode LightClusters::Init()
    {
        if (m_device == nullptr || m_shaders == nullptr)
            return core::ErrorCode::Unknown;
        // Checked before any device object is created, so a missing shader fails early.
        if (m_shaders->GetShaderModule(kProgram, 2, 0) == nullptr)
            return core::ErrorCode::Unknown;
        // Binding numbers restart per kind of resource: uniform 0, read-only storage 0, writable
        // storage 0 and 1. EnsureBindGroup supplies its buffers in this same order.
        const rhi::BindGroupLayoutEntry entries[] = {
            [] {
                rhi::BindGroupLayoutEntry e = rhi::BindGroupLayoutEntry::UniformBuffer(0, kCompute);
                // One bind group serves every parameter block in the ring; the offset passed at
                // dispatch selects the block.
                e.hasDynamicOffset = true;
                return e;
            }(),
            rhi::BindGroupLayoutEntry::StorageBuffer(0, kCompute, true, kLightSlot),
            rhi::BindGroupLayoutEntry::StorageBuffer(0, kCompute, false, 8),
            rhi::BindGroupLayoutEntry::StorageBuffer(1, kCompute, false, 4),
        };
        rhi::BindGroupLayoutDesc layoutDesc;
        layoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 4);
        layoutDesc.label = "cluster.groupLayout";
        if (m_device->CreateBindGroupLayout(layoutDesc, &m_groupLayout) != core::ErrorCode::Ok || m_groupLayout == nullptr)
            return core::ErrorCode::Unknown;
        rhi::PipelineLayoutDesc pipelineLayoutDesc;
        pipelineLayoutDesc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_groupLayout, 1);
        pipelineLayoutDesc.label = "cluster.pipelineLayout";
        if (m_device->CreatePipelineLayout(pipelineLayoutDesc, &m_pipelineLayout) != core::ErrorCode::Ok || m_pipelineLayout == nullptr)
            return core::ErrorCode::Unknown;
        // Recorded so that the first Prepare does not see a revision change and rebuild the
        // pipeline just made.
        m_revision = m_shaders->Revision(kProgram);
        return MakePipeline() ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Overwrites m_pipeline without destroying the previous one, so the caller must have retired
    // it first. On failure m_pipeline ends up null, which makes Build return the empty result.
    bool LightClusters::MakePipeline()
    {
        rhi::ShaderModule* module = m_shaders->GetShaderModule(kProgram, 2, 0);
        if (module == nullptr)
            return false;
        rhi::ComputePipelineDesc desc;
        desc.layout = m_pipelineLayout;
        desc.compute = rhi::ShaderStageDesc{module, rhi::StringView(), 2};
        desc.label = "cluster.build";
        rhi::ComputePipeline* pipeline = nullptr;
        if (m_device->CreateComputePipeline(desc, &pipeline) != core::ErrorCode::Ok)
            pipeline = nullptr;
        m_pipeline = pipeline;
        return m_pipeline != nullptr;
    }

    // Must succeed before Build in each frame. The flag is cleared first, so any early return here
    // also turns off Build for that frame.
    void LightClusters::Prepare(u32 frameIndex)
    {
        m_prepared = false;
        if (m_device == nullptr || m_shaders == nullptr || m_pipelineLayout == nullptr)
            return;
        // A reload is picked up when its module is available; until then the old pipeline stays.
        u64 revision = m_shaders->Revision(kProgram);
        if (revision != m_revision)
        {
            if (m_shaders->GetShaderModule(kProgram, 2, 0) != nullptr)
            {
                if (m_pipeline != nullptr)
                {
                    if (m_destroyQueue != nullptr)
                        m_destroyQueue->PushComputePipeline(m_pipeline);
                    else
                    {
                        // With no queue to delay destruction, submitted work could still be using
                        // the old pipeline, so the device has to go idle first.
                        m_device->WaitIdle();
                        m_device->DestroyComputePipeline(&m_pipeline);
                    }
                    m_pipeline = nullptr;
                }
                MakePipeline();
            }
            m_revision = revision;
        }
        // Capacity is settled before the frame is opened and before any allocation. If a ring
        // replaces its buffer, its generation changes and EnsureBindGroup rebuilds the groups that
        // refer to it.
        if (!m_params.EnsureCapacity(kParamsPerFrame) || !m_lights.EnsureCapacity(kLightsPerFrame))
            return;
        m_params.BeginFrame(frameIndex);
        m_lights.BeginFrame(frameIndex);
        m_prepared = true;
    }

    // Tile counts round up so that partial tiles at the right and bottom edges are covered: were
    // the tile size 64, 1920 by 1080 would give 30 by 17 tiles. A zero width or height gives zero
    // clusters and a default grid, which Build treats as nothing to do.
    ClusterGrid LightClusters::GridFor(u32 width, u32 height)
    {
        ClusterGrid grid;
        grid.tilesX = (width + kTileSize - 1) / kTileSize;
        grid.tilesY = (height + kTileSize - 1) / kTileSize;
        grid.slices = kSlices;
        // Widened before multiplying so the product is computed in 64 bits.
        grid.clusters = u64(grid.tilesX) * grid.tilesY * grid.slices;
        if (grid.clusters == 0)
            return ClusterGrid();
        // Eight bytes per cluster for its offset entry; the index buffer reserves room for
        // kMaxLightsPerCluster four-byte indices per cluster, so no cluster depends on how full
        // another one is.
        grid.offsetBytes = grid.clusters * 8;
        grid.indexBytes = grid.clusters * kMaxLightsPerCluster * 4;
        grid.workgroups = static_cast<u32>((grid.clusters + kWorkgroupSize - 1) / kWorkgroupSize);
        return grid;
    }

    // Packs the view and grid into the block the shader reads. Build copies the depth values from
    // here into its result, so readers of the grid use the same slicing as the pass that filled
    // it.
    ClusterParams LightClusters::MakeParams(const ViewConstants& constants, const ClusterGrid& grid, u32 lightCount, u32 firstLight)
    {
        ClusterParams p;
        p.tilesX = grid.tilesX;
        p.tilesY = grid.tilesY;
        p.slices = kSlices;
        p.tileSize = kTileSize;
        f32 nearPlane = ViewNearDistance(constants);
        f32 farPlane = ViewFarDistance(constants);
        // NaN planes fall back to the smallest depth range.
        p.nearPlane = nearPlane > 0.01f ? nearPlane : 0.01f;
        // Keeping far at least one unit beyond near makes the logarithm below positive, so scale
        // stays finite. With both planes NaN the range becomes 0.01 to 1.01.
        p.farPlane = farPlane > p.nearPlane + 1.0f ? farPlane : p.nearPlane + 1.0f;
        // Slices are spaced logarithmically: log(depth) * scale + bias is 0 at the near plane and
        // kSlices at the far plane. For example, 24 slices from 0.1 to 100 give a scale of about
        // 3.47 and a bias of about 8, so depth 1 falls at slice 8.
        p.scale = static_cast<f32>(kSlices) / std::log(p.farPlane / p.nearPlane);
        p.bias = -std::log(p.nearPlane) * p.scale;
        p.lightCount = lightCount;
        p.firstLight = firstLight;
        p.orthographic = IsOrthographic(constants) ? 1u : 0u;
        std::memcpy(p.view, constants.view.m, sizeof(p.view));
        core::Float4x4 inverse = core::Float4x4::Inverse(constants.projection);
        std::memcpy(p.inverseProjection, inverse.m, sizeof(p.inverseProjection));
        return p;
    }

    // Takes the pointer by reference and always leaves it null. Without a queue the buffer is
    // destroyed at once, which is why EnsureBuffers waits for the device beforehand.
    void LightClusters::RetireBuffer(rhi::Buffer*& buffer)
    {
        if (buffer == nullptr)
            return;
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushBuffer(buffer);
        else
            m_device->DestroyBuffer(&buffer);
        buffer = nullptr;
    }

    void LightClusters::RetireGroup(rhi::BindGroup*& group)
    {
        if (group == nullptr)
            return;
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushBindGroup(group);
        else
            m_device->DestroyBindGroup(&group);
        group = nullptr;
    }

    // Makes the slot's two output buffers large enough for the given cluster count. On failure
    // both pointers are null and the sizes zero, so the next call tries again from scratch.
    bool LightClusters::EnsureBuffers(Slot& slot, u64 clusters)
    {
        // Buffers only grow. A slot sized for 12000 clusters holds 96000 offset bytes, so a later
        // view with 8000 clusters needing 64000 reuses it. Testing the offsets alone is enough
        // because both sizes derive from the same count.
        if (slot.offsets != nullptr && slot.indices != nullptr && slot.offsetBytes >= clusters * 8)
            return true;
        // Without a queue nothing may still read the old buffers once they go.
        if (m_destroyQueue == nullptr && (slot.offsets != nullptr || slot.indices != nullptr || slot.group != nullptr))
            m_device->WaitIdle();
        RetireBuffer(slot.offsets);
        RetireBuffer(slot.indices);
        // The group refers to the buffers just retired, so it cannot outlive them in the slot.
        RetireGroup(slot.group);
        slot.groupOffsets = nullptr;
        slot.offsetBytes = 0;
        slot.indexBytes = 0;
        rhi::BufferDesc desc;
        desc.usage = rhi::BufferUsage::Storage;
        desc.memory = rhi::MemoryUsage::GpuOnly;
        desc.size = clusters * 8;
        desc.label = "cluster.offsets";
        if (m_device->CreateBuffer(desc, &slot.offsets) != core::ErrorCode::Ok || slot.offsets == nullptr)
        {
            slot.offsets = nullptr;
            return false;
        }
        desc.size = clusters * kMaxLightsPerCluster * 4;
        desc.label = "cluster.indices";
        if (m_device->CreateBuffer(desc, &slot.indices) != core::ErrorCode::Ok || slot.indices == nullptr)
        {
            slot.indices = nullptr;
            // No group or pass has used this new buffer yet, so it can be destroyed directly
            // instead of queued.
            m_device->DestroyBuffer(&slot.offsets);
            slot.offsets = nullptr;
            return false;
        }
        slot.offsetBytes = clusters * 8;
        slot.indexBytes = clusters * kMaxLightsPerCluster * 4;
        // The counter is shared by all slots, so each new pair of buffers gets a distinct number,
        // and a reader can notice a replacement even if a pointer value is reused.
        slot.generation = ++m_creations;
        return true;
    }

    // Reuses the slot's group until one of the buffers behind it changes. Ring changes are seen
    // through their generations, output changes through the remembered offsets pointer.
    bool LightClusters::EnsureBindGroup(Slot& slot)
    {
        if (slot.group != nullptr && slot.paramsGeneration == m_params.Generation() && slot.lightsGeneration == m_lights.Generation() &&
            slot.groupOffsets == slot.offsets)
            return true;
        // A ring buffer was replaced: earlier frames in flight may still bind the old group.
        RetireGroup(slot.group);
        rhi::BindGroupEntry entries[4] = {
            rhi::BindGroupEntry::FromBuffer(m_params.Buffer(), 0, sizeof(ClusterParams)),
            rhi::BindGroupEntry::FromBuffer(m_lights.Buffer(), 0, m_lights.TotalBytes()),
            rhi::BindGroupEntry::FromBuffer(slot.offsets, 0, slot.offsetBytes),
            rhi::BindGroupEntry::FromBuffer(slot.indices, 0, slot.indexBytes),
        };
        rhi::BindGroupDesc desc;
        desc.layout = m_groupLayout;
        desc.entries = entries;
        desc.entryCount = 4;
        desc.label = "cluster.group";
        if (m_device->CreateBindGroup(desc, &slot.group) != core::ErrorCode::Ok || slot.group == nullptr)
        {
            slot.group = nullptr;
            return false;
        }
        slot.paramsGeneration = m_params.Generation();
        slot.lightsGeneration = m_lights.Generation();
        slot.groupOffsets = slot.offsets;
        return true;
    }

    // Uploads one view's lights and parameters, then records the compute pass that fills its slot.
    // The returned reference points at either m_empty or the slot's result, and is overwritten by
    // a later Build that fails or that lands on the same slot.
    const ClusterResult& LightClusters::Build(RenderGraph& graph, const RenderView& view, u32 frameIndex, u32 viewIndex)
    {
        m_empty = ClusterResult();
        if (!m_prepared || m_pipeline == nullptr || view.Width() == 0 || view.Height() == 0 || viewIndex >= kMaxViews)
            return m_empty;
        const ViewportRect& viewport = view.Viewport();
        ClusterGrid grid = GridFor(viewport.width, viewport.height);
        if (grid.clusters == 0)
            return m_empty;
        // Slots are grouped by view, with one per frame in flight, so overlapping frames do not
        // write the same buffers. With 2 frames in flight, frame 5 of view 1 uses slot 5 % 2 + 1 *
        // 2 = 3.
        Slot& slot = m_slots[(frameIndex % m_framesInFlight) + viewIndex * m_framesInFlight];
        if (!EnsureBuffers(slot, grid.clusters))
            return m_empty;

        core::Span<const LightRecord> lights;
        if (const ExtractFrame* frame = view.SceneFrame())
            lights = frame->Lights();
        u32 count = lights.Size() < kMaxLights ? static_cast<u32>(lights.Size()) : kMaxLights;
        u32 firstLight = 0;
        // A view without lights skips the upload but still dispatches, so its clusters are written
        // for this frame and the result is not empty.
        if (count > 0)
        {
            UploadRing::Allocation slots = m_lights.Allocate(count);
            if (!slots.ok)
                return m_empty;
            // Records are copied back to back, so LightRecord must match the kLightSlot stride for
            // firstLight + i to reach light i.
            std::memcpy(slots.cpu, lights.Data(), static_cast<usize>(count) * sizeof(LightRecord));
            firstLight = slots.slot;
        }
        UploadRing::Allocation paramsSlot = m_params.AllocateOne();
        if (!paramsSlot.ok)
            return m_empty;
        ClusterParams params = MakeParams(view.Constants(), grid, count, firstLight);
        std::memcpy(paramsSlot.cpu, &params, sizeof(params));
        // Comes after EnsureBuffers, since the group is built from the slot's current buffers.
        if (!EnsureBindGroup(slot))
            return m_empty;

        RenderGraphResource offsets = graph.ImportBuffer("cluster.offsets", slot.offsets);
        RenderGraphResource indices = graph.ImportBuffer("cluster.indices", slot.indices);
        rhi::ComputePipeline* pipeline = m_pipeline;
        rhi::BindGroup* group = slot.group;
        u32 dynamicOffset = paramsSlot.byteOffset;
        u32 workgroups = grid.workgroups;
        // Both buffers are declared as storage writes so the graph knows this pass produces them.
        graph.AddPass("cluster.build", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.WriteStorage(offsets);
            b.WriteStorage(indices);
            // Everything the recorded callback needs is captured by value, so it does not refer to
            // Build's locals when it executes.
            b.SetComputeExecute([pipeline, group, dynamicOffset, workgroups](rhi::ComputePassEncoder& pass) {
                pass.setPipeline(pipeline);
                pass.setBindGroup(0, group, core::Span<const u32>(&dynamicOffset, 1));
                pass.dispatch(workgroups, 1, 1);
            });
        });

        ClusterResult& r = slot.result;
        r = ClusterResult();
        r.offsets = slot.offsets;
        r.indices = slot.indices;
        r.generation = slot.generation;
        r.offsetsHandle = offsets;
        r.indicesHandle = indices;
        r.tilesX = grid.tilesX;
        r.tilesY = grid.tilesY;
        r.slices = kSlices;
        r.tileSize = kTileSize;
        // Negative viewport origins clamp to 0 before the conversion, which would otherwise wrap:
        // -8 would become a huge unsigned value.
        r.originX = viewport.x > 0 ? static_cast<u32>(viewport.x) : 0u;
        r.originY = viewport.y > 0 ? static_cast<u32>(viewport.y) : 0u;
        r.nearPlane = params.nearPlane;
        r.farPlane = params.farPlane;
        r.scale = params.scale;
        r.bias = params.bias;
        return r;
    }

    // Runs Build and translates its result into the generic bindings used by consumers of the
    // light grid.
    LightGridBindings LightClusters::Declare(RenderGraph& graph, const RenderView& view, u32 frameIndex, u32 viewIndex)
    {
        const ClusterResult& r = Build(graph, view, frameIndex, viewIndex);
        LightGridBindings bindings;
        if (r.IsEmpty())
            return bindings;
        bindings.gridBuffer = r.offsetsHandle;
        bindings.indexBuffer = r.indicesHandle;
        bindings.clustersX = r.tilesX;
        bindings.clustersY = r.tilesY;
        bindings.clustersZ = r.slices;
        const ExtractFrame* frame = view.SceneFrame();
        u64 lights = frame != nullptr ? frame->Lights().Size() : 0;
        // Repeats the clamp used in Build, so the reported count equals the number of lights
        // uploaded.
        bindings.lightCount = lights < kMaxLights ? static_cast<u32>(lights) : kMaxLights;
        bindings.nearPlane = r.nearPlane;
        bindings.farPlane = r.farPlane;
        // Points into the slot's own result, so it stays meaningful only until Build reuses that
        // slot.
        bindings.builderData = &r;
        return bindings;
    }

    // Destroys everything directly instead of through the queue, so the GPU must have finished
    // with these objects. Groups go before the buffers they refer to, and pipelines before their
    // layouts. Handles are cleared so that a repeated call finds nothing left to destroy.
    void LightClusters::ReleaseAll()
    {
        if (m_device == nullptr)
            return;
        for (Slot& slot : m_slots)
        {
            if (slot.group != nullptr)
                m_device->DestroyBindGroup(&slot.group);
            if (slot.offsets != nullptr)
                m_device->DestroyBuffer(&slot.offsets);
            if (slot.indices != nullptr)
                m_device->DestroyBuffer(&slot.indices);
            slot = Slot();
        }
        if (m_pipeline != nullptr)
            m_device->DestroyComputePipeline(&m_pipeline);
        if (m_pipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_pipelineLayout);
        if (m_groupLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_groupLayout);
        m_pipeline = nullptr;
        m_pipelineLayout = nullptr;
        m_groupLayout = nullptr;
        m_params.Release();
        m_lights.Release();
        m_prepared = false;
    }

    // Registers the factory for this pass under its slot in the creator table; the object it makes
    // still needs Init before use.
    void AddClusteredLightsCreator(RenderCreators& creators)
    {
        creators.passes[static_cast<u32>(RenderObjectSlot::ClusteredLights)] = &CreatePassObject<LightClusters>;
    }
} // namespace render
