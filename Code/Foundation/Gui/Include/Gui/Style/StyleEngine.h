#pragma once
// The style engine: turns the installed sheets (theme level 0, user level 1, sheets attached to
// nodes from level 2 on) into every widget's computed style, text style, box decoration and part
// styles. A pass restyles only what the node core flagged since the last one, widened by the rule
// index to the siblings and descendants whose matches a state change or a child-list change can
// alter, and to children whose inherited values changed. The per-node caches are keyed by node
// address and guarded by a registry of node serials, so a node made where a dead one lived starts
// with empty caches; a node registered in a handle table has its entries dropped when it goes.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"
#include "Gui/Animation/StyleAnimation.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/Style/StyleSheet.h"
#include "GuiValues/StyleLength.h"

namespace vg
{
    class ImageSourceCache;
}

namespace fonts
{
    class FontSet;
}

namespace gui
{
    class Node;
    class UIWidget;

    // Loads one font face: the face name ("Inter SemiBold Italic") and the source text of the rule.
    using FontFaceLoader = core::Function<void(core::StringView faceName, core::StringView source)>;

    // Where a property's value comes from, and every candidate the cascade saw for it.
    struct StyleExplanation
    {
        enum Source : u8
        {
            kRule = 0,
            kInline = 1,
            kInherited = 2,
            kLocal = 3,
            kNone = 4,
        };
        struct Candidate
        {
            // The sheet's source name, or "inline".
            core::WideString sourceName;
            u32 line = 0;
            core::WideString selector;
            core::WideString value;
            bool important = false;
            bool isInline = false;
            const StyleRule* rule = nullptr;
        };
        core::WideString name;
        u8 source = kNone;
        core::WideString value;
        core::Array<Candidate> candidates;
        // The ancestor an inherited value comes from.
        Node* inheritedFrom = nullptr;
        // A transition or keyframe animation drives the property now.
        bool animated = false;
    };

    // A compound left of a descendant or child combinator that checks dynamic state, with those bits.
    struct StateCompound
    {
        CompoundSelector compound;
        u32 stateMask = 0;
        // The rule's declarations set paint properties alone (colours, opacity, images, shadows)
        // and the compound names no part: its match changing alters nothing else of the node.
        bool paintOnly = false;

        // Tag, id, classes and attributes hold; pseudo-classes and functions are not looked at.
        bool MatchesIgnoringState(UIWidget& widget) const;
    };

    // A number followed by "vw" or "vh" ("10vw", ".5vh", "calc(100vh - 2rem)"); not "vmin"/"vmax".
    bool UsesViewportUnits(core::StringView text);

    // The face name of a font-face rule: the family, the weight's name (clamped to 100..900 and
    // rounded to the nearest hundred; 400 has none) and " Italic" when italic.
    core::WideString FontFaceName(core::StringView family, i32 weight, bool italic);

    class StyleEngine
    {
    public:
        // Import chains stop at this depth; further imports are skipped like unreadable ones.
        static constexpr u32 kMaxImportDepth = 16;
        // At most this many imported sheets merge per resolve; a sheet imported twice merges once.
        static constexpr u32 kMaxImportedSheets = 256;
        // Imports stop, with one warning, before a sheet that would take the imported rules past this.
        static constexpr usize kMaxImportedRules = 65536;
        // The reused cascades are dropped past twice the tracked nodes, or this many.
        static constexpr usize kMinCascadeCacheEntries = 4096;

        StyleEngine();
        ~StyleEngine();
        StyleEngine(const StyleEngine&) = delete;
        StyleEngine& operator=(const StyleEngine&) = delete;

        // One style pass over the root's subtree.
        void Update(Node& root);

