#pragma once
// Instanced-mesh extraction: every drawable InstancedMeshComponent, with the InstanceMember
// components that name its entity, becomes one InstancedRenderItem drawing all its instances.
// The world-space instances, linear tints and bounds are cached in the component and rebuilt
// only when its instances, tints or world matrix change. Main thread only.

#include "Core/Math/Color.h"
#include "Core/Math/Float4x4.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Handles.h"

namespace scene
{
    class Scene;
}

namespace render
{
    struct InstancedMeshComponent;

    // A RenderItem with flagC set, followed by the instances the mesh renderer draws in one draw.
    struct InstancedRenderItem : RenderItem
    {
        u64 instanceSetId = 0;
        const core::Float4x4* instanceMatrices = nullptr;
        // Linear; null for none.
        const core::Color* instanceTints = nullptr;
        u32 instanceCount = 0;
        // Left 0 by the extraction; the mesh renderer's instanced draw reads them.
        u32 reserved[3] = {};
        u32 instanceVersion = 0;
        const core::Float4x4* palette = nullptr;
        const core::Float4x4* previousPalette = nullptr;
        u32 boneCount = 0;
        // Poses of one clip; the palette holds clipCount x poseCount poses of boneCount matrices.
        u32 poseCount = 0;
        u8 poseAssignment = 0;
        const u32* poseIndices = nullptr;
        const u32* instanceClips = nullptr;
        u32 clipCount = 0;
    };

    // FNV-1a 64 over the scene id's 8 bytes and the entity handle's 8 bytes, low bytes first:
    // an entity's render data across frames.
    u64 SceneEntityId(const scene::Scene* scene, scene::EntityHandle entity);

    // Gathers the members, then extracts every instanced mesh; nothing without its storage.
    void ExtractInstancedMeshes(scene::Scene* scene, ExtractFrame& frame);
    // Empties the member lists of every instanced mesh.
    void ClearInstanceMembers(scene::Scene* scene);
    // Appends every active member to the set its instancedMesh names.
    void GatherInstanceMembers(scene::Scene* scene);
    // One item for the component, when it is drawable.
    void ExtractInstancedMesh(scene::Scene* scene, InstancedMeshComponent& component, scene::EntityHandle entity,
                              ExtractFrame& frame);
} // namespace render
