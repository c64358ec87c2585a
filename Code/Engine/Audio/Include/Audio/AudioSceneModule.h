#pragma once
// The "audio" scene module: every scene gets the three audio component storages and an
// AudioSourceSystem; the module registers the audio enums and component types and declares the
// "audio" resource group. Also the camera listener pose that the audio subsystem falls back to.

#include "Core/Math/Vector.h"
#include "Scene/SceneModule.h"

namespace scene
{
    class Scene;
} // namespace scene

namespace audio
{
    // The scene setup: "audio.Source", "audio.Listener", "audio.ReverbZone" and the source system,
    // each from the scene's allocator. One the allocator cannot provide is left out with an Error.
    void CreateAudioSceneSystems(scene::Scene* scene);
    // The module's descriptor (filled once).
    const scene::SceneModule& AudioSceneModule();
    // The pose of the first live record of the scene's "camera" storage: its entity's translation,
    // its negated third row and its second row, each normalised (0 when degenerate). False, and
    // nothing written, without a camera.
    bool AudioListenerPoseFromCamera(scene::Scene* scene, core::Float3& position, core::Float3& forward, core::Float3& up);
} // namespace audio
