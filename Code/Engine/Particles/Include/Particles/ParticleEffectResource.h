#pragma once
// The particle effect asset: one ParticleEffect with its systems and, once loaded, the textures,
// meshes and materials the systems name. Components never play the asset's own effect; they play
// a clone made with CopyTo.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Particles/ParticleEffect.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceManager.h"

namespace particles
{
    class ParticleEffectResource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ParticleEffectResource, "rtti::particles")

        ParticleEffectResource() : effect(core::WideString("Effect")) {}

        // Reads or writes "name" and "systems"; reading destroys the systems first, so a second
        // read replaces rather than appends.
        void Serialize(core::Serializer& serializer) override;
        // Loads (get-or-load) the texture, mesh and materials of every system, replacing the
        // arrays; an all-zero id gives a null entry.
        void LoadDependencies(resource::ResourceManager& manager);

        // Null (or empty) when the index is outside the arrays.
        core::Ref<resource::ResourceHandle> TextureOf(i32 system) const;
        core::Ref<resource::ResourceHandle> MeshOf(i32 system) const;
        core::Span<const core::Ref<resource::ResourceHandle>> MaterialsOf(i32 system) const;

        ParticleEffect effect;
        core::Array<core::Ref<resource::ResourceHandle>> textures;
        core::Array<core::Ref<resource::ResourceHandle>> meshes;
        core::Array<core::Array<core::Ref<resource::ResourceHandle>>> materials;
    };

    // Reads or writes an effect's "name" and "systems" in the asset form.
    void SerializeEffect(core::Serializer& serializer, ParticleEffect& effect);
    // Clones source into target through a binary round trip: target's name and systems are
    // replaced, with the source's settings, modules and links and fresh runtime state.
    void CopyTo(const ParticleEffect& source, ParticleEffect& target);

    // Loads ParticleEffectResource documents synchronously, with their dependencies.
    class ParticleEffectResourceFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
    };

    // Registers ParticleEffectResource (after RegisterParticleTypes) with the type registry and its
    // creator with the factory registry.
    void RegisterParticleEffectResourceType();
} // namespace particles
