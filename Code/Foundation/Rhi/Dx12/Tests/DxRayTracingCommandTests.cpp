// What the ray-tracing and mesh commands record through the newer list interfaces (a fake answering
// the list's QueryInterface, its slot calls written down), what they record without them, and the
// device's shader-group handles read from a fake of the state object's properties.
#include "DxTestSupport.h"

#include "DxBindings.h"
#include "DxEncoders.h"
#include "DxPipelines.h"
#include "DxRecordingList.h"
#include "DxResources.h"

#include <array>
#include <cstring>
#include <map>
#include <string>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::RecordingList;
using dxtest::Vkd3dDevice;

namespace
{
    using WideString = std::basic_string<WCHAR>;

    // Widens one byte at a time, going through u8 so a byte of 0x80 or above is not sign-extended:
    // 0xE9 becomes 0x00E9, not 0xFFE9. It is no UTF-8 decoder, so names passed here should be
    // plain ASCII.
    WideString Wide(const char* text)
    {
        WideString out;
        for (const char* c = text; *c != '\0'; ++c)
            out.push_back(WCHAR(u8(*c)));
        return out;
    }

    // A COM object whose methods are a table of slots: reference counting, the newer list methods the
    // backend calls by slot, and the properties' GetShaderIdentifier.
    struct FakeCom
    {
        // Must stay the first member, and the struct must gain no virtual functions: a COM caller
        // takes the first pointer in the object as its method table.
        void** vtbl;
        // Slots the constructor leaves alone stay null, so code that starts calling another method
        // through this fake crashes until a handler is installed for it.
        void* table[80] = {};
        // The test's own reference. Counts are compared with 1 once the code under test has let
        // go.
        ULONG references = 1;

        // Shallow copies: the geometry pointer inside an entry belongs to the caller and may
        // dangle after the call. Read the geometry from `geometries` at the same index instead.
        std::vector<D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC> builds;
        std::vector<std::vector<D3D12_RAYTRACING_GEOMETRY_DESC>> geometries;
        std::vector<UINT> postbuildCounts;
        std::vector<void*> stateObjects;
        std::vector<D3D12_DISPATCH_RAYS_DESC> rays;
        std::vector<std::array<u32, 3>> meshes;
        // Filled by the test before the lookup. Map nodes do not move, so the pointer
        // GetShaderIdentifier returns stays valid while other names are added.
        std::map<WideString, std::array<u8, 32>> identifiers;
        std::vector<WideString> askedNames;

        // One object can answer for the list interfaces and for the state object properties
        // because each handler has its own slot index. A newly installed slot must be below 80 and
        // must not coincide with one already used here.
        FakeCom()
        {
            // Points into this very object, so a copied FakeCom would still call through the
            // source's table. Hand fakes around by address only.
            vtbl = table;
            table[0] = reinterpret_cast<void*>(&QueryInterface);
            table[1] = reinterpret_cast<void*>(&AddRef);
            table[2] = reinterpret_cast<void*>(&Release);
            table[kSlotStateObjectPropertiesGetShaderIdentifier] = reinterpret_cast<void*>(&GetShaderIdentifier);
            table[kSlotList4BuildRaytracingAccelerationStructure] = reinterpret_cast<void*>(&Build);
            table[kSlotList4SetPipelineState1] = reinterpret_cast<void*>(&SetPipelineState1);
            table[kSlotList4DispatchRays] = reinterpret_cast<void*>(&DispatchRays);
            table[kSlotList6DispatchMesh] = reinterpret_cast<void*>(&DispatchMesh);
        }
        IUnknown* AsUnknown() { return reinterpret_cast<IUnknown*>(this); }
        DxComPtr<IUnknown> Reference()
        {
            // Adopt takes over a reference without adding one, so the count goes up first. Without
            // this, the pointer's release would drop the test's own reference and leave the count
            // at 0 instead of 1.
            ++references;
            return DxComPtr<IUnknown>::Adopt(AsUnknown());
        }

        static FakeCom* Of(void* self) { return static_cast<FakeCom*>(self); }
        // Refuses every interface, clearing the output as COM expects. Recorder gets the fake to
        // the encoder by way of RecordingList, not through this method.
        static HRESULT STDMETHODCALLTYPE QueryInterface(void*, REFIID, void** out)
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        static ULONG STDMETHODCALLTYPE AddRef(void* self) { return ++Of(self)->references; }
        // Only counts and does not delete at zero, which lets fakes live on the stack or as
        // members.
        static ULONG STDMETHODCALLTYPE Release(void* self) { return --Of(self)->references; }
        // Returns null for a name the test did not register, which is how the failing handle
        // lookup is provoked.
        static void* STDMETHODCALLTYPE GetShaderIdentifier(void* self, const WCHAR* name)
        {
            FakeCom* fake = Of(self);
            fake->askedNames.emplace_back(name);
            auto found = fake->identifiers.find(WideString(name));
            return found == fake->identifiers.end() ? nullptr : found->second.data();
        }
        // Stores the description and, for bottom-level builds, a deep copy of its geometry array,
        // since the caller's array need only live until this call returns. The copy reads the
        // geometries as one contiguous array, which matches the array layout the tests expect in
        // DescsLayout.
        static void STDMETHODCALLTYPE Build(void* self, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc,
                                            UINT postbuildCount, const void*)
        {
            FakeCom* fake = Of(self);
            fake->builds.push_back(*desc);
            fake->postbuildCounts.push_back(postbuildCount);
            std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> copied;
            // The geometry pointer shares a union with InstanceDescs. In a top-level build those
            // bytes hold a GPU address, which must not be read as CPU memory.
            if (desc->Inputs.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL)
                copied.assign(desc->Inputs.pGeometryDescs, desc->Inputs.pGeometryDescs + desc->Inputs.NumDescs);
            // Pushed for top-level builds too, as an empty entry, so that geometries[i] keeps
            // belonging to builds[i].
            fake->geometries.push_back(copied);
        }
        static void STDMETHODCALLTYPE SetPipelineState1(void* self, void* stateObject)
        {
            Of(self)->stateObjects.push_back(stateObject);
        }
        static void STDMETHODCALLTYPE DispatchRays(void* self, const D3D12_DISPATCH_RAYS_DESC* desc)
        {
            Of(self)->rays.push_back(*desc);
        }
        static void STDMETHODCALLTYPE DispatchMesh(void* self, UINT x, UINT y, UINT z)
        {
            Of(self)->meshes.push_back({x, y, z});
        }
    };

