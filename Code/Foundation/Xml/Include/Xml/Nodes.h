#pragma once
// The XML document model: a tree of nodes of eight kinds. Names and values are UTF-8 byte
// strings compared byte for byte. Every node keeps the allocator it was made with and is freed
// through it; a parent owns its children, an element owns its attributes.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Xml/ParseStatus.h"

#include <bit>
#include <new>
#include <utility>

namespace xml
{
    class Document;
    class Element;
    class Attribute;
    class Parser;
    class NodeArena;

    // The kind of a node; one byte.
    enum class NodeKind : u8
    {
        Document = 0,
        Element = 1,
        Attribute = 2,
        Text = 3,
        CData = 4,
        Comment = 5,
        Declaration = 6,
        ProcessingInstruction = 7,
    };

    // A node's name or value: bytes the node owns, in one of three places. Up to eight bytes of a
    // node made through New sit in the record itself; a parsed node refers to its document's copy
    // of the text in the node arena (or to decoded bytes kept there), which lives as long as any
    // node made from that arena; text set later lives in a block of the allocator the owner passes
    // to every change and to Release. Sizes stay below 4 GiB.
    class NodeText
    {
    public:
        static constexpr usize kInlineBytes = 8;

        NodeText() { m_pointer = ""; }
        NodeText(const NodeText&) = delete;
        NodeText& operator=(const NodeText&) = delete;

        core::StringView View() const
        {
            return core::StringView(m_extent.capacity == kInline ? m_inline : m_pointer, m_extent.size);
        }
        usize Size() const { return m_extent.size; }
        bool operator==(core::StringView text) const { return View() == text; }

        // Refers to bytes that outlive the node and are never changed in place (static text, or
        // the arena's bytes of a parsed node).
        void Borrow(core::StringView text)
        {
            if (CORE_UNLIKELY(text.Size() >= kInline))
                CORE_FATAL("An XML name or value of 4 GiB or more");
            m_pointer = text.Data();
            m_extent.size = static_cast<u32>(text.Size());
            m_extent.capacity = 0;
        }
        // Replaces the bytes with a copy of `text` (which may be a view of these very bytes).
        void Assign(core::StringView text, core::Allocator* allocator);
        // Appends a copy of `text`.
        void Append(core::StringView text, core::Allocator* allocator);
        // Frees an owned block; the text is empty afterwards.
        void Release(core::Allocator* allocator);

    private:
        static constexpr u32 kInline = ~0u;

        // Refers to `size` bytes at `data` as Borrow does; the parser's path, where every size is
        // already known to be below 4 GiB.
        NodeText(const char* data, usize size)
        {
            m_pointer = data;
            // The size with capacity 0 in one store (the size fits the low half).
            m_extent = std::bit_cast<Extent>(static_cast<u64>(size));
        }
        friend struct QualifiedName;
        friend class Attribute;
        friend class Text;

        // Frees an owned block and keeps `size` bytes of `bytes` (a copy made aside) inline.
        void StoreInline(const char (&bytes)[kInlineBytes], u32 size, core::Allocator* allocator);

        union
        {
            const char* m_pointer;
            char m_inline[kInlineBytes];
        };
        struct Extent
        {
            u32 size = 0;
            // kInline: the bytes are m_inline; 0: m_pointer refers to borrowed bytes;
            // otherwise the size of the owned block at m_pointer.
            u32 capacity = 0;
        };
        static_assert(sizeof(Extent) == 8 && std::endian::native == std::endian::little, "the size is the low half");
        Extent m_extent;
    };

    // The qualified name of an element or attribute with its prefix and local name as ranges of
    // it, and the namespace name given explicitly.
    struct QualifiedName
    {
        QualifiedName() = default;
        // The parser's path: a qualified name of bytes that outlive the node, below 4 GiB, and
        // where its ":" split it.
        QualifiedName(const char* qualified, usize size, u32 prefixLength, u32 localStart)
            : name(qualified, size), prefixSize(prefixLength), localOffset(localStart)
        {
        }

        NodeText name;
        NodeText namespaceURI;
        u32 prefixSize = 0;
        u32 localOffset = 0;

