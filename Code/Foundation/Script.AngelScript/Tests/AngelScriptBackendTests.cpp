// The AngelScript backend: registration, the run's backend made on another thread, compiling and
// calling, values across the boundary, script objects, diagnostics with their lines and the
// per-call time budget.

#include "AngelScriptInternal.h"
#include "Script.AngelScript/AngelScriptBackend.h"

#include "Script/RunScriptContext.h"
#include "Script/ScriptBackendRegistry.h"
#include "ScriptFacades/Facades.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Serialization/BinarySerializer.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Threading/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    struct Recorded
    {
        u32 severity;
        std::string section;
        i32 line;
        std::string message;
        std::vector<std::string> stack;
    };

    class RecordingSink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            Recorded recorded{diagnostic.severity, Str(diagnostic.section), diagnostic.line, Str(diagnostic.message), {}};
            for (const script::ScriptStackFrame& frame : diagnostic.stack)
                recorded.stack.push_back(Str(frame.function.View()) + "@" + Str(frame.source.View()) + ":" +
                                         std::to_string(frame.line));
            all.push_back(std::move(recorded));
        }
        std::vector<Recorded> all;
    };

    class AngelScriptTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            context = backend->CreateContext();
            ASSERT_TRUE(context);
            context->SetDiagnosticSink(&sink);
        }

        void Load(const char* source, const char* name = "Test.as")
        {
            ASSERT_EQ(context->LoadSource(source, name, {}), core::ErrorCode::Ok) << (sink.all.empty() ? "" : sink.all[0].message);
        }

        // Loading the source fails before the compiler sees it, with one load error at the line.
        void ExpectRefused(const char* source, i32 line, const char* message)
        {
            sink.all.clear();
            EXPECT_EQ(context->LoadSource(source, "Refused.as", {}), core::ErrorCode::InvalidArgument) << source;
            ASSERT_EQ(sink.all.size(), 1u) << source;
            EXPECT_EQ(sink.all[0].line, line) << source;
            EXPECT_EQ(sink.all[0].message, message) << source;
        }

        template <class... Args>
        core::Result<core::Variant> Call(const char* name, Args... args)
        {
            std::vector<core::Variant> values{core::Variant(args)...};
            return context->CallFunction(name, core::Span<core::Variant>(values.data(), values.size()));
        }

        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
        RecordingSink sink;
    };
} // namespace

TEST(AngelScriptRegistry, RegistersTheLanguageWithItsExtensionAndAWorkingFactory)
{
    script::RegisterAngelScriptBackend();
    const script::ScriptBackendInfo* info = script::ScriptBackendRegistry::FindByLanguage("angelscript");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Str(info->displayName.View()), "AngelScript");
    EXPECT_EQ(script::ScriptBackendRegistry::FindByExtension("as"), info);
    core::Ref<script::ScriptBackend> made = info->factory(core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->CreateContext());
}

// The run's backend is made (every reflected type declared and bound, the context made) and a
// source compiled on a thread of its own while this thread registers and unregisters types; the
// engine is then used here (ThreadSanitizer runs this one).
TEST(AngelScriptBackendMaking, StressTheBackendMadeOnAnotherThreadWhileTypesComeAndGo)
{
    script::RegisterAngelScriptBackend();
    // Records no script binds (their names are no identifiers); never changed once registered.
    std::vector<core::TypeInfo> records(32);
    for (usize i = 0; i < records.size(); ++i)
    {
        records[i].id = core::HashFnv1a("stress-type", 11, 0x7f4a7c159e3779b9ull + i);
        records[i].name = "<stress>";
        records[i].nameSpace = "";
        records[i].size = 1;
        records[i].alignment = 1;
    }
    for (int round = 0; round < 2; ++round)
    {
        script::RunScriptContext run;
        script::BackendMaking making;
        ASSERT_TRUE(run.BeginBackendForFile("Stress.as", making));
        std::atomic<bool> done{false};
        // The registry's changes so far: the making thread starts once one happened and ends only
        // after another came while it made, so the interleaving is there however the threads run.
        std::atomic<u64> changed{0};
        core::ErrorCode compiled = core::ErrorCode::Unknown;
        core::Thread thread([&making, &compiled, &done, &changed] {
            while (changed.load(std::memory_order_acquire) == 0)
                std::this_thread::yield();
            const u64 before = changed.load(std::memory_order_acquire);
            script::ScriptContext* context = making.Make();
            if (context != nullptr)
                compiled = context->LoadSource("int twice(int x) { return 2 * x; }\n", "Stress.as", {});
            if (making.Backend() != nullptr)
                making.Backend()->ReleaseThreadState();
            while (changed.load(std::memory_order_acquire) == before)
                std::this_thread::yield();
            done.store(true, std::memory_order_release);
        });
        ASSERT_TRUE(thread.IsJoinable());
        // Until the making thread is done: bounded by its end, not by a clock.
        u64 changes = 0;
        while (!done.load(std::memory_order_acquire))
        {
            core::TypeRegistry::Get().Register(&records[changes % records.size()], core::kRuntimeOwnerId);
            if (changes % 2 == 1)
                core::TypeRegistry::Get().Unregister(records[(changes - 1) % records.size()].id);
            ++changes;
            changed.store(changes, std::memory_order_release);
        }
        thread.Join();
        for (core::TypeInfo& record : records)
            core::TypeRegistry::Get().Unregister(record.id);
        EXPECT_GT(changes, 0u);
        EXPECT_EQ(compiled, core::ErrorCode::Ok);
        core::Ref<script::ScriptContext> context = run.AdoptBackend(making);
        ASSERT_TRUE(context);
        core::Variant three(i32(3));
        core::Result<core::Variant> six = context->CallFunction("twice", core::Span<core::Variant>(&three, 1));
        ASSERT_TRUE(six.HasValue());
        const i32* value = six.Value().TryGet<i32>();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, 6);
    }
}

TEST_F(AngelScriptTest, CallsFunctionsByNameAndParameterCountWithNumbersBothWays)
{
    Load("int add(int a, int b) { return a + b; }\n"
         "int64 same(int64 x) { return x; }\n"
         "double half(double x) { return x / 2; }\n"
         "float scale(float x, int n) { return x * n; }\n"
         "uint asUnsigned(int x) { return uint(x); }\n"
         "bool negate(bool b) { return !b; }\n"
         "int truncate(int x) { return x; }\n"
         "void nothing() {}\n");

    EXPECT_EQ(Call("add", i32(2), i32(3)).Value().Get<i32>(), 5);
    // 2^53 + 1 has no exact double: integers cross as integers.
    EXPECT_EQ(Call("same", i64(9007199254740993ll)).Value().Get<i64>(), 9007199254740993ll);
    EXPECT_EQ(Call("half", 5.0).Value().Get<f64>(), 2.5);
    EXPECT_EQ(Call("scale", 1.5f, i32(4)).Value().Get<f32>(), 6.0f);
    EXPECT_EQ(Call("asUnsigned", i32(-1)).Value().Get<u32>(), 4294967295u);
    EXPECT_EQ(Call("negate", true).Value().Get<bool>(), false);
    EXPECT_TRUE(Call("nothing").Value().IsEmpty());
    EXPECT_TRUE(context->HasFunction("add"));
    EXPECT_FALSE(context->HasFunction("subtract"));

    // Doubles out of an integer's range saturate, NaN gives 0.
    EXPECT_EQ(Call("truncate", 1e300).Value().Get<i32>(), 2147483647);
    EXPECT_EQ(Call("truncate", -1e300).Value().Get<i32>(), -2147483647 - 1);
    EXPECT_EQ(Call("truncate", std::numeric_limits<f64>::quiet_NaN()).Value().Get<i32>(), 0);
    EXPECT_EQ(Call("truncate", -2.9).Value().Get<i32>(), -2);

    struct Missing
    {
        const char* name;
        usize argumentCount;
    };
    for (Missing missing : {Missing{"subtract", 0}, Missing{"add", 1}, Missing{"add", 3}})
    {
        std::vector<core::Variant> args(missing.argumentCount, core::Variant(i32(1)));
        core::Result<core::Variant> result = context->CallFunction(missing.name, core::Span<core::Variant>(args.data(), args.size()));
        ASSERT_FALSE(result) << missing.name << " " << missing.argumentCount;
        EXPECT_EQ(result.Error(), core::ErrorCode::NotFound);
    }
    EXPECT_TRUE(sink.all.empty());
}

TEST_F(AngelScriptTest, GlobalsAreReadAndWrittenAndEachContextHasItsOwn)
{
    Load("int score = 4;\ndouble speed = 1.5;\nint get() { return score; }\nstring title = \"a\";\n");
    EXPECT_EQ(context->GetGlobal("score").Get<i32>(), 4);
    // A string global takes only a string.
    context->SetGlobal("title", core::Variant(i32(3)));
    EXPECT_EQ(context->GetGlobal("title").Get<core::WideString>().View(), core::StringView("a"));
    context->SetGlobal("title", core::Variant(core::WideString("b")));
    EXPECT_EQ(context->GetGlobal("title").Get<core::WideString>().View(), core::StringView("b"));
    EXPECT_EQ(context->GetGlobal("speed").Get<f64>(), 1.5);
    EXPECT_TRUE(context->GetGlobal("missing").IsEmpty());
    context->SetGlobal("score", core::Variant(i32(9)));
    EXPECT_EQ(Call("get").Value().Get<i32>(), 9);

    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->LoadSource("int score = 1;\n", "Other.as", {}), core::ErrorCode::Ok);
    EXPECT_EQ(other->GetGlobal("score").Get<i32>(), 1);
    EXPECT_EQ(context->GetGlobal("score").Get<i32>(), 9);
}

TEST_F(AngelScriptTest, CompileErrorsAndWarningsCarryTheirSectionAndLine)
{
    EXPECT_EQ(context->LoadSource("int f()\n{\n  return undefinedName;\n}\n", "Broken.as", {}), core::ErrorCode::InvalidArgument);
    ASSERT_FALSE(sink.all.empty());
    const Recorded& error = sink.all.back();
    EXPECT_EQ(error.severity, script::ScriptDiagnostic::kLoadError);
    EXPECT_EQ(error.section, "Broken.as");
    EXPECT_EQ(error.line, 3);
    EXPECT_NE(error.message.find("undefinedName"), std::string::npos) << error.message;

    sink.all.clear();
    EXPECT_EQ(context->LoadSource("void f()\n{\n  int unused = 1.5;\n}\n", "Warn.as", {}), core::ErrorCode::Ok);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kWarning);
    EXPECT_EQ(sink.all[0].line, 3);
}

