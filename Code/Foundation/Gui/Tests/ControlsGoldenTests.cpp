// A harness root of the basic controls drawn through the vector context onto the CPU rasteriser
// and compared with PNG goldens under Tests/Data/Controls, the same root's recording-canvas log,
// and a golden event log of synthetic input over it.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"

#include <sstream>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // The ink is the text colour put on each control below. The paper is the background handed to
    // the rasteriser, so changing either one changes both image goldens.
    const core::Color kInk(0.88f, 0.9f, 0.94f, 1.0f);
    const core::Color kPaper(0.11f, 0.12f, 0.15f, 1.0f);

    // One tree shared by both tests. The raw pointers stay valid because `keep` holds a reference
    // to each node, so a scene has to live as long as its pointers are used.
    struct ControlsScene
    {
        core::Array<core::Ref<Node>> keep;
        fonts::FontHandle* font = nullptr;
        CheckBox* sound = nullptr;
        RadioButton* easy = nullptr;
        RadioButton* hard = nullptr;
        ToggleSwitch* vibration = nullptr;
        Slider* volume = nullptr;
        ScrollBar* scroll = nullptr;
        ProgressBar* loading = nullptr;
        Expander* advanced = nullptr;
        Window* window = nullptr;

        // Creates a control, places it in root coordinates and hooks it into the tree. Font and
        // ink are set under `if constexpr`, so a type not derived from UINode still compiles. Such
        // a type gets neither.
        template <class T>
        T* Add(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
        {
            core::Ref<T> node = guitest::Make<T>();
            guitest::Place(node.Get(), x, y, w, ht);
            h.root->AddChild(node.Get());
            keep.PushBack(core::Ref<Node>(node.Get()));
            if constexpr (std::is_base_of_v<UINode, T>)
            {
                node->SetFont(font);
                node->SetTextColor(kInk);
            }
            return node.Get();
        }

        void Build(GuiHarness& h)
        {
            // The font comes first because Add reads the member for each text control it makes.
            font = h.Font(13.0f);
            sound = Add<CheckBox>(h, 10, 10, 130, 24);
            sound->SetText("Sound");
            sound->SetChecked(true);
            Add<CheckBox>(h, 10, 38, 130, 24)->SetText("Music");
            CheckBox* subtitles = Add<CheckBox>(h, 10, 66, 130, 24);
            subtitles->SetText("Subtitles");
            subtitles->SetIndeterminate(true);
            vibration = Add<ToggleSwitch>(h, 10, 94, 130, 24);
            vibration->SetText("Vibration");
            vibration->SetChecked(true);
            Add<ToggleSwitch>(h, 10, 122, 130, 24)->SetText("Auto-save");
            Separator* line = Add<Separator>(h, 10, 152, 130, 1);
            (void)line;
            // Both radio buttons carry the name "difficulty", which makes them one group. Hard
            // starts checked so that the click on Easy in the input test has something to undo.
            easy = Add<RadioButton>(h, 10, 160, 130, 24);
            easy->SetText("Easy");
            easy->SetName("difficulty");
            hard = Add<RadioButton>(h, 10, 188, 130, 24);
            hard->SetText("Hard");
            hard->SetName("difficulty");
            hard->SetChecked(true);

            volume = Add<Slider>(h, 160, 10, 180, 24);
            volume->SetValue(0.7);
            volume->SetTicks(5);
            loading = Add<ProgressBar>(h, 160, 44, 180, 10);
            loading->SetValue(0.4);
            ProgressBar* busy = Add<ProgressBar>(h, 160, 62, 180, 10);
            busy->SetIndeterminate(true);
            scroll = Add<ScrollBar>(h, 350, 10, 12, 200);
            // The value is limited to max - page, here 100 - 25 = 75, so the range and the page
            // are set before the 30.
            scroll->SetMax(100);
            scroll->SetPage(25);
            scroll->SetValue(30);
            advanced = Add<Expander>(h, 160, 84, 180, 60);
            advanced->SetTitle("Advanced");
            // Add styles the expander itself and not the nodes it owns, so the header gets its
            // font and ink by hand. The window's title label and close button below need the same.
            advanced->GetHeader()->SetFont(font);
            advanced->GetHeader()->SetTextColor(kInk);
            guitest::FixedSize(advanced->GetHeader(), 180, 24);
            core::Ref<Label> inside = guitest::Make<Label>();
            inside->SetFont(font);
            inside->SetTextColor(kInk);
            inside->SetText("Field of view");
            advanced->GetContentNode()->AddChild(inside.Get());
            // Starts open, so the content shows in the goldens and the first header click of the
            // input test closes it.
            advanced->SetOpen(true);

            window = Add<Window>(h, 160, 150, 180, 80);
            window->SetTitle("Inventory");
            window->GetTitleLabel()->SetFont(font);
            window->GetTitleLabel()->SetTextColor(kInk);
            window->GetCloseButton()->SetTextColor(kInk);
        }
    };

    // Image goldens are named through the parent folder while the text goldens say "Controls/"
    // directly, because the two helpers start from different base folders.
    const std::string kGoldens = "../Controls/";
} // namespace