        core::StringView Prefix() const { return core::StringView(name.View().Data(), prefixSize); }
        core::StringView LocalName() const
        {
            core::StringView all = name.View();
            return core::StringView(all.Data() + localOffset, all.Size() - localOffset);
        }
        // Sets the qualified name (split at its first ":"); the namespace name stays.
        void SetQualified(core::StringView qualified, core::Allocator* allocator);
        // Sets prefix, local name and namespace name, and rebuilds the qualified name.
        void SetParts(core::StringView prefix, core::StringView localName, core::StringView namespaceName,
                      core::Allocator* allocator);
        void Release(core::Allocator* allocator)
        {
            name.Release(allocator);
            namespaceURI.Release(allocator);
        }
    };

    // Base of every node: kind, source line and the links of the doubly linked child list.
    class Node
    {
    public:
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        // Destroys every child and frees it through the child's own allocator, first to last.
        virtual ~Node();
        // Links a detached node as the last child; the document also records root and declaration.
        virtual void AppendChild(Node* child);
        // Appends the node's text value to `out`.
        virtual void Value(core::WideString& out) const;
        // Appends the node's markup to `out` (compact; a document uses the default layout).
        virtual void Write(core::WideString& out) const;

        // Links a detached node as the first child.
        void PrependChild(Node* child);
        // Links `newChild` before `refChild` (a null reference appends through AppendChild).
        void InsertBefore(Node* newChild, Node* refChild);
        // Links `newChild` after `refChild` (a null reference prepends).
        void InsertAfter(Node* newChild, Node* refChild);
        // Unlinks a child without destroying it; the caller owns it afterwards.
        void RemoveChild(Node* child);
        // Unlinks this node from its parent, if any.
        void Detach();
        // Destroys and frees every child.
        void RemoveAllChildren();
        // Replaces the children with one text node holding `text` (none when it is empty).
        void SetTextContent(core::StringView text);

        // Which of the eight kinds this node is.
        NodeKind Kind() const { return m_kind; }
        // 1-based source line of a parsed element or attribute; 0 otherwise.
        u32 Line() const { return m_line; }
        void SetLine(u32 line) { m_line = line; }
        // The allocator this node was made with and is freed through.
        core::Allocator* GetAllocator() const { return m_allocator; }
        // Links of the tree (null where there is none); the parent is null while detached.
        Node* Parent() const { return m_parent; }
        Node* FirstChild() const { return m_firstChild; }
        Node* LastChild() const { return m_lastChild; }
        Node* NextSibling() const { return m_nextSibling; }
        Node* PreviousSibling() const { return m_previousSibling; }
        bool HasChildren() const { return m_firstChild != nullptr; }
        // Number of children (counts the list).
        usize ChildCount() const;
        // Nearest child or sibling of kind Element in the given direction, or null.
        Element* FirstChildElement() const;
        Element* LastChildElement() const;
        Element* NextSiblingElement() const;
        Element* PreviousSiblingElement() const;
        // The first Document up the parent chain, or null.
        Document* OwnerDocument() const;

    protected:
        // Selects the parser's constructors: strings and lists on the node's own allocator.
        struct Parsed
        {
        };

        Node(core::Allocator* allocator, NodeKind kind) : m_allocator(allocator), m_kind(kind) {}
        Node(core::Allocator* allocator, NodeKind kind, Parsed)
            : m_allocator(allocator), m_kind(kind), m_parsed(true)
        {
        }
        Node(core::Allocator* allocator, NodeKind kind, u32 line, Parsed)
            : m_allocator(allocator), m_kind(kind), m_parsed(true), m_line(line)
        {
        }

        // Where the node's own texts take their blocks: the arena for a parsed node, the default
        // allocator for one made through New.
        core::Allocator* TextAllocator() const { return m_parsed ? m_allocator : core::DefaultAllocator(); }

