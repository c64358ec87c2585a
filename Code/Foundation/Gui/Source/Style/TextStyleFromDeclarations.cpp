// The text-style step of the declaration application: each text property from its declaration,
// else inherited from the parent's text style, else the node's baseline; the font is requested
// from the font set only when a family or size applies.

#include "Gui/Style/TextStyleRecord.h"

#include "Core/Text/NumberText.h"
#include "Gui/Node.h"
#include "GuiValues/ValueParsers.h"
#include "StylePropertyTable.h"
#include "StyleText.h"

#include <optional>

namespace gui
{
    using core::StringView;
    using core::WideString;

    namespace
    {
        // Each value is an index handed to Node::IsPropertySet, not a mask: 64 would not even fit
        // a 64-bit mask. The numbers have to agree with the node's own numbering, and 61 is not
        // used here.
        enum TextBit : u32
        {
            kColorBit = 53,
            kFontFamilyBit = 54,
            kFontSizeBit = 55,
            kTextAlignBit = 56,
            kVerticalAlignBit = 57,
            kWhiteSpaceBit = 58,
            kLineHeightBit = 59,
            kLetterSpacingBit = 60,
            kFontWeightBit = 62,
            kFontStyleBit = 63,
            kOverflowWrapBit = 64,
        };

        // One row of a keyword table. Several spellings may share a code, so the word that was
        // written can't be recovered from the stored value.
        struct KeywordCode
        {
            const char* text;
            u32 value;
        };

        // Scans the table in order and returns the first match, with N deduced from the array. An
        // absent declaration, "initial", "inherit" and an unknown word all give nullopt, so the
        // caller picks the fallback in one place.
        template <usize N>
        std::optional<u32> Lookup(StringView text, const KeywordCode (&table)[N])
        {
            if (text.IsEmpty())
                return std::nullopt;
            for (const KeywordCode& entry : table)
                if (text == entry.text)
                    return entry.value;
            return std::nullopt;
        }

        // "justify" is stored as left. "start" and "end" keep codes of their own, as nothing in
        // this step turns them into left or right.
        constexpr KeywordCode kTextAlign[] = {{"left", 0},  {"justify", 0}, {"center", 1}, {"centre", 1},
                                              {"right", 2}, {"start", 3},   {"end", 4}};
        constexpr KeywordCode kVerticalAlign[] = {{"top", 0}, {"middle", 1}, {"center", 1}, {"bottom", 2}};
        // The last three words all become 3, so the differences between them end here. Codes must
        // stay below 256, because ComputeTextStyle narrows them to u8.
        constexpr KeywordCode kWhiteSpace[] = {{"normal", 0}, {"nowrap", 1},   {"pre", 2},
                                               {"pre-wrap", 3}, {"pre-line", 3}, {"break-spaces", 3}};
        constexpr KeywordCode kOverflowWrap[] = {{"normal", 0}, {"break-word", 1}, {"anywhere", 1}};

        // The whole trimmed text as a decimal number.
        std::optional<f64> ReadNumber(StringView text)
        {
            f64 value = 0.0;
            if (text.IsEmpty() || !core::ParseDouble(text.begin(), text.end(), value))
                return std::nullopt;
            return value;
        }

        // The empty view passed as the default matches no keyword and parses as no number, so a
        // missing declaration takes the same path as an unreadable one.
        StringView TextOf(const StyleDeclarationList& list, styletable::PropertyKey name)
        {
            return styletable::TextIn(list, name, StringView());
        }
    } // namespace

