#pragma once
// Pieces of the document writer shared with the reader and the prefab code.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Guid.h"
#include "Scene/Handles.h"

namespace core
{
    class Serializer;
    struct TypeInfo;
} // namespace core

namespace scene
{
    class Scene;
    class SceneSystem;
    struct PrefabState;

    // Writes the whole scene (SerializeScene in Write mode).
    void WriteSceneDocument(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings, bool asText);

    // The live states whose root lies strictly below root, and the members of those states.
    void CollectNestedInstances(Scene& scene, EntityHandle root, core::Array<PrefabState*>& nested,
                                core::HashMap<core::Guid, bool>& members);

    struct ComponentOp;
    template <class T>
    class ComponentStorage;
    // The Warning for an op whose blob the storage does not read: the type and both versions.
    void WarnMisfitOp(const ComponentOp& op, ComponentStorage<void>* storage);

    // The data version a component or settings blob names for its own type (the first entry of
    // its "dataVersions"); 0 when the blob is too short to hold one.
    u32 StoredDataVersion(core::Span<const u8> blob);
    // The type's data version in this build; 0 for no type.
    u32 CurrentDataVersion(const core::TypeInfo* type);

    // A system's settings object framed as a settings record holds it: its "dataVersions", then
    // "settings" as an object, in either direction.
    void SerializeSettingsBody(core::Serializer& serializer, SceneSystem* system);
    // The settings in binary form, as a binary settings record's "data".
    void WriteSettingsBlob(SceneSystem* system, core::Array<u8>& out);
    // Reads a binary settings record's "data" into the system's settings. False when it does not
    // read cleanly (data versions that do not fit, malformed bytes): the settings are then left
    // as they were.
    bool ReadSettingsBlob(SceneSystem* system, core::Span<const u8> blob);
    // SerializeSettingsBody in Read mode, all or nothing as ReadSettingsBlob.
    bool ReadSettingsWhole(core::Serializer& serializer, SceneSystem* system);
} // namespace scene
