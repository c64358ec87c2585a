/*
 * Checks the way from SVG text to drawn geometry in stages. The value parsers for colours,
 * transforms, path data and numbers come first, then whole documents parsed into a VectorPicture,
 * then pictures drawn into a VGContext whose vertices, font requests or rasterised pixels are
 * examined. Further tests cover the cache that turns data URLs into pictures, and the limits that
 * keep huge geometry affordable. Many tests loop over a local table of cases and stream the input
 * into the failure message, so a failing row names itself. Contexts and caches are built afresh
 * inside the tests; the logger is the one global they touch, through a sink that removes itself.
 */
#include "Core/Log.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "FakeFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    using namespace vg;
    using core::ErrorCode;

    // Maps a point through the 2D affine part of the matrix: m[0] and m[1] are the image of the x
    // axis, m[4] and m[5] that of the y axis, m[12] and m[13] the translation. The rest of the
    // matrix is ignored, which suits SVG transforms because they have no perspective.
    Float2 Apply(const Float4x4& m, Float2 p)
    {
        return Float2(p.x * m.m[0] + p.y * m.m[4] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + m.m[13]);
    }

    // Points as (x, y) pairs, comparable by gtest.
    std::vector<std::pair<f32, f32>> Points(const VGPathData& path)
    {
        std::vector<std::pair<f32, f32>> out;
        for (Float2 p : path.points)
            out.emplace_back(p.x, p.y);
        return out;
    }

    // P and C turn points and colours into standard types that gtest can compare and print. The
    // comparison is exact, so they suit values that floats hold without rounding; computed
    // coordinates go through EXPECT_NEAR instead.
    std::pair<f32, f32> P(Float2 p) { return {p.x, p.y}; }
    std::vector<f32> C(Color c) { return {c.r, c.g, c.b, c.a}; }

    // Parses text that is expected to be valid. A failure is recorded with EXPECT because ASSERT
    // needs a function returning void; the caller then gets an empty Ref.
    core::Ref<VectorPicture> Parse(const char* text)
    {
        core::Result<core::Ref<VectorPicture>> result = ParseSvg(text);
        EXPECT_TRUE(result.HasValue()) << text;
        return result ? result.Value() : core::Ref<VectorPicture>();
    }

    TEST(SvgValues, Colours)
    {
        struct Case
        {
            const char* text;
            bool ok;
            // Red sits in the lowest byte and alpha in the highest: "#F0A" widens to FF, 00, AA
            // with full alpha and packs as 0xFFAA00FF.
            u32 packed;
        };
        // The rows fix where the parser is lenient and where it is strict. Names match in any case
        // and surrounding blanks are dropped, but the function name must be lower case, its
        // components must be integers, and rgba() is refused. A missing closing bracket is
        // accepted, a missing component is not. Out-of-range components are clamped, so 300 and
        // -10 become 255 and 0. "transparent" and "none" succeed with 0, which differs from
        // failing.
        const Case cases[] = {
            {"#F0A", true, 0xFFAA00FFu},
            {"#12345678", true, 0x78563412u},
            {"#12345", false, 0},
            {"#12g", false, 0},
            {"  red\t", true, 0xFF0000FFu},
            {"RED", true, 0xFF0000FFu},
            {"Red", true, 0xFF0000FFu},
            {"rgb(255,0,0)", true, 0xFF0000FFu},
            {"rgb( 255 , 0 , 0", true, 0xFF0000FFu},
            {"RGB(255,0,0)", false, 0},
            {"rgba(1,2,3,4)", false, 0},
            {"rgb(10.5, 0, 0)", false, 0},
            {"rgb(300, -10, 0)", true, 0xFF0000FFu},
            // A component far beyond any integer is clamped as a float first.
            {"rgb(10000000000, 1, 0)", true, 0xFF0001FFu},
            {"rgb(99999999999999999999999999999999999999999999, 0, 0)", true, 0xFF0000FFu},
            {"rgb(1,2", false, 0},
            {"transparent", true, 0},
            {"none", true, 0},
            {"darkred", false, 0},
            {"", false, 0},
            {" \t ", false, 0},
        };
        for (const Case& c : cases)
        {
            core::Result<u32> result = ParseColorValue(c.text);
            // Stops the test on a mismatch, since the next step reads Value(), which a failed
            // result does not have.
            ASSERT_EQ(result.HasValue(), c.ok) << c.text;
            if (c.ok)
            {
                EXPECT_EQ(result.Value(), c.packed) << c.text;
            }
            // ParseSvgColor must accept and refuse exactly the same texts as ParseColorValue.
            EXPECT_EQ(ParseSvgColor(c.text).has_value(), c.ok) << c.text;
        }
        // Unpacks the other way: the second byte from the bottom is 0xC0 = 192, so green must come
        // out as 192/255 and not be swapped with the blue byte 0xCB.
        const Color pink = ColorFromPacked(0xFFCBC0FFu);
        EXPECT_FLOAT_EQ(pink.g, 192.0f / 255.0f);
    }

    TEST(SvgValues, TransformLists)
    {
        struct Case
        {
            const char* text;
            bool ok;
            Float2 from;
            Float2 to;
        };
        // Each row moves one point through the parsed matrix. The rightmost function acts first:
        // "translate(1,2) scale(3)" takes (1, 1) to (3, 3) and then to (4, 5). An empty list is
        // the identity, a missing second argument means 0 for translate and the same factor for
        // scale, and rotate takes one or three numbers but not two. Commas may separate arguments,
        // yet not the functions themselves.
        const Case cases[] = {
            {"", true, {3, 4}, {3, 4}},
            {"  \n ", true, {3, 4}, {3, 4}},
            {"translate(10)", true, {1, 1}, {11, 1}},
            {"scale(2)", true, {1, 3}, {2, 6}},
            {"rotate(90 5 5)", true, {5, 5}, {5, 5}},
            {"rotate(90)", true, {1, 0}, {0, 1}},
            {"rotate(90 5)", false, {}, {}},
            {"translate(1,2) scale(3)", true, {1, 1}, {4, 5}},
            {"translate(1,2), scale(3)", false, {}, {}},
            {"Translate(1)", false, {}, {}},
            {"matrix(1 0 0 1 5 6)", true, {1, 1}, {6, 7}},
            {"matrix(1 0 0 1 5)", false, {}, {}},
            {"skewX(45)", true, {0, 2}, {2, 2}},
            {"skewY(45)", true, {2, 0}, {2, 2}},
            {"translate(1", false, {}, {}},
        };
        for (const Case& c : cases)
        {
            core::Result<Float4x4> result = ParseTransformList(c.text);
            ASSERT_EQ(result.HasValue(), c.ok) << c.text;
            if (!c.ok)
                continue;
            Float2 p = Apply(result.Value(), c.from);
            // The tolerance absorbs rounding in the sines, cosines and tangents: the cosine of 90
            // degrees does not come out as an exact zero in floats.
            EXPECT_NEAR(p.x, c.to.x, 1e-4f) << c.text;
            EXPECT_NEAR(p.y, c.to.y, 1e-4f) << c.text;
        }
    }

    TEST(SvgValues, PathData)
    {
        // The commands and points are also given for failing rows, because the parser leaves in
        // the path what it read before the error.
        struct Case
        {
            const char* text;
            ErrorCode code;
            std::vector<u8> commands;
            std::vector<Float2> points;
        };
        // Extra pairs after a move become lines, relative ones after a lower-case m: "m 10 20 30
        // 40" ends at (40, 60). A sign or a second dot starts a new number, so "M.5.5" is one
        // point. A smooth curve mirrors the previous control point about the current point: after
        // a cubic with control (10, 10) ending at (10, 0), S starts with control (10, -10). With
        // no curve before it, the control point is the current point. An arc that ends where it
        // starts adds nothing, and a flag other than 0 or 1 is an error.
        const Case cases[] = {
            {"M 10 20 30 40", ErrorCode::Ok, {kMoveTo, kLineTo}, {{10, 20}, {30, 40}}},
            {"m 10 20 30 40", ErrorCode::Ok, {kMoveTo, kLineTo}, {{10, 20}, {40, 60}}},
            {"10 20", ErrorCode::InvalidArgument, {}, {}},
            {"M0 0Z 5 5", ErrorCode::InvalidArgument, {kMoveTo, kClose}, {{0, 0}}},
            {"M0,0L10-5", ErrorCode::Ok, {kMoveTo, kLineTo}, {{0, 0}, {10, -5}}},
            {"M.5.5", ErrorCode::Ok, {kMoveTo}, {{0.5f, 0.5f}}},
            {"M1 1 H5 V7 h1 v-2", ErrorCode::Ok, {kMoveTo, kLineTo, kLineTo, kLineTo, kLineTo},
             {{1, 1}, {5, 1}, {5, 7}, {6, 7}, {6, 5}}},
            {"M0 0 S 5 5 10 0", ErrorCode::Ok, {kMoveTo, kCubicTo}, {{0, 0}, {0, 0}, {5, 5}, {10, 0}}},
            {"M0 0 C0 10 10 10 10 0 S 20 -10 20 0", ErrorCode::Ok, {kMoveTo, kCubicTo, kCubicTo},
             {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {10, -10}, {20, -10}, {20, 0}}},
            {"M0 0 Q5 5 10 0 T20 0", ErrorCode::Ok, {kMoveTo, kQuadTo, kQuadTo},
             {{0, 0}, {5, 5}, {10, 0}, {15, -5}, {20, 0}}},
            // A T after a T reflects the control point the first T made; a T after a line has none.
            {"M0 0 Q5 5 10 0 T20 0 t10 0", ErrorCode::Ok, {kMoveTo, kQuadTo, kQuadTo, kQuadTo},
             {{0, 0}, {5, 5}, {10, 0}, {15, -5}, {20, 0}, {25, 5}, {30, 0}}},
            {"M0 0 L10 0 T20 0", ErrorCode::Ok, {kMoveTo, kLineTo, kQuadTo}, {{0, 0}, {10, 0}, {10, 0}, {20, 0}}},
            {"M0 0 L", ErrorCode::InvalidArgument, {kMoveTo}, {{0, 0}}},
            {"M0 0 x", ErrorCode::InvalidArgument, {kMoveTo}, {{0, 0}}},
            {"M0 0 a5 5 0 1 0 0 0", ErrorCode::Ok, {kMoveTo}, {{0, 0}}},
            {"M0 0 a5 5 0 2 0 10 0", ErrorCode::InvalidArgument, {kMoveTo}, {{0, 0}}},
        };
        for (const Case& c : cases)
        {
            VGPath path;
            // The code is compared with EXPECT so that a wrong code still lets the partial output
            // below be checked.
            EXPECT_EQ(ParsePathData(c.text, path), c.code) << c.text;
            EXPECT_EQ(std::vector<u8>(path.commands.begin(), path.commands.end()), c.commands) << c.text;
            // The sizes must agree before the loop indexes both lists.
            ASSERT_EQ(path.points.Size(), c.points.size()) << c.text;
            for (usize i = 0; i < c.points.size(); ++i)
            {
                EXPECT_NEAR(path.points[i].x, c.points[i].x, 1e-4f) << c.text << " point " << i;
                EXPECT_NEAR(path.points[i].y, c.points[i].y, 1e-4f) << c.text << " point " << i;
            }
        }

        // Arc flags are single characters: "1010" is large 1, sweep 0, then x 10 and y 0.
        VGPath packed;
        // The same arc with its flags and end point written apart. Both spellings must flatten to
        // equally many points, and the end at x = 10 shows that the digits after the flags were
        // not swallowed by them.
        VGPath spaced;
        ASSERT_EQ(ParsePathData("M0 0 a5 5 0 1010 0", packed), ErrorCode::Ok);
        ASSERT_EQ(ParsePathData("M0 0 a5 5 0 1 0 10 0", spaced), ErrorCode::Ok);
        EXPECT_EQ(Points(packed.Finish()).size(), Points(spaced.Finish()).size());
        EXPECT_NEAR(packed.current.x, 10.0f, 1e-4f);

        // A zero radius gives one straight segment to the end point.
        VGPath flat;
        ASSERT_EQ(ParsePathData("M0 0 a0 5 0 1 0 10 0", flat), ErrorCode::Ok);
        // One move and one line, with no curve commands for the degenerate arc.
        EXPECT_EQ(flat.CommandCount(), 2u);
        EXPECT_EQ(P(flat.current), P(Float2(10, 0)));
    }

    // Checks the number reader on its own: a leading dot after a sign, an exponent, a cut-off for
    // long input, and text without a digit.
    TEST(SvgValues, NumbersIgnoreTheLocaleAndStopAt63Characters)
    {
        f32 value = 0.0f;
        EXPECT_TRUE(ParseSvgFloat("-.5e-3", value));
        EXPECT_FLOAT_EQ(value, -0.0005f);
        // The exponent lies beyond the 63rd character: only the digits are read.
        std::string longText = "1" + std::string(62, '0') + "e-60";
        ASSERT_TRUE(ParseSvgFloat(longText.c_str(), value));
        EXPECT_TRUE(std::isinf(value));
        // A sign or a dot with no digit is not a number, and the reader reports failure rather
        // than zero.
        EXPECT_FALSE(ParseSvgFloat("+", value));
        EXPECT_FALSE(ParseSvgFloat(".", value));
    }

    TEST(SvgLoader, Roots)
    {
        struct Case
        {
            const char* text;
            ErrorCode code;
            f32 width;
            f32 height;
        };
        // Element names match in any case but attribute names do not: SVG is accepted as a root
        // while WIDTH is ignored and leaves the width 0. A percent sign is dropped, so 100% reads
        // as 100. The viewBox supplies the size when width and height are absent and yields to
        // them when they are given. An unquoted value is lost without disturbing the next
        // attribute, and a tag that merely begins with svg is passed over in the search for the
        // root.
        const Case cases[] = {
            {"", ErrorCode::InvalidArgument, 0, 0},
            {"<html></html>", ErrorCode::InvalidArgument, 0, 0},
            {"<?xml version='1.0'?><!-- c --><SVG width='7'/>", ErrorCode::Ok, 7, 0},
            {"<svg WIDTH='7' height='3'/>", ErrorCode::Ok, 0, 3},
            {"<svg\nwidth='5' height='6'/>", ErrorCode::Ok, 5, 6},
            {"<svg width='100%' height='50%'/>", ErrorCode::Ok, 100, 50},
            {"<svg viewBox='10 10 24 24'/>", ErrorCode::Ok, 24, 24},
            {"<svg width='48' height='48' viewBox='0 0 24 24'/>", ErrorCode::Ok, 48, 48},
            {"<svg width=10 height='4'/>", ErrorCode::Ok, 0, 4},
            {"<svgx width='3'/><svg width='9'/>", ErrorCode::Ok, 9, 0},
        };
        for (const Case& c : cases)
        {
            core::Result<core::Ref<VectorPicture>> result = ParseSvg(c.text);
            if (c.code != ErrorCode::Ok)
            {
                ASSERT_FALSE(result.HasValue()) << c.text;
                EXPECT_EQ(result.Error(), c.code) << c.text;
                // A failed result has no picture, so the size checks below are skipped.
                continue;
            }
            ASSERT_TRUE(result.HasValue()) << c.text;
            EXPECT_EQ(result.Value()->width, c.width) << c.text;
            EXPECT_EQ(result.Value()->height, c.height) << c.text;
            // A root without children is a valid, empty picture, not an error.
            EXPECT_TRUE(result.Value()->nodes.IsEmpty()) << c.text;
        }
    }

    // Builds depth nested groups around a single rectangle, with each group closed again, so depth
    // is the one thing that can make the parse fail.
    std::string NestedGroups(u32 depth)
    {
        std::string text = "<svg>";
        for (u32 i = 0; i < depth; ++i)
            text += "<g>";
        text += "<rect width='1' height='1'/>";
        for (u32 i = 0; i < depth; ++i)
            text += "</g>";
        return text + "</svg>";
    }

    TEST(SvgLoader, NestingIsCappedAt128Groups)
    {
        // 128 is the last accepted depth and 129 the first refused. Testing both sides catches a
        // limit that is off by one.
        EXPECT_TRUE(ParseSvg(NestedGroups(128).c_str()).HasValue());
        core::Result<core::Ref<VectorPicture>> deep = ParseSvg(NestedGroups(129).c_str());
        ASSERT_FALSE(deep.HasValue());
        EXPECT_EQ(deep.Error(), ErrorCode::OutOfRange);
        // Deep nesting inside an element that is skipped whole costs no recursion.
        std::string skipped = "<svg><title>";
        for (u32 i = 0; i < 10000; ++i)
            skipped += "<a>";
        EXPECT_TRUE(ParseSvg((skipped + "</svg>").c_str()).HasValue());
    }

    TEST(SvgLoader, Shapes)
    {
        struct Case
        {
            const char* element;
            SvgNodeKind kind;
            std::vector<u8> commands; // empty: no path
            std::vector<Float2> points;
        };
        // The shape stays in the picture even when its geometry is unusable. A polygon drops a
        // trailing lone coordinate, so the final 5 adds no point, and line breaks separate pairs
        // as well as blanks do. A path with an error is dropped whole: "M0 0 L5 5 Q" leaves a node
        // without a path, although ParsePathData alone would keep the part before the Q.
        const Case cases[] = {
            {"<rect x='1' y='2' width='10' height='5'/>", SvgNodeKind::Rect,
             {kMoveTo, kLineTo, kLineTo, kLineTo, kClose}, {{1, 2}, {11, 2}, {11, 7}, {1, 7}}},
            {"<polygon points='0,0 10,0 10,10 5'/>", SvgNodeKind::Polygon, {kMoveTo, kLineTo, kLineTo, kClose},
             {{0, 0}, {10, 0}, {10, 10}}},
            {"<polyline points='0,0\r\n10,0\r\n10,10'/>", SvgNodeKind::Polyline, {kMoveTo, kLineTo, kLineTo},
             {{0, 0}, {10, 0}, {10, 10}}},
            {"<line x1='1' y1='2' x2='3' y2='4'/>", SvgNodeKind::Line, {kMoveTo, kLineTo}, {{1, 2}, {3, 4}}},
            {"<polygon/>", SvgNodeKind::Polygon, {}, {}},
            {"<path d='M0 0 L5 5 Q'/>", SvgNodeKind::Path, {}, {}},
            {"<path/>", SvgNodeKind::Path, {}, {}},
        };
        for (const Case& c : cases)
        {
            core::Ref<VectorPicture> picture = Parse(("<svg>" + std::string(c.element) + "</svg>").c_str());
            // Exactly one node must come back before nodes[0] is read, including for shapes that
            // have no path.
            ASSERT_EQ(picture->nodes.Size(), 1u) << c.element;
            const SvgNode& node = picture->nodes[0];
            EXPECT_EQ(node.kind, c.kind) << c.element;
            // An empty command list in the row means that the optional path itself must be absent,
            // not present and empty.
            ASSERT_EQ(node.path.has_value(), !c.commands.empty()) << c.element;
            if (!node.path)
                continue;
            EXPECT_EQ(std::vector<u8>(node.path->commands.begin(), node.path->commands.end()), c.commands);
            ASSERT_EQ(node.path->points.Size(), c.points.size()) << c.element;
            // Exact equality is fine here: the coordinates are small whole numbers that are taken
            // over without arithmetic.
            for (usize i = 0; i < c.points.size(); ++i)
                EXPECT_EQ(P(node.path->points[i]), P(c.points[i])) << c.element << " point " << i;
        }

        // Rounded rects: ry alone rounds with ry; rx wins over ry.
        for (const char* element : {"<rect width='20' height='20' ry='2'/>", "<rect width='20' height='20' rx='2' ry='7'/>"})
        {
            core::Ref<VectorPicture> picture = Parse(("<svg>" + std::string(element) + "</svg>").c_str());
            // The expected outline comes from the same helper with all four radii set to 2, so
            // this checks which radius is chosen and not how the corners are shaped. In the second
            // element rx = 2 must win, since a 7 anywhere would move points.
            VGPath expected;
            const f32 radii[4] = {2, 2, 2, 2};
            AddRoundedRect(expected, Rectangle(0, 0, 20, 20), radii);
            EXPECT_EQ(Points(*picture->nodes[0].path), Points(expected.Finish())) << element;
        }
    }

    TEST(SvgLoader, StructureAndStyle)
    {
        // One document mixes nested, inherited, skipped and misspelt input, so each assertion
        // below also shows that the elements before it were consumed correctly. A tag misread
        // inside the title or the comment would shift the later nodes.
        core::Ref<VectorPicture> picture = Parse(
            "<svg>"
            "<g stroke='blue' stroke-linecap='ROUND'><path d='M0 0 L1 1'></path><title>t<b/></title>"
            "<!-- a <rect> in a comment -->"
            "<rect width='1' height='1' stroke-linecap='inherit' fill='URL(#a)'/></g>"
            "<circle r='2' fill='url(#a)' stroke='none' opacity='0.5' transform='translate(3 4)'/>"
            "<text x='1' y='2' font-size='12px' text-anchor='END'>  Hello\n   World  </text>"
            "<text>a &amp; b</text>"
            "<text>Hello \n World\r\n\tagain</text>"
            "<defs><rect width='5' height='5'/></defs>"
            "<unknown><rect/></unknown>"
            "</svg>");
        // The group, the circle and three texts. The contents of defs and of the unknown element
        // add no nodes, and the group likewise holds two children because its title is skipped.
        ASSERT_EQ(picture->nodes.Size(), 5u);
        const SvgNode& group = picture->nodes[0];
        EXPECT_EQ(group.kind, SvgNodeKind::Group);
        ASSERT_EQ(group.children.Size(), 2u);
        // Taken from the group: the path sets no cap or stroke of its own. The keyword ROUND
        // matches in any case.
        EXPECT_EQ(group.children[0].lineCap, LineCap::Round);
        ASSERT_TRUE(group.children[0].stroke.has_value());
        EXPECT_EQ(group.children[0].stroke->b, 1.0f);
        const SvgNode& rect = group.children[1];
        EXPECT_EQ(rect.kind, SvgNodeKind::Rect);
        // The word inherit keeps the group's value instead of resetting the cap to the default.
        EXPECT_EQ(rect.lineCap, LineCap::Round);
        // The url( prefix must be lower case. "URL(#a)" is no reference and no colour, so the
        // rectangle keeps a plain fill.
        EXPECT_TRUE(rect.fillRef.IsEmpty());
        ASSERT_TRUE(rect.fill.has_value());

        const SvgNode& circle = picture->nodes[1];
        EXPECT_EQ(circle.fillRef, "a");
        // A fill that refers to a gradient still carries black, the colour drawn when the gradient
        // cannot be found.
        EXPECT_EQ(C(*circle.fill), C(Color(0, 0, 0, 1)));
        EXPECT_FALSE(circle.stroke.has_value());
        EXPECT_EQ(circle.opacity, 0.5f);
        EXPECT_EQ(circle.transform.m[12], 3.0f);

        const SvgNode& text = picture->nodes[2];
        // The ends are trimmed, the line break turns into one space and the three spaces after it
        // stay, which makes four between the words.
        EXPECT_EQ(text.text, "Hello    World");
        EXPECT_EQ(text.fontSize, 12.0f);
        EXPECT_EQ(text.anchor, TextAnchor::End);
        EXPECT_EQ(text.textX, 1.0f);
        // Entities are not decoded; the text is kept as written.
        EXPECT_EQ(picture->nodes[3].text, "a &amp; b");
        // A line break after a space adds none; each break after other text becomes one space.
        EXPECT_EQ(picture->nodes[4].text, "Hello  World again");
    }

    TEST(SvgGradients, DefinitionsAndPlacement)
    {
        core::Ref<VectorPicture> picture = Parse(
            "<svg><rect width='10' height='10' fill='url(#late)'/>"
            "<defs><linearGradient id='plain'/>"
            "<linearGradient id='late' x2='100%' spreadMethod='REFLECT'>"
            "<stop offset='1' stop-color='red' stop-opacity='0.5'></stop>"
            "<stop offset='0%' stop-color='red' stop-opacity='0.5' style='stop-opacity: 0.25; stop-color:blue'/>"
            "</linearGradient>"
            "<radialGradient id='round' gradientUnits='userSpaceOnUse' r='4'><stop/></radialGradient>"
            "<linearGradient id='late2'/><linearGradient id='plain' x1='0.5'/>"
            "</defs></svg>");
        // There are five definitions but four ids, since "plain" occurs twice. Gradients are keyed
        // by id in one table, so a shape may refer to one that is defined later.
        ASSERT_EQ(picture->gradients.Size(), 4u);
        const SvgGradient* late = picture->gradients.Find(core::StringView("late"));
        ASSERT_NE(late, nullptr);
        // 100% is read as the fraction 1.
        EXPECT_EQ(late->x2, 1.0f);
        EXPECT_EQ(late->spread, GradientSpread::Reflect);
        // Stops stay in document order, here offset 1 before offset 0; the loader does not sort
        // them.
        ASSERT_EQ(late->stops.Size(), 2u);
        EXPECT_EQ(late->stops[0].offset, 1.0f);
        EXPECT_EQ(C(late->stops[0].color), C(Color(1, 0, 0, 0.5f)));
        EXPECT_EQ(late->stops[1].offset, 0.0f);
        // The style attribute wins over the separate attributes, giving blue at 0.25 instead of
        // red at 0.5. Opacity comes before colour in that style, so setting the colour must not
        // reset the alpha.
        EXPECT_EQ(C(late->stops[1].color), C(Color(0, 0, 1, 0.25f)));
        // The later definition of a repeated id replaces the earlier one.
        EXPECT_EQ(picture->gradients.Find(core::StringView("plain"))->x1, 0.5f);
        EXPECT_TRUE(picture->gradients.Find(core::StringView("round"))->userSpaceOnUse);

        struct Case
        {
            bool radial;
            Rectangle box;
            Float2 start, end, centre;
            f32 radius;
        };
        // Default gradients on two boxes. The line runs from the left to the right of the top
        // edge, and the centre is the middle of the box. The radius scales by the root mean square
        // of the sides: for 100 by 50 that is 0.5 x sqrt((10000 + 2500) / 2) = 39.528, and for a
        // square simply half its side. Line and circle are both filled in, whatever the kind of
        // gradient.
        const Case cases[] = {
            {false, {10, 20, 100, 50}, {10, 20}, {110, 20}, {60, 45}, 39.5284f},
            {true, {0, 0, 100, 100}, {0, 0}, {100, 0}, {50, 50}, 50.0f},
        };
        for (const Case& c : cases)
        {
            SvgGradient gradient;
            gradient.radial = c.radial;
            GradientPlacement place = PlaceGradient(gradient, c.box);
            EXPECT_EQ(P(place.start), P(c.start));
            EXPECT_EQ(P(place.end), P(c.end));
            EXPECT_EQ(P(place.centre), P(c.centre));
            EXPECT_NEAR(place.radius, c.radius, 1e-3f);
        }
        // In user space the box plays no part: the end stays at (1, 0), where box units would give
        // (105, 5).
        SvgGradient user;
        user.userSpaceOnUse = true;
        user.x2 = 1.0f;
        EXPECT_EQ(P(PlaceGradient(user, Rectangle(5, 5, 100, 100)).end), P(Float2(1, 0)));
    }

    // The bounds of the vertices whose coverage is full (fringes left out).
    Rectangle SolidBounds(const VGContext& context, usize first = 0)
    {
        // The limits start inside out so that the first solid vertex replaces all four. With no
        // solid vertex the result has a negative size, which fails the callers' comparisons.
        f32 x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (usize i = first; i < context.vertices.Size(); ++i)
        {
            const VGVertex& v = context.vertices[i];
            if (v.effect[0] < 1.0f)
                continue;
            x0 = std::min(x0, v.position.x);
            y0 = std::min(y0, v.position.y);
            x1 = std::max(x1, v.position.x);
            y1 = std::max(y1, v.position.y);
        }
        return Rectangle(x0, y0, x1 - x0, y1 - y0);
    }

    TEST(SvgDrawing, PictureMapsOntoItsRectangle)
    {
        struct Case
        {
            const char* text;
            Rectangle rect;
            Rectangle expected;
        };
        // The second picture has no height, so y is not scaled: 12 lands at 20 + 12 = 32 while x
        // still doubles to 10 + 24 = 34. In the third, the shape's own scale acts before the
        // group's translation, which gives x = 10 and not 20.
        const Case cases[] = {
            // (12, 12) of a 24 by 24 picture lands at (34, 68) in a 48 by 96 rectangle at (10, 20).
            {"<svg width='24' height='24'><rect x='12' y='12' width='6' height='6'/></svg>", {10, 20, 48, 96},
             {34, 68, 12, 24}},
            {"<svg width='24'><rect x='12' y='12' width='6' height='6'/></svg>", {10, 20, 48, 50}, {34, 32, 12, 6}},
            {"<svg width='100' height='100'><g transform='translate(10, 0)'>"
             "<rect width='5' height='5' transform='scale(2)'/></g></svg>",
             {0, 0, 100, 100}, {10, 0, 10, 10}},
        };
        for (const Case& c : cases)
        {
            core::Ref<VectorPicture> picture = Parse(c.text);
            VGContext context;
            context.BeginFrame();
            context.DrawPicture(*picture, c.rect);
            Rectangle b = SolidBounds(context);
            // Antialiasing may move each solid edge by half a unit from the true outline, so a
            // position may differ by about 0.5 and a size, which has two edges, by about 1.
            EXPECT_NEAR(b.x, c.expected.x, 0.51f) << c.text;
            EXPECT_NEAR(b.y, c.expected.y, 0.51f) << c.text;
            EXPECT_NEAR(b.width, c.expected.width, 1.01f) << c.text;
            EXPECT_NEAR(b.height, c.expected.height, 1.01f) << c.text;
            // DrawPicture sets its own transform while drawing; a caller's later shapes would be
            // displaced if it were left behind.
            EXPECT_EQ(context.GetTransform().m[12], 0.0f) << "the state is restored";
        }
    }

    TEST(SvgDrawing, OpacityTintAndStrokes)
    {
        struct Case
        {
            const char* body;
            bool tinted;
            std::vector<Color> colours; // the distinct vertex colours, in order of first use
        };
        const Color red(1, 0, 0, 1);
        const Color tint(0, 1, 0, 1);
        // Zero opacity on a shape or its group must produce no vertices at all, and nested
        // opacities multiply, 0.5 x 0.5 = 0.25. A tint replaces the gradient and the stroke colour
        // alike, leaving one colour. A stroke of width 0 is not drawn. A gradient that is missing
        // or has no stops falls back to black, and text without a text service is skipped while
        // the shape after it is still drawn.
        const Case cases[] = {
            {"<rect width='4' height='4' fill='red' opacity='0'/>", false, {}},
            {"<g opacity='0'><rect width='4' height='4' fill='red'/></g>", false, {}},
            {"<g opacity='0.5'><rect width='4' height='4' fill='red' opacity='0.5'/></g>", false, {Color(1, 0, 0, 0.25f)}},
            {"<rect width='4' height='4' fill='url(#g)' stroke='blue'/>", true, {tint}},
            {"<rect width='4' height='4' fill='red' stroke='blue' stroke-width='0'/>", false, {red}},
            {"<rect width='4' height='4' fill='none' stroke='red'/>", false, {red}},
            {"<rect width='4' height='4' fill='url(#empty)'/>", false, {Color(0, 0, 0, 1)}},
            {"<rect width='4' height='4' fill='url(#missing)'/>", false, {Color(0, 0, 0, 1)}},
            {"<text>no fonts</text><rect width='4' height='4' fill='red'/>", false, {red}},
        };
        for (const Case& c : cases)
        {
            // Both gradients are appended to each body, so the shapes refer to them before they
            // are defined.
            std::string text = "<svg width='4' height='4'>" + std::string(c.body) +
                               "<linearGradient id='g'><stop stop-color='white'/></linearGradient>"
                               "<linearGradient id='empty'/></svg>";
            core::Ref<VectorPicture> picture = Parse(text.c_str());
            VGContext context;
            context.BeginFrame();
            context.DrawPicture(*picture, Rectangle(0, 0, 4, 4), c.tinted ? &tint : nullptr);
            std::vector<Color> colours;
            for (const VGVertex& v : context.vertices)
            {
                // Collects distinct colours with a small tolerance, because multiplied opacities
                // need not match to the last bit. Edge vertices must carry the same colour as the
                // inside, with their coverage stored elsewhere, or they would show up as extra
                // entries.
                Color colour = v.color;
                bool seen = false;
                for (const Color& k : colours)
                    seen = seen || (std::fabs(k.r - colour.r) < 1e-4f && std::fabs(k.g - colour.g) < 1e-4f &&
                                    std::fabs(k.b - colour.b) < 1e-4f && std::fabs(k.a - colour.a) < 1e-4f);
                if (!seen)
                    colours.push_back(colour);
            }
            // Also guards the loop below, which indexes the expected list by the size of the
            // collected one.
            ASSERT_EQ(colours.size(), c.colours.size()) << c.body;
            for (usize i = 0; i < colours.size(); ++i)
            {
                EXPECT_NEAR(colours[i].r, c.colours[i].r, 1e-4f) << c.body;
                EXPECT_NEAR(colours[i].g, c.colours[i].g, 1e-4f) << c.body;
                EXPECT_NEAR(colours[i].b, c.colours[i].b, 1e-4f) << c.body;
                EXPECT_NEAR(colours[i].a, c.colours[i].a, 1e-4f) << c.body;
            }
        }
    }

    // A text service that counts the sizes it is asked for.
    class CountingFonts final : public TextService
    {
    public:
        // Notes the requested size, then lets the fake service answer, so the drawing goes on as
        // it would without the counter.
        const TextFont* DefaultFont(f32 size) override
        {
            sizes.push_back(size);
            return inner.DefaultFont(size);
        }
        const assets::ImageBuffer* FindById(const TextFont* font) override { return inner.FindById(font); }

        vgtest::FakeTextService inner{false};
        // The requested sizes in call order. The text tests expect a single entry, which means one
        // font lookup per text drawn.
        std::vector<f32> sizes;
    };

    TEST(SvgDrawing, TextIsUprightAtTheAnchor)
    {
        // Anchor End under a rotation by 90 degrees: the 30-unit wide text ends at the rotated
        // anchor, at the size of the rotated y axis times two.
        core::Ref<VectorPicture> picture = Parse(
            "<svg width='10' height='10'><text x='5' y='0' font-size='8' text-anchor='end' "
            "transform='rotate(90)'>abc</text></svg>");
        CountingFonts fonts;
        VGContext context(&fonts);
        context.BeginFrame();
        context.DrawPicture(*picture, Rectangle(0, 0, 20, 20));
        // The rotation takes the anchor (5, 0) to (0, 5), and the doubling from 10 to 20 units
        // takes it to (0, 10). The y axis keeps its length under the rotation, so the size is 8 x
        // 2 = 16.
        ASSERT_EQ(fonts.sizes.size(), 1u);
        EXPECT_NEAR(fonts.sizes[0], 16.0f, 1e-4f);
        ASSERT_FALSE(context.vertices.IsEmpty());
        // The fake glyphs are 8 wide on a 10 advance: the first starts 30 before the anchor (0, 10).
        f32 minX = 1e9f;
        f32 maxY = -1e9f;
        for (const VGVertex& v : context.vertices)
        {
            minX = std::min(minX, v.position.x);
            maxY = std::max(maxY, v.position.y);
        }
        // This is what shows that the text is upright: it reaches 30 units to the left of the
        // anchor. Had the glyphs turned with the transform, the run would lie along y and stay
        // near x = 0.
        EXPECT_NEAR(minX, -30.0f, 1.01f);
        EXPECT_NEAR(maxY, 10.0f, 1.01f);
    }

    TEST(SvgDrawing, TextTakesItsSizeFromTheYAxisAndAMiddleAnchorCentresIt)
    {
        // Stretched 2 across and 4 down: the size follows the y axis (8 x 4), and the 30-unit wide
        // text is centred on the anchor (10, 5) -> (20, 20).
        core::Ref<VectorPicture> picture =
            Parse("<svg width='10' height='10'><text x='10' y='5' font-size='8' text-anchor='middle'>abc</text></svg>");
        CountingFonts fonts;
        VGContext context(&fonts);
        context.BeginFrame();
        context.DrawPicture(*picture, Rectangle(0, 0, 20, 40));
        ASSERT_EQ(fonts.sizes.size(), 1u);
        // A size averaged over both axes, 8 x sqrt(2 x 4), would be about 22.6 and fail here.
        EXPECT_NEAR(fonts.sizes[0], 32.0f, 1e-4f);
        ASSERT_FALSE(context.vertices.IsEmpty());
        f32 minX = 1e9f;
        for (const VGVertex& v : context.vertices)
            minX = std::min(minX, v.position.x);
        // Half of 30 to the left of x = 20 is 5. The fake font's advance does not grow with the
        // size, so the width is 30 here as in the previous test.
        EXPECT_NEAR(minX, 5.0f, 1.01f);
    }
} // namespace

