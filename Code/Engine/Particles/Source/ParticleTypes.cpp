/*
 * Describes the particle modules, settings, systems and effects to the reflection system, with
 * attributes such as display names, ranges and visibility conditions for tools. Plain members
 * become ordinary properties, nested settings are edited in place through their address, and lists
 * go through tables of element functions that keep counts, ownership and particle streams right.
 * RegisterParticleTypes is the entry point: it registers value types first, then the module bases
 * and kinds with their factories, and last the effect model. The factories are what allow a tool
 * to add a module to a system by type.
 */
#include "Particles/ParticleTypes.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Particles/ParticleEffect.h"
#include "Particles/ParticleModules.h"

#include <type_traits>
#include <utility>

namespace particles
{
    namespace
    {
        core::WideString Text(const char* text) { return core::WideString(text); }
        // Packs the bounds and the step into the first three components of a range attribute; the
        // fourth stays 0.
        core::Float4 Range(f32 low, f32 high, f32 step) { return core::Float4(low, high, step, 0.0f); }

        // A member reached in place through its address: the value getter gives nothing and the
        // value setter refuses, so tools edit it through its own type's properties.
        template <class Owner, auto Member>
        struct InPlace
        {
            static void Get(core::Variant& out, core::ObjectRef) { out = core::Variant(); }
            static core::ErrorCode Set(core::ObjectRef, const core::Variant&) { return core::ErrorCode::NotSupported; }
            // Points into the owner, so the address is good only as long as the owner lives. The
            // owner must really be an Owner, since the cast doesn't check.
            static void* Address(core::ObjectRef owner) { return &(static_cast<Owner*>(owner.object)->*Member); }
        };

        // Takes the property's type from the member pointer itself, so changing a field's type
        // needs no edit at the call. The reference is stripped because member access on an lvalue
        // yields one.
        template <class Owner, auto Member>
        core::PropertyInfo InPlaceEntry(const char* name)
        {
            using M = std::remove_reference_t<decltype(std::declval<Owner&>().*Member)>;
            using A = InPlace<Owner, Member>;
            // The flag marks the value as part of the owner's own memory, in line with the Address
            // function that returns the member's place.
            return core::PropertyInfo{name, core::TypeInfoOf<M>(), core::kPropertyStoredInOwner, &A::Get, &A::Set,
                                      &A::Address, nullptr, 0};
        }

        // Lists whose operations reach their elements through the owner itself (a fixed array with
        // its count member, a system's module lists, an effect's systems): the address is the owner.
        void NoValue(core::Variant& out, core::ObjectRef) { out = core::Variant(); }
        // Refuses to replace a whole list at once; changes go through the element functions of the
        // list's type record.
        core::ErrorCode NotByValue(core::ObjectRef, const core::Variant&) { return core::ErrorCode::NotSupported; }
        // The record's functions cast this pointer back to the owner type, so an entry must pair
        // with a record written for that same owner.
        void* AddressOfOwner(core::ObjectRef owner) { return owner.object; }

        // Joins an owner-addressed property with the record whose element functions do the work.
        // The collection flag marks it as a list rather than a nested value.
        core::PropertyInfo OwnerListEntry(const char* name, const core::TypeInfo* listType)
        {
            return core::PropertyInfo{name, listType, core::kPropertyStoredInOwner | core::kPropertyCollection, &NoValue,
                                      &NotByValue, &AddressOfOwner, nullptr, 0};
        }

        // A fixed-capacity array with the count member beside it; the count read is clamped into
        // 0..N, so a stored count out of range never reaches past the items.
        template <class Owner, class E, usize N, E (Owner::*Items)[N], i32 Owner::*CountMember>
        struct Bounded
        {
            static Owner& Of(core::ObjectRef container) { return *static_cast<Owner*>(container.object); }
            // The other functions here take their bounds from this clamped value rather than from
            // the raw member. A null container counts as empty, so index checks against it fail.
            static u64 Count(core::ObjectRef container)
            {
                if (container.IsNull())
                    return 0;
                const i32 count = Of(container).*CountMember;
                return count < 0 ? 0 : (count > static_cast<i32>(N) ? N : static_cast<u64>(count));
            }
            // Hands out a copy of the element; changing that copy doesn't touch the array. A bad
            // index yields an empty variant.
            static void Get(core::Variant& out, core::ObjectRef container, u64 index)
            {
                out = index < Count(container) ? core::Variant((Of(container).*Items)[index]) : core::Variant();
            }
            static core::ErrorCode Set(core::ObjectRef container, u64 index, const core::Variant& value)
            {
                // TryGet gives null when the variant holds another type, which is refused in the
                // same way as a bad index.
                const E* element = value.TryGet<E>();
                if (index >= Count(container) || element == nullptr)
                    return core::ErrorCode::InvalidArgument;
                (Of(container).*Items)[index] = *element;
                return core::ErrorCode::Ok;
            }
            // Opens a gap with a default element and returns a reference to it; an index equal to
            // the count appends. A full array, a null container or an index past the count leaves
            // out empty, which is the only sign of failure.
            static void InsertDefault(core::ObjectRef& out, core::ObjectRef container, u64 index)
            {
                out = core::ObjectRef();
                const u64 count = Count(container);
                if (container.IsNull() || index > count || count >= N)
                    return;
                E* items = Of(container).*Items;
                // Shifts from the end down so nothing is overwritten before it is copied. With 3
                // items and index 1, item 2 goes to 3 and item 1 to 2, then slot 1 is reset.
                for (u64 i = count; i > index; --i)
                    items[i] = items[i - 1];
                items[index] = E{};
                // Written from the clamped count, so a stored count that was out of range is put
                // right by the first insertion.
                Of(container).*CountMember = static_cast<i32>(count + 1);
                // The reference names a slot, not an element: a later insertion, removal or move
                // can put another element there.
                out = core::ObjectRef(&items[index], core::TypeInfoOf<E>());
            }
            static core::ErrorCode RemoveAt(core::ObjectRef container, u64 index)
            {
                const u64 count = Count(container);
                if (index >= count)
                    return core::ErrorCode::InvalidArgument;
                E* items = Of(container).*Items;
                // The bound i + 1 < count keeps the last copy inside the live items.
                for (u64 i = index; i + 1 < count; ++i)
                    items[i] = items[i + 1];
                // The vacated slot is reset so that no old shape lingers beyond the count.
                items[count - 1] = E{};
                Of(container).*CountMember = static_cast<i32>(count - 1);
                return core::ErrorCode::Ok;
            }
            // Carries one element to its new place by neighbour swaps, so the others keep their
            // order. Moving 0 to 2 in A, B, C, D gives B, C, A, D. At most one of the two loops
            // runs, and neither when from equals to.
            static core::ErrorCode Move(core::ObjectRef container, u64 from, u64 to)
            {
                const u64 count = Count(container);
                if (from >= count || to >= count)
                    return core::ErrorCode::InvalidArgument;
                E* items = Of(container).*Items;
                for (u64 i = from; i < to; ++i)
                    std::swap(items[i], items[i + 1]);
                for (u64 i = from; i > to; --i)
                    std::swap(items[i], items[i - 1]);
                return core::ErrorCode::Ok;
            }
            // Builds the type record for this list on the first call and returns the same pointer
            // afterwards, as function-local statics are initialised once.
            static const core::TypeInfo* Record()
            {
                static const core::ElementAccess access = {core::TypeInfoOf<E>(), &Count, &Get, &Set, 0, nullptr, nullptr,
                                                           &InsertDefault, &RemoveAt, &Move, nullptr, nullptr};
                static const core::TypeInfo record = [] {
                    core::TypeInfo info;
                    // The id and name are the same for all three shape lists, so a record must be
                    // reached by its pointer; the element type in its access table tells the lists
                    // apart.
                    info.id = core::TypeId("rtti::core", "BoundedArray");
                    info.name = "BoundedArray";
                    info.nameSpace = "rtti::core";
                    // Size, alignment and copyability describe one element, not the array or its
                    // owner.
                    info.size = static_cast<u32>(sizeof(E));
                    info.alignment = static_cast<u32>(alignof(E));
                    info.isTriviallyCopyable = std::is_trivially_copyable_v<E>;
                    info.elements = &access;
                    return info;
                }();
                return &record;
            }
        };

