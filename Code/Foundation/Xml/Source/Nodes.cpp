/*
 * Builds, edits, searches and frees an XML tree held in memory. Nodes hang together by parent,
 * sibling and first/last child links, and a document also caches its root element and declaration.
 * Elements own their attributes apart from the child list, plus a table of the namespaces declared
 * on them. Names and values sit in a small text type that stores short strings inline and longer
 * ones in a block, and that must be handed its allocator on each change. Edits that a parsed
 * document's node arena must know about pass through BeforeTreeEdit, because RemoveAllChildren
 * drops an unedited arena in one go without running its nodes' destructors.
 */
#include "Xml/Nodes.h"

#include "Xml/Writer.h"

#include "NodeArena.h"
#include "Utf8.h"

#include "Core/Memory/CopyBytes.h"

#include <cstring>
#include <new>

namespace xml
{
    namespace
    {
        // The namespace names that the reserved prefixes are bound to.
        constexpr core::StringView kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
        constexpr core::StringView kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

        // Empty text counts as whitespace, which agrees with the flag that Text::ClearData sets by
        // hand.
        bool IsWhitespaceOnly(core::StringView text)
        {
            for (char c : text)
            {
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return false;
            }
            return true;
        }

        // Destroys a node and frees it through its own allocator.
        template <class T>
        void DestroyNode(T* node)
        {
            // The allocator is read before the destructor runs, because the pointer lives inside
            // the node and may not be read once the node is destroyed.
            core::Allocator* allocator = node->GetAllocator();
            node->~T();
            allocator->Free(node);
        }

        // Returns null both for a null node and for one of another kind, so a walk up the parents
        // ends the same way at a document and at a detached top element.
        Element* AsElement(Node* node)
        {
            return node != nullptr && node->Kind() == NodeKind::Element ? static_cast<Element*>(node) : nullptr;
        }
    } // namespace

    // Splits at the first colon, and both results are views into `name`, not copies. "svg:rect"
    // gives "svg" and "rect", "a:b:c" gives "a" and "b:c", and a name without a colon gives an
    // empty prefix and the whole name.
    void SplitQualifiedName(core::StringView name, core::StringView& prefix, core::StringView& localName)
    {
        // An empty view may carry a null pointer, which memchr must not be given even for a length
        // of 0.
        const void* colon = name.Size() == 0 ? nullptr : std::memchr(name.Data(), ':', name.Size());
        if (colon == nullptr)
        {
            prefix = core::StringView();
            localName = name;
            return;
        }
        usize at = static_cast<usize>(static_cast<const char*>(colon) - name.Data());
        prefix = core::StringView(name.Data(), at);
        localName = core::StringView(name.Data() + at + 1, name.Size() - at - 1);
    }

    // Writes one to four bytes and returns how many; no terminating zero is added. `out` must have
    // room for four bytes unless the caller knows the code point is small.
    usize EncodeUtf8(char* out, u32 codePoint)
    {
        if (codePoint < 0x80)
        {
            out[0] = static_cast<char>(codePoint);
            return 1;
        }
        if (codePoint < 0x800)
        {
            // The lead byte takes the bits above the low six and the second byte takes the low
            // six. For 0xE9 that is 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
            out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
            return 2;
        }
        if (codePoint < 0x10000)
        {
            // Three bytes carry 4 + 6 + 6 bits. 0x20AC splits into 0x2, 0x02 and 0x2C, which gives
            // 0xE2 0x82 0xAC.
            out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
            out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
            return 3;
        }
        // Four bytes carry 3 + 6 + 6 + 6 bits. 0x1F600 splits into 0, 0x1F, 0x18 and 0, which
        // gives 0xF0 0x9F 0x98 0x80.
        out[0] = static_cast<char>(0xF0 | ((codePoint >> 18) & 0x07));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 4;
    }

    void AppendUtf8(core::WideString& out, u32 codePoint)
    {
        // Four bytes hold the longest sequence EncodeUtf8 writes; its return value tells Append
        // how many of them are in use.
        char bytes[4];
        out.Append(bytes, EncodeUtf8(bytes, codePoint));
    }

    // ---- NodeText ----

    namespace
    {
        // Sizes and capacities are kept in 32 bits, so a size is tested here before it is
        // narrowed; without the test a huge text would be recorded with a wrapped, much smaller
        // size.
        u32 CheckedTextSize(usize size)
        {
            if (size >= 0xFFFFFFFFu)
                CORE_FATAL("An XML name or value of 4 GiB or more");
            return static_cast<u32>(size);
        }
    } // namespace

    // Replaces the text, picking inline storage, the block already owned, or a new block, in that
    // order. `text` may be a view of this object's current bytes, and the order of steps in each
    // branch keeps that working. If the allocation fails, the old text stays as it was.
    void NodeText::Assign(core::StringView text, core::Allocator* allocator)
    {
        usize size = text.Size();
        u32 checked = CheckedTextSize(size);
        // The capacity doubles as the storage state: 0 means the bytes are not owned, kInline
        // means they sit in m_inline, and another value is the size of a block that Release must
        // free.
        bool owned = m_extent.capacity != 0 && m_extent.capacity != kInline;
        if (size <= kInlineBytes)
        {
            // Copied aside first: the text may be these very bytes.
            char bytes[kInlineBytes] = {};
            core::CopyShortBytes(bytes, text.Data(), size);
            StoreInline(bytes, checked, allocator);
            return;
        }
        if (owned && size <= m_extent.capacity)
        {
            // memmove rather than memcpy, as `text` may overlap the block, for example when a name
            // is replaced by its own tail. The capacity stays as it is, so a later, longer text
            // can still use the room.
            std::memmove(const_cast<char*>(m_pointer), text.Data(), size);
            m_extent.size = checked;
            return;
        }
        auto* block = static_cast<char*>(allocator->Allocate(size, 1));
        if (!CORE_CHECK_MSG(block != nullptr, "XML text allocation failed"))
            return;
        // Copied before Release, because `text` may point into the old block that Release frees.
        std::memcpy(block, text.Data(), size);
        Release(allocator);
        m_pointer = block;
        m_extent.size = checked;
        m_extent.capacity = checked;
    }

