/*
 * Shows a circle and an action name for each touch binding of the input actions. Update rebuilds
 * the entries, pairs entry i with label i and places the labels; DrawContent later paints the
 * circles from those same entries. Both take a resting control's place from RestingCircle, so name
 * and circle agree. A stick in use is drawn around the finger instead, with its label hidden.
 */
#include "GameGui/TouchGuide.h"
#include "StyleAttribute.h"

#include "Core/Text/Format.h"
#include "Gui/GuiCanvas.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Input/InputActions.h"
#include "VectorGraphics/VGContext.h"

namespace gamegui
{
    namespace
    {
        constexpr u8 kTouchStick = 9;
        // A fraction of the guide's width, used when a binding gives no positive stick radius: 150
        // px on a guide 1000 px wide.
        constexpr f32 kDefaultRadius = 0.15f;
        constexpr f32 kMinFontSize = 15.0f;
    } // namespace

    // The guide starts hidden and takes no pointer events, so it can lie over the controls it
    // pictures.
    TouchGuide::TouchGuide() : m_entries(OwnAllocator()), m_labels(OwnAllocator())
    {
        SetTag("touchguide");
        SetPointerEvents(false);
        gui::ScopedStyleApply apply(this);
        // The style is copied, changed and set whole, so its other fields keep their values.
        gui::ComputedStyle style = *GetComputedStyle();
        style.display = 2;
        SetComputedStyle(style);
        SetVisible(false);
    }

    TouchGuide::~TouchGuide() = default;

    core::Allocator* TouchGuide::OwnAllocator() const
    {
        core::Allocator* allocator = HasControlBlock() ? MemoryAllocator() : nullptr;
        return allocator != nullptr ? allocator : core::DefaultAllocator();
    }

    // Returns the centre in x and y and the radius in z, in pixels from the guide's corner; the
    // region is in fractions of the size. At 1000 x 500 a region {0, 0, 0.4, 1} has a = 200, so a
    // stick rests at (120, 375) with radius 70 and a button at (200, 250) with radius 197.
    core::Float3 TouchGuide::RestingCircle(const TouchGuideEntry& entry, core::Float2 size)
    {
        const f32 x = entry.region.x, y = entry.region.y, w = entry.region.z, h = entry.region.w;
        const f32 W = size.x, H = size.y;
        const f32 a = core::Math::Min(W * w, H * h) * 0.5f;
        if (entry.isStick)
            return {(x + 0.3f * w) * W, (y + 0.75f * h) * H, a * 0.35f};
        // The 3 px taken off leave room for the outline inside the region; the test keeps the
        // radius of a tiny region above 1 px.
        return {(x + 0.5f * w) * W, (y + 0.5f * h) * H, a > 4.0f ? a - 3.0f : a};
    }

    // Holds the knob on or inside the ring. With anchor (100, 100), touch (160, 180) and R = 50
    // the distance is 100, so the knob stops at (130, 140).
    core::Float2 TouchGuide::KnobCentre(core::Float2 anchor, core::Float2 touch, f32 R)
    {
        const f32 dx = touch.x - anchor.x, dy = touch.y - anchor.y;
        const f32 distance = core::Math::Sqrt(dx * dx + dy * dy);
        if (distance > R && distance > 0.0f)
            return {anchor.x + dx / distance * R, anchor.y + dy / distance * R};
        return touch;
    }

    void TouchGuide::AddControl(const TouchControl& control)
    {
        TouchGuideEntry entry;
        if (control.binding != nullptr)
        {
            entry.region = {control.binding->regionX, control.binding->regionY, control.binding->regionW, control.binding->regionH};
            entry.isStick = control.binding->source == kTouchStick;
            entry.radius = control.binding->stickRadius > 0.0f ? control.binding->stickRadius : kDefaultRadius;
        }
        entry.down = control.down;
        entry.engaged = control.engaged;
        entry.stick = control.value;
        m_entries.PushBack(entry);
        // Labels outlive the entries, which Update clears, so a new one is made just when there
        // are more controls than before.
        if (m_labels.Size() < m_entries.Size())
        {
            core::Ref<gui::Label> label = core::MakeRef<gui::Label>(OwnAllocator());
            if (!label)
                return;
            label->SetPointerEvents(false);
            SetStyleAttribute(*label, "text-align", "center");
            SetStyleAttribute(*label, "color", "#ffffff");
            AddChild(label.Get());
            m_labels.PushBack(std::move(label));
        }
        m_labels[m_entries.Size() - 1]->SetText(control.action);
    }

