#pragma once
// The render and audio subsystems the player registers until their modules provide them: the
// render subsystem reports the sample count frames use and records the quality level applied to
// it; the audio subsystem keeps an audio engine, without a playback device, whose four buses hold
// the user's volumes and mutes. Main thread only.

#include "Core/Memory/Allocator.h"
#include "Core/Runtime/Subsystem.h"
#include "Player/QualityLevels.h"

namespace audio
{
    class AudioEngine;
} // namespace audio

namespace player
{
    class RenderSubsystem final : public core::Subsystem
    {
    public:
        static constexpr i32 kPriority = 1000;
        i32 Priority() const override { return kPriority; }

        // The multisample count frames render with.
        u32 CurrentSampleCount() const { return 1; }
        // Records the level as the one in force.
        void ApplyQualityLevel(const QualityLevelEntry& level);
        // The last level applied, or null.
        const QualityLevelEntry* AppliedLevel() const { return m_hasLevel ? &m_level : nullptr; }

    private:
        QualityLevelEntry m_level;
        bool m_hasLevel = false;
    };

    class AudioSubsystem final : public core::Subsystem
    {
    public:
        static constexpr i32 kPriority = -100;
        // Makes the engine (silent: voices advance without a device).
        AudioSubsystem();
        ~AudioSubsystem() override;
        i32 Priority() const override { return kPriority; }

        // The engine (owned; it lives as long as the subsystem); null when it could not be made.
        audio::AudioEngine* Engine() const { return m_engine.Get(); }

    private:
        core::UniquePtr<audio::AudioEngine> m_engine;
    };
} // namespace player
