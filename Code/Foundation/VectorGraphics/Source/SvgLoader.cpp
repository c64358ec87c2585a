// The SVG loader: a small forgiving scanner for a fixed subset of SVG that works directly on the
// bytes of the text. It decodes no references and knows no namespaces; what it does not
// understand it skips. Only a missing root and nesting beyond kMaxSvgDepth fail the parse.

#include "SvgScan.h"

namespace vg
{
    using core::ErrorCode;
    using core::StringView;
    using core::WideString;

    namespace
    {
        using AttributeMap = core::HashMap<WideString, WideString>;

        // The presentation state inherited from an element by its children while reading.
        struct SvgStyle
        {
            // The root starts from these values: an opaque black fill, no stroke and a width of 1.
            // An empty optional means no fill or no stroke at all, which is not the same as black.
            std::optional<Color> fill = Color(0.0f, 0.0f, 0.0f, 1.0f);
            // The id from a fill written url(#id), kept without looking it up, so the gradient may
            // come later in the text than the shape using it. It is empty when the fill is a plain
            // colour or none.
            WideString fillRef;
            std::optional<Color> stroke;
            f32 strokeWidth = 1.0f;
            LineCap lineCap = LineCap::Butt;
            LineJoin lineJoin = LineJoin::Miter;
        };

        // The '/' belongs here so that <rect/> yields the name "rect". After the '<' of an end tag
        // it makes the name empty, which matches no element.
        bool IsNameEnd(char c) { return svg::IsWhitespace(c) || c == '>' || c == '/'; }

        // The number of the leading run of digits, '.', '+' and '-'; units and '%' after it are
        // ignored, and so is an exponent.
        std::optional<f32> ParseNumberPrefix(StringView value)
        {
            // For "12.5px" the loop stops at the 'p' with end at 4, so "12.5" is parsed. An empty
            // value, "px" or a value with leading whitespace leaves end at 0 and gives nullopt.
            usize end = 0;
            while (end < value.Size() &&
                   (svg::IsDigit(value[end]) || value[end] == '.' || value[end] == '+' || value[end] == '-'))
                ++end;
            f32 out = 0.0f;
            if (end == 0 || !ParseSvgFloat(value.SubStr(0, end), out))
                return std::nullopt;
            return out;
        }

        const WideString* Attribute(const AttributeMap& map, StringView name) { return map.Find(name); }

        // A missing attribute and one without a leading number both read as 0, so callers cannot
        // tell them from an explicit 0.
        f32 NumberAttribute(const AttributeMap& map, StringView name)
        {
            const WideString* value = Attribute(map, name);
            if (value == nullptr)
                return 0.0f;
            return ParseNumberPrefix(value->View()).value_or(0.0f);
        }

        // A number, divided by 100 when the value ends with '%'.
        f32 ParseNumberOrPercent(StringView value, f32 fallback)
        {
            std::optional<f32> number = ParseNumberPrefix(value);
            if (!number)
                return fallback;
            // Trailing blanks are passed over so that "50% " still counts as a percentage. It
            // gives 0.5, and so does a plain "0.5".
            usize last = value.Size();
            while (last > 0 && (value[last - 1] == ' ' || value[last - 1] == '\t'))
                --last;
            return last > 0 && value[last - 1] == '%' ? *number / 100.0f : *number;
        }

        f32 NumberOrPercentAttribute(const AttributeMap& map, StringView name, f32 fallback)
        {
            // The fallback stands in for a missing attribute as well as for one that has no
            // number. It is returned undivided, so callers pass a fraction such as 0.5.
            const WideString* value = Attribute(map, name);
            return value == nullptr ? fallback : ParseNumberOrPercent(value->View(), fallback);
        }

        // The id of a reference written url(#id).
        std::optional<WideString> ParseUrlReference(StringView value)
        {
            // Whitespace may stand before "url(" and after it, but then the '#' must follow, so a
            // quoted id is not recognised. In "url( #a )" the '#' is at 5, pos becomes 6 and end
            // stops at the space at 7, which gives "a".
            usize pos = 0;
            while (pos < value.Size() && svg::IsWhitespace(value[pos]))
                ++pos;
            if (pos + 4 > value.Size() || value.SubStr(pos, 4) != StringView("url("))
                return std::nullopt;
            pos += 4;
            while (pos < value.Size() && svg::IsWhitespace(value[pos]))
                ++pos;
            if (pos >= value.Size() || value[pos] != '#')
                return std::nullopt;
            ++pos;
            usize end = pos;
            while (end < value.Size() && value[end] != ')' && value[end] != ' ')
                ++end;
            // An empty id, as in url(#), is refused because an empty fillRef already means that
            // there is no reference.
            if (end == pos)
                return std::nullopt;
            return WideString(value.SubStr(pos, end - pos));
        }

