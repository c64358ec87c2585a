/*
 * Plays particle effects attached to scene entities. A storage system resolves the resource
 * references of its components, then in one scene update phase gives each active component its own
 * copy of the loaded effect and a player that advances that copy at the entity's world position. A
 * changed resource is noticed by comparing pointers, so loading only has to fill the reference and
 * the next update rebinds. The remaining functions register the types and hand the engine a module
 * record whose callbacks create the storage when a scene is set up.
 */
#include "Particles/ParticleEffectComponent.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Particles/ParticleTypes.h"
#include "Particles/SceneParticles.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"

namespace particles
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::particles";
        constexpr u8 kSimulatePhase = 6;

        void DescribeComponent(core::TypeBuilder<ParticleEffectComponent>& type)
        {
            using C = ParticleEffectComponent;
            type.TypeAttribute("displayName", "Particle Effect")
                .TypeAttribute("category", "Effects")
                .TypeAttribute("description", "Plays a particle effect at the entity: billboards, trails, meshes or lights.")
                .DataVersion(1, 1, false)
                .Component<scene::ComponentServices>();
            type.Property<&C::effect>("effect")
                .Property<&C::mesh>("mesh")
                .Property<&C::material>("material")
                .Property<&C::meshScale>("meshScale")
                .Property<&C::lightIntensity>("lightIntensity")
                .Property<&C::lightRange>("lightRange")
                .Property<&C::visible>("visible");
        }

        // The mesh and material overrides are the render components' reference kinds: they keep
        // their placeholder records and the render module's decision that storages do not collect
        // their ids (the same descriptor, whichever module attaches it first).
        template <class T>
        void AttachOverrideDescriptor()
        {
            // Static because the type record stores this address rather than a copy; each T gets a
            // descriptor of its own. The captureless lambdas convert to plain function pointers
            // and restore the erased reference type.
            static const resource::ResourceRefDescriptor descriptor = {
                {&resource::detail::GuidOfReference, true},
                &resource::detail::GuidAddress,
                &resource::detail::CopyGuid,
                [](void* reference) { static_cast<resource::ResourceRef<T>*>(reference)->Release(); },
                [] { return core::TypeInfoOf<T>(); },
                false,
            };
            core::detail::CanonicalRecord<resource::ResourceRef<T>>()->resourceRef = &descriptor;
        }

        // Lets the factory table hold a function pointer per type, so the type info is looked up
        // when an entry is used, not when the table is built.
        template <class T>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<T>();
        }

        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<ParticleEffectResourceFactory>(allocator));
        }

        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&TypeOf<ParticleEffectResource>, &TypeOf<ParticleEffectResource>, nullptr, &MakeFactory, nullptr, 0},
        };
    } // namespace

    // Serves both reading and writing. The keys repeat the property names in DescribeComponent, so
    // a rename has to be made in both places. The bound effect, the instance and the player are
    // not stored, because Update rebuilds them from the resolved reference.
    void ParticleEffectComponent::Serialize(core::Serializer& s)
    {
        s.Key("effect");
        effect.Serialize(s);
        s.Key("mesh");
        mesh.Serialize(s);
        s.Key("material");
        material.Serialize(s);
        s.Field("meshScale", meshScale);
        s.Field("lightIntensity", lightIntensity);
        s.Field("lightRange", lightRange);
        s.Field("visible", visible);
    }

    ParticleEffectResource* EffectiveResource(const ParticleEffectComponent& component) { return component.effect.Get(); }

    // Gives the component a private copy of the effect, so components that share one resource do
    // not share the effect their players run. Binding again replaces both copy and player, which
    // restarts playback.
    void BindEffect(ParticleEffectComponent& component, ParticleEffectResource* resource)
    {
        if (resource == nullptr)
            return;
        // Holding a reference keeps the bound resource alive, so its address cannot be reused by a
        // new resource and mistaken for the same one in Update.
        component.m_boundEffect = core::Ref<ParticleEffectResource>(resource);
        // The name is only a starting value: CopyTo overwrites it with the name of the source
        // effect.
        core::UniquePtr<ParticleEffect> instance =
            core::MakeUnique<ParticleEffect>(core::DefaultAllocator(), core::WideString("Effect"));
        CopyTo(resource->effect, *instance);
        component.m_effectInstance = std::move(instance);
        // The player gets a plain pointer to the instance, which the component owns. Replacing the
        // instance therefore calls for a new player as well.
        component.m_player = core::MakeUnique<ParticleEffectPlayer>(core::DefaultAllocator(), component.m_effectInstance.Get());
    }

    ParticleEffectStorage::ParticleEffectStorage()
        : ComponentStorage<ParticleEffectComponent>(core::StringView("particle_effect"))
    {
        RegisterParticleComponentType();
    }

    // Does its work in the simulate phase only, and returns early in any other phase or without a
    // scene.
    void ParticleEffectStorage::Update(u8 phase, f32 dt)
    {
        if (phase != kSimulatePhase || m_scene == nullptr)
            return;
        Float3 camera;
        // When there is no lookup, or it reports failure, the last known camera position stays in
        // use.
        if (m_cameraLookup != nullptr && m_cameraLookup(m_cameraUser, *m_scene, camera))
            m_cameraPosition = camera;
        scene::Scene& owner = *m_scene;
        const Float3 cameraPosition = m_cameraPosition;
        ForEach([&owner, dt, cameraPosition](ParticleEffectComponent& c, scene::EntityHandle entity) {
            // An inactive entity is neither bound nor advanced. An existing player keeps its state
            // and continues when the entity becomes active again.
            if (!owner.IsActive(entity))
                return;
            ParticleEffectResource* resource = EffectiveResource(c);
            // Rebinds only when the pointer differs, so a running effect is not restarted every
            // frame. A reference that currently yields null leaves the previous player running.
            if (resource != nullptr && resource != c.m_boundEffect.Get())
                BindEffect(c, resource);
            if (ParticleEffectPlayer* player = c.m_player.Get())
            {
                // Set before the update, so this step already uses the entity's current position.
                player->position = owner.GetWorldPosition(entity);
                player->Update(dt, cameraPosition);
            }
        });
    }

    void ParticleEffectStorage::Resolve(ParticleEffectComponent& c, resource::ResourceManager& resources)
    {
        c.effect.Resolve(resources);
        c.mesh.Resolve(resources);
        c.material.Resolve(resources);
    }

    void ParticleEffectStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](ParticleEffectComponent& c, scene::EntityHandle) { Resolve(c, *resources); });
    }

    void ParticleEffectStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (ParticleEffectComponent* c = Get(entity))
            Resolve(*c, *resources);
    }

    // Finds the references through the component's reflected type, so a new reference member must
    // also be listed in DescribeComponent to be seen here.
    void ParticleEffectStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](ParticleEffectComponent& c, scene::EntityHandle) {
            resource::CollectResourceIds(*core::TypeInfoOf<ParticleEffectComponent>(), &c, ids);
        });
    }

    ParticleEffectComponent* ParticleEffectStorage::FindComponent(scene::Scene* scene, scene::EntityHandle entity)
    {
        if (scene == nullptr)
            return nullptr;
        ParticleEffectStorage* storage = scene->GetSystem<ParticleEffectStorage>();
        return storage != nullptr ? storage->Get(entity) : nullptr;
    }

    // Null is a normal answer: the scene, the storage or the component may be absent, or no update
    // has yet bound a loaded effect.
    ParticleEffectPlayer* ParticleEffectStorage::FindPlayer(scene::Scene* scene, scene::EntityHandle entity)
    {
        ParticleEffectComponent* component = FindComponent(scene, entity);
        return component != nullptr ? component->m_player.Get() : nullptr;
    }

    // The function-local static runs the registration once, however many storages are constructed.
    // The descriptors of the reference types are attached before the component that contains them
    // is described.
    void RegisterParticleComponentType()
    {
        static const bool registered = [] {
            rtti::core::EnsureTypesRegistered();
            resource::DescribeResourceRef<ParticleEffectResource>("rtti::particles", "ParticleEffectResourceRef", true);
            AttachOverrideDescriptor<assets::StaticMesh>();
            AttachOverrideDescriptor<materials::Material>();
            core::DescribeValueType<ParticleEffectComponent>(kNamespace, "ParticleEffectComponent", &DescribeComponent);
            core::RegisterType<ParticleEffectComponent>(core::kRuntimeOwnerId);
            return true;
        }();
        (void)registered;
    }

    void RegisterParticleModuleTypes()
    {
        static const bool registered = [] {
            RegisterParticleTypes();
            RegisterParticleEffectResourceType();
            return true;
        }();
        (void)registered;
    }

    // Types are registered before the storage is created, so this also works when nothing has
    // called the registration earlier.
    void SetupParticleScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        RegisterParticleModuleTypes();
        scene->CreateSystem<ParticleEffectStorage>();
    }

    namespace
    {
        // Drops the result of the call, to fit the module record's callback.
        void RegisterParticleModule() { static_cast<void>(RegisterParticleSceneTypes()); }
    } // namespace

    const resource::ResourceFactoryGroup& ParticleResourceGroup()
    {
        static const resource::ResourceFactoryGroup group{"particles", &RegisterParticleModuleTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }

    // The module, the group and the pointer array are function-local statics, built on the first
    // call and kept until program exit, so the returned pointer can be stored.
    const scene::SceneModule* ParticlesModule()
    {
        // The span in the module record refers to this array without owning it, hence the static.
        // Its length is passed by hand and must follow the number of entries.
        static const resource::ResourceFactoryGroup* const groups[] = {&ParticleResourceGroup()};
        static const scene::SceneModule module{"particles",
                                               {},
                                               &SetupParticleScene,
                                               &RegisterParticleModuleTypes,
                                               &RegisterParticleModule,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 1)};
        return &module;
    }
} // namespace particles
