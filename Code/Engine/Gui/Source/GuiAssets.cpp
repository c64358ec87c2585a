/*
 * Loads GUI documents and style sheets, both kept as plain text, as engine resources. Each kind
 * pairs a stored source type, which serializes the text, with a product type used at run time, and
 * one factory template copies the text and path from the first to the second. The descriptor table
 * ties the types to their factories, and GuiResourceGroup publishes that table together with the
 * function that registers the types.
 */
#include "GameGui/GuiAssets.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Serialization/AssetCatalog.h"

#include <mutex>
#include <utility>

namespace gamegui
{
    namespace
    {
        // Both kinds load synchronously: the stored text is all there is. Any other stored
        // object gives no resource.
        template <class Product, class Source>
        class TextFactory final : public resource::ResourceFactory
        {
        public:
            explicit TextFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<Product>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<Source>(); }
            bool SupportsAsync() const override { return false; }
            // Returns null when the entry fails to load, holds another type, or the product cannot
            // be allocated. Otherwise the text is copied, so the product does not depend on the
            // source document, which is released on return.
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                Source* source = document ? core::Cast<Source>(document.Get()) : nullptr;
                if (source == nullptr)
                    return core::Ref<core::RefCounted>();
                core::Ref<Product> product = core::MakeRef<Product>(m_allocator);
                if (!product)
                    return core::Ref<core::RefCounted>();
                product->m_text = source->m_text;
                product->m_sourcePath = entry.Path();
                return core::Ref<core::RefCounted>(product.Get());
            }

        private:
            core::Allocator* m_allocator;
        };

        template <class T>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<T>();
        }

        template <class Product, class Source>
        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            // The allocator is passed twice: once to create the factory, and once for the factory
            // to keep for its products.
            return core::MakeUnique<TextFactory<Product, Source>>(allocator, allocator);
        }

        template <class Source>
        core::Ref<core::RefCounted> MakeEmptySource()
        {
            // Creates a blank source for the factory registry, to be filled in by Serialize.
            return core::Ref<core::RefCounted>(core::MakeRef<Source>(core::DefaultAllocator()).Get());
        }

        // Holds the addresses of the TypeOf functions and not their results, so building the table
        // at start-up asks for no type information.
        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&TypeOf<GuiDocument>, &TypeOf<GuiDocumentSource>, nullptr, &MakeFactory<GuiDocument, GuiDocumentSource>, nullptr, 0},
            {&TypeOf<GuiStyleSheet>, &TypeOf<GuiStyleSheetSource>, nullptr,
             &MakeFactory<GuiStyleSheet, GuiStyleSheetSource>, nullptr, 0},
        };
    } // namespace

    void GuiDocumentSource::DescribeType(core::TypeBuilder<GuiDocumentSource>& type) { type.Base<core::ISerializable>(); }
    void GuiStyleSheetSource::DescribeType(core::TypeBuilder<GuiStyleSheetSource>& type) { type.Base<core::ISerializable>(); }
    void GuiDocument::DescribeType(core::TypeBuilder<GuiDocument>& type) { type.Base<core::Object>(); }
    void GuiStyleSheet::DescribeType(core::TypeBuilder<GuiStyleSheet>& type) { type.Base<core::Object>(); }

    // The key is part of the stored format: renaming "markup" here or "css" below would leave
    // existing assets without their text.
    void GuiDocumentSource::Serialize(core::Serializer& serializer) { serializer.Field("markup", m_text); }
    void GuiStyleSheetSource::Serialize(core::Serializer& serializer) { serializer.Field("css", m_text); }

    void RegisterGuiAssetTypes()
    {
        // Several registration paths lead here, so the body runs once and later calls return at
        // once.
        static std::once_flag once;
        std::call_once(once, [] {
            core::RegisterType<GuiDocumentSource>(core::kRuntimeOwnerId);
            core::RegisterType<GuiStyleSheetSource>(core::kRuntimeOwnerId);
            core::RegisterType<GuiDocument>(core::kRuntimeOwnerId);
            core::RegisterType<GuiStyleSheet>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<GuiDocumentSource>(), &MakeEmptySource<GuiDocumentSource>);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<GuiStyleSheetSource>(), &MakeEmptySource<GuiStyleSheetSource>);
        });
    }

    const resource::ResourceFactoryGroup& GuiResourceGroup()
    {
        // The group refers to kFactories, so the table needs static lifetime, and each call
        // returns the same object.
        static const resource::ResourceFactoryGroup group{"gui", &RegisterGuiAssetTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }
} // namespace gamegui