        using Planes = Bounded<CollisionBehavior, CollisionPlane, kMaxCollisionShapes, &CollisionBehavior::planes,
                               &CollisionBehavior::planeCount>;
        using Spheres = Bounded<CollisionBehavior, CollisionSphere, kMaxCollisionShapes, &CollisionBehavior::spheres,
                                &CollisionBehavior::sphereCount>;
        using Boxes = Bounded<CollisionBehavior, CollisionBox, kMaxCollisionShapes, &CollisionBehavior::boxes,
                              &CollisionBehavior::boxCount>;
    } // namespace

    // The two bases add no properties of their own. They exist so that a concrete kind can name
    // its family, the same split that decides which of a system's two lists accepts it.
    void ParticleBehavior::DescribeType(core::TypeBuilder<ParticleBehavior>& type) { type.Base<core::ISerializable>(); }
    void ParticleInitializer::DescribeType(core::TypeBuilder<ParticleInitializer>& type) { type.Base<core::ISerializable>(); }

    void PositionInitializer::DescribeType(core::TypeBuilder<PositionInitializer>& type)
    {
        using K = PositionInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Position"));
        // The shape is an in-place entry because EmissionShape has properties of its own, while
        // localSpace is a plain member bound by its pointer.
        type.PropertyEntry(InPlaceEntry<K, &K::shape>("shape")).Property<&K::localSpace>("localSpace");
    }

    // An attribute belongs to the property declared just before it, so the range here limits
    // velocityInheritance and not the in-place shape that follows. Inserting a property between
    // the two would move the range to the wrong field.
    void VelocityInitializer::DescribeType(core::TypeBuilder<VelocityInitializer>& type)
    {
        using K = VelocityInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Velocity"));
        type.Property<&K::baseVelocity>("baseVelocity")
            .Property<&K::randomness>("randomness")
            .Property<&K::shapeDirectionSpeed>("shapeDirectionSpeed")
            .Property<&K::velocityInheritance>("velocityInheritance")
            .Attribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropertyEntry(InPlaceEntry<K, &K::shape>("shape"));
    }

    void LifetimeInitializer::DescribeType(core::TypeBuilder<LifetimeInitializer>& type)
    {
        using K = LifetimeInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Lifetime"));
        // The entry takes its type from the member, whose own min and max properties are what a
        // tool edits.
        type.PropertyEntry(InPlaceEntry<K, &K::lifetime>("lifetime"));
    }

    void ColorInitializer::DescribeType(core::TypeBuilder<ColorInitializer>& type)
    {
        using K = ColorInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Color"));
        type.PropertyEntry(InPlaceEntry<K, &K::color>("color"));
    }

    void SizeInitializer::DescribeType(core::TypeBuilder<SizeInitializer>& type)
    {
        using K = SizeInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Size"));
        type.PropertyEntry(InPlaceEntry<K, &K::size>("size"));
    }

    void RotationInitializer::DescribeType(core::TypeBuilder<RotationInitializer>& type)
    {
        using K = RotationInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Rotation"));
        // Start angle and turning speed are separate entries, each edited through its own nested
        // value.
        type.PropertyEntry(InPlaceEntry<K, &K::rotation>("rotation"))
            .PropertyEntry(InPlaceEntry<K, &K::rotationSpeed>("rotationSpeed"));
    }

    void MeshOrientationInitializer::DescribeType(core::TypeBuilder<MeshOrientationInitializer>& type)
    {
        using K = MeshOrientationInitializer;
        type.Base<ParticleInitializer>().TypeAttribute("displayName", Text("Mesh Orientation"));
        type.Property<&K::randomAxis>("randomAxis").Property<&K::fixedAxis>("fixedAxis");
    }

    void GravityBehavior::DescribeType(core::TypeBuilder<GravityBehavior>& type)
    {
        using K = GravityBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Gravity"));
        type.Property<&K::multiplier>("multiplier").Property<&K::direction>("direction");
    }

    void DragBehavior::DescribeType(core::TypeBuilder<DragBehavior>& type)
    {
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Drag"));
        type.Property<&DragBehavior::drag>("drag");
    }

    void WindBehavior::DescribeType(core::TypeBuilder<WindBehavior>& type)
    {
        using K = WindBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Wind"));
        type.Property<&K::force>("force").Property<&K::turbulence>("turbulence");
    }

