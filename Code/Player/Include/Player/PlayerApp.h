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

namespace core
{
    class AssetEntry;
    class AssetCatalog;
    class LayeredAssetCatalog;
} // namespace core

namespace player
{
    class UserSettingsFile;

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
        // Starts the game with its startup scene when the project names one.
        void Start(Engine& engine) override;
        // Stops the game.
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

    private:
        bool LoadProjectFolder(Engine& engine);
        bool LoadDistribution(Engine& engine);
        void LoadPlugins();
        // Binds the project's default input map to the main game's evaluator.
        void BindInputMap();
        // A new scene of the main game read from the entry's sidecar; null when it does not read.
        scene::Scene* LoadStartupScene(core::AssetEntry& entry);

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
        bool m_distribution = false;
        bool m_loaded = false;
    };
} // namespace player
