// Reflected types in Luau: methods and overload families, statics, constructors, properties with
// copies and the shared write rule, operators, enums, values both ways, the declaration file and the
// API description.

#include "LuauTestSupport.h"

#include "Core/Math/Vector.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Script/ReflectedValues.h"

#include <fstream>
#include <limits>
#include <sstream>

using luautest::EndsWith;
using luautest::LuauTest;
using luautest::Str;

namespace luautest
{
    enum class Mood : i32
    {
        Calm = 0,
        Angry = 2,
    };

    // The declaration file's example type.
    struct Counter
    {
        i32 count = 0;
        core::WideString label;

        Counter() = default;
        explicit Counter(i32 start) : count(start) {}
        void Add(i32 amount) { count += amount; }
        i32 Get() const { return count; }
        static Counter Zero() { return Counter(); }
    };

    struct Inner
    {
        f32 a = 0.0f;
        f32 b = 0.0f;
    };

    struct Gadget
    {
        i32 level = 1;
        Inner inner;
        f32 ratio = 0.5f;

        Gadget() = default;
        Gadget(i32 start, f32 ratio_) : level(start), ratio(ratio_) {}
        i32 Scale1(i32 a) const { return level * a; }
        i32 Scale2(i32 a, i32 b) const { return level * a + b; }
        static Gadget Plus(Gadget left, f64 right) { return Gadget(left.level + i32(right), left.ratio); }
        static Gadget Sum(Gadget left, Gadget right) { return Gadget(left.level + right.level, left.ratio); }
        static bool Same(Gadget left, Gadget right) { return left.level == right.level; }
        static Gadget Negate(Gadget value) { return Gadget(-value.level, value.ratio); }
        static i32 MoodValue(Mood mood) { return i32(mood); }
        static f64 Total(core::Array<f64> values)
        {
            f64 total = 0.0;
            for (f64 value : values)
                total += value;
            return total;
        }
        static core::Float3 Up() { return core::Float3{0.0f, 1.0f, 0.0f}; }
        static f32 Height(core::Float3 v) { return v.y; }
        static bool Flag(bool b) { return !b; }
        static i32 Twice(i32 x) { return 2 * x; }
        static core::WideString Echo(core::WideString text) { return text; }
        static f64 CallWith(core::Variant function, f64 x)
        {
            const auto* held = function.TryGet<script::ScriptFunctionValue>();
            if (held == nullptr || !held->delegate)
                return -1.0;
            core::Variant arg(x);
            core::Result<core::Variant> result = held->delegate->Invoke(core::Span<core::Variant>(&arg, 1));
            return result ? result.Value().Get<f64>() : -2.0;
        }
        static inline core::Variant kept;
        static void Keep(core::Variant value) { kept = value; }
        static core::Variant Kept() { return kept; }
    };

    // A container of ints with hand-written element access, held by Bag.
    struct IntList
    {
        core::Array<i32> values;
    };

    struct Bag
    {
        IntList items;
        Bag() = default;
    };

    struct IntListAccess
    {
        static core::Array<i32>& Of(core::ObjectRef container) { return static_cast<IntList*>(container.object)->values; }
        static u64 Count(core::ObjectRef container) { return container.IsNull() ? 0 : Of(container).Size(); }
        static void Get(core::Variant& out, core::ObjectRef container, u64 index)
        {
            if (index < Count(container))
                out = core::Variant(Of(container)[usize(index)]);
        }
        static void InsertDefault(core::ObjectRef& out, core::ObjectRef container, u64 index)
        {
            core::Array<i32>& values = Of(container);
            values.Insert(usize(index), i32(values.Size()) * 10);
            out = core::ObjectRef(&values[usize(index)], core::TypeInfoOf<i32>());
        }
        static core::ErrorCode RemoveAt(core::ObjectRef container, u64 index)
        {
            if (index >= Count(container))
                return core::ErrorCode::InvalidArgument;
            Of(container).RemoveAt(usize(index));
            return core::ErrorCode::Ok;
        }
        static core::ErrorCode Move(core::ObjectRef container, u64 from, u64 to)
        {
            core::Array<i32>& values = Of(container);
            if (from >= values.Size() || to >= values.Size())
                return core::ErrorCode::InvalidArgument;
            const i32 moved = values[usize(from)];
            values.RemoveAt(usize(from));
            values.Insert(usize(to), moved);
            return core::ErrorCode::Ok;
        }
    };

    const core::TypeInfo* BagRecord()
    {
        static const core::ElementAccess access = {core::TypeInfoOf<i32>(), &IntListAccess::Count, &IntListAccess::Get,
                                                   nullptr, 0, nullptr, nullptr, &IntListAccess::InsertDefault,
                                                   &IntListAccess::RemoveAt, &IntListAccess::Move, nullptr, nullptr};
        core::detail::CanonicalRecord<IntList>()->elements = &access;
        return core::DescribeValueType<Bag>("luautest", "Bag", [](core::TypeBuilder<Bag>& type) {
            type.Property<&Bag::items>("items", core::kPropertyCollection).Constructor<>();
        });
    }

