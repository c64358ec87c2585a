// Key chords to commands through a tree: waiting sequences and their 1 s flush, conditions
// against the key contexts of the focus path, disabled commands, capture and bubble, isolation.

#include "TestGui.h"

#include "Gui/GuiContext.h"

using namespace guitest;

namespace
{
    // Sends key chords to a small focused tree and checks which commands run and in what order. A
    // fixture builds root, middle and leaf, focuses the leaf, and offers one helper that registers
    // logging handlers and one that parses and sends a chord. Bindings sit in the input map of the
    // gui object, while handlers and key contexts sit on the nodes, so a press brings both
    // together along the focus path. Waiting sequences are driven by explicit Update calls, whose
    // argument is in nanoseconds.
    constexpr i64 kMs = 1000000;

    class CommandTest : public TestGui
    {
    protected:
        void SetUp() override
        {
            // The base set-up has to come first, because root is used on the very next line.
            TestGui::SetUp();
            ctx = root->GetContext();
            leaf = Make<gui::UIWidget>();
            middle = Make<gui::UIWidget>();
            root->AddChild(middle.Get());
            middle->AddChild(leaf.Get());
            leaf->SetFocusable(true);
            ctx->SetFocus(leaf.Get());
        }

        // Appends "name:command" to the log, for example "leaf:ab". Phase 1 is the bubble phase
        // and 0 the capture phase. The handler sets neither pass nor stop, so in the bubble phase
        // it claims the command, while in the capture phase the command travels on.
        void Log(gui::Node* node, const char* command, const char* name, u8 phase = 1)
        {
            node->AddCommandHandler(core::StringView(command),
                                    [this, name = std::string(name)](gui::CommandInvocation& inv) {
                                        log.push_back(name + ":" + std::string(inv.name.Data(), inv.name.Size()));
                                    },
                                    phase);
        }

        // Takes exactly one valid chord, since the parse result is dereferenced unchecked; a
        // sequence such as "ctrl-k ctrl-b" needs two calls. The result tells whether the press was
        // consumed, not whether a command ran.
        bool Press(const char* chord)
        {
            gui::KeyChord c = *gui::ParseKeyChord(core::StringView(chord));
            return ctx->KeyDown(c.key, c.modifiers);
        }

        gui::GuiContext* ctx = nullptr;
        core::Ref<gui::UIWidget> leaf, middle;
        std::vector<std::string> log;
    };
} // namespace

TEST_F(CommandTest, ASequenceWaitsFallsBackAndFlushesAfterOneSecond)
{
    gui::GuiInputMap& map = gui->GetInputMap();
    // ctrl-k is now a complete binding and also the start of a longer one, which is what forces
    // the wait.
    ASSERT_TRUE(map.Bind(core::StringView("ctrl-k"), core::StringView("a"), core::StringView()));
    ASSERT_TRUE(map.Bind(core::StringView("ctrl-k ctrl-b"), core::StringView("ab"), core::StringView()));
    ASSERT_TRUE(map.Bind(core::StringView("ctrl-j"), core::StringView("c"), core::StringView()));
    Log(leaf.Get(), "a", "leaf");
    Log(leaf.Get(), "ab", "leaf");
    Log(leaf.Get(), "c", "leaf");

    EXPECT_TRUE(Press("ctrl-k"));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(Press("ctrl-b"));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf:ab"}));

    log.clear();
    Press("ctrl-k");
    // ctrl-j does not continue the sequence, so the waiting "a" runs first and then ctrl-j is
    // handled as a press of its own.
    EXPECT_TRUE(Press("ctrl-j"));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf:a", "leaf:c"}));

    log.clear();
    Press("ctrl-k");
    // 1000 * 1000000 ns is exactly 1 s and does not flush; the extra millisecond below passes the
    // limit.
    gui->Update(1000 * kMs);
    EXPECT_TRUE(log.empty()) << "exactly one second still waits";
    gui->Update(1 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"leaf:a"}));
    EXPECT_TRUE(gui->PendingChords().IsEmpty());

    // A holding condition on the short binding beats the longer one.
    log.clear();
    ASSERT_TRUE(map.Bind(core::StringView("ctrl-k"), core::StringView("held"), core::StringView("panel")));
    Log(leaf.Get(), "held", "leaf");
    leaf->SetKeyContext(core::StringView("panel"));
    // No Update follows: the command runs within the press, although ctrl-k ctrl-b is still bound.
    EXPECT_TRUE(Press("ctrl-k"));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf:held"}));
}

TEST_F(CommandTest, ContextsPickTheInnermostBinding)
{
    Log(leaf.Get(), "menu.up", "leaf");
    Log(leaf.Get(), "text.move-up", "leaf");
    middle->SetKeyContext(core::StringView("menu"));
    EXPECT_TRUE(Press("up"));
    // Middle keeps its "menu" context, so both bindings of "up" now match and the leaf's wins by
    // being closer to the focus.
    leaf->SetKeyContext(core::StringView("textinput multiline"));
    EXPECT_TRUE(Press("up"));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf:menu.up", "leaf:text.move-up"}));
}

