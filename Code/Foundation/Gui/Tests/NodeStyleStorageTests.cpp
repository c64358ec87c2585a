// What a node keeps of its box decoration, style transform and text defaults outside itself: a
// box block shared by alike nodes, the default box and transform for nodes without their own, and
// shared text defaults. Every read must give what a node holding its own copy would.

#include "Fonts/FontSet.h"
#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleDeclarations.h"
#include "TestGui.h"
#include "StyleTestSupport.h"

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace gui;
using guitest::kContext;
using guitest::AnySizeFonts;
using guitest::Make;

namespace
{
    template <class T>
    bool Bits(const T& a, const T& b)
    {
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    }

    // Every field of two boxes, floats bit for bit.
    void ExpectSameBox(const BoxStyle& a, const BoxStyle& b, const std::string& where)
    {
        EXPECT_TRUE(Bits(a.background, b.background)) << where;
        ASSERT_EQ(a.layers.Size(), b.layers.Size()) << where;
        for (usize i = 0; i < a.layers.Size(); ++i)
            EXPECT_TRUE(Bits(a.layers[i].angle, b.layers[i].angle)) << where;
        EXPECT_EQ(a.borderImage.image, b.borderImage.image) << where;
        EXPECT_EQ(a.borderImage.picture.Get(), b.borderImage.picture.Get()) << where;
        EXPECT_TRUE(Bits(a.borderImage.source, b.borderImage.source)) << where;
        EXPECT_TRUE(Bits(a.borderImage.slice, b.borderImage.slice)) << where;
        EXPECT_TRUE(Bits(a.borderImage.width, b.borderImage.width)) << where;
        EXPECT_EQ(a.borderImage.fill, b.borderImage.fill) << where;
        EXPECT_EQ(a.borderImage.repeatX, b.borderImage.repeatX) << where;
        EXPECT_EQ(a.borderImage.repeatY, b.borderImage.repeatY) << where;
        EXPECT_TRUE(Bits(a.borderStyles, b.borderStyles)) << where;
        EXPECT_TRUE(Bits(a.borderWidths, b.borderWidths)) << where;
        EXPECT_TRUE(Bits(a.borderColors, b.borderColors)) << where;
        EXPECT_TRUE(Bits(a.radii, b.radii)) << where;
        ASSERT_EQ(a.shadows.Size(), b.shadows.Size()) << where;
        for (usize i = 0; i < a.shadows.Size(); ++i)
            EXPECT_TRUE(Bits(a.shadows[i].blur, b.shadows[i].blur)) << where;
        EXPECT_TRUE(Bits(a.filterBlur, b.filterBlur)) << where;
        EXPECT_TRUE(Bits(a.backdropBlur, b.backdropBlur)) << where;
        EXPECT_EQ(a.blendMode, b.blendMode) << where;
        EXPECT_TRUE(Bits(a.textOutline, b.textOutline)) << where;
        EXPECT_TRUE(Bits(a.textShadow, b.textShadow)) << where;
        EXPECT_TRUE(Bits(a.textGlow, b.textGlow)) << where;
        EXPECT_EQ(a.textEffectFlags, b.textEffectFlags) << where;
    }

    // Every field of two text styles, floats bit for bit and texts by content.
    void ExpectSameText(const TextStyle& a, const TextStyle& b, const std::string& where)
    {
        EXPECT_TRUE(Bits(a.color, b.color)) << where;
        EXPECT_EQ(a.font, b.font) << where;
        EXPECT_TRUE(a.fontName.View() == b.fontName.View()) << where;
        EXPECT_TRUE(a.fontDescription.family.View() == b.fontDescription.family.View()) << where;
        EXPECT_EQ(a.fontDescription.weight, b.fontDescription.weight) << where;
        EXPECT_EQ(a.fontDescription.style, b.fontDescription.style) << where;
        EXPECT_TRUE(a.fallbackFamilies.View() == b.fallbackFamilies.View()) << where;
        EXPECT_TRUE(Bits(a.fontSize, b.fontSize)) << where;
        EXPECT_EQ(a.horizontalAlignment, b.horizontalAlignment) << where;
        EXPECT_EQ(a.verticalAlignment, b.verticalAlignment) << where;
        EXPECT_EQ(a.whiteSpace, b.whiteSpace) << where;
        EXPECT_TRUE(Bits(a.lineHeight, b.lineHeight)) << where;
        EXPECT_EQ(a.lineHeightIsFactor, b.lineHeightIsFactor) << where;
        EXPECT_TRUE(Bits(a.letterSpacing, b.letterSpacing)) << where;
        EXPECT_EQ(a.overflowWrap, b.overflowWrap) << where;
    }

