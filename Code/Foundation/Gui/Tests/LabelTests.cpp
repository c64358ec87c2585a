// Labels and their access-key markup.

#include "Gui/GuiContext.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "TestGui.h"

#include "Fonts/FontSet.h"
#include "Gui/GuiEvent.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace gui;

// A single & marks the character after it as the access key and is dropped from the shown text; &&
// writes one &. The first marker decides the key, so "&A&B" gives a, and the second marker is
// merely removed. A & at the end of the text stays as it is.
TEST(AccessKeyText, MarkersAndKeys)
{
    struct Case
    {
        const char* in;
        const char* shown;
        // A code point, with ASCII letters lowered; 0 means the text has no key.
        u32 key;
        // Byte offsets into the shown text, not the source. For "&& &Open" the shown text is "&
        // Open" and the o lies at 2 to 3, although it is at 4 in the source. A key of several
        // bytes widens the range: the euro sign takes 0 to 3.
        u64 begin, end;
    };
    const Case cases[] = {
        {"&File", "File", 'f', 0, 1},
        {"E&xit", "Exit", 'x', 1, 2},
        {"&&", "&", 0, 0, 0},
        {"Save &&Quit", "Save &Quit", 0, 0, 0},
        {"&& &Open", "& Open", 'o', 2, 3},
        {"Trail&", "Trail&", 0, 0, 0},
        {"&", "&", 0, 0, 0},
        {"&A&B", "A&B", 'a', 0, 1},
        {"&\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", 0xC9, 0, 2},   // kept as written, not lowered
        {"&\xE2\x82\xAC", "\xE2\x82\xAC", 0x20AC, 0, 3},
        {"&\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", 0x1F600, 0, 4},
        {"&\xFFx", "\xFFx", 0xFFFD, 0, 1},                         // bad lead byte: itself only
        {"&\x80x", "\x80x", 0xFFFD, 0, 1},                         // stray continuation byte
        {"&\xC3x", "\xC3x", 0xFFFD, 0, 1},                         // sequence ends before "x"
        {"&\xE2\x82", "\xE2\x82", 0xFFFD, 0, 2},                   // cut short by the end
        {"", "", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        AccessKeyText got = ParseAccessKeyText(core::StringView(c.in));
        EXPECT_EQ(std::string(got.text.CStr(), got.text.Size()), std::string(c.shown)) << c.in;
        EXPECT_EQ(got.key, c.key) << c.in;
        EXPECT_EQ(got.begin, c.begin) << c.in;
        EXPECT_EQ(got.end, c.end) << c.in;
    }
}

namespace
{
    constexpr u32 kLeftAlt = 111;

    class LabelTest : public guitest::TestGui
    {
    protected:
        // The target is set before the text, so SetText already finds it and reads the markers.
        // With the default forId the label has no target, and the text is shown as written.
        core::Ref<Label> AddLabel(const char* text, const char* forId = "")
        {
            core::Ref<Label> label = guitest::Make<Label>();
            label->SetFor(forId);
            label->SetText(text);
            root->AddChild(label.Get());
            return label;
        }

        // Makes a widget that can take focus. The same id may be given twice, which the focus test
        // uses to have two matches for one label.
        core::Ref<UIWidget> AddTarget(const char* id)
        {
            core::Ref<UIWidget> target = guitest::Make<UIWidget>();
            target->SetId(id);
            target->SetFocusable(true);
            root->AddChild(target.Get());
            return target;
        }

        // Copied by length, since a view need not end in a null character.
        std::string Text(Label& label)
        {
            core::StringView t = label.GetText();
            return std::string(t.Data(), t.Size());
        }
    };
} // namespace

TEST_F(LabelTest, ForTargetShowsTheTextWithoutMarkersAndKeepsTheSource)
{
    core::Ref<Label> plain = AddLabel("&File");
    EXPECT_EQ(Text(*plain), "&File");
    EXPECT_EQ(plain->GetAccessKey(), 0u);

    core::Ref<Label> labelled = AddLabel("&File", "name");
    EXPECT_EQ(Text(*labelled), "File");
    EXPECT_EQ(labelled->GetAccessKey(), u32('f'));
    EXPECT_EQ(labelled->GetAccessKeyBegin(), 0u);
    EXPECT_EQ(labelled->GetAccessKeyEnd(), 1u);
    // Dropping the target shows the source again, markers and all.
    labelled->SetFor("");
    EXPECT_EQ(Text(*labelled), "&File");
    EXPECT_EQ(labelled->GetAccessKey(), 0u);
    // Without a key the range is empty, stated as begin not being below end, so that particular
    // offsets are not required.
    EXPECT_GE(labelled->GetAccessKeyBegin(), labelled->GetAccessKeyEnd());
    // Setting a target again without a new SetText works because the label kept the source "&File"
    // and not just the shown "File".
    labelled->SetFor("name");
    EXPECT_EQ(Text(*labelled), "File");
    // Rich labels do not read markers.
    labelled->SetRich(true);
    // The label still has its target here, so it is the rich flag alone that leaves the marker in
    // the text.
    labelled->SetText("&Edit");
    EXPECT_EQ(Text(*labelled), "&Edit");
}

// A label holds its text as given apart from the shown text only once it has a target or an
// access-key range: whatever it went through before, the first target reads the text as given.
TEST_F(LabelTest, TheFirstTargetReadsTheTextAsGivenWhateverCameBefore)
{
    // The function pointer takes lambdas without captures, so each row can touch nothing but the
    // label it is given.
    struct Case
    {
        const char* what;
        void (*before)(Label&);
        const char* shown; // after SetFor("name")
        u32 key;
    };
    // Each row leaves the label in a different state before the target arrives. In "a range first"
    // the explicit range 1 to 2 gives way to the marker of "&Go", whose key is at 0. In the last
    // row the label is still rich, so the marker stays in the text and no key is found.
    const Case cases[] = {
        {"one text", [](Label& l) { l.SetText("&File"); }, "File", u32('f')},
        {"a later text", [](Label& l) { l.SetText("&File"); l.SetText("E&dit"); }, "Edit", u32('d')},
        {"rich and back", [](Label& l) { l.SetText("&File"); l.SetRich(true); l.SetRich(false); }, "File", u32('f')},
        {"a range first", [](Label& l) { l.SetAccessKeyRange(1, 2); l.SetText("&Go"); }, "Go", u32('g')},
        {"a target dropped", [](Label& l) { l.SetFor("other"); l.SetText("&Open"); l.SetFor(""); }, "Open", u32('o')},
        {"rich", [](Label& l) { l.SetRich(true); l.SetText("&Rich"); }, "&Rich", u32(0)},
    };
    for (const Case& c : cases)
    {
        // A new label with no target and empty text for each row, so nothing carries over from the
        // row before.
        core::Ref<Label> label = AddLabel("");
        c.before(*label);
        label->SetFor("name");
        EXPECT_EQ(Text(*label), c.shown) << c.what;
        EXPECT_EQ(label->GetAccessKey(), c.key) << c.what;
        EXPECT_EQ(std::string(label->GetFor().Data(), label->GetFor().Size()), "name") << c.what;
        // The key's character, one byte, in the shown text.
        if (c.key != 0)
        {
            ASSERT_EQ(label->GetAccessKeyEnd(), label->GetAccessKeyBegin() + 1) << c.what;
            // Setting bit 0x20 lowers an ASCII letter: 'F' is 0x46 and becomes 0x66, the 'f' held
            // as the key. This ties the byte range to the key and not just to a length of one.
            EXPECT_EQ(u32(c.shown[label->GetAccessKeyBegin()]) | 0x20u, c.key) << c.what;
        }
    }
    // Without a target or range a label reads as having none.
    core::Ref<Label> plain = AddLabel("&Plain");
    EXPECT_TRUE(plain->GetFor().IsEmpty());
    EXPECT_EQ(plain->GetAccessKey(), 0u);
    EXPECT_EQ(plain->GetAccessKeyBegin(), 0u);
    EXPECT_EQ(plain->GetAccessKeyEnd(), 0u);
    // With no target to focus, activation reports that it did nothing.
    EXPECT_FALSE(plain->OnActivate());
}

TEST_F(LabelTest, UnchangedTextNotifiesNothing)
{
    core::Ref<Label> label = AddLabel("same");
    int runs = 0;
    // The first callable is the body that is run again after a change, the second supplies the
    // queue it waits in until a flush.
    gui::Observer observer([&] {
        ++runs;
        // Reading the text inside the body is what subscribes the observer to it; without this
        // read no later change would run it again.
        static_cast<void>(label->GetText());
    }, [this] { return gui->GetObserverQueue(); });
    observer.Run();
    ASSERT_EQ(runs, 1);
    label->SetText("same");
    // A changed label just queues the observer, so the count has to be read after the flush.
    // Without it the check would pass even if a notification had been sent.
    gui->GetObserverQueue()->Flush();
    EXPECT_EQ(runs, 1);
    label->SetText("other");
    gui->GetObserverQueue()->Flush();
    EXPECT_EQ(runs, 2);

    // With a target the comparison is against the shown text.
    core::Ref<Label> target = AddLabel("&File", "x");
    int notified = 0;
    gui::Observer watch([&] {
        ++notified;
        static_cast<void>(target->GetText());
    }, [this] { return gui->GetObserverQueue(); });
    watch.Run();
    // "&File" and "Fil&e" both show "File", so the observer stays quiet although the key moves
    // from f to e. Code that needs the key cannot rely on the text notification to learn of it.
    target->SetText("Fil&e");
    gui->GetObserverQueue()->Flush();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(target->GetAccessKey(), u32('e'));
}

TEST_F(LabelTest, KeywordsClampAndRecords)
{
    core::Ref<Label> label = AddLabel("x");
    struct Case
    {
        const char* keyword;
        const char* read;
    };
    // Blanks around a keyword are trimmed, the match is case-sensitive, and whatever is not
    // recognised, the empty text included, reads back as clip.
    const Case cases[] = {{" ellipsis ", "ellipsis"},           {"Ellipsis", "clip"},
                          {"ellipsis-start", "ellipsis-start"}, {"\tellipsis-middle\n", "ellipsis-middle"},
                          {"clip", "clip"},                     {"", "clip"},
                          {"ellipsis-", "clip"}};
    for (const Case& c : cases)
    {
        label->SetTextOverflow(c.keyword);
        core::WideString read = label->GetTextOverflow();
        EXPECT_EQ(std::string(read.CStr(), read.Size()), c.read) << c.keyword;
    }
    // Negative line clamps are stored as 0.
    const std::pair<i32, i32> clamps[] = {{-3, 0}, {0, 0}, {2, 2}};
    for (const auto& [set, read] : clamps)
    {
        label->SetLineClamp(set);
        EXPECT_EQ(label->GetLineClamp(), read) << set;
    }
    core::Ref<RichText> rich = guitest::Make<RichText>();
    EXPECT_TRUE(rich->IsRich());
    EXPECT_EQ(std::string(rich->GetTag().CStr(), rich->GetTag().Size()), "richtext");
    // The markup attributes and the style names reach the setters.
    RegisterGuiTypes();
    const core::TypeInfo* type = core::TypeInfoOf<Label>();
    // Both the camel-case and the hyphenated spelling of a property have to be registered, as both
    // are looked up by exact name.
    for (const char* name : {"text", "rich", "textOverflow", "text-overflow", "lineClamp", "line-clamp"})
        EXPECT_NE(FindProperty(type, name), nullptr) << name;
    // The result says whether the attribute is known, not whether its value made sense: "yes"
    // returns true yet does not make the label rich, while the unknown "nosuch" returns false.
    EXPECT_TRUE(label->ApplyMarkupAttribute("rich", "yes"));
    EXPECT_FALSE(label->IsRich());
    EXPECT_TRUE(label->ApplyMarkupAttribute("rich", "true"));
    EXPECT_TRUE(label->IsRich());
    EXPECT_FALSE(label->ApplyMarkupAttribute("nosuch", "1"));
}

TEST_F(LabelTest, AltKeyFocusesTheTargetOnlyWhenItCanTakeFocus)
{
    core::Ref<UIWidget> name = AddTarget("name");
    core::Ref<Label> label = AddLabel("&File", "name");
    GuiContext* ctx = root->GetContext();
    // kLetters is indexed from a, so f is entry 5.
    const u32 keyF = GuiKey::kLetters['f' - 'a'];
    // Alt goes down first and its modifier is passed again with the letter, as a keyboard would
    // report it. The letter's KeyDown has to return true, meaning the label used it.
    ctx->KeyDown(kLeftAlt, GuiKeyModifier::kAlt);
    EXPECT_TRUE(ctx->KeyDown(keyF, GuiKeyModifier::kAlt));
    ctx->KeyUp(kLeftAlt, 0);
    EXPECT_EQ(ctx->GetFocused(), name.Get());

    // A disabled first match ends the search: no focus moves, even to a later match.
    ctx->SetFocus(nullptr);
    name->SetEnabled(false);
    // Shares the id, is enabled and can take focus, so it would receive the focus if the search
    // went on past the disabled widget.
    core::Ref<UIWidget> later = AddTarget("name");
    EXPECT_FALSE(label->OnActivate());
    EXPECT_EQ(ctx->GetFocused(), nullptr);
    name->SetEnabled(true);
    name->SetFocusable(false);
    EXPECT_FALSE(label->OnActivate());
    // No target named: nothing.
    label->SetFor("nobody");
    EXPECT_FALSE(label->OnActivate());
    label->SetFor("");
    EXPECT_FALSE(label->OnActivate());
    EXPECT_EQ(ctx->GetFocused(), nullptr);
}

#ifdef GUI_TEST_FONT
TEST_F(LabelTest, MeasuresWithAFontAndRaisesLinksOnce)
{
    std::ifstream file(GUI_TEST_FONT, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    fonts::TrueTypeFontSet set;
    ASSERT_EQ(set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()), fonts::FontBakeSettings()),
              core::ErrorCode::Ok);
    fonts::FontHandle* font = set.FindFont("DejaVu Sans", 16.0f);
    ASSERT_NE(font, nullptr);

    core::Ref<Label> empty = AddLabel("");
    empty->SetFont(font);
    // 1e30 stands for unlimited room. An empty label asks for no width but keeps the height of a
    // line.
    const Float2 line = empty->MeasureContent({1e30f, 1e30f});
    EXPECT_EQ(line.x, 0.0f);
    EXPECT_GT(line.y, 10.0f);

    core::Ref<Label> rich = AddLabel("");
    rich->SetRich(true);
    rich->SetFont(font);
    rich->SetText("[link=docs]Docs[/link] and more");
    // The size is set by hand because this test runs no layout, and the rectangle searched below
    // has to match it.
    rich->SetSize({300, 40});
    int links = 0;
    std::string target;
    rich->AddEventListener(event::kLink, [&](GuiEvent& e) {
        ++links;
        // The link is a view, so its characters are copied into target to be compared after the
        // event is over.
        core::StringView l = static_cast<LinkEvent&>(e).link;
        target.assign(l.Data(), l.Size());
    });
    // Find a point on the link by scanning the left of the line.
    Float2 onLink{-1, -1};
    // A negative x means not found yet. Both loops test it, so the scan ends at the first point
    // that lies on the link.
    for (f32 x = 1; x < 60 && onLink.x < 0; x += 1)
        for (f32 y = 1; y < 40 && onLink.x < 0; y += 1)
            if (!rich->GetTextBlock().LinkAt(Rect{0, 0, 300, 40}, {x, y}).IsEmpty())
                onLink = {x, y};
    ASSERT_GE(onLink.x, 0.0f);
    // Pointer events carry screen positions, while the point found is in the label's own space.
    // The handlers are then called directly, without going through the context's hit testing.
    PointerEvent move(event::kMouseMove, rich->LocalToScreen(onLink), 0, 0);
    rich->OnMouseMove(&move);
    EXPECT_TRUE(rich->IsLinkHovered());
    EXPECT_EQ(rich->GetCursor(), 2);
    PointerEvent click(event::kClick, rich->LocalToScreen(onLink), 0, 0);
    rich->OnClick(&click);
    EXPECT_TRUE(click.handled);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(target, "docs");
    // Inside the 300 by 40 box but past the text, so the click finds no link and must be left
    // unhandled for others.
    PointerEvent miss(event::kClick, rich->LocalToScreen({290, 38}), 0, 0);
    rich->OnClick(&miss);
    EXPECT_FALSE(miss.handled);
    EXPECT_EQ(links, 1);
    // The handler is given no event, so it must not read one.
    rich->OnMouseLeave(nullptr);
    EXPECT_NE(rich->GetCursor(), 2);
}
#endif

