#include "VectorGraphics/PictureAtlas.h"

#include <gtest/gtest.h>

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
} // namespace