    const core::TypeInfo* MoodRecord()
    {
        return core::DescribeEnum<Mood>("luautest", "Mood", [](core::EnumBuilder& e) {
            e.Value("Calm", Mood::Calm).Value("Angry", Mood::Angry);
        });
    }

    const core::TypeInfo* CounterRecord()
    {
        return core::DescribeValueType<Counter>("luautest", "Counter", [](core::TypeBuilder<Counter>& type) {
            type.Property<&Counter::count>("count", core::kPropertyReadOnly)
                .Property<&Counter::label>("label")
                .Method<&Counter::Add>("add", "amount")
                .Method<&Counter::Get>("get")
                .Constructor<i32>("start")
                .Method<&Counter::Zero>("zero");
        });
    }

    const core::TypeInfo* InnerRecord()
    {
        return core::DescribeValueType<Inner>("luautest", "Inner", [](core::TypeBuilder<Inner>& type) {
            type.Property<&Inner::a>("a").Property<&Inner::b>("b").Constructor<>();
        });
    }

    const core::TypeInfo* GadgetRecord()
    {
        MoodRecord();
        InnerRecord();
        return core::DescribeValueType<Gadget>("luautest", "Gadget", [](core::TypeBuilder<Gadget>& type) {
            type.Property<&Gadget::level>("level")
                .Property<&Gadget::inner>("inner")
                .Property<&Gadget::ratio>("ratio")
                .Method<&Gadget::Scale1>("Scale1", "a")
                .OverloadedName("scale")
                .Method<&Gadget::Scale2>("Scale2", "a", "b")
                .OverloadedName("scale")
                .Method<&Gadget::Plus>("Plus", "left", "right")
                .Operator(core::OperatorKind::Add)
                .Method<&Gadget::Sum>("Sum", "left", "right")
                .Operator(core::OperatorKind::Add)
                .Method<&Gadget::Same>("Same", "left", "right")
                .Operator(core::OperatorKind::Equals)
                .Method<&Gadget::Negate>("Negate", "value")
                .Operator(core::OperatorKind::Neg)
                .Method<&Gadget::MoodValue>("moodValue", "mood")
                .Method<&Gadget::Total>("total", "values")
                .Method<&Gadget::Up>("up")
                .Method<&Gadget::Height>("height", "v")
                .Method<&Gadget::Flag>("flag", "b")
                .Method<&Gadget::Twice>("twice", "x")
                .Method<&Gadget::Echo>("echo", "text")
                .Method<&Gadget::CallWith>("callWith", "function", "x")
                .Method<&Gadget::Keep>("keep", "value")
                .Method<&Gadget::Kept, script::ScriptFunctionValue>("kept")
                .Constructor<>()
                .Constructor<i32, f32>("start", "ratio");
        });
    }

    // A Gadget kept by the engine, reached through a getter as an engine object is: reading a
    // member reaches into it.
    struct Shelf
    {
        static Gadget& Kept()
        {
            static Gadget gadget;
            return gadget;
        }
        static Mood Temper() { return Mood::Angry; }
        static IntList Values()
        {
            IntList list;
            for (i32 value : {4, 5, 6})
                list.values.PushBack(value);
            return list;
        }
    };
    void* ShelfGadgetAddress(const core::Variant&) { return &Shelf::Kept(); }
    core::Result<core::Variant> ShelfGadget(core::ObjectRef, core::Span<core::Variant>)
    {
        return core::Variant::Computed(&ShelfGadgetAddress, GadgetRecord(), nullptr, 0, nullptr);
    }
    const core::TypeInfo* ShelfRecord()
    {
        return core::DescribeValueType<Shelf>("luautest", "Shelf", [](core::TypeBuilder<Shelf>& type) {
            type.MethodEntry(core::MethodInfo{"gadget", &core::TypeInfoOf<Gadget>, nullptr, 0, true, 0, &ShelfGadget, nullptr,
                                              core::OperatorKind::None, nullptr},
                             {});
            type.Method<&Shelf::Temper>("mood").Method<&Shelf::Values>("values");
        });
    }

    class LuauBindingTest : public LuauTest
    {
    protected:
        void Bind() override
        {
            rtti::core::RegisterTypes();
            backend->AddType(MoodRecord());
            backend->AddType(CounterRecord());
            backend->AddType(InnerRecord());
            backend->AddType(GadgetRecord());
            backend->AddType(core::TypeInfoOf<core::Float3>());
            backend->AddType(BagRecord());
            backend->AddType(ShelfRecord());
        }

