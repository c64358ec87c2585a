/*
 * Checks how SceneModuleSet::Build turns a list of modules into ordered extensions and a list of
 * factory groups, and how the set's later calls run the hooks. Modules refer to their dependencies
 * and groups through spans, so the tests fill the arrays behind those first and keep them alive
 * while the set is in use. The fake hooks are plain functions without state and write to whatever
 * g_journal points at. A log sink catches the error that the sort reports for a dependency cycle.
 */
#include "SceneJournal.h"
#include "SceneTestSupport.h"

#include "Core/Log.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Scene/SceneModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scene;
using scenetest::Journal;

namespace
{
    using scenetest::g_journal;
    using scenetest::Note;

    // Records every log line as "Level Category: message".
    class LogLines final : public core::LogSink
    {
    public:
        // The logger is given the address of this object, so the destructor has to take it out
        // again before the memory goes. An instance records the lines written during its own
        // scope.
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Tests compare whole lines, so the format here and the expected strings must change
            // together. The text is built from pointer and length, which does not require a
            // terminating zero.
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) +
                            ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // ---- the fifteen built-in modules, as fakes with the table's hooks and groups

    constexpr const char* kNames[] = {"render",     "animation", "particles", "physics", "terrain",
                                      "vegetation", "navigation", "audio",    "script",  "net",
                                      "spline",     "prefabs",    "input",    "run",     "gui"};
    // The hook receives no user data that could tell the modules apart, so the module number is a
    // template argument and each number gives a function of its own. Setup<3>, for instance, notes
    // "setup physics". The numbers are positions in kNames and must match the module table in
    // BuiltIns.
    template <int N>
    void Setup(Scene*)
    {
        Note(std::string("setup ") + kNames[N]);
    }
    template <int N>
    void RegisterTypes()
    {
        Note(std::string("types ") + kNames[N]);
    }
    template <int N>
    void RegisterModule()
    {
        Note(std::string("module ") + kNames[N]);
    }
    void RegisterGroupTypes() { Note("group types"); }

