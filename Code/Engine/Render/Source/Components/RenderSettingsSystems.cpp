// The environment and post-processing settings systems.

#include "Render/Components/RenderSettingsSystems.h"

#include "Render/Components/RenderModule.h"
#include "Scene/Scene.h"
#include "Serialization/Serializer.h"

namespace render
{
    namespace
    {
        // The loaded profile a reference designates when it is of the profile kind, else null.
        template <class P>
        P* LoadedProfile(const resource::ResourceRef<P>& reference)
        {
            // An object held directly by the reference wins; the handle's instance is only the
            // fallback.
            if (reference.Object() != nullptr)
                return reference.Object();
            // A reference with neither object nor handle, such as one that was never set or
            // resolved, ends here before the handle is dereferenced.
            if (reference.Handle() == nullptr)
                return nullptr;
            return core::Cast<P>(reference.Handle()->Instance());
        }

        // Picks the record that is in force and returns it by reference, so a change made through
        // the result lands in the profile's settings when a profile is in use, and in the own
        // record otherwise.
        template <class S, class P>
        S& Effective(S& own, const resource::ResourceRef<P>& reference)
        {
            if (own.source != SettingsSource::Profile)
                return own;
            P* profile = LoadedProfile(reference);
            // A profile that is selected but not loaded falls back to the own values, so callers
            // get a usable record in every case.
            return profile != nullptr ? profile->settings : own;
        }

        // Gives an empty Guid in the same cases in which Effective returns the own record: the
        // source is not Profile, or no profile is loaded.
        template <class S, class P>
        core::Guid ProfileGuid(const S& own, const resource::ResourceRef<P>& reference)
        {
            if (own.source != SettingsSource::Profile || LoadedProfile(reference) == nullptr)
                return core::Guid();
            return reference.Id();
        }

        // Sets `source` from the Guid and stores it in the reference. Nothing loads here: the
        // profile held so far stays in use until the next resolution replaces it.
        template <class S>
        void SetProfileId(S& own, const core::Guid& asset)
        {
            // A nil Guid switches back to the scene's own values, and the nil id is still stored
            // in the reference on the next line.
            own.source = asset.IsNil() ? SettingsSource::Scene : SettingsSource::Profile;
            own.profile.ReplaceIdKeepingReferences(asset);
        }

        // Copies the effective values over the own record, keeping the own profile reference.
        template <class S>
        void Detach(S& own, S& effective)
        {
            // Both names refer to one record when the own values are already in force, including
            // when a selected profile is not loaded. No values need copying then, but the source
            // must still leave Profile, or a later load would put the profile in force.
            if (&own == &effective)
            {
                own.source = SettingsSource::Scene;
                return;
            }
            // The assignment below overwrites the whole record, including `source` and `profile`,
            // with what the profile's settings hold. The own reference is therefore set aside
            // first and put back afterwards, and the source is set after the copy.
            auto profile = own.profile;
            own = effective;
            own.source = SettingsSource::Scene;
            own.profile = std::move(profile);
        }

        // Without a resource manager this does nothing and the reference stays as it was.
        template <class P>
        void ResolveIf(resource::ResourceRef<P>& reference, resource::ResourceManager* resources)
        {
            if (resources != nullptr)
                reference.Resolve(*resources);
        }
    } // namespace

    void EnvironmentSystem::Update(u8 phase, f32 dt)
    {
        // Time advances only in phase 2, and only while the scene is playing; a system without a
        // scene advances too. A skipped call leaves both times unchanged.
        if (phase != 2 || (m_scene != nullptr && !m_scene->IsPlaying()))
            return;
        // The old time must be saved before the step is added. With m_time at 1.0 and dt at 0.5,
        // the previous time becomes 1.0 and the current one 1.5; in the other order both would be
        // 1.5.
        m_previousTime = m_time;
        m_time += dt;
    }

    const core::TypeInfo* EnvironmentSystem::SettingsType()
    {
        // Registration comes before the lookup, so the type information is requested only once the
        // render types have been registered.
        RegisterRenderTypes();
        return core::TypeInfoOf<EnvironmentSettings>();
    }

    void EnvironmentSystem::SerializeSettings(core::Serializer& serializer)
    {
        // Scene keys include the source and the profile reference, which the profile's own
        // serialization leaves out.
        SerializeEnvironmentSettings(serializer, m_settings, SettingsKeys::Scene);
    }

    const core::TypeInfo* EnvironmentSystem::ProfileType()
    {
        RegisterRenderTypes();
        return core::TypeInfoOf<EnvironmentProfile>();
    }

    EnvironmentProfile* EnvironmentSystem::ProfileInstance() const { return LoadedProfile(m_settings.profile); }
    EnvironmentSettings& EnvironmentSystem::EffectiveSettings() { return Effective(m_settings, m_settings.profile); }
    core::Guid EnvironmentSystem::ProfileAsset() { return ProfileGuid(m_settings, m_settings.profile); }
    void EnvironmentSystem::SetProfileAsset(core::Guid asset) { SetProfileId(m_settings, asset); }
    // EffectiveSettings gives either m_settings itself or the loaded profile's record, and Detach
    // tells the two apart by address.
    void EnvironmentSystem::ApplyProfile() { Detach(m_settings, EffectiveSettings()); }

    // The own texture is resolved even when a profile is in force, so it is there if the own
    // values are used again.
    void EnvironmentSystem::LoadResources(resource::ResourceManager* resources)
    {
        ResolveIf(m_settings.skyTexture, resources);
        ResolveIf(m_settings.profile, resources);
        // The profile has to be resolved first, since its sky texture can only be reached through
        // the loaded instance. This happens whatever the source is set to.
        if (EnvironmentProfile* profile = ProfileInstance())
            ResolveIf(profile->settings.skyTexture, resources);
    }

    const core::TypeInfo* PostProcessSystem::SettingsType()
    {
        RegisterRenderTypes();
        return core::TypeInfoOf<PostProcessSettings>();
    }

    void PostProcessSystem::SerializeSettings(core::Serializer& serializer)
    {
        bool reading = serializer.Mode() == core::SerializeMode::Read;
        u32 stored = serializer.DataVersion();
        // Stored versions 3 and 4 are read with the old anti-aliasing key; other versions, and all
        // writing, go without it.
        SerializePostProcessSettings(serializer, m_settings, SettingsKeys::Scene, reading && (stored == 3 || stored == 4));
    }

    const core::TypeInfo* PostProcessSystem::ProfileType()
    {
        RegisterRenderTypes();
        return core::TypeInfoOf<PostProcessProfile>();
    }

    PostProcessProfile* PostProcessSystem::ProfileInstance() const { return LoadedProfile(m_settings.profile); }
    PostProcessSettings& PostProcessSystem::EffectiveSettings() { return Effective(m_settings, m_settings.profile); }
    core::Guid PostProcessSystem::ProfileAsset() { return ProfileGuid(m_settings, m_settings.profile); }
    void PostProcessSystem::SetProfileAsset(core::Guid asset) { SetProfileId(m_settings, asset); }
    void PostProcessSystem::ApplyProfile() { Detach(m_settings, EffectiveSettings()); }

    void PostProcessSystem::LoadResources(resource::ResourceManager* resources)
    {
        ResolveIf(m_settings.gradingLut, resources);
        ResolveIf(m_settings.profile, resources);
        // As with the environment, the profile's own lookup texture is resolved only after the
        // profile itself, and is skipped when none is loaded.
        if (PostProcessProfile* profile = ProfileInstance())
            ResolveIf(profile->settings.gradingLut, resources);
    }
} // namespace render
