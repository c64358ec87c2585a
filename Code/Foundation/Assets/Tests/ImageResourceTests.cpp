/*
 * Follows an image document from its serialized fields, through the pixel bytes stored beside it
 * in a sidecar, to the loaded resource and the views and copies made from it. AddImage writes a
 * document and its sidecar into the test's own asset folder, and the loading tests read that entry
 * back directly or through a resource manager. The byte count is passed apart from the width and
 * height, so tests can store images whose pixels are short, empty or absent.
 */
#include "AssetsTestSupport.h"

#include "Assets/ImageResource.h"
#include "Assets/MeshSource.h"
#include "Assets/PixelImage.h"
#include "Assets/Texture.h"
#include "Assets/TextureFormats.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"

#include <gtest/gtest.h>


namespace
{
    using assets::ImageResource;

    class ImageResourceTest : public ::testing::Test
    {
    protected:
        // The registry has to know the types before a document can be created or read by type.
        // Texture types are left to the one test that needs them.
        void SetUp() override
        {
            assets::RegisterImageTypes();
            assets::RegisterGeometryTypes();
        }

        // Stores an RGBA8 document with colour space 1, then its pixel bytes. Nothing ties count
        // to width x height x 4, and the entry is null when the folder could not add the document,
        // so callers check it first.
        core::AssetEntry* AddImage(const char* name, u32 width, u32 height, const u8* pixels, usize count,
                                   bool withSidecar = true)
        {
            ImageResource image;
            image.width = width;
            image.height = height;
            image.format = static_cast<u32>(assets::ImageFormat::RGBA8);
            image.colorSpace = 1;
            core::AssetEntry* entry = m_folder.Add(name, image);
            // Without a sidecar the entry has no pixel stream at all, while a count of 0 still
            // writes an empty one; the two cases are tested apart.
            if (entry != nullptr && withSidecar)
                entry->WriteSidecar(core::StringView("pixels"), core::Span<const u8>(pixels, count), true);
            return entry;
        }

        assetstest::AssetFolderFixture m_folder;
    };
    TEST_F(ImageResourceTest, DocumentRoundTripsThroughBothSerializers)
    {
        for (const core::SerializerFactory& factory : {assetstest::XmlFactory(), assetstest::BinaryFactory()})
        {
            ImageResource in;
            in.width = 3;
            in.height = 5;
            // Four different numbers, so two fields swapped on the way through would show.
            in.format = 13;
            in.colorSpace = 2;
            ImageResource out;
            ASSERT_EQ(assetstest::RoundTrip(in, out, factory), core::ErrorCode::Ok);
            EXPECT_EQ(out.width, 3u);
            EXPECT_EQ(out.height, 5u);
            EXPECT_EQ(out.format, 13u);
            EXPECT_EQ(out.colorSpace, 2u);
            ImageResource defaults;
            ImageResource readDefaults;
            // Starts away from the default, so the 0 read below proves that reading sets the field
            // even when the document holds only default values.
            readDefaults.width = 9;
            ASSERT_EQ(assetstest::RoundTrip(defaults, readDefaults, factory), core::ErrorCode::Ok);
            EXPECT_EQ(readDefaults.width, 0u);
        }
    }