    StyleDeclarationList ListOf(std::initializer_list<std::pair<const char*, const char*>> declarations)
    {
        StyleDeclarationList list;
        for (const auto& d : declarations)
            list.SetDeclarationText(d.first, d.second, false);
        list.Resolve(nullptr);
        return list;
    }

    // A box that differs from a fresh one in one field: the node must keep it, not take it for
    // the default (a negative zero and a NaN included).
    TEST(NodeBoxStorage, ABoxDifferingFromTheDefaultInOneFieldIsKept)
    {
        static const int kImage = 0;
        const std::pair<const char*, std::function<void(BoxStyle&)>> cases[] = {
            {"background", [](BoxStyle& b) { b.background.a = 0.5f; }},
            {"background -0", [](BoxStyle& b) { b.background.r = -0.0f; }},
            {"layer", [](BoxStyle& b) { b.layers.PushBack(BackgroundLayer{}); }},
            {"border image", [](BoxStyle& b) { b.borderImage.image = reinterpret_cast<const assets::ImageBuffer*>(&kImage); }},
            {"border image source", [](BoxStyle& b) { b.borderImage.source[2] = 4.0f; }},
            {"border image slice", [](BoxStyle& b) { b.borderImage.slice[1] = 1.0f; }},
            {"border image width", [](BoxStyle& b) { b.borderImage.width[3] = 2.0f; }},
            {"border image fill", [](BoxStyle& b) { b.borderImage.fill = true; }},
            {"border image repeat x", [](BoxStyle& b) { b.borderImage.repeatX = 1; }},
            {"border image repeat y", [](BoxStyle& b) { b.borderImage.repeatY = 2; }},
            {"border style", [](BoxStyle& b) { b.borderStyles[2] = 1; }},
            {"border width", [](BoxStyle& b) { b.borderWidths.bottom = 1.0f; }},
            {"border colour", [](BoxStyle& b) { b.borderColors[3].a = 1.0f; }},
            {"radius -0", [](BoxStyle& b) { b.radii[1] = -0.0f; }},
            {"radius NaN", [](BoxStyle& b) { b.radii[0] = std::numeric_limits<f32>::quiet_NaN(); }},
            {"shadow", [](BoxStyle& b) { b.shadows.PushBack(BoxShadow{}); }},
            {"filter blur", [](BoxStyle& b) { b.filterBlur = 1.0f; }},
            {"backdrop blur", [](BoxStyle& b) { b.backdropBlur = 2.0f; }},
            {"blend mode", [](BoxStyle& b) { b.blendMode = 256; }},
            {"outline width", [](BoxStyle& b) { b.textOutline.width = 1.0f; }},
            {"outline colour", [](BoxStyle& b) { b.textOutline.color.a = 0.0f; }},
            {"shadow blur", [](BoxStyle& b) { b.textShadow.blur = 3.0f; }},
            {"shadow colour", [](BoxStyle& b) { b.textShadow.color.r = 1.0f; }},
            {"glow radius", [](BoxStyle& b) { b.textGlow.radius = 2.0f; }},
            {"glow colour", [](BoxStyle& b) { b.textGlow.color.g = 0.0f; }},
            {"effect flags", [](BoxStyle& b) { b.textEffectFlags = texteffect::kGlow; }},
        };
        core::Ref<UIWidget> node = Make<UIWidget>();
        core::Ref<UIWidget> other = Make<UIWidget>();
        for (const auto& c : cases)
        {
            BoxStyle expected;
            c.second(expected);
            EXPECT_FALSE(expected.IsDefault()) << c.first;
            BoxStyle given = expected;
            node->SetBoxStyle(static_cast<BoxStyle&&>(given), false);
            ExpectSameBox(*node->GetBoxStyle(), expected, c.first);
            // Handed as a block (as alike styled nodes are), and again as a plain box.
            BoxStyle copy = expected;
            other->SetBoxStyle(MakeBoxStyleBlock(static_cast<BoxStyle&&>(copy)), true);
            ExpectSameBox(*other->GetBoxStyle(), expected, c.first + std::string(" (block)"));
            // Back to the default: every field reads as a fresh box's.
            node->SetBoxStyle(BoxStyle(), false);
            ExpectSameBox(*node->GetBoxStyle(), BoxStyle(), c.first + std::string(" (cleared)"));
        }
        EXPECT_TRUE(BoxStyle().IsDefault());
        EXPECT_TRUE(MakeBoxStyleBlock(BoxStyle()).Get() == nullptr);
    }