// A float the compiler would truncate into an integer is a load error at its line, unless it is a
// constant an integer holds (2.5 truncates with a warning) or the script truncates it itself.
// Script code of its own converts floats to integers as the language does, with the library's
// warning where the value may not fit; the guard against numbers an integer cannot hold sits where
// values enter the engine's integers (the GUI's tests hold those rows).
TEST_F(AngelScriptTest, AFloatConvertedToAnIntegerInScriptCodeLoadsWithTheLibrarysWarning)
{
    struct Case
    {
        const char* body;
        bool warned;
    };
    const Case cases[] = {
        {"float f = 1.5f;\n  int n = f * 2;", true},
        {"array<int> a = {1, 2};\n  float k = 1;\n  int v = a[k];", true},
        {"float y = 0.25f;\n  int c = y * 100.0f + 0.5f;", true},
        {"double d = 0.5;\n  int i = d;", true},
        {"float f = 0.5f;\n  uint64 u = f;", true},
        {"int i = 0;\n  i = -1e300;", true},
        {"int64 i = 0;\n  i = 1.5e19;", true},
        {"int i = 0;\n  i = 2.5;", true},
        {"double d = 0.5;\n  int i = int(d);", false},
        {"double d = 0;\n  d = 1e300;", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        sink.all.clear();
        const std::string source = std::string("void f()\n{\n  ") + c.body + "\n}\n";
        EXPECT_EQ(context->LoadSource(source.c_str(), "Numbers.as", {}), core::ErrorCode::Ok)
            << (sink.all.empty() ? "" : sink.all.back().message);
        const bool warned = std::any_of(sink.all.begin(), sink.all.end(), [](const Recorded& recorded) {
            return recorded.severity == script::ScriptDiagnostic::kWarning;
        });
        EXPECT_EQ(warned, c.warned);
        for (const Recorded& recorded : sink.all)
            EXPECT_NE(recorded.severity, script::ScriptDiagnostic::kLoadError) << recorded.message;
    }
}

namespace
{
    // An engine value with an integer member written in place and methods taking integers; what
    // each last received is kept.
    struct Slots
    {
        i32 selected = 0;
        void Take(i32 index) { taken = index; }
        static void Pick(i32 index) { taken = index; }
        static i32 Taken() { return taken; }
        static inline i32 taken = 0;
    };

    const core::TypeInfo* SlotsType()
    {
        return core::DescribeValueType<Slots>("rtti::test", "Slots", [](core::TypeBuilder<Slots>& type) {
            type.Property<&Slots::selected>("selected").Method<&Slots::Take>("take", "index").Method<&Slots::Pick>("pick", "index")
                .Method<&Slots::Taken>("taken")
                .Constructor<>();
        });
    }
} // namespace

// A float the compiler converts to an integer loads with the library's warning wherever the value
// goes, an engine integer included: the instruction is the same as a written int(x), and so is the
// integer the engine receives. No row of the function (a switch, two statements on one row, loops
// before the engine's conversion) changes whether it loads.
TEST(AngelScriptLoadRule, AConversionLoadsWithTheLibrarysWarningWhereverItsValueGoes)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    backend->AddType(SlotsType());
    struct Case
    {
        const char* body;
        bool warned;
    };
    const Case cases[] = {
        {"for (int i = 0; i < 3; i++) { int k = i; }\n  int k = d;\n  s.selected = int(d);", true},
        {"for (int i = 0; i < 3; i++)\n  {\n    int j = i;\n  }\n  int k = d;\n  s.take(int(d));", true},
        {"int k = 0;\n  while (k < 3) { k = k + 1; }\n  k = d;\n  Slots::pick(int(d));", true},
        {"switch (s.selected)\n  {\n  case 0:\n    {\n      int k = d;\n      s.selected = int(d);\n    }\n    break;\n  default:\n"
         "    s.take(int(d));\n  }",
         true},
        {"int k = d; s.selected = int(d);", true},
        {"for (int i = 0; i < 3; i++) { int k = i; }\n  while (s.selected < 0) { s.selected++; }\n  int k = d;\n  s.take(int(d));",
         true},
        {"int n = d;\n  s.selected = n;", true},
        {"int n = d;\n  s.take(n);\n  Slots::pick(n * 2);", true},
        {"int k = d;", true},
        {"array<int> a = {0};\n  a[0] = d;\n  s.selected = a[0];", true},
        {"s.selected = int(d);", false},
        {"s.selected = d;", true},
        {"s.take(d * 2);", true},
        {"s.selected += d;", true},
        {"Slots::pick(d);", true},
        {"for (int i = 0; i < 3; i++) { int k = i; }\n  s.selected = d;", true},
        {"for (int i = 0; i < 3; i++)\n  {\n    s.take(d);\n  }", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        RecordingSink sink;
        context->SetDiagnosticSink(&sink);
        const std::string source = std::string("void f(double d)\n{\n  Slots s;\n  ") + c.body + "\n}\n";
        EXPECT_EQ(context->LoadSource(source.c_str(), "Rule.as", {}), core::ErrorCode::Ok)
            << (sink.all.empty() ? "" : sink.all.back().message);
        for (const Recorded& recorded : sink.all)
            EXPECT_EQ(recorded.severity, script::ScriptDiagnostic::kWarning) << recorded.message;
        EXPECT_EQ(!sink.all.empty(), c.warned);
    }

    // The engine's integers take what int(x) makes of any double (NaN, the infinities and numbers
    // past the integer as the processor's out-of-range integer), by each way in: a member written
    // in place, a method's and a function's parameter.
    {
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        RecordingSink sink;
        context->SetDiagnosticSink(&sink);
        ASSERT_EQ(context->LoadSource("int member(double d) { Slots s; s.selected = d; return s.selected; }\n"
                                      "int memberWritten(double d) { Slots s; s.selected = int(d); return s.selected; }\n"
                                      "int method(double d) { Slots s; s.take(d * 2); return Slots::taken(); }\n"
                                      "int methodWritten(double d) { Slots s; s.take(int(d * 2)); return Slots::taken(); }\n"
                                      "int function(double d) { Slots::pick(d); return Slots::taken(); }\n"
                                      "int functionWritten(double d) { Slots::pick(int(d)); return Slots::taken(); }\n",
                                      "Direct.as", {}),
                  core::ErrorCode::Ok)
            << (sink.all.empty() ? "" : sink.all.back().message);
        for (const f64 value : {3.7, -3.7, std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 3e9})
            for (const char* way : {"member", "method", "function"})
            {
                SCOPED_TRACE(std::string(way) + " " + std::to_string(value));
                core::Variant argument(value);
                core::Result<core::Variant> direct = context->CallFunction(way, core::Span<core::Variant>(&argument, 1));
                core::Result<core::Variant> written =
                    context->CallFunction((std::string(way) + "Written").c_str(), core::Span<core::Variant>(&argument, 1));
                ASSERT_TRUE(direct);
                ASSERT_TRUE(written);
                EXPECT_EQ(direct.Value().Get<i32>(), written.Value().Get<i32>());
            }
    }

    // NaN kept in the script's own places reaches the engine as the integer int(NaN) makes.
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    RecordingSink sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("class Box { int n; }\nint g = 0;\n"
                                  "int back(double d) { return d; }\nvoid fill(double d, int &out o) { o = d; }\n"
                                  "int written(double d) { Slots::pick(int(d)); return Slots::taken(); }\n"
                                  "int member(double d) { Box b; b.n = d; Slots::pick(b.n); return Slots::taken(); }\n"
                                  "int global(double d) { g = d; Slots s; s.selected = g; return s.selected; }\n"
                                  "int element(double d) { array<int> a(1); a[0] = d; Slots s; s.take(a[0]); return Slots::taken(); }\n"
                                  "int returned(double d) { Slots::pick(back(d)); return Slots::taken(); }\n"
                                  "int outParameter(double d) { int o; fill(d, o); Slots::pick(o); return Slots::taken(); }\n",
                                  "Nan.as", {}),
              core::ErrorCode::Ok)
        << (sink.all.empty() ? "" : sink.all.back().message);
    // The library's warnings: back, fill, member, global, element.
    EXPECT_EQ(sink.all.size(), 5u);
    for (const char* through : {"written", "member", "global", "element", "returned", "outParameter"})
    {
        SCOPED_TRACE(through);
        core::Variant nan(std::nan(""));
        const i32 expected = context->CallFunction("written", core::Span<core::Variant>(&nan, 1)).Value().Get<i32>();
        core::Result<core::Variant> result = context->CallFunction(through, core::Span<core::Variant>(&nan, 1));
        ASSERT_TRUE(result);
        EXPECT_EQ(result.Value().Get<i32>(), expected);
    }
}

TEST_F(AngelScriptTest, IncludesArriveAsSectionsAndTheirLinesAreBlanked)
{
    const char* main = "#include \"Lib.as\"\nint f() { return g() + 1; }\nint h() { return missing; }\n";
    script::ScriptInclude include{"Lib.as", "int g() { return 41; }\n"};
    EXPECT_EQ(context->LoadSource(main, "Main.as", core::Span<const script::ScriptInclude>(&include, 1)),
              core::ErrorCode::InvalidArgument);
    ASSERT_FALSE(sink.all.empty());
    EXPECT_EQ(sink.all.back().section, "Main.as");
    EXPECT_EQ(sink.all.back().line, 3);

    sink.all.clear();
    const char* fixed = "#include \"Lib.as\"\nint f() { return g() + 1; }\n";
    ASSERT_EQ(context->LoadSource(fixed, "Main.as", core::Span<const script::ScriptInclude>(&include, 1)), core::ErrorCode::Ok);
    EXPECT_EQ(Call("f").Value().Get<i32>(), 42);

    // An include line may be indented; "#include" after other text is code the compiler sees.
    struct Row
    {
        const char* source;
        core::ErrorCode loaded;
    };
    for (const Row& row : {Row{" \t #include \"Lib.as\"\nint f() { return g() + 2; }\n", core::ErrorCode::Ok},
                           Row{"int x; #include \"Lib.as\"\nint f() { return g() + 2; }\n", core::ErrorCode::InvalidArgument}})
    {
        sink.all.clear();
        EXPECT_EQ(context->LoadSource(row.source, "Main.as", core::Span<const script::ScriptInclude>(&include, 1)), row.loaded)
            << row.source;
        if (row.loaded == core::ErrorCode::Ok)
            EXPECT_EQ(Call("f").Value().Get<i32>(), 43);
        else
            ASSERT_FALSE(sink.all.empty()) << "the compiler reported the include it saw";
    }
}

TEST_F(AngelScriptTest, AThrowingFunctionAnswersInternalWithTheLineAndTheStack)
{
    Load("int inner(int i)\n{\n  array<int> a(2);\n  return a[i];\n}\n"
         "int outer()\n{\n  return inner(5);\n}\n",
         "Throw.as");
    core::Result<core::Variant> result = Call("outer");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Internal);
    EXPECT_EQ(i32(result.Error()), 8);
    ASSERT_EQ(sink.all.size(), 1u);
    const Recorded& error = sink.all[0];
    EXPECT_EQ(error.severity, script::ScriptDiagnostic::kRunError);
    EXPECT_EQ(error.section, "Throw.as");
    EXPECT_EQ(error.line, 4);
    EXPECT_EQ(error.message, "Index out of bounds");
    EXPECT_EQ(error.stack, (std::vector<std::string>{"int inner(int)@Throw.as:4", "int outer()@Throw.as:8"}));
}

TEST_F(AngelScriptTest, ACallTakingMoreThanSixteenArgumentsIsRefused)
{
    std::string params, sum;
    for (int i = 0; i < 17; ++i)
    {
        params += std::string(i == 0 ? "" : ", ") + "int a" + std::to_string(i);
        sum += std::string(i == 0 ? "" : " + ") + "a" + std::to_string(i);
    }
    std::string source = "int f(" + params + ") { return " + sum + "; }\n";
    Load(source.c_str());
    std::vector<core::Variant> args(17, core::Variant(i32(1)));
    core::Result<core::Variant> result = context->CallFunction("f", core::Span<core::Variant>(args.data(), args.size()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "'f' takes 17 parameters; a call carries at most 16");
}

TEST_F(AngelScriptTest, ARunawayLoopStopsAtTheBudgetOnceAndKeepsTheGlobals)
{
    script::ScriptLimits limits = backend->Limits();
    limits.budgetSeconds = 0.05;
    backend->SetLimits(limits);
    Load("int entered = 0;\n"
         "void spin()\n{\n  entered++;\n  while (true) {}\n}\n"
         "void spinCaught()\n{\n  try { while (true) {} } catch { entered += 100; }\n}\n"
         "int get() { return entered; }\n",
         "Spin.as");

    for (const char* name : {"spin", "spinCaught"})
    {
        sink.all.clear();
        core::Result<core::Variant> result = Call(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.Error(), core::ErrorCode::Internal);
        ASSERT_EQ(sink.all.size(), 1u) << name;
        EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kRunError);
        EXPECT_EQ(sink.all[0].message, "script call stopped: ran past its 0.05 s budget");
        EXPECT_EQ(sink.all[0].section, "Spin.as");
    }
    // The next call runs on a fresh budget and sees the globals as the stopped calls left them.
    EXPECT_EQ(Call("get").Value().Get<i32>(), 1);
}

TEST_F(AngelScriptTest, InstancesCallMethodsAndReadAndAssignFields)
{
    Load("class Game\n{\n"
         "  int runs = 0;\n"
         "  double speed;\n"
         "  Game() { speed = 2; } Game(const Game &in other) { runs = 100; }\n" // one line: the lines below keep their numbers
         "  Game(int start) { runs = start; }\n"
         "  void launch() { runs++; }\n"
         "  int add(int n) { runs += n; return runs; }\n"
         "  void fail() { array<int> a; a[1] = 0; }\n"
         "}\n");

    core::Ref<script::ScriptObject> game = context->Instantiate("Game", {});
    ASSERT_TRUE(game);
    EXPECT_EQ(game->GetField("speed").Value().Get<f64>(), 2.0);
    ASSERT_TRUE(game->Call("launch", {}));
    EXPECT_EQ(game->GetField("runs").Value().Get<i32>(), 1);
    core::Variant five(i32(5));
    EXPECT_EQ(game->Call("add", core::Span<core::Variant>(&five, 1)).Value().Get<i32>(), 6);
    EXPECT_TRUE(game->Call("runs=", core::Span<core::Variant>(&five, 1)).Value().IsEmpty());
    EXPECT_EQ(game->GetField("runs").Value().Get<i32>(), 5);
    EXPECT_EQ(game->Call("runs=", {}).Error(), core::ErrorCode::NotFound) << "without its one argument it names a method";
    EXPECT_EQ(game->GetField("runs").Value().Get<i32>(), 5);

    EXPECT_EQ(game->Call("missing", {}).Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(game->GetField("missing").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(game->Call("fail", {}).Error(), core::ErrorCode::Internal);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].line, 9);

    // Overloads with one count: the first declared answers.
    Load("class Picker\n{\n  int pick(int x) { return 1; }\n  int pick(double x) { return 2; }\n  int pick() { return 0; }\n}\n");
    core::Ref<script::ScriptObject> picker = context->Instantiate("Picker", {});
    ASSERT_TRUE(picker);
    core::Result<core::Variant> picked = picker->Call("pick", core::Span<core::Variant>(&five, 1));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked.Value().Get<i32>(), 1);
    EXPECT_EQ(picker->Call("pick", {}).Value().Get<i32>(), 0);

    core::Ref<script::ScriptObject> started = context->Instantiate("Game", core::Span<core::Variant>(&five, 1));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->GetField("runs").Value().Get<i32>(), 5) << "one argument never picks the copy constructor";
    EXPECT_FALSE(context->Instantiate("Missing", {}));
    core::Variant two[2] = {core::Variant(i32(1)), core::Variant(i32(2))};
    EXPECT_FALSE(context->Instantiate("Game", core::Span<core::Variant>(two, 2)));
}

TEST_F(AngelScriptTest, CheckClassSourceBuildsWithoutKeepingAnything)
{
    script::angel::AngelBackend& angel = static_cast<script::angel::AngelBackend&>(*backend);
    const auto modules = angel.Engine()->GetModuleCount();
    EXPECT_TRUE(backend->CheckClassSource("class Probe { int f() { return 1; } }\n", "Probe.as", &sink));
    EXPECT_TRUE(sink.all.empty());
    EXPECT_EQ(angel.Engine()->GetModuleCount(), modules) << "the checked module is gone";
    EXPECT_FALSE(backend->CheckClassSource("class Probe {\n  int f() { return nope; }\n}\n", "Probe.as", &sink));
    ASSERT_FALSE(sink.all.empty());
    EXPECT_EQ(sink.all.back().section, "Probe.as");
    EXPECT_EQ(sink.all.back().line, 2);
    // Nothing of the checked source reaches a context, and its global initialisers never run.
    Load("int g() { return 2; }\n");
    EXPECT_FALSE(context->Instantiate("Probe", {}));
    sink.all.clear();
    EXPECT_TRUE(backend->CheckClassSource("int fail() { array<int> a; return a[3]; }\nint value = fail();\n", "Init.as", &sink));
    EXPECT_TRUE(sink.all.empty());
    // Loaded, the same initialiser runs inside the call budget and fails the load.
    EXPECT_EQ(context->LoadSource("int fail() { array<int> a; return a[3]; }\nint value = fail();\n", "Init.as", {}),
              core::ErrorCode::Internal);
    ASSERT_FALSE(sink.all.empty());
    EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kRunError);
}

namespace
{
    class LogRecorder final : public core::LogSink
    {
    public:
        LogRecorder() { core::Logger::Get().AddSink(this); }
        ~LogRecorder() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        std::vector<std::string> lines;
    };
} // namespace

