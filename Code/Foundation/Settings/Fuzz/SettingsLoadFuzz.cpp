// Reads the input as a settings document in the XML and in the binary form into a store that
// knows SaveValues; whatever reads is written again, and the written document must read back with
// the same sections. The binary form must also write the same bytes again (the XML writer lays
// out text between elements anew on each pass, so the text form is compared by its sections).
#include "FuzzSupport.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/BinarySerializer.h"
#include "Settings/SaveValues.h"
#include "Settings/SettingsStore.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "round trip failed: %s\n", what);
        std::abort();
    }

    core::SerializerFactory Factory(bool text)
    {
        return text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                    : core::SerializerFactory(&core::BinarySerializerFactory);
    }

    core::ErrorCode Load(settings::SettingsStore& store, core::MemoryStream& stream, bool text)
    {
        return store.Load(stream, Factory(text), core::TypeRegistry::Get(), core::FactoryRegistry::Get());
    }

    // XML 1.0 has no form for control characters, so a text name holding one cannot come back the same.
    bool Representable(core::StringView name)
    {
        for (char c : name)
        {
            if (static_cast<u8>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
        }
        return true;
    }

    bool NamesRepresentable(const settings::SettingsStore& store)
    {
        for (const settings::PreservedSection& section : store.m_preserved)
        {
            if (!Representable(section.typeNamespace.View()) || !Representable(section.typeName.View()))
                return false;
        }
        return true;
    }

    void RoundTrip(const u8* data, size_t size, bool text)
    {
        core::MemoryStream source;
        source.Write(data, size);
        source.Seek(0, core::SeekOrigin::Begin);
        settings::SettingsStore store(*core::DefaultAllocator());
        if (Load(store, source, text) != core::ErrorCode::Ok)
            return;
        core::MemoryStream first;
        if (store.Save(first, Factory(text)) != core::ErrorCode::Ok || (text && !NamesRepresentable(store)))
            return;
        first.Seek(0, core::SeekOrigin::Begin);
        settings::SettingsStore again(*core::DefaultAllocator());
        Require(Load(again, first, text) == core::ErrorCode::Ok, "written document reads");
        Require(again.m_sections.Size() == store.m_sections.Size(), "same known sections");
        Require(again.m_preserved.Size() == store.m_preserved.Size(), "same preserved sections");
        for (usize i = 0; i < store.m_preserved.Size(); ++i)
            Require(again.m_preserved[i].typeName.View() == store.m_preserved[i].typeName.View(), "preserved name");
        if (text)
            return;
        core::MemoryStream second;
        Require(again.Save(second, Factory(text)) == core::ErrorCode::Ok, "second write");
        core::Span<const u8> a = first.Data();
        core::Span<const u8> b = second.Data();
        Require(a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0),
                "same bytes");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    settings::RegisterSettingsTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    RoundTrip(data, size, true);
    RoundTrip(data, size, false);
    return 0;
}
