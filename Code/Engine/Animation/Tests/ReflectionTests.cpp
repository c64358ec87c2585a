// The animation module's type records: every rtti::engine::animation record with its properties,
// attributes, methods and constants against a golden dump, records handed out before the
// registration filled in place, and a second registration changing nothing.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Animation/PropertyAnimator.h"
#include "Animation/SceneAnimation.h"
#include "AnimationTestSupport.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Text/String.h"
#include "Resource/ResourceRef.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptBounds.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace animation;

namespace
{
    // Compares record addresses rather than names, because a record can still carry the
    // placeholder name "<value>"; the array records do even after registration. The Known table is
    // searched first, and whatever it does not list falls back to "namespace::name", with "?" for
    // a null part. A null type gives "void", which is how Dump prints a method without a result.
    std::string TypeName(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return "void";
        struct Known
        {
            const core::TypeInfo* type;
            const char* name;
        };
        // Labels in this table are written into the golden dump, so renaming one changes the
        // expected text. An array type used by a new property needs its own row, or it prints
        // under its placeholder name.
        const Known known[] = {
            {core::TypeInfoOf<bool>(), "bool"},
            {core::TypeInfoOf<i32>(), "i32"},
            {core::TypeInfoOf<u32>(), "u32"},
            {core::TypeInfoOf<f32>(), "f32"},
            {core::TypeInfoOf<core::WideString>(), "WideString"},
            {core::TypeInfoOf<core::Array<scene::EntityRef>>(), "Array<EntityRef>"},
            {core::TypeInfoOf<core::Array<AimIkBone>>(), "Array<AimIkBone>"},
            {core::TypeInfoOf<core::Array<FootIkLegBones>>(), "Array<FootIkLegBones>"},
            {core::TypeInfoOf<core::Array<resource::ResourceRef<AnimationClip>>>(), "Array<AnimationClipRef>"},
        };
        for (const Known& k : known)
        {
            if (k.type == type)
                return k.name;
        }
        return std::string(type->nameSpace != nullptr ? type->nameSpace : "?") + "::" + (type->name != nullptr ? type->name : "?");
    }

    // Tries the value kinds one after another and formats the first that matches. Both string
    // kinds come out in double quotes, so the dump does not show whether an attribute held a
    // WideString or a const char*. A value of another kind prints only its type name, so a change
    // inside such a value leaves the dump as it was.
    std::string AttributeText(const core::Variant& value)
    {
        if (const bool* flag = value.TryGet<bool>())
            return *flag ? "true" : "false";
        if (const core::WideString* text = value.TryGet<core::WideString>())
            return "\"" + std::string(text->View().Data(), text->View().Size()) + "\"";
        if (const char* const* text = value.TryGet<const char*>())
            return "\"" + std::string(*text) + "\"";
        if (const core::Float4* range = value.TryGet<core::Float4>())
        {
            // With %g a float takes at most 12 characters, as in -1.17549e-38. Four of them, three
            // separators and the parentheses make 56 characters plus the terminator, which fits in
            // 96.
            char buffer[96];
            std::snprintf(buffer, sizeof(buffer), "(%g, %g, %g, %g)", range->x, range->y, range->z, range->w);
            return buffer;
        }
        return TypeName(value.Type());
    }

    // Puts a space before each attribute so that the result can be appended straight to a line.
    // With a count of zero the text is empty and the pointer is not read.
    std::string Attributes(const core::Attribute* attributes, u32 count)
    {
        std::string text;
        for (u32 i = 0; i < count; ++i)
            text += std::string(" ") + attributes[i].name + "=" + AttributeText(attributes[i].value);
        return text;
    }

    // Writes one header line and then one line per property, method and enumeration constant, in
    // the order the record's arrays hold them. Reordering a registration therefore changes the
    // dump even when the set of members is the same.
    std::string Dump(const core::TypeInfo& type)
    {
        std::ostringstream out;
        out << "type " << TypeName(&type) << " version " << type.dataVersion << " component " << (type.isComponent ? 1 : 0)
            << Attributes(type.attributes, type.attributeCount) << "\n";
        for (u32 i = 0; i < type.propertyCount; ++i)
        {
            const core::PropertyInfo& p = type.properties[i];
            // Flags are printed as their raw number, so a changed flag shows up in the comparison
            // just as a changed type or name does.
            out << "  property " << p.name << ": " << TypeName(p.type) << " flags " << p.flags
                << Attributes(p.attributes, p.attributeCount) << "\n";
        }
        for (u32 i = 0; i < type.methodCount; ++i)
        {
            const core::MethodInfo& m = type.methods[i];
            out << "  method " << m.name << "(";
            // Parameter and result types are stored as functions that return the record, so they
            // are called here. A null resultType means there is no result and must be tested
            // before the call.
            for (u32 k = 0; k < m.paramCount; ++k)
                out << (k != 0 ? ", " : "") << m.params[k].name << ": " << TypeName(m.params[k].type());
            out << ") -> " << TypeName(m.resultType != nullptr ? m.resultType() : nullptr) << (m.isStatic ? " static" : "")
                << "\n";
        }
        for (u32 i = 0; i < type.enumValueCount; ++i)
            out << "  value " << type.enumValues[i].name << " = " << type.enumValues[i].value << "\n";
        return out.str();
    }

