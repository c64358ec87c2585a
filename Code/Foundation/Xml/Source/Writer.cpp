#include "Xml/Writer.h"

namespace xml
{
    namespace
    {
        // Replacement texts; index 0 means "copy the byte unchanged".
        constexpr const char* kReplacements[] = {nullptr, "&#x9;", "&#xA;", "&#xD;", "&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};
        constexpr u8 kReplacementSizes[] = {0, 5, 5, 5, 6, 5, 6, 4, 4};

        struct EscapeTable
        {
            u8 attribute[256] = {};
            u8 text[256] = {};

            constexpr EscapeTable()
            {
                attribute[u8('\t')] = 1;
                attribute[u8('\n')] = 2;
                attribute[u8('\r')] = 3;
                attribute[u8('"')] = 4;
                attribute[u8('&')] = 5;
                attribute[u8('\'')] = 6;
                attribute[u8('<')] = 7;
                attribute[u8('>')] = 8;
                text[u8('&')] = 5;
                text[u8('<')] = 7;
                text[u8('>')] = 8;
            }
        };
        constexpr EscapeTable kEscapes;

        // Copies runs of plain bytes in one append each and replaces the bytes the table marks.
        void Escape(core::StringView text, core::WideString& out, const u8 (&table)[256])
        {
            const char* run = text.Data();
            const char* end = run + text.Size();
            for (const char* p = run; p != end; ++p)
            {
                u8 entry = table[static_cast<u8>(*p)];
                if (CORE_LIKELY(entry == 0))
                    continue;
                out.Append(run, static_cast<usize>(p - run));
                out.Append(kReplacements[entry], kReplacementSizes[entry]);
                run = p + 1;
            }
            out.Append(run, static_cast<usize>(end - run));
        }

        void AppendLiteral(core::WideString& out, core::StringView text)
        {
            out.Append(text.Data(), text.Size());
        }
    } // namespace

    void EscapeAttribute(core::StringView text, core::WideString& out)
    {
        Escape(text, out, kEscapes.attribute);
    }

    void EscapeText(core::StringView text, core::WideString& out)
    {
        Escape(text, out, kEscapes.text);
    }

    WriteOptions DefaultWriteOptions()
    {
        return WriteOptions();
    }

    // ---- Compact markup of each kind ----

    void Element::Write(core::WideString& out) const
    {
        out.AppendChar('<');
        out.Append(m_name.View());
        for (const Attribute* attribute : m_attributes)
        {
            out.AppendChar(' ');
            attribute->Write(out);
        }
        if (m_firstChild == nullptr)
        {
            AppendLiteral(out, "/>");
            return;
        }
        out.AppendChar('>');
        for (const Node* child = m_firstChild; child != nullptr; child = child->NextSibling())
            child->Write(out);
        AppendLiteral(out, "</");
        out.Append(m_name.View());
        out.AppendChar('>');
    }

    void Attribute::Write(core::WideString& out) const
    {
        out.Append(m_name.View());
        AppendLiteral(out, "=\"");
        EscapeAttribute(m_value.View(), out);
        out.AppendChar('"');
    }

    void Text::Write(core::WideString& out) const
    {
        EscapeText(m_data.View(), out);
    }

    void CData::Write(core::WideString& out) const
    {
        AppendLiteral(out, "<![CDATA[");
        out.Append(m_data.View());
        AppendLiteral(out, "]]>");
    }

    void Comment::Write(core::WideString& out) const
    {
        AppendLiteral(out, "<!--");
        out.Append(m_data.View());
        AppendLiteral(out, "-->");
    }

    void Declaration::Write(core::WideString& out) const
    {
        AppendLiteral(out, "<?xml version=\"");
        out.Append(m_version.View());
        out.AppendChar('"');
        if (!m_encoding.IsEmpty())
        {
            AppendLiteral(out, " encoding=\"");
            out.Append(m_encoding.View());
            out.AppendChar('"');
        }
        if (!m_standalone.IsEmpty())
        {
            AppendLiteral(out, " standalone=\"");
            out.Append(m_standalone.View());
            out.AppendChar('"');
        }
        AppendLiteral(out, "?>");
    }

