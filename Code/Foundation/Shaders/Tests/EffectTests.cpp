/*
 * Checks effect blocks on their whole way from text to HLSL: variant flag lookup, block search,
 * parsing, registration and expansion into shader source. The parser tests feed short literals
 * through Parse or FindEffectBlocks and compare the layout and the errors that come back. The
 * registry and generator tests build ShaderEffect values by hand, so a parser failure does not
 * reach them. Two parameter tables compare complete strings, which pins the wording, the order and
 * the line numbers of messages. The tests share no mutable state and can run in any order.
 */
#include "Shaders/Effects.h"
#include "Shaders/VariantFlags.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

using namespace shaders;

namespace
{
    // Copies by pointer and length, so the view needs no terminating zero, and the copy can be
    // compared and printed by gtest.
    std::string Str(StringView view) { return std::string(view.Data(), view.Size()); }

    // The 0 starts the search at the beginning of the text, so the lines in results count from 1
    // at the first character of the literal.
    ParsedEffect Parse(const char* text) { return ParseEffectBlock(StringView(text), 0); }

    // The errors of a parse as "line: message" lines.
    std::string Errors(const ParsedEffect& parsed)
    {
        // Keeps the errors in the order the parser stored them. A parse without errors gives "",
        // which is what the tests compare with to mean success.
        std::string out;
        for (const EffectParseError& error : parsed.errors)
            out += std::to_string(error.line) + ": " + Str(error.message) + "\n";
        return out;
    }
} // namespace

// A lookup that finds nothing gives 0, which no table entry uses as its bit. Case and a trailing
// space both count, so callers must trim a word before they look it up.
TEST(VariantFlags, LookupIsExactAndTableOrdered)
{
    EXPECT_EQ(VariantFlagBit("GBUFFER"), 0x80u);
    EXPECT_EQ(VariantFlagBit("gbuffer"), 0u);
    EXPECT_EQ(VariantFlagBit("SKINNED "), 0u);
    EXPECT_EQ(VariantFlagBit("DITHER"), 0x400u);
    std::string walk;
    // The mask 0x88 picks bits 0x80 and 0x8. GBUFFER comes out first although its bit is the
    // larger one, so the walk follows the table's order and not the bit values.
    for (const ShaderVariantFlagInfo& flag : kVariantFlags)
        if (flag.bit & 0x88u)
            walk += std::string(flag.name) + " ";
    EXPECT_EQ(walk, "GBUFFER NORMAL_MAP ");

    // The whole table: the names are the variant lines' words and the defines, so every bit counts.
    const struct
    {
        const char* name;
        u32 bit;
    } table[] = {{"SKINNED", 0x1},        {"INSTANCED", 0x2}, {"ALPHA_TEST", 0x4}, {"GBUFFER", 0x80},
                 {"NORMAL_MAP", 0x8},     {"EMISSIVE", 0x10}, {"VERTEX_COLORS", 0x20}, {"RECEIVE_SHADOWS", 0x40},
                 {"WIND", 0x100},         {"HOLES", 0x200},   {"DITHER", 0x400}};
    // This must be an ASSERT: the loop indexes both arrays with the same i, and a shorter
    // kVariantFlags would be read past its end.
    ASSERT_EQ(std::size(table), std::size(kVariantFlags));
    for (usize i = 0; i < std::size(table); ++i)
    {
        EXPECT_STREQ(kVariantFlags[i].name, table[i].name) << i;
        EXPECT_EQ(kVariantFlags[i].bit, table[i].bit) << i;
        EXPECT_EQ(VariantFlagBit(table[i].name), table[i].bit) << table[i].name;
    }
}

