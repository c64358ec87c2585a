// One set of recording cases run on each backend that can run here, through the validation layer:
// Vulkan on the CPU driver and Direct3D 12 over vkd3d on the same driver. Every case checks the
// bytes it reads back, and the readbacks of the backends are compared with each other.
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Rhi/Validation/Validation.h"
#include "Rhi/Vulkan/VulkanBackend.h"
#ifdef RHI_CONFORMANCE_DX12
#include "DxPlatform.h"
#include "DxbcWriter.h"
#include "Rhi/Dx12/Dx12Backend.h"
#endif

#include "../../Tests/CpuDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rhi;

namespace
{
    // One backend: how it is made and where its programs come from.
    struct BackendCase
    {
        // Also the key under which Readbacks() stores results and the suffix of each test's name,
        // so it has to be unique and made of letters, digits or underscores, as GoogleTest demands
        // of parameter names.
        const char* name;
        ErrorCode (*create)(const GraphicsDeviceOptions&, Backend**, core::Allocator*);
        // Returns the bytes of a named program, or an empty vector when there is none; SetUp takes
        // an empty answer as a reason to skip.
        std::vector<u8> (*program)(const std::string& name);
        const char* library; // what must load for the backend to run here
    };

    // A case's parameter prints as its backend's name, the same in every build.
    void PrintTo(const BackendCase& backend, std::ostream* out) { *out << backend.name; }

    // Loads the whole file of a program. A file that can't be opened gives no characters to the
    // iterators, so the result is an empty vector and not an error, the same answer as in a build
    // without the directory macro.
    std::vector<u8> SpirvProgram(const std::string& name)
    {
#ifdef RHI_CONFORMANCE_SPIRV_DIR
        // Binary mode keeps the bytes as they are on disk, with no translation of line ends.
        std::ifstream file(std::string(RHI_CONFORMANCE_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
#else
        (void)name;
        return {};
#endif
    }

#ifdef RHI_CONFORMANCE_DX12
    // A blob of bytes, released to nothing when its last reference goes.
    class BytesBlob final : public ID3DBlob
    {
    public:
        explicit BytesBlob(std::vector<u8> bytes) : m_bytes(std::move(bytes)) {}
        // No interface can be queried from the blob. The out pointer is cleared first, as COM
        // expects of a failed query, so a caller never holds a stale pointer.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            // The count is copied out before the delete, because the member is gone once the
            // object has destroyed itself and the return value must still be valid.
            ULONG left = --m_references;
            if (left == 0)
                delete this;
            return left;
        }
        void* STDMETHODCALLTYPE GetBufferPointer() override { return m_bytes.data(); }
        SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return m_bytes.size(); }

    private:
        std::vector<u8> m_bytes;
        // A new blob starts with its creator's reference, which CompileBlitPair hands to its
        // caller; one Release without any AddRef therefore destroys it.
        ULONG m_references = 1;
    };

    // Stands in for the shader compiler this system lacks: the blit pair comes from the DXBC writer.
    HRESULT CompileBlitPair(const void*, SIZE_T, const char* entry, const char* target, ID3DBlob** code, ID3DBlob** errors)
    {
        *errors = nullptr;
        *code = nullptr;
        // Both outputs are already null here, so a refused entry point or target leaves nothing
        // for the caller to release.
        if (std::strcmp(entry, "main") != 0)
            return E_INVALIDARG;
        if (std::strcmp(target, "vs_5_0") == 0)
            *code = new BytesBlob(dxbc::BlitVertexShader());
        else if (std::strcmp(target, "ps_5_0") == 0)
            *code = new BytesBlob(dxbc::BlitPixelShader());
        // A target other than the two above falls through with a null blob, and that is what turns
        // the result into E_INVALIDARG.
        return *code != nullptr ? S_OK : E_INVALIDARG;
    }

    // The counterpart of SpirvProgram: the same names, but the bytes are generated in memory
    // instead of read from disk. An unknown name gives an empty vector, so a new program has to be
    // added here as well as to the SPIR-V directory.
    std::vector<u8> DxbcProgram(const std::string& name)
    {
        if (name == "TriangleVS")
            return dxbc::TriangleVertexShader();
        if (name == "TrianglePS")
            return dxbc::TrianglePixelShader();
        if (name == "FillCS")
            return dxbc::FillComputeShader();
        if (name == "VerticesVS")
            return dxbc::VerticesVertexShader();
        // Push constants are root constants at b0 of the space after the bind groups: with no bind
        // groups the triangle's pixel shader reads them as its cb0.
        if (name == "PushPS")
            return dxbc::TrianglePixelShader();
        return {};
    }
#endif

    // Builds the parameter list of the suite. Vulkan is always in it; whether it can run on this
    // machine is decided later, in SetUp, so a backend that can't run shows up as skipped tests
    // and not as missing ones.
    std::vector<BackendCase> Backends()
    {
        std::vector<BackendCase> backends = {{"Vulkan", &vulkan::CreateBackend, &SpirvProgram, "libvulkan.so.1"}};
#ifdef RHI_CONFORMANCE_DX12
        backends.push_back({"Dx12", &dx12::CreateVkd3dBackend, &DxbcProgram, "libvkd3d.so.1"});
#endif
        return backends;
    }

    // Readbacks by case name, per backend, to compare across backends.
    std::map<std::string, std::map<std::string, std::vector<u8>>>& Readbacks()
    {
        // GoogleTest makes a new fixture object for each test, so results that one backend leaves
        // for another must live outside the fixture. The static lasts for the whole process and is
        // built on first use.
        static std::map<std::string, std::map<std::string, std::vector<u8>>> s_readbacks;
        return s_readbacks;
    }

    // Packs a colour with red in the lowest byte, the order in which RGBA8 texels lie in memory,
    // so the result can be compared with Pixel(). Rgba(255, 0, 0, 255) is 0xFF0000FF. Each
    // argument must stay within 0 to 255, or it spills into the next channel.
    u32 Rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

