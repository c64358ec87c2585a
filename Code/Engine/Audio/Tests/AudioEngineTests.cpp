/*
 * Drives the audio engine through its public calls without real playback, mostly in null mode, and
 * checks what it reports and what it mixes. A typical test creates its own engine, plays generated
 * clips and keeps the returned handles, then moves time forward and reads the voices back. Time
 * moves in two ways: Update takes seconds and also runs fades and frees ended voices, while
 * RenderForTest pulls interleaved stereo frames whose samples can be compared. A voice whose fade
 * has run out in rendered frames therefore stays valid until the next Update. Engines are not
 * shared between tests, but the SDL driver variable set by two of them stays set for the whole
 * process.
 */
#include "Audio/AudioEngine.h"
#include "AudioTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace audio;
using audio::test::LogCapture;
using audio::test::MakeClip;
using audio::test::Sine;

namespace
{
    // Expected log text as level, category and message joined by bars. The tests count these
    // strings in the captured log, so a change of wording in the engine has to be made here too.
    const char* const kNoDevice =
        "Warning|Audio|no playback device available - running headless (Null mode: voices advance silently, handles stay valid)";
    const char* const kDisabled = "Error|Audio|audio engine failed to initialize - audio disabled";

    // Takes the description by value, so forcing null mode does not change the caller's copy.
    // Tests rely on this when they build several engines from one description and alter a field in
    // between.
    core::UniquePtr<AudioEngine> MakeNull(AudioEngineDesc desc = {})
    {
        desc.forceNullMode = true;
        return AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    }

    // Frame count is 48000 times the seconds, so 0.5 s gives 24000 frames. Each call builds a new
    // clip, and the retrigger guard treats two such clips as different sounds even when their
    // samples are equal.
    core::Ref<AudioClip> ShortClip(f32 seconds = 0.5f, u32 channels = 1)
    {
        return MakeClip(Sine(440.0f, 0.5f, 48000, static_cast<u64>(48000 * seconds), channels), channels, 48000);
    }

    // The guard is on by default and hands back the recent voice when the same clip is played
    // again at once. Tests that need several voices of one clip start from these parameters.
    PlayParams NoGuard()
    {
        PlayParams params;
        params.retriggerGuard = false;
        return params;
    }
} // namespace

// Too small a request is raised and too large a one lowered, never refused: 0 gives one listener
// and 9 gives four. A count of 0 is what the failed-start test expects from an engine that is not
// running.
TEST(AudioEngineCore, ListenerCountIsClampedToOneToFour)
{
    struct Case
    {
        u32 requested;
        u32 expected;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}};
    for (const Case& c : cases)
    {
        AudioEngineDesc desc;
        desc.listenerCount = c.requested;
        EXPECT_EQ(MakeNull(desc)->ListenerCount(), c.expected) << c.requested;
    }
}

TEST(AudioEngineCore, UpdateClampsFrameTimeAndNullRateDefaults)
{
    AudioEngineDesc desc;
    // A rate of 0 means "use the default", which is 48000 Hz in null mode.
    desc.nullSampleRate = 0;
    auto engine = MakeNull(desc);
    EXPECT_TRUE(engine->IsNullMode());
    EXPECT_EQ(engine->SampleRate(), 48000u);
    // One update counts for at most 0.25 s, so 5 s moves the clock to 0.25. Tests that need more
    // time call Update in a loop for this reason.
    engine->Update(5.0f);
    EXPECT_DOUBLE_EQ(engine->Clock(), 0.25);
    // Negative and NaN steps add nothing, so the clock can neither run backwards nor turn into
    // NaN.
    engine->Update(-1.0f);
    engine->Update(NAN);
    EXPECT_DOUBLE_EQ(engine->Clock(), 0.25);
}

TEST(AudioEngineCore, ForcedNullModeLogsNothing)
{
    // The capture has to be in place before the engine is created, because the messages of
    // interest come from start-up.
    LogCapture log;
    auto engine = MakeNull();
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_TRUE(log.lines.empty());
}

TEST(AudioEngineCore, MissingDeviceFallsBackToNullModeWithTheWarning)
{
    // Has to be set before Create, which is when the device is opened. SDL then finds no driver of
    // that name and the engine falls back to null mode. The value is not put back, so later tests
    // in this process avoid the device by forcing null mode or set it themselves.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    LogCapture log;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), AudioEngineDesc{});
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_TRUE(engine->IsNullMode());
    EXPECT_EQ(log.Count(kNoDevice), 1u);
    EXPECT_EQ(log.Count(kDisabled), 0u);
}

TEST(AudioEngineCore, FailedStartLogsTheErrorAndAcceptsEveryCall)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    LogCapture log;
    AudioEngineDesc desc;
    // The device fails first, which logs the warning, and then null mode cannot start at this rate
    // either, which logs the error. Both are expected exactly once.
    desc.nullSampleRate = 10000000;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_EQ(log.Count(kNoDevice), 1u);
    EXPECT_EQ(log.Count(kDisabled), 1u);
    // From here on each call has to return quietly on an engine that is not running: counts and
    // ids are 0, handles are invalid, and calls without a result do nothing visible.
    EXPECT_EQ(engine->ListenerCount(), 0u);
    EXPECT_FALSE(engine->Play(ShortClip(), PlayParams()).IsValid());
    EXPECT_EQ(engine->CreateSceneMix(), 0u);
    engine->Update(0.1f);
    engine->ApplyBusLayout(AudioBusLayout());
    engine->SetMasterVolume(0.5f);
    engine->StopAll();
}

