/*
 * Finds the input binding for a named action and shows it as a text node that keeps itself
 * current. Refresh runs as an observer: it reads tracked state (the prompt's own changes, the
 * scene root, the input kind in use), asks the service set on the Gui for a binding and hands the
 * result to Apply. Apply turns it into the label text and the names used for styling. Setting the
 * action, the set or the input actions notifies whatever tracked them, which leads back to
 * Refresh.
 */
#include "GameGui/GameKit/Prompt.h"

#include "GameGui/GameKit/BindingNames.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/SceneRoot.h"
#include "Input/InputActions.h"

namespace gamegui
{
    PromptBinding InputPromptService::Describe(core::StringView action, core::StringView set, u8 kind)
    {
        // Tracked before the null check, so a prompt that ran while there were no actions still
        // re-runs once SetActions supplies them.
        m_changed.Track();
        PromptBinding result;
        if (m_actions == nullptr)
            return result;
        // Kind 1 looks for a keyboard binding and 2 for a pad one. Any other value, including the
        // 0 Refresh passes without a context, looks for a pointer binding.
        const input::InputDeviceClass deviceClass = kind == 1   ? input::InputDeviceClass::Keyboard
                                                    : kind == 2 ? input::InputDeviceClass::Pad
                                                                : input::InputDeviceClass::Pointer;
        if (const input::InputBinding* binding = m_actions->FindBinding(action, set, deviceClass))
        {
            result.found = true;
            result.binding = *binding;
        }
        return result;
    }

    void InputPromptService::SetActions(input::InputActions* actions)
    {
        m_actions = actions;
        m_changed.Notify();
    }

    void RegisterInputPromptService(InputPromptService* service, gui::Gui& gui)
    {
        gui.SetService(kInputPromptServiceName, service);
    }

    void UnregisterInputPromptService(gui::Gui& gui) { gui.SetService(kInputPromptServiceName, nullptr); }

    Prompt::Prompt()
    {
        SetTag("prompt");
        // The observer holds a plain pointer: it lives in this node's binding list and dies with it.
        AddBinding([this]() { Refresh(); });
    }

    Prompt::~Prompt() = default;

    void Prompt::SetAction(core::StringView action)
    {
        m_action = action;
        m_changed.Notify();
    }

    void Prompt::SetSet(core::StringView set)
    {
        m_set = set;
        m_changed.Notify();
    }

    void Prompt::Refresh()
    {
        m_changed.Track();
        PromptBinding result;
        if (gui::SceneRoot* root = GetSceneRootTracked())
        {
            gui::GuiContext* context = root->GetContext();
            const u8 kind = context != nullptr ? context->GetInputKindTracked() : 0;
            gui::Gui* owner = root->GetGui();
            void* service = owner != nullptr ? owner->GetService(kInputPromptServiceName) : nullptr;
            if (service != nullptr)
                result = static_cast<InputPromptService*>(service)->Describe(m_action.View(), m_set.View(), kind);
        }
        // Nothing Apply reads is a dependency, and the label's own notifications do not re-run us.
        gui::Observer* saved = gui::SetCurrentObserver(nullptr);
        Apply(result);
        gui::SetCurrentObserver(saved);
    }

    // A result with no binding empties the text and the kind, so an earlier key does not stay on
    // show.
    void Prompt::Apply(const PromptBinding& result)
    {
        const core::WideString text = result.found ? GetBindingDisplayName(result.binding) : core::WideString();
        const core::WideString styleName = BindingStyleNameOf(text.View());
        const core::StringView kindName = result.found ? GetInputKindName(BindingInputKind(result.binding)) : core::StringView();
        SetText(text.View());
        // The text is set on each run, but the style is marked dirty only when a name it can match
        // on has changed.
        if (!(m_binding == styleName.View()) || !(m_kind == kindName))
        {
            m_binding = styleName;
            m_kind = kindName;
            MarkStyleDirty(false);
        }
    }
} // namespace gamegui
