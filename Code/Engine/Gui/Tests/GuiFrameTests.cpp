// The GUI subsystem's frame: its profiler scope, the user sheet rebuilt on a theme reload before
// layout, the step handed to the GUI library, prompt notifications, documents and overlays, and
// the capture pair withdrawn at the end of the frame.

#include "GuiTestSupport.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Fonts/FontResource.h"
#include "Fonts/FontSet.h"
#include "GameGui/GuiResourceResolver.h"
#include "Gui/Gui.h"
#include "Gui/Observable.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleSheet.h"
#include "Input/InputActions.h"
#include "Input/InputDeviceTracker.h"

#include <iterator>
#include <string>
#include <vector>

using namespace gamegui;
using namespace guitest;

namespace
{
    // The theme tests write a sheet under this id and also pass the id to SetThemes, so a second
    // Write under it acts as a reload of a sheet already in the list.
    const core::Guid kTheme(0x11, 0x1);
    const core::Guid kDocument(0x22, 0x2);

    // Makes a document that carries markup and nothing else. The text is not checked here, so
    // empty or malformed markup reaches BuildDocument unchanged, and with no name set a warning
    // calls it '(made in code)'.
    core::Ref<GuiDocument> Document(const char* text)
    {
        core::Ref<GuiDocument> document = core::MakeRef<GuiDocument>(core::DefaultAllocator());
        document->m_text = core::WideString(text);
        return document;
    }

    // The font gets a family name but no glyph data. That is enough for the retirement test, which
    // only tells the two font sets apart by their default family.
    core::Ref<fonts::Font> MakeFont(const char* family)
    {
        core::Ref<fonts::Font> font = core::MakeRef<fonts::Font>(core::DefaultAllocator());
        font->SetFamily(family);
        return font;
    }

    class GuiFrame : public ::testing::Test
    {
    protected:
        // The registry starts before the GUI is used. The GUI then gets the bare pointer from
        // get(), so the catalog goes on owning the manager.
        void SetUp() override
        {
            engine.registry.Start();
            engine.gui->SetResourceManager(catalog.resources.get());
        }

        // Declared before the engine, so it is destroyed after it: the resource manager handed
        // over in SetUp outlives the GUI that points to it.
        GuiCatalog catalog;
        Engine engine;
    };
} // namespace

// Arms the profiler around a single GUI frame, then searches the recorded scopes of every thread.
// The record is read only after EndFrame has closed the frame.
TEST_F(GuiFrame, BeginFrameRunsUnderItsScopeWithLayoutInside)
{
    core::Profiler& profiler = core::Profiler::Get();
    profiler.Arm();
    profiler.BeginFrame();
    engine.gui->BeginFrame(0.016f);
    profiler.EndFrame();
    profiler.Disarm();
    const core::FrameRecord* frame = profiler.LatestFrame();
    ASSERT_NE(frame, nullptr);
    bool begin = false;
    bool nestedLayout = false;
    for (const core::ThreadEvents& thread : frame->threads)
    {
        for (const core::ScopeEvent& event : thread.events)
        {
            core::StringView name = profiler.ScopeName(event.scopeId);
            // Depth 0 means no other scope encloses it. This assigns rather than accumulates, so
            // the last matching event decides, while the layout flag below stays set once any
            // nested layout was seen.
            if (name == core::StringView("GUI.BeginFrame"))
                begin = event.depth == 0;
            if (name == core::StringView("GUI.Layout") && event.depth >= 1)
                nestedLayout = true;
        }
    }
    EXPECT_TRUE(begin);
    EXPECT_TRUE(nestedLayout);
    // The first BeginFrame takes the index to 1, so index 0 stands for no frame begun yet.
    EXPECT_EQ(engine.gui->FrameIndex(), 1u);
}

