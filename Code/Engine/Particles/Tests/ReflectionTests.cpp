// The reflected records of the behaviour and initialiser kinds and of the effect model, the kinds'
// creators, and the element operations of the reflected particle lists.

#include "DeterminismEffect.h"
#include "ParticleTestSupport.h"
#include "Particles/ParticleTypes.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    using namespace particletest;

    // Checks the type records that reflection keeps for the particle modules and the effect model,
    // first as text against a golden file, then by reading, writing and rearranging live objects
    // through them. The helpers below look a property up by name, print a record, and turn a list
    // property into the reference and element operations that the list tests work on. The fixture
    // registers the particle types before each test, which the factory and registry lookups rely
    // on. Edits go through reflection and are then checked on the C++ object itself, so a record
    // that points at the wrong member shows.
    class ParticleRecords : public ::testing::Test
    {
    protected:
        void SetUp() override { particles::RegisterParticleTypes(); }
    };

    // Looks only at the type's own properties, not at those of its base. An unknown name gives
    // null, which many callers dereference at once, so a renamed property can crash a test instead
    // of failing an expectation.
    const core::PropertyInfo* Find(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, name) == 0)
                return &type->properties[i];
        }
        return nullptr;
    }

    // Gives one text per held type, trying text, flag and four floats in turn. Any other type
    // prints as "?", so a change to such an attribute value does not show in the golden dump.
    std::string ValueText(const core::Variant& value)
    {
        char buffer[96];
        if (const core::WideString* text = value.TryGet<core::WideString>())
            return std::string("\"") + text->CStr() + "\"";
        if (const bool* flag = value.TryGet<bool>())
            return *flag ? "true" : "false";
        if (const core::Float4* v = value.TryGet<core::Float4>())
        {
            // %g keeps six significant digits, so smaller differences stay hidden. The longest
            // float it prints, such as -1.17549e-38, takes 12 characters; four of them with
            // brackets and separators take 56, which fits the buffer.
            std::snprintf(buffer, sizeof(buffer), "(%g, %g, %g, %g)", v->x, v->y, v->z, v->w);
            return buffer;
        }
        return "?";
    }

    // Appends one record: its name and base, its attributes, then each property with its own
    // attributes indented below it. The text is compared character by character, so a change to
    // this layout needs a new golden file.
    void DumpRecord(std::string& out, const core::TypeInfo* type)
    {
        out += std::string(type->nameSpace) + "::" + type->name;
        if (type->base != nullptr)
            out += std::string(" : ") + type->base->name;
        out += "\n";
        for (u32 i = 0; i < type->attributeCount; ++i)
            out += std::string("  [") + type->attributes[i].name + " " + ValueText(type->attributes[i].value) + "]\n";
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            const core::PropertyInfo& p = type->properties[i];
            // A property may lack a type or a type name; a dash and size 0 stand in, so the dump
            // still prints a line for it.
            const char* typeName = p.type != nullptr && p.type->name != nullptr ? p.type->name : "-";
            out += std::string("  ") + p.name + ": " + typeName + "/" + std::to_string(p.type != nullptr ? p.type->size : 0) +
                   " flags " + std::to_string(p.flags) +
                   (p.Address != nullptr ? " addressed" : "");
            // Only list types carry element operations. For these the line also names the element
            // type and the flags that say how elements may be made.
            if (p.type != nullptr && p.type->elements != nullptr)
            {
                const core::ElementAccess& e = *p.type->elements;
                out += std::string(" of ") + (e.elementType != nullptr ? e.elementType->name : "-") + " flags " +
                       std::to_string(e.flags);
            }
            out += "\n";
            for (u32 a = 0; a < p.attributeCount; ++a)
                out += std::string("    [") + p.attributes[a].name + " " + ValueText(p.attributes[a].value) + "]\n";
        }
    }

    // The comma fold runs from left to right, so records appear in the order of the template
    // arguments. Reordering the arguments changes the text even when no record changed.
    template <class... K>
    std::string Dump()
    {
        std::string out;
        (DumpRecord(out, core::TypeInfoOf<K>()), ...);
        return out;
    }

    // Gives the reference that element operations expect: the address the property reports, paired
    // with the list's type. The property must exist and have an Address function; a property that
    // is reached only through its setter, such as maxParticles, cannot be used here.
    core::ObjectRef ListOf(void* owner, const core::TypeInfo* ownerType, const char* property)
    {
        const core::PropertyInfo* p = Find(ownerType, property);
        core::ObjectRef ref(owner, ownerType);
        return core::ObjectRef(p->Address(ref), p->type);
    }

    // The returned operations belong to the type record and not to an object, so one reference
    // serves every list of that property. The list to work on is passed with each call.
    const core::ElementAccess& Elements(const core::TypeInfo* ownerType, const char* property)
    {
        return *Find(ownerType, property)->type->elements;
    }
} // namespace

