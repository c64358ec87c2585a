// The per-frame passes of the skeletal and instanced-skinning storages, the skinning answers,
// mesh bindings, root motion, one-shot requests and the search for an entity's animator.

#include "Animation/AnimationComponents.h"

#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Physics/PhysicsStorages.h"
#include "Scene/Scene.h"

#include <cmath>
#include <utility>

namespace animation
{
    namespace
    {
        // Bounds the parent walks of ApplyRootMotion and FindAnimatorAround, so a very deep or
        // looping parent chain ends the search after 1024 entities instead of stalling the frame.
        constexpr u32 kMaxWalkUp = 1024;
        // Bounds the descendant search of FindAnimatorAround. When the limit is reached, the
        // answer rests on the entities visited so far.
        constexpr u32 kMaxWalkDown = 65536;

        // v turned by the rotation and scale rows of m (the translation row is not used).
        core::Float3 TurnBy(const core::Float3& v, const core::Float4x4& m)
        {
            // Rows act as the images of the axes, and scale is kept: with a matrix that only
            // scales by 2, (1, 0, 0) becomes (2, 0, 0). Callers that need a direction of length
            // one must normalize the result.
            return core::Float3(v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
                                v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2));
        }

        // The first meshEntities entry naming a live entity, else the animated entity.
        scene::EntityHandle ModelEntity(scene::Scene& scene, scene::EntityHandle animated,
                                        core::Span<const scene::EntityRef> meshEntities)
        {
            // Being alive is enough here; the entity is not checked for a mesh. List order
            // matters, because the first live entry sets the frame in which root motion is read.
            for (const scene::EntityRef& ref : meshEntities)
            {
                scene::EntityHandle e = scene.FindByGuid(ref.id);
                if (scene.IsAlive(e))
                    return e;
            }
            return animated;
        }

        // The result is a view into refs, so it must not outlive the array or a change of its
        // size.
        core::Span<const scene::EntityRef> Spanned(const core::Array<scene::EntityRef>& refs)
        {
            return core::Span<const scene::EntityRef>(refs.Data(), refs.Size());
        }

        // The request of the entity's graph record, else of its skeletal record.
        OneShotRequest* FindOneShotRequest(scene::Scene& scene, scene::EntityHandle entity)
        {
            // The graph record wins when an entity has both. FindOneShotPlayer, RootMotionOf and
            // FindAnimatorAt keep the same order, so that a request and its player belong to the
            // same record.
            if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
            {
                if (AnimationGraphComponent* record = graphs->Get(entity))
                    return &record->oneShot;
            }
            if (auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>())
            {
                if (SkeletalAnimationComponent* record = skeletal->Get(entity))
                    return &record->oneShot;
            }
            return nullptr;
        }

