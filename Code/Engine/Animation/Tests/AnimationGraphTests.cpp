/*
 * Checks the animation graph at three levels: its model of parameters, conditions and masks, the
 * instance that plays it, and the blend nodes sampled directly. Most tests walk a table of small
 * cases over clips that hold a bone at a constant x, so a blend weight can be read straight off
 * the resulting x. For instance tests, a builder fills in the graph first, an instance is then
 * made from it, and Update steps it before poses, times or root motion are compared. Nodes receive
 * raw clip pointers, so the builder or local references keep the clips alive while they are
 * sampled.
 */
#include "AnimationTestSupport.h"

#include "Animation/AnimationGraph.h"
#include "Animation/AnimationGraphInstance.h"

#include <climits>
#include <cstring>
#include <cmath>
#include <limits>

using namespace animation;
using animtest::ExpectNear;

namespace
{
    // A clip of the given length holding bone b at (x[b], 0, 0) for every listed bone.
    core::Ref<AnimationClip> MakeHold(f32 duration, std::vector<f32> x, bool looping = true)
    {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("hold"), duration, looping);
        // The index in x is the bone index. Bones past the end of x get no track from this helper,
        // so a test should list as many values as it wants bones held.
        for (usize b = 0; b < x.size(); ++b)
        {
            VectorTrack* track = clip->TranslationTrack(static_cast<i32>(b));
            // Equal keys at both ends make the value independent of the sample time. Tests can
            // therefore pick any step or phase, and a change in x can only come from blending.
            track->keys.PushBack({0.0f, core::Float3(x[b], 0, 0), {}, {}});
            track->keys.PushBack({duration, core::Float3(x[b], 0, 0), {}, {}});
        }
        return clip;
    }

    // A looping 1 s clip whose root moves +1 along z per second.
    core::Ref<AnimationClip> MakeRootWalk()
    {
        // The root track is separate from the bone tracks: bone 0 stays at the origin in the pose
        // while the root keys below carry the movement.
        core::Ref<AnimationClip> clip = MakeHold(1.0f, {0.0f});
        // The key time doubles as the z position, so a step of 0.5 s yields 0.5 of root motion.
        // Exactly two keys are stored, and a later test edits the one at index 1 to get other
        // speeds and turns.
        for (f32 t : {0.0f, 1.0f})
        {
            clip->rootTimes.PushBack(t);
            clip->rootPositions.PushBack(core::Float3(0, 0, t));
            clip->rootYaws.PushBack(0.0f);
        }
        clip->rootHorizontal = true;
        return clip;
    }

    // The clip may be null, which gives a state whose node has nothing to play. The node is built
    // as a ClipNode and handed over as its base type, the form a state takes.
    core::UniquePtr<AnimationGraphNode> ClipOf(const AnimationClip* clip)
    {
        return core::UniquePtr<AnimationGraphNode>(core::MakeUnique<ClipNode>(core::DefaultAllocator(), clip));
    }

    // Builds graphs the way the loader does.
    struct GraphBuilder
    {
        // Instances are given this graph as a raw pointer, so in each test the builder is declared
        // before the instance and destroyed after it.
        core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
        // Holds a reference to each clip passed to ClipState, because the ClipNode made there is
        // only given the raw pointer.
        std::vector<core::Ref<AnimationClip>> clips;

        // Layers are stacked in the order they are added, the first being the base. Blend mode 0
        // overrides the layers below and 1 adds to them. The graph owns the layer; the returned
        // pointer is for further setup, such as a mask or a default state.
        AnimationGraphLayer* Layer(f32 weight = 1.0f, i32 blendMode = 0)
        {
            core::UniquePtr<AnimationGraphLayer> layer =
                core::MakeUnique<AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("layer"));
            layer->weight = weight;
            layer->blendMode = blendMode;
            // Taken before the move, since the unique pointer no longer holds the layer once the
            // graph has it. State and Transition below do the same.
            AnimationGraphLayer* raw = layer.Get();
            graph->AddLayer(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
            return raw;
        }

        // The order of calls matters: transitions name states by their position in the layer,
        // starting at 0, and the tests rely on state 0 being the one that plays first.
        AnimationGraphState* State(AnimationGraphLayer* layer, core::UniquePtr<AnimationGraphNode>&& node)
        {
            core::UniquePtr<AnimationGraphState> state = core::MakeUnique<AnimationGraphState>(
                core::DefaultAllocator(), core::StringView("state"), static_cast<core::UniquePtr<AnimationGraphNode>&&>(node));
            AnimationGraphState* raw = state.Get();
            layer->AddState(static_cast<core::UniquePtr<AnimationGraphState>&&>(state));
            return raw;
        }

        AnimationGraphState* ClipState(AnimationGraphLayer* layer, core::Ref<AnimationClip> clip)
        {
            // The reference is stored here because the parameter's own reference ends with this
            // call, while the node goes on using the raw pointer.
            clips.push_back(clip);
            return State(layer, ClipOf(clip.Get()));
        }

        // A src of -1 means the transition can start from any state. With neither a condition nor
        // an exit time added through the returned pointer, it is ready at the first update.
        AnimationGraphTransition* Transition(AnimationGraphLayer* layer, i32 src, i32 dst, f32 duration = 0.25f,
                                             i32 priority = 0)
        {
            core::UniquePtr<AnimationGraphTransition> t = core::MakeUnique<AnimationGraphTransition>(core::DefaultAllocator());
            t->src = src;
            t->dst = dst;
            t->duration = duration;
            t->priority = priority;
            AnimationGraphTransition* raw = t.Get();
            layer->AddTransition(static_cast<core::UniquePtr<AnimationGraphTransition>&&>(t));
            return raw;
        }
    };

    std::vector<f32> PoseX(core::Span<const core::Transform> pose)
    {
        std::vector<f32> x;
        for (const core::Transform& t : pose)
            x.push_back(t.position.x);
        return x;
    }

    void ExpectX(const std::vector<f32>& got, const std::vector<f32>& want, const char* what)
    {
        // ASSERT_EQ leaves only this helper, not the calling test, which carries on with the
        // failure recorded. It has to come before the loop, which would otherwise index past the
        // end of the shorter vector.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (usize i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " bone " << i;
    }
} // namespace

// ---- the graph model