    // The fixture gives each test a fresh validated device with its own pool, fence and message
    // list. Tests create resources through the Make helpers, which register the matching
    // destruction in `cleanup`; they record between Begin and Run, read back with ReadTexture or
    // ReadBuffer, and hand the bytes to Compare.
    class Conformance : public ::testing::TestWithParam<BackendCase>
    {
    protected:
        // Each skip or failed assertion returns at once. GoogleTest still calls TearDown after
        // that, which is why the pointers start as null and TearDown tests `device` before it uses
        // it.
        void SetUp() override
        {
            // The whole value is taken as one path, and that path has to be readable; unset, empty
            // or unreadable all skip the test. The check comes before anything is loaded or
            // created.
            const char* icd = std::getenv("VK_ICD_FILENAMES");
            if (icd == nullptr || *icd == '\0' || access(icd, R_OK) != 0)
                GTEST_SKIP() << rhitest::CpuDriverMissing();
            // Only a probe, closed again below. RTLD_NOW resolves all symbols at once, so a
            // library that is present but can't be linked also fails here and skips the test
            // instead of failing later inside the backend.
            void* library = dlopen(GetParam().library, RTLD_NOW);
            if (library == nullptr)
                GTEST_SKIP() << GetParam().library << " is not installed";
            dlclose(library);
            // One program stands for the whole set: if FillCS is there, the others are expected to
            // be there too.
            if (GetParam().program("FillCS").empty())
                GTEST_SKIP() << "the test programs were not built";
            // Installed before the backend is created, so that messages raised during creation are
            // collected as well. The fixture itself is the user pointer that Take gets back.
            SetRhiMessageCallback(&Conformance::Take, this);
#ifdef RHI_CONFORMANCE_DX12
            // Starts from the default platform and replaces just the shader compiler. It has to be
            // in place before the backend is created, and it is set for the Vulkan cases of such a
            // build too, because the parameter is not looked at here.
            dx12::DxPlatform platform = dx12::DefaultDxPlatform();
            platform.compileShader = &CompileBlitPair;
            dx12::SetDxPlatform(&platform);
#endif
            GraphicsDeviceOptions options;
            options.validation = true;
            Backend* backend = nullptr;
            ASSERT_EQ(GetParam().create(options, &backend, core::DefaultAllocator()), ErrorCode::Ok);
            // The tests talk to this wrapper and not to the backend directly, so misuse of the
            // interface is reported through the message callback, and TearDown turns those reports
            // into failures.
            Backend* validated = CreateValidatedBackend(backend, core::DefaultAllocator());
            ASSERT_NE(validated, nullptr);
            auto made = GraphicsDevice::FromBackend(validated, 2, DeviceLimits{});
            ASSERT_TRUE(made);
            // `graphics` owns the device; `device` and `queue` are borrowed from it and are valid
            // only until TearDown resets it.
            graphics = std::move(made.Value());
            device = graphics->device();
            queue = graphics->queue();
            ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            // The fence starts at 0, as does `value`, so the first submission signals 1 and a wait
            // for it can't be met by the initial value.
            ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
        }
        // The order matters: resources first, then the pool and the fence, then the device, and
        // the callback last. Messages are judged only after the device is gone, so anything
        // reported while it was being destroyed counts as well.
        void TearDown() override
        {
            // Runs front to back, which is the order of dependence that the Make helpers set up.
            // These calls come before WaitIdle, so a test must already have waited for its own
            // command buffers, as Run does.
            for (auto& destroy : cleanup)
                destroy();
            if (device != nullptr)
            {
                // Null only if SetUp stopped before the device existed; `cleanup` is then empty
                // too, as the tests' bodies never ran.
                device->WaitIdle();
                device->destroyCommandPool(&pool);
                device->destroyFence(&fence);
            }
            graphics.Reset();
#ifdef RHI_CONFORMANCE_DX12
            // Drops the platform with the replaced compiler only after the device that may have
            // used it has been destroyed.
            dx12::SetDxPlatform(nullptr);
#endif
            SetRhiMessageCallback(nullptr, nullptr);
            // Only these two tags fail a test; other messages are collected and ignored. The loop
            // runs for each test, so a case whose pixels are right still fails if the validation
            // layer complained.
            for (const std::string& text : messages)
            {
                EXPECT_EQ(text.find("[Validation]"), std::string::npos) << text;
                EXPECT_EQ(text.find("[Vulkan ERROR]"), std::string::npos) << text;
            }
        }
        // Static because the callback is a plain function with a user pointer. The text is copied
        // into a string, so the sender's buffer need not outlive the call.
        static bool Take(void* user, RhiMessageSeverity, const char* text)
        {
            static_cast<Conformance*>(user)->messages.emplace_back(text);
            return true;
        }

        // Keeps the readback and compares it with the other backends' for the same case.
        void Compare(const std::string& name, const std::vector<u8>& bytes)
        {
            // Indexing creates an empty entry on first use. The backend that runs a case first
            // therefore has nothing to be compared with and just leaves its bytes; the next one is
            // checked against them, whichever order they run in.
            auto& byBackend = Readbacks()[name];
            for (const auto& [backend, other] : byBackend)
            {
                // An entry under the own name can only come from an earlier run of the same test
                // in this process, for example with --gtest_repeat, and is overwritten below.
                if (backend == GetParam().name)
                    continue;
                EXPECT_EQ(other, bytes) << name << ": " << backend << " and " << GetParam().name << " differ";
            }
            byBackend[GetParam().name] = bytes;
        }

        // The returned buffer belongs to `cleanup`, so tests must not destroy it themselves. A
        // failed creation is recorded without ending the test, because EXPECT is used in a
        // function that returns a value.
        Buffer* MakeBuffer(u64 size, u32 usage, MemoryUsage memory)
        {
            BufferDesc desc;
            desc.size = size;
            desc.usage = usage;
            desc.memory = memory;
            Buffer* buffer = nullptr;
            EXPECT_EQ(device->CreateBuffer(desc, &buffer), ErrorCode::Ok);
            // Buffers go to the back of the list while everything else goes to the front, so they
            // are destroyed after the bind groups that refer to them, whatever the order of
            // creation. The lambda is mutable because the destroy call takes the address of its
            // own copy of the pointer.
            cleanup.push_back([this, buffer]() mutable { device->DestroyBuffer(&buffer); });
            return buffer;
        }
        // Makes a single-layer 2D RGBA8 texture; the readback helpers count on its 4 bytes per
        // texel. Its contents are undefined until a test clears, draws or copies into it.
        Texture* MakeTexture(u32 width, u32 height, u32 samples, u32 usage, u32 mips = 1)
        {
            TextureDesc desc;
            desc.dimension = TextureDimension::Dim2D;
            desc.format = TextureFormat::RGBA8Unorm;
            desc.width = width;
            desc.height = height;
            desc.depth = 1;
            desc.arrayLayers = 1;
            desc.mipLevels = mips;
            desc.sampleCount = samples;
            desc.usage = usage;
            Texture* texture = nullptr;
            EXPECT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
            // Inserting at the front makes destruction run in reverse order of creation: a view
            // made after its texture is destroyed before it.
            cleanup.insert(cleanup.begin(), [this, texture]() mutable { device->DestroyTexture(&texture); });
            return texture;
        }
        // Only the dimension is set and the rest keeps its defaults. The depth test uses this for
        // its depth texture as well, so no colour format is named here.
        TextureView* MakeView(Texture* texture)
        {
            TextureViewDesc desc;
            desc.dimension = TextureViewDimension::View2D;
            TextureView* view = nullptr;
            EXPECT_EQ(device->CreateTextureView(texture, desc, &view), ErrorCode::Ok);
            cleanup.insert(cleanup.begin(), [this, view]() mutable { device->DestroyTextureView(&view); });
            return view;
        }
        ShaderModule* MakeShader(const char* name, const char* entry)
        {
            std::vector<u8> code = GetParam().program(name);
            ShaderModuleDesc desc;
            // The span borrows the bytes of `code`, so the vector has to outlive the creation call
            // below.
            desc.code = Span<const u8>(code.data(), code.size());
            desc.entryPoint = entry;
            ShaderModule* module = nullptr;
            EXPECT_EQ(device->CreateShaderModule(desc, &module), ErrorCode::Ok);
            cleanup.insert(cleanup.begin(), [this, module]() mutable { device->DestroyShaderModule(&module); });
            return module;
        }
        CommandEncoder* Begin()
        {
            CommandEncoder* encoder = nullptr;
            EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
            return encoder;
        }
        // Finishes, submits and waits, so on return the GPU work is done and mapped readbacks can
        // be read. The encoder is destroyed here, which leaves the caller's pointer stale: a test
        // that goes on recording must call Begin again.
        void Run(CommandEncoder* encoder)
        {
            CommandBuffer* buffer = encoder->finish();
            // The fence only counts upwards, so each submission needs a new value: the first Run
            // signals and awaits 1, the second 2. Waiting for an old value would return at once,
            // before the new work had finished.
            queue->submit(Span<CommandBuffer* const>(&buffer, 1), fence, ++value);
            // All bits set is the longest timeout that fits, in effect a wait without limit.
            EXPECT_TRUE(fence->wait(value, ~u64(0)));
            pool->destroyCommandEncoder(&encoder);
            // The pool's memory may be reused only after the GPU has finished with the command
            // buffer, so the reset has to follow the wait.
            pool->Reset();
        }
        // Copies one mip out at a row pitch that is a multiple of 256 bytes and answers its rows, packed.
        std::vector<u8> ReadTexture(Texture* texture, u32 width, u32 height, u32 mip = 0)
        {
            // Direct3D 12 demands this alignment for the rows of a texture copy. A width of 5
            // gives 20 bytes, and (20 + 255) / 256 * 256 = 256; a width of 64 is exactly 256 and
            // stays so; 128 gives 512.
            const u32 pitch = (width * 4 + 255) / 256 * 256;
            // No barrier is recorded in this function, so the texture must already be usable as a
            // copy source when it is called. `width` and `height` are those of the chosen mip, not
            // of the texture.
            Buffer* readback = MakeBuffer(u64(pitch) * height, BufferUsage::CopyDst, MemoryUsage::GpuToCpu);
            CommandEncoder* encoder = Begin();
            BufferTextureCopy region;
            region.bytesPerRow = pitch;
            region.rowsPerImage = height;
            region.mipLevel = mip;
            region.width = width;
            region.height = height;
            region.depth = 1;
            encoder->copyTextureToBuffer(texture, readback, region);
            Run(encoder);
            const u8* mapped = static_cast<const u8*>(readback->Map());
            std::vector<u8> bytes(usize(width) * 4 * height);
            // Copies just the texels of each row and leaves out the padding, so the result has
            // width * 4 bytes per row on each backend and can be compared byte for byte.
            for (u32 y = 0; y < height; ++y)
                std::memcpy(bytes.data() + usize(y) * width * 4, mapped + usize(y) * pitch, usize(width) * 4);
            return bytes;
        }
        // Copies through a CPU-readable buffer, since the sources are GPU-only. As in ReadTexture,
        // the source must already be in the copy-source state.
        std::vector<u8> ReadBuffer(Buffer* source, u64 size)
        {
            Buffer* readback = MakeBuffer(size, BufferUsage::CopyDst, MemoryUsage::GpuToCpu);
            CommandEncoder* encoder = Begin();
            encoder->copyBufferToBuffer(source, 0, readback, 0, size);
            Run(encoder);
            std::vector<u8> bytes(size);
            std::memcpy(bytes.data(), readback->Map(), size);
            return bytes;
        }
        // Expects the packed rows that ReadTexture returns; `width` is the image's full row length
        // in texels. The channels are joined one by one, so the value matches Rgba() whatever the
        // byte order of the CPU.
        static u32 Pixel(const std::vector<u8>& bytes, u32 width, u32 x, u32 y)
        {
            const u8* p = &bytes[(usize(y) * width + x) * 4];
            return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
        }
        // Describes a pass with one cleared colour attachment and nothing else. Tests add a
        // resolve target, a depth attachment or bundle contents to the returned copy before they
        // begin the pass.
        static RenderPassDesc ClearPass(TextureView* view, f32 r, f32 g, f32 b, f32 a)
        {
            RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = view;
            pass.colorAttachments[0].loadOp = LoadOp::Clear;
            const f32 colour[4] = {r, g, b, a};
            std::memcpy(pass.colorAttachments[0].clearColor, colour, sizeof(colour));
            return pass;
        }

