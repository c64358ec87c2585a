// The render types as reflection clients and script backends see them: registration in place and
// in order, property setters, element access, the component facades, SceneRender, DebugDraw,
// RenderQuality, the script registration and a golden dump of every record.

#include "ComponentsTestSupport.h"

#include "Assets/Texture.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Physics/PhysicsQueries.h"
#include "Render/Components/RenderScript.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Debug/DebugDrawList.h"
#include "ScriptFacades/Facades.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // The records as they were before any registration ran in this process.
    struct Before
    {
        // These initialisers run while the program's static objects are built, before main and so
        // before any test can register a type. The names are copied into strings because
        // registration writes the new name into the same record, and reading it later through the
        // pointer would give the new one.
        const core::TypeInfo* aaMode = core::TypeInfoOf<AaMode>();
        std::string aaName = aaMode->name;
        u64 aaId = aaMode->id;
        const core::TypeInfo* camera = core::TypeInfoOf<CameraComponent>();
        std::string cameraName = camera->name;
    };
    // This has to stay an object at namespace scope. Made inside a test, it could be built after
    // an earlier test had registered the types, and the old state would be lost.
    const Before kBefore;

    // Searches by name, in the order of the record. A miss is reported as a test failure, but null
    // still comes back, so callers that go on to use the result check it first.
    const core::PropertyInfo* PropertyOf(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
            if (std::strcmp(type->properties[i].name, name) == 0)
                return &type->properties[i];
        ADD_FAILURE() << "no property " << name;
        return nullptr;
    }

    // Overloads of one name differ in their parameter counts; null when there is none.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name, u32 paramCount)
    {
        // Finding nothing is silent here, because CallOn turns it into an error code that tests
        // expect on purpose. MethodOf is the variant for tests that need the method to exist.
        for (u32 i = 0; i < type->methodCount; ++i)
            if (std::strcmp(type->methods[i].name, name) == 0 && type->methods[i].paramCount == paramCount)
                return &type->methods[i];
        return nullptr;
    }
    const core::MethodInfo* MethodOf(const core::TypeInfo* type, const char* name, u32 paramCount)
    {
        const core::MethodInfo* method = FindMethod(type, name, paramCount);
        if (method == nullptr)
            ADD_FAILURE() << "no method " << name << "/" << paramCount;
        return method;
    }

    // Calls the method of the record (self may be null for statics) with the arguments boxed as given.
    template <class... A>
    core::Result<core::Variant> CallOn(const core::TypeInfo* type, void* self, const char* name, A... args)
    {
        // The extra empty value at the end keeps the array from having no elements when there are
        // no arguments, which C++ does not allow. The span passed on below has the length
        // sizeof...(A) and leaves it out.
        core::Variant list[] = {core::Variant(args)..., core::Variant()};
        const core::MethodInfo* method = FindMethod(type, name, sizeof...(A));
        // NotFound is this helper's own answer for a name without an overload of that many
        // parameters. InvalidArgument, in the tests below, comes from the method itself, after it
        // was found and refused what it was given. The two must not be mixed up when an
        // expectation is changed.
        if (method == nullptr)
            return core::ErrorCode::NotFound;
        // The arguments are boxed with the types written at the call: 1.0f goes in as f32 and
        // i32(1) as i32. Tests about refused kinds depend on this, so a literal's suffix matters
        // here.
        return method->Invoke(core::ObjectRef(self, type), core::Span<core::Variant>(list, sizeof...(A)));
    }
    template <class T, class... A>
    core::Result<core::Variant> Call(T* self, const char* name, A... args)
    {
        return CallOn(core::TypeInfoOf<T>(), self, name, args...);
    }
    template <class T, class... A>
    core::Result<core::Variant> CallStatic(const char* name, A... args)
    {
        return CallOn(core::TypeInfoOf<T>(), nullptr, name, args...);
    }

    template <class T>
    T ValueOf(const core::Result<core::Variant>& result)
    {
        // A failed call or a value of another type is recorded as a failure, and T() is returned
        // so that the test can go on without touching a null pointer.
        // EXPECT_FALSE(ValueOf<bool>(...)) therefore means that the call succeeded and answered
        // false; an error does not pass as a false.
        EXPECT_TRUE(result.HasValue());
        const T* value = result.HasValue() ? result.Value().template TryGet<T>() : nullptr;
        EXPECT_NE(value, nullptr);
        return value != nullptr ? *value : T();
    }

    core::ErrorCode ErrorOf(const core::Result<core::Variant>& result)
    {
        return result.HasValue() ? core::ErrorCode::Ok : result.Error();
    }

    // A render scene with the script surface registered, a fake render subsystem and the quality
    // levels offered through the calling thread's context.
    struct ScriptScene
    {
        // The scene comes first, then the module registration, which gives script::Scene the
        // properties that Read uses. The resolver keeps `this`, so a ScriptScene must stay where
        // it was built; the tests hold it as a local and do not move it.
        ScriptScene() : scene(RenderScene("script"))
        {
            RegisterRenderModule();
            context.SetServiceResolver([this](u64 id) -> void* {
                // Services are asked for by type id, and the id is looked up in the record at each
                // request. Everything but these two gets null, so a test that needs another
                // service has to add it here.
                if (id == core::TypeInfoOf<RenderSubsystem>()->id)
                    return &subsystem;
                if (id == core::TypeInfoOf<RenderQualityLevels>()->id)
                    return &levels;
                return nullptr;
            });
        }
        // Scripts name an entity by scene and id together, so the scene's handle is packed in with
        // the new entity.
        scene::Entity Make(const char* name) { return scene::Entity{scene->Handle(), scene->CreateEntity(name)}; }
        template <class Facade>
        Facade Read(const char* property)
        {
            // The facade is copied out of the property's value, so the test holds one of its own
            // that can outlive the value read here, and even the scene.
            script::Scene value{scene->Handle()};
            core::Variant out = ReadScene(value, property);
            const Facade* facade = out.TryGet<Facade>();
            EXPECT_NE(facade, nullptr) << property;
            return facade != nullptr ? *facade : Facade{};
        }
        // Static, and given the script value by the caller, so that a test can keep one value and
        // read through it again after the settings or the scene behind it have changed or gone.
        static core::Variant ReadScene(script::Scene& value, const char* property)
        {
            const core::TypeInfo* type = core::TypeInfoOf<script::Scene>();
            const core::PropertyInfo* info = PropertyOf(type, property);
            core::Variant out;
            if (info != nullptr)
                info->Get(out, core::ObjectRef(&value, type));
            return out;
        }

        std::unique_ptr<scene::Scene> scene;
        // Built with null for both pointer arguments: there is no device behind it. The debug
        // lists work without one, and picking, as its test shows, does not.
        RenderSubsystem subsystem{core::DefaultAllocator(), nullptr, 1, nullptr};
        RenderQualityLevels levels;
        core::ServiceContext context;
        // Order matters here: members are built from the top down and destroyed in reverse. The
        // context becomes current once the scene, the subsystem and the levels exist, and it stops
        // being current before any of them goes.
        core::ScopedCurrentContext current{&context};
    };

    std::string Text(const core::Variant& value)
    {
        // Attribute values hold text in one of two forms, a WideString or a plain C string. Any
        // other kind gives "?", which would stand out in the golden dump.
        if (const core::WideString* text = value.TryGet<core::WideString>())
            return Str(text->View());
        if (const char* const* text = value.TryGet<const char*>())
            return *text;
        return "?";
    }
} // namespace

// Runs first in this file: the module registration is what completes the two facade records.
TEST(RenderReflection, RecordsStayInPlaceAndTheFacadesWaitForTheModule)
{
    RegisterRenderTypes();
    // Before registration a record has a placeholder name and an id made from the native type.
    // Afterwards it has the real name and an id made from it, so ids taken before registration
    // must not be kept.
    EXPECT_EQ(kBefore.aaName, "<value>");
    EXPECT_EQ(kBefore.aaId, core::detail::NativeSignature<AaMode>());
    EXPECT_EQ(kBefore.cameraName, "<value>");
    // Registration fills the record at its old address. Pointers taken earlier, such as those in
    // kBefore, stay valid and see the new contents.
    EXPECT_EQ(core::TypeInfoOf<AaMode>(), kBefore.aaMode);
    EXPECT_EQ(core::TypeInfoOf<CameraComponent>(), kBefore.camera);
    EXPECT_STREQ(kBefore.camera->name, "CameraComponent");
    EXPECT_EQ(kBefore.camera->id, core::TypeId("rtti::engine::render", "CameraComponent"));
    EXPECT_TRUE(kBefore.camera->isComponent);

    const core::TypeInfo* aa = core::TypeInfoOf<AaMode>();
    EXPECT_STREQ(aa->nameSpace, "rtti::engine::render");
    ASSERT_EQ(aa->enumValueCount, 3u);
    const char* names[] = {"Off", "FXAA", "TAA"};
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(aa->enumValues[i].name, names[i]);
        EXPECT_EQ(aa->enumValues[i].value, static_cast<i64>(i));
    }

    const core::TypeInfo* texture = core::TypeInfoOf<TextureRef>();
    // The reference type keeps its placeholder name even after registration. What marks it as a
    // reference is its descriptor, which also leads to the type it refers to.
    EXPECT_STREQ(texture->name, "<value>");
    const resource::ResourceRefDescriptor* descriptor = resource::ResourceRefDescriptorOf(texture);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->ResourceType(), core::TypeInfoOf<assets::Texture>());
    EXPECT_FALSE(descriptor->collect);
    for (const core::TypeInfo* profile : {core::TypeInfoOf<resource::ResourceRef<EnvironmentProfile>>(),
                                          core::TypeInfoOf<resource::ResourceRef<PostProcessProfile>>()})
    {
        EXPECT_STREQ(profile->name, "<value>");
        EXPECT_NE(resource::ResourceRefDescriptorOf(profile), nullptr);
    }

    const core::TypeInfo* debugDraw = core::TypeInfoOf<DebugDraw>();
    // RegisterRenderTypes must not have completed the facade, so this holds just as long as no
    // test that ran earlier in the process has called RegisterRenderModule. That is why the test
    // stands first among those that do.
    EXPECT_STREQ(debugDraw->name, "<value>");
    // The element access of the string array is missing up to this point as well and comes with
    // the module. Code that edits such arrays through reflection needs the module registered, and
    // not the types alone.
    EXPECT_EQ(core::TypeInfoOf<core::Array<core::WideString>>()->elements, nullptr);
    RegisterRenderModule();
    EXPECT_EQ(core::TypeInfoOf<DebugDraw>(), debugDraw);
    EXPECT_STREQ(debugDraw->name, "DebugDraw");
    EXPECT_STREQ(core::TypeInfoOf<SceneRender>()->name, "SceneRender");
    EXPECT_NE(core::TypeInfoOf<core::Array<core::WideString>>()->elements, nullptr);

    // A second registration changes nothing, and changes made since survive.
    const core::PropertyInfo* properties = kBefore.camera->properties;
    // The version is overwritten with a value that registration would not write. If the second
    // round filled the record again, the 99 would be gone.
    const_cast<core::TypeInfo*>(kBefore.camera)->dataVersion = 99;
    RegisterRenderTypes();
    RegisterRenderModule();
    EXPECT_EQ(kBefore.camera->properties, properties);
    EXPECT_EQ(kBefore.camera->dataVersion, 99u);
    // The record is shared by the whole process, so the real version has to be put back.
    // RenderRecords.TypeRecordsCarryTheDataVersions expects 2 and would fail if it ran after this
    // test.
    const_cast<core::TypeInfo*>(kBefore.camera)->dataVersion = 2;
}

