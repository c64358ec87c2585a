#pragma once
// Turns a node tree back into XML text, with indentation and line breaks.

#include "Xml/Nodes.h"

namespace xml
{
    class WriterSink;
    struct WriterLayout;

    // Layout of the writer's output. The views must outlive the writing.
    struct WriteOptions
    {
        bool indent = true;                  // indent nested lines
        core::StringView indentText = "\t";  // written once per nesting level
        core::StringView newline = "\n";     // line break
        bool omitDeclaration = false;        // leave out the document's declaration
        bool compact = false;                // no indentation and no line breaks at all
    };

    // The default options: declaration, one tab per level, line feeds.
    WriteOptions DefaultWriteOptions();

    // Writes documents or nodes into its own buffer or into a caller's string.
    class Writer
    {
    public:
        // Output into the writer's own buffer.
        Writer();
        explicit Writer(const WriteOptions& options);
        // Output appended to `output`, which must outlive the writer.
        explicit Writer(core::WideString& output);
        Writer(core::WideString& output, const WriteOptions& options);
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Appends the declaration (unless omitted) and every other top-level node.
        void WriteDocument(const Document& document);
        // Appends one node and everything below it.
        void WriteNode(const Node& node);

        // The output written so far.
        core::StringView Text() const { return *m_output; }
        // Appends the output to another string.
        void AppendTo(core::WideString& out) const { out.Append(Text()); }
        // Empties the output and returns to depth 0.
        void Clear();
        const WriteOptions& Options() const { return m_options; }
        void SetOptions(const WriteOptions& options) { m_options = options; }

    private:
        // Writes `node` and everything below it from nesting level `depth` at the cursor `at` of
        // `sink`; returns the cursor after it.
        static char* WriteLaidOut(char* at, WriterSink& sink, const WriterLayout& layout, const Node& node, i32 depth);
        // The same for a node that is not an element.
        static char* WriteLaidOutLeaf(char* at, WriterSink& sink, const WriterLayout& layout, const Node& node, i32 depth);
        // Whether a child of `element` is text: its content is then written without layout of its
        // own, as added line breaks and indentation would become part of the text when read back.
        static bool HoldsText(const Element& element);

        core::WideString m_buffer;
        core::WideString* m_output;
        WriteOptions m_options;
        i32 m_depth = 0;
    };

    // Writes `document` into `out` with `options`.
    void WriteTo(const Document& document, core::WideString& out, const WriteOptions& options);

    // Appends `text` with tab, LF, CR, both quotes, "&", "<" and ">" replaced by references.
    void EscapeAttribute(core::StringView text, core::WideString& out);
    // Appends `text` with "&", "<" and ">" replaced by references.
    void EscapeText(core::StringView text, core::WideString& out);
} // namespace xml
