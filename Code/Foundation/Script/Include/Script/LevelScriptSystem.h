#pragma once
// The level-script system of a scene: the one script class its SceneScriptSettings name,
// instantiated once per start with the script Scene value, receiving onStart, onUpdate,
// onFixedUpdate, onStop and the run's events; stopped for good (until the next start) when one
// of its calls fails. Settings are stored under "sceneScript". Main thread only.

#include "Script/RunScriptContext.h"
#include "Script/ScriptComponent.h"
#include "Script/ScriptEventBinding.h"

#include "Scene/SceneSystem.h"

namespace script
{
    class LevelScriptSystem final : public scene::SceneSystem
    {
    public:
        LevelScriptSystem() = default;
        ~LevelScriptSystem() override = default;

        void OnAttach(scene::Scene* scene) override;
        void Start() override;
        void Stop() override;
        void Update(u8 phase, f32 dt) override;
        void FixedUpdate(f32 step) override;
        const core::TypeInfo* SettingsType() override;
        void* Settings() override { return &m_settings; }
        core::StringView ModuleName() override { return "sceneScript"; }
        void SerializeSettings(core::Serializer& serializer) override { m_settings.Serialize(serializer); }
        void LoadResources(resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;
        i32 Order() override { return -120; }
        bool PlayOnly() override { return true; }

        void SetRun(RunScriptContext* run) { m_run = run; }
        RunScriptContext* Run() const { return m_run; }
        SceneScriptSettings& ScriptSettings() { return m_settings; }
        // Running, not faulted, with an instance and a run not paused in the debugger.
        bool IsActive() const;
        void CallLevelHandler(core::StringView name, core::Span<core::Variant> args);

    private:
        void Instantiate();

        scene::Scene* m_scene = nullptr;
        RunScriptContext* m_run = nullptr;
        SceneScriptSettings m_settings;
        core::Ref<ScriptObject> m_instance;
        ScriptClass* m_instanceClass = nullptr;
        u64 m_caller = 0;
        ScriptEventBinding m_binding;
        bool m_running = false;
        bool m_faulted = false;
    };
} // namespace script