// The binding asks its gate at each step (a type declared, a type's members bound): the first no
// stops it there for good, nothing is asked or bound after it, and the backend stays short of the
// types a whole binding declares. Each row stops at another step: the first, one among the
// declarations, one among the members' bindings; the last row never stops.
TEST(AngelScriptBackendMaking, TheBindingStopsAtTheStepItsGateRefusesAndBindsNothingAfter)
{
    script::RegisterScriptFacadeTypes();
    const core::Array<core::TypeInfo*> types = core::TypeRegistry::Get().Types();
    auto bind = [&types](u64 refuseAt, u64& asked) {
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        for (const core::TypeInfo* type : types)
            backend->AddType(type);
        backend->SetBindingGate([&asked, refuseAt] { return ++asked < refuseAt; });
        backend->ValidateScriptTypeNames();
        // Asked again, a stopped binding does nothing.
        backend->ValidateScriptTypeNames();
        backend->SetBindingGate(core::Function<bool()>());
        auto& angel = static_cast<script::angel::AngelBackend&>(*backend);
        return u64(angel.Engine()->GetObjectTypeCount()) + u64(angel.Engine()->GetGlobalFunctionCount());
    };
    u64 steps = 0;
    const u64 whole = bind(~0ull, steps);
    // Two steps a type: the facades alone give a few types.
    ASSERT_GE(steps, 8u);
    for (const u64 refuseAt : {u64(1), steps / 4, steps / 2 + steps / 4})
    {
        u64 asked = 0;
        const u64 bound = bind(refuseAt, asked);
        EXPECT_EQ(asked, refuseAt) << refuseAt;
        EXPECT_LT(bound, whole) << refuseAt;
    }
}

// A quit while the run's backend binds the engine's types on another thread does not wait for
// the binding: the making's stop ends it at its next step, and no context is made (one Warning
// says so); the part-bound backend goes with the making. Each step is held a while (the steps
// together far longer than a stop takes to land), so the stop comes while it binds; a making
// stopped before it began binds nothing. A stop whose reason the program said already (a timed
// end) gives that line as Info, no Warning.
TEST(AngelScriptBackendMaking, AStopEndsTheBindingOnTheMakingsThreadAndNoContextIsMade)
{
    script::RegisterAngelScriptBackend();
    script::RegisterScriptFacadeTypes();
    struct Row
    {
        bool early;
        script::StopReport report;
    };
    for (const Row row : {Row{false, script::StopReport::Warning}, Row{true, script::StopReport::Warning},
                          Row{false, script::StopReport::Info}})
    {
        const bool early = row.early;
        SCOPED_TRACE(std::string(early ? "stopped before the making" : "stopped while it binds") +
                     (row.report == script::StopReport::Info ? ", said already" : ""));
        LogRecorder log;
        script::RunScriptContext run;
        script::BackendMaking making;
        ASSERT_TRUE(run.BeginBackendForFile("Held.as", making));
        making.SetBindingPause(100);
        if (early)
            making.Stop();
        std::atomic<bool> started{false};
        script::ScriptContext* made = reinterpret_cast<script::ScriptContext*>(1);
        core::Thread thread([&making, &started, &made] {
            started.store(true, std::memory_order_release);
            made = making.Make();
        });
        ASSERT_TRUE(thread.IsJoinable());
        while (!started.load(std::memory_order_acquire))
            std::this_thread::yield();
        // Past the first step or so: where the stop lands does not change what is asked of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        making.Stop(row.report);
        thread.Join();
        EXPECT_EQ(made, nullptr);
        auto& angel = static_cast<script::angel::AngelBackend&>(*making.Backend());
        EXPECT_EQ(angel.Engine()->GetModuleCount(), 0u);
        if (early)
        {
            core::Ref<script::ScriptBackend> fresh = script::CreateAngelScriptBackend(core::DefaultAllocator());
            EXPECT_EQ(angel.Engine()->GetObjectTypeCount(),
                      static_cast<script::angel::AngelBackend&>(*fresh).Engine()->GetObjectTypeCount());
        }
        const std::string stopped =
            "Script: the run's script backend was still binding the engine's types as the program quits; no script is loaded";
        const bool info = row.report == script::StopReport::Info;
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Warning " + stopped), info ? 0 : 1);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Info " + stopped), info ? 1 : 0);
        EXPECT_FALSE(run.AdoptBackend(making));
        EXPECT_EQ(run.Backend(), nullptr);
    }
}

TEST_F(AngelScriptTest, StringsJoinTextAndNumbersAndCrossTheCallBothWays)
{
    Load("string label(int n, double x, const string &in name) { return name + \": \" + n + \" \" + x + \" \" + 5.0; }\n"
         "string echo(string s) { string t = s; t += t; return t; }\n"
         "bool same(const string &in a, const string &in b) { return a == b && !a.isEmpty(); }\n"
         "uint size(const string &in a) { return a.length(); }\n"
         "string greeting = \"hi\";\n");
    EXPECT_EQ(Str(Call("label", i32(-3), 0.25, core::WideString("crate")).Value().Get<core::WideString>().View()), "crate: -3 0.25 5");
    EXPECT_EQ(Str(Call("echo", core::WideString("ab")).Value().Get<core::WideString>().View()), "abab");
    EXPECT_TRUE(Call("same", core::WideString("x"), core::WideString("x")).Value().Get<bool>());
    EXPECT_FALSE(Call("same", core::WideString("x"), core::WideString("y")).Value().Get<bool>());
    EXPECT_EQ(Call("size", core::WideString("four")).Value().Get<u32>(), 4u);
    EXPECT_EQ(Str(context->GetGlobal("greeting").Get<core::WideString>().View()), "hi");
    EXPECT_TRUE(sink.all.empty());
}

TEST_F(AngelScriptTest, AStringDoublingLoopStopsAtTheMemoryCapAndSmallerTextStillFits)
{
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = 1u << 20;
    backend->SetLimits(limits);
    Load("int doublings = 0;\n"
         "void grow()\n{\n  string s = \"x\";\n  while (true)\n  {\n    s += s;\n    doublings++;\n  }\n}\n"
         "string small() { string s = \"ab\"; s += \"cd\"; return s; }\n",
         "Grow.as");
    core::Result<core::Variant> result = Call("grow");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Internal);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "out of script memory");
    EXPECT_EQ(sink.all[0].line, 7);
    // 2^19 bytes fit under 1 MiB with the old block still held; 2^20 do not.
    EXPECT_EQ(context->GetGlobal("doublings").Get<i32>(), 19);
    EXPECT_EQ(Str(Call("small").Value().Get<core::WideString>().View()), "abcd");
}

TEST(AngelScriptBinding, StaticMethodsOfAddedTypesAreCalledThroughTheirReflectionRecords)
{
    script::RegisterScriptFacadeTypes();
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    backend->AddType(core::TypeInfoOf<script::Log>());
    backend->AddType(core::TypeInfoOf<script::Time>());
    backend->AddType(core::TypeInfoOf<script::Random>());
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    RecordingSink sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("void launch(int run) { Log::info(\"demo: game script launched, run \" + run); }\n"
                                  "double now() { return Time::now(); }\n"
                                  "int pick() { return Random::intRange(7, 3); }\n",
                                  "Game.as", {}),
              core::ErrorCode::Ok)
        << (sink.all.empty() ? "" : sink.all[0].message);
    LogRecorder log;
    core::Variant run(i32(1));
    ASSERT_TRUE(context->CallFunction("launch", core::Span<core::Variant>(&run, 1)));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Info Script: demo: game script launched, run 1"});
    // Outside a run the clock reads 0 and a reversed range gives its minimum.
    EXPECT_EQ(context->CallFunction("now", {}).Value().Get<f64>(), 0.0);
    EXPECT_EQ(context->CallFunction("pick", {}).Value().Get<i32>(), 7);
}

TEST_F(AngelScriptTest, CompiledBytecodeLoadsIntoAnotherContextAndThrowsAtTheSameLines)
{
    const char* source = "int counter = 3;\n"
                         "int main()\n{\n  array<int> a;\n  return a[counter];\n}\n"
                         "int get() { return counter; }\n";
    core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(source, "Compiled.as");
    ASSERT_TRUE(compiled);
    // Loading runs main: it throws, the load answers Internal and the module stays loaded.
    EXPECT_EQ(context->LoadSource(source, "Compiled.as", {}), core::ErrorCode::Internal);
    core::Ref<script::ScriptContext> loaded = backend->CreateContext();
    ASSERT_TRUE(loaded);
    RecordingSink loadedSink;
    loaded->SetDiagnosticSink(&loadedSink);
    ASSERT_EQ(loaded->LoadBytecode(*compiled.Value()), core::ErrorCode::Internal);
    EXPECT_EQ(loaded->CallFunction("get", {}).Value().Get<i32>(), 3);

    ASSERT_EQ(sink.all.size(), 1u);
    ASSERT_EQ(loadedSink.all.size(), 1u);
    EXPECT_EQ(loadedSink.all[0].line, sink.all[0].line);
    EXPECT_EQ(loadedSink.all[0].stack, sink.all[0].stack);
    EXPECT_EQ(loadedSink.all[0].line, 5);
    EXPECT_EQ(Call("main").Error(), core::ErrorCode::Internal);

    // Nothing to load, or a source that does not build, is an invalid argument.
    core::Ref<script::ScriptBytecode> empty = backend->CreateBytecodeHolder();
    ASSERT_TRUE(empty);
    EXPECT_EQ(loaded->LoadBytecode(*empty), core::ErrorCode::InvalidArgument);
    core::Result<core::Ref<script::ScriptBytecode>> broken = backend->CompileToBytecode("int f() { return nope; }", "Broken.as");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.Error(), core::ErrorCode::InvalidArgument);
}

// Bytecode whose module declares or uses shared entities is refused with a load error (the
// library's compiler overflows its stack on a later source using what it brought in); a source
// using the same shared entities then loads, and other bytecode still does.
TEST_F(AngelScriptTest, BytecodeWithSharedEntitiesIsRefusedAndTheSourceThatUsesThemLoads)
{
    const char* shared = "shared class Counter { int v = 2; }\n"
                         "shared int twice(int x) { return x * 2; }\n"
                         "int own() { Counter c; return twice(c.v); }\n";
    const char* external = "external shared class Counter;\nint use() { Counter c; return c.v; }\n";
    const char* plain = "int plain() { return 5; }\n";
    for (const char* source : {shared, external})
    {
        SCOPED_TRACE(source);
        // An external declaration needs the shared entity in the engine.
        if (source == external)
        {
            ASSERT_EQ(context->LoadSource(shared, "Shared.as", {}), core::ErrorCode::Ok);
        }
        core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(source, "Shared.as");
        ASSERT_TRUE(compiled);
        core::Ref<script::ScriptContext> loaded = backend->CreateContext();
        RecordingSink loadedSink;
        loaded->SetDiagnosticSink(&loadedSink);
        EXPECT_EQ(loaded->LoadBytecode(*compiled.Value()), core::ErrorCode::InvalidArgument);
        ASSERT_EQ(loadedSink.all.size(), 1u);
        EXPECT_EQ(loadedSink.all[0].message, "bytecode that declares or uses shared entities is not loaded: load its source instead");
        EXPECT_EQ(loadedSink.all[0].severity, script::ScriptDiagnostic::kLoadError);
    }
    core::Ref<script::ScriptContext> user = backend->CreateContext();
    ASSERT_EQ(user->LoadSource(external, "User.as", {}), core::ErrorCode::Ok);
    EXPECT_EQ(user->CallFunction("use", {}).Value().Get<i32>(), 2);
    core::Result<core::Ref<script::ScriptBytecode>> other = backend->CompileToBytecode(plain, "Plain.as");
    ASSERT_TRUE(other);
    core::Ref<script::ScriptContext> third = backend->CreateContext();
    ASSERT_EQ(third->LoadBytecode(*other.Value()), core::ErrorCode::Ok);
    EXPECT_EQ(third->CallFunction("plain", {}).Value().Get<i32>(), 5);
}

namespace
{
    // A reflected type whose static method calls back into the script that called it.
    class Reentry final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Reentry, "rtti::test")

        static i32 Call(core::WideString function)
        {
            if (target == nullptr)
                return -1;
            core::Result<core::Variant> result = target->CallFunction(function.View(), {});
            return result ? result.Value().Get<i32>() : -2;
        }
        // Native work that outlasts a short budget before the script goes on.
        static void Outlast() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
        static inline script::ScriptContext* target = nullptr;
    };

    void Reentry::DescribeType(core::TypeBuilder<Reentry>& type)
    {
        type.Base<core::Object>().Method<&Reentry::Call>("call", "function").Method<&Reentry::Outlast>("outlast");
    }
} // namespace

TEST(AngelScriptBinding, NestedCallsShareTheOutermostCallsBudgetAndReportItOnce)
{
    core::RegisterType<Reentry>(core::kRuntimeOwnerId);
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    script::ScriptLimits limits = backend->Limits();
    limits.budgetSeconds = 0.05;
    backend->SetLimits(limits);
    backend->AddType(core::TypeInfoOf<Reentry>());
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    RecordingSink sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("int seven() { return 7; }\n"
                                  "int spin() { while (true) {} return 0; }\n"
                                  "int outer() { return Reentry::call(\"seven\"); }\n"
                                  "int outerSpin() { int r = Reentry::call(\"spin\"); while (true) {} return r; }\n",
                                  "Nested.as", {}),
              core::ErrorCode::Ok)
        << (sink.all.empty() ? "" : sink.all[0].message);
    Reentry::target = context.Get();
    EXPECT_EQ(context->CallFunction("outer", {}).Value().Get<i32>(), 7);

    // The inner call runs out of the outer call's budget; the outer call stops with it.
    core::Result<core::Variant> result = context->CallFunction("outerSpin", {});
    Reentry::target = nullptr;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Internal);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "script call stopped: ran past its 0.05 s budget");
    EXPECT_EQ(sink.all[0].line, 2);

    // An inner call made after the outer call spent its budget gets none of its own: it stops
    // at its first clock reading, a few hundred lines in.
    sink.all.clear();
    ASSERT_EQ(context->LoadSource("int spun = 0;\n"
                                  "int count() { while (true) { spun++; } return 0; }\n"
                                  "int late() { Reentry::outlast(); return Reentry::call(\"count\"); }\n",
                                  "Late.as", {}),
              core::ErrorCode::Ok);
    Reentry::target = context.Get();
    core::Result<core::Variant> late = context->CallFunction("late", {});
    EXPECT_TRUE(!late || late.Value().Get<i32>() == -2) << "the inner call failed";
    Reentry::target = nullptr;
    const core::Variant spun = context->GetGlobal("spun");
    ASSERT_NE(spun.TryGet<i32>(), nullptr);
    EXPECT_LT(*spun.TryGet<i32>(), 4096) << "lines counted before the clock is read, not a budget's worth";
}

namespace
{
    // A type whose script name the language reserves.
    class Reserved final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Reserved, "rtti::test")

        static i32 One() { return 1; }
    };

    void Reserved::DescribeType(core::TypeBuilder<Reserved>& type)
    {
        type.Base<core::Object>().TypeAttribute("scriptName", "class").Method<&Reserved::One>("one");
    }
} // namespace

