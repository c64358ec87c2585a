#pragma once
// The frame records of the vector context (vertex, box vertex, batch, layer), the drawing state
// and the stroke style. The renderer reads the first four byte for byte.

#include "Core/Math/Color.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Rectangle.h"

#include <cstddef>

namespace vg
{
    using core::Color;
    using core::Float2;
    using core::Float4x4;
    using core::Rectangle;

    // Fill rules: 0 even-odd, 1 non-zero.
    inline constexpr u32 kFillEvenOdd = 0;
    inline constexpr u32 kFillNonZero = 1;

    // One vertex of the vector context: device position, texture coordinate, straight RGBA colour
    // and three shader-specific values (effect[0] is the coverage of anti-aliased geometry).
    struct VGVertex
    {
        Float2 position;
        Float2 uv;
        Color color;
        f32 effect[3] = {0.0f, 0.0f, 0.0f};

        VGVertex() = default;
        // effect = (1, e1, e2).
        VGVertex(Float2 p, Float2 texCoord, Color c, f32 e1, f32 e2)
            : position(p), uv(texCoord), color(c), effect{1.0f, e1, e2}
        {
        }
        // uv (0.5, 0.5), effect = (coverage, 0, 0).
        VGVertex(Float2 p, Color c, f32 coverage) : position(p), uv(0.5f, 0.5f), color(c), effect{coverage, 0.0f, 0.0f}
        {
        }
        // A layer composite corner: effect = (1, 1 - adjustA, adjustB - 1).
        static VGVertex Composite(Float2 p, Float2 texCoord, Color c, f32 adjustA, f32 adjustB)
        {
            return VGVertex(p, texCoord, c, 1.0f - adjustA, adjustB - 1.0f);
        }
    };
    static_assert(sizeof(VGVertex) == 44);
    static_assert(offsetof(VGVertex, uv) == 8 && offsetof(VGVertex, color) == 16 && offsetof(VGVertex, effect) == 32);

    // One record of the box-vertex stream (six per box) read by the distance-field box shader.
    struct VGBoxVertex
    {
        Float2 position;      // device pixels
        Float2 local;         // corner relative to the box centre
        Float2 halfSize;      // half width and height
        f32 radii[4];         // top-left, top-right, bottom-right, bottom-left
        f32 borderWidths[4];  // top, right, bottom, left
        Color fillColor;      // group alpha applied
        Color borderColors[4]; // top, right, bottom, left
    };
    static_assert(sizeof(VGBoxVertex) == 136);
    static_assert(offsetof(VGBoxVertex, radii) == 24 && offsetof(VGBoxVertex, borderWidths) == 40 &&
                  offsetof(VGBoxVertex, fillColor) == 56 && offsetof(VGBoxVertex, borderColors) == 72);

    // A run of the index stream (box vertices for shader kind 6) with the render state it needs.
    struct VGBatch
    {
        u32 first = 0;
        u32 count = 0;
        u32 textureSlot = 0;    // index into the context's images; 0 is white
        Rectangle clipRect;     // device pixels
        u32 clipMode = 0;       // 0 none, 1 rectangle, 2 clip masks
        u8 clipWithMasks = 0;   // clip masks with the rectangle on top
        u32 batchMode = 0;      // blend mode
        u32 batchValue = 0;
        u32 shaderKind = 0;
        u8 pass = 0;            // 0 draw, 1 stencil write, 2 cover, 3 mask resolve, 4 stencil clear
        u32 fillRule = 1;
        u8 paintFlag = 0;       // spread mode of the bound gradient
        i32 layer = -1;
        i32 blurLayer = -1;
        u8 blurredContent = 0;
    };
    static_assert(sizeof(VGBatch) == 72);
    static_assert(offsetof(VGBatch, clipRect) == 12 && offsetof(VGBatch, clipMode) == 28 &&
                  offsetof(VGBatch, clipWithMasks) == 32 && offsetof(VGBatch, batchMode) == 36 &&
                  offsetof(VGBatch, shaderKind) == 44 && offsetof(VGBatch, pass) == 48 &&
                  offsetof(VGBatch, fillRule) == 52 && offsetof(VGBatch, paintFlag) == 56 &&
                  offsetof(VGBatch, layer) == 60 && offsetof(VGBatch, blurLayer) == 64 &&
                  offsetof(VGBatch, blurredContent) == 68);

    // Whether two batches draw with the same state: everything but where they start and how many
    // indices they hold.
    inline bool SameBatchState(const VGBatch& a, const VGBatch& b)
    {
        return a.textureSlot == b.textureSlot && a.clipRect.x == b.clipRect.x && a.clipRect.y == b.clipRect.y &&
               a.clipRect.width == b.clipRect.width && a.clipRect.height == b.clipRect.height && a.clipMode == b.clipMode &&
               a.clipWithMasks == b.clipWithMasks && a.batchMode == b.batchMode && a.batchValue == b.batchValue &&
               a.shaderKind == b.shaderKind && a.pass == b.pass && a.fillRule == b.fillRule && a.paintFlag == b.paintFlag &&
               a.layer == b.layer && a.blurLayer == b.blurLayer && a.blurredContent == b.blurredContent;
    }

    // An offscreen layer of the frame.
    struct VGLayer
    {
        i32 parent = -1;
        Rectangle bounds;       // device pixels, set when the layer closes
        f32 opacity = 1.0f;
        u32 blendMode = 0;
        f32 blurRadius = 0.0f;
        f32 backdropBlur = 0.0f;
        f32 adjustA = 1.0f;
        f32 adjustB = 1.0f;
    };
    static_assert(sizeof(VGLayer) == 44);

    // A saved clip rectangle (device pixels) and whether it was active.
    struct ClipEntry
    {
        Rectangle rect;
        u8 active = 0;
    };

    // Shadow, outline and glow of text.
    struct VGTextEffects
    {
        f32 glowRadius = 0.0f;
        Color glowColor{0.0f, 0.0f, 0.0f, 1.0f};
        Float2 shadowOffset;
        f32 shadowBlur = 0.0f;
        Color shadowColor{0.0f, 0.0f, 0.0f, 0.0f};
        f32 outlineWidth = 0.0f;
        Color outlineColor{1.0f, 1.0f, 1.0f, 1.0f};
        u8 hideFill = 0; // 1: effects only, no glyphs
    };

    // The drawing state that Save and Restore copy whole.
    struct VGState
    {
        Float4x4 transform = Float4x4::Identity(); // local units to device pixels
        Rectangle clipRect;
        u32 clipMode = 0;
        u8 clipActive = 0;
        f32 groupAlpha = 1.0f;
        u32 batchValue = 0;
        VGTextEffects effects;
    };

    // End of an open stroke.
    enum class LineCap : u32
    {
        Butt = 0,
        Round = 1,
        Square = 2,
    };

    // Corner of a stroke.
    enum class LineJoin : u32
    {
        Miter = 0,
        Round = 1,
        Bevel = 2,
    };

    // How a stroke is drawn.
    struct StrokeStyle
    {
        f32 width = 1.0f;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        f32 miterLimit = 4.0f;
        f32 dashOffset = 0.0f;
    };
} // namespace vg
