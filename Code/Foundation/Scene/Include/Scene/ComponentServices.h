#pragma once
// The scene services of reflected components, for TypeBuilder::Component<scene::ComponentServices>():
// "of" designates an entity's component, "addTo" adds a default one and designates it,
// "removeFrom" removes it.

#include "Core/Reflection/Variant.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"

namespace scene
{
    template <class T>
    struct ComponentServices
    {
        // A variant designating the entity's T, found again on every access; empty when the
        // scene is gone, has no storage of T or the entity has no T.
        static core::Variant Of(Entity entity)
        {
            Scene* scene = entity.scene.Resolve();
            if (scene == nullptr)
                return core::Variant();
            core::Variant component = scene->GetComponentVariant(entity.entity, core::TypeInfoOf<T>());
            if (component.AsObjectRef().IsNull())
                return core::Variant();
            return component;
        }
        // Adds a default T to a live entity that has none, then answers as Of does: the new
        // component, or the one the entity already had (its values unchanged), so that a script
        // can set it up at once; empty for a dead entity or scene.
        static core::Variant AddTo(Entity entity)
        {
            Scene* scene = entity.scene.Resolve();
            if (scene == nullptr || !scene->IsAlive(entity.entity))
                return core::Variant();
            if (ComponentStorage<void>* storage = scene->FindStorage(core::TypeInfoOf<T>()))
                storage->AddDefault(entity.entity);
            return Of(entity);
        }
        // Removes the entity's T (deferred while the scene iterates); true when it had one.
        static bool RemoveFrom(Entity entity)
        {
            Scene* scene = entity.scene.Resolve();
            if (scene == nullptr)
                return false;
            return scene->RemoveComponent(scene->FindStorage(core::TypeInfoOf<T>()), entity.entity);
        }
    };
} // namespace scene