#include "GuiHarness.h"

// The font tags of rich text resolve through the GUI's font set, which the tree hands out.
TEST(LabelFonts, RichLabelsTakeTheGuisFontSet)
{
    guitest::GuiHarness h(200, 40);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<Label> rich = guitest::Make<RichText>();
    core::Ref<Label> plain = guitest::Make<Label>();
    for (Label* label : {rich.Get(), plain.Get()})
    {
        label->SetFont(h.Font(14.0f));
        label->SetText("[font=DejaVu Sans]x[/font]");
        // Measuring before the label joins the tree makes it lay out without a font set. The
        // second measure must then pick up the set and not stay with what the detached one left
        // behind.
        static_cast<void>(label->MeasureContent({200, 40}));
        EXPECT_EQ(label->GetTextBlock().GetFontSet(), nullptr) << "detached: no font set yet";
        h.root->AddChild(label);
        static_cast<void>(label->MeasureContent({200, 40}));
    }
    // The cast gives both sides the same pointer type, as the harness holds the derived set.
    EXPECT_EQ(rich->GetTextBlock().GetFontSet(), static_cast<fonts::FontSet*>(&h.fontSet));
    EXPECT_EQ(plain->GetTextBlock().GetFontSet(), nullptr) << "plain text has no font tags";
}

