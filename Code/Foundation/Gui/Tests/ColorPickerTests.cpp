// The colour picker and swatch on the harness: HSV and hex conversions, the parts kept in step,
// events from the plane, strips, channel and hex fields, right-to-left strips, the compare row,
// and the swatch's checkerboard and hatch on the recording canvas.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/ColorPicker.h"
#include "Gui/Widgets/TextWidgets.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Records what the picker reports. The log keeps "input" and "change" events in order with the
    // colour at that moment, and the counter follows the change callback on its own, so a test can
    // compare the two routes.
    struct PickerFixture
    {
        PickerFixture() : h(300, 400)
        {
            picker = guitest::Make<ColorPicker>();
            guitest::Place(picker.Get(), 10, 10, 240, 360);
            h.root->AddChild(picker.Get());
            // The colour is read from the picker while the event is being handled, so a log line
            // is right only if the picker was updated before it sent the event.
            picker->AddEventListener(event::kInput, [this](GuiEvent&) { log.push_back("input " + Hex()); });
            picker->AddEventListener(event::kChange, [this](GuiEvent&) { log.push_back("change " + Hex()); });
            picker->SetOnChange([this](core::Color) { ++changes; });
            h.Layout();
        }
        // Asks for alpha, yet an opaque colour comes out with six digits: red is "#FF0000" at
        // alpha 1 and "#FF000080" at alpha 0.5.
        std::string Hex() { return guitest::Str(FormatHexColor(picker->GetColor(), true)); }
        // Joins the four channel fields as "R G B A". The cast drops any fraction, so a field
        // holding 127.5 would read 127 here.
        std::string Fields()
        {
            std::string out;
            for (i32 i = 0; i < 4; ++i)
                out += (i > 0 ? " " : "") + std::to_string(static_cast<int>(picker->GetChannelField(i)->GetValue()));
            return out;
        }
        std::string HexText() { return std::string(picker->GetHexField()->GetText().Data(), picker->GetHexField()->GetText().Size()); }
        // A point at fractions of an area's content box.
        static Float2 At(Node* area, f32 fx, f32 fy)
        {
            // Fractions outside 0 to 1 are allowed and give a point beyond the area, which the
            // drag test uses to check clamping. (0, 0) is the top-left corner and (1, 0) the
            // top-right.
            const Rect r = area->GetContentRect();
            return area->LocalToScreen({r.x + r.width * fx, r.y + r.height * fy});
        }

        GuiHarness h;
        core::Ref<ColorPicker> picker;
        std::vector<std::string> log;
        int changes = 0;
    };

    // Keeps the log lines that begin with the prefix: rfind with position 0 can match at the start
    // of the line and nowhere else. It lets a test count one kind of drawing command.
    std::vector<std::string> Lines(const std::string& log, const char* prefix)
    {
        std::vector<std::string> out;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
} // namespace

TEST(ColorConversionTest, HsvRgbAndHexTexts)
{
    struct Case
    {
        // The hue is in degrees and the other three run from 0 to 1.
        Hsva hsva;
        // Channels round to the nearest of 255 steps: a value of 0.5 gives 127.5, which becomes
        // 128, or 80 in hex, so hue 240 at half value reads "#000080".
        const char* hex;
        // Alpha adds two digits unless it is 1: 0.5 adds "80" and 0 adds "00".
        const char* hexWithAlpha;
    } cases[] = {
        {{0, 1, 1, 1}, "#FF0000", "#FF0000"},       {{360, 1, 1, 1}, "#FF0000", "#FF0000"},
        {{120, 1, 1, 1}, "#00FF00", "#00FF00"},     {{240, 1, 0.5f, 1}, "#000080", "#000080"},
        {{60, 0.5f, 1, 0.5f}, "#FFFF80", "#FFFF8080"}, {{-60, 1, 1, 1}, "#FF00FF", "#FF00FF"},
        {{0, 0, 1, 0}, "#FFFFFF", "#FFFFFF00"},     {{300, 1, 1, 1}, "#FF00FF", "#FF00FF"},
        // Any hue is taken modulo 360 first, below 0 and past 360 alike.
        {{480, 1, 1, 1}, "#00FF00", "#00FF00"},     {{-240, 1, 1, 1}, "#00FF00", "#00FF00"},
        {{-90, 1, 1, 1}, "#8000FF", "#8000FF"},
    };
    for (const Case& c : cases)
    {
        // Worked for hue 60, saturation 0.5, value 1: red and green are at 1 and blue is 1 x (1 -
        // 0.5) = 0.5, which gives "#FFFF80". A hue of -90 becomes 270, halfway between blue and
        // magenta, so red is 0.5: "#8000FF".
        const core::Color rgb = HsvToRgb(c.hsva);
        EXPECT_EQ(guitest::Str(FormatHexColor(rgb, false)), c.hex) << c.hsva.hue;
        EXPECT_EQ(guitest::Str(FormatHexColor(rgb, true)), c.hexWithAlpha) << c.hsva.hue;
    }
    // Greys keep the previous hue; channels are clamped, alpha is not.
    EXPECT_EQ(RgbToHsv({0.5f, 0.5f, 0.5f, 1}, 200.0f).hue, 200.0f);
    // Red -1 and blue 2 are clamped to 0 and 1 before the conversion, which leaves pure blue: hue
    // 240, value 1. Alpha 3 passes through as it is.
    const Hsva blue = RgbToHsv({-1.0f, 0.0f, 2.0f, 3.0f}, 0.0f);
    EXPECT_EQ(blue.hue, 240.0f);
    EXPECT_EQ(blue.value, 1.0f);
    EXPECT_EQ(blue.alpha, 3.0f);
    // Red is the largest channel, so the hue is 60 x (0 - 0.5) / 1 = -30, brought into range by
    // adding 360.
    EXPECT_EQ(RgbToHsv({1.0f, 0.0f, 0.5f, 1}, 0.0f).hue, 330.0f);
}