        // Runs the chunk; on failure the first diagnostic's message.
        std::string Run(const char* source)
        {
            sink.all.clear();
            if (context->LoadSource(source, "Bind", {}) == core::ErrorCode::Ok)
                return "";
            return sink.all.empty() ? "?" : sink.all[0].message;
        }
        f64 Num(const char* name) { return Number(name); }
        bool Flag(const char* name) { return context->GetGlobal(name).Get<bool>(); }
    };
} // namespace luautest

using luautest::LuauBindingTest;

TEST_F(LuauBindingTest, MethodsOverloadsStaticsAndConstructorsWorkThroughTheirRecords)
{
    ASSERT_EQ(Run("local c = Counter.new(5)\nc:add(2)\nvalue = c:get()\ncount = c.count\n"
                  "z = Counter.zero():get()\n"
                  "local g = Gadget.new(3, 0.25)\none = g:scale(4)\ntwo = g:scale(4, 1)\n"
                  "ratio = g.ratio\nlevel = Gadget.new().level\nvalid = g:isValid()\n"
                  "twice = Gadget.twice(21)\nviaSelf = pcall(g.twice, g, 1)\n"),
              "");
    EXPECT_EQ(Num("value"), 7.0);
    EXPECT_EQ(Num("count"), 7.0);
    EXPECT_EQ(Num("z"), 0.0);
    EXPECT_EQ(Num("one"), 12.0);
    EXPECT_EQ(Num("two"), 13.0);
    EXPECT_EQ(Num("ratio"), 0.25);
    EXPECT_EQ(Num("level"), 1.0);
    EXPECT_TRUE(Flag("valid"));
    EXPECT_EQ(Num("twice"), 42.0);
    // A static reached through an instance with ':' gets the instance as its argument and fails.
    EXPECT_FALSE(Flag("viaSelf"));

    struct Failure
    {
        const char* source;
        const char* message;
    };
    const Failure failures[] = {
        {"Counter.new(1).get()", "method called without a bound self (use ':')"},
        {"local c = Counter.new(1); c.get(Gadget.new())", "method called on a value of another type"},
        {"Gadget.new():scale(1, 2, 3)", "no overload of this method takes that many arguments"},
        {"Inner.new(1, 2, 3)", "no matching reflected constructor"},
        {"Gadget.twice('x')", "'twice' failed"},
        {"Gadget.flag(1)", "'flag' failed"},
        {"local c = Counter.new(1); c.count = 3", "property is read-only"},
        {"local c = Counter.new(1); c.missing = 3", "no such reflected property"},
        {"local g = Gadget.new(); g.ratio = 'x'", "property 'ratio' takes float, not string"},
        {"local g = Gadget.new(); g.level = Counter.new(1)", "property 'level' takes int, not Counter"},
    };
    for (const Failure& failure : failures)
        EXPECT_TRUE(EndsWith(Run(failure.source), failure.message)) << failure.source << " -> " << Run(failure.source);
    ASSERT_EQ(Run("missing = Gadget.new().nothing\nflagged = Gadget.flag(false)\n"), "");
    EXPECT_TRUE(context->GetGlobal("missing").IsEmpty());
    EXPECT_TRUE(Flag("flagged"));
}

TEST_F(LuauBindingTest, PropertiesOfValueTypesReadAsCopiesAndWritesGoThroughTheSharedRule)
{
    ASSERT_EQ(Run("local g = Gadget.new()\nlocal inner = g.inner\ninner.a = 5\nbefore = g.inner.a\n"
                  "local other = Gadget.new()\nlocal replacement = Inner.new()\nreplacement.a = 7\n"
                  "other.inner = replacement\nafter = other.inner.a\n"
                  "g.level = 9\nlevel = g.level\nlocal c = Counter.new(1)\nc.label = 'crate'\nlabel = c.label\n"),
              "");
    EXPECT_EQ(Num("before"), 0.0);
    EXPECT_EQ(Num("after"), 7.0);
    EXPECT_EQ(Num("level"), 9.0);
    EXPECT_EQ(Str(context->GetGlobal("label").Get<core::WideString>().View()), "crate");

    // Of a value the engine keeps, too: the copy read is the script's own, and the kept value
    // changes only through a write to the member itself.
    luautest::Shelf::Kept() = luautest::Gadget();
    ASSERT_EQ(Run("local inner = Shelf.gadget().inner\ninner.a = 5\nkeptBefore = Shelf.gadget().inner.a\n"
                  "local whole = Inner.new()\nwhole.a = 3\nShelf.gadget().inner = whole\nkeptAfter = Shelf.gadget().inner.a\n"),
              "");
    EXPECT_EQ(Num("keptBefore"), 0.0);
    EXPECT_EQ(Num("keptAfter"), 3.0);
    EXPECT_EQ(luautest::Shelf::Kept().inner.a, 3.0f);
    luautest::Shelf::Kept() = luautest::Gadget();
}

