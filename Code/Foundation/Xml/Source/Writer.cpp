#include "Xml/Writer.h"

#include "Core/Memory/CopyBytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml
{
    // Gathers small fragments of markup and hands them to the output string in large appends; what
    // it holds reaches the string at Flush and when it goes away.
    class WriterSink
    {
    public:
        explicit WriterSink(core::WideString& out) : m_out(out) {}
        WriterSink(const WriterSink&) = delete;
        WriterSink& operator=(const WriterSink&) = delete;
        ~WriterSink() { Flush(); }

        CORE_FORCEINLINE void Put(const char* data, usize size)
        {
            if (CORE_UNLIKELY(size > kCapacity - m_size))
            {
                Flush();
                if (size > kCapacity)
                {
                    m_out.Append(data, size);
                    return;
                }
            }
            Copy(m_buffer + m_size, data, size);
            m_size += size;
        }
        CORE_FORCEINLINE void Put(core::StringView text) { Put(text.Data(), text.Size()); }
        CORE_FORCEINLINE void Put(char c)
        {
            if (CORE_UNLIKELY(m_size == kCapacity))
                Flush();
            m_buffer[m_size++] = c;
        }
        // `count` copies of `c`; up to sixteen with two word stores (the buffer past the bytes
        // written is free, so the stores may run over).
        CORE_FORCEINLINE void PutRepeated(char c, usize count)
        {
            if (CORE_LIKELY(count <= 16 && kCapacity - m_size >= 16))
            {
                u64 pattern = 0x0101010101010101ull * static_cast<u8>(c);
                std::memcpy(m_buffer + m_size, &pattern, 8);
                std::memcpy(m_buffer + m_size + 8, &pattern, 8);
                m_size += count;
                return;
            }
            for (usize i = 0; i < count; ++i)
                Put(c);
        }
        void Flush()
        {
            if (m_size != 0)
                m_out.Append(m_buffer, m_size);
            m_size = 0;
        }
        core::WideString& Output() { return m_out; }

    private:
        // Most fragments are a few bytes long: copy them inline instead of calling memcpy.
        static CORE_FORCEINLINE void Copy(char* to, const char* from, usize size)
        {
            if (size <= 24)
                core::CopyShortBytes(to, from, size);
            else
                std::memcpy(to, from, size);
        }

        static constexpr usize kCapacity = 8192;
        core::WideString& m_out;
        usize m_size = 0;
        char m_buffer[kCapacity];
    };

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

#if defined(__SSE2__)
        // Bit i set when byte i of the sixteen at `p` is one of the given bytes.
        template <char... Bytes>
        CORE_FORCEINLINE u32 MatchMask(const char* p)
        {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hits = _mm_setzero_si128();
            ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Bytes)))), ...);
            return static_cast<u32>(_mm_movemask_epi8(hits));
        }
