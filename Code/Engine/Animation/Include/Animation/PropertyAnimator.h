#pragma once
// The property animator: plays a property animation clip on its entity, writing each track's value
// through the reflection into a component property or the local transform every playing frame.

#include "Animation/PropertyAnimation.h"
#include "Resource/ResourceRef.h"
#include "Scene/Component.h"

namespace core
{
    class Serializer;
} // namespace core

namespace animation
{
    enum class PropertyLoopMode : u8
    {
        Once = 0,
        Loop = 1,
        PingPong = 2,
    };

    // Where one track's value goes.
    struct PropertyTrackBinding
    {
        // The animated component type's storage; null for transform tracks and unknown types.
        scene::ComponentStorage<void>* storage = nullptr;
        PropertyPath path;
        bool disabled = false;
        bool transform = false;
    };

    struct PropertyAnimatorComponent
    {
        static constexpr u32 kDataVersion = 0;

        resource::ResourceRef<PropertyAnimationClipResource> clip;
        bool autoplay = true;
        f32 speed = 1.0f;
        PropertyLoopMode loopMode = PropertyLoopMode::Loop;

        // Run time (neither reflected nor stored).
        bool playing = false;
        f32 time = 0.0f;
        i8 direction = 1;
        // Held, so that a reloaded clip is never mistaken for the bound one at a reused address.
        core::Ref<PropertyAnimationClipResource> boundClip;
        core::Array<PropertyTrackBinding> bindings;

        // Script methods.
        void Play();
        void Stop();
        void Pause() { playing = false; }
        void Resume() { playing = true; }
        bool IsPlaying() const { return playing; }
        f32 Time() const { return time; }
        // Taken as it is (a value that is not finite is ignored); the next advance brings it into range.
        void SetTime(f32 seconds);

        // Moves the time by dt x speed as the loop mode says; returns the time to sample. A clip
        // without duration samples 0; a step that is not finite changes nothing.
        f32 Advance(f32 duration, f32 dt);

        // "clip", "autoplay", "speed", "loopMode".
        void Serialize(core::Serializer& serializer);
    };

    // "property_animator": plays its records' clips while the scene plays.
    class PropertyAnimatorStorage final : public scene::ComponentStorage<PropertyAnimatorComponent>
    {
    public:
        PropertyAnimatorStorage();
        bool IsSaved() override { return true; }
        bool PlayOnly() override { return true; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        void Update(u8 phase, f32 dt) override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;

        // One record's frame.
        void Animate(PropertyAnimatorComponent& component, scene::EntityHandle entity, f32 dt);
        // Rebuilds the bindings for the clip, warning once for every track it disables.
        void Bind(PropertyAnimatorComponent& component, const PropertyAnimationClipResource& clip);

    private:
        scene::ComponentStorage<void>* FindStorage(core::StringView typeName) const;

        scene::Scene* m_scene = nullptr;
    };

    // Registers PropertyLoopMode and PropertyAnimatorComponent (once per process, thread-safe).
    void RegisterPropertyAnimatorTypes();
} // namespace animation
