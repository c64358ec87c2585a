// The debug-draw renderer object: what construction stores, the empty pipeline sets, the
// vertex-buffer slot addressing and a teardown that makes no call for what never existed.
#include "GraphFake.h"
#include "Render/Debug/DebugDrawRenderer.h"

#include <algorithm>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    using DebugDrawRendererObject = GraphFixture;

    TEST_F(DebugDrawRendererObject, ConstructedEmptyWithAtLeastOneFrameAndTornDownWithoutADeviceCall)
    {
        struct Case
        {
            u32 given, stored;
        };
        for (Case c : {Case{0, 1}, Case{3, 3}})
        {
            recorder.calls.clear();
            {
                DebugDrawRenderer renderer(device, nullptr, c.given);
                EXPECT_EQ(renderer.FramesInFlight(), c.stored);
                EXPECT_FALSE(renderer.HoldsGpuObjects());
                for (u32 i = 0; i < DebugDrawRenderer::kPipelineSets; ++i)
                {
                    const DebugPipelineSet& set = renderer.PipelineSet(i);
                    EXPECT_EQ(set.colorFormat, 0u);
                    EXPECT_EQ(set.depthFormat, 0u);
                    EXPECT_EQ(set.lines, nullptr);
                    EXPECT_EQ(set.revision, 0u);
                }
                EXPECT_EQ(renderer.ScreenPipelineFormat(), 0u);
                EXPECT_EQ(renderer.ScreenPipelineRevision(), 0u);
                for (u32 slot = 0; slot < DebugDrawRenderer::kBufferSlots; ++slot)
                    EXPECT_EQ(renderer.GeometryCapacity(slot) + renderer.ScreenCapacity(slot), 0u);
            }
            EXPECT_TRUE(recorder.calls.empty());
        }
    }

    TEST(DebugDrawRendererSlots, FrameAndViewPickTheSlotAndZeroAllOfNoRecordsWritesNothing)
    {
        DebugDrawRenderer three(nullptr, nullptr, 3);
        EXPECT_EQ(three.BufferSlot(0, 0), 0u);
        EXPECT_EQ(three.BufferSlot(4, 0), 1u);
        EXPECT_EQ(three.BufferSlot(2, 9), 29u); // 2 + 3 x 9
        EXPECT_EQ(three.BufferSlot(1, 7), 22u); // 1 + 3 x 7
        // No two views of one frame share a slot (views 0 and 8 once did, so the second view's
        // upload overwrote, or on growth freed, the first's buffer); a view past the slots, or one
        // whose product would wrap, gets none.
        for (u32 frame = 0; frame < 3; ++frame)
        {
            std::vector<u32> seen;
            for (u32 view = 0; view < 21; ++view)
            {
                const u32 slot = three.BufferSlot(frame, view);
                ASSERT_LT(slot, DebugDrawRenderer::kBufferSlots) << view;
                EXPECT_EQ(std::count(seen.begin(), seen.end(), slot), 0) << frame << "," << view;
                seen.push_back(slot);
            }
            EXPECT_EQ(three.BufferSlot(frame, 22), DebugDrawRenderer::kBufferSlots);
            EXPECT_EQ(three.BufferSlot(frame, 0x55555556u), DebugDrawRenderer::kBufferSlots);
        }
        DebugDrawRenderer nine(nullptr, nullptr, 9);
        EXPECT_EQ(nine.BufferSlot(8, 7), DebugDrawRenderer::kBufferSlots); // past the 64 slots: the draw is skipped
        EXPECT_EQ(nine.GeometryBuffer(71), nullptr);
        EXPECT_EQ(nine.GeometryCapacity(71), 0u);

        DebugPipelineSet set{};
        set.colorFormat = 18;
        DebugPipelineSet::ZeroAll(&set, 0);
        EXPECT_EQ(set.colorFormat, 18u);
        DebugPipelineSet::ZeroAll(&set, 1);
        EXPECT_EQ(set.colorFormat, 0u);
    }
} // namespace
