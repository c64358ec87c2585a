#pragma once
// The "physics" scene module: its descriptor, the scene setup that gives every scene the four
// physics storages and the physics scene system, the one-time type registrations and the
// "physics" resource group (cooked collision shapes and physical materials).

#include "Resource/ResourceFactorySet.h"
#include "Scene/SceneModule.h"

namespace physics
{
    class PhysicsSceneSystem;

    // The module's descriptor, filled on the first call.
    const scene::SceneModule* PhysicsModule();
    // The storages "physics.RigidBody", "physics.Collider", "physics.Joint", "physics.Character"
    // and then the physics scene system, each made, keyed and attached by the scene.
    void SetupPhysicsScene(scene::Scene* scene);
    // The enums, the four components and the scene settings; once per process.
    void RegisterPhysicsTypes();
    // The script surface: the two component facades, RayCastHit, the entity collection,
    // ScenePhysics and the scene property "physics". False when the property name is taken.
    bool RegisterPhysicsScriptTypes();
    // The resource group "physics".
    const resource::ResourceFactoryGroup& PhysicsResourceGroup();
} // namespace physics