    // Joins the dumps in the order the registry lists its types, so the golden text also depends
    // on that order. Records outside the animation namespace are left out, and a null namespace is
    // tested before strcmp reads it.
    std::string DumpAnimationTypes()
    {
        std::string text;
        for (core::TypeInfo* type : core::TypeRegistry::Get().Types())
        {
            if (type->nameSpace != nullptr && std::strcmp(type->nameSpace, "rtti::engine::animation") == 0)
                text += Dump(*type);
        }
        return text;
    }
} // namespace

// Has two modes: with the environment variable set it rewrites the golden file and reports itself
// skipped, otherwise it compares. Both run the registration in a fresh process, so records touched
// or registered by other tests cannot alter the dump.
TEST(AnimationReflection, RecordsMatchTheGoldenDump)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/reflection.golden";
    // Only the presence of the variable counts, not its value, so setting it to 0 still rewrites
    // the file.
    if (std::getenv("ENGINE_UPDATE_GOLDEN") != nullptr)
    {
        // The registration is asserted before the stream is opened, so a failed registration
        // leaves the existing golden file untouched.
        CORETEST_IN_FRESH_PROCESS({
            ASSERT_TRUE(RegisterAnimationComponents());
            std::ofstream(path, std::ios::binary) << DumpAnimationTypes();
        });
        GTEST_SKIP() << "wrote " << path;
    }
    // Binary mode matches the way the file was written: newlines stay single bytes on every
    // platform and the text can be compared byte for byte.
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << path;
    std::stringstream expected;
    expected << file.rdbuf();
    CORETEST_IN_FRESH_PROCESS({
        ASSERT_TRUE(RegisterAnimationComponents());
        EXPECT_EQ(DumpAnimationTypes(), expected.str());
    });
}

namespace
{
    // A type distinct from SceneAnimation, so that the scene property "animation" can be claimed
    // by something other than the module's own facade.
    struct AnimationStandIn
    {
        scene::SceneHandle handle;
    };
    AnimationStandIn OtherAnimationOf(const script::Scene& scene) { return AnimationStandIn{scene.handle}; }
} // namespace

// The name is claimed first, so the module's own registration meets it already taken. The failure
// has to travel from RegisterSceneAnimation up through RegisterAnimationComponents and leave at
// least one record in the hook.
TEST(AnimationReflection, ATakenAnimationPropertyNameFailsTheRegistration)
{
    // The claim on the name stays for the life of the process, so running this in the shared one
    // would make later registrations fail. The hook is created before the failing calls, since it
    // has to be in place when they report.
    CORETEST_IN_FRESH_PROCESS({
        ASSERT_TRUE(script::ExtendScene<&OtherAnimationOf>("animation"));
        coretest::RecordingHook hook;
        EXPECT_FALSE(RegisterSceneAnimation());
        EXPECT_FALSE(RegisterAnimationComponents());
        EXPECT_FALSE(hook.Records().empty());
    });
}

