#pragma once
// ParticleSubsystem: the particle module's engine-wide object. It registers the component's type,
// owns the one ParticleRenderer and registers it with the render subsystem, and gives every scene
// created afterwards the renderer ids, the camera lookup and its extractor registration. It does
// no per-frame work: simulation runs in each scene's storage and drawing in the renderer. Main
// thread only.

#include "Core/Memory/Allocator.h"
#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneSubsystem.h"

namespace render
{
    class RenderSubsystem;
}

namespace particles
{
    class ParticleEffectStorage;
    class ParticleRenderer;

    class ParticleSubsystem final : public core::Subsystem, public scene::SceneListener
    {
    public:
        ParticleSubsystem() = default;
        // Destroys the renderer (the render subsystem keeps no use of it past its own frames).
        ~ParticleSubsystem() override;
        ParticleSubsystem(const ParticleSubsystem&) = delete;
        ParticleSubsystem& operator=(const ParticleSubsystem&) = delete;

        // Registers the component's type (once per process).
        void Init() override;
        // Listens for new scenes, finds the render subsystem and makes the renderer.
        void Start() override;
        // Stops listening; the renderer stays.
        void Deinit() override;

        // SceneListener: configures the new scene's storage.
        void AfterSceneSetup(scene::Scene* scene) override { OnSceneCreated(scene); }
        void OnSceneCreated(scene::Scene* scene);

        // The scene's particle storage, or null.
        static ParticleEffectStorage* FindParticleStorage(scene::Scene* scene);

        ParticleRenderer* Renderer() const { return m_renderer; }
        // The renderer's id; meaningful only while a renderer exists.
        u16 RendererId() const { return m_rendererId; }
        render::RenderSubsystem* Render() const { return m_render; }

    private:
        void EnsureRenderer();
        void DestroyRenderer();

        render::RenderSubsystem* m_render = nullptr;
        ParticleRenderer* m_renderer = nullptr;
        core::Allocator* m_rendererAllocator = nullptr;
        u16 m_rendererId = 0;
        bool m_listening = false;
    };
} // namespace particles
