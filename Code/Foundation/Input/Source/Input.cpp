/*
 * Ties device state, device tracking and action evaluation into one per-frame step. Update picks
 * one source, either the installed override or the shell proxy, and passes it first to the tracker
 * and then to the evaluator. Other systems reach both objects as registry services between
 * registration and unregistration.
 */
#include "Input/Input.h"

#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/SubsystemRegistry.h"

namespace input
{
    Input::Input(shell::ShellInput* shellInput) : m_proxy(shellInput) {}

    void Input::OnRegistered(core::SubsystemRegistry* registry)
    {
        core::Subsystem::OnRegistered(registry);
        if (registry == nullptr)
            return;
        registry->RegisterService<InputActions>(&m_actions);
        registry->RegisterService<InputDeviceTracker>(&m_tracker);
    }

    void Input::OnUnregistered()
    {
        // The services go first, because the base call afterwards drops the registry they are
        // withdrawn from.
        if (core::SubsystemRegistry* registry = Registry())
        {
            registry->UnregisterService<InputActions>();
            registry->UnregisterService<InputDeviceTracker>();
        }
        core::Subsystem::OnUnregistered();
    }

    void Input::Update(f32 dt)
    {
        // Set before the evaluation below, so this frame's values use this frame's scale; without
        // a registry the last scale stays.
        if (core::SubsystemRegistry* registry = Registry())
            m_actions.SetTimeScale(registry->TimeScale());
        InputSource& source = Source();
        m_tracker.Update(source);
        m_actions.Update(source, dt);
    }

    void Input::SetSourceOverride(InputSource* source, usize tag)
    {
        m_override = source;
        m_overrideTag = source != nullptr ? tag : 0;
    }

    void Input::ClearSourceOverride(InputSource* source)
    {
        // A caller whose source has already been replaced cannot remove its successor.
        if (source != m_override)
            return;
        m_override = nullptr;
        m_overrideTag = 0;
    }

    void Input::EditMap(const core::Function<void(InputActions&)>& edit)
    {
        edit(m_actions);
        core::SubsystemRegistry* registry = Registry();
        core::RuntimeRoot* root = registry != nullptr ? registry->RuntimeRoot() : nullptr;
        if (root == nullptr)
            return;
        root->ForEachChild([&edit](core::RuntimeObject* child) {
            if (child == nullptr)
                return;
            if (InputActions* actions = child->Find<InputActions>())
                edit(*actions);
        });
    }
} // namespace input
