// The GUI subsystem's lifecycle: registration of its service, Init's main root and layers, Start's
// listeners and render hooks, Deinit, scene entries, context roots and the player's setters.

#include "GuiTestSupport.h"

#include "FakeShell.h"

#include "Core/Runtime/RuntimeObject.h"
#include "Fonts/FontResource.h"
#include "GameGui/GameKit/Screens.h"
#include "GameGui/GuiResourceResolver.h"
#include "GameGui/TouchGuide.h"
#include "Gui/Clipboard.h"
#include "Gui/Gui.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Gui/SceneRoot.h"
#include "Scene/Scene.h"
#include "ScriptFacades/ScriptRunServices.h"

#include <string>
#include <vector>

using namespace gamegui;
using namespace guitest;

namespace
{
    // A null node and a node that isn't a widget both read as "?", since dynamic_cast turns null
    // into null. A missing child therefore shows up as a failed comparison in the test rather than
    // as a crash.
    std::string IdOf(gui::Node* node)
    {
        gui::UIWidget* widget = dynamic_cast<gui::UIWidget*>(node);
        if (widget == nullptr)
            return "?";
        // The view carries its own length, so the string is built from pointer and size and relies
        // on no terminator.
        core::StringView id = widget->GetId().View();
        return std::string(id.Data(), id.Size());
    }

    // Works as IdOf does, for the parts the tests recognise by tag: the touch guide, the overlays
    // and a scene's billboards. The screens are recognised by id.
    std::string TagOf(gui::Node* node)
    {
        gui::UIWidget* widget = dynamic_cast<gui::UIWidget*>(node);
        if (widget == nullptr)
            return "?";
        core::StringView tag = widget->GetTag().View();
        return std::string(tag.Data(), tag.Size());
    }

    // A context whose script runs on behalf of a runtime object.
    class RunContext final : public core::ServiceContext
    {
    public:
        // The host is the runtime object whose root GuiService::Current() should find while this
        // context is the current one. It is stored as a plain pointer, so the object has to
        // outlive the context.
        explicit RunContext(core::RuntimeObject* host)
        {
            m_services.host = host;
            // The resolver captures this and hands out the address of a member, so what it returns
            // is valid only as long as the context lives.
            SetServiceResolver([this](u64 typeId) -> void* {
                // Any other type id gets null, so a lookup of the GUI service through this context
                // fails. ContextRootsPerRuntimeObjectOnlyWithMultiRoot checks just that.
                return typeId == core::TypeInfoOf<script::ScriptRunServices>()->id ? &m_services : nullptr;
            });
        }

    private:
        script::ScriptRunServices m_services;
    };
} // namespace

// The registry is never started here. The service can be found from Create until Remove, whereas a
// current root needs Init as well, which is why Current() is still null.
TEST(GuiSystemTest, RunsFirstAndPublishesItsServiceWhileRegistered)
{
    core::SubsystemRegistry registry(core::DefaultAllocator());
    gamegui::GuiSystem* system = registry.Create<gamegui::GuiSystem>(core::DefaultAllocator(), nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->Priority(), -640);
    EXPECT_EQ(registry.FindService<gui::GuiService>(), system->Service());
    EXPECT_EQ(system->Service()->Current(), nullptr) << "registered, not initialised";
    // The registry takes the system out by its type. The system pointer isn't used after this
    // line; only the registry is asked again.
    registry.Remove(core::TypeInfoOf<gamegui::GuiSystem>());
    EXPECT_EQ(registry.FindService<gui::GuiService>(), nullptr);
}

// Engine creates the GUI system after the scene, input and render subsystems, so finding it at
// index 0 shows that the list is ordered by priority and not by creation. A lower number comes
// first, hence the less-than check against the scene subsystem.
TEST(GuiSystemTest, ItsFrameBeginsBeforeEveryOtherSubsystem)
{
    Engine engine;
    core::Span<core::Subsystem* const> ordered = engine.registry.Subsystems();
    ASSERT_FALSE(ordered.IsEmpty());
    EXPECT_EQ(ordered[0], static_cast<core::Subsystem*>(engine.gui));
    EXPECT_LT(engine.gui->Priority(), engine.scenes->Priority());
}

