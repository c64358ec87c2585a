/*
 * Pins down the stored form of particle modules, effects and components, and the type descriptions
 * that go with it. A recording serializer lists the keys an object names, and that list is
 * compared with a fixed string; the objects are then written and read in both real forms and
 * compared byte for byte. The reflection tests look at the registered descriptions and at the
 * setters that write through them. A changed key string here means that documents already stored
 * no longer match the code.
 */
#include "ParticleTestSupport.h"
#include "SerializeSupport.h"

#include "Core/IO/Stream.h"
#include "Particles/ParticleEffectResource.h"
#include "Particles/ParticleTypes.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"
#include "Particles/ParticleEffectComponent.h"

#include <cmath>
#include <functional>
#include <string>

using namespace particletest;

namespace
{
    // Records the keys a Serialize call names, in order.
    class KeyRecorder final : public core::Serializer
    {
    public:
        // Write mode makes an object give out its data instead of taking any in. The recorder
        // passes no values on and needs no stream.
        KeyRecorder() : core::Serializer(core::SerializeMode::Write) {}
        // The separator goes in front of each key but the first, so "a" then "b" gives "a b" with
        // no stray space to upset the comparison.
        void Key(const char* name) override { keys += (keys.empty() ? "" : " ") + std::string(name); }
        // The count is left as it came, so the object's own number of elements decides how often
        // the element keys appear.
        void BeginArray(u32&) override {}
        void Scalar(void*, core::ScalarKind) override {}
        void String(core::WideString&) override {}
        void Blob(u8*, usize) override {}
        std::string keys;
    };

    struct KindCase
    {
        const char* name;
        std::function<core::Ref<core::ISerializable>()> make;
        std::function<void(core::ISerializable&)> change;
        // Only a pointer. The cases built from curve, size and shape point into strings local to
        // the test, which must outlive the table.
        const char* keys;
    };

    template <class T>
    std::function<core::Ref<core::ISerializable>()> Maker()
    {
        // The lambda holds nothing, and each call makes a new default object. The test needs
        // several per case: one to change, one for the default bytes and one to read into.
        return [] { return core::Ref<core::ISerializable>(Make<T>()); };
    }

    // Wraps an edit on the real type so that cases of different kinds fit one table. T is spelled
    // out at each use, because it cannot be deduced from a lambda that still has to convert to a
    // function pointer.
    template <class T>
    std::function<void(core::ISerializable&)> Change(void (*edit)(T&))
    {
        // The cast is unchecked, so T must be the type that the same case's Maker creates.
        return [edit](core::ISerializable& object) { edit(static_cast<T&>(object)); };
    }

    // Two keys, since each curve that uses this string has two. Every element names its fields
    // again.
    const char* kCurve = "keyCount key t v in out interp mode key t v in out interp mode";
} // namespace

