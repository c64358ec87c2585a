// The animation components: stored forms, reflection records, and what their storages add to the
// generic storage besides the passes (resources, removal).

#include "Animation/AnimationComponents.h"

#include "Animation/AnimationAssets.h"
#include "Animation/IkComponents.h"
#include "Animation/PropertyAnimator.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"
#include "Serialization/Serializer.h"

#include <mutex>

namespace animation
{
    namespace
    {
        // The mode travels as a single byte. The byte starts out as the current value, so a read
        // in which the serializer leaves it untouched keeps the mode the component already had; on
        // write the same value is simply assigned back.
        void SerializeEnum(core::Serializer& s, const char* name, RootMotionMode& value)
        {
            u8 raw = static_cast<u8>(value);
            s.Key(name);
            s.Scalar(&raw, core::ScalarKind::U8);
            value = static_cast<RootMotionMode>(raw);
        }

        // An array of Guids. Read: emptied, then grown as the elements arrive (the stored count
        // never sizes a reservation); an element the serializer fails on is dropped and ends the
        // array; a serializer already failing reads it as empty.
        template <class T, class GuidOf, class Make>
        void SerializeGuidArray(core::Serializer& s, const char* name, core::Array<T>& values, GuidOf guidOf, Make make)
        {
            s.Key(name);
            u32 count = static_cast<u32>(values.Size());
            // On write the count passed in is the array's size; on read it comes back as the
            // stored number of elements, which is why it is a variable and not the size itself.
            s.BeginArray(count);
            if (s.Mode() == core::SerializeMode::Read)
            {
                values.Clear();
                if (!s.Ok())
                    count = 0;
                for (u32 i = 0; i < count; ++i)
                {
                    core::Guid id;
                    s.Guid(id);
                    if (!s.Ok())
                        break;
                    // Reached only after the id was read successfully, so make runs once per kept
                    // element and in stored order. The clip list's callback relies on this to
                    // count positions.
                    values.PushBack(make(id));
                }
            }
            else
            {
                for (T& value : values)
                {
                    core::Guid id = guidOf(value);
                    s.Guid(id);
                }
            }
            // Runs on both paths, also after the break above, so each BeginArray gets its matching
            // end even when an element failed.
            s.EndArray();
        }

        // Only the id of each reference is stored, and a reference read back is built from that id
        // alone.
        void SerializeEntityRefs(core::Serializer& s, const char* name, core::Array<scene::EntityRef>& refs)
        {
            SerializeGuidArray(
                s, name, refs, [](const scene::EntityRef& r) { return r.id; },
                [](const core::Guid& id) { return scene::EntityRef{id}; });
        }

        // The root-motion keys are written always and read from data version 2 on.
        bool ReadsRootMotion(core::Serializer& s)
        {
            // The version is consulted only when reading. Reading version 1 data gives false, so
            // the caller asks for neither key and rootMotion and rootMotionTarget keep the values
            // the component held before the read.
            return s.Mode() != core::SerializeMode::Read || s.DataVersion() >= 2;
        }
    } // namespace

    // One sequence of calls serves both directions, so a key added here is written and read at the
    // same place. A key that older data lacks needs a version check like the one around the
    // root-motion pair. The component's rootMotionState is left out: it is not part of the stored
    // form.
    void SkeletalAnimationComponent::Serialize(core::Serializer& s)
    {
        s.Key("skeleton");
        skeleton.Serialize(s);
        s.Key("clip");
        clip.Serialize(s);
        s.Field("speed", speed);
        s.Field("startTime", startTime);
        s.Field("autoPlay", autoPlay);
        SerializeEntityRefs(s, "meshEntities", meshEntities);
        if (ReadsRootMotion(s))
        {
            SerializeEnum(s, "rootMotion", rootMotion);
            s.Field("rootMotionTarget", rootMotionTarget.id);
        }
    }

    // Shares the version check with SkeletalAnimationComponent, so data version 2 has to mean the
    // same change, the two root-motion keys, for both components.
    void AnimationGraphComponent::Serialize(core::Serializer& s)
    {
        s.Key("skeleton");
        skeleton.Serialize(s);
        s.Key("graph");
        graph.Serialize(s);
        s.Field("active", active);
        SerializeEntityRefs(s, "meshEntities", meshEntities);
        if (ReadsRootMotion(s))
        {
            SerializeEnum(s, "rootMotion", rootMotion);
            s.Field("rootMotionTarget", rootMotionTarget.id);
        }
    }

