// Image widgets: fitting and placing a picture in the content box, reading sources once through the
// image source, and the vector drawable's bitmap size decision.

#include "Gui/DrawContext.h"
#include "VectorGraphics/VGContext.h"
#include "Gui/Drawable.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Containers.h"
#include "TestGui.h"
#include "VectorGraphics/ImageSourceCache.h"
#include "VectorGraphics/Svg.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    // A drawable of a fixed size that draws nothing.
    class SizedDrawable final : public Drawable
    {
    public:
        // The size is kept as given and reported with hasSize true, so the image under test takes
        // it as the picture's natural size.
        SizedDrawable(f32 w, f32 h) : m_w(w), m_h(h) {}
        void Draw(DrawContext&, const Rect&) override {}
        IntrinsicSize GetIntrinsicSize() const override { return IntrinsicSize{true, m_w, m_h}; }

    private:
        f32 m_w, m_h;
    };

    // Counts the lookups; knows one picture by path.
    class FakeImages final : public vg::ImageSourceCache
    {
    public:
        // The raster lookup is counted and then fails for each name. A source can therefore be
        // shown in these tests only through ResolvePicture, which makes the fallback from raster
        // to picture visible in the counts.
        const assets::ImageBuffer* ResolveImage(core::StringView) override
        {
            ++images;
            return nullptr;
        }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        // The count goes up before the name is compared, so failed lookups count too. Both known
        // names share one 16x16 picture, made on the first hit. The raw pointer returned stays
        // valid because the picture member holds the reference.
        vg::VectorPicture* ResolvePicture(core::StringView source) override
        {
            ++pictures;
            if (source == core::StringView("icons/star") || source == core::StringView("star.svg"))
            {
                if (!picture)
                    picture = core::MakeRef<vg::VectorPicture>(core::DefaultAllocator(), 16.0f, 16.0f);
                return picture.Get();
            }
            return nullptr;
        }

        int images = 0;
        int pictures = 0;
        core::Ref<vg::VectorPicture> picture;
    };

    // Gives the images below it their image source. The pointer is borrowed and starts null, so a
    // test must set it before an image under this node can load anything.
    class Host final : public Node
    {
    public:
        ImageSourceCache* GetImageSourceCache() override { return images; }
        ImageSourceCache* images = nullptr;
    };

    // The length is passed along with the pointer, so the copy does not depend on where a
    // terminator stands.
    std::string Str(const core::WideString& s) { return std::string(s.CStr(), s.Size()); }

    // Builds an image with a box of one size and a picture of another. The drawable is set
    // directly, so no source lookup takes part in the tests that use it.
    core::Ref<Image> SizedImage(f32 boxW, f32 boxH, f32 picW, f32 picH)
    {
        core::Ref<Image> image = guitest::Make<Image>();
        image->SetSize({boxW, boxH});
        image->SetDrawable(core::MakeRef<SizedDrawable>(core::DefaultAllocator(), picW, picH));
        return image;
    }
} // namespace