        void SetMediaEnvironment(const MediaEnvironment& environment);
        const MediaEnvironment& GetMediaEnvironment() const { return m_media; }
        void SetFontSet(fonts::FontSet* fonts);
        fonts::FontSet* GetFontSet() const { return m_fontSet; }
        void SetImageSourceCache(vg::ImageSourceCache* images);
        vg::ImageSourceCache* GetImageSourceCache() const { return m_images; }
        void SetRootFontSize(f32 size);
        f32 GetRootFontSize() const { return m_rootFontSize; }
        void SetFontLoader(FontFaceLoader loader);
        void SetThemeSheet(StyleSheet&& sheet);
        void SetUserSheet(StyleSheet&& sheet);
        const StyleSheet& GetThemeSheet() const { return m_themeSheet; }
        const StyleSheet& GetUserSheet() const { return m_userSheet; }

        // Attaches a sheet to a node (replacing its earlier one); false, dropping the sheet, when the
        // node has no handle table.
        bool AttachSheet(Node& node, StyleSheet&& sheet);
        // Removes the node's sheet; nothing when it has none.
        void DetachSheet(Node& node);

        // One restyle of the widget outside a pass (no ancestor filter); whether what its children
        // inherit changed.
        bool RestyleNodeNow(UIWidget& widget);
        // Sets a declaration on a rule of an installed sheet; false when no installed sheet holds it.
        bool SetRuleDeclaration(StyleRule& rule, core::StringView name, core::StringView value);
        void ClearNodeCaches();

        core::Array<StyleExplanation> ExplainNode(UIWidget& widget);
        StyleExplanation ExplainProperty(UIWidget& widget, core::StringView name);

        // Widgets the current or last pass ran the cascade for (a widget that took the list it had
        // in its new state before is not among them: see GetKeptStateRestyles).
        i32 GetRestyledCount() const { return m_restyledCount; }
        // Declarations the engine applied to widgets so far: each of a list applied whole, and
        // only those that differ when a state change altered paint declarations alone.
        u64 GetDeclarationsApplied() const { return m_declarationsApplied; }
        // Restyles so far that took the list a widget had in the same state before, with no cascade
        // (its state alone changed, and only rules that set paint properties could see it).
        u64 GetKeptStateRestyles() const { return m_keptStateRestyles; }
        // Nodes the current or last pass entered (looked at beyond their style flags).
        u64 GetNodesEntered() const { return m_nodesEntered; }
        // Children the walk read to find those to enter: by their flags, or from their parent's notes.
        u64 GetChildrenRead() const { return m_childrenRead + m_notedChildrenTaken; }
        // Siblings the passes so far marked after a change, numbered or tried for a sibling
        // combinator (the work sibling rules cost).
        u64 GetSiblingWork() const { return m_siblingsMarked + m_siblingMemo.GetSiblingsExamined(); }
        // Later siblings the passes so far marked after a change (a part of GetSiblingWork).
        u64 GetSiblingsMarked() const { return m_siblingsMarked; }
        // Ancestors and siblings the selector matches of the passes tried (a count of work).
        u64 GetSelectorWork() const { return m_siblingMemo.GetCandidatesTried(); }
        // The node's last cascaded list (null when none, or when the address now holds another node).
        const StyleDeclarationList* GetCachedDeclarations(const Node& node);
        usize GetTrackedNodeCount() const { return m_styledNodes.Size(); }
        // Sheets attached to nodes (those of nodes that are gone go at the next pass or attach).
        usize GetAttachedSheetCount() const { return m_attachedSheets.Size(); }
        // The widget's running style animation (null when none, or when it is done).
        StyleAnimation* GetStyleAnimation(const Node& node);
        // The keyframes of that name: the widget's collected sheets from its own outwards, then the
        // user sheet, then the theme sheet.
        const KeyframesRule* FindKeyframes(core::Span<StyleSheet* const> sheets, core::StringView name) const;
        u64 GetPurgeThreshold() const { return m_purgeThreshold; }

