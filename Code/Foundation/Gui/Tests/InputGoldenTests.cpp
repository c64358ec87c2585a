// Golden event logs: shell input events and device states go through GuiInputBridge into a
// fixture tree whose listeners log type, target, phase, position, button, click count and
// pointer kind; each scenario's log is compared with Data/Input/<scenario>.log
// (GUI_UPDATE_GOLDEN=1 rewrites them).

#include "TestGui.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/Input/GuiInputBridge.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace guitest;

namespace
{
    // These words are written into the golden logs, so changing one means rewriting the files. The
    // ten names match the ten types that Listen subscribes to; a type added there without a name
    // here would be logged as "?".
    const char* TypeName(gui::GuiEventType t)
    {
        switch (t)
        {
        case gui::event::kMouseDown: return "mousedown";
        case gui::event::kMouseUp: return "mouseup";
        case gui::event::kClick: return "click";
        case gui::event::kContextMenu: return "contextmenu";
        case gui::event::kPointerCancel: return "pointercancel";
        case gui::event::kScroll: return "scroll";
        case gui::event::kToggle: return "toggle";
        case gui::event::kGestureStart: return "gesturestart";
        case gui::event::kGestureChange: return "gesturechange";
        case gui::event::kGestureEnd: return "gestureend";
        default: return "?";
        }
    }

    // root 400x300: panel (0,0 200x200) with a (0,0 50x50) and b (100,0 50x50); list (250,0
    // 100x100, scrolls vertically) with one row 90x400.
    class InputGolden : public TestGui
    {
    protected:
        // The base SetUp runs first because it provides the root, and the bridge is built on the
        // root's context. The nodes are added last, each with its listeners, so they are ready
        // before a test sends input.
        void SetUp() override
        {
            TestGui::SetUp();
            FixedSize(root.Get(), 400, 300);
            root->SetSize({400, 300});
            ctx = root->GetContext();
            bridge = std::make_unique<gui::GuiInputBridge>(ctx);
            // This size must agree with the divisors in Touch, which turn units into fractions of
            // the surface; otherwise touches would land away from the points the tests name.
            bridge->SetTouchSurfaceSize(400, 300);
            panel = Add(root.Get(), "panel", 0, 0, 200, 200);
            a = Add(panel.Get(), "a", 0, 0, 50, 50);
            b = Add(panel.Get(), "b", 100, 0, 50, 50);
            list = Add(root.Get(), "list", 250, 0, 100, 100);
            // The row added next is 400 high in a list of 100, which leaves 300 units to scroll.
            Style(list.Get(), [](gui::ComputedStyle& s) { s.overflowY = 2; });
            row = Add(list.Get(), "row", 0, 0, 90, 400);
        }

        // The box is given twice, as style and as size and position. Hit tests therefore work
        // before a layout pass has run, and a later pass arrives at the same box. A null parent
        // leaves the node detached, as the popup test needs, with the returned reference keeping
        // it alive.
        core::Ref<gui::UIWidget> Add(gui::Node* parent, const char* id, f32 x, f32 y, f32 w, f32 h)
        {
            core::Ref<gui::UIWidget> n = Make<gui::UIWidget>();
            n->SetId(core::StringView(id));
            Style(n.Get(), [&](gui::ComputedStyle& s) {
                s.position = 2;
                s.left = gui::Length::Px(x);
                s.top = gui::Length::Px(y);
                s.width = gui::Length::Px(w);
                s.height = gui::Length::Px(h);
            });
            n->SetSize({w, h});
            n->SetPosition({x, y});
            if (parent != nullptr)
                parent->AddChild(n.Get());
            Listen(n.Get(), id);
            return n;
        }

