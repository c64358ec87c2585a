// The "Animation.Graph" pass: each frame it makes or replaces the graph instances, advances the
// active ones while the scene plays, hands over one-shots, applies root motion and keeps the skin
// matrices current; and the graph parameters scripts set by name.

#include "Animation/AnimationComponents.h"

#include "Core/Profiler/Profiler.h"
#include "Scene/Scene.h"

namespace animation
{
    namespace
    {
        // Once per frame, in a single phase, each graph component is bound to its meshes, given an
        // instance that matches its skeleton and graph, and advanced if the scene is playing. The
        // bindings map a mesh entity back to the component that animates it, and GetSkinPose uses
        // them to find the matrices the update left behind. The update therefore has to run before
        // poses are read. The free functions at the end reach the same instances by entity, to set
        // parameters between updates.
        core::Span<const scene::EntityRef> Spanned(const core::Array<scene::EntityRef>& refs)
        {
            return core::Span<const scene::EntityRef>(refs.Data(), refs.Size());
        }

        // Null when the scene has no graph storage, the entity has no graph component, or its
        // instance has not been made yet.
        AnimationGraphInstance* InstanceOf(scene::Scene& scene, scene::EntityHandle entity)
        {
            if (auto* graphs = scene.GetSystem<AnimationGraphStorage>())
            {
                if (AnimationGraphComponent* record = graphs->Get(entity))
                    return record->instance.Get();
            }
            return nullptr;
        }
    } // namespace

    void AnimationGraphStorage::Update(u8 phase, f32 dt)
    {
        if (phase != 4 || m_scene == nullptr)
            return;
        scene::ComponentStorage<void>* meshes = m_scene->FindStorageByName(core::StringView("mesh"));
        if (meshes == nullptr)
            return;
        core::ProfileScope scope("Animation.Graph");
        // Rebuilt from nothing each frame, so meshes that no longer belong to a component drop
        // out.
        m_bindings.Clear();
        ForEach([this, dt, meshes](AnimationGraphComponent& record, scene::EntityHandle entity) {
            UpdateRecord(record, entity, dt, meshes);
        });
    }

    void AnimationGraphStorage::UpdateRecord(AnimationGraphComponent& record, scene::EntityHandle entity, f32 dt,
                                             scene::ComponentStorage<void>* meshes)
    {
        scene::Scene& scene = *m_scene;
        // Done before the early returns, so an inactive component's meshes stay bound and
        // GetSkinPose can still find its last matrices.
        RefreshMeshBindings(m_bindings, scene, *meshes, Spanned(record.meshEntities), entity);
        if (!scene.IsActive(entity))
        {
            // Whenever this component stops driving the entity, the root motion state must be
            // released. The exits for missing assets, an inactive component and a stopped scene do
            // the same.
            ReleaseCharacterMotion(scene, record.rootMotionState);
            return;
        }
        Skeleton* skeleton = record.skeleton.Get();
        AnimationGraph* graph = record.graph.Get();
        if (skeleton == nullptr || graph == nullptr)
        {
            ReleaseCharacterMotion(scene, record.rootMotionState);
            return;
        }
        // An instance is tied to the skeleton and graph it was built from, so a change of either
        // replaces it. The new one starts with the graph's default parameters and states, and
        // values set earlier are lost.
        if (!record.instance || record.instanceSkeleton.Get() != skeleton || record.instanceGraph.Get() != graph)
        {
            core::UniquePtr<AnimationGraphInstance> made =
                core::MakeUnique<AnimationGraphInstance>(core::DefaultAllocator(), graph, skeleton);
            record.instance = static_cast<core::UniquePtr<AnimationGraphInstance>&&>(made);
            // Holding references to the assets used also keeps the comparison above reliable, as a
            // new asset cannot take the address of one still held.
            record.instanceSkeleton = core::Ref<Skeleton>(skeleton);
            record.instanceGraph = core::Ref<AnimationGraph>(graph);
            if (!record.instance)
                return;
        }
        AnimationGraphInstance& instance = *record.instance;
        // The instance is kept, so switching the component on again resumes where it stopped.
        if (!record.active)
        {
            ReleaseCharacterMotion(scene, record.rootMotionState);
            return;
        }
        if (scene.IsPlaying())
        {
            // Started before Update so that the one-shot shows in this very frame. Its end can
            // only be reported after Update, which is what detects it.
            record.oneShot.Start(instance.OneShot());
            instance.Update(dt);
            record.oneShot.ReportEnd(instance.TakeOneShotFinished(), entity, m_events);
            // Taken after each Update, so the delta covers exactly this frame's dt.
            RootMotionDelta delta = instance.TakeRootMotion();
            ApplyRootMotion(scene, entity, Spanned(record.meshEntities), record.rootMotionTarget, record.rootMotion,
                            record.rootMotionState, delta, dt);
        }
        else
            ReleaseCharacterMotion(scene, record.rootMotionState);
        // Called for its effect: GetSkinPose is const and reads the matrices without computing
        // them. It also runs when the scene is not playing, so a new instance shows its bind pose.
        static_cast<void>(instance.SkinMatrices());
    }

    // Gives pointers into the instance's own arrays, not copies. They hold only while the instance
    // lives, and a later update changes what they show. On false, out is not touched.
    bool AnimationGraphStorage::GetSkinPose(scene::EntityHandle entity, scene::SkinPose& out) const
    {
        const MeshBinding* binding = m_bindings.Find(entity.index);
        // The table is keyed by the index alone, so the full handle is compared to reject another
        // entity with the same index.
        if (binding == nullptr || !(binding->mesh == entity))
            return false;
        u32 position = Find(binding->animated);
        if (position == kNone)
            return false;
        const AnimationGraphComponent& record = m_components.Data()[position];
        if (!record.instance)
            return false;
        core::Span<const core::Float4x4> current = record.instance->CurrentSkinMatrices();
        core::Span<const core::Float4x4> previous = record.instance->PreviousSkinMatrices();
        out.current = current.Data();
        // Without a previous set of the same size, null tells the reader that there is none.
        out.previous = previous.Size() == current.Size() ? previous.Data() : nullptr;
        out.count = static_cast<u32>(current.Size());
        return true;
    }

    // Like the other setters here, this does nothing when the entity has no instance. The value is
    // not kept for later, so it has to be set again once the first update has made one.
    void SetGraphFloat(scene::Scene& scene, scene::EntityHandle entity, core::StringView name, f32 value)
    {
        if (AnimationGraphInstance* instance = InstanceOf(scene, entity))
            instance->SetFloat(name, value);
    }

    void SetGraphInt(scene::Scene& scene, scene::EntityHandle entity, core::StringView name, i32 value)
    {
        if (AnimationGraphInstance* instance = InstanceOf(scene, entity))
            instance->SetInt(name, value);
    }

    void SetGraphBool(scene::Scene& scene, scene::EntityHandle entity, core::StringView name, bool value)
    {
        if (AnimationGraphInstance* instance = InstanceOf(scene, entity))
            instance->SetBool(name, value);
    }

    // Takes effect at the instance's next Update, which also clears it. While the component is
    // inactive or the scene is not playing, the trigger stays pending.
    void SetGraphTrigger(scene::Scene& scene, scene::EntityHandle entity, core::StringView name)
    {
        if (AnimationGraphInstance* instance = InstanceOf(scene, entity))
            instance->SetTrigger(name);
    }
} // namespace animation