    void TurbulenceBehavior::DescribeType(core::TypeBuilder<TurbulenceBehavior>& type)
    {
        using K = TurbulenceBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Turbulence"));
        type.Property<&K::strength>("strength").Property<&K::frequency>("frequency").Property<&K::speed>("speed");
    }

    void VortexBehavior::DescribeType(core::TypeBuilder<VortexBehavior>& type)
    {
        using K = VortexBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Vortex"));
        type.Property<&K::strength>("strength").Property<&K::center>("center").Property<&K::axis>("axis");
    }

    void AttractorBehavior::DescribeType(core::TypeBuilder<AttractorBehavior>& type)
    {
        using K = AttractorBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Attractor"));
        type.Property<&K::strength>("strength").Property<&K::position>("position").Property<&K::radius>("radius");
    }

    void RadialForceBehavior::DescribeType(core::TypeBuilder<RadialForceBehavior>& type)
    {
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Radial Force"));
        type.Property<&RadialForceBehavior::strength>("strength");
    }

    // The shape lists are addressed through the behaviour itself, because their functions need
    // both the fixed array and its count. The counts aren't properties of their own, so a tool can
    // change them only by inserting or removing shapes.
    void CollisionBehavior::DescribeType(core::TypeBuilder<CollisionBehavior>& type)
    {
        using K = CollisionBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Collision"));
        type.PropertyEntry(OwnerListEntry("planes", Planes::Record()))
            .PropertyEntry(OwnerListEntry("spheres", Spheres::Record()))
            .PropertyEntry(OwnerListEntry("boxes", Boxes::Record()))
            .Property<&K::radius>("radius")
            .Attribute("description", Text("A particle's, as it meets them"))
            .Property<&K::bounce>("bounce")
            .Attribute("range", Range(0.0f, 1.0f, 0.01f))
            .Property<&K::friction>("friction")
            .Attribute("range", Range(0.0f, 1.0f, 0.01f))
            .Property<&K::lifetimeLoss>("lifetimeLoss")
            .Attribute("description", Text("The fraction of its life a hit takes"))
            .Attribute("range", Range(0.0f, 1.0f, 0.01f));
    }

    void ColorOverLifetimeBehavior::DescribeType(core::TypeBuilder<ColorOverLifetimeBehavior>& type)
    {
        using K = ColorOverLifetimeBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Color over Lifetime"));
        // The curve is edited through ParticleCurveColor's description, so a new curve setting
        // shown there appears here without a change.
        type.PropertyEntry(InPlaceEntry<K, &K::curve>("curve"));
    }

    void AlphaOverLifetimeBehavior::DescribeType(core::TypeBuilder<AlphaOverLifetimeBehavior>& type)
    {
        using K = AlphaOverLifetimeBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Alpha over Lifetime"));
        type.PropertyEntry(InPlaceEntry<K, &K::curve>("curve"));
    }

    void SizeOverLifetimeBehavior::DescribeType(core::TypeBuilder<SizeOverLifetimeBehavior>& type)
    {
        using K = SizeOverLifetimeBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Size over Lifetime"));
        // The visibility condition hangs on sizeY alone and names the separateAxes property by its
        // string, so renaming that property means changing the condition as well.
        type.PropertyEntry(InPlaceEntry<K, &K::size>("size"))
            .Property<&K::separateAxes>("separateAxes")
            .PropertyEntry(InPlaceEntry<K, &K::sizeY>("sizeY"))
            .Attribute("visibleWhen", Text("separateAxes"));
    }

    void RotationOverLifetimeBehavior::DescribeType(core::TypeBuilder<RotationOverLifetimeBehavior>& type)
    {
        using K = RotationOverLifetimeBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Rotation over Lifetime"));
        type.PropertyEntry(InPlaceEntry<K, &K::curve>("curve"));
    }

    void SpeedOverLifetimeBehavior::DescribeType(core::TypeBuilder<SpeedOverLifetimeBehavior>& type)
    {
        using K = SpeedOverLifetimeBehavior;
        type.Base<ParticleBehavior>().TypeAttribute("displayName", Text("Speed over Lifetime"));
        type.PropertyEntry(InPlaceEntry<K, &K::curve>("curve"));
    }
} // namespace particles

namespace rtti::particles
{
    namespace
    {
        using namespace ::particles;
        // The namespace the value types and enums below are registered under, which differs from
        // the C++ namespace they are declared in.
        constexpr const char* kNamespace = "rtti::particles";

        ::core::WideString Text(const char* text) { return ::core::WideString(text); }

        void DescribeRangeFloat(::core::TypeBuilder<RangeFloat>& type)
        {
            type.Property<&RangeFloat::min>("min").Property<&RangeFloat::max>("max");
        }

        void DescribeRangeFloat2(::core::TypeBuilder<RangeFloat2>& type)
        {
            type.Property<&RangeFloat2::min>("min").Property<&RangeFloat2::max>("max");
        }

        void DescribeRangeColor(::core::TypeBuilder<RangeColor>& type)
        {
            // The colour mark is given twice because an attribute covers just the one property
            // before it.
            type.Property<&RangeColor::min>("min").Attribute("color", true).Property<&RangeColor::max>("max").Attribute("color", true);
        }

        // The numbers in the visibility conditions are values of the shape's type enum. Reordering
        // or inserting enumerators would show the wrong fields for a shape, so the conditions must
        // change along with the enum.
        void DescribeEmissionShape(::core::TypeBuilder<EmissionShape>& type)
        {
            type.Property<&EmissionShape::type>("type")
                .Attribute("displayName", Text("Shape"))
                .Property<&EmissionShape::radius>("radius")
                .Attribute("visibleWhen", Text("type=1,2,4,5,6,7"))
                .Attribute("description", Text("An edge's half its length"))
                .Property<&EmissionShape::extents>("extents")
                .Attribute("displayName", Text("Half Extents"))
                .Attribute("visibleWhen", Text("type=3"))
                .Property<&EmissionShape::angle>("angle")
                .Attribute("description", Text("The cone's half angle, in radians"))
                .Attribute("visibleWhen", Text("type=4"))
                .Property<&EmissionShape::arc>("arc")
                .Attribute("description", Text("How much of the way round it emits"))
                .Attribute("range", ::core::Float4(0.0f, 1.0f, 0.01f, 0.0f))
                .Attribute("visibleWhen", Text("type=1,2,4,5,6"))
                .Property<&EmissionShape::emitFromShell>("emitFromShell")
                .Attribute("displayName", Text("From Its Surface"))
                .Attribute("visibleWhen", Text("type=1,2,6"));
        }