TEST(Image, FitsAndPositions)
{
    struct Case
    {
        const char* fit;
        const char* position;
        Rect want;
    };
    // The picture is 100x50 in a 200x200 box. "contain" takes the smaller of the scales 2 and 4,
    // giving 200x100 with the spare 100 split evenly, so y is 50. "cover" takes 4, giving 400x200,
    // and the spare width of -200 puts x at -100. "scale-down" equals "none" because the picture
    // already fits. For "25% 75%" the spare space is 100 by 150, hence 25 and 112.5. In "bottom
    // 10px" the keyword claims the vertical side, so the length goes to x. The unreadable "x%"
    // ends as 0.
    const Case cases[] = {
        {"fill", "", {0, 0, 200, 200}},
        {"contain", "", {0, 50, 200, 100}},
        {"cover", "", {-100, 0, 400, 200}},
        {"none", "", {50, 75, 100, 50}},
        {"scale-down", "", {50, 75, 100, 50}},
        {" Cover", "", {0, 0, 200, 200}}, // case counts: fill
        {"none", "left top", {0, 0, 100, 50}},
        {"none", "right bottom", {100, 150, 100, 50}},
        {"none", "right 10px", {100, 10, 100, 50}},
        {"none", "25% 75%", {25, 112.5f, 100, 50}},
        {"none", "top", {50, 0, 100, 50}},
        {"none", "10px", {10, 75, 100, 50}},
        {"none", "bottom 10px", {10, 150, 100, 50}},
        {"none", "x%  center", {0, 75, 100, 50}},
    };
    for (const Case& c : cases)
    {
        // Each case gets a new image, so no fit or position carries over from the row before.
        core::Ref<Image> image = SizedImage(200, 200, 100, 50);
        image->SetObjectFit(c.fit);
        image->SetObjectPosition(c.position);
        const Rect r = image->GetImageRect();
        EXPECT_FLOAT_EQ(r.x, c.want.x) << c.fit << " / " << c.position;
        EXPECT_FLOAT_EQ(r.y, c.want.y) << c.fit << " / " << c.position;
        EXPECT_FLOAT_EQ(r.width, c.want.width) << c.fit << " / " << c.position;
        EXPECT_FLOAT_EQ(r.height, c.want.height) << c.fit << " / " << c.position;
    }
}

namespace
{
    // Notes the clip masks open on the vector canvas while it draws.
    class ClipSeeingDrawable final : public Drawable
    {
    public:
        // The count has to be taken during the draw call: the image pops its clips before
        // DrawContent returns, and a later look would find none.
        void Draw(DrawContext& dc, const Rect&) override
        {
            // A clip path opens a mask or, without stencil fills, a saved clip.
            masks = dc.Canvas()->clipMasks.Size() + dc.Canvas()->maskSavedClips.Size();
        }
        IntrinsicSize GetIntrinsicSize() const override { return IntrinsicSize{true, 100, 50}; }
        usize masks = 0;
    };
} // namespace

// A picture keeps inside its image's rounded corners: drawn within a clip mask of the image's own
// box, whether or not it fits the content box; square corners take no mask.
TEST(Image, RoundedCornersClipThePicture)
{
    struct Case
    {
        const char* fit;
        f32 radius;
        usize masks;
    };
    // With a 100x50 picture in a 200x120 box, "cover" scales by 2.4 to 240x120 and spills over the
    // sides, while "contain" scales by 2 to 200x100 and stays inside. Both expect one mask, so the
    // radius decides and not the overflow. The last row has the same overflow as the first but
    // radius 0, and expects none.
    const Case cases[] = {{"cover", 8, 1}, {"contain", 20, 1}, {"cover", 0, 0}};
    for (const Case& c : cases)
    {
        vg::VGContext canvas(nullptr);
        DrawContext dc(&canvas, 1.0f);
        core::Ref<Image> image = guitest::Make<Image>();
        image->SetSize({200, 120});
        core::Ref<ClipSeeingDrawable> picture = core::MakeRef<ClipSeeingDrawable>(core::DefaultAllocator());
        image->SetDrawable(picture);
        image->SetObjectFit(c.fit);
        BoxStyle box;
        for (f32& r : box.radii)
            r = c.radius;
        image->SetBoxStyle(static_cast<BoxStyle&&>(box), false);
        // DrawContent is called directly here, so the test itself begins the canvas frame first.
        canvas.BeginFrame();
        image->DrawContent(&dc, Rect{0, 0, 200, 120});
        EXPECT_EQ(picture->masks, c.masks) << c.fit << " " << c.radius;
        // The two lists are summed, as in the drawable, so the check holds whichever way the clip
        // was made.
        EXPECT_EQ(canvas.clipMasks.Size() + canvas.maskSavedClips.Size(), 0u) << "every clip popped";
    }
}

