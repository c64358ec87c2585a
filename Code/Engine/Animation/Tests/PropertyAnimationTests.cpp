// Property animation: building clips from their stored form, sampling tracks, the animator's time
// and loop modes, and the animator storage binding and writing values in a scene.

#include "AnimationTestSupport.h"

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/PropertyAnimator.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Scene/Scene.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace animation;

namespace
{
    // Writes the source as an XML document and returns its text. Finish runs before the bytes are
    // copied, so the string holds the completed document. The length is passed explicitly, so the
    // stream needs no terminating zero.
    std::string WriteXml(core::ISerializable& source)
    {
        core::MemoryStream text;
        core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(text, core::SerializeMode::Write);
        source.Serialize(*writer->serializer);
        writer->Finish(text);
        return std::string(reinterpret_cast<const char*>(text.Data().Data()), text.Data().Size());
    }

    // Reads a document back into an existing object. False means either that no reader could be
    // made, in which case the object is untouched, or that the serializer reported an error after
    // Serialize had already run on it.
    bool ReadXml(const std::string& document, core::ISerializable& into)
    {
        core::MemoryStream input;
        input.Write(document.data(), document.size());
        // Writing leaves the stream position at the end, so without this rewind the reader would
        // start after the document.
        input.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
        if (!reader || reader->serializer == nullptr)
            return false;
        into.Serialize(*reader->serializer);
        return reader->serializer->Ok();
    }

    struct Key
    {
        f32 time;
        f32 value;
        // The sampling cases below show how the stored byte plays: 0 holds the left key's value, 1
        // is linear, and an unknown value such as 7 is treated as linear.
        u8 interp = 1;
    };

    // Appends a channel of keys to the source.
    void AddChannel(PropertyAnimationClipSource& s, const std::vector<Key>& keys)
    {
        // The start is taken before the keys are appended, so it is the index of this channel's
        // first key. After a first channel of four keys, the next one records start 4. An empty
        // list still adds an entry with count 0, which holds the place of an unkeyed channel.
        s.channelKeyStart.PushBack(static_cast<u32>(s.keyTime.Size()));
        s.channelKeyCount.PushBack(static_cast<u32>(keys.size()));
        for (const Key& k : keys)
        {
            s.keyTime.PushBack(k.time);
            s.keyValue.PushBack(k.value);
            // All six key arrays grow by one per key, so index k means the same key in each of
            // them. Tests that want other tangents or modes overwrite the entries at that index
            // afterwards.
            s.keyTangentIn.PushBack(0.0f);
            s.keyTangentOut.PushBack(0.0f);
            s.keyInterp.PushBack(k.interp);
            s.keyTangentMode.PushBack(0);
        }
    }

    // Appends a track without any keys. Channels carry no track index: the clip hands them out in
    // track order, one for a Float, three for a Float3 and none for a Quaternion. The AddChannel
    // calls must therefore follow the order of the tracks.
    void AddTrack(PropertyAnimationClipSource& s, const char* component, const char* path, PropertyTrackKind kind)
    {
        s.trackComponent.PushBack(core::WideString(component));
        s.trackPath.PushBack(core::WideString(path));
        s.trackKind.PushBack(static_cast<u8>(kind));
        // The start points at the current end of the quaternion keys and the count is 0. A test
        // that wants rotation keys pushes them itself and sets the count, and also the start if
        // several tracks were added before their keys.
        s.trackQuatStart.PushBack(static_cast<u32>(s.quatTime.Size()));
        s.trackQuatCount.PushBack(0);
    }

    core::Ref<PropertyAnimationClipResource> Build(const PropertyAnimationClipSource& source)
    {
        core::Ref<PropertyAnimationClipResource> clip = core::MakeRef<PropertyAnimationClipResource>(core::DefaultAllocator());
        clip->FromSource(source);
        return clip;
    }

    // Copies the key times into a std::vector, which can be compared with a literal list in one
    // expectation, so order and length are checked together.
    std::vector<f32> Times(const core::Array<core::CurveKey>& keys)
    {
        std::vector<f32> t;
        for (const core::CurveKey& k : keys)
            t.push_back(k.time);
        return t;
    }

