// The binding of reflected types: plain values in script memory with their fields in place,
// components as boxes through their scene services, the Entity and Scene facades, operators,
// enums, the native-call thunks and their failures, and values across the boundary.

#include "AngelScriptInternal.h"

#include "Script.AngelScript/AngelScriptBackend.h"

#include "Script/BehaviorSystem.h"
#include "Script/ReflectedValues.h"
#include "Script/ScriptEventBinding.h"
#include "ScriptFacades/Facades.h"

#include "Core/Log.h"
#include "Core/Math/Guid.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    namespace angel = script::angel;

    // Copies by pointer and length, so the view needs no terminating zero and the result outlives
    // whatever the view pointed into. The sinks below depend on that, since they keep text after
    // the reporting call has returned.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Collects what a context reports. The two vectors grow together, so entry i of both comes
    // from the same report, but the tests clear messages alone, and after such a clear the indices
    // no longer match.
    class Sink final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            messages.push_back(Str(diagnostic.message));
            lines.push_back(diagnostic.line);
        }
        std::vector<std::string> messages;
        std::vector<i32> lines;
    };

    // Listens to the logger for as long as the object lives: the constructor registers it and the
    // destructor takes it out again. Declare it before the action whose log lines are to be
    // counted, because earlier lines are not seen.
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Joins the three parts into one line, level first. A warning in category Script reads
            // "Warning Script: nested container return ...", and the expected strings in the tests
            // are written in that form.
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        // Counts whole lines by equality, not by substring, so an expected text must carry the
        // level and category prefix and match to the last character.
        usize Count(const std::string& line) const
        {
            usize n = 0;
            for (const std::string& l : lines)
                n += l == line ? 1 : 0;
            return n;
        }
        std::vector<std::string> lines;
    };

    // ---- fixture types

    // A component reached through its scene services.
    struct Shield
    {
        f32 strength = 50.0f;
    };
    // Marking the type with the scene's component services makes it a component: scripts get it as
    // a boxed reference type with Shield::of, addTo and removeFrom, instead of a plain value as
    // Wide is.
    void DescribeShield(core::TypeBuilder<Shield>& type)
    {
        type.Property<&Shield::strength>("strength").Component<scene::ComponentServices>();
    }
    // The scene system that holds the shields. The component test creates it in its scene and
    // reads Get(handle) directly, which shows whether a write made through a script box reached
    // the engine's own data.
    class ShieldStorage : public scene::ComponentStorage<Shield>
    {
    };

    // A plain value with 16-byte alignment and a method that changes it.
    struct alignas(16) Wide
    {
        // Four floats fill exactly the 16 bytes of the alignment. Just a and b are reflected, so
        // scripts have no name for c and d, though they are part of the value.
        f32 a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
        void Bump(f32 by) { a += by; }
    };
    void DescribeWide(core::TypeBuilder<Wide>& type)
    {
        // bump changes its object, so a test can tell whether a call worked on the script's value
        // or on a copy that was thrown away.
        type.Property<&Wide::a>("a").Property<&Wide::b>("b").Method<&Wide::Bump>("bump", "by");
    }

    // ModeType below describes these two values by hand, with a size of 4 to match the i32. A
    // change here has to be repeated there, because nothing derives one from the other.
    enum class Mode : i32
    {
        Off = 0,
        On = 1,
    };

    // A value whose "level" setter refuses negative numbers, and static probes that keep what
    // arrived.
    struct Gauge
    {
        f32 level = 0.0f;

        // One slot shared by the whole process. KeepArgument overwrites it and the tests read it
        // after a script call. What it holds stays alive until the next write, so the delegate
        // test empties it before it drops the context that made the delegate.
        static core::Variant& Last()
        {
            static core::Variant last;
            return last;
        }
        // Hands the number back unchanged, so a loss of bits on the way in or out shows in the
        // result.
        static i64 Take64(i64 value) { return value; }
        // Seventeen parameters, one more than the 16 a script call carries. It exists to be left
        // out of the binding, and a test checks that this is logged once.
        static i32 Sum17(i32 a, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32 q)
        {
            return a + q;
        }
    };

    void GetLevel(core::Variant& out, core::ObjectRef owner) { out = core::Variant(static_cast<Gauge*>(owner.Object())->level); }
    // Takes a value of whatever number type the variant holds and narrows it to f32. Both refusals
    // come before the write, so a refused call leaves the old level: with level 2, setting -3
    // returns InvalidArgument and level is still 2.
    core::ErrorCode SetLevel(core::ObjectRef owner, const core::Variant& value)
    {
        bool ok = false;
        const f64 level = value.TryGetNumber(ok);
        if (!ok || level < 0.0)
            return core::ErrorCode::InvalidArgument;
        static_cast<Gauge*>(owner.Object())->level = f32(level);
        return core::ErrorCode::Ok;
    }
    // Common body of keepMode, keepList and hold. It copies the first argument into Gauge::Last(),
    // or stores an empty variant if there is none, and returns an empty variant because those
    // methods have no result.
    core::Result<core::Variant> KeepArgument(core::ObjectRef, core::Span<core::Variant> args)
    {
        Gauge::Last() = args.Size() > 0 ? args[0] : core::Variant();
        return core::Variant();
    }

    const core::TypeInfo* ModeType()
    {
        // Static because the type below keeps a pointer to this table and both must live equally
        // long. enumValueCount has to equal the number of entries.
        static const core::EnumValue kValues[] = {{"Off", 0}, {"On", 1}};
        // Built once, on the first call, so that later calls return the same address. No AddType
        // call names this type: keepMode's parameter refers to it, and scripts can still write
        // Mode(-1) and Mode::On.
        static core::TypeInfo type = [] {
            core::TypeInfo info;
            info.id = core::TypeId("rtti::test", "Mode");
            info.name = "Mode";
            info.nameSpace = "rtti::test";
            info.size = 4;
            info.alignment = 4;
            info.enumValues = kValues;
            info.enumValueCount = 2;
            return info;
        }();
        return &type;
    }

    // A reflected container of ints, and one of such containers.
    u64 ListCount(core::ObjectRef) { return 3; }
    // Computes the element from its index and ignores the container: with the count of 3 the list
    // reads 0, 10, 20. The array test relies on these numbers.
    void ListGet(core::Variant& out, core::ObjectRef, u64 index) { out = core::Variant(i32(index) * 10); }
    void OuterGet(core::Variant& out, core::ObjectRef, u64) { out = core::Variant(); }
    // Builds a container type that can be counted and read. The braces zero the other accessors,
    // so there is none to insert, remove or move. Both objects are meant to live as long as the
    // process, and the two callers keep the result in a static so that each name has one type.
    const core::TypeInfo* MakeListType(const char* name, const core::TypeInfo* element, decltype(&ListGet) get)
    {
        auto* access = new core::ElementAccess{};
        access->elementType = element;
        access->Count = &ListCount;
        access->Get = get;
        auto* type = new core::TypeInfo();
        type->id = core::TypeId("rtti::test", name);
        type->name = name;
        type->nameSpace = "rtti::test";
        type->elements = access;
        return type;
    }
    const core::TypeInfo* ListType()
    {
        static const core::TypeInfo* type = MakeListType("IntList", core::TypeInfoOf<i32>(), &ListGet);
        return type;
    }
    // A container whose element type is itself a container. This is the shape that the
    // nested-array test expects to come back as null with a warning.
    const core::TypeInfo* OuterListType()
    {
        static const core::TypeInfo* type = MakeListType("OuterList", ListType(), &OuterGet);
        return type;
    }
    // Gives computed variants something to point at. ListCount and ListGet never look at the
    // container, so the content of the storage does not matter.
    void* SomeAddress(const core::Variant&)
    {
        static i32 storage = 0;
        return &storage;
    }
    // Returns a variant that holds an address function and a type instead of a copied value. The
    // elements are read later through the accessors of ListType.
    core::Result<core::Variant> MakeList(core::ObjectRef, core::Span<core::Variant>)
    {
        return core::Variant::Computed(&SomeAddress, ListType(), nullptr, 0, nullptr);
    }
    core::Result<core::Variant> MakeOuter(core::ObjectRef, core::Span<core::Variant>)
    {
        return core::Variant::Computed(&SomeAddress, OuterListType(), nullptr, 0, nullptr);
    }

    // A boxed owner of an embedded list of points, edited in place through its accessors.
    struct Path
    {
        // PointAt and PointAdd hand out addresses inside this vector's buffer. Such an address
        // holds until the vector grows past its capacity or the element is moved or erased.
        std::vector<core::Float3> points;
    };
    // The reference must point at the vector itself, not at the Path around it. PointsAddress
    // supplies that address, and the cast here has no check of its own.
    std::vector<core::Float3>& PointsOf(core::ObjectRef container) { return *static_cast<std::vector<core::Float3>*>(container.Object()); }
    u64 PointCount(core::ObjectRef container) { return PointsOf(container).size(); }
    // Uses the index as it is, so it must be below PointCount. PointAt, by contrast, tests the
    // range itself.
    void PointGet(core::Variant& out, core::ObjectRef container, u64 index) { out = core::Variant(PointsOf(container)[index]); }
    // Hands out the element in place, so a write through the result changes the vector. An index
    // at or past the count gives a null reference instead of an address.
    void PointAt(core::ObjectRef& out, core::ObjectRef container, u64 index)
    {
        out = index < PointsOf(container).size() ? core::ObjectRef(&PointsOf(container)[index], core::TypeInfoOf<core::Float3>())
                                                 : core::ObjectRef();
    }
    // Ignores the index and appends. The new last element is returned in place, which is what lets
    // a script write path.points_add().x = 1 in one expression.
    void PointAdd(core::ObjectRef& out, core::ObjectRef container, u64)
    {
        PointsOf(container).emplace_back();
        out = core::ObjectRef(&PointsOf(container).back(), core::TypeInfoOf<core::Float3>());
    }
    core::ErrorCode PointRemove(core::ObjectRef container, u64 index)
    {
        if (index >= PointsOf(container).size())
            return core::ErrorCode::InvalidArgument;
        PointsOf(container).erase(PointsOf(container).begin() + std::ptrdiff_t(index));
        return core::ErrorCode::Ok;
    }
    // The target index counts in the finished order, because the element is taken out before it is
    // put back. Moving 0 to 2 in A, B, C leaves B, C, and inserting at 2 gives B, C, A. An index
    // past the end in either place is refused before anything changes.
    core::ErrorCode PointMove(core::ObjectRef container, u64 from, u64 to)
    {
        std::vector<core::Float3>& points = PointsOf(container);
        if (from >= points.size() || to >= points.size())
            return core::ErrorCode::InvalidArgument;
        // A copy, not a reference: the erase below shifts the later points down, so a reference
        // would then name another element.
        const core::Float3 moved = points[from];
        points.erase(points.begin() + std::ptrdiff_t(from));
        points.insert(points.begin() + std::ptrdiff_t(to), moved);
        return core::ErrorCode::Ok;
    }
    const core::TypeInfo* PointsType()
    {
        // Fills in the whole set of accessors, which gives scripts points_count, points_at,
        // points_add, points_removeAt and points_move on the owning Path. The type is built once
        // and kept for the life of the process.
        static const core::TypeInfo* type = [] {
            auto* access = new core::ElementAccess{};
            access->elementType = core::TypeInfoOf<core::Float3>();
            access->Count = &PointCount;
            access->Get = &PointGet;
            access->ElementAt = &PointAt;
            access->InsertDefault = &PointAdd;
            access->RemoveAt = &PointRemove;
            access->Move = &PointMove;
            auto* info = new core::TypeInfo();
            info->id = core::TypeId("rtti::test", "Points");
            info->name = "Points";
            info->nameSpace = "rtti::test";
            info->elements = access;
            return static_cast<const core::TypeInfo*>(info);
        }();
        return type;
    }
    // Writes nothing to its output. The property is marked as stored in its owner, and
    // PointsAddress is the way to its content.
    void GetPoints(core::Variant&, core::ObjectRef) {}
    void* PointsAddress(core::ObjectRef owner) { return &static_cast<Path*>(owner.Object())->points; }
    void DescribePath(core::TypeBuilder<Path>& type)
    {
        // The flag and the address function go together: the list is part of the Path, so edits
        // reach it in place. There is no setter, and the getter yields no value.
        type.PropertyEntry(core::PropertyInfo{"points", PointsType(), core::kPropertyStoredInOwner, &GetPoints, nullptr, &PointsAddress, nullptr, 0});
        // Lets scripts create their own Path with Path(), without an engine object behind it.
        type.Constructor<>();
    }
    const core::TypeInfo* PathType() { return core::DescribeValueType<Path>("rtti::test", "Path", &DescribePath); }

    // An owner of an embedded structure (not a plain value), reached through a getter as an
    // engine object is: its "path" is the member itself.
    struct Route
    {
        Path path;
        std::vector<Path> paths;
    };
    // Shared by both properties of Route. Like GetPoints it leaves the output as it was, because
    // both members are reached by address.
    void GetRoutePath(core::Variant&, core::ObjectRef) {}
    void* RoutePathAddress(core::ObjectRef owner) { return &static_cast<Route*>(owner.Object())->path; }
    void* RoutePathsAddress(core::ObjectRef owner) { return &static_cast<Route*>(owner.Object())->paths; }
    // A container whose elements have no value form: they are reached only in place.
    std::vector<Path>& PathsOf(core::ObjectRef container) { return *static_cast<std::vector<Path>*>(container.Object()); }
    u64 PathCount(core::ObjectRef container) { return PathsOf(container).size(); }
    void PathAt(core::ObjectRef& out, core::ObjectRef container, u64 index)
    {
        out = index < PathsOf(container).size() ? core::ObjectRef(&PathsOf(container)[index], PathType()) : core::ObjectRef();
    }
    void PathAdd(core::ObjectRef& out, core::ObjectRef container, u64)
    {
        PathsOf(container).emplace_back();
        out = core::ObjectRef(&PathsOf(container).back(), PathType());
    }
    const core::TypeInfo* PathsType()
    {
        // Unlike Points, this container sets no Get, RemoveAt or Move, and the braces leave them
        // null. A Path in it can therefore be counted, reached in place or appended, but not read
        // out as a value.
        static const core::TypeInfo* type = [] {
            auto* access = new core::ElementAccess{};
            access->elementType = PathType();
            access->Count = &PathCount;
            access->ElementAt = &PathAt;
            access->InsertDefault = &PathAdd;
            auto* info = new core::TypeInfo();
            info->id = core::TypeId("rtti::test", "Paths");
            info->name = "Paths";
            info->nameSpace = "rtti::test";
            info->elements = access;
            return static_cast<const core::TypeInfo*>(info);
        }();
        return type;
    }
    void DescribeRoute(core::TypeBuilder<Route>& type)
    {
        type.PropertyEntry(core::PropertyInfo{"path", PathType(), core::kPropertyStoredInOwner, &GetRoutePath, nullptr, &RoutePathAddress, nullptr, 0});
        type.PropertyEntry(core::PropertyInfo{"paths", PathsType(), core::kPropertyStoredInOwner, &GetRoutePath, nullptr, &RoutePathsAddress, nullptr, 0});
    }
    const core::TypeInfo* RouteType() { return core::DescribeValueType<Route>("rtti::test", "Route", &DescribeRoute); }
    // One Route for the whole process, so edits outlive the test that made them. The test that
    // uses it clears the vectors before and after its work for that reason.
    Route& SharedRoute()
    {
        static Route route;
        return route;
    }
    void* SharedRouteAddress(const core::Variant&) { return &SharedRoute(); }
    // Refers to the shared object instead of copying it. Repeated Gauge::route() calls in a script
    // thus reach the same Route, and each sees what the one before it changed.
    core::Result<core::Variant> MakeSharedRoute(core::ObjectRef, core::Span<core::Variant>)
    {
        return core::Variant::Computed(&SharedRouteAddress, RouteType(), nullptr, 0, nullptr);
    }
    // The number of points of the path it is given.
    core::Result<core::Variant> MeasurePath(core::ObjectRef, core::Span<core::Variant> args)
    {
        const core::ObjectRef path = args.Size() == 1 ? args[0].AsObjectRef() : core::ObjectRef();
        // Types are compared by address, so this relies on PathType() returning the same object on
        // each call. A null reference, another type or a wrong number of arguments gives
        // InvalidArgument before the cast below is made.
        if (path.IsNull() || path.type != PathType())
            return core::ErrorCode::InvalidArgument;
        return core::Variant(u32(static_cast<Path*>(path.Object())->points.size()));
    }

    void DescribeGauge(core::TypeBuilder<Gauge>& type)
    {
        // No address function is given, so a script assignment to level has to go through SetLevel
        // and can be refused, while a field like Float3's x is read and written in place.
        type.PropertyEntry(core::PropertyInfo{"level", core::TypeInfoOf<f32>(), 0, &GetLevel, &SetLevel, nullptr, nullptr, 0});
        type.Method<&Gauge::Take64>("take64", "value").Method<&Gauge::Sum17>("sum17");
        // Static, as are the parameter tables below, because the span passed to MethodEntry points
        // at the table and does not own it.
        static const core::ParamInfo kModeParam[] = {{&ModeType, "mode"}};
        // Written by hand where Method<> cannot derive the entry. The null return type means no
        // result, the 1 must equal the length of the span, and true makes the method static, so
        // scripts call Gauge::keepMode.
        type.MethodEntry(core::MethodInfo{"keepMode", nullptr, nullptr, 1, true, 0, &KeepArgument, nullptr, core::OperatorKind::None, nullptr},
                         core::Span<const core::ParamInfo>(kModeParam, 1));
        static const core::ParamInfo kListParam[] = {{&ListType, "values"}};
        type.MethodEntry(core::MethodInfo{"keepList", nullptr, nullptr, 1, true, 0, &KeepArgument, nullptr, core::OperatorKind::None, nullptr},
                         core::Span<const core::ParamInfo>(kListParam, 1));
        // The parameter type is the delegate interface. A script passes a function handle here and
        // KeepArgument stores the delegate made from it.
        static const core::ParamInfo kDelegateParam[] = {{&core::TypeInfoOf<script::IScriptDelegate>, "handler"}};
        type.MethodEntry(core::MethodInfo{"hold", nullptr, nullptr, 1, true, 0, &KeepArgument, nullptr, core::OperatorKind::None, nullptr},
                         core::Span<const core::ParamInfo>(kDelegateParam, 1));
        // The return type is named as ListType, so that scripts receive an array<int>. The count
        // of 0 goes with the empty span.
        type.MethodEntry(core::MethodInfo{"list", &ListType, nullptr, 0, true, 0, &MakeList, nullptr, core::OperatorKind::None, nullptr}, {});
        type.MethodEntry(core::MethodInfo{"outer", &OuterListType, nullptr, 0, true, 0, &MakeOuter, nullptr, core::OperatorKind::None, nullptr}, {});
        type.MethodEntry(core::MethodInfo{"route", &RouteType, nullptr, 0, true, 0, &MakeSharedRoute, nullptr, core::OperatorKind::None, nullptr}, {});
        static const core::ParamInfo kPathParam[] = {{&PathType, "path"}};
        type.MethodEntry(core::MethodInfo{"measure", &core::TypeInfoOf<u32>, nullptr, 1, true, 0, &MeasurePath, nullptr, core::OperatorKind::None, nullptr},
                         core::Span<const core::ParamInfo>(kPathParam, 1));
        type.Constructor<>();
    }

    const core::TypeInfo* ShieldType() { return core::DescribeValueType<Shield>("rtti::test", "Shield", &DescribeShield); }
    const core::TypeInfo* WideType() { return core::DescribeValueType<Wide>("rtti::test", "Wide", &DescribeWide); }
    const core::TypeInfo* GaugeType() { return core::DescribeValueType<Gauge>("rtti::test", "Gauge", &DescribeGauge); }

    // googletest builds a new object for each test, so scripts loaded in one test are unknown to
    // the next. What does carry over is process-wide state such as Gauge::Last(), SharedRoute()
    // and the type registry.
    class AngelScriptBindingTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The core and facade types must be registered first, because the loop below hands the
            // backend just what the registry holds at that moment. The facade types bring in what
            // scripts use as Entity and Scene.
            rtti::core::EnsureTypesRegistered();
            script::RegisterScriptFacadeTypes();
            backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
            ASSERT_TRUE(backend);
            for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
                backend->AddType(type);
            // The fixture types are passed one by one, after the types they build on, such as
            // Float3 in Path.
            backend->AddType(ShieldType());
            backend->AddType(WideType());
            backend->AddType(GaugeType());
            backend->AddType(PathType());
            backend->AddType(RouteType());
            context = backend->CreateContext();
            ASSERT_TRUE(context);
            context->SetDiagnosticSink(&sink);
        }

        // An unchecked downcast. It holds because SetUp made the backend with
        // CreateAngelScriptBackend, and it gives tests access to the engine itself.
        angel::AngelBackend& Angel() { return static_cast<angel::AngelBackend&>(*backend); }

        // A fatal assertion inside a helper returns from the helper alone, so a test goes on after
        // a failed load and its next Call fails as well. Sources get the name Binding.as, which
        // the debugger test uses for its breakpoint.
        void Load(const std::string& source)
        {
            ASSERT_EQ(context->LoadSource(core::StringView(source.data(), source.size()), "Binding.as", {}), core::ErrorCode::Ok)
                << (sink.messages.empty() ? "" : sink.messages[0]);
        }

        // An empty variant stands for no argument, so an empty value cannot be passed to a script
        // function this way. The argument is taken by value because CallFunction wants a span of
        // variants that it may write to.
        core::Result<core::Variant> Call(const char* name, core::Variant argument = core::Variant())
        {
            if (argument.IsEmpty())
                return context->CallFunction(name, {});
            return context->CallFunction(name, core::Span<core::Variant>(&argument, 1));
        }

        // Members are destroyed in reverse order, so the context's reference is dropped before the
        // backend's.
        core::Ref<script::ScriptBackend> backend;
        core::Ref<script::ScriptContext> context;
        Sink sink;
    };
} // namespace

