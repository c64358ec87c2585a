#pragma once
// TerrainSubsystem: owns the process's one TerrainRenderer, makes it as soon as the render
// subsystem has a device and a shader system, registers it as a scene renderer, and connects the
// terrain storage of every scene created while it listens (device, renderer id, destroy queue,
// and the storage's extractor with the render subsystem). A storage is connected only once the
// renderer exists, so no terrain item ever carries another renderer's id.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneSubsystem.h"

namespace render
{
    class RenderSubsystem;
}

namespace terrain
{
    class TerrainRenderer;
    class TerrainStorage;

    class TerrainSubsystem final : public core::Subsystem, public scene::SceneListener
    {
    public:
        TerrainSubsystem();
        // Destroys the renderer (its GPU objects at once).
        ~TerrainSubsystem() override;
        TerrainSubsystem(const TerrainSubsystem&) = delete;
        TerrainSubsystem& operator=(const TerrainSubsystem&) = delete;

        // Registers the terrain component's type.
        void Init() override;
        // Listens to scene creation and destruction, finds the render subsystem, makes the renderer.
        void Start() override;
        // Disconnects every connected storage; the renderer stays.
        void Stop() override;
        void Deinit() override;

        // ---- SceneListener
        void AfterSceneSetup(scene::Scene* scene) override { OnSceneCreated(scene); }
        void BeforeSceneDestroy(scene::Scene* scene) override { OnSceneDestroyed(scene); }
        void OnSceneCreated(scene::Scene* scene);
        void OnSceneDestroyed(scene::Scene* scene);

        // Makes and registers the renderer when there is none and the render subsystem can supply
        // a device and a shader system.
        void EnsureRenderer();
        TerrainRenderer* Renderer() const { return m_renderer.Get(); }
        u16 RendererId() const { return m_rendererId; }
        core::Span<TerrainStorage* const> Storages() const { return m_storages.AsSpan(); }

    private:
        render::RenderSubsystem* m_render = nullptr;
        core::Array<TerrainStorage*> m_storages;
        core::UniquePtr<TerrainRenderer> m_renderer;
        u16 m_rendererId = 0;
    };
} // namespace terrain