    class FakeAccelStruct final : public AccelStruct
    {
    public:
        // A fixed type and a recognisable address let the build tests check the destination
        // without creating a real acceleration structure.
        AccelStructType type() override { return AccelStructType::BottomLevel; }
        u64 deviceAddress() override { return 0xA5000; }
    };

    // An encoder of a fresh pool whose list is written down, optionally answering for the newer interfaces.
    struct Recorder
    {
        // Wraps the encoder's own list as soon as the encoder exists, so everything the test
        // records afterwards can be inspected. With `newer` false the fake is not offered at all,
        // and its vectors are expected to stay empty.
        Recorder(Device* device, bool newer) : device(device)
        {
            EXPECT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
            recording = new RecordingList(static_cast<DxCommandEncoder*>(encoder)->List());
            if (newer)
            {
                // Both interfaces are answered by the same fake, so ray-tracing and mesh calls end
                // up in one place, `lists`.
                recording->newerIids = {kIidGraphicsCommandList4, kIidGraphicsCommandList6};
                recording->newer = &lists;
            }
        }
        // The order matters: the recorder goes first, while the encoder still has its list, then
        // the encoder is finished and destroyed before the pool it came from is reset and
        // destroyed.
        ~Recorder()
        {
            delete recording;
            encoder->finish();
            pool->destroyCommandEncoder(&encoder);
            pool->Reset();
            device->destroyCommandPool(&pool);
            // Checked only after the encoder is gone, as the encoder may keep its interface
            // references until then. `lists` is still alive here because members are destroyed
            // after the destructor body.
            EXPECT_EQ(lists.references, 1u) << "every newer-interface reference is released";
        }
        Device* device;
        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        RecordingList* recording = nullptr;
        FakeCom lists;
    };

    // A layout with one uniform-buffer group and 16 bytes of push constants, and a group for it.
    struct LayoutAndGroup
    {
        // Creates objects in dependency order: group layout, pipeline layout, buffers, then the
        // group that refers to both a layout and a buffer. Failures are EXPECTs, since a
        // constructor cannot use ASSERT, so a failed step lets the later ones run on.
        explicit LayoutAndGroup(Device* device) : device(device)
        {
            BindGroupLayoutEntry entry;
            entry.binding = 0;
            entry.type = BindingType::UniformBuffer;
            entry.count = 1;
            BindGroupLayoutDesc groupLayoutDesc;
            groupLayoutDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
            EXPECT_EQ(device->CreateBindGroupLayout(groupLayoutDesc, &groupLayout), ErrorCode::Ok);
            // Sixteen bytes from offset 0, that is four 32-bit words, matching the four-element
            // constant arrays in the tests.
            PushConstantRange push{ShaderStage::Compute, 0, 16};
            PipelineLayoutDesc layoutDesc;
            layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
            layoutDesc.pushConstantRanges = Span<const PushConstantRange>(&push, 1);
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            BufferDesc bufferDesc;
            bufferDesc.size = 4096;
            bufferDesc.usage = BufferUsage::Uniform | BufferUsage::Storage;
            // Two buffers of equal size but different addresses, so a test that mixes them notices
            // when two arguments are swapped. 4096 bytes leaves room for the offsets used, the
            // largest being 1024.
            EXPECT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
            EXPECT_EQ(device->CreateBuffer(bufferDesc, &other), ErrorCode::Ok);
            BindGroupEntry groupEntry = BindGroupEntry::FromBuffer(buffer, 0, 256);
            BindGroupDesc groupDesc;
            groupDesc.layout = groupLayout;
            groupDesc.entries = &groupEntry;
            groupDesc.entryCount = 1;
            EXPECT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
        }
        // Reverse order of creation, so nothing is destroyed while a later object still refers to
        // it.
        ~LayoutAndGroup()
        {
            device->DestroyBindGroup(&group);
            device->DestroyBuffer(&other);
            device->DestroyBuffer(&buffer);
            device->DestroyPipelineLayout(&layout);
            device->DestroyBindGroupLayout(&groupLayout);
        }
        // The downcast holds because the layout was made by this backend's device. The same goes
        // for the buffers in Address.
        DxPipelineLayout* Dx() const { return static_cast<DxPipelineLayout*>(layout); }
        u64 Address(Buffer* b) const { return static_cast<DxBuffer*>(b)->GpuAddress(); }

        Device* device;
        BindGroupLayout* groupLayout = nullptr;
        PipelineLayout* layout = nullptr;
        Buffer* buffer = nullptr;
        Buffer* other = nullptr;
        BindGroup* group = nullptr;
    };

    // Builds the group names in the form the pipelines adopt: one wide array per name, in group
    // index order.
    core::Array<core::Array<WCHAR>> Names(std::initializer_list<const char*> names)
    {
        core::Array<core::Array<WCHAR>> out;
        for (const char* name : names)
        {
            core::Array<WCHAR> wide;
            for (WCHAR c : Wide(name))
                wide.PushBack(c);
            // The terminator is part of the array because GetShaderIdentifier receives a bare
            // pointer and reads up to the null. "rg" is therefore stored as three elements.
            wide.PushBack(WCHAR(0));
            out.PushBack(std::move(wide));
        }
        return out;
    }
} // namespace

