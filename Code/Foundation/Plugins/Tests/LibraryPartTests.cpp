// Parts in dynamic libraries: the libraries under PartLibraries/ link no engine library and
// register into this program's registries.
#include "FixtureSupport.h"
#include "PluginTestSupport.h"
#include "TempFolder.h"

#include "Core/Platform/Platform.h"
#include "Plugins/PluginRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using plugins::PluginPartKind;
using plugins::PluginRegistry;
using plugintest::Enable;
using plugintest::Text;

namespace
{
    using Strings = std::vector<std::string>;

    // Globals, because the library calls are plain function pointers and cannot carry state. SetUp
    // resets both counts, so each test sees only its own calls.
    int g_loads = 0;
    int g_unloads = 0;
    std::string g_lastLoaded;

    // Counts before calling the platform, so an attempt that fails is counted too.
    void* CountedLoad(const char* path)
    {
        ++g_loads;
        g_lastLoaded = path;
        return platform::LoadLibrary(path);
    }

    void CountedUnload(void* library)
    {
        ++g_unloads;
        platform::UnloadLibrary(library);
    }

    // Load and unload are replaced by the counting versions; the middle call is left null.
    const plugins::PluginLibraryCalls kCountedCalls = {&CountedLoad, nullptr, &CountedUnload};

    // Filled by a lambda during static initialisation, so the record is complete before any test
    // registers it, and its address stays valid for the whole run.
    core::TypeInfo g_held = [] {
        core::TypeInfo type;
        type.id = core::TypeId(fixture::kHostNamespace, fixture::kHostName);
        type.name = fixture::kHostName;
        type.nameSpace = fixture::kHostNamespace;
        return type;
    }();

    // Sorted, so that two snapshots compare equal whenever they hold the same ids, whatever order
    // the registry lists them in.
    std::vector<u64> TypeIds()
    {
        std::vector<u64> ids;
        const core::Array<core::TypeInfo*>& types = core::TypeRegistry::Get().Types();
        for (usize i = 0; i < types.Size(); ++i)
            ids.push_back(types[i]->id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Gives each test a host type to collide with, zeroed library counts and a fresh probe. A test
    // makes a registry, adds folder plugins to it, resolves them by id, then checks the refusal
    // reasons, the counts and the type ids.
    class LibraryPartTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Held is registered under the runtime's owner id, which is why collision messages
            // call it the engine's type. It is in place before the test body runs, so the "before"
            // snapshots include it.
            core::TypeRegistry::Get().Register(&g_held, core::kRuntimeOwnerId);
            g_loads = 0;
            g_unloads = 0;
        }

        // A registry over the part library folder that offers the probe and counts library calls.
        std::unique_ptr<PluginRegistry> MakeRegistry(plugins::PluginHostKind host = plugins::PluginHostKind::Player,
                                                     const char* folder = PLUGIN_FIXTURE_DIR)
        {
            auto registry = std::make_unique<PluginRegistry>(core::DefaultAllocator(), nullptr, host, "0.1.0",
                                                             platform::PlatformName(), folder);
            // The registry gets the probe's address. The probe is a member of the fixture and so
            // outlives the registries, which are locals of the test bodies.
            registry->AddService(fixture::kProbeServiceId, &probe);
            registry->PartHost().SetLibraryCalls(kCountedCalls);
            return registry;
        }

        // A folder plugin whose parts are the given libraries.
        void AddFolderPlugin(PluginRegistry& registry, const char* id,
                             std::vector<std::pair<PluginPartKind, const char*>> libraries)
        {
            core::Ref<plugins::PluginManifest> manifest = plugintest::Manifest(id);
            // Drops the parts that the helper's manifest came with, so that the declared parts are
            // just those in the list. The platform is set to the running one, the same name
            // MakeRegistry passes.
            manifest->parts.Clear();
            manifest->platforms[0].platform = core::StringView(platform::PlatformName());
            std::vector<plugins::PluginPartLibrary> list;
            for (const auto& [kind, path] : libraries)
            {
                // Declaration and library are added in the same step, so each declared part has
                // its library and the two lists keep the same order.
                manifest->parts.PushBack(plugins::PluginPartDecl{plugins::PartKindName(kind)});
                list.push_back(plugins::PluginPartLibrary{kind, path});
            }
            registry.AddFolder(std::move(manifest),
                               core::Span<const plugins::PluginPartLibrary>(list.data(), list.size()));
        }

        // Keeps the order of the ids. Tests that need one plugin to hold an id before another asks
        // for it depend on this.
        static plugins::PluginResolveResult Resolve(PluginRegistry& registry, std::vector<const char*> ids)
        {
            std::vector<plugins::ProjectPluginEntry> list;
            for (const char* id : ids)
                list.push_back(Enable(id));
            return registry.Resolve(core::Span<const plugins::ProjectPluginEntry>(list.data(), list.size()));
        }

        // Keeps the order of the refusals, so comparing with a list checks the number, the order
        // and the text of the reasons at once.
        static Strings Reasons(const plugins::PluginResolveResult& result)
        {
            Strings out;
            for (usize i = 0; i < result.refused.Size(); ++i)
                out.push_back(Text(result.refused[i].reason));
            return out;
        }

        fixture::Probe probe;
    };

