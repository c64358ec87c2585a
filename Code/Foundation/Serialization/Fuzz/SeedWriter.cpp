// Writes the Serialization fuzz targets' seed corpora with our own writers: SerializationSeedWriter <dir>.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "FuzzAsset.h"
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
    // Asset documents written by the catalogs' own WriteDocument, in both forms.
    std::string assets = std::string(argv[1]) + "/AssetEnvelopeFuzz";
    std::filesystem::create_directories(assets, error);
    if (error)
        return 1;
    core::DirectoryFileSystem mount{core::StringView(assets.c_str())};
    for (bool text : {true, false})
    {
        fuzz::FuzzCatalog catalog(&mount, text);
        for (int variant = 0; variant < 2; ++variant)
        {
            core::Ref<fuzz::FuzzAsset> asset = core::MakeRef<fuzz::FuzzAsset>(core::DefaultAllocator());
            asset->record = fuzz::SampleRecord(variant);
            asset->source = core::StringView(variant == 0 ? "" : "Assets/Source/fuzz.png");
            catalog.entry->SetSource(core::StringView(""));
            core::ErrorCode written = catalog.entry->WriteDocument(*asset);
            ok &= written == core::ErrorCode::Ok;
            // A seed must load back whole through the envelope reader.
            core::UniquePtr<core::Stream> document = catalog.entry->Open();
            ok &= document && core::ReadEnvelope(*catalog.entry, *document, true).HasValue();
            // WriteDocument writes "Fuzz" with the extension; keep each variant under its own name.
            std::string ext = text ? ".xasset" : ".rasset";
            std::filesystem::rename(assets + "/Fuzz" + ext, assets + "/asset-" + std::to_string(variant) + ext, error);
            ok &= !error;
        }
    }

    if (!ok)
        std::fprintf(stderr, "SerializationSeedWriter: cannot write the seeds\n");
    return ok ? 0 : 1;
}