        // The rule index, rebuilt when the sheets changed.
        u32 GetAncestorStateMask();
        u32 GetSiblingStateMask();
        bool HasStructuralRules();
        bool UsesViewportUnitsInSheets();
        usize GetMediaConditionCount();
        bool StateChangeAffectsDescendants(Node& node, u32 changed);
        // Whether a change of these state bits can change the rules that match the node itself;
        // *paintOnly (when given) tells that every such rule sets paint properties alone.
        bool StateChangeAffectsSelf(Node& node, u32 changed, bool* paintOnly = nullptr);
        bool ChildMayDependOnStructure(Node& child);

    private:
        struct AttachedSheet
        {
            core::Ref<NodeHandleTable> table;
            NodeHandle handle;
            StyleSheet sheet;
        };
        struct StyledNodeEntry
        {
            u64 serial = 0;
            core::Ref<NodeHandleTable> table;
            u32 index = 0;
            u32 generation = 0;
            // The node holds what its last list gave when applied in full under appliedContext.
            bool appliedInFull = false;
            LengthContext appliedContext;
            // The node's state (its held pseudo-classes of StateKeyMask) when its last list was
            // made, and the style generation it was learnt in.
            u32 appliedState = 0;
            u64 appliedGeneration = ~u64(0);
            // The list the node had before in another state (keptState), applied in full then and
            // starting no transition or animation: good while every restyle of the node since was
            // for its state alone, so that a state change back takes it without a cascade.
            StyleDeclarationList kept;
            u32 keptState = 0;
            bool keptValid = false;
            // The engine's style generation when the kept list was kept.
            u64 keptGeneration = 0;
        };

        void RebuildRuleIndex();
        void IndexSheet(StyleSheet& sheet);
        void IndexStructuralCompounds(const Selector& selector, u32 depth);
        void EnsureRuleIndex();
        void MarkViewportDependentNodes(Node& node);