TEST(RenderReflection, SettersFollowTheOneEnumRuleAndRefuseOtherKinds)
{
    RegisterRenderTypes();
    LightComponent light;
    RenderQualitySettings quality;
    PostProcessSettings post;
    CameraComponent camera;
    InstancedMeshComponent instanced;
    MeshComponent mesh;
    // One slot is put in so that the last row of the table can tell a refused assignment, which
    // leaves one, from an empty list that was taken over.
    mesh.materials.EmplaceBack();

    // The rows share the records above and run in order. A row that expects an error checks that
    // the value from the last accepted row is still there: after the int64 7 the light's type
    // stays 7 through NaN, infinity and 1e30. Moving a row can break those behind it.
    struct Case
    {
        const char* what;
        const core::TypeInfo* type;
        void* record;
        const char* property;
        core::Variant value;
        core::ErrorCode expected;
        std::function<bool()> check;
    };
    // NaN has no integer value, and converting it in C++ is undefined, so the setter has to refuse
    // it before it converts.
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    // An enum takes any number that fits 64 bits: the fraction is cut towards zero, then the low
    // bits of the enum's width are kept. So 2.9 gives 2, Spot; -1.5 gives -1, stored as
    // 0xFFFFFFFF; 300 in one byte gives 44 and 257 gives 1. As a double 2^63 is just out of range
    // and refused, while -2^63 fits and leaves a low byte of 0. A bool is no number here, and an
    // f32 property takes f32 alone, neither a double nor an integer.
    const Case cases[] = {
        {"type from 2.9", core::TypeInfoOf<LightComponent>(), &light, "type", core::Variant(2.9), core::ErrorCode::Ok,
         [&] { return light.type == LightType::Spot; }},
        {"type from -1.5", core::TypeInfoOf<LightComponent>(), &light, "type", core::Variant(-1.5), core::ErrorCode::Ok,
         [&] { return static_cast<u32>(light.type) == 0xFFFFFFFFu; }},
        {"type from int64 7", core::TypeInfoOf<LightComponent>(), &light, "type", core::Variant(i64(7)), core::ErrorCode::Ok,
         [&] { return static_cast<u32>(light.type) == 7u; }},
        {"type from NaN", core::TypeInfoOf<LightComponent>(), &light, "type", core::Variant(nan),
         core::ErrorCode::InvalidArgument, [&] { return static_cast<u32>(light.type) == 7u; }},
        {"type from infinity", core::TypeInfoOf<LightComponent>(), &light, "type",
         core::Variant(std::numeric_limits<f64>::infinity()), core::ErrorCode::InvalidArgument,
         [&] { return static_cast<u32>(light.type) == 7u; }},
        {"type from 1e30", core::TypeInfoOf<LightComponent>(), &light, "type", core::Variant(1e30),
         core::ErrorCode::InvalidArgument, [&] { return static_cast<u32>(light.type) == 7u; }},
        {"shadows from int64 300", core::TypeInfoOf<RenderQualitySettings>(), &quality, "shadows", core::Variant(i64(300)),
         core::ErrorCode::Ok, [&] { return static_cast<u8>(quality.shadows) == 44u; }},
        {"shadows from u16 0x1234", core::TypeInfoOf<RenderQualitySettings>(), &quality, "shadows",
         core::Variant(u16(0x1234)), core::ErrorCode::Ok, [&] { return static_cast<u8>(quality.shadows) == 0x34u; }},
        {"shadows from i32 -1", core::TypeInfoOf<RenderQualitySettings>(), &quality, "shadows", core::Variant(i32(-1)),
         core::ErrorCode::Ok, [&] { return static_cast<u8>(quality.shadows) == 0xFFu; }},
        {"shadows from 2^63", core::TypeInfoOf<RenderQualitySettings>(), &quality, "shadows",
         core::Variant(9223372036854775808.0), core::ErrorCode::InvalidArgument,
         [&] { return static_cast<u8>(quality.shadows) == 0xFFu; }},
        {"shadows from -2^63", core::TypeInfoOf<RenderQualitySettings>(), &quality, "shadows",
         core::Variant(-9223372036854775808.0), core::ErrorCode::Ok, [&] { return static_cast<u8>(quality.shadows) == 0u; }},
        {"source from u64 257", core::TypeInfoOf<PostProcessSettings>(), &post, "source", core::Variant(u64(257)),
         core::ErrorCode::Ok, [&] { return post.source == SettingsSource::Profile; }},
        {"source from -infinity", core::TypeInfoOf<PostProcessSettings>(), &post, "source",
         core::Variant(-std::numeric_limits<f64>::infinity()), core::ErrorCode::InvalidArgument,
         [&] { return post.source == SettingsSource::Profile; }},
        {"aoMode from bool", core::TypeInfoOf<PostProcessSettings>(), &post, "aoMode", core::Variant(true),
         core::ErrorCode::InvalidArgument, [&] { return post.aoMode == PostProcessSettings().aoMode; }},
        {"projection from the enum", core::TypeInfoOf<CameraComponent>(), &camera, "projection",
         core::Variant(CameraProjection::Orthographic), core::ErrorCode::Ok,
         [&] { return camera.projection == CameraProjection::Orthographic; }},
        {"fovYRadians from int64", core::TypeInfoOf<CameraComponent>(), &camera, "fovYRadians", core::Variant(i64(1)),
         core::ErrorCode::InvalidArgument, [&] { return camera.fovYRadians == 1.0471976f; }},
        {"fovYRadians from double", core::TypeInfoOf<CameraComponent>(), &camera, "fovYRadians", core::Variant(1.0),
         core::ErrorCode::InvalidArgument, [&] { return camera.fovYRadians == 1.0471976f; }},
        {"fovYRadians from f32", core::TypeInfoOf<CameraComponent>(), &camera, "fovYRadians", core::Variant(0.5f),
         core::ErrorCode::Ok, [&] { return camera.fovYRadians == 0.5f; }},
        {"targetInterval 0", core::TypeInfoOf<CameraComponent>(), &camera, "targetInterval", core::Variant(u32(0)),
         core::ErrorCode::Ok, [&] { return camera.targetInterval == 0u; }},
        {"poseAssignment from 3", core::TypeInfoOf<InstancedMeshComponent>(), &instanced, "poseAssignment",
         core::Variant(i64(3)), core::ErrorCode::Ok, [&] { return instanced.poseAssignment == PoseAssignment::Unison; }},
        {"empty value", core::TypeInfoOf<LightComponent>(), &light, "intensity", core::Variant(),
         core::ErrorCode::InvalidArgument, [&] { return light.intensity == 1.0f; }},
        {"mesh materials by value", core::TypeInfoOf<MeshComponent>(), &mesh, "materials",
         core::Variant(core::Array<MaterialRef>()), core::ErrorCode::NotSupported, [&] { return mesh.materials.Size() == 1u; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const core::PropertyInfo* property = PropertyOf(c.type, c.property);
        ASSERT_NE(property, nullptr);
        // The error code and the state are checked separately, since a setter could report a
        // refusal and still have written something.
        EXPECT_EQ(property->Set(core::ObjectRef(c.record, c.type), c.value), c.expected);
        EXPECT_TRUE(c.check());
    }

    // The mesh's slots are reached in place only: its getter gives nothing, its address the list.
    const core::PropertyInfo* materials = PropertyOf(core::TypeInfoOf<MeshComponent>(), "materials");
    ASSERT_NE(materials, nullptr);
    // The flags say that the list lives in its owner and is a collection. The instanced mesh below
    // has no flag on the property of the same name, because there the list is read and written as
    // one value.
    EXPECT_EQ(materials->flags, u32(core::kPropertyStoredInOwner | core::kPropertyCollection));
    core::Variant got;
    materials->Get(got, core::ObjectRef(&mesh, core::TypeInfoOf<MeshComponent>()));
    EXPECT_TRUE(got.IsEmpty());
    // The address is that of the member itself, so element operations on it change the mesh
    // directly with no assignment back.
    EXPECT_EQ(materials->Address(core::ObjectRef(&mesh, core::TypeInfoOf<MeshComponent>())), &mesh.materials);
    EXPECT_EQ(PropertyOf(core::TypeInfoOf<InstancedMeshComponent>(), "materials")->flags, 0u);
}

namespace
{
    // One row per render property: the record type, the property name and the member it must reach.
    struct FieldRow
    {
        const core::TypeInfo* type;
        const char* name;
        // Gives the address of the member for a record passed as void*, worked out by the compiler
        // from the member's name. This is the independent answer that the reflected address is
        // compared with.
        void* (*member)(void* record);
    };
// The member is written once and used both as text and as code, so the name in a row and the
// member it reaches cannot drift apart.
#define FIELD(T, m) FieldRow{core::TypeInfoOf<T>(), #m, [](void* r) -> void* { return &static_cast<T*>(r)->m; }}
    // Every property of T has a row, in registration order, and its address is that member's.
    template <class T>
    void ExpectPropertiesReachTheirMembers(core::Span<const FieldRow> rows)
    {
        // One record is enough, because just the addresses inside it are compared and no value is
        // read.
        auto record = std::make_unique<T>();
        const core::TypeInfo* type = core::TypeInfoOf<T>();
        // Counts the properties of this type matched so far. Rows of other types are skipped
        // without advancing it, so rows of different types could even be mixed, as long as those
        // of one type keep their order.
        u32 next = 0;
        for (const FieldRow& row : rows)
        {
            if (row.type != type)
                continue;
            // Must stop here: the next line indexes the property table with `next`, which would
            // run past its end if the table above had more rows than the type has properties.
            ASSERT_LT(next, type->propertyCount) << type->name << " has no property " << row.name;
            const core::PropertyInfo& property = type->properties[next++];
            EXPECT_STREQ(property.name, row.name) << type->name;
            ASSERT_NE(property.Address, nullptr) << type->name << "." << row.name;
            EXPECT_EQ(property.Address(core::ObjectRef(record.get(), type)), row.member(record.get()))
                << type->name << "." << row.name;
        }
        // Catches the opposite case, a property that has no row. For InstancedMeshComponent this
        // also fixes that just five members are reflected: the lists of instances, tints and pose
        // indices are not among them.
        EXPECT_EQ(next, type->propertyCount) << type->name;
    }
} // namespace

// Each property is bound to the member of its own name: a swap of two members of one type (both
// f32, say) would leave every name and type as before.
TEST(RenderReflection, EveryPropertyReachesItsOwnMember)
{
    RegisterRenderTypes();
    // Within one type the rows follow the order of registration, not the alphabet: LightComponent
    // starts with `type`, and MeshComponent has `materials` last. A new property goes to the same
    // place here as in the registration.
    const FieldRow rows[] = {
        FIELD(CameraComponent, projection),
        FIELD(CameraComponent, fovYRadians),
        FIELD(CameraComponent, aspect),
        FIELD(CameraComponent, nearZ),
        FIELD(CameraComponent, farZ),
        FIELD(CameraComponent, clearColor),
        FIELD(CameraComponent, primary),
        FIELD(CameraComponent, orthoHeight),
        FIELD(CameraComponent, target),
        FIELD(CameraComponent, targetInterval),
        FIELD(DecalComponent, texture),
        FIELD(DecalComponent, size),
        FIELD(DecalComponent, color),
        FIELD(DecalComponent, fadeStart),
        FIELD(DecalComponent, fadeEnd),
        FIELD(DecalComponent, visible),
        FIELD(EnvironmentSettings, source),
        FIELD(EnvironmentSettings, profile),
        FIELD(EnvironmentSettings, ambientColor),
        FIELD(EnvironmentSettings, ambientIntensity),
        FIELD(EnvironmentSettings, skyMode),
        FIELD(EnvironmentSettings, skyTexture),
        FIELD(EnvironmentSettings, skyIntensity),
        FIELD(EnvironmentSettings, skyBackgroundIntensity),
        FIELD(EnvironmentSettings, skyRotation),
        FIELD(EnvironmentSettings, skyHorizon),
        FIELD(EnvironmentSettings, skyZenith),
        FIELD(EnvironmentSettings, skyGround),
        FIELD(EnvironmentSettings, sunIntensity),
        FIELD(EnvironmentSettings, sunAngularSize),
        FIELD(EnvironmentSettings, turbidity),
        FIELD(EnvironmentSettings, iblDiffuseIntensity),
        FIELD(EnvironmentSettings, iblSpecularIntensity),
        FIELD(EnvironmentSettings, shadowDistance),
        FIELD(EnvironmentSettings, shadowCascadeSplit),
        FIELD(EnvironmentSettings, shadowFadeDistance),
        FIELD(InstanceMemberComponent, instancedMesh),
        FIELD(InstanceMemberComponent, clip),
        FIELD(InstanceMemberComponent, tint),
        FIELD(InstancedMeshComponent, mesh),
        FIELD(InstancedMeshComponent, materials),
        FIELD(InstancedMeshComponent, color),
        FIELD(InstancedMeshComponent, visible),
        FIELD(InstancedMeshComponent, poseAssignment),
        FIELD(LightComponent, type),
        FIELD(LightComponent, color),
        FIELD(LightComponent, intensity),
        FIELD(LightComponent, range),
        FIELD(LightComponent, innerAngle),
        FIELD(LightComponent, outerAngle),
        FIELD(LightComponent, shadowUpdate),
        FIELD(LightComponent, enabled),
        FIELD(LightComponent, castsShadows),
        FIELD(LightComponent, shadowStrength),
        FIELD(LightComponent, shadowNormalBias),
        FIELD(LightComponent, shadowDepthBiasScale),
        FIELD(MeshComponent, mesh),
        FIELD(MeshComponent, color),
        FIELD(MeshComponent, visible),
        FIELD(MeshComponent, fade),
        FIELD(MeshComponent, lodBias),
        FIELD(MeshComponent, forceLod),
        FIELD(MeshComponent, materials),
        FIELD(PostProcessSettings, source),
        FIELD(PostProcessSettings, profile),
        FIELD(PostProcessSettings, exposureEV),
        FIELD(PostProcessSettings, tonemapOperator),
        FIELD(PostProcessSettings, bloomEnabled),
        FIELD(PostProcessSettings, bloomThreshold),
        FIELD(PostProcessSettings, bloomKnee),
        FIELD(PostProcessSettings, bloomIntensity),
        FIELD(PostProcessSettings, autoExposure),
        FIELD(PostProcessSettings, autoExposureKey),
        FIELD(PostProcessSettings, autoExposureSpeed),
        FIELD(PostProcessSettings, autoExposureMinEV),
        FIELD(PostProcessSettings, autoExposureMaxEV),
        FIELD(PostProcessSettings, gradingLut),
        FIELD(PostProcessSettings, gradingIntensity),
        FIELD(PostProcessSettings, aoMode),
        FIELD(PostProcessSettings, aoStrength),
        FIELD(PostProcessSettings, aoRadius),
        FIELD(PostProcessSettings, aoIntensity),
        FIELD(PostProcessSettings, ssrEnabled),
        FIELD(PostProcessSettings, ssrIntensity),
        FIELD(PostProcessSettings, ssgiEnabled),
        FIELD(PostProcessSettings, ssgiIntensity),
        FIELD(PostProcessSettings, taaBlendFactor),
        FIELD(PostProcessSettings, taaVarianceGamma),
        FIELD(PostProcessSettings, fxaaSubpixel),
        FIELD(ReflectionProbeComponent, halfExtents),
        FIELD(ReflectionProbeComponent, blendDistance),
        FIELD(ReflectionProbeComponent, intensity),
        FIELD(ReflectionProbeComponent, priority),
        FIELD(ReflectionProbeComponent, update),
        FIELD(ReflectionProbeComponent, parallax),
        FIELD(ReflectionProbeComponent, enabled),
        FIELD(RenderQualitySettings, label),
        FIELD(RenderQualitySettings, msaaSamples),
        FIELD(RenderQualitySettings, antialiasing),
        FIELD(RenderQualitySettings, shadows),
        FIELD(RenderQualitySettings, shadowDistanceMax),
        FIELD(RenderQualitySettings, ambientOcclusion),
        FIELD(RenderQualitySettings, reflections),
        FIELD(RenderQualitySettings, globalIllumination),
        FIELD(RenderQualitySettings, bloom),
        FIELD(RenderQualitySettings, environmentResolution),
        FIELD(SpriteComponent, texture),
        FIELD(SpriteComponent, size),
        FIELD(SpriteComponent, uvRect),
        FIELD(SpriteComponent, tint),
        FIELD(SpriteComponent, orientation),
        FIELD(SpriteComponent, additive),
        FIELD(SpriteComponent, visible),
    };
    const core::Span<const FieldRow> all(rows, sizeof(rows) / sizeof(rows[0]));
    // The total guards against a row lost by accident. A new property raises it by one, and a new
    // record type needs its rows and also a call of its own below, since the rows of a type
    // without a call would not be looked at.
    EXPECT_EQ(all.Size(), 113u);
    ExpectPropertiesReachTheirMembers<CameraComponent>(all);
    ExpectPropertiesReachTheirMembers<DecalComponent>(all);
    ExpectPropertiesReachTheirMembers<EnvironmentSettings>(all);
    ExpectPropertiesReachTheirMembers<InstanceMemberComponent>(all);
    ExpectPropertiesReachTheirMembers<InstancedMeshComponent>(all);
    ExpectPropertiesReachTheirMembers<LightComponent>(all);
    ExpectPropertiesReachTheirMembers<MeshComponent>(all);
    ExpectPropertiesReachTheirMembers<PostProcessSettings>(all);
    ExpectPropertiesReachTheirMembers<ReflectionProbeComponent>(all);
    ExpectPropertiesReachTheirMembers<RenderQualitySettings>(all);
    ExpectPropertiesReachTheirMembers<SpriteComponent>(all);
}
#undef FIELD

// A reference read through its property holds the texture while the value lives; the reference
// operations set the id without dropping the texture, and reset drops it without the id.
TEST(RenderReflection, TextureReferencesCountTheirHolds)
{
    RegisterRenderTypes();
    CameraComponent camera;
    core::Ref<assets::Texture> texture = core::MakeRef<assets::Texture>(core::DefaultAllocator());
    camera.target.SetObject(texture);
    // The count is taken as it stands, with the local reference and the camera's both in it, and
    // everything below is measured against it rather than against a fixed number.
    const i32 held = texture->RefCount();
    const core::PropertyInfo* target = PropertyOf(core::TypeInfoOf<CameraComponent>(), "target");
    ASSERT_NE(target, nullptr);
    {
        // The scope ends the life of the value that was read. While it lives the reference inside
        // it adds one to the count, and when it goes the count must be back at `held`.
        core::Variant read;
        target->Get(read, core::ObjectRef(&camera, core::TypeInfoOf<CameraComponent>()));
        ASSERT_NE(read.TryGet<TextureRef>(), nullptr);
        EXPECT_EQ(texture->RefCount(), held + 1);
    }
    EXPECT_EQ(texture->RefCount(), held);

    const resource::ResourceRefDescriptor* ops = resource::ResourceRefDescriptorOf(core::TypeInfoOf<TextureRef>());
    ASSERT_NE(ops, nullptr);
    // The id lies at the very start of the reference, so both addresses are equal. Code that
    // treats a pointer to a reference as a pointer to its id depends on this.
    EXPECT_EQ(static_cast<void*>(ops->GuidAddress(&camera.target)), static_cast<void*>(&camera.target));
    const core::Guid id = Id(9);
    // Writing the id leaves the object alone, so a reference can for a time name one id and still
    // hold the texture set before it.
    ops->CopyGuid(&camera.target, &id);
    EXPECT_EQ(camera.target.Id(), id);
    EXPECT_EQ(camera.target.Object(), texture.Get());
    // The reverse step: the object is let go, which takes the camera's share off the count and
    // gives held - 1, while the id stays and still names the texture.
    ops->ReleaseReferences(&camera.target);
    EXPECT_EQ(camera.target.Object(), nullptr);
    EXPECT_EQ(camera.target.Id(), id);
    EXPECT_EQ(texture->RefCount(), held - 1);
}

// The instanced mesh's materials are a whole array value: a read is a copy that holds its own
// references, changing it changes nothing until it is assigned back, and assigning an empty array
// leaves no slots and lets the old materials go.
TEST(RenderReflection, InstancedMaterialsAreReadAndWrittenAsAWhole)
{
    RegisterRenderTypes();
    InstancedMeshComponent instanced;
    core::Ref<MaterialAsset> material = core::MakeRef<MaterialAsset>(core::DefaultAllocator());
    instanced.materials.EmplaceBack().SetObject(material);
    const i32 held = material->RefCount();
    const core::TypeInfo* type = core::TypeInfoOf<InstancedMeshComponent>();
    const core::PropertyInfo* materials = PropertyOf(type, "materials");
    ASSERT_NE(materials, nullptr);
    const core::ObjectRef owner(&instanced, type);

    core::Variant read;
    materials->Get(read, owner);
    core::Array<MaterialRef>* copy = read.TryGet<core::Array<MaterialRef>>();
    ASSERT_NE(copy, nullptr);
    // Copying the array copied the reference in it, so the material is now held once more. The
    // variant owns that copy, and `copy` merely points into it.
    EXPECT_EQ(material->RefCount(), held + 1);
    copy->EmplaceBack().SetId(Id(3));
    EXPECT_EQ(instanced.materials.Size(), 1u) << "a copy";
    // Assigning copies the array a second time: the mesh gets both slots, and `read` still holds
    // its own. The count is back at `held` only after `read` is emptied below.
    EXPECT_EQ(materials->Set(owner, read), core::ErrorCode::Ok);
    ASSERT_EQ(instanced.materials.Size(), 2u);
    EXPECT_EQ(instanced.materials[1].Id(), Id(3));
    read = core::Variant();
    EXPECT_EQ(material->RefCount(), held);

    // An empty array is a valid value, not a missing one. It clears the slots, and with them goes
    // the mesh's hold on the material, which leaves held - 1.
    EXPECT_EQ(materials->Set(owner, core::Variant(core::Array<MaterialRef>())), core::ErrorCode::Ok);
    EXPECT_TRUE(instanced.materials.IsEmpty());
    EXPECT_EQ(material->RefCount(), held - 1);
}

TEST(RenderReflection, ArrayElementsMoveInsertAndRemoveInPlace)
{
    // The scene itself is not used in this test. Its constructor registers the module, and without
    // that the string array has no element access to test.
    ScriptScene s;
    const core::ElementAccess* access = core::TypeInfoOf<core::Array<core::WideString>>()->elements;
    ASSERT_NE(access, nullptr);
    // Each move starts from a new "abc", so the rows of the table do not depend on one another.
    auto abc = [] {
        core::Array<core::WideString> list;
        for (const char* text : {"a", "b", "c"})
            list.PushBack(core::WideString(text));
        return list;
    };
    auto joined = [](const core::Array<core::WideString>& list) {
        std::string out;
        for (const core::WideString& text : list)
            out += Str(text.View());
        return out;
    };
    struct Move
    {
        u64 from, to;
        core::ErrorCode expected;
        const char* result;
    };
    // `to` is the place the element has afterwards, counted in the finished list: moving 0 to 2 in
    // "abc" puts "a" last and gives "bca", and 2 to 0 gives "cab". Moving an element to its own
    // place succeeds and changes nothing. Index 3 equals the length and is refused, so the end is
    // written as 2.
    const Move moves[] = {{0, 2, core::ErrorCode::Ok, "bca"},
                          {2, 0, core::ErrorCode::Ok, "cab"},
                          {1, 1, core::ErrorCode::Ok, "abc"},
                          {0, 3, core::ErrorCode::InvalidArgument, "abc"}};
    for (const Move& m : moves)
    {
        core::Array<core::WideString> list = abc();
        core::ObjectRef ref(&list, core::TypeInfoOf<core::Array<core::WideString>>());
        EXPECT_EQ(access->Move(ref, m.from, m.to), m.expected) << m.from << " to " << m.to;
        EXPECT_EQ(joined(list), m.result) << m.from << " to " << m.to;
    }

    core::Array<core::WideString> list = abc();
    core::ObjectRef ref(&list, core::TypeInfoOf<core::Array<core::WideString>>());
    // The length itself is no valid index for removing, and the refused call must leave all three
    // elements for the next line.
    EXPECT_EQ(access->RemoveAt(ref, 3), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(access->RemoveAt(ref, 0), core::ErrorCode::Ok);
    EXPECT_EQ(joined(list), "bc");
    // A colour cannot be stored among strings. The kind is checked even though index 0 is valid,
    // so the answer comes from the value and not from the place.
    EXPECT_EQ(access->Set(ref, 0, core::Variant(core::Color(1, 0, 0, 1))), core::ErrorCode::InvalidArgument);
    core::ObjectRef at;
    // Two elements are left, so 2 is one past the end. Reading there has no error code to return;
    // the null reference is the answer.
    access->ElementAt(at, ref, 2);
    EXPECT_TRUE(at.IsNull());

    core::Array<core::WideString> one;
    one.PushBack(core::WideString("x"));
    core::ObjectRef oneRef(&one, core::TypeInfoOf<core::Array<core::WideString>>());
    // Set to something that is not null beforehand, so that the null seen after the refused insert
    // must have been written by the call.
    core::ObjectRef inserted(&one, nullptr);
    access->InsertDefault(inserted, oneRef, 2);
    EXPECT_TRUE(inserted.IsNull());
    EXPECT_EQ(one.Size(), 1u);
    // Inserting accepts the length as an index, which appends, while one further was refused
    // above. Moving, removing and reading all stop one earlier.
    access->InsertDefault(inserted, oneRef, 1);
    // The address is compared after the insert, when the array may have moved to larger memory.
    // The reference given back must point into the new place.
    EXPECT_EQ(inserted.object, &one[1]);
    EXPECT_EQ(one.Size(), 2u);

    // The material slot array of the mesh components has the same operations.
    const core::ElementAccess* slots = core::TypeInfoOf<core::Array<MaterialRef>>()->elements;
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots->elementType, core::TypeInfoOf<MaterialRef>());
    MeshComponent mesh;
    core::ObjectRef meshSlots(&mesh.materials, core::TypeInfoOf<core::Array<MaterialRef>>());
    // The slots are edited through the member's address, with no assignment back to the mesh. This
    // is the way in for a property whose setter answers NotSupported.
    slots->InsertDefault(inserted, meshSlots, 0);
    EXPECT_EQ(slots->Count(meshSlots), 1u);
}

TEST(RenderReflection, ComponentFacadesAnswerTheLiveComponent)
{
    ScriptScene s;
    const scene::Entity entity = s.Make("e");
    core::Result<core::Variant> first = CallStatic<LightComponent>("addTo", entity);
    core::Result<core::Variant> second = CallStatic<LightComponent>("addTo", entity);
    ASSERT_TRUE(first.HasValue() && second.HasValue());
    EXPECT_FALSE(first.Value().AsObjectRef().IsNull());
    // A second addTo gives back the component that is already there, at the same address, and the
    // storage still counts one. Scripts can call it without asking `of` first.
    EXPECT_EQ(first.Value().AsObjectRef().object, second.Value().AsObjectRef().object);
    EXPECT_EQ(s.scene->GetSystem<LightStorage>()->Count(), 1u);

    // The kept value is not a bare pointer. It looks the component up each time AsObjectRef is
    // called, so after the removal it answers null instead of leading to freed memory.
    core::Variant kept = first.Value();
    EXPECT_TRUE(ValueOf<bool>(CallStatic<LightComponent>("removeFrom", entity)));
    EXPECT_FALSE(ValueOf<bool>(CallStatic<LightComponent>("removeFrom", entity)));
    EXPECT_TRUE(kept.AsObjectRef().IsNull()) << "after removal";
    // For an entity without the component `of` succeeds with an empty value. Having none is an
    // ordinary answer and not an error.
    EXPECT_TRUE(CallStatic<LightComponent>("of", entity).Value().IsEmpty());

    const scene::Entity doomed = s.Make("doomed");
    core::Variant onDoomed = CallStatic<CameraComponent>("addTo", doomed).Value();
    EXPECT_FALSE(onDoomed.AsObjectRef().IsNull());
    // Destroying the entity takes its components with it, and the value held from before must
    // notice that just as it noticed the removal.
    s.scene->DestroyEntity(doomed.entity);
    EXPECT_TRUE(onDoomed.AsObjectRef().IsNull()) << "after the entity's destruction";

    // Kept until the end of the test, where the whole scene is destroyed under it.
    core::Variant onScene = CallStatic<MeshComponent>("addTo", entity).Value();
    EXPECT_FALSE(onScene.AsObjectRef().IsNull());

    // Wrong argument counts and kinds.
    EXPECT_EQ(ErrorOf(CallStatic<LightComponent>("of")), core::ErrorCode::NotFound) << "no zero-argument overload";
    const core::MethodInfo* of = MethodOf(core::TypeInfoOf<LightComponent>(), "of", 1);
    ASSERT_NE(of, nullptr);
    EXPECT_EQ(ErrorOf(of->Invoke(core::ObjectRef(), core::Span<core::Variant>())), core::ErrorCode::InvalidArgument);
    core::Variant notAnEntity(1.0f);
    EXPECT_EQ(ErrorOf(of->Invoke(core::ObjectRef(), core::Span<core::Variant>(&notAnEntity, 1))),
              core::ErrorCode::InvalidArgument);

    // The scene properties are read-only.
    script::Scene value{s.scene->Handle()};
    const core::TypeInfo* sceneType = core::TypeInfoOf<script::Scene>();
    for (const char* name : {"render", "debugDraw", "environment", "postProcess"})
    {
        const core::PropertyInfo* property = PropertyOf(sceneType, name);
        ASSERT_NE(property, nullptr) << name;
        core::Variant read = ScriptScene::ReadScene(value, name);
        // Even the value just read from the property is refused, so the answer depends on the
        // property being read-only and not on what is assigned.
        EXPECT_EQ(property->Set(core::ObjectRef(&value, sceneType), read), core::ErrorCode::NotSupported) << name;
    }
    EXPECT_EQ(s.Read<SceneRender>("render").scene, s.scene->Handle());
    core::Variant environment = ScriptScene::ReadScene(value, "environment");
    core::ObjectRef settings = environment.AsObjectRef();
    // The property leads to the settings object itself, not to a copy, so a change made through it
    // takes effect in the scene.
    EXPECT_EQ(settings.object, &s.scene->GetSystem<EnvironmentSystem>()->EffectiveSettings());

    // From here on `value` holds the handle of a scene that is gone. Both the component kept above
    // and a new read through that handle must come back empty.
    s.scene.reset();
    EXPECT_TRUE(onScene.AsObjectRef().IsNull()) << "after the scene's destruction";
    EXPECT_TRUE(ScriptScene::ReadScene(value, "environment").IsEmpty());
}

// A dead entity gets no component and loses none; every facade answers as for no component.
TEST(RenderReflection, ComponentFacadesRefuseADeadEntity)
{
    ScriptScene s;
    const scene::Entity dead = s.Make("dead");
    s.scene->DestroyEntity(dead.entity);
    // A second way of being dead: the entity id is kept but the scene handle is null, so the
    // lookup fails at the scene. For `dead` the scene is found and the entity is not.
    const scene::Entity nowhere{scene::SceneHandle(), dead.entity};
    for (const scene::Entity& entity : {dead, nowhere})
    {
        // Calling Value() straight away relies on the call succeeding: a dead entity gives an
        // empty value, not an error.
        EXPECT_TRUE(CallStatic<LightComponent>("addTo", entity).Value().IsEmpty());
        EXPECT_TRUE(CallStatic<LightComponent>("of", entity).Value().IsEmpty());
        EXPECT_FALSE(ValueOf<bool>(CallStatic<LightComponent>("removeFrom", entity)));
    }
    EXPECT_EQ(s.scene->GetSystem<LightStorage>()->Count(), 0u);

    // A component marked for removal (as a removal during an update leaves it) counts as none.
    const scene::Entity marked = s.Make("marked");
    ASSERT_FALSE(CallStatic<LightComponent>("addTo", marked).Value().IsEmpty());
    // Marking leaves the component in its storage until a later clean-up, so a facade that asked
    // just whether an entry exists would still find it. Both `of` and removeFrom have to look at
    // the mark.
    ASSERT_TRUE(s.scene->GetSystem<LightStorage>()->MarkPendingRemove(marked.entity));
    EXPECT_TRUE(CallStatic<LightComponent>("of", marked).Value().IsEmpty());
    EXPECT_FALSE(ValueOf<bool>(CallStatic<LightComponent>("removeFrom", marked)));
}

// "environment" and "postProcess" reach the settings in use at each access: the profile's while
// the scene uses its loaded profile, the scene's own otherwise.
TEST(RenderReflection, SceneSettingsPropertiesReachTheSettingsInUse)
{
    ScriptScene s;
    script::Scene value{s.scene->Handle()};
    PostProcessSystem* post = s.scene->GetSystem<PostProcessSystem>();
    EnvironmentSystem* environment = s.scene->GetSystem<EnvironmentSystem>();
    core::Ref<PostProcessProfile> postProfile = core::MakeRef<PostProcessProfile>(core::DefaultAllocator());
    core::Ref<EnvironmentProfile> environmentProfile = core::MakeRef<EnvironmentProfile>(core::DefaultAllocator());
    // The profiles are attached while the source is still the scene, its default. Having a profile
    // is not enough to use it; the source decides.
    post->OwnSettings().profile.SetObject(postProfile);
    environment->OwnSettings().profile.SetObject(environmentProfile);
    // Both values are read once, here, while the scene's own settings are in use. Every write
    // below goes through these same two values, which shows that they choose the settings at each
    // access and not when they were read.
    core::Variant postRead = ScriptScene::ReadScene(value, "postProcess");
    core::Variant environmentRead = ScriptScene::ReadScene(value, "environment");
    const core::PropertyInfo* bloom = PropertyOf(core::TypeInfoOf<PostProcessSettings>(), "bloomIntensity");
    const core::PropertyInfo* shadows = PropertyOf(core::TypeInfoOf<EnvironmentSettings>(), "shadowDistance");
    ASSERT_TRUE(bloom != nullptr && shadows != nullptr);

    post->OwnSettings().source = SettingsSource::Profile;
    environment->OwnSettings().source = SettingsSource::Profile;
    // The source now says Profile, so the write lands in the profile object. The scene's own
    // settings must keep their defaults, which the two EXPECT_NE lines check.
    EXPECT_EQ(bloom->Set(postRead.AsObjectRef(), core::Variant(0.75f)), core::ErrorCode::Ok);
    EXPECT_EQ(shadows->Set(environmentRead.AsObjectRef(), core::Variant(7.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(postProfile->settings.bloomIntensity, 0.75f);
    EXPECT_EQ(environmentProfile->settings.shadowDistance, 7.0f);
    EXPECT_NE(post->OwnSettings().bloomIntensity, 0.75f);
    EXPECT_NE(environment->OwnSettings().shadowDistance, 7.0f);

    // The same values follow the scene back to its own settings.
    post->OwnSettings().source = SettingsSource::Scene;
    environment->OwnSettings().source = SettingsSource::Scene;
    EXPECT_EQ(bloom->Set(postRead.AsObjectRef(), core::Variant(0.25f)), core::ErrorCode::Ok);
    EXPECT_EQ(shadows->Set(environmentRead.AsObjectRef(), core::Variant(3.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(post->OwnSettings().bloomIntensity, 0.25f);
    EXPECT_EQ(environment->OwnSettings().shadowDistance, 3.0f);
    // The profile keeps its 0.75 although the same value has since written 0.25, so switching back
    // did not copy anything across.
    EXPECT_EQ(postProfile->settings.bloomIntensity, 0.75f);
}

TEST(RenderReflection, SceneRenderChangesSlotsOverridesAndReadsTheLight)
{
    ScriptScene s;
    const scene::Entity entity = s.Make("mesh");
    ASSERT_TRUE(CallStatic<MeshComponent>("addTo", entity).HasValue());
    // The component is fetched from its storage as well, so that each change made through the
    // facade is checked on the real data and not through the facade again.
    MeshComponent* mesh = s.scene->GetSystem<MeshStorage>()->Get(entity.entity);
    ASSERT_NE(mesh, nullptr);
    SceneRender render = s.Read<SceneRender>("render");
    const core::Guid id = Id(7);

    // The slot must lie between 0 and the limit, with the limit itself excluded. The check has to
    // come before the list grows, or the largest i32 would ask for billions of slots; the size of
    // 0 afterwards shows that nothing grew.
    EXPECT_FALSE(ValueOf<bool>(Call(&render, "setMaterial", entity, id, i32(-1))));
    EXPECT_FALSE(ValueOf<bool>(Call(&render, "setMaterial", entity, id, i32(kScriptMaterialSlotLimit))));
    EXPECT_FALSE(ValueOf<bool>(Call(&render, "setMaterial", entity, id, std::numeric_limits<i32>::max())));
    EXPECT_EQ(mesh->materials.Size(), 0u);
    // Slot 3 of an empty list makes it four long. The slots 0 to 2 in front are empty ones with
    // nil ids.
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterial", entity, id, i32(3))));
    ASSERT_EQ(mesh->materials.Size(), 4u);
    EXPECT_TRUE(mesh->materials[0].Id().IsNil());
    EXPECT_EQ(mesh->materials[3].Id(), id);
    EXPECT_EQ(ErrorOf(Call(&render, "setMesh", entity, id, i32(0))), core::ErrorCode::NotFound) << "no such overload";
    const core::MethodInfo* setMesh = MethodOf(core::TypeInfoOf<SceneRender>(), "setMesh", 2);
    ASSERT_NE(setMesh, nullptr);
    // setMesh takes two arguments. Looked up with three it is simply not found, so the method with
    // two is fetched and given three directly, which makes it check the count itself.
    core::Variant three[] = {core::Variant(entity), core::Variant(id), core::Variant(i32(0))};
    EXPECT_EQ(ErrorOf(setMesh->Invoke(core::ObjectRef(&render, core::TypeInfoOf<SceneRender>()), core::Span<core::Variant>(three, 3))),
              core::ErrorCode::InvalidArgument);

    const core::WideString name("tint");
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(0), name, 0.25f)));
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(0), name, 0.5f)));
    ASSERT_EQ(mesh->overrides.Size(), 1u);
    // Setting the same slot and name again changes the entry in place, so there is one entry after
    // two calls. The revision still goes up for each, from 0 to 2.
    EXPECT_EQ(mesh->overridesRevision, 2u);
    f32 stored = 0.0f;
    // The value is kept as raw bytes, so it is copied out with memcpy rather than read through a
    // pointer of another type.
    std::memcpy(&stored, mesh->overrides[0].value, 4);
    EXPECT_EQ(stored, 0.5f);
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "clearMaterialProperty", entity, i32(0), name)));
    // The second clear finds nothing, answers false and leaves the revision alone: it stands at 3,
    // for two sets and one clear.
    EXPECT_FALSE(ValueOf<bool>(Call(&render, "clearMaterialProperty", entity, i32(0), name)));
    EXPECT_EQ(mesh->overridesRevision, 3u);
    // A float after a float4 of the same name replaces it whole: {value, 0, 0, 0}, size 4.
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat4", entity, i32(1), name, core::Float4(1, 2, 3, 4))));
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(1), name, 0.75f)));
    ASSERT_EQ(mesh->overrides.Size(), 1u);
    EXPECT_EQ(mesh->overrides[0].size, 4u);
    f32 four[4] = {};
    // All 16 bytes are looked at although the size is now 4. Without the reset the 2, 3 and 4 of
    // the earlier float4 would still sit behind the new value.
    std::memcpy(four, mesh->overrides[0].value, 16);
    EXPECT_EQ(four[0], 0.75f);
    EXPECT_EQ(four[1] + four[2] + four[3], 0.0f);

    // A camera given no target loses the render texture it drew into, so it may be the main view again.
    const scene::Entity eye = s.Make("eye");
    ASSERT_TRUE(CallStatic<CameraComponent>("addTo", eye).HasValue());
    CameraComponent* camera = s.scene->GetSystem<CameraStorage>()->Get(eye.entity);
    ASSERT_NE(camera, nullptr);
    // The target gets an object without an id. Clearing just the id would change nothing here, so
    // passing the nil id has to let go of the object too.
    camera->target.SetObject(core::MakeRef<assets::Texture>(core::DefaultAllocator()));
    ASSERT_TRUE(camera->HasTarget());
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setCameraTarget", eye, core::Guid())));
    EXPECT_FALSE(camera->HasTarget());

    // A constructed value names no scene.
    core::Result<core::Variant> made = core::TypeInfoOf<SceneRender>()->constructors[0].Invoke(core::Span<core::Variant>());
    SceneRender empty = ValueOf<SceneRender>(made);
    EXPECT_FALSE(ValueOf<bool>(Call(&empty, "setMaterial", entity, id)));
    core::Float3 dark = ValueOf<core::Float3>(Call(&empty, "lightAt", core::Float3(0, 0, 0)));
    EXPECT_EQ(dark.x, 0.0f);
    EXPECT_EQ(dark.y, 0.0f);
    EXPECT_EQ(dark.z, 0.0f);

    // Ambient plus one white point light two units away, range 10.
    EnvironmentSettings& environment = s.scene->GetSystem<EnvironmentSystem>()->OwnSettings();
    environment.ambientColor = core::Color(1, 1, 1, 1);
    environment.ambientIntensity = 0.5f;
    const scene::Entity lamp = s.Make("lamp");
    s.scene->SetLocalPosition(lamp.entity, core::Float3(2, 0, 0));
    LightComponent* light = CallStatic<LightComponent>("addTo", lamp).Value().AsObjectRef().object != nullptr
                                ? s.scene->GetSystem<LightStorage>()->Get(lamp.entity)
                                : nullptr;
    ASSERT_NE(light, nullptr);
    light->type = LightType::Point;
    light->intensity = 3.0f;
    // Setting the local position does not by itself give the lamp its place in the world. This
    // step does, and lightAt, which measures from world positions, needs it to have run.
    s.scene->UpdateWorldTransforms();
    const f32 d = 2.0f;
    // The light fades to nothing at its range through 1 - (d / range)^4, squared, times the
    // inverse square of the distance. With d = 2 and range 10 the factor f is 1 - 0.0016 = 0.9984,
    // so the lamp gives 3 * 0.9968 / 4.0001, about 0.7476, and with the ambient 0.5 about 1.2476.
    // The 0.0001 keeps the division finite at distance 0.
    const f32 f = 1.0f - std::pow(d / 10.0f, 4.0f);
    const f32 expected = 0.5f + 3.0f * f * f / (d * d + 0.0001f);
    core::Float3 lit = ValueOf<core::Float3>(Call(&render, "lightAt", core::Float3(0, 0, 0)));
    EXPECT_NEAR(lit.x, expected, 1e-4f);
    EXPECT_NEAR(lit.y, expected, 1e-4f);
    // With every bit of the mask set the result must equal the form without a mask. The lamp casts
    // no shadows here, so the mask does not change the light at all; the test with the ray blocker
    // covers that.
    core::Float3 masked = ValueOf<core::Float3>(Call(&render, "lightAt", core::Float3(0, 0, 0), 0xFFFFFFFFu));
    EXPECT_NEAR(masked.z, expected, 1e-4f);
    // The mask is a u32, and an i32 is refused even when its value would fit. No number is
    // converted on the way in, so callers must box the right type.
    EXPECT_EQ(ErrorOf(Call(&render, "lightAt", core::Float3(0, 0, 0), i32(1))), core::ErrorCode::InvalidArgument);
}

