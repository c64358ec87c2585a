/*
 * Turns bracket-tagged text into a flat list of styled spans, and spans back into plain text. The
 * parser walks the source once, gathering literal bytes as pending text and keeping a stack of
 * open tags, where each entry holds the full style in force inside it. Pending text takes the
 * style on top of the stack, so it is flushed into a span before that stack changes. A tag that
 * can't be used stays in the text as written and leaves a message with its offset; parsing then
 * goes on.
 */
#include "Fonts/RichText.h"

#include "Core/Text/NumberText.h"
#include "GuiValues/ValueParsers.h"

namespace fonts
{
    namespace
    {
        // Styles open at once. Each open tag holds a copy of its style (some 300 bytes for a tag of
        // three characters), so a text of nothing but opening tags would otherwise cost a hundred
        // times its length; a tag past this depth stays in the text, with a message.
        constexpr usize kMaxOpenTags = 4096;

        // The range 9 to 13 is tab, line feed, vertical tab, form feed and carriage return. Bytes
        // of multi-byte UTF-8 characters never match, whether char is signed or not.
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // The result is a view into the same storage, so it lives no longer than the text given.
        // Text of blanks alone comes back empty: the first loop brings a up to b and the second
        // has nothing to do.
        core::StringView Trim(core::StringView text, bool (*blank)(char))
        {
            usize a = 0, b = text.Size();
            while (a < b && blank(text[a]))
                ++a;
            while (b > a && blank(text[b - 1]))
                --b;
            return core::StringView(text.Data() + a, b - a);
        }

        bool IsTokenBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        bool SameColor(const core::Color& a, const core::Color& b) { return core::Color::Equals(a, b); }

        // The whole text as a decimal number.
        std::optional<f64> WholeNumber(core::StringView text)
        {
            f64 value = 0.0;
            if (text.IsEmpty() || !core::ParseDouble(text.begin(), text.end(), value))
                return std::nullopt;
            return value;
        }
    } // namespace

    bool operator==(const TextEffects& a, const TextEffects& b)
    {
        return a.outlineWidth == b.outlineWidth && SameColor(a.outlineColor, b.outlineColor) && a.shadowOffsetX == b.shadowOffsetX &&
               a.shadowOffsetY == b.shadowOffsetY && a.shadowBlur == b.shadowBlur && SameColor(a.shadowColor, b.shadowColor) &&
               a.glowRadius == b.glowRadius && SameColor(a.glowColor, b.glowColor);
    }

    // Tells FlushText whether new text may join the last span, so the text itself is not compared.
    // An icon matches nothing, not even an equal icon, which keeps each one a span of its own.
    // Family, size and colour count only when their flag is set, since an unset one has no
    // meaning.
    bool TextSpan::SameStyle(const TextSpan& o) const
    {
        if (HasIcon() || o.HasIcon())
            return false;
        if (hasFamily != o.hasFamily || (hasFamily && core::StringView(family) != core::StringView(o.family)))
            return false;
        if (hasSize != o.hasSize || (hasSize && size != o.size))
            return false;
        if (hasColor != o.hasColor || (hasColor && !SameColor(color, o.color)))
            return false;
        return bold == o.bold && italic == o.italic && underline == o.underline && core::StringView(link) == core::StringView(o.link) &&
               effects == o.effects &&
               outlineWidth == o.outlineWidth && SameColor(outlineColor, o.outlineColor) && shadowOffsetX == o.shadowOffsetX &&
               shadowOffsetY == o.shadowOffsetY && shadowBlur == o.shadowBlur && SameColor(shadowColor, o.shadowColor) &&
               glowRadius == o.glowRadius && SameColor(glowColor, o.glowColor);
    }

    // Each effect is replaced as a whole group or not at all: a span with only the glow bit keeps
    // the outline and shadow of the base, while one with the outline bit takes both its width and
    // its colour from the span.
    TextEffects TextSpan::ApplyEffects(const TextEffects& base) const
    {
        TextEffects e = base;
        if (effects & kEffectOutline)
        {
            e.outlineWidth = outlineWidth;
            e.outlineColor = outlineColor;
        }
        if (effects & kEffectShadow)
        {
            e.shadowOffsetX = shadowOffsetX;
            e.shadowOffsetY = shadowOffsetY;
            e.shadowBlur = shadowBlur;
            e.shadowColor = shadowColor;
        }
        if (effects & kEffectGlow)
        {
            e.glowRadius = glowRadius;
            e.glowColor = glowColor;
        }
        return e;
    }