#include "VectorGraphics/ImageSourceCache.h"

namespace
{
    using namespace vg;

    // A resolver that counts what reaches the subclass.
    class CountingCache final : public ImageSourceCache
    {
    public:
        // Images and texts are refused outright, as the tests here go through Get, which asks for
        // pictures.
        const assets::ImageBuffer* ResolveImage(core::StringView) override { return nullptr; }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        VectorPicture* ResolvePicture(core::StringView) override
        {
            // Counts the sources that the base class did not handle as inline SVG. Returning null
            // makes any picture that comes back the work of the base class.
            ++pictureCalls;
            return nullptr;
        }
        int pictureCalls = 0;
    };

    TEST(ImageSources, DataUrls)
    {
        struct Case
        {
            const char* source;
            bool picture;     // a picture comes back
            int resolveCalls; // calls that reached ResolvePicture
            usize entries;    // cache entries afterwards
        };
        // The media type and the base64 marker match in any case, and base64 may contain line
        // breaks or lack its padding. An inline SVG that fails to decode or parse still takes a
        // cache entry, so the failure is remembered. Other sources, including other data URLs and
        // a bare media type with nothing after it, go to ResolvePicture and leave no entry.
        const Case cases[] = {
            {"data:image/svg+xml,%3Csvg%20width='5'/%3E", true, 0, 1},
            {"DATA:Image/SVG+XML,%3Csvg%20width='5'/%3E", true, 0, 1},
            {"data:image/svg+xml;utf8,<svg width='5'/>", true, 0, 1},
            // The payload starts after the first comma; SVG text has commas of its own.
            {"data:image/svg+xml,<svg width='5' viewBox='0,0,5,5'/>", true, 0, 1},
            {"data:image/svg+xml;base64,PHN2Zy\r\nB3aWR0aD0nNScvPg==", true, 0, 1},
            {"data:image/svg+xml;BASE64,PHN2ZyB3aWR0aD0nNScvPg", true, 0, 1},
            {"data:image/svg+xml;base64,PHN2Zy*3aWR0aD0nNScvPg", false, 0, 1},
            {"data:image/svg+xml,<html/>", false, 0, 1},
            {"data:image/svg+xml;nocomma", false, 0, 1},
            {"data:image/svg+xml", false, 1, 0},
            {"data:image/png;base64,AAAA", false, 1, 0},
            {"icons/star.svg", false, 1, 0},
        };
        for (const Case& c : cases)
        {
            CountingCache cache;
            VectorPicture* first = cache.Get(c.source);
            // The second request must give the same answer. For inline pictures an equal pointer
            // means the cached object was returned, not a second copy.
            VectorPicture* again = cache.Get(c.source);
            EXPECT_EQ(first != nullptr, c.picture) << c.source;
            EXPECT_EQ(first, again) << c.source;
            // Twice the count, because sources passed to the subclass are not cached and each of
            // the two requests reaches it.
            EXPECT_EQ(cache.pictureCalls, 2 * c.resolveCalls) << c.source;
            EXPECT_EQ(cache.EntryCount(), c.entries) << c.source;
            if (first != nullptr)
            {
                EXPECT_EQ(first->width, 5.0f) << c.source;
            }
        }

        // The two spellings of the prefix make two entries.
        CountingCache cache;
        cache.Get("data:image/svg+xml,<svg/>");
        cache.Get("DATA:image/svg+xml,<svg/>");
        // The prefix is recognised in any case, but the cache key is the URL exactly as written.
        EXPECT_EQ(cache.EntryCount(), 2u);
    }