// Each setter changes the one entity, slot and name it is given, and only where the component is
// there; a negative slot or a value without a scene changes nothing.
TEST(RenderReflection, SceneRenderSettersReachOnlyTheirTarget)
{
    ScriptScene s;
    const scene::Entity entity = s.Make("mesh");
    // An entity that is alive but has no components, to tell a missing component from a missing
    // entity.
    const scene::Entity bare = s.Make("bare");
    ASSERT_TRUE(CallStatic<MeshComponent>("addTo", entity).HasValue());
    ASSERT_TRUE(CallStatic<CameraComponent>("addTo", entity).HasValue());
    MeshComponent* mesh = s.scene->GetSystem<MeshStorage>()->Get(entity.entity);
    CameraComponent* camera = s.scene->GetSystem<CameraStorage>()->Get(entity.entity);
    ASSERT_TRUE(mesh != nullptr && camera != nullptr);
    SceneRender render = s.Read<SceneRender>("render");
    SceneRender empty = ValueOf<SceneRender>(core::TypeInfoOf<SceneRender>()->constructors[0].Invoke(core::Span<core::Variant>()));
    const core::WideString a("a");
    const core::WideString b("b");

    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMesh", entity, Id(5))));
    EXPECT_EQ(mesh->mesh.Id(), Id(5));
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setCameraTarget", entity, Id(6))));
    EXPECT_EQ(camera->target.Id(), Id(6));

    // Refused: a negative slot, an entity without the component, a value without a scene.
    struct Refused
    {
        const char* what;
        // Each call runs later, inside the loop, and through ValueOf, so each refusal has to be a
        // successful call that answers false.
        std::function<bool()> call;
    };
    // Three reasons for a refusal are covered: a slot outside the range, an entity without the
    // component, and a facade without a scene. The upper slots matter for overrides too, although
    // an override is an entry in a list and its slot number does not make that list grow.
    const Refused refused[] = {
        {"float on slot -1", [&] { return ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(-1), a, 1.0f)); }},
        {"float4 on slot -1", [&] { return ValueOf<bool>(Call(&render, "setMaterialFloat4", entity, i32(-1), a, core::Float4(1, 1, 1, 1))); }},
        {"clear on slot -1", [&] { return ValueOf<bool>(Call(&render, "clearMaterialProperty", entity, i32(-1), a)); }},
        {"float on the first slot past the limit",
         [&] { return ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(kScriptMaterialSlotLimit), a, 1.0f)); }},
        {"float4 on the last i32 slot", [&] {
             return ValueOf<bool>(Call(&render, "setMaterialFloat4", entity, std::numeric_limits<i32>::max(), a, core::Float4(1, 1, 1, 1)));
         }},
        {"mesh of a bare entity", [&] { return ValueOf<bool>(Call(&render, "setMesh", bare, Id(7))); }},
        {"float of a bare entity", [&] { return ValueOf<bool>(Call(&render, "setMaterialFloat", bare, i32(0), a, 1.0f)); }},
        {"target of a bare entity", [&] { return ValueOf<bool>(Call(&render, "setCameraTarget", bare, Id(7))); }},
        {"mesh without a scene", [&] { return ValueOf<bool>(Call(&empty, "setMesh", entity, Id(7))); }},
        {"slot without a scene", [&] { return ValueOf<bool>(Call(&empty, "setMaterial", entity, Id(7), i32(0))); }},
        {"float without a scene", [&] { return ValueOf<bool>(Call(&empty, "setMaterialFloat", entity, i32(0), a, 1.0f)); }},
        {"float4 without a scene", [&] { return ValueOf<bool>(Call(&empty, "setMaterialFloat4", entity, i32(0), a, core::Float4(1, 1, 1, 1))); }},
        {"target without a scene", [&] { return ValueOf<bool>(Call(&empty, "setCameraTarget", entity, Id(7))); }},
    };
    for (const Refused& r : refused)
        EXPECT_FALSE(r.call()) << r.what;
    // Checked once after all refusals: there are no entries, the revision is still 0, and the mesh
    // and target ids are those set at the start, not the 7 that the refused calls carried.
    EXPECT_TRUE(mesh->overrides.IsEmpty());
    EXPECT_EQ(mesh->overridesRevision, 0u);
    EXPECT_EQ(mesh->mesh.Id(), Id(5));
    EXPECT_EQ(camera->target.Id(), Id(6));
    EXPECT_TRUE(mesh->materials.IsEmpty());

    // Overrides are keyed by slot and name together.
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(1), a, 3.0f)));
    // Three entries result, for (1, a), (0, a) and (0, b). Clearing (0, a) must leave the other
    // two, though one shares its name and the other its slot.
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(0), a, 1.0f)));
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "setMaterialFloat", entity, i32(0), b, 2.0f)));
    ASSERT_EQ(mesh->overrides.Size(), 3u);
    EXPECT_TRUE(ValueOf<bool>(Call(&render, "clearMaterialProperty", entity, i32(0), a)));
    ASSERT_EQ(mesh->overrides.Size(), 2u);
    for (const MaterialOverride& entry : mesh->overrides)
        EXPECT_FALSE(entry.slot == 0 && entry.name.View() == a.View());
}

