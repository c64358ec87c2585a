// The XML parser behind xml::Document::Parse: one forward pass over the text, every lookahead
// bounded by the bytes that remain, the element tree read in a loop with its nesting capped.

#include "Xml/Nodes.h"

#include "NodeArena.h"
#include "Utf8.h"

#include "Core/Containers/HashMap.h"
#include "Core/Memory/CopyBytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml
{
    namespace
    {
        // Deepest nesting of element contents; deeper input is refused.
        constexpr u32 kMaxDepth = 512;
        // Attributes checked for duplicates by a linear scan; beyond that a hash set keeps an
        // element with very many attributes from costing quadratic time.
        constexpr usize kLinearAttributeScan = 16;

        enum CharClass : u8
        {
            kSpace = 1,
            kNameStart = 2,
            kNameByte = 4,
            kHexDigit = 8,
            kDecimalDigit = 16,
            kColon = 32,
            // A name byte other than ":".
            kPlainNameByte = 64,
        };

        struct CharTable
        {
            u8 classes[256] = {};

            constexpr CharTable()
            {
                classes[u8(' ')] = kSpace;
                classes[u8('\t')] = kSpace;
                classes[u8('\n')] = kSpace;
                classes[u8('\r')] = kSpace;
                for (int c = 0x80; c <= 0xFF; ++c)
                    classes[c] = kNameStart | kNameByte;
                for (int c = 'A'; c <= 'Z'; ++c)
                    classes[c] = kNameStart | kNameByte;
                for (int c = 'a'; c <= 'z'; ++c)
                    classes[c] = kNameStart | kNameByte;
                classes[u8(':')] = kNameStart | kNameByte | kColon;
                classes[u8('_')] = kNameStart | kNameByte;
                classes[u8('-')] = kNameByte;
                classes[u8('.')] = kNameByte;
                for (int c = '0'; c <= '9'; ++c)
                    classes[c] = kNameByte | kHexDigit | kDecimalDigit;
                for (int c = 'A'; c <= 'F'; ++c)
                    classes[c] |= kHexDigit;
                for (int c = 'a'; c <= 'f'; ++c)
                    classes[c] |= kHexDigit;
                for (int c = 0; c <= 0xFF; ++c)
                {
                    if ((classes[c] & kNameByte) != 0 && c != ':')
                        classes[c] |= kPlainNameByte;
                }
            }
        };
        constexpr CharTable kChars;

        CORE_FORCEINLINE bool Is(char c, u8 mask)
        {
            return (kChars.classes[static_cast<u8>(c)] & mask) != 0;
        }

        // Space, tab, line feed or carriage return.
        CORE_FORCEINLINE bool IsXmlSpace(char c)
        {
            return Is(c, kSpace);
        }

        bool IsAllowedCharacter(u32 c)
        {
            if (c == 0x9 || c == 0xA || c == 0xD)
                return true;
            if (c < 0x20 || c > 0x10FFFF)
                return false;
            if (c >= 0xD800 && c <= 0xDFFF)
                return false;
            return c != 0xFFFE && c != 0xFFFF;
        }

        bool EqualsXmlAnyCase(core::StringView name)
        {
            return name.Size() == 3 && (name.Data()[0] | 0x20) == 'x' && (name.Data()[1] | 0x20) == 'm' &&
                   (name.Data()[2] | 0x20) == 'l';
        }

        // Line breaks in [begin, end) counted byte by byte: every LF, and every CR not directly
        // followed by an LF (looked at up to `textEnd`).
        u32 CountLineBreaksBytewise(const char* begin, const char* end, const char* textEnd)
        {
            u32 count = 0;
            for (const char* p = begin; p < end; ++p)
            {
                if (*p == '\n')
                    ++count;
                else if (*p == '\r' && (p + 1 >= textEnd || p[1] != '\n'))
                    ++count;
            }
            return count;
        }

        // Whether `size` bytes at `a` and `b` are equal; short names without a call.
        CORE_FORCEINLINE bool SameBytes(const char* a, const char* b, usize size)
        {
            if (size > 16)
                return std::memcmp(a, b, size) == 0;
            if (size >= 8)
            {
                u64 a0;
                u64 a1;
                u64 b0;
                u64 b1;
                std::memcpy(&a0, a, 8);
                std::memcpy(&a1, a + size - 8, 8);
                std::memcpy(&b0, b, 8);
                std::memcpy(&b1, b + size - 8, 8);
                return ((a0 ^ b0) | (a1 ^ b1)) == 0;
            }
            if (size >= 4)
            {
                u32 a0;
                u32 a1;
                u32 b0;
                u32 b1;
                std::memcpy(&a0, a, 4);
                std::memcpy(&a1, a + size - 4, 4);
                std::memcpy(&b0, b, 4);
                std::memcpy(&b1, b + size - 4, 4);
                return ((a0 ^ b0) | (a1 ^ b1)) == 0;
            }
            for (usize i = 0; i < size; ++i)
            {
                if (a[i] != b[i])
                    return false;
            }
            return true;
        }

        // Set bits of a mask; line breaks are sparse, so mostly none or one.
        CORE_FORCEINLINE u32 BitCount16(u32 bits)
        {
            u32 count = 0;
            for (; bits != 0; bits &= bits - 1)
                ++count;
            return count;
        }

        // The same, sixteen bytes at a time; a stretch holding a CR is counted byte by byte. The
        // last partial stretch is read as the sixteen bytes ending at `end` when the text holds
        // them (`textBegin`), with the bytes before `begin` masked off.
        CORE_FORCEINLINE u32 CountLineBreaks(const char* begin, const char* end, const char* textBegin, const char* textEnd)
        {
#if defined(__SSE2__)
            const __m128i lf = _mm_set1_epi8('\n');
            const __m128i cr = _mm_set1_epi8('\r');
            u32 count = 0;
            const char* p = begin;
            while (end - p >= 16)
            {
                __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                u32 lfBits = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
                u32 crBits = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
                count += CORE_UNLIKELY(crBits != 0) ? CountLineBreaksBytewise(p, p + 16, textEnd) : BitCount16(lfBits);
                p += 16;
            }
            usize rest = static_cast<usize>(end - p);
            if (rest == 0)
                return count;
            if (end - textBegin < 16)
                return count + CountLineBreaksBytewise(p, end, textEnd);
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
            u32 keep = (0xFFFFu << (16 - rest)) & 0xFFFFu;
            u32 lfBits = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))) & keep;
            u32 crBits = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr))) & keep;
            return count + (CORE_UNLIKELY(crBits != 0) ? CountLineBreaksBytewise(p, end, textEnd) : BitCount16(lfBits));
#else
            (void)textBegin;
            return CountLineBreaksBytewise(begin, end, textEnd);
#endif
        }

        // The first byte in [p, end) equal to one of the given bytes, or `end`; sixteen bytes at a
        // time while that many remain.
        template <class... Bytes>
        CORE_FORCEINLINE const char* FindFirstOf(const char* p, const char* end, Bytes... bytes)
        {
#if defined(__SSE2__)
            while (end - p >= 16)
            {
                __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i hits = _mm_setzero_si128();
                ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(bytes)))), ...);
                u32 mask = static_cast<u32>(_mm_movemask_epi8(hits));
                if (mask != 0)
                    return p + __builtin_ctz(mask);
                p += 16;
            }
