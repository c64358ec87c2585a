#include "Player/PlayerApp.h"
#include "Player/UserSettings.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Text/NumberText.h"
#include "Core/Threading/Thread.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Audio/AudioAssets.h"
#include "Audio/AudioEngine.h"
#include "Fonts/FontResource.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiSystem.h"
#include "GameGui/LoadingScreen.h"
#include "Gui/Gui.h"
#include "Gui/Widgets/Ranges.h"
#include "Input/InputActions.h"
#include "Input/InputMap.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Runtime/SaveSlot.h"
#include "Scene/Prefabs.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Script/ScriptClass.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Player/Engine.h"
#include "Audio/AudioSubsystem.h"
#include "Player/QualityLevels.h"
#include "Plugins/PluginRegistry.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Core/RenderSubsystem.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <atomic>
#include <cmath>

namespace player
{
    // The startup game script's backend made and its source compiled on a thread of its own while
    // the loading screen is presented; the class keeps the source alive, the making is the game's.
    struct PlayerApp::ScriptCompile
    {
        core::Ref<script::ScriptClass> startup;
        script::BackendMaking* making = nullptr;
        core::Array<script::ScriptInclude> includes;
        core::Thread thread;
        // The making returned (the check and the compile follow).
        std::atomic<bool> made{false};
        std::atomic<bool> done{false};
        // Set with done under the mutex, so that a loading frame that waits for the compile wakes
        // as soon as it ends.
        core::Mutex doneMutex;
        core::ConditionVariable doneSignal;
        // When the last loading frame's wait ended (counter ticks).
        i64 pacedAt = 0;

        // Waits until the compile is done or about one display refresh has passed since the last
        // wait ended, whichever comes first; true when done.
        bool AwaitDone();
        core::ErrorCode result = core::ErrorCode::Ok;
        i64 startedAt = 0;
        // The parts done when last looked at, since when (counter ticks), and the bar shown.
        u32 partsDone = 0;
        i64 partSince = 0;
        f32 shown = 0.0f;
    };

    namespace
    {
        // A loading frame during the compile waits for its end at most this long after the previous
        // frame's wait (about one display refresh): the frames go on without taking a core from it.
        constexpr f64 kCompileFrameSeconds = 0.016;
        // The largest development library list read (a list of library paths).
        constexpr i64 kDevListLimit = 1 << 20;
        // The loading bar's share of each step that holds the wait apart from the loads: the game
        // script's compile and the scene's drawing out of sight (0 for a step that does not happen).
        constexpr f32 kScriptShare = 0.25f;
        constexpr f32 kPrewarmShare = 0.3f;
        // The compile's part under way creeps towards its end with this time constant (seconds),
        // up to this much of the part: the bar moves while a part runs and never shows it done.
        constexpr f64 kScriptCreepSeconds = 0.75;
        constexpr f64 kScriptCreepReach = 0.9;
        // The frames the drawing out of sight may take in steps before the rest is made at once.
        constexpr u32 kMaxPrewarmFrames = 600;

        // ENGINE_SCRIPT_BINDING_PAUSE_MS: milliseconds the game script's backend waits at each
        // step of its binding, so that a test can quit while it binds; 0 (none) unless a whole
        // number of at most a second.
        u32 BindingPauseFromEnvironment()
        {
            char text[16] = {};
            const usize length = platform::GetEnvironment("ENGINE_SCRIPT_BINDING_PAUSE_MS", text, sizeof(text));
            if (length == 0 || length > 4)
                return 0;
            u32 milliseconds = 0;
            for (usize i = 0; i < length; ++i)
            {
                if (text[i] < '0' || text[i] > '9')
                    return 0;
                milliseconds = milliseconds * 10 + u32(text[i] - '0');
            }
            return milliseconds <= 1000 ? milliseconds : 0;
        }

        bool IsTrimmed(char c)
        {
            return c == ' ' || (c >= 9 && c <= 13);
        }

        StringView Trim(StringView text)
        {
            usize begin = 0;
            usize end = text.Size();
            while (begin < end && IsTrimmed(text[begin]))
                ++begin;
            while (end > begin && IsTrimmed(text[end - 1]))
                --end;
            return text.SubStr(begin, end - begin);
        }

        usize FindChar(StringView text, char c, usize from)
        {
            for (usize i = from; i < text.Size(); ++i)
            {
                if (text[i] == c)
                    return i;
            }
            return text.Size();
        }

        // Whether the scene's document could be one (a scene header, binary or XML). Other bytes,
        // another XML document among them, are not handed to the reader; the player names the file
        // and says it is none. A missing document passes: the load names it as missing.
        bool MayBeSceneDocument(core::AssetEntry& entry)
        {
            core::UniquePtr<core::Stream> stream = entry.OpenSidecar("scene");
            if (!stream)
                return true;
            return scene::MayBeSceneDocument(*stream);
        }

        // Documents the catalog's scan could not read are not in it: what refers to them finds
        // nothing, so each is named once, with the folder it lies in.
        void ReportUnreadableDocuments(const core::AssetCatalog& catalog, StringView folder)
        {
            for (const WideString& path : catalog.UnreadableDocuments())
                core::Log(core::LogLevel::Warning, "Player",
                          "asset document '{}/{}' does not read (its header is damaged or cut short): what refers to it "
                          "goes without it",
                          folder, path.View());
        }
    } // namespace

    f32 ScriptCompileFraction(bool made, u32 stepsAsked, u32 stepsAnswered, f64 partSeconds)
    {
        // A check not asked yet counts as one step to come.
        const u32 steps = stepsAsked > 0 ? stepsAsked : 1;
        const u32 answered = stepsAnswered < steps ? stepsAnswered : steps;
        const f64 parts = 1.0 + static_cast<f64>(steps) + 1.0;
        const f64 done = made ? 1.0 + static_cast<f64>(answered) : 0.0;
        const f64 seconds = std::isfinite(partSeconds) && partSeconds > 0.0 ? partSeconds : 0.0;
        const f64 creep = kScriptCreepReach * (1.0 - std::exp(-seconds / kScriptCreepSeconds));
        return static_cast<f32>((done + creep) / parts);
    }

    core::Array<PluginDevLibrary> ParsePluginDevLibraries(StringView text)
    {
        core::Array<PluginDevLibrary> libraries;
        usize start = 0;
        while (start <= text.Size())
        {
            usize end = FindChar(text, '\n', start);
            StringView line = Trim(text.SubStr(start, end - start));
            start = end + 1;
            usize first = FindChar(line, '|', 0);
            if (first == line.Size())
                continue;
            usize second = FindChar(line, '|', first + 1);
            if (second == line.Size())
                continue;
            plugins::PluginPartKind kind;
            if (!plugins::ParsePartKind(line.SubStr(first + 1, second - first - 1), kind))
                continue;
            PluginDevLibrary library;
            library.pluginId = WideString(line.SubStr(0, first));
            library.kind = kind;
            library.libraryPath = WideString(line.SubStr(second + 1, line.Size() - second - 1));
            libraries.PushBack(std::move(library));
        }
        return libraries;
    }

