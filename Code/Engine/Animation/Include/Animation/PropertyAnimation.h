#pragma once
// Property animation clips: tracks of float curves (or timed rotations) that animate reflected
// values of one entity's components or its local transform; their stored form, the builder and
// capture between the two, the factory and the "propertyanimation" asset group; and the property
// paths the animator writes through.

#include "Core/Containers/Array.h"
#include "Core/Math/Color.h"
#include "Core/Math/CurveKey.h"
#include "Core/Math/Quaternion.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/Variant.h"
#include "Resource/ResourceFactory.h"

namespace resource
{
    struct ResourceFactoryGroup;
} // namespace resource

namespace animation
{
    // What a track animates; one byte per track.
    enum class PropertyTrackKind : u8
    {
        Float = 0,
        Float3 = 1,
        // No channels: the rotation keys.
        Quaternion = 2,
        Color = 3,
    };

    // 1, 3, 0 and 4 for the four kinds; 0 for any other value.
    u32 ChannelCount(PropertyTrackKind kind);

    struct QuaternionKey
    {
        f32 time = 0.0f;
        core::Quaternion value;
    };

    // One animated value: a component type name (or "Transform") and a dotted property path.
    struct PropertyAnimationTrack
    {
        core::WideString component;
        core::WideString path;
        PropertyTrackKind kind = PropertyTrackKind::Float;
        // Channel j holds its keys in ascending time; only the kind's channels are filled.
        core::Array<core::CurveKey> channels[4];
        // In stored order.
        core::Array<QuaternionKey> rotationKeys;

        // The value at time t; channels without keys (and kinds without keys) keep current's part.
        core::Variant SampleOnto(f32 t, const core::Variant& current) const;
        // Every channel of the kind evaluated (0 without keys); empty for an unknown kind.
        core::Variant Sample(f32 t) const;
        // The identity without keys; spherical between the two keys around t.
        core::Quaternion SampleRotation(f32 t) const;
    };

    class PropertyAnimationClipSource;

    // The run-time clip: a duration and its tracks; shared by the manager and every animator.
    class PropertyAnimationClipResource : public core::Object
    {
        CORE_REFLECTED_OBJECT(PropertyAnimationClipResource, "rtti::propertyanimation")

        // Replaces the tracks by those the source describes; never fails.
        void FromSource(const PropertyAnimationClipSource& source);
        // Overwrites the source's arrays so that FromSource rebuilds these tracks.
        void ToSource(PropertyAnimationClipSource& source) const;
        // The latest key time over every track, at least 0.
        f32 EndTime() const;

        f32 duration = 0.0f;
        core::Array<PropertyAnimationTrack> tracks;
    };

    // The stored form: flat parallel arrays, channels and rotation keys naming their keys by start
    // and count.
    class PropertyAnimationClipSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(PropertyAnimationClipSource, "rtti::propertyanimation")

        void Serialize(core::Serializer& serializer) override;

        f32 duration = 0.0f;
        core::Array<core::WideString> trackComponent;
        core::Array<core::WideString> trackPath;
        core::Array<u8> trackKind;
        core::Array<u32> channelKeyStart;
        core::Array<u32> channelKeyCount;
        core::Array<f32> keyTime;
        core::Array<f32> keyValue;
        core::Array<f32> keyTangentIn;
        core::Array<f32> keyTangentOut;
        core::Array<u8> keyInterp;
        core::Array<u8> keyTangentMode;
        core::Array<u32> trackQuatStart;
        core::Array<u32> trackQuatCount;
        core::Array<f32> quatTime;
        core::Array<core::Quaternion> quatValue;
    };

    // Loads PropertyAnimationClipResource products from PropertyAnimationClipSource documents.
    class PropertyAnimationClipFactory final : public resource::ResourceFactory
    {
    public:
        explicit PropertyAnimationClipFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // Registers the clip types and the source's create function; once.
    void RegisterPropertyAnimationTypes();
    // The "propertyanimation" asset group (static data).
    const resource::ResourceFactoryGroup& PropertyAnimationAssetGroup();

    // A resolved dotted path: one property record per segment, each of the type of the one before.
    // Empty when the text did not resolve.
    class PropertyPath
    {
    public:
        // Every segment non-empty and found on its type or a base; every property stepped through
        // stores its value inside its owner.
        static PropertyPath Resolve(const core::TypeInfo* root, core::StringView text);
        bool IsEmpty() const { return m_properties.IsEmpty(); }
        const core::PropertyInfo* Last() const { return IsEmpty() ? nullptr : m_properties[m_properties.Size() - 1]; }
        // Empty for an empty path, a null object or a step that fails.
        core::Variant Get(core::ObjectRef object) const;
        // InvalidArgument for an empty path or null object, NotFound for a failed step,
        // NotSupported for a read-only property, else the setter's result.
        core::ErrorCode Set(core::ObjectRef object, const core::Variant& value) const;

    private:
        // The object the last property belongs to; null when a step fails.
        core::ObjectRef Owner(core::ObjectRef object) const;

        core::Array<const core::PropertyInfo*> m_properties;
    };
} // namespace animation
