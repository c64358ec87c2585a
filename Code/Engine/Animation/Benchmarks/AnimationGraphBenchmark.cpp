// 100 characters of 60 bones, each playing a two-layer animation graph: the base layer a 1D blend
// of three clips on "speed", the second an override layer playing one more clip on half the bones
// (a mask of weight 1 on the first 30). One frame is AnimationGraphInstance::Update and
// SkinMatrices. The straightforward reference below does the same work with plain records: the
// clips sampled with linear key search (BenchmarkRig.h), the same bracketing blend and layer
// blend, plain loops for the matrices. The two are checked equal once (1e-5) before timing.

#include "Animation/AnimationGraph.h"
#include "Animation/AnimationGraphInstance.h"
#include "BenchmarkRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    using namespace benchrig;

    // Bones 0 to 29 take the upper layer. The runtime mask gets this many weights and the
    // reference tests bone < kMasked, so both sides must split at the same bone.
    constexpr int kMasked = kBones / 2;
    constexpr int kCheckFrames = 10;

    // Which rig clips a character plays: three for the blend, one for the upper layer.
    int ClipOf(int character, int slot) { return (character + 7 * slot) % kSkeletons; }
    // Speeds stay inside the blend positions 0, 1 and 2: character 0 gets 0.05 and character 99
    // gets 0.05 + 1.9 x 0.99 = 1.931. RefCharacters::Frame relies on that range, as it picks its
    // two clips without clamping.
    float SpeedOf(int character) { return 0.05f + 1.9f * static_cast<float>(character) / static_cast<float>(kSkeletons); }

    struct Characters
    {
        // Entry c of both vectors belongs to character c. The instances are built from raw graph
        // pointers, so the graphs are kept here and, being declared first, are destroyed after the
        // instances.
        std::vector<core::Ref<animation::AnimationGraph>> graphs;
        std::vector<std::unique_ptr<animation::AnimationGraphInstance>> instances;

        explicit Characters(Scene& scene)
        {
            for (int c = 0; c < kSkeletons; ++c)
            {
                core::Ref<animation::AnimationGraph> graph = core::MakeRef<animation::AnimationGraph>(core::DefaultAllocator());
                i32 speed = graph->AddParameter(core::StringView("speed"), animation::kParameterFloat);
                core::UniquePtr<animation::BlendNode1D> blend = core::MakeUnique<animation::BlendNode1D>(core::DefaultAllocator());
                blend->paramIndex = speed;
                // Positions 0, 1 and 2 take slots 0, 1 and 2. ClipOf wraps at 100, so character 95
                // blends clips 95, 2 and 9 and waves with clip 16; the offsets 0, 7, 14 and 21
                // keep its four clips distinct.
                for (int k = 0; k < 3; ++k)
                    blend->AddEntry(static_cast<float>(k), scene.clips[ClipOf(c, k)].Get());
                core::UniquePtr<animation::AnimationGraphLayer> base =
                    core::MakeUnique<animation::AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("base"));
                // The rvalue cast hands the node over to the state, so its parameter and entries
                // are set before this point and blend is not used after it.
                base->AddState(core::MakeUnique<animation::AnimationGraphState>(
                    core::DefaultAllocator(), core::StringView("move"),
                    core::UniquePtr<animation::AnimationGraphNode>(static_cast<core::UniquePtr<animation::BlendNode1D>&&>(blend))));
                graph->AddLayer(static_cast<core::UniquePtr<animation::AnimationGraphLayer>&&>(base));
                core::UniquePtr<animation::AnimationGraphLayer> upper =
                    core::MakeUnique<animation::AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("upper"));
                upper->AddState(core::MakeUnique<animation::AnimationGraphState>(
                    core::DefaultAllocator(), core::StringView("wave"),
                    core::UniquePtr<animation::AnimationGraphNode>(
                        core::MakeUnique<animation::ClipNode>(core::DefaultAllocator(), scene.clips[ClipOf(c, 3)].Get()))));
                core::UniquePtr<animation::MaskWeights> mask =
                    core::MakeUnique<animation::MaskWeights>(core::DefaultAllocator(), kMasked, 1.0f);
                upper->SetMask(static_cast<core::UniquePtr<animation::MaskWeights>&&>(mask));
                // Layer order matters: the base was added first and this layer goes over its
                // result, as the second RefLerp does in the reference.
                graph->AddLayer(static_cast<core::UniquePtr<animation::AnimationGraphLayer>&&>(upper));
                auto instance = std::make_unique<animation::AnimationGraphInstance>(graph.Get(), scene.skeletons[c].Get());
                instance->SetFloat(speed, SpeedOf(c));
                graphs.push_back(graph);
                instances.push_back(std::move(instance));
            }
        }

        void Frame()
        {
            for (auto& instance : instances)
            {
                // Time advances before the matrices are read. The reference keeps the same order,
                // so the first frame of both shows the clips at 1/60 s and not at 0.
                instance->Update(kFrame);
                benchmark::DoNotOptimize(instance->SkinMatrices().Data());
            }
        }
    };

    // ---- the reference

    struct RefTransform
    {
        float p[3];
        float q[4];
        float s[3];
    };

    // Produces local transforms only, because two more blends follow before any matrix can be
    // built. The size of pose decides how many bones are sampled, so the clip needs tracks for at
    // least that many.
    void RefSampleLocal(const RefClip& clip, float time, std::vector<RefTransform>& pose)
    {
        // Subtracts whole durations to wrap the time: 2.5 s becomes 2.5 - 1 x 2 = 0.5 s. Since
        // floor rounds down, -0.5 s becomes 1.5 s.
        time = time - std::floor(time / kDuration) * kDuration;
        for (size_t b = 0; b < pose.size(); ++b)
        {
            size_t lo, hi;
            float t;
            FindLinear(clip.translations[b], time, lo, hi, t);
            for (int i = 0; i < 3; ++i)
                pose[b].p[i] = clip.translations[b][lo].v[i] + (clip.translations[b][hi].v[i] - clip.translations[b][lo].v[i]) * t;
            FindLinear(clip.rotations[b], time, lo, hi, t);
            RefSlerp(clip.rotations[b][lo].q, clip.rotations[b][hi].q, t, pose[b].q);
            FindLinear(clip.scales[b], time, lo, hi, t);
            for (int i = 0; i < 3; ++i)
                pose[b].s[i] = clip.scales[b][lo].v[i] + (clip.scales[b][hi].v[i] - clip.scales[b][lo].v[i]) * t;
        }
    }

    void RefLerp(const RefTransform& a, const RefTransform& b, float t, RefTransform& out)
    {
        // The result is built in r and copied at the end, so out may be the same object as a, as
        // it is in the masked blend of Frame.
        RefTransform r;
        for (int i = 0; i < 3; ++i)
        {
            r.p[i] = a.p[i] + (b.p[i] - a.p[i]) * t;
            r.s[i] = a.s[i] + (b.s[i] - a.s[i]) * t;
        }
        RefSlerp(a.q, b.q, t, r.q);
        out = r;
    }

    struct RefCharacters
    {
        Scene& scene;
        // Both times are normalized, 0 to 1 over one clip, and are multiplied by kDuration before
        // sampling.
        std::vector<float> baseTime = std::vector<float>(kSkeletons, 0.0f);
        std::vector<float> upperTime = std::vector<float>(kSkeletons, 0.0f);
        // The poses and model are scratch that the next character overwrites. skins keeps one
        // matrix set per character, because CheckEqual reads them after all frames have run.
        std::vector<RefTransform> a = std::vector<RefTransform>(kBones);
        std::vector<RefTransform> b = std::vector<RefTransform>(kBones);
        std::vector<RefTransform> upper = std::vector<RefTransform>(kBones);
        std::vector<float> model = std::vector<float>(kBones * 16);
        std::vector<std::vector<float>> skins = std::vector<std::vector<float>>(kSkeletons, std::vector<float>(kBones * 16));

        explicit RefCharacters(Scene& s) : scene(s) {}

        static float Advance(float t)
        {
            // One frame adds (1/60) / 2 = 1/120 of a clip, so the time wraps after about 120
            // frames.
            t += kFrame * 1.0f / kDuration;
            return t - std::floor(t);
        }

        void Frame()
        {
            for (int c = 0; c < kSkeletons; ++c)
            {
                baseTime[c] = Advance(baseTime[c]);
                upperTime[c] = Advance(upperTime[c]);
                float v = SpeedOf(c);
                // Brackets the speed between two neighbouring entries. Character 80 has speed
                // 1.57, so lo is 1, w is 0.57 and slots 1 and 2 are blended; a speed of exactly 1
                // gives lo 0 and w 1, which is slot 1 alone.
                int lo = v <= 1.0f ? 0 : 1;
                float w = v - static_cast<float>(lo);
                RefSampleLocal(scene.refClips[ClipOf(c, lo)], baseTime[c] * kDuration, a);
                RefSampleLocal(scene.refClips[ClipOf(c, lo + 1)], baseTime[c] * kDuration, b);
                RefSampleLocal(scene.refClips[ClipOf(c, 3)], upperTime[c] * kDuration, upper);
                const std::vector<RefBone>& bones = scene.refBones[c];
                std::vector<float>& skin = skins[c];
                for (int bone = 0; bone < kBones; ++bone)
                {
                    RefTransform local;
                    RefLerp(a[bone], b[bone], w, local);
                    // At weight 1 the upper pose replaces the base pose. The blend still runs in
                    // full, so its cost is part of the measured frame.
                    if (bone < kMasked)
                        RefLerp(local, upper[bone], 1.0f, local);
                    float m[16];
                    RefMatrix(local.p, local.q, local.s, m);
                    if (bones[bone].parent >= 0)
                        RefMul(m, &model[static_cast<size_t>(bones[bone].parent) * 16], &model[bone * 16]);
                    else
                        std::copy(m, m + 16, &model[bone * 16]);
                    RefMul(bones[bone].inverseBind, &model[bone * 16], &skin[bone * 16]);
                }
                benchmark::DoNotOptimize(skin.data());
            }
        }
    };

    // The runtime and the reference agree after a few frames; the error text when they do not.
    const char* CheckEqual(Scene& scene)
    {
        // Both sides start at time 0, and ten frames bring the clips to about 0.167 s. Keys are
        // 2/29 = 0.069 s apart, so the comparison passes two of them and covers the search as well
        // as the blends.
        Characters runtime(scene);
        RefCharacters reference(scene);
        for (int f = 0; f < kCheckFrames; ++f)
        {
            runtime.Frame();
            reference.Frame();
        }
        for (int c = 0; c < kSkeletons; ++c)
        {
            core::Span<const core::Float4x4> skin = runtime.instances[c]->SkinMatrices();
            for (int bone = 0; bone < kBones; ++bone)
                for (int k = 0; k < 16; ++k)
                    if (std::fabs(skin[bone].m[k] - reference.skins[c][bone * 16 + k]) > 1e-5f)
                        return "the graph runtime and the reference differ";
        }
        return nullptr;
    }

    void BM_AnimationGraphRuntime(benchmark::State& state)
    {
        Scene& scene = SharedScene();
        // The check runs on characters of its own, so the timed ones below start newly built at
        // time 0. A mismatch returns before the loop and reports the error in place of a timing.
        if (const char* error = CheckEqual(scene))
        {
            state.SkipWithError(error);
            return;
        }
        Characters characters(scene);
        for (auto _ : state)
            characters.Frame();
        state.SetItemsProcessed(state.iterations() * kSkeletons);
    }
    BENCHMARK(BM_AnimationGraphRuntime)->Unit(benchmark::kMicrosecond);

    // Runs no comparison itself: that happens in BM_AnimationGraphRuntime, so selecting this
    // benchmark alone times the reference unchecked.
    void BM_AnimationGraphReference(benchmark::State& state)
    {
        Scene& scene = SharedScene();
        RefCharacters reference(scene);
        for (auto _ : state)
            reference.Frame();
        state.SetItemsProcessed(state.iterations() * kSkeletons);
    }
    BENCHMARK(BM_AnimationGraphReference)->Unit(benchmark::kMicrosecond);
} // namespace
