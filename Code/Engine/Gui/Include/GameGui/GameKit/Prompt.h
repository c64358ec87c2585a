#pragma once
// Input prompts: the service through which prompts reach the game's input actions, and Prompt,
// a label that shows the binding of one action for the input kind its tree is using now. A
// prompt re-renders by itself whenever what it read changes (its action or set, its place in a
// tree, the tree's input kind, the Gui's services, the service's actions).

#include "Core/Text/String.h"
#include "Gui/Observable.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Input/InputMap.h"

namespace gui
{
    class Gui;
}
namespace input
{
    class InputActions;
}

namespace gamegui
{
    // The name the prompt service is registered under in a Gui.
    inline constexpr const char* kInputPromptServiceName = "gamekit.input-prompts";

    // What a lookup found; binding is meaningful only when found.
    struct PromptBinding
    {
        bool found = false;
        input::InputBinding binding;
    };

    // The game's input actions as prompts see them (not owned), and the observable that tells
    // prompts to look again. Owned by the GUI subsystem.
    class InputPromptService
    {
    public:
        InputPromptService() = default;
        InputPromptService(const InputPromptService&) = delete;
        InputPromptService& operator=(const InputPromptService&) = delete;

        // Tracks changed; the action's binding for the kind (1 keyboard, 2 pad, anything else as
        // pointer) in the named set or the enabled sets; nothing without actions.
        PromptBinding Describe(core::StringView action, core::StringView set, u8 kind);
        // Stores the actions (null: none) and notifies.
        void SetActions(input::InputActions* actions);
        // Notifies only: the actions' map or active device changed.
        void NotifyChanged() { m_changed.Notify(); }
        input::InputActions* GetActions() const { return m_actions; }
        gui::Observable& Changed() { return m_changed; }

    private:
        input::InputActions* m_actions = nullptr;
        gui::Observable m_changed;
    };

    // Registers the service in the Gui under kInputPromptServiceName.
    void RegisterInputPromptService(InputPromptService* service, gui::Gui& gui);
    void UnregisterInputPromptService(gui::Gui& gui);

    // A label showing the display name of an action's binding; element tag "prompt".
    class Prompt final : public gui::Label
    {
        CORE_REFLECTED_OBJECT(Prompt, "rtti::gui::gamekit")

        Prompt();
        ~Prompt() override;

        core::StringView GetAction() const { return m_action.View(); }
        // Copies the text (no comparison) and notifies, so the prompt looks again.
        void SetAction(core::StringView action);
        core::StringView GetSet() const { return m_set.View(); }
        void SetSet(core::StringView set);
        // The style name of the binding shown ("pad-south"); empty when nothing is shown.
        core::StringView GetBinding() const { return m_binding.View(); }
        // The input kind of the binding shown ("keyboard", "pad", "pointer"); empty when none.
        core::StringView GetKind() const { return m_kind.View(); }

        // The binding observer's body: reads the tree, the kind and the service, then shows.
        void Refresh();
        // Shows a lookup's result; restyles when the binding or kind text changed.
        void Apply(const PromptBinding& result);

    private:
        core::WideString m_action;
        core::WideString m_set;
        core::WideString m_binding;
        core::WideString m_kind;
        gui::Observable m_changed;
    };
} // namespace gamegui