TEST(GuiSystemTest, InitBuildsTheMainRootWithTouchGuideScreensAndOverlays)
{
    // Declared before the engine so that records written while the engine is built and started are
    // caught as well.
    LogLines log;
    Engine engine;
    engine.registry.Start();
    gui::SceneRoot* main = engine.gui->MainSceneRoot();
    ASSERT_NE(main, nullptr);
    // Asserted rather than expected, because the lines below index children 0 to 2. Those checks
    // fix the order too: touch guide, then screens, then overlays.
    ASSERT_EQ(main->GetChildCount(), 3u);
    EXPECT_EQ(main->GetChild(0), static_cast<gui::Node*>(engine.gui->GetTouchGuide()));
    EXPECT_EQ(TagOf(main->GetChild(0)), "touchguide");
    EXPECT_FALSE(main->GetChild(0)->IsVisible()) << "hidden until touch input was seen";
    EXPECT_EQ(main->GetChild(1), static_cast<gui::Node*>(engine.gui->MainScreens()));
    EXPECT_EQ(IdOf(main->GetChild(1)), "screens");
    EXPECT_EQ(main->GetChild(2), static_cast<gui::Node*>(engine.gui->Overlays()));
    EXPECT_EQ(TagOf(main->GetChild(2)), "overlays");
    EXPECT_EQ(main->GetComputedStyle()->display, 2) << "stack";
    EXPECT_EQ(engine.gui->Overlays()->GetComputedStyle()->display, 2);
    EXPECT_EQ(engine.gui->GetGui()->GetMarkupSource(), static_cast<gui::MarkupSource*>(engine.gui->Resolver()));
    // No script context is current in this test, so the service answers with the main root.
    EXPECT_EQ(engine.gui->Service()->Current(), main);
    // No data root: the built-in font is missing, once, and the roots still exist.
    EXPECT_EQ(log.Count("[Info] GUI: built-in font 'Engine/Fonts/roboto/Roboto-Regular.ttf' not in the data root: GUI "
                        "text needs the project's fonts"),
              1u);
    // A font set exists even when the font is missing, so code that asks for the active set gets
    // an empty set and not null.
    ASSERT_NE(engine.gui->ActiveFontSet(), nullptr);
    EXPECT_FALSE(engine.gui->ActiveFontSet()->HasFamily("Roboto")) << "the built-in set stays empty";
}

#ifdef GUI_TEST_FONT
// Built only when GUI_TEST_FONT names a font file, since DataRoot(true) copies that file into the
// place where the built-in font is looked for.
TEST(GuiSystemTest, TheBuiltInFontIsBakedFromTheDataRootUnderItsFamily)
{
    LogLines log;
    // The engine keeps a pointer to this root's file system, so the root is declared first and is
    // destroyed after the engine.
    DataRoot root(true);
    Engine engine(&root.fileSystem);
    engine.registry.Start();
    // Searches for a fragment at any level, so neither the "not in the data root" line nor another
    // message about the built-in font may appear.
    EXPECT_EQ(log.CountContaining("built-in font"), 0u);
    ASSERT_NE(engine.gui->ActiveFontSet(), nullptr);
    EXPECT_EQ(std::string(engine.gui->ActiveFontSet()->DefaultFamily().Data(), engine.gui->ActiveFontSet()->DefaultFamily().Size()),
              "Roboto");
    // The theme's last root rule names it.
    const gui::StyleSheet& theme = engine.gui->GetStyleEngine()->GetThemeSheet();
    EXPECT_GT(theme.Rules().Size(), 0u);
}
#endif

