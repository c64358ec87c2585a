/*
 * Checks the mixer's parts against values worked out by hand or by a plain second implementation.
 * Most graph tests chain a source through the node under test to the mixer's endpoint, then pull
 * frames with Render, which drives the nodes upstream. Successive Render calls continue the same
 * graph, so filter state, cursors and fades carry over between them. The reverb, gain and
 * spatializer tests call their functions directly, with no graph. Buffers are interleaved stereo,
 * so frame i lies at 2 i and 2 i + 1.
 */
#include "Audio/Mixer/Mixer.h"
#include "Audio/Mixer/Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace audio;
using namespace audio::mixer;

namespace
{
    // Feeds a fixed buffer into the graph.
    class ConstantSource final : public Node
    {
    public:
        std::vector<f32> samples; // interleaved stereo
        // Counts samples, not frames, and goes on past the end of the buffer, where the output is
        // silence. A test can read it to see whether the node was pulled.
        u64 cursor = 0;
        bool TakesInput() const override { return false; }
        void Process(const f32*, f32* output, u32 frames) override
        {
            for (u32 i = 0; i < frames * 2; ++i, ++cursor)
                output[i] = cursor < samples.size() ? samples[cursor] : 0.0f;
        }
    };

    // Pulls the next frames from the graph; it does not rewind anything.
    std::vector<f32> Render(Mixer& mixer, u64 frames)
    {
        std::vector<f32> out(frames * 2);
        mixer.ReadPcmFrames(out.data(), frames);
        return out;
    }

    // Measures one channel from frame from onwards, which lets a test leave out a filter's
    // settling time. from must lie before the last frame, or the sum is divided by zero. A
    // full-scale sine gives about 0.7071.
    f32 Rms(const std::vector<f32>& stereo, u64 from, u32 channel)
    {
        f64 sum = 0;
        u64 n = 0;
        for (u64 i = from; i < stereo.size() / 2; ++i, ++n)
            sum += static_cast<f64>(stereo[i * 2 + channel]) * stereo[i * 2 + channel];
        return static_cast<f32>(std::sqrt(sum / static_cast<f64>(n)));
    }
} // namespace

TEST(AudioReverb, SetParamsGivesDefaultsAndClamps)
{
    ReverbState state;
    // Feedback is 0.5 x 0.28 + 0.7 = 0.84 and damp is 0.5 x 0.4 = 0.2. The negative fourth value
    // asks for the default dry level, 1 - 0.4 = 0.6.
    state.SetParams({0.5f, 0.5f, 0.4f, -1.0f});
    EXPECT_FLOAT_EQ(state.Feedback(), 0.84f);
    EXPECT_FLOAT_EQ(state.Damp(), 0.2f);
    EXPECT_FLOAT_EQ(state.Wet(), 0.4f);
    EXPECT_FLOAT_EQ(state.Dry(), 0.6f);
    // The inputs are limited to [0, 1] before scaling, so room 2 counts as 1 and gives 0.28 + 0.7
    // = 0.98.
    state.SetParams({2.0f, -1.0f, 1.5f, 3.0f});
    EXPECT_FLOAT_EQ(state.Feedback(), 0.98f);
    EXPECT_FLOAT_EQ(state.Damp(), 0.0f);
    EXPECT_FLOAT_EQ(state.Wet(), 1.0f);
    EXPECT_FLOAT_EQ(state.Dry(), 1.0f);
    // Values that are not finite take their defaults.
    state.SetParams({NAN, INFINITY, NAN, NAN});
    EXPECT_FLOAT_EQ(state.Feedback(), 0.84f);
    EXPECT_FLOAT_EQ(state.Damp(), 0.2f);
    EXPECT_FLOAT_EQ(state.Wet(), 0.4f);
    EXPECT_FLOAT_EQ(state.Dry(), 0.6f);
}

