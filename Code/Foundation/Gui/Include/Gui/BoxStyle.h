#pragma once
// The box decoration of a node: what node code reads of it (background, borders, radii, shadows,
// blur, layer effect, outer-effect extent, backdrop). The painter behind the canvas draws it.

#include "Core/Containers/Array.h"
#include "Core/Math/Color.h"
#include "Core/RefCounted.h"
#include "Gui/GuiTypes.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/Svg.h"

namespace assets
{
    class ImageBuffer;
}

namespace gui
{
    using vg::VectorPicture;

    // A length of pixels plus a percentage of a reference r (px + percent * r / 100), or auto.
    struct LengthPercent
    {
        f32 px = 0.0f;
        f32 percent = 0.0f;
        bool isAuto = false;
    };

    // How a background image layer is sized; any other value covers the painted area.
    enum class BackgroundSizeMode : u8
    {
        Stretch = 0,
        Natural = 1,
        Cover = 2,
        Contain = 3,
        Explicit = 4,
    };

    // One background layer: a gradient, or an image or vector picture.
    struct BackgroundLayer
    {
        // Non-zero: image or picture layer; 0: gradient layer.
        u8 isImage = 0;
        // 0 linear, 1 radial, 2 conic.
        u8 gradientKind = 0;
        // Radians; linear: direction of the gradient line (0 up, clockwise); conic: start angle.
        f32 angle = 3.1415927f;
        u8 repeating = 0;
        core::Array<vg::GradientStop> stops;
        // A raster image owned by the image source cache; may be null.
        const assets::ImageBuffer* image = nullptr;
        core::Ref<VectorPicture> picture;
        // Sub-rectangle of the image (x, y, width, height); used when width and height are above 0.
        f32 source[4] = {0, 0, 0, 0};
        // A BackgroundSizeMode code.
        u8 sizeMode = 0;
        LengthPercent sizeWidth;
        LengthPercent sizeHeight;
        LengthPercent positionX;
        LengthPercent positionY;
    };

    // Tiling of border-image cells.
    enum class BorderImageRepeat : u8
    {
        Stretch = 0,
        Repeat = 1,
        Round = 2,
    };

    // A nine-slice border image over a raster image or a vector picture.
    struct BorderImage
    {
        const assets::ImageBuffer* image = nullptr;
        core::Ref<VectorPicture> picture;
        // Sub-rectangle of the image (x, y, width, height); zeros: the whole image.
        f32 source[4] = {0, 0, 0, 0};
        // Slice insets in image units: top, right, bottom, left.
        f32 slice[4] = {0, 0, 0, 0};
        // Widths in pixels in the same order; negative: that side's border width.
        f32 width[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        bool fill = false;
        // BorderImageRepeat codes.
        u8 repeatX = 0;
        u8 repeatY = 0;
    };

    // One box shadow.
    struct BoxShadow
    {
        Float2 offset;
        f32 blur = 0.0f;
        f32 spread = 0.0f;
        core::Color color;
        bool inset = false;
    };

    // The text effects a node's box carries for the text drawn inside it.
    struct TextOutline
    {
        f32 width = 0.0f;
        core::Color color{0.0f, 0.0f, 0.0f, 1.0f};
    };
    struct TextShadow
    {
        f32 offsetX = 0.0f, offsetY = 0.0f, blur = 0.0f;
        core::Color color{0.0f, 0.0f, 0.0f, 0.0f};
    };
    struct TextGlow
    {
        f32 radius = 0.0f;
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    };

    // Which text effects a box sets: bit 0 shadow, bit 1 outline, bit 2 glow.
    namespace texteffect
    {
        inline constexpr u8 kShadow = 1, kOutline = 2, kGlow = 4;
    }

    // Background, borders, radii, shadows, filter, backdrop, blend mode and text effects of a
    // node's box. Sides run top, right, bottom, left; corners top-left, top-right, bottom-right,
    // bottom-left.
    struct BoxStyle
    {
        BoxStyle() = default;
        // A box with a background colour and four corner radii; everything else default.
        BoxStyle(const core::Color& background_, f32 topLeft, f32 topRight, f32 bottomRight, f32 bottomLeft)
            : background(background_), radii{topLeft, topRight, bottomRight, bottomLeft}
        {
        }

        core::Color background{0.0f, 0.0f, 0.0f, 0.0f};
        // First in the array = topmost.
        core::Array<BackgroundLayer> layers;
        BorderImage borderImage;
        // 0 solid, 1 dashed, 2 dotted.
        u8 borderStyles[4] = {0, 0, 0, 0};
        Insets borderWidths;
        core::Color borderColors[4] = {{0.0f, 0.0f, 0.0f, 0.0f},
                                       {0.0f, 0.0f, 0.0f, 0.0f},
                                       {0.0f, 0.0f, 0.0f, 0.0f},
                                       {0.0f, 0.0f, 0.0f, 0.0f}};
        f32 radii[4] = {0, 0, 0, 0};
        core::Array<BoxShadow> shadows;
        // Blur radius of the node's layer.
        f32 filterBlur = 0.0f;
        // Blur radius of what lies behind the box.
        f32 backdropBlur = 0.0f;
        // 0 normal, 1 plus-lighter, 2 multiply, 3 screen.
        u32 blendMode = 0;
        TextOutline textOutline;
        TextShadow textShadow;
        TextGlow textGlow;
        // texteffect bits.
        u8 textEffectFlags = 0;

        // Paints something by itself: a visible background, background layers, a border image or a
        // visible border.
        bool HasVisibleBox() const;
        // Nothing to paint: no background, layers, borders, shadows, backdrop or border image.
        bool IsEmpty() const;
        // The node and its content paint into a layer: a filter blur or a blend mode.
        bool NeedsLayer() const { return filterBlur > 0.0f || blendMode != 0; }
        bool HasBorderImage() const { return borderImage.image != nullptr || borderImage.picture.Get() != nullptr; }
        // The effect code the node's layer is pushed with.
        u8 LayerEffect() const { return static_cast<u8>(blendMode > 255 ? 0 : blendMode); }
        // How far the outer shadows reach beyond the box (0 without outer shadows).
        f32 OuterEffectExtent() const;
        // Filters what is already drawn behind the box.
        bool HasBackdrop() const { return backdropBlur > 0.0f; }
        // All four radii zero.
        bool HasSquareCorners() const { return radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0; }
        // Every field holds a fresh box's value, floats bit for bit (a -0 or a NaN is not the default).
        bool IsDefault() const;
    };

    // A fresh box: what a node that holds no box of its own answers.
    extern const BoxStyle kDefaultBoxStyle;

    // A box decoration shared by the nodes given it; nobody changes it while more than one holds it.
    struct BoxStyleBlock final : core::RefCounted
    {
        BoxStyle box;
    };

    // A new block holding the box; null for a default box (a node holding null answers the default)
    // and when the allocation failed.
    core::Ref<BoxStyleBlock> MakeBoxStyleBlock(BoxStyle&& box);
} // namespace gui