// Put with no bytes still creates the file, which makes this the case of a file that exists with
// length zero. It has to end like an absent one: the read returns false and the log gets its
// single line.
TEST(GuiSystemTest, AnEmptyFontFileCountsAsMissing)
{
    LogLines log;
    DataRoot root(false);
    root.Put("Engine/Fonts/roboto/Roboto-Regular.ttf", "");
    Engine engine(&root.fileSystem);
    core::Array<u8> bytes;
    // Called before Start: reading needs only the file system given to the constructor, not an
    // initialised GUI.
    EXPECT_FALSE(engine.gui->ReadDataRootFile("Engine/Fonts/roboto/Roboto-Regular.ttf", bytes));
    engine.registry.Start();
    EXPECT_EQ(log.CountContaining("[Info] GUI: built-in font"), 1u);
}

// Follows one engine through Start and Shutdown and checks each hook on both sides, so a hook that
// Start adds and Deinit forgets shows up here.
TEST(GuiSystemTest, StartHooksIntoRenderScenesAndRuntimeAndDeinitUndoesIt)
{
    Engine engine;
    core::RuntimeRoot runtime(core::DefaultAllocator());
    // Set before Start, which is when the GUI attaches its listeners.
    engine.registry.SetRuntimeRoot(&runtime);
    engine.registry.Start();
    // The sizes are asserted because the next lines read element 0 of both lists.
    ASSERT_EQ(engine.render->ScenePassHooks().Size(), 1u);
    ASSERT_EQ(engine.render->Overlays().Size(), 1u);
    EXPECT_EQ(engine.render->ScenePassHooks()[0]->Order(), 10);
    EXPECT_EQ(engine.render->Overlays()[0]->Order(), 10);
    EXPECT_NE(engine.gui->GetGui()->GetService("gamekit.input-prompts"), nullptr);
    EXPECT_EQ(engine.gui->GetPromptSource()->GetActions(), &engine.input->Actions()) << "the input system's map without an override";

    // Shutdown deinitialises the subsystems but doesn't destroy them: the checks below still read
    // engine.gui and engine.render, which the registry keeps until it goes itself.
    engine.registry.Shutdown();
    EXPECT_TRUE(engine.render->ScenePassHooks().IsEmpty());
    EXPECT_TRUE(engine.render->Overlays().IsEmpty());
    EXPECT_EQ(engine.gui->GetGui()->GetService("gamekit.input-prompts"), nullptr);
    EXPECT_EQ(engine.gui->GetPromptSource()->GetActions(), nullptr);
    EXPECT_EQ(engine.gui->MainSceneRoot(), nullptr);
    EXPECT_EQ(engine.gui->Service()->Current(), nullptr) << "no root after Deinit";
    EXPECT_TRUE(engine.gui->GetGui()->GetRoots().IsEmpty()) << "every tree released";
    EXPECT_NE(engine.gui->GetTouchGuide(), nullptr) << "the touch guide stays";
    // A second Deinit finds nothing to remove.
    engine.gui->Deinit();
    EXPECT_TRUE(engine.gui->GetGui()->GetRoots().IsEmpty());
}

