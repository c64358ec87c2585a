/*
 * Checks the base class shared by the profiler panels through a small concrete subclass, together
 * with the overlay derived from it. The colour tests follow a name to its hue number, from there
 * to the part "hue-N", and on to that part's style or a fallback colour. The model tests watch the
 * listener and reference counts, because a widget both owns a reference to its model and is listed
 * there as a listener, and both must end together. The rest covers the conditions for drawing text
 * and the type records.
 */
#include "FakeProfileSource.h"
#include "ProfilerTestSupport.h"

#include "Core/Reflection/Reflection.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/RecordingCanvas.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "ProfilerGui/ProfilerTypes.h"
#include "ProfilerGui/ProfilerWidget.h"
#include "VectorGraphics/VGContext.h"

#include <gtest/gtest.h>

namespace
{
    using profiler::ProfilerViewModel;
    using profiler::ProfilerWidget;
    using profilertest::Str;

    // A concrete widget that counts its data notifications.
    class CountingWidget final : public ProfilerWidget
    {
    public:
        // Counts first and then passes the call on, so the base class still does its own work.
        void OnDataChanged() override
        {
            ++dataChanged;
            ProfilerWidget::OnDataChanged();
        }
        int dataChanged = 0;
    };

    core::Ref<CountingWidget> MakeWidget() { return core::MakeRef<CountingWidget>(core::DefaultAllocator()); }
    core::Ref<ProfilerViewModel> MakeModel() { return core::MakeRef<ProfilerViewModel>(core::DefaultAllocator()); }

    TEST(ProfilerWidget, HueIndexHashesTheNameBytesUnsigned)
    {
        const struct
        {
            const char* name;
            // The hue picks one of eight parts, so it runs from 0 to 7. The last case has two
            // bytes above 0x7F, which a signed char would turn into negative numbers before
            // hashing.
            u32 hue;
        } cases[] = {{"", 0}, {"GPU", 4}, {"Render", 6}, {"Frame", 5}, {"\xC3\xA9", 6}};
        for (const auto& c : cases)
            EXPECT_EQ(profiler::HueIndexOf(c.name), c.hue) << c.name;
    }

    TEST(ProfilerWidget, HueColoursFallBackAndTakeThePartsOpacity)
    {
        core::Ref<CountingWidget> w = MakeWidget();
        // No hue part has a style yet, so names with different hues all get the one fallback
        // colour.
        for (const char* name : {"", "GPU", "Render", "Frame", "Physics"})
        {
            const core::Color c = w->HueColor(name);
            EXPECT_FLOAT_EQ(c.r, 0.55f);
            EXPECT_FLOAT_EQ(c.g, 0.65f);
            EXPECT_FLOAT_EQ(c.b, 0.8f);
            EXPECT_FLOAT_EQ(c.a, 1.0f);
        }
        // "GPU" is hue 4: an opacity without a background halves the fallback's alpha.
        gui::PartStyle half;
        half.m_opacity = 0.5f;
        w->SetPartStyle("hue-4", half);
        EXPECT_FLOAT_EQ(w->HueColor("GPU").a, 0.5f);
        EXPECT_FLOAT_EQ(w->HueColor("GPU").r, 0.55f);
        // "Render" is hue 6, so the style set for hue 4 must leave it alone.
        EXPECT_FLOAT_EQ(w->HueColor("Render").a, 1.0f);
        // A background replaces the colour; its alpha is scaled too.
        gui::PartStyle red;
        red.m_hasBackground = true;
        red.m_box.background = core::Color{1, 0, 0, 0.8f};
        red.m_opacity = 0.5f;
        w->SetPartStyle("hue-6", red);
        EXPECT_FLOAT_EQ(w->HueColor("Render").r, 1.0f);
        // 0.8 from the background times 0.5 from the opacity gives 0.4.
        EXPECT_FLOAT_EQ(w->HueColor("Render").a, 0.4f);
        // Text colours: the part's "color" when set (no opacity), else the widget's own.
        gui::PartStyle text;
        text.m_hasColor = true;
        text.m_color = core::Color{0, 1, 0, 1};
        // Set only to show that it is ignored: if it counted, the alpha read below would be 0.25
        // and not 1.
        text.m_opacity = 0.25f;
        w->SetPartStyle("label", text);
        EXPECT_FLOAT_EQ(w->PartTextColor("label").g, 1.0f);
        EXPECT_FLOAT_EQ(w->PartTextColor("label").a, 1.0f);
        EXPECT_FLOAT_EQ(w->PartTextColor("other").r, w->GetTextColor().r);
    }