    // Joins the current bytes and `text` with the same three storage choices as Assign. A failed
    // allocation leaves the text as it was before the call.
    void NodeText::Append(core::StringView text, core::Allocator* allocator)
    {
        core::StringView current = View();
        usize size = current.Size() + text.Size();
        u32 checked = CheckedTextSize(size);
        bool owned = m_extent.capacity != 0 && m_extent.capacity != kInline;
        if (size <= kInlineBytes)
        {
            // Both pieces are gathered on the stack first, since StoreInline overwrites the
            // storage that `current`, and perhaps `text`, points into.
            char bytes[kInlineBytes] = {};
            core::CopyShortBytes(bytes, current.Data(), current.Size());
            core::CopyShortBytes(bytes + current.Size(), text.Data(), text.Size());
            StoreInline(bytes, checked, allocator);
            return;
        }
        if (owned && size <= m_extent.capacity)
        {
            // The existing bytes stay in place and the new ones go right behind them, so the cost
            // depends on the appended length alone.
            std::memmove(const_cast<char*>(m_pointer) + current.Size(), text.Data(), text.Size());
            m_extent.size = checked;
            return;
        }
        // Growth doubles, so a text appended to piece by piece costs linear time.
        usize capacity = owned ? static_cast<usize>(m_extent.capacity) * 2 : 0;
        // Doubling may still fall short of what is needed. An owned block of 40 bytes that must
        // hold 41 becomes 80, but one that must hold 100 becomes 100; text that was inline or not
        // owned starts from 0 and so gets the needed size, or 32 if that is larger.
        if (capacity < size)
            capacity = size;
        if (capacity < 32)
            capacity = 32;
        // A doubled capacity may no longer fit the 32-bit field. The exact size does, as
        // CheckedTextSize has already tested it.
        if (capacity >= 0xFFFFFFFFu)
            capacity = size;
        auto* block = static_cast<char*>(allocator->Allocate(capacity, 1));
        if (!CORE_CHECK_MSG(block != nullptr, "XML text allocation failed"))
            return;
        // Both copies come before Release, because `current` and possibly `text` are views of the
        // old block.
        std::memcpy(block, current.Data(), current.Size());
        std::memcpy(block + current.Size(), text.Data(), text.Size());
        Release(allocator);
        m_pointer = block;
        m_extent.size = checked;
        m_extent.capacity = static_cast<u32>(capacity);
    }

    // `bytes` must be a copy made outside this object, as Release may free the storage the text
    // came from. The array has a fixed length, so the whole inline buffer is copied whatever the
    // size.
    void NodeText::StoreInline(const char (&bytes)[kInlineBytes], u32 size, core::Allocator* allocator)
    {
        // Must come first: it needs the old capacity to decide whether to free a block, and it
        // resets the pointer, size and capacity, which would wipe out the new state if it ran
        // later.
        Release(allocator);
        std::memcpy(m_inline, bytes, kInlineBytes);
        m_extent.size = size;
        m_extent.capacity = kInline;
    }

    // Frees the block if there is one and leaves a valid empty text, so a second call finds
    // capacity 0 and frees nothing. `allocator` must be the one the block came from, as the object
    // does not remember it.
    void NodeText::Release(core::Allocator* allocator)
    {
        if (m_extent.capacity != 0 && m_extent.capacity != kInline)
            allocator->Free(const_cast<char*>(m_pointer));
        m_pointer = "";
        m_extent.size = 0;
        m_extent.capacity = 0;
    }

    // Stores the full name once and records where its parts lie: "svg:rect" gives prefixSize 3 and
    // localOffset 4, and "rect" gives 0 and 0. namespaceURI is left untouched.
    void QualifiedName::SetQualified(core::StringView qualified, core::Allocator* allocator)
    {
        const void* colon = qualified.Size() == 0 ? nullptr : std::memchr(qualified.Data(), ':', qualified.Size());
        // The colon's position is worked out before Assign, which may overwrite or free the bytes
        // `qualified` points to.
        usize at = colon != nullptr ? static_cast<usize>(static_cast<const char*>(colon) - qualified.Data()) : 0;
        name.Assign(qualified, allocator);
        prefixSize = static_cast<u32>(at);
        localOffset = colon != nullptr ? static_cast<u32>(at + 1) : 0;
    }

    void QualifiedName::SetParts(core::StringView prefix, core::StringView localName, core::StringView namespaceName,
                                 core::Allocator* allocator)
    {
        // Built aside: the parts may be views of this name's own bytes.
        core::WideString qualified;
        // The colon is written only after a real prefix, so "svg" and "rect" become "svg:rect"
        // while an empty prefix leaves plain "rect" with localOffset 0.
        if (!prefix.IsEmpty())
        {
            qualified.Append(prefix);
            qualified.AppendChar(':');
        }
        qualified.Append(localName);
        // The namespace is copied before name.Assign for the same reason: it too may be a view of
        // bytes that the two Assign calls replace. After them only the size of `prefix` is used,
        // not its bytes.
        core::WideString namespaceCopy(namespaceName);
        name.Assign(qualified.View(), allocator);
        namespaceURI.Assign(namespaceCopy.View(), allocator);
        prefixSize = static_cast<u32>(prefix.Size());
        localOffset = prefix.IsEmpty() ? 0 : static_cast<u32>(prefix.Size() + 1);
    }

