// Feeds the input, as text, to the widgets' small text readers: the access-key markup (its range
// lies inside the shown text, and the shown text without markers parses to itself when it holds no
// "&"), the length parser with calc() (what it accepts is finite), and an image's object-fit and
// object-position (the position's text parses back to the same values; a fit reads back a keyword),
// a message box's button list (every button has a text and an id, and the three lists stay the
// same length), the orientation texts of scroll bars and sliders and a splitter's weights (every
// weight finite, no more than the tokens, and the written list reads back to as many weights)
// and a tab bar's close and list display keywords (each reads back to itself), a table's column
// widths (finite specs that the written words read back to exactly, distributed into finite widths
// no narrower than the minimum) and a table row's cells (one per part, numbers finite).
#include "FuzzSupport.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"
#include "GuiValues/ValueParsers.h"

#include <cmath>
#include <cstdlib>

namespace
{
    void CheckAccessKey(core::StringView text)
    {
        gui::AccessKeyText parsed = gui::ParseAccessKeyText(text);
        if (parsed.text.Size() > text.Size() || parsed.begin > parsed.end || parsed.end > parsed.text.Size())
            std::abort();
        if (parsed.end - parsed.begin > 4)
            std::abort();
        if (parsed.begin == parsed.end && parsed.key != 0)
            std::abort();
        bool marker = false;
        for (usize i = 0; i < parsed.text.Size(); ++i)
            marker = marker || parsed.text.CStr()[i] == '&';
        if (!marker)
        {
            gui::AccessKeyText again = gui::ParseAccessKeyText(parsed.text.View());
            if (again.text.View() != parsed.text.View() || again.key != 0)
                std::abort();
        }
    }

    void CheckLength(core::StringView text)
    {
        std::optional<gui::CssLength> length = gui::ParseLength(text);
        if (!length)
            return;
        const f32 fields[] = {length->value, length->px, length->em, length->rem, length->vw, length->vh, length->percent};
        for (f32 f : fields)
            if (!std::isfinite(f))
                std::abort();
    }

    void CheckImage(gui::Image& image, core::StringView text)
    {
        image.SetObjectFit(text);
        core::WideString fit = image.GetObjectFit();
        image.SetObjectFit(fit.View());
        if (image.GetObjectFit().View() != fit.View())
            std::abort();
        image.SetObjectPosition(text);
        const gui::Image::Placement x = image.GetObjectPositionX(), y = image.GetObjectPositionY();
        if (!std::isfinite(x.fraction) || !std::isfinite(x.offset) || !std::isfinite(y.fraction) || !std::isfinite(y.offset))
            std::abort();
        core::WideString shown = image.GetObjectPosition();
        image.SetObjectPosition(shown.View());
        // The text is decimal, so it reads back to the same text (values may round once).
        core::WideString again = image.GetObjectPosition();
        image.SetObjectPosition(again.View());
        if (image.GetObjectPosition().View() != again.View())
            std::abort();
    }
    void CheckButtonList(gui::MessageBox& box, core::StringView text)
    {
        box.ParseButtonList(text);
        usize entries = 1;
        for (usize i = 0; i < text.Size(); ++i)
            entries += text[i] == '|' ? 1 : 0;
        if (box.GetButtonCount() > entries)
            std::abort();
        for (u64 i = 0; i < box.GetButtonCount(); ++i)
        {
            gui::Button* button = box.GetButton(i);
            if (button == nullptr || button->GetText().IsEmpty() || box.GetButtonId(i).IsEmpty())
                std::abort();
            if (static_cast<u8>(box.GetButtonKind(i)) > 3)
                std::abort();
        }
        if (box.GetButton(box.GetButtonCount()) != nullptr)
            std::abort();
        box.ClearButtons();
        if (box.GetButtonCount() != 0)
            std::abort();
    }

    void CheckOrientation(gui::ScrollBar& bar, gui::Slider& slider, core::StringView text)
    {
        bar.SetOrientation(text);
        slider.SetOrientation(text);
        // The written text reads back to the same orientation.
        const bool vertical = bar.IsVertical(), sliderVertical = slider.IsVertical();
        bar.SetOrientation(bar.GetOrientation());
        slider.SetOrientation(slider.GetOrientation());
        if (bar.IsVertical() != vertical || slider.IsVertical() != sliderVertical)
            std::abort();
        // A slider takes only the exact word; a scroll bar also with blanks around it.
        if (sliderVertical && !vertical)
            std::abort();
    }