TEST_F(GuiFrame, TheStepReachesTheGuiLibraryInWholeNanoseconds)
{
    // The 0.016f row pins down the conversion. The float is slightly above 0.016, so the product
    // is about 16000000.76: truncating a double gives 16000000, while rounding, or multiplying in
    // float, would give 16000001. The other three values are exact in a float.
    const struct
    {
        f32 seconds;
        i64 nanoseconds;
    } cases[] = {{0.016f, 16000000}, {0.0f, 0}, {1.0f, 1000000000}, {0.5f, 500000000}};
    for (const auto& row : cases)
    {
        engine.gui->BeginFrame(row.seconds);
        // The float's exact value, widened, truncated: 0.016f is 0.0160000008...
        EXPECT_EQ(engine.gui->LastFrameNanoseconds(), row.nanoseconds) << row.seconds;
    }
}

// Follows one theme through first load, an idle frame, a reload and another idle frame. The
// generation counter shows how often the user sheet was rebuilt, and the overlay opacity shows
// whether layout saw the result.
TEST_F(GuiFrame, AReloadedThemeRebuildsTheUserSheetBeforeThatFramesLayout)
{
    catalog.Write<GuiStyleSheetSource>(kTheme, "overlays { opacity: 0.5; }");
    const core::Guid themes[] = {kTheme};
    engine.gui->SetThemes(core::Span<const core::Guid>(themes, 1));
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(engine.gui->Overlays()->GetOpacity(), 0.5f);
    // Taken after the first frame has built the sheet, so the checks below count rebuilds from
    // here and do not depend on the starting value.
    const u64 generation = engine.gui->UserSheetGeneration();
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(engine.gui->UserSheetGeneration(), generation) << "nothing reloaded";

    // Writing under the same id replaces the sheet's source. SetThemes is not called again: the
    // next BeginFrame has to notice the change by itself.
    catalog.Write<GuiStyleSheetSource>(kTheme, "overlays { opacity: 0.25; }");
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(engine.gui->UserSheetGeneration(), generation + 1);
    EXPECT_EQ(engine.gui->Overlays()->GetOpacity(), 0.25f) << "restyled in the same frame";
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(engine.gui->UserSheetGeneration(), generation + 1) << "once per reload";
}

TEST_F(GuiFrame, TheUserSheetImportsEachThemeInOrderAndSkipsNilIds)
{
    catalog.Write<GuiStyleSheetSource>(kTheme, "overlays { opacity: 0.5; }");
    const core::Guid second(0x33, 0x3);
    catalog.Write<GuiStyleSheetSource>(second, "overlays { opacity: 0.75; }");
    // Nil ids stand before and between the real ones. They are dropped and the rest close up in
    // order, so positions 1 and 3 become 0 and 1.
    const core::Guid themes[] = {core::Guid(), kTheme, core::Guid(), second};
    engine.gui->SetThemes(core::Span<const core::Guid>(themes, 4));
    ASSERT_EQ(engine.gui->Themes().Size(), 2u);
    EXPECT_EQ(engine.gui->Themes()[0], kTheme);
    EXPECT_EQ(engine.gui->Themes()[1], second);
    engine.gui->BeginFrame(0.016f);
    // Both sheets use the same selector, so neither is more specific and the import order decides:
    // 0.75 from the second, not 0.5 from the first.
    EXPECT_EQ(engine.gui->Overlays()->GetOpacity(), 0.75f) << "the later import wins";
}

