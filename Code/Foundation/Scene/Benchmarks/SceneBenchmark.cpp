// Scene workloads, each beside the same work done with EnTT when its header is available:
// creating and destroying a million named entities with random Guids and a parent link, adding and
// removing a 64-byte component on a million entities, and one system pass over a million components.
// Reading a scene document of 40,000 entities chained parent to child, beside the same entities flat:
// linking the chain must cost about what the flat list does.

#include "Core/Math/RandomGenerator.h"
#include "Scene/Component.h"
#include "Core/IO/Stream.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(SCENE_BENCHMARK_HAS_ENTT)
#include <absl/container/flat_hash_map.h>
#include <entt/entt.hpp>
#endif

namespace
{
    constexpr u32 kCount = 1000000;

    // 64 bytes: a position and a velocity integrated by the system pass, and payload.
    struct Body
    {
        f32 position[3] = {0, 0, 0};
        f32 velocity[3] = {1, 2, 3};
        f32 payload[10] = {};
    };
    static_assert(sizeof(Body) == 64);

    class BodyStorage : public scene::ComponentStorage<Body>
    {
    };

    // The same names and Guids for both sides.
    struct EntityData
    {
        std::vector<std::string> names;
        std::vector<core::Guid> guids;

        static const EntityData& Get()
        {
            static const EntityData data = [] {
                EntityData d;
                core::RandomGenerator random;
                random.Seed(7, 11);
                d.names.reserve(kCount);
                d.guids.reserve(kCount);
                for (u32 i = 0; i < kCount; ++i)
                {
                    d.names.push_back("entity" + std::to_string(i));
                    d.guids.push_back(core::Guid::NewRandom(random));
                }
                return d;
            }();
            return data;
        }
    };

    std::unique_ptr<scene::Scene> MakeScene()
    {
        return std::make_unique<scene::Scene>(core::DefaultAllocator(), "bench");
    }