    TEST(ProfilerWidget, ListsTheEightHuePartsFirst)
    {
        core::Ref<CountingWidget> w = MakeWidget();
        core::Ref<profiler::ProfilerOverlay> overlay = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
        for (gui::UINode* node : {static_cast<gui::UINode*>(w.Get()), static_cast<gui::UINode*>(overlay.Get())})
        {
            core::Array<core::StringView> parts;
            node->ListParts(&parts);
            // An assertion that ends the test, because the loop below indexes the first eight
            // entries.
            ASSERT_GE(parts.Size(), 8u);
            for (u32 i = 0; i < 8; ++i)
                EXPECT_EQ(Str(parts[i]), "hue-" + std::to_string(i));
        }
        core::Array<core::StringView> parts;
        overlay->ListParts(&parts);
        // Eight hue parts and the overlay's own seven. The names are joined with a space after
        // each one, which is why the expected string ends in a space.
        ASSERT_EQ(parts.Size(), 15u);
        std::string rest;
        for (usize i = 8; i < parts.Size(); ++i)
            rest += Str(parts[i]) + " ";
        EXPECT_EQ(rest, "panel plot cpu gpu budget note text ");
    }

    TEST(ProfilerWidget, SetModelKeepsOneListenerAndTellsTheWidget)
    {
        core::Ref<CountingWidget> w = MakeWidget();
        core::Ref<ProfilerViewModel> model = MakeModel();
        profilertest::FakeProfileSource source;
        model->SetSource(&source);
        // SetModel empties the reference it is given, so a copy is handed over and the local one
        // stays usable for the checks.
        core::Ref<ProfilerViewModel> handed = model;
        w->SetModel(handed);
        EXPECT_TRUE(handed.Get() == nullptr); // taken over
        // The source was set before the widget was attached, so this one call comes from SetModel
        // itself.
        EXPECT_EQ(w->dataChanged, 1);
        EXPECT_EQ(model->ListenerCount(), 1u);
        EXPECT_EQ(w->Source(), &source);

        // The same model again: removed and re-added, still once, and told once more.
        core::Ref<ProfilerViewModel> again = model;
        w->SetModel(again);
        EXPECT_EQ(model->ListenerCount(), 1u);
        EXPECT_EQ(w->dataChanged, 2);
        model->SetSource(&source);
        // One more for one SetSource. A widget listed twice would have been told twice and stand
        // at 4.
        EXPECT_EQ(w->dataChanged, 3);

        // Null detaches.
        w->SetModel(core::Ref<ProfilerViewModel>());
        EXPECT_EQ(model->ListenerCount(), 0u);
        // Detaching is also reported to the widget, and Source() then answers null although no
        // model is left to ask.
        EXPECT_EQ(w->dataChanged, 4);
        EXPECT_EQ(w->Source(), nullptr);
        EXPECT_EQ(w->Model(), nullptr);
    }

    TEST(ProfilerWidget, DestructionLeavesTheModel)
    {
        core::Ref<ProfilerViewModel> model = MakeModel();
        {
            core::Ref<CountingWidget> a = MakeWidget();
            core::Ref<CountingWidget> b = MakeWidget();
            // A temporary copy is given away here, so the local reference keeps the model alive
            // beyond the block.
            a->SetModel(core::Ref<ProfilerViewModel>(model));
            b->SetModel(core::Ref<ProfilerViewModel>(model));
            EXPECT_EQ(model->ListenerCount(), 2u);
            // One reference is the local one and each widget holds another. Being listed as a
            // listener adds none.
            EXPECT_EQ(model->RefCount(), 3);
        }
        // Destroying a widget must do two things: take it off the listener list and give back its
        // reference. Either one left out shows in these two counts.
        EXPECT_EQ(model->ListenerCount(), 0u);
        EXPECT_EQ(model->RefCount(), 1);
        // Notifying afterwards reaches nobody (a freed listener would fault under the sanitizer).
        model->SetSource(nullptr);
    }