    // Reading and writing part ways only for the clip list, because a read tries to reuse the
    // references already held. There are no root-motion keys here, hence no version check.
    void InstancedSkinningComponent::Serialize(core::Serializer& s)
    {
        s.Key("skeleton");
        skeleton.Serialize(s);
        if (s.Mode() == core::SerializeMode::Read)
        {
            // A clip whose id did not change keeps its handle.
            core::Array<resource::ResourceRef<AnimationClip>> old(std::move(clips));
            // Position of the next element in the old list. The old references were moved out
            // beforehand because SerializeGuidArray empties clips before the first element
            // arrives.
            usize next = 0;
            // Reuse goes by position, not by searching. With old clips A, B and stored ids A, C,
            // B, the first element takes over the old A; C differs from B at position 1 and gets a
            // new reference; B at position 2 lies past the old list and gets a new one too,
            // although B was held before. Each position is visited once, so no old reference is
            // moved from twice.
            SerializeGuidArray(
                s, "clips", clips, [](const resource::ResourceRef<AnimationClip>& r) { return r.Id(); },
                [&old, &next](const core::Guid& id) {
                    usize at = next++;
                    if (at < old.Size() && old[at].Id() == id)
                        return std::move(old[at]);
                    return resource::ResourceRef<AnimationClip>(id);
                });
        }
        else
        {
            // Writing uses only the first callback, which extracts the id. The second is there
            // because the shared template takes both.
            SerializeGuidArray(
                s, "clips", clips, [](const resource::ResourceRef<AnimationClip>& r) { return r.Id(); },
                [](const core::Guid& id) { return resource::ResourceRef<AnimationClip>(id); });
        }
        s.Field("poseCount", poseCount);
        s.Field("speed", speed);
        SerializeEntityRefs(s, "targets", targets);
    }

    namespace
    {
        // Used for the mode enum and the three components; the resource reference types are
        // registered under a different namespace string.
        constexpr const char* kNamespace = "rtti::engine::animation";

        // Shared by the two components that have a rootMotionTarget, so both show the same text.
        constexpr const char* kTargetText = "What Entity mode moves: a gameplay root holding the model (empty: this entity).";

        // Runs as the callback of DescribeValueType. The properties listed here are what
        // reflection sees, separate from the keys in Serialize: a new stored field that should
        // also be visible to reflection has to be added in both places.
        void DescribeSkeletal(core::TypeBuilder<SkeletalAnimationComponent>& type)
        {
            using C = SkeletalAnimationComponent;
            type.TypeAttribute("displayName", "Skeletal Animation")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Plays one animation clip on a skeleton and poses the entity's skinned meshes with it.")
                .DataVersion(C::kDataVersion, 1, true)
                .Component<scene::ComponentServices>();
            // An Attribute call belongs to the Property just before it, so a property inserted
            // between the two would take over the text. Here "Mesh Entities" belongs to
            // meshEntities and kTargetText to rootMotionTarget.
            type.Property<&C::skeleton>("skeleton")
                .Property<&C::clip>("clip")
                .Property<&C::meshEntities>("meshEntities", core::kPropertyCollection)
                .Attribute("displayName", "Mesh Entities")
                .Property<&C::speed>("speed")
                .Property<&C::startTime>("startTime")
                .Property<&C::autoPlay>("autoPlay")
                .Property<&C::rootMotionTarget>("rootMotionTarget")
                .Attribute("description", kTargetText);
            // The one enum rule of the reflection: the enum, any integer kind's low byte or a finite
            // double truncated.
            type.Property<&C::rootMotion>("rootMotion")
                .Attribute("description", "What the clip's root motion moves: nothing, this entity, the character at or "
                                          "above it, or a script's reading.");
        }

        void DescribeGraph(core::TypeBuilder<AnimationGraphComponent>& type)
        {
            using C = AnimationGraphComponent;
            type.TypeAttribute("displayName", "Animation Graph")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description",
                               "Animates a skeleton through an animation graph's states and blends, posing its skinned meshes.")
                .DataVersion(C::kDataVersion, 1, true)
                .Component<scene::ComponentServices>();
            type.Property<&C::skeleton>("skeleton")
                .Property<&C::graph>("graph")
                .Property<&C::meshEntities>("meshEntities", core::kPropertyCollection)
                .Attribute("displayName", "Mesh Entities")
                .Property<&C::active>("active")
                .Property<&C::rootMotionTarget>("rootMotionTarget")
                .Attribute("description", kTargetText);
            // The one enum rule of the reflection: the enum, any integer kind's low byte or a finite
            // double truncated.
            type.Property<&C::rootMotion>("rootMotion")
                .Attribute("description", "What the graph's root motion moves: nothing, this entity, the character at or "
                                          "above it, or a script's reading.");
        }

