#pragma once
// SceneSystem: the per-scene object through which an engine module takes part in a scene. The
// scene owns its systems, keeps them sorted by Order and drives them: start and stop, the phased
// variable update, the fixed update, and the entity notifications. The operations and their order
// are fixed; every module's per-scene object implements them.

#include "Core/Containers/Span.h"
#include "Core/Math/Guid.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace core
{
    class Serializer;
    struct TypeInfo;
    template <class T>
    class Array;
} // namespace core

namespace resource
{
    class ResourceManager;
} // namespace resource

namespace physics
{
    class PhysicsQueries;
} // namespace physics

namespace scene
{
    template <class T>
    class ComponentStorage;
    class SkinningProvider;

    // How a storage whose components do not replicate by their reflected fields turns one
    // entity's component into a network block and back. Offered by the storage itself.
    class ComponentReplication
    {
    public:
        virtual ~ComponentReplication() = default;
        // Appends the entity's block to out; false when there is nothing to send.
        virtual bool Capture(EntityHandle entity, core::Array<u8>& out) = 0;
        // Applies a received block (outside bytes) to the entity's component.
        virtual bool Apply(EntityHandle entity, core::Span<const u8> bytes) = 0;
    };

    // One module's part of one scene. Default bodies do nothing and offer nothing.
    class SceneSystem
    {
    public:
        virtual ~SceneSystem() = default;

        // The storage interface when this system holds components, else null.
        virtual ComponentStorage<void>* AsComponentStorage() { return nullptr; }
        // Static geometry of the scene (terrain, static bodies); null when not offered.
        virtual void* QueryStaticGeometry() { return nullptr; }
        // The physics ray-cast interface; null when not offered.
        virtual physics::PhysicsQueries* AsPhysicsQueries() { return nullptr; }
        // The character controller interface; null when not offered.
        virtual void* QueryCharacterInterface() { return nullptr; }
        // A source of colliders for the physics world; null when not offered.
        virtual void* QueryColliderSource() { return nullptr; }
        // Collision shapes of the components; null when not offered.
        virtual void* QueryShapeInterface() { return nullptr; }
        // Skinning poses and palettes of entities; null when not offered.
        virtual SkinningProvider* QueryPoseSource() { return nullptr; }
        // Meshes of entities; null when not offered.
        virtual void* QueryMeshInterface() { return nullptr; }
        // Script instances of entities; null when not offered.
        virtual void* QueryScriptInterface() { return nullptr; }
        // The storage's own network encoding of its components; null when its reflected
        // fields are what replicates.
        virtual ComponentReplication* QueryReplication() { return nullptr; }
        // Called once when the scene takes the system; systems keep the scene here.
        virtual void OnAttach(Scene* scene) { static_cast<void>(scene); }
        // The scene starts running.
        virtual void Start() {}
        // The scene stops running.
        virtual void Stop() {}
        // The entity is being destroyed (deepest descendants are told first).
        virtual void OnEntityDestroyed(EntityHandle entity) { static_cast<void>(entity); }
        // The entity's own active flag changed to activeSelf.
        virtual void OnEntityActiveChanged(EntityHandle entity, bool activeSelf)
        {
            static_cast<void>(entity);
            static_cast<void>(activeSelf);
        }
        // One variable-rate step of one phase (1, 2, 3, 4 before the world pass, 6 after it).
        virtual void Update(u8 phase, f32 dt)
        {
            static_cast<void>(phase);
            static_cast<void>(dt);
        }
        // One fixed step of the scene's fixed-step clock.
        virtual void FixedUpdate(f32 step) { static_cast<void>(step); }
        // The type of the per-scene settings object; null without settings.
        virtual const core::TypeInfo* SettingsType() { return nullptr; }
        // The per-scene settings object; null without settings.
        virtual void* Settings() { return nullptr; }
        // The name documents store the settings under; empty without settings.
        virtual core::StringView ModuleName() { return core::StringView(); }
        // Reads or writes the settings.
        virtual void SerializeSettings(core::Serializer& serializer) { static_cast<void>(serializer); }
        // The type of the profile object; null without one.
        virtual const core::TypeInfo* ProfileType() { return nullptr; }
        // The profile object; the settings object by default.
        virtual void* Profile() { return Settings(); }
        // The Guid of the profile asset in use (only while one is set and loaded); nil otherwise.
        virtual core::Guid ProfileAsset() { return core::Guid(); }
        // Chooses the profile asset.
        virtual void SetProfileAsset(core::Guid asset) { static_cast<void>(asset); }
        // Applies the profile again.
        virtual void ApplyProfile() {}
        // Loads what the system's components reference (after a scene or prefab load).
        virtual void LoadResources(resource::ResourceManager* resources) { static_cast<void>(resources); }
        // Appends the distinct non-nil resource ids the system's components reference.
        virtual void CollectResources(core::Array<core::Guid>& ids) { static_cast<void>(ids); }
        // Loads what the one entity's component references.
        virtual void LoadEntityResources(EntityHandle entity, resource::ResourceManager* resources)
        {
            static_cast<void>(entity);
            static_cast<void>(resources);
        }
        // Position among the scene's systems: ascending, creation order among equals.
        virtual i32 Order() { return 0; }
        // True for systems that get Update and FixedUpdate only while the scene plays.
        virtual bool PlayOnly() { return false; }
    };
} // namespace scene
