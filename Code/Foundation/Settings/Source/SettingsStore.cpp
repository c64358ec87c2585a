/*
 * Reads and writes a settings document as one array of typed sections, through whichever
 * serializer the caller's factory makes. Load turns a section whose type can be created into a
 * live object keyed by type id, and keeps the raw payload of the others where the serializer can
 * hand it over. Save writes the live objects first and the kept payloads after them. Both make the
 * same calls in the same order (names, section, data versions, payload), so a change to the layout
 * in one has to be matched in the other.
 */
#include "Settings/SettingsStore.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/RTTI/TypeInfo.h"

namespace settings
{
    namespace
    {
        // The binary form's format version; the text form has none.
        constexpr u32 kFormatVersion = 2;

        // Destroys the handle and empties the factory on every way out of Load and Save.
        struct Consumed
        {
            // Both members are references, so the destructor acts on the caller's own handle and
            // factory; whatever they refer to has to outlive this object.
            core::UniquePtr<core::SerializerHandle>& handle;
            core::SerializerFactory& factory;
            ~Consumed()
            {
                handle.Reset();
                factory = core::SerializerFactory();
            }
        };

        // A handle with a serializer from the factory; false when there is none.
        bool Open(core::UniquePtr<core::SerializerHandle>& handle, core::SerializerFactory& factory, core::Stream& stream,
                  core::SerializeMode mode)
        {
            // An empty factory leaves the handle null, so the single test below covers both no
            // factory and a factory that made nothing.
            if (factory)
                handle = factory(stream, mode);
            return handle && handle->serializer != nullptr;
        }
    } // namespace

    SettingsStore::SettingsStore(core::Allocator& allocator)
        : m_sections(&allocator), m_preserved(&allocator), m_allocator(&allocator)
    {
    }

    core::ErrorCode SettingsStore::Load(core::Stream& source, core::SerializerFactory&& factory, core::TypeRegistry& types,
                                        core::FactoryRegistry& factories)
    {
        core::UniquePtr<core::SerializerHandle> handle;
        // Declared after the handle, so it is destroyed first and still finds the handle alive.
        // The factory is an rvalue reference, so the caller's own object is emptied, on the early
        // returns too.
        Consumed consumed{handle, factory};
        if (!Open(handle, factory, source, core::SerializeMode::Read))
            return core::ErrorCode::Internal;
        core::Serializer& s = *handle->serializer;
        // Only the kept sections are dropped before reading. m_sections stays as it is, so a type
        // the document does not mention keeps its present object.
        m_preserved.Clear();
        if (!s.IsText())
        {
            // A failed read and a wrong number give the same result: NotSupported, not the
            // serializer's own error.
            u32 version = 0;
            s.Key("formatVersion");
            s.Scalar(version);
            if (!s.Ok() || version != kFormatVersion)
                return core::ErrorCode::NotSupported;
        }
        s.Key("sections");
        u32 count = 0;
        s.BeginArray(count);
        // A count from a failed read means nothing. With zero the loop is skipped and the
        // serializer's error comes out at the last return.
        if (!s.Ok())
            count = 0;
        for (u32 i = 0; i < count; ++i)
        {
            s.BeginObject();
            WideString typeNamespace(m_allocator);
            WideString typeName(m_allocator);
            s.Key("typeNamespace");
            s.String(typeNamespace);
            s.Key("typeName");
            s.String(typeName);
            if (!s.Ok())
                return s.Error();
            core::Ref<core::ISerializable> object;
            core::TypeInfo* type = types.Find(typeNamespace.CStr(), typeName.CStr());
            if (type != nullptr)
            {
                // A type that is registered but cannot be created, or is not serializable, leaves
                // the object null and is treated like an unknown one. The cast of a null pointer
                // gives null, so no separate test is needed.
                core::Ref<core::RefCounted> made = factories.Create(type->id);
                if (auto* serializable = dynamic_cast<core::ISerializable*>(made.Get()))
                    object = core::Ref<core::ISerializable>(serializable);
            }
            s.BeginSection();
            if (object)
            {
                // The stored versions are read ahead of the payload and popped after it, so they
                // are in force just while this object reads itself.
                s.DataVersions(*type);
                s.Key("payload");
                s.BeginObject();
                object->Serialize(s);
                s.EndObject();
                s.PopDataVersions();
                // A second section of the same type replaces the object that the first one put
                // here.
                m_sections.InsertOrAssign(type->id, object);
            }
            else
            {
                PreservedSection preserved{WideString(typeNamespace.View(), m_allocator),
                                           WideString(typeName.View(), m_allocator), core::Array<u8>(m_allocator)};
                // A payload that cannot be handed over costs only that section and a warning; the
                // load goes on unless the serializer has recorded an error as well.
                if (s.RawData(preserved.payload))
                {
                    core::Log(core::LogLevel::Warning, "Settings", "preserving unknown settings section '{}::{}'",
                              typeNamespace.View(), typeName.View());
                    m_preserved.PushBack(std::move(preserved));
                }
                else
                    core::Log(core::LogLevel::Warning, "Settings",
                              "dropping unknown settings section '{}::{}' (backend cannot preserve it)",
                              typeNamespace.View(), typeName.View());
            }
            s.EndSection();
            s.EndObject();
            // Stops at the first section that fails; the sections read before it stay in the
            // store.
            if (!s.Ok())
                return s.Error();
        }
        s.EndArray();
        return s.Ok() ? core::ErrorCode::Ok : s.Error();
    }

