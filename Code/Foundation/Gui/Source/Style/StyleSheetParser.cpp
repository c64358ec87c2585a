// The sheet parser: one left-to-right pass over a comment-free copy of the text (same length, so
// positions and lines are those of the input) with three scanning primitives (skip a quoted string,
// find a byte outside strings and parentheses, match braces). Nothing here fails; problems go to
// the caller's list only.

#include "Gui/Style/StyleSheet.h"

#include "Core/Containers/HashMap.h"
#include "Core/Text/NumberText.h"
#include "StyleText.h"

#include <cstring>

namespace gui
{
    using core::StringView;
    using core::WideString;
    using namespace styletext;

    namespace
    {
        // Each nested @media is a recursive call, so this bounds the stack that an input can use.
        // Sixteen levels are read; a seventeenth is reported and its body skipped.
        constexpr u32 kMaxMediaDepth = 16;

        // What the parsing functions share: the text, its line table and the place for problems.
        // Views given to LineOf or Report must point into this text, because a line is found from
        // the distance between pointers.
        struct StyleParseContext
        {
            StringView text;
            // The offset of the first byte of each line, ascending. Parse puts in 0 first, so the
            // table is never empty.
            core::Array<u64> lineStarts;
            // Null means that nobody wants reports. While a rule's body is read, this points to a
            // temporary list instead.
            core::Array<ParseProblem>* problems = nullptr;

            // The line, counted from 1, of the first byte of the view that is not blank, so
            // leading blanks do not pull a report up to an earlier line.
            u32 LineOf(StringView where) const
            {
                usize offset = static_cast<usize>(where.Data() - text.Data());
                usize i = 0;
                while (i < where.Size() && IsBlank(where.Data()[i]))
                    ++i;
                offset += i;
                // The largest k with lineStarts[k] <= offset.
                usize lo = 0, hi = lineStarts.Size();
                while (hi - lo > 1)
                {
                    usize mid = lo + (hi - lo) / 2;
                    if (lineStarts[mid] <= offset)
                        lo = mid;
                    else
                        hi = mid;
                }
                return static_cast<u32>(lo + 1);
            }

            // Where serves only to find the line. With no list the line search is skipped too.
            void Report(StringView where, WideString&& message)
            {
                if (problems == nullptr)
                    return;
                ParseProblem& p = problems->PushBack(ParseProblem{});
                p.kind = 0;
                p.line = LineOf(where);
                p.message = static_cast<WideString&&>(message);
            }
        };

        // Expects p on the opening quote and returns the position after the matching one. An
        // unclosed string runs to the end of the view.
        usize SkipQuoted(StringView view, usize p)
        {
            const char q = view.Data()[p];
            usize i = p + 1;
            while (i < view.Size())
            {
                const char c = view.Data()[i];
                if (c == q)
                    return i + 1;
                // A backslash takes the next byte with it, so an escaped quote does not end the
                // string. One that is the last byte advances by one only, which keeps i within the
                // view.
                if (c == '\\' && i + 1 < view.Size())
                    i += 2;
                else
                    ++i;
            }
            return view.Size();
        }

        // A set of bytes as 256 bits.
        struct ByteSet
        {
            u64 bits[4] = {0, 0, 0, 0};

            constexpr void Add(char c)
            {
                // Without the cast a char above 127 could be negative and index outside the array.
                const u8 b = static_cast<u8>(c);
                // The upper two bits of the byte choose the word and the lower six the bit: "{" is
                // 123, thus word 1, bit 59.
                bits[b >> 6] |= u64(1) << (b & 63);
            }
            bool Has(char c) const
            {
                const u8 b = static_cast<u8>(c);
                return ((bits[b >> 6] >> (b & 63)) & 1) != 0;
            }
        };

        // The bytes that open or close a string or a parenthesis.
        constexpr ByteSet NestingBytes()
        {
            ByteSet set;
            for (char c : {'"', '\'', '(', ')'})
                set.Add(c);
            return set;
        }

