#pragma once
// Helpers of the panel tests: a widget of a fixed size over a model and a scripted source,
// pointer and wheel events delivered straight to a widget, and the fills of a recording.

#include "FakeProfileSource.h"
#include "Gui/GuiEvent.h"
#include "ProfilerGui/ProfilerViewModel.h"
#include "ProfilerGui/ProfilerWidget.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace paneltest
{
    // A model over a scripted source, and panels made over it.
    struct Panels
    {
        profilertest::FakeProfileSource source;
        core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());

        // A widget of that size attached to the model (the source is set once with Attach).
        template <class T>
        core::Ref<T> Make(f32 width, f32 height)
        {
            core::Ref<T> widget = core::MakeRef<T>(core::DefaultAllocator());
            widget->SetSize({width, height});
            core::Ref<profiler::ProfilerViewModel> handed = model;
            widget->SetModel(handed);
            return widget;
        }
        void Attach() { model->SetSource(&source); }
        void Frames(u64 first, u64 last) { model->SetFrameRange(profiler::FrameRange{first, last, 0}); }
    };

    inline void Press(gui::Node* node, gui::Float2 p, i32 button = 0, i32 clicks = 1)
    {
        gui::PointerEvent e(gui::event::kMouseDown, p, button, 0);
        e.clickCount = clicks;
        node->OnMouseDown(&e);
    }
    inline void Move(gui::Node* node, gui::Float2 p)
    {
        gui::PointerEvent e(gui::event::kMouseMove, p, 0, 0);
        node->OnMouseMove(&e);
    }
    inline void Release(gui::Node* node, gui::Float2 p, i32 button = 0)
    {
        gui::PointerEvent e(gui::event::kMouseUp, p, button, 0);
        node->OnMouseUp(&e);
    }
    // True when the wheel event was marked handled.
    inline bool Wheel(gui::Node* node, gui::Float2 p, f32 dy, f32 dx = 0.0f, i32 modifiers = 0)
    {
        gui::WheelEvent e(p, {dx, dy}, modifiers);
        node->OnWheel(&e);
        return e.handled;
    }

    inline std::string Str(const core::WideString& s) { return std::string(s.CStr(), s.Size()); }
    inline std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }
} // namespace paneltest

namespace paneltest
{
    // One FillRect line of a recording canvas's log.
    struct Fill
    {
        f32 x, y, w, h, r, g, b, a;
    };

    inline std::vector<Fill> Fills(const core::WideString& log)
    {
        std::vector<Fill> out;
        std::istringstream lines(Str(log));
        std::string line;
        while (std::getline(lines, line))
        {
            Fill f{};
            if (std::sscanf(line.c_str(), "FillRect %f %f %f %f color %f %f %f %f", &f.x, &f.y, &f.w, &f.h, &f.r, &f.g, &f.b,
                            &f.a) == 8)
                out.push_back(f);
        }
        return out;
    }

    inline bool SameColor(const Fill& f, const core::Color& c)
    {
        auto near = [](f32 a, f32 b) { return std::fabs(a - b) < 1e-4f; };
        return near(f.r, c.r) && near(f.g, c.g) && near(f.b, c.b) && near(f.a, c.a);
    }
} // namespace paneltest