    // ---- Node ----

    Node::~Node()
    {
        // Without recursion, as a tree built in code may nest deeper than any stack: a child's own
        // children join the list of those still to go before the child is destroyed, childless.
        Node* child = m_firstChild;
        while (child != nullptr)
        {
            // Read before the child is destroyed, as the link lives in the child.
            Node* next = child->m_nextSibling;
            if (child->m_firstChild != nullptr)
            {
                // Splices the child's own children in ahead of its next sibling. With children A
                // and B, where A holds x and y, the list becomes x, y, B once A is gone. Parent
                // and previous links go stale meanwhile, but this loop reads only the next, first
                // and last links.
                child->m_lastChild->m_nextSibling = next;
                next = child->m_firstChild;
                child->m_firstChild = nullptr;
                child->m_lastChild = nullptr;
            }
            DestroyNode(child);
            child = next;
        }
        m_firstChild = nullptr;
        m_lastChild = nullptr;
    }

    // Tells the arena of the document above this node that its tree has been edited, which keeps
    // RemoveAllChildren from dropping the arena in bulk. Pass null for an edit that must always be
    // reported; a non-null `incoming` is a node about to be added. In a tree with no document on
    // top, or a document without an arena, there is nothing to mark.
    void Node::BeforeTreeEdit(const Node* incoming) const
    {
        // A node of the same allocator is the arena's own (one made since the parse already
        // marked the arena when it was allocated, one taken out when it was unlinked).
        if (incoming != nullptr && incoming->m_allocator == m_allocator)
            return;
        for (const Node* node = this; node != nullptr; node = node->m_parent)
        {
            if (node->m_kind == NodeKind::Document)
            {
                const auto* document = static_cast<const Document*>(node);
                if (document->m_arena != nullptr)
                    document->m_arena->MarkEdited();
                return;
            }
        }
    }

    // Puts `child` before `next`, or at the end when `next` is null. It checks nothing itself:
    // callers make sure that the child has no parent and that `next` belongs to this node.
    void Node::LinkChild(Node* child, Node* next)
    {
        BeforeTreeEdit(child);
        if (next == nullptr)
        {
            LinkLast(child);
            return;
        }
        // Only ever switched on here, and UnlinkChild does not switch it off, so true means a text
        // child is possible, not that one is present.
        m_mayHaveTextChild |= child->m_kind == NodeKind::Text;
        child->m_parent = this;
        child->m_nextSibling = next;
        child->m_previousSibling = next->m_previousSibling;
        // Without a previous sibling the new child becomes the first one. m_lastChild needs no
        // change, because `next` still comes after the child.
        if (next->m_previousSibling != nullptr)
            next->m_previousSibling->m_nextSibling = child;
        else
            m_firstChild = child;
        next->m_previousSibling = child;
    }

    // Takes the child out of the list without destroying it, so the caller becomes responsible for
    // it.
    void Node::UnlinkChild(Node* child)
    {
        // Null forces the mark: the removed node may live in the arena's memory and is still in
        // the caller's hands, so the arena must not be discarded as a whole later.
        BeforeTreeEdit(nullptr);
        if (child->m_previousSibling != nullptr)
            child->m_previousSibling->m_nextSibling = child->m_nextSibling;
        else
            m_firstChild = child->m_nextSibling;
        if (child->m_nextSibling != nullptr)
            child->m_nextSibling->m_previousSibling = child->m_previousSibling;
        else
            m_lastChild = child->m_previousSibling;
        // Cleared so that the child passes the "no parent" checks and can be inserted again.
        child->m_parent = nullptr;
        child->m_previousSibling = nullptr;
        child->m_nextSibling = nullptr;
    }

    // Debug check for RemoveAllChildren: nodes about to vanish with the arena get no destructor
    // call, so a node or attribute from another allocator among them would never be freed.
    void Node::CheckSubtreeInArena(const NodeArena* arena) const
    {
        // Pre-order without recursion: trees may be deep.
        const Node* node = this;
        while (node != nullptr)
        {
            CORE_CHECK_MSG(node->m_allocator == arena && arena->Owns(node), "a dropped tree holds a node from elsewhere");
            if (node->m_kind == NodeKind::Element)
            {
                for (const Attribute* attribute : static_cast<const Element*>(node)->Attributes())
                    CORE_CHECK_MSG(attribute->m_allocator == arena && arena->Owns(attribute),
                                   "a dropped tree holds an attribute from elsewhere");
            }
            if (node->m_firstChild != nullptr)
            {
                node = node->m_firstChild;
                continue;
            }
            // Climbs until a node has a next sibling or the start is reached. Stopping at `this`
            // keeps the walk from straying into the siblings of the subtree's top.
            while (node != this && node->m_nextSibling == nullptr)
                node = node->m_parent;
            node = node == this ? nullptr : node->m_nextSibling;
        }
    }

    // Does not move a node from one place to another: a child that still has a parent is refused
    // and nothing changes, so it must be detached first. Once linked, the child is freed together
    // with this node.
    void Node::AppendChild(Node* child)
    {
        if (!CORE_CHECK_MSG(child->m_parent == nullptr, "Node already has a parent"))
            return;
        LinkChild(child, nullptr);
    }

    // A node kind that keeps this version adds nothing to the text that Element::Value gathers.
    void Node::Value(core::WideString&) const {}

