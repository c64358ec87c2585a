#pragma once
// The script facade of a scene's particles: scene.particles.play(e), stop, restart, pause,
// isPlaying and setEffect act on the effect of an entity of that scene. Every call on a scene,
// entity or component that does not exist does nothing (isPlaying answers false).

#include "Core/Math/Guid.h"
#include "Scene/Handles.h"

namespace particles
{
    struct SceneParticles
    {
        scene::SceneHandle scene;

        void Play(scene::Entity entity) const;
        void Stop(scene::Entity entity) const;
        void Restart(scene::Entity entity) const;
        void Pause(scene::Entity entity, bool paused) const;
        bool IsPlaying(scene::Entity entity) const;
        // The effect's id becomes resourceId (an explicitly set asset is dropped, so the id takes
        // effect) and is resolved when a resource manager is at hand; the next update binds it.
        void SetEffect(scene::Entity entity, core::Guid resourceId) const;
    };

    // The scene module's script registration: the component and SceneParticles as facade types and
    // the script Scene's "particles" property. True when the property was added (or already ours).
    bool RegisterParticleSceneTypes();
} // namespace particles
