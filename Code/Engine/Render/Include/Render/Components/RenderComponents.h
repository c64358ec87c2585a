#pragma once
// The eight render component records that entities carry, with their defaults and field visitors
// (rtti::engine::render). Records are plain values: copying takes references on their counted
// members, destroying releases them. Fields marked "run time" are neither reflected nor stored.

#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Color.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"
#include "Render/Components/MaterialRef.h"
#include "Render/Components/RenderEnums.h"
#include "Resource/ResourceRef.h"
#include "Scene/EntityRef.h"

namespace core
{
    class Serializer;
}

namespace rhi
{
    class TextureView;
}

namespace render
{
    using TextureRef = resource::ResourceRef<assets::Texture>;
    using MeshRef = resource::ResourceRef<assets::StaticMesh>;

    struct CameraComponent
    {
        f32 fovYRadians = 1.0471976f;
        f32 aspect = 1.7777778f; // used only when the view has no aspect of its own
        f32 nearZ = 0.1f;
        f32 farZ = 1000.0f;
        core::Color clearColor{0.392f, 0.584f, 0.929f, 1.0f};
        bool primary = true;
        CameraProjection projection = CameraProjection::Perspective;
        f32 orthoHeight = 10.0f;
        TextureRef target;     // a render texture drawn into instead of the screen
        u32 targetInterval = 1; // render the target every Nth frame

        // A target is named (a Guid, a direct instance, or a loaded handle), loaded or not.
        bool HasTarget() const;
        // Keys of version 2.
        void Serialize(core::Serializer& serializer);
    };

    struct DecalComponent
    {
        rhi::TextureView* overrideView = nullptr; // run time: drawn instead of `texture`
        TextureRef texture;
        core::Float3 size{1.0f, 1.0f, 1.0f};
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        f32 fadeStart = 0.0f;
        f32 fadeEnd = 1.3f;
        bool visible = true;

        void Serialize(core::Serializer& serializer);
    };

    struct InstanceMemberComponent
    {
        scene::EntityRef instancedMesh; // the entity whose instanced mesh draws this one
        u32 clip = 0;
        core::Color tint{1.0f, 1.0f, 1.0f, 1.0f};

        void Serialize(core::Serializer& serializer);
    };

    struct InstancedMeshComponent
    {
        InstancedMeshComponent();

        MeshRef mesh;
        core::Array<MaterialRef> materials;
        // Run time: the resolved material of every slot (null where a slot does not resolve), kept
        // by the extraction; item material lists point into it.
        core::Array<core::Ref<MaterialAsset>> runtimeReferences;
        core::Array<core::Float4x4> instances;
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        core::Array<core::Color> tints;
        bool visible = true;
        // Run time: the bounding sphere the renderer's extraction keeps (radius 0: none yet).
        core::Float3 boundsCenter;
        f32 boundsRadius = 0.0f;
        PoseAssignment poseAssignment = PoseAssignment::Hashed;
        core::Array<u32> poseIndices;
        core::Array<u32> instanceClips;
        u32 rendererWord = 0; // run time
        // Run time: raised on every change of `instances` and every read from data.
        u32 instancesRevision = 1;

        // Run time, kept by the renderer's extraction: the world-space instances and linear tints
        // with what they were built from, rebuilt only when one of those changes.
        core::Array<core::Float4x4> cachedMatrices;
        core::Array<core::Color> cachedTints;
        core::Float4x4 cachedWorld = core::Float4x4::Identity();
        u32 cachedRevision = 0;
        // Raised whenever the instance matrices handed to the renderer may have changed.
        u32 instanceVersion = 0;
        // The instance version the bounds were computed for.
        u32 boundsVersion = 0;
        // Run time, per frame: the instance members drawn with this set, then the set's own
        // instances and its members together.
        core::Array<core::Float4x4> memberMatrices;
        core::Array<u32> memberClips;
        core::Array<core::Color> memberTints;
        core::Array<core::Float4x4> combinedMatrices;
        core::Array<u32> combinedClips;
        core::Array<core::Color> combinedTints;

