/*
 * Moves particle effects between their stored form and memory, and loads the assets they refer to.
 * The same functions read and write, branching on the serializer's mode where reading has to
 * create objects or store values back, so the order of the calls is the order of the data. After
 * the factory has loaded a document, it logs what was cut from the effect and fills lists of
 * texture, mesh and material handles, which the lookup methods index by system number. CopyTo
 * sends an effect through the same path in memory to clone it.
 */
#include "Particles/ParticleEffectResource.h"

#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Materials/Material.h"
#include "Particles/ParticleTypes.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

namespace particles
{
    namespace
    {
        // Stores an enum as one byte, so enumerator values must stay within 0 to 255 and
        // renumbering them changes the meaning of existing data. The cast back happens only when
        // reading, which leaves the source untouched on a write.
        template <class E>
        void EnumField(core::Serializer& s, const char* name, E& value)
        {
            u8 number = static_cast<u8>(value);
            s.Field(name, number);
            if (s.Mode() == core::SerializeMode::Read)
                value = static_cast<E>(number);
        }

        bool Reading(const core::Serializer& s) { return s.Mode() == core::SerializeMode::Read; }

        // The trail is a nested object under its own key. A field added here is read and written
        // at once, but its position matters to any format that relies on order rather than on
        // names.
        void SerializeTrail(core::Serializer& s, TrailSettings& trail)
        {
            s.Key("trail");
            s.BeginObject();
            s.Field("enabled", trail.enabled);
            s.Field("maxPoints", trail.maxPoints);
            s.Field("recordInterval", trail.recordInterval);
            s.Field("lifetime", trail.lifetime);
            s.Field("widthStart", trail.widthStart);
            s.Field("widthEnd", trail.widthEnd);
            s.Field("minVertexDistance", trail.minVertexDistance);
            s.Field("useParticleColor", trail.useParticleColor);
            core::VectorField(s, "trailColor", trail.trailColor);
            s.EndObject();
        }

        void SerializeFlipbook(core::Serializer& s, FlipbookSettings& flipbook)
        {
            s.Key("flipbook");
            s.BeginObject();
            s.Field("enabled", flipbook.enabled);
            s.Field("columns", flipbook.columns);
            s.Field("rows", flipbook.rows);
            s.Field("fps", flipbook.fps);
            s.Field("overLifetime", flipbook.overLifetime);
            s.Field("startFrame", flipbook.startFrame);
            s.EndObject();
        }

        void SerializeEmitter(core::Serializer& s, ParticleEmitter& emitter)
        {
            s.Key("emitter");
            s.BeginObject();
            EnumField(s, "mode", emitter.mode);
            s.Field("spawnRate", emitter.spawnRate);
            s.Field("burstCount", emitter.burstCount);
            s.Field("burstInterval", emitter.burstInterval);
            s.Field("burstCycles", emitter.burstCycles);
            s.Field("isEmitting", emitter.isEmitting);
            s.Field("duration", emitter.duration);
            s.Field("looping", emitter.looping);
            s.EndObject();
        }

        // Handles the fields of one link only; the caller opens and closes the object around it.
        void SerializeLink(core::Serializer& s, SubEmitterLink& link)
        {
            EnumField(s, "trigger", link.trigger);
            s.Field("child", link.childSystemIndex);
            s.Field("spawnCount", link.spawnCount);
            s.Field("probability", link.probability);
            s.Field("inheritPosition", link.inheritPosition);
            s.Field("inheritVelocity", link.inheritVelocity);
            s.Field("velInheritFactor", link.velocityInheritFactor);
            s.Field("inheritColor", link.inheritColor);
        }

