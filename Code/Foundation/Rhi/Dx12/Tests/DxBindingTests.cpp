/*
 * Checks how binding layouts become descriptor tables, root parameters and root signatures, and
 * how bind groups fill their descriptors. The first tests call the layout, view and root parameter
 * code without a device and compare the results with numbers worked out by hand. The Vkd3dDevice
 * tests create real objects and watch the descriptor heaps' tops, the logged messages and the
 * sampler copies. Two of them replace part of the system for a while, the platform's serialiser or
 * the device's vtable, and must put it back before they end.
 */
#include "DxBindings.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "DxTestSupport.h"

#include <cstring>
#include <vector>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

namespace
{
    // The defaults describe a single descriptor without a structure stride, bound through a table
    // and not as a root descriptor.
    BindGroupLayoutEntry Entry(u32 binding, BindingType type, u32 count = 1, u32 stride = 0, bool dynamic = false)
    {
        BindGroupLayoutEntry entry;
        entry.binding = binding;
        entry.type = type;
        entry.count = count;
        entry.structureStride = stride;
        entry.hasDynamicOffset = dynamic;
        return entry;
    }

    // Keeps the entries beside the layout built from them. `entries` is declared first, so it is
    // filled before Init gets a span over it and is destroyed after `layout`.
    struct Layout
    {
        explicit Layout(std::initializer_list<BindGroupLayoutEntry> list) : entries(list)
        {
            BindGroupLayoutDesc desc;
            desc.entries = Span<const BindGroupLayoutEntry>(entries.data(), entries.size());
            layout.Init(desc);
        }
        std::vector<BindGroupLayoutEntry> entries;
        DxBindGroupLayout layout;
    };
} // namespace

TEST(DxBindGroupLayout, SlotsOfTheFourBindings)
{
    Layout four({Entry(0, BindingType::UniformBuffer), Entry(1, BindingType::SampledTexture),
                 Entry(2, BindingType::Sampler), Entry(3, BindingType::ReadOnlyStorageBuffer, 1, 16)});
    const DxBindGroupLayout& layout = four.layout;
    // Views and samplers are counted apart because D3D12 keeps them in different heaps. The
    // sampler at binding 2 therefore starts its own table at 0, and the storage buffer at binding
    // 3 gets view place 2, not 3.
    EXPECT_EQ(layout.ViewDescriptorCount(), 3u);
    EXPECT_EQ(layout.SamplerDescriptorCount(), 1u);
    ASSERT_EQ(layout.Slots().Size(), 4u);
    EXPECT_EQ(layout.Slots()[0].offset, 0u);
    EXPECT_EQ(layout.Slots()[1].offset, 1u);
    EXPECT_TRUE(layout.Slots()[2].isSampler);
    EXPECT_EQ(layout.Slots()[2].offset, 0u);
    EXPECT_EQ(layout.Slots()[3].offset, 2u);
    EXPECT_EQ(layout.Slots()[3].structureStride, 16u);

    // A dynamic uniform buffer takes no table place; an unbounded array reserves its fixed count.
    Layout dynamic({Entry(0, BindingType::UniformBuffer, 1, 0, true), Entry(1, BindingType::SampledTexture),
                    Entry(2, BindingType::BindlessSampledTextures, 0xFFFFFFFFu)});
    EXPECT_TRUE(dynamic.layout.Slots()[0].isRootDescriptor);
    EXPECT_EQ(dynamic.layout.RootDescriptorCount(), 1u);
    // The texture is first in the view table because the dynamic buffer before it takes no place
    // there. The array then follows with 16384 places, which makes 1 + 16384 = 16385 views.
    EXPECT_EQ(dynamic.layout.Slots()[1].offset, 0u);
    EXPECT_EQ(dynamic.layout.Slots()[2].count, 16384u);
    EXPECT_EQ(dynamic.layout.ViewDescriptorCount(), 16385u);
    EXPECT_TRUE(dynamic.layout.HasUnbounded());
    EXPECT_EQ(dynamic.layout.entries().Size(), 3u);
}

