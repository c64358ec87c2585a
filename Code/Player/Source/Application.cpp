#include "Player/Application.h"

#include "Audio/AudioSubsystem.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Math/ScreenFit.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Text/NumberText.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Input/Input.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "Script/ScriptBackendRegistry.h"
#include "Input/ScreenFitInputView.h"
#include "Particles/ParticleSubsystem.h"
#include "Navigation/NavigationModule.h"
#include "Networking/NetModule.h"
#include "GameGui/GameKit/BindingNames.h"
#include "GameGui/GuiSystem.h"
#include "Input/InputScript.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Networking/NetSession.h"
#include "Physics/PhysicsSubsystem.h"
#include "Player/CaptureManager.h"
#include "Player/DataRoot.h"
#include "Player/Engine.h"
#include "Player/Modules.h"
#include "Player/PlayerPaths.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Frame/ViewHelpers.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/ShadowMaps.h"
#include "Render/Passes/PostProcessCreators.h"
#include "Render/Passes/ProjectedDecals.h"
#include "Render/Passes/SpriteRenderer.h"
#include "Script/ScriptBehavioursSubsystem.h"
#include "Plugins/PluginRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "Shaders/ShaderSystem.h"
#include "Shell/Shell.h"
#include "Shell/ShellInput.h"
#include "Shell/ShellWindow.h"
#include "Terrain/TerrainSubsystem.h"
#include "Terrain/VegetationSubsystem.h"

#include <cmath>
#include <limits>

namespace player
{
    namespace
    {
        // The shell's key numbers of the developer keys.
        constexpr i32 kKeyP = 16;
        constexpr i32 kKeyF3 = 39;
        constexpr i32 kKeyF4 = 40;
        constexpr i32 kKeyF9 = 45;
        constexpr i32 kKeyF11 = 47;
        // Seconds of profiler data the F9 key captures.
        constexpr f64 kProfileKeySeconds = 5.0;
        // Main-thread budget for finishing decoded loads, in seconds.
        constexpr double kFinalizeBudgetSeconds = 0.002;
        // The render-target state of the back buffer during App::Render.
        constexpr u32 kRenderTargetState = 32;
        // The prewarm target's sides are the render size's divided by this (rounded up).
        constexpr u32 kPrewarmDivisor = 4;

        core::Subsystem* CreateSceneSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<scene::SceneSubsystem>();
        }

        core::Subsystem* CreateInputSubsystem(App&, Engine& engine)
        {
            shell::Shell* shell = engine.Shell();
            return engine.Subsystems().Create<input::Input>(shell != nullptr ? &shell->Input() : nullptr);
        }

        // The render subsystem's default objects plus the mesh renderer, tone mapping and picking,
        // with which views take the HDR path and scenes are drawn, the sprite renderer and the
        // decals, the shadow maps, the light clusters and the sky, and the post-processing passes
        // (exposure, bloom, MSAA resolve, TAA, FXAA, AO, SSR, SSGI) that the views' settings ask for.
        render::RenderCreators PlayerRenderCreators()
        {
            render::RenderCreators creators = render::DefaultRenderCreators();
            render::AddMeshRenderingCreators(creators);
            render::AddSpriteRendererCreator(creators);
            render::AddDecalCreator(creators);
            render::AddLightingCreators(creators);
            render::AddPostProcessCreators(creators);
            return creators;
        }

        core::Subsystem* CreateRenderSubsystem(App& app, Engine& engine)
        {
            // The slot's device requirement decides whether it is made; without a device it starts nothing.
            rhi::GraphicsDevice* graphics = engine.Device();
            rhi::Device* device = graphics != nullptr ? graphics->device() : nullptr;
            u32 framesInFlight = graphics != nullptr ? graphics->framesInFlight() : 1;
            core::SubsystemRegistry& registry = engine.Subsystems();
            return registry.Create<render::RenderSubsystem>(registry.GetAllocator(), device, framesInFlight,
                                                            app.ContentFileSystem(), PlayerRenderCreators());
        }

        // The playback device of the platform; the engine runs headless (Null mode) when none opens.
        core::Subsystem* CreateAudioSubsystem(App& app, Engine& engine)
        {
            audio::AudioEngineDesc desc;
            desc.forceNullMode = false;
            desc.memoryVoiceCount = 64;
            desc.streamVoiceCount = 8;
            desc.nullSampleRate = 48000;
            desc.listenerCount = 1;
            desc.stopFadeSeconds = 0.01f;
            desc.stealFadeSeconds = 0.03f;
            desc.maxTails = 8;
            desc.retriggerWindowSeconds = 1.0f / 30.0f;
            desc.fileSystem = app.ContentFileSystem();
            return engine.Subsystems().Create<audio::AudioSubsystem>(desc);
        }

