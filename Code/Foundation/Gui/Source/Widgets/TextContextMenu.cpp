// The text inputs' context menu (Cut, Copy, Paste, Select all, enabled as the editing state
// allows) and keeping the caret in view through the scrolling ancestors.

#include "Gui/Clipboard.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Input/KeyBinding.h"
#include "Gui/SceneRoot.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/TextWidgets.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        // The items in order: label, translation key, command name, command index.
        struct ContextItem
        {
            // Row i of this table, entry i of the enabled array and m_menuItems[i] describe the
            // same item, so a reorder has to touch all of them.
            const char* label;
            const char* key;
            const char* command;
            // The number ExecuteCommand receives. It has to agree with the cases of
            // TextEditState::Execute, where 34 cuts, 35 copies, 36 pastes and 24 selects all.
            u32 index;
        };
        constexpr ContextItem kContextItems[4] = {{"Cut", "gui.cut", "text.cut", 34},
                                                  {"Copy", "gui.copy", "text.copy", 35},
                                                  {"Paste", "gui.paste", "text.paste", 36},
                                                  {"Select all", "gui.select-all", "text.select-all", 24}};
    } // namespace

    // The cast holds because OnContextMenu stores a Menu here. Until the first context menu event
    // the reference is empty.
    Menu* TextEditBase::GetContextMenuWidget() const { return static_cast<Menu*>(m_contextMenuWidget.Get()); }

    // Builds the menu once, on the first request, and on each request refreshes the enabled flags
    // and shortcut texts before opening it at the pointer. The event must be a PointerEvent, since
    // its position is read through an unchecked cast.
    void TextEditBase::OnContextMenu(GuiEvent* event)
    {
        event->handled = true;
        // Keeps a reference to the widget until the handler returns.
        core::Ref<TextEditBase> hold = paint::Hold(this);
        if (!m_contextMenuWidget)
        {
            core::Ref<Menu> made = MakeChild<Menu>(*this);
            made->SetSizeToContent(true);
            m_contextMenuWidget = made;
            for (usize i = 0; i < 4; ++i)
            {
                const ContextItem& item = kContextItems[i];
                if (i == 3)
                    made->AddSeparator();
                // The menu outlives no widget: the widget holds it.
                MenuItem* row = made->AddItem(item.label, [this, index = item.index] { ExecuteCommand(index); });
                // The language's text for the key, the English label where it has none.
                row->ApplyAttribute("text", item.key, core::Ref<ValueStore>(), std::nullopt, core::Array<TranslationArgument>(),
                                    item.label);
                m_menuItems[i] = row;
            }
        }
        const TextEditState& state = m_state;
        Clipboard* clipboard = GetContext() != nullptr ? GetContext()->GetClipboard() : nullptr;
        const bool selection = state.HasSelection();
        // In the order of kContextItems. A read-only text with a selection that may be copied
        // offers Copy and Select all, but neither Cut nor Paste.
        const bool enabled[4] = {selection && state.AllowsCopy() && !state.IsReadOnly(), selection && state.AllowsCopy(),
                                 !state.IsReadOnly() && clipboard != nullptr && clipboard->HasText(), state.TextSize() != 0};
        SceneRoot* root = GetSceneRoot();
        Gui* gui = root != nullptr ? root->GetGui() : nullptr;
        const core::Array<KeyContext> levels = gui != nullptr ? CollectKeyContexts(this) : core::Array<KeyContext>();
        for (usize i = 0; i < 4; ++i)
        {
            MenuItem* row = static_cast<MenuItem*>(m_menuItems[i]);
            row->SetEnabled(enabled[i]);
            if (gui != nullptr)
            {
                // Looked up at every opening, for the key contexts around this widget, so the row
                // shows the binding in force now.
                const core::WideString shortcut =
                    gui->GetInputMap().GetShortcutText(kContextItems[i].command, core::Span<const KeyContext>(levels.Data(), levels.Size()));
                row->SetShortcutText(shortcut.View());
            }
        }
        Float2 at = static_cast<const PointerEvent*>(event)->position;
        if (Node* top = GetRoot())
            at = top->ScreenToLocal(at);
        GetContextMenuWidget()->OpenAt(this, at);
    }

    // The field's own scroll is updated even without focus. The ancestors are asked only when the
    // widget is focused and has a caret rectangle.
    void TextEditBase::ScrollCaretIntoView()
    {
        UpdateScroll();
        Rect caret;
        if (!IsFocused() || !GetCaretRect(&caret))
            return;
        // Goes from the innermost ancestor outwards without stopping at the first scrollable one,
        // because an outer container can still hide what an inner one has revealed.
        for (Node* n = GetParent(); n != nullptr; n = n->GetParent())
            if (n->IsScrollable())
                n->ScrollIntoViewRect(this, caret, 0, 0);
    }
} // namespace gui
