// The box decoration from declarations, over a fake image source cache that knows images and
// pictures of given sizes, and its installation by ApplyDeclarations.

#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"

#include "Assets/ImageBuffer.h"
#include "VectorGraphics/ImageSourceCache.h"
#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui;
using guitest::kContext;
using guitest::List;

namespace
{
    // Names starting with "ok" resolve to a 64 x 32 image, "*.svg" names to a 20 x 10 picture.
    class FakeImages final : public vg::ImageSourceCache
    {
    public:
        // Both answers are built once and handed out by pointer, so a FakeImages object has to
        // outlive whatever still uses an image it returned.
        FakeImages()
            : image(64, 32, assets::ImageFormat::RGBA8, 0),
              picture(core::MakeRef<vg::VectorPicture>(core::DefaultAllocator(), 20.0f, 10.0f))
        {
        }
        const assets::ImageBuffer* ResolveImage(core::StringView source) override
        {
            // The request is logged before the answer is decided, so names that fail to resolve
            // show up in the log too.
            requested += std::string(source.Data(), source.Size()) + ";";
            // The length is tested first, so an empty or one-character name gives null without
            // reading past its end.
            return source.Size() >= 2 && source.Data()[0] == 'o' && source.Data()[1] == 'k' ? &image : nullptr;
        }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(core::StringView source) override
        {
            // Only the suffix counts here and only the prefix in ResolveImage, so "pic.svg" is a
            // picture and never an image, while "ok.png" is the reverse.
            return source.EndsWith(".svg") ? picture.Get() : nullptr;
        }

        assets::ImageBufferView image;
        core::Ref<vg::VectorPicture> picture;
        // Grows over the life of the object and is not cleared between builds, so a check on its
        // whole content must come before the next build that looks up an image.
        std::string requested;
    };

    // With the defaults the node has zero size and there is no image cache, so percentages come
    // out as 0 and url() layers are dropped. A test that needs either one must pass it.
    BoxStyle Build(std::initializer_list<std::pair<const char*, const char*>> declarations, Float2 size = {0, 0},
                   vg::ImageSourceCache* images = nullptr)
    {
        core::Ref<Node> node = core::MakeRef<Node>(core::DefaultAllocator());
        // The size must be set before the style is built, because percentage radii are worked out
        // from it.
        node->SetSize(size);
        return BuildBoxStyle(*node, List(declarations), images, kContext);
    }

    TEST(StyleBox, WhatCountsAsABoxDeclaration)
    {
        EXPECT_FALSE(HasBoxDecorationDeclarations(List({{"padding-top", "1px"}})));
        EXPECT_TRUE(HasBoxDecorationDeclarations(List({{"border-top-style", "solid"}})));
        EXPECT_TRUE(HasBoxDecorationDeclarations(List({{"mix-blend-mode", "screen"}})));
        StyleDeclarationList unparsed;
        // The name alone decides: this declaration has unreadable text and an empty value, and
        // still counts as box decoration.
        unparsed.SetDeclaration("text-glow", "???", StyleValue(), false);
        EXPECT_TRUE(HasBoxDecorationDeclarations(unparsed));
    }