// Each part of the text style that shapes the text reaches the measure of the label: one change
// at a time from the same start, read back as the size the label asks for.
TEST(LabelFonts, TheTextStyleReachesTheMeasure)
{
    guitest::GuiHarness h(200, 40);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    struct Case
    {
        const char* what;
        void (*change)(TextStyle&);
        f32 available;
        bool wider, taller;
    };
    // The numbers are far from the defaults so that the effect exceeds the tolerance: a factor of
    // 4 on a 14 px font gives lines of about 56 px, close to the absolute 60. The wrapping row
    // offers 70 px, too little for the three words on one line.
    const Case cases[] = {
        {"letter spacing", [](TextStyle& s) { s.letterSpacing = 4.0f; }, 1e30f, true, false},
        {"an absolute line height", [](TextStyle& s) { s.lineHeight = 60.0f; }, 1e30f, false, true},
        {"a line-height factor", [](TextStyle& s) { s.lineHeight = 4.0f; s.lineHeightIsFactor = true; }, 1e30f, false, true},
        {"wrapping white space", [](TextStyle& s) { s.whiteSpace = 0; }, 70.0f, false, true},
    };
    for (const Case& c : cases)
    {
        core::Ref<Label> label = guitest::Make<Label>();
        label->SetFont(h.Font(14.0f));
        label->SetText("Wide words here");
        h.root->AddChild(label.Get());
        // Measured before the change on the same label, so a size remembered from this call and
        // returned again would fail the check.
        const Float2 before = label->MeasureContent({c.available, 1e30f});
        // The style is read, altered and set as a whole, so the parts the row does not mention
        // keep their values.
        TextStyle style = label->GetTextStyle();
        c.change(style);
        label->SetTextStyle(style);
        const Float2 after = label->MeasureContent({c.available, 1e30f});
        // One pixel of slack keeps rounding from counting as growth. The comparison works both
        // ways: a row that expects no change in a direction fails if there is one.
        EXPECT_EQ(after.x > before.x + 1.0f, c.wider) << c.what << ": " << before.x << " -> " << after.x;
        EXPECT_EQ(after.y > before.y + 1.0f, c.taller) << c.what << ": " << before.y << " -> " << after.y;
    }
    // A word longer than the line breaks inside only when the style allows it.
    core::Ref<Label> word = guitest::Make<Label>();
    word->SetFont(h.Font(14.0f));
    word->SetText("WWWWWWWWWWWW");
    h.root->AddChild(word.Get());
    TextStyle style = word->GetTextStyle();
    // Wrapping alone breaks between words, so one long word stays whole and overruns the 40 px
    // offered.
    style.whiteSpace = 0;
    word->SetTextStyle(style);
    const Float2 whole = word->MeasureContent({40.0f, 1e30f});
    style.overflowWrap = 1;
    word->SetTextStyle(style);
    const Float2 broken = word->MeasureContent({40.0f, 1e30f});
    // Breaking inside the word trades width for lines: the result must be both taller and
    // narrower.
    EXPECT_GT(broken.y, whole.y + 1.0f);
    EXPECT_LT(broken.x, whole.x);
}

