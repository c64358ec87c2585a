/*
 * Produces stereo reverb from eight parallel comb filters followed by four all-pass filters in
 * series for each of two channels. Init sizes and clears the delay lines, SetParams turns settings
 * into clamped coefficients, and Process sums the stereo input to one signal, runs it through both
 * channels' filters and blends the result with the dry input. The filters keep their lines and
 * positions between calls, so consecutive blocks continue one tail. Init has to run before
 * Process, which indexes into the buffers it sizes.
 */
#include "Audio/Mixer/Reverb.h"

#include <algorithm>
#include <cmath>

namespace audio
{
    // Tunings are lengths in samples at 44100 Hz. Scaling keeps the delay times: at 48000 Hz a
    // length of 1000 becomes 1088. Calling this again drops any tail still in the lines.
    void ReverbState::Init(u32 sampleRate)
    {
        const f32 scale = static_cast<f32>(sampleRate) / 44100.0f;
        for (u32 c = 0; c < 2; ++c)
        {
            // Both channels receive the same summed input, so this offset in the line lengths is
            // what makes left and right differ.
            const u32 spread = c == 1 ? kStereoSpread : 0;
            for (u32 i = 0; i < 8; ++i)
            {
                // Combs 0 to 7 are left and 8 to 15 are right. Process pairs i with 8 + i and
                // relies on this layout.
                CombFilter& comb = m_combs[c * 8 + i];
                // The lower bound keeps the line non-empty at very low rates, where the scaled
                // length would truncate to 0.
                const u32 size = std::max(static_cast<u32>(static_cast<f32>(kCombTunings[i] + spread) * scale), 4u);
                comb.buffer.assign(size, 0.0f);
                comb.position = 0;
                comb.filterStore = 0.0f;
            }
            for (u32 i = 0; i < 4; ++i)
            {
                AllpassFilter& allpass = m_allpasses[c * 4 + i];
                const u32 size = std::max(static_cast<u32>(static_cast<f32>(kAllpassTunings[i] + spread) * scale), 2u);
                allpass.buffer.assign(size, 0.0f);
                allpass.position = 0;
            }
        }
        m_ready = true;
    }

    void ReverbState::SetParams(const ReverbParams& params)
    {
        // Non-finite values are replaced before clamping because std::clamp lets a NaN through,
        // and a NaN coefficient would stay in the delay lines.
        const f32 room = std::isfinite(params.roomSize) ? params.roomSize : 0.5f;
        const f32 damping = std::isfinite(params.damping) ? params.damping : 0.5f;
        const f32 wet = std::isfinite(params.wetLevel) ? params.wetLevel : 0.4f;
        // Maps 0..1 to 0.7..0.98, so 0.5 gives 0.84. Staying below 1 is what makes the comb loop
        // decay.
        m_feedback = std::clamp(room, 0.0f, 1.0f) * 0.28f + 0.7f;
        m_damp = std::clamp(damping, 0.0f, 1.0f) * 0.4f;
        m_wet = std::clamp(wet, 0.0f, 1.0f);
        // A negative or non-finite dry level means "derive it from wet": wet 0.4 then gives dry
        // 0.6.
        if (!std::isfinite(params.dryLevel) || params.dryLevel < 0.0f)
            m_dry = 1.0f - m_wet;
        else
            m_dry = std::min(params.dryLevel, 1.0f);
    }

    namespace
    {
        constexpr u32 kChunk = 256;

