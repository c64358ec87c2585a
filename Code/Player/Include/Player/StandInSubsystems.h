#pragma once
// The render and audio subsystems the player registers until their modules provide them: the
// render subsystem reports the sample count frames use, records the quality level applied to it
// and owns the shader system the resource factories are offered; the audio subsystem keeps an
// audio engine, without a playback device, whose four buses hold the user's volumes and mutes.
// Main thread only.

#include "Core/Memory/Allocator.h"
#include "Core/Runtime/Subsystem.h"

namespace audio
{
    class AudioEngine;
} // namespace audio

namespace core
{
    class FileSystem;
} // namespace core

namespace render
{
    struct RenderQualitySettings;
} // namespace render

namespace rhi
{
    class Device;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
    class ShaderSystemHost;
} // namespace shaders

namespace player
{
    class RenderSubsystem final : public core::Subsystem
    {
    public:
        static constexpr i32 kPriority = 1000;
        // Over the graphics device and the data root's mount (neither owned; either may be null).
        RenderSubsystem(rhi::Device* device, core::FileSystem* dataRoot);
        ~RenderSubsystem() override;
        i32 Priority() const override { return kPriority; }
        // Makes the shader system when there is a device and the data root holds shaders (sources
        // or the cooked pack).
        void Init() override;
        void Deinit() override;

        // The multisample count frames render with.
        u32 CurrentSampleCount() const { return 1; }
        // Records the level as the one in force.
        void ApplyQualityLevel(const render::RenderQualitySettings& level);
        // The last level applied, or null.
        const render::RenderQualitySettings* AppliedLevel() const { return m_level.Get(); }
        // The shader system (owned by the subsystem), or null.
        shaders::ShaderSystem* Shaders() const;

    private:
        rhi::Device* m_device;
        core::FileSystem* m_dataRoot;
        core::UniquePtr<shaders::ShaderSystemHost> m_shaders;
        core::UniquePtr<render::RenderQualitySettings> m_level;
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
