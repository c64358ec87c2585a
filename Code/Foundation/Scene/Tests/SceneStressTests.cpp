// Threaded stress tests, meant for the ThreadSanitizer build (tools/test-tsan runs every test whose
// name contains "Stress").

#include "Core/Threading/JobSystem.h"
#include "Core/Threading/Thread.h"
#include "Scene/SceneTable.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

using scene::EntityHandle;
using scene::Scene;
using scene::SceneHandle;

namespace
{
    // One scene's life as the readers see it: its handle and address once published, and the
    // flag set after its destructor has released the slot.
    struct Published
    {
        std::atomic<u64> handle{0};
        std::atomic<Scene*> scene{nullptr};
        std::atomic<bool> released{false};
    };
} // namespace

TEST(SceneTableStressTest, ReadersNeverResolveReleasedHandles)
{
    constexpr u32 kLives = 20000;
    constexpr u32 kReaders = 4;
    std::vector<Published> lives(kLives);
    std::atomic<u32> publishedCount{0};
    std::atomic<bool> done{false};
    std::atomic<u64> wrong{0};
    std::atomic<u64> resolved{0};

    std::vector<core::Thread> readers;
    for (u32 r = 0; r < kReaders; ++r)
    {
        readers.emplace_back([&, r] {
            u64 state = 0x9E3779B97F4A7C15ull * (r + 1);
            while (!done.load(std::memory_order_acquire))
            {
                u32 count = publishedCount.load(std::memory_order_acquire);
                if (count == 0)
                    continue;
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // Mostly the newest lives (live or just released), sometimes any older one.
                u32 back = static_cast<u32>(state >> 33) % (count < 8 ? count : 8);
                u32 index = (state & 1) != 0 ? count - 1 - back : static_cast<u32>(state >> 40) % count;
                Published& life = lives[index];
                bool releasedBefore = life.released.load(std::memory_order_acquire);
                SceneHandle handle = SceneHandle::FromU64(life.handle.load(std::memory_order_acquire));
                Scene* expected = life.scene.load(std::memory_order_acquire);
                Scene* got = handle.Resolve();
                if (releasedBefore && got != nullptr)
                    wrong.fetch_add(1);
                if (got != nullptr && got != expected)
                    wrong.fetch_add(1);
                if (got != nullptr)
                    resolved.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    // A few long-lived scenes keep other slots busy while the churn reuses the freed ones.
    std::vector<std::unique_ptr<Scene>> keep;
    for (int i = 0; i < 3; ++i)
        keep.push_back(scenetest::MakeScene());
    std::unique_ptr<Scene> previous;
    for (u32 i = 0; i < kLives; ++i)
    {
        auto scene = scenetest::MakeScene();
        lives[i].scene.store(scene.get(), std::memory_order_release);
        lives[i].handle.store(scene->Handle().ToU64(), std::memory_order_release);
        publishedCount.store(i + 1, std::memory_order_release);
        // Destroy the one before: two scenes overlap, so slots alternate and generations climb.
        if (previous)
        {
            previous.reset();
            lives[i - 1].released.store(true, std::memory_order_release);
        }
        previous = std::move(scene);
    }
    previous.reset();
    lives[kLives - 1].released.store(true, std::memory_order_release);
    done.store(true, std::memory_order_release);
    for (core::Thread& reader : readers)
        reader.Join();

    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(resolved.load(), 0u);
    for (Published& life : lives)
        EXPECT_EQ(SceneHandle::FromU64(life.handle.load()).Resolve(), nullptr);
    EXPECT_EQ(scene::SceneTable::Instance().LiveCount(), 3u);
}

TEST(SceneWorldReadStressTest, WorkersReadDirtyNodesWithoutWritingTheCache)
{
    auto scene = scenetest::MakeScene();
    std::vector<EntityHandle> entities;
    // A forest of chains and fans, 2000 entities.
    for (u32 i = 0; i < 2000; ++i)
    {
        EntityHandle e = scene->CreateEntity("e");
        if (i % 10 != 0)
            scene->SetParent(e, entities[i - 1 - (i % 3 == 0 ? 1 : 0)]);
        core::Transform t;
        t.position = core::Float3(static_cast<f32>(i % 7), 1.0f, -0.5f);
        t.rotation = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), 0.01f * static_cast<f32>(i));
        scene->SetLocalTransform(e, t);
        entities.push_back(e);
    }
    EntityHandle dead = scene->CreateEntity("dead");
    scene->DestroyEntity(dead);
    scene->UpdateWorldTransforms();

    core::JobSystem pool(core::DefaultAllocator(), 4);
    for (int round = 0; round < 6; ++round)
    {
        // Main thread: dirty some subtrees, then let the workers read while nothing writes.
        for (u32 i = static_cast<u32>(round); i < entities.size(); i += 37)
            scene->SetLocalPosition(entities[i], core::Float3(static_cast<f32>(round), 0.0f, 1.0f));
        std::vector<core::Float4x4> expected(entities.size());
        for (usize i = 0; i < entities.size(); ++i)
            expected[i] = scene->ComputeWorldMatrix(entities[i]);

        const Scene& shared = *scene;
        std::atomic<u32> mismatches{0};
        pool.ParallelFor(static_cast<u32>(entities.size() * 4), [&](u32 job) {
            usize i = job % entities.size();
            core::Float4x4 world = shared.GetWorldMatrix(entities[i]);
            core::Transform local = shared.GetLocalTransform(entities[i]);
            bool ok = shared.IsAlive(entities[i]) && !shared.IsAlive(dead) && local.scale.x == 1.0f;
            for (int k = 0; k < 16 && ok; ++k)
                ok = std::fabs(world.m[k] - expected[i].m[k]) <= 1e-4f;
            if (!ok)
                mismatches.fetch_add(1);
        });
        EXPECT_EQ(mismatches.load(), 0u) << "round " << round;

        // The reads refreshed nothing: the world pass still finds every dirty subtree.
        scene->UpdateWorldTransforms();
        EXPECT_GT(scene->ChangedEntities().Size(), 0u);
        for (usize i = 0; i < entities.size(); ++i)
        {
            core::Float4x4 world = scene->GetWorldMatrix(entities[i]);
            for (int k = 0; k < 16; ++k)
                ASSERT_NEAR(world.m[k], expected[i].m[k], 1e-4f);
        }
    }
}