    void ProcessingInstruction::Write(core::WideString& out) const
    {
        AppendLiteral(out, "<?");
        out.Append(m_target.View());
        if (!m_data.IsEmpty())
        {
            out.AppendChar(' ');
            out.Append(m_data.View());
        }
        AppendLiteral(out, "?>");
    }

    // ---- Writer ----

    Writer::Writer() : m_output(&m_buffer), m_options(DefaultWriteOptions()) {}

    Writer::Writer(const WriteOptions& options) : m_output(&m_buffer), m_options(options) {}

    Writer::Writer(core::WideString& output) : m_output(&output), m_options(DefaultWriteOptions()) {}

    Writer::Writer(core::WideString& output, const WriteOptions& options) : m_output(&output), m_options(options) {}

    void Writer::Clear()
    {
        m_output->Clear();
        m_depth = 0;
    }

    void Writer::WriteIndent()
    {
        if (m_options.compact || !m_options.indent)
            return;
        for (i32 i = 0; i < m_depth; ++i)
            AppendLiteral(*m_output, m_options.indentText);
    }

    void Writer::WriteNewline()
    {
        if (!m_options.compact)
            AppendLiteral(*m_output, m_options.newline);
    }

    void Writer::WriteDocument(const Document& document)
    {
        if (!m_options.omitDeclaration && document.Declaration() != nullptr)
        {
            document.Declaration()->Write(*m_output);
            WriteNewline();
        }
        for (const Node* child = document.FirstChild(); child != nullptr; child = child->NextSibling())
        {
            if (child->Kind() != NodeKind::Declaration)
                WriteNode(*child);
        }
    }

    void Writer::WriteNode(const Node& node)
    {
        switch (node.Kind())
        {
        case NodeKind::Element:
            WriteElement(static_cast<const Element&>(node));
            break;
        case NodeKind::Text:
            WriteIndent();
            EscapeText(static_cast<const xml::Text&>(node).Data(), *m_output);
            break;
        case NodeKind::CData:
        case NodeKind::Comment:
        case NodeKind::ProcessingInstruction:
            WriteIndent();
            node.Write(*m_output);
            break;
        case NodeKind::Declaration:
            node.Write(*m_output);
            break;
        case NodeKind::Document:
        case NodeKind::Attribute:
            break;
        }
    }

    void Writer::WriteElement(const Element& element)
    {
        core::WideString& out = *m_output;
        WriteIndent();
        out.AppendChar('<');
        out.Append(element.Name());
        for (const Attribute* attribute : element.Attributes())
        {
            out.AppendChar(' ');
            attribute->Write(out);
        }
        const Node* first = element.FirstChild();
        if (first == nullptr)
        {
            AppendLiteral(out, "/>");
            return;
        }
        out.AppendChar('>');
        bool isInline = first->NextSibling() == nullptr && (first->Kind() == NodeKind::Text || first->Kind() == NodeKind::CData);
        bool flat = isInline || m_options.compact;
        if (!flat)
            WriteNewline();
        ++m_depth;
        for (const Node* child = first; child != nullptr; child = child->NextSibling())
        {
            if (flat)
            {
                if (child->Kind() == NodeKind::Text || child->Kind() == NodeKind::CData)
                    child->Write(out);
                else
                    WriteNode(*child);
            }
            else
            {
                WriteNode(*child);
                WriteNewline();
            }
        }
        --m_depth;
        if (!flat)
            WriteIndent();
        AppendLiteral(out, "</");
        out.Append(element.Name());
        out.AppendChar('>');
    }

    void WriteTo(const Document& document, core::WideString& out, const WriteOptions& options)
    {
        Writer writer(out, options);
        writer.WriteDocument(document);
    }
} // namespace xml