    void Node::Write(core::WideString&) const {}

    void Node::PrependChild(Node* child)
    {
        if (!CORE_CHECK_MSG(child->m_parent == nullptr, "Node already has a parent"))
            return;
        // With no children yet, m_firstChild is null and LinkChild appends, which comes to the
        // same thing.
        LinkChild(child, m_firstChild);
    }

    // A null reference means "at the end". The checks run before a link is touched, so a refused
    // call leaves both trees unchanged.
    void Node::InsertBefore(Node* newChild, Node* refChild)
    {
        if (refChild == nullptr)
        {
            AppendChild(newChild);
            return;
        }
        if (!CORE_CHECK_MSG(refChild->m_parent == this, "Reference child is not a child of this node"))
            return;
        if (!CORE_CHECK_MSG(newChild->m_parent == nullptr, "New node already has a parent"))
            return;
        LinkChild(newChild, refChild);
    }

    // A null reference means "at the start", the mirror of InsertBefore.
    void Node::InsertAfter(Node* newChild, Node* refChild)
    {
        if (refChild == nullptr)
        {
            PrependChild(newChild);
            return;
        }
        if (!CORE_CHECK_MSG(refChild->m_parent == this, "Reference child is not a child of this node"))
            return;
        if (!CORE_CHECK_MSG(newChild->m_parent == nullptr, "New node already has a parent"))
            return;
        // When the reference is the last child its next sibling is null, and LinkChild appends.
        LinkChild(newChild, refChild->m_nextSibling);
    }

    // The child survives and passes to the caller, who must insert it elsewhere or destroy it.
    void Node::RemoveChild(Node* child)
    {
        if (!CORE_CHECK_MSG(child->m_parent == this, "Node is not a child of this node"))
            return;
        UnlinkChild(child);
        // A document caches pointers to two of its children, and these would otherwise go on
        // pointing at a node that is no longer in the tree.
        if (m_kind == NodeKind::Document)
            static_cast<Document*>(this)->ForgetChild(child);
    }

    // Goes through the parent's RemoveChild so that a document's cached pointers are updated too.
    // A node without a parent is left alone.
    void Node::Detach()
    {
        if (m_parent != nullptr)
            m_parent->RemoveChild(this);
    }

    // Destroys the children one by one, except in a document whose arena is untouched, where the
    // arena's nodes are only unlinked and their memory is given up at the end.
    void Node::RemoveAllChildren()
    {
        Node* child = m_firstChild;
        m_firstChild = nullptr;
        m_lastChild = nullptr;
        // A parsed tree that nobody edited holds nothing but blocks of its node arena: it goes
        // with the arena's blocks at once instead of node by node.
        NodeArena* untouched = nullptr;
        if (m_kind == NodeKind::Document)
        {
            auto* document = static_cast<Document*>(this);
            // Both cached nodes are among the children about to go.
            document->m_root = nullptr;
            document->m_declaration = nullptr;
            if (document->m_arena != nullptr && document->m_arena->Untouched())
                untouched = document->m_arena;
        }
        while (child != nullptr)
        {
            // The next link is saved first, as DestroyNode frees the memory that holds it.
            Node* next = child->m_nextSibling;
            child->m_parent = nullptr;
            child->m_previousSibling = nullptr;
            child->m_nextSibling = nullptr;
            // `untouched` is null unless the bulk path applies, so ordinarily every child is
            // destroyed here. On the bulk path just the arena's own children are skipped.
            if (child->m_allocator != untouched)
                DestroyNode(child);
#ifndef NDEBUG
            else
                child->CheckSubtreeInArena(untouched);
#endif
            child = next;
        }
        // Must follow the loop, which still reads and writes the sibling links of nodes lying in
        // the arena's memory.
        if (untouched != nullptr)
            untouched->Discard();
    }

    // Replaces the children with a single text node, or with none if `text` is empty. The old
    // children go before the new node is allocated, so a failed allocation leaves the node empty.
    void Node::SetTextContent(core::StringView text)
    {
        if (m_firstChild != nullptr)
        {
            // The text may lie inside a child about to be freed.
            core::WideString copy(text);
            RemoveAllChildren();
            // Goes only one level deep: the children are gone by now, so the second call skips
            // this branch.
            SetTextContent(copy.View());
            return;
        }
        if (text.IsEmpty())
            return;
        Text* node = New<Text>(m_allocator, text);
        if (node != nullptr)
            AppendChild(node);
    }

    // Walks the whole list on each call, so it should not be the bound of a loop over the
    // children. Nodes of every kind in the list count, but attributes are not in it.
    usize Node::ChildCount() const
    {
        usize count = 0;
        for (Node* child = m_firstChild; child != nullptr; child = child->m_nextSibling)
            ++count;
        return count;
    }

    namespace
    {
        // The first element from `node` on, stepping by `next` (a sibling link).
        Element* FirstElementFrom(Node* node, Node* (Node::*next)() const)
        {
            for (; node != nullptr; node = (node->*next)())
            {
                if (node->Kind() == NodeKind::Element)
                    return static_cast<Element*>(node);
            }
            return nullptr;
        }
    } // namespace

    Element* Node::FirstChildElement() const
    {
        return FirstElementFrom(m_firstChild, &Node::NextSibling);
    }

    Element* Node::LastChildElement() const
    {
        return FirstElementFrom(m_lastChild, &Node::PreviousSibling);
    }

    // The search starts at the neighbour, so this node itself is never the result.
    Element* Node::NextSiblingElement() const
    {
        return FirstElementFrom(m_nextSibling, &Node::NextSibling);
    }

