/*
 * Turns binding layouts, groups and pipeline layouts into Direct3D 12 descriptors and root
 * signatures. A layout gives each entry a slot, with an offset in either a view table or a sampler
 * table, or a root descriptor when it has a dynamic offset. A group allocates heap ranges of the
 * layout's totals and writes descriptors at those offsets. BuildRootParameters describes the same
 * offsets to the root signature, so the slots are the shared contract between what is written and
 * what shaders read. Layouts must therefore be initialised before the groups and pipeline layouts
 * that use them.
 */
#include "DxBindings.h"

#include "DxPlatform.h"
#include "DxResources.h"
#include "Rhi/Messages.h"

namespace rhi::dx12
{
    namespace
    {
        // Direct3D 12 keeps samplers in heaps and tables of their own, so this answer decides
        // which running offset, heap and table a slot uses.
        bool IsSamplerType(BindingType type)
        {
            return type == BindingType::Sampler || type == BindingType::ComparisonSampler ||
                   type == BindingType::BindlessSamplers;
        }

        bool IsBindlessType(BindingType type)
        {
            u32 value = static_cast<u32>(type);
            // Relies on the numeric values of BindingType: reordering the enum, or adding a
            // bindless type outside 8 to 11, changes which slots Init skips.
            return value >= 8 && value <= 11;
        }

        D3D12_DESCRIPTOR_RANGE_TYPE RangeTypeOf(BindingType type)
        {
            switch (type)
            {
            case BindingType::UniformBuffer:
                return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
            case BindingType::ReadOnlyStorageBuffer:
            case BindingType::SampledTexture:
            case BindingType::BindlessSampledTextures:
            case BindingType::AccelStruct:
                return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
            case BindingType::Sampler:
            case BindingType::ComparisonSampler:
            case BindingType::BindlessSamplers:
                return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
            default:
                // Storage buffers and storage textures land here, read-only storage textures
                // included, which is why WriteView copies the Uav descriptor for those. A newly
                // added type also becomes a UAV unless it gets a case.
                return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
            }
        }
    } // namespace

    // Clips a requested range to the buffer, with size 0 meaning the rest. For a buffer of 1000
    // bytes and offset 256, sizes 0 and 900 both give 744 and size 100 stays 100, while offset
    // 1000 is refused.
    bool BufferViewRange(u64 bufferSize, u64 offset, u64 size, u64* viewSize)
    {
        // Refusing this first also keeps the unsigned subtraction below from wrapping, and
        // guarantees a view of at least one byte.
        if (offset >= bufferSize)
            return false;
        u64 rest = bufferSize - offset;
        *viewSize = size == 0 || size > rest ? rest : size;
        return true;
    }

    D3D12_CONSTANT_BUFFER_VIEW_DESC BufferCbvDesc(u64 gpuAddress, u64 offset, u64 size)
    {
        D3D12_CONSTANT_BUFFER_VIEW_DESC out{};
        out.BufferLocation = gpuAddress + offset;
        // Constant buffer views must be a multiple of 256 bytes long: 100 becomes 256, 256 stays
        // and 300 becomes 512. The field has 32 bits, so larger results are held at 0xFFFFFF00,
        // the greatest multiple that fits.
        u64 rounded = (size + 255) & ~u64(255);
        out.SizeInBytes = rounded > 0xFFFFFFFFu ? 0xFFFFFF00u : UINT(rounded);
        return out;
    }

    // Views are measured in elements, not bytes. Offset 64 and size 256 give first element 4 and
    // count 16 at stride 16, but first element 16 and count 64 in the raw form, which counts
    // 4-byte words.
    D3D12_SHADER_RESOURCE_VIEW_DESC BufferSrvDesc(u64 offset, u64 size, u32 structureStride)
    {
        D3D12_SHADER_RESOURCE_VIEW_DESC out{};
        out.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        out.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        if (structureStride != 0)
        {
            out.Format = DXGI_FORMAT_UNKNOWN;
            // The division drops any remainder, so the offset has to be a multiple of the stride
            // for the view to begin where the caller asked.
            out.Buffer.FirstElement = offset / structureStride;
            out.Buffer.NumElements = UINT(size / structureStride);
            out.Buffer.StructureByteStride = structureStride;
            out.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_NONE;
        }
        else
        {
            // Direct3D 12 accepts a raw buffer view only with this typeless format together with
            // the RAW flag.
            out.Format = DXGI_FORMAT_R32_TYPELESS;
            out.Buffer.FirstElement = offset / 4;
            out.Buffer.NumElements = UINT(size / 4);
            out.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        }
        return out;
    }

