// Resolution of a project's plugin list with parts linked into the test program.
#include "PluginTestSupport.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Plugins/PluginRegistry.h"

#include <gtest/gtest.h>

using plugins::PluginPartKind;
using plugins::PluginRegistry;
using plugins::ProjectPluginEntry;
using plugintest::Enable;
using plugintest::Text;

namespace
{
    // GoogleTest builds a new fixture for each test, so every test has its own registry and list.
    // The parts member also resets the shared descriptors and call trace when it is constructed. A
    // test links plugins, fills list with what the project enables, calls Resolve and compares the
    // result.
    class PluginRegistryTest : public ::testing::Test
    {
    protected:
        // A Player host loads Engine parts only. Engine 0.1.0 and Linux64 match what
        // plugintest::Manifest declares, so an unchanged linked plugin resolves without a refusal.
        PluginRegistry registry{core::DefaultAllocator(), nullptr, plugins::PluginHostKind::Player, "0.1.0", "Linux64", ""};
        plugintest::LinkedParts parts;
        std::vector<ProjectPluginEntry> list;

        // A plugin linked into the build with an Engine part; returns its manifest for changes.
        plugins::PluginManifest& Linked(const char* id, const char* version = "1.0")
        {
            plugins::PluginEntry entry;
            entry.manifest = plugintest::Manifest(id, version);
            entry.linkedParts.PushBack(parts.Add(id));
            // Taken before the entry is moved away. The manifest is a counted object of its own,
            // so the move passes on the handle and this reference stays good while the registry
            // holds the entry. Changes made through it after adding are seen by Resolve. Do not
            // use the result for an id that is already linked, because the registry keeps the
            // first one. Each call also uses up one of the 16 part slots.
            plugins::PluginManifest& manifest = *entry.manifest;
            registry.AddEntry(std::move(entry));
            return manifest;
        }

        // The dependency need not be linked yet, since nothing looks it up before Resolve.
        void Needs(plugins::PluginManifest& manifest, const char* id, const char* version = "1.0")
        {
            manifest.dependsOn.PushBack(plugins::PluginDependency{id, version});
        }

        plugins::PluginResolveResult Resolve()
        {
            return registry.Resolve(core::Span<const ProjectPluginEntry>(list.data(), list.size()));
        }

        // Copies to standard strings, so that a whole list can be compared at once and printed on
        // failure.
        static std::vector<std::string> Texts(const core::Array<core::WideString>& texts)
        {
            std::vector<std::string> out;
            for (usize i = 0; i < texts.Size(); ++i)
                out.push_back(Text(texts[i]));
            return out;
        }

        static std::vector<std::string> Reasons(const plugins::PluginResolveResult& result)
        {
            std::vector<std::string> out;
            for (usize i = 0; i < result.refused.Size(); ++i)
            {
                // Searching backwards from position 0 can match only at the very start, so this
                // checks that each reason begins with the refused plugin's own id.
                EXPECT_EQ(Text(result.refused[i].reason).rfind("plugin '" + Text(result.refused[i].id) + "'", 0), 0u);
                out.push_back(Text(result.refused[i].reason));
            }
            return out;
        }
    };

    using Strings = std::vector<std::string>;

    // Being linked into the build is not enough: a plugin that the project does not list is
    // neither loaded nor reported, and its Register is not called.
    TEST_F(PluginRegistryTest, EmptyListLoadsNothing)
    {
        Linked("a");
        plugins::PluginResolveResult result = Resolve();
        EXPECT_TRUE(result.loaded.IsEmpty());
        EXPECT_TRUE(result.refused.IsEmpty());
        EXPECT_TRUE(result.skipped.IsEmpty());
        EXPECT_TRUE(plugintest::Calls().empty());
    }