#endif
            for (; p != end; ++p)
            {
                char c = *p;
                if (((c == bytes) || ...))
                    return p;
            }
            return end;
        }

        // FindFirstOf(p, end, '"', '<', '&', '\n'), the stop bytes of a double-quoted value: '"'
        // (0x22) and '&' (0x26) differ in one bit only, so one compare finds both.
        CORE_FORCEINLINE const char* FindDoubleQuotedValueStop(const char* p, const char* end)
        {
#if defined(__SSE2__)
            while (end - p >= 16)
            {
                __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i quoteOrAmpersand = _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(0x04)), _mm_set1_epi8('&'));
                __m128i hits = _mm_or_si128(quoteOrAmpersand, _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('<')),
                                                                           _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))));
                u32 mask = static_cast<u32>(_mm_movemask_epi8(hits));
                if (mask != 0)
                    return p + __builtin_ctz(mask);
                p += 16;
            }
#endif
            return FindFirstOf(p, end, '"', '<', '&', '\n');
        }

        // The first byte in [p, end) that is not white space, or `end`, sixteen bytes at a time
        // while that many remain.
        CORE_FORCEINLINE const char* SkipXmlSpaceRun(const char* p, const char* end)
        {
#if defined(__SSE2__)
            while (end - p >= 16)
            {
                __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))),
                                             _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'))));
                u32 other = ~static_cast<u32>(_mm_movemask_epi8(space)) & 0xFFFFu;
                if (other != 0)
                    return p + __builtin_ctz(other);
                p += 16;
            }
#endif
            while (p != end && IsXmlSpace(*p))
                ++p;
            return p;
        }

        // The first byte in [p, end) that is not white space, or `end`.
        CORE_FORCEINLINE const char* SkipXmlSpace(const char* p, const char* end)
        {
            if (p == end || !IsXmlSpace(*p))
                return p;
            // Mostly a single space between attributes: no vector work for it.
            ++p;
            if (p == end || !IsXmlSpace(*p))
                return p;
            return SkipXmlSpaceRun(p, end);
        }
    } // namespace

    core::StringView StatusText(ParseStatus status)
    {
        switch (status)
        {
        case ParseStatus::Ok: return "Operation completed successfully";
        case ParseStatus::ATDP: return "Duplicate attribute in element";
        case ParseStatus::ATIV: return "Attribute name is invalid";
        case ParseStatus::ATME: return "Missing equals sign in attribute";
        case ParseStatus::ATMQ: return "Missing quote in attribute value";
        case ParseStatus::AVVI: return "Attribute value is invalid";
        case ParseStatus::CART: return "Content after root element";
        case ParseStatus::CBRT: return "Content before root element";
        case ParseStatus::CDMF: return "CDATA section is malformed";
        case ParseStatus::CDUN: return "CDATA section is not closed";
        case ParseStatus::CMIS: return "Comment contains illegal sequence (--)";
        case ParseStatus::CMMF: return "Comment is malformed";
        case ParseStatus::CMUN: return "Comment is not closed";
        case ParseStatus::CRIV: return "Character reference is invalid";
        case ParseStatus::CROR: return "Character reference value is out of range";
        case ParseStatus::DCIN: return "XML declaration is invalid";
        case ParseStatus::DCPS: return "XML declaration in wrong position";
        case ParseStatus::DCVR: return "Version attribute is missing or invalid";
        case ParseStatus::ENMF: return "Entity reference is malformed";
        case ParseStatus::ENU8: return "Invalid UTF-8 sequence";
        case ParseStatus::ENUK: return "Unknown entity reference";
        case ParseStatus::ENUS: return "Encoding is not supported";
        case ParseStatus::MULT: return "Document has multiple root elements";
        case ParseStatus::NEST: return "Elements are nested too deep";
        case ParseStatus::NMEM: return "No name found where one was expected";
        case ParseStatus::NMIC: return "Name contains an illegal character";
        case ParseStatus::NMRP: return "Name starts with reserved prefix";
        case ParseStatus::NORT: return "Document has no root element";
        case ParseStatus::NSDU: return "Cannot undeclare default namespace";
        case ParseStatus::NSIV: return "Namespace declaration is invalid";
        case ParseStatus::NSUN: return "Namespace prefix is undeclared";
        case ParseStatus::PFRS: return "Prefix is reserved (xml, xmlns)";
        case ParseStatus::PIIV: return "Processing instruction is invalid";
        case ParseStatus::PIUN: return "Processing instruction is not closed";
        case ParseStatus::SYNT: return "Syntax error";
        case ParseStatus::TAIV: return "Tag name is invalid";
        case ParseStatus::TAMS: return "Opening and closing tags do not match";
        case ParseStatus::TAUC: return "Unexpected closing tag";
        case ParseStatus::TAUN: return "Tag is not closed";
        case ParseStatus::UNEF: return "Unexpected end of file";
        }
        return "Unknown error";
    }

    // Works on a view of the text that advances as input is consumed; on failure the view stands
    // where the failure was detected.
    class Parser
    {
    public:
        Parser(Document& document, const char* begin, const char* end)
            : m_document(document), m_arena(document.m_arena), m_textBegin(begin), m_pos(begin), m_end(end),
              m_lineCursor(begin), m_countingLines(std::memchr(begin, '\r', static_cast<usize>(end - begin)) == nullptr),
              m_keepWhitespaceText(document.m_options.keepWhitespaceText)
        {
        }

        const char* Position() const { return m_pos; }

        // Line and column (in characters) of `position` in `text`, clamped to its end, into the
        // document's error position.
        void ComputeErrorPosition(core::StringView text, const char* position)
        {
            const char* begin = text.Data();
            const char* end = begin + text.Size();
            if (position > end)
                position = end;
            u32 line = 1;
            u32 column = 1;
            for (const char* p = begin; p < position; ++p)
            {
                u8 c = static_cast<u8>(*p);
                if (c == '\n' || (c == '\r' && (p + 1 >= end || p[1] != '\n')))
                {
                    ++line;
                    column = 1;
                }
                else if (c < 0x80 || c > 0xBF)
                    ++column;
            }
            m_document.m_errorLine = line;
            m_document.m_errorColumn = column;
        }

        ParseStatus ParseDocument()
        {
            SkipSpace();
            if (m_pos == m_end)
                return ParseStatus::NORT;
            if (StartsWith("<?xml"))
            {
                ParseStatus status = ParseDeclaration();
                if (status != ParseStatus::Ok)
                    return status;
                SkipSpace();
            }
            ParseStatus status = ParseProlog();
            if (status != ParseStatus::Ok)
                return status;
            if (m_pos == m_end || *m_pos != '<')
                return ParseStatus::NORT;
            if (StartsWith("</"))
                return ParseStatus::TAUC;
            m_line = 1 + CountLineFeeds(m_textBegin, m_pos);
            status = ParseElement(&m_document);
            if (status != ParseStatus::Ok)
                return status;
            for (;;)
            {
                SkipSpace();
                if (m_pos == m_end)
                    return ParseStatus::Ok;
                if (StartsWith("<!--") || StartsWith("<?"))
                {
                    status = ParseMisc(&m_document);
                    if (status != ParseStatus::Ok)
                        return status;
                }
                else if (*m_pos == '<')
                    return ParseStatus::MULT;
                else
                    return ParseStatus::CART;
            }
        }

    private:
        usize Rest() const { return static_cast<usize>(m_end - m_pos); }

        template <usize N>
        bool StartsWith(const char (&token)[N]) const
        {
            return Rest() >= N - 1 && std::memcmp(m_pos, token, N - 1) == 0;
        }

        template <usize N>
        CORE_FORCEINLINE bool StartsWith(const char* p, const char (&token)[N]) const
        {
            return static_cast<usize>(m_end - p) >= N - 1 && std::memcmp(p, token, N - 1) == 0;
        }

        void SkipSpace() { m_pos = SkipXmlSpace(m_pos, m_end); }

        // A node from the arena, its lists on the arena as well; its texts are views of the
        // arena's copy of the text or of bytes kept there (see Kept).
        template <class T, class... Args>
        CORE_FORCEINLINE T* Make(Args&&... args)
        {
            static_assert(sizeof(T) % 8 == 0, "the arena's cursor stays at a multiple of 8");
            // One read of the arena's address for both uses.
            NodeArena* arena = m_arena;
            void* block = arena->AllocateNode(sizeof(T));
            if (block == nullptr)
                CORE_FATAL("The XML parser could not allocate a node");
            return new (block) T(arena, std::forward<Args>(args)..., Node::Parsed{});
        }

        // The view itself when it lies in the text being parsed (the arena's copy); otherwise (a
        // decoded value in the scratch string) a copy of it in the arena.
        CORE_FORCEINLINE core::StringView Kept(core::StringView view)
        {
            if (CORE_LIKELY(view.Data() >= m_textBegin && view.Data() <= m_end))
                return view;
            char* bytes = m_arena->AllocateBytes(view.Size());
            if (bytes == nullptr)
                CORE_FATAL("The XML parser could not allocate a node");
            std::memcpy(bytes, view.Data(), view.Size());
            return core::StringView(bytes, view.Size());
        }

        // Where the local name starts in a qualified name read by ReadQualifiedName.
        static usize LocalOffset(core::StringView name, core::StringView localName)
        {
            return static_cast<usize>(localName.Data() - name.Data());
        }

        void Destroy(Node* node)
        {
            node->~Node();
            m_arena->Free(node);
        }

        // Links a finished node under its parent, with the document's bookkeeping at the top. The
        // node is the arena's own, so linking it is no edit of the parsed tree.
        void Append(Node* parent, Node* child)
        {
            parent->LinkLast(child);
            if (parent != &m_document)
                return;
            if (child->m_kind == NodeKind::Declaration)
                m_document.m_declaration = static_cast<Declaration*>(child);
            else if (child->m_kind == NodeKind::Element && m_document.m_root == nullptr)
                m_document.m_root = static_cast<Element*>(child);
        }

        // Append for an element just made: its links are still null, and an element child leaves
        // the parent's text flag as it is.
        CORE_FORCEINLINE void AppendElement(Node* parent, Element* child)
        {
            Node* last = parent->m_lastChild;
            child->m_parent = parent;
            child->m_previousSibling = last;
            if (last != nullptr)
                last->m_nextSibling = child;
            else
                parent->m_firstChild = child;
            parent->m_lastChild = child;
            if (CORE_UNLIKELY(parent == &m_document) && m_document.m_root == nullptr)
                m_document.m_root = child;
        }

        // The line of an element's "<" at `position`: the running count of a text without CR, or
        // else counted incrementally from the line cursor.
        CORE_FORCEINLINE u32 ElementLine(const char* position)
        {
            if (CORE_LIKELY(m_countingLines))
                return m_line;
            return LineAtCounting(position);
        }

        // Skips the white space at `p` (at least one byte of it) and adds the line feeds skipped
        // to the running count, sixteen bytes at a time while that many remain.
        CORE_FORCEINLINE const char* SkipSpaceRunCounting(const char* p, const char* end)
        {
#if defined(__SSE2__)
            while (end - p >= 16)
            {
                __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i lf = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'));
                __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))),
                                             _mm_or_si128(lf, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'))));
                u32 lfBits = static_cast<u32>(_mm_movemask_epi8(lf));
                u32 other = ~static_cast<u32>(_mm_movemask_epi8(space)) & 0xFFFFu;
                if (other != 0)
                {
                    u32 at = static_cast<u32>(__builtin_ctz(other));
                    m_line += BitCount16(lfBits & ((1u << at) - 1));
                    return p + at;
                }
                m_line += BitCount16(lfBits);
                p += 16;
            }