        // Inheritance works by copying the parent's style and overwriting what the element's own
        // attributes set. A value that is not recognised leaves the inherited one in place, so a
        // misspelt colour does not fall back to black.
        SvgStyle ComputeSvgStyle(const SvgStyle& parent, const AttributeMap& map)
        {
            SvgStyle style = parent;
            if (const WideString* fill = Attribute(map, "fill"))
            {
                if (svg::EqualsIgnoreCase(fill->View(), "none"))
                {
                    // Both fields are cleared together; otherwise a child with fill="none" would
                    // still carry the gradient id of its group.
                    style.fill.reset();
                    style.fillRef.Clear();
                }
                else if (std::optional<WideString> id = ParseUrlReference(fill->View()))
                {
                    // The plain colour is set along with the reference, so that neither an
                    // inherited "none" nor an inherited colour remains beside the new id.
                    style.fill = Color(0.0f, 0.0f, 0.0f, 1.0f);
                    style.fillRef = static_cast<WideString&&>(*id);
                }
                else if (std::optional<Color> color = ParseSvgColor(fill->View()))
                {
                    // A plain colour replaces an inherited reference. Without the Clear, a red
                    // shape in a gradient-filled group would keep the gradient's id.
                    style.fill = *color;
                    style.fillRef.Clear();
                }
            }
            if (const WideString* stroke = Attribute(map, "stroke"))
            {
                if (svg::EqualsIgnoreCase(stroke->View(), "none"))
                    style.stroke.reset();
                else if (std::optional<Color> color = ParseSvgColor(stroke->View()))
                    style.stroke = *color;
            }
            if (const WideString* width = Attribute(map, "stroke-width"))
                if (std::optional<f32> number = ParseNumberPrefix(width->View()))
                    style.strokeWidth = *number;
            if (const WideString* cap = Attribute(map, "stroke-linecap"))
            {
                if (svg::EqualsIgnoreCase(cap->View(), "round"))
                    style.lineCap = LineCap::Round;
                else if (svg::EqualsIgnoreCase(cap->View(), "square"))
                    style.lineCap = LineCap::Square;
                else if (svg::EqualsIgnoreCase(cap->View(), "butt"))
                    style.lineCap = LineCap::Butt;
            }
            if (const WideString* join = Attribute(map, "stroke-linejoin"))
            {
                if (svg::EqualsIgnoreCase(join->View(), "round"))
                    style.lineJoin = LineJoin::Round;
                else if (svg::EqualsIgnoreCase(join->View(), "bevel"))
                    style.lineJoin = LineJoin::Bevel;
                else if (svg::EqualsIgnoreCase(join->View(), "miter"))
                    style.lineJoin = LineJoin::Miter;
            }
            return style;
        }

        // Adds character data to a text node: line breaks and tabs become one space (none at the
        // start or after a space), then the ends are trimmed of spaces.
        void AppendTextContent(StringView raw, WideString& text)
        {
            for (char c : raw)
            {
                // Only line breaks and tabs are folded; runs of ordinary spaces inside the text
                // stay as they are. A CR LF pair gives one space, because the second character
                // finds the space that the first one left.
                if (c == '\t' || c == '\n' || c == '\r')
                {
                    if (!text.IsEmpty() && text[text.Size() - 1] != ' ')
                        text.AppendChar(' ');
                }
                else
                {
                    text.AppendChar(c);
                }
            }
            usize first = 0;
            usize last = text.Size();
            while (first < last && text[first] == ' ')
                ++first;
            while (last > first && text[last - 1] == ' ')
                --last;
            if (first != 0 || last != text.Size())
            {
                // The trimmed string is built separately because the view refers to text itself,
                // which must not change while it is being read. With "\n  Hi\n" text holds two
                // spaces, "Hi" and a space, so first is 2, last is 4 and "Hi" remains.
                WideString trimmed(text.View().SubStr(first, last - first));
                text = static_cast<WideString&&>(trimmed);
            }
        }

        // Walks the text with one cursor, m_pos, that the methods share. ParseChildren and
        // ParseElement call each other to descend into groups, and the Skip methods pass over what
        // is not kept. Methods that read content expect the cursor right behind a start tag. Nodes
        // go into the list handed down by the caller, while gradients go straight into
        // m_picture.gradients, whatever their nesting.
        class SvgReader
        {
        public:
            SvgReader(StringView text, VectorPicture& picture) : m_text(text), m_picture(picture) {}

