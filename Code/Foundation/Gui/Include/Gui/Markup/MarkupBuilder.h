#pragma once
// Markup documents: an XML text whose elements name registered GUI element types and whose
// attributes set ids, classes, inline style declarations (kept on the node, so restyles keep them),
// reflected properties by their style name and data bindings. One builder serves one load.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/ElementFactory.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleSheet.h"
#include "Gui/StyleSnapshotTable.h"
#include "Gui/ValueStore.h"
#include "GuiValues/StyleLength.h"

namespace xml
{
    class Element;
}

namespace vg
{
    class ImageSourceCache;
}

namespace gui
{
    // One part of a parsed template: literal text, or a trimmed expression.
    struct TemplateSegment
    {
        core::WideString text;
        // 0 literal, 1 expression.
        u8 kind = 0;
    };

    // An attribute of a row template that refers to the row ("{{item...}}" or "{{index...}}").
    struct TemplateBinding
    {
        Node* node = nullptr;
        core::WideString attribute;
        core::Array<TemplateSegment> segments;
    };

    // The text of a template: literals, and each expression read from the store as a key.
    struct TemplateFormatter
    {
        core::Ref<ValueStore> store;
        core::Array<TemplateSegment> segments;

        core::Variant operator()() const;
    };

    // Literals and "{{ expression }}" parts; false for an unclosed or empty expression.
    bool ParseTemplate(core::StringView text, core::Array<TemplateSegment>& out);
    // "{{item", "{{index", "{{ item" or "{{ index" anywhere.
    bool HasItemReference(core::StringView text);
    core::Variant FormatTemplate(const TemplateFormatter& formatter);
    // A value's text inside a template: text as is, booleans as words, whole numbers below 1e15 as
    // integers, other numbers as floats (a 32-bit float that is not whole as itself); else nothing.
    core::WideString TemplateValueText(const core::Variant& value);
    // One argument of a translation key: a braced expression, or the trimmed literal.
    TemplateSegment ParseKeyArgument(core::StringView text);

    class MarkupBuilder
    {
    public:
        MarkupBuilder(core::Allocator* allocator, vg::ImageSourceCache* images, fonts::FontSet* fonts,
                      const LengthContext& lengths);
        MarkupBuilder(const MarkupBuilder&) = delete;
        MarkupBuilder& operator=(const MarkupBuilder&) = delete;

        void SetDataContext(core::Ref<ValueStore> store) { m_dataContext = static_cast<core::Ref<ValueStore>&&>(store); }
        void SetTemplateBindings(core::Array<TemplateBinding>* bindings) { m_templateBindings = bindings; }
        void SetProblems(core::Array<ParseProblem>* problems) { m_problems = problems; }
        // Elements are created through this factory (usually the Gui's, not owned); without one the
        // builder's own unrestricted factory creates every registered tag.
        void SetElementFactory(const ElementFactory* factory) { m_factory = factory != nullptr ? factory : &m_ownFactory; }

        // Levels of nodes a tree holds at most, counted from the outermost node (a widget's parts,
        // and the content node its children join, count at their own levels): deeper elements are
        // left out. The same bound as every other join's.
        static constexpr u32 kMaxDepth = Node::kMaxDepth;
        // Rows a document's row lists (list boxes, combo boxes: each row a node subtree) make
        // together at most: an items attribute past them is left out, as a deep element is.
        static constexpr u64 kMaxListRows = 10000;

        // The root node, or empty when the text does not parse, holds no element, or its root
        // element names no registered type. `depth` is the level the root element takes (the
        // depth of the node it will join), so a tree built under a deep node stays in the bound.
        core::Ref<Node> Build(core::StringView text, u32 depth = 0);
        // The depth for Build of a tree that will join `between` levels below parent: one more
        // than parent and its ancestors, counted no further than kMaxDepth.
        static u32 DepthUnder(const Node* parent, u32 between = 0);

    private:
        core::Ref<Node> BuildElement(const xml::Element& element, u32 depth);
        // Levels from node down to content, its descendant that takes its children (0 when content
        // is the node, or not below it).
        static u32 LevelsDownTo(const Node& node, const Node* content);
        // Levels of the parts below a node just made (0 for a node without children).
        static u32 PartLevels(Node& node);
        // The element's attributes on the node, then its inline declarations applied. ui and
        // widget are node as those classes, or null when it is not one.
        void ApplyAttributes(const xml::Element& element, Node& node, UINode* ui, UIWidget* widget);
        // ui and widget as for ApplyAttributes.
        // Inline declarations go to `inlines` as name and value views of the document's text.
        void HandleAttribute(const xml::Element& element, Node& node, UINode* ui, UIWidget* widget,
                             core::StringView name, core::StringView value, u32 line,
                             core::Array<core::StringView>& inlines);
        // The resolved list of the element's inline declarations (name, value pairs in order): one
        // list for every element of the load with the same declarations, so they share its store.
        const StyleDeclarationList& InlineList(const core::Array<core::StringView>& inlines, StyleDeclarationList& own);
        void Report(u8 kind, u32 line, core::WideString&& message);
        // The factory's creator for tag (null when none), found once per distinct tag of a load.
        const core::TypeCreator* CreatorOf(core::StringView tag);
        // IsKnownMarkupAttribute for the node, with what the load learnt of its type's names.
        bool IsKnownAttribute(UINode* ui, core::StringView name, core::StringView value);

        core::Allocator* m_allocator;
        vg::ImageSourceCache* m_images;
        fonts::FontSet* m_fonts;
        LengthContext m_lengths;
        core::Ref<ValueStore> m_dataContext;
        core::Array<TemplateBinding>* m_templateBindings = nullptr;
        core::Array<ParseProblem>* m_problems = nullptr;
        ElementFactory m_ownFactory;
        const ElementFactory* m_factory = &m_ownFactory;
        // The style snapshots of the nodes it styles before they join a tree.
        StyleSnapshotTable m_snapshots;
        // The load's distinct inline declaration lists, keyed by their names and values.
        struct SharedInlines
        {
            u64 hash = 0;
            core::WideString key;
            StyleDeclarationList list;
        };
        core::Array<SharedInlines> m_sharedInlines;
        // The load's distinct tags with their creators (the factory and the registry stay as
        // they are while a load builds).
        struct KnownTag
        {
            core::WideString tag;
            const core::TypeCreator* creator = nullptr;
        };
        core::Array<KnownTag> m_knownTags;
        // Attribute names the load found known for a type whatever their value.
        struct KnownName
        {
            const core::TypeInfo* type = nullptr;
            core::WideString name;
        };
        core::Array<KnownName> m_knownNames;
        // While a load makes its nodes in an arena (m_allocator), their lists start there too.
        bool m_inArena = false;
        // Loads running (a template's items may build inside one) and the rows the outermost
        // load's row lists took.
        u32 m_loads = 0;
        u64 m_listRows = 0;
    };

    // An attribute name markup passes silently into the inline declarations: a style property, a
    // custom property, a shorthand, or a reflected property's style name on the node's type.
    bool IsKnownMarkupAttribute(UINode* node, core::StringView name, core::StringView value);
} // namespace gui
