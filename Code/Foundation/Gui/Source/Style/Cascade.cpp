// The cascade: a widget's candidate rules from the index buckets of its id, classes and tag,
// filtered cheaply (part, part state, ancestor filter, media) before the full selector match; the
// ascending sort of the matches; the table of competing candidates; and the resolution of the
// matches, the inline style and the parent's list into the node's declarations.

#include "Gui/Node.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/Style/StyleSheet.h"

#include "Core/Containers/Hash.h"
#include "Core/Containers/HashMap.h"
#include "StyleText.h"

namespace gui
{
    using core::StringView;
    using core::WideString;

    namespace
    {
        // The index is keyed by this hash and not by the name, so two names could share a bucket.
        // That costs only extra candidates, since the selector match still decides.
        u64 NameHash(StringView name) { return core::HashFnv1a(name.Data(), name.Size()); }

        // A rule without a pseudo-element styles no part, and one with styles no widget.
        bool StylesPart(const StyleRule& rule, StringView partName)
        {
            // The first comparison is true when both sides agree: a rule with a pseudo-element and
            // a named part, or a rule without one and an empty part name. The names are compared
            // only in the former case.
            return rule.HasPseudoElement() != partName.IsEmpty() && (partName.IsEmpty() || rule.GetPseudoElement() == partName);
        }

        // Whether a rule styling the part matches the widget: its part states, the ancestor
        // filter, the selector, then the media condition.
        bool RuleMatches(const StyleRule& rule, UIWidget& widget, const MediaEnvironment& environment, bool withState,
                         u32 partState, const AncestorFilter* filter)
        {
            // Every part state the rule asks for must be present. If the rule needs bits 011 and
            // the part has 001, bit 010 is left over and the rule is refused. Without withState
            // the part states are not examined.
            if (withState && (rule.GetPseudoElementStates() & ~partState) != 0)
                return false;
            // The filter can only refuse. A positive answer means "perhaps", so the full selector
            // match still has to follow.
            if (filter != nullptr && !filter->MayMatch(rule.GetSelector()))
                return false;
            // The selector goes first: the rules under a media condition are mostly ones for
            // the root, which most widgets fail at once.
            if (!rule.GetSelector().Matches(widget, withState, filter != nullptr ? filter->GetSiblingMemo() : nullptr))
                return false;
            // A rule with no media condition applies in every environment.
            return rule.GetMediaQueries().IsEmpty() || rule.GetMediaQueries().Matches(environment);
        }

        // The index's buckets a widget's rules can be in, in the cascade's order: its id, each of
        // its classes (alike keys were made one, so each bucket comes once), its tag, the rest.
        template <class Visit>
        void ForEachBucket(const StyleRuleIndex& index, const WidgetRuleKeys& keys, Visit&& visit)
        {
            // keys.id has a meaning only while hasId is set, and the same goes for the tag. The
            // emptiness tests spare a lookup in maps that hold nothing.
            if (keys.hasId && !index.byId.IsEmpty())
                if (const core::Array<u32>* bucket = index.byId.Find(keys.id))
                    visit(*bucket);
            if (!index.byClass.IsEmpty())
                for (usize i = 0; i < keys.classCount; ++i)
                    if (const core::Array<u32>* bucket = index.byClass.Find(keys.ClassAt(i)))
                        visit(*bucket);
            if (keys.hasTag && !index.byType.IsEmpty())
                if (const core::Array<u32>* bucket = index.byType.Find(keys.tag))
                    visit(*bucket);
            // These rules are not filed under an id, class or tag, so every widget has to consider
            // them.
            visit(index.others);
        }

        // Each rule of the sheet in the widget's buckets that styles the part (the widget itself
        // when partName is empty), in the cascade's order, with its index in the sheet.
        template <class Visit>
        void ForEachRuleOfPart(StyleSheet& sheet, const WidgetRuleKeys& keys, StringView partName, Visit&& visit)
        {
            const StyleRuleIndex& index = sheet.GetRuleIndex();
            // The sheet counts its widget rules and part rules separately, so a sheet with nothing
            // for this kind of request is left before any bucket is looked up.
            if ((partName.IsEmpty() ? index.widgetRules : index.partRules) == 0)
                return;
            core::Array<StyleRule>& rules = sheet.Rules();
            ForEachBucket(index, keys, [&](const core::Array<u32>& bucket) {
                // Buckets hold positions in the sheet's rule array, and the visitor receives
                // references into it, so a visitor must not add or remove rules during the walk.
                for (const u32 at : bucket)
                    if (StylesPart(rules[at], partName))
                        visit(rules[at], at);
            });
        }