TEST(AudioEngineCore, MasterVolumePauseAndListeners)
{
    auto engine = MakeNull();
    engine->SetMasterVolume(-1.0f);
    EXPECT_FLOAT_EQ(engine->MasterVolume(), 0.0f);
    engine->SetMasterVolume(NAN);
    EXPECT_FLOAT_EQ(engine->MasterVolume(), 0.0f);
    // The stored volume is what the output is scaled by.
    engine->SetMasterVolume(0.25f);
    engine->Play(MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000), PlayParams());
    // 256 stereo frames, so out[100] is the left sample of frame 50. A centred mono clip at 0.5
    // passes at full level and is scaled by the master volume: 0.5 x 0.25 = 0.125.
    std::vector<f32> out(256 * 2);
    engine->RenderForTest(out.data(), 256);
    EXPECT_NEAR(out[100], 0.5f * 0.25f, 1e-6f);
    // Pauses are not counted: one resume ends two pauses.
    engine->PauseDevice();
    engine->PauseDevice();
    engine->ResumeDevice();
    EXPECT_FALSE(engine->IsDevicePaused());

    // A listener index at or beyond the count changes nothing, including the stealing distance.
    AudioEngineDesc desc;
    // With two memory voices the third Play has to steal one, and which one it takes shows where
    // distance is measured from.
    desc.memoryVoiceCount = 2;
    auto small = MakeNull(desc);
    // The engine has one listener, so index 1 is out of range. If this position were used, the
    // voice at x 1 would be 999 away and the one at x 50 only 950, and the wrong voice would be
    // stolen.
    small->SetListener(1, {1000, 0, 0}, {0, 0, -1}, {0, 1, 0}, {});
    auto clip = ShortClip(2.0f);
    PlayParams near = NoGuard();
    near.spatial = true;
    near.position = {1, 0, 0};
    PlayParams far = near;
    far.position = {50, 0, 0};
    const VoiceHandle a = small->Play(clip, near);
    const VoiceHandle b = small->Play(clip, far);
    small->Play(clip, near);
    EXPECT_TRUE(small->IsVoiceValid(a));
    EXPECT_FALSE(small->IsVoiceValid(b)); // the farther one from listener 0 at the origin

    // Listener 0's position is where stealing measures from: moved next to the far voice, the
    // near one becomes the farthest.
    auto moved = MakeNull(desc);
    moved->SetMainListener({50, 0, 0}, {0, 0, -1}, {0, 1, 0}, {});
    const VoiceHandle c = moved->Play(clip, near);
    const VoiceHandle d = moved->Play(clip, far);
    moved->Play(clip, far);
    EXPECT_FALSE(moved->IsVoiceValid(c));
    EXPECT_TRUE(moved->IsVoiceValid(d));
}

TEST(AudioEngineVoices, OneShotEndsAfterItsDurationInNullMode)
{
    auto engine = MakeNull();
    const VoiceHandle h = engine->Play(ShortClip(0.5f), PlayParams());
    ASSERT_TRUE(h.IsValid());
    // The first voice in a slot gets generation 1. Generation 0 can therefore mark a handle that
    // names no voice.
    EXPECT_EQ(h.generation, 1u);
    for (int i = 0; i < 4; ++i)
        engine->Update(0.1f);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    VoiceInfo info;
    ASSERT_TRUE(engine->GetVoiceInfo(h, info));
    EXPECT_NEAR(info.cursorSeconds, 0.4f, 0.01f);
    // Four steps of 0.1 s have played 0.4 s of the 0.5 s clip; this step goes past the end, and
    // the same update frees the voice.
    engine->Update(0.2f);
    EXPECT_FALSE(engine->IsVoiceValid(h));
    EXPECT_FALSE(engine->GetVoiceInfo(h, info));
    EXPECT_FLOAT_EQ(info.volume, 1.0f);
    EXPECT_EQ(info.bus, 1);
    // The slot is used again but with a higher generation, which is what keeps the old handle from
    // reaching the new voice.
    const VoiceHandle next = engine->Play(ShortClip(0.5f), PlayParams());
    EXPECT_EQ(next.slot, h.slot);
    EXPECT_GT(next.generation, h.generation);
}

TEST(AudioEngineVoices, InvalidHandlesAreRejectedEverywhere)
{
    auto engine = MakeNull();
    const VoiceHandle h = engine->Play(ShortClip(), PlayParams());
    // The ways a handle can be wrong: generation 0, slots beyond the pool, and a generation the
    // slot has not reached yet. Two of them name the live voice's own slot, so a check of the slot
    // alone would let the calls below change that voice.
    const VoiceHandle stale[] = {{h.slot, 0}, {0xFFFFFFFFu, 1}, {9999, 1}, {h.slot, h.generation + 1}};
    for (const VoiceHandle& s : stale)
    {
        EXPECT_FALSE(engine->IsVoiceValid(s));
        engine->SetVoiceVolume(s, 0.1f, 0.0f);
        engine->Stop(s);
    }
    VoiceInfo info;
    ASSERT_TRUE(engine->GetVoiceInfo(h, info));
    EXPECT_FLOAT_EQ(info.volume, 1.0f);
    EXPECT_TRUE(info.playing);
    // Packing a handle into 64 bits and back has to keep both slot and generation.
    EXPECT_EQ(VoiceHandle::FromU64(h.ToU64()), h);
}