    // An entry with nothing filled in is enough to be counted. It can serve only tests that never
    // ask the set to create factories.
    const resource::ResourceFactoryDescriptor kOneDescriptor[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, 0}};
    // A group per name; "geometry" carries one descriptor and a type registration.
    resource::ResourceFactoryGroup MakeGroup(const char* name)
    {
        resource::ResourceFactoryGroup group{name, nullptr, {}};
        if (std::string(name) == "geometry")
        {
            group.registerTypes = &RegisterGroupTypes;
            group.factories = core::Span<const resource::ResourceFactoryDescriptor>(kOneDescriptor);
        }
        return group;
    }

    // Used twice: the groups are built from these names, and the result is compared with them in
    // the same order. The position of a name matters, because the modules pick their groups by
    // index.
    const char* const kGroupNames[] = {"geometry", "model",  "materials", "texture", "image",      "shaders",
                                       "render.profiles",    "animation", "propertyanimation",     "particles",
                                       "physics",  "terrain", "heightfield", "vegetation", "navigation", "audio",
                                       "script",   "scene",  "input",     "gui",     "vg",         "fonts"};

    // Holds the modules together with the arrays their spans lead to. Those pointers refer to this
    // object's own members, so a copy would still point into the original; use it where it was
    // built.
    struct BuiltIns
    {
        BuiltIns()
        {
            for (const char* name : kGroupNames)
                groups.push_back(MakeGroup(name));
            // Per module: first group index and count, from the table.
            const int firstGroup[] = {0, 7, 9, 10, 11, 13, 14, 15, 16, 17, 17, 17, 18, 19, 19};
            // Each module takes a consecutive run of names. Terrain, the fifth, starts at 11 and
            // takes two, terrain and heightfield. A count of 0 gives an empty span, as for net,
            // spline and run. The counts add up to the 22 names, so no group is left out or
            // shared.
            const int groupCount[] = {7, 2, 1, 1, 2, 1, 1, 1, 1, 0, 0, 1, 1, 0, 3};
            // Addresses are taken after the vector is complete, since a further push_back could
            // move the groups and leave the pointers dangling. For the same reason this vector is
            // filled before the spans below point into it.
            for (const resource::ResourceFactoryGroup& group : groups)
                groupPointers.push_back(&group);
            SceneModule* m = modules;
            m[0] = {"render", {}, &Setup<0>, &RegisterTypes<0>, &RegisterModule<0>, {}};
            m[1] = {"animation", {}, &Setup<1>, &RegisterTypes<1>, &RegisterModule<1>, {}};
            m[2] = {"particles", {}, &Setup<2>, &RegisterTypes<2>, &RegisterModule<2>, {}};
            m[3] = {"physics", {}, &Setup<3>, &RegisterTypes<3>, &RegisterModule<3>, {}};
            m[4] = {"terrain", {}, &Setup<4>, &RegisterTypes<4>, nullptr, {}};
            m[5] = {"vegetation", {}, &Setup<5>, &RegisterTypes<5>, nullptr, {}};
            m[6] = {"navigation", {}, &Setup<6>, &RegisterTypes<6>, &RegisterModule<6>, {}};
            m[7] = {"audio", {}, &Setup<7>, &RegisterTypes<7>, &RegisterModule<7>, {}};
            m[8] = {"script", {}, &Setup<8>, &RegisterTypes<8>, &RegisterModule<8>, {}};
            m[9] = {"net", {}, &Setup<9>, &RegisterTypes<9>, &RegisterModule<9>, {}};
            m[10] = {"spline", {}, &Setup<10>, &RegisterTypes<10>, &RegisterModule<10>, {}};
            m[11] = {"prefabs", {}, &Setup<11>, nullptr, nullptr, {}};
            // This module and the next have neither setupScene nor registerTypes, so they yield no
            // extension. That is why fifteen modules give thirteen.
            m[12] = {"input", {}, nullptr, nullptr, &RegisterModule<12>, {}};
            m[13] = {"run", {}, nullptr, nullptr, &RegisterModule<13>, {}};
            m[14] = {"gui", {}, &Setup<14>, &RegisterTypes<14>, &RegisterModule<14>, {}};
            for (int i = 0; i < 15; ++i)
            {
                m[i].factoryGroups = core::Span<const resource::ResourceFactoryGroup* const>(
                    groupPointers.data() + firstGroup[i], static_cast<usize>(groupCount[i]));
                pointers.push_back(&m[i]);
            }
        }
        core::Span<const SceneModule* const> Span() const { return {pointers.data(), pointers.size()}; }

        std::vector<resource::ResourceFactoryGroup> groups;
        std::vector<const resource::ResourceFactoryGroup*> groupPointers;
        SceneModule modules[15];
        std::vector<const SceneModule*> pointers;
    };

    // Copies the names into strings in extension order, so that a comparison looks at the
    // characters and not at pointers.
    std::vector<std::string> Names(const SceneExtensions& extensions)
    {
        std::vector<std::string> names;
        for (const SceneExtension& entry : extensions.entries)
            names.push_back(std::string(entry.name.Data(), entry.name.Size()));
        return names;
    }

    // ---- small modules A, B, C, D with dependencies set per case

    struct Letters
    {
        Letters()
        {
            // The four share one hook because the order tests look at names alone. Some hook must
            // be set, or the module would not take part in the ordering.
            for (int i = 0; i < 4; ++i)
                modules[i] = {names[i], {}, &Setup<0>, nullptr, nullptr, {}};
            // I has neither setupScene nor registerTypes; T has only registerTypes.
            modules[4] = {"I", {}, nullptr, nullptr, nullptr, {}};
            modules[5] = {"T", {}, nullptr, &RegisterTypes<0>, nullptr, {}};
        }
        static int Index(char letter) { return letter == 'I' ? 4 : letter == 'T' ? 5 : letter - 'A'; }
        SceneModule* Get(char letter) { return &modules[Index(letter)]; }

        const char* names[4] = {"A", "B", "C", "D"};
        SceneModule modules[6];
    };
} // namespace