TEST(EffectParser, WindExample)
{
    ParsedEffect parsed = Parse("effect Wind : WIND {\n    float strength = 0.5 [0, 2] (gate);\n}\n");
    ASSERT_TRUE(parsed.found);
    EXPECT_EQ(Errors(parsed), "");
    EXPECT_EQ(Str(parsed.effect.name), "Wind");
    EXPECT_EQ(parsed.effect.variantFlag, 0x100u);
    ASSERT_EQ(parsed.effect.properties.Size(), 1u);
    const EffectProperty& p = parsed.effect.properties[0];
    EXPECT_EQ(p.offset, 0u);
    EXPECT_EQ(p.hasRange, 1);
    EXPECT_FLOAT_EQ(p.defaultValue[0], 0.5f);
    EXPECT_FLOAT_EQ(p.rangeMin, 0.0f);
    EXPECT_FLOAT_EQ(p.rangeMax, 2.0f);
    EXPECT_EQ(p.line, 2u);
    EXPECT_EQ(parsed.effect.gateIndex, 0u);
    // One float fills 4 bytes, and the buffer size is rounded up to a multiple of 16.
    EXPECT_EQ(parsed.effect.constantBufferSize, 16u);
    EXPECT_EQ(parsed.line, 1u);
    EXPECT_EQ(parsed.endLine, 3u);
    // The end offset lies past the newline of the closing line, so here it equals the length of
    // the text and a following search would start on a fresh line.
    EXPECT_EQ(parsed.end, std::string("effect Wind : WIND {\n    float strength = 0.5 [0, 2] (gate);\n}\n").size());
}

// One source and the exact text Errors must give for it. An empty errors string means that the
// source has to parse without complaint.
struct DiagnosticCase
{
    const char* text;
    const char* errors;
};

class EffectDiagnostics : public ::testing::TestWithParam<DiagnosticCase>
{
};

TEST_P(EffectDiagnostics, ReportsAtLine)
{
    // Compares the joined list, so an additional error or a changed order fails as well as a
    // missing error. The source is printed on failure because the rows have no names.
    EXPECT_EQ(Errors(Parse(GetParam().text)), GetParam().errors) << GetParam().text;
}

