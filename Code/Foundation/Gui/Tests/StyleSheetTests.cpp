// Style sheets: fixture sheets parse to rule dumps and problem lists that match their goldens
// (GUI_UPDATE_GOLDEN=1 rewrites them), plus the model's operations: keyframe lookup, imports,
// merging and the sprite rewrite.

#include "Gui/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    // Copies exactly Size() bytes, so the view needs no terminating zero and the returned string
    // owns its text. The helpers below build and compare std::string, which gtest can print when a
    // check fails.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // Goes through the engine's own formatter instead of std::to_string, which would print six
    // decimals for every float. The golden files hold this text, so a change in how the formatter
    // prints an f32 shows up as a dump mismatch.
    std::string Num(f32 v) { return Str(core::WideString::Format("{}", v)); }

    // The rules the text parses to, each as "[selector] " (then its line and a blank when asked)
    // and its declarations as "name=value;", in order.
    std::string ShortRules(const char* text, bool withLines)
    {
        // The null problem list means malformed input shows only through its effect on the rules.
        StyleSheet sheet = StyleSheet::Parse(text, "x", nullptr);
        std::string rules;
        for (const StyleRule& rule : sheet.Rules())
        {
            // The brackets show where the selector starts and ends, so a stray blank left by
            // trimming would be visible. An attribute selector therefore appears with doubled
            // brackets, as in "[[title='a,b']] ".
            rules += "[" + Str(rule.GetSelectorText()) + "] ";
            if (withLines)
                rules += std::to_string(rule.GetLine()) + " ";
            for (const SheetDeclaration& d : rule.GetDeclarations())
                rules += Str(d.name) + "=" + Str(d.value) + ";";
        }
        return rules;
    }

    // A file that cannot be opened gives an empty string, not an error. Callers depend on that:
    // the fixture test asserts that its text is not empty, and an absent golden compares as "" and
    // fails against the dump.
    std::string ReadFile(const std::string& path)
    {
        // Binary mode keeps carriage returns as they are on disk. In text mode Windows would turn
        // CR LF into LF, and the CRLF fixture would no longer test anything different.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Appends to out, one line per declaration. The indent tells the two uses apart in a dump: two
    // blanks under a rule, four under a keyframe stop.
    void Declarations(std::string& out, const core::Array<SheetDeclaration>& declarations, const char* indent)
    {
        for (const SheetDeclaration& d : declarations)
            out += std::string(indent) + "[" + Str(d.name) + "] = [" + Str(d.value) + "]" +
                   (d.important ? " !important" : "") + "\n";
    }

    // Writes queries separated by " | " and the conditions within a query separated by " and ",
    // each condition as kind=value.
    std::string Media(const MediaQueryList& list)
    {
        std::string out;
        for (const MediaQuery& query : list.Queries())
        {
            // Testing out for emptiness is enough to find the first query, because each query adds
            // at least one word: "never", "all" or its conditions.
            out += out.empty() ? "" : " | ";
            out += query.IsNegated() ? "not " : "";
            out += query.NeverMatches() ? "never" : "";
            std::string conditions;
            // The kind is printed as its number, so renumbering the condition kinds changes the
            // goldens even when parsing stays the same.
            for (const MediaCondition& condition : query.Conditions())
                conditions += (conditions.empty() ? "" : " and ") + std::to_string(condition.kind) + "=" + Num(condition.value);
            // The && binds tighter than the ?:, so "all" stands for a query that has no conditions
            // and can match. A query that never matches gets its conditions, if it has some,
            // directly after "never".
            out += conditions.empty() && !query.NeverMatches() ? "all" : conditions;
        }
        return out;
    }

    // The text is compared byte for byte with the golden files, so a change of wording, spacing or
    // section order here means regenerating them all. Entries are grouped by kind, in sheet order
    // within a kind; how a rule and a keyframes block were interleaved in the source shows only
    // through the rule's line number.
    std::string Dump(const StyleSheet& sheet, const core::Array<ParseProblem>& problems)
    {
        std::string out = "source " + Str(sheet.SourceName()) + "\n";
        for (const StyleRule& rule : sheet.Rules())
        {
            out += "rule " + std::to_string(rule.GetLine()) + " [" + Str(rule.GetSelectorText()) + "] specificity " +
                   std::to_string(rule.GetSpecificity());
            // The media part is left out for a rule without queries, which keeps it distinct from
            // a rule under a query that prints as "all".
            if (!rule.GetMediaQueries().IsEmpty())
                out += " @media " + Media(rule.GetMediaQueries());
            out += "\n";
            Declarations(out, rule.GetDeclarations(), "  ");
        }
        for (const KeyframesRule& keyframes : sheet.Keyframes())
        {
            out += "keyframes [" + Str(keyframes.name) + "]\n";
            for (const KeyframeStop& stop : keyframes.stops)
            {
                out += "  stop " + Num(stop.offset) + "\n";
                Declarations(out, stop.declarations, "    ");
            }
        }
        for (const FontFaceRule& face : sheet.FontFaces())
            out += "font-face [" + Str(face.family) + "] [" + Str(face.source) + "] " + std::to_string(face.weight) +
                   (face.italic ? " italic" : "") + "\n";
        for (const SpriteSheetRule& sprites : sheet.SpriteSheets())
        {
            out += "spritesheet [" + Str(sprites.name) + "] [" + Str(sprites.image) + "]\n";
            for (const SpriteFrame& frame : sprites.frames)
                out += "  frame [" + Str(frame.name) + "] " + Num(frame.x) + " " + Num(frame.y) + " " + Num(frame.width) +
                       " " + Num(frame.height) + "\n";
        }
        for (const core::WideString& target : sheet.Imports())
            out += "import [" + Str(target) + "]\n";
        for (const ParseProblem& problem : problems)
            out += "problem " + std::to_string(problem.kind) + " line " + std::to_string(problem.line) + ": " +
                   Str(problem.message) + "\n";
        return out;
    }

    // Sprites.css is dumped after its references were rewritten against its own sprite sheets.
    TEST(StyleSheetGolden, FixturesMatchTheirDumps)
    {
        // Each name stands for a pair of files, name.css as input and name.txt as golden. A new
        // fixture needs its name here and its .css file; one run in update mode then writes the
        // .txt.
        for (const char* name : {"Rules", "Media", "AtRules", "Unclosed", "Blocks", "Crlf", "Sprites"})
        {
            SCOPED_TRACE(name);
            const std::string base = std::string(ENGINE_TEST_DATA_DIR) + "/Style/" + name;
            const std::string text = ReadFile(base + ".css");
            // Catches a missing or misnamed fixture, which reads as empty text. Being an ASSERT,
            // it ends the whole test, so the fixtures after it in the list are not run.
            ASSERT_FALSE(text.empty());
            core::Array<ParseProblem> problems;
            StyleSheet sheet = StyleSheet::Parse(core::StringView(text.data(), text.size()), name, &problems);
            // The conversion to std::string makes this a comparison of text; two const char* would
            // be compared by address.
            if (std::string(name) == "Sprites")
            {
                // The sprite rules are copied member by member into a separate array, so the span
                // handed to ResolveSprites does not point into the sheet that the call is
                // rewriting.
                core::Array<SpriteSheetRule> sprites;
                for (const SpriteSheetRule& s : sheet.SpriteSheets())
                {
                    SpriteSheetRule copy;
                    copy.name = s.name;
                    copy.image = s.image;
                    for (const SpriteFrame& f : s.frames)
                        copy.frames.PushBack(f);
                    // The cast to an rvalue reference does what std::move would do: the finished
                    // copy is handed over and not used again.
                    sprites.PushBack(static_cast<SpriteSheetRule&&>(copy));
                }
                sheet.ResolveSprites(core::Span<const SpriteSheetRule>(sprites.Data(), sprites.Size()));
            }
            const std::string dump = Dump(sheet, problems);
            // Only the first character counts, so "1" and "10" both turn updating on, while "0" or
            // an empty value leaves the goldens alone.
            if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
            {
                // Binary output keeps "\n" as a single byte on every platform, matching how
                // ReadFile reads it back. The stream lives in this inner block, so it is flushed
                // and closed before the comparison below opens the same file. In update mode the
                // dump is thus compared with what was just written.
                std::ofstream out(base + ".txt", std::ios::binary);
                out << dump;
            }
            EXPECT_EQ(dump, ReadFile(base + ".txt"));
        }
    }

    TEST(StyleSheetGolden, CrlfLinesNumberLikeLineFeeds)
    {
        const std::string crlf = ReadFile(std::string(ENGINE_TEST_DATA_DIR) + "/Style/Crlf.css");
        // Makes sure the fixture still holds carriage returns. A checkout that converts line
        // endings would strip them, and the test would then compare a text with itself.
        ASSERT_NE(crlf.find('\r'), std::string::npos);
        std::string lf;
        for (char c : crlf)
            if (c != '\r')
                lf += c;
        // Only the problem lists matter here; the parsed sheets are discarded. Their line numbers
        // stand in for the parser's line counting in general.
        core::Array<ParseProblem> a, b;
        StyleSheet::Parse(core::StringView(crlf.data(), crlf.size()), "x", &a);
        StyleSheet::Parse(core::StringView(lf.data(), lf.size()), "x", &b);
        // Must be an ASSERT, since the loop below indexes b with a's size. The check after it
        // keeps the loop from passing with nothing to compare.
        ASSERT_EQ(a.Size(), b.Size());
        ASSERT_GT(a.Size(), 0u);
        for (usize i = 0; i < a.Size(); ++i)
            EXPECT_EQ(a[i].line, b[i].line);
    }

    TEST(StyleSheetParse, EmptyAndBlankTextsGiveEmptySheets)
    {
        // An unterminated comment runs to the end of the text and is not reported as a problem,
        // just like the closed ones.
        for (const char* text : {"", "  \n\t", "/* only */ /* comments */", "/* unterminated"})
        {
            core::Array<ParseProblem> problems;
            StyleSheet sheet = StyleSheet::Parse(text, "x", &problems);
            EXPECT_TRUE(sheet.Rules().IsEmpty()) << text;
            EXPECT_TRUE(problems.IsEmpty()) << text;
        }
    }

    // A selector list gives one rule per trimmed, non-empty selector, split only at top-level commas
    // (not inside brackets, parentheses or quotes), each with the whole body; a single selector
    // gives its one trimmed rule, and a blank one none.
    TEST(StyleSheetParse, SelectorListsGiveOneRulePerSelector)
    {
        // Beyond the splitting, two cases fix further rules. A block with a blank selector is
        // consumed whole, so the ".b" rule after it still parses. A property repeated in one block
        // is kept once with its last value: "x: 1; x: 3" gives just "x=3".
        struct Case
        {
            const char* text;
            const char* rules;  // each rule's shown selector and declarations, in order
        } cases[] = {
            {".a { x: 1 }", "[.a] x=1;"},
            {" \n\t.a .b > c  { x: 1; y: 2 }", "[.a .b > c] x=1;y=2;"},
            {"{ x: 1 }", ""},
            {"  \n { x: 1 } .b { y: 2 }", "[.b] y=2;"},
            {".a, .b { x: 1; y: 2 }", "[.a] x=1;y=2;[.b] x=1;y=2;"},
            {" .a ,\n.b , { x: 1 }", "[.a] x=1;[.b] x=1;"},
            {", { x: 1 }", ""},
            {":is(.a, .b) { x: 1 }", "[:is(.a, .b)] x=1;"},
            {"[title='a,b'], .c { x: 1 }", "[[title='a,b']] x=1;[.c] x=1;"},
            {".a { x: 1; x: 3 } .b, .c { y: 2 }", "[.a] x=3;[.b] y=2;[.c] y=2;"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(ShortRules(c.text, false), c.rules) << c.text;
    }

    // Comments read as blanks of their length (line feeds kept), also right at the end and around
    // selectors; slashes and "/*" inside strings are text, and so is every byte of a text without
    // a comment.
    TEST(StyleSheetParse, CommentsReadAsBlanksAndSlashesStayText)
    {
        struct Case
        {
            const char* text;
            const char* rules;  // each rule's shown selector, line and declarations, in order
        } cases[] = {
            {".a { font: 12px/1.5 x; b: c/ }", "[.a] 1 font=12px/1.5 x;b=c/;"},
            {".a { b: url(x/y.png) } /", "[.a] 1 b=url(x/y.png);"},
            {".a { b: 1 } /* end", "[.a] 1 b=1;"},
            {".a { b: 1 /* c */ 2 }", "[.a] 1 b=1         2;"},
            {"/* x\n */ .a /* y */ { b: 1 }", "[.a] 2 b=1;"},
            {".a { b: \"/*\" } .c { d: 1 }", "[.a] 1 b=\"/*\";[.c] 1 d=1;"},
            {".a { b: '/* x */'; c: 2 }", "[.a] 1 b='/* x */';c=2;"},
            {".a {\n b: 1 }\n/**/.c { d: 2 }", "[.a] 1 b=1;[.c] 3 d=2;"},
            // The slash of the opening pair does not close it again.
            {"/*/ .a { b: 1 } */ .c { d: 2 }", "[.c] 1 d=2;"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(ShortRules(c.text, true), c.rules) << c.text;
    }

    // Declarations end at a top-level ";" and a block at a top-level "}": neither counts inside a
    // string or parentheses, nested or not.
    TEST(StyleSheetParse, SeparatorsCountOnlyOutsideStringsAndParentheses)
    {
        // The fourth case holds an escaped quote, which does not end the string, so the ";}" after
        // it is still text. In the last case the parenthesis is never closed: no later ";" or "}"
        // counts, and the value runs to the end of the text, taking the ".e" rule with it.
        struct Case
        {
            const char* text;
            const char* rules;
        } cases[] = {
            {".a { b: url(x;y); c: 1 }", "[.a] b=url(x;y);c=1;"},
            {".a { b: f(g(1;2}) 3); c: 1 }", "[.a] b=f(g(1;2}) 3);c=1;"},
            {".a { b: \"p;q}\"; c: 'r;}' } .d { e: 2 }", "[.a] b=\"p;q}\";c='r;}';[.d] e=2;"},
            {".a { b: \"x\\\";}\"; c: 1 }", "[.a] b=\"x\\\";}\";c=1;"},
            {".a { b: 1 } .c { d: (2 } .e { f: 3 }", "[.a] b=1;[.c] d=(2 } .e { f: 3 };"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(ShortRules(c.text, false), c.rules) << c.text;
    }

    TEST(StyleSheetParse, WithoutAListProblemsAreDropped)
    {
        // The text holds a declaration without a colon and an unknown at-rule, with no list to
        // report them to. The bad declaration is dropped, yet its rule stays in the sheet with an
        // empty body.
        StyleSheet sheet = StyleSheet::Parse("a { b } @foo;", "x", nullptr);
        EXPECT_EQ(sheet.Rules().Size(), 1u);
        EXPECT_TRUE(sheet.Rules()[0].GetDeclarations().IsEmpty());
    }

    TEST(StyleSheetParse, KeyframeOffsets)
    {
        // The percent sign is optional and does not change the scale: "50" and "50%" both give
        // 0.5, and "7" gives 0.07. Values above 100 are not clamped, so "110%" gives 1.1. A minus
        // sign, an exponent, a text without digits and a keyword in other case are refused.
        struct Case
        {
            const char* text;
            bool ok;
            f32 offset;
        } cases[] = {{"from", true, 0.0f}, {"to", true, 1.0f},   {"50%", true, 0.5f},  {"50", true, 0.5f},
                     {"12.5%", true, 0.125f}, {"7", true, 0.07f}, {"110%", true, 1.1f}, {"-10%", false, 0},
                     {"1e2%", false, 0},   {"", false, 0},       {"%", false, 0},      {".", false, 0},
                     {"From", false, 0}};
        for (const Case& c : cases)
        {
            // No accepted case yields -1, so a call that reports success without writing the
            // offset fails the comparison below. After a refusal the offset is not checked.
            f32 offset = -1.0f;
            EXPECT_EQ(ParseKeyframeOffset(c.text, offset), c.ok) << c.text;
            if (c.ok)
            {
                EXPECT_FLOAT_EQ(offset, c.offset) << c.text;
            }
        }
    }

    TEST(StyleSheetModel, FindKeyframesTakesTheFirstOfAName)
    {
        StyleSheet sheet = StyleSheet::Parse("@keyframes a { from { x: 1 } } @keyframes a { to { x: 2 } }", "x", nullptr);
        const KeyframesRule* found = sheet.FindKeyframes("a");
        ASSERT_NE(found, nullptr);
        // Compares addresses, not contents: the result points at the sheet's own entry, and with
        // two blocks of one name it is the earlier one. The lookups below show that an unknown
        // name gives null and that case matters.
        EXPECT_EQ(found, &sheet.Keyframes()[0]);
        EXPECT_EQ(sheet.FindKeyframes("b"), nullptr);
        EXPECT_EQ(sheet.FindKeyframes("A"), nullptr);
    }

    TEST(StyleSheetModel, MergeImportedPutsImportedRulesFirstAndOwnBlocksFirst)
    {
        // Both texts use the same names for their keyframes and sprite sheet, so the merge has to
        // deal with clashes; rules and font families are named apart to make their order readable.
        StyleSheet own = StyleSheet::Parse("@import \"x.css\"; own1 {} own2 {} @keyframes k { from { a: own } }"
                                           "@font-face { font-family: O; src: url(o.ttf) }"
                                           "@spritesheet s { src: url(own.png) }",
                                           "own", nullptr);
        StyleSheet imported = StyleSheet::Parse("@import \"y.css\"; imp1 {} imp2 {} @keyframes k { from { a: imp } }"
                                                "@font-face { font-family: I; src: url(i.ttf) }"
                                                "@spritesheet s { src: url(imp.png) }",
                                                "imported", nullptr);
        // The index is built first so that the merge has one to drop. Without this call the check
        // after the merge would hold even if merging left a stale index in place.
        own.GetRuleIndex();
        ASSERT_TRUE(own.IsIndexBuilt());
        own.MergeImported(imported);
        EXPECT_FALSE(own.IsIndexBuilt());
        std::string rules;
        for (const StyleRule& rule : own.Rules())
            rules += Str(rule.GetSelectorText()) + " ";
        // Imported rules come first because in CSS the later of two equally specific rules wins,
        // which lets the importing sheet override what it imports.
        EXPECT_EQ(rules, "imp1 imp2 own1 own2 ");
        ASSERT_EQ(own.Keyframes().Size(), 2u);
        // Both keyframes blocks are kept, with the sheet's own in front. As FindKeyframes takes
        // the first match, the own block hides the imported one of the same name.
        EXPECT_EQ(Str(own.FindKeyframes("k")->stops[0].declarations[0].value), "own");
        ASSERT_EQ(own.FontFaces().Size(), 2u);
        EXPECT_EQ(Str(own.FontFaces()[0].family), "O");
        EXPECT_EQ(Str(own.FontFaces()[1].family), "I");
        ASSERT_EQ(own.SpriteSheets().Size(), 2u);
        EXPECT_EQ(Str(own.SpriteSheets()[1].image), "imp.png");
        // The imported sheet's "y.css" is not carried over: merging leaves the receiver's import
        // list and source name as they were.
        ASSERT_EQ(own.Imports().Size(), 1u);
        EXPECT_EQ(Str(own.Imports()[0]), "x.css");
        EXPECT_EQ(Str(own.SourceName()), "own");

        // The merge empties its argument, down to the source name, so a sheet that is still needed
        // afterwards must not be passed in.
        EXPECT_TRUE(imported.Rules().IsEmpty());
        EXPECT_TRUE(imported.Keyframes().IsEmpty());
        EXPECT_TRUE(imported.FontFaces().IsEmpty());
        EXPECT_TRUE(imported.SpriteSheets().IsEmpty());
        EXPECT_TRUE(imported.Imports().IsEmpty());
        EXPECT_TRUE(imported.SourceName().IsEmpty());
    }

    TEST(StyleSheetModel, SpriteRewriteTakesTheFirstSheetInSpanOrderAndDropsCaches)
    {
        // Both sheets define a frame named f with different images and rectangles, so the
        // rewritten value tells which of them was used.
        StyleSheet first = StyleSheet::Parse("@spritesheet a { src: url(a.png); f: 1 2 3 4 }", "a", nullptr);
        StyleSheet second = StyleSheet::Parse("@spritesheet b { src: url(b.png); f: 5 6 7 8 }", "b", nullptr);
        StyleSheet sheet = StyleSheet::Parse("x { background-image: url(f) }", "x", nullptr);
        SheetDeclaration& d = sheet.Rules()[0].GetDeclarations()[0];
        // Sets the cache marks by hand to nonzero values, so that finding them zero after the
        // rewrite proves they were reset.
        d.prepared = 1;
        d.hasParsed = 1;
        core::Array<SpriteSheetRule> both;
        // The second sheet goes in first, so the expected result comes from b.png and follows the
        // span's order, not the order in which the sheets were parsed. The copies carry no name:
        // the reference is matched by frame name alone.
        for (const StyleSheet* s : {&second, &first})
        {
            SpriteSheetRule copy;
            copy.image = s->SpriteSheets()[0].image;
            copy.frames.PushBack(s->SpriteSheets()[0].frames[0]);
            both.PushBack(static_cast<SpriteSheetRule&&>(copy));
        }
        sheet.GetRuleIndex();
        sheet.ResolveSprites(core::Span<const SpriteSheetRule>(both.Data(), both.Size()));
        EXPECT_FALSE(sheet.IsIndexBuilt());
        // Fetched again through the sheet, so the checks do not depend on the earlier reference
        // staying valid across the rewrite.
        const SheetDeclaration& after = sheet.Rules()[0].GetDeclarations()[0];
        // The frame's "5 6 7 8" is joined to its sheet's image as a fragment of x, y, width and
        // height.
        EXPECT_EQ(Str(after.value), "url(b.png#xywh=5,6,7,8)");
        EXPECT_EQ(after.prepared, 0);
        EXPECT_EQ(after.hasParsed, 0);
        // A second run leaves the rewritten text alone.
        sheet.ResolveSprites(core::Span<const SpriteSheetRule>(both.Data(), both.Size()));
        EXPECT_EQ(Str(sheet.Rules()[0].GetDeclarations()[0].value), "url(b.png#xywh=5,6,7,8)");
    }
    // Two parses of one text are alike; a change of any part a node's style or its explanation reads
    // (a value, its importance, a selector, a rule's line or order, a media condition, the blocks,
    // the imports, the source name) makes them differ.
    TEST(StyleSheetContent, AlikeOnlyWhenEveryPartIsTheSame)
    {
        // Holds at least one of each kind of content, so each variant below can alter one spot and
        // leave the rest equal.
        const std::string base = "@import \"x.css\";\n.a, .b > c { color: red; width: 1px !important }\n"
                                 "@media (min-width: 100px) { .m { opacity: 0.5 } }\n"
                                 "@keyframes k { from { opacity: 0 } to { opacity: 1 } }\n"
                                 "@font-face { font-family: F; src: url(f.ttf) }\n"
                                 "@spritesheet s { src: url(s.png); f: 1 2 3 4 }\n";
        const StyleSheet a = StyleSheet::Parse(base.c_str(), "own", nullptr);
        EXPECT_TRUE(a.SameContent(StyleSheet::Parse(base.c_str(), "own", nullptr)));
        EXPECT_TRUE(a.SameContent(a));
        // Returns a copy of base with the first occurrence of from replaced; base itself stays
        // untouched, so changes do not add up across variants. The expectation catches a search
        // text that no longer occurs after base is edited.
        const auto changed = [&](const char* from, const char* to) {
            std::string text = base;
            const usize at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            text.replace(at, std::strlen(from), to);
            return text;
        };
        // Some variants keep the same pieces and still count as different: swapped declarations,
        // swapped selectors, and a leading line feed that only moves the line numbers. The last
        // one adds a rule with no declarations, which counts too.
        const std::vector<std::string> variants = {
            changed("red", "blue"),
            changed(" !important", ""),
            changed("width: 1px", "width: 1px; height: 1px"),
            changed("color: red; width: 1px !important", "width: 1px !important; color: red"),
            changed(".b > c", ".b c"),
            changed(".a, .b > c", ".b > c, .a"),
            "\n" + base,
            changed("min-width: 100px", "min-width: 101px"),
            changed("@media (min-width: 100px)", "@media not (min-width: 100px)"),
            changed("to { opacity: 1 }", "to { opacity: 0.9 }"),
            changed("from { opacity: 0 }", "50% { opacity: 0 }"),
            changed("f.ttf", "g.ttf"),
            changed("x.css", "y.css"),
            changed("1 2 3 4", "1 2 3 5"),
            changed(".m { opacity: 0.5 }", ".m { opacity: 0.5 } .n { }"),
        };
        // The index printed on failure is the position in the list above, counted from 0. Each
        // pair is compared both ways, so a check that misses extra entries on one side is caught.
        for (usize i = 0; i < variants.size(); ++i)
        {
            const StyleSheet b = StyleSheet::Parse(variants[i].c_str(), "own", nullptr);
            EXPECT_FALSE(a.SameContent(b)) << i;
            EXPECT_FALSE(b.SameContent(a)) << i;
        }
        EXPECT_FALSE(a.SameContent(StyleSheet::Parse(base.c_str(), "other", nullptr)));
        // A rule changed after the parse is compared as it is now.
        StyleSheet edited = StyleSheet::Parse(base.c_str(), "own", nullptr);
        // Setting the value back to "red" makes the sheets alike again, so the comparison goes by
        // current values and not by whether a rule was ever edited.
        edited.Rules()[0].SetDeclaration("color", "green", false);
        EXPECT_FALSE(a.SameContent(edited));
        edited.Rules()[0].SetDeclaration("color", "red", false);
        EXPECT_TRUE(a.SameContent(edited));
    }
} // namespace
