#pragma once
// BoundsQueries: the world-space box of an entity's component, as the storages that know a shape
// answer it through SceneSystem::QueryShapeInterface (render meshes, physics bodies and colliders),
// so that one query slot answers one type whichever module owns the storage.

#include "Core/Math/AABB.h"
#include "Scene/Handles.h"

namespace scene
{
    class BoundsQueries
    {
    public:
        virtual ~BoundsQueries() = default;
        // True with the box in out; false (out untouched) without a component or a usable box.
        virtual bool WorldBounds(Scene* scene, EntityHandle entity, core::AABB& out) = 0;
    };
} // namespace scene
