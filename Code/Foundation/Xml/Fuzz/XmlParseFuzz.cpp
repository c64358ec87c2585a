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

    // Whether two trees have the same shape and the same line on every node and attribute.
    bool SameLines(const xml::Node& a, const xml::Node& b)
    {
        if (a.Kind() != b.Kind() || a.Line() != b.Line())
            return false;
        if (a.Kind() == xml::NodeKind::Element)
        {
            const auto& first = static_cast<const xml::Element&>(a).Attributes();
            const auto& second = static_cast<const xml::Element&>(b).Attributes();
            if (first.Size() != second.Size())
                return false;
            for (usize i = 0; i < first.Size(); ++i)
            {
                if (first[i]->Line() != second[i]->Line())
                    return false;
            }
        }
        const xml::Node* x = a.FirstChild();
        const xml::Node* y = b.FirstChild();
        for (; x != nullptr && y != nullptr; x = x->NextSibling(), y = y->NextSibling())
        {
            if (!SameLines(*x, *y))
                return false;
        }
        return x == nullptr && y == nullptr;
    }

    // A text without CR has its lines counted as the parse goes; the same text with a CR after
    // the root (white space there) has them counted from the start of the text instead. Both
    // must give every element and attribute the same line.
    void CheckLines(core::StringView text, const xml::ParseOptions& options, const xml::Document& document)
    {
        for (usize i = 0; i < text.Size(); ++i)
        {
            if (text.Data()[i] == '\r')
                return;
        }
        core::WideString withCR;
        withCR.Append(text.Data(), text.Size());
        withCR.Append("\r", 1);
        xml::Document again(core::DefaultAllocator());
        if (again.Parse(withCR.View(), options) != xml::ParseStatus::Ok)
            return;
        CORE_ASSERT_MSG(SameLines(document, again), "Lines differ between the two ways of counting");
    }

    void ParseOnce(core::StringView text, const xml::ParseOptions& options)
    {
        xml::Document document(core::DefaultAllocator());
        xml::ParseStatus status = document.Parse(text, options);
        (void)xml::StatusText(status);
        if (status != xml::ParseStatus::Ok)
            return;
        CheckLines(text, options, document);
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