    std::vector<f32> Values(const core::Array<core::CurveKey>& keys)
    {
        std::vector<f32> v;
        for (const core::CurveKey& k : keys)
            v.push_back(k.value);
        return v;
    }
} // namespace

// ---- clips

TEST(PropertyAnimationClip, SourcesBuildSortedChannelsAndConsumeChannelsByKind)
{
    PropertyAnimationClipSource source;
    source.duration = 2.0f;
    // An unsorted channel: equal times keep their stored order.
    AddTrack(source, "Transform", "scale", PropertyTrackKind::Float);
    AddChannel(source, {{2, 20}, {1, 11}, {0, 0}, {1, 12}});
    // Each tangent encodes the stored index of its key, 100 + k for in and 200 + k for out, so a
    // tangent that lands on the wrong key or the wrong side shows up as a wrong number.
    for (usize k = 0; k < 4; ++k)
    {
        source.keyTangentIn[k] = 100.0f + static_cast<f32>(k);
        source.keyTangentOut[k] = 200.0f + static_cast<f32>(k);
    }
    // A quaternion track takes no channel entry.
    AddTrack(source, "Transform", "rotation", PropertyTrackKind::Quaternion);
    source.trackQuatStart[1] = 0;
    source.trackQuatCount[1] = 2;
    source.quatTime.PushBack(0.0f);
    source.quatValue.PushBack(core::Quaternion());
    source.quatTime.PushBack(1.0f);
    source.quatValue.PushBack(core::Quaternion(0, 1, 0, 0));
    AddTrack(source, "Transform", "position", PropertyTrackKind::Float3);
    AddChannel(source, {{0, 1}});
    AddChannel(source, {{0, 2}, {1, 3, 7}});
    AddChannel(source, {{0, 3}});
    // An unknown kind becomes Float and takes the next (missing) channel.
    AddTrack(source, "Transform", "x", static_cast<PropertyTrackKind>(9));

    core::Ref<PropertyAnimationClipResource> clip = Build(source);
    ASSERT_EQ(clip->tracks.Size(), 4u);
    EXPECT_EQ(Times(clip->tracks[0].channels[0]), (std::vector<f32>{0, 1, 1, 2}));
    EXPECT_EQ(Values(clip->tracks[0].channels[0]), (std::vector<f32>{0, 11, 12, 20}));
    // Each key keeps its own two tangents through the sort, in and out apart.
    auto tangents = [](const core::Array<core::CurveKey>& keys) {
        std::vector<f32> t;
        for (const core::CurveKey& k : keys)
        {
            t.push_back(k.tangentIn);
            t.push_back(k.tangentOut);
        }
        return t;
    };
    // Sorting the times 2, 1, 0, 1 stably puts the stored keys in the order 2, 1, 3, 0, which
    // gives the pairs 102/202, 101/201, 103/203 and 100/200.
    const std::vector<f32> sortedTangents = {102, 202, 101, 201, 103, 203, 100, 200};
    EXPECT_EQ(tangents(clip->tracks[0].channels[0]), sortedTangents);
    EXPECT_EQ(clip->tracks[1].rotationKeys.Size(), 2u);
    // The rotation track sits between two tracks that use channels. If it consumed one, the
    // position track would start a channel late and its first value would be 2 instead of 1.
    EXPECT_TRUE(clip->tracks[1].channels[0].IsEmpty());
    EXPECT_EQ(Values(clip->tracks[2].channels[0]), (std::vector<f32>{1}));
    EXPECT_EQ(Values(clip->tracks[2].channels[1]), (std::vector<f32>{2, 3}));
    EXPECT_EQ(Values(clip->tracks[2].channels[2]), (std::vector<f32>{3}));
    // keyInterp 7 plays linearly.
    EXPECT_EQ(clip->tracks[2].channels[1][1].interpolation, core::CurveKeyInterpolation::Linear);
    EXPECT_EQ(clip->tracks[3].kind, PropertyTrackKind::Float);
    EXPECT_TRUE(clip->tracks[3].channels[0].IsEmpty());
    EXPECT_EQ(clip->EndTime(), 2.0f);

    // The capture rebuilds the same tracks.
    PropertyAnimationClipSource captured;
    clip->ToSource(captured);
    core::Ref<PropertyAnimationClipResource> again = Build(captured);
    ASSERT_EQ(again->tracks.Size(), 4u);
    // All four channel slots of every track are compared, whatever its kind, so a slot that was
    // empty must also come back empty.
    for (usize i = 0; i < 4; ++i)
        for (usize j = 0; j < 4; ++j)
            EXPECT_EQ(Values(again->tracks[i].channels[j]), Values(clip->tracks[i].channels[j])) << i << " " << j;
    EXPECT_EQ(again->tracks[1].rotationKeys.Size(), 2u);
    EXPECT_EQ(tangents(again->tracks[0].channels[0]), sortedTangents);
}

