#pragma once
// PlayerApp: the player's application. It mounts the project (a project folder with Project.xml,
// or a distribution with Content.pak and player.xml beside it), reads its settings, builds the
// asset catalogs, loads the project's plugins and starts the game. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Player/Application.h"
#include "Player/PlayerPaths.h"
#include "Plugins/PluginManifest.h"
#include "Project/ProjectSettings.h"
#include "Runtime/Game.h"
#include "Scene/Handles.h"

namespace core
{
    class AssetEntry;
    class AssetCatalog;
    class LayeredAssetCatalog;
} // namespace core

namespace core
{
    struct Transform;
} // namespace core

namespace gui
{
    class Node;
    class ProgressBar;
} // namespace gui

namespace render
{
    class RenderQualityLevels;
    struct RenderQualityLevelEntry;
} // namespace render

namespace player
{
    class UserSettingsFile;

    // The local transform of the camera the player adds to a scene without one.
    core::Transform DefaultCameraTransform();
    // Adds the entity "PlayerCamera" with the default transform and a render camera component at
    // its defaults, unless the scene has no camera storage (no render module) or holds a camera
    // that is not being removed (neither the component nor its entity). Nothing for a null scene.
    void EnsureDefaultCamera(scene::Scene* scene);

    // How far the game script's compile has come, from 0 to 1, counted in parts: the backend's
    // making, each step asked of the compile checker (configuring a fresh checker, each check; one
    // at least) and the compile after the check. The part under way creeps towards its end over
    // partSeconds without reaching it, so the bar moves through a long check and stops short of
    // what is not done.
    f32 ScriptCompileFraction(bool made, u32 stepsAsked, u32 stepsAnswered, f64 partSeconds);

    // One line of the development library list.
    struct PluginDevLibrary
    {
        WideString pluginId;
        plugins::PluginPartKind kind = plugins::PluginPartKind::Engine;
        WideString libraryPath;
    };

    // The lines of the list text: trimmed, "id|kind|path" with an exact kind name; others skipped.
    core::Array<PluginDevLibrary> ParsePluginDevLibraries(StringView text);
    // The list "<project>/.cache/plugins-dev/plugin-libraries.txt"; empty when it does not read.
    core::Array<PluginDevLibrary> ReadPluginDevLibraries(StringView projectPath);
    // The development list a loaded project may use: read for a project folder, never for a
    // distribution (the list names native libraries).
    core::Array<PluginDevLibrary> DevelopmentLibraries(StringView projectPath, bool distribution);
    // Reads "<folder>/Plugin.xml": NotFound when it does not open, else the manifest reader's result.
    core::ErrorCode ReadPluginFolderManifest(StringView folder, plugins::PluginManifest& manifest);

    class PlayerApp final : public App
    {
    public:
        // Takes the options over.
        explicit PlayerApp(PlayerOptions&& options);
        ~PlayerApp() override;

        // Mounts the project, reads its settings, builds the catalogs and loads its plugins; asks
        // for exit code 1 when the project is neither form or does not read.
        void LoadProject(Engine& engine) override;
        // BGRA8 sRGB, two images, FIFO, pre-rotation allowed.
        RenderWindowDesc GetSwapChainDesc() override;
        // Starts the game: input map, user settings, quality, audio buses, and the load of the
        // startup scene when the project names one (or asks for exit code 1 when it cannot).
        void Start(Engine& engine) override;
        // The framework's frame, the startup scene's activation once its load is done, and the
        // --exit-after timer.
        void Update(Engine& engine, f32 dt) override;
        // Counts the frames the loading screen is presented in; says once how long after the
        // startup scene began running its first frame was presented.
        void FramePresented(Engine& engine) override;
        // Gives the scene a camera when it has none, starts it and makes it the active scene.
        void ActivateScene(scene::Scene* scene) override;
        // Binds the default input map again when it changed on disk.
        void OnAssetsChanged(const core::AssetChangeSet& changes) override;
        // Writes the audio buses into the user settings while the audio engine still exists,
        // then stops the game and the active scene.
        void OnShutdown(Engine& engine) override;
        // Releases the catalog's hold on the resource manager, then the framework's shutdown.
        void Shutdown(Engine& engine) override;