#endif
            u32 lines = 0;
            for (; p != end && IsXmlSpace(*p); ++p)
                lines += *p == '\n';
            m_line += lines;
            return p;
        }

        // SkipXmlSpace that counts lines, where the text ends in a zero byte (no white space):
        // mostly no white space, or a line feed and the next line's indentation (spaces or tabs),
        // which is read byte by byte up to the zero byte after the text at the latest.
        CORE_FORCEINLINE const char* SkipSpaceCounting(const char* p, const char* end)
        {
            if (!IsXmlSpace(*p))
                return p;
            if (*p == '\n')
            {
                const char* q = p + 1;
                while (*q == ' ' || *q == '\t')
                    ++q;
                if (!IsXmlSpace(*q))
                {
                    ++m_line;
                    return q;
                }
            }
            return SkipSpaceRunCounting(p, end);
        }

        // SkipSpaceCounting inside a tag, where anything beyond a single space is rare.
        CORE_FORCEINLINE const char* SkipSpaceInTag(const char* p, const char* end)
        {
            if (!IsXmlSpace(*p))
                return p;
            if (*p == ' ' && !IsXmlSpace(p[1]))
                return p + 1;
            return SkipSpaceRunApart(p, end);
        }

        CORE_NOINLINE const char* SkipSpaceRunApart(const char* p, const char* end) { return SkipSpaceRunCounting(p, end); }

        // Line feeds in [begin, end) for the running count over stretches read by the rare paths
        // (the text holds no CR while the count is used).
        CORE_NOINLINE u32 CountLineFeeds(const char* begin, const char* end) const
        {
            return CountLineBreaks(begin, end, m_textBegin, m_end);
        }

        // Calls `parse` (see ThroughView) for a construct read off the hot path (CDATA, comment,
        // processing instruction) and counts the line feeds it spans.
        template <class Function>
        ParseStatus ThroughViewCountingLines(const char*& p, Function parse)
        {
            const char* from = p;
            ParseStatus status = ThroughView(p, parse);
            m_line += CountLineFeeds(from, p);
            return status;
        }

        // The line of `position` in a text holding a CR, counted from the line cursor, kept out of
        // the hot paths.
        CORE_NOINLINE u32 LineAtCounting(const char* position)
        {
            m_currentLine += CountLineBreaks(m_lineCursor, position, m_textBegin, m_end);
            m_lineCursor = position;
            return m_currentLine;
        }

        // The first byte at or after `p` that is no name byte or is a ":", four bytes a round; the
        // scan stops at the zero byte after the text at the latest, and reads nothing beyond the
        // byte it stops at.
        static CORE_FORCEINLINE const char* SkipPlainNameBytes(const char* p)
        {
            for (;; p += 4)
            {
                if ((kChars.classes[static_cast<u8>(p[0])] & kPlainNameByte) == 0)
                    return p;
                if ((kChars.classes[static_cast<u8>(p[1])] & kPlainNameByte) == 0)
                    return p + 1;
                if ((kChars.classes[static_cast<u8>(p[2])] & kPlainNameByte) == 0)
                    return p + 2;
                if ((kChars.classes[static_cast<u8>(p[3])] & kPlainNameByte) == 0)
                    return p + 3;
            }
        }

        // A name (as ReadName) at `p` split at its first ":" into prefix and local name (see
        // SplitQualifiedName), in the same pass; `p` moves past it.
        static CORE_FORCEINLINE bool ReadQualifiedName(const char*& p, core::StringView& name, core::StringView& prefix,
                                                       core::StringView& localName)
        {
            // The text ends in a zero byte (see Document::Parse), which is no name byte: neither
            // this test nor the scans need a bound check.
            u8 first = kChars.classes[static_cast<u8>(*p)];
            if ((first & kNameStart) == 0)
                return false;
            const char* start = p;
            p = SkipPlainNameBytes(p + 1);
            // The byte at `p` is read again below rather than kept from the scan, which would cost
            // the scan a register copy per byte.
            asm("" : "+r"(p));
            const char* colon = (first & kColon) != 0 ? start : nullptr;
            if (CORE_UNLIKELY(*p == ':'))
            {
                if (colon == nullptr)
                    colon = p;
                do
                    ++p;
                while ((kChars.classes[static_cast<u8>(*p)] & kNameByte) != 0);
            }
            name = core::StringView(start, static_cast<usize>(p - start));
            if (CORE_LIKELY(colon == nullptr))
            {
                prefix = core::StringView();
                localName = name;
                return true;
            }
            prefix = core::StringView(start, static_cast<usize>(colon - start));
            localName = core::StringView(colon + 1, static_cast<usize>(p - colon - 1));
            return true;
        }

        bool ReadName(core::StringView& name)
        {
            if (m_pos == m_end || !Is(*m_pos, kNameStart))
                return false;
            const char* p = m_pos + 1;
            while (p != m_end && Is(*p, kNameByte))
                ++p;
            name = core::StringView(m_pos, static_cast<usize>(p - m_pos));
            m_pos = p;
            return true;
        }

        ParseStatus ParseDeclaration()
        {
            m_pos += 5;
            SkipSpace();
            auto* declaration = Make<Declaration>();
            ParseStatus status = ReadDeclarationFields(*declaration);
            if (status != ParseStatus::Ok)
            {
                Destroy(declaration);
                return status;
            }
            Append(&m_document, declaration);
            return ParseStatus::Ok;
        }

        ParseStatus ReadDeclarationFields(Declaration& declaration)
        {
            if (!StartsWith("version"))
                return ParseStatus::DCVR;
            m_pos += 7;
            SkipSpace();
            if (!StartsWith("="))
                return ParseStatus::DCVR;
            ++m_pos;
            SkipSpace();
            core::StringView value;
            if (ReadQuotedValue(value) != ParseStatus::Ok)
                return ParseStatus::DCVR;
            declaration.m_version.Borrow(value);
            SkipSpace();
            if (StartsWith("encoding"))
            {
                m_pos += 8;
                if (!ReadDeclarationValue(value))
                    return ParseStatus::DCIN;
                declaration.m_encoding.Borrow(value);
            }
            if (StartsWith("standalone"))
            {
                m_pos += 10;
                if (!ReadDeclarationValue(value))
                    return ParseStatus::DCIN;
                declaration.m_standalone.Borrow(value);
            }
            if (!StartsWith("?>"))
                return ParseStatus::DCIN;
            m_pos += 2;
            return ParseStatus::Ok;
        }

        // White space, "=", white space, a quoted value and trailing white space.
        bool ReadDeclarationValue(core::StringView& value)
        {
            SkipSpace();
            if (!StartsWith("="))
                return false;
            ++m_pos;
            SkipSpace();
            if (ReadQuotedValue(value) != ParseStatus::Ok)
                return false;
            SkipSpace();
            return true;
        }

        ParseStatus ParseProlog()
        {
            while (m_pos != m_end && (StartsWith("<!--") || StartsWith("<?")))
            {
                ParseStatus status = ParseMisc(&m_document);
                if (status != ParseStatus::Ok)
                    return status;
                SkipSpace();
            }
            return ParseStatus::Ok;
        }

        ParseStatus ParseMisc(Node* parent)
        {
            if (StartsWith("<!--"))
                return m_document.m_options.skipComments ? SkipComment() : ParseComment(parent, true);
            return m_document.m_options.skipProcessingInstructions ? SkipProcessingInstruction()
                                                                   : ParseProcessingInstruction(parent, true);
        }

        // The same checks as for a comment or instruction that is kept, without making a node.
        ParseStatus SkipComment() { return ParseComment(nullptr, false); }
        ParseStatus SkipProcessingInstruction() { return ParseProcessingInstruction(nullptr, false); }

        // An element at the view's "<" with everything inside it. The hot path works on a local
        // cursor (kept in a register) and hands it back through the view on return, on failure
        // where the failure was found.
        ParseStatus ParseElement(Node* parent)
        {
            const char* p = m_pos;
            ParseStatus status = ParseElementTree(parent, p);
            m_pos = p;
            return status;
        }

        // Calls `parse` (which works on the view) from the hot path: the cursor goes through the
        // view and comes back.
        template <class Function>
        CORE_FORCEINLINE ParseStatus ThroughView(const char*& p, Function parse)
        {
            m_pos = p;
            ParseStatus status = parse();
            p = m_pos;
            return status;
        }

        // The element tree at `p` read in one loop rather than by recursion: a start tag links its
        // element under the innermost open one and, unless empty, opens it; the open element's
        // content is read up to a child's start tag or to its end tag, which closes it and goes
        // back to its parent's content. Nesting is capped (m_depth).
        CORE_FORCEINLINE ParseStatus ParseElementTree(Node* const top, const char*& p)
        {
            Node* open = top;
            for (;;)
            {
                Element* element = nullptr;
                bool empty = false;
                ParseStatus status = ParseStartTag(p, element, empty);
                if (status != ParseStatus::Ok)
                    return status;
                AppendElement(open, element);
                if (!empty)
                {
                    if (m_depth >= kMaxDepth)
                        return ParseStatus::NEST;
                    ++m_depth;
                    open = element;
                }
                else if (open == top)
                    return ParseStatus::Ok;
                for (;;)
                {
                    status = ParseContent(*static_cast<Element*>(open), p);
                    if (status != ParseStatus::Ok)
                        return status;
                    // ParseContent stops only before a child's start tag or before "</".
                    if (p[1] != '/')
                        break;
                    status = ParseEndTag(*static_cast<Element*>(open), p);
                    if (status != ParseStatus::Ok)
                        return status;
                    --m_depth;
                    open = open->m_parent;
                    if (open == top)
                        return ParseStatus::Ok;
                }
            }
        }

        // A start tag at `p`: the element with its attributes, not yet linked, and whether the tag
        // closes it ("/>"); `p` moves past the tag.
        CORE_FORCEINLINE ParseStatus ParseStartTag(const char*& p, Element*& made, bool& empty)
        {
            u32 line = ElementLine(p);
            ++p;
            core::StringView name;
            core::StringView prefix;
            core::StringView localName;
            if (!ReadQualifiedName(p, name, prefix, localName))
                return ParseStatus::TAIV;
            auto* element = Make<Element>(name, prefix.Size(), LocalOffset(name, localName), line);
            ParseStatus status = ParseAttributes(*element, line, p);
            if (status != ParseStatus::Ok)
            {
                Destroy(element);
                return status;
            }
            // ParseAttributes stops only before ">" or "/>".
            empty = *p == '/';
            p += empty ? 2 : 1;
            made = element;
            return ParseStatus::Ok;
        }

        // The end tag of `element` at its "</"; `p` moves past its ">".
        CORE_FORCEINLINE ParseStatus ParseEndTag(const Element& element, const char*& p)
        {
            const char* const end = m_end;
            p += 2;
            // The usual case first: the start tag's name followed by a byte that ends a name.
            core::StringView startName = element.Name();
            if (static_cast<usize>(end - p) > startName.Size() && SameBytes(p, startName.Data(), startName.Size()) &&
                !Is(p[startName.Size()], kNameByte))
                p += startName.Size();
            else
            {
                core::StringView endName;
                core::StringView prefix;
                core::StringView localName;
                if (!ReadQualifiedName(p, endName, prefix, localName))
                    return ParseStatus::TAIV;
                if (!(endName == startName))
                    return ParseStatus::TAMS;
            }
            p = SkipSpaceInTag(p, end);
            // At the end the zero byte after the text stands here.
            if (*p != '>')
                return ParseStatus::TAUN;
            ++p;
            return ParseStatus::Ok;
        }

        // The attributes of a start tag, gathered first and then given to the element in one list
        // of exactly their number.
        CORE_FORCEINLINE ParseStatus ParseAttributes(Element& element, u32 line, const char*& p)
        {
            usize count = 0;
            ParseStatus status = ReadAttributes(element, line, p, count);
            if (status != ParseStatus::Ok)
            {
                for (usize i = 0; i < count; ++i)
                    Destroy(PendingAt(i, count));
                return status;
            }
            if (count != 0)
            {
                Attribute* const* pending = count <= kLinearAttributeScan ? m_pendingFirst : m_pending.Data();
                SetAttributeLines(p, pending, count);
                // The list's block is carved from the arena in one step; the element's list frees
                // it through the arena like a block it grew itself.
                auto** list = static_cast<Attribute**>(m_arena->AllocateNode(count * sizeof(Attribute*)));
                if (list == nullptr)
                    CORE_FATAL("The XML parser could not allocate a node");
                CopyPointers(list, pending, count);
                element.m_attributes.Adopt(list, count, count);
            }
            return ParseStatus::Ok;
        }

        // Copies `count` (at least one) pointers: one or two by storing the first and the last,
        // more in runs of two and four, the last run overlapping the one before it rather than
        // looping pointer by pointer to the end.
        static CORE_FORCEINLINE void CopyPointers(Attribute** to, Attribute* const* from, usize count)
        {
            if (count <= 2)
            {
                to[0] = from[0];
                to[count - 1] = from[count - 1];
            }
            else if (count <= 4)
            {
                std::memcpy(to, from, 2 * sizeof(Attribute*));
                std::memcpy(to + count - 2, from + count - 2, 2 * sizeof(Attribute*));
            }
            else
            {
                for (usize i = 0; i + 4 < count; i += 4)
                    std::memcpy(to + i, from + i, 4 * sizeof(Attribute*));
                std::memcpy(to + count - 4, from + count - 4, 4 * sizeof(Attribute*));
            }
        }

        // The pending attribute at `index` of `count`: the first ones stay in a fixed array, and
        // all of them move to the list once there are more.
        CORE_FORCEINLINE Attribute* PendingAt(usize index, usize count) const
        {
            return count <= kLinearAttributeScan ? m_pendingFirst[index] : m_pending[index];
        }

        // The pending attributes were made with the start tag's line; that holds when the tag lies
        // on one line. Otherwise each gets the line where its name starts.
        CORE_FORCEINLINE void SetAttributeLines(const char* p, Attribute* const* pending, usize count)
        {
            if (CORE_LIKELY(m_countingLines) && m_line == pending[0]->m_line)
                return;
            SetAttributeLinesApart(p, pending, count);
        }

        // SetAttributeLines for a start tag over several lines or in a text holding a CR, kept out
        // of the hot path. The tag starts right before its element's name, on the line that the
        // attributes were made with.
        CORE_NOINLINE void SetAttributeLinesApart(const char* p, Attribute* const* pending, usize count)
        {
            if (!m_countingLines)
            {
                // The line cursor stands at the start tag's "<".
                if (CountLineBreaks(m_lineCursor, p, m_textBegin, m_end) == 0)
                {
                    m_lineCursor = p;
                    return;
                }
            }
            const char* from = pending[0]->m_ownerElement->m_names.name.View().Data();
            u32 line = pending[0]->m_line;
            for (usize i = 0; i < count; ++i)
            {
                const char* name = pending[i]->m_names.name.View().Data();
                line += CountLineBreaks(from, name, m_textBegin, m_end);
                from = name;
                pending[i]->m_line = line;
            }
        }

        // One bit of 64 chosen by the size, first and last byte of a non-empty name: a start tag's
        // attributes set theirs in a mask, and a name whose bit is clear there has no equal among
        // them.
        static CORE_FORCEINLINE u64 NameBit(core::StringView name)
        {
            // Two address computations; spreads the short names of game documents (x, y, z, rx, sx,
            // id, name, ...) over distinct bits.
            usize mix = static_cast<u8>(name.Data()[name.Size() - 1]) + static_cast<usize>(static_cast<u8>(name.Data()[0])) * 4 +
                        name.Size() * 2;
            return u64(1) << (mix & 63);
        }

        CORE_FORCEINLINE bool IsDuplicate(core::StringView name, u64 bit, u64 nameBits, usize count)
        {
            if (count < kLinearAttributeScan)
            {
                if ((nameBits & bit) == 0)
                    return false;
                for (usize i = 0; i < count; ++i)
                {
                    core::StringView other = m_pendingFirst[i]->m_names.name.View();
                    if (other.Size() == name.Size() && SameBytes(other.Data(), name.Data(), name.Size()))
                        return true;
                }
                return false;
            }
            return IsDuplicateAmongMany(name, count);
        }

        // IsDuplicate for a start tag of many attributes, kept out of the attribute loop.
        CORE_NOINLINE bool IsDuplicateAmongMany(core::StringView name, usize count)
        {
            // Qualified names of the attributes so far (views into the attributes' own strings).
            if (m_seenCount != count)
            {
                for (usize i = m_seenCount; i < count; ++i)
                    m_seen.Insert(PendingAt(i, count)->Name(), u8(1));
                m_seenCount = count;
            }
            return m_seen.Contains(name);
        }

        // Adds a parsed attribute as the last pending one of `count`.
        CORE_FORCEINLINE void AddPending(Attribute* attribute, u64 bit, u64& nameBits, usize& count)
        {
            if (CORE_LIKELY(count < kLinearAttributeScan))
            {
                m_pendingFirst[count] = attribute;
                nameBits |= bit;
            }
            else
                AddPendingBeyondFirst(attribute, count);
            ++count;
        }

        // AddPending once the fixed array is full, kept out of the attribute loop.
        CORE_NOINLINE void AddPendingBeyondFirst(Attribute* attribute, usize count)
        {
            if (count == kLinearAttributeScan)
            {
                m_pending.Clear();
                for (Attribute* first : m_pendingFirst)
                    m_pending.PushBack(first);
            }
            m_pending.PushBack(attribute);
        }

        CORE_FORCEINLINE ParseStatus ReadAttributes(Element& element, u32 line, const char*& p, usize& count)
        {
            const char* const end = m_end;
            if (m_seenCount != 0)
            {
                m_seen.Clear();
                m_seenCount = 0;
            }
            u64 nameBits = 0;
            for (;;)
            {
                // Mostly a single space and the next name.
                if (CORE_LIKELY(p[0] == ' ' && Is(p[1], kNameStart)))
                    ++p;
                else
                {
                    p = SkipSpaceInTag(p, end);
                    if (p == end)
                        return ParseStatus::UNEF;
                    // p[1] is at worst the zero byte after the text.
                    if (*p == '>' || (*p == '/' && p[1] == '>'))
                        return ParseStatus::Ok;
                }
                core::StringView name;
                core::StringView prefix;
                core::StringView localName;
                if (!ReadQualifiedName(p, name, prefix, localName))
                    return ParseStatus::ATIV;
                u64 bit = NameBit(name);
                // Mostly the name is followed by "=" and a double quote, with no white space.
                if (CORE_LIKELY(p[0] == '=' && p[1] == '"'))
                {
                    if (IsDuplicate(name, bit, nameBits, count))
                        return ParseStatus::ATDP;
                    ++p;
                }
                else
                {
                    p = SkipSpaceInTag(p, end);
                    if (IsDuplicate(name, bit, nameBits, count))
                        return ParseStatus::ATDP;
                    if (*p != '=')
                        return ParseStatus::ATME;
                    ++p;
                    p = SkipSpaceInTag(p, end);
                }
                core::StringView value;
                ParseStatus status = ReadQuotedValue(p, value);
                if (status != ParseStatus::Ok)
                    return status;
                auto* attribute = Make<Attribute>(name, prefix.Size(), LocalOffset(name, localName), value, line, &element);
                AddPending(attribute, bit, nameBits, count);
                if (CORE_UNLIKELY(name.Data()[0] == 'x'))
                    DeclareIfNamespace(element, *attribute);
            }
        }

        // Records the declaration a parsed "xmlns" or "xmlns:p" attribute makes on its element.
        CORE_NOINLINE void DeclareIfNamespace(Element& element, const Attribute& attribute)
        {
            if (!attribute.IsNamespaceDeclaration())
                return;
            // The namespace table's strings are not the arena's.
            m_arena->MarkEdited();
            element.DeclareNamespace(attribute.DeclaredPrefix(), attribute.DeclaredNamespaceURI());
        }

        CORE_FORCEINLINE ParseStatus ParseContent(Element& element, const char*& p)
        {
            const char* const end = m_end;
            for (;;)
            {
                if (p == end)
                    return ParseStatus::UNEF;
                ParseStatus status;
                if (*p == '<')
                {
                    // p[1] is at worst the zero byte after the text.
                    char next = p[1];
                    if (next == '/' || Is(next, kNameStart))
                        return ParseStatus::Ok;
                    if (StartsWith(p, "<![CDATA["))
                        status = ThroughViewCountingLines(p, [&] { return ParseCData(element); });
                    else if (StartsWith(p, "<!--") || StartsWith(p, "<?"))
                        status = ThroughViewCountingLines(p, [&] { return ParseMisc(&element); });
                    else
                    {
                        // No name where a start tag's name would be.
                        ++p;
                        return ParseStatus::TAIV;
                    }
                }
                else
                    status = ParseText(element, p);
                if (status != ParseStatus::Ok)
                    return status;
            }
        }

        CORE_FORCEINLINE ParseStatus ParseText(Element& element, const char*& p)
        {
            core::StringView data;
            bool isWhitespace;
            ParseStatus status = ReadCharData(p, data, isWhitespace);
            if (status != ParseStatus::Ok)
                return status;
            // White space only is kept only on request.
            if (!data.IsEmpty() && (!isWhitespace || m_keepWhitespaceText))
                element.LinkLast(Make<Text>(data, isWhitespace));
            return ParseStatus::Ok;
        }

        // Character data up to the next "<" or the end, references decoded: bytes that live as long
        // as the arena (the text itself, or the decoded data kept in the arena).
        CORE_FORCEINLINE ParseStatus ReadCharData(const char*& p, core::StringView& data, bool& isWhitespace)
        {
            const char* const end = m_end;
            const char* start = p;
            const char* q = SkipSpaceCounting(start, end);
            if (q == end || *q == '<')
            {
                p = q;
                data = core::StringView(start, static_cast<usize>(q - start));
                isWhitespace = true;
                return ParseStatus::Ok;
            }
            const char* stop = FindFirstOf(q, end, '<', '&', '\n');
            while (stop != end && *stop == '\n')
            {
                ++m_line;
                stop = FindFirstOf(stop + 1, end, '<', '&', '\n');
            }
            if (stop == end || *stop == '<')
            {
                p = stop;
                data = core::StringView(start, static_cast<usize>(stop - start));
                isWhitespace = false;
                return ParseStatus::Ok;
            }
            // The slow path hands its results back through members, so that these stay registers.
            ParseStatus status = ThroughView(p, [&] {
                return m_countingLines ? ReadCharDataInPlace(start, stop) : ReadCharDataWithReferences(start, stop);
            });
            data = m_slowText;
            isWhitespace = m_slowWhitespace;
            return status;
        }

        // The reference at `ref` decoded to `out`, which moves past what was written; the view
        // moves past the reference (on failure it stands at the "&").
        CORE_FORCEINLINE ParseStatus DecodeReferenceAt(const char* ref, char*& out)
        {
            m_pos = ref;
            usize written = 0;
            ParseStatus status = DecodeReference(out, written);
            out += written;
            return status;
        }

        // Whether every byte in [begin, end) is white space (decoded data, which may hold any).
        static bool AllXmlSpace(const char* begin, const char* end)
        {
            for (const char* c = begin; c != end; ++c)
            {
                if (!IsXmlSpace(*c))
                    return false;
            }
            return true;
        }

        // The first "&" in [p, stop), or `stop`, where `stop` lies in the text: a last stretch
        // shorter than sixteen bytes is read whole when the text holds that many more, and masked.
        CORE_FORCEINLINE const char* FindAmpersand(const char* p, const char* stop) const
        {
#if defined(__SSE2__)
            const __m128i ampersand = _mm_set1_epi8('&');
            for (;; p += 16)
            {
                usize rest = static_cast<usize>(stop - p);
                if (rest < 16 && m_end - p < 16)
                    break;
                __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                u32 mask = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, ampersand)));
                if (rest < 16)
                    mask &= (1u << rest) - 1;
                if (mask != 0)
                    return p + __builtin_ctz(mask);
                if (rest <= 16)
                    return stop;
            }