TEST(RenderReflection, MaterialOverridesAScriptSetsAreBoundedAndARefusalStoresNothing)
{
    // Each row sets `honest` distinct overrides (spread over the slots below the limit) that must
    // all be kept, then one more call that must be refused with OutOfMemory, leaving the entries
    // and the revision as they were. A pair already held is still set at the entry cap.
    struct Case
    {
        // `honest` is how many overrides must all fit, with names of `nameBytes`;
        // `hostileNameBytes` is the name length of the one call after them. `four` chooses the
        // float4 setter, to show that both setters share the bounds.
        const char* what;
        usize honest;
        usize nameBytes;
        usize hostileNameBytes;
        bool four;
    };
    const usize entryCap = kScriptMaterialOverrideLimit;
    const usize nameCap = kScriptMaterialNameBytes;
    // The first two rows break the bound on the name's length while there is still room for
    // entries. The last two fill the list up to its cap with short names, so that one more entry
    // is refused whatever its name.
    const Case cases[] = {
        {"10 overrides, then a name one byte over the cap", 10, 8, nameCap + 1, false},
        {"1,000 overrides of 1 KB names, then a 1 MB name", 1000, nameCap, 1000000, true},
        {"overrides up to the entry cap, then one more", entryCap, 8, 8, false},
        {"float4 overrides up to the entry cap, then one more", entryCap, 16, 16, true},
    };
    for (const Case& c : cases)
    {
        ScriptScene s;
        const scene::Entity entity = s.Make("mesh");
        ASSERT_TRUE(CallStatic<MeshComponent>("addTo", entity).HasValue());
        MeshComponent* mesh = s.scene->GetSystem<MeshStorage>()->Get(entity.entity);
        ASSERT_NE(mesh, nullptr);
        SceneRender render = s.Read<SceneRender>("render");
        const char* method = c.four ? "setMaterialFloat4" : "setMaterialFloat";
        auto set = [&](usize i, usize bytes) {
            std::string name = std::to_string(i);
            // The number stands in front and is filled up with 'n', so that each index gives
            // another name of exactly the wanted length: index 10 with 8 bytes is "10nnnnnn".
            // Distinct names matter, since a repeated pair would replace an entry and the list
            // would not fill up.
            name.resize(bytes, 'n');
            // The slots go round below the limit, so the slot is valid in every call and a refusal
            // cannot come from it.
            const i32 slot = static_cast<i32>(i % static_cast<usize>(kScriptMaterialSlotLimit));
            if (c.four)
                return Call(&render, method, entity, slot, core::WideString(name.c_str()), core::Float4(1, 2, 3, 4));
            return Call(&render, method, entity, slot, core::WideString(name.c_str()), 0.5f);
        };
        for (usize i = 0; i < c.honest; ++i)
            ASSERT_TRUE(ValueOf<bool>(set(i, c.nameBytes))) << c.what << ", call " << i;
        ASSERT_EQ(mesh->overrides.Size(), c.honest) << c.what;
        const u64 revision = mesh->overridesRevision;

        // The index is one that was not used before, so this would be a new entry. For a pair
        // already held the cap does not apply.
        const core::Result<core::Variant> refused = set(c.honest, c.hostileNameBytes);
        ASSERT_FALSE(refused.HasValue()) << c.what;
        // Over a bound the call fails with an error, unlike a bad slot or a missing component,
        // which answer false. A script can tell the two apart.
        EXPECT_EQ(refused.Error(), core::ErrorCode::OutOfMemory) << c.what;
        EXPECT_EQ(mesh->overrides.Size(), c.honest) << c.what;
        EXPECT_EQ(mesh->overridesRevision, revision) << c.what;
        for (const MaterialOverride& entry : mesh->overrides)
            ASSERT_LE(entry.name.Size(), nameCap) << c.what;

        // What is held is still set, and a cleared pair makes room for a new one.
        EXPECT_TRUE(ValueOf<bool>(set(0, c.nameBytes))) << c.what;
        // A pair already held is changed in place and needs no new room, so this works with a full
        // list as well. It raises the revision by one, as any set does.
        EXPECT_EQ(mesh->overridesRevision, revision + 1) << c.what;
        // Builds the name that set(0, ...) used, so that the entry in slot 0 is the one cleared
        // and a place becomes free.
        std::string first = "0";
        first.resize(c.nameBytes, 'n');
        EXPECT_TRUE(ValueOf<bool>(Call(&render, "clearMaterialProperty", entity, i32(0), core::WideString(first.c_str())))) << c.what;
        // Only where the refused name was within the length bound does the free place help. A name
        // that is too long stays refused however much room there is, so those rows skip the retry.
        if (c.hostileNameBytes <= nameCap)
        {
            EXPECT_TRUE(ValueOf<bool>(set(c.honest, c.hostileNameBytes))) << c.what;
        }
        EXPECT_LE(mesh->overrides.Size(), entryCap) << c.what;
    }
}