    // Follows the same element arithmetic as BufferSrvDesc, so a buffer bound for reading or for
    // writing covers the same bytes. No counter is used, which matches the null counter resource
    // passed in WriteView.
    D3D12_UNORDERED_ACCESS_VIEW_DESC BufferUavDesc(u64 offset, u64 size, u32 structureStride)
    {
        D3D12_UNORDERED_ACCESS_VIEW_DESC out{};
        out.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        out.Buffer.CounterOffsetInBytes = 0;
        if (structureStride != 0)
        {
            out.Format = DXGI_FORMAT_UNKNOWN;
            out.Buffer.FirstElement = offset / structureStride;
            out.Buffer.NumElements = UINT(size / structureStride);
            out.Buffer.StructureByteStride = structureStride;
            out.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_NONE;
        }
        else
        {
            out.Format = DXGI_FORMAT_R32_TYPELESS;
            out.Buffer.FirstElement = offset / 4;
            out.Buffer.NumElements = UINT(size / 4);
            out.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        }
        return out;
    }

    // --- layouts ---

    void DxBindGroupLayout::Init(const BindGroupLayoutDesc& desc)
    {
        // Views and samplers are counted separately because they end up in different tables. Four
        // sampled textures, one sampler, one dynamic uniform buffer and one storage buffer give
        // view offsets 0 and 4, sampler offset 0, and totals of 5 views, 1 sampler and 1 root
        // descriptor.
        u32 views = 0;
        u32 samplers = 0;
        for (const BindGroupLayoutEntry& entry : desc.entries)
        {
            m_entries.PushBack(entry);
            DxBindingSlot slot;
            slot.binding = entry.binding;
            slot.type = entry.type;
            slot.isSampler = IsSamplerType(entry.type);
            slot.count = entry.count;
            if (entry.count == 0xFFFFFFFFu)
            {
                // From here on the replacement count stands for the array everywhere: in the
                // offsets after it, the group's allocation, the bound in updateBindless and the
                // root signature range.
                slot.count = kUnboundedDescriptors;
                m_hasUnbounded = true;
            }
            slot.structureStride = entry.structureStride;
            // Tested before the sampler and view cases, so such an entry takes no space in either
            // table. Its offset of 0 is not a table position.
            if (entry.hasDynamicOffset)
            {
                slot.isRootDescriptor = true;
                slot.offset = 0;
                ++m_rootCount;
            }
            else if (slot.isSampler)
            {
                slot.offset = samplers;
                samplers += slot.count;
            }
            else
            {
                slot.offset = views;
                views += slot.count;
            }
            // One slot is added for each entry, in the same order, which lets updateBindless use
            // an entry index directly as a slot index.
            m_slots.PushBack(slot);
        }
        m_viewCount = views;
        m_samplerCount = samplers;
    }

    // --- groups ---