        // Orders from weakest to strongest: level first, then specificity, then position in the
        // sheet. A match of level 1 and specificity 10 therefore comes after one of level 0 and
        // specificity 100. Importance plays no part here; it is weighed per declaration by the
        // users of the sorted list.
        bool Precedes(const RuleMatch& a, const RuleMatch& b)
        {
            if (a.level != b.level)
                return a.level < b.level;
            if (a.specificity != b.specificity)
                return a.specificity < b.specificity;
            return a.ruleIndex < b.ruleIndex;
        }

        // The row is the distance of the found entry from the start of the property table, so it
        // relies on FindStyleProperty returning a pointer into that same table. Names outside the
        // table give -1.
        i32 PropertyRow(StringView name)
        {
            const StylePropertyInfo* info = FindStyleProperty(name);
            return info != nullptr ? static_cast<i32>(info - GetStyleProperties().Data()) : -1;
        }

        bool ContainsVar(StringView text)
        {
            // Written as i + 4 <= Size() because Size() - 4 would wrap for a text shorter than
            // four characters.
            for (usize i = 0; i + 4 <= text.Size(); ++i)
                if (text.SubStr(i, 4) == "var(")
                    return true;
            return false;
        }
    } // namespace

    // Hashes the widget's names once, so that the same keys can be used against several sheets.
    WidgetRuleKeys::WidgetRuleKeys(UIWidget& widget)
    {
        if (!widget.GetId().IsEmpty())
        {
            hasId = true;
            id = NameHash(widget.GetId());
        }
        if (!widget.GetTag().IsEmpty())
        {
            hasTag = true;
            tag = NameHash(widget.GetTag());
        }
        for (const WideString& name : widget.GetClasses())
        {
            if (name.IsEmpty())
                continue;
            const u64 key = NameHash(name);
            bool repeated = false;
            // Repeats are dropped because a bucket visited twice would report its rules twice.
            // Comparing hashes is enough: two different names with the same hash lead to the same
            // bucket anyway.
            for (usize i = 0; i < classCount && !repeated; ++i)
                repeated = ClassAt(i) == key;
            if (repeated)
                continue;
            // The first kInlineClasses keys live in the object itself and the rest in an array.
            // classCount covers both and is raised only after the key is stored, so ClassAt is
            // never asked for an unfilled place.
            if (classCount < kInlineClasses)
                classes[classCount] = key;
            else
                moreClasses.PushBack(key);
            ++classCount;
        }
    }

    void CollectMatchingRules(StyleSheet& sheet, UIWidget& widget, const MediaEnvironment& environment,
                              bool withState, StringView partName, u32 level, core::Array<RuleMatch>& out,
                              u32 partState, const AncestorFilter* filter)
    {
        // Tested here, before the keys are made, so that a sheet with no rules of the wanted kind
        // costs no hashing. ForEachRuleOfPart repeats the test for callers that bring their own
        // keys.
        const StyleRuleIndex& index = sheet.GetRuleIndex();
        if ((partName.IsEmpty() ? index.widgetRules : index.partRules) == 0)
            return;
        CollectMatchingRules(sheet, widget, WidgetRuleKeys(widget), environment, withState, partName, level, out,
                             partState, filter);
    }

    void CollectMatchingRules(StyleSheet& sheet, UIWidget& widget, const WidgetRuleKeys& keys,
                              const MediaEnvironment& environment, bool withState, StringView partName, u32 level,
                              core::Array<RuleMatch>& out, u32 partState, const AncestorFilter* filter)
    {
        // Appends without clearing, so matches from several sheets can gather in one array. They
        // arrive in bucket order and need SortMatches before use. Each match points into the
        // sheet's rule array, which must not change while the matches are in use.
        ForEachRuleOfPart(sheet, keys, partName, [&](StyleRule& rule, u32 at) {
            if (RuleMatches(rule, widget, environment, withState, partState, filter))
                out.PushBack(RuleMatch{&rule, level, rule.GetSpecificity(), at});
        });
    }

