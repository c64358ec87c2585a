// The colour picker and its parts: HSV conversions, hex text, the dragged plane and strips with
// their gradients and markers, the channel and hex fields kept in step, and the swatches.

#include "Gui/Widgets/ColorPicker.h"

#include "Core/Text/Format.h"
#include "Gui/BoxStyle.h"
#include "Gui/ComputedStyle.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiTypeRecord.h"
#include "GuiValues/ValueParsers.h"
#include "WidgetPaint.h"

#include <algorithm>
#include <cmath>

namespace gui
{
    namespace
    {
        constexpr i32 kKeyEnter = 1, kKeySpace = 5;
        constexpr f32 kPi = 3.14159265f;
        // Gradient directions: 0 points up, clockwise.
        constexpr f32 kTowardRight = kPi * 0.5f, kTowardBottom = kPi, kTowardLeft = kPi * 1.5f;

        // Changes a copy of the node's computed style and sets the whole copy back, so values that
        // the callback leaves alone are kept. The node must already have a computed style, since
        // it is dereferenced here.
        template <class F>
        void EditStyle(Node& node, F&& change)
        {
            ScopedStyleApply apply(&node);
            ComputedStyle style = *node.GetComputedStyle();
            change(style);
            node.SetComputedStyle(style);
        }

        // NaN fails both range comparisons and then v == v, so it ends up as 0 instead of
        // spreading into the colour.
        f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : (v == v ? v : 0.0f)); }

        // A linear gradient layer over r in the given direction.
        void FillGradient(GuiCanvas* canvas, const Rect& r, f32 angle, std::initializer_list<vg::GradientStop> stops)
        {
            BoxStyle box;
            BackgroundLayer layer;
            layer.angle = angle;
            for (const vg::GradientStop& stop : stops)
                layer.stops.PushBack(stop);
            box.layers.PushBack(static_cast<BackgroundLayer&&>(layer));
            canvas->DrawBox(box, r, false);
        }

        void StrokeCircle(GuiCanvas* canvas, Float2 centre, f32 radius, const core::Color& color, f32 width)
        {
            constexpr usize kSteps = 24;
            Float2 points[kSteps];
            for (usize i = 0; i < kSteps; ++i)
            {
                // Steps are 15 degrees. The last point lies at 345 degrees, so the first one is
                // not repeated and the closing side is left to the polyline.
                const f32 a = 2.0f * kPi * static_cast<f32>(i) / static_cast<f32>(kSteps);
                points[i] = {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
            }
            paint::StrokePolyline(canvas, points, kSteps, color, width, true);
        }

        // Writes the highest digit first and pads with zeros: value 10 with two digits gives 0,
        // then A. Bits above the requested digits are dropped.
        void AppendHex(core::FormatBuffer& out, u32 value, i32 digits)
        {
            static const char kDigits[] = "0123456789ABCDEF";
            for (i32 i = digits - 1; i >= 0; --i)
                out.AppendChar(kDigits[(value >> (4 * i)) & 0xF]);
        }
    } // namespace

    core::Color HsvToRgb(const Hsva& c)
    {
        // Wraps any finite hue into one turn and counts it in sixths. A hue of -30 has floor -1,
        // becomes 330 and gives h = 5.5.
        const f32 h = (c.hue - std::floor(c.hue / 360.0f) * 360.0f) / 60.0f;
        const f32 chroma = c.value * c.saturation;
        // The middle channel rises and falls across each pair of sectors. For h = 5.5 the distance
        // term is |5.5 - 4 - 1| = 0.5, so x is half the chroma.
        const f32 x = chroma * (1.0f - std::fabs(h - 2.0f * std::floor(h / 2.0f) - 1.0f));
        const f32 m = c.value - chroma;
        // Converting NaN or infinity to an integer is undefined, so such a hue falls back to
        // sector 0. The fmod below also brings 6 back to 0, which h can reach when a tiny negative
        // hue is rounded up to a full turn.
        const f32 truncated = std::isfinite(h) ? std::trunc(h) : 0.0f;
        const i32 sector = static_cast<i32>(std::fmod(truncated, 6.0f));
        f32 r = 0, g = 0, b = 0;
        switch (sector)
        {
        case 0: r = chroma, g = x, b = 0; break;
        case 1: r = x, g = chroma, b = 0; break;
        case 2: r = 0, g = chroma, b = x; break;
        case 3: r = 0, g = x, b = chroma; break;
        case 4: r = x, g = 0, b = chroma; break;
        default: r = chroma, g = 0, b = x; break;
        }
        // Adding m lifts all three channels equally, so the largest one equals the value. Hue 330
        // at full saturation and value gives (1, 0, 0.5).
        return {r + m, g + m, b + m, c.alpha};
    }

    // Inverse of HsvToRgb for colours in range. Red, green and blue are clamped first, while alpha
    // is passed through as given.
    Hsva RgbToHsv(const core::Color& color, f32 previousHue)
    {
        const f32 r = Clamp01(color.r), g = Clamp01(color.g), b = Clamp01(color.b);
        const f32 max = std::max(r, std::max(g, b));
        const f32 min = std::min(r, std::min(g, b));
        const f32 d = max - min;
        Hsva out;
        out.alpha = color.a;
        out.value = max;
        // Black has no maximum to divide by, so its saturation is set to 0.
        out.saturation = max > 0.0f ? d / max : 0.0f;
        // Greys have no hue of their own, so the caller's previous hue is kept and a hue marker
        // doesn't jump to red. When red is largest and blue exceeds green the angle is negative
        // and needs a full turn added: (1, 0, 0.5) gives -30 + 360 = 330.
        if (d <= 0.0f)
            out.hue = previousHue;
        else if (max == r)
            out.hue = 60.0f * (g - b) / d + (g < b ? 360.0f : 0.0f);
        else if (max == g)
            out.hue = 60.0f * ((b - r) / d + 2.0f);
        else
            out.hue = 60.0f * ((r - g) / d + 4.0f);
        return out;
    }

    core::WideString FormatHexColor(const core::Color& color, bool withAlpha)
    {
        const u32 p = color.ToRGBA8();
        core::FormatBuffer out;
        out.AppendChar('#');
        // Alpha is the low byte of p. Opaque red, 0xFF0000FF, is shifted down and printed as
        // #FF0000, while red with alpha 0x80 keeps all eight digits as #FF000080. Without
        // withAlpha the short form is used whatever the alpha is.
        if (withAlpha && (p & 0xFF) != 0xFF)
            AppendHex(out, p, 8);
        else
            AppendHex(out, p >> 8, 6);
        return core::WideString(out.View());
    }

    void DrawCheckerboard(GuiCanvas* canvas, const Rect& r, f32 cell)
    {
        canvas->FillRect(r, {0.85f, 0.85f, 0.85f, 1.0f});
        // A zero or negative cell would keep the loops below from ever finishing, so just the
        // light base is drawn. The negated test catches NaN as well.
        if (!(cell > 0.0f))
            return;
        const core::Color dark{0.6f, 0.6f, 0.6f, 1.0f};
        for (f32 y = 0.0f; y < r.height; y += cell)
        {
            // Odd rows start one cell further in, which makes the pattern alternate. With 6 pixel
            // cells the row at y = 6 gets dark squares at x = 6, 18, 30, and squares that cross
            // the right or bottom edge are trimmed to it.
            const bool odd = (static_cast<i64>(std::floor(y / cell)) & 1) != 0;
            for (f32 x = odd ? cell : 0.0f; x < r.width; x += 2.0f * cell)
                canvas->FillRect({r.x + x, r.y + y, std::min(cell, r.width - x), std::min(cell, r.height - y)}, dark);
        }
    }

    // ---- swatch ----

    ColorSwatch::ColorSwatch()
    {
        SetTag("colorswatch");
        SetFocusable(true);
    }

    ColorSwatch::~ColorSwatch() = default;

    void ColorSwatch::SetColor(const core::Color& color)
    {
        // The empty state is separate: a colour set on an empty swatch is stored, but the hatching
        // stays until SetEmpty(false).
        m_color = color;
        InvalidateLayout();
    }

    void ColorSwatch::SetShowsAlpha(bool shows)
    {
        m_showsAlpha = shows;
        InvalidateLayout();
    }

    void ColorSwatch::SetEmpty(bool empty)
    {
        m_empty = empty;
        InvalidateLayout();
    }

    void ColorSwatch::Activate()
    {
        if (!m_onActivate || !IsEnabledInTree())
            return;
        // The handler may release the last other reference to this swatch, which would destroy the
        // callback while it is running.
        core::Ref<ColorSwatch> hold = paint::Hold(this);
        m_onActivate();
    }

    void ColorSwatch::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetContentRect();
        if (!m_empty)
        {
            // Translucency is shown over the checkerboard only when asked for. Otherwise the
            // colour is filled with alpha forced to 1, so a translucent colour looks solid.
            if (m_showsAlpha && m_color.a < 1.0f)
            {
                DrawCheckerboard(canvas, r, 6.0f);
                canvas->FillRect(r, m_color);
            }
            else
                canvas->FillRect(r, {m_color.r, m_color.g, m_color.b, 1.0f});
            return;
        }
        canvas->FillRect(r, {0.3f, 0.32f, 0.36f, 1.0f});
        // The hatch lines overhang the box on both sides and are cut here. Both drawing branches
        // must reach the matching PopClip below.
        canvas->PushClip(r);
        const core::Color ink = GetTextColor();
        if (vg::VGContext* vc = canvas->VectorContext())
        {
            vg::VGPath path;
            // Each line climbs to the right at 45 degrees, moving sideways by the box height.
            // Starting at minus the height covers the top left corner: in a box 20 high, the first
            // line runs from x = -20 at the bottom to x = 0 at the top.
            for (f32 b = -r.height; b < r.width; b += 6.0f)
            {
                path.MoveTo({r.x + b, r.y + r.height});
                path.LineTo({r.x + b + r.height, r.y});
            }
            vg::StrokeStyle stroke;
            stroke.width = 1.0f;
            stroke.miterLimit = 4.0f;
            vc->StrokePath(path.Finish(), ink, stroke, core::Span<const f32>(), true);
        }
        else
        {
            // Without a vector context the same lines are drawn one at a time instead of as a
            // single path.
            for (f32 b = -r.height; b < r.width; b += 6.0f)
                canvas->DrawLine({r.x + b, r.y + r.height}, {r.x + b + r.height, r.y}, ink, 1.0f);
        }
        canvas->PopClip();
    }

    void ColorSwatch::OnClick(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        // Other buttons return before the event is marked as handled, so it stays available to
        // other handlers.
        if (pointer == nullptr || pointer->button != 0)
            return;
        event->handled = true;
        Activate();
    }

    void ColorSwatch::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        // The target check ignores keys that were aimed at another node, and combinations with a
        // modifier are left unhandled.
        if (key == nullptr || key->target != this || key->modifiers != 0 || (key->key != kKeyEnter && key->key != kKeySpace))
            return;
        event->handled = true;
        Activate();
    }

    void ColorSwatch::DescribeType(core::TypeBuilder<ColorSwatch>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("button")).TypeAttribute("accessActivate", true);
        GuiProperty<&ColorSwatch::GetColor, &ColorSwatch::SetColor>(type, "color").Attribute("css", core::WideString("color-value"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ColorSwatch>());
    }

    // ---- areas ----

    ColorPickerArea::ColorPickerArea(ColorPicker* picker, ColorAreaMode mode) : m_picker(picker), m_mode(mode)
    {
        // Indexed by the mode's numeric value, so the tags must stay in the order of the
        // ColorAreaMode values.
        static const char* const kTags[] = {"colorplane", "huestrip", "alphastrip"};
        SetTag(kTags[static_cast<u8>(mode)]);
    }

    ColorPickerArea::~ColorPickerArea() = default;

    const core::TypeInfo* ColorPickerArea::GetType() const { return core::TypeInfoOf<ColorPickerArea>(); }

    void ColorPickerArea::PickAt(Float2 screenPoint, bool commit)
    {
        // The area holds no owning reference, so the picker may already be gone. The locked
        // reference keeps it alive while SetFromArea runs user handlers.
        core::Ref<ColorPicker> picker = m_picker.Lock();
        if (!picker)
            return;
        const Float2 local = ScreenToLocal(screenPoint);
        const Rect r = GetContentRect();
        // An area with no width reports 0 instead of dividing by it. Fractions may fall outside 0
        // to 1 when the pointer leaves the area; SetFromArea clamps them, so the marker stops at
        // the edge.
        f32 fx = r.width > 0.0f ? (local.x - r.x) / r.width : 0.0f;
        // Strips are mirrored in right-to-left layouts, so a press a quarter of the way from the
        // left means 0.75. The plane is not, and DrawContent follows the same rule.
        if (m_mode != ColorAreaMode::Plane && IsRightToLeft())
            fx = 1.0f - fx;
        const f32 fy = r.height > 0.0f ? (local.y - r.y) / r.height : 0.0f;
        picker->SetFromArea(m_mode, fx, fy, commit);
    }

    void ColorPickerArea::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer == nullptr || pointer->button != 0)
            return;
        event->handled = true;
        // Starts a drag in which the press and every move report uncommitted input. The release
        // makes the one committed change.
        m_dragging = true;
        PickAt(pointer->position, false);
    }

    void ColorPickerArea::OnMouseMove(GuiEvent* event)
    {
        if (m_dragging && event != nullptr)
            PickAt(static_cast<const PointerEvent*>(event)->position, false);
    }

    void ColorPickerArea::OnMouseUp(GuiEvent* event)
    {
        if (!m_dragging || event == nullptr)
            return;
        // Cleared before the pick, so handlers run by the commit already find the drag over.
        m_dragging = false;
        PickAt(static_cast<const PointerEvent*>(event)->position, true);
    }

    // Ends the drag without a commit. The colour last previewed stays in the picker, but no change
    // event follows.
    void ColorPickerArea::OnPointerCancel(GuiEvent*) { m_dragging = false; }

    void ColorPickerArea::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        ColorPicker* picker = m_picker.Get();
        if (picker == nullptr)
            return;
        const Rect r = GetContentRect();
        const Hsva& c = picker->GetHsva();
        if (m_mode == ColorAreaMode::Plane)
        {
            canvas->FillRect(r, HsvToRgb({c.hue, 1.0f, 1.0f, 1.0f}));
            // White fades out to the right for saturation, then black grows downward for value.
            // Over pure red, the centre becomes (1, 0.5, 0.5) and then (0.5, 0.25, 0.25), which is
            // what HsvToRgb gives for saturation and value 0.5.
            FillGradient(canvas, r, kTowardRight, {{0.0f, {1, 1, 1, 1}}, {1.0f, {1, 1, 1, 0}}});
            FillGradient(canvas, r, kTowardBottom, {{0.0f, {0, 0, 0, 0}}, {1.0f, {0, 0, 0, 1}}});
            const Float2 centre{r.x + r.width * c.saturation, r.y + r.height * (1.0f - c.value)};
            // The wider dark ring lies under the white one, so the marker stands out on both light
            // and dark colours.
            StrokeCircle(canvas, centre, 5.0f, {0.0f, 0.0f, 0.0f, 0.6f}, 3.0f);
            StrokeCircle(canvas, centre, 5.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 1.5f);
            return;
        }
        const bool rtl = IsRightToLeft();
        const f32 direction = rtl ? kTowardLeft : kTowardRight;
        f32 g = 0.0f;
        if (m_mode == ColorAreaMode::Hue)
        {
            BoxStyle box;
            BackgroundLayer layer;
            layer.angle = direction;
            // Seven stops, one every 60 degrees, suffice because RGB changes linearly between
            // them. The last is at 360, which wraps to 0, so the strip begins and ends in red.
            for (i32 i = 0; i <= 6; ++i)
                layer.stops.PushBack({static_cast<f32>(i) / 6.0f, HsvToRgb({60.0f * static_cast<f32>(i), 1.0f, 1.0f, 1.0f})});
            box.layers.PushBack(static_cast<BackgroundLayer&&>(layer));
            canvas->DrawBox(box, r, false);
            g = c.hue / 360.0f;
        }
        else
        {
            DrawCheckerboard(canvas, r, 7.0f);
            core::Color clear = HsvToRgb(c);
            // Both stops share the same red, green and blue, so only the opacity changes along the
            // strip.
            clear.a = 0.0f;
            core::Color solid = clear;
            solid.a = 1.0f;
            FillGradient(canvas, r, direction, {{0.0f, clear}, {1.0f, solid}});
            g = c.alpha;
        }
        // Mirrors the marker the way PickAt mirrors the pointer. At 0.25 on a strip 200 wide it
        // sits 50 from the left edge, or 150 in a right-to-left layout.
        const f32 mx = rtl ? r.x + r.width - g * r.width : r.x + g * r.width;
        canvas->FillRect({mx - 3.0f, r.y - 2.0f, 6.0f, r.height + 4.0f}, {0.0f, 0.0f, 0.0f, 0.6f});
        canvas->FillRect({mx - 2.0f, r.y - 1.0f, 4.0f, r.height + 2.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    }

    // ---- picker ----

    ColorPicker::ColorPicker()
    {
        SetTag("colorpicker");
        EditStyle(*this, [](ComputedStyle& s) {
            s.flexDirection = 1;
            s.rowGapPx = 8.0f;
        });
        m_compareRow = MakeChild<UIWidget>(*this);
        m_compareRow->AddClass("compare");
        EditStyle(*m_compareRow, [](ComputedStyle& s) {
            s.flexDirection = 0;
            s.height = Length::Px(20.0f);
        });
        m_wasSwatch = MakeChild<ColorSwatch>(*this);
        m_wasSwatch->AddClass("was");
        m_wasSwatch->SetTooltip("The colour it had: click to put it back");
        m_wasSwatch->SetOnActivate([this] { RestoreCompareColor(); });
        m_nowSwatch = MakeChild<ColorSwatch>(*this);
        m_nowSwatch->AddClass("now");
        // This swatch only displays the current colour. It has no activation handler and lets the
        // pointer pass.
        m_nowSwatch->SetPointerEvents(false);
        for (ColorSwatch* swatch : {m_wasSwatch.Get(), m_nowSwatch.Get()})
        {
            // A zero basis with equal growth gives both swatches the same width, whatever their
            // content.
            EditStyle(*swatch, [](ComputedStyle& s) {
                s.flexGrow = 1.0f;
                s.flexBasis = Length::Px(0.0f);
            });
            m_compareRow->AddChild(swatch);
        }
        // Whether this row is displayed doubles as the flag that a compare colour exists.
        // GetCompareSwatch and RestoreCompareColor both test it, so hiding the row also turns
        // restoring off.
        m_compareRow->SetDisplayed(false);
        AddChild(m_compareRow.Get());

        // Each entry points at the member that will own the created area. The table order is also
        // the order of the children from top to bottom.
        const struct
        {
            core::Ref<ColorPickerArea>* slot;
            ColorAreaMode mode;
            f32 height;
        } areas[] = {{&m_plane, ColorAreaMode::Plane, 140.0f}, {&m_hueStrip, ColorAreaMode::Hue, 14.0f}, {&m_alphaStrip, ColorAreaMode::Alpha, 14.0f}};
        for (const auto& area : areas)
        {
            *area.slot = MakeChild<ColorPickerArea>(*this, this, area.mode);
            const f32 height = area.height;
            EditStyle(**area.slot, [height](ComputedStyle& s) { s.height = Length::Px(height); });
            AddChild(area.slot->Get());
        }

        m_hexField = MakeChild<TextField>(*this);
        m_hexField->AddClass("hex");
        m_hexField->SetOnChange([this](core::StringView text) { ApplyHexText(text); });
        AddChild(m_hexField.Get());

        m_channelRow = MakeChild<UIWidget>(*this);
        EditStyle(*m_channelRow, [](ComputedStyle& s) {
            s.flexDirection = 0;
            s.alignItems = 3;
            s.columnGapPx = 4.0f;
        });
        AddChild(m_channelRow.Get());
        static const char* const kChannels[] = {"R", "G", "B", "A"};
        for (i32 i = 0; i < 4; ++i)
        {
            m_channelLabels[i] = MakeChild<Label>(*this);
            m_channelLabels[i]->SetText(kChannels[i]);
            m_channelLabels[i]->SetPointerEvents(false);
            m_channelRow->AddChild(m_channelLabels[i].Get());
            m_channelFields[i] = MakeChild<NumberField>(*this);
            NumberField& field = *m_channelFields[i];
            field.SetInteger(true);
            field.SetMin(0.0);
            field.SetMax(255.0);
            field.SetStep(1.0);
            // Zero basis and zero minimum width let the four fields share the row equally and
            // shrink below their natural width.
            EditStyle(field, [](ComputedStyle& s) {
                s.flexGrow = 1.0f;
                s.flexBasis = Length::Px(0.0f);
                s.minWidth = Length::Px(0.0f);
            });
            // Input from a field updates the colour as a preview, while its change callback
            // commits. The index is captured by value because the loop variable is gone when they
            // run.
            field.SetOnInput([this, i](f64 value) { SetChannel(i, value, false); });
            field.SetOnChange([this, i](f64 value) { SetChannel(i, value, true); });
            m_channelRow->AddChild(&field);
        }
        // Must come last, since it dereferences every part created above.
        SyncParts(-1);
    }

    ColorPicker::~ColorPicker() = default;

    void ColorPicker::SetColor(const core::Color& color)
    {
        // Passing the current hue keeps it when the new colour is grey. No callback or event is
        // raised here, unlike for edits made through the parts.
        m_hsva = RgbToHsv(color, m_hsva.hue);
        SyncParts(-1);
        InvalidateLayout();
    }

    void ColorPicker::SetShowsAlpha(bool shows)
    {
        m_showsAlpha = shows;
        m_wasSwatch->SetShowsAlpha(shows);
        m_nowSwatch->SetShowsAlpha(shows);
        m_alphaStrip->SetDisplayed(shows);
        m_channelFields[3]->SetDisplayed(shows);
        m_channelLabels[3]->SetDisplayed(shows);
        // With its controls hidden the alpha could not be seen or edited, so it is reset to
        // opaque. Showing them again does not bring the earlier alpha back.
        if (!shows)
            m_hsva.alpha = 1.0f;
        SyncParts(-1);
    }

    void ColorPicker::SetCompareColor(const core::Color& color)
    {
        // Affects only the comparison row; the picked colour stays as it is until the user
        // activates the swatch.
        m_compareColor = color;
        m_wasSwatch->SetColor(color);
        m_compareRow->SetDisplayed(true);
    }

    ColorSwatch* ColorPicker::GetCompareSwatch() const { return m_compareRow->IsDisplayed() ? m_wasSwatch.Get() : nullptr; }

    NumberField* ColorPicker::GetChannelField(i32 index) const { return index >= 0 && index < 4 ? m_channelFields[index].Get() : nullptr; }

    Label* ColorPicker::GetChannelLabel(i32 index) const { return index >= 0 && index < 4 ? m_channelLabels[index].Get() : nullptr; }

    // Pushes m_hsva out to every part. skip names a channel field to leave alone, so that the one
    // being edited isn't rewritten under the user; -1 refreshes all four.
    void ColorPicker::SyncParts(i32 skip)
    {
        // Setting a field's value may call back into SetChannel, which returns while this flag is
        // set. Otherwise values rounded for display would be fed back into m_hsva.
        m_syncing = true;
        const core::Color rgba = HsvToRgb(m_hsva);
        m_hexField->SetText(FormatHexColor(rgba, m_showsAlpha).View());
        const f32 channels[] = {rgba.r, rgba.g, rgba.b, rgba.a};
        // Fields show whole steps from 0 to 255, rounded to nearest: 0.5 becomes 127.5 + 0.5 and
        // is shown as 128.
        for (i32 i = 0; i < 4; ++i)
            if (i != skip)
                m_channelFields[i]->SetValue(std::floor(static_cast<f64>(Clamp01(channels[i])) * 255.0 + 0.5));
        m_syncing = false;
        m_nowSwatch->SetColor(rgba);
        m_plane->InvalidateLayout();
        m_hueStrip->InvalidateLayout();
        m_alphaStrip->InvalidateLayout();
    }

    void ColorPicker::RaiseColorEvent(bool commit)
    {
        // Either the callback or the event handlers may release the picker, and it is still needed
        // between the two calls.
        core::Ref<ColorPicker> hold = paint::Hold(this);
        const core::Color rgba = HsvToRgb(m_hsva);
        // A commit raises only the change pair and a preview only the input pair. In both, the
        // direct callback runs before the event is dispatched.
        if (commit)
        {
            if (m_onChange)
                m_onChange(rgba);
            GuiEvent change(event::kChange);
            DispatchEvent(change);
        }
        else
        {
            if (m_onInput)
                m_onInput(rgba);
            GuiEvent input(event::kInput);
            DispatchEvent(input);
        }
    }

    void ColorPicker::Changed(bool commit)
    {
        InvalidateLayout();
        RaiseColorEvent(commit);
    }

    void ColorPicker::SetChannel(i32 index, f64 value, bool commit)
    {
        if (m_syncing || index < 0 || index > 3)
            return;
        // The fields hold RGB, so the state is converted, one channel is replaced and the result
        // is converted back. Typing 51 into a field stores 0.2 for that channel.
        core::Color rgba = HsvToRgb(m_hsva);
        f32* channels[] = {&rgba.r, &rgba.g, &rgba.b, &rgba.a};
        *channels[index] = static_cast<f32>(value / 255.0);
        // If the edit makes the colour grey, the hue in use so far survives, and the plane keeps
        // its base colour.
        m_hsva = RgbToHsv(rgba, m_hsva.hue);
        SyncParts(index);
        Changed(commit);
    }

    void ColorPicker::SetFromArea(ColorAreaMode mode, f32 x, f32 y, bool commit)
    {
        const f32 fx = Clamp01(x);
        if (mode == ColorAreaMode::Plane)
        {
            // Written straight into the HSV state. A round trip through RGB would lose the
            // saturation as soon as the marker reached black.
            m_hsva.saturation = fx;
            // Screen y grows downward while value grows upward, so y = 0.25 gives 0.75. The strips
            // ignore y.
            m_hsva.value = 1.0f - Clamp01(y);
        }
        else if (mode == ColorAreaMode::Hue)
            m_hsva.hue = 360.0f * fx;
        else
            m_hsva.alpha = fx;
        // No field is being typed in during a drag, so none is skipped. The parts are brought up
        // to date before handlers run.
        SyncParts(-1);
        Changed(commit);
    }

    void ColorPicker::ApplyHexText(core::StringView text)
    {
        std::optional<core::Color> parsed = ParseColor(text.Trim());
        if (!parsed)
        {
            // Text that can't be parsed is replaced by the current colour's hex form. The colour
            // stays the same and no event is raised.
            SyncParts(-1);
            return;
        }
        core::Color color = *parsed;
        // An alpha typed into the text is discarded while alpha is hidden, in line with
        // SetShowsAlpha.
        if (!m_showsAlpha)
            color.a = 1.0f;
        m_hsva = RgbToHsv(color, m_hsva.hue);
        SyncParts(-1);
        Changed(true);
    }

    void ColorPicker::RestoreCompareColor()
    {
        if (!m_compareRow->IsDisplayed())
            return;
        m_hsva = RgbToHsv(m_compareColor, m_hsva.hue);
        // Restoring counts as an edit by the user: all parts are refreshed first, then a committed
        // change is raised.
        SyncParts(-1);
        Changed(true);
    }

    void ColorPicker::DescribeType(core::TypeBuilder<ColorPicker>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("group"));
        GuiProperty<&ColorPicker::GetColor, &ColorPicker::SetColor>(type, "color")
            .Attribute("css", core::WideString("color-value"))
            .Attribute("twoWay", true);
        GuiProperty<&ColorPicker::GetShowsAlpha, &ColorPicker::SetShowsAlpha>(type, "showsAlpha")
            .Attribute("css", core::WideString("shows-alpha"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ColorPicker>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(ColorPickerArea, gui::UIWidget)
} // namespace core