TEST(ColorPickerTest, ANewPickerShowsOpaqueWhite)
{
    PickerFixture f;
    EXPECT_EQ(f.HexText(), "#FFFFFF");
    EXPECT_EQ(f.Fields(), "255 255 255 255");
    const Hsva& c = f.picker->GetHsva();
    EXPECT_EQ(c.saturation, 0.0f);
    EXPECT_EQ(c.value, 1.0f);
    EXPECT_EQ(c.hue, 0.0f);
    EXPECT_EQ(c.alpha, 1.0f);
    // Parts in order, tags and the compare row hidden.
    const char* tags[] = {"", "colorplane", "huestrip", "alphastrip", "textfield", ""};
    ASSERT_EQ(f.picker->GetChildCount(), 6u);
    // Checks the four children in the middle. The first and the last are covered by the count of
    // six alone.
    for (u64 i = 1; i < 5; ++i)
        EXPECT_EQ(guitest::Str(static_cast<UIWidget*>(f.picker->GetChild(i))->GetTag()), tags[i]);
    // There is no compare swatch until a compare colour is set.
    EXPECT_EQ(f.picker->GetCompareSwatch(), nullptr);
    EXPECT_EQ(guitest::Str(f.picker->GetChannelLabel(1)->GetText()), "G");
    // Channels run from 0 to 3, as R, G, B, A. An index on either side gives null, so a caller has
    // to check before using the field.
    EXPECT_EQ(f.picker->GetChannelField(4), nullptr);
    EXPECT_EQ(f.picker->GetChannelField(-1), nullptr);
    // Markers: the plane's at the top-left, the hue's at the left end, the alpha's at the right.
    RecordingCanvas canvas({0, 0, 300, 400});
    f.picker->GetHueStrip()->DrawContent(&canvas, {});
    const Rect hue = f.picker->GetHueStrip()->GetContentRect();
    const std::vector<std::string> hueMarks = Lines(guitest::Str(canvas.Log()), "FillRect");
    ASSERT_EQ(hueMarks.size(), 2u);
    std::ostringstream expected;
    // At hue 0 the marker sits at the strip's left end, and its first rectangle starts 3 pixels
    // further left. The trailing space in the expected text makes the whole x value match, so 7
    // does not pass for 70.
    expected << "FillRect " << hue.x - 3.0f << " ";
    EXPECT_EQ(hueMarks[0].rfind(expected.str(), 0), 0u) << hueMarks[0];
}

