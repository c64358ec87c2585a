#pragma once
// Input: the engine subsystem between the shell's raw input and everything that reads input. It
// presents the raw state as one InputSource, lets a view replace it, follows the device used
// last, and owns and publishes one action evaluator.

#include "Core/Function.h"
#include "Core/Runtime/Subsystem.h"
#include "Input/InputActions.h"
#include "Input/InputDeviceTracker.h"
#include "Input/InputSource.h"

namespace input
{
    // The "input" module's subsystem (priority 0).
    class Input final : public core::Subsystem
    {
    public:
        // shellInput (not owned) may be null: then every state reads empty.
        explicit Input(shell::ShellInput* shellInput);

        // Stores the registry and offers the evaluator and the tracker as its services.
        void OnRegistered(core::SubsystemRegistry* registry) override;
        // Withdraws both services and forgets the registry.
        void OnUnregistered() override;
        // Time scale from the registry, device tracking and the own evaluator's update.
        void Update(f32 dt) override;

        // The subsystem's own source over the shell's input.
        InputSource& State() { return m_proxy; }
        // The override while one is set, else State().
        InputSource& Source() { return m_override != nullptr ? *m_override : m_proxy; }
        // Installs a source that replaces State() (not owned) with the caller's tag.
        void SetSourceOverride(InputSource* source, usize tag);
        // Clears the override only when source is the one installed.
        void ClearSourceOverride(InputSource* source);
        usize SourceTag() const { return m_overrideTag; }
        bool TargetFlag() const { return m_targetFlag; }
        void SetTargetFlag(bool flag) { m_targetFlag = flag; }

        InputActions& Actions() { return m_actions; }
        InputDeviceTracker& DeviceTracker() { return m_tracker; }
        // Runs the edit on the own evaluator, then on the evaluator of every child of the
        // registry's runtime root that has one.
        void EditMap(const core::Function<void(InputActions&)>& edit);

    private:
        InputSourceProxy m_proxy;
        InputSource* m_override = nullptr;
        usize m_overrideTag = 0;
        bool m_targetFlag = false;
        InputActions m_actions;
        InputDeviceTracker m_tracker;
    };
} // namespace input
