/*
 * Connects SVG documents to the resource system. The factory loads a source document, checks its
 * type and moves its `svg` into a new VectorImage. A descriptor table pairs that factory with the
 * product and source types, and the resource group bundles the table with the callback that
 * registers the source type.
 */
#include "VectorGraphics/VectorImage.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Serialization/AssetCatalog.h"

#include <utility>

namespace vg
{
    namespace
    {
        // Vector images load synchronously: the document is all there is.
        class VectorImageFactory final : public resource::ResourceFactory
        {
        public:
            explicit VectorImageFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<VectorImage>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<VectorImageSource>(); }
            bool SupportsAsync() const override { return false; }
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                // Catches a null document as well as one of another type, which the static_cast
                // below relies on. Either case gives an empty Ref.
                if (!IsVectorImageSource(document.Get()))
                    return core::Ref<core::RefCounted>();
                core::Ref<VectorImage> image = core::MakeRef<VectorImage>(m_allocator);
                if (!image)
                    return core::Ref<core::RefCounted>();
                // Moved rather than copied, so the document's `svg` must not be read after this.
                image->svg = std::move(static_cast<VectorImageSource*>(document.Get())->svg);
                return core::Ref<core::RefCounted>(image.Get());
            }

        private:
            core::Allocator* m_allocator;
        };

        const core::TypeInfo* ImageType() { return core::TypeInfoOf<VectorImage>(); }
        const core::TypeInfo* SourceType() { return core::TypeInfoOf<VectorImageSource>(); }

        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            // The first allocator holds the factory itself; the second is its constructor
            // argument, from which Load later allocates images.
            return core::MakeUnique<VectorImageFactory>(allocator, allocator);
        }

        core::Ref<core::RefCounted> MakeEmptySource()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<VectorImageSource>(core::DefaultAllocator()).Get());
        }

        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&ImageType, &SourceType, nullptr, &MakeFactory, nullptr, 0},
        };
    } // namespace

    void VectorImageSource::DescribeType(core::TypeBuilder<VectorImageSource>& type) { type.Base<core::ISerializable>(); }
    void VectorImage::DescribeType(core::TypeBuilder<VectorImage>& type) { type.Base<core::Object>(); }

    void VectorImageSource::Serialize(core::Serializer& serializer) { serializer.Field("svg", svg); }

    bool IsVectorImageSource(const core::Object* object)
    {
        // The const_cast serves the cast's parameter type; the result is just compared with null
        // and the object is not changed.
        return object != nullptr && core::Cast<VectorImageSource>(const_cast<core::Object*>(object)) != nullptr;
    }

    void RegisterVectorImageTypes()
    {
        core::RegisterType<VectorImageSource>(core::kRuntimeOwnerId);
        // Pairs the source type with a function that makes one with nothing filled in.
        core::FactoryRegistry::Get().Register(core::TypeInfoOf<VectorImageSource>(), &MakeEmptySource);
    }

    const resource::ResourceFactoryGroup& VectorImageResourceGroup()
    {
        // Built on the first call and shared by later ones. The span does not own the descriptors,
        // so kFactories has to stay at namespace scope.
        static const resource::ResourceFactoryGroup group{"vg", &RegisterVectorImageTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }
} // namespace vg
