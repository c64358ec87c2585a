/*
 * Turns the interface's descriptors into WebGPU bind group layouts, bind groups, pipeline layouts,
 * shader modules and pipelines. Each Init stores the function table first, checks its input, fills
 * a library descriptor from locals that live until the create call, and keeps the resulting handle
 * for Release to give back. Objects build on one another: a bind group reads its layout's entries,
 * a pipeline layout collects the layouts' handles, and a pipeline takes its layout's handle and
 * push constant record plus the shader modules' handles. Layouts and bind groups agree on binding
 * numbers because both go through BindingSlot.
 */
#include "WebGpuPipelines.h"

#include "WebGpuResources.h"

#include <cstring>

namespace rhi::webgpu
{
    // Gives each class of binding its own number range within a group, since WebGPU has one number
    // space per group. Binding 2 becomes 2 for a uniform buffer, 102 for a sampled texture, 202
    // for a storage buffer and 302 for a sampler. Types that share a range still collide: a
    // read-only storage buffer and a sampled texture at binding 2 both give 102. Shaders have to
    // declare these shifted numbers.
    u32 BindingSlot(u32 binding, BindingType type)
    {
        switch (type)
        {
        case BindingType::ReadOnlyStorageBuffer:
        case BindingType::SampledTexture:
            return binding + 100;
        case BindingType::StorageBuffer:
        case BindingType::ReadOnlyStorageTexture:
        case BindingType::StorageTexture:
            return binding + 200;
        case BindingType::Sampler:
        case BindingType::ComparisonSampler:
            return binding + 300;
        default:
            return binding;
        }
    }

    // Used for layout entries of sampled and storage textures. Values without a case of their own,
    // View2D among them, come out as 2D.
    WGPUTextureViewDimension ToWGPUViewDimension(TextureViewDimension dimension)
    {
        switch (dimension)
        {
        case TextureViewDimension::View1D:
            return WGPUTextureViewDimension_1D;
        case TextureViewDimension::View1DArray:
            // WebGPU has no arrays of 1D textures, so this gives 0 instead of one of the named
            // dimensions.
            return 0;
        case TextureViewDimension::View2DArray:
            return WGPUTextureViewDimension_2DArray;
        case TextureViewDimension::ViewCube:
            return WGPUTextureViewDimension_Cube;
        case TextureViewDimension::ViewCubeArray:
            return WGPUTextureViewDimension_CubeArray;
        case TextureViewDimension::View3D:
            return WGPUTextureViewDimension_3D;
        default:
            return WGPUTextureViewDimension_2D;
        }
    }

    namespace
    {
        // Translates the mask bit by bit, so the two sets of flags need not share values. Bits
        // other than these three stages are dropped.
        WGPUShaderStage ToWGPUStages(u32 stages)
        {
            WGPUShaderStage out = 0;
            if (stages & ShaderStage::Vertex)
                out |= WGPUShaderStage_Vertex;
            if (stages & ShaderStage::Fragment)
                out |= WGPUShaderStage_Fragment;
            if (stages & ShaderStage::Compute)
                out |= WGPUShaderStage_Compute;
            return out;
        }

        // The default also serves ordinary filterable float textures.
        WGPUTextureSampleType ToWGPUSampleType(TextureSampleType type)
        {
            switch (type)
            {
            case TextureSampleType::UnfilterableFloat:
                return WGPUTextureSampleType_UnfilterableFloat;
            case TextureSampleType::Depth:
                return WGPUTextureSampleType_Depth;
            case TextureSampleType::Uint:
                return WGPUTextureSampleType_Uint;
            case TextureSampleType::Sint:
                return WGPUTextureSampleType_Sint;
            default:
                return WGPUTextureSampleType_Float;
            }
        }
    } // namespace

    // --- bind group layouts and groups ---