// Code may ask for a record before the module is registered and keep the pointer. Registration
// must therefore complete that same record instead of making another one, and repeating it must
// leave records, constants and facade lists as they were.
TEST(AnimationReflection, EarlyRecordsFillInPlaceAndASecondRegistrationChangesNothing)
{
    // Needs a process where nothing is registered yet: the first checks expect the placeholder
    // name "<value>", which a previous registration would already have replaced.
    CORETEST_IN_FRESH_PROCESS({
        const core::TypeInfo* early[] = {core::TypeInfoOf<AimIkComponent>(), core::TypeInfoOf<FootIkLegBones>(),
                                         core::TypeInfoOf<SceneAnimation>(), core::TypeInfoOf<TwoBoneIkComponent>()};
        for (const core::TypeInfo* type : early)
            EXPECT_STREQ(type->name, "<value>");
        // The enumerations: a one-byte placeholder first, then the same record named with its constants.
        struct Enum
        {
            // The pointer is taken before registration and compared with the registry's answer
            // afterwards, which is what shows that the record was filled in place.
            const core::TypeInfo* record;
            const char* name;
            // The expected constants in their declared order; the comparison further down is
            // between whole vectors, so a swapped, extra or absent constant fails.
            std::vector<std::string> values;
        };
        const Enum enums[] = {
            {core::TypeInfoOf<RootMotionMode>(), "RootMotionMode", {"Ignore", "Entity", "Character", "Manual"}},
            {core::TypeInfoOf<AimBeyondLimits>(), "AimBeyondLimits", {"Hold", "Release"}},
            {core::TypeInfoOf<PropertyLoopMode>(), "PropertyLoopMode", {"Once", "Loop", "PingPong"}},
        };
        for (const Enum& e : enums)
        {
            EXPECT_STREQ(e.record->name, "<value>") << e.name;
            EXPECT_STREQ(e.record->nameSpace, "") << e.name;
            // Size and copyability are known from the C++ type alone, so they are right even in
            // the placeholder. They are checked again after registration, which must not disturb
            // them.
            EXPECT_EQ(e.record->size, 1u) << e.name;
            EXPECT_TRUE(e.record->isTriviallyCopyable) << e.name;
        }
        // The first registration goes through the module's own callback, as the application makes it.
        AnimationSceneModule().registerModule();
        EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::engine::animation", "AimIkComponent"), early[0]);
        EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::engine::animation", "SceneAnimation"), early[2]);
        EXPECT_STREQ(early[1]->name, "FootIkLegBones");
        EXPECT_STREQ(early[3]->name, "TwoBoneIkComponent");
        for (const Enum& e : enums)
        {
            // Equal addresses prove that the lookup by name leads to the early record. A second
            // record with the right name would pass a check of the names but fail this one.
            EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::engine::animation", e.name), e.record);
            EXPECT_STREQ(e.record->name, e.name);
            EXPECT_EQ(e.record->size, 1u) << e.name;
            EXPECT_TRUE(e.record->isTriviallyCopyable) << e.name;
            std::vector<std::string> values;
            for (u32 i = 0; i < e.record->enumValueCount; ++i)
                values.push_back(e.record->enumValues[i].name);
            EXPECT_EQ(values, e.values) << e.name;
        }
        const std::string once = DumpAnimationTypes();
        usize types = 0;
        for (core::TypeInfo* type : core::TypeRegistry::Get().Types())
            types += type->nameSpace != nullptr && std::strcmp(type->nameSpace, "rtti::engine::animation") == 0 ? 1 : 0;
        ASSERT_TRUE(RegisterAnimationComponents());
        EXPECT_EQ(DumpAnimationTypes(), once);
        usize again = 0;
        for (core::TypeInfo* type : core::TypeRegistry::Get().Types())
            again += type->nameSpace != nullptr && std::strcmp(type->nameSpace, "rtti::engine::animation") == 0 ? 1 : 0;
        EXPECT_EQ(again, types);
        // Scripts name and bind every component type and the facade, each once after two registrations.
        const char* const facades[] = {"SkeletalAnimationComponent", "AnimationGraphComponent",
                                       "InstancedSkinningComponent", "PropertyAnimatorComponent",
                                       "TwoBoneIkComponent",         "AimIkComponent",
                                       "FootIkComponent",            "BoneAttachmentComponent",
                                       "SceneAnimation"};
        for (const char* facade : facades)
        {
            // Counts the matches instead of stopping at the first, so that a facade listed twice
            // by the second registration fails just like one that is not listed.
            usize names = 0;
            for (core::StringView name : script::FacadeNames())
                names += name == core::StringView(facade) ? 1 : 0;
            EXPECT_EQ(names, 1u) << facade;
            // The backends bind the listed types: a name without its type reaches nothing.
            usize types = 0;
            // Compares the namespace as well as the name, so a type of the same name from another
            // module is not counted.
            for (const core::TypeInfo* type : script::FacadeTypes())
                types += std::strcmp(type->name, facade) == 0 &&
                                 std::strcmp(type->nameSpace, "rtti::engine::animation") == 0
                             ? 1
                             : 0;
            EXPECT_EQ(types, 1u) << facade;
        }
    });
}

// Each type can be found under its spaced display name and, for those tried here, its C++ name as
// well. The last case, "aim ik", expects null and so pins the lookup as case-sensitive.
TEST(AnimationReflection, TypeLookupByTextTakesTheDisplayNameThenTheName)
{
    CORETEST_IN_FRESH_PROCESS({
        ASSERT_TRUE(RegisterAnimationComponents());
        struct Case
        {
            const char* text;
            const core::TypeInfo* expected;
        };
        const Case cases[] = {
            {"Aim IK", core::TypeInfoOf<AimIkComponent>()},
            {"AimIkComponent", core::TypeInfoOf<AimIkComponent>()},
            {"Two Bone IK", core::TypeInfoOf<TwoBoneIkComponent>()},
            {"TwoBoneIkComponent", core::TypeInfoOf<TwoBoneIkComponent>()},
            {"Foot IK", core::TypeInfoOf<FootIkComponent>()},
            {"Scene Animation", core::TypeInfoOf<SceneAnimation>()},
            {"SceneAnimation", core::TypeInfoOf<SceneAnimation>()},
            {"aim ik", nullptr},
        };
        for (const Case& c : cases)
            EXPECT_EQ(core::TypeRegistry::Get().FindByText(c.text), c.expected) << c.text;
    });
}