    TEST(StyleBox, BordersRadiiFiltersAndBlend)
    {
        // The sides are indexed top 0, right 1, bottom 2, left 3. Each side here gives a different
        // mix of style, width and colour, so the checks below show which default fills each gap.
        const BoxStyle solid = Build({{"border-top-style", "solid"}, {"border-left-style", "double"},
                                      {"border-left-width", "2px"}, {"border-bottom-width", "2px"},
                                      {"border-right-style", "dashed"}, {"border-right-color", "red"}});
        // The top side has a style but no width or colour, so it gets the medium width of 3 and
        // opaque black.
        EXPECT_EQ(solid.borderWidths.top, 3.0f);
        EXPECT_EQ(solid.borderColors[0].a, 1.0f);
        EXPECT_EQ(solid.borderColors[0].r, 0.0f);
        EXPECT_EQ(solid.borderWidths.bottom, 0.0f); // no style: none
        EXPECT_EQ(solid.borderWidths.left, 2.0f);
        EXPECT_EQ(solid.borderStyles[3], 0); // double draws as solid
        EXPECT_EQ(solid.borderStyles[1], 1);
        EXPECT_EQ(solid.borderColors[1].r, 1.0f);
        // A hidden side has no width, whatever width is declared.
        const BoxStyle hidden = Build({{"border-top-style", "hidden"}, {"border-top-width", "4px"}});
        EXPECT_EQ(hidden.borderWidths.top, 0.0f);
        EXPECT_EQ(hidden.borderStyles[0], 0);

        // The percentage is taken of the width: 50% of 40 is 20, where the height of 100 would
        // have given 50.
        EXPECT_EQ(Build({{"border-top-left-radius", "50%"}}, {40, 100}).radii[0], 20.0f);
        EXPECT_EQ(Build({{"border-top-left-radius", "50%"}}).radii[0], 0.0f);
        // Successive blurs combine as the root of the sum of squares: 3 and 4 give sqrt(9 + 16) =
        // 5, not 7.
        EXPECT_EQ(Build({{"filter", "blur(3px) blur(4px)"}}).filterBlur, 5.0f);
        EXPECT_EQ(Build({{"backdrop-filter", "blur(2px)"}}).backdropBlur, 2.0f);
        EXPECT_EQ(Build({{"mix-blend-mode", "overlay"}}).blendMode, 0u);
        EXPECT_EQ(Build({{"mix-blend-mode", "screen"}}).blendMode, 3u);
        const BoxStyle none = Build({{"text-shadow", "none"}});
        // The flag records that the property was declared, not that there is something to draw:
        // "none" sets it and leaves the blur at 0.
        EXPECT_EQ(none.textEffectFlags, texteffect::kShadow);
        EXPECT_EQ(none.textShadow.blur, 0.0f);
        const BoxStyle text = Build({{"text-shadow", "1px 2px 3px red"}, {"text-outline", "2px blue"}, {"text-glow", "4px"}});
        EXPECT_EQ(text.textEffectFlags, texteffect::kShadow | texteffect::kOutline | texteffect::kGlow);
        EXPECT_EQ(text.textShadow.offsetY, 2.0f);
        EXPECT_EQ(text.textShadow.color.r, 1.0f);
        EXPECT_EQ(text.textOutline.width, 2.0f);
        EXPECT_EQ(text.textGlow.radius, 4.0f);
        const BoxStyle shadows = Build({{"box-shadow", "1px 2px 3px 4px red, inset 0 0 2px blue"}});
        // Asserted rather than expected, since the lines below index both shadows. They keep the
        // order of the comma-separated list.
        ASSERT_EQ(shadows.shadows.Size(), 2u);
        EXPECT_EQ(shadows.shadows[0].spread, 4.0f);
        EXPECT_TRUE(shadows.shadows[1].inset);
        EXPECT_GT(shadows.OuterEffectExtent(), 0.0f);
    }

    TEST(StyleBox, BackgroundLayersKeepTheirSizeItemsByPartIndex)
    {
        FakeImages images;
        // Only the third part becomes a layer: "red" is no image and missing.png does not resolve.
        // It still takes the third size, 30px, since sizes are paired by position in the
        // declaration and not by position among the surviving layers.
        const BoxStyle three = Build({{"background-image", "red, url(missing.png), url(ok.png#xywh=1,2,3,4)"},
                                      {"background-size", "10px, 20px, 30px 40px"}},
                                     {0, 0}, &images);
        ASSERT_EQ(three.layers.Size(), 1u);
        EXPECT_EQ(three.layers[0].sizeWidth.px, 30.0f);
        // The numbers after xywh= land in source in their written order, so index 2 holds the
        // third of 1,2,3,4.
        EXPECT_EQ(three.layers[0].source[2], 3.0f);
        // The colour part is never looked up, and the fragment after # is cut off before the cache
        // is asked.
        EXPECT_EQ(images.requested, "missing.png;ok.png;");
        // A size list shorter than the image list repeats, so the third image falls back to the
        // only size, 10px.
        const BoxStyle one = Build({{"background-image", "red, url(missing.png), url(ok.png)"}, {"background-size", "10px"}},
                                   {0, 0}, &images);
        ASSERT_EQ(one.layers.Size(), 1u);
        EXPECT_EQ(one.layers[0].sizeWidth.px, 10.0f);
        const BoxStyle mixed = Build({{"background-image", "linear-gradient(red, blue), url(pic.svg)"}}, {0, 0}, &images);
        ASSERT_EQ(mixed.layers.Size(), 2u);
        EXPECT_EQ(mixed.layers[0].isImage, 0);
        ASSERT_EQ(mixed.layers[0].stops.Size(), 2u);
        // Neither stop states a position, so the last of the two is placed at the end of the
        // gradient.
        EXPECT_EQ(mixed.layers[0].stops[1].offset, 1.0f);
        // The name does not start with "ok", so ResolveImage returns null and the layer can only
        // come from ResolvePicture.
        EXPECT_NE(mixed.layers[1].picture.Get(), nullptr);
        // Without a cache only gradients make layers.
        EXPECT_EQ(Build({{"background-image", "linear-gradient(red, blue), url(ok.png)"}}).layers.Size(), 1u);
        EXPECT_FALSE(Build({{"border-image", "none"}}, {0, 0}, &images).HasBorderImage());
    }