TEST(ParticleSerialization, EveryKindsKeysRoundTripInOrder)
{
    const std::string curve = std::string("curve ") + kCurve;
    // The last keyCount has no key after it, because sizeY is left empty. The doubled names come
    // from the property and the curve within it, each naming itself once.
    const std::string size = std::string("size size ") + kCurve + " separateAxes sizeY sizeY keyCount";
    const std::string shape = "shape type radius extents x y z angle arc shell localSpace";
    const KindCase cases[] = {
        {"AlphaOverLifetime", Maker<AlphaOverLifetimeBehavior>(),
         Change<AlphaOverLifetimeBehavior>([](AlphaOverLifetimeBehavior& b) { b.curve = ParticleCurveFloat::Linear(1, 0.5f); }),
         curve.c_str()},
        {"Attractor", Maker<AttractorBehavior>(), Change<AttractorBehavior>([](AttractorBehavior& b) { b.position = Float3(1, 2, 3); }),
         "strength position x y z radius"},
        {"Collision", Maker<CollisionBehavior>(),
         Change<CollisionBehavior>([](CollisionBehavior& b) {
             // Counts outside the arrays, on purpose. The expected keys show what is stored: four
             // planes for a count of 7, one sphere, and no box for -2. The counts themselves must
             // come back unchanged, or the second write would differ from the first.
             b.planeCount = 7;
             b.sphereCount = 1;
             b.boxCount = -2;
             b.planes[2].distance = 4;
             b.spheres[0].radius = 3;
         }),
         "planeCount sphereCount boxCount plane normal x y z distance plane normal x y z distance plane normal x y z distance "
         "plane normal x y z distance sphere center x y z radius radius bounce friction lifetimeLoss"},
        {"ColorOverLifetime", Maker<ColorOverLifetimeBehavior>(),
         Change<ColorOverLifetimeBehavior>([](ColorOverLifetimeBehavior& b) {
             // A solid colour has one colour key and one alpha key, so each appears once in the
             // expected string.
             b.curve = ParticleCurveColor::Solid(core::Color(1, 0.5f, 0, 0.25f));
             b.curve.interpolation = core::GradientInterpolation::OkLab;
         }),
         "curve interpolation colorCount color t c r g b a alphaCount alpha t a"},
        {"Drag", Maker<DragBehavior>(), Change<DragBehavior>([](DragBehavior& b) { b.drag = 3; }), "drag"},
        {"Gravity", Maker<GravityBehavior>(), Change<GravityBehavior>([](GravityBehavior& b) { b.direction = Float3(0, 0, 1); }),
         "multiplier direction x y z"},
        {"RadialForce", Maker<RadialForceBehavior>(), Change<RadialForceBehavior>([](RadialForceBehavior& b) { b.strength = -2; }),
         "strength"},
        {"RotationOverLifetime", Maker<RotationOverLifetimeBehavior>(),
         Change<RotationOverLifetimeBehavior>([](RotationOverLifetimeBehavior& b) { b.curve = ParticleCurveFloat::EaseOut(0, 2); }),
         curve.c_str()},
        {"SizeOverLifetime", Maker<SizeOverLifetimeBehavior>(),
         Change<SizeOverLifetimeBehavior>([](SizeOverLifetimeBehavior& b) {
             b.size = ParticleCurveFloat::Smooth(1, 2);
             b.separateAxes = true;
         }),
         size.c_str()},
        {"SpeedOverLifetime", Maker<SpeedOverLifetimeBehavior>(),
         Change<SpeedOverLifetimeBehavior>([](SpeedOverLifetimeBehavior& b) { b.curve = ParticleCurveFloat::Linear(1, 0); }),
         curve.c_str()},
        {"Turbulence", Maker<TurbulenceBehavior>(), Change<TurbulenceBehavior>([](TurbulenceBehavior& b) { b.speed = 4; }),
         "strength frequency speed"},
        {"Vortex", Maker<VortexBehavior>(), Change<VortexBehavior>([](VortexBehavior& b) { b.axis = Float3(1, 0, 0); }),
         "strength center x y z axis x y z"},
        {"Wind", Maker<WindBehavior>(), Change<WindBehavior>([](WindBehavior& b) { b.turbulence = 0.5f; }), "force x y z turbulence"},
        {"Color", Maker<ColorInitializer>(),
         Change<ColorInitializer>([](ColorInitializer& i) { i.color.max = Float4(0, 0, 1, 0.5f); }),
         "color min x y z w max x y z w"},
        {"Lifetime", Maker<LifetimeInitializer>(), Change<LifetimeInitializer>([](LifetimeInitializer& i) { i.lifetime.max = 3; }),
         "lifetime min max"},
        {"MeshOrientation", Maker<MeshOrientationInitializer>(),
         Change<MeshOrientationInitializer>([](MeshOrientationInitializer& i) { i.randomAxis = false; }),
         "randomAxis fixedAxis x y z"},
        {"Position", Maker<PositionInitializer>(),
         Change<PositionInitializer>([](PositionInitializer& i) {
             // Position stores the shape with its localSpace key. Velocity below also has a shape,
             // but its keys end at shell, so the two lists cannot share one string.
             i.shape = EmissionShape::Cone(2, 0.3f);
             i.localSpace = true;
         }),
         shape.c_str()},
        {"Rotation", Maker<RotationInitializer>(), Change<RotationInitializer>([](RotationInitializer& i) { i.rotationSpeed.min = -5; }),
         "rotation min max rotationSpeed min max"},
        {"Size", Maker<SizeInitializer>(), Change<SizeInitializer>([](SizeInitializer& i) { i.size.max = Float2(2, 3); }),
         "size min x y max x y"},
        {"Velocity", Maker<VelocityInitializer>(),
         Change<VelocityInitializer>([](VelocityInitializer& i) {
             i.randomness = Float3(1, 2, 3);
             i.shape = EmissionShape::Sphere(2, true);
         }),
         "baseVelocity x y z randomness x y z shapeDirectionSpeed velocityInheritance shape type radius extents x y z angle arc shell"},
    };
    for (const KindCase& c : cases)
    {
        core::Ref<core::ISerializable> original = c.make();
        c.change(*original);
        KeyRecorder recorder;
        original->Serialize(recorder);
        // Checked before the round trips. Reader and writer share one Serialize, so a swapped pair
        // of keys would still round trip and only this comparison would notice.
        EXPECT_EQ(recorder.keys, c.keys) << c.name;
        for (bool text : {false, true})
        {
            std::string first = Bytes(*original, text);
            std::string defaults = Bytes(*c.make(), text);
            // Guards the check that follows. If the change did not reach the bytes, a read that
            // did nothing would leave a default copy and still pass.
            EXPECT_NE(first, defaults) << c.name << ": the change shows";
            core::Ref<core::ISerializable> copy = c.make();
            ASSERT_TRUE(Read(*copy, first, text)) << c.name << (text ? " xml" : " binary");
            // Writing the copy again stands in for an equality operator, which the kinds would
            // otherwise each need.
            EXPECT_EQ(Bytes(*copy, text), first) << c.name << (text ? " xml" : " binary");
        }
    }
}

