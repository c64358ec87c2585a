// The reflection pass object: its state after construction, history invalidation, and a teardown
// that destroys only what exists.
#include "GraphFake.h"
#include "Render/Frame/SsrPass.h"

#include <memory>

using namespace render;
using namespace rendertest;

namespace
{
    using SsrPassObject = GraphFixture;

    // Compares two slots member by member, with textures and views compared by pointer. A member
    // added to SsrHistorySlot has to be added here too, or the tests will not notice when it
    // changes.
    bool SameSlot(const SsrHistorySlot& a, const SsrHistorySlot& b)
    {
        return a.textures[0] == b.textures[0] && a.textures[1] == b.textures[1] && a.views[0] == b.views[0] &&
               a.views[1] == b.views[1] && a.states[0] == b.states[0] && a.states[1] == b.states[1] && a.width == b.width &&
               a.height == b.height && a.current == b.current && a.valid == b.valid;
    }

    TEST_F(SsrPassObject, ConstructedEmptyAndDestroyedWithoutADeviceCall)
    {
        // Drops the calls made by the fixture's set-up, so the final check sees only the
        // constructor and destructor of the pass. The inner braces end its life before that check.
        recorder.calls.clear();
        {
            SsrPass pass(device, nullptr);
            for (u32 slot = 0; slot < SsrPass::kHistorySlots; ++slot)
                EXPECT_TRUE(SameSlot(pass.HistorySlot(slot), SsrHistorySlot{})) << slot;
            EXPECT_EQ(pass.TraceBindGroupCount(), 0u);
            EXPECT_EQ(pass.ResolveBindGroupCount(), 0u);
            EXPECT_EQ(pass.RetiredBindGroupCount(), 0u);
            EXPECT_EQ(pass.LastAgedFrame(), -1);
        }
        EXPECT_TRUE(recorder.calls.empty());
    }

    TEST_F(SsrPassObject, InvalidateClearsOnlyThatSlotsValidityAndIgnoresIndicesPastEight)
    {
        SsrPass pass(device, nullptr);
        rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat(18), 8, 8, 1, "ssr.history");
        for (u32 slot = 0; slot < SsrPass::kHistorySlots; ++slot)
        {
            SsrHistorySlot& s = pass.HistorySlotForTesting(slot);
            // Two slots get real textures, and no slot gets views, so Release has a mixed set to
            // deal with.
            if (slot == 3 || slot == 5)
            {
                ASSERT_EQ(device->CreateTexture(desc, &s.textures[0]), rhi::ErrorCode::Ok);
                ASSERT_EQ(device->CreateTexture(desc, &s.textures[1]), rhi::ErrorCode::Ok);
                s.width = s.height = 8;
                s.states[0] = 2;
                s.current = 1;
            }
            // Slot 6 alone starts out not valid; the others are marked valid even where they have
            // no textures.
            s.valid = slot != 6;
        }
        // Copies taken by value before the calls, so any change to a slot shows up as a
        // difference.
        SsrHistorySlot before[SsrPass::kHistorySlots];
        for (u32 slot = 0; slot < SsrPass::kHistorySlots; ++slot)
            before[slot] = pass.HistorySlot(slot);

        // The last value is the largest u32, which catches a bounds check that would wrap or treat
        // the index as signed.
        for (u32 outside : {8u, 9u, ~0u})
            pass.InvalidateHistory(outside);
        pass.InvalidateHistory(3);
        pass.InvalidateHistory(3);
        pass.InvalidateHistory(6); // never had textures, already not valid
        // The one difference allowed: slot 3 loses its flag but keeps its textures, size and
        // states.
        before[3].valid = false;
        for (u32 slot = 0; slot < SsrPass::kHistorySlots; ++slot)
            EXPECT_TRUE(SameSlot(pass.HistorySlot(slot), before[slot])) << slot;

        recorder.calls.clear();
        pass.Release();
        // Two slots with two textures each make four calls. Null textures, views and pipelines
        // must not reach the device.
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), 4);
        EXPECT_EQ(recorder.Count("Device::DestroyTextureView"), 0);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        EXPECT_TRUE(SameSlot(pass.HistorySlot(3), SsrHistorySlot{}));
    }
} // namespace
