// Feeds the input to the text editing core and the number expression reader. The first byte picks
// the mode (multi-line, read-only, filter, length limit), the next gives the length of a raw start
// text, and the rest is a script of inserts, commands, caret placements and clock steps. After every
// step the caret and the anchor stand on cluster boundaries inside the text, an edit that reports a
// change moved the revision, and a limited editor never grows past its limit by typing. An
// expression that reads reads as a finite number. A text area without a font takes the same
// bytes as its text and commands.
#include "FuzzSupport.h"
#include "Gui/Clipboard.h"
#include "Gui/Widgets/TextEditing.h"
#include "Gui/Widgets/TextWidgets.h"

#include <cmath>
#include <cstdlib>

namespace
{
    class FuzzClipboard final : public gui::Clipboard
    {
    public:
        bool HasText() override { return !text.IsEmpty(); }
        void GetText(core::WideString* out) override { *out = text.View(); }
        void SetText(core::StringView value) override { text = value; }
        core::WideString text;
    };

    void CheckPlacement(const gui::TextEditState& state)
    {
        const core::StringView text = state.Text();
        if (state.Caret() > text.Size() || state.Anchor() > text.Size())
            std::abort();
        if (!gui::IsCaretStop(text, state.Caret()) || !gui::IsCaretStop(text, state.Anchor()))
            std::abort();
    }

    void RunScript(const u8* data, usize size)
    {
        if (size < 2)
            return;
        const u8 flags = data[0];
        usize at = 2;
        const usize startLength = data[1] < size - at ? data[1] : size - at;
        gui::TextEditState state;
        state.SetMultiline((flags & 1) != 0);
        state.SetText(core::StringView(reinterpret_cast<const char*>(data + at), startLength));
        at += startLength;
        state.SetReadOnly((flags & 2) != 0);
        state.SetAllowCopy((flags & 4) == 0);
        const u32 filter = (flags >> 3) & 3;
        if (filter == 3)
            state.SetFilter([] {
                gui::TextInputFilter f;
                f.SetCustom([](u32 c) { return c % 3 != 0; });
                return f;
            }());
        else
        {
            gui::TextInputFilter f;
            f.SetMode(i32(filter));
            state.SetFilter(static_cast<gui::TextInputFilter&&>(f));
        }
        const u64 limit = (flags & 0x20) != 0 ? u64(flags >> 6) + 1 : 0;
        state.SetMaxLength(limit);
        if (limit != 0)
            state.SetText(core::StringView()); // a raw start text may already exceed the limit
        FuzzClipboard clipboard;
        f64 clock = 0.0;
        CheckPlacement(state);
        while (at < size)
        {
            const u8 op = data[at++];
            const u8 arg = at < size ? data[at++] : 0;
            const u64 revision = state.Revision();
            bool changed = false;
            switch (op % 8)
            {
            case 0:
            case 1:
            {
                const usize n = arg < size - at ? arg : size - at;
                changed = state.Insert(core::StringView(reinterpret_cast<const char*>(data + at), n),
                                       op % 2 == 0 ? gui::TextEditKind::Typing : gui::TextEditKind::Other);
                at += n;
                break;
            }
            case 2:
                state.Execute(arg % 40, (op & 0x80) != 0 ? nullptr : &clipboard);
                break;
            case 3:
                state.SetCaret(arg, (op & 0x10) != 0, (op & 0x20) != 0);
                break;
            case 4:
                state.SetSelection(arg, at < size ? data[at++] : 0);
                break;
            case 5:
                state.SelectWordAt(arg);
                break;
            case 6:
                clock += arg / 64.0;
                state.SetClock(clock);
                break;
            default:
                state.MoveVertical(i32(i8(arg)), (op & 0x10) != 0);
                break;
            }
            CheckPlacement(state);
            if (changed && state.Revision() == revision)
                std::abort();
            if (limit != 0 && gui::CountGraphemes(state.Text()) > limit)
                std::abort();
        }
    }

    // The same bytes through a text area without a font: its line provider answers for a layout
    // without lines, and the display mapping stays inside the text.
    void RunArea(const u8* data, usize size)
    {
        static core::Ref<gui::TextArea> area = core::MakeRef<gui::TextArea>(core::DefaultAllocator());
        const usize half = size / 2;
        area->SetText(core::StringView(reinterpret_cast<const char*>(data), half));
        for (usize i = half; i < size; ++i)
        {
            const u8 b = data[i];
            if (b < 0x80)
                area->ExecuteCommand(b % gui::TextEditState::kCommandCount);
            else
                area->SetCaret(b & 0x3f, (b & 0x40) != 0);
            const gui::TextEditState& state = area->GetState();
            CheckPlacement(state);
            if (area->DisplayCaret() > area->GetTextBlock().GetText().Size())
                std::abort();
        }
    }

    void CheckExpression(core::StringView text)
    {
        f64 value = 0.0;
        if (gui::ParseNumberExpression(text, &value) && !std::isfinite(value))
            std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    CheckExpression(core::StringView(reinterpret_cast<const char*>(data), size));
    RunScript(data, size);
    RunArea(data, size);
    return 0;
}