        // The one-shot player of the entity's runtime; the graph record has none until it gets a
        // graph runtime, and then answers before the skeletal record.
        OneShotPlayer* FindOneShotPlayer(scene::Scene& scene, scene::EntityHandle entity)
        {
            if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
            {
                // A graph record without an instance answers null and does not fall through to the
                // skeletal animator, whose player would not match the request found by
                // FindOneShotRequest.
                if (AnimationGraphComponent* record = graphs->Get(entity))
                    return record->instance ? &record->instance->OneShot() : nullptr;
            }
            Animator* animator = FindSkeletalAnimator(scene, entity);
            return animator != nullptr ? &animator->OneShot() : nullptr;
        }
    } // namespace

    // ---- one-shot requests

    void OneShotRequest::Start(OneShotPlayer& player)
    {
        // Runs in each playing pass. A request whose clip is not loaded yet stays pending and is
        // tried again in the next pass, so PlayOneShot may be called before the asset is ready.
        if (!pending)
            return;
        AnimationClip* loaded = clip.Get();
        if (loaded == nullptr)
            return;
        OneShotParams params;
        params.speed = speed;
        params.blendIn = blendIn;
        params.blendOut = blendOut;
        params.loops = loops;
        player.Play(loaded, params);
        // The started clip is remembered apart from the requested one, because PlayOneShot may
        // point clip at another asset while this one still plays.
        startedInstance = loaded;
        startedClip = clip.Id();
        pending = false;
        reportEnd = true;
    }

    // Queues at most one event for each start: reportEnd is set by Start and cleared here. The
    // event carries startedClip, so when A ends while a request for B still waits for its asset,
    // the end of A is reported under A's id.
    void OneShotRequest::ReportEnd(bool ended, scene::EntityHandle entity, core::Array<PendingAnimationEvent>& events)
    {
        if (!ended || !reportEnd)
            return;
        events.PushBack(PendingAnimationEvent{entity, startedClip});
        reportEnd = false;
    }

    // ---- mesh bindings

    void RefreshMeshBindings(MeshBindingMap& map, scene::Scene& scene, scene::ComponentStorage<void>& meshes,
                             core::Span<const scene::EntityRef> meshEntities, scene::EntityHandle animated)
    {
        // A non-empty list replaces the default: the animated entity's own mesh is then bound only
        // if it is listed. Entries that resolve to nothing or have no mesh are skipped.
        if (!meshEntities.IsEmpty())
        {
            for (const scene::EntityRef& ref : meshEntities)
            {
                scene::EntityHandle e = scene.FindByGuid(ref.id);
                // The key is the entity index, so a mesh claimed by two records goes to the one
                // handled last. The full handle is stored too, which lets the readers detect an
                // index that now belongs to another entity.
                if (e.IsValid() && meshes.Has(e))
                    map.InsertOrAssign(e.index, MeshBinding{e, animated});
            }
            return;
        }
        if (meshes.Has(animated))
            map.InsertOrAssign(animated.index, MeshBinding{animated, animated});
    }

    // ---- root motion

    physics::CharacterMover* FindCharacterMover(scene::Scene& scene)
    {
        // The first system that answers the query is used. The cast from void* relies on
        // QueryCharacterInterface returning a pointer to exactly a physics::CharacterMover.
        for (scene::SceneSystem* system : scene.Systems())
        {
            if (void* mover = system->QueryCharacterInterface())
                return static_cast<physics::CharacterMover*>(mover);
        }
        return nullptr;
    }

    // Zeroes the velocity root motion last set, since the character would otherwise keep being
    // told to move. It acts on the mover only while characterDriven is set, so a velocity set by
    // other code is left alone, and calling it again does nothing more.
    void ReleaseCharacterMotion(scene::Scene& scene, RootMotionState& state)
    {
        if (state.characterDriven && scene.IsAlive(state.character))
        {
            if (physics::CharacterMover* mover = FindCharacterMover(scene))
                mover->SetMoveVelocity(state.character, core::Float3(0.0f, 0.0f, 0.0f));
        }
        state.characterDriven = false;
        state.character = scene::EntityHandle::Invalid();
    }

    // Turns the entity about the given world-space up direction by yaw, editing only its local
    // rotation.
    void ApplyRootMotionYaw(scene::Scene& scene, scene::EntityHandle entity, f32 yaw, core::Float3 up)
    {
        if (yaw == 0.0f || !scene.IsAlive(entity))
            return;
        // The turn is combined with the entity's own rotation, so the world axis is first brought
        // into the entity's space through the inverse world matrix.
        core::Float3 axis = TurnBy(up, core::Float4x4::Inverse(scene.ComputeWorldMatrix(entity)));
        f32 lengthSquared = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
        // Scale changes the axis length: under a uniform scale of 2, (0, 1, 0) arrives as (0, 0.5,
        // 0), with squared length 0.25 and length 0.5, and is divided back to (0, 1, 0). Below a
        // length of about 1e-6 the division would be meaningless, so the local Y axis stands in.
        if (lengthSquared > 1e-12f)
        {
            f32 length = std::sqrt(lengthSquared);
            axis = core::Float3(axis.x / length, axis.y / length, axis.z / length);
        }
        else
            axis = core::Float3(0.0f, 1.0f, 0.0f);
        core::Quaternion turn = core::Quaternion::FromAxisAngle(axis, yaw);
        core::Transform local = scene.GetLocalTransform(entity);
        // Normalizing after each product keeps rounding errors from building up over many frames
        // of small turns.
        local.rotation = core::Quaternion::Normalized(core::Quaternion::Mul(local.rotation, turn));
        scene.SetLocalTransform(entity, local);
    }

    void ApplyRootMotion(scene::Scene& scene, scene::EntityHandle animated, core::Span<const scene::EntityRef> meshEntities,
                         const scene::EntityRef& target, RootMotionMode mode, RootMotionState& state,
                         const RootMotionDelta& delta, f32 dt)
    {
        // The clip's motion is expressed in the model's space, so the mesh entity's world matrix,
        // not necessarily that of the animated entity, turns it into world space.
        scene::EntityHandle reference = ModelEntity(scene, animated, meshEntities);
        core::Float4x4 m = scene.ComputeWorldMatrix(reference);
        // The model's scale applies to the motion too: a step of 100 units on a model scaled by
        // 0.01 becomes 1 world unit.
        core::Float3 w = TurnBy(delta.translation, m);
        // The reading is stored before the mode is looked at, so RootMotionOf reports it in every
        // mode, even when nothing is moved.
        state.delta = w;
        state.yaw = delta.yaw;
        // The model's Y axis in world space, which serves as the yaw axis. Its length is still
        // that of the model's scale; ApplyRootMotionYaw normalizes it.
        core::Float3 up(m(1, 0), m(1, 1), m(1, 2));
        // A switch away from Character mode must stop the character, or it would go on with the
        // last velocity it was given.
        if (mode != RootMotionMode::Character)
            ReleaseCharacterMotion(scene, state);

        if (mode == RootMotionMode::Entity)
        {
            scene::EntityHandle moved = animated;
            // A target left at the default id means that the animated entity moves itself.
            if (!(target.id == core::Guid()))
            {
                moved = scene.FindByGuid(target.id);
                // A target that is gone moves nothing; it does not fall back to the animated entity.
                if (!scene.IsAlive(moved))
                    return;
            }
            core::Float3 local = w;
            scene::EntityHandle parent = scene.GetParent(moved);
            // Local positions are relative to the parent, so the world step goes through the
            // parent's inverse: under a parent scaled by 2, a world step of 1 becomes a local step
            // of 0.5. Without a live parent, world and local steps are the same.
            if (scene.IsAlive(parent))
                local = TurnBy(w, core::Float4x4::Inverse(scene.ComputeWorldMatrix(parent)));
            core::Transform transform = scene.GetLocalTransform(moved);
            transform.position = core::Float3(transform.position.x + local.x, transform.position.y + local.y,
                                              transform.position.z + local.z);
            scene.SetLocalTransform(moved, transform);
            ApplyRootMotionYaw(scene, moved, state.yaw, up);
            return;
        }
        if (mode == RootMotionMode::Character)
        {
            physics::CharacterMover* mover = FindCharacterMover(scene);
            if (mover == nullptr)
            {
                // With no mover there is nothing to send to; the call still resets characterDriven
                // and character, so the state does not claim a character that is no longer driven.
                ReleaseCharacterMotion(scene, state);
                return;
            }
            scene::EntityHandle found;
            scene::EntityHandle e = animated;
            // The search starts at the animated entity itself and climbs, so the nearest character
            // wins. This suits a model that is a child of its character.
            for (u32 visited = 0; visited < kMaxWalkUp && scene.IsAlive(e); ++visited)
            {
                if (mover->HasCharacter(e))
                {
                    found = e;
                    break;
                }
                e = scene.GetParent(e);
            }
            if (!found.IsValid())
            {
                ReleaseCharacterMotion(scene, state);
                return;
            }
            // When the hierarchy changed and another character is now nearest, the old one is
            // stopped first; after the state is overwritten below, nothing would remember to stop
            // it.
            if (state.characterDriven && !(state.character == found))
                ReleaseCharacterMotion(scene, state);
            core::Float3 velocity(0.0f, 0.0f, 0.0f);
            // The mover takes a velocity, so the step is divided by the frame time: 0.05 units in
            // 0.02 seconds gives 2.5 units per second. The vertical part is dropped. A zero dt
            // gives zero velocity instead of a division by zero.
            if (dt > 0.0f)
                velocity = core::Float3(w.x / dt, 0.0f, w.z / dt);
            mover->SetMoveVelocity(found, velocity);
            state.characterDriven = true;
            state.character = found;
            // Only the translation goes through the mover; the turn is written straight to the
            // character entity's transform.
            ApplyRootMotionYaw(scene, found, state.yaw, up);
        }
        // Ignore and Manual move nothing; the state keeps the reading.
    }

    // ---- the skeletal pass

    void SkeletalAnimationStorage::Update(u8 phase, f32 dt)
    {
        // Phase 4 does the animation work, and phase 6 only brings late pose changes up to date.
        // Other phases do nothing.
        if (m_scene == nullptr)
            return;
        if (phase == 6)
        {
            // A pose changed after the pass (a script setting the time, say) gets its matrices
            // now, so that the extraction's reads find every bound pose current.
            ForEach([](SkeletalAnimationComponent& record, scene::EntityHandle) {
                // The matrices are read later through the const GetSkinPose, which does not
                // compute them, so the call is made here for its effect and its result is dropped.
                if (record.animator && record.animator->IsPoseDirty())
                    static_cast<void>(record.animator->SkinMatrices());
            });
            return;
        }
        if (phase != 4)
            return;
        scene::ComponentStorage<void>* meshes = m_scene->FindStorageByName(core::StringView("mesh"));
        // Without a mesh storage the whole pass is skipped, so clips do not advance either.
        if (meshes == nullptr)
            return;
        core::ProfileScope scope("Animation.Skeletal");
        // Bindings are rebuilt from nothing in each pass, which drops those of removed records,
        // destroyed meshes and edited entity lists.
        m_bindings.Clear();
        ForEach([this, dt, meshes](SkeletalAnimationComponent& record, scene::EntityHandle entity) {
            UpdateRecord(record, entity, dt, meshes);
        });
    }

    void SkeletalAnimationStorage::UpdateRecord(SkeletalAnimationComponent& record, scene::EntityHandle entity, f32 dt,
                                                scene::ComponentStorage<void>* meshes)
    {
        scene::Scene& scene = *m_scene;
        // Binding comes before the early returns below, so an inactive entity that already has an
        // animator still answers GetSkinPose with its last matrices.
        RefreshMeshBindings(m_bindings, scene, *meshes, Spanned(record.meshEntities), entity);
        if (!scene.IsActive(entity))
        {
            ReleaseCharacterMotion(scene, record.rootMotionState);
            return;
        }
        Skeleton* skeleton = record.skeleton.Get();
        if (skeleton == nullptr)
        {
            ReleaseCharacterMotion(scene, record.rootMotionState);
            return;
        }
        // An animator is built for one skeleton, so another skeleton instance needs a new one.
        // Clearing appliedClip makes the clip count as changed, and an auto-playing record starts
        // it again on the new animator.
        if (!record.animator || record.animatorSkeleton.Get() != skeleton)
        {
            record.animator = core::MakeUnique<Animator>(core::DefaultAllocator(), skeleton);
            record.animatorSkeleton = skeleton;
            record.appliedClip = nullptr;
            if (!record.animator)
                return;
        }
        Animator& animator = *record.animator;
        AnimationClip* clip = record.clip.Get();
        bool playing = scene.IsPlaying();
        // While the scene is not playing, no clip is started and no time advances, and a driven
        // character is let go.
        if (!playing)
            ReleaseCharacterMotion(scene, record.rootMotionState);
        else if (clip != record.appliedClip.Get())
        {
            // The clip is marked as applied even when autoPlay is off, so turning autoPlay on
            // later does not start it by itself; only another clip change does.
            record.appliedClip = clip;
            if (record.autoPlay && clip != nullptr)
            {
                animator.Play(clip, record.pendingBlend);
                // The start time applies only to a hard cut. With a blend of 0.2 seconds the new
                // clip begins where Play puts it, whatever startTime says.
                if (record.startTime != 0.0f && !(record.pendingBlend > 0.0f))
                    animator.SetTime(record.startTime);
            }
            // The blend time serves one clip change only; later changes cut hard unless
            // SetSkeletalClipBlended sets it again.
            record.pendingBlend = 0.0f;
        }
        // Other code can change the animator's clip directly, so the record follows what the
        // animator reports. The cast is needed because Clip() returns a pointer to const.
        if (animator.Clip() != record.playingClip.Get())
            record.playingClip = const_cast<AnimationClip*>(animator.Clip());
        animator.speed = record.speed;
        if (playing)
        {
            // The order matters: a request started here already gets this frame's dt, and the
            // finished flag and the root motion are taken after Advance so that they describe this
            // frame.
            record.oneShot.Start(animator.OneShot());
            animator.Advance(dt);
            record.oneShot.ReportEnd(animator.TakeOneShotFinished(), entity, m_events);
            RootMotionDelta delta = animator.TakeRootMotion();
            ApplyRootMotion(scene, entity, Spanned(record.meshEntities), record.rootMotionTarget, record.rootMotion,
                            record.rootMotionState, delta, dt);
        }
        // Runs outside playing as well, so a stopped scene still has matrices for its current
        // pose.
        static_cast<void>(animator.SkinMatrices());
    }

    bool SkeletalAnimationStorage::GetSkinPose(scene::EntityHandle entity, scene::SkinPose& out) const
    {
        const MeshBinding* binding = m_bindings.Find(entity.index);
        // An index can be reused by a later entity, so the stored handle must match the whole
        // handle asked for.
        if (binding == nullptr || !(binding->mesh == entity))
            return false;
        u32 position = Find(binding->animated);
        if (position == kNone)
            return false;
        // The animated entity is looked up again because its record may have been removed since
        // the bindings were built.
        const SkeletalAnimationComponent& record = m_components.Data()[position];
        if (!record.animator)
            return false;
        core::Span<const core::Float4x4> current = record.animator->CurrentSkinMatrices();
        core::Span<const core::Float4x4> previous = record.animator->PreviousSkinMatrices();
        out.current = current.Data();
        // Previous matrices are offered only when their count matches the current one; otherwise
        // the reader gets null instead of an array of another length. All pointers refer to the
        // animator's own data and must be used before the pose is recomputed or the animator
        // replaced.
        out.previous = previous.Size() == current.Size() ? previous.Data() : nullptr;
        out.count = static_cast<u32>(current.Size());
        return true;
    }

    // ---- the instanced skinning pass

    void InstancedSkinningStorage::Update(u8 phase, f32 dt)
    {
        if (phase != 4 || m_scene == nullptr)
            return;
        scene::ComponentStorage<void>* instanced = m_scene->FindStorageByName(core::StringView("instanced_mesh"));
        if (instanced == nullptr)
            return;
        core::ProfileScope scope("Animation.InstancedSkinning");
        m_bindings.Clear();
        ForEach([this, dt, instanced](InstancedSkinningComponent& record, scene::EntityHandle entity) {
            // The record is updated first because BindTargets looks at the bone count and palette
            // this leaves behind. A record that is skipped as inactive keeps its last palette and
            // therefore stays bound.
            UpdateRecord(record, entity, dt);
            BindTargets(record, entity, instanced);
        });
    }

    void InstancedSkinningStorage::UpdateRecord(InstancedSkinningComponent& record, scene::EntityHandle entity, f32 dt)
    {
        scene::Scene& scene = *m_scene;
        if (!scene.IsActive(entity))
            return;
        Skeleton* skeleton = record.skeleton.Get();
        if (skeleton == nullptr)
            return;
        u32 clipCount = static_cast<u32>(record.clips.Size());
        u32 poseCount = record.poseCount;
        if (clipCount == 0 || poseCount == 0)
            return;
        i32 bones = skeleton->BoneCount();
        if (bones <= 0)
            return;
        u32 boneCount = static_cast<u32>(bones);
        // Counts from a document: the product is taken in 64 bits and bounded before anything is sized.
        u64 totalMatrices = static_cast<u64>(clipCount) * poseCount * boneCount;
        if (totalMatrices > kMaxPaletteMatrices)
        {
            // The flag limits this to one warning for as long as the record stays over the limit;
            // once it fits, the flag is cleared and a later excess is reported again.
            if (!record.warnedOverLimit)
                core::Log(core::LogLevel::Warning, "Animation", "'{}': instanced skinning needs {} matrices - over the limit, skipped",
                          scene.GetName(entity), totalMatrices);
            record.warnedOverLimit = true;
            // Nothing of an older shape is handed out any more.
            record.palette.Clear();
            record.previousPalette.Clear();
            // Zero counts together with the empty palettes make BindTargets and GetPalette refuse
            // the record.
            record.boneCount = 0;
            record.clipCount = 0;
            record.posesPerClip = 0;
            return;
        }
        record.warnedOverLimit = false;

        // Last pass's matrices become the previous palette without being copied. The other buffer
        // takes their place and is overwritten in full below.
        std::swap(record.palette, record.previousPalette);
        record.boneCount = boneCount;
        record.clipCount = clipCount;
        record.posesPerClip = poseCount;
        record.palette.Resize(static_cast<usize>(totalMatrices));
        record.localPose.Resize(boneCount);
        record.clipTimes.Resize(clipCount);
        core::Span<core::Transform> pose(record.localPose.Data(), record.localPose.Size());
        f32 step = dt * record.speed;
        for (u32 j = 0; j < clipCount; ++j)
        {
            const AnimationClip* clip = record.clips[j].Get();
            // A missing clip or one without length counts as one second long, so the wrap never
            // works with a zero duration.
            f32 duration = clip != nullptr && clip->duration > 0.0f ? clip->duration : 1.0f;
            f32 time = record.clipTimes[j] + step;
            // The wrap takes whole durations at once, so a huge step costs no more than a small one.
            time = std::isfinite(time) ? WrapTime(time, duration) : 0.0f;
            record.clipTimes[j] = time;
            for (u32 k = 0; k < poseCount; ++k)
            {
                // Matrices are laid out by clip, then pose, then bone. With 4 poses per clip and
                // 30 bones, pose 2 of clip 1 starts at (1 * 4 + 2) * 30 = 180.
                core::Float4x4* block = record.palette.Data() + (static_cast<usize>(j) * poseCount + k) * boneCount;
                if (clip != nullptr)
                {
                    // Poses are spread evenly over the clip and shifted by its time. For a
                    // duration of 2, 4 poses and time 1.5, the raw times 1.5, 2, 2.5 and 3 become
                    // 1.5, 0, 0.5 and 1. One subtraction is enough because both the offset and the
                    // wrapped time stay below the duration.
                    f32 t = static_cast<f32>(k) / static_cast<f32>(poseCount) * duration + time;
                    if (t >= duration)
                        t -= duration;
                    AnimationClip::Sample(*clip, *skeleton, t, pose);
                }
                else
                {
                    // A clip that is not loaded still fills its blocks, with the bind pose, so the
                    // positions of the other clips do not shift and no old matrices show through.
                    for (u32 b = 0; b < boneCount; ++b)
                        pose[b] = skeleton->Bone(static_cast<i32>(b))->bindPose;
                }
                skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(pose.Data(), pose.Size()),
                                              core::Span<core::Float4x4>(block, boneCount));
            }
        }
        // The first pass of a shape has no earlier poses: the previous palette repeats the current.
        if (record.previousPalette.Size() != record.palette.Size())
            record.previousPalette = record.palette;
    }

    void InstancedSkinningStorage::BindTargets(const InstancedSkinningComponent& record, scene::EntityHandle entity,
                                               scene::ComponentStorage<void>* instancedMeshes)
    {
        // A record that has not produced a palette binds nothing, so its meshes find no entry in
        // GetPalette.
        if (record.boneCount == 0 || record.palette.IsEmpty())
            return;
        if (record.targets.IsEmpty())
        {
            if (instancedMeshes->Has(entity))
                m_bindings.InsertOrAssign(entity.index, MeshBinding{entity, entity});
            return;
        }
        // All listed targets share this one palette. A target named by several records goes to the
        // one handled last.
        for (const scene::EntityRef& ref : record.targets)
        {
            scene::EntityHandle target = m_scene->FindByGuid(ref.id);
            if (target.IsValid() && instancedMeshes->Has(target))
                m_bindings.InsertOrAssign(target.index, MeshBinding{target, entity});
        }
    }

    bool InstancedSkinningStorage::GetPalette(scene::EntityHandle entity, scene::PaletteView& out) const
    {
        const MeshBinding* binding = m_bindings.Find(entity.index);
        if (binding == nullptr || !(binding->mesh == entity))
            return false;
        u32 position = Find(binding->animated);
        if (position == kNone)
            return false;
        const InstancedSkinningComponent& record = m_components.Data()[position];
        // The shape is checked again at reading time, because both arrays are handed out under one
        // set of counts and must have the same length.
        if (record.boneCount == 0 || record.palette.IsEmpty() || record.previousPalette.Size() != record.palette.Size())
            return false;
        out.palette = record.palette.Data();
        out.previousPalette = record.previousPalette.Data();
        out.boneCount = record.boneCount;
        // The total over all clips: 3 clips with 4 poses each give 12.
        out.poseCount = record.clipCount * record.posesPerClip;
        out.clipCount = record.clipCount;
        out.posesPerClip = record.posesPerClip;
        return true;
    }

    // ---- script-facing operations

    Animator* FindSkeletalAnimator(scene::Scene& scene, scene::EntityHandle entity)
    {
        // Null covers three cases: no storage, no record, and a record whose animator has not been
        // built yet by the skeletal pass.
        auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>();
        SkeletalAnimationComponent* record = skeletal != nullptr ? skeletal->Get(entity) : nullptr;
        return record != nullptr ? record->animator.Get() : nullptr;
    }

    bool PlayClipOf(scene::Scene& scene, scene::EntityHandle entity)
    {
        auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>();
        SkeletalAnimationComponent* record = skeletal != nullptr ? skeletal->Get(entity) : nullptr;
        // The animator is created by the pass, so a call before the entity's first successful pass
        // returns false and changes nothing.
        if (record == nullptr || !record->animator)
            return false;
        AnimationClip* clip = record->clip.Get();
        record->animator->SetClip(clip, true);
        record->playingClip = clip;
        return true;
    }

    void SetSkeletalClip(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& clip,
                         resource::ResourceManager* resources)
    {
        auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>();
        SkeletalAnimationComponent* record = skeletal != nullptr ? skeletal->Get(entity) : nullptr;
        if (record == nullptr)
            return;
        // Only the reference changes here. The next playing pass sees that the clip differs from
        // appliedClip and starts it if autoPlay is on. Without a resource manager the id is set
        // but not resolved here.
        record->clip.SetId(clip);
        if (resources != nullptr)
            record->clip.Resolve(*resources);
    }

    void SetSkeletalClipBlended(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& clip, f32 blendSeconds,
                                resource::ResourceManager* resources)
    {
        auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>();
        SkeletalAnimationComponent* record = skeletal != nullptr ? skeletal->Get(entity) : nullptr;
        if (record == nullptr)
            return;
        // Stored before the clip is changed, so the pass that notices the new clip finds the blend
        // time with it. Negative values and NaN become 0, a hard cut.
        record->pendingBlend = blendSeconds > 0.0f ? blendSeconds : 0.0f;
        SetSkeletalClip(scene, entity, clip, resources);
    }

    void PlayOneShot(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& clip, const OneShotParams& params,
                     resource::ResourceManager* resources)
    {
        OneShotRequest* request = FindOneShotRequest(scene, entity);
        // Invalid calls leave an earlier request untouched. A valid one overwrites a request that
        // has not started yet, so only the latest is played.
        if (request == nullptr || clip == core::Guid() || resources == nullptr)
            return;
        request->clip.SetId(clip);
        request->clip.Resolve(*resources);
        request->speed = params.speed;
        request->blendIn = params.blendIn > 0.0f ? params.blendIn : 0.0f;
        request->blendOut = params.blendOut > 0.0f ? params.blendOut : 0.0f;
        request->loops = params.loops;
        // Nothing plays yet: the flag hands the request to OneShotRequest::Start, which waits
        // until the clip is loaded.
        request->pending = true;
    }

    void StopOneShot(scene::Scene& scene, scene::EntityHandle entity, f32 blendOut)
    {
        OneShotRequest* request = FindOneShotRequest(scene, entity);
        if (request == nullptr)
            return;
        // Both halves are needed: clearing the flag cancels a request still waiting for its clip,
        // and the player is stopped in case an earlier one is running.
        request->pending = false;
        if (OneShotPlayer* player = FindOneShotPlayer(scene, entity))
            player->Stop(blendOut > 0.0f ? blendOut : 0.0f);
    }

    bool IsPlayingOneShot(scene::Scene& scene, scene::EntityHandle entity)
    {
        OneShotRequest* request = FindOneShotRequest(scene, entity);
        if (request == nullptr)
            return false;
        // A waiting request counts as playing, so a caller that polls right after PlayOneShot does
        // not take the loading time for the end.
        if (request->pending)
            return true;
        OneShotPlayer* player = FindOneShotPlayer(scene, entity);
        return player != nullptr && player->IsPlaying();
    }

    RootMotionState RootMotionOf(scene::Scene& scene, scene::EntityHandle entity)
    {
        // Returns a copy of the last reading, or a default state when the entity has neither
        // record.
        if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
        {
            if (AnimationGraphComponent* record = graphs->Get(entity))
                return record->rootMotionState;
        }
        if (auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>())
        {
            if (SkeletalAnimationComponent* record = skeletal->Get(entity))
                return record->rootMotionState;
        }
        return RootMotionState();
    }

    // ---- the animator serving an entity

    bool FindAnimatorAt(scene::Scene& scene, scene::EntityHandle entity, AnimatorLookup& out)
    {
        // A record is enough for success: modifiers may be null while the runtime does not exist,
        // and skeleton may be null too. When nothing is found, out is left untouched, which
        // FindAnimatorAround depends on.
        if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
        {
            if (AnimationGraphComponent* record = graphs->Get(entity))
            {
                out.animatorEntity = entity;
                out.modifiers = record->instance ? &record->instance->PoseModifiers() : nullptr;
                out.skeleton = record->skeleton.Get();
                out.modelEntity = ModelEntity(scene, entity, Spanned(record->meshEntities));
                return true;
            }
        }
        if (auto* skeletal = scene.GetSystem<SkeletalAnimationStorage>())
        {
            if (SkeletalAnimationComponent* record = skeletal->Get(entity))
            {
                out.animatorEntity = entity;
                out.modifiers = record->animator ? &record->animator->Modifiers() : nullptr;
                out.skeleton = record->skeleton.Get();
                out.modelEntity = ModelEntity(scene, entity, Spanned(record->meshEntities));
                return true;
            }
        }
        return false;
    }

    // Returns 1 for a match, 0 for none and 2 when several descendants match. The entity and its
    // ancestors come first, and the nearest wins outright; descendants are searched only when that
    // fails.
    i32 FindAnimatorAround(scene::Scene& scene, scene::EntityHandle entity, AnimatorProbe probe, AnimatorLookup& out)
    {
        scene::EntityHandle e = entity;
        for (u32 tried = 0; tried < kMaxWalkUp && scene.IsAlive(e); ++tried)
        {
            if (probe(scene, e, out))
                return 1;
            e = scene.GetParent(e);
        }
        scene::EntityHandle found;
        scene::EntityHandle c = scene.IsAlive(entity) ? scene.GetFirstChild(entity) : scene::EntityHandle::Invalid();
        for (u32 visits = 0; visits < kMaxWalkDown && scene.IsAlive(c); ++visits)
        {
            if (probe(scene, c, out))
            {
                // The search goes on after the first match to learn whether it is the only one. By
                // then the probe has overwritten out, so with a result of 2 its content should not
                // be used.
                if (scene.IsAlive(found))
                    return 2;
                found = c;
            }
            scene::EntityHandle child = scene.GetFirstChild(c);
            if (scene.IsAlive(child))
            {
                c = child;
                continue;
            }
            // A leaf climbs until some ancestor has a next sibling. With children A and B under
            // the entity, and A1 under A, the order is A, A1, B; from B the climb reaches the
            // entity and the search ends, so the entity's own siblings are never visited.
            while (scene.IsAlive(c) && !(c == entity) && !scene.IsAlive(scene.GetNextSibling(c)))
                c = scene.GetParent(c);
            if (scene.IsAlive(c) && !(c == entity))
                c = scene.GetNextSibling(c);
            else
                break;
        }
        return scene.IsAlive(found) ? 1 : 0;
    }
} // namespace animation