        void DescribeCollisionBox(::core::TypeBuilder<CollisionBox>& type)
        {
            type.Property<&CollisionBox::center>("center").Property<&CollisionBox::halfExtents>("halfExtents");
        }

        void DescribeCollisionPlane(::core::TypeBuilder<CollisionPlane>& type)
        {
            type.Property<&CollisionPlane::normal>("normal").Property<&CollisionPlane::distance>("distance");
        }

        void DescribeCollisionSphere(::core::TypeBuilder<CollisionSphere>& type)
        {
            type.Property<&CollisionSphere::center>("center").Property<&CollisionSphere::radius>("radius");
        }

        // Exposes the key counts and the interpolation; the keys themselves aren't properties in
        // this description.
        void DescribeCurveColor(::core::TypeBuilder<ParticleCurveColor>& type)
        {
            type.Property<&ParticleCurveColor::colorCount>("colorCount")
                .Property<&ParticleCurveColor::alphaCount>("alphaCount")
                .Property<&ParticleCurveColor::interpolation>("interpolation");
        }

        void DescribeCurveFloat(::core::TypeBuilder<ParticleCurveFloat>& type)
        {
            type.Property<&ParticleCurveFloat::keyCount>("keyCount");
        }

        // Binds each enumerator to a name by symbol and not by number, so these names stay right
        // if the enum's values shift, unlike the numeric visibility conditions above.
        void DescribeEmissionShapeType(::core::EnumBuilder& e)
        {
            e.Value("Point", EmissionShapeType::Point)
                .Value("Sphere", EmissionShapeType::Sphere)
                .Value("Hemisphere", EmissionShapeType::Hemisphere)
                .Value("Box", EmissionShapeType::Box)
                .Value("Cone", EmissionShapeType::Cone)
                .Value("Ring", EmissionShapeType::Ring)
                .Value("Circle", EmissionShapeType::Circle)
                .Value("Edge", EmissionShapeType::Edge);
        }
    } // namespace

    // May be called from several places: the work sits in the initialiser of a local static, so it
    // runs on the first call only. Nothing called from inside may call this function again, since
    // re-entering a static's initialisation is undefined behaviour.
    void RegisterParticleValueTypes()
    {
        static const bool registered = [] {
            ::core::DescribeValueType<RangeFloat>(kNamespace, "RangeFloat", &DescribeRangeFloat);
            ::core::DescribeValueType<RangeFloat2>(kNamespace, "RangeFloat2", &DescribeRangeFloat2);
            ::core::DescribeValueType<RangeColor>(kNamespace, "RangeColor", &DescribeRangeColor);
            ::core::DescribeEnum<EmissionShapeType>(kNamespace, "EmissionShapeType", &DescribeEmissionShapeType);
            ::core::DescribeValueType<EmissionShape>(kNamespace, "EmissionShape", &DescribeEmissionShape);
            ::core::DescribeValueType<CollisionPlane>(kNamespace, "CollisionPlane", &DescribeCollisionPlane);
            ::core::DescribeValueType<CollisionSphere>(kNamespace, "CollisionSphere", &DescribeCollisionSphere);
            ::core::DescribeValueType<CollisionBox>(kNamespace, "CollisionBox", &DescribeCollisionBox);
            // The core's own types are brought in before the two curve types are described; keep
            // that order when adding more value types.
            rtti::core::EnsureTypesRegistered();
            ::core::DescribeValueType<ParticleCurveFloat>(kNamespace, "ParticleCurveFloat", &DescribeCurveFloat);
            ::core::DescribeValueType<ParticleCurveColor>(kNamespace, "ParticleCurveColor", &DescribeCurveColor);
            return true;
        }();
        (void)registered;
    }
} // namespace rtti::particles

namespace rtti::particles
{
    namespace
    {
        using namespace ::particles;
        using ::core::ErrorCode;
        using ::core::ObjectRef;
        using ::core::Variant;

        ::core::Float4 Range(f32 low, f32 high, f32 step) { return ::core::Float4(low, high, step, 0.0f); }

