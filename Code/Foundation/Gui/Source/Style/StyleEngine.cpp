// The style engine: sheet levels, the incremental pass over a root, the per-widget restyle, the
// rule index that widens state and child-list changes, media changes, imports, font faces, the
// address-keyed caches with their serial registry, and inspection.

#include "Gui/Style/StyleEngine.h"

#include "Core/Containers/Hash.h"
#include "Core/Containers/HashMap.h"
#include "Core/Log.h"
#include "Core/Platform/Stopwatch.h"
#include "Core/Profiler/Profiler.h"
#include "Fonts/FontSet.h"
#include "Gui/FrameStats.h"
#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Style/StylePropertyTable.h"
#include "Gui/Style/PartStyle.h"
#include "Gui/Style/StyleTransitions.h"
#include "Gui/Style/StyleValues.h"
#include "GuiValues/ValueParsers.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <cstdint>
#include <cstring>

namespace gui
{
    using core::StringView;
    using core::WideString;

    namespace
    {
        // A null node and a node of another kind both come back as null, so callers need one test.
        // In the restyle walk that null is an ordinary case: such a node holds no list of its own
        // and passes its ancestor's changes on.
        UIWidget* AsWidget(Node* node)
        {
            return node != nullptr ? core::Cast<UIWidget>(static_cast<core::Object*>(node)) : nullptr;
        }

        UINode* AsUINode(Node* node)
        {
            return node != nullptr ? core::Cast<UINode>(static_cast<core::Object*>(node)) : nullptr;
        }

        bool SameText(StringView a, StringView b) { return a.Size() == b.Size() && a == b; }

        // Property names of the locally-set bits, by bit.
        constexpr const char* kBitNames[] = {
            "opacity", "padding-top", "padding-right", "padding-bottom", "padding-left", "margin-top",
            "margin-right", "margin-bottom", "margin-left", "width", "height", "min-width", "min-height",
            "max-width", "max-height", "top", "right", "bottom", "left", "flex-basis", "flex-grow",
            "flex-shrink", "order", "z-index", "row-gap", "column-gap", "display", "position", "box-sizing",
            "overflow-x", "overflow-y", "flex-direction", "flex-wrap", "justify-content", "align-content",
            "align-items", "justify-items", "align-self", "justify-self", "grid-auto-flow", "dock",
            "grid-template-columns", "grid-template-rows", "grid-auto-rows", "grid-auto-columns", "grid-column",
            "grid-row", "scroll-behavior", "overscroll-behavior", "scrollbar-width", "scrollbar-visibility",
            "enabled", "visibility", "color", "font-family", "font-size", "text-align", "vertical-align",
            "white-space", "line-height", "letter-spacing", "direction", "font-weight", "font-style",
            "overflow-wrap", "aspect-ratio"};
        // The order of the table is a contract: the position of a name is the bit that ExplainNode
        // asks IsPropertySet about, so "opacity" is bit 0 and "padding-top" bit 1. A name put in
        // the middle shifts those after it, and the inspection would then report the wrong
        // property as set locally.
        constexpr u32 kBitCount = sizeof(kBitNames) / sizeof(kBitNames[0]);

        // A property without a bit, such as "box-shadow", gives -1, which ExplainNode takes to
        // mean that it cannot be set locally.
        i32 BitOfName(StringView name)
        {
            for (u32 i = 0; i < kBitCount; ++i)
                if (name == kBitNames[i])
                    return static_cast<i32>(i);
            return -1;
        }

        bool IsStructuralLink(SelectorCombinator c)
        {
            return c == SelectorCombinator::NextSibling || c == SelectorCombinator::SubsequentSibling;
        }

        // Whether a compound of the selector, or of one in its arguments, is reached through a
        // sibling combinator.
        bool HasSiblingLink(const Selector& selector, u32 depth)
        {
            if (depth > 32)
                return false;
            for (usize j = 0; j < selector.CompoundCount(); ++j)
            {
                const CompoundSelector& c = selector.CompoundAt(j);
                // The combinator is stored on the compound to its right, so compound 0 has no link
                // to report. In ".a + .b" the link is read from ".b", at j = 1.
                if (j > 0 && IsStructuralLink(c.GetCombinator()))
                    return true;
                for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
                    for (const Selector& s : *list)
                        if (HasSiblingLink(s, depth + 1))
                            return true;
            }
            return false;
        }

        bool ArgumentsDependOnStructure(const CompoundSelector& c)
        {
            for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
                for (const Selector& s : *list)
                    if (s.DependsOnStructure())
                        return true;
            return false;
        }

        // Every "var(" in the text (an identifier ending in "var" too) names a custom property.
        bool VarNamesAreCustom(StringView text)
        {
            const usize n = text.Size();
            const char* d = text.Data();
            for (usize p = 0; p + 4 <= n; ++p)
            {
                if (d[p] != 'v' || d[p + 1] != 'a' || d[p + 2] != 'r' || d[p + 3] != '(')
                    continue;
                usize q = p + 4;
                while (q < n && (d[q] == ' ' || d[q] == '\t' || d[q] == '\n' || d[q] == '\r' || d[q] == '\f'))
                    ++q;
                // Blanks after the bracket are skipped, so "var( --gap)" names a custom property
                // while "var(width)" does not. Text that ends right after "var(" counts as
                // ordinary too, the careful answer: the value stays out of the cascade cache and
                // children follow their parent's changes.
                if (q + 2 > n || d[q] != '-' || d[q + 1] != '-')
                    return false;
            }
            return true;
        }

        // The declaration's value reads the parent's ordinary declarations: the inherit keyword
        // (which reads any property's), or a var() of an ordinary name.
        bool ReadsParentDeclarations(StringView value) { return value.Trim() == "inherit" || !VarNamesAreCustom(value); }

        // Null and empty stores alike; otherwise the same entries with the same importance.
        bool SameStoreContent(const CustomPropertyStore* a, const CustomPropertyStore* b)
        {
            if (a == b)
                return true;
            if (a == nullptr || b == nullptr || a->Count() != b->Count())
                return false;
            // Entries are compared by position, so stores that hold the same entries in another
            // order count as different. That costs a cache miss and cannot give a wrong hit.
            for (usize i = 0; i < a->Count(); ++i)
            {
                const CustomPropertyEntry& x = a->Entries()[i];
                const CustomPropertyEntry& y = b->Entries()[i];
                if (x.hash != y.hash || x.declaration.important != y.declaration.important ||
                    !(x.declaration.name == y.declaration.name) || !(x.declaration.text == y.declaration.text))
                    return false;
            }
            return true;
        }

        // Some "v" is followed by "w", "h" or "a": what a viewport unit and a var() start with.
        bool HasViewportOrVarStart(StringView value)
        {
            const char* at = value.Data();
            const char* const end = at + value.Size();
            // A quick filter ahead of the slower scans. "10vw" and "var(--x)" pass, while
            // "visible" does not because its "v" is followed by "i". Passing means no more than
            // maybe: UsesViewportUnits and ReadsParentDeclarations still decide. An empty value
            // ends the loop before memchr is called.
            while (at < end && (at = static_cast<const char*>(std::memchr(at, 'v', static_cast<usize>(end - at)))) != nullptr)
            {
                ++at;
                if (at < end && (*at == 'w' || *at == 'h' || *at == 'a'))
                    return true;
            }
            return false;
        }

        // Properties that change a node's paint alone: the opacity and the box decoration's colours,
        // images and shadows. None is inherited, and none moves or sizes anything.
        bool IsPaintProperty(StringView name)
        {
            // A name added here must keep both promises. A rule made of these names alone may take
            // the short path that applies differing paint and leaves children and parts as they
            // are. So "color" is absent, since children inherit it, and so are border widths,
            // which change the box.
            static constexpr const char* kPaint[] = {
                "opacity", "background-color", "background-image", "background-size", "background-position",
                "box-shadow", "border-image", "border-color", "border-top-color", "border-right-color",
                "border-bottom-color", "border-left-color"};
            for (const char* paint : kPaint)
                if (name == paint)
                    return true;
            return false;
        }

        // The rule's declarations set paint properties alone.
        bool SetsPaintAlone(const StyleRule& rule)
        {
            // A rule without declarations counts as paint alone. One custom property is enough for
            // a no, as its name is not in the table and its value can reach the children.
            for (const SheetDeclaration& d : rule.GetDeclarations())
                if (!IsPaintProperty(d.name.View()))
                    return false;
            return true;
        }

        // The list starts no transition and no keyframe animation when applied.
        bool StartsNoMotion(const StyleDeclarationList& list)
        {
            // A list that names a motion must go through AnimateAndApply to start it, which the
            // kept-state path does not run. KeepPreviousState therefore asks here before it keeps
            // a list: "transition-property: none" may be kept, "transition-property: opacity" may
            // not.
            const StringView transitions = styletable::TextIn(list, "transition-property", StringView()).Trim();
            const StringView animations = styletable::TextIn(list, "animation-name", StringView()).Trim();
            return (transitions.IsEmpty() || transitions == "none") && (animations.IsEmpty() || animations == "none");
        }

        // Nesting of argument selectors is bounded by the selector parser; this caps the walk anyway.
        constexpr u32 kMaxSelectorDepth = 32;
    } // namespace

    // ---- free helpers ----

    bool UsesViewportUnits(StringView text)
    {
        const usize n = text.Size();
        if (n <= 2)
            return false;
        const char* d = text.Data();
        // The scan starts at 1 because a unit needs a number before it. In "5vh" p = 1 finds "vh"
        // at the end of the text with "5" before it, which is a match. "50vwx" fails on the letter
        // that follows, and "navw" on the "a" in front.
        for (usize p = 1; p + 2 <= n; ++p)
        {
            if (d[p] != 'v' || (d[p + 1] != 'w' && d[p + 1] != 'h'))
                continue;
            // "vmin" and "vmax" continue with a letter; "vw"/"vh" must end the unit.
            if (p + 2 < n && ((d[p + 2] >= 'a' && d[p + 2] <= 'z') || (d[p + 2] >= 'A' && d[p + 2] <= 'Z')))
                continue;
            const char before = d[p - 1];
            if ((before >= '0' && before <= '9') || before == '.')
                return true;
        }
        return false;
    }

    // Builds the name a face is loaded and looked up by. The weight is clamped to 100 to 900 and
    // rounded to the nearest hundred: 450 gives (450 + 50) / 100 = 5, " Medium", while 449 gives
    // 4, which adds nothing. Weight 700 in italics turns "Body" into "Body Bold Italic".
    WideString FontFaceName(StringView family, i32 weight, bool italic)
    {
        static constexpr const char* kSuffix[] = {"",        " Thin",    " ExtraLight", " Light", "",
                                                  " Medium", " SemiBold", " Bold",      " ExtraBold", " Black"};
        const i32 clamped = weight < 100 ? 100 : (weight > 900 ? 900 : weight);
        const i32 index = (clamped + 50) / 100;
        WideString name(family);
        name.Append(StringView(kSuffix[index < 1 ? 1 : (index > 9 ? 9 : index)]));
        if (italic)
            name.Append(" Italic");
        return name;
    }

    // Tests the tag, id, classes and attributes alone. State, structure, part and selector
    // arguments are left out, so the answer can be yes for a widget the full selector would
    // refuse. Callers rely on that direction: a false yes costs a restyle, a false no would leave
    // a stale style.
    bool StateCompound::MatchesIgnoringState(UIWidget& widget) const
    {
        if (compound.IsInvalid())
            return false;
        const StringView tag = compound.GetTag();
        if (!tag.IsEmpty() && !(tag == "*") && !SameText(tag, widget.GetTag()))
            return false;
        const StringView id = compound.GetId();
        if (!id.IsEmpty() && !SameText(id, widget.GetId()))
            return false;
        for (const WideString& c : compound.GetClasses())
            if (!widget.HasClass(c))
                return false;
        for (const AttributeSelector& a : compound.GetAttributes())
            if (!a.Matches(widget))
                return false;
        return true;
    }

    // ---- construction and settings ----

    StyleEngine::StyleEngine() { m_media.flags[0] = 1; }

    // The tables are reference counted and may outlive the engine. Each one still registered holds
    // a pointer to this object for OnNodeReleased, so the observers must be taken off before it
    // goes.
    StyleEngine::~StyleEngine()
    {
        for (const core::Ref<NodeHandleTable>& table : m_observedTables)
            table->RemoveReleaseObserver(this);
    }

    // The font faces are asked for again because ResolveFontFaces skips a name the set already
    // has, and another set may lack it. Nothing is loaded here: the next Update does that.
    void StyleEngine::SetFontSet(fonts::FontSet* fonts)
    {
        if (fonts == m_fontSet)
            return;
        m_fontSet = fonts;
        m_fontFacesResolved = false;
        RequestFullRestyle();
    }

    // Imported sheets are read through this cache, so another cache calls for resolving the sheet
    // resources again. Without a cache the imports stay unread until one is set.
    void StyleEngine::SetImageSourceCache(vg::ImageSourceCache* images)
    {
        if (images == m_images)
            return;
        m_images = images;
        m_resourcesResolved = false;
        RequestFullRestyle();
    }

    // The size enters each LengthContext both as the root size and as the fallback for a widget
    // whose parent gives none. No cached text shows that, hence the request to restyle the whole
    // tree.
    void StyleEngine::SetRootFontSize(f32 size)
    {
        if (size == m_rootFontSize)
            return;
        m_rootFontSize = size;
        RequestFullRestyle();
    }

    void StyleEngine::SetFontLoader(FontFaceLoader loader)
    {
        m_fontLoader = static_cast<FontFaceLoader&&>(loader);
        m_fontFacesResolved = false;
        RequestFullRestyle();
    }

