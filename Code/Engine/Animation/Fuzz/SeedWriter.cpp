// Writes the animation fuzz targets' seeds with our own writers: AnimationSeedWriter <dir>.
#include "AnimationFuzzSupport.h"
#include "AnimationSceneFuzz.h"
#include "Animation/PropertyAnimation.h"
#include "Scene/SceneDocument.h"
#include "SeedFiles.h"

#include <filesystem>
#include <string>

namespace
{
    // Saves one source twice under dir/target, as name-bin and name-xml, each a single steering
    // byte followed by the serialized document. Returns false when any write or save fails, but
    // still attempts both encodings.
    bool Seed(const std::string& dir, const char* target, const char* name, u8 selector, core::ISerializable& source)
    {
        bool ok = true;
        std::filesystem::create_directories(dir + "/" + target);
        for (bool text : {false, true})
        {
            core::Array<u8> bytes;
            // The call stands left of "&& ok" so that an earlier failure can't short-circuit it;
            // swapping the operands would skip the remaining seeds after the first error.
            ok = animfuzz::Write(source, bytes, text) && ok;
            core::Array<u8> input;
            // The byte carries the encoding bit next to the selector's steering bits. A selector
            // must therefore leave kTextBit clear, or the binary document would be labelled as
            // text.
            input.PushBack(static_cast<u8>(selector | (text ? animfuzz::kTextBit : 0)));
            for (u8 b : bytes)
                input.PushBack(b);
            std::string path = dir + "/" + target + "/" + name + (text ? "-xml" : "-bin");
            ok = fuzz::SaveSeed(path, input.Data(), input.Size()) && ok;
        }
        return ok;
    }

    // Builds four bones with each parent stored before its children: hips is the root (-1), spine
    // hangs from hips, and head and arm both hang from spine, which gives the hierarchy a branch.
    animation::SkeletonSource Skeleton()
    {
        animation::SkeletonSource source;
        source.name = core::StringView("hero");
        const char* names[] = {"hips", "spine", "head", "arm"};
        const i32 parents[] = {-1, 0, 1, 1};
        for (int i = 0; i < 4; ++i)
        {
            source.boneNames.PushBack(core::WideString(names[i]));
            source.parentIndices.PushBack(parents[i]);
            source.translations.PushBack(core::Float3(0, 0.5f, 0.1f * static_cast<f32>(i)));
            source.rotations.PushBack(core::Quaternion::FromAxisAngle(core::Float3(1, 0, 0), 0.2f * static_cast<f32>(i)));
            source.scales.PushBack(core::Float3(1, 1, 1));
        }
        // A single inverse bind pose for four bones, so this array is deliberately not parallel to
        // the others; parentIndices alone fixes the bone count.
        source.inverseBindPoses.PushBack(core::Float4x4::Identity());
        return source;
    }

    // Builds three tracks of three keys, one track per kind 0 to 2, with the same number used as
    // bone and interpolation. The nine keys share one pool and the ranges are 0-2, 3-5 and 6-8, so
    // no key belongs to two tracks.
    animation::AnimationClipSource Clip(bool rootMotion)
    {
        animation::AnimationClipSource source;
        source.name = core::StringView("walk");
        source.duration = 1.0f;
        source.isLooping = true;
        for (u8 kind = 0; kind < 3; ++kind)
        {
            source.trackBone.PushBack(kind);
            source.trackKind.PushBack(kind);
            source.trackInterp.PushBack(kind);
            // Read before this track's keys are pushed, so the pool size is the index of its first
            // key: 0, 3, then 6. The count of 3 below has to match the inner loop.
            source.trackStart.PushBack(static_cast<u32>(source.keyTimes.Size()));
            source.trackCount.PushBack(3);
            for (int k = 0; k < 3; ++k)
            {
                source.keyTimes.PushBack(0.5f * static_cast<f32>(k));
                // Kind 1 gets values with a last component of 1 that are not unit length: k = 2
                // gives (0, 0.6, 0, 1), about 1.17 long.
                source.keyValues.PushBack(kind == 1 ? core::Float4(0, 0.3f * static_cast<f32>(k), 0, 1)
                                                    : core::Float4(1, static_cast<f32>(k), 0, 0));
            }
        }
        source.eventTimes.PushBack(0.25f);
        // This event sits exactly on the clip's duration, the boundary where a looping clip wraps.
        source.eventTimes.PushBack(1.0f);
        source.eventNames.PushBack(core::WideString("step"));
        source.eventNames.PushBack(core::WideString("loop"));
        // The three root arrays are parallel and grow together, one entry each per key at 0, 0.5
        // and 1 second. Without root motion they stay empty and all the flags keep their false
        // defaults.
        if (rootMotion)
        {
            source.rootMotion.rootBone = core::StringView("hips");
            source.rootMotion.rootHorizontal = true;
            source.rootMotion.rootYaw = true;
            for (int k = 0; k < 3; ++k)
            {
                source.rootTimes.PushBack(0.5f * static_cast<f32>(k));
                source.rootPositions.PushBack(core::Float3(0, 0, static_cast<f32>(k)));
                source.rootYaws.PushBack(0.1f * static_cast<f32>(k));
            }
        }
        return source;
    }

