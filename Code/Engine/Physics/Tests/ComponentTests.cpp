/*
 * Tests the physics components, their reflection data, their stored form and the storages that
 * hold them. A Fixture builds a scene with one record of each component, writes everything in a
 * fixed order and reads it into another Fixture, and the tests compare the result with golden XML
 * and binary files. Other tests reach fields by name through the reflection tables, as editors and
 * scripts do. The storage tests bind a removal sink that logs the runtime ids handed over when
 * records go away. Renaming, reordering or retyping a field usually means changing both the tables
 * here and the golden files.
 */
#include "Physics/PhysicsComponents.h"
#include "Physics/PhysicsStorages.h"

#include "Core/IO/Stream.h"
#include "Core/Reflection/Reflection.h"
#include "Scene/Scene.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

using namespace physics;
using core::Float3;
using scene::EntityHandle;

namespace
{
    // Searches the type's property table from the front and returns a pointer into that table, or
    // null for an unknown name. The names are compared as strings because comparing the raw
    // pointers would not compare their text.
    const core::PropertyInfo* FindProperty(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::string(type->properties[i].name) == name)
                return &type->properties[i];
        }
        return nullptr;
    }

    template <class T>
    core::ErrorCode SetProperty(T& record, const char* name, const core::Variant& value)
    {
        // Sets a field the way an editor would, by name and through a Variant. An unknown name
        // fails the test, but EXPECT does not stop, so the null check is still needed before the
        // property is used.
        const core::PropertyInfo* property = FindProperty(core::TypeInfoOf<T>(), name);
        EXPECT_NE(property, nullptr) << name;
        if (property == nullptr)
            return core::ErrorCode::NotFound;
        return property->Set(core::ObjectRef(&record, core::TypeInfoOf<T>()), value);
    }

    // One scene with the four storages and one entity holding a non-default record of each.
    struct Fixture
    {
        Fixture() : scene(core::DefaultAllocator(), "physics")
        {
            rtti::engine::physics::EnsureTypesRegistered();
            bodies = scene.CreateSystem<RigidBodyStorage>();
            colliders = scene.CreateSystem<ColliderStorage>();
            joints = scene.CreateSystem<JointStorage>();
            characters = scene.CreateSystem<CharacterStorage>();
            entity = scene.CreateEntity("e");
            // The values are chosen to differ from the defaults, for example friction 0.75 instead
            // of 0.5 and Capsule instead of Box. A field that is lost in storage then comes back
            // visibly wrong.
            RigidBodyComponent& b = bodies->Add(entity);
            b.motion = MotionKind::Kinematic;
            b.layer = PhysicsLayer::Trigger;
            b.shape = ShapeKind::Capsule;
            b.halfExtents = {1, 2, 3};
            b.radius = 0.25f;
            b.friction = 0.75f;
            b.isTrigger = true;
            b.collisionGroup = 33;
            b.collisionShape.SetId(core::Guid(1, 2));
            b.material.SetId(core::Guid(3, 4));
            b.continuousCollision = true;
            b.mass = 12.5f;
            // Each Fixture starts with this id, also one that is about to be read into. Whether 77
            // is still there after a read tells if the runtime fields were touched.
            b.bodyId = 77; // runtime: never written
            ColliderComponent& c = colliders->Add(entity);
            c.shape = ShapeKind::Sphere;
            c.radius = 2.0f;
            c.heightfield.SetId(core::Guid(5, 6));
            JointComponent& j = joints->Add(entity);
            j.kind = JointKind::Hinge;
            j.targetEntity.id = core::Guid(7, 8);
            j.localAxis = {0, 0, 1};
            j.limitMin = -1.0f;
            j.limitMax = 1.0f;
            j.motorEnabled = true;
            j.motorTargetVelocity = 2.0f;
            CharacterComponent& ch = characters->Add(entity);
            ch.radius = 0.4f;
            ch.stepUp = 0.3f;
        }

        // The order of the calls is part of the stored form: bodies, colliders, joints,
        // characters, then settings. Read follows the same order, and both golden files depend on
        // it.
        void Write(core::Serializer& s)
        {
            bodies->SerializeComponent(s, entity);
            colliders->SerializeComponent(s, entity);
            joints->SerializeComponent(s, entity);
            characters->SerializeComponent(s, entity);
            s.Key("settings");
            s.BeginObject();
            // The settings are not a component, so their versions are opened by hand around
            // Serialize. The matching PopDataVersions has to come before the object is closed,
            // here and in Read.
            s.DataVersions(*core::TypeInfoOf<PhysicsSceneSettings>());
            settings.Serialize(s);
            s.PopDataVersions();
            s.EndObject();
        }

        // Works only on the Fixture passed as into and uses no member of its own, so a Fixture may
        // also be asked to read into itself.
        void Read(core::Serializer& s, Fixture& into)
        {
            into.bodies->DeserializeComponent(s, into.entity);
            into.colliders->DeserializeComponent(s, into.entity);
            into.joints->DeserializeComponent(s, into.entity);
            into.characters->DeserializeComponent(s, into.entity);
            s.Key("settings");
            s.BeginObject();
            s.DataVersions(*core::TypeInfoOf<PhysicsSceneSettings>());
            into.settings.Serialize(s);
            s.PopDataVersions();
            s.EndObject();
        }

        scene::Scene scene;
        RigidBodyStorage* bodies;
        ColliderStorage* colliders;
        JointStorage* joints;
        CharacterStorage* characters;
        EntityHandle entity;
        PhysicsSceneSettings settings;
    };

    // Compares only what is stored; runtime ids are left to the calling tests. The body and the
    // settings are compared between the two fixtures, the other components with the constants the
    // Fixture constructor sets.
    void ExpectSameAuthored(Fixture& a, Fixture& b)
    {
        const RigidBodyComponent& x = *a.bodies->Get(a.entity);
        const RigidBodyComponent& y = *b.bodies->Get(b.entity);
        EXPECT_EQ(y.motion, x.motion);
        EXPECT_EQ(y.layer, x.layer);
        EXPECT_EQ(y.shape, x.shape);
        EXPECT_EQ(y.halfExtents.z, x.halfExtents.z);
        EXPECT_EQ(y.radius, x.radius);
        EXPECT_EQ(y.friction, x.friction);
        EXPECT_EQ(y.isTrigger, x.isTrigger);
        EXPECT_EQ(y.collisionGroup, x.collisionGroup);
        EXPECT_EQ(y.collisionShape.Id(), x.collisionShape.Id());
        EXPECT_EQ(y.material.Id(), x.material.Id());
        EXPECT_EQ(y.continuousCollision, x.continuousCollision);
        EXPECT_EQ(y.mass, x.mass);
        EXPECT_EQ(b.colliders->Get(b.entity)->radius, 2.0f);
        EXPECT_EQ(b.colliders->Get(b.entity)->heightfield.Id(), core::Guid(5, 6));
        EXPECT_EQ(b.joints->Get(b.entity)->kind, JointKind::Hinge);
        EXPECT_EQ(b.joints->Get(b.entity)->targetEntity.id, core::Guid(7, 8));
        EXPECT_EQ(b.joints->Get(b.entity)->localAxis.z, 1.0f);
        EXPECT_EQ(b.joints->Get(b.entity)->motorTargetVelocity, 2.0f);
        EXPECT_EQ(b.characters->Get(b.entity)->stepUp, 0.3f);
        EXPECT_EQ(b.settings.collisionSteps, a.settings.collisionSteps);
        EXPECT_EQ(b.settings.gravity.x, a.settings.gravity.x);
        EXPECT_EQ(b.settings.gravity.y, a.settings.gravity.y);
        EXPECT_EQ(b.settings.gravity.z, a.settings.gravity.z);
        EXPECT_EQ(b.settings.debugDraw, a.settings.debugDraw);
        // An ASSERT in a helper ends only the helper, not the test that called it. It is used here
        // because the loop indexes both lists by the size of the first.
        ASSERT_EQ(b.settings.groupNames.Size(), a.settings.groupNames.Size());
        for (usize i = 0; i < a.settings.groupNames.Size(); ++i)
            EXPECT_TRUE(b.settings.groupNames[i] == a.settings.groupNames[i]) << i;
        ASSERT_EQ(b.settings.groupCollides.Size(), a.settings.groupCollides.Size());
        for (usize i = 0; i < a.settings.groupCollides.Size(); ++i)
            EXPECT_EQ(b.settings.groupCollides[i], a.settings.groupCollides[i]);
    }

    // Other tests rely on these exact lists. The three masks are the last 12 bytes of the binary
    // form, and 0xFFFFFFFE and 1 are searched for as decimal text in the XML. The last mask sets
    // only the top bit, which a signed read could get wrong.
    void FillSettings(PhysicsSceneSettings& settings)
    {
        settings.gravity = {0, -3.5f, 0};
        settings.collisionSteps = 2;
        settings.debugDraw = true;
        settings.groupNames.PushBack(core::WideString("world"));
        settings.groupNames.PushBack(core::WideString("players"));
        settings.groupCollides.PushBack(0xFFFFFFFEu);
        settings.groupCollides.PushBack(1u);
        settings.groupCollides.PushBack(0x80000000u);
    }

    const std::string kData = ENGINE_TEST_DATA_DIR;
} // namespace