TEST(AnimationGraphModel, ConditionsReadTheSlotOfTheParameterType)
{
    struct Case
    {
        i32 type;
        f32 floatValue;
        i32 intValue;
        u8 boolValue;
        i32 op;
        f32 threshold;
        bool holds;
    };
    // Each row of a known type puts its value in that type's own slot and leaves the others at 0,
    // so reading the wrong slot changes the outcome. Example for a bool: threshold 0.7 counts as
    // true and 0.3 as false, so a set flag equals 0.7 but not 0.3. Example for an int: 3 against
    // 3.00005 differs by 0.00005 and is equal, while 3.0005 differs by 0.0005 and is not. Operator
    // 9 matches no known operator and fails.
    const Case cases[] = {
        // An unknown type fails whatever the operator.
        {7, 1, 1, 1, kConditionEqual, 1, false},
        {7, 1, 1, 1, kConditionNotEqual, 0, false},
        {7, 1, 1, 1, kConditionGreater, 0, false},
        {7, 1, 1, 1, kConditionLessOrEqual, 5, false},
        // Bools compare with threshold > 0.5; other operators read the flag.
        {kParameterBool, 0, 0, 1, kConditionEqual, 0.7f, true},
        {kParameterBool, 0, 0, 0, kConditionEqual, 0.7f, false},
        {kParameterBool, 0, 0, 1, kConditionEqual, 0.3f, false},
        {kParameterBool, 0, 0, 0, kConditionEqual, 0.3f, true},
        {kParameterBool, 0, 0, 1, kConditionGreater, 100.0f, true},
        {kParameterBool, 0, 0, 0, kConditionGreater, -1.0f, false},
        {kParameterBool, 0, 0, 1, kConditionGreater, -1.0f, true},
        {kParameterBool, 0, 0, 0, kConditionLess, 100.0f, false},
        {kParameterTrigger, 0, 0, 1, kConditionNotEqual, 0.7f, false},
        // Ints as floats, inside the tolerance of 0.0001.
        {kParameterInt, 0, 3, 0, kConditionEqual, 3.00005f, true},
        {kParameterInt, 0, 3, 0, kConditionEqual, 3.0005f, false},
        {kParameterFloat, 0.5f, 0, 0, kConditionNotEqual, 0.50005f, false},
        {kParameterInt, 0, 3, 0, kConditionGreater, 3.0f, false},
        {kParameterInt, 0, 3, 0, kConditionNotEqual, 3.001f, true},
        {kParameterFloat, 1, 0, 0, 9, 1.0f, false},
        {kParameterFloat, 2, 0, 0, kConditionGreaterOrEqual, 2.0f, true},
        {kParameterFloat, 2, 0, 0, kConditionLess, 2.0f, false},
        // The inclusive operators hold at the threshold itself.
        {kParameterFloat, 2, 0, 0, kConditionLessOrEqual, 2.0f, true},
        {kParameterInt, 0, 2, 0, kConditionLessOrEqual, 2.0f, true},
        {kParameterFloat, 2.5f, 0, 0, kConditionLessOrEqual, 2.0f, false},
    };
    for (const Case& c : cases)
    {
        AnimationGraphParameter p;
        p.type = c.type;
        p.floatValue = c.floatValue;
        p.intValue = c.intValue;
        p.boolValue = c.boolValue;
        // The index 0 plays no part here, as Evaluate is handed the parameter itself. Index
        // handling is tested further down through ConditionsHold.
        AnimationGraphCondition condition{0, c.op, c.threshold};
        EXPECT_EQ(condition.Evaluate(&p), c.holds) << "type " << c.type << " op " << c.op << " threshold " << c.threshold;
    }
    EXPECT_FALSE(AnimationGraphCondition().Evaluate(nullptr));

    // The instance's parameters are a span; a third record past its end would satisfy the
    // condition, so reading past the span shows.
    AnimationGraphParameter parameters[3];
    parameters[2].floatValue = 1.0f;
    struct IndexCase
    {
        i32 paramIndex;
        bool holds;
    };
    // Index 1 is the control: its untouched value of 0 satisfies "at least 0". That shows the
    // failures at -1 and 2 come from the index and not from the comparison.
    for (IndexCase c : {IndexCase{-1, false}, IndexCase{2, false}, IndexCase{1, true}})
    {
        AnimationGraphTransition t;
        t.AddCondition(c.paramIndex, kConditionGreaterOrEqual, 0);
        EXPECT_EQ(t.ConditionsHold(core::Span<const AnimationGraphParameter>(parameters, 2)), c.holds) << c.paramIndex;
    }
    // With no conditions there is nothing to fail, so the transition holds even when the graph has
    // no parameters.
    EXPECT_TRUE(AnimationGraphTransition().ConditionsHold(core::Span<const AnimationGraphParameter>()));

    // Defaults of a transition built without stored values.
    AnimationGraphTransition fresh;
    // Left at its defaults, a transition leads from any state (-1) to state 0.
    EXPECT_EQ(fresh.src, -1);
    EXPECT_EQ(fresh.dst, 0);
    EXPECT_EQ(fresh.duration, 0.25f);
    EXPECT_FALSE(fresh.hasExitTime);
    EXPECT_EQ(fresh.exitTime, 1.0f);
    EXPECT_EQ(fresh.priority, 0);
}

// Covers three lookups that must stay predictable on awkward input: repeated parameter names,
// blend entries added out of order, and mask indexes outside the stored weights.
TEST(AnimationGraphModel, LookUpsEntriesAndMasks)
{
    core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
    graph->AddParameter(core::StringView("speed"), kParameterFloat);
    graph->AddParameter(core::StringView("jump"), kParameterTrigger);
    // A repeated name with another type must not displace the first: "speed" still resolves to
    // index 0, and a name that was never added gives -1.
    graph->AddParameter(core::StringView("speed"), kParameterInt);
    EXPECT_EQ(graph->FindParameterIndex(core::StringView("speed")), 0);
    EXPECT_EQ(graph->FindParameterIndex(core::StringView("jump")), 1);
    EXPECT_EQ(graph->FindParameterIndex(core::StringView("run")), -1);

    // Thresholds 1, 0, 1, 0.5 order as 0, 0.5, 1 (the first added), 1 (the third added).
    AnimationClip clips[4];
    BlendNode1D blend;
    const f32 thresholds[] = {1.0f, 0.0f, 1.0f, 0.5f};
    for (usize i = 0; i < 4; ++i)
        blend.AddEntry(thresholds[i], &clips[i]);
    const AnimationClip* order[] = {&clips[1], &clips[3], &clips[0], &clips[2]};
    const f32 sorted[] = {0.0f, 0.5f, 1.0f, 1.0f};
    ASSERT_EQ(blend.Entries().Size(), 4u);
    for (usize i = 0; i < 4; ++i)
    {
        EXPECT_EQ(blend.Entries()[i].threshold, sorted[i]);
        // The two entries at 1.0 cannot be told apart by threshold, so the clip pointer is what
        // proves that equal thresholds keep the order they were added in.
        EXPECT_EQ(blend.Entries()[i].clip, order[i]) << i;
    }

    // A 3-weight mask on a 10-bone skeleton.
    MaskWeights mask(3, 0.5f);
    // Bone 5 lies outside the 3 weights, so this call is ignored and does not grow the mask. The
    // next two show the clamp to the range 0 to 1: 1.7 is stored as 1 and -3 as 0.
    mask.Set(5, 0.4f);
    mask.Set(1, 1.7f);
    mask.Set(2, -3.0f);
    const f32 weights[] = {0.5f, 1.0f, 0.0f, 0, 0, 0, 0, 0, 0, 0};
    // Bones 3 to 9 have no stored weight and read as 0, which is how a mask shorter than the
    // skeleton leaves the remaining bones out.
    for (i32 bone = 0; bone < 10; ++bone)
        EXPECT_EQ(mask.Weight(bone), weights[bone]) << bone;
    // A negative count makes an empty mask instead of being used as a size.
    EXPECT_EQ(MaskWeights(-2, 1.0f).Size(), 0);
}