TEST(PropertyAnimationClip, KeyRangesNeverReadPastTheStoredKeys)
{
    struct Case
    {
        u32 start;
        u32 count;
        usize keys;
    };
    // A start near the top of the 32-bit range must not wrap around into the keys; a huge count
    // reads only the keys there are.
    const Case cases[] = {{0xFFFFFFFFu, 2, 0}, {0, 0xFFFFFFFFu, 3}, {2, 5, 1}, {3, 1, 0}};
    for (const Case& c : cases)
    {
        PropertyAnimationClipSource source;
        AddTrack(source, "Transform", "scale", PropertyTrackKind::Float);
        AddChannel(source, {{0, 1}, {1, 2}, {2, 3}});
        // The real range is overwritten after the keys are stored, so the three keys stay in
        // place. For the first case, 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which a simple end
        // check would accept. Start 2 with count 5 leaves only the last key, and start 3 is just
        // past the end and leaves none.
        source.channelKeyStart[0] = c.start;
        source.channelKeyCount[0] = c.count;
        EXPECT_EQ(Build(source)->tracks[0].channels[0].Size(), c.keys) << c.start << " " << c.count;
    }
}

TEST(PropertyAnimationClip, DocumentsWithoutTangentModesLoad)
{
    PropertyAnimationClipSource source;
    source.duration = 1.0f;
    AddTrack(source, "Transform", "scale", PropertyTrackKind::Float);
    AddChannel(source, {{0, 1}, {1, 2}});
    // Mode 2 is a known mode and builds as Smooth, while 9 is outside the known ones and builds as
    // Broken.
    source.keyTangentMode[0] = 2;
    source.keyTangentMode[1] = 9;
    std::string text = WriteXml(source);
    PropertyAnimationClipSource read;
    ASSERT_TRUE(ReadXml(text, read));
    // Writing what was read must give identical text, so the unknown mode 9 has to survive loading
    // as it is. It is mapped to Broken only when the clip is built.
    EXPECT_EQ(WriteXml(read), text);
    core::Ref<PropertyAnimationClipResource> clip = Build(read);
    EXPECT_EQ(clip->tracks[0].channels[0][0].tangentMode, core::CurveTangentMode::Smooth);
    EXPECT_EQ(clip->tracks[0].channels[0][1].tangentMode, core::CurveTangentMode::Broken);

    usize at = text.find("name=\"keyTangentMode\"");
    ASSERT_NE(at, std::string::npos);
    // Goes back from the attribute to the '<' that opens its element, drops that element and
    // everything after it, and closes the root again. This works as long as the element sits
    // directly under the root and the keys themselves are written before it.
    std::string older = text.substr(0, text.rfind('<', at)) + "</root>";
    PropertyAnimationClipSource old;
    ASSERT_TRUE(ReadXml(older, old));
    // A missing field is not a read error. The array stays empty although there are two keys, so
    // building the clip must not index it by key.
    EXPECT_TRUE(old.keyTangentMode.IsEmpty());
    core::Ref<PropertyAnimationClipResource> oldClip = Build(old);
    ASSERT_EQ(oldClip->tracks[0].channels[0].Size(), 2u);
    for (const core::CurveKey& k : oldClip->tracks[0].channels[0])
        EXPECT_EQ(k.tangentMode, core::CurveTangentMode::Broken);
}

