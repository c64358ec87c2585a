// The render component records: instance edits, material slots and the field visitors.

#include "Render/Components/RenderComponents.h"

#include "RenderFields.h"

namespace render
{
    using namespace detail;

    // Saves and loads the render component records and edits instance lists and material slots.
    // Each Serialize visits its fields in a fixed order, and the serializer's mode decides whether
    // they are read or written. The instance methods raise instancesRevision when they change the
    // list, so code that compares revisions can notice the edit. The free functions at the end
    // refill a slot list with material objects set directly.
    bool CameraComponent::HasTarget() const
    {
        // Three signs count as a target: a non-nil id, an object, or a handle that already has an
        // instance. An object set directly therefore counts even while the id is nil.
        return !target.Id().IsNil() || target.Object() != nullptr ||
               (target.Handle() != nullptr && target.Handle()->Instance() != nullptr);
    }

    void CameraComponent::Serialize(core::Serializer& s)
    {
        s.Field("fovYRadians", fovYRadians);
        s.Field("aspect", aspect);
        s.Field("nearZ", nearZ);
        s.Field("farZ", farZ);
        FieldColor(s, "clearColor", clearColor);
        s.Field("primary", primary);
        // The projection is stored as one byte, so its enumerators have to stay below 256: a value
        // of 300 would be written as 44.
        FieldEnum<u8>(s, "projection", projection);
        s.Field("orthoHeight", orthoHeight);
        FieldRef(s, "target", target);
        s.Field("targetInterval", targetInterval);
    }

    void DecalComponent::Serialize(core::Serializer& s)
    {
        FieldRef(s, "texture", texture);
        core::VectorField(s, "size", size);
        FieldColor(s, "color", color);
        s.Field("fadeStart", fadeStart);
        s.Field("fadeEnd", fadeEnd);
        s.Field("visible", visible);
    }

    void InstanceMemberComponent::Serialize(core::Serializer& s)
    {
        s.Field("instancedMesh", instancedMesh.id);
        s.Field("clip", clip);
        FieldColor(s, "tint", tint);
    }

    // A new record starts with one identity transform. Reading stored data clears it first, so it
    // does not add to the loaded instances.
    InstancedMeshComponent::InstancedMeshComponent() { instances.PushBack(core::Float4x4::Identity()); }

    void InstancedMeshComponent::AppendInstance(const core::Float4x4& transform)
    {
        instances.PushBack(transform);
        ++instancesRevision;
    }

    void InstancedMeshComponent::SetInstance(u32 index, const core::Float4x4& transform)
    {
        // An index at or past the size changes nothing and leaves the revision alone: with two
        // instances, index 2 is already ignored.
        if (index >= instances.Size())
            return;
        instances[index] = transform;
        ++instancesRevision;
    }

    void InstancedMeshComponent::SetInstances(core::Span<const core::Float4x4> transforms)
    {
        // The list is emptied before the copy, so transforms must not view this record's own
        // instances.
        instances.Clear();
        instances.Reserve(transforms.Size());
        for (const core::Float4x4& transform : transforms)
            instances.PushBack(transform);
        ++instancesRevision;
    }

    void InstancedMeshComponent::ClearInstances()
    {
        instances.Clear();
        ++instancesRevision;
    }

    void InstancedMeshComponent::Serialize(core::Serializer& s)
    {
        FieldRef(s, "mesh", mesh);
        FieldRefArray(s, "materials", materials);
        FieldMatrixArray(s, "instances", instances);
        FieldColor(s, "color", color);
        FieldColorArray(s, "tints", tints);
        s.Field("visible", visible);
        FieldEnum<u8>(s, "poseAssignment", poseAssignment);
        FieldU32Array(s, "poseIndices", poseIndices);
        FieldU32Array(s, "instanceClips", instanceClips);
        // Raised once after all fields, even when a read error cut the lists short, because the
        // old instances may already be gone by then. Writing leaves the revision unchanged.
        if (Reading(s))
            ++instancesRevision;
    }

    void LightComponent::Serialize(core::Serializer& s)
    {
        FieldEnum<u8>(s, "type", type);
        FieldColor(s, "color", color);
        s.Field("intensity", intensity);
        s.Field("range", range);
        s.Field("innerAngle", innerAngle);
        s.Field("outerAngle", outerAngle);
        FieldEnum<u8>(s, "shadowUpdate", shadowUpdate);
        s.Field("enabled", enabled);
        s.Field("castsShadows", castsShadows);
        s.Field("shadowDepthBiasScale", shadowDepthBiasScale);
        s.Field("shadowNormalBias", shadowNormalBias);
        s.Field("shadowStrength", shadowStrength);
    }

    void MeshComponent::Serialize(core::Serializer& s)
    {
        FieldRef(s, "mesh", mesh);
        FieldRefArray(s, "materials", materials);
        FieldColor(s, "color", color);
        s.Field("visible", visible);
        s.Field("fade", fade);
        s.Field("lodBias", lodBias);
        s.Field("forceLod", forceLod);
    }

    void ReflectionProbeComponent::Serialize(core::Serializer& s)
    {
        core::VectorField(s, "halfExtents", halfExtents);
        s.Field("blendDistance", blendDistance);
        s.Field("intensity", intensity);
        if (Reading(s) && s.DataVersion() == 0)
        {
            // Version 0 stored a capture resolution; the quality level decides it now.
            u32 resolution = 0;
            // The old value is consumed at its place between intensity and priority and then
            // dropped; writing does not store it.
            s.Field("resolution", resolution);
        }
        s.Field("priority", priority);
        FieldEnum<u8>(s, "update", update);
        s.Field("parallax", parallax);
        s.Field("enabled", enabled);
    }

    void SpriteComponent::Serialize(core::Serializer& s)
    {
        FieldRef(s, "texture", texture);
        core::VectorField(s, "size", size);
        core::VectorField(s, "uvRect", uvRect);
        FieldColor(s, "tint", tint);
        // Stored in 32 bits, unlike the one-byte enumerations of the other records; another width
        // would change the stored format.
        FieldEnum<u32>(s, "orientation", orientation);
        s.Field("additive", additive);
        s.Field("visible", visible);
    }

    void SetMaterialInstances(core::Array<MaterialRef>& slots, core::Span<const core::Ref<MaterialAsset>> instances)
    {
        slots.Clear();
        for (const core::Ref<MaterialAsset>& instance : instances)
        {
            // A null instance still takes up a slot, so slot numbers keep matching positions in
            // the span.
            MaterialRef& slot = slots.EmplaceBack();
            slot.SetObject(instance);
        }
    }

    void SetSingleMaterialInstance(core::Array<MaterialRef>& slots, core::Ref<MaterialAsset> instance)
    {
        slots.Clear();
        slots.EmplaceBack().SetObject(std::move(instance));
    }

    void SetMaterialSlot0(core::Array<MaterialRef>& slots, core::Ref<MaterialAsset> instance)
    {
        // Keeps an existing slot 0 and drops the rest, where SetSingleMaterialInstance starts from
        // a fresh slot. An empty list gains its first slot here.
        slots.Resize(1);
        slots[0].SetObject(std::move(instance));
    }
} // namespace render