        // A system's initialiser or behaviour list. The operations reach the list through the
        // system, so that an inserted module gets its streams as AddInitializer and AddBehavior give
        // them; elements are made by type through the factory registry and must be of the list's kind.
        template <class Base, ::core::Array<::core::Ref<Base>>& (ParticleSystem::*List)()>
        struct KindList
        {
            // The list function is a template argument, so one set of operations serves both
            // initialisers and behaviours. The container has to be the ParticleSystem, not the
            // array.
            static ::core::Array<::core::Ref<Base>>& Of(ObjectRef container)
            {
                return (static_cast<ParticleSystem*>(container.object)->*List)();
            }
            static u64 Count(ObjectRef container) { return container.IsNull() ? 0 : Of(container).Size(); }
            // Gives a reference to the module under its actual type, such as a gravity behaviour,
            // not under the list's base type. A bad index or an empty entry yields an empty
            // variant.
            static void Get(Variant& out, ObjectRef container, u64 index)
            {
                out = Variant();
                if (index >= Count(container) || Of(container)[static_cast<usize>(index)].Get() == nullptr)
                    return;
                const ::core::Ref<Base>& element = Of(container)[static_cast<usize>(index)];
                out = Variant(element, element->GetType());
            }
            // Replacing a module by value is refused; a tool removes it and inserts a new one,
            // which also registers the streams.
            static ErrorCode Set(ObjectRef, u64, const Variant&) { return ErrorCode::NotSupported; }
            // Makes a module from its type and puts it at index, where an index equal to the count
            // appends. Failure shows as an empty out: no type given, index too high, no factory
            // result, or a module of the wrong family.
            static void InsertNew(ObjectRef& out, ObjectRef container, u64 index, const ::core::TypeInfo* type)
            {
                out = ObjectRef();
                if (type == nullptr || index > Count(container))
                    return;
                ::core::Ref<::core::RefCounted> made = ::core::FactoryRegistry::Get().Create(type->id);
                // The factory returns any registered kind as RefCounted, so this cast is what
                // keeps a behaviour out of the initialiser list and the other way round.
                Base* module = dynamic_cast<Base*>(made.Get());
                if (module == nullptr)
                    return; // made (if anything) is released here
                ::core::Ref<Base> element(module);
                // Drops the factory's reference now that element holds its own, leaving the list
                // as the sole owner after the insertion.
                made = nullptr;
                ParticleSystem& system = *static_cast<ParticleSystem*>(container.object);
                // Done before the module joins the list, as in AddInitializer and AddBehavior; a
                // module already listed could otherwise run without the streams it works on.
                element->RegisterStreams(system.Particles());
                Of(container).Insert(static_cast<usize>(index), std::move(element));
                // Read back from the list because element was moved from and no longer holds the
                // module.
                Base* inserted = Of(container)[static_cast<usize>(index)].Get();
                out = ObjectRef(inserted, inserted->GetType());
            }
            // Only asks whether a factory exists for the type. Whether the module fits this list
            // is found out in InsertNew, so a type accepted here may still be refused there.
            static bool Accepts(ObjectRef, const ::core::TypeInfo* type)
            {
                return type != nullptr && ::core::FactoryRegistry::Get().Has(type->id);
            }
            // Releases the list's reference, which destroys the module unless someone else holds
            // one. The streams it registered stay in the storage, where other modules may share
            // them.
            static ErrorCode RemoveAt(ObjectRef container, u64 index)
            {
                if (index >= Count(container))
                    return ErrorCode::InvalidArgument;
                Of(container).RemoveAt(static_cast<usize>(index));
                return ErrorCode::Ok;
            }
            // Order matters for these lists: initialisers and behaviours run from first to last,
            // and later ones work on what earlier ones wrote. Swapping neighbours moves one module
            // and keeps the rest in sequence.
            static ErrorCode Move(ObjectRef container, u64 from, u64 to)
            {
                const u64 count = Count(container);
                if (from >= count || to >= count)
                    return ErrorCode::InvalidArgument;
                auto& list = Of(container);
                for (u64 i = from; i < to; ++i)
                    std::swap(list[static_cast<usize>(i)], list[static_cast<usize>(i + 1)]);
                for (u64 i = from; i > to; --i)
                    std::swap(list[static_cast<usize>(i)], list[static_cast<usize>(i - 1)]);
                return ErrorCode::Ok;
            }
            // Refers to the live module rather than a copy, so edits take effect on the running
            // system. The reference itself doesn't keep the module alive.
            static void ElementAt(ObjectRef& out, ObjectRef container, u64 index)
            {
                out = ObjectRef();
                if (index >= Count(container))
                    return;
                Base* element = Of(container)[static_cast<usize>(index)].Get();
                if (element != nullptr)
                    out = ObjectRef(element, element->GetType());
            }
            static const ::core::TypeInfo* Record()
            {
                // Elements are marked as created by type, which goes with InsertNew and Accepts
                // being filled in and the default insertion left null; a base-typed list has no
                // default element to make.
                static const ::core::ElementAccess access = {::core::TypeInfoOf<Base>(), &Count, &Get, &Set,
                                                             ::core::kElementsCreatedByType, &InsertNew, &Accepts,
                                                             nullptr, &RemoveAt, &Move, &ElementAt, nullptr};
                ::core::TypeInfo* record = ::core::detail::CanonicalRecord<::core::Array<::core::Ref<Base>>>();
                // Attaches the table to the one shared record of this array type. Its functions
                // expect a ParticleSystem as the container, so a property using this record must
                // give the system's address, as OwnerList does.
                record->elements = &access;
                return record;
            }
        };

        using Initializers = KindList<ParticleInitializer, &ParticleSystem::InitializerList>;
        using Behaviors = KindList<ParticleBehavior, &ParticleSystem::BehaviorList>;

        // A growable array of values (material ids, sub-emitter links) with the core's element
        // operations, attached to the array's record unless another module already did (the Guid
        // list's is shared).
        template <class E>
        const ::core::TypeInfo* ValueListRecord()
        {
            ::core::TypeInfo* record = ::core::detail::CanonicalRecord<::core::Array<E>>();
            // Leaves an existing table in place, so whichever module comes first decides and the
            // others share it.
            if (record->elements == nullptr)
                record->elements = ::core::detail::ArrayElements<E>::Table();
            return record;
        }

        // An effect's owned systems: reflection reads, removes and reorders them but neither makes
        // nor replaces one (AddSystem does); a removed system is destroyed.
        struct SystemList
        {
            using List = ::core::Array<::core::UniquePtr<ParticleSystem>>;
            // The container is the effect itself, matching the owner address that the systems
            // property returns.
            static List& Of(ObjectRef container) { return static_cast<ParticleEffect*>(container.object)->SystemList(); }
            static u64 Count(ObjectRef container) { return container.IsNull() ? 0 : Of(container).Size(); }
            // A system has a single owner and can't be handed out by value; ElementAt gives access
            // to it in place.
            static void Get(Variant& out, ObjectRef, u64) { out = Variant(); }
            static ErrorCode Set(ObjectRef, u64, const Variant&) { return ErrorCode::NotSupported; }
            // Clears out to report that nothing was inserted, since a system needs a particle
            // maximum and a seed that this call doesn't carry.
            static void InsertDefault(ObjectRef& out, ObjectRef, u64) { out = ObjectRef(); }
            // Erasing the owning pointer destroys the system with its particles, so references
            // from ElementAt to it end here. Systems behind it move down one place, and
            // sub-emitter links name systems by place.
            static ErrorCode RemoveAt(ObjectRef container, u64 index)
            {
                if (index >= Count(container))
                    return ErrorCode::InvalidArgument;
                Of(container).RemoveAt(static_cast<usize>(index));
                return ErrorCode::Ok;
            }
            // Swaps the owning pointers, so the systems stay at their addresses and borrowed
            // pointers hold. Their indexes do change, and childSystemIndex counts by index.
            static ErrorCode Move(ObjectRef container, u64 from, u64 to)
            {
                const u64 count = Count(container);
                if (from >= count || to >= count)
                    return ErrorCode::InvalidArgument;
                List& list = Of(container);
                for (u64 i = from; i < to; ++i)
                    std::swap(list[static_cast<usize>(i)], list[static_cast<usize>(i + 1)]);
                for (u64 i = from; i > to; --i)
                    std::swap(list[static_cast<usize>(i)], list[static_cast<usize>(i - 1)]);
                return ErrorCode::Ok;
            }
            // Uses the fixed type record of ParticleSystem, whereas the module lists ask each
            // element for its type because theirs are polymorphic.
            static void ElementAt(ObjectRef& out, ObjectRef container, u64 index)
            {
                out = ObjectRef();
                if (index < Count(container) && Of(container)[static_cast<usize>(index)].Get() != nullptr)
                    out = ObjectRef(Of(container)[static_cast<usize>(index)].Get(), ::core::TypeInfoOf<ParticleSystem>());
            }
            static const ::core::TypeInfo* Record()
            {
                // No flag for creation by type, and the two functions for it are null; the default
                // insertion is present but makes nothing.
                static const ::core::ElementAccess access = {::core::TypeInfoOf<ParticleSystem>(), &Count, &Get, &Set, 0,
                                                             nullptr, nullptr, &InsertDefault, &RemoveAt, &Move,
                                                             &ElementAt, nullptr};
                ::core::TypeInfo* record = ::core::detail::CanonicalRecord<List>();
                record->elements = &access;
                return record;
            }
        };