        // The triangle pipeline: the whole viewport in the colour of a uniform buffer at binding 0.
        struct Triangle
        {
            // Plain references: both objects are destroyed through `cleanup`, so copying or
            // dropping a Triangle frees nothing.
            RenderPipeline* pipeline = nullptr;
            BindGroup* group = nullptr;
        };
        // Builds the whole chain from bind group layout to bind group. The colour is written into
        // the uniform buffer once, here, so each Triangle draws in a single colour. `samples` has
        // to equal the sample count of the target it is drawn to.
        Triangle MakeTriangle(f32 r, f32 g, f32 b, f32 a, u32 samples = 1, bool defaultSampleMask = false)
        {
            Triangle made;
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(0, ShaderStage::Fragment);
            entry.count = 1;
            BindGroupLayoutDesc groupDesc;
            groupDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
            BindGroupLayout* groupLayout = nullptr;
            EXPECT_EQ(device->CreateBindGroupLayout(groupDesc, &groupLayout), ErrorCode::Ok);
            PipelineLayoutDesc layoutDesc;
            layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
            PipelineLayout* layout = nullptr;
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            ColorTargetState target;
            target.format = TextureFormat::RGBA8Unorm;
            target.writeMask = ColorWriteMask::All;
            RenderPipelineDesc desc;
            desc.layout = layout;
            // MakeShader registers the modules' destruction now, before the pipeline's own entry
            // goes to the front below, so the pipeline is destroyed before its modules.
            desc.vertex.module = MakeShader("TriangleVS", "VSMain");
            desc.vertex.entryPoint = "VSMain";
            desc.hasFragment = true;
            desc.fragment.module = MakeShader("TrianglePS", "PSMain");
            desc.fragment.entryPoint = "PSMain";
            desc.colorTargets = Span<const ColorTargetState>(&target, 1);
            desc.topology = PrimitiveTopology::TriangleList;
            desc.sampleCount = samples;
            desc.depthClip = true;
            // The usual path asks for all samples explicitly. With `defaultSampleMask` the field
            // is left untouched, which is the very thing DefaultSampleMaskDrawsEverySample wants
            // to see drawn.
            if (!defaultSampleMask)
                desc.sampleMask = ~0u;
            EXPECT_EQ(device->CreateRenderPipeline(desc, &made.pipeline), ErrorCode::Ok);
            // Only 16 bytes hold the colour, but Direct3D 12 sizes constant buffer views in steps
            // of 256 bytes, so the buffer and the range bound below are both 256.
            Buffer* colour = MakeBuffer(256, BufferUsage::Uniform, MemoryUsage::CpuToGpu);
            const f32 rgba[4] = {r, g, b, a};
            std::memcpy(colour->Map(), rgba, sizeof(rgba));
            BindGroupEntry bound = BindGroupEntry::FromBuffer(colour, 0, 256);
            BindGroupDesc bindDesc;
            bindDesc.layout = groupLayout;
            bindDesc.entries = &bound;
            bindDesc.entryCount = 1;
            EXPECT_EQ(device->CreateBindGroup(bindDesc, &made.group), ErrorCode::Ok);
            RenderPipeline* pipeline = made.pipeline;
            BindGroup* group = made.group;
            // Users go before what they use: the group and the pipeline first, then the pipeline
            // layout, and the bind group layout that both layers were built from last. The uniform
            // buffer sits further back in the list and is still alive when the group goes.
            cleanup.insert(cleanup.begin(), [this, pipeline, group, layout, groupLayout]() mutable {
                device->DestroyBindGroup(&group);
                device->DestroyRenderPipeline(&pipeline);
                device->DestroyPipelineLayout(&layout);
                device->DestroyBindGroupLayout(&groupLayout);
            });
            return made;
        }

        // Positions (float3) from vertex buffer 0, filled with 16 bytes of push constants; the
        // description's sample mask is left at its default.
        RenderPipeline* MakePushPipeline(bool depthTested)
        {
            // Sixteen bytes are the four floats that PushColour sends; the two sizes have to
            // change together.
            PushConstantRange range;
            range.stages = ShaderStage::Fragment;
            range.size = 16;
            PipelineLayoutDesc layoutDesc;
            layoutDesc.pushConstantRanges = Span<const PushConstantRange>(&range, 1);
            PipelineLayout* layout = nullptr;
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            const VertexAttribute attribute{VertexFormat::Float32x3, 0, 0};
            // The stride of 12 is three packed 4-byte floats, so the position arrays in the tests
            // must hold x, y, z with nothing in between.
            const VertexBufferLayout vertices{12, VertexStepMode::Vertex, Span<const VertexAttribute>(&attribute, 1)};
            ColorTargetState target;
            target.format = TextureFormat::RGBA8Unorm;
            target.writeMask = ColorWriteMask::All;
            RenderPipelineDesc desc;
            desc.layout = layout;
            desc.vertex.module = MakeShader("VerticesVS", "VSMain");
            desc.vertex.entryPoint = "VSMain";
            desc.vertexBuffers = Span<const VertexBufferLayout>(&vertices, 1);
            desc.hasFragment = true;
            desc.fragment.module = MakeShader("PushPS", "PSMain");
            desc.fragment.entryPoint = "PSMain";
            desc.colorTargets = Span<const ColorTargetState>(&target, 1);
            desc.topology = PrimitiveTopology::TriangleList;
            desc.sampleCount = 1;
            desc.depthClip = true;
            // The pass must match this choice: a pipeline made with `true` is used with a
            // Depth32Float attachment, one made with `false` without any.
            if (depthTested)
            {
                desc.hasDepthStencil = true;
                desc.depthStencil.format = TextureFormat::Depth32Float;
                desc.depthStencil.depthTestEnable = true;
                desc.depthStencil.depthWriteEnable = true;
                // Less keeps the smaller depth; a fragment at exactly the stored depth is
                // rejected.
                desc.depthStencil.depthCompare = CompareFunction::Less;
            }
            RenderPipeline* pipeline = nullptr;
            EXPECT_EQ(device->CreateRenderPipeline(desc, &pipeline), ErrorCode::Ok);
            cleanup.insert(cleanup.begin(), [this, pipeline, layout]() mutable {
                device->DestroyRenderPipeline(&pipeline);
                device->DestroyPipelineLayout(&layout);
            });
            return pipeline;
        }
        // A buffer the CPU writes once, holding `bytes`.
        template <class T>
        Buffer* MakeFilled(const std::vector<T>& values, u32 usage)
        {
            // The bytes are copied as they are, so T has to be a plain value type such as the f32,
            // u16 and u32 used here.
            const u64 size = values.size() * sizeof(T);
            // Small arrays get a 256-byte buffer: three u16 indices are 6 bytes, and the other 250
            // stay unwritten. Draws must therefore stay within the counts of the array and not go
            // by the buffer's size.
            Buffer* buffer = MakeBuffer(size < 256 ? 256 : size, usage, MemoryUsage::CpuToGpu);
            std::memcpy(buffer->Map(), values.data(), size);
            return buffer;
        }
        // Applies to the draws recorded after it in this pass until it is called again, so one
        // pipeline can draw in several colours. The tests call it once the pipeline has been set.
        static void PushColour(RenderPassEncoder* pass, f32 r, f32 g, f32 b, f32 a)
        {
            const f32 colour[4] = {r, g, b, a};
            pass->setPushConstants(ShaderStage::Fragment, 0, sizeof(colour), colour);
        }

