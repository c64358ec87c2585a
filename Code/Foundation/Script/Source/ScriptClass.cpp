/*
 * Defines how a script class is stored, loaded and given its property values. A ScriptClassSource
 * is the serialized document; the factory copies its data into a new ScriptClass, which is what a
 * load returns. A property value carries a kind, and that kind decides which of its fields is
 * stored or exchanged with a Variant. RegisterScriptResources makes the types known, and
 * ScriptResourceGroup pairs that call with the factory table.
 */
#include "Script/ScriptClass.h"

#include "ScriptFacades/Facades.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"

#include <mutex>

namespace script
{
    namespace
    {
        // Raise this whenever the fields in Serialize change; stores written under the earlier
        // number are then refused instead of being misread.
        constexpr u32 kClassSourceVersion = 2;

        void SerializeInclude(core::Serializer& s, ScriptIncludeFile& include)
        {
            s.Field("path", include.path);
            s.Field("source", include.source);
        }

        // The same calls serve reading and writing, which is why desc is not const. The default
        // goes through SerializePropertyValue because its fields depend on its kind.
        void SerializeDesc(core::Serializer& s, ScriptPropertyDesc& desc)
        {
            s.Field("name", desc.name);
            s.Field("hash", desc.hash);
            s.Field("type", desc.type);
            s.Field("assetType", desc.assetType);
            SerializePropertyValue(s, "default", desc.defaultValue);
            s.Field("description", desc.description);
            s.Field("replicated", desc.replicated);
        }

