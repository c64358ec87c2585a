/*
 * Checks how bracketed markup becomes styled spans and how bad markup is reported. Most tests pass
 * a source string through a shared helper, which runs the parser once and flattens spans and
 * messages into plain strings that compare and print easily. The tests then look at those strings,
 * or at the span fields when style matters. Later cases measure heap use while tags are open and
 * the limit on nesting depth.
 */
#include "Fonts/RichText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fonts;

namespace
{
    // Builds the string from pointer and length, so a view into the middle of a longer text needs
    // no terminating zero.
    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // The flattened strings are owned copies in the same order as the spans and messages in
    // result, so texts[i] describes spans[i].
    struct Parsed
    {
        RichTextResult result;
        std::vector<std::string> texts;
        std::vector<std::string> messages;
    };

    // A null resolver means named colours cannot be looked up. The parser is a temporary that is
    // gone after its statement, so callers rely on the returned result being usable without it.
    Parsed Parse(const char* source, const ColorResolver* resolver = nullptr)
    {
        Parsed p;
        p.result = RichTextParser(source, resolver).Parse();
        // An icon span shows its image path in angle brackets, so "[icon=a.svg]" gives "<a.svg>"
        // and is not mistaken for ordinary text.
        for (const TextSpan& s : p.result.spans.AsSpan())
            p.texts.push_back(s.HasIcon() ? "<" + Str(s.image) + ">" : Str(s.text));
        // Each message becomes "offset:text", the offset being where the offending bracket starts.
        // In "[b][i]x[/b]y" the close follows 6 bytes of tags and one letter, hence "7:".
        for (const RichTextMessage& m : p.result.messages.AsSpan())
            p.messages.push_back(std::to_string(m.offset) + ":" + Str(m.message));
        return p;
    }

    using Strings = std::vector<std::string>;
} // namespace

TEST(RichText, TagsAndMessages)
{
    struct Case
    {
        const char* source;
        Strings texts;
        Strings messages;
    };
    // A rejected tag stays in the text as written, with one message. Three rows give no message:
    // "[[" yields one literal bracket, neighbouring runs of equal style join into one span ("ab"),
    // and a tag left open at the end is accepted. In "[a[b]x[/b]" the second bracket arrives
    // before the first is closed, so "[a" is text and [b] still works.
    const Case cases[] = {
        {"", {}, {}},
        {"[b]bold[/b] plain", {"bold", " plain"}, {}},
        {"[b]x[/] y", {"x", " y"}, {}},
        {"a[/b]", {"a[/b]"}, {"1:a close with nothing open"}},
        {"[b][i]x[/b]y", {"x", "y"}, {"7:closes tags opened inside it"}},
        {"[[b]]", {"[b]]"}, {}},
        {"ok [abc", {"ok [abc"}, {"3:an unclosed '[' (write \"[[\" for a literal bracket)"}},
        {"[a[b]x[/b]", {"[a", "x"}, {"0:an unclosed '[' (write \"[[\" for a literal bracket)"}},
        {"[size=0]a", {"[size=0]a"}, {"0:[size=] takes a positive number"}},
        {"[size=-3]a", {"[size=-3]a"}, {"0:[size=] takes a positive number"}},
        {"[size=abc]a", {"[size=abc]a"}, {"0:[size=] takes a positive number"}},
        {"[b=]a", {"[b=]a"}, {"0:[b], [i] and [u] take no value"}},
        {"[color=$accent]a", {"[color=$accent]a"}, {"0:[color=] takes #rrggbb, #rrggbbaa or a colour name"}},
        {"[font=]a", {"[font=]a"}, {"0:[font=] takes a family name"}},
        {"[link= ]a", {"[link= ]a"}, {"0:[link=] takes an id"}},
        {"[outline=1 red 2]a", {"[outline=1 red 2]a"}, {"0:[outline=] takes a width and a colour"}},
        {"[shadow=2 2 -1]a", {"[shadow=2 2 -1]a"}, {"0:[shadow=] takes x and y offsets, a blur and a colour"}},
        // The colour must come last and there are at most three numbers, even where the count
        // left over would otherwise do.
        {"[shadow=1 red 2]a", {"[shadow=1 red 2]a"}, {"0:[shadow=] takes x and y offsets, a blur and a colour"}},
        {"[shadow=1 2 3 4]a", {"[shadow=1 2 3 4]a"}, {"0:[shadow=] takes x and y offsets, a blur and a colour"}},
        {"[glow=red 3]a", {"[glow=red 3]a"}, {"0:[glow=] takes a radius and a colour"}},
        {"[glow=]a", {"[glow=]a"}, {"0:[glow=] takes a radius and a colour"}},
        {"[icon=]a", {"[icon=]a"}, {"0:[icon=] takes an image path"}},
        {"[B]a", {"[B]a"}, {"0:an unknown tag"}},
        {"[b]a[/i]", {"a[/i]"}, {"4:a close that matches no open tag"}},
        {"x [icon=a.svg] y", {"x ", "<a.svg>", " y"}, {}},
        {"[b]a[/b][b]b[/b]", {"ab"}, {}},
        {"[b]open", {"open"}, {}},
    };
    for (const Case& c : cases)
    {
        Parsed p = Parse(c.source);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // source tells which row failed.
        EXPECT_EQ(p.texts, c.texts) << c.source;
        EXPECT_EQ(p.messages, c.messages) << c.source;
    }
}

