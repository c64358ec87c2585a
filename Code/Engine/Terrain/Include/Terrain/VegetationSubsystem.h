#pragma once
// VegetationSubsystem: registers the vegetation types, and hands every new scene's vegetation
// storage to the render subsystem as a scene extractor carrying the mesh renderer's id, so that
// the scene's grass and props are drawn by the mesh renderer as instanced items.

#include "Core/Containers/Array.h"
#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneSubsystem.h"

namespace render
{
    class RenderSubsystem;
}

namespace terrain
{
    class TerrainVegetationStorage;

    class VegetationSubsystem final : public core::Subsystem, public scene::SceneListener
    {
    public:
        VegetationSubsystem() = default;
        VegetationSubsystem(const VegetationSubsystem&) = delete;
        VegetationSubsystem& operator=(const VegetationSubsystem&) = delete;

        // Registers the vegetation types.
        void Init() override;
        // Listens to scene creation and finds the render subsystem (none: nothing is extracted).
        void Start() override;
        void Deinit() override;
        // Reports, once per scene, the instances and chunks its vegetation holds once every mesh is
        // there and a pass has built nothing more.
        void Update(f32 dt) override;

        void AfterSceneSetup(scene::Scene* scene) override { OnSceneCreated(scene); }
        void BeforeSceneDestroy(scene::Scene* scene) override;
        void OnSceneCreated(scene::Scene* scene);
        // Scenes whose storage was registered with the render subsystem.
        u32 ConnectedScenes() const { return m_connected; }

    private:
        render::RenderSubsystem* m_render = nullptr;
        u32 m_connected = 0;
        // Storages whose vegetation has not been reported yet.
        struct Unreported
        {
            TerrainVegetationStorage* storage;
            u64 builds;
        };
        core::Array<Unreported> m_unreported;
    };
} // namespace terrain