// The lines are sized from lengths given for 44100 Hz, and the right channel's are 23 frames
// longer there. Calling Init again on the same object must resize them.
TEST(AudioReverb, TuningsFollowTheSampleRate)
{
    ReverbState state;
    state.Init(44100);
    ASSERT_TRUE(state.IsReady());
    for (u32 i = 0; i < 8; ++i)
    {
        EXPECT_EQ(state.Comb(i).buffer.size(), kCombTunings[i]);
        EXPECT_EQ(state.Comb(8 + i).buffer.size(), kCombTunings[i] + 23);
    }
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(state.Allpass(i).buffer.size(), kAllpassTunings[i]);
        EXPECT_EQ(state.Allpass(4 + i).buffer.size(), kAllpassTunings[i] + 23);
    }
    state.Init(8000);
    EXPECT_EQ(state.Allpass(3).buffer.size(), 40u);
    state.Init(48000);
    // Lengths scale with the rate and are cut to whole frames: 1116 x 48000 / 44100 = 1214.7
    // becomes 1214.
    const u32 left48[8] = {1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(state.Comb(i).buffer.size(), left48[i]);
    // At very low rates the lines keep their shortest lengths: combs 4, all-passes 2.
    state.Init(100);
    EXPECT_EQ(state.Comb(0).buffer.size(), 4u);
    EXPECT_EQ(state.Allpass(3).buffer.size(), 2u);
}

// A comb gives out only what went in one line length earlier, so the first sound comes at the
// shortest comb: frame 1116 on the left and 1116 + 23 = 1139 on the right. Each all-pass negates a
// first arrival, and four of them restore the sign.
TEST(AudioReverb, ImpulseIsSilentForTheShortestCombThenKeepsItsSign)
{
    for (const f32 wet : {1.0f, 0.5f})
    {
        ReverbState state;
        state.Init(44100);
        // Dry is 0, so the impulse itself does not appear at frame 0 and the search finds the
        // reverb.
        state.SetParams({0.5f, 0.5f, wet, 0.0f});
        std::vector<f32> input(4000 * 2, 0.0f);
        input[0] = input[1] = 1.0f;
        std::vector<f32> output(input.size());
        state.Process(input.data(), output.data(), 4000);
        u32 firstLeft = 0, firstRight = 0;
        while (output[firstLeft * 2] == 0.0f)
            ++firstLeft;
        while (output[firstRight * 2 + 1] == 0.0f)
            ++firstRight;
        EXPECT_EQ(firstLeft, 1116u);
        EXPECT_EQ(firstRight, 1139u);
        // The two input channels are summed and scaled by 0.015, then by wet and by 3: 0.09 at wet
        // 1 and 0.045 at wet 0.5.
        EXPECT_NEAR(output[firstLeft * 2], 0.015f * 2.0f * wet * 3.0f, 1e-7f);
        EXPECT_NEAR(output[firstRight * 2 + 1], 0.015f * 2.0f * wet * 3.0f, 1e-7f);
    }
}