    // Clearing the stored lists also means that the next restyle finds no previous list, and
    // AnimateAndApply starts no transition without one. A change of sheet therefore shows at once.
    // The three flags put off the index, the faces and the resources to the next Update or query.
    void StyleEngine::SetThemeSheet(StyleSheet&& sheet)
    {
        m_themeSheet = static_cast<StyleSheet&&>(sheet);
        m_declarations.Clear();
        ClearCascadeCache();
        RequestFullRestyle();
        m_ruleIndexValid = false;
        m_fontFacesResolved = false;
        m_resourcesResolved = false;
    }

    // This sheet is level 1, above the theme's level 0 and below the attached sheets, which start
    // at 2. It is also the one sheet whose imports ResolveSheetResources walks.
    void StyleEngine::SetUserSheet(StyleSheet&& sheet)
    {
        m_userSheet = static_cast<StyleSheet&&>(sheet);
        m_declarations.Clear();
        ClearCascadeCache();
        RequestFullRestyle();
        m_ruleIndexValid = false;
        m_fontFacesResolved = false;
        m_resourcesResolved = false;
    }

    // A node has at most one attached sheet, so attaching again replaces it. Without a handle
    // table the node cannot be followed, and the call returns false before it has taken anything
    // from the caller's sheet.
    bool StyleEngine::AttachSheet(Node& node, StyleSheet&& sheet)
    {
        NodeHandleTable* table = node.GetHandleTable();
        if (table == nullptr)
            return false;
        AttachedSheet entry;
        // A sheet alike in content to one the engine holds for this node or for a node that is
        // gone (a screen shown again) is not taken in: the held one stays, its rules where they
        // were, so the cascades and declarations made from them stay good.
        bool kept = false;
        for (usize i = 0; i < m_attachedSheets.Size() && !kept; ++i)
        {
            const Node* holder = m_attachedSheets[i].handle.Resolve();
            if ((holder == nullptr || holder == &node) && m_attachedSheets[i].sheet.SameContent(sheet))
            {
                // The held sheet is moved out of its entry before the entry is removed. Its rules
                // keep their place in memory, which matters because the match memo is keyed by the
                // address of a sheet's rule array.
                entry.sheet = static_cast<StyleSheet&&>(m_attachedSheets[i].sheet);
                m_attachedSheets.RemoveAt(i);
                ForgetSheetHolders();
                kept = true;
            }
        }
        // This must come after the search above: a sheet whose node is gone would otherwise be
        // dropped before it could be taken over.
        DropDeadSheets();
        for (usize i = 0; i < m_attachedSheets.Size(); ++i)
            if (m_attachedSheets[i].handle.Resolve() == &node)
            {
                m_attachedSheets.RemoveAt(i);
                ForgetSheetHolders();
                // The replaced sheet's rules are gone, and their addresses can come back.
                ForgetMatchMemo();
                kept = false;
                break;
            }
        // The entry keeps a reference to the table beside the handle, so the handle can still be
        // resolved, to null, after the node and its tree are gone.
        entry.handle = node.GetHandle();
        entry.table = core::Ref<NodeHandleTable>(entry.handle.table != nullptr ? entry.handle.table : table);
        // The cascades know rules by their declarations' content, not their address: they stay
        // good for a sheet never seen, which mostly repeats the rules of the one it replaces.
        if (!kept)
            entry.sheet = static_cast<StyleSheet&&>(sheet);
        m_attachedSheets.PushBack(static_cast<AttachedSheet&&>(entry));
        ForgetSheetHolders();
        node.MarkStyleDirty(true);
        m_ruleIndexValid = false;
        return true;
    }

    // Without an attached sheet the call changes nothing. The return after the first hit is enough
    // because AttachSheet leaves one entry per node. The node's whole subtree is marked, since the
    // sheet applied to all of it.
    void StyleEngine::DetachSheet(Node& node)
    {
        for (usize i = 0; i < m_attachedSheets.Size(); ++i)
            if (m_attachedSheets[i].handle.Resolve() == &node)
            {
                m_attachedSheets.RemoveAt(i);
                ForgetSheetHolders();
                ForgetMatchMemo();
                node.MarkStyleDirty(true);
                m_ruleIndexValid = false;
                return;
            }
    }

    // The rule is looked for by address among the sheets the engine holds. A rule that is a copy,
    // or comes from a sheet since replaced, is refused with false and stays unedited, as none of
    // the caches would learn of the change.
    bool StyleEngine::SetRuleDeclaration(StyleRule& rule, StringView name, StringView value)
    {
        auto holds = [&rule](const StyleSheet& sheet) {
            for (const StyleRule& r : sheet.Rules())
                if (&r == &rule)
                    return true;
            return false;
        };
        bool found = holds(m_themeSheet) || holds(m_userSheet);
        for (usize i = 0; i < m_attachedSheets.Size() && !found; ++i)
            found = holds(m_attachedSheets[i].sheet);
        if (!found)
            return false;
        rule.SetDeclaration(name, value, false);
        // Raised here at once rather than left to the rebuild, because MayReadParentDeclarations
        // reads the flag without checking that the index is valid. It is only ever raised by an
        // edit; the rebuild works it out afresh.
        m_sheetsReadParents = m_sheetsReadParents || ReadsParentDeclarations(value);
        // What the index learnt of the rule's declarations (whether it sets paint alone) goes too.
        m_ruleIndexValid = false;
        RequestFullRestyle();
        ClearCascadeCache();
        return true;
    }

    void StyleEngine::DropDeadSheets()
    {
        bool dropped = false;
        // Counting down keeps the positions still to be read unmoved when an entry is removed. The
        // handles decide: one that resolves to null belongs to a node that is gone.
        for (usize i = m_attachedSheets.Size(); i > 0; --i)
            if (m_attachedSheets[i - 1].handle.Resolve() == nullptr)
            {
                m_attachedSheets.RemoveAt(i - 1);
                ForgetSheetHolders();
                dropped = true;
            }
        if (!dropped)
            return;
        // A later sheet may get the freed addresses, and the memo recognises sheets by address.
        // This is skipped when nothing was dropped, so the call at the start of every Update does
        // not empty the memo.
        ForgetMatchMemo();
        m_ruleIndexValid = false;
    }

    // These maps are keyed by node address and go together. Leaving the registry's entries out
    // would keep serials and kept lists for nodes that have no stored list any more. The observed
    // tables stay registered.
    void StyleEngine::ClearNodeCaches()
    {
        ClearCascadeCache();
        m_declarations.Clear();
        m_animations.Clear();
        m_runningAnimationNames.Clear();
        m_styledNodes.Clear();
    }

    // ---- media ----

    void StyleEngine::SetMediaEnvironment(const MediaEnvironment& environment)
    {
        if (environment == m_media)
            return;
        const MediaEnvironment old = m_media;
        m_media = environment;
        // The memo decided the media conditions of the rules it holds.
        ForgetMatchMemo();
        // A width or height that differs from itself is not a number, and no comparison on it can
        // be relied on, so such a change restyles everything. The same goes for a changed
        // resolution or flag, and for sheets whose resources are unresolved and whose rules may
        // still change.
        if (environment.width != environment.width || environment.height != environment.height ||
            !(environment.resolution == old.resolution) || environment.flags[0] != old.flags[0] ||
            environment.flags[1] != old.flags[1] || environment.flags[2] != old.flags[2] || !m_resourcesResolved)
        {
            RestyleForMedia();
            return;
        }
        // The checks below read what the index learnt, including pointers to the rules' media
        // conditions, so it has to be current first.
        EnsureRuleIndex();
        const bool sizeChanged = !(environment.width == old.width) || !(environment.height == old.height);
        if (sizeChanged && m_usesViewportUnits)
        {
            RestyleForMedia();
            return;
        }
        // What counts is whether an answer changes, not whether the size does. With a condition of
        // "min-width: 600px", going from 500 to 550 leaves it false and costs nothing here, while
        // 590 to 610 turns it true and restyles the tree.
        for (const MediaQueryList* list : m_mediaConditions)
            if (list->Matches(old) != list->Matches(environment))
            {
                RestyleForMedia();
                return;
            }
        // No rule reads the change: every cascade gives what it gave, so the lists kept for other
        // states still hold (a node whose own declarations read the viewport is restyled, and
        // its kept list is checked against the lengths it was applied with).
        if (sizeChanged)
            m_viewportChanged = true;
    }

    // RestyleFromKeptState compares generations, so raising the number retires the kept lists of
    // all nodes at once without visiting them.
    void StyleEngine::RestyleForMedia()
    {
        // The kept lists of other states were made under the media as it was.
        ++m_styleGeneration;
        RequestFullRestyle();
    }

    // ---- rule index ----

    void StyleEngine::EnsureRuleIndex()
    {
        if (!m_ruleIndexValid)
            RebuildRuleIndex();
    }

    // Rebuilds from nothing what the engine knows about the sheets. The media conditions are held
    // as pointers into the rules, so a sheet that is moved, replaced or edited must clear the
    // valid flag before they are read again.
    void StyleEngine::RebuildRuleIndex()
    {
        // The kept lists of other states were made from the sheets as they were.
        ++m_styleGeneration;
        m_ancestorStateMask = m_siblingStateMask = m_unrestrictedStateMask = m_subjectStateMask = 0;
        m_subjectStateCompounds.Clear();
        m_hasStructuralRules = m_usesViewportUnits = m_sheetsReadParents = m_hasSiblingLinks = false;
        m_stateCompounds.Clear();
        m_structuralCompounds.Clear();
        m_mediaConditions.Clear();
        IndexSheet(m_themeSheet);
        IndexSheet(m_userSheet);
        for (AttachedSheet& attached : m_attachedSheets)
            IndexSheet(attached.sheet);
        m_ruleIndexValid = true;
    }

    // Collects the compounds whose match can change with the child list and that have something
    // below them. For ".a + .b .c" both ".a" and ".b" are indexed, as ".c" hangs under the
    // siblings. For ".a + .b" nothing is: no descendant depends on it, and the children themselves
    // are restyled anyway.
    void StyleEngine::IndexStructuralCompounds(const Selector& selector, u32 depth)
    {
        if (depth > kMaxSelectorDepth)
            return;
        const usize n = selector.CompoundCount();
        for (usize j = 0; j + 1 < n; ++j)
        {
            const CompoundSelector& c = selector.CompoundAt(j);
            const bool affected = ArgumentsDependOnStructure(c) || c.HasStructuralConditions() ||
                                  (j > 0 && IsStructuralLink(c.GetCombinator())) ||
                                  IsStructuralLink(selector.CompoundAt(j + 1).GetCombinator());
            if (!affected)
                continue;
            // Some compound to the right hangs below it through a descendant or child link.
            for (usize k = j + 1; k < n; ++k)
            {
                const SelectorCombinator link = selector.CompoundAt(k).GetCombinator();
                if (IsStructuralLink(link))
                    continue;
                m_structuralCompounds.PushBack(c);
                break;
            }
        }
        // Selectors inside the arguments have descendant links of their own, so they are walked
        // too, the last compound's included, which the loop above leaves out.
        for (usize j = 0; j < n; ++j)
        {
            const CompoundSelector& c = selector.CompoundAt(j);
            for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
                for (const Selector& s : *list)
                    IndexStructuralCompounds(s, depth + 1);
        }
    }

    // Adds one sheet to the index. States on the last compound tell when a node itself must
    // restyle; those on a compound with a child or descendant link to its right tell when its
    // subtree must. In ".list:hover .item:active" hover is filed for descendants under ".list",
    // active for the node under ".item".
    void StyleEngine::IndexSheet(StyleSheet& sheet)
    {
        for (const StyleRule& rule : sheet.Rules())
        {
            if (rule.GetMediaQueries().ConditionCount() > 0)
                m_mediaConditions.PushBack(&rule.GetMediaQueries());
            // The loop ends once both flags are up, since no further value can change them. They
            // belong to all sheets together, so a sheet indexed later may skip its values
            // altogether.
            for (usize d = 0; d < rule.GetDeclarations().Size() && !(m_usesViewportUnits && m_sheetsReadParents); ++d)
            {
                const StringView value = rule.GetDeclarations()[d].value.View();
                // A viewport unit and a var() are both written with a "v" then "w", "h" or "a": most
                // values have none, and of the forms that read the parent only the inherit keyword
                // is left for them.
                if (!HasViewportOrVarStart(value))
                {
                    // The word has seven letters, so the length test spares shorter values the
                    // trim. Blanks around the word are allowed.
                    m_sheetsReadParents = m_sheetsReadParents || (value.Size() >= 7 && value.Trim() == "inherit");
                    continue;
                }
                m_usesViewportUnits = m_usesViewportUnits || UsesViewportUnits(value);
                m_sheetsReadParents = m_sheetsReadParents || ReadsParentDeclarations(value);
            }
            const Selector& selector = rule.GetSelector();
            selector.CollectStateDependencies(m_ancestorStateMask, m_siblingStateMask, false, false);
            m_hasStructuralRules = m_hasStructuralRules || selector.DependsOnStructure();
            m_hasSiblingLinks = m_hasSiblingLinks || HasSiblingLink(selector, 0);
            IndexStructuralCompounds(selector, 0);
            const usize n = selector.CompoundCount();
            for (usize j = 0; j < n; ++j)
            {
                const CompoundSelector& c = selector.CompoundAt(j);
                u32 nested = 0;
                for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
                    for (const Selector& s : *list)
                    {
                        u32 a = 0, b = 0;
                        s.CollectStateDependencies(a, b, true, false);
                        nested |= a | b;
                    }
                // A state inside an argument, as in ":not(:hover)", is not tied to the names of
                // the compound around it. These bits go into a mask that is obeyed for every
                // widget, with no test of tag, class or id.
                if (nested != 0)
                    m_unrestrictedStateMask |= nested | c.NestedStateBits();
                if (j + 1 >= n)
                {
                    u32 own = c.GetPseudoClasses() & pseudo::kStateMask;
                    // A part's state is read from its node's own (a scroll bar's hover, a drag): a
                    // rule on a part's state sees every state change of the nodes it names.
                    if (c.GetPseudoElementStates() != 0)
                        own |= pseudo::kStateMask;
                    if (own != 0)
                    {
                        // A part's rule restyles the part, which the paint-only change leaves.
                        const bool paintOnly = c.GetPseudoElement().IsEmpty() && SetsPaintAlone(rule);
                        m_subjectStateCompounds.PushBack(StateCompound{c, own, paintOnly});
                        m_subjectStateMask |= own;
                    }
                    continue;
                }
                // A state followed by a sibling link, as in ".a:hover + .b", is left out here. It
                // acts through the sibling mask, for which RestyleTree marks the later siblings
                // with their subtrees.
                const SelectorCombinator link = selector.CompoundAt(j + 1).GetCombinator();
                const u32 state = c.GetPseudoClasses() & pseudo::kStateMask;
                if (!IsStructuralLink(link) && state != 0)
                    m_stateCompounds.PushBack(StateCompound{c, state});
            }
        }
    }

