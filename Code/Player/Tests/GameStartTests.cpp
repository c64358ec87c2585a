// The game start and frame of the player application: the startup scene's choice, load and
// activation, the default camera, the exit timer, the quality levels and the user settings it
// reads and writes, on small projects written into temporary folders.

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Audio/AudioAssets.h"
#include "Audio/AudioEngine.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiSystem.h"
#include "Gui/Gui.h"
#include "Gui/Node.h"
#include "Materials/Model.h"
#include "Physics/PhysicsAssets.h"
#include "Player/Engine.h"
#include "Player/PlayerApp.h"
#include "Audio/AudioSourceSystem.h"
#include "Audio/AudioSubsystem.h"
#include "Render/Core/RenderSubsystem.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettings.h"
#include "Render/Components/RenderStorages.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Null/NullBackend.h"
#include "Runtime/Run.h"
#include "Player/UserSettings.h"
#include "FakeScriptBackend.h"
#include "FakeShell.h"
#include "Shell/ShellInput.h"
#include "Gui/Widgets/Ranges.h"
#include "RecordingBackend.h"
#include "RenderTestSupport.h"
#include "PlayerTestSupport.h"
#include "WindowShell.h"
#include "Project/ProjectSettings.h"
#include "Scene/Component.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Script/BehaviorSystem.h"
#include "Script/RegisterTypes.h"
#include "Script/ScriptClass.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Settings/SettingsStore.h"
#include "ShellTestSupport.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The first number fills the first sixteen hex digits of the printed id and the second the
    // last sixteen, so kUnknownId prints as 00000000-0000-0011-0000-000000000099. A test below
    // matches that text in a log line, so changing these numbers means changing it too.
    constexpr core::Guid kMainId{0x11, 0x1};
    constexpr core::Guid kOtherId{0x11, 0x2};
    constexpr core::Guid kBrokenId{0x11, 0x3};
    // No helper or test writes an asset under this id. Settings that name it must therefore fail
    // to resolve, which is how the tests reach the fallback and warning paths.
    constexpr core::Guid kUnknownId{0x11, 0x99};
    // The render slot's index in the framework's table.
    constexpr usize kRenderSlot = 1;

    // The camera storage of a scene set up by the render module, or null.
    render::CameraStorage* Cameras(scene::Scene* scene)
    {
        // The storage is looked up by component type and cast without a check, which relies on the
        // storage filed under CameraComponent being a CameraStorage. A scene without one yields
        // null, and the cast keeps it null; the scene pointer itself must not be null.
        return static_cast<render::CameraStorage*>(scene->FindStorage(core::TypeInfoOf<render::CameraComponent>()));
    }

    // A project folder with scenes, written as the editor writes them, and a user folder.
    class TestProject
    {
    public:
        // The user data folder is redirected before any player exists, so a run reads and writes
        // its user settings in a fresh temporary folder and not in those of whoever runs the
        // tests. The checks here use EXPECT because googletest's fatal assertions cannot be used
        // in a constructor.
        TestProject()
        {
            EXPECT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
            scene::RegisterPrefabTypes();
            // The project's name ends up in the name of the user settings file, so UserFile and
            // the tests that open that file by hand depend on it staying "Game".
            settings.name = core::WideString("Game");
            std::string content = folder / "Content";
            // The trailing x stands for a file name: only the folders above it, here
            // Content/Scenes, are wanted. The other helpers use the same trick for their folders.
            core::CreateParentDirectories((content + "/Scenes/x").c_str());
        }

        // A scene asset at Scenes/<name> with one entity; a broken one has a sidecar that does not read.
        void AddScene(const core::Guid& id, const char* name, bool broken = false)
        {
            // The helper opens its own catalog on the Content folder and drops it on return. What
            // the player sees later is only what reached the disk, so scenes have to be added
            // before Start.
            std::string content = folder / "Content";
            core::DirectoryFileSystem fs(content.c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&xml::XmlSerializerFactory),
                                       ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            scene::SceneDocument document;
            document.name = core::WideString(name);
            // The caller chooses the id, so the same constant can be put into the project settings
            // or handed to a script function afterwards.
            core::AssetEntry* entry = catalog.Root().GetOrCreateSubfolder("Scenes")->CreateAssetWithGuid(
                id, name, *core::TypeInfoOf<scene::SceneDocument>());
            // A fatal assertion in a helper returns from the helper only. The test that called it
            // is marked failed but goes on, now without the asset.
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
            core::MemoryStream stream;
            if (broken)
            {
                // Only the sidecar is spoiled; the catalog entry and its document are valid. The
                // id therefore resolves and the failure comes later, when the scene's content is
                // read. The length leaves out the terminating zero, so eleven bytes are written.
                const char text[] = "not a scene";
                stream.Write(text, sizeof(text) - 1);
            }
            else
            {
                // This scene hides the path string of the same name from the outer block. Its one
                // entity, "Thing", is what a test looks up to show that the content arrived in the
                // running scene.
                scene::Scene content(core::DefaultAllocator(), name);
                content.CreateEntity("Thing");
                ASSERT_EQ(scene::SaveSceneDocument(content, stream, true), core::ErrorCode::Ok);
            }
            // The sidecar's key becomes part of its file name: for the asset "Broken" the player
            // reports it as Scenes/Broken.scene.data.
            ASSERT_EQ(entry->WriteSidecar("scene", stream.Data(), true), core::ErrorCode::Ok);
        }

        // The run is ended here, in the destructor's body, while the app, the log and both folders
        // still exist. Tests that shut the engine down earlier reach this call as a second one.
        ~TestProject() { engine.Shutdown(); }

        // A scene asset at Scenes/<name> whose entity "Crate" runs one behaviour of the class.
        void AddScriptedScene(const core::Guid& id, const char* name, const core::Guid& behaviourClass)
        {
            std::string content = folder / "Content";
            core::DirectoryFileSystem fs(content.c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&xml::XmlSerializerFactory),
                                       ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            scene::SceneDocument document;
            document.name = core::WideString(name);
            core::AssetEntry* entry = catalog.Root().GetOrCreateSubfolder("Scenes")->CreateAssetWithGuid(
                id, name, *core::TypeInfoOf<scene::SceneDocument>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
            scene::Scene scripted(core::DefaultAllocator(), name);
            // The script systems must be in the scene before the behaviour is added, because the
            // storage they bring is fetched just below and used without a null check.
            script::CreateScriptSceneSystems(&scripted);
            const scene::EntityHandle crate = scripted.CreateEntity("Crate");
            script::ScriptBehavior& behavior =
                scripted.GetSystem<script::ScriptComponentStorage>()->Add(crate).behaviors.EmplaceBack();
            // The behaviour holds its class by id alone, so the class asset is not needed to write
            // the scene. AddScriptClass has to write one under the same id for the behaviour to
            // run.
            behavior.script = resource::ResourceRef<script::ScriptClass>(behaviourClass);
            core::MemoryStream stream;
            ASSERT_EQ(scene::SaveSceneDocument(scripted, stream, true), core::ErrorCode::Ok);
            ASSERT_EQ(entry->WriteSidecar("scene", stream.Data(), true), core::ErrorCode::Ok);
        }

        // A script class asset at Scripts/<name>, written as the editor writes it.
        void AddScriptClass(const core::Guid& id, const char* name, const char* source, const char* className = "Game",
                            std::vector<const char*> handlers = {"launch"})
        {
            // The script types are registered before the catalog is made and the document written,
            // since the entry is created from the type's reflection data. Calling it again for a
            // second class in the same project is expected.
            script::RegisterScriptResources();
            std::string content = folder / "Content";
            core::CreateParentDirectories((content + "/Scripts/x").c_str());
            core::DirectoryFileSystem fs(content.c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&xml::XmlSerializerFactory),
                                       ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            script::ScriptClassSource document;
            document.className = core::WideString(className);
            // This name is what the script backend gets as the name of the source: for "Boot" it
            // is "Scripts/Boot.as", which is the text the journal and the launch message are
            // compared with.
            document.sourceName = core::WideString((std::string("Scripts/") + name + ".as").c_str());
            document.source = core::WideString(source);
            // The handler list travels with the asset next to the source text. A class used as a
            // behaviour must be given its own names, as the Door class is, because the default
            // holds only "launch".
            for (const char* handler : handlers)
                document.handlers.PushBack(core::WideString(handler));
            core::AssetEntry* entry = catalog.Root().GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
                id, name, *core::TypeInfoOf<script::ScriptClassSource>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
        }

        // A cooked bus layout asset at Audio/Layout with one custom bus "Voices".
        void AddBusLayout(const core::Guid& id)
        {
            // Cooked assets differ from the editor's in three ways that must change together: they
            // live under Cooked instead of Content, are written in binary instead of XML, and end
            // in .rasset instead of .xasset.
            audio::RegisterAudioAssetTypes();
            std::string cooked = folder / "Cooked";
            core::CreateParentDirectories((cooked + "/Audio/x").c_str());
            core::DirectoryFileSystem fs(cooked.c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&core::BinarySerializerFactory),
                                       ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            audio::AudioBusLayoutSource source;
            audio::AudioCustomBusDesc voices;
            voices.name = core::WideString("Voices");
            // The custom bus hangs below the bus named "Master". The layout is stored by name, so
            // the test can find the result by asking the audio engine for "Voices".
            voices.parent = core::WideString("Master");
            source.layout.customBuses.PushBack(std::move(voices));
            core::AssetEntry* entry = catalog.Root().GetOrCreateSubfolder("Audio")->CreateAssetWithGuid(
                id, "Layout", *core::TypeInfoOf<audio::AudioBusLayoutSource>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(source), core::ErrorCode::Ok);
        }

        // A cooked render quality level asset at Quality/<label>.
        void AddQualityLevel(const core::Guid& id, const char* label, u32 msaaSamples)
        {
            // The sample count written here is what the level asks for. What a device grants can
            // be lower, which is why tests compare the stored settings and the log line
            // separately.
            render::RegisterRenderTypes();
            std::string cooked = folder / "Cooked";
            core::CreateParentDirectories((cooked + "/Quality/x").c_str());
            core::DirectoryFileSystem fs(cooked.c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&core::BinarySerializerFactory),
                                       ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            render::RenderQualitySource source;
            // The label serves twice, as the asset's name in the Quality folder and as the text by
            // which the command line option and Select find the level.
            source.settings.label = core::WideString(label);
            source.settings.msaaSamples = msaaSamples;
            core::AssetEntry* entry = catalog.Root().GetOrCreateSubfolder("Quality")->CreateAssetWithGuid(
                id, label, *core::TypeInfoOf<render::RenderQualitySource>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(source), core::ErrorCode::Ok);
        }

        // A cooked asset of the document's type at <folder>/<name>; the document's types must be
        // registered.
        template <class Source>
        void AddCooked(const core::Guid& id, const char* folderName, const char* name, Source& document)
        {
            // The asset's type comes from the template argument, so the argument must be the exact
            // source type and not a base of it. The id is taken as given, and two assets of one
            // project must not share one.
            std::string cooked = folder / "Cooked";
            core::CreateParentDirectories((cooked + "/" + folderName + "/x").c_str());
            core::DirectoryFileSystem fs(cooked.c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&core::BinarySerializerFactory),
                                       ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            core::AssetEntry* entry = catalog.Root().GetOrCreateSubfolder(folderName)->CreateAssetWithGuid(
                id, name, *core::TypeInfoOf<Source>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
        }

        // The last part is the project name from the constructor followed by a fixed ending.
        // Asking for the path creates nothing, so it can also be used to check that no file was
        // written.
        std::string UserFile() const { return home.Path() + "/rezirivaduzadod/Game.user.settings.xml"; }

        // Writes Project.xml and starts a player application on the folder (no shell, no device).
        // A device, when given, must outlive the project.
        void Start(player::PlayerOptions options = {}, bool withRender = false, rhi::GraphicsDevice* device = nullptr)
        {
            // MakeApp writes the project settings to disk at this point. Changes made to the
            // settings member after Start have no effect on the run.
            MakeApp(std::move(options));
            // Without a device the render subsystem is normally left out. Dropping the requirement
            // in the slot table lets it be created anyway, and this has to happen after the app
            // exists and before the engine starts, when the table is used.
            if (withRender)
                app->SubsystemSlots()[kRenderSlot].needsDevice = false;
            engine.Start(*app, nullptr, device);
        }

        // Start on a shell whose window the device presents to, the render subsystem drawing with
        // stub passes and the recording composer: the loading screen's frames reach the window.
        void StartPresenting(shell::Shell& shell, rhi::GraphicsDevice& device)
        {
            // The options are left at their defaults, so the scene to run comes from the project
            // settings alone. As in Start, the slot is changed between making the app and starting
            // the engine.
            MakeApp({});
            // The replacement takes all it needs from its arguments and captures nothing. The
            // device is read from the engine when the subsystem is created, so the function works
            // only on a start that was given a device.
            app->SubsystemSlots()[kRenderSlot].create = [](player::App& owner, player::Engine& loop) -> core::Subsystem* {
                core::SubsystemRegistry& registry = loop.Subsystems();
                return registry.Create<render::RenderSubsystem>(registry.GetAllocator(), loop.Device()->device(),
                                                                loop.Device()->framesInFlight(), owner.ContentFileSystem(),
                                                                rendertest::StubCreators());
            };
            // Shell and device are passed by address and stay the caller's. They must outlive the
            // project, whose destructor still shuts the engine down on them; the tests declare
            // them first for that reason.
            engine.Start(*app, &shell, &device);
        }

        void MakeApp(player::PlayerOptions options)
        {
            // The stream is a temporary that closes at the end of its statement, so Project.xml is
            // complete on disk before the app is made. Writing by size keeps the text exactly as
            // it was produced.
            core::WideString text = project::WriteProjectSettings(settings);
            std::ofstream(folder / "Project.xml", std::ios::binary) << std::string(text.CStr(), text.Size());
            // The project path is set over whatever the caller's options held, and the options are
            // moved away last, after their final use here.
            options.projectPath = core::WideString(folder.Path().c_str());
            app = core::MakeUnique<player::PlayerApp>(core::DefaultAllocator(), std::move(options));
        }

        // Updates until the run ends or the startup scene is no longer pending (at most n frames).
        void UpdateUntilActive(int n = 100)
        {
            // The loop drives the app alone and not a whole engine tick. The engine's running
            // state is part of the condition so that a failed activation ends the wait at once.
            // The short sleep leaves the loading threads time to work; without it a hundred
            // updates could pass before a load is done.
            for (int i = 0; i < n && engine.IsRunning() && app->IsActivationPending(); ++i)
            {
                app->Update(engine, 0.016f);
                if (app->IsActivationPending())
                    platform::Sleep(1);
            }
        }

        // Members are destroyed from the last to the first: the app goes before the engine, the
        // engine before the log, and the folders last. Moving the app above the engine or a folder
        // below it would change what still exists when the run ends.
        coretest::TempFolder home;
        coretest::TempFolder folder;
        project::ProjectSettings settings;
        playertest::LogRecorder log;
        player::Engine engine{core::DefaultAllocator()};
        core::UniquePtr<player::PlayerApp> app;
    };

    // The run logged the line and ends with exit code 1, with no startup scene still pending.
    // The run ended with exit code 1 after the lines, written one right after another.
    void ExpectFailedRun(TestProject& project, const std::vector<std::string>& lines)
    {
        // The whole log is joined only to be printed when the check fails, so that the reader sees
        // what was said instead of the expected lines.
        std::string seen;
        for (const std::string& entry : project.log.lines)
            seen += entry + "\n";
        // The lines have to follow each other directly. A message logged between the error and its
        // explanation would fail this check even if both were there.
        EXPECT_TRUE(project.log.SawInTurn(lines)) << testing::PrintToString(lines) << "\n" << seen;
        EXPECT_FALSE(project.engine.IsRunning());
        EXPECT_EQ(project.engine.ExitCode(), 1);
        EXPECT_FALSE(project.app->IsActivationPending());
    }

    // The player on the checked-in sample, started and updated until its startup scene is active
    // (or for at most 2000 updates). The engine shuts down once, at Stop or when the test returns
    // early, always before the app goes.
    struct RunningSample
    {
        // A scene that does not get active is not reported here; the loop just ends when the clock
        // runs out. Each test must check ActiveScene itself before using it.
        RunningSample() : app(Options())
        {
            engine.Start(app, nullptr, nullptr);
            for (playertest::StartupClock clock; clock.Running() && app.IsActivationPending();)
            {
                app.Update(engine, 0.016f);
                if (app.IsActivationPending())
                    platform::Sleep(1);
            }
        }
        ~RunningSample() { Stop(); }

        void Stop()
        {
            // Tests call Stop early when they want to look at what shutdown left behind, and the
            // destructor then calls it again. The flag keeps the engine from being shut down
            // twice.
            if (!stopped)
                engine.Shutdown();
            stopped = true;
        }

        // Being static, it can be used in the constructor's initialiser list before the object is
        // complete, and by a test that makes its own player. The sample is read in place from the
        // source tree, not from a copy.
        static player::PlayerOptions Options()
        {
            player::PlayerOptions options;
            options.projectPath = core::WideString((std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo").c_str());
            return options;
        }

        // The engine is declared before the app and so outlives it, while the destructor's body
        // has already ended the run when the app is destroyed.
        player::Engine engine{core::DefaultAllocator()};
        player::PlayerApp app;
        bool stopped = false;
    };

    // The project has a default scene that would load, so only a strict reading of the option
    // fails the run: an explicit request is not replaced by the default. No update is run, which
    // shows that the failure already happens in Start.
    TEST(GameStart, SceneOptionThatDoesNotResolveExitsWithOneEvenWithADefaultScene)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        player::PlayerOptions options;
        options.sceneName = core::WideString("Scenes/Nowhere");
        project.Start(std::move(options));
        ExpectFailedRun(project, {"[Error] Player: --scene 'Scenes/Nowhere' did not resolve"});
    }

    // Both scenes exist and the default id names the other one, so the log line can come only from
    // the option winning over the project's setting.
    TEST(GameStart, SceneOptionChoosesItsScene)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.AddScene(kOtherId, "Other");
        project.settings.defaultSceneId = kMainId;
        player::PlayerOptions options;
        options.sceneName = core::WideString("Scenes/Other");
        project.Start(std::move(options));
        project.UpdateUntilActive();
        EXPECT_TRUE(project.log.Saw("[Info] Player: running scene 'Scenes/Other'"));
    }

    // The id is tried first and the path is the second choice. The loop covers both ways in which
    // the id gives nothing: a nil id, as in a project that has none set, and an id that names no
    // asset.
    TEST(GameStart, AnAbsentOrUnknownDefaultSceneIdFallsBackToThePath)
    {
        for (const core::Guid& id : {core::Guid(), kUnknownId})
        {
            TestProject project;
            project.AddScene(kMainId, "Main");
            project.AddScene(kOtherId, "Other");
            project.settings.defaultSceneId = id;
            project.settings.defaultScene = core::WideString("Scenes/Other");
            project.Start();
            EXPECT_TRUE(project.app->IsActivationPending());
            // Start only queues the scene. Anything that needs the active scene has to run at
            // least one update first.
            EXPECT_EQ(project.app->ActiveScene(), nullptr) << "the startup scene activates in an update";
            project.UpdateUntilActive();
            EXPECT_TRUE(project.log.Saw("[Info] Player: running scene 'Scenes/Other'")) << id.IsNil();
            EXPECT_TRUE(project.engine.IsRunning());
        }
    }

    // Neither the id nor the path leads anywhere. Each failed step gives its own warning, but the
    // run keeps going without a scene, unlike a failed scene option, which ends it. The scene
    // "Main" exists and must not be picked merely because it is there.
    TEST(GameStart, WithoutAStartupSceneTheGameScriptOwnsBoot)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kUnknownId;
        project.settings.defaultScene = core::WideString("Scenes/Nowhere");
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Warning] Player: defaultSceneId 00000000-0000-0011-0000-000000000099 did not resolve"));
        EXPECT_TRUE(project.log.Saw("[Warning] Player: defaultScene 'Scenes/Nowhere' did not resolve"));
        EXPECT_TRUE(project.log.Saw("[Info] Player: no startup scene - the game script owns boot"));
        EXPECT_FALSE(project.app->IsActivationPending());
        EXPECT_TRUE(project.engine.IsRunning());
    }

    // The second log check makes sure that the warning is not followed by a message claiming that
    // an input map was bound after all.
    TEST(GameStart, ADefaultInputMapThatDoesNotResolveWarnsAndTheRunGoesOn)
    {
        TestProject project;
        project.settings.defaultInputMapId = kUnknownId;
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Warning] Player: default input map did not resolve"));
        EXPECT_FALSE(project.log.SawPart("input map bound"));
        EXPECT_TRUE(project.engine.IsRunning());
    }

    // The message has the severity of an error, yet the engine stays running: a startup script
    // that cannot be found does not end the run the way an unresolved scene option does.
    TEST(GameStart, AStartupScriptThatDoesNotResolveIsAnErrorAndTheRunGoesOn)
    {
        TestProject project;
        project.settings.startupScriptId = kUnknownId;
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Error] Player: startup script asset not found"));
        EXPECT_TRUE(project.engine.IsRunning());
    }

    // The inner block ends the first run before the fake backend is registered, so the two runs do
    // not overlap. Compiling a small function in each language shows that the registered factories
    // make working backends, which the registry entry alone would not show.
    TEST(GameStart, TheApplicationRegistersBothScriptBackendsUnlessOneIsThere)
    {
        {
            TestProject project;
            project.Start();
            const script::ScriptBackendInfo* info = script::ScriptBackendRegistry::FindByLanguage("angelscript");
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(std::string(info->displayName.CStr()), "AngelScript");
            core::Ref<script::ScriptBackend> backend = info->factory(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            ASSERT_TRUE(context);
            EXPECT_EQ(context->LoadSource("int twice(int x) { return 2 * x; }", "Check.as", {}), core::ErrorCode::Ok);
            // This backend is looked up by file extension and the other one by language name, so
            // both lookups are covered.
            const script::ScriptBackendInfo* luau = script::ScriptBackendRegistry::FindByExtension("luau");
            ASSERT_NE(luau, nullptr);
            EXPECT_EQ(std::string(luau->language.CStr()), "luau");
            EXPECT_EQ(std::string(luau->displayName.CStr()), "Luau");
            core::Ref<script::ScriptBackend> made = luau->factory(core::DefaultAllocator());
            ASSERT_TRUE(made);
            core::Ref<script::ScriptContext> luauContext = made->CreateContext();
            ASSERT_TRUE(luauContext);
            EXPECT_EQ(luauContext->LoadSource("function twice(x) return 2 * x end", "Check.luau", {}), core::ErrorCode::Ok);
        }
        // A backend registered before start (a test's) is kept.
        scripttest::ScriptJournal journal;
        // The fake takes the language name and extension of a real backend. If start registered
        // its own over it, the display name read at the end would be "AngelScript" and not "Fake".
        scripttest::RegisterFakeBackend(journal, "angelscript", {"as"}, "Fake");
        TestProject project;
        project.Start();
        EXPECT_EQ(std::string(script::ScriptBackendRegistry::FindByLanguage("angelscript")->displayName.CStr()), "Fake");
    }

    // The fake backend writes each call into the journal, so the comparison fixes the order:
    // compile, construct, launch. All three happen inside Start, since the test runs no update.
    TEST(GameStart, TheStartupScriptRunsAsTheGameScript)
    {
        constexpr core::Guid kBootId{0x11, 0x20};
        constexpr core::Guid kEmptyId{0x11, 0x21};
        scripttest::ScriptJournal journal;
        // The journal is declared before the projects because their backends write into it until
        // they are shut down. The tests with a fake backend all keep this order.
        scripttest::RegisterFakeBackend(journal, "angelscript", {"as"}, "AngelScript");
        {
            TestProject project;
            project.AddScriptClass(kBootId, "Boot", "class Game {}");
            project.settings.startupScriptId = kBootId;
            project.Start();
            EXPECT_FALSE(project.log.SawPart("startup script asset not found"));
            EXPECT_EQ(journal.lines, (std::vector<std::string>{"compile Scripts/Boot.as class Game {} includes 0", "new Game",
                                                               "launch()"}));
            EXPECT_TRUE(project.app->MainGame().HasGameScript());
        }
        // A class without source is no startup script.
        journal.lines.clear();
        TestProject project;
        // This asset resolves, but its source text is empty. It is reported in the same words as
        // an asset that is not found, and the empty journal shows that no compile was tried.
        project.AddScriptClass(kEmptyId, "Empty", "");
        project.settings.startupScriptId = kEmptyId;
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Error] Player: startup script asset not found"));
        EXPECT_TRUE(journal.lines.empty());
    }

    TEST(GameStart, TheStartupScriptThenTheScenesBehavioursRunOnTheGamesContext)
    {
        constexpr core::Guid kBootId{0x11, 0x22};
        constexpr core::Guid kDoorId{0x11, 0x23};
        scripttest::ScriptJournal journal;
        // The fake runs no language, so it is told here which classes and methods it should act as
        // if the sources had. A method left out of this list would not show up in the journal as a
        // call.
        journal.classes = {"Game", "Door"};
        journal.methods = {"launch", "update", "onEnable", "onStart", "onUpdate"};
        scripttest::RegisterFakeBackend(journal, "angelscript", {"as"}, "AngelScript");
        TestProject project;
        project.AddScriptClass(kBootId, "Boot", "class Game {}");
        // The class name, the id and the handler names must fit the behaviour in the scene: the
        // same kDoorId goes into the scripted scene below.
        project.AddScriptClass(kDoorId, "Door", "class Door {}", "Door", {"onEnable", "onStart", "onUpdate"});
        project.AddScriptedScene(kMainId, "Main", kDoorId);
        project.settings.startupScriptId = kBootId;
        project.settings.defaultSceneId = kMainId;
        project.Start();
        project.UpdateUntilActive();
        // The app's updates alone bring the scene up to its activation. The engine ticks after it
        // give the behaviour the frames in which it is enabled, started and updated.
        for (int i = 0; i < 3; ++i)
            project.engine.Tick(0.016f);
        std::vector<std::string> seen;
        for (const std::string& line : journal.lines)
        {
            // Searching backwards from position zero tests whether the line starts with the text.
            // The game script's update calls are dropped because their number depends on how long
            // the load took. A line starting with "onUpdate(" does not start with "update(", so it
            // is kept, but without its argument.
            if (line.rfind("update(", 0) != 0)
                seen.push_back(line.rfind("onUpdate(", 0) == 0 ? "onUpdate" : line);
        }
        // Later ticks add further onUpdate entries, so only the first eight are compared. The size
        // is checked first because resize on a shorter list would pad it with empty strings.
        ASSERT_GE(seen.size(), 8u);
        seen.resize(8);
        // The game script is compiled and launched before the scene's classes are compiled, and
        // the behaviour is enabled, started and updated in that order. Changing when the startup
        // script launches would reorder this list.
        EXPECT_EQ(seen, (std::vector<std::string>{"compile Scripts/Boot.as class Game {} includes 0", "new Game", "launch()",
                                                  "compile behaviors#1 class Door {}\n includes 0", "new Door", "onEnable()",
                                                  "onStart()", "onUpdate"}));
    }

    // Every type the player registers passes the name check: the anonymous material codes (four
    // records named "<value>") are never bound and so never collide.
    TEST(GameStart, ThePlayersTypesBindToDistinctScriptNames)
    {
        // The start is what fills the registry with the types of all linked modules, so the names
        // are collected after it.
        TestProject project;
        project.Start();
        std::vector<const core::TypeInfo*> bound;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            bound.push_back(type);
        // The lower bound keeps the test from passing on a nearly empty registry, where no two
        // names could collide.
        ASSERT_GT(bound.size(), 50u);
        // The span only points into the vector, which must not grow or go away while the span is
        // in use.
        core::Span<const core::TypeInfo* const> surface(bound.data(), bound.size());
        const char* collision = script::FirstDuplicateTypeName(surface);
        EXPECT_EQ(collision, nullptr) << (collision != nullptr ? collision : "");
        // The same rule is checked twice: the direct search names the first collision, and the
        // validation would write one to the log, where the last check looks for it.
        script::ValidateScriptTypeNames(surface);
        EXPECT_FALSE(project.log.SawPart("bind to the same script name"));
    }

    // The test follows one scene through its whole life: pending after Start, started and playing
    // after the updates, and gone from the game after shutdown.
    TEST(GameStart, TheStartupSceneRunsAfterTheFirstUpdateAndStopsAtShutdown)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        project.Start();
        ASSERT_TRUE(project.app->IsActivationPending());
        project.UpdateUntilActive();
        scene::Scene* active = project.app->ActiveScene();
        ASSERT_NE(active, nullptr);
        EXPECT_TRUE(active->IsStarted());
        EXPECT_TRUE(active->IsPlaying());
        EXPECT_EQ(project.app->MainGame().CurrentScene(), active);
        EXPECT_TRUE(active->IsAlive(active->FindByName("Thing")));
        // The linked render module gives the scene its camera storage, and the scene has no camera.
        ASSERT_NE(Cameras(active), nullptr);
        // The saved scene held no camera, so a count of one means that exactly the default camera
        // was added, and the lookup by name confirms which one it is.
        EXPECT_EQ(Cameras(active)->Count(), 1u);
        EXPECT_TRUE(active->IsAlive(active->FindByName("PlayerCamera")));
        EXPECT_TRUE(project.log.Saw("[Warning] Player: scene has no camera - adding a default one"));
        EXPECT_EQ(project.app->MainGame().State(), core::RuntimeState::Running);
        // Only the app's shutdown step is called here; the engine's own shutdown follows in the
        // fixture's destructor. The scene pointer is not read any more after this line.
        project.app->OnShutdown(project.engine);
        EXPECT_EQ(project.app->MainGame().CurrentScene(), nullptr);
        EXPECT_NE(project.app->MainGame().State(), core::RuntimeState::Running);
    }

    // No update is run before the checks, so the load fails within Start. The second message names
    // the sidecar file, because the asset's own document was readable.
    TEST(GameStart, ALoadFailingAtOnceExitsWithOne)
    {
        TestProject project;
        project.AddScene(kBrokenId, "Broken", true);
        project.settings.defaultSceneId = kBrokenId;
        project.Start();
        ExpectFailedRun(project, {"[Error] Player: scene 'Scenes/Broken' failed to load",
                                  "[Error] Player: its document 'Scenes/Broken.scene.data' is not a scene document this player "
                                  "reads (another kind of file, damaged, or from a newer version)"});
    }

    // Resetting the scenes takes the queued scene away between Start and the first update. The
    // player still holds a pending activation, finds nothing to activate, and ends the run instead
    // of waiting for ever.
    TEST(GameStart, AStartupSceneGoneBeforeItsActivationFailsToActivate)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        project.Start();
        ASSERT_TRUE(project.app->IsActivationPending());
        project.app->MainGame().ResetScenes();
        // This returns as soon as the engine stops running, because the loop also watches the
        // running state and not only the pending activation.
        project.UpdateUntilActive();
        ExpectFailedRun(project, {"[Error] Player: scene 'Scenes/Main' failed to activate"});
        EXPECT_EQ(project.app->ActiveScene(), nullptr);
    }

    // Half a second and its sums are exact in floating point, so the count is certain: 1.5 seconds
    // after the third update is still below 2.0, and the fourth reaches exactly 2.0 and ends the
    // run. Reaching the limit is therefore enough. The exit code is 0, as this is a normal end.
    TEST(GameStart, ExitAfterTwoSecondsOfHalfSecondFramesEndsInTheFourthUpdate)
    {
        TestProject project;
        player::PlayerOptions options;
        options.exitAfter = 2.0f;
        project.Start(std::move(options));
        for (int update = 1; update <= 3; ++update)
        {
            project.app->Update(project.engine, 0.5f);
            EXPECT_TRUE(project.engine.IsRunning()) << update;
        }
        project.app->Update(project.engine, 0.5f);
        EXPECT_FALSE(project.engine.IsRunning());
        EXPECT_EQ(project.engine.ExitCode(), 0);
    }

    // The app is never started and has no project here, so the description has to be available
    // from a freshly made player.
    TEST(GameStart, SwapChainDescription)
    {
        player::PlayerApp app{player::PlayerOptions()};
        player::RenderWindowDesc desc = app.GetSwapChainDesc();
        EXPECT_EQ(desc.format, 24u);
        EXPECT_EQ(desc.imageCount, 2u);
        EXPECT_EQ(desc.presentMode, 2u);
        EXPECT_TRUE(desc.allowPreRotation);
    }

    // ---- the default camera

    struct CameraScene
    {
        // Members are initialised before the constructor's body runs, so the scene exists when its
        // systems are added, and the storage pointer set here is not overwritten by its default of
        // null.
        CameraScene()
        {
            render::RenderModule::AddSceneSystems(&scene);
            storage = Cameras(&scene);
        }
        // Counting by entity name separates the added camera from others in the storage. A plain
        // size would not do where a camera marked for removal may still be listed.
        usize Count(const char* name) const
        {
            usize count = 0;
            for (scene::EntityHandle e : storage->Components())
                count += scene.GetName(e) == core::StringView(name) ? 1 : 0;
            return count;
        }
        scene::Scene scene{core::DefaultAllocator(), "Cameras"};
        render::CameraStorage* storage = nullptr;
        playertest::LogRecorder log;
    };

    // Each default is compared exactly and not within a tolerance. The field of view is pi/3,
    // which is 60 degrees, and the aspect ratio is 16/9. A change to a default in the player has
    // to be repeated here.
    TEST(DefaultCamera, ASceneWithoutACameraGetsOneWithTheDefaults)
    {
        CameraScene s;
        player::EnsureDefaultCamera(&s.scene);
        EXPECT_TRUE(s.log.Saw("[Warning] Player: scene has no camera - adding a default one"));
        scene::EntityHandle camera = s.scene.FindByName("PlayerCamera");
        ASSERT_TRUE(s.scene.IsAlive(camera));
        EXPECT_EQ(s.storage->Count(), 1u);
        const render::CameraComponent* component = s.storage->Get(camera);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->fovYRadians, 1.0471976f);
        EXPECT_EQ(component->aspect, 1.7777778f);
        EXPECT_EQ(component->nearZ, 0.1f);
        EXPECT_EQ(component->farZ, 1000.0f);
        EXPECT_EQ(component->clearColor.r, 0.392f);
        EXPECT_EQ(component->clearColor.g, 0.584f);
        EXPECT_EQ(component->clearColor.b, 0.929f);
        EXPECT_EQ(component->clearColor.a, 1.0f);
        EXPECT_TRUE(component->primary);
        EXPECT_EQ(component->projection, render::CameraProjection::Perspective);
        EXPECT_EQ(component->orthoHeight, 10.0f);
        EXPECT_FALSE(component->HasTarget());
        EXPECT_EQ(component->targetInterval, 1u);

        core::Transform local = s.scene.GetLocalTransform(camera);
        EXPECT_EQ(local.position.x, 8.0f);
        EXPECT_EQ(local.position.y, 6.0f);
        EXPECT_EQ(local.position.z, 10.0f);
        EXPECT_EQ(local.scale.x, 1.0f);
        EXPECT_EQ(local.scale.y, 1.0f);
        EXPECT_EQ(local.scale.z, 1.0f);
        // (cos a/2 + sin a/2 j)(cos b/2 + sin b/2 i) with a = 0.675 about Y, b = -0.42 about X:
        // x = ca sb, y = sa cb, z = -sa sb, w = ca cb.
        const double ca = std::cos(0.3375), sa = std::sin(0.3375), cb = std::cos(-0.21), sb = std::sin(-0.21);
        // With half angles 0.3375 and -0.21, ca is about 0.943586 and sb about -0.208460, so x is
        // about -0.196700. The calculation is done in double and compared with stored floats,
        // hence the small tolerance.
        EXPECT_NEAR(local.rotation.x, ca * sb, 1e-6);
        EXPECT_NEAR(local.rotation.y, sa * cb, 1e-6);
        EXPECT_NEAR(local.rotation.z, -sa * sb, 1e-6);
        EXPECT_NEAR(local.rotation.w, ca * cb, 1e-6);
        // The same four values again as plain numbers. They would catch a mistake in the formula
        // above that happened to match one in the player.
        EXPECT_NEAR(local.rotation.x, -0.1966997, 1e-6);
        EXPECT_NEAR(local.rotation.y, 0.3238546, 1e-6);
        EXPECT_NEAR(local.rotation.z, 0.0690272, 1e-6);
        EXPECT_NEAR(local.rotation.w, 0.9228557, 1e-6);

        // A second call finds the camera added by the first and leaves the scene alone, so the
        // function can be called on each activation without piling up cameras.
        player::EnsureDefaultCamera(&s.scene);
        EXPECT_EQ(s.storage->Count(), 1u) << "the added camera counts";
    }

    // A camera under any entity name will do, since the check goes by the component and not by the
    // name "PlayerCamera". The empty log shows that the warning is tied to adding a camera.
    TEST(DefaultCamera, ASceneWithACameraGetsNone)
    {
        CameraScene s;
        s.storage->Add(s.scene.CreateEntity("Eye"));
        player::EnsureDefaultCamera(&s.scene);
        EXPECT_EQ(s.storage->Count(), 1u);
        EXPECT_FALSE(s.scene.IsAlive(s.scene.FindByName("PlayerCamera")));
        EXPECT_TRUE(s.log.lines.empty());
    }

    TEST(DefaultCamera, ACameraBeingRemovedDoesNotCount)
    {
        CameraScene s;
        scene::EntityHandle eye = s.scene.CreateEntity("Eye");
        s.storage->Add(eye);
        // The component is marked but not yet gone, so a check of the storage's size would still
        // find a camera. The player has to look at the mark to decide that one is needed.
        ASSERT_TRUE(s.storage->MarkPendingRemove(eye));
        player::EnsureDefaultCamera(&s.scene);
        EXPECT_EQ(s.Count("PlayerCamera"), 1u);
    }

    // Queues its entity's parent for destruction during the update, then asks for the camera.
    class QueueingSystem final : public scene::SceneSystem
    {
    public:
        // The attached scene is remembered because Update receives no scene of its own.
        void OnAttach(scene::Scene* attached) override { scene = attached; }
        void Update(u8, f32) override
        {
            // The flag limits the work to the first call, so the recorded count stays that of the
            // moment right after the camera was asked for.
            if (done)
                return;
            done = true;
            // The destruction has to be queued before the camera is asked for. The queued entity
            // is still in the scene at that moment, which is the very situation under test.
            scene->QueueDestroy(doomed);
            player::EnsureDefaultCamera(scene);
            cameras = Cameras(scene)->Count();
        }
        scene::Scene* scene = nullptr;
        scene::EntityHandle doomed;
        bool done = false;
        u32 cameras = 0;
    };

    // The camera sits on the child while only the parent is queued, so the player must also
    // consider the entities above the camera. The count of 2 was taken inside the update, with the
    // old camera still stored beside the new one; after the update the old one is gone.
    TEST(DefaultCamera, ACameraOnAnEntityQueuedForDestructionDoesNotCount)
    {
        CameraScene s;
        scene::EntityHandle rig = s.scene.CreateEntity("Rig");
        scene::EntityHandle eye = s.scene.CreateEntity("Eye");
        s.scene.SetParent(eye, rig);
        s.storage->Add(eye);
        auto* system = s.scene.CreateSystem<QueueingSystem>();
        // The handle is filled in after the system is made and before the scene's update, which is
        // when it is used.
        system->doomed = rig;
        s.scene.Update(0.016f);
        EXPECT_EQ(system->cameras, 2u);
        EXPECT_TRUE(s.scene.IsAlive(s.scene.FindByName("PlayerCamera")));
        EXPECT_FALSE(s.scene.IsAlive(eye));
    }

    // This scene is made by hand and gets no render systems, so it has no camera storage. The
    // entity count proves that not even an empty "PlayerCamera" entity is left behind.
    TEST(DefaultCamera, NothingWithoutASceneOrACameraStorage)
    {
        player::EnsureDefaultCamera(nullptr);
        scene::Scene bare(core::DefaultAllocator(), "Bare");
        player::EnsureDefaultCamera(&bare);
        EXPECT_EQ(bare.EntityCount(), 0);
    }

    // The scene is made through the game after Start, so the linked modules have set it up, and it
    // is activated directly without a load. By the time ActivateScene returns, the camera is there
    // and the scene is started and playing.
    TEST(DefaultCamera, ActivatingASceneAddsTheCameraAndStartsIt)
    {
        TestProject project;
        project.Start();
        scene::Scene* made = project.app->MainGame().CreateScene("Made", true);
        ASSERT_NE(made, nullptr);
        ASSERT_NE(Cameras(made), nullptr) << "the linked render module sets new scenes up";
        project.app->ActivateScene(made);
        EXPECT_EQ(project.app->ActiveScene(), made);
        EXPECT_TRUE(made->IsStarted());
        EXPECT_TRUE(made->IsPlaying());
        EXPECT_TRUE(made->IsAlive(made->FindByName("PlayerCamera")));
        EXPECT_EQ(Cameras(made)->Count(), 1u);
    }

    // ---- quality levels and user settings through the application

    const core::Guid kLow{0x22, 0x1};
    const core::Guid kHigh{0x22, 0x2};

    // The project offers its Low (1x) and High (4x) level assets, Low by default.
    void OfferLowAndHigh(TestProject& project)
    {
        // A level is offered only if it has both an asset and an entry in the settings' list. The
        // order of the list is the order in which the labels are later reported. This has to run
        // before the project starts.
        project.AddQualityLevel(kLow, "Low", 1);
        project.AddQualityLevel(kHigh, "High", 4);
        project.settings.qualityLevelIds.PushBack(kLow);
        project.settings.qualityLevelIds.PushBack(kHigh);
        project.settings.defaultQualityId = kLow;
    }

    // The project starts with the render subsystem but without a device and without offered
    // levels, so the level in use must come from the engine itself.
    TEST(GameQuality, WithoutLevelsTheEngineKeepsItsOwn)
    {
        TestProject project;
        project.Start({}, true);
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality: the engine's own highest (1x MSAA)"));
        ASSERT_NE(project.app->Render(), nullptr);
        // The engine's own level: High with four samples asked, one granted without a resolve pass.
        EXPECT_EQ(project.app->Render()->DefaultQuality()->label.View(), core::StringView("High"));
        EXPECT_EQ(project.app->Render()->DefaultQuality()->msaaSamples, 4u);
        EXPECT_EQ(project.app->Render()->CurrentSampleCount(), 1u);
        // The addresses are compared to show that the game hands out the player's own object. A
        // copy would miss later changes to the current level.
        EXPECT_EQ(project.app->MainGame().Find<render::RenderQualityLevels>(), &project.app->QualityLevels());
    }

    // Without a device, and without lifting the slot's requirement, the render subsystem is not
    // created. The player has to cope with the null pointer and stay silent about quality.
    TEST(GameQuality, WithoutARenderSubsystemNothingIsSaid)
    {
        TestProject project;
        project.Start();
        EXPECT_EQ(project.app->Render(), nullptr);
        EXPECT_FALSE(project.log.SawPart("quality"));
    }

    // The project's default is Low, so High can only come from the option. The applied settings
    // keep the four samples asked for even though one is used, and the current level is kept as
    // the asset's id and not as its label.
    TEST(GameQuality, TheLabelOptionChoosesAnOfferedLevel)
    {
        TestProject project;
        OfferLowAndHigh(project);
        player::PlayerOptions options;
        options.qualityLabel = core::WideString("High");
        project.Start(std::move(options), true);
        // The test device allows one sample: the line says what is used and what the level asks for.
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality level 'High' (1x MSAA: the device allows no more; the level asks for 4x)"));
        const render::RenderQualitySettings* applied = project.app->Render()->DefaultQuality();
        EXPECT_EQ(applied->label.View(), core::StringView("High"));
        EXPECT_EQ(applied->msaaSamples, 4u);
        EXPECT_EQ(project.app->QualityLevels().current, kHigh);
    }

    // The wrong label costs only a warning, after which the choice falls back to the project's
    // default. Low asks for one sample, which the device grants, so its line carries no remark
    // about the device.
    TEST(GameQuality, AnUnofferedLabelWarnsAndKeepsTheResolvedLevel)
    {
        TestProject project;
        OfferLowAndHigh(project);
        player::PlayerOptions options;
        options.qualityLabel = core::WideString("Ultra");
        project.Start(std::move(options), true);
        EXPECT_TRUE(project.log.Saw("[Warning] Player: --quality 'Ultra': the game offers no level of that label"));
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality level 'Low' (1x MSAA)"));
    }

    // The file is read back while the player is still running, so the choice must have been saved
    // by Select itself and not by the shutdown.
    TEST(GameQuality, ChoosingALevelAppliesItAndWritesTheUserSettingsAtOnce)
    {
        TestProject project;
        OfferLowAndHigh(project);
        project.Start({}, true);
        std::ifstream before(project.UserFile());
        EXPECT_FALSE(before.good()) << "the first run writes nothing before a choice";
        ASSERT_TRUE(project.app->QualityLevels().Select("High"));
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality level 'High' chosen"));
        EXPECT_EQ(project.app->Render()->DefaultQuality()->label.View(), core::StringView("High"));
        // A second, independent reader opens the file by folder and project name. It sees only
        // what is on disk and shares nothing with the player's own settings object.
        player::UserSettingsFile written((project.home.Path() + "/rezirivaduzadod").c_str(), "Game");
        written.Load();
        EXPECT_EQ(player::ChosenQualityLevel(written.Store()), kHigh);
        // A label that is not offered is refused with false, and the level chosen before stays as
        // it was saved.
        EXPECT_FALSE(project.app->QualityLevels().Select("Ultra"));
    }

    TEST(GameQuality, TheRenderQualityFacadeFindsTheGamesLevelsAndChoosesThroughThePlayer)
    {
        TestProject project;
        OfferLowAndHigh(project);
        project.Start({}, true);
        // The facade finds the levels through the current service context. With none set it
        // answers with an empty list instead of failing.
        EXPECT_TRUE(render::RenderQuality::Levels().IsEmpty()) << "no script context is current";
        // What a backend's context of the run answers while a script calls the facade.
        script::RunScriptContext& run = project.app->MainGame().ScriptContext();
        // The context passes each lookup on to the game's script context, which it holds by
        // reference. The resolver is set before the context becomes current, and scope and context
        // end before the project does because they are declared after it.
        core::Ref<core::ServiceContext> context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
        context->SetServiceResolver([&run](u64 typeId) { return run.ResolveService(typeId); });
        core::ScopedCurrentContext scope(context.Get());
        core::Array<core::WideString> labels = render::RenderQuality::Levels();
        ASSERT_EQ(labels.Size(), 2u);
        EXPECT_EQ(labels[0].View(), core::StringView("Low"));
        EXPECT_EQ(labels[1].View(), core::StringView("High"));
        EXPECT_EQ(render::RenderQuality::CurrentLevel().View(), core::StringView("Low"));
        // Setting the level through the facade takes the same way as Select: it gives the same log
        // line and the same saved choice.
        ASSERT_TRUE(render::RenderQuality::Set("High"));
        EXPECT_EQ(render::RenderQuality::CurrentLevel().View(), core::StringView("High"));
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality level 'High' chosen"));
        player::UserSettingsFile written((project.home.Path() + "/rezirivaduzadod").c_str(), "Game");
        written.Load();
        EXPECT_EQ(player::ChosenQualityLevel(written.Store()), kHigh);
    }

    // The project lists three ids, of which one has no asset. That one is skipped with a message,
    // the other two stay on offer, and the default level is still found.
    TEST(GameQuality, ALevelThatDoesNotLoadIsNotOffered)
    {
        TestProject project;
        OfferLowAndHigh(project);
        project.settings.qualityLevelIds.PushBack(kUnknownId);
        project.Start({}, true);
        EXPECT_TRUE(project.log.SawPart("did not resolve; it is not offered"));
        EXPECT_EQ(project.app->QualityLevels().entries.Size(), 2u);
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality level 'Low' (1x MSAA)"));
    }

    // Each project makes its own empty user folder and takes it away at the end, so the saved file
    // has to be carried from one run to the next through a third folder that outlives both.
    TEST(GameQuality, TheSavedChoiceIsTheCurrentLevelOfTheNextRun)
    {
        coretest::TempFolder keep;
        {
            TestProject project;
            OfferLowAndHigh(project);
            project.Start({}, true);
            ASSERT_TRUE(project.app->QualityLevels().Select("High"));
            // The engine is shut down before the copy, so the file holds what the run leaves
            // behind at its end, including anything written at shutdown.
            project.engine.Shutdown();
            std::ifstream in(project.UserFile(), std::ios::binary);
            std::ofstream(keep / "saved.xml", std::ios::binary) << in.rdbuf();
        }
        TestProject project;
        // An output stream creates a file but no folders, so the folder has to exist before the
        // copy. The copy has to be in place before Start, where the saved choice is read.
        core::CreateParentDirectories(project.UserFile().c_str());
        {
            std::ifstream in(keep / "saved.xml", std::ios::binary);
            std::ofstream(project.UserFile(), std::ios::binary) << in.rdbuf();
        }
        // The choice is saved as an id, so the second project must offer the levels under the same
        // ids. Its default is Low again, and the saved High has to win over it.
        OfferLowAndHigh(project);
        project.Start({}, true);
        // The test device allows one sample: the line says what is used and what the level asks for.
        EXPECT_TRUE(project.log.Saw("[Info] Player: quality level 'High' (1x MSAA: the device allows no more; the level asks for 4x)"));
        EXPECT_FALSE(project.log.SawPart("the user settings"));
    }

    // The bus changes go to the audio engine only, and the shutdown collects them into the user
    // settings. One bus gets a volume and another is muted, and the untouched bus 0 is checked as
    // well, so mixed-up indices would show.
    TEST(GameUserSettings, FirstRunIsSilentAndShutdownWritesTheBuses)
    {
        TestProject project;
        project.Start();
        // On a first run there is no settings file. This is normal and must not be reported, so no
        // line with "user" in it may appear.
        EXPECT_FALSE(project.log.SawPart("user"));
        ASSERT_NE(project.app->Audio(), nullptr);
        audio::AudioEngine* audioEngine = project.app->Audio()->Engine();
        ASSERT_NE(audioEngine, nullptr);
        audioEngine->SetBusVolume(2, 0.25f);
        audioEngine->SetBusMuted(3, true);
        project.engine.Shutdown();
        EXPECT_FALSE(project.log.SawPart("could not be written"));
        player::UserSettingsFile written((project.home.Path() + "/rezirivaduzadod").c_str(), "Game");
        written.Load();
        player::AudioUserSettings* buses = player::FindAudioSettings(written.Store());
        ASSERT_NE(buses, nullptr);
        EXPECT_EQ(buses->volumes[2], 0.25f);
        EXPECT_EQ(buses->volumes[0], 1.0f);
        EXPECT_TRUE(buses->muted[3]);
        EXPECT_FALSE(buses->muted[0]);
    }

    // The project is made first because its constructor points the user folder to the temporary
    // one. The file is saved in the inner block, before Start, so the player meets it as the
    // result of an earlier run. Only bus 1 is changed; bus 0 shows that the rest keep full volume.
    TEST(GameUserSettings, TheNextRunAppliesTheSavedBuses)
    {
        TestProject project;
        {
            player::UserSettingsFile file((project.home.Path() + "/rezirivaduzadod").c_str(), "Game");
            player::AudioSettingsIn(file.Store()).volumes[1] = 0.5f;
            ASSERT_TRUE(file.Save());
        }
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Info] Player: user audio settings applied"));
        EXPECT_EQ(project.app->Audio()->Engine()->BusVolume(1), 0.5f);
        EXPECT_EQ(project.app->Audio()->Engine()->BusVolume(0), 1.0f);
    }

    // The layout is offered by id in the settings, like the default scene. Asking the running
    // audio engine for the bus proves that the layout was applied and not only found.
    TEST(GameAudio, TheProjectsBusLayoutIsApplied)
    {
        TestProject project;
        const core::Guid layout{0x33, 0x1};
        project.AddBusLayout(layout);
        project.settings.defaultBusLayoutId = layout;
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Info] Player: audio bus layout applied"));
        EXPECT_TRUE(project.app->Audio()->Engine()->HasCustomBus("Voices"));
    }

    // A layout that does not resolve leaves the engine without custom buses and costs a warning,
    // while the run goes on.
    TEST(GameAudio, AMissingBusLayoutWarnsAndKeepsTheEnginesBuses)
    {
        TestProject project;
        project.settings.defaultBusLayoutId = kUnknownId;
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Warning] Player: default bus layout did not resolve"));
        EXPECT_EQ(project.app->Audio()->Engine()->CustomBusCount(), 0u);
        EXPECT_TRUE(project.engine.IsRunning());
    }

    // ---- the linked modules' assets

    TEST(GameAssets, AModelBindsItsSkeletonAndClipAndThePhysicsAssetsLoad)
    {
        // Two of these ids have the same numbers as the quality levels above. They do not clash,
        // because each project has a folder and catalog of its own.
        constexpr core::Guid kModelId{0x22, 0x1};
        constexpr core::Guid kSkeletonId{0x22, 0x2};
        constexpr core::Guid kClipId{0x22, 0x3};
        constexpr core::Guid kShapeId{0x22, 0x4};
        constexpr core::Guid kMaterialId{0x22, 0x5};
        TestProject project;
        // The four modules' types are registered by hand because the assets are written before
        // Start, and AddCooked expects the types to be known.
        render::RegisterRenderTypes();
        materials::RegisterModelTypes();
        animation::RegisterAnimationTypes();
        physics::RegisterPhysicsAssetTypes();
        animation::SkeletonSource skeleton;
        skeleton.name = core::WideString("Rig");
        // The skeleton describes its bones in parallel arrays: name, parent, translation,
        // rotation, scale and inverse bind pose each need one entry per bone. The single bone has
        // the parent index -1, as a root has no parent.
        skeleton.boneNames.PushBack(core::WideString("Root"));
        skeleton.parentIndices.PushBack(-1);
        skeleton.translations.PushBack(core::Float3{0.0f, 0.0f, 0.0f});
        skeleton.rotations.PushBack(core::Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
        skeleton.scales.PushBack(core::Float3{1.0f, 1.0f, 1.0f});
        skeleton.inverseBindPoses.PushBack(core::Float4x4::Identity());
        project.AddCooked(kSkeletonId, "Characters", "Rig", skeleton);
        animation::AnimationClipSource clip;
        clip.name = core::WideString("Wave");
        clip.duration = 1.0f;
        project.AddCooked(kClipId, "Characters", "Wave", clip);
        materials::ModelManifestSource model;
        // The model names its skeleton and clip by id. Loading the model alone must bring both
        // along, which is what the checks on the loaded model look at.
        model.skeletonGuid = kSkeletonId;
        model.skeletonParentNode = -1;
        model.animationGuids.PushBack(kClipId);
        project.AddCooked(kModelId, "Characters", "Hero", model);
        physics::CollisionShapeSource shape;
        shape.convex = true;
        project.AddCooked(kShapeId, "Physics", "Box", shape);
        physics::PhysicalMaterialSource material;
        material.friction = 0.25f;
        project.AddCooked(kMaterialId, "Physics", "Ice", material);
        project.Start();
        resource::ResourceManager* resources = project.app->Resources();
        ASSERT_NE(resources, nullptr);

        // The instances are used right after the call, with no update in between. The null check
        // on the handle turns a failed load into a failed assertion below instead of a crash.
        core::Ref<resource::ResourceHandle> handle = resources->Load(*core::TypeInfoOf<materials::ModelResource>(), kModelId);
        const auto* loaded = handle ? core::Cast<materials::ModelResource>(handle->Instance()) : nullptr;
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->skeleton);
        const auto* rig = core::Cast<animation::Skeleton>(loaded->skeleton->Instance());
        ASSERT_NE(rig, nullptr);
        ASSERT_EQ(loaded->animations.Size(), 1u);
        ASSERT_TRUE(loaded->animations[0]);
        const auto* wave = core::Cast<animation::AnimationClip>(loaded->animations[0]->Instance());
        ASSERT_NE(wave, nullptr);

        // The shape and the material are loaded on their own, since the model does not refer to
        // them. One field of each differs from a plain default object or is set by hand here, so
        // reading it back shows that the content was read.
        core::Ref<resource::ResourceHandle> box = resources->Load(*core::TypeInfoOf<physics::CollisionShape>(), kShapeId);
        ASSERT_TRUE(box);
        const auto* boxShape = core::Cast<physics::CollisionShape>(box->Instance());
        ASSERT_NE(boxShape, nullptr);
        EXPECT_TRUE(boxShape->convex);
        core::Ref<resource::ResourceHandle> ice = resources->Load(*core::TypeInfoOf<physics::PhysicalMaterial>(), kMaterialId);
        ASSERT_TRUE(ice);
        const auto* iceMaterial = core::Cast<physics::PhysicalMaterial>(ice->Instance());
        ASSERT_NE(iceMaterial, nullptr);
        EXPECT_EQ(iceMaterial->friction, 0.25f);
        EXPECT_FALSE(project.log.SawPart("no resource factory registered")) << "every product has its factory";
    }

    // ---- the Run script functions

    // Calls the Run function of that name and argument count through reflection, inside a script
    // call of the game.
    core::Result<core::Variant> CallRun(runtime::Game& game, const char* name, std::vector<core::Variant> args)
    {
        // The reflection data of Run must be there before its method table is read. The call is
        // repeated each time a function is called, so this helper does not depend on what ran
        // before it.
        runtime::RegisterRunTypes();
        // A backend makes the run's context current around a script call; the recording one
        // stands in for a language here.
        // The registry is made first, so that it outlives the journal that restores it at exit.
        script::ScriptBackendRegistry::Instance();
        // The journal is static because the game may go on using the fake backend after this
        // function has returned; a local one would leave it writing into a dead object.
        static scripttest::ScriptJournal journal;
        scripttest::RegisterFakeBackend(journal, "fake", {"fake"});
        // The context stays current until this function returns, which covers the invocation
        // below. The Run functions find the game they act on through it.
        core::ScopedCurrentContext scope(game.ScriptContext().EnsureBackend("fake"));
        const core::TypeInfo* type = core::TypeInfoOf<runtime::Run>();
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& method = type->methods[i];
            // The first method with the right name and number of arguments is taken; the argument
            // types are not compared. The empty object reference is enough because the functions
            // belong to no instance.
            if (std::string(method.name) == name && method.paramCount == args.size())
                return method.Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
        }
        // A misspelt name or a wrong argument count ends here as an error value, which the callers
        // can tell from a function that ran.
        return core::ErrorCode::NotFound;
    }

    // The value of one exact type a Run function gave back.
    template <class T>
    T RunResult(runtime::Game& game, const char* name, std::vector<core::Variant> args = {})
    {
        // TryGet gives a value only for the exact type, with no conversion: the load progress has
        // to be asked for as f64 and the time scale as f32. On a failure the test is marked failed
        // and goes on with a default value.
        core::Result<core::Variant> result = CallRun(game, name, std::move(args));
        EXPECT_TRUE(result.HasValue()) << name;
        const T* value = result.HasValue() ? result.Value().TryGet<T>() : nullptr;
        EXPECT_NE(value, nullptr) << name;
        return value != nullptr ? *value : T();
    }

    // The name of the scene a Run function's handle resolves to; empty for none.
    std::string CurrentSceneName(runtime::Game& game)
    {
        // The function gives back a handle and not a pointer, so it is resolved at once and the
        // name copied. The string is built from data and size because a view need not end in a
        // zero.
        scene::Scene* current = RunResult<scene::SceneHandle>(game, "currentScene").Resolve();
        return current != nullptr ? std::string(current->Name().Data(), current->Name().Size()) : std::string();
    }

    TEST(GameRun, EveryRunFunctionReachesThePlayersGame)
    {
        // The device is declared before the project and therefore outlives it, as Start requires.
        auto device = rhi::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(device);
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.AddScene(kOtherId, "Other");
        project.AddScene(kBrokenId, "Broken", true);
        project.settings.defaultSceneId = kMainId;
        project.Start({}, false, device.Value().Get());
        ASSERT_NE(project.app->Render(), nullptr) << "the null device renders";
        project.UpdateUntilActive();
        runtime::Game& game = project.app->MainGame();
        EXPECT_TRUE(RunResult<bool>(game, "sceneReady"));
        EXPECT_EQ(CurrentSceneName(game), "Main");

        // An asynchronous load reports its progress and becomes current once it is complete.
        i32 id = RunResult<i32>(game, "loadSceneAsync", {core::Variant(kOtherId)});
        // Zero is the answer for a load that was not queued, so an accepted one must have a
        // positive id.
        EXPECT_GT(id, 0);
        f64 progress = RunResult<f64>(game, "loadProgress", {core::Variant(id)});
        EXPECT_GE(progress, 0.0);
        EXPECT_LE(progress, 1.0);
        // The load moves on only through the app's updates, so the loop alternates between asking
        // and updating. The bound of 100 frames ends it if the load never completes.
        for (int i = 0; i < 100 && !RunResult<bool>(game, "loadComplete", {core::Variant(id)}); ++i)
        {
            project.app->Update(project.engine, 0.016f);
            platform::Sleep(1);
        }
        EXPECT_TRUE(RunResult<bool>(game, "loadComplete", {core::Variant(id)}));
        EXPECT_FALSE(RunResult<bool>(game, "loadFailed", {core::Variant(id)}));
        // A completed load answers with exactly 1.0, and the id stays usable for questions after
        // the load is done.
        EXPECT_EQ(RunResult<f64>(game, "loadProgress", {core::Variant(id)}), 1.0);
        EXPECT_EQ(CurrentSceneName(game), "Other");
        EXPECT_EQ(project.app->ActiveScene(), game.CurrentScene()) << "the player's activation ran";

        // A scene that does not read fails; an unknown one is not queued.
        i32 broken = RunResult<i32>(game, "loadSceneAsync", {core::Variant(kBrokenId)});
        // The ids go up from one load to the next. A failed load also counts as complete, so a
        // script that waits for completion does not wait for ever, but it has to ask about the
        // failure separately.
        EXPECT_GT(broken, id);
        EXPECT_TRUE(RunResult<bool>(game, "loadFailed", {core::Variant(broken)}));
        EXPECT_TRUE(RunResult<bool>(game, "loadComplete", {core::Variant(broken)}));
        EXPECT_EQ(RunResult<i32>(game, "loadSceneAsync", {core::Variant(kUnknownId)}), 0);

        // A queued load becomes current in the next frame.
        EXPECT_TRUE(RunResult<bool>(game, "loadScene", {core::Variant(kMainId)}));
        // The refused request for an unknown scene does not replace the one queued just before it:
        // the next update still brings "Main". Until that update the old scene stays current.
        EXPECT_FALSE(RunResult<bool>(game, "loadScene", {core::Variant(kUnknownId)}));
        EXPECT_EQ(CurrentSceneName(game), "Other");
        project.app->Update(project.engine, 0.016f);
        EXPECT_EQ(CurrentSceneName(game), "Main");

        CallRun(game, "setTimeScale", {core::Variant(0.5f)});
        EXPECT_EQ(RunResult<f32>(game, "timeScale"), 0.5f);
        EXPECT_EQ(game.Scenes().TimeScale(), 0.5f);
        // A negative scale is finite and therefore accepted, but it is held at zero: time can be
        // stopped but not run backwards.
        CallRun(game, "setTimeScale", {core::Variant(-1.0f)});
        EXPECT_EQ(RunResult<f32>(game, "timeScale"), 0.0f);
        // No finite number: the call fails and the scale set before stays.
        for (f32 unfit : {std::nanf(""), INFINITY, -INFINITY})
        {
            // The scale is set anew in each round, so the check after the refused value proves
            // that 0.5 was kept for that value and not left over from an earlier round.
            CallRun(game, "setTimeScale", {core::Variant(0.5f)});
            EXPECT_EQ(CallRun(game, "setTimeScale", {core::Variant(unfit)}).Error(), core::ErrorCode::InvalidArgument) << unfit;
            EXPECT_EQ(RunResult<f32>(game, "timeScale"), 0.5f) << unfit;
        }

        // The GUI subsystem runs without a device: the overlay can be shown and the switch shows it.
        EXPECT_TRUE(RunResult<bool>(game, "profilerAvailable"));
        EXPECT_TRUE(CallRun(game, "setProfilerOverlay", {core::Variant(true)}).HasValue());
        ASSERT_NE(project.app->ProfilerOverlay(), nullptr);
        EXPECT_TRUE(project.app->ProfilerOverlay()->IsShown());
        EXPECT_TRUE(CallRun(game, "setProfilerOverlay", {core::Variant(false)}).HasValue());
        EXPECT_FALSE(project.app->ProfilerOverlay()->IsShown());

        // The exit comes last because it stops the engine. The code given by the script must reach
        // the engine unchanged.
        CallRun(game, "requestExit", {core::Variant(i32(3))});
        EXPECT_FALSE(project.engine.IsRunning());
        EXPECT_EQ(project.engine.ExitCode(), 3);
    }

    // ---- the sample project

    TEST(GameStart, TheSampleBuildsItsPrefabInstancesWithoutAWarning)
    {
        // The player starts inside the sample's constructor, so the user folder and the log
        // recorder have to be in place before that line. The other tests on the sample follow the
        // same order.
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        playertest::LogRecorder log;
        RunningSample sample;
        player::PlayerApp& app = sample.app;
        scene::Scene* active = app.ActiveScene();
        ASSERT_NE(active, nullptr);
        // No instance record may be left over: each one must have been turned into entities. The
        // path down to the lid shows that a prefab's inner entities were built too.
        EXPECT_EQ(active->PrefabInstanceRecordCount(), 0u);
        scene::EntityHandle crates = active->FindByPath("World/Crates");
        ASSERT_TRUE(active->IsAlive(crates));
        EXPECT_EQ(active->ChildCount(crates), 2u);
        EXPECT_TRUE(active->IsAlive(active->FindByPath("World/Crates/Crate/Lid")));
        for (const std::string& line : log.lines)
        {
            EXPECT_EQ(line.find("[Warning]"), std::string::npos) << line;
            EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
        }
        // The run is stopped by hand so that the settings file, which is checked next, has been
        // written by the shutdown.
        sample.Stop();
        EXPECT_TRUE(std::ifstream(home.Path() + "/rezirivaduzadod/Demo.user.settings.xml").good());
    }

    TEST(GameStart, TheSamplesCratesFallOntoTheGroundAndComeToRest)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        RunningSample sample;
        player::Engine& engine = sample.engine;
        player::PlayerApp& app = sample.app;
        scene::Scene* active = app.ActiveScene();
        ASSERT_NE(active, nullptr);
        scene::EntityHandle crates = active->FindByPath("World/Crates");
        std::vector<scene::EntityHandle> boxes;
        // The walk along the siblings ends at the first handle that is not alive, which is what
        // the scene gives after the last child.
        for (scene::EntityHandle c = active->GetFirstChild(crates); active->IsAlive(c); c = active->GetNextSibling(c))
            boxes.push_back(c);
        ASSERT_EQ(boxes.size(), 2u);
        // The crates still hang at their starting height because the sample's start updates only
        // the app. The subsystems, physics among them, first move in the loop below.
        for (scene::EntityHandle box : boxes)
            EXPECT_FLOAT_EQ(active->GetWorldPosition(box).y, 3.0f);
        // Two seconds of 60 Hz frames: the fixed steps, then the interpolation into the entities.
        for (int frame = 0; frame < 120; ++frame)
        {
            // Each frame calls both phases in this order, as the fixed steps and the interpolation
            // are spread over them. 120 frames of 1/60 second make two seconds.
            engine.Subsystems().PreUpdate(1.0f / 60.0f);
            engine.Subsystems().Update(1.0f / 60.0f);
        }
        for (scene::EntityHandle box : boxes)
        {
            core::Float3 at = active->GetWorldPosition(box);
            // Within half a centimetre: the behaviour reports it as "0.50".
            EXPECT_NEAR(at.y, 0.5f, 0.005f);
            // The absolute value lets one check serve both crates, which stand two units to either
            // side, whatever their order among the siblings.
            EXPECT_NEAR(std::fabs(at.x), 2.0f, 0.01f);
        }
        sample.Stop();
    }

    // The contact forwarder hands the crates' landings to their behaviours (a backend that runs no
    // language stands in for the sample's script).
    TEST(GameStart, TheSamplesCratesTellTheirBehavioursWhenTheyLand)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        scripttest::ScriptJournal journal;
        journal.classes = {"Game", "CrateWatch"};
        // The handler for the contact has to be on this list for the fake to record it; the
        // landings are counted from these journal lines.
        journal.methods = {"launch", "update", "exit", "onContactBegin", "onUpdate"};
        scripttest::RegisterFakeBackend(journal, "angelscript", {"as"}, "AngelScript");
        RunningSample sample;
        player::Engine& engine = sample.engine;
        player::PlayerApp& app = sample.app;
        ASSERT_NE(app.ActiveScene(), nullptr);
        ASSERT_TRUE(app.Contacts().IsConnected());
        // The lambda reads the journal by reference, so each call counts anew and sees the lines
        // added since the last one.
        auto landings = [&journal] {
            int count = 0;
            for (const std::string& line : journal.lines)
                count += line.rfind("onContactBegin(", 0) == 0 ? 1 : 0;
            return count;
        };
        EXPECT_EQ(landings(), 0);
        for (int frame = 0; frame < 120; ++frame)
        {
            engine.Subsystems().PreUpdate(1.0f / 60.0f);
            engine.Subsystems().Update(1.0f / 60.0f);
        }
        // One line per crate: a crate resting on the ground must not report the beginning of the
        // contact again in later frames.
        EXPECT_EQ(landings(), 2);
        sample.Stop();
        // The app outlives the engine's shutdown, so its contact forwarder can still be asked, and
        // it must have let go by then.
        EXPECT_FALSE(app.Contacts().IsConnected());
    }

    // Space, D and A pushed into SDL's event queue, as a player presses them, reach the game script
    // through the sample's input map: the crates hop off the ground, D slides them to the right on
    // screen and A to the left (along the camera's right), and the script says "demo: jump" once
    // for two presses. The same holds for the Luau sample, whose game
    // script also hands the run count to the HUD.
    class SampleKeys : public ::testing::TestWithParam<const char*>
    {
    };

    TEST_P(SampleKeys, SpaceAndDFromTheShellsEventQueueMakeTheSamplesCratesHopAndSlide)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        // SDL's dummy video driver needs no display, so the test can run on a machine without one.
        // SDL reads the variable when it starts, so it is set before the shell is made.
        ASSERT_TRUE(platform::SetEnvironment("SDL_VIDEODRIVER", "dummy"));
        playertest::LogRecorder log;
        core::UniquePtr<shell::Shell> shell = shelltest::MakeShell();
        ASSERT_TRUE(shell && shell->IsRunning());
        // Key events carry the id of the window they are meant for, so the pushed ones need the id
        // of the shell's real window.
        const u32 window = shell->Windows().MainWindow()->Id();
        {
            player::Engine engine{core::DefaultAllocator()};
            player::PlayerOptions options;
            options.projectPath = core::WideString((std::string(ENGINE_SOURCE_DIR) + "/Samples/" + GetParam()).c_str());
            player::PlayerApp app(std::move(options));
            // Every frame first waits for the loads it started: where the crates are after so many
            // frames does not depend on how fast a busy host ran the threads.
            engine.SetRepeatableFrames(true);
            // The shell is made outside this block and the engine and player inside it, so both
            // are gone before the shell is.
            engine.Start(app, shell.Get(), nullptr);
            auto frames = [&](int count) {
                for (int frame = 0; frame < count; ++frame)
                {
                    // Events are pumped before the tick, so a key pushed just before a frame is
                    // already seen by that frame.
                    shell->PumpEvents();
                    engine.Tick(1.0f / 60.0f);
                }
            };
            for (playertest::StartupClock clock; clock.Running() && app.IsActivationPending();)
            {
                frames(1);
                if (app.IsActivationPending())
                    platform::Sleep(1);
            }
            scene::Scene* active = app.ActiveScene();
            ASSERT_NE(active, nullptr);
            scene::EntityHandle crate = active->FindByPath("World/Crates/Crate");
            ASSERT_TRUE(active->IsAlive(crate));
            // The crates fall and settle.
            frames(120);
            // This position is the reference for the hop and for the first slide. It is taken
            // after two seconds, when the crate lies still at half its height above the ground.
            const core::Float3 rest = active->GetWorldPosition(crate);
            EXPECT_NEAR(rest.y, 0.5f, 0.01f);
            EXPECT_FALSE(log.Saw("[Info] Script: demo: jump"));

            constexpr int kSpace = 44;
            constexpr int kD = 7;
            constexpr int kA = 4;
            // The screen's right in the world: the camera's x axis.
            const scene::EntityHandle camera = active->FindByPath("Player/Camera");
            ASSERT_TRUE(active->IsAlive(camera));
            // The camera is a child of the player, so its direction in the world is the player's
            // rotation combined with its own. Turning the unit x axis by the result gives the
            // direction that points right on screen.
            const core::Quaternion turn = core::Quaternion::Mul(active->GetLocalTransform(active->FindByPath("Player")).rotation,
                                                                active->GetLocalTransform(camera).rotation);
            const core::Float3 right = core::Quaternion::RotateVector(turn, core::Float3{1.0f, 0.0f, 0.0f});
            auto onScreen = [&](core::Float3 from, core::Float3 to) {
                // This is the dot product of the movement with the right direction: the distance
                // moved to the right, negative for the left. With right at (1, 0, 0), a move from
                // x = -2 to x = -1.5 gives 0.5.
                return (to.x - from.x) * right.x + (to.y - from.y) * right.y + (to.z - from.z) * right.z;
            };
            // The key is held for exactly one frame. Press and release are pushed apart by a tick
            // so that the frame in between sees it as down.
            shelltest::Push(shelltest::KeyEvent(true, kSpace, 0, window));
            frames(1);
            shelltest::Push(shelltest::KeyEvent(false, kSpace, 0, window));
            frames(10);
            EXPECT_GT(active->GetWorldPosition(crate).y, rest.y + 0.2f) << "the crate hops";
            // The crate needs this time to land again before the second press, and the slide below
            // starts from the ground.
            frames(90);
            shelltest::Push(shelltest::KeyEvent(true, kSpace, 0, window));
            frames(1);
            shelltest::Push(shelltest::KeyEvent(false, kSpace, 0, window));
            shelltest::Push(shelltest::KeyEvent(true, kD, 0, window));
            // The key is held for half a second and then the crate gets a second to come to rest,
            // so the position is read when it no longer moves.
            frames(30);
            shelltest::Push(shelltest::KeyEvent(false, kD, 0, window));
            frames(60);
            const core::Float3 pushed = active->GetWorldPosition(crate);
            EXPECT_GT(onScreen(rest, pushed), 0.05f) << "D pushes it to the right on screen";
            shelltest::Push(shelltest::KeyEvent(true, kA, 0, window));
            frames(30);
            shelltest::Push(shelltest::KeyEvent(false, kA, 0, window));
            frames(60);
            // The way to the left is measured from where D had left the crate and not from the
            // start, so it need not pass the starting point.
            EXPECT_LT(onScreen(pushed, active->GetWorldPosition(crate)), -0.05f) << "A pushes it to the left on screen";
            int said = 0;
            for (const std::string& line : log.lines)
                said += line == "[Info] Script: demo: jump" ? 1 : 0;
            // Space was pressed twice by now, but the message may appear once only. Counting whole
            // equal lines keeps similar messages out.
            EXPECT_EQ(said, 1);
            // The HUD's "Run {{runs}}" label reads the count the game script stored.
            EXPECT_TRUE(log.Saw("[Info] Script: demo: GUI holds run 1"));
            for (const std::string& line : log.lines)
                EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
            // The engine is shut down while the player still exists; both leave at the end of this
            // block.
            engine.Shutdown();
        }
    }

    // The one test body runs once for each sample folder, so both samples must keep the same
    // entity paths, input map behaviour and log messages.
    INSTANTIATE_TEST_SUITE_P(Samples, SampleKeys, ::testing::Values("Demo", "DemoLuau"));

    // A test that returns at a failed assertion leaves before its engine.Shutdown(): the player,
    // made after the engine, goes first and ends the run as it goes, while its runtime root and
    // scenes are whole, so the engine's destructor that follows frees nothing twice.
    TEST(GameStart, APlayerLeftRunningEndsItsRunAsItGoesBeforeTheEngine)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        ASSERT_TRUE(platform::SetEnvironment("SDL_VIDEODRIVER", "dummy"));
        playertest::LogRecorder log;
        core::UniquePtr<shell::Shell> shell = shelltest::MakeShell();
        ASSERT_TRUE(shell && shell->IsRunning());
        player::Engine engine{core::DefaultAllocator()};
        {
            // The player lives in the inner block and the engine outside it. Leaving the block
            // destroys a player whose run is still going, and no Shutdown is called on purpose.
            player::PlayerApp app(RunningSample::Options());
            engine.SetRepeatableFrames(true);
            engine.Start(app, shell.Get(), nullptr);
            for (int frame = 0; frame < 30; ++frame)
            {
                shell->PumpEvents();
                engine.Tick(1.0f / 60.0f);
            }
            // The test means something only if there is a running scene and sound to take down, so
            // both are asserted before the block ends.
            ASSERT_NE(app.ActiveScene(), nullptr);
            ASSERT_NE(app.Audio(), nullptr);
        }
        // The engine still exists here and can be asked: it must no longer count as started, and
        // its runtime root must already be released.
        EXPECT_FALSE(engine.IsStarted());
        EXPECT_TRUE(engine.Subsystems().RuntimeRoot() == nullptr);
    }

    TEST(GameStart, TheSamplesSpeakerHumsOnTheAmbienceBusAndTheCameraHearsIt)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        playertest::LogRecorder log;
        RunningSample sample;
        player::Engine& engine = sample.engine;
        player::PlayerApp& app = sample.app;
        scene::Scene* active = app.ActiveScene();
        ASSERT_NE(active, nullptr);
        ASSERT_NE(app.Audio(), nullptr);
        audio::AudioEngine* audioEngine = app.Audio()->Engine();
        ASSERT_NE(audioEngine, nullptr);
        EXPECT_TRUE(log.Saw("[Info] Player: audio bus layout applied"));
        EXPECT_TRUE(audioEngine->HasCustomBus("Ambience"));
        EXPECT_EQ(audioEngine->CustomBusEffectCount("Ambience"), 1u);
        // One frame of the subsystems is needed before the checks: the start has updated the app
        // alone, and the source and the listener get their state from the audio subsystem's frame.
        engine.Subsystems().PreUpdate(0.016f);
        engine.Subsystems().Update(0.016f);
        scene::EntityHandle speaker = active->FindByPath("World/Speaker");
        auto* sources = active->GetSystem<audio::AudioSourceSystem>();
        ASSERT_NE(sources, nullptr);
        EXPECT_TRUE(sources->IsSourcePlaying(speaker));
        audio::VoiceInfo info;
        // The source component holds the number of its voice, and the audio engine fills in the
        // details for it. A voice that has ended would give false here.
        ASSERT_TRUE(audioEngine->GetVoiceInfo(sources->FindSource(speaker)->voice, info));
        EXPECT_TRUE(info.customBusName == core::StringView("Ambience"));
        EXPECT_TRUE(info.spatial);
        audio::ListenerState listener;
        ASSERT_TRUE(audioEngine->GetListener(0, listener));
        core::Float3 camera = active->GetWorldPosition(active->FindByPath("Player/Camera"));
        // The listener has to stand where the camera stands in the world, not at its local
        // position below the player.
        EXPECT_FLOAT_EQ(listener.position.x, camera.x);
        EXPECT_FLOAT_EQ(listener.position.y, camera.y);
        EXPECT_FLOAT_EQ(listener.position.z, camera.z);
        EXPECT_GT(sources->LastReverb().wetLevel, 0.0f) << "the camera stands in the hall";
        for (const std::string& line : log.lines)
            EXPECT_EQ(line.find("[Warning] Audio:"), std::string::npos) << line;
        sample.Stop();
    }

    // The ids of a GUI node's children, in order.
    std::vector<std::string> ChildIds(gui::Node& node)
    {
        std::vector<std::string> ids;
        for (u32 i = 0; i < node.GetChildCount(); ++i)
        {
            // The cast takes each child to be a widget, which holds for the loading screens this
            // is used on. The id is copied, so the list stays usable after the screen is gone.
            core::StringView id = static_cast<gui::UIWidget*>(node.GetChild(i))->GetId().View();
            ids.emplace_back(id.Data(), id.Size());
        }
        return ids;
    }

    TEST(GameLoadingScreen, WithoutALoadingDocumentTheEnginesOwnScreenShowsUntilTheSceneRuns)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        project.Start();
        ASSERT_TRUE(project.app->IsActivationPending());
        gamegui::GuiSystem* gui = project.app->Gui();
        ASSERT_NE(gui, nullptr);
        gui::Node* screen = project.app->LoadingScreen();
        ASSERT_NE(screen, nullptr);
        core::StringView id = static_cast<gui::UIWidget*>(screen)->GetId().View();
        EXPECT_EQ(std::string(id.Data(), id.Size()), "loading-screen");
        EXPECT_EQ(ChildIds(*screen), (std::vector<std::string>{"logo", "progress", "status"}));
        // The screen hangs among the GUI's overlays. The overlay count at the end therefore shows
        // whether it was really removed and not merely forgotten by the player.
        EXPECT_EQ(screen->GetParent(), gui->Overlays());
        EXPECT_FALSE(project.log.SawPart("loading screen did not resolve"));
        // The engine's bar shows the progress given, kept within 0 to 1.
        auto* bar = static_cast<gui::ProgressBar*>(screen->GetChild(1));
        // Values above 1 are cut to 1, and a NaN becomes 0 instead of reaching the bar. The
        // ordinary value after the NaN shows that the bar recovers from it.
        const struct
        {
            f32 fraction;
            f64 shown;
        } cases[] = {{0.25f, 0.25}, {2.0f, 1.0}, {std::nanf(""), 0.0}, {0.5f, 0.5}};
        for (const auto& c : cases)
        {
            project.app->SetBootProgress(c.fraction);
            EXPECT_DOUBLE_EQ(bar->GetValue(), c.shown) << c.fraction;
        }
        // The screen has to stay up to the activation and go with it; both the player's pointer
        // and the overlay itself must be gone afterwards.
        project.UpdateUntilActive();
        ASSERT_NE(project.app->ActiveScene(), nullptr);
        EXPECT_EQ(project.app->LoadingScreen(), nullptr);
        EXPECT_EQ(gui->OverlayCount(), 0u);
    }

    // The id for the loading document leads nowhere, so the player warns and uses the engine's own
    // screen. The three child ids are how the test recognises that screen.
    TEST(GameLoadingScreen, AMissingLoadingDocumentWarnsAndTheEnginesOwnShows)
    {
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        project.settings.guiLoadingDocumentId = kUnknownId;
        project.Start();
        EXPECT_TRUE(project.log.Saw("[Warning] Player: the GUI loading screen did not resolve; the engine's own shows"));
        ASSERT_NE(project.app->LoadingScreen(), nullptr);
        EXPECT_EQ(ChildIds(*project.app->LoadingScreen()), (std::vector<std::string>{"logo", "progress", "status"}));
        project.UpdateUntilActive();
        EXPECT_EQ(project.app->LoadingScreen(), nullptr);
    }

    // The loading screen is tied to a pending startup scene. A project without one starts straight
    // into the run, with no overlay.
    TEST(GameLoadingScreen, WithoutAStartupSceneNoScreenShows)
    {
        TestProject project;
        project.Start();
        EXPECT_EQ(project.app->LoadingScreen(), nullptr);
        ASSERT_NE(project.app->Gui(), nullptr);
        EXPECT_EQ(project.app->Gui()->OverlayCount(), 0u);
    }

    // The scene fails within Start, perhaps after the screen was already shown. It has to be gone
    // when Start returns, with no update to clean it up.
    TEST(GameLoadingScreen, AStartupLoadFailingAtOnceTakesTheScreenDown)
    {
        TestProject project;
        project.AddScene(kBrokenId, "Broken", true);
        project.settings.defaultSceneId = kBrokenId;
        project.Start();
        ExpectFailedRun(project, {"[Error] Player: scene 'Scenes/Broken' failed to load",
                                  "[Error] Player: its document 'Scenes/Broken.scene.data' is not a scene document this player "
                                  "reads (another kind of file, damaged, or from a newer version)"});
        EXPECT_EQ(project.app->LoadingScreen(), nullptr);
        EXPECT_EQ(project.app->Gui()->OverlayCount(), 0u);
    }

    // The boot progress in the GUI's value store; -1 before it was written.
    f64 BootProgress(player::PlayerApp& app)
    {
        // The answer -1 lies outside the range the player writes, so a value that is absent or of
        // another type cannot be taken for real progress.
        core::Variant value = app.Gui()->GetGui()->GetStore().Peek("bootProgress");
        const f64* number = value.TryGet<f64>();
        return number != nullptr ? *number : -1.0;
    }

    TEST(GameLoadingScreen, TheBootProgressKeepsToZeroToOneAndANaNIsZero)
    {
        // The document is written before Start, so its type has to be registered by hand first.
        gamegui::RegisterGuiAssetTypes();
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        gamegui::GuiDocumentSource document;
        // The bar's value is bound to the store by name. The project's own document gets its
        // progress that way, without the player knowing its widgets.
        document.m_text = core::WideString("<Panel id=\"boot\"><ProgressBar value=\"{{bootProgress}}\"/></Panel>");
        project.AddCooked(kOtherId, "Gui", "Loading", document);
        project.settings.guiLoadingDocumentId = kOtherId;
        project.Start();
        ASSERT_NE(project.app->LoadingScreen(), nullptr);
        EXPECT_FALSE(project.log.SawPart("loading screen did not resolve"));
        // The store already holds 0 right after Start, so the document never shows a bar without a
        // value.
        EXPECT_EQ(BootProgress(*project.app), 0.0);
        const struct
        {
            f32 fraction;
            f64 stored;
        } cases[] = {{0.25f, 0.25}, {2.0f, 1.0}, {-1.0f, 0.0}, {std::nanf(""), 0.0}, {INFINITY, 1.0}, {-INFINITY, 0.0}};
        for (const auto& c : cases)
        {
            project.app->SetBootProgress(c.fraction);
            EXPECT_EQ(BootProgress(*project.app), c.stored) << c.fraction;
        }
        project.UpdateUntilActive();
        EXPECT_EQ(project.app->LoadingScreen(), nullptr);
        // With the screen gone the call does nothing, so the store keeps the final 1.0 from the
        // activation and does not fall back to 0.5.
        project.app->SetBootProgress(0.5f);
        EXPECT_EQ(BootProgress(*project.app), 1.0) << "no screen, nothing changes";
    }

    TEST(GameLoadingScreen, TheDemosLoadingDocumentSeesZeroTheFractionsAndOneThenGoesWithTheSceneStart)
    {
        playertest::LogRecorder log;
        player::Engine engine{core::DefaultAllocator()};
        player::PlayerOptions options;
        options.projectPath = core::WideString((std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo").c_str());
        player::PlayerApp app(std::move(options));
        engine.Start(app, nullptr, nullptr);
        ASSERT_TRUE(app.IsActivationPending());
        EXPECT_FALSE(log.SawPart("loading screen did not resolve"));
        gui::Node* screen = app.LoadingScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->GetParent(), app.Gui()->Overlays());
        core::StringView id = static_cast<gui::UIWidget*>(screen)->GetId().View();
        EXPECT_EQ(std::string(id.Data(), id.Size()), "demo-loading");
        // The first entry is the value left by Start, before any update. Each later entry is the
        // value at the end of one update.
        std::vector<f64> seen{BootProgress(app)};
        const std::string running = "[Info] Player: running scene 'Scenes/Main'";
        bool goneWithTheStart = false;
        for (playertest::StartupClock clock; clock.Running() && app.IsActivationPending();)
        {
            const bool shownBefore = app.LoadingScreen() != nullptr;
            app.Update(engine, 0.016f);
            seen.push_back(BootProgress(app));
            // Whether the screen was there is noted before the update and compared after it, so
            // the flag is true only if the screen vanished in the very update that logged the
            // running scene.
            if (log.Saw(running))
                goneWithTheStart = shownBefore && app.LoadingScreen() == nullptr;
            if (app.IsActivationPending())
                platform::Sleep(1);
        }
        ASSERT_TRUE(log.Saw(running));
        EXPECT_TRUE(goneWithTheStart) << "the screen goes in the frame the scene starts";
        EXPECT_EQ(app.Gui()->OverlayCount(), 0u);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), 0.0);
        EXPECT_EQ(seen.back(), 1.0);
        // The progress may stand still but must not go back, and it must not pass 1 on the way.
        for (usize i = 1; i < seen.size(); ++i)
        {
            EXPECT_GE(seen[i], seen[i - 1]) << "frame " << i;
            EXPECT_LE(seen[i], 1.0);
        }
        engine.Shutdown();
    }

    // A shell with one window and a device whose calls the recorder keeps: where a project presents.
    struct RecordedDisplay
    {
        // A constructor cannot use a fatal assertion, so a device that cannot be made leaves the
        // pointer null, and each test asserts on it before use.
        RecordedDisplay()
        {
            auto made = rhi::GraphicsDevice::FromBackend(new rhitest::RecBackend(&recorder), 2, rhi::DeviceLimits());
            if (made)
                device = std::move(made.Value());
        }
        playertest::WindowShell shell;
        // The device's backend writes into the recorder, so the recorder is declared before the
        // device and outlives it. The whole display in turn has to be declared before the project
        // that presents on it.
        rhitest::Recorder recorder;
        // Null when the device could not be made.
        core::UniquePtr<rhi::GraphicsDevice> device;
    };

    // Holds whichever thread makes the script context until the test opens it; the test's own
    // thread is never held (it is only noted), so a making on the main thread cannot hang the test.
    class ContextGate
    {
    public:
        void Pass()
        {
            // Waiting here on the test's own thread would block the one thread that can open the
            // gate. So the visit is only noted, and the test fails on the note instead of hanging.
            if (std::this_thread::get_id() == m_owner)
            {
                madeOnTheMainThread = true;
                return;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            // The flag is set under the lock before the wait begins, so a test that reads true
            // knows that the thread has arrived. It stays true after the gate opens.
            held = true;
            // The condition is checked before and after each sleep, so a thread that comes after
            // the opening passes at once and a stray wake-up does not let one through.
            m_changed.wait(lock, [this] { return m_open; });
        }
        // The gate opens for good; a second call, as from the test's guard object, changes
        // nothing. The lock is released before the waiting threads are woken, so they do not run
        // straight into it.
        void Open()
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_open = true;
            }
            m_changed.notify_all();
        }
        bool IsHeld()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return held;
        }

        std::atomic<bool> madeOnTheMainThread{false};

    private:
        // The owner is the thread that constructs the gate, so the gate has to be made in the
        // test's body.
        std::thread::id m_owner = std::this_thread::get_id();
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_open = false;
        bool held = false;
    };

    // On a device that presents, the startup scene takes frames to start (drawn out of sight
    // first): the frames that end with it still pending are marked loading for the profiler, the
    // one that starts it and every later one are running frames.
    TEST(GameLoadingScreen, FramesThatEndWithTheSceneStillPendingAreMarkedLoading)
    {
        RecordedDisplay display;
        ASSERT_TRUE(display.device);
        TestProject project;
        project.AddScene(kMainId, "Main");
        project.settings.defaultSceneId = kMainId;
        // A presenting device is what makes the start take several frames. On a project without
        // one there might be no pending frame to look at.
        project.StartPresenting(display.shell, *display.device);
        ASSERT_TRUE(project.app->IsActivationPending());
        core::Profiler& profiler = core::Profiler::Get();
        // Armed for this test only, on every way out.
        struct Armed
        {
            core::Profiler& profiler;
            explicit Armed(core::Profiler& p) : profiler(p) { profiler.Arm(); }
            ~Armed() { profiler.Disarm(); }
        } armed(profiler);
        std::vector<std::pair<u64, bool>> frames; // frame number, pending once it ended
        // The loop ends after the first frame that is no longer pending, so the last entry it adds
        // is the frame in which the scene started.
        for (int i = 0; i < 5000 && project.engine.IsRunning() && (frames.empty() || frames.back().second); ++i)
        {
            project.engine.Tick(0.016f);
            // The number is read right after the tick and belongs to the frame that has just
            // ended, as does the pending state stored with it.
            frames.emplace_back(profiler.LatestFrameNumber(), project.app->IsActivationPending());
        }
        for (int i = 0; i < 3; ++i)
        {
            project.engine.Tick(0.016f);
            frames.emplace_back(profiler.LatestFrameNumber(), false);
        }
        EXPECT_TRUE(project.log.Saw("[Info] Player: running scene 'Scenes/Main'"));
        // At least one pending frame, the starting one and the three added after it make five.
        // Fewer would mean that no loading frame was there to check.
        ASSERT_GE(frames.size(), 5u) << "the scene started in the first update";
        EXPECT_TRUE(frames.front().second);
        // The starting frame is the fourth from the end. With twelve frames, for example, it is
        // index 8 and the three later ones are 9 to 11.
        EXPECT_FALSE(frames[frames.size() - 4].second) << "the scene did not start";
        for (const auto& [number, pending] : frames)
        {
            // The records are looked up only now, after all frames have run, so the mark is the
            // final one for each frame.
            const core::FrameRecord* record = profiler.Frame(number);
            ASSERT_NE(record, nullptr) << number;
            EXPECT_EQ(record->loading, pending ? 1 : 0) << number;
        }
    }

    // The startup game script's backend is made off the main thread: while its context is held,
    // the loading screen goes on presenting frames and its bar moves, from the first frame after
    // the one the start presented; once released the script launches and the scene runs.
    TEST(GameLoadingScreen, FramesArePresentedAndTheBarMovesWhileTheScriptBackendIsMade)
    {
        constexpr core::Guid kBootId{0x11, 0x30};
        ContextGate gate;
        scripttest::ScriptJournal journal;
        // The hook runs on whichever thread makes the script context. It is set before the backend
        // is registered and the project starts, and it refers to the gate, which is declared first
        // and outlives them all.
        journal.onCreateContext = [&gate] { gate.Pass(); };
        scripttest::RegisterFakeBackend(journal, "angelscript", {"as"}, "AngelScript");
        RecordedDisplay display;
        ASSERT_TRUE(display.device);
        {
            TestProject project;
            // Declared after the project, so that on any way out the gate opens before the
            // project's end waits for the making thread.
            struct Opener
            {
                ContextGate& gate;
                ~Opener() { gate.Open(); }
            } opener{gate};
            project.AddScene(kMainId, "Main");
            project.AddScriptClass(kBootId, "Boot", "class Game {}");
            project.settings.defaultSceneId = kMainId;
            project.settings.startupScriptId = kBootId;
            project.StartPresenting(display.shell, *display.device);
            player::PlayerApp& app = *project.app;
            ASSERT_TRUE(app.IsActivationPending());
            ASSERT_NE(app.LoadingScreen(), nullptr);
            ASSERT_EQ(ChildIds(*app.LoadingScreen()), (std::vector<std::string>{"logo", "progress", "status"}));
            auto* bar = static_cast<gui::ProgressBar*>(app.LoadingScreen()->GetChild(1));
            // The count is taken before any tick, so it holds only what Start itself presented.
            const int presentedByStart = display.recorder.Count("SwapChain::present");
            EXPECT_GE(presentedByStart, 1) << "the start presents the first loading frame";
            EXPECT_FALSE(gate.madeOnTheMainThread) << "the start bound the script types on the main thread";
            // Frames until the making thread is at the gate (bounded by frames, not by time), then
            // a few more while it is held there.
            std::vector<f64> values{bar->GetValueUntracked()};
            // The loop also stops if the context was made on the main thread, since then nobody
            // will ever arrive at the gate. Each value is stored after its tick, so index 0 is the
            // state left by Start.
            for (int i = 0; i < 5000 && !gate.IsHeld() && !gate.madeOnTheMainThread; ++i)
            {
                project.engine.Tick(0.016f);
                values.push_back(bar->GetValueUntracked());
            }
            const bool reached = gate.IsHeld();
            EXPECT_TRUE(reached) << "no other thread made the script context";
            const int presentedBefore = display.recorder.Count("SwapChain::present");
            // The index of the last value before the held frames; the bar must have moved on from
            // there by the end of them.
            const usize heldFrom = values.size() - 1;
            constexpr int kHeldFrames = 8;
            // These frames run while the other thread is known to be blocked, so whatever they
            // present cannot have waited for the script backend.
            for (int i = 0; i < kHeldFrames && reached; ++i)
            {
                project.engine.Tick(0.016f);
                values.push_back(bar->GetValueUntracked());
                EXPECT_TRUE(app.IsActivationPending());
                EXPECT_EQ(app.LoadingScreen() != nullptr, true);
            }
            if (reached)
            {
                // The difference must match exactly: each tick presents one frame, with none
                // skipped and none presented twice.
                EXPECT_EQ(display.recorder.Count("SwapChain::present") - presentedBefore, kHeldFrames)
                    << "each frame while the context is held is presented";
                EXPECT_GT(values.back(), values[heldFrom]) << "the bar moves while the context is held";
                EXPECT_GT(values[1], values[0]) << "the bar moves from the first frame after the start";
            }
            for (usize i = 1; i < values.size(); ++i)
                EXPECT_GE(values[i], values[i - 1]) << "frame " << i;
            // The context is still held at this point, so a launch message would mean that the
            // script ran without it.
            EXPECT_FALSE(project.log.SawPart("game script 'Scripts/Boot.as' launched")) << "launched while held";
            gate.Open();
            // Only after the gate is open can the making thread finish. The frames that follow
            // must then launch the script first and start the scene, which also takes the loading
            // screen down.
            for (int i = 0; i < 5000 && project.engine.IsRunning() && app.IsActivationPending(); ++i)
                project.engine.Tick(0.016f);
            EXPECT_TRUE(project.log.Saw("[Info] App: game script 'Scripts/Boot.as' launched"));
            EXPECT_TRUE(project.log.Saw("[Info] Player: running scene 'Scenes/Main'"));
            EXPECT_EQ(app.LoadingScreen(), nullptr);
            EXPECT_TRUE(app.MainGame().HasGameScript());
        }
    }
} // namespace
