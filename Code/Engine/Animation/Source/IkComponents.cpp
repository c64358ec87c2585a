// The two-bone IK component (stored form, binding, fade, preparation, storage), the debug drawing
// of IK components, and the bone attachment with its storage; their reflection records.

#include "Animation/IkComponents.h"

#include "Core/Log.h"
#include "Physics/PhysicsQueries.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"
#include "ScriptFacades/ScriptBounds.h"
#include "Serialization/Serializer.h"

#include <mutex>
#include <type_traits>
#include <utility>

namespace animation
{
    namespace
    {
        // Runs the inverse kinematics components and bone attachments of a scene. Each frame a
        // storage's Update passes its components to UpdateIk, which binds the component to an
        // animator nearby, fades its weight, converts its target into model space and registers
        // its modifier in that animator's list. The bending itself happens later, when the
        // animator evaluates its pose and applies the list. Binding is cached by skeleton, so bone
        // names are looked up again only after the animator or its skeleton changes. Attachments
        // go the other way: they read the finished skinning matrices and move their entity to the
        // bone.
        constexpr const char* kNamespace = "rtti::engine::animation";
        constexpr u32 kMaxDepth = 1024;

        // Stores a vector as a nested object with the keys x, y and z. The same calls read and
        // write, so the key names and their order are part of the stored form.
        void SerializeFloat3(core::Serializer& s, const char* name, core::Float3& value)
        {
            s.Key(name);
            s.BeginObject();
            s.Field("x", value.x);
            s.Field("y", value.y);
            s.Field("z", value.z);
            s.EndObject();
        }

        // Both parts must match: an index alone could belong to a newer entity that took over the
        // same slot.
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

        // Turns a component off at once, without a fade, and logs the reason once per status. The
        // weight drops to zero so the component fades in from nothing when it binds again. Because
        // UpdateIk runs every frame, the comparison with reportedStatus is what keeps a lasting
        // problem from filling the log. Bind sets reportedStatus back to Active on success, so a
        // problem that returns later is logged again.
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

        // These overloads let the Bind template pick the right check by component type. A new IK
        // component needs its own overload here, and likewise one of Prepare and of
        // HeldForRelease.
        IkStatus Validate(const TwoBoneIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                          core::FormatBuffer& message)
        {
            return ValidateTwoBoneChain(component, skeleton, modifier, message);
        }

        IkStatus Validate(const AimIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                          core::FormatBuffer& message)
        {
            return ValidateAimChain(component, skeleton, modifier, message);
        }

        IkStatus Validate(const FootIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                          core::FormatBuffer& message)
        {
            return ValidateFootLegs(component, skeleton, modifier, message);
        }

