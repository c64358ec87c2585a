#pragma once
// Pieces of the document writer shared with the reader and the prefab code.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Guid.h"
#include "Scene/Handles.h"

namespace core
{
    class Serializer;
} // namespace core

namespace scene
{
    class Scene;
    struct PrefabState;

    // Writes the whole scene (SerializeScene in Write mode).
    void WriteSceneDocument(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings, bool asText);

    // The live states whose root lies strictly below root, and the members of those states.
    void CollectNestedInstances(Scene& scene, EntityHandle root, core::Array<PrefabState*>& nested,
                                core::HashMap<core::Guid, bool>& members);
} // namespace scene
