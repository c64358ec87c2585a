#pragma once
// Vector pictures: the SVG loader's node tree and gradient table, the attribute-value readers it
// shares with the gradient reader (colours, transform lists, path data), and the source-text tests
// that tell a vector image source from a raster one.

#include "VectorGraphics/Paint.h"
#include "VectorGraphics/Path.h"

#include "Core/Containers/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

#include <optional>

namespace vg
{
    enum class SvgNodeKind : u32
    {
        Path = 0,
        Group = 1,
        Rect = 2,
        Circle = 3,
        Ellipse = 4,
        Line = 5,
        Polygon = 6,
        Polyline = 7,
        Text = 8,
    };

    enum class TextAnchor : u32
    {
        Start = 0,
        Middle = 1,
        End = 2,
    };

    enum class GradientSpread : u8
    {
        Pad = 0,
        Repeat = 1,
        Reflect = 2,
    };

    // One drawable element; geometry already built, presentation already resolved.
    struct SvgNode
    {
        SvgNodeKind kind = SvgNodeKind::Path;
        std::optional<VGPathData> path;
        Float4x4 transform = Float4x4::Identity();
        std::optional<Color> fill;
        core::WideString fillRef; // id of a gradient to fill with
        std::optional<Color> stroke;
        f32 strokeWidth = 1.0f;
        LineCap lineCap = LineCap::Butt;
        LineJoin lineJoin = LineJoin::Miter;
        f32 opacity = 1.0f; // of the node and everything under it
        core::Array<SvgNode> children;
        core::WideString text;
        f32 textX = 0.0f;
        f32 textY = 0.0f;
        f32 fontSize = 16.0f;
        TextAnchor anchor = TextAnchor::Start;
    };

    // A gradient definition; coordinates are fractions of the filled path's bounds unless
    // userSpaceOnUse.
    struct SvgGradient
    {
        bool radial = false;
        f32 x1 = 0.0f, y1 = 0.0f, x2 = 1.0f, y2 = 0.0f;
        f32 cx = 0.5f, cy = 0.5f, r = 0.5f;
        bool userSpaceOnUse = false;
        GradientSpread spread = GradientSpread::Pad;
        core::Array<GradientStop> stops; // document order, neither sorted nor clamped
    };

    // Where a gradient lands on a filled path's bounds: the axis of a linear one, the circle of a
    // radial one (kept round on a box that is not square).
    struct GradientPlacement
    {
        Float2 start;
        Float2 end;
        Float2 centre;
        f32 radius = 0.0f;
    };
    GradientPlacement PlaceGradient(const SvgGradient& gradient, const Rectangle& bounds);

    // A parsed vector image. Made with core::MakeRef; the picture loader fills it in place and it
    // does not change afterwards, so several holders may draw it.
    class VectorPicture : public core::RefCounted
    {
    public:
        VectorPicture() = default;
        VectorPicture(f32 width_, f32 height_) : width(width_), height(height_) {}

        // The picture's own size in its user units (0 when the document gives none).
        f32 width = 0.0f;
        f32 height = 0.0f;
        core::Array<SvgNode> nodes; // top-level nodes in document order
        core::HashMap<core::WideString, SvgGradient> gradients;
        // Set once a drawing found the picture too detailed and warned that it drew it coarsely.
        mutable bool drawnCoarsely = false;
    };

    // The deepest nesting of groups the loader accepts.
    inline constexpr u32 kMaxSvgDepth = 128;

    // Reads an SVG document: InvalidArgument without an "svg" element, OutOfRange when groups nest
    // deeper than kMaxSvgDepth; everything else it does not understand is skipped.
    core::Result<core::Ref<VectorPicture>> ParseSvg(core::StringView text, core::Allocator* allocator = nullptr);

    // --- Attribute values ---
    // A number text (at most its first 63 characters), read without regard to the process locale.
    bool ParseSvgFloat(core::StringView text, f32& out);
    // Packed colours hold red in the lowest byte (0xAABBGGRR).
    core::Result<u32> ParseColorValue(core::StringView text);
    core::Result<u32> ColorByName(core::StringView text);
    Color ColorFromPacked(u32 packed);
    std::optional<Color> ParseSvgColor(core::StringView text);
    // Identity for an empty list; later transforms act on points first.
    core::Result<Float4x4> ParseTransformList(core::StringView text);
    // Appends the segments to the builder as they are read; on failure what was read stays.
    core::ErrorCode ParsePathData(core::StringView text, VGPath& path);

    // "data:image/svg+xml" (letters in any case) followed by ',' or ';'.
    bool IsSvgDataUrl(core::StringView source);
    // An SVG data URL, or a text longer than four bytes ending in ".svg" or ".SVG" exactly.
    bool IsSvgSource(core::StringView source);
} // namespace vg
