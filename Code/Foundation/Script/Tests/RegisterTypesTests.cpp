// The shared binding rules: script names, identifiers, the two uniqueness checks and their
// reports, derived types in their order, and the types a script surface reaches.

#include "ResourceTestSupport.h"
#include "TestSupport.h"

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Script/RegisterTypes.h"
#include "ScriptFacades/Facades.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using resourcetest::LogCapture;

    // These tests never call the bodies; only the signatures count. Three methods are reflected
    // under one script name and differ in parameter count or in being static, and Make adds a
    // static method with no parameters.
    struct Alpha
    {
        i32 a = 0;
        static i32 Make() { return 1; }
        i32 Twice(i32 x) { return 2 * x; }
        i32 TwiceBoth(i32 x, i32 y) { return x + y; }
        static i32 Static(i32 x) { return x; }
    };
    // A separate C++ type that is reflected under Alpha's name, so that a clash comes from the
    // name alone. Its record lists one property and no method or constructor, which also makes it
    // the example of a type that cannot be a root.
    struct OtherAlpha
    {
        i32 b = 0;
    };
    struct InstanceOnly
    {
        i32 d = 0;
        i32 Twice(i32 x) { return 2 * x; }
    };

    struct Aliased
    {
        i32 c = 0;
    };

    // Box and Ball derive from Shape directly and TinyBox derives from Box, so collecting from
    // Shape has to go below the direct children to find all three.
    class Shape : public core::Object
    {
        CORE_REFLECTED_OBJECT(Shape, "scripttest")
    };
    class Box : public Shape
    {
        CORE_REFLECTED_OBJECT(Box, "scripttest")
    };
    class Ball : public Shape
    {
        CORE_REFLECTED_OBJECT(Ball, "scripttest")
    };
    class TinyBox : public Box
    {
        CORE_REFLECTED_OBJECT(TinyBox, "scripttest")
    };

    void Shape::DescribeType(core::TypeBuilder<Shape>& type) { type.Base<core::Object>(); }
    void Box::DescribeType(core::TypeBuilder<Box>& type)
    {
        // The lower-case display name matters: within category "B" it sorts after "Ball", because
        // 'B' is a smaller byte than 'b'. It also leaves "Box" as this type's reflected name only.
        type.Base<Shape>().TypeAttribute("category", core::WideString("B")).TypeAttribute("displayName", core::WideString("box"));
    }
    void Ball::DescribeType(core::TypeBuilder<Ball>& type)
    {
        type.Base<Shape>().TypeAttribute("category", core::WideString("B")).TypeAttribute("displayName", core::WideString("Ball"));
    }
    void TinyBox::DescribeType(core::TypeBuilder<TinyBox>& type)
    {
        // Shows the same text as the reflected name of its base, so a lookup of "Box" has two
        // candidates. Category "A" puts it before its own base in the sorted list.
        type.Base<Box>().TypeAttribute("category", core::WideString("A")).TypeAttribute("displayName", core::WideString("Box"));
    }

    // Three types derived from Crate whose display names differ in case and length only.
    class Crate : public core::Object
    {
        CORE_REFLECTED_OBJECT(Crate, "scripttest")
    };
    class LowerLid : public Crate
    {
        CORE_REFLECTED_OBJECT(LowerLid, "scripttest")
    };
    class UpperLid : public Crate
    {
        CORE_REFLECTED_OBJECT(UpperLid, "scripttest")
    };
    class ShortLid : public Crate
    {
        CORE_REFLECTED_OBJECT(ShortLid, "scripttest")
    };
    // None of the Crate family sets a category, so the display name alone decides their order.
    void Crate::DescribeType(core::TypeBuilder<Crate>& type) { type.Base<core::Object>(); }
    void LowerLid::DescribeType(core::TypeBuilder<LowerLid>& type)
    {
        type.Base<Crate>().TypeAttribute("displayName", core::WideString("lid"));
    }
    void UpperLid::DescribeType(core::TypeBuilder<UpperLid>& type)
    {
        type.Base<Crate>().TypeAttribute("displayName", core::WideString("Lid"));
    }
    void ShortLid::DescribeType(core::TypeBuilder<ShortLid>& type)
    {
        type.Base<Crate>().TypeAttribute("displayName", core::WideString("Li"));
    }

    // Described by name, parameter count and static-ness, the three "twice" entries are (1,
    // instance), (2, instance) and (1, static). No two agree in all three, so the record holds no
    // method collision. The static methods also make Alpha a root for the reachability test.
    const core::TypeInfo* AlphaRecord()
    {
        return core::DescribeValueType<Alpha>("scripttest.one", "Alpha", [](core::TypeBuilder<Alpha>& type) {
            type.Property<&Alpha::a>("a")
                .Method<&Alpha::Twice>("twice")
                .Method<&Alpha::TwiceBoth>("twice")
                .Method<&Alpha::Static>("twice")
                .Method<&Alpha::Make>("make");
        });
    }
    // The namespace differs from Alpha's but the name is the same. The pair is expected to
    // collide, so the namespace does not keep two script names apart.
    const core::TypeInfo* OtherAlphaRecord()
    {
        return core::DescribeValueType<OtherAlpha>("scripttest.two", "Alpha",
                                                   [](core::TypeBuilder<OtherAlpha>& type) { type.Property<&OtherAlpha::b>("b"); });
    }
    // Only instance methods and no constructor: a script can never come by one on its own.
    const core::TypeInfo* InstanceOnlyRecord()
    {
        return core::DescribeValueType<InstanceOnly>("scripttest.four", "InstanceOnly", [](core::TypeBuilder<InstanceOnly>& type) {
            type.Property<&InstanceOnly::d>("d").Method<&InstanceOnly::Twice>("twice");
        });
    }

    // Carries two scriptName attributes. "Later" must not be picked up as a fallback for the first
    // one: the expected script name is still the reflected "Alpha".
    const core::TypeInfo* AliasedRecord()
    {
        return core::DescribeValueType<Aliased>("scripttest.three", "Alpha", [](core::TypeBuilder<Aliased>& type) {
            type.Property<&Aliased::c>("c").TypeAttribute("scriptName", "").TypeAttribute("scriptName", "Later");
        });
    }
} // namespace

