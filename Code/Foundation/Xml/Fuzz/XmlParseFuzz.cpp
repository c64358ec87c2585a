// Parses the input as XML with the default options and with every option on, walks the tree,
// writes it back in both layouts and parses what was written.
#include "FuzzSupport.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"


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

    // The writer writes names, comments, CDATA and declaration values as stored without checking
    // well-formedness, so the output of an accepted document need not parse again: only the
    // parse itself is exercised.
    void Reparse(core::StringView written, const xml::ParseOptions& options)
    {
        xml::Document again(core::DefaultAllocator());
        (void)again.Parse(written, options);
        (void)again.ErrorLine();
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
        Reparse(pretty.View(), options);

        xml::WriteOptions compactOptions = xml::DefaultWriteOptions();
        compactOptions.compact = true;
        core::WideString compact;
        xml::WriteTo(document, compact, compactOptions);
        Reparse(compact.View(), options);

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