namespace
{
    // Writes a name of `bytes` bytes to the property of a fresh record through its reflected
    // setter; the answer and the bytes the record then holds.
    template <class C>
    std::pair<core::ErrorCode, usize> WriteName(const char* property, usize bytes)
    {
        const core::TypeInfo* type = core::TypeInfoOf<C>();
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            const core::PropertyInfo& info = type->properties[i];
            if (std::strcmp(info.name, property) != 0)
                continue;
            C record;
            // Stores a known four-byte name first. After a refused write the getter must still
            // report 4 bytes, which tells a kept name apart from one that was emptied or cut
            // short.
            const core::ErrorCode first = info.Set(core::ObjectRef(&record, type), core::Variant(core::WideString("kept")));
            // An EXPECT and not an ASSERT, because gtest's fatal assertions return without a value
            // and cannot be used in a function that returns one.
            EXPECT_EQ(first, core::ErrorCode::Ok) << property;
            const std::string name(bytes, 'b');
            const core::ErrorCode answer = info.Set(core::ObjectRef(&record, type), core::Variant(core::WideString(name.c_str())));
            core::Variant read;
            // The size is read back through the reflected getter, not from the field, so this
            // helper needs no knowledge of the record's members.
            info.Get(read, core::ObjectRef(&record, type));
            return {answer, read.Get<core::WideString>().Size()};
        }
        // Reached when no property has that name, for example after a rename. The NotFound answer
        // matches neither outcome the caller expects, so the test fails there too.
        ADD_FAILURE() << "no property " << property;
        return {core::ErrorCode::NotFound, 0};
    }
} // namespace

TEST(AnimationReflection, BoneNamesAWriteGivesAreCappedAndARefusalKeepsTheName)
{
    // Every bone-name property of the IK and attachment records: a name up to the cap is kept
    // whole, a longer one is refused (OutOfMemory) and the property keeps "kept" (4 bytes).
    ASSERT_TRUE(RegisterAnimationComponents());
    using Write = std::pair<core::ErrorCode, usize> (*)(const char*, usize);
    // Pairs a property name with the WriteName instantiation for its owner. Names such as
    // "startBone" and "bone" occur in more than one owner, so the name alone would not identify
    // the property.
    struct Property
    {
        const char* name;
        Write write;
    };
    const Property properties[] = {
        {"startBone", &WriteName<TwoBoneIkComponent>},  {"midBone", &WriteName<TwoBoneIkComponent>},
        {"endBone", &WriteName<TwoBoneIkComponent>},    {"bone", &WriteName<AimIkBone>},
        {"startBone", &WriteName<FootIkLegBones>},      {"midBone", &WriteName<FootIkLegBones>},
        {"endBone", &WriteName<FootIkLegBones>},        {"pelvisBone", &WriteName<FootIkComponent>},
        {"bone", &WriteName<BoneAttachmentComponent>},
    };
    constexpr usize kCap = script::kMaxScriptNameBytes;
    // The pair kCap and kCap + 1 pins the limit itself: the first must be stored whole and the
    // second refused, so a limit off by one in either direction fails.
    const usize sizes[] = {10, 1000, kCap, kCap + 1, 1000000};
    for (const Property& p : properties)
    {
        for (usize bytes : sizes)
        {
            // Each call works on a new record, so the result for one size does not depend on the
            // sizes written before it.
            const auto [answer, held] = p.write(p.name, bytes);
            if (bytes <= kCap)
            {
                EXPECT_EQ(answer, core::ErrorCode::Ok) << p.name << " " << bytes;
                EXPECT_EQ(held, bytes) << p.name << " " << bytes;
            }
            else
            {
                EXPECT_EQ(answer, core::ErrorCode::OutOfMemory) << p.name << " " << bytes;
                EXPECT_EQ(held, 4u) << p.name << " " << bytes;
            }
        }
    }
}