// Counts the runs of an observer that depends on the prompt source. A change of device or of
// action map has to cause exactly one more run, and an idle frame none.
TEST_F(GuiFrame, PromptsAreNotifiedWhenTheMapOrItsActiveDeviceChanges)
{
    PromptSource* prompts = engine.gui->GetPromptSource();
    u32 runs = 0;
    gui::Observer observer([&] {
        prompts->Changed().Track();
        ++runs;
    }, core::Function<gui::ObserverQueue*()>());
    // The first run is what records the dependency on Changed(). Without it the frames below would
    // have nothing to notify. It also sets the count to 1.
    observer.Run();
    ASSERT_EQ(runs, 1u);
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(runs, 1u) << "nothing changed";

    input::InputDeviceTracker& tracker = engine.input->DeviceTracker();
    // Switches to whichever class is not active now, since choosing the active one again would be
    // no change. Pad becomes Keyboard, and anything else becomes Pad.
    tracker.SetActive(tracker.Active() == input::InputDeviceClass::Pad ? input::InputDeviceClass::Keyboard
                                                                            : input::InputDeviceClass::Pad);
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(runs, 2u) << "a device switch re-renders prompts in that frame";
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(runs, 2u);

    input::InputActions other;
    engine.gui->SetInputMapOverride(&other);
    // The device is the same as in the last frame, so this third run comes from the new action map
    // alone.
    engine.gui->BeginFrame(0.016f);
    EXPECT_EQ(runs, 3u);
    EXPECT_EQ(prompts->GetActions(), &other);
}