TEST(AudioReverb, TailFollowsTheCombAndAllPassRecurrences)
{
    // Frame by frame, with plain arrays: eight damped combs and four all-passes per channel.
    const u32 rate = 8000;
    const f32 room = 0.7f, damping = 0.3f;
    // Gives feedback 0.896 and damp 0.12.
    const f32 feedback = room * 0.28f + 0.7f, damp = damping * 0.4f;
    // Combs 0 to 7 and all-passes 0 to 3 belong to the left channel, the rest to the right.
    std::vector<f32> combs[16], allpasses[8];
    u32 combAt[16] = {}, allpassAt[8] = {};
    f32 stores[16] = {};
    for (u32 c = 0; c < 2; ++c)
    {
        for (u32 i = 0; i < 8; ++i)
            combs[c * 8 + i].assign(static_cast<u32>(static_cast<f32>(kCombTunings[i] + c * 23) * (rate / 44100.0f)), 0.0f);
        for (u32 i = 0; i < 4; ++i)
            allpasses[c * 4 + i].assign(static_cast<u32>(static_cast<f32>(kAllpassTunings[i] + c * 23) * (rate / 44100.0f)), 0.0f);
    }
    const u32 frames = 3000;
    std::vector<f32> input(frames * 2, 0.0f), expected(frames * 2), output(frames * 2);
    input[0] = 1.0f;
    input[1] = 0.5f;
    for (u32 n = 0; n < frames; ++n)
    {
        // Both channels are fed the same mono sum: 1.5 x 0.015 = 0.0225 in the first frame and 0
        // afterwards.
        const f32 in = (input[n * 2] + input[n * 2 + 1]) * 0.015f;
        for (u32 c = 0; c < 2; ++c)
        {
            f32 acc = 0.0f;
            for (u32 i = c * 8; i < c * 8 + 8; ++i)
            {
                // The old value must be read before its slot is overwritten, since it is the
                // comb's output. The damped store, 0.88 of that output plus 0.12 of the last
                // store, is what feeds back.
                const f32 out = combs[i][combAt[i]];
                stores[i] = Undenormal(out * (1.0f - damp) + stores[i] * damp);
                combs[i][combAt[i]] = Undenormal(in + stores[i] * feedback);
                combAt[i] = (combAt[i] + 1) % combs[i].size();
                acc += out;
            }
            for (u32 i = c * 4; i < c * 4 + 4; ++i)
            {
                // The all-passes run in series, each taking the result of the one before, while
                // the combs above run side by side and are summed.
                const f32 b = allpasses[i][allpassAt[i]];
                allpasses[i][allpassAt[i]] = Undenormal(acc + b * 0.5f);
                allpassAt[i] = (allpassAt[i] + 1) % allpasses[i].size();
                acc = b - acc;
            }
            expected[n * 2 + c] = acc * 1.0f * 3.0f;
        }
    }
    ReverbState state;
    state.Init(rate);
    state.SetParams({room, damping, 1.0f, 0.0f});
    state.Process(input.data(), output.data(), frames);
    for (u32 i = 0; i < frames * 2; ++i)
        ASSERT_NEAR(output[i], expected[i], 1e-6f) << i;
}

TEST(AudioReverb, WetZeroPassesThrough)
{
    ReverbState state;
    state.Init(48000);
    state.SetParams({0.7f, 0.3f, 0.0f, 1.0f});
    // The sine advances per sample, so left and right differ and a swap of the channels would
    // show.
    std::vector<f32> input(512 * 2);
    for (usize i = 0; i < input.size(); ++i)
        input[i] = std::sin(static_cast<f32>(i) * 0.1f);
    std::vector<f32> output(input.size());
    state.Process(input.data(), output.data(), 512);
    // Exact equality: with wet 0 and dry 1 not even a rounding difference is accepted.
    EXPECT_EQ(input, output);
}

// A second-order low-pass falls by 12 dB per octave, and eight times the cutoff is three octaves
// up: 3 x 12 = 36.
TEST(AudioMixer, LowPassDampsASineEightTimesItsCutoffBy36Decibels)
{
    const u32 rate = 48000;
    struct Case
    {
        f32 cutoff;
    } cases[] = {{125.0f}, {250.0f}, {500.0f}}; // well below fs / 16, where the bilinear warp is small
    for (const Case& c : cases)
    {
        // Declared before the nodes, so it is destroyed after them.
        Mixer mixer(rate, 1);
        ConstantSource source;
        const u64 frames = rate / 2;
        source.samples.resize(frames * 2);
        for (u64 i = 0; i < frames; ++i)
            source.samples[i * 2] = source.samples[i * 2 + 1] =
                std::sin(6.283185307 * 8.0 * c.cutoff * static_cast<f64>(i) / rate);
        BiquadNode lowpass(BiquadNode::Kind::LowPass, rate, c.cutoff);
        source.Attach(0, &lowpass);
        lowpass.Attach(0, &mixer.Endpoint());
        const std::vector<f32> out = Render(mixer, frames);
        // Skips the first 4800 frames while the filter settles, then compares with 1 / sqrt(2),
        // the level of the unit sine that went in.
        const f32 db = 20.0f * std::log10(Rms(out, rate / 10, 0) / (1.0f / std::sqrt(2.0f)));
        EXPECT_NEAR(db, -36.0f, 1.0f) << c.cutoff;
    }
}