// Records one build with every optional triangle input set on the first geometry and none on the
// second, then checks that nothing is lost, swapped or invented on the way to the D3D12
// descriptions.
TEST_F(Vkd3dDevice, BottomLevelBuildsListTrianglesThenBoxesWithTheirAddresses)
{
    LayoutAndGroup r(device);
    Recorder rec(device, true);
    FakeAccelStruct dst;
    RayTracingCommands* rt = rec.encoder->rayTracing();

    // The first entry has an index buffer and a transform; the second leaves them at their
    // defaults to show what absent inputs turn into. Offsets differ within each entry, so a
    // mixed-up field shows.
    BlasTriangles triangles[2];
    triangles[0].vertexBuffer = r.buffer;
    triangles[0].vertexOffset = 64;
    triangles[0].vertexCount = 9;
    triangles[0].vertexStride = 12;
    triangles[0].vertexFormat = VertexFormat::Float32x3;
    triangles[0].indexBuffer = r.other;
    triangles[0].indexOffset = 32;
    triangles[0].indexCount = 6;
    triangles[0].indexFormat = IndexFormat::Uint32;
    triangles[0].transformBuffer = r.other;
    triangles[0].transformOffset = 256;
    // Deliberately has a bit beyond the two that are passed on: 7 & 3 gives the 3 expected below.
    triangles[0].flags = 7;
    triangles[1].vertexBuffer = r.other;
    triangles[1].vertexCount = 3;
    triangles[1].vertexStride = 8;
    triangles[1].vertexFormat = VertexFormat::Float32x2;
    triangles[1].flags = 1;
    BlasAabbs boxes[1];
    boxes[0].buffer = r.buffer;
    boxes[0].offset = 512;
    boxes[0].count = 4;
    boxes[0].stride = 24;
    // Boxes are masked the same way: 6 & 3 gives 2.
    boxes[0].flags = 6;
    rt->buildBLAS(&dst, r.other, 128, Span<const BlasTriangles>(triangles, 2), Span<const BlasAabbs>(boxes, 1));

    ASSERT_EQ(rec.lists.builds.size(), 1u);
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC& build = rec.lists.builds[0];
    EXPECT_EQ(build.DestAccelerationStructureData, 0xA5000u);
    EXPECT_EQ(build.ScratchAccelerationStructureData, r.Address(r.other) + 128);
    EXPECT_EQ(build.SourceAccelerationStructureData, 0u);
    EXPECT_EQ(build.Inputs.Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL);
    EXPECT_EQ(build.Inputs.Flags, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE);
    EXPECT_EQ(build.Inputs.DescsLayout, D3D12_ELEMENTS_LAYOUT_ARRAY);
    // Two triangle entries plus one box entry in a single array.
    EXPECT_EQ(build.Inputs.NumDescs, 3u);
    EXPECT_EQ(rec.lists.postbuildCounts[0], 0u);

    // Reads the fake's deep copy, not the pointer in `build`, whose target may be gone by now.
    const std::vector<D3D12_RAYTRACING_GEOMETRY_DESC>& g = rec.lists.geometries[0];
    ASSERT_EQ(g.size(), 3u);
    struct Triangle
    {
        u32 flags;
        u64 vertexStart, vertexStride;
        u32 vertexCount;
        DXGI_FORMAT vertexFormat;
        u64 indexStart;
        u32 indexCount;
        DXGI_FORMAT indexFormat;
        u64 transform;
    };
    // Each address is the buffer's base plus its offset, for example vertex data at `buffer` + 64.
    // The second row shows the rule for missing inputs: no index buffer gives address 0, count 0
    // and an UNKNOWN format, and no transform gives address 0.
    const Triangle expected[2] = {
        {3, r.Address(r.buffer) + 64, 12, 9, DXGI_FORMAT_R32G32B32_FLOAT, r.Address(r.other) + 32, 6,
         DXGI_FORMAT_R32_UINT, r.Address(r.other) + 256},
        {1, r.Address(r.other), 8, 3, DXGI_FORMAT_R32G32_FLOAT, 0, 0, DXGI_FORMAT_UNKNOWN, 0},
    };
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(g[i].Type, D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES);
        EXPECT_EQ(g[i].Flags, expected[i].flags) << "only the low two flag bits pass";
        EXPECT_EQ(g[i].Triangles.VertexBuffer.StartAddress, expected[i].vertexStart);
        EXPECT_EQ(g[i].Triangles.VertexBuffer.StrideInBytes, expected[i].vertexStride);
        EXPECT_EQ(g[i].Triangles.VertexCount, expected[i].vertexCount);
        EXPECT_EQ(g[i].Triangles.VertexFormat, expected[i].vertexFormat);
        EXPECT_EQ(g[i].Triangles.IndexBuffer, expected[i].indexStart);
        EXPECT_EQ(g[i].Triangles.IndexCount, expected[i].indexCount);
        EXPECT_EQ(g[i].Triangles.IndexFormat, expected[i].indexFormat);
        EXPECT_EQ(g[i].Triangles.Transform3x4, expected[i].transform);
    }
    // The box follows the triangles at index 2, so a geometry's index depends on how many triangle
    // entries come before it.
    EXPECT_EQ(g[2].Type, D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS);
    EXPECT_EQ(g[2].Flags, 2u);
    EXPECT_EQ(g[2].AABBs.AABBs.StartAddress, r.Address(r.buffer) + 512);
    EXPECT_EQ(g[2].AABBs.AABBs.StrideInBytes, 24u);
    EXPECT_EQ(g[2].AABBs.AABBCount, 4u);

    // A 16-bit index buffer.
    triangles[1].indexBuffer = r.buffer;
    triangles[1].indexFormat = IndexFormat::Uint16;
    triangles[1].indexCount = 3;
    // The span starts at the second triangle entry and there are no boxes, so this second build
    // has exactly one geometry.
    rt->buildBLAS(&dst, r.other, 0, Span<const BlasTriangles>(triangles + 1, 1), {});
    ASSERT_EQ(rec.lists.geometries.size(), 2u);
    ASSERT_EQ(rec.lists.geometries[1].size(), 1u);
    EXPECT_EQ(rec.lists.geometries[1][0].Triangles.IndexFormat, DXGI_FORMAT_R16_UINT);
    // No index offset was set on this entry, so the address is the buffer's base.
    EXPECT_EQ(rec.lists.geometries[1][0].Triangles.IndexBuffer, r.Address(r.buffer));
}

