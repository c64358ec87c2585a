// What passes, bundles, barriers and the staging record, over a vkd3d list whose calls are written
// down, and the staging's blocks and cache over bookkeeping-only heaps.
#include "DxTestPipelines.h"
#include "DxTestSupport.h"

#include "DxBindings.h"
#include "DxEncoders.h"
#include "DxRecordingList.h"
#include "DxResources.h"
#include "DxbcWriter.h"

#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::MakeOneBindingLayout;
using dxtest::RecordingList;
using dxtest::TrianglePipeline;
using dxtest::Vkd3dDevice;

namespace
{
    // A 16 x 16 texture. With more mips or layers, subresources are numbered layer x mips + mip,
    // which the barrier and copy tests rely on.
    TextureDesc Texture2D(TextureFormat format, u32 usage, u32 mips = 1, u32 layers = 1)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = format;
        desc.width = 16;
        desc.height = 16;
        desc.depth = 1;
        desc.arrayLayers = layers;
        desc.mipLevels = mips;
        desc.sampleCount = 1;
        desc.usage = usage;
        return desc;
    }

    // An encoder of a fresh pool, its list written down while `recording` lives.
    struct Recorder
    {
        // Reports with EXPECT, since gtest's ASSERT cannot be used in a constructor.
        explicit Recorder(Device* device) : device(device)
        {
            EXPECT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
            // The encoder's own list is what a test wraps in a RecordingList. Calls made before
            // that wrapping are not written down.
            list = static_cast<DxCommandEncoder*>(encoder)->List();
        }
        // Nothing is submitted: the list is finished just so that the pool can be reset without
        // reporting an encoder still recording. A RecordingList declared after the Recorder is
        // destroyed first, so it has let go of the list by now.
        ~Recorder()
        {
            encoder->finish();
            pool->destroyCommandEncoder(&encoder);
            pool->Reset();
            device->destroyCommandPool(&pool);
        }
        Device* device;
        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        ID3D12GraphicsCommandList* list = nullptr;
    };

    // Owns `count` textures with one view each. The two vectors run in parallel: views[i] looks at
    // textures[i].
    struct Views
    {
        Views(Device* device, u32 count, TextureFormat format, u32 usage) : device(device)
        {
            TextureViewDesc viewDesc;
            viewDesc.dimension = TextureViewDimension::View2D;
            for (u32 i = 0; i < count; ++i)
            {
                Texture* texture = nullptr;
                EXPECT_EQ(device->CreateTexture(Texture2D(format, usage), &texture), ErrorCode::Ok);
                TextureView* view = nullptr;
                EXPECT_EQ(device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);
                textures.push_back(texture);
                views.push_back(view);
            }
        }
        ~Views()
        {
            // Each view is destroyed before the texture it looks at.
            for (usize i = 0; i < views.size(); ++i)
            {
                device->DestroyTextureView(&views[i]);
                device->DestroyTexture(&textures[i]);
            }
        }
        Device* device;
        std::vector<Texture*> textures;
        std::vector<TextureView*> views;
    };

    // A render pass over one colour target, loaded by clearing.
    RenderPassEncoder* BeginColourPass(CommandEncoder* encoder, TextureView* colour)
    {
        // The load operation is left at its default, which clears. The caller has to end the pass
        // it gets.
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colour;
        return encoder->beginRenderPass(pass);
    }
} // namespace

// A null attachment leaves no hole: attachments 0 and 2 become render targets 0 and 1. The second
// half runs depth passes with each mix of load operations and checks that depth and stencil are
// cleared together in a single call.
TEST_F(Vkd3dDevice, RenderPassesPackTargetsAndClearByLoadOperation)
{
    Views colour(device, 3, TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);
    Views depth(device, 1, TextureFormat::Depth24PlusStencil8, TextureUsage::DepthStencil);
    Recorder r(device);
    RecordingList recording(r.list);

    RenderPassDesc pass;
    pass.colorAttachmentCount = 3;
    pass.colorAttachments[0].view = colour.views[0];
    pass.colorAttachments[1].view = nullptr;
    pass.colorAttachments[2].view = colour.views[2];
    pass.colorAttachments[2].loadOp = LoadOp::Load;
    r.encoder->beginRenderPass(pass)->End();
    std::vector<RecordingList::Call> targets = recording.Named("OMSetRenderTargets");
    // Guards the indexing below, and shows that the targets are set once for the whole pass.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].a, 2u) << "the view after the gap is render target 1";
    // In this call's record, a is the number of targets, b and c are the first two target handles,
    // and d is the depth handle, 0 when there is none.
    EXPECT_EQ(targets[0].b, static_cast<DxTextureView*>(colour.views[0])->Rtv().ptr);
    EXPECT_EQ(targets[0].c, static_cast<DxTextureView*>(colour.views[2])->Rtv().ptr);
    EXPECT_EQ(targets[0].d, 0u);
    // Attachment 0 clears by default and attachment 2 loads, so one clear remains.
    EXPECT_EQ(recording.Named("ClearRenderTargetView").size(), 1u) << "only the attachment loaded by clearing";

    struct Case
    {
        LoadOp depthLoad;
        LoadOp stencilLoad;
        int clears;
        // Direct3D's clear flags: 1 for depth, 2 for stencil, and 3 for both in one call.
        u64 flags;
    };
    const Case cases[] = {{LoadOp::Clear, LoadOp::Load, 1, 1},
                          {LoadOp::Load, LoadOp::Clear, 1, 2},
                          {LoadOp::Clear, LoadOp::Clear, 1, 3},
                          {LoadOp::Load, LoadOp::DontCare, 0, 0}};
    for (const Case& c : cases)
    {
        // Drops the previous case's calls, so that index 0 below means this pass.
        recording.calls.clear();
        RenderPassDesc depthPass;
        depthPass.hasDepthStencil = true;
        depthPass.depthView = depth.views[0];
        depthPass.depthLoadOp = c.depthLoad;
        depthPass.stencilLoadOp = c.stencilLoad;
        // One bit wider than a stencil value: 0x1FF is 511, and the recorded clear must carry
        // 0xFF.
        depthPass.clearStencil = 0x1FF;
        r.encoder->beginRenderPass(depthPass)->End();
        std::vector<RecordingList::Call> clears = recording.Named("ClearDepthStencilView");
        // Fatal, because the checks below read the first clear when one is expected.
        ASSERT_EQ(int(clears.size()), c.clears) << c.flags;
        if (c.clears != 0)
        {
            EXPECT_EQ(clears[0].a, c.flags);
            EXPECT_EQ(clears[0].b, 0xFFu) << "the stencil clear keeps its low 8 bits";
        }
        // The depth view is bound whether or not it is cleared, so this holds for the last case
        // too.
        EXPECT_EQ(recording.Named("OMSetRenderTargets")[0].d, static_cast<DxTextureView*>(depth.views[0])->Dsv().ptr);
    }
}

