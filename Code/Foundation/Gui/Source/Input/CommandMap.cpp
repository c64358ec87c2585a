// The command map: one record of shared, observable state per command name.

#include "Gui/Input/CommandMap.h"

#include <new>

namespace gui
{
    // The label starts out as the name, so a command has text to show before SetLabel is called.
    Command::Command(core::StringView name) : m_name(name) { m_label.Set(core::WideString(name)); }

    core::StringView Command::GetLabel()
    {
        // Tracking on the read ties the running observer to this field, so a later change can wake
        // it.
        m_label.GetObservable().Track();
        return m_label.Get();
    }

    core::StringView Command::GetIcon()
    {
        m_icon.GetObservable().Track();
        return m_icon.Get();
    }

    bool Command::IsEnabled()
    {
        m_enabledObservable.Track();
        return m_enabled;
    }

    bool Command::IsChecked()
    {
        m_checkedObservable.Track();
        return m_checked;
    }

    core::StringView Command::GetDisabledReason()
    {
        m_disabledReason.GetObservable().Track();
        return m_disabledReason.Get();
    }

    namespace
    {
        bool SetText(ObservableValue<core::WideString>* field, core::StringView text)
        {
            // Equal text returns before Set, so observers are not woken for nothing; the result
            // tells the caller whether the text changed.
            if (field->Get() == text)
                return false;
            field->Set(core::WideString(text));
            return true;
        }
    } // namespace

    bool Command::SetLabel(core::StringView text) { return SetText(&m_label, text); }
    bool Command::SetIcon(core::StringView text) { return SetText(&m_icon, text); }
    bool Command::SetDisabledReason(core::StringView text) { return SetText(&m_disabledReason, text); }

    void Command::SetEnabled(bool enabled)
    {
        if (m_enabled == enabled)
            return;
        // The new state is stored before the notification, so whoever is woken reads the new
        // value.
        m_enabled = enabled;
        m_enabledObservable.Notify();
    }

    void Command::SetChecked(bool checked)
    {
        if (m_checked == checked)
            return;
        m_checked = checked;
        m_checkedObservable.Notify();
    }

    CommandMap::~CommandMap()
    {
        for (usize i = 0; i < m_commands.Size(); ++i)
        {
            // Commands are built by placement new in allocator memory, so each needs its
            // destructor called by hand and its block returned to the allocator recorded with it.
            // Those allocators must outlive the map.
            m_commands[i].command->~Command();
            m_commands[i].allocator->Free(m_commands[i].command);
        }
    }

    Command* CommandMap::Find(core::StringView name) const
    {
        // A miss looks at the index as a hit does: both count.
        ++m_examined;
        Command* const* found = m_index.Find(name);
        if (found == nullptr)
            return nullptr;
        return *found;
    }

    Command* CommandMap::FindOrAdd(core::StringView name, core::Allocator* allocator)
    {
        if (Command* existing = Find(name))
            return existing;
        void* block = allocator->Allocate(sizeof(Command), alignof(Command));
        // On failure neither the list nor the index has been touched, and no observer is told.
        if (block == nullptr)
            return nullptr;
        Command* command = new (block) Command(name);
        // The list owns the command and the index only points to it. Both are filled before the
        // notification, so an observer that looks up the name finds it. Each command has its own
        // block, so its address survives growth of the list.
        m_commands.PushBack(Entry{command, allocator});
        m_index.InsertOrAssign(core::WideString(name), command);
        m_observable.Notify();
        return command;
    }
} // namespace gui