// Covers a complete top-level build, then the two ways to record nothing: a missing argument and a
// missing interface. Each recorder has its own scope, so the first is torn down and its references
// checked before the second starts.
TEST_F(Vkd3dDevice, TopLevelBuildsAndMissingArgumentsOrInterface)
{
    LayoutAndGroup r(device);
    FakeAccelStruct dst;
    {
        Recorder rec(device, true);
        RayTracingCommands* rt = rec.encoder->rayTracing();
        // Scratch and instances use different buffers and offsets, so exchanging them would change
        // both addresses checked below.
        rt->buildTLAS(&dst, r.buffer, 64, r.other, 1024, 5);
        ASSERT_EQ(rec.lists.builds.size(), 1u);
        const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC& build = rec.lists.builds[0];
        EXPECT_EQ(build.Inputs.Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL);
        EXPECT_EQ(build.Inputs.Flags, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE);
        EXPECT_EQ(build.Inputs.DescsLayout, D3D12_ELEMENTS_LAYOUT_ARRAY);
        EXPECT_EQ(build.Inputs.NumDescs, 5u);
        // Instances are passed as one GPU address, base plus 1024, and the count of 5 travels
        // separately in NumDescs.
        EXPECT_EQ(build.Inputs.InstanceDescs, r.Address(r.other) + 1024);
        EXPECT_EQ(build.DestAccelerationStructureData, 0xA5000u);
        EXPECT_EQ(build.ScratchAccelerationStructureData, r.Address(r.buffer) + 64);

        // A null destination, scratch or instance buffer records nothing.
        struct Missing
        {
            AccelStruct* dst;
            Buffer* scratch;
            Buffer* instances;
        };
        // Each row nulls exactly one argument, so one missing check cannot hide behind another.
        const Missing missing[] = {{nullptr, r.buffer, r.other}, {&dst, nullptr, r.other}, {&dst, r.buffer, nullptr}};
        for (const Missing& m : missing)
        {
            rt->buildTLAS(m.dst, m.scratch, 0, m.instances, 0, 1);
            // buildBLAS takes no instance buffer, so the row lacking only that has nothing missing
            // for it and is left out.
            if (m.instances != nullptr)
                rt->buildBLAS(m.dst, m.scratch, 0, {}, {});
        }
        // Still the one complete build from above: five calls with a null argument have added
        // nothing.
        EXPECT_EQ(rec.lists.builds.size(), 1u);
    }
    {
        // Without the newer interface builds and traces record nothing; the trace still counts.
        Recorder rec(device, false);
        RayTracingCommands* rt = rec.encoder->rayTracing();
        // Statistics accumulate over the device's life, so counts are compared with a value taken
        // just before instead of with absolute numbers.
        const u64 dispatches = device->GetStatistics().dispatches;
        rt->buildTLAS(&dst, r.buffer, 0, r.other, 0, 1);
        rt->buildBLAS(&dst, r.buffer, 0, {}, {});
        rt->traceRays(r.buffer, 0, 32, r.buffer, 64, 32, r.buffer, 128, 32, 8, 8, 1);
        EXPECT_TRUE(rec.lists.builds.empty());
        EXPECT_TRUE(rec.lists.rays.empty());
        EXPECT_EQ(device->GetStatistics().dispatches, dispatches + 1);
    }
}

// Each table is passed as buffer, offset and stride, with no record count. The expected size
// therefore equals the stride: a miss stride of 64 gives a 64-byte table holding one record.
TEST_F(Vkd3dDevice, TraceRaysCoversOneRecordPerTable)
{
    LayoutAndGroup r(device);
    Recorder rec(device, true);
    RayTracingCommands* rt = rec.encoder->rayTracing();
    const u64 dispatches = device->GetStatistics().dispatches;
    rt->traceRays(r.buffer, 64, 32, r.other, 128, 64, r.buffer, 256, 96, 640, 480, 2);
    // The offsets and strides stay non-zero although the buffers are null. The checks on `bare`
    // thereby show that a null buffer empties the table instead of yielding an address such as 0 +
    // 128.
    rt->traceRays(r.buffer, 0, 32, nullptr, 128, 64, nullptr, 256, 96, 1, 1, 1);
    EXPECT_EQ(device->GetStatistics().dispatches, dispatches + 2);
    ASSERT_EQ(rec.lists.rays.size(), 2u);

    const D3D12_DISPATCH_RAYS_DESC& full = rec.lists.rays[0];
    struct Table
    {
        u64 start, size, stride;
    };
    // The three tables are copied into rows of one shape so a single loop can compare them, in the
    // order miss, hit group, callable.
    const Table got[3] = {{full.MissShaderTable.StartAddress, full.MissShaderTable.SizeInBytes, full.MissShaderTable.StrideInBytes},
                          {full.HitGroupTable.StartAddress, full.HitGroupTable.SizeInBytes, full.HitGroupTable.StrideInBytes},
                          {full.CallableShaderTable.StartAddress, full.CallableShaderTable.SizeInBytes,
                           full.CallableShaderTable.StrideInBytes}};
    // traceRays has no callable argument, so that table is expected to be all zero.
    const Table want[3] = {{r.Address(r.other) + 128, 64, 64}, {r.Address(r.buffer) + 256, 96, 96}, {0, 0, 0}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].size, want[i].size);
        EXPECT_EQ(got[i].stride, want[i].stride);
    }
    // The ray generation entry is one record with an address and a size but no stride, hence the
    // separate checks.
    EXPECT_EQ(full.RayGenerationShaderRecord.StartAddress, r.Address(r.buffer) + 64);
    EXPECT_EQ(full.RayGenerationShaderRecord.SizeInBytes, 32u);
    EXPECT_EQ(full.Width, 640u);
    EXPECT_EQ(full.Height, 480u);
    EXPECT_EQ(full.Depth, 2u);

    const D3D12_DISPATCH_RAYS_DESC& bare = rec.lists.rays[1];
    EXPECT_EQ(bare.MissShaderTable.StartAddress, 0u) << "a null miss buffer leaves the miss table empty";
    EXPECT_EQ(bare.MissShaderTable.SizeInBytes, 0u);
    EXPECT_EQ(bare.HitGroupTable.StartAddress, 0u);
    EXPECT_EQ(bare.HitGroupTable.StrideInBytes, 0u);

    // Without the ray-tracing list interface nothing is recorded, yet the dispatch still counts.
    Recorder older(device, false);
    const u64 before = device->GetStatistics().dispatches;
    older.encoder->rayTracing()->traceRays(r.buffer, 0, 32, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1);
    EXPECT_EQ(device->GetStatistics().dispatches, before + 1);
    EXPECT_TRUE(older.lists.rays.empty());
}

