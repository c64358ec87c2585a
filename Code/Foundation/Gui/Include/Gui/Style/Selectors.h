#pragma once
// Selectors of the style dialect: compiled complex selectors with their specificity, matching
// against widgets (nodes that are not widgets are passed over), the dependency questions of the
// rule index, the ancestor filter of the restyle traversal, and the sheet rule record.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/RefCounted.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Gui/Style/MediaQueries.h"
#include "GuiValues/StyleValue.h"

#include <optional>

namespace gui
{
    class UIWidget;

    // Pseudo-class bits; the same values mark a node's state changes.
    namespace pseudo
    {
        inline constexpr u32 kHover = 0x1, kFocus = 0x2, kActive = 0x4, kDisabled = 0x8, kFocusVisible = 0x10,
                             kEnabled = 0x20, kFocusWithin = 0x40, kChecked = 0x80, kIndeterminate = 0x100,
                             kReadOnly = 0x200, kReadWrite = 0x400, kPlaceholderShown = 0x800, kEmpty = 0x1000,
                             kFirstChild = 0x2000, kLastChild = 0x4000, kOnlyChild = 0x8000,
                             kFirstOfType = 0x10000, kLastOfType = 0x20000, kSelected = 0x40000,
                             kDropTarget = 0x80000, kDragSource = 0x100000, kRoot = 0x200000,
                             kLeaving = 0x400000, kEntering = 0x800000;
        // Every state bit, and the structural ones.
        inline constexpr u32 kStateMask = 0xDC0FFF, kStructuralMask = 0x23F000;
        // What matching without state keeps of a mask.
        inline constexpr u32 kWithoutStateMask = 0xFF23F000;
        // Positions among siblings (first/last/only child, first/last of type).
        inline constexpr u32 kPositionMask = 0x3E000;
    } // namespace pseudo

    enum class SelectorCombinator : u8
    {
        Descendant = 0,
        Child = 1,
        NextSibling = 2,
        SubsequentSibling = 3,
    };

    enum class AttributeOperator : u8
    {
        Exists = 0,
        Equals = 1,
        Prefix = 2,
        Suffix = 3,
        Substring = 4,
        Word = 5,
        DashMatch = 6,
    };

    struct AttributeSelector
    {
        core::WideString name;
        // An AttributeOperator code.
        u8 op = 0;
        core::WideString value;

        bool Matches(UIWidget& widget) const;
    };

    // An+B over a 1-based position, optionally among siblings of the same tag or from the end.
    struct NthCondition
    {
        i32 step = 0;
        i32 offset = 0;
        u8 ofType = 0;
        u8 fromEnd = 0;

        bool Matches(i32 position) const;
    };

    class Selector;
    class Node;

    // What one style pass learnt of siblings, so that positions and sibling combinators are
    // worked out once per parent instead of once per child: the widget positions of a parent's
    // children, and for each sibling combinator the first earlier sibling matching its left side.
    // Valid while the tree stays as it is (cleared before each pass); keys are compared, never
    // followed, except for the parent nodes of the pass and the widgets on its path. The pass
    // tells it the widgets above the node it styles (EnterAncestor, LeaveAncestor), so that a
    // descendant part asks each left part of those widgets once, top down, and keeps only where
    // the first match stood: the work and room grow with the left parts and the widgets entered,
    // not with their product.
    class SiblingMemo
    {
    public:
        struct Position
        {
            i32 index = 1;  // 1-based among the parent's widget children
            i32 count = 1;  // the parent's widget children
            i32 ofType = 1; // 1-based among those of the same tag, from the start
            i32 ofTypeFromEnd = 1;
        };

        void Clear();
        // The widget the pass goes down into, whose nearest widget ancestor is the last entered.
        void EnterAncestor(UIWidget& widget);
        // Leaves the last widget entered.
        void LeaveAncestor();
        // The widget's position among its parent's widget children (1 of 1 without a parent).
        Position PositionOf(UIWidget& widget);
        // Whether a widget child of parent before `before` matches compounds 0 to `last` of the
        // selector; each sibling is tried at most once a pass for the same question.
        bool AnyEarlierMatches(const Selector& selector, usize last, Node& parent, i64 before, bool withState);
        // Whether an ancestor of `anchor` matches compounds 0 to `last` of the selector; each
        // ancestor is tried at most once a pass for the same left part, whichever selector with
        // that text asks (rules with the same left parts share the walk).
        bool AnyAncestorMatches(const Selector& selector, usize last, Node& anchor, bool withState);
        // Children numbered and siblings tried so far (the memo's work).
        u64 GetSiblingsExamined() const { return m_examined; }
        // Counts one ancestor or sibling a selector's match tried for a compound left of its subject.
        void NoteCandidate() { ++m_candidates; }
        // Candidates tried by the matches of the passes this memo served (kept across Clear).
        u64 GetCandidatesTried() const { return m_candidates; }