    // Alike nodes styled by one list share its box; a node given another box, by code or by a
    // restyle, leaves the others' box as it was, and each equals a node styled on its own.
    TEST(NodeBoxStorage, AlikeNodesShareABoxUntilOneOfThemChanges)
    {
        const StyleDeclarationList list =
            ListOf({{"background-color", "#405060"}, {"border-top-left-radius", "4px"}, {"border-top-width", "2px"}});
        const StyleDeclarationList other = ListOf({{"background-color", "#102030"}});
        core::Ref<UIWidget> a = Make<UIWidget>(), b = Make<UIWidget>(), c = Make<UIWidget>(), fresh = Make<UIWidget>();
        for (UIWidget* n : {a.Get(), b.Get(), c.Get(), fresh.Get()})
            n->SetSize(Float2(40.0f, 20.0f));
        for (UIWidget* n : {a.Get(), b.Get(), c.Get()})
            ApplyDeclarations(*n, list, nullptr, nullptr, kContext);
        StyleDeclarationList own;
        own.CopyIntoOwnStore(list);
        ApplyDeclarations(*fresh, own, nullptr, nullptr, kContext);
        const BoxStyle styled = *fresh->GetBoxStyle();
        ASSERT_FALSE(styled.IsDefault());
        EXPECT_EQ(styled.radii[0], 4.0f);
        for (UIWidget* n : {a.Get(), b.Get(), c.Get()})
            ExpectSameBox(*n->GetBoxStyle(), styled, "alike");
        // The store keeps its answers from its second application on: b and c hold one block.
        EXPECT_EQ(b->GetBoxStyle(), c->GetBoxStyle());

        // Code gives b its own box: c, which held the same block, and a keep the styled one.
        b->SetBoxStyle(BoxStyle(core::Color(1.0f, 0.0f, 0.0f, 1.0f), 1, 2, 3, 4), false);
        EXPECT_EQ(b->GetBoxStyle()->radii[3], 4.0f);
        ExpectSameBox(*c->GetBoxStyle(), styled, "c after b's code box");
        ExpectSameBox(*a->GetBoxStyle(), styled, "a after b's code box");
        // Code again, now on b's own block; then a restyled by another list.
        b->SetBoxStyle(BoxStyle(core::Color(0.0f, 1.0f, 0.0f, 1.0f), 5, 6, 7, 8), false);
        EXPECT_EQ(b->GetBoxStyle()->background.g, 1.0f);
        EXPECT_EQ(b->GetBoxStyle()->radii[0], 5.0f);
        ApplyDeclarations(*a, other, nullptr, nullptr, kContext);
        core::Ref<UIWidget> freshOther = Make<UIWidget>();
        freshOther->SetSize(Float2(40.0f, 20.0f));
        StyleDeclarationList ownOther;
        ownOther.CopyIntoOwnStore(other);
        ApplyDeclarations(*freshOther, ownOther, nullptr, nullptr, kContext);
        ExpectSameBox(*a->GetBoxStyle(), *freshOther->GetBoxStyle(), "a restyled");
        ExpectSameBox(*c->GetBoxStyle(), styled, "c after a's restyle");
        // A code box on c leaves the block the store keeps for the next alike node.
        c->SetBoxStyle(BoxStyle(core::Color(0.0f, 0.0f, 1.0f, 1.0f), 0, 0, 0, 0), false);
        EXPECT_EQ(c->GetBoxStyle()->background.b, 1.0f);
        core::Ref<UIWidget> d = Make<UIWidget>();
        d->SetSize(Float2(40.0f, 20.0f));
        ApplyDeclarations(*d, list, nullptr, nullptr, kContext);
        ExpectSameBox(*d->GetBoxStyle(), styled, "d styled after c's code box");
        ExpectSameBox(*fresh->GetBoxStyle(), styled, "fresh untouched");
    }