// The animation values boxed in Variants as property getters and array interfaces hand them out:
// a copied clip reference shares the clip, copied records own their strings, a move empties its
// source, and the one-byte enumerations and the scene facade stay inline.
TEST(AnimationReflection, BoxedValuesCopyMoveAndReleaseByTheirKind)
{
    using ClipRef = resource::ResourceRef<AnimationClip>;
    core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 1.0f, false);
    // The count before any reference or box exists. The checks below are relative to it, so they
    // hold whatever number of references MakeSlide's result starts with.
    const i32 unboxed = clip->RefCount();
    {
        // The block bounds the lifetime of the reference and both boxes. Their destructors run at
        // its closing brace, before the count is compared with the starting value again.
        ClipRef ref(core::Guid(3, 4));
        ref.SetObject(clip);
        core::Variant boxed(ref);
        core::Variant copy(boxed);
        EXPECT_EQ(clip->RefCount(), unboxed + 3) << "the reference, its box and the box's copy";
        ASSERT_TRUE(copy.Is<ClipRef>());
        EXPECT_EQ(copy.Get<ClipRef>().Id(), core::Guid(3, 4));
        EXPECT_EQ(copy.Get<ClipRef>().Get(), clip.Get());
        // Braces are needed here: with parentheses, none(ClipRef()) would declare a function
        // instead of a variable. The empty reference must survive boxing and copying with neither
        // an object nor a handle.
        core::Variant none{ClipRef()};
        core::Variant noneCopy(none);
        EXPECT_EQ(noneCopy.Get<ClipRef>().Get(), nullptr);
        EXPECT_EQ(noneCopy.Get<ClipRef>().Handle(), nullptr);
    }
    EXPECT_EQ(clip->RefCount(), unboxed) << "every box released its reference";

    core::Array<AimIkBone> bones;
    for (const char* name : {"spine", "neck", "head"})
        bones.PushBack(AimIkBone{core::WideString(name), 0.5f});
    // Raises the capacity above the three elements held. Without this the capacity check on the
    // copy could not tell a copy sized to its contents from one that took over the source's
    // capacity.
    bones.Reserve(8);
    const core::Variant boxedBones(bones);
    core::Variant copiedBones(boxedBones);
    // A reference into the box, not another copy, so the write to copied[1] changes what
    // copiedBones holds. The original box must still say "neck" afterwards.
    core::Array<AimIkBone>& copied = copiedBones.Get<core::Array<AimIkBone>>();
    EXPECT_EQ(copied.Capacity(), 3u) << "a copy reserves exactly its size";
    ASSERT_EQ(copied.Size(), 3u);
    copied[1].bone = core::WideString("jaw");
    EXPECT_EQ(boxedBones.Get<core::Array<AimIkBone>>()[1].bone, core::WideString("neck"));
    EXPECT_EQ(copied[2].bone, core::WideString("head"));
    EXPECT_FLOAT_EQ(copied[2].share, 0.5f);

    const FootIkLegBones leg{core::WideString("thigh"), core::WideString("knee"), core::WideString("ankle"),
                             core::Float3{1.0f, 0.0f, 0.0f}};
    core::Variant boxedLeg(leg);
    core::Variant copiedLeg(boxedLeg);
    // Changes one string in the copy. The original must keep "knee", which would fail if the two
    // boxes shared string storage, while the copy's other members must have arrived intact.
    copiedLeg.Get<FootIkLegBones>().midBone = core::WideString("shin");
    EXPECT_EQ(boxedLeg.Get<FootIkLegBones>().midBone, core::WideString("knee"));
    EXPECT_EQ(copiedLeg.Get<FootIkLegBones>().endBone, core::WideString("ankle"));
    EXPECT_FLOAT_EQ(copiedLeg.Get<FootIkLegBones>().hingeAxis.x, 1.0f);

    core::Array<scene::EntityRef> targets;
    targets.PushBack(scene::EntityRef{core::Guid(1, 1)});
    targets.PushBack(scene::EntityRef{core::Guid(2, 2)});
    core::Variant movedTargets(std::move(targets));
    EXPECT_EQ(movedTargets.Get<core::Array<scene::EntityRef>>().Size(), 2u);
    // Looking at the moved-from array is intended: it must have given up its storage as well as
    // its elements, and then accept a new element as an empty array would.
    EXPECT_EQ(targets.Size(), 0u);
    EXPECT_EQ(targets.Capacity(), 0u);
    targets.PushBack(scene::EntityRef{core::Guid(5, 5)});
    EXPECT_EQ(targets.Size(), 1u) << "the moved-from array stays usable";

    struct Small
    {
        const char* what;
        core::Variant value;
    };
    // One value of each kind expected to fit inside the Variant. The enumerations use constants
    // other than their first one, so that a copy which merely cleared its bytes would be noticed.
    const Small small[] = {
        {"SceneAnimation", core::Variant(SceneAnimation{})},
        {"RootMotionMode", core::Variant(RootMotionMode::Character)},
        {"AimBeyondLimits", core::Variant(AimBeyondLimits::Release)},
        {"PropertyLoopMode", core::Variant(PropertyLoopMode::PingPong)},
    };
    for (const Small& s : small)
    {
        core::Variant copy(s.value);
        EXPECT_FALSE(s.value.IsOnHeap()) << s.what;
        EXPECT_FALSE(copy.IsOnHeap()) << s.what;
        EXPECT_EQ(copy.Type(), s.value.Type()) << s.what;
        // Compares as many bytes as the type's record gives, which covers the whole value without
        // the loop knowing its C++ type.
        EXPECT_EQ(std::memcmp(copy.Data(), s.value.Data(), s.value.Type()->size), 0) << s.what;
    }
}

namespace
{
    // The bytes of a plain value, or its text; empty for arrays and resource references.
    std::string PlainText(const core::Variant& value)
    {
        if (const core::WideString* text = value.TryGet<core::WideString>())
            return std::string("text:") + text->CStr();
        const core::TypeInfo* type = value.Type();
        // The null type is tested first, since the copyability check reads through it. Types that
        // are not trivially copyable are left out because their bytes may hold pointers that
        // differ between equal values.
        if (type == nullptr || !type->isTriviallyCopyable || value.Data() == nullptr)
            return std::string();
        // The length is passed explicitly because the bytes may contain zeros: the f32 1.0 has two
        // zero bytes, and a string built up to the first zero would lose part of it.
        return std::string(static_cast<const char*>(value.Data()), type->size);
    }