        // Filled by Take during the test and judged at the end of TearDown.
        std::vector<std::string> messages;
        core::UniquePtr<GraphicsDevice> graphics;
        Device* device = nullptr;
        Queue* queue = nullptr;
        CommandPool* pool = nullptr;
        Fence* fence = nullptr;
        // The last fence value handed to a submission. Code that submits without Run has to
        // advance it in the same way, as the bundle test does.
        u64 value = 0;
        // Destruction calls, run front to back: objects that depend on others are inserted at the
        // front, buffers appended at the back.
        std::vector<std::function<void()>> cleanup;
    };

    // CopySrc is there for ReadTexture, which copies out of the target after the pass.
    constexpr u32 kTarget = TextureUsage::RenderTarget | TextureUsage::CopySrc;
} // namespace

// The pass contains no draw, so the load operation alone has to write the colour.
TEST_P(Conformance, ClearReadsBack)
{
    Texture* target = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(target);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    encoder->beginRenderPass(ClearPass(view, 0.08f, 0.09f, 0.12f, 1.0f))->End();
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 16, 16);
    // The clear values don't fall on whole bytes, which checks the rounding: 0.08 * 255 = 20.4
    // gives 20, 0.09 * 255 = 22.95 gives 23 and 0.12 * 255 = 30.6 gives 31. Cutting off the
    // fraction would give 22 and 30 for the last two.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(Pixel(pixels, 16, x, y), Rgba(20, 23, 31, 255)) << x << "," << y;
    Compare("clear", pixels);
}

// Shows that the viewport's origin counts from the top on both backends: a flipped y direction
// would colour rows 0 to 31 instead of 32 to 63.
TEST_P(Conformance, ViewportTriangleColoursTheLowerHalf)
{
    Triangle triangle = MakeTriangle(1, 0, 0, 1);
    Texture* target = MakeTexture(64, 64, 1, kTarget);
    TextureView* view = MakeView(target);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 1, 1));
    pass->setViewport(0, 32, 64, 32, 0, 1);
    // The scissor covers the whole target, so only the viewport can keep the triangle out of the
    // upper half.
    pass->setScissor(0, 0, 64, 64);
    pass->setPipeline(triangle.pipeline);
    pass->setBindGroup(0, triangle.group, {});
    pass->draw(3, 1, 0, 0);
    pass->End();
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 64, 64);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x)
            ASSERT_EQ(Pixel(pixels, 64, x, y), y >= 32 ? Rgba(255, 0, 0, 255) : Rgba(0, 0, 255, 255)) << x << "," << y;
    // The device is new for each test, so the counters hold this test's work alone: one draw, one
    // pipeline and one bind group. The readback before this adds copies but no draws.
    DeviceStatistics statistics = device->GetStatistics();
    EXPECT_EQ(statistics.draws, 1u);
    EXPECT_EQ(statistics.pipelineBinds, 1u);
    EXPECT_EQ(statistics.bindGroupBinds, 1u);
    Compare("triangle", pixels);
}

TEST_P(Conformance, BufferToTextureToBufferKeepsTheData)
{
    constexpr u32 kSize = 8;
    // Eight rows of 256 bytes, of which only the first 32 bytes each are texels. The rest is
    // padding that must not reach the texture.
    std::vector<u8> data(256 * kSize);
    for (usize i = 0; i < data.size(); ++i)
        data[i] = u8(i * 7 + 3);
    Buffer* upload = MakeBuffer(data.size(), BufferUsage::CopySrc, MemoryUsage::CpuToGpu);
    std::memcpy(upload->Map(), data.data(), data.size());
    Texture* texture = MakeTexture(kSize, kSize, 1, TextureUsage::CopySrc | TextureUsage::CopyDst);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(texture, ResourceState::Undefined, ResourceState::CopyDst);
    BufferTextureCopy region;
    region.bytesPerRow = 256;
    region.rowsPerImage = kSize;
    region.width = kSize;
    region.height = kSize;
    region.depth = 1;
    encoder->copyBufferToTexture(upload, texture, region);
    encoder->textureBarrier(texture, ResourceState::CopyDst, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> read = ReadTexture(texture, kSize, kSize);
    // Source rows start 256 bytes apart, those read back 32. A copy that ignored the pitch would
    // begin row 1 at byte 32, which holds 32 * 7 + 3 = 227, where the expected first byte is 3.
    for (u32 y = 0; y < kSize; ++y)
        ASSERT_EQ(std::memcmp(read.data() + y * kSize * 4, data.data() + y * 256, kSize * 4), 0) << "row " << y;
    Compare("buffer-texture-buffer", read);
}

// Sends data through a transfer batch into GPU-only memory and reads it back with ordinary copies,
// for a buffer and a texture in the same batch.
TEST_P(Conformance, TransferBatchUploadsToABufferAndATexture)
{
    Buffer* buffer = MakeBuffer(64, BufferUsage::CopyDst | BufferUsage::CopySrc, MemoryUsage::GpuOnly);
    Texture* texture = MakeTexture(8, 4, 1, TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Sampled);
    std::vector<u8> bytes(64);
    for (usize i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(255 - i);
    std::vector<u8> texels(8 * 4 * 4);
    for (usize i = 0; i < texels.size(); ++i)
        texels[i] = u8(i * 5 + 1);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    // Both resources are moved to CopyDst in a submission of their own, which has finished before
    // the batch writes to them. The barriers after the batch start from CopyDst again.
    CommandEncoder* encoder = Begin();
    encoder->bufferBarrier(buffer, ResourceState::Undefined, ResourceState::CopyDst);
    encoder->textureBarrier(texture, ResourceState::Undefined, ResourceState::CopyDst);
    Run(encoder);
    batch->writeBuffer(buffer, 0, Span<const u8>(bytes.data(), bytes.size()));
    // The source rows are tightly packed: 8 texels of 4 bytes make 32 bytes per row, with none of
    // the 256-byte padding that a direct buffer copy uses.
    batch->writeTexture(texture, Span<const u8>(texels.data(), texels.size()), TextureDataLayout{0, 32, 0}, Extent3D{8, 4, 1},
                        0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    encoder = Begin();
    encoder->bufferBarrier(buffer, ResourceState::CopyDst, ResourceState::CopySrc);
    encoder->textureBarrier(texture, ResourceState::CopyDst, ResourceState::CopySrc);
    Run(encoder);
    EXPECT_EQ(ReadBuffer(buffer, 64), bytes);
    std::vector<u8> read = ReadTexture(texture, 8, 4);
    EXPECT_EQ(read, texels);
    Compare("transfer-texture", read);
}

// Runs a compute shader over a storage buffer and checks each element, so a missing group or a
// wrong offset shows up as the first index that differs.
TEST_P(Conformance, FillWritesThreeIPlusOne)
{
    constexpr u32 kCount = 256;
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4);
    BindGroupLayoutDesc groupDesc;
    groupDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(groupDesc, &groupLayout), ErrorCode::Ok);
    PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
    ComputePipelineDesc desc;
    desc.layout = layout;
    desc.compute.module = MakeShader("FillCS", "CSMain");
    desc.compute.entryPoint = "CSMain";
    ComputePipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateComputePipeline(desc, &pipeline), ErrorCode::Ok);
    Buffer* values = MakeBuffer(kCount * 4, BufferUsage::Storage | BufferUsage::CopySrc, MemoryUsage::GpuOnly);
    // The range is given with size 0, and the check below still covers all 1024 bytes of the
    // buffer.
    BindGroupEntry bound = BindGroupEntry::FromBuffer(values, 0, 0);
    BindGroupDesc bindDesc;
    bindDesc.layout = groupLayout;
    bindDesc.entries = &bound;
    bindDesc.entryCount = 1;
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup(bindDesc, &group), ErrorCode::Ok);
    CommandEncoder* encoder = Begin();
    encoder->bufferBarrier(values, ResourceState::Undefined, ResourceState::Storage);
    ComputePassEncoder* pass = encoder->beginComputePass(ComputePassDesc{});
    pass->setPipeline(pipeline);
    pass->setBindGroup(0, group, {});
    // Four groups for 256 elements, so the shader has to handle 64 elements per group; kCount must
    // remain a multiple of 64 or the division drops the rest.
    pass->dispatch(kCount / 64, 1, 1);
    pass->End();
    // Makes the shader's writes finish and become visible before the copy in ReadBuffer reads
    // them.
    encoder->bufferBarrier(values, ResourceState::Storage, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> bytes = ReadBuffer(values, kCount * 4);
    // Element 0 must be 1 and element 255 must be 766. No element is 0, so memory that was cleared
    // but never written can't pass.
    for (u32 i = 0; i < kCount; ++i)
    {
        u32 written = 0;
        std::memcpy(&written, bytes.data() + i * 4, 4);
        ASSERT_EQ(written, 3 * i + 1) << i;
    }
    Compare("fill", bytes);
    // These objects were made directly and not by a Make helper, so the test destroys them itself,
    // users before layouts. The buffer and the shader module are left to `cleanup`.
    device->DestroyBindGroup(&group);
    device->DestroyComputePipeline(&pipeline);
    device->DestroyPipelineLayout(&layout);
    device->DestroyBindGroupLayout(&groupLayout);
}