    // A node never given a box answers the default one; a list that gives no box clears the box
    // style gave, back to the default.
    TEST(NodeBoxStorage, ANodeWithoutABoxAnswersTheDefault)
    {
        core::Ref<UIWidget> a = Make<UIWidget>(), b = Make<UIWidget>();
        EXPECT_EQ(a->GetBoxStyle(), &kDefaultBoxStyle);
        EXPECT_EQ(b->GetBoxStyle(), &kDefaultBoxStyle);
        ApplyDeclarations(*a, ListOf({{"background-color", "#ff0000"}}), nullptr, nullptr, kContext);
        EXPECT_EQ(a->GetBoxStyle()->background.r, 1.0f);
        ApplyDeclarations(*a, ListOf({{"width", "10px"}}), nullptr, nullptr, kContext);
        ExpectSameBox(*a->GetBoxStyle(), BoxStyle(), "cleared by style");
        EXPECT_EQ(a->GetBoxStyle(), &kDefaultBoxStyle);
    }

    // A node's text defaults before its first styling, differing from a fresh style in one
    // field each: the defaults it falls back to are its own, whatever it holds later.
    TEST(NodeTextDefaults, EachNodesCapturedDefaultsAreItsOwn)
    {
        static fonts::FontHandle font;
        const std::pair<const char*, std::function<void(TextStyle&)>> cases[] = {
            {"fresh", [](TextStyle&) {}},
            {"alignment only", [](TextStyle& s) { s.horizontalAlignment = 1, s.verticalAlignment = 1; }},
            {"last shared alignment", [](TextStyle& s) { s.horizontalAlignment = 4, s.verticalAlignment = 2; }},
            {"horizontal beyond", [](TextStyle& s) { s.horizontalAlignment = 5; }},
            {"vertical beyond", [](TextStyle& s) { s.verticalAlignment = 3; }},
            {"colour", [](TextStyle& s) { s.color.g = 0.5f; }},
            {"colour -0", [](TextStyle& s) { s.color.r = 1.0f, s.color.b = -0.0f; }},
            {"font", [](TextStyle& s) { s.font = &font; }},
            {"font name", [](TextStyle& s) { s.fontName = core::WideString("Known"); }},
            {"family", [](TextStyle& s) { s.fontDescription.family = core::WideString("Known"); }},
            {"weight", [](TextStyle& s) { s.fontDescription.weight = 700; }},
            {"italic", [](TextStyle& s) { s.fontDescription.style = 1; }},
            {"fallbacks", [](TextStyle& s) { s.fallbackFamilies = core::WideString("A, B"); }},
            {"size", [](TextStyle& s) { s.fontSize = 13.0f; }},
            {"size NaN", [](TextStyle& s) { s.fontSize = std::numeric_limits<f32>::quiet_NaN(); }},
            {"white space", [](TextStyle& s) { s.whiteSpace = 3; }},
            {"line height", [](TextStyle& s) { s.lineHeight = 1.5f; }},
            {"line height factor", [](TextStyle& s) { s.lineHeightIsFactor = true; }},
            {"letter spacing", [](TextStyle& s) { s.letterSpacing = 0.5f; }},
            {"overflow wrap", [](TextStyle& s) { s.overflowWrap = 1; }},
        };
        std::vector<core::Ref<UIWidget>> nodes;
        std::vector<TextStyle> expected;
        for (const auto& c : cases)
        {
            TextStyle s;
            c.second(s);
            core::Ref<UIWidget> n = Make<UIWidget>();
            n->SetTextStyle(s);
            nodes.push_back(n);
            expected.push_back(n->GetTextStyle());
        }
        for (usize i = 0; i < nodes.size(); ++i)
            ExpectSameText(nodes[i]->GetBaseTextStyle(), expected[i], cases[i].first);
        // Later text styles change nothing of what was captured, on this node or any other.
        TextStyle later;
        later.color = core::Color(0.1f, 0.2f, 0.3f, 0.4f);
        later.fontSize = 31.0f;
        later.horizontalAlignment = 2;
        for (core::Ref<UIWidget>& n : nodes)
            n->SetTextStyle(later);
        for (usize i = 0; i < nodes.size(); ++i)
        {
            ExpectSameText(nodes[i]->GetBaseTextStyle(), expected[i], std::string(cases[i].first) + " (later)");
            ExpectSameText(nodes[i]->GetTextStyle(), later, cases[i].first);
        }
        // Two nodes of one kind with fresh defaults share them.
        core::Ref<UIWidget> x = Make<UIWidget>(), y = Make<UIWidget>();
        EXPECT_EQ(&x->GetBaseTextStyle(), &y->GetBaseTextStyle());
    }