    // Tells whether a rule's selector depends on nothing beyond the widget's own names and the
    // given states. Such a rule can be settled at once; any other one depends on neighbouring
    // widgets or on further conditions.
    bool IsDecidedByOwnState(const StyleRule& rule, u32 states)
    {
        const Selector& selector = rule.GetSelector();
        // More than one compound means that the selector also speaks of other widgets.
        if (selector.CompoundCount() != 1)
            return false;
        const CompoundSelector& c = selector.CompoundAt(0);
        // Removes the pseudo-classes that are both own-state ones and listed in states; any bit
        // left over is a condition the caller does not account for. With hover and focus required
        // but only hover in states, focus remains and the answer is false.
        return (c.GetPseudoClasses() & ~(states & kOwnStatePseudoClasses)) == 0 && c.GetAttributes().IsEmpty() &&
               c.GetNthConditions().IsEmpty() && c.GetLanguages().IsEmpty() && c.GetNot().IsEmpty() &&
               c.GetIs().IsEmpty() && c.GetWhere().IsEmpty();
    }

    // Splits the rules in two. Those settled by the widget's own state are tested now and kept
    // only if they match. The others go to candidates untested, so each of them must still pass
    // CandidateMatches before it may take part in the cascade.
    void CollectRuleCandidates(StyleSheet& sheet, UIWidget& widget, const WidgetRuleKeys& keys,
                               const MediaEnvironment& environment, StringView partName, u32 level, u32 partState,
                               u32 states, core::Array<RuleMatch>& decided, core::Array<RuleMatch>& candidates)
    {
        ForEachRuleOfPart(sheet, keys, partName, [&](StyleRule& rule, u32 at) {
            const RuleMatch match{&rule, level, rule.GetSpecificity(), at};
            if (!IsDecidedByOwnState(rule, states))
                candidates.PushBack(match);
            else if (CandidateMatches(match, widget, environment, partState, nullptr))
                decided.PushBack(match);
        });
    }

    bool CandidateMatches(const RuleMatch& candidate, UIWidget& widget, const MediaEnvironment& environment,
                          u32 partState, const AncestorFilter* filter)
    {
        // State is always considered here, so the result holds only for the states at the moment
        // of the call.
        return RuleMatches(*candidate.rule, widget, environment, true, partState, filter);
    }

    // An insertion sort: equal matches keep their order, and an array already in order is passed
    // over once without moves, so sorting again in BuildCascadeTable and ComputeDeclarations is
    // cheap.
    void SortMatches(core::Array<RuleMatch>& matches)
    {
        for (usize i = 1; i < matches.Size(); ++i)
        {
            RuleMatch moving = matches[i];
            usize j = i;
            while (j > 0 && Precedes(moving, matches[j - 1]))
            {
                matches[j] = matches[j - 1];
                --j;
            }
            matches[j] = moving;
        }
    }

    // Keeps every competing value of each property, strongest first, where ComputeDeclarations
    // keeps only winners. Rows appear in the order in which their names are first met, and the
    // caller's matches are sorted in place.
    core::Array<CascadeEntry> BuildCascadeTable(core::Array<RuleMatch>& matches,
                                                core::Span<const InlineDeclaration> inlineDeclarations)
    {
        SortMatches(matches);
        core::Array<CascadeEntry> rows;
        struct Collected
        {
            // An index and not a pointer, because rows may move in memory as more are added.
            usize row;
            CascadeCandidate candidate;
        };
        core::Array<Collected> collected;
        // Rows are found by name through a map: a sheet may name thousands of distinct properties,
        // and a scan of the rows for each declaration made the table quadratic in them.
        core::HashMap<WideString, usize> rowIndex;
        auto rowOf = [&rows, &rowIndex](StringView name) {
            if (const usize* found = rowIndex.Find(name))
                return *found;
            CascadeEntry& entry = rows.PushBack(CascadeEntry{});
            entry.name = name;
            rowIndex.Insert(WideString(name), rows.Size() - 1);
            return rows.Size() - 1;
        };
        auto add = [&](const StyleRule* rule, u32 level, StringView name, StringView text, bool important) {
            if (IsCustomPropertyName(name))
            {
                // A custom property is no shorthand, so its text is entered whole under its own
                // name.
                const usize row = rowOf(name);
                collected.PushBack(Collected{row, CascadeCandidate{rule, level, WideString(text), important}});
                return;
            }
            core::Array<ExpandedDeclaration> longhands;
            // A declaration that cannot be expanded adds no candidates.
            if (!ExpandShorthand(name, text, longhands))
                return;
            for (const ExpandedDeclaration& longhand : longhands)
            {
                const usize row = rowOf(longhand.name.View());
                collected.PushBack(Collected{row, CascadeCandidate{rule, level, longhand.value, important}});
            }
        };
        for (const RuleMatch& match : matches)
            for (const SheetDeclaration& d : match.rule->GetDeclarations())
                add(match.rule, match.level, d.name.View(), d.value.View(), d.important != 0);
        // Inline declarations are marked by a null rule. They are added after all rules and never
        // as important, which places them above the rules' ordinary values and below their
        // important ones.
        for (const InlineDeclaration& d : inlineDeclarations)
            add(nullptr, 0, d.name.View(), d.value.View(), false);
        // collected runs from weakest to strongest, so it is read backwards, the important values
        // first and the ordinary ones after. Given a rule's red, a stronger rule's important blue
        // and an inline green, the row reads blue, green, red.
        for (usize i = collected.Size(); i-- > 0;)
            if (collected[i].candidate.important)
                rows[collected[i].row].candidates.PushBack(static_cast<CascadeCandidate&&>(collected[i].candidate));
        for (usize i = collected.Size(); i-- > 0;)
            if (!collected[i].candidate.important)
                rows[collected[i].row].candidates.PushBack(static_cast<CascadeCandidate&&>(collected[i].candidate));
        return rows;
    }