        // The first byte of set (one or two bytes) outside strings and parentheses, or the end.
        usize FindTopLevel(StringView view, usize p, StringView set)
        {
            // Built once while compiling; each call copies it and adds its own one or two bytes.
            static constexpr ByteSet kNesting = NestingBytes();
            const char first = set.Data()[0];
            // A set of one byte repeats it, so the loop needs no second case.
            const char second = set.Size() > 1 ? set.Data()[1] : first;
            ByteSet stops = kNesting;
            stops.Add(first);
            stops.Add(second);
            const char* const data = view.Data();
            const usize size = view.Size();
            // Open parentheses. In "url(a;b);" the semicolon at 5 is passed over at depth 1 and
            // the one at 8 is returned, which keeps URLs that contain separators whole.
            u32 depth = 0;
            while (p < size)
            {
                const char c = data[p];
                // Most bytes are neither sought nor nesting, so one bit test dismisses them.
                if (!stops.Has(c))
                {
                    ++p;
                    continue;
                }
                // A sought byte inside parentheses falls through to the step below and is treated
                // as ordinary text.
                if (c == first || c == second)
                {
                    if (depth == 0)
                        return p;
                }
                else if (c == '"' || c == '\'')
                {
                    // SkipQuoted already returns the next position to read, so the common
                    // increment must be bypassed.
                    p = SkipQuoted(view, p);
                    continue;
                }
                else if (c == '(')
                    ++depth;
                else if (depth > 0)
                    --depth;
                ++p;
            }
            return size;
        }

        // The position of the brace that closes the block opened just before p, or the end.
        usize MatchBrace(StringView view, usize p)
        {
            // Starts at 1 for the brace the caller has already passed. In "a{}}" the count goes 1,
            // 2, 1, 0 and position 3 is returned. Unlike FindTopLevel, parentheses do not hide a
            // brace here.
            u32 count = 1;
            while (p < view.Size())
            {
                const char c = view.Data()[p];
                if (c == '"' || c == '\'')
                {
                    p = SkipQuoted(view, p);
                    continue;
                }
                if (c == '{')
                    ++count;
                else if (c == '}' && --count == 0)
                    return p;
                ++p;
            }
            return view.Size();
        }

        // Takes no account of quotes or parentheses, unlike FindTopLevel.
        isize FindChar(StringView view, char c)
        {
            for (usize i = 0; i < view.Size(); ++i)
                if (view.Data()[i] == c)
                    return static_cast<isize>(i);
            return -1;
        }

        // Some "/*" is in the text (in a string or not).
        bool HasCommentOpener(StringView text)
        {
            // Only decides whether the careful pass is needed. A hit inside a string costs time
            // but does not change the result.
            const char* at = text.Data();
            const char* const end = at + text.Size();
            while (at < end && (at = static_cast<const char*>(std::memchr(at, '/', static_cast<usize>(end - at)))) != nullptr)
            {
                // The next byte is read only if there is one, so a slash at the very end is no
                // opener.
                if (at + 1 < end && at[1] == '*')
                    return true;
                ++at;
            }
            return false;
        }

        // Comment bytes become spaces, line feeds stay; text between comments is copied in runs.
        WideString StripStyleComments(StringView text)
        {
            static constexpr char kBlanks[] = "                                                                ";
            WideString out;
            out.Reserve(text.Size());
            // No comment can open without a "/*": the copy is the text, taken in one run.
            if (!HasCommentOpener(text))
            {
                out.Append(text.Data(), text.Size());
                return out;
            }
            // Start of the text not yet copied; everything before it is already in out, as it was
            // or blanked.
            usize run = 0;
            usize i = 0;
            while (i < text.Size())
            {
                const char c = text.Data()[i];
                if (c != '"' && c != '\'' && c != '/')
                {
                    ++i;
                    continue;
                }
                if (c != '/')
                {
                    i = SkipQuoted(text, i);
                    continue;
                }
                // A lone slash is ordinary text and stays in the current run.
                if (i + 1 >= text.Size() || text.Data()[i + 1] != '*')
                {
                    ++i;
                    continue;
                }
                out.Append(text.Data() + run, i - run);
                usize end = text.Size();
                for (usize j = i + 2; j + 1 < text.Size(); ++j)
                {
                    if (text.Data()[j] == '*' && text.Data()[j + 1] == '/')
                    {
                        end = j + 2;
                        break;
                    }
                }
                usize j = i;
                while (j < end)
                {
                    if (text.Data()[j] == '\n')
                    {
                        out.AppendChar('\n');
                        ++j;
                        continue;
                    }
                    usize blanks = 0;
                    // At most one length of kBlanks at a time, so longer comment lines take
                    // several rounds. The byte at j is no line feed here, so each round advances.
                    while (j + blanks < end && text.Data()[j + blanks] != '\n' && blanks < sizeof(kBlanks) - 1)
                        ++blanks;
                    out.Append(kBlanks, blanks);
                    j += blanks;
                }
                i = end;
                run = end;
            }
            out.Append(text.Data() + run, text.Size() - run);
            return out;
        }