TEST(AudioEngineVoices, StealingFollowsPriorityThenDistance)
{
    AudioEngineDesc desc;
    desc.memoryVoiceCount = 4;
    auto engine = MakeNull(desc);
    auto clip = ShortClip(2.0f);
    VoiceHandle voices[4];
    // All four start at the same clock time from one clip, so with the guard on they would share a
    // single voice and the pool would not fill.
    for (auto& v : voices)
        v = engine->Play(clip, NoGuard());
    // Equal priority: slot 0 is taken.
    const VoiceHandle equal = engine->Play(clip, NoGuard());
    EXPECT_EQ(equal.slot, 0u);
    EXPECT_FALSE(engine->IsVoiceValid(voices[0]));
    // The stolen voice loses its handle at once, while its sound lives on as a tail that fades
    // out, so the cut does not click.
    EXPECT_EQ(engine->TailCount(), 1u);
    engine->Update(0.02f);
    EXPECT_EQ(engine->TailCount(), 1u); // the steal fade lasts 30 ms
    // Lower priority: nothing is taken.
    PlayParams low = NoGuard();
    // 127 is below the default priority of the playing voices. A request may take a voice of equal
    // or lower priority but not one of higher priority.
    low.priority = 127;
    EXPECT_FALSE(engine->Play(clip, low).IsValid());
    EXPECT_EQ(engine->ActiveVoiceCount(), 4u);
    // Higher priority: the lowest-priority voice goes.
    engine->Stop(voices[2]);
    // 0.05 s is longer than the 10 ms stop fade, so slot 2 is free and the low-priority voice gets
    // it without stealing.
    engine->Update(0.05f);
    const VoiceHandle lowVoice = engine->Play(clip, low);
    EXPECT_EQ(lowVoice.slot, 2u);
    PlayParams high = NoGuard();
    high.priority = 200;
    // Slot 0 would go if only slot order counted. Slot 2 goes because its voice has the lowest
    // priority, and that is compared first.
    EXPECT_EQ(engine->Play(clip, high).slot, 2u);
    EXPECT_FALSE(engine->IsVoiceValid(lowVoice));
}

TEST(AudioEngineVoices, FarthestSpatialVoiceIsStolenAndTailsAreCapped)
{
    AudioEngineDesc desc;
    desc.memoryVoiceCount = 3;
    desc.maxTails = 0;
    auto engine = MakeNull(desc);
    auto clip = ShortClip(2.0f);
    PlayParams p = NoGuard();
    p.spatial = true;
    const f32 distances[3] = {5.0f, 40.0f, 10.0f};
    VoiceHandle voices[3];
    for (int i = 0; i < 3; ++i)
    {
        p.position = {distances[i], 0, 0};
        voices[i] = engine->Play(clip, p);
    }
    p.position = {1, 0, 0};
    // From the listener at the origin the voices are 5, 40 and 10 away, so slot 1 is taken.
    EXPECT_EQ(engine->Play(clip, p).slot, 1u);
    EXPECT_EQ(engine->TailCount(), 0u); // cut at once without tails

    // Among voices of the lowest priority below the request, the farthest goes.
    auto ranked = MakeNull(desc);
    const f32 lowDistances[3] = {5.0f, 30.0f, 20.0f};
    p.priority = 100;
    for (int i = 0; i < 3; ++i)
    {
        p.position = {lowDistances[i], 0, 0};
        ranked->Play(clip, p);
    }
    p.priority = 128;
    p.position = {1, 0, 0};
    EXPECT_EQ(ranked->Play(clip, p).slot, 1u);

    // Distances are measured from listener 0 only: another listener, or an index past the
    // listener count, placed right at the farthest voice changes nothing.
    desc.listenerCount = 2;
    auto heard = MakeNull(desc);
    p.priority = 128;
    heard->SetListener(0, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0});
    // Measured from x 40 the distances would be 35, 0 and 30 and slot 0 would go. Measured from
    // the nearer of both listeners they would be 5, 0 and 10 and slot 2 would go. Slot 1 is right
    // only for listener 0 alone.
    heard->SetListener(1, {40, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0});
    heard->SetListener(2, {40, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0});
    for (int i = 0; i < 3; ++i)
    {
        p.position = {distances[i], 0, 0};
        heard->Play(clip, p);
    }
    p.position = {1, 0, 0};
    EXPECT_EQ(heard->Play(clip, p).slot, 1u);
    desc.listenerCount = 1;

    // Tails never outnumber maxTails: the oldest goes first.
    desc.maxTails = 1;
    auto capped = MakeNull(desc);
    // Five plays into three voices steal twice, which would leave two tails without the cap of
    // one.
    for (int i = 0; i < 5; ++i)
        capped->Play(clip, NoGuard());
    EXPECT_EQ(capped->TailCount(), 1u);
    // A tail whose steal fade has ended gives its sound slot back at the next update.
    capped->Update(0.1f);
    EXPECT_EQ(capped->TailCount(), 0u);
}

TEST(AudioEngineVoices, StreamedClipsUseOnlyStreamingVoices)
{
    AudioEngineDesc desc;
    desc.streamVoiceCount = 0;
    auto engine = MakeNull(desc);
    auto clip = ShortClip();
    clip->stream = true;
    EXPECT_FALSE(engine->Play(clip, PlayParams()).IsValid()); // no stream source
    // A playable streamed clip never takes one of the free memory voices.
    clip->streamSource = core::MakeUnique<audio::test::BytesSource>(
        core::DefaultAllocator(), audio::test::Encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, Sine(440.0f, 0.5f, 48000, 4800), 1, 48000));
    // The clip now has a source, so this refusal comes from the lack of streaming voices, although
    // memory voices are free.
    EXPECT_FALSE(engine->Play(clip, PlayParams()).IsValid());
    EXPECT_EQ(engine->ActiveVoiceCount(), 0u);
}