    TEST(ImageSources, AGuiMakingANewDataUrlEveryFrameKeepsTheCacheBounded)
    {
        // An animated inline picture: a new URL every frame. The cache keeps the most recently
        // used ones, a held picture stays whole through its Ref, and an icon asked for all along
        // is never decoded again.
        for (usize frames : {usize(300), usize(1200)})
        {
            CountingCache cache;
            const char* icon = "data:image/svg+xml,<svg width='7'/>";
            // The Ref gives the test its own share in the picture, so eviction drops the cache's
            // entry without destroying the object.
            core::Ref<VectorPicture> held(cache.Get("data:image/svg+xml,<svg width='1'/>"));
            ASSERT_TRUE(held);
            for (usize frame = 0; frame < frames; ++frame)
            {
                // Asking for the icon in each frame keeps it among the recently used entries. A
                // cache that evicted by age alone would drop it and raise the decode count checked
                // below.
                ASSERT_NE(cache.Get(icon), nullptr);
                // Widths start at 10, so no frame repeats the URL of the held picture (1) or of
                // the icon (7).
                const std::string url = "data:image/svg+xml,<svg width='" + std::to_string(frame + 10) + "'/>";
                ASSERT_NE(cache.Get(url.c_str()), nullptr);
            }
            EXPECT_EQ(cache.EntryCount(), ImageSourceCache::kMaxDataUrls) << frames;
            EXPECT_EQ(held->width, 1.0f);
            // The held URL was evicted: asking again decodes it afresh.
            const usize decodes = cache.Decodes();
            EXPECT_NE(cache.Get("data:image/svg+xml,<svg width='1'/>"), nullptr);
            EXPECT_EQ(cache.Decodes(), decodes + 1);
            // Decoded once, then always found: 1 held + 1 icon + one per frame + the re-decode.
            EXPECT_EQ(cache.Decodes(), frames + 3) << frames;
        }
        // Long texts are bounded by their bytes as well.
        CountingCache big;
        // One MiB of blanks after the element makes each URL long without changing its picture.
        // The 40 URLs differ in width, so each one is a separate entry.
        const std::string pad(usize(1) << 20, ' ');
        for (int i = 0; i < 40; ++i)
            big.Get(("data:image/svg+xml,<svg width='" + std::to_string(i + 1) + "'/>" + pad).c_str());
        // Each URL is slightly longer than the padding, so this product is a lower estimate of the
        // bytes held and has to stay within the limit.
        EXPECT_LE(big.EntryCount() * pad.size(), ImageSourceCache::kMaxDataUrlBytes);
    }

