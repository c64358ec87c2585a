/*
 * Finds effect blocks in shader text and turns them into ShaderEffect descriptions with a name, a
 * variant flag, typed properties and a constant-buffer layout. FindEffectBlocks calls
 * ParseEffectBlock repeatedly, each time from the end of the previous block; that function locates
 * the keyword line, reads the body line by line through ParseDeclaration, then reads the header
 * and lays out the buffer. Problems do not stop the parse: they are collected with their line
 * numbers in the block's error list, so one pass can report several. A block may therefore be
 * found and still hold a partly filled effect, and callers have to look at its errors first.
 */
#include "Shaders/Effects.h"
#include "Shaders/VariantFlags.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace shaders
{
    namespace
    {
        constexpr StringView kKeyword = "effect";

        // One row per type word. `components` counts 4-byte values, and 0 marks a resource type
        // that cannot live in a constant buffer.
        struct PropertyTypeInfo
        {
            const char* word;
            u32 components;
            const char* hlsl;
            f32 defaults[4];
        };

        // A row's index is stored as the property's type and compared with EffectPropertyType, so
        // the rows must stay in the order of that enum. The resource rows exist so that
        // ParseDeclaration can tell "not a uniform" from an unknown word.
        const PropertyTypeInfo kPropertyTypes[] = {
            {"float", 1, "float", {0, 0, 0, 0}},       {"float2", 2, "float2", {0, 0, 0, 0}},
            {"float3", 3, "float3", {0, 0, 0, 0}},     {"float4", 4, "float4", {0, 0, 0, 0}},
            {"int", 1, "int", {0, 0, 0, 0}},           {"Color", 4, "float4", {1, 1, 1, 1}},
            {"ColorHdr", 4, "float4", {0, 0, 0, 1}},   {"Texture", 0, "Texture2D", {0, 0, 0, 0}},
            {"TextureCube", 0, "TextureCube", {0, 0, 0, 0}}, {"Sampler", 0, "SamplerState", {0, 0, 0, 0}},
        };
        constexpr u32 kPropertyTypeCount = sizeof(kPropertyTypes) / sizeof(kPropertyTypes[0]);

        // '\r' counts as blank so that files with CRLF line ends parse like those with LF; '\n'
        // does not, because it separates declarations.
        bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
        bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        bool IsDigit(char c) { return c >= '0' && c <= '9'; }
        bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

        // Number of the line on which the text ends (a final '\n' opens one more line).
        u32 LastLineNumber(StringView text)
        {
            u32 line = 1;
            for (char c : text)
                line += c == '\n' ? 1 : 0;
            return line;
        }

        // Cuts a line at its first "//".
        StringView CutComment(StringView line)
        {
            // Comparing i + 1 with the size, rather than i with size - 1, avoids an unsigned wrap
            // on an empty line.
            for (usize i = 0; i + 1 < line.Size(); ++i)
                if (line.Data()[i] == '/' && line.Data()[i + 1] == '/')
                    return StringView(line.Data(), i);
            return line;
        }

        StringView TrimBlanks(StringView line)
        {
            usize begin = 0;
            usize end = line.Size();
            while (begin < end && IsBlank(line.Data()[begin]))
                ++begin;
            while (end > begin && IsBlank(line.Data()[end - 1]))
                --end;
            return StringView(line.Data() + begin, end - begin);
        }

        // A read cursor over one header or body line.
        struct DeclCursor
        {
            // The viewed text need not end in a NUL, so reads are bounded by `length`.
            const char* text;
            usize length;
            usize position = 0;

            explicit DeclCursor(StringView line) : text(line.Data()), length(line.Size()) {}

            void SkipBlanks()
            {
                while (position < length && IsBlank(text[position]))
                    ++position;
            }
            bool AtEnd() const { return position >= length; }
            char Peek() const { return position < length ? text[position] : '\0'; }
            // On failure nothing but blanks has been skipped, so a caller can probe for an
            // optional part and go on with the next one.
            bool Accept(char c)
            {
                SkipBlanks();
                // Peek gives '\0' at the end of the line; the AtEnd test keeps that from matching
                // a request for '\0' and moving past the end.
                if (Peek() != c || AtEnd())
                    return false;
                ++position;
                return true;
            }
            // Returns an empty view when the next character cannot start an identifier, as with a
            // digit; the cursor then stays on that character.
            StringView ReadIdentifier()
            {
                SkipBlanks();
                if (AtEnd() || !(IsLetter(text[position]) || text[position] == '_'))
                    return StringView();
                usize start = position;
                while (position < length && IsWordChar(text[position]))
                    ++position;
                return StringView(text + start, position - start);
            }
            // Scans the extent of the number first, then has strtod convert a copy of it.
            // `position` moves past the number on success alone, and `value` is untouched on
            // failure. "-.5" and "2e3" are read, while a lone "-" is refused for want of a digit.
            bool ReadNumber(f32& value)
            {
                SkipBlanks();
                usize start = position;
                usize p = position;
                if (p < length && (text[p] == '-' || text[p] == '+'))
                    ++p;
                bool digit = false;
                while (p < length && (IsDigit(text[p]) || text[p] == '.'))
                {
                    digit = digit || IsDigit(text[p]);
                    ++p;
                }
                if (!digit)
                    return false;
                if (p < length && (text[p] == 'e' || text[p] == 'E'))
                {
                    ++p;
                    if (p < length && (text[p] == '-' || text[p] == '+'))
                        ++p;
                    while (p < length && IsDigit(text[p]))
                        ++p;
                }
                char buffer[64];
                usize size = p - start;
                // Leaves room for the terminator: 63 characters is the longest number accepted.
                if (size >= sizeof(buffer))
                    return false;
                std::memcpy(buffer, text + start, size);
                buffer[size] = '\0';
                char* endPointer = nullptr;
                double number = std::strtod(buffer, &endPointer);
                // strtod must use up the whole extent. This refuses "1.2.3", and also "1e", where
                // it stops before the 'e'.
                if (endPointer != buffer + size)
                    return false;
                // Converting a double outside the float range is undefined, so such values become
                // infinity explicitly: 1e39 gives +infinity and -1e39 gives -infinity.
                if (std::fabs(number) > static_cast<double>(FLT_MAX))
                    value = number < 0 ? -std::numeric_limits<f32>::infinity() : std::numeric_limits<f32>::infinity();
                else
                    value = static_cast<f32>(number);
                position = p;
                return true;
            }
        };

        // `index` is written on a match alone; on null it keeps the caller's value.
        const PropertyTypeInfo* FindType(StringView word, u32& index)
        {
            for (u32 i = 0; i < kPropertyTypeCount; ++i)
                if (word == StringView(kPropertyTypes[i].word))
                {
                    index = i;
                    return &kPropertyTypes[i];
                }
            return nullptr;
        }

        void AddError(Array<EffectParseError>& errors, u32 line, WideString message)
        {
            EffectParseError& error = errors.EmplaceBack();
            error.line = line;
            error.message = std::move(message);
        }

        // Adds no quotes of its own; callers put them at the end of `before` and the start of
        // `after`.
        WideString Quoted(StringView before, StringView word, StringView after)
        {
            WideString text(before);
            text.Append(word);
            text.Append(after);
            return text;
        }

        // State of one block while its body is read.
        struct BodyState
        {
            Array<EffectProperty> properties;
            // Indices into `properties` of the accepted declarations marked (gate), in source
            // order.
            Array<u32> gateCandidates;
            // Counts markers as soon as their '(' is read, even if they turn out wrong, so a
            // misspelt marker is not reported a second time as a missing gate.
            u32 markerCount = 0;
            Array<EffectParseError> errors;
        };

        // Reads one trimmed, comment-free line. The parts must come in this order: type, name,
        // optional default, optional range, optional marker, semicolon, as in "float Amount = 0.5
        // [0, 1] (gate);". The first error ends the line, and the property is added to the state
        // at the very end, so a faulty declaration leaves none behind.
        void ParseDeclaration(StringView line, u32 lineNumber, BodyState& state)
        {
            DeclCursor cursor(line);
            StringView typeWord = cursor.ReadIdentifier();
            u32 typeIndex = 0;
            const PropertyTypeInfo* type = FindType(typeWord, typeIndex);
            if (!type)
            {
                AddError(state.errors, lineNumber,
                         Quoted("unknown property type '", typeWord,
                                "' (float, float2, float3, float4, int, Color, ColorHdr, Texture, TextureCube, Sampler)"));
                return;
            }
            if (type->components == 0)
            {
                AddError(state.errors, lineNumber,
                         Quoted("'", typeWord,
                                "' is not a uniform: an effect takes uniforms only (float, float2, float3, float4, int, "
                                "Color, ColorHdr)"));
                return;
            }
            StringView name = cursor.ReadIdentifier();
            if (name.IsEmpty())
            {
                AddError(state.errors, lineNumber, "a property needs a name after its type");
                return;
            }
            // Compares with accepted properties alone; a name whose earlier declaration failed can
            // be declared again without this error.
            for (const EffectProperty& existing : state.properties)
                if (existing.name == name)
                {
                    AddError(state.errors, lineNumber, Quoted("'", name, "' is declared twice"));
                    return;
                }

            EffectProperty property;
            property.name = WideString(name);
            property.type = static_cast<u8>(typeIndex);
            property.line = lineNumber;
            // Four bytes per component: 4 for a float, 12 for a float3, 16 for a Color.
            property.size = 4 * type->components;
            for (u32 i = 0; i < 4; ++i)
                property.defaultValue[i] = type->defaults[i];

            const bool isColor = typeIndex == static_cast<u32>(EffectPropertyType::Color) ||
                                 typeIndex == static_cast<u32>(EffectPropertyType::ColorHdr);
            if (cursor.Accept('='))
            {
                f32 numbers[4] = {0, 0, 0, 0};
                u32 count = 0;
                if (cursor.Accept('('))
                {
                    for (;;)
                    {
                        // The count is tested before the read, so a fifth number is an error and
                        // numbers[4] is not written. A comma with nothing after it ends here too,
                        // because ReadNumber fails.
                        if (count == 4 || !cursor.ReadNumber(numbers[count]))
                        {
                            AddError(state.errors, lineNumber, "a default is a number or (a, b, ...)");
                            return;
                        }
                        ++count;
                        if (!cursor.Accept(','))
                            break;
                    }
                    if (!cursor.Accept(')'))
                    {
                        AddError(state.errors, lineNumber, "a default's ( has no )");
                        return;
                    }
                }
                else
                {
                    if (!cursor.ReadNumber(numbers[0]))
                    {
                        AddError(state.errors, lineNumber, "a default is a number or (a, b, ...)");
                        return;
                    }
                    count = 1;
                }
                // The count must match the type exactly, except that a color may leave out its
                // alpha. A float3 given two numbers is an error.
                if (count != type->components && !(isColor && count == 3))
                {
                    WideString message = Quoted("'", name, "' is a ");
                    message.Append(typeWord);
                    message.Append(": its default needs ");
                    message.AppendDecimal(type->components);
                    message.Append(type->components == 1 ? " value" : " values");
                    AddError(state.errors, lineNumber, std::move(message));
                    return;
                }
                // An explicit default replaces all four table values. "Color Tint = (1, 0.5, 0)"
                // first becomes 1, 0.5, 0, 0, and the step below then sets the missing alpha to 1.
                for (u32 i = 0; i < 4; ++i)
                    property.defaultValue[i] = i < count ? numbers[i] : 0.0f;
                if (isColor && count == 3)
                    property.defaultValue[3] = 1.0f;
            }
            if (cursor.Accept('['))
            {
                if (typeIndex != static_cast<u32>(EffectPropertyType::Float) &&
                    typeIndex != static_cast<u32>(EffectPropertyType::Int))
                {
                    AddError(state.errors, lineNumber, "a [min, max] range is for a float or an int");
                    return;
                }
                f32 low = 0;
                f32 high = 0;
                if (!cursor.ReadNumber(low) || !cursor.Accept(',') || !cursor.ReadNumber(high) || !cursor.Accept(']'))
                {
                    AddError(state.errors, lineNumber, "a range is [min, max]");
                    return;
                }
                // Equal bounds are allowed, so [1, 1] is a valid range.
                if (low > high)
                {
                    AddError(state.errors, lineNumber, "a range's min is above its max");
                    return;
                }
                property.hasRange = 1;
                property.rangeMin = low;
                property.rangeMax = high;
            }
            bool gate = false;
            if (cursor.Accept('('))
            {
                ++state.markerCount;
                if (!(cursor.ReadIdentifier() == StringView("gate")) || !cursor.Accept(')'))
                {
                    AddError(state.errors, lineNumber, "the only marker is (gate)");
                    return;
                }
                if (typeIndex != static_cast<u32>(EffectPropertyType::Float))
                {
                    AddError(state.errors, lineNumber, "the (gate) is a float: the effect is on while it is above zero");
                    return;
                }
                gate = true;
            }
            if (!cursor.Accept(';'))
            {
                AddError(state.errors, lineNumber, "a declaration ends with ;");
                return;
            }
            // Anything left after the semicolon is an error, which includes a '}' on the same
            // line: the closing brace needs a line of its own.
            cursor.SkipBlanks();
            if (!cursor.AtEnd())
            {
                AddError(state.errors, lineNumber, "one declaration per line");
                return;
            }
            // The size before the push is the index the property is about to get, so this has to
            // come before the PushBack.
            if (gate)
                state.gateCandidates.PushBack(static_cast<u32>(state.properties.Size()));
            state.properties.PushBack(std::move(property));
        }

        // Packs the properties by the constant-buffer rule; returns the buffer size.
        u32 LayOut(Array<EffectProperty>& properties)
        {
            // No property may straddle a 16-byte register. For float3, float, float2, float4 the
            // offsets are 0, 12, 16 and 32: the float4 would span bytes 24 to 39, so it moves up
            // to 32. The end is then 48, already a multiple of 16.
            u32 offset = 0;
            bool any = false;
            for (EffectProperty& property : properties)
            {
                if (property.size == 0)
                    continue;
                any = true;
                // Compares the registers of the property's first and last byte; when they differ,
                // the offset is rounded up to the next register. The -1 needs a nonzero size,
                // which the check above guarantees.
                if (offset / 16 != (offset + property.size - 1) / 16)
                    offset = (offset + 15) & ~15u;
                property.offset = offset;
                offset += property.size;
            }
            // The total is rounded up to whole registers, so a single float gives a 16-byte
            // buffer.
            return any ? (offset + 15) & ~15u : 0;
        }

        // Expects the text after the keyword, up to the '{' or the end of that line. Fields are
        // filled as they are read, so after an error the effect may have a name but no flag.
        void ParseHeader(StringView header, u32 line, ShaderEffect& effect, Array<EffectParseError>& errors)
        {
            DeclCursor cursor(CutComment(header));
            StringView name = cursor.ReadIdentifier();
            if (name.IsEmpty())
            {
                AddError(errors, line, "an effect needs a name: effect <Name> : <FLAG>");
                return;
            }
            effect.name = WideString(name);
            if (!cursor.Accept(':'))
            {
                AddError(errors, line, "an effect names its variant flag after a colon: effect <Name> : <FLAG>");
                return;
            }
            StringView flagWord = cursor.ReadIdentifier();
            // A missing flag word arrives here as an empty view and is reported as an unknown
            // flag, together with the list of known names.
            u32 bit = VariantFlagBit(flagWord);
            if (bit == 0)
            {
                WideString message = Quoted("unknown variant flag '", flagWord, "' (");
                for (u32 i = 0; i < kVariantFlagCount; ++i)
                {
                    if (i != 0)
                        message.Append(", ");
                    message.Append(kVariantFlags[i].name);
                }
                message.Append(")");
                AddError(errors, line, std::move(message));
                return;
            }
            effect.variantFlag = bit;
            cursor.SkipBlanks();
            // The flag has already been stored by now, so trailing text adds an error but keeps
            // both name and flag.
            if (!cursor.AtEnd())
                AddError(errors, line, "nothing may follow an effect's flag but its {");
        }
    } // namespace

    // Type numbers outside the table give an empty string instead of a read past its end.
    const char* EffectPropertyHlslType(u8 type) { return type < kPropertyTypeCount ? kPropertyTypes[type].hlsl : ""; }

    // Returns the offset of the start of the first line, at or after `from`, whose first word is
    // the keyword. When there is none it returns the text size and leaves `line` alone.
    u64 FindDirectiveLine(StringView text, StringView keyword, u64 from, u32& line)
    {
        const char* data = text.Data();
        const usize size = text.Size();
        usize lineStart = 0;
        u32 lineNumber = 1;
        // Starts at the top of the text whatever `from` is, because the line number has to count
        // the skipped lines too.
        while (lineStart <= size)
        {
            usize lineEnd = lineStart;
            while (lineEnd < size && data[lineEnd] != '\n')
                ++lineEnd;
            if (lineStart >= from)
            {
                usize p = lineStart;
                while (p < lineEnd && IsBlank(data[p]))
                    ++p;
                // The keyword must be a whole word: for "effect", the line "effects on" does not
                // match, but "effect{" does. The length test comes first so that memcmp stays
                // within the line.
                if (lineEnd - p >= keyword.Size() && std::memcmp(data + p, keyword.Data(), keyword.Size()) == 0 &&
                    (p + keyword.Size() == lineEnd || !IsWordChar(data[p + keyword.Size()])))
                {
                    line = lineNumber;
                    return lineStart;
                }
            }
            if (lineEnd >= size)
                break;
            lineStart = lineEnd + 1;
            ++lineNumber;
        }
        return size;
    }

    // Tells whether some line starts with the keyword, without parsing it; a true result does not
    // mean that the block is well formed.
    bool HasEffectLine(StringView text)
    {
        u32 line = 0;
        return FindDirectiveLine(text, kKeyword, 0, line) != text.Size();
    }

    // Parses the first block whose keyword line starts at or after `from`. `found` stays at its
    // initial value when there is no such line; once a keyword line is met it is set, whatever
    // errors follow.
    ParsedEffect ParseEffectBlock(StringView text, u64 from)
    {
        ParsedEffect result;
        u32 line = 0;
        const u64 begin = FindDirectiveLine(text, kKeyword, from, line);
        if (begin >= text.Size())
            return result;

        const char* data = text.Data();
        const usize size = text.Size();
        usize p = static_cast<usize>(begin);
        // `begin` is the start of the line, so its indentation has to be skipped again to get past
        // the keyword.
        while (p < size && IsBlank(data[p]))
            ++p;
        p += kKeyword.Size();

        usize headerEnd = p;
        // The name and flag must stand on the keyword's line, while the brace search below may
        // cross lines and counts them in `braceLine`.
        while (headerEnd < size && data[headerEnd] != '\n' && data[headerEnd] != '{')
            ++headerEnd;
        usize brace = p;
        u32 braceLine = line;
        while (brace < size && data[brace] != '{')
        {
            if (data[brace] == '\n')
                ++braceLine;
            ++brace;
        }

        BodyState body;
        bool closed = false;
        // These are the values for a block that is not closed: it extends to the end of the text,
        // so the text after it is not searched for further blocks.
        u64 end = size;
        u32 endLine = LastLineNumber(text);
        if (brace >= size)
        {
            AddError(body.errors, line, Quoted("", kKeyword, " needs a { ... } block"));
        }
        else
        {
            // The first segment is whatever follows the '{' on its own line, so a declaration may
            // stand there; later segments are whole lines.
            usize segment = brace + 1;
            u32 segmentLine = braceLine;
            for (;;)
            {
                usize segmentEnd = segment;
                while (segmentEnd < size && data[segmentEnd] != '\n')
                    ++segmentEnd;
                StringView trimmed = TrimBlanks(CutComment(StringView(data + segment, segmentEnd - segment)));
                if (!trimmed.IsEmpty())
                {
                    // A '}' closes the block when it is the first thing on its line after blanks.
                    if (trimmed.Data()[0] == '}')
                    {
                        closed = true;
                        endLine = segmentLine;
                        // The end lies past the newline, which puts the next search at the start
                        // of a line and lets ExpandEffectBlocks drop the block's last line whole.
                        end = segmentEnd < size ? segmentEnd + 1 : size;
                        if (trimmed.Size() > 1)
                            AddError(body.errors, segmentLine, "nothing may follow the block's }");
                        break;
                    }
                    ParseDeclaration(trimmed, segmentLine, body);
                }
                if (segmentEnd >= size)
                    break;
                segment = segmentEnd + 1;
                ++segmentLine;
            }
            if (!closed)
                AddError(body.errors, line, Quoted("the ", kKeyword, " block has no closing }"));
        }

        // Although read after the body, the header puts its errors into the result first, and the
        // body's are appended behind them.
        ParseHeader(StringView(data + p, headerEnd - p), line, result.effect, result.errors);
        for (EffectParseError& error : body.errors)
            result.errors.PushBack(std::move(error));

        // An unclosed block skips this check, since its marker might lie in a part that was not
        // read as intended.
        if (closed && body.markerCount == 0)
            AddError(result.errors, line, "an effect needs one float property marked (gate): the value that turns it on");
        else if (body.gateCandidates.Size() >= 2)
        {
            // These references point into body.properties, so the error has to be built before the
            // list is moved into the result. It carries the line of the second gate; the first one
            // stays in force as gateIndex.
            const EffectProperty& first = body.properties[body.gateCandidates[0]];
            const EffectProperty& second = body.properties[body.gateCandidates[1]];
            AddError(result.errors, second.line, Quoted("an effect has one (gate); '", first.name, "' is it already"));
        }

        // LayOut writes the offsets into the properties, so it runs before they are moved. An
        // unclosed block gets size 0 and no computed offsets.
        result.effect.constantBufferSize = closed ? LayOut(body.properties) : 0;
        result.effect.gateIndex = body.gateCandidates.IsEmpty() ? ShaderEffect::kNoGate : body.gateCandidates[0];
        result.effect.properties = std::move(body.properties);
        result.found = true;
        result.begin = begin;
        result.end = end;
        result.line = line;
        result.endLine = endLine;
        return result;
    }

    // Returns the blocks in text order without overlap, faulty ones included, which is what
    // ExpandEffectBlocks needs to copy the gaps between them.
    Array<ParsedEffect> FindEffectBlocks(StringView text)
    {
        Array<ParsedEffect> blocks;
        u64 from = 0;
        for (;;)
        {
            ParsedEffect block = ParseEffectBlock(text, from);
            if (!block.found)
                break;
            // Stops the loop if a block ends where it began, since the next search would find the
            // same block again.
            const bool stuck = block.end <= block.begin;
            from = block.end;
            blocks.PushBack(std::move(block));
            if (stuck || from >= text.Size())
                break;
        }
        return blocks;
    }

    // A linear search that returns the first match. The pointer refers into `properties` and is
    // valid as long as that array is not changed.
    const EffectProperty* ShaderEffect::FindProperty(StringView propertyName) const
    {
        for (const EffectProperty& property : properties)
            if (property.name == propertyName)
                return &property;
        return nullptr;
    }

    const EffectProperty* ShaderEffect::GateProperty() const
    {
        // An index outside the list gives null, so callers must be ready for an effect without a
        // usable gate.
        return gateIndex < properties.Size() ? &properties[gateIndex] : nullptr;
    }
} // namespace shaders
