#pragma once
// SkinningProvider: what a scene system that animates skinned meshes answers for an entity, the
// skin pose of one mesh entity and the shared pose palette of an instanced mesh entity. The
// renderer's extraction asks the scene's systems for one in system order and takes the first
// answer. Answers are read on extraction workers, so both queries must only read.

#include "Core/Math/Float4x4.h"
#include "Scene/Handles.h"

namespace scene
{
    // The skin matrices of one mesh entity: the current pose, the previous update's pose (null
    // when there is none) and their count.
    struct SkinPose
    {
        const core::Float4x4* current = nullptr;
        const core::Float4x4* previous = nullptr;
        u32 count = 0;
    };

    // The pose palette of an instanced mesh entity: every clip's poses of every bone, for the
    // current and the previous update, with its shape. Pose p = clip x posesPerClip + phase starts
    // at matrix p x boneCount. Valid until the provider's next update.
    struct PaletteView
    {
        const core::Float4x4* palette = nullptr;
        const core::Float4x4* previousPalette = nullptr;
        u32 boneCount = 0;
        // Poses in the palette: clipCount x posesPerClip.
        u32 poseCount = 0;
        u32 clipCount = 0;
        u32 posesPerClip = 0;
    };

    class SkinningProvider
    {
    public:
        virtual ~SkinningProvider() = default;
        // True with the entity's pose in out when this provider animates the entity.
        virtual bool GetSkinPose(EntityHandle entity, SkinPose& out) const
        {
            static_cast<void>(entity);
            static_cast<void>(out);
            return false;
        }
        // True with the entity's palette in out when this provider feeds the entity's instances.
        virtual bool GetPalette(EntityHandle entity, PaletteView& out) const
        {
            static_cast<void>(entity);
            static_cast<void>(out);
            return false;
        }
    };
} // namespace scene