    Element* Node::PreviousSiblingElement() const
    {
        return FirstElementFrom(m_previousSibling, &Node::PreviousSibling);
    }

    // Follows the parent links from the parent up. A document therefore gets null for itself, and
    // so does a node in a detached tree, even one made by a document's Create methods.
    Document* Node::OwnerDocument() const
    {
        for (Node* node = m_parent; node != nullptr; node = node->m_parent)
        {
            if (node->m_kind == NodeKind::Document)
                return static_cast<Document*>(node);
        }
        return nullptr;
    }

    // ---- Attribute ----

    Attribute::Attribute(core::Allocator* allocator, core::StringView name, core::StringView value)
        : Node(allocator, NodeKind::Attribute)
    {
        // Only the name as written is known here; the namespace is not looked up.
        m_names.SetQualified(name, TextAllocator());
        m_value.Assign(value, TextAllocator());
    }

    Attribute::Attribute(core::Allocator* allocator, core::StringView prefix, core::StringView localName,
                         core::StringView namespaceURI, core::StringView value)
        : Node(allocator, NodeKind::Attribute)
    {
        m_names.SetParts(prefix, localName, namespaceURI, TextAllocator());
        m_value.Assign(value, TextAllocator());
    }

    // The texts do not know their allocator, so they have to be released here, while
    // TextAllocator() can still be asked for it.
    Attribute::~Attribute()
    {
        m_names.Release(TextAllocator());
        m_value.Release(TextAllocator());
    }

    void Attribute::Value(core::WideString& out) const
    {
        out.Append(m_value.View());
    }

    bool Attribute::IsNamespaceDeclaration() const
    {
        // "xmlns" or "xmlns:p": a name shorter than five bytes is neither and needs no compare.
        return m_names.name.Size() >= 5 && (m_names.name == "xmlns" || Prefix() == "xmlns");
    }

    // "xmlns:svg" gives "svg". Plain "xmlns" has no colon and gives an empty prefix, meaning the
    // default namespace. Other attributes give an empty prefix as well, so callers ask
    // IsNamespaceDeclaration first.
    core::StringView Attribute::DeclaredPrefix() const
    {
        if (Prefix() == "xmlns" && !(m_names.name == "xmlns"))
            return LocalName();
        return core::StringView();
    }

    // The result is a view of the attribute's own value and goes stale when that value changes.
    core::StringView Attribute::DeclaredNamespaceURI() const
    {
        return IsNamespaceDeclaration() ? m_value.View() : core::StringView();
    }

    // ---- Element ----

    Element::Element(core::Allocator* allocator, core::StringView name) : Node(allocator, NodeKind::Element)
    {
        m_names.SetQualified(name, TextAllocator());
    }

    Element::Element(core::Allocator* allocator, core::StringView prefix, core::StringView localName,
                     core::StringView namespaceURI)
        : Node(allocator, NodeKind::Element)
    {
        SetName(prefix, localName, namespaceURI);
    }

    // Frees what only an element has; the child nodes follow in ~Node, which runs after this body.
    Element::~Element()
    {
        for (Attribute* attribute : m_attributes)
        {
            attribute->m_ownerElement = nullptr;
            DestroyNode(attribute);
        }
        m_attributes.Clear();
        // The table was built with placement new in a block from the default allocator, not the
        // node's, so it is destroyed by hand and returned there.
        if (m_namespaces != nullptr)
        {
            m_namespaces->~NamespaceTable();
            core::DefaultAllocator()->Free(m_namespaces);
            m_namespaces = nullptr;
        }
        m_names.Release(TextAllocator());
    }

    // Joins the text of the whole subtree in document order: text "a", a child element holding "b"
    // and then text "c" give "abc". It appends to `out` without clearing it, and recurses once per
    // nesting level.
    void Element::Value(core::WideString& out) const
    {
        for (Node* child = m_firstChild; child != nullptr; child = child->NextSibling())
            child->Value(out);
    }

    // Changes the written name and its split but keeps the present namespace URI; SetName replaces
    // all three.
    void Element::SetQualifiedName(core::StringView name)
    {
        m_names.SetQualified(name, TextAllocator());
    }

    void Element::SetName(core::StringView prefix, core::StringView localName, core::StringView namespaceURI)
    {
        m_names.SetParts(prefix, localName, namespaceURI, TextAllocator());
    }

    // Covers the declarations recorded on this element alone, not inherited ones. Elements without
    // a table share one static empty table, so callers can iterate without a null check.
    const core::HashMap<core::WideString, core::WideString>& Element::Namespaces() const
    {
        static const NamespaceTable kNone;
        return m_namespaces != nullptr ? *m_namespaces : kNone;
    }

    // Compares the full name as written, so "a:x" and "x" are different attributes. The first
    // match in list order is returned.
    Attribute* Element::GetAttributeNode(core::StringView name) const
    {
        for (Attribute* attribute : m_attributes)
        {
            if (attribute->m_names.name == name)
                return attribute;
        }
        return nullptr;
    }

    // Ignores the prefix: two names match if their namespace and local part are equal.
    Attribute* Element::GetAttributeNodeNS(core::StringView namespaceURI, core::StringView localName) const
    {
        for (Attribute* attribute : m_attributes)
        {
            if (attribute->NamespaceURI() == namespaceURI && attribute->LocalName() == localName)
                return attribute;
        }
        return nullptr;
    }

    // A missing attribute and one with an empty value both read as empty; GetAttributeNode tells
    // them apart. The view points into the attribute and lasts no longer than its value.
    core::StringView Element::GetAttribute(core::StringView name) const
    {
        Attribute* attribute = GetAttributeNode(name);
        return attribute != nullptr ? attribute->m_value.View() : core::StringView();
    }