    private:
        struct Positions
        {
            Node* parent = nullptr;
            i32 generation = 0;
            core::Array<Position> byChild;
        };
        struct Run
        {
            const Selector* selector = nullptr;
            Node* parent = nullptr;
            usize last = 0;
            bool withState = false;
            i32 generation = 0;
            // Children before this index were tried; the first that matched (-1: none yet).
            i64 scanned = 0;
            i64 firstMatch = -1;
        };
        core::HashMap<u64, u32> m_positionOf;
        core::Array<Positions> m_positions;
        // Whether the node or one of its ancestors matches a left part (the text of a selector's
        // compounds 0 to last).
        struct Reach
        {
            const Selector* selector = nullptr;
            usize last = 0;
            const Node* node = nullptr;
            u64 serial = 0;
            bool withState = false;
            bool any = false;
        };
        // At most this many reaches a pass (then the walks go on unshared); kept for anchors off
        // the path only.
        static constexpr usize kMaxReaches = usize(1) << 18;
        const Reach* FindReach(const Selector& selector, usize last, const Node& node, bool withState) const;
        void AddReach(const Selector& selector, usize last, const Node& node, bool withState, bool any);
        // How far down the path one left part was asked: the widgets at path indices below
        // `scanned` were tried (valid while none of them was left since `stamp`), the first of
        // them that matched (-1: none).
        struct Scan
        {
            const Selector* selector = nullptr;
            usize last = 0;
            bool withState = false;
            u32 scanned = 0;
            i64 firstMatch = -1;
            u64 stamp = 0;
        };
        // The path index of the anchor's nearest widget ancestor, -1 when it is not on the path.
        i64 PathIndexAbove(Node& anchor) const;
        // Whether a widget at path index 0 to `top` matches compounds 0 to last; false in
        // `answered` for a question whose hash another holds.
        bool AnyOnPathMatches(const Selector& selector, usize last, u32 top, bool withState, bool& answered);
        // Drops what a scan learnt of path entries left since it was made.
        void Settle(Scan& scan) const;

        core::HashMap<u64, u32> m_runOf;
        core::Array<Run> m_runs;
        core::HashMap<u64, u32> m_reachOf;
        core::Array<Reach> m_reaches;
        core::Array<UIWidget*> m_path;
        // The entry number of each path widget (increasing along the path).
        core::Array<u64> m_pathStamps;
        core::HashMap<u64, u32> m_pathIndexOf;
        u64 m_entries = 0;
        // A widget entered under one that is not its nearest widget ancestor: the path is not
        // used until the next Clear.
        bool m_pathBroken = false;
        core::HashMap<u64, u32> m_scanOf;
        core::Array<Scan> m_scans;
        u32 m_depth = 0;
        u32 m_reachDepth = 0;
        u64 m_examined = 0;
        u64 m_candidates = 0;
    };

    // One compound: type, id, classes, attributes, pseudo-classes and functions, joined to the
    // compound before it by a combinator.
    class CompoundSelector
    {
    public:
        explicit CompoundSelector(SelectorCombinator combinator = SelectorCombinator::Descendant);
        CompoundSelector(const CompoundSelector&);
        CompoundSelector(CompoundSelector&&) noexcept;
        CompoundSelector& operator=(const CompoundSelector&);
        CompoundSelector& operator=(CompoundSelector&&) noexcept;
        ~CompoundSelector();

        // Compiles the compound's text; what cannot be read marks it invalid.
        void Parse(core::StringView text);
        // Every condition holds; without state the state pseudo-classes count as held.
        bool Matches(UIWidget& widget, bool withState, SiblingMemo* memo = nullptr) const;
        // State bits tested anywhere inside the argument selectors.
        u32 NestedStateBits() const;
        // An nth condition or a position pseudo-class.
        bool HasStructuralConditions() const;

        core::StringView GetTag() const { return m_tag; }
        core::StringView GetId() const { return m_id; }
        const core::Array<core::WideString>& GetClasses() const { return m_classes; }
        core::StringView GetPseudoElement() const { return m_pseudoElement; }
        u32 GetPseudoElementStates() const { return m_pseudoElementStates; }
        u32 GetPseudoClasses() const { return m_pseudoClasses; }
        bool IsInvalid() const { return m_invalid != 0; }
        SelectorCombinator GetCombinator() const { return static_cast<SelectorCombinator>(m_combinator); }
        i64 GetSpecificity() const { return m_specificity; }
        const core::Array<AttributeSelector>& GetAttributes() const { return m_attributes; }
        const core::Array<NthCondition>& GetNthConditions() const { return m_nthConditions; }
        const core::Array<core::WideString>& GetLanguages() const { return m_languages; }
        const core::Array<Selector>& GetNot() const { return m_not; }
        const core::Array<Selector>& GetIs() const { return m_is; }
        const core::Array<Selector>& GetWhere() const { return m_where; }

