#include "Particles/ParticleTypes.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Particles/ParticleModules.h"

namespace particles
{
#define PARTICLES_DESCRIBE_KIND(Class, BaseClass)                                                          \
    void Class::DescribeType(core::TypeBuilder<Class>& type) { type.Base<BaseClass>(); }

    PARTICLES_DESCRIBE_KIND(AlphaOverLifetimeBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(AttractorBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(CollisionBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(ColorOverLifetimeBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(DragBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(GravityBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(RadialForceBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(RotationOverLifetimeBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(SizeOverLifetimeBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(SpeedOverLifetimeBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(TurbulenceBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(VortexBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(WindBehavior, ParticleBehavior)
    PARTICLES_DESCRIBE_KIND(ColorInitializer, ParticleInitializer)
    PARTICLES_DESCRIBE_KIND(LifetimeInitializer, ParticleInitializer)
    PARTICLES_DESCRIBE_KIND(MeshOrientationInitializer, ParticleInitializer)
    PARTICLES_DESCRIBE_KIND(PositionInitializer, ParticleInitializer)
    PARTICLES_DESCRIBE_KIND(RotationInitializer, ParticleInitializer)
    PARTICLES_DESCRIBE_KIND(SizeInitializer, ParticleInitializer)
    PARTICLES_DESCRIBE_KIND(VelocityInitializer, ParticleInitializer)

#undef PARTICLES_DESCRIBE_KIND
} // namespace particles

namespace rtti::particles
{
    namespace
    {
        using namespace ::particles;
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
            type.Property<&RangeColor::min>("min").Attribute("color", true).Property<&RangeColor::max>("max").Attribute("color", true);
        }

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
            rtti::core::EnsureTypesRegistered();
            ::core::DescribeValueType<ParticleCurveFloat>(kNamespace, "ParticleCurveFloat", &DescribeCurveFloat);
            ::core::DescribeValueType<ParticleCurveColor>(kNamespace, "ParticleCurveColor", &DescribeCurveColor);
            return true;
        }();
        (void)registered;
    }
} // namespace rtti::particles