TEST(AudioMixer, HighPassKeepsHighsAndCutoffChangeKeepsState)
{
    const u32 rate = 48000;
    Mixer mixer(rate, 1);
    ConstantSource source;
    source.samples.resize(rate * 2);
    for (u64 i = 0; i < rate; ++i)
        source.samples[i * 2] = source.samples[i * 2 + 1] = std::sin(6.283185307 * 8000.0 * static_cast<f64>(i) / rate);
    BiquadNode highpass(BiquadNode::Kind::HighPass, rate, 1000.0f);
    source.Attach(0, &highpass);
    highpass.Attach(0, &mixer.Endpoint());
    std::vector<f32> out = Render(mixer, 4800);
    // 8000 Hz lies three octaves above the cutoff, so the sine keeps nearly its full level of
    // 0.7071.
    EXPECT_NEAR(Rms(out, 2400, 0), 0.7071f, 0.01f);
    // A tiny change of cutoff should be inaudible. If it cleared the filter's history, the output
    // could jump at the start of the next render.
    highpass.SetCutoff(1001.0f);
    out = Render(mixer, 256);
    // No restart transient: the first samples after the change continue the sine.
    for (u32 i = 0; i < 16; ++i)
        EXPECT_LT(std::fabs(out[i * 2]), 1.01f);
    // The cutoff is held at 0.49 x 48000 = 23520 Hz, below half the rate. One that is not a number
    // becomes 1000 Hz.
    EXPECT_FLOAT_EQ(BiquadNode(BiquadNode::Kind::LowPass, rate, 1e9f).Cutoff(), 0.49f * rate);
    EXPECT_FLOAT_EQ(BiquadNode(BiquadNode::Kind::LowPass, rate, NAN).Cutoff(), 1000.0f);
}

TEST(AudioMixer, LowPassBlocksOfAnyLengthFollowTheDirectRecurrence)
{
    // The filter works two frames a step; odd and even blocks, one after another, must give what
    // the same filter gives one frame at a time (the plain recurrence) within rounding.
    const u32 rate = 48000;
    BiquadNode stepped(BiquadNode::Kind::LowPass, rate, 2000.0f);
    // Odd lengths leave a single frame over after the two-frame steps, and the first block of 1
    // makes the next ones start at odd frames. State must carry across each boundary.
    const u32 blocks[] = {1, 2, 3, 7, 64, 5, 128, 1};
    u32 total = 0;
    for (u32 b : blocks)
        total += b;
    std::vector<f32> in(total * 2), out(total * 2);
    u32 seed = 7;
    for (f32& v : in)
    {
        seed = seed * 1664525u + 1013904223u;
        // Noise in [-0.5, 0.5) from the top 24 bits, the same on each run.
        v = static_cast<f32>(seed >> 8) / 16777216.0f - 0.5f;
    }
    u32 at = 0;
    for (u32 b : blocks)
    {
        stepped.Process(in.data() + at * 2, out.data() + at * 2, b);
        at += b;
    }
    BiquadNode direct(BiquadNode::Kind::LowPass, rate, 2000.0f);
    f32 worst = 0.0f;
    for (u32 i = 0; i < total; ++i)
    {
        f32 y[2];
        // One frame per call leaves no pair to step over, so this filter takes the single-frame
        // path throughout.
        direct.Process(in.data() + i * 2, y, 1);
        worst = std::max({worst, std::fabs(y[0] - out[i * 2]), std::fabs(y[1] - out[i * 2 + 1])});
    }
    EXPECT_LT(worst, 1e-6f);
}