    // Splits a comma list and sorts the names into three results: the first name, the first one
    // the font set has, and the names after that one joined by ", ". With only Arial known, "Foo,
    // Arial, serif" gives first Foo, chosen Arial, fallback "serif"; unknown names before the
    // chosen one are dropped. If none is known, chosen and fallback stay empty. Without a font set
    // the first name is also the chosen one.
    FontFamilyChoice ResolveFontFamilyList(StringView text, fonts::FontSet* fonts)
    {
        FontFamilyChoice choice;
        bool haveFirst = false;
        bool chosen = false;
        usize start = 0;
        while (start <= text.Size())
        {
            usize comma = start;
            while (comma < text.Size() && text.Data()[comma] != ',')
                ++comma;
            StringView entry = styletext::Slice(text, start, comma).TrimAsciiBlanks();
            // Advanced before the empty-entry test below: its continue would otherwise repeat the
            // same entry forever. After the last entry start is Size() + 1, which ends the loop.
            start = comma + 1;
            // The size test keeps a lone quote character from serving as both the opening and the
            // closing quote. Blanks inside the quotes are trimmed as well.
            if (entry.Size() >= 2 && (entry.Data()[0] == '"' || entry.Data()[0] == '\'') &&
                entry.Data()[entry.Size() - 1] == entry.Data()[0])
                entry = styletext::Slice(entry, 1, entry.Size() - 1).TrimAsciiBlanks();
            // Entries such as the middle of "a,,b" or an empty pair of quotes are skipped before
            // they can become the first name.
            if (entry.IsEmpty())
                continue;
            if (!haveFirst)
            {
                choice.first = entry;
                haveFirst = true;
            }
            // Tested before HasFamily, so once a family is chosen the remaining names are
            // collected without asking the font set about them.
            if (chosen)
            {
                if (!choice.fallback.IsEmpty())
                    choice.fallback.Append(", ");
                choice.fallback.Append(entry);
            }
            else if (fonts == nullptr || fonts->HasFamily(entry))
            {
                choice.chosen = entry;
                chosen = true;
            }
        }
        return choice;
    }

    // The form for callers that don't need to know what was asked of the font set; the null query
    // turns that recording off.
    TextStyle ComputeTextStyle(const StyleDeclarationList& list, const Node& node, const TextStyle& current,
                               const TextStyle& baseline, const TextStyle* parent, fonts::FontSet* fonts,
                               const LengthContext& context)
    {
        return ComputeTextStyle(list, node, current, baseline, parent, fonts, context, nullptr);
    }