        // One node of the style walk under way: what it was handed and, once entered, what its
        // children receive and which child comes next.
        struct RestyleFrame
        {
            Node* node;
            bool forced;
            bool parentChanged;
            // The nearest styled ancestor's ordinary declarations changed.
            bool parentOrdinaryChanged = false;
            // After the node itself: the next child to visit and what children receive.
            bool entered = false;
            u64 next = 0;
            bool restyleChildren = false;
            bool structural = false;
            bool changed = false;
            bool ordinaryChanged = false;
            // The node as a widget (null when it is none), pushed on the ancestor filter before
            // its first child is visited: a node whose children are not visited never is.
            UIWidget* widget = nullptr;
            bool pushed = false;
            // The children from this index on were marked by an earlier sibling's change in
            // this pass: a later change finds them marked and walks no further.
            u64 siblingsMarkedFrom = ~u64(0);
            // Whether the children to visit were chosen, and whether they are the node's noted
            // ones (taken in child order) or every child read by its flags.
            bool chosen = false;
            bool fromNotes = false;
        };
        void RestyleTree(Node& node, bool forced, bool parentChanged);
        // The next child the walk enters below f's node; null when none is left.
        Node* NextChildToRestyle(RestyleFrame& f, bool handsOn);
        // Restyles the widget; true when what its children inherit changed. *ordinaryChanged (when
        // given) tells whether any of its declarations differs from its last list.
        // stateOnly: the widget's own state changed and nothing else asked for its restyle.
        // paintOnly: every rule the state change can alter sets paint properties alone.
        bool RestyleNode(UIWidget& widget, bool* ordinaryChanged = nullptr, bool stateOnly = false,
                         bool paintOnly = false);
        // The paint-only state change of the widget applied from the list it had in that state
        // before, without a cascade; false (nothing done) when there is none to take or it
        // differs in more than paint.
        bool RestyleFromKeptState(UIWidget& widget, bool* changed, bool* ordinaryChanged);
        // A media change some rule reads: every widget restyled, the kept lists of other states dropped.
        void RestyleForMedia();
        // Keeps the list the widget had before this restyle for the state it had then (when known);
        // state is the widget's state now.
        void KeepPreviousState(StyledNodeEntry& entry, const StyleDeclarationList* previous, bool wasPlain,
                               bool stateOnly, u32 state);
        // The state bits a kept list is filed under: those some rule's last compound, or an
        // argument selector anywhere, checks.
        u32 StateKeyMask() const;
        // The child's cascade may read its parent's ordinary declarations: an inherit keyword or a
        // var() of an ordinary name, in the sheets or in the child's inline style.
        bool MayReadParentDeclarations(Node& child) const;
        void ReapplyNode(UIWidget& widget);
        void CollectSheets(UIWidget& widget, core::Array<StyleSheet*>& out);
        // Every rule of the theme, user and given sheets that matches the widget (or its part), each
        // tried in turn (past the ancestor filter when useFilter); the alike-widget memo is Cascade's.
        void CollectMatches(UIWidget& widget, core::Span<StyleSheet* const> sheets, core::StringView part, u32 state,
                            bool useFilter, core::Array<RuleMatch>& out);
        struct MatchMemoEntry;
        // In a pass, the memo entry of a widget without an id, with the candidates of it that the
        // widget matches pushed to out (bit i of *matched set for candidate i below 64); null, with
        // out untouched, when there is none.
        const MatchMemoEntry* CollectMemoCandidates(UIWidget& widget, core::Span<StyleSheet* const> sheets,
                                                    core::StringView part, u32 state, core::Array<RuleMatch>& out,
                                                    u64* matched);
        // The memo entry of the widget's names, part and sheets, made when there is none; null
        // when it cannot be made.
        const MatchMemoEntry* FindMatchMemo(UIWidget& widget, core::Span<StyleSheet* const> sheets,
                                            core::StringView part, u32 partState);
        void ForgetMatchMemo();
        StyleDeclarationList Cascade(UIWidget& widget, core::Span<StyleSheet* const> sheets, core::StringView part,
                                     const StyleDeclarationList* parentList, u32 state);
        LengthContext ComputeContext(UIWidget& widget, const StyleDeclarationList& list) const;
        // previous is the widget's last list (null when none); inFull, when given, is that list as
        // last applied to the widget in full, of which only the declarations that differ are
        // applied when no others do. True when the list itself was applied (no animation stood
        // over it).
        bool AnimateAndApply(UIWidget& widget, StyleDeclarationList& list, core::Span<StyleSheet* const> sheets,
                             const LengthContext& context, const StyleDeclarationList* previous,
                             const StyleDeclarationList* inFull);
        // The widget's last list when the widget holds what applying it in full under this
        // context gave (no animation since), else null; the viewport's size is compared only when
        // viewportMatters (some declaration the widget applies may read it).
        const StyleDeclarationList* AppliedInFull(const UIWidget& widget, const StyleDeclarationList* previous,
                                                  const LengthContext& context, bool viewportMatters = true) const;
        // Whether a declaration the widget applies may read the viewport's size.
        bool MayReadViewport(const UIWidget& widget) const;
        const StyleDeclarationList* FindAncestorDeclarations(Node& widget);

        // The cascade of the sorted matches and the inline style over the parent's inherited values,
        // reused when an earlier node had the same inputs; false when the engine is outside a pass.
        void ClearCascadeCache();
        // *kept (when given) tells whether out is the cache's entry for these inputs.
        bool CachedCascade(core::Array<RuleMatch>& matches, const StyleDeclarationList* parentList,
                           core::Span<const InlineDeclaration> inlines, StyleDeclarationList& out,
                           bool* kept = nullptr);
        // The content number of the rule's declarations (names, values and importance in order),
        // given by the table and kept on the rule.
        u64 ContentIdOf(StyleRule& rule);

        void TrackNode(Node& node);
        // Asks the table to report its released nodes, whose entries then go with them.
        void ObserveTable(NodeHandleTable* table);
        static void OnNodeReleased(void* owner, NodeHandleTable& table, const Node* node, u32 index, u32 generation);
        bool IsTrackedNodeCurrent(const Node& node) const;
        void ForgetNode(const Node* address);
        void PurgeStaleNodes();