TEST(AnimationGraphModel, SubtreeMasksVisitEveryBoneOnce)
{
    // 0 -> 1 -> 2, 0 -> 3; bone 4 stands alone.
    core::Ref<Skeleton> skeleton = animtest::MakeSkeleton(
        {{"a", -1, {}}, {"b", 0, {}}, {"c", 1, {}}, {"d", 0, {}}, {"e", -1, {}}});
    struct Case
    {
        i32 bone;
        std::vector<f32> weights;
    };
    // The weight goes to the start bone and its descendants only: from bone 1 that is 1 and 2, not
    // the parent 0 or the sibling 3. Start bones 5 and -1 do not exist and leave the mask
    // untouched.
    const Case cases[] = {
        {0, {0.25f, 0.25f, 0.25f, 0.25f, 0}},
        {1, {0, 0.25f, 0.25f, 0, 0}},
        {5, {0, 0, 0, 0, 0}},
        {-1, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        MaskWeights mask(5, 0.0f);
        mask.SetSubtree(*skeleton, c.bone, 0.25f);
        for (i32 b = 0; b < 5; ++b)
            EXPECT_EQ(mask.Weight(b), c.weights[static_cast<usize>(b)]) << "from " << c.bone << " bone " << b;
    }

    // Child lists that lead back to an ancestor (and a bone listing itself) end the walk.
    skeleton->Bone(2)->children.PushBack(0);
    skeleton->Bone(3)->children.PushBack(3);
    MaskWeights mask(5, 0.0f);
    // From bone 1 the walk reaches 2, then 0 through the added link, then 3. The links back to 1
    // and from 3 to itself must not be followed again, or the walk would never finish. Bone 4 is
    // not reachable and stays 0. The weight of 2 is clamped to 1.
    mask.SetSubtree(*skeleton, 1, 2.0f);
    const f32 expected[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    for (i32 b = 0; b < 5; ++b)
        EXPECT_EQ(mask.Weight(b), expected[b]) << b;
}

// ---- the instance: transitions

TEST(AnimationGraphInstance, SmallestPriorityWinsAndTheLargestNeverFires)
{
    struct Case
    {
        std::vector<i32> priorities;
        i32 state;
    };
    // The transition at position i leads from state 0 to state i + 1, so the expected state tells
    // which one won. {2, 1} picks the second, a tie picks the one added first, and INT_MAX alone
    // leaves the layer in state 0. With {INT_MAX, 5} the second still fires, so the unusable one
    // does not block it.
    const Case cases[] = {
        {{2, 1}, 2},
        {{1, 1}, 1},
        {{INT_MAX}, 0},
        {{INT_MAX, 5}, 2},
    };
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    for (const Case& c : cases)
    {
        GraphBuilder g;
        AnimationGraphLayer* layer = g.Layer();
        for (i32 s = 0; s < 3; ++s)
            g.ClipState(layer, MakeHold(1.0f, {f32(s)}));
        for (usize i = 0; i < c.priorities.size(); ++i)
            g.Transition(layer, 0, static_cast<i32>(i) + 1, 0.25f, c.priorities[i]);
        AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
        // One small step is enough, because unconditional transitions are ready at once and the
        // current state is already the destination while the 0.25 s fade is still running.
        instance.Update(0.01f);
        EXPECT_EQ(instance.LayerCurrentState(0), c.state) << c.priorities.size() << " " << c.priorities[0];
    }

    // A transition into the state already playing is never taken, not even from any state.
    GraphBuilder g;
    AnimationGraphLayer* layer = g.Layer();
    g.ClipState(layer, MakeHold(1.0f, {0.0f}));
    g.Transition(layer, -1, 0);
    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    instance.Update(0.01f);
    EXPECT_FALSE(instance.LayerInTransition(0));
    // The layer time has moved on by the step, so the ready but refused transition did not hold up
    // playback.
    EXPECT_NEAR(instance.LayerTime(0), 0.01f, 1e-6f);
}

TEST(AnimationGraphInstance, CrossFadesTimingAndExitTimes)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    GraphBuilder g;
    i32 go = g.graph->AddParameter(core::StringView("go"), kParameterBool);
    i32 next = g.graph->AddParameter(core::StringView("next"), kParameterBool);
    AnimationGraphLayer* layer = g.Layer();
    for (i32 s = 0; s < 3; ++s)
        g.ClipState(layer, MakeHold(1.0f, {f32(s)}));
    // The first transition leaves state 0 only, while the second can leave any state, so "next" is
    // able to compete during the fade that "go" starts.
    g.Transition(layer, 0, 1, 0.5f)->AddCondition(go, true);
    g.Transition(layer, -1, 2, 0.5f)->AddCondition(next, true);

    // A transition that becomes ready during a cross-fade waits for its end.
    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    // The update that starts a fade also advances it. The 0.5 s fade therefore stands at 0.1 after
    // the first step, 0.2 after the second and 0.55 after the third, where it ends. Although
    // "next" has been set since the second step, it is only taken in the fourth update, not in the
    // one that finishes the fade.
    instance.SetBool(go, true);
    instance.Update(0.1f);
    EXPECT_EQ(instance.LayerCurrentState(0), 1);
    EXPECT_TRUE(instance.LayerInTransition(0));
    instance.SetBool(next, true);
    instance.Update(0.1f);
    EXPECT_EQ(instance.LayerCurrentState(0), 1);
    instance.Update(0.35f);
    EXPECT_EQ(instance.LayerCurrentState(0), 1);
    EXPECT_FALSE(instance.LayerInTransition(0));
    instance.Update(0.1f);
    EXPECT_EQ(instance.LayerCurrentState(0), 2);
    // Any-state transitions stay quiet in their destination.
    instance.Update(1.0f);
    // The first long step ends the fade into state 2. This one then runs with the layer free and
    // "next" still set, which is where a restart into the same state would show.
    instance.Update(1.0f);
    EXPECT_EQ(instance.LayerCurrentState(0), 2);

    // Duration 0 starts a 0.001 s fade: a step of at least that ends it in the same update.
    struct FadeCase
    {
        f32 dt;
        bool fading;
        f32 x;
    };
    // The states hold x at 0 and 1, so x is the fade weight itself: a step of 0.0005 over 0.001
    // gives 0.5, and 0.00025 gives 0.25. From 0.001 upwards the fade is over and x is 1.
    for (FadeCase c : {FadeCase{0.01f, false, 1.0f}, FadeCase{0.001f, false, 1.0f}, FadeCase{0.0005f, true, 0.5f},
                      FadeCase{0.00025f, true, 0.25f}})
    {
        GraphBuilder f;
        AnimationGraphLayer* l = f.Layer();
        f.ClipState(l, MakeHold(1.0f, {0.0f}));
        f.ClipState(l, MakeHold(1.0f, {1.0f}));
        f.Transition(l, 0, 1, 0.0f);
        AnimationGraphInstance fade(f.graph.Get(), skeleton.Get());
        fade.Update(c.dt);
        EXPECT_EQ(fade.LayerInTransition(0), c.fading) << c.dt;
        EXPECT_NEAR(fade.Pose()[0].position.x, c.x, 1e-4f) << c.dt;
    }

    // Exit time 0.8 on a looping 2 s state: ready from 1.6 s into each cycle.
    struct ExitCase
    {
        f32 first;
        bool fires;
    };
    for (ExitCase c : {ExitCase{1.6f, true}, ExitCase{1.5f, false}, ExitCase{1.9f, true}, ExitCase{2.1f, false}})
    {
        GraphBuilder e;
        AnimationGraphLayer* l = e.Layer();
        e.ClipState(l, MakeHold(2.0f, {0.0f}));
        e.ClipState(l, MakeHold(2.0f, {1.0f}));
        AnimationGraphTransition* t = e.Transition(l, 0, 1);
        t->hasExitTime = true;
        t->exitTime = 0.8f;
        AnimationGraphInstance exit(e.graph.Get(), skeleton.Get());
        exit.Update(c.first);
        // The exit time is compared with the state time from before the step. Even a first update
        // of 1.6 or 1.9 s therefore leaves the layer in state 0, and the transition can only be
        // taken in the next one.
        EXPECT_EQ(exit.LayerCurrentState(0), 0) << c.first;
        exit.Update(0.01f);
        // The second update sees the time the first one left. 1.6 and 1.9 are at or past 0.8 * 2 =
        // 1.6 and fire, 1.5 is short of it, and 2.1 has wrapped to 0.1 in the next cycle. The
        // extra 0.01 s is too small to carry 1.5 over the mark.
        EXPECT_EQ(exit.LayerCurrentState(0), c.fires ? 1 : 0) << c.first;
    }
}

TEST(AnimationGraphInstance, TriggersLastOneUpdateForEveryLayer)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    GraphBuilder g;
    i32 jump = g.graph->AddParameter(core::StringView("jump"), kParameterTrigger);
    i32 unused = g.graph->AddParameter(core::StringView("unused"), kParameterTrigger);
    // Both layers wait for the same trigger. If the first layer to use it also cleared it, the
    // second would stay in state 0.
    for (i32 l = 0; l < 2; ++l)
    {
        AnimationGraphLayer* layer = g.Layer();
        g.ClipState(layer, MakeHold(1.0f, {0.0f}));
        g.ClipState(layer, MakeHold(1.0f, {1.0f}));
        g.Transition(layer, 0, 1)->AddCondition(jump, true);
    }
    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    instance.SetTrigger(core::StringView("jump"));
    // Nothing in the graph reads this trigger, yet it has to be cleared by the update too.
    // Otherwise it would linger and fire much later, when some transition became able to use it.
    instance.SetTrigger(unused);
    // Setting a name the graph does not have is ignored, so callers need not check for the
    // parameter first.
    instance.SetFloat(core::StringView("missing"), 3.0f);
    EXPECT_TRUE(instance.GetBool(jump));
    instance.Update(0.01f);
    EXPECT_EQ(instance.LayerCurrentState(0), 1);
    EXPECT_EQ(instance.LayerCurrentState(1), 1);
    EXPECT_FALSE(instance.GetBool(jump));
    EXPECT_FALSE(instance.GetBool(unused));
    // Reading an index outside the parameters, below or above, gives zero instead of touching
    // memory past them.
    EXPECT_EQ(instance.GetInt(-1), 0);
    EXPECT_EQ(instance.GetFloat(7), 0.0f);
}