    // Does the parsing that is the same for every node, once per declaration. Parsed longhands are
    // appended, so it must run only while prepared is 0.
    void PrepareDeclaration(SheetDeclaration& declaration)
    {
        declaration.prepared = 1;
        const StringView value = declaration.value.View();
        // These values depend on the node they are applied to. hasParsed stays 0, which is how
        // later steps know that the text has to be substituted for each node.
        if (ContainsVar(value) || ContainsCurrentColor(value))
            return;
        core::Array<ExpandedDeclaration> longhands;
        if (ExpandShorthand(declaration.name.View(), value, longhands))
        {
            for (ExpandedDeclaration& longhand : longhands)
            {
                ParsedLonghand& parsed = declaration.parsed.PushBack(ParsedLonghand{});
                parsed.value = ParseDeclarationValue(longhand.name.View(), longhand.value.View());
                parsed.property = PropertyRow(longhand.name.View());
                // The name and the text are moved out last, because the value and the row above
                // are still computed from them.
                parsed.name = static_cast<WideString&&>(longhand.name);
                parsed.text = static_cast<WideString&&>(longhand.value);
            }
        }
        // Set even when the expansion failed. The declaration then has an empty list of longhands
        // and contributes nothing, and it is not taken for one that awaits substitution.
        declaration.hasParsed = 1;
    }

    namespace
    {
        // The longhands of a declaration that needed substitution, from the text it came out as:
        // the last expansion is kept on the declaration and reused while the text repeats.
        const core::Array<ParsedLonghand>& SubstitutedLonghands(SheetDeclaration& d, StringView text)
        {
            // Only one expansion is remembered, so nodes that alternate between two texts parse
            // each time. The returned array belongs to the declaration and is overwritten by a
            // call with another text; BuildRuleDeclarations points into it until its list is
            // stored.
            if (d.hasSubstituted != 0 && d.substitutedText.View() == text)
                return d.substituted;
            d.substituted.Clear();
            d.substitutedText = text;
            // Set before the expansion is tried, so a text that fails is remembered as an empty
            // result and not tried again.
            d.hasSubstituted = 1;
            core::Array<ExpandedDeclaration> longhands;
            if (ExpandShorthand(d.name.View(), text, longhands))
                for (ExpandedDeclaration& longhand : longhands)
                {
                    ParsedLonghand& parsed = d.substituted.PushBack(ParsedLonghand{});
                    parsed.value = ParseDeclarationValue(longhand.name.View(), longhand.value.View());
                    parsed.property = PropertyRow(longhand.name.View());
                    parsed.name = static_cast<WideString&&>(longhand.name);
                    parsed.text = static_cast<WideString&&>(longhand.value);
                }
            return d.substituted;
        }