    RichTextParser::RichTextParser(core::StringView source, const ColorResolver* resolver) : m_source(source), m_resolver(resolver) {}

    // Tags still open at the end of the text need no close and give no message. The spans and
    // messages are moved out and the stack is not cleared, so a parser serves one call.
    RichTextResult RichTextParser::Parse()
    {
        usize n = m_source.Size();
        for (usize i = 0; i < n;)
        {
            char c = m_source[i];
            if (c != '[')
            {
                m_pending.Append(&m_source.Data()[i], 1);
                ++i;
                continue;
            }
            // A doubled bracket is one literal bracket, and what follows is plain text: "[[b]"
            // comes out as "[b]", because the scan resumes at the b and a lone ']' has no meaning
            // here.
            if (i + 1 < n && m_source[i + 1] == '[')
            {
                m_pending.Append("[", 1);
                i += 2;
                continue;
            }
            // The search for ']' also stops at another '[', so a stray bracket can't swallow a
            // later tag. In "a [ b [i]x" the bracket at offset 2 is reported and kept as text, and
            // the [i] at offset 6 still opens.
            usize q = i + 1;
            while (q < n && m_source[q] != ']' && m_source[q] != '[')
                ++q;
            if (q >= n || m_source[q] == '[')
            {
                Fail("an unclosed '[' (write \"[[\" for a literal bracket)", i);
                m_pending.Append("[", 1);
                ++i;
                continue;
            }
            // For "[b]" at offset 0, q is 2: the handler gets the one byte between the brackets,
            // and a refusal puts all three bytes back into the text.
            if (!HandleTag(m_source.SubStr(i + 1, q - i - 1), i))
                m_pending.Append(m_source.SubStr(i, q - i + 1));
            i = q + 1;
        }
        // Text after the last tag is still pending here and would be lost without this.
        FlushText();
        RichTextResult result;
        result.spans = std::move(m_spans);
        result.messages = std::move(m_messages);
        return result;
    }

    // The result is false in every case, so a handler can report and refuse a tag in one return
    // statement. The offset is that of the tag's opening bracket in the source.
    bool RichTextParser::Fail(const char* message, u64 offset)
    {
        RichTextMessage& m = m_messages.EmplaceBack();
        m.offset = offset;
        m.message = core::StringView(message);
        return false;
    }

    // Open tags keep family and link apart from their style, so the two are put back here, when a
    // span is really made, rather than copied at each nested tag.
    TextSpan RichTextParser::CurrentStyle() const
    {
        if (m_stack.IsEmpty())
            return TextSpan();
        const OpenTag& top = m_stack.Back();
        TextSpan style = top.style;
        style.family = top.family;
        style.link = top.link;
        return style;
    }

    // Call this before pushing or popping a tag, as the pending text belongs to the style on the
    // stack at this moment. Neighbours of equal style merge: "a[b][/b]b" gives the single span
    // "ab", since the empty pair leaves no text between them.
    void RichTextParser::FlushText()
    {
        if (m_pending.IsEmpty())
            return;
        TextSpan style = CurrentStyle();
        if (!m_spans.IsEmpty() && m_spans.Back().SameStyle(style))
            m_spans.Back().text.Append(core::StringView(m_pending));
        else
        {
            style.text = std::move(m_pending);
            m_spans.PushBack(std::move(style));
        }
        // The append branch leaves the text in place, so without this reset it would be added
        // again by the next flush.
        m_pending = core::WideString();
    }

    // Text starting with '#' goes straight to the parser. Any other name is put to the resolver
    // first, so it can override a name the parser knows. A leading '$' is dropped for the resolver
    // only: "$accent" is looked up as "accent", and if that finds nothing the parser gets
    // "$accent".
    std::optional<core::Color> RichTextParser::ResolveColor(core::StringView text) const
    {
        if (text.IsEmpty())
            return std::nullopt;
        if (text[0] != '#' && m_resolver != nullptr && !m_resolver->IsEmpty())
        {
            core::StringView name = text[0] == '$' ? text.SubStr(1, text.Size() - 1) : text;
            if (std::optional<core::Color> c = (*m_resolver)(name))
                return c;
        }
        return gui::ParseColor(text);
    }

