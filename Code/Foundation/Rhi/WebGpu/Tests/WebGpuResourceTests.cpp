// Buffers with their shadow and uploads, textures, views and samplers.

#include "WebGpuTestSupport.h"

#include <cstring>

using namespace rhi;
using namespace rhi::webgpu;
using namespace webgputest;

namespace
{
    // Creates buffers, textures, views and samplers on a fake library and compares the descriptor
    // it last received, or its log of calls, with a table of expected values. Buffers the CPU
    // writes keep a shadow, which Map hands out, and a copy of what was already uploaded.
    // FlushRange, Unmap and FlushMappedBuffers compare the two and send what differs, so the
    // buffer tests mostly count write calls. Readback buffers have no shadow and map through the
    // library's asynchronous call, where callbacks may fail or arrive late.
    class WebGpuResourceTest : public FakeBackendTest
    {
    protected:
        void SetUp() override
        {
            FakeBackendTest::SetUp();
            MakeDevice();
        }
        void TearDown() override
        {
            // Frees the buffers that tests leave behind, and ends because DestroyBuffer takes the
            // buffer off the list. Textures, views and samplers are not covered here, so the tests
            // destroy those themselves.
            while (device != nullptr && !device->buffers.IsEmpty())
            {
                Buffer* buffer = device->buffers[0];
                device->DestroyBuffer(&buffer);
            }
            FakeBackendTest::TearDown();
        }
        // Returns the concrete type so that tests can look at the shadow, the handle and the
        // counters. A failed creation is recorded but does not stop the test, because a function
        // with a return value cannot use ASSERT.
        WebGpuBuffer* MakeBuffer(u64 size, MemoryUsage memory, u32 usage = BufferUsage::Uniform)
        {
            BufferDesc desc;
            desc.size = size;
            desc.memory = memory;
            desc.usage = usage;
            Buffer* made = nullptr;
            EXPECT_EQ(device->CreateBuffer(desc, &made), ErrorCode::Ok);
            return static_cast<WebGpuBuffer*>(made);
        }
        // Counts writes to all buffers since the test began, so a test with several buffers has to
        // compare against an earlier reading.
        size_t Writes() const { return state->Count("wgpuQueueWriteBuffer"); }
    };

