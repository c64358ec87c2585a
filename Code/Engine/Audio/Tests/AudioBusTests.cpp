/*
 * Checks bus, mix and effect behaviour by rendering short stereo blocks from an AudioEngine and
 * comparing single samples with a product of gains worked out by hand. The usual path is to apply
 * a layout or create mixes, Play a generated clip at 48000 Hz, call RenderForTest, and read the
 * interleaved result, where out[2 * i] is the left sample of frame i. Successive renders on one
 * engine continue the same voices, so a clip must be longer than the frames rendered before the
 * last sample check. One test opens a device through SDL's dummy driver instead of using null
 * mode.
 */
#include "Audio/AudioEngine.h"
#include "Audio/Mixer/Mixer.h"
#include "AudioTestSupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace audio;
using audio::test::LogCapture;
using audio::test::MakeClip;
using audio::test::Sine;

namespace
{
    // Null mode needs no audio device, so samples are pulled by RenderForTest alone. Each call
    // gives a fresh engine, which keeps voices, mix ids and filter state from leaking between
    // tests or cases.
    core::UniquePtr<AudioEngine> MakeNull()
    {
        AudioEngineDesc desc;
        desc.forceNullMode = true;
        return AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    }

    // Sets only the two names. Volume, mute and effects keep their defaults unless the test
    // changes them afterwards.
    AudioCustomBusDesc Custom(const char* name, const char* parent = "")
    {
        AudioCustomBusDesc bus;
        bus.name = core::WideString(core::StringView(name));
        bus.parent = core::WideString(core::StringView(parent));
        return bus;
    }

    // A clip whose first sample is 1 and the rest silence.
    core::Ref<AudioClip> Impulse(u64 frames)
    {
        // frames must be at least 1, since the first sample is written without a check.
        std::vector<f32> samples(frames, 0.0f);
        samples[0] = 1.0f;
        return MakeClip(samples, 1, 48000);
    }

    // Index of the first frame whose left sample is not zero, or -1.
    i64 FirstNonZero(const std::vector<f32>& stereo, u64 from = 0)
    {
        // from and the result count frames, not samples, hence the halved size and the doubled
        // index. Only the left channel is looked at.
        for (u64 i = from; i < stereo.size() / 2; ++i)
            if (stereo[i * 2] != 0.0f)
                return static_cast<i64>(i);
        return -1;
    }
} // namespace

TEST(AudioBuses, FixedBusVolumesMutesAndRange)
{
    auto engine = MakeNull();
    // Indices 4 and 7 lie past the fixed buses. The writes have no effect, and the getters answer
    // 0 and not muted.
    engine->SetBusVolume(4, 0.5f);
    engine->SetBusMuted(7, true);
    EXPECT_FLOAT_EQ(engine->BusVolume(4), 0.0f);
    EXPECT_FALSE(engine->IsBusMuted(7));
    engine->SetBusMuted(2, true);
    // The volume is set while the bus is muted and must still be there after unmuting, so mute and
    // volume have to be stored separately.
    engine->SetBusVolume(2, 0.3f);
    EXPECT_TRUE(engine->IsBusMuted(2));
    engine->SetBusMuted(2, false);
    EXPECT_FLOAT_EQ(engine->BusVolume(2), 0.3f);
    // A voice asking for a bus out of range is sent to bus 1, the Effects bus, rather than
    // refused.
    EXPECT_EQ(AudioEngine::VoiceBusIndex(9), 1);

    // The music bus carries its volume to the output.
    PlayParams params;
    params.bus = 2;
    // A constant clip makes any frame usable for a gain check. Its 4800 frames outlast the four
    // renders of 256 below.
    auto clip = MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000);
    engine->Play(clip, params);
    std::vector<f32> out(256 * 2);
    engine->RenderForTest(out.data(), 256);
    // Sample 100 is the left channel of frame 50: 0.5 x 0.3 = 0.15, with Master still at its
    // default of 1.
    EXPECT_NEAR(out[100], 0.5f * 0.3f, 1e-6f);
    engine->SetBusMuted(2, true);
    engine->RenderForTest(out.data(), 256);
    EXPECT_FLOAT_EQ(out[100], 0.0f);
    engine->SetBusVolume(2, 0.6f); // stored, not heard while muted
    engine->RenderForTest(out.data(), 256);
    EXPECT_FLOAT_EQ(out[100], 0.0f);
    // Every bus passes through Master.
    engine->SetBusMuted(2, false);
    engine->SetBusVolume(0, 0.5f);
    engine->RenderForTest(out.data(), 256);
    // The 0.6 stored during the mute takes effect now: 0.5 x 0.6 x 0.5 = 0.15.
    EXPECT_NEAR(out[100], 0.5f * 0.6f * 0.5f, 1e-6f);
}

