#include "Scene/Scene.h"
#include "Scene/SceneTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using scene::Scene;
using scene::SceneHandle;
using scene::SceneTable;

namespace
{
    std::unique_ptr<Scene> MakeScene(const char* name = "test")
    {
        return std::make_unique<Scene>(core::DefaultAllocator(), name);
    }
} // namespace

// The table lives for the process, so other tests may have used slots before these run: the
// cases compare with the handles they see rather than with a fresh table's.
TEST(SceneTable, AReleasedSlotIsTakenAgainWithTheNextGeneration)
{
    const u32 liveBefore = SceneTable::Instance().LiveCount();
    auto first = MakeScene();
    const SceneHandle firstHandle = first->Handle();
    const u32 firstId = first->Id();
    EXPECT_NE(firstHandle.generation, 0u);
    first.reset();
    auto second = MakeScene();
    EXPECT_EQ(second->Handle(), SceneHandle(firstHandle.index, SceneTable::NextGeneration(firstHandle.generation)));
    EXPECT_EQ(second->Id(), firstId + 1);
    EXPECT_EQ(SceneTable::Instance().LiveCount(), liveBefore + 1);
}

TEST(SceneTable, ReleasedSlotsAreReusedLastInFirstOut)
{
    std::vector<std::unique_ptr<Scene>> scenes;
    for (int i = 0; i < 6; ++i)
        scenes.push_back(MakeScene());
    const SceneHandle third = scenes[3]->Handle(), fifth = scenes[5]->Handle();
    scenes[3].reset();
    scenes[5].reset();
    auto a = MakeScene();
    auto b = MakeScene();
    EXPECT_EQ(a->Handle().index, fifth.index);
    EXPECT_EQ(b->Handle().index, third.index);
    EXPECT_EQ(a->Handle().generation, SceneTable::NextGeneration(fifth.generation));
}

TEST(SceneTable, StaleAndMalformedHandlesResolveToNull)
{
    auto scene = MakeScene();
    SceneHandle live = scene->Handle();
    EXPECT_EQ(live.Resolve(), scene.get());
    EXPECT_EQ(Scene::HandleOf(scene.get()), live);
    EXPECT_EQ(Scene::HandleOf(nullptr).ToU64(), 0u);
    const SceneHandle malformed[] = {SceneHandle::FromU64(0), SceneHandle(7, 0), SceneHandle(0, 0),
                                     SceneHandle(SceneTable::kCapacity, 1), SceneHandle(0xFFFFFFFFu, 1),
                                     SceneHandle(live.index, live.generation + 1)};
    for (SceneHandle handle : malformed)
    {
        EXPECT_EQ(handle.Resolve(), nullptr) << handle.ToU64();
        SceneTable::Instance().Release(handle);
        EXPECT_EQ(live.Resolve(), scene.get());
        EXPECT_EQ(SceneTable::Instance().LiveCount(), 1u);
    }
    scene.reset();
    EXPECT_EQ(live.Resolve(), nullptr);
}

TEST(SceneTable, NoGenerationResolvesAnIndexPastTheTable)
{
    // The words right after the last slot are the table's own bookkeeping; one generation among
    // these matches them, so a bound that lets the index equal the capacity answers non-null.
    auto scene = MakeScene();
    for (u32 index : {SceneTable::kCapacity, SceneTable::kCapacity + 1})
        for (u32 generation = 1; generation <= SceneTable::kCapacity + 1; ++generation)
            ASSERT_EQ(SceneHandle(index, generation).Resolve(), nullptr) << index << " " << generation;
}


TEST(SceneTable, GenerationsSkipZeroWhenTheyWrap)
{
    struct Case
    {
        u32 before;
        u32 after;
    };
    for (Case c : {Case{1, 2}, Case{41, 42}, Case{0xFFFFFFFEu, 0xFFFFFFFFu}, Case{0xFFFFFFFFu, 1}})
        EXPECT_EQ(SceneTable::NextGeneration(c.before), c.after) << c.before;
}
