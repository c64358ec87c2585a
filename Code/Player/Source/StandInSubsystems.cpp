#include "Player/StandInSubsystems.h"

#include "Audio/AudioEngine.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/Log.h"
#include "Render/Components/RenderSettings.h"
#include "Shaders/ShaderSystemHost.h"

namespace player
{
    RenderSubsystem::RenderSubsystem(rhi::Device* device, core::FileSystem* dataRoot) : m_device(device), m_dataRoot(dataRoot) {}

    RenderSubsystem::~RenderSubsystem() { Deinit(); }

    void RenderSubsystem::Init()
    {
        if (m_device == nullptr || m_shaders)
            return;
        // Without shaders in the data root the host would only report that it found none; the
        // shader assets then have no factory.
        bool hasShaders = m_dataRoot != nullptr && (shaders::ShaderSystemHost::HasShaderSources(m_dataRoot) ||
                                                    m_dataRoot->Exists(shaders::ShaderSystemHost::kPackPath));
        if (!hasShaders)
        {
            core::Log(core::LogLevel::Info, "Player", "the data root holds no shaders ({}): shader assets do not load",
                      core::StringView(shaders::ShaderSystemHost::kSourceFolder));
            return;
        }
        core::Allocator* allocator = core::DefaultAllocator();
        m_shaders = core::MakeUnique<shaders::ShaderSystemHost>(allocator, allocator);
        if (m_shaders && !m_shaders->Init(m_device, m_dataRoot, shaders::ShaderHostMode::Auto))
        {
            core::Log(core::LogLevel::Warning, "Player", "the shader system did not start: shader assets do not load");
            m_shaders.Reset();
        }
    }

    void RenderSubsystem::Deinit()
    {
        if (m_shaders)
            m_shaders->Shutdown();
        m_shaders.Reset();
    }

    shaders::ShaderSystem* RenderSubsystem::Shaders() const { return m_shaders ? m_shaders->System() : nullptr; }

    void RenderSubsystem::ApplyQualityLevel(const render::RenderQualitySettings& level)
    {
        if (!m_level)
            m_level = core::MakeUnique<render::RenderQualitySettings>(core::DefaultAllocator());
        if (m_level)
            *m_level = level;
    }

    AudioSubsystem::AudioSubsystem()
    {
        audio::AudioEngineDesc desc;
        desc.forceNullMode = true;
        m_engine = audio::AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    }

    AudioSubsystem::~AudioSubsystem() = default;
} // namespace player