TEST(Image, PositionTextReadsBackAndParsesToTheSameValues)
{
    // Each pair is the text set and the text read back. Keywords come back as percentages, so
    // "left top" reads "0% 0%", and a number without a unit comes back in pixels, so "3" reads
    // "3px".
    const std::pair<const char*, const char*> cases[] = {{"", "50% 50%"},
                                                         {"left top", "0% 0%"},
                                                         {"right 10px", "100% 10px"},
                                                         {"25% 75%", "25% 75%"},
                                                         {"-4px 3", "-4px 3px"},
                                                         {"center bottom", "50% 100%"}};
    for (const auto& [text, read] : cases)
    {
        core::Ref<Image> image = guitest::Make<Image>();
        image->SetObjectPosition(text);
        EXPECT_EQ(Str(image->GetObjectPosition()), read) << text;
        core::Ref<Image> again = guitest::Make<Image>();
        // The text read back is fed to a second image. If the printed form lost something, the two
        // would differ: x is compared by its fraction and y by its offset.
        again->SetObjectPosition(image->GetObjectPosition().View());
        EXPECT_EQ(again->GetObjectPositionX().fraction, image->GetObjectPositionX().fraction) << text;
        EXPECT_EQ(again->GetObjectPositionY().offset, image->GetObjectPositionY().offset) << text;
    }
    core::Ref<Image> image = guitest::Make<Image>();
    for (const char* fit : {"fill", "contain", "cover", "none", "scale-down"})
    {
        image->SetObjectFit(fit);
        EXPECT_EQ(Str(image->GetObjectFit()), fit);
    }
    // The types are registered before properties are looked up by name. The list holds both the
    // dashed "object-fit" and the camel-case "objectFit", and each must be found.
    RegisterGuiTypes();
    for (const char* name : {"src", "object-fit", "object-position", "image-color", "objectFit"})
        EXPECT_NE(FindProperty(core::TypeInfoOf<Image>(), name), nullptr) << name;
}

// The 1e30 constraints stand for unlimited space, where the image measures at its natural 100x50.
// Once a width of 300 is styled, the height follows the picture's ratio: 300 * 50 / 100 = 150. An
// image with no drawable measures 0 wide even when 300 is on offer.
TEST(Image, MeasuresAgainstTheStyledSide)
{
    core::Ref<Image> image = SizedImage(0, 0, 100, 50);
    Float2 natural = image->MeasureContent({1e30f, 1e30f});
    EXPECT_FLOAT_EQ(natural.x, 100);
    EXPECT_FLOAT_EQ(natural.y, 50);
    guitest::Style(image.Get(), [](ComputedStyle& s) { s.width = Length{Length::kPx, 300.0f}; });
    Float2 wide = image->MeasureContent({300, 1e30f});
    EXPECT_FLOAT_EQ(wide.x, 300);
    EXPECT_FLOAT_EQ(wide.y, 150);
    core::Ref<Image> empty = guitest::Make<Image>();
    EXPECT_FLOAT_EQ(empty->MeasureContent({300, 300}).x, 0);
}

