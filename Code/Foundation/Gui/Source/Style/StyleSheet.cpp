// The sheet model (rules, blocks, imports, the rule index) and the rewrite of sprite frame
// references.

#include "Gui/Style/StyleSheet.h"

#include "Core/Containers/Hash.h"
#include "StyleText.h"

#include <cstring>

namespace gui
{
    using core::StringView;
    using core::WideString;
    using namespace styletext;

    namespace
    {
        // The index maps are keyed by this hash alone and do not keep the name. Two names with
        // equal hashes would share a bucket, so a bucket lists candidates and not proven matches.
        u64 NameHash(StringView name) { return core::HashFnv1a(name.Data(), name.Size()); }

        // Adds a rule index to the bucket of a name, creating the bucket on first use.
        // GetRuleIndex files rules in ascending order, so each bucket stays in sheet order.
        void File(core::HashMap<u64, core::Array<u32>>& map, StringView name, u32 index)
        {
            const u64 key = NameHash(name);
            if (core::Array<u32>* bucket = map.Find(key))
            {
                bucket->PushBack(index);
                return;
            }
            core::Array<u32> bucket;
            bucket.PushBack(index);
            map.Insert(key, static_cast<core::Array<u32>&&>(bucket));
        }

        // Moves the items over in order and leaves the source empty. The two arrays must be
        // different ones, as the target grows while the source is being walked.
        template <class T>
        void MoveAppend(core::Array<T>& to, core::Array<T>& from)
        {
            for (T& item : from)
                to.PushBack(static_cast<T&&>(item));
            from.Clear();
        }
    } // namespace

    void StyleSheet::AppendRule(StyleRule&& rule)
    {
        m_rules.PushBack(static_cast<StyleRule&&>(rule));
        // The rule index stores positions in m_rules, so a change to that array marks it stale;
        // GetRuleIndex rebuilds it on the next request.
        m_ruleIndex.built = false;
    }

    // Returns the new rule for the caller to fill in. The reference points into m_rules and should
    // not be held across a further append, which may move the array.
    StyleRule& StyleSheet::EmplaceRule(StringView selectorText)
    {
        m_ruleIndex.built = false;
        return m_rules.EmplaceBack(selectorText);
    }

    namespace
    {
        // Compares the representation and not the number: 0 and -0 count as different, and a NaN
        // equals itself if the bits agree.
        bool SameBits(f32 a, f32 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

        // Order matters: the same declarations in another order are not the same content.
        bool SameDeclarations(const core::Array<SheetDeclaration>& a, const core::Array<SheetDeclaration>& b)
        {
            if (a.Size() != b.Size())
                return false;
            for (usize i = 0; i < a.Size(); ++i)
                if (a[i].important != b[i].important || !(a[i].name == b[i].name) || !(a[i].value == b[i].value))
                    return false;
            return true;
        }

        // Stops are compared pairwise in stored order, offsets by their bits.
        bool SameKeyframes(const KeyframesRule& a, const KeyframesRule& b)
        {
            if (!(a.name == b.name) || a.stops.Size() != b.stops.Size())
                return false;
            for (usize i = 0; i < a.stops.Size(); ++i)
                if (!SameBits(a.stops[i].offset, b.stops[i].offset) ||
                    !SameDeclarations(a.stops[i].declarations, b.stops[i].declarations))
                    return false;
            return true;
        }

        bool SameSprites(const SpriteSheetRule& a, const SpriteSheetRule& b)
        {
            if (!(a.name == b.name) || !(a.image == b.image) || a.frames.Size() != b.frames.Size())
                return false;
            for (usize i = 0; i < a.frames.Size(); ++i)
            {
                const SpriteFrame& x = a.frames[i];
                const SpriteFrame& y = b.frames[i];
                if (!(x.name == y.name) || !SameBits(x.x, y.x) || !SameBits(x.y, y.y) || !SameBits(x.width, y.width) ||
                    !SameBits(x.height, y.height))
                    return false;
            }
            return true;
        }
    } // namespace

