// Booking and undoing what parts register, collisions and the host program's recorders.
#include "PluginTestSupport.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Plugins/PluginPartHost.h"

#include <gtest/gtest.h>

#include <algorithm>

using plugins::PluginContext;
using plugins::PluginPartDescriptor;
using plugins::PluginPartHost;
using plugins::PluginPartKind;
using plugintest::Text;

namespace
{
    using Strings = std::vector<std::string>;

    // The id is made from the second pair of names and not from the displayed ones. That lets two
    // types with different names share one id, which is how the tests stage a collision.
    core::TypeInfo MakeType(const char* nameSpace, const char* name, const char* idNamespace, const char* idName)
    {
        core::TypeInfo type;
        type.id = core::TypeId(idNamespace, idName);
        type.name = name;
        type.nameSpace = nameSpace;
        type.size = 8;
        type.alignment = 8;
        return type;
    }

    core::Ref<core::RefCounted> MakeNothing()
    {
        return core::Ref<core::RefCounted>();
    }

    // A sorted snapshot of the ids in the process-wide registry. Comparing one from before with
    // one from after shows whether a test left types behind, whatever order the registry keeps
    // them in.
    std::vector<u64> TypeIds()
    {
        std::vector<u64> ids;
        const core::Array<core::TypeInfo*>& types = core::TypeRegistry::Get().Types();
        for (usize i = 0; i < types.Size(); ++i)
            ids.push_back(types[i]->id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The registry hands back these same addresses, so the types have static storage and outlive
    // their registration. Held and Intruder share one id; First, Second and Copy share another;
    // the three in the array have an id each.
    core::TypeInfo g_held = MakeType("rtti::host", "Held", "rtti::host", "Held");
    core::TypeInfo g_intruder = MakeType("rtti::part", "Intruder", "rtti::host", "Held");
    core::TypeInfo g_first = MakeType("rtti::part", "First", "rtti::part", "First");
    core::TypeInfo g_second = MakeType("rtti::part", "Second", "rtti::part", "First");
    core::TypeInfo g_copy = MakeType("rtti::part", "Copy", "rtti::part", "First");
    core::TypeInfo g_three[3] = {MakeType("rtti::part", "A", "rtti::part", "A"),
                                 MakeType("rtti::part", "B", "rtti::part", "B"),
                                 MakeType("rtti::part", "C", "rtti::part", "C")};

    // Shared by the tests in this file and compared as a whole, so a test that causes calls has to
    // clear it before it ends.
    std::vector<std::string> g_calls;

    // Its unregister function leaves a trace, so the test can see that it runs even when the
    // registration is refused.
    const PluginPartDescriptor kIntruder = {"intruder", PluginPartKind::Engine, [](PluginContext*) {
                                                core::TypeRegistry::Get().Register(&g_intruder, 1);
                                            },
                                            [](PluginContext*) { g_calls.push_back("unregister intruder"); }};
    // Registers one id twice from within the same part: the first call succeeds and the second
    // collides with it.
    const PluginPartDescriptor kTwice = {"twice", PluginPartKind::Engine, [](PluginContext*) {
                                             core::TypeRegistry::Get().Register(&g_first, 1);
                                             core::TypeRegistry::Get().Register(&g_second, 1);
                                         },
                                         nullptr};
    const PluginPartDescriptor kFirst = {"first", PluginPartKind::Engine,
                                         [](PluginContext*) { core::TypeRegistry::Get().Register(&g_first, 1); },
                                         nullptr};
    const PluginPartDescriptor kCopy = {"copy", PluginPartKind::Engine,
                                        [](PluginContext*) { core::TypeRegistry::Get().Register(&g_copy, 1); }, nullptr};
    // Three types but only two factories, so unloading has to cope with a type that never had one.
    const PluginPartDescriptor kThree = {
        "three", PluginPartKind::Engine,
        [](PluginContext*) {
            for (core::TypeInfo& type : g_three)
                core::TypeRegistry::Get().Register(&type, 1);
            core::FactoryRegistry::Get().Register(&g_three[0], &MakeNothing);
            core::FactoryRegistry::Get().Register(&g_three[2], &MakeNothing);
        },
        [](PluginContext*) {
            // Unregister runs while everything the part registered is still there.
            bool all = true;
            // Looks the types up by id and compares addresses, so another type under the same id
            // would also count as gone. The outcome goes to g_calls as text, and the test compares
            // it there.
            for (core::TypeInfo& type : g_three)
                all = all && core::TypeRegistry::Get().Find(type.id) == &type;
            all = all && core::FactoryRegistry::Get().Has(g_three[0].id) && core::FactoryRegistry::Get().Has(g_three[2].id);
            g_calls.push_back(all ? "unregister three, all present" : "unregister three, something gone");
        }};

    // The id set here is the plugin name that TypeOwner, TypesOf and the collision messages use
    // later; the tests give it the same id as the descriptor.
    PluginContext MakeContext(const char* id)
    {
        PluginContext context;
        context.id = core::StringView(id);
        return context;
    }

    TEST(PluginPartHostTest, CollisionWithTheEnginesType)
    {
        // Another test of the process may have left a type under the same id.
        core::TypeRegistry::Get().Unregister(g_held.id);
        // Registered under the runtime's owner id, which is why the refusal below speaks of "the
        // engine's type" and not of another plugin's.
        core::TypeRegistry::Get().Register(&g_held, core::kRuntimeOwnerId);
        std::vector<u64> before = TypeIds();
        PluginPartHost host;
        PluginContext context = MakeContext("intruder");
        plugins::PartActivation activation = host.RegisterLinkedPart(&kIntruder, &context);
        EXPECT_FALSE(activation.Ok());
        EXPECT_EQ(Text(activation.error),
                  "registers type 'rtti::part::Intruder', whose id the engine's type 'rtti::host::Held' holds");
        // Unregister runs although the registration failed, so a part's unregister function must
        // cope with a registration that was not completed.
        EXPECT_EQ(g_calls, Strings({"unregister intruder"}));
        g_calls.clear();
        EXPECT_EQ(TypeIds(), before);
        // The id snapshot alone cannot show this, since Intruder has the same id as Held.
        // Comparing the address proves that the original type was neither replaced nor removed.
        EXPECT_EQ(core::TypeRegistry::Get().Find(g_held.id), &g_held);
        EXPECT_EQ(host.PartCount(), 0u);
        // The engine's types have no owning plugin, so the owner is empty.
        EXPECT_TRUE(host.TypeOwner(g_held.id).IsEmpty());
        // The registry outlives the test, so the type registered by hand has to be taken out
        // again.
        core::TypeRegistry::Get().Unregister(g_held.id);
    }

    // The first of the two registrations was valid, yet it must be withdrawn as well: a refused
    // part leaves none of its types, and the ids match the snapshot again.
    TEST(PluginPartHostTest, CollisionWithItsOwnType)
    {
        std::vector<u64> before = TypeIds();
        PluginPartHost host;
        PluginContext context = MakeContext("twice");
        plugins::PartActivation activation = host.RegisterLinkedPart(&kTwice, &context);
        EXPECT_EQ(Text(activation.error),
                  "registers type 'rtti::part::Second', whose id its own type 'rtti::part::First' holds");
        EXPECT_EQ(TypeIds(), before);
    }

    TEST(PluginPartHostTest, CollisionWithAnotherPluginsType)
    {
        PluginPartHost host;
        PluginContext first = MakeContext("first");
        PluginContext copy = MakeContext("copy");
        ASSERT_TRUE(host.RegisterLinkedPart(&kFirst, &first).Ok());
        plugins::PartActivation activation = host.RegisterLinkedPart(&kCopy, &copy);
        EXPECT_EQ(Text(activation.error),
                  "registers type 'rtti::part::Copy', whose id plugin 'first''s type 'rtti::part::First' holds");
        // The refused copy must not take over the booking: the id still belongs to "first", and
        // TypesOf lists it there exactly once.
        EXPECT_EQ(Text(host.TypeOwner(g_first.id)), "first");
        core::Array<u64> types;
        host.TypesOf("first", types);
        ASSERT_EQ(types.Size(), 1u);
        EXPECT_EQ(types[0], g_first.id);
        // Takes First out of the process-wide registry. Left there, its id would collide in other
        // tests that register the same type.
        host.UnloadAll(true);
        EXPECT_EQ(core::TypeRegistry::Get().Find(g_first.id), nullptr);
    }

    TEST(PluginPartHostTest, UnloadRunsUnregisterThenRemovesEverything)
    {
        std::vector<u64> before = TypeIds();
        PluginPartHost host;
        PluginContext context = MakeContext("three");
        ASSERT_TRUE(host.RegisterLinkedPart(&kThree, &context).Ok());
        core::Array<u64> types;
        host.TypesOf("three", types);
        EXPECT_EQ(types.Size(), 3u);
        // Order matters here: the part's unregister function runs first, while its types and
        // factories can still be found, and only then does the host remove them. The trace below
        // would read "something gone" if the removal came first.
        host.UnloadFrom(0, false);
        EXPECT_EQ(g_calls, Strings({"unregister three, all present"}));
        g_calls.clear();
        EXPECT_EQ(TypeIds(), before);
        EXPECT_FALSE(core::FactoryRegistry::Get().Has(g_three[0].id));
        EXPECT_FALSE(core::FactoryRegistry::Get().Has(g_three[2].id));
        EXPECT_EQ(host.PartCount(), 0u);
    }

    // A registry of the host program: items are keys; it books what is added while recording.
    class KeyRegistry final : public plugins::PluginRegistrationRecorder
    {
    public:
        explicit KeyRegistry(const char* name) : m_name(name) {}

        // Keys added while nothing is recording are kept but not booked, so no unload withdraws
        // them.
        void Add(u64 key)
        {
            keys.push_back(key);
            if (m_recording != nullptr)
                m_recording->PushBack(key);
        }
        // The array belongs to the caller. The pointer is held only until EndRecording, after
        // which Add must not write to it.
        void BeginRecording(core::Array<u64>* items) override { m_recording = items; }
        void EndRecording() override { m_recording = nullptr; }
        // The item must still be in keys, because erasing at end() is undefined. If a key was
        // added twice, the first one found goes.
        void Undo(u64 item) override
        {
            g_calls.push_back(m_name + " undo " + std::to_string(item));
            keys.erase(std::find(keys.begin(), keys.end(), item));
        }

        std::vector<u64> keys;

    private:
        std::string m_name;
        core::Array<u64>* m_recording = nullptr;
    };

    // The descriptor's callbacks are plain function pointers and cannot capture, so they reach the
    // registries through these. They point at a test's local objects and must be set before the
    // part is registered.
    KeyRegistry* g_inputs = nullptr;
    KeyRegistry* g_sounds = nullptr;

    // The additions alternate between the two registries on purpose, so the tests can tell undoing
    // by recorder from undoing by overall time.
    const PluginPartDescriptor kRecorded = {"recorded", PluginPartKind::Engine,
                                            [](PluginContext*) {
                                                g_inputs->Add(1);
                                                g_sounds->Add(10);
                                                g_inputs->Add(2);
                                                g_sounds->Add(20);
                                            },
                                            nullptr};

    TEST(PluginPartHostTest, RecordersUndoTheirItemsLastFirst)
    {
        KeyRegistry inputs("inputs");
        KeyRegistry sounds("sounds");
        g_inputs = &inputs;
        g_sounds = &sounds;
        inputs.Add(99); // the host's own item, never withdrawn
        PluginPartHost host;
        host.AddRecorder(&inputs);
        // A null recorder is ignored: the two real ones around it still record and undo.
        host.AddRecorder(nullptr);
        host.AddRecorder(&sounds);
        PluginContext context = MakeContext("recorded");
        ASSERT_TRUE(host.RegisterLinkedPart(&kRecorded, &context).Ok());
        host.UnloadAll(true);
        // Undo goes recorder by recorder, the last added first, and backwards within each. The
        // part added 1, 10, 2, 20, but the result is 20, 10 from sounds and then 2, 1 from inputs,
        // not the strict reverse 20, 2, 10, 1. The host's own 99 is not among them because it was
        // never booked.
        EXPECT_EQ(g_calls, Strings({"sounds undo 20", "sounds undo 10", "inputs undo 2", "inputs undo 1"}));
        g_calls.clear();
        EXPECT_EQ(inputs.keys, std::vector<u64>({99}));
        EXPECT_TRUE(sounds.keys.empty());
    }

    // Removing one recorder while the part stays loaded undoes only that recorder's items. The
    // later unload must not undo them a second time, so just the sounds remain for it.
    TEST(PluginPartHostTest, RemovingARecorderWithdrawsItsItemsFirst)
    {
        KeyRegistry inputs("inputs");
        KeyRegistry sounds("sounds");
        g_inputs = &inputs;
        g_sounds = &sounds;
        PluginPartHost host;
        host.AddRecorder(&inputs);
        host.AddRecorder(&sounds);
        PluginContext context = MakeContext("recorded");
        ASSERT_TRUE(host.RegisterLinkedPart(&kRecorded, &context).Ok());

        // The items live in the part's code: they must not outlast it unbooked.
        host.RemoveRecorder(&inputs);
        EXPECT_EQ(g_calls, Strings({"inputs undo 2", "inputs undo 1"}));
        EXPECT_TRUE(inputs.keys.empty());
        g_calls.clear();

        host.UnloadAll(true);
        EXPECT_EQ(g_calls, Strings({"sounds undo 20", "sounds undo 10"}));
        g_calls.clear();
        host.RemoveRecorder(&inputs); // no longer known: nothing happens
        EXPECT_TRUE(g_calls.empty());
    }
} // namespace