    // Styled away from its defaults and back, a node without a text parent returns to its own.
    TEST(NodeTextDefaults, RestyledAwayAndBackANodeReturnsToItsOwnDefaults)
    {
        const StyleDeclarationList styled =
            ListOf({{"font-family", "Known"}, {"font-size", "20px"}, {"color", "#00ff00"}, {"text-align", "right"}});
        const StyleDeclarationList empty = ListOf({{"width", "10px"}});
        const std::pair<const char*, std::function<void(TextStyle&)>> cases[] = {
            {"fresh", [](TextStyle&) {}},
            {"alignment only", [](TextStyle& s) { s.horizontalAlignment = 1, s.verticalAlignment = 1; }},
            {"size", [](TextStyle& s) { s.fontSize = 13.0f; }},
            {"colour", [](TextStyle& s) { s.color = core::Color(0.5f, 0.25f, 0.125f, 1.0f); }},
        };
        AnySizeFonts fonts;
        for (const auto& c : cases)
        {
            TextStyle own;
            c.second(own);
            core::Ref<UIWidget> n = Make<UIWidget>();
            {
                ScopedStyleApply apply(n.Get());
                n->SetTextStyle(own);
            }
            ApplyDeclarations(*n, styled, nullptr, &fonts, kContext);
            EXPECT_EQ(n->GetTextStyle().fontSize, 20.0f) << c.first;
            EXPECT_EQ(n->GetTextStyle().color.g, 1.0f) << c.first;
            ApplyDeclarations(*n, empty, nullptr, &fonts, kContext);
            ExpectSameText(n->GetTextStyle(), own, c.first);
        }
    }

    // A node without a transform of its own answers the default one; an origin or a flag alone
    // is kept, and clearing returns to the default.
    TEST(NodeTransformStorage, OnlyATransformDifferingFromTheDefaultIsKept)
    {
        core::Ref<UIWidget> a = Make<UIWidget>(), b = Make<UIWidget>();
        a->SetSize(Float2(100.0f, 50.0f));
        const StyleTransform& none = kDefaultStyleTransform;
        EXPECT_EQ(a->GetStyleTransform(), &none);
        EXPECT_FALSE(a->HasStyleTransform());
        EXPECT_EQ(none.originX.value, 50.0f);
        EXPECT_EQ(none.originX.unit, TransformLength::kPercent);

        const TransformLength px{10.0f, 0, 0.0f, 0.0f};
        a->SetStyleTransform(core::Array<TransformOp>(), px, none.originY, 0);
        EXPECT_TRUE(Bits(a->GetStyleTransform()->originX, px));
        EXPECT_FALSE(a->HasStyleTransform());
        a->SetStyleTransform(core::Array<TransformOp>(), none.originX, none.originY, 1);
        EXPECT_TRUE(a->HasStyleTransform());
        EXPECT_TRUE(a->IsStyleTransformFromStyles());
        core::Array<TransformOp> ops;
        TransformOp move;
        move.x = TransformLength{5.0f, 0, 0.0f, 0.0f};
        ops.PushBack(move);
        a->SetStyleTransform(static_cast<core::Array<TransformOp>&&>(ops), none.originX, none.originY, 1);
        ASSERT_EQ(a->GetStyleTransform()->ops.Size(), 1u);
        EXPECT_EQ(a->GetStyleTransform()->ops[0].x.value, 5.0f);
        EXPECT_EQ(b->GetStyleTransform(), &none);
        a->SetStyleTransform(core::Array<TransformOp>(), none.originX, none.originY, 0);
        EXPECT_EQ(a->GetStyleTransform(), &none);
        EXPECT_FALSE(a->HasStyleTransform());
    }
} // namespace