TEST_F(LuauBindingTest, OperatorsTakeTheirRightOperandByTypeAndRefuseANumberOnTheLeft)
{
    ASSERT_EQ(Run("local a = Gadget.new(2, 1)\nlocal b = Gadget.new(3, 1)\n"
                  "sum = (a + b).level\nplus = (a + 4.9).level\nneg = (-a).level\n"
                  "same = (a == Gadget.new(2, 0))\ndiffer = (a == b)\n"),
              "");
    EXPECT_EQ(Num("sum"), 5.0);
    EXPECT_EQ(Num("plus"), 6.0);
    EXPECT_EQ(Num("neg"), -2.0);
    EXPECT_TRUE(Flag("same"));
    EXPECT_FALSE(Flag("differ"));
    EXPECT_TRUE(EndsWith(Run("local x = 1 + Gadget.new()"), "the left operand of this operator is not the type that defines it"));
    EXPECT_TRUE(EndsWith(Run("local x = Gadget.new() + 'a'"), "no operator of this type takes that right operand"));
}

TEST_F(LuauBindingTest, ValuesCrossWithTheirLuauForms)
{
    ASSERT_EQ(Run("calm = Mood.Calm\nangry = Gadget.moodValue(2.9)\nnegative = Gadget.moodValue(-2.9)\n"
                  "height = Gadget.height(Gadget.up())\n"
                  "upY = Gadget.up().y\nechoed = #Gadget.echo('a\\0b')\n"
                  "local n = 10\nviaDelegate = Gadget.callWith(function(x) return x + n end, 5)\n"),
              "");
    EXPECT_EQ(Num("calm"), 0.0);
    EXPECT_EQ(Num("angry"), 2.0);
    EXPECT_EQ(Num("negative"), -2.0);
    EXPECT_EQ(Num("height"), 1.0);
    EXPECT_EQ(Num("upY"), 1.0);
    EXPECT_EQ(Num("echoed"), 3.0);
    EXPECT_EQ(Num("viaDelegate"), 15.0);
    // An enum result is its number; an engine array is a table from index 1.
    ASSERT_EQ(Run("mood = Shelf.mood()\nlocal values = Shelf.values()\ncount = #values\nfirst = values[1]\n"
                  "walked = 0\nfor i, v in ipairs(values) do walked = walked * 10 + v end\n"),
              "");
    EXPECT_EQ(Num("mood"), 2.0);
    EXPECT_EQ(Num("count"), 3.0);
    EXPECT_EQ(Num("first"), 4.0);
    EXPECT_EQ(Num("walked"), 456.0);
    // An enum takes no number that no integer holds.
    for (const char* source : {"Gadget.moodValue(0/0)", "Gadget.moodValue(1/0)", "Gadget.moodValue(-1e300)"})
        EXPECT_TRUE(EndsWith(Run(source), "'moodValue' failed")) << source << " -> " << Run(source);

    // A function kept by the engine outlives the script's local and comes back as an engine value.
    ASSERT_EQ(Run("do local k = 3; Gadget.keep(function(x) return x * k end) end\ncollectgarbage()\n"
                  "keptType = type(Gadget.kept())\n"),
              "");
    EXPECT_EQ(Str(context->GetGlobal("keptType").Get<core::WideString>().View()), "userdata");
    const auto* kept = luautest::Gadget::kept.TryGet<script::ScriptFunctionValue>();
    ASSERT_NE(kept, nullptr);
    core::Variant four(4.0);
    EXPECT_EQ(kept->delegate->Invoke(core::Span<core::Variant>(&four, 1)).Value().Get<f64>(), 12.0);
    luautest::Gadget::kept = core::Variant();

    // An engine value of a type no context bound has no members; the engine reads it back as is.
    struct Unbound
    {
        i32 x = 4;
    };
    context->SetGlobal("unbound", core::Variant(Unbound{}));
    EXPECT_TRUE(EndsWith(Run("local y = unbound.x"), "attempt to index a userdata value (global 'unbound')"));
    EXPECT_EQ(context->GetGlobal("unbound").Get<Unbound>().x, 4);
    // Its metatable is locked away from scripts.
    ASSERT_EQ(Run("locked = getmetatable(Gadget.new())"), "");
    EXPECT_EQ(Str(context->GetGlobal("locked").Get<core::WideString>().View()), "locked");
}