TEST_F(AngelScriptBindingTest, PlainValuesAreScriptValuesWithTheirFieldsInPlaceAndFlagsByAlignment)
{
    struct Expected
    {
        const char* name;
        // The expected values differ in the one bit 0x80000: it is set for Guid and Wide, whose
        // alignment is 8 or more, and clear for the two types with 4-byte alignment.
        angel::asDWORD flags;
    };
    // Float3 and Entity have 4-byte alignment, Guid 8, Wide 16.
    for (Expected expected : {Expected{"Float3", 0x10A}, Expected{"Entity", 0x10A}, Expected{"Guid", 0x8010A}, Expected{"Wide", 0x8010A}})
    {
        AngelScript::asITypeInfo* info = Angel().Engine()->GetTypeInfoByName(expected.name);
        ASSERT_NE(info, nullptr) << expected.name;
        // The mask keeps the low 20 bits, so flags above them do not take part in the comparison.
        EXPECT_EQ(info->GetFlags() & 0xFFFFF, expected.flags) << expected.name;
    }
    AngelScript::asITypeInfo* float3 = Angel().Engine()->GetTypeInfoByName("Float3");
    std::vector<std::string> fields;
    // Reads each field's name and byte offset back from the engine. Three floats in a row must
    // give x@0, y@4 and z@8, or a script would read the wrong bytes of the C++ value.
    for (angel::asUINT i = 0; i < float3->GetPropertyCount(); ++i)
    {
        const char* name = nullptr;
        int offset = -1;
        float3->GetProperty(i, &name, nullptr, nullptr, nullptr, &offset);
        fields.push_back(std::string(name) + "@" + std::to_string(offset));
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"x@0", "y@4", "z@8"}));
    // A component is a boxed reference type with isValid.
    AngelScript::asITypeInfo* shield = Angel().Engine()->GetTypeInfoByName("Shield");
    ASSERT_NE(shield, nullptr);
    EXPECT_NE(shield->GetFlags() & AngelScript::asOBJ_REF, 0u);
    EXPECT_NE(shield->GetMethodByDecl("bool isValid()"), nullptr);
    // A plain value cannot outlive its object as a box can, so it has no isValid.
    EXPECT_EQ(float3->GetMethodByDecl("bool isValid()"), nullptr);

    // In sum, v becomes (11, 2, 3), v + (1, 1, 1) is (12, 3, 4), and adding v gives (23, 5, 7).
    // The -1 marks a wrong comparison result. In bumped, the two calls must act on the same local
    // to reach 2.5 + 1 = 3.5.
    Load("float sum()\n{\n  Float3 v(1, 2, 3);\n  v.x += 10;\n  Float3 w = v + Float3(1, 1, 1);\n  w += v;\n"
         "  w = w * 2.0f;\n  if (!(w == w) || -w == w) return -1;\n  return w.x + w.y + w.z + Float3::Dot(v, v);\n}\n"
         "float bumped()\n{\n  Wide w;\n  w.bump(2.5f);\n  w.bump(1);\n  return w.a;\n}\n");
    // w = (23, 5, 7) * 2 = (46, 10, 14); v.v = 121 + 4 + 9.
    EXPECT_EQ(Call("sum").Value().Get<f32>(), 70.0f + 134.0f);
    EXPECT_EQ(Call("bumped").Value().Get<f32>(), 3.5f);
    EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
}

