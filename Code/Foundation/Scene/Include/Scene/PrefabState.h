#pragma once
// Prefab instances in a scene: the live state the scene keeps per instance (PrefabState), and the
// record an instance is stored as in a document (PrefabInstanceRecord), which holds only how the
// instance differs from its prefab. Components are compared in their binary form (component
// blobs, ComponentStorage<>::WriteComponentBlob), byte for byte.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace core
{
    class Serializer;
    class Stream;
} // namespace core

namespace scene
{
    class Scene;
    template <class T>
    class ComponentStorage;

    // One component difference of a member: op 0 override, 1 added, 2 removed (no blob).
    struct ComponentOp
    {
        core::Guid src;
        core::WideString type;
        u8 op = 0;
        core::Array<u8> blob;
    };

    // One component a prefab gave a member, in binary form.
    struct Baseline
    {
        core::Guid src;
        core::WideString type;
        core::Array<u8> blob;
    };

    // The scene's record of one live prefab instance (owned by the scene's state list).
    // memberSrc, memberLive and baselineTransforms are index-aligned.
    struct PrefabState
    {
        core::Guid prefab;
        core::Guid root;
        core::Array<core::Guid> memberSrc;
        core::Array<core::Guid> memberLive;
        core::Array<core::Transform> baselineTransforms;
        core::Array<Baseline> baselines;
        // Ops whose component type has no storage in this build, or whose blob its type does not
        // read (other data versions), kept as they stand for the next save.
        core::Array<ComponentOp> pendingOps;
        core::Guid owner;
        core::Guid nestedSrcRoot;
        core::Array<core::Guid> dependencyIds;

        // The first baseline of that member and storage name, or null.
        Baseline* FindBaseline(core::Guid src, core::StringView type);
    };

    // A prefab instance as stored in a document: where it hangs and how it differs from its prefab.
    struct PrefabInstanceRecord
    {
        core::Guid prefab;
        core::Guid parent;
        core::Transform transform;
        core::Array<core::Guid> memberSrc;
        core::Array<core::Guid> memberLive;
        core::Array<core::Guid> destroyed;
        core::Array<core::Guid> overrideSrc;
        core::Array<core::Transform> overrideTransforms;
        core::Array<ComponentOp> componentOps;
        core::Guid rootLive;
        core::Guid owner;
        core::Guid nestedSrcRoot;
        core::Guid nextSibling;
        bool placement = true;
    };

    // Gives an owned stream over the payload of a record's prefab, or an empty pointer.
    using PrefabPayloadResolve = core::Function<core::UniquePtr<core::Stream>(const PrefabInstanceRecord&)>;

    // Largest count of a prefab-section array a reader accepts.
    constexpr u32 kPrefabArrayLimit = 0x100000;

    // An empty state on the allocator (owned by the caller, usually handed to Scene::AddPrefabState).
    core::UniquePtr<PrefabState> MakePrefabState(core::Allocator* allocator);
    // A record with its defaults on the allocator.
    core::UniquePtr<PrefabInstanceRecord> MakePrefabInstanceRecord(core::Allocator* allocator);

    // The ten floats compared one by one; any NaN makes them unequal.
    bool TransformsEqual(const core::Transform& a, const core::Transform& b);
    // The live entity of a member id, or the invalid handle.
    EntityHandle FindMemberEntity(Scene& scene, const PrefabState& state, core::Guid src);

    // The record of a live instance: its placement and its differences from its baselines.
    core::UniquePtr<PrefabInstanceRecord> CapturePrefabInstanceRecord(Scene& scene, const PrefabState& state);
    // One instance record in a document (asText: the serializer writes XML).
    void WritePrefabInstanceRecord(core::Serializer& serializer, Scene& scene, PrefabInstanceRecord& record, bool asText);
    // Reads one instance record; a prefab-section count above the limit ends the read with an error.
    void ReadPrefabInstanceRecord(core::Serializer& serializer, Scene& scene, PrefabInstanceRecord& record, bool asText);
    // Applies a record's differences to an instance rebuilt from its prefab (state lists its members;
    // null applies nothing that needs members).
    void ApplyPrefabInstanceRecord(Scene& scene, PrefabState* state, const PrefabInstanceRecord& record);
    // Takes the members' current transforms and components as the instance's baselines.
    void RecaptureBaselines(Scene& scene, PrefabState& state);

    // An entity and the entity that should follow it among its siblings.
    struct SiblingPair
    {
        core::Guid entity;
        core::Guid next;
    };
    // Moves entities back before their recorded next siblings (at most count + 1 passes).
    void RestoreSiblingOrder(Scene& scene, core::Span<const SiblingPair> pairs);

    // The state record of the snapshot layout.
    void WritePrefabStateRecord(core::Serializer& serializer, PrefabState& state);
} // namespace scene