        // Links a detached child last, without the document's bookkeeping.
        void LinkLast(Node* child)
        {
            m_mayHaveTextChild |= child->m_kind == NodeKind::Text;
            child->m_parent = this;
            child->m_previousSibling = m_lastChild;
            child->m_nextSibling = nullptr;
            if (m_lastChild != nullptr)
                m_lastChild->m_nextSibling = child;
            else
                m_firstChild = child;
            m_lastChild = child;
        }
        // The one funnel for changes to a tree: every link, unlink and namespace-table fill of a
        // built tree reports here first, naming the node it brings in (null when it takes one out
        // or fills a table). A parsed tree can be dropped whole only while it holds nothing but its
        // node arena's blocks; anything else tells the owning document's arena so.
        void BeforeTreeEdit(const Node* incoming) const;
        // Links a detached child before next (null: last), through the funnel.
        void LinkChild(Node* child, Node* next);
        // Unlinks a child, through the funnel; it lives on outside the tree.
        void UnlinkChild(Node* child);
        // Asserts that this node, its attributes and its descendants are all blocks of arena (the
        // check before a parsed tree is dropped whole).
        void CheckSubtreeInArena(const NodeArena* arena) const;

        core::Allocator* m_allocator;
        NodeKind m_kind;
        bool m_parsed = false;
        // Set when a text child is linked and never cleared: without it, no child is text (the
        // writer's layout asks).
        bool m_mayHaveTextChild = false;
        // Always zero; with it the four bytes before the line are written by one store.
        u8 m_spare = 0;
        u32 m_line = 0;
        Node* m_parent = nullptr;
        Node* m_firstChild = nullptr;
        Node* m_lastChild = nullptr;
        Node* m_previousSibling = nullptr;
        Node* m_nextSibling = nullptr;

        friend class Document;
        friend class Parser;
        friend class Writer;
    };

    // Splits a qualified name at its first ":" into prefix and local name (empty prefix without ":").
    void SplitQualifiedName(core::StringView name, core::StringView& prefix, core::StringView& localName);
    // Appends a code point as UTF-8 (one to four bytes).
    void AppendUtf8(core::WideString& out, u32 codePoint);

    // An attribute: qualified name, namespace name and value; owned by its element, never a child.
    class Attribute final : public Node
    {
    public:
        Attribute(core::Allocator* allocator, core::StringView name, core::StringView value);
        Attribute(core::Allocator* allocator, core::StringView prefix, core::StringView localName,
                  core::StringView namespaceURI, core::StringView value);

        void Value(core::WideString& out) const override;
        void Write(core::WideString& out) const override;

        // Qualified name, its prefix and local name, and the namespace name given explicitly.
        core::StringView Name() const { return m_names.name.View(); }
        core::StringView Prefix() const { return m_names.Prefix(); }
        core::StringView LocalName() const { return m_names.LocalName(); }
        core::StringView NamespaceURI() const { return m_names.namespaceURI.View(); }
        // The value, unescaped.
        core::StringView GetValue() const { return m_value.View(); }
        void SetValue(core::StringView value) { m_value.Assign(value, TextAllocator()); }
        // The element holding this attribute, or null while detached.
        Element* OwnerElement() const { return m_ownerElement; }
        // True for "xmlns" and "xmlns:*".
        bool IsNamespaceDeclaration() const;
        // The prefix an "xmlns:p" declaration binds; empty otherwise (also for "xmlns").
        core::StringView DeclaredPrefix() const;
        // The value when this is a namespace declaration; empty otherwise.
        core::StringView DeclaredNamespaceURI() const;

        ~Attribute() override;

    private:
        // The parser's constructor: the texts are the arena's bytes.
        Attribute(core::Allocator* allocator, core::StringView name, usize prefixSize, usize localOffset,
                  core::StringView value, u32 line, Element* owner, Parsed)
            : Node(allocator, NodeKind::Attribute, line, Parsed{}),
              m_names(name.Data(), name.Size(), static_cast<u32>(prefixSize), static_cast<u32>(localOffset)),
              m_value(value.Data(), value.Size()), m_ownerElement(owner)
        {
        }

        QualifiedName m_names;
        NodeText m_value;
        Element* m_ownerElement = nullptr;

        friend class Element;
        friend class Parser;
    };

    // An element: names, owned attributes in insertion order and its namespace declarations.
    class Element final : public Node
    {
    public:
        Element(core::Allocator* allocator, core::StringView name);
        Element(core::Allocator* allocator, core::StringView prefix, core::StringView localName,
                core::StringView namespaceURI);
        // Destroys and frees the attributes, then (base) the children.
        ~Element() override;

        void Value(core::WideString& out) const override;
        void Write(core::WideString& out) const override;

