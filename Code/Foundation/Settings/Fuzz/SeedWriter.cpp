// Writes the settings fuzz target's seeds with our own writers: SettingsSeedWriter <dir>.
#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "Settings/SaveValues.h"
#include "Settings/SettingsStore.h"
#include "Xml/XmlSerializer.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    settings::SettingsStore& Filled(settings::SettingsStore& store)
    {
        // One value of each of the five known kinds, so both seeds reach every branch that reads a
        // known kind.
        core::Ref<settings::SaveValues> values = core::MakeRef<settings::SaveValues>(core::DefaultAllocator());
        values->SetInt("score", 1200);
        values->SetFloat("volume", 0.75f);
        values->SetBool("tutorialDone", true);
        values->SetText("name", "Ada");
        const f32 spawn[3] = {1.0f, 0.0f, -4.5f};
        values->SetFloats("spawn", core::Span<const f32>(spawn, 3));
        store.m_sections.InsertOrAssign(core::TypeInfoOf<settings::SaveValues>()->id,
                                        core::Ref<core::ISerializable>(values.Get()));
        // RegisterSettingsTypes does not register this type, so loading the seed takes the path
        // that preserves unknown sections.
        settings::PreservedSection unknown{core::WideString("rtti::foo"), core::WideString("Bar"), core::Array<u8>()};
        // The raw content is written as XML elements, and the same bytes go into the binary seed
        // as well.
        const char raw[] = "<array name=\"dataVersions\" count=\"0\"/><object name=\"payload\"><i32 name=\"x\">7</i32></object>";
        // Stopping at the terminating zero keeps it out of the payload, which sizeof(raw) would
        // have included.
        for (const char* c = raw; *c != '\0'; ++c)
            unknown.payload.PushBack(static_cast<u8>(*c));
        store.m_preserved.PushBack(std::move(unknown));
        return store;
    }

    bool Write(const std::string& path, bool text)
    {
        settings::SettingsStore store(*core::DefaultAllocator());
        core::MemoryStream stream;
        // Each serializer function is wrapped explicitly so that both branches of the conditional
        // have the same type.
        core::SerializerFactory factory = text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                                               : core::SerializerFactory(&core::BinarySerializerFactory);
        if (Filled(store).Save(stream, std::move(factory)) != core::ErrorCode::Ok)
            return false;
        core::Span<const u8> bytes = stream.Data();
        return fuzz::SaveSeed(path, bytes.Data(), bytes.Size());
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: SettingsSeedWriter <dir>\n");
        return 2;
    }
    settings::RegisterSettingsTypes();
    std::string dir = std::string(argv[1]) + "/SettingsLoadFuzz";
    // A directory that already exists is accepted; other failures throw, as no error_code is
    // passed.
    std::filesystem::create_directories(dir);
    // The second seed is not attempted once the first fails. The exit code is 1 for a failed seed
    // and 2 for wrong arguments.
    bool ok = Write(dir + "/save.xml", true) && Write(dir + "/save.bin", false);
    return ok ? 0 : 1;
}