        // StringView::Trim, inlined for the hot paths.
        inline StringView TrimView(StringView text)
        {
            // Only the two ends move, so the result still points into the same text and can be
            // given to Report. A text of blanks gives an empty view.
            const char* b = text.Data();
            const char* e = b + text.Size();
            while (b < e && IsBlank(*b))
                ++b;
            while (e > b && IsBlank(e[-1]))
                --e;
            return StringView(b, static_cast<usize>(e - b));
        }

        // The names of a block being merged: entries out held before the block are scanned, and so
        // are the block's own while they are few; past that they are found through the map, since a
        // scan for every declaration made a block of thousands of declarations quadratic.
        struct MergeIndex
        {
            // The block's own names are scanned up to this number; the map is built when the next
            // declaration finds 33 of them.
            static constexpr usize kScanLimit = 32;
            // The number of entries in out before this block; they never enter the map and are
            // scanned instead.
            usize before = 0;
            bool built = false;
            // Maps to positions in out rather than pointers, since out may move as it grows.
            core::HashMap<WideString, usize> names;
        };

        // One segment of a declaration block; with merge, a name already in out takes the later
        // value and importance in place.
        void ParseDeclaration(StyleParseContext& context, StringView segment, core::Array<SheetDeclaration>& out,
                              MergeIndex* merge)
        {
            // The first colon separates, so a value may contain further colons, as a URL does.
            isize colon = FindChar(segment, ':');
            if (colon < 0)
            {
                StringView trimmed = TrimView(segment);
                // The piece after a final semicolon is usually blank and is not worth a report.
                if (!trimmed.IsEmpty())
                    context.Report(segment, WideString::Format("a declaration with no colon: {}", trimmed));
                return;
            }
            StringView name = TrimView(Slice(segment, 0, static_cast<usize>(colon)));
            StringView value = TrimView(Tail(segment, static_cast<usize>(colon) + 1));
            bool important = false;
            // "!important" has ten characters. After it is cut off the value is trimmed again, so
            // "red !important" leaves "red".
            if (value.Size() >= 10 && value.EndsWith("!important"))
            {
                important = true;
                value = TrimView(DropLast(value, 10));
            }
            // A missing name is dropped silently, while a missing value is kept as an empty one.
            if (name.IsEmpty())
                return;
            if (merge != nullptr)
            {
                if (!merge->built && out.Size() - merge->before > MergeIndex::kScanLimit)
                {
                    // Names added in merge mode were checked against the earlier ones, so the
                    // block's own entries hold no duplicates at this point.
                    for (usize i = merge->before; i < out.Size(); ++i)
                        merge->names.Insert(WideString(out[i].name.View()), i);
                    merge->built = true;
                }
                SheetDeclaration* same = nullptr;
                if (merge->built)
                {
                    if (const usize* at = merge->names.Find(name))
                        same = &out[*at];
                }
                // Once the map exists it answers for the block's own entries, and only those from
                // before the block remain to be scanned.
                const usize scanned = merge->built ? merge->before : out.Size();
                for (usize i = 0; same == nullptr && i < scanned; ++i)
                    if (out[i].name.View() == name)
                        same = &out[i];
                if (same != nullptr)
                {
                    // The entry keeps the place where the name first appeared; only its content
                    // changes.
                    same->value = value;
                    same->important = important ? 1 : 0;
                    return;
                }
                // Must come before the append below: the current size is the position the new
                // entry is about to get.
                if (merge->built)
                    merge->names.Insert(WideString(name), out.Size());
            }
            SheetDeclaration& d = out.EmplaceBack();
            d.name = name;
            d.value = value;
            d.important = important ? 1 : 0;
        }