// State set before a pipeline is kept until the pipeline supplies what it lacks: the stride for a
// vertex buffer, the root layout for a group. The rest follows indirect draws, which are split
// into one ExecuteIndirect per draw.
TEST_F(Vkd3dDevice, IndirectDrawsVertexStridesAndEarlyGroups)
{
    // The triangle pipeline, with a vertex buffer layout of stride 16 on slot 0 that its shader ignores.
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeOneBindingLayout(device, BindingType::UniformBuffer, &groupLayout));
    // The layout is there to give slot 0 a stride, so one attribute at offset 0 is enough.
    const VertexAttribute attribute{VertexFormat::Float32x4, 0, 0};
    VertexBufferLayout vertexLayout;
    vertexLayout.stride = 16;
    vertexLayout.attributes = Span<const VertexAttribute>(&attribute, 1);
    TrianglePipeline triangle;
    ASSERT_NO_FATAL_FAILURE(triangle.Make(device, Span<BindGroupLayout* const>(&groupLayout, 1), &vertexLayout));
    BufferDesc bufferDesc;
    bufferDesc.size = 512;
    // One buffer plays all three roles: the group's uniform data, the vertices and the indirect
    // arguments.
    bufferDesc.usage = BufferUsage::Uniform | BufferUsage::Vertex | BufferUsage::Indirect;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    BindGroupEntry groupEntry = BindGroupEntry::FromBuffer(buffer, 0, 256);
    BindGroupDesc groupDesc;
    groupDesc.layout = groupLayout;
    groupDesc.entries = &groupEntry;
    groupDesc.entryCount = 1;
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    Views colour(device, 1, TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);

    {
        // The inner scope ends the recording before the objects it names are destroyed below.
        Recorder r(device);
        RecordingList recording(r.list);
        RenderPassEncoder* encoder = BeginColourPass(r.encoder, colour.views[0]);

        encoder->setVertexBuffer(0, buffer, 0);
        // Slot 8 is past the slots the encoder accepts, so the call must be dropped without
        // disturbing slot 0.
        encoder->setVertexBuffer(8, buffer, 0);
        encoder->setBindGroup(0, group, {});
        std::vector<RecordingList::Call> vertexBuffers = recording.Named("IASetVertexBuffers");
        ASSERT_EQ(vertexBuffers.size(), 1u) << "slot 8 records nothing";
        EXPECT_EQ(vertexBuffers[0].c, 0u) << "no pipeline yet: stride 0";
        EXPECT_TRUE(recording.Named("SetGraphicsRootDescriptorTable").empty()) << "no pipeline to bind the group for";

        // Cleared so that what follows comes from setting the pipeline.
        recording.calls.clear();
        encoder->setPipeline(triangle.pipeline);
        vertexBuffers = recording.Named("IASetVertexBuffers");
        ASSERT_EQ(vertexBuffers.size(), 1u);
        EXPECT_EQ(vertexBuffers[0].a, 0u);
        // The view recorded with stride 0 could not feed the pipeline, so setPipeline records slot
        // 0 again with the layout's 16.
        EXPECT_EQ(vertexBuffers[0].c, 16u) << "the pipeline's stride, set again";
        EXPECT_EQ(recording.Named("SetGraphicsRootDescriptorTable").size(), 1u) << "the early group applied";

        recording.calls.clear();
        // A stride of 0 means tightly packed arguments. A draw takes four 32-bit values, 16 bytes,
        // so three draws from 64 read at 64, 80 and 96.
        encoder->drawIndirect(buffer, 64, 3, 0);
        // An indexed draw takes five 32-bit values, 20 bytes, so the same start gives 64, 84 and
        // 104.
        encoder->drawIndexedIndirect(buffer, 64, 3, 0);
        // Without a buffer nothing is recorded, which leaves six calls in all.
        encoder->drawIndirect(nullptr, 64, 3, 0);
        std::vector<RecordingList::Call> indirect = recording.Named("ExecuteIndirect");
        ASSERT_EQ(indirect.size(), 6u);
        const u64 offsets[6] = {64, 80, 96, 64, 84, 104};
        for (u32 i = 0; i < 6; ++i)
        {
            EXPECT_EQ(indirect[i].c, offsets[i]) << i;
            EXPECT_EQ(indirect[i].b, 1u) << "one draw per call";
        }
        // The first three calls use the plain draw signature and the next three the indexed one. A
        // swap would make the GPU read arguments of the wrong size.
        EXPECT_EQ(indirect[0].a, u64(device->drawSignature.Get()));
        EXPECT_EQ(indirect[3].a, u64(device->drawIndexedSignature.Get()));
        // Three calls asking for 3 draws each, the null one included: 3 + 3 + 3.
        EXPECT_EQ(device->GetStatistics().draws, 9u) << "a null buffer still counts its draws";

        // A view from an offset ends at the buffer's end: it spans the size minus the offset.
        recording.vertexViewSizes.clear();
        // The view starts 96 bytes into the 512, so 416 remain. A full-size view would reach past
        // the end of the buffer.
        encoder->setVertexBuffer(0, buffer, 96);
        EXPECT_EQ(recording.vertexViewSizes, std::vector<u32>{512 - 96});
        encoder->End();
    }

    device->DestroyBindGroup(&group);
    device->DestroyBuffer(&buffer);
    triangle.Destroy(device);
    device->DestroyBindGroupLayout(&groupLayout);
}