    // The tests run from cheap to dear: one mask for all rules, then the states that cannot be
    // narrowed by name, then the compounds one by one. A node that is not a widget has no names to
    // compare, so it gets a yes.
    bool StyleEngine::StateChangeAffectsDescendants(Node& node, u32 changed)
    {
        EnsureRuleIndex();
        if ((changed & m_ancestorStateMask) == 0)
            return false;
        if ((changed & m_unrestrictedStateMask) != 0)
            return true;
        UIWidget* widget = AsWidget(&node);
        if (widget == nullptr)
            return true;
        for (const StateCompound& sc : m_stateCompounds)
            if ((sc.stateMask & changed) != 0 && sc.MatchesIgnoringState(*widget))
                return true;
        return false;
    }

    // Tells whether a rule can see the changed state on the node itself and, through paintOnly,
    // whether such rules set nothing but paint. The flag is cleared first and raised only after
    // the full search, so each early return of true asks for a complete restyle.
    bool StyleEngine::StateChangeAffectsSelf(Node& node, u32 changed, bool* paintOnly)
    {
        if (paintOnly != nullptr)
            *paintOnly = false;
        // Entering and leaving also start and end the node's transitions: those always restyle.
        constexpr u32 kSeenOnlyByRules = pseudo::kStateMask & ~(pseudo::kEntering | pseudo::kLeaving);
        if ((changed & ~kSeenOnlyByRules) != 0)
            return true;
        EnsureRuleIndex();
        if ((changed & (m_subjectStateMask | m_unrestrictedStateMask)) == 0)
            return false;
        if ((changed & m_unrestrictedStateMask) != 0)
            return true;
        UIWidget* widget = AsWidget(&node);
        if (widget == nullptr)
            return true;
        // Every compound the change can alter is looked at when the answer is to say whether
        // all of them set paint alone.
        bool affected = false, paint = true;
        // Take a button that matches ".btn:hover", setting a background colour, and ".big:hover",
        // setting a width. The first leaves paint true, the second turns it false and ends the
        // search with paintOnly still false. A caller that passes no flag gets its answer at the
        // first hit.
        for (const StateCompound& sc : m_subjectStateCompounds)
            if ((sc.stateMask & changed) != 0 && sc.MatchesIgnoringState(*widget))
            {
                affected = true;
                paint = paint && sc.paintOnly;
                if (paintOnly == nullptr || !paint)
                    return true;
            }
        if (paintOnly != nullptr)
            *paintOnly = affected && paint;
        return affected;
    }

    // Decides between restyling one child and its whole subtree after a change of the child list.
    // The child itself is restyled in both cases; a yes here means that a rule may reach its
    // descendants through its position.
    bool StyleEngine::ChildMayDependOnStructure(Node& child)
    {
        EnsureRuleIndex();
        UIWidget* widget = AsWidget(&child);
        if (widget == nullptr)
            return !m_structuralCompounds.IsEmpty();
        for (const CompoundSelector& c : m_structuralCompounds)
            if (StateCompound{c, 0}.MatchesIgnoringState(*widget))
                return true;
        return false;
    }

    u32 StyleEngine::GetAncestorStateMask()
    {
        EnsureRuleIndex();
        return m_ancestorStateMask;
    }

    u32 StyleEngine::GetSiblingStateMask()
    {
        EnsureRuleIndex();
        return m_siblingStateMask;
    }

    bool StyleEngine::HasStructuralRules()
    {
        EnsureRuleIndex();
        return m_hasStructuralRules;
    }

    bool StyleEngine::UsesViewportUnitsInSheets()
    {
        EnsureRuleIndex();
        return m_usesViewportUnits;
    }

    usize StyleEngine::GetMediaConditionCount()
    {
        EnsureRuleIndex();
        return m_mediaConditions.Size();
    }

    void StyleEngine::MarkViewportDependentNodes(Node& root)
    {
        // Iterative: trees from markup can be deep.
        core::Array<Node*> stack;
        stack.PushBack(&root);
        while (!stack.IsEmpty())
        {
            Node* node = stack[stack.Size() - 1];
            stack.RemoveAt(stack.Size() - 1);
            if (UINode* ui = AsUINode(node))
                for (const InlineDeclaration& d : ui->GetInlineDeclarations())
                    if (UsesViewportUnits(d.value.View()))
                    {
                        // False marks the node alone, not its subtree. What children inherit from
                        // it reaches them through the changes the pass hands down.
                        node->MarkStyleDirty(false);
                        break;
                    }
            // Children go on the stack last to first, so that they come off in document order.
            for (u64 i = node->GetChildCount(); i > 0; --i)
                if (Node* child = node->GetChild(i - 1))
                    stack.PushBack(child);
        }
    }

    // ---- the per-node lists ----

    StyleDeclarationList* StyleEngine::NodeDeclarations::Find(const Node* node)
    {
        const u32* slot = m_slots.Find(node);
        return slot != nullptr ? &At(*slot) : nullptr;
    }

    // The returned pointer goes straight to the list in its block. Overwriting a node's list keeps
    // the slot and leaves the change counter alone, so RestyleNode may go on using a pointer it
    // found earlier. Null means that memory or the map failed, and the node then simply has no
    // stored list.
    StyleDeclarationList* StyleEngine::NodeDeclarations::InsertOrAssign(const Node* node, StyleDeclarationList&& list)
    {
        if (const u32* slot = m_slots.Find(node))
        {
            StyleDeclarationList& stored = At(*slot);
            stored = static_cast<StyleDeclarationList&&>(list);
            return &stored;
        }
        if (m_free.IsEmpty())
        {
            core::Allocator* allocator = core::DefaultAllocator();
            core::UniquePtr<Block> block = core::MakeUnique<Block>(allocator);
            if (!block)
                return nullptr;
            // Slot numbers run on across blocks: the first block holds 0 to kBlockLists - 1 and
            // the next begins at kBlockLists. Blocks are allocated one by one, so adding one does
            // not move the lists in the others.
            const u32 first = static_cast<u32>(m_blocks.Size()) * kBlockLists;
            m_blocks.PushBack(static_cast<core::UniquePtr<Block>&&>(block));
            // Handed out from the lowest slot up.
            for (u32 i = kBlockLists; i > 0; --i)
                m_free.PushBack(first + i - 1);
        }
        // The slot is read first and popped only after the map has taken the node. If the
        // insertion fails, the slot is still free and no list is lost.
        const u32 slot = m_free.Back();
        if (m_slots.Insert(node, slot) == nullptr)
            return nullptr;
        ++m_changes;
        m_free.PopBack();
        StyleDeclarationList& stored = At(slot);
        stored = static_cast<StyleDeclarationList&&>(list);
        return &stored;
    }

    // Copies the slot number before erasing, because the found pointer leads into the map. The
    // emptied list gives up what it shared, and its slot is reused before a new block is made.
    void StyleEngine::NodeDeclarations::Erase(const Node* node)
    {
        const u32* found = m_slots.Find(node);
        if (found == nullptr)
            return;
        const u32 slot = *found;
        m_slots.Erase(node);
        ++m_changes;
        At(slot).Clear();
        m_free.PushBack(slot);
    }

    // Empties the lists but keeps the blocks, whose slots all return to the free list, so the
    // following restyle fills them without allocating.
    void StyleEngine::NodeDeclarations::Clear()
    {
        ++m_changes;
        for (const auto& entry : m_slots)
        {
            At(entry.value).Clear();
            m_free.PushBack(entry.value);
        }
        m_slots.Clear();
    }

    // ---- registry ----

    bool StyleEngine::IsTrackedNodeCurrent(const Node& node) const
    {
        // Addresses are reused, serials tell nodes apart. An address without an entry counts as
        // current, since nothing was recorded there that could be wrong.
        const StyledNodeEntry* entry = m_styledNodes.Find(&node);
        return entry == nullptr || entry->serial == node.GetSerial();
    }

    // The four maps share the address as their key and are erased together. An entry left in one
    // of them would be taken for the data of a later node at the same address.
    void StyleEngine::ForgetNode(const Node* address)
    {
        m_declarations.Erase(address);
        m_animations.Erase(address);
        m_runningAnimationNames.Erase(address);
        m_styledNodes.Erase(address);
    }

    // Must run before anything is looked up for the node: when the serial differs, what an earlier
    // node left at the address is thrown away here. RestyleNode therefore calls it first.
    void StyleEngine::TrackNode(Node& node)
    {
        if (const StyledNodeEntry* tracked = m_styledNodes.Find(&node))
        {
            if (tracked->serial == node.GetSerial())
                return;
            ForgetNode(&node);
        }
        StyledNodeEntry entry;
        entry.serial = node.GetSerial();
        if (node.GetHandleTable() != nullptr)
        {
            const NodeHandle handle = node.GetHandle();
            if (handle.table != m_lastObservedTable)
                ObserveTable(handle.table);
            // Holding the table keeps it valid for PurgeStaleNodes, which resolves the slot and
            // generation without touching the node. A node without a table gets an entry too, with
            // its serial as the one way to find it stale.
            entry.table = core::Ref<NodeHandleTable>(handle.table);
            entry.index = handle.index;
            entry.generation = handle.generation;
        }
        m_styledNodes.Insert(static_cast<const Node*>(&node), static_cast<StyledNodeEntry&&>(entry));
    }

    // Registers with a table once. The last table is remembered, so in a pass over a single tree
    // TrackNode passes this call by. Tracked entries hold references as well, so a table is let go
    // of here only after its entries are forgotten.
    void StyleEngine::ObserveTable(NodeHandleTable* table)
    {
        if (table == nullptr)
            return;
        m_lastObservedTable = table;
        for (const core::Ref<NodeHandleTable>& observed : m_observedTables)
            if (observed.Get() == table)
                return;
        // A table only this engine still holds has no node left to report: it goes.
        for (usize i = m_observedTables.Size(); i > 0; --i)
            if (m_observedTables[i - 1]->RefCount() == 1)
            {
                m_observedTables[i - 1]->RemoveReleaseObserver(this);
                m_observedTables.RemoveAt(i - 1);
            }
        table->AddReleaseObserver(this, &StyleEngine::OnNodeReleased);
        m_observedTables.PushBack(core::Ref<NodeHandleTable>(table));
    }

    void StyleEngine::OnNodeReleased(void* owner, NodeHandleTable& table, const Node* node, u32 index, u32 generation)
    {
        // Only the entry made for this very node (its slot and generation) goes; an entry left by
        // an earlier node at the address is found stale by its serial as before.
        StyleEngine& engine = *static_cast<StyleEngine*>(owner);
        // Called when a node is released, with its address as a key and nothing read from the
        // node. Comparing table, slot and generation keeps a late report for one node from erasing
        // what belongs to another at the same address.
        const StyledNodeEntry* entry = engine.m_styledNodes.Find(node);
        if (entry != nullptr && entry->table.Get() == &table && entry->index == index &&
            entry->generation == generation)
            engine.ForgetNode(node);
    }

    // Stale addresses are gathered first and erased after, as erasing would disturb the walk over
    // the map. The next purge waits until the registry has doubled, with 256 as the least: 1000
    // nodes left give a threshold of 2000, 50 left give 256.
    void StyleEngine::PurgeStaleNodes()
    {
        core::Array<const Node*> stale;
        for (const auto& entry : m_styledNodes)
        {
            const StyledNodeEntry& e = entry.value;
            if (e.table && e.table->Resolve(e.index, e.generation) != entry.key)
                stale.PushBack(entry.key);
        }
        for (const Node* address : stale)
            ForgetNode(address);
        const u64 twice = static_cast<u64>(m_styledNodes.Size()) * 2;
        m_purgeThreshold = twice > 256 ? twice : 256;
    }

    // The pointer leads into the node's stored list and is good until the node is restyled or
    // forgotten. A look-up at an address that now belongs to another node clears the old data on
    // the way and gives null.
    const StyleDeclarationList* StyleEngine::GetCachedDeclarations(const Node& node)
    {
        if (!IsTrackedNodeCurrent(node))
        {
            ForgetNode(&node);
            return nullptr;
        }
        return m_declarations.Find(&node);
    }

    // Looks past ancestors that have no list, such as nodes that are not widgets, up to the
    // nearest that has one. That is the list inherit and var() are resolved against; null is
    // normal at the top of a tree.
    const StyleDeclarationList* StyleEngine::FindAncestorDeclarations(Node& widget)
    {
        for (Node* p = widget.GetParent(); p != nullptr; p = p->GetParent())
            if (const StyleDeclarationList* list = GetCachedDeclarations(*p))
                return list;
        return nullptr;
    }

    // ---- sheet resources ----

    // One resolve of the user sheet's imports: every name asked once, the sheets in walk order.
    struct StyleEngine::ImportWalk
    {
        core::HashMap<WideString, u8> asked;
        core::Array<StyleSheet> sheets;
        usize rules = 0;
        bool stopped = false;
    };