TEST_F(GuiFrame, DocumentsBuildOrWarnOnceAndOverlaysStackAboveScreens)
{
    // The log is captured before the first build, so the counts below cover every GUI warning of
    // this test.
    LogLines log;
    EXPECT_FALSE(engine.gui->BuildDocument(*Document("")));
    EXPECT_EQ(log.CountContaining("[Warning] GUI:"), 0u) << "an empty document is no failure";
    // Label is still open when the Panel end tag arrives, so the markup is not well formed and no
    // tree is returned.
    EXPECT_FALSE(engine.gui->BuildDocument(*Document("<Panel><Label></Panel>")));
    // One warning, with the document's name (one made in code has none) and why.
    EXPECT_EQ(log.CountContaining("[Warning] GUI: document '(made in code)' does not build: the markup does not parse: "), 1u);
    EXPECT_EQ(log.CountContaining("[Warning] GUI:"), 1u);

    core::Ref<gui::Node> shown = engine.gui->ShowDocument(*Document("<Panel><Label text=\"hi\"/></Panel>"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->GetParent(), static_cast<gui::Node*>(engine.gui->Overlays()));
    EXPECT_EQ(engine.gui->OverlayCount(), 1u);
    engine.gui->AddOverlay(shown.Get());
    EXPECT_EQ(engine.gui->OverlayCount(), 1u) << "a node with a parent is not added again";
    // This node has a parent, but not the overlays layer. RemoveOverlay must compare the parent
    // and leave the node where it is, rather than detach whatever it is given.
    core::Ref<gui::Node> elsewhere = engine.gui->BuildDocument(*Document("<Panel/>"));
    engine.gui->MainScreens()->AddChild(elsewhere.Get());
    engine.gui->RemoveOverlay(elsewhere.Get());
    EXPECT_EQ(elsewhere->GetParent(), static_cast<gui::Node*>(engine.gui->MainScreens())) << "not in the overlays layer";
    engine.gui->RemoveOverlay(shown.Get());
    EXPECT_EQ(engine.gui->OverlayCount(), 0u);
    // The local reference keeps the node alive after its removal, so its parent can still be read.
    EXPECT_EQ(shown->GetParent(), nullptr);
}

// The GUI frame's own layout pass would lay a just-built tree out unstyled and the restyle after it
// would throw that away: a new document is laid out once, styled.
TEST_F(GuiFrame, ADocumentShownIsLaidOutOnceInTheFrameThatStylesIt)
{
    gui::SceneRoot* root = static_cast<gui::SceneRoot*>(engine.gui->MainSceneRoot());
    ASSERT_NE(root, nullptr);
    // Runs a frame before the document exists, so the frame measured below is not the GUI's first.
    engine.gui->BeginFrame(0.016f);
    core::Ref<gui::Node> shown = engine.gui->ShowDocument(*Document("<Panel class=\"box\"><Label text=\"a\"/><Label text=\"b\"/></Panel>"));
    ASSERT_TRUE(shown);
    const char* sheet = ".box { width: 123px; height: 45px; }";
    engine.gui->GetStyleEngine()->AttachSheet(*shown, gui::StyleSheet::Parse(sheet, "test", nullptr));
    // laidOut is a running total, so its value is copied before the frame and subtracted after it.
    // With one pass the difference equals the last pass's count; two passes over 3 nodes each
    // would give 6 against 3.
    const u32 before = root->GetFrameStats()->laidOut;
    engine.gui->BeginFrame(0.016f);
    // Rules out the case where nothing was laid out, in which the equality below would hold as 0
    // == 0.
    EXPECT_GT(root->GetLastLaidOut(), 0u);
    EXPECT_EQ(root->GetFrameStats()->laidOut - before, root->GetLastLaidOut()) << "one layout pass, after the restyle";
    EXPECT_EQ(shown->GetSize().x, 123.0f);
    EXPECT_EQ(shown->GetSize().y, 45.0f);
}

// Each frame restyles and lays out every root the GUI keeps on screen: the main root and a
// context root alike take their sheet's size in that frame.
TEST_F(GuiFrame, EveryScreenRootIsStyledAndLaidOutInTheFrame)
{
    core::RuntimeObject object(core::DefaultAllocator(), "object");
    engine.gui->SetMultiRoot(true);
    gui::SceneRoot* roots[] = {engine.gui->MainSceneRoot(), engine.gui->RootForObject(&object)};
    // Holds a reference to each box so that its size can be read after the frame. Index 0 belongs
    // to the main root and index 1 to the context root, as in roots.
    std::vector<core::Ref<gui::Node>> boxes;
    engine.gui->BeginFrame(0.016f);
    for (gui::SceneRoot* root : roots)
    {
        ASSERT_NE(root, nullptr);
        core::Ref<gui::Node> box = engine.gui->BuildDocument(*Document("<Panel class=\"box\"><Label text=\"a\"/></Panel>"));
        ASSERT_TRUE(box);
        root->AddChild(box.Get());
        engine.gui->GetStyleEngine()->AttachSheet(*box, gui::StyleSheet::Parse(".box { width: 123px; height: 45px; }", "test", nullptr));
        boxes.push_back(box);
    }
    // Both boxes already have their sheets, so this single frame has to style and lay out both
    // roots.
    engine.gui->BeginFrame(0.016f);
    for (usize i = 0; i < boxes.size(); ++i)
    {
        EXPECT_EQ(boxes[i]->GetSize().x, 123.0f) << (i == 0 ? "main root" : "context root");
        EXPECT_EQ(boxes[i]->GetSize().y, 45.0f) << (i == 0 ? "main root" : "context root");
    }
}

// A document's font-relative lengths count from 16 pixels, whether written as rem or em.
TEST_F(GuiFrame, ADocumentsFontRelativeLengthsCountFromSixteenPixels)
{
    engine.gui->BeginFrame(0.016f);
    core::Ref<gui::Node> shown = engine.gui->ShowDocument(*Document("<Panel width=\"2rem\" height=\"1.5em\"><Label text=\"a\"/></Panel>"));
    ASSERT_TRUE(shown);
    engine.gui->BeginFrame(0.016f);
    // 2rem is 2 * 16 = 32 pixels, and 1.5em below is 1.5 * 16 = 24.
    EXPECT_EQ(shown->GetSize().x, 32.0f);
    EXPECT_EQ(shown->GetSize().y, 24.0f);
}

TEST_F(GuiFrame, DocumentsReadTheGuisValueStore)
{
    // The value is stored before the build, so it exists when the {runs} binding is created.
    engine.gui->GetGui()->GetStore().Set("runs", core::Variant(3.0));
    core::Ref<gui::Node> root = engine.gui->BuildDocument(*Document("<Label text=\"{runs}\"/>"));
    ASSERT_TRUE(root);
}

TEST_F(GuiFrame, PreviewsStandUnderAStackRootWithTheirSheet)
{
    core::Array<gui::ParseProblem> problems;
    // Empty markup gives no preview, even when there is sheet text to go with it.
    EXPECT_FALSE(engine.gui->BuildPreview("", "x {}", &problems));
    core::Ref<gui::Node> preview = engine.gui->BuildPreview("<Panel><Label/></Panel>", "label { opacity: 0.5; }", &problems);
    ASSERT_TRUE(preview);
    gui::SceneRoot* root = dynamic_cast<gui::SceneRoot*>(preview.Get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetComputedStyle()->display, 2);
    ASSERT_EQ(root->GetChildCount(), 1u);
    // No frame runs in this test, so the preview's styles are brought up to date by hand before
    // the label's opacity is read.
    engine.gui->GetStyleEngine()->Update(*root);
    ASSERT_EQ(root->GetChild(0)->GetChildCount(), 1u);
    // The path is root, Panel, Label. The lower-case selector label matches the element written as
    // Label.
    EXPECT_EQ(root->GetChild(0)->GetChild(0)->GetOpacity(), 0.5f);
}

TEST_F(GuiFrame, EndFrameWithdrawsTheCapturePairFromEveryEvaluator)
{
    input::InputActions& actions = engine.input->Actions();
    // Both flags start out true, so finding them false afterwards proves that EndFrame cleared
    // them.
    actions.SetCaptureFlags(true, true);
    engine.gui->EndFrame();
    EXPECT_FALSE(actions.CaptureFlags().pointer);
    EXPECT_FALSE(actions.CaptureFlags().keyboard);
}

// What a change replaced stays while a frame in flight may still draw with it, and goes once the
// roots restyled in a later frame and the device's frames in flight (two here) have passed.
TEST_F(GuiFrame, ReplacedFontSetsAndPicturesGoOnceTheirFramesInFlightPassed)
{
    // The table of expected counts below holds only for two frames in flight.
    ASSERT_EQ(engine.render->FramesInFlight(), 2u);
    ASSERT_TRUE(engine.gui->ShowDocument(*Document("<Label text=\"runs\"/>")));
    core::Ref<fonts::Font> first = MakeFont("First");
    core::Ref<fonts::Font> second = MakeFont("Second");
    engine.gui->SetFonts(first, core::Span<const core::Ref<fonts::Font>>());
    engine.gui->BeginFrame(0.016f);
    engine.gui->SetFonts(second, core::Span<const core::Ref<fonts::Font>>());
    ASSERT_EQ(engine.gui->RetiredFontSetCount(), 1u);

    const core::Guid picture(0x44, 0x4);
    char text[core::Guid::kTextLength + 1];
    core::Guid::ToString(picture, text);
    const core::StringView reference(text, core::Guid::kTextLength);
    catalog.Write<vg::VectorImageSource>(picture, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"/>");
    GuiResourceResolver& resolver = *engine.gui->Resolver();
    // Resolving once makes the resolver hold a picture. Without it the second Write would have
    // nothing to replace and so nothing to retire.
    ASSERT_NE(resolver.ResolvePicture(reference), nullptr);
    catalog.Write<vg::VectorImageSource>(picture, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"/>");

    // Frame 1 has already run, so the rows are frames 2 to 5. The font set was retired before
    // frame 2 and is gone in frame 3. The picture, replaced later, lasts through frame 3 and is
    // gone in frame 4. The last row shows both counts staying at zero.
    const struct
    {
        usize fontSets;
        usize pictures;
    } frames[] = {{1, 1}, {0, 1}, {0, 0}, {0, 0}};
    for (usize i = 0; i < std::size(frames); ++i)
    {
        engine.gui->BeginFrame(0.016f);
        EXPECT_EQ(engine.gui->RetiredFontSetCount(), frames[i].fontSets) << "frame " << engine.gui->FrameIndex();
        EXPECT_EQ(resolver.RetiredPictureCount(), frames[i].pictures) << "frame " << engine.gui->FrameIndex();
    }
    EXPECT_EQ(std::string(engine.gui->ActiveFontSet()->DefaultFamily().Data(), engine.gui->ActiveFontSet()->DefaultFamily().Size()),
              "Second");
}