TEST(PhysicsComponents, DefaultsOfNewRecords)
{
    RigidBodyComponent body;
    EXPECT_EQ(body.motion, MotionKind::Dynamic);
    EXPECT_EQ(body.layer, PhysicsLayer::Dynamic);
    EXPECT_EQ(body.halfExtents.x, 0.5f);
    EXPECT_EQ(body.friction, 0.5f);
    EXPECT_EQ(body.linearDamping, 0.05f);
    EXPECT_EQ(body.mass, 0.0f);
    EXPECT_EQ(body.bodyId, kInvalidId);
    EXPECT_EQ(body.currentRotation.w, 1.0f);
    JointComponent joint;
    EXPECT_EQ(joint.kind, JointKind::Fixed);
    // The default limits are reversed, with the minimum 1 above the maximum -1, so a new joint
    // starts without a valid range. Code that tidies such a pair into order would change what a
    // new joint means.
    EXPECT_EQ(joint.limitMin, 1.0f);
    EXPECT_EQ(joint.limitMax, -1.0f);
    EXPECT_EQ(joint.minDistance, -1.0f);
    EXPECT_EQ(joint.motorLimit, 1000000.0f);
    CharacterComponent character;
    EXPECT_EQ(character.groundState, 3);
    EXPECT_EQ(character.groundNormal.y, 1.0f);
    EXPECT_EQ(character.characterId, kInvalidId);
    EXPECT_EQ(character.maxStrength, 500.0f);
    // The rest of the authored defaults.
    EXPECT_EQ(body.shape, ShapeKind::Box);
    EXPECT_EQ(body.radius, 0.5f);
    EXPECT_EQ(body.halfHeight, 0.5f);
    EXPECT_EQ(body.planeHalfExtent, 1000.0f);
    EXPECT_EQ(body.restitution, 0.0f);
    EXPECT_EQ(body.angularDamping, 0.05f);
    EXPECT_FALSE(body.isTrigger);
    EXPECT_FALSE(body.continuousCollision);
    EXPECT_EQ(body.collisionGroup, 0u);
    ColliderComponent collider;
    EXPECT_EQ(collider.shape, ShapeKind::Box);
    EXPECT_EQ(collider.halfExtents.z, 0.5f);
    EXPECT_EQ(collider.radius, 0.5f);
    EXPECT_EQ(collider.halfHeight, 0.5f);
    EXPECT_EQ(collider.planeHalfExtent, 1000.0f);
    EXPECT_EQ(joint.localAxis.x, 0.0f);
    EXPECT_EQ(joint.localAxis.y, 1.0f);
    EXPECT_EQ(joint.localAxis.z, 0.0f);
    EXPECT_EQ(joint.maxDistance, -1.0f);
    EXPECT_FALSE(joint.motorEnabled);
    EXPECT_EQ(joint.motorTargetVelocity, 0.0f);
    EXPECT_EQ(joint.jointId, kInvalidId);
    EXPECT_EQ(character.radius, 0.35f);
    EXPECT_EQ(character.halfHeight, 0.55f);
    EXPECT_EQ(character.maxSlopeDegrees, 50.0f);
    EXPECT_EQ(character.mass, 70.0f);
    EXPECT_EQ(character.stepUp, 0.4f);
    EXPECT_EQ(character.stepDown, 0.5f);
    PhysicsSceneSettings settings;
    EXPECT_EQ(settings.collisionSteps, 1);
    EXPECT_FALSE(settings.debugDraw);
    EXPECT_TRUE(settings.groupNames.IsEmpty());
    // No group masks have been authored at this point, and the world still gets all bits set for
    // each group. A group without an entry therefore collides with all the others, not with none.
    PhysicsWorldSettings world = settings.MakeWorldSettings();
    EXPECT_EQ(world.gravity.x, 0.0f);
    EXPECT_EQ(world.gravity.y, -9.81f);
    EXPECT_EQ(world.gravity.z, 0.0f);
    for (u32 mask : world.groupMasks)
        EXPECT_EQ(mask, 0xFFFFFFFFu);
    // Every axis of the authored gravity reaches the world.
    settings.gravity = {1.5f, -2.0f, 3.25f};
    world = settings.MakeWorldSettings();
    EXPECT_EQ(world.gravity.x, 1.5f);
    EXPECT_EQ(world.gravity.y, -2.0f);
    EXPECT_EQ(world.gravity.z, 3.25f);
}

