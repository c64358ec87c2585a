/*
 * Gives scripts control over the particle effects of a scene's entities and registers the types
 * they need. SceneParticles carries just a scene handle; each call resolves it again and looks up
 * the entity's player or component, so no pointer is kept between calls. An entity without one is
 * ignored, or reported as not playing. RegisterParticleSceneTypes describes the types once and
 * attaches the facade to the script scene as "particles".
 */
#include "Particles/SceneParticles.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Particles/ParticleEffectComponent.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptRunServices.h"

namespace particles
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::particles";

        // Returns null when the lookup finds no player, which every caller tests for before use.
        ParticleEffectPlayer* PlayerOf(scene::SceneHandle scene, scene::Entity entity)
        {
            return ParticleEffectStorage::FindPlayer(scene.Resolve(), entity.entity);
        }

        // The run's resource manager when the script runtime offers one, else the process's.
        resource::ResourceManager* Resources()
        {
            if (script::ScriptRunServices* services = core::QueryService<script::ScriptRunServices>())
            {
                if (services->resourceHook)
                {
                    // A hook that returns null is treated like a missing hook: control falls
                    // through to the process-wide manager.
                    if (resource::ResourceManager* resources = services->resourceHook())
                        return resources;
                }
            }
            return core::QueryService<resource::ResourceManager>();
        }

        SceneParticles ParticlesOf(const script::Scene& scene) { return SceneParticles{scene.handle}; }

        // The strings are the method and parameter names exposed to scripts, with parameters
        // listed in the order of the C++ signature. Renaming one affects scripts that use it, even
        // though the C++ still compiles.
        void DescribeSceneParticles(core::TypeBuilder<SceneParticles>& type)
        {
            using P = SceneParticles;
            type.Constructor<>()
                .Method<&P::Play>("play", "entity")
                .Method<&P::Stop>("stop", "entity")
                .Method<&P::Restart>("restart", "entity")
                .Method<&P::Pause>("pause", "entity", "paused")
                .Method<&P::IsPlaying>("isPlaying", "entity")
                .Method<&P::SetEffect>("setEffect", "entity", "resourceId");
        }
    } // namespace

    void SceneParticles::Play(scene::Entity entity) const
    {
        if (ParticleEffectPlayer* player = PlayerOf(scene, entity))
            player->Play();
    }

    void SceneParticles::Stop(scene::Entity entity) const
    {
        if (ParticleEffectPlayer* player = PlayerOf(scene, entity))
            player->Stop();
    }

    void SceneParticles::Restart(scene::Entity entity) const
    {
        if (ParticleEffectPlayer* player = PlayerOf(scene, entity))
            player->Restart();
    }

    void SceneParticles::Pause(scene::Entity entity, bool paused) const
    {
        if (ParticleEffectPlayer* player = PlayerOf(scene, entity))
            player->SetPaused(paused);
    }

    bool SceneParticles::IsPlaying(scene::Entity entity) const
    {
        ParticleEffectPlayer* player = PlayerOf(scene, entity);
        // Only the finished state counts, so this function does not itself check whether the
        // player is paused.
        return player != nullptr && !player->IsFinished();
    }

    void SceneParticles::SetEffect(scene::Entity entity, core::Guid resourceId) const
    {
        ParticleEffectComponent* component = ParticleEffectStorage::FindComponent(scene.Resolve(), entity.entity);
        if (component == nullptr)
            return;
        // The old object is dropped before the new id is set, so the reference never pairs the new
        // id with the previous effect. Without a resource manager the id is still stored and the
        // object stays empty.
        component->effect.SetObject(core::Ref<ParticleEffectResource>());
        component->effect.SetId(resourceId);
        if (resource::ResourceManager* resources = Resources())
            component->effect.Resolve(*resources);
    }

    bool RegisterParticleSceneTypes()
    {
        // The static initializer runs its body once, even if several threads arrive together, so
        // repeated calls do not register the types again. The component type is registered before
        // its type info is fetched.
        static const bool described = [] {
            RegisterParticleComponentType();
            const core::TypeInfo* component = core::TypeInfoOf<ParticleEffectComponent>();
            script::RegisterFacadeType(component);
            script::RegisterFacadeName("ParticleEffectComponent");
            const core::TypeInfo* facade =
                core::DescribeValueType<SceneParticles>(kNamespace, "SceneParticles", &DescribeSceneParticles);
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(facade), core::kRuntimeOwnerId);
            script::RegisterFacadeType(facade);
            script::RegisterFacadeName("SceneParticles");
            return true;
        }();
        static_cast<void>(described);
        // Outside the static, so it runs on every call, and its result alone decides the return
        // value.
        return script::ExtendScene<&ParticlesOf>("particles");
    }
} // namespace particles