        // Reads the user's settings file of this project (made on first use) from the user folder.
        void LoadUserSettings();
        // Writes the user's settings file; false when it could not be written.
        bool SaveUserSettings();
        // "<project name>.user.settings.xml", the name made one path component.
        WideString UserSettingsFileName() const;
        // The user's settings of this project; null before Start.
        UserSettingsFile* UserSettings() const { return m_userSettings.Get(); }

        const project::ProjectSettings& Settings() const { return m_settings; }
        const PlayerOptions& Options() const { return m_options; }
        // True after LoadProject found a distribution.
        bool IsDistribution() const { return m_distribution; }
        // The catalog asset names resolve in: the content catalog (folder) or the pack's.
        core::AssetCatalog* NameCatalog() const { return m_nameCatalog; }

        // The scene that runs; null before the startup scene is active or once it is gone.
        scene::Scene* ActiveScene() const { return m_activeScene.Resolve(); }
        // True from the start of the startup scene's load until an update finds it done.
        bool IsActivationPending() const { return m_activationPending; }
        // The loading screen's root while it shows (the project's document or the engine's own).
        gui::Node* LoadingScreen() const { return m_loadingScreen.Get(); }
        // The load's fraction done, clamped to 0..1 (NaN 0), to the engine's bar or to the GUI
        // value "bootProgress"; nothing while no loading screen shows.
        void SetBootProgress(f32 fraction);
        // The offered quality levels, attached to the main game while it runs (the render
        // module's quality facade finds them there); owned.
        render::RenderQualityLevels& QualityLevels() { return *m_qualityLevels; }

    private:
        bool IsStartupLoading() const override { return m_activationPending; }
        bool LoadProjectFolder(Engine& engine);
        bool LoadDistribution(Engine& engine);
        void LoadPlugins();
        // Binds the project's default input map to the main game's evaluator.
        void BindInputMap();
        // Runs the project's startup script class as the game script; an Error when it names one
        // that does not load or has no source.
        void StartStartupScript(runtime::Game& game);
        // The quality levels, the chosen level applied to the render subsystem.
        void StartQuality();
        // A level chosen through the list: applied, stored in the user settings and written.
        void OnQualityChosen(const render::RenderQualityLevelEntry& level);
        // The project's bus layout applied to the audio engine.
        void ApplyBusLayout();
        // The user's bus volumes and mutes applied to the audio engine.
        void ApplyUserAudio();
        // The project's UI fonts and theme sheets to the GUI (with a log line about the default font).
        void StartGuiFonts();
        // Hands the project's render size and fit to the framework: a size the device cannot draw
        // is named once and the window's size is drawn instead.
        void StartRenderSize(Engine& engine);
        // Begins the startup scene's load; false when it failed at once.
        bool BeginStartupLoad(core::AssetEntry& entry);
        // Begins the load of the startup scene Start found; on failure hides the loading screen,
        // reports it and asks for exit code 1 (false).
        bool BeginStartupScene(Engine& engine);
        // Starts compiling the startup script on a thread of its own; false when there is no
        // script to compile that way (the ordinary path then reports it).
        bool BeginScriptCompile(runtime::Game& game);
        // Launches the game script once its compile is done (true); moves the bar meanwhile. A call
        // while the compile runs waits for its end up to about one display refresh after the last.
        bool FinishScriptCompile();
        // Waits for a compile still running and drops its script (shutdown).
        void JoinScriptCompile();
        // Ends the running compile's check at once (a quit), so that the compile ends soon.
        void EndScriptCheck();
        // The device's deferred pipeline creation on or off.
        void DeferPipelines(Engine& engine, bool deferred);
        // The bar at that fraction of the step spanning begin..end of the whole wait.
        void ShowStep(f32 begin, f32 end, f32 fraction);
        // The startup scene's failure, with its document's path and why it did not read.
        void ReportSceneFailure(core::AssetEntry& entry, core::ErrorCode error) const;
        // Activates the startup scene once its load is done.
        void CheckStartupScene(Engine& engine);
        // The project's loading document on the overlays layer; false when none showed.
        bool ShowProjectLoadingScreen();
        // The project's loading screen, else the engine's own.
        void ShowLoadingScreen();
        // Takes the loading screen off the overlays layer and forgets it; says how long it showed.
        void HideLoadingScreen();