    ErrorCode DxBindGroup::Init(ID3D12Device* device, const BindGroupDesc& desc, DxDescriptorRangeAllocator* viewHeap,
                                DxDescriptorRangeAllocator* samplerHeap, DxDescriptorRangeAllocator* shaderSamplerHeap)
    {
        // The device, layout and heaps are kept as plain pointers for later writes and for
        // Release, so they must outlive the group's use of them.
        m_device = device;
        m_layout = static_cast<DxBindGroupLayout*>(desc.layout);
        m_viewHeap = viewHeap;
        m_samplerHeap = samplerHeap;
        m_shaderSamplerHeap = shaderSamplerHeap;
        if (m_layout == nullptr)
            return ErrorCode::Unknown;
        m_viewCount = m_layout->ViewDescriptorCount();
        m_samplerCount = m_layout->SamplerDescriptorCount();
        if (m_viewCount > 0)
        {
            u32 start = viewHeap->AllocateRange(m_viewCount);
            if (start == kNoDescriptor)
                return ErrorCode::Unknown;
            // The start is recorded at once, so if a later allocation fails, Release can still
            // return this range. A negative start means that no range is held.
            m_viewStart = i32(start);
        }
        if (m_samplerCount > 0)
        {
            u32 start = samplerHeap->AllocateRange(m_samplerCount);
            if (start == kNoDescriptor)
                return ErrorCode::Unknown;
            m_samplerStart = i32(start);
            // Samplers get a second range of equal size in the other heap. WriteSampler fills both
            // at the same relative positions.
            start = shaderSamplerHeap->AllocateRange(m_samplerCount);
            if (start == kNoDescriptor)
                return ErrorCode::Unknown;
            m_shaderSamplerStart = i32(start);
        }
        // Counts the entries used, not the slots, because bindless slots consume none. With slots
        // uniform, bindless and sampler, entries[0] fills the first and entries[1] the third; the
        // bindless one is filled by updateBindless.
        u64 cursor = 0;
        for (const DxBindingSlot& slot : m_layout->Slots())
        {
            if (IsBindlessType(slot.type))
                continue;
            // With fewer entries than slots the remaining slots are left unwritten and the group
            // still counts as created.
            if (cursor >= desc.entryCount || desc.entries == nullptr)
                break;
            const BindGroupEntry& entry = desc.entries[cursor++];
            if (slot.isRootDescriptor)
                m_rootAddresses.PushBack(entry.buffer != nullptr
                                             ? static_cast<DxBuffer*>(entry.buffer)->GpuAddress() + entry.offset
                                             : 0);
            else if (slot.isSampler)
                WriteSampler(slot, entry, 0);
            else
                WriteView(slot, entry, 0);
        }
        return ErrorCode::Ok;
    }