// Compares the engine's output with a standalone BiquadNode fed the same impulse. An impulse
// response identifies both the filter kind and its cutoff, so a 2 Hz request has to match a 10 Hz
// filter while 3000 Hz passes unchanged.
TEST(AudioBuses, FilterEffectsAreTheirKindAtTheirClampedCutoff)
{
    struct Case
    {
        u8 kind;
        f32 frequencyHz;
        mixer::BiquadNode::Kind expectedKind;
        f32 expectedHz;
    } cases[] = {
        {1, 2.0f, mixer::BiquadNode::Kind::LowPass, 10.0f},
        {2, 2.0f, mixer::BiquadNode::Kind::HighPass, 10.0f},
        {2, 3000.0f, mixer::BiquadNode::Kind::HighPass, 3000.0f},
    };
    for (const Case& c : cases)
    {
        auto engine = MakeNull();
        AudioBusLayout layout;
        AudioBusEffectDesc effect;
        effect.kind = c.kind;
        effect.frequencyHz = c.frequencyHz;
        // Default PlayParams play through bus 1, so the effect has to sit there to be heard.
        layout.buses[1].effects.PushBack(effect);
        engine->ApplyBusLayout(layout);
        engine->Play(Impulse(8), PlayParams());
        std::vector<f32> out(64 * 2);
        engine->RenderForTest(out.data(), 64);
        // The same impulse through the expected filter alone.
        std::vector<f32> impulse(64 * 2, 0.0f), expected(64 * 2);
        // The mono clip reaches both output channels, so the reference input carries the impulse
        // on left and right.
        impulse[0] = impulse[1] = 1.0f;
        mixer::BiquadNode reference(c.expectedKind, 48000, c.expectedHz);
        reference.Process(impulse.data(), expected.data(), 64);
        for (usize i = 0; i < 64; ++i)
            ASSERT_NEAR(out[i * 2], expected[i * 2], 1e-6f) << int(c.kind) << " " << c.frequencyHz << " frame " << i;
    }

    // A reverb effect passes 1 - wet of the dry signal; its wet part starts later. The chain
    // still ends in Master.
    auto engine = MakeNull();
    AudioBusLayout layout;
    layout.buses[0].volume = 0.5f;
    AudioBusEffectDesc reverb;
    reverb.kind = 4;
    // Frame 0 holds only the dry part: (1 - 0.25) x Master 0.5 = 0.375.
    reverb.wetLevel = 0.25f;
    layout.buses[1].effects.PushBack(reverb);
    engine->ApplyBusLayout(layout);
    engine->Play(Impulse(8), PlayParams());
    std::vector<f32> out(64 * 2);
    engine->RenderForTest(out.data(), 64);
    EXPECT_NEAR(out[0], 0.75f * 0.5f, 1e-6f);
}

