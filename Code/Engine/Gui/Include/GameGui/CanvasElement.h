#pragma once
// CanvasElement: the widget that carries one screen-overlay canvas's document root in its scene's
// canvas layer. It lays its document out at its own size, or at a reference size scaled uniformly
// to fit and centred. Made by the canvas pass, never from markup.

#include "GameGui/GuiComponents.h"
#include "Gui/Node.h"

namespace gamegui
{
    class CanvasElement final : public gui::UIWidget
    {
    public:
        // Element tag "canvas", order 0, constant pixel, reference (0, 0).
        CanvasElement();
        ~CanvasElement() override = default;

        // Stores the order; a scaler or reference change (exact comparison) also re-measures.
        void Configure(i32 order, GuiScalerMode scalerMode, core::Float2 referenceResolution);
        void Layout() override;

        i32 Order() const { return m_order; }
        GuiScalerMode ScalerMode() const { return m_scalerMode; }
        core::Float2 ReferenceResolution() const { return m_referenceResolution; }

    private:
        i32 m_order = 0;
        GuiScalerMode m_scalerMode = GuiScalerMode::ConstantPixel;
        core::Float2 m_referenceResolution{0.0f, 0.0f};
    };
} // namespace gamegui