    TEST(ImageSources, Decoders)
    {
        struct Case
        {
            bool base64;
            const char* text;
            bool ok;
            const char* out;
        };
        // A percent sign without two hex digits after it is copied as it stands. Base64 skips
        // blanks, needs no padding and takes the URL alphabet: "-_8" stands for 62, 63 and 60,
        // whose 18 bits give the bytes FB and FF with two bits left over and dropped. A character
        // outside the alphabet fails the decode but leaves what came before it in the output.
        const Case cases[] = {
            {false, "a%41%2f", true, "aA/"},
            {false, "100%", true, "100%"},
            {false, "%4", true, "%4"},
            {false, "%zz1", true, "%zz1"},
            {true, "QUJD", true, "ABC"},
            {true, "QU JD\n==", true, "ABC"},
            {true, "-_8", true, "\xfb\xff"},
            {true, "QUJD!QUJD", false, "ABC"},
            {true, "QQ", true, "A"},
        };
        for (const Case& c : cases)
        {
            core::WideString out;
            const bool ok = c.base64 ? DecodeBase64(c.text, out) : PercentDecode(c.text, out);
            EXPECT_EQ(ok, c.ok) << c.text;
            // Built from pointer and size, so the comparison covers the whole output and does not
            // stop at a zero byte.
            EXPECT_EQ(std::string(out.CStr(), out.Size()), std::string(c.out)) << c.text;
        }
    }
} // namespace