    // The value is up to three numbers followed by at most one colour, parted by spaces. The style
    // is written only once everything has been checked. For a shadow, "2 3 #000000" gives offsets
    // 2 and 3, a blur of 0 and the colour named.
    bool RichTextParser::ParseTextEffect(core::StringView name, core::StringView value, TextSpan& style) const
    {
        f64 numbers[3] = {};
        u32 count = 0;
        std::optional<core::Color> color;
        usize i = 0;
        while (i < value.Size())
        {
            while (i < value.Size() && value[i] == ' ')
                ++i;
            usize start = i;
            while (i < value.Size() && value[i] != ' ')
                ++i;
            if (i == start)
                break;
            core::StringView token = Trim(value.SubStr(start, i - start), IsTokenBlank);
            // The colour has to be last, so any token after it refuses the whole value.
            if (color)
                return false;
            if (std::optional<f64> number = WholeNumber(token))
            {
                if (count == 3)
                    return false;
                numbers[count++] = *number;
                continue;
            }
            color = ResolveColor(token);
            if (!color)
                return false;
        }
        if (name == core::StringView("outline"))
        {
            // Written as a negated comparison so that a NaN is refused along with negative widths.
            if (count != 1 || !(numbers[0] >= 0.0))
                return false;
            style.outlineWidth = static_cast<f32>(numbers[0]);
            style.outlineColor = color ? *color : core::Color(0, 0, 0, 1);
            style.effects |= kEffectOutline;
            return true;
        }
        if (name == core::StringView("shadow"))
        {
            // The blur may be left out but not be negative; the offsets have no sign check, as a
            // shadow may fall to either side.
            if (count < 2 || (count == 3 && !(numbers[2] >= 0.0)))
                return false;
            style.shadowOffsetX = static_cast<f32>(numbers[0]);
            style.shadowOffsetY = static_cast<f32>(numbers[1]);
            style.shadowBlur = count == 3 ? static_cast<f32>(numbers[2]) : 0.0f;
            style.shadowColor = color ? *color : core::Color(0, 0, 0, 0.5f);
            style.effects |= kEffectShadow;
            return true;
        }
        // Reached for glow alone, because HandleTag passes just the three effect names.
        if (count != 1 || !(numbers[0] >= 0.0))
            return false;
        style.glowRadius = static_cast<f32>(numbers[0]);
        style.glowColor = color ? *color : core::Color(1, 1, 1, 1);
        style.effects |= kEffectGlow;
        return true;
    }

