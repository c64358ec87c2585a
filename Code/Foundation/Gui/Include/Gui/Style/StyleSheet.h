#pragma once
// Style sheets: the parser of the dialect's sheet text (rule sets, @media, @import, @keyframes,
// @font-face, @spritesheet), the sheet model with its rule index, imports, keyframe lookup and the
// rewrite of sprite frame references, and the cascade over it: matching a widget against the
// indexed rules, sorting the matches, the per-property table of competing candidates, and the
// resolution of the matches, the inline style and the parent's list into a node's declarations.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"
#include "Gui/Style/MediaQueries.h"
#include "Gui/Style/Selectors.h"
#include "Gui/Style/StyleDeclarations.h"

namespace gui
{
    // One problem the sheet parser met; nothing of the style system logs them.
    struct ParseProblem
    {
        // 0 for every problem of the sheet parser.
        u8 kind = 0;
        // 1-based.
        u32 line = 0;
        core::WideString message;
    };

    struct KeyframeStop
    {
        // 0 for "from", 1 for "to", a percentage times 0.01 otherwise (not clamped).
        f32 offset = 0.0f;
        // Every declaration in written order; repeated names are not merged.
        core::Array<SheetDeclaration> declarations;
    };

    struct KeyframesRule
    {
        core::WideString name;
        // Written order, not sorted, duplicates kept.
        core::Array<KeyframeStop> stops;
    };

    struct FontFaceRule
    {
        core::WideString family;
        core::WideString source;
        u16 weight = 400;
        u8 italic = 0;
    };

    struct SpriteFrame
    {
        core::WideString name;
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    struct SpriteSheetRule
    {
        core::WideString name;
        core::WideString image;
        core::Array<SpriteFrame> frames;
    };

    // The rules of a sheet filed by the subject compound's id, else first class, else type name
    // (FNV-1a 64 of the name; colliding names share a bucket), else in others.
    struct StyleRuleIndex
    {
        core::HashMap<u64, core::Array<u32>> byId;
        core::HashMap<u64, core::Array<u32>> byClass;
        core::HashMap<u64, core::Array<u32>> byType;
        core::Array<u32> others;
        // How many filed rules style a part (a pseudo-element) and how many a widget: a cascade
        // for the kind a sheet has none of looks at none of its buckets.
        u32 partRules = 0;
        u32 widgetRules = 0;
        bool built = false;
    };

    class StyleSheet
    {
    public:
        StyleSheet() = default;
        StyleSheet(StyleSheet&&) noexcept = default;
        StyleSheet& operator=(StyleSheet&&) noexcept = default;
        StyleSheet(const StyleSheet&) = delete;
        StyleSheet& operator=(const StyleSheet&) = delete;

        // Never fails: what cannot be read is skipped and reported into problems when given.
        static StyleSheet Parse(core::StringView text, core::StringView sourceName,
                                core::Array<ParseProblem>* problems);

        void AppendRule(StyleRule&& rule);
        // Appends a rule compiled from the selector text, in place; the index goes stale.
        StyleRule& EmplaceRule(core::StringView selectorText);
        void AddKeyframes(KeyframesRule&& rule) { m_keyframes.PushBack(static_cast<KeyframesRule&&>(rule)); }
        void AddFontFace(FontFaceRule&& rule) { m_fontFaces.PushBack(static_cast<FontFaceRule&&>(rule)); }
        void AddSpriteSheet(SpriteSheetRule&& rule) { m_spriteSheets.PushBack(static_cast<SpriteSheetRule&&>(rule)); }
        void AddImport(core::StringView target) { m_imports.PushBack(core::WideString(target)); }
        void SetSourceName(core::StringView name) { m_sourceName = name; }
        core::StringView SourceName() const { return m_sourceName; }

        // The first block of that exact name, or null.
        const KeyframesRule* FindKeyframes(core::StringView name) const;
        // The imported rules go first, the imported blocks after this sheet's own; imported is
        // left empty.
        void MergeImported(StyleSheet& imported);
        // Merges many imports at once, each rule moved once. The sheets are given from the
        // strongest to the weakest (the last import first): their rules go before this sheet's in
        // the reverse of that order, their blocks after this sheet's in that order. Each is left
        // empty.
        void MergeImported(core::Span<StyleSheet> strongestFirst);
        // The index, rebuilt first when the rules changed since it was built.
        const StyleRuleIndex& GetRuleIndex();
        // Rewrites url() references that name a sprite frame into the sheet's image with a
        // "#xywh=" fragment. Answers its work: frames filed, references looked up and declarations
        // compared or replaced.
        u64 ResolveSprites(core::Span<const SpriteSheetRule> spriteSheets);

