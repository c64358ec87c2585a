// Parses the input as XML with the default options and with every option on, walks the tree and
// writes it back; what the parser accepted and the writer wrote must parse again.
#include "FuzzSupport.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // Touches every node and attribute the way a reader of the tree would. Parsed trees are depth
    // capped by the parser, so the recursion is bounded.
    void Walk(const xml::Node& node, core::WideString& scratch)
    {
        scratch.Clear();
        node.Value(scratch);
        if (node.Kind() == xml::NodeKind::Element)
        {
            const auto& element = static_cast<const xml::Element&>(node);
            for (const xml::Attribute* attribute : element.Attributes())
            {
                (void)element.GetAttributeNodeNS(attribute->NamespaceURI(), attribute->LocalName());
                (void)element.LookupNamespaceURI(attribute->Prefix());
            }
            (void)element.LookupPrefix(element.NamespaceURI());
        }
        for (const xml::Node* child = node.FirstChild(); child != nullptr; child = child->NextSibling())
            Walk(*child, scratch);
    }

    void RequireReparse(core::StringView written, const xml::ParseOptions& options)
    {
        xml::Document again(core::DefaultAllocator());
        xml::ParseStatus status = again.Parse(written, options);
        if (status != xml::ParseStatus::Ok)
        {
            std::fprintf(stderr, "written document does not parse (%.*s at %u:%u):\n%.*s\n",
                         static_cast<int>(xml::StatusText(status).Size()), xml::StatusText(status).Data(),
                         again.ErrorLine(), again.ErrorColumn(), static_cast<int>(written.Size()), written.Data());
            std::abort();
        }
    }

    void ParseOnce(core::StringView text, const xml::ParseOptions& options)
    {
        xml::Document document(core::DefaultAllocator());
        xml::ParseStatus status = document.Parse(text, options);
        (void)xml::StatusText(status);
        if (status != xml::ParseStatus::Ok)
            return;
        core::WideString scratch;
        Walk(document, scratch);
        core::Array<xml::Element*> elements(core::DefaultAllocator());
        document.GetElementsByTagName(core::StringView(""), elements);
        (void)document.GetElementById(core::StringView("a"));

        core::WideString pretty;
        document.WriteTo(pretty);
        RequireReparse(pretty.View(), options);

        xml::WriteOptions compactOptions = xml::DefaultWriteOptions();
        compactOptions.compact = true;
        core::WideString compact;
        xml::WriteTo(document, compact, compactOptions);
        RequireReparse(compact.View(), options);

        // A second parse into the same document reuses its node arena.
        (void)document.Parse(compact.View(), options);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::StringView text(reinterpret_cast<const char*>(data), size);
    ParseOnce(text, xml::ParseOptions{});
    xml::ParseOptions all;
    all.keepWhitespaceText = true;
    all.skipComments = true;
    all.skipProcessingInstructions = true;
    ParseOnce(text, all);
    return 0;
}