namespace
{
    using namespace vg;

    // Numbers beyond a float's range read as infinity; an arc from or to such a point is a
    // straight segment, not a count of quarter turns made from a NaN angle.
    TEST(SvgDrawing, ArcsFromPointsBeyondRangeStayFinite)
    {
        // One value per path lies beyond the float range of about 3.4e38: the arc's start point,
        // its end point, a radius and the rotation angle. All of them still parse successfully,
        // because an infinite number is not a syntax error.
        const char* paths[] = {
            "M52 12 L12 3888888888888888888888888888888888888888888 A9 9 0 0 1 20.5 15 Z",
            "M0 0 A9 9 0 0 1 1e39 15",
            "M0 0 A1e39 9 0 0 1 5 15",
            "M0 0 A9 9 1e39 0 1 5 15",
        };
        for (const char* d : paths)
        {
            VGPath path;
            ASSERT_EQ(ParsePathData(d, path), ErrorCode::Ok) << d;
            VGContext context;
            context.BeginFrame();
            // Reaching the end of the loop is the check: a segment count made from a NaN could be
            // enormous, and filling would then not finish in reasonable time.
            context.FillPath(path.Finish(), Color(1, 0, 0, 1), 0, true);
            context.FlushBatch();
        }
    }
} // namespace

#include "Rasteriser.h"
#include "SvgFixtures.h"