TEST(SceneModuleSet, BuiltInTableGivesThirteenExtensionsAndTwentyTwoGroups)
{
    BuiltIns builtIns;
    LogLines log;
    SceneModuleSet set = SceneModuleSet::Build(builtIns.Span());
    EXPECT_EQ(Names(set.Extensions()),
              (std::vector<std::string>{"render", "animation", "particles", "physics", "terrain", "vegetation",
                                        "navigation", "audio", "script", "net", "spline", "prefabs", "gui"}));
    // The loop below indexes 22 entries, so the test stops here if there are fewer.
    ASSERT_EQ(set.FactoryGroups().Size(), 22u);
    for (usize i = 0; i < 22; ++i)
        EXPECT_EQ(std::string(set.FactoryGroups()[i]->name.Data(), set.FactoryGroups()[i]->name.Size()), kGroupNames[i]);
    EXPECT_EQ(set.Modules().Size(), 15u);
    EXPECT_EQ(set.FactoryCount(), 1u);
    EXPECT_TRUE(log.lines.empty());
    // Dependencies are used up by the ordering, and the finished entries carry none.
    for (const SceneExtension& entry : set.Extensions().entries)
        EXPECT_TRUE(entry.dependencies.IsEmpty());

    Journal journal;
    // Set after Build, so the journal shows just the hooks run by the calls below.
    g_journal = &journal;
    set.RegisterModules();
    EXPECT_EQ(journal.size(), 12u); // terrain, vegetation and prefabs have no registerModule
    EXPECT_EQ(journal.front(), "module render");
    EXPECT_EQ(journal.back(), "module gui");
    journal.clear();
    set.RegisterFactoryGroupTypes();
    // The set has 22 groups, but "geometry" is the one that comes with a type registration.
    EXPECT_EQ(journal, (Journal{"group types"}));
    journal.clear();
    set.NotifyExtensions();
    EXPECT_EQ(journal.size(), 12u); // prefabs has no registerTypes
    journal.clear();
    // The fake setup hooks ignore their argument, so no scene is needed here. With input and run
    // left out, prefabs moves from position 11 among twelve earlier candidates to entry 11 of the
    // thirteen.
    set.Extensions().Apply(nullptr);
    EXPECT_EQ(journal.size(), 13u);
    EXPECT_EQ(journal[11], "setup prefabs");
    // The hooks write through this pointer, so it must be reset before the local journal is
    // destroyed.
    g_journal = nullptr;
}