TEST(AngelScriptBinding, ATypeTheLanguageRefusesIsLeftOutAndSourcesStillBuild)
{
    script::RegisterScriptFacadeTypes();
    core::RegisterType<Reentry>(core::kRuntimeOwnerId);
    core::RegisterType<Reserved>(core::kRuntimeOwnerId);
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    backend->AddType(core::TypeInfoOf<Reserved>());
    for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        backend->AddType(type);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    RecordingSink sink;
    context->SetDiagnosticSink(&sink);
    EXPECT_EQ(context->LoadSource("int f() { return Random::intRange(2, 1); }\n", "All.as", {}), core::ErrorCode::Ok)
        << (sink.all.empty() ? "" : sink.all[0].message);
    EXPECT_EQ(context->CallFunction("f", {}).Value().Get<i32>(), 2);
}

namespace
{
    // The holder's one "bytecode" field in binary, as script class assets store it.
    std::vector<u8> Serialized(script::ScriptBytecode& holder)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = core::BinarySerializerFactory(stream, core::SerializeMode::Write);
        holder.Serialize(*handle->serializer);
        handle.Reset();
        core::Span<const u8> bytes = stream.Data();
        return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
    }
} // namespace

TEST_F(AngelScriptTest, SerialisedBytecodeLoadsThroughLoadSourcesOnlyWhenThisProcessCompiledIt)
{
    const char* source = "int counter = 3;\n"
                         "int main()\n{\n  array<int> a;\n  return a[counter];\n}\n";
    core::Result<core::Ref<script::ScriptBytecode>> compiled = backend->CompileToBytecode(source, "Compiled.as");
    ASSERT_TRUE(compiled);
    std::vector<u8> stored = Serialized(*compiled.Value());
    script::ScriptSourceEntry entry;
    entry.name = "Compiled.as";
    entry.bytecode = core::Span<const u8>(stored.data(), stored.size());
    // main runs and throws at the line the source gives.
    EXPECT_EQ(context->LoadSources(core::Span<const script::ScriptSourceEntry>(&entry, 1), "module"), core::ErrorCode::Internal);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].line, 5);
    EXPECT_EQ(sink.all[0].section, "Compiled.as");

    // Bytes this process did not compile never reach the library.
    LogRecorder log;
    std::vector<u8> changed = stored;
    changed.back() ^= 0x5A;
    entry.bytecode = core::Span<const u8>(changed.data(), changed.size());
    EXPECT_EQ(context->LoadSources(core::Span<const script::ScriptSourceEntry>(&entry, 1), "module"), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Error Script: AngelScript: bytecode this process did not compile is not loaded"});

    // Source entries build together, each under its own section with its includes.
    sink.all.clear();
    script::ScriptInclude include{"Lib.as", "int g() { return 41; }\n"};
    script::ScriptSourceEntry sources[2];
    sources[0].name = "First.as";
    sources[0].source = "#include \"Lib.as\"\nint f() { return g() + 1; }\n";
    sources[0].includes = core::Span<const script::ScriptInclude>(&include, 1);
    sources[1].name = "Second.as";
    sources[1].source = "int h()\n{\n  return f() + missing;\n}\n";
    EXPECT_EQ(context->LoadSources(core::Span<const script::ScriptSourceEntry>(sources, 2), "module"), core::ErrorCode::InvalidArgument);
    ASSERT_FALSE(sink.all.empty());
    EXPECT_EQ(sink.all.back().section, "Second.as");
    EXPECT_EQ(sink.all.back().line, 3);
    sources[1].source = "int h()\n{\n  return f() + 1;\n}\n";
    ASSERT_EQ(context->LoadSources(core::Span<const script::ScriptSourceEntry>(sources, 2), "module"), core::ErrorCode::Ok);
    EXPECT_EQ(Call("h").Value().Get<i32>(), 43);
}

TEST_F(AngelScriptTest, CoroutinesResumeOnTheUpdateTheirWaitEndsAndGoWithTheirObjectOrContext)
{
    EXPECT_EQ(backend->Capabilities(), 27u);
    Load("int stage = 0;\n"
         "void co() { stage = 1; wait(0); stage = 2; wait(0.5f); stage = 3; }\n"
         "void begin() { startCoroutine(co); }\n"
         "bool yes() { return true; }\n"
         "void until() { Coroutine::waitUntil(yes); stage = 10; }\n"
         "void beginUntil() { startCoroutine(until); }\n"
         "class Walker\n{\n  int steps = 0;\n  void walk() { while (true) { steps++; wait(0); } }\n"
         "  void go() { startCoroutine(ScriptCoroutine(this.walk)); }\n}\n");
    auto stage = [&] { return context->GetGlobal("stage").Get<i32>(); };
    // A start only queues: the first step runs at the next update.
    ASSERT_TRUE(Call("begin"));
    EXPECT_EQ(stage(), 0);
    backend->UpdateCoroutines(10.0);
    EXPECT_EQ(stage(), 1);
    // A wait of 0 resumes at the next update whatever the frame time; 0.5 s at 0.25 s frames on
    // the second.
    backend->UpdateCoroutines(10.0);
    EXPECT_EQ(stage(), 2);
    backend->UpdateCoroutines(0.25);
    EXPECT_EQ(stage(), 2);
    backend->UpdateCoroutines(0.25);
    EXPECT_EQ(stage(), 3);

    // A predicate that already holds does not wait: the first step runs on past it.
    ASSERT_TRUE(Call("beginUntil"));
    EXPECT_EQ(stage(), 3);
    backend->UpdateCoroutines(0.0);
    EXPECT_EQ(stage(), 10);

    // A method coroutine keeps its object; dropping the object's coroutines ends it silently.
    core::Ref<script::ScriptObject> walker = context->Instantiate("Walker", {});
    ASSERT_TRUE(walker);
    ASSERT_TRUE(walker->Call("go", {}));
    EXPECT_EQ(walker->GetField("steps").Value().Get<i32>(), 0);
    backend->UpdateCoroutines(0.1);
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(walker->GetField("steps").Value().Get<i32>(), 2);
    backend->DropCoroutinesOf(walker.Get());
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(walker->GetField("steps").Value().Get<i32>(), 2);
    EXPECT_TRUE(sink.all.empty());
}

namespace
{
    // The wall clock, for coroutines that spend a given time.
    class Wall final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Wall, "rtti::test")

        static f64 Seconds() { return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
    };
    void Wall::DescribeType(core::TypeBuilder<Wall>& type) { type.Base<core::Object>().Method<&Wall::Seconds>("seconds"); }

    f64 ThreadSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return f64(now.tv_sec) + f64(now.tv_nsec) * 1e-9;
    }

    // Coroutines that wait a step and then, every step, spend `seconds` (or loop for good when it
    // is negative) and count their turns.
    class AngelScriptCoroutineShareTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            core::RegisterType<Wall>(core::kRuntimeOwnerId);
            backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            script::ScriptLimits limits = backend->Limits();
            limits.budgetSeconds = 0.2;
            backend->SetLimits(limits);
            backend->AddType(core::TypeInfoOf<Wall>());
            context = backend->CreateContext();
            ASSERT_TRUE(context);
            context->SetDiagnosticSink(&sink);
            ASSERT_EQ(context->LoadSource(
                          "array<int> turns;\n"
                          "class Spender\n{\n  int slot; double seconds;\n"
                          "  void run() {\n    while (true) {\n      wait(0);\n"
                          "      if (seconds < 0) { while (true) {} }\n"
                          "      double until = Wall::seconds() + seconds;\n"
                          "      while (Wall::seconds() < until) {}\n"
                          "      turns[slot] = turns[slot] + 1;\n    }\n  }\n}\n"
                          "void spawn(int count, double seconds) {\n"
                          "  for (int i = 0; i < count; i++) {\n"
                          "    Spender s; s.slot = turns.length(); s.seconds = seconds; turns.insertLast(0);\n"
                          "    startCoroutine(ScriptCoroutine(s.run));\n  }\n}\n"
                          "int least() { int m = 1000000; for (uint i = 0; i < turns.length(); i++) if (turns[i] < m) m = turns[i]; return m; }\n"
                          "int most() { int m = 0; for (uint i = 0; i < turns.length(); i++) if (turns[i] > m) m = turns[i]; return m; }\n"
                          "class Starter\n{\n  int slot; double seconds;\n"
                          "  void run() {\n    double until = Wall::seconds() + seconds;\n"
                          "    while (Wall::seconds() < until) {}\n    turns[slot] = turns[slot] + 1;\n  }\n}\n"
                          "void spawnStarters(int count, double seconds) {\n"
                          "  for (int i = 0; i < count; i++) {\n"
                          "    Starter s; s.slot = turns.length(); s.seconds = seconds; turns.insertLast(0);\n"
                          "    startCoroutine(ScriptCoroutine(s.run));\n  }\n}\n",
                          "Spend.as", {}),
                      core::ErrorCode::Ok)
                << (sink.all.empty() ? "" : sink.all[0].message);
        }
        i32 CallInt(const char* name) { return context->CallFunction(name, {}).Value().Get<i32>(); }
        void Spawn(i32 count, f64 seconds)
        {
            core::Variant args[2] = {core::Variant(count), core::Variant(seconds)};
            ASSERT_TRUE(context->CallFunction("spawn", core::Span<core::Variant>(args, 2)));
        }
        usize Coroutines() { return static_cast<script::angel::AngelBackend*>(backend.Get())->CoroutineCount(); }

        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
        RecordingSink sink;
    };
} // namespace

// Each resume has its own budget, and a step that has spent one budget starts no further resume:
// the next step begins where it stopped. Honest coroutines at the edge (200 spending 6% of the
// budget each turn and 40 spending 4%: 30 and 20 ms of a 0.5 s budget, here of 0.2 s, which a busy
// host's scheduling pauses do not eat up as they would a smaller one's) are never
// stopped and all have their turn within the steps their work needs; eight endless ones are each
// stopped once, at their own budget, one a step, so no step costs much more than one budget.
TEST_F(AngelScriptCoroutineShareTest, HonestCoroutinesAllTakeTurnsAndEndlessOnesStopOneAStep)
{
    Spawn(200, 0.012);
    Spawn(40, 0.008);
    // One turn each is 2.72 s of work: 14 shares of 0.2 s on an idle host. A busy one stretches
    // the turns (a coroutine descheduled at its end overruns its time) but not the share a step
    // runs: every step but the last ran one whole share of the wall time the steps took.
    i32 steps = 0;
    f64 wall = 0.0;
    bool allRan = false;
    for (; steps < 240 && !allRan; ++steps)
    {
        const f64 start = ThreadSeconds();
        const auto began = std::chrono::steady_clock::now();
        backend->UpdateCoroutines(0.0);
        wall += std::chrono::duration<f64>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(ThreadSeconds() - start, 0.4) << "step " << steps;
        allRan = CallInt("least") >= 1;
    }
    ASSERT_TRUE(allRan) << steps << " steps";
    EXPECT_LE(f64(steps - 1) * 0.2, wall) << "steps until every coroutine had run once: " << steps << " in " << wall << " s";
    EXPECT_LE(CallInt("most"), 2);
    EXPECT_EQ(Coroutines(), 240u);
    EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
    static_cast<script::angel::AngelBackend*>(backend.Get())->DropCoroutinesOwnedBy(context.Get());

    Spawn(8, -1.0);
    usize reports = 0;
    for (i32 step = 0; step < 12 && Coroutines() > 0; ++step)
    {
        const f64 start = ThreadSeconds();
        backend->UpdateCoroutines(0.0);
        EXPECT_LT(ThreadSeconds() - start, 0.36) << "step " << step;
        EXPECT_LE(sink.all.size() - reports, 1u) << "step " << step;
        reports = sink.all.size();
    }
    EXPECT_EQ(Coroutines(), 0u);
    ASSERT_EQ(sink.all.size(), 8u);
    for (const Recorded& recorded : sink.all)
    {
        EXPECT_EQ(recorded.message, "script call stopped: ran past its 0.2 s budget");
        EXPECT_EQ(recorded.line, 8);
    }
}

// A start only queues: the first step runs at the next scheduling step, in a budget of its own,
// never inside the call that started it. 200 coroutines whose first step spends 3 ms (1.5% of the
// 0.2 s budget; together three budgets) started from one call: the call returns before any of
// them ran, no stop is said, and each runs its one step within the steps their work needs.
TEST_F(AngelScriptCoroutineShareTest, CoroutinesStartedInOneCallRunTheirFirstStepInTheirOwnBudget)
{
    core::Variant args[2] = {core::Variant(i32(200)), core::Variant(0.003)};
    ASSERT_TRUE(context->CallFunction("spawnStarters", core::Span<core::Variant>(args, 2)));
    EXPECT_EQ(CallInt("most"), 0) << "a start ran its coroutine";
    EXPECT_EQ(Coroutines(), 200u);
    i32 steps = 0;
    for (; steps < 40 && Coroutines() > 0; ++steps)
        backend->UpdateCoroutines(0.0);
    EXPECT_EQ(Coroutines(), 0u);
    EXPECT_EQ(CallInt("least"), 1);
    EXPECT_EQ(CallInt("most"), 1);
    // 0.6 s of work in shares of one budget: three or four steps, more only on a busy host.
    EXPECT_GE(steps, 3);
    EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
}

TEST_F(AngelScriptTest, DestroyingAContextEndsItsCoroutinesSilently)
{
    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    RecordingSink otherSink;
    other->SetDiagnosticSink(&otherSink);
    ASSERT_EQ(other->LoadSource("int n = 0;\nvoid loop() { n++; wait(0); n++; wait(0); array<int> a; a[1] = 0; }\n"
                                "void begin() { startCoroutine(loop); }\n",
                                "Other.as", {}),
              core::ErrorCode::Ok);
    ASSERT_TRUE(other->CallFunction("begin", {}));
    backend->UpdateCoroutines(0.1);
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(other->GetGlobal("n").Get<i32>(), 2);
    other.Reset();
    // The coroutine went with its context: it never resumes to report through a context that is
    // gone.
    backend->UpdateCoroutines(0.1);
    backend->UpdateCoroutines(0.1);
    EXPECT_TRUE(sink.all.empty());
}

namespace
{
    class EventLog final : public script::ScriptDebuggerListener
    {
    public:
        bool OnDebuggerEvent(i32 event) override
        {
            events.push_back(event);
            return true;
        }
        std::vector<i32> events;
    };

