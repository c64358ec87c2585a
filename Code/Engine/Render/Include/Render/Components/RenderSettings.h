#pragma once
// The scene-wide render settings (environment, post-processing), the values of one render quality
// level, and the three profile kinds that carry them as assets: a counted runtime profile and its
// serialisable source (rtti::engine::render).

#include "Core/Math/Color.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Render/Components/RenderComponents.h"

namespace render
{
    class EnvironmentProfile;
    class PostProcessProfile;

    struct EnvironmentSettings
    {
        core::Color ambientColor{0.349f, 0.381f, 0.437f, 1.0f};
        f32 ambientIntensity = 0.3f;
        SkyMode skyMode = SkyMode::Procedural;
        f32 skyIntensity = 1.0f;
        f32 skyBackgroundIntensity = 0.5f;
        f32 skyRotation = 0.0f; // radians
        TextureRef skyTexture;
        core::Color skyHorizon{0.748f, 0.798f, 0.854f, 1.0f};
        core::Color skyZenith{0.485f, 0.634f, 0.786f, 1.0f};
        core::Color skyGround{0.547f, 0.547f, 0.547f, 1.0f};
        f32 sunIntensity = 1.0f;
        f32 sunAngularSize = 0.5f; // degrees
        f32 turbidity = 3.0f;
        f32 iblDiffuseIntensity = 1.0f;
        f32 iblSpecularIntensity = 1.0f;
        f32 shadowDistance = 300.0f;
        f32 shadowCascadeSplit = 0.5f;
        f32 shadowFadeDistance = 40.0f;
        SettingsSource source = SettingsSource::Scene;
        resource::ResourceRef<EnvironmentProfile> profile;
    };

    struct PostProcessSettings
    {
        f32 exposureEV = 0.0f;
        TonemapOperator tonemapOperator = TonemapOperator::AgX;
        bool bloomEnabled = true;
        f32 bloomThreshold = 1.0f;
        f32 bloomKnee = 0.6f;
        f32 bloomIntensity = 0.05f;
        AoMode aoMode = AoMode::Off;
        f32 aoStrength = 0.6f;
        f32 aoRadius = 0.5f;
        f32 aoIntensity = 1.0f;
        bool ssrEnabled = false;
        f32 ssrIntensity = 1.0f;
        bool ssgiEnabled = false;
        f32 ssgiIntensity = 1.0f;
        bool autoExposure = false;
        f32 autoExposureKey = 0.18f;
        f32 autoExposureSpeed = 2.0f;
        f32 autoExposureMinEV = -4.0f;
        f32 autoExposureMaxEV = 4.0f;
        TextureRef gradingLut;
        f32 gradingIntensity = 1.0f;
        f32 taaBlendFactor = 0.97f;
        f32 taaVarianceGamma = 1.25f;
        f32 fxaaSubpixel = 0.75f;
        SettingsSource source = SettingsSource::Scene;
        resource::ResourceRef<PostProcessProfile> profile;
    };

    // One render quality level.
    struct RenderQualitySettings
    {
        RenderQualitySettings();

        core::WideString label;
        u32 msaaSamples = 4;
        AaMode antialiasing = AaMode::Off;
        QualityTier shadows = QualityTier::High;
        f32 shadowDistanceMax = 0.0f; // metres; 0 caps nothing
        QualityTier ambientOcclusion = QualityTier::High;
        QualityTier reflections = QualityTier::High;
        QualityTier globalIllumination = QualityTier::High;
        QualityTier bloom = QualityTier::High;
        ResolutionTier environmentResolution = ResolutionTier::High;
    };

    // Which keys a settings visitor walks.
    enum class SettingsKeys : u8
    {
        Scene,   // a scene's own settings: the version-gated keys, "source" and "profile"
        Profile, // a profile asset: no "source" and "profile", no version gates
    };

    // The environment keys ("skyTexture" ... "shadowFadeDistance", then for a scene "source" and
    // "profile"); a scene reads the shadow keys from stored version 5 and the last two from 6.
    void SerializeEnvironmentSettings(core::Serializer& serializer, EnvironmentSettings& settings, SettingsKeys keys);
    // The post-processing keys; `legacy` reads (and reports) the old "aaMode" key. A scene reads
    // "source" and "profile" from stored version 4.
    void SerializePostProcessSettings(core::Serializer& serializer, PostProcessSettings& settings, SettingsKeys keys,
                                      bool legacy);
    void SerializeRenderQualitySettings(core::Serializer& serializer, RenderQualitySettings& settings);

    // Runtime environment profile: the values scenes share.
    class EnvironmentProfile final : public core::Object
    {
        CORE_REFLECTED_OBJECT(EnvironmentProfile, "rtti::engine::render")

        EnvironmentSettings settings;
    };

    class PostProcessProfile final : public core::Object
    {
        CORE_REFLECTED_OBJECT(PostProcessProfile, "rtti::engine::render")

        PostProcessSettings settings;
    };

    // Runtime quality level asset.
    class RenderQualityLevel final : public core::Object
    {
        CORE_REFLECTED_OBJECT(RenderQualityLevel, "rtti::engine::render")

        RenderQualitySettings settings;
    };

    // The stored form of an environment profile.
    class EnvironmentProfileSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(EnvironmentProfileSource, "rtti::engine::render")

        void Serialize(core::Serializer& serializer) override;

        EnvironmentSettings settings;
    };

    // The stored form of a post-processing profile (data version 1; version 0 carried "aaMode").
    class PostProcessProfileSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(PostProcessProfileSource, "rtti::engine::render")

        void Serialize(core::Serializer& serializer) override;

        PostProcessSettings settings;
    };

    class RenderQualitySource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(RenderQualitySource, "rtti::engine::render")

        void Serialize(core::Serializer& serializer) override;

        RenderQualitySettings settings;
    };
} // namespace render
