// The property animator: play settings and time, the bindings of a clip's tracks to reflected
// properties, and the per-frame pass of its storage.

#include "Animation/PropertyAnimator.h"

#include "Animation/AnimationClip.h"
#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "Scene/EntityRef.h"
#include "Scene/Scene.h"
#include "Serialization/Serializer.h"

#include <cmath>
#include <mutex>

namespace animation
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::animation";
        // Upper bound on the ping-pong folds in one Advance call, so that a very large step over a
        // very short clip cannot hold up the frame.
        constexpr u32 kMaxReflections = 64;

        // The property type each track kind writes. Bind compares it with the resolved property; a
        // kind without an entry gives null, which SameType treats as a mismatch.
        const core::TypeInfo* ValueTypeOf(PropertyTrackKind kind)
        {
            switch (kind)
            {
            case PropertyTrackKind::Float:
                return core::TypeInfoOf<f32>();
            case PropertyTrackKind::Float3:
                return core::TypeInfoOf<core::Float3>();
            case PropertyTrackKind::Quaternion:
                return core::TypeInfoOf<core::Quaternion>();
            case PropertyTrackKind::Color:
                return core::TypeInfoOf<core::Color>();
            default:
                return nullptr;
            }
        }

        bool SameType(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            // Two separate records with the same id count as the same type, so comparing pointers
            // alone would not be enough. Null matches nothing, not even another null.
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }

        void DescribeLoopMode(core::EnumBuilder& e)
        {
            e.Value("Once", PropertyLoopMode::Once).Value("Loop", PropertyLoopMode::Loop).Value("PingPong", PropertyLoopMode::PingPong);
        }

        // Describes the component to the reflection system. Only clip, autoplay, speed and
        // loopMode are published as properties; playback state is reached through the methods.
        void DescribeAnimator(core::TypeBuilder<PropertyAnimatorComponent>& type)
        {
            using C = PropertyAnimatorComponent;
            type.TypeAttribute("displayName", "Property Animator")
                .TypeAttribute("category", "Animation")
                .TypeAttribute("description",
                               "Plays a property animation clip on the entity, animating its transform and component values.")
                .DataVersion(C::kDataVersion, 0, false)
                .Component<scene::ComponentServices>();
            type.Property<&C::clip>("clip")
                .Attribute("displayName", "Clip")
                .Property<&C::autoplay>("autoplay")
                .Attribute("displayName", "Autoplay")
                .Property<&C::speed>("speed")
                .Attribute("displayName", "Speed")
                .Property<&C::loopMode>("loopMode")
                .Attribute("displayName", "Loop Mode")
                .Method<&C::Play>("play")
                .Method<&C::Stop>("stop")
                .Method<&C::Pause>("pause")
                .Method<&C::Resume>("resume")
                .Method<&C::IsPlaying>("isPlaying")
                .Method<&C::Time>("time")
                .Method<&C::SetTime>("setTime", "seconds");
        }
    } // namespace

    // ---- the component

    void PropertyAnimatorComponent::Play()
    {
        playing = true;
        time = 0.0f;
        direction = 1;
    }

    // Rewinds but does not touch the animated properties: Animate skips a stopped component, so
    // they keep the values last written.
    void PropertyAnimatorComponent::Stop()
    {
        playing = false;
        time = 0.0f;
    }

    // Infinity and NaN are ignored, since a bad time would carry over into every later step. The
    // value is not clamped here; the next Advance applies the loop mode to it.
    void PropertyAnimatorComponent::SetTime(f32 seconds)
    {
        if (std::isfinite(seconds))
            time = seconds;
    }

    // Moves the clock by one step and returns the time to sample at. It can clear playing, so the
    // caller tests that flag first and still samples the returned time; this is how the end pose
    // of a Once clip gets written.
    f32 PropertyAnimatorComponent::Advance(f32 duration, f32 dt)
    {
        // Written as a negation so that a NaN duration is caught as well as zero and negative
        // ones.
        if (!(duration > 0.0f))
            return 0.0f;
        // Only ping-pong uses the direction; the other modes take their sign from speed alone.
        f32 factor = loopMode == PropertyLoopMode::PingPong ? static_cast<f32>(direction) : 1.0f;
        f32 next = time + dt * speed * factor;
        // An overflowing or NaN step leaves the clock where it was instead of spoiling it for
        // good.
        if (!std::isfinite(next))
            return time;
        time = next;
        switch (loopMode)
        {
        case PropertyLoopMode::Once:
            // The time is pinned to the exact end, so the last sample does not depend on how far
            // the step overshot.
            if (time >= duration)
            {
                time = duration;
                playing = false;
            }
            else if (time < 0.0f)
            {
                time = 0.0f;
                playing = false;
            }
            return time;
        case PropertyLoopMode::Loop:
            time = WrapTime(time, duration);
            return time;
        case PropertyLoopMode::PingPong:
            // Folds the time back at either end until it is in range. With a duration of 2 a time
            // of 2.2 becomes 1.8 running backwards. A longer step may fold more than once: 4.5
            // becomes -0.5 and then 0.5, running forwards again.
            for (u32 i = 0; i < kMaxReflections && (time > duration || time < 0.0f); ++i)
            {
                if (time > duration)
                {
                    direction = -1;
                    time = 2.0f * duration - time;
                }
                else
                {
                    direction = 1;
                    time = -time;
                }
            }
            return time;
        default:
            return time;
        }
    }

    // Stores the settings only. Time, direction, the playing flag and the bindings are not
    // written; Animate rebuilds the bindings when it sees a clip that is not yet bound.
    void PropertyAnimatorComponent::Serialize(core::Serializer& s)
    {
        s.Key("clip");
        clip.Serialize(s);
        s.Field("autoplay", autoplay);
        s.Field("speed", speed);
        // The enum goes through a plain byte so that the same code serves reading and writing; the
        // cast back matters when reading.
        u8 raw = static_cast<u8>(loopMode);
        s.Key("loopMode");
        s.Scalar(&raw, core::ScalarKind::U8);
        loopMode = static_cast<PropertyLoopMode>(raw);
    }

    // Registers the animator's types once per process. The enum and the clip reference are
    // described ahead of the component, whose properties use both.
    void RegisterPropertyAnimatorTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            RegisterPropertyAnimationTypes();
            core::DescribeEnum<PropertyLoopMode>(kNamespace, "PropertyLoopMode", &DescribeLoopMode);
            resource::DescribeResourceRef<PropertyAnimationClipResource>("rtti::propertyanimation",
                                                                         "PropertyAnimationClipRef", true);
            core::DescribeValueType<PropertyAnimatorComponent>(kNamespace, "PropertyAnimatorComponent", &DescribeAnimator);
            core::RegisterType<PropertyLoopMode>(core::kRuntimeOwnerId);
        });
    }

    // ---- the storage

    PropertyAnimatorStorage::PropertyAnimatorStorage()
        : ComponentStorage<PropertyAnimatorComponent>(core::StringView("property_animator"))
    {
        // Creating a storage is enough to have the types registered, with no separate setup call.
        RegisterPropertyAnimatorTypes();
    }

    void PropertyAnimatorStorage::Update(u8 phase, f32 dt)
    {
        // The work is done in a single phase, so each animator advances once per frame and not
        // once per phase.
        if (phase != 4 || m_scene == nullptr)
            return;
        core::ProfileScope scope("PropertyAnimation.Update");
        ForEach([this, dt](PropertyAnimatorComponent& component, scene::EntityHandle entity) {
            Animate(component, entity, dt);
        });
    }

    // Runs one animator for one frame: bind if the clip changed, advance the clock, then sample
    // each track and write it. Inactive entities return before the clock moves, so they resume
    // where they left off.
    void PropertyAnimatorStorage::Animate(PropertyAnimatorComponent& component, scene::EntityHandle entity, f32 dt)
    {
        scene::Scene& scene = *m_scene;
        if (!scene.IsActive(entity))
            return;
        PropertyAnimationClipResource* clip = component.clip.Get();
        if (clip == nullptr)
            return;
        // True on first use and again whenever the reference yields another clip object. Bindings
        // match tracks by index, so they must be rebuilt before any track of the new clip is
        // sampled.
        if (component.boundClip.Get() != clip)
        {
            component.boundClip = core::Ref<PropertyAnimationClipResource>(clip);
            Bind(component, *clip);
            // Autoplay acts at binding time, so changing the clip restarts playback from zero.
            // Without it the playing flag and the time carry over to the new clip.
            if (component.autoplay)
                component.Play();
        }
        if (!component.playing)
            return;
        f32 t = component.Advance(clip->duration, dt);
        // Takes the shorter length, so neither array is read past its end should the clip's tracks
        // change after binding.
        usize count = clip->tracks.Size() < component.bindings.Size() ? clip->tracks.Size() : component.bindings.Size();
        for (usize i = 0; i < count; ++i)
        {
            const PropertyTrackBinding& binding = component.bindings[i];
            if (binding.disabled || binding.path.IsEmpty())
                continue;
            const PropertyAnimationTrack& track = clip->tracks[i];
            if (binding.transform)
            {
                // Works on a local copy and stores it back through the scene. The transform is
                // fetched again for each track, so a rotation track keeps what an earlier position
                // track has just written.
                core::Transform local = scene.GetLocalTransform(entity);
                core::ObjectRef object(&local, core::TypeInfoOf<core::Transform>());
                // The current value is passed in so that channels without keys keep what the
                // property holds now.
                core::Variant value = track.SampleOnto(t, binding.path.Get(object));
                // A failed write leaves the scene's transform alone.
                if (binding.path.Set(object, value) == core::ErrorCode::Ok)
                    scene.SetLocalTransform(entity, local);
                continue;
            }
            if (binding.storage == nullptr)
                continue;
            // Looked up by entity each frame, so a component added or removed after binding is
            // handled: without one, the track is merely skipped.
            core::ObjectRef object = binding.storage->GetComponent(entity);
            if (object.IsNull())
                continue;
            core::Variant value = track.SampleOnto(t, binding.path.Get(object));
            static_cast<void>(binding.path.Set(object, value));
        }
    }

    // Finds the storage whose component type has exactly this name, or null. It reads m_scene
    // unchecked, so callers must test that first, as Bind does.
    scene::ComponentStorage<void>* PropertyAnimatorStorage::FindStorage(core::StringView typeName) const
    {
        for (scene::SceneSystem* system : m_scene->Systems())
        {
            scene::ComponentStorage<void>* storage = system->AsComponentStorage();
            if (storage == nullptr)
                continue;
            const core::TypeInfo* type = storage->ComponentType();
            if (type != nullptr && type->name != nullptr && core::StringView(type->name) == typeName)
                return storage;
        }
        return nullptr;
    }

    // Resolves each track to a property once, so that frames need no name lookups. A track that
    // cannot be bound is logged and disabled here, which gives one warning per binding and not one
    // per frame.
    void PropertyAnimatorStorage::Bind(PropertyAnimatorComponent& component, const PropertyAnimationClipResource& clip)
    {
        component.bindings.Clear();
        for (const PropertyAnimationTrack& track : clip.tracks)
        {
            PropertyTrackBinding binding;
            core::StringView component_(track.component);
            core::StringView path(track.path);
            // Transform is handled by name because the scene keeps it and gives access through its
            // own get and set calls, not through a component storage.
            if (component_ == core::StringView("Transform"))
            {
                binding.transform = true;
                binding.path = PropertyPath::Resolve(core::TypeInfoOf<core::Transform>(), path);
                if (binding.path.IsEmpty())
                {
                    core::Log(core::LogLevel::Warning, "PropertyAnimation", "track property 'Transform.{}' not found - disabled",
                              path);
                    binding.disabled = true;
                }
            }
            else if (scene::ComponentStorage<void>* storage = m_scene != nullptr ? FindStorage(component_) : nullptr)
            {
                binding.storage = storage;
                binding.path = PropertyPath::Resolve(storage->ComponentType(), path);
                if (binding.path.IsEmpty())
                {
                    core::Log(core::LogLevel::Warning, "PropertyAnimation", "track property '{}' not found on '{}' - disabled",
                              path, component_);
                    binding.disabled = true;
                }
            }
            else
            {
                core::Log(core::LogLevel::Warning, "PropertyAnimation", "track targets unknown component type '{}' - disabled",
                          component_);
                binding.disabled = true;
            }
            // The setter must receive the type it expects, so a Float track aimed at a Float3
            // property is turned off. The check comes last because it needs a resolved path.
            if (!binding.disabled && !binding.path.IsEmpty() &&
                !SameType(binding.path.Last()->type, ValueTypeOf(track.kind)))
            {
                core::Log(core::LogLevel::Warning, "PropertyAnimation", "track '{}.{}' kind does not match the property type - disabled",
                          component_, path);
                binding.disabled = true;
            }
            // Disabled bindings are added as well. Leaving one out would shift the index of every
            // later track.
            component.bindings.PushBack(static_cast<PropertyTrackBinding&&>(binding));
        }
    }

    void PropertyAnimatorStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        // Until its reference resolves to a clip, an animator is skipped by Animate and its clock
        // does not run.
        ForEach([resources](PropertyAnimatorComponent& c, scene::EntityHandle) { c.clip.Resolve(*resources); });
    }

    void PropertyAnimatorStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (PropertyAnimatorComponent* c = Get(entity))
            c->clip.Resolve(*resources);
    }

    // Gathers the resource ids by walking the reflected properties, so a new resource field has to
    // be described in DescribeAnimator to be found.
    void PropertyAnimatorStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](PropertyAnimatorComponent& c, scene::EntityHandle) {
            resource::CollectResourceIds(*core::TypeInfoOf<PropertyAnimatorComponent>(), &c, ids);
        });
    }
} // namespace animation