TEST(AnimationGraphInstance, StateTimesLoopClampAndIgnoreNonFiniteSteps)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Case
    {
        bool loop;
        f32 speed;
        f32 dt;
        f32 time;
    };
    // The time after one update is speed * dt, then clamped or wrapped to the 1 s clip. Without
    // looping, 1.5 stops at 1 and -0.5 at 0. With looping, 1.25 becomes 0.25 and -0.25 becomes
    // 0.75. The steps of 1e30 and 1e9 are whole numbers of cycles as floats, so they wrap to 0.
    const Case cases[] = {
        {false, 1.0f, 1.5f, 1.0f}, {false, -1.0f, 0.5f, 0.0f}, {true, 1.0f, 1.25f, 0.25f}, {true, -1.0f, 0.25f, 0.75f},
        // Wrapped by floor, so a step of many cycles costs no more than one.
        {true, 1e30f, 1.0f, 0.0f}, {true, 1.0f, 1e9f, 0.0f},
        // Non-finite steps change nothing.
        {true, nan, 0.5f, 0.0f}, {true, inf, 0.5f, 0.0f}, {true, 1.0f, nan, 0.0f}, {false, 1.0f, inf, 0.0f},
    };
    for (const Case& c : cases)
    {
        GraphBuilder g;
        AnimationGraphLayer* layer = g.Layer();
        AnimationGraphState* state = g.ClipState(layer, MakeRootWalk());
        // The clip itself is marked as looping, so the rows without looping also show that the
        // state's flag decides how time runs.
        state->loop = c.loop;
        state->speed = c.speed;
        AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
        instance.Update(c.dt);
        EXPECT_NEAR(instance.LayerTime(0), c.time, 1e-5f) << c.loop << " " << c.speed << " " << c.dt;
        RootMotionDelta motion = instance.TakeRootMotion();
        // A root clip is used so that the extreme and non-finite rows pass through the root motion
        // as well. One NaN or infinity let through here would spoil the position of whatever adds
        // up these deltas.
        EXPECT_TRUE(std::isfinite(motion.translation.z) && std::isfinite(motion.yaw));
    }

    // A state without a clip keeps its time; a layer whose default state is missing never samples.
    GraphBuilder g;
    AnimationGraphLayer* layer = g.Layer();
    g.State(layer, ClipOf(nullptr));
    // Only state 0 exists, so index 5 selects nothing. The layer must neither index past its
    // states nor advance its time.
    layer->defaultState = 5;
    core::Ref<Skeleton> chain = animtest::MakeChain(3);
    AnimationGraphInstance stopped(g.graph.Get(), chain.Get());
    stopped.Update(0.5f);
    EXPECT_EQ(stopped.LayerTime(0), 0.0f);
    ExpectX(PoseX(stopped.Pose()), {0, 0, 0}, "stopped");
    EXPECT_EQ(stopped.Pose()[1].position.y, 0.0f);
}

// ---- the instance: layers