#endif
            for (; p != stop; ++p)
            {
                if (*p == '&')
                    return p;
            }
            return stop;
        }

        // The rest of ReadCharData once a reference turned up at `ref`. A reference never decodes to
        // more bytes than it takes, so the data is decoded run by run straight into arena bytes as
        // many as the source up to the next "<" (found first, counting the line feeds on the way).
        ParseStatus ReadCharDataWithReferences(const char* start, const char* ref)
        {
            core::StringView& data = m_slowText;
            bool& isWhitespace = m_slowWhitespace;
            const char* stop = FindFirstOf(ref, m_end, '<', '\n');
            while (stop != m_end && *stop == '\n')
            {
                ++m_line;
                stop = FindFirstOf(stop + 1, m_end, '<', '\n');
            }
            char* decoded = m_arena->AllocateBytes(static_cast<usize>(stop - start));
            if (decoded == nullptr)
                CORE_FATAL("The XML parser could not allocate a node");
            char* out = decoded;
            const char* run = start;
            for (;;)
            {
                core::CopyBytes(out, run, static_cast<usize>(ref - run));
                out += ref - run;
                ParseStatus status = DecodeReferenceAt(ref, out);
                if (status != ParseStatus::Ok)
                    return status;
                run = m_pos;
                ref = FindAmpersand(run, stop);
                if (ref == stop)
                    break;
            }
            core::CopyBytes(out, run, static_cast<usize>(stop - run));
            out += stop - run;
            m_pos = stop;
            isWhitespace = AllXmlSpace(decoded, out);
            data = core::StringView(decoded, static_cast<usize>(out - decoded));
            return ParseStatus::Ok;
        }

        // ReadCharDataWithReferences for a text without CR: the data is decoded over its own bytes
        // in the arena's copy of the text (a reference never decodes to more bytes than it takes),
        // in one pass that also counts its line feeds. Nothing reads the bytes left behind: the
        // line count has passed them, and error positions are taken from the caller's text.
        ParseStatus ReadCharDataInPlace(const char* start, const char* ref)
        {
            // The copy is the arena's own writable bytes, viewed as const by the parser.
            char* out = const_cast<char*>(ref);
            for (;;)
            {
                ParseStatus status = DecodeReferenceAt(ref, out);
                if (status != ParseStatus::Ok)
                    return status;
                const char* run = m_pos;
                const char* next = FindFirstOf(run, m_end, '<', '&', '\n');
                while (next != m_end && *next == '\n')
                {
                    ++m_line;
                    next = FindFirstOf(next + 1, m_end, '<', '&', '\n');
                }
                core::CopyBytes(out, run, static_cast<usize>(next - run));
                out += next - run;
                if (next == m_end || *next == '<')
                {
                    m_pos = next;
                    break;
                }
                ref = next;
            }
            m_slowWhitespace = AllXmlSpace(start, out);
            m_slowText = core::StringView(start, static_cast<usize>(out - start));
            return ParseStatus::Ok;
        }

        ParseStatus ParseCData(Element& element)
        {
            m_pos += 9;
            const void* close = memmem(m_pos, Rest(), "]]>", 3);
            if (close == nullptr)
                return ParseStatus::CDUN;
            const char* end = static_cast<const char*>(close);
            core::StringView body(m_pos, static_cast<usize>(end - m_pos));
            element.LinkLast(Make<CData>(body));
            m_pos = end + 3;
            return ParseStatus::Ok;
        }

        ParseStatus ParseComment(Node* parent, bool create)
        {
            m_pos += 4;
            const char* p = m_pos;
            for (;;)
            {
                const void* dash = std::memchr(p, '-', static_cast<usize>(m_end - p));
                if (dash == nullptr)
                    return ParseStatus::CMUN;
                p = static_cast<const char*>(dash);
                if (m_end - p >= 2 && p[1] == '-')
                {
                    if (m_end - p < 3)
                        return ParseStatus::CMUN;
                    if (p[2] != '>')
                    {
                        m_pos = p;
                        return ParseStatus::CMIS;
                    }
                    break;
                }
                ++p;
            }
            if (create)
            {
                core::StringView body(m_pos, static_cast<usize>(p - m_pos));
                Append(parent, Make<Comment>(body));
            }
            m_pos = p + 3;
            return ParseStatus::Ok;
        }

        ParseStatus ParseProcessingInstruction(Node* parent, bool create)
        {
            const char* start = m_pos;
            m_pos += 2;
            core::StringView target;
            if (!ReadName(target))
                return ParseStatus::PIIV;
            SkipSpace();
            const void* close = memmem(m_pos, Rest(), "?>", 2);
            if (close == nullptr)
                return ParseStatus::PIUN;
            const char* end = static_cast<const char*>(close);
            if (create)
            {
                if (EqualsXmlAnyCase(target))
                {
                    m_pos = start;
                    return ParseStatus::DCPS;
                }
                core::StringView data(m_pos, static_cast<usize>(end - m_pos));
                Append(parent, Make<ProcessingInstruction>(target, data));
            }
            m_pos = end + 2;
            return ParseStatus::Ok;
        }

        // A quoted value at the view (see the cursor form below).
        ParseStatus ReadQuotedValue(core::StringView& value)
        {
            const char* p = m_pos;
            ParseStatus status = ReadQuotedValue(p, value);
            m_pos = p;
            return status;
        }

        // A quoted value at `p`: bytes that live as long as the arena (the text itself, or the
        // decoded value kept in the arena when it holds references). On failure `p` stands where
        // it was found.
        CORE_FORCEINLINE ParseStatus ReadQuotedValue(const char*& p, core::StringView& value)
        {
            const char* const end = m_end;
            // At the end the zero byte after the text stands here, which is no quote.
            char quote = *p;
            if (quote != '"' && quote != '\'')
                return ParseStatus::ATMQ;
            ++p;
            // The usual double quote with constant stop bytes. A vector scan even for the many short
            // values: looking their bytes up one by one takes fewer instructions but mispredicts
            // where each value ends, which costs more time.
            const char* stop = CORE_LIKELY(quote == '"') ? FindDoubleQuotedValueStop(p, end) : FindFirstOf(p, end, '\'', '<', '&', '\n');
            if (CORE_LIKELY(stop != end && *stop == quote))
            {
                value = core::StringView(p, static_cast<usize>(stop - p));
                p = stop + 1;
                return ParseStatus::Ok;
            }
            if (p == end)
            {
                // A quote as the text's last byte is reported where it stands.
                --p;
                return ParseStatus::ATMQ;
            }
            // The slow path hands its value back through a member, so that this stays registers.
            ParseStatus status = ThroughView(p, [&] { return ReadQuotedValueRest(quote, stop); });
            value = m_slowText;
            return status;
        }

        // The rest of a quoted value whose text from the view on stops at `stop` on something
        // other than its closing quote: the end, a "<", a line feed to count, or references to decode.
        ParseStatus ReadQuotedValueRest(char quote, const char* stop)
        {
            core::StringView& value = m_slowText;
            const char* run = m_pos;
            bool decoded = false;
            const char* p = stop;
            for (;;)
            {
                if (p == m_end)
                {
                    m_pos = m_end;
                    return ParseStatus::ATMQ;
                }
                char c = *p;
                if (c == quote)
                {
                    if (!decoded)
                        value = core::StringView(run, static_cast<usize>(p - run));
                    else
                    {
                        m_scratch.Append(run, static_cast<usize>(p - run));
                        value = Kept(m_scratch.View());
                    }
                    m_pos = p + 1;
                    return ParseStatus::Ok;
                }
                if (c == '<')
                {
                    m_pos = p;
                    return ParseStatus::AVVI;
                }
                if (c == '\n')
                {
                    ++m_line;
                    p = FindFirstOf(p + 1, m_end, quote, '<', '&', '\n');
                    continue;
                }
                // An "&" (the other quote character is ordinary text here and no stop).
                if (!decoded)
                {
                    m_scratch.Clear();
                    decoded = true;
                }
                m_scratch.Append(run, static_cast<usize>(p - run));
                m_pos = p;
                ParseStatus status = DecodeReference(m_scratch);
                if (status != ParseStatus::Ok)
                    return status;
                run = m_pos;
                p = FindFirstOf(m_pos, m_end, quote, '<', '&', '\n');
            }
        }

        // A reference at the view's "&"; appends its character and moves past the ";". On failure
        // the view stays at the "&".
        ParseStatus DecodeReference(core::WideString& out)
        {
            char bytes[4];
            usize written = 0;
            ParseStatus status = DecodeReference(bytes, written);
            if (status == ParseStatus::Ok)
                out.Append(bytes, written);
            return status;
        }

        // The same into `out` (room for four bytes; `written` tells how many were used).
        CORE_FORCEINLINE ParseStatus DecodeReference(char* out, usize& written)
        {
            const char* p = m_pos + 1;
            // The five predefined entities spelled out, byte by byte: the zero byte after the text
            // differs from every byte compared, so no comparison reads beyond it.
            usize size = 0;
            char c = 0;
            if ((p[0] == 'l' || p[0] == 'g') && p[1] == 't' && p[2] == ';')
            {
                size = 3;
                c = p[0] == 'l' ? '<' : '>';
            }
            else if (p[0] == 'a' && p[1] == 'm' && p[2] == 'p' && p[3] == ';')
            {
                size = 4;
                c = '&';
            }
            else if (p[0] == 'q' && p[1] == 'u' && p[2] == 'o' && p[3] == 't' && p[4] == ';')
            {
                size = 5;
                c = '"';
            }
            else if (p[0] == 'a' && p[1] == 'p' && p[2] == 'o' && p[3] == 's' && p[4] == ';')
            {
                size = 5;
                c = '\'';
            }
            else
                return DecodeOtherReference(out, written);
            out[0] = c;
            written = 1;
            m_pos = p + size;
            return ParseStatus::Ok;
        }

        // DecodeReference for character references and anything malformed.
        CORE_NOINLINE ParseStatus DecodeOtherReference(char* out, usize& written)
        {
            const char* p = m_pos + 1;
            usize rest = Rest();
            if (rest >= 3 && *p == '#')
            {
                if (rest < 4)
                    return ParseStatus::CRIV;
                ++p;
                bool hex = *p == 'x' || *p == 'X';
                if (hex)
                    ++p;
                u32 value = 0;
                bool anyDigit = false;
                for (;;)
                {
                    if (p == m_end)
                        return ParseStatus::CRIV;
                    char c = *p;
                    if (c == ';')
                        break;
                    u32 digit;
                    if (hex ? Is(c, kHexDigit) : Is(c, kDecimalDigit))
                        digit = c <= '9' ? static_cast<u32>(c - '0') : static_cast<u32>((c | 0x20) - 'a' + 10);
                    else
                        return ParseStatus::CRIV;
                    value = value * (hex ? 16 : 10) + digit;
                    if (value > 0x10FFFF)
                        return ParseStatus::CROR;
                    anyDigit = true;
                    ++p;
                }
                if (!anyDigit)
                    return ParseStatus::CRIV;
                if (value == 0 || !IsAllowedCharacter(value))
                    return ParseStatus::CROR;
                written = EncodeUtf8(out, value);
                m_pos = p + 1;
                return ParseStatus::Ok;
            }
            if (p != m_end && *p == ';')
                return ParseStatus::ENUK;
            if (p == m_end || !Is(*p, kNameStart))
                return ParseStatus::ENMF;
            const char* nameEnd = p + 1;
            while (nameEnd != m_end && Is(*nameEnd, kNameByte))
                ++nameEnd;
            if (nameEnd == m_end || *nameEnd != ';')
                return ParseStatus::ENMF;
            char c;
            switch (nameEnd - p)
            {
            case 2:
                if (p[1] != 't')
                    return ParseStatus::ENUK;
                if (p[0] == 'l')
                    c = '<';
                else if (p[0] == 'g')
                    c = '>';
                else
                    return ParseStatus::ENUK;
                break;
            case 3:
                if (!SameBytes(p, "amp", 3))
                    return ParseStatus::ENUK;
                c = '&';
                break;
            case 4:
                if (SameBytes(p, "apos", 4))
                    c = '\'';
                else if (SameBytes(p, "quot", 4))
                    c = '"';
                else
                    return ParseStatus::ENUK;
                break;
            default:
                return ParseStatus::ENUK;
            }
            out[0] = c;
            written = 1;
            m_pos = nameEnd + 1;
            return ParseStatus::Ok;
        }

        Document& m_document;
        NodeArena* m_arena;
        const char* m_textBegin;
        const char* m_pos;
        const char* m_end;
        // Line numbers: the line of the line cursor, counted up to it.
        const char* m_lineCursor;
        u32 m_currentLine = 1;
        // A text without CR counts its line feeds as it goes: the line where the parse stands.
        bool m_countingLines;
        u32 m_line = 1;
        // The document's option, read once.
        bool m_keepWhitespaceText;
        // Element nesting of the content being read.
        u32 m_depth = 0;
        // Decoded values and texts holding references; reused across the whole parse.
        core::WideString m_scratch;
        // What the slow paths of values and texts read (see ReadQuotedValue and ReadCharData).
        core::StringView m_slowText;
        bool m_slowWhitespace = false;
        // The attributes of the start tag being read (see PendingAt), and the names among them once
        // there are many.
        Attribute* m_pendingFirst[kLinearAttributeScan] = {};
        core::Array<Attribute*> m_pending;
        core::HashMap<core::StringView, u8> m_seen;
        usize m_seenCount = 0;
    };

    ParseStatus Document::Parse(core::StringView text)
    {
        return Parse(text, ParseOptions());
    }

    ParseStatus Document::Parse(core::StringView text, const ParseOptions& options)
    {
        RemoveAllChildren();
        // Names and values keep 32-bit sizes: a text that could hold one of 4 GiB is refused here,
        // before anything of it is read, rather than stopping the process midway.
        if (text.Size() >= 0xFFFFFFFFu)
        {
            m_errorLine = 1;
            m_errorColumn = 1;
            return ParseStatus::SYNT;
        }
        // Reuse the arena's blocks unless a detached node from the last parse still lives in them.
        if (m_arena != nullptr && m_arena->Live() == 0)
            m_arena->Reset();
        else
        {
            if (m_arena != nullptr)
                m_arena->Release();
            m_arena = NodeArena::Create(m_allocator);
            if (m_arena == nullptr)
                CORE_FATAL("The XML parser could not allocate its node arena");
        }
        m_options = options;
        m_errorLine = 1;
        m_errorColumn = 1;
        // The nodes' names and values are views of this copy of the text, kept in the arena. A zero
        // byte after it ends every name scan without a bound check; it is never part of a view.
        char* copy = m_arena->AllocateBytes(text.Size() + 1);
        if (copy == nullptr)
            CORE_FATAL("The XML parser could not allocate its node arena");
        if (text.Size() != 0)
            std::memcpy(copy, text.Data(), text.Size());
        copy[text.Size()] = '\0';
        const char* begin = copy;
        const char* end = begin + text.Size();

        Parser parser(*this, begin, end);
        m_arena->BeginParse();
        ParseStatus status = parser.ParseDocument();
        m_arena->EndParse();
        if (status != ParseStatus::Ok)
        {
            // From the caller's text: text with references may have been decoded over the copy.
            usize offset = static_cast<usize>(parser.Position() - begin);
            parser.ComputeErrorPosition(text, text.Data() + (offset < text.Size() ? offset : text.Size()));
        }
        return status;
    }
} // namespace xml