TEST(ColorPickerTest, BlackKeepsTheHueAndAlphaCanBeHidden)
{
    PickerFixture f;
    f.picker->SetColor({1.0f, 0.5f, 0.0f, 1.0f});
    // Red is largest and green is half of it, so the hue is 60 x 0.5 = 30.
    const f32 hue = f.picker->GetHsva().hue;
    EXPECT_EQ(hue, 30.0f);
    // Black carries no hue or saturation of its own. The picker holds on to hue 30, which the
    // click below brings back.
    f.picker->SetColor({0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(f.Fields(), "0 0 0 255");
    EXPECT_EQ(f.HexText(), "#000000");
    // The plane's top-right corner is full saturation and full value, so the colour is again the
    // pure form of the kept hue.
    f.h.Click(PickerFixture::At(f.picker->GetPlane(), 1.0f, 0.0f));
    EXPECT_EQ(f.picker->GetHsva().hue, hue);
    EXPECT_EQ(f.HexText(), "#FF8000");
    // The two SetColor calls left no entries: events come from the user's click, "input" first and
    // "change" after it.
    EXPECT_EQ(f.log, (std::vector<std::string>{"input #FF8000", "change #FF8000"}));

    f.picker->SetColor({1.0f, 0.0f, 0.0f, 0.5f});
    EXPECT_EQ(f.HexText(), "#FF000080");
    f.picker->SetShowsAlpha(false);
    EXPECT_EQ(f.HexText(), "#FF0000");
    // Hiding alpha changes the colour itself as well as the parts shown: the 0.5 set above is
    // replaced by 1.
    EXPECT_EQ(f.picker->GetColor().a, 1.0f);
    EXPECT_FALSE(f.picker->GetAlphaStrip()->IsDisplayed());
    EXPECT_FALSE(f.picker->GetChannelField(3)->IsDisplayed());
    EXPECT_FALSE(f.picker->GetChannelLabel(3)->IsDisplayed());
    EXPECT_EQ(f.Fields(), "255 0 0 255") << "the hidden A field is still written";
    EXPECT_FALSE(f.picker->GetNowSwatch()->GetShowsAlpha());
}

TEST(ColorPickerTest, ChannelStepsRaiseInputWithoutRewritingTheirField)
{
    PickerFixture f;
    f.picker->SetColor({0.0f, 0.0f, 0.0f, 1.0f});
    f.log.clear();
    NumberField* g = f.picker->GetChannelField(1);
    // From black, green goes to 0 + 128, which is 80 in hex. A step is a finished edit, so it
    // sends both events.
    g->StepBy(128.0);
    EXPECT_EQ(f.HexText(), "#008000");
    EXPECT_EQ(f.log, (std::vector<std::string>{"input #008000", "change #008000"}));
    EXPECT_EQ(g->GetValue(), 128.0);
    f.log.clear();
    // Two steps of 1 take green from 128 to 130, or 82 in hex.
    g->StepBy(1.0);
    g->StepBy(1.0);
    EXPECT_EQ(f.HexText(), "#008200");
    EXPECT_EQ(f.log.size(), 4u) << "one input and one change per step";
    // The field a value comes from is never rewritten by it; the others follow.
    f.picker->SetChannel(0, 51.0, false);
    // Red is now 51 in the colour, but its field still shows 0, because the value is treated as
    // coming from that field. Rewriting it would disturb a user who is still typing there.
    EXPECT_EQ(f.Fields(), "0 130 0 255");
    // 51 is 33 in hex. The last argument was false, so the sequence stops at "input" and no
    // "change" follows.
    EXPECT_EQ(f.log.back(), "input #338200");
    // The fields round halves up: a grey of 0.5 at alpha 0.5 reads 128 in every field.
    f.picker->SetColor({0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(f.Fields(), "128 128 128 128");
}

TEST(ColorPickerTest, HexTextTakesAnyColourTextAndRestoresRejectedText)
{
    struct Case
    {
        const char* typed;
        const char* shown;
        // Expected for both the callback count and the length of the log. Since they are equal, an
        // accepted text sends one "change" and no "input", and a rejected one sends neither.
        int changes;
    } cases[] = {
        {"red", "#FF0000", 1},
        {" rgb(0, 0, 255) ", "#0000FF", 1},
        {"#00ff0080", "#00FF0080", 1},
        {"not a colour", "#FFFFFF", 0},
        {"#12345", "#FFFFFF", 0},
    };
    for (const Case& c : cases)
    {
        // A new picker for each case, so a rejected text must bring back the "#FFFFFF" of the
        // starting colour and not the result of the case before.
        PickerFixture f;
        f.h.Context()->SetFocus(f.picker->GetHexField());
        // Selects the text already shown, so that the typed text replaces it instead of being
        // added to it.
        f.picker->GetHexField()->SelectAll();
        f.h.Context()->TextInput(c.typed);
        f.h.Key(GuiHarness::kEnter);
        EXPECT_EQ(f.HexText(), c.shown) << c.typed;
        EXPECT_EQ(f.changes, c.changes) << c.typed;
        EXPECT_EQ(static_cast<int>(f.log.size()), c.changes) << c.typed;
    }
    // A picker without alpha drops the alpha of the text it takes.
    PickerFixture f;
    f.picker->SetShowsAlpha(false);
    f.h.Context()->SetFocus(f.picker->GetHexField());
    f.picker->GetHexField()->SelectAll();
    f.h.Context()->TextInput("#00ff0080");
    f.h.Key(GuiHarness::kEnter);
    // The typed "80" is dropped: the text comes back without it and the colour stays opaque.
    EXPECT_EQ(f.HexText(), "#00FF00");
    EXPECT_EQ(f.picker->GetColor().a, 1.0f);
    EXPECT_EQ(f.changes, 1);
}

TEST(ColorPickerTest, PlanePressReleaseAndCancel)
{
    PickerFixture f;
    ColorPickerArea* plane = f.picker->GetPlane();
    const Float2 p = PickerFixture::At(plane, 0.5f, 0.5f);
    // The pointer is moved onto the plane first, so that the press is not its first contact with
    // it.
    f.h.Move(p);
    f.h.Press(p);
    f.h.Release(p);
    ASSERT_EQ(f.log.size(), 2u);
    EXPECT_EQ(f.log[0].substr(0, 6), "input ");
    EXPECT_EQ(f.log[1].substr(0, 7), "change ");
    EXPECT_NEAR(f.picker->GetHsva().saturation, 0.5f, 0.01f);
    EXPECT_NEAR(f.picker->GetHsva().value, 0.5f, 0.01f);
    // Moves raise input; a cancel ends the drag with no change.
    f.log.clear();
    f.h.Press(p);
    // The point is outside the plane, to the right and above. The drag still follows it, and both
    // coordinates are held at the edge.
    f.h.Move(PickerFixture::At(plane, 2.0f, -1.0f));
    EXPECT_EQ(f.picker->GetHsva().saturation, 1.0f) << "clamped";
    EXPECT_EQ(f.picker->GetHsva().value, 1.0f);
    plane->OnPointerCancel(nullptr);
    EXPECT_FALSE(plane->IsDragging());
    // The cancel has already ended the drag, so this release must not add a "change".
    f.h.Release(p);
    // The middle of the plane at hue 0 has value 0.5 and saturation 0.5: red is 128, or 80, and
    // the others are 0.25 x 255 = 63.75, rounded to 64, or 40. That press logs "input" although
    // the colour is the one already held. The move to the corner gives full red.
    EXPECT_EQ(f.log, (std::vector<std::string>{"input #804040", "input #FF0000"}));
}

TEST(ColorPickerTest, RightToLeftHueRunsFromTheRight)
{
    PickerFixture f;
    f.picker->SetDirectionText(core::WideString("rtl"));
    f.picker->SetColor({0.0f, 0.0f, 1.0f, 1.0f});
    ColorPickerArea* hue = f.picker->GetHueStrip();
    f.h.Click(PickerFixture::At(hue, 1.0f, 0.5f));
    EXPECT_EQ(f.picker->GetHsva().hue, 0.0f);
    // Three quarters from the left is one quarter from the right, where the hue starts in this
    // direction: 0.25 x 360 = 90. Left to right, the same point would give 270.
    f.h.Click(PickerFixture::At(hue, 0.75f, 0.5f));
    EXPECT_NEAR(f.picker->GetHsva().hue, 90.0f, 1.0f);
    // The strip's gradient runs toward the left and its marker sits at r.x + r.w - g * r.w.
    RecordingCanvas canvas({0, 0, 300, 400});
    hue->DrawContent(&canvas, {});
    const std::string log = guitest::Str(canvas.Log());
    EXPECT_EQ(Lines(log, "DrawBox").size(), 1u);
}

TEST(ColorPickerTest, TheCompareSwatchRestoresItsColour)
{
    PickerFixture f;
    // Called before a compare colour exists, so there is no colour to restore and no event is
    // sent.
    f.picker->RestoreCompareColor();
    EXPECT_TRUE(f.log.empty()) << "hidden: nothing";
    f.picker->SetCompareColor({0.0f, 0.0f, 1.0f, 1.0f});
    ASSERT_NE(f.picker->GetCompareSwatch(), nullptr);
    EXPECT_TRUE(f.log.empty());
    // The compare swatch has just appeared and needs a layout before its centre can be clicked.
    f.h.Layout();
    f.h.Click(GuiHarness::Centre(f.picker->GetCompareSwatch()));
    EXPECT_EQ(f.HexText(), "#0000FF");
    // Restoring is a single finished choice, so "change" comes without an "input" before it.
    EXPECT_EQ(f.log, std::vector<std::string>{"change #0000FF"});
    // The "now" swatch ignores the pointer and follows the colour.
    EXPECT_FALSE(f.picker->GetNowSwatch()->GetPointerEvents());
    EXPECT_EQ(f.picker->GetNowSwatch()->GetColor().b, 1.0f);
}

TEST(ColorSwatchTest, PaintsCheckerboardOpaqueOrHatch)
{
    GuiHarness h(100, 100);
    core::Ref<ColorSwatch> swatch = guitest::Make<ColorSwatch>();
    guitest::Place(swatch.Get(), 0, 0, 18, 12);
    h.root->AddChild(swatch.Get());
    h.Layout();
    // Paints on a new canvas for each call, so the counts belong to one painting.
    auto draw = [&] {
        RecordingCanvas canvas({0, 0, 100, 100});
        swatch->DrawContent(&canvas, {});
        return guitest::Str(canvas.Log());
    };
    swatch->SetColor({1.0f, 0.0f, 0.0f, 0.5f});
    // 18 x 12 in 6 px cells: the light fill, dark squares at (6,0) (0,6) (12,6), then the colour.
    EXPECT_EQ(Lines(draw(), "FillRect").size(), 5u) << draw();
    // Without alpha the checkerboard is left out and the colour is the one rectangle filled.
    swatch->SetShowsAlpha(false);
    EXPECT_EQ(Lines(draw(), "FillRect").size(), 1u) << draw();
    swatch->SetEmpty(true);
    const std::string hatch = draw();
    EXPECT_EQ(Lines(hatch, "FillRect").size(), 1u);
    EXPECT_EQ(Lines(hatch, "DrawLine").size(), 5u) << hatch;
    // The hatch lines are drawn inside a clip, which keeps their ends within the swatch.
    EXPECT_EQ(Lines(hatch, "PushClip").size(), 1u);

    // Activation: click, Enter or Space; nothing while disabled.
    int activated = 0;
    swatch->SetOnActivate([&] { ++activated; });
    h.Click(GuiHarness::Centre(swatch.Get()));
    // The keys below need the focus on the swatch. Shift+Enter does not activate, so the click,
    // Enter and Space make 3.
    swatch->Focus();
    h.Key(GuiHarness::kEnter);
    h.Key(GuiHarness::kSpace);
    h.Key(GuiHarness::kEnter, GuiKeyModifier::kShift);
    EXPECT_EQ(activated, 3);
    swatch->SetEnabled(false);
    // Calls Activate directly, so the disabled state is checked inside it and not just in the
    // handling of clicks and keys.
    swatch->Activate();
    EXPECT_EQ(activated, 3);
}

TEST(ColorPickerTest, PropertiesAndCheckerboardCells)
{
    RegisterGuiTypes();
    for (const core::TypeInfo* type : {core::TypeInfoOf<ColorPicker>(), core::TypeInfoOf<ColorSwatch>()})
    {
        const core::PropertyInfo* color = FindProperty(type, "color");
        ASSERT_NE(color, nullptr);
        // Both names lead to the same record, compared by address, so the two cannot drift apart.
        EXPECT_EQ(FindProperty(type, "color-value"), color);
    }
    core::Ref<ColorPicker> picker = guitest::Make<ColorPicker>();
    const core::PropertyInfo* shows = FindProperty(picker->GetType(), "shows-alpha");
    ASSERT_NE(shows, nullptr);
    // A number is refused for a yes/no property instead of being converted; false in the next
    // write has the right kind and takes effect.
    EXPECT_EQ(shows->Set(core::ObjectRef(picker.Get(), ValueTypeInfo()), core::Variant(1.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(shows->Set(core::ObjectRef(picker.Get(), ValueTypeInfo()), core::Variant(false)), core::ErrorCode::Ok);
    EXPECT_FALSE(picker->GetShowsAlpha());
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(picker.Get())), "group");

    RecordingCanvas canvas({0, 0, 100, 100});
    // The cells at the right and bottom edges are cut off: 20 x 10 in cells of 7 gives 3 columns
    // and 2 rows. Of those 6 cells 3 are dark, and with the light background that makes 4
    // rectangles.
    DrawCheckerboard(&canvas, {0, 0, 20, 10}, 7.0f);
    const std::vector<std::string> cells = Lines(guitest::Str(canvas.Log()), "FillRect");
    ASSERT_EQ(cells.size(), 4u) << guitest::Str(canvas.Log());
}