TEST(AnimationGraphInstance, OverrideLayersFollowWeightAndMask)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(3);
    struct Case
    {
        f32 weight;
        std::vector<f32> mask; // empty: no mask
        std::vector<f32> x;
    };
    // Each bone moves from 1 towards 5 by layer weight times mask weight. At 0.5 without a mask
    // that is 1 + 4 * 0.5 = 3, and at 0.5 with a mask weight of 0.5 it is 1 + 4 * 0.25 = 2. The
    // masks cover two of the three bones on purpose: the third reads as 0 and keeps the base value
    // 1.
    const Case cases[] = {
        {0.0f, {}, {1, 1, 1}},
        {1.0f, {}, {5, 5, 5}},
        {0.5f, {}, {3, 3, 3}},
        {1.0f, {1, 0}, {5, 1, 1}},
        {0.5f, {1, 0.5f}, {3, 2, 1}},
    };
    for (const Case& c : cases)
    {
        GraphBuilder g;
        g.ClipState(g.Layer(), MakeHold(1.0f, {1, 1, 1}));
        AnimationGraphLayer* top = g.Layer(c.weight);
        g.ClipState(top, MakeHold(1.0f, {5, 5, 5}));
        if (!c.mask.empty())
        {
            // Starts at 0 and is filled bone by bone, then moved into the layer, which owns it
            // from there. It is set before the instance is made, like the rest of the graph.
            core::UniquePtr<MaskWeights> mask =
                core::MakeUnique<MaskWeights>(core::DefaultAllocator(), static_cast<i32>(c.mask.size()), 0.0f);
            for (usize i = 0; i < c.mask.size(); ++i)
                mask->Set(static_cast<i32>(i), c.mask[i]);
            top->SetMask(static_cast<core::UniquePtr<MaskWeights>&&>(mask));
        }
        AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
        instance.Update(0.1f);
        ExpectX(PoseX(instance.Pose()), c.x, "override");
    }
}

TEST(AnimationGraphInstance, AdditiveLayersAddTheirDifferenceFromTheBindPose)
{
    // An additive layer showing the bind pose changes nothing at any weight.
    core::Ref<Skeleton> skeleton = animtest::MakeChain(3);
    for (f32 weight : {0.5f, 1.0f, 2.0f})
    {
        GraphBuilder g;
        g.ClipState(g.Layer(), MakeHold(1.0f, {1, 2, 3}));
        // This clip has no tracks, so sampling it leaves the bones at the bind pose and their
        // difference from it is nothing. Weight 2 is included to show that scaling an empty
        // difference above 1 still adds nothing.
        g.ClipState(g.Layer(weight, 1), core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("bind"),
                                                                         1.0f, true));
        AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
        instance.Update(0.1f);
        ExpectX(PoseX(instance.Pose()), {1, 2, 3}, "bind pose additive");
        // Positions alone would miss an additive layer that disturbs the other channels, for
        // instance by multiplying in a bind scale or rotation that was not divided out first.
        for (const core::Transform& t : instance.Pose())
        {
            ExpectNear(t.rotation, core::Quaternion());
            ExpectNear(t.scale, core::Float3(1, 1, 1));
        }
    }

    // A bind scale of zero (or not finite) on an axis leaves that axis of the pose alone.
    core::Ref<Skeleton> flat = animtest::MakeChain(1);
    // An additive scale is a ratio to the bind scale. 0 on x would divide by zero and infinity on
    // z gives no usable ratio, while 1 on y is the ordinary axis to compare against.
    flat->Bone(0)->bindPose.scale = core::Float3(0.0f, 1.0f, std::numeric_limits<f32>::infinity());
    GraphBuilder g;
    core::Ref<AnimationClip> base = MakeHold(1.0f, {0.0f});
    VectorTrack* baseScale = base->ScaleTrack(0);
    baseScale->keys.PushBack({0.0f, core::Float3(2, 2, 2), {}, {}});
    g.ClipState(g.Layer(), base);
    core::Ref<AnimationClip> layer = MakeHold(1.0f, {3.0f});
    layer->ScaleTrack(0)->keys.PushBack({0.0f, core::Float3(3, 3, 3), {}, {}});
    g.ClipState(g.Layer(1.0f, 1), layer);
    AnimationGraphInstance instance(g.graph.Get(), flat.Get());
    instance.Update(0.1f);
    // On y the ratio is 3 / 1, which turns the base scale of 2 into 6. On x and z no ratio can be
    // formed, so the base value of 2 stays. The position is not affected by the bad scale and gets
    // its full offset of 3.
    ExpectNear(instance.Pose()[0].scale, core::Float3(2, 6, 2));
    EXPECT_NEAR(instance.Pose()[0].position.x, 3.0f, 1e-5f);

    // The weight scales the difference on every channel: at half weight the scale factor of 3 over
    // a bind scale of 1 becomes 2, and the offset of 3 becomes 1.5.
    GraphBuilder half;
    // A fresh graph over the same two clips. Sharing them is fine because both builders hold their
    // own references and the clips are only read.
    half.ClipState(half.Layer(), base);
    half.ClipState(half.Layer(0.5f, 1), layer);
    AnimationGraphInstance halfInstance(half.graph.Get(), flat.Get());
    halfInstance.Update(0.1f);
    // On y the base scale of 2 is multiplied by 1 + (3 - 1) * 0.5 = 2, giving 4.
    ExpectNear(halfInstance.Pose()[0].scale, core::Float3(2, 4, 2));
    EXPECT_NEAR(halfInstance.Pose()[0].position.x, 1.5f, 1e-5f);
}

TEST(AnimationGraphInstance, OnlyTheBaseLayerMovesTheRoot)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    struct Case
    {
        bool walkOnBase;
        f32 z;
    };
    // Both arrangements are needed: the first shows that the base layer does move the root, the
    // second that the same walk on an upper layer does not.
    for (Case c : {Case{true, 0.5f}, Case{false, 0.0f}})
    {
        GraphBuilder g;
        g.ClipState(g.Layer(), c.walkOnBase ? MakeRootWalk() : MakeHold(1.0f, {0.0f}));
        // At weight 1 in override mode this layer fully replaces the pose below, yet the root
        // motion still has to come from the base layer.
        g.ClipState(g.Layer(1.0f, 0), c.walkOnBase ? MakeHold(1.0f, {0.0f}) : MakeRootWalk());
        AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
        instance.Update(0.5f);
        EXPECT_NEAR(instance.TakeRootMotion().translation.z, c.z, 1e-5f) << c.walkOnBase;
        // The call above already took the motion and reset it, so asking again without an update
        // gives zero. This keeps a caller from applying the same step twice.
        EXPECT_EQ(instance.TakeRootMotion().translation.z, 0.0f);
    }
}

TEST(AnimationGraphInstance, RootMotionCrossFadesWithTheFade)
{
    // Half way through a 1 s fade from a walk (1 per second) to a stand, the step's root motion is
    // the walk's 0.5 weighted by the half of it that is still shown.
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    GraphBuilder g;
    AnimationGraphLayer* layer = g.Layer();
    g.ClipState(layer, MakeRootWalk());
    g.ClipState(layer, MakeHold(1.0f, {0.0f}));
    // Without conditions the fade starts in the first update and is advanced by it, so a single
    // step of 0.5 s lands exactly half way.
    g.Transition(layer, 0, 1, 1.0f);
    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    instance.Update(0.5f);
    // Guards the next check: the 0.25 is only meaningful while both states still contribute.
    ASSERT_TRUE(instance.LayerInTransition(0));
    EXPECT_NEAR(instance.TakeRootMotion().translation.z, 0.25f, 1e-5f);
}