        // Binding: the animator, its skeleton and the chain. False where the update stops.
        template <class C>
        bool Bind(scene::Scene& scene, C& component, scene::EntityHandle entity, AnimatorLookup& lookup)
        {
            // Needs state.modifier to exist already, since validation writes the bone indices into
            // it. UpdateIk creates it before calling here.
            IkRuntimeState& state = component.ik;
            // The result is 0 when no animator is found and 2 when several sit below with none
            // above, where choosing one would be arbitrary. Other values mean that lookup
            // describes the animator to use.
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
            // The modifier has to leave the old animator's list before it can join another. The
            // skeleton is forgotten as well, because two animators may share one skeleton, and the
            // comparison further down would then skip validation for the new animator.
            if (!SameEntity(lookup.animatorEntity, state.animatorEntity))
            {
                DetachIkModifier(state);
                state.animatorEntity = lookup.animatorEntity;
                state.boundSkeleton = nullptr;
            }
            // An animator that has no skeleton or modifier list yet is not an error. The component
            // waits without logging and tries again on the next update.
            if (lookup.modifiers == nullptr || lookup.skeleton == nullptr)
            {
                state.status = IkStatus::Waiting;
                return false;
            }
            // Looking up names and checking the chain is done once per skeleton rather than every
            // frame.
            if (lookup.skeleton != state.boundSkeleton)
            {
                core::FormatBuffer message;
                const IkStatus status = Validate(component, *lookup.skeleton, *state.modifier, message);
                if (status != IkStatus::Active)
                {
                    // Forgetting the skeleton makes the next update validate again, so a component
                    // whose bone names get corrected starts working without anything else being
                    // reset.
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
            // A target entity that is set but no longer alive fails here and does not fall back to
            // the script's point or the own entity, so the limb is released instead of reaching
            // for an unrelated place.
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
                // Matrices here keep their translation in row 3, so a bare point becomes an
                // identity matrix with that row filled in. Its rotation is therefore the world's
                // axes, which matters when matchRotation is on.
                out = core::Float4x4::Identity();
                out(3, 0) = state.scriptTarget.x;
                out(3, 1) = state.scriptTarget.y;
                out(3, 2) = state.scriptTarget.z;
                return true;
            }
            out = scene.ComputeWorldMatrix(own);
            return true;
        }

        // Fills the modifier's two-bone parameters for this frame. Relies on modifier.inverseWorld
        // and state.weight, which UpdateIk sets beforehand. Returns false when the target cannot
        // be resolved.
        bool PrepareTwoBoneIk(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity)
        {
            IkRuntimeState& state = component.ik;
            IkPoseModifier& modifier = *state.modifier;
            core::Float4x4 target;
            if (!ResolveIkTarget(scene, component.target, state, entity, target))
                return false;
            // The world position is kept for DrawIkDebug, while the solver gets the same point in
            // model space on the next lines.
            state.lastTarget = core::Float3(target(3, 0), target(3, 1), target(3, 2));
            TwoBoneIkParams& params = modifier.twoBone;
            params.target = TransformPoint(modifier.inverseWorld, state.lastTarget);
            params.matchRotation = component.matchRotation;
            if (component.matchRotation)
            {
                core::Float3 translation;
                core::Float3 scale;
                core::Quaternion rotation;
                // With row vectors the left matrix applies first, so this is the target's world
                // matrix brought into the model's space. A matrix that cannot be decomposed gives
                // the default rotation rather than a half-written one.
                if (!core::Float4x4::Decompose(core::Float4x4::Mul(target, modifier.inverseWorld), translation, rotation, scale))
                    rotation = core::Quaternion();
                params.targetRotation = rotation;
            }
            // Cleared every frame and set again only while the pole entity is alive. A deleted
            // pole thus stops steering the joint, yet the chain keeps reaching for its target.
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

        // Radians per degree: the components store angles in degrees and the solver parameters
        // take radians, so a limit of 90 becomes about 1.5708.
        constexpr f32 kDegrees = 0.017453292f;

        // Fills the modifier's aim parameters for this frame, under the same preconditions as
        // PrepareTwoBoneIk. The axes, limits and shares are copied every time, so edits to them
        // show on the next frame without validating again.
        bool PrepareAimIk(scene::Scene& scene, AimIkComponent& component, scene::EntityHandle entity)
        {
            IkRuntimeState& state = component.ik;
            IkPoseModifier& modifier = *state.modifier;
            core::Float4x4 target;
            if (!ResolveIkTarget(scene, component.target, state, entity, target))
                return false;
            // Shares follow edits every frame; the bone indices only at validation.
            for (usize i = 0; i < modifier.aimShares.Size() && i < component.bones.Size(); ++i)
                modifier.aimShares[i] = component.bones[i].share;
            state.lastTarget = core::Float3(target(3, 0), target(3, 1), target(3, 2));
            AimIkParams& params = modifier.aim;
            params.target = TransformPoint(modifier.inverseWorld, state.lastTarget);
            params.aimAxis = component.aimAxis;
            params.upAxis = component.upAxis;
            params.maxTurn = component.maxTurn * kDegrees;
            params.maxTilt = component.maxTilt * kDegrees;
            params.weight = state.weight;
            params.hasUpDirection = false;
            params.upFromEntity = false;
            // The up entity shares the pole fields of the runtime state, so the debug drawing can
            // show either with the same code. A missing or dead up entity leaves hasUpDirection
            // false.
            state.hasPolePoint = false;
            if (!component.up.id.IsNil())
            {
                scene::EntityHandle up = scene.FindByGuid(component.up.id);
                if (scene.IsAlive(up))
                {
                    const core::Float4x4 upWorld = scene.ComputeWorldMatrix(up);
                    state.polePoint = core::Float3(upWorld(3, 0), upWorld(3, 1), upWorld(3, 2));
                    state.hasPolePoint = true;
                    params.hasUpDirection = true;
                    params.upFromEntity = true;
                    params.upPoint = TransformPoint(modifier.inverseWorld, state.polePoint);
                }
            }
            return true;
        }

        bool Prepare(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity)
        {
            return PrepareTwoBoneIk(scene, component, entity);
        }

        bool Prepare(scene::Scene& scene, AimIkComponent& component, scene::EntityHandle entity)
        {
            return PrepareAimIk(scene, component, entity);
        }

        // Copies the foot settings into the modifier. The ground is the target, found by probing,
        // so there is no target entity to resolve and this overload cannot fail. The entity
        // parameter is there only to match the other overloads.
        bool Prepare(scene::Scene& scene, FootIkComponent& component, scene::EntityHandle)
        {
            IkPoseModifier& modifier = *component.ik.modifier;
            for (usize i = 0; i < modifier.legs.Size() && i < component.legs.Size(); ++i)
                modifier.legs[i].hingeAxis = component.legs[i].hingeAxis;
            FootIkParams& params = modifier.foot;
            params.pelvisDropMax = component.pelvisDropMax;
            params.maxTilt = component.maxTilt * kDegrees;
            params.liftHeight = component.liftHeight;
            params.groundHeight = component.groundHeight;
            params.raiseRate = component.raiseRate;
            params.lowerRate = component.lowerRate;
            params.weight = component.ik.weight;
            // Probe lengths below zero, and values that are not numbers, become zero.
            modifier.rayUp = component.rayUp > 0.0f ? component.rayUp : 0.0f;
            modifier.rayDown = component.rayDown > 0.0f ? component.rayDown : 0.0f;
            modifier.groupMask = component.groupMask;
            modifier.prepared = true;
            // Looked up again each frame and cleared first, so the modifier does not keep a
            // pointer to a physics system that has left the scene. The first system that offers
            // physics queries is used; with none the pointer stays null.
            modifier.physics = nullptr;
            for (scene::SceneSystem* system : scene.Systems())
            {
                if (physics::PhysicsQueries* queries = system->AsPhysicsQueries())
                {
                    modifier.physics = queries;
                    break;
                }
            }
            return true;
        }

        bool HeldForRelease(const FootIkComponent&) { return false; }

        // An aim held back by Release while its target is past the limits: it keeps running (and
        // solving, so it sees the target come back) at no weight.
        bool HeldForRelease(const TwoBoneIkComponent&) { return false; }

        bool HeldForRelease(const AimIkComponent& component)
        {
            // Reads the result of the last solve, so the hold lags one solve behind the target.
            // All the conditions are needed: before the first solve, or when it solved nothing,
            // there is no valid statement about the limits and the aim fades in normally.
            const IkPoseModifier* modifier = component.ik.modifier.Get();
            return component.beyondLimits == AimBeyondLimits::Release && modifier != nullptr && modifier->ran &&
                   modifier->result.solved != 0 && modifier->result.beyondLimits != 0;
        }

        // One component's frame: binding, fade, target, registration.
        template <class C>
        void UpdateIk(scene::Scene& scene, C& component, scene::EntityHandle entity, f32 dt)
        {
            IkRuntimeState& state = component.ik;
            // The modifier is created on the first update and then kept for the life of the state.
            // If the allocation fails, the component does nothing this frame and tries again on
            // the next one.
            if (!state.modifier)
            {
                core::Allocator* allocator = scene.Allocator() != nullptr ? scene.Allocator() : core::DefaultAllocator();
                state.modifier = core::MakeUnique<IkPoseModifier>(allocator);
                if (!state.modifier)
                    return;
            }
            // An inactive entity lets go at once and loses its weight, so it fades in from zero
            // when it is activated again.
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
            const bool held = HeldForRelease(component);
            f32 wanted = component.active && !held ? component.weight : 0.0f;
            // Clamps to the range 0 to 1. The comparisons are arranged so that a weight that is
            // not a number ends up as 0.
            wanted = wanted > 1.0f ? 1.0f : (wanted > 0.0f ? wanted : 0.0f);
            // The fade time is for the whole way from 0 to 1. With 0.25 seconds and a dt of 0.05
            // the step is 0.2, so a wanted weight of 0.5 is approached as 0.2, 0.4, 0.5. A fade
            // time of zero gives a step of 1, which arrives in one update.
            const f32 step = component.fadeSeconds > 0.0f ? dt / component.fadeSeconds : 1.0f;
            if (wanted > state.weight)
                state.weight = state.weight + step < wanted ? state.weight + step : wanted;
            else
                state.weight = state.weight - step > wanted ? state.weight - step : wanted;
            // At zero weight the modifier is taken out, so the animator has no work for it and may
            // skip evaluating a pose that has not changed. A held aim stays in: without solving,
            // it could not notice that its target has come back within the limits.
            if (!(state.weight > 0.0f) && !held)
            {
                DetachIkModifier(state);
                return;
            }
            IkPoseModifier& modifier = *state.modifier;
            // Must come before Prepare, which uses the inverse to bring world points into model
            // space. The matrix is that of the model entity, which the lookup gives separately
            // from the animator's own entity.
            modifier.world = scene.ComputeWorldMatrix(lookup.modelEntity);
            modifier.inverseWorld = core::Float4x4::Inverse(modifier.world);
            modifier.dt = dt;
            // The target is gone. The modifier leaves the list, but state.weight is kept, so the
            // chain resumes at the current fade level if the target can be resolved again.
            if (!Prepare(scene, component, entity))
            {
                DetachIkModifier(state);
                return;
            }
            // An entry in the list was made with the order it had at that time, so an edited order
            // takes effect by removing the modifier and adding it anew. The add below runs every
            // frame.
            if (state.registeredOrder != component.order)
            {
                lookup.modifiers->Remove(&modifier);
                state.registeredOrder = component.order;
            }
            lookup.modifiers->Add(&modifier, state.registeredOrder);
        }

        // The shared last fields; only the two-bone component explains `order` and `debugDraw`.
        template <class T>
        void WriteTail(core::TypeBuilder<T>& type)
        {
            // Adds the fields that all three IK components have under the same names, which is
            // what lets one template serve them. Attributes attach to the property added last, so
            // each description has to stay directly behind its property.
            type.template Property<&T::weight>("weight")
                .Attribute("range", core::Float4(0.0f, 1.0f, 0.01f, 0.0f))
                .template Property<&T::fadeSeconds>("fadeSeconds")
                .Attribute("range", core::Float4(0.0f, 4.0f, 0.05f, 0.0f))
                .template Property<&T::active>("active")
                .template Property<&T::order>("order");
            if constexpr (std::is_same_v<T, TwoBoneIkComponent>)
                type.Attribute("description", "Lower runs first, across the animator's IK components.");
            type.template Property<&T::debugDraw>("debugDraw");
            if constexpr (std::is_same_v<T, TwoBoneIkComponent>)
                type.Attribute("description", "Draw the chain and its target while the scene runs.");
        }

        // Describes the editable fields only. The runtime state in ik is left out here and in
        // Serialize, since Bind and Prepare rebuild it from these fields.
        void DescribeTwoBone(core::TypeBuilder<TwoBoneIkComponent>& type)
        {
            using C = TwoBoneIkComponent;
            type.TypeAttribute("displayName", "Two Bone IK")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Bends a two-bone chain so its end reaches a target, such as a foot on a step "
                                              "or a hand on a handle.")
                .DataVersion(C::kDataVersion, 0, false)
                .Component<scene::ComponentServices>();
            script::CappedTextProperty<C, &C::startBone>(type, "startBone")
                .Attribute("boneName", true)
                .Attribute("description", "The chain's first bone (a thigh, an upper arm).");
            script::CappedTextProperty<C, &C::midBone>(type, "midBone")
                .Attribute("boneName", true)
                .Attribute("description", "The joint that bends (a knee, an elbow).");
            script::CappedTextProperty<C, &C::endBone>(type, "endBone")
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

        // Describes one entry of an aim's bone list. Each share is a part of what remains, not of
        // the whole turn: with shares of 0.3, 0.5 and 1 the first bone takes 0.3, the second half
        // of the remaining 0.7, which is 0.35, and the last the other 0.35.
        void DescribeAimBone(core::TypeBuilder<AimIkBone>& type)
        {
            script::CappedTextProperty<AimIkBone, &AimIkBone::bone>(type, "bone")
                .Attribute("boneName", true)
                .Property<&AimIkBone::share>("share")
                .Attribute("range", core::Float4(0.0f, 1.0f, 0.01f, 0.0f))
                .Attribute("description", "This bone's part of the turn still to go (the last: 1).");
        }

        void DescribeBeyondLimits(core::EnumBuilder& e)
        {
            e.Value("Hold", AimBeyondLimits::Hold).Value("Release", AimBeyondLimits::Release);
        }

        // Angles are given in degrees here, and PrepareAimIk converts them. The tilt range ends at
        // 90, matching the cap that Serialize puts on the tilt when it converts older data.
        void DescribeAim(core::TypeBuilder<AimIkComponent>& type)
        {
            using C = AimIkComponent;
            type.TypeAttribute("displayName", "Aim IK")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Turns a chain of bones so the last one points at a target, such as a head "
                                              "that follows.")
                .DataVersion(C::kDataVersion, 0, true)
                .Component<scene::ComponentServices>();
            type.Property<&C::bones>("bones", core::kPropertyCollection)
                .Attribute("description", "Root first; the last bone aims (a spine: 0.3, 0.5, 1).")
                .Property<&C::target>("target")
                .Attribute("description", "The entity to aim at. Empty: the point a script sets, else this entity.")
                .Property<&C::up>("up")
                .Attribute("description", "Optional: the up axis leans toward this entity (else the animated up).")
                .Property<&C::aimAxis>("aimAxis")
                .Property<&C::upAxis>("upAxis")
                .Property<&C::maxTurn>("maxTurn")
                .Attribute("range", core::Float4(0.0f, 180.0f, 1.0f, 0.0f))
                .Attribute("description", "Degrees to either side of the animated direction.")
                .Property<&C::maxTilt>("maxTilt")
                .Attribute("range", core::Float4(0.0f, 90.0f, 1.0f, 0.0f))
                .Attribute("description", "Degrees above or below the animated direction.")
                .Property<&C::beyondLimits>("beyondLimits")
                .Attribute("description", "A target past the limits: Hold aims as far as they go, toward its side; "
                                          "Release eases off until it comes back.");
            WriteTail(type);
        }

        // Describes one leg of the foot component. The three bones follow the order that
        // ValidateFootLegs expects: thigh, shin, foot.
        void DescribeLeg(core::TypeBuilder<FootIkLegBones>& type)
        {
            using L = FootIkLegBones;
            script::CappedTextProperty<L, &L::startBone>(type, "startBone")
                .Attribute("boneName", true)
                .Attribute("description", "The thigh.");
            script::CappedTextProperty<L, &L::midBone>(type, "midBone")
                .Attribute("boneName", true)
                .Attribute("description", "The shin (the knee bends).");
            script::CappedTextProperty<L, &L::endBone>(type, "endBone")
                .Attribute("boneName", true)
                .Attribute("description", "The foot.")
                .Property<&L::hingeAxis>("hingeAxis")
                .Attribute("description", "The knee's axis in the thigh's space, for a straight leg with a straight bind pose.");
        }

        // The text properties go through a free function that takes the builder, so the chain is
        // broken off before pelvisBone and starts again from its return value.
        void DescribeFoot(core::TypeBuilder<FootIkComponent>& type)
        {
            using C = FootIkComponent;
            type.TypeAttribute("displayName", "Foot IK")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description", "Plants the character's feet on the ground under them, angled to its slope, "
                                              "and lowers the pelvis so they reach.")
                .DataVersion(C::kDataVersion, 0, false)
                .Component<scene::ComponentServices>();
            type.Property<&C::legs>("legs", core::kPropertyCollection)
                .Attribute("description", "Up to four legs, each thigh, shin, foot.");
            script::CappedTextProperty<C, &C::pelvisBone>(type, "pelvisBone")
                .Attribute("boneName", true)
                .Attribute("description", "Lowers so the lower foot can reach (empty: it stays).")
                .Property<&C::rayUp>("rayUp")
                .Attribute("description", "The ground probe starts this far above the foot.")
                .Property<&C::rayDown>("rayDown")
                .Attribute("description", "And looks this far below it.")
                .Property<&C::groupMask>("groupMask")
                .Attribute("description", "The collision groups that count as ground.")
                .Property<&C::pelvisDropMax>("pelvisDropMax")
                .Property<&C::maxTilt>("maxTilt")
                .Attribute("range", core::Float4(0.0f, 90.0f, 1.0f, 0.0f))
                .Attribute("description", "Degrees a foot turns to its ground's slope.")
                .Property<&C::liftHeight>("liftHeight")
                .Attribute("description", "A foot animated higher than this is swinging and left alone.")
                .Property<&C::groundHeight>("groundHeight")
                .Attribute("description", "The animation's ground along up: 0 when the model's origin is at its feet.")
                .Property<&C::raiseRate>("raiseRate")
                .Property<&C::lowerRate>("lowerRate");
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
            script::CappedTextProperty<C, &C::bone>(type, "bone").Attribute("boneName", true).Attribute("description", "The bone this entity follows.");
        }

