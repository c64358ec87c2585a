#include "Xml/Writer.h"

#include "Core/Memory/CopyBytes.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml
{
    // Gathers markup in a buffer and hands it to the output string in large appends. The writing
    // loops keep the write position in a local cursor, which stays in a register across their byte
    // stores (a cursor kept in the sink would be reloaded after each one), and hand it back with
    // SetCursor; what the buffer holds reaches the string at Flush and when the sink goes away.
    // Short pieces are stored as whole sixteen-byte words after one check of the room.
    class WriterSink
    {
    public:
        static constexpr usize kCapacity = 8192;
        // The most bytes of a literal or of one PutShort.
        static constexpr usize kShortBytes = 16;

        explicit WriterSink(core::WideString& out) : m_out(out), m_cursor(m_buffer) {}
        WriterSink(const WriterSink&) = delete;
        WriterSink& operator=(const WriterSink&) = delete;
        ~WriterSink() { Flush(); }

        char* Cursor() const { return m_cursor; }
        void SetCursor(char* at) { m_cursor = at; }

        // Free bytes from `at` to the end of the buffer.
        CORE_FORCEINLINE usize Room(const char* at) const { return static_cast<usize>(m_buffer + kCapacity - at); }
        // Makes `size` bytes (at most kCapacity) free at the returned cursor.
        CORE_FORCEINLINE char* Reserve(char* at, usize size)
        {
            if (CORE_UNLIKELY(size > Room(at)))
                return Drain(at);
            return at;
        }
        // Appends bytes at `at`; returns the cursor after them.
        CORE_FORCEINLINE char* Put(char* at, const char* data, usize size)
        {
            if (CORE_UNLIKELY(size > Room(at)))
                return PutLong(at, data, size);
            core::CopyBytes(at, data, size);
            return at + size;
        }
        CORE_FORCEINLINE char* Put(char* at, core::StringView text) { return Put(at, text.Data(), text.Size()); }
        CORE_FORCEINLINE char* Put(char* at, char c)
        {
            at = Reserve(at, 1);
            *at = c;
            return at + 1;
        }
        // A literal of up to kShortBytes bytes.
        template <usize N>
        CORE_FORCEINLINE char* Put(char* at, const char (&literal)[N])
        {
            static_assert(N - 1 <= kShortBytes);
            at = Reserve(at, N - 1);
            std::memcpy(at, literal, N - 1);
            return at + (N - 1);
        }
        // `lead`, `text` and `trail` (literals of up to kShortBytes bytes) with one check of the room
        // in the usual case.
        template <usize L, usize T>
        CORE_FORCEINLINE char* PutFramed(char* at, const char (&lead)[L], core::StringView text, const char (&trail)[T])
        {
            static_assert(L - 1 <= kShortBytes && T - 1 <= kShortBytes);
            usize size = text.Size();
            if (CORE_LIKELY(size + (L - 1) + (T - 1) <= Room(at)))
            {
                std::memcpy(at, lead, L - 1);
                at += L - 1;
                core::CopyBytes(at, text.Data(), size);
                at += size;
                std::memcpy(at, trail, T - 1);
                return at + (T - 1);
            }
            at = Put(at, lead);
            at = Put(at, text);
            return Put(at, trail);
        }
        // The first `size` (up to sixteen) of the sixteen bytes at `bytes`, stored whole.
        CORE_FORCEINLINE char* PutShort(char* at, const char* bytes, usize size)
        {
            at = Reserve(at, kShortBytes);
            std::memcpy(at, bytes, kShortBytes);
            return at + size;
        }

        // Hands the buffered bytes up to `at` to the string; returns the start of the emptied buffer.
        CORE_NOINLINE char* Drain(char* at)
        {
            m_out.Append(m_buffer, static_cast<usize>(at - m_buffer));
            return m_buffer;
        }
        void Flush() { m_cursor = Drain(m_cursor); }
        core::WideString& Output() { return m_out; }

    private:
        // A run longer than the room: what is buffered goes first, and a run longer than the whole
        // buffer goes straight to the string.
        CORE_NOINLINE char* PutLong(char* at, const char* data, usize size)
        {
            at = Drain(at);
            if (size > kCapacity)
            {
                m_out.Append(data, size);
                return at;
            }
            std::memcpy(at, data, size);
            return at + size;
        }

        core::WideString& m_out;
        char* m_cursor;
        char m_buffer[kCapacity];
    };

    // Line breaks and indentation of the laid-out output, prepared once per write: a line break
    // with the indentation of the next line is one copy from a run of the newline followed by
    // indent units, as long as the run holds them.
    struct WriterLayout
    {
        explicit WriterLayout(const WriteOptions& options)
        {
            lines = !options.compact;
            if (lines)
                newline = options.newline;
            if (lines && options.indent)
                unit = options.indentText;
            std::memset(run, 0, sizeof(run));
            if (newline.Size() <= kRunBytes / 4)
            {
                if (!newline.IsEmpty())
                    std::memcpy(run, newline.Data(), newline.Size());
                newlineInRun = newline.Size();
                runSize = newlineInRun;
            }
            if (!unit.IsEmpty())
            {
                while (runSize + unit.Size() <= kRunBytes)
                {
                    std::memcpy(run + runSize, unit.Data(), unit.Size());
                    runSize += unit.Size();
                }
            }
        }

        // A line break.
        CORE_FORCEINLINE char* Newline(char* at, WriterSink& sink) const
        {
            if (CORE_LIKELY(newlineInRun == newline.Size() && newline.Size() <= WriterSink::kShortBytes))
                return sink.PutShort(at, run, newline.Size());
            return sink.Put(at, newline);
        }

        // The indentation of a line at nesting level `depth`.
        CORE_FORCEINLINE char* Indent(char* at, WriterSink& sink, i32 depth) const
        {
            usize size = static_cast<usize>(depth) * unit.Size();
            if (CORE_LIKELY(size <= runSize - newlineInRun))
                return Copy(at, sink, run + newlineInRun, size);
            for (i32 i = 0; i < depth; ++i)
                at = sink.Put(at, unit);
            return at;
        }

        // A line break and the indentation of the next line.
        CORE_FORCEINLINE char* Break(char* at, WriterSink& sink, i32 depth) const
        {
            usize size = newline.Size() + static_cast<usize>(depth) * unit.Size();
            if (CORE_LIKELY(newlineInRun == newline.Size() && size <= runSize))
                return Copy(at, sink, run, size);
            at = Newline(at, sink);
            return Indent(at, sink, depth);
        }

        static CORE_FORCEINLINE char* Copy(char* at, WriterSink& sink, const char* from, usize size)
        {
            if (CORE_LIKELY(size <= WriterSink::kShortBytes))
                return sink.PutShort(at, from, size);
            return sink.Put(at, from, size);
        }

        static constexpr usize kRunBytes = 256;
        bool lines = false;
        core::StringView newline;
        core::StringView unit;
        // The newline (when it is short) followed by `unit` repeated as often as it fits; zeros
        // after, so that PutShort can read from anywhere in it.
        char run[kRunBytes + WriterSink::kShortBytes];
        usize newlineInRun = 0;
        usize runSize = 0;
    };

    namespace
    {
        // Replacement texts, padded for PutShort; index 0 means "copy the byte unchanged".
        constexpr char kReplacements[][WriterSink::kShortBytes] = {"", "&#x9;", "&#xA;", "&#xD;", "&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};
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

        enum class Escaping
        {
            Text,
            Attribute,
        };

        template <Escaping kind>
        constexpr const u8* TableOf()
        {
            return kind == Escaping::Attribute ? kEscapes.attribute : kEscapes.text;
        }

#if defined(__SSE2__)
        // Bit i set when byte i of `chunk` may need a replacement. For text exactly "&", "<" and
        // ">"; for attribute values also every byte up to CR (tab, LF and CR, and the control bytes
        // that are no XML characters, which the table then leaves unchanged), '"' and "'".
        template <Escaping kind>
        CORE_FORCEINLINE u32 Candidates(__m128i chunk)
        {
            // "<" and ">" are the two bytes that become ">" with bit 1 set.
            __m128i hits = _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
            if constexpr (kind == Escaping::Text)
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')));
            else
            {
                // "&" and "'" are the two bytes that become "'" with bit 0 set.
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(1)), _mm_set1_epi8('\'')));
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')));
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8('\r')), chunk));
            }
            return static_cast<u32>(_mm_movemask_epi8(hits));
        }

        CORE_FORCEINLINE __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

        CORE_FORCEINLINE u64 Load8(const char* p)
        {
            u64 word;
            std::memcpy(&word, p, 8);
            return word;
        }

        CORE_FORCEINLINE u32 Load4(const char* p)
        {
            u32 word;
            std::memcpy(&word, p, 4);
            return word;
        }

        // Whether any of the sixteen bytes of two words may need a replacement.
        template <Escaping kind>
        CORE_FORCEINLINE bool AnyCandidate(u64 low, u64 high)
        {
            return Candidates<kind>(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low))) != 0;
        }

        // Copies a text of 1 to 15 bytes to `at` (with sixteen bytes of room) when no byte of it
        // may need a replacement, and tells whether it did. The bytes are read once, into one
        // register (overlapping where the text is short, padded with "A") for the check, and stored
        // from there.
        template <Escaping kind>
        CORE_FORCEINLINE bool CopyShortPlain(char* at, const char* p, usize size)
        {
            constexpr u64 kPad = 0x4141414141414141ull;
            if (size >= 8)
            {
                u64 head = Load8(p);
                u64 tail = Load8(p + size - 8);
                if (AnyCandidate<kind>(head, tail))
                    return false;
                std::memcpy(at, &head, 8);
                std::memcpy(at + size - 8, &tail, 8);
                return true;
            }
            if (size >= 4)
            {
                u32 head = Load4(p);
                u32 tail = Load4(p + size - 4);
                if (AnyCandidate<kind>(head | (u64(tail) << 32), kPad))
                    return false;
                std::memcpy(at, &head, 4);
                std::memcpy(at + size - 4, &tail, 4);
                return true;
            }
            char first = p[0];
            char middle = p[size / 2];
            char last = p[size - 1];
            if (AnyCandidate<kind>(u8(first) | (u64(u8(middle)) << 8) | (u64(u8(last)) << 16) | (kPad << 24), kPad))
                return false;
            at[0] = first;
            at[size / 2] = middle;
            at[size - 1] = last;
            return true;
        }