TEST(ScriptBindingRules, ScriptNamesAndIdentifiers)
{
    EXPECT_STREQ(script::ScriptNameOf(*AliasedRecord()), "Alpha") << "an empty first alias keeps the reflected name";
    struct Case
    {
        const char* text;
        bool identifier;
    };
    // Underscores and ASCII letters may start an identifier, digits may only follow. Bytes outside
    // ASCII are refused, and a null pointer is a legal argument that answers false.
    const Case cases[] = {{"_a1", true}, {"Ab_9", true}, {"9a", false}, {"a-b", false}, {"a b", false},
                          {"", false},   {nullptr, false}, {"\xC3\xA9t\xC3\xA9", false}};
    for (const Case& c : cases)
        EXPECT_EQ(script::IsScriptIdentifier(c.text), c.identifier) << (c.text ? c.text : "null");
}

TEST(ScriptBindingRules, CollisionsAreReportedOnceWithTheirNames)
{
    // The null entry has to be skipped rather than read, and a single Alpha is no duplicate of
    // itself.
    const core::TypeInfo* one[] = {AlphaRecord(), nullptr};
    EXPECT_EQ(script::FirstDuplicateTypeName(core::Span<const core::TypeInfo* const>(one, 2)), nullptr);
    const core::TypeInfo* both[] = {AlphaRecord(), OtherAlphaRecord()};
    EXPECT_STREQ(script::FirstDuplicateTypeName(core::Span<const core::TypeInfo* const>(both, 2)), "Alpha");
    // Two anonymous one-byte codes share the name "<value>" but are never bound.
    enum FirstCode : u8 {};
    enum SecondCode : u8 {};
    const core::TypeInfo* codes[] = {core::TypeInfoOf<FirstCode>(), core::TypeInfoOf<SecondCode>()};
    // Checks the premise first: if the two enums did not share a name, the next expectation would
    // hold without testing the exemption.
    ASSERT_STREQ(codes[0]->name, "<value>");
    EXPECT_EQ(script::FirstDuplicateTypeName(core::Span<const core::TypeInfo* const>(codes, 2)), nullptr);
    // Same name and count but another static-ness, or another count: no collision; the same name
    // and count twice collides once.
    EXPECT_EQ(script::FirstDuplicateMethodName(*OtherAlphaRecord()), nullptr);
    EXPECT_EQ(script::FirstDuplicateMethodName(*AlphaRecord()), nullptr);

    LogCapture log;
    // Both recorders have to exist before the validation runs, since they are what the
    // expectations below read. The hook's records add up over both validation calls.
    coretest::RecordingHook hook;
    script::ValidateScriptTypeNames(core::Span<const core::TypeInfo* const>(both, 2));
    EXPECT_EQ(log.Count("Error Script: two reflected types bind to the same script name 'Alpha' (a class name or a scriptName "
                        "alias) - names must be unique across the bound surface"),
              1);
    EXPECT_EQ(hook.Records().size(), 1u);
    script::ValidateScriptMethodNames(core::Span<const core::TypeInfo* const>(both, 2));
    // Still the one record from the type names. The method check goes over the same two types and
    // adds none.
    EXPECT_EQ(hook.Records().size(), 1u);
}

