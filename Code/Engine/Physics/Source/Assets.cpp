// The physics asset types, their serialised forms and resource factories.

#include "Physics/PhysicsAssets.h"

#include "Core/Reflection/CoreTypes.h"
#include "TerrainData/HeightfieldAsset.h"
#include "SerializeHelpers.h"
#include "Serialization/AssetCatalog.h"

namespace physics
{
    // The three keys are the stored document's names, so renaming one breaks the match with
    // documents already written.
    void CollisionShapeSource::Serialize(core::Serializer& s)
    {
        s.Field("convex", convex);
        s.Field("shapeBlob", shapeBlob);
        // The outline is stored as bare numbers, x, y, z per point; MakeCollisionShape regroups
        // them into vectors.
        SerializeScalarArray(s, "outline", outline);
    }

    void PhysicalMaterialSource::Serialize(core::Serializer& s)
    {
        s.Field("friction", friction);
        s.Field("restitution", restitution);
        s.Field("density", density);
    }

    void CollisionShapeSource::DescribeType(core::TypeBuilder<CollisionShapeSource>& type)
    {
        type.Base<core::ISerializable>();
    }
    void CollisionShape::DescribeType(core::TypeBuilder<CollisionShape>& type) { type.Base<core::Object>(); }
    void PhysicalMaterialSource::DescribeType(core::TypeBuilder<PhysicalMaterialSource>& type)
    {
        type.Base<core::ISerializable>();
    }
    void PhysicalMaterial::DescribeType(core::TypeBuilder<PhysicalMaterial>& type) { type.Base<core::Object>(); }

    // Turns the stored form into the runtime shape. A source of another type gives an empty Ref,
    // which the factory's Load hands on as its failure answer.
    core::Ref<CollisionShape> MakeCollisionShape(core::RefCounted* source)
    {
        CollisionShapeSource* shape = core::Cast<CollisionShapeSource>(source);
        if (shape == nullptr)
            return core::Ref<CollisionShape>();
        core::Ref<CollisionShape> product = core::MakeRef<CollisionShape>(core::DefaultAllocator());
        product->convex = shape->convex;
        product->shapeBlob = shape->shapeBlob;
        // Integer division drops an incomplete last point: 7 numbers give 2 points and the seventh
        // is ignored, so the reads at 3 * i + 2 stay inside the array.
        usize points = shape->outline.Size() / 3;
        product->outline.Reserve(points);
        for (usize i = 0; i < points; ++i)
            product->outline.PushBack(
                core::Float3(shape->outline[3 * i], shape->outline[3 * i + 1], shape->outline[3 * i + 2]));
        return product;
    }

    // Same pattern as MakeCollisionShape: a source of another type gives an empty Ref, and the
    // three numbers pass through unchanged.
    core::Ref<PhysicalMaterial> MakePhysicalMaterial(core::RefCounted* source)
    {
        PhysicalMaterialSource* material = core::Cast<PhysicalMaterialSource>(source);
        if (material == nullptr)
            return core::Ref<PhysicalMaterial>();
        core::Ref<PhysicalMaterial> product = core::MakeRef<PhysicalMaterial>(core::DefaultAllocator());
        product->friction = material->friction;
        product->restitution = material->restitution;
        product->density = material->density;
        return product;
    }

    // ProductType and SourceType must name the same pair that Load converts between.
    const core::TypeInfo* CollisionShapeFactory::ProductType() const { return core::TypeInfoOf<CollisionShape>(); }
    const core::TypeInfo* CollisionShapeFactory::SourceType() const { return core::TypeInfoOf<CollisionShapeSource>(); }
    core::Ref<core::RefCounted> CollisionShapeFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        // The local Ref keeps the document alive while the raw pointer from Get() is being
        // converted.
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        return core::Ref<core::RefCounted>(MakeCollisionShape(document.Get()));
    }

    const core::TypeInfo* PhysicalMaterialFactory::ProductType() const { return core::TypeInfoOf<PhysicalMaterial>(); }
    const core::TypeInfo* PhysicalMaterialFactory::SourceType() const
    {
        return core::TypeInfoOf<PhysicalMaterialSource>();
    }
    // Works like the collision shape's Load: a document that is not a PhysicalMaterialSource ends
    // as an empty Ref.
    core::Ref<core::RefCounted> PhysicalMaterialFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        return core::Ref<core::RefCounted>(MakePhysicalMaterial(document.Get()));
    }

    void RegisterPhysicsAssetTypes()
    {
        // The initialiser of a function-local static runs once, even with concurrent callers, so
        // repeated calls register nothing twice.
        static const bool registered = [] {
            // The core types come first because the descriptions of the physics types name
            // core::ISerializable and core::Object as their bases.
            rtti::core::EnsureTypesRegistered();
            core::RegisterType<CollisionShapeSource>(core::kRuntimeOwnerId);
            core::RegisterType<CollisionShape>(core::kRuntimeOwnerId);
            core::RegisterType<PhysicalMaterialSource>(core::kRuntimeOwnerId);
            core::RegisterType<PhysicalMaterial>(core::kRuntimeOwnerId);
            terrain::RegisterHeightfieldAssetTypes();
            // Only the two source types get a creation function here; the products are built by
            // MakeCollisionShape and MakePhysicalMaterial.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<CollisionShapeSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<CollisionShapeSource>(core::DefaultAllocator()));
            });
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<PhysicalMaterialSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<PhysicalMaterialSource>(core::DefaultAllocator()));
            });
            return true;
        }();
        // Marks the variable as used; its value carries no information.
        static_cast<void>(registered);
    }
} // namespace physics
