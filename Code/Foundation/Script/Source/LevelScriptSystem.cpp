/*
 * Runs one script instance for a scene, from start through the update steps to stop. Start creates
 * the object from the class in the settings, pushes the declared property values into it and binds
 * its event handlers. The calls into the script's handlers, from updates and from the game event
 * bus alike, go through CallLevelHandler, which checks that the class declares the handler and
 * marks the level faulted when a call fails. That flag blocks further handler calls until the next
 * Instantiate clears it.
 */
#include "Script/LevelScriptSystem.h"

#include "ScriptFacades/Facades.h"

#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Resource/detail/ResourceRefImpl.h"
#include "Scene/Scene.h"

#include <optional>

namespace script
{
    namespace
    {
        // Prefers the object the reference already holds and falls back to the instance behind its
        // handle. The result is null while neither gives a ScriptClass, which Instantiate takes as
        // nothing to run.
        ScriptClass* ResolvedClassOf(const resource::ResourceRef<ScriptClass>& reference)
        {
            if (ScriptClass* held = reference.Object())
                return held;
            resource::ResourceHandle* handle = reference.Handle();
            return handle != nullptr ? core::Cast<ScriptClass>(handle->Instance()) : nullptr;
        }
    } // namespace

    const core::TypeInfo* LevelScriptSystem::SettingsType() { return core::TypeInfoOf<SceneScriptSettings>(); }

    void LevelScriptSystem::OnAttach(scene::Scene* scene)
    {
        m_scene = scene;
        // The handler name is "on" plus the event name as it stands, so an event "Damage" calls
        // "onDamage". The payload is copied because the argument span needs a Variant that can be
        // written to, and an empty payload becomes a call with no arguments.
        m_binding.Attach(scene != nullptr ? scene->GameEventBus() : nullptr, [this](core::StringView name, const core::Variant& payload) {
            core::WideString handler("on");
            handler.Append(name);
            core::Variant argument = payload;
            CallLevelHandler(handler.View(),
                             payload.IsEmpty() ? core::Span<core::Variant>() : core::Span<core::Variant>(&argument, 1));
        });
    }

    // Gates the two update methods only. While the debugger holds the run they skip their step and
    // pick up again later without a fault.
    bool LevelScriptSystem::IsActive() const
    {
        return m_running && !m_faulted && m_instance && m_run != nullptr && !m_run->IsPausedInDebugger();
    }

    void LevelScriptSystem::Start()
    {
        m_running = true;
        Instantiate();
        CallLevelHandler("onStart", core::Span<core::Variant>());
    }

    void LevelScriptSystem::Instantiate()
    {
        m_faulted = false;
        if (!m_settings.enabled || m_scene == nullptr || m_run == nullptr)
            return;
        ScriptClass* scriptClass = ResolvedClassOf(m_settings.script);
        if (scriptClass == nullptr)
            return;
        // The scene handle is the one constructor argument, so the script's constructor can
        // already reach its scene, before the properties are set.
        core::Variant self(Scene{scene::Scene::HandleOf(m_scene)});
        m_caller = m_run->Services().NewCaller();
        CallerScope caller(m_run->Services(), m_caller);
        m_instance = m_run->InstantiateClass(*scriptClass, core::Span<core::Variant>(&self, 1));
        m_instanceClass = scriptClass;
        if (!m_instance)
        {
            m_faulted = true;
            core::Log(core::LogLevel::Error, "Script", "scene '{}': level script '{}' failed to instantiate", m_scene->Name(),
                      scriptClass->className.View());
            return;
        }
        // Values go in through setters before onStart is called: a property "speed" becomes a call
        // to "speed=" with one argument. A setter call that gives no result is only logged, and
        // the remaining properties are still set.
        for (const ScriptPropertyDesc& property : scriptClass->properties)
        {
            core::Variant value = ToVariant(PropertyValueFor(property, m_settings.overrides.AsSpan()), property.type, m_scene);
            core::WideString setter(property.name.View());
            setter.Append("=");
            if (!m_instance->Call(setter.View(), core::Span<core::Variant>(&value, 1)).HasValue())
                core::Log(core::LogLevel::Warning, "Script", "'{}': class '{}' has no setter '{}=' for its declared property",
                          m_scene->Name(), scriptClass->className.View(), property.name.View());
        }
        m_binding.BindHandlers(scriptClass->handlers.AsSpan());
    }

    void LevelScriptSystem::CallLevelHandler(core::StringView name, core::Span<core::Variant> args)
    {
        if (m_faulted || !m_instance || m_instanceClass == nullptr || !m_instanceClass->HasHandler(name))
            return;
        // This local reference keeps the object alive until the call returns, whatever happens to
        // m_instance meanwhile.
        core::Ref<ScriptObject> instance = m_instance;
        {
            // The level script's sends and emits are its own share.
            std::optional<CallerScope> caller;
            if (m_run != nullptr)
                caller.emplace(m_run->Services(), m_caller);
            if (instance->Call(name, args).HasValue())
                return;
        }
        // A call cut short by a debugger pause also comes back without a value. It must not count
        // as a fault, or stopping at a breakpoint would disable the level.
        if (m_run != nullptr && m_run->IsPausedInDebugger())
            return;
        m_faulted = true;
        core::Log(core::LogLevel::Error, "Script", "scene '{}': level script '{}' faulted in {} - level disabled",
                  m_scene != nullptr ? m_scene->Name() : core::StringView("?"), m_instanceClass->className.View(), name);
    }

    void LevelScriptSystem::Update(u8 phase, f32 dt)
    {
        if (phase != 2 || !IsActive())
            return;
        core::ProfileScope scope("Script.Level");
        core::Variant step(dt);
        CallLevelHandler("onUpdate", core::Span<core::Variant>(&step, 1));
    }

    void LevelScriptSystem::FixedUpdate(f32 step)
    {
        if (!IsActive())
            return;
        core::Variant value(step);
        CallLevelHandler("onFixedUpdate", core::Span<core::Variant>(&value, 1));
    }

    void LevelScriptSystem::Stop()
    {
        // The script gets onStop while its instance is still there. Coroutines are dropped next by
        // the instance's pointer, so both steps must come before the reset below.
        CallLevelHandler("onStop", core::Span<core::Variant>());
        m_binding.UnbindAll();
        if (m_instance && m_instanceClass != nullptr && m_instanceClass->usesCoroutines && m_run != nullptr)
        {
            ScriptBackend* backend = m_run->Backend();
            if (backend != nullptr && (backend->Capabilities() & ScriptBackend::kCoroutines) != 0)
                backend->DropCoroutinesOf(m_instance.Get());
        }
        m_instance.Reset();
        m_instanceClass = nullptr;
        m_running = false;
    }

    void LevelScriptSystem::LoadResources(resource::ResourceManager* resources)
    {
        if (resources != nullptr)
            m_settings.script.Resolve(*resources);
    }

    void LevelScriptSystem::CollectResources(core::Array<core::Guid>& ids)
    {
        for (const ScriptPropertyOverride& entry : m_settings.overrides)
        {
            // Only asset overrides with a non-null id count. An id already in the list, whoever
            // put it there, is not added twice.
            if (entry.value.kind != ScriptPropertyKind::kAsset || entry.value.guid == core::Guid())
                continue;
            bool known = false;
            for (const core::Guid& id : ids)
                known = known || id == entry.value.guid;
            if (!known)
                ids.PushBack(entry.value.guid);
        }
    }
} // namespace script