        PlayerOptions m_options;
        project::ProjectSettings m_settings;
        core::UniquePtr<core::FileSystem> m_projectFileSystem;
        core::UniquePtr<core::PackFileSystem> m_contentPack;
        core::UniquePtr<core::FileSystem> m_contentFileSystem;
        core::UniquePtr<core::FileSystem> m_cookedFileSystem;
        core::UniquePtr<core::AssetCatalog> m_contentCatalog;
        core::UniquePtr<core::AssetCatalog> m_cookedCatalog;
        core::UniquePtr<core::LayeredAssetCatalog> m_layeredCatalog;
        core::AssetCatalog* m_nameCatalog = nullptr;
        core::UniquePtr<UserSettingsFile> m_userSettings;
        core::UniquePtr<render::RenderQualityLevels> m_qualityLevels;
        runtime::PendingSceneLoad m_startupLoad;
        // The scene being loaded, to tell whether it still exists when the load is done.
        scene::SceneHandle m_startupScene;
        WideString m_sceneName;
        // The loading screen shown while the startup scene loads; the bar only for the engine's own.
        core::Ref<gui::Node> m_loadingScreen;
        gui::ProgressBar* m_loadingProgressBar = nullptr;
        // The tick count when the loading screen was shown, and the frames presented with it.
        i64 m_loadingShownAt = 0;
        u32 m_loadingFrames = 0;
        // The ticks of the first, the second and the latest loading frame presented, and the
        // longest wait before one (from the screen's showing for the first).
        i64 m_loadingFirstFrameAt = 0;
        i64 m_loadingSecondFrameAt = 0;
        i64 m_loadingLastFrameAt = 0;
        i64 m_loadingLongestWait = 0;
        // The tick count when the application was made, the start of the run for the log.
        i64 m_madeAt = 0;
        scene::SceneHandle m_activeScene;
        struct ScriptCompile;
        core::UniquePtr<ScriptCompile> m_scriptCompile;
        // The startup scene Start found, until its load begins (after the game script launched).
        core::AssetEntry* m_startupEntry = nullptr;
        // The bar's shares of the compile and the out-of-sight drawing (0 when not in steps).
        f32 m_scriptShare = 0.0f;
        f32 m_prewarmShare = 0.0f;
        // The most deferred pipelines seen pending at once, for the bar.
        u32 m_prewarmPipelines = 0;
        // Frames presented while the pipelines were deferred, and the count the last update saw.
        u32 m_prewarmFrames = 0;
        u32 m_prewarmFramesSeen = 0;
        bool m_pipelinesDeferred = false;
        f32 m_exitTimer = 0.0f;
        // --exit-after has asked for the end once.
        bool m_exitRequested = false;
        // Frame time since the startup scene began running (--exit-after-running).
        f32 m_runningTimer = 0.0f;
        // The tick count when the startup scene began running; 0 once its first frame was presented.
        i64 m_runningSince = 0;
        bool m_activationPending = false;
        // The startup scene's prewarm was asked for (or found not wanted) once its load was done.
        bool m_prewarmAsked = false;
        bool m_distribution = false;
        bool m_loaded = false;
    };
} // namespace player
