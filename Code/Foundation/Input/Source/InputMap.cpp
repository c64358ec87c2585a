/*
 * Defines how input maps are saved, loaded and made known to the resource system. A map nests
 * sets, actions and bindings, and one chain of visit functions walks that tree for both reading
 * and writing, starting from InputMapResource::Serialize. InputResourceGroup bundles the type
 * registration with a factory table whose factory returns the loaded document itself as the
 * resource. DeviceClassOf stands apart and sorts binding sources into device classes.
 */
#include "Input/InputMap.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

namespace input
{
    namespace
    {
        constexpr u32 kMapVersion = 2;

        // Reads (appending one element at a time, never sizing storage by the stored count) or
        // writes the array under key; each new element takes its defaults before its fields are read.
        template <class T, class Visit>
        void VisitArray(core::Serializer& s, const char* key, core::Array<T>& items, Visit&& visit)
        {
            s.Key(key);
            u32 count = static_cast<u32>(items.Size());
            // The count goes in as the current size for writing; when reading, the value left in
            // it afterwards bounds the loop below.
            s.BeginArray(count);
            if (s.Mode() == core::SerializeMode::Read)
            {
                // Reading replaces the earlier contents instead of adding to them.
                items.Clear();
                // Checking the serializer on each pass ends the loop at the first error, so a
                // damaged count such as 4 billion does not keep appending elements once the data
                // has run out. Elements read up to then remain in the array.
                for (u32 i = 0; i < count && s.Ok(); ++i)
                    visit(s, items.EmplaceBack());
            }
            else
            {
                for (T& item : items)
                    visit(s, item);
            }
            s.EndArray();
        }

        // The same calls serve reading and writing, so renaming a key changes both directions at
        // once. Documents saved under the old key would still pass the version check unless
        // kMapVersion is raised too.
        void VisitBinding(core::Serializer& s, InputBinding& b)
        {
            s.Field("source", b.source);
            s.Field("code", b.code);
            s.Field("modifiers", b.modifiers);
            s.Field("device", b.device);
            s.Field("deadZone", b.deadZone);
            s.Field("scale", b.scale);
            s.Field("invert", b.invert);
            s.Field("normalize", b.normalize);
            s.Field("negX", b.negX);
            s.Field("posX", b.posX);
            s.Field("negY", b.negY);
            s.Field("posY", b.posY);
            s.Field("regionX", b.regionX);
            s.Field("regionY", b.regionY);
            s.Field("regionW", b.regionW);
            s.Field("regionH", b.regionH);
            s.Field("stickRadius", b.stickRadius);
        }

        void VisitAction(core::Serializer& s, InputAction& a)
        {
            s.Field("name", a.name);
            s.Field("kind", a.kind);
            s.Field("sensitivity", a.sensitivity);
            s.Field("gravity", a.gravity);
            s.Field("snap", a.snap);
            s.Field("responseExponent", a.responseExponent);
            s.Field("timeScale", a.timeScale);
            s.Field("interaction", a.interaction);
            s.Field("interactionSeconds", a.interactionSeconds);
            // Bindings are nested inside their action, so a read error in one of them also ends
            // the loops over actions and sets, which test the same serializer.
            VisitArray(s, "bindings", a.bindings, VisitBinding);
        }

        void VisitSet(core::Serializer& s, InputActionSet& set)
        {
            s.Field("name", set.name);
            s.Field("priority", set.priority);
            VisitArray(s, "actions", set.actions, VisitAction);
        }

        // Loads input map documents; the document is the product.
        class InputMapFactory final : public resource::ResourceFactory
        {
        public:
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<InputMapResource>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<InputMapResource>(); }
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                // A document of another type yields an empty Ref, which the caller has to check
                // for.
                if (core::Cast<InputMapResource>(document.Get()) == nullptr)
                    return core::Ref<core::RefCounted>();
                // Shares the loaded object instead of copying it, so the product and the document
                // are one instance.
                return core::Ref<core::RefCounted>(document.Get());
            }
        };

        const core::TypeInfo* MapType()
        {
            return core::TypeInfoOf<InputMapResource>();
        }

        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            return core::MakeUnique<InputMapFactory>(allocator);
        }

        core::Ref<core::RefCounted> MakeEmptyMap()
        {
            // The temporary Ref lives until the end of the full expression, so the new object is
            // still held while the returned Ref is built from its raw pointer.
            return core::Ref<core::RefCounted>(core::MakeRef<InputMapResource>(core::DefaultAllocator()).Get());
        }

        // Product and source use the same type function because the map is not converted into a
        // separate runtime form.
        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&MapType, &MapType, nullptr, &MakeFactory, nullptr, 0},
        };
    } // namespace

    // Takes the source as a raw byte, which may hold a value outside the enumeration. Such a value
    // reaches the default case, which returns false and leaves out unchanged, so callers must test
    // the result before using out.
    bool DeviceClassOf(u8 source, InputDeviceClass& out)
    {
        switch (static_cast<InputBindingSource>(source))
        {
        case InputBindingSource::Key:
        case InputBindingSource::MouseButton:
        case InputBindingSource::MouseAxis:
        case InputBindingSource::MouseDelta:
        case InputBindingSource::KeyComposite: out = InputDeviceClass::Keyboard; return true;
        case InputBindingSource::GamepadButton:
        case InputBindingSource::GamepadAxis:
        case InputBindingSource::GamepadStick: out = InputDeviceClass::Pad; return true;
        case InputBindingSource::TouchRegion:
        case InputBindingSource::TouchStick: out = InputDeviceClass::Pointer; return true;
        default: return false;
        }
    }

    void InputMapResource::DescribeType(core::TypeBuilder<InputMapResource>& type)
    {
        type.Base<core::ISerializable>();
    }

    void InputMapResource::Serialize(core::Serializer& s)
    {
        u32 version = kMapVersion;
        s.Field("version", version);
        // Only an exact match is read: a document with version 1 or 3 ends in NotSupported, and
        // the sets held so far stay untouched. If reading the version itself failed, that earlier
        // error is kept instead of being overwritten.
        if (s.Mode() == core::SerializeMode::Read && (!s.Ok() || version != kMapVersion))
        {
            if (s.Ok())
                s.SetError(core::ErrorCode::NotSupported);
            return;
        }
        VisitArray(s, "sets", m_sets, VisitSet);
    }

    void RegisterInputTypes()
    {
        // The type is registered first, then the function that creates an empty map under that
        // same type info.
        core::RegisterType<InputMapResource>(core::kRuntimeOwnerId);
        core::FactoryRegistry::Get().Register(core::TypeInfoOf<InputMapResource>(), &MakeEmptyMap);
    }

    const resource::ResourceFactoryGroup& InputResourceGroup()
    {
        // Built once, on the first call, and then shared by reference. The span does not own its
        // elements, which is sound here because kFactories has static storage and lasts for the
        // whole program.
        static const resource::ResourceFactoryGroup group{"input", &RegisterInputTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }
} // namespace input