    TEST(ProfilerWidget, DrawTextNeedsAFontATextAndFourPixels)
    {
        profilertest::TestFont font;
        core::Ref<CountingWidget> w = MakeWidget();
        gui::RecordingCanvas recording;
        // No font: nothing set, nothing measured.
        w->DrawText(&recording, "abc", gui::Rect{0, 0, 50, 15}, core::Color{1, 1, 1, 1}, 3);
        EXPECT_TRUE(w->Text().GetText().IsEmpty());
        EXPECT_EQ(w->MeasureText("abc"), 0.0f);
        // The skip stands after the checks without a font, so those run even where no test font
        // was found.
        if (font.Font(11.0f) == nullptr)
            GTEST_SKIP() << "no test font";
        gui::TextStyle style = w->GetTextStyle();
        style.font = font.Font(11.0f);
        w->SetTextStyle(style);
        // The change of style is announced directly here, and the white space and overflow
        // settings are read only after that.
        w->OnTextStyleChanged();
        EXPECT_EQ(w->Text().GetWhiteSpace(), 1);
        EXPECT_EQ(w->Text().GetTextOverflow(), 1);

        // Built from the inside out: the service uses the font set, the vector context uses the
        // service, and the draw context uses the vector context. Each must outlive the next.
        fonts::FontSetTextService service(&font.set);
        vg::VGContext vc(&service);
        vc.BeginFrame();
        gui::DrawContext dc(&vc, 1.0f);
        // Vertices are compared with this starting count, so whatever the context already holds
        // does not matter.
        const u32 before = dc.VertexCount();
        // 3.9 is just under the limit of 4 wide, so the text is not even set and no vertices are
        // added.
        w->DrawText(&dc, "wide", gui::Rect{0, 0, 3.9f, 15}, core::Color{1, 1, 1, 1}, 3);
        EXPECT_TRUE(w->Text().GetText().IsEmpty());
        EXPECT_EQ(dc.VertexCount(), before);
        // Exactly 4 is enough, so the limit itself counts as wide enough. Red is used because its
        // green of 0 differs from the white of the other calls.
        w->DrawText(&dc, "ok", gui::Rect{0, 0, 4.0f, 15}, core::Color{1, 0, 0, 1}, 2);
        EXPECT_EQ(Str(w->Text().GetText()), "ok");
        EXPECT_EQ(w->Text().GetAlignment(), 2);
        // The caller passes only the horizontal alignment, the 2 checked above; DrawText sets the
        // vertical one itself.
        EXPECT_EQ(w->Text().GetVerticalAlignment(), 1);
        EXPECT_FLOAT_EQ(w->Text().GetColor().g, 0.0f);
        EXPECT_GT(dc.VertexCount(), before);
        // An empty text draws nothing and keeps the previous text.
        w->DrawText(&dc, "", gui::Rect{0, 0, 50, 15}, core::Color{1, 1, 1, 1}, 3);
        EXPECT_EQ(Str(w->Text().GetText()), "ok");
        EXPECT_GT(w->MeasureText("a longer line"), w->MeasureText("a"));
    }

    TEST(ProfilerWidget, TypeRecordsAndCreator)
    {
        const core::TypeInfo* base = core::TypeInfoOf<ProfilerWidget>();
        const core::TypeInfo* overlay = core::TypeInfoOf<profiler::ProfilerOverlay>();
        EXPECT_EQ(Str(base->name), "ProfilerWidget");
        EXPECT_EQ(Str(base->nameSpace), "rtti::profiler::gui");
        EXPECT_EQ(base->base, core::TypeInfoOf<gui::UIWidget>());
        // The base has no creator and cannot be made from its record, unlike the overlay below.
        EXPECT_EQ(base->creator, nullptr);
        EXPECT_EQ(overlay->base, base);
        ASSERT_NE(overlay->creator, nullptr);
        // A second lookup gives the same address, which is what lets records be compared by
        // pointer.
        EXPECT_EQ(overlay, core::TypeInfoOf<profiler::ProfilerOverlay>());
        core::Ref<profiler::ProfilerOverlay> made = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
        EXPECT_EQ(made->GetType(), overlay);
        EXPECT_EQ(Str(made->GetTag()), "profileroverlay");
        EXPECT_FALSE(made->IsFocusable());
        // Registration runs once and never registers the overlay.
        profiler::RegisterProfilerElementTypes();
        profiler::RegisterProfilerElementTypes();
    }
} // namespace