TEST(PhysicsComponents, ReflectionRecords)
{
    rtti::engine::physics::EnsureTypesRegistered();
    // Raising a data version here also means changing the versions in AStoredOlderVersionIsRefused
    // and in the golden files, which store them. The property counts must agree with the name
    // lists further down.
    struct Case
    {
        const core::TypeInfo* type;
        const char* name;
        u32 version;
        u32 properties;
    } cases[] = {
        {core::TypeInfoOf<RigidBodyComponent>(), "RigidBodyComponent", 3, 18},
        {core::TypeInfoOf<ColliderComponent>(), "ColliderComponent", 2, 7},
        {core::TypeInfoOf<JointComponent>(), "JointComponent", 1, 11},
        {core::TypeInfoOf<CharacterComponent>(), "CharacterComponent", 1, 9},
        {core::TypeInfoOf<PhysicsSceneSettings>(), "PhysicsSceneSettings", 1, 3},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.type->name, c.name);
        EXPECT_STREQ(c.type->nameSpace, "rtti::engine::physics");
        EXPECT_EQ(c.type->dataVersion, c.version) << c.name;
        EXPECT_EQ(c.type->propertyCount, c.properties) << c.name;
        EXPECT_EQ(c.type->minDataVersion, 0u);
    }
    const core::TypeInfo* body = core::TypeInfoOf<RigidBodyComponent>();
    // Indices count from 0, so 17 is the last of the 18 properties. Both are spot checks on the
    // order that the full lists below verify again.
    EXPECT_STREQ(body->properties[7].name, "heightfield");
    EXPECT_STREQ(body->properties[17].name, "material");
    // Editors list the properties in registration order; only the two character read-outs are
    // read-only.
    struct Order
    {
        const core::TypeInfo* type;
        std::vector<const char*> names;
    };
    const Order orders[] = {
        {core::TypeInfoOf<RigidBodyComponent>(),
         {"motion", "layer", "shape", "halfExtents", "radius", "halfHeight", "planeHalfExtent", "heightfield",
          "friction", "restitution", "linearDamping", "angularDamping", "isTrigger", "continuousCollision", "mass",
          "collisionGroup", "collisionShape", "material"}},
        {core::TypeInfoOf<ColliderComponent>(),
         {"shape", "halfExtents", "radius", "halfHeight", "planeHalfExtent", "collisionShape", "heightfield"}},
        {core::TypeInfoOf<JointComponent>(),
         {"kind", "targetEntity", "localAnchor", "localAxis", "limitMin", "limitMax", "minDistance", "maxDistance",
          "motorEnabled", "motorTargetVelocity", "motorLimit"}},
        {core::TypeInfoOf<CharacterComponent>(),
         {"radius", "halfHeight", "maxSlopeDegrees", "mass", "maxStrength", "stepUp", "stepDown", "velocity",
          "groundNormal"}},
    };
    for (const Order& o : orders)
    {
        // The sizes have to agree first, since the loop runs to the registered count and uses it
        // to index the expected names.
        ASSERT_EQ(o.type->propertyCount, o.names.size()) << o.type->name;
        for (u32 i = 0; i < o.type->propertyCount; ++i)
        {
            EXPECT_STREQ(o.type->properties[i].name, o.names[i]) << o.type->name << " " << i;
            const bool readOnly = std::string(o.names[i]) == "velocity" || std::string(o.names[i]) == "groundNormal";
            // The flags are compared as a whole, so a property outside the two read-outs must have
            // no flag set at all, not just lack the read-only one.
            EXPECT_EQ(o.type->properties[i].flags, readOnly ? core::kPropertyReadOnly : 0u) << o.names[i];
        }
    }
    EXPECT_STREQ(core::TypeInfoOf<ShapeKind>()->name, "ShapeKind");
    EXPECT_EQ(core::TypeInfoOf<ShapeKind>()->enumValueCount, 6u);
}