        // The ordinary declarations of the sorted matches: the winner of each longhand is found
        // first (a later one replaces an earlier one unless that is important and the later is
        // not; the first appearance keeps its place), then each winner is stored once. texts holds,
        // in order, what each declaration that needs substitution came out as.
        void BuildRuleDeclarations(StyleDeclarationList& out, core::Array<RuleMatch>& matches,
                                   core::Span<const SubstitutedText> texts)
        {
            struct Winner
            {
                // Points into a declaration's parsed or substituted array, so nothing is copied
                // for values that lose.
                const ParsedLonghand* longhand;
                bool important;
            };
            core::Array<Winner> winners;
            // The winner of each property-table row, as an index into winners (kNoWinner: none yet).
            constexpr u32 kNoWinner = 0xFFFFFFFF;
            const usize rows = GetStyleProperties().Size();
            u32 rowWinner[160];
            // The direct lookup has room for 160 rows. Should the property table grow beyond that,
            // all names go through the scan in offer, which is slower but chooses the same
            // winners.
            const bool byRow = rows <= 160;
            for (u32& w : rowWinner)
                w = kNoWinner;
            auto offer = [&](const ParsedLonghand* offered, bool important) {
                Winner* existing = nullptr;
                if (byRow && offered->property >= 0)
                {
                    const u32 slot = rowWinner[offered->property];
                    // An empty slot is given winners.Size() before anything is added, which is the
                    // very index the new winner receives from the PushBack below.
                    if (slot != kNoWinner)
                        existing = &winners[slot];
                    else
                        rowWinner[offered->property] = static_cast<u32>(winners.Size());
                }
                else
                {
                    // Properties outside the table have no row and are compared by name. A name is
                    // in winners at most once, so the scan can find no more than one.
                    for (Winner& w : winners)
                        if (w.longhand->name.View() == offered->name.View())
                            existing = &w;
                }
                if (existing == nullptr)
                {
                    winners.PushBack(Winner{offered, important});
                    return;
                }
                // Offers come from weakest to strongest, so the later one wins unless importance
                // forbids it. After an important red, an ordinary blue is refused, while an
                // important green replaces red and takes over its place in the order.
                if (existing->important && !important)
                    return;
                *existing = Winner{offered, important};
            };
            // Counts through texts in step with the loop in ComputeDeclarations that filled it.
            // Both must skip the same declarations, the custom properties and the already parsed
            // ones, or each text would be given to the wrong declaration.
            usize next = 0;
            for (const RuleMatch& match : matches)
            {
                for (SheetDeclaration& d : match.rule->GetDeclarations())
                {
                    if (IsCustomPropertyName(d.name.View()))
                        continue;
                    const bool important = d.important != 0;
                    if (d.hasParsed != 0)
                    {
                        for (const ParsedLonghand& longhand : d.parsed)
                            offer(&longhand, important);
                        continue;
                    }
                    // Taken before the resolved test, since a failed substitution also has its
                    // entry.
                    const SubstitutedText& text = texts[next++];
                    if (!text.resolved)
                        continue;
                    for (const ParsedLonghand& longhand : SubstitutedLonghands(d, text.text.View()))
                        offer(&longhand, important);
                }
            }
            out.Reserve(winners.Size());
            for (const Winner& w : winners)
                out.SetDeclaration(w.longhand->name.View(), w.longhand->text.View(), w.longhand->value, w.important,
                                   w.longhand->property);
        }
    } // namespace

    // Hashes what the ordinary declarations depend on: the matches in order and the substituted
    // texts. Inline style is not part of it, so nodes that differ only there can share one entry.
    u64 RuleDeclarationCache::KeyOf(core::Span<const RuleMatch> matches, core::Span<const SubstitutedText> texts)
    {
        u64 hash = core::kFnv1aOffset;
        for (const RuleMatch& match : matches)
        {
            // A match with a content number is identified by that alone, so equal rules at
            // different addresses lead to the same entry. The letters "c" and "r" keep this form
            // apart from the one by address.
            if (match.content != 0)
            {
                hash = core::HashFnv1a("c", 1, hash);
                hash = core::HashFnv1a(reinterpret_cast<const char*>(&match.content), sizeof match.content, hash);
                continue;
            }
            const StyleRule* rule = match.rule;
            // The revision is included because a rule can change while its address stays the same;
            // after a change the old entry no longer answers.
            const u32 revision = rule->GetRevision();
            hash = core::HashFnv1a("r", 1, hash);
            hash = core::HashFnv1a(reinterpret_cast<const char*>(&rule), sizeof rule, hash);
            hash = core::HashFnv1a(reinterpret_cast<const char*>(&revision), sizeof revision, hash);
        }
        for (const SubstitutedText& text : texts)
        {
            // The mark separates one text from the next and tells a failed substitution from one
            // that came out empty.
            hash = core::HashFnv1a(text.resolved ? "\1" : "\2", 1, hash);
            hash = core::HashFnv1a(text.text.View().Data(), text.text.Size(), hash);
        }
        return hash;
    }