    // A value of the same kind unlike now, for the plain kinds; false for the others.
    bool Unlike(const core::Variant& now, core::Variant& next)
    {
        if (const f32* number = now.TryGet<f32>())
            next = core::Variant(*number + 1.25f);
        else if (const i32* whole = now.TryGet<i32>())
            next = core::Variant(*whole + 3);
        else if (const u32* count = now.TryGet<u32>())
            next = core::Variant(*count + 5u);
        else if (const bool* flag = now.TryGet<bool>())
            next = core::Variant(!*flag);
        else if (const core::Float3* axis = now.TryGet<core::Float3>())
            next = core::Variant(core::Float3{axis->x + 1.0f, axis->y - 2.0f, axis->z + 3.0f});
        else if (now.Is<scene::EntityRef>())
            next = core::Variant(scene::EntityRef{core::Guid(41, 42)});
        else if (const core::WideString* text = now.TryGet<core::WideString>())
        {
            // Appends to a copy, so even an empty name becomes a different one, "Changed", and the
            // value in the Variant passed in is not touched.
            core::WideString longer(*text);
            longer.Append(core::StringView("Changed"));
            next = core::Variant(longer);
        }
        else
            return false;
        return true;
    }
} // namespace

// Every reflected field of the ten animation types: its address lies inside its owner and no two
// properties share one, and a write through a setter reads back through the getter and the
// address while every other property keeps its value.
TEST(AnimationReflection, EveryPropertyWritesItsOwnFieldAlone)
{
    ASSERT_TRUE(RegisterAnimationComponents());
    AimIkBone aimBone;
    AimIkComponent aim;
    AnimationGraphComponent graph;
    BoneAttachmentComponent attachment;
    FootIkComponent foot;
    FootIkLegBones leg;
    InstancedSkinningComponent instanced;
    PropertyAnimatorComponent animator;
    SkeletalAnimationComponent skeletal;
    TwoBoneIkComponent twoBone;
    // Holds the object as an untyped pointer together with its record and its size, so one loop
    // can go through ten unrelated types. The size comes from sizeof and not from the record, as
    // an independent bound.
    struct Owner
    {
        const core::TypeInfo* type;
        void* object;
        usize size;
    };
    const Owner owners[] = {
        {core::TypeInfoOf<AimIkBone>(), &aimBone, sizeof(aimBone)},
        {core::TypeInfoOf<AimIkComponent>(), &aim, sizeof(aim)},
        {core::TypeInfoOf<AnimationGraphComponent>(), &graph, sizeof(graph)},
        {core::TypeInfoOf<BoneAttachmentComponent>(), &attachment, sizeof(attachment)},
        {core::TypeInfoOf<FootIkComponent>(), &foot, sizeof(foot)},
        {core::TypeInfoOf<FootIkLegBones>(), &leg, sizeof(leg)},
        {core::TypeInfoOf<InstancedSkinningComponent>(), &instanced, sizeof(instanced)},
        {core::TypeInfoOf<PropertyAnimatorComponent>(), &animator, sizeof(animator)},
        {core::TypeInfoOf<SkeletalAnimationComponent>(), &skeletal, sizeof(skeletal)},
        {core::TypeInfoOf<TwoBoneIkComponent>(), &twoBone, sizeof(twoBone)},
    };
    u32 properties = 0;
    u32 written = 0;
    for (const Owner& owner : owners)
    {
        const core::ObjectRef ref(owner.object, owner.type);
        const char* begin = static_cast<const char*>(owner.object);
        // Starts empty for each owner: addresses must differ among the properties of one object,
        // and no comparison is made between objects.
        std::vector<const void*> addresses;
        for (u32 i = 0; i < owner.type->propertyCount; ++i)
        {
            const core::PropertyInfo& property = owner.type->properties[i];
            SCOPED_TRACE(std::string(owner.type->name) + "." + property.name);
            ++properties;
            ASSERT_NE(property.Address, nullptr);
            const char* field = static_cast<const char*>(property.Address(ref));
            // The end of the field is checked as well as its start. In a 64-byte owner a 4-byte
            // field may start at offset 60, but at 61 it would reach past the end.
            EXPECT_TRUE(field >= begin && field + property.type->size <= begin + owner.size) << "inside its owner";
            for (const void* other : addresses)
                EXPECT_NE(other, static_cast<const void*>(field)) << "a field of its own";
            addresses.push_back(field);

            core::Variant now;
            property.Get(now, ref);
            EXPECT_EQ(now.Type(), property.type);
            EXPECT_FALSE(now.IsReference()) << "a copy, not a view of the field";
            core::Variant next;
            // Kinds without a ready replacement value stop here. They have already been counted
            // and had their address, type and copying checked.
            if (!Unlike(now, next))
                continue;
            // Taken anew before each write, because earlier writes stay in the object. Entry j
            // belongs to property j, and the comparison after the write relies on that.
            std::vector<std::string> before;
            for (u32 j = 0; j < owner.type->propertyCount; ++j)
            {
                core::Variant value;
                owner.type->properties[j].Get(value, ref);
                before.push_back(PlainText(value));
            }
            ASSERT_EQ(property.Set(ref, next), core::ErrorCode::Ok);
            ++written;
            core::Variant after;
            property.Get(after, ref);
            EXPECT_EQ(PlainText(after), PlainText(next));
            // A WideString is left out of the byte comparison, since two equal strings need not
            // have equal bytes in their objects. Its text was compared just above.
            if (property.type->isTriviallyCopyable)
            {
                EXPECT_EQ(std::memcmp(field, next.Data(), property.type->size), 0) << "the address shows the write";
            }
            for (u32 j = 0; j < owner.type->propertyCount; ++j)
            {
                if (j == i)
                    continue;
                core::Variant value;
                owner.type->properties[j].Get(value, ref);
                EXPECT_EQ(PlainText(value), before[j]) << owner.type->properties[j].name << " changed too";
            }
        }
    }
    // The total over all ten types. Adding or removing a reflected property has to change this
    // number, so none can appear without this test going through it.
    EXPECT_EQ(properties, 71u);
    // Guards the loop itself: if Unlike stopped recognising a common kind, the writes would be
    // skipped silently and only this count would show it.
    EXPECT_GT(written, 50u);
}

