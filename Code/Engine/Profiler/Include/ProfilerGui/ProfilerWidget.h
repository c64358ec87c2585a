#pragma once
// The base of every profiler widget: its link to the shared view model, one text block for all
// its text, and the colour helpers that give one scope, thread or counter name one hue everywhere.

#include "Core/Math/Color.h"
#include "Core/RefCounted.h"
#include "Fonts/TextBlock.h"
#include "Gui/Node.h"
#include "ProfilerGui/ProfilerViewModel.h"

namespace profiler
{
    // What a widget hears from its view model; nothing is passed, the model is read instead.
    class ProfilerListener
    {
    public:
        virtual ~ProfilerListener() = default;
        // The model's source was set.
        virtual void OnDataChanged() = 0;
        // The chosen frames changed.
        virtual void OnFrameRangeChanged() = 0;
        // The chosen scope or time range changed.
        virtual void OnSelectionChanged() = 0;
    };

    // 0..7 from a 31-multiplier hash of the name's bytes (taken unsigned); "" gives 0.
    u32 HueIndexOf(core::StringView name);

    // Abstract base of the profiler widgets; holds a strong reference to its model.
    class ProfilerWidget : public gui::UIWidget, public ProfilerListener
    {
        CORE_REFLECTED_OBJECT(ProfilerWidget, "rtti::profiler::gui")

        ProfilerWidget();
        // Leaves the model's listener list before the model reference goes.
        ~ProfilerWidget() override;

        // Each change of the model invalidates the widget's layout (subclasses override).
        void OnDataChanged() override;
        void OnFrameRangeChanged() override;
        void OnSelectionChanged() override;

        // "hue-0" .. "hue-7".
        void ListParts(core::Array<core::StringView>* out) override;
        // Takes font, fallback request, nowrap and end ellipsis from the text style.
        void OnTextStyleChanged() override;

        // Attaches to the model (taken over, the argument left empty; may be null): one listener
        // entry, then OnDataChanged and a layout invalidation.
        void SetModel(core::Ref<ProfilerViewModel>& model);
        void SetModel(core::Ref<ProfilerViewModel>&& model);
        ProfilerViewModel* Model() const { return m_model.Get(); }
        // The model's source, or null without a model.
        core::ProfileSource* Source() const;

        // One line of text centred vertically in the rectangle; nothing without a font, for an
        // empty text or in a rectangle narrower than 4. align: 0 left, 1 centre, 2 right, 3 start, 4 end.
        void DrawText(gui::GuiCanvas* canvas, core::StringView text, const gui::Rect& rect, const core::Color& color,
                      i32 align);
        // The unwrapped width of the text; 0 without a font.
        f32 MeasureText(core::StringView text);

        // The colour of the name's hue part (fallback 0.55, 0.65, 0.8, 1).
        core::Color HueColor(core::StringView name);
        // The part's background when its style sets one, else the fallback; alpha times opacity.
        core::Color PartColor(core::StringView part, const core::Color& fallback);
        // The part's text colour when its style sets "color", else the widget's text colour.
        core::Color PartTextColor(core::StringView part);
        // The part's text colour when its style sets "color", else the fallback; no opacity.
        core::Color PartTextColorOr(core::StringView part, const core::Color& fallback);

        fonts::TextBlock& Text() { return m_text; }

    protected:
        core::Ref<ProfilerViewModel> m_model;
        fonts::TextBlock m_text;
    };
} // namespace profiler