        // The id is copied into each listener because the argument may be a temporary, while the
        // listener lives as long as the node. The fixture is captured by pointer, since the lines
        // go to its log in the order the events arrive.
        void Listen(gui::Node* n, const std::string& id)
        {
            for (gui::GuiEventType t : {gui::event::kMouseDown, gui::event::kMouseUp, gui::event::kClick,
                                        gui::event::kContextMenu, gui::event::kPointerCancel, gui::event::kScroll,
                                        gui::event::kToggle, gui::event::kGestureStart, gui::event::kGestureChange,
                                        gui::event::kGestureEnd})
                n->AddEventListener(t, [this, id](gui::GuiEvent& e) {
                    if (e.currentTarget != nullptr && e.currentTarget != e.target)
                        return; // one line per event, at its target
                    // A longer line would be cut at 159 characters by snprintf, not overflow. The
                    // %g format prints whole coordinates without decimals, such as 260, which
                    // keeps the logs short.
                    char line[160];
                    if (auto* p = dynamic_cast<gui::PointerEvent*>(&e))
                        std::snprintf(line, sizeof(line), "%s %s phase=%d at=%g,%g button=%d clicks=%d kind=%d",
                                      TypeName(e.type), id.c_str(), static_cast<int>(e.phase),
                                      static_cast<double>(p->position.x), static_cast<double>(p->position.y), p->button,
                                      p->clickCount, p->pointerKind);
                    else if (auto* g = dynamic_cast<gui::GestureEvent*>(&e))
                        std::snprintf(line, sizeof(line), "%s %s at=%g,%g scale=%g", TypeName(e.type), id.c_str(),
                                      static_cast<double>(g->position.x), static_cast<double>(g->position.y),
                                      static_cast<double>(g->scale));
                    else if (auto* toggle = dynamic_cast<gui::ToggleEvent*>(&e))
                        std::snprintf(line, sizeof(line), "%s %s open=%d reason=%d", TypeName(e.type), id.c_str(),
                                      toggle->open ? 1 : 0, toggle->reason);
                    else
                        std::snprintf(line, sizeof(line), "%s %s", TypeName(e.type), id.c_str());
                    log += line;
                    log += '\n';
                });
        }

        // Positions are in window units, unlike those of Touch. The bridge maps them to the
        // fixture tree, through the screen fit once a test has set one.
        bool Mouse(shell::InputEventKind kind, f32 x, f32 y, i32 button = 0)
        {
            shell::InputEvent e;
            e.kind = kind;
            e.x = x;
            e.y = y;
            e.mouseButton = button;
            return bridge->Dispatch(e);
        }

        // Press and release fall at the same point with no time between them: the tests move the
        // clock only by calling Update on the context.
        void Click(f32 x, f32 y, i32 button = 0)
        {
            Mouse(shell::InputEventKind::MouseDown, x, y, button);
            Mouse(shell::InputEventKind::MouseUp, x, y, button);
        }

        // Finger positions are sent as fractions of the surface, so x 260 goes out as 0.65 and the
        // bridge scales it back by the surface size given in SetUp.
        bool Touch(shell::InputEventKind kind, u64 finger, f32 x, f32 y)
        {
            shell::InputEvent e;
            e.kind = kind;
            e.fingerId = finger;
            e.x = x / 400.0f;
            e.y = y / 300.0f;
            return bridge->Dispatch(e);
        }

        // Notes become part of the log and are compared too, so rewording one also means rewriting
        // its golden file.
        void Note(const std::string& text) { log += "# " + text + "\n"; }

        // In update mode the file is written first and then read back and compared like any other.
        // The inner block closes the stream before the read, so the whole text is on disk by then.
        // Binary mode on both sides keeps line ends the same on each platform.
        void Compare(const char* name)
        {
            const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/Input/" + name + ".log";
            if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
            {
                std::ofstream out(path, std::ios::binary);
                out << log;
            }
            std::ifstream in(path, std::ios::binary);
            // A missing golden file stops the comparison here with its path, instead of showing up
            // as a difference against an empty text.
            ASSERT_TRUE(in.good()) << path;
            std::stringstream golden;
            golden << in.rdbuf();
            EXPECT_EQ(log, golden.str()) << name;
        }

        gui::GuiContext* ctx = nullptr;
        std::unique_ptr<gui::GuiInputBridge> bridge;
        core::Ref<gui::UIWidget> panel, a, b, list, row;
        std::string log;
    };
} // namespace