        void DescribeInstanced(core::TypeBuilder<InstancedSkinningComponent>& type)
        {
            using C = InstancedSkinningComponent;
            type.TypeAttribute("displayName", "Instanced Skinning")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Animates an instanced mesh crowd from a small shared pool of poses, each "
                                              "instance on one of its clips.")
                .DataVersion(C::kDataVersion, 0, false)
                .Component<scene::ComponentServices>();
            // The order of clips carries meaning, since an instance selects its clip by index:
            // removing or reordering an entry changes what the instances behind it play.
            type.Property<&C::skeleton>("skeleton")
                .Property<&C::clips>("clips")
                .Attribute("description", "The clips the instances play; an instance's clip is its index here")
                .Property<&C::poseCount>("poseCount")
                .Attribute("description", "Phases sampled per clip: more is a smoother spread, and costs more")
                .Property<&C::speed>("speed")
                .Property<&C::targets>("targets", core::kPropertyCollection)
                .Attribute("description", "The instanced meshes it animates (none: its own)");
        }

        // These names exist for reflection only. Serialize stores the numeric value, so renaming
        // an entry here leaves stored components readable, while renumbering the enum would change
        // what they mean.
        void DescribeRootMotionMode(core::EnumBuilder& e)
        {
            e.Value("Ignore", RootMotionMode::Ignore)
                .Value("Entity", RootMotionMode::Entity)
                .Value("Character", RootMotionMode::Character)
                .Value("Manual", RootMotionMode::Manual);
        }

        // Declared without a general body on purpose of dispatch: each component type supplies its
        // own specialization below, and using LoadAll or LoadOne with a type that has none does
        // not build.
        template <class C>
        void ResolveSkeletonAnd(C& c, resource::ResourceManager& resources);

        template <>
        void ResolveSkeletonAnd(SkeletalAnimationComponent& c, resource::ResourceManager& resources)
        {
            c.skeleton.Resolve(resources);
            c.clip.Resolve(resources);
        }

        template <>
        void ResolveSkeletonAnd(AnimationGraphComponent& c, resource::ResourceManager& resources)
        {
            c.skeleton.Resolve(resources);
            c.graph.Resolve(resources);
        }

        template <>
        void ResolveSkeletonAnd(InstancedSkinningComponent& c, resource::ResourceManager& resources)
        {
            c.skeleton.Resolve(resources);
            // Iterates by reference so that each Resolve acts on the component's own entry and not
            // on a temporary copy.
            for (resource::ResourceRef<AnimationClip>& clip : c.clips)
                clip.Resolve(resources);
        }

        // C has to be named by the caller, while S is deduced from the storage argument. Without a
        // resource manager nothing is resolved and the components stay as they are.
        template <class C, class S>
        void LoadAll(S& storage, resource::ResourceManager* resources)
        {
            if (resources == nullptr)
                return;
            storage.ForEach([resources](C& c, scene::EntityHandle) { ResolveSkeletonAnd(c, *resources); });
        }

        template <class C, class S>
        void LoadOne(S& storage, scene::EntityHandle entity, resource::ResourceManager* resources)
        {
            if (resources == nullptr)
                return;
            // An entity without this component yields null and is skipped, so callers need not
            // check first.
            if (C* c = storage.Get(entity))
                ResolveSkeletonAnd(*c, *resources);
        }

        // Adds to ids without clearing it, so one list can be passed through several storages in
        // turn.
        template <class C, class S>
        void CollectAll(S& storage, core::Array<core::Guid>& ids)
        {
            storage.ForEach([&ids](C& c, scene::EntityHandle) {
                // Finds references through the reflected properties, so a reference missing from
                // the Describe function above would not be reported. Dereferencing the type info
                // relies on the types being registered, which the storage constructors take care
                // of.
                resource::CollectResourceIds(*core::TypeInfoOf<C>(), &c, ids);
                // Must be a compile-time branch: the other two components have no clips member, so
                // an ordinary if would not compile for them.
                if constexpr (std::is_same_v<C, InstancedSkinningComponent>)
                {
                    // The clip list's element type has no reference handler of its own.
                    for (const resource::ResourceRef<AnimationClip>& clip : c.clips)
                    {
                        // An unset reference counts as known and is thereby skipped. The scan
                        // covers the whole list, including ids from earlier components or from the
                        // caller: with ids holding S and clips A, unset, A, S, only one A is
                        // added.
                        bool known = clip.Id() == core::Guid();
                        for (usize i = 0; !known && i < ids.Size(); ++i)
                            known = ids[i] == clip.Id();
                        if (!known)
                            ids.PushBack(clip.Id());
                    }
                }
            });
        }
    } // namespace

    // Called by every storage constructor in this file, from any thread; call_once runs the body a
    // single time and makes concurrent callers wait until it is done. Nothing called inside may
    // call this function again, because re-entering call_once on the same flag deadlocks.
    void RegisterAnimationComponentTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // Prerequisites go first: the core, scene and animation asset types, then the enum and
            // the reference types, and only then the components whose properties use them.
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            RegisterAnimationTypes();
            core::DescribeEnum<RootMotionMode>(kNamespace, "RootMotionMode", &DescribeRootMotionMode);
            resource::DescribeResourceRef<Skeleton>("rtti::animation", "SkeletonRef", true);
            resource::DescribeResourceRef<AnimationClip>("rtti::animation", "AnimationClipRef", true);
            resource::DescribeResourceRef<AnimationGraph>("rtti::animation", "AnimationGraphRef", true);
            core::DescribeValueType<SkeletalAnimationComponent>(kNamespace, "SkeletalAnimationComponent", &DescribeSkeletal);
            core::DescribeValueType<AnimationGraphComponent>(kNamespace, "AnimationGraphComponent", &DescribeGraph);
            core::DescribeValueType<InstancedSkinningComponent>(kNamespace, "InstancedSkinningComponent", &DescribeInstanced);
            core::RegisterType<RootMotionMode>(core::kRuntimeOwnerId);
            RegisterPropertyAnimatorTypes();
            RegisterIkTypes();
        });
    }

    // ---- storages

    SkeletalAnimationStorage::SkeletalAnimationStorage()
        : ComponentStorage<SkeletalAnimationComponent>(core::StringView("skeletal_animation"))
    {
        // Done on construction so that the reflection records exist before the storage can hold a
        // component. Later constructions find the flag set and do no further work.
        RegisterAnimationComponentTypes();
    }

    void SkeletalAnimationStorage::LoadResources(resource::ResourceManager* resources)
    {
        LoadAll<SkeletalAnimationComponent>(*this, resources);
    }

    void SkeletalAnimationStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        LoadOne<SkeletalAnimationComponent>(*this, entity, resources);
    }

    void SkeletalAnimationStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        CollectAll<SkeletalAnimationComponent>(*this, ids);
    }

    // The component arrives untyped, and the cast is valid only because this storage holds no
    // other type. Its rootMotionState is still read here, so the call has to come before the
    // component is destroyed.
    void SkeletalAnimationStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        // Without a scene there is nothing to release the motion from, so removal then needs no
        // extra work.
        if (m_scene != nullptr)
            ReleaseCharacterMotion(*m_scene, static_cast<SkeletalAnimationComponent*>(component)->rootMotionState);
    }

    AnimationGraphStorage::AnimationGraphStorage()
        : ComponentStorage<AnimationGraphComponent>(core::StringView("animation_graph"))
    {
        RegisterAnimationComponentTypes();
    }

    void AnimationGraphStorage::LoadResources(resource::ResourceManager* resources)
    {
        LoadAll<AnimationGraphComponent>(*this, resources);
    }

    void AnimationGraphStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        LoadOne<AnimationGraphComponent>(*this, entity, resources);
    }

    void AnimationGraphStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        CollectAll<AnimationGraphComponent>(*this, ids);
    }

    // Same duty as in SkeletalAnimationStorage, with the cast matching this storage's own
    // component type; copying the function to another storage means changing that cast.
    void AnimationGraphStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        if (m_scene != nullptr)
            ReleaseCharacterMotion(*m_scene, static_cast<AnimationGraphComponent*>(component)->rootMotionState);
    }

    InstancedSkinningStorage::InstancedSkinningStorage()
        : ComponentStorage<InstancedSkinningComponent>(core::StringView("instanced_skinning"))
    {
        RegisterAnimationComponentTypes();
    }

    void InstancedSkinningStorage::LoadResources(resource::ResourceManager* resources)
    {
        LoadAll<InstancedSkinningComponent>(*this, resources);
    }

    // Resolves the skeleton and the whole clip list of this one entity, leaving the other
    // components alone.
    void InstancedSkinningStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        LoadOne<InstancedSkinningComponent>(*this, entity, resources);
    }

    // Goes through the extra clip branch of CollectAll, so the result covers the skeleton and each
    // set clip once.
    void InstancedSkinningStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        CollectAll<InstancedSkinningComponent>(*this, ids);
    }
} // namespace animation