        // Writes a module list, or reads one element by element; an element of an unknown type or
        // of the other kind ends the list with NotSupported, keeping the modules read before it.
        // Counts grow the list as elements arrive, never by reservation.
        template <class Base>
        void SerializeModules(core::Serializer& s, const char* name, ParticleSystem& system,
                              core::Array<core::Ref<Base>>& list, void (ParticleSystem::*add)(core::Ref<Base>))
        {
            s.Key(name);
            // When writing, this is the number of elements to come. When reading, BeginArray
            // replaces it with the stored number, which the loop below then uses.
            u32 count = static_cast<u32>(list.Size());
            s.BeginArray(count);
            if (!Reading(s))
            {
                for (const core::Ref<Base>& module : list)
                {
                    s.BeginObject();
                    // A null entry is written as type 0 with no body. It still gets its object, so
                    // the number of objects agrees with the count already announced.
                    u64 type = module ? module->GetType()->id : 0;
                    s.Field("type", type);
                    if (module)
                        module->Serialize(s);
                    s.EndObject();
                }
                s.EndArray();
                return;
            }
            // A wrong or huge stored count ends at the first failed read, since the serializer's
            // state is tested before each element.
            for (u32 i = 0; i < count && s.Ok(); ++i)
            {
                s.BeginObject();
                u64 type = 0;
                s.Field("type", type);
                if (!s.Ok())
                    return;
                // The stored id selects the concrete class. The cast then checks that it belongs
                // to this list, so a behavior found among the initializers yields null, just as a
                // failed creation does.
                core::Ref<core::RefCounted> made = core::FactoryRegistry::Get().Create(type);
                Base* module = dynamic_cast<Base*>(made.Get());
                if (module == nullptr)
                {
                    s.SetError(core::ErrorCode::NotSupported);
                    return;
                }
                // The order matters: the typed reference is taken first, and only then is the
                // untyped one dropped. The other way round, the count would reach zero and destroy
                // the module.
                core::Ref<Base> kept(module);
                made = nullptr;
                kept->Serialize(s);
                s.EndObject();
                // A module joins the system only after it was read completely; a half-read one is
                // released on return.
                if (!s.Ok())
                    return;
                (system.*add)(std::move(kept));
            }
            if (s.Ok())
                s.EndArray();
        }

        void SerializeSubEmitters(core::Serializer& s, ParticleSystem& system)
        {
            s.Key("subEmitters");
            u32 count = static_cast<u32>(system.subEmitters.Size());
            s.BeginArray(count);
            if (Reading(s))
            {
                // Reading replaces the list instead of adding to it.
                system.subEmitters.Clear();
                for (u32 i = 0; i < count && s.Ok(); ++i)
                {
                    SubEmitterLink link;
                    s.BeginObject();
                    SerializeLink(s, link);
                    s.EndObject();
                    // A link whose fields failed to read is dropped, and the loop condition then
                    // ends the list.
                    if (s.Ok())
                        system.subEmitters.PushBack(link);
                }
            }
            else
            {
                for (SubEmitterLink& link : system.subEmitters)
                {
                    s.BeginObject();
                    SerializeLink(s, link);
                    s.EndObject();
                }
            }
            s.EndArray();
        }

        // Ids are stored directly as array elements, without an object around each. As with the
        // sub-emitters, reading clears the list first and keeps only ids that were read without
        // error.
        void SerializeMaterialRefs(core::Serializer& s, ParticleSystem& system)
        {
            s.Key("materialRefs");
            u32 count = static_cast<u32>(system.materialRefs.Size());
            s.BeginArray(count);
            if (Reading(s))
            {
                system.materialRefs.Clear();
                for (u32 i = 0; i < count && s.Ok(); ++i)
                {
                    core::Guid id;
                    s.Guid(id);
                    if (s.Ok())
                        system.materialRefs.PushBack(id);
                }
            }
            else
            {
                for (core::Guid& id : system.materialRefs)
                    s.Guid(id);
            }
            s.EndArray();
        }