    const char* const kDebugged = "int twice(int v)\n"         // 1
                                  "{\n"                        // 2
                                  "  int r = v * 2;\n"         // 3
                                  "  return r;\n"              // 4
                                  "}\n"                        // 5
                                  "int total = 0;\n"           // 6
                                  "int run()\n"                // 7
                                  "{\n"                        // 8
                                  "  int a = 1;\n"             // 9
                                  "  int b = twice(a);\n"      // 10
                                  "  string s = \"x\";\n"      // 11
                                  "  total = a + b;\n"         // 12
                                  "  return total;\n"          // 13
                                  "}\n";                       // 14

    std::vector<std::string> Frames(script::ScriptDebugger& debugger)
    {
        std::vector<std::string> frames;
        for (const script::ScriptStackFrame& frame : debugger.CallStack())
            frames.push_back(Str(frame.function.View()) + "@" + std::to_string(frame.line));
        return frames;
    }
} // namespace

TEST_F(AngelScriptTest, TheDebuggerStopsAtBreakpointsStepsAndShowsLocals)
{
    Load(kDebugged, "Debug.as");
    script::OwnedDebugger owned = backend->CreateDebugger();
    ASSERT_NE(owned.debugger, nullptr);
    script::ScriptDebugger& debugger = *owned.debugger;
    EventLog log;
    debugger.SetListener(&log);
    debugger.AddBreakpoint("Debug.as", 10);
    debugger.AddBreakpoint("Debug.as", 10);

    // The call stops at once and answers Internal; the context stays with the debugger.
    EXPECT_EQ(Call("run").Error(), core::ErrorCode::Internal);
    EXPECT_EQ(log.events, std::vector<i32>{1});
    EXPECT_EQ(Frames(debugger), std::vector<std::string>{"int run()@10"});
    std::vector<std::string> locals;
    for (const script::DebugVariable& local : debugger.Locals(0))
        locals.push_back(Str(local.name.View()) + ":" + Str(local.type.View()) + "=" + Str(local.value.View()));
    ASSERT_GE(locals.size(), 2u);
    EXPECT_EQ(locals[0], "a:int a=1");
    EXPECT_NE(std::find(locals.begin(), locals.end(), "s:string s=<uninitialized>"), locals.end()) << locals.size();

    // Step into the callee, step over its lines back out, then run to the end.
    debugger.StepInto();
    EXPECT_EQ(Frames(debugger), (std::vector<std::string>{"int twice(int)@3", "int run()@10"}));
    debugger.StepOver();
    EXPECT_EQ(Frames(debugger), (std::vector<std::string>{"int twice(int)@4", "int run()@10"}));
    // Back in the caller, the rest of the calling line runs on.
    debugger.StepOver();
    EXPECT_EQ(Frames(debugger), std::vector<std::string>{"int run()@11"});
    debugger.Continue();
    EXPECT_EQ(log.events, (std::vector<i32>{1, 0, 2, 0, 2, 0, 2, 0, 3}));
    EXPECT_TRUE(debugger.CallStack().IsEmpty());
    EXPECT_EQ(context->GetGlobal("total").Get<i32>(), 3);

    // StepOver at a line that calls a function stops at the next line of the same function.
    log.events.clear();
    EXPECT_EQ(Call("run").Error(), core::ErrorCode::Internal);
    debugger.StepOver();
    EXPECT_EQ(Frames(debugger), std::vector<std::string>{"int run()@11"});
    debugger.RemoveBreakpoint("Debug.as", 10);
    debugger.Continue();
    EXPECT_EQ(log.events, (std::vector<i32>{1, 0, 2, 0, 3}));

    // Without a breakpoint, a pause request stops the next call at its first line, as a step does.
    log.events.clear();
    debugger.RequestPause();
    EXPECT_EQ(Call("run").Error(), core::ErrorCode::Internal);
    EXPECT_EQ(log.events, std::vector<i32>{2});
    ASSERT_FALSE(debugger.CallStack().IsEmpty());
    debugger.Continue();
    EXPECT_EQ(log.events, (std::vector<i32>{2, 0, 3}));
    script::DestroyDebugger(owned);
    EXPECT_EQ(Call("run").Value().Get<i32>(), 3);
}

TEST_F(AngelScriptTest, DestroyingTheContextOfAStoppedCallEndsItForTheDebugger)
{
    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->LoadSource(kDebugged, "Debug.as", {}), core::ErrorCode::Ok);
    script::OwnedDebugger owned = backend->CreateDebugger();
    EventLog log;
    owned.debugger->SetListener(&log);
    owned.debugger->AddBreakpoint("Debug.as", 12);
    EXPECT_EQ(other->CallFunction("run", {}).Error(), core::ErrorCode::Internal);
    EXPECT_EQ(log.events, std::vector<i32>{1});
    other.Reset();
    // The stopped call went with its context: the listener hears that the run ended, and nothing
    // is left to resume.
    EXPECT_EQ(log.events, (std::vector<i32>{1, 3}));
    EXPECT_TRUE(owned.debugger->CallStack().IsEmpty());
    owned.debugger->Continue();
    EXPECT_EQ(log.events, (std::vector<i32>{1, 3}));
    script::DestroyDebugger(owned);
}

TEST_F(AngelScriptTest, ACoroutineStoppedInTheDebuggerWaitsForItAndNotForUpdates)
{
    Load("int n = 0;\n"
         "void co()\n{\n  wait(0);\n  n = 1;\n  wait(0);\n  n = 2;\n}\n"
         "void begin() { startCoroutine(co); }\n",
         "Co.as");
    script::OwnedDebugger owned = backend->CreateDebugger();
    EventLog log;
    owned.debugger->SetListener(&log);
    owned.debugger->AddBreakpoint("Co.as", 5);
    ASSERT_TRUE(Call("begin"));
    backend->UpdateCoroutines(0.1);
    EXPECT_TRUE(log.events.empty());
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(log.events, std::vector<i32>{1});
    EXPECT_EQ(Frames(*owned.debugger), std::vector<std::string>{"void co()@5"});
    backend->UpdateCoroutines(0.1);
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(context->GetGlobal("n").Get<i32>(), 0);
    // Resumed, it runs to its next wait (no event while it waits), then updates take it on.
    owned.debugger->Continue();
    EXPECT_EQ(log.events, (std::vector<i32>{1, 0}));
    EXPECT_EQ(context->GetGlobal("n").Get<i32>(), 1);
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(context->GetGlobal("n").Get<i32>(), 2);
    script::DestroyDebugger(owned);
}

TEST_F(AngelScriptTest, StringsCompareIndexSearchAndEditLikeTheAddOnsAndNumbersJoinTheirText)
{
    Load("string build()\n{\n  string s = \"n=\";\n  s += 5;\n  s += \" \";\n  s += 1.5;\n  s += \" \";\n  s += true;\n  return s;\n}\n"
         "string edit()\n{\n  string s = \"hello world\";\n  s.insert(5, \",\");\n  s.erase(0, 1);\n  s[0] = 69;\n"
         "  return s.substr(0, 5) + \"|\" + s.findFirst(\"o\") + \"|\" + s.findLast(\"o\") + \"|\" + (\"a\" < \"b\") + \"|\" + parseInt(\"42\") + \"|\" + formatFloat(0.25);\n}\n"
         "uint8 past() { string s = \"ab\"; return s[2]; }\n");
    EXPECT_EQ(Str(Call("build").Value().Get<core::WideString>().View()), "n=5 1.5 true");
    EXPECT_EQ(Str(Call("edit").Value().Get<core::WideString>().View()), "Ello,|3|7|true|42|0.25");
    EXPECT_EQ(Call("past").Error(), core::ErrorCode::Internal);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "Out of range");
}

namespace
{
    class AngelScriptBudgetTest : public AngelScriptTest
    {
    protected:
        void SetUp() override
        {
            AngelScriptTest::SetUp();
            script::ScriptLimits limits = backend->Limits();
            limits.budgetSeconds = 0.2;
            backend->SetLimits(limits);
        }
    };
} // namespace

TEST_F(AngelScriptBudgetTest, DeepRecursionEndsInAStackOverflowInsteadOfSpendingTheBudget)
{
    Load("int depth(int n) { if (n == 0) return 0; return depth(n - 1) + 1; }\n", "Deep.as");
    // The library grows a context's call stack ten frames at a time, copying it each time: a
    // first run on a generous budget leaves the pooled context's stack grown, so that the limited
    // call below spends its time on calls, not on those copies.
    script::ScriptLimits limits = backend->Limits();
    limits.budgetSeconds = 30.0;
    backend->SetLimits(limits);
    EXPECT_EQ(Call("depth", i32(19990)).Value().Get<i32>(), 19990);
    limits.budgetSeconds = 0.2;
    backend->SetLimits(limits);
    core::Result<core::Variant> result = Call("depth", i32(30000));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.Error(), core::ErrorCode::Internal);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "Stack overflow");
}

TEST_F(AngelScriptBudgetTest, OverlongIdentifiersAndDeclarationsAreRefusedBeforeTheCompilerSeesThem)
{
    const std::string name96(96, 'n');
    std::string params;
    for (int i = 0; params.size() < 800; ++i)
        params += std::string(i == 0 ? "" : ", ") + "int parameter" + std::to_string(i);
    // At the bounds: a 96-character class name and an 800-character declaration build, and long
    // bodies, string literals, comments and enum lists do not count as one declaration.
    std::string fits = "class " + name96 + " { int v; }\nint f(" + params + ") { return 1; }\n";
    fits += "enum Many {";
    for (int i = 0; i < 200; ++i)
        fits += std::string(i == 0 ? " " : ", ") + "Value" + std::to_string(i);
    fits += " }\nstring text() { return \"" + std::string(2000, 'x') + "\"; } // " + std::string(2000, 'c') + "\n";
    fits += "array<int> numbers = {";
    for (int i = 0; i < 400; ++i)
        fits += std::string(i == 0 ? "" : ", ") + std::to_string(i);
    fits += "};\nint sum() { int s = 0; for (uint i = 0; i < numbers.length(); i++) { s += numbers[i]; } return s; }\n";
    Load(fits.c_str(), "Fits.as");
    EXPECT_EQ(Call("sum").Value().Get<i32>(), 399 * 400 / 2);
    EXPECT_EQ(Call("text").Value().Get<core::WideString>().Size(), 2000u);

    struct Case
    {
        std::string source;
        i32 line;
        const char* message;
    };
    std::string longParams = params;
    for (int i = 100; longParams.size() < 1000; ++i)
        longParams += ", int parameter" + std::to_string(i);
    const Case cases[] = {
        {"void a() {}\n\nclass " + std::string(100, 'C') + " {}\n", 3, "an identifier longer than 96 characters is not supported"},
        {"// a comment\nint g(" + longParams + ") { return 0; }\n", 2, "a declaration longer than 900 characters is not supported"},
        {"interface I\n{\n  void m(" + longParams + ");\n}\n", 3, "a declaration longer than 900 characters is not supported"},
        {"void h()\n{\n  int " + std::string(97, 'v') + " = 1;\n}\n", 3, "an identifier longer than 96 characters is not supported"},
    };
    for (const Case& refused : cases)
    {
        sink.all.clear();
        EXPECT_EQ(context->LoadSource(refused.source.c_str(), "Long.as", {}), core::ErrorCode::InvalidArgument);
        ASSERT_EQ(sink.all.size(), 1u) << refused.line;
        EXPECT_EQ(sink.all[0].severity, script::ScriptDiagnostic::kLoadError);
        EXPECT_EQ(sink.all[0].section, "Long.as");
        EXPECT_EQ(sink.all[0].line, refused.line);
        EXPECT_EQ(sink.all[0].message, refused.message);
    }
    EXPECT_FALSE(backend->CheckClassSource(cases[0].source.c_str(), "Check.as", &sink));
    EXPECT_FALSE(backend->CompileToBytecode(cases[1].source.c_str(), "Compile.as"));
}

TEST_F(AngelScriptTest, AClassWithoutANameAfterItsModifiersIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's parser reads the modifier as the name and its builder then stops the process on
    // such a class with members, a base or a forward declaration.
    Load("shared abstract class Base { int v = 1; }\nclass finalist : Base { int w = 2; }\nfinal class sharedThing { int u; }\n"
         "int both() { finalist f; return f.v + f.w; }\n");
    EXPECT_EQ(Call("both").Value().Get<i32>(), 3);
    const std::pair<const char*, i32> refused[] = {
        {"class final { int a; }\n", 1},
        {"class Base {}\n\nshared class abstract : Base {}\n", 3},
        {"// note\nclass /* a comment */ external;\n", 2},
        {"class\nshared\n{ void f() {} }\n", 3},
        {"class final abstract { int a; }\n", 1},
    };
    for (const auto& [source, line] : refused)
        ExpectRefused(source, line, "a class needs a name after its modifiers");
}

TEST_F(AngelScriptTest, AStringLiteralAsAnOperandOfABitwiseOperatorIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process folding such a constant instead of reporting the type.
    // Literals next to bitwise operators in other roles still build.
    Load("int len(const string &in s) { return int(s.length()); }\n"
         "int ok() { return len(\"ab\") | 4 + (\"abc\".length() << 1) + (len (\"x\") & 1) + (1 << len('yy')); }\n"
         "array<array<string>> nested = {{\"a\"}};\nbool both() { return true && \"a\" == \"a\" || false; }\n");
    EXPECT_EQ(Call("ok").Value().Get<i32>(), (2 | (4 + 6 + 1 + 4)));
    const std::pair<const char*, i32> refused[] = {
        {"void f() { 1 << \"\"; }\n", 1},
        {"void f()\n{\n  int x = 1 & (\"x\");\n}\n", 3},
        {"void f() { \"x\"|1; }\n", 1},
        {"void f() { int x = 1 & 2 | ''; }\n", 1},
        {"int f() { return (\"x\") ^ 1; }\n", 1},
        {"int f() { return 1 >>> /* shift */ \"x\"; }\n", 1},
    };
    for (const auto& [source, line] : refused)
        ExpectRefused(source, line, "a string literal as an operand of a bitwise operator is not supported");
}