TEST_F(ParticleRecords, EveryRecordMatchesTheGoldenDump)
{
    const std::string text =
        Dump<ParticleInitializer, ParticleBehavior, PositionInitializer, VelocityInitializer, LifetimeInitializer,
             ColorInitializer, SizeInitializer, RotationInitializer, MeshOrientationInitializer, GravityBehavior,
             DragBehavior, WindBehavior, TurbulenceBehavior, VortexBehavior, AttractorBehavior, RadialForceBehavior,
             CollisionBehavior, ColorOverLifetimeBehavior, AlphaOverLifetimeBehavior, SizeOverLifetimeBehavior,
             RotationOverLifetimeBehavior, SpeedOverLifetimeBehavior, ParticleEffect, ParticleSystem, ParticleEmitter,
             SubEmitterLink, TrailSettings, FlipbookSettings>();
    // The data directory comes in as a macro from the build, so the test does not depend on the
    // working directory.
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/ParticleRecords.txt";
    const char* update = std::getenv("PARTICLES_UPDATE_GOLDENS");
    // Only the exact value "1" rewrites the file. A failed write ends the test here, and after a
    // good one the comparison below still runs and reads back what was written.
    if (update != nullptr && std::string(update) == "1")
    {
        ASSERT_TRUE(particledeterminism::WriteGoldenFile(path, text));
    }
    EXPECT_EQ(text, particledeterminism::ReadGoldenFile(path)) << "rerun with PARTICLES_UPDATE_GOLDENS=1 after an intended change";
}

TEST_F(ParticleRecords, KindRecordsCarryOneDisplayNameAndTheirBase)
{
    const core::TypeInfo* gravity = core::TypeInfoOf<GravityBehavior>();
    // Asking twice gives the same address, which lets the rest of the tests compare types by
    // pointer.
    EXPECT_EQ(gravity, core::TypeInfoOf<GravityBehavior>());
    EXPECT_STREQ(gravity->nameSpace, "rtti::particles");
    EXPECT_EQ(gravity->base, core::TypeInfoOf<ParticleBehavior>());
    EXPECT_EQ(core::TypeInfoOf<LifetimeInitializer>()->base, core::TypeInfoOf<ParticleInitializer>());
    ASSERT_EQ(gravity->attributeCount, 1u);
    EXPECT_STREQ(gravity->attributes[0].name, "displayName");
    EXPECT_EQ(ValueText(gravity->attributes[0].value), "\"Gravity\"");
    EXPECT_EQ(core::TypeInfoOf<GravityBehavior>()->creator, nullptr) << "kinds are made through the factory registry";
}