        // Everything after "maxParticles" and "seed".
        void SerializeSystemBody(core::Serializer& s, ParticleSystem& system)
        {
            s.Field("name", system.name);
            EnumField(s, "desiredMode", system.desiredMode);
            EnumField(s, "simSpace", system.simulationSpace);
            EnumField(s, "blend", system.blendMode);
            EnumField(s, "render", system.renderMode);
            s.Field("textureRef", system.textureRef);
            s.Field("meshRef", system.meshRef);
            s.Field("meshScale", system.meshScale);
            SerializeMaterialRefs(s, system);
            s.Field("sort", system.sortParticles);
            s.Field("soft", system.softParticles);
            s.Field("softDistance", system.softDistance);
            SerializeTrail(s, system.trail);
            SerializeFlipbook(s, system.flipbook);
            s.Field("prewarm", system.prewarmTime);
            s.Field("lodStart", system.lodStartDistance);
            s.Field("lodCull", system.lodCullDistance);
            s.Field("lodMinRate", system.lodMinRate);
            SerializeEmitter(s, system.emitter);
            // The member function pointer routes modules that were read through the system's own
            // add method, so the list is passed for its size and for writing, not filled directly.
            SerializeModules<ParticleInitializer>(s, "initializers", system, system.InitializerList(),
                                                  &ParticleSystem::AddInitializer);
            // After a failed module the serializer may stand in the middle of an object, so
            // nothing that follows is attempted.
            if (!s.Ok())
                return;
            SerializeModules<ParticleBehavior>(s, "behaviors", system, system.BehaviorList(), &ParticleSystem::AddBehavior);
            if (!s.Ok())
                return;
            SerializeSubEmitters(s, system);
        }

        core::Ref<resource::ResourceHandle> LoadOrNull(resource::ResourceManager& manager, const core::TypeInfo* type,
                                                       const core::Guid& id)
        {
            // A default Guid means that no asset was chosen. It gives a null handle without asking
            // the manager, and callers store that null to keep their lists aligned.
            if (id == core::Guid())
                return core::Ref<resource::ResourceHandle>();
            return manager.Load(*type, id);
        }
        // What reading had to cut, and what playing will cut, named by the asset: a capacity
        // beyond the effect's total, and a prewarm longer than the particle-step budget allows.
        void ReportCutWork(const ParticleEffectResource& resource, const core::AssetEntry& entry)
        {
            const ParticleEffect& effect = resource.effect;
            if (effect.CutCapacity() > 0)
                core::Log(core::LogLevel::Warning, "Particles",
                          "effect '{}' ({}): its systems ask for {} particles in all - capped at {}", entry.Path(),
                          entry.Guid(), effect.CutCapacity(), kMaxEffectParticles);
            // Reports one warning per system that asks for more steps than its limit. The limit
            // comes from the system itself, and the message includes the capacity because the
            // budget counts particles times steps.
            for (i32 i = 0; i < effect.SystemCount(); ++i)
            {
                const ParticleSystem& system = *effect.System(i);
                const i32 wanted = system.PrewarmStepsWanted();
                const i32 limit = system.PrewarmStepLimit();
                if (wanted > limit)
                    core::Log(core::LogLevel::Warning, "Particles",
                              "effect '{}' ({}): system {} prewarms {} s at a capacity of {} - cut to {} steps of 1/30 s",
                              entry.Path(), entry.Guid(), i, system.prewarmTime, system.MaxParticles(), limit);
            }
        }
    } // namespace