        // The animator's current skinning matrices at its entity (graph first), or empty.
        core::Span<const core::Float4x4> SkinMatricesAt(scene::Scene& scene, scene::EntityHandle entity)
        {
            if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
            {
                // An entity with a graph component is answered by the graph alone. If its instance
                // does not exist yet the result is empty, without falling back to a skeletal
                // animator on the same entity, and the attachment waits. Asking for the matrices
                // also makes a skeletal animator bring its pose up to date.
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

    // Turns three bone names into indices and checks that they can form a chain. The modifier is
    // written only once everything has passed; on failure the message names the bone or chain at
    // fault for the log.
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
        // The end is apart when it is neither above nor below the start, such as a separate
        // control bone. For thigh, shin, foot in one line the end is below the mid and passes. A
        // bone that hangs from the thigh beside the shin is below the start but not below the mid,
        // so it is refused.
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

    // Gives callers outside this unit the same single-component update that the storage runs, as
    // the UpdateIk template is local to it. The foot and aim versions below do the same.
    void UpdateTwoBoneIk(scene::Scene& scene, TwoBoneIkComponent& component, scene::EntityHandle entity, f32 dt)
    {
        UpdateIk(scene, component, entity, dt);
    }

    // Registering from the constructor makes the reflection records available as soon as any IK
    // storage exists. Further storages cost nothing, because the registration runs once.
    template <class C>
    IkStorage<C>::IkStorage(core::StringView name) : scene::ComponentStorage<C>(name)
    {
        RegisterIkTypes();
    }

    template <class C>
    void IkStorage<C>::Update(u8 phase, f32 dt)
    {
        // Update is called with a phase number and IK runs in just this one, the same phase the
        // bone attachments use. Without a scene there is nothing to look up.
        if (phase != 4 || m_scene == nullptr)
            return;
        core::ProfileScope scope("Animation.Ik");
        this->ForEach([this, dt](C& component, scene::EntityHandle entity) { UpdateIk(*m_scene, component, entity, dt); });
    }

    // The modifier must leave the animator's list before its component goes away, or the list
    // would keep a pointer to a modifier that nobody owns.
    template <class C>
    void IkStorage<C>::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        DetachIkModifier(static_cast<C*>(component)->ik);
    }

    TwoBoneIkStorage::TwoBoneIkStorage() : IkStorage(core::StringView("two_bone_ik")) {}

    // ---- aim IK

    void AimIkComponent::Serialize(core::Serializer& s)
    {
        s.Key("bones");
        u32 count = static_cast<u32>(bones.Size());
        s.BeginArray(count);
        if (s.Mode() == core::SerializeMode::Read)
        {
            // Grown as the elements arrive: the stored count never sizes a reservation.
            bones.Clear();
            // After a failed array header the count cannot be relied on, so no element is read.
            if (!s.Ok())
                count = 0;
            for (u32 i = 0; i < count; ++i)
            {
                AimIkBone bone;
                s.BeginObject();
                s.Field("bone", bone.bone);
                s.Field("share", bone.share);
                s.EndObject();
                // An element that failed part way is dropped, while the complete ones before it
                // stay in the list.
                if (!s.Ok())
                    break;
                bones.PushBack(static_cast<AimIkBone&&>(bone));
            }
        }
        else
        {
            for (AimIkBone& bone : bones)
            {
                s.BeginObject();
                s.Field("bone", bone.bone);
                s.Field("share", bone.share);
                s.EndObject();
            }
        }
        s.EndArray();
        s.Field("target", target.id);
        s.Field("up", up.id);
        SerializeFloat3(s, "aimAxis", aimAxis);
        SerializeFloat3(s, "upAxis", upAxis);
        if (s.Mode() == core::SerializeMode::Read && s.DataVersion() < 1)
        {
            // One limit for both directions, the tilt at most 90 degrees.
            f32 maxAngle = 60.0f;
            // Older data holds one limit, or none, in which case 60 is used for both directions. A
            // stored 120 gives a turn of 120 and a tilt of 90. These files know nothing of
            // beyondLimits, so it is set to Hold.
            if (s.HasKey("maxAngle"))
                s.Field("maxAngle", maxAngle);
            maxTurn = maxAngle;
            maxTilt = maxAngle < 90.0f ? maxAngle : 90.0f;
            beyondLimits = AimBeyondLimits::Hold;
        }
        else
        {
            s.Field("maxTurn", maxTurn);
            s.Field("maxTilt", maxTilt);
            // The enum travels as a single byte, which makes the numeric values of its enumerators
            // part of the stored form. Renumbering them would change the meaning of saved data.
            u8 raw = static_cast<u8>(beyondLimits);
            s.Key("beyondLimits");
            s.Scalar(&raw, core::ScalarKind::U8);
            beyondLimits = static_cast<AimBeyondLimits>(raw);
        }
        s.Field("weight", weight);
        s.Field("fadeSeconds", fadeSeconds);
        s.Field("active", active);
        s.Field("order", order);
        s.Field("debugDraw", debugDraw);
    }

    // Resolves the listed bones from root to tip into the modifier. The lists are filled while
    // checking, so a failure leaves them incomplete; Bind then takes the modifier out of its list
    // and forgets the skeleton, and the next attempt starts again from empty lists.
    IkStatus ValidateAimChain(const AimIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                              core::FormatBuffer& message)
    {
        const usize count = component.bones.Size();
        if (count == 0 || count > kMaxAimBones)
        {
            message.AppendFormat("an aim takes 1 to {} bones, it lists {}", kMaxAimBones, static_cast<u64>(count));
            return IkStatus::BadChain;
        }
        modifier.kind = IkKind::Aim;
        modifier.aimBones.Clear();
        modifier.aimShares.Clear();
        for (usize i = 0; i < count; ++i)
        {
            const AimIkBone& entry = component.bones[i];
            const i32 index = skeleton.FindBone(entry.bone.View());
            if (index < 0)
            {
                message.AppendFormat("no bone named '{}' in its animator's skeleton", entry.bone.View());
                return IkStatus::BoneMissing;
            }
            // Each bone has to be somewhere below the one before it, but not necessarily its
            // direct child, so a chain may skip bones. A bone listed above its predecessor is
            // refused.
            if (i > 0 && !IsBoneBelow(skeleton, index, modifier.aimBones[i - 1]))
            {
                message.AppendFormat("'{}' is not below '{}'", entry.bone.View(), component.bones[i - 1].bone.View());
                return IkStatus::BadChain;
            }
            modifier.aimBones.PushBack(index);
            modifier.aimShares.PushBack(entry.share);
        }
        return IkStatus::Active;
    }

    void UpdateAimIk(scene::Scene& scene, AimIkComponent& component, scene::EntityHandle entity, f32 dt)
    {
        UpdateIk(scene, component, entity, dt);
    }

    AimIkStorage::AimIkStorage() : IkStorage(core::StringView("aim_ik")) {}

    // ---- foot IK

    namespace
    {
        // Shared by the reading and the writing branch of the foot component, so a leg has the
        // same layout in both directions.
        void SerializeLeg(core::Serializer& s, FootIkLegBones& leg)
        {
            s.BeginObject();
            s.Field("startBone", leg.startBone);
            s.Field("midBone", leg.midBone);
            s.Field("endBone", leg.endBone);
            SerializeFloat3(s, "hingeAxis", leg.hingeAxis);
            s.EndObject();
        }
    } // namespace

    // The leg list comes first, followed by the plain fields. Reading replaces the current legs
    // instead of adding to them, and stops at the first element that fails.
    void FootIkComponent::Serialize(core::Serializer& s)
    {
        s.Key("legs");
        u32 count = static_cast<u32>(legs.Size());
        s.BeginArray(count);
        if (s.Mode() == core::SerializeMode::Read)
        {
            // Grown as the elements arrive: the stored count never sizes a reservation.
            legs.Clear();
            if (!s.Ok())
                count = 0;
            for (u32 i = 0; i < count; ++i)
            {
                FootIkLegBones leg;
                SerializeLeg(s, leg);
                if (!s.Ok())
                    break;
                legs.PushBack(static_cast<FootIkLegBones&&>(leg));
            }
        }
        else
        {
            for (FootIkLegBones& leg : legs)
                SerializeLeg(s, leg);
        }
        s.EndArray();
        s.Field("pelvisBone", pelvisBone);
        s.Field("rayUp", rayUp);
        s.Field("rayDown", rayDown);
        s.Field("groupMask", groupMask);
        s.Field("pelvisDropMax", pelvisDropMax);
        s.Field("maxTilt", maxTilt);
        s.Field("liftHeight", liftHeight);
        s.Field("groundHeight", groundHeight);
        s.Field("raiseRate", raiseRate);
        s.Field("lowerRate", lowerRate);
        s.Field("weight", weight);
        s.Field("fadeSeconds", fadeSeconds);
        s.Field("active", active);
        s.Field("order", order);
        s.Field("debugDraw", debugDraw);
    }

    // Checks every leg and then the pelvis. As with the aim, the leg list is filled along the way,
    // so it may be incomplete after a failure and must not be used unless the result is Active.
    IkStatus ValidateFootLegs(const FootIkComponent& component, const Skeleton& skeleton, IkPoseModifier& modifier,
                              core::FormatBuffer& message)
    {
        const usize count = component.legs.Size();
        if (count == 0 || count > kMaxFootLegs)
        {
            message.AppendFormat("foot IK takes 1 to {} legs, it lists {}", kMaxFootLegs, static_cast<u64>(count));
            return IkStatus::BadChain;
        }
        modifier.kind = IkKind::Foot;
        modifier.legs.Clear();
        for (const FootIkLegBones& leg : component.legs)
        {
            const core::WideString* names[3] = {&leg.startBone, &leg.midBone, &leg.endBone};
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
            const i32 thigh = bones[0];
            const i32 shin = bones[1];
            const i32 foot = bones[2];
            // The same rule as for a two-bone chain: the foot is below the shin, or belongs to
            // another branch altogether. The second form allows rigs whose feet do not hang from
            // the leg.
            const bool apart = foot != thigh && !IsBoneBelow(skeleton, foot, thigh) && !IsBoneBelow(skeleton, thigh, foot);
            if (!IsBoneBelow(skeleton, shin, thigh) || !(IsBoneBelow(skeleton, foot, shin) || apart))
            {
                message.AppendFormat("'{}', '{}', '{}' are not a leg (the shin below the thigh, the foot below the shin or "
                                     "apart from the leg)",
                                     names[0]->View(), names[1]->View(), names[2]->View());
                return IkStatus::BadChain;
            }
            modifier.legs.PushBack(FootLeg{thigh, shin, foot, leg.hingeAxis});
        }
        // The pelvis is optional, and -1 stands for none. A name that is given but not found is
        // still an error, so a misspelled pelvis is reported instead of being ignored.
        modifier.pelvis = -1;
        if (!component.pelvisBone.IsEmpty())
        {
            modifier.pelvis = skeleton.FindBone(component.pelvisBone.View());
            if (modifier.pelvis < 0)
            {
                message.AppendFormat("no bone named '{}' in its animator's skeleton", component.pelvisBone.View());
                return IkStatus::BoneMissing;
            }
        }
        // Starts the smoothing over, so values built up on a former skeleton or animator do not
        // carry into the new one.
        modifier.smoothing = FootIkSmoothing();
        return IkStatus::Active;
    }

    void UpdateFootIk(scene::Scene& scene, FootIkComponent& component, scene::EntityHandle entity, f32 dt)
    {
        UpdateIk(scene, component, entity, dt);
    }

    FootIkStorage::FootIkStorage() : IkStorage(core::StringView("foot_ik")) {}

    // Collects the runtime states of the IK components on one entity and returns how many there
    // are, at most three. The entries are packed: with an aim and a foot component but no two-bone
    // one, out[0] is the aim, out[1] the foot and the result is 2. A position therefore does not
    // tell the kind, and entries past the count are not written.
    u32 IkStatesOf(scene::Scene& scene, scene::EntityHandle entity, IkRuntimeState* out[3])
    {
        u32 count = 0;
        if (TwoBoneIkStorage* twoBone = scene.GetSystem<TwoBoneIkStorage>())
        {
            if (TwoBoneIkComponent* component = twoBone->Get(entity))
                out[count++] = &component->ik;
        }
        if (AimIkStorage* aim = scene.GetSystem<AimIkStorage>())
        {
            if (AimIkComponent* component = aim->Get(entity))
                out[count++] = &component->ik;
        }
        if (FootIkStorage* foot = scene.GetSystem<FootIkStorage>())
        {
            if (FootIkComponent* component = foot->Get(entity))
                out[count++] = &component->ik;
        }
        return count;
    }

    // ---- debug drawing

    void DrawIkDebug(scene::DebugDrawSink& sink, const IkRuntimeState& state)
    {
        const IkPoseModifier* modifier = state.modifier.Get();
        // Positions and results exist only after the modifier has run once, so there is nothing to
        // draw before that.
        if (state.status != IkStatus::Active || modifier == nullptr || !modifier->ran)
            return;
        // The chain sits inside the model it bends: drawn over everything, not depth-tested.
        const bool overlay = true;
        const core::Float4 chainColor(0.3f, 0.7f, 1.0f, 1.0f);
        const core::Float4 reached(0.2f, 0.9f, 0.3f, 1.0f);
        const core::Float4 missed(1.0f, 0.55f, 0.1f, 1.0f);
        // Capped at the size of the debug arrays, since the modifier's count may be larger than
        // what they hold.
        const u32 count = modifier->debugCount < kIkDebugBones ? modifier->debugCount : kIkDebugBones;
        const u32 group = modifier->debugGroup;
        for (u32 i = 0; i < count; ++i)
        {
            // Links stay inside a group (one leg) when the bones come in groups.
            const bool linked = i + 1 < count && (group == 0 || (i + 1) % group != 0);
            // With groups of three and six bones, the links are 0-1, 1-2, 3-4 and 4-5. Bone 2 is a
            // foot and bone 3 the next thigh, so no line joins them.
            if (linked)
                sink.Line(modifier->debugPositions[i], modifier->debugPositions[i + 1], chainColor, overlay);
            sink.WireSphere(modifier->debugPositions[i], 0.02f, chainColor, 8, overlay);
        }
        if (modifier->kind == IkKind::Foot)
        {
            const usize legs = modifier->legs.Size() < kMaxFootLegs ? modifier->legs.Size() : kMaxFootLegs;
            // The foot is the third bone of its leg, at positions 2 and 5 for two legs. The second
            // condition stops before a leg whose foot lies past the recorded bones.
            for (usize i = 0; i < legs && i * 3 + 2 < count; ++i)
            {
                const core::Float3 foot = modifier->debugPositions[i * 3 + 2];
                // A probe that hit draws a line from the ground point to the foot; one that missed
                // has no ground point, so the foot itself is marked in the other colour.
                if (modifier->probeHit[i])
                {
                    sink.Line(modifier->probeWorld[i], foot, reached, overlay);
                    sink.WireSphere(modifier->probeWorld[i], 0.04f, reached, 10, overlay);
                }
                else
                    sink.WireSphere(foot, 0.04f, missed, 10, overlay);
            }
            return;
        }
        sink.WireSphere(state.lastTarget, 0.05f, modifier->result.reached ? reached : missed, 12, overlay);
        // The line runs from the pole, or the up entity of an aim, to the second bone of the
        // chain, which is the bending joint in a two-bone one. A chain with a single bone has no
        // such position.
        if (state.hasPolePoint && count >= 2)
            sink.Line(state.polePoint, modifier->debugPositions[1], core::Float4(0.8f, 0.4f, 1.0f, 1.0f), overlay);
    }

    // ---- bone attachment

    void BoneAttachmentComponent::Serialize(core::Serializer& s) { s.Field("bone", bone); }

    BoneAttachmentStorage::BoneAttachmentStorage()
        : ComponentStorage<BoneAttachmentComponent>(core::StringView("bone_attachment"))
    {
        RegisterIkTypes();
    }

    // Places every attachment once per frame, parents first. Place computes its local transform
    // from the parent's world matrix, so an attachment that hangs below another one would
    // otherwise use where that parent was before it moved.
    void BoneAttachmentStorage::Update(u8 phase, f32)
    {
        if (phase != 4 || m_scene == nullptr)
            return;
        core::ProfileScope scope("Animation.BoneAttachment");
        scene::Scene& scene = *m_scene;
        // Resizing to zero drops last frame's entries, whose component pointers may no longer be
        // valid. The pointers gathered below are used only within this call.
        m_work.Resize(0);
        ForEach([this, &scene](BoneAttachmentComponent& component, scene::EntityHandle entity) {
            u32 depth = 0;
            // Counts the living ancestors, so a root has depth 0. The limit ends the walk even if
            // the parent links were to form a loop.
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
            // The strict comparison leaves equal depths in their original order: depths 2, 1, 3, 1
            // become 1, 1, 2, 3 with the two 1s not swapped.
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

    // Moves one entity to its bone. It looks up the animator, caches the bone for that skeleton,
    // builds the bone's world matrix from the skinning matrix and converts it to a local
    // transform. On any early return the entity keeps the transform it had.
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
        // A skeleton or pose that is not there yet only means waiting, so nothing is logged.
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
            // The skinning matrix includes the inverse bind pose. Multiplying by the bind matrix
            // cancels it and leaves the bone's animated matrix in model space. It is worked out
            // once per skeleton, since an inverse for every attachment in every frame would be
            // wasted.
            component.bindMatrix = bone != nullptr ? core::Float4x4::Inverse(bone->inverseBindPose) : core::Float4x4::Identity();
        }
        // Also covers an index past the matrices the animator delivered. The missing index is
        // cached, but this check runs each frame and ReportOff logs it only once.
        if (component.boneIndex < 0 || static_cast<usize>(component.boneIndex) >= skin.Size())
        {
            ReportOff(component, entity, BoneAttachmentStatus::BoneMissing, "its bone is not in the animator's skeleton");
            return;
        }
        component.status = BoneAttachmentStatus::Active;
        component.reportedStatus = BoneAttachmentStatus::Active;
        const core::Float4x4 model = core::Float4x4::Mul(component.bindMatrix, skin[static_cast<usize>(component.boneIndex)]);
        // Read left to right: from bone to model, then from model to world. The parent's inverse
        // then removes the parent's share, so that local times parent gives this same world
        // matrix. Without a living parent the world matrix is already the local one.
        const core::Float4x4 world = core::Float4x4::Mul(model, scene.ComputeWorldMatrix(lookup.modelEntity));
        const scene::EntityHandle parent = scene.GetParent(entity);
        const core::Float4x4 local = scene.IsAlive(parent)
                                         ? core::Float4x4::Mul(world, core::Float4x4::Inverse(scene.ComputeWorldMatrix(parent)))
                                         : world;
        scene.SetLocalTransform(entity, core::Transform::FromMatrix(local));
    }

    // Sets the status each time but logs only when it differs from the one last reported. Place
    // stores Active there on success, so a failure after a working spell is logged again.
    void BoneAttachmentStorage::ReportOff(BoneAttachmentComponent& component, scene::EntityHandle entity,
                                          BoneAttachmentStatus status, const char* reason)
    {
        component.status = status;
        if (status == component.reportedStatus)
            return;
        component.reportedStatus = status;
        core::Log(core::LogLevel::Warning, "Animation", "bone attachment on '{}' is off: {}", m_scene->GetName(entity), reason);
    }

    // Builds the reflection records for everything in this unit. The storage constructors all call
    // it, possibly from several threads, and call_once lets one of them do the work while the
    // others wait for it to finish.
    void RegisterIkTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // The core and scene types come first because the properties described below are made
            // of them.
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            core::DescribeEnum<AimBeyondLimits>(kNamespace, "AimBeyondLimits", &DescribeBeyondLimits);
            core::RegisterType<AimBeyondLimits>(core::kRuntimeOwnerId);
            core::DescribeValueType<TwoBoneIkComponent>(kNamespace, "TwoBoneIkComponent", &DescribeTwoBone);
            // The list elements and their array forms are described ahead of the components that
            // contain them: AimIkBone before AimIkComponent, FootIkLegBones before
            // FootIkComponent. Keep that order when adding a type.
            core::DescribeValueType<AimIkBone>(kNamespace, "AimIkBone", &DescribeAimBone);
            core::DescribeArrayElements<AimIkBone>();
            core::DescribeValueType<FootIkLegBones>(kNamespace, "FootIkLegBones", &DescribeLeg);
            core::DescribeArrayElements<FootIkLegBones>();
            core::DescribeValueType<FootIkComponent>(kNamespace, "FootIkComponent", &DescribeFoot);
            // The element records, for lookups by name.
            core::RegisterType<AimIkBone>(core::kRuntimeOwnerId);
            core::RegisterType<FootIkLegBones>(core::kRuntimeOwnerId);
            core::DescribeValueType<AimIkComponent>(kNamespace, "AimIkComponent", &DescribeAim);
            core::DescribeValueType<BoneAttachmentComponent>(kNamespace, "BoneAttachmentComponent", &DescribeAttachment);
        });
    }

    // The storage template's members are defined in this unit, so other units can link against
    // them only through these explicit instantiations. A new IK component type needs a line here
    // too.
    template class IkStorage<TwoBoneIkComponent>;
    template class IkStorage<AimIkComponent>;
    template class IkStorage<FootIkComponent>;
} // namespace animation