TEST(ParticleSerialization, AnEffectsKeysFollowTheStoredOrder)
{
    // The binary form carries no names: the order of the keys is the asset format.
    RegisterParticleTypes();
    RegisterParticleEffectResourceType();
    core::Ref<ParticleEffectResource> resource = Make<ParticleEffectResource>();
    ParticleSystem& system = *resource->effect.AddSystem(8, 1);
    // One material and one link are added so that both arrays have an element. The link's keys,
    // from trigger to inheritColor, show up only because of it, while a material reference is
    // stored without a key of its own.
    system.materialRefs.PushBack(core::Guid(1, 2));
    system.subEmitters.PushBack(SubEmitterLink());
    KeyRecorder recorder;
    resource->Serialize(recorder);
    // The full string is compared, so a key that is added, dropped, renamed or moved fails here.
    EXPECT_EQ(recorder.keys,
              "name systems maxParticles seed name desiredMode simSpace blend render textureRef meshRef meshScale materialRefs "
              "sort soft softDistance trail enabled maxPoints recordInterval lifetime widthStart widthEnd minVertexDistance "
              "useParticleColor trailColor x y z w flipbook enabled columns rows fps overLifetime startFrame prewarm lodStart "
              "lodCull lodMinRate emitter mode spawnRate burstCount burstInterval burstCycles isEmitting duration looping "
              "initializers behaviors subEmitters trigger child spawnCount probability inheritPosition inheritVelocity "
              "velInheritFactor inheritColor");
}