TEST(Image, SourcesAreLookedUpOnceAndDetachedImagesRetry)
{
    FakeImages images;
    core::Ref<Host> host = guitest::Make<Host>();
    struct Case
    {
        const char* src;
        bool shown;
        int rasterAsks, pictureAsks;
    };
    const Case cases[] = {
        {"missing.png", false, 1, 0},      // a dotted name that fails is not a picture
        {"icons/star", true, 1, 1},        // dotless: falls back to a picture
        {"star.svg", true, 0, 1},          // vector by its extension
        {"dir.v2/nothing", false, 1, 1},   // the dot is not in the last component
    };
    for (const Case& c : cases)
    {
        // The fake is shared by all the cases, so its counters go back to zero before each one.
        images.images = images.pictures = 0;
        host->images = &images;
        core::Ref<Image> image = guitest::Make<Image>();
        host->AddChild(image.Get());
        image->SetSrc(c.src);
        // Measuring, layout and the image rectangle are each repeated five times, as they would be
        // over several frames. The counts checked below must stay those of a single attempt, for
        // sources that failed as well as for those that loaded.
        for (int i = 0; i < 5; ++i)
        {
            static_cast<void>(image->MeasureContent({100, 100}));
            image->Layout();
            static_cast<void>(image->GetImageRect());
        }
        EXPECT_EQ(image->GetDrawable() != nullptr, c.shown) << c.src;
        EXPECT_EQ(images.images, c.rasterAsks) << c.src;
        EXPECT_EQ(images.pictures, c.pictureAsks) << c.src;
        EXPECT_EQ(image->GetLoadAttempts(), 1u) << c.src;
        image->RemoveFromParent();
    }
    // A changed source is asked again; the same source is not.
    core::Ref<Image> image = guitest::Make<Image>();
    // Setting the same failed source again leaves the attempt count at 1, so a missing file is not
    // looked up on every layout. A different source starts a new attempt and the count becomes 2.
    host->AddChild(image.Get());
    image->SetSrc("missing.png");
    image->Layout();
    image->SetSrc("missing.png");
    image->Layout();
    EXPECT_EQ(image->GetLoadAttempts(), 1u);
    image->SetSrc("other.png");
    image->Layout();
    EXPECT_EQ(image->GetLoadAttempts(), 2u);

    // Detached: nothing to ask, so every call retries until an image source appears.
    core::Ref<Image> loose = guitest::Make<Image>();
    loose->SetSrc("icons/star");
    loose->Layout();
    EXPECT_EQ(loose->GetDrawable(), nullptr);
    // Joining a parent that has an image source is enough: the next layout loads the picture
    // without SetSrc being called again.
    host->AddChild(loose.Get());
    loose->Layout();
    ASSERT_NE(loose->GetDrawable(), nullptr);
    // The 16 comes from the picture the fake made, so the image passes on its drawable's own size.
    IntrinsicSize size = loose->GetIntrinsicSize();
    EXPECT_TRUE(size.hasSize);
    EXPECT_FLOAT_EQ(size.width, 16);
}

TEST(SvgDrawable, BitmapSizeOnlyForSmallFiniteDeviceSizes)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case
    {
        f32 scale, w, h;
        bool bitmap;
        u32 bw, bh;
    };
    // The device size is scale times side, rounded, and 128 is the largest side accepted. 2 * 16
    // gives 32, 2 * 100 gives 200 and is refused, and 128.6 is over the limit. A side of 0.4
    // rounds to 0 and is refused, while 0.5 rounds up to 1 and gives a 1x8 bitmap. Infinite, NaN,
    // huge and negative scales are refused.
    const Case cases[] = {
        {2, 16, 16, true, 32, 32},  {2, 100, 100, false, 0, 0}, {1, 128, 128, true, 128, 128},
        {1, 128.6f, 4, false, 0, 0}, {1, 0.4f, 8, false, 0, 0}, {1, 0.5f, 8, true, 1, 8},
        {inf, 16, 16, false, 0, 0}, {nan, 16, 16, false, 0, 0}, {1e30f, 16, 16, false, 0, 0},
        {-2, 16, 16, false, 0, 0},  {1, nan, 16, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Both outputs start at zero and the refused rows expect zero, so a refusal must not leave
        // a partly computed size behind.
        u32 w = 0, h = 0;
        EXPECT_EQ(SvgDrawable::BitmapSize(c.scale, Rect{0, 0, c.w, c.h}, &w, &h), c.bitmap) << c.scale << " " << c.w;
        EXPECT_EQ(w, c.bw) << c.scale << " " << c.w;
        EXPECT_EQ(h, c.bh) << c.scale << " " << c.w;
    }
    // The intrinsic size must come from the width and height of the svg element, 16x8, and not
    // from the 4x4 rectangle drawn inside it.
    core::Ref<SvgDrawable> svg = SvgDrawable::FromSvgText(
        core::DefaultAllocator(), "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='8'><rect width='4' height='4'/></svg>");
    ASSERT_TRUE(svg);
    IntrinsicSize size = svg->GetIntrinsicSize();
    EXPECT_TRUE(size.hasSize);
    EXPECT_FLOAT_EQ(size.width, 16);
    EXPECT_FLOAT_EQ(size.height, 8);
    EXPECT_FALSE(SvgDrawable::FromSvgText(core::DefaultAllocator(), ""));
}
