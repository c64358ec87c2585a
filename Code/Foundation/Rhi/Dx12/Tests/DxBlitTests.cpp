// The built-in blit on vkd3d, with a shader compiler that answers the DXBC writer's blit pair (this
// system has no HLSL compiler), and its unavailability without one.
#include "DxTestSupport.h"

#include "DxEncoders.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "DxbcWriter.h"
#include "DxRecordingList.h"

#include <cstring>
#include <utility>
#include <vector>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

namespace
{
    // Stands in for the compile hook without reading the source: entry name and target profile
    // alone pick the bytes. An unknown pair returns E_INVALIDARG with errors null and code left
    // untouched. On success the new blob passes to the caller, which releases it as with a blob
    // from the real compiler.
    HRESULT CompileBlitPair(const void*, SIZE_T, const char* entry, const char* target, ID3DBlob** code, ID3DBlob** errors)
    {
        *errors = nullptr;
        // The containers are binary, so the blob's string is built from an iterator pair. Building
        // it from a char pointer would stop at the first zero byte.
        std::vector<u8> bytes;
        if (std::strcmp(entry, "main") == 0 && std::strcmp(target, "vs_5_0") == 0)
            bytes = dxbc::BlitVertexShader();
        else if (std::strcmp(entry, "main") == 0 && std::strcmp(target, "ps_5_0") == 0)
            bytes = dxbc::BlitPixelShader();
        else
            return E_INVALIDARG;
        *code = new dxtest::TextBlob(std::string(bytes.begin(), bytes.end()));
        return S_OK;
    }

    // Fails whatever it is asked for, with a fixed text that the unavailability test expects to
    // find, word for word, at the end of the device's message.
    HRESULT FailingCompiler(const void*, SIZE_T, const char*, const char*, ID3DBlob** code, ID3DBlob** errors)
    {
        *code = nullptr;
        *errors = new dxtest::TextBlob("X3000: syntax error");
        return E_FAIL;
    }

    // Compiles the vertex shader and refuses the pixel shader.
    HRESULT PixelFailingCompiler(const void* source, SIZE_T size, const char* entry, const char* target, ID3DBlob** code,
                                 ID3DBlob** errors)
    {
        // Both shaders fail with the same text, so the device's own "VS" or "PS" wording is what
        // tells the two failures apart.
        if (std::strcmp(target, "ps_5_0") == 0)
            return FailingCompiler(source, size, entry, target, code, errors);
        return CompileBlitPair(source, size, entry, target, code, errors);
    }

    // Lets shader compilation succeed and stops the blit at the root signature, the step that
    // follows it.
    HRESULT RefusingSerializer(const D3D12_ROOT_SIGNATURE_DESC*, D3D_ROOT_SIGNATURE_VERSION, ID3DBlob** blob,
                               ID3DBlob** errors)
    {
        *blob = nullptr;
        *errors = new dxtest::TextBlob("static sampler refused");
        return E_INVALIDARG;
    }

    // Fixture whose device has a working blit. The helpers share the device's graphics queue 0:
    // Upload fills a texture through a transfer batch, the test records into an encoder, and Read
    // appends the copy back, submits and waits.
    class BlitDevice : public Vkd3dDevice
    {
    protected:
        void SetUp() override
        {
            Vkd3dDevice::SetUp();
            // A skip or fatal failure in the base SetUp returns from that function only, so it has
            // to be checked here before a device is built on top of it.
            if (IsSkipped() || HasFatalFailure())
                return;
            DxPlatform platform = DefaultDxPlatform();
            platform.compileShader = &CompileBlitPair;
            SetDxPlatform(&platform);
            // The base fixture has already made a device without a blit. The hook is consulted
            // while a device is being created, so a second one is made now that the hook is in
            // place.
            MakeDevice(DeviceDesc{});
        }
        void TearDown() override
        {
            // The platform override outlives a single test, so it is taken back here, or later
            // fixtures would start with this compiler still installed.
            SetDxPlatform(nullptr);
            Vkd3dDevice::TearDown();
        }