// Runs the load in a child process, since a wrong outcome here would end the process and take the
// other tests with it. The threadsafe style starts the test program anew for the child, so SetUp
// runs there again.
TEST_F(AngelScriptBindingTest, AFieldOfANumberOfAnEngineValueAsAnOperandOfIsIsRefusedBeforeTheCompilerSeesIt)
{
    // A field of an engine value lives in memory like a global number, and the library's compiler
    // stops the process on it beside `is`.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Turns the outcome into an exit status: 0 for a load refused as InvalidArgument with exactly
    // one message, 1 for anything else. A process stopped by the library would end some other way
    // and fail the test too.
    auto loadInChild = [this](const char* source) {
        sink.messages.clear();
        const core::ErrorCode loaded = context->LoadSource(source, "Refused.as", {});
        for (const std::string& message : sink.messages)
            std::fprintf(stderr, "%s\n", message.c_str());
        // _Exit runs no destructors or exit handlers and need not flush streams, so the messages
        // are pushed out first. The parent matches its pattern against them.
        std::fflush(stderr);
        std::_Exit(loaded == core::ErrorCode::InvalidArgument && sink.messages.size() == 1 ? 0 : 1);
    };
    // Both conditions must hold: the exit status is 0 and the text on stderr contains this
    // message.
    EXPECT_EXIT(loadInChild("Float3 at;\nbool f() { return at.y is at.x; }\n"), ::testing::ExitedWithCode(0),
                "both operands must be handles when comparing identity");
}

TEST_F(AngelScriptBindingTest, AMethodOfAValueAtAnAddressItsAlignmentDoesNotDivideWritesBack)
{
    // Script class members sit at 4-byte boundaries: after an int, a 16-aligned value is misaligned.
    Load("class Holder\n{\n  int pad;\n  Wide w;\n}\n"
         "float bump()\n{\n  Holder h;\n  h.w.bump(4);\n  h.w.bump(0.5f);\n  return h.w.a;\n}\n");
    // The second call has to start from the result of the first. If a changed copy were not
    // written back to h.w, the two steps would not add up to 4 + 0.5.
    EXPECT_EQ(Call("bump").Value().Get<f32>(), 4.5f);
}

TEST_F(AngelScriptBindingTest, EntityAndSceneFacadesTurnAndFindEntities)
{
    scene::Scene owner(core::DefaultAllocator(), "Main");
    scene::EntityHandle crates = owner.CreateEntity("Crates");
    core::Variant entity(script::MakeEntity(&owner, crates));
    // The entity has no parent, so its world position equals the local one and y is 2. The script
    // returns -1 if the search by name fails or finds a different entity.
    Load("float turn(Entity e)\n{\n  e.setRotationEuler(0, 90, 0);\n  e.setPosition(1, 2, 3);\n"
         "  Entity found = e.scene.find(\"Crates\");\n  if (!found.isValid() || !(found == e)) return -1;\n"
         "  return e.worldPosition().y + e.rotation().y;\n}\n"
         "string named(Entity e) { return e.name(); }\n");
    core::Result<core::Variant> turned = Call("turn", entity);
    ASSERT_TRUE(turned) << (sink.messages.empty() ? "" : sink.messages[0]);
    // 90 degrees about y: the quaternion's y is sin(45 degrees).
    EXPECT_NEAR(turned.Value().Get<f32>(), 2.0f + 0.70710677f, 1e-5f);
    // Reads the rotation from the scene itself, so a facade that changed just its own copy would
    // not pass.
    EXPECT_NEAR(owner.GetLocalTransform(crates).rotation.y, 0.70710677f, 1e-6f);
    EXPECT_EQ(Str(Call("named", entity).Value().Get<core::WideString>().View()), "Crates");
}

