/*
 * Rewrites HLSL that contains effect blocks into HLSL a compiler accepts. ExpandEffectBlocks
 * copies the text between blocks unchanged and replaces a valid block with a struct and its
 * constant buffer, or a faulty one with #error lines. #line directives around the replacements
 * keep later compiler messages on the line numbers of the source as written.
 */
#include "Shaders/Effects.h"

namespace shaders
{
    void AppendLineDirective(WideString& out, u32 line, StringView path)
    {
        out.Append("#line ");
        out.AppendDecimal(line);
        if (!path.IsEmpty())
        {
            // Quotes and back-slashes would end or bend the string literal of the directive.
            out.Append(" \"");
            for (char c : path)
            {
                if (c == '"' || c == '\\')
                    out.AppendChar('\\');
                out.AppendChar(c);
            }
            out.AppendChar('"');
        }
        out.AppendChar('\n');
    }

    void AppendEffectMembers(WideString& out, const Array<EffectProperty>& properties)
    {
        for (const EffectProperty& property : properties)
        {
            // A property without size takes no room in the buffer, so it gets no member.
            if (property.size == 0)
                continue;
            out.Append("    ");
            out.Append(EffectPropertyHlslType(property.type));
            out.AppendChar(' ');
            out.Append(property.name);
            // The offset is written as an HLSL comment and does not place the member. The real
            // position follows from the HLSL packing rules, which LayOut in the parser has to
            // match.
            out.Append("; // offset ");
            out.AppendDecimal(property.offset);
            out.AppendChar('\n');
        }
    }

    WideString GenerateEffectHlsl(const ShaderEffect& effect)
    {
        WideString out;
        bool sized = false;
        for (const EffectProperty& property : effect.properties)
            sized = sized || property.size != 0;
        // With no sized property the struct would be empty, so the effect generates no text at
        // all.
        if (!sized)
            return out;
        WideString structName(effect.name);
        structName.Append("Effect");
        out.Append("struct ");
        out.Append(structName);
        out.Append(" {\n");
        AppendEffectMembers(out, effect.properties);
        out.Append("};\n");
        out.Append("ConstantBuffer<");
        out.Append(structName);
        out.Append("> ");
        out.Append(effect.name);
        out.Append(" : register(b1, space2);\n");
        return out;
    }

    Array<ParsedEffect> ExpandEffectBlocks(StringView source, StringView path, WideString& out)
    {
        Array<ParsedEffect> blocks = FindEffectBlocks(source);
        // `out` is emptied before `source` is copied, so `source` must not be a view into `out`.
        out.Clear();
        if (blocks.IsEmpty())
        {
            out.Append(source);
            return blocks;
        }
        u64 copy = 0;
        // The blocks are ordered byte ranges of `source`; `copy` marks the end of what has been
        // handled so far.
        for (const ParsedEffect& block : blocks)
        {
            if (block.begin > copy)
                out.Append(source.Data() + copy, static_cast<usize>(block.begin - copy));
            if (block.errors.IsEmpty())
                out.Append(GenerateEffectHlsl(block.effect));
            else
                for (const EffectParseError& error : block.errors)
                {
                    AppendLineDirective(out, error.line, path);
                    out.Append("#error effect: ");
                    out.Append(error.message);
                    out.AppendChar('\n');
                }
            AppendLineDirective(out, block.endLine + 1, path);
            copy = block.end;
        }
        if (copy < source.Size())
            out.Append(source.Data() + copy, static_cast<usize>(source.Size() - copy));
        return blocks;
    }
} // namespace shaders