// With decay the node passes its input at once and feeds the echo back, so each repeat 300 frames
// later is half the last.
TEST(AudioMixer, DelayEchoLandsAtItsFrameWithDecay)
{
    Mixer mixer(48000, 1);
    ConstantSource source;
    source.samples.assign(2000 * 2, 0.0f);
    source.samples[0] = source.samples[1] = 1.0f;
    DelayNode delay(300, 0.5f);
    source.Attach(0, &delay);
    delay.Attach(0, &mixer.Endpoint());
    const std::vector<f32> out = Render(mixer, 1000);
    for (u32 i = 0; i < 1000; ++i)
    {
        const f32 expected = i == 0 ? 1.0f : i == 300 ? 0.5f : i == 600 ? 0.25f : i == 900 ? 0.125f : 0.0f;
        EXPECT_FLOAT_EQ(out[i * 2], expected) << i;
        EXPECT_FLOAT_EQ(out[i * 2 + 1], expected) << i;
    }

    // Without decay it is a plain delay.
    Mixer plain(48000, 1);
    ConstantSource impulse;
    impulse.samples = source.samples;
    // A decay of 0 also drops the direct sound: frame 0 is silent and the impulse comes once, at
    // full level, at frame 300.
    DelayNode pure(300, 0.0f);
    impulse.Attach(0, &pure);
    pure.Attach(0, &plain.Endpoint());
    const std::vector<f32> delayed = Render(plain, 1000);
    for (u32 i = 0; i < 1000; ++i)
        EXPECT_FLOAT_EQ(delayed[i * 2], i == 300 ? 1.0f : 0.0f) << i;
}

// Two paths from one source meet at the endpoint: 1 x 0.5 through a and 0.25 x 1 through b, then x
// 2, which makes 1.5.
TEST(AudioMixer, SplitterGroupsAndEndpointMultiplyVolumes)
{
    Mixer mixer(48000, 1);
    ConstantSource source;
    source.samples.assign(256 * 2, 1.0f);
    SplitterNode splitter;
    GroupNode a, b;
    source.Attach(0, &splitter);
    splitter.Attach(0, &a);
    splitter.Attach(1, &b);
    splitter.SetOutputVolume(1, 0.25f);
    a.SetVolume(0.5f);
    a.Attach(0, &mixer.Endpoint());
    b.Attach(0, &mixer.Endpoint());
    mixer.Endpoint().SetVolume(2.0f);
    const std::vector<f32> out = Render(mixer, 256);
    EXPECT_FLOAT_EQ(out[0], (0.5f + 0.25f) * 2.0f);
    // The last sample of the block equals the first, so the volumes hold for the whole block with
    // no ramp.
    EXPECT_FLOAT_EQ(out[511], (0.5f + 0.25f) * 2.0f);
    // A stopped group neither sounds nor pulls its input.
    b.StopWithFade(0);
    const u64 before = source.cursor;
    // Both branches are stopped now, so nothing asks the splitter for input, and the source's
    // cursor must stay where it was.
    a.StopWithFade(0);
    const std::vector<f32> silent = Render(mixer, 256);
    EXPECT_FLOAT_EQ(silent[0], 0.0f);
    EXPECT_EQ(source.cursor, before);
}

TEST(AudioMixer, GroupStopFadesLinearlyThenStops)
{
    Mixer mixer(48000, 1);
    ConstantSource source;
    source.samples.assign(1024 * 2, 1.0f);
    GroupNode group;
    source.Attach(0, &group);
    group.Attach(0, &mixer.Endpoint());
    // The gain falls by 1/100 a frame from full: 1 at frame 0, 0.5 at frame 50, and silence from
    // frame 100 on.
    group.StopWithFade(100);
    const std::vector<f32> out = Render(mixer, 200);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[50 * 2], 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(out[150 * 2], 0.0f);
    EXPECT_FALSE(group.IsPlaying());
}

