// The two-bone IK component (stored form, binding, fade, preparation, storage), the debug drawing
// of IK components, and the bone attachment with its storage; their reflection records.

#include "Animation/IkComponents.h"

#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"
#include "Serialization/Serializer.h"

#include <mutex>

namespace animation
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::animation";
        constexpr u32 kMaxDepth = 1024;

        void SerializeFloat3(core::Serializer& s, const char* name, core::Float3& value)
        {
            s.Key(name);
            s.BeginObject();
            s.Field("x", value.x);
            s.Field("y", value.y);
            s.Field("z", value.z);
            s.EndObject();
        }

        bool SameEntity(scene::EntityHandle a, scene::EntityHandle b)
        {
            return a.index == b.index && a.generation == b.generation;
        }

        // Takes the state's modifier out of the list it was added to (the list it remembers, so a
        // graph added beside the skeletal animator since then cannot misdirect the removal).
        void DetachIkModifier(IkRuntimeState& state)
        {
            if (state.modifier)
                state.modifier->Leave();
        }

        void SwitchOffIk(scene::Scene& scene, IkRuntimeState& state, scene::EntityHandle entity, IkStatus status,
                         core::StringView reason)
        {
            DetachIkModifier(state);
            state.status = status;
            state.weight = 0.0f;
            if (status == state.reportedStatus)
                return;
            state.reportedStatus = status;
            core::Log(core::LogLevel::Warning, "Animation", "inverse kinematics on '{}' is off: {}", scene.GetName(entity),
                      reason);
        }

        // Binding: the animator, its skeleton and the chain. False where the update stops.
        bool Bind(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity, AnimatorLookup& lookup)
        {
            IkRuntimeState& state = component.ik;
            const i32 found = FindAnimatorAround(scene, entity, &FindAnimatorAt, lookup);
            if (found == 0)
            {
                SwitchOffIk(scene, state, entity, IkStatus::NoAnimator,
                            core::StringView("no animation graph or skeletal animation at, above or below it"));
                return false;
            }
            if (found == 2)
            {
                SwitchOffIk(scene, state, entity, IkStatus::NoAnimator,
                            core::StringView("nothing animated at or above it and several below: put it on or under one model"));
                return false;
            }
            if (!SameEntity(lookup.animatorEntity, state.animatorEntity))
            {
                DetachIkModifier(state);
                state.animatorEntity = lookup.animatorEntity;
                state.boundSkeleton = nullptr;
            }
            if (lookup.modifiers == nullptr || lookup.skeleton == nullptr)
            {
                state.status = IkStatus::Waiting;
                return false;
            }
            if (lookup.skeleton != state.boundSkeleton)
            {
                core::FormatBuffer message;
                const IkStatus status = ValidateTwoBoneChain(component, *lookup.skeleton, *state.modifier, message);
                if (status != IkStatus::Active)
                {
                    state.boundSkeleton = nullptr;
                    SwitchOffIk(scene, state, entity, status, message.View());
                    return false;
                }
                state.boundSkeleton = lookup.skeleton;
            }
            state.status = IkStatus::Active;
            state.reportedStatus = IkStatus::Active;
            return true;
        }

        // The target's world matrix: the target entity, else the script's point, else the own entity.
        bool ResolveIkTarget(scene::Scene& scene, const scene::EntityRef& target, const IkRuntimeState& state,
                             scene::EntityHandle own, core::Float4x4& out)
        {
            if (!target.id.IsNil())
            {
                scene::EntityHandle e = scene.FindByGuid(target.id);
                if (!scene.IsAlive(e))
                    return false;
                out = scene.ComputeWorldMatrix(e);
                return true;
            }
            if (state.hasScriptTarget)
            {
                out = core::Float4x4::Identity();
                out(3, 0) = state.scriptTarget.x;
                out(3, 1) = state.scriptTarget.y;
                out(3, 2) = state.scriptTarget.z;
                return true;
            }
            out = scene.ComputeWorldMatrix(own);
            return true;
        }

        bool PrepareTwoBoneIk(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity)
        {
            IkRuntimeState& state = component.ik;
            IkPoseModifier& modifier = *state.modifier;
            core::Float4x4 target;
            if (!ResolveIkTarget(scene, component.target, state, entity, target))
                return false;
            state.lastTarget = core::Float3(target(3, 0), target(3, 1), target(3, 2));
            TwoBoneIkParams& params = modifier.twoBone;
            params.target = TransformPoint(modifier.inverseWorld, state.lastTarget);
            params.matchRotation = component.matchRotation;
            if (component.matchRotation)
            {
                core::Float3 translation;
                core::Float3 scale;
                core::Quaternion rotation;
                if (!core::Float4x4::Decompose(core::Float4x4::Mul(target, modifier.inverseWorld), translation, rotation, scale))
                    rotation = core::Quaternion();
                params.targetRotation = rotation;
            }
            params.hasPole = false;
            state.hasPolePoint = false;
            if (!component.pole.id.IsNil())
            {
                scene::EntityHandle pole = scene.FindByGuid(component.pole.id);
                if (scene.IsAlive(pole))
                {
                    const core::Float4x4 poleWorld = scene.ComputeWorldMatrix(pole);
                    state.polePoint = core::Float3(poleWorld(3, 0), poleWorld(3, 1), poleWorld(3, 2));
                    state.hasPolePoint = true;
                    params.hasPole = true;
                    params.pole = TransformPoint(modifier.inverseWorld, state.polePoint);
                }
            }
            params.hingeAxis = component.hingeAxis;
            params.weight = state.weight;
            return true;
        }

        template <class T>
        void WriteTail(core::TypeBuilder<T>& type)
        {
            type.template Property<&T::weight>("weight")
                .Attribute("range", core::Float4(0.0f, 1.0f, 0.01f, 0.0f))
                .template Property<&T::fadeSeconds>("fadeSeconds")
                .Attribute("range", core::Float4(0.0f, 4.0f, 0.05f, 0.0f))
                .template Property<&T::active>("active")
                .template Property<&T::order>("order")
                .Attribute("description", "Lower runs first, across the animator's IK components.")
                .template Property<&T::debugDraw>("debugDraw")
                .Attribute("description", "Draw the chain and its target while the scene runs.");
        }

        void DescribeTwoBone(core::TypeBuilder<TwoBoneIkComponent>& type)
        {
            using C = TwoBoneIkComponent;
            type.TypeAttribute("displayName", "Two Bone IK")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Bends a two-bone chain so its end reaches a target, such as a foot on a step "
                                              "or a hand on a handle.")
                .DataVersion(C::kDataVersion, 0, false)
                .Component<scene::ComponentServices>();
            type.Property<&C::startBone>("startBone")
                .Attribute("boneName", true)
                .Attribute("description", "The chain's first bone (a thigh, an upper arm).")
                .Property<&C::midBone>("midBone")
                .Attribute("boneName", true)
                .Attribute("description", "The joint that bends (a knee, an elbow).")
                .Property<&C::endBone>("endBone")
                .Attribute("boneName", true)
                .Attribute("description", "The bone that reaches the target (a foot, a hand).")
                .Property<&C::target>("target")
                .Attribute("description", "The entity to reach. Empty: the point a script sets, else this entity.")
                .Property<&C::matchRotation>("matchRotation")
                .Attribute("description", "The end bone takes the target's rotation as well.")
                .Property<&C::pole>("pole")
                .Attribute("description", "Optional: the joint bends toward this entity.")
                .Property<&C::hingeAxis>("hingeAxis")
                .Attribute("description", "The joint's axis in the first bone's space, for a chain that is straight with "
                                          "no pole and a straight bind pose.");
            WriteTail(type);
        }

        void DescribeAttachment(core::TypeBuilder<BoneAttachmentComponent>& type)
        {
            using C = BoneAttachmentComponent;
            type.TypeAttribute("displayName", "Bone Attachment")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Follows one bone of the animator above it while the scene runs, such as a "
                                              "weapon in a hand or a hat on a head; its children ride along.")
                .DataVersion(C::kDataVersion, 0, false)
                .Component<scene::ComponentServices>();
            type.Property<&C::bone>("bone").Attribute("boneName", true).Attribute("description", "The bone this entity follows.");
        }

        // The animator's current skinning matrices at its entity (graph first), or empty.
        core::Span<const core::Float4x4> SkinMatricesAt(scene::Scene& scene, scene::EntityHandle entity)
        {
            if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
            {
                if (AnimationGraphComponent* record = graphs->Get(entity))
                    return record->instance ? record->instance->SkinMatrices() : core::Span<const core::Float4x4>();
            }
            if (auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>())
            {
                if (SkeletalAnimationComponent* record = skeletal->Get(entity))
                    return record->animator ? record->animator->SkinMatrices() : core::Span<const core::Float4x4>();
            }
            return core::Span<const core::Float4x4>();
        }
    } // namespace

    // ---- two-bone IK

    void TwoBoneIkComponent::Serialize(core::Serializer& s)
    {
        s.Field("startBone", startBone);
        s.Field("midBone", midBone);
        s.Field("endBone", endBone);
        s.Field("target", target.id);
        s.Field("matchRotation", matchRotation);
        s.Field("pole", pole.id);
        SerializeFloat3(s, "hingeAxis", hingeAxis);
        s.Field("weight", weight);
        s.Field("fadeSeconds", fadeSeconds);
        s.Field("active", active);
        s.Field("order", order);
        s.Field("debugDraw", debugDraw);
    }

    IkStatus ValidateTwoBoneChain(const TwoBoneIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                                  core::FormatBuffer& message)
    {
        const core::WideString* names[3] = {&component.startBone, &component.midBone, &component.endBone};
        i32 bones[3];
        for (u32 i = 0; i < 3; ++i)
        {
            bones[i] = skeleton.FindBone(names[i]->View());
            if (bones[i] < 0)
            {
                message.AppendFormat("no bone named '{}' in its animator's skeleton", names[i]->View());
                return IkStatus::BoneMissing;
            }
        }
        const i32 start = bones[0];
        const i32 mid = bones[1];
        const i32 end = bones[2];
        const bool apart = end != start && end != mid && !IsBoneBelow(skeleton, end, start) && !IsBoneBelow(skeleton, start, end);
        if (!IsBoneBelow(skeleton, mid, start) || !(IsBoneBelow(skeleton, end, mid) || apart))
        {
            message.AppendFormat("'{}', '{}', '{}' are not a chain (the mid below the start, the end below the mid or apart "
                                 "from the chain)",
                                 names[0]->View(), names[1]->View(), names[2]->View());
            return IkStatus::BadChain;
        }
        modifier.kind = IkKind::TwoBone;
        modifier.chain = IkChain{start, mid, end};
        return IkStatus::Active;
    }

    void UpdateTwoBoneIk(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity, f32 dt)
    {
        IkRuntimeState& state = component.ik;
        if (!state.modifier)
        {
            core::Allocator* allocator = scene.Allocator() != nullptr ? scene.Allocator() : core::DefaultAllocator();
            state.modifier = core::MakeUnique<IkPoseModifier>(allocator);
            if (!state.modifier)
                return;
        }
        if (!scene.IsActive(entity))
        {
            DetachIkModifier(state);
            state.weight = 0.0f;
            return;
        }
        AnimatorLookup lookup;
        if (!Bind(scene, component, entity, lookup))
            return;
        // The fade toward the wanted weight.
        f32 wanted = component.active ? component.weight : 0.0f;
        wanted = wanted > 1.0f ? 1.0f : (wanted > 0.0f ? wanted : 0.0f);
        const f32 step = component.fadeSeconds > 0.0f ? dt / component.fadeSeconds : 1.0f;
        if (wanted > state.weight)
            state.weight = state.weight + step < wanted ? state.weight + step : wanted;
        else
            state.weight = state.weight - step > wanted ? state.weight - step : wanted;
        if (!(state.weight > 0.0f))
        {
            DetachIkModifier(state);
            return;
        }
        IkPoseModifier& modifier = *state.modifier;
        modifier.world = scene.ComputeWorldMatrix(lookup.modelEntity);
        modifier.inverseWorld = core::Float4x4::Inverse(modifier.world);
        if (!PrepareTwoBoneIk(scene, component, entity))
        {
            DetachIkModifier(state);
            return;
        }
        if (state.registeredOrder != component.order)
        {
            lookup.modifiers->Remove(&modifier);
            state.registeredOrder = component.order;
        }
        lookup.modifiers->Add(&modifier, state.registeredOrder);
    }

    TwoBoneIkStorage::TwoBoneIkStorage() : ComponentStorage<TwoBoneIkComponent>(core::StringView("two_bone_ik"))
    {
        RegisterIkTypes();
    }

    void TwoBoneIkStorage::Update(u8 phase, f32 dt)
    {
        if (phase != 4 || m_scene == nullptr)
            return;
        core::ProfileScope scope("Animation.Ik");
        ForEach([this, dt](TwoBoneIkComponent& component, scene::EntityHandle entity) {
            UpdateTwoBoneIk(*m_scene, component, entity, dt);
        });
    }

    void TwoBoneIkStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        DetachIkModifier(static_cast<TwoBoneIkComponent*>(component)->ik);
    }

    // ---- debug drawing

    void DrawIkDebug(scene::DebugDrawSink& sink, const IkRuntimeState& state)
    {
        const IkPoseModifier* modifier = state.modifier.Get();
        if (state.status != IkStatus::Active || modifier == nullptr || !modifier->ran)
            return;
        const core::Float4 chainColor(0.3f, 0.7f, 1.0f, 1.0f);
        const u32 count = modifier->debugCount < kIkDebugBones ? modifier->debugCount : kIkDebugBones;
        for (u32 i = 0; i < count; ++i)
        {
            if (i + 1 < count)
                sink.Line(modifier->debugPositions[i], modifier->debugPositions[i + 1], chainColor, false);
            sink.WireSphere(modifier->debugPositions[i], 0.02f, chainColor, 8, false);
        }
        const core::Float4 reached(0.2f, 0.9f, 0.3f, 1.0f);
        const core::Float4 missed(1.0f, 0.55f, 0.1f, 1.0f);
        sink.WireSphere(state.lastTarget, 0.05f, modifier->result.reached ? reached : missed, 12, false);
        if (state.hasPolePoint && count >= 2)
            sink.Line(state.polePoint, modifier->debugPositions[1], core::Float4(0.8f, 0.4f, 1.0f, 1.0f), false);
    }

    // ---- bone attachment

    void BoneAttachmentComponent::Serialize(core::Serializer& s) { s.Field("bone", bone); }

    BoneAttachmentStorage::BoneAttachmentStorage()
        : ComponentStorage<BoneAttachmentComponent>(core::StringView("bone_attachment"))
    {
        RegisterIkTypes();
    }

    void BoneAttachmentStorage::Update(u8 phase, f32)
    {
        if (phase != 4 || m_scene == nullptr)
            return;
        core::ProfileScope scope("Animation.BoneAttachment");
        scene::Scene& scene = *m_scene;
        m_work.Resize(0);
        ForEach([this, &scene](BoneAttachmentComponent& component, scene::EntityHandle entity) {
            u32 depth = 0;
            for (scene::EntityHandle up = scene.GetParent(entity); depth < kMaxDepth && scene.IsAlive(up);
                 up = scene.GetParent(up))
                ++depth;
            m_work.PushBack(Work{&component, entity, depth});
        });
        // Stable insertion sort by depth: parents before the attachments below them.
        for (usize i = 1; i < m_work.Size(); ++i)
        {
            Work moving = m_work[i];
            usize at = i;
            while (at > 0 && m_work[at - 1].depth > moving.depth)
            {
                m_work[at] = m_work[at - 1];
                --at;
            }
            m_work[at] = moving;
        }
        for (const Work& work : m_work)
            Place(*work.component, work.entity);
    }

    void BoneAttachmentStorage::Place(BoneAttachmentComponent& component, scene::EntityHandle entity)
    {
        scene::Scene& scene = *m_scene;
        AnimatorLookup lookup;
        const i32 found = FindAnimatorAround(scene, entity, &FindAnimatorAt, lookup);
        if (found == 0)
        {
            ReportOff(component, entity, BoneAttachmentStatus::NoAnimator, "no animator at, above or below it");
            return;
        }
        if (found == 2)
        {
            ReportOff(component, entity, BoneAttachmentStatus::NoAnimator, "several animators below it, none above");
            return;
        }
        core::Span<const core::Float4x4> skin = SkinMatricesAt(scene, lookup.animatorEntity);
        if (lookup.skeleton == nullptr || skin.Size() == 0)
        {
            component.status = BoneAttachmentStatus::Waiting;
            return;
        }
        if (lookup.skeleton != component.cachedSkeleton)
        {
            component.cachedSkeleton = lookup.skeleton;
            component.boneIndex = lookup.skeleton->FindBone(component.bone.View());
            const Bone* bone = component.boneIndex >= 0 ? lookup.skeleton->Bone(component.boneIndex) : nullptr;
            component.bindMatrix = bone != nullptr ? core::Float4x4::Inverse(bone->inverseBindPose) : core::Float4x4::Identity();
        }
        if (component.boneIndex < 0 || static_cast<usize>(component.boneIndex) >= skin.Size())
        {
            ReportOff(component, entity, BoneAttachmentStatus::BoneMissing, "its bone is not in the animator's skeleton");
            return;
        }
        component.status = BoneAttachmentStatus::Active;
        component.reportedStatus = BoneAttachmentStatus::Active;
        const core::Float4x4 model = core::Float4x4::Mul(component.bindMatrix, skin[static_cast<usize>(component.boneIndex)]);
        const core::Float4x4 world = core::Float4x4::Mul(model, scene.ComputeWorldMatrix(lookup.modelEntity));
        const scene::EntityHandle parent = scene.GetParent(entity);
        const core::Float4x4 local = scene.IsAlive(parent)
                                         ? core::Float4x4::Mul(world, core::Float4x4::Inverse(scene.ComputeWorldMatrix(parent)))
                                         : world;
        scene.SetLocalTransform(entity, core::Transform::FromMatrix(local));
    }

    void BoneAttachmentStorage::ReportOff(BoneAttachmentComponent& component, scene::EntityHandle entity,
                                          BoneAttachmentStatus status, const char* reason)
    {
        component.status = status;
        if (status == component.reportedStatus)
            return;
        component.reportedStatus = status;
        core::Log(core::LogLevel::Warning, "Animation", "bone attachment on '{}' is off: {}", m_scene->GetName(entity), reason);
    }

    void RegisterIkTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            core::DescribeValueType<TwoBoneIkComponent>(kNamespace, "TwoBoneIkComponent", &DescribeTwoBone);
            core::DescribeValueType<BoneAttachmentComponent>(kNamespace, "BoneAttachmentComponent", &DescribeAttachment);
        });
    }
} // namespace animation