        // Drops the sheets of nodes that are gone (with the caches that name their rules).
        void DropDeadSheets();
        // The attached sheets changed: their holders are found again at the next use.
        void ForgetSheetHolders() { m_sheetHoldersValid = false; }
        void ResolveSheetResources();
        struct ImportWalk;
        void ImportSheets(const core::Array<core::WideString>& names, ImportWalk& walk, u32 depth);
        void ResolveFontFaces();
        void RequestFullRestyle()
        {
            m_fullRestyle = true;
            ++m_styleGeneration;
        }

        StyleSheet m_themeSheet;
        StyleSheet m_userSheet;
        core::Array<AttachedSheet> m_attachedSheets;
        // The node each attached sheet's handle resolved to, with its serial, in attach order: made
        // once while the attached sheets stay as they are (a holder that is gone no longer matches
        // its serial, as its handle no longer resolves). The sheets' addresses are the entries'.
        struct SheetHolder
        {
            const Node* node = nullptr;
            u64 serial = 0;
            StyleSheet* sheet = nullptr;
        };
        core::Array<SheetHolder> m_sheetHolders;
        bool m_sheetHoldersValid = false;
        // The sheets of the restyle under way (reused between restyles).
        core::Array<StyleSheet*> m_sheetScratch;
        // The parts of the widget under restyle (reused between restyles).
        core::Array<core::StringView> m_partScratch;
        MediaEnvironment m_media;
        vg::ImageSourceCache* m_images = nullptr;
        fonts::FontSet* m_fontSet = nullptr;
        FontFaceLoader m_fontLoader;
        bool m_fontFacesResolved = false;
        bool m_resourcesResolved = false;
        f32 m_rootFontSize = 16.0f;
        core::HashMap<const Node*, StyledNodeEntry> m_styledNodes;
        // The tables reporting their released nodes to this engine (held until none of their nodes
        // is left, so that the engine can stop listening before it goes); the last one asked.
        core::Array<core::Ref<NodeHandleTable>> m_observedTables;
        NodeHandleTable* m_lastObservedTable = nullptr;
        u64 m_purgeThreshold = 256;
        // Each tracked node's last cascaded list. The map holds slot numbers only, so neither its
        // growth nor dropping a gone screen's nodes moves a list (a list is large); the lists live
        // in fixed blocks, and the slots the gone nodes free are reused by the next nodes.
        class NodeDeclarations
        {
        public:
            StyleDeclarationList* Find(const Node* node);
            // Counts the nodes given or let go of a list (InsertOrAssign of a new node, Erase,
            // Clear): what Find answered for a node stays its answer while the count stays.
            u64 Changes() const { return m_changes; }
            // Stores the list as the node's (replacing its earlier one); the stored list.
            StyleDeclarationList* InsertOrAssign(const Node* node, StyleDeclarationList&& list);
            void Erase(const Node* node);
            void Clear();
            usize Size() const { return m_slots.Size(); }

        private:
            static constexpr u32 kBlockLists = 64;
            struct Block
            {
                StyleDeclarationList lists[kBlockLists];
            };
            StyleDeclarationList& At(u32 slot) { return m_blocks[slot / kBlockLists]->lists[slot % kBlockLists]; }

