#pragma once
// The reverberator: eight parallel damped combs and four series all-passes per channel, the right
// channel's delay lines 23 samples longer for width. Stereo in, stereo out.

#include "Audio/AudioTypes.h"

#include <bit>

#include <vector>

namespace audio
{
    // 0 for |v| < 1e-18, else v (keeps decaying tails out of denormals). Compares the magnitude's
    // bits, which order like the magnitudes, so the filters run without a branch per sample.
    inline f32 Undenormal(f32 value)
    {
        constexpr u32 kThresholdBits = std::bit_cast<u32>(1e-18f);
        const u32 bits = std::bit_cast<u32>(value);
        const u32 keep = (bits & 0x7FFFFFFFu) >= kThresholdBits ? 0xFFFFFFFFu : 0u;
        return std::bit_cast<f32>(bits & keep);
    }

    // One damped comb: out = buf[pos]; store = out (1 - damp) + store damp; buf[pos] = in + store feedback.
    struct CombFilter
    {
        std::vector<f32> buffer;
        u32 position = 0;
        f32 filterStore = 0.0f;
        f32 Process(f32 input, f32 feedback, f32 damp)
        {
            const f32 out = buffer[position];
            filterStore = Undenormal(out * (1.0f - damp) + filterStore * damp);
            buffer[position] = Undenormal(input + filterStore * feedback);
            if (++position >= buffer.size())
                position = 0;
            return out;
        }
    };

    // One all-pass: b = buf[pos]; buf[pos] = in + b / 2; out = b - in.
    struct AllpassFilter
    {
        std::vector<f32> buffer;
        u32 position = 0;
        f32 Process(f32 input)
        {
            const f32 b = buffer[position];
            buffer[position] = Undenormal(input + b * 0.5f);
            if (++position >= buffer.size())
                position = 0;
            return b - input;
        }
    };

    // Delay-line tunings in samples at 44100 Hz.
    constexpr u32 kCombTunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    constexpr u32 kAllpassTunings[4] = {556, 441, 341, 225};
    constexpr u32 kStereoSpread = 23;


    // The reverb's filters and mixing values.
    class ReverbState
    {
    public:
        // Sizes and clears the lines for a sample rate (tunings scaled by rate / 44100).
        void Init(u32 sampleRate);
        // feedback = clamp(room, 0, 1) x 0.28 + 0.7, damp = clamp(damping, 0, 1) x 0.4,
        // wet = clamp(wet, 0, 1), dry = 1 - wet when dryLevel < 0 else min(dryLevel, 1). A value
        // that is not finite takes its default (room 0.5, damping 0.5, wet 0.4, dry 1 - wet).
        void SetParams(const ReverbParams& params);
        // Interleaved stereo: in = (L + R) x 0.015 through the combs and all-passes;
        // out = acc x wet x 3 + input x dry.
        void Process(const f32* input, f32* output, u32 frameCount);

        f32 Feedback() const { return m_feedback; }
        f32 Damp() const { return m_damp; }
        f32 Wet() const { return m_wet; }
        f32 Dry() const { return m_dry; }
        bool IsReady() const { return m_ready; }
        const CombFilter& Comb(u32 index) const { return m_combs[index]; }
        const AllpassFilter& Allpass(u32 index) const { return m_allpasses[index]; }

    private:
        CombFilter m_combs[16];
        AllpassFilter m_allpasses[8];
        f32 m_feedback = 0.84f;
        f32 m_damp = 0.2f;
        f32 m_wet = 0.4f;
        f32 m_dry = 0.6f;
        bool m_ready = false;
    };
} // namespace audio
