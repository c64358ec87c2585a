#pragma once
// An entity plays a particle effect through a ParticleEffectComponent: the component names the
// effect asset and a few per-entity settings, and owns a private clone of the asset's effect with
// the player that drives it. ParticleEffectStorage holds a scene's components and simulates them.

#include "Assets/StaticMesh.h"
#include "Materials/Material.h"
#include "Core/Math/Color.h"
#include "Core/Math/Float4x4.h"
#include "Particles/ParticleExtract.h"
#include "Particles/ParticleEffectResource.h"
#include "Render/Core/RenderObjects.h"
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
    // simulates them in update phase 6, and the scene's particle extractor, which turns every visible
    // effect into render records once a frame.
    class ParticleEffectStorage final : public scene::ComponentStorage<ParticleEffectComponent>, public render::SceneExtractor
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
        // kNoParticleRenderer (the default) for either: no record for that renderer is made.
        u16 ParticleRendererId() const { return m_particleRendererId; }
        u16 MeshRendererId() const { return m_meshRendererId; }
        void SetRendererIds(u16 particleRenderer, u16 meshRenderer)
        {
            m_particleRendererId = particleRenderer;
            m_meshRendererId = meshRenderer;
        }
        void SetParticleRendererId(u16 id) { m_particleRendererId = id; }
        void SetMeshRendererId(u16 id) { m_meshRendererId = id; }

        // ---- SceneExtractor ("Particles.Extract"): billboard and trail records, mesh items and
        // lights of every visible component whose entity is active.
        void Extract(render::ExtractFrame& frame) override;
        // The particles of the system ordered farthest from the camera first (stable); null without
        // a Position stream. Instance j of a sorted batch is particle index[j].
        const i32* Sort(ParticleSystem& system);
        // The largest size component of the live particles; 0 with none, 0.5 without sizes.
        static f32 MaxParticleSize(ParticleSystem& system);
        u32 MeshItemSerial() const { return m_meshItemSerial; }

        // The scene's visible record of the entity, or null; its player, or null.
        static ParticleEffectComponent* FindComponent(scene::Scene* scene, scene::EntityHandle entity);
        static ParticleEffectPlayer* FindPlayer(scene::Scene* scene, scene::EntityHandle entity);

    private:
        // Arrays reused from frame to frame: Reset rewinds, Take hands out the next one (made when
        // the pool runs out). Each array keeps its memory, so what records point at stays valid
        // until the next extraction.
        template <class T>
        struct ArrayPool
        {
            core::Array<core::UniquePtr<core::Array<T>>> arrays;
            usize cursor = 0;

            void Reset() { cursor = 0; }
            core::Array<T>& Take()
            {
                if (cursor == arrays.Size())
                    arrays.PushBack(core::MakeUnique<core::Array<T>>(core::DefaultAllocator()));
                return *arrays[cursor++];
            }
        };

        static void Resolve(ParticleEffectComponent& component, resource::ResourceManager& resources);
        Float3 WorldPosition(const ParticleSystem& system, Float3 position) const;
        void ExtractBillboards(render::ExtractFrame& frame, ParticleEffectComponent& component, i32 index,
                               ParticleSystem& system);
        void ExtractLights(render::ExtractFrame& frame, const ParticleEffectComponent& component, ParticleSystem& system);
        void ExtractMeshes(render::ExtractFrame& frame, ParticleEffectComponent& component, scene::EntityHandle entity,
                           i32 index, ParticleSystem& system);
        void ExtractTrails(render::ExtractFrame& frame, ParticleEffectComponent& component, i32 index,
                           ParticleSystem& system);
        static rhi::TextureView* SystemTexture(const ParticleEffectComponent& component, i32 index);

        scene::Scene* m_scene = nullptr;
        Float3 m_cameraPosition;
        CameraLookup m_cameraLookup = nullptr;
        void* m_cameraUser = nullptr;
        core::Float4x4 m_entityMatrix = core::Float4x4::Identity();
        core::Array<i32> m_sortIndices;
        core::Array<f32> m_sortKeys;
        core::Array<i32> m_sortScratch;
        u16 m_particleRendererId = kNoParticleRenderer;
        u16 m_meshRendererId = kNoParticleRenderer;
        ArrayPool<ParticleInstance> m_instancePool;
        ArrayPool<TrailVertex> m_trailPool;
        ArrayPool<core::Float4x4> m_matrixPool;
        ArrayPool<core::Color> m_colorPool;
        u32 m_meshItemSerial = 0;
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