    core::ErrorCode SettingsStore::Save(core::Stream& destination, core::SerializerFactory&& factory)
    {
        core::UniquePtr<core::SerializerHandle> handle;
        Consumed consumed{handle, factory};
        if (!Open(handle, factory, destination, core::SerializeMode::Write))
            return core::ErrorCode::Internal;
        core::Serializer& s = *handle->serializer;
        if (!s.IsText())
        {
            u32 version = kFormatVersion;
            s.Key("formatVersion");
            s.Scalar(version);
        }
        s.Key("sections");
        // The count goes out ahead of the elements, so it has to cover both loops below: one live
        // object and one kept section give 2.
        u32 count = static_cast<u32>(m_sections.Size() + m_preserved.Size());
        s.BeginArray(count);
        for (auto& entry : m_sections)
        {
            core::ISerializable* object = entry.value.Get();
            const core::TypeInfo* type = object != nullptr ? object->GetType() : nullptr;
            if (type == nullptr)
            {
                // With the error set, the check before Finish returns, so the short array is never
                // finished into the destination.
                s.SetError(core::ErrorCode::Internal);
                break;
            }
            s.BeginObject();
            WideString typeNamespace(StringView(type->nameSpace != nullptr ? type->nameSpace : ""), m_allocator);
            WideString typeName(StringView(type->name != nullptr ? type->name : ""), m_allocator);
            s.Key("typeNamespace");
            s.String(typeNamespace);
            s.Key("typeName");
            s.String(typeName);
            s.BeginSection();
            s.DataVersions(*type);
            s.Key("payload");
            s.BeginObject();
            object->Serialize(s);
            s.EndObject();
            s.PopDataVersions();
            s.EndSection();
            s.EndObject();
        }
        for (PreservedSection& preserved : m_preserved)
        {
            s.BeginObject();
            s.Key("typeNamespace");
            s.String(preserved.typeNamespace);
            s.Key("typeName");
            s.String(preserved.typeName);
            s.BeginSection();
            // RawData takes a changeable array, as it serves reading too. Passing a copy keeps the
            // stored payload intact for a later Save.
            core::Array<u8> copy(preserved.payload);
            s.RawData(copy);
            s.EndSection();
            s.EndObject();
        }
        s.EndArray();
        // Finish must not run after an error. It can fail itself, which is why the state is tested
        // again after it.
        if (!s.Ok())
            return s.Error();
        handle->Finish(destination);
        return s.Ok() ? core::ErrorCode::Ok : s.Error();
    }
} // namespace settings