TEST_F(CommandTest, DisabledCommandsSwallowUnclaimedOnesFallThrough)
{
    ASSERT_TRUE(gui->GetInputMap().Bind(core::StringView("ctrl-q"), core::StringView("quit"), core::StringView()));
    EXPECT_FALSE(Press("ctrl-q")) << "no handler: not consumed";
    Log(leaf.Get(), "quit", "leaf");
    gui->DefineCommand(core::StringView("quit"))->SetEnabled(false);
    // The press counts as consumed although nothing ran, while the direct calls below report false
    // for the same disabled command.
    EXPECT_TRUE(Press("ctrl-q"));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(root->CanRunCommand(core::StringView("quit")));
    EXPECT_FALSE(root->RunCommand(core::StringView("quit")));
    gui->DefineCommand(core::StringView("quit"))->SetEnabled(true);
    EXPECT_TRUE(root->CanRunCommand(core::StringView("quit")));
    EXPECT_TRUE(Press("ctrl-q"));
    EXPECT_EQ(log, (std::vector<std::string>{"leaf:quit"}));
}

TEST_F(CommandTest, CaptureStopsBubblePassesAndIsolationCuts)
{
    // Capture from the outside in; a capture handler that stops ends it.
    Log(root.Get(), "go", "root-capture", 0);
    Log(middle.Get(), "go", "middle-capture", 0);
    Log(leaf.Get(), "go", "leaf");
    Log(middle.Get(), "go", "middle");
    // Called on root, yet it follows the focus path down to the leaf. The leaf's handler claims
    // the command, so middle's bubble handler stays silent.
    EXPECT_TRUE(root->RunCommand(core::StringView("go")));
    EXPECT_EQ(log, (std::vector<std::string>{"root-capture:go", "middle-capture:go", "leaf:go"}));

    log.clear();
    leaf->AddCommandHandler(core::StringView("go"), [](gui::CommandInvocation& inv) { inv.pass = true; }, 1);
    EXPECT_TRUE(root->RunCommand(core::StringView("go")));
    // Just the last entry is checked, which leaves open what else was logged on the way.
    EXPECT_EQ(log.back(), "middle:go");

    log.clear();
    // Added after root's logging handler, which therefore still writes its entry. A stopped
    // command counts as run, so the call returns true.
    root->AddCommandHandler(core::StringView("go"), [](gui::CommandInvocation& inv) { inv.stop = true; }, 0);
    EXPECT_TRUE(root->RunCommand(core::StringView("go")));
    EXPECT_EQ(log, (std::vector<std::string>{"root-capture:go"}));

    // An isolating node ends the path: handlers above it are never reached.
    log.clear();
    Log(root.Get(), "only-root", "root");
    middle->SetIsolating(true);
    EXPECT_FALSE(root->RunCommand(core::StringView("only-root")));
    EXPECT_FALSE(root->CanRunCommand(core::StringView("only-root")));
    middle->SetKeyContext(core::StringView("menu"));
    root->SetKeyContext(core::StringView("outer"));
    auto levels = gui::CollectKeyContexts(leaf.Get());
    // Middle and root both carry a context, but root lies above the isolating node, so one level
    // is left.
    ASSERT_EQ(levels.Size(), 1u);
    EXPECT_TRUE(log.empty());
}

namespace
{
    class CountingRoot : public gui::SceneRoot
    {
    public:
        using gui::SceneRoot::SceneRoot;
        void OnUpdate(f32 dt) override { seconds += dt; }
        f32 seconds = 0.0f;
    };
} // namespace

TEST(GuiUpdate, NanosecondsBecomeSecondsForEveryRoot)
{
    core::Ref<gui::Gui> g = Make<gui::Gui>();
    // Each root's constructor takes its handle as an rvalue, so every root gets a copy of its own
    // and g stays usable for Update.
    core::Ref<gui::Gui> h1 = g, h2 = g;
    core::Ref<CountingRoot> one = Make<CountingRoot>(static_cast<core::Ref<gui::Gui>&&>(h1));
    core::Ref<CountingRoot> two = Make<CountingRoot>(static_cast<core::Ref<gui::Gui>&&>(h2));
    g->Update(250 * kMs);
    // A negative step must leave both sums and the clock at 0.25 s.
    g->Update(-5);
    EXPECT_FLOAT_EQ(one->seconds, 0.25f);
    EXPECT_FLOAT_EQ(two->seconds, 0.25f);
    EXPECT_FLOAT_EQ(one->GetContext()->GetClock(), 0.25f);
}

namespace
{
    class Bar : public gui::UIWidget
    {
    public:
        // Passes focus on to the entry set in first, which is null until the test fills it.
        gui::Node* RedirectFocus() override { return first; }
        gui::Node* first = nullptr;
    };
} // namespace

TEST_F(CommandTest, F10EntersTheMenuBarAndShiftF10OpensTheContextMenu)
{
    EXPECT_FALSE(Press("f10")) << "no bar: the root's handler runs but nobody takes it";
    core::Ref<Bar> bar = Make<Bar>();
    core::Ref<gui::UIWidget> file = Make<gui::UIWidget>();
    file->SetFocusable(true);
    root->AddChild(bar.Get());
    bar->AddChild(file.Get());
    bar->first = file.Get();
    EXPECT_TRUE(Press("f10"));
    EXPECT_EQ(ctx->GetFocused(), file.Get());

    int menus = 0;
    file->AddEventListener(gui::event::kContextMenu, [&](gui::GuiEvent& e) {
        ++menus;
        e.handled = true;
    });
    // The file entry still holds the focus from the F10 step, so the context menu event reaches
    // its listener, once.
    EXPECT_TRUE(Press("shift-f10"));
    EXPECT_EQ(menus, 1);
}