    // Walks the imports from the last to the first, each sheet before its own imports: the
    // strongest first, so a sheet met again (weaker there) is left out, and reversing the walk
    // gives the cascade order import 1, import 2, ..., own rules.
    void StyleEngine::ImportSheets(const core::Array<WideString>& names, ImportWalk& walk, u32 depth)
    {
        // Depth 0 is the user sheet's own imports. A sheet at the last allowed depth is still
        // taken in, but the names it imports are not.
        if (depth >= kMaxImportDepth)
            return;
        for (usize i = names.Size(); i > 0 && !walk.stopped; --i)
        {
            const WideString& name = names[i - 1];
            if (walk.sheets.Size() >= kMaxImportedSheets)
                return;
            // A name is noted before it is resolved, so one that cannot be read is tried once, and
            // sheets that import each other end here. With imports b, c and c importing b, the
            // walk takes c, then b under it, and skips the b met last.
            if (walk.asked.Contains(name.View()))
                continue;
            walk.asked.Insert(name, u8(1));
            WideString text;
            if (m_images == nullptr || !m_images->ResolveText(name.View(), text))
                continue;
            StyleSheet imported = StyleSheet::Parse(text.View(), name.View(), nullptr);
            // The sheet that would pass the limit is left out as a whole, not cut in the middle.
            // The stopped flag then ends the loops of all outer calls too, so the sheets that
            // remain are the strongest ones.
            if (walk.rules + imported.Rules().Size() > kMaxImportedRules)
            {
                core::Log(core::LogLevel::Warning, "GUI",
                          "style sheet imports stop at {} rules: '{}' and the imports before it are left out",
                          static_cast<u64>(kMaxImportedRules), name.View());
                walk.stopped = true;
                return;
            }
            walk.rules += imported.Rules().Size();
            // The walk's array moves as it grows, so its imports are walked from a copy.
            const core::Array<WideString> inner = imported.Imports();
            walk.sheets.PushBack(static_cast<StyleSheet&&>(imported));
            ImportSheets(inner, walk, depth + 1);
        }
    }

    // Runs from Update, once after each change that clears the flag. The flag goes up even if
    // there is no image cache; setting one clears it. Both steps change the sheets' rules in
    // place, so the caches made from them are emptied and a full restyle is asked for.
    void StyleEngine::ResolveSheetResources()
    {
        m_resourcesResolved = true;
        ClearCascadeCache();
        if (m_images != nullptr && !m_userSheet.Imports().IsEmpty())
        {
            ImportWalk walk;
            // The user sheet's own name counts as asked, so an import that leads back to it is not
            // parsed again.
            walk.asked.Insert(WideString(m_userSheet.SourceName()), u8(1));
            ImportSheets(m_userSheet.Imports(), walk, 0);
            m_userSheet.MergeImported(core::Span<StyleSheet>(walk.sheets.Data(), walk.sheets.Size()));
            m_declarations.Clear();
            RequestFullRestyle();
            m_ruleIndexValid = false;
        }
        // The sprites of both sheets are put in one list, so a rule in the theme can use a sprite
        // the user sheet defines and the other way round. They are copied because the same two
        // sheets are then rewritten from the list.
        core::Array<SpriteSheetRule> sprites;
        for (const StyleSheet* sheet : {&m_themeSheet, &m_userSheet})
            for (const SpriteSheetRule& s : sheet->SpriteSheets())
            {
                SpriteSheetRule copy;
                copy.name = s.name;
                copy.image = s.image;
                for (const SpriteFrame& f : s.frames)
                    copy.frames.PushBack(f);
                sprites.PushBack(static_cast<SpriteSheetRule&&>(copy));
            }
        if (!sprites.IsEmpty())
        {
            const core::Span<const SpriteSheetRule> span(sprites.Data(), sprites.Size());
            m_themeSheet.ResolveSprites(span);
            m_userSheet.ResolveSprites(span);
            m_declarations.Clear();
            RequestFullRestyle();
        }
    }

    // The flag is raised even without a loader, and SetFontLoader clears it again. Faces come from
    // the theme and user sheets. One the font set already has under the composed name is not
    // loaded twice.
    void StyleEngine::ResolveFontFaces()
    {
        m_fontFacesResolved = true;
        if (!m_fontLoader)
            return;
        for (const StyleSheet* sheet : {&m_themeSheet, &m_userSheet})
            for (const FontFaceRule& face : sheet->FontFaces())
            {
                const WideString name = FontFaceName(face.family.View(), face.weight, face.italic != 0);
                if (m_fontSet != nullptr && m_fontSet->HasFamily(name.View()))
                    continue;
                m_fontLoader(name.View(), face.source.View());
            }
    }

    // ---- the pass ----

    void StyleEngine::Update(Node& root)
    {
        core::ProfileScope zone("GUI.Style");
        core::Stopwatch watch;
        m_restyledCount = 0;
        m_nodesEntered = 0;
        // The reused cascades stay while the sheets do, up to a bound that follows the tree's size.
        const usize bound = m_styledNodes.Size() * 2 > kMinCascadeCacheEntries ? m_styledNodes.Size() * 2 : kMinCascadeCacheEntries;
        // For 1000 tracked nodes the bound is 2000, unless kMinCascadeCacheEntries is larger. When
        // one of the three caches passes it, all are emptied together and filled again by this
        // pass.
        if (m_cascadeEntryCount > bound || m_storeDigests.Size() > bound || m_ruleDeclarations.Size() > bound)
            ClearCascadeCache();
        DropDeadSheets();
        EnsureRuleIndex();
        if (!m_resourcesResolved)
            ResolveSheetResources();
        if (!m_fontFacesResolved)
            ResolveFontFaces();
        // The second call is needed because resolving imports changes the user sheet's rules and
        // clears the valid flag. The walk reads the masks directly and counts on an index that is
        // current.
        EnsureRuleIndex();
        // Read after the resources are resolved, so a full restyle they ask for happens in this
        // pass. It is lowered before the walk, so one asked for during the walk holds for the next
        // pass.
        const bool full = m_fullRestyle;
        m_fullRestyle = false;
        if (m_viewportChanged && !full)
            MarkViewportDependentNodes(root);
        m_viewportChanged = false;
        Node* top = &root;
        // The topmost node carries the mark for having been styled once, even if the pass starts
        // further down. Until it is set the shortcut below is not taken.
        while (top->GetParent() != nullptr)
            top = top->GetParent();
        // Nothing flagged anywhere under the root: the pass has nothing to enter.
        if (!full && root.IsStyleSettled() && top->IsStyledOnce())
        {
            top->AfterStylePass();
            if (FrameStats* stats = root.GetFrameStats())
                stats->styleMs += static_cast<f64>(watch.Elapsed()) / 1e6;
            return;
        }

        m_ancestorFilter.Clear();
        for (Node* p = root.GetParent(); p != nullptr; p = p->GetParent())
            if (UIWidget* w = AsWidget(p))
                m_ancestorFilter.Push(*w);
        top->MarkStyledOnce();

        // While this is set, Cascade may use the ancestor filter, the match memo and the cascade
        // cache. The filter describes the ancestors of the node the walk stands on, so it would
        // give wrong answers for a widget elsewhere in the tree.
        m_inUpdate = true;
        m_siblingMemo.Clear();
        {
            core::Array<UIWidget*> above;
            for (Node* p = root.GetParent(); p != nullptr; p = p->GetParent())
                if (UIWidget* w = AsWidget(p))
                    above.PushBack(w);
            // Parents were gathered from the inside out and are entered in reverse, outermost
            // first, the order in which the walk itself goes on to enter and leave them.
            for (usize i = above.Size(); i-- > 0;)
                m_siblingMemo.EnterAncestor(*above[i]);
        }
        m_ancestorFilter.SetSiblingMemo(&m_siblingMemo);
        RestyleTree(root, full, false);
        m_ancestorFilter.SetSiblingMemo(nullptr);
        m_siblingMemo.Clear();
        m_inUpdate = false;

        if (m_styledNodes.Size() > m_purgeThreshold)
            PurgeStaleNodes();
        top->AfterStylePass();
        if (FrameStats* stats = root.GetFrameStats())
        {
            stats->styleMs += static_cast<f64>(watch.Elapsed()) / 1e6;
            stats->restyled += static_cast<u32>(m_restyledCount);
        }
    }

    // Returns the next child the walk must enter, or null when the node is done. With handsOn
    // every child that exists is returned; without it, those that have something marked. It may be
    // called with a different handsOn as the node's children are restyled, but the choice of the
    // notes is made on the first call.
    Node* StyleEngine::NextChildToRestyle(RestyleFrame& f, bool handsOn)
    {
        Node& n = *f.node;
        if (!f.chosen)
        {
            // A node that hands its children nothing visits those noted as marked since its last
            // visit; the others are settled. One that hands them something reads every child.
            f.chosen = true;
            f.fromNotes = !handsOn && !n.StyleNotesCoverAll();
            if (!f.fromNotes)
                n.ResetStyleNotes();
        }
        // Notes taken in child order from the last child visited: a child marked while an earlier
        // one restyles is visited in this pass when it comes later, as the whole walk would. Past
        // what the notes hold, the rest are read by their flags (and every child next pass).
        while (f.fromNotes && !n.StyleNotesCoverAll())
        {
            Node* child = n.TakeStyleNotedChild(f.next);
            if (child == nullptr)
                return nullptr;
            ++m_notedChildrenTaken;
            if (child->IsStyleSettled())
                continue;
            // The position moves past the child taken. If the notes overflow later, the flag walk
            // below picks up from here and does not return a child already visited.
            f.next = static_cast<u64>(n.IndexOfChild(child)) + 1;
            return child;
        }
        f.fromNotes = false;
        while (f.next < n.GetChildCount() &&
               (n.GetChild(f.next) == nullptr || (!handsOn && n.GetChild(f.next)->IsStyleSettled())))
        {
            ++f.next;
            ++m_childrenRead;
        }
        if (f.next >= n.GetChildCount())
            return nullptr;
        ++m_childrenRead;
        return n.GetChild(f.next++);
    }

    void StyleEngine::RestyleTree(Node& node, bool forced, bool parentChanged)
    {
        // Iterative over an explicit stack of frames: markup trees can be deep. The stack's room
        // is the engine's, taken for the walk, so a pass allocates nothing for it once warm.
        using Frame = RestyleFrame;
        core::Array<Frame> stack = static_cast<core::Array<Frame>&&>(m_restyleStack);
        stack.Clear();
        stack.PushBack(Frame{&node, forced, parentChanged});
        while (!stack.IsEmpty())
        {
            // The reference is good until a frame is pushed, which may move the stack. That is why
            // the push below is followed at once by continue.
            Frame& f = stack[stack.Size() - 1];
            Node& n = *f.node;
            if (!f.entered)
            {
                f.entered = true;
                ++m_nodesEntered;
                const u32 mask = n.GetStateChanges();
                Node* parent = n.GetParent();
                // Two things reach later siblings: a state that some rule reads through a sibling
                // link, and a changed identity where such links exist at all. The forced mark
                // takes each sibling's subtree along, as the link may have descendants hanging
                // from it.
                const bool siblingsAffected =
                    (mask & m_siblingStateMask) != 0 || (m_hasSiblingLinks && n.IsIdentityChanged());
                if (siblingsAffected && parent != nullptr)
                {
                    // Every later sibling is marked once a pass, however many earlier ones changed.
                    Frame* const above =
                        stack.Size() >= 2 && stack[stack.Size() - 2].node == parent ? &stack[stack.Size() - 2] : nullptr;
                    // Trace with ten children: child 5 marks 6 to 9 and notes 6. Child 7 then
                    // finds its end at 6 and marks nothing. Were child 1 to follow, it would mark
                    // 2 to 5 and lower the note to 2. Without the parent's frame on the stack, as
                    // at the root of the pass, the range runs to the last child.
                    const i64 at = parent->IndexOfChild(&n);
                    u64 end = parent->GetChildCount();
                    if (above != nullptr && at >= 0)
                    {
                        end = above->siblingsMarkedFrom < end ? above->siblingsMarkedFrom : end;
                        if (static_cast<u64>(at) + 1 < above->siblingsMarkedFrom)
                            above->siblingsMarkedFrom = static_cast<u64>(at) + 1;
                    }
                    for (u64 i = static_cast<u64>(at + 1); at >= 0 && i < end; ++i)
                    {
                        ++m_siblingsMarked;
                        if (Node* sibling = parent->GetChild(i))
                            sibling->MarkStyleDirty(true);
                    }
                }
                // A node marked only by a change of its state that no rule can see on it keeps its style.
                const bool stateOnly = !f.forced && !f.parentChanged && !n.NeedsRestyleBeyondState();
                bool paintOnly = false;
                // StateChangeAffectsSelf is asked last, when the state is the sole reason left,
                // and it is the one place where paintOnly can become true. For a forced node it
                // stays false and the node is restyled in full.
                const bool restyleSelf =
                    f.forced || f.parentChanged ||
                    (n.NeedsRestyle() && (n.NeedsRestyleBeyondState() || StateChangeAffectsSelf(n, mask, &paintOnly)));
                f.restyleChildren = f.forced || n.IsRestyleSubtree() || StateChangeAffectsDescendants(n, mask);
                f.structural = m_hasStructuralRules && n.IsStructureChanged();
                const bool descend = f.restyleChildren || f.structural || n.ChildNeedsRestyle();
                const bool lightPass = n.IsAnimationDirty();
                // The flags are cleared after they have been read and before the node is restyled.
                // Marks set while it restyles, on itself or its children, are thus not wiped out.
                n.ClearStyleFlags();
                UIWidget* widget = AsWidget(&n);
                if (restyleSelf && widget != nullptr)
                {
                    // Only a node with children needs to know whether its ordinary declarations changed.
                    const u64 keptBefore = m_keptStateRestyles;
                    f.changed = RestyleNode(*widget, n.GetChildCount() > 0 ? &f.ordinaryChanged : nullptr, stateOnly,
                                            stateOnly && paintOnly);
                    // A hover or press a rule sees paints the node anew (nothing else marks it).
                    if ((mask & (pseudo::kHover | pseudo::kActive)) != 0)
                        n.InvalidatePaint();
                    // A node that took its kept list ran no cascade: it is not counted as restyled.
                    if (m_keptStateRestyles == keptBefore)
                        ++m_restyledCount;
                }
                else if (lightPass && widget != nullptr)
                    ReapplyNode(*widget);
                if (widget == nullptr)
                {
                    // A node that is not styled stands between its children and the ancestor whose
                    // declarations they read: it hands on that ancestor's changes.
                    f.changed = f.parentChanged;
                    f.ordinaryChanged = f.parentOrdinaryChanged;
                }
                // ChildNeedsRestyle is asked a second time because the restyle just done may have
                // marked children that were settled when descend was worked out.
                if (!descend && !n.ChildNeedsRestyle() && !f.changed && !f.ordinaryChanged)
                {
                    stack.RemoveAt(stack.Size() - 1);
                    continue;
                }
                f.widget = widget;
            }
            // The child count is read again at every step: a restyle may add or remove children.
            // A child that receives nothing from this node and has nothing of its own to do is
            // passed over on its flags alone: a few changed nodes cost their own restyle, not a
            // visit of every sibling beside them.
            const bool handsOn = f.restyleChildren || f.structural || f.changed || f.ordinaryChanged;
            Node* const child = NextChildToRestyle(f, handsOn);
            if (child != nullptr)
            {
                // Pushed when the first child is entered, not before, so a node with no child to
                // visit does not touch the filter. The pushed flag makes sure that leaving the
                // node takes off exactly what was put on.
                if (f.widget != nullptr && !f.pushed)
                {
                    m_ancestorFilter.Push(*f.widget);
                    m_siblingMemo.EnterAncestor(*f.widget);
                    f.pushed = true;
                }
                // Forcing goes down the whole subtree. A change of the child list forces a child
                // only if a rule can reach below it through its position; otherwise the child
                // alone is restyled, by the flag that follows.
                const bool childForced = f.restyleChildren || (f.structural && ChildMayDependOnStructure(*child));
                // A child that reads its parent's ordinary declarations follows any change of them.
                const bool childParentChanged =
                    f.structural || f.changed || (f.ordinaryChanged && MayReadParentDeclarations(*child));
                // The fourth value is handed on for the case that the child is no widget: it then
                // passes the change to its own children instead of swallowing it.
                stack.PushBack(Frame{child, childForced, childParentChanged, f.ordinaryChanged});
                continue;
            }
            if (f.pushed)
            {
                m_ancestorFilter.Pop();
                m_siblingMemo.LeaveAncestor();
            }
            stack.RemoveAt(stack.Size() - 1);
        }
        // Gives the room back for the next pass. A walk started from within this one would have
        // found the member empty and worked on a stack of its own.
        m_restyleStack = static_cast<core::Array<Frame>&&>(stack);
    }