    void TouchGuide::Update(input::InputActions* actions, bool touchSeen)
    {
        m_entries.Clear();
        // Without a touch so far, or without actions, the list stays empty and the code below
        // hides the guide.
        if (touchSeen && actions != nullptr)
        {
            actions->ForEachTouchBinding([this](const input::TouchBindingInfo& info) {
                TouchControl control;
                control.action = info.action;
                control.binding = info.binding;
                control.down = info.isDown;
                control.engaged = info.stickActive;
                // Origin in x and y, current touch in z and w, as fractions that DrawContent
                // scales by the drawn size.
                control.value = {info.stickOriginX, info.stickOriginY, info.stickCurrentX, info.stickCurrentY};
                AddControl(control);
            });
        }
        const core::Float2 size = GetSize();
        for (usize i = 0; i < m_labels.Size(); ++i)
        {
            gui::Label* label = m_labels[i].Get();
            if (i >= m_entries.Size() || m_entries[i].engaged)
            {
                label->SetVisible(false);
                continue;
            }
            const TouchGuideEntry& entry = m_entries[i];
            label->SetVisible(true);
            const core::Float3 circle = RestingCircle(entry, size);
            const f32 D = 2.0f * circle.z;
            // Text is 16% of the diameter but at least 15 px: a diameter of 140 gives 22.4, one of
            // 80 would give 12.8 and gets 15.
            const f32 f = D * 0.16f > kMinFontSize ? D * 0.16f : kMinFontSize;
            SetStyleAttribute(*label, "font-size", core::WideString::Format("{}px", f).View());
            SetStyleAttribute(*label, "opacity", entry.down ? "1" : "0.85");
            // The place is the code's own style, kept by the cascade when the declarations restyle.
            gui::ScopedStyleApply apply(label);
            gui::ComputedStyle style = *label->GetComputedStyle();
            style.position = 2;
            style.left = gui::Length::Px(circle.x - D * 0.5f);
            style.top = gui::Length::Px(circle.y - f * 0.65f);
            style.width = gui::Length::Px(D);
            label->SetComputedStyle(style);
        }
        // Read before SetVisible, so that the update which hides the guide still invalidates the
        // layout once.
        const bool wasVisible = IsVisible();
        const bool show = !m_entries.IsEmpty();
        SetVisible(show);
        if (show || wasVisible)
            InvalidateLayout();
    }

    void TouchGuide::DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r)
    {
        vg::VGContext* context = canvas != nullptr ? canvas->VectorContext() : nullptr;
        if (context == nullptr)
            return;
        const f32 W = r.width, H = r.height;
        for (const TouchGuideEntry& entry : m_entries)
        {
            if (entry.isStick && entry.engaged)
            {
                const core::Float2 p{r.x + entry.stick.x * W, r.y + entry.stick.y * H};
                const core::Float2 t{r.x + entry.stick.z * W, r.y + entry.stick.w * H};
                // The radius scales with the width alone, so the ring stays round at any aspect
                // ratio.
                const f32 R = entry.radius * W;
                const core::Float2 k = KnobCentre(p, t, R);
                context->FillCircle(p, R, core::Color(0.0f, 0.0f, 0.0f, 0.22f));
                context->StrokeCircle(p, R, core::Color(1.0f, 1.0f, 1.0f, 0.6f), 3.0f);
                context->FillCircle(k, 0.4f * R, core::Color(1.0f, 1.0f, 1.0f, 0.7f));
                context->StrokeCircle(k, 0.4f * R, core::Color(0.0f, 0.0f, 0.0f, 0.35f), 2.0f);
                continue;
            }
            const core::Float3 circle = RestingCircle(entry, {W, H});
            const core::Float2 c{r.x + circle.x, r.y + circle.y};
            context->FillCircle(c, circle.z, entry.down ? core::Color(0.0f, 0.0f, 0.0f, 0.34f) : core::Color(0.0f, 0.0f, 0.0f, 0.2f));
            context->StrokeCircle(c, circle.z, entry.down ? core::Color(1.0f, 1.0f, 1.0f, 0.85f) : core::Color(1.0f, 1.0f, 1.0f, 0.5f),
                                  2.5f);
        }
    }
} // namespace gamegui