TEST(AudioMixer, AttenuationModels)
{
    // Distances are held between 1 and 100. Model 1 gives 1/2 at distance 2 and stays at 1/100
    // beyond the far limit. Model 2 falls in a straight line: (100 - 50.5) / 99 = 0.5, then 0.
    // With a rolloff of 1, model 3 gives 1/4 at distance 4.
    struct Case
    {
        u8 model;
        f32 distance;
        f32 expected;
    } cases[] = {
        {0, 50.0f, 1.0f},   {1, 0.5f, 1.0f},   {1, 2.0f, 0.5f},  {1, 1000.0f, 1.0f / 100.0f},
        {2, 50.5f, 0.5f},   {2, 500.0f, 0.0f}, {3, 4.0f, 0.25f}, {3, 0.1f, 1.0f},
    };
    // The model is cast to int for the message, because a u8 would be printed as a character.
    for (const Case& c : cases)
        EXPECT_NEAR(Attenuation(c.model, c.distance, 1.0f, 100.0f, 1.0f), c.expected, 1e-5f) << int(c.model) << " " << c.distance;
}

TEST(AudioMixer, PanIsConstantPower)
{
    for (const f32 pan : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f})
    {
        f32 l = 0, r = 0;
        PanGains(pan, l, r);
        // The squares add up to 2 rather than 1, so a centred sound keeps gain 1 on both sides and
        // a hard-panned one gets sqrt(2) on its side.
        EXPECT_NEAR(l * l + r * r, 2.0f, 1e-5f);
    }
    f32 l = 0, r = 0;
    PanGains(0.0f, l, r);
    EXPECT_NEAR(l, 1.0f, 1e-6f);
    EXPECT_NEAR(r, 1.0f, 1e-6f);
    PanGains(-1.0f, l, r);
    EXPECT_NEAR(r, 0.0f, 1e-6f);
}

TEST(AudioMixer, SpatializerPicksClosestEnabledListenerPansAndShiftsPitch)
{
    Listener listeners[2];
    listeners[0].position = {100.0f, 0.0f, 0.0f};
    listeners[1].position = {0.0f, 0.0f, 0.0f};
    SpatialParams params;
    params.position = {2.0f, 0.0f, 0.0f}; // right of listener 1 (forward -Z, up +Y)
    // Listener 1 is 2 away and listener 0 is 98 away, so the gain is 1/2 and the sound lies fully
    // to the right.
    SpatialResult r = Spatialize(params, listeners, 2);
    EXPECT_NEAR(r.gain, 0.5f, 1e-6f);
    EXPECT_NEAR(r.pan, 1.0f, 1e-6f);
    // With the near listener off, the other one takes over: the distance is 98, and from x = 100
    // the sound lies to the left.
    listeners[1].enabled = false;
    r = Spatialize(params, listeners, 2);
    EXPECT_NEAR(r.gain, 1.0f / 98.0f, 1e-6f);
    EXPECT_NEAR(r.pan, -1.0f, 1e-6f);
    // Approaching at 34.33 m/s raises the pitch by c / (c - v).
    listeners[1].enabled = true;
    // The sound at x = 2 moves towards the origin: 343.3 / 308.97 is about 1.111.
    params.velocity = {-34.33f, 0.0f, 0.0f};
    r = Spatialize(params, listeners, 2);
    EXPECT_NEAR(r.pitch, 343.3f / (343.3f - 34.33f), 1e-4f);
    // Behind a narrow cone the outer gain applies.
    params.velocity = {};
    params.position = {0.0f, 0.0f, 2.0f}; // the listener is at -Z of the sound: in front of it
    params.coneInner = 0.5f;
    params.coneOuter = 1.0f;
    params.coneOuterGain = 0.25f;
    EXPECT_NEAR(Spatialize(params, listeners, 2).gain, 0.5f, 1e-6f);
    // On the other side the listener is behind the sound, outside the outer cone, so the distance
    // gain of 0.5 is multiplied by 0.25.
    params.position = {0.0f, 0.0f, -2.0f};
    EXPECT_NEAR(Spatialize(params, listeners, 2).gain, 0.5f * 0.25f, 1e-6f);
}

