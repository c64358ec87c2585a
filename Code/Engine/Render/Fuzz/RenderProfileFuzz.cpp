// Reads the input as a profile asset document (byte 0: even binary, odd XML; then the envelope)
// through a catalog and the three profile factories, then writes what loaded back both ways.
#include "FuzzSupport.h"
#include "RenderFuzz.h"
#include "SeedFiles.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
    std::string& Folder()
    {
        // Built on first use and kept for the whole process: the initializer fills it, and each
        // input and the exit handler read it. It stays empty when no folder could be made.
        static std::string folder;
        return folder;
    }

    template <class Source>
    void WriteBack(Source& source)
    {
        // Both outputs are dropped. The point is to run the write path over whatever settings the
        // input produced, in binary and then in XML.
        core::MemoryStream binary;
        core::BinarySerializer writer(&binary, core::SerializeMode::Write);
        source.Serialize(writer);
        xml::XmlSerializer text(core::DefaultAllocator());
        source.Serialize(text);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    render::RegisterRenderTypes();
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/renderprofilefuzz-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
    {
        Folder() = pattern;
        // The assignment above has already constructed the static string, so at exit this handler
        // runs before the string is destroyed.
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(Folder(), error);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1 || Folder().empty())
        return 0;
    bool text = (data[0] & 1) != 0;
    const char* extension = text ? ".xasset" : ".basset";
    // The folder outlives a single input, so a document in the other encoding may remain from an
    // earlier one. An odd input after an even one deletes p.basset and then writes p.xasset.
    std::string other = Folder() + "/p" + (text ? ".basset" : ".xasset");
    std::remove(other.c_str());
    if (!fuzz::SaveSeed(Folder() + "/p" + extension, data + 1, size - 1))
        return 0;
    core::DirectoryFileSystem files(core::StringView(Folder().c_str()));
    core::SerializerFactory factory(text ? &xml::XmlSerializerFactory : &core::BinarySerializerFactory);
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, std::move(factory), extension,
                               core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    core::AssetEntry* entry = catalog.FindByPath("p");
    if (entry == nullptr)
        return 0;
    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    render::EnvironmentProfileFactory environment(core::DefaultAllocator());
    render::PostProcessProfileFactory post(core::DefaultAllocator());
    render::RenderQualityLevelFactory quality(core::DefaultAllocator());
    // Each factory gets the same entry, whatever type the document names; the casts decide which
    // results are written back. The factories return products, so the settings are copied into a
    // fresh source that can be serialized.
    core::Ref<core::RefCounted> loaded = environment.Load(manager, *entry);
    if (auto* profile = core::Cast<render::EnvironmentProfile>(loaded.Get()))
    {
        render::EnvironmentProfileSource source;
        source.settings = profile->settings;
        WriteBack(source);
    }
    // Reassigning releases the previous product, which is why its raw pointer stays inside the
    // block above.
    loaded = post.Load(manager, *entry);
    if (auto* profile = core::Cast<render::PostProcessProfile>(loaded.Get()))
    {
        render::PostProcessProfileSource source;
        source.settings = profile->settings;
        WriteBack(source);
    }
    loaded = quality.Load(manager, *entry);
    if (auto* level = core::Cast<render::RenderQualityLevel>(loaded.Get()))
    {
        render::RenderQualitySource source;
        source.settings = level->settings;
        WriteBack(source);
    }
    return 0;
}