        // Qualified name, its prefix and local name, and the namespace name given explicitly.
        core::StringView Name() const { return m_names.name.View(); }
        core::StringView Prefix() const { return m_names.Prefix(); }
        core::StringView LocalName() const { return m_names.LocalName(); }
        core::StringView NamespaceURI() const { return m_names.namespaceURI.View(); }
        // Sets the qualified name and splits it; the namespace name stays.
        void SetQualifiedName(core::StringView name);
        // Sets the three parts and rebuilds the qualified name.
        void SetName(core::StringView prefix, core::StringView localName, core::StringView namespaceURI);

        // The owned attributes in insertion order.
        const core::Array<Attribute*>& Attributes() const { return m_attributes; }
        usize AttributeCount() const { return m_attributes.Size(); }
        // Value of the first attribute with that qualified name; empty when none.
        core::StringView GetAttribute(core::StringView name) const;
        core::StringView GetAttributeNS(core::StringView namespaceURI, core::StringView localName) const;
        // The attribute itself, or null.
        Attribute* GetAttributeNode(core::StringView name) const;
        Attribute* GetAttributeNodeNS(core::StringView namespaceURI, core::StringView localName) const;
        bool HasAttribute(core::StringView name) const { return GetAttributeNode(name) != nullptr; }
        bool HasAttributeNS(core::StringView namespaceURI, core::StringView localName) const
        {
            return GetAttributeNodeNS(namespaceURI, localName) != nullptr;
        }
        // Replaces the value of the attribute of that name, or appends a new one (registering a
        // namespace declaration).
        void SetAttribute(core::StringView name, core::StringView value);
        // Replaces the value of the (namespace, local name) attribute or appends a new one.
        void SetAttributeNS(core::StringView namespaceURI, core::StringView qualifiedName, core::StringView value);
        // Takes ownership of `attribute`, replacing (and freeing) one of the same qualified name.
        void SetAttributeNode(Attribute* attribute);
        // Destroys and frees the first matching attribute; nothing when none matches.
        void RemoveAttribute(core::StringView name);
        void RemoveAttributeNS(core::StringView namespaceURI, core::StringView localName);
        // Unlinks `attribute` from this element without freeing it; the caller owns it.
        void RemoveAttributeNode(Attribute* attribute);
        // Destroys and frees every attribute and empties the namespace table.
        void RemoveAllAttributes();

        // Records the declaration prefix -> namespace name made on this element.
        void DeclareNamespace(core::StringView prefix, core::StringView namespaceURI);
        // The namespace name bound to `prefix` here or on an ancestor element; empty when none.
        core::StringView LookupNamespaceURI(core::StringView prefix) const;
        // A prefix bound to `namespaceURI` here or on an ancestor element; empty when none.
        core::StringView LookupPrefix(core::StringView namespaceURI) const;
        // This element's own declarations: prefix (empty for the default namespace) -> name.
        const core::HashMap<core::WideString, core::WideString>& Namespaces() const;

        // Appends the child elements of that qualified name (all when the name is empty).
        void ChildElementsByName(core::StringView name, core::Array<Element*>& out) const;
        // The same over all descendants in document order.
        void DescendantElementsByName(core::StringView name, core::Array<Element*>& out) const;
        // The first child element whose qualified name equals `name` exactly, or null.
        Element* FirstChildElementByName(core::StringView name) const;
        // This element or the first descendant whose "id" attribute equals `id`, or null.
        Element* FindById(core::StringView id) const;
        // Appends this element and its descendants matching (namespace, local name); empty matches all.
        void DescendantElementsByNameNS(core::StringView namespaceURI, core::StringView localName,
                                        core::Array<Element*>& out) const;

    private:
        using NamespaceTable = core::HashMap<core::WideString, core::WideString>;

        // The parser's constructor: the name is the arena's bytes.
        Element(core::Allocator* allocator, core::StringView name, usize prefixSize, usize localOffset,
                u32 line, Parsed)
            : Node(allocator, NodeKind::Element, line, Parsed{}),
              m_names(name.Data(), name.Size(), static_cast<u32>(prefixSize), static_cast<u32>(localOffset)),
              m_attributes(allocator)
        {
        }