    // True means the tag was used up, false that the caller must keep it as text. Changes are made
    // to a copy of the enclosing style, which is pushed only at the end, so a refused tag leaves
    // the stack as it was.
    bool RichTextParser::HandleTag(core::StringView content, u64 offset)
    {
        if (!content.IsEmpty() && content[0] == '/')
            return CloseTag(Trim(content.SubStr(1, content.Size() - 1), IsBlank), offset);
        usize eq = content.Size();
        // Only the first '=' splits the tag, so a value may hold more of them: "link=a=b" has the
        // value "a=b".
        for (usize i = 0; i < content.Size(); ++i)
            if (content[i] == '=')
            {
                eq = i;
                break;
            }
        // An '=' with nothing after it still counts as a value, so "[b=]" is refused.
        bool hasValue = eq < content.Size();
        core::StringView name = Trim(content.SubStr(0, eq), IsBlank);
        core::StringView value = hasValue ? Trim(content.SubStr(eq + 1, content.Size() - eq - 1), IsBlank) : core::StringView();
        // The enclosing style without its strings; family and link stay views into the source.
        TextSpan style = m_stack.IsEmpty() ? TextSpan() : m_stack.Back().style;
        core::StringView family = m_stack.IsEmpty() ? core::StringView() : m_stack.Back().family;
        core::StringView link = m_stack.IsEmpty() ? core::StringView() : m_stack.Back().link;
        if (name == core::StringView("b") || name == core::StringView("i") || name == core::StringView("u"))
        {
            if (hasValue)
                return Fail("[b], [i] and [u] take no value", offset);
            (name[0] == 'b' ? style.bold : name[0] == 'i' ? style.italic : style.underline) = true;
        }
        else if (name == core::StringView("color"))
        {
            std::optional<core::Color> c = ResolveColor(value);
            if (!c)
                return Fail("[color=] takes #rrggbb, #rrggbbaa or a colour name", offset);
            style.hasColor = true;
            style.color = *c;
        }
        else if (name == core::StringView("size"))
        {
            std::optional<f64> size = WholeNumber(value);
            if (!size || !(*size > 0.0) || static_cast<f32>(*size) > 3.0e38f)
                return Fail("[size=] takes a positive number", offset);
            style.hasSize = true;
            style.size = static_cast<f32>(*size);
        }
        else if (name == core::StringView("font"))
        {
            if (value.IsEmpty())
                return Fail("[font=] takes a family name", offset);
            style.hasFamily = true;
            family = value;
        }
        else if (name == core::StringView("link"))
        {
            if (value.IsEmpty())
                return Fail("[link=] takes an id", offset);
            link = value;
        }
        else if (name == core::StringView("outline") || name == core::StringView("shadow") || name == core::StringView("glow"))
        {
            if (!ParseTextEffect(name, value, style))
                return Fail(name[0] == 'o'   ? "[outline=] takes a width and a colour"
                            : name[0] == 's' ? "[shadow=] takes x and y offsets, a blur and a colour"
                                             : "[glow=] takes a radius and a colour",
                            offset);
        }
        else if (name == core::StringView("icon"))
        {
            if (value.IsEmpty())
                return Fail("[icon=] takes an image path", offset);
            // The text before the icon has to become a span first, or it would end up after the
            // icon. The icon takes the current style, link included, and opens nothing, so it
            // needs no close and doesn't count towards the depth limit.
            FlushText();
            TextSpan icon = CurrentStyle();
            icon.image = value;
            m_spans.PushBack(std::move(icon));
            return true;
        }
        else
            return Fail("an unknown tag", offset);
        if (m_stack.Size() >= kMaxOpenTags)
            return Fail("tags nest deeper than 4096", offset);
        FlushText();
        OpenTag& tag = m_stack.EmplaceBack();
        tag.name = name;
        tag.style = std::move(style);
        tag.family = family;
        tag.link = link;
        return true;
    }

    // Looks from the innermost tag outwards for the name, and closes everything opened inside the
    // match too. An empty name, from "[/]", closes just the innermost tag.
    bool RichTextParser::CloseTag(core::StringView name, u64 offset)
    {
        if (m_stack.IsEmpty())
            return Fail("a close with nothing open", offset);
        if (name.IsEmpty())
        {
            FlushText();
            m_stack.PopBack();
            return true;
        }
        for (usize i = m_stack.Size(); i > 0; --i)
        {
            if (core::StringView(m_stack[i - 1].name) != name)
                continue;
            // The message is only a notice and its result is ignored, as the close still takes
            // effect. In "[b][i]x[/b]" the match is at i = 1 with two tags open: x is flushed as
            // bold italic, then both are popped.
            if (i != m_stack.Size())
                Fail("closes tags opened inside it", offset);
            FlushText();
            while (m_stack.Size() >= i)
                m_stack.PopBack();
            return true;
        }
        return Fail("a close that matches no open tag", offset);
    }

    // Brackets have no meaning here and no messages arise. Empty text gives no spans rather than
    // one empty span.
    RichTextResult PlainTextSpans(core::StringView text)
    {
        RichTextResult result;
        if (!text.IsEmpty())
        {
            // One span: a block of exactly one (a span is large; the usual first block holds eight).
            result.spans.Reserve(1);
            TextSpan& span = result.spans.EmplaceBack();
            span.text = text;
        }
        return result;
    }

    core::WideString SpansPlainText(const core::Array<TextSpan>& spans) { return SpansPlainText(spans.AsSpan()); }

    core::WideString SpansPlainText(core::Span<const TextSpan> spans)
    {
        core::WideString out;
        for (const TextSpan& s : spans)
        {
            // An icon stands in the plain text as one character of three UTF-8 bytes, U+FFFC, so
            // byte offsets after it move on by three.
            if (s.HasIcon())
                out.Append("\xEF\xBF\xBC", 3);
            else
                out.Append(core::StringView(s.text));
        }
        return out;
    }
} // namespace fonts