TEST(ScriptBindingRules, DerivedTypesSortByCategoryThenDisplayName)
{
    // CollectDerivedTypes is given only a base and an output array, so the candidates have to be
    // in the registry beforehand. Register takes a mutable record, hence the cast.
    for (const core::TypeInfo* type : {core::TypeInfoOf<Shape>(), core::TypeInfoOf<Box>(), core::TypeInfoOf<Ball>(),
                                       core::TypeInfoOf<TinyBox>()})
        core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
    core::Array<const core::TypeInfo*> derived;
    script::CollectDerivedTypes(core::TypeInfoOf<Shape>(), derived);
    // The base itself is not part of the result. The expected order follows from the pairs ("A",
    // "Box"), ("B", "Ball") and ("B", "box").
    ASSERT_EQ(derived.Size(), 3u);
    EXPECT_EQ(derived[0], core::TypeInfoOf<TinyBox>());
    EXPECT_EQ(derived[1], core::TypeInfoOf<Ball>());
    EXPECT_EQ(derived[2], core::TypeInfoOf<Box>());
    // Emptied so that the check below sees only what the call for Ball, which has no derived
    // types, puts in.
    derived.Clear();
    script::CollectDerivedTypes(core::TypeInfoOf<Ball>(), derived);
    EXPECT_TRUE(derived.IsEmpty());
    // A display name wins over a reflected name.
    EXPECT_EQ(script::FindDerivedTypeByDisplayName(core::TypeInfoOf<Shape>(), "Box"), core::TypeInfoOf<TinyBox>());
    // TinyBox displays as "Box", so this text matches no display name and is found by the
    // reflected name instead.
    EXPECT_EQ(script::FindDerivedTypeByDisplayName(core::TypeInfoOf<Shape>(), "TinyBox"), core::TypeInfoOf<TinyBox>());
    EXPECT_EQ(script::FindDerivedTypeByDisplayName(core::TypeInfoOf<Shape>(), "Cone"), nullptr);
}

// Display names compare as bytes: upper case before lower case, a prefix before its longer names.
TEST(ScriptBindingRules, DisplayNamesSortByBytesWithPrefixesFirst)
{
    // A family of its own, apart from Shape's: the types registered by the other test do not
    // derive from Crate and cannot change the count of three.
    for (const core::TypeInfo* type : {core::TypeInfoOf<Crate>(), core::TypeInfoOf<LowerLid>(), core::TypeInfoOf<UpperLid>(),
                                       core::TypeInfoOf<ShortLid>()})
        core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
    core::Array<const core::TypeInfo*> derived;
    script::CollectDerivedTypes(core::TypeInfoOf<Crate>(), derived);
    ASSERT_EQ(derived.Size(), 3u);
    // "Li" is a prefix of "Lid" and comes first; "Lid" comes before "lid" because 'L' is a smaller
    // byte than 'l'.
    EXPECT_EQ(derived[0], core::TypeInfoOf<ShortLid>());
    EXPECT_EQ(derived[1], core::TypeInfoOf<UpperLid>());
    EXPECT_EQ(derived[2], core::TypeInfoOf<LowerLid>());
}

TEST(ScriptBindingRules, ReachableTypesStartAtRootsAndStayInsideTheSeeds)
{
    const core::TypeInfo* none[] = {AlphaRecord()};
    core::Array<const core::TypeInfo*> out;
    script::CollectReachableTypes(core::Span<const core::TypeInfo* const>(), out);
    EXPECT_TRUE(out.IsEmpty());
    // Alpha has a static method: a root.
    script::CollectReachableTypes(core::Span<const core::TypeInfo* const>(none, 1), out);
    // Only Alpha itself: the type of its property, i32, is not among the seeds and so is not
    // added.
    ASSERT_EQ(out.Size(), 1u);
    // OtherAlpha has neither a constructor nor a static method: no root.
    out.Clear();
    const core::TypeInfo* other[] = {OtherAlphaRecord()};
    script::CollectReachableTypes(core::Span<const core::TypeInfo* const>(other, 1), out);
    EXPECT_TRUE(out.IsEmpty());
    // InstanceOnly has methods, none of them static, and no constructor: no root.
    const core::TypeInfo* instanceOnly[] = {InstanceOnlyRecord()};
    // These two checks pin the premise: the type does have methods and has no constructor, so the
    // empty result below can only come from none of the methods being static.
    ASSERT_GT(instanceOnly[0]->methodCount, 0u);
    ASSERT_EQ(instanceOnly[0]->constructorCount, 0u);
    script::CollectReachableTypes(core::Span<const core::TypeInfo* const>(instanceOnly, 1), out);
    EXPECT_TRUE(out.IsEmpty());
}