namespace
{
    using namespace vg;

    // The fixture icons at 48 px: arcs, gradients defined after use, joins, group opacity,
    // transforms; then arcs and gradients under a tint, and the joins through stencil fills.
    TEST(SvgGolden, IconSheet)
    {
        // Finds a fixture by name and parses it. An unknown name gives an empty Ref, which the
        // ASSERT in the loop reports together with the name.
        auto picture = [](const char* name) {
            for (const vgtest::SvgFixture& fixture : vgtest::kSvgFixtures)
                if (std::string(fixture.name) == name)
                    return ParseSvg(fixture.text).Value();
            return core::Ref<VectorPicture>();
        };
        struct Cell
        {
            const char* name;
            bool tinted;
            bool stencil;
        };
        // Eight cells fill a sheet of four columns and two rows, 4 x 48 = 192 by 2 x 48 = 96
        // pixels. The order fixes the position of each icon, so adding or moving a cell changes
        // the golden image. The "text" fixture is not on the sheet, and the contexts here are made
        // without a text service.
        const Cell cells[] = {
            {"arcs", false, false},       {"gradients", false, false}, {"joins", false, false},
            {"opacity", false, false},    {"transforms", false, false}, {"arcs", true, false},
            {"gradients", true, false},   {"joins", false, true},
        };
        const Color tint(0.1f, 0.5f, 0.3f, 1.0f);
        vgtest::Rasteriser image(192, 96, Color(1, 1, 1, 1));
        for (usize i = 0; i < std::size(cells); ++i)
        {
            // A new context for each cell keeps the stencil setting and the vertices of one icon
            // out of the next.
            VGContext context;
            context.SetGradientShaders(true);
            context.SetStencilFills(cells[i].stencil);
            context.BeginFrame();
            core::Ref<VectorPicture> icon = picture(cells[i].name);
            ASSERT_TRUE(icon) << cells[i].name;
            // Cells run left to right, then down: cell 5 has column 5 % 4 = 1 and row 5 / 4 = 1,
            // so it starts at (48, 48).
            const Rectangle rect(static_cast<f32>(i % 4) * 48.0f, static_cast<f32>(i / 4) * 48.0f, 48.0f, 48.0f);
            context.DrawPicture(*icon, rect, cells[i].tinted ? &tint : nullptr);
            context.FlushBatch();
            // All cells are drawn into one image, each in its own square, and the sheet is
            // compared once at the end.
            image.Draw(context);
        }
        std::string message;
        EXPECT_TRUE(vgtest::MatchesGolden("svg_icon_sheet", image, message)) << message;
    }
} // namespace