// Twelve entries go in and eight survive: the second 'Amb', 'Music', 'uI' and the unnamed one are
// dropped. Custom names are compared with case, so 'Amb', 'amb' and 'AMB' coexist, while fixed bus
// names match in any case, both as a clash and as a parent.
TEST(AudioBuses, LayoutMessagesAndParents)
{
    auto engine = MakeNull();
    AudioBusLayout layout;
    layout.customBuses.PushBack(Custom("Amb"));
    layout.customBuses.PushBack(Custom("amb", "EFFECTS"));
    layout.customBuses.PushBack(Custom("AMB", "Amb"));
    layout.customBuses.PushBack(Custom("Amb"));
    layout.customBuses.PushBack(Custom("Music"));
    layout.customBuses.PushBack(Custom("uI"));
    layout.customBuses.PushBack(Custom("Musical")); // starts like a fixed bus name, is not one
    layout.customBuses.PushBack(Custom(""));
    layout.customBuses.PushBack(Custom("Self", "Self"));
    layout.customBuses.PushBack(Custom("Lost", "Nowhere"));
    layout.customBuses.PushBack(Custom("A", "B"));
    layout.customBuses.PushBack(Custom("B", "A"));
    LogCapture log;
    engine->ApplyBusLayout(layout);
    EXPECT_EQ(engine->CustomBusCount(), 8u);
    EXPECT_TRUE(engine->HasCustomBus(core::StringView("Musical")));
    EXPECT_EQ(log.Count("Warning|Audio|bus layout: duplicate custom bus 'Amb' ignored"), 1u);
    EXPECT_EQ(log.Count("Warning|Audio|bus layout: custom bus 'Music' shadows a fixed bus - ignored"), 1u);
    EXPECT_EQ(log.Count("Warning|Audio|bus layout: custom bus 'uI' shadows a fixed bus - ignored"), 1u);
    EXPECT_EQ(log.Count("Warning|Audio|bus layout: custom bus 'Self' has unknown parent 'Self' - parented to Master"), 1u);
    EXPECT_EQ(log.Count("Warning|Audio|bus layout: custom bus 'Lost' has unknown parent 'Nowhere' - parented to Master"), 1u);
    EXPECT_EQ(log.Count("Warning|Audio|bus layout: custom bus 'A' is part of a parent CYCLE - parented to Master"), 1u);
    // Six warnings in total shows that the unnamed entry is dropped silently and that the A/B
    // cycle is reported once. Moving A to Master already breaks the loop, so B may keep A as its
    // parent.
    EXPECT_EQ(log.lines.size(), 6u);

    // Starts at a value that is no bus index, so the checks below prove that the call wrote to it.
    u8 fixed = 9;
    // A return of -1 means the parent is a fixed bus, whose index is placed in the second
    // argument: here 'EFFECTS' gives 1. Otherwise the result is the index of the parent custom
    // bus.
    EXPECT_EQ(engine->CustomBusParent("amb", fixed), -1);
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(engine->CustomBusParent("AMB", fixed), engine->FindCustomBus("Amb"));
    // A was taken out of the cycle, so it reports the fixed bus 0, Master.
    EXPECT_EQ(engine->CustomBusParent("A", fixed), -1);
    EXPECT_EQ(fixed, 0);
    EXPECT_EQ(engine->CustomBusParent("B", fixed), engine->FindCustomBus("A"));
    EXPECT_EQ(engine->CustomBusParent("Self", fixed), -1);
}

// One voice is kept alive through a series of layout changes, checking that ApplyBusLayout updates
// buses under playing voices instead of stopping them.
TEST(AudioBuses, ReapplyKeepsVoicesAndRemovalReroutesThem)
{
    auto engine = MakeNull();
    AudioBusLayout layout;
    layout.customBuses.PushBack(Custom("Amb"));
    layout.customBuses[0].volume = 0.5f;
    engine->ApplyBusLayout(layout);
    PlayParams params;
    params.customBus = core::WideString(core::StringView("Amb"));
    auto clip = MakeClip(std::vector<f32>(48000, 0.5f), 1, 48000);
    const VoiceHandle h = engine->Play(clip, params);
    std::vector<f32> out(256 * 2);
    engine->RenderForTest(out.data(), 256);
    // Clip 0.5 x bus 0.5 = 0.25.
    EXPECT_NEAR(out[100], 0.25f, 1e-6f);
    VoiceInfo info;
    engine->GetVoiceInfo(h, info);
    EXPECT_EQ(info.customBusName.View(), core::StringView("Amb"));

    // The same layout again must not detach the voice from its bus.
    engine->ApplyBusLayout(layout);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    engine->GetVoiceInfo(h, info);
    EXPECT_EQ(info.customBusName.View(), core::StringView("Amb")); // still on its bus
    // A layout's mute silences the bus; a negative volume is stored as 0.
    layout.customBuses[0].muted = true;
    layout.customBuses[0].volume = -1.0f;
    engine->ApplyBusLayout(layout);
    EXPECT_FLOAT_EQ(engine->CustomBusVolume("Amb"), 0.0f);
    // Restores an audible volume before rendering, so that the silence that follows can only come
    // from the mute.
    layout.customBuses[0].volume = 0.5f;
    engine->ApplyBusLayout(layout);
    engine->RenderForTest(out.data(), 256);
    EXPECT_FLOAT_EQ(out[100], 0.0f);
    // Changing the volume at runtime must not lift the mute.
    engine->SetCustomBusVolume("Amb", 0.8f);
    engine->RenderForTest(out.data(), 256);
    EXPECT_FLOAT_EQ(out[100], 0.0f);
    layout.customBuses[0].muted = false;
    engine->ApplyBusLayout(layout);
    // An empty layout removes the custom bus. The voice goes on through its fixed bus and its bus
    // name is cleared, so the level returns to the clip's own 0.5.
    engine->ApplyBusLayout(AudioBusLayout());
    EXPECT_EQ(engine->CustomBusCount(), 0u);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    engine->GetVoiceInfo(h, info);
    EXPECT_EQ(info.customBusName.Size(), 0u);
    engine->RenderForTest(out.data(), 256);
    EXPECT_NEAR(out[100], 0.5f, 1e-6f);

    LogCapture log;
    params.customBus = core::WideString(core::StringView("Gone"));
    // The same clip is started twice in a row, so the guard is switched off to let both plays
    // return a valid handle.
    params.retriggerGuard = false;
    EXPECT_TRUE(engine->Play(clip, params).IsValid());
    EXPECT_TRUE(engine->Play(clip, params).IsValid());
    // Two plays name the missing bus but only one warning appears, and neither play fails.
    EXPECT_EQ(log.Count("Warning|Audio|play addressed unknown custom bus 'Gone' - using the fixed bus (warned once)"), 1u);
}