        // Empties out, so a value left over from an earlier read isn't taken for this property's.
        void NoValue(Variant& out, ObjectRef) { out = Variant(); }
        ErrorCode NotByValue(ObjectRef, const Variant&) { return ErrorCode::NotSupported; }
        void* AddressOfOwner(ObjectRef owner) { return owner.object; }

        // Works out the member's place inside the owner at the time of the call, so one function
        // serves any instance of Owner.
        template <class Owner, auto Member>
        void* AddressOf(ObjectRef owner)
        {
            return &(static_cast<Owner*>(owner.object)->*Member);
        }

        // A member edited in place (a settings record or an array member).
        template <class Owner, auto Member>
        ::core::PropertyInfo InPlace(const char* name, const ::core::TypeInfo* type, u32 flags = 0)
        {
            // Extra flags are added to the stored-in-owner one. Array members pass the collection
            // flag here and are addressed directly, while lists that need their owner go through
            // OwnerList.
            return ::core::PropertyInfo{name, type, ::core::kPropertyStoredInOwner | flags, &NoValue, &NotByValue,
                                        &AddressOf<Owner, Member>, nullptr, 0};
        }

        ::core::PropertyInfo OwnerList(const char* name, const ::core::TypeInfo* type)
        {
            return ::core::PropertyInfo{name, type, ::core::kPropertyStoredInOwner | ::core::kPropertyCollection,
                                        &NoValue, &NotByValue, &AddressOfOwner, nullptr, 0};
        }

        // The visibility conditions follow what Emit reads: the spawn rate counts in the
        // continuous modes, the burst fields in the burst modes. They compare against the numeric
        // values of mode, so they depend on the enum's order.
        void DescribeEmitter(::core::TypeBuilder<ParticleEmitter>& type)
        {
            using E = ParticleEmitter;
            type.Property<&E::mode>("mode")
                .Property<&E::spawnRate>("spawnRate")
                .Attribute("visibleWhen", Text("mode=0,2"))
                .Attribute("description", Text("Particles a second"))
                .Property<&E::burstCount>("burstCount")
                .Attribute("visibleWhen", Text("mode=1,2"))
                .Property<&E::burstInterval>("burstInterval")
                .Attribute("visibleWhen", Text("mode=1,2"))
                .Attribute("description", Text("Seconds between bursts; 0 bursts once"))
                .Property<&E::burstCycles>("burstCycles")
                .Attribute("visibleWhen", Text("mode=1,2"))
                .Attribute("description", Text("Bursts in all; 0 bursts on and on"))
                .Property<&E::isEmitting>("isEmitting")
                .Attribute("displayName", Text("Emits"))
                .Attribute("description", Text("Off: it emits only when another system's sub-emitter link spawns it"))
                .Property<&E::duration>("duration")
                .Attribute("description", Text("Seconds it emits; 0 emits on and on"))
                .Property<&E::looping>("looping")
                .Attribute("description", Text("With a duration: emits for it again and again"));
        }

        // The range is a hint for tools; PrepareTrail applies its own upper limit to maxPoints
        // whatever was entered. Changing maxPoints on a running system discards the recorded
        // trails at the next step that prepares them.
        void DescribeTrail(::core::TypeBuilder<TrailSettings>& type)
        {
            using T = TrailSettings;
            type.Property<&T::enabled>("enabled")
                .Property<&T::maxPoints>("maxPoints")
                .Attribute("range", Range(2.0f, 256.0f, 1.0f))
                .Property<&T::recordInterval>("recordInterval")
                .Attribute("description", Text("Seconds at least between the points it records"))
                .Property<&T::lifetime>("lifetime")
                .Attribute("description", Text("Seconds a point takes to fade"))
                .Property<&T::widthStart>("widthStart")
                .Property<&T::widthEnd>("widthEnd")
                .Property<&T::minVertexDistance>("minVertexDistance")
                .Attribute("displayName", Text("Min Point Distance"))
                .Property<&T::useParticleColor>("useParticleColor")
                .Property<&T::trailColor>("trailColor")
                .Attribute("color", true)
                .Attribute("visibleWhen", Text("useParticleColor=0"));
        }

        // The frame rate shows only with overLifetime off, because the sheet's pace then comes
        // from fps and not from the particle's age.
        void DescribeFlipbook(::core::TypeBuilder<FlipbookSettings>& type)
        {
            using F = FlipbookSettings;
            type.Property<&F::enabled>("enabled")
                .Property<&F::columns>("columns")
                .Attribute("range", Range(1.0f, 64.0f, 1.0f))
                .Property<&F::rows>("rows")
                .Attribute("range", Range(1.0f, 64.0f, 1.0f))
                .Property<&F::overLifetime>("overLifetime")
                .Attribute("description", Text("The whole sheet once over a particle's life; off, at its frame rate"))
                .Property<&F::fps>("fps")
                .Attribute("displayName", Text("Frame Rate"))
                .Attribute("visibleWhen", Text("overLifetime=0"))
                .Property<&F::startFrame>("startFrame");
        }