    core::StringView Element::GetAttributeNS(core::StringView namespaceURI, core::StringView localName) const
    {
        Attribute* attribute = GetAttributeNodeNS(namespaceURI, localName);
        return attribute != nullptr ? attribute->m_value.View() : core::StringView();
    }

    // Does not look for an attribute of the same name, so a caller that wants replacement uses
    // SetAttribute. Returns null if the allocation fails, with the element unchanged.
    Attribute* Element::AddAttribute(core::StringView name, core::StringView value)
    {
        Attribute* attribute = New<Attribute>(m_allocator, name, value);
        if (attribute == nullptr)
            return nullptr;
        attribute->m_ownerElement = this;
        m_attributes.PushBack(attribute);
        // Adding "xmlns:svg" also enters "svg" in this element's table, which is where
        // LookupNamespaceURI searches; it does not read the attributes.
        if (attribute->IsNamespaceDeclaration())
            DeclareNamespace(attribute->DeclaredPrefix(), attribute->DeclaredNamespaceURI());
        return attribute;
    }

    // An existing attribute keeps its object and its place in the order, so pointers to it stay
    // valid.
    void Element::SetAttribute(core::StringView name, core::StringView value)
    {
        Attribute* existing = GetAttributeNode(name);
        if (existing != nullptr)
        {
            existing->SetValue(value);
            return;
        }
        AddAttribute(name, value);
    }

    // A match on namespace and local name keeps the prefix it already has; the prefix in
    // `qualifiedName` is used only when a new attribute is made.
    void Element::SetAttributeNS(core::StringView namespaceURI, core::StringView qualifiedName, core::StringView value)
    {
        core::StringView prefix;
        core::StringView localName;
        SplitQualifiedName(qualifiedName, prefix, localName);
        Attribute* existing = GetAttributeNodeNS(namespaceURI, localName);
        if (existing != nullptr)
        {
            existing->SetValue(value);
            return;
        }
        Attribute* attribute = New<Attribute>(m_allocator, prefix, localName, namespaceURI, value);
        if (attribute == nullptr)
            return;
        attribute->m_ownerElement = this;
        m_attributes.PushBack(attribute);
    }

    // Later attributes move down by one, so the callers stop using their loop index after this
    // call. `index` must be in range.
    void Element::DestroyAttributeAt(usize index)
    {
        Attribute* attribute = m_attributes[index];
        attribute->m_ownerElement = nullptr;
        DestroyNode(attribute);
        m_attributes.RemoveAt(index);
    }

    // Takes ownership of the attribute and destroys another one of the same name. The new one goes
    // to the end of the list, not into the old one's place.
    void Element::SetAttributeNode(Attribute* attribute)
    {
        for (usize i = 0; i < m_attributes.Size(); ++i)
        {
            if (m_attributes[i]->Name() == attribute->Name())
            {
                // Already this element's: nothing to replace, and it must not be freed.
                if (m_attributes[i] == attribute)
                    return;
                DestroyAttributeAt(i);
                break;
            }
        }
        // An attribute from another allocator must mark the arena, since a bulk drop would skip
        // the destructor that frees it.
        BeforeTreeEdit(attribute);
        attribute->m_ownerElement = this;
        m_attributes.PushBack(attribute);
        if (attribute->IsNamespaceDeclaration())
            DeclareNamespace(attribute->DeclaredPrefix(), attribute->DeclaredNamespaceURI());
    }

    void Element::RemoveAttribute(core::StringView name)
    {
        for (usize i = 0; i < m_attributes.Size(); ++i)
        {
            if (m_attributes[i]->Name() == name)
            {
                DestroyAttributeAt(i);
                return;
            }
        }
    }

    void Element::RemoveAttributeNS(core::StringView namespaceURI, core::StringView localName)
    {
        for (usize i = 0; i < m_attributes.Size(); ++i)
        {
            if (m_attributes[i]->NamespaceURI() == namespaceURI && m_attributes[i]->LocalName() == localName)
            {
                DestroyAttributeAt(i);
                return;
            }
        }
    }

    // Hands the attribute back to the caller instead of destroying it. It is found by identity,
    // not by name, and nothing happens if this element does not hold it.
    void Element::RemoveAttributeNode(Attribute* attribute)
    {
        for (usize i = 0; i < m_attributes.Size(); ++i)
        {
            if (m_attributes[i] == attribute)
            {
                // As with UnlinkChild, the attribute may lie in the arena and must outlive the
                // element's hold on it.
                BeforeTreeEdit(nullptr);
                attribute->m_ownerElement = nullptr;
                m_attributes.RemoveAt(i);
                return;
            }
        }
    }

    void Element::RemoveAllAttributes()
    {
        for (Attribute* attribute : m_attributes)
        {
            attribute->m_ownerElement = nullptr;
            DestroyNode(attribute);
        }
        m_attributes.Clear();
        // The declarations go with the attributes that made them. The emptied table itself is kept
        // for later use and freed by the destructor.
        if (m_namespaces != nullptr)
            m_namespaces->Clear();
    }

    // Marks the arena first, because a bulk drop runs no element destructor and the table would
    // then never be freed.
    void Element::DeclareNamespace(core::StringView prefix, core::StringView namespaceURI)
    {
        // The table's strings come from the default allocator.
        BeforeTreeEdit(nullptr);
        // Made on the first declaration; until then the pointer is null, which Namespaces() and
        // LookupNamespaceURI allow for.
        if (m_namespaces == nullptr)
        {
            void* block = core::DefaultAllocator()->Allocate(sizeof(NamespaceTable), alignof(NamespaceTable));
            if (!CORE_CHECK_MSG(block != nullptr, "XML namespace table allocation failed"))
                return;
            m_namespaces = new (block) NamespaceTable();
        }
        // Declaring a prefix again on the same element replaces its URI.
        m_namespaces->InsertOrAssign(prefix, namespaceURI);
    }

