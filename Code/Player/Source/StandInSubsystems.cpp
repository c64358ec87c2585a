/*
 * Creates the audio engine in forced null mode, passing the default allocator for both of its
 * allocator arguments.
 */
#include "Player/StandInSubsystems.h"

#include "Audio/AudioEngine.h"

namespace player
{
    AudioSubsystem::AudioSubsystem()
    {
        audio::AudioEngineDesc desc;
        desc.forceNullMode = true;
        m_engine = audio::AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    }

    AudioSubsystem::~AudioSubsystem() = default;
} // namespace player