        // Makes a single-layer, single-sample 2D texture that the test must destroy itself.
        // Failure is reported with EXPECT because the ASSERT macros need a function returning
        // void. Upload and Read count four bytes per texel, so a format passed here has to have
        // that size if they are used.
        Texture* MakeTexture(u32 width, u32 height, u32 mips, u32 usage,
                             TextureFormat format = TextureFormat::RGBA8Unorm)
        {
            TextureDesc desc;
            desc.dimension = TextureDimension::Dim2D;
            desc.format = format;
            desc.width = width;
            desc.height = height;
            desc.depth = 1;
            desc.arrayLayers = 1;
            desc.mipLevels = mips;
            desc.sampleCount = 1;
            desc.usage = usage;
            Texture* texture = nullptr;
            EXPECT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
            return texture;
        }
        // Runs what the encoder recorded and answers `height` rows of `width` texels of one mip.
        std::vector<u32> Read(CommandPool* pool, CommandEncoder* encoder, Texture* texture, u32 mip, u32 width, u32 height)
        {
            BufferDesc desc;
            // Rows lie 1024 bytes apart, a multiple of the 256-byte pitch alignment D3D12 demands
            // of texture copies. That leaves room for 256 texels of four bytes, the widest mip
            // Read can take.
            desc.size = u64(height) * 1024;
            desc.memory = MemoryUsage::GpuToCpu;
            desc.usage = BufferUsage::CopyDst;
            Buffer* readback = nullptr;
            EXPECT_EQ(device->CreateBuffer(desc, &readback), ErrorCode::Ok);
            BufferTextureCopy region;
            region.bytesPerRow = 1024;
            region.mipLevel = mip;
            region.width = width;
            region.height = height;
            region.depth = 1;
            // The texture must already be in CopySrc; Read records no barrier of its own.
            encoder->copyTextureToBuffer(texture, readback, region);
            CommandBuffer* buffer = encoder->finish();
            Fence* fence = nullptr;
            EXPECT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
            // The fence starts at 0 and the submission signals 1, so the wait below returns once
            // the copy has finished. Mapping earlier could show stale memory.
            device->GetQueue(QueueType::Graphics, 0)->submit(Span<CommandBuffer* const>(&buffer, 1), fence, 1);
            EXPECT_TRUE(fence->wait(1, ~u64(0)));
            std::vector<u32> texels(usize(width) * height);
            const u8* mapped = static_cast<const u8*>(readback->Map());
            // Drops the padding between rows: for a 5-texel row, 20 of the 1024 bytes are kept,
            // and the result is indexed as y * width + x.
            for (u32 y = 0; y < height; ++y)
                std::memcpy(&texels[usize(y) * width], mapped + usize(y) * 1024, usize(width) * 4);
            device->destroyFence(&fence);
            device->DestroyBuffer(&readback);
            // The encoder is used up here, and the caller's own pointer is a separate copy that
            // now points at a destroyed object. A second Read needs a fresh encoder.
            pool->destroyCommandEncoder(&encoder);
            return texels;
        }
        // Takes tightly packed rows, so texels must hold width * height entries. An ASSERT failure
        // leaves only this helper, and the calling test runs on.
        void Upload(Texture* texture, const std::vector<u32>& texels, u32 width, u32 height)
        {
            TransferBatch* batch = nullptr;
            ASSERT_EQ(device->GetQueue(QueueType::Graphics, 0)->createTransferBatch(&batch), ErrorCode::Ok);
            // The row pitch is the bare row size, 20 bytes for a 5-wide texture, with no alignment
            // asked of the caller.
            batch->writeTexture(texture, Span<const u8>(reinterpret_cast<const u8*>(texels.data()), texels.size() * 4),
                                TextureDataLayout{0, width * 4, 0}, Extent3D{width, height, 1}, 0, 0);
            EXPECT_EQ(batch->submit(), ErrorCode::Ok);
            device->GetQueue(QueueType::Graphics, 0)->destroyTransferBatch(&batch);
        }
    };
} // namespace

