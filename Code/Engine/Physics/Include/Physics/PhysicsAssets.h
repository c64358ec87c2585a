#pragma once
// The physics asset types: cooked collision shapes and physical materials, each as the document
// an asset stores (the source) and the loaded resource (the product), and their resource factories.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"

namespace physics
{
    // The stored form of a cooked shape.
    class CollisionShapeSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(CollisionShapeSource, "rtti::physics")

        void Serialize(core::Serializer& serializer) override;

        bool convex = false;
        // A cooked blob (see ShapeCooking.h).
        core::Array<u8> shapeBlob;
        // x, y, z of each outline point in turn; every three points form one triangle.
        core::Array<f32> outline;
    };

    // A loaded cooked shape: never changed after loading.
    class CollisionShape : public core::Object
    {
        CORE_REFLECTED_OBJECT(CollisionShape, "rtti::physics")

        // What the cooking made, as the asset states it: true a convex hull, false a triangle mesh.
        // Whether a moving body over the shape is built static is read from the blob itself.
        bool convex = false;
        core::Array<u8> shapeBlob;
        // Triangle list in the shape's space, for debug drawing and bounds.
        core::Array<core::Float3> outline;
    };

    // The stored form of a physical material.
    class PhysicalMaterialSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(PhysicalMaterialSource, "rtti::physics")

        void Serialize(core::Serializer& serializer) override;

        f32 friction = 0.5f;
        f32 restitution = 0.0f;
        f32 density = 1000.0f;
    };

    // A loaded physical material.
    class PhysicalMaterial : public core::Object
    {
        CORE_REFLECTED_OBJECT(PhysicalMaterial, "rtti::physics")

        f32 friction = 0.5f;
        f32 restitution = 0.0f;
        f32 density = 1000.0f;
    };

    // Loads CollisionShape products from CollisionShapeSource documents, on the calling thread.
    class CollisionShapeFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
    };

    // Loads PhysicalMaterial products from PhysicalMaterialSource documents, on the calling thread.
    class PhysicalMaterialFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
    };

    // The product made from a loaded source document, or null when it is not a CollisionShapeSource.
    core::Ref<CollisionShape> MakeCollisionShape(core::RefCounted* source);
    // The product made from a loaded source document, or null when it is not a PhysicalMaterialSource.
    core::Ref<PhysicalMaterial> MakePhysicalMaterial(core::RefCounted* source);

    // Registers the four asset types (and the terrain's Heightfield, which bodies reference) with the type registry and the
    // sources' create functions with the factory registry; once per process.
    void RegisterPhysicsAssetTypes();
} // namespace physics