    private:
        void HandlePseudoClass(core::StringView name);
        void HandlePseudoFunction(core::StringView name, core::StringView argument);
        bool PseudoClassesHold(UIWidget& widget, bool withState, SiblingMemo* memo) const;

        // What every match reads comes first; the conditions most compounds lack are read only
        // when m_extras names them (set by Parse, the only writer).
        enum Extras : u8
        {
            kHasAttributes = 1,
            kHasNth = 2,
            kHasLanguages = 4,
            kHasArguments = 8,
        };
        u8 m_invalid = 0;
        u8 m_combinator = 0;
        u8 m_extras = 0;
        u32 m_pseudoClasses = 0;
        u32 m_pseudoElementStates = 0;
        i64 m_specificity = 0;
        core::WideString m_tag;
        core::WideString m_id;
        core::Array<core::WideString> m_classes;
        core::WideString m_pseudoElement;
        core::Array<AttributeSelector> m_attributes;
        core::Array<NthCondition> m_nthConditions;
        core::Array<core::WideString> m_languages;
        // Argument selectors of not(), of is() and matches(), and of where().
        core::Array<Selector> m_not;
        core::Array<Selector> m_is;
        core::Array<Selector> m_where;
    };

    // One compiled complex selector; the last compound is the subject.
    class Selector
    {
    public:
        Selector() = default;
        // Compiles the text; never fails (what cannot be read marks a compound invalid).
        explicit Selector(core::StringView text);

        // The widget is the selector's subject; a memo of the pass saves the walks over siblings.
        bool Matches(UIWidget& widget, bool withState, SiblingMemo* memo = nullptr) const;
        // Compounds 0 to last match with the widget as the subject of compound last.
        bool MatchesUpTo(usize last, UIWidget& widget, bool withState, SiblingMemo* memo) const;
        bool IsEmpty() const { return m_compounds.IsEmpty(); }
        usize CompoundCount() const { return m_compounds.Size(); }
        const CompoundSelector& CompoundAt(usize index) const { return m_compounds[index]; }
        i64 GetSpecificity() const { return m_specificity; }
        core::Span<const u64> GetAncestorHashes() const { return core::Span<const u64>(m_ancestorHashes, m_ancestorHashCount); }
        // ORs the state bits the selector depends on into the ancestor and sibling masks.
        void CollectStateDependencies(u32& ancestorMask, u32& siblingMask, bool includeSubject,
                                      bool subjectToSibling) const;
        // The selector can change with sibling order or positions.
        bool DependsOnStructure() const;
        // A hash of the text of compounds 0 to last with their combinators.
        u64 GetPrefixKey(usize last) const { return m_prefixKeys[last]; }
        // Compounds 0 to last are written as other's 0 to otherLast (so they match the same nodes).
        bool SamePrefix(usize last, const Selector& other, usize otherLast) const;

    private:
        core::Array<CompoundSelector> m_compounds;
        // The compounds' texts, each after its combinator, and where each prefix ends in it.
        core::WideString m_prefixText;
        core::Array<u32> m_prefixEnds;
        core::Array<u64> m_prefixKeys;
        i64 m_specificity = 0;
        u64 m_ancestorHashes[4] = {0, 0, 0, 0};
        u8 m_ancestorHashCount = 0;
    };

    // The items of a comma-separated list outside quotes, parentheses and brackets.
    core::Array<core::StringView> SplitSelectorList(core::StringView text);
    // The text between "[" and "]".
    AttributeSelector ParseAttributeSelector(core::StringView text);
    // "odd", "even", "B", "An", "An+B" (blanks ignored): {step, offset}.
    std::optional<NthCondition> ParseNthExpression(core::StringView argument);
    // The first property along the type's base chain whose "css" attribute text equals name.
    const core::PropertyInfo* FindCssProperty(const core::TypeInfo* type, core::StringView name);
    // What an attribute selector compares: id, the class list, or a css-named property as text.
    std::optional<core::WideString> GetSelectorAttribute(UIWidget& widget, core::StringView name);

    // The bits of mask whose pseudo-classes hold for the widget, each read as a compound's match
    // with state reads it.
    u32 HeldPseudoClasses(UIWidget& widget, u32 mask, SiblingMemo* memo = nullptr);