// Entries are found by scene address, and an allocator may give a new scene the address of a dead
// one. The test forces that case by building two scenes in the same buffer. An entry left over
// from scene "a" would then pass for the entry of scene "b".
TEST(GuiSystemTest, EachLiveSceneHasOneEntryAndAReusedAddressAFreshOne)
{
    Engine engine;
    engine.registry.Start();
    // Raw storage with the scene's size and alignment. Placement new builds into it, so each scene
    // is ended by an explicit destructor call and never by delete.
    alignas(scene::Scene) unsigned char storage[sizeof(scene::Scene)];
    scene::Scene* scene = new (storage) scene::Scene(core::DefaultAllocator(), "a");
    engine.gui->OnSceneCreated(scene);
    engine.gui->OnSceneCreated(scene);
    ASSERT_EQ(engine.gui->SceneEntries().Size(), 1u) << "a scene created twice gets one entry";
    const GuiSceneEntry* entry = engine.gui->FindSceneEntry(scene);
    ASSERT_NE(entry, nullptr);
    // A plain pointer into the entry, which holds the layer. It must not be used once
    // OnSceneDestroyed has dropped the entry.
    gui::SceneRoot* firstLayer = entry->m_layer.Get();
    ASSERT_EQ(firstLayer->GetChildCount(), 1u);
    EXPECT_EQ(TagOf(firstLayer->GetChild(0)), "billboards");
    EXPECT_EQ(firstLayer->GetComputedStyle()->display, 2);
    // Counted while the scene's layer exists. With N roots now, there must be N - 1 after the
    // scene is destroyed and N again once "b" has its own layer.
    const usize rootsWithScene = engine.gui->GetGui()->GetRoots().Size();
    // The GUI is told before the destructor runs, so its entry never names a scene that has
    // already ended.
    engine.gui->OnSceneDestroyed(scene);
    scene->~Scene();
    EXPECT_TRUE(engine.gui->SceneEntries().IsEmpty());
    EXPECT_EQ(engine.gui->GetGui()->GetRoots().Size(), rootsWithScene - 1) << "the layer went with the entry";

    scene = new (storage) scene::Scene(core::DefaultAllocator(), "b");
    engine.gui->OnSceneCreated(scene);
    ASSERT_EQ(engine.gui->SceneEntries().Size(), 1u);
    EXPECT_EQ(engine.gui->SceneEntries()[0].m_scene, scene);
    EXPECT_EQ(engine.gui->GetGui()->GetRoots().Size(), rootsWithScene) << "a fresh layer";
    engine.gui->OnSceneDestroyed(scene);
    scene->~Scene();
    // A scene destroyed without an entry changes nothing.
    engine.gui->OnSceneDestroyed(scene);
    EXPECT_TRUE(engine.gui->SceneEntries().IsEmpty());
}

// Here the test goes through the scene subsystem's hooks instead of calling the GUI system, which
// proves that Start connected the two. The scene is built directly, so the test fires both hooks
// by hand.
TEST(GuiSystemTest, ScenesReachTheEntriesThroughTheSceneSubsystemsListeners)
{
    Engine engine;
    engine.registry.Start();
    scene::Scene scene(core::DefaultAllocator(), "s");
    engine.scenes->SceneCreatedHook(&scene);
    EXPECT_NE(engine.gui->FindSceneEntry(&scene), nullptr);
    engine.scenes->SceneDestroyedHook(&scene);
    EXPECT_EQ(engine.gui->FindSceneEntry(&scene), nullptr);
}

