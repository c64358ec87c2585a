// The settings records' visitors and the profile sources.

#include "Render/Components/RenderSettings.h"

#include "Core/Log.h"
#include "RenderFields.h"

namespace render
{
    using namespace detail;

    namespace
    {
        // The gates in the serialize functions below compare against these numbers when writing,
        // so a key gated on a version is written only while the constant here is at least that
        // high. With 6, environment data is written with the shadow keys (from 5) and the profile
        // keys (from 6).
        constexpr u32 kEnvironmentVersion = 6;
        constexpr u32 kPostProcessVersion = 5;

        // The version whose keys are visited: the current one when writing, else the stored one.
        u32 VisitedVersion(const core::Serializer& s, u32 current)
        {
            // Environment data stored at version 4 gives 4 when read, so the keys gated on 5 and 6
            // are skipped; the same record written out gives 6 and visits them.
            return Reading(s) ? s.DataVersion() : current;
        }

        // Older post-processing data chose its own anti-aliasing; the value is reported and dropped.
        void LegacyAntialiasing(core::Serializer& s)
        {
            // The value lives only in this local, so nothing read here reaches the settings
            // record.
            u32 aaMode = 0;
            s.Field("aaMode", aaMode);
            // A failed read, a stored 0 and a writing serializer all end here without a message.
            // Past this point 2 is reported as TAA and any other value as FXAA.
            if (!s.Ok() || aaMode == 0 || !Reading(s))
                return;
            core::Log(core::LogLevel::Warning, "Render",
                      "post settings saved with antialiasing {}: antialiasing is the quality level's now (a Render "
                      "Quality's `antialiasing`); set it there",
                      aaMode == 2 ? "TAA" : "FXAA");
        }
    } // namespace

    RenderQualitySettings::RenderQualitySettings() : label("High") {}

    // The same calls serve reading and writing, so a key added here takes effect in both
    // directions. `keys` decides whether the record is a scene's own or the content of a profile.
    void SerializeEnvironmentSettings(core::Serializer& s, EnvironmentSettings& e, SettingsKeys keys)
    {
        bool scene = keys == SettingsKeys::Scene;
        // Only scene data is gated by its stored version. A profile takes the current version
        // whatever the serializer reports, so its shadow keys are visited even when its data
        // version is 0.
        u32 version = scene ? VisitedVersion(s, kEnvironmentVersion) : kEnvironmentVersion;
        FieldRef(s, "skyTexture", e.skyTexture);
        FieldColor(s, "ambientColor", e.ambientColor);
        s.Field("ambientIntensity", e.ambientIntensity);
        FieldEnum<u32>(s, "skyMode", e.skyMode);
        s.Field("skyIntensity", e.skyIntensity);
        s.Field("skyBackgroundIntensity", e.skyBackgroundIntensity);
        s.Field("skyRotation", e.skyRotation);
        FieldColor(s, "skyHorizon", e.skyHorizon);
        FieldColor(s, "skyZenith", e.skyZenith);
        FieldColor(s, "skyGround", e.skyGround);
        s.Field("sunIntensity", e.sunIntensity);
        s.Field("sunAngularSize", e.sunAngularSize);
        s.Field("turbidity", e.turbidity);
        s.Field("iblDiffuseIntensity", e.iblDiffuseIntensity);
        s.Field("iblSpecularIntensity", e.iblSpecularIntensity);
        // For scene data older than 5 these three fields are not touched and keep the values they
        // held before the call.
        if (version >= 5)
        {
            s.Field("shadowDistance", e.shadowDistance);
            s.Field("shadowCascadeSplit", e.shadowCascadeSplit);
            s.Field("shadowFadeDistance", e.shadowFadeDistance);
        }
        // A profile's data never carries these two keys, so which source is in use is stored only
        // with the scene's record.
        if (scene && version >= 6)
        {
            FieldEnum<u32>(s, "source", e.source);
            FieldRef(s, "profile", e.profile);
        }
    }