namespace
{
    // Hand-made records of a small surface: a root whose properties are an array of a base type
    // and an enum, a facade whose property is a single object of that base, two derived types.
    struct Surface
    {
        // The accessor pointers stay null, so these properties can be walked for their name and
        // type but must not be read or written through.
        core::PropertyInfo Property(const char* name, const core::TypeInfo* type)
        {
            return core::PropertyInfo{name, type, core::kPropertyReadOnly, nullptr, nullptr, nullptr, nullptr, 0};
        }
        // Stores the pointers it is given and copies nothing, so the name and the property array
        // have to live as long as the record. String literals and the array members of Surface do.
        void Record(core::TypeInfo& type, const char* name, const core::PropertyInfo* properties, u32 count)
        {
            type.name = name;
            type.nameSpace = "scripttest.surface";
            type.properties = properties;
            type.propertyCount = count;
        }
        // The records point at one another and at arrays inside this same object. A copied Surface
        // would still point into the one it was copied from, so it has to be used in place.
        Surface()
        {
            number[0] = Property("n", core::TypeInfoOf<i32>());
            Record(base, "Base", number, 1);
            Record(first, "Derived1", number, 1);
            Record(second, "Derived2", number, 1);
            // The base links are the only thing that makes these two derived types; they are not
            // put in the type registry here.
            first.base = &base;
            second.base = &base;
            // The list record leads to Base only through this element access, which is what marks
            // it as a container. Its own property "n" leads nowhere, as i32 is not a seed.
            access.elementType = &base;
            Record(list, "BaseList", number, 1);
            list.elements = &access;
            Record(mode, "Mode", number, 1);
            // An enum value count above zero is what makes this record an enum.
            mode.enumValueCount = 1;
            rootMembers[0] = Property("items", &list);
            rootMembers[1] = Property("mode", &mode);
            Record(root, "Root", rootMembers, 2);
            // One constructor is enough to make Root a root. The facade gets neither a constructor
            // nor a static method, so it can enter the result only by being registered as a facade
            // type.
            root.constructors = &constructor;
            root.constructorCount = 1;
            facadeMember[0] = Property("one", &base);
            Record(facade, "Facade", facadeMember, 1);
        }
        core::PropertyInfo number[1];
        core::PropertyInfo rootMembers[2];
        core::PropertyInfo facadeMember[1];
        core::ConstructorInfo constructor{nullptr, 0, nullptr};
        core::ElementAccess access{};
        core::TypeInfo base, first, second, list, mode, root, facade;
    };
} // namespace

// The surface: roots in seed order, then the facade types, then what their members reach; an
// array of a base type brings the types derived from it, a single object only itself; enums and
// containers never appear.
TEST(ScriptBindingRules, ReachableTypesFollowFacadesArraysOfABaseAndSkipEnumsAndContainers)
{
    // Static because the facade registration is handed the address of a member, and nothing in
    // this test takes it back.
    static Surface surface;
    script::RegisterFacadeType(&surface.facade);
    // The order is chosen on purpose. Root stands last so that a shorter span can leave it out,
    // and after Facade although it is expected first. Derived2 stands before Derived1, so the
    // expected order of those two cannot come from the seeds.
    const core::TypeInfo* seeds[] = {&surface.second, &surface.first, &surface.base, &surface.mode,
                                     &surface.list, &surface.facade, &surface.root};
    core::Array<const core::TypeInfo*> out;
    script::CollectReachableTypes(core::Span<const core::TypeInfo* const>(seeds, 7), out);
    std::vector<std::string> names;
    for (const core::TypeInfo* type : out)
        names.push_back(type->name);
    // Root comes in by its constructor and Facade by its registration. Root's "items" then leads
    // through BaseList to Base and, as it is an array, to both derived types. BaseList and Mode
    // are seeds too but are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Root", "Facade", "Base", "Derived1", "Derived2"}));

    // Without the root's array, the facade's single object brings only itself.
    out.Clear();
    // A length of 6 cuts Root off the end of the seeds. Derived1 and Derived2 are still seeds, but
    // nothing reaches them now.
    script::CollectReachableTypes(core::Span<const core::TypeInfo* const>(seeds, 6), out);
    names.clear();
    for (const core::TypeInfo* type : out)
        names.push_back(type->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Facade", "Base"}));
}
