// Binding numbers, bind groups, pipeline layouts with push constants, shader modules and pipelines.

#include "WebGpuTestSupport.h"

using namespace rhi;
using namespace rhi::webgpu;
using namespace webgputest;

namespace
{
    // Base fixture for the tests below. It adds a device to the fake backend, and the tests then
    // read from `state` what the library was last handed, so most checks compare translated
    // descriptors rather than any rendering result.
    class WebGpuPipelineTest : public FakeBackendTest
    {
    protected:
        void SetUp() override
        {
            FakeBackendTest::SetUp();
            MakeDevice();
        }
        // Creates a layout and checks both the error code and that a layout comes back exactly
        // when Ok is expected. A refused call therefore returns null. The caller destroys a layout
        // it receives. The entries arrive by value, so the span in the description points at
        // storage that lives through the call. The checks are EXPECT because an ASSERT cannot be
        // used in a function that returns a value.
        BindGroupLayout* MakeLayout(std::vector<BindGroupLayoutEntry> entries, ErrorCode expected = ErrorCode::Ok)
        {
            BindGroupLayoutDesc desc;
            desc.entries = Span<const BindGroupLayoutEntry>(entries.data(), entries.size());
            BindGroupLayout* layout = nullptr;
            EXPECT_EQ(device->CreateBindGroupLayout(desc, &layout), expected);
            EXPECT_EQ(layout != nullptr, expected == ErrorCode::Ok);
            return layout;
        }
        // A pipeline layout over `groups` with push constants at `groupIndex` (ranges {0, 16} and {64, 32}).
        ErrorCode MakePipelineLayout(std::vector<BindGroupLayout*> groups, u32 groupIndex, PipelineLayout** out)
        {
            // Both ranges carry the same group index. The block has to reach the end of the
            // furthest range, 64 + 32 = 96 bytes, which is the size the tests below look for. It
            // is not the sum of the two sizes, 48, because the gap between 16 and 64 counts too.
            PushConstantRange ranges[2] = {{ShaderStage::Vertex, 0, 16, groupIndex}, {ShaderStage::Fragment, 64, 32, groupIndex}};
            PipelineLayoutDesc desc;
            desc.bindGroupLayouts = Span<BindGroupLayout* const>(groups.data(), groups.size());
            desc.pushConstantRanges = Span<const PushConstantRange>(ranges, 2);
            return device->CreatePipelineLayout(desc, out);
        }
    };

    // Several entries may share an rhi index as long as their classes differ, because each class
    // is moved to its own block of a hundred numbers. An index that would run into the next block
    // has to be refused, or two resources could end up on one binding.
    TEST_F(WebGpuPipelineTest, BindingClassesTakeTheirOwnNumbersAndLargeIndicesAreRefused)
    {
        BindGroupLayoutEntry storageTexture;
        storageTexture.binding = 2;
        storageTexture.type = BindingType::StorageTexture;
        storageTexture.storageFormat = TextureFormat::RGBA8Unorm;
        BindGroupLayoutEntry arrayTexture = BindGroupLayoutEntry::SampledTexture(1, ShaderStage::Fragment,
                                                                                TextureViewDimension::View1DArray);
        BindGroupLayout* layout = MakeLayout({BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex),
                                              BindGroupLayoutEntry::SampledTexture(0, ShaderStage::Fragment,
                                                                                   TextureViewDimension::View2D),
                                              BindGroupLayoutEntry::Sampler(0, ShaderStage::Fragment), storageTexture,
                                              arrayTexture});
        std::vector<u32> bindings;
        for (const WGPUBindGroupLayoutEntry& entry : state->lastLayoutEntries)
            bindings.push_back(entry.binding);
        // The order of the entries is kept and each number is the index plus the base of its
        // class: uniform buffer 0 stays 0, sampled texture 0 becomes 100, sampler 0 becomes 300,
        // storage texture 2 becomes 202 and sampled texture 1 becomes 101.
        EXPECT_EQ(bindings, (std::vector<u32>{0, 100, 300, 202, 101}));
        EXPECT_EQ(state->lastLayoutEntries[0].buffer.type, WGPUBufferBindingType_Uniform);
        EXPECT_EQ(state->lastLayoutEntries[0].visibility, WGPUShaderStage_Vertex);
        EXPECT_EQ(state->lastLayoutEntries[3].storageTexture.access, WGPUStorageTextureAccess_ReadWrite);
        EXPECT_EQ(state->lastLayoutEntries[3].storageTexture.format, WGPUTextureFormat_RGBA8Unorm);
        // WebGPU has no view dimension for arrays of 1D textures, so the entry is left at 0, the
        // undefined value, and creating the layout still succeeds.
        EXPECT_EQ(state->lastLayoutEntries[4].texture.viewDimension, 0u);
        EXPECT_EQ(layout->entries().Size(), 5u);
        device->DestroyBindGroupLayout(&layout);