        // Appends the declarations from start to the end of the range, or with untilBrace to the first
        // top-level "}", to out; with merge a name already in out takes the later value and importance
        // in place. Returns where the block ended (the "}" or the range's end).
        usize ParseDeclarations(StyleParseContext& context, StringView range, usize start, bool untilBrace,
                                core::Array<SheetDeclaration>& out, bool merge)
        {
            usize position = start;
            MergeIndex index;
            // Lives for one block, so each block starts again with plain scanning.
            index.before = out.Size();
            while (true)
            {
                // With untilBrace the scan also finds the end of the block, so a rule body is read
                // without first matching its braces.
                const usize end = FindTopLevel(range, position, untilBrace ? ";}" : ";");
                ParseDeclaration(context, Slice(range, position, end), out, merge ? &index : nullptr);
                // The size is tested first, since there is no byte to read at the range's end.
                // Without untilBrace only a semicolon can stop the scan early, so the brace test
                // never holds.
                if (end >= range.Size() || range.Data()[end] == '}')
                    return end;
                position = end + 1;
            }
        }

        // Reads a whole block without merging: repeated names remain as separate entries in
        // written order.
        core::Array<SheetDeclaration> ParseDeclarationBlock(StyleParseContext& context, StringView block)
        {
            core::Array<SheetDeclaration> out;
            ParseDeclarations(context, block, 0, false, out, false);
            return out;
        }

        // Accepts url(...), a quoted text or a bare one. Whatever follows the closing parenthesis
        // or quote is dropped. An empty result makes the caller report the rule.
        StringView ParseImportTarget(StringView text)
        {
            text = text.Trim();
            if (text.Size() > 5 && StartsWith(text, "url("))
            {
                // Starts just after the four characters of "url(". A missing parenthesis takes the
                // rest of the text.
                usize end = 4;
                while (end < text.Size() && text.Data()[end] != ')')
                    ++end;
                text = Slice(text, 4, end).Trim();
            }
            else if (!text.IsEmpty() && (text.Data()[0] == '"' || text.Data()[0] == '\''))
            {
                const char q = text.Data()[0];
                usize end = 1;
                while (end < text.Size() && text.Data()[end] != q)
                    ++end;
                return Slice(text, 1, end);
            }
            // Removes the quotes inside url("a.css"); a target that began with a quote has already
            // returned above.
            if (text.Size() >= 2 && (text.Data()[0] == '"' || text.Data()[0] == '\'') &&
                text.Data()[text.Size() - 1] == text.Data()[0])
                text = Slice(text, 1, text.Size() - 1);
            return text;
        }

        // The body was read once: its declarations (the last of a name winning in place of the first)
        // and its problems are handed to every selector of the list, the problems once per selector.
        void AddStyleRules(StyleParseContext& context, StyleSheet& sheet, u32 line, StringView selectors,
                           core::Array<SheetDeclaration>& merged, const core::Array<ParseProblem>& bodyProblems,
                           const MediaQueryList& media)
        {
            // A list without a comma is its one trimmed selector (or none): no list is made for it.
            const bool single = std::memchr(selectors.Data(), ',', selectors.Size()) == nullptr;
            // Trimmed here because the selector does not pass through SplitSelectorList.
            const StringView only = single ? TrimView(selectors) : StringView();
            const core::Array<StringView> list = single ? core::Array<StringView>() : SplitSelectorList(selectors);
            // A blank selector gives a count of 0, and then no rule is added.
            const usize count = single ? (only.IsEmpty() ? 0 : 1) : list.Size();
            for (usize i = 0; i < count; ++i)
            {
                const StringView selector = single ? only : list[i];
                // The reference is used only within this turn, before another rule can be added
                // and move the array.
                StyleRule& rule = sheet.EmplaceRule(selector);
                rule.SetSelectorText(selector, static_cast<i32>(line));
                // The rule is added all the same; the problem is only reported.
                if (rule.HasInvalidCompound())
                    context.Report(selectors, WideString::Format("the selector {} matches nothing (a pseudo-class or "
                                                                 "function it does not know, or a typo)",
                                                                 selector));
                if (context.problems != nullptr)
                    for (const ParseProblem& problem : bodyProblems)
                        context.problems->PushBack(problem);
                // The last rule takes the declarations by moving them and the earlier ones copy,
                // so "a, b" costs one copy and a single selector none. The array is used up
                // afterwards.
                if (i + 1 == count)
                    rule.GetDeclarations() = static_cast<core::Array<SheetDeclaration>&&>(merged);
                else
                    rule.GetDeclarations() = merged;
                if (!media.IsEmpty())
                {
                    // SetMediaQueries takes its list by move, while media is still needed for the
                    // other selectors.
                    MediaQueryList copy = media;
                    rule.SetMediaQueries(static_cast<MediaQueryList&&>(copy));
                }
            }
        }

