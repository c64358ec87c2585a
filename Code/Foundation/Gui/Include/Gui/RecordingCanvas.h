#pragma once
// A GuiCanvas that keeps a transform and clip stack of its own and logs every call with its
// arguments as one text line; the test oracle of GUI drawing.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/GuiCanvas.h"

namespace gui
{
    // Logging canvas. The clip starts unbounded unless a viewport is given.
    class RecordingCanvas final : public GuiCanvas
    {
    public:
        RecordingCanvas();
        // Starts with a device clip of the viewport rectangle.
        explicit RecordingCanvas(const Rect& viewport);

        // The log, one call a line.
        const core::WideString& Log() const { return m_log; }
        void ClearLog() { m_log = core::WideString(); }
        // Leaves queries (IsVisible, VisibleRect, DeviceBounds, Scale, counters) out of the log.
        void SetLogQueries(bool on) { m_logQueries = on; }
        void SetCulling(bool on) { m_culling = on; }
        Transform2D CurrentTransform() const { return m_state.transform; }

        void Save() override;
        void Restore() override;
        void Transform(const Transform2D& t) override;
        f32 Scale() override;
        bool IsVisible(const Rect& r) override;
        bool VisibleRect(Rect* out) override;
        Rect DeviceBounds(const Rect& r) override;
        void CountDrawn() override;
        void CountCulled() override;
        u32 DrawnCount() override { return m_drawn; }
        u32 CulledCount() override { return m_culled; }
        void SetFrame(u32 frame) override;
        u32 Frame() override { return m_frame; }
        void SetDamageRects(core::Array<Rect>* rects) override;
        bool HasDamageRects() override { return m_damage != nullptr; }
        void AddDamageRect(const Rect& r) override;
        void SetRepaintRects(core::Array<Rect>* rects) override;
        bool HasRepaintRects() override { return m_repaint != nullptr; }
        void AddRepaintRect(const Rect& r) override;
        void PushClip(const Rect& r) override;
        void PopClip() override;
        void PushOpacity(f32 alpha) override;
        void PopOpacity() override;
        void PushClipPath(const Rect& r, const f32 radii[4]) override;
        void PopClipPath() override;
        void PushLayer(f32 opacity, u8 effect, f32 blurRadius, f32 factorA, f32 factorB) override;
        void PopLayer() override;
        u32 VertexCount() override { return m_vertices; }
        u32 CommandCount() override { return m_commands; }
        bool NeedsLayer(const BoxStyle& box) override;
        void DrawOuterEffect(const BoxStyle& box, const Rect& r) override;
        void ApplyBackdrop(const BoxStyle& box, const Rect& r) override;
        void DrawBox(const BoxStyle& box, const Rect& r, bool withOuterEffect) override;
        void FillRect(const Rect& r, const core::Color& color) override;
        void StrokeRect(const Rect& r, const core::Color& color, f32 width) override;
        void DrawLine(Float2 from, Float2 to, const core::Color& color, f32 width) override;

    private:
        struct State
        {
            Transform2D transform;
            Rect clip; // device space
            bool clipped = false;
        };

        void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
        void PushDeviceClip(const Rect& r);
        void PopDeviceClip();

        core::WideString m_log;
        State m_state;
        core::Array<State> m_saved;
        core::Array<State> m_clipStack;
        core::Array<Rect>* m_damage = nullptr;
        core::Array<Rect>* m_repaint = nullptr;
        u32 m_drawn = 0;
        u32 m_culled = 0;
        u32 m_frame = 0;
        u32 m_vertices = 0;
        u32 m_commands = 0;
        bool m_culling = true;
        bool m_logQueries = true;
    };
} // namespace gui
