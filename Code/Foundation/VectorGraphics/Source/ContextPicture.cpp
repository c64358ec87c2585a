// Drawing vector pictures: one walk of the node tree per call, turning nodes into the context's
// own fills, strokes and text. Every node leaves the drawing state as it found it.

#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "Core/Log.h"

#include <cmath>

namespace vg
{
    namespace
    {
        // Each polyline needs at least one point, as points[0] is read without a test.
        VGPathData PathOfPolylines(const core::Array<Polyline>& polylines)
        {
            VGPath path;
            for (const Polyline& line : polylines)
            {
                path.MoveTo(line.points[0]);
                for (usize i = 1; i < line.points.Size(); ++i)
                    path.LineTo(line.points[i]);
                if (line.closed)
                    path.Close();
            }
            return path.Finish();
        }

        // Compared exactly, so a transform that is off by rounding is still applied.
        bool IsIdentity(const Float4x4& m)
        {
            const Float4x4 identity = Float4x4::Identity();
            for (u32 i = 0; i < 16; ++i)
                if (m.m[i] != identity.m[i])
                    return false;
            return true;
        }
    } // namespace

    // Stretches the picture's own size onto rect, each axis by itself: 24 by 24 drawn into 48 by
    // 12 scales by 2 and 0.5. A picture without a size on an axis keeps scale 1 there.
    void VGContext::DrawPicture(const VectorPicture& picture, const Rectangle& rect, const Color* tint)
    {
        if (picture.nodes.IsEmpty())
            return;
        const f32 sx = picture.width > 0.0f ? rect.width / picture.width : 1.0f;
        const f32 sy = picture.height > 0.0f ? rect.height / picture.height : 1.0f;
        Save();
        Translate(rect.x, rect.y);
        Scale(sx, sy);
        FlattenBudget budget;
        // A few megabytes of path text could otherwise ask for tens of millions of vertices.
        budget.left = maxPicturePoints;
        // The budget lives on this stack frame, so the pointer has to go back before returning.
        // The whole node walk shares it, and a picture drawn within another gets a budget of its
        // own.
        FlattenBudget* outer = pictureBudget;
        pictureBudget = &budget;
        for (const SvgNode& node : picture.nodes)
            DrawSvgNode(node, tint, &picture);
        pictureBudget = outer;
        Restore();
        if (budget.coarse > 0 && !picture.drawnCoarsely)
        {
            picture.drawnCoarsely = true;
            core::Log(core::LogLevel::Warning, "VG", "a picture passes {} flattened points: the rest is drawn coarsely",
                      maxPicturePoints);
        }
    }

    // Save and Restore bracket the node, so its transform reaches its children and not its
    // siblings. A tint replaces fill, stroke and text colours and turns gradients off.
    void VGContext::DrawSvgNode(const SvgNode& node, const Color* tint, const VectorPicture* picture)
    {
        // Written to also skip a NaN opacity.
        if (!(node.opacity > 0.0f))
            return;
        Save();
        if (!IsIdentity(node.transform))
            SetTransform(Float4x4::Mul(node.transform, GetTransform()));
        const bool pushed = node.opacity < 1.0f;
        if (pushed)
            PushOpacity(node.opacity);

        // A group without children falls through to the last branch and is drawn by its own path,
        // if it has one.
        if (node.kind == SvgNodeKind::Group && !node.children.IsEmpty())
        {
            for (const SvgNode& child : node.children)
                DrawSvgNode(child, tint, picture);
        }
        else if (node.kind == SvgNodeKind::Text)
        {
            DrawSvgText(node, tint);
        }
        else if (node.path)
        {
            // Inside a picture the path is flattened against its budget first; once that is spent
            // the coarse outline is drawn in its place.
            const VGPathData* drawn = &*node.path;
            // Declared out here because drawn may point at it until the stroke is done.
            VGPathData coarse;
            if (pictureBudget != nullptr)
            {
                core::Array<Polyline> flat;
                node.path->Flatten(FlattenTolerance(), flat, pictureBudget);
                // Flattening uses up the shared budget. While some is left the original path is
                // drawn and the flat copy is dropped; from the path that brings it to 0 on, the
                // limited outline is used.
                if (pictureBudget->left == 0)
                {
                    coarse = PathOfPolylines(flat);
                    drawn = &coarse;
                }
            }
            const SvgGradient* gradient = nullptr;
            // An unknown name or a gradient without stops falls back to the plain fill, when there
            // is one.
            if (tint == nullptr && picture != nullptr && !node.fillRef.IsEmpty())
            {
                gradient = picture->gradients.Find(node.fillRef.View());
                if (gradient != nullptr && gradient->stops.IsEmpty())
                    gradient = nullptr;
            }
            if (gradient != nullptr)
                FillPathWithGradient(*drawn, *gradient);
            else if (node.fill)
                FillPath(*drawn, tint != nullptr ? *tint : *node.fill, 0, true);
            if (node.stroke && node.strokeWidth > 0.0f)
            {
                StrokeStyle style;
                style.width = node.strokeWidth;
                style.cap = node.lineCap;
                style.join = node.lineJoin;
                style.miterLimit = 4.0f;
                style.dashOffset = 0.0f;
                StrokePath(*drawn, tint != nullptr ? *tint : *node.stroke, style, core::Span<const f32>(), true);
            }
        }

        if (pushed)
            PopOpacity();
        Restore();
    }