// Root descriptors take the group's buffer addresses plus the dynamic offsets in the layout's order,
// one offset per root descriptor of the group being bound; those past the offsets given bind at their
// base. Each kind goes to its own root call.
TEST_F(Vkd3dDevice, RootDescriptorsTakeTheDynamicOffsetsInLayoutOrder)
{
    // Makes one dynamic-offset entry. Storage entries carry a 4-byte element stride, which a
    // uniform buffer does not have.
    auto entry = [](u32 binding, BindingType type) {
        BindGroupLayoutEntry e;
        e.binding = binding;
        e.type = type;
        e.count = 1;
        e.structureStride = type == BindingType::UniformBuffer ? 0 : 4;
        // This is what places the entry in the root signature as a descriptor of its own, where
        // its address can change with each bind.
        e.hasDynamicOffset = true;
        return e;
    };
    const BindGroupLayoutEntry firstEntries[3] = {entry(0, BindingType::UniformBuffer), entry(1, BindingType::StorageBuffer),
                                                  entry(2, BindingType::ReadOnlyStorageBuffer)};
    const BindGroupLayoutEntry secondEntries[1] = {entry(0, BindingType::UniformBuffer)};
    BindGroupLayout* groupLayouts[2] = {nullptr, nullptr};
    BindGroupLayoutDesc groupLayoutDesc;
    // The descriptor is reused for both layouts, and just its entries change between the two
    // calls.
    groupLayoutDesc.entries = Span<const BindGroupLayoutEntry>(firstEntries, 3);
    ASSERT_EQ(device->CreateBindGroupLayout(groupLayoutDesc, &groupLayouts[0]), ErrorCode::Ok);
    groupLayoutDesc.entries = Span<const BindGroupLayoutEntry>(secondEntries, 1);
    ASSERT_EQ(device->CreateBindGroupLayout(groupLayoutDesc, &groupLayouts[1]), ErrorCode::Ok);
    TrianglePipeline triangle;
    ASSERT_NO_FATAL_FAILURE(triangle.Make(device, Span<BindGroupLayout* const>(groupLayouts, 2)));

    BufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.usage = BufferUsage::Uniform | BufferUsage::Storage;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    // The expected addresses are built from this one, so the checks do not depend on where the
    // buffer was placed.
    const u64 base = static_cast<DxBuffer*>(buffer)->GpuAddress();
    // The entries lie 1024 bytes apart and the offsets are far smaller, so each recorded address
    // shows which entry it came from and which offset was added.
    BindGroupEntry firstGroupEntries[3] = {BindGroupEntry::FromBuffer(buffer, 0, 256), BindGroupEntry::FromBuffer(buffer, 1024, 256),
                                           BindGroupEntry::FromBuffer(buffer, 2048, 256)};
    BindGroupEntry secondGroupEntry = BindGroupEntry::FromBuffer(buffer, 3072, 256);
    BindGroup* groups[2] = {nullptr, nullptr};
    BindGroupDesc groupDesc;
    groupDesc.layout = groupLayouts[0];
    groupDesc.entries = firstGroupEntries;
    groupDesc.entryCount = 3;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &groups[0]), ErrorCode::Ok);
    groupDesc.layout = groupLayouts[1];
    groupDesc.entries = &secondGroupEntry;
    groupDesc.entryCount = 1;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &groups[1]), ErrorCode::Ok);
    Views colour(device, 1, TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);

    {
        Recorder r(device);
        RecordingList recording(r.list);
        RenderPassEncoder* encoder = BeginColourPass(r.encoder, colour.views[0]);
        encoder->setPipeline(triangle.pipeline);
        // Leaves the calls made for the pass and the pipeline out of the comparison.
        recording.calls.clear();
        // Two offsets for a group with three root descriptors: the third has to bind at its base
        // and must not borrow from the next group.
        const u32 offsets[2] = {16, 32};
        encoder->setBindGroup(0, groups[0], Span<const u32>(offsets, 2));
        // Group 1 counts its offsets from the start of its own list, so this 64 belongs to its
        // first descriptor: 3072 + 64 from the base.
        const u32 secondOffset = 64;
        encoder->setBindGroup(1, groups[1], Span<const u32>(&secondOffset, 1));
        encoder->End();

        // Root parameters: group 0's CBV, UAV and SRV (0, 1, 2), then group 1's CBV (3).
        struct Bound
        {
            std::string call;
            u64 root, address;
        };
        const std::vector<Bound> expected = {
            {"SetGraphicsRootConstantBufferView", 0, base + 16},
            {"SetGraphicsRootUnorderedAccessView", 1, base + 1024 + 32},
            {"SetGraphicsRootShaderResourceView", 2, base + 2048},
            {"SetGraphicsRootConstantBufferView", 3, base + 3072 + 64},
        };
        std::vector<Bound> got;
        // Names with both Root and View are the root descriptor calls. Descriptor tables and other
        // state are left out.
        for (const RecordingList::Call& call : recording.calls)
            if (call.name.find("Root") != std::string::npos && call.name.find("View") != std::string::npos)
                got.push_back(Bound{call.name, call.a, call.b});
        // Checked first and fatally, because the loop indexes both lists together.
        ASSERT_EQ(got.size(), expected.size());
        for (usize i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(got[i].call, expected[i].call) << i;
            EXPECT_EQ(got[i].root, expected[i].root) << i;
            EXPECT_EQ(got[i].address, expected[i].address) << i;
        }
    }
    device->DestroyBindGroup(&groups[0]);
    device->DestroyBindGroup(&groups[1]);
    device->DestroyBuffer(&buffer);
    triangle.Destroy(device);
    device->DestroyBindGroupLayout(&groupLayouts[0]);
    device->DestroyBindGroupLayout(&groupLayouts[1]);
}

// Queries name their set's heap, their kind and their index; a resolve copies between the sets' first
// subresources in the destination's format and leaves both textures in the common state.
TEST_F(Vkd3dDevice, QueriesAndResolvesRecordWhatTheyName)
{
    QuerySet* sets[3] = {nullptr, nullptr, nullptr};
    // The order gives the index used below: sets[0] holds timestamps, sets[1] occlusion and
    // sets[2] pipeline statistics.
    const QueryType types[3] = {QueryType::Timestamp, QueryType::Occlusion, QueryType::PipelineStatistics};
    for (u32 i = 0; i < 3; ++i)
    {
        QuerySetDesc desc;
        desc.type = types[i];
        desc.count = 8;
        ASSERT_EQ(device->CreateQuerySet(desc, &sets[i]), ErrorCode::Ok);
    }
    // Heaps and resources are compared as integers, the form in which the list writes its
    // arguments down.
    const u64 timestamps = u64(static_cast<DxQuerySet*>(sets[0])->Heap());
    const u64 occlusion = u64(static_cast<DxQuerySet*>(sets[1])->Heap());
    const u64 statistics = u64(static_cast<DxQuerySet*>(sets[2])->Heap());
    BufferDesc bufferDesc;
    bufferDesc.size = 1024;
    bufferDesc.memory = MemoryUsage::GpuToCpu;
    Buffer* results = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &results), ErrorCode::Ok);
    const u64 resultsResource = u64(static_cast<DxBuffer*>(results)->Resource());
    TextureDesc many = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);
    many.sampleCount = 4;
    Texture* multisampled = nullptr;
    ASSERT_EQ(device->CreateTexture(many, &multisampled), ErrorCode::Ok);
    Texture* single = nullptr;
    // The destination is sRGB while the source is not, so the format recorded for the resolve
    // shows which of the two textures supplied it.
    ASSERT_EQ(device->CreateTexture(Texture2D(TextureFormat::RGBA8UnormSrgb, TextureUsage::Sampled), &single), ErrorCode::Ok);
    {
        Recorder r(device);
        RecordingList recording(r.list);
        // Direct3D 12 has no begin for timestamps. A write is recorded as EndQuery alone.
        r.encoder->writeTimestamp(sets[0], 3);
        r.encoder->beginPipelineStatisticsQuery(sets[2], 1);
        r.encoder->endPipelineStatisticsQuery(sets[2], 1);
        // Four queries from index 2, written 256 bytes into the buffer. Distinct numbers make a
        // swapped argument visible.
        r.encoder->resolveQuerySet(sets[1], 2, 4, results, 256);
        r.encoder->resolveQuerySet(sets[2], 0, 1, results, 512);
        // A null set, a null buffer and a reset must each record nothing. An extra call from any
        // of these three would break the count of six.
        r.encoder->writeTimestamp(nullptr, 0);
        r.encoder->resolveQuerySet(sets[0], 0, 1, nullptr, 0);
        r.encoder->resetQuerySet(sets[0], 0, 8);
        r.encoder->resolveTexture(multisampled, single);
        struct Expected
        {
            const char* name;
            u64 a, b, c, d;
        };
        // ResolveQueryData is written down packed: b holds the query type in its high half and the
        // first index in its low half, c the count, and d the destination resource XORed with the
        // byte offset. For ResolveSubresource, a is the destination and b the source.
        const Expected expected[] = {
            {"EndQuery", timestamps, D3D12_QUERY_TYPE_TIMESTAMP, 3, 0},
            {"BeginQuery", statistics, D3D12_QUERY_TYPE_PIPELINE_STATISTICS, 1, 0},
            {"EndQuery", statistics, D3D12_QUERY_TYPE_PIPELINE_STATISTICS, 1, 0},
            {"ResolveQueryData", occlusion, u64(D3D12_QUERY_TYPE_OCCLUSION) << 32 | 2, 4, resultsResource ^ 256},
            {"ResolveQueryData", statistics, u64(D3D12_QUERY_TYPE_PIPELINE_STATISTICS) << 32, 1, resultsResource ^ 512},
            {"ResolveSubresource", u64(static_cast<DxTexture*>(single)->Resource()),
             u64(static_cast<DxTexture*>(multisampled)->Resource()), 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        };
        // Barriers are kept in a list of their own, so they do not count here.
        ASSERT_EQ(recording.calls.size(), std::size(expected));
        for (usize i = 0; i < std::size(expected); ++i)
        {
            const RecordingList::Call& call = recording.calls[i];
            EXPECT_EQ(call.name, expected[i].name) << i;
            EXPECT_EQ(call.a, expected[i].a) << i;
            EXPECT_EQ(call.b, expected[i].b) << i;
            EXPECT_EQ(call.c, expected[i].c) << i;
            EXPECT_EQ(call.d, expected[i].d) << i;
        }
        // Into the resolve states, then both back to common.
        const std::vector<std::pair<u32, u32>> transitions = {
            {D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_RESOLVE_SOURCE},
            {D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RESOLVE_DEST},
            {D3D12_RESOURCE_STATE_RESOLVE_SOURCE, D3D12_RESOURCE_STATE_COMMON},
            {D3D12_RESOURCE_STATE_RESOLVE_DEST, D3D12_RESOURCE_STATE_COMMON},
        };
        std::vector<std::pair<u32, u32>> got;
        for (const RecordingList::Barrier& barrier : recording.barriers)
            got.emplace_back(barrier.before, barrier.after);
        // Compares the order as well: both textures enter their resolve states before either
        // returns to common.
        EXPECT_EQ(got, transitions);
        // The tracked state has to agree with the last recorded barrier, since later transitions
        // start from it. 0 is the common state.
        EXPECT_EQ(static_cast<DxTexture*>(multisampled)->WholeState(), 0u);
        EXPECT_EQ(static_cast<DxTexture*>(single)->WholeState(), 0u);
    }
    device->DestroyTexture(&multisampled);
    device->DestroyTexture(&single);
    device->DestroyBuffer(&results);
    for (QuerySet*& set : sets)
        device->DestroyQuerySet(&set);
}