// Shrinks by 2 across and 4 down and checks the four corners, so a flipped or mirrored image shows
// up as swapped colours. Target texel (0, 0) samples the source around (1, 2), deep inside the red
// quadrant, which keeps filtering from blurring the expected values.
TEST_F(BlitDevice, ScalingKeepsTheTopLeftTexelTopLeft)
{
    dxtest::Messages messages;
    // Without a root signature the blit is unavailable, and the colour checks below would fail for
    // a misleading reason.
    ASSERT_NE(device->blit.rootSignature.Get(), nullptr);
    Texture* source = MakeTexture(256, 256, 1, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    Texture* target = MakeTexture(128, 64, 1, TextureUsage::RenderTarget | TextureUsage::CopyDst | TextureUsage::CopySrc);
    // Four quadrants: red, green / blue, white.
    std::vector<u32> texels(256 * 256);
    // Texels are little-endian RGBA: 0xFF0000FF is stored as FF 00 00 FF, which is opaque red.
    for (u32 y = 0; y < 256; ++y)
        for (u32 x = 0; x < 256; ++x)
            texels[y * 256 + x] = y < 128 ? (x < 128 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 128 ? 0xFFFF0000u : 0xFFFFFFFFu);
    Upload(source, texels, 256, 256);

    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    encoder->textureBarrier(source, ResourceState::Undefined, ResourceState::CopySrc);
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::CopyDst);
    // Taken before the blits so that the checks compare against whatever the device already holds,
    // not against zero.
    const u32 targetsBefore = device->rtvPool.used();
    const u32 viewsTop = device->cpuViewHeap.Top();
    encoder->blit(source, target);
    // The repeat finds both textures in the states the first blit was given, and it must reuse the
    // pipeline the first one created.
    encoder->blit(source, target);
    // Each blit hands its two descriptors back once its commands are recorded.
    EXPECT_EQ(device->rtvPool.used(), targetsBefore);
    EXPECT_EQ(device->cpuViewHeap.Top(), viewsTop);
    encoder->textureBarrier(target, ResourceState::CopyDst, ResourceState::CopySrc);
    std::vector<u32> read = Read(pool, encoder, target, 0, 128, 64);
    EXPECT_EQ(read[0], 0xFF0000FFu);
    EXPECT_EQ(read[127], 0xFF00FF00u);
    // Index 63 * 128 is the first texel of the last row, the bottom left corner.
    EXPECT_EQ(read[63 * 128], 0xFFFF0000u);
    EXPECT_EQ(read[63 * 128 + 127], 0xFFFFFFFFu);
    EXPECT_EQ(device->blit.pipelines.Size(), 1u) << "one pipeline state per destination format";
    // The streamed front() is evaluated only when the check fails, so an empty list never reaches
    // it.
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
    device->destroyCommandPool(&pool);
    device->DestroyTexture(&source);
    device->DestroyTexture(&target);
}

// Sides halve rounding down and stop at 1: 5 x 3, then 2 x 1, then 1 x 1, hence three levels. With
// one colour throughout, any filter weights must give that colour back, so a different value means
// a level was not drawn or was sampled outside the texture.
TEST_F(BlitDevice, MipmapsOfFiveByThreeEndAtTwoByOneAndOneByOne)
{
    Texture* texture = MakeTexture(5, 3, 3,
                                   TextureUsage::RenderTarget | TextureUsage::Sampled | TextureUsage::CopyDst |
                                       TextureUsage::CopySrc);
    std::vector<u32> texels(5 * 3, 0xFF336699u);
    Upload(texture, texels, 5, 3);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    encoder->generateMipmaps(texture);
    // The levels pass through different states while they are generated. The tracker must see them
    // as one again, or a barrier on the whole texture would start from the wrong state.
    EXPECT_TRUE(static_cast<DxTexture*>(texture)->IsStateUniform());
    EXPECT_EQ(static_cast<DxTexture*>(texture)->WholeState(), 0u) << "every level ends in COMMON";
    encoder->textureBarrier(texture, ResourceState::Undefined, ResourceState::CopySrc);
    EXPECT_EQ(Read(pool, encoder, texture, 1, 2, 1), (std::vector<u32>{0xFF336699u, 0xFF336699u}));
    // The first Read consumed the encoder. The texture is still in CopySrc from that submission,
    // so no new barrier is recorded.
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    EXPECT_EQ(Read(pool, encoder, texture, 2, 1, 1), std::vector<u32>{0xFF336699u});
    device->destroyCommandPool(&pool);
    device->DestroyTexture(&texture);
}