TEST_P(Conformance, DrawIndirectDrawsTheTriangle)
{
    Triangle triangle = MakeTriangle(0, 1, 0, 1);
    Texture* target = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(target);
    Buffer* arguments = MakeBuffer(16, BufferUsage::Indirect | BufferUsage::CopyDst, MemoryUsage::GpuOnly);
    // Vertex count, instance count, first vertex and first instance: the same values as the direct
    // draw(3, 1, 0, 0) in the other tests, in the 16-byte layout that Vulkan and Direct3D 12
    // share.
    const u32 draw[4] = {3, 1, 0, 0};
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    CommandEncoder* encoder = Begin();
    // The buffer passes through two states: CopyDst for the upload, then IndirectArgument before
    // the pass that reads it. The upload must be submitted before the second step is recorded and
    // run.
    encoder->bufferBarrier(arguments, ResourceState::Undefined, ResourceState::CopyDst);
    Run(encoder);
    batch->writeBuffer(arguments, 0, Span<const u8>(reinterpret_cast<const u8*>(draw), sizeof(draw)));
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    encoder = Begin();
    encoder->bufferBarrier(arguments, ResourceState::CopyDst, ResourceState::IndirectArgument);
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 0, 1));
    pass->setViewport(0, 0, 16, 16, 0, 1);
    pass->setScissor(0, 0, 16, 16);
    pass->setPipeline(triangle.pipeline);
    pass->setBindGroup(0, triangle.group, {});
    // One draw from offset 0; the last argument is the 16-byte size of one argument record.
    pass->drawIndirect(arguments, 0, 1, 16);
    pass->End();
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 16, 16);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(Pixel(pixels, 16, x, y), Rgba(0, 255, 0, 255)) << x << "," << y;
    Compare("draw-indirect", pixels);
}