    // Reading rebuilds the effect from nothing: the old systems are removed first, and each new
    // one is created with its capacity and seed before the rest of its fields are read. On an
    // error it returns at once, and the systems added so far stay in the effect.
    void SerializeEffect(core::Serializer& s, ParticleEffect& effect)
    {
        const bool reading = Reading(s);
        if (reading)
            effect.ClearSystems();
        core::WideString name = effect.Name();
        // The name passes through a local copy, so that reading can hand the result to SetName
        // while writing leaves the effect alone.
        s.Field("name", name);
        if (reading)
            effect.SetName(name);
        s.Key("systems");
        u32 count = static_cast<u32>(effect.SystemCount());
        s.BeginArray(count);
        // Capacities are cut so that the systems of one effect hold kMaxEffectParticles in all:
        // storage grows only with live particles, but the cap bounds what spawning can reach.
        i64 kept = 0;
        // Total of the positive capacities requested, before any cut. Both sums are 64-bit, so
        // adding many large 32-bit values does not overflow.
        i64 asked = 0;
        // Clears the result of an earlier read, so an effect that now fits is not reported as cut.
        if (reading)
            effect.SetCutCapacity(0);
        for (u32 i = 0; i < count; ++i)
        {
            if (reading && !s.Ok())
                return;
            s.BeginObject();
            if (reading)
            {
                // Set on every pass, so a system without these keys does not inherit the values of
                // the one before it.
                i32 maxParticles = 0;
                u64 seed = 0;
                // A document may leave either out: the system then gets capacity or seed 0.
                if (s.HasKey("maxParticles"))
                    s.Field("maxParticles", maxParticles);
                if (s.HasKey("seed"))
                    s.Field("seed", seed);
                if (!s.Ok())
                    return;
                // Earlier systems take their share first. With a cap of 1000 and requests of 800
                // and 500, the first keeps 800; the second finds room for 200 and is cut to that.
                // Then kept is 1000 and asked is 1300, so 1300 is recorded as the cut capacity. A
                // further system would get 0. Zero or negative requests skip the sums and go to
                // AddSystem unchanged.
                if (maxParticles > 0)
                {
                    asked += maxParticles;
                    i64 room = kMaxEffectParticles - kept;
                    // The narrowing cast loses nothing, because room is smaller than a 32-bit
                    // value here.
                    if (maxParticles > room)
                        maxParticles = static_cast<i32>(room);
                    kept += maxParticles;
                    if (asked > kept)
                        effect.SetCutCapacity(asked);
                }
                // Capacity and seed are arguments of the creation, which is why they come before
                // all other fields of a system.
                ParticleSystem* system = effect.AddSystem(maxParticles, seed);
                if (system == nullptr)
                {
                    s.SetError(core::ErrorCode::OutOfMemory);
                    return;
                }
                SerializeSystemBody(s, *system);
            }
            else
            {
                ParticleSystem& system = *effect.System(static_cast<i32>(i));
                i32 maxParticles = system.MaxParticles();
                u64 seed = system.Seed();
                s.Field("maxParticles", maxParticles);
                s.Field("seed", seed);
                SerializeSystemBody(s, system);
            }
            if (!s.Ok())
                return;
            s.EndObject();
        }
        s.EndArray();
    }

    // Clones through the binary format, so the target receives exactly what SerializeEffect stores
    // and nothing else. Its previous systems and name are replaced. A field left out of
    // serialization would also be missing from every playing instance, since BindEffect copies
    // this way.
    void CopyTo(const ParticleEffect& source, ParticleEffect& target)
    {
        core::MemoryStream stream;
        {
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            // Writing reads the effect only; the serializer's one signature moves both ways.
            SerializeEffect(writer, const_cast<ParticleEffect&>(source));
        }
        // Writing left the position at the end of the stream; without the seek the reader would
        // find no data.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        SerializeEffect(reader, target);
    }

    void ParticleEffectResource::Serialize(core::Serializer& serializer) { SerializeEffect(serializer, effect); }