// Text wider than its label: an unclipped label's visual bounds take the text in and its ink
// shows past the box; a clipping label keeps both inside.
TEST(LabelFonts, OverflowingTextIsClippedOnlyByAClippingLabel)
{
    for (const bool clip : {false, true})
    {
        // A new harness for each pass, so the unclipped image cannot leak into the clipped one.
        guitest::GuiHarness h(200, 40);
        if (!h.LoadFont())
            GTEST_SKIP() << "DejaVu Sans was not found";
        core::Ref<Label> label = guitest::Make<Label>();
        guitest::Place(label.Get(), 10, 10, 40, 20);
        label->SetFont(h.Font(16.0f));
        label->SetTextColor(core::Color(0, 0, 0, 1));
        label->SetText("WWWWWWWWWW");
        label->SetClipChildren(clip);
        h.root->AddChild(label.Get());
        h.Layout();
        // Makes sure the text really is wider than the 40 px box; otherwise both passes would have
        // nothing to clip.
        EXPECT_GT(label->GetNaturalTextSize().width, 100.0f);
        Rect bounds;
        label->GetVisualBounds(&bounds);
        // Bounds are in the label's own space, so 40 is the right edge of its box although the
        // label sits at x 10.
        if (clip)
            EXPECT_EQ(RectRight(bounds), 40.0f);
        else
            EXPECT_GT(RectRight(bounds), 100.0f);
        const vgtest::Rasteriser image = h.Render(core::Color(1, 1, 1, 1));
        const std::vector<u8> bytes = image.Bytes();
        int inkOutside = 0;
        // The box ends at x 50 in the image. Starting at 52 leaves two pixels for edges that blend
        // into their neighbours.
        for (i32 y = 0; y < image.height; ++y)
            for (i32 x = 52; x < image.width; ++x)
                inkOutside += bytes[static_cast<usize>((y * image.width + x) * 4)] < 128 ? 1 : 0;
        if (clip)
            EXPECT_EQ(inkOutside, 0);
        else
            EXPECT_GT(inkOutside, 50);
    }
}

// One label of 1.2 million characters beside three short ones: what lies past the root's clip
// adds nothing to the frame, so the frame stays far inside the renderer's ceiling of 2,097,152
// vertices and each of the three short labels has its glyphs in it.
TEST(LabelFonts, ALongLabelPastTheEdgeLeavesTheOthersInTheFrame)
{
    guitest::GuiHarness h(320, 200);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<Label> longLabel = guitest::Make<Label>();
    guitest::Place(longLabel.Get(), 10, 10, 300, 20);
    longLabel->SetFont(h.Font(14.0f));
    // No wrapping: the text stays one line that runs far past the right edge.
    longLabel->SetWhiteSpace(1);
    longLabel->SetText(std::string(1200000, 'x').c_str());
    h.root->AddChild(longLabel.Get());
    const Rect places[3] = {{10, 60, 100, 20}, {10, 100, 100, 20}, {10, 140, 100, 20}};
    for (const Rect& at : places)
    {
        core::Ref<Label> label = guitest::Make<Label>();
        guitest::Place(label.Get(), at.x, at.y, at.width, at.height);
        label->SetFont(h.Font(14.0f));
        label->SetText("Score 42");
        h.root->AddChild(label.Get());
    }
    h.Layout();
    fonts::FontSetTextService service(h.root->fonts);
    vg::VGContext canvas(&service);
    canvas.BeginFrame();
    gui::DrawContext dc(&canvas, 1.0f);
    h.root->Draw(&dc);
    canvas.FlushBatch();
    // An eighth of the ceiling, 262,144 vertices. Drawing the whole text at four corners a glyph
    // would take 4,800,000, so this fails as soon as the hidden glyphs are recorded.
    EXPECT_LT(canvas.vertices.Size(), 2097152u / 8u);
    for (const Rect& at : places)
    {
        usize inside = 0;
        // Counts the vertices that fall in the label's place, edges included. The places do not
        // overlap, so a label cannot pass on another's glyphs.
        for (const vg::VGVertex& v : canvas.vertices)
            inside += v.position.x >= at.x && v.position.x <= at.x + at.width && v.position.y >= at.y &&
                              v.position.y <= at.y + at.height
                          ? 1u
                          : 0u;
        // "Score 42": seven glyphs with ink, four corners each.
        EXPECT_GE(inside, 28u) << at.y;
    }
    // The long label's glyphs on the root's width are drawn: about 300 px of 8 px glyphs.
    usize first = 0;
    for (const vg::VGVertex& v : canvas.vertices)
        first += v.position.y >= 10.0f && v.position.y <= 30.0f ? 1u : 0u;
    // At least 30 glyphs, a little under the 37 or so that fit in 300 px, to allow for differences
    // in glyph width.
    EXPECT_GT(first, 4u * 30u);
}