        struct Case
        {
            u32 binding;
            u32 count;
            BindingType type;
            ErrorCode expected;
        };
        // Index 99 is the last that fits a block; uniform buffer 100 would take the number of
        // sampled texture 0. A count of 0 is accepted like 1, while 2 and 4 are refused because
        // binding arrays are not supported. Sampler 250 shows that the index limit also holds when
        // the count is 0. The last two rows are binding types with no counterpart here.
        const Case cases[] = {
            {99, 1, BindingType::SampledTexture, ErrorCode::Ok},
            {100, 1, BindingType::UniformBuffer, ErrorCode::InvalidArgument},
            {250, 0, BindingType::Sampler, ErrorCode::InvalidArgument},
            {0, 0, BindingType::UniformBuffer, ErrorCode::Ok},
            {0, 2, BindingType::UniformBuffer, ErrorCode::NotSupported},
            {0, 4, BindingType::UniformBuffer, ErrorCode::NotSupported},
            {0, 0, BindingType::BindlessSampledTextures, ErrorCode::NotSupported},
            {0, 0, BindingType::AccelStruct, ErrorCode::NotSupported},
        };
        for (const Case& c : cases)
        {
            BindGroupLayoutEntry entry;
            entry.binding = c.binding;
            entry.count = c.count;
            entry.type = c.type;
            BindGroupLayout* made = MakeLayout({entry}, c.expected);
            // For the refused rows `made` is null, so this also runs the destroy call on a layout
            // that was never created.
            device->DestroyBindGroupLayout(&made);
        }
        // Three calls reach the library: the five-entry layout above and the two Ok rows. The six
        // refused rows must be turned down before any library call.
        EXPECT_EQ(state->Count("wgpuDeviceCreateBindGroupLayout"), 3u);
    }

    // Each row fills one kind of binding, and the other kinds of the same library entry must stay
    // zero. An entry with two kinds set would not be a valid WebGPU layout entry.
    TEST_F(WebGpuPipelineTest, LayoutEntriesTakeTheKindOfTheirBindingType)
    {
        struct Case
        {
            BindingType type;
            bool flag; // hasDynamicOffset for buffers, multisampled for textures, nonFiltering for samplers
            TextureSampleType sampleType;
            // The library number expected for rhi index 5, so the base is this value minus 5: 0
            // for uniform buffers, 100 for sampled textures and read-only storage buffers, 200 for
            // writable storage buffers and both kinds of storage texture, 300 for samplers.
            u32 binding;
            WGPUBufferBindingType buffer;
            WGPUTextureSampleType texture;
            WGPUStorageTextureAccess access;
            WGPUSamplerBindingType sampler;
        };
        const TextureSampleType f = TextureSampleType::Float;
        // A zero in one of the last four columns means that this kind must be left unset. The row
        // with sample type 9 has no matching enumerator and is expected to fall back to Float.
        const Case cases[] = {
            {BindingType::UniformBuffer, true, f, 5, WGPUBufferBindingType_Uniform, 0, 0, 0},
            {BindingType::ReadOnlyStorageBuffer, false, f, 105, WGPUBufferBindingType_ReadOnlyStorage, 0, 0, 0},
            {BindingType::StorageBuffer, true, f, 205, WGPUBufferBindingType_Storage, 0, 0, 0},
            {BindingType::SampledTexture, true, TextureSampleType::Depth, 105, 0, WGPUTextureSampleType_Depth, 0, 0},
            {BindingType::SampledTexture, false, TextureSampleType::UnfilterableFloat, 105, 0,
             WGPUTextureSampleType_UnfilterableFloat, 0, 0},
            {BindingType::SampledTexture, false, TextureSampleType::Sint, 105, 0, WGPUTextureSampleType_Sint, 0, 0},
            {BindingType::SampledTexture, false, static_cast<TextureSampleType>(9), 105, 0, WGPUTextureSampleType_Float, 0, 0},
            {BindingType::ReadOnlyStorageTexture, false, f, 205, 0, 0, WGPUStorageTextureAccess_ReadOnly, 0},
            {BindingType::StorageTexture, false, f, 205, 0, 0, WGPUStorageTextureAccess_ReadWrite, 0},
            {BindingType::Sampler, false, f, 305, 0, 0, 0, WGPUSamplerBindingType_Filtering},
            {BindingType::Sampler, true, f, 305, 0, 0, 0, WGPUSamplerBindingType_NonFiltering},
            {BindingType::ComparisonSampler, false, f, 305, 0, 0, 0, WGPUSamplerBindingType_Comparison},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << static_cast<u32>(c.type) << " " << c.flag);
            BindGroupLayoutEntry entry;
            entry.binding = 5;
            entry.visibility = ShaderStage::Fragment | ShaderStage::Compute;
            entry.type = c.type;
            entry.sampleType = c.sampleType;
            // The cube dimension and the storage format are set in every row, even for buffers and
            // samplers. The checks below can then tell whether a field leaks into a kind it does
            // not belong to.
            entry.viewDimension = TextureViewDimension::ViewCube;
            entry.storageFormat = TextureFormat::R32Float;
            // One flag drives all three options, so a uniform buffer row with the flag set also
            // says multisampled and nonFiltering. Only the option that belongs to the row's own
            // kind may come through.
            entry.hasDynamicOffset = entry.multisampled = entry.nonFiltering = c.flag;
            BindGroupLayout* layout = MakeLayout({entry});
            // An ASSERT, because the next line takes a reference to element 0 and must not run on
            // an empty list.
            ASSERT_EQ(state->lastLayoutEntries.size(), 1u);
            const WGPUBindGroupLayoutEntry& out = state->lastLayoutEntries[0];
            EXPECT_EQ(out.binding, c.binding);
            EXPECT_EQ(out.visibility, WGPUShaderStage_Fragment | WGPUShaderStage_Compute);
            EXPECT_EQ(out.buffer.type, c.buffer);
            EXPECT_EQ(out.buffer.hasDynamicOffset, c.buffer != 0 && c.flag ? 1u : 0u);
            EXPECT_EQ(out.texture.sampleType, c.texture);
            EXPECT_EQ(out.texture.multisampled, c.texture != 0 && c.flag ? 1u : 0u);
            EXPECT_EQ(out.texture.viewDimension, c.texture != 0 ? WGPUTextureViewDimension_Cube : 0u);
            EXPECT_EQ(out.storageTexture.access, c.access);
            EXPECT_EQ(out.storageTexture.format, c.access != 0 ? ToWGPUTextureFormat(TextureFormat::R32Float) : 0u);
            EXPECT_EQ(out.sampler.type, c.sampler);
            device->DestroyBindGroupLayout(&layout);
        }
    }

    // The group entries built here name no binding number. Entry i takes the number of entry i in
    // the layout, so the order of the two lists must agree, and so must their lengths.
    TEST_F(WebGpuPipelineTest, BindGroupsMatchTheirLayoutByPosition)
    {
        BindGroupLayout* layout = MakeLayout({BindGroupLayoutEntry::UniformBuffer(3, ShaderStage::Vertex),
                                              BindGroupLayoutEntry::Sampler(1, ShaderStage::Fragment)});
        BufferDesc bufferDesc;
        bufferDesc.size = 64;
        bufferDesc.usage = BufferUsage::Uniform;
        Buffer* buffer = nullptr;
        ASSERT_EQ(device->CreateBuffer(bufferDesc, &buffer), ErrorCode::Ok);
        Sampler* sampler = nullptr;
        ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &sampler), ErrorCode::Ok);
        TextureDesc textureDesc = TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, "");
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(textureDesc, &texture), ErrorCode::Ok);
        TextureView* view = nullptr;
        TextureViewDesc viewDesc;
        viewDesc.dimension = TextureViewDimension::View2D;
        ASSERT_EQ(device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);

        BindGroupEntry entries[2] = {BindGroupEntry::FromBuffer(buffer, 16, 0), BindGroupEntry::FromSampler(sampler)};
        entries[0].textureView = view; // the buffer wins
        BindGroupDesc desc;
        desc.layout = layout;
        desc.entries = entries;
        desc.entryCount = 2;
        BindGroup* group = nullptr;
        ASSERT_EQ(device->CreateBindGroup(desc, &group), ErrorCode::Ok);
        EXPECT_EQ(group->layout(), layout);
        ASSERT_EQ(state->lastGroupEntries.size(), 2u);
        // Position 0 of the layout is uniform buffer 3, which keeps its number. Position 1 is
        // sampler 1, which becomes 300 + 1 = 301.
        EXPECT_EQ(state->lastGroupEntries[0].binding, 3u);
        EXPECT_EQ(state->lastGroupEntries[0].buffer, static_cast<WebGpuBuffer*>(buffer)->handle);
        EXPECT_EQ(state->lastGroupEntries[0].textureView, nullptr);
        EXPECT_EQ(state->lastGroupEntries[0].offset, 16u);
        // The entry was made with offset 16 and size 0. A size of 0 stands for the rest of the
        // buffer and is handed on as WGPU_WHOLE_SIZE, here covering bytes 16 to 63 of the 64.
        EXPECT_EQ(state->lastGroupEntries[0].size, WGPU_WHOLE_SIZE);
        EXPECT_EQ(state->lastGroupEntries[1].binding, 301u);
        device->DestroyBindGroup(&group);

        BindGroup* refused = nullptr;
        // One entry against a layout of two is refused; a group must fill every position of its
        // layout.
        desc.entryCount = 1;
        EXPECT_EQ(device->CreateBindGroup(desc, &refused), ErrorCode::InvalidArgument);
        desc.entryCount = 2;
        // `desc.entries` still points at this array, so emptying the element changes the
        // description. An entry with neither buffer, sampler nor view is refused even though the
        // count matches again.
        entries[1] = BindGroupEntry{};
        EXPECT_EQ(device->CreateBindGroup(desc, &refused), ErrorCode::InvalidArgument);
        desc.layout = nullptr;
        EXPECT_EQ(device->CreateBindGroup(desc, &refused), ErrorCode::InvalidArgument);
        EXPECT_EQ(refused, nullptr);

        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
        device->DestroySampler(&sampler);
        device->DestroyBuffer(&buffer);
        device->DestroyBindGroupLayout(&layout);
    }

    // With emulation the push constants become a uniform buffer in a bind group of their own,
    // placed at the index the ranges name. If that index lies beyond the caller's groups, empty
    // layouts fill the gap, since the library takes groups as one list without holes.
    TEST_F(WebGpuPipelineTest, EmulatedPushConstantsTakeTheirGroupBehindPlaceholders)
    {
        device->m_emulatePushConstants = true;
        BindGroupLayout* a = MakeLayout({BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex)});
        BindGroupLayout* b = MakeLayout({BindGroupLayoutEntry::UniformBuffer(1, ShaderStage::Vertex)});
        struct Case
        {
            u32 groupIndex;
            ErrorCode expected;
            size_t groups;
            size_t placeholders;
        };
        // Layouts a and b occupy groups 0 and 1. Index 2 follows directly, giving 3 groups and no
        // filler. Index 4 leaves 2 and 3 open, giving 5 groups with 2 placeholders. Index 1 is
        // already taken by b and is refused.
        const Case cases[] = {{2, ErrorCode::Ok, 3, 0}, {4, ErrorCode::Ok, 5, 2}, {1, ErrorCode::InvalidArgument, 0, 0}};
        for (const Case& c : cases)
        {
            // Counts releases, not live layouts. Each row looks at the difference from this value,
            // so releases made by earlier rows do not matter.
            size_t layoutsBefore = state->Count("wgpuBindGroupLayoutRelease");
            PipelineLayout* layout = nullptr;
            EXPECT_EQ(MakePipelineLayout({a, b}, c.groupIndex, &layout), c.expected);
            if (c.expected != ErrorCode::Ok)
            {
                EXPECT_EQ(layout, nullptr);
                // The push-constant layout made before the refusal is released.
                EXPECT_EQ(state->Count("wgpuBindGroupLayoutRelease") - layoutsBefore, 1u);
                continue;
            }
            WebGpuPipelineLayout* own = static_cast<WebGpuPipelineLayout*>(layout);
            EXPECT_EQ(state->lastPipelineLayoutGroups, c.groups);
            EXPECT_EQ(state->lastImmediateSize, 0u);
            EXPECT_EQ(own->placeholders.Size(), c.placeholders);
            // The index is signed because -1 stands for a layout that has no push-constant group,
            // as the native case in the next test shows.
            EXPECT_EQ(own->pushConstants.groupIndex, static_cast<i32>(c.groupIndex));
            EXPECT_EQ(own->pushConstants.size, 96u);
            ASSERT_NE(own->pushConstants.layout, nullptr);
            // The fake keeps only the entries of the layout created last. With placeholders that
            // is an empty placeholder, so the list has 0 entries; without them it is the
            // push-constant layout with its single uniform buffer. This holds only while the
            // placeholders are created after the push-constant layout.
            EXPECT_EQ(state->lastLayoutEntries.size(), c.placeholders > 0 ? 0u : 1u);
            if (c.placeholders == 0)
            {
                // The push-constant group is seen by every stage a range names.
                ASSERT_EQ(state->lastLayoutEntries.size(), 1u);
                EXPECT_EQ(state->lastLayoutEntries[0].visibility, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment);
                EXPECT_EQ(state->lastLayoutEntries[0].buffer.type, WGPUBufferBindingType_Uniform);
            }
            device->DestroyPipelineLayout(&layout);
            // Destroying the pipeline layout releases what it made itself: the push-constant
            // layout and its placeholders, 1 + 2 = 3 for index 4. The caller's layouts a and b are
            // not among them and are destroyed after the loop.
            EXPECT_EQ(state->Count("wgpuBindGroupLayoutRelease") - layoutsBefore, 1 + c.placeholders);
        }
        device->DestroyBindGroupLayout(&a);
        device->DestroyBindGroupLayout(&b);
    }

    // With native immediates the ranges turn into a byte count on the pipeline layout. The group
    // index in the ranges is then not used: it says 1, yet no group is created, no placeholder is
    // added and the stored index is -1.
    TEST_F(WebGpuPipelineTest, NativeImmediatesNeedNoGroup)
    {
        device->m_hasImmediates = true;
        PipelineLayout* layout = nullptr;
        ASSERT_EQ(MakePipelineLayout({}, 1, &layout), ErrorCode::Ok);
        WebGpuPipelineLayout* own = static_cast<WebGpuPipelineLayout*>(layout);
        EXPECT_EQ(state->lastImmediateSize, 96u);
        EXPECT_EQ(state->lastPipelineLayoutGroups, 0u);
        EXPECT_EQ(own->pushConstants.groupIndex, -1);
        EXPECT_EQ(own->pushConstants.layout, nullptr);
        device->DestroyPipelineLayout(&layout);

        // A null pointer inside the list of group layouts is refused, in contrast to an empty
        // list, which was accepted above.
        BindGroupLayout* none = nullptr;
        PipelineLayoutDesc desc;
        desc.bindGroupLayouts = Span<BindGroupLayout* const>(&none, 1);
        EXPECT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::InvalidArgument);
    }

    TEST_F(WebGpuPipelineTest, PushConstantsAreNativeOnlyWithImmediatesAndWithoutTheWgslSwitch)
    {
        struct Case
        {
            bool hasImmediates;
            bool emulate;
            i32 groupIndex;
            u32 immediateSize;
        };
        // Native push constants need the feature and a cleared switch, which only the second row
        // has. When the device lacks immediates, emulation is used even if nobody asked for it,
        // and when both are set the switch wins. The size handed to the library is 96 in the
        // native case and 0 otherwise.
        const Case cases[] = {{false, false, 1, 0}, {true, false, -1, 96}, {true, true, 1, 0}, {false, true, 1, 0}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.hasImmediates << c.emulate);
            // Both fields are written in every round, so no row inherits a setting from the one
            // before it.
            device->m_hasImmediates = c.hasImmediates;
            device->m_emulatePushConstants = c.emulate;
            PipelineLayout* layout = nullptr;
            ASSERT_EQ(MakePipelineLayout({}, 1, &layout), ErrorCode::Ok);
            EXPECT_EQ(static_cast<WebGpuPipelineLayout*>(layout)->pushConstants.groupIndex, c.groupIndex);
            EXPECT_EQ(state->lastImmediateSize, c.immediateSize);
            device->DestroyPipelineLayout(&layout);
        }
    }

    // The kind of shader source is decided from the bytes alone. Code that starts with the
    // complete SPIR-V magic word is SPIR-V; everything else is passed on as WGSL text, including
    // code too short to hold the word.
    TEST_F(WebGpuPipelineTest, ShaderCodeIsSpirvOnlyWithItsMagicWord)
    {
        const u8 magicOnly[4] = {0x03, 0x02, 0x23, 0x07};
        const u8 shortCode[3] = {0x03, 0x02, 0x23};
        const char wgsl[] = "@vertex fn main() {}";
        struct Case
        {
            Span<const u8> code;
            bool spirvInstance;
            ErrorCode expected;
            WGPUSType source;
        };
        // The second row has the same start as the first but is one byte short of a word, so it
        // counts as WGSL. The last row holds SPIR-V on an instance that does not take it, which is
        // refused without any source reaching the library. The WGSL row drops the terminating zero
        // so that the length covers the text only.
        const Case cases[] = {
            {Span<const u8>(magicOnly, 4), true, ErrorCode::Ok, WGPUSType_ShaderSourceSPIRV},
            {Span<const u8>(shortCode, 3), true, ErrorCode::Ok, WGPUSType_ShaderSourceWGSL},
            {Span<const u8>(reinterpret_cast<const u8*>(wgsl), sizeof(wgsl) - 1), true, ErrorCode::Ok,
             WGPUSType_ShaderSourceWGSL},
            {Span<const u8>(magicOnly, 4), false, ErrorCode::NotSupported, 0},
        };
        for (const Case& c : cases)
        {
            backend->procs().m_spirvInstance = c.spirvInstance;
            // Cleared in every round because the last row expects 0. Without this it would still
            // see the WGSL value left by the row before.
            state->lastShaderSource = 0;
            ShaderModuleDesc desc;
            desc.code = c.code;
            desc.entryPoint = "main";
            ShaderModule* module = nullptr;
            EXPECT_EQ(device->CreateShaderModule(desc, &module), c.expected);
            EXPECT_EQ(state->lastShaderSource, c.source);
            if (c.source == WGPUSType_ShaderSourceSPIRV)
            {
                // The library counts SPIR-V in 32-bit words, so four bytes of code are 1 word.
                // WGSL is counted in bytes, as the next check shows.
                EXPECT_EQ(state->lastSpirvWords, 1u);
            }
            if (c.source == WGPUSType_ShaderSourceWGSL)
            {
                EXPECT_EQ(state->lastWgslLength, c.code.Size());
            }
            if (module != nullptr)
            {
                EXPECT_EQ(StringView(module->entryPoint), StringView("main"));
            }
            device->DestroyShaderModule(&module);
        }
        // The last row switched this off, so it is put back on before the fixture is torn down.
        backend->procs().m_spirvInstance = true;
    }

    // Adds a shader module, an empty pipeline layout and a complete render pipeline description.
    // Tests take the description from Desc(), change the fields they care about and pass it to
    // Make(), then read the translated state from the fake.
    class WebGpuRenderPipelineTest : public WebGpuPipelineTest
    {
    protected:
        void SetUp() override
        {
            WebGpuPipelineTest::SetUp();
            const u8 magic[4] = {0x03, 0x02, 0x23, 0x07};
            ShaderModuleDesc moduleDesc;
            moduleDesc.code = Span<const u8>(magic, 4);
            moduleDesc.entryPoint = "fromModule";
            ASSERT_EQ(device->CreateShaderModule(moduleDesc, &module), ErrorCode::Ok);
            ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{}, &layout), ErrorCode::Ok);
        }
        void TearDown() override
        {
            // The module and the layout must be destroyed through the device, so this comes before
            // the base class tears down. The check covers a setup that ended without a device.
            if (device != nullptr)
            {
                device->DestroyShaderModule(&module);
                device->DestroyPipelineLayout(&layout);
            }
            WebGpuPipelineTest::TearDown();
        }
        // Returns a fresh description each time, so changes made by one row do not carry over to
        // the next. Its spans point at the fixture's arrays, not at copies, and stay valid as long
        // as the fixture does. The vertex stage is given no entry point name, which leaves the
        // module's name to be used; the fragment stage sets its own.
        RenderPipelineDesc Desc()
        {
            RenderPipelineDesc desc;
            desc.layout = layout;
            desc.vertex.module = module;
            desc.hasFragment = true;
            desc.fragment.module = module;
            desc.fragment.entryPoint = "PSMain";
            desc.colorTargets = Span<const ColorTargetState>(targets, 2);
            desc.vertexBuffers = Span<const VertexBufferLayout>(&vertexBuffer, 1);
            desc.topology = PrimitiveTopology::TriangleList;
            desc.sampleCount = 1;
            desc.sampleMask = ~u32(0);
            return desc;
        }
        // The pipeline is destroyed at once, because the tests only need the result code and what
        // the fake recorded during creation. It also checks that a pipeline is returned exactly
        // when the result is Ok, so a refused description must leave the pointer null.
        ErrorCode Make(const RenderPipelineDesc& desc)
        {
            RenderPipeline* pipeline = nullptr;
            ErrorCode result = device->CreateRenderPipeline(desc, &pipeline);
            EXPECT_EQ(pipeline != nullptr, result == ErrorCode::Ok);
            device->DestroyRenderPipeline(&pipeline);
            return result;
        }

        ShaderModule* module = nullptr;
        PipelineLayout* layout = nullptr;
        // The three floats of the first attribute take 12 bytes, so the second starts at offset
        // 12. With the 4 bytes of the Float32 it is expected to become, the 16-byte stride below
        // is filled. These members must stay declared before `vertexBuffer`, whose initializer
        // refers to them.
        VertexAttribute attributes[2] = {{VertexFormat::Float32x3, 0, 0}, {static_cast<VertexFormat>(30), 12, 1}};
        VertexBufferLayout vertexBuffer{16, VertexStepMode::Vertex, Span<const VertexAttribute>(attributes, 2)};
        // The two targets differ on purpose: the first has blending off and a write mask with one
        // bit more than the four colour channels, the second blends and writes only two channels.
        ColorTargetState targets[2] = {{TextureFormat::RGBA8Unorm, false, BlendFactor::One, BlendFactor::Zero,
                                        BlendOperation::Add, BlendFactor::One, BlendFactor::Zero, BlendOperation::Add, 0x1F},
                                       {TextureFormat::RGBA8Unorm, true, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha,
                                        BlendOperation::Add, BlendFactor::One, BlendFactor::Zero, BlendOperation::Max, 0x3}};
    };

    TEST_F(WebGpuRenderPipelineTest, TopologiesGetTheirStripIndexFormat)
    {
        struct Case
        {
            u32 topology;
            WGPUPrimitiveTopology expected;
            u32 strip;
        };
        // WebGPU wants an index format on strip topologies that are drawn indexed, since it fixes
        // the restart value, and wants none on lists. Strips therefore get Uint32 and the others
        // Undefined. Value 9 has no topology and falls back to a triangle list.
        const Case cases[] = {{0, WGPUPrimitiveTopology_PointList, WGPUIndexFormat_Undefined},
                              {2, WGPUPrimitiveTopology_LineStrip, WGPUIndexFormat_Uint32},
                              {3, WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined},
                              {4, WGPUPrimitiveTopology_TriangleStrip, WGPUIndexFormat_Uint32},
                              {9, WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined}};
        for (const Case& c : cases)
        {
            RenderPipelineDesc desc = Desc();
            desc.topology = static_cast<PrimitiveTopology>(c.topology);
            ASSERT_EQ(Make(desc), ErrorCode::Ok);
            EXPECT_EQ(state->lastPrimitive.topology, c.expected) << c.topology;
            EXPECT_EQ(state->lastPrimitive.stripIndexFormat, c.strip) << c.topology;
        }
    }

    TEST_F(WebGpuRenderPipelineTest, SampleMaskZeroWritesEverySample)
    {
        // A description left at its default must draw, as on every other backend.
        const u32 cases[][2] = {{0, 0xFFFFFFFFu}, {0x5, 0x5}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
        for (const auto& c : cases)
        {
            RenderPipelineDesc desc = Desc();
            desc.sampleMask = c[0];
            ASSERT_EQ(Make(desc), ErrorCode::Ok);
            EXPECT_EQ(state->lastMultisample.mask, c[1]) << c[0];
        }
        // Pins the default to 0. The first row covers a description left at its default only as
        // long as this holds, because Desc() itself sets all bits.
        EXPECT_EQ(RenderPipelineDesc{}.sampleMask, 0u);
    }

    TEST_F(WebGpuRenderPipelineTest, TargetsAttributesAndEntryPointsTranslate)
    {
        ASSERT_EQ(Make(Desc()), ErrorCode::Ok);
        // The mask 0x1F of the first target is cut down to the four channel bits, 0x1F & 0xF =
        // 0xF. The second target's 0x3 passes unchanged.
        EXPECT_EQ(state->lastWriteMasks, (std::vector<WGPUColorWriteMask>{0xF, 0x3}));
        EXPECT_EQ(state->lastBlends, (std::vector<bool>{false, true}));
        // The 30 in this list is the library's number for Float32x3, the first attribute. The 30
        // cast in the fixture is an rhi value on the second attribute, and that one comes out as
        // Float32.
        EXPECT_EQ(state->lastAttributeFormats, (std::vector<WGPUVertexFormat>{30, WGPUVertexFormat_Float32}));
        // The vertex stage names no entry point and takes the one stored in the module. The
        // fragment stage uses the same module, but its own name goes first.
        EXPECT_EQ(state->lastVertexEntry, "fromModule");
        EXPECT_EQ(state->lastFragmentEntry, "PSMain");
        // Desc() does not touch depthClip. Its default is false, and that arrives inverted as
        // unclippedDepth 1.
        EXPECT_EQ(state->lastPrimitive.unclippedDepth, 1u);
        EXPECT_FALSE(state->lastHasDepthStencil);
    }

    TEST_F(WebGpuRenderPipelineTest, DepthAndStencilFollowTheirEnables)
    {
        RenderPipelineDesc desc = Desc();
        desc.hasDepthStencil = true;
        desc.depthStencil.format = TextureFormat::Depth24PlusStencil8;
        desc.depthStencil.depthTestEnable = false;
        desc.depthStencil.depthWriteEnable = true;
        desc.depthStencil.depthCompare = CompareFunction::Less;
        desc.depthStencil.stencilEnable = false;
        desc.depthStencil.stencilReadMask = 0xFF;
        desc.depthStencil.stencilWriteMask = 0xFF;
        desc.depthStencil.stencilFront.passOp = StencilOperation::Invert;
        ASSERT_EQ(Make(desc), ErrorCode::Ok);
        EXPECT_TRUE(state->lastHasDepthStencil);
        // The library state has no separate switch for the depth test, so a disabled test is
        // expressed as a comparison that always passes. The requested Less is dropped, but the
        // depth write stays on. Turning the test on further down brings Less back as 2.
        EXPECT_EQ(state->lastDepthStencil.depthCompare, WGPUCompareFunction_Always);
        EXPECT_EQ(state->lastDepthStencil.depthWriteEnabled, 1u);
        // A disabled stencil is likewise expressed through its masks: both 0xFF masks become 0.
        // The face operations are still translated, which is why Invert shows up as 4 below.
        EXPECT_EQ(state->lastDepthStencil.stencilReadMask, 0u);
        EXPECT_EQ(state->lastDepthStencil.stencilWriteMask, 0u);
        EXPECT_EQ(state->lastDepthStencil.stencilFront.passOp, 4u);
        desc.depthStencil.depthTestEnable = true;
        desc.depthStencil.stencilEnable = true;
        ASSERT_EQ(Make(desc), ErrorCode::Ok);
        EXPECT_EQ(state->lastDepthStencil.depthCompare, 2u);
        EXPECT_EQ(state->lastDepthStencil.stencilReadMask, 0xFFu);
    }

    TEST_F(WebGpuRenderPipelineTest, RasterAndMultisampleStatesTranslate)
    {
        struct Case
        {
            u32 frontFace;
            u32 cullMode;
            bool depthClip;
            u32 sampleCount;
            bool alphaToCoverage;
            WGPUFrontFace wantFront;
            WGPUCullMode wantCull;
        };
        // Front face 7 and cull mode 9 match no enumerator: any front face but 0 is expected as
        // clockwise, and the unknown cull mode turns culling off.
        const Case cases[] = {
            {0, 0, true, 1, false, WGPUFrontFace_CCW, WGPUCullMode_None},
            {1, 1, false, 4, true, WGPUFrontFace_CW, WGPUCullMode_Front},
            {7, 2, true, 4, false, WGPUFrontFace_CW, WGPUCullMode_Back},
            {0, 9, false, 1, true, WGPUFrontFace_CCW, WGPUCullMode_None},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.frontFace << " " << c.cullMode);
            RenderPipelineDesc desc = Desc();
            desc.frontFace = static_cast<FrontFace>(c.frontFace);
            desc.cullMode = static_cast<CullMode>(c.cullMode);
            desc.depthClip = c.depthClip;
            desc.sampleCount = c.sampleCount;
            desc.alphaToCoverage = c.alphaToCoverage;
            ASSERT_EQ(Make(desc), ErrorCode::Ok);
            EXPECT_EQ(state->lastPrimitive.frontFace, c.wantFront);
            EXPECT_EQ(state->lastPrimitive.cullMode, c.wantCull);
            // The two flags have opposite meanings: clipping on in the description means
            // unclippedDepth 0 in the library.
            EXPECT_EQ(state->lastPrimitive.unclippedDepth, c.depthClip ? 0u : 1u);
            EXPECT_EQ(state->lastMultisample.count, c.sampleCount);
            EXPECT_EQ(state->lastMultisample.alphaToCoverageEnabled, c.alphaToCoverage ? 1u : 0u);
        }
        // Vertex buffers keep their stride and step mode.
        VertexBufferLayout buffers[2] = {vertexBuffer, {32, VertexStepMode::Instance, {}}};
        RenderPipelineDesc desc = Desc();
        desc.vertexBuffers = Span<const VertexBufferLayout>(buffers, 2);
        ASSERT_EQ(Make(desc), ErrorCode::Ok);
        using Layout = std::pair<uint64_t, WGPUVertexStepMode>;
        EXPECT_EQ(state->lastVertexBuffers,
                  (std::vector<Layout>{{16, WGPUVertexStepMode_Vertex}, {32, WGPUVertexStepMode_Instance}}));
    }

    TEST_F(WebGpuRenderPipelineTest, BlendFactorsAndOperationsTranslateAndUnknownOnesFallBack)
    {
        struct Case
        {
            u32 factor;
            u32 operation;
            WGPUBlendFactor wantFactor;
            WGPUBlendOperation wantOperation;
        };
        // The library counts from 1 (0 is undefined); unknown factors blend One, unknown operations Add.
        const Case cases[] = {{0, 0, 1, 1}, {4, 1, 5, 2}, {6, 2, 7, 3}, {12, 3, 13, 4}, {11, 4, 12, 5}, {13, 5, 2, 1}, {99, 77, 2, 1}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.factor << " " << c.operation);
            // A copy of the blending target, so the fixture's own array stays as it was. It must
            // outlive the call to Make(), because the description only points at it.
            ColorTargetState target = targets[1];
            target.srcColorFactor = static_cast<BlendFactor>(c.factor);
            // The factor goes to the colour source and the alpha destination only. The other two
            // factors and the alpha operation keep the values from the fixture, so a mix-up
            // between colour and alpha or between source and destination shows in the checks.
            target.dstAlphaFactor = static_cast<BlendFactor>(c.factor);
            target.colorOperation = static_cast<BlendOperation>(c.operation);
            RenderPipelineDesc desc = Desc();
            desc.colorTargets = Span<const ColorTargetState>(&target, 1);
            ASSERT_EQ(Make(desc), ErrorCode::Ok);
            ASSERT_EQ(state->lastBlendStates.size(), 1u);
            const WGPUBlendState& blend = state->lastBlendStates[0];
            EXPECT_EQ(blend.color.srcFactor, c.wantFactor);
            EXPECT_EQ(blend.color.dstFactor, 6u); // OneMinusSrcAlpha
            EXPECT_EQ(blend.color.operation, c.wantOperation);
            EXPECT_EQ(blend.alpha.srcFactor, 2u); // One
            EXPECT_EQ(blend.alpha.dstFactor, c.wantFactor);
            EXPECT_EQ(blend.alpha.operation, 5u); // the target's own Max
        }
    }

    TEST_F(WebGpuRenderPipelineTest, StencilFacesAndDepthBiasTranslate)
    {
        struct Case
        {
            u32 operation;
            WGPUStencilOperation expected;
        };
        // Invert sits between Replace and the increments in the library's order; unknown keeps.
        const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {4, 6}, {5, 4}, {6, 7}, {7, 8}, {8, 1}, {40, 1}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.operation);
            RenderPipelineDesc desc = Desc();
            desc.hasDepthStencil = true;
            desc.depthStencil.format = TextureFormat::Depth24PlusStencil8;
            desc.depthStencil.stencilEnable = true;
            const StencilOperation operation = static_cast<StencilOperation>(c.operation);
            // The tested operation sits in a different slot on each face: on fail in front, on
            // depth fail and pass at the back. The remaining slots are Keep, so swapped slots or
            // swapped faces do not go unnoticed.
            desc.depthStencil.stencilFront = {CompareFunction::Equal, operation, StencilOperation::Keep, StencilOperation::Keep};
            desc.depthStencil.stencilBack = {CompareFunction::Greater, StencilOperation::Keep, operation, operation};
            desc.depthStencil.depthBias = -3;
            desc.depthStencil.depthBiasSlopeScale = 1.5f;
            desc.depthStencil.depthBiasClamp = 0.25f;
            ASSERT_EQ(Make(desc), ErrorCode::Ok);
            const WGPUDepthStencilState& ds = state->lastDepthStencil;
            EXPECT_EQ(ds.stencilFront.compare, 3u);
            EXPECT_EQ(ds.stencilFront.failOp, c.expected);
            EXPECT_EQ(ds.stencilFront.depthFailOp, 1u);
            EXPECT_EQ(ds.stencilFront.passOp, 1u);
            EXPECT_EQ(ds.stencilBack.compare, 5u);
            EXPECT_EQ(ds.stencilBack.failOp, 1u);
            EXPECT_EQ(ds.stencilBack.depthFailOp, c.expected);
            EXPECT_EQ(ds.stencilBack.passOp, c.expected);
            EXPECT_EQ(ds.depthBias, -3);
            EXPECT_EQ(ds.depthBiasSlopeScale, 1.5f);
            EXPECT_EQ(ds.depthBiasClamp, 0.25f);
            EXPECT_EQ(ds.format, ToWGPUTextureFormat(TextureFormat::Depth24PlusStencil8));
        }
    }

    TEST_F(WebGpuRenderPipelineTest, IncompleteDescriptionsAreRefused)
    {
        ShaderModuleDesc unnamed;
        const char wgsl[] = "fn f() {}";
        unnamed.code = Span<const u8>(reinterpret_cast<const u8*>(wgsl), sizeof(wgsl) - 1);
        ShaderModule* noEntry = nullptr;
        // A module without an entry point name can be created. The name is only missed when a
        // pipeline uses the module in a stage that has none either, as the fourth case does with
        // the vertex stage.
        ASSERT_EQ(device->CreateShaderModule(unnamed, &noEntry), ErrorCode::Ok);
        struct Case
        {
            // A plain function pointer, so the lambdas in the table cannot capture. That is why
            // the unnamed module is handed in as a parameter, although only one case uses it.
            void (*change)(RenderPipelineDesc&, ShaderModule*);
            ErrorCode expected;
        };
        const Case cases[] = {
            {[](RenderPipelineDesc& d, ShaderModule*) { d.layout = nullptr; }, ErrorCode::InvalidArgument},
            {[](RenderPipelineDesc& d, ShaderModule*) { d.vertex.module = nullptr; }, ErrorCode::InvalidArgument},
            {[](RenderPipelineDesc& d, ShaderModule*) { d.fragment.module = nullptr; }, ErrorCode::InvalidArgument},
            {[](RenderPipelineDesc& d, ShaderModule* m) { d.vertex.module = m; }, ErrorCode::InvalidArgument},
            {[](RenderPipelineDesc& d, ShaderModule*) { d.fillMode = FillMode::Wireframe; }, ErrorCode::NotSupported},
        };
        for (const Case& c : cases)
        {
            RenderPipelineDesc desc = Desc();
            c.change(desc, noEntry);
            EXPECT_EQ(Make(desc), c.expected);
        }
        // The description is complete this time and the failure comes from the library giving back
        // no object, which is reported as Unknown instead of InvalidArgument. The switch goes back
        // on before the cleanup.
        state->makeObjects = false;
        EXPECT_EQ(Make(Desc()), ErrorCode::Unknown);
        state->makeObjects = true;
        device->DestroyShaderModule(&noEntry);
    }

    // A pipeline carries its layout's push-constant data, so the group index, the size and the
    // group layout can be found from the pipeline alone.
    TEST_F(WebGpuPipelineTest, PipelinesCarryTheirLayoutsPushConstantGroup)
    {
        device->m_emulatePushConstants = true;
        BindGroupLayout* a = MakeLayout({BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Vertex)});
        BindGroupLayout* b = MakeLayout({BindGroupLayoutEntry::UniformBuffer(1, ShaderStage::Vertex)});
        PipelineLayout* layout = nullptr;
        ASSERT_EQ(MakePipelineLayout({a, b}, 2, &layout), ErrorCode::Ok);
        const char wgsl[] = "fn f() {}";
        ShaderModuleDesc moduleDesc;
        moduleDesc.code = Span<const u8>(reinterpret_cast<const u8*>(wgsl), sizeof(wgsl) - 1);
        moduleDesc.entryPoint = "CSMain";
        ShaderModule* module = nullptr;
        ASSERT_EQ(device->CreateShaderModule(moduleDesc, &module), ErrorCode::Ok);
        ComputePipelineDesc desc;
        desc.layout = layout;
        desc.compute.module = module;
        ComputePipeline* pipeline = nullptr;
        ASSERT_EQ(device->CreateComputePipeline(desc, &pipeline), ErrorCode::Ok);
        WebGpuComputePipeline* own = static_cast<WebGpuComputePipeline*>(pipeline);
        EXPECT_EQ(own->pushConstants.groupIndex, 2);
        EXPECT_EQ(own->pushConstants.size, 96u);
        // The same group layout as in the pipeline layout, not a second one made for the pipeline.
        EXPECT_EQ(own->pushConstants.layout, static_cast<WebGpuPipelineLayout*>(layout)->pushConstants.layout);
        EXPECT_EQ(state->lastComputeEntry, "CSMain");
        device->DestroyComputePipeline(&pipeline);
        // The rest of the description is still valid, so the refusal comes from the missing module
        // alone. The name CSMain seen above also came from that module, as the compute stage sets
        // none.
        desc.compute.module = nullptr;
        EXPECT_EQ(device->CreateComputePipeline(desc, &pipeline), ErrorCode::InvalidArgument);
        device->DestroyShaderModule(&module);
        device->DestroyPipelineLayout(&layout);
        device->DestroyBindGroupLayout(&a);
        device->DestroyBindGroupLayout(&b);
    }
} // namespace