    // Builds one entry per system in each list, in system order, with a null handle where a system
    // names no asset. Skipping those would shift later entries: if system 0 has no texture and
    // system 1 has one, the list must be null, then texture. Each new list is complete before it
    // replaces the old one, so the old handles are held until the new loads were requested.
    void ParticleEffectResource::LoadDependencies(resource::ResourceManager& manager)
    {
        const i32 count = effect.SystemCount();
        core::Array<core::Ref<resource::ResourceHandle>> newTextures;
        for (i32 i = 0; i < count; ++i)
            newTextures.PushBack(LoadOrNull(manager, core::TypeInfoOf<assets::Texture>(), effect.System(i)->textureRef));
        textures = std::move(newTextures);
        core::Array<core::Ref<resource::ResourceHandle>> newMeshes;
        for (i32 i = 0; i < count; ++i)
            newMeshes.PushBack(LoadOrNull(manager, core::TypeInfoOf<assets::StaticMesh>(), effect.System(i)->meshRef));
        meshes = std::move(newMeshes);
        core::Array<core::Array<core::Ref<resource::ResourceHandle>>> newMaterials;
        for (i32 i = 0; i < count; ++i)
        {
            // Added even when the system names no materials, so the outer index remains the system
            // number. The reference is used only before the next EmplaceBack, which may move the
            // elements.
            core::Array<core::Ref<resource::ResourceHandle>>& list = newMaterials.EmplaceBack();
            for (const core::Guid& id : effect.System(i)->materialRefs)
                list.PushBack(LoadOrNull(manager, core::TypeInfoOf<materials::Material>(), id));
        }
        materials = std::move(newMaterials);
    }

    // An index outside the list gives a null handle, the same answer as a system without a
    // texture. That includes every index before LoadDependencies has run.
    core::Ref<resource::ResourceHandle> ParticleEffectResource::TextureOf(i32 system) const
    {
        return system >= 0 && static_cast<usize>(system) < textures.Size() ? textures[static_cast<usize>(system)]
                                                                           : core::Ref<resource::ResourceHandle>();
    }

    core::Ref<resource::ResourceHandle> ParticleEffectResource::MeshOf(i32 system) const
    {
        return system >= 0 && static_cast<usize>(system) < meshes.Size() ? meshes[static_cast<usize>(system)]
                                                                         : core::Ref<resource::ResourceHandle>();
    }

    // The span points into the resource's own list, so it must not be kept beyond the resource or
    // across another LoadDependencies call. An invalid index gives an empty span.
    core::Span<const core::Ref<resource::ResourceHandle>> ParticleEffectResource::MaterialsOf(i32 system) const
    {
        if (system < 0 || static_cast<usize>(system) >= materials.Size())
            return {};
        const auto& list = materials[static_cast<usize>(system)];
        return {list.Data(), list.Size()};
    }

    void ParticleEffectResource::DescribeType(core::TypeBuilder<ParticleEffectResource>& type)
    {
        type.Base<core::ISerializable>();
    }

    const core::TypeInfo* ParticleEffectResourceFactory::ProductType() const
    {
        return core::TypeInfoOf<ParticleEffectResource>();
    }
    // Source and product are the same type: the loaded document itself becomes the resource, with
    // no conversion step.
    const core::TypeInfo* ParticleEffectResourceFactory::SourceType() const
    {
        return core::TypeInfoOf<ParticleEffectResource>();
    }

    core::Ref<core::RefCounted> ParticleEffectResourceFactory::Load(resource::ResourceManager& manager,
                                                                    core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        // The cast gives null for a missing document too, so a failed load skips this block and
        // returns a null reference.
        if (auto* effect = dynamic_cast<ParticleEffectResource*>(document.Get()))
        {
            // The cut capacity was recorded while the document was being read. It is logged here
            // because only the entry knows the asset's path.
            ReportCutWork(*effect, entry);
            effect->LoadDependencies(manager);
        }
        return core::Ref<core::RefCounted>(std::move(document));
    }

    // Registers the type first, then a creator for it, so that an empty resource can be made from
    // type information alone. There is no guard against repeated calls here;
    // RegisterParticleModuleTypes runs it once.
    void RegisterParticleEffectResourceType()
    {
        core::RegisterType<ParticleEffectResource>(core::kRuntimeOwnerId);
        core::FactoryRegistry::Get().Register(core::TypeInfoOf<ParticleEffectResource>(), [] {
            return core::Ref<core::RefCounted>(core::MakeRef<ParticleEffectResource>(core::DefaultAllocator()));
        });
    }
} // namespace particles