    // The exact comparison behind the hash, needed because different inputs can share a key. The
    // sizes are compared first, as the loops index both sides together.
    bool RuleDeclarationCache::Same(const Entry& entry, core::Span<const RuleMatch> matches,
                                    core::Span<const SubstitutedText> texts)
    {
        if (entry.contents.Size() != matches.Size() || entry.texts.Size() != texts.Size())
            return false;
        for (usize i = 0; i < matches.Size(); ++i)
        {
            if (entry.contents[i] != matches[i].content)
                return false;
            // Only matches without a content number are compared by rule. The stored pointer is
            // compared but not followed; the revision is read through the current match.
            if (matches[i].content == 0 &&
                (entry.rules[i] != matches[i].rule || entry.revisions[i] != matches[i].rule->GetRevision()))
                return false;
        }
        for (usize i = 0; i < texts.Size(); ++i)
            if (entry.texts[i].resolved != texts[i].resolved || !(entry.texts[i].text.View() == texts[i].text.View()))
                return false;
        return true;
    }

    // The result points into a bucket, which can move when another entry is added, so it should be
    // used before the next Add or Clear.
    const StyleDeclarationList* RuleDeclarationCache::Find(core::Span<const RuleMatch> matches,
                                                           core::Span<const SubstitutedText> texts) const
    {
        const core::Array<Entry>* bucket = m_entries.Find(KeyOf(matches, texts));
        if (bucket == nullptr)
            return nullptr;
        for (const Entry& entry : *bucket)
            if (Same(entry, matches, texts))
                return &entry.list;
        return nullptr;
    }

    // Does not look for an existing entry, so the caller is expected to have had no result from
    // Find with the same arguments. The returned pointer is subject to the same limits as that of
    // Find.
    const StyleDeclarationList* RuleDeclarationCache::Add(core::Span<const RuleMatch> matches,
                                                          core::Span<const SubstitutedText> texts,
                                                          StyleDeclarationList&& list)
    {
        const u64 key = KeyOf(matches, texts);
        core::Array<Entry>* bucket = m_entries.Find(key);
        if (bucket == nullptr)
        {
            // Room for a single entry is enough unless two different inputs share a hash.
            bucket = m_entries.Insert(key, core::Array<Entry>());
            bucket->Reserve(1);
        }
        Entry& entry = bucket->PushBack(Entry{});
        ++m_count;
        entry.contents.Reserve(matches.Size());
        entry.rules.Reserve(matches.Size());
        entry.revisions.Reserve(matches.Size());
        for (const RuleMatch& match : matches)
        {
            // A rule known by its content is not kept: it may be gone while the entry serves others.
            entry.contents.PushBack(match.content);
            entry.rules.PushBack(match.content != 0 ? nullptr : match.rule);
            entry.revisions.PushBack(match.content != 0 ? 0u : match.rule->GetRevision());
        }
        entry.texts.Reserve(texts.Size());
        for (const SubstitutedText& text : texts)
            entry.texts.PushBack(text);
        entry.list = static_cast<StyleDeclarationList&&>(list);
        return &entry.list;
    }

    void RuleDeclarationCache::Clear()
    {
        // Pointers handed out earlier by Find and Add are no longer valid after this.
        m_entries.Clear();
        m_count = 0;
    }

    void ComputeDeclarations(StyleDeclarationList& out, core::Array<RuleMatch>& matches,
                             const StyleDeclarationList* parent, core::Span<const InlineDeclaration> inlineDeclarations)
    {
        ComputeDeclarations(out, matches, parent, inlineDeclarations, nullptr);
    }