        // The conditions mirror RunSubEmitters, which looks at velocity and colour inheritance
        // only when the position is inherited. The factor in turn depends on inheritVelocity, so
        // it is tied to that property.
        void DescribeLink(::core::TypeBuilder<SubEmitterLink>& type)
        {
            using L = SubEmitterLink;
            type.TypeAttribute("displayName", Text("Sub-emitter"));
            // The trigger picks which event list of the parent is walked, births or deaths of its
            // latest step.
            type.Property<&L::trigger>("trigger")
                .Attribute("description", Text("When this system's particles spawn it: as they are born, or as they die"))
                .Property<&L::childSystemIndex>("childSystemIndex")
                .Attribute("displayName", Text("Into"))
                .Attribute("description",
                           Text("The system it spawns into (with Emits off, that system shows only what is spawned)"))
                .Property<&L::spawnCount>("spawnCount")
                .Attribute("range", Range(1.0f, 1000.0f, 1.0f))
                .Property<&L::probability>("probability")
                .Attribute("description", Text("The chance it spawns at all, for each particle"))
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Property<&L::inheritPosition>("inheritPosition")
                .Attribute("description", Text("Where the particle was; off, where the child system emits"))
                .Property<&L::inheritVelocity>("inheritVelocity")
                .Attribute("visibleWhen", Text("inheritPosition"))
                .Property<&L::velocityInheritFactor>("velocityInheritFactor")
                .Attribute("displayName", Text("Of Its Velocity"))
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Attribute("visibleWhen", Text("inheritVelocity"))
                .Property<&L::inheritColor>("inheritColor")
                .Attribute("visibleWhen", Text("inheritPosition"));
        }

        // Most settings are bound as plain members. The particle maximum goes through its getter
        // and setter instead, because a change must rebuild the storage, register the streams
        // again and drop the trails; writing the member directly would leave the old storage in
        // place.
        void DescribeSystem(::core::TypeBuilder<ParticleSystem>& type)
        {
            using S = ParticleSystem;
            // Two kinds of list meet in this chain: materials and sub-emitter links are plain
            // value arrays addressed as members, while initialisers and behaviours are addressed
            // through the system so that insertion can register streams.
            type.Property<&S::name>("name")
                .Property<&S::desiredMode>("desiredMode")
                .Attribute("displayName", Text("Simulation"))
                .Property<&S::simulationSpace>("simulationSpace")
                .Attribute("displayName", Text("Space"))
                .Property<&S::blendMode>("blendMode")
                .Property<&S::renderMode>("renderMode")
                .Property<&S::MaxParticles, &S::SetMaxParticles>("maxParticles")
                .Attribute("range", Range(1.0f, 1000000.0f, 1.0f))
                .Attribute("description", Text("The most alive at once"))
                .Property<&S::textureRef>("textureRef")
                .Attribute("displayName", Text("Texture"))
                .Attribute("referenceType", Text("Texture"))
                .Attribute("visibleWhen", Text("renderMode=0,1,2,3,5"))
                .Property<&S::meshRef>("meshRef")
                .Attribute("displayName", Text("Mesh"))
                .Attribute("referenceType", Text("StaticMesh"))
                .Attribute("visibleWhen", Text("renderMode=4"))
                .Property<&S::meshScale>("meshScale")
                .Attribute("visibleWhen", Text("renderMode=4"))
                .PropertyEntry(InPlace<S, &S::materialRefs>("materialRefs", ValueListRecord<::core::Guid>(),
                                                            ::core::kPropertyCollection))
                .Attribute("displayName", Text("Materials"))
                .Attribute("referenceType", Text("Material"))
                .Attribute("description", Text("By the mesh's material slots; the first the whole mesh's"))
                .Attribute("visibleWhen", Text("renderMode=4"))
                .Property<&S::sortParticles>("sortParticles")
                .Property<&S::softParticles>("softParticles")
                .Property<&S::softDistance>("softDistance")
                .Attribute("range", Range(0.0f, 10.0f, 0.01f))
                .Attribute("visibleWhen", Text("softParticles"))
                .Property<&S::prewarmTime>("prewarmTime")
                .Attribute("description", Text("Seconds run before it shows, so it starts full"))
                .Property<&S::lodStartDistance>("lodStartDistance")
                .Attribute("displayName", Text("Fewer From"))
                .Attribute("description", Text("Its rate falls from this distance; 0 never"))
                .Property<&S::lodCullDistance>("lodCullDistance")
                .Attribute("displayName", Text("Hidden From"))
                .Attribute("description", Text("Not drawn past this distance; 0 always drawn"))
                .Property<&S::lodMinRate>("lodMinRate")
                .Attribute("displayName", Text("Fewest"))
                .Attribute("description", Text("Its rate at its farthest, as a fraction"))
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .PropertyEntry(InPlace<S, &S::flipbook>("flipbook", ::core::TypeInfoOf<FlipbookSettings>()))
                .Attribute("visibleWhen", Text("renderMode=0,1,2,3"))
                .PropertyEntry(InPlace<S, &S::trail>("trail", ::core::TypeInfoOf<TrailSettings>()))
                .Attribute("visibleWhen", Text("renderMode=5"))
                .PropertyEntry(InPlace<S, &S::emitter>("emitter", ::core::TypeInfoOf<ParticleEmitter>()))
                .PropertyEntry(OwnerList("initializers", Initializers::Record()))
                .PropertyEntry(OwnerList("behaviors", Behaviors::Record()))
                .PropertyEntry(InPlace<S, &S::subEmitters>("subEmitters", ValueListRecord<SubEmitterLink>(),
                                                           ::core::kPropertyCollection))
                .Attribute("displayName", Text("Sub-emitters"));
        }

        // The name goes through its accessors, and the systems list hands over the effect itself,
        // as SystemList's functions cast the container to ParticleEffect.
        void DescribeEffect(::core::TypeBuilder<ParticleEffect>& type)
        {
            type.Property<&ParticleEffect::Name, &ParticleEffect::SetName>("name")
                .PropertyEntry(OwnerList("systems", SystemList::Record()));
        }