namespace
{
    using namespace vg;

    // A few bytes of path data may ask for a curve millions of pixels long: its flattening is
    // bounded by the halving depth, not by its size.
    TEST(SvgDrawing, HugeCurvesFlattenIntoBoundedPieces)
    {
        VGPath path;
        ASSERT_EQ(ParsePathData("M0 0 C10000000 0 10000000 10000000 0 10000000", path), ErrorCode::Ok);
        core::Array<Polyline> lines;
        path.Finish().Flatten(0.05f, lines);
        ASSERT_EQ(lines.Size(), 1u);
        // Eleven levels of halving give at most 2^11 = 2048 pieces, which need 2049 points with
        // the start included.
        EXPECT_LE(lines[0].points.Size(), 2049u);
    }

    TEST(SvgDrawing, AFlattenBudgetOnceSpentGivesChordsAndOnePointInSixteen)
    {
        VGPath path;
        path.MoveTo(0, 0);
        // A hundred waves, each 100 units wide, run from x = 0 to 10000. The 320 zigzag lines then
        // lead back, so the data has both curves and plain line points. With no second MoveTo it
        // is all one contour, and the first polyline holds everything.
        for (int i = 0; i < 100; ++i)
            path.CubicTo(f32(i) * 100 + 30, 100, f32(i) * 100 + 70, -100, f32(i + 1) * 100, 0);
        for (int i = 0; i < 320; ++i)
            path.LineTo(10000 - f32(i) * 30, f32(i % 2) * 5 + 200);
        const VGPathData data = path.Finish();
        core::Array<Polyline> whole;
        data.Flatten(0.05f, whole);
        // Makes sure that the unlimited result is large enough for the comparison with a quarter
        // of it to mean something.
        ASSERT_GT(whole[0].points.Size(), 2000u);

        FlattenBudget budget;
        // Flatten updates the budget through the pointer: left falls to zero as detailed points
        // are spent, and coarse counts the points met afterwards.
        budget.left = 200;
        core::Array<Polyline> capped;
        data.Flatten(0.05f, capped, &budget);
        EXPECT_EQ(budget.left, 0u);
        // The spent budget, then one point in sixteen of what follows (curve ends and line points).
        const u64 afterwards = (budget.coarse + FlattenBudget::kCoarseStride - 1) / FlattenBudget::kCoarseStride;
        // The extra 40 leave some room over the exact sum. The bound is then at most 200 + 40 + 27
        // = 267 points, well below a quarter of the full outline.
        EXPECT_LE(capped[0].points.Size(), 200u + 40u + afterwards);
        EXPECT_LT(capped[0].points.Size(), whole[0].points.Size() / 4);
        // The contour still begins at its own start point; thinning must not shift it.
        EXPECT_EQ(capped[0].points[0].x, 0.0f);
    }