// Walks a context root through its life: not made while multi-root is off, made at the first
// request, found again at later ones, and dropped when its object stops or the GUI shuts down.
TEST(GuiSystemTest, ContextRootsPerRuntimeObjectOnlyWithMultiRoot)
{
    Engine engine;
    core::RuntimeRoot runtime(core::DefaultAllocator());
    engine.registry.SetRuntimeRoot(&runtime);
    engine.registry.Start();
    core::RuntimeObject first(core::DefaultAllocator(), "first");
    core::RuntimeObject second(core::DefaultAllocator(), "second");
    core::RuntimeObject::AddChild(runtime, first);
    core::RuntimeObject::AddChild(runtime, second);
    gui::SceneRoot* main = engine.gui->MainSceneRoot();

    // With multi-root off the request returns the main root and creates nothing, so the count
    // below stays at 0.
    EXPECT_EQ(engine.gui->RootForObject(&first), main) << "multi-root off";
    EXPECT_EQ(engine.gui->ContextRootCount(), 0u);
    engine.gui->SetMultiRoot(true);
    // Null names no object, so it gets the main root even with multi-root on and adds no context
    // root.
    EXPECT_EQ(engine.gui->RootForObject(nullptr), main);
    // The first request creates the root. Two objects asked for here, with the null request before
    // and the repeated one after, give a count of exactly 2.
    gui::SceneRoot* a = engine.gui->RootForObject(&first);
    gui::SceneRoot* b = engine.gui->RootForObject(&second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, main);
    EXPECT_NE(a, b);
    EXPECT_EQ(engine.gui->RootForObject(&first), a) << "the first object's root again";
    EXPECT_EQ(engine.gui->ContextRootCount(), 2u);
    ASSERT_EQ(a->GetChildCount(), 1u) << "a context root holds only its screens";
    EXPECT_EQ(IdOf(a->GetChild(0)), "screens");
    EXPECT_EQ(engine.gui->ScreensForObject(&first), a->GetChild(0));

    // Scripts find the root of the object they run for through the service.
    {
        core::Ref<RunContext> context = core::MakeRef<RunContext>(core::DefaultAllocator(), &second);
        // Makes the context current until the end of the block, so the checks after the block run
        // without a script context again.
        core::ScopedCurrentContext current(context.Get());
        gui::GuiService* service = gui::GuiService::FromScriptContext();
        EXPECT_EQ(service, nullptr) << "this context answers only run services";
        // Asked directly, the service looks up the run services of the current context, takes
        // their host, here the second object, and returns that object's root.
        EXPECT_EQ(engine.gui->Service()->Current(), b);
    }

    // Stopping drops the root and the current key naming it; removing afterwards changes nothing.
    engine.gui->SetCurrentContext(&first);
    first.Start();
    first.Stop();
    EXPECT_EQ(engine.gui->ContextRootCount(), 1u);
    EXPECT_EQ(engine.gui->CurrentContextKey(), 0u);
    // Context roots are keyed by the object's serial number. This key has already gone with Stop,
    // so the call finds nothing and the second object's root stays.
    engine.gui->RemoveContextRoot(first.Serial());
    EXPECT_EQ(engine.gui->ContextRootCount(), 1u);
    EXPECT_EQ(engine.gui->RootForObject(&second), b);
    engine.registry.Shutdown();
    EXPECT_EQ(engine.gui->ContextRootCount(), 0u);
    // The runtime root is declared after the engine and so is destroyed before it. Clearing the
    // pointer keeps the registry from holding the address of a dead object while the engine is
    // torn down.
    engine.registry.SetRuntimeRoot(nullptr);
}

// The screens of a root that goes (its runtime object stops, or the GUI shuts down) leave as a
// pop makes them leave, so a game's screen can save or stop what it started.
TEST(GuiSystemTest, TheScreensOfARootThatGoesLeaveFirst)
{
    Engine engine;
    core::RuntimeRoot runtime(core::DefaultAllocator());
    engine.registry.SetRuntimeRoot(&runtime);
    engine.registry.Start();
    engine.gui->SetMultiRoot(true);
    core::RuntimeObject first(core::DefaultAllocator(), "first");
    core::RuntimeObject second(core::DefaultAllocator(), "second");
    core::RuntimeObject::AddChild(runtime, first);
    core::RuntimeObject::AddChild(runtime, second);
    // The listeners write here by reference and this vector is destroyed before the engine. The
    // Shutdown below makes the remaining screens leave while it still exists.
    std::vector<std::string> left;
    // Puts one screen with a listener on the given stack. An ASSERT that fails in here ends only
    // the lambda, not the test.
    auto push = [&left](gui::UIWidget* screens, const char* id) {
        core::Ref<Screen> screen = core::MakeRef<Screen>(core::DefaultAllocator());
        screen->SetId(id);
        screen->AddEventListener(gui::event::kCustom, [&left, id](gui::GuiEvent& e) {
            // Custom events share one event type and differ by name, so the listener has to
            // filter; otherwise other custom events sent to the screen would be recorded as
            // leaving.
            if (static_cast<const gui::CustomEvent&>(e).name == core::StringView("screenleave"))
                left.push_back(id);
        });
        ScreenStack* stack = core::Cast<ScreenStack>(static_cast<core::Object*>(screens));
        ASSERT_NE(stack, nullptr);
        // Push returns the screen it put on the stack. Comparing the two makes sure that the
        // screen is really there, since one that never entered could never leave.
        ASSERT_EQ(stack->Push(screen.Get()), screen.Get());
    };
    push(engine.gui->ScreensForObject(&first), "first");
    push(engine.gui->ScreensForObject(&second), "second");
    push(engine.gui->MainScreens(), "main");

    first.Start();
    first.Stop();
    // Only the stopped object's screen has left. The list must not yet hold "second" or "main",
    // whose roots are still in place.
    EXPECT_EQ(left, (std::vector<std::string>{"first"})) << "a stopping object's root";
    engine.registry.Shutdown();
    EXPECT_EQ(left, (std::vector<std::string>{"first", "second", "main"})) << "the context roots, then the main root";
    engine.registry.SetRuntimeRoot(nullptr);
}