// A pool reset while an encoder has not finished says so, at every reset until that encoder finishes.
TEST_F(Vkd3dDevice, PoolResetsNameEncodersStillRecording)
{
    // The collected messages are the result being tested here, so any other log line would fail
    // the comparison too.
    dxtest::Messages messages;
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    const std::string line =
        "DxCommandPool::Reset: 1 encoder(s) still recording (Finish not called); ID3D12CommandAllocator::Reset will fail";
    // Two resets in a row must give the line twice. The first report does not mark the encoder as
    // dealt with.
    pool->Reset();
    pool->Reset();
    EXPECT_EQ(messages.texts, (std::vector<std::string>{line, line}));
    EXPECT_NE(encoder->finish(), nullptr);
    // The second finish answers null rather than the same buffer, so a caller cannot submit one
    // recording twice by finishing again.
    EXPECT_EQ(encoder->finish(), nullptr) << "an encoder finishes once";
    // Drops the two earlier lines, so the check after the next reset sees new messages alone.
    messages.texts.clear();
    pool->Reset();
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
    pool->destroyCommandEncoder(&encoder);
    // Destroying an encoder also clears the caller's pointer.
    EXPECT_EQ(encoder, nullptr);
    device->destroyCommandPool(&pool);
}

// What a pass records for its state, queries and end: index formats, the scissor as edges, blend and
// stencil values, occlusion counting samples, the pass's two timestamps, a resolve in the view's
// format between render-target states; a compute pass's barrier, indirect dispatch and timestamp.
TEST_F(Vkd3dDevice, PassStateQueriesAndResolvesRecordTheirArguments)
{
    // The type is left at its default, which makes timestamps. The expected calls below depend on
    // that.
    QuerySetDesc timestampDesc;
    timestampDesc.count = 8;
    QuerySet* timestamps = nullptr;
    ASSERT_EQ(device->CreateQuerySet(timestampDesc, &timestamps), ErrorCode::Ok);
    QuerySetDesc occlusionDesc;
    occlusionDesc.type = QueryType::Occlusion;
    occlusionDesc.count = 8;
    QuerySet* occlusion = nullptr;
    ASSERT_EQ(device->CreateQuerySet(occlusionDesc, &occlusion), ErrorCode::Ok);
    const u64 timestampHeap = u64(static_cast<DxQuerySet*>(timestamps)->Heap());
    const u64 occlusionHeap = u64(static_cast<DxQuerySet*>(occlusion)->Heap());
    BufferDesc bufferDesc;
    bufferDesc.size = 1024;
    // One buffer serves as index data and as dispatch arguments.
    bufferDesc.usage = BufferUsage::Index | BufferUsage::Indirect;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    const u64 address = static_cast<DxBuffer*>(buffer)->GpuAddress();
    // Made with their sRGB twin allowed, so that views in it are valid.
    TextureDesc one = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);
    one.alternateViewFormat = TextureFormat::RGBA8UnormSrgb;
    // Copied after the alternate format is set, so both textures allow sRGB views and differ in
    // their sample count alone.
    TextureDesc many = one;
    many.sampleCount = 4;
    Texture* multisampled = nullptr;
    ASSERT_EQ(device->CreateTexture(many, &multisampled), ErrorCode::Ok);
    Texture* single = nullptr;
    ASSERT_EQ(device->CreateTexture(one, &single), ErrorCode::Ok);
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    // The views are sRGB while the textures are not, so the resolve's recorded format shows that
    // it came from the view.
    viewDesc.format = TextureFormat::RGBA8UnormSrgb;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(multisampled, viewDesc, &view), ErrorCode::Ok);
    TextureView* resolveView = nullptr;
    ASSERT_EQ(device->CreateTextureView(single, viewDesc, &resolveView), ErrorCode::Ok);
    {
        Recorder r(device);
        RecordingList recording(r.list);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].resolveTarget = resolveView;
        // Loading keeps a clear call out of the expected sequence.
        pass.colorAttachments[0].loadOp = LoadOp::Load;
        pass.timestampQuerySet = timestamps;
        // Begin and end use indices 2 and 5, and the timestamp inside the pass uses 3, so each
        // EndQuery can be told from the others.
        pass.timestampBeginIndex = 2;
        pass.timestampEndIndex = 5;
        RenderPassEncoder* encoder = r.encoder->beginRenderPass(pass);
        // The view runs from the offset to the end of the buffer: 1024 - 64 leaves 960 bytes, and
        // the next call's 1024 - 128 leaves 896.
        encoder->setIndexBuffer(buffer, IndexFormat::Uint16, 64);
        encoder->setIndexBuffer(buffer, IndexFormat::Uint32, 128);
        // Given as a corner and a size but recorded as edges: 3 + 10 = 13 is the right edge and 4
        // + 20 = 24 the bottom one. Passing the size through would clip to the wrong rectangle.
        encoder->setScissor(3, 4, 10, 20);
        // The list writes these factors down in hundredths, so they appear as 25, 50, 75 and 100.
        encoder->setBlendConstants(0.25f, 0.5f, 0.75f, 1.0f);
        encoder->setStencilReference(7);
        encoder->beginOcclusionQuery(occlusion, 1);
        encoder->endOcclusionQuery(occlusion, 1);
        encoder->writeTimestamp(timestamps, 3);
        // Ending the pass writes its closing timestamp first and resolves the attachment after it,
        // the order expected below.
        encoder->End();
        ComputePassEncoder* compute = r.encoder->beginComputePass(ComputePassDesc{});
        // One dispatch whose arguments start at byte 48, recorded as a count of 1 and that offset.
        compute->dispatchIndirect(buffer, 48);
        // Shows up among the barriers and not among the calls compared below.
        compute->memoryBarrier();
        compute->writeTimestamp(timestamps, 6);
        compute->End();

        struct Expected
        {
            const char* name;
            u64 a, b, c, d;
        };
        // The full order of the pass matters: its begin timestamp, the state as set, the queries,
        // its end timestamp and the resolve, then the compute pass. Scissor edges are packed in
        // pairs, with the first of each pair in the high half.
        const Expected expected[] = {
            {"EndQuery", timestampHeap, D3D12_QUERY_TYPE_TIMESTAMP, 2, 0},
            {"IASetIndexBuffer", address + 64, 1024 - 64, DXGI_FORMAT_R16_UINT, 0},
            {"IASetIndexBuffer", address + 128, 1024 - 128, DXGI_FORMAT_R32_UINT, 0},
            {"RSSetScissorRects", 1, u64(3) << 32 | 4, u64(13) << 32 | 24, 0},
            {"OMSetBlendFactor", 25, 50, 75, 100},
            {"OMSetStencilRef", 7, 0, 0, 0},
            {"BeginQuery", occlusionHeap, D3D12_QUERY_TYPE_OCCLUSION, 1, 0},
            {"EndQuery", occlusionHeap, D3D12_QUERY_TYPE_OCCLUSION, 1, 0},
            {"EndQuery", timestampHeap, D3D12_QUERY_TYPE_TIMESTAMP, 3, 0},
            {"EndQuery", timestampHeap, D3D12_QUERY_TYPE_TIMESTAMP, 5, 0},
            {"ResolveSubresource", u64(static_cast<DxTexture*>(single)->Resource()),
             u64(static_cast<DxTexture*>(multisampled)->Resource()), 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
            {"ExecuteIndirect", u64(device->dispatchSignature.Get()), 1, 48, 0},
            {"EndQuery", timestampHeap, D3D12_QUERY_TYPE_TIMESTAMP, 6, 0},
        };
        // OMSetRenderTargets is left out, as other tests check its arguments.
        std::vector<RecordingList::Call> got;
        for (const RecordingList::Call& call : recording.calls)
            if (call.name != "OMSetRenderTargets")
                got.push_back(call);
        // Joined into one text so that a wrong count also prints which calls were made.
        std::string names;
        for (const RecordingList::Call& call : got)
            names += call.name + " ";
        ASSERT_EQ(got.size(), std::size(expected)) << names;
        for (usize i = 0; i < std::size(expected); ++i)
        {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(got[i].name, expected[i].name) << i;
            EXPECT_EQ(got[i].a, expected[i].a) << i;
            EXPECT_EQ(got[i].b, expected[i].b) << i;
            EXPECT_EQ(got[i].c, expected[i].c) << i;
            EXPECT_EQ(got[i].d, expected[i].d) << i;
        }
        // The resolve's two transitions there and back, then the compute pass's UAV barrier alone.
        EXPECT_EQ(recording.barrierCallSizes, (std::vector<int>{2, 2, 1}));
        ASSERT_EQ(recording.barriers.size(), 5u);
        const u32 rt = D3D12_RESOURCE_STATE_RENDER_TARGET;
        EXPECT_EQ(recording.barriers[0].before, rt);
        EXPECT_EQ(recording.barriers[0].after, u32(D3D12_RESOURCE_STATE_RESOLVE_SOURCE));
        EXPECT_EQ(recording.barriers[1].after, u32(D3D12_RESOURCE_STATE_RESOLVE_DEST));
        // Both textures go back to render target, and not to common as they do after the encoder's
        // own resolveTexture.
        EXPECT_EQ(recording.barriers[2].after, rt);
        EXPECT_EQ(recording.barriers[3].after, rt);
    }
    device->DestroyTextureView(&view);
    device->DestroyTextureView(&resolveView);
    device->DestroyTexture(&multisampled);
    device->DestroyTexture(&single);
    device->DestroyBuffer(&buffer);
    device->DestroyQuerySet(&timestamps);
    device->DestroyQuerySet(&occlusion);
}