    void CheckWeights(gui::Splitter& splitter, core::StringView text)
    {
        const core::Array<f32> weights = gui::ParseSplitterWeights(text);
        if (weights.Size() > text.Size() / 2 + 1)
            std::abort();
        for (const f32 w : weights)
            if (!std::isfinite(w))
                std::abort();
        splitter.SetWeights(text);
        const core::WideString written = splitter.GetWeights();
        if (gui::ParseSplitterWeights(written.View()).Size() != weights.Size())
            std::abort();
    }

    void CheckTabDisplays(gui::TabBar& bar, core::StringView text)
    {
        bar.SetCloseDisplay(text);
        const gui::TabCloseDisplay mode = bar.GetCloseDisplayMode();
        bar.SetCloseDisplay(bar.GetCloseDisplay());
        if (bar.GetCloseDisplayMode() != mode || static_cast<u8>(mode) > 3)
            std::abort();
        bar.SetListDisplay(text);
        const core::WideString list(bar.GetListDisplay());
        bar.SetListDisplay(list.View());
        if (bar.GetListDisplay() != list.View())
            std::abort();
    }

    void CheckColumnWidths(core::StringView text)
    {
        const core::Array<gui::Length> specs = gui::ParseColumnWidths(text);
        if (specs.Size() > text.Size())
            std::abort();
        for (const gui::Length& spec : specs)
            if (spec.kind > gui::Length::kPercent || !std::isfinite(spec.value))
                std::abort();
        const core::WideString written = gui::FormatColumnWidths(specs.AsSpan());
        const core::Array<gui::Length> again = gui::ParseColumnWidths(written.View());
        if (again.Size() != specs.Size())
            std::abort();
        for (usize i = 0; i < specs.Size(); ++i)
            if (again[i].kind != specs[i].kind || again[i].value != specs[i].value)
                std::abort();
        core::Array<f32> widths;
        for (const f32 available : {400.0f, 0.0f, -5.0f, 3.0e38f})
        {
            const i32 columns = static_cast<i32>(specs.Size()) + 2;
            gui::ComputeColumnWidths(specs.AsSpan(), columns, available, 40.0f, widths);
            if (widths.Size() != usize(columns))
                std::abort();
            for (const f32 w : widths)
                if (!std::isfinite(w) || w < 40.0f || w > gui::kMaxColumnWidth)
                    std::abort();
        }
    }

    void CheckCells(core::StringView text)
    {
        const core::Array<gui::ModelValue> cells = gui::ParseTableCells(text);
        const core::Array<core::StringView> parts = gui::SplitItemList(text);
        if (cells.Size() != parts.Size())
            std::abort();
        for (usize i = 0; i < cells.Size(); ++i)
        {
            const gui::ModelValue& cell = cells[i];
            switch (cell.GetKind())
            {
            case gui::ModelValueKind::Integer:
            {
                // Digits of an integer write back as themselves, leading zeros aside.
                const core::WideString shown = cell.ToText();
                if (shown.Size() > parts[i].Size())
                    std::abort();
                break;
            }
            case gui::ModelValueKind::Number:
                if (!std::isfinite(cell.AsNumber()))
                    std::abort();
                break;
            case gui::ModelValueKind::Text:
                if (cell.GetText() != parts[i])
                    std::abort();
                break;
            default:
                std::abort();
            }
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const core::StringView text(reinterpret_cast<const char*>(data), size);
    CheckAccessKey(text);
    CheckLength(text);
    static core::Ref<gui::Image> image = core::MakeRef<gui::Image>(core::DefaultAllocator());
    CheckImage(*image, text);
    static core::Ref<gui::MessageBox> box = core::MakeRef<gui::MessageBox>(core::DefaultAllocator());
    CheckButtonList(*box, text);
    static core::Ref<gui::ScrollBar> bar = core::MakeRef<gui::ScrollBar>(core::DefaultAllocator());
    static core::Ref<gui::Slider> slider = core::MakeRef<gui::Slider>(core::DefaultAllocator());
    CheckOrientation(*bar, *slider, text);
    static core::Ref<gui::Splitter> splitter = core::MakeRef<gui::Splitter>(core::DefaultAllocator());
    CheckWeights(*splitter, text);
    static core::Ref<gui::TabBar> tabBar = core::MakeRef<gui::TabBar>(core::DefaultAllocator());
    CheckTabDisplays(*tabBar, text);
    CheckColumnWidths(text);
    CheckCells(text);
    return 0;
}
