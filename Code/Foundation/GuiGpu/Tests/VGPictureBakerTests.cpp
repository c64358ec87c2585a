// The picture cache on the recording device: bakes and atlas pages rendered at the update after
// the request, bindings in every registered renderer, released textures retired for the frames in
// flight, and the surface's one update a frame.
#include "GuiGpu/VGPictureBaker.h"
#include "GuiGpu/VGSurface.h"

#include "FakeCommands.h"
#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using namespace vg;
    using vgtest::FakeEncoder;

    core::Ref<VectorPicture> Picture() { return core::MakeRef<VectorPicture>(core::DefaultAllocator(), 24.0f, 24.0f); }

    class VGPictureBakerTest : public ::testing::Test
    {
    protected:
        VGPictureBakerTest()
        {
            backend = new rhitest::RecBackend(&recorder);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
            for (u32 i = 0; i < kShaderCount; ++i)
            {
                rhi::ShaderModuleDesc desc;
                desc.entryPoint = "main";
                device->CreateShaderModule(desc, &shaders.modules[i]);
            }
        }
        ~VGPictureBakerTest() override
        {
            baker.reset();
            renderers.clear();
            for (rhi::ShaderModule*& module : shaders.modules)
                device->DestroyShaderModule(&module);
            device->destroy();
            backend->destroy();
        }

        VGPictureBaker& Make(u32 frames = 2)
        {
            baker = std::make_unique<VGPictureBaker>(nullptr, device, nullptr);
            VGPictureBakerDesc desc;
            desc.vgVertex = shaders[kVgVertex];
            desc.vgFragment = shaders[kVgFragment];
            desc.frameCount = frames;
            EXPECT_EQ(baker->Init(desc), 0u);
            return *baker;
        }

        VGRenderer& AddRenderer()
        {
            renderers.push_back(std::make_unique<VGRenderer>());
            EXPECT_EQ(renderers.back()->Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, VGMsaaConfig()),
                      core::ErrorCode::Ok);
            baker->AddRenderer(renderers.back().get());
            return *renderers.back();
        }

        rhitest::Recorder recorder;
        rhitest::RecBackend* backend = nullptr;
        rhi::Device* device = nullptr;
        VGShaderSet shaders;
        std::unique_ptr<VGPictureBaker> baker;
        std::vector<std::unique_ptr<VGRenderer>> renderers;
    };

    TEST_F(VGPictureBakerTest, InitNeedsTheBaseProgram)
    {
        VGPictureBaker bare(nullptr, device, nullptr);
        EXPECT_EQ(bare.Init(VGPictureBakerDesc()), VGPictureBaker::kNoBaseProgram);
        FakeEncoder encoder;
        EXPECT_FALSE(bare.Update(&encoder, 0)) << "an uninitialised renderer bakes nothing";
    }

    // Asked in frame 1 (drawn as vectors), rendered by the next update, found in frame 2; the
    // revision moves once.
    TEST_F(VGPictureBakerTest, AtlasEntryIsRenderedAtTheNextUpdateAndFoundAfterIt)
    {
        VGPictureBaker& b = Make();
        VGRenderer& renderer = AddRenderer();
        core::Ref<VectorPicture> icon = Picture();
        FakeEncoder encoder;
        EXPECT_FALSE(b.Update(&encoder, 0));
        EXPECT_FALSE(b.FindInAtlas(icon.Get(), 32, 32, false).found);
        EXPECT_EQ(b.Revision(), 0u);
        EXPECT_TRUE(b.Update(&encoder, 1));
        EXPECT_EQ(b.Revision(), 1u);
        EXPECT_EQ(encoder.labels, std::vector<std::string>{"picture atlas"});
        EXPECT_EQ(encoder.clears, std::vector<bool>{true});
        const VGAtlasPlace place = b.FindInAtlas(icon.Get(), 32, 32, false);
        ASSERT_TRUE(place.found);
        EXPECT_EQ(place.x, 1.0f);
        EXPECT_EQ(renderer.CachedTextureCount(), 1u) << "the page is bound to the registered renderer";
        // Nothing pending: no pass, no revision. A second entry on the page loads it, not clears it.
        EXPECT_FALSE(b.Update(&encoder, 0));
        core::Ref<VectorPicture> other = Picture();
        b.FindInAtlas(other.Get(), 16, 16, true);
        EXPECT_TRUE(b.Update(&encoder, 1));
        EXPECT_EQ(encoder.clears, (std::vector<bool>{true, false}));
        EXPECT_EQ(b.Revision(), 2u);
        EXPECT_EQ(renderer.CachedTextureCount(), 1u) << "an existing page is not bound again";
    }

    struct AtlasCase
    {
        const char* name;
        u32 width, height;
        u32 count;     // requests of distinct pictures at that size
        u32 entries;   // entries kept
        u32 pages;     // pages made
    };

    class VGPictureBakerAtlasTest : public VGPictureBakerTest, public ::testing::WithParamInterface<AtlasCase>
    {
    };

    TEST_P(VGPictureBakerAtlasTest, RequestsArePlacedOrDropped)
    {
        const AtlasCase& c = GetParam();
        VGPictureBaker& b = Make();
        std::vector<core::Ref<VectorPicture>> pictures;
        for (u32 i = 0; i < c.count; ++i)
        {
            pictures.push_back(Picture());
            b.FindInAtlas(pictures.back().Get(), c.width, c.height, false);
        }
        EXPECT_EQ(b.EntryCount(), c.entries);
        EXPECT_EQ(b.PageCount(), c.pages);
        FakeEncoder encoder;
        b.Update(&encoder, 0);
        EXPECT_EQ(encoder.labels.size(), c.pages) << "one pass a page with pending entries";
    }

    INSTANTIATE_TEST_SUITE_P(
        Sizes, VGPictureBakerAtlasTest,
        ::testing::Values(AtlasCase{"width129", 129, 10, 1, 0, 0}, AtlasCase{"width128", 128, 10, 1, 1, 1},
                          // 130-pixel cells: seven a shelf, seven shelves a page.
                          AtlasCase{"sevenAShelf", 128, 128, 8, 8, 1}, AtlasCase{"onePage", 128, 128, 49, 49, 1},
                          // Four pages of 49 cells; the 197th finds no place and no fifth page.
                          AtlasCase{"noFifthPage", 128, 128, 197, 196, 4}),
        [](const ::testing::TestParamInfo<AtlasCase>& info) { return std::string(info.param.name); });

    // A shelf of 140 is skipped by a cell of 102 (3 x 140 > 4 x 102), one of 136 is taken.
    TEST_F(VGPictureBakerTest, ShelfOf136TakesACellOf102AndShelfOf140DoesNot)
    {
        VGPictureBaker& b = Make();
        core::Ref<VectorPicture> icon = Picture();
        b.FindInAtlas(icon.Get(), 10, 10, false); // a shelf of 12 at the top of page 0
        ASSERT_EQ(b.PageCount(), 1u);
        VGAtlasPage& page = b.Page(0);
        i32 x = 0, y = 0;
        ASSERT_TRUE(page.Allocate(10, 136, x, y));
        EXPECT_EQ(y, 12);
        ASSERT_TRUE(page.Allocate(10, 140, x, y));
        EXPECT_EQ(y, 148);
        ASSERT_TRUE(page.Allocate(10, 102, x, y));
        EXPECT_EQ(y, 12) << "the shelf of 136";
        EXPECT_EQ(x, 10);
    }

    // Four full pages; a request that finds no place compacts them once: entries unused for more
    // than 60 updates go, the kept one and the new one are drawn again into a cleared page.
    TEST_F(VGPictureBakerTest, CompactionRedrawsTheKeptEntriesIntoClearedPages)
    {
        VGPictureBaker& b = Make();
        std::vector<core::Ref<VectorPicture>> pictures;
        for (u32 i = 0; i < 196; ++i)
        {
            pictures.push_back(Picture());
            b.FindInAtlas(pictures.back().Get(), 128, 128, false);
        }
        FakeEncoder encoder;
        ASSERT_TRUE(b.Update(&encoder, 0));
        EXPECT_EQ(encoder.labels.size(), 4u);
        for (u32 i = 0; i < 61; ++i)
        {
            ASSERT_TRUE(b.FindInAtlas(pictures[7].Get(), 128, 128, false).found);
            b.Update(&encoder, i % 2);
        }
        core::Ref<VectorPicture> late = Picture();
        EXPECT_FALSE(b.FindInAtlas(late.Get(), 128, 128, false).found);
        EXPECT_EQ(b.EntryCount(), 2u);
        EXPECT_FALSE(b.FindInAtlas(pictures[7].Get(), 128, 128, false).found) << "moved: pending again";
        encoder.labels.clear();
        encoder.clears.clear();
        const u64 revision = b.Revision();
        EXPECT_TRUE(b.Update(&encoder, 0));
        EXPECT_EQ(encoder.labels.size(), 1u);
        EXPECT_EQ(encoder.clears, std::vector<bool>{true});
        EXPECT_EQ(b.Revision(), revision + 1);
        EXPECT_TRUE(b.FindInAtlas(late.Get(), 128, 128, false).found);
        EXPECT_EQ(b.PageCount(), 4u) << "pages stay";
    }

    // A standalone bake: texture in the update after the request, bound to every renderer, and a
    // renderer registered later gets the binding too.
    TEST_F(VGPictureBakerTest, StandaloneBakeIsBoundToEveryRendererIncludingLaterOnes)
    {
        VGPictureBaker& b = Make();
        VGRenderer& first = AddRenderer();
        core::Ref<VectorPicture> large = Picture();
        EXPECT_EQ(b.FindBaked(large.Get(), 300, 200), nullptr);
        FakeEncoder encoder;
        EXPECT_TRUE(b.Update(&encoder, 0));
        EXPECT_EQ(encoder.labels, std::vector<std::string>{"picture bake"});
        const assets::ImageBuffer* image = b.FindBaked(large.Get(), 300, 200);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(first.CachedTextureCount(), 1u);
        VGRenderer& later = AddRenderer();
        EXPECT_EQ(later.CachedTextureCount(), 1u);
        b.RemoveRenderer(&later);
        EXPECT_EQ(later.CachedTextureCount(), 0u);
        EXPECT_EQ(b.RendererCount(), 1u);
    }

    // A failed texture leaves the bake pending; the next update tries again.
    TEST_F(VGPictureBakerTest, FailedBakeIsRetried)
    {
        VGPictureBaker& b = Make();
        core::Ref<VectorPicture> large = Picture();
        b.FindBaked(large.Get(), 300, 200);
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::OutOfMemory);
        FakeEncoder encoder;
        EXPECT_FALSE(b.Update(&encoder, 0));
        EXPECT_EQ(b.FindBaked(large.Get(), 300, 200), nullptr);
        EXPECT_TRUE(b.Update(&encoder, 1));
        EXPECT_NE(b.FindBaked(large.Get(), 300, 200), nullptr);
    }

    // Draws the device left out (its pipelines still being made while the loading screen draws
    // out of sight) leave the bake and the atlas page to be drawn again, the page whole over a
    // clear; the first update that records them makes them found.
    TEST_F(VGPictureBakerTest, DrawsTheDeviceLeftOutAreDrawnAgain)
    {
        VGPictureBaker& b = Make();
        core::Result<core::Ref<VectorPicture>> parsed =
            ParseSvg("<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><rect width='24' height='24' fill='red'/></svg>");
        ASSERT_TRUE(parsed.HasValue());
        core::Ref<VectorPicture> square = parsed.Value();
        EXPECT_FALSE(b.FindInAtlas(square.Get(), 32, 32, false).found);
        EXPECT_EQ(b.FindBaked(square.Get(), 300, 200), nullptr);
        FakeEncoder encoder;
        encoder.leaveOutDraws = true;
        EXPECT_FALSE(b.Update(&encoder, 0));
        ASSERT_FALSE(encoder.pass.draws.empty()) << "the square is drawn";
        EXPECT_EQ(encoder.labels, (std::vector<std::string>{"picture bake", "picture atlas"}));
        EXPECT_EQ(b.FindBaked(square.Get(), 300, 200), nullptr);
        EXPECT_FALSE(b.FindInAtlas(square.Get(), 32, 32, false).found);
        encoder.leaveOutDraws = false;
        EXPECT_TRUE(b.Update(&encoder, 1));
        EXPECT_EQ(encoder.labels, (std::vector<std::string>{"picture bake", "picture atlas", "picture bake", "picture atlas"}));
        EXPECT_EQ(encoder.clears, (std::vector<bool>{true, true, true, true})) << "the page is drawn again over a clear";
        EXPECT_NE(b.FindBaked(square.Get(), 300, 200), nullptr);
        EXPECT_TRUE(b.FindInAtlas(square.Get(), 32, 32, false).found);
        EXPECT_FALSE(b.Update(&encoder, 0)) << "nothing left to draw";
    }

    // An expired bake leaves every renderer at once, but its texture and view are destroyed only
    // after the frames in flight; its picture, dropped by its holder, lived until then.
    TEST_F(VGPictureBakerTest, ExpiredBakeLeavesRenderersAtOnceAndItsTextureAfterTheFramesInFlight)
    {
        VGPictureBaker& b = Make(2);
        VGRenderer& renderer = AddRenderer();
        core::Ref<VectorPicture> large = Picture();
        VectorPicture* raw = large.Get();
        b.FindBaked(raw, 300, 200);
        large = core::Ref<VectorPicture>(); // the holder drops it; the bake keeps it
        FakeEncoder encoder;
        ASSERT_TRUE(b.Update(&encoder, 0));
        ASSERT_NE(b.FindBaked(raw, 300, 200), nullptr);
        EXPECT_EQ(raw->RefCount(), 1);
        for (int i = 0; i < 600; ++i)
            b.Update(&encoder, u32(i) % 2);
        EXPECT_EQ(b.BakeCount(), 1u);
        EXPECT_EQ(renderer.CachedTextureCount(), 1u);
        const int destroyed = recorder.Count("Device::DestroyTexture");
        b.Update(&encoder, 0); // 601 updates without use: released
        EXPECT_EQ(b.BakeCount(), 0u);
        EXPECT_EQ(renderer.CachedTextureCount(), 0u) << "forgotten at once";
        EXPECT_EQ(b.RetiringTextureCount(), 1u);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed);
        b.Update(&encoder, 1);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed) << "a frame in flight may still sample it";
        b.Update(&encoder, 0);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed + 1);
        EXPECT_EQ(b.RetiringTextureCount(), 0u);
    }

    // The surface: one update a surface frame, renderers registered with its cache.
    TEST_F(VGPictureBakerTest, SurfaceUpdatesItsCacheOnceAFrameAndRegistersItsRenderers)
    {
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        ASSERT_NE(surface.PictureCache(), nullptr);
        core::Ref<VectorPicture> icon = Picture();
        surface.BeginFrame();
        surface.PictureCache()->FindInAtlas(icon.Get(), 20, 20, false);
        FakeEncoder encoder;
        EXPECT_TRUE(surface.UpdatePictures(&encoder, 0));
        surface.PictureCache()->FindInAtlas(Picture().Get(), 20, 20, true);
        EXPECT_FALSE(surface.UpdatePictures(&encoder, 0)) << "the second call of a frame does nothing";
        EXPECT_EQ(encoder.labels.size(), 1u);
        surface.BeginFrame();
        EXPECT_TRUE(surface.UpdatePictures(&encoder, 1));
        VGTargetDesc target;
        target.width = target.height = 16;
        surface.PrepareWith([](VGContext& c, void*) { c.FillRect(Rectangle(0, 0, 4, 4), Color(1, 0, 0, 1)); }, nullptr,
                            target, nullptr);
        EXPECT_EQ(surface.PictureBaker()->RendererCount(), 1u);

        VGShaderSet noBase = shaders;
        noBase.modules[kVgFragment] = nullptr;
        VGSurface without(nullptr, device, 2, nullptr, noBase);
        EXPECT_EQ(without.PictureCache(), nullptr);
    }
} // namespace
