#pragma once
// The text widgets: labels, the drag preview, tooltips and the editable text fields.

#include "Fonts/TextBlock.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"
#include "Gui/Widgets/TextEditing.h"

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
        // A widget's own text part, tagged "text", whose owner gives it a whole text style at once:
        // made without the default alignment that style replaces. With style, the part starts with
        // that text style and a flex-grow of 1, both as style (none of it counts as set on it).
        struct OwnedText
        {
            const TextStyle* style = nullptr; // not owned; read by the constructor only
        };
        explicit Label(OwnedText);
        ~Label() override;

        // The shown text (without access-key markers); records a dependency on the text.
        core::StringView GetText();
        // Unchanged shown text changes nothing and notifies nobody.
        void SetText(core::StringView text);
        bool IsRich() const { return m_rich; }
        void SetRich(bool rich);
        core::StringView GetFor() const;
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
        u64 GetAccessKeyBegin() const;
        u64 GetAccessKeyEnd() const;
        bool IsLinkHovered() const { return m_linkHovered; }
        fonts::TextBlock& GetTextBlock() { return m_textBlock; }
        // The text's size without wrapping.
        fonts::TextSize GetNaturalTextSize();
        Observable& GetTextObservable() { return m_observable; }

        u32 GetAccessKey() override;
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
        // A "for" target and what it needs: the text as given (with its "&" markers) and the key.
        // Made by the first target or access-key range; without it there is no target, no key,
        // no range, and the text as given is the shown text.
        struct AccessKeyState
        {
            core::WideString forId;
            core::WideString sourceText;
            u32 key = 0;
            u64 begin = 0;
            u64 end = 0;
        };

        Rect ContentRect(Float2 size) const;
        void UpdateRichResources();
        // The access-key state, made on first use with the shown text as the text as given.
        AccessKeyState& AccessKeys();

        fonts::TextBlock m_textBlock;
        core::UniquePtr<AccessKeyState> m_accessKeys; // owned, made on first use
        bool m_rich = false;
        bool m_linkHovered = false;
        Observable m_observable;
    };

    // A label whose text carries inline markup.
    class RichText : public Label
    {
        CORE_REFLECTED_OBJECT(RichText, "rtti::gui")
        RichText();
    };

    class TextEditBase;
    class Menu;

    // A label renamed in place: a double click, F2 or BeginEdit lays a text input over its text;
    // Enter or leaving commits (a refusing validator marks the input "invalid"), Escape cancels.
    class EditableLabel : public Label
    {
        CORE_REFLECTED_OBJECT(EditableLabel, "rtti::gui")
        EditableLabel();
        ~EditableLabel() override;

        void BeginEdit();
        // False when the validator refused the text: the edit stays open.
        bool EndEdit(bool commit);
        // Not while editing; the next edit makes an input of the new kind.
        void SetMultiline(bool multiline);
        bool IsMultiline() const { return m_multiline; }
        bool IsEditing() const { return m_editing; }
        TextEditBase* GetEditor() const { return m_editor.Get(); }
        void SetValidator(core::Function<bool(core::StringView)> f) { m_validator = static_cast<decltype(m_validator)&&>(f); }
        void SetOnCommit(core::Function<void(core::StringView)> f) { m_onCommit = static_cast<decltype(m_onCommit)&&>(f); }

        Float2 MeasureContent(Float2 available) override;
        void Layout() override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        void OnTextStyleChanged() override;

    private:
        void CreateEditor();
        void OnEditorBlur();

        core::Ref<TextEditBase> m_editor;
        bool m_editing = false;
        bool m_multiline = false;
        core::Function<bool(core::StringView)> m_validator;
        core::Function<void(core::StringView)> m_onCommit;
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

    // Base of the editable text widgets: it embeds the editing core, turns typing, composition,
    // commands and pointer selection into edits, draws text, selection and a blinking caret, and
    // raises "input" per edit, "change" per commit (blur, submit) and "submit".
    class TextEditBase : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TextEditBase, "rtti::gui")
        TextEditBase();
        ~TextEditBase() override;

        // Programmatic: no callback, no event; the history is cleared and the text counts as committed.
        void SetText(core::StringView text);
        core::StringView GetText();
        void SetPlaceholder(core::StringView text);
        core::StringView GetPlaceholder() const { return m_placeholder.View(); }
        // "digits", "hex-digits"; anything else lets every character through.
        void SetInputFilter(core::StringView name);
        core::WideString GetInputFilter() const;
        void SetCustomFilter(TextInputFilter&& filter) { m_state.SetFilter(static_cast<TextInputFilter&&>(filter)); }
        // Stores the limit only: a longer text stays as it is.
        void SetMaxLength(u64 clusters) { m_state.SetMaxLength(clusters); }
        u64 GetMaxLength() const { return m_state.MaxLength(); }
        void SetReadOnly(bool readOnly);
        bool IsReadOnly() const { return m_state.IsReadOnly(); }
        void SetOnInput(core::Function<void(core::StringView)> f) { m_onInput = static_cast<decltype(m_onInput)&&>(f); }
        void SetOnChange(core::Function<void(core::StringView)> f) { m_onChange = static_cast<decltype(m_onChange)&&>(f); }
        void SetOnSubmit(core::Function<void(core::StringView)> f) { m_onSubmit = static_cast<decltype(m_onSubmit)&&>(f); }
        bool HasSelection() const { return m_state.HasSelection(); }
        u64 SelectionStart() const;
        u64 SelectionEnd() const;
        core::StringView GetSelectedText() const { return m_state.SelectedText(); }
        void SelectAll();
        void SetCaret(u64 offset, bool collapsed);
        // Runs one text command as a key chord would (nothing while disabled).
        void ExecuteCommand(u32 index);
        // Commits, then calls the submit callback and raises "submit".
        void Submit();
        TextEditState& GetState() { return m_state; }
        fonts::TextBlock& GetTextBlock() { return m_textBlock; }
        core::StringView GetCompositionText() const { return m_compositionText.View(); }
        bool IsComposing() const { return !m_compositionText.IsEmpty() && !IsMasked(); }
        bool IsCaretOn() const { return m_caretOn; }
        bool IsPlaceholderShown() const { return m_placeholderShown; }
        Observable& GetTextObservable() { return m_textObservable; }

        // Text offsets to and from the shown text (mask or composition spliced in).
        u64 ModelToDisplay(u64 offset) const;
        u64 DisplayToModel(u64 offset) const;
        u64 DisplayCaret() const;
        // Advances the blink and the editing clock by dt seconds.
        void TickBlink(f64 dt);

        virtual const fonts::TextLayout& GetTextLayout() = 0;
        virtual Float2 GetTextOrigin(const Rect& textRect) = 0;
        virtual void UpdateScroll() = 0;
        virtual Rect GetPlaceholderRect(const Rect& r) { return r; }
        virtual Rect GetTextRect() { return GetContentRect(); }
        virtual bool IsMasked() const { return false; }
        virtual void BeforeCommit() {}

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        bool GetCaretRect(Rect* out) override;
        bool HitsScrollbar(Float2) override { return true; }
        bool WantsTextInput() override { return IsEnabledInTree(); }
        bool IsPasswordInput() override { return IsMasked(); }
        bool GetTextInputArea(Rect* area, f32* caretX) override;
        void OnResized() override { ScrollCaretIntoView(); }
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;
        void OnTextInput(GuiEvent* event) override;
        void OnComposition(GuiEvent* event) override;
        // Opens Cut, Copy, Paste and Select all at the pointer, each enabled as the state allows.
        void OnContextMenu(GuiEvent* event) override;
        void OnFocus() override;
        void OnBlur() override;
        void ListParts(core::Array<core::StringView>* out) override;
        void OnTextStyleChanged() override;
        u32 GetWidgetStateFlags(bool forSelectors) override;
        // The context menu once it was first asked for (the widget keeps it), else null.
        Menu* GetContextMenuWidget() const;

    protected:
        void RefreshDisplay();
        void NotifyInput();
        void CommitChange();
        void CaretChanged();
        // UpdateScroll, then, while focused, every scrolling ancestor brings the caret into view.
        void ScrollCaretIntoView();
        void ResetBlink();
        fonts::TextBlock& GetPlaceholderBlock() { return m_placeholderBlock; }
        // The current text counts as committed: the next commit raises no "change" for it.
        void MarkTextCommitted() { m_committedText = m_state.Text(); }

    private:
        class CaretMover final : public TextCaretMover
        {
        public:
            explicit CaretMover(TextEditBase* owner) : m_owner(owner) {}
            bool MoveVisual(u64 offset, bool trailing, i32 direction, u64* outOffset, bool* outTrailing) override;
            bool IsRightToLeftAt(u64 offset) override;

        private:
            TextEditBase* m_owner;
        };

        void UpdatePlaceholderShown();
        u64 HitTestOffset(Float2 local, bool* trailing);
        void DrawSelection(GuiCanvas* canvas, const fonts::TextLayout& layout, Float2 origin, u64 from, u64 to,
                           bool underline);

        TextEditState m_state;
        // The state's revision the text block shows, and whether it shows the plain text (no
        // mask, no composition), which a single edit can then follow.
        u64 m_shownRevision = 0;
        bool m_showsPlainText = false;
        core::WideString m_committedText;
        core::WideString m_compositionText;
        i32 m_compositionCursor = 0;
        fonts::TextBlock m_textBlock;
        Observable m_textObservable;
        core::WideString m_placeholder;
        fonts::TextBlock m_placeholderBlock;
        core::Color m_placeholderColor{0.55f, 0.58f, 0.62f, 1.0f};
        core::Color m_caretColor{0.9f, 0.92f, 0.95f, 1.0f};
        core::Color m_selectionColor{0.25f, 0.45f, 0.85f, 0.6f};
        core::Function<void(core::StringView)> m_onInput;
        core::Function<void(core::StringView)> m_onChange;
        core::Function<void(core::StringView)> m_onSubmit;
        bool m_dragging = false;
        CaretMover m_caretMover{this};
        core::Array<Float2> m_selectionSpans;
        bool m_caretOn = true;
        f64 m_blinkTime = 0.0;
        f64 m_clock = 0.0;
        bool m_blinkRunning = false;
        bool m_placeholderShown = false;
        core::WideString m_maskText{"\xE2\x80\xA2"};
        core::Ref<UIWidget> m_contextMenuWidget; // a Menu
        Node* m_menuItems[4] = {nullptr, nullptr, nullptr, nullptr};
    };

    // A one-line text input that scrolls sideways; optionally masked as a password.
    class TextField : public TextEditBase
    {
        CORE_REFLECTED_OBJECT(TextField, "rtti::gui")
        TextField();

        // A password field shows a mask per cluster and never copies.
        void SetPassword(bool password);
        bool IsPassword() const { return m_password; }
        f32 GetScrollX() const { return m_scrollX; }

        Float2 MeasureContent(Float2 available) override;
        f32 GetBaseline(Float2 size) override;
        const fonts::TextLayout& GetTextLayout() override;
        Float2 GetTextOrigin(const Rect& textRect) override;
        void UpdateScroll() override;
        bool IsMasked() const override { return m_password; }

    private:
        bool IsRightToLeftText();
        f32 EffectiveScroll(f32 viewWidth);

        f32 m_scrollX = 0.0f;
        bool m_password = false;
    };

    // A multi-line text input that wraps and scrolls vertically; its visual lines drive the
    // vertical caret moves, Home and End.
    class TextArea : public TextEditBase
    {
        CORE_REFLECTED_OBJECT(TextArea, "rtti::gui")
        TextArea();

        // Visible rows of the natural height, at least 1.
        void SetRows(i32 rows);
        i32 GetRows() const { return m_rows; }
        f32 GetScrollY() const { return m_scrollY; }
        // One line high without text; the text's size at the width otherwise.
        Float2 MeasureText(f32 width);

        Float2 MeasureContent(Float2 available) override;
        f32 GetBaseline(Float2 size) override;
        void OnWheel(GuiEvent* event) override;
        const fonts::TextLayout& GetTextLayout() override;
        Float2 GetTextOrigin(const Rect& textRect) override;
        void UpdateScroll() override;

    private:
        class Lines final : public TextLineProvider
        {
        public:
            explicit Lines(TextArea* owner) : m_owner(owner) {}
            void LineRange(u64 offset, u64* start, u64* end) override;
            u64 MoveLines(u64 offset, i32 lines, f32* preferredX) override;
            i32 PageLines() override;

        private:
            TextArea* m_owner;
        };

        f32 LineHeight();

        Lines m_lines{this};
        i32 m_rows = 3;
        f32 m_scrollY = 0.0f;
    };

    class SpinButton;

    // A text field that edits a number in a range: typed text is evaluated as an expression on
    // commit; dragging sideways, the arrow and page keys, the wheel while focused and two step
    // buttons change the value. "input" per user change of the value, "change" per commit.
    class NumberField : public TextField
    {
        CORE_REFLECTED_OBJECT(NumberField, "rtti::gui")
        NumberField();
        ~NumberField() override;

        // Programmatic: constrains and shows the value; no callback, no event.
        void SetValue(f64 value);
        // Records a dependency on the value.
        f64 GetValue();
        void SetMin(f64 min);
        void SetMax(f64 max);
        // Negative steps and pages read 0.
        void SetStep(f64 step);
        void SetPage(f64 page);
        void SetAllowGreater(bool allow);
        void SetAllowLesser(bool allow);
        void SetInteger(bool integer);
        void SetPrefix(core::StringView prefix);
        void SetSuffix(core::StringView suffix);
        // A blank field shows no text until a value is set or typed.
        void SetBlank(bool blank);
        void SetWheelEnabled(bool enabled) { m_wheelEnabled = enabled; }
        void SetOnInput(core::Function<void(f64)> f) { m_onInput = static_cast<core::Function<void(f64)>&&>(f); }
        void SetOnChange(core::Function<void(f64)> f) { m_onChange = static_cast<core::Function<void(f64)>&&>(f); }
        void SetOnCancel(core::Function<void()> f) { m_onCancel = static_cast<core::Function<void()>&&>(f); }
        f64 GetMin() const { return m_range.min; }
        f64 GetMax() const { return m_range.max; }
        f64 GetStep() const { return m_range.step; }
        f64 GetPage() const { return m_range.page; }
        bool IsInteger() const { return m_integer; }
        bool GetAllowGreater() const { return m_range.allowGreater; }
        bool GetAllowLesser() const { return m_range.allowLesser; }
        core::StringView GetPrefix() const { return m_prefix.View(); }
        core::StringView GetSuffix() const { return m_suffix.View(); }
        bool IsBlank() const { return m_blank; }
        bool IsEditing() const { return m_editing; }
        f64 GetCommittedValue() const { return m_committedValue; }
        SpinButton* GetUpButton() const { return m_upButton.Get(); }
        SpinButton* GetDownButton() const { return m_downButton.Get(); }
        // Steps as the user would (events, commit); nothing while disabled.
        void StepBy(f64 delta);
        void StepSmall(i32 direction);
        // The text of a value: prefix, the number at the step's decimals, suffix.
        core::WideString FormatValue(f64 value) const;
        // Whether the field is wide enough to show its step buttons.
        bool ShowsButtons() const;

        void Layout() override;
        void OnResized() override;
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnWheel(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        void OnTextInput(GuiEvent* event) override;
        void OnBlur() override;
        void OnPointerCancel(GuiEvent* event) override;
        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;
        Rect GetTextRect() override;
        void BeforeCommit() override;

    private:
        bool SetValueInternal(f64 value);
        void SetValueFromUser(f64 value, bool notify);
        void CommitValue();
        void Reformat();
        void Reconstrain();
        void CancelScrub();
        void ArrangeButtons();

        RangeSpec m_range;
        f64 m_committedValue = 0.0;
        bool m_integer = false;
        bool m_editing = false;
        bool m_pointerDown = false;
        bool m_scrubbing = false;
        bool m_blank = false;
        bool m_blankAtPress = false;
        bool m_forceChange = false;
        bool m_wheelEnabled = true;
        f32 m_scrubStartX = 0.0f;
        f64 m_scrubStartValue = 0.0;
        core::WideString m_prefix;
        core::WideString m_suffix;
        Observable m_valueObservable;
        core::Ref<SpinButton> m_upButton;
        core::Ref<SpinButton> m_downButton;
        core::Function<void(f64)> m_onInput;
        core::Function<void(f64)> m_onChange;
        core::Function<void()> m_onCancel;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::Tooltip>();
} // namespace core