TEST(AudioEngineVoices, RetriggerGuardReturnsTheRecentVoice)
{
    auto engine = MakeNull();
    auto clip = ShortClip();
    const VoiceHandle a = engine->Play(clip, PlayParams());
    const VoiceHandle b = engine->Play(clip, PlayParams());
    EXPECT_EQ(a, b);
    EXPECT_EQ(engine->ActiveVoiceCount(), 1u);
    engine->Update(0.05f);
    // After 0.05 s the guard's window has passed, so the same clip starts a second voice even
    // though the first still plays.
    EXPECT_NE(engine->Play(clip, PlayParams()), a);
    const VoiceHandle c = engine->Play(clip, NoGuard());
    const VoiceHandle d = engine->Play(clip, NoGuard());
    EXPECT_NE(c, d);
    // The first voice, the one started after the window, c and d make four.
    EXPECT_EQ(engine->ActiveVoiceCount(), 4u);
    // Within the window, a recent voice that already ended is not handed back: a new one starts.
    auto other = ShortClip();
    // Starting paused lets Stop free the voice at once. No Update is needed, so the clock stands
    // still and the next Play still falls inside the guard's window.
    PlayParams paused;
    paused.startPaused = true;
    const VoiceHandle ended = engine->Play(other, paused);
    engine->Stop(ended);
    ASSERT_FALSE(engine->IsVoiceValid(ended));
    const VoiceHandle fresh = engine->Play(other, PlayParams());
    EXPECT_NE(fresh, ended);
    EXPECT_TRUE(engine->IsVoicePlaying(fresh));
}

TEST(AudioEngineVoices, SettersClampAndNonFiniteValuesNeverReachTheMix)
{
    auto engine = MakeNull();
    const VoiceHandle h = engine->Play(ShortClip(2.0f), PlayParams());
    VoiceInfo info;
    // Volume that is NaN or infinite becomes 0. Pitch is held between 0.01 and kMaxPitch:
    // infinities go to the limit on their side, and NaN goes to the lower one.
    struct Case
    {
        f32 volume, pitch, expectedVolume, expectedPitch;
    } cases[] = {{-2.0f, 0.0f, 0.0f, 0.01f},           {NAN, NAN, 0.0f, 0.01f},
                 {INFINITY, -INFINITY, 0.0f, 0.01f},   {0.5f, 1e20f, 0.5f, kMaxPitch},
                 {0.5f, INFINITY, 0.5f, kMaxPitch},    {0.5f, kMaxPitch * 2.0f, 0.5f, kMaxPitch},
                 {0.5f, kMaxPitch, 0.5f, kMaxPitch},   {0.5f, 2.0f, 0.5f, 2.0f}};
    for (const Case& c : cases)
    {
        engine->SetVoiceVolume(h, c.volume, 0.0f);
        // A NaN fade time has to act as no fade, since the new pitch is read back without an
        // Update in between.
        engine->SetVoicePitch(h, c.pitch, NAN);
        ASSERT_TRUE(engine->GetVoiceInfo(h, info));
        EXPECT_FLOAT_EQ(info.volume, c.expectedVolume);
        EXPECT_FLOAT_EQ(info.pitch, c.expectedPitch);
    }
    // Each component is cleaned separately: the non-finite x and z become 0 while y keeps its 1.
    engine->SetVoicePosition(h, {NAN, 1.0f, INFINITY}, {NAN, NAN, NAN});
    ASSERT_TRUE(engine->GetVoiceInfo(h, info));
    EXPECT_FLOAT_EQ(info.position.x, 0.0f);
    EXPECT_FLOAT_EQ(info.position.y, 1.0f);
    EXPECT_FLOAT_EQ(info.position.z, 0.0f);

    // Play has to clean its parameters in the same way as the setters, because these values would
    // otherwise enter the voice without passing through them.
    PlayParams bad;
    bad.volume = NAN;
    bad.pitch = NAN;
    bad.retriggerGuard = false;
    bad.spatial = true;
    bad.position = {NAN, NAN, NAN};
    const VoiceHandle v = engine->Play(ShortClip(), bad);
    ASSERT_TRUE(engine->GetVoiceInfo(v, info));
    EXPECT_FLOAT_EQ(info.volume, 0.0f);
    EXPECT_FLOAT_EQ(info.pitch, 0.01f);
    bad.pitch = 1e20f;
    ASSERT_TRUE(engine->GetVoiceInfo(engine->Play(ShortClip(), bad), info));
    EXPECT_FLOAT_EQ(info.pitch, kMaxPitch);
    // NaN spreads through every sum it enters, so checking the mixed output covers all voices
    // started above at once.
    std::vector<f32> out(1024 * 2);
    engine->RenderForTest(out.data(), 1024);
    for (f32 s : out)
        EXPECT_TRUE(std::isfinite(s));
}