TEST(SceneModuleSet, DependencyOrderTable)
{
    struct Case
    {
        const char* label;
        std::string input;                                  // module letters in input order
        std::vector<std::pair<char, std::string>> depends;  // module -> the letters it depends on
        std::string expected;
        // Names the entries that had to be emitted before their dependencies, in order, with one
        // error line for each.
        std::vector<std::string> cycleNames;
    };
    // Ready entries leave in input order, and an entry that waits is passed by those behind it:
    // with A waiting for C, the input ABC gives BCA. If nothing is ready, the first waiting entry
    // is emitted anyway and reported. In the mutual case that is A, which frees B, so B causes no
    // second error.
    const Case cases[] = {
        {"no modules", "", {}, "", {}},
        {"dependency after its user", "AB", {{'A', "B"}}, "BA", {}},
        {"waiting entry is overtaken", "ABC", {{'A', "C"}}, "BCA", {}},
        {"mutual dependency", "AB", {{'A', "B"}, {'B', "A"}}, "AB", {"A"}},
        {"self dependency alone", "A", {{'A', "A"}}, "A", {"A"}},
        {"self dependency behind a ready entry", "AB", {{'A', "A"}}, "BA", {"A"}},
        {"dependency without hooks is ignored", "AIB", {{'A', "I"}}, "AB", {}},
        {"a module with only registerTypes takes part", "ATB", {{'A', "T"}}, "TAB", {}},
        {"dependency that is not linked is ignored", "AB", {{'A', "D"}}, "AB", {}},
        {"chain", "ABCD", {{'A', "B"}, {'B', "C"}, {'C', "D"}}, "DCBA", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Letters letters;
        // Sized for all six modules at once. The modules keep spans into the inner vectors, so
        // these must exist until the set has been built.
        std::vector<std::vector<const SceneModule*>> lists(6);
        for (const auto& [letter, targets] : c.depends)
        {
            std::vector<const SceneModule*>& list = lists[Letters::Index(letter)];
            for (char target : targets)
                list.push_back(letters.Get(target));
            // Assigned after the list is complete, because adding to the vector could move its
            // storage away from the span.
            letters.Get(letter)->dependsOn = core::Span<const SceneModule* const>(list.data(), list.size());
        }
        std::vector<const SceneModule*> input;
        for (char letter : c.input)
            input.push_back(letters.Get(letter));
        LogLines log;
        SceneModuleSet set = SceneModuleSet::Build(core::Span<const SceneModule* const>(input.data(), input.size()));
        std::string order;
        for (const std::string& name : Names(set.Extensions()))
            order += name;
        EXPECT_EQ(order, c.expected);
        std::vector<std::string> expectedLines;
        for (const std::string& name : c.cycleNames)
            expectedLines.push_back("Error Scene: scene-module dependency CYCLE - emitting '" + name +
                                    "' out of order; fix the dependsOn declarations");
        // Compared before the second sort, so the lines come from Build alone. The cases without a
        // cycle expect an empty list.
        EXPECT_EQ(log.lines, expectedLines);

        // The ordered entries carry no dependencies, so sorting them again keeps their order.
        SceneExtensions copy;
        copy.entries = set.Extensions().entries;
        // The sort takes pointers because dependencies name an entry by its address. They are
        // collected once the copied array no longer changes.
        std::vector<SceneExtension*> pointers;
        for (SceneExtension& entry : copy.entries)
            pointers.push_back(&entry);
        core::Array<SceneExtension> again =
            SceneModule::SortByDependsOn(core::Span<SceneExtension* const>(pointers.data(), pointers.size()));
        std::string resorted;
        for (const SceneExtension& entry : again)
            resorted += std::string(entry.name.Data(), entry.name.Size());
        EXPECT_EQ(resorted, c.expected);
    }
}

TEST(SceneModuleSet, TheSortIgnoresDependenciesOutsideItsInput)
{
    SceneExtension outside;
    outside.name = "X";
    SceneExtension a;
    a.name = "A";
    // X is not part of the input. Waiting for it would hold A back until it was forced out with a
    // cycle error, so the sort has to treat the dependency as met: A stays first and nothing is
    // logged.
    a.dependencies.PushBack(&outside);
    SceneExtension b;
    b.name = "B";
    SceneExtension* input[] = {&a, &b};
    LogLines log;
    core::Array<SceneExtension> sorted = SceneModule::SortByDependsOn(core::Span<SceneExtension* const>(input));
    std::string order;
    for (const SceneExtension& entry : sorted)
        order += std::string(entry.name.Data(), entry.name.Size());
    EXPECT_EQ(order, "AB");
    EXPECT_TRUE(log.lines.empty());
}

TEST(SceneModuleSet, FirstGroupOfANameWinsAndFactoriesReachTheSet)
{
    struct OnlyFactory final : resource::ResourceFactory
    {
        // The class names itself as product and source type, which gives the test a type id of its
        // own to look up at the end. Load is not called here, so an empty reference will do.
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<OnlyFactory>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<OnlyFactory>(); }
        core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry&) override { return {}; }
    };
    static const resource::ResourceFactoryDescriptor first[] = {
        {[] { return core::TypeInfoOf<OnlyFactory>(); }, nullptr, nullptr,
         [](core::Allocator* allocator, const resource::FactoryServices&) {
             // Built with the allocator passed to the call and handed back as a pointer to the
             // base class, the form in which the factory set receives it.
             return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<OnlyFactory>(allocator));
         },
         nullptr, 0}};
    const resource::ResourceFactoryGroup shared{"shared", nullptr, core::Span<const resource::ResourceFactoryDescriptor>(first)};
    // Has the same name but no factories, so a factory count of 1 further down also shows which of
    // the two groups was kept.
    const resource::ResourceFactoryGroup sameName{"shared", nullptr, {}};
    const resource::ResourceFactoryGroup* firstGroups[] = {&shared};
    const resource::ResourceFactoryGroup* secondGroups[] = {&sameName};
    SceneModule one{"one", {}, nullptr, nullptr, nullptr, core::Span<const resource::ResourceFactoryGroup* const>(firstGroups)};
    SceneModule two{"two", {}, nullptr, nullptr, nullptr, core::Span<const resource::ResourceFactoryGroup* const>(secondGroups)};
    // The first module appears twice. Its group must still be listed once, while the module list
    // keeps all three entries.
    const SceneModule* input[] = {&one, &two, &one};
    SceneModuleSet set = SceneModuleSet::Build(core::Span<const SceneModule* const>(input));
    ASSERT_EQ(set.FactoryGroups().Size(), 1u);
    EXPECT_EQ(set.FactoryGroups()[0], &shared);
    EXPECT_EQ(set.Modules().Size(), 3u); // duplicates kept
    // Neither module has a setup or type hook, so groups reach the set even when a module adds no
    // extension.
    EXPECT_TRUE(set.Extensions().entries.IsEmpty());

    resource::ResourceFactorySet factories;
    resource::FactoryServices services;
    set.AddFactoriesTo(factories, core::DefaultAllocator(), services);
    EXPECT_EQ(factories.FactoryCount(), 1u);
    // A matching count could come from a factory stored under a wrong key, so the lookup goes
    // through the product type's id as well.
    EXPECT_TRUE(factories.HasFactoryFor(core::TypeInfoOf<OnlyFactory>()->id));
}