TEST_F(AngelScriptBindingTest, AnEntityNameOverItsCapIsRefusedWithTheCapMessageAndNothingChanges)
{
    scene::Scene owner(core::DefaultAllocator(), "Main");
    scene::EntityHandle crates = owner.CreateEntity("Crates");
    core::Variant entity(script::MakeEntity(&owner, crates));
    struct Case
    {
        usize bytes;
        bool kept;
    };
    // Doubles the string until it is long enough and then cuts it. For 10 the lengths run 1, 2, 4,
    // 8, 16 and the cut leaves 10; for 1000000 the doubling stops at 1048576. The text is ASCII,
    // so length and byte count agree.
    std::string source = "string Text(uint n)\n{\n  string s = \"n\";\n  while (s.length() < n) s += s;\n  return s.substr(0, n);\n}\n";
    // The order matters. The case right at the cap is the last one kept, so after both refused
    // cases the entity must still have a name of exactly the cap's length.
    const Case cases[] = {{10, true}, {script::kMaxScriptEntityNameBytes, true}, {script::kMaxScriptEntityNameBytes + 1, false}, {1000000, false}};
    for (const Case& c : cases)
    {
        const std::string n = std::to_string(c.bytes);
        // Call passes a single argument and the entity takes that place, so the size is written
        // into the source and each case gets its own pair of functions.
        source += "uint rename" + n + "(Entity e) { e.setName(Text(" + n + ")); return e.name().length(); }\n";
        source += "int make" + n + "(Entity e) { e.scene.createEntity(Text(" + n + ")); return e.scene.entityCount(); }\n";
    }
    Load(source);
    for (const Case& c : cases)
    {
        const std::string n = std::to_string(c.bytes);
        // Read anew for each case, because a kept case adds one entity to the scene.
        const i32 before = owner.EntityCount();
        sink.messages.clear();
        core::Result<core::Variant> renamed = Call(("rename" + n).c_str(), entity);
        core::Result<core::Variant> made = Call(("make" + n).c_str(), entity);
        if (c.kept)
        {
            ASSERT_TRUE(renamed) << n << (sink.messages.empty() ? "" : sink.messages[0]);
            EXPECT_EQ(renamed.Value().Get<u32>(), c.bytes);
            ASSERT_TRUE(made) << n;
            EXPECT_EQ(made.Value().Get<i32>(), before + 1);
        }
        else
        {
            EXPECT_FALSE(renamed) << n;
            EXPECT_FALSE(made) << n;
            // Exactly two messages, in the order of the two calls above. Each refused call ends
            // its script function, so neither reaches its return statement.
            EXPECT_EQ(sink.messages, (std::vector<std::string>{"'setName' refused: it is over its cap",
                                                                "'createEntity' refused: it is over its cap"}))
                << n;
            EXPECT_EQ(owner.EntityCount(), before) << n;
            EXPECT_EQ(owner.GetName(crates).Size(), script::kMaxScriptEntityNameBytes) << n << ": the last kept name stays";
        }
    }
}

TEST_F(AngelScriptBindingTest, AScriptsCreateLoopStopsAtTheScenesEntityCapWithTheCapMessage)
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
    // In the last row ten calls still fit and the eleventh is refused, so the scene ends at the
    // cap. The row before it fills the scene to the cap exactly, which is allowed.
    const Case cases[] = {{0, 10, false, 10}, {0, 1000, false, 1000}, {kCap - 10, 10, false, kCap}, {kCap - 10, 1000, true, kCap}};
    std::string source;
    for (i32 calls : {10, 1000})
    {
        const std::string n = std::to_string(calls);
        source += "int make" + n + "(Entity e) { for (int i = 0; i < " + n + "; ++i) e.scene.createEntity(); return e.scene.entityCount(); }\n";
    }
    Load(source);
    for (const Case& c : cases)
    {
        scene::Scene owner(core::DefaultAllocator(), "Main");
        for (i32 i = 0; i < c.engine; ++i)
            owner.CreateEntity(core::StringView());
        // The script needs some entity to reach its scene. A scene without engine entities gets
        // one extra here, and the final check adds 1 to the expected count for it.
        const scene::EntityHandle first = c.engine > 0 ? owner.FirstRoot() : owner.CreateEntity("first");
        const i32 before = owner.EntityCount();
        sink.messages.clear();
        core::Result<core::Variant> made = Call(("make" + std::to_string(c.calls)).c_str(), core::Variant(script::MakeEntity(&owner, first)));
        if (c.refused)
        {
            EXPECT_FALSE(made) << c.calls;
            EXPECT_EQ(sink.messages, std::vector<std::string>{"'createEntity' refused: it is over its cap"}) << c.calls;
        }
        else
        {
            // With no engine entities and 1000 calls, before is 1 and the script reports 1001.
            ASSERT_TRUE(made) << c.calls << (sink.messages.empty() ? "" : sink.messages[0]);
            EXPECT_EQ(made.Value().Get<i32>(), before + c.calls) << c.calls;
        }
        EXPECT_EQ(owner.EntityCount(), c.engine > 0 ? c.count : c.count + 1) << c.calls;
    }
}

TEST_F(AngelScriptBindingTest, EachScriptsSendsAndEmitsHoldTheirOwnShare)
{
    // Two scripts (caller numbers 1 and 2, as the behaviour system marks them) call Entity.send and
    // SceneEvents.emit in loops: the flooding one's are cut at its share, the honest one's all stay.
    script::ScriptRunServices services;
    // Answers for the one service id that belongs to ScriptRunServices and returns null for
    // others. The calls find the message hook and the current caller number through this object.
    context->SetServiceResolver([&](u64 id) -> void* { return id == core::TypeInfoOf<script::ScriptRunServices>()->id ? &services : nullptr; });
    // Below, at and past the limits: the last loop emits 1000 more events than one emitter may
    // hold.
    const usize floods[] = {10, 1000, core::EventBus::kMaxEmitterEvents + 1000};
    std::string source;
    for (usize flood : floods)
    {
        const std::string n = std::to_string(flood);
        source += "void flood" + n + "(Entity e) { for (uint i = 0; i < " + n + "; ++i) { e.send(\"Flood\"); e.scene.events.emit(\"Flood\"); } }\n";
    }
    source += "void honest(Entity e) { for (int i = 0; i < 10; ++i) { e.send(\"Opened\"); e.scene.events.emit(\"Opened\"); } }\n";
    Load(source);
    for (usize flood : floods)
    {
        core::RuntimeObject game(core::DefaultAllocator(), "Game");
        scene::Scene owner(core::DefaultAllocator(), "Main");
        // The game object is set before the script systems are created, and its event bus is the
        // one the test subscribes to and drains.
        owner.SetGame(&game);
        script::CreateScriptSceneSystems(&owner);
        script::BehaviorSystem* behaviours = owner.GetSystem<script::BehaviorSystem>();
        // Passes on services.caller, which CallerScope sets around each call. That number is how
        // the queue knows whose share a message counts against.
        services.messageHook = [&](scene::Scene*, scene::EntityHandle entity, core::StringView name, core::Span<core::Variant> payload) {
            behaviours->QueueScriptMessage(entity, name, payload, services.caller);
        };
        const core::Variant crate(script::MakeEntity(&owner, owner.CreateEntity("crate")));
        int heard[2] = {};
        game.Events().Subscribe(script::EventChannel("Flood"), [&heard](const core::Variant&) { ++heard[0]; });
        game.Events().Subscribe(script::EventChannel("Opened"), [&heard](const core::Variant&) { ++heard[1]; });
        {
            // The braces end the scope right after the call, so the next script runs under its own
            // number.
            script::CallerScope caller(services, 1);
            ASSERT_TRUE(Call(("flood" + std::to_string(flood)).c_str(), crate)) << (sink.messages.empty() ? "" : sink.messages[0]);
        }
        {
            script::CallerScope caller(services, 2);
            ASSERT_TRUE(Call("honest", crate)) << (sink.messages.empty() ? "" : sink.messages[0]);
        }
        // Nothing here updates the scene, so the messages stay queued and can be counted: a flood
        // of 10 leaves 20, and a flood past the cap leaves the cap plus the honest ten.
        EXPECT_EQ(behaviours->QueuedMessageCount(), std::min(flood, script::BehaviorSystem::kMessageQueueCap) + 10) << flood;
        // Emitted events wait in the bus until they are drained, so the counters below are read
        // after this call.
        game.Events().Drain();
        EXPECT_EQ(heard[0], static_cast<int>(std::min(flood, core::EventBus::kMaxEmitterEvents))) << flood;
        EXPECT_EQ(heard[1], 10) << flood;
        // The hook captured this round's scene systems by reference, while services lives on into
        // the next round. Clearing it keeps it from referring to objects that are gone once the
        // loop body ends.
        services.messageHook = nullptr;
    }
}