TEST_F(LuauBindingTest, AScriptAddsNoElementPastTheContainerCapAndARefusedAddInsertsNothing)
{
    constexpr u64 kCap = script::kMaxScriptContainerElements;
    struct Case
    {
        u64 adds;
        u64 count;
        bool refused;
    };
    for (const Case& c : {Case{10, 10, false}, Case{1000, 1000, false}, Case{kCap, kCap, false}, Case{kCap + 1, kCap, true},
                          Case{kCap + 1000, kCap, true}})
    {
        const std::string adds = std::to_string(c.adds);
        const std::string source = "bag = Bag.new()\nfor i = 1, " + adds + " do bag:items_add() end\n";
        const std::string error = Run(source.c_str());
        if (c.refused)
        {
            EXPECT_TRUE(EndsWith(error, "'items_add' refused: it is over its cap")) << adds << ": " << error;
        }
        else
        {
            EXPECT_EQ(error, "") << adds;
        }
        ASSERT_EQ(Run("held = bag:items_count()\n"), "");
        EXPECT_EQ(Num("held"), f64(c.count)) << adds;
    }
}

TEST_F(LuauBindingTest, ContainerPropertiesAreReachedThroughTheirFiveOperations)
{
    ASSERT_EQ(Run("local b = Bag.new()\n"
                  "empty = b:items_count()\n"
                  "b:items_add()\nb:items_add()\nb:items_add()\n"
                  "count = b:items_count()\n"
                  "second = b:items_at(1)\n"
                  "outside = b:items_at(3) == nil and b:items_at(-1) == nil\n"
                  "hidden = b.items == nil\n"
                  "b:items_move(2, 0)\nfirst = b:items_at(0)\n"
                  "b:items_removeAt(0)\nafter = b:items_count()\nnowFirst = b:items_at(0)\n"),
              "");
    EXPECT_EQ(Num("empty"), 0.0);
    EXPECT_EQ(Num("count"), 3.0);
    EXPECT_EQ(Num("second"), 10.0);
    EXPECT_TRUE(Flag("outside"));
    EXPECT_TRUE(Flag("hidden"));
    EXPECT_EQ(Num("first"), 20.0);
    EXPECT_EQ(Num("after"), 2.0);
    EXPECT_EQ(Num("nowFirst"), 0.0);
    EXPECT_TRUE(EndsWith(Run("local count = Bag.new().items_count\ncount(5)"), "container op called without a bound self (use ':')"));
}

TEST(LuauDeclarations, TheCounterBlockIsWrittenExactly)
{
    core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    EXPECT_EQ(Str(backend->WriteDeclarations().text.View()),
              "--!strict\n-- Engine API declarations (.d.luau), generated from reflection. Do not edit.\n\n");
    backend->AddType(luautest::CounterRecord());
    script::ScriptBackend::Declarations declarations = backend->WriteDeclarations();
    EXPECT_EQ(Str(declarations.fileName.View()), "engine.d.luau");
    EXPECT_NE(Str(declarations.text.View()).find("declare class Counter\n"
                                                 "    read count: number\n"
                                                 "    label: string\n"
                                                 "    function add(self, amount: number): ()\n"
                                                 "    function get(self): number\n"
                                                 "end\n"
                                                 "declare Counter: {\n"
                                                 "    new: (start: number) -> Counter,\n"
                                                 "    zero: () -> Counter,\n"
                                                 "}\n"),
              std::string::npos)
        << Str(declarations.text.View());
}

TEST(LuauDeclarations, TheFileOverTheFixtureTypesIsTheGoldenOne)
{
    core::Ref<script::ScriptBackend> backend = script::CreateLuauBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    for (const core::TypeInfo* type : {luautest::MoodRecord(), luautest::CounterRecord(), luautest::InnerRecord(),
                                       luautest::GadgetRecord()})
        backend->AddType(type);
    const std::string text = Str(backend->WriteDeclarations().text.View());
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/engine.d.luau";
    if (std::getenv("LUAU_UPDATE_GOLDEN") != nullptr)
        std::ofstream(path, std::ios::binary) << text;
    std::ifstream file(path, std::ios::binary);
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(text, golden.str());
}