TEST(AudioMixes, ALayoutRepushesTheScenesCustomBusGains)
{
    // Under Music the scene's Music volume applies to the custom bus; moved to Master it does not.
    auto engine = MakeNull();
    AudioBusLayout layout;
    layout.customBuses.PushBack(Custom("Amb", "Music"));
    engine->ApplyBusLayout(layout);
    const u64 scene = engine->CreateSceneMix();
    // Bus 2 is Music, the parent of Amb, so the voice is heard at 0.5 x 0.5 = 0.25.
    engine->SetSceneBusVolume(scene, 2, 0.5f);
    PlayParams params;
    params.sceneMixId = scene;
    params.customBus = core::WideString(core::StringView("Amb"));
    engine->Play(MakeClip(std::vector<f32>(48000, 0.5f), 1, 48000), params);
    std::vector<f32> out(256 * 2);
    engine->RenderForTest(out.data(), 256);
    EXPECT_NEAR(out[100], 0.25f, 1e-6f);
    // Clearing the parent name moves the bus to Master. The voice that is already playing has to
    // pick up the new gain, 0.5, without being restarted.
    layout.customBuses[0].parent = core::WideString();
    engine->ApplyBusLayout(layout);
    engine->RenderForTest(out.data(), 256);
    EXPECT_NEAR(out[100], 0.5f, 1e-6f);
}