    TEST(StyleBox, ApplicationInstallsAndClearsOnlyWhatStyleGave)
    {
        core::Ref<UIWidget> w = core::MakeRef<UIWidget>(core::DefaultAllocator());
        // The three applications act on the same widget in turn, and each check depends on the
        // state left by the one before.
        ApplyDeclarations(*w, List({{"background-color", "red"}}), nullptr, nullptr, kContext);
        EXPECT_TRUE(w->IsBoxStyleFromStyles());
        EXPECT_EQ(w->GetBoxStyle()->background.r, 1.0f);
        // This list holds no box declaration, so the red given by the previous list is taken away
        // and the background alpha drops to 0.
        ApplyDeclarations(*w, List({{"padding-top", "1px"}}), nullptr, nullptr, kContext);
        EXPECT_EQ(w->GetBoxStyle()->background.a, 0.0f);
        // This box style is set directly, with false as its second argument, and not by
        // ApplyDeclarations. The empty list applied next must therefore leave its blue in place.
        w->SetBoxStyle(BoxStyle(core::Color(0, 0, 1, 1), 0, 0, 0, 0), false);
        ApplyDeclarations(*w, StyleDeclarationList(), nullptr, nullptr, kContext);
        EXPECT_EQ(w->GetBoxStyle()->background.b, 1.0f);
    }
} // namespace

#include "Gui/Style/PartStyle.h"

namespace
{
    TEST(StylePart, FlagsNeedADeclarationValuesNeedAParse)
    {
        core::Ref<Node> widget = core::MakeRef<Node>(core::DefaultAllocator());
        widget->SetSize({40, 100});
        // With nothing declared, opacity and colour alpha are 1 and not 0, and all the flags stay
        // off.
        const PartStyle empty = BuildPartStyle(*widget, StyleDeclarationList(), nullptr, kContext);
        EXPECT_TRUE(empty.m_box.IsEmpty());
        EXPECT_EQ(empty.m_opacity, 1.0f);
        EXPECT_EQ(empty.m_color.a, 1.0f);
        EXPECT_FALSE(empty.m_hasBackground || empty.m_hasBorder || empty.m_hasBorderColor || empty.m_hasRadius ||
                     empty.m_hasShadow || empty.m_hasColor || empty.m_hasWidth || empty.m_hasHeight);

        StyleDeclarationList list = List({{"border-top-style", "solid"}, {"width", "50%"}, {"height", "auto"},
                                          {"border-top-left-radius", "50%"}, {"opacity", "0.5"}, {"color", "red"}});
        // The text cannot be parsed, so the two halves of the rule split: m_hasBackground is set
        // by the declaration, while the background itself keeps alpha 0.
        list.SetDeclaration("background-color", "not a colour", StyleValue(), false);
        const PartStyle part = BuildPartStyle(*widget, list, nullptr, kContext);
        EXPECT_TRUE(part.m_hasBorder);
        // A border style alone sets m_hasBorder and brings the default width of 3, but the colour
        // flag waits for a colour declaration.
        EXPECT_FALSE(part.m_hasBorderColor);
        EXPECT_EQ(part.m_box.borderWidths.top, 3.0f);
        EXPECT_TRUE(part.m_hasWidth);
        // A percentage width counts as given but yields 0 pixels, unlike the percentage radius
        // below, which does resolve.
        EXPECT_EQ(part.m_width, 0.0f);
        // "auto" is treated as no height at all, so here a declaration is present and the flag
        // still stays off.
        EXPECT_FALSE(part.m_hasHeight);
        EXPECT_TRUE(part.m_hasRadius);
        EXPECT_EQ(part.m_box.radii[0], 20.0f); // the widget's laid-out size
        EXPECT_TRUE(part.m_hasBackground);
        EXPECT_EQ(part.m_box.background.a, 0.0f);
        EXPECT_EQ(part.m_opacity, 0.5f);
        EXPECT_TRUE(part.m_hasColor);
        // A negative size is raised to 0 and still counts as given.
        const PartStyle negative = BuildPartStyle(*widget, List({{"width", "-4px"}, {"height", "-2px"}}), nullptr, kContext);
        EXPECT_TRUE(negative.m_hasWidth && negative.m_hasHeight);
        EXPECT_EQ(negative.m_width, 0.0f);
        EXPECT_EQ(negative.m_height, 0.0f);

        StyleDeclarationList raw;
        raw.SetDeclarationText("--w", "12px", false);
        // The two texts go in raw, with var() still unsubstituted. BuildPartStyle has to resolve
        // them to reach 12, and the check on IsResolved shows that it leaves the caller's list
        // untouched.
        raw.SetDeclarationText("width", "var(--w)", false);
        const PartStyle resolved = BuildPartStyle(*widget, raw, nullptr, kContext);
        EXPECT_FALSE(raw.IsResolved());
        EXPECT_EQ(resolved.m_width, 12.0f);
    }
} // namespace