// A label and a button laid out, measured and drawn, then changed: the next layout and image
// are those of a fresh tree built in the changed state, byte for byte (nothing laid out for the
// old text, font, width, alignment or pixel ratio is used again).
TEST(LabelFonts, ChangesAfterALayoutShowInTheNextFrame)
{
    // The defaults are the first frame's state. Set writes all of it to a tree, so two trees given
    // equal states have received the same calls.
    struct State
    {
        const char* text = "Wrap these words";
        f32 size = 14.0f;
        f32 width = 120.0f;
        u8 whiteSpace = 0;
        i32 alignment = 3;
        f32 ratio = 1.0f;
    };
    struct Change
    {
        const char* what;
        void (*apply)(State&);
    };
    // The changes add up: state is not reset between rows. The width of 150 is thus tried with
    // wrapping already off, and the last text is shown at 18 px, alignment 1 and ratio 1.5.
    // Reordering rows changes what they test.
    const Change changes[] = {
        {"the text", [](State& s) { s.text = "Other, longer words to wrap"; }},
        {"the font size", [](State& s) { s.size = 18.0f; }},
        {"the width", [](State& s) { s.width = 70.0f; }},
        {"no wrapping", [](State& s) { s.whiteSpace = 1; }},
        {"the alignment", [](State& s) { s.alignment = 1; }},
        {"the width without wrapping", [](State& s) { s.width = 150.0f; }},
        {"the pixel ratio", [](State& s) { s.ratio = 1.5f; }},
        {"the text again", [](State& s) { s.text = "Short"; }},
    };
    struct Tree
    {
        // Declared first and so destroyed last: the widgets drop their references while the
        // harness, with its root and fonts, still exists.
        guitest::GuiHarness h{200, 80};
        core::Ref<UIWidget> row = guitest::Make<UIWidget>();
        core::Ref<Label> label = guitest::Make<Label>();
        core::Ref<Button> button = guitest::Make<Button>();
        // Returns false when no font can be loaded, before the widgets are linked into the tree,
        // so the test can skip.
        bool Build()
        {
            if (!h.LoadFont())
                return false;
            guitest::Style(row.Get(), [](ComputedStyle& s) { s.flexDirection = 0; });
            row->AddChild(label.Get());
            row->AddChild(button.Get());
            h.root->AddChild(row.Get());
            return true;
        }
        // Writes values that did not change as well, so the kept tree also shows that setting an
        // equal value does no harm to the next frame.
        void Set(const State& s)
        {
            h.root->SetPixelRatio(s.ratio);
            guitest::Style(label.Get(), [&](ComputedStyle& c) { c.width = Length::Px(s.width); });
            label->SetFont(h.Font(s.size));
            label->SetTextColor(core::Color(0, 0, 0, 1));
            label->SetText(s.text);
            TextStyle style = label->GetTextStyle();
            style.whiteSpace = s.whiteSpace;
            style.horizontalAlignment = static_cast<u32>(s.alignment);
            label->SetTextStyle(style);
            button->SetFont(h.Font(s.size));
            button->SetText(s.text);
        }
    };
    Tree kept;
    if (!kept.Build())
        GTEST_SKIP() << "DejaVu Sans was not found";
    State state;
    kept.Set(state);
    // Draws once before the first change, so there is a finished layout that a later frame could
    // wrongly take up again.
    kept.h.Render(core::Color(1, 1, 1, 1));
    for (const Change& change : changes)
    {
        change.apply(state);
        kept.Set(state);
        const vgtest::Rasteriser image = kept.h.Render(core::Color(1, 1, 1, 1));
        // This tree has not been laid out in an earlier state, which makes its frame the reference
        // for the kept one.
        Tree fresh;
        ASSERT_TRUE(fresh.Build());
        fresh.Set(state);
        const vgtest::Rasteriser expected = fresh.h.Render(core::Color(1, 1, 1, 1));
        // The sizes say which widget went wrong and in which direction; the comparison of the
        // bytes then covers where and how the text is drawn.
        EXPECT_EQ(kept.label->GetSize().x, fresh.label->GetSize().x) << change.what;
        EXPECT_EQ(kept.label->GetSize().y, fresh.label->GetSize().y) << change.what;
        EXPECT_EQ(kept.button->GetSize().x, fresh.button->GetSize().x) << change.what;
        EXPECT_EQ(kept.button->GetSize().y, fresh.button->GetSize().y) << change.what;
        EXPECT_TRUE(image.Bytes() == expected.Bytes()) << change.what;
    }
}