    // The first "a" is limited to Win64, so on Linux64 it is skipped, and the later unrestricted
    // "a" cannot bring it back. The same rule keeps the missing "b" from being reported twice.
    TEST_F(PluginRegistryTest, FirstEntryOfAnIdDecides)
    {
        Linked("a");
        list.push_back(Enable("a", {"Win64"}));
        list.push_back(Enable("a"));
        list.push_back(Enable("b"));
        list.push_back(Enable("b"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Texts(result.skipped), Strings({"a"}));
        EXPECT_EQ(Reasons(result), Strings({"plugin 'b' is not in this build"}));
        EXPECT_TRUE(result.loaded.IsEmpty());
    }

    // A platform mismatch is skipped quietly unless the project asked for this platform by name.
    // "elsewhere" is not enabled here and "unsupported" was enabled without a platform list, so
    // both are skipped. "named" lists Linux64 explicitly although the plugin supports only Win64,
    // and that is refused with a reason.
    TEST_F(PluginRegistryTest, PlatformFit)
    {
        Linked("elsewhere");                                   // supports Linux64, enabled on Win64 only
        Linked("unsupported").platforms[0].platform = core::StringView("Win64"); // no list in the project
        Linked("named").platforms[0].platform = core::StringView("Win64");       // the project names Linux64
        list.push_back(Enable("elsewhere", {"Win64"}));
        list.push_back(Enable("unsupported"));
        list.push_back(Enable("named", {"Win64", "Linux64"}));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Texts(result.skipped), Strings({"elsewhere", "unsupported"}));
        EXPECT_EQ(Reasons(result), Strings({"plugin 'named' is enabled on Linux64, which it does not support"}));
    }

    TEST_F(PluginRegistryTest, DependencyRefusedOrNotEnabled)
    {
        Needs(Linked("a"), "b");
        // The version is broken after the entry was added, and the refusal still reports it: the
        // manifest is validated during Resolve.
        Linked("b").version = core::StringView("1");
        Needs(Linked("c"), "d");
        // Linked but left out of the list, which gives "not enabled" and not "not in this build".
        Linked("d");
        list.push_back(Enable("a"));
        list.push_back(Enable("b"));
        list.push_back(Enable("c"));
        plugins::PluginResolveResult result = Resolve();
        // Plugins with a fault of their own are reported before those that only depend on them, so
        // "b" comes first although "a" precedes it in the list.
        EXPECT_EQ(Reasons(result), Strings({"plugin 'b': version '1' is not major.minor[.patch]",
                                            "plugin 'a' needs 'b', which was refused",
                                            "plugin 'c' needs 'd', which is not enabled"}));
        EXPECT_TRUE(result.loaded.IsEmpty());
    }

    // 1.1.9 is too low for 1.2 because the minor number decides before the patch. Only the
    // dependent is refused; "b" has no fault of its own and still loads.
    TEST_F(PluginRegistryTest, DependencyVersionTooLow)
    {
        Needs(Linked("a"), "b", "1.2");
        Linked("b", "1.1.9");
        list.push_back(Enable("a"));
        list.push_back(Enable("b"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Reasons(result), Strings({"plugin 'a' needs 'b' 1.2 or later; it is 1.1.9"}));
        EXPECT_EQ(Texts(result.loaded), Strings({"b"}));
    }

    // "c" needs "a", which needs "b", and the list has them in that order. When "c" is first
    // looked at nothing is known to be wrong, so a single pass down the list would miss it. The
    // refusal has to be carried on until nothing changes, and the reasons come out from the bottom
    // of the chain upwards.
    TEST_F(PluginRegistryTest, RefusalTravelsUpAChain)
    {
        Needs(Linked("c"), "a");
        Needs(Linked("a"), "b");
        Linked("b").platforms[0].platform = core::StringView("Win64");
        list.push_back(Enable("c"));
        list.push_back(Enable("a"));
        list.push_back(Enable("b", {"Linux64"}));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Reasons(result), Strings({"plugin 'b' is enabled on Linux64, which it does not support",
                                            "plugin 'a' needs 'b', which was refused",
                                            "plugin 'c' needs 'a', which was refused"}));
    }