// Odd sizes are halved and rounded down, but never below 1: 5 x 3 becomes 2 x 1, then 1 x 1. The
// three mips asked for below are thus the full chain.
TEST_P(Conformance, MipmapsOfFiveByThreeEndAtTwoByOneAndOneByOne)
{
    Texture* texture = MakeTexture(5, 3, 1,
                                   TextureUsage::Sampled | TextureUsage::CopySrc | TextureUsage::CopyDst |
                                       TextureUsage::RenderTarget,
                                   3);
    std::vector<u8> texels;
    // All 15 texels are equal, so any averaging filter gives the same value, and the check depends
    // only on the sizes and on each mip having been written.
    for (u32 i = 0; i < 15; ++i)
        texels.insert(texels.end(), {10, 20, 30, 40});
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    batch->writeTexture(texture, Span<const u8>(texels.data(), texels.size()), TextureDataLayout{0, 20, 3}, Extent3D{5, 3, 1},
                        0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    CommandEncoder* encoder = Begin();
    // The test records no barrier around this call: it takes the texture as the batch left it, and
    // ReadTexture copies from it straight afterwards.
    encoder->generateMipmaps(texture);
    Run(encoder);
    EXPECT_EQ(ReadTexture(texture, 2, 1, 1), std::vector<u8>({10, 20, 30, 40, 10, 20, 30, 40}));
    EXPECT_EQ(ReadTexture(texture, 1, 1, 2), std::vector<u8>({10, 20, 30, 40}));
}

// Shrinks by 2 in x and by 4 in y, so swapped axes or a flipped direction would put another colour
// in at least one corner.
TEST_P(Conformance, ScalingBlitKeepsTheTopLeftTexelTopLeft)
{
    Texture* source = MakeTexture(256, 256, 1, TextureUsage::Sampled | TextureUsage::CopySrc | TextureUsage::CopyDst);
    Texture* target = MakeTexture(128, 64, 1, TextureUsage::RenderTarget | TextureUsage::CopySrc | TextureUsage::CopyDst);
    // Quadrants: red, green / blue, white.
    std::vector<u8> texels(256 * 256 * 4);
    for (u32 y = 0; y < 256; ++y)
        for (u32 x = 0; x < 256; ++x)
        {
            const u32 colour = y < 128 ? (x < 128 ? Rgba(255, 0, 0, 255) : Rgba(0, 255, 0, 255))
                                       : (x < 128 ? Rgba(0, 0, 255, 255) : Rgba(255, 255, 255, 255));
            std::memcpy(&texels[(usize(y) * 256 + x) * 4], &colour, 4);
        }
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    batch->writeTexture(source, Span<const u8>(texels.data(), texels.size()), TextureDataLayout{0, 1024, 256},
                        Extent3D{256, 256, 1}, 0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    CommandEncoder* encoder = Begin();
    // The batch leaves the texture in ShaderRead, so the barrier has to start from that state and
    // not from Undefined, which would allow the contents to be dropped.
    encoder->textureBarrier(source, ResourceState::ShaderRead, ResourceState::CopySrc);
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::CopyDst);
    encoder->blit(source, target);
    encoder->textureBarrier(target, ResourceState::CopyDst, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 128, 64);
    // Only the corners are checked: they lie far from the borders between the quadrants, where the
    // filter may mix colours. A vertical flip would bring blue to (0, 0).
    EXPECT_EQ(Pixel(pixels, 128, 0, 0), Rgba(255, 0, 0, 255));
    EXPECT_EQ(Pixel(pixels, 128, 127, 0), Rgba(0, 255, 0, 255));
    EXPECT_EQ(Pixel(pixels, 128, 0, 63), Rgba(0, 0, 255, 255));
    EXPECT_EQ(Pixel(pixels, 128, 127, 63), Rgba(255, 255, 255, 255));
}

TEST_P(Conformance, FourTimesMultisampledTargetsResolve)
{
    Triangle triangle = MakeTriangle(1, 1, 0, 1, 4);
    // Never copied out itself, so it needs no CopySrc; the readback goes through the
    // single-sampled texture.
    Texture* multisampled = MakeTexture(16, 16, 4, TextureUsage::RenderTarget);
    Texture* resolved = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(multisampled);
    TextureView* resolveView = MakeView(resolved);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(multisampled, ResourceState::Undefined, ResourceState::RenderTarget);
    encoder->textureBarrier(resolved, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc passDesc = ClearPass(view, 0, 0, 1, 1);
    // The resolve happens as part of the pass, which is why the resolved texture is also put into
    // the RenderTarget state beforehand.
    passDesc.colorAttachments[0].resolveTarget = resolveView;
    RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
    // The edge at row 8 falls on a pixel boundary, so the four samples of each pixel agree and the
    // resolved colours are exact, with no blended row between the halves.
    pass->setViewport(0, 8, 16, 8, 0, 1);
    pass->setScissor(0, 0, 16, 16);
    pass->setPipeline(triangle.pipeline);
    pass->setBindGroup(0, triangle.group, {});
    pass->draw(3, 1, 0, 0);
    pass->End();
    encoder->textureBarrier(resolved, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(resolved, 16, 16);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(Pixel(pixels, 16, x, y), y >= 8 ? Rgba(255, 255, 0, 255) : Rgba(0, 0, 255, 255)) << x << "," << y;
    Compare("resolve", pixels);
}

// Checks the size and order of the timestamps but not their values, which differ from run to run;
// for the same reason nothing is passed to Compare.
TEST_P(Conformance, FourTimestampsResolveToThirtyTwoBytes)
{
    QuerySetDesc desc;
    desc.type = QueryType::Timestamp;
    desc.count = 4;
    QuerySet* queries = nullptr;
    ASSERT_EQ(device->CreateQuerySet(desc, &queries), ErrorCode::Ok);
    Buffer* results = MakeBuffer(256, BufferUsage::CopySrc | BufferUsage::CopyDst,
                                 MemoryUsage::GpuOnly);
    CommandEncoder* encoder = Begin();
    // Queries have to be reset before they are written again or for the first time, so this comes
    // ahead of the timestamps in the same command buffer.
    encoder->resetQuerySet(queries, 0, 4);
    encoder->bufferBarrier(results, ResourceState::Undefined, ResourceState::CopyDst);
    for (u32 i = 0; i < 4; ++i)
        encoder->writeTimestamp(queries, i);
    encoder->resolveQuerySet(queries, 0, 4, results, 0);
    encoder->bufferBarrier(results, ResourceState::CopyDst, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> bytes = ReadBuffer(results, 4 * device->QueryResultSize(QueryType::Timestamp));
    ASSERT_EQ(bytes.size(), 32u);
    u64 stamps[4];
    std::memcpy(stamps, bytes.data(), sizeof(stamps));
    // Equal neighbours are allowed, since a coarse clock can give two commands the same stamp. The
    // check on the last stamp below rules out a buffer of zeros, which would pass this loop.
    for (u32 i = 1; i < 4; ++i)
        EXPECT_GE(stamps[i], stamps[i - 1]) << i;
    EXPECT_NE(stamps[3], 0u);
    device->DestroyQuerySet(&queries);
}

// Work recorded into a bundle must be counted when it is replayed, once per replay, and not when
// it is recorded.
TEST_P(Conformance, BundlesCountTheirWorkWhenExecuted)
{
    Triangle triangle = MakeTriangle(1, 0, 1, 1);
    Texture* target = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(target);
    RenderBundleEncoderDesc bundleDesc;
    // The format and sample count have to match the pass that replays the bundle. The viewport
    // size is given here because the bundle itself records no viewport or scissor.
    bundleDesc.colorFormatCount = 1;
    bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    bundleDesc.sampleCount = 1;
    bundleDesc.viewportWidth = 16;
    bundleDesc.viewportHeight = 16;
    RenderBundleEncoder* bundleEncoder = pool->createRenderBundleEncoder(bundleDesc);
    ASSERT_NE(bundleEncoder, nullptr);
    bundleEncoder->setPipeline(triangle.pipeline);
    bundleEncoder->setBindGroup(0, triangle.group, {});
    bundleEncoder->draw(3, 1, 0, 0);
    RenderBundle* bundle = bundleEncoder->finish();
    ASSERT_NE(bundle, nullptr);
    // Taken after the bundle was recorded, so the differences below contain only what executing it
    // added.
    const DeviceStatistics before = device->GetStatistics();
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc passDesc = ClearPass(view, 0, 0, 0, 1);
    passDesc.contents = 1; // the pass replays bundles
    RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
    // The same bundle runs twice in one pass, so one draw, one pipeline bind and one group bind
    // must each be counted as 2.
    pass->executeBundles(Span<RenderBundle* const>(&bundle, 1));
    pass->executeBundles(Span<RenderBundle* const>(&bundle, 1));
    pass->End();
    // The steps of Run written out, so that the statistics can be read before the pool that made
    // the bundle is reset.
    CommandBuffer* buffer = encoder->finish();
    queue->submit(Span<CommandBuffer* const>(&buffer, 1), fence, ++value);
    EXPECT_TRUE(fence->wait(value, ~u64(0)));
    pool->destroyCommandEncoder(&encoder);
    const DeviceStatistics after = device->GetStatistics();
    EXPECT_EQ(after.draws - before.draws, 2u);
    EXPECT_EQ(after.pipelineBinds - before.pipelineBinds, 2u);
    EXPECT_EQ(after.bindGroupBinds - before.bindGroupBinds, 2u);
    pool->Reset();
    // vkd3d's ExecuteBundle records nothing, so only Vulkan's image shows the bundle's triangle.
    if (std::string(GetParam().name) == "Vulkan")
    {
        // The target is still in the RenderTarget state from the pass above, so a new encoder only
        // has to move it to CopySrc.
        encoder = Begin();
        encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
        Run(encoder);
        std::vector<u8> pixels = ReadTexture(target, 16, 16);
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x)
                ASSERT_EQ(Pixel(pixels, 16, x, y), Rgba(255, 0, 255, 255)) << x << "," << y;
    }
}

// Pixel centres of a 16 x 16 target in clip space (y up, row 0 at the top).
static f32 CentreX(u32 x) { return (f32(x) + 0.5f) / 8.0f - 1.0f; }
// Row 0 gives 1 - 0.5 / 8 = 0.9375 and row 15 gives -0.9375. All centres are multiples of 1/16,
// which floats hold exactly.
static f32 CentreY(u32 y) { return 1.0f - (f32(y) + 0.5f) / 8.0f; }

TEST_P(Conformance, IndexedTriangleFromVertexBuffersKeepsItsDiagonal)
{
    // The lower-left half of the target below a diagonal that passes between pixel centres (x + y =
    // 0.05 in clip space): the vertex order, the index buffer, the y direction and the edge must agree.
    RenderPipeline* pipeline = MakePushPipeline(false);
    // Vertex 0 at (9, 9) is a decoy that no index names: a draw that ignored the index buffer
    // would pull the triangle towards it. The other three form the triangle, whose long edge runs
    // from (1.05, -1) to (-1, 1.05).
    const std::vector<f32> positions = {9.0f, 9.0f, 0.0f, -1.0f, -1.0f, 0.5f, 1.05f, -1.0f, 0.5f, -1.0f, 1.05f, 0.5f};
    const std::vector<u16> indices = {1, 2, 3};
    Buffer* vertices = MakeFilled(positions, BufferUsage::Vertex);
    Buffer* indexBuffer = MakeFilled(indices, BufferUsage::Index);
    Texture* target = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(target);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 0, 1));
    pass->setViewport(0, 0, 16, 16, 0, 1);
    pass->setScissor(0, 0, 16, 16);
    pass->setPipeline(pipeline);
    PushColour(pass, 1, 1, 1, 1);
    pass->setVertexBuffer(0, vertices, 0);
    pass->setIndexBuffer(indexBuffer, IndexFormat::Uint16, 0);
    pass->drawIndexed(3, 1, 0, 0, 0);
    pass->End();
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 16, 16);
    u32 covered = 0;
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
        {
            // The sum of the two centres comes to (x - y) / 8, so it is 0 on the diagonal and
            // 0.125 one pixel to the right. The limit of 0.05 lies between them, so a pixel is
            // inside exactly when x <= y and no centre touches the edge.
            const bool inside = CentreX(x) + CentreY(y) < 0.05f;
            covered += inside ? 1 : 0;
            ASSERT_EQ(Pixel(pixels, 16, x, y), inside ? Rgba(255, 255, 255, 255) : Rgba(0, 0, 0, 255)) << x << "," << y;
        }
    // Row y has y + 1 covered pixels, and 1 + 2 + ... + 16 = 136. This guards the expectation
    // itself against a formula that covers everything or nothing.
    EXPECT_EQ(covered, 136u);
    EXPECT_EQ(Pixel(pixels, 16, 0, 15), Rgba(255, 255, 255, 255)) << "the bottom-left corner is inside";
    Compare("indexed-triangle", pixels);
}