// Follows state set before any pipeline is bound: the group is remembered and applied when the
// pipeline arrives, while constants pushed early are dropped. The same sequence runs with and
// without the newer interface.
TEST_F(Vkd3dDevice, RayTracingPipelineBindsStateObjectLayoutAndEarlyGroups)
{
    LayoutAndGroup r(device);
    // Declared before the pipeline so that it is destroyed after it. The pipeline gives its
    // reference back to this object.
    FakeCom stateObject;
    DxRayTracingPipeline pipeline;
    // The properties pointer is empty because binding does not need it; only the shader group
    // handle lookup does.
    pipeline.Adopt(stateObject.Reference(), DxComPtr<IUnknown>(), r.Dx(), Names({"rg"}));
    const u32 constants[4] = {7, 8, 9, 10};
    const i32 pushRoot = r.Dx()->PushConstantRootIndex();
    // The index is signed, so this guards the u64 comparison further down, where a negative index
    // would turn into a huge number.
    ASSERT_GE(pushRoot, 0);

    for (bool newer : {true, false})
    {
        SCOPED_TRACE(newer);
        Recorder rec(device, newer);
        RecordingList& recording = *rec.recording;
        RayTracingCommands* rt = rec.encoder->rayTracing();
        const u64 binds = device->GetStatistics().pipelineBinds;

        rt->setBindGroup(0, r.group, {});
        rt->setPushConstants(0, 0, 16, constants);
        EXPECT_TRUE(recording.Named("SetComputeRootDescriptorTable").empty()) << "no pipeline to bind the group for";
        EXPECT_TRUE(recording.Named("SetComputeRoot32BitConstants").empty());

        rt->setRayTracingPipeline(&pipeline);
        // Binding counts even without the newer interface, where no state object can be set.
        EXPECT_EQ(device->GetStatistics().pipelineBinds, binds + 1);
        if (newer)
        {
            ASSERT_EQ(rec.lists.stateObjects.size(), 1u);
            EXPECT_EQ(rec.lists.stateObjects[0], static_cast<void*>(&stateObject));
        }
        std::vector<RecordingList::Call> signatures = recording.Named("SetComputeRootSignature");
        ASSERT_EQ(signatures.size(), 1u) << "the root signature is set with or without the newer interface";
        EXPECT_EQ(signatures[0].a, u64(r.Dx()->RootSignature()));
        EXPECT_EQ(recording.Named("SetComputeRootDescriptorTable").size(), 1u) << "the early group, applied now";

        // Offset 8 and size 8 bytes become word offset 2 and word count 2, and the first value
        // sent is constants[2], which is 9.
        rt->setPushConstants(0, 8, 8, constants + 2);
        std::vector<RecordingList::Call> pushes = recording.Named("SetComputeRoot32BitConstants");
        // Exactly one push: the constants given before the pipeline was set are not replayed,
        // unlike the bind group.
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_EQ(pushes[0].a, u64(pushRoot));
        EXPECT_EQ(pushes[0].b, 2u);
        EXPECT_EQ(pushes[0].c, 2u);
        EXPECT_EQ(pushes[0].d, 9u);

        // A null pipeline unbinds: later groups and constants record nothing.
        recording.calls.clear();
        // The recorded calls were cleared just before, so the check below covers every kind of
        // call, not only constants. The unbind itself still counts as a pipeline bind, hence binds
        // + 2.
        rt->setRayTracingPipeline(nullptr);
        rt->setPushConstants(0, 0, 16, constants);
        EXPECT_TRUE(recording.calls.empty());
        EXPECT_EQ(device->GetStatistics().pipelineBinds, binds + 2);
    }
}