        class ScriptClassFactory final : public resource::ResourceFactory
        {
        public:
            explicit ScriptClassFactory(core::Allocator* allocator) : m_allocator(allocator) {}
            const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<ScriptClass>(); }
            const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<ScriptClassSource>(); }
            // Classes compile from their source; nothing is cooked away.
            bool LoadsFromSource() const override { return true; }
            core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                const ScriptClassSource* source = core::Cast<ScriptClassSource>(document.Get());
                // A document of another type makes the cast null, and the load then yields an
                // empty reference.
                if (source == nullptr)
                    return core::Ref<core::RefCounted>();
                core::Ref<ScriptClass> loaded = core::MakeRef<ScriptClass>(m_allocator);
                if (!loaded)
                    return core::Ref<core::RefCounted>();
                // Source and class share the ScriptClassData base, so this assigns just that part
                // and leaves the reference count and name of the new object alone.
                static_cast<ScriptClassData&>(*loaded) = static_cast<const ScriptClassData&>(*source);
                // Has to follow the copy, as it builds the name from className.
                loaded->SetName();
                // The returned reference takes its own count on the object before loaded gives up
                // its one.
                return core::Ref<core::RefCounted>(loaded.Get());
            }

        private:
            core::Allocator* m_allocator;
        };

        const core::TypeInfo* ClassType() { return core::TypeInfoOf<ScriptClass>(); }
        const core::TypeInfo* SourceType() { return core::TypeInfoOf<ScriptClassSource>(); }

        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            // The allocator appears twice: the first creates the factory, the second is stored in
            // it for the classes it loads.
            return core::MakeUnique<ScriptClassFactory>(allocator, allocator);
        }

        core::Ref<core::RefCounted> MakeEmptySource()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<ScriptClassSource>(core::DefaultAllocator()).Get());
        }

        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&ClassType, &SourceType, nullptr, &MakeFactory, nullptr, 0},
        };
    } // namespace

    void ScriptClassSource::DescribeType(core::TypeBuilder<ScriptClassSource>& type)
    {
        // Stores of an older form are refused, newer ones are not supported.
        type.Base<core::ISerializable>().DataVersion(kClassSourceVersion, kClassSourceVersion, false);
    }

    void ScriptClassSource::Serialize(core::Serializer& s)
    {
        s.Field("language", language);
        s.Field("className", className);
        s.Field("sourceName", sourceName);
        s.Field("source", source);
        SerializeArray(s, "includes", includes, &SerializeInclude);
        s.Field("bytecode", bytecode);
        SerializeArray(s, "properties", properties, &SerializeDesc);
        SerializeArray(s, "handlers", handlers, [](core::Serializer& serializer, core::WideString& handler) {
            serializer.String(handler);
        });
        s.Field("usesCoroutines", usesCoroutines);
    }

    void ScriptClass::DescribeType(core::TypeBuilder<ScriptClass>& type)
    {
        type.Base<core::Object>();
    }

    // A class called Door is named "Script Door"; one with no class name becomes "Script
    // (module)".
    void ScriptClass::SetName()
    {
        m_name = core::WideString("Script ");
        m_name.Append(className.IsEmpty() ? core::StringView("(module)") : className.View());
    }

    bool ScriptClass::HasHandler(core::StringView name) const
    {
        for (const core::WideString& handler : handlers)
        {
            if (handler.View() == name)
                return true;
        }
        return false;
    }

    // The result points into properties and lasts as long as that array is left unchanged. Null
    // means no property has this hash.
    const ScriptPropertyDesc* ScriptClass::FindProperty(u64 hash) const
    {
        for (const ScriptPropertyDesc& desc : properties)
        {
            if (desc.hash == hash)
                return &desc;
        }
        return nullptr;
    }

    void SerializePropertyValue(core::Serializer& s, const char* key, ScriptPropertyValue& value)
    {
        // The naming key is replaced by "kind": the value leaves no object of its own.
        s.Key(key);
        // The kind comes first because, when reading, the switch needs it to know which field
        // follows. A kNumber value is stored as kind and number alone, while kNone falls to the
        // default and stores the kind by itself.
        s.Field("kind", value.kind);
        switch (value.kind)
        {
        case ScriptPropertyKind::kNumber:
        case ScriptPropertyKind::kNumber2: s.Field("number", value.number); break;
        case ScriptPropertyKind::kBoolean: s.Field("boolean", value.boolean); break;
        case ScriptPropertyKind::kText: s.Field("text", value.text); break;
        case ScriptPropertyKind::kColor:
            s.Key("color");
            s.BeginObject();
            s.Field("r", value.color.r);
            s.Field("g", value.color.g);
            s.Field("b", value.color.b);
            s.Field("a", value.color.a);
            s.EndObject();
            break;
        case ScriptPropertyKind::kVector:
            s.Key("vector");
            s.BeginObject();
            s.Field("x", value.vector.x);
            s.Field("y", value.vector.y);
            s.Field("z", value.vector.z);
            s.EndObject();
            break;
        case ScriptPropertyKind::kEntity:
        case ScriptPropertyKind::kAsset: s.Field("guid", value.guid); break;
        default: break;
        }
    }

    // The value's own kind wins; fallbackKind serves a value still marked kNone. With kNone and a
    // fallback of kBoolean, for example, the result is whatever the boolean field holds.
    core::Variant ToVariant(const ScriptPropertyValue& value, u8 fallbackKind, scene::Scene* scene)
    {
        const u8 kind = value.kind != ScriptPropertyKind::kNone ? value.kind : fallbackKind;
        switch (kind)
        {
        case ScriptPropertyKind::kNumber:
        case ScriptPropertyKind::kNumber2: return core::Variant(value.number);
        case ScriptPropertyKind::kBoolean: return core::Variant(value.boolean);
        case ScriptPropertyKind::kText: return core::Variant(core::WideString(value.text));
        case ScriptPropertyKind::kColor: return core::Variant(value.color);
        case ScriptPropertyKind::kVector: return core::Variant(value.vector);
        case ScriptPropertyKind::kEntity:
        {
            // An entity is stored by guid and needs a scene to be looked up in, so an unset guid,
            // a missing scene or an entity not found there gives an empty Variant.
            if (value.guid == core::Guid() || scene == nullptr)
                return core::Variant();
            const scene::EntityHandle found = scene->FindByGuid(value.guid);
            if (!found.IsValid())
                return core::Variant();
            return core::Variant(MakeEntity(scene, found));
        }
        case ScriptPropertyKind::kAsset: return core::Variant(value.guid);
        default: return core::Variant();
        }
    }

    // Returns true when the variant holds a type that fits kind. The kind is written up front, so
    // after false out carries the new kind with its old payload, and callers must go by the
    // result.
    bool FromVariant(const core::Variant& from, u8 kind, ScriptPropertyValue& out)
    {
        out.kind = kind;
        switch (kind)
        {
        case ScriptPropertyKind::kNumber:
        case ScriptPropertyKind::kNumber2:
            // A number may arrive as f64, f32 or i32, tried in that order: an i32 of 7 ends up as
            // number 7. Other types, a bool included, are refused.
            if (const f64* d = from.TryGet<f64>())
                out.number = *d;
            else if (const f32* f = from.TryGet<f32>())
                out.number = *f;
            else if (const i32* i = from.TryGet<i32>())
                out.number = *i;
            else
                return false;
            return true;
        case ScriptPropertyKind::kBoolean:
            if (const bool* b = from.TryGet<bool>())
            {
                out.boolean = *b;
                return true;
            }
            return false;
        case ScriptPropertyKind::kText:
            if (const core::WideString* text = from.TryGet<core::WideString>())
            {
                out.text = *text;
                return true;
            }
            return false;
        case ScriptPropertyKind::kColor:
            if (const core::Color* color = from.TryGet<core::Color>())
            {
                out.color = *color;
                return true;
            }
            return false;
        case ScriptPropertyKind::kVector:
            if (const core::Float3* vector = from.TryGet<core::Float3>())
            {
                out.vector = *vector;
                return true;
            }
            return false;
        // Entity and asset kinds end here too, so they cannot be set from a Variant even though
        // ToVariant can produce one.
        default: return false;
        }
    }

    void RegisterScriptResources()
    {
        // Both the subsystem's Init and the resource group lead here, so the flag lets the
        // registration run once, and a second thread waits until the first has finished.
        static std::once_flag registered;
        std::call_once(registered, [] {
            core::RegisterType<ScriptClassSource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<ScriptClassSource>(), &MakeEmptySource);
            core::RegisterType<ScriptClass>(core::kRuntimeOwnerId);
        });
    }

    const resource::ResourceFactoryGroup& ScriptResourceGroup()
    {
        // Building the group does not register the types; it carries the function to be called for
        // that, next to a view of the static factory table.
        static const resource::ResourceFactoryGroup group{"script", &RegisterScriptResources,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }
} // namespace script
