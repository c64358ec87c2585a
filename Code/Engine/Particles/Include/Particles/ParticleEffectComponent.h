#pragma once
// An entity plays a particle effect through a ParticleEffectComponent: the component names the
// effect asset and a few per-entity settings, and owns a private clone of the asset's effect with
// the player that drives it. ParticleEffectStorage holds a scene's components and simulates them.

#include "Assets/StaticMesh.h"
#include "Materials/Material.h"
#include "Particles/ParticleEffectResource.h"
#include "Resource/ResourceRef.h"
#include "Scene/Component.h"
#include "Scene/SceneModule.h"

namespace particles
{
    struct ParticleEffectComponent
    {
        resource::ResourceRef<assets::StaticMesh> mesh;
        resource::ResourceRef<materials::Material> material;
        f32 meshScale = 1.0f;
        f32 lightIntensity = 4.0f;
        f32 lightRange = 4.0f;
        bool visible = true;
        resource::ResourceRef<ParticleEffectResource> effect;

        // Run-time state (neither reflected nor stored). The bound asset is held, so a released
        // asset is never read and a new asset at a reused address still re-binds.
        core::UniquePtr<ParticleEffect> m_effectInstance;
        core::UniquePtr<ParticleEffectPlayer> m_player;
        core::Ref<ParticleEffectResource> m_boundEffect;
        u64 m_fallbackTexture = 0;
        core::Array<core::Array<core::Ref<materials::Material>>> m_materialCache;

        ParticleEffect* ActiveEffect() const { return m_effectInstance.Get(); }
        ParticleEffectPlayer* Player() const { return m_player.Get(); }

        // "effect", "mesh", "material", "meshScale", "lightIntensity", "lightRange", "visible".
        void Serialize(core::Serializer& serializer);
    };

    // The effect asset a component's reference gives now: the explicitly set resource, else the
    // handle's loaded instance when it is a ParticleEffectResource; null otherwise.
    ParticleEffectResource* EffectiveResource(const ParticleEffectComponent& component);

    // Binds the component to the asset: a fresh clone of its effect and a new playing player, so
    // the effect restarts from time 0.
    void BindEffect(ParticleEffectComponent& component, ParticleEffectResource* resource);

    // A scene's particle effect components ("particle_effect"); also the scene system that binds and
    // simulates them in update phase 6.
    class ParticleEffectStorage final : public scene::ComponentStorage<ParticleEffectComponent>
    {
    public:
        // Where the scene's camera is, when it has one; the subsystem installs it.
        using CameraLookup = bool (*)(void* user, scene::Scene& scene, Float3& position);

        ParticleEffectStorage();
        bool IsSaved() override { return true; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        void Update(u8 phase, f32 dt) override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;

        void SetCameraLookup(CameraLookup lookup, void* user)
        {
            m_cameraLookup = lookup;
            m_cameraUser = user;
        }
        Float3 CameraPosition() const { return m_cameraPosition; }
        scene::Scene* OwnerScene() const { return m_scene; }
        u16 ParticleRendererId() const { return m_particleRendererId; }
        u16 MeshRendererId() const { return m_meshRendererId; }
        void SetRendererIds(u16 particleRenderer, u16 meshRenderer)
        {
            m_particleRendererId = particleRenderer;
            m_meshRendererId = meshRenderer;
        }

        // The scene's visible record of the entity, or null; its player, or null.
        static ParticleEffectComponent* FindComponent(scene::Scene* scene, scene::EntityHandle entity);
        static ParticleEffectPlayer* FindPlayer(scene::Scene* scene, scene::EntityHandle entity);

    private:
        static void Resolve(ParticleEffectComponent& component, resource::ResourceManager& resources);

        scene::Scene* m_scene = nullptr;
        Float3 m_cameraPosition;
        CameraLookup m_cameraLookup = nullptr;
        void* m_cameraUser = nullptr;
        u16 m_particleRendererId = 0;
        u16 m_meshRendererId = 0;
    };

    // Registers the component's record and the reference types it uses (once per process).
    void RegisterParticleComponentType();
    // The module's type registration: the particle types, then the effect asset type.
    void RegisterParticleModuleTypes();
    // Gives the scene its ParticleEffectStorage.
    void SetupParticleScene(scene::Scene* scene);
    // The resource group (the effect asset's factory) and the scene module "particles".
    const resource::ResourceFactoryGroup& ParticleResourceGroup();
    const scene::SceneModule* ParticlesModule();
} // namespace particles