    // Searches this element and then its ancestors, so the nearest declaration wins. An empty
    // prefix asks for the default namespace, and a prefix that is not found gives an empty view.
    core::StringView Element::LookupNamespaceURI(core::StringView prefix) const
    {
        const Element* element = this;
        for (;;)
        {
            const core::WideString* found = element->m_namespaces != nullptr ? element->m_namespaces->Find(prefix) : nullptr;
            if (found != nullptr)
                return found->View();
            Element* parent = AsElement(element->Parent());
            if (parent == nullptr)
                break;
            element = parent;
        }
        // The reserved prefixes need no declaration. They are tried last, after the tables of the
        // whole ancestor chain.
        if (prefix == "xml")
            return kXmlNamespace;
        if (prefix == "xmlns")
            return kXmlnsNamespace;
        return core::StringView();
    }

    // The reverse search, again from the nearest element outwards. An empty result can mean the
    // default namespace or no match. If one element binds several prefixes to the URI, the table's
    // iteration order decides which is returned.
    core::StringView Element::LookupPrefix(core::StringView namespaceURI) const
    {
        const Element* element = this;
        for (;;)
        {
            for (const auto& entry : element->Namespaces())
            {
                if (entry.value == namespaceURI)
                    return entry.key.View();
            }
            Element* parent = AsElement(element->Parent());
            if (parent == nullptr)
                break;
            element = parent;
        }
        if (namespaceURI == kXmlNamespace)
            return "xml";
        if (namespaceURI == kXmlnsNamespace)
            return "xmlns";
        return core::StringView();
    }