// Enlarged, the edge texels reach past the source: the sampler clamps them (a wrap would mix in the
// opposite edge).
TEST_F(BlitDevice, UpscalingClampsAtTheEdges)
{
    // Target texel 0 has its centre at 0.5 / 4 * 2 = 0.25 in source texels, before the first
    // source centre at 0.5. This is where the address mode decides the colour.
    Texture* source = MakeTexture(2, 2, 1, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    Texture* target = MakeTexture(4, 4, 1, TextureUsage::RenderTarget | TextureUsage::CopyDst | TextureUsage::CopySrc);
    Upload(source, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu}, 2, 2);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    encoder->textureBarrier(source, ResourceState::Undefined, ResourceState::CopySrc);
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::CopyDst);
    encoder->blit(source, target);
    encoder->textureBarrier(target, ResourceState::CopyDst, ResourceState::CopySrc);
    const std::vector<u32> read = Read(pool, encoder, target, 0, 4, 4);
    EXPECT_EQ(read[0], 0xFF0000FFu);
    EXPECT_EQ(read[3], 0xFF00FF00u);
    EXPECT_EQ(read[12], 0xFFFF0000u);
    EXPECT_EQ(read[15], 0xFFFFFFFFu);
    // Between the corners the filter is linear: the second texel of the top row lies a quarter of the
    // way from the red texel to the green one (nearest filtering would give plain red).
    const u32 red = read[1] & 0xFFu;
    const u32 green = (read[1] >> 8) & 0xFFu;
    EXPECT_NEAR(double(red), 0.75 * 255, 8.0) << std::hex << read[1];
    EXPECT_NEAR(double(green), 0.25 * 255, 8.0) << std::hex << read[1];
    device->destroyCommandPool(&pool);
    device->DestroyTexture(&source);
    device->DestroyTexture(&target);
}

// The draw writes in the destination's format: red from an RGBA source lands as red in a BGRA target.
TEST_F(BlitDevice, BlitsWriteTheDestinationFormat)
{
    Texture* source = MakeTexture(2, 2, 1, TextureUsage::Sampled | TextureUsage::CopyDst | TextureUsage::CopySrc);
    Texture* target = MakeTexture(4, 4, 1, TextureUsage::RenderTarget | TextureUsage::CopyDst | TextureUsage::CopySrc,
                                  TextureFormat::BGRA8Unorm);
    // A single colour keeps filtering out of the result, leaving channel order as the only thing
    // that can change the value.
    Upload(source, std::vector<u32>(4, 0xFF0000FFu), 2, 2);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    encoder->textureBarrier(source, ResourceState::Undefined, ResourceState::CopySrc);
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::CopyDst);
    encoder->blit(source, target);
    encoder->textureBarrier(target, ResourceState::CopyDst, ResourceState::CopySrc);
    const std::vector<u32> read = Read(pool, encoder, target, 0, 4, 4);
    // Red in BGRA is stored as 00 00 FF FF and reads back as 0xFFFF0000, the number that means
    // blue in the RGBA tests.
    EXPECT_EQ(read[0], 0xFFFF0000u) << std::hex << read[0] << ": bytes blue, green, red, alpha";
    EXPECT_EQ(read[15], 0xFFFF0000u) << std::hex << read[15];
    device->destroyCommandPool(&pool);
    device->DestroyTexture(&source);
    device->DestroyTexture(&target);
}

// Each level is made from the one above it: a bright centre texel of 5 x 3 reaches the 1 x 1 level
// only if that level were sampled from the first.
TEST_F(BlitDevice, MipmapsSampleTheLevelAbove)
{
    Texture* texture = MakeTexture(5, 3, 3,
                                   TextureUsage::RenderTarget | TextureUsage::Sampled | TextureUsage::CopyDst |
                                       TextureUsage::CopySrc);
    std::vector<u32> texels(5 * 3, 0xFF000000u);
    // Row 1, column 2 is the exact centre. The two texels of the 2 x 1 level sample at x = 1.25
    // and 3.75, blending columns 0 and 1 and columns 3 and 4, so column 2 is missed and that level
    // stays black.
    texels[1 * 5 + 2] = 0xFFFFFFFFu;
    Upload(texture, texels, 5, 3);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    encoder->generateMipmaps(texture);
    encoder->textureBarrier(texture, ResourceState::Undefined, ResourceState::CopySrc);
    // Sampled from the first level instead, the last one would read x = 2.5, y = 1.5, the centre
    // of the white texel, and come out white.
    EXPECT_EQ(Read(pool, encoder, texture, 2, 1, 1), std::vector<u32>{0xFF000000u});
    device->destroyCommandPool(&pool);
    device->DestroyTexture(&texture);
}