TEST(PropertyAnimationClip, TracksSampleEdgesAndKeepUnkeyedChannels)
{
    PropertyAnimationTrack track;
    track.kind = PropertyTrackKind::Float;
    struct Case
    {
        std::vector<Key> keys;
        f32 t;
        f32 value;
    };
    // Times outside the keys give the nearest end value, and 0.25 between 0 and 4 gives 1. In the
    // last case the first two keys are so close that the segment counts as a step: the result is
    // the right key's 8, where interpolation would give 0.4 * 8 = 3.2.
    const Case cases[] = {
        {{{1, 5}}, 0, 5},
        {{{1, 5}}, 9, 5},
        {{{0, 0}, {1, 4}}, -1, 0},
        {{{0, 0}, {1, 4}}, 2, 4},
        {{{0, 0}, {1, 4}}, 0.25f, 1},
        {{{0, 0, 7}, {1, 4}}, 0.5f, 2},
        {{{0, 0, 0}, {1, 4}}, 0.5f, 0},
        {{{0, 0}, {0.0000005f, 8}, {1, 8}}, 0.0000002f, 8},
    };
    for (const Case& c : cases)
    {
        PropertyAnimationClipSource source;
        AddTrack(source, "Transform", "scale", PropertyTrackKind::Float);
        AddChannel(source, c.keys);
        core::Ref<PropertyAnimationClipResource> clip = Build(source);
        core::Variant v = clip->tracks[0].Sample(c.t);
        ASSERT_TRUE(v.Is<f32>());
        EXPECT_NEAR(v.Get<f32>(), c.value, 1e-5f) << c.keys.size() << " keys at " << c.t;
    }

    // Only keyed channels replace the current value's parts.
    PropertyAnimationClipSource source;
    AddTrack(source, "Transform", "position", PropertyTrackKind::Float3);
    AddChannel(source, {{0, 7}});
    // The empty channels keep the places of y and z. Without them, the channels of the color track
    // would be taken for this position.
    AddChannel(source, {});
    AddChannel(source, {});
    AddTrack(source, "Light", "color", PropertyTrackKind::Color);
    AddChannel(source, {{0, 0.5f}});
    AddChannel(source, {{0, 0.25f}});
    AddChannel(source, {{0, 0.125f}});
    AddTrack(source, "Transform", "rotation", PropertyTrackKind::Quaternion);
    core::Ref<PropertyAnimationClipResource> clip = Build(source);
    core::Variant moved = clip->tracks[0].SampleOnto(0.5f, core::Variant(core::Float3(1, 2, 3)));
    animtest::ExpectNear(moved.Get<core::Float3>(), core::Float3(7, 2, 3));
    // The color track has keys for three channels only, so alpha comes from the current value, 0.3
    // here. When the current value is not a color, as with the plain float below, alpha falls back
    // to 1 and the keyed parts still apply.
    core::Color tint{0.9f, 0.9f, 0.9f, 0.3f};
    EXPECT_EQ(clip->tracks[1].SampleOnto(0, core::Variant(tint)).Get<core::Color>().a, 0.3f);
    EXPECT_EQ(clip->tracks[1].SampleOnto(0, core::Variant(1.0f)).Get<core::Color>().a, 1.0f);
    EXPECT_EQ(clip->tracks[1].SampleOnto(0, core::Variant(1.0f)).Get<core::Color>().g, 0.25f);
    core::Quaternion turned(0, 1, 0, 0);
    animtest::ExpectNear(clip->tracks[2].SampleOnto(0, core::Variant(turned)).Get<core::Quaternion>(), turned);
    // A Float track without keys hands back the current value.
    PropertyAnimationTrack bare;
    bare.kind = PropertyTrackKind::Float;
    EXPECT_EQ(bare.SampleOnto(0.5f, core::Variant(0.7f)).Get<f32>(), 0.7f);
}

