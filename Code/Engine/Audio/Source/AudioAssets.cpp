#include "Audio/AudioClip.h"

namespace audio
{
    void AudioClip::DescribeType(core::TypeBuilder<AudioClip>& type) { type.Base<core::Object>(); }
} // namespace audio
