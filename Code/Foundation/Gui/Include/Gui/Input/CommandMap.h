#pragma once
// Named GUI commands and their shared, observable state: label, icon, enabled, checked and why
// a command is disabled. Commands are created on first definition and live as long as the map.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"
#include "Gui/Observable.h"
#include "Gui/ScriptRowLedger.h"

namespace gui
{
    class Command
    {
    public:
        explicit Command(core::StringView name);
        Command(const Command&) = delete;
        Command& operator=(const Command&) = delete;

        core::StringView GetName() const { return m_name; }
        // Readers record a dependency of the current observer.
        core::StringView GetLabel();
        core::StringView GetIcon();
        bool IsEnabled();
        bool IsChecked();
        core::StringView GetDisabledReason();
        // The state without recording a dependency.
        bool IsEnabledUntracked() const { return m_enabled; }
        // Setters notify only on change.
        bool SetLabel(core::StringView text);
        bool SetIcon(core::StringView text);
        void SetEnabled(bool enabled);
        void SetChecked(bool checked);
        bool SetDisabledReason(core::StringView text);
        Observable& EnabledObservable() { return m_enabledObservable; }
        Observable& CheckedObservable() { return m_checkedObservable; }
        // The label and disabled reason without recording a dependency.
        core::StringView GetLabelUntracked() const { return m_label.Get().View(); }
        core::StringView GetDisabledReasonUntracked() const { return m_disabledReason.Get().View(); }
        // The bytes of its texts held against a script ledger (0 when no script handed any).
        u64 GetScriptTextBytes() const { return m_scriptTexts.bytes; }
        // The command's texts a script handed over now hold `bytes` against the ledger (null:
        // the one charged before, if any), until the command dies.
        void ChargeScriptTexts(ScriptRowLedger* ledger, u64 bytes)
        {
            if (!m_scriptTexts.ledger && ledger != nullptr)
                m_scriptTexts.ledger = core::Ref<ScriptRowLedger>(ledger);
            m_scriptTexts.SetBytes(bytes);
        }

    private:
        core::WideString m_name;
        ObservableValue<core::WideString> m_label;
        ObservableValue<core::WideString> m_icon;
        bool m_enabled = true;
        Observable m_enabledObservable;
        bool m_checked = false;
        Observable m_checkedObservable;
        ObservableValue<core::WideString> m_disabledReason;
        ScriptShare m_scriptTexts;
    };

    class CommandMap
    {
    public:
        CommandMap() = default;
        ~CommandMap();
        CommandMap(const CommandMap&) = delete;
        CommandMap& operator=(const CommandMap&) = delete;

        // Exact, case-sensitive name match; null when unknown.
        Command* Find(core::StringView name) const;
        Command* FindOrAdd(core::StringView name, core::Allocator* allocator = core::DefaultAllocator());
        // The commands or the handlers behind them changed.
        void Notify() { m_observable.Notify(); }
        void Track() { m_observable.Track(); }
        usize Size() const { return m_commands.Size(); }
        Observable& GetObservable() { return m_observable; }
        // Lookups so far, found or not (one command looked at each).
        u64 GetCommandsExamined() const { return m_examined; }

    private:
        struct Entry
        {
            Command* command;
            core::Allocator* allocator;
        };
        core::Array<Entry> m_commands;
        // Each name's command: scripts may define any number of them.
        core::HashMap<core::WideString, Command*> m_index;
        mutable u64 m_examined = 0;
        Observable m_observable;
    };
} // namespace gui