    void BM_Scene_CreateDestroyNamed(benchmark::State& state)
    {
        const EntityData& data = EntityData::Get();
        auto scene = MakeScene();
        std::vector<scene::EntityHandle> handles(kCount);
        for (auto _ : state)
        {
            for (u32 i = 0; i < kCount; ++i)
                handles[i] = scene->CreateEntity(data.guids[i], core::StringView(data.names[i].data(), data.names[i].size()));
            for (u32 i = 0; i < kCount; ++i)
                scene->DestroyEntity(handles[i]);
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_Scene_CreateDestroyNamed)->Unit(benchmark::kMillisecond);

    void BM_Scene_AddRemove64(benchmark::State& state)
    {
        auto scene = MakeScene();
        auto* storage = scene->CreateSystem<BodyStorage>();
        std::vector<scene::EntityHandle> handles(kCount);
        for (u32 i = 0; i < kCount; ++i)
            handles[i] = scene->CreateEntity(core::Guid(i + 1, 1), "");
        for (auto _ : state)
        {
            for (u32 i = 0; i < kCount; ++i)
                storage->Add(handles[i]);
            for (u32 i = 0; i < kCount; ++i)
                storage->Remove(handles[i]);
            // A scene update starts (here: drops) the added list once a frame: a cost of adding that
            // EnTT does not have, so it is timed with the adds and removes.
            storage->FlushAdded();
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_Scene_AddRemove64)->Unit(benchmark::kMillisecond);

    // A system pass: position += velocity * dt over every component.
    template <bool kDense>
    void BM_Scene_Iterate(benchmark::State& state)
    {
        auto scene = MakeScene();
        auto* storage = scene->CreateSystem<BodyStorage>();
        for (u32 i = 0; i < kCount; ++i)
            storage->Add(scene->CreateEntity(core::Guid(i + 1, 1), ""));
        const f32 dt = 1.0f / 60.0f;
        for (auto _ : state)
        {
            if constexpr (kDense)
            {
                core::Span<Body> bodies = storage->Dense();
                Body* body = bodies.Data();
                for (usize i = 0, n = bodies.Size(); i < n; ++i)
                {
                    body[i].position[0] += body[i].velocity[0] * dt;
                    body[i].position[1] += body[i].velocity[1] * dt;
                    body[i].position[2] += body[i].velocity[2] * dt;
                }
            }
            else
            {
                storage->ForEach([dt](Body& body, scene::EntityHandle) {
                    body.position[0] += body.velocity[0] * dt;
                    body.position[1] += body.velocity[1] * dt;
                    body.position[2] += body.velocity[2] * dt;
                });
            }
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_Scene_Iterate<false>)->Name("BM_Scene_IterateForEach")->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_Scene_Iterate<true>)->Name("BM_Scene_IterateDense")->Unit(benchmark::kMillisecond);

    // A binary scene document of 40,000 entities, each the child of the one before or all roots.
    template <bool kChained>
    void BM_SceneDocument_Read(benchmark::State& state)
    {
        constexpr u32 kEntities = 40000;
        core::MemoryStream document;
        {
            auto source = MakeScene();
            scene::EntityHandle previous;
            for (u32 i = 0; i < kEntities; ++i)
            {
                scene::EntityHandle entity = source->CreateEntity(core::Guid(i + 1, 7), "E");
                if (kChained && previous.IsValid())
                    source->SetParent(entity, previous);
                previous = entity;
            }
            if (scene::SaveSceneDocument(*source, document, false) != core::ErrorCode::Ok)
            {
                state.SkipWithError("the document did not save");
                return;
            }
        }
        for (auto _ : state)
        {
            auto scene = MakeScene();
            document.Seek(0, core::SeekOrigin::Begin);
            if (scene::ReadSceneDocument(document, *scene) != core::ErrorCode::Ok)
            {
                state.SkipWithError("the document did not read");
                return;
            }
            state.PauseTiming();
            scene.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kEntities);
    }
    BENCHMARK(BM_SceneDocument_Read<true>)->Name("BM_SceneDocument_ReadChain")->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_SceneDocument_Read<false>)->Name("BM_SceneDocument_ReadFlat")->Unit(benchmark::kMillisecond);

#if defined(SCENE_BENCHMARK_HAS_ENTT)
    // The scene's per-entity identity, stored as EnTT components.
    struct EnttName
    {
        std::string value;
    };
    struct EnttGuid
    {
        core::Guid value;
    };
    struct EnttParent
    {
        entt::entity value = entt::null;
    };

    // An entity with the i-th name, Guid and no parent.
    entt::entity CreateNamed(entt::registry& registry, const EntityData& data, u32 i)
    {
        entt::entity e = registry.create();
        registry.emplace<EnttName>(e, data.names[i]);
        registry.emplace<EnttGuid>(e, data.guids[i]);
        registry.emplace<EnttParent>(e);
        return e;
    }

    void BM_EnTT_CreateDestroyNamed(benchmark::State& state)
    {
        const EntityData& data = EntityData::Get();
        entt::registry registry;
        std::vector<entt::entity> handles(kCount);
        for (auto _ : state)
        {
            for (u32 i = 0; i < kCount; ++i)
                handles[i] = CreateNamed(registry, data, i);
            for (u32 i = 0; i < kCount; ++i)
                registry.destroy(handles[i]);
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_EnTT_CreateDestroyNamed)->Unit(benchmark::kMillisecond);

    // For context: the same, plus the Guid lookup the scene keeps (an entity found by its Guid).
    struct GuidHash
    {
        usize operator()(const core::Guid& guid) const { return absl::HashOf(guid.high, guid.low); }
    };

    void BM_EnTT_CreateDestroyNamedWithGuidIndex(benchmark::State& state)
    {
        const EntityData& data = EntityData::Get();
        entt::registry registry;
        absl::flat_hash_map<core::Guid, entt::entity, GuidHash> byGuid;
        std::vector<entt::entity> handles(kCount);
        for (auto _ : state)
        {
            for (u32 i = 0; i < kCount; ++i)
            {
                handles[i] = CreateNamed(registry, data, i);
                byGuid.insert_or_assign(data.guids[i], handles[i]);
            }
            for (u32 i = 0; i < kCount; ++i)
            {
                byGuid.erase(registry.get<EnttGuid>(handles[i]).value);
                registry.destroy(handles[i]);
            }
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_EnTT_CreateDestroyNamedWithGuidIndex)->Unit(benchmark::kMillisecond);

    void BM_EnTT_AddRemove64(benchmark::State& state)
    {
        entt::registry registry;
        std::vector<entt::entity> handles(kCount);
        for (u32 i = 0; i < kCount; ++i)
            handles[i] = registry.create();
        for (auto _ : state)
        {
            for (u32 i = 0; i < kCount; ++i)
                registry.emplace<Body>(handles[i]);
            for (u32 i = 0; i < kCount; ++i)
                registry.remove<Body>(handles[i]);
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_EnTT_AddRemove64)->Unit(benchmark::kMillisecond);

    void BM_EnTT_IterateEach(benchmark::State& state)
    {
        entt::registry registry;
        for (u32 i = 0; i < kCount; ++i)
            registry.emplace<Body>(registry.create());
        const f32 dt = 1.0f / 60.0f;
        auto view = registry.view<Body>();
        for (auto _ : state)
        {
            view.each([dt](Body& body) {
                body.position[0] += body.velocity[0] * dt;
                body.position[1] += body.velocity[1] * dt;
                body.position[2] += body.velocity[2] * dt;
            });
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kCount);
    }
    BENCHMARK(BM_EnTT_IterateEach)->Unit(benchmark::kMillisecond);
#else
    void BM_EnTT_Skipped(benchmark::State& state)
    {
        for (auto _ : state)
        {
        }
        // "skipped: " marks a peer missing from the host, which tools/bench lists as skipped.
        state.SkipWithError("skipped: the EnTT header (entt/entt.hpp) was not found at configure time; set ENGINE_ENTT_DIR "
                            "to compare against it");
    }
    BENCHMARK(BM_EnTT_Skipped);
#endif
} // namespace