TEST(PropertyAnimationClip, RotationKeysSampleTheirSegmentAndCountTowardTheEnd)
{
    const core::Quaternion a;
    const core::Quaternion b = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), 1.0f);
    // Unevenly spaced turns, so that the first segment carried on would miss the second.
    const core::Quaternion c = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), 3.0f);
    struct Case
    {
        const char* what;
        std::vector<f32> times;
        f32 t;
        // The expected turn about y.
        f32 angle;
    };
    // In the first case, 1.5 lies halfway between the turns 1 and 3, which gives 2, while
    // extending the first segment would give 1.5. In the second, the near-coincident keys give the
    // right key's turn of 1, not the interpolated 0.4.
    const Case cases[] = {
        {"the second segment of three keys", {0.0f, 1.0f, 2.0f}, 1.5f, 2.0f},
        {"keys 0.0000005 s apart give the right one between them", {0.0f, 0.0000005f, 1.0f}, 0.0000002f, 1.0f},
    };
    for (const Case& k : cases)
    {
        PropertyAnimationClipSource source;
        AddTrack(source, "Transform", "rotation", PropertyTrackKind::Quaternion);
        // No quaternion keys existed when the track was added, so its start is already 0 and only
        // the count has to be set.
        source.trackQuatCount[0] = 3;
        const core::Quaternion values[3] = {a, b, c};
        for (usize i = 0; i < 3; ++i)
        {
            source.quatTime.PushBack(k.times[i]);
            source.quatValue.PushBack(values[i]);
        }
        core::Ref<PropertyAnimationClipResource> clip = Build(source);
        animtest::ExpectNear(clip->tracks[0].SampleRotation(k.t),
                             core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), k.angle), 1e-4f);
        // The source sets no duration here, so the end time has to come from the rotation keys.
        EXPECT_EQ(clip->EndTime(), k.times[2]) << k.what << ": the last rotation key ends the clip";
    }

    // Two rotation tracks survive the capture, each with its own keys.
    PropertyAnimationClipSource two;
    AddTrack(two, "Transform", "rotation", PropertyTrackKind::Quaternion);
    AddTrack(two, "Light", "turn", PropertyTrackKind::Quaternion);
    // Both tracks were added before any quaternion key was pushed, so both starts were recorded as
    // 0. The second has to be moved to 1 by hand or it would share the first track's key.
    two.trackQuatStart[0] = 0;
    two.trackQuatCount[0] = 1;
    two.trackQuatStart[1] = 1;
    two.trackQuatCount[1] = 1;
    two.quatTime.PushBack(0.0f);
    two.quatValue.PushBack(b);
    two.quatTime.PushBack(0.0f);
    two.quatValue.PushBack(c);
    PropertyAnimationClipSource captured;
    Build(two)->ToSource(captured);
    core::Ref<PropertyAnimationClipResource> again = Build(captured);
    ASSERT_EQ(again->tracks.Size(), 2u);
    // The second track must return c. If the capture wrote the same start for both tracks, it
    // would return b.
    animtest::ExpectNear(again->tracks[1].SampleRotation(0.0f), c);

    // Keys stored without interpolation bytes play linearly.
    PropertyAnimationClipSource plain;
    AddTrack(plain, "Transform", "scale", PropertyTrackKind::Float);
    AddChannel(plain, {{0, 0}, {1, 4}});
    // The interpolation array is now shorter than the key arrays, so the build must supply a
    // default for each key. Linear gives 2 at the midpoint, where a held key would give 0.
    plain.keyInterp.Clear();
    EXPECT_NEAR(Build(plain)->tracks[0].Sample(0.5f).Get<f32>(), 2.0f, 1e-5f);
}

// ---- the animator's time