        // The names given here are the enum's names in reflection. A new enumerator has to be
        // added by hand, as nothing checks these lists against the enum.
        void DescribeSimulationMode(::core::EnumBuilder& e)
        {
            e.Value("CPU", SimulationMode::CPU).Value("GPU", SimulationMode::GPU).Value("Auto", SimulationMode::Auto);
        }
        void DescribeSpace(::core::EnumBuilder& e) { e.Value("World", ParticleSpace::World).Value("Local", ParticleSpace::Local); }
        void DescribeBlendMode(::core::EnumBuilder& e)
        {
            e.Value("Alpha", ParticleBlendMode::Alpha)
                .Value("Additive", ParticleBlendMode::Additive)
                .Value("Premultiplied", ParticleBlendMode::Premultiplied)
                .Value("Multiply", ParticleBlendMode::Multiply);
        }
        // Conditions such as renderMode=4 in the system's description use the numeric values of
        // these modes, so a new mode belongs at the end of the enum.
        void DescribeRenderMode(::core::EnumBuilder& e)
        {
            e.Value("Billboard", ParticleRenderMode::Billboard)
                .Value("StretchedBillboard", ParticleRenderMode::StretchedBillboard)
                .Value("HorizontalBillboard", ParticleRenderMode::HorizontalBillboard)
                .Value("VerticalBillboard", ParticleRenderMode::VerticalBillboard)
                .Value("Mesh", ParticleRenderMode::Mesh)
                .Value("Trail", ParticleRenderMode::Trail)
                .Value("Light", ParticleRenderMode::Light);
        }
        void DescribeEmissionMode(::core::EnumBuilder& e)
        {
            e.Value("Continuous", EmissionMode::Continuous)
                .Value("Burst", EmissionMode::Burst)
                .Value("ContinuousAndBurst", EmissionMode::ContinuousAndBurst);
        }
        void DescribeEventType(::core::EnumBuilder& e)
        {
            e.Value("OnBirth", ParticleEventType::OnBirth).Value("OnDeath", ParticleEventType::OnDeath);
        }

        // One factory function per kind, with a plain signature so its address can be stored in
        // the registry. It needs K to be constructible without arguments, so a kind's settings
        // start at their defaults.
        template <class K>
        ::core::Ref<::core::RefCounted> Create()
        {
            return ::core::Ref<::core::RefCounted>(::core::MakeRef<K>(::core::DefaultAllocator()));
        }

        // Registers the type first and then its factory. Without the second step the type could be
        // inspected but not inserted into a system's list, since InsertNew and Accepts both ask
        // the factory registry.
        template <class K>
        void RegisterKind()
        {
            ::core::RegisterType<K>(::core::kRuntimeOwnerId);
            ::core::FactoryRegistry::Get().Register(::core::TypeInfoOf<K>(), &Create<K>);
        }
    } // namespace

    // Describes the emitter, trail, flipbook, link, system and effect, once per process through
    // the local static. It must not be reached again from within its own initialiser.
    void RegisterEffectModelTypes()
    {
        static const bool registered = [] {
            // The settings below contain value types, so these come first; the call costs nothing
            // if they are already there. Enums likewise precede the types with properties of them,
            // and the effect follows the system it contains.
            RegisterParticleValueTypes();
            ::core::DescribeEnum<SimulationMode>(kNamespace, "SimulationMode", &DescribeSimulationMode);
            ::core::DescribeEnum<ParticleSpace>(kNamespace, "ParticleSpace", &DescribeSpace);
            ::core::DescribeEnum<ParticleBlendMode>(kNamespace, "ParticleBlendMode", &DescribeBlendMode);
            ::core::DescribeEnum<ParticleRenderMode>(kNamespace, "ParticleRenderMode", &DescribeRenderMode);
            ::core::DescribeEnum<EmissionMode>(kNamespace, "EmissionMode", &DescribeEmissionMode);
            ::core::DescribeValueType<ParticleEmitter>(kNamespace, "ParticleEmitter", &DescribeEmitter);
            ::core::DescribeValueType<TrailSettings>(kNamespace, "TrailSettings", &DescribeTrail);
            ::core::DescribeValueType<FlipbookSettings>(kNamespace, "FlipbookSettings", &DescribeFlipbook);
            ::core::DescribeEnum<ParticleEventType>(kNamespace, "ParticleEventType", &DescribeEventType);
            ::core::DescribeValueType<SubEmitterLink>(kNamespace, "SubEmitterLink", &DescribeLink);
            ::core::DescribeValueType<ParticleSystem>(kNamespace, "ParticleSystem", &DescribeSystem);
            ::core::DescribeValueType<ParticleEffect>(kNamespace, "ParticleEffect", &DescribeEffect);
            ::core::RegisterType<ParticleEmitter>(::core::kRuntimeOwnerId);
            ::core::RegisterType<ParticleSystem>(::core::kRuntimeOwnerId);
            ::core::RegisterType<ParticleEffect>(::core::kRuntimeOwnerId);
            return true;
        }();
        (void)registered;
    }
} // namespace rtti::particles

namespace particles
{
    // Registers all that this module describes. The two calls into rtti::particles guard
    // themselves against repetition, but the module kinds in between are registered anew on each
    // call. A new initialiser or behaviour needs its own RegisterKind line here before a tool can
    // create it.
    void RegisterParticleTypes()
    {
        using rtti::particles::RegisterKind;
        rtti::particles::RegisterParticleValueTypes();
        // The abstract bases get a type record but no factory, as there is nothing to create. They
        // precede the kinds whose descriptions name them as base.
        core::RegisterType<ParticleInitializer>(core::kRuntimeOwnerId);
        core::RegisterType<ParticleBehavior>(core::kRuntimeOwnerId);
        RegisterKind<PositionInitializer>();
        RegisterKind<VelocityInitializer>();
        RegisterKind<LifetimeInitializer>();
        RegisterKind<ColorInitializer>();
        RegisterKind<SizeInitializer>();
        RegisterKind<RotationInitializer>();
        RegisterKind<MeshOrientationInitializer>();
        RegisterKind<GravityBehavior>();
        RegisterKind<DragBehavior>();
        RegisterKind<WindBehavior>();
        RegisterKind<TurbulenceBehavior>();
        RegisterKind<VortexBehavior>();
        RegisterKind<AttractorBehavior>();
        RegisterKind<RadialForceBehavior>();
        RegisterKind<CollisionBehavior>();
        RegisterKind<ColorOverLifetimeBehavior>();
        RegisterKind<AlphaOverLifetimeBehavior>();
        RegisterKind<SizeOverLifetimeBehavior>();
        RegisterKind<RotationOverLifetimeBehavior>();
        RegisterKind<SpeedOverLifetimeBehavior>();
        // Comes last, so the module kinds are registered by the time the system's description
        // names lists of them.
        rtti::particles::RegisterEffectModelTypes();
    }
} // namespace particles