// Feeds out-of-range and NaN parameters to effects and reads the values actually used from where
// the echoes land.
TEST(AudioBuses, EffectChainsClampTheirParameters)
{
    struct Case
    {
        AudioBusEffectDesc effect;
        i64 echoFrame;
    };
    AudioBusEffectDesc delay;
    delay.kind = 3;
    // With a decay of 0 the delay passes nothing at frame 0 and emits the input only after the
    // delay time, so the first non-zero frame is the delay length itself. With a non-zero decay
    // the dry signal is heard at once, as the last part of this test shows.
    delay.delayDecay = 0.0f;
    Case cases[4] = {{delay, 48}, {delay, 48}, {delay, 48}, {delay, 4800}};
    // Zero, NaN and negative delays all become 1 ms, which is 48 frames at 48000 Hz. The valid 0.1
    // s stays at 4800 frames.
    cases[0].effect.delaySeconds = 0.0f;
    cases[1].effect.delaySeconds = NAN;
    cases[2].effect.delaySeconds = -5.0f;
    cases[3].effect.delaySeconds = 0.1f;
    for (const Case& c : cases)
    {
        auto engine = MakeNull();
        AudioBusLayout layout;
        layout.buses[1].effects.PushBack(c.effect);
        AudioBusEffectDesc skipped;
        // An unknown effect kind is left out of the chain without disturbing the effect before it,
        // so the count stays at 1.
        skipped.kind = 9;
        layout.buses[1].effects.PushBack(skipped);
        engine->ApplyBusLayout(layout);
        EXPECT_EQ(engine->BusEffectCount(1), 1u);
        engine->Play(Impulse(8), PlayParams());
        // Long enough to contain the latest expected echo, at frame 4800.
        std::vector<f32> out(6000 * 2);
        engine->RenderForTest(out.data(), 6000);
        EXPECT_EQ(FirstNonZero(out), c.echoFrame);
    }

    // Delays are capped at 10 s.
    {
        auto capped = MakeNull();
        AudioBusLayout longDelay;
        AudioBusEffectDesc huge = delay;
        huge.delaySeconds = 1e9f;
        longDelay.buses[1].effects.PushBack(huge);
        capped->ApplyBusLayout(longDelay);
        capped->Play(Impulse(8), PlayParams());
        // 10 s x 48000 = 480000 frames, plus a few more so that the echo's own frame is rendered.
        std::vector<f32> tail(480010 * 2);
        capped->RenderForTest(tail.data(), 480010);
        EXPECT_EQ(FirstNonZero(tail), 480000);
    }

    // Decay above 0.99 is capped: each echo is 0.99 of the last.
    auto engine = MakeNull();
    AudioBusLayout layout;
    AudioBusEffectDesc strong = delay;
    strong.delaySeconds = 0.001f;
    strong.delayDecay = 1.5f;
    layout.buses[1].effects.PushBack(strong);
    AudioBusEffectDesc lowpass;
    lowpass.kind = 1;
    // A NaN cutoff or room size must still yield a working effect, not drop it, which the two
    // counts below confirm.
    lowpass.frequencyHz = NAN;
    layout.buses[0].effects.PushBack(lowpass);
    AudioBusEffectDesc reverb;
    reverb.kind = 4;
    reverb.roomSize = NAN;
    layout.buses[2].effects.PushBack(reverb);
    engine->ApplyBusLayout(layout);
    EXPECT_EQ(engine->BusEffectCount(0), 1u);
    EXPECT_EQ(engine->BusEffectCount(2), 1u);
    // The low-pass on Master would smear the echoes, so it is removed before playing. The reverb
    // on bus 2 can stay because the voice does not pass through it.
    layout.buses[0].effects.Clear();
    engine->ApplyBusLayout(layout);
    engine->Play(Impulse(8), PlayParams());
    std::vector<f32> out(200 * 2);
    engine->RenderForTest(out.data(), 200);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    // 0.001 s is 48 frames, so echoes fall at frames 48 and 96 with 0.99 and 0.99 x 0.99 = 0.9801.
    EXPECT_FLOAT_EQ(out[48 * 2], 0.99f);
    EXPECT_FLOAT_EQ(out[96 * 2], 0.99f * 0.99f);
}

TEST(AudioMixes, SceneGainsMultiply)
{
    auto engine = MakeNull();
    const u64 scene = engine->CreateSceneMix();
    engine->SetSceneMasterVolume(scene, 0.8f);
    engine->SetSceneBusVolume(scene, 0, 0.5f);
    engine->SetSceneBusVolume(scene, 2, 0.5f);
    PlayParams params;
    params.sceneMixId = scene;
    params.bus = 2;
    engine->Play(MakeClip(std::vector<f32>(4800, 1.0f), 1, 48000), params);
    // Scene master 0.8 x scene bus 0 at 0.5 x scene bus 2 at 0.5 = 0.2. The clip is constant 1, so
    // the rendered sample equals the gain.
    EXPECT_FLOAT_EQ(engine->SceneGroupGain(scene, 2), 0.2f);
    std::vector<f32> out(64 * 2);
    engine->RenderForTest(out.data(), 64);
    EXPECT_NEAR(out[10], 0.2f, 1e-6f);
    engine->SetSceneBusMuted(scene, 0, true);
    EXPECT_FLOAT_EQ(engine->SceneGroupGain(scene, 2), 0.0f);
    // A bus index out of range and an unknown scene both read as 1, unlike the engine's own
    // BusVolume, which answers 0 for a bad index.
    EXPECT_FLOAT_EQ(engine->SceneBusVolume(scene, 9), 1.0f);
    EXPECT_FLOAT_EQ(engine->SceneBusVolume(12345, 0), 1.0f);
}