TEST_F(AngelScriptBindingTest, SixteenFloodingScriptsLeaveAnHonestOnesSendsAndEmitsWhole)
{
    // Scripts of caller numbers 1 to 16 each send and emit past their share, filling the message
    // queue's and the event bus's totals; script 17's ten sends and emits still all stay, taking
    // the room of the flooders' latest ones.
    script::ScriptRunServices services;
    context->SetServiceResolver([&](u64 id) -> void* { return id == core::TypeInfoOf<script::ScriptRunServices>()->id ? &services : nullptr; });
    Load("void flood(Entity e) { for (int i = 0; i < 5000; ++i) { e.send(\"Flood\"); e.scene.events.emit(\"Flood\"); } }\n"
         "void honest(Entity e) { for (int i = 0; i < 10; ++i) { e.send(\"Opened\"); e.scene.events.emit(\"Opened\"); } }\n");
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    scene::Scene owner(core::DefaultAllocator(), "Main");
    owner.SetGame(&game);
    script::CreateScriptSceneSystems(&owner);
    script::BehaviorSystem* behaviours = owner.GetSystem<script::BehaviorSystem>();
    services.messageHook = [&](scene::Scene*, scene::EntityHandle entity, core::StringView name, core::Span<core::Variant> payload) {
        behaviours->QueueScriptMessage(entity, name, payload, services.caller);
    };
    const core::Variant crate(script::MakeEntity(&owner, owner.CreateEntity("crate")));
    // Sixteen callers with 5000 sends and emits apiece are enough to bring both totals to their
    // caps, which the two checks after the loop confirm.
    for (u64 flooder = 1; flooder <= 16; ++flooder)
    {
        script::CallerScope caller(services, flooder);
        ASSERT_TRUE(Call("flood", crate)) << (sink.messages.empty() ? "" : sink.messages[0]);
    }
    EXPECT_EQ(behaviours->QueuedMessageCount(), script::BehaviorSystem::kMessageTotalCap);
    EXPECT_EQ(game.Events().EmittedCount(), core::EventBus::kMaxEmittedEvents);
    {
        script::CallerScope caller(services, 17);
        ASSERT_TRUE(Call("honest", crate)) << (sink.messages.empty() ? "" : sink.messages[0]);
    }
    // The totals are already full, so ten new entries from script 17 fit only if ten others leave.
    // That the totals then stay at their caps while 17 has all ten shows this exchange.
    EXPECT_EQ(behaviours->QueuedMessageCountFrom(17), 10u);
    EXPECT_EQ(behaviours->QueuedMessageCount(), script::BehaviorSystem::kMessageTotalCap);
    EXPECT_EQ(game.Events().EmittedCountFrom(17), 10u);
    EXPECT_EQ(game.Events().EmittedCount(), core::EventBus::kMaxEmittedEvents);
    services.messageHook = nullptr;
}

TEST_F(AngelScriptBindingTest, AComponentIsABoxThatGoesWhenItsComponentIsRemoved)
{
    scene::Scene owner(core::DefaultAllocator(), "Main");
    auto* storage = owner.CreateSystem<ShieldStorage>();
    scene::EntityHandle handle = owner.CreateEntity("Guard");
    core::Variant entity(script::MakeEntity(&owner, handle));
    // arm writes through the box from addTo and reads through the one from of, so both must lead
    // to the same component. The global handle keeps the box alive between calls, after the
    // component itself has been removed.
    Load("Shield@ kept;\n"
         "float arm(Entity e)\n{\n  @kept = Shield::addTo(e);\n  kept.strength = 7;\n  return Shield::of(e).strength;\n}\n"
         "bool drop(Entity e) { return Shield::removeFrom(e); }\n"
         "bool valid() { return kept.isValid(); }\n"
         "float read() { return kept.strength; }\n");
    EXPECT_EQ(Call("arm", entity).Value().Get<f32>(), 7.0f);
    ASSERT_NE(storage->Get(handle), nullptr);
    EXPECT_EQ(storage->Get(handle)->strength, 7.0f);
    EXPECT_TRUE(Call("valid").Value().Get<bool>());
    EXPECT_TRUE(Call("drop", entity).Value().Get<bool>());
    // The box still exists and the handle is not null, yet it answers that its component is gone.
    // A script can ask this without raising an exception.
    EXPECT_FALSE(Call("valid").Value().Get<bool>());
    sink.messages.clear();
    // Reading a field of such a box does raise. The uncaught exception ends the script call, which
    // returns Internal and reports the reason to the sink.
    EXPECT_EQ(Call("read").Error(), core::ErrorCode::Internal);
    EXPECT_EQ(sink.messages, std::vector<std::string>{"the object is gone (destroyed, or a component no longer on its entity)"});
}

TEST_F(AngelScriptBindingTest, ARefusingSetterKeepsItsValueAndRaisesThatItFailed)
{
    // The negated return marks the catch path. With -3 the setter refuses, g.level is still 2 and
    // the script returns -2; with 5 the assignment works and it returns 5.
    Load("float set(float level)\n{\n  Gauge g;\n  g.level = 2;\n  try { g.level = level; } catch { return -g.level; }\n  return g.level;\n}\n"
         "float uncaught()\n{\n  Gauge g;\n  g.level = -1;\n  return g.level;\n}\n");
    EXPECT_EQ(Call("set", core::Variant(5.0f)).Value().Get<f32>(), 5.0f);
    EXPECT_EQ(Call("set", core::Variant(-3.0f)).Value().Get<f32>(), -2.0f);
    EXPECT_EQ(Call("uncaught").Error(), core::ErrorCode::Internal);
    // The sink was not cleared in this test, so the single message also shows that the failure
    // caught in set was not reported.
    EXPECT_EQ(sink.messages, std::vector<std::string>{"'level' failed"});
}

TEST_F(AngelScriptBindingTest, ValuesCrossNativeCallsExactlyAndEnumsArriveAsUnsignedWords)
{
    Load("int64 wide() { return Gauge::take64(9007199254740993); }\n"
         "void mode() { Gauge::keepMode(Mode(-1)); }\n"
         "int on() { return Mode::On; }\n");
    // 2^53 + 1 has no exact double: 64-bit integers never pass through one.
    EXPECT_EQ(Call("wide").Value().Get<i64>(), 9007199254740993ll);
    ASSERT_TRUE(Call("mode"));
    // Mode(-1) is the 32-bit word with all bits set. Read as unsigned it is 4294967295, not -1, so
    // native code that takes an enum as i64 must not expect a negative number.
    EXPECT_EQ(Gauge::Last().Get<i64>(), 4294967295ll);
    EXPECT_EQ(Call("on").Value().Get<i32>(), 1);
}

TEST(AngelScriptBindingArity, AMethodOfSeventeenParametersIsNotBoundAndLoggedOnce)
{
    // Registered before the backend exists, so the message is caught at whichever step the binding
    // logs it.
    LogLines log;
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    backend->AddType(GaugeType());
    // The type is added twice and two contexts are made below. None of these repeats may bind the
    // type or log the message again.
    backend->AddType(GaugeType());
    ASSERT_TRUE(backend->CreateContext());
    ASSERT_TRUE(backend->CreateContext());
    EXPECT_EQ(log.Count("Error Script: AngelScript: Gauge.sum17 takes 17 parameters, more than the 16 a call carries; not bound"), 1u);
    auto& angel = static_cast<angel::AngelBackend&>(*backend);
    // Static methods are registered as global functions in a namespace named after their type, and
    // a search by declaration looks in the default namespace. It is set back afterwards because it
    // is state of the engine.
    angel.Engine()->SetDefaultNamespace("Gauge");
    EXPECT_EQ(angel.Engine()->GetGlobalFunctionByDecl("int64 take64(int64)") != nullptr, true);
    angel.Engine()->SetDefaultNamespace("");
}

TEST(AngelScriptBindingLate, ATypeAddedAfterTheFirstContextIsUsableByTheNextScript)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    // Comes after CreateContext, so the existing context has to pick the type up at its next
    // LoadSource.
    backend->AddType(WideType());
    Sink sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("float f() { Wide w; w.bump(2); return w.a; }\n", "Late.as", {}), core::ErrorCode::Ok)
        << (sink.messages.empty() ? "" : sink.messages[0]);
    EXPECT_EQ(context->CallFunction("f", {}).Value().Get<f32>(), 2.0f);
}

TEST(AngelScriptModules, EachLoadIsAModuleAndARedefinedClassGoesWithItsLastObject)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    auto& angel = static_cast<angel::AngelBackend&>(*backend);
    // Lists the engine's modules in index order. The names seen below hold the context's number
    // and the number of the load, so ctx0:1 is the second load of the first context.
    auto modules = [&] {
        std::vector<std::string> names;
        for (angel::asUINT i = 0; i < angel.Engine()->GetModuleCount(); ++i)
            names.push_back(angel.Engine()->GetModuleByIndex(i)->GetName());
        return names;
    };
    ASSERT_EQ(context->LoadSource("class Probe { int v = 1; }\nint f() { return 1; }\n", "A.as", {}), core::ErrorCode::Ok);
    // This object keeps the first Probe class in use, which is why the first module is still
    // listed after the second load.
    core::Ref<script::ScriptObject> old = context->Instantiate("Probe", {});
    ASSERT_TRUE(old);
    // A live object of the first load does not keep the next load from building.
    ASSERT_EQ(context->LoadSource("class Probe { int v = 2; }\nint f() { return 2; }\n", "A.as", {}), core::ErrorCode::Ok);
    EXPECT_EQ(modules(), (std::vector<std::string>{"ctx0:0", "ctx0:1"}));
    EXPECT_EQ(context->CallFunction("f", {}).Value().Get<i32>(), 2);
    core::Ref<script::ScriptObject> fresh = context->Instantiate("Probe", {});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetField("v").Value().Get<i32>(), 2);
    // The old object keeps the field of the class it was made from, while a new Probe gets the new
    // class with v = 2.
    EXPECT_EQ(old->GetField("v").Value().Get<i32>(), 1);
    // Drops the last object of the first load. Its module goes with it, and ctx0:1 stays.
    old.Reset();
    EXPECT_EQ(modules(), std::vector<std::string>{"ctx0:1"});

    // Sources without classes keep their modules; the newest function is found first.
    ASSERT_EQ(context->LoadSource("int g() { return 3; }\n", "B.as", {}), core::ErrorCode::Ok);
    // Replacing g does not remove the module of the first g: there is no class whose last object
    // could release it. Both modules stay listed, and the call must reach the newer function,
    // which returns 4.
    ASSERT_EQ(context->LoadSource("int g() { return 4; }\n", "B.as", {}), core::ErrorCode::Ok);
    EXPECT_EQ(modules(), (std::vector<std::string>{"ctx0:1", "ctx0:2", "ctx0:3"}));
    EXPECT_EQ(context->CallFunction("g", {}).Value().Get<i32>(), 4);
}

