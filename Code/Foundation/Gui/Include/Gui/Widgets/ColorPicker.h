#pragma once
// The colour widgets: a swatch that paints one colour and acts like a button, and the picker
// built of a saturation/value plane, hue and alpha strips, a hex field, four channel fields and
// a compare row. The picker keeps HSV with alpha, so a hue survives greys.

#include "Core/Function.h"
#include "Core/WeakRef.h"
#include "Core/Math/Color.h"
#include "Gui/Node.h"

namespace gui
{
    class Label;
    class NumberField;
    class TextField;
    class ColorPicker;

    // A colour as hue (degrees, 0..360), saturation and value (0..1) and alpha (not clamped).
    struct Hsva
    {
        f32 hue = 0.0f;
        f32 saturation = 0.0f;
        f32 value = 1.0f;
        f32 alpha = 1.0f;
    };

    // A hue of 360 gives the colour of hue 0; alpha passes unchanged.
    core::Color HsvToRgb(const Hsva& hsva);
    // Channels clamped to 0..1 (alpha copied); a grey keeps the previous hue.
    Hsva RgbToHsv(const core::Color& color, f32 previousHue);
    // "#RRGGBB", or "#RRGGBBAA" when withAlpha and the alpha byte is not 255; upper-case digits.
    core::WideString FormatHexColor(const core::Color& color, bool withAlpha);
    // Light squares with darker ones of `cell` pixels, the first dark one at the top row's second cell.
    void DrawCheckerboard(GuiCanvas* canvas, const Rect& r, f32 cell);

    // A focusable chip of one colour: over a checkerboard when translucent, a hatch when empty.
    // A click, Enter or Space calls its activate callback.
    class ColorSwatch : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ColorSwatch, "rtti::gui")
        ColorSwatch();
        ~ColorSwatch() override;

        core::Color GetColor() const { return m_color; }
        void SetColor(const core::Color& color);
        bool GetShowsAlpha() const { return m_showsAlpha; }
        // Off: translucent colours paint opaque.
        void SetShowsAlpha(bool shows);
        bool IsEmpty() const { return m_empty; }
        // On: the swatch shows that it has no colour.
        void SetEmpty(bool empty);
        void SetOnActivate(core::Function<void()> fn) { m_onActivate = static_cast<core::Function<void()>&&>(fn); }
        // Calls the callback when set and the swatch is enabled in its tree.
        void Activate();

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnClick(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;

    private:
        core::Color m_color{1.0f, 1.0f, 1.0f, 1.0f};
        bool m_empty = false;
        bool m_showsAlpha = true;
        core::Function<void()> m_onActivate;
    };

    // Plane 0 (saturation across, value down), Hue 1 and Alpha 2 (strips along the start edge).
    enum class ColorAreaMode : u8
    {
        Plane = 0,
        Hue = 1,
        Alpha = 2,
    };

    // A dragged area of a colour picker: a press and moves raise "input", the release "change".
    class ColorPickerArea : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        // Without a picker the area paints and picks nothing.
        explicit ColorPickerArea(ColorPicker* picker = nullptr, ColorAreaMode mode = ColorAreaMode::Plane);
        ~ColorPickerArea() override;

        ColorAreaMode GetMode() const { return m_mode; }
        bool IsDragging() const { return m_dragging; }
        // Sets the picker's colour from where the point falls in the content box.
        void PickAt(Float2 screenPoint, bool commit);

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;

    private:
        core::WeakRef<ColorPicker> m_picker; // the area may be held past its picker
        ColorAreaMode m_mode;
        bool m_dragging = false;
    };

    // Chooses an RGBA colour; raises "input" while it changes continuously and "change" when a
    // change is committed. Programmatic setters raise nothing.
    class ColorPicker : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ColorPicker, "rtti::gui")
        ColorPicker();
        ~ColorPicker() override;

        core::Color GetColor() const { return HsvToRgb(m_hsva); }
        void SetColor(const core::Color& color);
        const Hsva& GetHsva() const { return m_hsva; }
        bool GetShowsAlpha() const { return m_showsAlpha; }
        // Off: alpha is 1 and the alpha strip, field and label are hidden.
        void SetShowsAlpha(bool shows);
        // Shows the compare row with the "was" swatch in this colour.
        void SetCompareColor(const core::Color& color);
        // The "was" swatch while the compare row shows, else null.
        ColorSwatch* GetCompareSwatch() const;
        ColorSwatch* GetNowSwatch() const { return m_nowSwatch.Get(); }
        void SetOnInput(core::Function<void(core::Color)> fn) { m_onInput = static_cast<core::Function<void(core::Color)>&&>(fn); }
        void SetOnChange(core::Function<void(core::Color)> fn) { m_onChange = static_cast<core::Function<void(core::Color)>&&>(fn); }
        ColorPickerArea* GetPlane() const { return m_plane.Get(); }
        ColorPickerArea* GetHueStrip() const { return m_hueStrip.Get(); }
        ColorPickerArea* GetAlphaStrip() const { return m_alphaStrip.Get(); }
        TextField* GetHexField() const { return m_hexField.Get(); }
        // Channels 0..3 are R, G, B, A; null outside.
        NumberField* GetChannelField(i32 index) const;
        Label* GetChannelLabel(i32 index) const;

        // Channel fields' callbacks: the channel becomes value / 255.
        void SetChannel(i32 index, f64 value, bool commit);
        // The areas' picks, x and y as fractions of the area.
        void SetFromArea(ColorAreaMode mode, f32 x, f32 y, bool commit);
        // The hex field's committed text: any colour text the style sheets read; other text
        // puts the current colour's text back silently.
        void ApplyHexText(core::StringView text);
        // The "was" swatch's activation: back to the compare colour (only while it shows).
        void RestoreCompareColor();

    private:
        void SyncParts(i32 skip);
        void RaiseColorEvent(bool commit);
        void Changed(bool commit);

        Hsva m_hsva;
        bool m_showsAlpha = true;
        bool m_syncing = false;
        core::Ref<UIWidget> m_compareRow;
        core::Ref<ColorSwatch> m_wasSwatch;
        core::Ref<ColorSwatch> m_nowSwatch;
        core::Color m_compareColor{0.0f, 0.0f, 0.0f, 1.0f};
        core::Ref<ColorPickerArea> m_plane;
        core::Ref<ColorPickerArea> m_hueStrip;
        core::Ref<ColorPickerArea> m_alphaStrip;
        core::Ref<UIWidget> m_channelRow;
        core::Ref<TextField> m_hexField;
        core::Ref<NumberField> m_channelFields[4];
        core::Ref<Label> m_channelLabels[4];
        core::Function<void(core::Color)> m_onInput;
        core::Function<void(core::Color)> m_onChange;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::ColorPickerArea>();
} // namespace core