// New fonts change every text's size, so every tree the GUI lays out measures again: the main
// root, a context root, a scene's canvas layer and an offscreen host.
TEST(GuiSystemTest, NewFontsRemeasureEveryTree)
{
    Engine engine;
    engine.registry.Start();
    engine.gui->SetMultiRoot(true);
    core::RuntimeObject object(core::DefaultAllocator(), "object");
    scene::Scene scene(core::DefaultAllocator(), "s");
    engine.gui->OnSceneCreated(&scene);
    core::Ref<gui::UIWidget> panel = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
    // The returned host is kept in a local so that the offscreen tree still exists when the fonts
    // change.
    core::Ref<gui::SceneRoot> host = engine.gui->AcquireComponentHost(&scene, scene.CreateEntity("panel"), panel.Get());
    ASSERT_TRUE(host);
    // The order gives the index printed on failure: 0 is the main root, 1 the context root, 2 the
    // scene's layer, 3 the offscreen panel.
    gui::Node* trees[] = {engine.gui->MainSceneRoot(), engine.gui->RootForObject(&object),
                          engine.gui->FindSceneEntry(&scene)->m_layer.Get(), panel.Get()};
    for (gui::Node* tree : trees)
    {
        ASSERT_NE(tree, nullptr);
        // The flags are cleared first, so a tree that needs layout further down got that from
        // SetFonts and not from having just been built.
        tree->ClearLayoutFlagsForTest();
    }
    core::Ref<fonts::Font> font = core::MakeRef<fonts::Font>(core::DefaultAllocator());
    font->SetFamily("Delta");
    engine.gui->SetFonts(font, core::Span<const core::Ref<fonts::Font>>());
    for (usize i = 0; i < 4; ++i)
        EXPECT_TRUE(trees[i]->NeedsLayout()) << "tree " << i;
    // The scene is declared after the engine and is destroyed first, so its entry has to go while
    // the scene is still alive.
    engine.gui->OnSceneDestroyed(&scene);
}

// The window's text input follows the focused field of whichever root takes the keys, so every
// root's bridge holds the window: those made before it was set, a scene's made after it.
TEST(GuiSystemTest, EveryRootsBridgeHoldsTheWindow)
{
    Engine engine;
    engine.registry.Start();
    engine.gui->SetMultiRoot(true);
    core::RuntimeObject object(core::DefaultAllocator(), "object");
    scene::Scene before(core::DefaultAllocator(), "before");
    scene::Scene after(core::DefaultAllocator(), "after");
    engine.gui->OnSceneCreated(&before);
    gui::SceneRoot* context = engine.gui->RootForObject(&object);
    shelltest::FakeWindow window(1);
    // Splits the roots in two groups: main, context and "before" exist already and must be given
    // the window now, while "after" must get it when its layer is made.
    engine.gui->SetWindow(&window);
    engine.gui->OnSceneCreated(&after);
    struct Case
    {
        const char* root;
        gui::SceneRoot* tree;
    };
    const Case cases[] = {{"main", engine.gui->MainSceneRoot()},
                          {"context", context},
                          {"scene before", engine.gui->FindSceneEntry(&before)->m_layer.Get()},
                          {"scene after", engine.gui->FindSceneEntry(&after)->m_layer.Get()}};
    for (const Case& c : cases)
    {
        // Each root has a bridge of its own, so the check runs per root; the name in the case says
        // which one failed.
        gui::GuiInputBridge* bridge = engine.gui->FindInputBridge(c.tree);
        ASSERT_NE(bridge, nullptr) << c.root;
        // Nothing of the root wants text: a bridge holding the window ends the text input.
        window.StartTextInput(shell::TextInputKind::Text);
        // Text input is started again for each case, so a stop made by one bridge can't let the
        // next one pass. A bridge without the window would leave the input active.
        bridge->SyncTextInput();
        EXPECT_FALSE(window.IsTextInputActive()) << c.root;
    }
    engine.gui->OnSceneDestroyed(&before);
    engine.gui->OnSceneDestroyed(&after);
}