TEST(AngelScriptHeap, AnAllocationPastTheCapFailsWhileSmallerOnesSucceedAndFreeingRestoresTheRoom)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    Sink sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("uint make(uint n) { array<uint8> a(n); return a.length(); }\n", "Heap.as", {}), core::ErrorCode::Ok);
    // make takes one parameter. A call without arguments finds no function that fits and returns
    // NotFound.
    ASSERT_EQ(context->CallFunction("make", {}).Error(), core::ErrorCode::NotFound);
    auto make = [&](u32 n) {
        core::Variant size(n);
        return context->CallFunction("make", core::Span<core::Variant>(&size, 1));
    };
    // Runs once before the heap use is read below, so what a first call allocates and keeps is
    // already part of the starting amount.
    ASSERT_TRUE(make(16));
    script::ScriptLimits limits = backend->Limits();
    // Sets the cap 4 MiB above the present use, so the sizes below are measured against a known
    // amount of room: 8 MiB cannot fit, 1 MiB and 3 MiB can.
    limits.memoryBytes = angel::ScriptHeapUsedBytes() + (4u << 20);
    backend->SetLimits(limits);
    // Script arrays come from the same capped heap as everything else the library takes.
    EXPECT_EQ(make(8u << 20).Error(), core::ErrorCode::Internal);
    EXPECT_EQ(make(1u << 20).Value().Get<u32>(), 1u << 20);
    // Made twice on purpose. Two arrays of 3 MiB need 6 MiB, more than the room of 4, so the
    // second call succeeds only because the first array was freed on return.
    EXPECT_EQ(make(3u << 20).Value().Get<u32>(), 3u << 20);
    EXPECT_EQ(make(3u << 20).Value().Get<u32>(), 3u << 20);
    // Puts the default limits back before the test ends. The heap's use is read through a free
    // function and not from this backend, so the cap should not be left lowered.
    backend->SetLimits(script::ScriptLimits());
}

namespace
{
    // A backend over the fixture types only (and the core types they use).
    core::Ref<script::ScriptBackend> FixtureBackend()
    {
        rtti::core::EnsureTypesRegistered();
        core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
        // A short, fixed list keeps the generated declarations small and independent of which
        // other types the process has registered.
        for (const core::TypeInfo* type : {core::TypeInfoOf<core::Float3>(), ShieldType(), WideType(), GaugeType()})
            backend->AddType(type);
        return backend;
    }
} // namespace

TEST(AngelScriptDeclarations, TheDeclarationFileIsWhatTheEngineBound)
{
    core::Ref<script::ScriptBackend> backend = FixtureBackend();
    // A context is made before the declarations are written, since the text describes what the
    // engine has bound. The context itself is not needed and is released at once.
    ASSERT_TRUE(backend && backend->CreateContext());
    script::ScriptBackend::Declarations declarations = backend->WriteDeclarations();
    EXPECT_EQ(Str(declarations.fileName.View()), "as.predefined");
    const std::string text = Str(declarations.text.View());
    const std::string path = std::string(ANGELSCRIPT_GOLDEN_DIR) + "/as.predefined";
    const char* update = std::getenv("ANGELSCRIPT_UPDATE_GOLDEN");
    // With the variable set to exactly "1" the file is written first and then read back, so the
    // comparison below cannot fail in that run. Both streams are binary, so line ends are compared
    // as they are stored.
    if (update != nullptr && std::string(update) == "1")
        std::ofstream(path, std::ios::binary) << text;
    std::ifstream in(path, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    // An unreadable file reads as empty text. This stops with a clear message instead of a long
    // difference against nothing.
    ASSERT_FALSE(expected.str().empty()) << path << " is missing (ANGELSCRIPT_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(text, expected.str());
}

// A namespace of two parts opens two blocks and closes both before the section's blank line.
TEST(AngelScriptDeclarations, ANestedNamespaceOpensAndClosesEachPart)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    auto& angel = static_cast<angel::AngelBackend&>(*backend);
    // The engine keeps the address of a global property, not a copy, so the variable has to
    // outlive the engine.
    static int depth = 0;
    // The engine's registration calls return a negative number on failure. The namespace applies
    // to what is registered after it, and it is reset below so that later registrations land in
    // the global one.
    ASSERT_GE(angel.Engine()->SetDefaultNamespace("Outer::Inner"), 0);
    ASSERT_GE(angel.Engine()->RegisterGlobalProperty("int depth", &depth), 0);
    ASSERT_GE(angel.Engine()->SetDefaultNamespace(""), 0);
    const std::string text = Str(backend->WriteDeclarations().text.View());
    EXPECT_NE(text.find("namespace Outer\n{\nnamespace Inner\n{\nint depth;\n}\n}\n\n"), std::string::npos) << text;
}

TEST(AngelScriptDeclarations, TheApiDescriptionListsPropertiesMethodsAndOperators)
{
    core::Ref<script::ScriptBackend> backend = FixtureBackend();
    ASSERT_TRUE(backend && backend->CreateContext());
    core::Array<script::ScriptApiType> api = backend->DescribeApi();
    std::vector<std::string> rows;
    for (const script::ScriptApiType& type : api)
    {
        if (Str(type.name.View()) != "Float3" && Str(type.name.View()) != "Gauge" && Str(type.name.View()) != "Shield")
            continue;
        // A row is the kind, then the static and read-only flags as two digits, the name and the
        // detail. "0 10 Add" is thus a static method that is not read-only; the rows below show
        // kind 1 for properties and 3 for operators.
        for (const script::ScriptApiMember& member : type.members)
            rows.push_back(std::to_string(member.kind) + " " + std::to_string(member.isStatic) + std::to_string(member.readOnly) + " " +
                           Str(member.name.View()) + " | " + Str(member.detail.View()));
    }
    auto has = [&](const std::string& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); };
    struct Case
    {
        const char* row;
    };
    for (Case expected : {
             Case{"1 00 x | Float3.x"},
             Case{"0 10 Add | Float3 Float3::Add(const Float3 &in a, const Float3 &in b)"},
             Case{"3 00 + | Float3 + Float3 -> Float3 (and +=)"},
             Case{"0 10 MulScalar | Float3 Float3::MulScalar(const Float3 &in, float)"},
             Case{"3 00 * | Float3 * float -> Float3 (and *=)"},
             Case{"3 00 -x | -Float3 -> Float3"},
             Case{"3 00 == | Float3 == Float3 -> bool"},
             Case{"1 00 level | Gauge.level"},
             Case{"0 10 take64 | int64 Gauge::take64(int64 value)"},
             Case{"1 00 strength | Shield.strength"},
         })
        EXPECT_TRUE(has(expected.row)) << expected.row;
    // A method of seventeen parameters is not described.
    for (const std::string& row : rows)
        EXPECT_EQ(row.find("sum17"), std::string::npos) << row;
}

TEST_F(AngelScriptBindingTest, ScriptArraysCrossAsElementValuesAndNestedOnesAreNotMarshaled)
{
    // sum checks the length and all the elements at once: 3 * 100 + 0 + 10 + 20 = 330. nested
    // calls the method whose result is a list of lists.
    Load("void keep() { array<int> a = {1, 2, 3}; Gauge::keepList(a); }\n"
         "int sum() { array<int>@ l = Gauge::list(); return l.length() * 100 + l[0] + l[1] + l[2]; }\n"
         "bool nested() { return Gauge::outer() is null; }\n");
    ASSERT_TRUE(Call("keep"));
    // The script array arrives as an array of variants, one per element, and not as a reference to
    // the script's own object. It can therefore be read after the function that made it has
    // returned.
    const core::Array<core::Variant>* kept = Gauge::Last().TryGet<core::Array<core::Variant>>();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->Size(), 3u);
    EXPECT_EQ((*kept)[0].Get<i32>(), 1);
    EXPECT_EQ((*kept)[2].Get<i32>(), 3);
    EXPECT_EQ(Call("sum").Value().Get<i32>(), 330);
    // Created only now, so it counts the two calls below. Two calls must give two warnings: this
    // one is repeated, unlike the arity message that is logged once.
    LogLines log;
    EXPECT_TRUE(Call("nested").Value().Get<bool>());
    EXPECT_TRUE(Call("nested").Value().Get<bool>());
    EXPECT_EQ(log.Count("Warning Script: nested container return (array of arrays) is not marshaled"), 2u);
}

TEST_F(AngelScriptBindingTest, AHandleToAPlainValueIsExplainedAndANinthReturnedContextIsReleased)
{
    // Calls LoadSource directly because Load treats a refused source as a test failure.
    EXPECT_EQ(context->LoadSource("void f() { Float3@ v; }\n", "Handle.as", {}), core::ErrorCode::InvalidArgument);
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_NE(sink.messages[0].find("Object handle is not supported for this type (Float3, Color, Guid, Entity, Scene and the "
                                    "other plain types are values"),
              std::string::npos)
        << sink.messages[0];

    // All nine are requested before one is returned, so the pool cannot hand the same context out
    // twice. On return it keeps eight and lets the ninth go.
    std::vector<AngelScript::asIScriptContext*> contexts;
    for (int i = 0; i < 9; ++i)
        contexts.push_back(Angel().Engine()->RequestContext());
    for (AngelScript::asIScriptContext* taken : contexts)
        Angel().Engine()->ReturnContext(taken);
    EXPECT_EQ(Angel().PooledContextCount(), 8u);
}

TEST_F(AngelScriptBindingTest, AScriptAddsNoElementPastTheContainerCapAndARefusedAddInsertsNothing)
{
    constexpr u64 kCap = script::kMaxScriptContainerElements;
    Load("Path@ path = Path();\n"
         "void fill(uint n) { for (uint i = 0; i < n; ++i) path.points_add().x = 1; }\n"
         "uint held() { return path.points_count(); }\n"
         "void reset() { @path = Path(); }\n");
    struct Case
    {
        u64 adds;
        u64 count;
        bool refused;
    };
    // With the cap plus one, the last add is refused and the count stays at the cap, which shows
    // that the refusal comes before the insertion. The cap itself is still allowed.
    for (const Case& c : {Case{10, 10, false}, Case{1000, 1000, false}, Case{kCap, kCap, false}, Case{kCap + 1, kCap, true},
                          Case{kCap + 1000, kCap, true}})
    {
        sink.messages.clear();
        const core::Result<core::Variant> filled = Call("fill", core::Variant(u32(c.adds)));
        EXPECT_EQ(filled.HasValue(), !c.refused) << c.adds;
        if (c.refused)
        {
            EXPECT_EQ(sink.messages, std::vector<std::string>{"'points_add' refused: it is over its cap"}) << c.adds;
        }
        EXPECT_EQ(Call("held").Value().Get<u32>(), c.count) << c.adds;
        // The path is a global of the script and keeps its points from call to call, so each case
        // needs a new one.
        ASSERT_TRUE(Call("reset").HasValue());
    }
}