TEST(DxBufferViews, RangesEndAtTheBuffer)
{
    // The arguments of BufferViewRange are the buffer's size, the offset and the wanted size,
    // where 0 asks for everything from the offset on.
    u64 size = 0;
    ASSERT_TRUE(BufferViewRange(1000, 0, 0, &size));
    EXPECT_EQ(size, 1000u);
    // Constant buffer views come in multiples of 256 bytes, so 1000 is rounded up to 4 * 256 =
    // 1024 and the 100 below to 256.
    EXPECT_EQ(BufferCbvDesc(0x10000, 0, size).SizeInBytes, 1024u);
    ASSERT_TRUE(BufferViewRange(1000, 256, 100, &size));
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = BufferCbvDesc(0x10000, 256, size);
    EXPECT_EQ(cbv.SizeInBytes, 256u);
    EXPECT_EQ(cbv.BufferLocation, 0x10000u + 256);
    // Size 0 with an offset covers the rest; a size past the end is cut; an offset at the end has no view.
    ASSERT_TRUE(BufferViewRange(1000, 256, 0, &size));
    // 1000 - 256 = 744 bytes remain after the offset; in the next case 1000 - 900 = 100 remain of
    // the 500 asked for.
    EXPECT_EQ(size, 744u);
    ASSERT_TRUE(BufferViewRange(1000, 900, 500, &size));
    EXPECT_EQ(size, 100u);
    EXPECT_FALSE(BufferViewRange(1000, 1000, 0, &size));
    EXPECT_FALSE(BufferViewRange(1000, 5000, 4, &size));

    // The arguments are byte offset, byte size and stride. Stride 0 gives a raw view, counted in
    // 4-byte words: it starts at 64 / 4 = 16 and spans 256 / 4 = 64.
    D3D12_SHADER_RESOURCE_VIEW_DESC raw = BufferSrvDesc(64, 256, 0);
    EXPECT_EQ(raw.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(raw.Buffer.FirstElement, 16u);
    EXPECT_EQ(raw.Buffer.NumElements, 64u);
    EXPECT_EQ(raw.Buffer.Flags, D3D12_BUFFER_SRV_FLAG_RAW);
    // A structured view counts in strides instead: 64 / 16 = 4 is the first element and 256 / 16 =
    // 16 the number of them.
    D3D12_UNORDERED_ACCESS_VIEW_DESC structured = BufferUavDesc(64, 256, 16);
    EXPECT_EQ(structured.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(structured.Buffer.FirstElement, 4u);
    EXPECT_EQ(structured.Buffer.NumElements, 16u);
    EXPECT_EQ(structured.Buffer.StructureByteStride, 16u);
}

TEST(DxRootParameters, GroupsThenPushConstants)
{
    DxRootParameters empty;
    // A layout without groups or push constants is valid, and -1 stands for having no constants
    // parameter.
    ASSERT_EQ(BuildRootParameters(PipelineLayoutDesc{}, empty), ErrorCode::Ok);
    EXPECT_TRUE(empty.parameters.IsEmpty());
    EXPECT_EQ(empty.pushConstantRootIndex, -1);

    Layout mixed({Entry(0, BindingType::UniformBuffer, 1, 0, true), Entry(1, BindingType::SampledTexture),
                  Entry(2, BindingType::Sampler)});
    Layout rootOnly({Entry(0, BindingType::StorageBuffer, 1, 0, true)});
    BindGroupLayout* groups[2] = {&mixed.layout, &rootOnly.layout};
    // The range starts at byte 64 and is 8 bytes long; the checks on parameter 4 see it in 4-byte
    // units.
    PushConstantRange push{ShaderStage::Vertex, 64, 8};
    PipelineLayoutDesc desc;
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(groups, 2);
    desc.pushConstantRanges = Span<const PushConstantRange>(&push, 1);
    DxRootParameters root;
    ASSERT_EQ(BuildRootParameters(desc, root), ErrorCode::Ok);
    // Group 0 gives a root descriptor, a view table and a sampler table, group 1 one root
    // descriptor, and the push constants come last: 3 + 1 + 1 = 5.
    ASSERT_EQ(root.parameters.Size(), 5u);
    EXPECT_EQ(root.parameters[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_CBV);
    EXPECT_EQ(root.parameters[0].Descriptor.ShaderRegister, 0u);
    EXPECT_EQ(root.parameters[0].Descriptor.RegisterSpace, 0u);
    EXPECT_EQ(root.parameters[1].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(root.parameters[1].DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(root.parameters[1].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(root.parameters[1].DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 1u);
    EXPECT_EQ(root.parameters[2].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(root.parameters[3].ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
    EXPECT_EQ(root.parameters[3].Descriptor.RegisterSpace, 1u);
    EXPECT_EQ(root.parameters[4].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    // Register 64 / 4 = 16 and 8 / 4 = 2 values. The space is 2, the first one after those of the
    // two groups, so the constants cannot clash with a binding.
    EXPECT_EQ(root.parameters[4].Constants.ShaderRegister, 16u);
    EXPECT_EQ(root.parameters[4].Constants.RegisterSpace, 2u);
    EXPECT_EQ(root.parameters[4].Constants.Num32BitValues, 2u);
    EXPECT_EQ(root.pushConstantRootIndex, 4);
    // Each group has two entries here, its view table at group * 2 and its sampler table right
    // after. Group 1 holds only a root descriptor, so both of its entries are -1.
    EXPECT_EQ(root.groupTableRoots[0], 1);
    EXPECT_EQ(root.groupTableRoots[1], 2);
    EXPECT_EQ(root.groupTableRoots[2], -1);
    EXPECT_EQ(root.groupTableRoots[3], -1);
    ASSERT_EQ(root.rootDescriptors.Size(), 2u);
    // The index counts within the group, so group 1's only root descriptor is number 0 there
    // although it is parameter 3 of the whole signature.
    EXPECT_EQ(root.rootDescriptors[1].group, 1u);
    EXPECT_EQ(root.rootDescriptors[1].index, 0u);
    EXPECT_EQ(root.rootDescriptors[1].rootIndex, 3u);

    Layout unbounded({Entry(0, BindingType::BindlessSampledTextures, 0xFFFFFFFFu)});
    BindGroupLayout* one[1] = {&unbounded.layout};
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(one, 1);
    desc.pushConstantRanges = {};
    DxRootParameters big;
    ASSERT_EQ(BuildRootParameters(desc, big), ErrorCode::Ok);
    // The range carries the reserved count, not the 0xFFFFFFFF of the entry, in step with the
    // places the layout sets aside.
    EXPECT_EQ(big.parameters[0].DescriptorTable.pDescriptorRanges[0].NumDescriptors, 16384u);

    // Two push ranges: one constants parameter each, and the index is the first one's.
    const PushConstantRange pushes[2] = {{ShaderStage::Vertex, 0, 16}, {ShaderStage::Fragment, 16, 4}};
    desc.bindGroupLayouts = {};
    desc.pushConstantRanges = Span<const PushConstantRange>(pushes, 2);
    DxRootParameters two;
    ASSERT_EQ(BuildRootParameters(desc, two), ErrorCode::Ok);
    ASSERT_EQ(two.parameters.Size(), 2u);
    EXPECT_EQ(two.pushConstantRootIndex, 0);
    // The second range starts at byte 16, hence register 16 / 4 = 4, and holds 4 / 4 = 1 value.
    // Without any groups the constants use space 0.
    EXPECT_EQ(two.parameters[1].Constants.ShaderRegister, 4u);
    EXPECT_EQ(two.parameters[1].Constants.RegisterSpace, 0u);
    EXPECT_EQ(two.parameters[1].Constants.Num32BitValues, 1u);

    // A null group layout must end in an error instead of being read or skipped.
    BindGroupLayout* missing[1] = {nullptr};
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(missing, 1);
    DxRootParameters refused;
    EXPECT_EQ(BuildRootParameters(desc, refused), ErrorCode::Unknown);
}

// Each table range keeps its binding as the register, its group's index as the space, its type's range
// kind and its place in the table; root descriptors are counted within their own group.
TEST(DxRootParameters, RangesKeepKindRegisterSpaceAndPlace)
{
    Layout first({Entry(0, BindingType::UniformBuffer, 1, 0, true), Entry(1, BindingType::SampledTexture)});
    // Mixes views, samplers and root descriptors on purpose: the samplers at 6 and 7 sit between
    // views, so a place in the table can differ from the binding number.
    Layout second({Entry(0, BindingType::UniformBuffer), Entry(1, BindingType::ReadOnlyStorageBuffer, 1, 16),
                   Entry(2, BindingType::StorageBuffer, 1, 4), Entry(3, BindingType::SampledTexture, 2),
                   Entry(4, BindingType::ReadOnlyStorageTexture), Entry(5, BindingType::StorageTexture),
                   Entry(6, BindingType::Sampler), Entry(7, BindingType::ComparisonSampler, 3),
                   Entry(8, BindingType::AccelStruct), Entry(9, BindingType::BindlessStorageBuffers, 4),
                   Entry(10, BindingType::ReadOnlyStorageBuffer, 1, 16, true),
                   Entry(11, BindingType::StorageBuffer, 1, 4, true)});
    BindGroupLayout* groups[2] = {&first.layout, &second.layout};
    PipelineLayoutDesc desc;
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(groups, 2);
    DxRootParameters root;
    ASSERT_EQ(BuildRootParameters(desc, root), ErrorCode::Ok);

    // What one table range should be; the register space is given once per table, as every range
    // of a group shares it.
    struct Range
    {
        D3D12_DESCRIPTOR_RANGE_TYPE type;
        u32 count, reg, offset;
    };
    // An ASSERT inside this lambda returns from the lambda alone, so the later tables are still
    // checked. The first one also keeps a missing table's -1 from being used as an index.
    const auto check = [&](i32 rootIndex, std::initializer_list<Range> expected, u32 space) {
        ASSERT_GE(rootIndex, 0);
        const D3D12_ROOT_PARAMETER& table = root.parameters[usize(rootIndex)];
        ASSERT_EQ(table.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
        ASSERT_EQ(table.DescriptorTable.NumDescriptorRanges, expected.size());
        u32 i = 0;
        for (const Range& e : expected)
        {
            const D3D12_DESCRIPTOR_RANGE& r = table.DescriptorTable.pDescriptorRanges[i++];
            // Adds the register to any failure message, since the checks below look alike for
            // every range.
            SCOPED_TRACE(testing::Message() << "register " << e.reg);
            EXPECT_EQ(r.RangeType, e.type);
            EXPECT_EQ(r.NumDescriptors, e.count);
            EXPECT_EQ(r.BaseShaderRegister, e.reg);
            EXPECT_EQ(r.RegisterSpace, space);
            EXPECT_EQ(r.OffsetInDescriptorsFromTableStart, e.offset);
        }
    };
    check(root.groupTableRoots[0], {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 1, 0}}, 0);
    // Group 0 has no sampler, so it gets no sampler table.
    EXPECT_EQ(root.groupTableRoots[1], -1);
    // The last number is the sum of the counts before it: two textures at place 3 move the next
    // range to 5. Bindings 6 and 7 are missing because they are samplers, and 10 and 11 because
    // they are root descriptors.
    check(root.groupTableRoots[2],
          {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0, 0},
           {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 1, 1},
           {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 2, 2},
           {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 3, 3},
           {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 4, 5},
           {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 5, 6},
           {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 8, 7},
           {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 4, 9, 8}},
          1);
    // The sampler table starts again at 0, so binding 7 lies at place 1 and its three samplers
    // fill places 1 to 3.
    check(root.groupTableRoots[3], {{D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 6, 0}, {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 3, 7, 1}},
          1);

    // Root descriptors: group 0's uniform buffer, then group 1's two storage buffers, numbered from 0 in each group.
    ASSERT_EQ(root.rootDescriptors.Size(), 3u);
    const D3D12_ROOT_PARAMETER_TYPE kinds[3] = {D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_ROOT_PARAMETER_TYPE_SRV,
                                                D3D12_ROOT_PARAMETER_TYPE_UAV};
    // These arrays run in step with `kinds`: descriptor i belongs to groupsOf[i], is number
    // indices[i] there and reads register registers[i].
    const u32 groupsOf[3] = {0, 1, 1}, indices[3] = {0, 0, 1}, registers[3] = {0, 10, 11};
    for (u32 i = 0; i < 3; ++i)
    {
        const DxRootDescriptorBinding& binding = root.rootDescriptors[i];
        EXPECT_EQ(binding.group, groupsOf[i]) << i;
        EXPECT_EQ(binding.index, indices[i]) << i;
        EXPECT_EQ(binding.parameterType, kinds[i]) << i;
        // Following rootIndex back into the parameters shows that the binding list and the
        // parameter list describe the same descriptor.
        const D3D12_ROOT_PARAMETER& parameter = root.parameters[binding.rootIndex];
        EXPECT_EQ(parameter.ParameterType, kinds[i]) << i;
        EXPECT_EQ(parameter.Descriptor.ShaderRegister, registers[i]) << i;
        EXPECT_EQ(parameter.Descriptor.RegisterSpace, groupsOf[i]) << i;
    }
}

TEST_F(Vkd3dDevice, BindGroupsTakeRangesAndWriteDescriptors)
{
    dxtest::Messages messages;
    BufferDesc bufferDesc;
    bufferDesc.size = 1000;
    bufferDesc.usage = BufferUsage::Uniform | BufferUsage::Storage;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &sampler), ErrorCode::Ok);

    std::vector<BindGroupLayoutEntry> entries = {Entry(0, BindingType::UniformBuffer), Entry(1, BindingType::Sampler),
                                                 Entry(2, BindingType::StorageBuffer, 1, 0, true),
                                                 Entry(3, BindingType::ReadOnlyStorageBuffer, 4)};
    BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = Span<const BindGroupLayoutEntry>(entries.data(), entries.size());
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(layoutDesc, &layout), ErrorCode::Ok);

    // The last entry starts at byte 2000 of a 1000-byte buffer, so there is no range to view. The
    // group must still be created, and without a message.
    BindGroupEntry groupEntries[4] = {BindGroupEntry::FromBuffer(buffer, 0, 0), BindGroupEntry::FromSampler(sampler),
                                      BindGroupEntry::FromBuffer(buffer, 256, 0),
                                      BindGroupEntry::FromBuffer(buffer, 2000, 0)};
    BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = groupEntries;
    groupDesc.entryCount = 4;
    // The heap's top is noted first, so that the checks measure what this group takes and hold for
    // whatever was allocated before.
    u32 viewTop = device->cpuViewHeap.Top();
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    auto* dxGroup = static_cast<DxBindGroup*>(group);
    EXPECT_EQ(dxGroup->ViewRangeStart(), i32(viewTop));
    // One uniform buffer and four storage buffers make 5 views. The dynamic buffer at binding 2
    // takes none, and the sampler comes from another heap.
    EXPECT_EQ(device->cpuViewHeap.Top(), viewTop + 5);
    EXPECT_GE(dxGroup->SamplerRangeStart(), 0);
    ASSERT_EQ(dxGroup->RootDescriptorAddresses().Size(), 1u);
    // A dynamic buffer is kept as a GPU address, the start of the buffer plus the entry's offset
    // of 256.
    EXPECT_EQ(dxGroup->RootDescriptorAddresses()[0], static_cast<DxBuffer*>(buffer)->GpuAddress() + 256);
    EXPECT_EQ(group->layout(), layout);

    // Elements past a binding's count and entries past the list are ignored.
    BindlessWrite writes[3];
    writes[0].entryIndex = 3;
    writes[0].arrayElement = 3;
    writes[0].buffer = buffer;
    writes[1] = writes[0];
    writes[1].arrayElement = 4;
    writes[2] = writes[0];
    writes[2].entryIndex = 4;
    group->updateBindless(Span<const BindlessWrite>(writes, 3));

    device->DestroyBindGroup(&group);
    // Destroying the group must hand back its whole range, or the top would stay 5 higher.
    EXPECT_EQ(device->cpuViewHeap.Top(), viewTop);

    // A full shader-visible sampler heap fails the group and gives the CPU sampler range back.
    u32 samplerTop = device->cpuSamplerHeap.Top();
    // Takes everything above the heap's top, so that the next group finds no room for its sampler.
    u32 hogStart = device->gpuSamplerHeap.AllocateRange(device->gpuSamplerHeap.capacity() - device->gpuSamplerHeap.Top());
    ASSERT_NE(hogStart, kNoDescriptor);
    // A made-up non-null pointer, never followed: it shows that a failed creation writes null and
    // does not just leave the caller's variable alone.
    group = reinterpret_cast<BindGroup*>(0x10);
    EXPECT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Unknown);
    EXPECT_EQ(group, nullptr);
    // The failed group had ranges to give back; a top that stayed higher would mean that each
    // failure loses descriptors.
    EXPECT_EQ(device->cpuSamplerHeap.Top(), samplerTop);
    EXPECT_EQ(device->cpuViewHeap.Top(), viewTop);
    device->gpuSamplerHeap.FreeRange(hogStart, device->gpuSamplerHeap.capacity() - hogStart);

    device->DestroyBindGroupLayout(&layout);
    device->DestroySampler(&sampler);
    device->DestroyBuffer(&buffer);
    // Covers the whole test: neither the entry without a view, the ignored writes nor the full
    // heap may log anything.
    EXPECT_TRUE(messages.texts.empty());
}

// Goes through the device to a real root signature and also checks both ways of failing: a layout
// that cannot be turned into parameters, and a serialiser that refuses.
TEST_F(Vkd3dDevice, PipelineLayoutsBecomeRootSignatures)
{
    dxtest::Messages messages;
    std::vector<BindGroupLayoutEntry> entries = {Entry(0, BindingType::UniformBuffer, 1, 0, true),
                                                 Entry(1, BindingType::SampledTexture), Entry(2, BindingType::Sampler)};
    BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = Span<const BindGroupLayoutEntry>(entries.data(), entries.size());
    BindGroupLayout* group = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(layoutDesc, &group), ErrorCode::Ok);
    PushConstantRange push{ShaderStage::Vertex, 0, 16};
    PipelineLayoutDesc desc;
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(&group, 1);
    desc.pushConstantRanges = Span<const PushConstantRange>(&push, 1);
    desc.label = "layout";
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::Ok);
    auto* dxLayout = static_cast<DxPipelineLayout*>(layout);
    EXPECT_NE(dxLayout->RootSignature(), nullptr);
    // Parameter 0 is the dynamic uniform buffer, so the view table is 1, the sampler table 2 and
    // the constants 3.
    EXPECT_EQ(dxLayout->ViewTableRootIndex(0), 1);
    EXPECT_EQ(dxLayout->SamplerTableRootIndex(0), 2);
    // The layout has one group only, so asking for group 1 must answer -1.
    EXPECT_EQ(dxLayout->ViewTableRootIndex(1), -1);
    EXPECT_EQ(dxLayout->PushConstantRootIndex(), 3);
    device->DestroyPipelineLayout(&layout);
    EXPECT_EQ(layout, nullptr);

    BindGroupLayout* missing = nullptr;
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(&missing, 1);
    layout = reinterpret_cast<PipelineLayout*>(0x10);
    EXPECT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::Unknown);
    EXPECT_EQ(layout, nullptr);
    // With a null group layout only the device's message appears, because the serialiser has
    // nothing to say.
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxDevice: createPipelineLayout failed"});

    // A root signature the serialiser refuses reports the serialiser's own text.
    messages.texts.clear();
    // Starts from a copy of the default platform, so everything but the serialiser keeps working.
    // The lambda captures nothing, which lets it be stored as a plain function pointer.
    DxPlatform refusing = DefaultDxPlatform();
    refusing.serializeRootSignature = [](const D3D12_ROOT_SIGNATURE_DESC*, D3D_ROOT_SIGNATURE_VERSION, ID3DBlob** blob,
                                         ID3DBlob** errors) -> HRESULT {
        *blob = nullptr;
        *errors = new dxtest::TextBlob("root signature too large");
        return E_INVALIDARG;
    };
    SetDxPlatform(&refusing);
    // An empty description has no null layout left in it, so this failure can come from the
    // serialiser alone.
    desc.bindGroupLayouts = {};
    desc.pushConstantRanges = {};
    EXPECT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::Unknown);
    // Ends the replacement before `refusing` goes out of scope and before later calls need the
    // real serialiser.
    SetDxPlatform(nullptr);
    // The order matters: the serialiser's text is logged where the failure happens, and the
    // device's general message follows.
    std::vector<std::string> expected = {"DxPipelineLayout: root signature too large", "DxDevice: createPipelineLayout failed"};
    EXPECT_EQ(messages.texts, expected);
    device->DestroyBindGroupLayout(&group);
}