// A group of samplers alone points its layout's sampler table, here root parameter 0, at the group's
// shader-visible samplers, in either flavour.
TEST_F(Vkd3dDevice, SamplerGroupsBindTheirTableEvenAtRootParameterZero)
{
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeOneBindingLayout(device, BindingType::Sampler, &groupLayout));
    PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
    // The case depends on the table really being parameter 0. An index of 0 must count as a table,
    // not as the absence of one.
    ASSERT_EQ(static_cast<DxPipelineLayout*>(layout)->SamplerTableRootIndex(0), 0);
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &sampler), ErrorCode::Ok);
    BindGroupEntry groupEntry = BindGroupEntry::FromSampler(sampler);
    BindGroupDesc groupDesc;
    groupDesc.layout = groupLayout;
    groupDesc.entries = &groupEntry;
    groupDesc.entryCount = 1;
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    // The address the table should point at is worked out from the group's own place in the
    // device's sampler heap, not from what the list recorded.
    const u64 handle = device->gpuSamplerHeap.GpuHandleAt(u32(static_cast<DxBindGroup*>(group)->SamplerRangeStart())).ptr;
    // The first round binds for graphics and the second for compute. They must differ in nothing
    // but the root call used.
    for (const bool graphics : {true, false})
    {
        Recorder r(device);
        RecordingList recording(r.list);
        const DxRecordingContext context = static_cast<DxCommandPool*>(r.pool)->Context(r.list, false);
        // Called directly, without a pass or a pipeline, so the recording holds what the bind
        // itself does.
        BindGroupTo(context, graphics, static_cast<DxPipelineLayout*>(layout), 0, static_cast<DxBindGroup*>(group), {});
        const std::vector<RecordingList::Call> tables =
            recording.Named(graphics ? "SetGraphicsRootDescriptorTable" : "SetComputeRootDescriptorTable");
        ASSERT_EQ(tables.size(), 1u) << graphics;
        EXPECT_EQ(tables[0].a, 0u);
        EXPECT_EQ(tables[0].b, handle);
        // A single call in all. Samplers already live in a shader-visible heap, so there is no
        // copy to prepare first.
        EXPECT_EQ(recording.calls.size(), 1u) << "samplers are not staged";
    }
    device->DestroyBindGroup(&group);
    device->DestroySampler(&sampler);
    device->DestroyPipelineLayout(&layout);
    device->DestroyBindGroupLayout(&groupLayout);
}

