#pragma once
// The audio subsystem the player registers until its module provides one: it keeps an audio
// engine, without a playback device, whose four buses hold the user's volumes and mutes.
// Main thread only.

#include "Core/Memory/Allocator.h"
#include "Core/Runtime/Subsystem.h"

namespace audio
{
    class AudioEngine;
} // namespace audio

namespace player
{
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