    core::Array<PluginDevLibrary> ReadPluginDevLibraries(StringView projectPath)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        WideString folder = core::JoinPath(projectPath, ".cache/plugins-dev", allocator);
        WideString path = core::JoinPath(folder.View(), "plugin-libraries.txt", allocator);
        core::FileStream stream(path.View(), core::FileMode::Read);
        if (!stream.IsOpen())
            return core::Array<PluginDevLibrary>();
        i64 size = stream.Size();
        if (size <= 0 || size > kDevListLimit)
            return core::Array<PluginDevLibrary>();
        core::Array<char> text(allocator);
        text.Resize(static_cast<usize>(size));
        if (stream.Read(text.Data(), static_cast<u64>(size)) != static_cast<u64>(size))
            return core::Array<PluginDevLibrary>();
        return ParsePluginDevLibraries(StringView(text.Data(), text.Size()));
    }

    core::Array<PluginDevLibrary> DevelopmentLibraries(StringView projectPath, bool distribution)
    {
        if (distribution)
            return core::Array<PluginDevLibrary>();
        return ReadPluginDevLibraries(projectPath);
    }

    core::ErrorCode ReadPluginFolderManifest(StringView folder, plugins::PluginManifest& manifest)
    {
        WideString path = core::JoinPath(folder, "Plugin.xml", core::DefaultAllocator());
        core::FileStream stream(path.View(), core::FileMode::Read);
        if (!stream.IsOpen())
            return core::ErrorCode::NotFound;
        return plugins::ReadManifest(stream, manifest);
    }

    namespace
    {
        // Why one side of a fixed render size cannot be drawn, read as the framework reads it (a
        // value past 2^31 - 1 is negative there); empty when it can. Both sides 0 is no fixed size.
        WideString RenderSideProblem(u32 value, u32 other, u32 largest)
        {
            if (value == 0 && other != 0)
                return WideString("a fixed size needs both sides");
            if (static_cast<i32>(value) < 0)
                return WideString("a side is at least 1 px");
            if (largest != 0 && value > largest)
                return WideString::Format("past the graphics device's largest image side, {} px", largest);
            return WideString();
        }
    } // namespace

    PlayerApp::PlayerApp(PlayerOptions&& options)
        : m_options(std::move(options)),
          m_qualityLevels(core::MakeUnique<render::RenderQualityLevels>(core::DefaultAllocator())),
          m_madeAt(platform::PerformanceCounter())
    {
    }

    PlayerApp::~PlayerApp()
    {
        // A run still going ends here, while the player is whole.
        EndRun();
        if (m_scriptCompile)
        {
            EndScriptCheck();
            m_scriptCompile->thread.Join();
        }
        // The catalogs go before the mounts they read.
        m_layeredCatalog.Reset();
        m_contentCatalog.Reset();
        m_cookedCatalog.Reset();
    }

    void PlayerApp::LoadProject(Engine& engine)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        if (m_options.projectMount)
            m_projectFileSystem = std::move(m_options.projectMount);
        else
            m_projectFileSystem =
                core::MakeUnique<core::DirectoryFileSystem>(allocator, m_options.projectPath.View(), allocator);
        if (!m_projectFileSystem)
        {
            engine.RequestExit(1);
            return;
        }
        bool loaded = false;
        if (m_options.contentPack || m_projectFileSystem->Exists("Content.pak"))
            loaded = LoadDistribution(engine);
        else if (!m_projectFileSystem->Exists("Project.xml"))
            core::Log(core::LogLevel::Error, "Player", "'{}' is neither a project (Project.xml) nor a dist (Content.pak)",
                      m_options.projectPath.View());
        else
            loaded = LoadProjectFolder(engine);
        if (!loaded)
        {
            engine.RequestExit(1);
            return;
        }
        m_loaded = true;
        App::LoadProject(engine);
        resource::ResourceManager* resources = Resources();
        if (m_layeredCatalog && resources != nullptr)
            m_layeredCatalog->SetFilter([resources](StringView typeNamespace, StringView typeName) {
                return resources->AcceptsSource(typeNamespace, typeName);
            });
        LoadPlugins();
    }

    bool PlayerApp::LoadProjectFolder(Engine&)
    {
        WideString problem;
        if (ReadProjectSettingsFile(*m_projectFileSystem, m_settings, "Project.xml", problem) != core::ErrorCode::Ok)
        {
            core::Log(core::LogLevel::Error, "Player", "project manifest at '{}' is unreadable", m_options.projectPath.View());
            core::Log(core::LogLevel::Error, "Player", "'Project.xml': {}", problem.View());
            return false;
        }
        core::Allocator* allocator = core::DefaultAllocator();
        WideString content = core::JoinPath(m_options.projectPath.View(), "Content", allocator);
        WideString cooked = core::JoinPath(m_options.projectPath.View(), "Cooked", allocator);
        m_contentFileSystem = core::MakeUnique<core::DirectoryFileSystem>(allocator, content.View(), allocator);
        m_cookedFileSystem = core::MakeUnique<core::DirectoryFileSystem>(allocator, cooked.View(), allocator);
        if (!m_contentFileSystem || !m_cookedFileSystem)
            return false;
        core::TypeRegistry& types = core::TypeRegistry::Get();
        core::FactoryRegistry& factories = core::FactoryRegistry::Get();
        m_contentCatalog = core::MakeUnique<core::AssetCatalog>(allocator, allocator, m_contentFileSystem.Get(),
                                                                core::SerializerFactory(&xml::XmlSerializerFactory),
                                                                ".xasset", factories, types);
        m_cookedCatalog = core::MakeUnique<core::AssetCatalog>(allocator, allocator, m_cookedFileSystem.Get(),
                                                               core::SerializerFactory(&core::BinarySerializerFactory),
                                                               ".rasset", factories, types);
        if (!m_contentCatalog || !m_cookedCatalog)
            return false;
        ReportUnreadableDocuments(*m_cookedCatalog, "Cooked");
        ReportUnreadableDocuments(*m_contentCatalog, "Content");
        m_layeredCatalog =
            core::MakeUnique<core::LayeredAssetCatalog>(allocator, m_cookedCatalog.Get(), m_contentCatalog.Get());
        if (!m_layeredCatalog)
            return false;
        // Source assets answer for every type until the resource manager installs its own filter.
        m_layeredCatalog->SetFilter([](StringView, StringView) { return true; });
        m_nameCatalog = m_contentCatalog.Get();
        SetWatchedProjectSource(m_layeredCatalog.Get());
        // The development layout reloads what the editor or the cooker writes while it runs.
        WatchCatalog(*m_cookedCatalog);
        WatchCatalog(*m_contentCatalog);
        // Scenes are found where the startup scene is: a scene document has no resource factory,
        // so the loading catalog leaves the content catalog's scenes out.
        SetProjectSourceOverride(m_nameCatalog);
        return true;
    }

    bool PlayerApp::LoadDistribution(Engine&)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        if (m_options.contentPack)
            m_contentPack = std::move(m_options.contentPack);
        else
        {
            WideString pack = core::JoinPath(m_options.projectPath.View(), "Content.pak", allocator);
            m_contentPack = core::MakeUnique<core::PackFileSystem>(allocator, pack.View(), allocator);
        }
        if (!m_contentPack || !m_contentPack->IsMounted())
        {
            core::Log(core::LogLevel::Error, "Player", "dist at '{}' is unreadable", m_options.projectPath.View());
            core::Log(core::LogLevel::Error, "Player", "'Content.pak' does not mount");
            return false;
        }
        WideString problem;
        const core::ErrorCode manifest = ReadProjectSettingsFile(*m_projectFileSystem, m_settings, "player.xml", problem);
        if (manifest != core::ErrorCode::Ok)
        {
            core::Log(core::LogLevel::Error, "Player", "dist at '{}' is unreadable", m_options.projectPath.View());
            core::Log(core::LogLevel::Error, "Player", "'player.xml': {}",
                      manifest == core::ErrorCode::NotFound ? StringView("there is none") : problem.View());
            return false;
        }
        m_cookedCatalog = core::MakeUnique<core::AssetCatalog>(
            allocator, allocator, m_contentPack.Get(), core::SerializerFactory(&core::BinarySerializerFactory), ".rasset",
            core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        if (!m_cookedCatalog)
            return false;
        ReportUnreadableDocuments(*m_cookedCatalog, "Content.pak");
        m_nameCatalog = m_cookedCatalog.Get();
        m_distribution = true;
        core::Log(core::LogLevel::Info, "Player", "dist mode ({} pak entries)", static_cast<u64>(m_contentPack->EntryCount()));
        SetProjectSource(m_cookedCatalog.Get());
        SetProjectSourceOverride(m_nameCatalog);
        return true;
    }

    void PlayerApp::LoadPlugins()
    {
        // Part libraries load only from inside the project folder.
        plugins::PluginRegistry* registry = CreatePluginRegistry(m_options.projectPath.View());
        if (registry == nullptr)
            return;
        core::Array<PluginDevLibrary> libraries = DevelopmentLibraries(m_options.projectPath.View(), m_distribution);
        core::Allocator* allocator = core::DefaultAllocator();
        for (const plugins::ProjectPluginEntry& entry : m_settings.plugins)
        {
            if (entry.path.IsEmpty())
                continue;
            WideString folder = core::JoinPath(m_options.projectPath.View(), entry.path.View(), allocator);
            core::Ref<plugins::PluginManifest> manifest = core::MakeRef<plugins::PluginManifest>(allocator, allocator);
            if (!manifest || ReadPluginFolderManifest(folder.View(), *manifest) != core::ErrorCode::Ok ||
                manifest->id.View() != entry.id.View())
            {
                core::Log(core::LogLevel::Warning, "Plugins", "plugin '{}': '{}' holds no Plugin.xml of that id",
                          entry.id.View(), entry.path.View());
                continue;
            }
            core::Array<plugins::PluginPartLibrary> parts;
            for (const PluginDevLibrary& library : libraries)
            {
                if (library.pluginId.View() != entry.id.View() ||
                    !plugins::HostLoadsPart(plugins::PluginHostKind::Player, library.kind) || library.libraryPath.IsEmpty())
                    continue;
                plugins::PluginPartLibrary part;
                part.kind = library.kind;
                part.path = library.libraryPath;
                parts.PushBack(std::move(part));
            }
            registry->AddFolder(std::move(manifest), parts.AsSpan());
        }
        if (registry->AddLinkedManifests(core::Span<const plugins::LinkedPluginManifest>()) != core::ErrorCode::Ok)
            core::Log(core::LogLevel::Error, "Plugins", "a plugin linked into this build has a manifest that does not read");
        plugins::PluginResolveResult result = registry->Resolve(m_settings.plugins.AsSpan());
        for (const WideString& id : result.loaded)
            core::Log(core::LogLevel::Info, "Plugins", "plugin '{}' loaded ({})", id.View(),
                      plugins::HostKindName(registry->HostKind()));
        for (const plugins::PluginRefusal& refusal : result.refused)
            core::Log(core::LogLevel::Warning, "Plugins", "{}; its entry and settings are kept", refusal.reason.View());
    }

    void PlayerApp::Start(Engine& engine)
    {
        if (m_nameCatalog == nullptr || Scenes() == nullptr)
            return;
        // The shader host named the unusable pack and why; with nothing to draw with the run ends
        // as one whose startup scene does not read.
        if (Render() != nullptr && Render()->ShaderHost().HasFailed())
        {
            engine.RequestExit(1);
            return;
        }
        core::AssetEntry* startup = nullptr;
        if (!m_options.sceneName.IsEmpty())
        {
            startup = m_nameCatalog->FindByPath(m_options.sceneName.View());
            if (startup == nullptr)
            {
                core::Log(core::LogLevel::Error, "Player", "--scene '{}' did not resolve", m_options.sceneName.View());
                engine.RequestExit(1);
                return;
            }
        }
        else
        {
            if (!m_settings.defaultSceneId.IsNil())
                startup = m_nameCatalog->FindByGuid(m_settings.defaultSceneId);
            if (startup == nullptr && !m_settings.defaultScene.IsEmpty())
                startup = m_nameCatalog->FindByPath(m_settings.defaultScene.View());
        }
        BindInputMap();
        LoadUserSettings();
        StartQuality();
        ApplyBusLayout();
        ApplyUserAudio();
        StartGuiFonts();
        StartRenderSize(engine);
        SetOrientation(static_cast<i32>(m_settings.orientation));
        // The loading screen reaches the window before the steps that hold the main thread: the
        // game script's compilation, the scene document's read and the first loading frames.
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        const bool presents = device != nullptr && !device->IsHeadless() && Render() != nullptr && Render()->HasComposer();
        if (startup != nullptr)
        {
            m_sceneName = startup->BasePath();
            ShowLoadingScreen();
            engine.PresentWindows();
        }
        // Frames go on through the wait unless they must repeat exactly: the compile runs on a
        // thread of its own on every device (a check that waits on its checker holds no frame, and
        // the timers see the wait as frame time); on a device that shows frames the out-of-sight
        // drawing's pipelines are made on workers too, its first draws spread over frames.
        const bool shows = presents && device->backendKind != static_cast<u32>(rhi::BackendKind::Null);
        const bool inFrames = startup != nullptr && !engine.RepeatableFrames();
        m_prewarmShare = inFrames && shows ? kPrewarmShare : 0.0f;
        m_scriptShare = 0.0f;
        runtime::Game& game = MainGame();
        if (game.State() == core::RuntimeState::Created)
            game.Start();
        game.LoadSave(runtime::SavePathFor(m_settings.name.View(), core::DefaultAllocator()).View());
        if (!(inFrames && BeginScriptCompile(game)))
            StartStartupScript(game);
        if (startup == nullptr)
        {
            // A project that names a default scene expects it to run; saying which name failed
            // tells a broken reference from a game that boots through its script.
            if (!m_settings.defaultSceneId.IsNil())
                core::Log(core::LogLevel::Warning, "Player", "defaultSceneId {} did not resolve", m_settings.defaultSceneId);
            if (!m_settings.defaultScene.IsEmpty())
                core::Log(core::LogLevel::Warning, "Player", "defaultScene '{}' did not resolve",
                          m_settings.defaultScene.View());
            core::Log(core::LogLevel::Info, "Player", "no startup scene - the game script owns boot");
            return;
        }
        m_startupEntry = startup;
        m_activationPending = true;
        // With the compile still running the scene's load begins once the script has launched.
        if (!m_scriptCompile)
            BeginStartupScene(engine);
    }

    bool PlayerApp::BeginStartupScene(Engine& engine)
    {
        core::AssetEntry* startup = m_startupEntry;
        m_startupEntry = nullptr;
        if (startup == nullptr || !BeginStartupLoad(*startup))
        {
            m_activationPending = false;
            DeferPipelines(engine, false);
            HideLoadingScreen();
            if (startup != nullptr)
                ReportSceneFailure(*startup, m_startupLoad.error);
            engine.RequestExit(1);
            return false;
        }
        m_startupScene = scene::Scene::HandleOf(m_startupLoad.scene);
        ShowStep(m_scriptShare, 1.0f - m_prewarmShare, 0.0f);
        return true;
    }

    bool PlayerApp::ScriptCompile::AwaitDone()
    {
        const f64 frequency = static_cast<f64>(platform::PerformanceFrequency());
        const i64 until = pacedAt + static_cast<i64>(kCompileFrameSeconds * frequency);
        doneMutex.Lock();
        for (i64 now = platform::PerformanceCounter(); !done.load(std::memory_order_acquire) && now < until;
             now = platform::PerformanceCounter())
            doneSignal.WaitFor(doneMutex, static_cast<f64>(until - now) / frequency);
        doneMutex.Unlock();
        pacedAt = platform::PerformanceCounter();
        return done.load(std::memory_order_acquire);
    }

    bool PlayerApp::BeginScriptCompile(runtime::Game& game)
    {
        resource::ResourceManager* resources = Resources();
        if (m_settings.startupScriptId.IsNil() || resources == nullptr)
            return false;
        core::Ref<resource::ResourceHandle> handle =
            resources->Load(*core::TypeInfoOf<script::ScriptClass>(), m_settings.startupScriptId);
        core::Ref<script::ScriptClass> startup(handle ? core::Cast<script::ScriptClass>(handle->Instance()) : nullptr);
        // A missing script is reported by the ordinary path.
        if (!startup || startup->source.IsEmpty())
            return false;
        core::UniquePtr<ScriptCompile> compile = core::MakeUnique<ScriptCompile>(core::DefaultAllocator());
        if (!compile)
            return false;
        // The bar creeps from here: the backend's making is part of the wait.
        compile->startedAt = platform::PerformanceCounter();
        compile->partSince = compile->startedAt;
        compile->pacedAt = compile->startedAt;
        compile->making = game.PrepareGameScript(startup->sourceName.View());
        if (compile->making == nullptr)
            return true;
        compile->startup = startup;
        const u32 pause = BindingPauseFromEnvironment();
        if (pause > 0)
        {
            compile->making->SetBindingPause(pause);
            core::Log(core::LogLevel::Info, "Player",
                      "ENGINE_SCRIPT_BINDING_PAUSE_MS: the game script's backend waits {} ms at each step of its binding", pause);
        }
        for (const script::ScriptIncludeFile& include : startup->includes)
            compile->includes.PushBack(script::ScriptInclude{include.path.View(), include.source.View()});
        // Binding the reflected types and making the context take the longest part of the wait:
        // they run on the compile's thread too, so the loading frames go on from the first one.
        // The compile waits on no frame: its checks have their own bounds (the frame's bound is
        // back for the checks the frames ask later).
        auto run = [](ScriptCompile& job) {
            script::ScriptContext* context = job.making->Make();
            job.made.store(true, std::memory_order_release);
            script::ScriptBackend* backend = job.making->Backend();
            if (backend != nullptr)
                script::SetAngelScriptCheckWait(*backend, 0);
            job.result = context != nullptr
                             ? context->LoadSource(job.startup->source.View(), job.startup->sourceName.View(),
                                                   core::Span<const script::ScriptInclude>(job.includes.Data(), job.includes.Size()))
                             : core::ErrorCode::NotFound;
            if (backend != nullptr)
                script::SetAngelScriptCheckWait(*backend, kFrameCheckSeconds);
        };
        ScriptCompile* job = compile.Get();
        compile->thread = core::Thread([job, run] {
            core::SetCurrentThreadName("Script compile");
            run(*job);
            if (script::ScriptBackend* backend = job->making->Backend())
                backend->ReleaseThreadState();
            job->doneMutex.Lock();
            job->done.store(true, std::memory_order_release);
            job->doneSignal.NotifyAll();
            job->doneMutex.Unlock();
        });
        if (!compile->thread.IsJoinable())
        {
            // No thread: the making and the compile run here.
            run(*compile);
            compile->done.store(true, std::memory_order_release);
        }
        m_scriptShare = kScriptShare;
        m_scriptCompile = std::move(compile);
        return true;
    }

    bool PlayerApp::FinishScriptCompile()
    {
        if (!m_scriptCompile)
            return true;
        ScriptCompile& compile = *m_scriptCompile;
        if (!compile.AwaitDone())
        {
            // The parts done so far: the making, then the checker's answered steps.
            const bool made = compile.made.load(std::memory_order_acquire);
            script::ScriptBackend* backend = compile.making != nullptr ? compile.making->Backend() : nullptr;
            const script::AngelScriptCheckSteps steps =
                backend != nullptr ? script::AngelScriptChecks(*backend) : script::AngelScriptCheckSteps{};
            const u32 parts = (made ? 1u : 0u) + steps.answered;
            const i64 now = platform::PerformanceCounter();
            if (parts != compile.partsDone)
            {
                compile.partsDone = parts;
                compile.partSince = now;
            }
            const f64 seconds = static_cast<f64>(now - compile.partSince) / static_cast<f64>(platform::PerformanceFrequency());
            // Steps asked later add parts to do: the bar holds rather than going back.
            const f32 fraction = ScriptCompileFraction(made, steps.asked, steps.answered, seconds);
            compile.shown = fraction > compile.shown ? fraction : compile.shown;
            ShowStep(0.0f, m_scriptShare, compile.shown);
            return false;
        }
        compile.thread.Join();
        // A quit that ended the check as the compile ran has said so: the program quits, the
        // script is neither launched nor a fault.
        if (QuitAsked())
        {
            MainGame().StopGameScript();
            m_scriptCompile.Reset();
            return true;
        }
        core::Array<core::StringView> handlers(core::DefaultAllocator());
        for (const core::WideString& handler : compile.startup->handlers)
            handlers.PushBack(handler.View());
        MainGame().LaunchGameScript(compile.result, compile.startup->sourceName.View(),
                                    core::Span<const core::StringView>(handlers.Data(), handlers.Size()));
        m_scriptCompile.Reset();
        return true;
    }

    void PlayerApp::EndScriptCheck()
    {
        // A quit does not wait for the compile check: the checker is ended and the compile fails at
        // once; nor for the backend's making, which stops between two types. A timed end has said
        // its one Warning already: the stopped binding adds only an Info line.
        const bool timed = m_exitRequested || TimedEnd();
        script::BackendMaking* making = m_scriptCompile ? m_scriptCompile->making : nullptr;
        if (making != nullptr)
            making->Stop(timed ? script::StopReport::Info : script::StopReport::Warning);
        if (script::ScriptBackend* backend = making != nullptr ? making->Backend() : nullptr)
            script::EndAngelScriptChecks(*backend, timed);
    }

    void PlayerApp::JoinScriptCompile()
    {
        if (!m_scriptCompile)
            return;
        EndScriptCheck();
        m_scriptCompile->thread.Join();
        // The compiled module stays unlaunched; stopping the script lets the context go.
        MainGame().StopGameScript();
        m_scriptCompile.Reset();
    }

    void PlayerApp::DeferPipelines(Engine& engine, bool deferred)
    {
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        if (device != nullptr && m_pipelinesDeferred != deferred)
            device->SetDeferredPipelines(deferred);
        m_pipelinesDeferred = deferred;
    }

    void PlayerApp::ShowStep(f32 begin, f32 end, f32 fraction)
    {
        const f32 clamped = fraction > 0.0f ? (fraction < 1.0f ? fraction : 1.0f) : 0.0f;
        SetBootProgress(begin + (end - begin) * clamped);
    }

    bool PlayerApp::ShowProjectLoadingScreen()
    {
        gamegui::GuiSystem* gui = Gui();
        resource::ResourceManager* resources = Resources();
        if (gui == nullptr || resources == nullptr || m_settings.guiLoadingDocumentId.IsNil())
            return false;
        core::Ref<resource::ResourceHandle> handle =
            resources->Load(*core::TypeInfoOf<gamegui::GuiDocument>(), m_settings.guiLoadingDocumentId);
        const auto* document =
            handle ? core::Cast<gamegui::GuiDocument>(handle->Instance()) : nullptr;
        if (document == nullptr)
        {
            core::Log(core::LogLevel::Warning, "Player", "the GUI loading screen did not resolve; the engine's own shows");
            return false;
        }
        gui->GetGui()->GetStore().Set("bootProgress", core::Variant(f64(0.0)));
        m_loadingScreen = gui->ShowDocument(*document);
        return static_cast<bool>(m_loadingScreen);
    }

    void PlayerApp::ShowLoadingScreen()
    {
        m_loadingShownAt = platform::PerformanceCounter();
        m_loadingFrames = 0;
        m_loadingFirstFrameAt = 0;
        m_loadingSecondFrameAt = 0;
        m_loadingLastFrameAt = 0;
        m_loadingLongestWait = 0;
        if (ShowProjectLoadingScreen())
            return;
        gamegui::GuiSystem* gui = Gui();
        if (gui == nullptr)
            return;
        gamegui::LoadingScreenParts parts = gamegui::LoadingScreen::Build(gui->GetAllocator(), gamegui::LoadingScreen::BuiltinLogo());
        m_loadingScreen = parts.root;
        m_loadingProgressBar = parts.progress;
        gui->AddOverlay(m_loadingScreen.Get());
    }

    void PlayerApp::SetBootProgress(f32 fraction)
    {
        gamegui::GuiSystem* gui = Gui();
        if (!m_loadingScreen || gui == nullptr)
            return;
        // The bar keeps its value inside 0..1; the value store gets the same, never a NaN.
        const f64 clamped = fraction > 0.0f ? (fraction < 1.0f ? static_cast<f64>(fraction) : 1.0) : 0.0;
        if (m_loadingProgressBar != nullptr)
            m_loadingProgressBar->SetValue(clamped);
        else
        {
            gui->GetGui()->GetStore().Set("bootProgress", core::Variant(clamped));
            // The bindings on the value run now, not at the next frame's begin: the frame drawn
            // after this update shows this fraction (the last loading frame shows the full bar).
            gui->GetGui()->GetObserverQueue()->Flush();
        }
    }

    void PlayerApp::HideLoadingScreen()
    {
        gamegui::GuiSystem* gui = Gui();
        if (m_loadingScreen && gui != nullptr)
        {
            gui->RemoveOverlay(m_loadingScreen.Get());
            const f64 frequency = static_cast<f64>(platform::PerformanceFrequency());
            const f64 seconds = static_cast<f64>(platform::PerformanceCounter() - m_loadingShownAt) / frequency;
            char text[32];
            usize length = core::FormatFixed(text, sizeof(text), seconds, 2);
            // When the run first showed the screen, how long the bar stood still after that first
            // frame and at most.
            auto format = [frequency](char (&out)[32], i64 ticks) {
                return core::StringView(out, core::FormatFixed(out, sizeof(out), static_cast<f64>(ticks) / frequency, 2));
            };
            char first[32];
            char second[32];
            char wait[32];
            const core::StringView firstText = format(first, m_loadingFirstFrameAt != 0 ? m_loadingFirstFrameAt - m_madeAt : 0);
            const core::StringView secondText =
                format(second, m_loadingSecondFrameAt != 0 ? m_loadingSecondFrameAt - m_loadingFirstFrameAt : 0);
            core::Log(core::LogLevel::Info, "Player",
                      "loading screen shown {} s, in {} presented frame(s); the first {} s into the run, the next {} s after "
                      "it, at most {} s apart",
                      core::StringView(text, length), m_loadingFrames, firstText, secondText, format(wait, m_loadingLongestWait));
        }
        m_loadingScreen.Reset();
        m_loadingProgressBar = nullptr;
    }

    bool PlayerApp::BeginStartupLoad(core::AssetEntry& entry)
    {
        runtime::Game& game = MainGame();
        if (!MayBeSceneDocument(entry))
        {
            m_startupLoad = runtime::PendingSceneLoad();
            m_startupLoad.failed = true;
            m_startupLoad.error = core::ErrorCode::NotSupported;
            return false;
        }
        resource::ResourceManager* resources = Resources();
        if (resources != nullptr)
        {
            m_startupLoad = game.BeginSceneLoad(entry, *resources);
            return !m_startupLoad.Failed();
        }
        // Without a resource manager only the document is read; there is nothing to wait for.
        m_startupLoad = runtime::PendingSceneLoad();
        scene::Scene* created = game.CreateScene(entry.Name(), false);
        if (created == nullptr)
        {
            m_startupLoad.error = core::ErrorCode::OutOfMemory;
            return false;
        }
        m_startupLoad.error = scene::LoadSceneStream(entry, *created);
        if (m_startupLoad.error != core::ErrorCode::Ok)
        {
            game.DestroyScene(created);
            return false;
        }
        m_startupLoad.scene = created;
        return true;
    }

    void PlayerApp::ReportSceneFailure(core::AssetEntry& entry, core::ErrorCode error) const
    {
        // The scene's document is its "scene" sidecar, under either ending.
        WideString document = entry.SidecarPath("scene", true);
        core::AssetCatalog* catalog = entry.Catalog();
        if (catalog != nullptr && catalog->GetFileSystem() != nullptr && !catalog->GetFileSystem()->Exists(document.View()))
        {
            WideString binary = entry.SidecarPath("scene", false);
            if (catalog->GetFileSystem()->Exists(binary.View()))
                document = binary;
        }
        WideString why;
        switch (error)
        {
        case core::ErrorCode::NotFound: why = WideString("is missing"); break;
        case core::ErrorCode::Internal: why = WideString("does not parse (damaged or cut short)"); break;
        case core::ErrorCode::OutOfMemory: why = WideString("could not be read into memory"); break;
        case core::ErrorCode::NotSupported:
            why = WideString("is not a scene document this player reads (another kind of file, damaged, or from a newer version)");
            break;
        default:
            why = WideString::Format("does not read to its end (damaged or cut short: {})", core::ErrorCodeName(error));
            break;
        }
        core::Log(core::LogLevel::Error, "Player", "scene '{}' failed to load", m_sceneName.View());
        core::Log(core::LogLevel::Error, "Player", "its document '{}' {}", document.View(), why.View());
    }

    void PlayerApp::Update(Engine& engine, f32 dt)
    {
        App::Update(engine, dt);
        if (m_activationPending)
            CheckStartupScene(engine);
        // A frame that still shows the loading screen is none of the running game's frames.
        if (m_activationPending)
            core::Profiler::Get().MarkFrameLoading();
        if (m_options.exitAfter > 0.0f)
        {
            m_exitTimer += dt;
            if (m_exitTimer >= m_options.exitAfter && !m_exitRequested)
            {
                m_exitRequested = true;
                if (m_activationPending)
                    WarnEndedWhileLoading("--exit-after", m_options.exitAfter, "the run ends on the loading screen");
                else
                {
                    char text[32];
                    const usize length = core::FormatFixed(text, sizeof(text), static_cast<f64>(m_options.exitAfter), 2);
                    core::Log(core::LogLevel::Info, "Player", "--exit-after {} s: that much frame time has passed; the run ends",
                              StringView(text, length));
                }
                engine.RequestExit(0);
            }
        }
        // The running game's own time: a start that loads long (a first start, a busy host) still
        // runs the scene this long before the end.
        if (m_options.exitAfterRunning > 0.0f && !m_activationPending)
        {
            m_runningTimer += dt;
            if (m_runningTimer >= m_options.exitAfterRunning && !m_exitRequested)
            {
                m_exitRequested = true;
                char text[32];
                const usize length = core::FormatFixed(text, sizeof(text), static_cast<f64>(m_options.exitAfterRunning), 2);
                core::Log(core::LogLevel::Info, "Player", "--exit-after-running {} s: the scene has run that long; the run ends",
                          StringView(text, length));
                engine.RequestExit(0);
            }
        }
    }

    void PlayerApp::CheckStartupScene(Engine& engine)
    {
        if (m_scriptCompile)
        {
            if (!FinishScriptCompile())
                return;
            if (!BeginStartupScene(engine))
                return;
        }
        const f32 loadsEnd = 1.0f - m_prewarmShare;
        if (!m_startupLoad.IsFinished())
        {
            ShowStep(m_scriptShare, loadsEnd, m_startupLoad.Progress());
            return;
        }
        // On a device that draws, the loaded scene is first drawn out of sight, so that its first
        // shown frame makes no pipeline and compiles no shader code; it starts at a later update.
        // In steps, the first drawing hands its pipelines to workers and draws what is ready;
        // loading frames go on until the workers are done, and a last drawing makes whatever the
        // first could not reach.
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        const bool alive = m_startupScene.Resolve() == m_startupLoad.scene;
        if (!m_prewarmAsked)
        {
            m_prewarmAsked = true;
            bool draws = device != nullptr && !device->IsHeadless() && Render() != nullptr && Render()->HasComposer();
            if (draws && alive)
            {
                ShowStep(m_scriptShare, loadsEnd, 1.0f);
                EnsureDefaultCamera(m_startupLoad.scene);
                if (m_prewarmShare > 0.0f)
                {
                    DeferPipelines(engine, true);
                    m_prewarmPipelines = 0;
                    m_prewarmFrames = 0;
                    m_prewarmFramesSeen = 0;
                }
                PrewarmScene(m_startupLoad.scene);
                return;
            }
        }
        if (m_pipelinesDeferred && alive)
        {
            // The device counts the pipelines still being made and the draws the last frame left
            // out; the drawing out of sight goes on each frame until both are none (two frames at
            // least: the first sees the device before any of it was drawn), while frames are
            // presented at all (updates without frames in between learn nothing).
            const u32 pending = device != nullptr ? device->PendingPipelines() : 0;
            const bool drawing = m_prewarmFrames != m_prewarmFramesSeen;
            m_prewarmFramesSeen = m_prewarmFrames;
            m_prewarmPipelines = pending > m_prewarmPipelines ? pending : m_prewarmPipelines;
            const f32 made = m_prewarmPipelines == 0 ? 1.0f
                                                     : 1.0f - static_cast<f32>(pending) / static_cast<f32>(m_prewarmPipelines);
            ShowStep(loadsEnd, 1.0f, made * 0.9f);
            if (drawing && (m_prewarmFrames < 2 || pending > 0) && m_prewarmFrames < kMaxPrewarmFrames)
            {
                PrewarmScene(m_startupLoad.scene);
                return;
            }
            // A last drawing, everything made and drawn once: it makes whatever the steps could not reach.
            DeferPipelines(engine, false);
            PrewarmScene(m_startupLoad.scene);
            return;
        }
        DeferPipelines(engine, false);
        ShowStep(loadsEnd, 1.0f, 1.0f);
        // Without a rendered frame since the request the scene starts unwarmed.
        PrewarmScene(nullptr);
        m_activationPending = false;
        // The game may have destroyed the scene while it loaded.
        scene::Scene* loaded = nullptr;
        if (m_startupScene.Resolve() == m_startupLoad.scene)
            loaded = MainGame().FinishSceneLoad(m_startupLoad);
        m_startupLoad = runtime::PendingSceneLoad();
        m_startupScene = scene::SceneHandle();
        HideLoadingScreen();
        if (loaded == nullptr)
        {
            core::Log(core::LogLevel::Error, "Player", "scene '{}' failed to activate", m_sceneName.View());
            engine.RequestExit(1);
            return;
        }
        m_activeScene = loaded->Handle();
        EnsureDefaultCamera(loaded);
        loaded->StartSystems();
        loaded->SetPlaying(true);
        SetActiveScene(loaded);
        core::Log(core::LogLevel::Info, "Player", "running scene '{}'", m_sceneName.View());
        m_runningSince = platform::PerformanceCounter();
        if (m_runningSince == 0)
            m_runningSince = 1;
    }

    void PlayerApp::FramePresented(Engine&)
    {
        if (m_loadingScreen)
        {
            ++m_loadingFrames;
            const i64 now = platform::PerformanceCounter();
            const i64 waited = now - (m_loadingLastFrameAt != 0 ? m_loadingLastFrameAt : m_loadingShownAt);
            m_loadingLongestWait = waited > m_loadingLongestWait ? waited : m_loadingLongestWait;
            if (m_loadingFirstFrameAt == 0)
                m_loadingFirstFrameAt = now;
            else if (m_loadingSecondFrameAt == 0)
                m_loadingSecondFrameAt = now;
            m_loadingLastFrameAt = now;
        }
        if (m_pipelinesDeferred)
            ++m_prewarmFrames;
        if (m_runningSince == 0 || ActiveScene() == nullptr)
            return;
        f64 seconds = static_cast<f64>(platform::PerformanceCounter() - m_runningSince) /
                      static_cast<f64>(platform::PerformanceFrequency());
        m_runningSince = 0;
        char text[32];
        usize length = core::FormatFixed(text, sizeof(text), seconds, 2);
        core::Log(core::LogLevel::Info, "Player", "first frame of '{}' presented {} s after it began running",
                  m_sceneName.View(), core::StringView(text, length));
    }

    void PlayerApp::ActivateScene(scene::Scene* scene)
    {
        EnsureDefaultCamera(scene);
        App::ActivateScene(scene);
        m_activeScene = scene::Scene::HandleOf(scene);
    }

    void PlayerApp::StartQuality()
    {
        render::RenderSubsystem* render = Render();
        if (render == nullptr)
            return;
        render::RenderQualityLevels& levels = *m_qualityLevels;
        // The render module's script facades find the list on the game.
        core::RuntimeAttachment attachment;
        attachment.typeId = core::TypeInfoOf<render::RenderQualityLevels>()->id;
        attachment.object = &levels;
        MainGame().Attach(attachment);
        core::Guid requested = m_userSettings ? ChosenQualityLevel(m_userSettings->Store()) : core::Guid();
        BuildQualityLevels(levels, m_settings, Resources(), requested);
        if (!m_options.qualityLabel.IsEmpty())
        {
            const render::RenderQualityLevelEntry* labelled = levels.FindByLabel(m_options.qualityLabel.View());
            if (labelled != nullptr)
                levels.current = labelled->id;
            else
                core::Log(core::LogLevel::Warning, "Player", "--quality '{}': the game offers no level of that label",
                          m_options.qualityLabel.View());
        }
        const render::RenderQualityLevelEntry* chosen = levels.current.IsNil() ? nullptr : levels.FindById(levels.current);
        if (chosen != nullptr)
        {
            render->SetQualityLevel(chosen->settings);
            // The line says what is used: a device whose ceiling is below the level's samples draws with fewer.
            const u32 asked = chosen->settings.msaaSamples > 1 ? chosen->settings.msaaSamples : 1;
            const u32 used = render->CurrentSampleCount();
            if (used == asked)
                core::Log(core::LogLevel::Info, "Player", "quality level '{}' ({}x MSAA)", chosen->settings.label.View(), used);
            else
                core::Log(core::LogLevel::Info, "Player", "quality level '{}' ({}x MSAA: the device allows no more; the level asks for {}x)",
                          chosen->settings.label.View(), used, asked);
        }
        else
            core::Log(core::LogLevel::Info, "Player", "quality: the engine's own highest ({}x MSAA)",
                      render->CurrentSampleCount());
        levels.onChanged = [this](const render::RenderQualityLevelEntry& level) { OnQualityChosen(level); };
    }

    void PlayerApp::OnQualityChosen(const render::RenderQualityLevelEntry& level)
    {
        if (Render() != nullptr)
            Render()->SetQualityLevel(level.settings);
        if (m_userSettings)
        {
            QualitySettingsIn(m_userSettings->Store()).level = level.id;
            SaveUserSettings();
        }
        core::Log(core::LogLevel::Info, "Player", "quality level '{}' chosen", level.settings.label.View());
    }

    void PlayerApp::ApplyBusLayout()
    {
        audio::AudioEngine* engine = Audio() != nullptr ? Audio()->Engine() : nullptr;
        resource::ResourceManager* resources = Resources();
        if (engine == nullptr || resources == nullptr || m_settings.defaultBusLayoutId.IsNil())
            return;
        core::Ref<resource::ResourceHandle> handle =
            resources->Load(*core::TypeInfoOf<audio::AudioBusLayoutResource>(), m_settings.defaultBusLayoutId);
        const auto* layout = handle ? core::Cast<audio::AudioBusLayoutResource>(handle->Instance()) : nullptr;
        if (layout == nullptr)
        {
            core::Log(core::LogLevel::Warning, "Player", "default bus layout did not resolve");
            return;
        }
        engine->ApplyBusLayout(layout->layout);
        core::Log(core::LogLevel::Info, "Player", "audio bus layout applied");
    }

    void PlayerApp::StartRenderSize(Engine& engine)
    {
        const u32 width = m_settings.renderWidth;
        const u32 height = m_settings.renderHeight;
        const i32 fit = static_cast<i32>(m_settings.renderFit);
        const rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        const u32 largest = device != nullptr ? device->limits.maxTextureDimension2D : 0;
        struct Side
        {
            const char* key;
            u32 value;
            u32 other;
        };
        const Side sides[] = {{"renderWidth", width, height}, {"renderHeight", height, width}};
        for (const Side& side : sides)
        {
            const WideString why = RenderSideProblem(side.value, side.other, largest);
            if (why.IsEmpty())
                continue;
            core::Log(core::LogLevel::Warning, "Player",
                      "{}: {} {} is no render size the device can draw ({}): the game is drawn at the window's size instead",
                      m_contentPack ? StringView("player.xml") : StringView("Project.xml"), StringView(side.key),
                      static_cast<i32>(side.value), why.View());
            SetRenderSize(0, 0, fit);
            return;
        }
        SetRenderSize(static_cast<i32>(width), static_cast<i32>(height), fit);
    }

    void PlayerApp::StartGuiFonts()
    {
        gamegui::GuiSystem* gui = Gui();
        resource::ResourceManager* resources = Resources();
        if (gui == nullptr || resources == nullptr)
            return;
        auto load = [resources](const core::Guid& id) {
            core::Ref<resource::ResourceHandle> handle = resources->Load(*core::TypeInfoOf<fonts::Font>(), id);
            fonts::Font* font = handle ? core::Cast<fonts::Font>(handle->Instance()) : nullptr;
            return core::Ref<fonts::Font>(font);
        };
        core::Ref<fonts::Font> defaultFont;
        if (m_settings.defaultUiFontId.IsNil())
            core::Log(core::LogLevel::Warning, "Player",
                      "no default UI font set in project settings - game UI text will not render (set Project Settings > "
                      "Default UI font)");
        else
        {
            defaultFont = load(m_settings.defaultUiFontId);
            if (defaultFont)
                core::Log(core::LogLevel::Info, "Player", "default UI font bound");
            else
                core::Log(core::LogLevel::Warning, "Player", "default UI font did not resolve");
        }
        core::Array<core::Ref<fonts::Font>> fonts;
        for (const core::Guid& id : m_settings.uiFontIds)
        {
            core::Ref<fonts::Font> font = load(id);
            if (font)
                fonts.PushBack(std::move(font));
            else
                core::Log(core::LogLevel::Warning, "Player", "UI font {} did not resolve", id);
        }
        gui->SetFonts(std::move(defaultFont), fonts.AsSpan());
        gui->SetThemes(m_settings.guiStyleSheetIds.AsSpan());
    }

    void PlayerApp::ApplyUserAudio()
    {
        audio::AudioEngine* engine = Audio() != nullptr ? Audio()->Engine() : nullptr;
        AudioUserSettings* saved = m_userSettings ? FindAudioSettings(m_userSettings->Store()) : nullptr;
        if (engine == nullptr || saved == nullptr)
            return;
        ApplyAudioUserSettings(*engine, *saved);
        core::Log(core::LogLevel::Info, "Player", "user audio settings applied");
    }

    void PlayerApp::LoadUserSettings()
    {
        if (!m_userSettings)
        {
            WideString folder = UserDataPath(kUserFolder);
            m_userSettings = core::MakeUnique<UserSettingsFile>(core::DefaultAllocator(), folder.View(), m_settings.name.View());
        }
        m_userSettings->Load();
    }

    bool PlayerApp::SaveUserSettings() { return m_userSettings && m_userSettings->Save(); }

    WideString PlayerApp::UserSettingsFileName() const { return player::UserSettingsFileName(m_settings.name.View()); }

    void PlayerApp::BindInputMap()
    {
        resource::ResourceManager* resources = Resources();
        if (Input() == nullptr || resources == nullptr || m_settings.defaultInputMapId.IsNil())
            return;
        core::Ref<resource::ResourceHandle> handle =
            resources->Load(*core::TypeInfoOf<input::InputMapResource>(), m_settings.defaultInputMapId);
        auto* map = handle ? dynamic_cast<input::InputMapResource*>(handle->Instance()) : nullptr;
        if (map == nullptr)
        {
            core::Log(core::LogLevel::Warning, "Player", "default input map did not resolve");
            return;
        }
        MainGame().SetInputActionSets(map->Sets().AsSpan());
        core::Log(core::LogLevel::Info, "Player", "input map bound ({} set(s))", static_cast<u64>(map->Sets().Size()));
    }

    void PlayerApp::OnAssetsChanged(const core::AssetChangeSet& changes)
    {
        // The game holds a copy of the map's action sets: a changed map is bound again.
        const core::Guid& map = m_settings.defaultInputMapId;
        if (map.IsNil())
            return;
        for (const core::Array<core::Guid>* list : {&changes.added, &changes.modified})
        {
            for (const core::Guid& id : *list)
            {
                if (id == map)
                {
                    BindInputMap();
                    return;
                }
            }
        }
    }

    void PlayerApp::StartStartupScript(runtime::Game& game)
    {
        resource::ResourceManager* resources = Resources();
        if (m_settings.startupScriptId.IsNil() || resources == nullptr)
            return;
        core::Ref<resource::ResourceHandle> handle =
            resources->Load(*core::TypeInfoOf<script::ScriptClass>(), m_settings.startupScriptId);
        core::Ref<script::ScriptClass> startup(handle ? core::Cast<script::ScriptClass>(handle->Instance()) : nullptr);
        if (!startup || startup->source.IsEmpty())
        {
            core::Log(core::LogLevel::Error, "Player", "startup script asset not found");
            return;
        }
        core::Array<core::StringView> handlers(core::DefaultAllocator());
        for (const core::WideString& handler : startup->handlers)
            handlers.PushBack(handler.View());
        core::Array<script::ScriptInclude> includes(core::DefaultAllocator());
        for (const script::ScriptIncludeFile& include : startup->includes)
            includes.PushBack(script::ScriptInclude{include.path.View(), include.source.View()});
        game.StartGameScript(startup->source.View(), startup->sourceName.View(),
                             core::Span<const core::StringView>(handlers.Data(), handlers.Size()),
                             core::Span<const script::ScriptInclude>(includes.Data(), includes.Size()));
    }

    void PlayerApp::OnShutdown(Engine& engine)
    {
        // The registry's shutdown that follows destroys the audio engine: take the buses first.
        audio::AudioEngine* audioEngine = Audio() != nullptr ? Audio()->Engine() : nullptr;
        if (audioEngine != nullptr && m_userSettings)
        {
            CaptureAudioUserSettings(*audioEngine, AudioSettingsIn(m_userSettings->Store()));
            SaveUserSettings();
        }
        // A run that ends while the game script compiles ends its check and waits for the rest of the
        // compile before the game stops.
        JoinScriptCompile();
        DeferPipelines(engine, false);
        StopGame();
        // A run that ends while the startup scene loads lets its screen go before the GUI does.
        HideLoadingScreen();
        SetActiveScene(nullptr);
        if (scene::Scene* active = m_activeScene.Resolve())
            active->StopSystems();
        MainGame().Detach(core::TypeInfoOf<render::RenderQualityLevels>()->id);
    }

    void PlayerApp::Shutdown(Engine& engine)
    {
        // The filter holds the resource manager, which the framework releases next.
        if (m_layeredCatalog)
            m_layeredCatalog->SetFilter(core::Function<bool(StringView, StringView)>());
        App::Shutdown(engine);
    }

    RenderWindowDesc PlayerApp::GetSwapChainDesc()
    {
        RenderWindowDesc desc;
        desc.format = 24;
        desc.imageCount = 2;
        desc.presentMode = 2;
        desc.allowPreRotation = true;
        return desc;
    }

    core::Transform DefaultCameraTransform()
    {
        core::Transform transform;
        transform.position = core::Float3{8.0f, 6.0f, 10.0f};
        transform.rotation = core::Quaternion::Mul(core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 0.675f),
                                                   core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.42f));
        return transform;
    }

    void EnsureDefaultCamera(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        scene::ComponentStorage<void>* storage = scene->FindStorage(core::TypeInfoOf<render::CameraComponent>());
        if (storage == nullptr)
            return;
        for (const scene::EntityHandle& entity : storage->Components())
        {
            // A camera whose component or entity is on its way out does not count.
            if (storage->Has(entity) && !scene->IsQueuedForDestroy(entity))
                return;
        }
        core::Log(core::LogLevel::Warning, "Player", "scene has no camera - adding a default one");
        scene::EntityHandle camera = scene->CreateEntity("PlayerCamera");
        scene->SetLocalTransform(camera, DefaultCameraTransform());
        storage->AddDefault(camera);
    }
} // namespace player