// Creates each kind from its type id alone and checks that the result reports that same type. A
// new kind has to be added to the table by hand, or it goes untested.
TEST_F(ParticleRecords, EachKindIsCreatedByTypeWithItsDefaultsAndTheBasesAreNot)
{
    core::FactoryRegistry& factories = core::FactoryRegistry::Get();
    const core::TypeInfo* kinds[] = {
        core::TypeInfoOf<PositionInitializer>(),      core::TypeInfoOf<VelocityInitializer>(),
        core::TypeInfoOf<LifetimeInitializer>(),      core::TypeInfoOf<ColorInitializer>(),
        core::TypeInfoOf<SizeInitializer>(),          core::TypeInfoOf<RotationInitializer>(),
        core::TypeInfoOf<MeshOrientationInitializer>(), core::TypeInfoOf<GravityBehavior>(),
        core::TypeInfoOf<DragBehavior>(),             core::TypeInfoOf<WindBehavior>(),
        core::TypeInfoOf<TurbulenceBehavior>(),       core::TypeInfoOf<VortexBehavior>(),
        core::TypeInfoOf<AttractorBehavior>(),        core::TypeInfoOf<RadialForceBehavior>(),
        core::TypeInfoOf<CollisionBehavior>(),        core::TypeInfoOf<ColorOverLifetimeBehavior>(),
        core::TypeInfoOf<AlphaOverLifetimeBehavior>(), core::TypeInfoOf<SizeOverLifetimeBehavior>(),
        core::TypeInfoOf<RotationOverLifetimeBehavior>(), core::TypeInfoOf<SpeedOverLifetimeBehavior>(),
    };
    for (const core::TypeInfo* kind : kinds)
    {
        core::Ref<core::RefCounted> made = factories.Create(kind->id);
        ASSERT_NE(made.Get(), nullptr) << kind->name;
        // The factory returns only a counted base, which does not offer GetType here; the cast
        // reaches the reflected object. It is a plain pointer and adds no reference, so the count
        // checked below stays 1.
        auto* object = dynamic_cast<core::Object*>(made.Get());
        ASSERT_NE(object, nullptr) << kind->name;
        EXPECT_EQ(object->GetType(), kind);
        EXPECT_EQ(made->RefCount(), 1) << kind->name;
    }
    // The two base types have records but nothing to create, so the factory answers with null and
    // not with an error.
    EXPECT_EQ(factories.Create(core::TypeInfoOf<ParticleBehavior>()->id).Get(), nullptr);
    EXPECT_EQ(factories.Create(core::TypeInfoOf<ParticleInitializer>()->id).Get(), nullptr);

    // The temporary returned by Create lives to the end of this statement, so the typed Ref is
    // built while the object is still held.
    auto collision = core::Ref<CollisionBehavior>(
        dynamic_cast<CollisionBehavior*>(factories.Create(core::TypeInfoOf<CollisionBehavior>()->id).Get()));
    EXPECT_EQ(collision->planeCount, 1);
    EXPECT_EQ(collision->bounce, 0.5f);
    EXPECT_EQ(collision->spheres[0].radius, 1.0f);
    auto rotation = core::Ref<RotationInitializer>(
        dynamic_cast<RotationInitializer*>(factories.Create(core::TypeInfoOf<RotationInitializer>()->id).Get()));
    EXPECT_EQ(rotation->rotation.max, 6.2831855f);
    EXPECT_EQ(rotation->rotationSpeed.min, -2.0f);
}