    // The library buffer and the shadow are rounded up to a multiple of 4, so 10 bytes become 12,
    // and the shadow starts out as zeros. The statistics keep the 10 bytes that were asked for,
    // and destroying the buffer must take off the same number or the total would drift.
    TEST_F(WebGpuResourceTest, ACpuBufferRoundsToFourAndMapsItsZeroShadow)
    {
        WebGpuBuffer* buffer = MakeBuffer(10, MemoryUsage::CpuToGpu);
        EXPECT_EQ(state->lastBuffer.size, 12u);
        // CopyDst is added to the requested usage, because WebGPU refuses queue writes to a buffer
        // without it.
        EXPECT_EQ(state->lastBuffer.usage, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
        ASSERT_EQ(buffer->shadow.Size(), 12u);
        u8* bytes = static_cast<u8*>(buffer->Map());
        EXPECT_EQ(bytes, buffer->shadow.Data());
        for (usize i = 0; i < 12; ++i)
            EXPECT_EQ(bytes[i], 0);
        EXPECT_EQ(device->GetStatistics().bufferBytes, 10u);
        EXPECT_EQ(device->GetStatistics().bufferCount, 1u);
        // DestroyBuffer takes a `Buffer**`, and a `WebGpuBuffer**` does not convert to that, hence
        // the extra variable.
        Buffer* handle = buffer;
        device->DestroyBuffer(&handle);
        EXPECT_EQ(device->GetStatistics().bufferBytes, 0u);
        EXPECT_EQ(device->GetStatistics().bufferCount, 0u);
        EXPECT_EQ(state->Count("wgpuBufferRelease"), 1u);
    }

    // A flushed range is widened to 4-byte borders, cut off at the end of the shadow and compared
    // with the uploaded copy before it is sent.
    TEST_F(WebGpuResourceTest, FlushedRangesAreAlignedSentOnceAndNeverPastTheShadow)
    {
        WebGpuBuffer* buffer = MakeBuffer(10, MemoryUsage::CpuToGpu);
        u8* bytes = static_cast<u8*>(buffer->Map());
        bytes[5] = 0xAB;
        buffer->FlushRange(5, 2);
        // Bytes 5 and 6 are asked for. The start goes down from 5 to 4 and the end up from 7 to 8,
        // which gives offset 4 and size 4.
        EXPECT_EQ(state->Count("wgpuQueueWriteBuffer offset=4 size=4"), 1u);
        buffer->FlushRange(5, 2);
        // The same range again holds no new bytes, so the comparison stops it before it reaches
        // the library.
        EXPECT_EQ(Writes(), 1u);
        EXPECT_EQ((*fake.bufferBytes(buffer->handle))[5], 0xAB);

        struct Case
        {
            u64 offset;
            u64 size;
        };
        // Each changes a byte and flushes a range that names nothing inside the shadow.
        const Case nothing[] = {{12, 4}, {~u64(0) - 1, 4}, {~u64(0), ~u64(0)}, {16, 1}, {0, 0}};
        for (const Case& c : nothing)
        {
            // Toggles between 1 and 0. After five rounds byte 0 is 1 and has not been uploaded,
            // which gives the flush after the loop something to send.
            bytes[0] ^= 1;
            buffer->FlushRange(c.offset, c.size);
            EXPECT_EQ(Writes(), 1u) << c.offset << " " << c.size;
        }
        // A huge size from a small offset ends at the shadow.
        buffer->FlushRange(2, ~u64(0));
        // The start goes down from 2 to 0 and the end is cut to 12. Adding 2 to the huge size
        // would wrap around to 1, so the size has to be limited before the sum is made. Byte 0
        // alone differs, yet the whole range is sent.
        EXPECT_EQ(state->Count("wgpuQueueWriteBuffer offset=0 size=12"), 1u);
    }

    // Once a range was flushed during a mapping, Unmap trusts the caller and sends nothing more.
    // Without a range flush it compares the whole buffer.
    TEST_F(WebGpuResourceTest, UnmapUploadsOnlyWhatNoRangeFlushCovered)
    {
        struct Case
        {
            bool write;
            u64 flushSize; // 0: no range flush
            // Both counts start at the creation of the buffer, so `afterRemap` includes the
            // uploads already in `writes`. In the last case 1 becomes 2 when the second unmap
            // finds byte 12.
            size_t writes;
            size_t afterRemap;
        };
        const Case cases[] = {
            {true, 16, 1, 1},  // the range once, nothing at unmap
            {true, 0, 1, 1},   // the whole buffer at unmap
            {false, 16, 0, 0}, // a zero shadow equals the zero-grown copy
            {false, 0, 1, 1},  // the copy is still empty: the whole buffer once
            // Only the flushed range goes out, even though a byte past it changed; a later unmap
            // without a range flush compares the whole buffer and sends it.
            {true, 8, 1, 2},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.write << " " << c.flushSize);
            WebGpuBuffer* buffer = MakeBuffer(16, MemoryUsage::CpuToGpu);
            // Buffers from earlier cases stay alive and the log keeps growing, so the cases count
            // from here.
            size_t before = Writes();
            u8* bytes = static_cast<u8*>(buffer->Map());
            if (c.write)
            {
                // The two bytes lie on either side of 8. A flush of 8 covers the first and misses
                // the second, while a flush of 16 covers both.
                bytes[4] = 7;
                bytes[12] = 9;
            }
            if (c.flushSize != 0)
                buffer->FlushRange(0, c.flushSize);
            buffer->Unmap();
            EXPECT_EQ(Writes() - before, c.writes);
            // The buffer's own counter has to agree with what the library saw.
            EXPECT_EQ(buffer->uploadCount, c.writes);
            // A second map and unmap without writes sends only what the GPU does not have yet.
            buffer->Map();
            buffer->Unmap();
            EXPECT_EQ(Writes() - before, c.afterRemap);
        }
    }