TEST(GuiSystemTest, SettersOfThePlayer)
{
    Engine engine;
    engine.registry.Start();
    struct Case
    {
        u32 width, height;
        i32 fit;
        f32 storedWidth, storedHeight;
        bool has;
    };
    // A render size counts only when both sides are non-zero: 1920 x 0 is stored as 0 x 0 and
    // HasRenderSize() is false. The fit is stored in any case, as 1 in that row. The last row
    // follows the valid 1280 x 720 and shows that 0 x 0 clears a size set earlier.
    const Case cases[] = {
        {1920, 0, 1, 0.0f, 0.0f, false},
        {0, 1080, 2, 0.0f, 0.0f, false},
        {1280, 720, 3, 1280.0f, 720.0f, true},
        {0, 0, 0, 0.0f, 0.0f, false},
    };
    for (const Case& row : cases)
    {
        engine.gui->SetRenderSize(row.width, row.height, row.fit);
        EXPECT_EQ(engine.gui->MainRoot().m_renderSize.x, row.storedWidth);
        EXPECT_EQ(engine.gui->MainRoot().m_renderSize.y, row.storedHeight);
        EXPECT_EQ(engine.gui->MainRoot().m_renderFit, row.fit);
        EXPECT_EQ(engine.gui->MainRoot().HasRenderSize(), row.has);
    }
    engine.gui->SetOrientation(2);
    EXPECT_EQ(engine.gui->MainRoot().m_orientation, 2);
    input::InputActions own;
    engine.gui->SetInputMapOverride(&own);
    // The override is checked after a frame has begun; a frame of zero length is enough for the
    // prompt source to hold it.
    engine.gui->BeginFrame(0.0f);
    EXPECT_EQ(engine.gui->GetPromptSource()->GetActions(), &own) << "the override wins";
}

// Covers roots made before the clipboard is set, main and "before", and roots made after it,
// "after" and the scene's layer. Only the clipboard's address is compared, so what Board returns
// plays no part.
TEST(GuiSystemTest, EveryRootCopiesThroughTheClipboardGiven)
{
    struct Board final : gui::Clipboard
    {
        bool HasText() override { return true; }
        void GetText(core::WideString* out) override { *out = core::WideString("x"); }
        void SetText(core::StringView) override {}
    } board;
    Engine engine;
    engine.registry.Start();
    core::RuntimeObject object(core::DefaultAllocator(), "o");
    engine.gui->SetMultiRoot(true);
    gui::SceneRoot* before = engine.gui->RootForObject(&object);
    engine.gui->SetClipboard(&board);
    scene::Scene scene(core::DefaultAllocator(), "s");
    engine.gui->OnSceneCreated(&scene);
    core::RuntimeObject later(core::DefaultAllocator(), "later");
    gui::SceneRoot* after = engine.gui->RootForObject(&later);
    for (gui::SceneRoot* root : {engine.gui->MainSceneRoot(), before, after, engine.gui->FindSceneEntry(&scene)->m_layer.Get()})
    {
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetContext()->GetClipboard(), &board);
    }
    engine.gui->OnSceneDestroyed(&scene);
}
