// Writes the render fuzz targets' seed corpora with our own writers: RenderSeedWriter <dir>.
#include "RenderFuzz.h"
#include "SeedFiles.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/SceneDocument.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    // Creates missing parent folders too; a folder that already exists is no error. Failures come
    // back as false, not as exceptions from the folder creation.
    bool Save(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
    {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return !error && fuzz::SaveSeed(dir + "/" + name, bytes.data(), bytes.size());
    }

    bool SceneSeeds(const std::string& dir)
    {
        scene::Scene scene(core::DefaultAllocator(), "seed");
        render::RenderModule::AddSceneSystems(&scene);
        renderfuzz::FillSampleScene(scene);
        core::MemoryStream binary;
        core::WideString out;
        renderfuzz::WriteBothEncodings(scene, binary, out);
        // No selector byte goes in front, unlike the profile seeds: the scene target hands its
        // whole input to the document reader.
        std::vector<u8> binaryBytes(binary.Data().Data(), binary.Data().Data() + binary.Data().Size());
        std::vector<u8> textBytes(out.CStr(), out.CStr() + out.Size());
        return Save(dir, "scene.bin", binaryBytes) && Save(dir, "scene.xml", textBytes);
    }

    // One profile document in the encoding, written through a catalog as an asset would be.
    std::vector<u8> ProfileSeed(const std::string& folder, core::ISerializable& document, bool text)
    {
        std::error_code error;
        // Every call shares one scratch folder and the asset name "p", so the previous document is
        // cleared first.
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(folder, error);
        core::DirectoryFileSystem files(core::StringView(folder.c_str()));
        const char* extension = text ? ".xasset" : ".basset";
        core::SerializerFactory factory(text ? &xml::XmlSerializerFactory : &core::BinarySerializerFactory);
        core::AssetCatalog catalog(core::DefaultAllocator(), &files, std::move(factory), extension,
                                   core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetEntry* entry = catalog.Root().CreateAsset("p", *document.GetType());
        // An empty result means failure; a written document yields at least its selector byte.
        if (entry == nullptr || entry->WriteDocument(document) != core::ErrorCode::Ok)
            return {};
        std::ifstream file(folder + "/p" + extension, std::ios::binary);
        // The profile target tests the low bit of this byte and skips it: 1 leads it to .xasset
        // and the XML serializer, 0 to .basset and the binary one.
        std::vector<u8> bytes = {static_cast<u8>(text ? 1 : 0)};
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return bytes;
    }

    bool ProfileSeeds(const std::string& dir, const std::string& scratch)
    {
        render::EnvironmentProfileSource environment;
        environment.settings.skyTexture.SetId(renderfuzz::Id(3));
        environment.settings.skyMode = render::SkyMode::Cubemap;
        render::PostProcessProfileSource post;
        post.settings.gradingLut.SetId(renderfuzz::Id(4));
        render::RenderQualitySource quality;
        // Runs parallel to the names below, so both must keep the same order and length. The
        // quality document goes out with its default settings.
        core::ISerializable* documents[] = {&environment, &post, &quality};
        const char* names[] = {"environment", "post", "quality"};
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            for (bool text : {false, true})
            {
                std::vector<u8> bytes = ProfileSeed(scratch, *documents[i], text);
                // Gives six files, from environment.bin to quality.xml. After a failure nothing
                // more is saved, though the remaining documents are still built.
                ok = ok && !bytes.empty() && Save(dir, std::string(names[i]) + (text ? ".xml" : ".bin"), bytes);
            }
        return ok;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: RenderSeedWriter <dir>\n");
        return 2;
    }
    render::RegisterRenderTypes();
    std::string root = argv[1];
    // Lies beside the two corpus folders, not inside them, so its files never mix with the seeds.
    std::string scratch = root + "/.render-scratch";
    bool ok = SceneSeeds(root + "/RenderSceneFuzz") && ProfileSeeds(root + "/RenderProfileFuzz", scratch);
    std::error_code error;
    // Runs after a failure as well, and its own error is ignored: the exit code reports only
    // whether the seeds were written.
    std::filesystem::remove_all(scratch, error);
    return ok ? 0 : 1;
}
