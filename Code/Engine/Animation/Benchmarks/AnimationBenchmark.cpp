// 100 skeletons of 60 bones, each playing its own 2 s clip with 30 keys on every translation,
// rotation and scale track, sampled and skinned once per frame: through the animation runtime
// (AnimationClip::Sample and Skeleton::ComputeSkinMatrices) and through a straightforward
// reference (BenchmarkRig.h: linear key search, the same interpolation and matrix math). Both store
// the same key records (time, value and the tangents a cubic track needs), so the comparison is
// one of search and evaluation, not of key size.

#include "BenchmarkRig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    using namespace benchrig;

    void BM_AnimationRuntime(benchmark::State& state)
    {
        Scene& scene = SharedScene();
        std::vector<core::Transform> pose(kBones);
        std::vector<core::Float4x4> skin(kBones);
        float time = 0.0f;
        for (auto _ : state)
        {
            for (int s = 0; s < kSkeletons; ++s)
            {
                float t = time + 0.013f * static_cast<float>(s);
                animation::AnimationClip::Sample(*scene.clips[s], *scene.skeletons[s], t,
                                                 core::Span<core::Transform>(pose.data(), pose.size()));
                scene.skeletons[s]->ComputeSkinMatrices(core::Span<const core::Transform>(pose.data(), pose.size()),
                                                        core::Span<core::Float4x4>(skin.data(), skin.size()));
                benchmark::DoNotOptimize(skin.data());
            }
            time += kFrame;
        }
        state.SetItemsProcessed(state.iterations() * kSkeletons);
    }
    BENCHMARK(BM_AnimationRuntime)->Unit(benchmark::kMicrosecond);

    void BM_StraightforwardReference(benchmark::State& state)
    {
        Scene& scene = SharedScene();
        std::vector<float> model(kBones * 16);
        std::vector<float> skin(kBones * 16);
        float time = 0.0f;
        for (auto _ : state)
        {
            for (int s = 0; s < kSkeletons; ++s)
            {
                float t = time + 0.013f * static_cast<float>(s);
                RefSampleAndSkin(scene.refBones[s], scene.refClips[s], t, model, skin);
                benchmark::DoNotOptimize(skin.data());
            }
            time += kFrame;
        }
        state.SetItemsProcessed(state.iterations() * kSkeletons);
    }
    BENCHMARK(BM_StraightforwardReference)->Unit(benchmark::kMicrosecond);
} // namespace