namespace
{
    // Takes over the device's CopyDescriptorsSimple: writes down every sampler copy (target and source)
    // and then makes it.
    class SamplerCopySpy
    {
    public:
        // One copied sampler as a pair of raw handle addresses; the defaulted comparison lets
        // whole lists be compared with EXPECT_EQ.
        struct Copy
        {
            SIZE_T target;
            SIZE_T source;
            bool operator==(const Copy&) const = default;
        };

        // A COM object begins with a pointer to its vtable. The table is copied, one slot is
        // replaced in the copy and the object is pointed at it, so the original table stays
        // unchanged and other devices that share it are unaffected.
        explicit SamplerCopySpy(ID3D12Device* device)
        {
            s_self = this;
            m_object = reinterpret_cast<void***>(device);
            m_original = *m_object;
            std::memcpy(m_table, m_original, sizeof(m_table));
            m_table[kSlotCopyDescriptorsSimple] = reinterpret_cast<void*>(&CopySimple);
            *m_object = m_table;
        }
        // The object gets its own table back before m_table goes away with the spy; otherwise the
        // device's next call would go through freed memory. The spy must therefore end before the
        // device does.
        ~SamplerCopySpy()
        {
            *m_object = m_original;
            s_self = nullptr;
        }

        std::vector<Copy> copies;