    // Exact equality, including the source name and the order of each list. The rule index is left
    // out, being derived from the rules.
    bool StyleSheet::SameContent(const StyleSheet& other) const
    {
        // Comparing all sizes first is cheap and lets the loops below use one index for both
        // sheets.
        if (!(m_sourceName == other.m_sourceName) || m_rules.Size() != other.m_rules.Size() ||
            m_keyframes.Size() != other.m_keyframes.Size() || m_fontFaces.Size() != other.m_fontFaces.Size() ||
            m_imports.Size() != other.m_imports.Size() || m_spriteSheets.Size() != other.m_spriteSheets.Size())
            return false;
        for (usize i = 0; i < m_imports.Size(); ++i)
            if (!(m_imports[i] == other.m_imports[i]))
                return false;
        for (usize i = 0; i < m_fontFaces.Size(); ++i)
        {
            const FontFaceRule& a = m_fontFaces[i];
            const FontFaceRule& b = other.m_fontFaces[i];
            if (!(a.family == b.family) || !(a.source == b.source) || a.weight != b.weight || a.italic != b.italic)
                return false;
        }
        for (usize i = 0; i < m_keyframes.Size(); ++i)
            if (!SameKeyframes(m_keyframes[i], other.m_keyframes[i]))
                return false;
        for (usize i = 0; i < m_spriteSheets.Size(); ++i)
            if (!SameSprites(m_spriteSheets[i], other.m_spriteSheets[i]))
                return false;
        for (usize i = 0; i < m_rules.Size(); ++i)
            if (!m_rules[i].SameContent(other.m_rules[i]))
                return false;
        return true;
    }

    // The first rule of that name wins, or null if there is none. MergeImported relies on this by
    // placing imported keyframes after the sheet's own.
    const KeyframesRule* StyleSheet::FindKeyframes(StringView name) const
    {
        for (const KeyframesRule& rule : m_keyframes)
            if (StringView(rule.name) == name)
                return &rule;
        return nullptr;
    }

    // A single sheet is treated as a list of one, and is emptied in the same way.
    void StyleSheet::MergeImported(StyleSheet& imported) { MergeImported(core::Span<StyleSheet>(&imported, 1)); }

    // Takes over the content of the imported sheets and leaves them empty. For imports A, B with A
    // the strongest and own rules S, the rules end up as B, A, S, while keyframes, font faces and
    // sprite sheets end up as S, A, B.
    void StyleSheet::MergeImported(core::Span<StyleSheet> strongestFirst)
    {
        if (strongestFirst.IsEmpty())
            return;
        // The sheet's own rules must come last, so the result is collected in a fresh array and
        // replaces m_rules once complete.
        core::Array<StyleRule> rules;
        // Counting down with i - 1 in the body avoids an unsigned index passing below zero.
        for (usize i = strongestFirst.Size(); i > 0; --i)
            MoveAppend(rules, strongestFirst[i - 1].m_rules);
        MoveAppend(rules, m_rules);
        m_rules = static_cast<core::Array<StyleRule>&&>(rules);
        // These lists run from strongest to weakest, because FindKeyframes and ResolveSprites take
        // the first match.
        for (StyleSheet& imported : strongestFirst)
        {
            MoveAppend(m_keyframes, imported.m_keyframes);
            MoveAppend(m_fontFaces, imported.m_fontFaces);
            MoveAppend(m_spriteSheets, imported.m_spriteSheets);
            // Resets what was not moved too, such as the sheet's own imports, which are not
            // carried over.
            imported = StyleSheet();
        }
        m_ruleIndex.built = false;
    }

    // Builds the index on demand and keeps it until a change clears the built flag. Each usable
    // rule is filed in exactly one list, so gathering candidates for an element from several lists
    // never yields a rule twice.
    const StyleRuleIndex& StyleSheet::GetRuleIndex()
    {
        if (m_ruleIndex.built)
            return m_ruleIndex;
        m_ruleIndex.byId.Clear();
        m_ruleIndex.byClass.Clear();
        m_ruleIndex.byType.Clear();
        m_ruleIndex.others.Clear();
        m_ruleIndex.partRules = 0;
        m_ruleIndex.widgetRules = 0;
        for (usize i = 0; i < m_rules.Size(); ++i)
        {
            const Selector& selector = m_rules[i].GetSelector();
            // With no compound at all, CompoundCount() - 1 below would wrap around.
            if (selector.IsEmpty())
                continue;
            // A rule is filed by its last compound: "ul .item" goes under the class item.
            const CompoundSelector& subject = selector.CompoundAt(selector.CompoundCount() - 1);
            if (subject.IsInvalid())
                continue;
            const u32 index = static_cast<u32>(i);
            if (m_rules[i].HasPseudoElement())
                ++m_ruleIndex.partRules;
            else
                ++m_ruleIndex.widgetRules;
            // The narrowest key is taken: id, then class, then type. "div.card#main" is filed
            // under main only. For ".a.b" the first class is enough, since an element without the
            // class a cannot match.
            if (!subject.GetId().IsEmpty())
                File(m_ruleIndex.byId, subject.GetId(), index);
            else if (!subject.GetClasses().IsEmpty())
                File(m_ruleIndex.byClass, subject.GetClasses()[0], index);
            else if (!subject.GetTag().IsEmpty())
                File(m_ruleIndex.byType, subject.GetTag(), index);
            else
                m_ruleIndex.others.PushBack(index);
        }
        m_ruleIndex.built = true;
        return m_ruleIndex;
    }