TEST(AudioEngineVoices, VolumeFadeIsSmoothStepAndStopFadesAtLeastTheMinimum)
{
    auto engine = MakeNull();
    const VoiceHandle h = engine->Play(ShortClip(2.0f), PlayParams());
    // The fade follows t x t x (3 - 2t). After 0.25 of the one second this is 0.0625 x 2.5 =
    // 0.15625, which leaves a volume of 0.84375; halfway it is exactly 0.5.
    engine->SetVoiceVolume(h, 0.0f, 1.0f);
    engine->Update(0.25f);
    VoiceInfo info;
    engine->GetVoiceInfo(h, info);
    EXPECT_NEAR(info.volume, 1.0f - 0.25f * 0.25f * (3.0f - 0.5f), 1e-5f);
    engine->Update(0.25f);
    engine->GetVoiceInfo(h, info);
    EXPECT_NEAR(info.volume, 0.5f, 1e-5f);

    // Stop fades over 10 ms (480 frames) and frees the voice on a later update.
    const VoiceHandle s = engine->Play(ShortClip(2.0f), NoGuard());
    engine->Stop(s);
    ASSERT_TRUE(engine->GetVoiceInfo(s, info));
    EXPECT_TRUE(info.stopping);
    // 479 frames are one short of the 480-frame fade, so the voice has to survive the next update;
    // two more frames take it past the end. The updates in between pass 0 seconds so that rendered
    // frames alone move the fade.
    std::vector<f32> out(479 * 2);
    engine->RenderForTest(out.data(), 479);
    engine->Update(0.0f);
    EXPECT_TRUE(engine->IsVoiceValid(s));
    engine->RenderForTest(out.data(), 2);
    engine->Update(0.0f);
    EXPECT_FALSE(engine->IsVoiceValid(s));

    // A voice already stopping keeps its fade: a later, longer stop does not stretch it.
    const VoiceHandle again = engine->Play(ShortClip(2.0f), NoGuard());
    engine->Stop(again);
    // If this replaced the running fade, 96000 frames would be needed and the voice would still be
    // valid after the 481 rendered below.
    engine->StopWithFade(again, 2.0f);
    engine->RenderForTest(out.data(), 479);
    engine->RenderForTest(out.data(), 2);
    engine->Update(0.0f);
    EXPECT_FALSE(engine->IsVoiceValid(again));

    // A paused voice is freed at once.
    PlayParams paused = NoGuard();
    paused.startPaused = true;
    const VoiceHandle p = engine->Play(ShortClip(), paused);
    EXPECT_FALSE(engine->IsVoicePlaying(p));
    engine->Stop(p);
    EXPECT_FALSE(engine->IsVoiceValid(p));
}

TEST(AudioEngineVoices, PauseResumeAndLooping)
{
    auto engine = MakeNull();
    auto clip = ShortClip(0.1f);
    PlayParams loop;
    loop.loop = true;
    const VoiceHandle h = engine->Play(clip, loop);
    // One second of updates is ten times the clip's length, so the voice can still be playing only
    // because it loops.
    for (int i = 0; i < 10; ++i)
        engine->Update(0.1f);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    engine->SetVoicePaused(h, true);
    VoiceInfo info;
    engine->GetVoiceInfo(h, info);
    EXPECT_TRUE(info.paused);
    engine->SetVoicePaused(h, false);
    EXPECT_TRUE(engine->IsVoicePlaying(h));

    auto looping = ShortClip(0.1f);
    looping->loop = true;
    const VoiceHandle l = engine->Play(looping, PlayParams());
    for (int i = 0; i < 5; ++i)
        engine->Update(0.1f);
    EXPECT_TRUE(engine->IsVoicePlaying(l));

    // A clip's loop region also holds from memory: start 1000 and end 0 loop frames 1000 to the end.
    std::vector<f32> ramp(2000);
    // Each sample holds its own frame number times 1e-4, so an output value tells which source
    // frame was played.
    for (usize i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<f32>(i) * 1e-4f;
    auto region = MakeClip(ramp, 1, 48000);
    region->loop = true;
    region->loopStartFrame = 1000;
    auto quiet = MakeNull();
    ASSERT_TRUE(quiet->Play(region, PlayParams()).IsValid());
    // 2400 frames run 400 past the clip's end. Output frame 2000 is the first after the jump and
    // reads source frame 1000, and output frame 2300 reads 1000 + 300.
    std::vector<f32> out(2400 * 2);
    quiet->RenderForTest(out.data(), 2400);
    EXPECT_FLOAT_EQ(out[1999 * 2], 1999e-4f);
    EXPECT_FLOAT_EQ(out[2000 * 2], 1000e-4f);
    EXPECT_FLOAT_EQ(out[2300 * 2], 1300e-4f);
}

TEST(AudioEngineVoices, PausedFadesResumeFadeInPanGainPitchAndSendsReachTheMix)
{
    auto engine = MakeNull();
    const VoiceHandle h = engine->Play(MakeClip(std::vector<f32>(96000, 0.5f), 1, 48000), PlayParams());
    engine->SetVoiceVolume(h, 0.0f, 1.0f);
    engine->SetVoicePaused(h, true);
    // A paused voice's fade stands still, so the volume reads 1 after this update although the
    // fade to 0 was started before the pause.
    engine->Update(0.5f);
    VoiceInfo info;
    engine->GetVoiceInfo(h, info);
    EXPECT_FLOAT_EQ(info.volume, 1.0f);
    // Resuming fades in from silence over the 10 ms stop fade.
    engine->SetVoicePaused(h, false);
    std::vector<f32> out(480 * 2);
    engine->RenderForTest(out.data(), 480);
    EXPECT_LT(out[0], 0.01f);
    EXPECT_GT(out[479 * 2], 0.49f);

    // A voice that is not spatial is panned as asked: fully right leaves the left silent.
    auto panned = MakeNull();
    PlayParams right;
    right.pan = 1.0f;
    panned->Play(MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000), right);
    panned->RenderForTest(out.data(), 256);
    // Even samples are left and odd ones right. The pan law leaves a centred voice at full level
    // on both sides, so full right gets a gain of 1.414, or 0.5 x 1.414 = 0.707.
    EXPECT_NEAR(out[200 * 2], 0.0f, 1e-6f);
    EXPECT_NEAR(out[200 * 2 + 1], 0.5f * 1.41421356f, 1e-4f);

    // The clip's gain scales the voice's volume from the first frame, and after a volume change.
    auto gained = MakeNull();
    auto quiet = MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000);
    quiet->gain = 0.5f;
    const VoiceHandle g = gained->Play(quiet, PlayParams());
    gained->RenderForTest(out.data(), 256);
    // The clip's gain multiplies the voice volume: 0.5 x 0.5 = 0.25 here. A volume of 0.5 then
    // gives 0.125, which shows that the setter does not drop the clip's gain.
    EXPECT_NEAR(out[200 * 2], 0.25f, 1e-6f);
    gained->SetVoiceVolume(g, 0.5f, 0.0f);
    gained->RenderForTest(out.data(), 256);
    EXPECT_NEAR(out[200 * 2], 0.125f, 1e-6f);

    // Pitch reaches the sound at once and along its fade: the cursor runs at the new rate.
    auto pitched = MakeNull();
    const VoiceHandle now = pitched->Play(ShortClip(2.0f), NoGuard());
    const VoiceHandle faded = pitched->Play(ShortClip(2.0f), NoGuard());
    pitched->SetVoicePitch(now, 2.0f, 0.0f);
    pitched->SetVoicePitch(faded, 2.0f, 0.05f);
    // The first voice runs 0.15 s at double rate, which is 0.3 s of the clip. The faded one plays
    // 0.05 s at its old rate and 0.1 s at double rate, which is 0.25 s: a fade changes the rate
    // between updates, not within one.
    pitched->Update(0.05f);
    pitched->Update(0.1f);
    pitched->GetVoiceInfo(now, info);
    EXPECT_NEAR(info.cursorSeconds, 0.3f, 0.002f);
    pitched->GetVoiceInfo(faded, info);
    EXPECT_NEAR(info.cursorSeconds, 0.25f, 0.002f);

    // A reverb send above 1 is heard as 1.
    std::vector<f32> sends[2];
    const f32 levels[2] = {1.0f, 3.0f};
    for (int i = 0; i < 2; ++i)
    {
        // Each run gets a fresh engine, so no reverb left over from the other run can enter. The
        // two outputs are then compared sample for sample, without a tolerance.
        auto sending = MakeNull();
        PlayParams wet = NoGuard();
        wet.sourceMixId = sending->CreateSourceMix(sending->CreateSceneMix());
        wet.reverbSend = levels[i];
        sending->Play(ShortClip(0.1f), wet);
        sends[i].resize(4000 * 2);
        sending->RenderForTest(sends[i].data(), 4000);
    }
    EXPECT_EQ(sends[0], sends[1]);
    // The zone's room size and damping reach the send reverb: a Music voice, which the zone
    // reverb on the Effects group does not touch, sounds different for a different room.
    const f32 rooms[2] = {0.6f, 0.1f};
    for (int i = 0; i < 2; ++i)
    {
        auto sending = MakeNull();
        PlayParams wet = NoGuard();
        wet.bus = 2;
        wet.sourceMixId = sending->CreateSourceMix(sending->CreateSceneMix());
        wet.reverbSend = 1.0f;
        sending->Play(ShortClip(0.1f), wet);
        // Set after Play, so the change has to reach a voice that is already playing. The runs use
        // room 0.6 with damping 0.4 and room 0.1 with damping 0.9; all else is equal, so any
        // difference comes from these two.
        sending->SetSourceMixReverb(wet.sourceMixId, {rooms[i], rooms[i] == 0.6f ? 0.4f : 0.9f, 0.5f, -1.0f});
        // The buffers still have their 4000-frame size from the loop above, which is why they are
        // not resized here.
        sending->RenderForTest(sends[i].data(), 4000);
    }
    EXPECT_NE(sends[0], sends[1]);

    // Stopping a source mix's voices leaves the others alone.
    const u64 scene = gained->CreateSceneMix();
    PlayParams inMix = NoGuard();
    inMix.sourceMixId = gained->CreateSourceMix(scene);
    // This plays the same clip as g, which has used 512 of its 4800 frames and is still alive to
    // show that voices outside the mix go on.
    const VoiceHandle owned = gained->Play(quiet, inMix);
    gained->StopAllInSourceMix(inMix.sourceMixId);
    EXPECT_TRUE(gained->GetVoiceInfo(owned, info) && info.stopping);
    EXPECT_TRUE(gained->IsVoicePlaying(g));
}

