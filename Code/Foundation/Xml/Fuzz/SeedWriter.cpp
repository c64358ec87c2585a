// Writes the Xml fuzz target's seed corpus with our own writer: XmlSeedWriter <dir>.
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& path, core::StringView text)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        bool ok = std::fwrite(text.Data(), 1, text.Size(), file) == text.Size();
        return std::fclose(file) == 0 && ok;
    }

    // Every kind of node, namespaces, references that need escaping and nesting.
    void BuildRich(xml::Document& document)
    {
        xml::Declaration* declaration = xml::New<xml::Declaration>(document.GetAllocator());
        document.AppendChild(declaration);
        document.AppendChild(document.CreateComment(" made by the seed writer "));
        document.AppendChild(document.CreateProcessingInstruction("style", "type=\"text/css\""));
        xml::Element* root = document.CreateElementNS("", "scene", "urn:example:scene");
        document.AppendChild(root);
        root->SetAttribute("xmlns", "urn:example:scene");
        root->SetAttribute("xmlns:m", "urn:example:meta");
        root->SetAttribute("name", "a \"quoted\" <name> & more\ttab\nline");
        root->SetAttributeNS("urn:example:meta", "m:id", "root");
        xml::Element* entity = document.CreateElement("entity");
        root->AppendChild(entity);
        entity->SetAttribute("id", "a");
        entity->AppendChild(document.CreateTextNode("text with < & > and unicode \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
        xml::Element* nested = entity;
        for (int i = 0; i < 6; ++i)
        {
            xml::Element* child = document.CreateElement("level");
            child->SetAttribute("depth", i % 2 == 0 ? "even" : "odd");
            nested->AppendChild(child);
            nested = child;
        }
        nested->AppendChild(document.CreateCDataSection("raw <data> & ]] stuff"));
        root->AppendChild(document.CreateElementNS("m", "note", "urn:example:meta"));
        root->AppendChild(document.CreateComment("tail"));
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: XmlSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/XmlParseFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;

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
        core::WideString compact;
        xml::WriteTo(document, compact, options);
        ok &= Save(dir + "/rich-compact.xml", compact.View());
    }
    if (!ok)
        std::fprintf(stderr, "XmlSeedWriter: cannot write the seeds\n");
    return ok ? 0 : 1;
}