    // Rewrites url(name) into the sprite sheet's image plus the frame's rectangle wherever name is
    // a known frame. Returns a count of the work done: frames filed, references looked up and
    // declarations replaced. Two frames and one declaration with one matching reference give 2 + 1
    // + 1 = 4.
    u64 StyleSheet::ResolveSprites(core::Span<const SpriteSheetRule> spriteSheets)
    {
        u64 work = 0;
        // Every frame filed by its name once: the first sheet, then the first frame, naming it wins.
        struct FrameAt
        {
            const SpriteSheetRule* sheet;
            const SpriteFrame* frame;
        };
        // The entries point into spriteSheets, which must not change during the call.
        core::HashMap<WideString, FrameAt> frames;
        for (const SpriteSheetRule& sheet : spriteSheets)
            for (const SpriteFrame& frame : sheet.frames)
            {
                ++work;
                // The check comes first because InsertOrAssign would let a later frame of the same
                // name take over.
                if (frames.Find(StringView(frame.name)) == nullptr)
                    frames.InsertOrAssign(frame.name, FrameAt{&sheet, &frame});
            }
        if (frames.Size() == 0)
            return work;
        for (StyleRule& rule : m_rules)
        {
            // SetDeclaration may not add a name here, so indices stay valid.
            for (usize d = 0; d < rule.GetDeclarations().Size(); ++d)
            {
                const SheetDeclaration& declaration = rule.GetDeclarations()[d];
                const StringView value = declaration.value;
                // Three characters cannot hold "url(".
                if (value.Size() <= 3)
                    continue;
                WideString rewritten;
                bool replaced = false;
                usize i = 0;
                while (i < value.Size())
                {
                    if (i + 4 <= value.Size() && Slice(value, i, i + 4) == "url(")
                    {
                        usize close = i + 4;
                        while (close < value.Size() && value.Data()[close] != ')')
                            ++close;
                        if (close == value.Size())
                        {
                            // An unclosed reference names nothing; the rest is copied as written.
                            rewritten.Append(Tail(value, i));
                            break;
                        }
                        // Spaces and quotes around the name are dropped for the lookup only; an
                        // unknown reference is copied exactly as written.
                        StringView argument = Unquote(Slice(value, i + 4, close).Trim());
                        ++work;
                        const FrameAt* at = frames.Find(argument);
                        const SpriteSheetRule* foundSheet = at != nullptr ? at->sheet : nullptr;
                        const SpriteFrame* found = at != nullptr ? at->frame : nullptr;
                        if (found != nullptr)
                        {
                            rewritten.Append("url(");
                            rewritten.Append(foundSheet->image);
                            rewritten.Append(WideString::Format("#xywh={},{},{},{}", found->x, found->y, found->width,
                                                                found->height));
                            replaced = true;
                        }
                        else
                            rewritten.Append(Slice(value, i, close));
                        // The closing parenthesis was not written in either branch; the scan
                        // resumes on it, and the plain copy below adds it.
                        i = close;
                        continue;
                    }
                    rewritten.AppendChar(value.Data()[i]);
                    ++i;
                }
                // The declaration is replaced where it stands: a search by name would cost the
                // rule's length each time, and would find an earlier one of the same name.
                if (replaced)
                {
                    ++work;
                    // The value is a view of the declaration's text, so the replacement waits
                    // until the whole value has been scanned.
                    rule.SetDeclarationAt(d, rewritten, declaration.important != 0);
                }
            }
        }
        m_ruleIndex.built = false;
        return work;
    }
} // namespace gui