    // Counts the warnings logged while it lives.
    struct WarningCount final : core::LogSink
    {
        // The logger is given the address of this object, so the destructor has to take it out
        // again before the memory goes away. Messages logged outside that lifetime are not
        // counted.
        WarningCount() { core::Logger::Get().AddSink(this); }
        ~WarningCount() override { core::Logger::Get().RemoveSink(this); }
        // The comparison adds 0 or 1. Other levels, errors included, leave the count alone.
        void Write(core::LogLevel level, core::StringView, core::StringView) override { count += level == core::LogLevel::Warning; }
        int count = 0;
    };

    TEST(SvgDrawing, APictureOfHugeGeometryIsDrawnCoarselyPastItsPointBudgetWithOneWarning)
    {
        // 3,000 wide curves, each one its own closed contour: about 40 points apiece when drawn whole.
        std::string text = "<svg width='100' height='100'><path fill='red' d='";
        // Starts at (0, i % 100) and closes each curve, so the contours differ slightly and the
        // point limit has to hold across many short outlines, not within one long one.
        for (int i = 0; i < 3000; ++i)
            text += "M0 " + std::to_string(i % 100) + " C30 -100 70 200 100 0 Z ";
        text += "'/></svg>";
        core::Ref<VectorPicture> picture = Parse(text.c_str());
        ASSERT_TRUE(picture);
        // The default is 4 x 1,048,576 = 4,194,304 points, far above the roughly 3,000 x 40 =
        // 120,000 needed here, so the first drawing below keeps its full detail.
        EXPECT_EQ(VGContext().maxPicturePoints, u64(4) << 20);

        VGContext whole;
        whole.BeginFrame();
        whole.DrawPicture(*picture, Rectangle(0, 0, 400, 400));
        const usize wholeVertices = whole.vertices.Size();

        // Created after the full drawing, so what is counted comes from the two limited ones.
        WarningCount warnings;
        VGContext context;
        // Far below the 120,000 points of the full outline, so the budget runs out early in the
        // picture.
        context.maxPicturePoints = 5000;
        context.BeginFrame();
        context.DrawPicture(*picture, Rectangle(0, 0, 400, 400));
        EXPECT_EQ(warnings.count, 1);
        // The budget's worth of detailed contours, then the coarse ones: a few vertices each.
        EXPECT_LT(context.vertices.Size(), wholeVertices / 4);
        // Past the budget the picture is simplified, not dropped.
        EXPECT_GT(context.vertices.Size(), 0u);
        context.BeginFrame();
        // A second frame with the same picture exceeds the budget again but must not log again;
        // otherwise an animated window would write a warning in each frame.
        context.DrawPicture(*picture, Rectangle(0, 0, 400, 400));
        EXPECT_EQ(warnings.count, 1) << "one warning per picture";
    }
} // namespace