        // Turns each offset of a stop list into a stop of its own: "0%, 50% { ... }" gives two
        // stops with equal declarations. Stops stay in written order and are not sorted.
        void ParseKeyframesBlock(StyleParseContext& context, StyleSheet& sheet, StringView name, StringView body)
        {
            KeyframesRule rule;
            rule.name = name;
            usize p = 0;
            while (true)
            {
                while (p < body.Size() && IsBlank(body.Data()[p]))
                    ++p;
                if (p >= body.Size())
                    break;
                // Text with no opening brace after it cannot be a stop, so reading ends there and
                // the stops found so far are kept.
                usize open = FindTopLevel(body, p, "{");
                if (open >= body.Size())
                    break;
                StringView stops = Slice(body, p, open);
                usize close = FindTopLevel(body, open + 1, "}");
                StringView block = Slice(body, open + 1, close);
                p = close < body.Size() ? close + 1 : body.Size();
                usize start = 0;
                // The comparison includes the size so that the part after the last comma is read.
                // For "from, to" start takes the values 0, 5 and 9, and 9 ends the loop.
                while (start <= stops.Size())
                {
                    usize comma = start;
                    while (comma < stops.Size() && stops.Data()[comma] != ',')
                        ++comma;
                    StringView part = Slice(stops, start, comma).Trim();
                    start = comma + 1;
                    f32 offset = 0.0f;
                    // A part that is not an offset is left out without a report; the other offsets
                    // of the same list still count.
                    if (ParseKeyframeOffset(part, offset))
                    {
                        KeyframeStop& stop = rule.stops.PushBack(KeyframeStop{});
                        stop.offset = offset;
                        // The block is parsed again for each offset, so a problem inside it is
                        // reported once for each.
                        stop.declarations = ParseDeclarationBlock(context, block);
                    }
                }
            }
            sheet.AddKeyframes(static_cast<KeyframesRule&&>(rule));
        }

        // url( and ) unwrapped and trimmed, then one pair of equal quotes.
        StringView UnwrapUrl(StringView value, usize minimum)
        {
            if (value.Size() >= minimum && StartsWith(value, "url(") && value.EndsWith(")"))
                value = Slice(value, 4, value.Size() - 1).Trim();
            return Unquote(value);
        }