            core::HashMap<const Node*, u32> m_slots;
            core::Array<core::UniquePtr<Block>> m_blocks;
            // Slots no node holds; their lists are empty.
            core::Array<u32> m_free;
            u64 m_changes = 0;
        };
        NodeDeclarations m_declarations;
        core::HashMap<const Node*, core::Ref<StyleAnimation>> m_animations;
        core::HashMap<const Node*, core::Array<core::WideString>> m_runningAnimationNames;
        bool m_fullRestyle = true;
        // Moves on whenever what every node's cascade is made from may have changed (a full
        // restyle asked, the rule index rebuilt, the media changed): the lists kept for other
        // states are good only in the generation they were kept in.
        u64 m_styleGeneration = 0;
        bool m_ruleIndexValid = false;
        u32 m_ancestorStateMask = 0;
        u32 m_siblingStateMask = 0;
        u32 m_unrestrictedStateMask = 0;
        core::Array<StateCompound> m_stateCompounds;
        // The rules' last compounds that check dynamic state, and those bits together.
        core::Array<StateCompound> m_subjectStateCompounds;
        u32 m_subjectStateMask = 0;
        bool m_hasStructuralRules = false;
        // Some rule reaches a compound through "+" or "~" (in its arguments too).
        bool m_hasSiblingLinks = false;
        u64 m_siblingsMarked = 0;
        // What the pass under way learnt of siblings.
        SiblingMemo m_siblingMemo;
        core::Array<CompoundSelector> m_structuralCompounds;
        bool m_usesViewportUnits = false;
        // Some declaration of the sheets is the inherit keyword or names an ordinary property in a
        // var(); set again whenever the index is built, and by rule edits.
        bool m_sheetsReadParents = false;
        core::Array<const MediaQueryList*> m_mediaConditions;
        bool m_viewportChanged = false;
        i32 m_restyledCount = 0;
        u64 m_nodesEntered = 0;
        u64 m_childrenRead = 0;
        u64 m_notedChildrenTaken = 0;
        u64 m_declarationsApplied = 0;
        u64 m_keptStateRestyles = 0;
        AncestorFilter m_ancestorFilter;
        // The matches of the cascade under way (reused between cascades).
        core::Array<RuleMatch> m_matchScratch;
        // The style walk's stack, kept between passes (a walk nested in a restyle makes its own).
        core::Array<RestyleFrame> m_restyleStack;
        // What the rules decided by own state (IsDecidedByOwnState) give alike widgets, found once:
        // an entry per part and part state, tag, classes, held pseudo-classes and sheets (a widget
        // with an id has none) holds the matching rules so decided and, untried, the other rules
        // of its buckets, which the cascade tries per widget. The rules are held by address, the
        // sheets known by their rules' block: emptied whenever a sheet's rules may go or change
        // and when the media change, and when it outgrows its bound.
        struct MatchMemoEntry
        {
            // Given in order and never twice, so that what is filed under it cannot meet another entry.
            u64 number = 0;
            core::WideString part;
            u32 partState = 0;
            u32 held = 0;
            core::WideString tag;
            core::Array<core::WideString> classes;
            core::Array<const StyleRule*> sheets;
            core::Array<RuleMatch> decided;
            core::Array<RuleMatch> candidates;
        };
        static constexpr usize kMaxMatchMemoEntries = 4096;
        core::HashMap<u64, core::Array<MatchMemoEntry>> m_matchMemo;
        // The pseudo-classes the memo's keys hold: those of the sheets' one-compound rules when
        // its first entry was made.
        u32 m_matchMemoStates = 0;
        usize m_matchMemoCount = 0;
        u64 m_nextMemoNumber = 0;
        // What the cached cascade gave a widget of a memo entry whose matched candidates, parent
        // inheritables and inline style were these: alike widgets take the list without sorting,
        // numbering or looking their matches up again. The parent's custom properties and current
        // colour are known by their stores, held so that they neither change nor go (a shared
        // store is copied before a change); goes with the memo, and when it outgrows its bound.
        // The inputs a shortcut is filed and found by.
        struct ShortcutKey
        {
            u64 hash = 0;
            u64 memo = 0;
            u64 matched = 0;
            // The sum of the matched rules' revisions.
            u64 revisions = 0;
            const CustomPropertyStore* parentCustom = nullptr;
            const CurrentColorBox* parentColour = nullptr;
            bool operator==(const ShortcutKey&) const = default;
        };
        struct CascadeShortcut
        {
            ShortcutKey key;
            // The stores the key names.
            core::Ref<CustomPropertyStore> heldCustom;
            core::Ref<CurrentColorBox> heldColour;
            core::Array<InlineDeclaration> inlines;
            StyleDeclarationList list;
        };
        // The key of a widget of the memo entry whose matched candidates are matches (bit i of
        // matched set for candidate i below 64).
        static ShortcutKey MakeShortcutKey(const MatchMemoEntry& memo, u64 matched, core::Span<const RuleMatch> matches,
                                           const StyleDeclarationList* parentList,
                                           core::Span<const InlineDeclaration> inlines);
        // The list kept under the key for these inline declarations; null when there is none.
        const StyleDeclarationList* FindCascadeShortcut(const ShortcutKey& key,
                                                        core::Span<const InlineDeclaration> inlines) const;
        // Keeps the list under the key, for later widgets with the same inputs.
        void KeepCascadeShortcut(const ShortcutKey& key, core::Span<const InlineDeclaration> inlines,
                                 const StyleDeclarationList& list);
        static constexpr usize kMaxCascadeShortcuts = 8192;
        // One shortcut per hash: inputs whose hashes meet take turns.
        core::HashMap<u64, CascadeShortcut> m_cascadeShortcuts;
        bool m_inUpdate = false;
        // One reusable cascade result: its sorted matches, the inline style and the parent's inherited values.
        // What a lookup compares comes first and the first matches are kept in the entry itself, so
        // that a hit reads a few neighbouring lines.
        struct CascadeCacheEntry
        {
            static constexpr usize kInlineMatches = 8;
            u32 matchCount = 0;
            bool parentHasColour = false;
            bool parentColourImportant = false;
            // Held so that the address cannot be reused by another store during the pass.
            core::Ref<CustomPropertyStore> parentCustom;
            // The sorted matches by level and content number (their rules are not kept: an entry
            // serves any sheet's rules with the same declarations, so it outlives a replaced
            // sheet): the first ones here, the others in moreMatches.
            u64 contents[kInlineMatches] = {};
            u32 levels[kInlineMatches] = {};
            StyleDeclarationList list;
            core::Array<RuleMatch> moreMatches;
            core::Array<InlineDeclaration> inlines;
            core::WideString parentColour;
        };
        // The entries of one hash: the first in the map's slot, others (inputs whose hashes meet) after it.
        struct CascadeCacheBucket
        {
            CascadeCacheEntry first;
            core::Array<CascadeCacheEntry> more;
        };
        // Emptied past its bound at the start of a pass and when the theme, user sheet or
        // resources change.
        core::HashMap<u64, CascadeCacheBucket> m_cascadeCache;
        usize m_cascadeEntryCount = 0;
        // A parent's custom properties met by the cache: the content hash, and whether every var()
        // in them names a custom property. Held, so the store neither changes nor goes.
        struct StoreDigest
        {
            core::Ref<CustomPropertyStore> store;
            u64 hash = 0;
            bool safe = true;
        };
        core::HashMap<const CustomPropertyStore*, StoreDigest> m_storeDigests;
        // The matched rules' ordinary declarations, shared by every node with the same rules and
        // substituted texts whatever its parent; emptied with the cascade cache.
        RuleDeclarationCache m_ruleDeclarations;
        // The declaration contents met, each with its number: rules of different sheets (a screen
        // shown again with a sheet never seen, mostly the same rules) share the number, and with
        // it the cascades made from them. Numbers are never given twice, so an entry of a table
        // that was let go (past its bound) can never match a rule numbered by the next one.
        struct DeclarationContents final : core::RefCounted
        {
            struct Content
            {
                u64 id = 0;
                core::Array<SheetDeclaration> declarations;
            };
            core::HashMap<u64, core::Array<Content>> byHash;
            usize count = 0;
        };
        core::Ref<DeclarationContents> m_contents;
        u64 m_nextContentId = 0;
    };
} // namespace gui
