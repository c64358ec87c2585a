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

    // Background, borders, radii, shadows, blur and effects of a node's box.
    struct BoxStyle
    {
        BoxStyle() = default;
        // A box with a background colour and four corner radii; everything else default.
        BoxStyle(const core::Color& background_, f32 topLeft, f32 topRight, f32 bottomRight, f32 bottomLeft)
            : background(background_), radii{topLeft, topRight, bottomRight, bottomLeft}
        {
        }

        core::Color background{0.0f, 0.0f, 0.0f, 0.0f};
        u32 backgroundLayers = 0; // count of image or gradient layers over the colour
        Insets borderWidths;
        core::Color borderColor{0.0f, 0.0f, 0.0f, 0.0f};
        f32 radii[4] = {0, 0, 0, 0}; // top-left, top-right, bottom-right, bottom-left
        core::Array<BoxShadow> shadows;
        f32 blur = 0.0f; // filter blur radius
        u8 layerEffect = 0; // 0 none
        f32 outerEffectExtent = 0.0f; // how far the outer effect reaches beyond the box
        bool backdrop = false; // filters what is already drawn behind the box

        // Paints something by itself: a visible background, background layers or a visible border.
        bool HasVisibleBox() const;
        // All four radii zero.
        bool HasSquareCorners() const { return radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0; }
    };
} // namespace gui