    // Fills a copy of current property by property. A property whose bit is set on the node is
    // closed and no declaration is read for it. The font step has to come before line-height,
    // since a percentage there uses the font size just settled. The parent's style is read as it
    // stands, so it must be up to date before the call.
    TextStyle ComputeTextStyle(const StyleDeclarationList& list, const Node& node, const TextStyle& current,
                               const TextStyle& baseline, const TextStyle* parent, fonts::FontSet* fonts,
                               const LengthContext& context, TextStyleFontQuery* query)
    {
        // Starting from current is what keeps closed properties, and the font fields when a font
        // request gets no answer.
        TextStyle next = current;
        auto open = [&node](u32 bit) { return !node.IsPropertySet(bit); };
        // Every lookup below reads the list's ordinary declarations only: a list of custom
        // properties alone (the current colour a part inherits) reads as an empty one.
        if (list.Declarations().IsEmpty())
        {
            // Nothing to read (the label inside a button, most often): every open property takes
            // the parent's value, or the baseline's without a parent, and the vertical alignment
            // the baseline's, as the steps below give when each lookup finds nothing. The font set
            // is asked nothing.
            const TextStyle& from = parent != nullptr ? *parent : baseline;
            if (open(kColorBit))
                next.color = from.color;
            if (open(kTextAlignBit))
                next.horizontalAlignment = from.horizontalAlignment;
            if (open(kVerticalAlignBit))
                next.verticalAlignment = baseline.verticalAlignment;
            // Handle, family, fallbacks and size describe one font, so they are taken together as
            // soon as either property is open.
            if (open(kFontFamilyBit) || open(kFontSizeBit))
            {
                next.font = from.font;
                if (!(next.fontDescription.family.View() == from.fontDescription.family.View()))
                    next.fontDescription.family = from.fontDescription.family;
                if (!(next.fallbackFamilies.View() == from.fallbackFamilies.View()))
                    next.fallbackFamilies = from.fallbackFamilies;
                next.fontSize = from.fontSize;
            }
            if (open(kWhiteSpaceBit))
                next.whiteSpace = from.whiteSpace;
            // The number means nothing without its flag: 1.5 is a multiple of the font size with
            // it and a length without it. The two are always copied from the same style.
            if (open(kLineHeightBit))
            {
                next.lineHeight = from.lineHeight;
                next.lineHeightIsFactor = from.lineHeightIsFactor;
            }
            if (open(kFontWeightBit))
                next.fontDescription.weight = from.fontDescription.weight;
            if (open(kFontStyleBit))
                next.fontDescription.style = from.fontDescription.style;
            if (open(kOverflowWrapBit))
                next.overflowWrap = from.overflowWrap;
            if (open(kLetterSpacingBit))
                next.letterSpacing = from.letterSpacing;
            return next;
        }
        // The parent's value unless there is none or the declaration says "initial".
        auto inherited = [&](styletable::PropertyKey name) -> const TextStyle& {
            // "inherit" needs no case of its own: like any word a step can't read, it ends at the
            // parent's value.
            return parent != nullptr && !(TextOf(list, name) == "initial") ? *parent : baseline;
        };
        // The same for a declaration text already read (untrimmed).
        auto inheritedFor = [&](StringView text) -> const TextStyle& {
            return parent != nullptr && !(text == "initial") ? *parent : baseline;
        };

        if (open(kColorBit))
        {
            const StyleValue* v = styletable::FindValueIn(list, "color");
            // A declaration that holds anything but a parsed colour counts as none here; its text
            // is then looked at only for "initial".
            next.color = v != nullptr && v->kind == static_cast<u32>(StyleValueKind::Colour) ? v->colour
                                                                                              : inherited("color").color;
        }
        if (open(kTextAlignBit))
        {
            const StringView text = TextOf(list, "text-align");
            std::optional<u32> code = Lookup(text, kTextAlign);
            // Tests whether a code was found, not its value, so "left" with code 0 still counts as
            // declared.
            next.horizontalAlignment = code ? *code : inheritedFor(text).horizontalAlignment;
        }
        if (open(kVerticalAlignBit))
        {
            std::optional<u32> code = Lookup(TextOf(list, "vertical-align"), kVerticalAlign);
            // Vertical alignment isn't inherited: without a readable keyword it is the baseline's,
            // even when there is a parent.
            next.verticalAlignment = code ? *code : baseline.verticalAlignment;
        }

        const bool familyOpen = open(kFontFamilyBit), sizeOpen = open(kFontSizeBit);
        if (familyOpen || sizeOpen)
        {
            const StringView familyText = TextOf(list, "font-family");
            const bool familyInitial = familyText == "initial";
            // Emptied so that "initial" isn't looked up as a family name; familyApplies then comes
            // out false.
            const StringView familyList = familyInitial ? StringView() : familyText;
            // Set as soon as a declared family text goes to a real font set, even if no font
            // request follows.
            if (query != nullptr && fonts != nullptr && !familyList.IsEmpty())
                query->familyLookedUp = true;
            const FontFamilyChoice choice = ResolveFontFamilyList(familyList, fonts);
            // When the font set has none of the names, the first one is still requested and
            // FindFont decides. This refers into choice, which must outlive the request below.
            const WideString& chosen = choice.chosen.IsEmpty() ? choice.first : choice.chosen;
            // A declared size resolves against the parent's size, because the node's own size is
            // the value being worked out. The root size stands in when there is no parent or its
            // size isn't positive.
            const f32 reference = parent != nullptr && parent->fontSize > 0.0f ? parent->fontSize : context.rootFontSize;
            // A copy, so the changed font size stays within this step; line-height and
            // letter-spacing below use the caller's context unchanged.
            LengthContext sizeContext = context;
            sizeContext.fontSize = reference;
            std::optional<f32> declaredSize;
            if (const StyleValue* v = styletable::FindValueIn(list, "font-size"); v != nullptr && v->kind == static_cast<u32>(StyleValueKind::Length))
                declaredSize = ResolveLength(v->length, sizeContext, reference);
            const bool bothInitial = familyInitial && TextOf(list, "font-size") == "initial";
            // Supplies whatever the declarations leave undecided. "initial" on only one of the two
            // properties still leaves the parent as the source.
            const TextStyle& source = parent == nullptr || bothInitial ? baseline : *parent;
            const bool familyApplies = familyOpen && !chosen.IsEmpty();
            // A size of zero or less counts as not declared.
            const bool sizeApplies = sizeOpen && declaredSize && *declaredSize > 0.0f;
            StringView requestFamily;
            StringView requestFallback;
            f32 requestSize = 0.0f;
            bool request = false;
            if (familyApplies)
            {
                requestFamily = chosen;
                requestFallback = choice.fallback;
                // With a family but no usable size, a source size of 20 gives a request at 20; a
                // source size of 0 gives 16.
                requestSize = sizeApplies ? *declaredSize : source.fontSize > 0.0f ? source.fontSize : 16.0f;
                request = true;
            }
            else if (sizeApplies)
            {
                requestFamily = source.fontDescription.family;
                requestFallback = source.fallbackFamilies;
                requestSize = *declaredSize;
                request = true;
            }
            else
            {
                // Neither declaration applies, so the source's font handle is reused and FindFont
                // isn't called.
                next.font = source.font;
                // Copied only when they differ: most nodes already hold their source's texts.
                if (!(next.fontDescription.family.View() == source.fontDescription.family.View()))
                    next.fontDescription.family = source.fontDescription.family;
                if (!(next.fallbackFamilies.View() == source.fallbackFamilies.View()))
                    next.fallbackFamilies = source.fallbackFamilies;
                next.fontSize = source.fontSize;
            }
            // Without a font set or a family name nothing is requested, and the font fields keep
            // what current held.
            if (request && fonts != nullptr && !requestFamily.IsEmpty())
            {
                fonts::FontHandle* font = fonts->FindFont(requestFamily, requestSize);
                // Recorded before the null test, so the caller also learns of a request that found
                // no font.
                if (query != nullptr)
                {
                    query->requested = true;
                    query->family = requestFamily;
                    query->size = requestSize;
                    query->answer = font;
                }
                // The four font fields change only on an answer; otherwise the new size or family
                // would sit beside the old handle.
                if (font != nullptr)
                {
                    // The texts may live in source or in the choice, never in next: copy first.
                    WideString family(requestFamily), fallback(requestFallback);
                    next.font = font;
                    next.fontDescription.family = static_cast<WideString&&>(family);
                    next.fallbackFamilies = static_cast<WideString&&>(fallback);
                    next.fontSize = requestSize;
                }
            }
        }

        if (open(kWhiteSpaceBit))
        {
            const StringView text = TextOf(list, "white-space");
            std::optional<u32> code = Lookup(text, kWhiteSpace);
            next.whiteSpace = code ? static_cast<u8>(*code) : inheritedFor(text).whiteSpace;
        }
        if (open(kLineHeightBit))
        {
            // The untrimmed text is kept because inheritedFor compares that form with "initial",
            // while the parsing below works on the trimmed one.
            const StringView raw = TextOf(list, "line-height");
            const StringView text = raw.Trim();
            bool read = true;
            // The order matters: a bare number is tried before a length, so "1.5" becomes a
            // factor. "normal" is stored as 0 with the flag off. Negative results are raised to 0
            // in each branch.
            if (text == "normal")
            {
                next.lineHeight = 0.0f;
                next.lineHeightIsFactor = false;
            }
            else if (std::optional<f64> number = ReadNumber(text))
            {
                next.lineHeight = *number > 0.0 ? static_cast<f32>(*number) : 0.0f;
                next.lineHeightIsFactor = true;
            }
            else if (std::optional<f64> percent = text.Size() > 1 && text.EndsWith("%")
                                                      ? ReadNumber(styletext::DropLast(text, 1))
                                                      : std::nullopt)
            {
                // Settled here as a length: 150% at a font size of 20 stores 30. Children
                // therefore inherit 30, whereas an inherited factor still applies to their own
                // size.
                const f32 value = static_cast<f32>(*percent) * 0.01f * next.fontSize;
                next.lineHeight = value > 0.0f ? value : 0.0f;
                next.lineHeightIsFactor = false;
            }
            else if (std::optional<CssLength> length = text.IsEmpty() ? std::nullopt : ParseLength(text))
            {
                const f32 value = ResolveLength(*length, context, 0.0f);
                next.lineHeight = value > 0.0f ? value : 0.0f;
                next.lineHeightIsFactor = false;
            }
            else
                read = false;
            if (!read)
            {
                const TextStyle& from = inheritedFor(raw);
                next.lineHeight = from.lineHeight;
                next.lineHeightIsFactor = from.lineHeightIsFactor;
            }
        }
        if (open(kFontWeightBit))
        {
            // Used only by "bolder" and "lighter"; a node without a parent steps from 400.
            const u16 parentWeight = parent != nullptr ? parent->fontDescription.weight : 400;
            const StringView raw = TextOf(list, "font-weight");
            const StringView text = raw.Trim();
            std::optional<u16> weight;
            // The relative words step from the parent's weight: "bolder" turns 300 into 400, 400
            // into 700 and 600 into 900, while "lighter" turns 500 into 100, 700 into 400 and 800
            // into 700. A number must lie within 1 to 1000, which fits u16, and loses its
            // fraction: 450.7 becomes 450. Anything else, such as 0 or 1200, leaves weight empty.
            if (text == "normal")
                weight = 400;
            else if (text == "bold")
                weight = 700;
            else if (text == "bolder")
                weight = parentWeight < 350 ? 400 : parentWeight < 550 ? 700 : 900;
            else if (text == "lighter")
                weight = parentWeight < 550 ? 100 : parentWeight < 750 ? 400 : 700;
            else if (std::optional<f64> number = ReadNumber(text); number && *number >= 1.0 && *number <= 1000.0)
                weight = static_cast<u16>(*number);
            next.fontDescription.weight = weight ? *weight : inheritedFor(raw).fontDescription.weight;
        }
        if (open(kFontStyleBit))
        {
            const StringView raw = TextOf(list, "font-style");
            const StringView text = raw.Trim();
            // "oblique" is matched as a prefix, so "oblique 10deg" is accepted too; it is stored
            // like italic and the angle is dropped.
            if (text == "normal")
                next.fontDescription.style = 0;
            else if (text == "italic" || styletext::StartsWith(text, "oblique"))
                next.fontDescription.style = 1;
            else
                next.fontDescription.style = inheritedFor(raw).fontDescription.style;
        }
        if (open(kOverflowWrapBit))
        {
            const StringView text = TextOf(list, "overflow-wrap");
            std::optional<u32> code = Lookup(text, kOverflowWrap);
            next.overflowWrap = code ? static_cast<u8>(*code) : inheritedFor(text).overflowWrap;
        }
        if (open(kLetterSpacingBit))
        {
            const StringView raw = TextOf(list, "letter-spacing");
            const StringView text = raw.Trim();
            // Unlike line-height, a negative length is kept, and a bare percentage or factor has
            // no branch of its own.
            if (text == "normal")
                next.letterSpacing = 0.0f;
            else if (std::optional<CssLength> length = text.IsEmpty() ? std::nullopt : ParseLength(text))
                next.letterSpacing = ResolveLength(*length, context, 0.0f);
            else
                next.letterSpacing = inheritedFor(raw).letterSpacing;
        }
        return next;
    }
} // namespace gui
