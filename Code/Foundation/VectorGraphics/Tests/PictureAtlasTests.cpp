#include "VectorGraphics/PictureAtlas.h"
#include "VectorGraphics/VGContext.h"

#include "Rasteriser.h"
#include "SvgFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using namespace vg;

    core::Ref<VectorPicture> Picture() { return core::MakeRef<VectorPicture>(core::DefaultAllocator(), 24.0f, 24.0f); }

    TEST(PictureAtlas, SizesMasksAndShelves)
    {
        VGPictureAtlas atlas;
        core::Ref<VectorPicture> icon = Picture();
        EXPECT_FALSE(atlas.FindInAtlas(icon.Get(), 129, 10, false).found);
        EXPECT_EQ(atlas.EntryCount(), 0u) << "129 pixels: no entry";
        EXPECT_FALSE(atlas.FindInAtlas(icon.Get(), 128, 128, false).found);
        EXPECT_EQ(atlas.EntryCount(), 1u);
        atlas.FindInAtlas(icon.Get(), 128, 128, true);
        EXPECT_EQ(atlas.EntryCount(), 2u) << "with and without mask: two entries";

        // 130-pixel cells: seven on a shelf, the eighth on the next.
        VGPictureAtlas shelves;
        std::vector<core::Ref<VectorPicture>> pictures;
        for (int i = 0; i < 8; ++i)
        {
            pictures.push_back(Picture());
            shelves.FindInAtlas(pictures.back().Get(), 128, 128, false);
        }
        ASSERT_EQ(shelves.EntryCount(), 8u);
        EXPECT_EQ(shelves.Entry(6).x, 6 * 130 + 1);
        EXPECT_EQ(shelves.Entry(6).y, 1);
        EXPECT_EQ(shelves.Entry(7).x, 1);
        EXPECT_EQ(shelves.Entry(7).y, 131);

        // A cell 102 high skips a shelf of 140 (420 > 408) and takes one of 136 (408).
        VGAtlasPage page;
        i32 x = 0, y = 0;
        ASSERT_TRUE(page.Allocate(10, 136, x, y));
        ASSERT_TRUE(page.Allocate(10, 140, x, y));
        EXPECT_EQ(y, 136) << "a shelf of its own";
        ASSERT_TRUE(page.Allocate(10, 102, x, y));
        EXPECT_EQ(y, 0) << "the shelf of 136";
        EXPECT_EQ(x, 10);
    }

    TEST(PictureAtlas, BakedNextFrameAndNoFifthPage)
    {
        VGPictureAtlas atlas;
        core::Ref<VectorPicture> icon = Picture();
        EXPECT_FALSE(atlas.FindInAtlas(icon.Get(), 32, 32, false).found) << "not in the frame it is asked for";
        atlas.BeginUpdate();
        ASSERT_TRUE(atlas.PageHasPending(0));
        atlas.MarkPageBaked(0);
        atlas.EndUpdate(true);
        EXPECT_EQ(atlas.Revision(), 1u);
        const VGAtlasPlace place = atlas.FindInAtlas(icon.Get(), 32, 32, false);
        ASSERT_TRUE(place.found);
        EXPECT_EQ(place.image, &atlas.Page(0).image);
        EXPECT_EQ(place.x, 1.0f);

        // 49 cells of 130 a page, four pages: the 197th request finds no room and is dropped.
        VGPictureAtlas full;
        std::vector<core::Ref<VectorPicture>> pictures;
        for (int i = 0; i < 197; ++i)
        {
            pictures.push_back(Picture());
            full.FindInAtlas(pictures.back().Get(), 128, 128, false);
        }
        EXPECT_EQ(full.PageCount(), VGPictureAtlas::kMaxPages);
        EXPECT_EQ(full.EntryCount(), 196u);
    }

    // Four full pages. A compaction keeps the cells used at most 60 updates back and runs once per
    // update: a second request that finds no room in the same update is dropped, one in the next
    // update compacts again.
    TEST(PictureAtlas, CompactionKeepsCellsUsedWithinSixtyUpdatesOncePerUpdate)
    {
        VGPictureAtlas atlas;
        std::vector<core::Ref<VectorPicture>> pictures;
        for (int i = 0; i < 196; ++i)
        {
            pictures.push_back(Picture());
            atlas.FindInAtlas(pictures.back().Get(), 128, 128, false);
        }
        ASSERT_EQ(atlas.EntryCount(), 196u);
        for (u64 i = 0; i < VGPictureAtlas::kCompactionKeepFrames; ++i)
            atlas.BeginUpdate();
        struct Step
        {
            bool update;
            usize entries;
        } steps[] = {
            {false, 196}, // 60 updates unused: every cell is kept, the new one finds no room
            {false, 196}, // the same update: no second compaction
            {true, 1},    // 61 updates unused: the next compaction drops them all
        };
        for (const Step& step : steps)
        {
            if (step.update)
                atlas.BeginUpdate();
            pictures.push_back(Picture());
            atlas.FindInAtlas(pictures.back().Get(), 128, 128, false);
            EXPECT_EQ(atlas.EntryCount(), step.entries) << step.update;
        }
    }

    class CountingAtlas final : public VGPictureAtlas
    {
    public:
        int released = 0;

    protected:
        void ReleaseImage(const assets::ImageBuffer*) override { ++released; }
    };

    TEST(PictureAtlas, EntriesKeepTheirPicturesUntilTheyExpire)
    {
        CountingAtlas atlas;
        core::Ref<VectorPicture> icon = Picture();
        VectorPicture* raw = icon.Get();
        atlas.FindInAtlas(raw, 16, 16, false);
        EXPECT_EQ(atlas.FindBaked(raw, 300, 300), nullptr);
        atlas.Bake(0).ready = true;
        EXPECT_EQ(atlas.FindBaked(raw, 300, 300), atlas.Bake(0).image.Get());
        icon.Reset(); // the holder lets go; the cache still draws it
        EXPECT_EQ(atlas.Entry(0).picture->width, 24.0f);
        EXPECT_EQ(atlas.Bake(0).picture->width, 24.0f);
        for (u64 i = 0; i < VGPictureAtlas::kExpiryFrames; ++i)
            atlas.BeginUpdate();
        EXPECT_EQ(atlas.EntryCount(), 1u) << "600 updates unused: still kept";
        atlas.BeginUpdate();
        EXPECT_EQ(atlas.EntryCount(), 0u);
        EXPECT_EQ(atlas.BakeCount(), 0u);
        EXPECT_EQ(atlas.released, 1) << "the ready bake's image is released once";
    }

    // The pages after a compaction, drawn at a quarter of their size in a 2 x 2 sheet: every cell
    // holds its fixture icon (masks tinted red) on a grey page, so the shelves can be seen.
    void DrawPages(const VGPictureAtlas& atlas, vgtest::Rasteriser& image)
    {
        const f32 scale = 0.25f;
        const f32 side = static_cast<f32>(VGAtlasPage::kSize) * scale;
        const Color tint(0.8f, 0.1f, 0.1f, 1.0f);
        VGContext context;
        context.SetGradientShaders(true);
        context.BeginFrame();
        for (u32 p = 0; p < VGPictureAtlas::kMaxPages; ++p)
            context.FillRect(Rectangle(static_cast<f32>(p % 2) * side + 1.0f, static_cast<f32>(p / 2) * side + 1.0f,
                                       side - 2.0f, side - 2.0f),
                             Color(0.85f, 0.85f, 0.85f, 1.0f));
        for (usize i = 0; i < atlas.EntryCount(); ++i)
        {
            const VGAtlasEntry& entry = atlas.Entry(i);
            const f32 ox = static_cast<f32>(entry.page % 2) * side;
            const f32 oy = static_cast<f32>(entry.page / 2) * side;
            const Rectangle cell(ox + static_cast<f32>(entry.x) * scale, oy + static_cast<f32>(entry.y) * scale,
                                 static_cast<f32>(entry.width) * scale, static_cast<f32>(entry.height) * scale);
            context.FillRect(cell, Color(1, 1, 1, 1));
            context.DrawPicture(*entry.picture, cell, entry.mask ? &tint : nullptr);
        }
        context.FlushBatch();
        image.Draw(context);
    }

    // Requests cells of four sizes in turn until one finds no room (or a compaction moved the
    // first cell), up to `limit` requests; the pictures are kept. Returns the requests that fit.
    usize FillPages(VGPictureAtlas& atlas, usize limit, std::vector<core::Ref<VectorPicture>>& pictures)
    {
        const u32 sizes[4] = {128, 64, 96, 48};
        for (usize i = 0; i < limit; ++i)
        {
            core::Ref<VectorPicture> icon = ParseSvg(vgtest::kSvgFixtures[i % 5].text).Value(); // no text
            const usize before = atlas.EntryCount();
            const i32 firstX = before ? atlas.Entry(0).x : 0, firstY = before ? atlas.Entry(0).y : 0;
            const u32 firstPage = before ? atlas.Entry(0).page : 0;
            atlas.FindInAtlas(icon.Get(), sizes[i % 4], sizes[i % 4], false);
            if (atlas.EntryCount() == before ||
                (before && (atlas.Entry(0).x != firstX || atlas.Entry(0).y != firstY || atlas.Entry(0).page != firstPage)))
                return i;
            pictures.push_back(icon);
        }
        return limit;
    }

    // Four full pages of cells of four sizes; 61 updates later only every third cell is still in
    // use. The next cell that finds no room compacts: the pages are emptied, the cells in use are
    // packed again from the last one, the stale ones are dropped, and the new cells (masks) follow.
    TEST(PictureAtlas, CompactionGolden)
    {
        std::vector<core::Ref<VectorPicture>> trialPictures;
        VGPictureAtlas trial;
        trial.BeginUpdate();
        const usize fit = FillPages(trial, 1000, trialPictures);
        ASSERT_LT(fit, 1000u);

        VGPictureAtlas atlas;
        atlas.BeginUpdate();
        std::vector<core::Ref<VectorPicture>> pictures;
        ASSERT_EQ(FillPages(atlas, fit, pictures), fit) << "the same cells fit without a compaction";
        ASSERT_EQ(atlas.PageCount(), VGPictureAtlas::kMaxPages);
        for (u32 p = 0; p < VGPictureAtlas::kMaxPages; ++p)
            atlas.MarkPageBaked(p);

        for (u64 i = 0; i <= VGPictureAtlas::kCompactionKeepFrames; ++i)
            atlas.BeginUpdate();
        const u32 sizes[4] = {128, 64, 96, 48};
        usize kept = 0;
        for (usize i = 0; i < pictures.size(); i += 3, ++kept)
            atlas.FindInAtlas(pictures[i].Get(), sizes[i % 4], sizes[i % 4], false);
        ASSERT_EQ(atlas.EntryCount(), fit) << "nothing is dropped before it is needed";
        EXPECT_TRUE(atlas.Entry(0).baked);

        std::vector<core::Ref<VectorPicture>> masks;
        for (usize i = 0; i < 4; ++i)
        {
            masks.push_back(ParseSvg(vgtest::kSvgFixtures[i].text).Value());
            atlas.FindInAtlas(masks.back().Get(), sizes[i], sizes[i], true);
        }
        EXPECT_EQ(atlas.EntryCount(), kept + 4);
        for (usize i = 0; i < atlas.EntryCount(); ++i)
            EXPECT_FALSE(atlas.Entry(i).baked) << "moved cells are baked again";

        vgtest::Rasteriser image(512, 512, Color(1, 1, 1, 1));
        DrawPages(atlas, image);
        std::string message;
        EXPECT_TRUE(vgtest::MatchesGolden("picture_atlas_compacted", image, message)) << message;
    }
} // namespace
