/*
 * Edits a label's text in place. A double click or F2 on the label opens a text field, or a text
 * area in multiline mode, over the text; submit or blur commits it and Escape drops it. The editor
 * is a child made at the first edit and kept hidden between edits, while m_editing decides whether
 * label or editor is measured and painted. BeginEdit copies the label's text in, and EndEdit is
 * the way out for submit, blur and Escape alike.
 */
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"

namespace gui
{
    namespace
    {
        constexpr u32 kKeyEscape = 2;
        constexpr u32 kKeyF2 = GuiKey::kF1 + 1;
        constexpr u8 kWhiteSpaceNormal = 0, kWhiteSpacePreWrap = 3;

        // Gives an empty reference for an object that has no control block, so an empty result
        // does not mean the node is null.
        core::Ref<EditableLabel> Hold(EditableLabel* node)
        {
            return node != nullptr && node->HasControlBlock() ? core::Ref<EditableLabel>(node) : core::Ref<EditableLabel>();
        }
    } // namespace

    EditableLabel::EditableLabel()
    {
        SetTag("editablelabel");
        SetFocusable(true);
    }

    EditableLabel::~EditableLabel() = default;

    void EditableLabel::CreateEditor()
    {
        if (m_multiline)
        {
            core::Ref<TextArea> area = MakeChild<TextArea>(*this);
            // MeasureContent asks the text area for its height during a multiline edit, so typed
            // text that wraps or adds lines has to trigger a new measure.
            area->SetOnInput([this](core::StringView) { InvalidateMeasure(); });
            m_editor = area;
        }
        else
            m_editor = MakeChild<TextField>(*this);
        m_editor->AddClass("editor");
        ApplyTextStyleTo(m_editor.Get(), true);
        m_editor->SetOnSubmit([this](core::StringView) { EndEdit(true); });
        m_editor->AddEventListener(event::kBlur, [this](GuiEvent&) { OnEditorBlur(); });
        AddChild(m_editor.Get());
    }

    void EditableLabel::BeginEdit()
    {
        if (m_editing || !IsEnabledInTree())
            return;
        if (!m_editor)
            CreateEditor();
        m_editing = true;
        m_editor->SetText(GetText());
        m_editor->RemoveClass("invalid");
        m_editor->SetDisplayed(true);
        m_editor->SelectAll();
        m_editor->Focus();
        InvalidateMeasure();
        InvalidateLayout();
    }

    bool EditableLabel::EndEdit(bool commit)
    {
        if (!m_editing)
            return true;
        // The validator and commit callbacks run foreign code that may release the label; this
        // reference keeps it alive until the last line.
        core::Ref<EditableLabel> hold = Hold(this);
        const core::WideString text(m_editor->GetState().Text());
        // A refused commit leaves m_editing set and the editor open. With commit false the
        // validator is not asked, so EndEdit(false) closes whatever the text is.
        if (commit && m_validator && !m_validator(text.View()))
        {
            m_editor->AddClass("invalid");
            return false;
        }
        // Cleared before the editor is hidden and focus moves: a blur sent by either step then
        // finds no edit in OnEditorBlur.
        m_editing = false;
        const bool hadFocus = m_editor->IsFocused();
        m_editor->SetDisplayed(false);
        if (hadFocus)
            Focus();
        InvalidateMeasure();
        // Committing unchanged text closes the editor without calling m_onCommit or sending a
        // change event.
        if (commit && !(text.View() == GetText()))
        {
            SetText(text.View());
            if (m_onCommit)
                m_onCommit(text.View());
            GuiEvent change(event::kChange);
            DispatchEvent(change);
        }
        InvalidateLayout();
        return true;
    }

    void EditableLabel::OnEditorBlur()
    {
        // Focus that went into the editor's own context menu keeps the edit open.
        Menu* menu = m_editor ? m_editor->GetContextMenuWidget() : nullptr;
        if (!m_editing || (menu != nullptr && menu->IsOpen()))
            return;
        // Nobody is left to correct refused text once focus is gone, so the edit is cancelled and
        // the label keeps its old text.
        if (!EndEdit(true))
            EndEdit(false);
    }

    void EditableLabel::SetMultiline(bool multiline)
    {
        if (multiline == m_multiline || m_editing)
            return;
        m_multiline = multiline;
        {
            ScopedStyleApply apply(this);
            SetWhiteSpace(multiline ? kWhiteSpacePreWrap : kWhiteSpaceNormal);
            SetTextAlignment(GetTextAlignment(), multiline ? 0 : 1);
        }
        // The existing editor is of the other kind; dropping it makes the next BeginEdit build the
        // right one.
        if (m_editor)
        {
            RemoveChild(m_editor.Get());
            m_editor.Reset();
        }
    }

    Float2 EditableLabel::MeasureContent(Float2 available)
    {
        if (m_editing && m_multiline)
            if (TextArea* area = core::Cast<TextArea>(static_cast<core::Object*>(m_editor.Get())))
                return area->MeasureText(available.x);
        return Label::MeasureContent(available);
    }

    void EditableLabel::Layout()
    {
        if (!m_editor)
            return;
        const Rect content = GetContentRect();
        // The editor grows by its own insets so that its text lands on the label's: content at x
        // 10, 100 wide, with insets of 4 gives x 6 and width 108.
        const Insets in = m_editor->GetInsets();
        m_editor->Arrange({content.x - in.left, content.y - in.top, content.width + in.left + in.right,
                           content.height + in.top + in.bottom});
    }

    void EditableLabel::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        if (!m_editing)
            Label::DrawContent(canvas, r);
    }

    void EditableLabel::OnMouseDown(GuiEvent* event)
    {
        auto* pointer = static_cast<PointerEvent*>(event);
        // The target test keeps a double click inside the editor, which selects text there, from
        // restarting the edit.
        if (pointer->button == 0 && pointer->clickCount == 2 && event->target == this)
        {
            BeginEdit();
            event->handled = true;
        }
    }

    void EditableLabel::OnKeyDown(GuiEvent* event)
    {
        auto* key = static_cast<KeyEvent*>(event);
        if (u32(key->key) == kKeyF2 && key->modifiers == 0 && event->target == this)
        {
            BeginEdit();
            event->handled = true;
        }
        else if (u32(key->key) == kKeyEscape && m_editing && m_editor && event->target == m_editor.Get())
        {
            EndEdit(false);
            event->handled = true;
        }
    }

    void EditableLabel::OnTextStyleChanged()
    {
        Label::OnTextStyleChanged();
        if (m_editor)
            ApplyTextStyleTo(m_editor.Get(), true);
    }

    void EditableLabel::DescribeType(core::TypeBuilder<EditableLabel>& type)
    {
        type.Base<Label>();
        ScriptMethod<&EditableLabel::BeginEdit>(type, "beginEdit");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<EditableLabel>());
    }
} // namespace gui