TEST_F(LuauBindingTest, DescribeApiListsNewMethodsOperatorsAndProperties)
{
    core::Array<script::ScriptApiType> api = backend->DescribeApi();
    const script::ScriptApiType* gadget = nullptr;
    for (const script::ScriptApiType& type : api)
        if (type.name == "Gadget")
            gadget = &type;
    ASSERT_NE(gadget, nullptr);
    std::vector<std::string> rows;
    for (const script::ScriptApiMember& member : gadget->members)
        rows.push_back(std::to_string(member.kind) + " " + std::to_string(member.isStatic) + std::to_string(member.readOnly) +
                       " " + Str(member.name.View()) + " | " + Str(member.detail.View()));
    const std::vector<std::string> expected = {
        "0 10 new | Gadget.new(...)",
        "0 00 scale | scale(a)",
        "0 00 scale | scale(a, b)",
        "0 10 Plus | Plus(left, right)",
        "3 00 + | Gadget + number -> Gadget (and +=)",
        "0 10 Sum | Sum(left, right)",
        "3 00 + | Gadget + Gadget -> Gadget (and +=)",
        "0 10 Same | Same(left, right)",
        "3 00 == | Gadget == Gadget -> bool",
        "0 10 Negate | Negate(value)",
        "3 00 -x | -Gadget -> Gadget",
        "0 10 moodValue | moodValue(mood)",
        "0 10 total | total(values)",
        "0 10 up | up()",
        "0 10 height | height(v)",
        "0 10 flag | flag(b)",
        "0 10 twice | twice(x)",
        "0 10 echo | echo(text)",
        "0 10 callWith | callWith(function, x)",
        "0 10 keep | keep(value)",
        "0 10 kept | kept()",
        "1 00 level | level",
        "1 00 inner | inner",
        "1 00 ratio | ratio",
    };
    EXPECT_EQ(rows, expected);
}

namespace luautest
{
    // Number methods go through their typed closures: the same reading and conversion of every
    // argument as the boxed path, the same results, the same failures.
    struct Tally
    {
        i64 total = 0;
        Tally() = default;
        explicit Tally(i64 start) : total(start) {}
        i64 Add(i64 by, bool twice)
        {
            total += twice ? 2 * by : by;
            return total;
        }
        static i32 Same(i32 x) { return x; }
        static u64 Widen(u8 a, i64 b) { return u64(a) + u64(b); }
        static bool Invert(bool b) { return !b; }
        static f32 Half(f32 x) { return x / 2.0f; }
        static inline f64 noted = 0.0;
        static void Note(f64 x) { noted = x; }
    };

    const core::TypeInfo* TallyRecord()
    {
        return core::DescribeValueType<Tally>("luautest", "Tally", [](core::TypeBuilder<Tally>& type) {
            type.Method<&Tally::Add>("add", "by", "twice")
                .Method<&Tally::Same>("same", "x")
                .Method<&Tally::Widen>("widen", "a", "b")
                .Method<&Tally::Invert>("invert", "b")
                .Method<&Tally::Half>("half", "x")
                .Method<&Tally::Note>("note", "x")
                .Constructor<i64>("start");
        });
    }

    class LuauNumberMethodTest : public LuauBindingTest
    {
    protected:
        void Bind() override { backend->AddType(TallyRecord()); }
    };
} // namespace luautest

using luautest::LuauNumberMethodTest;

TEST_F(LuauNumberMethodTest, ArgumentsConvertAsTheBoxedPathConvertsThemAndTheRestFails)
{
    const auto expectedU8 = [](f64 x) { return f64(core::Variant::FromNumber(x, core::TypeInfoOf<u8>()).Get<u8>()); };
    const auto expectedI32 = [](f64 x) { return f64(core::Variant::FromNumber(x, core::TypeInfoOf<i32>()).Get<i32>()); };
    const struct
    {
        const char* expression;
        f64 value;
    } values[] = {
        {"Tally.same(7)", 7.0},
        {"Tally.same(2.75)", expectedI32(2.75)},
        {"Tally.same(-2.75)", expectedI32(-2.75)},
        {"Tally.same(2^40)", expectedI32(1099511627776.0)},
        {"Tally.widen(300, 5)", expectedU8(300.0) + 5.0},
        {"Tally.widen(7.9, -1)", expectedU8(7.9) - 1.0},
        {"Tally.half(3)", 1.5},
        {"Tally.new(10):add(2, true)", 14.0},
        {"Tally.new(10):add(-1, false)", 9.0},
    };
    for (const auto& value : values)
    {
        ASSERT_EQ(Run((std::string("v = ") + value.expression).c_str()), "") << value.expression;
        EXPECT_EQ(Num("v"), value.value) << value.expression;
    }
    ASSERT_EQ(Run("a = Tally.invert(false)\nb = Tally.invert(true)\nTally.note(2.5)\nn = select('#', Tally.note(1.5))"), "");
    EXPECT_TRUE(Flag("a"));
    EXPECT_FALSE(Flag("b"));
    EXPECT_EQ(Num("n"), 0.0);
    EXPECT_EQ(luautest::Tally::noted, 1.5);

    const struct
    {
        const char* source;
        const char* message;
    } failures[] = {
        {"Tally.same('3')", "'same' failed"},
        {"Tally.same()", "'same' failed"},
        {"Tally.same(1, 2)", "'same' failed"},
        {"Tally.same(nil)", "'same' failed"},
        // No integer holds these: the call fails rather than acting on a saturated number.
        {"Tally.same(0/0)", "'same' failed"},
        {"Tally.same(1/0)", "'same' failed"},
        {"Tally.same(-1/0)", "'same' failed"},
        {"Tally.same(1e300)", "'same' failed"},
        {"Tally.widen(2^64, 1)", "'widen' failed"},
        {"Tally.invert(1)", "'invert' failed"},
        {"Tally.invert(nil)", "'invert' failed"},
        {"Tally.half(true)", "'half' failed"},
        {"Tally.new(1).add(2, true)", "method called without a bound self (use ':')"},
    };
    for (const auto& failure : failures)
        EXPECT_TRUE(EndsWith(Run(failure.source), failure.message)) << failure.source << " -> " << Run(failure.source);
}