    // Builds two layers that each hold an idle and a move state and one transition between them.
    // Several parallel arrays are left shorter than their partners: two parameters come with one
    // float and no ints or bools.
    animation::AnimationGraphSource Graph()
    {
        animation::AnimationGraphSource source;
        source.paramNames.PushBack(core::WideString("speed"));
        source.paramNames.PushBack(core::WideString("jump"));
        source.paramTypes.PushBack(0);
        source.paramTypes.PushBack(3);
        source.paramFloats.PushBack(0.5f);
        for (int l = 0; l < 2; ++l)
        {
            animation::GraphLayerDesc layer;
            layer.name = core::StringView(l == 0 ? "base" : "upper");
            layer.weight = l == 0 ? 1.0f : 0.5f;
            if (l == 1)
            {
                // Only the upper layer has a mask, and its second weight lies above 1.
                layer.maskWeights.PushBack(0.0f);
                layer.maskWeights.PushBack(1.5f);
            }
            animation::GraphStateDesc idle;
            idle.name = core::StringView("idle");
            idle.node.clipRef = core::Guid(1, 2);
            animation::GraphStateDesc move;
            move.name = core::StringView("move");
            // The base layer's node gets kind 1 and the upper layer's kind 2, while the same
            // entries are filled for both, since a node stores every field whatever its kind.
            move.node.kind = static_cast<u8>(1 + l);
            move.node.paramIndex = 0;
            // The entries are uneven: thresholds run downwards (1, then 0), two clips share one
            // position, and the second clip id is a default Guid.
            move.node.entryThresholds.PushBack(1.0f);
            move.node.entryThresholds.PushBack(0.0f);
            move.node.entryPositions.PushBack(core::Float2(1, 0));
            move.node.entryClips.PushBack(core::Guid(1, 3));
            move.node.entryClips.PushBack(core::Guid());
            // The push order sets the state indices, idle 0 and move 1, which the transition below
            // refers to.
            layer.states.PushBack(idle);
            layer.states.PushBack(move);
            animation::GraphTransitionDesc transition;
            transition.src = 0;
            transition.dst = 1;
            animation::GraphConditionDesc condition;
            condition.op = 2;
            condition.threshold = 0.1f;
            transition.conditions.PushBack(condition);
            layer.transitions.PushBack(transition);
            source.layers.PushBack(layer);
        }
        return source;
    }
    // A door's opening, a turn, a tint and a float on a skeletal component's speed; one channel
    // out of order and one key of an unknown interpolation.
    animation::PropertyAnimationClipSource PropertyClip()
    {
        animation::PropertyAnimationClipSource source;
        source.duration = 2.0f;
        auto track = [&source](const char* component, const char* path, u8 kind) {
            source.trackComponent.PushBack(core::WideString(component));
            source.trackPath.PushBack(core::WideString(path));
            source.trackKind.PushBack(kind);
            // The rotation range is fixed here, before its keys exist. A track of kind 2 promises
            // two, so the caller must push exactly two time and value pairs before the next track
            // of that kind.
            source.trackQuatStart.PushBack(static_cast<u32>(source.quatTime.Size()));
            source.trackQuatCount.PushBack(kind == 2 ? 2 : 0);
        };
        auto channel = [&source](std::initializer_list<f32> times, u8 interp) {
            // A channel records only its key range, not its track, so channels must be added in
            // track order. The position channels start at keys 0, 2 and 5, and the first color
            // channel at 6.
            source.channelKeyStart.PushBack(static_cast<u32>(source.keyTime.Size()));
            source.channelKeyCount.PushBack(static_cast<u32>(times.size()));
            for (f32 t : times)
            {
                source.keyTime.PushBack(t);
                source.keyValue.PushBack(t * 2.0f);
                source.keyTangentIn.PushBack(0.5f);
                source.keyTangentOut.PushBack(-0.5f);
                source.keyInterp.PushBack(interp);
                source.keyTangentMode.PushBack(interp == 2 ? 1 : 0);
            }
        };
        track("Transform", "position", 1);
        channel({0.0f, 1.0f}, 1);
        // The times are stored as 1, 0, 2, while PropertyAnimationClipFuzz requires every built
        // channel to have non-decreasing times.
        channel({1.0f, 0.0f, 2.0f}, 2);
        channel({0.5f}, 7);
        track("Transform", "rotation", 2);
        source.quatTime.PushBack(0.0f);
        source.quatValue.PushBack(core::Quaternion());
        source.quatTime.PushBack(1.0f);
        source.quatValue.PushBack(core::Quaternion(0, 1, 0, 0));
        track("Light", "color", 3);
        for (int c = 0; c < 4; ++c)
            channel({0.0f, 2.0f}, 0);
        track("SkeletalAnimationComponent", "speed", 0);
        channel({0.0f, 2.0f}, 1);
        return source;
    }