    // Fills out with the attached sheets that apply to the widget, outermost holder first. A sheet
    // on a panel inside a window with its own sheet is found first, then turned round to come
    // last, so the window gets level 2 and the panel level 3 and the nearer sheet counts as
    // stronger.
    void StyleEngine::CollectSheets(UIWidget& widget, core::Array<StyleSheet*>& out)
    {
        out.Clear();
        if (m_attachedSheets.IsEmpty())
            return;
        // The holders are resolved once and reused for each widget. They point at sheets inside
        // m_attachedSheets, whose entries move when it changes, so each such change must call
        // ForgetSheetHolders.
        if (!m_sheetHoldersValid)
        {
            m_sheetHolders.Clear();
            for (AttachedSheet& attached : m_attachedSheets)
                if (const Node* holder = attached.handle.Resolve())
                    m_sheetHolders.PushBack(SheetHolder{holder, holder->GetSerial(), &attached.sheet});
            m_sheetHoldersValid = true;
        }
        // A holder matches only the very node its handle resolved to: one that is gone left its
        // serial behind, and a node made at its address has another.
        for (Node* n = &widget; n != nullptr; n = n->GetParent())
            for (const SheetHolder& holder : m_sheetHolders)
                if (holder.node == n && holder.serial == n->GetSerial())
                    out.PushBack(holder.sheet);
        for (usize i = 0, j = out.Size(); i + 1 < j; ++i, --j)
        {
            StyleSheet* t = out[i];
            out[i] = out[j - 1];
            out[j - 1] = t;
        }
    }

    namespace
    {
        // Eight bytes at a time, the length first: the key only files entries (a hit compares the texts).
        u64 MixText(u64 hash, StringView text)
        {
            auto mix = [&hash](u64 word) {
                hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
                hash ^= hash >> 32;
            };
            // With the length in front, "ab" followed by "c" gives another sequence than "a"
            // followed by "bc". It also sets the zero filling of a short last word apart from real
            // zero bytes.
            mix(text.Size());
            const char* data = text.Data();
            usize left = text.Size();
            for (; left >= 8; left -= 8, data += 8)
            {
                u64 word = 0;
                std::memcpy(&word, data, 8);
                mix(word);
            }
            if (left > 0)
            {
                u64 word = 0;
                std::memcpy(&word, data, left);
                mix(word);
            }
            return hash;
        }
    } // namespace

    void StyleEngine::ForgetMatchMemo()
    {
        // The shortcuts go along because their keys carry numbers of memo entries that no longer
        // exist. With no memo entry there can be no shortcut either, so the early return leaves
        // nothing behind. An emptied memo also gathers its set of states again on the next use.
        if (m_matchMemoCount == 0)
            return;
        m_matchMemo.Clear();
        m_matchMemoCount = 0;
        m_cascadeShortcuts.Clear();
    }

    const StyleEngine::MatchMemoEntry* StyleEngine::FindMatchMemo(UIWidget& widget, core::Span<StyleSheet* const> sheets,
                                                                  StringView part, u32 partState)
    {
        // The states are gathered from selectors of a single compound, across all attached sheets
        // and not just this widget's, because the one mask serves every entry until the memo is
        // emptied. A state no such rule names is left out, so widgets that differ in it still
        // share an entry.
        if (m_matchMemoCount == 0)
        {
            u32 states = 0;
            auto gather = [&states](const StyleSheet& sheet) {
                for (const StyleRule& rule : sheet.Rules())
                    if (rule.GetSelector().CompoundCount() == 1)
                        states |= rule.GetSelector().CompoundAt(0).GetPseudoClasses();
            };
            gather(m_themeSheet);
            gather(m_userSheet);
            for (const AttachedSheet& attached : m_attachedSheets)
                gather(attached.sheet);
            m_matchMemoStates = states & kOwnStatePseudoClasses;
        }
        const u32 held = HeldPseudoClasses(widget, m_matchMemoStates);
        const core::Array<WideString>& classes = widget.GetClasses();
        u64 hash = MixText(core::kFnv1aOffset, part);
        const u64 stateWord = (static_cast<u64>(partState) << 32) | held;
        hash = MixText(hash, StringView(reinterpret_cast<const char*>(&stateWord), sizeof stateWord));
        hash = MixText(hash, widget.GetTag().View());
        for (const WideString& name : classes)
            hash = MixText(hash, name.View());
        for (StyleSheet* sheet : sheets)
        {
            const StyleRule* rules = sheet->Rules().Data();
            hash = MixText(hash, StringView(reinterpret_cast<const char*>(&rules), sizeof rules));
        }
        // The hash finds a bucket, and each part of the key is then compared in full. Classes are
        // compared in order, so "a b" and "b a" get an entry each, with the same rules in both.
        core::Array<MatchMemoEntry>* bucket = m_matchMemo.Find(hash);
        if (bucket != nullptr)
            for (const MatchMemoEntry& entry : *bucket)
            {
                if (entry.partState != partState || entry.held != held || !(entry.part.View() == part) ||
                    !(entry.tag == widget.GetTag()) || entry.classes.Size() != classes.Size() ||
                    entry.sheets.Size() != sheets.Size())
                    continue;
                bool same = true;
                for (usize i = 0; i < classes.Size() && same; ++i)
                    same = entry.classes[i] == classes[i];
                for (usize i = 0; i < sheets.Size() && same; ++i)
                    same = entry.sheets[i] == sheets[i]->Rules().Data();
                if (same)
                    return &entry;
            }
        // A full memo is emptied as a whole. This widget gets null and is matched the long way,
        // and the next one starts to fill the memo again.
        if (m_matchMemoCount >= kMaxMatchMemoEntries)
        {
            ForgetMatchMemo();
            return nullptr;
        }
        if (bucket == nullptr)
            bucket = m_matchMemo.Insert(hash, core::Array<MatchMemoEntry>());
        if (bucket == nullptr)
            return nullptr;
        MatchMemoEntry& entry = bucket->PushBack(MatchMemoEntry{});
        ++m_matchMemoCount;
        // Numbers are not used twice, so a shortcut made for an entry since forgotten cannot match
        // one made later.
        entry.number = ++m_nextMemoNumber;
        entry.part = part;
        entry.partState = partState;
        entry.held = held;
        entry.tag = widget.GetTag();
        entry.classes.Reserve(classes.Size());
        for (const WideString& name : classes)
            entry.classes.PushBack(name);
        entry.sheets.Reserve(sheets.Size());
        for (StyleSheet* sheet : sheets)
            entry.sheets.PushBack(sheet->Rules().Data());
        const WidgetRuleKeys keys(widget);
        const u32 known = m_matchMemoStates;
        // Sorts the rules in two: those that the names and held states settle go to decided, the
        // others to candidates, to be tested on each widget. The levels are the same as in
        // CollectMatches: 0 for the theme, 1 for the user sheet, then 2 + i.
        CollectRuleCandidates(m_themeSheet, widget, keys, m_media, part, 0, partState, known, entry.decided,
                              entry.candidates);
        CollectRuleCandidates(m_userSheet, widget, keys, m_media, part, 1, partState, known, entry.decided,
                              entry.candidates);
        for (usize i = 0; i < sheets.Size(); ++i)
            CollectRuleCandidates(*sheets[i], widget, keys, m_media, part, static_cast<u32>(2 + i), partState, known,
                                  entry.decided, entry.candidates);
        return &entry;
    }

    const StyleEngine::MatchMemoEntry* StyleEngine::CollectMemoCandidates(UIWidget& widget,
                                                                           core::Span<StyleSheet* const> sheets,
                                                                           StringView part, u32 state,
                                                                           core::Array<RuleMatch>& out, u64* matched)
    {
        // In a pass, alike widgets share what their names decide; the order of the matches is the
        // cascade's to set (it sorts them). A widget with an id is one of a kind.
        if (!m_inUpdate || !widget.GetId().IsEmpty())
            return nullptr;
        // The entry lies in a bucket that can move when the next entry is added. It is good for
        // the current cascade and must not be kept beyond it.
        const MatchMemoEntry* memo = FindMatchMemo(widget, sheets, part, state);
        if (memo == nullptr)
            return nullptr;
        u64 bits = 0;
        for (usize i = 0; i < memo->candidates.Size(); ++i)
            if (CandidateMatches(memo->candidates[i], widget, m_media, state, &m_ancestorFilter))
            {
                out.PushBack(memo->candidates[i]);
                // Bit i stands for candidate i: if 0 and 2 match, the result is 5. Later
                // candidates still go to out but have no bit, so Cascade builds no key when there
                // are more than 64.
                if (i < 64)
                    bits |= 1ull << i;
            }
        *matched = bits;
        return memo;
    }

    // Collects the matching rules without the memo, for widgets with an id, for calls outside a
    // pass and for the inspection. useFilter may be true only while the filter holds this widget's
    // own ancestors.
    void StyleEngine::CollectMatches(UIWidget& widget, core::Span<StyleSheet* const> sheets, StringView part, u32 state,
                                     bool useFilter, core::Array<RuleMatch>& out)
    {
        const AncestorFilter* filter = useFilter ? &m_ancestorFilter : nullptr;
        // The widget's bucket keys serve every sheet.
        const WidgetRuleKeys keys(widget);
        CollectMatchingRules(m_themeSheet, widget, keys, m_media, true, part, 0, out, state, filter);
        CollectMatchingRules(m_userSheet, widget, keys, m_media, true, part, 1, out, state, filter);
        for (usize i = 0; i < sheets.Size(); ++i)
            CollectMatchingRules(*sheets[i], widget, keys, m_media, true, part, static_cast<u32>(2 + i), out, state,
                                 filter);
    }

    StyleEngine::ShortcutKey StyleEngine::MakeShortcutKey(const MatchMemoEntry& memo, u64 matched,
                                                          core::Span<const RuleMatch> matches,
                                                          const StyleDeclarationList* parentList,
                                                          core::Span<const InlineDeclaration> inlines)
    {
        ShortcutKey key;
        key.memo = memo.number;
        key.matched = matched;
        // A rule's declarations may be edited in place: revisions only grow, so an equal sum over
        // the matched rules tells that none of them changed.
        for (const RuleMatch& match : memo.decided)
            key.revisions += match.rule->GetRevision();
        // The revisions go into the key but not into its hash. After an edit the new result is
        // therefore filed under the same hash and takes the place of the outdated one.
        for (const RuleMatch& match : matches)
            key.revisions += match.rule->GetRevision();
        if (parentList != nullptr)
        {
            const CustomPropertyStore* custom = parentList->CustomProperties();
            // An empty store is treated as no store, so parents without custom properties give
            // equal keys whether they hold a store or not.
            key.parentCustom = custom != nullptr && custom->Count() > 0 ? custom : nullptr;
            key.parentColour = parentList->CurrentColorHolder();
        }
        const u64 words[4] = {key.memo, matched, static_cast<u64>(reinterpret_cast<std::uintptr_t>(key.parentCustom)),
                              static_cast<u64>(reinterpret_cast<std::uintptr_t>(key.parentColour))};
        u64 hash = MixText(core::kFnv1aOffset, StringView(reinterpret_cast<const char*>(words), sizeof words));
        for (const InlineDeclaration& d : inlines)
        {
            hash = MixText(hash, d.name.View());
            hash = MixText(hash, d.value.View());
        }
        key.hash = hash;
        return key;
    }

