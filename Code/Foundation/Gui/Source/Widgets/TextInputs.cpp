/*
 * Implements editable text widgets: a shared base, a one-line field and a multi-line area. The
 * edited text, selection and caret live in m_state, while m_textBlock holds the text as shown,
 * which differs from the model when it is masked or a composition is in progress. Offsets must
 * therefore pass through ModelToDisplay before they reach a layout, and through DisplayToModel on
 * the way back. Typing and commands change m_state first, then go through NotifyInput if the text
 * changed or CaretChanged if only the caret may have moved. The field and the area supply their
 * own layout, text origin and scrolling, which the base uses for hit tests, caret placement and
 * drawing.
 */
#include "Fonts/FontFace.h"
#include "Fonts/FontSet.h"
#include "Fonts/TextHelpers.h"
#include "Fonts/TextLayout.h"
#include "Gui/Actions.h"
#include "Gui/Clipboard.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        constexpr u8 kWhiteSpacePre = 2;
        constexpr u8 kWhiteSpacePreWrap = 3;
        constexpr f32 kCaretWidth = 1.5f;
        // Seconds between toggles, so a full on and off cycle takes one second.
        constexpr f64 kBlinkHalfPeriod = 0.5;
        // Keeps the caret and the measured content at a usable height while the block has no font
        // to take a line height from.
        constexpr f32 kNoFontLineHeight = 20.0f;

        // The reflected "text" property reads through a const widget, but GetText is non-const
        // because it calls Track on the observable. The cast bridges the two without copying the
        // text.
        core::StringView EditTextOf(const TextEditBase& edit) { return const_cast<TextEditBase&>(edit).GetText(); }

        f32 LineHeightOf(fonts::TextBlock& block)
        {
            return block.HasFont() ? block.EffectiveLineHeight() : kNoFontLineHeight;
        }


        // Gives a method a strong reference to its own widget, so that a callback or event handler
        // which drops the last outside reference cannot destroy it halfway through. A widget
        // without a control block gets an empty reference, and its lifetime then rests with its
        // owner.
        core::Ref<TextEditBase> Hold(TextEditBase* node)
        {
            return node != nullptr && node->HasControlBlock() ? core::Ref<TextEditBase>(node) : core::Ref<TextEditBase>();
        }
    } // namespace

    TextEditBase::TextEditBase()
    {
        SetFocusable(true);
        SetKeyContext("textinput");
        m_state.SetCaretMover(&m_caretMover);
        m_textBlock.SetAlignment(3, 0);
        m_placeholderBlock.SetAlignment(3, 0);
        m_placeholderBlock.SetColor(m_placeholderColor);
        {
            ScopedStyleApply apply(this);
            SetTextAlignment(3, 0);
        }
        // Each handler captures its own copy of the index, which ties the command name to the same
        // slot in m_state. It reports true even when ExecuteCommand returns early on a disabled
        // widget.
        for (u32 i = 0; i < TextEditState::kCommandCount; ++i)
            AddCommandHandler(TextEditState::CommandName(i), core::Function<bool()>([this, i]() {
                                  ExecuteCommand(i);
                                  return true;
                              }));
    }

    TextEditBase::~TextEditBase() = default;

    core::StringView TextEditBase::GetText()
    {
        m_textObservable.Track();
        return m_state.Text();
    }

    // Replaces the text from code. Equal text returns early, so writing back a value just read
    // from here causes no refresh and no notification. Observers are notified, but neither
    // m_onInput nor an input event fires, unlike in NotifyInput.
    void TextEditBase::SetText(core::StringView text)
    {
        if (text == m_state.Text())
            return;
        m_state.SetText(text);
        // Moves the baseline that CommitChange compares with, so text set from code is not
        // reported as a user change on the next blur or submit.
        m_committedText = text;
        RefreshDisplay();
        m_textObservable.Notify();
    }

    void TextEditBase::SetPlaceholder(core::StringView text)
    {
        m_placeholder = text;
        m_placeholderBlock.SetText(text);
        UpdatePlaceholderShown();
        InvalidateLayout();
    }

    // Accepts the names that GetInputFilter returns for the two built-in modes, with surrounding
    // blanks ignored. Any other name, including "custom" and "none", leaves the filter
    // default-constructed, so a custom filter cannot be restored by name.
    void TextEditBase::SetInputFilter(core::StringView name)
    {
        const core::StringView trimmed = name.Trim();
        TextInputFilter filter;
        if (trimmed == core::StringView("digits"))
            filter.mode = TextInputFilter::Digits;
        else if (trimmed == core::StringView("hex-digits"))
            filter.mode = TextInputFilter::HexDigits;
        m_state.SetFilter(static_cast<TextInputFilter&&>(filter));
    }

    core::WideString TextEditBase::GetInputFilter() const
    {
        switch (m_state.Filter().Mode())
        {
        case TextInputFilter::Digits:
            return core::WideString("digits");
        case TextInputFilter::HexDigits:
            return core::WideString("hex-digits");
        case TextInputFilter::Custom:
            return core::WideString("custom");
        default:
            return core::WideString("none");
        }
    }

    void TextEditBase::SetReadOnly(bool readOnly)
    {
        if (readOnly == m_state.IsReadOnly())
            return;
        m_state.SetReadOnly(readOnly);
        MarkStateChanged(0x600);
        InvalidateLayout();
    }

    u64 TextEditBase::SelectionStart() const
    {
        u64 s = 0, e = 0;
        m_state.SelectionRange(&s, &e);
        return s;
    }

    u64 TextEditBase::SelectionEnd() const
    {
        u64 s = 0, e = 0;
        m_state.SelectionRange(&s, &e);
        return e;
    }

    void TextEditBase::SelectAll()
    {
        m_state.SelectAll();
        CaretChanged();
    }

    // The state takes an "extend selection" flag, the opposite of collapsed, hence the negation:
    // collapsed true drops the selection, false stretches it to the offset.
    void TextEditBase::SetCaret(u64 offset, bool collapsed)
    {
        m_state.SetCaret(offset, !collapsed, false);
        CaretChanged();
    }

    // Runs a command from the state's table and compares revisions before and after to learn
    // whether the text changed. An edit such as a paste goes through NotifyInput, while a plain
    // caret move only scrolls and restarts the blink, with no input event.
    void TextEditBase::ExecuteCommand(u32 index)
    {
        if (!IsEnabledInTree())
            return;
        const u64 revision = m_state.Revision();
        GuiContext* context = Context();
        m_state.Execute(index, context != nullptr ? context->GetClipboard() : nullptr);
        if (m_state.Revision() != revision)
            NotifyInput();
        else
            CaretChanged();
    }

    // Commits before submitting, so listeners see any pending change first, then the m_onSubmit
    // callback, then the submit event. The text read for the callback comes after the commit and
    // so includes anything a change handler altered.
    void TextEditBase::Submit()
    {
        if (!IsEnabledInTree())
            return;
        core::Ref<TextEditBase> hold = Hold(this);
        CommitChange();
        if (m_onSubmit)
            m_onSubmit(m_state.Text());
        GuiEvent submit(event::kSubmit);
        DispatchEvent(submit);
    }

    // Maps a byte offset in the model to one in the shown text. When masked, every grapheme
    // cluster that begins before the offset counts as one mask. With "añb" and a three-byte
    // bullet, offset 3 lies after two clusters and maps to 6; offset 2, inside the ñ, also counts
    // two clusters and maps to 6.
    u64 TextEditBase::ModelToDisplay(u64 a) const
    {
        if (IsMasked())
        {
            const core::StringView text = m_state.Text();
            u64 clusters = 0;
            fonts::GraphemeWalker graphemes(text, 0);
            for (usize p = 0; p < a && p < text.Size(); p = graphemes.Next())
                ++clusters;
            return m_maskText.Size() * clusters;
        }
        // The composition is shown in place of the selection, so offsets after the selection shift
        // by the difference in length. With selection 2 to 5 and 4 composition bytes, offset 7
        // becomes 7 + 4 - 3 = 8, offset 3 collapses to 2, and offset 5 lands on 6, just past the
        // composition.
        if (IsComposing())
        {
            const u64 s = SelectionStart(), e = SelectionEnd();
            if (a <= s)
                return a;
            if (a < e)
                return s;
            return a + m_compositionText.Size() - (e - s);
        }
        return a;
    }

    // Goes the other way from ModelToDisplay. A masked offset is divided by the mask's byte length
    // and rounded down, then that many clusters are walked in the real text: with a three-byte
    // mask, 7 gives 2 clusters. The walk stops at the end of the text, so too large an offset
    // gives the text size.
    u64 TextEditBase::DisplayToModel(u64 x) const
    {
        if (IsMasked())
        {
            const core::StringView text = m_state.Text();
            // An empty mask would divide by zero, so it counts as no clusters.
            const u64 clusters = m_maskText.IsEmpty() ? 0 : x / m_maskText.Size();
            usize p = 0;
            fonts::GraphemeWalker graphemes(text, 0);
            for (u64 i = 0; i < clusters && p < text.Size(); ++i)
                p = graphemes.Next();
            return p;
        }
        if (IsComposing())
        {
            const u64 s = SelectionStart(), e = SelectionEnd();
            const u64 n = m_compositionText.Size();
            // Offsets up to the selection start are unchanged, and those within the composition
            // fall back to that start because their bytes are not in the model. With selection 2
            // to 5 and 4 composition bytes, display offset 8 gives 5 + 8 - 4 - 2 = 7.
            if (x <= s)
                return x;
            if (x <= s + n)
                return s;
            return e + x - n - s;
        }
        return x;
    }

    // Gives the caret as a byte offset in the shown text. During composition it comes from
    // m_compositionCursor, which counts code points, so the loop steps through the UTF-8 bytes:
    // cursor 1 over two three-byte characters gives the selection start plus 3. A cursor past the
    // end stops at the composition's size.
    u64 TextEditBase::DisplayCaret() const
    {
        if (!IsComposing())
            return ModelToDisplay(m_state.Caret());
        const core::StringView comp = m_compositionText.View();
        usize p = 0;
        for (i32 i = 0; i < m_compositionCursor && p < comp.Size(); ++i)
            p = fonts::Utf8NextCodepointStart(comp, p);
        return SelectionStart() + p;
    }

    // Rebuilds the shown text from the model in one of three forms: with the composition spliced
    // over the selection, as a row of masks, or plain. It must run after each change to the text,
    // composition or mask, since the offset mappings assume that the block matches the current
    // form.
    void TextEditBase::RefreshDisplay()
    {
        if (IsComposing())
        {
            const core::StringView text = m_state.Text();
            const u64 s = SelectionStart(), e = SelectionEnd();
            core::WideString shown;
            shown.Append(text.SubStr(0, usize(s)));
            shown.Append(m_compositionText.View());
            shown.Append(text.SubStr(usize(e), text.Size() - usize(e)));
            m_textBlock.SetText(shown.View());
            m_textBlock.SetComposition(s, s + m_compositionText.Size());
        }
        else
        {
            m_textBlock.SetComposition(0, 0);
            if (IsMasked())
            {
                const core::StringView text = m_state.Text();
                core::WideString shown;
                fonts::GraphemeWalker graphemes(text, 0);
                for (usize p = 0; p < text.Size(); p = graphemes.Next())
                    shown.Append(m_maskText.View());
                m_textBlock.SetText(shown.View());
            }
            else
            {
                // One edit since the text shown: the block takes just that edit's bytes, and its
                // layout lays out again only the paragraphs the edit touched.
                u64 start = 0, removed = 0, inserted = 0;
                // The incremental path needs the block to hold exactly the plain text from before
                // the edit. The size test checks this: replacing 1 byte of a 4-byte text with 3
                // gives 4 + 3 = 6 + 1. If the state cannot express the change as one edit, or the
                // sizes disagree, the whole text is set again.
                if (m_showsPlainText && m_state.ChangeSince(m_shownRevision, &start, &removed, &inserted) &&
                    m_textBlock.GetTextSize() + inserted == m_state.TextSize() + removed)
                {
                    core::WideString scratch;
                    if (removed != 0 || inserted != 0)
                        m_textBlock.EditText(start, removed, m_state.TextRange(start, inserted, scratch));
                }
                else
                    m_textBlock.SetText(m_state.Text());
            }
        }
        // Records what the block now holds. After a composition or a mask the block's text is not
        // the model's, so the next refresh must replace it whole instead of patching it.
        m_showsPlainText = !IsComposing() && !IsMasked();
        m_shownRevision = m_state.Revision();
        UpdatePlaceholderShown();
        ScrollCaretIntoView();
        InvalidateLayout();
    }

    // Raises a state change only when visibility flips, so typing further characters does not mark
    // the state again. The test looks at the model text alone; DrawContent hides the placeholder
    // separately while a composition is shown.
    void TextEditBase::UpdatePlaceholderShown()
    {
        const bool shown = m_state.TextSize() == 0 && !m_placeholder.IsEmpty();
        if (shown == m_placeholderShown)
            return;
        m_placeholderShown = shown;
        MarkStateChanged(0x800);
    }

    // Follows every text edit made by typing or a command. The display is refreshed before anyone
    // is told, so observers, m_onInput and event listeners can already ask for layout or the caret
    // position and get values for the new text.
    void TextEditBase::NotifyInput()
    {
        core::Ref<TextEditBase> hold = Hold(this);
        RefreshDisplay();
        ResetBlink();
        m_textObservable.Notify();
        if (m_onInput)
            m_onInput(m_state.Text());
        GuiEvent input(event::kInput);
        DispatchEvent(input);
    }

    // Reports a change once for all edits since the last commit, and does nothing if the text has
    // returned to its committed value. BeforeCommit runs ahead of the comparison, so any text it
    // alters is taken into account.
    void TextEditBase::CommitChange()
    {
        core::Ref<TextEditBase> hold = Hold(this);
        BeforeCommit();
        if (m_state.Text() == m_committedText.View())
            return;
        // Stored before the callbacks run, so a handler that triggers another commit, for example
        // by moving focus, finds no difference and does not report the same change twice.
        m_committedText = m_state.Text();
        if (m_onChange)
            m_onChange(m_state.Text());
        GuiEvent change(event::kChange);
        DispatchEvent(change);
    }

    void TextEditBase::CaretChanged()
    {
        ScrollCaretIntoView();
        ResetBlink();
        InvalidateLayout();
    }

    // Shows the caret at once and starts a full half period, so it stays visible while the user
    // types or moves it.
    void TextEditBase::ResetBlink()
    {
        m_caretOn = true;
        m_blinkTime = 0.0;
        InvalidateLayout();
    }

    // Advances the clock handed to the state regardless of focus, but blinks only when focused.
    // The remainder carries over to keep the rhythm: 0.4 s gathered plus a 0.2 s frame toggles the
    // caret and leaves 0.1 s.
    void TextEditBase::TickBlink(f64 dt)
    {
        m_clock += dt;
        m_state.SetClock(m_clock);
        if (!IsFocused())
            return;
        m_blinkTime += dt;
        if (m_blinkTime >= kBlinkHalfPeriod)
        {
            m_caretOn = !m_caretOn;
            m_blinkTime -= kBlinkHalfPeriod;
            if (m_blinkTime >= kBlinkHalfPeriod)
                m_blinkTime = 0.0; // a long frame does not queue toggles
            InvalidateLayout();
        }
    }

    // Starts the repeating blink action, at most one at a time. Blur does not stop it directly; it
    // ends itself on the first tick that finds no focus. If focus returns before that tick,
    // m_blinkRunning is still true and the same action carries on.
    void TextEditBase::OnFocus()
    {
        ResetBlink();
        if (m_blinkRunning || GetActionRunner() == nullptr)
            return;
        m_blinkRunning = true;
        // The runner drops the action with the widget, so the function never outlives it.
        core::Ref<TickAction> tick = core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 dt) {
            if (!IsFocused())
            {
                m_blinkRunning = false;
                return false;
            }
            // The runner passes nanoseconds, while the blink timing works in seconds.
            TickBlink(static_cast<f64>(dt) / 1e9);
            return true;
        }));
        // If the action was not accepted, the flag is cleared so that a later focus can try again.
        if (!RunAction(tick))
            m_blinkRunning = false;
    }

    // Drops an unfinished composition, which never reached the model, before committing, so the
    // display agrees with the text being reported. UpdateScroll comes last because a field without
    // focus returns to the beginning of its text.
    void TextEditBase::OnBlur()
    {
        core::Ref<TextEditBase> hold = Hold(this);
        if (!m_compositionText.IsEmpty())
        {
            m_compositionText.Clear();
            RefreshDisplay();
        }
        m_caretOn = false;
        m_dragging = false;
        CommitChange();
        UpdateScroll();
        InvalidateLayout();
    }

    // Inserts finished text, whether typed or produced by a composition. The composition is
    // cleared first so the refresh shows the plain model. If the state refuses the text, a refresh
    // is still needed to remove the composition from the screen, but no input event is sent.
    void TextEditBase::OnTextInput(GuiEvent* event)
    {
        auto* text = static_cast<TextInputEvent*>(event);
        if (text->text.IsEmpty() || !IsEnabledInTree())
            return;
        event->handled = true;
        m_compositionText.Clear();
        if (m_state.InsertTyped(text->text))
            NotifyInput();
        else
            RefreshDisplay();
    }

    // Keeps the unfinished text outside the model, so it is shown but not yet part of GetText,
    // undo or events. Masked widgets ignore it, as RefreshDisplay would show the composition in
    // clear characters.
    void TextEditBase::OnComposition(GuiEvent* event)
    {
        if (!IsEnabledInTree() || m_state.IsReadOnly() || IsMasked())
            return;
        auto* composition = static_cast<CompositionEvent*>(event);
        event->handled = true;
        m_compositionText = composition->text;
        m_compositionCursor = composition->cursor > 0 ? composition->cursor : 0;
        RefreshDisplay();
        ResetBlink();
    }

    // Turns a point local to the widget into a model offset. The trailing flag tells which side of
    // a direction change or line wrap the caret belongs to, and must be passed on to SetCaret
    // along with the offset.
    u64 TextEditBase::HitTestOffset(Float2 local, bool* trailing)
    {
        const Float2 origin = GetTextOrigin(GetTextRect());
        const fonts::TextLayout& layout = GetTextLayout();
        *trailing = false;
        if (layout.textLines.IsEmpty())
            return 0;
        return DisplayToModel(layout.HitTest(local.x - origin.x, local.y - origin.y, trailing));
    }

    void TextEditBase::OnMouseDown(GuiEvent* event)
    {
        Focus();
        event->handled = true;
        auto* pointer = static_cast<PointerEvent*>(event);
        if (pointer->button != 0)
            return;
        bool trailing = false;
        const u64 offset = HitTestOffset(ScreenToLocal(pointer->position), &trailing);
        const bool shift = (pointer->modifiers & 1) != 0;
        // A single click places the caret, and shift extends the selection whatever the click
        // count; only these start a drag. A double click selects a word, and three or more select
        // everything. In a masked widget a double click also selects everything, so it does not
        // show where the hidden words end.
        if (pointer->clickCount < 2 || shift)
        {
            m_state.SetCaret(offset, shift, trailing);
            m_dragging = true;
        }
        else if (pointer->clickCount == 2 && !IsMasked())
        {
            m_state.SelectWordAt(offset);
            m_dragging = false;
        }
        else
        {
            m_state.SelectAll();
            m_dragging = false;
        }
        CaretChanged();
    }

    void TextEditBase::OnMouseMove(GuiEvent* event)
    {
        if (!m_dragging)
            return;
        auto* pointer = static_cast<PointerEvent*>(event);
        bool trailing = false;
        const u64 offset = HitTestOffset(ScreenToLocal(pointer->position), &trailing);
        // Extends from the existing anchor, so the selection follows the pointer in both
        // directions from where the press landed.
        m_state.SetCaret(offset, true, trailing);
        CaretChanged();
    }

    void TextEditBase::OnMouseUp(GuiEvent*) { m_dragging = false; }

    void TextEditBase::OnPointerCancel(GuiEvent*) { m_dragging = false; }

    bool TextEditBase::GetCaretRect(Rect* out)
    {
        const fonts::TextLayout& layout = GetTextLayout();
        const Float2 origin = GetTextOrigin(GetTextRect());
        const u64 caret = DisplayCaret();
        // The stored trailing side belongs to the model caret, so it is not applied to a caret
        // placed inside the composition.
        const bool trailing = !IsComposing() && m_state.IsTrailing();
        f32 top = 0.0f;
        f32 height = 0.0f;
        f32 x = 0.0f;
        if (!layout.textLines.IsEmpty())
        {
            const u64 line = layout.LineOfOffset(caret);
            top = layout.LineTop(usize(line));
            height = layout.textLines[usize(line)].height;
            x = layout.CaretXOnLine(caret, line, trailing);
        }
        // Covers a layout without lines as well as a line of zero height. Written as a negated
        // test so that a NaN height also takes the fallback.
        if (!(height > 0.0f))
            height = LineHeightOf(m_textBlock);
        *out = Rect{x + origin.x, top + origin.y, kCaretWidth, height};
        return true;
    }

    // Reports where input is taking place, so that a candidate window can be placed beside it. The
    // area spans the composition on the caret's line, or only the selection start when nothing is
    // composed. Its width is at least 1, which also covers a composition whose end lies left of
    // its start because it wrapped or runs right to left.
    bool TextEditBase::GetTextInputArea(Rect* area, f32* caretX)
    {
        const fonts::TextLayout& layout = GetTextLayout();
        const Float2 origin = GetTextOrigin(GetTextRect());
        const u64 s = ModelToDisplay(SelectionStart());
        const u64 n = IsComposing() ? m_compositionText.Size() : 0;
        Rect caret;
        GetCaretRect(&caret);
        f32 x0 = 0.0f, x1 = 0.0f, top = 0.0f, height = LineHeightOf(m_textBlock);
        if (!layout.textLines.IsEmpty())
        {
            const u64 line = layout.LineOfOffset(DisplayCaret());
            x0 = layout.CaretX(s, false);
            x1 = layout.CaretX(s + n, false);
            top = layout.LineTop(usize(line));
            height = layout.textLines[usize(line)].height;
        }
        const f32 width = x1 - x0;
        *area = Rect{x0 + origin.x, top + origin.y, width > 1.0f ? width : 1.0f, height};
        *caretX = caret.x;
        return true;
    }

    // Draws the range from..to, in display offsets, line by line, as filled boxes for a selection
    // or a one-pixel line for a composition. For "ab", a line break and "cd" with range 1 to 4,
    // the first line covers 1 to 2 plus a break mark, and the second covers 3 to 4.
    void TextEditBase::DrawSelection(GuiCanvas* canvas, const fonts::TextLayout& layout, Float2 origin, u64 from, u64 to,
                                     bool underline)
    {
        // Only the lines the text rectangle shows.
        const Rect r = GetTextRect();
        usize first = 0, end = 0;
        layout.LinesInRows(r.y - origin.y, r.y + r.height - origin.y, &first, &end);
        for (usize i = first; i < end; ++i)
        {
            const fonts::TextLine& line = layout.textLines[i];
            const u64 lineStart = layout.LineStart(i), lineEnd = layout.LineEnd(i);
            const u64 a = from > lineStart ? from : lineStart;
            const u64 b = to < lineEnd ? to : lineEnd;
            // A line break lies between this line and the next only where the next line starts
            // after this one's end: a line that merely wraps has nothing to mark.
            const bool continues = i + 1 < layout.textLines.Size() && layout.LineStart(i + 1) != lineEnd && to > lineEnd;
            if (a > b || (a == b && !continues))
                continue;
            // The member array is scratch space reused for each line. In each span, x is the left
            // edge and y the right edge, not a vertical position.
            m_selectionSpans.Clear();
            layout.SelectionRects(a, b, i, m_selectionSpans);
            if (!underline && continues)
            {
                // A selected line break has no glyph, so a strip 4 units wide marks it at the end
                // of the line, which is the left edge for right-to-left text. On an empty line
                // this strip is all that shows the selection.
                const f32 end = line.rtl ? line.x : line.x + line.width;
                m_selectionSpans.PushBack(line.rtl ? Float2{end - 4.0f, end} : Float2{end, end + 4.0f});
            }
            for (const Float2& span : m_selectionSpans)
            {
                if (underline)
                    canvas->FillRect(Rect{span.x + origin.x, origin.y + layout.LineTop(i) + line.height - 1.0f, span.y - span.x, 1.0f},
                                     m_textBlock.GetColor());
                else
                    canvas->DrawPartBox(paint::Filled(m_selectionColor, 0.0f), FindPartStyle("selection"),
                                        Rect{span.x + origin.x, origin.y + layout.LineTop(i), span.y - span.x, line.height});
            }
        }
    }

    // Paints the selection under the text, the composition underline over it, and the caret last.
    // The placeholder appears only when the model is empty and nothing is being composed.
    void TextEditBase::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        vg::VGContext* context = canvas != nullptr ? canvas->VectorContext() : nullptr;
        const Rect r = GetTextRect();
        // The clip is wider by the caret's width, so a caret sitting at the right edge of the text
        // rectangle is not cut off.
        canvas->PushClip(Rect{r.x, r.y, r.width + kCaretWidth, r.height});
        const bool composing = IsComposing();
        if (m_state.TextSize() != 0 || m_placeholder.IsEmpty() || composing)
        {
            const fonts::TextLayout& layout = GetTextLayout();
            const Float2 origin = GetTextOrigin(r);
            if (IsFocused() && m_state.HasSelection() && !composing)
                DrawSelection(canvas, layout, origin, ModelToDisplay(SelectionStart()), ModelToDisplay(SelectionEnd()), false);
            if (context != nullptr && m_textBlock.HasFont())
                m_textBlock.DrawLayoutRows(context, layout, origin, r.y - origin.y, r.y + r.height - origin.y);
            if (composing)
            {
                const u64 s = ModelToDisplay(SelectionStart());
                DrawSelection(canvas, layout, origin, s, s + m_compositionText.Size(), true);
            }
        }
        else if (context != nullptr && m_placeholderBlock.HasFont())
            m_placeholderBlock.Draw(context, GetPlaceholderRect(r));
        // A selection replaces the caret on screen. During composition the selection is not drawn,
        // so the caret appears even if the model still has one.
        if (IsFocused() && m_caretOn && (!m_state.HasSelection() || composing))
        {
            Rect caret;
            GetCaretRect(&caret);
            canvas->DrawPartBox(paint::Filled(m_caretColor, 0.0f), FindPartStyle("caret"), caret);
        }
        canvas->PopClip();
    }

    void TextEditBase::ListParts(core::Array<core::StringView>* out)
    {
        out->PushBack("caret");
        out->PushBack("selection");
    }

    // Passes the resolved style to both blocks. Each block keeps its own vertical alignment, and
    // the placeholder keeps its own colour, while the caret takes the text colour.
    void TextEditBase::OnTextStyleChanged()
    {
        const TextStyle& style = GetTextStyle();
        for (fonts::TextBlock* block : {&m_textBlock, &m_placeholderBlock})
        {
            block->SetFont(style.font);
            block->SetFontRequest(GetFontSet(), style.fontDescription.family.View(), style.fontDescription);
            block->SetDirection(GetDirectionState()[0], GetDirectionState()[1]);
            block->SetAlignment(static_cast<i32>(style.horizontalAlignment), block->GetVerticalAlignment());
            block->SetLineHeight(style.EffectiveLineHeight());
        }
        m_textBlock.SetColor(style.color);
        m_textBlock.SetLetterSpacing(style.letterSpacing);
        m_textBlock.SetOverflowWrap(style.overflowWrap);
        m_caretColor = style.color;
        // The first mask the font can draw: a bullet, a middle dot, else an asterisk (a font baked
        // with ASCII only would otherwise show nothing at all).
        const core::StringView masks[3] = {"\xE2\x80\xA2", "\xC2\xB7", "*"};
        m_maskText = masks[0];
        // The asterisk is taken without a glyph check, so the loop always settles on a mask. With
        // no font yet, the bullet stays until the style changes again.
        if (m_textBlock.HasFont())
            for (usize i = 0; i < 3; ++i)
                if (i == 2 || fonts::FontHasGlyphs(m_textBlock.GetFont(), masks[i]))
                {
                    m_maskText = masks[i];
                    break;
                }
        // The masks differ in byte length, three for the bullet and two for the middle dot, and
        // the offset mappings multiply by that length. The shown text must be rebuilt at once to
        // match the new mask.
        if (IsMasked())
            RefreshDisplay();
        UpdateScroll();
        InvalidateMeasure();
        InvalidateLayout();
    }

    u32 TextEditBase::GetWidgetStateFlags(bool)
    {
        return (m_state.IsReadOnly() ? 0u : widgetstate::kEditableText) |
               (m_placeholderShown ? widgetstate::kPlaceholderShown : 0u);
    }

    // Moves the caret by what is seen rather than by byte order, which matters in mixed-direction
    // text. It works in display offsets, so a masked field moves one mask, and thus one cluster,
    // at a time.
    bool TextEditBase::CaretMover::MoveVisual(u64 offset, bool trailing, i32 direction, u64* outOffset, bool* outTrailing)
    {
        const fonts::TextLayout& layout = m_owner->GetTextLayout();
        // With no glyphs to step over, such as when no font is set, the caret moves by cluster in
        // text order, a negative direction meaning backwards.
        if (layout.glyphRuns.IsEmpty())
        {
            const core::StringView text = m_owner->m_state.Text();
            *outOffset = direction < 0 ? PrevGraphemeBoundary(text, offset) : fonts::NextGraphemeBoundary(text, usize(offset));
            *outTrailing = false;
            return true;
        }
        u64 moved = 0;
        bool movedTrailing = false;
        if (!layout.MoveCaret(m_owner->ModelToDisplay(offset), trailing, direction, moved, movedTrailing))
            return false;
        *outOffset = m_owner->DisplayToModel(moved);
        *outTrailing = movedTrailing;
        return true;
    }

    bool TextEditBase::CaretMover::IsRightToLeftAt(u64 offset)
    {
        const fonts::TextLayout& layout = m_owner->GetTextLayout();
        if (layout.textLines.IsEmpty())
            return false;
        return layout.textLines[usize(layout.LineOfOffset(m_owner->ModelToDisplay(offset)))].rtl != 0;
    }

    void TextEditBase::DescribeType(core::TypeBuilder<TextEditBase>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&TextEditBase::GetPlaceholder, &TextEditBase::SetPlaceholder>(type, "placeholder")
            .Attribute("css", core::WideString("placeholder"))
            .Attribute("access", core::WideString("description"))
            .Attribute("translatable", true);
        GuiProperty<&TextEditBase::GetMaxLength, &TextEditBase::SetMaxLength>(type, "maxLength")
            .Attribute("css", core::WideString("max-length"));
        GuiProperty<&TextEditBase::IsReadOnly, &TextEditBase::SetReadOnly>(type, "readOnly")
            .Attribute("css", core::WideString("read-only"));
        GuiProperty<&TextEditBase::GetInputFilter, &TextEditBase::SetInputFilter>(type, "inputFilter")
            .Attribute("css", core::WideString("input-filter"));
        GuiProperty<&EditTextOf, &TextEditBase::SetText>(type, "text")
            .Attribute("css", core::WideString("text"))
            .Attribute("access", core::WideString("value"))
            .Attribute("twoWay", true);
        AddOfMethod(type);
    }

    // ---- the one-line field ----

    TextField::TextField()
    {
        SetTag("textfield");
        GetTextBlock().SetWhiteSpace(kWhiteSpacePre);
        // Horizontal 3 follows the text direction, and vertical 1 centres the line, as
        // GetTextOrigin applies them. The base constructor used vertical 0, the top.
        GetTextBlock().SetAlignment(3, 1);
        GetPlaceholderBlock().SetAlignment(3, 1);
        {
            ScopedStyleApply apply(this);
            SetTextAlignment(3, 1);
        }
        AddCommandHandler("text.submit", core::Function<bool()>([this]() {
                              Submit();
                              return true;
                          }));
    }

    // Copying is turned off together with masking, so the hidden text cannot reach the clipboard
    // through the copy commands. The refresh swaps the shown text between masks and plain.
    void TextField::SetPassword(bool password)
    {
        if (password == m_password)
            return;
        m_password = password;
        GetState().SetAllowCopy(!password);
        RefreshDisplay();
    }

    // The natural width is fixed and ignores the text, so the field does not grow as the user
    // types; longer text scrolls instead.
    Float2 TextField::MeasureContent(Float2) { return {160.0f, LineHeightOf(GetTextBlock())}; }

    f32 TextField::GetBaseline(Float2 size)
    {
        const Insets insets = GetInsets();
        const f32 w = size.x - insets.left - insets.right, h = size.y - insets.top - insets.bottom;
        if (!GetTextBlock().HasFont())
            return insets.top;
        return GetTextBlock().FirstBaseline(Rect{insets.left, insets.top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f});
    }

    // The width argument is constant, so resizing the field never lays out the line differently.
    // Fitting it into the field is left to alignment and m_scrollX.
    const fonts::TextLayout& TextField::GetTextLayout() { return GetTextBlock().Layout(0.0f); }

    // The first line's resolved direction decides. With no line, the direction state does: 1 in
    // its first entry means right to left, 2 left to right, and any other value defers to the
    // second entry.
    bool TextField::IsRightToLeftText()
    {
        const fonts::TextLayout& layout = GetTextLayout();
        if (!layout.textLines.IsEmpty())
            return layout.textLines[0].rtl != 0;
        return GetDirectionState()[0] == 1 || (GetDirectionState()[0] != 2 && GetDirectionState()[1] != 0);
    }

    // Converts m_scrollX, which is measured from the start of the text, to a distance from the
    // left edge, clamped to the overflow. With a 300-wide text in 200, the overflow is 100: stored
    // 30 gives 30 left to right, but 70 right to left.
    f32 TextField::EffectiveScroll(f32 w)
    {
        const f32 overflow = GetTextLayout().width - w;
        const f32 m = overflow > 0.0f ? overflow : 0.0f;
        f32 c = m_scrollX > 0.0f ? m_scrollX : 0.0f;
        c = c < m ? c : m;
        return IsRightToLeftText() ? m - c : c;
    }

    Float2 TextField::GetTextOrigin(const Rect& r)
    {
        const f32 free = r.width - kCaretWidth;
        const f32 w = free > 0.0f ? free : 0.0f;
        fonts::TextBlock& block = GetTextBlock();
        const fonts::TextLayout& layout = GetTextLayout();
        f32 y = r.y;
        if (block.GetVerticalAlignment() == 1)
            y = r.y + (r.height - layout.height) * 0.5f;
        else if (block.GetVerticalAlignment() == 2)
            y = r.y + r.height - layout.height;
        const f32 b = layout.width;
        // Alignment applies only when the text fits; otherwise scrolling decides the position.
        // With 80 units to spare, centring shifts by 40, and alignment 3 shifts by 0 for
        // left-to-right text or 80 for right-to-left.
        if (w >= b)
        {
            const f32 space = w - b;
            const bool rtl = IsRightToLeftText();
            f32 share = 0.0f;
            switch (block.GetAlignment())
            {
            case 1:
                share = space * 0.5f;
                break;
            case 2:
                share = space;
                break;
            case 3:
                share = rtl ? space : 0.0f;
                break;
            case 4:
                share = rtl ? 0.0f : space;
                break;
            default:
                break;
            }
            return {r.x + share, y};
        }
        return {r.x - EffectiveScroll(w), y};
    }

    // Scrolls just far enough to keep the caret visible. With 200 units of width, no scroll and
    // the caret at 250, the offset becomes 50; if the caret then moves to 20, it drops to 20. The
    // last clamp pulls the text back when deletions leave empty space at its end.
    void TextField::UpdateScroll()
    {
        // Zero means the start of the text in either direction, so an unfocused field shows its
        // beginning, not where the caret was left.
        if (!IsFocused())
        {
            if (m_scrollX != 0.0f)
            {
                m_scrollX = 0.0f;
                InvalidateLayout();
            }
            return;
        }
        const Rect r = GetTextRect();
        const f32 free = r.width - kCaretWidth;
        const f32 w = free > 0.0f ? free : 0.0f;
        const fonts::TextLayout& layout = GetTextLayout();
        const f32 f = layout.textLines.IsEmpty() ? 0.0f : layout.CaretX(DisplayCaret(), false);
        f32 h = EffectiveScroll(w);
        if (f - h > w)
            h = f - w;
        h = h < f ? h : f;
        const f32 overflow = layout.width - w;
        const f32 m = overflow > 0.0f ? overflow : 0.0f;
        h = h < 0.0f ? 0.0f : (h > m ? m : h);
        // Converts back to a distance from the text's start, the reverse of the step in
        // EffectiveScroll. Both must use the same overflow or right-to-left text would jump.
        const f32 stored = IsRightToLeftText() ? m - h : h;
        if (stored != m_scrollX)
        {
            m_scrollX = stored;
            InvalidateLayout();
        }
    }

    void TextField::DescribeType(core::TypeBuilder<TextField>& type)
    {
        type.Base<TextEditBase>().TypeAttribute("accessRole", core::WideString("textbox"));
        GuiProperty<&TextField::IsPassword, &TextField::SetPassword>(type, "password")
            .Attribute("css", core::WideString("password"))
            .Attribute("access", core::WideString("secret"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TextField>());
    }

    // ---- the multi-line area ----

    TextArea::TextArea()
    {
        SetTag("textarea");
        SetKeyContext("textinput multiline");
        GetTextBlock().SetWhiteSpace(kWhiteSpacePreWrap);
        GetPlaceholderBlock().SetWhiteSpace(0);
        GetState().SetMultiline(true);
        // Where a line starts and ends depends on wrapping, which only the layout knows. Line and
        // page moves in the state therefore ask m_lines.
        GetState().SetLineProvider(&m_lines);
        AddCommandHandler("text.submit", core::Function<bool()>([this]() {
                              Submit();
                              return true;
                          }));
    }

    void TextArea::SetRows(i32 rows)
    {
        m_rows = rows < 1 ? 1 : rows;
        InvalidateMeasure();
    }

    f32 TextArea::LineHeight() { return LineHeightOf(GetTextBlock()); }

    // Empty text or a missing font still takes one line, so the area never measures as having no
    // height.
    Float2 TextArea::MeasureText(f32 width)
    {
        const f32 line = LineHeight();
        fonts::TextBlock& block = GetTextBlock();
        if (block.IsEmpty() || !block.HasFont())
            return {width, line};
        const fonts::TextSize size = block.SizeForWidth(width);
        return {size.width, size.height > line ? size.height : line};
    }

    Float2 TextArea::MeasureContent(Float2) { return {240.0f, f32(m_rows) * LineHeight()}; }

    // Includes the scroll offset, so the reported baseline moves with the first line and can lie
    // above the widget's top.
    f32 TextArea::GetBaseline(Float2 size)
    {
        const Insets insets = GetInsets();
        const f32 w = size.x - insets.left - insets.right;
        const fonts::TextLayout& layout = GetTextBlock().Layout(w > 0.0f ? w : 0.0f);
        const f32 first = layout.textLines.IsEmpty() ? 0.0f : layout.LineBaseline(0);
        return first + insets.top - m_scrollY;
    }

    const fonts::TextLayout& TextArea::GetTextLayout()
    {
        const Rect r = GetContentRect();
        return GetTextBlock().Layout(r.width > 0.0f ? r.width : 0.0f);
    }

    Float2 TextArea::GetTextOrigin(const Rect& r) { return {r.x, r.y - m_scrollY}; }

    // Keeps the caret's line in view. In a 100-high area, a 20-high line at 110 scrolls to 30. The
    // top is checked second, so a line taller than the area shows its top rather than its bottom.
    // Finally the offset is held between zero and the overflow.
    void TextArea::UpdateScroll()
    {
        const fonts::TextLayout& layout = GetTextLayout();
        const f32 a = GetContentRect().height;
        f32 s = m_scrollY;
        if (!layout.textLines.IsEmpty())
        {
            const usize line = usize(layout.LineOfOffset(DisplayCaret()));
            const f32 top = layout.LineTop(line);
            if (top + layout.textLines[line].height - s > a)
                s = top + layout.textLines[line].height - a;
            if (top < s)
                s = top;
        }
        const f32 most = layout.height - a > 0.0f ? layout.height - a : 0.0f;
        s = s < 0.0f ? 0.0f : (s > most ? most : s);
        if (s != m_scrollY)
        {
            m_scrollY = s;
            InvalidateLayout();
        }
    }

    void TextArea::OnWheel(GuiEvent* event)
    {
        auto* wheel = static_cast<WheelEvent*>(event);
        const fonts::TextLayout& layout = GetTextLayout();
        const f32 most = layout.height - GetContentRect().height;
        f32 s = m_scrollY - LineHeight() * wheel->delta.y * 3.0f;
        // The limit is negative when the text is shorter than the area, so the lower clamp must
        // come second to bring the result back to zero.
        s = s > most ? most : s;
        s = s < 0.0f ? 0.0f : s;
        // At either end the event stays unhandled, which leaves it available to another handler,
        // such as an enclosing scroller.
        if (s == m_scrollY)
            return;
        m_scrollY = s;
        event->handled = true;
        InvalidateLayout();
    }

    // Gives the range of the visual line holding the offset, so a wrapped paragraph yields one row
    // of it rather than the whole paragraph. Without a layout, both ends are 0.
    void TextArea::Lines::LineRange(u64 offset, u64* start, u64* end)
    {
        const fonts::TextLayout& layout = m_owner->GetTextLayout();
        if (layout.textLines.IsEmpty())
        {
            *start = *end = 0;
            return;
        }
        const u64 line = layout.LineOfOffset(m_owner->ModelToDisplay(offset));
        const u64 s = layout.LineStart(usize(line));
        bool trailing = false;
        const u64 e = layout.OffsetAtX(line, 1e9f, &trailing);
        *start = m_owner->DisplayToModel(s);
        *end = m_owner->DisplayToModel(e > s ? e : s);
    }

    // Moves n lines up or down and returns a model offset. Going above the first line gives the
    // start of the text, and below the last gives its end.
    u64 TextArea::Lines::MoveLines(u64 offset, i32 n, f32* preferredX)
    {
        const fonts::TextLayout& layout = m_owner->GetTextLayout();
        if (layout.textLines.IsEmpty())
            return 0;
        const u64 display = m_owner->ModelToDisplay(offset);
        if (*preferredX < 0.0f)
            *preferredX = layout.CaretX(display, false);
        const i64 target = i64(layout.LineOfOffset(display)) + n;
        if (target < 0)
            return 0;
        if (target >= i64(layout.textLines.Size()))
            return m_owner->GetState().TextSize();
        bool trailing = false;
        return m_owner->DisplayToModel(layout.OffsetAtX(u64(target), *preferredX, &trailing));
    }

    i32 TextArea::Lines::PageLines()
    {
        const f32 line = m_owner->LineHeight();
        if (!(line > 0.0f))
            return 1;
        const f32 lines = m_owner->GetContentRect().height / line;
        // Counts whole visible lines: a height of 130 with 20-high lines gives 6.5, hence 6. The
        // bounds keep a page move at one line or more and keep huge or NaN values away from the
        // integer conversion.
        return lines >= 1.0f && lines < 1e6f ? i32(lines) : 1;
    }

    void TextArea::DescribeType(core::TypeBuilder<TextArea>& type)
    {
        type.Base<TextEditBase>().TypeAttribute("accessRole", core::WideString("textarea"));
        GuiProperty<&TextArea::GetRows, &TextArea::SetRows>(type, "rows").Attribute("css", core::WideString("rows"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TextArea>());
    }
} // namespace gui