TEST(AnimationGraphInstance, AdditiveRotationAppliesOnTopOfTheLayersBelow)
{
    // The additive turn is multiplied on the left of the pose below it: with a base turned about X
    // and an additive turn about Y, the order shows.
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    // Quarter turns about two different axes do not commute, so multiplying in the wrong order
    // gives a clearly different rotation.
    const core::Quaternion aboutX = core::Quaternion::FromAxisAngle(core::Float3(1, 0, 0), 1.5707964f);
    const core::Quaternion aboutY = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), 1.5707964f);
    // A single key is enough, as it holds for the whole clip. The position stays at 0 so that only
    // the rotation differs between the two layers.
    auto turned = [](core::Quaternion q) {
        core::Ref<AnimationClip> clip = MakeHold(1.0f, {0.0f});
        clip->RotationTrack(0)->keys.PushBack({0.0f, q, {}, {}});
        return clip;
    };
    GraphBuilder g;
    g.ClipState(g.Layer(), turned(aboutX));
    g.ClipState(g.Layer(1.0f, 1), turned(aboutY));
    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    instance.Update(0.1f);
    ExpectNear(instance.Pose()[0].rotation, core::Quaternion::Mul(aboutY, aboutX));
}

TEST(AnimationGraphInstance, BlendInputsFollowTheFloatSlotOfTheirParameters)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    GraphBuilder g;
    i32 x = g.graph->AddParameter(core::StringView("x"), kParameterFloat);
    i32 y = g.graph->AddParameter(core::StringView("y"), kParameterFloat);
    i32 count = g.graph->AddParameter(core::StringView("count"), kParameterInt);
    AnimationGraphLayer* layer = g.Layer();
    auto plane = core::MakeUnique<BlendNode2D>(core::DefaultAllocator());
    plane->paramIndexX = x;
    plane->paramIndexY = y;
    // The instance writes parameter values into the graph's own nodes. Keeping the raw pointer
    // before ownership moves into the state is what lets the test read them back afterwards.
    BlendNode2D* planeNode = plane.Get();
    g.State(layer, core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<BlendNode2D>&&>(plane)));
    // Only Y is bound: X keeps what it holds.
    auto half = core::MakeUnique<BlendNode2D>(core::DefaultAllocator());
    // Y is bound to the parameter called "x" on purpose, so the expected 0.25 shows that the
    // binding goes by index. With X unbound, the 9 set below must survive the update.
    half->paramIndexY = x;
    half->inputX = 9.0f;
    BlendNode2D* halfNode = half.Get();
    g.State(layer, core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<BlendNode2D>&&>(half)));
    auto line = core::MakeUnique<BlendNode1D>(core::DefaultAllocator());
    line->paramIndex = count;
    BlendNode1D* lineNode = line.Get();
    g.State(layer, core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<BlendNode1D>&&>(line)));

    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    instance.SetFloat(x, 0.25f);
    instance.SetFloat(y, 0.75f);
    instance.SetInt(count, 4); // the node reads the float slot, which SetInt leaves alone
    // The float setter stores into the float slot even though the parameter was declared as an
    // int. The 2.5 arriving in the node, and not 4, tells the two slots apart.
    instance.SetFloat(count, 2.5f);
    instance.Update(0.1f);
    // The layer never leaves its first state, yet the nodes of the other two states must have
    // received their inputs as well. Inputs are therefore refreshed for states that are not
    // playing too.
    EXPECT_EQ(planeNode->inputX, 0.25f);
    EXPECT_EQ(planeNode->inputY, 0.75f);
    EXPECT_EQ(halfNode->inputX, 9.0f);
    EXPECT_EQ(halfNode->inputY, 0.25f);
    EXPECT_EQ(lineNode->input, 2.5f);
}

TEST(AnimationGraphInstance, SkinMatricesAreComputedOncePerUpdate)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
    GraphBuilder g;
    g.ClipState(g.Layer(), MakeHold(1.0f, {4, 4}));
    AnimationGraphInstance instance(g.graph.Get(), skeleton.Get());
    // The comparisons with this are bytewise, so they demand exactly the identity, not something
    // close to it.
    const core::Float4x4 identity = core::Float4x4::Identity();
    // Read before the first update (a renderer drawing the frame the instance was made in).
    ASSERT_EQ(instance.PreviousSkinMatrices().Size(), 2u);
    for (const core::Float4x4& m : instance.PreviousSkinMatrices())
        EXPECT_EQ(std::memcmp(&m, &identity, sizeof(m)), 0);
    instance.Update(0.1f);
    // No matrices were worked out before the first update, so there is no earlier frame to report
    // and the previous set is still the identity.
    for (const core::Float4x4& m : instance.PreviousSkinMatrices())
        EXPECT_EQ(std::memcmp(&m, &identity, sizeof(m)), 0);
    core::Span<const core::Float4x4> first = instance.SkinMatrices();
    // Element (3, 0) is the x translation. It is copied out as a number so that it can be compared
    // after the next update, whatever the span refers to by then.
    f32 tx = first[0](3, 0);
    // Repeats the request within the same update. The counter staying at 1 shows that the result
    // is kept and not worked out again.
    instance.SkinMatrices();
    EXPECT_EQ(instance.SkinComputations(), 1u);
    EXPECT_NEAR(instance.SkinMatrices()[0](3, 0), tx, 1e-6f);
    EXPECT_EQ(instance.SkinComputations(), 1u);
    instance.Update(0.1f);
    // After an update the previous matrices are those of the update before. The final count of 2
    // shows that neither Update nor this read adds a computation of its own; only the first
    // SkinMatrices call after an update does.
    EXPECT_NEAR(instance.PreviousSkinMatrices()[0](3, 0), tx, 1e-6f);
    instance.SkinMatrices();
    EXPECT_EQ(instance.SkinComputations(), 2u);
}

// ---- nodes