        // One comb of each channel over a chunk, accumulating into accLeft and accRight. The two
        // recurrences are independent, so they overlap in the pipeline.
        void CombPair(CombFilter& left, CombFilter& right, const f32* in, f32* accLeft, f32* accRight, u32 count,
                      f32 feedback, f32 damp)
        {
            // The two weights sum to 1, so the low-pass in the feedback path does not change the
            // loop gain for constant signals.
            const f32 undamp = 1.0f - damp;
            f32* lb = left.buffer.data();
            f32* rb = right.buffer.data();
            const u32 ls = static_cast<u32>(left.buffer.size());
            const u32 rs = static_cast<u32>(right.buffer.size());
            u32 lp = left.position, rp = right.position;
            f32 lStore = left.filterStore, rStore = right.filterStore;
            for (u32 n = 0; n < count; ++n)
            {
                const f32 x = in[n];
                // The slot is read before it is overwritten, so this is the value stored one full
                // line length ago.
                const f32 lo = lb[lp];
                const f32 ro = rb[rp];
                lStore = Undenormal(lo * undamp + lStore * damp);
                rStore = Undenormal(ro * undamp + rStore * damp);
                lb[lp] = Undenormal(x + lStore * feedback);
                rb[rp] = Undenormal(x + rStore * feedback);
                lp = lp + 1 >= ls ? 0 : lp + 1;
                rp = rp + 1 >= rs ? 0 : rp + 1;
                accLeft[n] += lo;
                accRight[n] += ro;
            }
            left.position = lp;
            right.position = rp;
            left.filterStore = lStore;
            right.filterStore = rStore;
        }

        // One all-pass of each channel over a chunk, in place.
        void AllpassPair(AllpassFilter& left, AllpassFilter& right, f32* accLeft, f32* accRight, u32 count)
        {
            f32* lb = left.buffer.data();
            f32* rb = right.buffer.data();
            const u32 ls = static_cast<u32>(left.buffer.size());
            const u32 rs = static_cast<u32>(right.buffer.size());
            u32 lp = left.position, rp = right.position;
            for (u32 n = 0; n < count; ++n)
            {
                const f32 lx = accLeft[n];
                const f32 rx = accRight[n];
                const f32 lbv = lb[lp];
                const f32 rbv = rb[rp];
                // With an empty line, an input of 1 stores 1 and outputs -1. One line length
                // later, with silent input, it outputs 1 and stores 0.5.
                lb[lp] = Undenormal(lx + lbv * 0.5f);
                rb[rp] = Undenormal(rx + rbv * 0.5f);
                lp = lp + 1 >= ls ? 0 : lp + 1;
                rp = rp + 1 >= rs ? 0 : rp + 1;
                accLeft[n] = lbv - lx;
                accRight[n] = rbv - rx;
            }
            left.position = lp;
            right.position = rp;
        }
    } // namespace

    void ReverbState::Process(const f32* input, f32* output, u32 frameCount)
    {
        // Filter by filter over chunks of frames: each line is walked once per chunk. Every
        // sample sees the same operations in the same order as frame by frame.
        const f32 feedback = m_feedback;
        const f32 damp = m_damp;
        // Wet 0.4 becomes a gain of 1.2, which makes up part of the 0.015 attenuation applied to
        // the filter input.
        const f32 wet = m_wet * 3.0f;
        const f32 dry = m_dry;
        f32 in[kChunk];
        f32 accLeft[kChunk];
        f32 accRight[kChunk];
        for (u32 start = 0; start < frameCount; start += kChunk)
        {
            // The last chunk may be short: 600 frames run as 256, 256 and 88.
            const u32 count = frameCount - start < kChunk ? frameCount - start : kChunk;
            const f32* chunkIn = input + static_cast<usize>(start) * 2;
            for (u32 n = 0; n < count; ++n)
            {
                in[n] = (chunkIn[n * 2] + chunkIn[n * 2 + 1]) * 0.015f;
                accLeft[n] = 0.0f;
                accRight[n] = 0.0f;
            }
            // The combs all read the same input and add up, while the all-passes below rewrite the
            // sum in turn, so they must come after the last comb.
            for (u32 i = 0; i < 8; ++i)
                CombPair(m_combs[i], m_combs[8 + i], in, accLeft, accRight, count, feedback, damp);
            for (u32 i = 0; i < 4; ++i)
                AllpassPair(m_allpasses[i], m_allpasses[4 + i], accLeft, accRight, count);
            f32* chunkOut = output + static_cast<usize>(start) * 2;
            for (u32 n = 0; n < count; ++n)
            {
                // Both input samples are read before either output is written, so input and output
                // may be the same buffer.
                const f32 left = chunkIn[n * 2];
                const f32 right = chunkIn[n * 2 + 1];
                chunkOut[n * 2] = accLeft[n] * wet + left * dry;
                chunkOut[n * 2 + 1] = accRight[n] * wet + right * dry;
            }
        }
    }
} // namespace audio