    void DxBindGroup::WriteView(const DxBindingSlot& slot, const BindGroupEntry& entry, u32 element)
    {
        if (m_viewStart < 0)
            return;
        // Three parts add up to the place in the heap: a group starting at 100 with a slot offset
        // of 4 writes array element 2 at descriptor 106.
        D3D12_CPU_DESCRIPTOR_HANDLE target = m_viewHeap->CpuHandleAt(u32(m_viewStart) + slot.offset + element);
        switch (slot.type)
        {
        case BindingType::UniformBuffer:
        case BindingType::ReadOnlyStorageBuffer:
        case BindingType::StorageBuffer:
        {
            auto* buffer = static_cast<DxBuffer*>(entry.buffer);
            u64 size = 0;
            // With no buffer, or an offset at or past its end, the descriptor keeps whatever it
            // held before.
            if (buffer == nullptr || !BufferViewRange(buffer->size(), entry.offset, entry.size, &size))
                return;
            if (slot.type == BindingType::UniformBuffer)
            {
                // A constant buffer view carries its GPU address, while the two storage forms
                // below name the resource and count elements from its start.
                D3D12_CONSTANT_BUFFER_VIEW_DESC view = BufferCbvDesc(buffer->GpuAddress(), entry.offset, size);
                m_device->CreateConstantBufferView(&view, target);
            }
            else if (slot.type == BindingType::ReadOnlyStorageBuffer)
            {
                D3D12_SHADER_RESOURCE_VIEW_DESC view = BufferSrvDesc(entry.offset, size, slot.structureStride);
                m_device->CreateShaderResourceView(buffer->Resource(), &view, target);
            }
            else
            {
                D3D12_UNORDERED_ACCESS_VIEW_DESC view = BufferUavDesc(entry.offset, size, slot.structureStride);
                m_device->CreateUnorderedAccessView(buffer->Resource(), nullptr, &view, target);
            }
            return;
        }
        case BindingType::SampledTexture:
        case BindingType::BindlessSampledTextures:
        case BindingType::ReadOnlyStorageTexture:
        case BindingType::StorageTexture:
        case BindingType::BindlessStorageTextures:
        {
            auto* view = static_cast<DxTextureView*>(entry.textureView);
            if (view == nullptr)
                return;
            bool sampled = slot.type == BindingType::SampledTexture || slot.type == BindingType::BindlessSampledTextures;
            // Texture views already own finished descriptors, so binding one is a copy. The choice
            // must agree with RangeTypeOf, or the table would hold another kind of descriptor than
            // the root signature declares.
            D3D12_CPU_DESCRIPTOR_HANDLE source = sampled ? view->Srv() : view->Uav();
            // A view whose pool ran out has no descriptor: nothing is copied.
            if (source.ptr != 0)
                m_device->CopyDescriptorsSimple(1, target, source, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
            return;
        }
        default:
            // Samplers live in the sampler table; bindless storage buffers get no descriptor; acceleration
            // structures exist only on devices with ray tracing, which the declarations here cannot describe.
            return;
        }
    }

    void DxBindGroup::WriteSampler(const DxBindingSlot& slot, const BindGroupEntry& entry, u32 element)
    {
        auto* sampler = static_cast<DxSampler*>(entry.sampler);
        // Both ranges are required, so the two heaps never differ in which of the group's samplers
        // were written.
        if (sampler == nullptr || m_samplerStart < 0 || m_shaderSamplerStart < 0)
            return;
        D3D12_CPU_DESCRIPTOR_HANDLE source = sampler->Descriptor();
        m_device->CopyDescriptorsSimple(1, m_samplerHeap->CpuHandleAt(u32(m_samplerStart) + slot.offset + element), source,
                                        D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
        m_device->CopyDescriptorsSimple(1, m_shaderSamplerHeap->CpuHandleAt(u32(m_shaderSamplerStart) + slot.offset + element),
                                        source, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    }

    void DxBindGroup::updateBindless(Span<const BindlessWrite> writes)
    {
        if (m_layout == nullptr)
            return;
        Span<const DxBindingSlot> slots = m_layout->Slots();
        for (const BindlessWrite& write : writes)
        {
            // An unusable write is skipped and the rest of the batch still applies. Unlike the
            // cursor in Init, this index counts every slot of the layout, bindless or not.
            if (write.entryIndex >= slots.Size())
                continue;
            const DxBindingSlot& slot = slots[write.entryIndex];
            // Past the binding's count the element would land in the next binding's descriptors; root
            // descriptors have no table place at all.
            if (write.arrayElement >= slot.count || slot.isRootDescriptor)
                continue;
            // Repacked as an ordinary group entry so that the writers used by Init serve here too,
            // now with the array element added to the offset.
            BindGroupEntry entry;
            entry.buffer = write.buffer;
            entry.offset = write.offset;
            entry.size = write.size;
            entry.textureView = write.textureView;
            entry.sampler = write.sampler;
            if (slot.isSampler)
                WriteSampler(slot, entry, write.arrayElement);
            else
            {
                WriteView(slot, entry, write.arrayElement);
                // Pools that staged the group's views drop their copies.
                if (m_changes != nullptr && m_viewStart >= 0)
                    m_changes->Record(u32(m_viewStart), m_viewCount);
            }
        }
    }

    void DxBindGroup::Release()
    {
        if (m_viewStart >= 0 && m_viewCount != 0)
        {
            // The range may come back for another group; no pool may bind this one's copy for it.
            if (m_changes != nullptr)
                m_changes->Record(u32(m_viewStart), m_viewCount);
            // Freed only after the change is recorded, since from this point the heap may hand the
            // same range to another group.
            m_viewHeap->FreeRange(u32(m_viewStart), m_viewCount);
        }
        if (m_samplerStart >= 0 && m_samplerCount != 0)
            m_samplerHeap->FreeRange(u32(m_samplerStart), m_samplerCount);
        if (m_shaderSamplerStart >= 0 && m_samplerCount != 0)
            m_shaderSamplerHeap->FreeRange(u32(m_shaderSamplerStart), m_samplerCount);
        // Negative starts turn a second Release into a no-op, and make later writes return before
        // they reach descriptors the group no longer owns.
        m_viewStart = -1;
        m_samplerStart = -1;
        m_shaderSamplerStart = -1;
    }

    // --- root signatures ---

    ErrorCode BuildRootParameters(const PipelineLayoutDesc& desc, DxRootParameters& out)
    {
        out.groupCount = u32(desc.bindGroupLayouts.Size());
        // Each group has two places, views at g * 2 and samplers at g * 2 + 1, so group 1 uses 2
        // and 3. The value -1 remains where a group has no such table.
        out.groupTableRoots.Resize(usize(out.groupCount) * 2, -1);
        // Every table's ranges are gathered first; the parameters point at them once none grows any more.
        struct PendingTable
        {
            // Both are indices and not pointers, because the arrays they refer to may move their
            // elements while they grow.
            usize parameter;
            usize table;
        };
        core::Array<PendingTable> pending;
        for (u32 g = 0; g < out.groupCount; ++g)
        {
            auto* layout = static_cast<DxBindGroupLayout*>(desc.bindGroupLayouts[g]);
            if (layout == nullptr)
                return ErrorCode::Unknown;
            core::Array<D3D12_DESCRIPTOR_RANGE> views;
            core::Array<D3D12_DESCRIPTOR_RANGE> samplers;
            // Numbers the root descriptors within this group in slot order, the order in which
            // DxBindGroup::Init pushes its root addresses.
            u32 rootIndex = 0;
            for (const DxBindingSlot& slot : layout->Slots())
            {
                if (slot.isRootDescriptor)
                {
                    D3D12_ROOT_PARAMETER_TYPE type;
                    if (slot.type == BindingType::UniformBuffer)
                        type = D3D12_ROOT_PARAMETER_TYPE_CBV;
                    else if (slot.type == BindingType::ReadOnlyStorageBuffer)
                        type = D3D12_ROOT_PARAMETER_TYPE_SRV;
                    else if (slot.type == BindingType::StorageBuffer)
                        type = D3D12_ROOT_PARAMETER_TYPE_UAV;
                    else
                        continue;
                    D3D12_ROOT_PARAMETER parameter{};
                    parameter.ParameterType = type;
                    parameter.Descriptor.ShaderRegister = slot.binding;
                    // The group index serves as register space, so two groups can use the same
                    // binding number without their registers colliding.
                    parameter.Descriptor.RegisterSpace = g;
                    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
                    // The size is read before the push below, so it is the index this parameter is
                    // about to get.
                    out.rootDescriptors.PushBack(DxRootDescriptorBinding{g, rootIndex++, u32(out.parameters.Size()), type});
                    out.parameters.PushBack(parameter);
                    continue;
                }
                D3D12_DESCRIPTOR_RANGE range{};
                range.RangeType = RangeTypeOf(slot.type);
                range.NumDescriptors = slot.count;
                range.BaseShaderRegister = slot.binding;
                range.RegisterSpace = g;
                // The offset is given explicitly and not left to be appended, so the range sits
                // exactly where WriteView and WriteSampler place the slot's descriptors.
                range.OffsetInDescriptorsFromTableStart = slot.offset;
                (slot.isSampler ? samplers : views).PushBack(range);
            }
            // Direct3D 12 does not allow samplers in the same table as other descriptors, so a
            // group yields up to two tables, and an empty one costs no root parameter.
            for (int kind = 0; kind < 2; ++kind)
            {
                core::Array<D3D12_DESCRIPTOR_RANGE>& ranges = kind == 0 ? views : samplers;
                if (ranges.IsEmpty())
                    continue;
                D3D12_ROOT_PARAMETER parameter{};
                parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
                parameter.DescriptorTable.NumDescriptorRanges = UINT(ranges.Size());
                parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
                out.groupTableRoots[usize(g) * 2 + usize(kind)] = i32(out.parameters.Size());
                pending.PushBack(PendingTable{out.parameters.Size(), out.tables.Size()});
                out.parameters.PushBack(parameter);
                // Moves the ranges out of the local array, which is not used again for this kind.
                out.tables.PushBack(static_cast<core::Array<D3D12_DESCRIPTOR_RANGE>&&>(ranges));
            }
        }
        // From here the parameters point into out.tables, so out must stay alive and its tables
        // unchanged until the root signature has been serialised.
        for (const PendingTable& table : pending)
            out.parameters[table.parameter].DescriptorTable.pDescriptorRanges = out.tables[table.table].Data();
        for (const PushConstantRange& range : desc.pushConstantRanges)
        {
            D3D12_ROOT_PARAMETER parameter{};
            parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
            // Offsets and sizes arrive in bytes and are turned into 32-bit units: offset 16 and
            // size 64 give register 4 and 16 values. Both should be multiples of 4, as the
            // division drops any remainder.
            parameter.Constants.ShaderRegister = range.offset / 4;
            // Groups occupy spaces 0 to groupCount - 1, so this is the first free one: with two
            // groups the constants are in space 2.
            parameter.Constants.RegisterSpace = out.groupCount;
            parameter.Constants.Num32BitValues = range.size / 4;
            parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
            // Only the first range's position is remembered, though each range gets a parameter of
            // its own.
            if (out.pushConstantRootIndex < 0)
                out.pushConstantRootIndex = i32(out.parameters.Size());
            out.parameters.PushBack(parameter);
        }
        return ErrorCode::Ok;
    }

    ErrorCode DxPipelineLayout::Init(ID3D12Device* device, const PipelineLayoutDesc& desc)
    {
        // Lives on the stack until the function returns, because the description below points into
        // its arrays while it is being serialised. What later binding needs is copied into
        // members.
        DxRootParameters root;
        if (BuildRootParameters(desc, root) != ErrorCode::Ok)
            return ErrorCode::Unknown;
        m_groupCount = root.groupCount;
        m_groupTableRoots = root.groupTableRoots;
        m_rootDescriptors = root.rootDescriptors;
        m_pushConstantRootIndex = root.pushConstantRootIndex;

        D3D12_ROOT_SIGNATURE_DESC signature{};
        signature.NumParameters = UINT(root.parameters.Size());
        signature.pParameters = root.parameters.Data();
        signature.NumStaticSamplers = 0;
        signature.pStaticSamplers = nullptr;
        // Without this flag, pipelines that read vertices through an input layout could not use
        // the root signature.
        signature.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
        DxComPtr<ID3DBlob> blob;
        DxComPtr<ID3DBlob> errors;
        // Version 1 is the form that takes the plain D3D12_DESCRIPTOR_RANGE and
        // D3D12_ROOT_PARAMETER structures built above.
        HRESULT result = GetDxPlatform().serializeRootSignature(&signature, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(),
                                                               errors.Put());
        if (FAILED(result) || !blob)
        {
            // The message is printed with the blob's own length, so it does not depend on a
            // terminator.
            if (errors && errors->GetBufferPointer() != nullptr)
                RhiLogError("DxPipelineLayout: %.*s", int(errors->GetBufferSize()),
                            static_cast<const char*>(errors->GetBufferPointer()));
            return ErrorCode::Unknown;
        }
        if (FAILED(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
                                               m_rootSignature.PutVoid())))
            return ErrorCode::Unknown;
        return ErrorCode::Ok;
    }

    i32 DxPipelineLayout::ViewTableRootIndex(u32 group) const
    {
        // The answer -1 covers both a group beyond this layout and one without views, so callers
        // have a single case to skip.
        return group < m_groupCount ? m_groupTableRoots[usize(group) * 2] : -1;
    }

    i32 DxPipelineLayout::SamplerTableRootIndex(u32 group) const
    {
        // Samplers take the odd places: group 1 reads index 3, which BuildRootParameters filled as
        // 1 * 2 + 1.
        return group < m_groupCount ? m_groupTableRoots[usize(group) * 2 + 1] : -1;
    }
} // namespace rhi::dx12