// Runs mesh drawing inside a render pass. The pipeline state and root signature go through calls
// both kinds of list have, so only the draw itself depends on the newer interface.
TEST_F(Vkd3dDevice, MeshDrawsDispatchThroughTheNewerListAndBindTheirLayout)
{
    LayoutAndGroup r(device);
    FakeCom state;
    DxMeshPipeline mesh;
    // Adopt takes over this extra reference, as in FakeCom::Reference, which cannot be used here
    // because the pointer type differs.
    ++state.references;
    mesh.Adopt(DxComPtr<ID3D12PipelineState>::Adopt(reinterpret_cast<ID3D12PipelineState*>(&state)), r.Dx());
    TextureDesc targetDesc;
    targetDesc.dimension = TextureDimension::Dim2D;
    targetDesc.format = TextureFormat::RGBA8Unorm;
    targetDesc.width = 16;
    targetDesc.height = 16;
    targetDesc.depth = 1;
    targetDesc.arrayLayers = 1;
    targetDesc.mipLevels = 1;
    targetDesc.sampleCount = 1;
    targetDesc.usage = TextureUsage::RenderTarget;
    // The pass needs a colour attachment, so a small real texture and view are made once and
    // shared by both rounds.
    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(targetDesc, &target), ErrorCode::Ok);
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, viewDesc, &view), ErrorCode::Ok);
    const u32 constants[4] = {1, 2, 3, 4};

    for (bool newer : {true, false})
    {
        SCOPED_TRACE(newer);
        Recorder rec(device, newer);
        RecordingList& recording = *rec.recording;
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        RenderPassEncoder* encoder = rec.encoder->beginRenderPass(pass);
        MeshCommands* meshCommands = encoder->meshCommands();
        // Drops whatever beginning the pass recorded, so the exact counts below concern only the
        // mesh calls.
        recording.calls.clear();
        const u64 draws = device->GetStatistics().draws;

        // Set before the mesh pipeline on purpose: the descriptor table can only be recorded once
        // a layout is known.
        encoder->setBindGroup(0, r.group, {});
        meshCommands->setMeshPipeline(&mesh);
        std::vector<RecordingList::Call> states = recording.Named("SetPipelineState");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].a, u64(&state));
        std::vector<RecordingList::Call> signatures = recording.Named("SetGraphicsRootSignature");
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_EQ(signatures[0].a, u64(r.Dx()->RootSignature()));
        EXPECT_EQ(recording.Named("SetGraphicsRootDescriptorTable").size(), 1u) << "the early group, applied now";

        // Four bytes at offset 4 become one word at word offset 1, with constants[1], which is 2,
        // as its value.
        encoder->setPushConstants(0, 4, 4, constants + 1);
        std::vector<RecordingList::Call> pushes = recording.Named("SetGraphicsRoot32BitConstants");
        ASSERT_EQ(pushes.size(), 1u) << "constants go to the mesh pipeline's layout";
        EXPECT_EQ(pushes[0].b, 1u);
        EXPECT_EQ(pushes[0].c, 1u);
        EXPECT_EQ(pushes[0].d, 2u);

        meshCommands->drawMeshTasks(4, 5, 6);
        // One drawMeshTasks counts as one draw whatever its group counts, and also when there is
        // no interface to record it.
        EXPECT_EQ(device->GetStatistics().draws, draws + 1);
        if (newer)
        {
            ASSERT_EQ(rec.lists.meshes.size(), 1u);
            // The extra parentheses keep the commas in the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(rec.lists.meshes[0], (std::array<u32, 3>{4, 5, 6}));
        }
        else
            EXPECT_TRUE(rec.lists.meshes.empty());
        // The pass has to end before the recorder's destructor finishes the encoder at the close
        // of this round.
        encoder->End();
    }
    // The view goes before the texture it looks into.
    device->DestroyTextureView(&view);
    device->DestroyTexture(&target);
}

// A compute pass hands its constants to the layout's push parameter, at their offset in 32-bit words.
TEST_F(Vkd3dDevice, ComputePushConstantsLandAtTheirOffset)
{
    LayoutAndGroup r(device);
    FakeCom state;
    DxComputePipeline pipeline;
    // Accounts for the reference the pipeline gives back when destroyed. `state` is declared
    // earlier and so outlives it.
    ++state.references;
    pipeline.Adopt(DxComPtr<ID3D12PipelineState>::Adopt(reinterpret_cast<ID3D12PipelineState*>(&state)), r.Dx());
    const u32 constants[4] = {7, 8, 9, 10};
    Recorder rec(device, true);
    RecordingList& recording = *rec.recording;
    ComputePassEncoder* compute = rec.encoder->beginComputePass(ComputePassDesc{});
    compute->setPipeline(&pipeline);
    // Skips the first two words: 8 bytes / 4 makes both word offset and word count 2, and the
    // source pointer already stands at constants[2]. A pointer advanced a second time by the
    // offset would run past the array and not send 9 first.
    compute->setPushConstants(0, 8, 8, constants + 2);
    const std::vector<RecordingList::Call> pushes = recording.Named("SetComputeRoot32BitConstants");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].a, u64(r.Dx()->PushConstantRootIndex()));
    EXPECT_EQ(pushes[0].b, 2u);
    EXPECT_EQ(pushes[0].c, 2u);
    EXPECT_EQ(pushes[0].d, 9u);
    compute->End();
}

