#pragma once
// The script facade of a scene's animation: scene.animation.play(e), setClip, playOneShot,
// setFloat and the other graph parameters, root motion and the inverse-kinematics queries act on
// the animation components of an entity of that scene. The value holds the scene's handle only:
// every call resolves it first and does nothing, or answers its neutral value (false, 0, zero),
// when the scene, the entity or the component is gone.

#include "Core/Math/Guid.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace animation
{
    struct SceneAnimation
    {
        scene::SceneHandle scene;

        // The skeletal animator of the entity.
        void Play(scene::Entity entity) const;
        void Stop(scene::Entity entity) const;
        void Pause(scene::Entity entity) const;
        void Resume(scene::Entity entity) const;
        bool IsPlaying(scene::Entity entity) const;
        f32 Time(scene::Entity entity) const;
        // Not clamped: the animator brings it into range.
        void SetTime(scene::Entity entity, f32 seconds) const;
        // The skeletal clip; the blended form cross-fades over max(0, blendSeconds).
        void SetClip(scene::Entity entity, core::Guid resourceId) const;
        void SetClipBlended(scene::Entity entity, core::Guid resourceId, f32 blendSeconds) const;
        // The clip's duration once loaded; 0 for a nil id, without resources or a clip.
        f32 ClipLength(core::Guid clip) const;

        // One-shots go to the entity's graph when it has one, else to its skeletal animator. The
        // short forms play at speed 1 with 0.2 s blends and no extra loops, and stop over 0.2 s.
        void PlayOneShot(scene::Entity entity, core::Guid resourceId) const;
        void PlayOneShotWith(scene::Entity entity, core::Guid resourceId, f32 speed, f32 blendIn, f32 blendOut,
                             i32 loops) const;
        void StopOneShot(scene::Entity entity) const;
        void StopOneShotOver(scene::Entity entity, f32 blendOut) const;
        bool IsPlayingOneShot(scene::Entity entity) const;

        // The parameters of the entity's graph, by name.
        void SetFloat(scene::Entity entity, core::WideString name, f32 value) const;
        void SetInt(scene::Entity entity, core::WideString name, i32 value) const;
        void SetBool(scene::Entity entity, core::WideString name, bool value) const;
        void SetTrigger(scene::Entity entity, core::WideString name) const;

        // Every IK component of the entity reaches for the world point instead of itself when its
        // target is empty.
        void SetIkTarget(scene::Entity entity, core::Float3 worldPosition) const;
        // The entity has IK components, all of them Active and each with a reached result stored.
        bool IkReached(scene::Entity entity) const;
        // The largest error any of the entity's IK components stored, whatever their status.
        f32 IkError(scene::Entity entity) const;

        // The root motion of the last update.
        core::Float3 RootMotionTranslation(scene::Entity entity) const;
        f32 RootMotionYaw(scene::Entity entity) const;
    };

    // Registers SceneAnimation (once per process) and hangs it on the script Scene as the
    // read-only property "animation". True when the property is ours.
    bool RegisterSceneAnimation();
} // namespace animation