TEST(AudioEngineVoices, StopSceneCutsWithoutTheMinimumFade)
{
    auto engine = MakeNull();
    const u64 scene = engine->CreateSceneMix();
    PlayParams p = NoGuard();
    p.sceneMixId = scene;
    const VoiceHandle a = engine->Play(ShortClip(2.0f), p);
    engine->StopScene(scene, 0.0f);
    // No frames pass between the stop and this check. A plain Stop would still hold the voice
    // here, since its fade never gets shorter than 10 ms.
    engine->Update(0.0f);
    EXPECT_FALSE(engine->IsVoiceValid(a));

    // A paused scene is stopped and let go: its paused voices end at once and it plays again.
    const VoiceHandle paused = engine->Play(ShortClip(2.0f), p);
    engine->SetVoicePaused(paused, true);
    engine->SetScenePaused(scene, true);
    engine->StopScene(scene, 1.0f);
    EXPECT_FALSE(engine->IsVoiceValid(paused));
    EXPECT_FALSE(engine->IsScenePaused(scene));

    // A voice of one of the scene's source mixes belongs to the scene too.
    PlayParams source = NoGuard();
    // Only the source mix is given and not the scene, so the engine has to find the scene through
    // the mix's parent.
    source.sourceMixId = engine->CreateSourceMix(scene);
    const VoiceHandle sourced = engine->Play(ShortClip(2.0f), source);
    engine->StopScene(scene, 0.0f);
    engine->Update(0.0f);
    EXPECT_FALSE(engine->IsVoiceValid(sourced));
}