TEST_F(AngelScriptTest, ACallReturningNothingAsAnOperandOfABitwiseOperatorIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process converting such an operand instead of reporting it.
    // Calls of names that also return something, and results used further, still build.
    Load("int insert(int a) { return a << 1; }\n"
         "int ok() { string t = \"ab\"; int r = insert(2) | 1; r = (t.length() << 2) | r; r ^= 1 << insert(1); return r; }\n"
         "void touch() {}\nint later() { touch(); return 3 & 1; }\n");
    EXPECT_EQ(Call("ok").Value().Get<i32>(), (8 | 5) ^ (1 << 2));
    EXPECT_EQ(Call("later").Value().Get<i32>(), 1);
    const std::pair<const char*, i32> refused[] = {
        {"int s() { string t; return 0 << t.insert(3, t); }\n", 1},
        {"void f()\n{\n  int x = wait(1) << 1;\n}\n", 3},
        {"void g() {}\nint f() { return 1 | (g()); }\n", 2},
        {"void g() {}\nint f() { return (((g()))) & 1; }\n", 2},
        {"class A { void m() {} }\nint f() { A a; return 2 ^ a.m(); }\n", 2},
        {"void g() {}\nint f() { int x = 1; x = x >> g(\n); return x; }\n", 3},
    };
    for (const auto& [source, line] : refused)
        ExpectRefused(source, line, "a call of a function that returns nothing as an operand of a bitwise operator is not supported");
}

namespace
{
    // Loads the source into a fresh context in a child process of a death test and tells on
    // standard error what was reported ("<section>:<line>: <message>"), so that a source the
    // library's compiler stops the process on fails the test instead of ending the test program.
    // Exits with 0 when the load was refused with one error.
    [[noreturn]] void LoadInChild(const std::string& source)
    {
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        core::Ref<script::ScriptContext> context = backend ? backend->CreateContext() : core::Ref<script::ScriptContext>();
        if (!context)
            std::_Exit(2);
        RecordingSink sink;
        context->SetDiagnosticSink(&sink);
        const core::ErrorCode loaded = context->LoadSource(source.c_str(), "Refused.as", {});
        for (const Recorded& recorded : sink.all)
            std::fprintf(stderr, "%s:%d: %s\n", recorded.section.c_str(), recorded.line, recorded.message.c_str());
        std::fflush(stderr);
        std::_Exit(loaded == core::ErrorCode::InvalidArgument && sink.all.size() == 1 ? 0 : 1);
    }
} // namespace

TEST_F(AngelScriptTest, AConstructorMarkedFinalOrOverrideIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's builder stops the process on such a constructor (it hands the marks on to the
    // constructor's global factory); any member declared without a result type is a constructor to
    // it. Marks on destructors, methods and accessors, and other marks on constructors, still build.
    Load("class Base { void m() {} int twice(int v) { return v * 2; } }\n"
         "class A : Base\n{\n  int v;\n  A() const {}\n  A(int x) explicit { v = x; }\n  ~A() final {}\n"
         "  void m() override final {}\n  int twice(int x) override { return x * 3; }\n"
         "  int p { get final { return v; } }\n  A@ make() final { return A(7); }\n}\n"
         "class B { ~B() override {} }\nint use() { A a(4); return a.p + a.twice(2) + a.make().v; }\n");
    EXPECT_EQ(Call("use").Value().Get<i32>(), 4 + 6 + 7);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, const char*> refused[] = {
        {"class A { A() final {} }\n", "Refused.as:1: 'final' is not allowed on a constructor"},
        {"class A\n{\n  A(int x) override {}\n}\n", "Refused.as:3: 'override' is not allowed on a constructor"},
        {"shared class A\n{\n  A() const\n  final {}\n}\n", "Refused.as:4: 'final' is not allowed on a constructor"},
        {"namespace N\n{\n  class A { private A() final; }\n}\n", "Refused.as:3: 'final' is not allowed on a constructor"},
        {"class B {}\nclass A : B\n{\n  protected A(const A &in o) explicit /* copies */ override {}\n}\n",
         "Refused.as:4: 'override' is not allowed on a constructor"},
        // A name other than the class's, and braces in a default argument.
        {"class A { a(array<int> v = {1, 2}) final {} }\n", "Refused.as:1: 'final' is not allowed on a constructor"},
        {"class A { int x; A() {} }\nabstract class B { B() {} int y; A() final override {} }\n",
         "Refused.as:2: 'final' is not allowed on a constructor"},
    };
    for (const auto& [source, told] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0), told) << source;
}

TEST_F(AngelScriptTest, APropertyAccessorWithoutABodyOutsideAnInterfaceIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's builder reports such an accessor and then reads past it, which ends the
    // process. Bodiless accessors of interfaces, and accessors with bodies, still build.
    Load("interface I { int p { get; set; } }\nclass A : I\n{\n  int v = 2;\n  int p { get final { return v; } set { v = value; } }\n"
         "  array<int>@ list { get { return array<int> = {v}; } }\n  int get;\n}\n"
         "namespace N { int q { get { return 5; } } }\nint use() { A a; a.p = 3; a.get = 1; return a.p + a.list[0] + N::q; }\n");
    EXPECT_EQ(Call("use").Value().Get<i32>(), 3 + 3 + 5);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, const char*> refused[] = {
        {"class A { int x { get; } }\n", "Refused.as:1: a property accessor without a body is only allowed in an interface"},
        {"int x\n{\n  get { return 1; }\n  set;\n}\n", "Refused.as:4: a property accessor without a body is only allowed in an interface"},
        {"namespace N\n{\n  int x { set; }\n}\n",
         "Refused.as:3: a property accessor without a body is only allowed in an interface"},
        {"shared class A\n{\n  private array<int>@ x { set override; }\n}\n",
         "Refused.as:3: a property accessor without a body is only allowed in an interface"},
        {"class A { int[] x { get; } }\n", "Refused.as:1: a property accessor without a body is only allowed in an interface"},
    };
    for (const auto& [source, told] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0), told) << source;
}

TEST_F(AngelScriptTest, APrimitiveOperandOfIsIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process on `is` with a primitive right operand that lives in
    // memory (a global, a member, an element, a parameter by reference) beside a primitive left
    // one. Handles still compare, also ones whose names are numbers elsewhere.
    Load("funcdef bool Test(H@);\nclass H { int count; }\nint count;\nH@ other;\n"
         "bool f()\n{\n  H h;\n  H@ count = h;\n  Test@ empty = function(count) { return count is null; };\n"
         "  return count !is other && (other) is null && !empty(h);\n}\n");
    EXPECT_EQ(Call("f").Value().Get<bool>(), true);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, const char*> refused[] = {
        {"int count;\nbool f() { return 0 is count; }\n", "Refused.as:2: both operands must be handles when comparing identity"},
        {"class C\n{\n  int n;\n  bool f(C@ o) { return n == o !is n; }\n}\n",
         "Refused.as:4: both operands must be handles when comparing identity"},
        {"class C { float v; bool f() { return 1.5f is this.v; } }\n",
         "Refused.as:1: both operands must be handles when comparing identity"},
        {"enum E { a }\nE mode;\nbool f()\n{\n  return (mode) is mode;\n}\n",
         "Refused.as:5: both operands must be handles when comparing identity"},
        {"bool f(const int &in v) { return true !is v; }\n", "Refused.as:1: both operands must be handles when comparing identity"},
        {"array<int> a = {1};\nbool f() { return -1 is a[0]; }\n", "Refused.as:2: both operands must be handles when comparing identity"},
        {"namespace N { double d; }\nbool f() { return 2 is ::N::d; }\n",
         "Refused.as:2: both operands must be handles when comparing identity"},
    };
    for (const auto& [source, told] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0), told) << source;
}

TEST_F(AngelScriptTest, NullAsAValueOrAsTheOtherChoiceOfAPrimitiveIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process on `null` as the operand of a sign, an increment,
    // an assignment, a member or an index, and on a choice between `null` and a primitive value.
    // Null as a handle still builds.
    Load("class H { int n; }\nH@ getH() { return null; }\narray<H@> hs = {null};\n"
         "bool f(bool c, H@ o)\n{\n  H@ h = c ? null : o;\n  H@ g = c ? null : H();\n  @g = c ? getH() : null;\n"
         "  @g = !c ? null : hs[0];\n  @g = c ? null : cast<H>(o);\n  H@ k = null;\n"
         "  return h is null && g is null && null is k && c == (o is null);\n}\n");
    EXPECT_EQ(Call("f", true, core::Variant()).Value().Get<bool>(), true);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const operation = "illegal operation on null";
    const char* const choice = "can't find unambiguous implicit conversion to make both expressions have the same type";
    const std::tuple<const char*, i32, const char*> refused[] = {
        {"void f() { ++null; }\n", 1, operation},
        {"void f()\n{\n  int x = -(null);\n}\n", 3, operation},
        {"class H {}\nvoid f() { H@ h; if (h !is - null) {} }\n", 2, operation},
        {"void f() { (null) = null; }\n", 1, operation},
        {"void f() { null.x; }\n", 1, operation},
        {"void f() { null[0]; }\n", 1, operation},
        {"void f() { null--; ~null; }\n", 1, operation},
        {"int depth(int n)\n{\n  return n == 0 ? null : depth(n - 1) + 1;\n}\n", 3, choice},
        {"void f(bool c) { int x; c ? null : x; }\n", 1, choice},
        {"enum E { a }\nvoid f(bool c) { c ? null : E::a; }\n", 2, choice},
        {"float v;\nvoid f(bool c) { int i = c ? int(v) * 2 : (null); }\n", 2, choice},
    };
    for (const auto& [source, line, message] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0),
                    std::string("Refused.as:") + std::to_string(line) + ": " + message)
            << source;
}

TEST_F(AngelScriptTest, AChoiceOfFloatsPassedForAnIntegerParameterIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process warning that such an argument is truncated. Choices
    // passed for floating parameters, or for a name that takes either, and whole choices still build.
    Load("void h(float x) {}\nvoid k(int x) {}\nvoid k(float x) {}\nint g(int x) { return x; }\n"
         "int f(bool c) { h(c ? 0.5f : 1.5f); k(c ? 0.5f : 1.5f); array<float> a = {c ? 0.5f : 1.5f}; return g(c ? 1 : 2); }\n");
    EXPECT_EQ(Call("f", true).Value().Get<i32>(), 1);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const message = "a choice between floating-point values as an argument for an integer parameter is not supported";
    const std::pair<const char*, i32> refused[] = {
        {"void g(int x) {}\nvoid f(bool c) { g(c ? 0.5f : 1.5f); }\n", 2},
        {"void g(int &in x) {}\nvoid f(bool c)\n{\n  float a = 1;\n  g(c ? a : (a));\n}\n", 5},
        {"void f() { string s; s.resize(true ?-0.5f : 1.5f); }\n", 1},
        {"void g(uint8 x, int y) {}\nvoid f(bool c) { double d = 1; g(1, c ? d : 2.0); }\n", 2},
        {"void f(float value)\n{\n  array<int>(value < 0.0f ? -0.5f : 0.5f);\n}\n", 3},
    };
    for (const auto& [source, line] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0), std::string("Refused.as:") + std::to_string(line) + ": " + message)
            << source;
}

TEST_F(AngelScriptTest, APlusAfterTheAmpersandOfAParameterIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's parser takes `int & + value` as a parameter and its builder then fails an
    // assertion on the type. A bitwise and of a sign still builds.
    Load("int g = 1;\nint h = 2;\nint k = g & + h;\nint v(int a) { return a & + a + k; }\n");
    EXPECT_EQ(Call("v", i32(3)).Value().Get<i32>(), 3 & (3 + 0));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, i32> refused[] = {
        {"void f(int & + o) {}\n", 1},
        {"class S\n{\n  S(const S &+ o) {}\n}\n", 3},
        {"funcdef void F(int & + o);\n", 1},
        {"import void h(int & + o) from \"m\";\n", 1},
        {"interface I\n{\n  void m(array<int> & + o);\n}\n", 3},
        {"namespace N { void f(int@ &+ o, int p) {} }\n", 1},
    };
    for (const auto& [source, line] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0),
                    std::string("Refused.as:") + std::to_string(line) + ": '\\+' after the '&' of a parameter's type is not supported")
            << source;
}

TEST_F(AngelScriptTest, ASecondDestructorIsRefusedBeforeTheCompilerSeesIt)
{
    // The library builds a class with two destructors and never frees the first one's function.
    // One destructor per class, in classes side by side, still builds.
    Load("class A { ~A() {} int v = 1; }\nclass B { ~B() {} A a; }\nint use() { B b; return b.a.v; }\n");
    EXPECT_EQ(Call("use").Value().Get<i32>(), 1);
    ExpectRefused("class B\n{\n  ~B() {}\n  int v;\n  ~ B() {}\n}\n", 5, "a class can have only one destructor");
    ExpectRefused("class B { ~B() {} ~B(int x) {} }\n", 1, "a class can have only one destructor");
}

TEST_F(AngelScriptTest, ABoolConstantAsAnOperandOfABitwiseOperatorIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process folding such a constant. Bools beside other
    // operators, and bool variables (which it reports), are left alone.
    Load("bool ok(int x) { return x > 0 == true && !false || (x & 1) == 1; }\n");
    EXPECT_EQ(Call("ok", i32(3)).Value().Get<bool>(), true);
    EXPECT_EQ(context->LoadSource("int f() { bool b = true; return b << 1; }\n", "Reported.as", {}), core::ErrorCode::InvalidArgument);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, i32> refused[] = {
        {"int search() { string t; t.resize(1 << 16); return int(t.substr(0, 1 << false).length()); }\n", 1},
        {"int f()\n{\n  return true << 1;\n}\n", 3},
        {"int f() { return 1 & (true); }\n", 1},
        {"bool f() { return true ^ false; }\n", 1},
        {"int f() { return 1 >>> /* shift */ false | 2; }\n", 1},
    };
    for (const auto& [source, line] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0),
                    std::string("Refused.as:") + std::to_string(line) + ": a bool constant as an operand of a bitwise operator is not supported")
            << source;
}

TEST_F(AngelScriptTest, SteppingAFunctionHandleIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process on `f--` or `f++` with `f` a function handle.
    // Numbers of the same name elsewhere, and calls, still step.
    Load("funcdef int F(int);\nint twice(int a) { return a * 2; }\n"
         "int call(F@ f) { int n = f(1); n++; return n; }\nint use() { int f = 1; f++; return call(twice) + f; }\n");
    EXPECT_EQ(Call("use").Value().Get<i32>(), 3 + 2);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, i32> refused[] = {
        {"namespace N { funcdef int F(int); int call(F@ f) { return f -- (1); } }\n", 1},
        {"funcdef int F(int);\nF@ g;\nvoid call() { g++; }\n", 3},
        {"funcdef int F(int);\nclass A\n{\n  F@ m;\n  void call() { (m)--; }\n}\n", 5},
    };
    for (const auto& [source, line] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0),
                    std::string("Refused.as:") + std::to_string(line) + ": a function handle cannot be incremented or decremented")
            << source;
}