#define GATE "  float g (gate);\n"
// Defaults are not spread over components: "float2 d = 1" is refused because it needs 2 values.
// Range bounds may be equal but not reversed, so [1, 1] passes and [2, 1] fails. The parser goes
// on after a bad declaration or header, so one source can give several errors, and the missing
// gate is reported at the keyword's line, since no property line could carry it.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectDiagnostics,
    ::testing::Values(
        DiagnosticCase{"effect A : WIND\n" GATE, "1: effect needs a { ... } block\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE, "1: the effect block has no closing }\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "};\n", "3: nothing may follow the block's }\n"},
        DiagnosticCase{"effect{\n" GATE "}\n", "1: an effect needs a name: effect <Name> : <FLAG>\n"},
        DiagnosticCase{"effect A WIND {\n" GATE "}\n",
                       "1: an effect names its variant flag after a colon: effect <Name> : <FLAG>\n"},
        DiagnosticCase{"effect A : wind {\n" GATE "}\n",
                       "1: unknown variant flag 'wind' (SKINNED, INSTANCED, ALPHA_TEST, GBUFFER, NORMAL_MAP, EMISSIVE, "
                       "VERTEX_COLORS, RECEIVE_SHADOWS, WIND, HOLES, DITHER)\n"},
        DiagnosticCase{"effect A : WIND x {\n" GATE "}\n", "1: nothing may follow an effect's flag but its {\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  half h;\n}\n",
                       "3: unknown property type 'half' (float, float2, float3, float4, int, Color, ColorHdr, Texture, "
                       "TextureCube, Sampler)\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  Texture t;\n}\n",
                       "3: 'Texture' is not a uniform: an effect takes uniforms only (float, float2, float3, float4, "
                       "int, Color, ColorHdr)\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float ;\n}\n", "3: a property needs a name after its type\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  int g;\n}\n", "3: 'g' is declared twice\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float4 c = (1,2,3,4,5);\n}\n",
                       "3: a default is a number or (a, b, ...)\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float4 c = (1,2,3,4;\n}\n", "3: a default's ( has no )\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float2 d = 1;\n}\n", "3: 'd' is a float2: its default needs 2 values\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  Color c = 1;\n}\n", "3: 'c' is a Color: its default needs 4 values\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float2 f = (1, 2);\n  float x = (1, 2);\n}\n",
                       "4: 'x' is a float: its default needs 1 value\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float3 r [0, 1];\n}\n", "3: a [min, max] range is for a float or an int\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float r [0 1];\n}\n", "3: a range is [min, max]\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float r [2, 1];\n}\n", "3: a range's min is above its max\n"},
        // Equal bounds are a range; an int takes one too.
        DiagnosticCase{"effect A : WIND {\n" GATE "  float r [1, 1];\n  int n [-2, 2];\n}\n", ""},
        DiagnosticCase{"effect A : WIND {\n  float g (Gate);\n}\n", "2: the only marker is (gate)\n"},
        DiagnosticCase{"effect A : WIND {\n  int g (gate);\n}\n",
                       "2: the (gate) is a float: the effect is on while it is above zero\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float a\n}\n", "3: a declaration ends with ;\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float a; float b;\n}\n", "3: one declaration per line\n"},
        DiagnosticCase{"effect A : WIND {\n  float a;\n}\n",
                       "1: an effect needs one float property marked (gate): the value that turns it on\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float h (gate);\n  float i (gate);\n}\n",
                       "3: an effect has one (gate); 'g' is it already\n"},
        // Header errors first, then body errors in line order, then the gate rule.
        DiagnosticCase{"effect : WIND {\n  half h;\n  float a;\n}\n",
                       "1: an effect needs a name: effect <Name> : <FLAG>\n2: unknown property type 'half' (float, "
                       "float2, float3, float4, int, Color, ColorHdr, Texture, TextureCube, Sampler)\n1: an effect "
                       "needs one float property marked (gate): the value that turns it on\n"},
        // A whole effect on its keyword line: the text after '{' is a declaration, then no closing line.
        DiagnosticCase{"effect A : WIND { float g (gate); }\n",
                       "1: one declaration per line\n1: the effect block has no closing }\n"},
        DiagnosticCase{"effect A : WIND {\n" GATE "} // done\n", ""},
        DiagnosticCase{"effect A : WIND {\r\n  float g (gate); // the gate\r\n}\r\n", ""},
        DiagnosticCase{"effect A : WIND {\n" GATE "  float a;\n  float a;\n}\n", "4: 'a' is declared twice\n"},
        // A failed declaration adds nothing, so the name is free again.
        DiagnosticCase{"effect A : WIND {\n" GATE "  float a = x;\n  float a;\n}\n", "3: a default is a number or (a, b, ...)\n"}));
#undef GATE

TEST(EffectParser, NumbersAndDefaults)
{
    // Covers a leading plus, a bare leading or trailing point, and an exponent: -.5e+1 is -0.5
    // times 10, so -5.
    ParsedEffect parsed = Parse("effect A : WIND {\n  float g = +1.5 (gate);\n  int i = 2.75;\n  Color c = (0.1, 0.2, "
                                "0.3);\n  float e = -.5e+1;\n  float t = 3.;\n  ColorHdr h;\n}\n");
    ASSERT_EQ(Errors(parsed), "");
    const auto& p = parsed.effect.properties;
    EXPECT_FLOAT_EQ(p[0].defaultValue[0], 1.5f);
    // The default of an int is kept as the float that was written; 2.75 is neither rounded nor
    // refused.
    EXPECT_FLOAT_EQ(p[1].defaultValue[0], 2.75f);
    // A Color may leave out its alpha: three values are accepted and the fourth becomes 1. A
    // single value is still refused, as the diagnostics table shows.
    EXPECT_FLOAT_EQ(p[2].defaultValue[3], 1.0f);
    EXPECT_FLOAT_EQ(p[3].defaultValue[0], -5.0f);
    EXPECT_FLOAT_EQ(p[4].defaultValue[0], 3.0f);
    // With no default at all a ColorHdr is opaque black: the colour parts are 0 and the alpha is
    // 1.
    EXPECT_FLOAT_EQ(p[5].defaultValue[3], 1.0f);
    EXPECT_FLOAT_EQ(p[5].defaultValue[0], 0.0f);
    // Spellings that a general number reader such as strtod would take in full or in part, along
    // with plainly broken ones. Just the presence of an error is checked, not its wording.
    for (const char* bad : {"1.2.3", "1e", ".", "-", "0x10", "inf", "nan"})
    {
        std::string text = std::string("effect A : WIND {\n  float g = ") + bad + " (gate);\n}\n";
        EXPECT_NE(Errors(Parse(text.c_str())), "") << bad;
    }
}