    // Runs in a fixed order: custom properties, inheritance, the current colour, all
    // substitutions, the rules' declarations, the inline ones. Each stage reads what the earlier
    // ones stored. The matches are sorted in place and may gain cached parses, and the cache may
    // be null.
    void ComputeDeclarations(StyleDeclarationList& out, core::Array<RuleMatch>& matches,
                             const StyleDeclarationList* parent, core::Span<const InlineDeclaration> inlineDeclarations,
                             RuleDeclarationCache* cache)
    {
        SortMatches(matches);
        // Emptied before the parent is read, so parent must not be the same list as out.
        out = StyleDeclarationList();
        // One pass over the rules stores their custom properties and chooses the current colour:
        // the strongest color declaration of the rules, then the last non-empty inline one unless
        // the rules' choice is important.
        // The custom properties go into the store at once (a theme's root sets dozens).
        const SheetDeclaration* chosen = nullptr;
        core::Array<CustomPropertySet> customs;
        // The current-colour property is stored at once as a declaration, and the rest are
        // gathered for a single SetMany. The gathered entries hold views of the declarations'
        // text, not copies.
        auto custom = [&](StringView name, StringView text, bool important) {
            if (name == kCurrentColorProperty)
                out.SetDeclaration(name, text, StyleValue(), important);
            else
                customs.PushBack(CustomPropertySet{name, text, important});
        };
        for (const RuleMatch& match : matches)
        {
            for (const SheetDeclaration& d : match.rule->GetDeclarations())
            {
                // Matches run from weakest to strongest, so a later color replaces the earlier
                // choice unless that one is important and the later is not.
                if (IsCustomPropertyName(d.name.View()))
                    custom(d.name.View(), d.value.View(), d.important != 0);
                else if (d.name.View() == "color" && (chosen == nullptr || !chosen->important || d.important))
                    chosen = &d;
            }
        }
        for (const InlineDeclaration& d : inlineDeclarations)
            if (IsCustomPropertyName(d.name.View()))
                custom(d.name.View(), d.value.View(), false);
        if (!customs.IsEmpty())
            out.MutableCustomProperties().SetMany(core::Span<const CustomPropertySet>(customs.Data(), customs.Size()));
        // Done before the colour and the substitutions, because both read the list as it stands
        // after inheritance.
        if (parent != nullptr)
            out.InheritFrom(*parent);

        StringView colour = chosen != nullptr ? chosen->value.View() : StringView();
        bool hasColour = chosen != nullptr;
        if (chosen == nullptr || !chosen->important)
        {
            // An empty inline colour is passed over: with a rule's red and inline values "blue"
            // and then "", the result is blue.
            for (const InlineDeclaration& d : inlineDeclarations)
            {
                if (d.name.View() == "color" && !d.value.IsEmpty())
                {
                    colour = d.value.View();
                    hasColour = true;
                }
            }
        }
        if (hasColour)
            ResolveCurrentColor(out, colour, parent);

        // Every substitution runs before any ordinary declaration is stored: it reads the custom
        // properties and the current colour, which are complete, and (through a var() of an
        // ordinary name) the node's ordinary declarations, which must still be empty.
        core::Array<SubstitutedText> localTexts;
        // The cache lends its array so that its storage serves one node after another. It still
        // holds the previous node's texts, hence the Clear, and no second computation may use the
        // same cache until this one is done with the array.
        core::Array<SubstitutedText>& texts = cache != nullptr ? cache->Scratch() : localTexts;
        texts.Clear();
        for (const RuleMatch& match : matches)
            for (SheetDeclaration& d : match.rule->GetDeclarations())
            {
                if (IsCustomPropertyName(d.name.View()))
                    continue;
                // Parsing happens at the first use of a declaration and is stored in the sheet's
                // own rule, so later nodes that match the rule find it ready.
                if (d.prepared == 0)
                    PrepareDeclaration(d);
                if (d.hasParsed != 0)
                    continue;
                // An entry is added even if the substitution then fails, because
                // BuildRuleDeclarations counts one for each declaration of this kind.
                SubstitutedText& text = texts.PushBack(SubstitutedText{});
                text.resolved = ResolveDeclarationText(out, d.name.View(), d.value.View(), parent, text.text);
            }
        struct InlineText
        {
            // A view of the caller's declaration, valid for the length of this call; only the
            // substituted text needs storage of its own.
            StringView name;
            WideString text;
        };
        core::Array<InlineText> inlineTexts;
        for (const InlineDeclaration& d : inlineDeclarations)
        {
            if (IsCustomPropertyName(d.name.View()))
                continue;
            WideString resolved;
            // Inline texts carry their own names, so a failed one can simply be left out with no
            // count to keep in step.
            if (ResolveDeclarationText(out, d.name.View(), d.value.View(), parent, resolved))
                inlineTexts.PushBack(InlineText{d.name.View(), static_cast<WideString&&>(resolved)});
        }

        // The rules' declarations, then the inline ones over them: an inline longhand replaces the
        // rules' one in its place unless that is important, and a new one goes last.
        const core::Span<const RuleMatch> matchSpan(matches.Data(), matches.Size());
        const core::Span<const SubstitutedText> textSpan(texts.Data(), texts.Size());
        // Nodes with the same matches and the same substituted texts get the same ordinary
        // declarations, so the merge can be skipped. The inline style is laid over the result
        // afterwards and stays out of the cache.
        const StyleDeclarationList* fromRules = cache != nullptr ? cache->Find(matchSpan, textSpan) : nullptr;
        if (fromRules != nullptr)
            out.ShareDeclarations(*fromRules);
        else
        {
            StyleDeclarationList built;
            BuildRuleDeclarations(built, matches, textSpan);
            if (cache != nullptr)
                out.ShareDeclarations(*cache->Add(matchSpan, textSpan, static_cast<StyleDeclarationList&&>(built)));
            else
                out.ShareDeclarations(built);
        }
        for (const InlineText& d : inlineTexts)
        {
            core::Array<ExpandedDeclaration> longhands;
            if (!ExpandShorthand(d.name, d.text.View(), longhands))
                continue;
            for (const ExpandedDeclaration& longhand : longhands)
                out.SetDeclaration(longhand.name.View(), longhand.value.View(),
                                   ParseDeclarationValue(longhand.name.View(), longhand.value.View()), false,
                                   PropertyRow(longhand.name.View()));
        }
    }