    // "a" and "b" need each other, while "d" only leads into the cycle and so gets a different
    // reason. The order fits a depth-first walk from "d": it enters "a", then "b", and there meets
    // "a" again, so "b" is reported first. "e" has no part in this and loads.
    TEST_F(PluginRegistryTest, CycleAndItsDependent)
    {
        Needs(Linked("a"), "b");
        Needs(Linked("b"), "a");
        Needs(Linked("d"), "a");
        Linked("e");
        list.push_back(Enable("d"));
        list.push_back(Enable("a"));
        list.push_back(Enable("b"));
        list.push_back(Enable("e"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Reasons(result), Strings({"plugin 'b' is in a dependency cycle", "plugin 'a' is in a dependency cycle",
                                            "plugin 'd' needs 'a', which did not load"}));
        EXPECT_EQ(Texts(result.loaded), Strings({"e"}));
    }

    // The list order is kept except where a dependency has to go first: "z" stays in front, and
    // "a" is pulled ahead of "b". The result, the actual Register calls, LoadedIds and LastResult
    // must agree on that order.
    TEST_F(PluginRegistryTest, DependenciesLoadFirst)
    {
        Needs(Linked("b"), "a");
        Linked("a");
        Linked("z");
        list.push_back(Enable("z"));
        list.push_back(Enable("b"));
        list.push_back(Enable("a"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Texts(result.loaded), Strings({"z", "a", "b"}));
        EXPECT_EQ(plugintest::Calls(), Strings({"register z", "register a", "register b"}));
        EXPECT_EQ(Texts(registry.LoadedIds()), Strings({"z", "a", "b"}));
        EXPECT_EQ(Texts(registry.LastResult().loaded), Strings({"z", "a", "b"}));
    }

    TEST_F(PluginRegistryTest, CapabilityClash)
    {
        Linked("a").provides.PushBack("water");
        plugins::PluginManifest& b = Linked("b");
        // "fire" is free, but one clash is enough to refuse the whole plugin.
        b.provides.PushBack("fire");
        b.provides.PushBack("water");
        // Two clashes: the reason names the last capability of the plugin that clashes.
        Linked("d").provides.PushBack("earth");
        plugins::PluginManifest& c = Linked("c");
        // This first capability clashes with "d" and the next one with "a". The expected reason
        // names only "water", so a plugin with several clashes still gets a single reason.
        c.provides.PushBack("earth");
        c.provides.PushBack("water");
        list.push_back(Enable("a"));
        list.push_back(Enable("b"));
        list.push_back(Enable("d"));
        list.push_back(Enable("c"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Reasons(result), Strings({"plugin 'b' provides 'water', which 'a' already provides",
                                            "plugin 'c' provides 'water', which 'a' already provides"}));
        EXPECT_EQ(Texts(result.loaded), Strings({"a", "d"}));
    }

    // Three versions of "x" are added in the order folder, linked, folder. The linked 2.0 replaces
    // the 1.0 added before it, and the 3.0 added after it changes nothing, so the result does not
    // hang on the order of adding.
    TEST_F(PluginRegistryTest, LinkedPluginWinsOverFolderPlugin)
    {
        plugins::PluginPartLibrary library{PluginPartKind::Engine, "bin/libx.so"};
        registry.AddFolder(plugintest::Manifest("x", "1.0"), core::Span<const plugins::PluginPartLibrary>(&library, 1));
        Linked("x", "2.0");
        registry.AddFolder(plugintest::Manifest("x", "3.0"), core::Span<const plugins::PluginPartLibrary>(&library, 1));
        ASSERT_NE(registry.FindEntry("x"), nullptr);
        EXPECT_EQ(Text(registry.FindManifest("x")->version), "2.0");
        // The linked entry replaces the folder entry as a whole; the folder's library must not
        // stay behind on it.
        EXPECT_TRUE(registry.FindEntry("x")->libraries.IsEmpty());
        // Of two linked plugins with one id the first added stays.
        Linked("x", "4.0");
        EXPECT_EQ(Text(registry.FindManifest("x")->version), "2.0");

        // Between two folder plugins the first added stays, even when the second has the higher
        // version.
        registry.AddFolder(plugintest::Manifest("y", "1.0"), {});
        registry.AddFolder(plugintest::Manifest("y", "2.0"), {});
        EXPECT_EQ(Text(registry.FindManifest("y")->version), "1.0");
    }

    // Both manifests declare an Engine part that cannot be found. The folder plugin has no library
    // at all, and the linked plugin brings only an Editor part. The reason differs because only
    // the folder plugin can be helped by building the project's plugins.
    TEST_F(PluginRegistryTest, PartsMustBeFound)
    {
        registry.AddFolder(plugintest::Manifest("folder"), {});
        plugins::PluginEntry entry;
        entry.manifest = plugintest::Manifest("linked");
        entry.linkedParts.PushBack(parts.Add("linked", PluginPartKind::Editor));
        registry.AddEntry(std::move(entry));
        list.push_back(Enable("folder"));
        list.push_back(Enable("linked"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Reasons(result),
                  Strings({"plugin 'folder': its Engine part is not built (no library of it; build the project's plugins)",
                           "plugin 'linked': its Engine part is not in this build"}));
    }

    TEST_F(PluginRegistryTest, EditorOnlyPluginLoadsWithoutParts)
    {
        plugins::PluginManifest& manifest = Linked("tools");
        // The only declared part is now an Editor part, which a Player host does not load. The
        // Engine part linked by the helper is no longer declared, so it is not registered either.
        // The plugin still counts as loaded and has a context, with no part behind it.
        manifest.parts[0].kind = core::StringView("Editor");
        list.push_back(Enable("tools"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Texts(result.loaded), Strings({"tools"}));
        EXPECT_TRUE(plugintest::Calls().empty());
        EXPECT_NE(registry.FindContext("tools"), nullptr);
        EXPECT_EQ(registry.PartHost().PartCount(), 0u);
    }

    TEST_F(PluginRegistryTest, RefusedPluginKeepsNoContext)
    {
        plugins::PluginEntry entry;
        entry.manifest = plugintest::Manifest("mine");
        // This entry function returns null and is passed over, so the search goes on to the next
        // one. That descriptor has the right kind but carries the id "theirs", and the plugin is
        // refused.
        entry.linkedParts.PushBack(parts.Empty());
        entry.linkedParts.PushBack(parts.Add("theirs"));
        registry.AddEntry(std::move(entry));
        list.push_back(Enable("mine"));
        plugins::PluginResolveResult result = Resolve();
        EXPECT_EQ(Reasons(result), Strings({"plugin 'mine': its Engine part's entry is not this plugin's"}));
        EXPECT_EQ(registry.FindContext("mine"), nullptr);
        EXPECT_EQ(registry.ContextFlag("mine"), 1);
        // The id is compared before Register is called, so none of the foreign part's code has
        // run.
        EXPECT_TRUE(plugintest::Calls().empty());
        EXPECT_FALSE(registry.IsLoaded("mine"));
    }

    // Services added to the registry and settings from the project's list entry both reach the
    // plugin through its context.
    TEST_F(PluginRegistryTest, ContextCarriesServicesAndSettings)
    {
        int service = 7;
        EXPECT_TRUE(registry.AddService(11, &service));
        // A null service is accepted, and the same key can be added again with a real object. The
        // context then holds two services, not three, and key 12 gives the later one.
        EXPECT_TRUE(registry.AddService(12, nullptr));
        EXPECT_TRUE(registry.AddService(12, &service));
        Linked("a");
        ProjectPluginEntry enabled = Enable("a");
        enabled.settings.PushBack('<');
        enabled.settings.PushBack('x');
        list.push_back(std::move(enabled));
        Resolve();
        plugins::PluginContext* context = registry.FindContext("a");
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->FindService(11), &service);
        EXPECT_EQ(context->FindService(12), &service);
        EXPECT_EQ(context->services.Size(), 2u);
        EXPECT_EQ(context->settings.Size(), 2u);
        EXPECT_EQ(context->Flag(), 1);
        EXPECT_EQ(Text(context->Id()), "a");
        // Services have to be added before Resolve; afterwards the call is turned down.
        EXPECT_FALSE(registry.AddService(13, &service));
    }

    // Unregistering runs in the reverse of the load order, so "b" can still rely on its dependency
    // "a" while it shuts down. Unloading drops the contexts and the last result but keeps the
    // known plugins, which is what allows a second Resolve.
    TEST_F(PluginRegistryTest, UnloadAllRunsUnregisterNewestFirstAndForgets)
    {
        Needs(Linked("b"), "a");
        Linked("a");
        list.push_back(Enable("b"));
        list.push_back(Enable("a"));
        Resolve();
        registry.UnloadAll(true);
        EXPECT_EQ(plugintest::Calls(), Strings({"register a", "register b", "unregister b", "unregister a"}));
        EXPECT_TRUE(registry.LoadedIds().IsEmpty());
        EXPECT_TRUE(registry.LastResult().loaded.IsEmpty());
        EXPECT_EQ(registry.FindContext("a"), nullptr);
        EXPECT_TRUE(registry.HasPlugin("a"));
        // Back to the state before Resolve: the same list loads again.
        EXPECT_EQ(Texts(Resolve().loaded), Strings({"a", "b"}));
    }

    // The batch is all or nothing. The first manifest is fine and the second breaks off inside a
    // tag, so the call fails and even "good" is not added. Passing a span of one then leaves the
    // bad manifest out and succeeds.
    TEST_F(PluginRegistryTest, LinkedManifestsThatDoNotReadAddNothing)
    {
        core::WideString good = plugins::WriteManifest(*plugintest::Manifest("good"));
        plugins::PluginPartEntry entry = parts.Add("good");
        // The table only points at the manifest text and the entry function, so good and entry
        // must stay alive while it is used.
        plugins::LinkedPluginManifest linked[] = {{good.CStr(), &entry, 1}, {"<root", nullptr, 0}};
        EXPECT_EQ(registry.AddLinkedManifests(core::Span<const plugins::LinkedPluginManifest>(linked, 2)),
                  core::ErrorCode::Internal);
        EXPECT_FALSE(registry.HasPlugin("good"));
        EXPECT_EQ(registry.AddLinkedManifests(core::Span<const plugins::LinkedPluginManifest>(linked, 1)),
                  core::ErrorCode::Ok);
        list.push_back(Enable("good"));
        EXPECT_EQ(Texts(Resolve().loaded), Strings({"good"}));
    }

    // Builds its own registry because the fixture passes no subsystem registry and uses the Player
    // host. The context must hand on exactly what the registry was constructed with: subsystems,
    // host kind and allocator.
    TEST(PluginContextTest, CarriesTheEnginesSubsystemRegistry)
    {
        // Declared before the plugin registry and so destroyed after it, which keeps the pointer
        // given to that registry valid for its whole life.
        core::SubsystemRegistry subsystems(core::DefaultAllocator());
        plugintest::LinkedParts parts;
        PluginRegistry registry(core::DefaultAllocator(), &subsystems, plugins::PluginHostKind::Editor, "0.1.0",
                                "Linux64", "");
        plugins::PluginEntry entry;
        entry.manifest = plugintest::Manifest("a");
        entry.linkedParts.PushBack(parts.Add("a"));
        registry.AddEntry(std::move(entry));
        ProjectPluginEntry enabled = Enable("a");
        registry.Resolve(core::Span<const ProjectPluginEntry>(&enabled, 1));
        plugins::PluginContext* context = registry.FindContext("a");
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->Subsystems(), &subsystems);
        EXPECT_EQ(context->HostKind(), plugins::PluginHostKind::Editor);
        EXPECT_EQ(context->GetAllocator(), core::DefaultAllocator());
    }

    // An entry function that returns null is stepped over, and of two parts of the same kind the
    // one added first wins. A kind that is not there gives null. Linked parts and libraries are
    // looked up separately, so the linked Engine part does not count as a library.
    TEST(PluginEntryTest, FindsTheFirstPartOfAKind)
    {
        plugintest::LinkedParts parts;
        plugins::PluginEntry entry;
        entry.linkedParts.PushBack(parts.Empty());
        entry.linkedParts.PushBack(parts.Add("first"));
        entry.linkedParts.PushBack(parts.Add("second"));
        const plugins::PluginPartDescriptor* found = entry.FindLinkedPart(PluginPartKind::Engine);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->pluginId, "first");
        EXPECT_EQ(entry.FindLinkedPart(PluginPartKind::Pipeline), nullptr);
        EXPECT_EQ(entry.FindLibrary(PluginPartKind::Engine), nullptr);
        // The name joins the id and the kind with underscores. An underscore inside the id is kept
        // as it is.
        EXPECT_EQ(Text(plugins::MakePartEntryName("water_sim", PluginPartKind::Engine, core::DefaultAllocator())),
                  "PluginPart_water_sim_Engine");
    }
} // namespace
