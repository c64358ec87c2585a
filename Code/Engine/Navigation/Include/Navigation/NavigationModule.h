#pragma once
// The "navigation" scene module (its descriptor, scene setup, type, script and resource
// registrations), the engine-wide NavigationSubsystem that tracks scenes and draws each scene's
// navigation debug view once per frame, and the debug drawing itself. Debug drawing goes into the
// scene's scene::DebugDrawSink from the registry's scene::DebugDrawService: with no service
// (no renderer) nothing is drawn.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Runtime/Subsystem.h"
#include "Resource/ResourceFactorySet.h"
#include "Scene/Handles.h"
#include "Scene/SceneModule.h"
#include "Scene/SceneSubsystem.h"

namespace scene
{
    class DebugDrawSink;
    class Scene;
} // namespace scene

namespace navigation
{
    class NavigationSceneSystem;
    struct NavAgentComponent;
    struct NavMeshZoneComponent;
    struct NavigationSceneSettings;

    // The module's descriptor, built once.
    const scene::SceneModule* NavigationModule();
    // The zone storage, the agent storage and the navigation scene system, in that order.
    void SetupNavigationScene(scene::Scene* scene);
    // The zone and agent components and the settings; once per process.
    void RegisterNavigationTypes();
    // NavAgentComponent with the type registry and as the script facade "NavAgentComponent".
    void RegisterNavigationScriptTypes();
    // The resource group "navigation" (the zone factory).
    const resource::ResourceFactoryGroup& NavigationResourceGroup();

    struct SceneNavigationEntry
    {
        scene::Scene* scene = nullptr;
        NavigationSceneSystem* system = nullptr;
    };

    class NavigationSubsystem final : public core::Subsystem, public scene::SceneListener
    {
    public:
        NavigationSubsystem() = default;
        ~NavigationSubsystem() override = default;

        // The debug draw pass of every tracked scene whose settings ask for it.
        void Update(f32 dt) override;
        void Init() override;
        void Start() override;
        void Deinit() override;

        void AfterSceneSetup(scene::Scene* scene) override;
        void BeforeSceneDestroy(scene::Scene* scene) override;

        core::Span<const SceneNavigationEntry> Scenes() const { return m_scenes.AsSpan(); }

    private:
        scene::SceneSubsystem* SceneSubsystemOf() const;

        core::Array<SceneNavigationEntry> m_scenes;
    };

    // One scene's navigation view: zone meshes, the bake capture (debugDrawBakeStages), agents'
    // target lines and labels (debugDrawPaths).
    void DrawNavigationDebug(scene::Scene& scene, const NavigationSceneSettings& settings, scene::DebugDrawSink& sink);
    void DrawZoneNavMesh(scene::Scene& scene, const NavMeshZoneComponent& zone, scene::EntityHandle entity,
                         scene::DebugDrawSink& sink);
    void DrawAgentDebug(scene::Scene& scene, const NavAgentComponent& agent, scene::EntityHandle entity,
                        scene::DebugDrawSink& sink);
    // "{state} [{target state}] {speed}u/s" with the speed cut (not rounded) to one decimal.
    void FormatAgentLabel(const NavAgentComponent& agent, core::WideString& out);
} // namespace navigation