    // A submission calls FlushMappedBuffers, so it may run many times during one mapping. It has
    // to be cheap in uploads when nothing changed and still notice writes made without another
    // Map.
    TEST_F(WebGpuResourceTest, MappedBuffersAreUploadedAtSubmitOnlyWhenChanged)
    {
        WebGpuBuffer* buffer = MakeBuffer(8, MemoryUsage::CpuToGpu);
        u8* bytes = static_cast<u8*>(buffer->Map());
        bytes[0] = 1;
        device->FlushMappedBuffers();
        EXPECT_EQ(Writes(), 1u);
        device->FlushMappedBuffers();
        EXPECT_EQ(Writes(), 1u);
        bytes[1] = 2;
        device->FlushMappedBuffers();
        EXPECT_EQ(Writes(), 2u);
        // The flag stays set after a flush, because the buffer is still mapped and the CPU can
        // write through its pointer at any time. Clearing it would make the next flush miss such a
        // write.
        EXPECT_EQ(buffer->mapDirty, 1);
    }

    // Covers the whole life of a readback mapping: success, a second unmap, an error and a request
    // that is answered after the caller gave up.
    TEST_F(WebGpuResourceTest, ReadbackBuffersMapThroughTheLibrary)
    {
        WebGpuBuffer* buffer = MakeBuffer(6, MemoryUsage::GpuToCpu, BufferUsage::Vertex | BufferUsage::Uniform);
        // The requested Vertex and Uniform usages are dropped, because WebGPU lets MapRead be
        // combined with CopyDst alone.
        EXPECT_EQ(state->lastBuffer.usage, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        EXPECT_TRUE(buffer->shadow.IsEmpty());
        (*fake.bufferBytes(buffer->handle))[3] = 42;
        Messages messages;
        const u8* bytes = static_cast<const u8*>(buffer->Map());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[3], 42);
        // The whole buffer is mapped at its rounded size, 8 for the 6 bytes requested.
        EXPECT_EQ(state->Count("wgpuBufferMapAsync mode=1 offset=0 size=8"), 1u);
        buffer->Unmap();
        EXPECT_EQ(state->Count("wgpuBufferUnmap"), 1u);
        // The buffer is no longer mapped, so this call must not reach the library, which the
        // unchanged count below shows.
        buffer->Unmap();
        EXPECT_EQ(state->Count("wgpuBufferUnmap"), 1u);

        state->mapStatus = WGPUMapAsyncStatus_Error;
        EXPECT_EQ(buffer->Map(), nullptr);
        EXPECT_TRUE(messages.Has("[webgpu] Buffer::Map failed (MapAsync error)"));

        state->mapStatus = WGPUMapAsyncStatus_Success;
        // The status is back to Success but the callback is held back, so Map gives up and returns
        // null with the request still open.
        state->mapCallbackAt = -1;
        EXPECT_EQ(buffer->Map(), nullptr);
        EXPECT_TRUE(messages.Has("[webgpu] Buffer::Map timed out with the map request PENDING"));
        // The late answer frees the abandoned request.
        state->RunPending();
        // The late answer is a success, yet nobody holds the pointer any more. The buffer must not
        // count as mapped, or a later Unmap would act on a mapping its caller never received.
        EXPECT_EQ(buffer->gpuMapped, 0);

        WebGpuBuffer* gpuOnly = MakeBuffer(16, MemoryUsage::GpuOnly);
        messages.texts.clear();
        // A GPU-only buffer has neither a shadow nor a mapping, so null is its normal answer and
        // no message is logged.
        EXPECT_EQ(gpuOnly->Map(), nullptr);
        EXPECT_TRUE(messages.texts.empty());
    }