        const core::Array<StyleRule>& Rules() const { return m_rules; }
        core::Array<StyleRule>& Rules() { return m_rules; }
        const core::Array<KeyframesRule>& Keyframes() const { return m_keyframes; }
        const core::Array<FontFaceRule>& FontFaces() const { return m_fontFaces; }
        const core::Array<core::WideString>& Imports() const { return m_imports; }
        const core::Array<SpriteSheetRule>& SpriteSheets() const { return m_spriteSheets; }
        bool IsIndexBuilt() const { return m_ruleIndex.built; }
        // The same source name, rules (StyleRule::SameContent), keyframes, font faces, imports and
        // sprite sheets in the same order: a sheet that styles every node as other does.
        bool SameContent(const StyleSheet& other) const;

    private:
        core::Array<StyleRule> m_rules;
        core::Array<KeyframesRule> m_keyframes;
        core::Array<FontFaceRule> m_fontFaces;
        core::Array<core::WideString> m_imports;
        core::Array<SpriteSheetRule> m_spriteSheets;
        StyleRuleIndex m_ruleIndex;
        core::WideString m_sourceName;
    };

    // A keyframe selector: "from", "to", or digits and full stops with one optional "%".
    bool ParseKeyframeOffset(core::StringView text, f32& offset);

    // One matched rule.
    struct RuleMatch
    {
        // Mutable so that the cascade fills its declarations' caches.
        StyleRule* rule = nullptr;
        u32 level = 0;
        i64 specificity = 0;
        u32 ruleIndex = 0;
        // The number the engine's table of declaration contents gives the rule's declarations
        // (rules of any sheet with the same declarations share it), or 0: then caches go by the
        // rule's address and revision.
        u64 content = 0;
    };

    struct CascadeCandidate
    {
        // Null for the node's inline style.
        const StyleRule* rule = nullptr;
        u32 level = 0;
        core::WideString text;
        bool important = false;
    };

    // One property and its candidates, strongest first.
    struct CascadeEntry
    {
        core::WideString name;
        core::Array<CascadeCandidate> candidates;
    };

    // Appends a match for each rule of the sheet that matches the widget, looking only in the
    // buckets of its id, classes and tag and in the unkeyed rules. partName is empty when the
    // widget itself is styled; partState is the state of the part being styled.
    void CollectMatchingRules(StyleSheet& sheet, UIWidget& widget, const MediaEnvironment& environment,
                              bool withState, core::StringView partName, u32 level, core::Array<RuleMatch>& out,
                              u32 partState, const AncestorFilter* filter);
    // The bucket keys of a widget's id, classes and tag, made once and read for every sheet (and
    // every part) of its cascade. A class whose key an earlier class has is left out: both reach
    // one bucket, examined once.
    struct WidgetRuleKeys
    {
        static constexpr usize kInlineClasses = 8;

        explicit WidgetRuleKeys(UIWidget& widget);

        bool hasId = false;
        bool hasTag = false;
        u64 id = 0;
        u64 tag = 0;
        usize classCount = 0;
        u64 classes[kInlineClasses] = {};
        // The keys past the eighth distinct one.
        core::Array<u64> moreClasses;

        u64 ClassAt(usize i) const { return i < kInlineClasses ? classes[i] : moreClasses[i - kInlineClasses]; }
    };