TEST(PropertyAnimator, AdvanceFollowsTheLoopMode)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Case
    {
        PropertyLoopMode mode;
        f32 speed;
        f32 start;
        f32 dt;
        f32 sample;
        bool playing;
        i8 direction;
    };
    // Every case uses a 2 s clip. Once clamps 2.5 to 2 and -0.5 to 0, and stops. Loop wraps 2.5 to
    // 0.5 and -0.5 to 1.5. PingPong reflects 2.5 to 4 - 2.5 = 1.5 and flips the direction. The
    // unknown mode 5 neither clamps nor wraps, so it returns 2.5 and keeps playing.
    const Case cases[] = {
        {PropertyLoopMode::Once, 1, 1.5f, 1.0f, 2.0f, false, 1},
        {PropertyLoopMode::Once, -1, 0.5f, 1.0f, 0.0f, false, 1},
        {PropertyLoopMode::Once, 1, 0.5f, 1.0f, 1.5f, true, 1},
        {PropertyLoopMode::Loop, 1, 2.0f, 0.5f, 0.5f, true, 1},
        {PropertyLoopMode::Loop, 1, 0.0f, -0.5f, 1.5f, true, 1},
        {PropertyLoopMode::PingPong, 1, 2.0f, 0.5f, 1.5f, true, -1},
        // setTime(10) on a 2 s clip, then a frame of 0.25 s.
        {PropertyLoopMode::Loop, 1, 10.0f, 0.25f, 0.25f, true, 1},
        {PropertyLoopMode::Once, 1, 10.0f, 0.25f, 2.0f, false, 1},
        // Steps that are not finite change nothing.
        {PropertyLoopMode::Loop, 1, 0.5f, nan, 0.5f, true, 1},
        {PropertyLoopMode::Loop, nan, 0.5f, 0.25f, 0.5f, true, 1},
        {PropertyLoopMode::PingPong, inf, 0.5f, 0.25f, 0.5f, true, 1},
        {static_cast<PropertyLoopMode>(5), 1, 1.5f, 1.0f, 2.5f, true, 1},
    };
    for (const Case& c : cases)
    {
        PropertyAnimatorComponent a;
        a.loopMode = c.mode;
        a.speed = c.speed;
        a.Play();
        // The time is set after Play because Play rewinds to 0 and would discard it.
        a.SetTime(c.start);
        EXPECT_NEAR(a.Advance(2.0f, c.dt), c.sample, 1e-5f) << int(c.mode) << " from " << c.start << " by " << c.dt;
        EXPECT_EQ(a.IsPlaying(), c.playing) << int(c.mode) << " from " << c.start;
        EXPECT_EQ(a.direction, c.direction) << int(c.mode) << " from " << c.start;
    }
    // A ping-pong player on its way back plays forward again from the start.
    PropertyAnimatorComponent back;
    back.loopMode = PropertyLoopMode::PingPong;
    back.Play();
    back.SetTime(2.0f);
    back.Advance(2.0f, 0.5f);
    ASSERT_EQ(back.direction, -1);
    back.Play();
    EXPECT_EQ(back.direction, 1);
    // The player stood at 1.5 and was counting down. A result of 0.25 needs both a rewind to 0 and
    // a forward direction, since a missing rewind would give 1.75.
    EXPECT_NEAR(back.Advance(2.0f, 0.25f), 0.25f, 1e-5f);

    // Ping-pong counts down after turning, and turns back below 0.
    PropertyAnimatorComponent p;
    p.loopMode = PropertyLoopMode::PingPong;
    p.Play();
    p.SetTime(2.0f);
    p.Advance(2.0f, 0.5f);
    EXPECT_NEAR(p.Advance(2.0f, 0.5f), 1.0f, 1e-5f);
    // The player is at 1.0 and counting down, so the step reaches -0.5, which reflects to 0.5 and
    // sets the direction back to 1.
    EXPECT_NEAR(p.Advance(2.0f, 1.5f), 0.5f, 1e-5f);
    EXPECT_EQ(p.direction, 1);

    PropertyAnimatorComponent z;
    z.SetTime(1.0f);
    // For a clip of length 0 the sample time is 0 and the stored time is left alone, which also
    // avoids wrapping by a zero length. A NaN passed to SetTime is ignored too, while Stop does
    // rewind.
    EXPECT_EQ(z.Advance(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(z.Time(), 1.0f);
    z.SetTime(nan);
    EXPECT_EQ(z.Time(), 1.0f);
    z.Stop();
    EXPECT_EQ(z.Time(), 0.0f);

    // stop keeps the ping-pong direction: set back to 1 and resumed, it still counts down.
    PropertyAnimatorComponent down;
    down.loopMode = PropertyLoopMode::PingPong;
    down.Play();
    down.SetTime(2.0f);
    down.Advance(2.0f, 0.5f);
    ASSERT_EQ(down.direction, -1);
    down.Stop();
    down.SetTime(1.0f);
    // Resume keeps both the time and the direction, so the step goes from 1.0 down to 0.75. Play
    // would reset both and give 0.25.
    down.Resume();
    EXPECT_NEAR(down.Advance(2.0f, 0.25f), 0.75f, 1e-5f);
}

// ---- the storage in a scene

namespace
{
    // Collects the warnings of the PropertyAnimation category while it is in scope. It must exist
    // before the update that binds the clip. The destructor unregisters it so that the logger
    // keeps no pointer to a dead sink.
    class Warnings final : public core::LogSink
    {
    public:
        Warnings() { core::Logger::Get().AddSink(this); }
        ~Warnings() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The message is copied into an owning string, because the view need not stay valid
            // after Write returns.
            if (level == core::LogLevel::Warning && category == core::StringView("PropertyAnimation"))
                lines.push_back(std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // The static counter gives every call in the process a new id, so entities and clip references
    // never share one, even across tests.
    core::Guid NextGuid()
    {
        static u64 next = 0x7000;
        return core::Guid(0xA13, ++next);
    }

    // A clip moving the position from the origin to (2, 0, 0) over `duration`, plus extra tracks.
    core::Ref<PropertyAnimationClipResource> Slide(f32 duration, PropertyAnimationClipSource source = {})
    {
        // The source is taken by value, so the caller's extra tracks stay unchanged. They come
        // first and the position track is appended last, which makes its index equal to the number
        // of extra tracks. For a duration of 1, x is twice the time.
        source.duration = duration;
        AddTrack(source, "Transform", "position", PropertyTrackKind::Float3);
        AddChannel(source, {{0, 0}, {duration, 2}});
        AddChannel(source, {});
        AddChannel(source, {});
        return Build(source);
    }

    // A playing scene with one entity. Animate attaches an animator to that entity and must be
    // called before the first Update that is meant to move it.
    struct AnimatorScene
    {
        AnimatorScene() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), "props"))
        {
            // The systems are created first because Storage() dereferences the lookup without a
            // null check.
            CreateAnimationSceneSystems(scene.get());
            scene->SetPlaying(true);
            entity = scene->CreateEntity(NextGuid(), "door");
        }
        PropertyAnimatorStorage& Storage() { return *scene->GetSystem<PropertyAnimatorStorage>(); }
        PropertyAnimatorComponent& Animate(const core::Ref<PropertyAnimationClipResource>& clip)
        {
            PropertyAnimatorComponent& c = Storage().Add(entity);
            c.clip = resource::ResourceRef<PropertyAnimationClipResource>(NextGuid());
            // The object is set after the reference is assigned, since assigning a new reference
            // would replace it. The clip is supplied directly, so the id does not have to lead to
            // a stored resource.
            c.clip.SetObject(clip);
            return c;
        }
        f32 X() { return scene->GetLocalTransform(entity).position.x; }

        std::unique_ptr<scene::Scene> scene;
        scene::EntityHandle entity;
    };
} // namespace

