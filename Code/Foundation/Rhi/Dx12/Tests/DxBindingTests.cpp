#include "DxBindings.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "DxTestSupport.h"

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

namespace
{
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
    EXPECT_EQ(dynamic.layout.Slots()[1].offset, 0u);
    EXPECT_EQ(dynamic.layout.Slots()[2].count, 16384u);
    EXPECT_EQ(dynamic.layout.ViewDescriptorCount(), 16385u);
    EXPECT_TRUE(dynamic.layout.HasUnbounded());
    EXPECT_EQ(dynamic.layout.entries().Size(), 3u);
}

TEST(DxBufferViews, RangesEndAtTheBuffer)
{
    u64 size = 0;
    ASSERT_TRUE(BufferViewRange(1000, 0, 0, &size));
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(BufferCbvDesc(0x10000, 0, size).SizeInBytes, 1024u);
    ASSERT_TRUE(BufferViewRange(1000, 256, 100, &size));
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = BufferCbvDesc(0x10000, 256, size);
    EXPECT_EQ(cbv.SizeInBytes, 256u);
    EXPECT_EQ(cbv.BufferLocation, 0x10000u + 256);
    // Size 0 with an offset covers the rest; a size past the end is cut; an offset at the end has no view.
    ASSERT_TRUE(BufferViewRange(1000, 256, 0, &size));
    EXPECT_EQ(size, 744u);
    ASSERT_TRUE(BufferViewRange(1000, 900, 500, &size));
    EXPECT_EQ(size, 100u);
    EXPECT_FALSE(BufferViewRange(1000, 1000, 0, &size));
    EXPECT_FALSE(BufferViewRange(1000, 5000, 4, &size));

    D3D12_SHADER_RESOURCE_VIEW_DESC raw = BufferSrvDesc(64, 256, 0);
    EXPECT_EQ(raw.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(raw.Buffer.FirstElement, 16u);
    EXPECT_EQ(raw.Buffer.NumElements, 64u);
    EXPECT_EQ(raw.Buffer.Flags, D3D12_BUFFER_SRV_FLAG_RAW);
    D3D12_UNORDERED_ACCESS_VIEW_DESC structured = BufferUavDesc(64, 256, 16);
    EXPECT_EQ(structured.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(structured.Buffer.FirstElement, 4u);
    EXPECT_EQ(structured.Buffer.NumElements, 16u);
    EXPECT_EQ(structured.Buffer.StructureByteStride, 16u);
}

TEST(DxRootParameters, GroupsThenPushConstants)
{
    DxRootParameters empty;
    ASSERT_EQ(BuildRootParameters(PipelineLayoutDesc{}, empty), ErrorCode::Ok);
    EXPECT_TRUE(empty.parameters.IsEmpty());
    EXPECT_EQ(empty.pushConstantRootIndex, -1);

    Layout mixed({Entry(0, BindingType::UniformBuffer, 1, 0, true), Entry(1, BindingType::SampledTexture),
                  Entry(2, BindingType::Sampler)});
    Layout rootOnly({Entry(0, BindingType::StorageBuffer, 1, 0, true)});
    BindGroupLayout* groups[2] = {&mixed.layout, &rootOnly.layout};
    PushConstantRange push{ShaderStage::Vertex, 64, 8};
    PipelineLayoutDesc desc;
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(groups, 2);
    desc.pushConstantRanges = Span<const PushConstantRange>(&push, 1);
    DxRootParameters root;
    ASSERT_EQ(BuildRootParameters(desc, root), ErrorCode::Ok);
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
    EXPECT_EQ(root.parameters[4].Constants.ShaderRegister, 16u);
    EXPECT_EQ(root.parameters[4].Constants.RegisterSpace, 2u);
    EXPECT_EQ(root.parameters[4].Constants.Num32BitValues, 2u);
    EXPECT_EQ(root.pushConstantRootIndex, 4);
    EXPECT_EQ(root.groupTableRoots[0], 1);
    EXPECT_EQ(root.groupTableRoots[1], 2);
    EXPECT_EQ(root.groupTableRoots[2], -1);
    EXPECT_EQ(root.groupTableRoots[3], -1);
    ASSERT_EQ(root.rootDescriptors.Size(), 2u);
    EXPECT_EQ(root.rootDescriptors[1].group, 1u);
    EXPECT_EQ(root.rootDescriptors[1].index, 0u);
    EXPECT_EQ(root.rootDescriptors[1].rootIndex, 3u);

    Layout unbounded({Entry(0, BindingType::BindlessSampledTextures, 0xFFFFFFFFu)});
    BindGroupLayout* one[1] = {&unbounded.layout};
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(one, 1);
    desc.pushConstantRanges = {};
    DxRootParameters big;
    ASSERT_EQ(BuildRootParameters(desc, big), ErrorCode::Ok);
    EXPECT_EQ(big.parameters[0].DescriptorTable.pDescriptorRanges[0].NumDescriptors, 16384u);

    BindGroupLayout* missing[1] = {nullptr};
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(missing, 1);
    DxRootParameters refused;
    EXPECT_EQ(BuildRootParameters(desc, refused), ErrorCode::Unknown);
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

    BindGroupEntry groupEntries[4] = {BindGroupEntry::FromBuffer(buffer, 0, 0), BindGroupEntry::FromSampler(sampler),
                                      BindGroupEntry::FromBuffer(buffer, 256, 0),
                                      BindGroupEntry::FromBuffer(buffer, 2000, 0)};
    BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = groupEntries;
    groupDesc.entryCount = 4;
    u32 viewTop = device->cpuViewHeap.Top();
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Ok);
    auto* dxGroup = static_cast<DxBindGroup*>(group);
    EXPECT_EQ(dxGroup->ViewRangeStart(), i32(viewTop));
    EXPECT_EQ(device->cpuViewHeap.Top(), viewTop + 5);
    EXPECT_GE(dxGroup->SamplerRangeStart(), 0);
    ASSERT_EQ(dxGroup->RootDescriptorAddresses().Size(), 1u);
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
    EXPECT_EQ(device->cpuViewHeap.Top(), viewTop);

    // A full shader-visible sampler heap fails the group and gives the CPU sampler range back.
    u32 samplerTop = device->cpuSamplerHeap.Top();
    u32 hogStart = device->gpuSamplerHeap.AllocateRange(device->gpuSamplerHeap.capacity() - device->gpuSamplerHeap.Top());
    ASSERT_NE(hogStart, kNoDescriptor);
    group = reinterpret_cast<BindGroup*>(0x10);
    EXPECT_EQ(device->CreateBindGroup(groupDesc, &group), ErrorCode::Unknown);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(device->cpuSamplerHeap.Top(), samplerTop);
    EXPECT_EQ(device->cpuViewHeap.Top(), viewTop);
    device->gpuSamplerHeap.FreeRange(hogStart, device->gpuSamplerHeap.capacity() - hogStart);

    device->DestroyBindGroupLayout(&layout);
    device->DestroySampler(&sampler);
    device->DestroyBuffer(&buffer);
    EXPECT_TRUE(messages.texts.empty());
}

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
    EXPECT_EQ(dxLayout->ViewTableRootIndex(0), 1);
    EXPECT_EQ(dxLayout->SamplerTableRootIndex(0), 2);
    EXPECT_EQ(dxLayout->ViewTableRootIndex(1), -1);
    EXPECT_EQ(dxLayout->PushConstantRootIndex(), 3);
    device->DestroyPipelineLayout(&layout);
    EXPECT_EQ(layout, nullptr);

    BindGroupLayout* missing = nullptr;
    desc.bindGroupLayouts = Span<BindGroupLayout* const>(&missing, 1);
    layout = reinterpret_cast<PipelineLayout*>(0x10);
    EXPECT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::Unknown);
    EXPECT_EQ(layout, nullptr);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxDevice: createPipelineLayout failed"});

    // A root signature the serialiser refuses reports the serialiser's own text.
    messages.texts.clear();
    DxPlatform refusing = DefaultDxPlatform();
    refusing.serializeRootSignature = [](const D3D12_ROOT_SIGNATURE_DESC*, D3D_ROOT_SIGNATURE_VERSION, ID3DBlob** blob,
                                         ID3DBlob** errors) -> HRESULT {
        *blob = nullptr;
        *errors = new dxtest::TextBlob("root signature too large");
        return E_INVALIDARG;
    };
    SetDxPlatform(&refusing);
    desc.bindGroupLayouts = {};
    desc.pushConstantRanges = {};
    EXPECT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::Unknown);
    SetDxPlatform(nullptr);
    std::vector<std::string> expected = {"DxPipelineLayout: root signature too large", "DxDevice: createPipelineLayout failed"};
    EXPECT_EQ(messages.texts, expected);
    device->DestroyBindGroupLayout(&group);
}
