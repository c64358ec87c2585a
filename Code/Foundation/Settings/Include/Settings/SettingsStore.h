#pragma once
// The settings document: one reflected settings object per type (a section), read and written
// as one document through a serializer the caller's factory makes. Sections of types this
// program does not know are kept as raw content and written back unchanged.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "Core/Object.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Serialization/Serializer.h"

namespace core
{
    class Stream;
    class TypeRegistry;
    class FactoryRegistry;
} // namespace core

namespace settings
{
    using core::StringView;
    using core::WideString;

    // A section whose type is unknown here: its type's names and its raw content as read.
    struct PreservedSection
    {
        WideString typeNamespace;
        WideString typeName;
        core::Array<u8> payload;
    };

    // The sections of one settings file; one thread at a time.
    class SettingsStore
    {
    public:
        explicit SettingsStore(core::Allocator& allocator);

        // Reads a document into the store (sections absent from it stay); the factory is consumed.
        // Ok, Internal without a serializer, NotSupported for another binary format version or
        // section data versions, else the serializer's first error.
        core::ErrorCode Load(core::Stream& source, core::SerializerFactory&& factory, core::TypeRegistry& types,
                             core::FactoryRegistry& factories);
        // Writes every section, then every preserved one; nothing reaches the destination on an
        // error. The factory is consumed.
        core::ErrorCode Save(core::Stream& destination, core::SerializerFactory&& factory);

        core::Allocator& GetAllocator() const { return *m_allocator; }

        // Sections by the type id of their object's type.
        core::HashMap<u64, core::Ref<core::ISerializable>> m_sections;
        // Unknown sections in the order they were read.
        core::Array<PreservedSection> m_preserved;

    private:
        core::Allocator* m_allocator;
    };
} // namespace settings