    ErrorCode WebGpuBindGroupLayout::Init(const WebGpuProcs* table, WGPUDevice device, const BindGroupLayoutDesc& desc)
    {
        // Stored before any check, so that Release has its function table whichever way Init ends.
        procs = table;
        core::Array<WGPUBindGroupLayoutEntry> built;
        for (const BindGroupLayoutEntry& entry : desc.entries)
        {
            // Kept in descriptor order because WebGpuBindGroup::Init pairs its resources with
            // these entries by index. Entries are appended without clearing, so Init expects a
            // fresh object.
            m_entries.PushBack(entry);
            // Arrays of bindings are refused; a count of 0 or 1 both mean a single binding.
            if (entry.count > 1)
                return ErrorCode::NotSupported;
            // Larger indices would take the numbers of the next binding class.
            if (entry.binding >= kBindingClassSpan)
                return ErrorCode::InvalidArgument;
            // Zeroed, so that the buffer, texture, storage texture and sampler parts which the
            // switch leaves alone read as not used. The library expects exactly one of them to be
            // filled.
            WGPUBindGroupLayoutEntry out{};
            out.binding = BindingSlot(entry.binding, entry.type);
            out.visibility = ToWGPUStages(entry.visibility);
            switch (entry.type)
            {
            case BindingType::UniformBuffer:
            case BindingType::ReadOnlyStorageBuffer:
            case BindingType::StorageBuffer:
                // The three buffer types share this case and differ just in the type passed on.
                // The minimum binding size stays 0, which leaves the size check to draw or
                // dispatch time.
                out.buffer.type = entry.type == BindingType::UniformBuffer           ? WGPUBufferBindingType_Uniform
                                  : entry.type == BindingType::ReadOnlyStorageBuffer ? WGPUBufferBindingType_ReadOnlyStorage
                                                                                     : WGPUBufferBindingType_Storage;
                out.buffer.hasDynamicOffset = entry.hasDynamicOffset ? 1 : 0;
                break;
            case BindingType::SampledTexture:
                out.texture.sampleType = ToWGPUSampleType(entry.sampleType);
                out.texture.viewDimension = ToWGPUViewDimension(entry.viewDimension);
                out.texture.multisampled = entry.multisampled ? 1 : 0;
                break;
            case BindingType::ReadOnlyStorageTexture:
            case BindingType::StorageTexture:
                out.storageTexture.access = entry.type == BindingType::StorageTexture ? WGPUStorageTextureAccess_ReadWrite
                                                                                      : WGPUStorageTextureAccess_ReadOnly;
                // Storage textures must name their texel format in the layout, unlike sampled
                // ones, which give a sample type.
                out.storageTexture.format = ToWGPUTextureFormat(entry.storageFormat);
                out.storageTexture.viewDimension = ToWGPUViewDimension(entry.viewDimension);
                break;
            case BindingType::Sampler:
                // A non-filtering sampler is what WebGPU requires alongside textures declared as
                // unfilterable float.
                out.sampler.type = entry.nonFiltering ? WGPUSamplerBindingType_NonFiltering : WGPUSamplerBindingType_Filtering;
                break;
            case BindingType::ComparisonSampler:
                out.sampler.type = WGPUSamplerBindingType_Comparison;
                break;
            default:
                return ErrorCode::NotSupported;
            }
            built.PushBack(out);
        }
        WGPUBindGroupLayoutDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        // The descriptor points into the local array, which is complete by now and outlives the
        // call. An empty array is valid and gives a layout without bindings.
        descriptor.entryCount = built.Size();
        descriptor.entries = built.Data();
        handle = procs->wgpuDeviceCreateBindGroupLayout(device, &descriptor);
        // Ok means that a handle came back. The library reports validation errors through the
        // device's error callback and may still return a non-null handle, so Ok alone does not
        // prove the descriptor was valid. The same holds for the other Init methods.
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuBindGroupLayout::Release()
    {
        // A null handle skips the call, and clearing it afterwards makes a second Release do
        // nothing.
        if (handle != nullptr)
            procs->wgpuBindGroupLayoutRelease(handle);
        handle = nullptr;
    }

    ErrorCode WebGpuBindGroup::Init(const WebGpuProcs* table, WGPUDevice device, const BindGroupDesc& desc)
    {
        procs = table;
        // A plain pointer without a reference of its own; the layout object stays owned by its
        // creator.
        m_layout = static_cast<WebGpuBindGroupLayout*>(desc.layout);
        if (m_layout == nullptr)
            return ErrorCode::InvalidArgument;
        Span<const BindGroupLayoutEntry> layoutEntries = m_layout->entries();
        // The counts must match exactly, since the loop below indexes both lists with the same i.
        // A null entry pointer is accepted when the layout is empty.
        if (desc.entryCount != layoutEntries.Size() || (desc.entryCount > 0 && desc.entries == nullptr))
            return ErrorCode::InvalidArgument;
        core::Array<WGPUBindGroupEntry> built;
        for (usize i = 0; i < layoutEntries.Size(); ++i)
        {
            const BindGroupEntry& entry = desc.entries[i];
            WGPUBindGroupEntry out{};
            // The number comes from the layout entry at the same position, not from the resource.
            // If the layout's second entry is a sampler at binding 0, the second resource lands in
            // slot 300. Resources must therefore be listed in the layout's order.
            out.binding = BindingSlot(layoutEntries[i].binding, layoutEntries[i].type);
            // The first non-null resource wins, in the order buffer, texture view, sampler. An
            // entry with none of them fails the whole group.
            if (entry.buffer != nullptr)
            {
                out.buffer = static_cast<WebGpuBuffer*>(entry.buffer)->handle;
                out.offset = entry.offset;
                // A size of 0 means the rest of the buffer from the offset: offset 256 in a
                // 1024-byte buffer binds 768 bytes.
                out.size = entry.size == 0 ? WGPU_WHOLE_SIZE : entry.size;
            }
            else if (entry.textureView != nullptr)
                out.textureView = static_cast<WebGpuTextureView*>(entry.textureView)->handle;
            else if (entry.sampler != nullptr)
                out.sampler = static_cast<WebGpuSampler*>(entry.sampler)->handle;
            else
                return ErrorCode::InvalidArgument;
            built.PushBack(out);
        }
        WGPUBindGroupDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.layout = m_layout->handle;
        descriptor.entryCount = built.Size();
        descriptor.entries = built.Data();
        handle = procs->wgpuDeviceCreateBindGroup(device, &descriptor);
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuBindGroup::Release()
    {
        if (handle != nullptr)
            procs->wgpuBindGroupRelease(handle);
        handle = nullptr;
    }

    // --- pipeline layouts ---

    ErrorCode WebGpuPipelineLayout::Init(const WebGpuProcs* table, WGPUDevice device, const PipelineLayoutDesc& desc,
                                         bool emulatePushConstants)
    {
        procs = table;
        core::Array<WGPUBindGroupLayout> listed;
        for (BindGroupLayout* layout : desc.bindGroupLayouts)
        {
            if (layout == nullptr)
                return ErrorCode::InvalidArgument;
            // The position in this list is the group index that shaders use, so the order must be
            // kept.
            listed.PushBack(static_cast<WebGpuBindGroupLayout*>(layout)->handle);
        }
        // The ranges are folded into one block that starts at 0 and reaches the furthest end,
        // visible to the union of their stages. Ranges of 64 bytes at offset 0 and 16 bytes at
        // offset 64 give a size of 80.
        u32 size = 0;
        u32 stages = 0;
        u32 groupIndex = 0;
        for (const PushConstantRange& range : desc.pushConstantRanges)
        {
            stages |= range.stages;
            // Added in 64 bits so that a large offset cannot wrap. Offset 0xFFFFFFF0 with size
            // 0x20 ends at 0x100000010 and is clamped to 0xFFFFFFFF, where a 32-bit sum would give
            // 0x10.
            u64 end = u64(range.offset) + range.size;
            if (end > size)
                size = end > ~u32(0) ? ~u32(0) : static_cast<u32>(end);
            // There is one block and so one group: with several ranges, the last one's index
            // counts.
            groupIndex = range.groupIndex;
        }
        if (!desc.pushConstantRanges.IsEmpty())
        {
            // With native immediates the size alone is enough; no extra group is added and
            // groupIndex is not used.
            if (!emulatePushConstants)
                immediateSize = size;
            else
            {
                // Emulation puts the block in a uniform buffer, alone at binding 0 of its own
                // group.
                WGPUBindGroupLayoutEntry entry{};
                entry.binding = 0;
                entry.visibility = ToWGPUStages(stages);
                entry.buffer.type = WGPUBufferBindingType_Uniform;
                WGPUBindGroupLayoutDescriptor uniform{};
                // A null pointer with WGPU_STRLEN is the library's form for no label.
                uniform.label = WGPUStringView{nullptr, WGPU_STRLEN};
                uniform.entryCount = 1;
                uniform.entries = &entry;
                // Held in the member at once, so Release can still free it if a later step fails.
                pushConstants.layout = procs->wgpuDeviceCreateBindGroupLayout(device, &uniform);
                if (pushConstants.layout == nullptr)
                    return ErrorCode::Unknown;
                // Group layouts are listed without gaps, so empty ones fill the space up to the
                // requested index. With two layouts and groupIndex 3, one placeholder goes in at
                // index 2 and the push constants follow at 3.
                while (listed.Size() < groupIndex)
                {
                    WGPUBindGroupLayoutDescriptor empty{};
                    empty.label = WGPUStringView{nullptr, WGPU_STRLEN};
                    WGPUBindGroupLayout placeholder = procs->wgpuDeviceCreateBindGroupLayout(device, &empty);
                    if (placeholder == nullptr)
                        return ErrorCode::Unknown;
                    // Recorded separately because this object created it and must release it; the
                    // caller's layouts in the list are not released here.
                    placeholders.PushBack(placeholder);
                    listed.PushBack(placeholder);
                }
                // The group index falls on one of the pipeline's own groups.
                if (groupIndex < listed.Size())
                    return ErrorCode::InvalidArgument;
                // The list now holds exactly groupIndex layouts, so this one lands at that index.
                listed.PushBack(pushConstants.layout);
                // Set once the group has its place. Pipelines take over this record in their own
                // Init, so the layout must be initialised before them.
                pushConstants.groupIndex = static_cast<i32>(groupIndex);
                pushConstants.size = size;
            }
        }
        WGPUPipelineLayoutDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.bindGroupLayoutCount = listed.Size();
        descriptor.bindGroupLayouts = listed.Data();
        descriptor.immediateSize = immediateSize;
        handle = procs->wgpuDeviceCreatePipelineLayout(device, &descriptor);
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuPipelineLayout::Release()
    {
        // Besides its own handle, this frees the layouts that Init created for emulation. Layouts
        // passed in by the caller stay untouched.
        if (handle != nullptr)
            procs->wgpuPipelineLayoutRelease(handle);
        handle = nullptr;
        if (pushConstants.layout != nullptr)
            procs->wgpuBindGroupLayoutRelease(pushConstants.layout);
        pushConstants.layout = nullptr;
        for (WGPUBindGroupLayout placeholder : placeholders)
            procs->wgpuBindGroupLayoutRelease(placeholder);
        placeholders.Clear();
    }

    // --- shader modules ---

    ErrorCode WebGpuShaderModule::Init(const WebGpuProcs* table, WGPUDevice device, const ShaderModuleDesc& desc)
    {
        procs = table;
        entryPoint = core::WideString(desc.entryPoint);
        WGPUShaderSourceSPIRV spirv{};
        WGPUShaderSourceWGSL wgsl{};
        WGPUShaderModuleDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        u32 first = 0;
        // Copied out with memcpy because the code bytes need not be aligned for a u32. Code
        // shorter than four bytes leaves first at 0 and is handled as WGSL.
        if (desc.code.Size() >= 4)
            std::memcpy(&first, desc.code.Data(), 4);
        // 0x07230203 is the SPIR-V magic number in native byte order; anything else is passed on
        // as WGSL text.
        if (desc.code.Size() >= 4 && first == 0x07230203u)
        {
            if (!procs->m_spirvInstance)
                return ErrorCode::NotSupported;
            spirv.chain.sType = WGPUSType_ShaderSourceSPIRV;
            // Counted in 32-bit words, not bytes: 1024 bytes give 256.
            spirv.codeSize = static_cast<u32>(desc.code.Size() / 4);
            spirv.code = reinterpret_cast<const uint32_t*>(desc.code.Data());
            // Both source structs are declared outside the branches because the descriptor keeps a
            // pointer to one of them until the create call.
            descriptor.nextInChain = &spirv.chain;
        }
        else
        {
            wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
            // The length is passed explicitly, so the text needs no terminating zero.
            wgsl.code = WGPUStringView{reinterpret_cast<const char*>(desc.code.Data()), desc.code.Size()};
            descriptor.nextInChain = &wgsl.chain;
        }
        handle = procs->wgpuDeviceCreateShaderModule(device, &descriptor);
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuShaderModule::Release()
    {
        if (handle != nullptr)
            procs->wgpuShaderModuleRelease(handle);
        handle = nullptr;
    }

    // --- translation tables ---

    WGPUVertexFormat ToWGPUVertexFormat(VertexFormat format)
    {
        // The interface's formats are the library's two- and four-component ones, then the 32-bit ones.
        static constexpr u8 kTable[30] = {2,  3,  5,  6,  8,  9,  11, 12, 14, 15, 17, 18, 20, 21, 23,
                                          24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
        // The enum value is the position in the table, so the table must follow the order of
        // VertexFormat. Values of 30 and up fall back to Float32.
        u32 index = static_cast<u32>(format);
        return index < 30 ? kTable[index] : WGPUVertexFormat_Float32;
    }

    WGPUPrimitiveTopology ToWGPUTopology(PrimitiveTopology topology)
    {
        switch (topology)
        {
        case PrimitiveTopology::PointList:
            return WGPUPrimitiveTopology_PointList;
        case PrimitiveTopology::LineList:
            return WGPUPrimitiveTopology_LineList;
        case PrimitiveTopology::LineStrip:
            return WGPUPrimitiveTopology_LineStrip;
        case PrimitiveTopology::TriangleStrip:
            return WGPUPrimitiveTopology_TriangleStrip;
        default:
            return WGPUPrimitiveTopology_TriangleList;
        }
    }

    // Relies on both enums listing the eight functions in the same order, with the library's
    // starting at Never. Value 0 gives Never and 7 gives Always, which larger values also get.
    WGPUCompareFunction ToWGPUCompare(CompareFunction compare)
    {
        u32 value = static_cast<u32>(compare);
        return value <= 7 ? WGPUCompareFunction_Never + value : WGPUCompareFunction_Always;
    }

    WGPUStencilOperation ToWGPUStencilOperation(StencilOperation operation)
    {
        // Keep, Zero, Replace, IncrementClamp, DecrementClamp, Invert, IncrementWrap, DecrementWrap.
        static constexpr u8 kTable[8] = {1, 2, 3, 5, 6, 4, 7, 8};
        // A fixed offset would not do here, because the library numbers Invert ahead of the two
        // clamping operations. Unknown values get 1, the same as Keep.
        u32 value = static_cast<u32>(operation);
        return value < 8 ? kTable[value] : 1;
    }

    WGPUBlendFactor ToWGPUBlendFactor(BlendFactor factor)
    {
        // The library reserves 0 for undefined, so its factors sit one above the interface's, and
        // the order of both must stay the same. Values 0 to 12 become 1 to 13.
        u32 value = static_cast<u32>(factor);
        return value <= 12 ? value + 1 : 2;
    }

    WGPUBlendOperation ToWGPUBlendOperation(BlendOperation operation)
    {
        // Shifted by one like the blend factors. An unknown operation gets the same result as
        // value 0.
        u32 value = static_cast<u32>(operation);
        return value <= 4 ? value + 1 : 1;
    }

    // --- pipelines ---

    namespace
    {
        // The stage's entry point, else the module's; empty when neither names one.
        StringView EntryPointOf(const ShaderStageDesc& stage)
        {
            // Callers must have checked stage.module for null, as the fallback reads it. The view
            // refers to a string held by the stage or the module, which must outlive the
            // pipeline's create call.
            if (!stage.entryPoint.IsEmpty())
                return stage.entryPoint;
            return StringView(stage.module->entryPoint);
        }

        WGPUStencilFaceState ToWGPUFace(const StencilFaceState& face)
        {
            WGPUStencilFaceState out{};
            out.compare = ToWGPUCompare(face.compare);
            out.failOp = ToWGPUStencilOperation(face.failOp);
            out.depthFailOp = ToWGPUStencilOperation(face.depthFailOp);
            out.passOp = ToWGPUStencilOperation(face.passOp);
            return out;
        }
    } // namespace

    ErrorCode WebGpuRenderPipeline::Init(const WebGpuProcs* table, WGPUDevice device, const RenderPipelineDesc& desc)
    {
        procs = table;
        // Must come before EntryPointOf, which reads through the module pointer.
        if (desc.layout == nullptr || desc.vertex.module == nullptr)
            return ErrorCode::InvalidArgument;
        // WebGPU has no wireframe fill mode.
        if (desc.fillMode == FillMode::Wireframe)
            return ErrorCode::NotSupported;
        StringView vertexEntry = EntryPointOf(desc.vertex);
        if (vertexEntry.IsEmpty())
            return ErrorCode::InvalidArgument;
        const WebGpuPipelineLayout* layout = static_cast<const WebGpuPipelineLayout*>(desc.layout);
        // Taken over without a reference of its own: the group layout inside still belongs to the
        // pipeline layout, and this class's Release does not free it.
        pushConstants = layout->pushConstants;

        // Attributes of all buffers go into one array before any address is taken. Filling it
        // while building the buffer layouts could move the storage and leave earlier pointers
        // dangling.
        core::Array<WGPUVertexAttribute> attributes;
        for (const VertexBufferLayout& buffer : desc.vertexBuffers)
            for (const VertexAttribute& attribute : buffer.attributes)
            {
                WGPUVertexAttribute out{};
                out.format = ToWGPUVertexFormat(attribute.format);
                out.offset = attribute.offset;
                out.shaderLocation = attribute.shaderLocation;
                attributes.PushBack(out);
            }
        core::Array<WGPUVertexBufferLayout> buffers;
        usize next = 0;
        for (const VertexBufferLayout& buffer : desc.vertexBuffers)
        {
            WGPUVertexBufferLayout out{};
            out.stepMode = buffer.stepMode == VertexStepMode::Instance ? WGPUVertexStepMode_Instance : WGPUVertexStepMode_Vertex;
            out.arrayStride = buffer.stride;
            out.attributeCount = buffer.attributes.Size();
            // Each buffer points at its own run within the shared array. With buffers of 3 and 2
            // attributes, the second starts at index 3.
            out.attributes = attributes.Data() + next;
            next += buffer.attributes.Size();
            buffers.PushBack(out);
        }

        WGPURenderPipelineDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.layout = layout->handle;
        descriptor.vertex.module = static_cast<WebGpuShaderModule*>(desc.vertex.module)->handle;
        descriptor.vertex.entryPoint = WGPUStringView{vertexEntry.Data(), vertexEntry.Size()};
        descriptor.vertex.bufferCount = buffers.Size();
        descriptor.vertex.buffers = buffers.Data();
        descriptor.primitive.topology = ToWGPUTopology(desc.topology);
        bool strip = desc.topology == PrimitiveTopology::LineStrip || desc.topology == PrimitiveTopology::TriangleStrip;
        // WebGPU wants an index format for strips that are drawn indexed, to know the restart
        // value, and requires it undefined for lists. Strips are fixed at 32-bit indices.
        descriptor.primitive.stripIndexFormat = strip ? WGPUIndexFormat_Uint32 : WGPUIndexFormat_Undefined;
        descriptor.primitive.frontFace = desc.frontFace != FrontFace::CounterClockwise ? WGPUFrontFace_CW : WGPUFrontFace_CCW;
        descriptor.primitive.cullMode = desc.cullMode == CullMode::Front  ? WGPUCullMode_Front
                                        : desc.cullMode == CullMode::Back ? WGPUCullMode_Back
                                                                          : WGPUCullMode_None;
        // The sense is inverted: turning depth clipping off asks for unclipped depth, which WebGPU
        // accepts only on a device with the depth-clip-control feature.
        descriptor.primitive.unclippedDepth = desc.depthClip ? 0 : 1;

        // Declared outside the branch because the descriptor points at it until the create call.
        // Without depth-stencil the pointer stays null.
        WGPUDepthStencilState depthStencil{};
        if (desc.hasDepthStencil)
        {
            const DepthStencilState& ds = desc.depthStencil;
            depthStencil.format = ToWGPUTextureFormat(ds.format);
            depthStencil.depthWriteEnabled = ds.depthWriteEnable ? 1 : 0;
            // WebGPU has no separate switch for the depth test, so a disabled test becomes a
            // comparison that always passes. The write flag is passed on independently.
            depthStencil.depthCompare = ds.depthTestEnable ? ToWGPUCompare(ds.depthCompare) : WGPUCompareFunction_Always;
            depthStencil.stencilReadMask = ds.stencilEnable ? ds.stencilReadMask : 0;
            depthStencil.stencilWriteMask = ds.stencilEnable ? ds.stencilWriteMask : 0;
            depthStencil.stencilFront = ToWGPUFace(ds.stencilFront);
            depthStencil.stencilBack = ToWGPUFace(ds.stencilBack);
            depthStencil.depthBias = ds.depthBias;
            depthStencil.depthBiasSlopeScale = ds.depthBiasSlopeScale;
            depthStencil.depthBiasClamp = ds.depthBiasClamp;
            descriptor.depthStencil = &depthStencil;
        }
        descriptor.multisample.count = desc.sampleCount;
        descriptor.multisample.mask = EffectiveSampleMask(desc.sampleMask);
        descriptor.multisample.alphaToCoverageEnabled = desc.alphaToCoverage ? 1 : 0;

        // The fragment state and both arrays live at this level for the same reason as
        // depthStencil. Without a fragment stage the pointer stays null and the colour targets are
        // not read.
        WGPUFragmentState fragment{};
        core::Array<WGPUBlendState> blends;
        core::Array<WGPUColorTargetState> targets;
        if (desc.hasFragment)
        {
            if (desc.fragment.module == nullptr)
                return ErrorCode::InvalidArgument;
            StringView fragmentEntry = EntryPointOf(desc.fragment);
            if (fragmentEntry.IsEmpty())
                return ErrorCode::InvalidArgument;
            // Sized in full before the loop because targets keep pointers to its elements, which
            // growth could move. It has one slot per target, so the indices match even where
            // blending is off.
            blends.Resize(desc.colorTargets.Size(), WGPUBlendState{});
            for (usize i = 0; i < desc.colorTargets.Size(); ++i)
            {
                const ColorTargetState& target = desc.colorTargets[i];
                WGPUColorTargetState out{};
                out.format = ToWGPUTextureFormat(target.format);
                // With blending off, the blend pointer stays null, and the library then writes the
                // colour unblended.
                if (target.blendEnable)
                {
                    WGPUBlendState& blend = blends[i];
                    blend.color = {ToWGPUBlendOperation(target.colorOperation), ToWGPUBlendFactor(target.srcColorFactor),
                                   ToWGPUBlendFactor(target.dstColorFactor)};
                    blend.alpha = {ToWGPUBlendOperation(target.alphaOperation), ToWGPUBlendFactor(target.srcAlphaFactor),
                                   ToWGPUBlendFactor(target.dstAlphaFactor)};
                    out.blend = &blend;
                }
                // Keeps the four channel bits and drops higher ones, which the library would
                // reject: 0x1F becomes 0xF.
                out.writeMask = target.writeMask & 0xFu;
                targets.PushBack(out);
            }
            fragment.module = static_cast<WebGpuShaderModule*>(desc.fragment.module)->handle;
            fragment.entryPoint = WGPUStringView{fragmentEntry.Data(), fragmentEntry.Size()};
            fragment.targetCount = targets.Size();
            fragment.targets = targets.Data();
            descriptor.fragment = &fragment;
        }
        handle = procs->wgpuDeviceCreateRenderPipeline(device, &descriptor);
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuRenderPipeline::Release()
    {
        if (handle != nullptr)
            procs->wgpuRenderPipelineRelease(handle);
        handle = nullptr;
    }

    ErrorCode WebGpuComputePipeline::Init(const WebGpuProcs* table, WGPUDevice device, const ComputePipelineDesc& desc)
    {
        procs = table;
        // Same order as for render pipelines: the module is checked before EntryPointOf reads it.
        if (desc.layout == nullptr || desc.compute.module == nullptr)
            return ErrorCode::InvalidArgument;
        StringView entry = EntryPointOf(desc.compute);
        if (entry.IsEmpty())
            return ErrorCode::InvalidArgument;
        const WebGpuPipelineLayout* layout = static_cast<const WebGpuPipelineLayout*>(desc.layout);
        // Borrowed from the pipeline layout as in the render pipeline; Release below leaves it
        // alone.
        pushConstants = layout->pushConstants;
        WGPUComputePipelineDescriptor descriptor{};
        descriptor.label = LabelView(desc.label);
        descriptor.layout = layout->handle;
        descriptor.compute.module = static_cast<WebGpuShaderModule*>(desc.compute.module)->handle;
        descriptor.compute.entryPoint = WGPUStringView{entry.Data(), entry.Size()};
        handle = procs->wgpuDeviceCreateComputePipeline(device, &descriptor);
        return handle != nullptr ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    void WebGpuComputePipeline::Release()
    {
        if (handle != nullptr)
            procs->wgpuComputePipelineRelease(handle);
        handle = nullptr;
    }
} // namespace rhi::webgpu
