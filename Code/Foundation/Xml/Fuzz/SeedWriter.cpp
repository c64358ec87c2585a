// Writes the Xml fuzz targets' seed corpora with our own writers: XmlSeedWriter <dir>.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "FuzzAsset.h"
#include "FuzzRecord.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"
#include "Xml/XmlSerializer.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // Takes a view with its size rather than a C string; the result is what `main` folds into
    // `ok`.
    bool Save(const std::string& path, core::StringView text)
    {
        return fuzz::SaveSeed(path, text.Data(), text.Size());
    }

    // Every kind of node, namespaces, references that need escaping and nesting.
    void BuildRich(xml::Document& document)
    {
        // `Document` has no Create method for declarations, so `New` is called directly with the
        // document's own allocator. Appending the node passes ownership to the tree and records it
        // as the document's declaration.
        xml::Declaration* declaration = xml::New<xml::Declaration>(document.GetAllocator());
        document.AppendChild(declaration);
        document.AppendChild(document.CreateComment(" made by the seed writer "));
        document.AppendChild(document.CreateProcessingInstruction("style", "type=\"text/css\""));
        xml::Element* root = document.CreateElementNS("", "scene", "urn:example:scene");
        document.AppendChild(root);
        // The element already carries its namespace name from `CreateElementNS`; setting `xmlns`
        // as an attribute also registers the declaration, so prefix and namespace lookups can find
        // it.
        root->SetAttribute("xmlns", "urn:example:scene");
        root->SetAttribute("xmlns:m", "urn:example:meta");
        root->SetAttribute("name", "a \"quoted\" <name> & more\ttab\nline");
        // The argument order differs from `CreateElementNS`: here the namespace name comes first
        // and the prefix is part of the qualified name.
        root->SetAttributeNS("urn:example:meta", "m:id", "root");
        xml::Element* entity = document.CreateElement("entity");
        root->AppendChild(entity);
        // XmlParseFuzz looks up the id "a" in each document it accepts, so this element gives that
        // lookup a match.
        entity->SetAttribute("id", "a");
        // The escaped bytes are UTF-8 sequences of two, three and four bytes.
        entity->AppendChild(document.CreateTextNode("text with < & > and unicode \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
        xml::Element* nested = entity;
        for (int i = 0; i < 6; ++i)
        {
            xml::Element* child = document.CreateElement("level");
            child->SetAttribute("depth", i % 2 == 0 ? "even" : "odd");
            nested->AppendChild(child);
            // Each level goes inside the previous one, so after the loop `nested` is the sixth and
            // innermost level, with depth "odd" (i = 5).
            nested = child;
        }
        // CDATA is written as stored, so the data may hold "]]" but not "]]>", which would end the
        // section early.
        nested->AppendChild(document.CreateCDataSection("raw <data> & ]] stuff"));
        root->AppendChild(document.CreateElementNS("m", "note", "urn:example:meta"));
        root->AppendChild(document.CreateComment("tail"));
    }
} // namespace

// Returns 0 when every seed was written and checked, 1 on a failure and 2 on wrong usage.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: XmlSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/XmlParseFuzz";
    std::error_code error;
    // An existing directory is not an error, so the tool can run again over the same corpus.
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;

    // `&=` does not short-circuit: after one seed fails the later ones are still attempted, and
    // the failure stays recorded.
    bool ok = true;
    {
        xml::Document document(core::DefaultAllocator());
        document.AppendChild(document.CreateElement("empty"));
        core::WideString out;
        document.WriteTo(out);
        ok &= Save(dir + "/empty.xml", out.View());
    }
    {
        xml::Document document(core::DefaultAllocator());
        BuildRich(document);
        core::WideString pretty;
        document.WriteTo(pretty);
        ok &= Save(dir + "/rich.xml", pretty.View());
        xml::WriteOptions options = xml::DefaultWriteOptions();
        options.compact = true;
        // `WriteTo` appends to its output, so the second layout of the same tree needs its own
        // string.
        core::WideString compact;
        xml::WriteTo(document, compact, options);
        ok &= Save(dir + "/rich-compact.xml", compact.View());
    }
    std::string serializerDir = std::string(argv[1]) + "/XmlSerializerFuzz";
    std::filesystem::create_directories(serializerDir, error);
    if (error)
        return 1;
    for (int variant = 0; variant < 3; ++variant)
    {
        // Variant 0 stays as sampled; variants 1 and 2 also get the raw elements.
        fuzz::FuzzRecord record = fuzz::SampleRecord(variant);
        // Raw data put back into the "extra" object: elements a newer writer left there.
        if (variant > 0)
        {
            const char* raw = "<i32 name=\"later\">5</i32><object name=\"more\"><string name=\"s\">x</string></object>";
            for (const char* c = raw; *c != '\0'; ++c)
                record.rest.PushBack(static_cast<u8>(*c));
        }
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
        record.Serialize(*handle->serializer);
        ok &= handle->serializer->Ok();
        handle->Finish(stream);
        // `bytes` is a view of data held by `stream`, so the read-back uses a second stream and
        // leaves this one alone until the seed is saved.
        core::Span<const u8> bytes = stream.Data();
        // A seed must read back whole, or it would start the fuzzer off the main path.
        core::MemoryStream check;
        check.Write(bytes.Data(), bytes.Size());
        // Writing leaves the position at the end; reading has to start from the first byte.
        check.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(check, core::SerializeMode::Read);
        fuzz::FuzzRecord back;
        back.Serialize(*reader->serializer);
        ok &= reader->serializer->Ok() && back.name == record.name;
        ok &= Save(serializerDir + "/record-" + std::to_string(variant) + ".xml",
                   core::StringView(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
    }
    // Asset documents written by the catalogs' own WriteDocument, in both forms.
    std::string assets = std::string(argv[1]) + "/AssetEnvelopeFuzz";
    std::filesystem::create_directories(assets, error);
    if (error)
        return 1;
    // Mounted on the same directory that the rename below addresses by path; declared outside the
    // loop because each catalog is given a pointer to it.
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
            // The null test comes first, so a document that failed to open counts as a failure
            // without being dereferenced.
            ok &= document && core::ReadEnvelope(*catalog.entry, *document, true).HasValue();
            // WriteDocument writes "Fuzz" with the extension; keep each variant under its own name.
            std::string ext = text ? ".xasset" : ".rasset";
            // Both variants are first written as "Fuzz.xasset", then moved to "asset-0.xasset" and
            // "asset-1.xasset"; without the move the second would take the first one's name. The
            // ".rasset" pass does the same, giving four files.
            std::filesystem::rename(assets + "/Fuzz" + ext, assets + "/asset-" + std::to_string(variant) + ext, error);
            ok &= !error;
        }
    }

    if (!ok)
        std::fprintf(stderr, "XmlSeedWriter: cannot write the seeds\n");
    return ok ? 0 : 1;
}
