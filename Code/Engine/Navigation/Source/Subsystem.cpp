// NavigationSubsystem: scene tracking and the once-per-frame debug draw pass.

#include "Navigation/NavigationModule.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Navigation/NavSceneSystem.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"

namespace navigation
{
    // Keeps a list of live scenes with their navigation systems and draws debug shapes for those
    // that ask for it. Start subscribes to scene events, the scene callbacks add and remove list
    // entries, and Update walks the list. The registry, the scene subsystem and the draw service
    // may each be absent, and the work that needs them is then skipped.
    scene::SceneSubsystem* NavigationSubsystem::SceneSubsystemOf() const
    {
        return Registry() != nullptr ? Registry()->Get<scene::SceneSubsystem>() : nullptr;
    }

    void NavigationSubsystem::Init() { RegisterNavigationTypes(); }

    void NavigationSubsystem::Start()
    {
        if (scene::SceneSubsystem* scenes = SceneSubsystemOf())
        {
            scenes->AddSceneListener(this, 1);
            scenes->AddSceneListener(this, 2);
        }
    }

    void NavigationSubsystem::Deinit()
    {
        if (scene::SceneSubsystem* scenes = SceneSubsystemOf())
            scenes->RemoveSceneListener(this);
    }

    void NavigationSubsystem::AfterSceneSetup(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        // The system may be null when the scene has none; the entry is stored anyway and Update
        // passes over it.
        m_scenes.PushBack(SceneNavigationEntry{scene, scene->GetSystem<NavigationSceneSystem>()});
    }

    // The list holds plain pointers, so the entry has to go before the scene does, or Update would
    // read a destroyed scene. An unknown scene changes nothing.
    void NavigationSubsystem::BeforeSceneDestroy(scene::Scene* scene)
    {
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            if (m_scenes[i].scene == scene)
            {
                m_scenes.RemoveAt(i);
                return;
            }
        }
    }

    void NavigationSubsystem::Update(f32)
    {
        if (Registry() == nullptr)
            return;
        scene::DebugDrawService* draws = Registry()->FindService<scene::DebugDrawService>();
        if (draws == nullptr)
            return;
        for (const SceneNavigationEntry& entry : m_scenes)
        {
            if (entry.scene == nullptr || entry.system == nullptr || !entry.system->SceneSettings().debugDraw)
                continue;
            core::ProfileScope scope("Navigation.DebugDraw");
            // A scene without a sink is skipped.
            if (scene::DebugDrawSink* sink = draws->For(entry.scene))
                DrawNavigationDebug(*entry.scene, entry.system->SceneSettings(), *sink);
        }
    }
} // namespace navigation