    // Scene documents with the three playing components, in both encodings.
    bool SeedScenes(const std::string& dir)
    {
        bool ok = true;
        std::filesystem::create_directories(dir + "/AnimationComponentFuzz");
        for (bool withGraph : {false, true})
        {
            for (bool text : {false, true})
            {
                scene::Scene scene(core::DefaultAllocator(), "seed");
                animfuzz::Equip(scene);
                animfuzz::BuildSeedScene(scene, withGraph);
                core::MemoryStream stream;
                // The saved document is the whole input here; unlike in Seed, no steering byte
                // goes in front.
                ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
                std::string path = dir + "/AnimationComponentFuzz/scene" + (withGraph ? "-graph" : "") + (text ? "-xml" : "-bin");
                ok = fuzz::SaveSeed(path, stream.Data().Data(), stream.Data().Size()) && ok;
            }
        }
        return ok;
    }

    // Scene documents with the IK and attachment components, in both encodings.
    bool SeedIkScenes(const std::string& dir)
    {
        bool ok = true;
        std::filesystem::create_directories(dir + "/IkComponentFuzz");
        // Four combinations of script and encoding are saved, and the plain text one also yields a
        // fifth file holding the older aim records.
        for (bool script : {false, true})
        {
            for (bool text : {false, true})
            {
                scene::Scene scene(core::DefaultAllocator(), "seed");
                animfuzz::Equip(scene);
                animfuzz::BuildIkSeedScene(scene, script);
                core::MemoryStream stream;
                ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
                std::string path = dir + "/IkComponentFuzz/ik" + (script ? "-script" : "") + (text ? "-xml" : "-bin");
                ok = fuzz::SaveSeed(path, stream.Data().Data(), stream.Data().Size()) && ok;
                if (!text || script)
                    continue;
                // The aims as data version 0 wrote them: one "maxAngle" (the only version-1 records).
                std::string old(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
                // The search resumes after the inserted text, so a replacement that contains the
                // pattern is not matched again. The pattern must not be empty, as an empty one is
                // found at every position and the loop would never end.
                auto replaceAll = [&old](const std::string& from, const std::string& to) {
                    for (usize at = old.find(from); at != std::string::npos; at = old.find(from, at + to.size()))
                        old.replace(at, from.size(), to);
                };
                // Both patterns have to match the XML writer's spelling exactly; a pattern that is
                // not found leaves the text as it was and does not affect ok.
                replaceAll("<u32 name=\"version\">1</u32>", "<u32 name=\"version\">0</u32>");
                replaceAll("name=\"maxTurn\"", "name=\"maxAngle\"");
                ok = fuzz::SaveSeed(dir + "/IkComponentFuzz/ik-aim-v0-xml", reinterpret_cast<const u8*>(old.data()), old.size()) &&
                     ok;
            }
        }
        return ok;
    }
} // namespace

// Exits with 0 when every seed was saved, 1 when any failed and 2 without a directory argument. A
// failure does not stop the run, and each group of types is registered before the seeds that use
// it.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: AnimationSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = argv[1];
    animation::RegisterAnimationTypes();
    bool ok = true;
    animation::SkeletonSource skeleton = Skeleton();
    ok = Seed(dir, "SkeletonSourceFuzz", "skeleton", 0, skeleton) && ok;
    animation::SkeletonSource empty;
    ok = Seed(dir, "SkeletonSourceFuzz", "empty", 0, empty) && ok;
    animation::AnimationClipSource clip = Clip(true);
    ok = Seed(dir, "AnimationClipFuzz", "clip-root", 5, clip) && ok;
    animation::AnimationClipSource plain = Clip(false);
    // Clip sets isLooping, so the play-once seed has to clear it.
    plain.isLooping = false;
    ok = Seed(dir, "AnimationClipFuzz", "clip-once", 3, plain) && ok;
    // Tracks that name the same keys again: the whole pool many times over, and two ranges that
    // share their middle keys. Both are refused when built.
    animation::AnimationClipSource repeated = Clip(false);
    for (u32 t = 0; t < 64; ++t)
    {
        repeated.trackBone.PushBack(static_cast<i32>(t % 4));
        repeated.trackKind.PushBack(static_cast<u8>(t % 3));
        repeated.trackInterp.PushBack(1);
        repeated.trackStart.PushBack(0);
        // The loop adds no keys, so this stays 9: each of the 64 extra tracks claims keys 0-8,
        // which the first three tracks already divide among themselves.
        repeated.trackCount.PushBack(static_cast<u32>(repeated.keyTimes.Size()));
    }
    ok = Seed(dir, "AnimationClipFuzz", "clip-overlap-all", 3, repeated) && ok;
    animation::AnimationClipSource sharing = Clip(false);
    if (sharing.keyTimes.Size() >= 3)
    {
        sharing.trackBone.PushBack(1);
        sharing.trackKind.PushBack(1);
        sharing.trackInterp.PushBack(0);
        // Claims keys 1 and 2, which the first track (keys 0-2) also holds. The range lies inside
        // the pool, so the refusal comes from the sharing and not from a bad range.
        sharing.trackStart.PushBack(1);
        sharing.trackCount.PushBack(2);
    }
    ok = Seed(dir, "AnimationClipFuzz", "clip-overlap-middle", 3, sharing) && ok;
    animation::AnimationGraphSource graph = Graph();
    ok = Seed(dir, "AnimationGraphSourceFuzz", "graph", 0, graph) && ok;
    animation::RegisterPropertyAnimationTypes();
    animation::PropertyAnimationClipSource property = PropertyClip();
    // PropertyAnimationClipFuzz takes the loop mode from the low two bits and a reversed speed
    // from the next. Byte 1 gives mode 1 at speed 1; byte 6 gives mode 2 at speed -1.5.
    ok = Seed(dir, "PropertyAnimationClipFuzz", "clip-loop", 1, property) && ok;
    ok = Seed(dir, "PropertyAnimationClipFuzz", "clip-pingpong", 6, property) && ok;
    animation::RegisterAnimationComponentTypes();
    ok = SeedScenes(dir) && ok;
    ok = SeedIkScenes(dir) && ok;
    return ok ? 0 : 1;
}