TEST(PhysicsComponents, EditorTextsEnumLabelsAndVisibleWhenConditions)
{
    rtti::engine::physics::EnsureTypesRegistered();
    // Looks up an attribute by name and gives its text. A missing attribute gives an empty string,
    // and one that holds neither kind of text gives "?", so a wrongly typed value cannot pass for
    // a missing one.
    auto text = [](const core::Attribute* attributes, u32 count, const char* name) {
        for (u32 i = 0; i < count; ++i)
        {
            if (std::string(attributes[i].name) != name)
                continue;
            if (const core::WideString* value = attributes[i].value.TryGet<core::WideString>())
                return std::string(value->View().Data(), value->View().Size());
            // TryGet returns a pointer to the stored value. That value is itself a pointer to
            // characters, so it is dereferenced once to get the text.
            if (const char* const* value = attributes[i].value.TryGet<const char*>())
                return std::string(*value);
            return std::string("?");
        }
        return std::string();
    };
    struct Type
    {
        const core::TypeInfo* type;
        const char* displayName;
        const char* description;
    };
    const Type types[] = {
        {core::TypeInfoOf<RigidBodyComponent>(), "Rigid Body",
         "Makes the entity a physics body, static, kinematic or dynamic, with a collision shape."},
        {core::TypeInfoOf<ColliderComponent>(), "Collider", "Adds an extra collision shape to the nearest ancestor's rigid body."},
        {core::TypeInfoOf<JointComponent>(), "Joint",
         "Connects the entity's rigid body to another body or the world: fixed, point, hinge, slider or distance."},
        {core::TypeInfoOf<CharacterComponent>(), "Character",
         "Moves the entity as a capsule character that walks slopes and steps, jumps and pushes bodies."},
    };
    for (const Type& t : types)
    {
        EXPECT_EQ(text(t.type->attributes, t.type->attributeCount, "displayName"), t.displayName) << t.type->name;
        EXPECT_EQ(text(t.type->attributes, t.type->attributeCount, "category"), "Physics") << t.type->name;
        EXPECT_EQ(text(t.type->attributes, t.type->attributeCount, "description"), t.description) << t.type->name;
    }
    struct Condition
    {
        const core::TypeInfo* type;
        const char* property;
        // An empty string means that the property must carry no condition and is always shown.
        const char* visibleWhen;
    };
    // The numbers are enum values: shape=1,2 stands for Sphere and Capsule, and kind=2,3 for Hinge
    // and Slider. Reordering an enum would silently show the wrong fields. Note that
    // collisionShape is tied to Cooked (3) on a collider but unconditional on a rigid body.
    const Condition conditions[] = {
        {core::TypeInfoOf<RigidBodyComponent>(), "halfExtents", "shape=0"},
        {core::TypeInfoOf<RigidBodyComponent>(), "radius", "shape=1,2"},
        {core::TypeInfoOf<RigidBodyComponent>(), "halfHeight", "shape=2"},
        {core::TypeInfoOf<RigidBodyComponent>(), "planeHalfExtent", "shape=4"},
        {core::TypeInfoOf<RigidBodyComponent>(), "heightfield", "shape=5"},
        {core::TypeInfoOf<RigidBodyComponent>(), "collisionShape", ""},
        {core::TypeInfoOf<RigidBodyComponent>(), "friction", ""},
        {core::TypeInfoOf<ColliderComponent>(), "radius", "shape=1,2"},
        {core::TypeInfoOf<ColliderComponent>(), "collisionShape", "shape=3"},
        {core::TypeInfoOf<ColliderComponent>(), "heightfield", "shape=5"},
        {core::TypeInfoOf<JointComponent>(), "localAxis", "kind=2,3"},
        {core::TypeInfoOf<JointComponent>(), "limitMax", "kind=2,3"},
        {core::TypeInfoOf<JointComponent>(), "maxDistance", "kind=4"},
        {core::TypeInfoOf<JointComponent>(), "motorEnabled", "kind=2,3"},
        {core::TypeInfoOf<JointComponent>(), "motorLimit", "motorEnabled"},
        {core::TypeInfoOf<CharacterComponent>(), "stepDown", ""},
    };
    for (const Condition& c : conditions)
    {
        const core::PropertyInfo* property = nullptr;
        for (u32 i = 0; i < c.type->propertyCount; ++i)
            if (std::string(c.type->properties[i].name) == c.property)
                property = &c.type->properties[i];
        // An unknown property name must stop here, because the next check reads through the
        // pointer.
        ASSERT_NE(property, nullptr) << c.type->name << "." << c.property;
        EXPECT_EQ(text(property->attributes, property->attributeCount, "visibleWhen"), c.visibleWhen)
            << c.type->name << "." << c.property;
    }
    // Scripts and editors name the enum values.
    struct Enum
    {
        const core::TypeInfo* type;
        std::vector<const char*> labels;
    };
    const Enum enums[] = {
        {core::TypeInfoOf<MotionKind>(), {"Static", "Kinematic", "Dynamic"}},
        {core::TypeInfoOf<PhysicsLayer>(), {"Static", "Dynamic", "Kinematic", "Trigger"}},
        {core::TypeInfoOf<ShapeKind>(), {"Box", "Sphere", "Capsule", "Cooked", "Plane", "Heightfield"}},
        {core::TypeInfoOf<JointKind>(), {"Fixed", "Point", "Hinge", "Slider", "Distance"}},
    };
    for (const Enum& e : enums)
    {
        ASSERT_EQ(e.type->enumValueCount, e.labels.size()) << e.type->name;
        for (u32 i = 0; i < e.type->enumValueCount; ++i)
        {
            EXPECT_STREQ(e.type->enumValues[i].name, e.labels[i]) << e.type->name;
            // Each label's value must equal its position, counted from 0 without gaps. The
            // visibleWhen conditions above name values by these numbers.
            EXPECT_EQ(e.type->enumValues[i].value, static_cast<i64>(i)) << e.type->name;
        }
    }
}