        // Collects a font face from the four names it knows and ignores the rest. Declarations are
        // applied in order, so a later readable one replaces an earlier one.
        void ParseFontFaceBlock(StyleParseContext& context, StyleSheet& sheet, StringView body)
        {
            FontFaceRule rule;
            for (const SheetDeclaration& d : ParseDeclarationBlock(context, body))
            {
                StringView value = StringView(d.value).Trim();
                StringView name = d.name;
                if (name == "font-family")
                {
                    if (value.Size() > 1 && (value.Data()[0] == '"' || value.Data()[0] == '\'') &&
                        value.Data()[value.Size() - 1] == value.Data()[0])
                        rule.family = Slice(value, 1, value.Size() - 1).Trim();
                    else
                        rule.family = value;
                }
                else if (name == "src")
                {
                    // Only the first source counts: the value is cut after the first closing
                    // parenthesis or before the first comma. A src of url(a.ttf)
                    // format("truetype"), url(b.ttf) therefore gives a.ttf.
                    usize end = value.Size();
                    for (usize i = 0; i < value.Size(); ++i)
                    {
                        if (value.Data()[i] == ')')
                        {
                            end = i + 1;
                            break;
                        }
                        if (value.Data()[i] == ',')
                        {
                            end = i;
                            break;
                        }
                    }
                    StringView first = Slice(value, 0, end).Trim();
                    if (first.Size() > 4 && StartsWith(first, "url(") && first.EndsWith(")"))
                        first = Slice(first, 4, first.Size() - 1).Trim();
                    rule.source = Unquote(first);
                }
                else if (name == "font-weight")
                {
                    f64 weight = 0.0;
                    // "bold" is 700, and a number from 1 to 1000 is cut to a whole one, so 450.7
                    // becomes 450. For anything else the weight stays as it was.
                    if (value == "bold")
                        rule.weight = 700;
                    else if (!value.IsEmpty() && core::ParseDouble(value.begin(), value.end(), weight) &&
                             weight >= 1.0 && weight <= 1000.0)
                        rule.weight = static_cast<u16>(weight);
                }
                else if (name == "font-style")
                {
                    // The prefix test lets "oblique 10deg" count as italic as well.
                    rule.italic = (value == "italic" || StartsWith(value, "oblique")) ? 1 : 0;
                }
            }
            // A face without a family or a source is dropped without a report.
            if (!rule.family.IsEmpty() && !rule.source.IsEmpty())
                sheet.AddFontFace(static_cast<FontFaceRule&&>(rule));
        }

        // Sign, digits, optionally a full stop and digits; what follows is ignored.
        bool ReadLeadingNumber(StringView token, f32& out)
        {
            // Reads "-12.5em" as -12.5 and ".5" as 0.5. Without a single digit it returns false
            // and leaves out untouched.
            usize i = 0;
            bool negative = false;
            if (i < token.Size() && (token.Data()[i] == '+' || token.Data()[i] == '-'))
                negative = token.Data()[i++] == '-';
            bool digits = false;
            f64 value = 0.0;
            while (i < token.Size() && IsDigit(token.Data()[i]))
            {
                value = value * 10.0 + (token.Data()[i++] - '0');
                digits = true;
            }
            if (i < token.Size() && token.Data()[i] == '.')
            {
                ++i;
                // The weight of the next decimal digit: 0.1, then 0.01 and so on.
                f64 scale = 0.1;
                while (i < token.Size() && IsDigit(token.Data()[i]))
                {
                    value += (token.Data()[i++] - '0') * scale;
                    scale *= 0.1;
                    digits = true;
                }
            }
            if (!digits)
                return false;
            out = static_cast<f32>(negative ? -value : value);
            return true;
        }

        // Reads src as the image and each other declaration as a frame whose name is the property
        // name: "coin: 0px 32px 16px 16px" is the frame coin with x 0, y 32, width 16 and height
        // 16.
        void ParseSpriteSheetBlock(StyleParseContext& context, StyleSheet& sheet, StringView name, StringView body)
        {
            SpriteSheetRule rule;
            rule.name = name;
            for (const SheetDeclaration& d : ParseDeclarationBlock(context, body))
            {
                StringView value = StringView(d.value).Trim();
                if (StringView(d.name) == "src")
                {
                    rule.image = UnwrapUrl(value, 6);
                    continue;
                }
                f32 numbers[4] = {};
                u32 count = 0;
                usize i = 0;
                // Stopping at four keeps numbers[count] in range; further tokens are ignored.
                while (i < value.Size() && count < 4)
                {
                    if (value.Data()[i] == ' ')
                    {
                        ++i;
                        continue;
                    }
                    usize end = i;
                    while (end < value.Size() && value.Data()[end] != ' ')
                        ++end;
                    StringView token = Slice(value, i, end);
                    i = end;
                    if (token.Size() > 2 && token.EndsWith("px"))
                        token = DropLast(token, 2);
                    token = token.Trim();
                    // The count advances only for a number, so an unreadable token is passed over
                    // and its place is filled by the next.
                    if (ReadLeadingNumber(token, numbers[count]))
                        ++count;
                }
                // A frame needs all four numbers; with fewer it is dropped without a report.
                if (count == 4)
                    rule.frames.PushBack(SpriteFrame{d.name, numbers[0], numbers[1], numbers[2], numbers[3]});
            }
            if (!rule.image.IsEmpty())
                sheet.AddSpriteSheet(static_cast<SpriteSheetRule&&>(rule));
        }

