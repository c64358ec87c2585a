/*
 * Gives the profiler panels their link to the shared view model, plus text drawing and part
 * colours. The widget listens to its model for as long as it is attached; the change handlers here
 * only invalidate the layout, and panels such as the scope table override them to mark their
 * caches stale. DrawText and MeasureText share one text object, so each call replaces the text set
 * by the one before.
 */
#include "ProfilerGui/ProfilerWidget.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/GuiCanvas.h"
#include "VectorGraphics/VGContext.h"

namespace profiler
{
    namespace
    {
        const core::StringView kHueParts[8] = {"hue-0", "hue-1", "hue-2", "hue-3",
                                               "hue-4", "hue-5", "hue-6", "hue-7"};
        constexpr core::Color kHueFallback{0.55f, 0.65f, 0.8f, 1.0f};
    } // namespace

    u32 HueIndexOf(core::StringView name)
    {
        u32 h = 0;
        // Unsigned arithmetic wraps, so long names are fine and a name keeps its hue on every run.
        // For "ab", 97 * 31 + 98 = 3105, and 3105 & 7 gives 1, which selects hue-1.
        for (usize i = 0; i < name.Size(); ++i)
            h = h * 31u + static_cast<u8>(name.Data()[i]);
        return h & 7u;
    }

    void ProfilerWidget::DescribeType(core::TypeBuilder<ProfilerWidget>& type) { type.Base<gui::UIWidget>(); }

    ProfilerWidget::ProfilerWidget() = default;

    ProfilerWidget::~ProfilerWidget()
    {
        // The model holds a raw pointer to this widget and may outlive it, so the pointer has to
        // go first.
        if (m_model)
            m_model->RemoveListener(this);
    }

    void ProfilerWidget::OnDataChanged() { InvalidateLayout(); }
    void ProfilerWidget::OnFrameRangeChanged() { InvalidateLayout(); }
    void ProfilerWidget::OnSelectionChanged() { InvalidateLayout(); }

    void ProfilerWidget::ListParts(core::Array<core::StringView>* out)
    {
        for (const core::StringView& part : kHueParts)
            out->PushBack(part);
    }

    void ProfilerWidget::OnTextStyleChanged()
    {
        const gui::TextStyle& style = GetTextStyle();
        m_text.SetFont(style.font);
        m_text.SetFontRequest(GetFontSet(), style.fontDescription.family.View(), style.fontDescription);
        m_text.SetWhiteSpace(1);
        m_text.SetTextOverflow(1);
    }

    // The named parameter is an lvalue here, so this reaches the overload below instead of calling
    // itself.
    void ProfilerWidget::SetModel(core::Ref<ProfilerViewModel>&& model) { SetModel(model); }

    void ProfilerWidget::SetModel(core::Ref<ProfilerViewModel>& model)
    {
        if (m_model)
            m_model->RemoveListener(this);
        // Unless the widget's own reference is passed in, the caller's reference is moved from.
        // With its own reference, the listener is just removed and added again, which keeps it
        // registered once.
        if (&model != &m_model)
            m_model = std::move(model);
        if (m_model)
            m_model->AddListener(this);
        // This call is virtual, so a panel drops whatever it cached from the previous model.
        OnDataChanged();
        InvalidateLayout();
    }

    core::ProfileSource* ProfilerWidget::Source() const { return m_model ? m_model->Source() : nullptr; }

    void ProfilerWidget::DrawText(gui::GuiCanvas* canvas, core::StringView text, const gui::Rect& rect,
                                  const core::Color& color, i32 align)
    {
        // Text is skipped without a font, in a rectangle narrower than 4 units, or when empty;
        // callers rely on this to pass blank cells.
        if (!m_text.HasFont() || rect.width < 4.0f || text.IsEmpty())
            return;
        m_text.SetText(text);
        m_text.SetColor(color);
        m_text.SetAlignment(align, 1);
        if (vg::VGContext* context = canvas != nullptr ? canvas->VectorContext() : nullptr)
            m_text.Draw(context, rect);
    }

    f32 ProfilerWidget::MeasureText(core::StringView text)
    {
        if (!m_text.HasFont())
            return 0.0f;
        m_text.SetText(text);
        return m_text.Layout(0.0f).width;
    }

    core::Color ProfilerWidget::HueColor(core::StringView name) { return PartColor(kHueParts[HueIndexOf(name)], kHueFallback); }

    core::Color ProfilerWidget::PartColor(core::StringView part, const core::Color& fallback)
    {
        const gui::PartStyle& style = *GetPartStyle(part);
        core::Color c = style.m_hasBackground ? style.m_box.background : fallback;
        // Opacity also scales the fallback: an alpha of 0.18 at opacity 0.5 gives 0.09.
        c.a *= style.m_opacity;
        return c;
    }

    core::Color ProfilerWidget::PartTextColor(core::StringView part) { return PartTextColorOr(part, GetTextColor()); }

    core::Color ProfilerWidget::PartTextColorOr(core::StringView part, const core::Color& fallback)
    {
        const gui::PartStyle& style = *GetPartStyle(part);
        return style.m_hasColor ? style.m_color : fallback;
    }
} // namespace profiler