TEST(EffectParser, LayoutAndGates)
{
    // Follows the HLSL packing rule that a value may not straddle a 16-byte register. a takes
    // bytes 0 to 4 and b fits behind it, 4 to 16. c starts the next register, 16 to 24. d needs 16
    // bytes and would cross 32, so it moves up to 32 and ends at 48.
    ParsedEffect parsed = Parse("effect A : WIND {\n  float a (gate);\n  float3 b;\n  float2 c;\n  float4 d;\n}\n");
    ASSERT_EQ(Errors(parsed), "");
    EXPECT_EQ(parsed.effect.properties[0].offset, 0u);
    EXPECT_EQ(parsed.effect.properties[1].offset, 4u);
    EXPECT_EQ(parsed.effect.properties[2].offset, 16u);
    EXPECT_EQ(parsed.effect.properties[3].offset, 32u);
    EXPECT_EQ(parsed.effect.constantBufferSize, 48u);

    // The second gate is reported and the third is passed over in silence, so one mistake gives
    // one message. The first gate stays in force.
    ParsedEffect three = Parse("effect A : WIND {\n  float a (gate);\n  float b (gate);\n  float c (gate);\n}\n");
    EXPECT_EQ(Errors(three), "3: an effect has one (gate); 'a' is it already\n");
    EXPECT_EQ(three.effect.gateIndex, 0u);

    // The refused declaration leaves no property behind, so the gate stays unset and i alone makes
    // up the 16-byte buffer. The bad marker is the single error: no complaint about a missing gate
    // follows it.
    ParsedEffect capital = Parse("effect A : WIND {\n  float a (Gate);\n  int i;\n}\n");
    EXPECT_EQ(Errors(capital), "2: the only marker is (gate)\n");
    EXPECT_EQ(capital.effect.gateIndex, ShaderEffect::kNoGate);
    EXPECT_EQ(capital.effect.constantBufferSize, 16u);
}

TEST(EffectParser, FindingBlocks)
{
    u32 line = 0;
    // Not found is reported as the length of the text. The keyword must be the first word on its
    // line and must end there: a letter, digit or underscore behind it makes it another word.
    for (const char* notEffect : {"effects A : WIND {", "effect_x", "effect2", "  x effect A"})
        EXPECT_EQ(FindDirectiveLine(notEffect, "effect", 0, line), std::string(notEffect).size()) << notEffect;
    // The result is the start of the line and not of the word, so " \teffect:" gives 0 despite its
    // two leading blanks.
    for (const char* isEffect : {"effect", " \teffect:", "effect{"})
        EXPECT_EQ(FindDirectiveLine(isEffect, "effect", 0, line), 0u) << isEffect;

    // A brace in a comment on the keyword line opens the block.
    ParsedEffect comment = Parse("effect A : WIND // {\n  float g (gate);\n}\n");
    EXPECT_EQ(Errors(comment), "");
    EXPECT_EQ(comment.effect.properties.Size(), 1u);

    // An effect line without '{' stops the search: later effects are not reported.
    Array<ParsedEffect> stopped = FindEffectBlocks("effect A : WIND\nx\neffect B : HOLES\n");
    ASSERT_EQ(stopped.Size(), 1u);
    EXPECT_EQ(stopped[0].endLine, 4u);
    EXPECT_EQ(Errors(stopped[0]), "1: effect needs a { ... } block\n");

    // A body line starting with "effect" is a declaration; the next search starts after the block.
    Array<ParsedEffect> nested =
        FindEffectBlocks("effect A : WIND {\n  float g (gate);\n  effect B : HOLES;\n}\neffect C : HOLES {\n  float g (gate);\n}\n");
    ASSERT_EQ(nested.Size(), 2u);
    EXPECT_EQ(nested[0].errors.Size(), 1u);
    EXPECT_EQ(Str(nested[1].effect.name), "C");
    EXPECT_EQ(nested[1].line, 5u);
}