#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"

namespace luautest
{
    // The script facades bound as a run binds them.
    class LuauFacadeTest : public LuauBindingTest
    {
    protected:
        void Bind() override
        {
            rtti::core::EnsureTypesRegistered();
            script::RegisterScriptFacadeTypes();
            for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
                backend->AddType(type);
        }
    };
} // namespace luautest

using luautest::LuauFacadeTest;

TEST_F(LuauFacadeTest, AScriptsCreateLoopStopsAtTheScenesEntityCapWithTheCapMessage)
{
    // The scene holds `engine` entities before the script's loop of `calls` createEntity calls.
    constexpr i32 kCap = script::kMaxScriptSceneEntities;
    struct Case
    {
        i32 engine;
        i32 calls;
        bool refused;
        i32 count;
    };
    const Case cases[] = {{0, 10, false, 10}, {0, 1000, false, 1000}, {kCap - 10, 10, false, kCap}, {kCap - 10, 1000, true, kCap}};
    Load("function make(e, n)\n  for i = 1, n do e.scene:createEntity() end\n  return e.scene:entityCount()\nend\n");
    for (const Case& c : cases)
    {
        scene::Scene owner(core::DefaultAllocator(), "Main");
        for (i32 i = 0; i < c.engine; ++i)
            owner.CreateEntity(core::StringView());
        const scene::EntityHandle first = c.engine > 0 ? owner.FirstRoot() : owner.CreateEntity("first");
        const i32 before = owner.EntityCount();
        sink.all.clear();
        core::Result<core::Variant> made = Call("make", script::MakeEntity(&owner, first), f64(c.calls));
        if (c.refused)
        {
            EXPECT_FALSE(made) << c.calls;
            ASSERT_FALSE(sink.all.empty()) << c.calls;
            EXPECT_TRUE(EndsWith(sink.all[0].message, "'createEntity' refused: it is over its cap")) << sink.all[0].message;
        }
        else
        {
            ASSERT_TRUE(made) << c.calls << sink.Messages();
            bool number = false;
            EXPECT_EQ(made.Value().TryGetNumber(number), f64(before + c.calls)) << c.calls;
            EXPECT_TRUE(number) << c.calls;
        }
        EXPECT_EQ(owner.EntityCount(), c.engine > 0 ? c.count : c.count + 1) << c.calls;
    }
}

#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Script/BehaviorSystem.h"
#include "Script/ScriptEventBinding.h"

TEST_F(LuauFacadeTest, EachScriptsSendsAndEmitsHoldTheirOwnShare)
{
    // Two scripts (caller numbers 1 and 2, as the behaviour system marks them) call Entity.send and
    // SceneEvents.emit in loops: the flooding one's are cut at its share, the honest one's all stay.
    script::ScriptRunServices services;
    context->SetServiceResolver([&](u64 id) -> void* { return id == core::TypeInfoOf<script::ScriptRunServices>()->id ? &services : nullptr; });
    Load("function burst(e, name, n)\n  for i = 1, n do\n    e:send(name)\n    e.scene.events:emit(name)\n  end\nend\n");
    for (usize flood : {usize(10), usize(1000), core::EventBus::kMaxEmitterEvents + 1000})
    {
        core::RuntimeObject game(core::DefaultAllocator(), "Game");
        scene::Scene owner(core::DefaultAllocator(), "Main");
        owner.SetGame(&game);
        script::CreateScriptSceneSystems(&owner);
        script::BehaviorSystem* behaviours = owner.GetSystem<script::BehaviorSystem>();
        services.messageHook = [&](scene::Scene*, scene::EntityHandle entity, core::StringView name, core::Span<core::Variant> payload) {
            behaviours->QueueScriptMessage(entity, name, payload, services.caller);
        };
        const scene::EntityHandle crate = owner.CreateEntity("crate");
        int heard[2] = {};
        game.Events().Subscribe(script::EventChannel("Flood"), [&heard](const core::Variant&) { ++heard[0]; });
        game.Events().Subscribe(script::EventChannel("Opened"), [&heard](const core::Variant&) { ++heard[1]; });
        {
            script::CallerScope caller(services, 1);
            ASSERT_TRUE(Call("burst", script::MakeEntity(&owner, crate), core::WideString("Flood"), f64(flood))) << sink.Messages();
        }
        {
            script::CallerScope caller(services, 2);
            ASSERT_TRUE(Call("burst", script::MakeEntity(&owner, crate), core::WideString("Opened"), 10.0)) << sink.Messages();
        }
        EXPECT_EQ(behaviours->QueuedMessageCount(), std::min(flood, script::BehaviorSystem::kMessageQueueCap) + 10) << flood;
        game.Events().Drain();
        EXPECT_EQ(heard[0], static_cast<int>(std::min(flood, core::EventBus::kMaxEmitterEvents))) << flood;
        EXPECT_EQ(heard[1], 10) << flood;
        services.messageHook = nullptr;
    }
}