// Arrays and resource references go in and out of the components as copies: a read array is the
// caller's own, a written one the component's own, an empty write keeps the field's storage, and a
// written reference shares what it had loaded. Ranges are descriptive only.
TEST(AnimationReflection, ArrayAndReferencePropertiesCopyInAndOut)
{
    ASSERT_TRUE(RegisterAnimationComponents());
    // Looks a property up by name and returns the record's own entry by reference. With no match
    // it reports a failure and returns the first entry, because a reference has to refer to
    // something.
    auto property = [](const core::TypeInfo* type, const char* name) -> const core::PropertyInfo& {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, name) == 0)
                return type->properties[i];
        }
        ADD_FAILURE() << name;
        return type->properties[0];
    };

    SkeletalAnimationComponent skeletal;
    const core::ObjectRef skeletalRef(&skeletal, core::TypeInfoOf<SkeletalAnimationComponent>());
    for (u8 i = 1; i <= 4; ++i)
        skeletal.meshEntities.PushBack(scene::EntityRef{core::Guid(i, i)});
    // Recorded while four entities are stored, so the check after the empty write can show that
    // the elements went and the allocation stayed.
    const usize capacity = skeletal.meshEntities.Capacity();
    ASSERT_EQ(property(skeletalRef.type, "meshEntities").Set(skeletalRef, core::Variant(core::Array<scene::EntityRef>())),
              core::ErrorCode::Ok);
    EXPECT_EQ(skeletal.meshEntities.Size(), 0u);
    EXPECT_EQ(skeletal.meshEntities.Capacity(), capacity) << "an empty write keeps the storage";

    core::Ref<Skeleton> oldSkeleton = animtest::MakeChain(2);
    core::Ref<Skeleton> loaded = animtest::MakeChain(3);
    skeletal.skeleton = resource::ResourceRef<Skeleton>(core::Guid(1, 0));
    skeletal.skeleton.SetObject(oldSkeleton);
    // Counted after the component has taken its reference. The write that replaces the skeleton
    // must release exactly that one, so the count falls by one while oldSkeleton itself keeps the
    // object alive.
    const i32 oldCount = oldSkeleton->RefCount();
    resource::ResourceRef<Skeleton> incoming(core::Guid(2, 0));
    incoming.SetObject(loaded);
    ASSERT_EQ(property(skeletalRef.type, "skeleton").Set(skeletalRef, core::Variant(incoming)), core::ErrorCode::Ok);
    EXPECT_EQ(skeletal.skeleton.Id(), core::Guid(2, 0));
    EXPECT_EQ(skeletal.skeleton.Get(), loaded.Get()) << "loaded at once, nothing resolved again";
    EXPECT_EQ(oldSkeleton->RefCount(), oldCount - 1);

    FootIkComponent foot;
    const core::ObjectRef footRef(&foot, core::TypeInfoOf<FootIkComponent>());
    core::Array<FootIkLegBones> legs;
    legs.PushBack(FootIkLegBones{core::WideString("l0"), core::WideString("l1"), core::WideString("l2"), {}});
    legs.PushBack(FootIkLegBones{core::WideString("r0"), core::WideString("r1"), core::WideString("r2"), {}});
    ASSERT_EQ(property(footRef.type, "legs").Set(footRef, core::Variant(legs)), core::ErrorCode::Ok);
    // Alters the caller's array after the write. The component must still hold "r1", which would
    // fail if the setter had kept the caller's elements instead of copying them.
    legs[1].midBone = core::WideString("changed");
    ASSERT_EQ(foot.legs.Size(), 2u);
    EXPECT_EQ(foot.legs[1].midBone, core::WideString("r1")) << "the component keeps its own copy";

    AimIkComponent aim;
    const core::ObjectRef aimRef(&aim, core::TypeInfoOf<AimIkComponent>());
    aim.bones.PushBack(AimIkBone{core::WideString("spine"), 1.0f});
    core::Variant read;
    property(aimRef.type, "bones").Get(read, aimRef);
    // Edits the array inside the Variant the getter filled. The component is expected to change
    // only when that same Variant goes back through the setter, so the edit is checked once before
    // and once after it.
    read.Get<core::Array<AimIkBone>>()[0].bone = core::WideString("neck");
    EXPECT_EQ(aim.bones[0].bone, core::WideString("spine")) << "a read array is the caller's";
    ASSERT_EQ(property(aimRef.type, "bones").Set(aimRef, read), core::ErrorCode::Ok);
    EXPECT_EQ(aim.bones[0].bone, core::WideString("neck")) << "until it is written back";
    ASSERT_EQ(property(aimRef.type, "maxTurn").Set(aimRef, core::Variant(1.0e6f)), core::ErrorCode::Ok);
    // Exact equality is right here: 1.0e6f is stored and read back without arithmetic, so any
    // difference would mean that the setter altered the value.
    EXPECT_EQ(aim.maxTurn, 1.0e6f) << "no clamping to the range";
}