TEST(AnimationGraphNodes, OneDimensionalBlendsBracketTheInput)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    struct Case
    {
        std::vector<f32> thresholds;
        std::vector<f32> x; // the clips' positions; NaN: no clip
        f32 input;
        f32 result; // NaN: nothing written
    };
    const f32 none = std::numeric_limits<f32>::quiet_NaN();
    // Between two thresholds the result is linear: 0.25 between 0 and 4 gives 1. Inputs outside
    // the range stick to the end entries. With 1 listed twice, input 1 stops at the first of the
    // pair (4), while 1.5 blends from the second: half way from 8 to 12 is 10. If one side has no
    // clip, the other is shown at full strength instead of being blended with nothing. A NaN input
    // falls back to the first entry.
    const Case cases[] = {
        {{0, 1}, {0, 4}, 0.25f, 1.0f},
        {{0, 1}, {0, 4}, -5.0f, 0.0f},
        {{0, 1}, {0, 4}, 7.0f, 4.0f},
        {{0, 1, 1, 2}, {0, 4, 8, 12}, 1.0f, 4.0f},
        {{0, 1, 1, 2}, {0, 4, 8, 12}, 1.5f, 10.0f},
        {{0, 0.5f, 0.5f, 1}, {0, 4, 8, 12}, 0.25f, 2.0f},
        {{0, 1}, {none, 4}, 0.25f, 4.0f},
        {{0, 1}, {none, none}, 0.25f, none},
        {{0}, {none}, 0.0f, none},
        {{}, {}, 0.0f, none},
        {{0, 1}, {0, 4}, none, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<core::Ref<AnimationClip>> clips;
        BlendNode1D node;
        for (usize i = 0; i < c.thresholds.size(); ++i)
        {
            // An empty reference is stored for a missing clip so that clips.back() always belongs
            // to the current entry and gives the node a null pointer.
            clips.push_back(std::isnan(c.x[i]) ? core::Ref<AnimationClip>() : MakeHold(1.0f, {c.x[i]}));
            node.AddEntry(c.thresholds[i], clips.back().Get());
        }
        node.input = c.input;
        core::Transform out[1];
        // A marker that no clip produces. If it is still there after sampling, the node wrote
        // nothing, which a default of 0 could not show since 0 is a valid result.
        out[0].position.x = -100.0f;
        node.Sample(*skeleton, 0.5f, core::Span<core::Transform>(out));
        EXPECT_NEAR(out[0].position.x, std::isnan(c.result) ? -100.0f : c.result, 1e-5f)
            << c.thresholds.size() << " entries, input " << c.input;
    }
}

TEST(AnimationGraphNodes, TwoDimensionalBlendsWeighByInverseDistance)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    struct Entry
    {
        f32 x, y;
        f32 value; // NaN: no clip
    };
    struct Case
    {
        std::vector<Entry> entries;
        f32 ix, iy;
        f32 result; // NaN: nothing written
    };
    const f32 none = std::numeric_limits<f32>::quiet_NaN();
    // Each entry weighs 1 / distance, divided by the sum. Standing exactly on an entry would
    // divide by zero, so that entry is taken alone: 8 in the third row, and nothing at all where
    // it has no clip. In the row with 1.00011 the distances are 0.00011 and 1, so the clip's share
    // is about 1 / 9092 and is dropped. A single entry counts fully at any distance.
    const Case cases[] = {
        // 1 / 0.5 and 1 / 1.5: 0.75 and 0.25.
        {{{0, 0, 0}, {2, 0, 4}}, 0.5f, 0, 1.0f},
        // A first entry of weight 0.9995 is the pose alone (no 0.0005 share of the other).
        {{{0, 0, 0}, {2, 0, 4}}, 0.001f, 0, 0.0f},
        {{{0, 0, 8}, {2, 0, 4}}, 0, 0, 8.0f},
        {{{0, 0, none}, {2, 0, 4}}, 0, 0, none},
        // A clipless entry 0.00011 away pushes the clip entry below the minimum weight.
        {{{0, 0, none}, {1.00011f, 0, 4}}, 0.00011f, 0, none},
        {{{1, 1, 6}}, 5, 5, 6.0f},
        {{}, 0, 0, none},
    };
    for (const Case& c : cases)
    {
        std::vector<core::Ref<AnimationClip>> clips;
        BlendNode2D node;
        for (const Entry& e : c.entries)
        {
            clips.push_back(std::isnan(e.value) ? core::Ref<AnimationClip>() : MakeHold(1.0f, {e.value}));
            node.AddEntry(e.x, e.y, clips.back().Get());
        }
        node.inputX = c.ix;
        node.inputY = c.iy;
        core::Transform out[1];
        out[0].position.x = -100.0f;
        node.Sample(*skeleton, 0.5f, core::Span<core::Transform>(out));
        // The marker must be untouched, so this compares exactly; a tolerance would also accept a
        // tiny contribution.
        if (std::isnan(c.result))
            EXPECT_EQ(out[0].position.x, -100.0f) << c.entries.size() << " at " << c.ix;
        else if (c.ix == 0.001f)
            EXPECT_EQ(out[0].position.x, c.result);
        else
            EXPECT_NEAR(out[0].position.x, c.result, 1e-5f) << c.entries.size() << " at " << c.ix;
    }
}