        u32 InstanceCount() const { return static_cast<u32>(instances.Size()); }
        void AppendInstance(const core::Float4x4& transform);
        // Nothing (and no revision) for an index at or past the count.
        void SetInstance(u32 index, const core::Float4x4& transform);
        void SetInstances(core::Span<const core::Float4x4> transforms);
        void ClearInstances();
        // Changes no revision.
        void ReserveInstances(u32 count) { instances.Reserve(count); }

        // Keys of version 1; every read raises the instances revision.
        void Serialize(core::Serializer& serializer);
    };

    struct LightComponent
    {
        LightType type = LightType::Directional;
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        f32 intensity = 1.0f;
        f32 range = 10.0f;
        f32 innerAngle = 0.5f; // radians
        f32 outerAngle = 0.6f;
        ShadowUpdateMode shadowUpdate = ShadowUpdateMode::Realtime;
        bool enabled = true;
        bool castsShadows = false;
        f32 shadowDepthBiasScale = 1.0f;
        f32 shadowNormalBias = 0.02f;
        f32 shadowStrength = 1.0f;

        void Serialize(core::Serializer& serializer);
    };

    // A material property value set at run time for one slot.
    struct MaterialOverride
    {
        i32 slot = 0;
        u32 size = 4; // 4: one float, 16: four floats
        u8 value[16] = {};
        core::WideString name;
    };

    struct MeshComponent
    {
        MeshRef mesh;
        core::Array<MaterialRef> materials;
        // Run time: the resolved material of every slot (null where a slot does not resolve), kept
        // by the extraction; item material lists point into it.
        core::Array<core::Ref<MaterialAsset>> runtimeReferences;
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        bool visible = true;
        f32 fade = 0.0f;
        core::Array<MaterialOverride> overrides; // run time, unique per (slot, name)
        u32 overridesRevision = 0;               // run time
        f32 lodBias = 0.0f;
        i32 forceLod = -1; // -1: automatic

        // Keys of version 5 (the overrides are not stored).
        void Serialize(core::Serializer& serializer);
    };

    struct ReflectionProbeComponent
    {
        core::Float3 halfExtents{5.0f, 5.0f, 5.0f};
        f32 blendDistance = 1.0f;
        f32 intensity = 1.0f;
        u32 priority = 0;
        ProbeUpdateMode update = ProbeUpdateMode::Static;
        bool parallax = true;
        bool enabled = true;
        u32 captureGeneration = 0; // run time

        // Asks for a new capture whatever the update mode.
        void Capture() { ++captureGeneration; }
        // Keys of version 1; version 0 data also carries a "resolution" that is read and dropped.
        void Serialize(core::Serializer& serializer);
    };

    struct SpriteComponent
    {
        rhi::TextureView* overrideView = nullptr; // run time: drawn instead of `texture`
        TextureRef texture;
        core::Float2 size{1.0f, 1.0f};
        core::Float4 uvRect{0.0f, 0.0f, 1.0f, 1.0f};
        core::Color tint{1.0f, 1.0f, 1.0f, 1.0f};
        SpriteOrientation orientation = SpriteOrientation::CameraFacing;
        bool additive = false;
        bool worldUi = false; // run time
        bool visible = true;

        void Serialize(core::Serializer& serializer);
    };

    // Material slots filled with run-time instances (Guids nil), for the two mesh records.
    void SetMaterialInstances(core::Array<MaterialRef>& slots, core::Span<const core::Ref<MaterialAsset>> instances);
    // Exactly one slot holding the instance.
    void SetSingleMaterialInstance(core::Array<MaterialRef>& slots, core::Ref<MaterialAsset> instance);
    // One slot: slot 0 keeps its Guid and handle and takes the instance as its direct instance.
    void SetMaterialSlot0(core::Array<MaterialRef>& slots, core::Ref<MaterialAsset> instance);
} // namespace render