TEST_F(AngelScriptBindingTest, AnEmbeddedArrayIsEditedInPlaceAndReadingPastItsEndRaises)
{
    // fill adds two points and sets one field of each, then z of the first: 2 * 100 + 1 + 2 + 3 =
    // 206. The functions share the global path, so they must be called in the order below.
    Load("Path@ path = Path();\n"
         "float fill()\n{\n  path.points_add().x = 1;\n  path.points_add().y = 2;\n"
         "  path.points_at(0).z = 3;\n  return path.points_count() * 100 + path.points_at(0).x + path.points_at(1).y + path.points_at(0).z;\n}\n"
         "float past() { return path.points_at(path.points_count()).x; }\n"
         "uint removed() { path.points_removeAt(0); return path.points_count(); }\n"
         "float moved() { path.points_add().x = 5; path.points_move(1, 0); return path.points_at(0).x * 10 + path.points_at(1).x; }\n");
    EXPECT_EQ(Call("fill").Value().Get<f32>(), 206.0f);
    // The count itself is the first index past the end. For points, which have a value form, this
    // raises an exception, whereas paths_at in the next test returns null.
    EXPECT_EQ(Call("past").Error(), core::ErrorCode::Internal);
    EXPECT_EQ(sink.messages, std::vector<std::string>{"index out of range"});
    EXPECT_EQ(Call("removed").Value().Get<u32>(), 1u);
    // The point appended last moves to the front.
    EXPECT_EQ(Call("moved").Value().Get<f32>(), 50.0f);
}

// An embedded structure property of an engine object is its member: edits through it stay in
// the object.
TEST_F(AngelScriptBindingTest, AnEmbeddedStructureOfAnEngineObjectIsEditedInPlace)
{
    // The shared Route may hold points from earlier work in this process, and the counts below
    // assume an empty one.
    SharedRoute().path.points.clear();
    Load("uint edited()\n{\n  Gauge::route().path.points_add().x = 4;\n  Gauge::route().path.points_add();\n"
         "  return Gauge::route().path.points_count() * 10 + uint(Gauge::route().path.points_at(0).x);\n}\n");
    core::Result<core::Variant> edited = Call("edited");
    ASSERT_TRUE(edited) << (sink.messages.empty() ? "" : sink.messages[0]);
    // Two points and x = 4 in the first: 2 * 10 + 4. Each Gauge::route() in the script fetches the
    // object again, so the sum is right only if the edits were made in the object itself.
    EXPECT_EQ(edited.Value().Get<u32>(), 24u);
    ASSERT_EQ(SharedRoute().path.points.size(), 2u);
    EXPECT_EQ(SharedRoute().path.points[0].x, 4.0f);
    SharedRoute().path.points.clear();

    // Elements with no value form are handed out in place; past the end there is none, and no
    // exception.
    SharedRoute().paths.clear();
    Load("uint throughElements()\n{\n  Gauge::route().paths_add();\n  Gauge::route().paths_at(0).points_add().x = 7;\n"
         "  return Gauge::route().paths_count() * 10 + Gauge::route().paths_at(0).points_count();\n}\n"
         "bool pastTheEnd() { return Gauge::route().paths_at(Gauge::route().paths_count()) is null; }\n");
    core::Result<core::Variant> through = Call("throughElements");
    ASSERT_TRUE(through) << (sink.messages.empty() ? "" : sink.messages[0]);
    // One path with one point: 1 * 10 + 1.
    EXPECT_EQ(through.Value().Get<u32>(), 11u);
    ASSERT_EQ(SharedRoute().paths.size(), 1u);
    ASSERT_EQ(SharedRoute().paths[0].points.size(), 1u);
    EXPECT_EQ(SharedRoute().paths[0].points[0].x, 7.0f);
    core::Result<core::Variant> past = Call("pastTheEnd");
    ASSERT_TRUE(past) << (sink.messages.empty() ? "" : sink.messages[0]);
    EXPECT_TRUE(past.Value().Get<bool>());
    EXPECT_TRUE(sink.messages.empty());
    SharedRoute().paths.clear();

    // Assigning a value of the script's own to the member writes it into the engine's object.
    Load("void assign()\n{\n  Path@ mine = Path();\n  mine.points_add().x = 9;\n  Path@ member = Gauge::route().path;\n"
         "  member = mine;\n}\n");
    // In the script, member = mine without an @ is a value assignment, so the points are copied
    // into the engine's Path. Writing @member = mine would merely make the handle point at the
    // script's own object.
    ASSERT_TRUE(Call("assign")) << (sink.messages.empty() ? "" : sink.messages[0]);
    ASSERT_EQ(SharedRoute().path.points.size(), 1u);
    EXPECT_EQ(SharedRoute().path.points[0].x, 9.0f);
    SharedRoute().path.points.clear();
}

// A handle handed to a native call belongs to the call: it is released once converted, so a
// box passed many times is freed with its last script reference (the leak check at exit sees one
// left behind).
TEST_F(AngelScriptBindingTest, AHandlePassedToANativeCallIsReleasedByTheCall)
{
    Load("uint measured()\n{\n  Path@ path = Path();\n  path.points_add();\n  uint total = 0;\n"
         "  for (int i = 0; i < 3; i++)\n    total += Gauge::measure(path);\n  return total;\n}\n");
    core::Result<core::Variant> measured = Call("measured");
    ASSERT_TRUE(measured) << (sink.messages.empty() ? "" : sink.messages[0]);
    // The path has one point and is measured three times. The handle must still work on the third
    // call, so the call may release its own reference but not the script's.
    EXPECT_EQ(measured.Value().Get<u32>(), 3u);
}

// Engine code calling a script function hands a boxed value to a parameter by value as a copy
// the function may change, to an input reference and to a handle; a value of another type
// reaches neither of the first two.
TEST_F(AngelScriptBindingTest, ABoxedValueReachesParametersByValueReferenceAndHandle)
{
    Load("Path make() { Path p; p.points_add(); p.points_add(); return p; }\n"
         "uint grow(Path p) { p.points_add(); return p.points_count(); }\n"
         "uint read(Path &in p) { return p.points_count(); }\n"
         "uint held(Path@ p) { return p.points_count(); }\n");
    core::Result<core::Variant> made = Call("make");
    ASSERT_TRUE(made);
    EXPECT_EQ(Call("grow", made.Value()).Value().Get<u32>(), 3u);
    // The repeat gives 3 again and not 4, because each call adds its point to a fresh copy of the
    // two-point path.
    EXPECT_EQ(Call("grow", made.Value()).Value().Get<u32>(), 3u) << "the caller's value is not changed";
    EXPECT_EQ(Call("read", made.Value()).Value().Get<u32>(), 2u);
    EXPECT_EQ(Call("held", made.Value()).Value().Get<u32>(), 2u);
    EXPECT_TRUE(sink.messages.empty()) << sink.messages[0];
    // A value of another type is not read as a Path: the parameter stays null.
    EXPECT_EQ(Call("grow", core::Variant(i32(3))).Error(), core::ErrorCode::Internal);
    EXPECT_EQ(Call("read", core::Variant(core::Float3{})).Error(), core::ErrorCode::Internal);
    // One message per failed call. The functions do start, and they fail when they use the null
    // parameter.
    EXPECT_EQ(sink.messages.size(), 2u);
}

TEST_F(AngelScriptBindingTest, AFunctionHandedToTheEngineIsADelegateUntilItsContextGoes)
{
    // A context of its own, so that the test can drop it at the end while the fixture's backend
    // keeps running.
    core::Ref<script::ScriptContext> other = backend->CreateContext();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->LoadSource("double twice(double x) { return x * 2; }\n"
                                "class Counter { int n = 0; double add(double x) { n++; return x + n; } }\n"
                                "Counter counter;\n"
                                "void give() { Gauge::hold(@twice); }\n"
                                "void giveMethod() { Gauge::hold(ScriptDelegate(counter.add)); }\n"
                                // An int parameter before the handle's temporary leaves it off an
                                // 8-byte boundary.
                                "int giveAfter(int n) { Gauge::hold(@twice); return n; }\n",
                                "Delegates.as", {}),
              core::ErrorCode::Ok);
    // Returns a counted reference, so the delegate survives a later write to Gauge::Last(). The
    // held object comes as a bare address without a type: it has to be cast to RefCounted first,
    // and dynamic_cast then finds the delegate interface or yields null.
    auto held = [] {
        auto* counted = static_cast<core::RefCounted*>(Gauge::Last().HeldObject());
        return core::Ref<script::IScriptDelegate>(dynamic_cast<script::IScriptDelegate*>(counted));
    };
    ASSERT_TRUE(other->CallFunction("give", {}));
    EXPECT_EQ(Gauge::Last().Type(), core::TypeInfoOf<script::IScriptDelegate>());
    core::Ref<script::IScriptDelegate> function = held();
    ASSERT_TRUE(function);
    core::Variant x(21.0);
    EXPECT_EQ(function->Invoke(core::Span<core::Variant>(&x, 1)).Value().Get<f64>(), 42.0);
    // Handed over from a function with an int parameter, the handle reads the same.
    core::Variant seven(i32(7));
    ASSERT_TRUE(other->CallFunction("giveAfter", core::Span<core::Variant>(&seven, 1)));
    core::Ref<script::IScriptDelegate> after = held();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Invoke(core::Span<core::Variant>(&x, 1)).Value().Get<f64>(), 42.0);
    after = {};
    // A method handle calls the method on its object.
    ASSERT_TRUE(other->CallFunction("giveMethod", {}));
    core::Ref<script::IScriptDelegate> method = held();
    ASSERT_TRUE(method);
    // The method raises n before it adds: 21 + 1 = 22, then 21 + 2 = 23. The second result shows
    // that both calls reach the same Counter.
    EXPECT_EQ(method->Invoke(core::Span<core::Variant>(&x, 1)).Value().Get<f64>(), 22.0);
    EXPECT_EQ(method->Invoke(core::Span<core::Variant>(&x, 1)).Value().Get<f64>(), 23.0);
    // Empties the shared slot. From here on function and method are the references this test still
    // holds to the delegates.
    Gauge::Last() = core::Variant();
    // Once the context that made them is gone, the delegates answer Internal.
    other.Reset();
    EXPECT_EQ(function->Invoke(core::Span<core::Variant>(&x, 1)).Error(), core::ErrorCode::Internal);
    EXPECT_EQ(method->Invoke(core::Span<core::Variant>(&x, 1)).Error(), core::ErrorCode::Internal);
}