TEST(AudioEngineVoices, MusicCrossFades)
{
    auto engine = MakeNull();
    auto first = ShortClip(3.0f, 2);
    auto second = ShortClip(3.0f, 2);
    // The last argument picks whose music this is: 0 stands for the global music, otherwise it is
    // a scene id. The clips last 3 s, so neither ends by itself during the cross-fade.
    const VoiceHandle a = engine->PlayMusic(first, 2.0f, 1.0f, 0);
    const VoiceHandle b = engine->PlayMusic(second, 2.0f, 1.0f, 0);
    VoiceInfo info;
    ASSERT_TRUE(engine->GetVoiceInfo(a, info));
    EXPECT_TRUE(info.stopping);
    ASSERT_TRUE(engine->GetVoiceInfo(b, info));
    EXPECT_TRUE(info.playing);
    EXPECT_EQ(info.bus, 2);
    EXPECT_EQ(engine->MusicVoice(0), b);
    engine->Update(0.25f);
    EXPECT_TRUE(engine->IsVoiceValid(a));
    // With the step above this makes 2.25 s, just past the 2 s fade. It takes small steps because
    // one update counts for at most 0.25 s.
    for (int i = 0; i < 8; ++i)
        engine->Update(0.25f);
    EXPECT_FALSE(engine->IsVoiceValid(a));
    EXPECT_TRUE(engine->IsVoicePlaying(b));
    engine->StopMusic(0.0f, 0);
    EXPECT_FALSE(engine->MusicVoice(0).IsValid());

    // A scene's music belongs to that scene: stopping the scene stops it, and the global music plays on.
    const VoiceHandle global = engine->PlayMusic(first, 0.0f, 1.0f, 0);
    const u64 scene = engine->CreateSceneMix();
    const VoiceHandle theme = engine->PlayMusic(second, 0.0f, 1.0f, scene);
    EXPECT_EQ(engine->MusicVoice(scene), theme);
    EXPECT_EQ(engine->MusicVoice(0), global);
    engine->StopScene(scene, 0.0f);
    EXPECT_FALSE(engine->IsVoicePlaying(theme));
    EXPECT_TRUE(engine->IsVoicePlaying(global));
}

TEST(AudioEngineVoices, SpatialLowpassFollowsDistance)
{
    auto engine = MakeNull();
    PlayParams p = NoGuard();
    p.spatial = true;
    p.position = {100, 0, 0};
    const VoiceHandle far = engine->Play(ShortClip(2.0f), p);
    p.position = {0.5f, 0, 0};
    const VoiceHandle near = engine->Play(ShortClip(2.0f), p);
    // A cutoff of 0 switches the distance filter off for this voice, and its last applied cutoff
    // then stays at 0.
    p.distanceLowpassHz = 0.0f;
    const VoiceHandle none = engine->Play(ShortClip(2.0f), p);
    engine->Update(0.01f);
    VoiceInfo info;
    engine->GetVoiceInfo(far, info);
    EXPECT_FLOAT_EQ(info.lastCutoffHz, 4000.0f);
    engine->GetVoiceInfo(near, info);
    EXPECT_FLOAT_EQ(info.lastCutoffHz, 20000.0f); // min(0.45 x 48000, 20000)
    engine->GetVoiceInfo(none, info);
    EXPECT_FLOAT_EQ(info.lastCutoffHz, 0.0f);

    // The far voice moves closer step by step: the filter is re-tuned only once the cutoff has
    // moved by 1 % of the value last applied.
    const struct
    {
        f32 x;
        f32 cutoff;
    } moves[] = {
        {99.9f, 4000.0f},                                  // 4016 Hz would be 0.4 % away: kept
        {99.0f, 20000.0f + (4000.0f - 20000.0f) * 98.0f / 99.0f}, // 4162 Hz is 4 % away: applied
    };
    // The cutoff falls in a straight line from the ceiling at distance 1 to 4000 Hz at distance
    // 100. At 99.9 it would be 20000 - 16000 x 98.9 / 99, about 4016 Hz, less than 40 Hz from the
    // applied value; at 99 it is about 4162 Hz.
    for (const auto& move : moves)
    {
        engine->SetVoicePosition(far, {move.x, 0, 0}, {0, 0, 0});
        engine->Update(0.01f);
        engine->GetVoiceInfo(far, info);
        EXPECT_NEAR(info.lastCutoffHz, move.cutoff, 0.05f) << move.x;
    }

    // Below 44444 Hz the ceiling is 0.45 of the rate; halfway between the distances the cutoff is
    // halfway between the ceiling and the far cutoff.
    AudioEngineDesc desc;
    desc.nullSampleRate = 22050;
    auto slow = MakeNull(desc);
    // Switches the filter back on, as these parameters still carry the 0 from the unfiltered voice
    // above.
    p.distanceLowpassHz = 4000.0f;
    p.position = {0.5f, 0, 0};
    const VoiceHandle open = slow->Play(ShortClip(2.0f), p);
    p.position = {50.5f, 0, 0};
    // Distance 50.5 is 49.5 of the 99 units between the near and far limits, so the cutoff is the
    // mean of 9922.5 and 4000, which is 6961.25 Hz.
    const VoiceHandle half = slow->Play(ShortClip(2.0f), p);
    slow->Update(0.01f);
    slow->GetVoiceInfo(open, info);
    EXPECT_FLOAT_EQ(info.lastCutoffHz, 9922.5f);
    slow->GetVoiceInfo(half, info);
    EXPECT_NEAR(info.lastCutoffHz, 9922.5f + (4000.0f - 9922.5f) * (49.5f / 99.0f), 0.01f);
}