    // Adds to `out` without clearing it. An empty name matches every child element; otherwise the
    // full name, prefix included, must be equal.
    void Element::ChildElementsByName(core::StringView name, core::Array<Element*>& out) const
    {
        for (Element* child = FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        {
            if (name.IsEmpty() || child->Name() == name)
                out.PushBack(child);
        }
    }

    // Lists matches in document order, a parent before its descendants. This element itself is not
    // tested, unlike in DescendantElementsByNameNS.
    void Element::DescendantElementsByName(core::StringView name, core::Array<Element*>& out) const
    {
        for (Element* child = FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        {
            if (name.IsEmpty() || child->Name() == name)
                out.PushBack(child);
            child->DescendantElementsByName(name, out);
        }
    }

    // Here an empty name is no wildcard; it is compared like any other.
    Element* Element::FirstChildElementByName(core::StringView name) const
    {
        for (Element* child = FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        {
            if (child->Name() == name)
                return child;
        }
        return nullptr;
    }

    // Tests this element, then its subtree depth first, and stops at the first match. The
    // attribute literally named "id" is used, and no index is kept, so a search may visit the
    // entire subtree.
    Element* Element::FindById(core::StringView id) const
    {
        if (GetAttribute("id") == id)
            return const_cast<Element*>(this);
        for (Element* child = FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        {
            Element* found = child->FindById(id);
            if (found != nullptr)
                return found;
        }
        return nullptr;
    }

    // Tests this element too, then its descendants. Each empty argument matches anything on its
    // own: an empty namespace with "rect" finds every "rect" whatever its namespace.
    void Element::DescendantElementsByNameNS(core::StringView namespaceURI, core::StringView localName,
                                             core::Array<Element*>& out) const
    {
        if ((namespaceURI.IsEmpty() || NamespaceURI() == namespaceURI) && (localName.IsEmpty() || LocalName() == localName))
            out.PushBack(const_cast<Element*>(this));
        for (Element* child = FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
            child->DescendantElementsByNameNS(namespaceURI, localName, out);
    }

    // ---- Leaves ----

    Text::Text(core::Allocator* allocator, core::StringView data)
        : Node(allocator, NodeKind::Text), m_isWhitespace(IsWhitespaceOnly(data))
    {
        m_data.Assign(data, TextAllocator());
    }

    void Text::Value(core::WideString& out) const
    {
        out.Append(m_data.View());
    }

    // The whitespace flag must be renewed with each change of the data. It is computed from the
    // stored bytes, because `data` may be a view of the old ones, which Assign may have
    // overwritten or freed.
    void Text::SetData(core::StringView data)
    {
        m_data.Assign(data, TextAllocator());
        m_isWhitespace = IsWhitespaceOnly(m_data.View());
    }

    void Text::AppendData(core::StringView data)
    {
        m_data.Append(data, TextAllocator());
        // Scans the joined text, as whitespace followed by a word is no longer whitespace only.
        // The scan ends at the first other character.
        m_isWhitespace = IsWhitespaceOnly(m_data.View());
    }

    void Text::ClearData()
    {
        // An empty text fits inline, so Assign also frees a block held until now.
        m_data.Assign(core::StringView(), TextAllocator());
        m_isWhitespace = true;
    }

    CData::CData(core::Allocator* allocator, core::StringView data) : Node(allocator, NodeKind::CData)
    {
        m_data.Assign(data, TextAllocator());
    }

    // Counts as ordinary character data in the text of the parent element.
    void CData::Value(core::WideString& out) const
    {
        out.Append(m_data.View());
    }

    Comment::Comment(core::Allocator* allocator, core::StringView data) : Node(allocator, NodeKind::Comment)
    {
        m_data.Assign(data, TextAllocator());
    }

    Declaration::Declaration(core::Allocator* allocator) : Node(allocator, NodeKind::Declaration)
    {
        // String literals live as long as the program, so the defaults can be borrowed without an
        // allocation.
        m_version.Borrow("1.0");
        m_encoding.Borrow("utf-8");
    }

    // Same defaults as the other constructor; the Parsed tag only selects a different Node
    // constructor.
    Declaration::Declaration(core::Allocator* allocator, Parsed)
        : Node(allocator, NodeKind::Declaration, Parsed{})
    {
        m_version.Borrow("1.0");
        m_encoding.Borrow("utf-8");
    }

    Declaration::~Declaration()
    {
        m_version.Release(TextAllocator());
        m_encoding.Release(TextAllocator());
        m_standalone.Release(TextAllocator());
    }

    ProcessingInstruction::ProcessingInstruction(core::Allocator* allocator, core::StringView target, core::StringView data)
        : Node(allocator, NodeKind::ProcessingInstruction)
    {
        m_target.Assign(target, TextAllocator());
        m_data.Assign(data, TextAllocator());
    }

    ProcessingInstruction::~ProcessingInstruction()
    {
        m_target.Release(TextAllocator());
        m_data.Release(TextAllocator());
    }

    // ---- Document ----

    Document::Document(core::Allocator* allocator) : Node(allocator, NodeKind::Document) {}

    Document::~Document()
    {
        // The children first: they may be the arena's last users.
        RemoveAllChildren();
        // The arena goes after the children, whose memory it may hold. ~Node then finds an empty
        // child list and has nothing left to walk.
        if (m_arena != nullptr)
            m_arena->Release();
        m_arena = nullptr;
    }

    // Links the child as Node::AppendChild does, then keeps the cached pointers up to date. The
    // first element appended stays the root even if more follow, whereas a later declaration
    // replaces the cached one.
    void Document::AppendChild(Node* child)
    {
        if (!CORE_CHECK_MSG(child->m_parent == nullptr, "Node already has a parent"))
            return;
        LinkChild(child, nullptr);
        if (child->m_kind == NodeKind::Declaration)
            m_declaration = static_cast<xml::Declaration*>(child);
        else if (child->m_kind == NodeKind::Element && m_root == nullptr)
            m_root = static_cast<Element*>(child);
    }

    // Compares addresses only and does not look for a substitute: after the root is removed,
    // m_root stays null until AppendChild adds an element.
    void Document::ForgetChild(const Node* child)
    {
        if (child == m_root)
            m_root = nullptr;
        if (child == m_declaration)
            m_declaration = nullptr;
    }

    // Only the root element contributes; text placed beside it in the document is not included.
    void Document::Value(core::WideString& out) const
    {
        if (m_root != nullptr)
            m_root->Value(out);
    }

    void Document::Write(core::WideString& out) const
    {
        WriteTo(out);
    }

    void Document::WriteTo(core::WideString& out) const
    {
        // The xml:: qualifier is needed, because inside the class the plain name finds the member
        // WriteTo and not the free function.
        xml::WriteTo(*this, out, DefaultWriteOptions());
    }

    // Like the other Create methods, returns a node that is not yet in the tree: the caller has to
    // insert it or destroy it. Null means the allocation failed.
    Element* Document::CreateElement(core::StringView name)
    {
        return New<Element>(m_allocator, name);
    }

    Element* Document::CreateElementNS(core::StringView prefix, core::StringView localName, core::StringView namespaceURI)
    {
        return New<Element>(m_allocator, prefix, localName, namespaceURI);
    }

    Attribute* Document::CreateAttribute(core::StringView name)
    {
        // The value starts empty, and the attribute belongs to no element until SetAttributeNode
        // takes it.
        return New<Attribute>(m_allocator, name, core::StringView());
    }

    Attribute* Document::CreateAttributeNS(core::StringView prefix, core::StringView localName, core::StringView namespaceURI)
    {
        return New<Attribute>(m_allocator, prefix, localName, namespaceURI, core::StringView());
    }

    Text* Document::CreateTextNode(core::StringView text)
    {
        return New<Text>(m_allocator, text);
    }

    CData* Document::CreateCDataSection(core::StringView text)
    {
        return New<CData>(m_allocator, text);
    }

    Comment* Document::CreateComment(core::StringView text)
    {
        return New<Comment>(m_allocator, text);
    }

    ProcessingInstruction* Document::CreateProcessingInstruction(core::StringView target, core::StringView data)
    {
        return New<ProcessingInstruction>(m_allocator, target, data);
    }

    // Null if there is no root or no match; with duplicate ids the first in document order is
    // returned.
    Element* Document::GetElementById(core::StringView id) const
    {
        return m_root != nullptr ? m_root->FindById(id) : nullptr;
    }

    void Document::GetElementsByTagName(core::StringView name, core::Array<Element*>& out) const
    {
        if (m_root == nullptr)
            return;
        // The root is tested here because DescendantElementsByName begins with the children of the
        // element it is called on.
        if (name.IsEmpty() || m_root->Name() == name)
            out.PushBack(m_root);
        m_root->DescendantElementsByName(name, out);
    }

    void Document::GetElementsByTagNameNS(core::StringView namespaceURI, core::StringView localName,
                                          core::Array<Element*>& out) const
    {
        // No separate test of the root, since DescendantElementsByNameNS starts with the element
        // itself; adding one would list the root twice.
        if (m_root != nullptr)
            m_root->DescendantElementsByNameNS(namespaceURI, localName, out);
    }
} // namespace xml