// The fade advances with the time passed to Update, not with rendered frames. It is linear over
// 0.1 s, so 0.05 s gives 0.5 and, on the way back, 0.025 s gives 0.25.
TEST(AudioMixes, SilencingRampsOverATenthOfASecond)
{
    auto engine = MakeNull();
    const u64 scene = engine->CreateSceneMix();
    PlayParams params;
    params.sceneMixId = scene;
    params.loop = true;
    engine->Play(MakeClip(std::vector<f32>(4800, 1.0f), 1, 48000), params);
    engine->SetSceneMixSilenced(scene, true);
    // The flag flips at once, while the gain is still on its way down.
    EXPECT_TRUE(engine->IsSceneMixSilenced(scene));
    engine->Update(0.05f);
    EXPECT_NEAR(engine->SceneGroupGain(scene, 1), 0.5f, 1e-6f);
    engine->Update(0.05f);
    EXPECT_NEAR(engine->SceneGroupGain(scene, 1), 0.0f, 1e-6f);
    engine->SetSceneMixSilenced(scene, false);
    engine->Update(0.025f);
    EXPECT_NEAR(engine->SceneGroupGain(scene, 1), 0.25f, 1e-6f);
    // A step much longer than the ramp must stop at 1 and not overshoot.
    engine->Update(1.0f);
    EXPECT_NEAR(engine->SceneGroupGain(scene, 1), 1.0f, 1e-6f);
}

TEST(AudioMixes, CustomBusChildGainsFollowSettingsAndParents)
{
    auto engine = MakeNull();
    AudioBusLayout layout;
    // The lower-case name still resolves to the fixed Music bus.
    layout.customBuses.PushBack(Custom("Parent", "music"));
    layout.customBuses.PushBack(Custom("Child", "Parent"));
    engine->ApplyBusLayout(layout);
    const u64 scene = engine->CreateSceneMix();
    engine->SetSceneMasterVolume(scene, 0.5f);
    engine->SetSceneBusVolume(scene, 2, 0.5f);
    engine->SetSceneCustomBusVolume(scene, "Parent", 0.5f);
    engine->SetSceneCustomBusVolume(scene, "Child", 0.5f);
    EXPECT_FLOAT_EQ(engine->SceneCustomBusVolume(scene, "Child"), 0.5f);
    // A custom bus name without a setting in this scene reads as full volume.
    EXPECT_FLOAT_EQ(engine->SceneCustomBusVolume(scene, "Other"), 1.0f);
    PlayParams params;
    params.sceneMixId = scene;
    params.customBus = core::WideString(core::StringView("Child"));
    engine->Play(MakeClip(std::vector<f32>(4800, 1.0f), 1, 48000), params);
    std::vector<f32> out(64 * 2);
    engine->RenderForTest(out.data(), 64);
    // child 0.5 x parent 0.5 x scene music 0.5 x scene master 0.5
    EXPECT_NEAR(out[10], 0.0625f, 1e-6f);
    // Muting the parent has to silence a voice that plays on the child.
    engine->SetSceneCustomBusMuted(scene, "Parent", true);
    engine->RenderForTest(out.data(), 64);
    EXPECT_FLOAT_EQ(out[10], 0.0f);
}

// A paused voice is silent yet still counts as playing. After resuming, the gain climbs linearly
// from 0 and reaches 0.5 at frame 240, so the fade takes about 480 frames, or 10 ms, and is
// complete well before frame 1000.
TEST(AudioMixes, PausedSceneStartsNewGroupsStoppedAndResumeFadesIn)
{
    auto engine = MakeNull();
    const u64 scene = engine->CreateSceneMix();
    engine->SetScenePaused(scene, true);
    PlayParams params;
    params.sceneMixId = scene;
    const VoiceHandle h = engine->Play(MakeClip(std::vector<f32>(48000, 1.0f), 1, 48000), params);
    std::vector<f32> out(1024 * 2);
    engine->RenderForTest(out.data(), 1024);
    EXPECT_FLOAT_EQ(out[2000], 0.0f);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    engine->SetScenePaused(scene, false);
    engine->RenderForTest(out.data(), 1024);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[240 * 2], 0.5f, 1e-3f);
    EXPECT_FLOAT_EQ(out[1000 * 2], 1.0f);
}