    // Counting filter of the ids, classes and tags of the widgets above the node being styled.
    class AncestorFilter
    {
    public:
        static constexpr u32 kCounterCount = 4096;

        void Clear();
        void Push(UIWidget& widget);
        void Pop();
        // False only when a widget the selector requires above its subject cannot be pushed.
        bool MayMatch(const Selector& selector) const;
        u8 CounterAt(u32 index) const { return m_counters[index]; }
        // The sibling memo of the pass the filter serves (not owned; null for none).
        void SetSiblingMemo(SiblingMemo* memo) { m_siblings = memo; }
        SiblingMemo* GetSiblingMemo() const { return m_siblings; }

    private:
        void Count(core::StringView text);

        u8 m_counters[kCounterCount] = {};
        core::Array<u64> m_hashes;
        core::Array<u32> m_marks;
        SiblingMemo* m_siblings = nullptr;
    };

    // One longhand a sheet declaration expands to, parsed.
    struct ParsedLonghand
    {
        core::WideString name;
        core::WideString text;
        StyleValue value;
        // The name's row in the property table, -1 when it has none.
        i32 property = -1;
    };

    // One declaration of a sheet rule as written, with the cache of its parsed longhands.
    struct SheetDeclaration
    {
        core::WideString name;
        core::WideString value;
        u8 important = 0;
        u8 prepared = 0;
        u8 hasParsed = 0;
        core::Array<ParsedLonghand> parsed;
        // A value that needs substitution per node (hasParsed 0): the last text it came out as
        // and that text's parsed longhands, reused while the text stays the same.
        u8 hasSubstituted = 0;
        core::WideString substitutedText;
        core::Array<ParsedLonghand> substituted;
    };

    // One rule of a style sheet: a compiled selector, its declarations and its media conditions.
    class StyleRule
    {
    public:
        explicit StyleRule(core::StringView selectorText);

        void SetSelectorText(core::StringView text, i32 line);
        void SetMediaQueries(MediaQueryList&& queries);
        // Replaces the declaration of that name in place, or appends one; answers the
        // declarations compared on the way.
        usize SetDeclaration(core::StringView name, core::StringView value, bool important);
        // Replaces the value and importance of the declaration at index (none past the end).
        void SetDeclarationAt(usize index, core::StringView value, bool important);
        // Some compound of the selector (argument selectors aside) is invalid.
        bool HasInvalidCompound() const;
        core::StringView GetPseudoElement() const;
        // The selector names a pseudo-element (kept apart: a rule's selector never changes).
        bool HasPseudoElement() const { return m_hasPseudoElement; }
        u32 GetPseudoElementStates() const { return m_pseudoElementStates; }
        i64 GetSpecificity() const { return m_selector.GetSpecificity(); }
        i32 GetLine() const { return m_line; }
        core::StringView GetSelectorText() const { return m_selectorText; }
        const Selector& GetSelector() const { return m_selector; }
        const core::Array<SheetDeclaration>& GetDeclarations() const { return m_declarations; }
        core::Array<SheetDeclaration>& GetDeclarations() { return m_declarations; }
        const MediaQueryList& GetMediaQueries() const { return m_mediaQueries; }
        // Counts SetDeclaration calls, so that what was built from the declarations can tell it is stale.
        u32 GetRevision() const { return m_revision; }
        // The same selector (compiled from the same text), shown text, line, media conditions and
        // declarations (names, values, importance) in the same order; what was derived from the
        // declarations and the revision are not compared.
        bool SameContent(const StyleRule& other) const;
        // The number a table of declaration contents gave these declarations, while the table is
        // that one (held by the rule, so no other table takes its address) and the declarations
        // are unchanged since; 0 otherwise.
        u64 GetContentId(const core::RefCounted* table) const
        {
            return m_contentTable.Get() == table && m_contentRevision == m_revision ? m_contentId : 0;
        }
        void SetContentId(core::Ref<core::RefCounted> table, u64 id)
        {
            m_contentTable = static_cast<core::Ref<core::RefCounted>&&>(table);
            m_contentId = id;
            m_contentRevision = m_revision;
        }

    private:
        Selector m_selector;
        // The text the selector was compiled from (the shown text can be set apart).
        core::WideString m_selectorSource;
        core::Array<SheetDeclaration> m_declarations;
        MediaQueryList m_mediaQueries;
        core::WideString m_selectorText;
        i32 m_line = 0;
        u32 m_revision = 0;
        u32 m_contentRevision = 0;
        u64 m_contentId = 0;
        core::Ref<core::RefCounted> m_contentTable;
        bool m_hasPseudoElement = false;
        u32 m_pseudoElementStates = 0;
    };
} // namespace gui