#endif

        // Copies runs of plain bytes whole and replaces the bytes the table marks; `Bytes` are the
        // bytes the table marks, used to skip sixteen plain bytes at a time.
        template <char... Bytes>
        void Escape(core::StringView text, WriterSink& sink, const u8 (&table)[256])
        {
            const char* run = text.Data();
            const char* end = run + text.Size();
            const char* p = run;
            for (;;)
            {
#if defined(__SSE2__)
                while (end - p >= 16)
                {
                    u32 mask = MatchMask<Bytes...>(p);
                    if (mask != 0)
                    {
                        p += __builtin_ctz(mask);
                        break;
                    }
                    p += 16;
                }
#endif
                while (p != end && table[static_cast<u8>(*p)] == 0)
                    ++p;
                if (p == end)
                    break;
                u8 entry = table[static_cast<u8>(*p)];
                sink.Put(run, static_cast<usize>(p - run));
                sink.Put(kReplacements[entry], kReplacementSizes[entry]);
                run = ++p;
            }
            sink.Put(run, static_cast<usize>(end - run));
        }

        void EscapeAttributeValue(core::StringView text, WriterSink& sink)
        {
            Escape<'\t', '\n', '\r', '"', '&', '\'', '<', '>'>(text, sink, kEscapes.attribute);
        }

        void EscapeTextData(core::StringView text, WriterSink& sink)
        {
            Escape<'&', '<', '>'>(text, sink, kEscapes.text);
        }

        void WriteCompact(const Node& node, WriterSink& sink);

        void WriteAttribute(const Attribute& attribute, WriterSink& sink)
        {
            sink.Put(attribute.Name());
            sink.Put("=\"", 2);
            EscapeAttributeValue(attribute.GetValue(), sink);
            sink.Put('"');
        }

        // "<", the name and the attributes of a start tag.
        void WriteStartTag(const Element& element, WriterSink& sink)
        {
            sink.Put('<');
            sink.Put(element.Name());
            for (const Attribute* attribute : element.Attributes())
            {
                sink.Put(' ');
                WriteAttribute(*attribute, sink);
            }
        }

        void WriteEndTag(const Element& element, WriterSink& sink)
        {
            sink.Put("</", 2);
            sink.Put(element.Name());
            sink.Put('>');
        }

        void WriteCData(core::StringView data, WriterSink& sink)
        {
            sink.Put("<![CDATA[", 9);
            sink.Put(data);
            sink.Put("]]>", 3);
        }

        void WriteDeclaration(const Declaration& declaration, WriterSink& sink)
        {
            sink.Put("<?xml version=\"", 15);
            sink.Put(declaration.Version());
            sink.Put('"');
            if (!declaration.Encoding().IsEmpty())
            {
                sink.Put(" encoding=\"", 11);
                sink.Put(declaration.Encoding());
                sink.Put('"');
            }
            if (!declaration.Standalone().IsEmpty())
            {
                sink.Put(" standalone=\"", 13);
                sink.Put(declaration.Standalone());
                sink.Put('"');
            }
            sink.Put("?>", 2);
        }

        void WriteProcessingInstruction(const ProcessingInstruction& instruction, WriterSink& sink)
        {
            sink.Put("<?", 2);
            sink.Put(instruction.Target());
            if (!instruction.Data().IsEmpty())
            {
                sink.Put(' ');
                sink.Put(instruction.Data());
            }
            sink.Put("?>", 2);
        }

        void WriteCompactLeaf(const Node& node, WriterSink& sink);

        // The compact markup of any node (the Write slot of every kind but the document). The tree
        // is walked without recursion: a tree built in code may nest deeper than any stack.
        void WriteCompact(const Node& top, WriterSink& sink)
        {
            const Node* node = &top;
            for (;;)
            {
                if (node->Kind() == NodeKind::Element)
                {
                    const auto& element = static_cast<const Element&>(*node);
                    WriteStartTag(element, sink);
                    if (element.HasChildren())
                    {
                        sink.Put('>');
                        node = element.FirstChild();
                        continue;
                    }
                    sink.Put("/>", 2);
                }
                else
                {
                    WriteCompactLeaf(*node, sink);
                }
                // Up to the next sibling, closing every element whose last child is done.
                for (;;)
                {
                    if (node == &top)
                        return;
                    if (node->NextSibling() != nullptr)
                    {
                        node = node->NextSibling();
                        break;
                    }
                    node = node->Parent();
                    WriteEndTag(static_cast<const Element&>(*node), sink);
                }
            }
        }

        // The compact markup of a node that is not an element.
        void WriteCompactLeaf(const Node& node, WriterSink& sink)
        {
            switch (node.Kind())
            {
            case NodeKind::Element:
                WriteCompact(node, sink);
                return;
            case NodeKind::Attribute:
                WriteAttribute(static_cast<const Attribute&>(node), sink);
                return;
            case NodeKind::Text:
                EscapeTextData(static_cast<const Text&>(node).Data(), sink);
                return;
            case NodeKind::CData:
                WriteCData(static_cast<const CData&>(node).Data(), sink);
                return;
            case NodeKind::Comment:
                sink.Put("<!--", 4);
                sink.Put(static_cast<const Comment&>(node).Data());
                sink.Put("-->", 3);
                return;
            case NodeKind::Declaration:
                WriteDeclaration(static_cast<const Declaration&>(node), sink);
                return;
            case NodeKind::ProcessingInstruction:
                WriteProcessingInstruction(static_cast<const ProcessingInstruction&>(node), sink);
                return;
            case NodeKind::Document:
                // A document lays itself out through the writer.
                sink.Flush();
                node.Write(sink.Output());
                return;
            }
        }
    } // namespace

    void EscapeAttribute(core::StringView text, core::WideString& out)
    {
        WriterSink sink(out);
        EscapeAttributeValue(text, sink);
    }

    void EscapeText(core::StringView text, core::WideString& out)
    {
        WriterSink sink(out);
        EscapeTextData(text, sink);
    }

    WriteOptions DefaultWriteOptions()
    {
        return WriteOptions();
    }

    // ---- Compact Write slots ----

    void Element::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
    }

    void Attribute::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
    }

    void Text::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
    }

    void CData::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
    }

    void Comment::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
    }

    void Declaration::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
    }

    void ProcessingInstruction::Write(core::WideString& out) const
    {
        WriterSink sink(out);
        WriteCompact(*this, sink);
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

    void Writer::WriteIndent(WriterSink& sink)
    {
        if (m_options.compact || !m_options.indent)
            return;
        if (m_options.indentText.Size() == 1)
        {
            if (m_depth > 0)
                sink.PutRepeated(m_options.indentText.Data()[0], static_cast<usize>(m_depth));
            return;
        }
        for (i32 i = 0; i < m_depth; ++i)
            sink.Put(m_options.indentText);
    }

    void Writer::WriteNewline(WriterSink& sink)
    {
        if (m_options.compact)
            return;
        if (m_options.newline.Size() == 1)
            sink.Put(m_options.newline.Data()[0]);
        else
            sink.Put(m_options.newline);
    }

    void Writer::WriteDocument(const Document& document)
    {
        WriterSink sink(*m_output);
        if (!m_options.omitDeclaration && document.Declaration() != nullptr)
        {
            WriteDeclaration(*document.Declaration(), sink);
            WriteNewline(sink);
        }
        for (const Node* child = document.FirstChild(); child != nullptr; child = child->NextSibling())
        {
            if (child->Kind() != NodeKind::Declaration)
                WriteNode(*child, sink);
        }
    }

    void Writer::WriteNode(const Node& node)
    {
        WriterSink sink(*m_output);
        WriteNode(node, sink);
    }

    void Writer::WriteNode(const Node& node, WriterSink& sink)
    {
        switch (node.Kind())
        {
        case NodeKind::Element:
            WriteElement(static_cast<const Element&>(node), sink);
            break;
        case NodeKind::Text:
        case NodeKind::CData:
        case NodeKind::Comment:
        case NodeKind::ProcessingInstruction:
            WriteIndent(sink);
            WriteCompact(node, sink);
            break;
        case NodeKind::Declaration:
            WriteCompact(node, sink);
            break;
        case NodeKind::Document:
        case NodeKind::Attribute:
            break;
        }
    }

    bool Writer::IsFlat(const Element& element) const
    {
        if (m_options.compact)
            return true;
        // One text or CDATA child stays on the element's line.
        const Node* first = element.FirstChild();
        if (first != nullptr && first->NextSibling() == nullptr &&
            (first->Kind() == NodeKind::Text || first->Kind() == NodeKind::CData))
            return true;
        // Text among other children would take in the layout around it (CDATA keeps its bytes,
        // and the layout beside it reads back as white space only, which is dropped).
        if (!element.m_mayHaveTextChild)
            return false;
        for (const Node* child = first; child != nullptr; child = child->NextSibling())
        {
            if (child->Kind() == NodeKind::Text)
                return true;
        }
        return false;
    }

    void Writer::WriteElement(const Element& top, WriterSink& sink)
    {
        // Walked without recursion, as a tree built in code may nest deeper than any stack: going
        // down opens an element, coming back up closes it. Below an element whose content holds
        // text (from depth flatFrom on), nothing gets line breaks or indentation, so the text
        // reads back as it was.
        constexpr i32 kNotFlat = 0x7fffffff;
        i32 flatFrom = kNotFlat;
        const Node* node = &top;
        for (;;)
        {
            bool insideFlat = m_depth >= flatFrom;
            if (node->Kind() == NodeKind::Element)
            {
                const auto& element = static_cast<const Element&>(*node);
                if (!insideFlat)
                    WriteIndent(sink);
                WriteStartTag(element, sink);
                const Node* first = element.FirstChild();
                if (first != nullptr)
                {
                    sink.Put('>');
                    if (!insideFlat)
                    {
                        if (IsFlat(element))
                            flatFrom = m_depth + 1;
                        else
                            WriteNewline(sink);
                    }
                    ++m_depth;
                    node = first;
                    continue;
                }
                sink.Put("/>", 2);
            }
            else if (insideFlat)
                WriteCompact(*node, sink);
            else
                WriteNode(*node, sink);
            // Up to the next sibling, closing every element whose last child is done.
            for (;;)
            {
                if (node == &top)
                    return;
                const auto& parent = static_cast<const Element&>(*node->Parent());
                bool flat = m_depth >= flatFrom;
                if (!flat)
                    WriteNewline(sink);
                if (node->NextSibling() != nullptr)
                {
                    node = node->NextSibling();
                    break;
                }
                --m_depth;
                if (flatFrom == m_depth + 1)
                    flatFrom = kNotFlat;
                if (!flat)
                    WriteIndent(sink);
                WriteEndTag(parent, sink);
                node = &parent;
            }
        }
    }

    void WriteTo(const Document& document, core::WideString& out, const WriteOptions& options)
    {
        Writer writer(out, options);
        writer.WriteDocument(document);
    }
} // namespace xml