TEST(AudioEngineVoices, SpatialRequestsReachTheMix)
{
    // A constant clip heard by the default listener; the right channel's level is read back.
    struct Case
    {
        u8 model;
        f32 x, z;
        f32 coneInner, coneOuter;
        f32 right;
    } cases[] = {
        {0, 0, -10, 360, 360, 0.5f},                                  // none, straight ahead
        {1, 0, -10, 360, 360, 0.5f / (1.0f + 0.5f * 9.0f)},           // inverse
        {2, 0, -10, 360, 360, 0.5f * (1.0f - 0.5f * 9.0f / 99.0f)},   // linear
        {3, 0, -10, 360, 360, 0.5f * std::pow(10.0f, -0.5f)},         // exponential
        {7, 0, -10, 360, 360, 0.5f / (1.0f + 0.5f * 9.0f)},           // unknown models are inverse
        {0, 0, -10, 90, 360, 0.5f * 0.25f},                           // one narrow angle is enough for a cone
        {0, 10, 0, 90, 270, 0.5f * 1.41421356f * (0.25f + 0.75f * 0.5f)}, // halfway between the cone angles, panned right
    };
    // The source is 10 units away with a near limit of 1, a far limit of 100 and rolloff 0.5, so
    // the inverse model gives 0.5 / 5.5, about 0.091, and the linear one about 0.477. Cone angles
    // are full angles: in the last case the listener is 90 degrees off the axis, midway between 45
    // and 135, so the cone gain is 0.625.
    for (const Case& c : cases)
    {
        auto engine = MakeNull();
        PlayParams p = NoGuard();
        p.spatial = true;
        // With the distance filter off, only gain and pan decide the level that is read back.
        p.distanceLowpassHz = 0.0f;
        p.attenuationModel = c.model;
        p.rolloff = 0.5f;
        p.position = {c.x, 0, c.z};
        p.coneInnerDegrees = c.coneInner;
        p.coneOuterDegrees = c.coneOuter;
        p.coneOuterGain = 0.25f;
        ASSERT_TRUE(engine->Play(MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000), p).IsValid());
        std::vector<f32> out(256 * 2);
        engine->RenderForTest(out.data(), 256);
        EXPECT_NEAR(out[200 * 2 + 1], c.right, 1e-4f) << int(c.model) << " " << c.coneInner;
    }

    // A stereo clip is heard in 3D from its mono mix: sound only on the left still reaches a
    // listener who has the source on the right.
    std::vector<f32> leftOnly(9600);
    // Samples are interleaved, so a step of 2 fills the left channel only. The mono mix is the
    // mean of 0.5 and 0, that is 0.25, and the source fully to the right brings it to 0.25 x 1.414
    // = 0.354.
    for (usize i = 0; i < leftOnly.size(); i += 2)
        leftOnly[i] = 0.5f;
    auto engine = MakeNull();
    PlayParams p = NoGuard();
    p.spatial = true;
    p.distanceLowpassHz = 0.0f;
    p.attenuationModel = 0;
    p.position = {10, 0, 0};
    ASSERT_TRUE(engine->Play(MakeClip(leftOnly, 2, 48000), p).IsValid());
    std::vector<f32> out(256 * 2);
    engine->RenderForTest(out.data(), 256);
    EXPECT_NEAR(out[200 * 2 + 1], 0.25f * 1.41421356f, 1e-4f);
}

TEST(AudioEngineCore, RecordsComeFromTheEngineAllocatorAndFailedNodesAreLeftOut)
{
    coretest::CountingAllocator allocator;
    {
        // The inner block destroys the engine before the allocator's live count is checked, so
        // anything not given back by then shows up.
        AudioEngineDesc desc;
        desc.forceNullMode = true;
        auto engine = AudioEngine::Create(&allocator, &allocator, desc);
        const u64 scene = engine->CreateSceneMix();
        const u64 source = engine->CreateSourceMix(scene);
        AudioBusLayout layout;
        AudioBusEffectDesc reverb;
        reverb.kind = 4;
        layout.buses[1].effects.PushBack(reverb);
        engine->ApplyBusLayout(layout);
        PlayParams params = NoGuard();
        params.sourceMixId = source;
        params.spatial = true;
        params.reverbSend = 0.5f;
        // Far enough out for the distance filter to be in use. Together with the send, the mixes
        // and the bus effect, this puts many kinds of record into the allocation balance.
        params.position = {50, 0, 0};
        const VoiceHandle full = engine->Play(ShortClip(), params);
        engine->Update(0.01f);
        VoiceInfo info;
        ASSERT_TRUE(engine->GetVoiceInfo(full, info));
        EXPECT_FLOAT_EQ(info.sendLevel, 0.5f);
        EXPECT_GT(info.lastCutoffHz, 0.0f);
        const int before = allocator.live;
        EXPECT_GT(before, 0);

        // Only requests to this allocator fail from here; the clip and the output buffer do not
        // come from it. A voice has to start all the same, without the send and the filter it
        // cannot get, and both then read 0.
        allocator.failAll = true;
        const VoiceHandle bare = engine->Play(ShortClip(), params);
        ASSERT_TRUE(bare.IsValid());
        engine->Update(0.01f);
        ASSERT_TRUE(engine->GetVoiceInfo(bare, info));
        EXPECT_FLOAT_EQ(info.sendLevel, 0.0f);
        EXPECT_FLOAT_EQ(info.lastCutoffHz, 0.0f);
        EXPECT_EQ(engine->CreateSceneMix(), 0u);
        std::vector<f32> out(512 * 2);
        // Renders the voice that lacks its send and filter next to the complete one, since the mix
        // has to work with those parts left out.
        engine->RenderForTest(out.data(), 512);
        allocator.failAll = false;
    }
    EXPECT_EQ(allocator.live, 0);
    EXPECT_GT(allocator.frees, 0);
}