    // The registered creators make the objects a document is read into: what a new one holds is
    // what a stored document without the key reads as.
    TEST_F(ImageResourceTest, CreatorsMakeSourcesWithTheirNewValues)
    {
        assets::RegisterTextureTypes();
        core::FactoryRegistry& registry = core::FactoryRegistry::Get();
        // Holds the only reference the test keeps. Each raw pointer cast from it is checked before
        // the next Create is assigned, because that assignment releases the earlier object.
        core::Ref<core::RefCounted> made = registry.Create(core::TypeInfoOf<ImageResource>()->id);
        const auto* image = core::Cast<ImageResource>(made.Get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 0u);
        EXPECT_EQ(image->height, 0u);
        EXPECT_EQ(image->format, static_cast<u32>(assets::ImageFormat::RGBA8));
        EXPECT_EQ(image->colorSpace, 0u);
        EXPECT_TRUE(image->pixels.IsEmpty());

        made = registry.Create(core::TypeInfoOf<assets::TextureResource>()->id);
        const auto* texture = core::Cast<assets::TextureResource>(made.Get());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, 18u);
        EXPECT_EQ(texture->depthOrArrayLayers, 1u);
        EXPECT_EQ(texture->mipLevels, 1u);
        EXPECT_TRUE(texture->generateMipmaps);
        EXPECT_EQ(texture->anisotropy, 1.0f);
        made = registry.Create(core::TypeInfoOf<assets::RenderTextureResource>()->id);
        const auto* target = core::Cast<assets::RenderTextureResource>(made.Get());
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->width, 256u);
        EXPECT_EQ(target->height, 256u);
        EXPECT_EQ(target->format, 19u);
        made = registry.Create(core::TypeInfoOf<assets::SkinnedMeshSource>()->id);
        const auto* skinned = core::Cast<assets::SkinnedMeshSource>(made.Get());
        ASSERT_NE(skinned, nullptr);
        EXPECT_EQ(skinned->lodCount, 1u);
        EXPECT_EQ(skinned->skeletonIndex, -1);
    }

    TEST_F(ImageResourceTest, DocumentKeysComeInTheirStoredOrder)
    {
        ImageResource image;
        // The helper answers an empty string when the keys come in the listed order, otherwise the
        // key at fault, which the failure message then shows.
        EXPECT_EQ(assetstest::FirstKeyOutOfOrder(image, {"width", "height", "format", "colorSpace"}), "");
    }

    TEST_F(ImageResourceTest, LoadsPixelsFromTheSidecar)
    {
        // 2 x 1 pixels of 4 bytes each fill exactly 8 bytes.
        const u8 pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        core::AssetEntry* entry = AddImage("full", 2, 1, pixels, 8);
        ASSERT_NE(entry, nullptr);
        core::Ref<ImageResource> image = assets::LoadImageResource(*entry);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->PixelBytes().Size(), 8u);
        assets::ImageBufferView view = image->AsImageBuffer();
        EXPECT_EQ(view.Width(), 2);
        EXPECT_EQ(view.ColorSpace(), 1u);
        // The view points into the resource's own bytes rather than copying them, so it must not
        // be used after the resource is gone.
        EXPECT_EQ(view.Pixels().Data(), image->PixelBytes().Data());
        // The view's colour space is 1, and the texture format still comes out as plain Unorm.
        EXPECT_EQ(assets::TextureDataOf(view).format, rhi::TextureFormat::RGBA8Unorm);
    }

    TEST_F(ImageResourceTest, MissingOrEmptySidecarGivesNoPixels)
    {
        const u8 pixels[1] = {0};
        core::AssetEntry* missing = AddImage("missing", 4, 4, pixels, 0, false);
        core::AssetEntry* empty = AddImage("empty", 4, 4, pixels, 0);
        for (core::AssetEntry* entry : {missing, empty})
        {
            ASSERT_NE(entry, nullptr);
            core::Ref<ImageResource> image = assets::LoadImageResource(*entry);
            ASSERT_TRUE(image);
            // The load succeeds and keeps the stored 4 x 4 size although no bytes back it. Code
            // reading pixels must therefore go by the span's size, not by width and height.
            EXPECT_EQ(image->width, 4u);
            EXPECT_EQ(image->colorSpace, 1u);
            EXPECT_TRUE(image->PixelBytes().IsEmpty());
            EXPECT_EQ(image->AsImageBuffer().Pixels().Size(), 0u);
        }
    }

    TEST_F(ImageResourceTest, ShortImageReadsOnlyTheStoredBytes)
    {
        // A full 2 x 2 RGBA8 image takes 16 bytes; these 6 cover the first pixel and half of the
        // second.
        const u8 pixels[6] = {9, 9, 9, 9, 7, 7};
        core::AssetEntry* entry = AddImage("short", 2, 2, pixels, 6);
        core::Ref<ImageResource> image = assets::LoadImageResource(*entry);
        ASSERT_TRUE(image);
        assets::ImageBufferView view = image->AsImageBuffer();
        EXPECT_EQ(view.Pixels().Size(), 6u);
        assets::PixelImage copy = assets::PixelImage::FromImage(view);
        // The copy has the full 16 bytes: the 6 stored ones first, then zeros from byte 6 on.
        ASSERT_EQ(copy.Pixels().Size(), 16u);
        // All four bytes are 9, so the expected value holds whatever the channel order.
        EXPECT_EQ(copy.GetPixel(0, 0), 0x09090909u);
        EXPECT_EQ(copy.Pixels()[5], 7);
        EXPECT_EQ(copy.Pixels()[6], 0);
        // Pixel (1, 1) starts at byte 12, wholly inside the zero-filled part.
        EXPECT_EQ(copy.GetPixel(1, 1), 0u);
        EXPECT_EQ(copy.ColorSpace(), 1u);
    }

    TEST_F(ImageResourceTest, OtherDocumentTypesGiveNull)
    {
        assets::StaticMeshSource mesh;
        core::AssetEntry* entry = m_folder.Add("mesh", mesh);
        ASSERT_NE(entry, nullptr);
        // The entry itself is valid but holds a mesh source, so the loader answers null instead of
        // treating it as an image.
        EXPECT_FALSE(assets::LoadImageResource(*entry));
    }

    TEST_F(ImageResourceTest, FactoryLoadsThroughTheManager)
    {
        const u8 pixels[4] = {1, 2, 3, 4};
        core::AssetEntry* entry = AddImage("managed", 1, 1, pixels, 4);
        core::UniquePtr<resource::ResourceFactory> factory = assets::CreateImageFactory(core::DefaultAllocator());
        EXPECT_FALSE(factory->SupportsAsync());
        // Keeps a plain pointer to the factory, which is declared earlier and so destroyed later.
        // With no task pool passed, the instance is ready as soon as Load returns.
        resource::ResourceManager manager(core::DefaultAllocator(), &m_folder.Catalog(), nullptr);
        manager.AddFactory(factory.Get());
        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<ImageResource>(), entry->Guid());
        auto* image = core::Cast<ImageResource>(handle->Instance());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->PixelBytes()[3], 4);
    }
} // namespace