// Finishing freezes a bundle: later draws are ignored, and a second finish returns the same
// object. When executed, a bundle with a viewport has it set on the calling list beforehand,
// together with a scissor of the same area.
TEST_F(Vkd3dDevice, BundlesFinishOnceAndBringTheirViewport)
{
    Views colour(device, 1, TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);
    Recorder r(device);
    RenderBundleEncoderDesc desc;
    desc.colorFormatCount = 1;
    desc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    desc.viewportX = 10;
    desc.viewportY = 20;
    desc.viewportWidth = 30;
    desc.viewportHeight = 40;
    RenderBundleEncoder* bundleEncoder = r.pool->createRenderBundleEncoder(desc);
    ASSERT_NE(bundleEncoder, nullptr);
    // The draw that counts, since it comes before finish.
    bundleEncoder->draw(3, 1, 0, 0);
    RenderBundle* bundle = bundleEncoder->finish();
    // Comes after finish, so the bundle's count must stay at 1.
    bundleEncoder->draw(3, 1, 0, 0);
    EXPECT_EQ(bundleEncoder->finish(), bundle) << "a second finish answers the same bundle";
    EXPECT_EQ(static_cast<DxRenderBundle*>(bundle)->drawCalls, 1u);
    // No viewport is given here, so executing this bundle must set neither viewport nor scissor.
    RenderBundleEncoder* plain = r.pool->createRenderBundleEncoder(RenderBundleEncoderDesc{});
    RenderBundle* plainBundle = plain->finish();

    RecordingList recording(r.list);
    RenderPassEncoder* encoder = BeginColourPass(r.encoder, colour.views[0]);
    // Removes the target and clear calls from beginning the pass, so that the indices below start
    // at the bundles.
    recording.calls.clear();
    RenderBundle* both[2] = {bundle, plainBundle};
    encoder->executeBundles(Span<RenderBundle* const>(both, 2));
    // A viewport and a scissor for the first bundle, then one ExecuteBundle for each of the two.
    ASSERT_EQ(recording.calls.size(), 4u);
    EXPECT_EQ(recording.calls[0].name, "RSSetViewports");
    EXPECT_EQ(recording.calls[0].b, 10u);
    EXPECT_EQ(recording.calls[0].c, 20u);
    // Width is in the high half and height in the low half; x and y were checked just above.
    EXPECT_EQ(recording.calls[0].d, (u64(30) << 32) | 40u);
    EXPECT_EQ(recording.calls[1].name, "RSSetScissorRects");
    // The far edges of the viewport's rectangle: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ(recording.calls[1].c, (u64(40) << 32) | 60u);
    EXPECT_EQ(recording.calls[2].name, "ExecuteBundle");
    EXPECT_EQ(recording.calls[3].name, "ExecuteBundle") << "a bundle without a viewport changes no state";
    // Draws inside a bundle are added when it runs: 1 from the first bundle and 0 from the empty
    // one.
    EXPECT_EQ(device->GetStatistics().draws, 1u);
    encoder->End();
}

// Barriers start from the state each resource is tracked in, are reduced to the changes that
// remain, and go out in one call. The texture part covers a cancelled pair, two partial ranges,
// and a whole-texture change from mixed states.
TEST_F(Vkd3dDevice, BarriersMergeDropAndFollowEachSubresource)
{
    Recorder r(device);
    RecordingList recording(r.list);
    Texture* texture = nullptr;
    // Three mips and two layers make six subresources, numbered layer x 3 + mip.
    ASSERT_EQ(device->CreateTexture(Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled | TextureUsage::CopyDst, 3, 2),
                                    &texture),
              ErrorCode::Ok);
    auto* dx = static_cast<DxTexture*>(texture);
    BufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.usage = BufferUsage::Vertex | BufferUsage::Uniform;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);

    // Vertex to uniform is one Direct3D state: nothing, and the buffer keeps its state.
    const u32 before = static_cast<DxBuffer*>(buffer)->state;
    r.encoder->bufferBarrier(buffer, ResourceState::VertexBuffer, ResourceState::UniformBuffer);
    // This list gets one entry per ResourceBarrier call, holding its number of barriers. Empty
    // means that no call was made, not even one with zero barriers.
    EXPECT_TRUE(recording.barrierCallSizes.empty());
    EXPECT_EQ(static_cast<DxBuffer*>(buffer)->state, before);
    // A real change is one all-subresource transition, and the buffer remembers where it went.
    r.encoder->bufferBarrier(buffer, ResourceState::UniformBuffer, ResourceState::CopyDst);
    EXPECT_EQ(recording.barrierCallSizes, std::vector<int>{1});
    ASSERT_EQ(recording.barriers.size(), 1u);
    EXPECT_EQ(recording.barriers[0].subresource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
    EXPECT_EQ(recording.barriers[0].after, u32(D3D12_RESOURCE_STATE_COPY_DEST));
    // Unless the buffer remembered this, its next barrier would start from a state it is no longer
    // in.
    EXPECT_EQ(static_cast<DxBuffer*>(buffer)->state, u32(D3D12_RESOURCE_STATE_COPY_DEST));
    recording.barrierCallSizes.clear();
    recording.barriers.clear();

    // Each global memory barrier is one UAV barrier, in the same call.
    const MemoryBarrier memory[2] = {};
    BarrierDesc global;
    global.memory = Span<const MemoryBarrier>(memory, 2);
    r.encoder->barrier(global);
    // One entry of 2: both barriers were passed in a single call.
    EXPECT_EQ(recording.barrierCallSizes, std::vector<int>{2});
    recording.barrierCallSizes.clear();
    recording.barriers.clear();

    // There and back in one call merges to nothing.
    TextureBarrier there;
    // The range is left at its defaults, which cover the whole texture.
    there.texture = texture;
    there.after = ResourceState::CopyDst;
    TextureBarrier back = there;
    back.after = ResourceState::Undefined;
    // Sets a known starting point. Undefined maps to state 0, so the second barrier ends where the
    // first began.
    dx->SetWholeState(0);
    TextureBarrier pair[2] = {there, back};
    BarrierDesc desc;
    desc.textures = Span<const TextureBarrier>(pair, 2);
    r.encoder->barrier(desc);
    // 0 to copy destination and back to 0 leaves no net change. Recording either half alone would
    // leave the tracked state wrong.
    EXPECT_TRUE(recording.barrierCallSizes.empty());

    // Mips 2.. of layer 0, then mip 0 of layers 1..: then the whole texture from its mixed states.
    TextureBarrier mips;
    mips.texture = texture;
    mips.after = ResourceState::CopyDst;
    // The mip count keeps its default, meaning all that remain from mip 2. With three mips that is
    // one level.
    mips.baseMip = 2;
    mips.layerCount = 1;
    TextureBarrier layers;
    layers.texture = texture;
    layers.after = ResourceState::CopyDst;
    layers.mipCount = 1;
    // The layer count keeps its default in the same way: from layer 1 to the end is one layer
    // here.
    layers.baseLayer = 1;
    TextureBarrier ranges[2] = {mips, layers};
    desc.textures = Span<const TextureBarrier>(ranges, 2);
    r.encoder->barrier(desc);
    ASSERT_EQ(recording.barrierCallSizes, std::vector<int>{2});
    // Layer 0, mip 2 is 0 x 3 + 2 = 2, and the next one, layer 1, mip 0, is 1 x 3 + 0 = 3.
    EXPECT_EQ(recording.barriers[0].subresource, 2u);
    EXPECT_EQ(recording.barriers[1].subresource, 3u);
    recording.barriers.clear();
    recording.barrierCallSizes.clear();
    TextureBarrier whole;
    whole.texture = texture;
    whole.after = ResourceState::ShaderRead;
    desc.textures = Span<const TextureBarrier>(&whole, 1);
    r.encoder->barrier(desc);
    // The subresources no longer share a state, so a single all-subresource barrier would name a
    // wrong before state for some of them.
    ASSERT_EQ(recording.barrierCallSizes, std::vector<int>{6}) << "one call, one barrier per subresource";
    for (u32 i = 0; i < 6; ++i)
    {
        EXPECT_EQ(recording.barriers[i].subresource, i);
        // Subresources 2 and 3 leave the copy-destination state set just above. The other four
        // were not touched and leave 0.
        EXPECT_EQ(recording.barriers[i].before, i == 2 || i == 3 ? 0x400u : 0u) << i;
        EXPECT_EQ(recording.barriers[i].after, 0xC0u);
    }
    // With one state everywhere again, a later whole-texture barrier can go back to being a single
    // one.
    EXPECT_TRUE(dx->IsStateUniform());
    device->DestroyBuffer(&buffer);
    device->DestroyTexture(&texture);
}

