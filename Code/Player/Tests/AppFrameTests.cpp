// The application's frame on a window: the fixed render size, the orientation and the window's
// safe area decide where the scenes are drawn and how the pointer maps into the game, frame by
// frame, through the engine's own render windows on the recording device.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Reflection/TypeRegistry.h"
#include "FakeShell.h"
#include "GraphFake.h"
#include "Input/Input.h"
#include "Input/ScreenFitInputView.h"
#include "Player/Application.h"
#include "Player/Engine.h"
#include "RenderTestSupport.h"
#include "Rhi/GraphicsDevice.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "Shell/ShellInput.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

namespace
{
    using player::App;
    using player::Engine;

    // A mouse resting where the test puts it.
    class RestingMouse final : public shell::MouseState
    {
    public:
        f32 X() const override { return x; }
        f32 Y() const override { return y; }
        f32 GlobalX() const override { return x; }
        f32 GlobalY() const override { return y; }
        f32 DeltaX() const override { return 0.0f; }
        f32 DeltaY() const override { return 0.0f; }
        f32 WheelX() const override { return 0.0f; }
        f32 WheelY() const override { return 0.0f; }
        bool IsDown(i32) const override { return false; }
        bool WasPressed(i32) const override { return false; }
        bool WasReleased(i32) const override { return false; }
        bool IsRelativeMode() const override { return false; }
        void SetRelativeMode(bool) override {}
        bool IsCursorVisible() const override { return true; }
        void SetCursorVisible(bool) override {}
        void SetCursor(shell::CursorShape) override {}
        void SetCapture(bool) override {}
        f32 x = 0.0f;
        f32 y = 0.0f;
    };

    class MouseInput final : public shell::ShellInput
    {
    public:
        shell::KeyboardState* Keyboard() override { return nullptr; }
        shell::MouseState* Mouse() override { return &mouse; }
        shell::TouchState* Touches() override { return nullptr; }
        i32 GamepadCount() const override { return 0; }
        shell::GamepadState* Gamepad(i32) override { return nullptr; }
        core::Span<const shell::InputEvent> InputEvents() const override { return {}; }
        u32 MouseFocusWindow() const override { return 0; }
        u32 KeyboardFocusWindow() const override { return 0; }
        void BeginFrame() override {}
        RestingMouse mouse;
    };

    // One window of the test's size and a resting mouse.
    class MouseShell final : public shell::Shell
    {
    public:
        MouseShell(i32 width, i32 height)
        {
            shell::ShellDesc desc;
            desc.width = width;
            desc.height = height;
            auto made = manager.CreateWindow(desc);
            window = static_cast<shelltest::FakeWindow*>(made.Value());
            window->nativeHandle.system = shell::WindowSystem::X11;
            window->nativeHandle.window = reinterpret_cast<void*>(0x1234);
        }
        shell::WindowManager& Windows() override { return manager; }
        shell::ShellInput& Input() override { return input; }
        shell::FileDialogs& Dialogs() override { std::abort(); }
        void PumpEvents() override {}
        bool IsRunning() const override { return true; }
        void RequestQuit() override {}
        void SetClipboardText(shell::StringView) override {}
        shell::WideString GetClipboardText() override { return shell::WideString(); }
        bool HasClipboardText() override { return false; }

        shelltest::FakeWindowManager manager;
        shelltest::FakeWindow* window = nullptr;
        MouseInput input;
    };

    core::Subsystem* CreateStubbedRender(App& app, Engine& engine)
    {
        core::SubsystemRegistry& registry = engine.Subsystems();
        return registry.Create<render::RenderSubsystem>(registry.GetAllocator(), engine.Device()->device(),
                                                        engine.Device()->framesInFlight(), app.ContentFileSystem(),
                                                        rendertest::StubCreators());
    }

    // An application with the recording composer, run by the engine on a window of the given size
    // with one started scene in the main game.
    struct WindowFrame
    {
        WindowFrame(i32 width, i32 height) : shell(width, height), engine(core::DefaultAllocator())
        {
            rendertest::Composed() = rendertest::ComposerLog();
            std::string shaders = dataRoot.Path() + "/Engine/Shaders";
            core::CreateParentDirectories((shaders + "/x").c_str());
            std::ofstream(shaders + "/Flat.vs.hlsl") << "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n";
            std::ofstream(dataRoot.Path() + "/.dataroot");
            app.SetDataRootMount(core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), dataRoot.Path().c_str(),
                                                                             core::DefaultAllocator()));
            app.SetProjectSource(&catalog);
            app.SubsystemSlots()[1].create = &CreateStubbedRender;
            auto made = rhi::GraphicsDevice::FromBackend(new rhitest::RecBackend(&recorder), 2, rhi::DeviceLimits());
            EXPECT_TRUE(made);
            device = std::move(made.Value());
            engine.Start(app, &shell, device.Get());
            scene::Scene* main = app.MainGame().Scenes().CreateScene("main", true);
            app.SetActiveScene(main);
        }
        ~WindowFrame() { engine.Shutdown(); }

        // One frame with the mouse at the window point; the view the frame drew of the main scene.
        const rendertest::RecordedView* Frame(f32 x, f32 y)
        {
            shell.input.mouse.x = x;
            shell.input.mouse.y = y;
            rendertest::Composed() = rendertest::ComposerLog();
            engine.Tick(1.0f / 60.0f);
            const rendertest::ComposerLog& composed = rendertest::Composed();
            return composed.views.empty() ? nullptr : &composed.views[0];
        }
        // Where the game sees the mouse.
        core::Float2 GameMouse()
        {
            input::InputSource* devices = app.MainGame().InputDevices();
            shell::MouseState* mouse = devices != nullptr ? devices->Mouse() : nullptr;
            return mouse != nullptr ? core::Float2(mouse->X(), mouse->Y()) : core::Float2(-1.0f, -1.0f);
        }
        bool Mapped() { return app.InputViewport() != &app.Input()->State(); }

        coretest::TempFolder dataRoot;
        coretest::TempFolder project;
        core::DirectoryFileSystem projectFiles{project.Path().c_str()};
        core::AssetCatalog catalog{core::DefaultAllocator(), &projectFiles, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        MouseShell shell;
        rhitest::Recorder recorder;
        core::UniquePtr<rhi::GraphicsDevice> device;
        App app;
        Engine engine;
    };

    void ExpectRect(const render::ViewportRect& rect, i32 x, i32 y, u32 width, u32 height)
    {
        EXPECT_EQ(rect.x, x);
        EXPECT_EQ(rect.y, y);
        EXPECT_EQ(rect.width, width);
        EXPECT_EQ(rect.height, height);
    }

    // A fixed render size is drawn at its own size into the fit's rectangle of the window, and the
    // pointer reaches the game in render-size pixels, from the first frame on.
    TEST(AppFrame, AFixedRenderSizeMapsThePointerIntoTheGameAndDrawsIntoTheFit)
    {
        struct Case
        {
            i32 windowWidth, windowHeight, fit;
            f32 x, y;
            f32 gameX, gameY;
            i32 drawnX, drawnY;
            u32 drawnWidth, drawnHeight;
        };
        const Case cases[] = {
            // The window's centre is the game's, its corners the game's corners.
            {640, 360, 1, 320.0f, 180.0f, 160.0f, 90.0f, 0, 0, 640, 360},
            {640, 360, 1, 640.0f, 360.0f, 320.0f, 180.0f, 0, 0, 640, 360},
            {640, 360, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 640, 360},
            // Letterboxed into a taller window: bars of 60 above and below.
            {640, 480, 1, 320.0f, 60.0f, 160.0f, 0.0f, 0, 60, 640, 360},
            {640, 480, 1, 160.0f, 240.0f, 80.0f, 90.0f, 0, 60, 640, 360},
            // Cropped: the game covers the window and its sides are cut.
            {640, 480, 2, 320.0f, 240.0f, 160.0f, 90.0f, 0, 0, 640, 480},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight) + " fit " + std::to_string(c.fit) +
                         " at " + std::to_string(c.x) + "," + std::to_string(c.y));
            WindowFrame frame(c.windowWidth, c.windowHeight);
            frame.app.SetRenderSize(320, 180, c.fit);
            const rendertest::RecordedView* first = frame.Frame(c.x, c.y);
            ASSERT_NE(first, nullptr);
            const rendertest::RecordedView* view = frame.Frame(c.x, c.y);
            ASSERT_NE(view, nullptr);
            core::Float2 seen = frame.GameMouse();
            EXPECT_FLOAT_EQ(seen.x, c.gameX);
            EXPECT_FLOAT_EQ(seen.y, c.gameY);
            ExpectRect(view->desc.viewportRect, c.drawnX, c.drawnY, c.drawnWidth, c.drawnHeight);
            EXPECT_EQ(view->desc.target.width, 320u);
            EXPECT_EQ(view->desc.target.height, 180u);
            EXPECT_EQ(view->desc.target.rotation, 0u);
        }
    }

    // A cropped fit draws the visible middle of the game: its source part, as a fraction.
    TEST(AppFrame, ACroppedFitDrawsTheVisiblePartOfTheGame)
    {
        WindowFrame frame(640, 480);
        frame.app.SetRenderSize(320, 180, 2);
        const rendertest::RecordedView* view = frame.Frame(0.0f, 0.0f);
        ASSERT_NE(view, nullptr);
        // 480 / 180 scales the game to 853.3 wide: 640 of it are seen, the middle three quarters.
        const core::Float4& rect = view->desc.target.rect;
        EXPECT_NEAR(rect.x, 0.125f, 1e-5f);
        EXPECT_NEAR(rect.y, 0.0f, 1e-5f);
        EXPECT_NEAR(rect.z, 0.75f, 1e-5f);
        EXPECT_NEAR(rect.w, 1.0f, 1e-5f);
    }

    // A safe area smaller than the window draws the game into it and maps the pointer from it;
    // once the area is the whole window again the mapping goes and the games read the input itself.
    TEST(AppFrame, ASafeAreaSmallerThanTheWindowInstallsTheInputViewUntilItGrowsBack)
    {
        WindowFrame frame(640, 360);
        const rendertest::RecordedView* whole = frame.Frame(320.0f, 180.0f);
        ASSERT_NE(whole, nullptr);
        EXPECT_FALSE(frame.Mapped());
        ExpectRect(whole->desc.viewportRect, 0, 0, 640, 360);

        // A notch of 40 pixels on the left and a bar of 20 below.
        frame.shell.window->safeArea = core::Rectangle(40.0f, 0.0f, 600.0f, 340.0f);
        const rendertest::RecordedView* notched = frame.Frame(340.0f, 170.0f);
        ASSERT_NE(notched, nullptr);
        EXPECT_TRUE(frame.Mapped());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), frame.app.InputViewport());
        ExpectRect(notched->desc.viewportRect, 40, 0, 600, 340);
        EXPECT_EQ(notched->desc.target.width, 600u);
        EXPECT_EQ(notched->desc.target.height, 340u);
        // The game is the safe area's size: its origin is the area's corner.
        core::Float2 seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 300.0f);
        EXPECT_FLOAT_EQ(seen.y, 170.0f);
        frame.shell.input.mouse.x = 40.0f;
        frame.shell.input.mouse.y = 0.0f;
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 0.0f);
        EXPECT_FLOAT_EQ(seen.y, 0.0f);

        frame.shell.window->safeArea.reset();
        const rendertest::RecordedView* back = frame.Frame(320.0f, 180.0f);
        ASSERT_NE(back, nullptr);
        EXPECT_FALSE(frame.Mapped());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), &frame.app.Input()->State());
        EXPECT_EQ(&frame.app.Input()->Source(), &frame.app.Input()->State());
        ExpectRect(back->desc.viewportRect, 0, 0, 640, 360);
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 320.0f);
        EXPECT_FLOAT_EQ(seen.y, 180.0f);
    }

    // What the platform reports as safe is clamped to the window: the whole window exactly is no
    // part of it, anything beyond it or not a number is cut back, and an area never goes below a pixel.
    TEST(AppFrame, TheSafeAreaIsClampedToTheWindow)
    {
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        const f32 inf = std::numeric_limits<f32>::infinity();
        struct Case
        {
            core::Rectangle safe;
            bool partial;
            i32 x, y;
            u32 width, height;
        };
        const Case cases[] = {
            {core::Rectangle(0.0f, 0.0f, 640.0f, 360.0f), false, 0, 0, 640, 360},
            {core::Rectangle(0.0f, 0.0f, 639.0f, 360.0f), true, 0, 0, 639, 360},
            {core::Rectangle(0.0f, 1.0f, 640.0f, 359.0f), true, 0, 1, 640, 359},
            {core::Rectangle(-20.0f, -5.0f, 1e9f, inf), false, 0, 0, 640, 360},
            {core::Rectangle(nan, nan, nan, nan), true, 0, 0, 1, 1},
            {core::Rectangle(700.0f, 400.0f, 50.0f, 50.0f), true, 640, 360, 1, 1},
            {core::Rectangle(10.5f, 20.75f, 0.0f, -3.0f), true, 10, 20, 1, 1},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.safe.x) + "," + std::to_string(c.safe.y) + " " + std::to_string(c.safe.width) + "x" +
                         std::to_string(c.safe.height));
            WindowFrame frame(640, 360);
            frame.shell.window->safeArea = c.safe;
            const rendertest::RecordedView* view = frame.Frame(0.0f, 0.0f);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(frame.Mapped(), c.partial);
            if (c.partial)
                ExpectRect(view->desc.viewportRect, c.x, c.y, c.width, c.height);
            else
                ExpectRect(view->desc.viewportRect, 0, 0, 640, 360);
        }
    }

    // A landscape game on a window higher than wide is turned three quarters: drawn at its own
    // landscape size into the whole window, and a window point reaches it through the same turn.
    TEST(AppFrame, ALandscapeGameOnAnUprightWindowIsTurnedAndThePointerTurnsWithIt)
    {
        WindowFrame frame(360, 640);
        frame.app.SetOrientation(1);
        const rendertest::RecordedView* view = frame.Frame(100.0f, 50.0f);
        ASSERT_NE(view, nullptr);
        ExpectRect(view->desc.viewportRect, 0, 0, 360, 640);
        EXPECT_EQ(view->desc.target.width, 640u);
        EXPECT_EQ(view->desc.target.height, 360u);
        EXPECT_EQ(view->desc.target.rotation, 3u);
        // The game's top left corner lies at the window's bottom left; its x runs up the window.
        core::Float2 seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 590.0f);
        EXPECT_FLOAT_EQ(seen.y, 100.0f);
        frame.shell.input.mouse.x = 0.0f;
        frame.shell.input.mouse.y = 640.0f;
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 0.0f);
        EXPECT_FLOAT_EQ(seen.y, 0.0f);

        // On a window of its own shape the game is not turned and the pointer maps one to one.
        WindowFrame wide(640, 360);
        wide.app.SetOrientation(1);
        const rendertest::RecordedView* upright = wide.Frame(100.0f, 50.0f);
        ASSERT_NE(upright, nullptr);
        EXPECT_EQ(upright->desc.target.rotation, 0u);
        ExpectRect(upright->desc.viewportRect, 0, 0, 640, 360);
        seen = wide.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 100.0f);
        EXPECT_FLOAT_EQ(seen.y, 50.0f);
    }

    // A fixed size together with a turn: the landscape render size letterboxed into the upright
    // window's turned frame.
    TEST(AppFrame, AFixedSizeAndAnOrientationFitTheTurnedGame)
    {
        WindowFrame frame(360, 640);
        frame.app.SetRenderSize(320, 180, 1);
        frame.app.SetOrientation(1);
        const rendertest::RecordedView* view = frame.Frame(180.0f, 320.0f);
        ASSERT_NE(view, nullptr);
        // 640 x 360 turned holds 320 x 180 twice over exactly: the whole window.
        ExpectRect(view->desc.viewportRect, 0, 0, 360, 640);
        EXPECT_EQ(view->desc.target.width, 320u);
        EXPECT_EQ(view->desc.target.rotation, 3u);
        core::Float2 seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 160.0f);
        EXPECT_FLOAT_EQ(seen.y, 90.0f);
    }
    // The view comes with a fixed size (both sides) or an orientation and goes with the last of
    // them; while it is installed every frame maps through what is set now.
    TEST(AppFramework, InputViewportFollowsTheFixedSizeAndTheOrientation)
    {
        WindowFrame frame(640, 360);
        input::Input* input = frame.app.Input();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(frame.app.InputViewport(), &input->State());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), &input->State());

        frame.app.SetRenderSize(320, 0, 1);
        EXPECT_EQ(frame.app.RenderWidth(), 0u) << "a fixed size needs both sides";
        EXPECT_EQ(frame.app.InputViewport(), &input->State());
        ASSERT_NE(frame.Frame(320.0f, 180.0f), nullptr);
        core::Float2 seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 320.0f);
        EXPECT_FLOAT_EQ(seen.y, 180.0f);

        frame.app.SetRenderSize(320, 180, 2);
        input::InputSource* view = frame.app.InputViewport();
        ASSERT_NE(view, &input->State());
        EXPECT_EQ(&input->Source(), view);
        EXPECT_EQ(frame.app.MainGame().InputDevices(), view);
        // Already in the update that set it, the last frame's window maps the pointer.
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 160.0f);
        EXPECT_FLOAT_EQ(seen.y, 90.0f);
        ASSERT_NE(frame.Frame(480.0f, 270.0f), nullptr);
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 240.0f);
        EXPECT_FLOAT_EQ(seen.y, 135.0f);

        frame.app.SetOrientation(2);
        frame.app.SetRenderSize(0, 0, 1);
        EXPECT_EQ(frame.app.InputViewport(), view) << "the orientation keeps the same view";
        // A portrait game on the wide window: turned, at the window's size turned.
        ASSERT_NE(frame.Frame(100.0f, 50.0f), nullptr);
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 310.0f);
        EXPECT_FLOAT_EQ(seen.y, 100.0f);

        frame.app.SetOrientation(0);
        EXPECT_EQ(frame.app.InputViewport(), &input->State());
        EXPECT_EQ(&input->Source(), &input->State());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), &input->State());
        ASSERT_NE(frame.Frame(100.0f, 50.0f), nullptr);
        seen = frame.GameMouse();
        EXPECT_FLOAT_EQ(seen.x, 100.0f);
        EXPECT_FLOAT_EQ(seen.y, 50.0f);
    }
} // namespace