TEST(ParticleSerialization, StoredCountsStayWhileOnlyEightOrFourElementsMove)
{
    core::Ref<AlphaOverLifetimeBehavior> alpha = Make<AlphaOverLifetimeBehavior>();
    // Fills the eight keys with the times 0 to 7, so the last one can be recognised by its time.
    for (i32 i = 0; i < 8; ++i)
        alpha->curve.AddKey(static_cast<f32>(i), 1, 0, 0, core::CurveKeyInterpolation::Linear, core::CurveTangentMode::Broken);
    // The count now says 20 while eight keys are held. It is stored as it stands, so code that
    // walks the keys must limit itself to the array and not rely on keyCount.
    alpha->curve.keyCount = 20;
    for (bool text : {false, true})
    {
        core::Ref<AlphaOverLifetimeBehavior> copy = Make<AlphaOverLifetimeBehavior>();
        ASSERT_TRUE(Read(*copy, Bytes(*alpha, text), text));
        EXPECT_EQ(copy->curve.keyCount, 20);
        // The eighth key is the last one stored, so its time of 7 shows that none was dropped.
        EXPECT_EQ(copy->curve.keys[7].time, 7.0f);
    }
}

TEST(ParticleSerialization, TruncatedInputFailsWithoutHarm)
{
    core::Ref<CollisionBehavior> collision = Make<CollisionBehavior>();
    // Four planes make the data longer, so more of the cuts fall inside array elements.
    collision->planeCount = 4;
    std::string bytes = Bytes(*collision, false);
    // Cuts at 0, 7, 14 and so on, always short of the full size, so every read must report
    // failure, the empty input included. Each cut gets a fresh object, so no earlier partial read
    // shows through.
    for (usize cut = 0; cut < bytes.size(); cut += 7)
    {
        core::Ref<CollisionBehavior> copy = Make<CollisionBehavior>();
        EXPECT_FALSE(Read(*copy, bytes.substr(0, cut), false)) << cut;
    }
}

TEST(ParticleReflection, ValueTypesAreDescribedInPlace)
{
    // The pointer is taken before the registration calls and compared after them. Descriptions are
    // filled in where they lie, so pointers held from earlier stay valid, and the second call must
    // not add the two properties again.
    const core::TypeInfo* range = core::TypeInfoOf<RangeFloat>();
    rtti::particles::RegisterParticleValueTypes();
    rtti::particles::RegisterParticleValueTypes();
    EXPECT_EQ(core::TypeInfoOf<RangeFloat>(), range);
    EXPECT_STREQ(range->name, "RangeFloat");
    EXPECT_STREQ(range->nameSpace, "rtti::particles");
    // The id comes from the namespace and the name together. Renaming either gives another id.
    EXPECT_EQ(range->id, core::TypeId("rtti::particles", "RangeFloat"));
    ASSERT_EQ(range->propertyCount, 2u);
    EXPECT_STREQ(range->properties[0].name, "min");

    const core::TypeInfo* shape = core::TypeInfoOf<EmissionShape>();
    ASSERT_EQ(shape->propertyCount, 6u);
    const core::PropertyInfo& arc = shape->properties[4];
    EXPECT_STREQ(arc.name, "arc");
    // Set only when a "range" attribute is found with the right value, so a missing attribute
    // fails the test instead of passing through an empty loop.
    bool rangeFound = false;
    for (u32 i = 0; i < arc.attributeCount; ++i)
    {
        if (std::string(arc.attributes[i].name) != "range")
            continue;
        // TryGet gives null when the attribute holds another type, so this is checked before the
        // value is read.
        const Float4* value = arc.attributes[i].value.TryGet<Float4>();
        ASSERT_NE(value, nullptr);
        rangeFound = Float4::Equals(*value, Float4(0, 1, 0.01f, 0));
    }
    EXPECT_TRUE(rangeFound);

    const core::TypeInfo* kinds = core::TypeInfoOf<EmissionShapeType>();
    EXPECT_STREQ(kinds->name, "EmissionShapeType");
    ASSERT_EQ(kinds->enumValueCount, 8u);
    EXPECT_STREQ(kinds->enumValues[7].name, "Edge");

    EXPECT_EQ(core::TypeInfoOf<GravityBehavior>()->base, core::TypeInfoOf<ParticleBehavior>());
    EXPECT_EQ(core::TypeInfoOf<ParticleBehavior>()->base, core::TypeInfoOf<core::ISerializable>());
    EXPECT_EQ(core::TypeInfoOf<GravityBehavior>()->id, core::TypeId("rtti::particles", "GravityBehavior"));
    // An object's own type and the one looked up by its class are the same pointer, so types can
    // be compared by address.
    EXPECT_EQ(Make<GravityBehavior>()->GetType(), core::TypeInfoOf<GravityBehavior>());
}