    // Places text in device space: the anchor point is mapped by hand and the run is drawn under
    // the identity transform, with a font asked for at its final size. A vertical scale of 2 and a
    // font size of 12 ask for 24.
    void VGContext::DrawSvgText(const SvgNode& node, const Color* tint)
    {
        if (node.text.IsEmpty() || Fonts() == nullptr)
            return;
        const Float4x4 m = GetTransform();
        const f32 scale = std::sqrt(m.m[4] * m.m[4] + m.m[5] * m.m[5]);
        const TextFont* font = Fonts()->DefaultFont(scale * node.fontSize);
        if (font == nullptr)
            return;
        const Color color = tint != nullptr ? *tint : (node.fill ? *node.fill : Color(0.0f, 0.0f, 0.0f, 1.0f));
        f32 x = node.textX * m.m[0] + node.textY * m.m[4] + m.m[12];
        const f32 y = node.textX * m.m[1] + node.textY * m.m[5] + m.m[13];
        // The advance comes from the device-size font, so it is subtracted after mapping. A
        // middle-anchored run 80 wide moves left by 40; without metrics the width is 0 and the
        // anchor has no effect.
        const f32 width = font->metrics != nullptr ? font->metrics->Advance(node.text.View()) : 0.0f;
        if (node.anchor == TextAnchor::Middle)
            x -= width / 2.0f;
        else if (node.anchor == TextAnchor::End)
            x -= width;
        Save();
        SetTransform(Float4x4::Identity());
        DrawText(node.text.View(), font, Float2(x, y), color);
        Restore();
    }

    // Without userSpaceOnUse the gradient's numbers are fractions of the box: x1 = 0.25 in a box
    // at 10 with width 200 lands at 60. The radius scales by the root mean square of the sides, so
    // 70 by 10 gives 50 and r = 0.5 gives 25.
    GradientPlacement PlaceGradient(const SvgGradient& gradient, const Rectangle& box)
    {
        GradientPlacement place;
        if (gradient.userSpaceOnUse)
        {
            place.start = Float2(gradient.x1, gradient.y1);
            place.end = Float2(gradient.x2, gradient.y2);
            place.centre = Float2(gradient.cx, gradient.cy);
            place.radius = gradient.r;
            return place;
        }
        place.start = Float2(box.x + gradient.x1 * box.width, box.y + gradient.y1 * box.height);
        place.end = Float2(box.x + gradient.x2 * box.width, box.y + gradient.y2 * box.height);
        place.centre = Float2(box.x + gradient.cx * box.width, box.y + gradient.cy * box.height);
        place.radius = gradient.r * std::sqrt((box.width * box.width + box.height * box.height) / 2.0f);
        return place;
    }

    // The box comes from the path handed in, so a gradient given in fractions follows the shape it
    // fills, including a coarse outline.
    void VGContext::FillPathWithGradient(const VGPathData& fillPath, const SvgGradient& gradient)
    {
        const GradientPlacement place = PlaceGradient(gradient, fillPath.Bounds());
        if (gradient.radial)
        {
            RadialGradientPaint paint(place.centre, place.radius);
            paint.stops = gradient.stops;
            paint.spread = static_cast<u8>(gradient.spread);
            FillPathPaint(fillPath, paint, 0, true);
            return;
        }
        LinearGradientPaint paint(place.start, place.end);
        paint.stops = gradient.stops;
        paint.spread = static_cast<u8>(gradient.spread);
        FillPathPaint(fillPath, paint, 0, true);
    }
} // namespace vg