TEST(EffectRegistry, NamesAndFlagsStayUnique)
{
    // Sets just the name and the flag, so the refusals below can come from nothing else.
    auto make = [](const char* name, u32 flag) {
        ShaderEffect effect;
        effect.name = WideString(name);
        effect.variantFlag = flag;
        return effect;
    };
    EffectRegistry registry;
    WideString message;
    EXPECT_TRUE(registry.Register(make("Wind", 0x100), message));
    // The message names the effect already registered first and the refused one second.
    EXPECT_FALSE(registry.Register(make("Sway", 0x100), message));
    EXPECT_EQ(Str(message), "effects 'Wind' and 'Sway' share a variant flag");
    EXPECT_FALSE(registry.Register(make("Wind", 0x200), message));
    EXPECT_EQ(Str(message), "effect 'Wind' is declared twice");
    // Both refused calls must leave the registry as it was, or the later conflicts would name the
    // wrong effect.
    EXPECT_EQ(registry.Size(), 1u);
    EXPECT_TRUE(registry.Register(make("Holes", 0x200), message));
    // The first conflicting effect decides: Wind shares the flag before Holes shares the name.
    EXPECT_FALSE(registry.Register(make("Holes", 0x100), message));
    EXPECT_EQ(Str(message), "effects 'Wind' and 'Holes' share a variant flag");
    // 0x300 is 0x100 and 0x200 together, and both are registered. The lookup compares the whole
    // value, so a combined mask finds nothing.
    EXPECT_EQ(registry.FindByFlag(0x300), nullptr);
    EXPECT_NE(registry.FindByFlag(0x200), nullptr);
    EXPECT_NE(registry.FindByName("Wind"), nullptr);
    // A conflict with any registered effect refuses, not only one with the first.
    EXPECT_FALSE(registry.Register(make("Holes", 0x400), message));
    EXPECT_EQ(Str(message), "effect 'Holes' is declared twice");
    EXPECT_FALSE(registry.Register(make("Dither", 0x200), message));
    EXPECT_EQ(Str(message), "effects 'Holes' and 'Dither' share a variant flag");
    EXPECT_EQ(registry.Size(), 2u);
    // Clear has to forget names and flags alike, otherwise registering the same two effects again
    // would be refused.
    registry.Clear();
    EXPECT_TRUE(registry.Register(make("Wind", 0x100), message));
    EXPECT_TRUE(registry.Register(make("Holes", 0x200), message));

    // GateProperty checks the index against the number of properties. With one property, the unset
    // index and index 1 both give null, and index 0 gives the property.
    ShaderEffect noGate = make("X", 1);
    noGate.properties.EmplaceBack();
    EXPECT_EQ(noGate.GateProperty(), nullptr);
    noGate.gateIndex = 1;
    EXPECT_EQ(noGate.GateProperty(), nullptr);
    noGate.gateIndex = 0;
    EXPECT_NE(noGate.GateProperty(), nullptr);
}