// The types the module never names keep their placeholder: the resource references carry what they
// refer to, and of the arrays only the three edited element by element carry element access, the
// same record each time.
TEST(AnimationReflection, ArrayAndReferenceRecordsCarryTheirOwnInterfaces)
{
    ASSERT_TRUE(RegisterAnimationComponents());
    struct Reference
    {
        const core::TypeInfo* record;
        const core::TypeInfo* resource;
    };
    const Reference references[] = {
        {core::TypeInfoOf<resource::ResourceRef<Skeleton>>(), core::TypeInfoOf<Skeleton>()},
        {core::TypeInfoOf<resource::ResourceRef<AnimationClip>>(), core::TypeInfoOf<AnimationClip>()},
        {core::TypeInfoOf<resource::ResourceRef<AnimationGraph>>(), core::TypeInfoOf<AnimationGraph>()},
        {core::TypeInfoOf<resource::ResourceRef<PropertyAnimationClipResource>>(),
         core::TypeInfoOf<PropertyAnimationClipResource>()},
    };
    for (const Reference& r : references)
    {
        // The descriptor is how code that holds only the record of a reference learns which
        // resource type it refers to. It must lead to the very record TypeInfoOf gives for that
        // type.
        const resource::ResourceRefDescriptor* descriptor = resource::ResourceRefDescriptorOf(r.record);
        ASSERT_NE(descriptor, nullptr) << r.resource->name;
        EXPECT_EQ(descriptor->ResourceType(), r.resource);
    }

    struct Elements
    {
        const char* what;
        const core::TypeInfo* record;
        // The element type the record must offer, or null for an array that is expected to have no
        // element access at all.
        const core::TypeInfo* element;
    };
    const Elements arrays[] = {
        {"bones", core::TypeInfoOf<core::Array<AimIkBone>>(), core::TypeInfoOf<AimIkBone>()},
        {"entities", core::TypeInfoOf<core::Array<scene::EntityRef>>(), core::TypeInfoOf<scene::EntityRef>()},
        {"legs", core::TypeInfoOf<core::Array<FootIkLegBones>>(), core::TypeInfoOf<FootIkLegBones>()},
        {"clips", core::TypeInfoOf<core::Array<resource::ResourceRef<AnimationClip>>>(), nullptr},
    };
    // Keeps the interface pointers from the first pass, so the registration repeated below can be
    // seen to leave them in place.
    std::vector<const core::ElementAccess*> attached;
    for (const Elements& a : arrays)
    {
        EXPECT_STREQ(a.record->name, "<value>") << a.what;
        if (a.element == nullptr)
        {
            EXPECT_EQ(a.record->elements, nullptr) << a.what << ": reached whole, through its property only";
            continue;
        }
        ASSERT_NE(a.record->elements, nullptr) << a.what;
        EXPECT_EQ(a.record->elements->elementType, a.element) << a.what;
        attached.push_back(a.record->elements);
    }
    ASSERT_TRUE(RegisterAnimationComponents());
    // Uses one index for both lists. That works because the entry without element access is last
    // in arrays; placed earlier, it would shift attached against arrays by one.
    for (usize i = 0; i < attached.size(); ++i)
        EXPECT_EQ(arrays[i].record->elements, attached[i]) << arrays[i].what << ": the same interface again";
}
