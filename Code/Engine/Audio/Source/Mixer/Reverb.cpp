#include "Audio/Mixer/Reverb.h"

#include <algorithm>
#include <cmath>

namespace audio
{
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
        const f32 undamp = 1.0f - damp;
        const f32 wet = m_wet * 3.0f;
        const f32 dry = m_dry;
        // The lines' state in locals for the block: the output stores cannot alias them.
        f32* combBuffer[16];
        u32 combSize[16], combPosition[16];
        f32 combStore[16];
        for (u32 i = 0; i < 16; ++i)
        {
            combBuffer[i] = m_combs[i].buffer.data();
            combSize[i] = static_cast<u32>(m_combs[i].buffer.size());
            combPosition[i] = m_combs[i].position;
            combStore[i] = m_combs[i].filterStore;
        }
        f32* allpassBuffer[8];
        u32 allpassSize[8], allpassPosition[8];
        for (u32 i = 0; i < 8; ++i)
        {
            allpassBuffer[i] = m_allpasses[i].buffer.data();
            allpassSize[i] = static_cast<u32>(m_allpasses[i].buffer.size());
            allpassPosition[i] = m_allpasses[i].position;
        }
        for (u32 f = 0; f < frameCount; ++f)
        {
            const f32 left = input[f * 2];
            const f32 right = input[f * 2 + 1];
            const f32 in = (left + right) * 0.015f;
            f32 acc[2] = {0.0f, 0.0f};
#pragma GCC unroll 16
            for (u32 i = 0; i < 16; ++i)
            {
                f32& slot = combBuffer[i][combPosition[i]];
                const f32 out = slot;
                combStore[i] = Undenormal(out * undamp + combStore[i] * damp);
                slot = Undenormal(in + combStore[i] * feedback);
                if (++combPosition[i] >= combSize[i])
                    combPosition[i] = 0;
                acc[i >> 3] += out;
            }
#pragma GCC unroll 8
            for (u32 i = 0; i < 8; ++i)
            {
                f32& value = acc[i >> 2];
                f32& slot = allpassBuffer[i][allpassPosition[i]];
                const f32 b = slot;
                slot = Undenormal(value + b * 0.5f);
                if (++allpassPosition[i] >= allpassSize[i])
                    allpassPosition[i] = 0;
                value = b - value;
            }
            output[f * 2] = acc[0] * wet + left * dry;
            output[f * 2 + 1] = acc[1] * wet + right * dry;
        }
        for (u32 i = 0; i < 16; ++i)
        {
            m_combs[i].position = combPosition[i];
            m_combs[i].filterStore = combStore[i];
        }
        for (u32 i = 0; i < 8; ++i)
            m_allpasses[i].position = allpassPosition[i];
    }
} // namespace audio