TEST(AnimationGraphNodes, BlendWeightsReachThreeWayPosesAndRootMotion)
{
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    // Returns the marker of -100 if the node writes nothing, so an empty result cannot pass for a
    // pose at 0.
    auto sample = [&](const AnimationGraphNode& node) {
        core::Transform out[1];
        out[0].position.x = -100.0f;
        node.Sample(*skeleton, 0.5f, core::Span<core::Transform>(out));
        return out[0].position.x;
    };

    // Three entries: the pose is the average weighted by inverse distance over all three.
    core::Ref<AnimationClip> at0 = MakeHold(1.0f, {0.0f});
    core::Ref<AnimationClip> at4 = MakeHold(1.0f, {4.0f});
    core::Ref<AnimationClip> at8 = MakeHold(1.0f, {8.0f});
    BlendNode2D three;
    three.AddEntry(0.0f, 0.0f, at0.Get());
    three.AddEntry(2.0f, 0.0f, at4.Get());
    three.AddEntry(0.0f, 2.0f, at8.Get());
    three.inputX = 0.5f;
    // Distances from the input (0.5, 0) to the three entries. The last is the diagonal to (0, 2),
    // the root of 0.25 + 4.
    const f32 inverse[3] = {1.0f / 0.5f, 1.0f / 1.5f, 1.0f / std::sqrt(0.25f + 4.0f)};
    const f32 sum = inverse[0] + inverse[1] + inverse[2];
    // The weights are about 2, 0.667 and 0.485, which puts the result near 2.08. The entry at 0
    // adds nothing to the numerator but still pulls the average down through the sum.
    EXPECT_NEAR(sample(three), (inverse[1] * 4.0f + inverse[2] * 8.0f) / sum, 1e-4f);

    // A first entry with weight 0.9995 is the pose alone (the other would add 0.005).
    core::Ref<AnimationClip> at10 = MakeHold(1.0f, {10.0f});
    BlendNode2D dominant;
    dominant.AddEntry(0.0f, 0.0f, at0.Get());
    dominant.AddEntry(2.0f, 0.0f, at10.Get());
    dominant.inputX = 0.001f;
    EXPECT_EQ(sample(dominant), 0.0f);

    // Root motion: walks of 1 and 3 per second along z, and turns of 1 and 0 radian per second.
    auto walk = [](f32 speed, f32 turn) {
        core::Ref<AnimationClip> clip = MakeRootWalk();
        clip->rootPositions[1].z = speed;
        clip->rootYaws[1] = turn;
        clip->rootYaw = true;
        return clip;
    };
    core::Ref<AnimationClip> slow = walk(1.0f, 1.0f);
    core::Ref<AnimationClip> fast = walk(3.0f, 0.0f);
    BlendNode1D line;
    line.AddEntry(0.0f, slow.Get());
    line.AddEntry(1.0f, fast.Get());
    line.input = 0.25f;
    // Over half a second the slow clip moves 0.5 and the fast one 1.5, so a quarter of the way
    // between them is 0.75. Only the slow clip turns, so its 0.5 radian counts at 0.75, giving
    // 0.375.
    RootMotionDelta lineMotion = line.RootMotion(0.0f, 0.5f, true);
    EXPECT_NEAR(lineMotion.translation.z, 0.5f + (1.5f - 0.5f) * 0.25f, 1e-5f);
    EXPECT_NEAR(lineMotion.yaw, 0.5f * 0.75f, 1e-5f);

    BlendNode2D plane;
    plane.AddEntry(0.0f, 0.0f, slow.Get());
    plane.AddEntry(2.0f, 0.0f, fast.Get());
    // The distances 0.5 and 1.5 give the same shares as the line above, so both node types must
    // arrive at the same motion.
    plane.inputX = 0.5f; // weights 0.75 and 0.25
    RootMotionDelta planeMotion = plane.RootMotion(0.0f, 0.5f, true);
    EXPECT_NEAR(planeMotion.translation.z, 0.5f * 0.75f + 1.5f * 0.25f, 1e-5f);
    EXPECT_NEAR(planeMotion.yaw, 0.5f * 0.75f, 1e-5f);

    // Events come from the nearest clip alone; of two equally near entries, the earlier one.
    core::Ref<AnimationClip> left = MakeHold(1.0f, {0.0f});
    left->AddEvent(0.5f, "left");
    core::Ref<AnimationClip> right = MakeHold(1.0f, {0.0f});
    right->AddEvent(0.5f, "right");
    BlendNode1D between;
    between.AddEntry(0.0f, left.Get());
    between.AddEntry(1.0f, right.Get());
    between.input = 0.5f;
    animtest::EventLog log;
    // The sink writes into log, so clearing the list further down lets the same sink serve the
    // second node.
    ClipEventSink sink = log.Sink();
    between.CollectEvents(0.0f, 1.0f, false, sink);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, "left");

    BlendNode2D sides;
    // The inputs are left at their defaults, which lie midway between the two entries, so here too
    // the order of adding decides.
    sides.AddEntry(-1.0f, 0.0f, left.Get());
    sides.AddEntry(1.0f, 0.0f, right.Get());
    log.events.clear();
    sides.CollectEvents(0.0f, 1.0f, false, sink);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, "left");
}

TEST(AnimationGraphNodes, ClipsOfABlendStayInPhase)
{
    // Slides of 1 s and 2 s sampled at t = 0.5 play at 0.5 s and 1 s.
    core::Ref<Skeleton> skeleton = animtest::MakeChain(1);
    core::Ref<AnimationClip> shortClip = animtest::MakeSlide(1.0f, 1.0f, true);
    core::Ref<AnimationClip> longClip = animtest::MakeSlide(2.0f, 2.0f, true);
    BlendNode1D node;
    node.AddEntry(0.0f, longClip.Get());
    node.AddEntry(1.0f, shortClip.Get());
    struct Case
    {
        f32 input;
        f32 x;
        f32 duration;
    };
    // The time passed to Sample is a fraction of each clip, which keeps clips of different length
    // in step. At 0.5 the long slide is at x = 1 and the short one at 0.5, so input 0.4 gives 1 *
    // 0.6 + 0.5 * 0.4 = 0.8. The duration is not interpolated on a line: at 0.4 and 0.5 it is
    // still the long clip's 2 s.
    for (Case c : {Case{0.0f, 1.0f, 2.0f}, Case{1.0f, 0.5f, 1.0f}, Case{0.4f, 0.8f, 2.0f}, Case{0.5f, 0.75f, 2.0f}})
    {
        node.input = c.input;
        core::Transform out[1];
        node.Sample(*skeleton, 0.5f, core::Span<core::Transform>(out));
        EXPECT_NEAR(out[0].position.x, c.x, 1e-5f) << c.input;
        EXPECT_EQ(node.Duration(), c.duration) << c.input;
    }

    // A reused scratch (its key cursors included) gives the same poses as none, at any time order;
    // only the first clips get cursors.
    PoseScratch scratch;
    node.input = 0.3f;
    // The times jump back, repeat and return to the start, so a cursor that assumed time only
    // moves forward would pick the wrong keys. The comparison is exact because a cursor may change
    // how a key is found, not the result.
    for (f32 t : {0.1f, 0.9f, 0.2f, 0.2f, 0.95f, 0.0f})
    {
        core::Transform fresh[1];
        core::Transform reused[1];
        node.Sample(*skeleton, t, core::Span<core::Transform>(fresh));
        node.Sample(*skeleton, t, core::Span<core::Transform>(reused), &scratch);
        EXPECT_EQ(fresh[0].position.x, reused[0].position.x) << t;
    }
    // One cursor per clip, not per call: six samples of the same two clips still leave two.
    EXPECT_EQ(scratch.cursors.Size(), 2u);
    // More clips than there is room for, on top of the two already held. The vector owns them, so
    // their addresses are distinct and stay fixed while they serve as keys.
    std::vector<AnimationClip> many(PoseScratch::kMaxCursors + 2);
    for (const AnimationClip& c : many)
        scratch.CursorFor(&c);
    EXPECT_EQ(scratch.cursors.Size(), PoseScratch::kMaxCursors);
    // Once the limit is reached a new clip gets no cursor, so callers must accept null. Clips
    // registered earlier keep theirs, as the next line checks.
    EXPECT_EQ(scratch.CursorFor(&many.back()), nullptr);
    EXPECT_NE(scratch.CursorFor(longClip.Get()), nullptr);

    BlendNode2D plane;
    plane.AddEntry(0, 0, longClip.Get());
    plane.AddEntry(2, 0, shortClip.Get());
    plane.inputX = 0.5f;
    // (2 / 0.5 + 1 / 1.5) / (1 / 0.5 + 1 / 1.5) = 1.75.
    EXPECT_NEAR(plane.Duration(), 1.75f, 1e-5f);
    // On an entry (or closer than 0.0001 to it) that entry's clip alone sets the length.
    plane.inputX = 2.0f;
    EXPECT_EQ(plane.Duration(), 1.0f);
    plane.inputX = 0.00005f;
    EXPECT_EQ(plane.Duration(), 2.0f);
    core::Transform pose[1];
    // The first pose is empty and the output is also the second input. With no bone present in
    // both poses there is nothing to blend, so the call must not read from the empty span and must
    // leave the output as it was.
    PoseLerp(core::Span<const core::Transform>(), core::Span<const core::Transform>(pose), 0.5f,
             core::Span<core::Transform>(pose));
    EXPECT_EQ(pose[0].position.x, 0.0f);
}