TEST(PhysicsComponents, SetterTable)
{
    rtti::engine::physics::EnsureTypesRegistered();
    // The last field is the raw byte expected in the enum after a successful set. On a refused set
    // it is ignored and the byte must still be 0, the default Box.
    struct Case
    {
        const char* label;
        core::Variant value;
        core::ErrorCode result;
        u8 stored;
    };
    // An enum property accepts its own type, an i64 or an f64. Numbers are cut down to one byte
    // without a range check: 2.9 becomes 2, 300 becomes 300 - 256 = 44 and -1 becomes 255. NaN,
    // infinity and 1e19, which is above the i64 limit of about 9.2e18, are refused because they
    // have no integer form. A 32-bit float is refused even though a double is accepted.
    const Case cases[] = {
        {"enum itself", core::Variant(ShapeKind::Plane), core::ErrorCode::Ok, 4},
        {"integer 2", core::Variant(i64(2)), core::ErrorCode::Ok, 2},
        {"double 2.9", core::Variant(f64(2.9)), core::ErrorCode::Ok, 2},
        {"integer 300", core::Variant(i64(300)), core::ErrorCode::Ok, 44},
        {"double -1", core::Variant(f64(-1.0)), core::ErrorCode::Ok, 255},
        {"NaN", core::Variant(f64(NAN)), core::ErrorCode::InvalidArgument, 0},
        {"infinity", core::Variant(f64(INFINITY)), core::ErrorCode::InvalidArgument, 0},
        {"beyond i64", core::Variant(f64(1e19)), core::ErrorCode::InvalidArgument, 0},
        {"float", core::Variant(f32(2.0f)), core::ErrorCode::InvalidArgument, 0},
    };
    for (const Case& c : cases)
    {
        // A new record for each case, so the stored byte cannot be left over from the case before.
        RigidBodyComponent body;
        core::ErrorCode result = SetProperty(body, "shape", c.value);
        EXPECT_EQ(result, c.result) << c.label;
        EXPECT_EQ(static_cast<u8>(body.shape), c.result == core::ErrorCode::Ok ? c.stored : 0) << c.label;
    }
    RigidBodyComponent body;
    // Unlike enums, a float property takes only its exact type. The refused integer must leave the
    // old radius of 0.5 in place.
    EXPECT_EQ(SetProperty(body, "radius", core::Variant(i64(2))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(body.radius, 0.5f);
    EXPECT_EQ(SetProperty(body, "radius", core::Variant(f32(2.0f))), core::ErrorCode::Ok);
    EXPECT_EQ(body.radius, 2.0f);
    EXPECT_EQ(SetProperty(body, "halfExtents", core::Variant(Float3(1, 2, 3))), core::ErrorCode::Ok);
    EXPECT_EQ(body.halfExtents.y, 2.0f);
    // A bool property does not take a number either, not even 1.
    EXPECT_EQ(SetProperty(body, "isTrigger", core::Variant(i64(1))), core::ErrorCode::InvalidArgument);
    CharacterComponent character;
    // The value has the right type here, so the answer is NotSupported and not InvalidArgument: it
    // is the property that refuses, not the value.
    EXPECT_EQ(SetProperty(character, "velocity", core::Variant(Float3(1, 2, 3))), core::ErrorCode::NotSupported);
    PhysicsSceneSettings settings;
    // The conversion from double belongs to enum properties alone. A plain integer field refuses
    // even a whole 2.0 and wants an i32.
    EXPECT_EQ(SetProperty(settings, "collisionSteps", core::Variant(f64(2.0))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(SetProperty(settings, "collisionSteps", core::Variant(i32(3))), core::ErrorCode::Ok);
    EXPECT_EQ(settings.collisionSteps, 3);
}

TEST(PhysicsComponents, GettersHandBackTheFieldsAndReadOnlyPropertiesRefuseWrites)
{
    rtti::engine::physics::EnsureTypesRegistered();
    // Reads a property of any record by name. The parameter is a reference, so the reference has
    // to be stripped from its type before the type info can be looked up. An unknown name fails
    // the test and gives back an empty Variant.
    auto get = [](auto& record, const char* name) {
        using T = std::remove_reference_t<decltype(record)>;
        core::Variant out;
        const core::PropertyInfo* property = FindProperty(core::TypeInfoOf<T>(), name);
        EXPECT_NE(property, nullptr) << name;
        if (property != nullptr)
            property->Get(out, core::ObjectRef(&record, core::TypeInfoOf<T>()));
        return out;
    };
    // The two character read-outs come from the runtime block, refuse every write and offer no
    // field address (an editor could otherwise write them in place).
    CharacterComponent character;
    character.velocity = {1, 2, 3};
    character.groundNormal = {0, 0.6f, 0.8f};
    struct ReadOnly
    {
        const char* name;
        Float3 expected;
    };
    const ReadOnly readOnly[] = {{"velocity", {1, 2, 3}}, {"groundNormal", {0, 0.6f, 0.8f}}};
    for (const ReadOnly& r : readOnly)
    {
        const core::PropertyInfo* property = FindProperty(core::TypeInfoOf<CharacterComponent>(), r.name);
        ASSERT_NE(property, nullptr) << r.name;
        EXPECT_EQ(property->flags, core::kPropertyReadOnly) << r.name;
        EXPECT_EQ(property->Address, nullptr) << r.name;
        core::Variant value = get(character, r.name);
        // The type is asserted before Get is used, so a property that returns something else fails
        // cleanly with its name.
        ASSERT_TRUE(value.Is<Float3>()) << r.name;
        EXPECT_EQ(value.Get<Float3>().x, r.expected.x) << r.name;
        EXPECT_EQ(value.Get<Float3>().y, r.expected.y) << r.name;
        EXPECT_EQ(value.Get<Float3>().z, r.expected.z) << r.name;
        EXPECT_EQ(SetProperty(character, r.name, core::Variant(Float3(5, 5, 5))), core::ErrorCode::NotSupported)
            << r.name;
    }
    // The loop tried to write (5, 5, 5) to both fields. The old values show that a refused write
    // changes nothing, besides returning an error.
    EXPECT_EQ(character.velocity.x, 1.0f);
    EXPECT_EQ(character.groundNormal.z, 0.8f);
    // A new character reads a zero velocity and an upward ground normal.
    CharacterComponent fresh;
    EXPECT_EQ(get(fresh, "velocity").Get<Float3>().y, 0.0f);
    EXPECT_EQ(get(fresh, "groundNormal").Get<Float3>().y, 1.0f);

    // Enum properties read back as the enum itself, so scripts and editors see the labelled value.
    RigidBodyComponent body;
    body.motion = MotionKind::Kinematic;
    body.layer = PhysicsLayer::Trigger;
    body.shape = ShapeKind::Heightfield;
    body.collisionShape.SetId(core::Guid(9, 10));
    JointComponent joint;
    joint.kind = JointKind::Slider;
    core::Variant motion = get(body, "motion");
    core::Variant layer = get(body, "layer");
    core::Variant shape = get(body, "shape");
    core::Variant kind = get(joint, "kind");
    // The Variant must hold the enum type itself and not its number; otherwise the typed reads
    // below would have nothing to return.
    ASSERT_TRUE(motion.Is<MotionKind>() && layer.Is<PhysicsLayer>() && shape.Is<ShapeKind>() && kind.Is<JointKind>());
    EXPECT_EQ(motion.Get<MotionKind>(), MotionKind::Kinematic);
    EXPECT_EQ(layer.Get<PhysicsLayer>(), PhysicsLayer::Trigger);
    EXPECT_EQ(shape.Get<ShapeKind>(), ShapeKind::Heightfield);
    EXPECT_EQ(kind.Get<JointKind>(), JointKind::Slider);
    // A reference reads back as a copy naming the same asset; changing the copy leaves the field.
    core::Variant reference = get(body, "collisionShape");
    using ShapeRef = resource::ResourceRef<CollisionShape>;
    ASSERT_TRUE(reference.Is<ShapeRef>());
    EXPECT_EQ(reference.Get<ShapeRef>().Id(), core::Guid(9, 10));
    // Only the copy inside the Variant is changed. To change the component, a caller has to set
    // the property or the field.
    reference.Get<ShapeRef>().SetId(core::Guid(1, 1));
    EXPECT_EQ(body.collisionShape.Id(), core::Guid(9, 10));
}

TEST(PhysicsComponents, AStoredOlderVersionIsRefused)
{
    // Every component accepts exactly its current data version; the golden text with one
    // component's stored version lowered by one must fail to read.
    const std::string golden = coretest::ReadWholeFile(kData + "/components.xml");
    struct Case
    {
        const char* component;
        usize occurrence; // which "version" entry of the text, in write order
        u32 stored;
    };
    // The stored numbers repeat the current data versions and the occurrences follow the write
    // order of Fixture::Write. Both have to change along with those.
    const Case cases[] = {{"RigidBodyComponent", 0, 3}, {"ColliderComponent", 1, 2}, {"JointComponent", 2, 1},
                          {"CharacterComponent", 3, 1}};
    for (const Case& c : cases)
    {
        const std::string key = "<u32 name=\"version\">";
        usize at = std::string::npos;
        // Makes occurrence + 1 searches, each starting just past the previous hit. JointComponent
        // has occurrence 2, so it ends at the third version entry.
        for (usize i = 0; i <= c.occurrence; ++i)
            at = golden.find(key, at == std::string::npos ? 0 : at + 1);
        ASSERT_NE(at, std::string::npos) << c.component;
        // The closing "<" is part of the text, so version 1 cannot match the start of a number
        // such as 12.
        const std::string current = key + std::to_string(c.stored) + "<";
        // Confirms that the entry found holds the version the table expects. Otherwise the
        // replacement below could overwrite other text and the read would fail for the wrong
        // reason.
        ASSERT_EQ(golden.compare(at, current.size(), current), 0) << c.component;
        std::string older = golden;
        // Lowers the version by one, for example 3 to 2 for the rigid body and 1 to 0 for the
        // joint. The rest of the document stays valid, so the version is the only reason to refuse
        // it.
        older.replace(at, current.size(), key + std::to_string(c.stored - 1) + "<");
        Fixture read;
        core::MemoryStream input;
        input.Write(older.data(), older.size());
        input.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
        read.Read(*reader->serializer, read);
        EXPECT_FALSE(reader->serializer->Ok()) << c.component;
    }
}

TEST(PhysicsComponents, XmlGoldenFixture)
{
    Fixture written;
    FillSettings(written.settings);
    core::MemoryStream stream;
    core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
    written.Write(*writer->serializer);
    // The writer's state is asserted before its text is used, so a failed write is not reported as
    // a mere difference from the golden file.
    ASSERT_TRUE(writer->serializer->Ok());
    writer->Finish(stream);
    std::string text(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
    std::string golden = coretest::ReadWholeFile(kData + "/components.xml");
    // On a mismatch the whole new text is printed, which makes it possible to see an intended
    // format change in full.
    EXPECT_EQ(text, golden) << text;

    Fixture read;
    // The constructor has already given this fixture the same body values that are about to be
    // read. Removing the record forces the read to add a new one and fill it, so the body
    // comparison rests on the file alone.
    read.bodies->Remove(read.entity);
    core::MemoryStream input;
    // Reads the golden file and not the text just written, so stored data is checked even when the
    // comparison above has failed.
    input.Write(golden.data(), golden.size());
    input.Seek(0, core::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
    written.Read(*reader->serializer, read);
    EXPECT_TRUE(reader->serializer->Ok());
    ExpectSameAuthored(written, read);
    // The record was added by the read: its runtime block keeps the start values.
    EXPECT_EQ(read.bodies->Get(read.entity)->bodyId, kInvalidId);
}

// A damaged element of a stored list ends the list there: the elements before it stay, the damaged
// one is not kept (a mask of 0 would stop its group colliding with anything).
TEST(PhysicsComponents, XmlListsKeepOnlyTheElementsBeforeADamagedOne)
{
    // The first match of the good text is replaced by the damaged text. The two counts are the
    // group names and masks that must remain afterwards.
    struct Case
    {
        const char* good;
        const char* damaged;
        usize names, masks;
    };
    // 4294967294 is 0xFFFFFFFE, the first mask, so damaging it leaves no masks. The 1 is the
    // second mask, so one mask stays and the third is lost although it is intact. The two names
    // are stored in a list of their own and stay in both cases.
    const Case cases[] = {
        {"<u32>1</u32>", "<u32>one</u32>", 2, 1},
        {"<u32>4294967294</u32>", "<u32>-</u32>", 2, 0},
    };
    Fixture written;
    FillSettings(written.settings);
    core::MemoryStream stream;
    core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
    written.Write(*writer->serializer);
    writer->Finish(stream);
    const std::string text(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
    for (const Case& c : cases)
    {
        std::string damaged = text;
        // The search text has no name attribute, so it matches list elements and not a named field
        // that happens to hold the same number.
        const usize at = damaged.find(c.good);
        ASSERT_NE(at, std::string::npos) << c.good;
        damaged.replace(at, std::strlen(c.good), c.damaged);
        Fixture read;
        core::MemoryStream input;
        input.Write(damaged.data(), damaged.size());
        input.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
        written.Read(*reader->serializer, read);
        // The reader has to report the damage even though part of the list is kept, so that a
        // caller can tell a short list from a damaged one.
        EXPECT_FALSE(reader->serializer->Ok()) << c.damaged;
        EXPECT_EQ(read.settings.groupNames.Size(), c.names) << c.damaged;
        ASSERT_EQ(read.settings.groupCollides.Size(), c.masks) << c.damaged;
        // The second case leaves the list empty, so there is no first mask to look at.
        if (c.masks != 0)
        {
            EXPECT_EQ(read.settings.groupCollides[0], 0xFFFFFFFEu);
        }
    }
}

TEST(PhysicsComponents, BinaryGoldenFixture)
{
    Fixture written;
    FillSettings(written.settings);
    core::MemoryStream stream;
    {
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        written.Write(writer);
        EXPECT_TRUE(writer.Ok());
    }
    // The bytes are compared as lines of hex, so the golden file is plain text and a difference
    // can be read.
    std::string hex = coretest::HexLines(stream.Data().Data(), stream.Data().Size());
    std::string golden = coretest::ReadWholeFile(kData + "/components.bin.hex");
    EXPECT_EQ(hex, golden) << hex;

    Fixture read;
    // Reads back the stream just written. The body record is not removed first as in the XML test,
    // so it is updated in place and its old runtime id must survive.
    stream.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer reader(&stream, core::SerializeMode::Read);
    written.Read(reader, read);
    EXPECT_TRUE(reader.Ok());
    ExpectSameAuthored(written, read);
    // Reading never touches the runtime block.
    EXPECT_EQ(read.bodies->Get(read.entity)->bodyId, 77u);
}

TEST(PhysicsComponents, SettingsWithAHugeStoredCountReadWithoutReserving)
{
    // groupCollides claims 0x40000000 masks but only 12 bytes follow.
    PhysicsSceneSettings settings;
    // Gives three masks of 4 bytes each, the 12 bytes that the offset below counts back from the
    // end.
    FillSettings(settings);
    core::MemoryStream stream;
    {
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        settings.Serialize(writer);
    }
    core::Array<u8> bytes;
    for (u8 b : stream.Data())
        bytes.PushBack(b);
    // The count sits right before the 12 mask bytes at the end.
    usize at = bytes.Size() - 12 - 4;
    // The count is stored low byte first, so its first byte must be 3. The check stops the test if
    // the layout has moved and the next line would damage something else.
    ASSERT_EQ(bytes[at], 3);
    // Sets the top byte of the count, which turns 3 into 0x40000003. At 4 bytes a mask, that would
    // be over 4 GiB if the reader trusted it.
    bytes[at + 3] = 0x40;
    core::MemoryStream tampered;
    tampered.Write(bytes.Data(), bytes.Size());
    tampered.Seek(0, core::SeekOrigin::Begin);
    PhysicsSceneSettings read;
    core::BinarySerializer reader(&tampered, core::SerializeMode::Read);
    read.Serialize(reader);
    EXPECT_FALSE(reader.Ok());
    // The limit of 1048576 entries is loose on purpose: normal growth of the array stays far below
    // it, while reserving room for the stored count would go far above.
    EXPECT_LT(read.groupCollides.Capacity(), 1u << 20);
}

namespace
{
    // Writes each queued removal as a word and an id into a single log. The three storages share
    // it, so the tests can check the order and the running total.
    struct RecordingSink final : PhysicsRemovalSink
    {
        void QueueBodyRemoval(u32 id) override { log.push_back("body " + std::to_string(id)); }
        void QueueCharacterRemoval(u32 id) override { log.push_back("character " + std::to_string(id)); }
        void QueueJointRemoval(u32 id) override { log.push_back("joint " + std::to_string(id)); }
        std::vector<std::string> log;
    };
} // namespace

TEST(PhysicsStorages, RemovalSinkAndRecords)
{
    // Has to be in place before the second Add below, which raises one assertion on purpose. The
    // hook records it so that the test can count it.
    coretest::RecordingHook assertions;
    scene::Scene scene(core::DefaultAllocator(), "s");
    auto* bodies = scene.CreateSystem<RigidBodyStorage>();
    auto* joints = scene.CreateSystem<JointStorage>();
    auto* characters = scene.CreateSystem<CharacterStorage>();
    EXPECT_EQ(bodies->Name(), core::StringView("physics.RigidBody"));
    RecordingSink sink;
    EntityHandle a = scene.CreateEntity("a");
    EntityHandle b = scene.CreateEntity("b");
    EntityHandle c = scene.CreateEntity("c");
    // No physics world exists in this test. The ids are set by hand to numbers that are easy to
    // recognise in the log.
    bodies->Add(a).bodyId = 10;
    bodies->Add(b).bodyId = 11;
    bodies->Add(c).bodyId = 12;

    // Add twice: the existing record comes back.
    RigidBodyComponent& again = bodies->Add(a);
    EXPECT_EQ(again.bodyId, 10u);
    EXPECT_EQ(bodies->Count(), 3u);
    ASSERT_EQ(assertions.Records().size(), 1u);

    // Pending removal cancelled by Add: same record, ids included.
    EXPECT_TRUE(bodies->MarkPendingRemove(b));
    EXPECT_EQ(bodies->Add(b).bodyId, 11u);

    bodies->BindRemovalSink(&sink);
    bodies->Remove(a); // middle of the array after the swap
    EXPECT_EQ(sink.log, std::vector<std::string>{"body 10"});
    // Removing a must leave the other entities findable. An index that was not updated for a moved
    // record would give null or the wrong id here.
    ASSERT_NE(bodies->Get(c), nullptr);
    EXPECT_EQ(bodies->Get(c)->bodyId, 12u);
    // Without a sink, removal still works but queues nothing. The log keeps its one entry although
    // b had an id.
    bodies->BindRemovalSink(nullptr);
    bodies->Remove(b);
    EXPECT_EQ(sink.log.size(), 1u);

    joints->BindRemovalSink(&sink);
    joints->Add(a).jointId = 3;
    JointComponent& fresh = joints->Add(b);
    EXPECT_EQ(fresh.limitMin, 1.0f);
    EXPECT_EQ(fresh.motorLimit, 1000000.0f);
    // Destroying an entity has to remove its components in the same way as Remove does, so the
    // joint's id still reaches the sink.
    scene.DestroyEntity(a);
    EXPECT_EQ(sink.log.back(), "joint 3");
    joints->Remove(b); // no id: nothing queued
    EXPECT_EQ(sink.log.size(), 2u);

    characters->BindRemovalSink(&sink);
    characters->Add(c).characterId = 5;
    // Set beforehand so that the check below can show that SetMoveVelocity clears it.
    characters->Get(c)->velocityOverride = true;
    // The storage is asked for an interface and the result is cast without a runtime check, so the
    // type named here must be exactly the one the storage hands out.
    CharacterMover* mover = static_cast<CharacterMover*>(characters->QueryCharacterInterface());
    ASSERT_NE(mover, nullptr);
    // Only the horizontal part of the velocity is used: (3, 7, -2) is stored with y = 0. The
    // changed record is returned so that the caller need not look it up again.
    CharacterComponent* moved = mover->SetMoveVelocity(c, {3, 7, -2});
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->moveVelocity.y, 0.0f);
    EXPECT_EQ(moved->moveVelocity.z, -2.0f);
    EXPECT_FALSE(moved->velocityOverride);
    // An entity without a character gives null and not a new record.
    EXPECT_EQ(mover->SetMoveVelocity(b, {1, 1, 1}), nullptr);
    EXPECT_TRUE(mover->HasCharacter(c));
    characters->Remove(c);
    EXPECT_EQ(sink.log.back(), "character 5");
}

TEST(PhysicsStorages, CollectedIdsAreDistinct)
{
    scene::Scene scene(core::DefaultAllocator(), "s");
    auto* bodies = scene.CreateSystem<RigidBodyStorage>();
    auto* colliders = scene.CreateSystem<ColliderStorage>();
    EntityHandle a = scene.CreateEntity("a");
    EntityHandle b = scene.CreateEntity("b");
    // Three ids are set on two bodies, but both materials are the same asset. Collecting must
    // therefore give two entries.
    bodies->Add(a).material.SetId(core::Guid(9, 9));
    bodies->Add(b).material.SetId(core::Guid(9, 9));
    bodies->Get(b)->collisionShape.SetId(core::Guid(1, 1));
    core::Array<core::Guid> ids;
    bodies->CollectResources(ids);
    ASSERT_EQ(ids.Size(), 2u);
    colliders->Add(a);
    // A collider that names no assets can be loaded without a manager, and its handles stay null.
    colliders->LoadResources(nullptr);
    EXPECT_EQ(colliders->Get(a)->collisionShape.Handle(), nullptr);
    // Colliders list their shape and heightfield, once each, after what the list already holds.
    colliders->Get(a)->collisionShape.SetId(core::Guid(1, 1));
    colliders->Add(b).heightfield.SetId(core::Guid(2, 2));
    colliders->CollectResources(ids);
    // The list already holds (1, 1) from the bodies, so the collider's shape adds nothing and only
    // the heightfield (2, 2) is appended, at index 2. Several storages can thus collect into one
    // list without repeats.
    ASSERT_EQ(ids.Size(), 3u);
    EXPECT_EQ(ids[2], core::Guid(2, 2));
}
