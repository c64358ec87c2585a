// The skeletal pass in a scene: 100 characters of 60 bones (BenchmarkRig.h), each a skeletal
// animation component on an entity with its own mesh, one frame being the "Animation.Skeletal"
// pass plus the skin pose of every mesh as the renderer's extraction asks for it; against the
// straightforward reference sampling and skinning the same clips at the same times. The two
// agree once, at the start, before anything is timed.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "BenchmarkRig.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
    using namespace benchrig;

    constexpr float kStartStep = 0.013f;

    // The characters: entity s plays clip s from 0.013 s x s on skeleton s.
    struct Characters
    {
        Characters() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), "bench"))
        {
            Scene& rig = SharedScene();
            render::RenderModule::AddSceneSystems(scene.get());
            animation::CreateAnimationSceneSystems(scene.get());
            scene->SetPlaying(true);
            storage = scene->GetSystem<animation::SkeletalAnimationStorage>();
            for (int s = 0; s < kSkeletons; ++s)
            {
                scene::EntityHandle e = scene->CreateEntity(core::Guid(0xBE, static_cast<u64>(s) + 1), "character");
                scene->GetSystem<render::MeshStorage>()->Add(e);
                animation::SkeletalAnimationComponent& c = storage->Add(e);
                c.skeleton.SetObject(rig.skeletons[s]);
                c.clip = resource::ResourceRef<animation::AnimationClip>(core::Guid(0xC1, static_cast<u64>(s) + 1));
                c.clip.SetObject(rig.clips[s]);
                c.startTime = kStartStep * static_cast<float>(s);
                entities.push_back(e);
            }
        }

        // One frame: the pass, then every mesh's skin pose read through.
        float Frame(float dt)
        {
            storage->Update(4, dt);
            float sum = 0.0f;
            for (scene::EntityHandle e : entities)
            {
                scene::SkinPose pose;
                if (storage->GetSkinPose(e, pose))
                    sum += pose.current[pose.count - 1].m[12];
            }
            return sum;
        }

        std::unique_ptr<scene::Scene> scene;
        animation::SkeletalAnimationStorage* storage = nullptr;
        std::vector<scene::EntityHandle> entities;
    };

    // After the first frame of dt every character is at its start time plus dt: the skin poses
    // must be the reference's at those times.
    bool AgreesWithTheReference(Characters& characters, float dt)
    {
        Scene& rig = SharedScene();
        characters.Frame(dt);
        std::vector<float> model(kBones * 16);
        std::vector<float> skin(kBones * 16);
        for (int s = 0; s < kSkeletons; ++s)
        {
            RefSampleAndSkin(rig.refBones[s], rig.refClips[s], kStartStep * static_cast<float>(s) + dt, model, skin);
            scene::SkinPose pose;
            if (!characters.storage->GetSkinPose(characters.entities[s], pose) || pose.count != kBones)
                return false;
            for (int b = 0; b < kBones; ++b)
                for (int k = 0; k < 16; ++k)
                    if (std::fabs(pose.current[b].m[k] - skin[b * 16 + k]) > 1e-3f * (1.0f + std::fabs(skin[b * 16 + k])))
                        return false;
        }
        return true;
    }

    void BM_SkeletalPassAndSkinPoses(benchmark::State& state)
    {
        Characters characters;
        if (!AgreesWithTheReference(characters, kFrame))
        {
            state.SkipWithError("the skeletal pass and the reference disagree");
            return;
        }
        for (auto _ : state)
            benchmark::DoNotOptimize(characters.Frame(kFrame));
        state.SetItemsProcessed(state.iterations() * kSkeletons);
    }
    BENCHMARK(BM_SkeletalPassAndSkinPoses)->Unit(benchmark::kMicrosecond);

    void BM_StraightforwardReference(benchmark::State& state)
    {
        Scene& rig = SharedScene();
        std::vector<float> model(kBones * 16);
        std::vector<float> skin(kBones * 16);
        float time = 0.0f;
        for (auto _ : state)
        {
            for (int s = 0; s < kSkeletons; ++s)
            {
                RefSampleAndSkin(rig.refBones[s], rig.refClips[s], time + kStartStep * static_cast<float>(s), model, skin);
                benchmark::DoNotOptimize(skin.data());
            }
            time += kFrame;
        }
        state.SetItemsProcessed(state.iterations() * kSkeletons);
    }
    BENCHMARK(BM_StraightforwardReference)->Unit(benchmark::kMicrosecond);
} // namespace
