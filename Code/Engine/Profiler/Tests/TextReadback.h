#pragma once
// Text a panel draws, read back from the vector context: the recording canvas logs no text, so a
// label is counted as the glyph vertices drawn in one colour, against the same string drawn alone.

#include "ProfilerGui/ProfilerWidget.h"
#include "ProfilerTestSupport.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>
#include <vector>

namespace paneltest
{
    // Gives the widget the test font, as its text style would.
    inline void UseFont(profiler::ProfilerWidget* w, profilertest::TestFont& font)
    {
        gui::TextStyle style = w->GetTextStyle();
        style.font = font.Font(11.0f);
        w->SetTextStyle(style);
        w->OnTextStyleChanged();
    }

    // The vertices the widget's drawing gives one colour (text given that colour by a part).
    inline std::vector<vg::VGVertex> VerticesInColour(profiler::ProfilerWidget* w, profilertest::TestFont& font,
                                                      const core::Color& color)
    {
        UseFont(w, font);
        fonts::FontSetTextService service(&font.set);
        vg::VGContext vc(&service);
        vc.BeginFrame();
        gui::DrawContext dc(&vc, 1.0f);
        w->DrawContent(&dc, w->GetLocalRect());
        vc.FlushBatch();
        std::vector<vg::VGVertex> out;
        for (const vg::VGVertex& v : vc.vertices)
        {
            if (std::fabs(v.color.r - color.r) < 0.01f && std::fabs(v.color.g - color.g) < 0.01f &&
                std::fabs(v.color.b - color.b) < 0.01f)
                out.push_back(v);
        }
        return out;
    }

    // The vertices one line of text takes when the widget draws it alone.
    inline usize VerticesOf(profiler::ProfilerWidget* w, profilertest::TestFont& font, const char* text)
    {
        UseFont(w, font);
        fonts::FontSetTextService service(&font.set);
        vg::VGContext vc(&service);
        vc.BeginFrame();
        gui::DrawContext dc(&vc, 1.0f);
        w->DrawText(&dc, text, gui::Rect{0, 0, 200, 15}, core::Color{1, 1, 1, 1}, 3);
        vc.FlushBatch();
        return vc.vertices.Size();
    }

    // A part style that gives text one colour, so its glyphs can be told apart.
    inline gui::PartStyle TextColourPart(const core::Color& color)
    {
        gui::PartStyle part;
        part.m_hasColor = true;
        part.m_color = color;
        return part;
    }
} // namespace paneltest