TEST(AudioMixer, SoundResamplesLoopsAndEnds)
{
    Mixer mixer(48000, 1);
    // Each sample holds its own index, so an output value tells which source position was read,
    // fractions included.
    std::vector<f32> ramp(100);
    for (u32 i = 0; i < 100; ++i)
        ramp[i] = static_cast<f32>(i);
    // 24000 against 48000 is a step of half a source frame, so 100 source frames last about 200
    // output frames.
    PcmView pcm{ramp.data(), 100, 1, 24000};
    SoundNode sound(mixer, pcm);
    sound.Attach(0, &mixer.Endpoint());
    sound.Start();
    std::vector<f32> out = Render(mixer, 256);
    // Half the rate: every source frame is heard twice, interpolated in between.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_FLOAT_EQ(out[4], 1.0f);
    // The right channel of frame 10: a mono source is heard equally on both sides.
    EXPECT_FLOAT_EQ(out[10 * 2 + 1], 5.0f);
    EXPECT_TRUE(sound.AtEnd());
    EXPECT_FALSE(sound.IsPlaying());
    EXPECT_FLOAT_EQ(out[210 * 2], 0.0f);

    // The first sound is still attached but has ended, so it adds only silence to this render.
    SoundNode looped(mixer, PcmView{ramp.data(), 100, 1, 48000});
    looped.Attach(0, &mixer.Endpoint());
    looped.SetLooping(true);
    // A region end of 0 stands for the end of the clip, so the loop is [90, 100) and frames 100
    // and 110 both read 90.
    looped.SetLoopRegion(90, 0);
    looped.Start();
    out = Render(mixer, 256);
    EXPECT_FLOAT_EQ(out[99 * 2], 99.0f);
    EXPECT_FLOAT_EQ(out[100 * 2], 90.0f);
    EXPECT_FLOAT_EQ(out[110 * 2], 90.0f);
    EXPECT_TRUE(looped.IsPlaying());
    sound.DetachAll();
}

TEST(AudioMixer, WholeSourceFramesAreSkippedInOneStep)
{
    // At seven source frames per output frame (7 x 48000 Hz), with no fraction left over, every
    // output frame is the source frame at 7 i: the frames in between are passed over.
    Mixer mixer(48000, 1);
    std::vector<f32> ramp(200);
    for (u32 i = 0; i < 200; ++i)
        ramp[i] = static_cast<f32>(i);

    SoundNode once(mixer, PcmView{ramp.data(), 100, 1, 7 * 48000});
    once.Attach(0, &mixer.Endpoint());
    once.Start();
    std::vector<f32> out = Render(mixer, 64);
    // 7 x 14 = 98 is the last position inside the clip; the next one, 105, is past the end and
    // gives silence.
    for (u32 i = 0; i <= 14; ++i)
        EXPECT_FLOAT_EQ(out[i * 2], 7.0f * i) << i;
    EXPECT_FLOAT_EQ(out[15 * 2], 0.0f);
    EXPECT_TRUE(once.AtEnd());
    once.DetachAll();

    // A loop region [90, 100): past frame 99 the cursor wraps into the region, 105 -> 95, 112 -> 92.
    SoundNode looped(mixer, PcmView{ramp.data(), 100, 1, 7 * 48000});
    looped.Attach(0, &mixer.Endpoint());
    looped.SetLooping(true);
    looped.SetLoopRegion(90, 0);
    looped.Start();
    out = Render(mixer, 256);
    for (u32 i = 0; i < 256; ++i)
    {
        const u32 p = 7 * i;
        EXPECT_FLOAT_EQ(out[i * 2], static_cast<f32>(p < 100 ? p : 90 + (p - 100) % 10)) << i;
    }
    looped.DetachAll();

    // A stream ring skips what it holds; it ends where its finished producer stopped.
    StreamRing ring(1, 7 * 48000);
    ASSERT_EQ(ring.Write(ramp.data(), 200), 200u);
    ring.SetFinished();
    SoundNode streamed(mixer, &ring);
    streamed.Attach(0, &mixer.Endpoint());
    streamed.Start();
    out = Render(mixer, 64);
    for (u32 i = 0; i <= 28; ++i)
        EXPECT_FLOAT_EQ(out[i * 2], 7.0f * i) << i;
    EXPECT_FLOAT_EQ(out[29 * 2], 0.0f);
    EXPECT_TRUE(streamed.AtEnd());
    streamed.DetachAll();
}

