#pragma once
// The script behaviours subsystem: decides which run context each scene's script systems use (the
// owning Game's, else its own), keeps the live scenes with their behaviour systems, installs the
// hooks through which scripts send entity messages and reach the resource manager, routes physics
// contacts and finished animations to behaviours, advances its own run's clock, and releases a
// run context when its last scene goes (unless a game script keeps it). Main thread only.

#include "Script/BehaviorSystem.h"
#include "Script/RunScriptContext.h"

#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneSubsystem.h"

namespace script
{
    class ScriptBehavioursSubsystem final : public core::Subsystem
    {
    public:
        ScriptBehavioursSubsystem();
        ~ScriptBehavioursSubsystem() override;

        void Init() override;
        void Start() override;
        void Update(f32 dt) override;
        void Deinit() override;

        // Installs this subsystem's fallback resolver, message hook and resource hook on a run.
        void InstallHooks(RunScriptContext& run);
        void SetResourceProvider(core::Function<resource::ResourceManager*()>&& provider) { m_resourceProvider = std::move(provider); }
        // Kind 0 contact begin, 1 contact end, 2 trigger enter, 3 trigger exit; other kinds nothing.
        void OnContact(scene::Scene* scene, scene::EntityHandle a, scene::EntityHandle b, u8 kind, core::Float3 point,
                       core::Float3 normal, f32 value);
        void SendEngineMessage(scene::Scene* scene, scene::EntityHandle entity, core::StringView name,
                               core::Array<core::Variant>&& payload);
        BehaviorSystem* FindBehaviorSystem(scene::Scene* scene) const;
        RunScriptContext& OwnRun() { return m_ownRun; }

    private:
        class Listener final : public scene::SceneListener
        {
        public:
            explicit Listener(ScriptBehavioursSubsystem& owner) : m_owner(owner) {}
            void AfterSceneSetup(scene::Scene* scene) override { m_owner.OnSceneCreated(scene); }
            void BeforeSceneDestroy(scene::Scene* scene) override { m_owner.OnSceneDestroyed(scene); }

        private:
            ScriptBehavioursSubsystem& m_owner;
        };

        struct Entry
        {
            scene::Scene* scene;
            BehaviorSystem* system;
        };

        void OnSceneCreated(scene::Scene* scene);
        void OnSceneDestroyed(scene::Scene* scene);
        void ReleaseOrCollect(RunScriptContext* run);
        scene::SceneSubsystem* Scenes() const;

        Listener m_listener{*this};
        RunScriptContext m_ownRun;
        core::Array<Entry> m_scenes;
        core::Function<resource::ResourceManager*()> m_resourceProvider;
    };
} // namespace script