        // Appends a new attribute known to be absent, registering a namespace declaration.
        Attribute* AddAttribute(core::StringView name, core::StringView value);
        // Destroys and frees the attribute at `index` and removes it from the list.
        void DestroyAttributeAt(usize index);

        QualifiedName m_names;
        core::Array<Attribute*> m_attributes;
        // The declarations made on this element; only an element that declares any has a table
        // (on the default allocator).
        NamespaceTable* m_namespaces = nullptr;

        friend class Parser;
    };

    // Character data; `IsWhitespace` is true when every byte is space, tab, LF or CR.
    class Text final : public Node
    {
    public:
        Text(core::Allocator* allocator, core::StringView data);

        void Value(core::WideString& out) const override;
        void Write(core::WideString& out) const override;

        core::StringView Data() const { return m_data.View(); }
        void SetData(core::StringView data);
        void AppendData(core::StringView data);
        void ClearData();
        bool IsWhitespace() const { return m_isWhitespace; }

        ~Text() override { m_data.Release(TextAllocator()); }

    private:
        // Takes the data with its already known white-space flag (the parser's path).
        Text(core::Allocator* allocator, core::StringView data, bool isWhitespace, Parsed)
            : Node(allocator, NodeKind::Text, 0, Parsed{}), m_data(data.Data(), data.Size()),
              m_isWhitespace(isWhitespace)
        {
        }

        NodeText m_data;
        bool m_isWhitespace;

        friend class Parser;
    };

    // A CDATA section.
    class CData final : public Node
    {
    public:
        CData(core::Allocator* allocator, core::StringView data);

        void Value(core::WideString& out) const override;
        void Write(core::WideString& out) const override;

        core::StringView Data() const { return m_data.View(); }
        void SetData(core::StringView data) { m_data.Assign(data, TextAllocator()); }
        void ClearData() { m_data.Assign(core::StringView(), TextAllocator()); }

        ~CData() override { m_data.Release(TextAllocator()); }

    private:
        CData(core::Allocator* allocator, core::StringView data, Parsed)
            : Node(allocator, NodeKind::CData, Parsed{})
        {
            m_data.Borrow(data);
        }

        NodeText m_data;

        friend class Parser;
    };

    // A comment; its value is empty.
    class Comment final : public Node
    {
    public:
        Comment(core::Allocator* allocator, core::StringView data);

        void Write(core::WideString& out) const override;

        core::StringView Data() const { return m_data.View(); }
        void SetData(core::StringView data) { m_data.Assign(data, TextAllocator()); }
        void ClearData() { m_data.Assign(core::StringView(), TextAllocator()); }

        ~Comment() override { m_data.Release(TextAllocator()); }

    private:
        Comment(core::Allocator* allocator, core::StringView data, Parsed)
            : Node(allocator, NodeKind::Comment, Parsed{})
        {
            m_data.Borrow(data);
        }

        NodeText m_data;

        friend class Parser;
    };

    // The XML declaration: version ("1.0"), encoding ("utf-8") and standalone (empty).
    class Declaration final : public Node
    {
    public:
        explicit Declaration(core::Allocator* allocator);

        void Write(core::WideString& out) const override;

        core::StringView Version() const { return m_version.View(); }
        core::StringView Encoding() const { return m_encoding.View(); }
        core::StringView Standalone() const { return m_standalone.View(); }
        void SetVersion(core::StringView version) { m_version.Assign(version, TextAllocator()); }
        void SetEncoding(core::StringView encoding) { m_encoding.Assign(encoding, TextAllocator()); }
        void SetStandalone(core::StringView standalone) { m_standalone.Assign(standalone, TextAllocator()); }

        ~Declaration() override;

    private:
        Declaration(core::Allocator* allocator, Parsed);

        NodeText m_version;
        NodeText m_encoding;
        NodeText m_standalone;

        friend class Parser;
    };

    // A processing instruction: target and data.
    class ProcessingInstruction final : public Node
    {
    public:
        ProcessingInstruction(core::Allocator* allocator, core::StringView target, core::StringView data);

        void Write(core::WideString& out) const override;

        core::StringView Target() const { return m_target.View(); }
        core::StringView Data() const { return m_data.View(); }
        void SetData(core::StringView data) { m_data.Assign(data, TextAllocator()); }