TEST(PropertyAnimator, StorageIsFourthAndPlayOnly)
{
    AnimatorScene s;
    auto* storage = s.scene->GetSystem<PropertyAnimatorStorage>();
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->PlayOnly());
    EXPECT_EQ(storage->Order(), 0);
    // Lookup by type and lookup by name must lead to the same storage object. The name here is the
    // storage's own, which differs from the component type name that tracks use.
    EXPECT_EQ(s.scene->FindStorageByName(core::StringView("property_animator")), storage);
    EXPECT_EQ(std::string(core::TypeInfoOf<PropertyAnimatorComponent>()->name), "PropertyAnimatorComponent");
    EXPECT_EQ(std::string(core::TypeInfoOf<PropertyLoopMode>()->nameSpace), "rtti::engine::animation");
}

TEST(PropertyAnimator, PlaysOnceAndRestartsWithAReloadedClip)
{
    AnimatorScene s;
    PropertyAnimatorComponent& c = s.Animate(Slide(1.0f));
    c.loopMode = PropertyLoopMode::Once;
    // A position track writes the position alone: the rest of the local transform stays.
    core::Transform scaled;
    scaled.scale = core::Float3(3.0f, 3.0f, 3.0f);
    s.scene->SetLocalTransform(s.entity, scaled);
    s.scene->Update(0.5f);
    EXPECT_NEAR(s.X(), 1.0f, 1e-5f);
    animtest::ExpectNear(s.scene->GetLocalTransform(s.entity).scale, core::Float3(3.0f, 3.0f, 3.0f));
    // The time would reach 1.25, past the end of the 1 s clip, so it is clamped to 1.0, the last
    // key's x of 2 is written and playback stops.
    s.scene->Update(0.75f);
    EXPECT_NEAR(s.X(), 2.0f, 1e-5f);
    EXPECT_FALSE(c.IsPlaying());
    EXPECT_EQ(c.Time(), 1.0f);

    // A reloaded clip (another object behind the same reference) binds again and starts at 0.
    c.clip.SetObject(Slide(1.0f));
    // The player had stopped at 1.0. This one update notices the new object, rewinds, starts
    // playing and advances, so it ends at time 0.25 with x = 0.5.
    s.scene->Update(0.25f);
    EXPECT_TRUE(c.IsPlaying());
    EXPECT_NEAR(c.Time(), 0.25f, 1e-6f);
    EXPECT_NEAR(s.X(), 0.5f, 1e-5f);

    // An inactive entity keeps its values and time.
    s.scene->SetActive(s.entity, false);
    s.scene->Update(0.25f);
    EXPECT_NEAR(c.Time(), 0.25f, 1e-6f);
}