#endif

        // Copies runs of plain bytes whole and replaces the others, from the first byte that may
        // need a replacement (`from`) on; the bytes before it are plain.
        template <Escaping kind>
        CORE_NOINLINE char* EscapeFrom(char* at, WriterSink& sink, const char* begin, const char* from, const char* end)
        {
            const u8* table = TableOf<kind>();
            const char* run = begin;
            auto replace = [&](const char* hit) {
                u8 entry = table[static_cast<u8>(*hit)];
                if (entry == 0)
                    return;
                at = sink.Put(at, run, static_cast<usize>(hit - run));
                at = sink.PutShort(at, kReplacements[entry], kReplacementSizes[entry]);
                run = hit + 1;
            };
            const char* p = from;
#if defined(__SSE2__)
            while (end - p >= 16)
            {
                for (u32 mask = Candidates<kind>(Load16(p)); mask != 0; mask &= mask - 1)
                    replace(p + __builtin_ctz(mask));
                p += 16;
            }
            if (p != end && end - begin >= 16)
            {
                // The last bytes through one read that ends with the text, without those before p.
                usize before = static_cast<usize>(16 - (end - p));
                for (u32 mask = Candidates<kind>(Load16(end - 16)) >> before; mask != 0; mask &= mask - 1)
                    replace(p + __builtin_ctz(mask));
                p = end;
            }
#endif
            for (; p != end; ++p)
                replace(p);
            return sink.Put(at, run, static_cast<usize>(end - run));
        }

        // Appends `text` with the bytes of `kind` replaced by their references.
        template <Escaping kind>
        CORE_FORCEINLINE char* Escape(char* at, WriterSink& sink, core::StringView text)
        {
            const char* p = text.Data();
            usize size = text.Size();
#if defined(__SSE2__)
            // Mostly short values with nothing to replace: one check, then one copy.
            if (size < 16)
            {
                if (size == 0)
                    return at;
                at = sink.Reserve(at, 16);
                if (CopyShortPlain<kind>(at, p, size))
                    return at + size;
                return EscapeFrom<kind>(at, sink, p, p, p + size);
            }
            const char* end = p + size;
            const char* chunk = p;
            for (; end - chunk > 16; chunk += 16)
            {
                if (Candidates<kind>(Load16(chunk)) != 0)
                    return EscapeFrom<kind>(at, sink, p, chunk, end);
            }
            if (Candidates<kind>(Load16(end - 16)) != 0)
                return EscapeFrom<kind>(at, sink, p, chunk, end);
            return sink.Put(at, p, size);
#else
            return EscapeFrom<kind>(at, sink, p, p, p + size);
#endif
        }

        CORE_FORCEINLINE char* WriteAttribute(char* at, WriterSink& sink, const Attribute& attribute)
        {
            at = sink.PutFramed(at, "", attribute.Name(), "=\"");
            at = Escape<Escaping::Attribute>(at, sink, attribute.GetValue());
            return sink.Put(at, '"');
        }

        // "<", the name and the attributes of a start tag.
        CORE_FORCEINLINE char* WriteStartTag(char* at, WriterSink& sink, const Element& element)
        {
            at = sink.PutFramed(at, "<", element.Name(), "");
            const core::Array<Attribute*>& attributes = element.Attributes();
            for (const Attribute* attribute : attributes)
            {
                at = sink.PutFramed(at, " ", attribute->Name(), "=\"");
                at = Escape<Escaping::Attribute>(at, sink, attribute->GetValue());
                at = sink.Put(at, '"');
            }
            return at;
        }

        CORE_FORCEINLINE char* WriteEndTag(char* at, WriterSink& sink, const Element& element)
        {
            return sink.PutFramed(at, "</", element.Name(), ">");
        }

        char* WriteDeclaration(char* at, WriterSink& sink, const Declaration& declaration)
        {
            at = sink.PutFramed(at, "<?xml version=\"", declaration.Version(), "\"");
            if (!declaration.Encoding().IsEmpty())
                at = sink.PutFramed(at, " encoding=\"", declaration.Encoding(), "\"");
            if (!declaration.Standalone().IsEmpty())
                at = sink.PutFramed(at, " standalone=\"", declaration.Standalone(), "\"");
            return sink.Put(at, "?>");
        }

        // The compact markup of a node that is not an element.
        char* WriteCompactLeaf(char* at, WriterSink& sink, const Node& node)
        {
            switch (node.Kind())
            {
            case NodeKind::Element:
                // Elements are walked by the callers.
                return at;
            case NodeKind::Attribute:
                return WriteAttribute(at, sink, static_cast<const Attribute&>(node));
            case NodeKind::Text:
                return Escape<Escaping::Text>(at, sink, static_cast<const Text&>(node).Data());
            case NodeKind::CData:
                return sink.PutFramed(at, "<![CDATA[", static_cast<const CData&>(node).Data(), "]]>");
            case NodeKind::Comment:
                return sink.PutFramed(at, "<!--", static_cast<const Comment&>(node).Data(), "-->");
            case NodeKind::Declaration:
                return WriteDeclaration(at, sink, static_cast<const Declaration&>(node));
            case NodeKind::ProcessingInstruction:
            {
                const auto& instruction = static_cast<const ProcessingInstruction&>(node);
                at = sink.PutFramed(at, "<?", instruction.Target(), "");
                if (!instruction.Data().IsEmpty())
                    at = sink.PutFramed(at, " ", instruction.Data(), "");
                return sink.Put(at, "?>");
            }
            case NodeKind::Document:
                // A document lays itself out through the writer.
                at = sink.Drain(at);
                node.Write(sink.Output());
                return at;
            }
            return at;
        }

        // The usual content of an element, one text or CDATA child, then the end tag.
        CORE_FORCEINLINE char* WriteOnlyChildAndEnd(char* at, WriterSink& sink, const Element& element, const Node& child)
        {
            if (child.Kind() == NodeKind::Text)
                at = Escape<Escaping::Text>(at, sink, static_cast<const Text&>(child).Data());
            else
                at = WriteCompactLeaf(at, sink, child);
            return WriteEndTag(at, sink, element);
        }

        // One text or CDATA node and nothing else.
        CORE_FORCEINLINE bool IsOnlyTextChild(const Node* first)
        {
            return first->NextSibling() == nullptr && (first->Kind() == NodeKind::Text || first->Kind() == NodeKind::CData);
        }

        // Parsed nodes lie in their arena's blocks in document order, so a walk over a parsed tree
        // reads memory front to back, but the processor's own prefetching stops at every page
        // boundary and each new page starts with misses. Touching the next page as the walk enters
        // a page hides them (for a tree built in code the touch is a harmless stray read).
        class ReadAhead
        {
        public:
            CORE_FORCEINLINE void Visit(const Node* node)
            {
                uintptr_t page = reinterpret_cast<uintptr_t>(node) >> kPageBits;
                if (CORE_UNLIKELY(page != m_page))
                {
                    m_page = page;
                    __builtin_prefetch(reinterpret_cast<const void*>((page + 1) << kPageBits));
                }
            }

        private:
            static constexpr unsigned kPageBits = 12;
            uintptr_t m_page = 0;
        };

        // The start tag of an element, and when it has no children or one text or CDATA child, the
        // rest of it; returns the first child when the caller is to go on with the children.
        CORE_FORCEINLINE const Node* WriteElementStart(char*& at, WriterSink& sink, const Element& element, ReadAhead& ahead)
        {
            ahead.Visit(&element);
            at = WriteStartTag(at, sink, element);
            const Node* first = element.FirstChild();
            if (first == nullptr)
            {
                at = sink.Put(at, "/>");
                return nullptr;
            }
            at = sink.Put(at, '>');
            if (!IsOnlyTextChild(first))
                return first;
            at = WriteOnlyChildAndEnd(at, sink, element, *first);
            return nullptr;
        }

        // The indentation level of the line a node starts: declarations, and the kinds that write
        // nothing in a layout (documents and attributes), are not indented.
        CORE_FORCEINLINE i32 LineDepth(const Node& node, i32 depth)
        {
            NodeKind kind = node.Kind();
            return kind == NodeKind::Declaration || kind == NodeKind::Document || kind == NodeKind::Attribute ? 0 : depth;
        }

        // The compact markup of any node (the Write slot of every kind but the document). The tree
        // is walked without recursion: a tree built in code may nest deeper than any stack.
        char* WriteCompact(char* at, WriterSink& sink, const Node& top)
        {
            ReadAhead ahead;
            const Node* node = &top;
            for (;;)
            {
                if (node->Kind() == NodeKind::Element)
                {
                    const Node* first = WriteElementStart(at, sink, static_cast<const Element&>(*node), ahead);
                    if (first != nullptr)
                    {
                        node = first;
                        continue;
                    }
                }
                else
                    at = WriteCompactLeaf(at, sink, *node);
                // Up to the next sibling, closing every element whose last child is done.
                for (;;)
                {
                    if (node == &top)
                        return at;
                    if (node->NextSibling() != nullptr)
                    {
                        node = node->NextSibling();
                        break;
                    }
                    node = node->Parent();
                    at = WriteEndTag(at, sink, static_cast<const Element&>(*node));
                }
            }
        }

        void WriteCompact(const Node& node, core::WideString& out)
        {
            WriterSink sink(out);
            sink.SetCursor(WriteCompact(sink.Cursor(), sink, node));
        }

        // Appends `text` escaped as `kind` to `out`.
        template <Escaping kind>
        void EscapeInto(core::StringView text, core::WideString& out)
        {
            WriterSink sink(out);
            sink.SetCursor(Escape<kind>(sink.Cursor(), sink, text));
        }
    } // namespace

    void EscapeAttribute(core::StringView text, core::WideString& out)
    {
        EscapeInto<Escaping::Attribute>(text, out);
    }

    void EscapeText(core::StringView text, core::WideString& out)
    {
        EscapeInto<Escaping::Text>(text, out);
    }

    WriteOptions DefaultWriteOptions()
    {
        return WriteOptions();
    }

    // ---- Compact Write slots ----

    void Element::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
    }

    void Attribute::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
    }

    void Text::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
    }

    void CData::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
    }

    void Comment::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
    }

    void Declaration::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
    }

    void ProcessingInstruction::Write(core::WideString& out) const
    {
        WriteCompact(*this, out);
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

    void Writer::WriteDocument(const Document& document)
    {
        WriterSink sink(*m_output);
        WriterLayout layout(m_options);
        char* at = sink.Cursor();
        if (!m_options.omitDeclaration && document.Declaration() != nullptr)
        {
            at = WriteDeclaration(at, sink, *document.Declaration());
            at = layout.Newline(at, sink);
        }
        for (const Node* child = document.FirstChild(); child != nullptr; child = child->NextSibling())
        {
            if (child->Kind() != NodeKind::Declaration)
                at = WriteLaidOut(at, sink, layout, *child, m_depth);
        }
        sink.SetCursor(at);
    }

    void Writer::WriteNode(const Node& node)
    {
        WriterSink sink(*m_output);
        WriterLayout layout(m_options);
        sink.SetCursor(WriteLaidOut(sink.Cursor(), sink, layout, node, m_depth));
    }

    bool Writer::HoldsText(const Element& element)
    {
        if (!element.m_mayHaveTextChild)
            return false;
        for (const Node* child = element.FirstChild(); child != nullptr; child = child->NextSibling())
        {
            if (child->Kind() == NodeKind::Text)
                return true;
        }
        return false;
    }

    char* Writer::WriteLaidOutLeaf(char* at, WriterSink& sink, const WriterLayout& layout, const Node& node, i32 depth)
    {
        switch (node.Kind())
        {
        case NodeKind::Text:
        case NodeKind::CData:
        case NodeKind::Comment:
        case NodeKind::ProcessingInstruction:
            at = layout.Indent(at, sink, depth);
            return WriteCompactLeaf(at, sink, node);
        case NodeKind::Declaration:
            return WriteCompactLeaf(at, sink, node);
        case NodeKind::Element:
        case NodeKind::Document:
        case NodeKind::Attribute:
            break;
        }
        return at;
    }

    char* Writer::WriteLaidOut(char* at, WriterSink& sink, const WriterLayout& layout, const Node& top, i32 depth)
    {
        if (top.Kind() != NodeKind::Element)
            return WriteLaidOutLeaf(at, sink, layout, top, depth);
        if (!layout.lines)
            return WriteCompact(at, sink, top);

        // Walked without recursion, as a tree built in code may nest deeper than any stack: going
        // down opens an element, coming back up closes it. The content of an element with one text
        // or CDATA child stays on its line, and content holding text among other children is
        // written compact, as added line breaks and indentation would become part of the text when
        // read back (CDATA keeps its bytes, and the layout beside it reads back as white space
        // only, which is dropped).
        // Each line starts with the line break after the one before and the indentation of the node
        // it holds, written as one.
        ReadAhead ahead;
        const Node* node = &top;
        at = layout.Indent(at, sink, depth);
        for (;;)
        {
            if (node->Kind() == NodeKind::Element)
            {
                const auto& element = static_cast<const Element&>(*node);
                const Node* first = WriteElementStart(at, sink, element, ahead);
                if (first != nullptr)
                {
                    if (!HoldsText(element))
                    {
                        ++depth;
                        node = first;
                        at = layout.Break(at, sink, LineDepth(*node, depth));
                        continue;
                    }
                    for (const Node* child = first; child != nullptr; child = child->NextSibling())
                        at = WriteCompact(at, sink, *child);
                    at = WriteEndTag(at, sink, element);
                }
            }
            else if (node->Kind() != NodeKind::Document && node->Kind() != NodeKind::Attribute)
                at = WriteCompactLeaf(at, sink, *node);
            // Up to the next sibling, closing every element whose last child is done.
            for (;;)
            {
                if (node == &top)
                    return at;
                if (node->NextSibling() != nullptr)
                {
                    node = node->NextSibling();
                    at = layout.Break(at, sink, LineDepth(*node, depth));
                    break;
                }
                --depth;
                node = node->Parent();
                at = layout.Break(at, sink, depth);
                at = WriteEndTag(at, sink, static_cast<const Element&>(*node));
            }
        }
    }

    void WriteTo(const Document& document, core::WideString& out, const WriteOptions& options)
    {
        Writer writer(out, options);
        writer.WriteDocument(document);
    }
} // namespace xml