// Alike labels laid out together take one text layout: each draws in its own colour, and a change
// to one shows in the next frame on it alone. Every frame is byte for byte the frame of a fresh
// tree whose labels were measured one by one before its layout (so none shared a layout).
TEST(LabelFonts, AlikeLabelsShareALayoutUntilOneChanges)
{
    // One entry for each of the five labels. The defaults make texts and sizes alike while colours
    // differ, and labels 2 and 3 are centred with alignment 1.
    struct State
    {
        const char* texts[5] = {"Save", "Save", "Save", "Save", "Save"};
        // Packed as red, green and blue bytes from the top; Set unpacks them.
        u32 colors[5] = {0x000000u, 0xd02020u, 0x2040e0u, 0x20a040u, 0x000000u};
        f32 sizes[5] = {14.0f, 14.0f, 14.0f, 14.0f, 14.0f};
        u32 alignments[5] = {3, 3, 1, 1, 3};
    };
    struct Change
    {
        const char* what;
        void (*apply)(State&);
    };
    const Change changes[] = {
        {"nothing", [](State&) {}},
        {"a sharer's text", [](State& s) { s.texts[1] = "Sale"; }},
        {"the text back", [](State& s) { s.texts[1] = "Save"; }},
        {"a sharer's colour", [](State& s) { s.colors[4] = 0x8040a0u; }},
        {"the first one's text", [](State& s) { s.texts[0] = "Load"; }},
        {"a sharer's font size", [](State& s) { s.sizes[1] = 18.0f; }},
        {"a centred one's colour", [](State& s) { s.colors[3] = 0xa06000u; }},
        {"a centred one's alignment", [](State& s) { s.alignments[2] = 3; }},
        {"all alike again", [](State& s) {
             // Starts again from the defaults and then gives the two centred labels alignment 3 as
             // well, so the last row brings five labels that differ in colour alone back together.
             s = State();
             s.alignments[2] = s.alignments[3] = 3;
         }},
    };
    struct Tree
    {
        guitest::GuiHarness h{400, 60};
        core::Ref<UIWidget> row = guitest::Make<UIWidget>();
        core::Ref<Label> labels[5];
        bool Build()
        {
            if (!h.LoadFont())
                return false;
            guitest::Style(row.Get(), [](ComputedStyle& s) { s.flexDirection = 0; });
            for (core::Ref<Label>& label : labels)
            {
                label = guitest::Make<Label>();
                row->AddChild(label.Get());
            }
            // The centred ones are wider than their text, so their text is realigned in the box.
            for (usize i : {2, 3})
                guitest::Style(labels[i].Get(), [](ComputedStyle& c) { c.width = Length::Px(90.0f); });
            h.root->AddChild(row.Get());
            return true;
        }
        void Set(const State& s)
        {
            for (usize i = 0; i < 5; ++i)
            {
                Label* label = labels[i].Get();
                label->SetFont(h.Font(s.sizes[i]));
                const u32 c = s.colors[i];
                // Each byte is shifted down and scaled to 0 to 1: 0xd02020 gives 208 / 255, about
                // 0.82, for red and 32 / 255, about 0.13, for green and blue.
                label->SetTextColor(core::Color(static_cast<f32>(c >> 16) / 255.0f, static_cast<f32>((c >> 8) & 255u) / 255.0f,
                                                static_cast<f32>(c & 255u) / 255.0f, 1.0f));
                label->SetText(s.texts[i]);
                TextStyle style = label->GetTextStyle();
                style.horizontalAlignment = s.alignments[i];
                label->SetTextStyle(style);
            }
        }
    };
    Tree kept;
    if (!kept.Build())
        GTEST_SKIP() << "DejaVu Sans was not found";
    State state;
    kept.Set(state);
    kept.h.Render(core::Color(1, 1, 1, 1));
    // Compares addresses, not contents: equal layouts made separately would fail here. Labels 0
    // and 1 differ in colour, so colour must not be part of what decides the sharing.
    EXPECT_EQ(&kept.labels[0]->GetTextBlock().Layout(0.0f), &kept.labels[1]->GetTextBlock().Layout(0.0f))
        << "alike labels of two colours hold one layout";
    EXPECT_EQ(&kept.labels[0]->GetTextBlock().Layout(0.0f), &kept.labels[4]->GetTextBlock().Layout(0.0f));
    for (const Change& change : changes)
    {
        // Changes pile up from row to row, as the state is kept; "the text back" undoes the row
        // before it.
        change.apply(state);
        kept.Set(state);
        const vgtest::Rasteriser image = kept.h.Render(core::Color(1, 1, 1, 1));
        Tree fresh;
        ASSERT_TRUE(fresh.Build());
        fresh.Set(state);
        // Has to run before Render, which lays the tree out; measured by then, the labels do not
        // take a common layout.
        for (core::Ref<Label>& label : fresh.labels)
            static_cast<void>(label->MeasureContent({1e30f, 1e30f}));
        const vgtest::Rasteriser expected = fresh.h.Render(core::Color(1, 1, 1, 1));
        for (usize i = 0; i < 5; ++i)
        {
            EXPECT_EQ(kept.labels[i]->GetSize().x, fresh.labels[i]->GetSize().x) << change.what << " " << i;
            // A change in one label's width moves the labels after it in the row, so positions are
            // checked besides sizes.
            EXPECT_EQ(kept.labels[i]->GetPosition().x, fresh.labels[i]->GetPosition().x) << change.what << " " << i;
        }
        EXPECT_TRUE(image.Bytes() == expected.Bytes()) << change.what;
    }
}

namespace
{
    // A label that takes its bounds and draws its text in TextBlock's own steps (TextOrigin, then
    // LayoutForRect; TextBlock::Draw): what Label's single lookup of the layout must give.
    class StepwiseLabel final : public Label
    {
    public:
        // Starts from the plain widget's bounds, passing over Label's own override, and widens
        // them by the text. Clipped, fontless and empty labels keep the box alone.
        void GetVisualBounds(Rect* out) override
        {
            UIWidget::GetVisualBounds(out);
            fonts::TextBlock& block = GetTextBlock();
            if (ClipsChildren() || !block.HasFont() || block.IsEmpty())
                return;
            const Rect content = Content();
            const Float2 origin = block.TextOrigin(content);
            // The union below takes the larger of the layout's and the content's width, so narrow
            // text still covers the content while wider text reaches past it. The height is the
            // layout's own.
            const fonts::TextLayout& layout = block.LayoutForRect(content);
            *out = RectUnion(*out, {origin.x, origin.y, layout.width > content.width ? layout.width : content.width, layout.height});
        }
        void DrawContent(GuiCanvas* canvas, const Rect&) override
        {
            // A null canvas leads to a null context and the return below, which is what lets the
            // clip calls use canvas without a further check.
            vg::VGContext* context = canvas != nullptr ? canvas->VectorContext() : nullptr;
            if (context == nullptr || !GetTextBlock().HasFont())
                return;
            // Clears an underline range the block may still hold, so that Draw adds no underline.
            GetTextBlock().SetUnderlineRange(0, 0);
            // The push and the pop test the same condition and nothing returns between them, so
            // the clip stack is balanced when the method ends.
            if (ClipsChildren())
                canvas->PushClip(GetLocalRect());
            GetTextBlock().Draw(context, Content());
            if (ClipsChildren())
                canvas->PopClip();
        }