namespace
{
    // A staging over heaps with bookkeeping only (no Direct3D heap, no copies).
    struct StagingFixture
    {
        // `visible` is the size of the shader-visible heap in descriptors; tests make it small to
        // run out of space. Stage then works on offsets alone.
        explicit StagingFixture(u32 visible)
        {
            source.Reset(65536);
            shaderVisible.Reset(visible);
            staging.Init(&source, &shaderVisible, nullptr, &changes);
        }
        // Released while the allocators and the change log it points to are still alive. They are
        // also declared before it, so they are destroyed after it.
        ~StagingFixture() { staging.Release(); }
        DxDescriptorRangeAllocator source;
        DxDescriptorRangeAllocator shaderVisible;
        DxRangeChangeLog changes;
        DxDescriptorStaging staging;
    };
} // namespace

// Stage takes the start and count of a source range and answers the offset of its copy in the
// shader-visible heap. The numbers follow one cycle through three blocks and then a reset.
TEST(DxDescriptorStaging, BlocksGrowKeepTheOldOneAndResetEmptiesTheCycle)
{
    StagingFixture f(1000000);
    EXPECT_EQ(f.staging.Stage(5, 0), DxDescriptorStaging::kNothing);
    EXPECT_EQ(f.shaderVisible.Top(), 0u) << "a count of 0 takes no block";
    EXPECT_EQ(f.staging.Stage(0, 1000), 0u);
    EXPECT_EQ(f.staging.Stage(0, 1000), 0u) << "the same range is reused within a cycle";
    // Placed right behind the first range in the same block, which is now filled up to 1010.
    EXPECT_EQ(f.staging.Stage(1000, 10), 1000u);
    // 1010 used of 1024: 20 more do not fit, so a block of 2048 follows and the first stays taken.
    EXPECT_EQ(f.staging.Stage(2000, 20), 1024u);
    // Double the first block's 1024, which is more than the 20 descriptors need.
    EXPECT_EQ(f.staging.BlockCapacity(), 2048u);
    EXPECT_EQ(f.staging.RetiredBlocks(), 1u);
    // Both blocks stay allocated, because commands already recorded in this cycle may refer to the
    // older one.
    EXPECT_EQ(f.shaderVisible.Top(), 1024u + 2048u);
    EXPECT_EQ(f.staging.Stage(0, 1000), 0u) << "copies in the retired block stay valid in the cycle";
    // Past twice the block: exactly what is needed.
    EXPECT_EQ(f.staging.Stage(4000, 5000), 1024u + 2048u);
    // 20 are in use in the current block and 5000 are needed. Those 5020 exceed twice 2048, which
    // is 4096, so the size is not rounded up to a doubling.
    EXPECT_EQ(f.staging.BlockCapacity(), 20u + 5000u);

    // Gives up the retired blocks and empties the cache, but keeps the current block for the next
    // cycle.
    f.staging.Reset();
    EXPECT_EQ(f.staging.RetiredBlocks(), 0u);
    EXPECT_EQ(f.staging.CacheSize(), 0u);
    EXPECT_EQ(f.staging.Stage(0, 1000), u32(f.staging.BlockBase())) << "a new cycle starts at the kept block";
}

// A failed Stage returns kNothing each time but logs once until the next reset. The second half
// fills the cache past its limit.
TEST(DxDescriptorStaging, ExhaustionIsReportedOncePerCycleAndTheCacheIsBounded)
{
    dxtest::Messages messages;
    // The first block takes 1024 of the 1500, which leaves 476.
    StagingFixture small(1500);
    EXPECT_EQ(small.staging.Stage(0, 1000), 0u);
    // 1000 + 100 does not fit in 1024, and the 476 left cannot hold a larger block.
    EXPECT_EQ(small.staging.Stage(1000, 100), DxDescriptorStaging::kNothing);
    // Fails for the same reason, but must not add a second message.
    EXPECT_EQ(small.staging.Stage(2000, 100), DxDescriptorStaging::kNothing);
    const std::string line =
        "DxDescriptorStaging: shader-visible descriptor heap exhausted (type 0) - bind groups will go stale this frame";
    EXPECT_EQ(messages.texts, std::vector<std::string>{line});
    small.staging.Reset();
    // The kept block has 1024 places, so 2000 needs a new one, and the heap still has no room for
    // it.
    EXPECT_EQ(small.staging.Stage(3000, 2000), DxDescriptorStaging::kNothing);
    EXPECT_EQ(messages.texts.size(), 2u) << "a new cycle reports again";

    StagingFixture f(1000000);
    // Starts step by 2 so that each range is distinct: 0, 2, up to 512 for the 257th. All 257 fit
    // in the first block, so growth plays no part.
    for (u32 i = 0; i < 257; ++i)
        f.staging.Stage(i * 2, 1);
    // The last range got its copy but no cache entry.
    EXPECT_EQ(f.staging.CacheSize(), 256u);
    // Start 512 is 256 x 2, the range that found the cache full.
    const u32 first = f.staging.Stage(512, 1);
    EXPECT_NE(f.staging.Stage(512, 1), first) << "the 257th range is copied again";
    // The earliest entry is still cached. A full cache turns new ranges away instead of dropping
    // old ones.
    EXPECT_EQ(f.staging.Stage(0, 1), 0u);
}

// Stage consults the change log before reusing a copy, so a cached range is reused only while no
// change recorded since overlaps it.
TEST(DxDescriptorStaging, ChangedRangesAreNotBoundFromOldCopies)
{
    StagingFixture f(1000000);
    const u32 a = f.staging.Stage(100, 4);
    const u32 b = f.staging.Stage(200, 4);
    f.changes.Record(100, 4); // the group at 100 was updated
    // The copy already made may be in use by recorded commands, so the new one goes to a different
    // place instead of overwriting it.
    EXPECT_NE(f.staging.Stage(100, 4), a) << "an updated group is copied again";
    EXPECT_EQ(f.staging.Stage(200, 4), b) << "other groups keep their copies";
    // Covers 198 to 201 and so touches the range starting at 200, though the starts differ.
    // Comparing starts alone would miss this.
    f.changes.Record(198, 4); // a group overlapping 200 was destroyed
    EXPECT_NE(f.staging.Stage(200, 4), b);
    // More changes than the log keeps: every copy goes.
    const u32 c = f.staging.Stage(300, 4);
    // None of these ranges touches 300. The copy is dropped because the log can no longer prove
    // that it was unaffected.
    for (u32 i = 0; i < 100; ++i)
        f.changes.Record(50000 + i, 1);
    EXPECT_NE(f.staging.Stage(300, 4), c);
}