TEST(PropertyAnimator, AutoplayOffBindsButWritesNothing)
{
    AnimatorScene s;
    PropertyAnimatorComponent& c = s.Animate(Slide(1.0f));
    // Autoplay is switched off before the first update, because that update binds the clip and
    // would start it.
    c.autoplay = false;
    s.scene->Update(0.5f);
    EXPECT_EQ(c.bindings.Size(), 1u);
    EXPECT_FALSE(c.IsPlaying());
    EXPECT_EQ(s.X(), 0.0f);
    // The clip is already bound and the time has not moved, so playing from 0 for half a second
    // gives x = 1.
    c.Play();
    s.scene->Update(0.5f);
    EXPECT_NEAR(s.X(), 1.0f, 1e-5f);
}

TEST(PropertyAnimator, BindingWarnsOncePerDisabledTrack)
{
    AnimatorScene s;
    // The component must be on the entity before the first update, because binding looks up the
    // target of the speed track there.
    SkeletalAnimationComponent& skeletal = s.scene->GetSystem<SkeletalAnimationStorage>()->Add(s.entity);
    PropertyAnimationClipSource extra;
    // The first four extra tracks each fail for a different reason: a path into a part of a
    // property, an unknown property, a storage name in place of the component type name, and a
    // Float track on a Float3 property. The fifth is valid, and Slide adds the sixth.
    AddTrack(extra, "Transform", "position.x", PropertyTrackKind::Float);
    AddChannel(extra, {{0, 1}});
    AddTrack(extra, "SkeletalAnimationComponent", "tempo", PropertyTrackKind::Float);
    AddChannel(extra, {{0, 1}});
    AddTrack(extra, "skeletal_animation", "speed", PropertyTrackKind::Float);
    AddChannel(extra, {{0, 1}});
    AddTrack(extra, "Transform", "scale", PropertyTrackKind::Float);
    AddChannel(extra, {{0, 1}});
    AddTrack(extra, "SkeletalAnimationComponent", "speed", PropertyTrackKind::Float);
    AddChannel(extra, {{0, 0.5f}, {1, 1.5f}});
    Warnings warnings;
    PropertyAnimatorComponent& c = s.Animate(Slide(1.0f, extra));
    s.scene->Update(0.5f);
    // The second update must not log anything more. The whole list is compared below, so a
    // repeated warning would fail the test.
    s.scene->Update(0.25f);
    const std::vector<std::string> expected = {
        "track property 'Transform.position.x' not found - disabled",
        "track property 'tempo' not found on 'SkeletalAnimationComponent' - disabled",
        "track targets unknown component type 'skeletal_animation' - disabled",
        "track 'Transform.scale' kind does not match the property type - disabled",
    };
    EXPECT_EQ(warnings.lines, expected);
    // Disabled tracks keep their entry, so bindings stay parallel to the clip's tracks: 0 to 3 are
    // disabled, 4 and 5 are live.
    ASSERT_EQ(c.bindings.Size(), 6u);
    for (usize i = 0; i < 6; ++i)
        EXPECT_EQ(c.bindings[i].disabled, i <= 3) << i;
    // The component track writes through reflection; the transform track still moves the entity.
    EXPECT_NEAR(skeletal.speed, 1.25f, 1e-5f);
    // The two updates add up to 0.75 s, so x is 2 * 0.75 = 1.5 and the skeletal speed is 0.5 +
    // 0.75 = 1.25. The disabled tracks do not hold back the valid ones.
    EXPECT_NEAR(s.X(), 1.5f, 1e-5f);
    EXPECT_EQ(s.scene->GetLocalTransform(s.entity).scale.x, 1.0f);
}