TEST_F(AngelScriptTest, AnOperandOfIsThatReadsAPropertyWithoutAGetAccessorIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process reading such a property for `is`. Properties with
    // a get accessor still compare.
    Load("class H {}\nclass C\n{\n  H@ held;\n  void set_h(H@ v) property { @held = v; }\n  H@ get_h() property { return held; }\n"
         "  H@ other { get { return held; } set { @held = value; } }\n}\n"
         "bool f() { C c; @c.h = H(); return c.h !is null && c.other is c.h; }\n");
    EXPECT_EQ(Call("f").Value().Get<bool>(), true);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, i32> refused[] = {
        {"class C\n{\n  int n;\n  int get_count(string) const property { return n; }\n  void set_count(int v) property { n = v; }\n}\n"
         "bool f() { C c; return c.count is null; }\n", 7},
        {"class H {}\nclass C { H@ count { set {} } }\nbool f(C@ c) { return null is (c.count); }\n", 3},
        {"void set_g(int v) property {}\nbool f() { return g is null; }\n", 2},
    };
    for (const auto& [source, line] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0),
                    std::string("Refused.as:") + std::to_string(line) + ": a property without a get accessor cannot be read")
            << source;
}

TEST_F(AngelScriptTest, VoidOnTheRightOfACompoundAssignmentIsRefusedBeforeTheCompilerSeesIt)
{
    // The library's compiler stops the process on `x += void`; `void` as a type still builds.
    Load("void touch(int &out x) { x = 1; }\nint f() { int x = 2; x += 3; touch(x); return x; }\n");
    EXPECT_EQ(Call("f").Value().Get<i32>(), 1);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, i32> refused[] = {
        {"class IkCheck\n{\n  float elapsed = 0.0f;\n  void onUpdate(float dt)\n  {\n    elapsed +=  void ;\n  }\n}\n", 6},
        {"void f() { int x; x -= void; }\n", 1},
        {"void f() { int x; x *= (void); }\n", 1},
    };
    for (const auto& [source, line] : refused)
        EXPECT_EXIT(LoadInChild(source), ::testing::ExitedWithCode(0),
                    std::string("Refused.as:") + std::to_string(line) + ": 'void' is not a value to assign")
            << source;
}

TEST_F(AngelScriptBudgetTest, StringSearchesAreLinearAndAgreeWithTheStandardOnes)
{
    // The searches' steps are counted, not timed: a busy host stretches the wall clock, so the
    // budget here is generous (the budget's own tests stop searches).
    script::ScriptLimits limits = backend->Limits();
    limits.budgetSeconds = 60.0;
    backend->SetLimits(limits);
    // A search the naive way would compare half a million bytes at half a million places.
    Load("int first(const string &in t, const string &in n, uint s) { return t.findFirst(n, s); }\n"
         "int last(const string &in t, const string &in n, int s) { return t.findLast(n, s); }\n"
         "int worst(uint n)\n{\n  string t; t.resize(n);\n"
         "  string needle = t.substr(0, n / 2) + \"b\";\n  return t.findFirst(needle) + t.findLast(needle) + t.findFirst(t);\n}\n");
    auto& angel = static_cast<script::angel::AngelBackend&>(*backend);
    u64 steps[2] = {};
    for (int size = 0; size < 2; ++size)
    {
        const u32 n = size == 0 ? (1u << 18) : (1u << 20);
        const u64 before = angel.SearchSteps();
        core::Result<core::Variant> worst = Call("worst", n);
        ASSERT_TRUE(worst) << (sink.all.empty() ? "" : sink.all[0].message);
        EXPECT_EQ(worst.Value().Get<i32>(), -2);
        steps[size] = angel.SearchSteps() - before;
        // Three searches over n bytes with needles of n / 2 and n: a few steps per byte.
        EXPECT_LE(steps[size], 16ull * n);
    }
    EXPECT_LE(steps[1], 4 * steps[0] + 64) << steps[0] << " then " << steps[1];

    const std::string texts[] = {"", "a", "abcabcab", "aabaabaaab", "hello world, hello"};
    const std::string needles[] = {"", "a", "ab", "abcab", "aab", "hello", "xyz", "aabaabaaab!"};
    for (const std::string& text : texts)
        for (const std::string& needle : needles)
            for (int start : {-1, 0, 1, 3, 7, 40})
            {
                const core::WideString t(text.c_str()), n(needle.c_str());
                if (start >= 0)
                {
                    const usize expected = text.find(needle, usize(start));
                    EXPECT_EQ(Call("first", t, n, u32(start)).Value().Get<i32>(),
                              expected == std::string::npos ? -1 : i32(expected)) << text << "/" << needle << "/" << start;
                }
                const usize expected = text.rfind(needle, start < 0 ? std::string::npos : usize(start));
                EXPECT_EQ(Call("last", t, n, i32(start)).Value().Get<i32>(),
                          expected == std::string::npos ? -1 : i32(expected)) << text << "/" << needle << "/" << start;
            }
    EXPECT_TRUE(sink.all.empty());
}

TEST_F(AngelScriptBudgetTest, LargeStringCallsCountTowardTheBudgetBetweenClockReadsOfLines)
{
    // A hundred lines, too few for the line count to read the clock, each searching 4 MiB twice:
    // seconds of native work that the budget stops after a few of them.
    std::string source = "int heavy()\n{\n  string t; t.resize(1 << 22); int r = 0;\n";
    for (int i = 0; i < 100; ++i)
        source += "  r += t.findFirst(t) + t.findLast(t);\n";
    source += "  return r;\n}\n";
    Load(source.c_str(), "Heavy.as");
    core::Result<core::Variant> result = Call("heavy");
    ASSERT_FALSE(result);
    ASSERT_EQ(sink.all.size(), 1u);
    EXPECT_EQ(sink.all[0].message, "script call stopped: ran past its 0.2 s budget");
}

TEST_F(AngelScriptBudgetTest, StringsCopiedWhenTheBudgetRunsOutAreStillDestroyed)
{
    // Copies of 8 MiB, most of the call's work, so the budget runs out while one is being made:
    // into a local, into a parameter taken by value and into a returned value. The call stops
    // where the library can still destroy every string made (the leak check at exit sees any it
    // could not).
    std::string source = "int length(string s) { return int(s.length()); }\nstring same(const string &in s) { return s; }\n"
                         "int copies()\n{\n  string t; t.resize(1 << 23); int r = 0;\n";
    // Enough of them that an optimized build still runs out (60 did not: 0.12 s of copying).
    for (int i = 0; i < 600; ++i)
        source += "  { string u = t; r += length(u) + int(same(t).length()); }\n";
    source += "  return r;\n}\n";
    Load(source.c_str(), "Copies.as");
    for (int run = 0; run < 3; ++run)
    {
        sink.all.clear();
        core::Result<core::Variant> result = Call("copies");
        ASSERT_FALSE(result);
        ASSERT_EQ(sink.all.size(), 1u);
        EXPECT_EQ(sink.all[0].message, "script call stopped: ran past its 0.2 s budget");
    }
}

TEST_F(AngelScriptBudgetTest, InsertingEditsInPlaceOnTheCappedHeapAndReadsItselfAsItWas)
{
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = 10u << 20;
    backend->SetLimits(limits);
    // An 8 MiB block holding 4 MiB of text takes one more byte where it lies: a copy of the text
    // beside the block would not fit under the cap.
    Load("uint roomy()\n{\n  string s; s.resize(8 << 20); s.resize(4 << 20);\n  s.insert(1, \"x\");\n"
         "  return s.length() + s[1] - 120;\n}\n"
         "string self() { string s = \"abc\"; s.insert(1, s); s.insert(6, \"!\"); s.insert(0, \"\"); return s; }\n");
    core::Result<core::Variant> roomy = Call("roomy");
    ASSERT_TRUE(roomy) << (sink.all.empty() ? "" : sink.all[0].message);
    EXPECT_EQ(roomy.Value().Get<u32>(), (4u << 20) + 1);
    EXPECT_EQ(Str(Call("self").Value().Get<core::WideString>().View()), "aabcbc!");
}

TEST_F(AngelScriptBudgetTest, NumbersPastTheirRangeParseSaturated)
{
    Load("int64 i(const string &in t) { return parseInt(t); }\ndouble f(const string &in t) { return parseFloat(t); }\n");
    const std::pair<const char*, i64> integers[] = {
        {"42", 42}, {"-7", -7}, {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}, {"x", 0}};
    for (const auto& [text, expected] : integers)
        EXPECT_EQ(Call("i", core::WideString(text)).Value().Get<i64>(), expected) << text;
    const std::pair<const char*, f64> reals[] = {
        {"1.5", 1.5},         {"1e309", HUGE_VAL},     {"-1e309", -HUGE_VAL}, {"1e-400", 0.0},
        {"x", 0.0},           {"0.0001e-320", 0.0},    {"12345e305", HUGE_VAL}, {"-0.000e999", -0.0},
        {"99999e-330", 0.0},  {"1e99999999999", HUGE_VAL}, {"1e-310", 1e-310}};
    for (const auto& [text, expected] : reals)
        EXPECT_EQ(Call("f", core::WideString(text)).Value().Get<f64>(), expected) << text;
    EXPECT_TRUE(std::signbit(Call("f", core::WideString("-1e-400")).Value().Get<f64>()));
    // Long digit runs past the range are read where they lie.
    const std::string longHuge = std::string(400, '7') + ".5";
    const std::string longTiny = "-0." + std::string(400, '0') + "123";
    EXPECT_EQ(Call("f", core::WideString(longHuge.c_str())).Value().Get<f64>(), HUGE_VAL);
    const f64 tiny = Call("f", core::WideString(longTiny.c_str())).Value().Get<f64>();
    EXPECT_EQ(tiny, 0.0);
    EXPECT_TRUE(std::signbit(tiny));
}

TEST_F(AngelScriptTest, AStringUsedInItsOwnInitialiserRaisesInsteadOfReadingUnmadeBytes)
{
    // The compiler lets a value-type variable be named in its own initialiser, where no
    // constructor has made its bytes yet; earlier locals leave wild values in the slots it takes.
    Load("int64 fill() { int64 a = 0x0000100000000010; int64 b = a; int64 c = a; int64 d = a; int64 e = a;\n"
         "  int64 f = a; int64 g = a; int64 h = a; return a + b + c + d + e + f + g + h; }\n"
         "uint method() { string t = t.substr(0, 3); return t.length(); }\n"
         "uint argument() { string t = \"x\" + t; return t.length(); }\n"
         "uint native() { string t = formatInt(parseInt(t)); return t.length(); }\n"
         "uint assigned() { string t = (t = \"abc\"); return t.length(); }\n"
         "class Holder { string s = s + \"!\"; }\n"
         "uint member() { Holder h; return h.s.length(); }\n"
         "uint fine() { string t = \"abc\"; string u = t.substr(1) + t; return u.length(); }\n");
    for (const char* name : {"method", "argument", "native", "assigned", "member"})
    {
        sink.all.clear();
        ASSERT_TRUE(Call("fill"));
        core::Result<core::Variant> result = Call(name);
        EXPECT_EQ(result.Error(), core::ErrorCode::Internal) << name;
        ASSERT_FALSE(sink.all.empty()) << name;
        EXPECT_EQ(sink.all.back().message, "a string used before it was made") << name;
    }
    sink.all.clear();
    EXPECT_EQ(Call("fine").Value().Get<u32>(), 5u);
    EXPECT_TRUE(sink.all.empty());
}

TEST_F(AngelScriptTest, ConcatenationsRefusedAtTheMemoryCapLeaveNoStringBehindAndReportTheirLine)
{
    // A concatenation past the cap, with earlier strings of the frame alive (`a = t + t` peaks at
    // 40 MiB: the sum, then its copy). A throw inside the call making the new string left one of
    // those strings undestroyed (16 MiB in the first case).
    struct Case
    {
        u32 capMiB;
        const char* source;
        i32 line;
    };
    const Case cases[] = {
        {64, "uint p() { string t; t.resize(1 << 23); string a = t + t; string b = a + a; string c = b + b; return 0; }\n", 1},
        {48, "uint p()\n{\n  string t; t.resize(1 << 23); string a = t + t;\n  string b = a + a;\n  return b.length();\n}\n", 4},
        {40, "uint p()\n{\n  string t; t.resize(1 << 23); string a = t;\n  string b = a + a + a + a + a;\n  return 0;\n}\n", 4},
        // The refusal in the call's last statement still fails the call.
        {48, "string j(const string &in a) { return a + a; }\n"
             "uint p()\n{\n  string t; t.resize(1 << 23); string a = t + t;\n  return j(a).length();\n}\n", 1},
        {48, "uint p()\n{\n  string t; t.resize(1 << 23); string a = t + t;\n  return (a + a).length();\n}\n", 4},
    };
    for (const Case& c : cases)
    {
        script::ScriptLimits limits = backend->Limits();
        limits.memoryBytes = u64(c.capMiB) << 20;
        backend->SetLimits(limits);
        Load(c.source, "Join.as");
        const u64 before = script::angel::ScriptHeapUsedBytes();
        sink.all.clear();
        core::Result<core::Variant> result = Call("p");
        EXPECT_FALSE(result) << c.source;
        ASSERT_EQ(sink.all.size(), 1u) << c.source;
        EXPECT_EQ(sink.all[0].message, "out of script memory") << c.source;
        EXPECT_EQ(sink.all[0].line, c.line) << c.source;
        // The library's own small blocks (the context's stack) may stay; no string of megabytes does.
        EXPECT_LT(script::angel::ScriptHeapUsedBytes(), before + (64u << 10)) << c.source;
    }
    // A global's initialiser refused so fails the load at its line.
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = 20u << 20;
    backend->SetLimits(limits);
    sink.all.clear();
    EXPECT_EQ(context->LoadSource("string t = makeBig();\nstring makeBig() { string s; s.resize(1 << 23); return s; }\n"
                                  "string g = t + t;\n",
                                  "Globals.as", {}),
              core::ErrorCode::Internal);
    // The library names the global first.
    ASSERT_EQ(sink.all.size(), 2u);
    EXPECT_EQ(sink.all[0].message, "Failed to initialize global variable 'g'");
    EXPECT_EQ(sink.all[1].message, "out of script memory");
    EXPECT_EQ(sink.all[1].line, 3);
}

