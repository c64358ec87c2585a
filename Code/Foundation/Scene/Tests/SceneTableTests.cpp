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

TEST(SceneTable, FirstSceneGetsSlotZeroGenerationOneThenTwo)
{
    auto first = MakeScene();
    EXPECT_EQ(first->Handle(), SceneHandle(0, 1));
    EXPECT_EQ(first->Id(), 1u);
    first.reset();
    auto second = MakeScene();
    EXPECT_EQ(second->Handle(), SceneHandle(0, 2));
    EXPECT_EQ(second->Id(), 2u);
    EXPECT_EQ(SceneTable::Instance().LiveCount(), 1u);
}

TEST(SceneTable, ReleasedSlotsAreReusedLastInFirstOut)
{
    std::vector<std::unique_ptr<Scene>> scenes;
    for (int i = 0; i < 6; ++i)
        scenes.push_back(MakeScene());
    scenes[3].reset();
    scenes[5].reset();
    auto a = MakeScene();
    auto b = MakeScene();
    EXPECT_EQ(a->Handle().index, 5u);
    EXPECT_EQ(b->Handle().index, 3u);
    EXPECT_EQ(a->Handle().generation, 2u);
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
