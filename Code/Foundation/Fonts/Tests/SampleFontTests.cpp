// The baked DejaVu Sans the sample project ships, loaded as the player loads it: text whose
// letters the font shapes into ligatures ("fi", "ff", "ffi") draws every glyph from its atlas.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Fonts/FontResource.h"
#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextBlock.h"
#include "Fonts/TextShaper.h"
#include "Rasteriser.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "VectorGraphics/VGContext.h"

#include <gtest/gtest.h>

#include <string>

using namespace fonts;

namespace
{
    constexpr const char* kLigatureText = "Difficulty, office, buffer";

    // The sample's cooked fonts through a catalog and the font factory, as the player has them.
    struct SampleFont
    {
        core::DirectoryFileSystem files{core::StringView(FONTS_SAMPLE_COOKED_DIR)};
        core::AssetCatalog catalog{core::DefaultAllocator(), &files, core::SerializerFactory(&core::BinarySerializerFactory),
                                   ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        resource::ResourceFactorySet factories;
        resource::ResourceManager manager{core::DefaultAllocator(), &catalog, nullptr};
        core::Ref<resource::ResourceHandle> handle;
        Font* font = nullptr;

        SampleFont()
        {
            InstallHarfBuzzShaper();
            RegisterFontTypes();
            const resource::ResourceFactoryGroup* groups[] = {&FontsResourceGroup()};
            resource::FactoryServices services;
            factories.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups),
                                         core::DefaultAllocator(), services);
            factories.RegisterWith(manager);
            core::AssetEntry* entry = catalog.FindByPath("Fonts/DejaVuSans");
            if (entry == nullptr)
                return;
            handle = manager.Load(*core::TypeInfoOf<Font>(), entry->Guid());
            font = handle ? core::Cast<Font>(handle->Instance()) : nullptr;
        }
    };

    // Each size the sample bakes: HarfBuzz makes ligatures of the text, and the atlas holds every
    // glyph it makes (before the ligatures were baked, "ffi" and "ff" came out as glyphs without a
    // region, drawn as holes).
    TEST(SampleFont, TheAtlasHoldsEveryGlyphTheShaperMakesOfLigatures)
    {
        SampleFont sample;
        ASSERT_NE(sample.font, nullptr) << FONTS_SAMPLE_COOKED_DIR;
        BakedFontSet set;
        set.AddFont(sample.font);
        for (f32 size : {16.0f, 32.0f})
        {
            SCOPED_TRACE(size);
            FontHandle* handle = set.FindFont("DejaVu Sans", size);
            ASSERT_NE(handle, nullptr);
            ASSERT_NE(handle->shaper, nullptr);
            core::Array<ShapedGlyph> glyphs;
            ASSERT_TRUE(handle->shaper->ShapeText(*handle->face, kLigatureText, glyphs).HasValue());
            usize ligatures = 0;
            for (const ShapedGlyph& glyph : glyphs)
            {
                ligatures += glyph.clusterLength > 1 ? 1 : 0;
                EXPECT_TRUE(handle->atlas->HasRegion(glyph.glyphIndex))
                    << "glyph " << glyph.glyphIndex << " of cluster " << glyph.cluster;
            }
            EXPECT_GE(ligatures, 3u) << "the font's ligatures are shaped";
        }
    }

    // The text drawn at 16 px on white: every letter is there, the ligatures included.
    TEST(SampleFont, LigatureTextGolden)
    {
        SampleFont sample;
        ASSERT_NE(sample.font, nullptr) << FONTS_SAMPLE_COOKED_DIR;
        BakedFontSet set;
        set.AddFont(sample.font);
        FontSetTextService service(&set);
        vg::VGContext canvas(&service);
        canvas.BeginFrame();
        TextBlock block;
        block.SetFontSet(&set);
        block.SetFont(set.FindFont("DejaVu Sans", 16.0f));
        ASSERT_NE(block.GetFont(), nullptr);
        block.SetColor(core::Color(0.1f, 0.1f, 0.2f, 1.0f));
        block.SetText(kLigatureText);
        block.DrawAt(&canvas, core::Float2(4.0f, 4.0f));
        canvas.FlushBatch();
        vgtest::Rasteriser image(220, 28, core::Color(1, 1, 1, 1));
        image.Draw(canvas);
        std::string message;
        EXPECT_TRUE(vgtest::MatchesGolden("sample_ligatures", image, message)) << message;
    }
} // namespace
