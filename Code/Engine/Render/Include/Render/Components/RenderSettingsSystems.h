#pragma once
// The two settings systems of every scene: "environment" with its EnvironmentSettings and
// "postprocess" with its PostProcessSettings. Each uses its own values or, when `source` is
// Profile and the profile has loaded, the profile's.

#include "Render/Components/RenderSettings.h"
#include "Scene/SceneSystem.h"

namespace render
{
    class EnvironmentSystem final : public scene::SceneSystem
    {
    public:
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        // Phase 2 only, while the scene plays (or before it is attached): the time advances by dt.
        void Update(u8 phase, f32 dt) override;
        const core::TypeInfo* SettingsType() override;
        // The scene's own record, whatever `source` says.
        void* Settings() override { return &m_settings; }
        core::StringView ModuleName() override { return core::StringView("environment"); }
        void SerializeSettings(core::Serializer& serializer) override;
        const core::TypeInfo* ProfileType() override;
        // The values the scene renders with (EffectiveSettings).
        void* Profile() override { return &EffectiveSettings(); }
        // The profile's Guid while `source` is Profile and the profile has loaded; nil otherwise.
        core::Guid ProfileAsset() override;
        // Profile for a non-nil Guid, Scene for nil; loads nothing.
        void SetProfileAsset(core::Guid asset) override;
        // Copies the effective values into the own record and goes back to Scene, keeping the
        // profile reference.
        void ApplyProfile() override;
        // The own sky texture, the profile, then the loaded profile's sky texture.
        void LoadResources(resource::ResourceManager* resources) override;

        EnvironmentSettings& OwnSettings() { return m_settings; }
        EnvironmentSettings& EffectiveSettings();
        // The loaded profile the settings designate, or null.
        EnvironmentProfile* ProfileInstance() const;
        scene::Scene* AttachedScene() const { return m_scene; }
        f32 Time() const { return m_time; }
        f32 PreviousTime() const { return m_previousTime; }
        void SetTime(f32 time) { m_time = time; }

    private:
        scene::Scene* m_scene = nullptr;
        f32 m_time = 0.0f;
        f32 m_previousTime = 0.0f;
        EnvironmentSettings m_settings;
    };

    class PostProcessSystem final : public scene::SceneSystem
    {
    public:
        const core::TypeInfo* SettingsType() override;
        void* Settings() override { return &m_settings; }
        core::StringView ModuleName() override { return core::StringView("postprocess"); }
        void SerializeSettings(core::Serializer& serializer) override;
        const core::TypeInfo* ProfileType() override;
        void* Profile() override { return &EffectiveSettings(); }
        core::Guid ProfileAsset() override;
        void SetProfileAsset(core::Guid asset) override;
        void ApplyProfile() override;
        // The own grading texture, the profile, then the loaded profile's grading texture.
        void LoadResources(resource::ResourceManager* resources) override;

        PostProcessSettings& OwnSettings() { return m_settings; }
        PostProcessSettings& EffectiveSettings();
        PostProcessProfile* ProfileInstance() const;

    private:
        PostProcessSettings m_settings;
    };
} // namespace render