    private:
        // The box less its insets, with negative sizes raised to 0. With insets of 6 on each side,
        // a box of 120 by 40 gives {6, 6, 108, 28}; insets larger than the box give an empty
        // rectangle.
        Rect Content() const
        {
            const gui::Insets insets = GetInsets();
            const f32 width = GetSize().x - insets.left - insets.right;
            const f32 height = GetSize().y - insets.top - insets.bottom;
            return Rect{insets.left, insets.top, width > 0.0f ? width : 0.0f, height > 0.0f ? height : 0.0f};
        }
    };

    // The vertices, indices, box records and batches of one draw, byte for byte.
    std::string StreamBytes(const vg::VGContext& canvas)
    {
        std::string out;
        auto add = [&out](const void* data, usize bytes) { out.append(static_cast<const char*>(data), bytes); };
        // The counts go in front so that two recordings cannot come out equal by having the same
        // bytes divided differently among the arrays.
        const usize counts[4] = {canvas.vertices.Size(), canvas.indices.Size(), canvas.boxVertices.Size(), canvas.batches.Size()};
        add(counts, sizeof counts);
        add(canvas.vertices.Data(), canvas.vertices.Size() * sizeof(vg::VGVertex));
        add(canvas.indices.Data(), canvas.indices.Size() * sizeof(u32));
        add(canvas.boxVertices.Data(), canvas.boxVertices.Size() * sizeof(vg::VGBoxVertex));
        // Batches are written field by field, so the comparison covers the fields listed here; a
        // new field in VGBatch has to be added to be compared.
        for (const vg::VGBatch& b : canvas.batches)
        {
            const u32 fields[6] = {b.first, b.count, b.textureSlot, b.shaderKind, static_cast<u32>(b.clipMode), static_cast<u32>(b.layer)};
            add(fields, sizeof fields);
            add(&b.clipRect, sizeof b.clipRect);
        }
        return out;
    }
} // namespace

// A label's bounds and text come from one lookup of its layout: over alignments, wrapping,
// overflow marks, padding, clipping and text bigger than the box, they are those of the text
// block's own steps, and so is every byte the frame records and every pixel it shows.
TEST(LabelFonts, BoundsAndTextAreThoseOfTheTextBlocksOwnSteps)
{
    struct Case
    {
        const char* what;
        const char* text;
        f32 width, height;
        // As the row names tell, horizontal 1 is centred, 2 right, 3 the start and 4 the end;
        // vertical 0 is the top, 1 the middle and 2 the bottom.
        u32 horizontal, vertical;
        u8 whiteSpace;
        f32 padding;
        bool clip;
        const char* overflow;
    };
    // Several rows make the text larger than its box, in width or in height, because centring and
    // bottom alignment then have negative room to share out and the text starts outside the box.
    const Case cases[] = {
        {"top at the start", "Score 10", 120, 30, 3, 0, 1, 0, false, "clip"},
        {"middle", "Score 10", 120, 30, 3, 1, 1, 0, false, "clip"},
        {"bottom", "Score 10", 120, 30, 3, 2, 1, 0, false, "clip"},
        {"centred in the middle", "Score 10", 120, 30, 1, 1, 1, 0, false, "clip"},
        {"right at the bottom", "Score 10", 120, 30, 2, 2, 1, 0, false, "clip"},
        {"at the end", "Score 10", 120, 30, 4, 0, 1, 0, false, "clip"},
        {"padded and centred", "Score 10", 120, 40, 1, 1, 1, 6, false, "clip"},
        {"wrapped in a narrow box", "Wrap these words", 44, 60, 3, 1, 0, 0, false, "clip"},
        {"wider than the box", "WWWWWWWWWW", 30, 20, 3, 1, 1, 0, false, "clip"},
        {"wider than the box, centred", "WWWWWWWWWW", 30, 20, 1, 1, 1, 0, false, "clip"},
        {"taller than the box, bottom", "Wrap these words", 30, 8, 3, 2, 0, 0, false, "clip"},
        {"taller than the box, middle", "Score 10", 120, 4, 1, 1, 1, 0, false, "clip"},
        {"clipped", "WWWWWWWWWW", 30, 20, 3, 1, 1, 0, true, "clip"},
        {"with an ellipsis", "WWWWWWWWWW", 40, 20, 3, 1, 1, 0, false, "ellipsis"},
        {"empty", "", 60, 20, 1, 1, 1, 0, false, "clip"},
    };
    struct Tree
    {
        guitest::GuiHarness h{200, 100};
        core::Ref<Label> label;
        std::string stream;
        Rect bounds;
        std::vector<u8> pixels;
        // The caller makes the label, so Label and StepwiseLabel go through exactly the same steps
        // and differ in nothing but their two overrides.
        bool Build(core::Ref<Label>&& made, const Case& c)
        {
            if (!h.LoadFont())
                return false;
            // The cast turns the parameter into an rvalue, which is what std::move would do.
            label = static_cast<core::Ref<Label>&&>(made);
            guitest::Place(label.Get(), 20, 30, c.width, c.height);
            label->SetPadding({c.padding, c.padding, c.padding, c.padding});
            label->SetFont(h.Font(14.0f));
            label->SetTextColor(core::Color(0.1f, 0.2f, 0.3f, 1.0f));
            label->SetText(c.text);
            label->SetTextOverflow(c.overflow);
            label->SetClipChildren(c.clip);
            TextStyle style = label->GetTextStyle();
            style.horizontalAlignment = c.horizontal;
            style.verticalAlignment = c.vertical;
            style.whiteSpace = c.whiteSpace;
            label->SetTextStyle(style);
            h.root->AddChild(label.Get());
            // Layout must come before drawing and before the bounds are read, as both depend on
            // the label's final size.
            h.Layout();
            fonts::FontSetTextService service(&h.fontSet);
            vg::VGContext canvas(&service);
            canvas.SetBoxShader(false);
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            h.root->Draw(&dc);
            canvas.FlushBatch();
            stream = StreamBytes(canvas);
            bounds = label->GetDrawBounds();
            vgtest::Rasteriser image(200, 100, core::Color(1, 1, 1, 1));
            // Rasterises the very recording that was turned into bytes, so stream and pixels
            // describe the same frame.
            image.Draw(canvas);
            pixels = image.Bytes();
            return true;
        }
    };
    for (const Case& c : cases)
    {
        Tree single, stepwise;
        if (!single.Build(guitest::Make<Label>(), c))
            GTEST_SKIP() << "DejaVu Sans was not found";
        // ASSERT and not a skip: the font has just loaded for the first tree, so a failure here is
        // a real one.
        ASSERT_TRUE(stepwise.Build(guitest::Make<StepwiseLabel>(), c));
        EXPECT_TRUE(single.stream == stepwise.stream) << c.what;
        EXPECT_TRUE(single.pixels == stepwise.pixels) << c.what;
        EXPECT_EQ(single.bounds.x, stepwise.bounds.x) << c.what;
        EXPECT_EQ(single.bounds.y, stepwise.bounds.y) << c.what;
        EXPECT_EQ(single.bounds.width, stepwise.bounds.width) << c.what;
        EXPECT_EQ(single.bounds.height, stepwise.bounds.height) << c.what;
        // The cases reach past the box where they should: the comparison is not of empty frames.
        if (c.text[0] != '\0')
        {
            // Two recordings without glyphs would match each other trivially. The row with empty
            // text is left out because it has nothing to draw.
            EXPECT_GT(single.stream.size(), 200u) << c.what;
        }
    }
}

