// The game kit: binding display names, prompts over a prompt service, screens and their stack,
// and the reflected surface scripts reach them through.

#include "GameGui/GameKit/GameKit.h"

#include "Core/Runtime/ServiceContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/SceneRoot.h"
#include "Input/InputActions.h"
#include "Input/InputDeviceTracker.h"
#include "Input/InputScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using gamegui::Prompt;
    using gamegui::Screen;
    using gamegui::ScreenStack;
    using input::InputBinding;
    using input::InputBindingSource;

    // Copies by length, so the view needs no terminator. The copy also makes the checks compare
    // characters and print readable text when they fail.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Makes a counted object from the default allocator, which keeps allocator arguments out of
    // the tests. The caller owns the returned reference.
    template <class T, class... Args>
    core::Ref<T> Make(Args&&... args)
    {
        return core::MakeRef<T>(core::DefaultAllocator(), static_cast<Args&&>(args)...);
    }

    // The code may be left out for sources that have none, such as MouseDelta. The source is
    // stored as a raw byte, so the tests can also pass values such as 10 or 255 that should come
    // out as "?".
    InputBinding Binding(InputBindingSource source, u32 code = 0)
    {
        InputBinding binding;
        binding.source = static_cast<u8>(source);
        binding.code = code;
        return binding;
    }

    // Takes the keys in the order they are displayed: up, left, down, right. Up goes to the
    // positive Y slot and left to the negative X slot, so mixing up two arguments changes the
    // displayed text. Composite(23, 1, 19, 4) reads "W A S D", since letters count from A = 1.
    InputBinding Composite(u32 up, u32 left, u32 down, u32 right)
    {
        InputBinding binding = Binding(InputBindingSource::KeyComposite);
        binding.posY = up;
        binding.negX = left;
        binding.negY = down;
        binding.posX = right;
        return binding;
    }

    // Checks both names of a binding at the first and last code of each run and just outside it.
    // Letters are 1 to 26, digits 27 to 36 and function keys 37 to 60, so code 60 is F24 (60 - 37
    // + 1). The style name is the display name in lower case with blanks turned into hyphens;
    // other characters stay, as in "mouse-delta-(2d)".
    TEST(BindingNamesTest, EverySourceAndTheEdgesOfItsCodes)
    {
        struct Case
        {
            InputBinding binding;
            const char* display;
            const char* style;
        };
        // Codes without a name fall back by source: keys show their number, while pad and mouse
        // codes get a general word such as "Pad Button". The rows with 0xFFFFFFFF check that a
        // huge code is neither printed as a negative number nor used as an index into a name
        // table.
        const Case cases[] = {
            {Binding(InputBindingSource::Key, 1), "A", "a"},
            {Binding(InputBindingSource::Key, 26), "Z", "z"},
            {Binding(InputBindingSource::Key, 27), "0", "0"},
            {Binding(InputBindingSource::Key, 36), "9", "9"},
            {Binding(InputBindingSource::Key, 37), "F1", "f1"},
            {Binding(InputBindingSource::Key, 60), "F24", "f24"},
            {Binding(InputBindingSource::Key, 61), "Return", "return"},
            {Binding(InputBindingSource::Key, 65), "Space", "space"},
            {Binding(InputBindingSource::Key, 91), "Up", "up"},
            {Binding(InputBindingSource::Key, 108), "LCtrl", "lctrl"},
            {Binding(InputBindingSource::Key, 114), "RAlt", "ralt"},
            {Binding(InputBindingSource::Key, 0), "Key#0", "key#0"},
            {Binding(InputBindingSource::Key, 66), "Key#66", "key#66"},
            {Binding(InputBindingSource::Key, 111), "Key#111", "key#111"},
            {Binding(InputBindingSource::Key, 0xFFFFFFFFu), "Key#4294967295", "key#4294967295"},
            {Binding(InputBindingSource::MouseButton, 0), "Mouse Left", "mouse-left"},
            {Binding(InputBindingSource::MouseButton, 2), "Mouse Right", "mouse-right"},
            {Binding(InputBindingSource::MouseButton, 3), "Mouse Button", "mouse-button"},
            {Binding(InputBindingSource::MouseAxis, 2), "Mouse Wheel", "mouse-wheel"},
            {Binding(InputBindingSource::MouseAxis, 3), "Mouse Axis", "mouse-axis"},
            {Binding(InputBindingSource::MouseDelta), "Mouse Delta (2D)", "mouse-delta-(2d)"},
            {Binding(InputBindingSource::GamepadButton, 0), "Pad South", "pad-south"},
            {Binding(InputBindingSource::GamepadButton, 4), "Pad LB", "pad-lb"},
            {Binding(InputBindingSource::GamepadButton, 20), "Pad Misc", "pad-misc"},
            {Binding(InputBindingSource::GamepadButton, 21), "Pad Button", "pad-button"},
            {Binding(InputBindingSource::GamepadButton, 0xFFFFFFFFu), "Pad Button", "pad-button"},
            {Binding(InputBindingSource::GamepadAxis, 5), "Pad RT", "pad-rt"},
            {Binding(InputBindingSource::GamepadAxis, 6), "Pad Axis", "pad-axis"},
            {Binding(InputBindingSource::GamepadAxis, 0xFFFFFFFFu), "Pad Axis", "pad-axis"},
            {Binding(InputBindingSource::GamepadStick, 0), "Left Stick", "left-stick"},
            {Binding(InputBindingSource::GamepadStick, 7), "Right Stick", "right-stick"},
            {Composite(23, 1, 19, 4), "W A S D", "w-a-s-d"},
            {Binding(InputBindingSource::TouchRegion), "Touch Region", "touch-region"},
            {Binding(InputBindingSource::TouchStick), "Touch Stick", "touch-stick"},
            {Binding(static_cast<InputBindingSource>(10)), "?", "?"},
            {Binding(static_cast<InputBindingSource>(255)), "?", "?"},
        };
        // The failure messages carry the source and code, or the display name, because a failed
        // row is otherwise hard to find in a loop.
        for (const Case& c : cases)
        {
            EXPECT_EQ(Str(gamegui::GetBindingDisplayName(c.binding).View()), c.display) << int(c.binding.source) << "/" << c.binding.code;
            EXPECT_EQ(Str(gamegui::GetBindingStyleName(c.binding).View()), c.style) << c.display;
        }
        // Every named key, pad button, pad axis and mouse code, as players read them.
        struct Named
        {
            InputBindingSource source;
            u32 code;
            const char* display;
        };
        // Codes 87, 92, 107 and 115 stand right beside the named runs 88 to 91 and 108 to 114, so
        // a run that grows or shifts by one shows up here as a wrong name.
        const Named named[] = {
            {InputBindingSource::Key, 61, "Return"},
            {InputBindingSource::Key, 62, "Escape"},
            {InputBindingSource::Key, 63, "Backspace"},
            {InputBindingSource::Key, 64, "Tab"},
            {InputBindingSource::Key, 65, "Space"},
            {InputBindingSource::Key, 88, "Right"},
            {InputBindingSource::Key, 89, "Left"},
            {InputBindingSource::Key, 90, "Down"},
            {InputBindingSource::Key, 91, "Up"},
            {InputBindingSource::Key, 108, "LCtrl"},
            {InputBindingSource::Key, 109, "LShift"},
            {InputBindingSource::Key, 110, "LAlt"},
            {InputBindingSource::Key, 112, "RCtrl"},
            {InputBindingSource::Key, 113, "RShift"},
            {InputBindingSource::Key, 114, "RAlt"},
            {InputBindingSource::Key, 115, "Key#115"},
            {InputBindingSource::Key, 92, "Key#92"},
            {InputBindingSource::Key, 107, "Key#107"},
            {InputBindingSource::Key, 87, "Key#87"},
            {InputBindingSource::MouseButton, 1, "Mouse Middle"},
            {InputBindingSource::MouseAxis, 0, "Mouse dX"},
            {InputBindingSource::MouseAxis, 1, "Mouse dY"},
            {InputBindingSource::GamepadAxis, 0, "Pad Left X"},
            {InputBindingSource::GamepadAxis, 1, "Pad Left Y"},
            {InputBindingSource::GamepadAxis, 2, "Pad Right X"},
            {InputBindingSource::GamepadAxis, 3, "Pad Right Y"},
            {InputBindingSource::GamepadAxis, 4, "Pad LT"},
        };
        for (const Named& n : named)
            EXPECT_EQ(Str(gamegui::GetBindingDisplayName(Binding(n.source, n.code)).View()), n.display) << int(n.source) << "/" << n.code;
        // Indexed by button code, so the order is part of the check. It holds 21 names for codes 0
        // to 20, the bound of the loop below; the table above covers code 21, the first without a
        // name. A new button needs all three changed together.
        const char* const buttons[] = {"Pad South",          "Pad East",          "Pad West",          "Pad North",
                                       "Pad LB",             "Pad RB",            "Pad LS",            "Pad RS",
                                       "DPad Up",            "DPad Down",         "DPad Left",         "DPad Right",
                                       "Pad Back",           "Pad Guide",         "Pad Start",         "Pad Left Paddle 1",
                                       "Pad Left Paddle 2",  "Pad Right Paddle 1", "Pad Right Paddle 2", "Pad Touchpad",
                                       "Pad Misc"};
        for (u32 code = 0; code < 21; ++code)
            EXPECT_EQ(Str(gamegui::GetBindingDisplayName(Binding(InputBindingSource::GamepadButton, code)).View()), buttons[code]) << code;
        // Modifiers never show.
        InputBinding withModifiers = Binding(InputBindingSource::Key, 65);
        // The same key without modifiers also reads "Space", so the modifier bits must leave no
        // trace in the name.
        withModifiers.modifiers = 3;
        EXPECT_EQ(Str(gamegui::GetBindingDisplayName(withModifiers).View()), "Space");
    }

    // The kinds are 0 for pointer, 1 for keyboard and 2 for pad. Mouse sources count as keyboard,
    // and touch sources as pointer. The two fallbacks differ: an unknown source such as 10 counts
    // as keyboard (1), but an unknown kind number such as 7 is named "pointer".
    TEST(BindingNamesTest, InputKindsAndTheirNames)
    {
        struct Case
        {
            InputBindingSource source;
            u8 kind;
        };
        const Case cases[] = {
            {InputBindingSource::Key, 1},           {InputBindingSource::MouseButton, 1},   {InputBindingSource::MouseDelta, 1},
            {InputBindingSource::GamepadButton, 2}, {InputBindingSource::GamepadAxis, 2},   {InputBindingSource::GamepadStick, 2},
            {InputBindingSource::KeyComposite, 1},  {InputBindingSource::TouchRegion, 0},   {InputBindingSource::TouchStick, 0},
            {static_cast<InputBindingSource>(10), 1},
        };
        for (const Case& c : cases)
            EXPECT_EQ(gamegui::BindingInputKind(Binding(c.source)), c.kind) << int(c.source);
        EXPECT_EQ(Str(gamegui::GetInputKindName(0)), "pointer");
        EXPECT_EQ(Str(gamegui::GetInputKindName(1)), "keyboard");
        EXPECT_EQ(Str(gamegui::GetInputKindName(2)), "pad");
        EXPECT_EQ(Str(gamegui::GetInputKindName(7)), "pointer");
    }

    // A Gui with one root, the game kit registered, and a prompt service over an action map.
    class GameKitTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            gamegui::RegisterGameKitElements();
            // Runs again for each test of the fixture, so registering the elements has to bear
            // repetition.
            owner = Make<gui::Gui>();
            // The root takes its Gui by rvalue reference. Handing over a copy leaves the fixture
            // its own reference, which Frame and TearDown still use.
            core::Ref<gui::Gui> handed = owner;
            root = Make<gui::SceneRoot>(static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(400.0f, 300.0f);
            // One key and one pad button, so a change of input kind has something to switch
            // between: "Space" for the keyboard, "Pad South" for the pad.
            BindJump({Binding(InputBindingSource::Key, 65), Binding(InputBindingSource::GamepadButton, 0)});
            service.SetActions(&actions);
            gamegui::RegisterInputPromptService(&service, *owner);
        }
        // The service is unregistered while the Gui it was registered on still exists; then the
        // tree goes, and the fixture's reference to the Gui last.
        void TearDown() override
        {
            gamegui::UnregisterInputPromptService(*owner);
            root.Reset();
            owner.Reset();
        }

        // Binds a map with one set, "play", that holds one action, "jump". The order of the list
        // matters, because a prompt can fall back on an earlier binding. An empty list gives an
        // action that exists but has no bindings, which is a case of its own. Prompts learn of the
        // new map when the caller notifies the service.
        void BindJump(std::vector<InputBinding> bindings)
        {
            input::InputAction jump;
            jump.name = core::StringView("jump");
            for (const InputBinding& binding : bindings)
                jump.bindings.PushBack(binding);
            input::InputActionSet set;
            set.name = core::StringView("play");
            set.actions.PushBack(jump);
            core::Array<input::InputActionSet> sets;
            sets.PushBack(set);
            actions.Bind(sets.AsSpan());
        }

        // One GUI frame: queued observers and transition records run.
        void Frame() { owner->Update(16000000); }

        // The prompt is not in a tree yet, so it shows nothing until the test adds it and runs a
        // frame.
        core::Ref<Prompt> MakePrompt(const char* action)
        {
            core::Ref<Prompt> prompt = Make<Prompt>();
            prompt->SetAction(action);
            return prompt;
        }

        std::string Text(Prompt& prompt) { return Str(prompt.GetText()); }

        // Members are destroyed in reverse order, so the service goes before the actions it points
        // to. Keep the actions declared above the service.
        core::Ref<gui::Gui> owner;
        core::Ref<gui::SceneRoot> root;
        input::InputActions actions;
        gamegui::InputPromptService service;
    };

    // Moves one prompt through its life: outside a tree, under the keyboard, under the pad, and
    // out of the tree again. Each change is followed by a frame, because the prompt's refresh is
    // queued and runs in the Gui's update.
    TEST_F(GameKitTest, PromptFollowsTheTreesInputKind)
    {
        core::Ref<Prompt> prompt = MakePrompt("jump");
        EXPECT_EQ(Text(*prompt), "") << "outside a tree nothing shows";
        root->GetContext()->SetInputKind(1);
        root->AddChild(prompt.Get());
        Frame();
        EXPECT_EQ(Text(*prompt), "Space");
        EXPECT_EQ(Str(prompt->GetBinding()), "space");
        EXPECT_EQ(Str(prompt->GetKind()), "keyboard");

        // Cleared before the switch, so that the restyle seen below can come from the change of
        // kind and not from entering the tree.
        prompt->ClearStyleFlags();
        root->GetContext()->SetInputKind(2);
        Frame();
        EXPECT_EQ(Text(*prompt), "Pad South");
        EXPECT_EQ(Str(prompt->GetBinding()), "pad-south");
        EXPECT_EQ(Str(prompt->GetKind()), "pad");
        EXPECT_TRUE(prompt->NeedsRestyle());

        // The same action again refreshes but changes nothing, so no restyle.
        prompt->ClearStyleFlags();
        prompt->SetAction("jump");
        Frame();
        EXPECT_EQ(Text(*prompt), "Pad South");
        EXPECT_FALSE(prompt->NeedsRestyle());

        // Leaving the tree empties it.
        root->RemoveChild(prompt.Get());
        Frame();
        EXPECT_EQ(Text(*prompt), "");
        EXPECT_EQ(Str(prompt->GetKind()), "");
    }

    // Covers what a prompt shows when no binding fits the tree's input kind. A lone key is shown
    // even under the pad. A touch binding gives way to a key listed after it, even when the kind
    // is pointer, and is shown when there is nothing else. The kind reported is that of the
    // binding shown, not that of the tree.
    TEST_F(GameKitTest, PromptFallsBackToTheFirstBindingAndReportsItsKind)
    {
        struct Case
        {
            std::vector<InputBinding> bindings;
            // The input kind given to the tree; shownKind is what the prompt then reports. In the
            // first row the tree is on the pad (2) while the prompt says "keyboard".
            u8 kind;
            const char* text;
            const char* shownKind;
            const char* styleName;
        };
        // Each row changes the shown binding, its kind, or both: either alone restyles.
        const Case cases[] = {
            {{Binding(InputBindingSource::Key, 65)}, 2, "Space", "keyboard", "space"},
            {{Binding(InputBindingSource::TouchRegion), Binding(InputBindingSource::Key, 1)}, 0, "A", "keyboard", "a"},
            {{Binding(InputBindingSource::TouchRegion)}, 0, "Touch Region", "pointer", "touch-region"},
            {{Binding(InputBindingSource::TouchStick)}, 0, "Touch Stick", "pointer", "touch-stick"},
            {{Composite(23, 1, 19, 4)}, 1, "W A S D", "keyboard", "w-a-s-d"},
            {{}, 1, "", "", ""},
        };
        // The same prompt goes through the rows, so each restyle check compares a row with the one
        // before it. Reordering rows, or adding one that shows the same binding and kind as its
        // neighbour, would break that check.
        core::Ref<Prompt> prompt = MakePrompt("jump");
        root->AddChild(prompt.Get());
        for (const Case& c : cases)
        {
            // The map and the kind are both in place before the service notifies, so the refresh
            // in the next frame sees the whole row at once.
            BindJump(c.bindings);
            root->GetContext()->SetInputKind(c.kind);
            // A new map is told to prompts by the service, not by the actions.
            prompt->ClearStyleFlags();
            service.NotifyChanged();
            Frame();
            EXPECT_EQ(Text(*prompt), c.text);
            EXPECT_EQ(Str(prompt->GetKind()), c.shownKind) << c.text;
            EXPECT_EQ(Str(prompt->GetBinding()), c.styleName) << c.text;
            EXPECT_TRUE(prompt->NeedsRestyle()) << c.text;
        }
        // The last row left the action without bindings and the prompt empty. This shows that the
        // prompt recovers from that state when bindings return.
        BindJump({Composite(23, 1, 19, 4)});
        service.NotifyChanged();
        Frame();
        EXPECT_EQ(Str(prompt->GetBinding()), "w-a-s-d");
    }

    // Takes away and gives back, one at a time, the things a prompt depends on: the service's
    // actions, the service itself, the action name and the set name. Each loss must empty the text
    // and each return must bring back "Space", which shows that the prompt keeps no stale text and
    // goes on listening while it is empty.
    TEST_F(GameKitTest, PromptLooksAgainWhenTheServiceOrItsActionsChange)
    {
        core::Ref<Prompt> prompt = MakePrompt("jump");
        root->GetContext()->SetInputKind(1);
        root->AddChild(prompt.Get());
        Frame();
        ASSERT_EQ(Text(*prompt), "Space");
        service.SetActions(nullptr);
        Frame();
        EXPECT_EQ(Text(*prompt), "");
        service.SetActions(&actions);
        Frame();
        EXPECT_EQ(Text(*prompt), "Space");
        gamegui::UnregisterInputPromptService(*owner);
        Frame();
        EXPECT_EQ(Text(*prompt), "");
        // Registering again brings the text back, and also leaves the service registered for
        // TearDown to unregister.
        gamegui::RegisterInputPromptService(&service, *owner);
        Frame();
        EXPECT_EQ(Text(*prompt), "Space");
        prompt->SetAction("missing");
        Frame();
        EXPECT_EQ(Text(*prompt), "");
        prompt->SetAction("jump");
        // The action name is right again here, so the empty text below comes from the set name
        // alone.
        prompt->SetSet("other");
        Frame();
        EXPECT_EQ(Text(*prompt), "") << "no set of that name";
        prompt->SetSet("play");
        Frame();
        EXPECT_EQ(Text(*prompt), "Space");
    }

    // The input system's describe names bindings with the same function.
    TEST_F(GameKitTest, InputDescribeUsesTheBindingDisplayNames)
    {
        input::RegisterInputScriptType();
        input::InputDeviceTracker tracker;
        tracker.SetActive(input::InputDeviceClass::Keyboard);
        core::Ref<core::ServiceContext> context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
        // The script finds its actions and device tracker through this resolver, by type id; other
        // ids get null. The lambda holds references to a local and to the fixture, so the context
        // must not be used after the test.
        context->SetServiceResolver([&](u64 id) -> void* {
            if (id == core::TypeInfoOf<input::InputActions>()->id)
                return &actions;
            if (id == core::TypeInfoOf<input::InputDeviceTracker>()->id)
                return &tracker;
            return nullptr;
        });
        // Set through a free function and not on an object of the fixture, so it is cleared again
        // at the end of the test.
        input::SetBindingNamer(&gamegui::GetBindingDisplayName);
        core::ScopedCurrentContext scope(context.Get());
        const core::TypeInfo* type = core::TypeInfoOf<input::InputScript>();
        const core::MethodInfo* describe = nullptr;
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            // The name alone does not settle the choice; the parameter count picks the form that
            // takes just the action name.
            if (Str(type->methods[i].name) == "describe" && type->methods[i].paramCount == 1)
                describe = &type->methods[i];
        }
        ASSERT_NE(describe, nullptr);
        core::Variant args[] = {core::Variant(core::WideString("jump"))};
        // The receiver is empty because the method is called without an instance. The same
        // argument array serves the second call below, where the tracker's active device is the
        // one thing that has changed.
        core::Result<core::Variant> result = describe->Invoke(core::ObjectRef{}, core::Span<core::Variant>(args));
        ASSERT_TRUE(result.HasValue());
        EXPECT_EQ(Str(result.Value().TryGet<core::WideString>()->View()), "Space");
        tracker.SetActive(input::InputDeviceClass::Pad);
        core::Result<core::Variant> onPad = describe->Invoke(core::ObjectRef{}, core::Span<core::Variant>(args));
        ASSERT_TRUE(onPad.HasValue());
        EXPECT_EQ(Str(onPad.Value().TryGet<core::WideString>()->View()), "Pad South");
        input::SetBindingNamer(nullptr);
    }

    // ---- screens ----

    // Records every custom event reaching the root, as "name:event" or "name:event:detail".
    class ScreenTest : public GameKitTest
    {
    protected:
        // The base fixture runs first, since the stack is added to its root. The id "stack" is
        // what the stack's own events are logged under, as in "stack:pausechange:paused".
        void SetUp() override
        {
            GameKitTest::SetUp();
            stack = Make<ScreenStack>();
            stack->SetId("stack");
            root->AddChild(stack.Get());
            Listen(stack.Get());
        }

        // Records the custom events dispatched on the node itself.
        void Listen(gui::Node* node)
        {
            // One listener on the custom event type catches every event name, so an unexpected
            // event fails the exact comparisons in the tests too. The cast relies on events of
            // this type being CustomEvent objects. The detail is added just when there is one,
            // which gives "a:screenenter" but "stack:pausechange:running".
            node->AddEventListener(gui::event::kCustom, [this, node](gui::GuiEvent& e) {
                const gui::CustomEvent& custom = static_cast<const gui::CustomEvent&>(e);
                std::string line = NameOf(node) + ":" + Str(custom.name);
                if (!custom.detail.IsEmpty())
                    line += ":" + Str(custom.detail);
                events.push_back(line);
            });
        }

        std::string NameOf(gui::Node* node)
        {
            if (gui::UIWidget* widget = core::Cast<gui::UIWidget>(static_cast<core::Object*>(node)))
                return Str(widget->GetId());
            return "?";
        }

        // Makes a screen that is in no stack yet, with the given flags. The listener is attached
        // before the flags are set, so an event raised by a setter would be logged. The focusable
        // child, named for example "b.button", gives the focus a place to go, which the push and
        // pop test reads back.
        core::Ref<Screen> MakeScreen(const char* id, bool covers = false, bool pauses = false)
        {
            core::Ref<Screen> screen = Make<Screen>();
            screen->SetId(id);
            Listen(screen.Get());
            screen->SetCovers(covers);
            screen->SetPauses(pauses);
            core::Ref<gui::UIWidget> button = Make<gui::UIWidget>();
            button->SetFocusable(true);
            button->SetId((std::string(id) + ".button").c_str());
            screen->AddChild(button.Get());
            return screen;
        }

        // Swapping empties the log, so each check covers just the events since the last call.
        // Tests also call it without reading the result, to drop events from their preparation.
        std::vector<std::string> TakeEvents()
        {
            std::vector<std::string> taken;
            taken.swap(events);
            return taken;
        }

        core::Ref<ScreenStack> stack;
        std::vector<std::string> events;
    };

    using Events = std::vector<std::string>;

    // The screen is not pushed here: both properties belong to a screen from the start and do not
    // come from its stack.
    TEST_F(ScreenTest, AScreenContainsNavigationAndKeepsTheFocusOnAPress)
    {
        core::Ref<Screen> screen = MakeScreen("a");
        EXPECT_EQ(screen->GetNavScope(), 3u) << "contain";
        EXPECT_TRUE(screen->KeepsFocusOnPress());
    }

    TEST_F(ScreenTest, ANodeTooDeepForTheStackIsNotPushed)
    {
        // The stack stands at level 2 and a pushed node sits in a screen made for it: a chain
        // whose deepest node would reach the tree's bound there is refused, by a replace too
        // (the top stays).
        auto chain = [this](u32 levels) {
            core::Ref<gui::UIWidget> top = Make<gui::UIWidget>();
            gui::Node* at = top.Get();
            // Starts at 1 because the top node is already the first level, so chain(1) is a single
            // node. Each parent keeps its child alive once the local reference moves on.
            for (u32 i = 1; i < levels; ++i)
            {
                core::Ref<gui::UIWidget> next = Make<gui::UIWidget>();
                at->AddChild(next.Get());
                at = next.Get();
            }
            return top;
        };
        // From the bound come off one because levels count from 0, two for the stack's level and
        // one for the wrapping screen. With a bound of 100 that leaves 96: the wrapper is at level
        // 3 and the chain fills levels 4 to 99. One node more would reach level 100.
        const u32 most = gui::Node::kMaxDepth - 1 - 2 - 1;
        core::Ref<gui::UIWidget> fits = chain(most);
        ASSERT_NE(stack->Push(fits.Get()), nullptr);
        core::Ref<gui::UIWidget> deep = chain(most + 1);
        EXPECT_EQ(stack->Push(deep.Get()), nullptr);
        EXPECT_EQ(stack->Replace(deep.Get()), nullptr);
        EXPECT_EQ(stack->Count(), 1);
        // The first node still sits in the top screen, so the refused replace did not remove it
        // before finding out that the new one doesn't fit.
        EXPECT_EQ(fits->GetParent(), stack->Top());
    }

    // Follows one covering screen up and down the stack and checks events, visibility, inertness
    // and focus at each step. The order of events is part of what is checked: the screen below is
    // hidden before the new one enters, and on a pop the leaving screen is told before the one
    // below is revealed.
    TEST_F(ScreenTest, PushCoversAndBlocksTheScreensBelowThenPopRevealsThem)
    {
        core::Ref<Screen> a = MakeScreen("a");
        core::Ref<Screen> b = MakeScreen("b", true);
        ASSERT_EQ(stack->Push(a.Get()), a.Get());
        EXPECT_EQ(TakeEvents(), (Events{"a:screenenter", "a:screenshown"}));
        EXPECT_EQ(stack->Push(b.Get()), b.Get());
        EXPECT_EQ(TakeEvents(), (Events{"a:screenhidden", "b:screenenter", "b:screenshown"}));
        EXPECT_FALSE(a->IsVisible());
        EXPECT_TRUE(a->IsInert());
        EXPECT_TRUE(a->IsCovered());
        EXPECT_FALSE(b->IsInert());
        // The null test lets a missing focus fail as an empty string instead of crashing the test.
        // The expected id shows that the focus moved into the new screen without a call from the
        // test.
        EXPECT_EQ(Str(root->GetContext()->GetFocused() != nullptr ? core::Cast<gui::UIWidget>(static_cast<core::Object*>(root->GetContext()->GetFocused()))->GetId() : ""), "b.button");
        EXPECT_EQ(stack->Count(), 2);
        EXPECT_EQ(stack->Top(), b.Get());
        EXPECT_EQ(a->GetStack(), stack.Get());

        ASSERT_TRUE(stack->Pop());
        EXPECT_EQ(TakeEvents(), (Events{"b:screenleave", "a:screenrevealed"}));
        EXPECT_TRUE(a->IsVisible());
        EXPECT_FALSE(a->IsInert());
        // The popped screen is free of its stack at once, though it stays a child in the tree
        // until the next frame. Code that asks whether a screen is held should therefore look at
        // GetStack and not at the parent.
        EXPECT_EQ(b->GetStack(), nullptr);
        EXPECT_EQ(stack->Top(), a.Get());
        EXPECT_EQ(core::Cast<gui::UIWidget>(static_cast<core::Object*>(root->GetContext()->GetFocused()))->GetId(), "a.button");
        // The popped screen leaves the tree at the next frame.
        EXPECT_EQ(b->GetParent(), stack.Get());
        Frame();
        EXPECT_EQ(b->GetParent(), nullptr);

        // Pop may take the bottom screen too, unlike Back. On an empty stack it returns false and
        // raises nothing, so the log below holds a single leave event.
        EXPECT_TRUE(stack->Pop());
        EXPECT_FALSE(stack->Pop());
        EXPECT_EQ(TakeEvents(), (Events{"a:screenleave"}));
    }

    TEST_F(ScreenTest, AScreenPushedAgainIsShownAndAScreenOutsideAStackIsNeverAnnounced)
    {
        // A covered screen keeps its hidden state when it is cleared away; pushed again it shows.
        core::Ref<Screen> a = MakeScreen("a");
        core::Ref<Screen> b = MakeScreen("b", true);
        stack->Push(a.Get());
        stack->Push(b.Get());
        ASSERT_FALSE(a->IsVisible());
        // The frame after it matters, since cleared screens leave the tree at the next frame and
        // the check below expects no parent.
        stack->Clear();
        Frame();
        ASSERT_EQ(a->GetParent(), nullptr);
        TakeEvents();
        ASSERT_EQ(stack->Push(a.Get()), a.Get());
        EXPECT_TRUE(a->IsVisible());
        EXPECT_FALSE(a->IsCovered());
        EXPECT_EQ(TakeEvents(), (Events{"a:screenenter", "a:screenshown"}));

        // A screen under a plain node enters without "screenshown".
        core::Ref<gui::UIWidget> plain = Make<gui::UIWidget>();
        root->AddChild(plain.Get());
        core::Ref<Screen> loose = MakeScreen("loose");
        plain->AddChild(loose.Get());
        // Enter is called by hand here, since no stack does it. The loose screen is listened to
        // like the others, so the empty log below means that no custom event reached it.
        loose->Enter();
        Frame();
        EXPECT_EQ(TakeEvents(), Events{});
    }

    // Uses two pausing screens and a covering one between them, so that covering and pausing
    // change at different times. This pins down both the order of the events and that the pause is
    // announced when the stack's state flips, not for each pausing screen.
    TEST_F(ScreenTest, ReplaceAndClearRaiseTheirEventsInOrder)
    {
        core::Ref<Screen> a = MakeScreen("a", false, true);
        core::Ref<Screen> b = MakeScreen("b", true);
        core::Ref<Screen> c = MakeScreen("c", false, true);
        stack->Push(a.Get());
        // The pause is announced before the screen that causes it has entered.
        EXPECT_EQ(TakeEvents(), (Events{"stack:pausechange:paused", "a:screenenter", "a:screenshown"}));
        stack->Push(b.Get());
        TakeEvents();
        // Replace: the old top leaves before the new one's push events.
        EXPECT_EQ(stack->Replace(c.Get()), c.Get());
        // The first screen is revealed in between, because the covering one has left and the new
        // top does not cover.
        EXPECT_EQ(TakeEvents(), (Events{"b:screenleave", "a:screenrevealed", "c:screenenter", "c:screenshown"}));
        // Two pausing screens: popping one changes nothing.
        stack->Pop();
        EXPECT_EQ(TakeEvents(), (Events{"c:screenleave"}));
        EXPECT_TRUE(stack->IsPaused());
        // No frame has run since the pop, so this pushes a screen that was popped in the same
        // frame and may be pushed again at once.
        stack->Push(c.Get());
        TakeEvents();
        std::vector<bool> handled;
        // Set after the pushes, so it records just the change made by Clear: one call with false.
        stack->SetPauseHandler([&handled](bool paused) { handled.push_back(paused); });
        stack->Clear();
        // Screens leave from the top down, and the pause ends once, after the last of them. The
        // lower screen gets no revealed event on the way, since it leaves as well.
        EXPECT_EQ(TakeEvents(), (Events{"c:screenleave", "a:screenleave", "stack:pausechange:running"}));
        EXPECT_EQ(handled, (std::vector<bool>{false}));
        EXPECT_EQ(stack->Count(), 0);
        EXPECT_FALSE(stack->IsPaused());
    }

    // Separates three kinds of node given to a stack. A screen already held is refused, by its own
    // stack as well as by another; a plain node is pushed inside a screen made for it; and a free
    // screen is taken as it is. AddChild differs from Push for plain nodes, which stay ordinary
    // children and are not counted.
    TEST_F(ScreenTest, ScreensInAStackAreRefusedAndPlainNodesAreWrapped)
    {
        core::Ref<Screen> a = MakeScreen("a");
        stack->Push(a.Get());
        core::Ref<ScreenStack> other = Make<ScreenStack>();
        root->AddChild(other.Get());
        TakeEvents();
        EXPECT_EQ(other->Push(a.Get()), nullptr);
        EXPECT_EQ(stack->Push(a.Get()), nullptr);
        EXPECT_EQ(other->Replace(a.Get()), nullptr);
        EXPECT_EQ(stack->Replace(a.Get()), nullptr);
        EXPECT_EQ(stack->Top(), a.Get()) << "a refused replace keeps the top";
        // The four refusals together raise no event, so listeners can't mistake a refused call for
        // a change.
        EXPECT_TRUE(TakeEvents().empty());

        core::Ref<gui::UIWidget> plain = Make<gui::UIWidget>();
        // Push returns the wrapping screen and not the node that was passed in. A caller who wants
        // to set flags or compare with Top must use the returned pointer.
        Screen* wrapper = stack->Push(plain.Get());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_NE(static_cast<gui::Node*>(wrapper), static_cast<gui::Node*>(plain.Get()));
        EXPECT_EQ(wrapper->GetChildCount(), 1u);
        EXPECT_EQ(wrapper->GetChild(0), plain.Get());
        EXPECT_EQ(wrapper->GetComputedStyle()->display, 2u);
        EXPECT_EQ(stack->Count(), 2);

        // A plain child of the stack is no screen.
        core::Ref<gui::UIWidget> decoration = Make<gui::UIWidget>();
        stack->AddChild(decoration.Get());
        EXPECT_EQ(stack->Count(), 2);
        EXPECT_EQ(decoration->GetParent(), stack.Get());
        // A free screen added as a child is pushed.
        core::Ref<Screen> c = MakeScreen("c");
        stack->AddChild(c.Get());
        EXPECT_EQ(stack->Top(), c.Get());
    }

    // Back is stricter than Pop. It refuses the bottom screen, a screen pushed in the current
    // frame, and a screen whose back value is "none". The frame rule keeps one key press from
    // opening a screen and closing it again.
    TEST_F(ScreenTest, BackPopsOnlyAboveTheBottomAndNotInThePushFrame)
    {
        core::Ref<Screen> a = MakeScreen("a");
        core::Ref<Screen> b = MakeScreen("b");
        stack->Push(a.Get());
        Frame();
        EXPECT_FALSE(stack->Back()) << "the bottom screen stays";
        stack->Push(b.Get());
        EXPECT_FALSE(stack->Back()) << "refused in the push's frame";
        Frame();
        b->SetBack("none");
        EXPECT_FALSE(stack->Back());
        // The empty text restores the default, so the same screen can now be popped without
        // another frame.
        b->SetBack("");
        EXPECT_TRUE(stack->Back());
        EXPECT_EQ(stack->Top(), a.Get());

        // The "back" command: handled while the stack pops, passed on at the bottom.
        stack->Push(b.Get());
        // Without this frame the command below would be refused as coming in the frame of the
        // push.
        Frame();
        bool reachedOuter = false;
        // Stands for a handler further out, such as a game's own menu. It must stay unreached
        // while the stack can pop, and be reached once just the bottom screen is left.
        root->AddCommandHandler("back", [&reachedOuter]() {
            reachedOuter = true;
            return true;
        });
        root->GetContext()->SetFocus(b->GetChild(0));
        root->RunCommand("back");
        EXPECT_EQ(stack->Count(), 1);
        EXPECT_FALSE(reachedOuter);
        // The stack is at its bottom screen now and does not handle the command, so the count
        // stays 1 and the outer handler runs.
        root->RunCommand("back");
        EXPECT_EQ(stack->Count(), 1);
        EXPECT_TRUE(reachedOuter);
    }

    // Flags may be set at any time. On a free screen they are just stored; on a held one the stack
    // applies them at once, without a frame, and raises the matching events.
    TEST_F(ScreenTest, FlagsUpdateTheStackOnlyWhileHeld)
    {
        core::Ref<Screen> free = MakeScreen("free");
        free->SetCovers(true);
        free->SetPauses(true);
        EXPECT_TRUE(TakeEvents().empty());
        EXPECT_TRUE(free->GetCovers());
        struct BackCase
        {
            const char* text;
            const char* read;
        };
        // The comparison is exact: "none" in lower case turns back off, while other text, even
        // "NONE", reads back as "pop". The empty string gives the default, which is also "pop".
        for (const BackCase& c : {BackCase{"none", "none"}, BackCase{"NONE", "pop"}, BackCase{"", "pop"}, BackCase{"pop", "pop"}})
        {
            free->SetBack(c.text);
            EXPECT_EQ(Str(free->GetBack()), c.read) << c.text;
        }

        core::Ref<Screen> a = MakeScreen("a");
        core::Ref<Screen> b = MakeScreen("b");
        stack->Push(a.Get());
        stack->Push(b.Get());
        TakeEvents();
        b->SetCovers(true);
        EXPECT_EQ(TakeEvents(), (Events{"a:screenhidden"}));
        b->SetPauses(true);
        EXPECT_EQ(TakeEvents(), (Events{"stack:pausechange:paused"}));
        // The screen below is still hidden by the cover flag at this point, yet no longer inert.
        // Covering and blocking are thus separate: one decides visibility, the other whether the
        // screens below take input.
        b->SetBlocks(false);
        EXPECT_FALSE(a->IsInert());
        b->SetBlocks(true);
        EXPECT_TRUE(a->IsInert());
        EXPECT_FALSE(stack->PassesPointer({10.0f, 10.0f})) << "the top blocks";
    }

    // A stack that goes first leaves no pointer to itself in a screen another owner still holds.
    TEST_F(ScreenTest, ADestroyedStackFreesTheScreensItHeld)
    {
        // Declared outside the inner scope, so this reference keeps the screen alive when the
        // stack that held it is gone.
        core::Ref<Screen> kept = MakeScreen("kept");
        {
            // The sole owner of this stack is the local reference, since it was not added to a
            // tree; the closing brace destroys it with a screen still inside.
            core::Ref<ScreenStack> loose = Make<ScreenStack>();
            loose->Push(kept.Get());
            ASSERT_EQ(kept->GetStack(), loose.Get());
        }
        EXPECT_EQ(kept->GetStack(), nullptr);
        // Setters of a held screen reach for its stack. After the stack is gone they must find
        // none, so these two calls exercise the cleared pointer.
        kept->SetCovers(true);
        kept->SetPauses(true);
        EXPECT_TRUE(stack->Push(kept.Get()) != nullptr) << "the freed screen is free again";
    }

    // Builds a stack from markup alone, without adding it to a root. Children are pushed in the
    // order written, so the last one becomes the top, and attributes such as covers take effect as
    // the screens are pushed.
    TEST_F(ScreenTest, MarkupScreensPushTheirScreensInDocumentOrder)
    {
        gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{});
        core::Ref<gui::Node> built =
            builder.Build("<Screens><Screen id=\"one\"/><Screen id=\"two\" covers=\"true\"/><Screen id=\"three\"/></Screens>");
        ASSERT_NE(built.Get(), nullptr);
        // A raw pointer into the built tree; the reference above keeps that tree alive to the end
        // of the test.
        ScreenStack* built_stack = core::Cast<ScreenStack>(static_cast<core::Object*>(built.Get()));
        ASSERT_NE(built_stack, nullptr);
        ASSERT_EQ(built_stack->Count(), 3);
        EXPECT_EQ(Str(built_stack->At(0)->GetId()), "one");
        EXPECT_EQ(Str(built_stack->Top()->GetId()), "three");
        // The middle screen does the covering and the top one does not, so a screen counts as
        // covered when a screen further up covers, not just when the top does.
        EXPECT_TRUE(built_stack->At(0)->IsCovered());
        // The element name in markup differs from the class name: "Screens" finds the type,
        // "ScreenStack" finds nothing. A second registration must leave this mapping as it is.
        EXPECT_EQ(gui::FindElementType("Screens"), core::TypeInfoOf<ScreenStack>());
        EXPECT_EQ(gui::FindElementType("ScreenStack"), nullptr);
        EXPECT_EQ(gui::FindElementType("Screen"), core::TypeInfoOf<Screen>());
        EXPECT_EQ(gui::FindElementType("Prompt"), core::TypeInfoOf<Prompt>());
        gamegui::RegisterGameKitElements();
        EXPECT_EQ(gui::FindElementType("Screens"), core::TypeInfoOf<ScreenStack>());
    }

    // ---- the reflected surface ----

    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name)
    {
        // Returns the first method of that name, or null. A type with several forms of one name
        // would need the parameter count as well.
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (Str(type->methods[i].name) == name)
                return &type->methods[i];
        }
        return nullptr;
    }

    // Calls a method the way a script does, by name and with boxed arguments. A static method gets
    // an empty receiver, so self may be null for one such as "of". An unknown name is recorded as
    // a test failure and also returned as NotFound, so the caller gets a result and not a crash.
    core::Result<core::Variant> Call(gui::Node* self, const core::TypeInfo* type, const char* name,
                                     std::vector<core::Variant> args)
    {
        const core::MethodInfo* method = FindMethod(type, name);
        if (method == nullptr)
        {
            ADD_FAILURE() << "no method " << name;
            return core::ErrorCode::NotFound;
        }
        core::ObjectRef receiver = method->isStatic ? core::ObjectRef{} : core::ObjectRef(self, type);
        // The span points into the by-value argument list, which lives until this function
        // returns.
        return method->Invoke(receiver, core::Span<core::Variant>(args.data(), args.size()));
    }

    // Sets a reflected property and returns the setter's own error code, so tests can tell a wrong
    // type from a read-only property. An unknown name is recorded as a failure, as in Call.
    core::ErrorCode Write(gui::Node* node, const core::TypeInfo* type, const char* property, core::Variant value)
    {
        const core::PropertyInfo* info = gui::FindProperty(type, property);
        if (info == nullptr)
        {
            ADD_FAILURE() << "no property " << property;
            return core::ErrorCode::NotFound;
        }
        return info->Set(core::ObjectRef(node, type), value);
    }

    // Pins the flags that the reflection carries for each script method. Casts named "of" are
    // static, queries such as count and top are marked read-only, and the rest are plain instance
    // methods. Screen's "stack" is not marked read-only although it just fetches an object.
    TEST_F(ScreenTest, ScriptMethodsAreStaticOrReadOnlyAsDeclared)
    {
        struct Case
        {
            const core::TypeInfo* type;
            const char* name;
            bool isStatic;
            bool readOnly;
        };
        const Case cases[] = {
            {core::TypeInfoOf<Prompt>(), "of", true, false},
            {core::TypeInfoOf<Screen>(), "isCovered", false, true},
            {core::TypeInfoOf<Screen>(), "stack", false, false},
            {core::TypeInfoOf<Screen>(), "of", true, false},
            {core::TypeInfoOf<ScreenStack>(), "push", false, false},
            {core::TypeInfoOf<ScreenStack>(), "pushNode", false, false},
            {core::TypeInfoOf<ScreenStack>(), "replace", false, false},
            {core::TypeInfoOf<ScreenStack>(), "replaceNode", false, false},
            {core::TypeInfoOf<ScreenStack>(), "pop", false, false},
            {core::TypeInfoOf<ScreenStack>(), "clear", false, false},
            {core::TypeInfoOf<ScreenStack>(), "back", false, false},
            {core::TypeInfoOf<ScreenStack>(), "top", false, true},
            {core::TypeInfoOf<ScreenStack>(), "count", false, true},
            {core::TypeInfoOf<ScreenStack>(), "isPaused", false, true},
            {core::TypeInfoOf<ScreenStack>(), "of", true, false},
        };
        for (const Case& c : cases)
        {
            const core::MethodInfo* method = FindMethod(c.type, c.name);
            ASSERT_NE(method, nullptr) << c.type->name << "." << c.name;
            EXPECT_EQ(method->isStatic, c.isStatic) << c.type->name << "." << c.name;
            EXPECT_EQ(method->extraFlag != 0, c.readOnly) << c.type->name << "." << c.name;
        }
    }

    // Draws the line between an error and an empty result. A wrong number of arguments, or a
    // non-text value for push, is InvalidArgument; a text that names no document, or a value that
    // is no node, succeeds with null. Scripts can thus test the result of a failed push without
    // handling an error.
    TEST_F(ScreenTest, ScriptMethodsCheckTheirArgumentsAndBoxTheirResults)
    {
        const core::TypeInfo* stackType = core::TypeInfoOf<ScreenStack>();
        const core::ErrorCode invalid = core::ErrorCode::InvalidArgument;
        EXPECT_EQ(Call(stack.Get(), stackType, "count", {core::Variant(1)}).Error(), invalid);
        EXPECT_EQ(Call(stack.Get(), stackType, "push", {}).Error(), invalid);
        EXPECT_EQ(Call(stack.Get(), stackType, "push", {core::Variant(3.0)}).Error(), invalid);
        core::Result<core::Variant> missing = Call(stack.Get(), stackType, "push", {core::Variant(core::WideString("nothing"))});
        ASSERT_TRUE(missing.HasValue());
        EXPECT_FALSE(missing.Value().HoldsValue() || missing.Value().HoldsObject()) << "no document: null";
        // A text view is a text too.
        core::Result<core::Variant> viewed = Call(stack.Get(), stackType, "push", {core::Variant(core::StringView("nothing"))});
        ASSERT_TRUE(viewed.HasValue());
        EXPECT_FALSE(viewed.Value().HoldsValue() || viewed.Value().HoldsObject());
        EXPECT_EQ(Call(stack.Get(), stackType, "replace", {core::Variant(core::StringView("nothing"))}).HasValue(), true);
        // A number is an error for push but not for pushNode, which treats it as "no node" and
        // answers null.
        core::Result<core::Variant> notANode = Call(stack.Get(), stackType, "pushNode", {core::Variant(5)});
        ASSERT_TRUE(notANode.HasValue());
        EXPECT_EQ(gui::NodeFromVariant(notANode.Value()), nullptr);
        // Sums up the calls so far: neither the errors nor the empty results may leave a screen
        // behind.
        EXPECT_EQ(stack->Count(), 0);

        core::Ref<gui::Label> label = Make<gui::Label>();
        root->AddChild(label.Get());
        core::Result<core::Variant> pushed = Call(stack.Get(), stackType, "pushNode", {gui::VariantFromNode(label.Get())});
        ASSERT_TRUE(pushed.HasValue());
        Screen* screen = core::Cast<Screen>(static_cast<core::Object*>(gui::NodeFromVariant(pushed.Value())));
        ASSERT_NE(screen, nullptr);
        // The result is boxed as a Screen and not as a plain node, so a script can use the
        // screen's own methods on it directly.
        EXPECT_EQ(pushed.Value().Type(), core::TypeInfoOf<Screen>());
        EXPECT_EQ(gui::NodeFromVariant(Call(stack.Get(), stackType, "top", {}).Value()), screen);
        EXPECT_EQ(*Call(stack.Get(), stackType, "count", {}).Value().TryGet<i32>(), 1);
        EXPECT_EQ(*Call(stack.Get(), stackType, "isPaused", {}).Value().TryGet<bool>(), false);
        EXPECT_EQ(gui::NodeFromVariant(Call(screen, core::TypeInfoOf<Screen>(), "stack", {}).Value()), stack.Get());
        EXPECT_EQ(*Call(screen, core::TypeInfoOf<Screen>(), "isCovered", {}).Value().TryGet<bool>(), false);
        EXPECT_EQ(Call(screen, core::TypeInfoOf<Screen>(), "isCovered", {core::Variant(true)}).Error(), invalid);
        // The one screen is the bottom, so back answers false, while pop right after it still
        // removes that screen.
        EXPECT_EQ(*Call(stack.Get(), stackType, "back", {}).Value().TryGet<bool>(), false);
        EXPECT_EQ(*Call(stack.Get(), stackType, "pop", {}).Value().TryGet<bool>(), true);
        // The stack is empty by now; clear succeeds all the same and returns no value.
        core::Result<core::Variant> cleared = Call(stack.Get(), stackType, "clear", {});
        ASSERT_TRUE(cleared.HasValue());
        EXPECT_FALSE(cleared.Value().HoldsValue());

        // replaceNode takes the top's place; replace with a name that builds nothing keeps the top.
        core::Ref<gui::Label> first = Make<gui::Label>();
        core::Ref<gui::Label> second = Make<gui::Label>();
        root->AddChild(first.Get());
        root->AddChild(second.Get());
        ASSERT_TRUE(Call(stack.Get(), stackType, "pushNode", {gui::VariantFromNode(first.Get())}).HasValue());
        core::Result<core::Variant> replaced = Call(stack.Get(), stackType, "replaceNode", {gui::VariantFromNode(second.Get())});
        ASSERT_TRUE(replaced.HasValue());
        EXPECT_EQ(replaced.Value().Type(), core::TypeInfoOf<Screen>());
        Screen* replacing = core::Cast<Screen>(static_cast<core::Object*>(gui::NodeFromVariant(replaced.Value())));
        ASSERT_NE(replacing, nullptr);
        EXPECT_EQ(stack->Count(), 1);
        EXPECT_EQ(stack->Top(), replacing);
        // A replace with something that is no node must give null and leave the top in place. The
        // count and top checks further down cover this call as well as the one with the unknown
        // name.
        EXPECT_EQ(gui::NodeFromVariant(Call(stack.Get(), stackType, "replaceNode", {core::Variant(5)}).Value()), nullptr);
        core::Result<core::Variant> unbuilt = Call(stack.Get(), stackType, "replace", {core::Variant(core::WideString("nothing"))});
        ASSERT_TRUE(unbuilt.HasValue());
        EXPECT_EQ(gui::NodeFromVariant(unbuilt.Value()), nullptr);
        EXPECT_EQ(stack->Count(), 1);
        EXPECT_EQ(stack->Top(), replacing);
        stack->Clear();

        // Casts.
        core::Ref<Screen> another = MakeScreen("another");
        core::Ref<Prompt> prompt = Make<Prompt>();
        root->AddChild(another.Get());
        root->AddChild(prompt.Get());
        // The "of" methods work as casts: the same node comes back when it has the type, and null,
        // not an error, when it does not. Screens that are in no stack pass too.
        EXPECT_EQ(gui::NodeFromVariant(Call(nullptr, core::TypeInfoOf<Screen>(), "of", {gui::VariantFromNode(label.Get())}).Value()), nullptr);
        EXPECT_EQ(gui::NodeFromVariant(Call(nullptr, core::TypeInfoOf<Screen>(), "of", {gui::VariantFromNode(another.Get())}).Value()),
                  another.Get());
        EXPECT_EQ(gui::NodeFromVariant(Call(nullptr, core::TypeInfoOf<Prompt>(), "of", {gui::VariantFromNode(prompt.Get())}).Value()),
                  prompt.Get());
        EXPECT_EQ(gui::NodeFromVariant(Call(nullptr, core::TypeInfoOf<Prompt>(), "of", {gui::VariantFromNode(label.Get())}).Value()), nullptr);
        EXPECT_EQ(gui::NodeFromVariant(Call(nullptr, stackType, "of", {gui::VariantFromNode(stack.Get())}).Value()), stack.Get());
    }

    // Script writes are not converted: the text "true" is refused for a bool, and a number for a
    // text. Read-only properties answer NotSupported even to a value of the right type, which
    // tells the two kinds of refusal apart.
    TEST_F(ScreenTest, PropertySettersTakeOnlyTheirOwnType)
    {
        core::Ref<Screen> screen = MakeScreen("s");
        core::Ref<Prompt> prompt = Make<Prompt>();
        const core::TypeInfo* screenType = core::TypeInfoOf<Screen>();
        const core::TypeInfo* promptType = core::TypeInfoOf<Prompt>();
        struct Case
        {
            gui::Node* node;
            const core::TypeInfo* type;
            const char* property;
            core::Variant value;
            core::ErrorCode expected;
        };
        // The rows run in order on shared objects, with each refused write ahead of the accepted
        // one for the same property. The values read back below therefore come from the accepted
        // writes.
        const Case cases[] = {
            {screen.Get(), screenType, "covers", core::Variant(core::WideString("true")), core::ErrorCode::InvalidArgument},
            {screen.Get(), screenType, "covers", core::Variant(true), core::ErrorCode::Ok},
            {screen.Get(), screenType, "back", core::Variant(false), core::ErrorCode::InvalidArgument},
            {screen.Get(), screenType, "back", core::Variant(core::WideString("none")), core::ErrorCode::Ok},
            {prompt.Get(), promptType, "action", core::Variant(7), core::ErrorCode::InvalidArgument},
            {prompt.Get(), promptType, "action", core::Variant(core::WideString("jump")), core::ErrorCode::Ok},
            {prompt.Get(), promptType, "kind", core::Variant(core::WideString("pad")), core::ErrorCode::NotSupported},
            {prompt.Get(), promptType, "binding", core::Variant(core::WideString("x")), core::ErrorCode::NotSupported},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Write(c.node, c.type, c.property, c.value), c.expected) << c.property;
        EXPECT_TRUE(screen->GetCovers());
        EXPECT_EQ(Str(screen->GetBack()), "none");
        EXPECT_EQ(Str(prompt->GetAction()), "jump");
        EXPECT_EQ(Str(prompt->GetKind()), "") << "the refused write kept the field";
        // Each of these properties carries a css attribute equal to its own name, which is what
        // ties the property to a style declaration of that name.
        for (const char* name : {"covers", "blocks", "pauses", "back"})
        {
            const core::PropertyInfo* property = gui::FindProperty(screenType, name);
            ASSERT_NE(property, nullptr) << name;
            const core::Attribute* css = gui::FindPropertyAttribute(*property, "css");
            ASSERT_NE(css, nullptr) << name;
            EXPECT_EQ(Str(css->value.TryGet<core::WideString>()->View()), name);
        }
        EXPECT_STREQ(promptType->nameSpace, "rtti::gui::gamekit");
        // Prompt must derive from Label and the stack from UIWidget in the reflection too, since
        // casts and property lookups by type follow the base chain.
        EXPECT_EQ(promptType->base, core::TypeInfoOf<gui::Label>());
        EXPECT_EQ(core::TypeInfoOf<ScreenStack>()->base, core::TypeInfoOf<gui::UIWidget>());
    }
} // namespace