    private:
        // ID3D12Device's CopyDescriptorsSimple: after IUnknown's 3, ID3D12Object's 4 and the device's 17 before it.
        static constexpr usize kSlotCopyDescriptorsSimple = 24;
        // IUnknown has 3 methods, ID3D12Object 4 and ID3D12Device 37, together 44. Methods of
        // later device interfaces lie beyond the copy and must not be called through this pointer
        // while the spy is in place.
        static constexpr usize kSlots = 44;
        using CopyFn = void(STDMETHODCALLTYPE*)(ID3D12Device*, UINT, D3D12_CPU_DESCRIPTOR_HANDLE,
                                                D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_DESCRIPTOR_HEAP_TYPE);
        // Must keep the exact signature and calling convention of the method it replaces, with the
        // object as an explicit first argument.
        static void STDMETHODCALLTYPE CopySimple(ID3D12Device* device, UINT count, D3D12_CPU_DESCRIPTOR_HANDLE target,
                                                 D3D12_CPU_DESCRIPTOR_HANDLE source, D3D12_DESCRIPTOR_HEAP_TYPE type)
        {
            // View descriptors are copied by the same method; they are passed on without being
            // noted.
            if (type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER)
                for (UINT i = 0; i < count; ++i)
                    s_self->copies.push_back({target.ptr, source.ptr});
            // Calls through the saved table, because the device's current one leads straight back
            // to this function.
            reinterpret_cast<CopyFn>(s_self->m_original[kSlotCopyDescriptorsSimple])(device, count, target, source, type);
        }