            // The steps depend on the cursor: FindStartTag leaves it behind the root's name,
            // ParseAttributes moves it behind the tag, and ParseChildren goes on from there. The
            // root's own style is what its children inherit. Whatever follows the root's end tag
            // is not read.
            ErrorCode Read()
            {
                if (!FindStartTag("svg"))
                    return ErrorCode::InvalidArgument;
                AttributeMap map;
                ParseAttributes(map);
                const SvgStyle root = ComputeSvgStyle(SvgStyle(), map);
                if (const WideString* width = Attribute(map, "width"))
                    m_picture.width = ParseNumberPrefix(width->View()).value_or(0.0f);
                if (const WideString* height = Attribute(map, "height"))
                    m_picture.height = ParseNumberPrefix(height->View()).value_or(0.0f);
                // The viewBox supplies the size only when both dimensions are zero; one given
                // dimension is enough to ignore it. For "0 0 24 16" the width becomes 24 and the
                // height 16.
                if (m_picture.width == 0.0f && m_picture.height == 0.0f)
                {
                    if (const WideString* viewBox = Attribute(map, "viewBox"))
                    {
                        const StringView box = viewBox->View();
                        usize pos = 0;
                        for (u32 i = 0; i < 4; ++i)
                        {
                            // The first two numbers are read just to move pos along. When a number
                            // cannot be read, pos stays in front of it and the remaining calls
                            // fail too, which leaves the later dimensions unchanged.
                            std::optional<f32> number = NextListNumber(box, pos);
                            if (number && i == 2)
                                m_picture.width = *number;
                            if (number && i == 3)
                                m_picture.height = *number;
                        }
                    }
                }
                return ParseChildren(m_picture.nodes, root, 0);
            }

        private:
            bool AtEnd() const { return m_pos >= m_text.Size(); }
            // The length is compared first, so that SubStr is not asked for characters beyond the
            // end of the text.
            bool Follows(StringView what) const
            {
                return m_pos + what.Size() <= m_text.Size() && m_text.SubStr(m_pos, what.Size()) == what;
            }

            void SkipWhitespace()
            {
                while (!AtEnd() && svg::IsWhitespace(m_text[m_pos]))
                    ++m_pos;
            }

            StringView ReadName()
            {
                const usize start = m_pos;
                while (!AtEnd() && !IsNameEnd(m_text[m_pos]))
                    ++m_pos;
                return m_text.SubStr(start, m_pos - start);
            }

            // On success the cursor is right behind the name, where ParseAttributes has to start.
            bool FindStartTag(StringView name)
            {
                while (m_pos < m_text.Size())
                {
                    if (m_text[m_pos] != '<')
                    {
                        ++m_pos;
                        continue;
                    }
                    const usize open = m_pos;
                    ++m_pos;
                    if (svg::EqualsIgnoreCase(ReadName(), name))
                        return true;
                    // The search resumes right behind the '<' and not behind the name, because a
                    // name may itself contain a '<'. In "<<svg" the first try reads the name
                    // "<svg" and fails, and the second finds the root.
                    m_pos = open + 1;
                }
                return false;
            }