TEST_F(LuauFacadeTest, SixteenFloodingScriptsLeaveAnHonestOnesSendsAndEmitsWhole)
{
    // Scripts of caller numbers 1 to 16 each send and emit past their share, filling the message
    // queue's and the event bus's totals; script 17's ten sends and emits still all stay, taking
    // the room of the flooders' latest ones.
    script::ScriptRunServices services;
    context->SetServiceResolver([&](u64 id) -> void* { return id == core::TypeInfoOf<script::ScriptRunServices>()->id ? &services : nullptr; });
    Load("function sends(e, name, n)\n  for i = 1, n do\n    e:send(name)\n    e.scene.events:emit(name)\n  end\nend\n");
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    scene::Scene owner(core::DefaultAllocator(), "Main");
    owner.SetGame(&game);
    script::CreateScriptSceneSystems(&owner);
    script::BehaviorSystem* behaviours = owner.GetSystem<script::BehaviorSystem>();
    services.messageHook = [&](scene::Scene*, scene::EntityHandle entity, core::StringView name, core::Span<core::Variant> payload) {
        behaviours->QueueScriptMessage(entity, name, payload, services.caller);
    };
    const scene::EntityHandle crate = owner.CreateEntity("crate");
    for (u64 flooder = 1; flooder <= 16; ++flooder)
    {
        script::CallerScope caller(services, flooder);
        ASSERT_TRUE(Call("sends", script::MakeEntity(&owner, crate), core::WideString("Flood"), 5000.0)) << sink.Messages();
    }
    EXPECT_EQ(behaviours->QueuedMessageCount(), script::BehaviorSystem::kMessageTotalCap);
    EXPECT_EQ(game.Events().EmittedCount(), core::EventBus::kMaxEmittedEvents);
    {
        script::CallerScope caller(services, 17);
        ASSERT_TRUE(Call("sends", script::MakeEntity(&owner, crate), core::WideString("Opened"), 10.0)) << sink.Messages();
    }
    EXPECT_EQ(behaviours->QueuedMessageCountFrom(17), 10u);
    EXPECT_EQ(behaviours->QueuedMessageCount(), script::BehaviorSystem::kMessageTotalCap);
    EXPECT_EQ(game.Events().EmittedCountFrom(17), 10u);
    EXPECT_EQ(game.Events().EmittedCount(), core::EventBus::kMaxEmittedEvents);
    services.messageHook = nullptr;
}

// A handler that runs its command again, nested past Lua's limit of nested engine calls: the call
// refused there says so once through the context's sink at the script's line that made it, and
// the handlers above it go on with the refused call's answer.
TEST_F(LuauBindingTest, AHandlerNestedPastTheLimitIsRefusedWithOneReportAtTheScriptsLine)
{
    struct Row
    {
        const char* what;
        int depth;
        usize reports;
    };
    const Row rows[] = {{"40 deep", 40, 0}, {"250 deep", 250, 1}, {"1000 deep", 1000, 1}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        sink.all.clear();
        const std::string source = "deepest = 0\n"
                                   "function command(n)\n"
                                   "  deepest = deepest + 1\n"
                                   "  if n > 1 then return Gadget.callWith(command, n - 1) end\n"
                                   "  return 7\n"
                                   "end\n"
                                   "answer = command(" +
                                   std::to_string(row.depth) + ")\n";
        EXPECT_EQ(context->LoadSource(source.c_str(), "Nest", {}), core::ErrorCode::Ok) << sink.Messages();
        ASSERT_EQ(sink.all.size(), row.reports) << sink.Messages();
        if (row.reports == 0)
        {
            EXPECT_EQ(Num("answer"), 7.0);
            EXPECT_EQ(Num("deepest"), f64(row.depth));
            continue;
        }
        EXPECT_EQ(sink.all[0].section, "Nest");
        EXPECT_EQ(sink.all[0].line, 4) << sink.all[0].message;
        EXPECT_EQ(sink.all[0].message, "C stack overflow");
        EXPECT_LT(Num("deepest"), f64(row.depth));
        EXPECT_EQ(Num("answer"), -2.0);
    }
}
