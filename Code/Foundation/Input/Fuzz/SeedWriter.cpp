// Writes the Input fuzz target's seed corpus with our own writers: InputSeedWriter <dir>.
#include "Core/IO/Stream.h"
#include "InputMapSample.h"
#include "SeedFiles.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <filesystem>
#include <string>

// Returns 2 for a wrong argument count and 1 when the directory, a serializer or a save fails.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: InputSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/InputMapFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;
    // Failures accumulate here instead of ending the run, so one bad seed does not stop the others
    // from being written.
    bool ok = true;
    input::InputMapResource empty;
    input::InputMapResource sample;
    fuzz::FillSampleMap(sample);
    // Numbers the file names: map-0 holds the empty map and map-1 the sample, each as .bin and
    // .xml.
    int n = 0;
    for (input::InputMapResource* map : {&empty, &sample})
    {
        core::MemoryStream binary;
        core::BinarySerializer writer(&binary, core::SerializeMode::Write);
        map->Serialize(writer);
        // The short circuit saves the bytes only when the writer reports no error.
        ok &= writer.Ok() && fuzz::SaveSeed(dir + "/map-" + std::to_string(n) + ".bin", binary.Data().Data(),
                                            binary.Data().Size());
        core::MemoryStream text;
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(text, core::SerializeMode::Write);
        ok &= handle && handle->serializer != nullptr;
        if (handle && handle->serializer != nullptr)
        {
            map->Serialize(*handle->serializer);
            // Finish gets the stream before its bytes are read for saving.
            handle->Finish(text);
            ok &= fuzz::SaveSeed(dir + "/map-" + std::to_string(n) + ".xml", text.Data().Data(), text.Data().Size());
        }
        ++n;
    }
    return ok ? 0 : 1;
}