// Runs the pause before and after Play, because a group created under a paused mix and a group
// that already exists are stopped at different moments.
TEST(AudioMixes, APausedMixSilencesEveryGroupItsVoicesReach)
{
    struct Case
    {
        bool pauseScene;
        bool custom;
        bool pauseFirst;
    } cases[] = {
        {false, false, true}, // a source mix's new fixed-bus group starts stopped
        {false, true, true},  // and so does its new custom-bus child
        {false, true, false}, // pausing stops the source mix's existing custom-bus child
        {true, true, true},   // a scene mix's new custom-bus child starts stopped
        {true, true, false},  // pausing stops the scene mix's existing custom-bus child
    };
    for (const Case& c : cases)
    {
        auto engine = MakeNull();
        AudioBusLayout layout;
        layout.customBuses.PushBack(Custom("Amb"));
        engine->ApplyBusLayout(layout);
        const u64 scene = engine->CreateSceneMix();
        const u64 source = engine->CreateSourceMix(scene);
        auto pause = [&] { c.pauseScene ? engine->SetScenePaused(scene, true) : engine->SetSourceMixPaused(source, true); };
        PlayParams params;
        // Only the source mix is named. A scene pause has to reach the voice through the scene
        // that the source mix was created for.
        params.sourceMixId = source;
        if (c.custom)
            params.customBus = core::WideString(core::StringView("Amb"));
        if (c.pauseFirst)
            pause();
        engine->Play(MakeClip(std::vector<f32>(48000, 1.0f), 1, 48000), params);
        if (!c.pauseFirst)
            pause();
        std::vector<f32> out(1024 * 2);
        engine->RenderForTest(out.data(), 1024);
        EXPECT_FLOAT_EQ(out[1000 * 2], 0.0f) << c.pauseScene << c.custom << c.pauseFirst;
    }

    // A source mix made for a scene mix that does not exist yet belongs to none, also once a
    // scene mix of that id is made.
    auto engine = MakeNull();
    // Scene ids count up from 1, so id 2 is not taken until the second CreateSceneMix below.
    const u64 early = engine->CreateSourceMix(2);
    engine->CreateSceneMix();
    const u64 later = engine->CreateSceneMix();
    ASSERT_EQ(later, 2u);
    PlayParams params;
    params.sourceMixId = early;
    const VoiceHandle h = engine->Play(MakeClip(std::vector<f32>(48000, 1.0f), 1, 48000), params);
    // Stops scene 2 without a fade. The voice must survive this and the following Update, as its
    // source mix was never tied to that scene.
    engine->StopScene(later, 0.0f);
    engine->Update(0.0f);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
}

TEST(AudioMixes, SourceMixReverbAndDestruction)
{
    auto engine = MakeNull();
    const u64 scene = engine->CreateSceneMix();
    const u64 source = engine->CreateSourceMix(scene);
    // The third value is the wet level. At 0 the mix counts as having no zone reverb, and 2.0 is
    // limited to 1.
    engine->SetSourceMixReverb(source, {0.5f, 0.5f, 0.0f, -1.0f});
    EXPECT_FALSE(engine->HasSourceMixZoneReverb(source));
    engine->SetSourceMixReverb(source, {0.5f, 0.5f, 0.5f, -1.0f});
    EXPECT_TRUE(engine->HasSourceMixZoneReverb(source));
    EXPECT_FLOAT_EQ(engine->SourceMixReverbWet(source), 0.5f);
    engine->SetSourceMixReverb(source, {0.5f, 0.5f, 2.0f, -1.0f});
    EXPECT_FLOAT_EQ(engine->SourceMixReverbWet(source), 1.0f);

    PlayParams params;
    params.sourceMixId = source;
    params.reverbSend = 0.7f;
    const VoiceHandle h = engine->Play(MakeClip(std::vector<f32>(48000, 0.5f), 1, 48000), params);
    VoiceInfo info;
    ASSERT_TRUE(engine->GetVoiceInfo(h, info));
    EXPECT_FLOAT_EQ(info.sendLevel, 0.7f);
    // The send level is limited to 1 when changed on a playing voice.
    engine->SetVoiceReverbSend(h, 3.0f);
    engine->GetVoiceInfo(h, info);
    EXPECT_FLOAT_EQ(info.sendLevel, 1.0f);
    std::vector<f32> out(4096 * 2);
    engine->RenderForTest(out.data(), 4096);

    // Destroying a scene mix also takes down the source mixes made for it and their voices, so the
    // old handle turns invalid.
    engine->DestroySceneMix(scene);
    EXPECT_FALSE(engine->HasSourceMix(source));
    EXPECT_FALSE(engine->IsVoiceValid(h));
    // Renders once more to show that the mixer still runs after the groups and the send reverb are
    // gone.
    engine->RenderForTest(out.data(), 256);
}