TEST_F(ParticleRecords, ValuePropertiesTakeExactlyTheirTypeAndInPlaceOnesRefuseValues)
{
    core::Ref<CollisionBehavior> collision = Make<CollisionBehavior>();
    core::ObjectRef owner(collision.Get(), collision->GetType());
    // 5.0 is stored as given: the setter neither clamps nor refuses it.
    EXPECT_EQ(Find(owner.type, "bounce")->Set(owner, core::Variant(5.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(collision->bounce, 5.0f) << "ranges bind editors only";

    core::Ref<DragBehavior> drag = Make<DragBehavior>();
    core::ObjectRef dragRef(drag.Get(), drag->GetType());
    // The literal 2.0 is a double while the property is a float. No conversion is tried, so the
    // call fails and the member keeps its default of 1.
    EXPECT_EQ(Find(dragRef.type, "drag")->Set(dragRef, core::Variant(2.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(drag->drag, 1.0f);

    core::Ref<AlphaOverLifetimeBehavior> alpha = Make<AlphaOverLifetimeBehavior>();
    core::ObjectRef alphaRef(alpha.Get(), alpha->GetType());
    const core::PropertyInfo* curve = Find(alphaRef.type, "curve");
    // The variant starts with a value on purpose: finding it empty afterwards proves that Get
    // cleared it and did not merely leave it alone. The same trick is used for the planes and the
    // emitter below.
    core::Variant read(1.0f);
    curve->Get(read, alphaRef);
    EXPECT_TRUE(read.IsEmpty());
    // NotSupported means that the property never takes a value, whereas InvalidArgument above
    // means that this value had the wrong type.
    EXPECT_EQ(curve->Set(alphaRef, core::Variant(1.0f)), core::ErrorCode::NotSupported);
    EXPECT_EQ(curve->Address(alphaRef), &alpha->curve);
    EXPECT_EQ(static_cast<ParticleCurveFloat*>(curve->Address(alphaRef))->keyCount, 0);
    // A fixed array with its count is reached the same way: through its owner, never by value.
    const core::PropertyInfo* planes = Find(owner.type, "planes");
    ASSERT_NE(planes, nullptr);
    core::Variant none(1.0f);
    planes->Get(none, owner);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(planes->Set(owner, core::Variant(1.0f)), core::ErrorCode::NotSupported);
    // The address of a fixed array is its owner, not its first element, because the element
    // operations need the separate count member as well. Casting this address to a plane would be
    // wrong.
    EXPECT_EQ(planes->Address(owner), collision.Get());

    // The effect model's settings records are edited in place the same way.
    ParticleEffect effect;
    ParticleSystem& system = *effect.AddSystem(4, 1);
    core::ObjectRef systemRef(&system, core::TypeInfoOf<ParticleSystem>());
    const core::PropertyInfo* emitter = Find(systemRef.type, "emitter");
    ASSERT_NE(emitter, nullptr);
    core::Variant held(1.0f);
    emitter->Get(held, systemRef);
    EXPECT_TRUE(held.IsEmpty());
    EXPECT_EQ(emitter->Set(systemRef, core::Variant(1.0f)), core::ErrorCode::NotSupported);
    // An embedded record, unlike a fixed array, is addressed directly at its member.
    EXPECT_EQ(emitter->Address(systemRef), &system.emitter);
}

TEST_F(ParticleRecords, CollisionArraysCountTheClampedStoredCount)
{
    struct Case
    {
        i32 stored;
        u64 counted;
    };
    // The arrays hold four elements. A stored 9 therefore counts as 4 and a stored -1 as 0, so
    // walking the list by its count stays inside the array whatever the member holds.
    const Case cases[] = {{1, 1}, {0, 0}, {4, 4}, {9, 4}, {-1, 0}};
    core::Ref<CollisionBehavior> collision = Make<CollisionBehavior>();
    const core::TypeInfo* type = collision->GetType();
    const core::ElementAccess& planes = Elements(type, "planes");
    const core::ObjectRef list = ListOf(collision.Get(), type, "planes");
    // Spheres and boxes start out empty, while a new collision behaviour already has one plane.
    EXPECT_EQ(Elements(type, "spheres").Count(ListOf(collision.Get(), type, "spheres")), 0u);
    EXPECT_EQ(Elements(type, "boxes").Count(ListOf(collision.Get(), type, "boxes")), 0u);
    for (const Case& c : cases)
    {
        collision->planeCount = c.stored;
        EXPECT_EQ(planes.Count(list), c.counted) << c.stored;
    }
    // The shared id cannot tell two fixed arrays apart. The size can help, as it is that of one
    // element and not of the whole array.
    EXPECT_EQ(Find(type, "planes")->type->id, Find(type, "boxes")->type->id) << "one id for every fixed array";
    EXPECT_EQ(Find(type, "boxes")->type->size, sizeof(CollisionBox));

    collision->planeCount = 3;
    collision->planes[0].distance = 1.0f;
    collision->planes[2].distance = 3.0f;
    // Moving shifts the elements between and does not swap the ends. With distances 1, x, 3 the
    // move from 0 to 2 gives x, 3, 1, so index 1 now holds 3; a swap would have left x there. The
    // move from 2 to 0 restores 1, x, 3.
    EXPECT_EQ(planes.Move(list, 0, 2), core::ErrorCode::Ok);
    EXPECT_EQ(collision->planes[2].distance, 1.0f);
    EXPECT_EQ(collision->planes[1].distance, 3.0f);
    EXPECT_EQ(planes.Move(list, 2, 0), core::ErrorCode::Ok) << "and back";
    EXPECT_EQ(collision->planes[0].distance, 1.0f);
    EXPECT_EQ(collision->planes[2].distance, 3.0f);
    // With three planes the last valid index is 2. Removal refuses an index equal to the count,
    // while insertion takes it as an append.
    EXPECT_EQ(planes.RemoveAt(list, 3), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(planes.RemoveAt(list, 0), core::ErrorCode::Ok);
    EXPECT_EQ(collision->planeCount, 2);
    core::ObjectRef inserted;
    // Two planes are left, so index 2 appends, and the reference handed back points into the array
    // itself. The next insert at 3 fills the last place.
    planes.InsertDefault(inserted, list, 2);
    EXPECT_EQ(inserted.object, &collision->planes[2]);
    planes.InsertDefault(inserted, list, 3);
    EXPECT_EQ(collision->planeCount, 4);
    // Index 4 equals the count, but there is no fifth place. The reference still pointed at the
    // previous plane before the call, so finding it null shows that a refused insert clears it.
    planes.InsertDefault(inserted, list, 4);
    EXPECT_TRUE(inserted.IsNull()) << "a full array takes no more";
    EXPECT_EQ(collision->planeCount, 4);
}

TEST_F(ParticleRecords, ModuleListsCreateByTypeOnlyElementsOfTheirKind)
{
    ParticleSystem system(16, 1);
    const core::TypeInfo* type = core::TypeInfoOf<ParticleSystem>();
    const core::ElementAccess& behaviors = Elements(type, "behaviors");
    const core::ObjectRef list = ListOf(&system, type, "behaviors");
    // The list offers creation by a given type and no other way, because its element type is a
    // base that cannot be created itself.
    EXPECT_EQ(behaviors.flags, core::kElementsCreatedByType);

    core::ObjectRef made;
    behaviors.InsertNew(made, list, 0, core::TypeInfoOf<GravityBehavior>());
    ASSERT_FALSE(made.IsNull());
    EXPECT_EQ(made.type, core::TypeInfoOf<GravityBehavior>());
    EXPECT_EQ(system.Behavior(0), made.object);
    EXPECT_EQ(system.Behavior(0)->RefCount(), 1) << "the list holds the one reference";

    // Accepts answers true here although the insert that follows yields nothing. A caller must
    // therefore check the reference InsertNew gives back and not rely on Accepts alone.
    EXPECT_TRUE(behaviors.Accepts(list, core::TypeInfoOf<LifetimeInitializer>()));
    behaviors.InsertNew(made, list, 1, core::TypeInfoOf<LifetimeInitializer>());
    EXPECT_TRUE(made.IsNull()) << "an initialiser never enters the behaviour list";
    EXPECT_FALSE(behaviors.Accepts(list, core::TypeInfoOf<ParticleBehavior>()));
    behaviors.InsertNew(made, list, 1, core::TypeInfoOf<ParticleBehavior>());
    EXPECT_TRUE(made.IsNull());

    // One behaviour is in the list, so index 2 would leave a gap and is refused; index 1 right
    // after it appends.
    behaviors.InsertNew(made, list, 2, core::TypeInfoOf<DragBehavior>());
    EXPECT_TRUE(made.IsNull()) << "past the count";
    behaviors.InsertNew(made, list, 1, core::TypeInfoOf<DragBehavior>());
    behaviors.InsertNew(made, list, 2, core::TypeInfoOf<WindBehavior>());
    ASSERT_EQ(system.BehaviorCount(), 3);
    // Plain pointers are kept so that the reference counts checked below are those of the list
    // alone.
    ParticleBehavior* a = system.Behavior(0);
    ParticleBehavior* b = system.Behavior(1);
    ParticleBehavior* c = system.Behavior(2);
    // The order a, b, c becomes b, c, a. Comparing pointers also shows that the modules themselves
    // were moved and not made anew.
    EXPECT_EQ(behaviors.Move(list, 0, 2), core::ErrorCode::Ok);
    EXPECT_EQ(system.Behavior(0), b);
    EXPECT_EQ(system.Behavior(1), c);
    EXPECT_EQ(system.Behavior(2), a);
    // Moving an element onto its own place succeeds and changes nothing; the count of 1 afterwards
    // shows that moves neither leak nor drop a reference.
    EXPECT_EQ(behaviors.Move(list, 1, 1), core::ErrorCode::Ok);
    EXPECT_EQ(a->RefCount(), 1);

    core::Variant value;
    // Reading an element puts a counted reference into the variant, typed by the concrete kind and
    // not by the list's base type. The count is 2 until the variant is emptied.
    behaviors.Get(value, list, 2);
    EXPECT_EQ(value.Type(), core::TypeInfoOf<GravityBehavior>());
    EXPECT_EQ(a->RefCount(), 2);
    value = core::Variant();
    // An entry cannot be replaced by assignment; it has to be removed and a new one inserted.
    EXPECT_EQ(behaviors.Set(list, 0, core::Variant(1.0f)), core::ErrorCode::NotSupported);
    EXPECT_EQ(behaviors.RemoveAt(list, 3), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(behaviors.RemoveAt(list, 0), core::ErrorCode::Ok);
    EXPECT_EQ(system.BehaviorCount(), 2);

    // A module inserted through reflection gets its streams, as AddBehavior gives them.
    const core::ElementAccess& initializers = Elements(type, "initializers");
    initializers.InsertNew(made, ListOf(&system, type, "initializers"), 0, core::TypeInfoOf<ColorInitializer>());
    ASSERT_FALSE(made.IsNull());
    EXPECT_NE(system.Particles().Colors(), nullptr);
}

TEST_F(ParticleRecords, EnumPropertiesTakeIntegersAndTruncatedDoublesButNoText)
{
    struct Case
    {
        core::Variant value;
        core::ErrorCode result;
        ParticleBlendMode mode;
    };
    // The double 3.7 is cut to 3, which is Multiply; rounding would give 4 instead. The text row
    // names a real mode but is refused, so its expected mode is the one a new system starts with.
    const Case cases[] = {
        {core::Variant(i64{2}), core::ErrorCode::Ok, ParticleBlendMode::Premultiplied},
        {core::Variant(i32{2}), core::ErrorCode::Ok, ParticleBlendMode::Premultiplied},
        {core::Variant(3.7), core::ErrorCode::Ok, ParticleBlendMode::Multiply},
        {core::Variant(core::WideString("Additive")), core::ErrorCode::InvalidArgument, ParticleBlendMode::Alpha},
    };
    for (const Case& c : cases)
    {
        // Each case gets a new system, so a mode set by an earlier row cannot make a refused one
        // look right.
        ParticleSystem system(4, 1);
        core::ObjectRef owner(&system, core::TypeInfoOf<ParticleSystem>());
        EXPECT_EQ(Find(owner.type, "blendMode")->Set(owner, c.value), c.result);
        EXPECT_EQ(system.blendMode, c.mode);
    }
}

TEST_F(ParticleRecords, ModelArraysInsertDefaultsAndSystemsAreOnlyRemovedOrMoved)
{
    ParticleEffect effect;
    ParticleSystem* first = effect.AddSystem(4, 1);
    effect.AddSystem(4, 2);
    ParticleSystem* third = effect.AddSystem(4, 3);
    const core::TypeInfo* systemType = core::TypeInfoOf<ParticleSystem>();

    const core::ElementAccess& links = Elements(systemType, "subEmitters");
    const core::ObjectRef linkList = ListOf(first, systemType, "subEmitters");
    core::ObjectRef inserted;
    links.InsertDefault(inserted, linkList, 0);
    ASSERT_FALSE(inserted.IsNull());
    // This reference points into the array's storage, so it is read before anything else is
    // inserted.
    const SubEmitterLink& link = first->subEmitters[0];
    EXPECT_EQ(link.trigger, ParticleEventType::OnDeath);
    EXPECT_EQ(link.childSystemIndex, -1);
    EXPECT_EQ(link.velocityInheritFactor, 0.5f);
    // One link exists, so index 2 would leave a gap; the refusal leaves the size at 1.
    links.InsertDefault(inserted, linkList, 2);
    EXPECT_TRUE(inserted.IsNull());
    EXPECT_EQ(first->subEmitters.Size(), 1u);
    SubEmitterLink changed;
    changed.childSystemIndex = 2;
    // Links are plain values, so Set replaces the whole element at once, unlike the module lists.
    // A value of another type gives InvalidArgument, not NotSupported, because the operation
    // itself exists.
    EXPECT_EQ(links.Set(linkList, 0, core::Variant(changed)), core::ErrorCode::Ok);
    EXPECT_EQ(first->subEmitters[0].childSystemIndex, 2);
    EXPECT_EQ(links.Set(linkList, 0, core::Variant(1.0f)), core::ErrorCode::InvalidArgument);

    const core::ElementAccess& materials = Elements(systemType, "materialRefs");
    materials.InsertDefault(inserted, ListOf(first, systemType, "materialRefs"), 0);
    ASSERT_EQ(first->materialRefs.Size(), 1u);
    EXPECT_EQ(first->materialRefs[0], core::Guid());

    const core::TypeInfo* effectType = core::TypeInfoOf<ParticleEffect>();
    const core::ElementAccess& systems = Elements(effectType, "systems");
    const core::ObjectRef systemList = ListOf(&effect, effectType, "systems");
    core::Variant value(1.0f);
    // A system is not handed out by value: reading empties the variant, and setting or inserting a
    // default is refused. New systems come from AddSystem, and ElementAt gives access to those
    // that exist.
    systems.Get(value, systemList, 0);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(systems.Set(systemList, 0, core::Variant(1.0f)), core::ErrorCode::NotSupported);
    systems.InsertDefault(inserted, systemList, 0);
    EXPECT_TRUE(inserted.IsNull());
    // The list shrinks from three to two and the third system moves to index 1 at its old address.
    // The names first, link and linkList refer to the removed system and are not used again below.
    EXPECT_EQ(systems.RemoveAt(systemList, 0), core::ErrorCode::Ok);
    ASSERT_EQ(effect.SystemCount(), 2);
    EXPECT_EQ(effect.System(1), third);
    systems.ElementAt(inserted, systemList, 1);
    EXPECT_EQ(inserted.object, third);
    EXPECT_EQ(inserted.type, systemType);

    // Moving carries one system to its place, the ones between shift by one.
    ParticleSystem* a = effect.System(0);
    ParticleSystem* b = effect.System(1);
    ParticleSystem* c = effect.AddSystem(4, 9);
    // From a, b, c the move from 0 to 2 gives b, c, a, and the move back restores the order.
    EXPECT_EQ(systems.Move(systemList, 0, 2), core::ErrorCode::Ok);
    EXPECT_EQ(effect.System(0), b);
    EXPECT_EQ(effect.System(1), c);
    EXPECT_EQ(effect.System(2), a);
    EXPECT_EQ(systems.Move(systemList, 2, 0), core::ErrorCode::Ok);
    EXPECT_EQ(effect.System(0), a);
    EXPECT_EQ(effect.System(1), b);
    EXPECT_EQ(effect.System(2), c);
    // With three systems the last target is 2. Unlike an insert, a move does not take the count as
    // its target.
    EXPECT_EQ(systems.Move(systemList, 1, 3), core::ErrorCode::InvalidArgument);
}

TEST_F(ParticleRecords, MaxParticlesIsCorrectedByItsSetter)
{
    ParticleSystem system(4, 1);
    core::ObjectRef owner(&system, core::TypeInfoOf<ParticleSystem>());
    const core::PropertyInfo* max = Find(owner.type, "maxParticles");
    // Without an address nobody can write the member in place, so each reflected change passes
    // through the setter. That setter reports Ok for 0 and stores 1, so callers must read the
    // value back to learn what was kept.
    EXPECT_EQ(max->Address, nullptr);
    EXPECT_EQ(max->Set(owner, core::Variant(i32{0})), core::ErrorCode::Ok);
    EXPECT_EQ(system.MaxParticles(), 1);
    EXPECT_TRUE(core::TypeRegistry::Get().Find(core::TypeInfoOf<ParticleEffect>()->id) != nullptr);
}
