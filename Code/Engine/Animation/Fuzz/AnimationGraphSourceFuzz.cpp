// Reads the input as a graph document (first byte: encoding and steering) and builds the graph
// with a resource manager that has no catalog, so every clip reference resolves to nothing.
// Whatever reads must write and read back to the same bytes, and the graph must hold what the
// document holds. The missing clips are then stood in for by two small clips, and an instance of
// the graph is updated ten times on a four-bone skeleton, with its parameters stirred between.
#include "AnimationFuzzSupport.h"
#include "Animation/AnimationClip.h"
#include "Animation/AnimationGraph.h"
#include "Animation/AnimationGraphInstance.h"
#include "Animation/Skeleton.h"
#include "Resource/ResourceManager.h"

namespace
{
    // One fixed skeleton and two unlike clips stand in for the assets a graph document only names.
    // FillClips hands out the clips and the target's instance is posed on the skeleton, so the rig
    // has to outlive them both.
    struct Rig
    {
        core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        core::Ref<animation::AnimationClip> clips[2];

        Rig()
        {
            skeleton->Reset(4);
            for (i32 i = 0; i < 4; ++i)
            {
                // Bone 0 gets parent -1 and is the root; the others form a single chain, 0 to 3.
                skeleton->Bone(i)->parent = i - 1;
                skeleton->Bone(i)->bindPose.position = core::Float3(0, 0.5f, 0);
                // The last bone has zero x scale, so its bind matrix has no inverse and the
                // inverse bind pose step meets a degenerate case.
                skeleton->Bone(i)->bindPose.scale = core::Float3(i == 3 ? 0.0f : 1.0f, 1, 1);
            }
            // These steps follow the loop because they work from the parents and bind poses set
            // there.
            skeleton->BuildNameLookup();
            skeleton->CollectRoots();
            skeleton->BuildHierarchy();
            skeleton->ComputeInverseBindPoses();
            for (i32 c = 0; c < 2; ++c)
            {
                // Clip 0 lasts 0.5 and clip 1 lasts 1.5, with opposite final flags, so blends mix
                // clips of different lengths.
                clips[c] = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("c"),
                                                                   0.5f + static_cast<f32>(c), c == 0);
                animation::VectorTrack* slide = clips[c]->TranslationTrack(c);
                slide->keys.PushBack({0.0f, core::Float3(0, 0, 0), {}, {}});
                slide->keys.PushBack({clips[c]->duration, core::Float3(1, 0, 0), {}, {}});
                clips[c]->AddEvent(0.25f, core::StringView("step"));
                // The three root arrays are parallel and must grow together. Clip 1 ends at z 1.5
                // with yaw 0.15.
                for (f32 t : {0.0f, clips[c]->duration})
                {
                    clips[c]->rootTimes.PushBack(t);
                    clips[c]->rootPositions.PushBack(core::Float3(0, 0, t));
                    clips[c]->rootYaws.PushBack(0.1f * t);
                }
                clips[c]->rootHorizontal = true;
                clips[c]->rootYaw = true;
            }
        }
    };

    // Every missing clip becomes one of the rig's, alternately.
    void FillClips(animation::AnimationGraph& graph, const Rig& rig)
    {
        // The counter runs on across states and layers: a clip state followed by a three-entry
        // blend takes clips 0, then 1, 0, 1.
        usize next = 0;
        for (const core::UniquePtr<animation::AnimationGraphLayer>& layer : graph.Layers())
        {
            for (const core::UniquePtr<animation::AnimationGraphState>& state : layer->States())
            {
                // Used without a null check, so the target must have checked the nodes before
                // calling this. Any kind other than clip or 1D blend is cast to the 2D blend, so a
                // new kind needs its own branch.
                animation::AnimationGraphNode* node = state->Node();
                if (node->Kind() == animation::kNodeClip)
                    static_cast<animation::ClipNode*>(node)->clip = rig.clips[next++ % 2].Get();
                else if (node->Kind() == animation::kNodeBlend1D)
                    for (const animation::BlendEntry1D& e : static_cast<animation::BlendNode1D*>(node)->Entries())
                        const_cast<animation::BlendEntry1D&>(e).clip = rig.clips[next++ % 2].Get();
                else
                    for (const animation::BlendEntry2D& e : static_cast<animation::BlendNode2D*>(node)->Entries())
                        const_cast<animation::BlendEntry2D&>(e).clip = rig.clips[next++ % 2].Get();
            }
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return animfuzz::Initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    animation::AnimationGraphSource source;
    // A true result also means size is at least 1, which the read of data[0] further down relies
    // on.
    if (!animfuzz::ReadInput(data, size, source))
        return 0;

    resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    core::Ref<animation::AnimationGraph> graph = core::MakeRef<animation::AnimationGraph>(core::DefaultAllocator());
    source.BuildGraph(manager, *graph);
    animfuzz::Require(graph->Parameters().Size() == source.paramNames.Size(), "parameter count");
    animfuzz::Require(graph->Layers().Size() == source.layers.Size(), "layer count");
    for (usize l = 0; l < source.layers.Size(); ++l)
    {
        const animation::AnimationGraphLayer& layer = *graph->Layers()[l];
        animfuzz::Require(layer.States().Size() == source.layers[l].states.Size(), "state count");
        // A layer may have no mask. A NaN weight fails both comparisons and so aborts as well.
        if (const animation::MaskWeights* mask = layer.Mask())
            for (i32 i = 0; i < mask->Size(); ++i)
                animfuzz::Require(mask->Weight(i) >= 0.0f && mask->Weight(i) <= 1.0f, "mask weight outside [0, 1]");
        for (const core::UniquePtr<animation::AnimationGraphState>& state : layer.States())
        {
            animation::AnimationGraphNode* node = state->Node();
            animfuzz::Require(node != nullptr, "a state without a node");
            if (node->Kind() == animation::kNodeBlend1D)
            {
                const auto& entries = static_cast<animation::BlendNode1D*>(node)->Entries();
                // Equal neighbours are allowed: 0, 0.5, 0.5 passes, while 0.5, 0.2 aborts. Lists
                // of zero or one entry skip the loop.
                for (usize i = 1; i < entries.Size(); ++i)
                    animfuzz::Require(!(entries[i].threshold < entries[i - 1].threshold), "1D entries out of order");
            }
        }
    }

    // Built once, on the first input that reads, then shared by later inputs; const keeps one run
    // from replacing its clips for the next.
    static const Rig rig;
    FillClips(*graph, rig);
    animation::AnimationGraphInstance instance(graph.Get(), rig.skeleton.Get());
    u32 events = 0;
    instance.SetEventSink(animation::ClipEventSink([&events](core::StringView, f32) { ++events; }));
    u8 steer = data[0];
    // Besides ordinary frame times there are zero, negative and tiny steps, and two longer than
    // either clip.
    const f32 steps[] = {1.0f / 60.0f, 0.0f, 0.5f, -0.1f, 3.0f, 1e-4f, 1.0f / 30.0f, 7.5f};
    for (u32 frame = 0; frame < 10; ++frame)
    {
        // Ranges from -1 to the last parameter; the added 1 also avoids a modulo by zero when
        // there are none. With three parameters and steer 5, the frames use 0, 1, 2, -1 and
        // repeat.
        i32 p = static_cast<i32>((steer + frame) % (graph->Parameters().Size() + 1)) - 1;
        // The setters share one index whatever that parameter holds, so they must tolerate a
        // mismatch as well as -1.
        instance.SetFloat(p, static_cast<f32>(frame) * 0.3f - 1.0f);
        instance.SetInt(p, static_cast<i32>(frame) - 3);
        instance.SetBool(p, (frame & 1) != 0);
        if ((steer & 1) != 0)
            instance.SetTrigger(p);
        // Bit 1 is set here, so the first argument is 2 or 3, which a small graph may not have.
        if (frame == 5 && (steer & 2) != 0)
            instance.ForceState(static_cast<i32>(steer & 3), 0);
        // Eight steps over ten frames: every step is used, and the first two come round again.
        instance.Update(steps[(steer + frame) & 7]);
        core::Span<const core::Float4x4> matrices = instance.SkinMatrices();
        animfuzz::Require(matrices.Size() == 4 && instance.PreviousSkinMatrices().Size() == 4, "skin matrix counts");
        static_cast<void>(instance.TakeRootMotion());
        static_cast<void>(instance.TakeOneShotFinished());
    }
    for (i32 l = 0; l < static_cast<i32>(graph->Layers().Size()); ++l)
    {
        f32 t = instance.LayerTime(l);
        // Both ends are allowed, and written this way a NaN time passes, unlike in the mask check.
        animfuzz::Require(!(t < 0.0f) && !(t > 1.0f), "a state time outside [0, 1]");
    }
    return 0;
}
