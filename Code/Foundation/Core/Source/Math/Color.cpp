#include "Core/Math/Color.h"

namespace core
{
    namespace
    {
        // The channel clamped to 0..1 (a NaN gives 0), scaled and rounded half up. The clamp keeps
        // the conversion to an integer within range for every input.
        u32 ChannelByte(f32 c)
        {
            f32 clamped;
            if (c < 0.0f || c != c)
                clamped = 0.0f;
            else
                clamped = c < 1.0f ? c : 1.0f;
            return static_cast<u32>(clamped * 255.0f + 0.5f);
        }
    } // namespace

    u32 Color::ToRGBA8() const
    {
        return ChannelByte(r) << 24 | ChannelByte(g) << 16 | ChannelByte(b) << 8 | ChannelByte(a);
    }

    Color Color::FromRGBA8(u32 value)
    {
        return {static_cast<f32>(value >> 24) / 255.0f, static_cast<f32>((value >> 16) & 0xFF) / 255.0f,
                static_cast<f32>((value >> 8) & 0xFF) / 255.0f, static_cast<f32>(value & 0xFF) / 255.0f};
    }
} // namespace core
