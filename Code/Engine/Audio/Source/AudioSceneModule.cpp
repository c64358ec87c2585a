// The "audio" scene module: per-scene setup, the module's descriptor and the camera listener pose.

#include "Audio/AudioSceneModule.h"

#include "Audio/AudioAssets.h"
#include "Audio/AudioComponents.h"
#include "Audio/AudioScript.h"
#include "Audio/AudioSourceSystem.h"
#include "Core/Log.h"
#include "Resource/ResourceFactorySet.h"
#include "Scene/Scene.h"

namespace audio
{
    namespace
    {
        // A null result is only logged under the given name and setup carries on, so one failed
        // allocation leaves the scene with the systems that could be created.
        template <class S>
        void CreateOrReport(scene::Scene* scene, const char* what)
        {
            if (scene->TryCreateSystem<S>() == nullptr)
                core::Log(core::LogLevel::Error, "Audio", "audio scene setup: could not allocate {}", what);
        }
    } // namespace

    void CreateAudioSceneSystems(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        CreateOrReport<AudioSourceStorage>(scene, "audio.Source");
        CreateOrReport<AudioListenerStorage>(scene, "audio.Listener");
        CreateOrReport<AudioReverbZoneStorage>(scene, "audio.ReverbZone");
        CreateOrReport<AudioSourceSystem>(scene, "AudioSourceSystem");
    }

    const scene::SceneModule& AudioSceneModule()
    {
        static const resource::ResourceFactoryGroup* const groups[] = {&AudioResourceGroup()};
        // Both statics are built on the first call. The array has to be static because the
        // module's span is built over it and the module is handed out by reference.
        static const scene::SceneModule module{"audio", {}, &CreateAudioSceneSystems, &RegisterAudioModuleTypes, &RegisterAudioScriptTypes,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 1)};
        return module;
    }

    // Takes the first entity in the camera storage that Has confirms. When the result is false the
    // three outputs keep whatever the caller put in them.
    bool AudioListenerPoseFromCamera(scene::Scene* scene, core::Float3& position, core::Float3& forward, core::Float3& up)
    {
        if (scene == nullptr)
            return false;
        scene::ComponentStorage<void>* cameras = scene->FindStorageByName(core::StringView("camera"));
        if (cameras == nullptr)
            return false;
        for (scene::EntityHandle entity : cameras->Components())
        {
            if (!cameras->Has(entity))
                continue;
            core::Float4x4 world = scene->GetWorldMatrix(entity);
            // Elements 12 to 14 hold the translation, 8 to 10 the backward axis and 4 to 6 the up
            // axis. An identity matrix therefore gives forward (0, 0, -1) and up (0, 1, 0).
            const f32* m = world.m;
            position = {m[12], m[13], m[14]};
            forward = NormalisedOrZero({-m[8], -m[9], -m[10]});
            up = NormalisedOrZero({m[4], m[5], m[6]});
            return true;
        }
        return false;
    }
} // namespace audio