namespace
{
    // A class whose destructor never ends, and ways to leave objects of it for the library to
    // destroy: globals of a module, a handle held by engine code, cycles only the collector frees.
    // Hang holds no handle, so the last release destroys it at once; a Knot can point at itself,
    // so only the collector frees one (and the Hang inside it).
    constexpr const char* kHangSource = "class Hang\n"
                                        "{\n"
                                        "  ~Hang()\n"
                                        "  {\n"
                                        "    int spins = 0;\n"
                                        "    while (true) { spins++; }\n"
                                        "  }\n"
                                        "}\n"
                                        "class Knot { Knot@ self; Hang hang; }\n"
                                        "Hang@ first = Hang();\n"
                                        "Hang@ second = Hang();\n"
                                        "void knots() { for (int i = 0; i < 3; i++) { Knot k; @k.self = k; } }\n";
    constexpr const char* kHangStopped = "Error Script: Hang.as:6: Hang::~Hang(): script call stopped: ran past its 0.05 s budget";
} // namespace

// Destructors the library runs on its own (a scene unload discarding a module, a behaviour's
// object released, the collector, shutdown) run under the budget: each of these ends, every
// destructor it runs shares one budget, and the stop is said once.
TEST(AngelScriptBudget, DestructorsTheLibraryRunsStopAtTheBudgetAndEachCleanUpEndsWithinOne)
{
    using Act = void (*)(core::Ref<script::ScriptBackend>& backend, core::Ref<script::ScriptContext>& context,
                         core::Ref<script::ScriptObject>& object);
    struct Case
    {
        const char* what;
        // What makes the library destroy the objects.
        Act act;
        // Stops said: one per clean-up, however many destructors it ran.
        i64 stops;
    };
    const Case cases[] = {
        {"a behaviour's object is released",
         [](core::Ref<script::ScriptBackend>&, core::Ref<script::ScriptContext>&, core::Ref<script::ScriptObject>& object) {
             object = {};
         },
         1},
        {"scene unload: the behaviour's object, then the module and its two globals go",
         [](core::Ref<script::ScriptBackend>&, core::Ref<script::ScriptContext>& context, core::Ref<script::ScriptObject>& object) {
             object = {};
             context = {};
         },
         2},
        {"the collector frees three knots",
         [](core::Ref<script::ScriptBackend>& backend, core::Ref<script::ScriptContext>& context, core::Ref<script::ScriptObject>&) {
             ASSERT_TRUE(context->CallFunction("knots", {}));
             backend->CollectGarbage();
         },
         1},
        // The three knots are made since the last collection: the first frame's slice collects
        // them, its destructors under the one budget of that clean-up.
        {"the frames' collections free three knots",
         [](core::Ref<script::ScriptBackend>& backend, core::Ref<script::ScriptContext>& context, core::Ref<script::ScriptObject>&) {
             ASSERT_TRUE(context->CallFunction("knots", {}));
             for (int frame = 0; frame < 20; ++frame)
                 backend->CollectGarbageFor(60.0);
         },
         1},
        {"shutdown: the behaviour's object, then the context with its globals and knots, then the backend go",
         [](core::Ref<script::ScriptBackend>& backend, core::Ref<script::ScriptContext>& context, core::Ref<script::ScriptObject>& object) {
             ASSERT_TRUE(context->CallFunction("knots", {}));
             object = {};
             context = {};
             backend = {};
         },
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        script::ScriptLimits limits = backend->Limits();
        limits.budgetSeconds = 0.05;
        backend->SetLimits(limits);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        RecordingSink sink;
        context->SetDiagnosticSink(&sink);
        ASSERT_EQ(context->LoadSource(kHangSource, "Hang.as", {}), core::ErrorCode::Ok);
        core::Ref<script::ScriptObject> object = context->Instantiate("Hang", {});
        ASSERT_TRUE(object);
        LogRecorder log;
        c.act(backend, context, object);
        const auto stopped = std::count(log.lines.begin(), log.lines.end(), std::string(kHangStopped));
        EXPECT_EQ(stopped, c.stops) << (log.lines.empty() ? "nothing logged" : log.lines.back());
        EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
    }
}

// A call stopped at the memory budget leaves its cycles to the collector. They are collected
// before anything else is refused for the budget: the next load, its initialisers and calls of
// another script go on, and only the script that made the garbage was stopped.
TEST(AngelScriptBudget, GarbageOfACallStoppedAtTheMemoryBudgetFailsOnlyThatCall)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    script::ScriptLimits limits = backend->Limits();
    limits.memoryBytes = 16u << 20;
    backend->SetLimits(limits);
    core::Ref<script::ScriptContext> spammer = backend->CreateContext();
    RecordingSink spammerSink;
    spammer->SetDiagnosticSink(&spammerSink);
    ASSERT_EQ(spammer->LoadSource("class Node\n{\n  Node@ next;\n  double a, b, c, d, e, f, g, h;\n}\n"
                                  "void spam()\n{\n  while (true)\n  {\n    Node a;\n    @a.next = a;\n  }\n}\n",
                                  "Spam.as", {}),
              core::ErrorCode::Ok);
    ASSERT_FALSE(spammer->CallFunction("spam", {}));
    ASSERT_EQ(spammerSink.all.size(), 1u);
    EXPECT_EQ(spammerSink.all[0].section, "Spam.as");
    EXPECT_EQ(spammerSink.all[0].message, "script call stopped: the scripts' memory passed its 16777216-byte budget");
    ASSERT_GT(script::angel::ScriptHeapUsedBytes(), limits.memoryBytes - (1u << 20)) << "the stopped call's cycles are still there";

    core::Ref<script::ScriptContext> mover = backend->CreateContext();
    RecordingSink moverSink;
    mover->SetDiagnosticSink(&moverSink);
    // Its initialiser and its call each take more than the MiB left under the budget.
    EXPECT_EQ(mover->LoadSource("array<int> steps(300000);\n"
                                "int step() { array<int> more(300000); steps.insertAt(0, more); return steps.length(); }\n",
                                "Mover.as", {}),
              core::ErrorCode::Ok);
    core::Result<core::Variant> step = mover->CallFunction("step", {});
    ASSERT_TRUE(step);
    EXPECT_EQ(step.Value().Get<i32>(), 600000);
    EXPECT_TRUE(moverSink.all.empty()) << moverSink.all[0].message;
    EXPECT_LE(script::angel::ScriptHeapUsedBytes(), limits.memoryBytes);
}

// Shutdown frees every script block, also where a collected cycle's destructor makes a new cycle
// (and that one's destructor another).
TEST(AngelScriptBudget, ShutdownFreesCyclesMadeByDestructorsOfCollectedCycles)
{
    // The script heap once a backend ran a cycle whose destructors make `extra` more cycles, one
    // after the other, and went.
    auto heapAfter = [](int extra) {
        {
            core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            RecordingSink sink;
            context->SetDiagnosticSink(&sink);
            const std::string source = "int made = " + std::to_string(3 - extra) +
                                       ";\n"
                                       "class Cycle\n{\n  Cycle@ self;\n  array<int> pad(1024);\n"
                                       "  ~Cycle() { if (made < 3) { made++; Cycle c; @c.self = c; } }\n}\n"
                                       "void start() { Cycle c; @c.self = c; }\n";
            EXPECT_EQ(context->LoadSource(source.c_str(), "Cycle.as", {}), core::ErrorCode::Ok);
            EXPECT_TRUE(context->CallFunction("start", {}));
            context = {};
            backend = {};
            EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
        }
        return script::angel::ScriptHeapUsedBytes();
    };
    // The library keeps a few bytes process-wide once an engine ran: the first run is the measure.
    const u64 plain = heapAfter(0);
    EXPECT_EQ(heapAfter(3), plain);
    EXPECT_EQ(heapAfter(0), plain);
}

// Appending one element at a time grows the array's buffer geometrically: the bytes of array
// buffers handed out grow with the number of appends, not with its square.
TEST_F(AngelScriptTest, AppendsGrowTheArrayBufferGeometrically)
{
    Load("int appendLast(int n) { array<int> a; for (int i = 0; i < n; i++) a.insertLast(i); return a[n - 1]; }\n"
         "int appendAt(int n) { array<int> a; for (int i = 0; i < n; i++) a.insertAt(a.length(), i); return a[n - 1]; }\n"
         "int appendTexts(int n) { array<string> a; for (int i = 0; i < n; i++) a.insertLast(\"x\"); return a.length(); }\n");
    for (const char* function : {"appendLast", "appendAt", "appendTexts"})
    {
        SCOPED_TRACE(function);
        auto bytesFor = [&](i32 count) {
            const u64 before = script::angel::ScriptArrayBytesAllocated();
            core::Result<core::Variant> last = Call(function, count);
            EXPECT_TRUE(last);
            EXPECT_EQ(last ? last.Value().Get<i32>() : -1, std::string(function) == "appendTexts" ? count : count - 1);
            return script::angel::ScriptArrayBytesAllocated() - before;
        };
        const u64 small = bytesFor(2000);
        const u64 large = bytesFor(8000);
        // Four times the appends: at most about four times the bytes (one doubling more).
        EXPECT_LE(large, 5 * small) << small << " then " << large;
        EXPECT_LE(large, 8000u * 8u * 4u) << "a few times the final buffer";
    }
}

// A destructor that stores an object in a handle global the library already cleared (it clears the
// globals in their order, so one declared before the global being destroyed) leaves nothing behind
// when its module goes: at a scene's unload, at a reload that supersedes it, at a refused load and
// when the backend goes. Honest destructors beside them (stores into globals not cleared yet, own
// clean-up) go as before.
TEST(AngelScriptBudget, ObjectsDestructorsStoreInClearedGlobalsGoWithTheirModule)
{
    enum class Goes
    {
        WithTheContext,
        AtAReload,
        WithTheBackend,
        AtARefusedLoad,
    };
    // The script heap once a backend loaded the source, let its module go the given way and went.
    auto heapAfter = [](const char* source, Goes goes, f64 budgetSeconds) {
        {
            core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
            script::ScriptLimits limits = backend->Limits();
            limits.budgetSeconds = budgetSeconds;
            backend->SetLimits(limits);
            core::Ref<script::ScriptContext> context = backend->CreateContext();
            RecordingSink sink;
            context->SetDiagnosticSink(&sink);
            if (goes == Goes::AtARefusedLoad)
            {
                // The globals before the failing initialiser were made, and go with the refused module.
                const std::string refused = std::string(source) + "int fails() { int[] a; return a[1]; }\nint late = fails();\n";
                EXPECT_EQ(context->LoadSource(refused.c_str(), "Keep.as", {}), core::ErrorCode::Internal);
                // The exception and the global it left unmade.
                EXPECT_EQ(sink.all.size(), 2u);
                sink.all.clear();
            }
            else
            {
                EXPECT_EQ(context->LoadSource(source, "Keep.as", {}), core::ErrorCode::Ok);
            }
            if (goes == Goes::AtAReload)
            {
                EXPECT_EQ(context->LoadSource(source, "Keep.as", {}), core::ErrorCode::Ok);
            }
            if (goes != Goes::WithTheBackend)
                context = {};
            backend = {};
            EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
        }
        return script::angel::ScriptHeapUsedBytes();
    };
    struct Case
    {
        const char* what;
        const char* source;
        // The clean-up's budget, which ends a destructor that makes objects without end.
        f64 budgetSeconds = 5.0;
    };
    const Case cases[] = {
        {"honest: no destructor", "class A { int v = 1; }\nA@ g;\nA keep;\n"},
        {"honest: the destructor cleans up its members",
         "class B { int v; }\nclass A { B@ b = B(); ~A() { @b = null; } }\nA@ g;\nA keep;\n"},
        {"honest: the destructor stores into a global declared after it, which the library clears later",
         "class A { ~A() { @g = this; } }\nA keep;\nA@ g;\n"},
        {"honest: the destructor reads a cleared global", "class A { ~A() { if (g is null) return; } }\nA@ g;\nA keep;\n"},
        {"the destructor stores itself in a cleared global", "class A { ~A() { @g = this; } }\nA@ g;\nA keep;\n"},
        {"the destructor stores itself through another function, in a second cleared global",
         "class A { ~A() { keep(this); } }\nA@ g;\nA@ h;\nvoid keep(A@ a) { @h = a; }\nA kept;\n"},
        {"a collected object's destructor stores itself in a cleared global",
         "class A { A@ self; ~A() { @g = this; } }\nA@ g;\nA keep;\n"},
        {"the destructor stores a delegate of itself in a cleared global",
         "funcdef void Call();\nclass A { void m() {} ~A() { @g = Call(this.m); } }\nCall@ g;\nA keep;\n"},
        {"the destructor stores itself in an array it makes for a cleared global",
         "class A { ~A() { @g = array<A@> = {this}; } }\narray<A@>@ g;\nA keep;\n"},
        {"the destructor of a handle global's object makes a new one for that global, until the budget stops them",
         "class A { ~A() { @g = A(); } }\nA@ g = A();\n", 0.05},
        {"each destructor makes a new object for a cleared global, a few times",
         "int made = 0;\nclass A { ~A() { if (made++ < 5) @g = A(); } }\nA@ g;\nA keep;\n"},
        {"each destructor makes a new object for a cleared global, until the budget stops them",
         "class A { ~A() { @g = A(); } }\nA@ g;\nA keep;\n", 0.05},
        {"each collected object's destructor makes a new one for a cleared global, until the budget stops them",
         "class A { A@ self; ~A() { @g = A(); @g.self = g; } }\nA@ g;\nA keep;\n", 0.05},
    };
    for (Goes goes : {Goes::WithTheContext, Goes::AtAReload, Goes::WithTheBackend, Goes::AtARefusedLoad})
    {
        // The library keeps a few bytes process-wide once an engine ran (and once one refused a
        // load): a first run is the measure.
        heapAfter("int v = 1;\n", goes, 5.0);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + ", going " + std::to_string(int(goes)));
            const u64 before = script::angel::ScriptHeapUsedBytes();
            EXPECT_EQ(heapAfter(c.source, goes, c.budgetSeconds), before);
        }
    }
}

// A coroutine only queued keeps its module: superseded by a reload before the coroutine's first
// step, the module stays until the coroutine ran its steps and ended.
TEST_F(AngelScriptTest, AQueuedCoroutineKeepsItsModuleThroughAReload)
{
    const char* source = "class K {}\nint n = 0;\nvoid co() { n = 5; wait(0); n = 6; }\nvoid begin() { startCoroutine(co); }\nint get() { return n; }\n";
    Load(source);
    ASSERT_TRUE(Call("begin"));
    Load(source);
    backend->UpdateCoroutines(0.1);
    backend->UpdateCoroutines(0.1);
    EXPECT_EQ(static_cast<script::angel::AngelBackend*>(backend.Get())->CoroutineCount(), 0u);
    EXPECT_TRUE(sink.all.empty()) << sink.all[0].message;
}
