#pragma once
// The text widgets: labels, the drag preview, tooltips and the editable text fields.

#include "Fonts/TextBlock.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"

namespace gui
{
    // Evaluates an arithmetic expression of decimal numbers with + - * / and parentheses, blanks
    // allowed between tokens; false when it is malformed, divides by zero, nests more than 64
    // parentheses or signs deep, leaves anything unread or overflows to infinity.
    bool ParseNumberExpression(core::StringView text, f64* out);

    // A text with its access-key marker taken out: the shown text, the key's code point (ASCII
    // capitals lowered; 0 = none) and the byte range of the key's character in the shown text.
    struct AccessKeyText
    {
        core::WideString text;
        u32 key = 0;
        u64 begin = 0;
        u64 end = 0;
    };

    // Reads "&" markers: "&&" shows one "&"; the first single "&" before a character makes that
    // character the key and is dropped; a later "&" and a final "&" are shown as they are. Bad
    // UTF-8 after the marker gives U+FFFD as the key.
    AccessKeyText ParseAccessKeyText(core::StringView text);

    // A line or block of text. With a "for" target its "&" markers become an access key that
    // focuses the target; in rich mode its text is rich-text markup whose links raise "link".
    class Label : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Label, "rtti::gui")
        Label();
        ~Label() override;

        // The shown text (without access-key markers); records a dependency on the text.
        core::StringView GetText();
        // Unchanged shown text changes nothing and notifies nobody.
        void SetText(core::StringView text);
        bool IsRich() const { return m_rich; }
        void SetRich(bool rich);
        core::StringView GetFor() const { return m_for.View(); }
        void SetFor(core::StringView id);
        // "clip", "ellipsis", "ellipsis-start", "ellipsis-middle" (blanks around are ignored,
        // case counts); anything else clips.
        void SetTextOverflow(core::StringView keyword);
        core::WideString GetTextOverflow() const;
        // 0 = no limit; negative counts read 0.
        void SetLineClamp(i32 lines);
        i32 GetLineClamp() const { return m_textBlock.GetLineClamp(); }
        // The byte range of the access-key character in the shown text; begin >= end: none.
        void SetAccessKeyRange(u64 begin, u64 end);
        u64 GetAccessKeyBegin() const { return m_accessKeyBegin; }
        u64 GetAccessKeyEnd() const { return m_accessKeyEnd; }
        bool IsLinkHovered() const { return m_linkHovered; }
        fonts::TextBlock& GetTextBlock() { return m_textBlock; }
        // The text's size without wrapping.
        fonts::TextSize GetNaturalTextSize();
        Observable& GetTextObservable() { return m_observable; }

        u32 GetAccessKey() override { return m_for.IsEmpty() ? 0 : m_accessKey; }
        u8 GetCursor() override;
        Float2 MeasureContent(Float2 available) override;
        f32 GetBaseline(Float2 size) override;
        // Grows by the text's box when the label does not clip it.
        void GetVisualBounds(Rect* out) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseLeave(GuiEvent* event) override;
        void OnMouseMove(GuiEvent* event) override;
        void OnClick(GuiEvent* event) override;
        // Focuses the first widget of the tree whose id is the "for" target, when it is enabled
        // and focusable.
        bool OnActivate() override;
        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;
        void OnTextStyleChanged() override;

    private:
        Rect ContentRect(Float2 size) const;
        void UpdateRichResources();

        fonts::TextBlock m_textBlock;
        core::WideString m_sourceText;
        core::WideString m_for;
        u32 m_accessKey = 0;
        bool m_rich = false;
        bool m_linkHovered = false;
        u64 m_accessKeyBegin = 0;
        u64 m_accessKeyEnd = 0;
        Observable m_observable;
    };

    // A label whose text carries inline markup.
    class RichText : public Label
    {
        CORE_REFLECTED_OBJECT(RichText, "rtti::gui")
        RichText();
    };

    // A label that turns into a text field to edit.
    class EditableLabel : public Label
    {
        CORE_REFLECTED_OBJECT(EditableLabel, "rtti::gui")
        EditableLabel();
    };

    // The default preview shown under the pointer while dragging.
    // It shows the drag's text and, at its right end, a badge for the drop effect the target
    // under the pointer would apply: nothing for a move, a plus for a copy, an arrow for a link,
    // a crossed circle for a refusal.
    class DragPreview : public Label
    {
        CORE_REFLECTED_OBJECT(DragPreview, "rtti::gui")
        DragPreview();

        u8 GetDropEffect() const { return m_effect; }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void SetDropEffect(u8 effect) override;
        void ListParts(core::Array<core::StringView>* out) override;

    private:
        u8 m_effect = 2; // a move
    };

    // The plain one-line text bubble of tooltips and drop hints; made by the GUI core, not from
    // markup. Style sheets give it font and colour but not its alignment or wrapping.
    class Tooltip : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        Tooltip();

        core::StringView GetText() const { return m_textBlock.GetText(); }
        void SetText(core::StringView text);
        fonts::TextBlock& GetTextBlock() { return m_textBlock; }

        // The text's natural size: it never wraps.
        Float2 MeasureContent(Float2 available) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnTextStyleChanged() override;

    private:
        fonts::TextBlock m_textBlock;
        core::Color m_background{0.1f, 0.11f, 0.14f, 0.96f};
    };

    // Base of the editable text widgets.
    class TextEditBase : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TextEditBase, "rtti::gui")
    };

    // A one-line text field.
    class TextField : public TextEditBase
    {
        CORE_REFLECTED_OBJECT(TextField, "rtti::gui")
        TextField();
    };

    // A multi-line text field.
    class TextArea : public TextEditBase
    {
        CORE_REFLECTED_OBJECT(TextArea, "rtti::gui")
        TextArea();
    };

    // A text field that holds a number.
    class NumberField : public TextField
    {
        CORE_REFLECTED_OBJECT(NumberField, "rtti::gui")
        NumberField();
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::Tooltip>();
} // namespace core