        ~ProcessingInstruction() override;

    private:
        ProcessingInstruction(core::Allocator* allocator, core::StringView target, core::StringView data,
                              Parsed)
            : Node(allocator, NodeKind::ProcessingInstruction, Parsed{})
        {
            m_target.Borrow(target);
            m_data.Borrow(data);
        }

        NodeText m_target;
        NodeText m_data;

        friend class Parser;
    };

    // Makes a node of kind T in a block of `allocator` (alignment 8) with that allocator; null
    // when the allocation fails.
    template <class T, class... Args>
    T* New(core::Allocator* allocator, Args&&... args)
    {
        static_assert(alignof(T) <= 8, "nodes are allocated with alignment 8");
        void* block = allocator->Allocate(sizeof(T), 8);
        if (block == nullptr)
            return nullptr;
        return new (block) T(allocator, std::forward<Args>(args)...);
    }

    // Destroys a node made by New and frees it through `allocator`, which must be the node's own
    // (GetAllocator(); parsed nodes come from their document's node arena); null is ignored.
    template <class T>
    void Delete(T* node, core::Allocator* allocator)
    {
        if (node == nullptr)
            return;
        if (!CORE_CHECK_MSG(node->GetAllocator() == allocator, "Node was made with another allocator"))
            return;
        node->~T();
        allocator->Free(node);
    }

    // A document: owns the whole tree, records the declaration and the root element, and holds
    // the state of the parse in progress or of the last failure.
    class Document final : public Node
    {
    public:
        // An empty document (no declaration, no root) whose nodes come from `allocator`.
        explicit Document(core::Allocator* allocator);
        // Destroys the tree, then lets go of the node arena of the last parse.
        ~Document() override;

        // Links like the base, then records a declaration, or the first element as root.
        void AppendChild(Node* child) override;
        void Value(core::WideString& out) const override;
        // Appends the document's markup with the default write options.
        void Write(core::WideString& out) const override;
        // Appends the document's markup with the default write options.
        void WriteTo(core::WideString& out) const;

        // The declaration appended last, or null.
        xml::Declaration* Declaration() const { return m_declaration; }
        // The first element appended, or null.
        Element* Root() const { return m_root; }

        // Detached nodes from this document's allocator; null when the allocation fails.
        Element* CreateElement(core::StringView name);
        Element* CreateElementNS(core::StringView prefix, core::StringView localName, core::StringView namespaceURI);
        Attribute* CreateAttribute(core::StringView name);
        Attribute* CreateAttributeNS(core::StringView prefix, core::StringView localName, core::StringView namespaceURI);
        Text* CreateTextNode(core::StringView text);
        CData* CreateCDataSection(core::StringView text);
        Comment* CreateComment(core::StringView text);
        ProcessingInstruction* CreateProcessingInstruction(core::StringView target, core::StringView data);

        // The element with that "id" below and including the root, or null.
        Element* GetElementById(core::StringView id) const;
        // The root (when its name matches or the name is empty) and its matching descendants.
        void GetElementsByTagName(core::StringView name, core::Array<Element*>& out) const;
        void GetElementsByTagNameNS(core::StringView namespaceURI, core::StringView localName,
                                    core::Array<Element*>& out) const;

        // Replaces the tree by the one parsed from `text`; Ok or the first failure.
        ParseStatus Parse(core::StringView text);
        ParseStatus Parse(core::StringView text, const ParseOptions& options);
        // Where the last parse failed (1-based; the column counts characters); 1, 1 otherwise.
        u32 ErrorLine() const { return m_errorLine; }
        u32 ErrorColumn() const { return m_errorColumn; }

    private:
        // Forgets the root or declaration when that node leaves the document's child list.
        void ForgetChild(const Node* child);

        xml::Declaration* m_declaration = nullptr;
        Element* m_root = nullptr;
        // Parse state.
        ParseOptions m_options;
        u32 m_errorLine = 1;
        u32 m_errorColumn = 1;
        // Where parsed nodes come from: blocks of m_allocator, kept for the next parse while no
        // parsed node outlives the tree (see NodeArena).
        NodeArena* m_arena = nullptr;

        friend class Node;
        friend class Parser;
    };
} // namespace xml