TEST(AudioDevice, DummyDriverOpensPlaysPausesAndShutsDown)
{
    // SDL picks its driver when audio is initialised, so the variable has to be set before the
    // engine is created.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LogCapture log;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), AudioEngineDesc{});
    ASSERT_TRUE(engine->IsRunning());
    EXPECT_FALSE(engine->IsNullMode());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_GT(engine->SampleRate(), 0u);
    PlayParams params;
    // The clip lasts only 0.1 s, so it loops to be still playing at the final check, however long
    // the waits really take.
    params.loop = true;
    const VoiceHandle h = engine->Play(MakeClip(Sine(440.0f, 0.5f, 48000, 4800), 1, 48000), params);
    ASSERT_TRUE(h.IsValid());
    // Real waiting time, as here the device and not the test pulls the audio.
    SDL_Delay(50);
    engine->Update(0.05f);
    VoiceInfo info;
    ASSERT_TRUE(engine->GetVoiceInfo(h, info));
    engine->PauseDevice();
    EXPECT_TRUE(engine->IsDevicePaused());
    engine->ResumeDevice();
    SDL_Delay(20);
    engine->Update(0.02f);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    // Destroys the engine inside the test, with a voice still playing, so that shutdown is
    // exercised too.
    engine.Reset();
}

// Volumes from a stored layout multiply along the bus chain; the mix must stay finite however
// large they are.
TEST(AudioBuses, HugeLayoutVolumesKeepTheMixFinite)
{
    auto engine = MakeNull();
    AudioBusLayout layout;
    for (AudioBusDesc& bus : layout.buses)
        bus.volume = 6.4e28f;
    AudioCustomBusDesc custom = Custom("loud", "Effects");
    custom.volume = 3.0e38f;
    layout.customBuses.PushBack(custom);
    engine->ApplyBusLayout(layout);
    PlayParams params;
    params.customBus = core::WideString(core::StringView("loud"));
    engine->Play(MakeClip(Sine(440.0f, 1.0f, 48000, 4800), 1, 48000), params);
    std::vector<f32> out(2048 * 2);
    engine->RenderForTest(out.data(), 2048);
    // Also catches NaN, which a zero sample multiplied by an infinite gain would give.
    for (f32 sample : out)
        ASSERT_TRUE(std::isfinite(sample));
}

// A source mix's send reverb adds only its tail: over the first frames, before its delay lines
// give anything back, a voice that sends sounds the same as one that does not, also once a reverb
// zone has set the send reverb's room.
TEST(AudioMixes, ASendReverbAddsNoDrySignalOfItsOwn)
{
    constexpr u64 kFrames = 64;
    struct Case
    {
        const char* name;
        bool zone; // a reverb zone sets the room after the send reverb exists
    };
    const Case cases[] = {{"as made", false}, {"after a reverb zone", true}};
    for (const Case& c : cases)
    {
        // Builds a new engine for each call, so the two renders differ in nothing but the send
        // level.
        auto render = [&](f32 send) {
            auto engine = MakeNull();
            const u64 source = engine->CreateSourceMix(engine->CreateSceneMix());
            PlayParams params;
            params.sourceMixId = source;
            params.reverbSend = send;
            // Play comes before the zone is set, so that the zone changes the room of a send
            // reverb that already exists.
            engine->Play(MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000), params);
            if (c.zone)
                engine->SetSourceMixReverb(source, {0.5f, 0.5f, 1.0f, 1.0f});
            std::vector<f32> out(kFrames * 2);
            engine->RenderForTest(out.data(), kFrames);
            return out;
        };
        const std::vector<f32> dry = render(0.0f);
        const std::vector<f32> sent = render(1.0f);
        // Guards against an empty pass: two silent renders would also be equal.
        ASSERT_NE(dry[(kFrames - 1) * 2], 0.0f) << c.name;
        for (u64 i = 0; i < kFrames * 2; ++i)
            ASSERT_FLOAT_EQ(sent[i], dry[i]) << c.name << " sample " << i;
    }
}