    TEST_F(LibraryPartTest, GoodEnginePartLoadsAndLogs)
    {
        // Has to exist before Resolve, since the line it should catch is logged while the part
        // loads.
        plugintest::LogCapture log("Plugins");
        std::vector<u64> before = TypeIds();
        std::unique_ptr<PluginRegistry> registry = MakeRegistry();
        AddFolderPlugin(*registry, "good", {{PluginPartKind::Engine, "./libGoodPart.so"}});
        plugins::PluginResolveResult result = Resolve(*registry, {"good"});
        EXPECT_TRUE(result.refused.IsEmpty()) << (result.refused.IsEmpty() ? "" : Text(result.refused[0].reason));
        ASSERT_EQ(result.loaded.Size(), 1u);
        EXPECT_EQ(probe.registered, 1);

        u64 widget = core::TypeId("rtti::good", "Widget");
        EXPECT_NE(core::TypeRegistry::Get().Find(widget), nullptr);
        EXPECT_TRUE(core::FactoryRegistry::Get().Has(widget));
        EXPECT_EQ(Text(registry->TypeOwner(widget)), "good");
        // The log names the resolved path, not the "./libGoodPart.so" that was given, so the
        // expected text is built from the canonical form.
        std::string canonical = std::filesystem::canonical(PLUGIN_FIXTURE_DIR "/libGoodPart.so").string();
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].level, core::LogLevel::Info);
        EXPECT_EQ(log.lines[0].text, "plugin 'good': Engine part loaded from '" + canonical + "'");

        // Unloading leaves the registries' ids as they were before.
        registry->UnloadAll(true);
        // Passing true also hands the library back, which is why one load is matched by one unload
        // below.
        EXPECT_EQ(probe.unregistered, 1);
        EXPECT_EQ(TypeIds(), before);
        EXPECT_FALSE(core::FactoryRegistry::Get().Has(widget));
        EXPECT_EQ(g_loads, 1);
        EXPECT_EQ(g_unloads, 1);
    }

    TEST_F(LibraryPartTest, EntriesThatAreMissingOrEmpty)
    {
        std::unique_ptr<PluginRegistry> registry = MakeRegistry();
        // The library loads, but it exports PluginPart_good_Engine. The entry name is made from
        // the plugin id, so "other" looks for PluginPart_other_Engine and finds nothing.
        AddFolderPlugin(*registry, "other", {{PluginPartKind::Engine, "./libGoodPart.so"}});
        AddFolderPlugin(*registry, "empty", {{PluginPartKind::Engine, "./libEmptyPart.so"}});
        AddFolderPlugin(*registry, "absent", {{PluginPartKind::Engine, "./libAbsentPart.so"}});
        plugins::PluginResolveResult result = Resolve(*registry, {"other", "empty", "absent"});
        EXPECT_EQ(Reasons(result),
                  Strings({"plugin 'other': its Engine part did not load from './libGoodPart.so' (no entry "
                           "PluginPart_other_Engine)",
                           "plugin 'empty': its Engine part did not load from './libEmptyPart.so' (its entry gave no part)",
                           "plugin 'absent': its Engine part did not load from './libAbsentPart.so'"}));
        // Three plugins give two loads: the libraries of "other" and "empty" are opened, refused
        // and handed back, while the absent file never reaches the loader.
        EXPECT_EQ(g_loads, 2);
        EXPECT_EQ(g_unloads, 2);
        EXPECT_EQ(registry->FindContext("other"), nullptr);
        EXPECT_EQ(registry->FindContext("empty"), nullptr);
    }

    TEST_F(LibraryPartTest, CollisionsNameWhoHoldsTheId)
    {
        std::vector<u64> before = TypeIds();
        std::unique_ptr<PluginRegistry> registry = MakeRegistry();
        AddFolderPlugin(*registry, "good", {{PluginPartKind::Engine, "./libGoodPart.so"}});
        AddFolderPlugin(*registry, "clash_host", {{PluginPartKind::Engine, "./libClashPart.so"}});
        AddFolderPlugin(*registry, "clash_own", {{PluginPartKind::Engine, "./libClashPart.so"}});
        AddFolderPlugin(*registry, "clash_plugin", {{PluginPartKind::Engine, "./libClashPart.so"}});
        // "good" comes first so that Widget's id is already held when "clash_plugin" registers
        // Copy under it.
        plugins::PluginResolveResult result = Resolve(*registry, {"good", "clash_host", "clash_own", "clash_plugin"});
        EXPECT_EQ(Reasons(result),
                  Strings({"plugin 'clash_host': its Engine part registers type 'rtti::clash::Intruder', whose id the "
                           "engine's type 'rtti::host::Held' holds",
                           "plugin 'clash_own': its Engine part registers type 'rtti::clash::Second', whose id its own "
                           "type 'rtti::clash::First' holds",
                           "plugin 'clash_plugin': its Engine part registers type 'rtti::clash::Copy', whose id plugin "
                           "'good''s type 'rtti::good::Widget' holds"}));
        EXPECT_EQ(Text(result.loaded[0]), "good");
        // Each of the three refused plugins returns its own handle of the clash library. "good" is
        // still loaded, so its handle is not among them.
        EXPECT_EQ(g_unloads, 3);
        registry->UnloadAll(true);
        // Also shows that rtti::clash::First, which registered without trouble before Second
        // failed, did not stay behind.
        EXPECT_EQ(TypeIds(), before);
    }

    TEST_F(LibraryPartTest, FailingPipelinePartTakesTheEnginePartWithIt)
    {
        std::vector<u64> before = TypeIds();
        // An Editor host, since this test needs the Pipeline part to be loaded as well as the
        // Engine part.
        std::unique_ptr<PluginRegistry> registry = MakeRegistry(plugins::PluginHostKind::Editor);
        AddFolderPlugin(*registry, "duo",
                        {{PluginPartKind::Engine, "./libDuoPart.so"}, {PluginPartKind::Pipeline, "./libDuoPart.so"}});
        plugins::PluginResolveResult result = Resolve(*registry, {"duo"});
        EXPECT_EQ(Reasons(result), Strings({"plugin 'duo': its Pipeline part registers type 'rtti::duo::Intruder', "
                                            "whose id the engine's type 'rtti::host::Held' holds"}));
        // The Engine part had already registered when the Pipeline part failed, so it is counted
        // once in and once out. The Pipeline part never touches the probe.
        EXPECT_EQ(probe.registered, 1);
        EXPECT_EQ(probe.unregistered, 1);
        EXPECT_EQ(TypeIds(), before);
        EXPECT_FALSE(core::FactoryRegistry::Get().Has(core::TypeId("rtti::duo", "Gadget")));
        EXPECT_EQ(registry->PartHost().PartCount(), 0u);
        EXPECT_EQ(registry->FindContext("duo"), nullptr);
        // Both handles of the library went back.
        EXPECT_EQ(g_loads, 2);
        // Each part opened the same file for itself, so two unloads are needed to balance two
        // loads.
        EXPECT_EQ(g_unloads, 2);
    }

    TEST_F(LibraryPartTest, UnloadKeepingLibraries)
    {
        std::vector<u64> before = TypeIds();
        std::unique_ptr<PluginRegistry> registry = MakeRegistry();
        AddFolderPlugin(*registry, "good", {{PluginPartKind::Engine, "./libGoodPart.so"}});
        ASSERT_EQ(Resolve(*registry, {"good"}).loaded.Size(), 1u);
        // With false the parts still unregister and their type ids go, but the libraries stay
        // loaded, so the unload count remains 0.
        registry->UnloadAll(false);
        EXPECT_EQ(probe.unregistered, 1);
        EXPECT_EQ(TypeIds(), before);
        EXPECT_EQ(g_unloads, 0);
    }

    TEST_F(LibraryPartTest, LibrariesOutsideTheFolderAreNeverLoaded)
    {
        coretest::TempFolder project;
        ASSERT_FALSE(project.Path().empty());
        std::string marker = project / "marker";
        // Must be set before any load: the marker library reads the variable in its static
        // initialiser, which runs as soon as the library is mapped.
        ASSERT_TRUE(platform::SetEnvironment("PLUGIN_FIXTURE_MARKER", marker.c_str()));
        std::string outside = std::filesystem::canonical(PLUGIN_FIXTURE_DIR "/libMarkerPart.so").string();
        std::filesystem::create_directories(project / "bin");
        // As text this path lies inside the project. Only resolving the link shows that it leads
        // out.
        std::filesystem::create_symlink(outside, project / "bin/libLinked.so");
        // A relative path that climbs out of the project folder to reach the library.
        std::string escaping = std::filesystem::relative(outside, project.Path()).string();

        std::unique_ptr<PluginRegistry> registry = MakeRegistry(plugins::PluginHostKind::Player, project.Path().c_str());
        plugins::PluginPartHost& host = registry->PartHost();
        // Built by hand because LoadLibraryPart is called directly, without Resolve. Nothing adds
        // the probe to it, so this test checks the marker file and not the probe's counts.
        plugins::PluginContext context;
        context.id = core::StringView("marker");
        // Four ways to point outside: an absolute path, a bare name that is not in the project
        // folder, a climbing relative path, and a link. All must get the same refusal.
        for (const std::string& path : {outside, std::string("libMarkerPart.so"), escaping, std::string("bin/libLinked.so")})
        {
            plugins::PartActivation activation = host.LoadLibraryPart(path.c_str(), "PluginPart_marker_Engine", &context);
            EXPECT_EQ(Text(activation.error), "did not load from '" + path + "' (not inside the project folder)");
        }
        // No load call and no marker file together show that the path is refused before mapping,
        // which matters because mapping alone already runs the library's code.
        EXPECT_EQ(g_loads, 0);
        EXPECT_FALSE(std::filesystem::exists(marker));

        // The same library inside the folder loads, and its initialiser leaves the mark.
        std::filesystem::copy_file(outside, project / "bin/libMarkerPart.so");
        // The copy is a regular file under bin, so its resolved path stays inside the project and
        // the same library is now accepted.
        plugins::PartActivation activation = host.LoadLibraryPart("bin/libMarkerPart.so", "PluginPart_marker_Engine", &context);
        EXPECT_TRUE(activation.Ok()) << Text(activation.error);
        EXPECT_TRUE(std::filesystem::exists(marker));
        // Only the real path reaches the loader.
        EXPECT_EQ(g_lastLoaded, std::filesystem::canonical(project / "bin/libMarkerPart.so").string());
        // The context is declared after the registry and so is destroyed before it. Unloading here
        // lets the part go while its context still exists.
        host.UnloadAll(true);
    }
} // namespace