    const StyleDeclarationList* StyleEngine::FindCascadeShortcut(const ShortcutKey& key,
                                                                 core::Span<const InlineDeclaration> inlines) const
    {
        // One shortcut is held per hash. The key and the inline declarations are compared in full,
        // so two inputs that share a hash cost a miss and do not get each other's list.
        const CascadeShortcut* found = m_cascadeShortcuts.Find(key.hash);
        if (found == nullptr || !(found->key == key) || found->inlines.Size() != inlines.Size())
            return nullptr;
        for (usize i = 0; i < inlines.Size(); ++i)
            if (!(found->inlines[i].name == inlines[i].name) || !(found->inlines[i].value == inlines[i].value))
                return nullptr;
        return &found->list;
    }

    void StyleEngine::KeepCascadeShortcut(const ShortcutKey& key, core::Span<const InlineDeclaration> inlines,
                                          const StyleDeclarationList& list)
    {
        if (m_cascadeShortcuts.Size() >= kMaxCascadeShortcuts)
            m_cascadeShortcuts.Clear();
        CascadeShortcut made;
        made.key = key;
        // The key knows the parent's store and colour by address. Holding a reference to both
        // keeps those addresses from being given to other objects while the shortcut exists.
        made.heldCustom = core::Ref<CustomPropertyStore>(const_cast<CustomPropertyStore*>(key.parentCustom));
        made.heldColour = core::Ref<CurrentColorBox>(const_cast<CurrentColorBox*>(key.parentColour));
        made.inlines.Reserve(inlines.Size());
        for (const InlineDeclaration& d : inlines)
            made.inlines.PushBack(d);
        made.list = list;
        m_cascadeShortcuts.InsertOrAssign(key.hash, static_cast<CascadeShortcut&&>(made));
    }

    StyleDeclarationList StyleEngine::Cascade(UIWidget& widget, core::Span<StyleSheet* const> sheets, StringView part,
                                              const StyleDeclarationList* parentList, u32 state)
    {
        // The matches go into the engine's scratch array, taken for the call (a nested call would
        // find it empty and make its own), so that a pass allocates it once, not once per node.
        core::Array<RuleMatch> matches = static_cast<core::Array<RuleMatch>&&>(m_matchScratch);
        matches.Clear();
        StyleDeclarationList list;
        // Inline declarations belong to the widget itself, so a part is cascaded without them.
        const core::Span<const InlineDeclaration> inlines =
            part.IsEmpty() ? widget.GetInlineDeclarations() : core::Span<const InlineDeclaration>();
        u64 matched = 0;
        const MatchMemoEntry* memo = CollectMemoCandidates(widget, sheets, part, state, matches, &matched);
        // Past 64 candidates the matched ones are not told apart by the key.
        const bool keyed = memo != nullptr && memo->candidates.Size() <= 64;
        ShortcutKey key;
        if (keyed)
        {
            // At this point matches holds just the candidates that passed. The decided rules
            // follow from the memo entry, whose number is in the key, and are added further down
            // only if the shortcut misses.
            key = MakeShortcutKey(*memo, matched, matches, parentList, inlines);
            if (const StyleDeclarationList* found = FindCascadeShortcut(key, inlines))
            {
                list = *found;
                m_matchScratch = static_cast<core::Array<RuleMatch>&&>(matches);
                return list;
            }
        }
        if (memo != nullptr)
            for (const RuleMatch& match : memo->decided)
                matches.PushBack(match);
        else
            CollectMatches(widget, sheets, part, state, m_inUpdate, matches);
        bool kept = false;
        // Three ways lead to the list, the cheapest first: the shortcut above, the cache keyed by
        // content, and the plain computation. Outside a pass only the last is used. A false from
        // CachedCascade means that it has not filled the list.
        if (!m_inUpdate || !CachedCascade(matches, parentList, inlines, list, &kept))
            ComputeDeclarations(list, matches, parentList, inlines, nullptr);
        if (kept && keyed)
            KeepCascadeShortcut(key, inlines, list);
        m_matchScratch = static_cast<core::Array<RuleMatch>&&>(matches);
        return list;
    }

    bool StyleEngine::CachedCascade(core::Array<RuleMatch>& matches, const StyleDeclarationList* parentList,
                                    core::Span<const InlineDeclaration> inlines, StyleDeclarationList& out, bool* kept)
    {
        // The cascade reads the parent for its current colour and its custom properties, and, through
        // a var() whose name is not a custom property's, for an ordinary declaration: such a
        // reference in the rules or in the parent's custom properties keeps the node out of the cache.
        const bool hasColour = parentList != nullptr && parentList->HasCurrentColor();
        // The cache tells parent colours apart by their text. A colour that also carries a value
        // is not fully described by it, so the cascade is left to the caller.
        if (hasColour && parentList->CurrentColor().value.kind != static_cast<u32>(StyleValueKind::None))
            return false;
        CustomPropertyStore* custom =
            parentList != nullptr ? const_cast<CustomPropertyStore*>(parentList->CustomProperties()) : nullptr;
        if (custom != nullptr && custom->Count() == 0)
            custom = nullptr;
        // Stores are keyed by content: nodes that set custom properties of their own each hold a
        // store, and their children's inputs are still alike.
        const StoreDigest* digest = nullptr;
        if (custom != nullptr)
        {
            digest = m_storeDigests.Find(custom);
            if (digest == nullptr)
            {
                StoreDigest made;
                // The digest is filed under the store's address, and this reference keeps the
                // address from passing to another store while the digest is in the map.
                made.store = core::Ref<CustomPropertyStore>(custom);
                u64 h = core::kFnv1aOffset;
                for (const CustomPropertyEntry& e : custom->Entries())
                {
                    const StyleDeclaration& d = e.declaration;
                    h = core::HashFnv1a(d.name.View().Data(), d.name.Size(), h);
                    h = core::HashFnv1a("\0", 1, h);
                    h = core::HashFnv1a(d.text.View().Data(), d.text.Size(), h);
                    h = core::HashFnv1a(d.important ? "\1" : "\2", 1, h);
                    // One var() of an ordinary name in the store is enough to keep results out of
                    // the cache, because a value taken from it would depend on the parent's
                    // ordinary declarations, which are not part of the key.
                    made.safe = made.safe && VarNamesAreCustom(d.text.View());
                }
                made.hash = h;
                digest = m_storeDigests.Insert(static_cast<const CustomPropertyStore*>(custom), static_cast<StoreDigest&&>(made));
            }
        }
        // Sorting first gives the same set of rules the same key whatever order it was collected
        // in. ComputeDeclarations gets the sorted matches as well.
        SortMatches(matches);
        u64 hash = core::kFnv1aOffset;
        auto mix = [&hash](const void* data, usize size) { hash = core::HashFnv1a(static_cast<const char*>(data), size, hash); };
        // The matches go in a word at a time (the key only files entries; a hit compares every input).
        auto mixWord = [&hash](u64 word) {
            hash = (hash ^ word) * 0x100000001b3ull;
            hash ^= hash >> 29;
        };
        for (RuleMatch& match : matches)
        {
            match.content = ContentIdOf(*match.rule);
            mixWord(match.content);
            mixWord(match.level);
        }
        if (digest != nullptr)
            mix(&digest->hash, sizeof digest->hash);
        if (hasColour)
            mix(parentList->CurrentColor().text.View().Data(), parentList->CurrentColor().text.Size());
        for (const InlineDeclaration& d : inlines)
        {
            mix(d.name.View().Data(), d.name.Size());
            mix("", 1);
            mix(d.value.View().Data(), d.value.Size());
            mix("", 1);
        }
        const bool colourImportant = hasColour && parentList->CurrentColor().important;
        const usize matchCount = matches.Size();
        // Compares everything the cascade reads, so a shared hash does no harm. Rules are compared
        // by content number and level: a rule of equal declarations in a replaced sheet still
        // hits, the same rule on another level does not.
        auto sameInputs = [&](const CascadeCacheEntry& entry) {
            if (entry.matchCount != matchCount || entry.parentHasColour != hasColour ||
                entry.parentColourImportant != colourImportant)
                return false;
            const usize kept = matchCount < CascadeCacheEntry::kInlineMatches ? matchCount : CascadeCacheEntry::kInlineMatches;
            for (usize i = 0; i < kept; ++i)
                if (entry.contents[i] != matches[i].content || entry.levels[i] != matches[i].level)
                    return false;
            for (usize i = kept; i < matchCount; ++i)
            {
                const RuleMatch& more = entry.moreMatches[i - kept];
                if (more.content != matches[i].content || more.level != matches[i].level)
                    return false;
            }
            if (!SameStoreContent(entry.parentCustom.Get(), custom) ||
                (hasColour && !(entry.parentColour.View() == parentList->CurrentColor().text.View())))
                return false;
            if (entry.inlines.Size() != inlines.Size())
                return false;
            for (usize i = 0; i < inlines.Size(); ++i)
                if (!(entry.inlines[i].name == inlines[i].name) || !(entry.inlines[i].value == inlines[i].value))
                    return false;
            return true;
        };
        CascadeCacheBucket* bucket = m_cascadeCache.Find(hash);
        if (bucket != nullptr)
        {
            if (sameInputs(bucket->first))
            {
                out = bucket->first.list;
                if (kept != nullptr)
                    *kept = true;
                return true;
            }
            for (const CascadeCacheEntry& entry : bucket->more)
                if (sameInputs(entry))
                {
                    out = entry.list;
                    if (kept != nullptr)
                        *kept = true;
                    return true;
                }
        }
        // What must stay out is checked after the search has missed, as an entry exists only for
        // inputs that passed. Such a cascade is still computed here, and the call returns true
        // with kept left false, so that no shortcut is made from it either.
        bool cacheable = !hasColour || VarNamesAreCustom(parentList->CurrentColor().text.View());
        for (usize i = 0; i < matches.Size() && cacheable; ++i)
            for (const SheetDeclaration& d : matches[i].rule->GetDeclarations())
                cacheable = cacheable && VarNamesAreCustom(d.value.View());
        cacheable = cacheable && (digest == nullptr || digest->safe);
        for (const InlineDeclaration& d : inlines)
            cacheable = cacheable && VarNamesAreCustom(d.value.View());
        ComputeDeclarations(out, matches, parentList, inlines, &m_ruleDeclarations);
        if (!cacheable)
            return true;
        CascadeCacheEntry* made = nullptr;
        if (bucket == nullptr)
            made = &m_cascadeCache.Insert(hash, CascadeCacheBucket{})->first;
        else
            made = &bucket->more.PushBack(CascadeCacheEntry{});
        CascadeCacheEntry& entry = *made;
        ++m_cascadeEntryCount;
        entry.matchCount = static_cast<u32>(matchCount);
        for (usize i = 0; i < matchCount; ++i)
        {
            if (i < CascadeCacheEntry::kInlineMatches)
            {
                entry.contents[i] = matches[i].content;
                entry.levels[i] = matches[i].level;
                continue;
            }
            RuleMatch& kept = entry.moreMatches.PushBack(matches[i]);
            // The copy is there for its content number and level. The rule pointer is cleared
            // because the entry may outlive the sheet the rule belongs to.
            kept.rule = nullptr;
        }
        for (const InlineDeclaration& d : inlines)
            entry.inlines.PushBack(d);
        entry.parentHasColour = hasColour;
        entry.parentColourImportant = colourImportant;
        if (hasColour)
            entry.parentColour = parentList->CurrentColor().text;
        entry.parentCustom = core::Ref<CustomPropertyStore>(custom);
        entry.list = out;
        if (kept != nullptr)
            *kept = true;
        return true;
    }

    u64 StyleEngine::ContentIdOf(StyleRule& rule)
    {
        // Gives rules with equal declarations the same number, whichever sheet they are in. Zero
        // means that the rule has no number from the current table, so real numbers start at 1.
        if (const u64 id = rule.GetContentId(m_contents.Get()))
            return id;
        // A bounded table: past the bound the next one starts (its numbers follow on).
        constexpr usize kMaxContents = 4096;
        // A rule numbered by the former table gets a new number when it is next used. As numbers
        // continue to grow, it cannot meet an old one in the cache: the worst case is a miss.
        if (!m_contents || m_contents->count >= kMaxContents)
            m_contents = core::MakeRef<DeclarationContents>(core::DefaultAllocator());
        const core::Array<SheetDeclaration>& declarations = rule.GetDeclarations();
        u64 hash = core::kFnv1aOffset;
        for (const SheetDeclaration& d : declarations)
        {
            hash = core::HashFnv1a(d.name.View().Data(), d.name.Size(), hash);
            hash = core::HashFnv1a(d.important != 0 ? "\1" : "\2", 1, hash);
            hash = core::HashFnv1a(d.value.View().Data(), d.value.Size(), hash);
            hash = core::HashFnv1a("", 1, hash);
        }
        core::Array<DeclarationContents::Content>* bucket = m_contents->byHash.Find(hash);
        if (bucket == nullptr)
            bucket = m_contents->byHash.Insert(hash, core::Array<DeclarationContents::Content>());
        u64 id = 0;
        for (const DeclarationContents::Content& content : *bucket)
        {
            bool same = content.declarations.Size() == declarations.Size();
            for (usize i = 0; i < declarations.Size() && same; ++i)
            {
                const SheetDeclaration& a = content.declarations[i];
                const SheetDeclaration& b = declarations[i];
                same = (a.important != 0) == (b.important != 0) && a.name == b.name && a.value == b.value;
            }
            if (same)
            {
                id = content.id;
                break;
            }
        }
        if (id == 0)
        {
            DeclarationContents::Content& content = bucket->PushBack(DeclarationContents::Content{});
            content.id = ++m_nextContentId;
            content.declarations.Reserve(declarations.Size());
            for (const SheetDeclaration& d : declarations)
            {
                // The text alone: the parsed forms are the rules' own.
                SheetDeclaration& copy = content.declarations.PushBack(SheetDeclaration{});
                copy.name = d.name;
                copy.value = d.value;
                copy.important = d.important != 0 ? 1 : 0;
            }
            ++m_contents->count;
            id = content.id;
        }
        // The rule keeps a reference to the table with its number, so the table's address, by
        // which a number is recognised as current, is not reused while a rule still refers to it.
        rule.SetContentId(core::Ref<core::RefCounted>(m_contents.Get()), id);
        return id;
    }