    // CollectMatchingRules with the widget's keys made by the caller.
    void CollectMatchingRules(StyleSheet& sheet, UIWidget& widget, const WidgetRuleKeys& keys,
                              const MediaEnvironment& environment, bool withState, core::StringView partName,
                              u32 level, core::Array<RuleMatch>& out, u32 partState, const AncestorFilter* filter);
    // The pseudo-classes a widget's own state answers at once: every one but the positions among
    // siblings.
    inline constexpr u32 kOwnStatePseudoClasses = ~pseudo::kPositionMask;
    // The rule matches a widget or not by the widget's tag, id and classes, the pseudo-classes of
    // `states` (within kOwnStatePseudoClasses) that hold for it, the part's state and the media
    // alone: one compound with no attribute, position, language or argument condition. Alike
    // widgets need it tried once.
    bool IsDecidedByOwnState(const StyleRule& rule, u32 states);
    // The rules of the buckets CollectMatchingRules looks in that style the part (none: the
    // widget): those decided by own state (with `states`) that match the widget go to decided,
    // the others, untried, to candidates (for CandidateMatches per widget).
    void CollectRuleCandidates(StyleSheet& sheet, UIWidget& widget, const WidgetRuleKeys& keys,
                               const MediaEnvironment& environment, core::StringView partName, u32 level,
                               u32 partState, u32 states, core::Array<RuleMatch>& decided,
                               core::Array<RuleMatch>& candidates);
    // What CollectMatchingRules asks of a rule of the part's buckets, with state.
    bool CandidateMatches(const RuleMatch& candidate, UIWidget& widget, const MediaEnvironment& environment,
                          u32 partState, const AncestorFilter* filter);
    // Stable, ascending by level, specificity and rule index.
    void SortMatches(core::Array<RuleMatch>& matches);
    // Sorts the matches and lists every property's candidates in falling precedence.
    core::Array<CascadeEntry> BuildCascadeTable(core::Array<RuleMatch>& matches,
                                                core::Span<const InlineDeclaration> inlineDeclarations);

    // What a declaration that needs per-node work (var(), currentcolor) came out as for one node:
    // the substituted text, or a failed substitution (the declaration drops out).
    struct SubstitutedText
    {
        core::WideString text;
        bool resolved = false;
    };

    // The ordinary declarations that a node's sorted matched rules give, kept for the next node with
    // the same rules (at the same revisions) whose substituted declarations came out as the same
    // texts: the rules and those texts are all that the ordinary declarations are made of, so the
    // parent, the custom properties and the current colour need no comparing. A match with a
    // content number is known by it alone (its entries outlive the rule and serve any rule with
    // those declarations); one without by the rule's address and revision, and then the owner
    // empties the cache whenever a sheet is replaced or goes.
    class RuleDeclarationCache
    {
    public:
        // The kept declarations for that input, or null.
        const StyleDeclarationList* Find(core::Span<const RuleMatch> matches,
                                         core::Span<const SubstitutedText> texts) const;
        // Keeps the declarations for that input; the kept copy, which stays until Clear.
        const StyleDeclarationList* Add(core::Span<const RuleMatch> matches, core::Span<const SubstitutedText> texts,
                                        StyleDeclarationList&& list);
        void Clear();
        usize Size() const { return m_count; }
        // Room for one cascade's substituted texts, reused from one cascade to the next.
        core::Array<SubstitutedText>& Scratch() { return m_scratch; }

    private:
        struct Entry
        {
            // Per match: its content number, or (when 0) the rule and its revision.
            core::Array<u64> contents;
            core::Array<const StyleRule*> rules;
            core::Array<u32> revisions;
            core::Array<SubstitutedText> texts;
            StyleDeclarationList list;
        };
        static u64 KeyOf(core::Span<const RuleMatch> matches, core::Span<const SubstitutedText> texts);
        static bool Same(const Entry& entry, core::Span<const RuleMatch> matches, core::Span<const SubstitutedText> texts);

        core::HashMap<u64, core::Array<Entry>> m_entries;
        usize m_count = 0;
        core::Array<SubstitutedText> m_scratch;
    };

    // Fills the cache of a declaration that needs no per-node work (no var(), no currentcolor).
    void PrepareDeclaration(SheetDeclaration& declaration);
    // The node's list from its matches (sorted here), its parent's list and its inline style.
    void ComputeDeclarations(StyleDeclarationList& out, core::Array<RuleMatch>& matches,
                             const StyleDeclarationList* parent,
                             core::Span<const InlineDeclaration> inlineDeclarations);
    // The same list, the rules' ordinary declarations taken from the cache when it has them and
    // kept there when it has not (null: nothing kept).
    void ComputeDeclarations(StyleDeclarationList& out, core::Array<RuleMatch>& matches,
                             const StyleDeclarationList* parent,
                             core::Span<const InlineDeclaration> inlineDeclarations, RuleDeclarationCache* cache);
    // "inherit", "initial" and "unset" applied to a computed list.
    void ResolveWideKeywords(StyleDeclarationList& list, const StyleDeclarationList* parent);
} // namespace gui