        // The replaced method receives only the device, so it finds the spy through this pointer.
        // That allows one spy at a time.
        static inline SamplerCopySpy* s_self = nullptr;
        void*** m_object = nullptr;
        void** m_original = nullptr;
        void* m_table[kSlots] = {};
    };
} // namespace

// Each sampler is copied into the CPU-only table and into the shader-visible one the encoders bind, at the
// binding's place plus its element, at creation and at every update.
TEST_F(Vkd3dDevice, SamplersAreCopiedIntoBothSamplerTables)
{
    dxtest::Messages messages;
    Sampler* first = nullptr;
    Sampler* second = nullptr;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &first), ErrorCode::Ok);
    SamplerDesc linear;
    linear.minFilter = linear.magFilter = FilterMode::Linear;
    ASSERT_EQ(device->CreateSampler(linear, &second), ErrorCode::Ok);
    // The descriptor addresses of the two samplers tell them apart in the recorded copies.
    const SIZE_T a = static_cast<DxSampler*>(first)->Descriptor().ptr;
    const SIZE_T b = static_cast<DxSampler*>(second)->Descriptor().ptr;

    // In the sampler table binding 0 has place 0 and binding 2 has places 1 to 3. The uniform
    // buffer between them takes none, so places and binding numbers differ.
    std::vector<BindGroupLayoutEntry> entries = {Entry(0, BindingType::Sampler), Entry(1, BindingType::UniformBuffer),
                                                 Entry(2, BindingType::ComparisonSampler, 3)};
    BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = Span<const BindGroupLayoutEntry>(entries.data(), entries.size());
    BindGroupLayout* layout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(layoutDesc, &layout), ErrorCode::Ok);
    BindGroupEntry groupEntries[3] = {BindGroupEntry::FromSampler(second), BindGroupEntry::FromBuffer(nullptr, 0, 0),
                                      BindGroupEntry::FromSampler(first)};
    BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = groupEntries;
    groupDesc.entryCount = 3;

    // Installed after the samplers are made, so that the list holds nothing but the copies of the
    // bind group.
    SamplerCopySpy spy(device->device.Get());
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    auto* dx = static_cast<DxBindGroup*>(group);
    // The lambdas below cast both starts to unsigned, so a negative one, meaning no range, has to
    // stop the test here.
    ASSERT_GE(dx->CpuSamplerRangeStart(), 0);
    ASSERT_GE(dx->SamplerRangeStart(), 0);
    // Turns a place in the group's table into the address of its descriptor: the start of the
    // group's range plus the place. The next lambda does the same in the shader-visible heap.
    const auto cpu = [&](u32 index) { return device->cpuSamplerHeap.CpuHandleAt(u32(dx->CpuSamplerRangeStart()) + index).ptr; };
    const auto gpu = [&](u32 index) { return device->gpuSamplerHeap.CpuHandleAt(u32(dx->SamplerRangeStart()) + index).ptr; };
    using Copy = SamplerCopySpy::Copy;
    // Each sampler goes to the CPU table first and then to the shader-visible one. Binding 2 gets
    // one sampler for its three elements, so only its element 0, place 1, is written.
    EXPECT_EQ(spy.copies, (std::vector<Copy>{{cpu(0), b}, {gpu(0), b}, {cpu(1), a}, {gpu(1), a}}));

    spy.copies.clear();
    BindlessWrite write;
    write.entryIndex = 2;
    write.arrayElement = 2;
    write.sampler = second;
    group->updateBindless(Span<const BindlessWrite>(&write, 1));
    // Element 2 of binding 2 is place 1 + 2 = 3, and an update has to reach both tables just as
    // creation does.
    EXPECT_EQ(spy.copies, (std::vector<Copy>{{cpu(3), b}, {gpu(3), b}}));

    device->DestroyBindGroup(&group);
    device->DestroyBindGroupLayout(&layout);
    device->DestroySampler(&first);
    device->DestroySampler(&second);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}
