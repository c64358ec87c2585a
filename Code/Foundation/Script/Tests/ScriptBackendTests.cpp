// The language registry, the delegate signature list and the base behaviours of the backend and
// context interfaces.

#include "FakeScriptBackend.h"

#include <gtest/gtest.h>

namespace
{
    using scripttest::ScriptJournal;
    using scripttest::Str;

    // Turns the extension list into plain strings in stored order, so one comparison checks
    // contents, order and length together.
    std::vector<std::string> Extensions(const script::ScriptBackendInfo& info)
    {
        std::vector<std::string> names;
        for (const core::WideString& extension : info.extensions)
            names.push_back(Str(extension.View()));
        return names;
    }

    // A context whose LoadSource records what it was given.
    class SourceRecorder final : public script::ScriptContext
    {
    public:
        void SetDiagnosticSink(script::ScriptDiagnosticSink*) override {}
        core::ErrorCode LoadSource(core::StringView source, core::StringView name, core::Span<const script::ScriptInclude> includes) override
        {
            // Packs the call into one string, so a single comparison covers source, name and
            // include count. The includes themselves are not kept, just how many there were.
            loaded = Str(source) + "|" + Str(name) + "|" + std::to_string(includes.Size());
            return core::ErrorCode::Ok;
        }
        void SetGlobal(core::StringView, const core::Variant&) override {}
        core::Variant GetGlobal(core::StringView) override { return core::Variant(); }
        bool HasFunction(core::StringView) override { return false; }
        core::Result<core::Variant> CallFunction(core::StringView, core::Span<core::Variant>) override { return core::ErrorCode::NotFound; }
        core::Ref<script::ScriptObject> Instantiate(core::StringView, core::Span<core::Variant>) override
        {
            return core::Ref<script::ScriptObject>();
        }
        // Overwritten by each LoadSource call, so it shows the last call alone.
        std::string loaded;
    };
} // namespace

TEST(ScriptBackendRegistry, ALanguageRegisteredTwiceKeepsItsFirstPositionWithTheNewEntry)
{
    // One journal per registration, so the backend counts tell which registration's factory ran.
    ScriptJournal first, second, luau;
    scripttest::RegisterFakeBackend(first, "angelscript", {"as"}, "Old");
    scripttest::RegisterFakeBackend(luau, "luau", {"luau", "as"}, "Luau");
    // Same language key as the first call but a new journal, extension list and display name. The
    // entry at index 0 is replaced and luau stays at index 1.
    scripttest::RegisterFakeBackend(second, "angelscript", {"as2"}, "AngelScript");

    const auto& registry = script::ScriptBackendRegistry::Instance();
    // The exact count holds as long as nothing else in this process has registered a language. It
    // also guards the indexing below.
    ASSERT_EQ(registry.Size(), 2u);
    EXPECT_EQ(Str(registry[0].language.View()), "angelscript");
    EXPECT_EQ(Str(registry[0].displayName.View()), "AngelScript");
    EXPECT_EQ(Extensions(registry[0]), std::vector<std::string>{"as2"});
    core::Ref<script::ScriptBackend> made = registry[0].factory(core::DefaultAllocator());
    EXPECT_TRUE(made);
    EXPECT_EQ(first.backendsMade, 0);
    EXPECT_EQ(second.backendsMade, 1);

    // Lookup goes by the language key and is case-sensitive; "AngelScript" is merely the display
    // name of entry 0. The pointer comparisons below show that a hit returns the registry's own
    // element, not a copy.
    EXPECT_EQ(script::ScriptBackendRegistry::FindByLanguage("AngelScript"), nullptr);
    EXPECT_EQ(script::ScriptBackendRegistry::FindByLanguage("luau"), &registry[1]);
    // Two languages claiming one extension: the first registered answers.
    EXPECT_EQ(script::ScriptBackendRegistry::FindByExtension("as"), &registry[1]);
    // "as2" arrived with the third registration, which also took "as" out of entry 0.
    EXPECT_EQ(script::ScriptBackendRegistry::FindByExtension("as2"), &registry[0]);
    EXPECT_EQ(script::ScriptBackendRegistry::FindByExtension("lua"), nullptr);
}

TEST(ScriptBackend, BaseOperations)
{
    ScriptJournal journal;
    scripttest::FakeBackend backend(journal);
    const core::StringView lines[] = {"a", "b"};
    // Every line gets its own newline, the last one included, so no lines at all give an empty
    // string rather than a lone newline.
    EXPECT_EQ(Str(backend.JoinLines(core::Span<const core::StringView>(lines, 2)).View()), "a\nb\n");
    EXPECT_EQ(Str(backend.JoinLines(core::Span<const core::StringView>()).View()), "");
    EXPECT_EQ(backend.Capabilities(), 0u);
    EXPECT_EQ(backend.CreateDebugger().debugger, nullptr);
    EXPECT_FALSE(backend.CreateBytecodeHolder());
    EXPECT_EQ(backend.CompileToBytecode("x", "y").Error(), core::ErrorCode::NotSupported);
    EXPECT_TRUE(backend.DescribeApi().IsEmpty());
    EXPECT_TRUE(backend.WriteDeclarations().fileName.IsEmpty());
    script::ScriptLimits limits = backend.Limits();
    // The defaults are five seconds, 512 MiB (0x20000000 bytes) and half a millisecond, compared
    // exactly.
    EXPECT_EQ(limits.budgetSeconds, 5.0);
    EXPECT_EQ(limits.memoryBytes, 0x20000000u);
    EXPECT_EQ(limits.gcSliceSeconds, 0.0005);

    SourceRecorder context;
    // LoadSources joins the entry sources and calls LoadSource once under the module name. The
    // entry names "one" and "two" do not reach it. Two separate calls would have left just the
    // second source in the recorder.
    const script::ScriptSourceEntry entries[] = {{"one", "a", {}, {}}, {"two", "b", {}, {}}};
    EXPECT_EQ(context.LoadSources(core::Span<const script::ScriptSourceEntry>(entries, 2), "mod"), core::ErrorCode::Ok);
    EXPECT_EQ(context.loaded, "a\nb\n|mod|0");
}

TEST(ScriptDelegateSignatures, ASignatureRegisteredTwiceIsListedOnce)
{
    script::RegisterScriptDelegateSignature("void NetHandler(int sender)");
    script::RegisterScriptDelegateSignature("void KeyHandler(const string &in keys)");
    script::RegisterScriptDelegateSignature("void NetHandler(int sender)");
    core::Span<const core::WideString> list = script::ScriptDelegateSignatures();
    // The repeat of the first signature adds nothing and does not move it, so order follows first
    // registration. Signatures registered earlier in the same process would change this count.
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(Str(list[0].View()), "void NetHandler(int sender)");
    EXPECT_EQ(Str(list[1].View()), "void KeyHandler(const string &in keys)");
}