        // A prefix test, so "@media(...)" is accepted without a space.
        bool IsMediaRule(StringView head) { return head.Size() > 5 && StartsWith(head, "@media"); }
        bool IsKeyframesRule(StringView head) { return head.Size() > 9 && StartsWith(head, "@keyframes"); }

        // Reads a run of rules and at-rules, calling itself for the body of each @media. The range
        // must lie within context.text. Rules made here get media as their condition, and depth
        // tells how many @media blocks surround them. Each turn moves p forward past what it
        // handled, so malformed text cannot stall the loop.
        void ParseStyleBlock(StyleSheet& sheet, StyleParseContext& context, StringView range,
                             const MediaQueryList& media, u32 depth)
        {
            usize p = 0;
            while (true)
            {
                while (p < range.Size() && IsBlank(range.Data()[p]))
                    ++p;
                if (p >= range.Size())
                    return;
                if (range.Data()[p] == '@')
                {
                    // Which of the two comes first tells a statement such as @import from an
                    // at-rule with a block.
                    usize term = FindTopLevel(range, p, "{;");
                    if (term >= range.Size())
                        return;
                    StringView head = Slice(range, p, term).Trim();
                    if (range.Data()[term] == ';')
                    {
                        StringView target;
                        if (head.Size() > 7 && StartsWith(head, "@import"))
                            target = ParseImportTarget(Tail(head, 7));
                        // An @import with no readable target gets the same report as an unknown
                        // statement.
                        if (!target.IsEmpty())
                            sheet.AddImport(target);
                        else
                            context.Report(head, WideString::Format("an at-rule it does not read: {}", head));
                        p = term + 1;
                        continue;
                    }
                    // An @media body contains blocks of its own, so braces must be counted; a
                    // search for the first "}" would stop at the end of the first inner rule.
                    usize close = MatchBrace(range, term + 1);
                    StringView body = Slice(range, term + 1, close);
                    // Set before the kind is known, so an at-rule that is unknown or too deep is
                    // passed over with its whole body.
                    p = close < range.Size() ? close + 1 : range.Size();
                    // Tested ahead of the recursive branch, which would otherwise take it.
                    if (IsMediaRule(head) && depth >= kMaxMediaDepth)
                        context.Report(head, WideString::Format("@media nested more than {} deep", kMaxMediaDepth));
                    else if (IsMediaRule(head))
                    {
                        MediaQueryList inner(Tail(head, 6).Trim());
                        ParseStyleBlock(sheet, context, body, inner, depth + 1);
                    }
                    else if (IsKeyframesRule(head))
                        ParseKeyframesBlock(context, sheet, Tail(head, 10).Trim(), body);
                    else if (head == "@font-face")
                        ParseFontFaceBlock(context, sheet, body);
                    else if (head.Size() > 13 && StartsWith(head, "@spritesheet "))
                        ParseSpriteSheetBlock(context, sheet, Tail(head, 13).Trim(), body);
                    else
                        context.Report(head, WideString::Format("an at-rule it does not read: {}", head));
                    continue;
                }
                // A "}" is sought as well, so that a stray one is caught before the next rule and
                // does not become part of its selector.
                usize brace = FindTopLevel(range, p, "{}");
                if (brace < range.Size() && range.Data()[brace] == '{')
                {
                    StringView selectors = Slice(range, p, brace);
                    core::Array<ParseProblem> bodyProblems;
                    core::Array<ParseProblem>* const problems = context.problems;
                    // Problems in the body are collected apart so that AddStyleRules can repeat
                    // them for each selector. If the caller wants none, the pointer stays null and
                    // nothing is collected.
                    context.problems = problems != nullptr ? &bodyProblems : nullptr;
                    core::Array<SheetDeclaration> merged;
                    const usize close = ParseDeclarations(context, range, brace + 1, true, merged, true);
                    // Restored before the next report, which must go to the caller's list and not
                    // to the body's.
                    context.problems = problems;
                    // The rule is still added with the declarations read up to the end of the
                    // text.
                    if (close >= range.Size())
                        context.Report(selectors, WideString::Format("the rule for {} is not closed", selectors.Trim()));
                    AddStyleRules(context, sheet, context.LineOf(selectors), selectors, merged, bodyProblems, media);
                    if (close >= range.Size())
                        return;
                    p = close + 1;
                    continue;
                }
                // Covers the text before an unmatched "}" or the end of the range. The brace
                // itself is stepped over and reading goes on behind it.
                StringView stray = Slice(range, p, brace);
                context.Report(stray, WideString::Format("text with no rule block: {}", stray.Trim()));
                if (brace >= range.Size())
                    return;
                p = brace + 1;
            }
        }
    } // namespace

