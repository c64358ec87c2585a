#include "Audio/Mixer/Reverb.h"

#include <algorithm>
#include <cmath>

namespace audio
{
    f32 Undenormal(f32 value) { return (value > -1e-18f && value < 1e-18f) ? 0.0f : value; }

    f32 CombFilter::Process(f32 input, f32 feedback, f32 damp)
    {
        const f32 out = buffer[position];
        filterStore = Undenormal(out * (1.0f - damp) + filterStore * damp);
        buffer[position] = Undenormal(input + filterStore * feedback);
        if (++position >= buffer.size())
            position = 0;
        return out;
    }

    f32 AllpassFilter::Process(f32 input)
    {
        const f32 b = buffer[position];
        buffer[position] = Undenormal(input + b * 0.5f);
        if (++position >= buffer.size())
            position = 0;
        return b - input;
    }

    void ReverbState::Init(u32 sampleRate)
    {
        const f32 scale = static_cast<f32>(sampleRate) / 44100.0f;
        for (u32 c = 0; c < 2; ++c)
        {
            const u32 spread = c == 1 ? kStereoSpread : 0;
            for (u32 i = 0; i < 8; ++i)
            {
                CombFilter& comb = m_combs[c * 8 + i];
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
        const f32 room = std::isfinite(params.roomSize) ? params.roomSize : 0.5f;
        const f32 damping = std::isfinite(params.damping) ? params.damping : 0.5f;
        const f32 wet = std::isfinite(params.wetLevel) ? params.wetLevel : 0.4f;
        m_feedback = std::clamp(room, 0.0f, 1.0f) * 0.28f + 0.7f;
        m_damp = std::clamp(damping, 0.0f, 1.0f) * 0.4f;
        m_wet = std::clamp(wet, 0.0f, 1.0f);
        if (!std::isfinite(params.dryLevel) || params.dryLevel < 0.0f)
            m_dry = 1.0f - m_wet;
        else
            m_dry = std::min(params.dryLevel, 1.0f);
    }

    void ReverbState::Process(const f32* input, f32* output, u32 frameCount)
    {
        const f32 feedback = m_feedback;
        const f32 damp = m_damp;
        const f32 wet = m_wet * 3.0f;
        const f32 dry = m_dry;
        for (u32 f = 0; f < frameCount; ++f)
        {
            const f32 left = input[f * 2];
            const f32 right = input[f * 2 + 1];
            const f32 in = (left + right) * 0.015f;
            f32 accL = 0.0f;
            f32 accR = 0.0f;
            for (u32 i = 0; i < 8; ++i)
            {
                accL += m_combs[i].Process(in, feedback, damp);
                accR += m_combs[8 + i].Process(in, feedback, damp);
            }
            for (u32 i = 0; i < 4; ++i)
            {
                accL = m_allpasses[i].Process(accL);
                accR = m_allpasses[4 + i].Process(accR);
            }
            output[f * 2] = accL * wet + left * dry;
            output[f * 2 + 1] = accR * wet + right * dry;
        }
    }
} // namespace audio
