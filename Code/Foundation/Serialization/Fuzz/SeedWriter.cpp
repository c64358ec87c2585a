// Writes the Serialization fuzz targets' seed corpora with our own writers: SerializationSeedWriter <dir>.
#include "FuzzRecord.h"
#include "Serialization/BinarySerializer.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& path, core::Span<const u8> bytes)
    {
        return fuzz::SaveSeed(path, bytes.Data(), bytes.Size());
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: SerializationSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/BinarySerializerFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;

    bool ok = true;
    for (int variant = 0; variant < 3; ++variant)
    {
        fuzz::FuzzRecord record = fuzz::SampleRecord(variant);
        // Raw data put back into the "extra" object: bytes a newer writer left there.
        for (int k = 0; k < variant * 6; ++k)
            record.rest.PushBack(static_cast<u8>(k));
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        record.Serialize(writer);
        ok &= writer.Ok();
        // A seed must read back whole, or it would start the fuzzer off the main path.
        core::MemoryStream check;
        check.Write(stream.Data().Data(), stream.Data().Size());
        check.Seek(0, core::SeekOrigin::Begin);
        fuzz::FuzzRecord back;
        core::BinarySerializer reader(&check, core::SerializeMode::Read);
        back.Serialize(reader);
        ok &= reader.Ok() && back.rest.Size() == record.rest.Size();
        ok &= Save(dir + "/record-" + std::to_string(variant) + ".bin", stream.Data());
    }
    if (!ok)
        std::fprintf(stderr, "SerializationSeedWriter: cannot write the seeds\n");
    return ok ? 0 : 1;
}