    // Turns "from", "to" or a percentage into a fraction: "12.5%" gives 0.125 and "to" gives 1.
    // There is no clamping, so "150%" gives 1.5, and a sign is refused. On failure offset is left
    // untouched.
    bool ParseKeyframeOffset(StringView text, f32& offset)
    {
        if (text == "from")
        {
            offset = 0.0f;
            return true;
        }
        if (text == "to")
        {
            offset = 1.0f;
            return true;
        }
        if (text.IsEmpty())
            return false;
        // The percent sign is optional: "50" and "50%" both give 0.5.
        if (text.EndsWith("%"))
            text = DropLast(text, 1);
        if (text.IsEmpty())
            return false;
        f32 value = 0.0f;
        f32 scale = 1.0f;
        bool fraction = false;
        bool digits = false;
        for (char c : text)
        {
            if (c == '.')
            {
                fraction = true;
                continue;
            }
            if (!IsDigit(c))
                return false;
            digits = true;
            if (!fraction)
                value = value * 10.0f + static_cast<f32>(c - '0');
            else
            {
                // Each decimal digit weighs a tenth of the one before: in "12.5" the 5 adds 0.5 to
                // 12.
                scale *= 0.1f;
                value += static_cast<f32>(c - '0') * scale;
            }
        }
        // Refuses a text made only of full stops, which passes the loop without a digit.
        if (!digits)
            return false;
        offset = value * 0.01f;
        return true;
    }

    StyleSheet StyleSheet::Parse(StringView text, StringView sourceName, core::Array<ParseProblem>* problems)
    {
        // Must live until parsing ends, since the context and every view cut from it point into
        // this copy.
        WideString copy = StripStyleComments(text);
        StyleSheet sheet;
        sheet.SetSourceName(sourceName);
        StyleParseContext context;
        context.text = copy;
        context.problems = problems;
        context.lineStarts.PushBack(0);
        // Each line after the first begins just behind a line feed. After a final line feed the
        // remaining length is 0, memchr finds nothing and the loop ends.
        for (const char* at = copy.Data(), *end = copy.Data() + copy.Size();
             (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<usize>(end - at)))) != nullptr;)
        {
            ++at;
            context.lineStarts.PushBack(static_cast<u64>(at - copy.Data()));
        }
        // Each rule set opens a brace, so the braces bound the rules of one-selector lists (and the
        // count never exceeds the bytes read).
        usize braces = 0;
        for (const char* at = copy.Data(), *end = copy.Data() + copy.Size();
             (at = static_cast<const char*>(std::memchr(at, '{', static_cast<usize>(end - at)))) != nullptr; ++at)
            ++braces;
        // Room only, not a limit: "a, b {}" makes two rules from one brace, and the array then
        // grows as usual.
        sheet.m_rules.Reserve(braces);
        ParseStyleBlock(sheet, context, context.text, MediaQueryList(), 0);
        return sheet;
    }
} // namespace gui