TEST(RichText, StylesAndEffects)
{
    // Closing [b] also closes the [i] inside it, so y starts without bold. The four tags after it
    // are never closed and must still apply to y.
    Parsed p = Parse("[b][i]x[/b][size=12.5][font=Mono][link=go][u]y");
    // The size check must stop the test, since the lines below index the spans.
    ASSERT_EQ(p.result.spans.Size(), 2u);
    const TextSpan& x = p.result.spans[0];
    EXPECT_TRUE(x.bold && x.italic);
    const TextSpan& y = p.result.spans[1];
    EXPECT_FALSE(y.bold);
    EXPECT_TRUE(y.hasSize && y.size == 12.5f);
    EXPECT_EQ(Str(y.family), "Mono");
    EXPECT_EQ(Str(y.link), "go");
    EXPECT_TRUE(y.underline);

    // The shadow omits blur and colour and the outline omits its colour, so this pins the
    // defaults: no blur, half-transparent black for the shadow, opaque black for the outline. The
    // short close [/] ends the innermost open tag.
    Parsed s = Parse("[shadow=2 2]a[/][glow=3 #ff0000]b[/][outline=1.5]c");
    ASSERT_EQ(s.result.spans.Size(), 3u);
    const TextSpan& sh = s.result.spans[0];
    // Equality, not a bit test, so a stray flag for another effect fails too.
    EXPECT_EQ(sh.effects, kEffectShadow);
    EXPECT_EQ(sh.shadowBlur, 0.0f);
    EXPECT_TRUE(core::Color::Equals(sh.shadowColor, {0, 0, 0, 0.5f}));
    const TextSpan& gl = s.result.spans[1];
    EXPECT_EQ(gl.glowRadius, 3.0f);
    EXPECT_TRUE(core::Color::Equals(gl.glowColor, {1, 0, 0, 1}));
    TextEffects applied = s.result.spans[2].ApplyEffects(TextEffects());
    EXPECT_EQ(applied.outlineWidth, 1.5f);
    EXPECT_TRUE(core::Color::Equals(applied.outlineColor, {0, 0, 0, 1}));
    EXPECT_EQ(applied.glowRadius, 0.0f);

    // Each effect a span sets replaces only that effect of the block's effects.
    TextEffects base;
    base.outlineWidth = 2.0f;
    base.shadowOffsetX = 4.0f;
    base.glowRadius = 9.0f;
    // The glow goes from 9 to 3, while the outline width 2 and shadow offset 4 come through from
    // the base.
    const TextEffects glowOnly = s.result.spans[1].ApplyEffects(base);
    EXPECT_EQ(glowOnly.glowRadius, 3.0f);
    EXPECT_TRUE(core::Color::Equals(glowOnly.glowColor, {1, 0, 0, 1}));
    EXPECT_EQ(glowOnly.outlineWidth, 2.0f);
    EXPECT_EQ(glowOnly.shadowOffsetX, 4.0f);
    const TextEffects shadowOnly = s.result.spans[0].ApplyEffects(base);
    EXPECT_EQ(shadowOnly.shadowOffsetX, 2.0f);
    EXPECT_EQ(shadowOnly.glowRadius, 9.0f);
    EXPECT_EQ(shadowOnly.outlineWidth, 2.0f);
}

TEST(RichText, ResolverNamesColours)
{
    // The name arrives without its dollar sign: "[color=$accent]" asks for "accent". An empty
    // optional means the name is unknown.
    ColorResolver resolver = [](core::StringView name) -> std::optional<core::Color> {
        if (name == core::StringView("accent"))
            return core::Color(0.25f, 0.5f, 0.75f, 1.0f);
        return std::nullopt;
    };
    Parsed p = Parse("[color=$accent]a[/][color=#00ff00]b[/][color=nope]c", &resolver);
    ASSERT_EQ(p.result.spans.Size(), 3u);
    EXPECT_TRUE(core::Color::Equals(p.result.spans[0].color, {0.25f, 0.5f, 0.75f, 1}));
    EXPECT_TRUE(core::Color::Equals(p.result.spans[1].color, {0, 1, 0, 1}));
    // The first two coloured runs take 19 bytes each, closes included, so the rejected tag starts
    // at 38.
    EXPECT_EQ(p.messages, Strings({"38:[color=] takes #rrggbb, #rrggbbaa or a colour name"}));
}