TEST(EffectHlsl, Generation)
{
    ShaderEffect wind;
    wind.name = WideString("Wind");
    // Each reference is filled in before the next EmplaceBack, so nothing depends on it staying
    // valid when the array grows.
    EffectProperty& strength = wind.properties.EmplaceBack();
    strength.name = WideString("strength");
    strength.size = 4;
    EffectProperty& direction = wind.properties.EmplaceBack();
    direction.name = WideString("direction");
    direction.type = 1;
    direction.size = 8;
    // Set by hand to 8, where packing after a 4-byte float would give 4. The generator must print
    // the stored offset and not work it out again.
    direction.offset = 8;
    EXPECT_EQ(Str(GenerateEffectHlsl(wind)), "struct WindEffect {\n    float strength; // offset 0\n    float2 direction; "
                                             "// offset 8\n};\nConstantBuffer<WindEffect> Wind : register(b1, space2);\n");
    // An effect without properties gives no text at all, neither a struct nor a buffer binding.
    ShaderEffect empty;
    empty.name = WideString("E");
    EXPECT_EQ(Str(GenerateEffectHlsl(empty)), "");
}

// A source, the path to be named in its #line directives, and the whole expected output. An empty
// path gives directives with a number alone.
struct ExpandCase
{
    const char* source;
    const char* path;
    const char* expected;
};

class EffectExpand : public ::testing::TestWithParam<ExpandCase>
{
};

TEST_P(EffectExpand, Golden)
{
    WideString out;
    ExpandEffectBlocks(GetParam().source, GetParam().path, out);
    EXPECT_EQ(Str(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EffectExpand,
    ::testing::Values(
        ExpandCase{"float4 main() : SV_Target { return 0; }\n", "a.hlsl", "float4 main() : SV_Target { return 0; }\n"},
        // Keyword on line 5, closing line 9.
        ExpandCase{"l1\nl2\nl3\nl4\neffect Wind : WIND {\n  float strength = 0.5 (gate);\n  float2 direction;\n\n}\nl10\n",
                   "E/w.hlsli",
                   "l1\nl2\nl3\nl4\nstruct WindEffect {\n    float strength; // offset 0\n    float2 direction; // offset "
                   "4\n};\nConstantBuffer<WindEffect> Wind : register(b1, space2);\n#line 10 \"E/w.hlsli\"\nl10\n"},
        ExpandCase{"x\neffect A : WIND {\n  float a;\n  half b;\n}\ny\n", "",
                   "x\n#line 4\n#error effect: unknown property type 'half' (float, float2, float3, float4, int, Color, "
                   "ColorHdr, Texture, TextureCube, Sampler)\n#line 2\n#error effect: an effect needs one float "
                   "property marked (gate): the value that turns it on\n#line 6\ny\n"},
        ExpandCase{"effect A : WIND {\n  int i (gate);\n}\n", "p",
                   "#line 2 \"p\"\n#error effect: the (gate) is a float: the effect is on while it is above zero\n#line "
                   "4 \"p\"\n"},
        ExpandCase{"effect A : WIND {\n  float g (gate);\n}\nmid\neffect B : HOLES {\n  float h (gate);\n}\nend", "",
                   "struct AEffect {\n    float g; // offset 0\n};\nConstantBuffer<AEffect> A : register(b1, "
                   "space2);\n#line 4\nmid\nstruct BEffect {\n    float h; // offset 0\n};\nConstantBuffer<BEffect> B : "
                   "register(b1, space2);\n#line 8\nend"},
        // Quotes and back-slashes in the path are escaped so the directive stays one string.
        ExpandCase{"effect A : WIND {\n  float g (gate);\n}\n", "a\\b\"c", "struct AEffect {\n    float g; // offset "
                   "0\n};\nConstantBuffer<AEffect> A : register(b1, space2);\n#line 4 \"a\\\\b\\\"c\"\n"}));

TEST(EffectHlsl, EffectWithoutSizedPropertyStillGetsLineDirective)
{
    // Every property failed, so the block has errors; a clean effect with no sized property
    // cannot exist (the gate is a float), so check the generator on its own.
    ShaderEffect effect;
    effect.name = WideString("A");
    WideString out;
    EXPECT_TRUE(GenerateEffectHlsl(effect).IsEmpty());
    // The directive is appended to what out already holds, and the empty path leaves out the
    // quoted file name.
    AppendLineDirective(out, 7, "");
    EXPECT_EQ(Str(out), "#line 7\n");
}