namespace
{
    // A scene's physics queries that hit whatever a ray of group 1 may hit, recording the masks asked.
    struct GroupOneBlocker final : scene::SceneSystem, physics::PhysicsQueries
    {
        // The scene's systems are asked for their physics queries through this method, so
        // returning itself is what makes the blocker the one that answers the shadow rays.
        physics::PhysicsQueries* AsPhysicsQueries() override { return this; }
        bool RayCast(const core::Float3&, const core::Float3&, f32, u32 groupMask, physics::RayHit&) override
        {
            // Each mask is recorded before the answer is given, so the test can count the rays as
            // well as check what they asked for. The hit record is left untouched; just the yes or
            // no is given.
            masks.push_back(groupMask);
            return (groupMask & 1u) != 0;
        }
        std::vector<u32> masks;
    };
} // namespace

// A shadowing light's ray asks the physics queries with the caller's group mask; the one-argument
// form asks with every group.
TEST(RenderReflection, SceneRenderLightAtShadowRaysUseTheGroupMask)
{
    // Declared before the scene so that it is destroyed after it, because the scene is given a
    // pointer to this local object.
    GroupOneBlocker blocker;
    ScriptScene s;
    s.scene->AddSystem(&blocker);
    // Without ambient light the results come from the lamp alone, which makes the ratio of the two
    // at the end exact.
    s.scene->GetSystem<EnvironmentSystem>()->OwnSettings().ambientIntensity = 0.0f;
    const scene::Entity lamp = s.Make("lamp");
    s.scene->SetLocalPosition(lamp.entity, core::Float3(2, 0, 0));
    ASSERT_TRUE(CallStatic<LightComponent>("addTo", lamp).HasValue());
    LightComponent* light = s.scene->GetSystem<LightStorage>()->Get(lamp.entity);
    ASSERT_NE(light, nullptr);
    light->type = LightType::Point;
    light->castsShadows = true;
    light->shadowStrength = 0.75f;
    s.scene->UpdateWorldTransforms();
    SceneRender render = s.Read<SceneRender>("render");

    const core::Float3 all = ValueOf<core::Float3>(Call(&render, "lightAt", core::Float3(0, 0, 0)));
    // Group 2 does not include the bit the blocker looks for, so this ray is free and the lamp
    // gives its full light. The call above asks with all bits set and is blocked.
    const core::Float3 groupTwo = ValueOf<core::Float3>(Call(&render, "lightAt", core::Float3(0, 0, 0), 2u));
    // One lamp and two calls make two rays, one for each call and in that order. More would mean
    // that the same light was tested twice.
    ASSERT_EQ(blocker.masks.size(), 2u);
    EXPECT_EQ(blocker.masks[0], 0xFFFFFFFFu);
    EXPECT_EQ(blocker.masks[1], 2u);
    EXPECT_GT(groupTwo.x, 0.0f) << "nothing of group 2 stands in the way";
    // A blocked light is dimmed by its shadow strength and not put out: with 0.75 a quarter of the
    // free value is left.
    EXPECT_NEAR(all.x, groupTwo.x * 0.25f, 1e-6f) << "blocked: 1 - shadowStrength of the light";
}

// Picks need the window view's picking pass: without a device there is none, so a pick is never
// asked for, nothing is pending and nothing is taken; a value without a scene asks nothing either.
TEST(RenderReflection, SceneRenderPicksOnlyWhereAPickingPassDraws)
{
    ScriptScene s;
    SceneRender render = s.Read<SceneRender>("render");
    // The number 0 stands for no request. A script can pass it on without checking, since nothing
    // is pending under a number that was not handed out.
    EXPECT_EQ(ValueOf<u32>(Call(&render, "requestPick", i32(10), i32(20))), 0u);
    EXPECT_FALSE(ValueOf<bool>(Call(&render, "isPickPending", u32(1))));
    // Taking a pick that is not there gives an entity with neither scene nor id. The call itself
    // succeeds, and ValueOf would report a failure if it did not.
    scene::Entity taken = ValueOf<scene::Entity>(Call(&render, "takePick", u32(1)));
    EXPECT_FALSE(taken.entity.IsValid());
    EXPECT_TRUE(taken.scene.IsNull());
    EXPECT_EQ(ErrorOf(Call(&render, "requestPick", i32(10))), core::ErrorCode::NotFound) << "no such overload";
    core::Result<core::Variant> made = core::TypeInfoOf<SceneRender>()->constructors[0].Invoke(core::Span<core::Variant>());
    SceneRender empty = ValueOf<SceneRender>(made);
    EXPECT_EQ(ValueOf<u32>(Call(&empty, "requestPick", i32(0), i32(0))), 0u);
    // The window view's key is its scene's handle: never 0 for a live scene.
    EXPECT_EQ(WindowViewKey(s.scene->Handle()), s.scene->Handle().ToU64());
    EXPECT_NE(WindowViewKey(s.scene->Handle()), 0u);
    // A null handle gives 0, which no live scene has, so 0 can mean that there is no view.
    EXPECT_EQ(WindowViewKey(scene::SceneHandle()), 0u);
}