    // The digests and parsed rule declarations are counted against the same bound as the entries,
    // so they are emptied with them. The node lists are not touched: callers that need those gone
    // clear them separately.
    void StyleEngine::ClearCascadeCache()
    {
        ForgetMatchMemo();
        m_cascadeCache.Clear();
        m_storeDigests.Clear();
        m_ruleDeclarations.Clear();
        m_cascadeEntryCount = 0;
    }

    // Works out what lengths in the list are measured against. A font size is relative to the
    // parent's: with a parent at 20, "1.5em" resolves to 30, and the widget's other lengths then
    // use 30. The box sizes stay 0 here; the paths that run property animations fill them in.
    LengthContext StyleEngine::ComputeContext(UIWidget& widget, const StyleDeclarationList& list) const
    {
        LengthContext context{m_rootFontSize, m_rootFontSize, m_media.width, m_media.height, 0.0f, 0.0f};
        f32 base = m_rootFontSize;
        if (UINode* parent = AsUINode(widget.GetParent()))
            if (parent->GetTextStyle().fontSize > 0.0f)
                base = parent->GetTextStyle().fontSize;
        context.fontSize = base;
        // The parse of the font-size text is kept by the list's store, shared by the nodes that cascaded alike.
        if (const CssLength* length = list.FontSizeLength())
        {
            LengthContext sizeContext = context;
            sizeContext.fontSize = base;
            context.fontSize = ResolveLength(*length, sizeContext, base);
        }
        return context;
    }

    // A single sheet value that reads the parent makes this true for every child, since the flag
    // is not kept per rule. Without one, the child's inline declarations decide.
    bool StyleEngine::MayReadParentDeclarations(Node& child) const
    {
        if (m_sheetsReadParents)
            return true;
        if (const UINode* ui = AsUINode(&child))
            for (const InlineDeclaration& d : ui->GetInlineDeclarations())
                if (ReadsParentDeclarations(d.value.View()))
                    return true;
        return false;
    }

    namespace
    {
        // The two lists' ordinary declarations differ (lists that share a store hold the same ones).
        bool OrdinaryDeclarationsDiffer(const StyleDeclarationList* previous, const StyleDeclarationList& list)
        {
            if (previous == nullptr)
                return true;
            if (previous->Store() == list.Store())
                return false;
            const core::Array<StyleDeclaration>& a = previous->Declarations();
            const core::Array<StyleDeclaration>& b = list.Declarations();
            if (a.Size() != b.Size())
                return true;
            // Compared by position with importance, name and text. A node without a previous list
            // counts as changed, so its children are told about the first one.
            for (usize i = 0; i < a.Size(); ++i)
                if (a[i].important != b[i].important || !SameText(a[i].name.View(), b[i].name.View()) ||
                    !SameText(a[i].text.View(), b[i].text.View()))
                    return true;
            return false;
        }
    } // namespace

    // Swaps in the list the widget had in its other state, without a cascade. Hovering a button
    // and leaving it again goes back and forth between two lists. False means that the caller must
    // do the full restyle, and up to the paint step nothing has been applied by then.
    bool StyleEngine::RestyleFromKeptState(UIWidget& widget, bool* changed, bool* ordinaryChanged)
    {
        StyledNodeEntry* entry = m_styledNodes.Find(static_cast<const Node*>(&widget));
        // The parts' lists read the node's through inherit, which this change would leave behind;
        // transitions, animations and enter or leave phases are the full restyle's to run.
        if (entry == nullptr || !entry->keptValid || entry->keptGeneration != m_styleGeneration ||
            entry->appliedGeneration != m_styleGeneration || !entry->appliedInFull || m_sheetsReadParents ||
            widget.HasAnimations() || widget.HasTransitionState() || m_animations.Find(&widget) != nullptr ||
            m_runningAnimationNames.Find(&widget) != nullptr)
            return false;
        const u32 state = HeldPseudoClasses(widget, StateKeyMask());
        StyleDeclarationList* previous = m_declarations.Find(static_cast<const Node*>(&widget));
        if (state != entry->keptState || previous == nullptr || !previous->InheritablesEqual(entry->kept))
            return false;
        // A resize no declaration of the widget reads leaves what it applied as good as before.
        const LengthContext context = ComputeContext(widget, entry->kept);
        // The kept list holds only what differs from the applied one, once compared, so the
        // applied one must still be in effect as it was. Other font sizes, or another viewport
        // where the widget reads it, would change properties whose text is equal in both lists.
        if (AppliedInFull(widget, previous, context, MayReadViewport(widget)) == nullptr)
            return false;
        const i32 differing = ApplyChangedPaintDeclarations(widget, entry->kept, *previous, m_images, context);
        if (differing < 0)
            return false;
        m_declarationsApplied += static_cast<usize>(differing);
        ++m_keptStateRestyles;
        // Compared before the lists are exchanged, as previous and kept trade places below. That
        // changed is false follows from the equality of the inheritable values tested earlier.
        if (ordinaryChanged != nullptr)
            *ordinaryChanged = OrdinaryDeclarationsDiffer(previous, entry->kept);
        *changed = false;
        // The list left behind is the one to take when the state changes back.
        StyleDeclarationList left = static_cast<StyleDeclarationList&&>(*previous);
        *previous = static_cast<StyleDeclarationList&&>(entry->kept);
        // The two state fields change over with the lists. After a hover ends, the hover list is
        // kept under the hover state, ready for the next time.
        entry->kept = static_cast<StyleDeclarationList&&>(left);
        entry->keptState = entry->appliedState;
        entry->appliedState = state;
        entry->appliedContext = context;
        return true;
    }

    u32 StyleEngine::StateKeyMask() const
    {
        // The bits the rules can see on a node itself (its ancestors' are restyles of another kind).
        return (m_subjectStateMask | m_unrestrictedStateMask) & pseudo::kStateMask;
    }

    // Called with the previous list still in place, before RestyleNode overwrites it. The list is
    // kept when the widget carried exactly that list and nothing but its state has changed.
    // Otherwise the kept one is cleared, and the new state and generation are recorded in either
    // case.
    void StyleEngine::KeepPreviousState(StyledNodeEntry& entry, const StyleDeclarationList* previous, bool wasPlain,
                                        bool stateOnly, u32 state)
    {
        // A restyle for anything beyond the state may have changed what the last list was made
        // from; one for the state alone leaves it as good as when it was made, in the state then
        // (learnt under the same rule index).
        const bool keep = stateOnly && entry.appliedGeneration == m_styleGeneration && wasPlain && previous != nullptr &&
                          StartsNoMotion(*previous);
        if (keep)
        {
            entry.kept = *previous;
            entry.keptState = entry.appliedState;
            entry.keptGeneration = m_styleGeneration;
        }
        else
            entry.kept.Clear();
        entry.keptValid = keep;
        entry.appliedState = state;
        entry.appliedGeneration = m_styleGeneration;
    }

    // Brings one widget up to date: finds the parent's list, cascades, applies with animations,
    // stores the list and then styles the parts from it. It returns whether children must follow
    // because something they inherit changed. Ancestors should be current first, as their lists
    // and font size are read here.
    bool StyleEngine::RestyleNode(UIWidget& widget, bool* ordinaryChanged, bool stateOnly, bool paintOnly)
    {
        TrackNode(widget);
        if (paintOnly)
        {
            bool changed = false;
            if (RestyleFromKeptState(widget, &changed, ordinaryChanged))
                return changed;
        }
        const StyleDeclarationList* parentList = FindAncestorDeclarations(widget);
        // Taken for the call, as the matches are: a nested restyle finds it empty and makes its own.
        core::Array<StyleSheet*> sheets = static_cast<core::Array<StyleSheet*>&&>(m_sheetScratch);
        CollectSheets(widget, sheets);
        const core::Span<StyleSheet* const> sheetSpan(sheets.Data(), sheets.Size());
        StyleDeclarationList list = Cascade(widget, sheetSpan, StringView(), parentList, 0);
        // Must come before the lengths are worked out and the list is applied, since both read the
        // values that the wide keywords stand for.
        ResolveWideKeywords(list, parentList);
        const TextStyle before = widget.GetTextStyle();
        const LengthContext context = ComputeContext(widget, list);

        // The widget's last list is found once: the answer holds unless a node was given or let go
        // of a list meanwhile (a restyle nested in the application).
        StyleDeclarationList* previous = m_declarations.Find(static_cast<const Node*>(&widget));
        const u64 changes = m_declarations.Changes();
        const bool plain = AnimateAndApply(widget, list, sheetSpan, context, previous,
                                           stateOnly ? AppliedInFull(widget, previous, context) : nullptr);
        if (m_declarations.Changes() != changes)
            previous = m_declarations.Find(static_cast<const Node*>(&widget));
        if (StyledNodeEntry* entry = m_styledNodes.Find(static_cast<const Node*>(&widget)))
        {
            // The order matters: entry->appliedInFull still tells how the previous list was
            // applied, which is what decides whether that list may be kept. The line after
            // replaces it with the answer for the new list.
            KeepPreviousState(*entry, previous, entry->appliedInFull, stateOnly, HeldPseudoClasses(widget, StateKeyMask()));
            entry->appliedInFull = plain;
            entry->appliedContext = context;
        }

        // The text style is compared besides the lists because equal text can give another result.
        // If the parent's size goes from 20 to 24, a font size of "1.5em" goes from 30 to 36 with
        // the list unchanged, and the children have to follow.
        const bool changed =
            previous == nullptr || !previous->InheritablesEqual(list) || !(before == widget.GetTextStyle());
        // Lists that share a store hold the same declarations, so a reused cascade costs nothing here.
        if (ordinaryChanged != nullptr)
            *ordinaryChanged = OrdinaryDeclarationsDiffer(previous, list);
        // The list is moved into the store, so list is not read after this point. The parts take
        // stored as their parent, which lets them inherit from the widget's new values.
        StyleDeclarationList* stored = previous;
        if (stored != nullptr)
            *stored = static_cast<StyleDeclarationList&&>(list);
        else
            stored = m_declarations.InsertOrAssign(static_cast<const Node*>(&widget),
                                                   static_cast<StyleDeclarationList&&>(list));

        // Taken for the call, as the sheets are.
        core::Array<StringView> parts = static_cast<core::Array<StringView>&&>(m_partScratch);
        parts.Clear();
        widget.ListParts(&parts);
        const ComputedStyle& computed = *widget.GetComputedStyle();
        // Read after the list has been applied, so the overflow values are the new ones. The two
        // scroll bar parts are added to those the widget lists itself.
        if (computed.overflowX >= 2 || computed.overflowY >= 2)
        {
            parts.PushBack("scrollbar");
            parts.PushBack("scrollbar-thumb");
        }
        for (StringView part : parts)
        {
            StyleDeclarationList partList = Cascade(widget, sheetSpan, part, stored, widget.GetPartState(part));
            ResolveWideKeywords(partList, stored);
            ApplyPartStyle(widget, part, partList, m_images, context);
        }
        m_partScratch = static_cast<core::Array<StringView>&&>(parts);
        m_sheetScratch = static_cast<core::Array<StyleSheet*>&&>(sheets);
        return changed;
    }

    // Returns the previous list if it can serve as the base for applying differences alone: it was
    // applied without an animation on top, and the lengths were measured as they are now. Null
    // asks for a complete application. A caller that knows the widget reads no viewport length may
    // have a changed viewport ignored.
    const StyleDeclarationList* StyleEngine::AppliedInFull(const UIWidget& widget, const StyleDeclarationList* previous,
                                                           const LengthContext& context, bool viewportMatters) const
    {
        const StyledNodeEntry* entry = m_styledNodes.Find(static_cast<const Node*>(&widget));
        if (previous == nullptr || entry == nullptr || !entry->appliedInFull)
            return nullptr;
        const LengthContext& was = entry->appliedContext;
        const bool sameViewport = was.viewportWidth == context.viewportWidth && was.viewportHeight == context.viewportHeight;
        const bool same = was.rootFontSize == context.rootFontSize && was.fontSize == context.fontSize &&
                          (sameViewport || !viewportMatters) && was.boxWidth == context.boxWidth &&
                          was.boxHeight == context.boxHeight;
        return same ? previous : nullptr;
    }

    // The sheets' flag answers for all widgets at once; without it the widget's own inline
    // declarations are searched.
    bool StyleEngine::MayReadViewport(const UIWidget& widget) const
    {
        if (m_usesViewportUnits)
            return true;
        for (const InlineDeclaration& d : widget.GetInlineDeclarations())
            if (UsesViewportUnits(d.value.View()))
                return true;
        return false;
    }

    // The light path for a node that needs no new cascade. A running style animation is applied
    // again, or else the stored list is applied with the property animations on top. A node with
    // neither, or whose data belongs to an earlier node, is restyled in full.
    void StyleEngine::ReapplyNode(UIWidget& widget)
    {
        // What the reapplication gives is not what the list alone gives.
        if (StyledNodeEntry* entry = m_styledNodes.Find(static_cast<const Node*>(&widget)))
            entry->appliedInFull = false;
        if (IsTrackedNodeCurrent(widget))
        {
            if (core::Ref<StyleAnimation>* animation = m_animations.Find(static_cast<const Node*>(&widget));
                animation != nullptr && !(*animation)->IsDone())
            {
                (*animation)->Apply();
                return;
            }
            if (const StyleDeclarationList* cached = m_declarations.Find(static_cast<const Node*>(&widget)))
            {
                // The animations write into the list they are given. Working on a copy leaves the
                // stored one as the cascade made it, which later comparisons and transitions start
                // from.
                StyleDeclarationList copy = *cached;
                LengthContext context = ComputeContext(widget, copy);
                context.boxWidth = widget.GetSize().x;
                context.boxHeight = widget.GetSize().y;
                widget.ApplyPropertyAnimations(copy, context);
                ApplyDeclarations(widget, copy, m_images, m_fontSet, context);
                return;
            }
        }
        RestyleNode(widget);
    }

