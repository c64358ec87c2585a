#include "AssetsTestSupport.h"

#include "Assets/ImageResource.h"
#include "Assets/Texture.h"
#include "Core/Log.h"
#include "Core/Threading/TaskPool.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using assets::RenderTextureResource;
    using assets::Texture;
    using assets::TextureResource;

    // A device of a fresh null backend.
    struct NullDevice
    {
        NullDevice()
        {
            EXPECT_EQ(rhi::CreateNullBackend(&backend, core::DefaultAllocator()), core::ErrorCode::Ok);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
        }
        ~NullDevice()
        {
            device->destroy();
            backend->destroy();
        }
        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
    };

    TextureResource Sampled(u32 format, u32 width, u32 height, u32 mips, u8 shape = 0)
    {
        TextureResource resource;
        resource.format = format;
        resource.width = width;
        resource.height = height;
        resource.mipLevels = mips;
        resource.shape = shape;
        return resource;
    }

    TEST(Texture, FirstTextureOfTheProcessHasIdOneAndIdsFollow)
    {
        NullDevice gpu;
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        core::Ref<Texture> first = assets::CreateRenderTexture(factory, RenderTextureResource());
        core::Ref<Texture> second = assets::CreateTextureFromResource(factory, Sampled(18, 4, 4, 1), {});
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->Id(), 1u);
        EXPECT_EQ(second->Id(), 2u);
        EXPECT_EQ(first->Width(), 256u);
        EXPECT_EQ(first->Format(), 19u);
        EXPECT_NE(first->Sampler(), nullptr);
        EXPECT_NE(first->View(), nullptr);
    }

    TEST(Texture, DocumentsRoundTripWithTheirDefaults)
    {
        for (const core::SerializerFactory& factory : {assetstest::XmlFactory(), assetstest::BinaryFactory()})
        {
            TextureResource in = Sampled(50, 10, 12, 3, 3);
            in.wrapV = 2;
            in.generateMipmaps = false;
            in.anisotropy = 4.5f;
            TextureResource out;
            ASSERT_EQ(assetstest::RoundTrip(in, out, factory), core::ErrorCode::Ok);
            EXPECT_EQ(out.format, 50u);
            EXPECT_EQ(out.height, 12u);
            EXPECT_EQ(out.mipLevels, 3u);
            EXPECT_EQ(out.shape, 3);
            EXPECT_EQ(out.wrapV, 2);
            EXPECT_FALSE(out.generateMipmaps);
            EXPECT_EQ(out.anisotropy, 4.5f);
            TextureResource defaults;
            TextureResource readDefaults = Sampled(1, 1, 1, 9, 3);
            ASSERT_EQ(assetstest::RoundTrip(defaults, readDefaults, factory), core::ErrorCode::Ok);
            EXPECT_EQ(readDefaults.format, 18u);
            EXPECT_EQ(readDefaults.depthOrArrayLayers, 1u);
            EXPECT_EQ(readDefaults.mipLevels, 1u);
            EXPECT_EQ(readDefaults.minFilter, 1);
            EXPECT_TRUE(readDefaults.generateMipmaps);

            RenderTextureResource target;
            target.width = 64;
            RenderTextureResource targetOut;
            ASSERT_EQ(assetstest::RoundTrip(target, targetOut, factory), core::ErrorCode::Ok);
            EXPECT_EQ(targetOut.width, 64u);
            EXPECT_EQ(targetOut.height, 256u);
            EXPECT_EQ(targetOut.format, 19u);
        }
    }

    TEST(Texture, DocumentKeysComeInTheirStoredOrder)
    {
        TextureResource sampled;
        EXPECT_EQ(assetstest::FirstKeyOutOfOrder(sampled, {"width", "height", "depthOrArrayLayers", "mipLevels", "format",
                                                           "shape", "minFilter", "magFilter", "wrapU", "wrapV", "wrapW",
                                                           "generateMipmaps", "anisotropy"}),
                  "");
        RenderTextureResource target;
        EXPECT_EQ(assetstest::FirstKeyOutOfOrder(target, {"width", "height", "format"}), "");
    }

    TEST(Texture, UploadRegions)
    {
        // BC3: 4 x 4 blocks of 16 bytes.
        auto bc = assets::ComputeUploadRegions(Sampled(50, 10, 10, 1), 1000);
        ASSERT_EQ(bc.Size(), 1u);
        EXPECT_EQ(bc[0].size, 144u);
        EXPECT_EQ(bc[0].layout.bytesPerRow, 48u);
        EXPECT_EQ(bc[0].layout.rowsPerImage, 3u);

        // Three mips, bytes for two: 64 + 16.
        auto mips = assets::ComputeUploadRegions(Sampled(18, 4, 4, 3), 80);
        ASSERT_EQ(mips.Size(), 2u);
        EXPECT_EQ(mips[1].offset, 64u);
        EXPECT_EQ(mips[1].size, 16u);
        EXPECT_EQ(mips[1].extent.width, 2u);
        EXPECT_EQ(mips[1].mipLevel, 1u);
        EXPECT_EQ(assets::ComputeUploadRegions(Sampled(18, 4, 4, 3), 84).Size(), 3u);

        // Cube faces: only whole faces, at most six.
        auto four = assets::ComputeUploadRegions(Sampled(18, 2, 2, 1, 3), 16 * 4 + 15);
        ASSERT_EQ(four.Size(), 4u);
        EXPECT_EQ(four[3].arrayLayer, 3u);
        EXPECT_EQ(four[3].offset, 48u);
        EXPECT_EQ(assets::ComputeUploadRegions(Sampled(18, 2, 2, 1, 3), 16 * 7).Size(), 6u);
        EXPECT_EQ(assets::ComputeUploadRegions(Sampled(0, 2, 2, 1, 3), 1000).Size(), 0u);

        // A level whose size does not fit 32 bits is no region, and never wraps around.
        EXPECT_EQ(assets::ComputeUploadRegions(Sampled(39, 0x40000000u, 0x40000000u, 1), 1000).Size(), 0u);
    }

    TEST(Texture, SamplerMapping)
    {
        TextureResource resource = Sampled(18, 4, 4, 1);
        resource.minFilter = 2;
        EXPECT_EQ(assets::SamplerDescOf(resource).minFilter, rhi::FilterMode::Nearest);
        EXPECT_EQ(assets::SamplerDescOf(resource).mipmapFilter, rhi::FilterMode::Nearest);
        resource.minFilter = 3;
        EXPECT_EQ(assets::SamplerDescOf(resource).minFilter, rhi::FilterMode::Linear);
        EXPECT_EQ(assets::SamplerDescOf(resource).mipmapFilter, rhi::FilterMode::Linear);
        // More than one level filters between levels whatever the minification filter.
        struct MipRow { u32 mips; u8 minFilter; rhi::FilterMode expected; };
        for (MipRow row : {MipRow{2, 1, rhi::FilterMode::Linear}, MipRow{2, 0, rhi::FilterMode::Linear},
                           MipRow{1, 1, rhi::FilterMode::Nearest}})
        {
            TextureResource levels = Sampled(18, 4, 4, row.mips);
            levels.minFilter = row.minFilter;
            EXPECT_EQ(assets::SamplerDescOf(levels).mipmapFilter, row.expected) << row.mips << " " << int(row.minFilter);
        }
        struct Row { f32 anisotropy; u16 expected; };
        for (Row row : {Row{0.5f, 1}, Row{8.9f, 8}, Row{__builtin_nanf(""), 1}, Row{1e30f, 65535}})
        {
            resource.anisotropy = row.anisotropy;
            EXPECT_EQ(assets::SamplerDescOf(resource).maxAnisotropy, row.expected);
        }
        const rhi::AddressMode wraps[] = {rhi::AddressMode::Repeat, rhi::AddressMode::ClampToEdge,
                                          rhi::AddressMode::ClampToBorder, rhi::AddressMode::MirrorRepeat,
                                          rhi::AddressMode::Repeat};
        for (u8 w = 0; w < 5; ++w)
        {
            resource.wrapU = w == 4 ? 7 : w;
            EXPECT_EQ(assets::SamplerDescOf(resource).addressModeU, wraps[w]);
        }
    }

    TEST(Texture, MoreLevelsThanTheSizeHasAreRefused)
    {
        NullDevice gpu;
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        EXPECT_TRUE(assets::CreateTextureFromResource(factory, Sampled(18, 8, 5, 4), {}));
        EXPECT_FALSE(assets::CreateTextureFromResource(factory, Sampled(18, 8, 5, 5), {}));
        EXPECT_FALSE(assets::CreateTextureFromResource(factory, Sampled(18, 8, 5, 0xFFFFFFFFu), {}));
    }

    // The Assets records of Warning level and above while it lives.
    class WarningCapture final : public core::LogSink
    {
    public:
        WarningCapture() { core::Logger::Get().AddSink(this); }
        ~WarningCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            if (level >= core::LogLevel::Warning && category == core::StringView("Assets"))
                texts.emplace_back(message.Data(), message.Size());
        }
        std::vector<std::string> texts;
    };

    TEST(Texture, DocumentsBeyondTheDeviceLimitsGiveAWarningAndNoTexture)
    {
        NullDevice gpu; // 8192 texels a side, 256 layers
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        struct Case
        {
            const char* name;
            TextureResource resource;
            const char* warning;
        };
        auto layered = [](u32 layers) {
            TextureResource resource = Sampled(18, 16, 16, 1);
            resource.depthOrArrayLayers = layers;
            return resource;
        };
        const Case cases[] = {
            {"0 x 0", Sampled(18, 0, 0, 1),
             "a texture of 0 x 0 texels, layer count 1, mip count 1, format 18, is refused: width or height is 0"},
            {"65536 x 65536", Sampled(18, 65536, 65536, 1),
             "a texture of 65536 x 65536 texels, layer count 1, mip count 1, format 18, is refused: width or height is "
             "above the device's limit"},
            {"16 x 16 x 100,000,000 layers", layered(100000000),
             "a texture of 16 x 16 texels, layer count 100000000, mip count 1, format 18, is refused: array layer count "
             "is above the device's limit"},
            {"no layers", layered(0),
             "a texture of 16 x 16 texels, layer count 0, mip count 1, format 18, is refused: array layer count is 0"},
            {"no mips", Sampled(18, 16, 16, 0),
             "a texture of 16 x 16 texels, layer count 1, mip count 0, format 18, is refused: mip level count is 0"},
            {"a format past the table", Sampled(99, 16, 16, 1),
             "a texture of 16 x 16 texels, layer count 1, mip count 1, format 99, is refused: format is not a texture "
             "format"},
            {"a cube past the size", Sampled(18, 8193, 8193, 1, 3),
             "a texture of 8193 x 8193 texels, layer count 6, mip count 1, format 18, is refused: width or height is "
             "above the device's limit"},
        };
        const u8 texels[1024] = {};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            WarningCapture warnings;
            EXPECT_FALSE(assets::CreateTextureFromResource(factory, c.resource, core::Span<const u8>(texels, 1024)));
            EXPECT_EQ(warnings.texts, std::vector<std::string>{c.warning});
        }
        EXPECT_EQ(gpu.device->GetStatistics().textureCount, 0u);
        WarningCapture warnings;
        EXPECT_TRUE(assets::CreateTextureFromResource(factory, Sampled(18, 8192, 8192, 14), {}));
        EXPECT_TRUE(assets::CreateTextureFromResource(factory, layered(256), {}));
        EXPECT_TRUE(warnings.texts.empty());
    }

    TEST(Texture, NewRenderTextureSamplesLinearlyAndClampsToTheEdge)
    {
        NullDevice gpu;
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        core::Ref<Texture> target = assets::CreateRenderTexture(factory, RenderTextureResource());
        ASSERT_TRUE(target);
        ASSERT_NE(target->Sampler(), nullptr);
        const rhi::SamplerDesc& sampler = target->Sampler()->desc;
        for (rhi::AddressMode mode : {sampler.addressModeU, sampler.addressModeV, sampler.addressModeW})
            EXPECT_EQ(mode, rhi::AddressMode::ClampToEdge);
        for (rhi::FilterMode filter : {sampler.minFilter, sampler.magFilter, sampler.mipmapFilter})
            EXPECT_EQ(filter, rhi::FilterMode::Linear);
        EXPECT_EQ(sampler.maxAnisotropy, 1u);
        EXPECT_EQ(target->GpuTexture()->desc.usage, rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst |
                                                        rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget);
        EXPECT_EQ(target->IsCube(), 0u);
    }

    TEST(Texture, SampledViewsCoverEveryLevelAndLayer)
    {
        NullDevice gpu;
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        struct Row { const char* name; TextureResource resource; rhi::TextureViewDimension dimension; u32 layers; u32 cube; };
        TextureResource layered = Sampled(18, 16, 16, 3);
        layered.depthOrArrayLayers = 4;
        TextureResource cube = Sampled(18, 16, 16, 2, 3);
        cube.depthOrArrayLayers = 4; // a cube map has six layers whatever the document says
        const Row rows[] = {{"2D", layered, rhi::TextureViewDimension::View2D, 4, 0},
                            {"cube", cube, rhi::TextureViewDimension::ViewCube, 6, 1}};
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            core::Ref<Texture> texture = assets::CreateTextureFromResource(factory, row.resource, {});
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->GpuTexture()->desc.arrayLayers, row.layers);
            EXPECT_EQ(texture->GpuTexture()->desc.mipLevels, row.resource.mipLevels);
            EXPECT_EQ(texture->GpuTexture()->desc.usage, rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled);
            EXPECT_EQ(texture->View()->desc.dimension, row.dimension);
            EXPECT_EQ(texture->View()->desc.arrayLayerCount, row.layers);
            EXPECT_EQ(texture->View()->desc.mipLevelCount, row.resource.mipLevels);
            EXPECT_EQ(texture->IsCube(), row.cube);
        }
    }

    TEST(Texture, RenderTextureValidity)
    {
        NullDevice gpu;
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        struct Row { u32 width; u32 height; u32 format; bool valid; };
        const Row rows[] = {{4096, 4096, 19, true}, {4097, 16, 19, false}, {16, 4097, 19, false},
                            {0, 16, 19, false},     {16, 16, 34, true},    {16, 16, 18, false}};
        for (const Row& row : rows)
        {
            RenderTextureResource resource;
            resource.width = row.width;
            resource.height = row.height;
            resource.format = row.format;
            EXPECT_EQ(resource.IsValid(), row.valid);
            EXPECT_EQ(static_cast<bool>(assets::CreateRenderTexture(factory, resource)), row.valid);
        }
    }

    TEST(Texture, FactoryNeedsADevice)
    {
        EXPECT_FALSE(assets::CreateTextureFactory(core::DefaultAllocator(), nullptr));
        NullDevice gpu;
        EXPECT_TRUE(assets::CreateTextureFactory(core::DefaultAllocator(), gpu.device));
    }

    TEST(Texture, FactoryLoadsOverACatalog)
    {
        assets::RegisterTextureTypes();
        assets::RegisterImageTypes();
        for (u32 workers : {0u, 4u})
        {
            NullDevice gpu;
            assetstest::AssetFolderFixture folder;
            const u8 texels[84] = {};
            TextureResource full = Sampled(18, 4, 4, 3);
            core::AssetEntry* fullEntry = folder.Add("full", full);
            fullEntry->WriteSidecar(core::StringView("data"), core::Span<const u8>(texels, 84), true);
            core::AssetEntry* missingEntry = folder.Add("missing", full);
            core::AssetEntry* emptyEntry = folder.Add("empty", full);
            emptyEntry->WriteSidecar(core::StringView("data"), core::Span<const u8>(), true);
            core::AssetEntry* shortEntry = folder.Add("short", full);
            shortEntry->WriteSidecar(core::StringView("data"), core::Span<const u8>(texels, 10), false);
            RenderTextureResource target;
            core::AssetEntry* targetEntry = folder.Add("target", target);
            assets::ImageResource image;
            core::AssetEntry* imageEntry = folder.Add("image", image);

            assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
            core::TaskPool pool(core::DefaultAllocator(), workers);
            resource::ResourceManager manager(core::DefaultAllocator(), &folder.Catalog(), workers != 0 ? &pool : nullptr);
            manager.AddFactory(&factory);
            core::AssetEntry* expectLoaded[] = {fullEntry, missingEntry, emptyEntry, shortEntry, targetEntry};
            core::Array<core::Ref<resource::ResourceHandle>> handles;
            for (core::AssetEntry* entry : expectLoaded)
                handles.PushBack(manager.LoadAsync(*core::TypeInfoOf<Texture>(), entry->Guid()));
            manager.FlushAll();
            for (usize i = 0; i < handles.Size(); ++i)
            {
                auto* texture = core::Cast<Texture>(handles[i]->Instance());
                ASSERT_NE(texture, nullptr) << workers << " " << i;
                EXPECT_EQ(texture->Width(), i == 4 ? 256u : 4u);
            }
            // Another document type gives nothing, synchronously and through the decode path.
            EXPECT_FALSE(factory.Load(manager, *imageEntry));
            EXPECT_FALSE(factory.Decode(*imageEntry));
            EXPECT_FALSE(factory.Finalize(manager, core::Ref<core::RefCounted>()));
            core::Ref<core::RefCounted> decoded = factory.Decode(*shortEntry);
            auto* intermediate = core::Cast<assets::DecodedTexture>(decoded.Get());
            ASSERT_NE(intermediate, nullptr);
            EXPECT_EQ(intermediate->data.Size(), 10u); // too few for mip 0: nothing is uploaded
            EXPECT_TRUE(core::IsA<Texture>(factory.Finalize(manager, std::move(decoded)).Get()));
        }
    }
} // namespace