TEST_P(Conformance, DepthTestKeepsTheNearerDraw)
{
    // A near quad over the left half drawn first, then a farther triangle over everything: the depth
    // test keeps the quad, and the far draw fills only the right half.
    RenderPipeline* pipeline = MakePushPipeline(true);
    // Vertices 0 to 3 are the quad at depth 0.25 from x = -1 to 0. Vertices 4 to 6 are a triangle
    // at depth 0.5 that is large enough to cover the whole target, as its long edge passes through
    // the corner (1, 1).
    const std::vector<f32> positions = {-1.0f, -1.0f, 0.25f, 0.0f, -1.0f, 0.25f, 0.0f, 1.0f, 0.25f, -1.0f, 1.0f, 0.25f,
                                        -1.0f, -1.0f, 0.5f,  3.0f, -1.0f, 0.5f,  -1.0f, 3.0f, 0.5f};
    // The first six indices make the quad from two triangles, the next three the far triangle. The
    // draws below read indices 0 to 5 and 6 to 8, so the tenth is never used.
    const std::vector<u16> indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 0};
    Buffer* vertices = MakeFilled(positions, BufferUsage::Vertex);
    Buffer* indexBuffer = MakeFilled(indices, BufferUsage::Index);
    Texture* target = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(target);
    TextureDesc depthDesc = TextureDesc::DepthTarget2D(TextureFormat::Depth32Float, 16, 16, 1, "depth");
    Texture* depth = nullptr;
    ASSERT_EQ(device->CreateTexture(depthDesc, &depth), ErrorCode::Ok);
    // MakeTexture only makes RGBA8 textures, so this one is registered by hand, ahead of MakeView,
    // so that the view is again destroyed before its texture.
    cleanup.insert(cleanup.begin(), [this, depth]() mutable { device->DestroyTexture(&depth); });
    TextureView* depthView = MakeView(depth);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    encoder->textureBarrier(depth, ResourceState::Undefined, ResourceState::DepthWrite);
    RenderPassDesc passDesc = ClearPass(view, 0, 0, 1, 1);
    passDesc.hasDepthStencil = true;
    passDesc.depthView = depthView;
    passDesc.depthLoadOp = LoadOp::Clear;
    // The clear value is the farthest depth, so the quad passes at 0.25 < 1. The far triangle then
    // fails on the left, where 0.5 < 0.25 is false, and passes on the right against 1.
    passDesc.clearDepth = 1.0f;
    RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
    pass->setViewport(0, 0, 16, 16, 0, 1);
    pass->setScissor(0, 0, 16, 16);
    pass->setPipeline(pipeline);
    pass->setVertexBuffer(0, vertices, 0);
    pass->setIndexBuffer(indexBuffer, IndexFormat::Uint16, 0);
    PushColour(pass, 0, 1, 0, 1);
    pass->drawIndexed(6, 1, 0, 0, 0);
    PushColour(pass, 1, 0, 0, 1);
    // Starts at index 6, the first one of the far triangle. The near quad has to be drawn first:
    // in the other order the far pixels would simply be painted over, and the rejection would go
    // untested.
    pass->drawIndexed(3, 1, 6, 0, 0);
    pass->End();
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 16, 16);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(Pixel(pixels, 16, x, y), x < 8 ? Rgba(0, 255, 0, 255) : Rgba(255, 0, 0, 255)) << x << "," << y;
    Compare("depth-test", pixels);
}

TEST_P(Conformance, PushConstantsColourEachDraw)
{
    // Two draws of one pipeline, each with its own push-constant colour: the top and bottom halves.
    RenderPipeline* pipeline = MakePushPipeline(false);
    // Vertices 0 to 3 span the upper half, from y = 0 to 1, and vertices 4 to 7 the lower half in
    // the same order, so that both draws can share one set of six indices.
    const std::vector<f32> positions = {-1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f, -1.0f, 1.0f, 0.5f,
                                        -1.0f, -1.0f, 0.5f, 1.0f, -1.0f, 0.5f, 1.0f, 0.0f, 0.5f, -1.0f, 0.0f, 0.5f};
    const std::vector<u32> indices = {0, 1, 2, 0, 2, 3};
    Buffer* vertices = MakeFilled(positions, BufferUsage::Vertex);
    Buffer* indexBuffer = MakeFilled(indices, BufferUsage::Index);
    Texture* target = MakeTexture(16, 16, 1, kTarget);
    TextureView* view = MakeView(target);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassEncoder* pass = encoder->beginRenderPass(ClearPass(view, 0, 0, 0, 1));
    pass->setViewport(0, 0, 16, 16, 0, 1);
    pass->setScissor(0, 0, 16, 16);
    pass->setPipeline(pipeline);
    pass->setVertexBuffer(0, vertices, 0);
    // The indices are 32 bits wide here, while the two tests before this use 16 bits; the format
    // must agree with the element type of the vector.
    pass->setIndexBuffer(indexBuffer, IndexFormat::Uint32, 0);
    PushColour(pass, 1, 0.6f, 0, 1);
    pass->drawIndexed(6, 1, 0, 0, 0);
    PushColour(pass, 0, 0.6f, 1, 1);
    // The vertex offset of 4 is added to each index, turning 0, 1, 2, 0, 2, 3 into 4, 5, 6, 4, 6,
    // 7. If the second push also changed the first draw, both halves would come out in the same
    // colour.
    pass->drawIndexed(6, 1, 0, 4, 0);
    pass->End();
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> pixels = ReadTexture(target, 16, 16);
    // 0.6 * 255 = 153, so the middle channel is a whole byte value on both halves.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(Pixel(pixels, 16, x, y), y < 8 ? Rgba(255, 153, 0, 255) : Rgba(0, 153, 255, 255)) << x << "," << y;
    Compare("push-constants", pixels);
}