    // A finished animation is reported as none but stays in the map until the next restyle of the
    // node removes it.
    StyleAnimation* StyleEngine::GetStyleAnimation(const Node& node)
    {
        if (!IsTrackedNodeCurrent(node))
        {
            ForgetNode(&node);
            return nullptr;
        }
        core::Ref<StyleAnimation>* found = m_animations.Find(&node);
        return found != nullptr && !(*found)->IsDone() ? found->Get() : nullptr;
    }

    // Searches from the strongest sheet to the weakest: the attached ones, nearest holder first,
    // then the user sheet, then the theme. The first that has the name gives the whole rule;
    // keyframes of the same name are not merged.
    const KeyframesRule* StyleEngine::FindKeyframes(core::Span<StyleSheet* const> sheets, StringView name) const
    {
        for (usize i = sheets.Size(); i > 0; --i)
            if (const KeyframesRule* rule = sheets[i - 1]->FindKeyframes(name))
                return rule;
        if (const KeyframesRule* rule = m_userSheet.FindKeyframes(name))
            return rule;
        return m_themeSheet.FindKeyframes(name);
    }

    // Starts, updates and stops the widget's animations for the new list, then applies the list in
    // one of four ways. True means that the widget now carries just the list, which later lets
    // differences alone be applied. previous may be null; transitions then have no value to start
    // from and are skipped.
    bool StyleEngine::AnimateAndApply(UIWidget& widget, StyleDeclarationList& list, core::Span<StyleSheet* const> sheets,
                                      const LengthContext& context, const StyleDeclarationList* previous,
                                      const StyleDeclarationList* inFull)
    {
        const Node* key = &widget;
        core::Ref<StyleAnimation> animation;
        if (core::Ref<StyleAnimation>* found = m_animations.Find(key))
        {
            // The animation's applications stood over the last list.
            inFull = nullptr;
            if ((*found)->IsDone())
                m_animations.Erase(key);
            else
                animation = *found;
        }
        bool created = false;
        bool plain = false;
        TransitionContext transition;
        transition.animation = &animation;
        transition.widget = &widget;
        transition.list = &list;
        transition.apply = StyleApplyContext{m_images, m_fontSet, context};
        transition.created = &created;

        // A widget that starts entering shows its entering style at once.
        const bool suppressed = widget.TakeEnterTransitionPending();
        // No property to transition or animation named gives no specs: the other texts are read
        // only when there is one.
        const StringView transitionProperty = styletable::TextIn(list, "transition-property", StringView());
        if (!suppressed && previous != nullptr && !transitionProperty.Trim().IsEmpty())
        {
            const core::Array<TransitionSpec> specs = BuildTransitionSpecs(
                transitionProperty, styletable::TextIn(list, "transition-duration", StringView()),
                styletable::TextIn(list, "transition-timing-function", StringView()),
                styletable::TextIn(list, "transition-delay", StringView()));
            if (!specs.IsEmpty())
                StartTransitions(core::Span<const TransitionSpec>(specs.Data(), specs.Size()), *previous, list, transition);
        }

        const StringView animationName = styletable::TextIn(list, "animation-name", StringView());
        const core::Array<AnimationSpec> specs =
            animationName.Trim().IsEmpty()
                ? core::Array<AnimationSpec>()
                : BuildAnimationSpecs(animationName, styletable::TextIn(list, "animation-duration", StringView()),
                                      styletable::TextIn(list, "animation-timing-function", StringView()),
                                      styletable::TextIn(list, "animation-delay", StringView()),
                                      styletable::TextIn(list, "animation-iteration-count", StringView()),
                                      styletable::TextIn(list, "animation-direction", StringView()),
                                      styletable::TextIn(list, "animation-fill-mode", StringView()),
                                      styletable::TextIn(list, "animation-play-state", StringView()));
        core::Array<WideString>* running = m_runningAnimationNames.Find(key);
        if (running == nullptr && !specs.IsEmpty())
            running = m_runningAnimationNames.Insert(key, core::Array<WideString>());
        if (running != nullptr)
        {
            // The position moves on only when the name stays, as removal brings the next one to
            // the same place. A name that leaves the list is forgotten, so the animation starts
            // afresh if it comes back.
            for (usize i = 0; i < running->Size();)
            {
                bool listed = false;
                for (const AnimationSpec& spec : specs)
                    listed = listed || SameText(spec.name.View(), (*running)[i].View());
                if (listed)
                {
                    ++i;
                    continue;
                }
                if (animation)
                    animation->StopAnimation((*running)[i].View());
                running->RemoveAt(i);
            }
            for (const AnimationSpec& spec : specs)
            {
                bool isRunning = false;
                for (const WideString& name : *running)
                    isRunning = isRunning || SameText(name.View(), spec.name.View());
                // A name already in the list is not started again, even if its animation has
                // ended, so a restyle does not replay it. All that can change is whether it is
                // paused.
                if (isRunning)
                {
                    if (animation)
                        animation->SetPlayState(spec.name.View(), spec.playState);
                    continue;
                }
                // Without keyframes of that name nothing is recorded, and the next restyle tries
                // again, by which time a sheet may have brought them.
                const KeyframesRule* keyframes = FindKeyframes(sheets, spec.name.View());
                if (keyframes == nullptr || !EnsureStyleAnimation(transition))
                    continue;
                animation->SetBase(StyleDeclarationList(list), transition.apply);
                animation->StartAnimation(spec, *keyframes);
                running->PushBack(spec.name);
            }
        }

        // A new animation object is registered and handed to the widget to run. One that was
        // running is given the new list as its base and applied at once, so its tracks stay on top
        // of the changed style.
        if (animation && animation->TrackCount() > 0)
        {
            animation->SetBase(StyleDeclarationList(list), transition.apply);
            if (created)
            {
                m_animations.InsertOrAssign(key, animation);
                widget.RunAction(animation);
            }
            else
                animation->Apply();
        }
        else if (animation)
        {
            // No track is left, so the new list is applied through the animation one last time
            // before it is finished and forgotten. Later restyles then take the plain path.
            animation->SetBase(StyleDeclarationList(list), transition.apply);
            animation->Apply();
            animation->Finish();
            m_animations.Erase(key);
            animation.Reset();
        }
        else if (widget.HasAnimations())
        {
            // Box sizes are needed here and taken from the widget's present size. The animated
            // values go into a copy, and the caller stores the list without them.
            StyleDeclarationList copy = list;
            LengthContext lengths = context;
            lengths.boxWidth = widget.GetSize().x;
            lengths.boxHeight = widget.GetSize().y;
            widget.ApplyPropertyAnimations(copy, lengths);
            ApplyDeclarations(widget, copy, m_images, m_fontSet, context);
            m_declarationsApplied += copy.Declarations().Size();
        }
        else
        {
            // With a list known to be in effect, only what differs is applied. A negative answer
            // means that the difference goes beyond paint, and the whole list is applied instead;
            // otherwise the number is the count of declarations applied.
            const i32 differing =
                inFull != nullptr ? ApplyChangedPaintDeclarations(widget, list, *inFull, m_images, context) : -1;
            if (differing < 0)
                ApplyDeclarations(widget, list, m_images, m_fontSet, context);
            m_declarationsApplied += differing < 0 ? list.Declarations().Size() : static_cast<usize>(differing);
            plain = true;
        }

        // An entering or leaving widget moves on when no track is active. Without this check after
        // the restyle, a phase whose style starts no transition would have nothing here to end it.
        if (widget.HasTransitionState() && (!animation || animation->IsDone() || !animation->HasActiveTracks()))
            widget.UpdateTransitionState();
        return plain;
    }

    // Restyles one widget outside the walk's order, possibly from within a pass. The pass flag is
    // lowered for the call because the ancestor filter describes another node at that moment, and
    // then put back as it was. Children are not visited; the result says whether they should be.
    bool StyleEngine::RestyleNodeNow(UIWidget& widget)
    {
        EnsureRuleIndex();
        const bool inUpdate = m_inUpdate;
        m_inUpdate = false;
        const bool changed = RestyleNode(widget);
        m_inUpdate = inUpdate;
        return changed;
    }

    // ---- inspection ----

    StyleExplanation StyleEngine::ExplainProperty(UIWidget& widget, StringView name)
    {
        // Explains the whole node and picks one property, so asking for several in turn is better
        // done with ExplainNode. For a property that nothing sets, the result carries just the
        // name.
        core::Array<StyleExplanation> all = ExplainNode(widget);
        for (StyleExplanation& e : all)
            if (SameText(e.name.View(), name))
                return static_cast<StyleExplanation&&>(e);
        StyleExplanation none;
        none.name = WideString(name);
        return none;
    }

    // Reads and does not restyle: rules are matched afresh without the filter, while the values
    // come from the lists of the last restyle. On a node changed since, the candidates can thus be
    // newer than the value shown.
    core::Array<StyleExplanation> StyleEngine::ExplainNode(UIWidget& widget)
    {
        core::Array<StyleSheet*> sheets;
        CollectSheets(widget, sheets);
        core::Array<RuleMatch> matches;
        CollectMatches(widget, core::Span<StyleSheet* const>(sheets.Data(), sheets.Size()), StringView(), 0, false,
                       matches);
        const core::Array<CascadeEntry> table = BuildCascadeTable(matches, widget.GetInlineDeclarations());
        const StyleDeclarationList* own = GetCachedDeclarations(widget);
        StyleAnimation* animation = GetStyleAnimation(widget);

        // Turns a cascade level back into a sheet, by the numbering CollectMatches used: with two
        // attached sheets, level 3 is sheets[1]. A level beyond the list gives an empty name.
        auto sourceName = [&](u32 level) -> WideString {
            if (level == 0)
                return WideString(m_themeSheet.SourceName());
            if (level == 1)
                return WideString(m_userSheet.SourceName());
            return level - 2 < sheets.Size() ? WideString(sheets[level - 2]->SourceName()) : WideString();
        };
        core::Array<StyleExplanation> out;
        auto explain = [&](StringView name, const core::Array<CascadeCandidate>* candidates) {
            StyleExplanation e;
            e.name = WideString(name);
            if (candidates != nullptr)
                for (const CascadeCandidate& c : *candidates)
                {
                    StyleExplanation::Candidate item;
                    item.isInline = c.rule == nullptr;
                    item.sourceName = item.isInline ? WideString("inline") : sourceName(c.level);
                    if (c.rule != nullptr)
                    {
                        item.line = static_cast<u32>(c.rule->GetLine());
                        item.selector = WideString(c.rule->GetSelectorText());
                    }
                    item.value = c.text;
                    item.important = c.important;
                    // Points into the sheet's own rules, so it is good while that sheet is held
                    // and unchanged. SetRuleDeclaration accepts such a rule for editing.
                    item.rule = c.rule;
                    e.candidates.PushBack(static_cast<StyleExplanation::Candidate&&>(item));
                }
            const i32 bit = BitOfName(name);
            // A value set on the widget itself is reported ahead of any rule, and its candidates
            // are still listed. After that the first candidate decides, and inheritance is looked
            // at only when there is none.
            if (bit >= 0 && widget.IsPropertySet(static_cast<u32>(bit)))
                e.source = StyleExplanation::kLocal;
            else if (!e.candidates.IsEmpty())
            {
                e.source = e.candidates[0].isInline ? StyleExplanation::kInline : StyleExplanation::kRule;
                const StyleDeclaration* d = own != nullptr ? own->FindDeclaration(name) : nullptr;
                // The stored list holds the text after wide keywords were resolved, so it is
                // preferred. The candidate's own text stands in for a widget that has not been
                // styled yet.
                e.value = d != nullptr ? d->text : e.candidates[0].value;
            }
            else
            {
                const StylePropertyInfo* info = FindStyleProperty(name);
                // The nearest ancestor that declares the property wins, and the loop ends there.
                // Ancestors without a stored list are stepped over.
                if (info != nullptr && info->inherited)
                    for (Node* p = widget.GetParent(); p != nullptr; p = p->GetParent())
                    {
                        const StyleDeclarationList* list = GetCachedDeclarations(*p);
                        const StyleDeclaration* d = list != nullptr ? list->FindDeclaration(name) : nullptr;
                        if (d != nullptr)
                        {
                            e.source = StyleExplanation::kInherited;
                            e.inheritedFrom = p;
                            e.value = d->text;
                            break;
                        }
                    }
            }
            StyleValue animatedValue;
            e.animated = animation != nullptr && animation->GetAnimatedValue(name, animatedValue);
            out.PushBack(static_cast<StyleExplanation&&>(e));
        };
        auto listed = [&out](StringView name) {
            for (const StyleExplanation& e : out)
                if (SameText(e.name.View(), name))
                    return true;
            return false;
        };
        for (const CascadeEntry& entry : table)
            explain(entry.name.View(), &entry.candidates);
        // Properties set locally that no rule names are missing from the table, so they are added
        // here. The listed test keeps those already explained from appearing twice.
        for (u32 bit = 0; bit < kBitCount; ++bit)
            if (widget.IsPropertySet(bit) && !listed(kBitNames[bit]))
                explain(kBitNames[bit], nullptr);
        for (const StylePropertyInfo& info : GetStyleProperties())
        {
            if (!info.inherited || listed(info.name))
                continue;
            bool declared = false;
            // An inherited property is reported only if some ancestor declares it, which keeps the
            // result free of entries that would have no source.
            for (Node* p = widget.GetParent(); p != nullptr && !declared; p = p->GetParent())
            {
                const StyleDeclarationList* list = GetCachedDeclarations(*p);
                declared = list != nullptr && list->Has(info.name);
            }
            if (declared)
                explain(info.name, nullptr);
        }
        return out;
    }
} // namespace gui