        core::Subsystem* CreatePhysicsSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<physics::PhysicsSubsystem>();
        }

        // Navigation: scene tracking and the per-frame debug view (drawn only with a renderer).
        core::Subsystem* CreateNavigationSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<navigation::NavigationSubsystem>();
        }

        // The animation subsystem; only with a graphics device (the slot's requirement), while the
        // scenes get the animation storages regardless.
        core::Subsystem* CreateAnimationSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<animation::AnimationSubsystem>();
        }

        // The particle subsystem: the particle renderer and every new scene's extractor registration
        // (the slot needs a device; scenes get their particle storages regardless).
        core::Subsystem* CreateParticleSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<particles::ParticleSubsystem>();
        }

        // The terrain subsystem: its renderer joins the render subsystem's scene renderers and every
        // scene's terrain storage is connected to it (only with a graphics device, the slot's requirement).
        core::Subsystem* CreateTerrainSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<terrain::TerrainSubsystem>();
        }

        // The vegetation subsystem: every scene's vegetation storage extracts its grass and props as
        // instanced items for the mesh renderer (only with a graphics device, the slot's requirement).
        core::Subsystem* CreateVegetationSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<terrain::VegetationSubsystem>();
        }

        // The script behaviours subsystem, with its hooks on the main game's run and the
        // application's resource manager behind the run's resource hook.
        core::Subsystem* CreateBehavioursSubsystem(App& app, Engine& engine)
        {
            script::ScriptBehavioursSubsystem* behaviours = engine.Subsystems().Create<script::ScriptBehavioursSubsystem>();
            if (behaviours == nullptr)
                return nullptr;
            behaviours->InstallHooks(app.MainGame().ScriptContext());
            behaviours->SetResourceProvider([&app]() { return app.Resources(); });
            return behaviours;
        }

        // The GUI subsystem over the engine's data-root mount, showing the main game's input map.
        core::Subsystem* CreateGuiSubsystem(App& app, Engine& engine)
        {
            core::SubsystemRegistry& registry = engine.Subsystems();
            gamegui::GuiSystem* gui = registry.Create<gamegui::GuiSystem>(registry.GetAllocator(), app.ContentFileSystem());
            if (gui != nullptr)
                gui->SetInputMapOverride(&app.MainGame().InputActions());
            return gui;
        }

        // The net subsystem: pumps every run's session once per frame in the post-update.
        core::Subsystem* CreateNetSubsystem(App&, Engine& engine)
        {
            return engine.Subsystems().Create<net::NetSubsystem>();
        }

        // A value the platform reported, within [low, high]; not a number gives low.
        f32 ClampReported(f32 value, f32 low, f32 high)
        {
            if (!(value >= low))
                return low;
            return value < high ? value : high;
        }

        // The window's safe area in whole pixels of the drawable size: x and y within [0, size],
        // width and height within [1, size - x or y].
        render::ViewportRect ClampToDrawable(const core::Rectangle& safe, u32 width, u32 height)
        {
            const f32 w = static_cast<f32>(width);
            const f32 h = static_cast<f32>(height);
            const f32 x = ClampReported(safe.x, 0.0f, w);
            const f32 y = ClampReported(safe.y, 0.0f, h);
            const f32 areaWidth = ClampReported(safe.width, 1.0f, w - x > 1.0f ? w - x : 1.0f);
            const f32 areaHeight = ClampReported(safe.height, 1.0f, h - y > 1.0f ? h - y : 1.0f);
            return render::ViewportRect{static_cast<i32>(x), static_cast<i32>(y), static_cast<u32>(areaWidth),
                                        static_cast<u32>(areaHeight)};
        }

        void WriteOut(core::StringView text)
        {
            platform::WriteStdout(text.Data(), text.Size());
        }

        // ENGINE_SCRIPT_BUDGET_SECONDS: the wall-clock budget of every script call, in place of the
        // backends' own (5 s), so that a test whose calls are not what it checks can give them a
        // host's slowness; a number of seconds above 0 and at most an hour, else ignored with a
        // Warning. 0 when unset.
        constexpr const char* kScriptBudgetVariable = "ENGINE_SCRIPT_BUDGET_SECONDS";
        constexpr f64 kLongestScriptBudget = 3600.0;

        f64 ScriptBudgetFromEnvironment()
        {
            char value[64];
            const usize length = platform::GetEnvironment(kScriptBudgetVariable, value, sizeof(value));
            if (length == 0)
                return 0.0;
            f64 seconds = 0.0;
            const core::StringView text = length < sizeof(value) ? core::StringView(value, length) : core::StringView("(too long)");
            const bool number = length < sizeof(value) && core::ParseDouble(text.Data(), text.Data() + text.Size(), seconds);
            if (number && seconds > kLongestScriptBudget)
            {
                core::Log(core::LogLevel::Warning, "Player", "{} '{}' is too large: at most {} seconds - ignored",
                          kScriptBudgetVariable, text, kLongestScriptBudget);
                return 0.0;
            }
            if (!number || !(seconds > 0.0) || !(seconds <= kLongestScriptBudget))
            {
                core::Log(core::LogLevel::Warning, "Player", "{} '{}' is not a number of seconds above 0 and at most {} - ignored",
                          kScriptBudgetVariable, text, kLongestScriptBudget);
                return 0.0;
            }
            core::Log(core::LogLevel::Info, "Player", "{}: every script call may run {} s", kScriptBudgetVariable, seconds);
            return seconds;
        }

        // Every backend the registry makes from here on is handed to `apply` first. Each
        // application wraps the factories again (a process may run several one after another):
        // the latest one's setting is the one that holds.
        template <typename Apply>
        void ApplyToScriptBackends(const Apply& apply)
        {
            for (script::ScriptBackendInfo& info : script::ScriptBackendRegistry::Instance())
            {
                if (!info.factory)
                    continue;
                info.factory = script::ScriptBackendInfo::Factory(
                    [made = std::move(info.factory), apply](core::Allocator* allocator) -> core::Ref<script::ScriptBackend> {
                        core::Ref<script::ScriptBackend> backend = made(allocator);
                        if (backend)
                            apply(*backend);
                        return backend;
                    });
            }
        }

        // Every backend made from here on takes the budget.
        void BudgetScriptBackends(f64 seconds)
        {
            ApplyToScriptBackends([seconds](script::ScriptBackend& backend) {
                script::ScriptLimits limits = backend.Limits();
                limits.budgetSeconds = seconds;
                backend.SetLimits(limits);
            });
        }

        // Every backend made from here on has its compile checks bounded for a frame and ended by
        // the quit.
        void BoundScriptChecks(const core::Ref<core::CancelToken>& quit)
        {
            ApplyToScriptBackends([quit](script::ScriptBackend& backend) {
                script::SetAngelScriptCheckQuit(backend, quit);
                script::SetAngelScriptCheckWait(backend, App::kFrameCheckSeconds);
            });
        }
    } // namespace

    App::App()
        : m_slots{{"scene", false, &CreateSceneSubsystem},
                  {"render", true, &CreateRenderSubsystem},
                  {"animation", true, &CreateAnimationSubsystem},
                  {"particles", true, &CreateParticleSubsystem},
                  {"terrain", true, &CreateTerrainSubsystem},
                  {"vegetation", true, &CreateVegetationSubsystem},
                  {"physics", false, &CreatePhysicsSubsystem},
                  {"navigation", false, &CreateNavigationSubsystem},
                  {"network", false, &CreateNetSubsystem},
                  {"audio", false, &CreateAudioSubsystem},
                  {"input", false, &CreateInputSubsystem},
                  {"gui", false, &CreateGuiSubsystem},
                  {"behaviours", false, &CreateBehavioursSubsystem}},
          m_resourceFactories(core::MakeUnique<resource::ResourceFactorySet>(core::DefaultAllocator())),
          m_game(core::DefaultAllocator())
    {
        m_quit = core::MakeRef<core::CancelToken>(core::DefaultAllocator());
        m_sceneSetup = core::MakeUnique<scene::SceneSetupService>(core::DefaultAllocator());
        if (m_sceneSetup)
            m_sceneSetup->setup = [](scene::Scene* scene) { ModuleRegistry::AttachModules(scene); };
        m_screenshot.SetFormat(static_cast<u32>(rhi::TextureFormat::RGBA8Unorm));
    }

    bool App::QuitAsked() const
    {
        return m_quit && m_quit->IsCancelled();
    }

    App::~App()
    {
        // A run still going ends while the framework is whole (a player ended it already).
        EndRun();
        DestroyPluginRegistry();
        m_resourceManager.Reset();
        if (m_resourceFactories)
            m_resourceFactories->Clear();
    }

    void App::ParseCommandLine(i32 argc, char** argv)
    {
        m_screenshotOptions.Parse(argc, argv);
        for (i32 i = 1; i < argc; ++i)
        {
            if (argv[i] != nullptr && core::StringView(argv[i]) == core::StringView("--profile-overlay"))
                m_showProfilerOverlay = true;
        }
    }

    void App::SetDataRootMount(core::UniquePtr<core::FileSystem> mount)
    {
        m_contentFileSystem = std::move(mount);
    }

    void App::Initialize(Engine& engine)
    {
        m_engine = &engine;
        // A backend already registered under the language (a test's) is kept.
        if (script::ScriptBackendRegistry::FindByLanguage("angelscript") == nullptr)
        {
            // The verdicts of the AngelScript compile check stay with the user's files, so that a
            // second run starts without checking its sources again.
            core::WideString checks = UserDataPath(kUserFolder);
            checks.Append("/script-checks");
            script::RegisterAngelScriptBackend(checks.View());
        }
        if (script::ScriptBackendRegistry::FindByLanguage("luau") == nullptr)
            script::RegisterLuauBackend();
        if (const f64 budget = ScriptBudgetFromEnvironment(); budget > 0.0)
            BudgetScriptBackends(budget);
        BoundScriptChecks(m_quit);
        core::SubsystemRegistry& registry = engine.Subsystems();
        core::Allocator* allocator = registry.GetAllocator();
        registry.SetRuntimeRoot(nullptr);
        m_runtimeRoot = core::MakeUnique<core::RuntimeRoot>(allocator, allocator);
        if (m_runtimeRoot)
        {
            core::RuntimeObject::AddChild(*m_runtimeRoot, m_game);
            registry.SetRuntimeRoot(m_runtimeRoot.Get());
        }

        bool hostMount = m_contentFileSystem.Get() != nullptr;
        ContentMount mount = MountContent(hostMount, m_dataRootOption.View());
        m_dataRoot = std::move(mount.dataRoot);
        if (!hostMount)
            m_contentFileSystem = std::move(mount.fileSystem);
        if (mount.requestExit)
            engine.RequestExit(1);

        bool hasDevice = engine.Device() != nullptr && engine.Device()->device() != nullptr;
        for (const SubsystemSlot& slot : m_slots)
        {
            if (slot.create == nullptr || (slot.needsDevice && !hasDevice))
                continue;
            core::Subsystem* subsystem = slot.create(*this, engine);
            if (subsystem == nullptr)
                continue;
            if (slot.create == &CreateSceneSubsystem)
            {
                m_scenes = static_cast<scene::SceneSubsystem*>(subsystem);
                scene::SceneExtensions extensions = ModuleRegistry::OrderedSceneModules();
                m_scenes->SetModuleExtensions(std::move(extensions));
                m_scenes->AddSceneManager(&m_game.Scenes());
                m_scenes->AddSceneListener(this, 1);
            }
            else if (slot.create == &CreateAudioSubsystem)
                m_audio = static_cast<audio::AudioSubsystem*>(subsystem);
            else if (slot.create == &CreateGuiSubsystem)
            {
                m_gui = static_cast<gamegui::GuiSystem*>(subsystem);
                m_clipboard = core::MakeUnique<gui::ShellClipboard>(core::DefaultAllocator(), engine.Shell());
                m_gui->SetClipboard(m_clipboard.Get());
                // "Input.describe" names bindings as the prompts show them.
                input::SetBindingNamer(&gamegui::GetBindingDisplayName);
            }
            else if (slot.create == &CreatePhysicsSubsystem)
                m_physics = static_cast<physics::PhysicsSubsystem*>(subsystem);
            else if (slot.create == &CreateAnimationSubsystem)
                m_animation = static_cast<animation::AnimationSubsystem*>(subsystem);
            else if (slot.create == &CreateInputSubsystem)
            {
                m_input = static_cast<input::Input*>(subsystem);
                m_game.SetInputDevices(&m_input->State());
            }
        }
        // Whatever made it, a render subsystem registered under its own type is the one frames use.
        m_render = engine.Subsystems().Get<render::RenderSubsystem>();
        // Contacts reach the script behaviours once both ends exist.
        script::ScriptBehavioursSubsystem* behaviours = engine.Subsystems().Get<script::ScriptBehavioursSubsystem>();
        if (m_physics != nullptr && behaviours != nullptr)
            m_contacts.Connect(behaviours, m_physics);
        ConnectAnimationBridge(m_animation);

        InstallGameHooks(m_game, engine);
        ModuleRegistry::RegisterModules();
        InstallNetworking(m_game);
        StartNetwork();
    }

    void App::InstallNetworking(runtime::Game& game)
    {
        // The project's session block (its caps, maxPeersPerIp among them) opens every session of
        // every game.
        game.Endpoints().SetSessionSettings(m_networkSettings.session);
        game.Endpoints().SetOpener(&net::SessionOpener());
        game.Endpoints().SetSpawnHook([this] {
            return runtime::NetSpawner([this](scene::Scene* scene, core::Guid prefab, u32) {
                resource::ResourceManager* resources = Resources();
                if (scene == nullptr || resources == nullptr || prefab == core::Guid())
                    return scene::EntityHandle::Invalid();
                return scene->SpawnPrefab(resources, prefab, scene::EntityHandle::Invalid());
            });
        });
    }

    void App::StartNetwork()
    {
        // Settings given after Initialize open the main game's sessions from now on.
        m_game.Endpoints().SetSessionSettings(m_networkSettings.session);
        if (m_networkSettings.mode == 1)
            m_game.StartServer(m_networkSettings.hostPort, m_networkSettings.dedicated);
        else if (m_networkSettings.mode == 2)
            m_game.Connect(m_networkSettings.serverAddress.View(), m_networkSettings.serverPort);
    }

    void App::InstallGameHooks(runtime::Game& game, Engine& engine)
    {
        game.SetActivateSceneCallback([this](scene::Scene* scene) { ActivateScene(scene); });
        runtime::RunHooks& hooks = game.Hooks();
        hooks.loadSceneAsync = [this, &game](const core::Guid& id) -> i32 {
            core::AssetEntry* entry = SceneAsset(id);
            if (entry == nullptr)
                return 0;
            return static_cast<i32>(game.LoadSceneAsync(game.BeginSceneLoad(*entry, *Resources())));
        };
        hooks.loadProgress = [&game](i32 id) { return static_cast<f64>(game.LoadProgress(id)); };
        hooks.loadComplete = [&game](i32 id) { return game.IsLoadComplete(id); };
        hooks.loadFailed = [&game](i32 id) { return game.IsLoadFailed(id); };
        hooks.loadScene = [this, &game](const core::Guid& id) {
            core::AssetEntry* entry = SceneAsset(id);
            return entry != nullptr && game.LoadSceneQueued(*entry, *Resources());
        };
        hooks.sceneReady = [&game]() { return game.HasCurrentScene(); };
        hooks.currentScene = [&game]() { return game.CurrentScene(); };
        hooks.requestExit = [&engine](i32 code) { engine.RequestExit(code); };
        // A script's scale is outside input: anything but a finite number above 0 stops time.
        hooks.setTimeScale = [&game](f32 scale) { game.Scenes().SetTimeScale(std::isfinite(scale) && scale > 0.0f ? scale : 0.0f); };
        hooks.timeScale = [&game]() { return game.Scenes().TimeScale(); };
        hooks.setProfilerOverlay = [this](bool show) { SetProfilerOverlay(show); };
        hooks.profilerAvailable = [this]() { return ProfilerAvailable(); };
    }

    void ContactForwarder::Connect(script::ScriptBehavioursSubsystem* behaviours, physics::PhysicsSubsystem* physics)
    {
        Disconnect();
        m_behaviours = behaviours;
        m_physics = physics;
        if (m_physics != nullptr)
            m_physics->AddListener(this);
    }

    void ContactForwarder::Disconnect()
    {
        if (m_physics != nullptr)
            m_physics->RemoveListener(this);
        m_behaviours = nullptr;
        m_physics = nullptr;
    }

    void ContactForwarder::OnContact(const physics::PhysicsContactEvent& event)
    {
        if (m_behaviours == nullptr)
            return;
        u8 kind = static_cast<u8>(event.kind);
        kind = kind <= 3 ? kind : 0;
        m_behaviours->OnContact(event.scene, event.entityA, event.entityB, kind, event.point, event.normal,
                                event.approachSpeed);
    }

    core::AssetEntry* App::SceneAsset(const core::Guid& id) const
    {
        core::IAssetCatalog* catalog = ProjectSource();
        if (catalog == nullptr || Resources() == nullptr)
            return nullptr;
        return catalog->FindByGuid(id);
    }

    void App::LoadProject(Engine& engine)
    {
        ModuleRegistry::RegisterResourceTypes();
        if (m_resourceManagerOverride == nullptr && m_projectSource != nullptr)
        {
            m_resourceManager.Reset();
            m_resourceManager = core::MakeUnique<resource::ResourceManager>(core::DefaultAllocator(), core::DefaultAllocator(),
                                                                            m_projectSource, &engine.MainThreadTasks());
        }
        resource::ResourceManager* resources = Resources();
        if (m_gui != nullptr)
        {
            m_gui->SetResourceManager(resources);
            m_gui->SetWindow(engine.Shell() != nullptr ? engine.Shell()->MainWindow() : nullptr);
            // The GUI draws once the device exists; without one documents, input and layout still work.
            if (engine.Device() != nullptr && engine.Device()->device() != nullptr)
                m_gui->InitRenderer(engine.Device()->device(), static_cast<i32>(engine.Device()->framesInFlight()));
        }
        ForEachGame([this](runtime::Game& game) {
            scene::SceneManager& scenes = game.Scenes();
            for (usize i = 0; i < scenes.SceneCount(); ++i)
                AfterSceneSetup(scenes.SceneAt(i));
        });
        if (resources != nullptr && m_resourceFactories)
        {
            resource::FactoryServices services;
            if (engine.Device() != nullptr && engine.Device()->device() != nullptr)
                services.Add(core::TypeInfoOf<rhi::Device>()->id, engine.Device()->device());
            // Shader and material factories compile through the render subsystem's shader system.
            if (m_render != nullptr && m_render->Shaders() != nullptr)
                services.Add(core::TypeInfoOf<shaders::ShaderSystem>()->id, m_render->Shaders());
            // The prefab factory sets scratch scenes up with the linked modules' storages.
            services.Add(core::TypeInfoOf<scene::SceneSetupService>()->id, m_sceneSetup.Get());
            ModuleRegistry::ModuleSet().AddFactoriesTo(*m_resourceFactories, engine.Subsystems().GetAllocator(), services);
            m_resourceFactories->RegisterWith(*resources);
        }
        if (m_showProfilerOverlay)
            SetProfilerOverlay(true);
    }

    void App::SetProfilerOverlay(bool show)
    {
        if (m_gui == nullptr)
            return;
        if (!show)
        {
            if (m_profilerOverlay)
                m_profilerOverlay->Hide();
            return;
        }
        if (!m_profilerOverlay)
            m_profilerOverlay = core::MakeUnique<ProfilerOverlayController>(core::DefaultAllocator(), core::DefaultAllocator(),
                                                                            &core::Profiler::Get());
        if (m_profilerOverlay)
            m_profilerOverlay->Show(m_gui);
    }

    void App::Update(Engine& engine, f32 dt)
    {
        // A Back that neither the GUI nor a game binding used is the shell's to honour.
        if (m_gui != nullptr && m_gui->BackUnhandled() && engine.Shell() != nullptr)
            engine.Shell()->HandleShellRequest();
        // Files dropped on the window since the last frame go to where this frame's pointer went.
        if (m_gui != nullptr && engine.Shell() != nullptr)
        {
            m_droppedFiles.Clear();
            engine.Shell()->TakeDroppedFiles(m_droppedFiles);
            if (!m_droppedFiles.IsEmpty())
                m_gui->DropFiles(m_droppedFiles.AsSpan());
            m_droppedFiles.Clear();
        }
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        if (m_screenshot.ReadbackPending() && device != nullptr)
        {
            device->WaitIdle();
            i32 written = m_screenshot.WriteReadback(device);
            if (written != 0 && m_scheduledReadback)
                m_scheduledShotFailed = true;
            m_scheduledReadback = false;
            // The run's result says whether every scheduled shot made it to disk.
            if (m_exitAfterShots)
            {
                m_timedEnd = true;
                engine.RequestExit(m_scheduledShotFailed ? 1 : 0);
            }
        }
        m_elapsed += dt;
        if (m_render != nullptr)
            m_render->SetTime(m_elapsed);
        if (m_exitAfterSeconds > 0.0f && m_elapsed >= m_exitAfterSeconds)
        {
            m_timedEnd = true;
            engine.RequestExit(0);
        }
        // Repeatable frames finish every decoded load in this update: a time budget would let the
        // machine's speed decide on which frame a load lands.
        if (m_resourceManager)
            m_resourceManager->FinalizeCompleted(engine.RepeatableFrames() ? std::numeric_limits<double>::infinity()
                                                                           : kFinalizeBudgetSeconds);
        PollWatchedCatalogs();
        f32 timeScale = engine.Subsystems().TimeScale();
        ForEachGame([&](runtime::Game& game) { game.Frame(dt, timeScale); });
        HandleDeveloperKeys(engine);
        if (m_profilerOverlay)
            m_profilerOverlay->Update();
    }

    void App::HandleDeveloperKeys(Engine& engine)
    {
        shell::Shell* shell = engine.Shell();
        shell::KeyboardState* keyboard = shell != nullptr ? shell->Input().Keyboard() : nullptr;
        if (keyboard == nullptr)
            return;
        if (keyboard->WasPressed(kKeyF3) && m_gui != nullptr)
        {
            if (m_profilerOverlay && m_profilerOverlay->IsShown())
                m_profilerOverlay->Hide();
            else
                SetProfilerOverlay(true);
        }
        // F4 switches the GUI's debug drawing of every tree: layout boxes, the focus path and hover.
        if (keyboard->WasPressed(kKeyF4) && m_gui != nullptr)
        {
            const bool on = !m_gui->DebugFlags()[0];
            const bool flags[9] = {on, on, on, on, on, false, false, on, false};
            m_gui->SetDebugFlags(flags);
            core::Log(core::LogLevel::Info, "GUI", "debug drawing {}", on ? core::StringView("on") : core::StringView("off"));
        }
        if (keyboard->WasPressed(kKeyF11))
            RequestScreenshot(core::WideString::Format("screenshot_{}.png", platform::PerformanceCounter()).View());
        if (keyboard->WasPressed(kKeyF9))
        {
            core::WideString folder = UserDataPath(kUserFolder);
            folder.Append("/profiles");
            if (CaptureManager::Instance().Arm(core::Profiler::Get(), kProfileKeySeconds, folder.View()))
                core::Log(core::LogLevel::Info, "Profiler", "capturing five seconds to {}", folder.View());
        }
        // A letter typed into a text field is text: P is the profiler's only while no field has the
        // keyboard (the function keys are never text).
        const bool typing = m_gui != nullptr && m_gui->WantsText();
        if (!typing && keyboard->WasPressed(kKeyP))
        {
            core::Profiler& profiler = core::Profiler::Get();
            if (!m_profilerArmed)
            {
                profiler.Arm();
                m_profilerArmed = true;
                WriteOut("Profiler armed; press P again for a frame.\n");
            }
            else
            {
                core::WideString report = profiler.Report();
                WriteOut(report.View());
            }
        }
    }

    void App::PrewarmScene(scene::Scene* scene)
    {
        m_prewarmScene = scene::Scene::HandleOf(scene);
    }

    bool App::IsPrewarmPending() const
    {
        return m_prewarmScene.Resolve() != nullptr;
    }

    u64 App::PrewarmViewKey(scene::SceneHandle scene)
    {
        // Apart from every window view's key (the scene's handle) and from 0 (views without one).
        return render::WindowViewKey(scene) ^ (u64(1) << 63);
    }

    void App::Render(Engine& engine, rhi::RenderFrame& frame)
    {
        render::RenderSubsystem* renderer = m_render;
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        // Scenes are drawn only with the scene subsystem that keeps them running.
        if (frame.encoder != nullptr && renderer != nullptr && renderer->HasComposer() && m_scenes != nullptr &&
            frame.backbufferView != nullptr)
            RenderScenes(*renderer, frame, device, engine.ShellWindowOf(frame.window));
        else if (frame.encoder != nullptr)
            frame.Clear(0.08f, 0.09f, 0.12f, 1.0f);
        // A prewarm is for this frame only: drawn above, or nothing to draw it with.
        m_prewarmScene = scene::SceneHandle();
        // A frame shown before the first tick (the loading screen during start-up) is none of the
        // run's numbered frames, which screenshots count.
        if (!engine.PresentingOutsideTick())
            ScreenshotStep(engine, frame);
    }

    App::FramePlacement App::PlaceFrame(const rhi::RenderFrame& frame, const shell::ShellWindow* shellWindow)
    {
        // The drawable size is the one the user sees: the window image's turned back for a pre-rotation.
        const u32 width = frame.logicalWidth != 0 && frame.logicalHeight != 0 ? frame.logicalWidth : frame.width;
        const u32 height = frame.logicalWidth != 0 && frame.logicalHeight != 0 ? frame.logicalHeight : frame.height;
        const core::Rectangle whole(0.0f, 0.0f, static_cast<f32>(width), static_cast<f32>(height));
        FramePlacement placement;
        placement.safe = ClampToDrawable(shellWindow != nullptr ? shellWindow->SafeArea() : whole, width, height);
        const render::ViewportRect& safe = placement.safe;
        m_frameViewport = safe;
        const bool partial = safe.x > 0 || safe.y > 0 || safe.width < width || safe.height < height;
        if (partial != m_partialViewport)
        {
            m_partialViewport = partial;
            UpdateInputViewport();
        }
        const core::ScreenFit fit = GameFit(safe);
        if (m_inputViewport)
            m_inputViewport->fit = fit;
        const bool fixed = m_renderWidth != 0 && m_renderHeight != 0;
        const u32 preRotation = frame.preRotation <= 3 ? frame.preRotation : 0;
        placement.layout.rotation = preRotation;
        // Nothing turns, scales or crops the game: it covers the whole window image.
        if (fit.rotation == 0 && !fixed && !partial && preRotation == 0)
        {
            placement.drawn = render::ViewportRect{0, 0, frame.width, frame.height};
            placement.layout.width = frame.width;
            placement.layout.height = frame.height;
            return placement;
        }
        // The safe area as it lies in the window image, the game fitted into it there with both turns.
        const bool quarter = preRotation == 1 || preRotation == 3;
        const render::PreRotatedTarget image{quarter ? height : width, quarter ? width : height, preRotation};
        const core::Rectangle turned = image.RotateRect(core::Rectangle(static_cast<f32>(safe.x), static_cast<f32>(safe.y),
                                                                        static_cast<f32>(safe.width),
                                                                        static_cast<f32>(safe.height)));
        core::ScreenFit drawn = fit;
        drawn.windowX = turned.x;
        drawn.windowY = turned.y;
        drawn.windowWidth = turned.width;
        drawn.windowHeight = turned.height;
        drawn.rotation = (fit.rotation + static_cast<i32>(preRotation)) % 4;
        // The part of the window the game covers: an image larger than the safe area (IntegerScale
        // below 1x) is drawn at its scale with its middle seen, never past the area's edges.
        const core::Rectangle bounds = drawn.VisibleDestinationBounds();
        placement.drawn = render::ViewportRect{static_cast<i32>(bounds.x), static_cast<i32>(bounds.y),
                                               static_cast<u32>(bounds.width < 1.0f ? 1.0f : bounds.width),
                                               static_cast<u32>(bounds.height < 1.0f ? 1.0f : bounds.height)};
        // The game renders at its own size and is copied into the bounds through the visible source part.
        const core::Rectangle source = drawn.VisibleSourceRect();
        placement.layout.width = static_cast<u32>(fit.renderWidth);
        placement.layout.height = static_cast<u32>(fit.renderHeight);
        placement.layout.rect = core::Float4(source.x / fit.renderWidth, source.y / fit.renderHeight,
                                             source.width / fit.renderWidth, source.height / fit.renderHeight);
        placement.layout.rotation = static_cast<u32>(drawn.rotation);
        return placement;
    }

    core::ScreenFit App::GameFit(const render::ViewportRect& safe) const
    {
        const f32 width = static_cast<f32>(safe.width);
        const f32 height = static_cast<f32>(safe.height);
        // A game asking for one orientation on a window of the other shape is turned three quarters.
        const bool turn = (m_orientation == 1 && height > width) || (m_orientation == 2 && width > height);
        core::ScreenFit fit;
        fit.windowX = static_cast<f32>(safe.x);
        fit.windowY = static_cast<f32>(safe.y);
        fit.windowWidth = width;
        fit.windowHeight = height;
        fit.rotation = turn ? 3 : 0;
        if (m_renderWidth != 0 && m_renderHeight != 0)
        {
            fit.renderWidth = static_cast<f32>(m_renderWidth);
            fit.renderHeight = static_cast<f32>(m_renderHeight);
            fit.fitMode = static_cast<core::FitMode>(m_renderFit);
        }
        else
        {
            fit.renderWidth = turn ? height : width;
            fit.renderHeight = turn ? width : height;
            fit.fitMode = core::FitMode::Stretch;
        }
        return fit;
    }

    void App::RenderScenes(render::RenderSubsystem& renderer, rhi::RenderFrame& frame, rhi::Device* device,
                           const shell::ShellWindow* shellWindow)
    {
        rhi::SwapChain* swapChain = frame.window != nullptr ? frame.window->swapChain() : nullptr;
        u32 format = swapChain != nullptr ? static_cast<u32>(swapChain->format()) : 0;
        const FramePlacement placement = PlaceFrame(frame, shellWindow);
        const render::ViewportRect& viewport = placement.drawn;
        const render::RenderTargetLayout& layout = placement.layout;
        // The graph's barriers need the window image itself.
        render::TargetTextureState state{frame.backbuffer, kRenderTargetState, kRenderTargetState};

        // Render-texture canvases and world panels reach their textures before the views sample them.
        if (m_gui != nullptr)
            m_gui->RenderScene(frame.encoder, static_cast<i32>(frame.frameIndex));
        renderer.Begin(frame.encoder, frame.frameIndex);
        scene::Scene* main = m_game.CurrentScene();
        // Each scene's window view carries its scene's key, so that scripts can pick in it.
        auto addView = [&](scene::Scene* scene) {
            renderer.AddView(scene, frame.backbufferView, format, frame.width, frame.height, viewport, nullptr, state, nullptr,
                             render::WindowViewKey(scene::Scene::HandleOf(scene)), nullptr, layout);
        };
        scene::Scene* prewarm = m_prewarmScene.Resolve();
        if (main != nullptr && main != prewarm)
            addView(main);
        // A scene still loading has not started: nothing of it is shown yet (the loading screen
        // is), and drawing it would make its pipelines frame by frame while its assets arrive.
        // Then the games that are not hidden, the main one first.
        ForEachGame([&](runtime::Game& game) {
            if (game.IsHidden())
                return;
            scene::SceneManager& scenes = game.Scenes();
            for (usize i = 0; i < scenes.SceneCount(); ++i)
            {
                scene::Scene* scene = scenes.SceneAt(i);
                if (scene != nullptr && scene != main && scene != prewarm && scene->IsStarted())
                    addView(scene);
            }
        });
        // The scene about to start, drawn once where nobody sees it: its first shown frame then
        // makes no pipeline. The target is retired through the deferred-destroy queue, since this
        // frame is still in flight when the next one begins.
        rhi::Texture* prewarmTexture = nullptr;
        rhi::TextureView* prewarmView = nullptr;
        // The swap chain's format, else the window image's own (a window without a swap chain).
        u32 prewarmFormat = format;
        if (prewarm != nullptr && prewarmFormat == 0 && frame.backbuffer != nullptr)
            prewarmFormat = static_cast<u32>(frame.backbuffer->desc.format);
        // A quarter of the render size each way: pipelines and shader code do not depend on the
        // size, so the drawing costs a sixteenth of a frame's pixels for the same preparation.
        render::ViewportRect prewarmViewport{0, 0, (layout.width + kPrewarmDivisor - 1) / kPrewarmDivisor,
                                             (layout.height + kPrewarmDivisor - 1) / kPrewarmDivisor};
        render::RenderTargetLayout prewarmLayout;
        prewarmLayout.width = prewarmViewport.width;
        prewarmLayout.height = prewarmViewport.height;
        prewarmLayout.rotation = layout.rotation;
        if (prewarm != nullptr && device != nullptr && prewarmFormat != 0 && prewarmViewport.width != 0 &&
            prewarmViewport.height != 0)
        {
            rhi::TextureDesc desc =
                rhi::TextureDesc::RenderTarget2D(static_cast<rhi::TextureFormat>(prewarmFormat), prewarmViewport.width,
                                                 prewarmViewport.height, 1, "Prewarm target");
            rhi::TextureViewDesc viewDesc;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            if (device->CreateTexture(desc, &prewarmTexture) == rhi::ErrorCode::Ok && prewarmTexture != nullptr &&
                device->CreateTextureView(prewarmTexture, viewDesc, &prewarmView) == rhi::ErrorCode::Ok &&
                prewarmView != nullptr)
            {
                render::TargetTextureState prewarmState{prewarmTexture, rhi::ResourceState::Undefined,
                                                        rhi::ResourceState::RenderTarget};
                renderer.AddView(prewarm, prewarmView, prewarmFormat, prewarmViewport.width, prewarmViewport.height,
                                 prewarmViewport, nullptr, prewarmState, nullptr,
                                 PrewarmViewKey(scene::Scene::HandleOf(prewarm)), nullptr, prewarmLayout);
            }
        }
        renderer.Compose();
        if (prewarmView != nullptr)
            renderer.DestroyQueue()->PushTextureView(prewarmView);
        if (prewarmTexture != nullptr)
            renderer.DestroyQueue()->PushTexture(prewarmTexture);
        rhi::TextureBarrier barrier;
        barrier.texture = frame.backbuffer;
        barrier.before = kRenderTargetState;
        barrier.after = kRenderTargetState;
        rhi::BarrierDesc barriers;
        barriers.textures = core::Span<const rhi::TextureBarrier>(&barrier, 1);
        if (frame.backbuffer != nullptr)
            frame.encoder->barrier(barriers);
        const render::ViewportRect& safe = placement.safe;
        f32 rect[4] = {static_cast<f32>(safe.x), static_cast<f32>(safe.y), static_cast<f32>(safe.width),
                       static_cast<f32>(safe.height)};
        renderer.DrawOverlays(frame.encoder, frame.backbufferView, format, frame.width, frame.height,
                              static_cast<i32>(frame.frameIndex), frame.backbufferAlternateView, rect,
                              static_cast<i32>(frame.preRotation));
    }

    void App::ScreenshotStep(Engine& engine, rhi::RenderFrame& frame)
    {
        ++m_frameCounter;
        const ScreenshotOptions& options = m_screenshotOptions;
        if (!options.path.IsEmpty() && m_shotsTaken < options.count &&
            (m_shotsTaken > 0 || options.IsDue(m_frameCounter, m_elapsed)))
        {
            core::WideString path = options.FileName(m_shotsTaken);
            // Loading counts as frame time: a timed first shot may still show the loading screen.
            if (m_shotsTaken == 0 && options.afterSeconds > 0.0f && IsStartupLoading())
                WarnEndedWhileLoading("--screenshot-after", options.afterSeconds, "the shot shows the loading screen");
            m_screenshot.Request(path.View());
            ++m_shotsTaken;
            m_exitAfterShots = options.exitAfter && m_shotsTaken == options.count;
            m_scheduledReadback = true;
        }
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        if (!m_screenshot.IsRequested() || device == nullptr || frame.encoder == nullptr || frame.window == nullptr)
            return;
        rhi::SwapChain* swapChain = frame.window->swapChain();
        u32 format = swapChain != nullptr ? static_cast<u32>(swapChain->format()) : 0;
        bool captured = m_screenshot.Capture(device, frame.encoder, frame.backbuffer, format, frame.width, frame.height,
                                             kRenderTargetState, frame.preRotation);
        if (!captured)
        {
            if (m_scheduledReadback)
                m_scheduledShotFailed = true;
            m_scheduledReadback = false;
            if (m_exitAfterShots)
            {
                m_timedEnd = true;
                engine.RequestExit(1);
            }
        }
    }

    void App::WarnEndedWhileLoading(core::StringView option, f32 seconds, core::StringView outcome) const
    {
        char text[32];
        const usize length = core::FormatFixed(text, sizeof(text), static_cast<f64>(seconds), 2);
        // A timed end ends the run; a timed shot only comes due.
        const core::StringView happened = option == core::StringView("--exit-after") ? core::StringView("ended")
                                                                                      : core::StringView("came due");
        core::Log(core::LogLevel::Warning, "Player",
                  "{} {} s {} while the startup scene was still loading ({}; loading counts as frame time, give more "
                  "seconds)",
                  option, core::StringView(text, length), happened, outcome);
    }

    void App::SetRenderSize(i32 width, i32 height, i32 fit)
    {
        m_renderFit = static_cast<u32>(fit);
        // Only a size the device can draw is fixed: a side below 1 or past the device's largest
        // image follows the window, as no size does (the player names the project's value).
        const rhi::Device* device = m_engine != nullptr && m_engine->Device() != nullptr ? m_engine->Device()->device() : nullptr;
        const i64 largest = device != nullptr && device->limits.maxTextureDimension2D != 0
                                ? static_cast<i64>(device->limits.maxTextureDimension2D)
                                : static_cast<i64>(INT32_MAX);
        const bool fixed = width > 0 && height > 0 && width <= largest && height <= largest;
        m_renderWidth = fixed ? static_cast<u32>(width) : 0;
        m_renderHeight = fixed ? static_cast<u32>(height) : 0;
        if (m_gui != nullptr)
            m_gui->SetRenderSize(m_renderWidth, m_renderHeight, fit);
        UpdateInputViewport();
    }

    void App::SetOrientation(i32 orientation)
    {
        m_orientation = static_cast<u32>(orientation);
        if (m_gui != nullptr)
            m_gui->SetOrientation(orientation);
        UpdateInputViewport();
    }

    void App::UpdateInputViewport()
    {
        if (m_input == nullptr)
            return;
        bool mapped = (m_renderWidth != 0 && m_renderHeight != 0) || m_orientation != 0 || m_partialViewport;
        if (mapped)
        {
            if (!m_inputViewport)
                m_inputViewport = core::MakeUnique<input::ScreenFitInputView>(core::DefaultAllocator(), &m_input->State());
            if (m_inputViewport)
            {
                // Every rendered frame fills in its window rectangle; until then the last frame's
                // maps the pointer, so that a change made during an update maps the rest of it.
                core::ScreenFit& fit = m_inputViewport->fit;
                if (m_frameViewport.width != 0 && m_frameViewport.height != 0)
                    fit = GameFit(m_frameViewport);
                else
                {
                    fit.windowX = 0.0f;
                    fit.windowY = 0.0f;
                    fit.windowWidth = 1.0f;
                    fit.windowHeight = 1.0f;
                    fit.renderWidth = static_cast<f32>(m_renderWidth);
                    fit.renderHeight = static_cast<f32>(m_renderHeight);
                    fit.fitMode = static_cast<core::FitMode>(m_renderFit);
                    fit.rotation = 0;
                }
                m_input->SetSourceOverride(m_inputViewport.Get(), 0);
            }
        }
        else if (m_inputViewport)
        {
            m_input->ClearSourceOverride(m_inputViewport.Get());
            ForEachGame([this](runtime::Game& game) { game.SetInputDevices(&m_input->State()); });
            m_inputViewport.Reset();
        }
        ForEachGame([this](runtime::Game& game) { game.SetInputDevices(InputViewport()); });
    }

    input::InputSource* App::InputViewport() const
    {
        if (m_inputViewport)
            return m_inputViewport.Get();
        return m_input != nullptr ? &m_input->State() : nullptr;
    }

    void App::OnSuspend()
    {
        ForEachGame([](runtime::Game& game) { game.Save().Flush(); });
    }

    runtime::Game* App::AddGame(i32 hidden)
    {
        script::ScriptBehavioursSubsystem* behaviours =
            m_engine != nullptr ? m_engine->Subsystems().Get<script::ScriptBehavioursSubsystem>() : nullptr;
        if (m_scenes == nullptr || behaviours == nullptr || m_engine == nullptr)
            return nullptr;
        core::UniquePtr<runtime::Game> made = core::MakeUnique<runtime::Game>(core::DefaultAllocator(), core::DefaultAllocator());
        if (!made)
            return nullptr;
        runtime::Game& game = *made;
        ++m_gameCounter;
        game.SetName(core::WideString::Format("Game {}", m_gameCounter).View());
        if (m_runtimeRoot)
            core::RuntimeObject::AddChild(*m_runtimeRoot, game);
        game.SetHidden(hidden != 0);
        m_scenes->AddSceneManager(&game.Scenes());
        behaviours->InstallHooks(game.ScriptContext());
        InstallGameHooks(game, *m_engine);
        InstallNetworking(game);
        if (m_input != nullptr)
            game.SetInputDevices(InputViewport());
        m_extraGames.PushBack(std::move(made));
        return &game;
    }

    void App::RemoveGame(runtime::Game* game)
    {
        if (game == nullptr || game == &m_game)
            return;
        for (usize i = 0; i < m_extraGames.Size(); ++i)
        {
            if (m_extraGames[i].Get() != game)
                continue;
            if (m_scenes != nullptr)
                m_scenes->RemoveSceneManager(&game->Scenes());
            game->StopNetworking();
            game->Scenes().DestroyAll();
            game->SetCurrentScene(nullptr);
            game->ScriptContext().Teardown();
            m_extraGames.RemoveAt(i);
            return;
        }
    }

    void App::StopGame()
    {
        m_game.StopGameScript();
        if (m_game.State() == core::RuntimeState::Running || m_game.State() == core::RuntimeState::Paused)
            m_game.Stop();
        m_game.SetCurrentScene(nullptr);
    }

    void App::ActivateScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        scene->StartSystems();
        scene->SetPlaying(true);
    }

    void App::AfterSceneSetup(scene::Scene* scene)
    {
        // Scenes reach the application's resources through their prefab system.
        scene::ScenePrefabSystem* prefabs = scene != nullptr ? scene->GetSystem<scene::ScenePrefabSystem>() : nullptr;
        if (prefabs != nullptr)
            prefabs->SetResourceManager(Resources());
    }

    void App::SetWatchedProjectSource(core::IAssetCatalog* catalog)
    {
        m_projectSource = catalog;
        m_watchedSource = catalog;
    }

    void App::WatchCatalog(core::AssetCatalog& catalog)
    {
        core::FileSystem* mount = catalog.GetFileSystem();
        core::ChangeSource* watchable = mount != nullptr ? mount->Watchable() : nullptr;
        core::FileWatcher* watcher = watchable != nullptr ? watchable->Watcher() : nullptr;
        if (watcher == nullptr)
            return;
        // The whole mount: assets live in any folder below it.
        watcher->Watch(core::StringView());
        m_watchedCatalogs.PushBack(WatchedCatalog{&catalog, watcher});
    }

    void App::PollWatchedCatalogs()
    {
        // Scanning the folders costs far more than a frame's other work: the pace is the caller's.
        if (m_watchedCatalogs.IsEmpty() || ++m_assetPollCounter < kAssetPollInterval)
            return;
        m_assetPollCounter = 0;
        ++m_assetPolls;
        core::AssetChangeSet changes;
        bool flushed = false;
        for (WatchedCatalog& watched : m_watchedCatalogs)
        {
            core::Array<core::WideString> paths;
            if (!watched.watcher->Poll(paths))
                continue;
            // A queued decode holds its catalog entry, which the rescan may drop.
            if (!flushed && m_resourceManager)
                m_resourceManager->FlushAll();
            flushed = true;
            watched.catalog->OnFilesChanged(paths, changes);
        }
        if (changes.IsEmpty())
            return;
        core::Log(core::LogLevel::Info, "App", "assets changed on disk: {} added, {} modified, {} removed",
                  static_cast<u64>(changes.added.Size()), static_cast<u64>(changes.modified.Size()),
                  static_cast<u64>(changes.removed.Size()));
        for (const core::WideString& path : changes.unreadable)
            core::Log(core::LogLevel::Warning, "App", "'{}' does not read; its asset keeps what it had", path.View());
        if (m_resourceManager)
            m_resourceManager->OnAssetsChanged(changes);
        OnAssetsChanged(changes);
    }

    void App::OnAssetsChanged(const core::AssetChangeSet&) {}

    void App::SetProjectSource(core::IAssetCatalog* catalog)
    {
        m_projectSource = catalog;
        m_watchedSource = nullptr;
    }

    core::IAssetCatalog* App::ProjectSource() const
    {
        return m_projectSourceOverride != nullptr ? m_projectSourceOverride : m_projectSource;
    }

    resource::ResourceManager* App::Resources() const
    {
        return m_resourceManagerOverride != nullptr ? m_resourceManagerOverride : m_resourceManager.Get();
    }

    plugins::PluginRegistry* App::CreatePluginRegistry(core::StringView libraryFolder)
    {
        if (m_engine == nullptr)
            return nullptr;
        DestroyPluginRegistry();
        core::Allocator* allocator = m_engine->Subsystems().GetAllocator();
        m_pluginRegistry = core::MakeUnique<plugins::PluginRegistry>(
            allocator, allocator, &m_engine->Subsystems(), plugins::PluginHostKind::Player, "0.1.0",
            platform::PlatformName(), libraryFolder);
        if (!m_pluginRegistry)
            return nullptr;
        m_services.engine = m_engine;
        m_services.contentFileSystem = m_contentFileSystem.Get();
        if (!m_moduleRegistrar)
            m_moduleRegistrar = core::MakeUnique<ModuleRegistrar>(core::DefaultAllocator());
        if (m_pluginRegistry->PartHost().PartCount() == 0)
            m_pluginRegistry->AddService(core::TypeInfoOf<AppServices>()->id, &m_services);
        if (m_moduleRegistrar)
            PublishModuleRegistrar(*m_moduleRegistrar, *m_pluginRegistry);
        return m_pluginRegistry.Get();
    }

    void App::DestroyPluginRegistry()
    {
        if (!m_pluginRegistry)
            return;
        m_pluginRegistry->UnloadAll(true);
        m_pluginRegistry.Reset();
    }

    void App::ConnectAnimationBridge(animation::AnimationSubsystem* animation)
    {
        if (m_bridgedAnimation != nullptr)
            m_bridgedAnimation->RemoveListener(&m_animationBridge);
        m_bridgedAnimation = animation;
        if (animation != nullptr)
            animation->AddListener(&m_animationBridge);
    }

    void App::AnimationBridge::OnAnimationEvent(const animation::AnimationSceneEvent& event)
    {
        if (m_app.m_engine == nullptr)
            return;
        auto* behaviours = m_app.m_engine->Subsystems().Get<script::ScriptBehavioursSubsystem>();
        if (behaviours == nullptr)
            return;
        core::Array<core::Variant> arguments;
        arguments.PushBack(core::Variant(event.clip));
        behaviours->SendEngineMessage(event.scene, event.entity, core::StringView("onAnimationFinished"), std::move(arguments));
    }

    void App::Shutdown(Engine& engine)
    {
        if (m_profilerOverlay)
            m_profilerOverlay->Hide();
        m_contacts.Disconnect();
        ConnectAnimationBridge(nullptr);
        m_watchedCatalogs.Clear();
        DestroyPluginRegistry();
        engine.Subsystems().SetRuntimeRoot(nullptr);
        if (m_scenes != nullptr)
            m_scenes->RemoveSceneListener(this);
        StopGame();
        ForEachGame([](runtime::Game& game) {
            game.StopNetworking();
            game.Scenes().DestroyAll();
            // What the scenes wrote to the save while being destroyed is kept.
            game.Save().Flush();
            game.ScriptContext().Teardown();
            game.SetInputDevices(nullptr);
        });
        if (m_inputViewport && m_input != nullptr)
            m_input->ClearSourceOverride(m_inputViewport.Get());
        m_inputViewport.Reset();
        rhi::Device* device = engine.Device() != nullptr ? engine.Device()->device() : nullptr;
        if (device != nullptr)
        {
            // A shot captured in the last frame is still waiting for its write.
            if (m_screenshot.ReadbackPending())
            {
                device->WaitIdle();
                m_screenshot.WriteReadback(device);
            }
            m_screenshot.ReleaseBuffer(device);
        }
        ReportMissedScreenshots();
        // The GUI lets go of what it resolved before the manager goes.
        if (m_gui != nullptr)
            m_gui->SetResourceManager(nullptr);
        m_resourceManager.Reset();
        if (m_resourceFactories)
            m_resourceFactories->Clear();
    }

    void App::ReportMissedScreenshots() const
    {
        const ScreenshotOptions& options = m_screenshotOptions;
        if (options.path.IsEmpty() || m_shotsTaken >= options.count)
            return;
        core::WideString first = options.FileName(m_shotsTaken);
        u32 missing = options.count - m_shotsTaken;
        core::WideString more = missing > 1 ? core::WideString::Format(" (and {} more)", missing - 1) : core::WideString();
        if (options.afterSeconds > 0.0f)
            core::Log(core::LogLevel::Warning, "Screenshot", "'{}'{} not taken: the run ended before {} seconds", first.View(),
                      more.View(), options.afterSeconds);
        else
            core::Log(core::LogLevel::Warning, "Screenshot", "'{}'{} not taken: the run ended before frame {}", first.View(),
                      more.View(), static_cast<u64>(options.frame) + m_shotsTaken);
    }
} // namespace player