    // A size of 0 is refused, and so is an empty usage, except for a readback buffer, whose usage
    // follows from its memory type. AccelStructInput has no counterpart in the library and is left
    // out of the translation.
    TEST_F(WebGpuResourceTest, BufferDescriptionsAreCheckedAndUsagesTranslated)
    {
        struct Case
        {
            u64 size;
            u32 usage;
            MemoryUsage memory;
            ErrorCode expected;
            WGPUBufferUsage translated;
            usize shadow; // bytes of CPU copy the buffer keeps for map
        };
        const Case cases[] = {
            {0, BufferUsage::Vertex, MemoryUsage::GpuOnly, ErrorCode::InvalidArgument, 0, 0},
            {4, 0, MemoryUsage::GpuOnly, ErrorCode::InvalidArgument, 0, 0},
            {4, 0, MemoryUsage::GpuToCpu, ErrorCode::Ok, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, 0},
            {4, BufferUsage::StorageRead | BufferUsage::Index, MemoryUsage::GpuOnly, ErrorCode::Ok,
             WGPUBufferUsage_Storage | WGPUBufferUsage_Index, 0},
            {6, BufferUsage::Indirect | BufferUsage::CopySrc | BufferUsage::AccelStructInput, MemoryUsage::GpuPreferred,
             ErrorCode::Ok, WGPUBufferUsage_Indirect | WGPUBufferUsage_CopySrc, 8},
        };
        for (const Case& c : cases)
        {
            BufferDesc desc;
            desc.size = c.size;
            desc.usage = c.usage;
            desc.memory = c.memory;
            // Cleared so that a descriptor left over from an earlier case cannot satisfy the
            // checks.
            state->lastBuffer = {};
            Buffer* made = nullptr;
            EXPECT_EQ(device->CreateBuffer(desc, &made), c.expected);
            EXPECT_EQ(made != nullptr, c.expected == ErrorCode::Ok);
            if (made != nullptr)
            {
                EXPECT_EQ(state->lastBuffer.usage, c.translated);
                EXPECT_EQ(static_cast<WebGpuBuffer*>(made)->shadow.Size(), c.shadow);
                // Map works with a shadow or through the library for readback memory, and gives
                // null for the rest.
                EXPECT_EQ(made->Map() != nullptr, c.shadow != 0 || c.memory == MemoryUsage::GpuToCpu);
                made->Unmap();
            }
            // Also reached with a null pointer after a refused creation, so DestroyBuffer has to
            // accept that.
            device->DestroyBuffer(&made);
        }
        // The library now returns no object. Creation has to fail without touching the statistics
        // or the device's list, where a half-made buffer would later be found and destroyed by
        // TearDown.
        state->makeObjects = false;
        BufferDesc desc;
        desc.size = 4;
        desc.usage = BufferUsage::Vertex;
        Buffer* made = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, &made), ErrorCode::Unknown);
        EXPECT_EQ(device->GetStatistics().bufferCount, 0u);
        EXPECT_TRUE(device->buffers.IsEmpty());
    }

    // Compressed sizes are rounded up to whole blocks: 13x7 becomes 16x8 with 4x4 blocks and 18x12
    // with 6x6 blocks. A 2D texture with several mips also gains RenderAttachment if its format
    // can be rendered to, since its mips are generated by drawing.
    TEST_F(WebGpuResourceTest, TexturesRoundBlocksAndGainUsageForMipGeneration)
    {
        device->limits.textureCompressionBC = true;
        device->limits.textureCompressionASTC = true;
        struct Case
        {
            TextureFormat format;
            TextureDimension dimension;
            u32 width, height, depth, layers, mips;
            u32 usage;
            // `wantLayers` is compared with the library's shared field for depth and layers, so it
            // holds the 4 slices of the 3D texture and the 6 layers of the cube.
            u32 wantWidth, wantHeight, wantLayers;
            WGPUTextureUsage wantUsage;
            WGPUTextureDimension wantDimension = WGPUTextureDimension_2D;
        };
        const WGPUTextureUsage sampled = WGPUTextureUsage_TextureBinding;
        // Expected where the extra usage is added. One mip, a 3D texture, or a format that is not
        // renderable, such as R8Snorm or RG11B10Ufloat, keeps `sampled` alone.
        const WGPUTextureUsage rendered = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
        const Case cases[] = {
            {TextureFormat::BC1RGBAUnorm, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 16, 8, 1, sampled},
            {TextureFormat::ASTC6x6Unorm, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 18, 12, 1, sampled},
            // Each block size covers both the linear and the sRGB twin.
            {TextureFormat::ASTC4x4UnormSrgb, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 16, 8, 1, sampled},
            {TextureFormat::ASTC5x5Unorm, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 15, 10, 1, sampled},
            {TextureFormat::ASTC5x5UnormSrgb, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 15, 10, 1, sampled},
            {TextureFormat::ASTC6x6UnormSrgb, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 18, 12, 1, sampled},
            {TextureFormat::ASTC8x8Unorm, TextureDimension::Dim2D, 13, 7, 1, 1, 1, TextureUsage::Sampled, 16, 8, 1, sampled},
            {TextureFormat::ASTC8x8UnormSrgb, TextureDimension::Dim2D, 17, 9, 1, 1, 1, TextureUsage::Sampled, 24, 16, 1, sampled},
            {TextureFormat::RGBA8Unorm, TextureDimension::Dim2D, 16, 16, 1, 1, 4, TextureUsage::Sampled, 16, 16, 1, rendered},
            {TextureFormat::RGBA8Unorm, TextureDimension::Dim2D, 16, 16, 1, 1, 1, TextureUsage::Sampled, 16, 16, 1, sampled},
            {TextureFormat::R8Snorm, TextureDimension::Dim2D, 16, 16, 1, 1, 4, TextureUsage::Sampled, 16, 16, 1, sampled},
            {TextureFormat::RG11B10Ufloat, TextureDimension::Dim2D, 16, 16, 1, 1, 4, TextureUsage::Sampled, 16, 16, 1, sampled},
            {TextureFormat::RGBA8Unorm, TextureDimension::Dim3D, 16, 16, 4, 1, 2, TextureUsage::Sampled, 16, 16, 4, sampled,
             WGPUTextureDimension_3D},
            {TextureFormat::RGBA8Unorm, TextureDimension::Dim2D, 8, 8, 1, 6, 1, TextureUsage::Sampled, 8, 8, 6, sampled},
            // A cube is six layers of a 2D texture; a 1D texture keeps its layers too.
            {TextureFormat::RGBA8Unorm, static_cast<TextureDimension>(3), 8, 8, 1, 6, 1, TextureUsage::Sampled, 8, 8, 6,
             sampled},
            {TextureFormat::R8Unorm, TextureDimension::Dim1D, 32, 1, 1, 2, 1, TextureUsage::Sampled, 32, 1, 2, sampled,
             WGPUTextureDimension_1D},
            {TextureFormat::Depth24PlusStencil8, TextureDimension::Dim2D, 8, 8, 1, 1, 1, TextureUsage::DepthStencil, 8, 8, 1,
             WGPUTextureUsage_RenderAttachment},
            // An input attachment is read as a bound texture; copies and storage carry over.
            {TextureFormat::RGBA8Unorm, TextureDimension::Dim2D, 8, 8, 1, 1, 1, TextureUsage::InputAttachment, 8, 8, 1,
             sampled},
            {TextureFormat::RGBA8Unorm, TextureDimension::Dim2D, 8, 8, 1, 1, 1,
             TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::Storage, 8, 8, 1,
             WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_StorageBinding},
        };
        for (const Case& c : cases)
        {
            TextureDesc desc;
            desc.format = c.format;
            desc.dimension = c.dimension;
            desc.width = c.width;
            desc.height = c.height;
            desc.depth = c.depth;
            desc.arrayLayers = c.layers;
            desc.mipLevels = c.mips;
            desc.sampleCount = 1;
            desc.usage = c.usage;
            Texture* made = nullptr;
            ASSERT_EQ(device->CreateTexture(desc, &made), ErrorCode::Ok) << static_cast<u32>(c.format);
            EXPECT_EQ(state->lastTexture.size.width, c.wantWidth);
            EXPECT_EQ(state->lastTexture.size.height, c.wantHeight);
            EXPECT_EQ(state->lastTexture.size.depthOrArrayLayers, c.wantLayers);
            EXPECT_EQ(state->lastTexture.dimension, c.wantDimension) << static_cast<u32>(c.dimension);
            EXPECT_EQ(state->lastTexture.usage, c.wantUsage) << static_cast<u32>(c.format);
            EXPECT_EQ(state->lastTexture.format, ToWGPUTextureFormat(c.format));
            device->DestroyTexture(&made);
        }
        // All textures are gone by now, so any difference between the bytes added at creation and
        // those taken off at destruction would leave a remainder here.
        EXPECT_EQ(device->GetStatistics().textureCount, 0u);
        EXPECT_EQ(device->GetStatistics().textureBytes, 0u);
        EXPECT_EQ(device->GetStatistics().renderTargetBytes, 0u);
    }

    // An unsupported format and a zero width are turned down before the library is called, each
    // with its own error code, and the output pointer stays null.
    TEST_F(WebGpuResourceTest, TextureCreationRefusesWhatTheLibraryCannotMake)
    {
        TextureDesc desc = TextureDesc::RenderTarget2D(TextureFormat::RGBA16Unorm, 8, 8, 1, "");
        Texture* made = nullptr;
        EXPECT_EQ(device->CreateTexture(desc, &made), ErrorCode::NotSupported);
        EXPECT_EQ(made, nullptr);
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = 0;
        EXPECT_EQ(device->CreateTexture(desc, &made), ErrorCode::InvalidArgument);
        EXPECT_EQ(state->Count("wgpuDeviceCreateTexture"), 0u);
        desc.width = 8;
        // WebGPU allows a view in another format only if the texture listed that format at
        // creation, so the alternate format has to appear in the view format list.
        desc.alternateViewFormat = TextureFormat::RGBA8UnormSrgb;
        ASSERT_EQ(device->CreateTexture(desc, &made), ErrorCode::Ok);
        EXPECT_EQ(state->lastTextureViewFormats, std::vector<WGPUTextureFormat>{ToWGPUTextureFormat(TextureFormat::RGBA8UnormSrgb)});
        // 8 x 8 texels of 4 bytes each make 256, booked as render target memory.
        EXPECT_EQ(device->GetStatistics().renderTargetBytes, 256u);
        device->DestroyTexture(&made);
    }

    // The two numberings do not run in parallel: 12 gives 15 but 14 gives 14. A fixed offset would
    // not do, so the translation has to be looked up entry by entry.
    TEST(WebGpuFormats, TheTranslationTableMatchesTheLibrarysNumbers)
    {
        struct Case
        {
            u32 format;
            WGPUTextureFormat expected;
        };
        // Formats the library lacks, such as 35, 36 and 68, give 0, its undefined format. The 500
        // lies far outside the enumeration and must give 0 as well, without a read past the end of
        // the table.
        const Case cases[] = {{0, 0},   {1, 1},   {5, 7},   {8, 10},  {12, 15}, {13, 16}, {14, 14}, {15, 19}, {18, 22},
                              {24, 28}, {25, 30}, {26, 29}, {27, 31}, {28, 32}, {29, 34}, {30, 35}, {31, 33}, {32, 38},
                              {34, 40}, {35, 0},  {36, 0},  {37, 42}, {38, 43}, {39, 41}, {40, 45}, {44, 49}, {45, 44},
                              {46, 50}, {59, 63}, {60, 74}, {61, 75}, {62, 78}, {63, 79}, {64, 82}, {65, 83}, {66, 88},
                              {67, 89}, {68, 0},  {500, 0}};
        for (const Case& c : cases)
            EXPECT_EQ(ToWGPUTextureFormat(static_cast<TextureFormat>(c.format)), c.expected) << c.format;
        // Two functions answer whether a format can be a render target. This loop keeps them in
        // step over the full range of formats, so a change to one needs the same change in the
        // other.
        for (u32 f = 0; f < kTextureFormatCount; ++f)
            EXPECT_EQ(IsColorRenderable(static_cast<TextureFormat>(f)),
                      (WebGpuFormatFeatures(static_cast<TextureFormat>(f), true, true) & FormatFeature::RenderTarget) != 0)
                << f;
    }

    // WebGPU has no 1D array view, so that one is refused. Unknown numbers for dimension and
    // aspect fall back to a 2D view of all aspects and are not treated as errors.
    TEST_F(WebGpuResourceTest, ViewsTranslateDimensionFormatAndAspect)
    {
        TextureDesc desc = TextureDesc::DepthTarget2D(TextureFormat::Depth24PlusStencil8, 8, 8, 1, "");
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
        struct Case
        {
            TextureViewDimension dimension;
            TextureAspect aspect;
            ErrorCode expected;
            WGPUTextureViewDimension wantDimension;
            WGPUTextureAspect wantAspect;
            // Left Undefined unless a case names a format. It is then passed on as 0, which in
            // WebGPU means that the view takes its format from the texture.
            TextureFormat format = TextureFormat::Undefined;
        };
        const Case cases[] = {
            {TextureViewDimension::View2D, TextureAspect::DepthOnly, ErrorCode::Ok, WGPUTextureViewDimension_2D,
             WGPUTextureAspect_DepthOnly},
            {TextureViewDimension::View2DArray, TextureAspect::StencilOnly, ErrorCode::Ok, WGPUTextureViewDimension_2DArray,
             WGPUTextureAspect_StencilOnly},
            {TextureViewDimension::View1DArray, TextureAspect::All, ErrorCode::NotSupported, 0, 0},
            {static_cast<TextureViewDimension>(40), static_cast<TextureAspect>(9), ErrorCode::Ok, WGPUTextureViewDimension_2D,
             WGPUTextureAspect_All},
            {TextureViewDimension::View1D, TextureAspect::All, ErrorCode::Ok, WGPUTextureViewDimension_1D, WGPUTextureAspect_All},
            {TextureViewDimension::ViewCube, TextureAspect::All, ErrorCode::Ok, WGPUTextureViewDimension_Cube,
             WGPUTextureAspect_All},
            {TextureViewDimension::ViewCubeArray, TextureAspect::All, ErrorCode::Ok, WGPUTextureViewDimension_CubeArray,
             WGPUTextureAspect_All},
            {TextureViewDimension::View3D, TextureAspect::All, ErrorCode::Ok, WGPUTextureViewDimension_3D, WGPUTextureAspect_All},
            {TextureViewDimension::View2D, TextureAspect::DepthOnly, ErrorCode::Ok, WGPUTextureViewDimension_2D,
             WGPUTextureAspect_DepthOnly, TextureFormat::Depth24Plus},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(static_cast<u32>(c.dimension));
            TextureViewDesc viewDesc;
            viewDesc.dimension = c.dimension;
            viewDesc.aspect = c.aspect;
            viewDesc.format = c.format;
            // The subresource range goes out as given.
            viewDesc.baseMipLevel = 1;
            viewDesc.mipLevelCount = 2;
            viewDesc.baseArrayLayer = 3;
            viewDesc.arrayLayerCount = 4;
            // Needed for the refused case: the library is not called there, and its expected zeros
            // are the ones written here.
            state->lastView = {};
            TextureView* view = nullptr;
            EXPECT_EQ(device->CreateTextureView(texture, viewDesc, &view), c.expected);
            EXPECT_EQ(view != nullptr, c.expected == ErrorCode::Ok);
            EXPECT_EQ(state->lastView.dimension, c.wantDimension);
            EXPECT_EQ(state->lastView.aspect, c.wantAspect);
            EXPECT_EQ(state->lastView.format, ToWGPUTextureFormat(c.format));
            if (c.expected == ErrorCode::Ok)
            {
                EXPECT_EQ(state->lastView.baseMipLevel, 1u);
                EXPECT_EQ(state->lastView.mipLevelCount, 2u);
                EXPECT_EQ(state->lastView.baseArrayLayer, 3u);
                EXPECT_EQ(state->lastView.arrayLayerCount, 4u);
            }
            device->DestroyTextureView(&view);
        }
        device->DestroyTexture(&texture);
    }

    // WebGPU accepts an anisotropy above 1 only if all three filters are linear, and never one
    // below 1. Nearest with 16 therefore becomes 1, linear with 0 becomes 1, and linear with 8
    // stays 8.
    TEST_F(WebGpuResourceTest, SamplersClampBordersAndUseAnisotropyOnlyWhenFullyLinear)
    {
        struct Case
        {
            FilterMode filter;
            u16 anisotropy;
            u16 expected;
        };
        const Case cases[] = {{FilterMode::Nearest, 16, 1}, {FilterMode::Linear, 0, 1}, {FilterMode::Linear, 8, 8}};
        for (const Case& c : cases)
        {
            SamplerDesc desc;
            desc.minFilter = desc.magFilter = desc.mipmapFilter = c.filter;
            desc.maxAnisotropy = c.anisotropy;
            // WebGPU has no border colour, so clamping to the border becomes clamping to the edge.
            // The unknown mode 77 set below becomes Repeat.
            desc.addressModeU = AddressMode::ClampToBorder;
            desc.addressModeV = AddressMode::MirrorRepeat;
            desc.addressModeW = static_cast<AddressMode>(77);
            Sampler* sampler = nullptr;
            ASSERT_EQ(device->CreateSampler(desc, &sampler), ErrorCode::Ok);
            EXPECT_EQ(state->lastSampler.maxAnisotropy, c.expected);
            EXPECT_EQ(state->lastSampler.addressModeU, WGPUAddressMode_ClampToEdge);
            EXPECT_EQ(state->lastSampler.addressModeV, WGPUAddressMode_MirrorRepeat);
            EXPECT_EQ(state->lastSampler.addressModeW, WGPUAddressMode_Repeat);
            // Without `hasCompare` the sampler must not be a comparison sampler, whatever the
            // `compare` field holds.
            EXPECT_EQ(state->lastSampler.compare, WGPUCompareFunction_Undefined);
            device->DestroySampler(&sampler);
        }
        struct CompareCase
        {
            u32 compare;
            WGPUCompareFunction expected;
        };
        // The interface's order is the library's from Never on; an unknown function compares Always.
        const CompareCase compares[] = {{0, 1}, {3, 4}, {7, 8}, {8, 8}, {200, 8}};
        for (const CompareCase& c : compares)
        {
            SamplerDesc compare;
            compare.hasCompare = true;
            compare.compare = static_cast<CompareFunction>(c.compare);
            Sampler* sampler = nullptr;
            ASSERT_EQ(device->CreateSampler(compare, &sampler), ErrorCode::Ok);
            EXPECT_EQ(state->lastSampler.compare, c.expected) << c.compare;
            device->DestroySampler(&sampler);
        }
    }

    // Exactly one of the three filters is linear in each case, so mixing up two of them fails at
    // least one row.
    TEST_F(WebGpuResourceTest, SamplersTakeEachFilterOnItsOwnAndTheLodClampsAsGiven)
    {
        struct Case
        {
            FilterMode min, mag, mip;
            WGPUFilterMode wantMin, wantMag;
            // The mipmap filter has its own enumeration in the library and needs its own
            // translation.
            WGPUMipmapFilterMode wantMip;
        };
        const FilterMode n = FilterMode::Nearest, l = FilterMode::Linear;
        const Case cases[] = {
            {l, n, n, WGPUFilterMode_Linear, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest},
            {n, l, n, WGPUFilterMode_Nearest, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
            {n, n, l, WGPUFilterMode_Nearest, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear},
        };
        for (const Case& c : cases)
        {
            SamplerDesc desc;
            desc.minFilter = c.min;
            desc.magFilter = c.mag;
            desc.mipmapFilter = c.mip;
            // Both values can be represented exactly as floats, so the checks below can compare
            // for equality.
            desc.minLod = 1.5f;
            desc.maxLod = 6.0f;
            Sampler* sampler = nullptr;
            ASSERT_EQ(device->CreateSampler(desc, &sampler), ErrorCode::Ok);
            EXPECT_EQ(state->lastSampler.minFilter, c.wantMin);
            EXPECT_EQ(state->lastSampler.magFilter, c.wantMag);
            EXPECT_EQ(state->lastSampler.mipmapFilter, c.wantMip);
            EXPECT_EQ(state->lastSampler.lodMinClamp, 1.5f);
            EXPECT_EQ(state->lastSampler.lodMaxClamp, 6.0f);
            device->DestroySampler(&sampler);
        }
    }
} // namespace