    // Replaces "inherit", "initial" and "unset" by real values or removes the declaration. The
    // parent's text is copied as it stands, so a parent has to be resolved before its children.
    void ResolveWideKeywords(StyleDeclarationList& list, const StyleDeclarationList* parent)
    {
        const auto anyWide = [](const core::Array<StyleDeclaration>& declarations) {
            for (const StyleDeclaration& d : declarations)
            {
                const StringView text = d.text.View().Trim();
                if (text == "inherit" || text == "initial" || text == "unset")
                    return true;
            }
            return false;
        };
        // Leaves early when no declaration uses one of the keywords, so such a list is not
        // rewritten.
        if (!list.TestDeclarations(DeclarationTest::WideKeywords, anyWide))
            return;
        usize i = 0;
        // The size is read anew on each turn because declarations can disappear, and i moves on
        // only past those that stay.
        while (i < list.Declarations().Size())
        {
            const StyleDeclaration& d = list.Declarations()[i];
            const StringView text = d.text.View().Trim();
            const bool inherit = text == "inherit", initial = text == "initial", unset = text == "unset";
            if (!inherit && !initial && !unset)
            {
                ++i;
                continue;
            }
            // d and text refer into the list, so the name and the importance are copied before the
            // list is changed.
            const WideString name = d.name;
            const bool important = d.important;
            const StylePropertyInfo* row = FindStyleProperty(name.View());
            // Unknown properties are removed. For an inherited property such as color, "inherit"
            // and "unset" also remove it, leaving ordinary inheritance to supply the value. For
            // others "inherit" copies the parent's value and "unset" acts as "initial". An
            // inherited property with no initial text keeps the word "initial" and an empty value,
            // since removing it would let the parent's value through.
            bool remove = false;
            if (row == nullptr)
                remove = true;
            else if ((inherit || unset) && row->inherited)
                remove = true;
            else if (inherit)
            {
                // The property does not inherit by itself, so the value has to be copied. If the
                // parent is absent or declares nothing for it, the declaration is removed.
                const StyleDeclaration* from = parent != nullptr ? parent->FindDeclaration(name.View()) : nullptr;
                if (from == nullptr)
                    remove = true;
                else
                {
                    // Text and value are copied first, so the arguments do not refer into a
                    // declaration list while SetDeclaration is changing one.
                    const WideString fromText = from->text;
                    const StyleValue fromValue = from->value;
                    list.SetDeclaration(name.View(), fromText.View(), fromValue, important);
                }
            }
            else if (row->initial != nullptr)
                list.SetDeclaration(name.View(), row->initial, ParseDeclarationValue(name.View(), row->initial), important);
            else if (row->inherited)
                list.SetDeclaration(name.View(), "initial", StyleValue(), important);
            else
                remove = true;
            // Removal brings the next declaration to position i, so i must stay where it is or
            // that one would be skipped.
            if (remove)
                list.RemoveAt(i);
            else
                ++i;
        }
    }
} // namespace gui