TEST_P(Conformance, TextureToTextureCopiesAMipIntoAnotherTexture)
{
    // Mip 1 of an 8 x 8 texture (4 x 4) over the top-left corner of another 8 x 8 texture; the rest
    // of the destination keeps its own bytes.
    // The transfer batch leaves what it wrote ready for sampling.
    const u32 usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Sampled;
    // Two mips, 8 x 8 and 4 x 4; both are uploaded so that a copy from the wrong one shows up as
    // wrong bytes.
    Texture* source = MakeTexture(8, 8, 1, usage, 2);
    Texture* destination = MakeTexture(8, 8, 1, usage);
    std::vector<u8> mip0(8 * 8 * 4), mip1(4 * 4 * 4), own(8 * 8 * 4);
    for (usize i = 0; i < mip0.size(); ++i)
        mip0[i] = u8(i * 3 + 1);
    for (usize i = 0; i < mip1.size(); ++i)
        mip1[i] = u8(200 - i);
    for (usize i = 0; i < own.size(); ++i)
        own[i] = u8(i * 5 + 7);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    batch->writeTexture(source, Span<const u8>(mip0.data(), mip0.size()), TextureDataLayout{0, 32, 8}, Extent3D{8, 8, 1}, 0, 0);
    // Mip 1 has rows of 4 * 4 = 16 bytes; the last two arguments choose mip 1 and layer 0.
    batch->writeTexture(source, Span<const u8>(mip1.data(), mip1.size()), TextureDataLayout{0, 16, 4}, Extent3D{4, 4, 1}, 1, 0);
    batch->writeTexture(destination, Span<const u8>(own.data(), own.size()), TextureDataLayout{0, 32, 8}, Extent3D{8, 8, 1},
                        0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(source, ResourceState::ShaderRead, ResourceState::CopySrc);
    encoder->textureBarrier(destination, ResourceState::ShaderRead, ResourceState::CopyDst);
    // Only the source mip and the size are set. The offsets and the destination mip keep their
    // defaults, which is what puts the block into the top-left corner of mip 0.
    TextureCopy region;
    region.srcMip = 1;
    region.width = 4;
    region.height = 4;
    region.depth = 1;
    encoder->copyTextureToTexture(source, destination, region);
    encoder->textureBarrier(destination, ResourceState::CopyDst, ResourceState::CopySrc);
    Run(encoder);
    std::vector<u8> read = ReadTexture(destination, 8, 8);
    std::vector<u8> expected = own;
    // The expected image is built on the CPU: four rows of 16 bytes, laid 32 bytes apart because
    // the destination is 8 texels wide.
    for (u32 y = 0; y < 4; ++y)
        std::memcpy(expected.data() + y * 32, mip1.data() + y * 16, 16);
    EXPECT_EQ(read, expected);
    Compare("texture-to-texture", read);
}

TEST_P(Conformance, CopiesWithTheirDepthLeftAtZeroMoveOneSlice)
{
    // An upload, a buffer copy, a texture copy and the readback, every depth left at 0: the second
    // texture holds the reversed bytes with the first texture's top-left 4 x 4 over them.
    constexpr u32 kSize = 8;
    std::vector<u8> data(kSize * kSize * 4), reversed;
    for (usize i = 0; i < data.size(); ++i)
        data[i] = u8(i * 7 + 3);
    // Reversing gives the second texture contents of its own, so the corner copied from the first
    // can be told from what was there before.
    reversed.assign(data.rbegin(), data.rend());
    const u32 usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Sampled;
    Texture* first = MakeTexture(kSize, kSize, 1, usage);
    Texture* second = MakeTexture(kSize, kSize, 1, usage);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
    // The extent's depth is 0 here as well, and the upload must still write the one slice.
    batch->writeTexture(first, Span<const u8>(data.data(), data.size()), TextureDataLayout{0, kSize * 4, kSize},
                        Extent3D{kSize, kSize, 0}, 0, 0);
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    queue->destroyTransferBatch(&batch);
    Buffer* upload = MakeBuffer(256 * kSize, BufferUsage::CopySrc, MemoryUsage::CpuToGpu);
    for (u32 y = 0; y < kSize; ++y)
        std::memcpy(static_cast<u8*>(upload->Map()) + y * 256, reversed.data() + y * kSize * 4, kSize * 4);
    Buffer* readback = MakeBuffer(256 * kSize, BufferUsage::CopyDst, MemoryUsage::GpuToCpu);
    // Used for the upload and for the readback alike; its depth is never assigned, and neither is
    // that of `corner` below.
    BufferTextureCopy region;
    region.bytesPerRow = 256;
    region.rowsPerImage = kSize;
    region.width = kSize;
    region.height = kSize;
    TextureCopy corner;
    corner.width = 4;
    corner.height = 4;
    // All three copies go into one command buffer, in this order: the upload fills the whole
    // texture, the corner is laid over it, and the readback comes after the barrier to CopySrc.
    // ReadTexture isn't used because it sets the depth to 1.
    CommandEncoder* encoder = Begin();
    encoder->textureBarrier(second, ResourceState::Undefined, ResourceState::CopyDst);
    encoder->copyBufferToTexture(upload, second, region);
    encoder->textureBarrier(first, ResourceState::ShaderRead, ResourceState::CopySrc);
    encoder->copyTextureToTexture(first, second, corner);
    encoder->textureBarrier(second, ResourceState::CopyDst, ResourceState::CopySrc);
    encoder->copyTextureToBuffer(second, readback, region);
    Run(encoder);
    std::vector<u8> read(data.size());
    for (u32 y = 0; y < kSize; ++y)
        std::memcpy(read.data() + y * kSize * 4, static_cast<const u8*>(readback->Map()) + y * 256, kSize * 4);
    std::vector<u8> expected = reversed;
    // The first four rows take 16 bytes, or 4 texels, from the first texture; the remaining texels
    // keep the reversed bytes.
    for (u32 y = 0; y < 4; ++y)
        std::memcpy(expected.data() + y * kSize * 4, data.data() + y * kSize * 4, 16);
    EXPECT_EQ(read, expected);
    Compare("depth-left-at-zero", read);
}

TEST_P(Conformance, DefaultSampleMaskDrawsEverySample)
{
    // A description that leaves the sample mask at its default draws, single-sampled and at 4x.
    for (u32 samples : {1u, 4u})
    {
        // Adds the sample count to any failure message, since both rounds run the same assertions.
        SCOPED_TRACE(samples);
        Triangle triangle = MakeTriangle(0, 1, 1, 1, samples, true);
        // A multisampled texture can't be copied to a buffer, so it only needs to be a render
        // target; with one sample the texture is read directly and needs CopySrc too. The cast
        // gives both branches of the conditional the same type.
        Texture* drawn = MakeTexture(16, 16, samples, samples > 1 ? u32(TextureUsage::RenderTarget) : kTarget);
        // With one sample this is the same texture under a second name, and the comparisons with
        // `drawn` below leave out the resolve step and its barrier.
        Texture* resolved = samples > 1 ? MakeTexture(16, 16, 1, kTarget) : drawn;
        TextureView* view = MakeView(drawn);
        CommandEncoder* encoder = Begin();
        encoder->textureBarrier(drawn, ResourceState::Undefined, ResourceState::RenderTarget);
        if (resolved != drawn)
            encoder->textureBarrier(resolved, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc passDesc = ClearPass(view, 0, 0, 0, 1);
        if (resolved != drawn)
            passDesc.colorAttachments[0].resolveTarget = MakeView(resolved);
        RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
        pass->setViewport(0, 0, 16, 16, 0, 1);
        pass->setScissor(0, 0, 16, 16);
        pass->setPipeline(triangle.pipeline);
        pass->setBindGroup(0, triangle.group, {});
        pass->draw(3, 1, 0, 0);
        pass->End();
        encoder->textureBarrier(resolved, ResourceState::RenderTarget, ResourceState::CopySrc);
        Run(encoder);
        std::vector<u8> pixels = ReadTexture(resolved, 16, 16);
        // The triangle covers the whole target, so a default mask that dropped samples would let
        // the black clear colour through, in full or blended by the resolve.
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x)
                ASSERT_EQ(Pixel(pixels, 16, x, y), Rgba(0, 255, 255, 255)) << x << "," << y;
        // The sample count is part of the key, so that the second round doesn't overwrite the
        // first and each is compared with its own counterpart.
        Compare("default-sample-mask-" + std::to_string(samples), pixels);
    }
}

// Runs each test once per entry of Backends() and names it after the backend, as in
// Backends/Conformance.ClearReadsBack/Vulkan, so that one backend can be picked with a filter.
// Comparing backends needs both runs in the same process.
INSTANTIATE_TEST_SUITE_P(Backends, Conformance, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });
