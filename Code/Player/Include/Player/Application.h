#pragma once
// App: the application framework every engine host builds on. It owns the root runtime object
// with the main game, the content mount of the data root, the engine subsystems it registers,
// the project's resource manager and factories, the plugin registry with the module registrar,
// and the screenshot capture; it runs the per-frame work and the developer keys. Main thread only.

#include "Animation/AnimationSubsystem.h"
#include "Core/Math/ScreenFit.h"
#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"
#include "Core/Threading/TaskPool.h"
#include "Networking/NetStartup.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Player/App.h"
#include "Runtime/Game.h"
#include "Player/ProfilerOverlayController.h"
#include "Player/Screenshot.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Scene/SceneSubsystem.h"
#include "Shell/ShellTypes.h"

namespace core
{
    class AssetCatalog;
    struct AssetChangeSet;
    class AssetEntry;
    class FileSystem;
    class FileWatcher;
    class IAssetCatalog;
    class RuntimeRoot;
    class Subsystem;
} // namespace core

namespace resource
{
    class ResourceFactorySet;
    class ResourceManager;
} // namespace resource

namespace plugins
{
    class PluginRegistry;
} // namespace plugins

namespace scene
{
    struct SceneSetupService;
} // namespace scene

namespace input
{
    class Input;
    class InputSource;
    class ScreenFitInputView;
} // namespace input

namespace render
{
    class RenderSubsystem;
}

namespace shell
{
    class ShellWindow;
}

namespace gamegui
{
    class GuiSystem;
}

namespace gui
{
    class ShellClipboard;
}

namespace audio
{
    class AudioSubsystem;
} // namespace audio

namespace physics
{
    class PhysicsSubsystem;
} // namespace physics

namespace script
{
    class ScriptBehavioursSubsystem;
} // namespace script

namespace player
{
    class App;
    class ModuleRegistrar;

    // One engine subsystem the application registers: made by its module's factory, or absent
    // (null factory) while that module is not linked.
    struct SubsystemSlot
    {
        const char* name;
        // Made only when the engine has a graphics device.
        bool needsDevice;
        // Creates the subsystem in the engine's registry (which owns it); null: nothing registered.
        core::Subsystem* (*create)(App& app, Engine& engine);
    };

    // The thirteen slots in registration order: scene, render, animation, particles, terrain,
    // vegetation, physics, navigation, network, audio, input, GUI, script behaviours.
    inline constexpr usize kSubsystemSlotCount = 13;

    // What plugins reach through the plugin registry's service table.
    struct AppServices
    {
        Engine* engine = nullptr;
        core::FileSystem* contentFileSystem = nullptr;
    };

    // Hands every physics contact to the script behaviours ("onContactBegin", "onContactEnd",
    // "onTriggerEnter", "onTriggerExit" of both entities). Connected once both subsystems exist.
    class ContactForwarder final : public physics::PhysicsEventListener
    {
    public:
        ContactForwarder() = default;
        ~ContactForwarder() override { Disconnect(); }
        ContactForwarder(const ContactForwarder&) = delete;
        ContactForwarder& operator=(const ContactForwarder&) = delete;

        // Disconnects first, then listens on physics.
        void Connect(script::ScriptBehavioursSubsystem* behaviours, physics::PhysicsSubsystem* physics);
        void Disconnect();
        bool IsConnected() const { return m_physics != nullptr; }
        void OnContact(const physics::PhysicsContactEvent& event) override;

    private:
        script::ScriptBehavioursSubsystem* m_behaviours = nullptr;
        physics::PhysicsSubsystem* m_physics = nullptr;
    };

    // The network role of the main game at start-up (mode 0 none, 1 host, 2 connect).
    using NetworkSettings = net::NetworkSettings;

    class App : public IApp, public scene::SceneListener
    {
    public:
        App();
        ~App() override;
        App(const App&) = delete;
        App& operator=(const App&) = delete;

        // The screenshot options and "--profile-overlay".
        void ParseCommandLine(i32 argc, char** argv) override;
        // The runtime root, the content mount and the subsystems.
        void Initialize(Engine& engine) override;
        // The resource manager over the project source and the modules' factories.
        void LoadProject(Engine& engine) override;
        void Update(Engine& engine, f32 dt) override;
        // Clears the frame (nothing draws scenes yet), then the screenshot step.
        void Render(Engine& engine, rhi::RenderFrame& frame) override;
        void OnSuspend() override;
        void Shutdown(Engine& engine) override;
        // Starts the scene's systems and sets it playing; null is ignored.
        virtual void ActivateScene(scene::Scene* scene);

        // A created scene gets the application's resources (through its prefab system, once it exists).
        void AfterSceneSetup(scene::Scene* scene) override;
        // Watched assets changed on disk; the resource manager has rebound them already.
        virtual void OnAssetsChanged(const core::AssetChangeSet& changes);

        // Fills the game's host hooks: scene activation, the scene loads, the current scene, exit,
        // the time scale, and a profiler overlay that is not available.
        void InstallGameHooks(runtime::Game& game, Engine& engine);
        // Gives the game's network endpoints the network settings' session block, the session
        // opener and a spawn hook that instantiates prefabs through Resources(), with no parent.
        void InstallNetworking(runtime::Game& game);
        // Applies the network settings to the main game: mode 1 hosts, mode 2 connects.
        void StartNetwork();
        void SetNetworkSettings(const NetworkSettings& settings) { m_networkSettings = settings; }
        const NetworkSettings& GetNetworkSettings() const { return m_networkSettings; }

        // Before Initialize: the host's data-root mount (owned), the --data-root text, --exit-after.
        void SetDataRootMount(core::UniquePtr<core::FileSystem> mount);
        void SetDataRootOption(core::StringView option) { m_dataRootOption = core::WideString(option); }
        void SetExitAfter(f32 seconds) { m_exitAfterSeconds = seconds; }

        // The project's catalog: watched (a project folder) or not (a pack).
        void SetWatchedProjectSource(core::IAssetCatalog* catalog);
        // Watches the catalog's mount for changed files (when it can be watched): every
        // kAssetPollInterval-th update folds them into the catalog and hands the change set to the
        // owned resource manager, then to OnAssetsChanged. Both must outlive the watching, which
        // ends at Shutdown.
        void WatchCatalog(core::AssetCatalog& catalog);
        // Watcher polls made so far.
        u64 AssetPolls() const { return m_assetPolls; }
        static constexpr u32 kAssetPollInterval = 60;
        void SetProjectSource(core::IAssetCatalog* catalog);
        void SetProjectSourceOverride(core::IAssetCatalog* catalog) { m_projectSourceOverride = catalog; }
        core::IAssetCatalog* ProjectSource() const;
        // The supplied manager when there is one, else the owned one; null before the project loads.
        resource::ResourceManager* Resources() const;

        // A fixed render size (both sides from 1 to the device's largest image side, else 0 x 0:
        // follow the window) with its fit mode (0 Stretch, 1 Letterbox, 2 Crop, 3 IntegerScale);
        // the GUI is told the size kept; then the input viewport follows.
        void SetRenderSize(i32 width, i32 height, i32 fit);
        // The screen orientation (0 Any, 1 Landscape, 2 Portrait); then the input viewport follows.
        void SetOrientation(i32 orientation);
        // Installs the pointer mapping while the game is not drawn over the whole window (a fixed
        // size, an orientation or a partial viewport), removes it otherwise, and hands the games
        // their input source. Nothing without an input subsystem.
        void UpdateInputViewport();
        // The mapping view when installed, else the input subsystem's forwarding source; null
        // without an input subsystem.
        input::InputSource* InputViewport() const;
        u32 RenderWidth() const { return m_renderWidth; }
        u32 RenderHeight() const { return m_renderHeight; }

        void SetActiveScene(scene::Scene* scene) { m_game.SetCurrentScene(scene); }
        // The next rendered frame also draws the scene, out of the window, into a target of the
        // window's format and a quarter of its render size under PrewarmViewKey, so that the
        // pipelines (and, on drivers that compile at the first draw, the shader code) of its first
        // shown frame exist before that frame; the window does not show the scene in that frame.
        // Null forgets the request.
        void PrewarmScene(scene::Scene* scene);
        // True while a prewarm waits for the next rendered frame.
        bool IsPrewarmPending() const;
        // The view key of a scene's drawing out of the window: its history is not the window view's.
        static u64 PrewarmViewKey(scene::SceneHandle scene);
        // Stops the game script, then the Game, and forgets its current scene.
        void StopGame();
        runtime::Game& MainGame() { return m_game; }
        // A further game ("Game 2", "Game 3", ...) owned by the application, stepped every frame
        // after the main one with its scenes in the scene subsystem; a hidden one (non-zero) is
        // never drawn. Null unless the scene and behaviours subsystems and the engine exist.
        runtime::Game* AddGame(i32 hidden);
        // Destroys a game AddGame made (its scenes first), keeping the others' order; null and the
        // main game are ignored.
        void RemoveGame(runtime::Game* game);
        // The games AddGame made, in the order made.
        usize ExtraGameCount() const { return m_extraGames.Size(); }
        runtime::Game& ExtraGameAt(usize index) { return *m_extraGames[index]; }
        input::Input* Input() const { return m_input; }
        // The registered render subsystem (only with a graphics device), or null.
        render::RenderSubsystem* Render() const { return m_render; }
        // The registered GUI subsystem, or null.
        gamegui::GuiSystem* Gui() const { return m_gui; }
        // The registered audio subsystem, or null.
        audio::AudioSubsystem* Audio() const { return m_audio; }
        physics::PhysicsSubsystem* Physics() const { return m_physics; }
        const ContactForwarder& Contacts() const { return m_contacts; }
        // The registered animation subsystem (only with a graphics device), or null.
        animation::AnimationSubsystem* Animation() const { return m_animation; }
        // Connects the finished-clip bridge to the animation subsystem (disconnecting it from an
        // earlier one first); null only disconnects.
        void ConnectAnimationBridge(animation::AnimationSubsystem* animation);
        scene::SceneSubsystem* Scenes() const { return m_scenes; }
        core::StringView DataRoot() const { return m_dataRoot.View(); }
        core::FileSystem* ContentFileSystem() const { return m_contentFileSystem.Get(); }

        // A new plugin registry for the player (the earlier one destroyed), with the module
        // registrar published; null before Initialize. libraryFolder confines part libraries.
        plugins::PluginRegistry* CreatePluginRegistry(core::StringView libraryFolder);
        // Unloads and releases the plugin registry.
        void DestroyPluginRegistry();
        plugins::PluginRegistry* PluginRegistry() const { return m_pluginRegistry.Get(); }

        // The capture writes the next rendered frame to the path.
        void RequestScreenshot(core::StringView path) { m_screenshot.Request(path); }
        // The shot asked for (F11 or RequestScreenshot) and its readback.
        const ScreenshotCapture& Capture() const { return m_screenshot; }
        const ScreenshotOptions& Screenshots() const { return m_screenshotOptions; }
        // The profiler overlay switch: shows or hides it in the GUI subsystem (nothing without one).
        void SetProfilerOverlay(bool show);
        // A GUI subsystem exists to show the overlay in.
        bool ProfilerAvailable() const { return m_gui != nullptr; }
        // The overlay's controller; null until the overlay was first shown.
        ProfilerOverlayController* ProfilerOverlay() const { return m_profilerOverlay.Get(); }
        u64 FrameCounter() const { return m_frameCounter; }
        f32 Elapsed() const { return m_elapsed; }

        // The run's quit as it reaches what waits inside a frame or a load: cancelled (from any
        // thread, or the quit signals' handler, see QuitSignals) it ends at once every compile
        // check of the script backends made from Initialize on, its checker killed.
        core::Ref<core::CancelToken> QuitToken() const { return m_quit; }
        // True once the run's quit was asked.
        bool QuitAsked() const;
        // The most seconds one try of a compile check asked from inside a frame waits on its
        // checker: a frame is held at most twice this (two tries), once a run, after which a
        // checker late twice in a row is given up. The game script's compile, on a thread of its
        // own, has the check's own bounds.
        static constexpr u64 kFrameCheckSeconds = 5;

        // The subsystem table Initialize walks (replaceable before Initialize).
        core::Span<SubsystemSlot> SubsystemSlots() { return core::Span<SubsystemSlot>(m_slots, kSubsystemSlotCount); }

    protected:
        // The startup scene is still loading (it has not begun running); the base runs none.
        virtual bool IsStartupLoading() const { return false; }
        // The one Warning that a timed end of the run (which option, after how many seconds)
        // came while the startup scene was still loading.
        void WarnEndedWhileLoading(core::StringView option, f32 seconds, core::StringView outcome) const;
        // The run's end was asked for by --exit-after or by the last automatic shot: what a quit
        // then stops is expected, and said at Info.
        bool TimedEnd() const { return m_timedEnd; }
        // The developer keys of this frame (F11, F9, P, F3).
        void HandleDeveloperKeys(Engine& engine);
        // The automatic screenshot schedule and the capture of a requested shot.
        void ScreenshotStep(Engine& engine, rhi::RenderFrame& frame);
        // Warns of the command line's shots the run ended without taking.
        void ReportMissedScreenshots() const;
        // Begin, a view of the main scene then of every other scene, Compose, the window image's
        // barrier and the screen overlays; the shell window (null: none known) gives the safe area.
        void RenderScenes(render::RenderSubsystem& renderer, rhi::RenderFrame& frame, rhi::Device* device,
                          const shell::ShellWindow* shellWindow);

    private:
        // Where a frame's scenes go: the window's safe area in the drawable size, the rectangle of
        // the window image the game is drawn into, and the game's own target there.
        struct FramePlacement
        {
            render::ViewportRect safe;
            render::ViewportRect drawn;
            render::RenderTargetLayout layout;
        };
        // The frame's placement; a change of the safe area's coverage updates the input viewport,
        // and the installed input viewport maps through this frame's fit.
        FramePlacement PlaceFrame(const rhi::RenderFrame& frame, const shell::ShellWindow* shellWindow);
        // The game in the safe area, in the user's frame: its size, fit and turn for the orientation.
        core::ScreenFit GameFit(const render::ViewportRect& safe) const;
        // A watched catalog with its mount's watcher.
        struct WatchedCatalog
        {
            core::AssetCatalog* catalog;
            core::FileWatcher* watcher;
        };

        // Calls the function with the main game, then with every further game in the order made.
        template <class F>
        void ForEachGame(F&& function)
        {
            function(m_game);
            for (core::UniquePtr<runtime::Game>& game : m_extraGames)
                function(*game);
        }
        // The project's scene asset of the id; null without a project catalog or resource manager.
        core::AssetEntry* SceneAsset(const core::Guid& id) const;
        // The watched catalogs' changes, on every kAssetPollInterval-th call.
        void PollWatchedCatalogs();

        SubsystemSlot m_slots[kSubsystemSlotCount];
        core::UniquePtr<resource::ResourceFactorySet> m_resourceFactories;
        // The modules' scene setup, as the prefab factory finds it among the factory services.
        core::UniquePtr<scene::SceneSetupService> m_sceneSetup;
        input::Input* m_input = nullptr;
        render::RenderSubsystem* m_render = nullptr;
        gamegui::GuiSystem* m_gui = nullptr;
        // The shell's clipboard as every GUI root copies through it.
        core::UniquePtr<gui::ShellClipboard> m_clipboard;
        // The files the shell collected since the last frame, on their way to the GUI.
        core::Array<shell::DroppedFile> m_droppedFiles;
        audio::AudioSubsystem* m_audio = nullptr;
        physics::PhysicsSubsystem* m_physics = nullptr;
        ContactForwarder m_contacts;
        // Turns each finished one-shot clip into the "onAnimationFinished" call of the entity's
        // script behaviours, with the clip's Guid.
        class AnimationBridge final : public animation::AnimationEventListener
        {
        public:
            explicit AnimationBridge(App& app) : m_app(app) {}
            void OnAnimationEvent(const animation::AnimationSceneEvent& event) override;

        private:
            App& m_app;
        };
        AnimationBridge m_animationBridge{*this};
        animation::AnimationSubsystem* m_animation = nullptr;
        // The subsystem the bridge is connected to, or null.
        animation::AnimationSubsystem* m_bridgedAnimation = nullptr;
        u32 m_renderWidth = 0;
        u32 m_renderHeight = 0;
        u32 m_renderFit = 1;
        core::UniquePtr<input::ScreenFitInputView> m_inputViewport;
        u32 m_orientation = 0;
        bool m_partialViewport = false;
        // The last rendered frame's safe area in its drawable size; empty before the first frame.
        render::ViewportRect m_frameViewport;
        resource::ResourceManager* m_resourceManagerOverride = nullptr;
        core::IAssetCatalog* m_projectSource = nullptr;
        core::IAssetCatalog* m_projectSourceOverride = nullptr;
        core::IAssetCatalog* m_watchedSource = nullptr;
        core::Array<WatchedCatalog> m_watchedCatalogs;
        u32 m_assetPollCounter = 0;
        u64 m_assetPolls = 0;
        core::UniquePtr<resource::ResourceManager> m_resourceManager;
        core::WideString m_dataRootOption;
        core::WideString m_dataRoot;
        core::UniquePtr<core::FileSystem> m_contentFileSystem;
        AppServices m_services;
        core::UniquePtr<ModuleRegistrar> m_moduleRegistrar;
        core::UniquePtr<plugins::PluginRegistry> m_pluginRegistry;
        Engine* m_engine = nullptr;
        core::Ref<core::CancelToken> m_quit;
        ScreenshotCapture m_screenshot;
        ScreenshotOptions m_screenshotOptions;
        u64 m_frameCounter = 0;
        // The scene the next rendered frame draws out of the window (PrewarmScene).
        scene::SceneHandle m_prewarmScene;
        u32 m_shotsTaken = 0;
        bool m_exitAfterShots = false;
        // The pending readback belongs to the automatic schedule.
        bool m_scheduledReadback = false;
        // Some scheduled shot was not captured or not written.
        bool m_scheduledShotFailed = false;
        bool m_timedEnd = false;
        bool m_profilerArmed = false;
        bool m_showProfilerOverlay = false;
        core::UniquePtr<ProfilerOverlayController> m_profilerOverlay;
        f32 m_exitAfterSeconds = 0.0f;
        f32 m_elapsed = 0.0f;
        NetworkSettings m_networkSettings;
        scene::SceneSubsystem* m_scenes = nullptr;
        core::UniquePtr<core::RuntimeRoot> m_runtimeRoot;
        // Numbers the further games: the first AddGame makes "Game 2".
        u32 m_gameCounter = 1;
        runtime::Game m_game;
        // Declared after the main game: destroyed before it, as they were made after it.
        core::Array<core::UniquePtr<runtime::Game>> m_extraGames;
    };
} // namespace player