    // The caller decides `legacy`, because scenes and profiles number their data differently: the
    // scene system passes true for stored versions 3 and 4, the profile source for version 0.
    void SerializePostProcessSettings(core::Serializer& s, PostProcessSettings& p, SettingsKeys keys, bool legacy)
    {
        bool scene = keys == SettingsKeys::Scene;
        u32 version = scene ? VisitedVersion(s, kPostProcessVersion) : kPostProcessVersion;
        s.Field("exposureEV", p.exposureEV);
        FieldEnum<u32>(s, "tonemapOperator", p.tonemapOperator);
        s.Field("bloomEnabled", p.bloomEnabled);
        s.Field("bloomThreshold", p.bloomThreshold);
        s.Field("bloomKnee", p.bloomKnee);
        s.Field("bloomIntensity", p.bloomIntensity);
        FieldEnum<u32>(s, "aoMode", p.aoMode);
        s.Field("aoStrength", p.aoStrength);
        s.Field("aoRadius", p.aoRadius);
        s.Field("aoIntensity", p.aoIntensity);
        s.Field("ssrEnabled", p.ssrEnabled);
        s.Field("ssrIntensity", p.ssrIntensity);
        // The reading test keeps `aaMode` out of everything that is written, even if a caller
        // passes `legacy` as true while writing.
        if (legacy && Reading(s))
            LegacyAntialiasing(s);
        s.Field("taaBlendFactor", p.taaBlendFactor);
        s.Field("taaVarianceGamma", p.taaVarianceGamma);
        s.Field("fxaaSubpixel", p.fxaaSubpixel);
        s.Field("autoExposure", p.autoExposure);
        s.Field("autoExposureKey", p.autoExposureKey);
        s.Field("autoExposureSpeed", p.autoExposureSpeed);
        s.Field("autoExposureMinEV", p.autoExposureMinEV);
        s.Field("autoExposureMaxEV", p.autoExposureMaxEV);
        FieldRef(s, "gradingLut", p.gradingLut);
        s.Field("gradingIntensity", p.gradingIntensity);
        s.Field("ssgiEnabled", p.ssgiEnabled);
        s.Field("ssgiIntensity", p.ssgiIntensity);
        // This gate and `legacy` overlap for scene data: version 3 has the old anti-aliasing key
        // but no profile keys, version 4 has both, and version 5 has only the profile keys.
        if (scene && version >= 4)
        {
            FieldEnum<u32>(s, "source", p.source);
            FieldRef(s, "profile", p.profile);
        }
    }

    // There is no version gate here: every key is visited in both directions, whatever version the
    // data was stored with.
    void SerializeRenderQualitySettings(core::Serializer& s, RenderQualitySettings& q)
    {
        s.Field("label", q.label);
        s.Field("msaaSamples", q.msaaSamples);
        FieldEnum<u32>(s, "antialiasing", q.antialiasing);
        FieldEnum<u32>(s, "shadows", q.shadows);
        s.Field("shadowDistanceMax", q.shadowDistanceMax);
        FieldEnum<u32>(s, "ambientOcclusion", q.ambientOcclusion);
        FieldEnum<u32>(s, "reflections", q.reflections);
        FieldEnum<u32>(s, "globalIllumination", q.globalIllumination);
        FieldEnum<u32>(s, "bloom", q.bloom);
        FieldEnum<u32>(s, "environmentResolution", q.environmentResolution);
    }

    void EnvironmentProfileSource::Serialize(core::Serializer& s)
    {
        SerializeEnvironmentSettings(s, settings, SettingsKeys::Profile);
    }

    void PostProcessProfileSource::Serialize(core::Serializer& s)
    {
        // Version 0 marks a profile that may still hold the old anti-aliasing key. The version is
        // looked at only when reading, so writing always passes false.
        SerializePostProcessSettings(s, settings, SettingsKeys::Profile, Reading(s) && s.DataVersion() == 0);
    }

    void RenderQualitySource::Serialize(core::Serializer& s) { SerializeRenderQualitySettings(s, settings); }
} // namespace render