TEST(ParticleReflection, PropertySettersCheckTheirValues)
{
    rtti::particles::RegisterParticleValueTypes();
    EmissionShape shape;
    // The owner only points at shape, so each Set below writes straight into the local, which is
    // then checked.
    core::ObjectRef owner{&shape, core::TypeInfoOf<EmissionShape>()};
    const core::PropertyInfo& type = core::TypeInfoOf<EmissionShape>()->properties[0];
    const core::PropertyInfo& radius = core::TypeInfoOf<EmissionShape>()->properties[1];

    // Only the low byte of an integer is kept: 259 - 256 = 3, which is Box.
    EXPECT_EQ(type.Set(owner, core::Variant(i64{259})), core::ErrorCode::Ok);
    EXPECT_EQ(shape.type, EmissionShapeType::Box);
    // A floating value loses its fraction and is not rounded: 2.9 becomes 2, which is Hemisphere.
    EXPECT_EQ(type.Set(owner, core::Variant(2.9)), core::ErrorCode::Ok);
    EXPECT_EQ(shape.type, EmissionShapeType::Hemisphere);
    // The name of a value is refused even though it is a real one, and the earlier value stays.
    EXPECT_EQ(type.Set(owner, core::Variant(core::WideString("Box"))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(shape.type, EmissionShapeType::Hemisphere);

    // A float property takes a float only. The integer 3 is not converted, and the radius keeps
    // its default of 1.
    EXPECT_EQ(radius.Set(owner, core::Variant(i32{3})), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(shape.radius, 1.0f);
    EXPECT_EQ(radius.Set(owner, core::Variant(3.5f)), core::ErrorCode::Ok);
    EXPECT_EQ(shape.radius, 3.5f);
}

// Core's one enum rule refuses values that are no number and stores nothing.
TEST(ParticleReflection, EnumSettersRefuseNonFiniteValues)
{
    rtti::particles::RegisterParticleValueTypes();
    EmissionShape shape;
    // Starts from Ring, so a setter that stored anything before refusing would show.
    shape.type = EmissionShapeType::Ring;
    core::ObjectRef owner{&shape, core::TypeInfoOf<EmissionShape>()};
    const core::PropertyInfo& type = core::TypeInfoOf<EmissionShape>()->properties[0];
    // 1e300 is finite but beyond every integer type. Converting such a value to an integer is
    // undefined in C++, so it has to be refused before the conversion, just like the infinities
    // and NaN.
    for (f64 bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
    {
        EXPECT_EQ(type.Set(owner, core::Variant(bad)), core::ErrorCode::InvalidArgument) << bad;
        EXPECT_EQ(shape.type, EmissionShapeType::Ring) << bad;
    }
}

TEST(ParticleSerialization, AComponentsKeysFollowTheStoredOrder)
{
    RegisterParticleModuleTypes();
    ParticleEffectComponent component;
    KeyRecorder recorder;
    component.Serialize(recorder);
    // The component is written as constructed, with nothing assigned. Its keys have a fixed order
    // too, for the same reason as the effect's.
    EXPECT_EQ(recorder.keys, "effect mesh material meshScale lightIntensity lightRange visible");
}