// Repeats the change-log check with real groups and a pool's own staging: updating a group or
// destroying it must record its range as changed.
TEST_F(Vkd3dDevice, UpdatingOrDestroyingAGroupDropsItsStagedCopy)
{
    BindGroupLayout* layout = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeOneBindingLayout(device, BindingType::UniformBuffer, &layout));
    BufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.usage = BufferUsage::Uniform;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    BindGroupEntry groupEntry = BindGroupEntry::FromBuffer(buffer, 0, 256);
    BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = &groupEntry;
    groupDesc.entryCount = 1;
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    // The first descriptor of the group in the source heap. The cache goes by this place and not
    // by the group object.
    const u32 start = u32(static_cast<DxBindGroup*>(group)->ViewRangeStart());

    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    DxDescriptorStaging& staging = static_cast<DxCommandPool*>(pool)->Staging();
    const u32 first = staging.Stage(start, 1);
    // Shows that the copy is reused while nothing has changed. Otherwise the differences checked
    // below would prove nothing.
    EXPECT_EQ(staging.Stage(start, 1), first);
    BindlessWrite write;
    write.entryIndex = 0;
    // The same buffer and size as before. The copy is dropped because an update happened, without
    // comparing the contents.
    write.buffer = buffer;
    write.size = 256;
    group->updateBindless(Span<const BindlessWrite>(&write, 1));
    const u32 second = staging.Stage(start, 1);
    EXPECT_NE(second, first) << "no bind uses the copy made before the update";

    // A new group in the destroyed one's range is not bound from the old copy.
    device->DestroyBindGroup(&group);
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    // The new group has to land in the freed range, or the last check would pass for the wrong
    // reason.
    ASSERT_EQ(u32(static_cast<DxBindGroup*>(group)->ViewRangeStart()), start);
    // Same start and count as the destroyed group's copy, so nothing but the recorded destruction
    // tells them apart.
    EXPECT_NE(staging.Stage(start, 1), second);

    device->destroyCommandPool(&pool);
    device->DestroyBindGroup(&group);
    device->DestroyBuffer(&buffer);
    device->DestroyBindGroupLayout(&layout);
}

TEST_F(Vkd3dDevice, CopiesMoveTheirSubresourceIntoTheCopyStateTheyNeed)
{
    // vkd3d carries no implicit promotion out of COMMON into image layouts: each copy moves the one
    // subresource it touches from its tracked state, once.
    Texture* texture = nullptr;
    Texture* other = nullptr;
    const u32 usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Sampled;
    ASSERT_EQ(device->CreateTexture(Texture2D(TextureFormat::RGBA8Unorm, usage, 2), &texture), ErrorCode::Ok);
    ASSERT_EQ(device->CreateTexture(Texture2D(TextureFormat::RGBA8Unorm, usage), &other), ErrorCode::Ok);
    BufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.memory = MemoryUsage::GpuToCpu;
    bufferDesc.usage = BufferUsage::CopyDst;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    auto* dx = static_cast<DxTexture*>(texture);
    // Fixes the tracked state, so the first barrier's before value is known to be 0.
    dx->SetWholeState(D3D12_RESOURCE_STATE_COMMON);
    static_cast<DxTexture*>(other)->SetWholeState(D3D12_RESOURCE_STATE_COMMON);
    {
        Recorder r(device);
        RecordingList recording(r.list);
        BufferTextureCopy region;
        region.bytesPerRow = 256;
        // Mip 1 of a 16 x 16 texture is 8 x 8, so the region covers the whole level.
        region.mipLevel = 1;
        region.width = 8;
        region.height = 8;
        // The first copy moves subresource 1 to copy source. The identical second one finds it
        // there and records no barrier.
        r.encoder->copyTextureToBuffer(texture, buffer, region);
        r.encoder->copyTextureToBuffer(texture, buffer, region);
        // Mip 0 now becomes a copy destination while mip 1 stays a source, so the two levels are
        // tracked apart.
        region.mipLevel = 0;
        r.encoder->copyBufferToTexture(buffer, texture, region);
        TextureCopy copy;
        // Mip 1 is already a copy source from the earlier reads, so this copy has to move just the
        // other texture.
        copy.srcMip = 1;
        copy.width = 8;
        copy.height = 8;
        r.encoder->copyTextureToTexture(texture, other, copy);
        const u32 source = D3D12_RESOURCE_STATE_COPY_SOURCE, target = D3D12_RESOURCE_STATE_COPY_DEST;
        // Four copies but three barriers: one for mip 1, one for mip 0 and one for the other
        // texture.
        ASSERT_EQ(recording.barriers.size(), 3u);
        EXPECT_EQ(recording.barriers[0].subresource, 1u);
        EXPECT_EQ(recording.barriers[0].before, 0u);
        EXPECT_EQ(recording.barriers[0].after, source);
        EXPECT_EQ(recording.barriers[1].subresource, 0u);
        EXPECT_EQ(recording.barriers[1].after, target);
        EXPECT_EQ(recording.barriers[2].subresource, 0u);
        EXPECT_EQ(recording.barriers[2].after, target) << "the other texture's level, the source already is one";
        EXPECT_EQ(recording.textureCopies.size(), 4u);
        // The two levels end in different states. A single state for the whole texture could not
        // hold both.
        EXPECT_EQ(dx->StateOf(1, 0), source);
        EXPECT_EQ(dx->StateOf(0, 0), target);
        // A read starts at the region's corner and covers its size.
        ASSERT_GE(recording.sourceBoxes.size(), 1u);
        // Boxes are left, top, right, bottom.
        EXPECT_EQ(recording.sourceBoxes[0], (std::array<u32, 4>{0, 0, 8, 8}));
    }
    // A layer past the first names the subresource layer x mips + mip, both ways; a read from an
    // offset corner ends at the corner plus the size.
    TextureDesc layeredDesc = Texture2D(TextureFormat::RGBA8Unorm, usage, 3, 4);
    Texture* layered = nullptr;
    ASSERT_EQ(device->CreateTexture(layeredDesc, &layered), ErrorCode::Ok);
    static_cast<DxTexture*>(layered)->SetWholeState(D3D12_RESOURCE_STATE_COMMON);
    {
        Recorder r(device);
        RecordingList recording(r.list);
        BufferTextureCopy region;
        region.bytesPerRow = 256;
        region.mipLevel = 1;
        region.arrayLayer = 2;
        // Unequal corners and sizes on the two axes, so that swapping x with y or size with edge
        // cannot go unnoticed.
        region.originX = 2;
        region.originY = 3;
        region.width = 4;
        region.height = 5;
        r.encoder->copyBufferToTexture(buffer, layered, region);
        // Reads the subresource just written, using the same region in the other direction.
        r.encoder->copyTextureToBuffer(layered, buffer, region);
        ASSERT_EQ(recording.textureCopies.size(), 2u);
        // Layer 2, mip 1 with three mips per layer is 7.
        EXPECT_EQ(recording.textureCopies[0].subresource, 2u * 3 + 1);
        ASSERT_EQ(recording.sourceSubresources.size(), 2u);
        // Each copy adds one entry to the source lists, so index 1 is the texture-to-buffer copy.
        EXPECT_EQ(recording.sourceSubresources[1], 2u * 3 + 1);
        ASSERT_EQ(recording.sourceBoxes.size(), 2u);
        // The far edges are the corner plus the size: 2 + 4 = 6 and 3 + 5 = 8.
        EXPECT_EQ(recording.sourceBoxes[1], (std::array<u32, 4>{2, 3, 6, 8}));
        // Texture to texture copies the region's size from the corner of the chosen level and layer.
        TextureCopy copy;
        copy.srcMip = 1;
        copy.srcLayer = 2;
        copy.width = 4;
        copy.height = 2;
        r.encoder->copyTextureToTexture(layered, other, copy);
        ASSERT_EQ(recording.sourceBoxes.size(), 3u);
        EXPECT_EQ(recording.sourceSubresources[2], 2u * 3 + 1);
        // The source corner was left at its default of 0, so the edges equal the width and height.
        EXPECT_EQ(recording.sourceBoxes[2], (std::array<u32, 4>{0, 0, 4, 2}));
    }
    device->DestroyTexture(&layered);
    device->DestroyBuffer(&buffer);
    device->DestroyTexture(&other);
    device->DestroyTexture(&texture);
}