// Alike labels measured together share one layout; frame after frame one of them changes (its
// size, text, colour, alignment, position, scale or state). The labels' single lookup of their
// layouts draws each frame byte for byte as the text block's own steps draw it.
TEST(LabelFonts, AlikeLabelsChangingOneByOneDrawAsTheTextBlocksOwnSteps)
{
    struct Change
    {
        const char* what;
        // Points to four labels in row order. The function is applied once to the plain tree and
        // once to the stepwise one, so it must not keep state between calls.
        void (*apply)(Label* const* labels);
    };
    // The changes stay in force for the rows after them. Label 1 is first made 90 px wide, and
    // centring it three rows later therefore moves text within a box that is wider than it.
    const Change changes[] = {
        {"nothing", [](Label* const*) {}},
        {"one wider than its text", [](Label* const* l) { guitest::Style(l[1], [](ComputedStyle& c) { c.width = Length::Px(90.0f); }); }},
        {"its text", [](Label* const* l) { l[2]->SetText("Sale"); }},
        {"its colour", [](Label* const* l) { l[3]->SetTextColor(core::Color(0.8f, 0.1f, 0.1f, 1.0f)); }},
        {"a centred wide one", [](Label* const* l) {
             TextStyle style = l[1]->GetTextStyle();
             style.horizontalAlignment = 1;
             style.verticalAlignment = 1;
             l[1]->SetTextStyle(style);
         }},
        {"its height", [](Label* const* l) { guitest::Style(l[0], [](ComputedStyle& c) { c.height = Length::Px(36.0f); }); }},
        {"its rotation", [](Label* const* l) { l[2]->SetRotation(0.25f); }},
        {"its scale", [](Label* const* l) { l[3]->SetScale({1.5f, 1.5f}); }},
        {"its state", [](Label* const* l) { l[0]->SetEnabled(false); }},
        {"its text back", [](Label* const* l) { l[2]->SetText("Save"); }},
    };
    struct Tree
    {
        guitest::GuiHarness h{400, 80};
        core::Ref<UIWidget> row = guitest::Make<UIWidget>();
        core::Ref<Label> labels[4];
        bool Build(bool stepwise)
        {
            if (!h.LoadFont())
                return false;
            guitest::Style(row.Get(), [](ComputedStyle& s) { s.flexDirection = 0; });
            for (core::Ref<Label>& label : labels)
            {
                // Both branches need one type, so the stepwise reference is first converted to a
                // reference to Label.
                label = stepwise ? core::Ref<Label>(guitest::Make<StepwiseLabel>()) : guitest::Make<Label>();
                label->SetFont(h.Font(14.0f));
                label->SetTextColor(core::Color(0, 0, 0, 1));
                label->SetText("Save");
                row->AddChild(label.Get());
            }
            h.root->AddChild(row.Get());
            return true;
        }
        // Lays out and records one frame into a context that has been used before. BeginFrame
        // comes first so that the bytes returned are this frame's and not added to the last one's.
        std::string Frame(vg::VGContext& canvas)
        {
            h.Layout();
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            h.root->Draw(&dc);
            canvas.FlushBatch();
            return StreamBytes(canvas);
        }
    };
    Tree single, stepwise;
    if (!single.Build(false))
        GTEST_SKIP() << "DejaVu Sans was not found";
    ASSERT_TRUE(stepwise.Build(true));
    // Each tree draws into one context of its own frame after frame, as a render surface does.
    fonts::FontSetTextService singleService(&single.h.fontSet), stepwiseService(&stepwise.h.fontSet);
    vg::VGContext singleCanvas(&singleService), stepwiseCanvas(&stepwiseService);
    for (const Change& change : changes)
    {
        // Borrowed pointers; the trees hold the references that keep the labels alive.
        Label* const singleLabels[4] = {single.labels[0].Get(), single.labels[1].Get(), single.labels[2].Get(), single.labels[3].Get()};
        Label* const stepwiseLabels[4] = {stepwise.labels[0].Get(), stepwise.labels[1].Get(), stepwise.labels[2].Get(),
                                          stepwise.labels[3].Get()};
        change.apply(singleLabels);
        change.apply(stepwiseLabels);
        const std::string drawn = single.Frame(singleCanvas);
        // Each tree draws exactly one frame for a change. An extra frame on one side would let the
        // two contexts drift apart in what they carry from frame to frame.
        EXPECT_TRUE(drawn == stepwise.Frame(stepwiseCanvas)) << change.what;
        // Rules out a match between two nearly empty recordings.
        EXPECT_GT(drawn.size(), 1000u) << change.what;
        for (usize i = 0; i < 4; ++i)
        {
            const Rect a = single.labels[i]->GetDrawBounds(), b = stepwise.labels[i]->GetDrawBounds();
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) << change.what << " " << i;
        }
    }
}
