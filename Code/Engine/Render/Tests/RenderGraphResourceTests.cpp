#include "GraphFake.h"

using namespace render;
using namespace rendertest;

namespace
{
    struct SizeCase
    {
        RenderGraphSize mode;
        u32 refW, refH, w, h;
        u32 expectW, expectH;
    };

    TEST(RenderGraphResources, RelativeSizesResolveAgainstTheReferenceAndChangeTheCallersDesc)
    {
        const SizeCase cases[] = {
            {RenderGraphSize::Full, 1920, 1080, 0, 0, 1920, 1080},
            {RenderGraphSize::Half, 1, 1, 0, 0, 1, 1},
            {RenderGraphSize::Quarter, 1920, 1080, 0, 0, 480, 270},
            {RenderGraphSize::Absolute, 1920, 1080, 0, 7, 1, 7},
            {RenderGraphSize::Full, 0, 0, 0, 0, 1, 1},
        };
        for (const SizeCase& c : cases)
        {
            RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
            graph.BeginFrame(0);
            graph.SetReferenceSize(c.refW, c.refH);
            RenderGraphTextureDesc desc(18, c.mode);
            desc.width = c.w;
            desc.height = c.h;
            RenderGraphResource h = graph.CreateTexture("t", desc);
            EXPECT_EQ(desc.width, c.expectW);
            EXPECT_EQ(desc.height, c.expectH);
            EXPECT_EQ(graph.ResolveResource(h)->desc.width, c.expectW);
        }
    }

    TEST(RenderGraphResources, FreedIndicesAreReusedLastInFirstOut)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, RenderGraphSize::Full);
        EXPECT_EQ(graph.CreateTexture("a", desc).index, 0u);
        EXPECT_EQ(graph.CreateTexture("b", desc).index, 1u);
        EXPECT_EQ(graph.CreateTexture("c", desc).index, 2u);
        graph.BeginFrame(1);
        EXPECT_EQ(graph.LiveResourceCount(), 0u);
        EXPECT_EQ(graph.CreateTexture("d", desc).index, 2u);
        EXPECT_EQ(graph.CreateTexture("e", desc).index, 1u);
    }

    TEST(RenderGraphResources, HandleResolution)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, RenderGraphSize::Full);
        RenderGraphResource h = graph.CreateTexture("a", desc);
        struct Case
        {
            RenderGraphResource handle;
            bool resolves;
        };
        const Case cases[] = {
            {h, true},
            {RenderGraphResource{0, 0}, false},
            {RenderGraphResource{0, 2}, false},
            {RenderGraphResource{}, false},
            {RenderGraphResource{5, 1}, false},
        };
        for (const Case& c : cases)
            EXPECT_EQ(graph.ResolveResource(c.handle) != nullptr, c.resolves) << c.handle.index << "/" << c.handle.version;
        EXPECT_EQ(graph.FindResource("a"), h);
        EXPECT_FALSE(graph.FindResource("zz").IsValid());
    }

    TEST(RenderGraphResources, ImportEmptiesTheOptionalArgumentsAndDefaultsToUndefined)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        std::optional<u32> finalState = rhi::ResourceState::Present;
        std::optional<u32> initial;
        RenderGraphResource h = graph.ImportTexture("imp", nullptr, nullptr, std::move(finalState), std::move(initial));
        EXPECT_FALSE(finalState.has_value());
        EXPECT_EQ(graph.StateOf(h), 0u);
        EXPECT_EQ(*graph.ResolveResource(h)->finalState, u32(rhi::ResourceState::Present));
        std::optional<u32> given = rhi::ResourceState::CopySrc;
        RenderGraphResource h2 = graph.ImportTexture("imp2", nullptr, nullptr, std::nullopt, std::move(given));
        EXPECT_FALSE(given.has_value());
        EXPECT_EQ(graph.StateOf(h2), u32(rhi::ResourceState::CopySrc));
    }

    TEST(RenderGraphResources, PersistentDoubleTextureFlipsItsCurrentView)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        auto* t0 = reinterpret_cast<rhi::Texture*>(0x10);
        auto* t1 = reinterpret_cast<rhi::Texture*>(0x20);
        auto* v0 = reinterpret_cast<rhi::TextureView*>(0x30);
        auto* v1 = reinterpret_cast<rhi::TextureView*>(0x40);
        graph.BeginFrame(0);
        RenderGraphResource h = graph.ImportPersistentTexture("hist", t0, t1, v0, v1);
        EXPECT_EQ(graph.ViewOf(h), v0);
        EXPECT_EQ(graph.ResolveResource(h)->history->PreviousView(), v1);
        graph.AdvancePersistent(h.index);
        EXPECT_EQ(graph.ViewOf(h), v1);
        EXPECT_EQ(graph.TextureOf(h), t1);
        graph.BeginFrame(1); // persistent records survive the frame
        EXPECT_EQ(graph.ViewOf(h), v1);
        // The next advance flips back: the two textures alternate frame by frame.
        graph.AdvancePersistent(h.index);
        EXPECT_EQ(graph.ViewOf(h), v0);
        EXPECT_EQ(graph.TextureOf(h), t0);
        EXPECT_EQ(graph.ResolveResource(h)->history->PreviousView(), v1);
    }

    // A new frame forgets the usage statistics that compilation left on a persistent record.
    TEST(RenderGraphResources, APersistentRecordStartsEachFrameWithoutUses)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphResource h =
            graph.ImportPersistentTexture("hist", reinterpret_cast<rhi::Texture*>(0x10), reinterpret_cast<rhi::TextureView*>(0x20));
        RenderGraphResourceRecord* record = graph.ResolveResource(h);
        record->useCount = 3;
        record->lastWriter = record->lastReader = record->firstUse = record->lastUse = 2;
        graph.BeginFrame(1);
        EXPECT_EQ(record->useCount, 0u);
        EXPECT_EQ(record->lastWriter, -1);
        EXPECT_EQ(record->lastReader, -1);
        EXPECT_EQ(record->firstUse, -1);
        EXPECT_EQ(record->lastUse, -1);
    }
} // namespace
