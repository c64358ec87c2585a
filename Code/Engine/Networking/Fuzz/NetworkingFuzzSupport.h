/*
 * Describes a plain struct to reflection with each property marked as replicated, and wraps it in
 * a storage that a scene can hold. AllKindsType registers the core and net types before it
 * describes the struct, and the storage's constructor calls it, so equipping a scene also makes
 * the type known. The seed writer and the targets share this one descriptor and so work from the
 * same property list.
 */
#pragma once
// Shared helpers of the networking fuzz targets and their seed writer: a component with a
// replicated field of each of the fifteen kinds, and scenes with the net module's systems.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Networking/NetModule.h"
#include "Networking/NetworkComponents.h"
#include "Networking/ReplicatedFields.h"
#include "Networking/Replicator.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"

namespace netfuzz
{
    struct AllKinds
    {
        bool b = false;
        f32 f = 0.0f;
        f64 d = 0.0;
        i8 i8v = 0;
        u8 u8v = 0;
        i16 i16v = 0;
        u16 u16v = 0;
        i32 i32v = 0;
        u32 u32v = 0;
        i64 i64v = 0;
        u64 u64v = 0;
        core::Float2 v2;
        core::Float3 v3;
        core::Float4 v4;
        core::Quaternion q;
    };

    // A field added to the struct but not listed here stays out of the descriptor, so neither the
    // writers nor the readers see it.
    inline void DescribeAllKinds(core::TypeBuilder<AllKinds>& type)
    {
        using A = AllKinds;
        const char* r = net::kReplicatedAttribute;
        type.Property<&A::b>("b").Attribute(r, true);
        type.Property<&A::f>("f").Attribute(r, true);
        type.Property<&A::d>("d").Attribute(r, true);
        type.Property<&A::i8v>("i8").Attribute(r, true);
        type.Property<&A::u8v>("u8").Attribute(r, true);
        type.Property<&A::i16v>("i16").Attribute(r, true);
        type.Property<&A::u16v>("u16").Attribute(r, true);
        type.Property<&A::i32v>("i32").Attribute(r, true);
        type.Property<&A::u32v>("u32").Attribute(r, true);
        type.Property<&A::i64v>("i64").Attribute(r, true);
        type.Property<&A::u64v>("u64").Attribute(r, true);
        type.Property<&A::v2>("v2").Attribute(r, true);
        type.Property<&A::v3>("v3").Attribute(r, true);
        type.Property<&A::v4>("v4").Attribute(r, true);
        type.Property<&A::q>("q").Attribute(r, true);
    }

    // Runs again for every input and every storage built, so each call in it has to tolerate
    // repetition.
    inline const core::TypeInfo* AllKindsType()
    {
        rtti::core::EnsureTypesRegistered();
        net::RegisterNetTypes();
        return core::DescribeValueType<AllKinds>("rtti::netfuzz", "AllKinds", &DescribeAllKinds);
    }

    class AllKindsStorage final : public scene::ComponentStorage<AllKinds>
    {
    public:
        // WriteSnapshotSeeds finds this storage by the same string and casts the result, so the
        // two names must change together.
        AllKindsStorage() : scene::ComponentStorage<AllKinds>(core::StringView("fuzz.AllKinds")) { AllKindsType(); }
        bool IsSaved() override { return true; }
    };

    // Called before a replicator attaches, on the writing and the reading side alike, so both
    // scenes hold the same storages.
    inline void Equip(scene::Scene& scene)
    {
        net::SetupNetScene(&scene);
        scene.CreateSystem<AllKindsStorage>();
    }
} // namespace netfuzz