TEST_F(AngelScriptBindingTest, TheDebuggerOpensTheFieldsOfAStructuredLocalUntilTheNextResume)
{
    Load("float f()\n{\n  Float3 v(1, 2, 3);\n  float k = 4;\n  return v.x + k;\n}\n");
    script::OwnedDebugger owned = backend->CreateDebugger();
    ASSERT_NE(owned.debugger, nullptr);
    owned.debugger->AddBreakpoint("Binding.as", 5);
    // The stop at the breakpoint ends this call with Internal, and the debugger can look at the
    // halted script afterwards.
    EXPECT_EQ(Call("f").Error(), core::ErrorCode::Internal);
    u64 opened = 0;
    for (const script::DebugVariable& local : owned.debugger->Locals(0))
    {
        // The id of v opens its fields. An id of 0 means there is nothing to open, as for the
        // plain number k.
        if (Str(local.name.View()) == "v")
            opened = local.childrenId;
        if (Str(local.name.View()) == "k")
        {
            EXPECT_EQ(local.childrenId, 0u);
        }
    }
    ASSERT_NE(opened, 0u);
    std::vector<std::string> fields;
    for (const script::DebugVariable& field : owned.debugger->Children(opened))
        fields.push_back(Str(field.name.View()) + ":" + Str(field.type.View()) + "=" + Str(field.value.View()));
    EXPECT_EQ(fields, (std::vector<std::string>{"x:float=1", "y:float=2", "z:float=3"}));
    owned.debugger->Continue();
    // Ids are good for one stop. After Continue the old id yields an empty list and not the fields
    // of some later state.
    EXPECT_TRUE(owned.debugger->Children(opened).IsEmpty());
    script::DestroyDebugger(owned);
}

TEST(AngelScriptDelegateShapes, ARefusedShapeIsReportedOnceAndTheOthersStillDeclare)
{
    // The shapes are registered before the backend is created, since the context declares them.
    // The broken one, which names an unknown type, stands between two good ones, so the script
    // below shows that shapes on both sides of it were declared.
    script::RegisterScriptDelegateSignature("void OnHit(float force)");
    script::RegisterScriptDelegateSignature("void Broken(Missing m)");
    script::RegisterScriptDelegateSignature("bool Accept(const string &in name, int count)");
    LogLines log;
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(log.Count("Error Script: the delegate shape 'void Broken(Missing m)' did not declare"), 1u);
    Sink sink;
    context->SetDiagnosticSink(&sink);
    // The engine still builds, with the shapes it accepted.
    ASSERT_EQ(context->LoadSource("bool yes(const string &in n, int c) { return c > 0; }\n"
                                  "bool check() { Accept@ a = @yes; OnHit@ h = null; return a(\"x\", 1); }\n",
                                  "Shapes.as", {}),
              core::ErrorCode::Ok)
        << (sink.messages.empty() ? "" : sink.messages[0]);
    EXPECT_TRUE(context->CallFunction("check", {}).Value().Get<bool>());
}

namespace
{
    // Number methods go through their typed entries: mixed widths (eight-byte arguments take two
    // dwords), bools, members and results of every kind.
    struct Tally
    {
        i64 total = 0;
        // Pairs an eight-byte argument with a bool after it, so a wrong step over the first would
        // spoil the second. It returns the new total, not the amount added.
        i64 Add(i64 by, bool twice)
        {
            total += twice ? 2 * by : by;
            return total;
        }
        // Six parameters of different types and widths, each adding to the sum. If one were read
        // from the wrong place, the result would change.
        static f64 Mix(i8 a, i64 b, f32 c, f64 d, bool e, u16 f) { return f64(a) + f64(b) + f64(c) + d + (e ? 1000.0 : 0.0) + f; }
        static bool Not(bool b) { return !b; }
        // Keeps the low eight bits: 0x1234 becomes 0x34.
        static u8 Low(u32 x) { return u8(x); }
        // note returns nothing, so this is where a test can see that its argument arrived.
        static inline f64 noted = 0.0;
        static void Note(f64 x) { noted = x; }
    };

    const core::TypeInfo* TallyType()
    {
        return core::DescribeValueType<Tally>("rtti::test", "Tally", [](core::TypeBuilder<Tally>& type) {
            type.Property<&Tally::total>("total")
                .Method<&Tally::Add>("add", "by", "twice")
                .Method<&Tally::Mix>("mix", "a", "b", "c", "d", "e", "f")
                .Method<&Tally::Not>("invert", "b")
                .Method<&Tally::Low>("low", "x")
                .Method<&Tally::Note>("note", "x")
                .Constructor<>();
        });
    }
} // namespace

TEST(AngelScriptBindingNumbers, NumberMethodsReadEveryArgumentInPlaceAndReturnTheirOwnType)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    ASSERT_TRUE(backend);
    backend->AddType(TallyType());
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    Sink sink;
    context->SetDiagnosticSink(&sink);
    ASSERT_EQ(context->LoadSource("double mix() { return Tally::mix(-3, 9007199254740993, 0.5f, 0.25, true, 65535); }\n"
                                  "bool no() { return Tally::invert(true); }\n"
                                  "uint8 low() { return Tally::low(0x1234); }\n"
                                  "int64 add() { Tally t; t.add(5, true); return t.add(-1, false) + t.total; }\n"
                                  "void note() { Tally::note(2.5); }\n",
                                  "Numbers.as", {}),
              core::ErrorCode::Ok)
        << (sink.messages.empty() ? "" : sink.messages[0]);
    // The expected value comes from the same C++ function with the same arguments, so rounding of
    // the large integer is equal on both sides and exact equality can be asked for.
    EXPECT_EQ(context->CallFunction("mix", {}).Value().Get<f64>(), Tally::Mix(-3, 9007199254740993ll, 0.5f, 0.25, true, 65535));
    EXPECT_FALSE(context->CallFunction("no", {}).Value().Get<bool>());
    EXPECT_EQ(context->CallFunction("low", {}).Value().Get<u8>(), 0x34);
    // The first add gives 10. The second returns 9 and leaves total at 9, so 9 + 9 = 18; reading
    // total before the call would give 19.
    EXPECT_EQ(context->CallFunction("add", {}).Value().Get<i64>(), 18);
    ASSERT_TRUE(context->CallFunction("note", {}));
    EXPECT_EQ(Tally::noted, 2.5);
}

namespace
{
    class StaticBase : public core::Object
    {
        CORE_REFLECTED_OBJECT(StaticBase, "rtti::test")

    public:
        static i32 Make() { return 7; }
        i32 Size() { return 1; }
    };
    class StaticDerived final : public StaticBase
    {
        CORE_REFLECTED_OBJECT(StaticDerived, "rtti::test")
    };

    void StaticBase::DescribeType(core::TypeBuilder<StaticBase>& type)
    {
        // One static and one instance method, so the test can tell how the derived type treats the
        // two kinds.
        type.Base<core::Object>().Method<&StaticBase::Make>("make").Method<&StaticBase::Size>("size");
    }
    // Names its base and adds nothing of its own, so whatever a script can call on a StaticDerived
    // object comes from the base types.
    void StaticDerived::DescribeType(core::TypeBuilder<StaticDerived>& type) { type.Base<StaticBase>(); }
} // namespace

// A static function is reached through the type that declares it only; instance methods of the
// base are the derived type's too.
TEST(AngelScriptBindingInheritance, StaticsStayWithTheirTypeAndInstanceMethodsAreInherited)
{
    core::Ref<script::ScriptBackend> backend = script::CreateAngelScriptBackend(core::DefaultAllocator());
    backend->AddType(core::TypeInfoOf<StaticBase>());
    backend->AddType(core::TypeInfoOf<StaticDerived>());
    core::Ref<script::ScriptContext> context = backend->CreateContext();
    ASSERT_TRUE(context);
    Sink sink;
    context->SetDiagnosticSink(&sink);
    struct Row
    {
        const char* source;
        core::ErrorCode loaded;
    };
    // The middle row is the rule under test: make is not found under StaticDerived. The rows are
    // loaded into one context, and a refused source does not stop the next one from loading.
    for (const Row& row : {Row{"int f() { return StaticBase::make(); }\n", core::ErrorCode::Ok},
                           Row{"int f() { return StaticDerived::make(); }\n", core::ErrorCode::InvalidArgument},
                           Row{"int f(StaticDerived@ d) { return d.size(); }\n", core::ErrorCode::Ok}})
        EXPECT_EQ(context->LoadSource(row.source, "Inherit.as", {}), row.loaded) << row.source;
}