// Each level is drawn at its own size, each side halving down to 1: 256 x 64 ends at 2 x 1 and 1 x 1.
TEST_F(BlitDevice, MipmapLevelsAreDrawnAtTheirOwnSize)
{
    // A width of 256 gives nine levels, of which eight are drawn. Nothing is uploaded or read
    // back, since only the recorded viewports matter, so the copy usages are left out.
    Texture* texture = MakeTexture(256, 64, 9, TextureUsage::RenderTarget | TextureUsage::Sampled);
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    {
        // Watches the encoder's command list for the length of this block, which covers mipmap
        // generation and ends before the list is finished.
        dxtest::RecordingList recording(static_cast<DxCommandEncoder*>(encoder)->List());
        encoder->generateMipmaps(texture);
        std::vector<std::pair<u64, u64>> sizes;
        // The recorder packs a viewport into one 64-bit value, with width in the high half and
        // height in the low half.
        for (const dxtest::RecordingList::Call& call : recording.Named("RSSetViewports"))
            sizes.emplace_back(call.d >> 32, call.d & 0xFFFFFFFFu);
        const std::vector<std::pair<u64, u64>> expected = {{128, 32}, {64, 16}, {32, 8}, {16, 4},
                                                           {8, 2},    {4, 1},   {2, 1},  {1, 1}};
        EXPECT_EQ(sizes, expected);
    }
    EXPECT_TRUE(static_cast<DxTexture*>(texture)->IsStateUniform());
    EXPECT_EQ(static_cast<DxTexture*>(texture)->WholeState(), 0u) << "every level ends in COMMON";
    encoder->finish();
    // The commands are never submitted, so Read does not clean up here and the encoder is
    // destroyed by hand.
    pool->destroyCommandEncoder(&encoder);
    device->destroyCommandPool(&pool);
    device->DestroyTexture(&texture);
}

// Uses the base fixture, whose device is made without the blit hook. It then breaks device
// creation at one step after another, and each time expects exactly one message and no root
// signature, with the device itself still created.
TEST_F(Vkd3dDevice, WithoutACompilerTheBlitIsUnavailableAndSilent)
{
    EXPECT_EQ(device->blit.rootSignature.Get(), nullptr);
    EXPECT_EQ(device->blit.vertexBlob.Get(), nullptr);

    DxPlatform failing = DefaultDxPlatform();
    failing.compileShader = &FailingCompiler;
    SetDxPlatform(&failing);
    dxtest::Messages messages;
    MakeDevice(DeviceDesc{});
    // The override is needed only while the device is being made. Putting the default back at once
    // keeps it from leaking into another test if a later check fails.
    SetDxPlatform(nullptr);
    // Comparing the whole list also proves that the pixel shader adds no second message once the
    // vertex shader has failed.
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxDevice: blit VS compile error: X3000: syntax error"});
    EXPECT_EQ(device->blit.rootSignature.Get(), nullptr) << "the device still initialises";

    // A later step that fails says which one, with the library's own text.
    struct Case
    {
        // The types are taken from the platform's own hooks, so the table follows any change in
        // their signatures.
        decltype(DxPlatform::compileShader) compile;
        decltype(DxPlatform::serializeRootSignature) serialize;
        const char* message;
    };
    const Case cases[] = {
        {&PixelFailingCompiler, nullptr, "DxDevice: blit PS compile error: X3000: syntax error"},
        {&CompileBlitPair, &RefusingSerializer, "DxDevice: blit root sig serialize error: static sampler refused"},
    };
    for (const Case& c : cases)
    {
        DxPlatform platform = DefaultDxPlatform();
        platform.compileShader = c.compile;
        // Null keeps the default serializer; assigning it would remove the hook instead.
        if (c.serialize != nullptr)
            platform.serializeRootSignature = c.serialize;
        SetDxPlatform(&platform);
        // The recorder lives across all cases, so the previous case's message has to go before the
        // lists are compared.
        messages.texts.clear();
        MakeDevice(DeviceDesc{});
        SetDxPlatform(nullptr);
        EXPECT_EQ(messages.texts, std::vector<std::string>{c.message});
        EXPECT_EQ(device->blit.rootSignature.Get(), nullptr) << c.message;
    }
}