TEST(AudioMixer, OneOutputFrameCostsBoundedWorkWhateverTheStep)
{
    // step = source rate / 48000 x pitch x doppler: from 5000 source frames per output frame to
    // more than a float holds. A source frame read or a run of frames skipped is one visit; an
    // output frame may cost a skip and the two frames it interpolates between.
    constexpr u64 kFrames = 1024;
    // 3 x 1024 + 2 = 3074 visits, whatever the rate or pitch.
    constexpr u64 kMostVisits = 3 * kFrames + 2; // + 2: the first two frames
    struct Case
    {
        u32 rate;
        f32 pitch;
        f32 listenerSpeed; // towards the sound: a doppler factor of (c + v) / c
        bool streamed;
    } cases[] = {
        {4000000000u, 1.0f, 0.0f, false}, {48000, 5000.0f, 0.0f, false}, {4000000000u, 1.0f, 0.0f, true},
        {4000000000u, 1e20f, 0.0f, false}, {4000000000u, 3e38f, 0.0f, false}, {4000000000u, 3e38f, 0.0f, true},
        {48000, 1.0f, 1e37f, false},
    };
    // 65536 frames. At 4000000000 / 48000, about 83333 frames a step, one output frame already
    // passes the whole clip, and at pitch 1e20 it passes it a huge number of times. Wrapping one
    // loop at a time would break the bound.
    std::vector<f32> source(1 << 16);
    for (usize i = 0; i < source.size(); ++i)
        source[i] = std::sin(0.01f * static_cast<f32>(i));
    for (const Case& c : cases)
    {
        Mixer mixer(48000, 1);
        mixer.GetListener(0).velocity = {0.0f, 0.0f, -c.listenerSpeed}; // the sound lies at -Z
        StreamRing ring(1, c.rate);
        // The ring is not marked finished, so the streamed cases run it dry with the producer
        // still open.
        ring.Write(source.data(), StreamRing::kPageFrames * 2);
        // Both arms are temporaries, so the chosen node is built in place, with no copy or move.
        SoundNode sound = c.streamed ? SoundNode(mixer, &ring) : SoundNode(mixer, PcmView{source.data(), source.size(), 1, c.rate});
        sound.Attach(0, &mixer.Endpoint());
        sound.SetLooping(true);
        sound.SetPitch(c.pitch);
        // The listener's speed reaches the pitch only through spatialization, so it is switched on
        // for that case alone.
        if (c.listenerSpeed != 0.0f)
        {
            sound.SetSpatialization(true);
            sound.Spatial().position = {0.0f, 0.0f, -10.0f};
        }
        sound.Start();
        const std::vector<f32> out = Render(mixer, kFrames);
        // Asserted so that the cases after a failing one are not run: unbounded work does not end.
        ASSERT_LE(sound.SourceVisits(), kMostVisits) << c.rate << " x " << c.pitch << (c.streamed ? " streamed" : "");
        // An enormous step must not turn the cursor or the interpolation into infinity or NaN in
        // the output.
        for (f32 s : out)
            ASSERT_TRUE(std::isfinite(s));
        sound.DetachAll();
    }
}