TEST(RenderReflection, DebugDrawAddsToTheScenesList)
{
    ScriptScene s;
    DebugDraw draw = s.Read<DebugDraw>("debugDraw");
    // The list is fetched from the subsystem by scene, the same one that the facade finds through
    // the current context. What the facade draws can therefore be read back here.
    DebugDrawList* list = s.subsystem.DebugDrawFor(s.scene.get());
    ASSERT_NE(list, nullptr);

    EXPECT_EQ(ErrorOf(Call(&draw, "line", 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f, 0.f)), core::ErrorCode::NotFound)
        << "no eight-number overload";
    const core::MethodInfo* line9 = MethodOf(core::TypeInfoOf<DebugDraw>(), "line", 9);
    ASSERT_NE(line9, nullptr);
    // The lookup by count does not find a form with eight numbers, so the nine-number form is
    // given eight directly. It must refuse before it draws, which the empty list afterwards
    // confirms.
    core::Variant eight[8];
    for (core::Variant& v : eight)
        v = core::Variant(0.0f);
    EXPECT_EQ(ErrorOf(line9->Invoke(core::ObjectRef(&draw, core::TypeInfoOf<DebugDraw>()), core::Span<core::Variant>(eight, 8))),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(list->Lines().Size(), 0u);
    EXPECT_EQ(ErrorOf(Call(&draw, "line", 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f)), core::ErrorCode::Ok);
    // A line is stored as its two end points, so the list grows by 2. The first six numbers are
    // the points and the last three the colour, with an alpha of 1 added.
    ASSERT_EQ(list->Lines().Size(), 2u);
    EXPECT_EQ(list->Lines()[0].color, PackColor(core::Float4(1, 0, 0, 1)));
    EXPECT_EQ(list->OverlayLines().Size(), 0u);

    const core::Color red(1, 0, 0, 1);
    EXPECT_EQ(ErrorOf(Call(&draw, "line", core::Float3(0, 0, 0), core::Float3(1, 0, 0), red, true)), core::ErrorCode::Ok);
    EXPECT_EQ(list->OverlayLines().Size(), 2u);
    // A Float4 has the same four numbers as a Color but is another type, and the facade does not
    // convert between them.
    EXPECT_EQ(ErrorOf(Call(&draw, "line", core::Float3(0, 0, 0), core::Float3(1, 0, 0), core::Float4(1, 0, 0, 1))),
              core::ErrorCode::InvalidArgument);

    // "arrow" without a head size draws the head of 0.1.
    DebugDrawList reference;
    // The expected lines are drawn into a list of their own with the head size written out. Equal
    // positions then show that the facade filled in the same 0.1.
    reference.Arrow(core::Float3(0, 0, 0), core::Float3(0, 0, 1), 0.1f, core::Float4(1, 0, 0, 1));
    list->Clear();
    EXPECT_EQ(ErrorOf(Call(&draw, "arrow", core::Float3(0, 0, 0), core::Float3(0, 0, 1), red)), core::ErrorCode::Ok);
    ASSERT_EQ(list->Lines().Size(), reference.Lines().Size());
    for (usize i = 0; i < reference.Lines().Size(); ++i)
    {
        EXPECT_EQ(list->Lines()[i].position.x, reference.Lines()[i].position.x);
        EXPECT_EQ(list->Lines()[i].position.z, reference.Lines()[i].position.z);
    }

    // The number form of "sphere" equals "wireSphere".
    list->Clear();
    EXPECT_EQ(ErrorOf(Call(&draw, "sphere", 0.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f)), core::ErrorCode::Ok);
    // The positions are copied because the list is cleared before the second sphere is drawn,
    // which would overwrite them.
    std::vector<core::Float3> numbers;
    for (const DebugVertex& v : list->Lines())
        numbers.push_back(v.position);
    list->Clear();
    EXPECT_EQ(ErrorOf(Call(&draw, "wireSphere", core::Float3(0, 0, 0), 1.0f, red)), core::ErrorCode::Ok);
    ASSERT_EQ(list->Lines().Size(), numbers.size());
    // Guards the loop below: two empty lists would also be equal in size and would pass without
    // comparing anything.
    ASSERT_FALSE(numbers.empty());
    for (usize i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(list->Lines()[i].position.y, numbers[i].y);

    EXPECT_EQ(ErrorOf(Call(&draw, "screenText", 10.f, 20.f, core::WideString("hi"), red)), core::ErrorCode::Ok);
    EXPECT_EQ(list->ScreenItems().Size(), 1u);
    EXPECT_EQ(list->ScreenItems()[0].size, 1.0f);

    // A constructed value, and a destroyed scene, draw nothing and succeed.
    DebugDraw empty = ValueOf<DebugDraw>(core::TypeInfoOf<DebugDraw>()->constructors[0].Invoke(core::Span<core::Variant>()));
    core::Variant argument(1.0f);
    EXPECT_EQ(ErrorOf(core::TypeInfoOf<DebugDraw>()->constructors[0].Invoke(core::Span<core::Variant>(&argument, 1))),
              core::ErrorCode::InvalidArgument);
    list->Clear();
    EXPECT_EQ(ErrorOf(Call(&empty, "cross", core::Float3(0, 0, 0), 1.0f, red)), core::ErrorCode::Ok);
    EXPECT_EQ(list->Lines().Size(), 0u);
    // The subsystem is told while the scene pointer is still valid, and the scene is destroyed
    // afterwards. In the other order it would be handed a pointer to a scene that no longer
    // exists.
    s.subsystem.OnSceneDestroyed(s.scene.get());
    s.scene.reset();
    // The facade still holds the old scene's handle. A script may keep one longer than its scene
    // lives, so the call has to come to nothing without an error.
    EXPECT_EQ(ErrorOf(Call(&draw, "cross", core::Float3(0, 0, 0), 1.0f, red)), core::ErrorCode::Ok);
}

namespace
{
    // Everything a list holds, as text: both line sets, the labels and the screen items.
    std::string Contents(const DebugDrawList& list)
    {
        std::ostringstream out;
        // Each vertex becomes one line of text with its set, position and colour. Comparing text
        // shows at once which vertex differs and catches a shape that went to the wrong set.
        auto lines = [&](const char* set, const core::Array<DebugVertex>& vertices) {
            for (const DebugVertex& v : vertices)
                out << set << " " << v.position.x << "," << v.position.y << "," << v.position.z << " #" << v.color << "\n";
        };
        lines("depth", list.Lines());
        lines("overlay", list.OverlayLines());
        // All labels and screen items share one block of characters, and each names its part by
        // offset and length. The block is not split by zero bytes, so its size is passed along.
        const std::string text(reinterpret_cast<const char*>(list.TextBytes().Data()), list.TextBytes().Size());
        for (const DebugLabel& l : list.Labels())
            out << "label " << l.position.x << "," << l.position.y << "," << l.position.z << " " << l.color.x << ","
                << l.color.y << "," << l.color.z << "," << l.color.w << " " << text.substr(l.textOffset, l.textLength) << "\n";
        for (const DebugScreenItem& i : list.ScreenItems())
            out << "screen " << int(i.kind) << " " << i.a << "," << i.b << " " << i.color.x << "," << i.color.w << " x"
                << i.size << " " << text.substr(i.textOffset, i.textLength) << "\n";
        return out.str();
    }
} // namespace

// Every overload adds exactly what its list operation adds with the arguments it passes on: the
// number forms with alpha 1, the defaults 0.1 (arrow head), 24 (sphere segments) and 1 (scale),
// and the depth-tested set wherever no overlay is given.
TEST(RenderReflection, DebugDrawOverloadsPassTheirArgumentsOn)
{
    ScriptScene s;
    DebugDraw draw = s.Read<DebugDraw>("debugDraw");
    DebugDrawList* list = s.subsystem.DebugDrawFor(s.scene.get());
    ASSERT_NE(list, nullptr);
    // No two numbers of the points are alike, so arguments passed on in the wrong order would
    // change the result.
    const core::Float3 a(1, 2, 3);
    const core::Float3 b(4, -5, 6);
    // The alpha of 0.5 tells the two families apart: forms that take a colour must pass it on as
    // `c4`, while forms that take three numbers have none to pass and must use 1, as in `rgb`.
    const core::Color c(0.2f, 0.4f, 0.6f, 0.5f);
    const core::Float4 c4(0.2f, 0.4f, 0.6f, 0.5f);
    const core::Float4 rgb(0.2f, 0.4f, 0.6f, 1.0f);
    const core::WideString label("hi");
    // `call` goes through the script facade and `expected` draws the same thing straight into a
    // list, with every default written out.
    struct Case
    {
        const char* what;
        std::function<core::ErrorCode()> call;
        std::function<void(DebugDrawList&)> expected;
    };
    // A ray takes a direction and not an end point, so the numbers (1, 2, 3) and (4, -5, 6) give a
    // line to their sum, (5, -3, 9). A ray of length zero still adds a line, from the point to
    // itself, while an empty text adds nothing at all.
    const Case cases[] = {
        {"line numbers", [&] { return ErrorOf(Call(&draw, "line", 1.f, 2.f, 3.f, 4.f, -5.f, 6.f, .2f, .4f, .6f)); },
         [&](DebugDrawList& l) { l.Line(a, b, rgb, false); }},
        {"ray numbers", [&] { return ErrorOf(Call(&draw, "ray", 1.f, 2.f, 3.f, 4.f, -5.f, 6.f, .2f, .4f, .6f)); },
         [&](DebugDrawList& l) { l.Line(a, core::Float3(5, -3, 9), rgb, false); }},
        {"arrow numbers", [&] { return ErrorOf(Call(&draw, "arrow", 1.f, 2.f, 3.f, 4.f, -5.f, 6.f, .2f, .4f, .6f)); },
         [&](DebugDrawList& l) { l.Arrow(a, b, 0.1f, rgb, false); }},
        {"sphere numbers", [&] { return ErrorOf(Call(&draw, "sphere", 1.f, 2.f, 3.f, 2.f, .2f, .4f, .6f)); },
         [&](DebugDrawList& l) { l.WireSphere(a, 2.0f, 24, rgb, false); }},
        {"cross numbers", [&] { return ErrorOf(Call(&draw, "cross", 1.f, 2.f, 3.f, 2.f, .2f, .4f, .6f)); },
         [&](DebugDrawList& l) { l.Cross(a, 2.0f, rgb, false); }},
        {"text numbers", [&] { return ErrorOf(Call(&draw, "text", 1.f, 2.f, 3.f, label, .2f, .4f, .6f)); },
         [&](DebugDrawList& l) { l.Text(a, "hi", rgb); }},
        {"line", [&] { return ErrorOf(Call(&draw, "line", a, b, c)); }, [&](DebugDrawList& l) { l.Line(a, b, c4, false); }},
        {"line overlay", [&] { return ErrorOf(Call(&draw, "line", a, b, c, true)); }, [&](DebugDrawList& l) { l.Line(a, b, c4, true); }},
        {"ray", [&] { return ErrorOf(Call(&draw, "ray", a, b, c)); }, [&](DebugDrawList& l) { l.Ray(a, b, c4, false); }},
        {"ray overlay", [&] { return ErrorOf(Call(&draw, "ray", a, b, c, true)); }, [&](DebugDrawList& l) { l.Ray(a, b, c4, true); }},
        {"ray of length zero", [&] { return ErrorOf(Call(&draw, "ray", a, core::Float3(0, 0, 0), c)); },
         [&](DebugDrawList& l) { l.Line(a, a, c4, false); }},
        {"wireBox", [&] { return ErrorOf(Call(&draw, "wireBox", a, b, c)); }, [&](DebugDrawList& l) { l.WireBox(a, b, c4, false); }},
        {"wireBox overlay", [&] { return ErrorOf(Call(&draw, "wireBox", a, b, c, true)); },
         [&](DebugDrawList& l) { l.WireBox(a, b, c4, true); }},
        {"wireSphere", [&] { return ErrorOf(Call(&draw, "wireSphere", a, 2.0f, c)); },
         [&](DebugDrawList& l) { l.WireSphere(a, 2.0f, 24, c4, false); }},
        {"cross", [&] { return ErrorOf(Call(&draw, "cross", a, 2.0f, c)); }, [&](DebugDrawList& l) { l.Cross(a, 2.0f, c4, false); }},
        {"cross overlay", [&] { return ErrorOf(Call(&draw, "cross", a, 2.0f, c, true)); },
         [&](DebugDrawList& l) { l.Cross(a, 2.0f, c4, true); }},
        {"arrow", [&] { return ErrorOf(Call(&draw, "arrow", a, b, c)); }, [&](DebugDrawList& l) { l.Arrow(a, b, 0.1f, c4, false); }},
        {"arrow head", [&] { return ErrorOf(Call(&draw, "arrow", a, b, c, 0.5f)); },
         [&](DebugDrawList& l) { l.Arrow(a, b, 0.5f, c4, false); }},
        {"text", [&] { return ErrorOf(Call(&draw, "text", a, label, c)); }, [&](DebugDrawList& l) { l.Text(a, "hi", c4); }},
        {"screenText", [&] { return ErrorOf(Call(&draw, "screenText", 10.f, 20.f, label, c)); },
         [&](DebugDrawList& l) { l.ScreenText(10, 20, "hi", c4, 1.0f); }},
        {"screenText scaled", [&] { return ErrorOf(Call(&draw, "screenText", 10.f, 20.f, label, c, 2.5f)); },
         [&](DebugDrawList& l) { l.ScreenText(10, 20, "hi", c4, 2.5f); }},
        {"empty text", [&] { return ErrorOf(Call(&draw, "text", a, core::WideString(), c)); }, [](DebugDrawList&) {}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        list->Clear();
        EXPECT_EQ(k.call(), core::ErrorCode::Ok);
        // A new list for each case, so that it holds just what the expected operation adds. The
        // scene's own list is cleared above for the same reason.
        DebugDrawList reference;
        k.expected(reference);
        EXPECT_EQ(Contents(*list), Contents(reference));
    }
}

TEST(RenderReflection, DebugTextsAScriptAddsInAFrameAreBoundedAndARefusalDrawsNothing)
{
    // Each row adds `honest` texts of `bytes` through one of the script's text methods, all drawn,
    // then one more of `hostileBytes` that must be refused (OutOfMemory) with the list unchanged.
    // After the frame's clear the list takes texts again.
    ScriptScene s;
    DebugDraw draw = s.Read<DebugDraw>("debugDraw");
    DebugDrawList* list = s.subsystem.DebugDrawFor(s.scene.get());
    ASSERT_NE(list, nullptr);
    const core::Color white(1, 1, 1, 1);
    // Names the four ways in which a script can add text, two for labels in the world and two for
    // the screen. The rows spread over them because all four count against the same bounds.
    enum class Add
    {
        Text,
        Numbers,
        Screen,
        Scaled,
    };
    auto add = [&](Add how, const core::WideString& label) -> core::Result<core::Variant> {
        switch (how)
        {
        case Add::Text: return Call(&draw, "text", core::Float3(0, 0, 0), label, white);
        case Add::Numbers: return Call(&draw, "text", 1.f, 2.f, 3.f, label, 1.f, 1.f, 1.f);
        case Add::Screen: return Call(&draw, "screenText", 1.f, 2.f, label, white);
        // Leaves the switch for the return behind it, so that the function ends in a return for
        // every value and the compiler has nothing to warn about.
        case Add::Scaled: break;
        }
        return Call(&draw, "screenText", 1.f, 2.f, label, white, 2.f);
    };
    // `honest` texts of `bytes` characters each must all be drawn; the one after them, with
    // `hostileBytes`, must be refused.
    struct Case
    {
        const char* what;
        Add how;
        usize honest;
        usize bytes;
        usize hostileBytes;
    };
    // There are three bounds: the length of one text, the number of texts in a frame, and the
    // bytes of all texts in a frame together. Each row runs into one of them while the others
    // still have room, or, in the last row, into the count with a text that is long as well.
    const usize label = kScriptDebugLabelBytes;
    const usize texts = kScriptDebugTexts;
    const usize bytes = kScriptDebugTextBytes;
    const Case cases[] = {
        {"10 labels, then one a byte over the label bound", Add::Text, 10, 8, label + 1},
        {"1,000 screen texts, then a 1 MB one", Add::Screen, 1000, 8, 1000000},
        {"labels at the label bound up to the byte bound, then one byte more", Add::Numbers, bytes / label, label, 1},
        {"texts up to the count, then one more", Add::Scaled, texts, 1, 1},
        {"labels up to the count, then a 1 KB one", Add::Text, texts, 8, 1000},
    };
    for (const Case& c : cases)
    {
        // Clearing stands for the start of a frame. It also empties the scripts' share, so each
        // row begins with its full bounds.
        list->Clear();
        const std::string honest(c.bytes, 'h');
        for (usize i = 0; i < c.honest; ++i)
            ASSERT_TRUE(add(c.how, core::WideString(honest.c_str())).HasValue()) << c.what << ", call " << i;
        const usize items = list->Labels().Size() + list->ScreenItems().Size();
        const usize held = list->TextBytes().Size();
        ASSERT_EQ(items, c.honest) << c.what;
        // The bytes are the plain sum of the lengths, without a terminator for each text, which is
        // what lets the third row reach the byte bound exactly.
        ASSERT_EQ(held, c.honest * c.bytes) << c.what;
        const std::string hostile(c.hostileBytes, 'x');
        const core::Result<core::Variant> refused = add(c.how, core::WideString(hostile.c_str()));
        ASSERT_FALSE(refused.HasValue()) << c.what;
        EXPECT_EQ(refused.Error(), core::ErrorCode::OutOfMemory) << c.what;
        // Labels and screen items are counted together, so the refused text is noticed whichever
        // of the two it would have been.
        EXPECT_EQ(list->Labels().Size() + list->ScreenItems().Size(), items) << c.what;
        EXPECT_EQ(list->TextBytes().Size(), held) << c.what;
        list->Clear();
        EXPECT_TRUE(add(c.how, core::WideString(honest.c_str())).HasValue()) << c.what << ": the next frame";
    }
    // Without a list nothing is drawn and only the label bound answers.
    DebugDraw empty = ValueOf<DebugDraw>(core::TypeInfoOf<DebugDraw>()->constructors[0].Invoke(core::Span<core::Variant>()));
    EXPECT_TRUE(Call(&empty, "text", core::Float3(0, 0, 0), core::WideString("fine"), white).HasValue());
    const std::string over(label + 1, 'x');
    // The length is checked before a list is looked for, so a text that is too long fails even
    // where nothing would be drawn. The other two bounds belong to a list and cannot apply without
    // one.
    EXPECT_EQ(ErrorOf(Call(&empty, "text", core::Float3(0, 0, 0), core::WideString(over.c_str()), white)), core::ErrorCode::OutOfMemory);
}

TEST(RenderReflection, TheEnginesOwnDebugTextsNeverCountAgainstTheScripts)
{
    // Each row: the engine first draws `engineTexts` labels of `engineBytes` straight into the
    // list, then a script draws up to its bound (count or bytes), all kept, and one more text is
    // refused. The list holds the engine's texts and the script's whole share, nothing more.
    ScriptScene s;
    DebugDraw draw = s.Read<DebugDraw>("debugDraw");
    DebugDrawList* list = s.subsystem.DebugDrawFor(s.scene.get());
    ASSERT_NE(list, nullptr);
    const core::Color white(1, 1, 1, 1);
    // The first pair of numbers describes what the engine draws, the second what the script draws
    // afterwards in the same frame.
    struct Case
    {
        const char* what;
        usize engineTexts;
        usize engineBytes;
        usize scriptTexts;
        usize scriptBytes;
    };
    const usize texts = kScriptDebugTexts;
    const usize label = kScriptDebugLabelBytes;
    // The size at which the count and the byte bound are reached by the same text: with the 4,096
    // texts and 256 KiB named in the rows it is 64 bytes each.
    const usize perText = kScriptDebugTextBytes / kScriptDebugTexts;
    const Case cases[] = {
        {"no engine text, the script at the count", 0, 0, texts, 1},
        {"the engine's 4,096 texts, the script at the count", texts, 1, texts, 1},
        {"the engine's 256 KiB, the script at the byte bound", kScriptDebugTextBytes / label, label, kScriptDebugTextBytes / label, label},
        {"the engine's 10,000 texts, the script at both bounds", 10000, perText, texts, perText},
    };
    for (const Case& c : cases)
    {
        list->Clear();
        const std::string engine(c.engineBytes, 'e');
        // The engine writes to the list directly and not through the facade. That is the whole
        // difference between the two, since the list keeps a separate count of what came through
        // the facade.
        for (usize i = 0; i < c.engineTexts; ++i)
            list->Text(core::Float3(0, 0, 0), core::StringView(engine.data(), engine.size()), core::Float4(1, 1, 1, 1));
        const std::string honest(c.scriptBytes, 's');
        for (usize i = 0; i < c.scriptTexts; ++i)
            ASSERT_TRUE(Call(&draw, "screenText", 1.f, 2.f, core::WideString(honest.c_str()), white).HasValue()) << c.what << ", call " << i;
        // The engine draws labels and the script draws screen texts, so the two amounts can be
        // read apart from one list.
        EXPECT_EQ(list->Labels().Size(), c.engineTexts) << c.what;
        EXPECT_EQ(list->ScreenItems().Size(), c.scriptTexts) << c.what;
        EXPECT_EQ(list->TextBytes().Size(), c.engineTexts * c.engineBytes + c.scriptTexts * c.scriptBytes) << c.what;
        // The share counts the script's texts alone. If the engine's were in it, the script would
        // have been refused earlier in every row but the first.
        EXPECT_EQ(list->ScriptShare().texts, c.scriptTexts) << c.what;
        EXPECT_EQ(list->ScriptShare().textBytes, c.scriptTexts * c.scriptBytes) << c.what;
        EXPECT_EQ(ErrorOf(Call(&draw, "text", core::Float3(0, 0, 0), core::WideString("x"), white)), core::ErrorCode::OutOfMemory)
            << c.what;
        EXPECT_EQ(list->Labels().Size(), c.engineTexts) << c.what << ": the refused text is not drawn";
        // The engine still draws past the scripts' bound.
        list->Text(core::Float3(0, 0, 0), "engine", core::Float4(1, 1, 1, 1));
        // The engine may go on after the script has been refused: its labels grow by one, and the
        // bound does not hold it back.
        EXPECT_EQ(list->Labels().Size(), c.engineTexts + 1) << c.what;
    }
    list->Clear();
    EXPECT_EQ(list->ScriptShare().texts, 0u) << "the frame's clear empties the share";
    EXPECT_EQ(list->ScriptShare().textBytes, 0u);
}

TEST(RenderReflection, AnHonestHeavyDebugViewIsDrawnWhole)
{
    // 2,000 wire spheres, 2,000 boxes and 20,000 lines a frame (376,000 vertices), every frame.
    ScriptScene s;
    DebugDraw draw = s.Read<DebugDraw>("debugDraw");
    DebugDrawList* list = s.subsystem.DebugDrawFor(s.scene.get());
    ASSERT_NE(list, nullptr);
    const core::Color red(1, 0, 0, 1);
    LogCapture log;
    // Two frames, because the second one would be refused in part if clearing did not give the
    // share back.
    for (int frame = 0; frame < 2; ++frame)
    {
        list->Clear();
        for (int i = 0; i < 2000; ++i)
        {
            // A sphere has 144 vertices and a box 24, for its 12 edges. 2,000 of each with 20,000
            // lines of 2 make 288,000 + 48,000 + 40,000 = 376,000.
            draw.WireSphere(core::Float3(f32(i), 0, 0), 1.0f, red);
            // The boxes go to the overlay set and the rest to the depth-tested one, yet the share
            // below counts both together.
            draw.WireBoxOverlay(core::Float3(0, 0, 0), core::Float3(1, 1, 1), red, true);
        }
        for (int i = 0; i < 20000; ++i)
            draw.LineRgb(0, 0, 0, f32(i), 1, 1, 1, 0, 0);
        EXPECT_EQ(list->Lines().Size(), 2000u * 144u + 20000u * 2u) << frame;
        EXPECT_EQ(list->OverlayLines().Size(), 2000u * 24u) << frame;
        EXPECT_EQ(list->ScriptShare().vertices, 376000u) << frame;
    }
    // A refused shape would have written a warning, so an empty log confirms that everything was
    // drawn. The text behind the check is put together just when the check fails, so lines[0] is
    // not touched while the log is empty.
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

TEST(RenderReflection, DebugGeometryAScriptAddsInAFrameIsBoundedAndARefusalDrawsNothing)
{
    // Each row: the scripts' share stands `room` vertices below the bound; the shape fits exactly
    // (drawn, the share at the bound), the same shape again is refused with the list unchanged,
    // and the frame writes one Warning however often it refuses. The engine still draws, and the
    // next frame takes shapes again.
    ScriptScene s;
    DebugDraw draw = s.Read<DebugDraw>("debugDraw");
    DebugDrawList* list = s.subsystem.DebugDrawFor(s.scene.get());
    ASSERT_NE(list, nullptr);
    const core::Color red(1, 0, 0, 1);
    const core::Float3 a(0, 0, 0);
    const core::Float3 b(1, 2, 3);
    // `vertices` is what one call must add, and it has to match the shape exactly, because the
    // share is set up from it.
    struct Case
    {
        const char* what;
        usize vertices;
        std::function<core::ErrorCode()> call;
    };
    // The counts are two for each line drawn: 2 for a line or a ray, 10 for an arrow with its
    // head, 6 for the three axes of a cross, 24 for a box and 144 for a sphere of 24 segments. A
    // shape drawn with more lines needs a new number here.
    const Case cases[] = {
        {"line numbers", 2, [&] { return ErrorOf(Call(&draw, "line", 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f)); }},
        {"line overlay", 2, [&] { return ErrorOf(Call(&draw, "line", a, b, red, true)); }},
        {"ray numbers", 2, [&] { return ErrorOf(Call(&draw, "ray", 1.f, 2.f, 3.f, 4.f, -5.f, 6.f, 1.f, 0.f, 0.f)); }},
        {"ray", 2, [&] { return ErrorOf(Call(&draw, "ray", a, b, red)); }},
        {"arrow numbers", 10, [&] { return ErrorOf(Call(&draw, "arrow", 1.f, 2.f, 3.f, 4.f, -5.f, 6.f, 1.f, 0.f, 0.f)); }},
        {"arrow", 10, [&] { return ErrorOf(Call(&draw, "arrow", a, b, red, 0.5f)); }},
        {"cross numbers", 6, [&] { return ErrorOf(Call(&draw, "cross", 1.f, 2.f, 3.f, 2.f, 1.f, 1.f, 1.f)); }},
        {"cross overlay", 6, [&] { return ErrorOf(Call(&draw, "cross", a, 2.0f, red, true)); }},
        {"wireBox", 24, [&] { return ErrorOf(Call(&draw, "wireBox", a, b, red)); }},
        {"sphere numbers", 144, [&] { return ErrorOf(Call(&draw, "sphere", 1.f, 2.f, 3.f, 2.f, 1.f, 1.f, 1.f)); }},
        {"wireSphere", 144, [&] { return ErrorOf(Call(&draw, "wireSphere", a, 2.0f, red)); }},
    };
    // Adds up all four sets, so a shape is counted wherever it went, and a part drawn before the
    // refusal would show.
    auto vertices = [&] {
        return list->Lines().Size() + list->OverlayLines().Size() + list->Triangles().Size() + list->OverlayTriangles().Size();
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        list->Clear();
        // The share is written directly instead of drawing up to the bound, which would take a
        // great many calls for each row. After this exactly one more of the shape fits.
        list->ScriptShare().vertices = kScriptDebugVertices - c.vertices;
        LogCapture log;
        ASSERT_EQ(c.call(), core::ErrorCode::Ok);
        EXPECT_EQ(vertices(), c.vertices) << "at the bound";
        EXPECT_EQ(list->ScriptShare().vertices, kScriptDebugVertices);
        // A refused shape answers Ok, unlike a refused text, which gives OutOfMemory. The sole
        // sign of it is the log, and three refusals in a row must leave one warning there and not
        // three.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.call(), core::ErrorCode::Ok) << "a refused shape is no script error";
        EXPECT_EQ(vertices(), c.vertices) << "one past: nothing drawn";
        EXPECT_EQ(list->ScriptShare().vertices, kScriptDebugVertices);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.levels[0], core::LogLevel::Warning);
        EXPECT_NE(log.lines[0].find("debug vertices"), std::string::npos) << log.lines[0];
        // The engine draws into the same list after the scripts' share is used up, and its two
        // vertices are added.
        list->Line(a, b, core::Float4(1, 1, 1, 1));
        EXPECT_EQ(vertices(), c.vertices + 2) << "the engine is not bound";
        list->Clear();
        // Drawn again after the clear, and the share then holds this one shape, so it was emptied
        // and not merely lowered.
        EXPECT_EQ(c.call(), core::ErrorCode::Ok);
        EXPECT_EQ(vertices(), c.vertices) << "the next frame";
        EXPECT_EQ(list->ScriptShare().vertices, c.vertices);
    }
    // From an empty share, sphere after sphere: the last one that fits leaves less than a sphere's room.
    list->Clear();
    LogCapture log;
    // Whole spheres that fit, rounded down. The loop below runs up to and including this number,
    // so it draws one sphere too many and the last one has to be refused.
    const usize spheres = kScriptDebugVertices / 144;
    for (usize i = 0; i <= spheres; ++i)
        draw.WireSphere(a, 1.0f, red);
    EXPECT_EQ(list->Lines().Size(), spheres * 144);
    EXPECT_EQ(log.lines.size(), 1u);
    // The refused sphere must not have used up the room it did not get. If it had been counted,
    // this line would be refused as well.
    draw.LineRgb(0, 0, 0, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(list->Lines().Size(), spheres * 144 + 2) << "a line still fits the room a sphere did not";
}

TEST(RenderReflection, ProbeCaptureAndQualityLevels)
{
    ScriptScene s;
    // The probe belongs to no scene. Methods of a component work on the object they are given, so
    // its address is enough.
    ReflectionProbeComponent probe;
    EXPECT_EQ(ErrorOf(Call(&probe, "capture")), core::ErrorCode::Ok);
    EXPECT_EQ(ErrorOf(Call(&probe, "capture")), core::ErrorCode::Ok);
    EXPECT_EQ(probe.captureGeneration, 2u);
    EXPECT_EQ(ErrorOf(Call(&probe, "capture", 1.0f)), core::ErrorCode::NotFound) << "no one-argument overload";
    const core::MethodInfo* capture = MethodOf(core::TypeInfoOf<ReflectionProbeComponent>(), "capture", 0);
    ASSERT_NE(capture, nullptr);
    core::Variant extra(1.0f);
    EXPECT_EQ(ErrorOf(capture->Invoke(core::ObjectRef(&probe, core::TypeInfoOf<ReflectionProbeComponent>()),
                                      core::Span<core::Variant>(&extra, 1))),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(probe.captureGeneration, 2u) << "a refused call counts nothing";
    // The counter is a u32, and the step after its largest value leads back to 0. Whoever watches
    // it should compare for a difference and not for a larger number.
    probe.captureGeneration = 0xFFFFFFFFu;
    EXPECT_EQ(ErrorOf(Call(&probe, "capture")), core::ErrorCode::Ok);
    EXPECT_EQ(probe.captureGeneration, 0u) << "the count wraps";

    for (const char* label : {"Low", "High"})
    {
        RenderQualityLevelEntry& entry = s.levels.entries.EmplaceBack();
        // The size is read after the entry was added, so the ids are 1 for Low and 2 for High, and
        // Id(1) below makes Low the current level.
        entry.id = Id(s.levels.entries.Size());
        entry.settings.label = core::WideString(label);
    }
    s.levels.current = Id(1);
    core::Result<core::Variant> levels = CallStatic<RenderQuality>("levels");
    const core::Array<core::WideString> labels = ValueOf<core::Array<core::WideString>>(levels);
    ASSERT_EQ(labels.Size(), 2u);
    EXPECT_EQ(Str(labels[1].View()), "High");
    // Levels are chosen by label here, though the current one is kept by id. Reading `current`
    // back as "High" shows that the label was turned into the right id.
    EXPECT_TRUE(ValueOf<bool>(CallStatic<RenderQuality>("set", core::WideString("High"))));
    EXPECT_EQ(Str(ValueOf<core::WideString>(CallStatic<RenderQuality>("current")).View()), "High");
    // The comparison respects case, so "high" matches nothing. The answer is false, and the
    // current level stays as it was.
    EXPECT_FALSE(ValueOf<bool>(CallStatic<RenderQuality>("set", core::WideString("high"))));
    EXPECT_EQ(ErrorOf(CallStatic<RenderQuality>("set", 1.0f)), core::ErrorCode::InvalidArgument) << "a number is no label";
    EXPECT_EQ(Str(ValueOf<core::WideString>(CallStatic<RenderQuality>("current")).View()), "High");

    core::Result<core::Variant> made = core::TypeInfoOf<RenderQuality>()->constructors[0].Invoke(core::Span<core::Variant>());
    ASSERT_TRUE(made.HasValue());
    EXPECT_EQ(made.Value().Type(), core::TypeInfoOf<RenderQuality>());
    core::Variant argument(core::WideString("High"));
    EXPECT_EQ(ErrorOf(core::TypeInfoOf<RenderQuality>()->constructors[0].Invoke(core::Span<core::Variant>(&argument, 1))),
              core::ErrorCode::InvalidArgument);
    for (const char* name : {"levels", "current"})
    {
        const core::MethodInfo* method = MethodOf(core::TypeInfoOf<RenderQuality>(), name, 0);
        ASSERT_NE(method, nullptr);
        // These methods take no arguments, so one too many is refused, as it is for the
        // constructor above.
        EXPECT_EQ(ErrorOf(method->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1))),
                  core::ErrorCode::InvalidArgument)
            << name;
    }
}

namespace
{
    // A getter of the right form that differs from the one registered. It is used below to claim
    // the name "render" a second time.
    SceneRender OtherRender(const script::Scene&) { return SceneRender{}; }
} // namespace

TEST(RenderReflection, TheScriptRegistrationListsEachTypeAndNameOnce)
{
    // Registered twice on purpose: the counts below would be 2 if the second call added its
    // entries again.
    RegisterRenderModule();
    RegisterRenderModule();
    auto countType = [](const core::TypeInfo* type) {
        usize n = 0;
        for (const core::TypeInfo* listed : script::FacadeTypes())
            n += listed == type ? 1 : 0;
        return n;
    };
    auto countName = [](const char* name) {
        usize n = 0;
        for (core::StringView listed : script::FacadeNames())
            n += listed == core::StringView(name) ? 1 : 0;
        return n;
    };
    // The order is part of the test: further down each type must stand before the next one in the
    // facade lists. A type added to the registration goes to the same place here.
    const core::TypeInfo* types[] = {core::TypeInfoOf<MeshComponent>(),          core::TypeInfoOf<InstancedMeshComponent>(),
                                     core::TypeInfoOf<InstanceMemberComponent>(), core::TypeInfoOf<CameraComponent>(),
                                     core::TypeInfoOf<LightComponent>(),          core::TypeInfoOf<SpriteComponent>(),
                                     core::TypeInfoOf<DecalComponent>(),          core::TypeInfoOf<ReflectionProbeComponent>(),
                                     core::TypeInfoOf<SceneRender>(),             core::TypeInfoOf<DebugDraw>(),
                                     core::TypeInfoOf<EnvironmentSettings>(),     core::TypeInfoOf<PostProcessSettings>()};
    for (const core::TypeInfo* type : types)
    {
        EXPECT_EQ(countType(type), 1u) << type->name;
        EXPECT_EQ(countName(type->name), 1u) << type->name;
        EXPECT_EQ(core::TypeRegistry::Get().Find(type->id), type) << type->name;
    }
    // The facade types and names come in the registration order of the table above.
    auto typeAt = [](const core::TypeInfo* type) {
        core::Span<const core::TypeInfo* const> listed = script::FacadeTypes();
        // A type that is not listed gives the length of the list, which lies behind every real
        // place.
        for (usize i = 0; i < listed.Size(); ++i)
            if (listed[i] == type)
                return i;
        return listed.Size();
    };
    auto nameAt = [](const char* name) {
        core::Span<const core::StringView> listed = script::FacadeNames();
        for (usize i = 0; i < listed.Size(); ++i)
            if (listed[i] == core::StringView(name))
                return i;
        return listed.Size();
    };
    for (usize i = 1; i < sizeof(types) / sizeof(types[0]); ++i)
    {
        // Neighbours are compared in pairs, which is enough to fix the order of all of them. Other
        // modules may have entries in between, so the places need not follow one another directly.
        EXPECT_LT(typeAt(types[i - 1]), typeAt(types[i])) << types[i]->name;
        EXPECT_LT(nameAt(types[i - 1]->name), nameAt(types[i]->name)) << types[i]->name;
    }
    EXPECT_LT(nameAt("PostProcessSettings"), nameAt("RenderQuality"));
    // RenderQuality is listed by name but not among the facade types, though the type registry
    // knows it. Code that walks the facade types will not meet it.
    EXPECT_EQ(countType(core::TypeInfoOf<RenderQuality>()), 0u);
    EXPECT_EQ(countName("RenderQuality"), 1u);
    EXPECT_NE(core::TypeRegistry::Get().Find(core::TypeInfoOf<RenderQuality>()->id), nullptr);
    usize renders = 0;
    const core::TypeInfo* sceneType = core::TypeInfoOf<script::Scene>();
    for (u32 i = 0; i < sceneType->propertyCount; ++i)
        renders += std::strcmp(sceneType->properties[i].name, "render") == 0 ? 1 : 0;
    EXPECT_EQ(renders, 1u);
    // A name already taken by another getter is refused and the scene's properties stay as they were.
    const core::PropertyInfo* before = sceneType->properties;
    const u32 count = sceneType->propertyCount;
    // The second pair of parentheses is needed: without it the preprocessor would take the comma
    // between the template arguments for one between macro arguments.
    EXPECT_FALSE((core::ExtendProperty<&OtherRender, SceneRender>("render")));
    // The table is compared by address as well as by length, so a refusal must not even have made
    // a new copy of it. Pointers to its entries remain good.
    EXPECT_EQ(sceneType->properties, before);
    EXPECT_EQ(sceneType->propertyCount, count);
    // The four scene properties are read-only and follow one another in this order.
    auto propertyAt = [&](const char* name) {
        for (u32 i = 0; i < sceneType->propertyCount; ++i)
            if (std::strcmp(sceneType->properties[i].name, name) == 0)
                return i;
        return sceneType->propertyCount;
    };
    const char* properties[] = {"render", "debugDraw", "environment", "postProcess"};
    for (usize i = 0; i < 4; ++i)
    {
        ASSERT_LT(propertyAt(properties[i]), sceneType->propertyCount) << properties[i];
        EXPECT_EQ(sceneType->properties[propertyAt(properties[i])].flags, u32(core::kPropertyReadOnly)) << properties[i];
        if (i > 0)
        {
            // Here the places have to be next to each other, stricter than for the facade lists
            // above, so a property put between these four breaks the test.
            EXPECT_EQ(propertyAt(properties[i - 1]) + 1, propertyAt(properties[i])) << properties[i];
        }
    }
}

namespace
{
    std::string Hex(u64 value)
    {
        // Sixteen digits and the terminator need 17 characters. The digits are padded with zeros,
        // so every id in the dump has the same width.
        char text[20];
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
        return text;
    }

    std::string TypeName(const core::TypeInfo* type)
    {
        // A type without a base and a method without a result both arrive here as null and are
        // written as "void".
        if (type == nullptr)
            return "void";
        // The separator is left out when the namespace is empty, so plain types do not start with
        // "::".
        return std::string(type->nameSpace) + (type->nameSpace[0] != 0 ? "::" : "") + type->name;
    }

    std::string AttributeText(const core::Attribute& attribute)
    {
        std::string out = std::string(attribute.name) + "=";
        if (const bool* flag = attribute.value.TryGet<bool>())
            return out + (*flag ? "true" : "false");
        // Attributes with four numbers are written with %g, which drops trailing zeros: 1.0
        // appears as 1. Whatever is neither a bool nor a Float4 is taken as text and put in
        // quotes.
        if (const core::Float4* range = attribute.value.TryGet<core::Float4>())
        {
            char text[96];
            std::snprintf(text, sizeof(text), "(%g, %g, %g, %g)", range->x, range->y, range->z, range->w);
            return out + text;
        }
        return out + "\"" + Text(attribute.value) + "\"";
    }

    std::string Dump(const core::TypeInfo* type)
    {
        // Marks such as " component" or " plain" are written when they apply and left out
        // otherwise. Sizes and alignments are in the dump too, so a new member changes it even if
        // it is not reflected.
        std::string out = "type " + TypeName(type) + " id " + Hex(type->id) + " size " + std::to_string(type->size) +
                          " align " + std::to_string(type->alignment) + " version " + std::to_string(type->dataVersion) +
                          " oldest " + std::to_string(type->minDataVersion) + (type->acceptsOlderData ? " older" : "") +
                          (type->isComponent ? " component" : "") + (type->isTriviallyCopyable ? " plain" : "") +
                          " base " + TypeName(type->base) + "\n";
        for (u32 i = 0; i < type->attributeCount; ++i)
            out += "  attribute " + AttributeText(type->attributes[i]) + "\n";
        for (u32 i = 0; i < type->enumValueCount; ++i)
            out += "  value " + std::string(type->enumValues[i].name) + " " + std::to_string(type->enumValues[i].value) + "\n";
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            const core::PropertyInfo& p = type->properties[i];
            out += "  property " + std::string(p.name) + " : " + TypeName(p.type) + " flags " + std::to_string(p.flags) + "\n";
            for (u32 a = 0; a < p.attributeCount; ++a)
                out += "    " + AttributeText(p.attributes[a]) + "\n";
        }
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& m = type->methods[i];
            // The result type is asked for through a function that may be missing, so it is
            // checked before the call.
            out += "  method " + std::string(m.name) + (m.isStatic ? " static" : "") + " flag " + std::to_string(m.extraFlag) +
                   " -> " + TypeName(m.resultType != nullptr ? m.resultType() : nullptr) + " (";
            for (u32 p = 0; p < m.paramCount; ++p)
                out += std::string(p > 0 ? ", " : "") + TypeName(m.params[p].type()) + " " + m.params[p].name;
            out += ")\n";
        }
        for (u32 i = 0; i < type->constructorCount; ++i)
            out += "  constructor (" + std::to_string(type->constructors[i].paramCount) + ")\n";
        return out;
    }
} // namespace

TEST(RenderReflection, EveryRecordMatchesItsGoldenDump)
{
    // The number and text records named by the dump are the core's, whoever registered first.
    rtti::core::EnsureTypesRegistered();
    // The core's records are completed first, in the step above, so that the types of properties
    // and parameters appear under the core's names in every run, whichever tests ran before.
    RegisterRenderModule();
    // The dump follows this order, so moving an entry changes the golden file even though no
    // record has changed.
    const core::TypeInfo* types[] = {
        core::TypeInfoOf<LightType>(),           core::TypeInfoOf<CameraProjection>(),     core::TypeInfoOf<SpriteOrientation>(),
        core::TypeInfoOf<ShadowUpdateMode>(),    core::TypeInfoOf<ProbeUpdateMode>(),      core::TypeInfoOf<PoseAssignment>(),
        core::TypeInfoOf<SkyMode>(),             core::TypeInfoOf<SettingsSource>(),       core::TypeInfoOf<EnvironmentSettings>(),
        core::TypeInfoOf<TonemapOperator>(),     core::TypeInfoOf<AaMode>(),               core::TypeInfoOf<AoMode>(),
        core::TypeInfoOf<PostProcessSettings>(), core::TypeInfoOf<QualityTier>(),          core::TypeInfoOf<ResolutionTier>(),
        core::TypeInfoOf<RenderQualitySettings>(), core::TypeInfoOf<MeshComponent>(),     core::TypeInfoOf<InstancedMeshComponent>(),
        core::TypeInfoOf<InstanceMemberComponent>(), core::TypeInfoOf<CameraComponent>(), core::TypeInfoOf<LightComponent>(),
        core::TypeInfoOf<SpriteComponent>(),     core::TypeInfoOf<DecalComponent>(),       core::TypeInfoOf<ReflectionProbeComponent>(),
        core::TypeInfoOf<SceneRender>(),         core::TypeInfoOf<DebugDraw>(),            core::TypeInfoOf<RenderQuality>(),
        core::TypeInfoOf<EnvironmentProfile>(),  core::TypeInfoOf<PostProcessProfile>(),   core::TypeInfoOf<RenderQualityLevel>(),
        core::TypeInfoOf<EnvironmentProfileSource>(), core::TypeInfoOf<PostProcessProfileSource>(),
        core::TypeInfoOf<RenderQualitySource>(),
    };
    std::string dump;
    for (const core::TypeInfo* type : types)
    {
        EXPECT_STREQ(type->nameSpace, "rtti::engine::render");
        dump += Dump(type);
    }
    const std::string path = DataPath("render_types.txt");
    if (std::getenv("RENDER_UPDATE_GOLDEN") != nullptr)
    {
        // Binary mode keeps the line ends as they are. In text mode Windows would write two
        // characters for each, and the file would differ from one platform to the next.
        std::ofstream(path, std::ios::binary) << dump;
        // The run that writes the file is reported as skipped rather than passed, because it has
        // compared nothing. A second run without the variable does the comparison.
        GTEST_SKIP() << "wrote " << path;
    }
    EXPECT_EQ(dump, ReadData("render_types.txt")) << "regenerate with RENDER_UPDATE_GOLDEN=1 after a deliberate change";
}