// Handles are looked up by the name stored at each group index and copied out 32 bytes apiece.
// Every case checks the result, the message and the whole buffer, so stray or partial writes are
// noticed as well.
TEST_F(Vkd3dDevice, ShaderGroupHandlesComeFromThePropertiesByGroupName)
{
    LayoutAndGroup r(device);
    FakeCom stateObject;
    FakeCom properties;
    std::array<u8, 32> id[3];
    // Fills the three identifiers with 0x10, 0x20 and 0x30, each different from the others and
    // from the 0xEE background, so a wrong or missing copy is visible byte by byte.
    for (u8 i = 0; i < 3; ++i)
        id[i].fill(u8(0x10 * (i + 1)));
    properties.identifiers[Wide("raygen")] = id[0];
    properties.identifiers[Wide("miss")] = id[1];
    properties.identifiers[Wide("HitGroup2")] = id[2];
    DxRayTracingPipeline pipeline;
    // "gone" is a valid group index without a registered identifier, so a request reaching index 3
    // passes the range check and fails only in the lookup.
    pipeline.Adopt(stateObject.Reference(), properties.Reference(), r.Dx(), Names({"raygen", "miss", "HitGroup2", "gone"}));
    DxRayTracingPipeline bare;
    bare.Adopt(stateObject.Reference(), DxComPtr<IUnknown>(), r.Dx(), Names({"raygen"}));

    // Room for four handles of 32 bytes, one more than any case may write, so the bytes behind the
    // last copy can be checked too.
    std::vector<u8> bytes(128, 0xEE);
    EXPECT_EQ(device->GetShaderGroupHandles(&pipeline, 0, 1, Span<u8>(bytes.data(), bytes.size())),
              ErrorCode::NotSupported)
        << "vkd3d offers no ray tracing";
    // Raised by hand on the fixture's device to get past the support check, and lowered again at
    // the end of the test.
    device->rayTracing = true;

    struct Case
    {
        const char* name;
        RayTracingPipeline* pipeline;
        u32 first, count;
        usize span;
        ErrorCode result;
        const char* message;
        // Can be above 0 for a failing case, since handles copied before the failure stay in the
        // buffer.
        int written; // handles copied, from `first` on
    };
    // Three handles need 96 bytes, so 95 is the nearest size that fails. With four groups, index 4
    // is the first out of range. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which a naive end check
    // would accept. Starting at 1 for three groups copies "miss" and "HitGroup2", then stops at
    // "gone".
    const Case cases[] = {
        {"all three", &pipeline, 0, 3, 96, ErrorCode::Ok, nullptr, 3},
        {"from the second", &pipeline, 1, 2, 64, ErrorCode::Ok, nullptr, 2},
        {"null pipeline", nullptr, 0, 1, 32, ErrorCode::Unknown, "DxDevice: pipeline or properties is null", 0},
        {"no properties", &bare, 0, 1, 32, ErrorCode::Unknown, "DxDevice: pipeline or properties is null", 0},
        {"span too small", &pipeline, 0, 3, 95, ErrorCode::Unknown,
         "DxDevice: output buffer too small for shader group handles", 0},
        {"past the groups", &pipeline, 4, 1, 32, ErrorCode::Unknown, "DxDevice: shader group index out of range", 0},
        {"first index overflowing", &pipeline, 0xFFFFFFFFu, 2, 64, ErrorCode::Unknown,
         "DxDevice: shader group index out of range", 0},
        {"unknown name after two", &pipeline, 1, 3, 96, ErrorCode::Unknown, "DxDevice: GetShaderIdentifier returned null",
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Restores the background so that copies from an earlier case cannot pass as this one's.
        std::fill(bytes.begin(), bytes.end(), u8(0xEE));
        // Created anew for each case, so only messages from this call are compared.
        dxtest::Messages messages;
        EXPECT_EQ(device->GetShaderGroupHandles(c.pipeline, c.first, c.count, Span<u8>(bytes.data(), c.span)), c.result);
        if (c.message != nullptr)
            EXPECT_EQ(messages.texts, std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(messages.texts.empty());
        for (int i = 0; i < 4; ++i)
        {
            // The conditional below indexes `id` only for copied handles, which matters for the
            // overflow case: its `first` is far outside the array, but nothing is copied.
            const bool copied = i < c.written;
            for (int b = 0; b < 32; ++b)
                ASSERT_EQ(bytes[usize(i) * 32 + b], copied ? id[c.first + i][b] : u8(0xEE))
                    << "handle " << i << " byte " << b << (copied ? " copied" : " untouched");
        }
    }
    device->rayTracing = false;
    // Released explicitly, before the pipelines go out of scope, so the counts can be checked.
    // `stateObject` stood at 3, one for the test and one for each pipeline, and must return to 1.
    pipeline.Release();
    bare.Release();
    EXPECT_EQ(stateObject.references, 1u);
    EXPECT_EQ(properties.references, 1u);
}

namespace
{
    // Takes over the device's CreateCommittedResource: writes down what was asked and makes the buffer
    // in the common state (vkd3d knows no acceleration-structure state), or fails with `failure`.
    class CommittedResourceSpy
    {
    public:
        // Points the device object at a private copy of its method table with a single entry
        // replaced. The other copied methods still lead to the original functions, and the
        // original table is not modified, so other objects sharing it are unaffected.
        explicit CommittedResourceSpy(ID3D12Device* device)
        {
            s_self = this;
            m_object = reinterpret_cast<void***>(device);
            m_original = *m_object;
            // Copies the 44 methods of the base device interface. While the spy is in place, the
            // object must not be called through slots of a later device interface, as the copy
            // ends there.
            std::memcpy(m_table, m_original, sizeof(m_table));
            m_table[kSlotCreateCommittedResource] = reinterpret_cast<void*>(&Create);
            *m_object = m_table;
        }
        // Must run while the device is still alive. The device would otherwise keep pointing into
        // the spy's own table after the spy is gone.
        ~CommittedResourceSpy()
        {
            *m_object = m_original;
            s_self = nullptr;
        }

        // Any failing code set here is returned in place of making the resource; with S_OK the
        // call is forwarded.
        HRESULT failure = S_OK;
        std::vector<D3D12_HEAP_TYPE> heaps;
        std::vector<D3D12_RESOURCE_DESC> descs;
        std::vector<u32> states;

    private:
        // Slots count from the first IUnknown method, so the three IUnknown entries are included.
        static constexpr usize kSlotCreateCommittedResource = 27;
        static constexpr usize kSlots = 44;
        using CreateFn = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
                                                     const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                     const D3D12_CLEAR_VALUE*, REFIID, void**);
        // Static because a table entry is a plain function taking the object as its first
        // argument. It therefore finds the spy through s_self.
        static HRESULT STDMETHODCALLTYPE Create(ID3D12Device* device, const D3D12_HEAP_PROPERTIES* heap,
                                                D3D12_HEAP_FLAGS flags, const D3D12_RESOURCE_DESC* desc,
                                                D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear,
                                                REFIID iid, void** out)
        {
            // Written down before the failure check, so refused requests are recorded as well.
            s_self->heaps.push_back(heap->Type);
            s_self->descs.push_back(*desc);
            s_self->states.push_back(u32(state));
            if (FAILED(s_self->failure))
                return s_self->failure;
            // Calls through the saved table. Going through `device` would land in this function
            // again and recurse without end.
            return reinterpret_cast<CreateFn>(s_self->m_original[kSlotCreateCommittedResource])(
                device, heap, flags, desc, D3D12_RESOURCE_STATE_COMMON, clear, iid, out);
        }

        // Only one spy can be active at a time: a second would take over this pointer, and its
        // destructor would clear it for the first.
        static inline CommittedResourceSpy* s_self = nullptr;
        void*** m_object = nullptr;
        void** m_original = nullptr;
        void* m_table[kSlots] = {};
    };
} // namespace

TEST_F(Vkd3dDevice, AccelerationStructuresAreFixedUavBuffersOnlyWithRayTracing)
{
    // A non-null value that is not dereferenced. It shows that a failed creation writes null to
    // the output instead of leaving it alone.
    AccelStruct* accel = reinterpret_cast<AccelStruct*>(this);
    EXPECT_EQ(device->CreateAccelStruct(AccelStructDesc{}, &accel), ErrorCode::NotSupported) << "vkd3d offers no ray tracing";
    EXPECT_EQ(accel, nullptr);

    // With ray tracing reported, each kind is a 256 KiB buffer the builds can write.
    device->rayTracing = true;
    // Placed after the unsupported attempt, so it records only requests made with ray tracing on.
    // Its destructor puts the device's table back at the end of the test.
    CommittedResourceSpy spy(device->device.Get());
    for (AccelStructType kind : {AccelStructType::TopLevel, AccelStructType::BottomLevel})
    {
        SCOPED_TRACE(u32(kind));
        AccelStructDesc desc;
        desc.type = kind;
        ASSERT_EQ(device->CreateAccelStruct(desc, &accel), ErrorCode::Ok);
        auto* dx = static_cast<DxAccelStruct*>(accel);
        EXPECT_EQ(accel->type(), kind);
        ASSERT_NE(dx->Resource(), nullptr);
        // The address handed to shaders and builds must be that of the resource itself, with no
        // offset.
        EXPECT_EQ(accel->deviceAddress(), dx->Resource()->GetGPUVirtualAddress());
        EXPECT_NE(accel->deviceAddress(), 0u);
        D3D12_RESOURCE_DESC resource;
        dx->Resource()->GetDesc(&resource);
        EXPECT_EQ(resource.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
        // 256 * 1024 = 262144 bytes, the same for both kinds whatever they will hold.
        EXPECT_EQ(resource.Width, 262144u);
        EXPECT_EQ(resource.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
        ASSERT_EQ(spy.states.size(), 1u);
        // Compares the state the backend asked for. The real buffer was made in the common state,
        // so this can only be seen through the spy.
        EXPECT_EQ(spy.states[0], u32(D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE));
        EXPECT_EQ(spy.heaps[0], D3D12_HEAP_TYPE_DEFAULT);
        EXPECT_EQ(spy.descs[0].Width, 262144u);
        // Leaves the list empty so that the next kind again finds exactly one request.
        spy.states.clear();
        device->DestroyAccelStruct(&accel);
        EXPECT_EQ(accel, nullptr);
    }

    // A buffer the device refuses: Unknown, no message, nothing made.
    spy.failure = E_OUTOFMEMORY;
    dxtest::Messages messages;
    // Set to a non-null value again, since destroying the last structure had nulled it and a
    // forgotten write would go unnoticed.
    accel = reinterpret_cast<AccelStruct*>(this);
    EXPECT_EQ(device->CreateAccelStruct(AccelStructDesc{}, &accel), ErrorCode::Unknown);
    EXPECT_EQ(accel, nullptr);
    EXPECT_TRUE(messages.texts.empty());
    device->rayTracing = false;
}

// Indirect mesh draws are recorded through ExecuteIndirect on the ordinary list, which is why the
// recorder below runs without the newer interfaces and the command signature alone decides whether
// anything is recorded.
TEST_F(Vkd3dDevice, IndirectMeshDrawsUseTheDeviceMeshSignature)
{
    LayoutAndGroup r(device);
    TextureDesc targetDesc;
    targetDesc.dimension = TextureDimension::Dim2D;
    targetDesc.format = TextureFormat::RGBA8Unorm;
    targetDesc.width = 16;
    targetDesc.height = 16;
    targetDesc.depth = 1;
    targetDesc.arrayLayers = 1;
    targetDesc.mipLevels = 1;
    targetDesc.sampleCount = 1;
    targetDesc.usage = TextureUsage::RenderTarget;
    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(targetDesc, &target), ErrorCode::Ok);
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(target, viewDesc, &view), ErrorCode::Ok);

    // vkd3d makes no mesh signature; any signature the device keeps there is the one recorded.
    for (bool withSignature : {false, true})
    {
        // The round without a signature has to come first, because the one set in the second round
        // stays on the device until the reset after the loop.
        SCOPED_TRACE(withSignature);
        if (withSignature)
            device->meshSignature = device->dispatchSignature;
        Recorder rec(device, false);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        RenderPassEncoder* encoder = rec.encoder->beginRenderPass(pass);
        rec.recording->calls.clear();
        const u64 draws = device->GetStatistics().draws;
        // A stride of 0 selects the default of 12 bytes, three 32-bit group counts. Three draws
        // from offset 16 are recorded as three single calls at 16, 28 and 40.
        encoder->meshCommands()->drawMeshTasksIndirect(r.buffer, 16, 3, 0);
        // Recorded as one call with a maximum of 5, since the real number of draws is read from
        // `other` on the GPU.
        encoder->meshCommands()->drawMeshTasksIndirectCount(r.buffer, 8, r.other, 4, 5, 0);
        // 3 + 5 = 8: the counted variant adds its maximum, as the actual number is not known while
        // recording.
        EXPECT_EQ(device->GetStatistics().draws, draws + 8) << "counted with or without a signature";
        std::vector<RecordingList::Call> calls = rec.recording->Named("ExecuteIndirect");
        if (!withSignature)
            EXPECT_TRUE(calls.empty());
        else
        {
            // Three single draws plus one call for the counted variant.
            ASSERT_EQ(calls.size(), 4u);
            const u64 offsets[3] = {16, 28, 40};
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ(calls[i].a, u64(device->dispatchSignature.Get()));
                EXPECT_EQ(calls[i].b, 1u);
                EXPECT_EQ(calls[i].c, offsets[i]) << "the default stride is 12";
                // No count buffer for the plain variant; the call's maximum of 1 is the exact
                // count.
                EXPECT_EQ(calls[i].d, 0u);
            }
            // The counted call keeps its own argument offset of 8 and names the count buffer's
            // resource, so exchanging argument and count buffers would show here.
            EXPECT_EQ(calls[3].b, 5u);
            EXPECT_EQ(calls[3].c, 8u);
            EXPECT_EQ(calls[3].d, u64(static_cast<DxBuffer*>(r.other)->Resource()));
        }
        encoder->End();
    }
    // Drops the borrowed signature so the device is back to having none before the fixture ends.
    device->meshSignature.Reset();
    device->DestroyTextureView(&view);
    device->DestroyTexture(&target);
}