TEST(RichText, PlainTextAndIcons)
{
    EXPECT_EQ(PlainTextSpans("").spans.Size(), 0u);
    RichTextResult plain = PlainTextSpans("abc");
    ASSERT_EQ(plain.spans.Size(), 1u);
    EXPECT_EQ(Str(plain.spans[0].text), "abc");
    Parsed p = Parse("x [icon=a.svg] y");
    // An icon counts as one U+FFFC object replacement character, whose UTF-8 form is these three
    // bytes.
    EXPECT_EQ(Str(SpansPlainText(p.result.spans)), "x \xEF\xBF\xBC y");
    // An icon span does not match even itself, so a merge that relies on this comparison cannot
    // fuse two icons. Text spans compare by style alone: "x " and " y" match.
    EXPECT_FALSE(p.result.spans[1].SameStyle(p.result.spans[1]));
    EXPECT_TRUE(p.result.spans[0].SameStyle(p.result.spans[2]));
}

// Open tags keep no copies of the enclosing family and link: text that nests many tags under a
// long family name holds one copy of it, not one per tag. The colour resolver is asked at the
// deepest point, where every tag is open, and looks at what the heap holds then.
#if defined(__SANITIZE_ADDRESS__)
extern "C" usize __sanitizer_get_current_allocated_bytes();

// Built only under AddressSanitizer, whose runtime supplies the count of live heap bytes.
TEST(RichText, DeepNestingCopiesNoFamilyPerTag)
{
    const std::string family(65536, 'F');
    std::string source = "[font=" + family + "][link=" + family + "]";
    for (int i = 0; i < 2000; ++i)
        source += "[u]";
    source += "[color=$probe]x";
    // Taken after the source is built, so the source's own size is not charged to the parser.
    usize before = __sanitizer_get_current_allocated_bytes();
    usize deepest = 0;
    ColorResolver resolver = [&](core::StringView) -> std::optional<core::Color> {
        deepest = __sanitizer_get_current_allocated_bytes();
        return core::Color(1, 0, 0, 1);
    };
    Parsed p = Parse(source.c_str(), &resolver);
    // Zero would mean the resolver never ran, and the unsigned subtraction below would then wrap
    // around.
    ASSERT_GT(deepest, 0u);
    // 2000 tags under two 64 KiB strings: copies per tag would hold about 256 MiB.
    EXPECT_LT(deepest - before, usize(8) << 20);
    ASSERT_EQ(p.result.spans.Size(), 1u);
    const TextSpan& x = p.result.spans[0];
    EXPECT_EQ(Str(x.family), family);
    EXPECT_EQ(Str(x.link), family);
    EXPECT_TRUE(x.underline && x.hasColor);
    EXPECT_TRUE(p.messages.empty());
}
#endif

TEST(RichText, TagsPastTheNestingBoundStayTextAndTheOpenTagsStayBounded)
{
    // 4,096 styles open at once; each tag past them is kept as text with one message, so a text of
    // nothing but opening tags costs open tags in proportion to the bound, not to its length.
    for (int extra : {10, 1000})
    {
        std::string source;
        for (int i = 0; i < 4096 + extra; ++i)
            source += "[b]";
        source += "x[/b]y";
        Parsed p = Parse(source.c_str());
        // This must stop the test on a mismatch, because front() on an empty vector is undefined.
        ASSERT_EQ(p.messages.size(), static_cast<usize>(extra)) << extra;
        // Each "[b]" is 3 bytes, so the first tag past the bound starts at byte 12288.
        EXPECT_EQ(p.messages.front(), std::to_string(4096 * 3) + ":tags nest deeper than 4096");
        ASSERT_EQ(p.result.spans.Size(), 1u) << extra;
        // The kept tags and x are bold; the close pops one of 4,096 levels, so y is bold too.
        std::string kept;
        for (int i = 0; i < extra; ++i)
            kept += "[b]";
        // With 10 extra tags the single span holds ten literal "[b]" and then "xy". The close is
        // consumed as a real one and leaves no text.
        EXPECT_EQ(p.texts[0], kept + "xy");
        EXPECT_TRUE(p.result.spans[0].bold);
    }
}