            // Reads attributes up to the end of the start tag; true when it ended with "/>".
            bool ParseAttributes(AttributeMap& map)
            {
                // Each turn handles one attribute or the end of the tag. When the text runs out,
                // the tag counts as not closed by itself, and the callers' content loops then end
                // at once.
                for (;;)
                {
                    SkipWhitespace();
                    if (AtEnd())
                        return false;
                    if (m_text[m_pos] == '>')
                    {
                        ++m_pos;
                        return false;
                    }
                    if (m_text[m_pos] == '/')
                    {
                        ++m_pos;
                        if (!AtEnd() && m_text[m_pos] == '>')
                            ++m_pos;
                        return true;
                    }
                    const usize start = m_pos;
                    while (!AtEnd() && m_text[m_pos] != '=' && m_text[m_pos] != ' ' && m_text[m_pos] != '>')
                        ++m_pos;
                    const StringView name = m_text.SubStr(start, m_pos - start);
                    SkipWhitespace();
                    // An attribute without a value is dropped. In <rect hidden x="1"> the name
                    // "hidden" is followed by 'x' and not by '=', so the next turn starts at the
                    // 'x'.
                    if (AtEnd() || m_text[m_pos] != '=')
                        continue;
                    ++m_pos;
                    SkipWhitespace();
                    // Unquoted values are not stored. The next turn reads their characters as if
                    // they were an attribute name, which moves the cursor past them.
                    if (AtEnd() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
                        continue;
                    const char quote = m_text[m_pos++];
                    const usize valueStart = m_pos;
                    // Only the quote that opened the value closes it, so the other kind of quote,
                    // '>' and '/' may all occur inside. A value that is never closed runs to the
                    // end of the text.
                    while (!AtEnd() && m_text[m_pos] != quote)
                        ++m_pos;
                    const StringView value = m_text.SubStr(valueStart, m_pos - valueStart);
                    if (!AtEnd())
                        ++m_pos;
                    // If an attribute is repeated within a tag, the last one wins.
                    map.InsertOrAssign(WideString(name), WideString(value));
                }
            }

            // Reads the next number of a list and moves pos behind it. A sign or a second '.'
            // starts a new number, so "1-2" gives 1 and -2, and ".5.5" gives 0.5 twice. On failure
            // pos may have passed separators, but not the text that could not be read.
            static std::optional<f32> NextListNumber(StringView text, usize& pos)
            {
                while (pos < text.Size() && (svg::IsWhitespace(text[pos]) || text[pos] == ','))
                    ++pos;
                usize end = pos;
                if (end < text.Size() && (text[end] == '+' || text[end] == '-'))
                    ++end;
                while (end < text.Size() && svg::IsDigit(text[end]))
                    ++end;
                if (end < text.Size() && text[end] == '.')
                {
                    ++end;
                    while (end < text.Size() && svg::IsDigit(text[end]))
                        ++end;
                }
                f32 out = 0.0f;
                if (end == pos || !ParseSvgFloat(text.SubStr(pos, end - pos), out))
                    return std::nullopt;
                pos = end;
                return out;
            }

            // Comments, CDATA sections and processing instructions may contain '<' and '>' that
            // belong to no tag, so they are passed by searching for their own terminator. For
            // other input the cursor stays put and the result is false.
            bool SkipMarkupDeclaration()
            {
                auto skipPast = [this](StringView terminator) {
                    while (!AtEnd() && !Follows(terminator))
                        ++m_pos;
                    // With no terminator the rest of the text is swallowed, and the cursor ends
                    // exactly at the text's size.
                    m_pos = AtEnd() ? m_text.Size() : m_pos + terminator.Size();
                };
                if (Follows("<!--"))
                {
                    m_pos += 4;
                    skipPast("-->");
                    return true;
                }
                if (Follows("<![CDATA["))
                {
                    m_pos += 9;
                    skipPast("]]>");
                    return true;
                }
                if (Follows("<?"))
                {
                    // The opening is stepped over before the search so that it cannot share a
                    // character with the terminator. Otherwise the '?' in "<?>" would already
                    // match "?>".
                    m_pos += 2;
                    skipPast("?>");
                    return true;
                }
                return false;
            }

            // To just after the next '>' outside quotes; true when the tag closed itself.
            bool SkipTagEnd()
            {
                // Holds the open quote character, or 0 outside quotes. This keeps the '>' in a
                // value such as "x>y" from ending the tag.
                char quote = 0;
                while (!AtEnd())
                {
                    const char c = m_text[m_pos++];
                    if (quote != 0)
                    {
                        if (c == quote)
                            quote = 0;
                    }
                    else if (c == '"' || c == '\'')
                    {
                        quote = c;
                    }
                    else if (c == '>')
                    {
                        // The cursor is already behind the '>', so the character before the '>' is
                        // at m_pos - 2. For a text starting with "<a/>" m_pos is 4 and index 2
                        // holds the '/'.
                        return m_pos >= 2 && m_text[m_pos - 2] == '/';
                    }
                }
                return false;
            }

            // The content of an element whose start tag was just read, up to its matching end tag.
            void SkipContent()
            {
                // Counts open elements instead of recursing, so skipped content does not count
                // towards kMaxSvgDepth. Names are not compared. For "<b/><c></c></a>" the depth
                // stays 1 at <b/>, rises to 2 at <c>, falls to 1 at </c> and to 0 at </a>. The
                // matching end tag is consumed here, so no SkipEndTag may follow.
                usize depth = 1;
                while (!AtEnd() && depth > 0)
                {
                    if (m_text[m_pos] != '<')
                        ++m_pos;
                    else if (SkipMarkupDeclaration())
                        continue;
                    else if (Follows("</"))
                    {
                        SkipTagEnd();
                        --depth;
                    }
                    else if (!SkipTagEnd())
                        ++depth;
                }
            }

            // Consumes at least one character whenever text is left. ParseChildren and
            // ParseGradientStops rely on that to get past input they do not read.
            void SkipElement()
            {
                if (AtEnd() || SkipMarkupDeclaration())
                    return;
                if (m_text[m_pos] != '<')
                {
                    ++m_pos;
                    return;
                }
                if (Follows("</"))
                {
                    SkipTagEnd();
                    return;
                }
                if (!SkipTagEnd())
                    SkipContent();
            }

            // ParseChildren stops in front of an end tag, and this call then consumes it. The
            // tag's name is not checked, and nothing but whitespace is consumed when the end tag
            // is absent.
            void SkipEndTag()
            {
                SkipWhitespace();
                if (!Follows("</"))
                    return;
                while (!AtEnd() && m_text[m_pos] != '>')
                    ++m_pos;
                if (!AtEnd())
                    ++m_pos;
            }

            // Appends the elements found to list until an end tag or the end of the text, and
            // leaves that end tag for the caller. A missing end tag is therefore no error.
            ErrorCode ParseChildren(core::Array<SvgNode>& list, const SvgStyle& style, u32 depth)
            {
                // The root's children are at depth 0, and each nested <g> or <defs> adds one. The
                // limit bounds the recursion between this method and ParseElement.
                if (depth > kMaxSvgDepth)
                    return ErrorCode::OutOfRange;
                while (!AtEnd())
                {
                    SkipWhitespace();
                    if (AtEnd() || Follows("</"))
                        break;
                    // Character data between elements is dropped one character at a time.
                    if (m_text[m_pos] != '<')
                    {
                        ++m_pos;
                        continue;
                    }
                    const usize start = m_pos;
                    const ErrorCode code = ParseElement(list, style, depth);
                    // Too deep a nesting ends the whole parse, so it passes up through each level.
                    // Other errors concern a single element and are handled by skipping it.
                    if (code == ErrorCode::OutOfRange)
                        return code;
                    if (code != ErrorCode::Ok)
                    {
                        // ParseElement has already moved past the start tag, while SkipElement
                        // needs to see its '<' to find where the element ends. Comments take this
                        // path as well: their "name" matches no element, and SkipElement then
                        // recognises them from the start.
                        m_pos = start;
                        SkipElement();
                    }
                }
                return ErrorCode::Ok;
            }

            // Stores a gradient in the picture under its id and adds no node. The caller has read
            // the start tag, so the cursor is at the first stop unless the tag closed itself.
            void ReadGradient(const AttributeMap& map, bool radial, bool selfClosing)
            {
                SvgGradient gradient;
                gradient.radial = radial;
                if (radial)
                {
                    // The fallbacks are fractions, in line with percentages: "50%" and a missing
                    // cx both give 0.5.
                    gradient.cx = NumberOrPercentAttribute(map, "cx", 0.5f);
                    gradient.cy = NumberOrPercentAttribute(map, "cy", 0.5f);
                    gradient.r = NumberOrPercentAttribute(map, "r", 0.5f);
                }
                else
                {
                    gradient.x1 = NumberOrPercentAttribute(map, "x1", 0.0f);
                    gradient.y1 = NumberOrPercentAttribute(map, "y1", 0.0f);
                    gradient.x2 = NumberOrPercentAttribute(map, "x2", 1.0f);
                    gradient.y2 = NumberOrPercentAttribute(map, "y2", 0.0f);
                }
                if (const WideString* units = Attribute(map, "gradientUnits"))
                    gradient.userSpaceOnUse = svg::EqualsIgnoreCase(units->View(), "userSpaceOnUse");
                if (const WideString* spread = Attribute(map, "spreadMethod"))
                {
                    if (svg::EqualsIgnoreCase(spread->View(), "repeat"))
                        gradient.spread = GradientSpread::Repeat;
                    else if (svg::EqualsIgnoreCase(spread->View(), "reflect"))
                        gradient.spread = GradientSpread::Reflect;
                }
                // The stops are read even if the gradient has no id and is then dropped, because
                // the cursor has to get past its content and end tag.
                if (!selfClosing)
                    ParseGradientStops(gradient);
                // A gradient without an id could not be referenced, so it is not kept. If an id
                // occurs twice, the later gradient replaces the earlier one.
                if (const WideString* id = Attribute(map, "id"))
                    m_picture.gradients.InsertOrAssign(WideString(*id), static_cast<SvgGradient&&>(gradient));
            }

            // Overwrites color and opacity only where the style gives a value that can be parsed;
            // otherwise the caller's values stand.
            static void ParseStopStyle(StringView value, Color& color, f32& opacity)
            {
                auto trim = [](StringView s) {
                    usize first = 0;
                    usize last = s.Size();
                    while (first < last && (s[first] == ' ' || s[first] == '\t'))
                        ++first;
                    while (last > first && (s[last - 1] == ' ' || s[last - 1] == '\t'))
                        --last;
                    return s.SubStr(first, last - first);
                };
                // Splits at ';' and then at the first ':'. In "stop-color:red;stop-opacity:.5" the
                // first part ends at 14 with its colon at 10, and the second starts at 15. It ends
                // at 30, the size, so start becomes 31 and the loop stops.
                usize start = 0;
                while (start <= value.Size())
                {
                    usize end = start;
                    while (end < value.Size() && value[end] != ';')
                        ++end;
                    const StringView part = value.SubStr(start, end - start);
                    usize colon = 0;
                    while (colon < part.Size() && part[colon] != ':')
                        ++colon;
                    // A part without a colon is ignored, which covers the empty part behind a
                    // trailing ';'.
                    if (colon < part.Size())
                    {
                        const StringView name = trim(part.SubStr(0, colon));
                        const StringView text = trim(part.SubStr(colon + 1, part.Size() - colon - 1));
                        if (svg::EqualsIgnoreCase(name, "stop-color"))
                        {
                            if (std::optional<Color> parsed = ParseSvgColor(text))
                                color = *parsed;
                        }
                        else if (svg::EqualsIgnoreCase(name, "stop-opacity"))
                        {
                            if (std::optional<f32> number = ParseNumberPrefix(text))
                                opacity = *number;
                        }
                    }
                    start = end + 1;
                }
            }

            void ParseGradientStops(SvgGradient& gradient)
            {
                while (!AtEnd())
                {
                    SkipWhitespace();
                    if (AtEnd() || Follows("</"))
                        break;
                    if (m_text[m_pos] != '<')
                    {
                        ++m_pos;
                        continue;
                    }
                    const usize open = m_pos;
                    ++m_pos;
                    SkipWhitespace();
                    if (!svg::EqualsIgnoreCase(ReadName(), "stop"))
                    {
                        // Back to the '<', so that SkipElement passes over the whole element or
                        // comment and not just its name.
                        m_pos = open;
                        SkipElement();
                        continue;
                    }
                    AttributeMap map;
                    const bool selfClosing = ParseAttributes(map);
                    const f32 offset = NumberOrPercentAttribute(map, "offset", 0.0f);
                    Color color(0.0f, 0.0f, 0.0f, 1.0f);
                    f32 opacity = 1.0f;
                    if (const WideString* text = Attribute(map, "stop-color"))
                        if (std::optional<Color> parsed = ParseSvgColor(text->View()))
                            color = *parsed;
                    if (const WideString* text = Attribute(map, "stop-opacity"))
                        if (std::optional<f32> number = ParseNumberPrefix(text->View()))
                            opacity = *number;
                    // The style comes after the single attributes, so its values win when both are
                    // present.
                    if (const WideString* text = Attribute(map, "style"))
                        ParseStopStyle(text->View(), color, opacity);
                    // The opacity is multiplied in last, once attributes and style are settled. It
                    // scales the colour's own alpha, so an alpha of 0.5 with an opacity of 0.5
                    // gives 0.25.
                    color.a *= opacity;
                    gradient.stops.PushBack(GradientStop{offset, color});
                    // Children of a stop are not read, but its end tag must be consumed, or the
                    // loop would take it for the end of the gradient.
                    if (!selfClosing)
                        SkipContent();
                }
                // The loop stopped in front of the gradient's own end tag, which is consumed here
                // so that the caller's ParseChildren does not stop at it.
                SkipEndTag();
            }

            // Expects one of the names in kShapes, since the last branch takes whatever is not
            // matched before it for a polyline. It works from the attributes alone and does not
            // move the cursor.
            void ReadShape(SvgNode& node, StringView tag, const AttributeMap& map)
            {
                VGPath path;
                if (svg::EqualsIgnoreCase(tag, "path"))
                {
                    node.kind = SvgNodeKind::Path;
                    const WideString* d = Attribute(map, "d");
                    // Without usable path data the node keeps its kind but gets no path. It is
                    // still added to the list by ParseElement.
                    if (d == nullptr || ParsePathData(d->View(), path) != ErrorCode::Ok)
                        return;
                }
                else if (svg::EqualsIgnoreCase(tag, "rect"))
                {
                    node.kind = SvgNodeKind::Rect;
                    const f32 x = NumberAttribute(map, "x");
                    const f32 y = NumberAttribute(map, "y");
                    const f32 w = NumberAttribute(map, "width");
                    const f32 h = NumberAttribute(map, "height");
                    f32 rx = NumberAttribute(map, "rx");
                    f32 ry = NumberAttribute(map, "ry");
                    // A radius given for one axis serves for the other as well: rx="4" alone makes
                    // both 4, and so does ry="4" alone. Plain corners are drawn only when neither
                    // is positive.
                    if (ry == 0.0f)
                        ry = rx;
                    if (rx == 0.0f)
                        rx = ry;
                    if (rx > 0.0f || ry > 0.0f)
                    {
                        const f32 radii[4] = {rx, rx, rx, rx};
                        AddRoundedRect(path, Rectangle(x, y, w, h), radii);
                    }
                    else
                    {
                        path.MoveTo(x, y);
                        path.LineTo(x + w, y);
                        path.LineTo(x + w, y + h);
                        path.LineTo(x, y + h);
                        path.Close();
                    }
                }
                else if (svg::EqualsIgnoreCase(tag, "circle"))
                {
                    node.kind = SvgNodeKind::Circle;
                    AddCircle(path, Float2(NumberAttribute(map, "cx"), NumberAttribute(map, "cy")),
                              NumberAttribute(map, "r"));
                }
                else if (svg::EqualsIgnoreCase(tag, "ellipse"))
                {
                    node.kind = SvgNodeKind::Ellipse;
                    AddEllipse(path, Float2(NumberAttribute(map, "cx"), NumberAttribute(map, "cy")),
                               NumberAttribute(map, "rx"), NumberAttribute(map, "ry"));
                }
                else if (svg::EqualsIgnoreCase(tag, "line"))
                {
                    node.kind = SvgNodeKind::Line;
                    path.MoveTo(NumberAttribute(map, "x1"), NumberAttribute(map, "y1"));
                    path.LineTo(NumberAttribute(map, "x2"), NumberAttribute(map, "y2"));
                }
                else
                {
                    const bool polygon = svg::EqualsIgnoreCase(tag, "polygon");
                    node.kind = polygon ? SvgNodeKind::Polygon : SvgNodeKind::Polyline;
                    const WideString* points = Attribute(map, "points");
                    if (points == nullptr)
                        return;
                    const StringView list = points->View();
                    usize pos = 0;
                    bool first = true;
                    for (;;)
                    {
                        // The y is only tried after an x was found, so an unpaired last number is
                        // dropped. "10,20 30,40 50" gives a MoveTo(10, 20) and a LineTo(30, 40),
                        // then ends at the lone 50.
                        std::optional<f32> x = NextListNumber(list, pos);
                        std::optional<f32> y = x ? NextListNumber(list, pos) : std::nullopt;
                        if (!y)
                            break;
                        if (first)
                            path.MoveTo(*x, *y);
                        else
                            path.LineTo(*x, *y);
                        first = false;
                    }
                    // If no point was read, there is no subpath to close.
                    if (polygon && !first)
                        path.Close();
                }
                node.path = path.Finish();
            }

            // Reads one element from its '<' to behind its end tag and adds at most one node to
            // list. The node is appended as the last step, so an element that fails leaves nothing
            // behind in the list. On failure the cursor is somewhere inside the element, and the
            // caller must deal with that.
            ErrorCode ParseElement(core::Array<SvgNode>& list, const SvgStyle& parentStyle, u32 depth)
            {
                if (AtEnd() || m_text[m_pos] != '<')
                    return ErrorCode::InvalidArgument;
                ++m_pos;
                SkipWhitespace();
                const StringView tag = ReadName();
                AttributeMap map;
                const bool selfClosing = ParseAttributes(map);
                // Computed from the element's own attributes before the kind is known, because a
                // group needs it for its children and the shared code at the end needs it for the
                // node.
                const SvgStyle style = ComputeSvgStyle(parentStyle, map);
                SvgNode node;

                static constexpr StringView kShapes[] = {"path", "rect", "circle", "ellipse", "line", "polygon", "polyline"};
                bool shape = false;
                // Checked ahead of the other tags, since ReadShape must not be called with a name
                // outside this table.
                for (StringView name : kShapes)
                    shape = shape || svg::EqualsIgnoreCase(tag, name);

                if (shape)
                {
                    ReadShape(node, tag, map);
                    // Elements nested in a shape are not read. SkipContent also consumes the
                    // shape's end tag.
                    if (!selfClosing)
                        SkipContent();
                }
                else if (svg::EqualsIgnoreCase(tag, "g"))
                {
                    node.kind = SvgNodeKind::Group;
                    if (!selfClosing)
                    {
                        // The children go into the group's own list and inherit the group's
                        // computed style, not the style of its parent.
                        const ErrorCode code = ParseChildren(node.children, style, depth + 1);
                        // The only failure ParseChildren reports is too deep a nesting, so it is
                        // passed on and the unfinished group is dropped.
                        if (code != ErrorCode::Ok)
                            return code;
                        SkipEndTag();
                    }
                }
                else if (svg::EqualsIgnoreCase(tag, "defs"))
                {
                    if (!selfClosing)
                    {
                        // Shapes inside <defs> are parsed into this list and thrown away, as they
                        // are not drawn where they stand. The pass is still needed for the
                        // gradients, which ReadGradient stores in the picture.
                        core::Array<SvgNode> scratch;
                        const ErrorCode code = ParseChildren(scratch, SvgStyle(), depth + 1);
                        if (code != ErrorCode::Ok)
                            return code;
                        SkipEndTag();
                    }
                    return ErrorCode::Ok;
                }
                else if (svg::EqualsIgnoreCase(tag, "linearGradient") || svg::EqualsIgnoreCase(tag, "radialGradient"))
                {
                    ReadGradient(map, svg::EqualsIgnoreCase(tag, "radialGradient"), selfClosing);
                    return ErrorCode::Ok;
                }
                else if (svg::EqualsIgnoreCase(tag, "text"))
                {
                    node.kind = SvgNodeKind::Text;
                    node.textX = NumberAttribute(map, "x");
                    node.textY = NumberAttribute(map, "y");
                    // The size is taken from the element itself; without a readable number the
                    // node's default stays.
                    if (const WideString* size = Attribute(map, "font-size"))
                        if (std::optional<f32> number = ParseNumberPrefix(size->View()))
                            node.fontSize = *number;
                    if (const WideString* anchor = Attribute(map, "text-anchor"))
                    {
                        if (svg::EqualsIgnoreCase(anchor->View(), "middle"))
                            node.anchor = TextAnchor::Middle;
                        else if (svg::EqualsIgnoreCase(anchor->View(), "end"))
                            node.anchor = TextAnchor::End;
                    }
                    if (!selfClosing)
                    {
                        const usize start = m_pos;
                        while (!AtEnd() && !Follows("</"))
                            ++m_pos;
                        AppendTextContent(m_text.SubStr(start, m_pos - start), node.text);
                        SkipEndTag();
                    }
                }
                else
                {
                    // The tag is unknown, and ParseChildren reacts by skipping the element with
                    // all its content, including any gradients in it.
                    return ErrorCode::InvalidArgument;
                }

                // Each node, groups included, carries its complete inherited style, so its paint
                // can be read without going back to its parents.
                node.fill = style.fill;
                node.fillRef = style.fillRef;
                node.stroke = style.stroke;
                node.strokeWidth = style.strokeWidth;
                node.lineCap = style.lineCap;
                node.lineJoin = style.lineJoin;
                // Opacity and transform come from the element's own attributes and are not part of
                // SvgStyle, so a group's values stay on the group node and are not repeated on its
                // children.
                if (const WideString* opacity = Attribute(map, "opacity"))
                    if (std::optional<f32> number = ParseNumberPrefix(opacity->View()))
                        node.opacity = *number;
                // A transform list that cannot be parsed leaves the node's default transform, and
                // the node is kept.
                if (const WideString* transform = Attribute(map, "transform"))
                    if (core::Result<Float4x4> parsed = ParseTransformList(transform->View()))
                        node.transform = parsed.Value();
                list.PushBack(static_cast<SvgNode&&>(node));
                return ErrorCode::Ok;
            }

            // A view of the caller's characters, which must stay alive and unchanged while the
            // reader is in use.
            StringView m_text;
            VectorPicture& m_picture;
            // Index of the next unread character. It may equal the size of the text, so AtEnd has
            // to be ruled out before m_text[m_pos] is read.
            usize m_pos = 0;
        };
    } // namespace

    // Creates the picture, lets a reader that lives only for this call fill it, and returns it. A
    // null allocator selects the default one. An error is returned in place of the picture, so a
    // partly filled one does not reach the caller.
    core::Result<core::Ref<VectorPicture>> ParseSvg(StringView text, core::Allocator* allocator)
    {
        core::Ref<VectorPicture> picture =
            core::MakeRef<VectorPicture>(allocator != nullptr ? allocator : core::DefaultAllocator());
        if (!picture)
            return ErrorCode::OutOfMemory;
        SvgReader reader(text, *picture);
        const ErrorCode code = reader.Read();
        if (code != ErrorCode::Ok)
            return code;
        return picture;
    }
} // namespace vg