TEST(ControlsGolden, TheControlsOnTheCpuRasteriserAndTheirCanvasLog)
{
    GuiHarness h(380, 240);
    // The goldens contain text, so without the font the result could not match and the test is
    // skipped.
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    ControlsScene scene;
    scene.Build(h);
    h.Step(0.016);
    std::string message;
    // The sweep starts at the first draw; 0.7 s later it is half way.
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "controls", h.Render(kPaper), message)) << message;
    h.Advance(0.7, 0.05);
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "controls_sweep", h.Render(kPaper), message)) << message;
    // The log is taken after the advance and so records the busy bar half way through its sweep.
    // Moving this line above the advance would change the log.
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Controls/ControlsCanvas.txt", h.RecordLog()));
}

TEST(ControlsGolden, SyntheticInputGivesItsGoldenEventLog)
{
    GuiHarness h(380, 240);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    ControlsScene scene;
    scene.Build(h);
    h.Step(0.016);
    std::ostringstream log;
    // Hooks one node to all three events. The cast in the input listener is unchecked, so a node
    // that raises input has to be a RangeWidget. `name` is kept as a bare pointer, which the
    // string literals below allow.
    auto listen = [&](Node* node, const char* name) {
        node->AddEventListener(event::kInput, [&log, name, node](GuiEvent&) {
            log << name << " input " << static_cast<RangeWidget*>(node)->GetValueUntracked() << "\n";
        });
        node->AddEventListener(event::kChange, [&log, name](GuiEvent&) { log << name << " change\n"; });
        node->AddEventListener(event::kToggle, [&log, name](GuiEvent& e) {
            log << name << " toggle " << (static_cast<ToggleEvent&>(e).open ? "open" : "closed") << "\n";
        });
    };
    listen(scene.sound, "sound");
    listen(scene.easy, "easy");
    listen(scene.hard, "hard");
    listen(scene.volume, "volume");
    listen(scene.scroll, "scroll");
    listen(scene.advanced, "advanced");
    int moved = 0;
    scene.window->SetOnMoved([&] { log << "window moved " << ++moved << "\n"; });
    // Writes the heading before running the frame, so anything raised during that frame lands
    // under the new heading and the next section starts from settled state.
    auto step = [&](const char* what) {
        log << "# " << what << "\n";
        h.Step(0.016);
    };

    step("click the check box and the easy radio");
    h.Click(GuiHarness::Centre(scene.sound));
    h.Click(GuiHarness::Centre(scene.easy));
    step("drag the volume from 20% to 80%, then escape a second drag");
    // The thumb's radius is 12, so on this 180 px slider its centre travels 180 - 24 = 156 px.
    // With the slider at x 160, 20% lies at 160 + 12 + 31.2 = 203.2 and 80% at 296.8.
    const Rect v = h.root->NodeRectInRoot(scene.volume);
    h.Move({v.x + 12 + 0.2f * 156, v.y + 12});
    h.Press({v.x + 12 + 0.2f * 156, v.y + 12});
    h.Move({v.x + 12 + 0.5f * 156, v.y + 12});
    h.Move({v.x + 12 + 0.8f * 156, v.y + 12});
    h.Release({v.x + 12 + 0.8f * 156, v.y + 12});
    // A press at the very start jumps to the minimum. Key 2 is escape, which puts back the value
    // from before the press, so the release after it commits nothing.
    h.Press({v.x + 12, v.y + 12});
    h.Key(2);
    h.Release({v.x + 12, v.y + 12});
    step("keys on the volume");
    // Keys go to the focused node. Right then steps by a twentieth of the range, 0.8 to 0.85, and
    // key 9 (end) goes to the maximum.
    h.Context()->SetFocus(scene.volume);
    h.Key(GuiHarness::kRight);
    h.Key(9);
    step("page the scroll bar down and drag its thumb");
    // At value 30 the thumb is 50 px high and spans 60 to 110 of the 200 px track. A press at 190
    // is below it and pages instead of grabbing.
    const Rect s = h.root->NodeRectInRoot(scene.scroll);
    h.Move({s.x + 6, s.y + 190});
    h.Press({s.x + 6, s.y + 190});
    h.Release({s.x + 6, s.y + 190});
    // Read after the paging, which has moved the thumb. The rect is local to the bar, hence the
    // added s.y. The drag goes from 10 below the thumb's top to 40 above it, 50 of 150 free px,
    // which is a third of the 75 units of travel.
    const Rect thumb = scene.scroll->GetThumbRect();
    h.Move({s.x + 6, s.y + thumb.y + 10});
    h.Press({s.x + 6, s.y + thumb.y + 10});
    h.Move({s.x + 6, s.y + thumb.y - 40});
    h.Release({s.x + 6, s.y + thumb.y - 40});
    step("close and reopen the expander");
    h.Click(GuiHarness::Centre(scene.advanced->GetHeader()));
    h.Click(GuiHarness::Centre(scene.advanced->GetHeader()));
    step("drag the window by its title");
    // The pointer travels 10 px right and 5 px up from a press inside the title bar. The window
    // starts at 160, 150, and its final position goes into the log as the last line.
    const Rect title = h.root->NodeRectInRoot(scene.window->GetTitleBar());
    h.Move({title.x + 20, title.y + 10});
    h.Press({title.x + 20, title.y + 10});
    h.Move({title.x + 30, title.y + 5});
    h.Release({title.x + 30, title.y + 5});
    log << "window at " << scene.window->GetPosition().x << " " << scene.window->GetPosition().y << "\n";
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Controls/Input.log", log.str()));
}