TEST_F(InputGolden, Clicks)
{
    Note("press a, release b: click at the common ancestor");
    Mouse(shell::InputEventKind::MouseDown, 10, 10);
    // The release at x 110 is over b, which starts at 100, while the press was over a. The panel
    // holds both, so the click belongs there.
    Mouse(shell::InputEventKind::MouseUp, 110, 10);
    // A full second passes so that this click does not count towards the series that follows.
    ctx->Update(1.0f);
    Note("counts 1 2 3 then 1 (0.4 s apart, then 0.5 s)");
    // Each gap is the time before its click. The series goes on after 0.4 s and starts over after
    // 0.5 s, so the values sit on either side of the multi-click limit, or on it.
    for (f32 gap : {0.0f, 0.4f, 0.4f, 0.5f})
    {
        ctx->Update(gap);
        Click(10, 10);
    }
    ctx->Update(1.0f);
    Note("secondary button (shell 2)");
    Click(10, 10, 2);
    Compare("Clicks");
}

TEST_F(InputGolden, PopupOutsidePressAndLetterbox)
{
    // The menu is made without a parent because OpenPopup is what brings it into the tree, with a
    // as both opener and anchor.
    core::Ref<gui::UIWidget> menu = Add(nullptr, "menu", 0, 0, 80, 40);
    gui::PopupOptions o;
    o.anchor = a.Get();
    ctx->OpenPopup(a.Get(), menu.Get(), static_cast<gui::PopupOptions&&>(o));
    Note("outside press closes the light-dismiss popup unseen");
    // The point lies over b, so had the press been passed on, b's own lines would appear in the
    // log.
    Click(110, 10);
    // A 400x300 picture in an 800x300 window keeps scale 1, since the height is the tighter side,
    // and leaves a bar of 200 on the left and on the right. Window x 50 is therefore in the bar,
    // and x 210 becomes 10 inside the picture, which is over a.
    core::ScreenFit fit;
    fit.windowWidth = 800;
    fit.windowHeight = 300;
    fit.renderWidth = 400;
    fit.renderHeight = 300;
    fit.fitMode = core::FitMode::Letterbox;
    bridge->SetScreenFit(fit);
    Note("a click in the letterbox hits nothing");
    Click(50, 50);
    Note("a click inside the fitted area");
    Click(210, 10);
    Compare("PopupOutsidePressAndLetterbox");
}

TEST_F(InputGolden, TouchScrollLongPressAndPinch)
{
    list->SetScrollOffset({0, 100});
    // The list starts at offset 100 so that it has room to move both ways. Whatever that setup
    // logged is dropped, so the golden file begins with the first note.
    log.clear();
    Note("9 units up over the list: pointercancel, then the list scrolls");
    Touch(shell::InputEventKind::TouchDown, 1, 260, 50);
    ctx->Update(0.01f);
    // The finger goes from y 50 to 41, the 9 units of the note, enough to turn the touch into a
    // scroll. The short updates between the steps give the movement a duration.
    Touch(shell::InputEventKind::TouchMove, 1, 260, 41);
    ctx->Update(0.01f);
    Touch(shell::InputEventKind::TouchUp, 1, 260, 39);
    // Inertia is read as state and written to the log by hand, so the comparison covers it along
    // with the events.
    log += list->IsInertiaActive() ? "inertia started\n" : "no inertia\n";
    ctx->Update(1.0f);
    Note("0.5 s long press on a");
    Touch(shell::InputEventKind::TouchDown, 2, 10, 10);
    // The half second passes while the finger is still down and has not moved, which is what makes
    // it a long press; the release comes afterwards.
    ctx->Update(0.5f);
    Touch(shell::InputEventKind::TouchUp, 2, 10, 10);
    ctx->Update(1.0f);
    Note("pinch over the panel with touch-action none");
    // Touch action is turned off before the fingers go down, so the two touches are free to form a
    // pinch. They start 100 units apart, at x 10 and 110, and spread to 120, a ratio of 1.2.
    panel->SetTouchAction(0);
    Touch(shell::InputEventKind::TouchDown, 3, 10, 10);
    Touch(shell::InputEventKind::TouchDown, 4, 110, 10);
    Touch(shell::InputEventKind::TouchMove, 4, 130, 10);
    Touch(shell::InputEventKind::TouchUp, 3, 10, 10);
    Touch(shell::InputEventKind::TouchUp, 4, 130, 10);
    Compare("TouchScrollLongPressAndPinch");
}
