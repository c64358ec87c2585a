/*
 * Turns images, boxes and box shadows into vertices and draw batches on the context. Image and
 * shadow quads go into the shared vertex and index lists, while shader-drawn boxes append records
 * to a list of their own. Local positions have to be mapped through the current transform exactly
 * once, either by TransformVertices over the newly added range or by MapPoint beforehand. Code
 * that builds its own batch calls FlushBatch first, so that pending geometry keeps its place in
 * the draw order, and then tries to extend the last batch. Backdrop blur instead moves batches
 * already recorded into a new layer and samples that layer.
 */
#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"

#include "VGMath.h"

namespace vg
{
    namespace
    {
        // Used when deciding whether a quad may join the previous batch, since one batch carries
        // one clip. The rectangles are compared exactly, so even a tiny difference in a float
        // starts a new batch, which costs a draw but never changes the clip of a quad.
        bool SameClip(const VGBatch& a, const VGBatch& b)
        {
            return a.clipMode == b.clipMode && a.clipWithMasks == b.clipWithMasks && a.clipRect.x == b.clipRect.x &&
                   a.clipRect.y == b.clipRect.y && a.clipRect.width == b.clipRect.width &&
                   a.clipRect.height == b.clipRect.height;
        }

        // Reads the image without a test, so callers must rule out null first.
        Rectangle WholeImage(const assets::ImageBuffer* image)
        {
            return Rectangle(0.0f, 0.0f, static_cast<f32>(image->Width()), static_cast<f32>(image->Height()));
        }

        // A negative size becomes 0 rather than wrapping: a plain cast of -1 would give
        // 4294967295. AddImageQuad then treats the 0 as 1 when it divides.
        u32 PixelSize(i32 value)
        {
            return value > 0 ? static_cast<u32>(value) : 0u;
        }
    } // namespace

    // --- Images ---

    void VGContext::AddImageQuad(const Rectangle& dst, const Rectangle& src, u32 width, u32 height, Color color)
    {
        // Adds nothing for an empty or negative target. Callers rely on this: nine-slice cells
        // without area vanish here, and DrawRenderedImage sees that no indices were added. The
        // positions are stored as given, so the caller decides whether they still need
        // transforming.
        if (dst.width <= 0.0f || dst.height <= 0.0f)
            return;
        // An image without pixels samples its one edge instead of dividing by zero.
        f32 w = width > 0 ? static_cast<f32>(width) : 1.0f;
        f32 h = height > 0 ? static_cast<f32>(height) : 1.0f;
        // Source pixels become fractions of the image. A src of x 16, width 16 in an image 64 wide
        // gives u from 0.25 to 0.5.
        f32 uLeft = src.x / w, uRight = (src.x + src.width) / w;
        f32 vTop = src.y / h, vBottom = (src.y + src.height) / h;
        // The index of the first new vertex has to be read before the pushes, because the six
        // indices below are relative to it. The two triangles share the diagonal from corner 0 to
        // corner 2.
        u32 b = static_cast<u32>(vertices.Size());
        vertices.PushBack(VGVertex(Float2(dst.x, dst.y), Float2(uLeft, vTop), color, 0.0f, 0.0f));
        vertices.PushBack(VGVertex(Float2(dst.x + dst.width, dst.y), Float2(uRight, vTop), color, 0.0f, 0.0f));
        vertices.PushBack(
            VGVertex(Float2(dst.x + dst.width, dst.y + dst.height), Float2(uRight, vBottom), color, 0.0f, 0.0f));
        vertices.PushBack(VGVertex(Float2(dst.x, dst.y + dst.height), Float2(uLeft, vBottom), color, 0.0f, 0.0f));
        const u32 quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        for (u32 i : quad)
            indices.PushBack(i);
    }

    // Group alpha is applied to the tint here, so methods that forward to this one pass their tint
    // untouched; applying it there as well would fade the image twice.
    void VGContext::DrawImageRect(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                  Color tint)
    {
        if (image == nullptr)
            return;
        SetTextureSlot(ImageSlot(image));
        // Marks where the new vertices begin. TransformVertices must start from here, as earlier
        // vertices in the list have already been mapped and would otherwise be transformed a
        // second time.
        usize v = vertices.Size();
        AddImageQuad(dst, src, PixelSize(image->Width()), PixelSize(image->Height()), ApplyGroupAlpha(tint));
        TransformVertices(v);
    }

    void VGContext::DrawImage(const assets::ImageBuffer* image, const Rectangle& dst)
    {
        if (image == nullptr)
            return;
        DrawImageRect(image, dst, WholeImage(image), Color(1.0f, 1.0f, 1.0f, 1.0f));
    }

    void VGContext::DrawImageAt(const assets::ImageBuffer* image, Float2 position)
    {
        DrawImageAt(image, position, Color(1.0f, 1.0f, 1.0f, 1.0f));
    }

    void VGContext::DrawImageAt(const assets::ImageBuffer* image, Float2 position, Color tint)
    {
        // This test cannot be left to DrawImageRect, because WholeImage reads the size before that
        // call is made.
        if (image == nullptr)
            return;
        Rectangle whole = WholeImage(image);
        DrawImageRect(image, Rectangle(position.x, position.y, whole.width, whole.height), whole, tint);
    }

    void VGContext::DrawImageSnapped(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                     Color tint)
    {
        if (image == nullptr)
            return;
        // Snapping only works when the mapped rectangle still has its sides along the axes; under
        // other transforms the image goes through the ordinary path at the end, unsnapped.
        if (pixelSnapping && IsAxisAligned())
        {
            Float2 a = MapPoint(Float2(dst.x, dst.y));
            Float2 b = MapPoint(Float2(dst.x + dst.width, dst.y + dst.height));
            // The two corners are rounded separately instead of rounding a position and a size, so
            // images that share an edge also share the snapped edge and leave no gap. Min and max
            // put the corners back in order when the transform mirrors an axis, since AddImageQuad
            // drops a negative width.
            f32 x0 = Nearest(Minf(a.x, b.x)), y0 = Nearest(Minf(a.y, b.y));
            f32 x1 = Nearest(Maxf(a.x, b.x)), y1 = Nearest(Maxf(a.y, b.y));
            SetTextureSlot(ImageSlot(image));
            // These corners are already mapped, so there is no TransformVertices call after this.
            // A target that rounds to zero width or height draws nothing.
            AddImageQuad(Rectangle(x0, y0, x1 - x0, y1 - y0), src, PixelSize(image->Width()),
                         PixelSize(image->Height()), ApplyGroupAlpha(tint));
            return;
        }
        DrawImageRect(image, dst, src, tint);
    }

    void VGContext::DrawImageRounded(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                     const f32 radii[4], Color tint)
    {
        if (image == nullptr || dst.width <= 0.0f || dst.height <= 0.0f)
            return;
        // With four square corners a plain quad gives the shape without building and tessellating
        // a path. One non-zero radius is enough to take the path route.
        if (radii[0] == 0.0f && radii[1] == 0.0f && radii[2] == 0.0f && radii[3] == 0.0f)
        {
            DrawImageRect(image, dst, src, tint);
            return;
        }
        VGPath shape;
        AddRoundedRect(shape, dst, radii);
        FillPathWithImage(shape.Finish(), image, dst, src, tint);
    }

    // Tessellates the path as a solid fill in local space, then gives each new vertex a texture
    // coordinate from its place within dst. The path need not match dst: parts of it outside are
    // painted with the edge of src.
    void VGContext::FillPathWithImage(const VGPathData& fillPath, const assets::ImageBuffer* image,
                                      const Rectangle& dst, const Rectangle& src, Color tint)
    {
        if (image == nullptr)
            return;
        SetTextureSlot(ImageSlot(image));
        usize w = vertices.Size();
        TessellateFill(fillPath, kFillNonZero, ApplyGroupAlpha(tint), true, vertices, indices, FlattenTolerance(),
                       FringeWidth());
        f32 iw = image->Width() > 0 ? static_cast<f32>(image->Width()) : 1.0f;
        f32 ih = image->Height() > 0 ? static_cast<f32>(image->Height()) : 1.0f;
        f32 uLeft = src.x / iw, uRight = (src.x + src.width) / iw;
        f32 vTop = src.y / ih, vBottom = (src.y + src.height) / ih;
        auto clampBetween = [](f32 v, f32 a, f32 b) {
            f32 lo = Minf(a, b), hi = Maxf(a, b);
            return v < lo ? lo : (v > hi ? hi : v);
        };
        // The pointer is taken after tessellation has finished growing the list; one taken earlier
        // could point at storage that has since been replaced.
        VGVertex* v = vertices.Data();
        for (usize i = w; i < vertices.Size(); ++i)
        {
            Float2 p = v[i].position;
            // Linear map from dst to src. With dst.x 100, width 50 and u running from 0 to 0.5, a
            // vertex at x 125 gets 0 + 25 / 50 * 0.5 = 0.25. A dst without width or height uses
            // the left or top edge instead of dividing by zero.
            f32 u = dst.width != 0.0f ? uLeft + (p.x - dst.x) / dst.width * (uRight - uLeft) : uLeft;
            f32 t = dst.height != 0.0f ? vTop + (p.y - dst.y) / dst.height * (vBottom - vTop) : vTop;
            // Vertices of the fill can lie outside dst, for instance on its soft fringe, and would
            // sample neighbouring pixels of the image without the clamp. The clamp orders its
            // bounds itself, because a negative src size makes uRight smaller than uLeft.
            v[i].uv = Float2(clampBetween(u, uLeft, uRight), clampBetween(t, vTop, vBottom));
        }
        // Must come after the loop, which compares positions with dst while both are still in
        // local units.
        TransformVertices(w);
    }

    void VGContext::DrawImageNineSlice(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                       const f32 insets[4], Color tint)
    {
        if (image == nullptr)
            return;
        SetTextureSlot(ImageSlot(image));
        usize v = vertices.Size();
        // The insets run left, top, right, bottom. They serve as sizes in both dst and src, so the
        // corners keep their scale while the edges and the centre stretch.
        f32 l = insets[0], t = insets[1], r = insets[2], b = insets[3];
        const f32 dx[3] = {dst.x, dst.x + l, dst.x + dst.width - r};
        // For a dst 100 wide with left 10 and right 20, the columns start at 0, 10 and 80 and are
        // 10, 70 and 20 wide. If the insets use up the whole width or more, the middle column is
        // zero or negative and AddImageQuad leaves it out.
        const f32 dw[3] = {l, dst.width - l - r, r};
        const f32 dy[3] = {dst.y, dst.y + t, dst.y + dst.height - b};
        const f32 dh[3] = {t, dst.height - t - b, b};
        const f32 sx[3] = {src.x, src.x + l, src.x + src.width - r};
        const f32 sw[3] = {l, src.width - l - r, r};
        const f32 sy[3] = {src.y, src.y + t, src.y + src.height - b};
        const f32 sh[3] = {t, src.height - t - b, b};
        Color c = ApplyGroupAlpha(tint);
        for (i32 row = 0; row < 3; ++row)
        {
            for (i32 col = 0; col < 3; ++col)
            {
                AddImageQuad(Rectangle(dx[col], dy[row], dw[col], dh[row]), Rectangle(sx[col], sy[row], sw[col], sh[row]),
                             PixelSize(image->Width()), PixelSize(image->Height()), c);
            }
        }
        TransformVertices(v);
    }

    // Draws an image through its own shader kind in a batch built here instead of by the usual
    // flush. When the mapped size is within one pixel of src, position and size are adjusted so
    // that image pixels land on target pixels one to one.
    void VGContext::DrawRenderedImage(const assets::ImageBuffer* image, const Rectangle& dstIn, const Rectangle& src,
                                      Color tint)
    {
        if (image == nullptr || dstIn.width <= 0.0f || dstIn.height <= 0.0f)
            return;
        Rectangle dst = dstIn;
        const f32* m = state.transform.m;
        // The lower bounds on m[0] and m[5] protect the divisions below. The size test leaves
        // deliberately scaled images alone: a width of 99.7 at scale 2 maps to 199.4, close enough
        // to a src of 200 to be snapped, while 90 maps to 180 and is not.
        if (pixelSnapping && IsAxisAligned() && fabsf(m[0]) > 1e-4f && fabsf(m[5]) > 1e-4f &&
            fabsf(dst.width * fabsf(m[0]) - src.width) < 1.0f && fabsf(dst.height * fabsf(m[5]) - src.height) < 1.0f)
        {
            Float2 p = MapPoint(Float2(dst.x, dst.y));
            // The rounding is done in mapped space and carried back to local units, as
            // TransformVertices still follows. At scale 2 a corner mapped to 10.6 moves to 11, so
            // dst.x grows by 0.4 / 2 = 0.2. The shift needs the signed scale to go the right way
            // when mirrored; the size uses the absolute one to stay positive.
            dst.x += (Nearest(p.x) - p.x) / m[0];
            dst.y += (Nearest(p.y) - p.y) / m[5];
            dst.width = src.width / fabsf(m[0]);
            dst.height = src.height / fabsf(m[5]);
        }
        // Has to happen before the index count is read, so that the range starting there holds
        // nothing but this quad.
        FlushBatch();
        u32 i = static_cast<u32>(indices.Size());
        usize v = vertices.Size();
        AddImageQuad(dst, src, PixelSize(image->Width()), PixelSize(image->Height()), ApplyGroupAlpha(tint));
        TransformVertices(v);
        u32 added = static_cast<u32>(indices.Size()) - i;
        if (added == 0)
            return;
        VGBatch batch = MakeBatch(i, added, 0, 1);
        batch.textureSlot = ImageSlot(image);
        batch.shaderKind = 5;
        batch.paintFlag = 0;
        if (!batches.IsEmpty())
        {
            VGBatch& last = batches.Back();
            // Joining is allowed only if the indices follow on directly and everything that
            // affects drawing matches. Shader kind 5 alone is not enough, because DrawBackdropBlur
            // uses it too and sets blurLayer and blurredContent on its batches.
            if (last.first + last.count == i && last.shaderKind == 5 && last.blurLayer == -1 &&
                last.blurredContent == 0 && last.textureSlot == batch.textureSlot && SameClip(last, batch) &&
                last.batchValue == batch.batchValue && last.batchMode == batch.batchMode && last.layer == batch.layer &&
                last.pass == 0)
            {
                last.count += added;
                // Marks the new indices as already batched; without this, the next flush would
                // cover them a second time. The path that pushes a new batch needs the same step.
                flushedIndexCount = static_cast<u32>(indices.Size());
                return;
            }
        }
        batches.PushBack(batch);
        flushedIndexCount = static_cast<u32>(indices.Size());
    }

    void VGContext::DrawRenderedImageAlpha(const assets::ImageBuffer* image, const Rectangle& dst, const Rectangle& src,
                                           f32 alpha)
    {
        DrawRenderedImage(image, dst, src, Color(1.0f, 1.0f, 1.0f, alpha));
    }

    // --- Boxes ---

    void VGContext::AddBoxQuad(const VGBoxVertex& box, const Float2 positions[4], const Float2 locals[4])
    {
        FlushBatch();
        // The start is counted in box records, not in indices, and is read before the list grows.
        // That is why no index is pushed here and flushedIndexCount stays as it is.
        u32 s = BoxCount();
        // The six corners of the two triangles are copies of the box that differ in their corner
        // only: grown once and written in place, each corner over its own copy (a record put
        // together on the stack and copied out waits on its own just-written halves).
        const usize at = boxVertices.Size();
        boxVertices.Resize(at + 6, box);
        // If the list did not reach the expected size, stop before writing to the records or
        // making a batch that refers to them.
        if (boxVertices.Size() != at + 6)
            return;
        VGBoxVertex* records = boxVertices.Data() + at;
        const i32 order[6] = {0, 1, 2, 0, 2, 3};
        for (i32 k = 0; k < 6; ++k)
        {
            records[k].position = positions[order[k]];
            records[k].local = locals[order[k]];
        }
        VGBatch batch = MakeBatch(s, 6, 0, 1);
        batch.shaderKind = 6;
        batch.paintFlag = 0;
        if (!batches.IsEmpty())
        {
            VGBatch& last = batches.Back();
            if (last.shaderKind == 6 && last.first + last.count == s && last.batchMode == batch.batchMode &&
                SameClip(last, batch) && last.batchValue == batch.batchValue && last.layer == batch.layer)
            {
                last.count += 6;
                return;
            }
        }
        batches.PushBack(batch);
    }

    void VGContext::DrawBox(const Rectangle& rect, const f32 radiiIn[4], Color fill, const f32 widths[4],
                            const Color colors[4])
    {
        if (rect.width <= 0.0f || rect.height <= 0.0f)
            return;
        // Without the box shader the box is built from paths. The colours are handed over as
        // received, before any group alpha is applied here.
        if (!boxShader)
        {
            DrawBoxPaths(rect, radiiIn, fill, widths, colors);
            return;
        }
        VGBoxVertex box; // every field is set below or by AddBoxQuad: no zeroing first
        // A radius may not exceed half the shorter side: a 100 by 40 box limits its corners to 20.
        f32 limit = Minf(rect.width, rect.height) / 2.0f;
        for (i32 i = 0; i < 4; ++i)
        {
            box.radii[i] = Minf(radiiIn[i], limit);
            box.borderWidths[i] = widths[i];
            box.borderColors[i] = ApplyGroupAlpha(colors[i]);
        }
        box.fillColor = ApplyGroupAlpha(fill);
        Float2 positions[4];
        Float2 locals[4];
        const f32 sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
        const f32 sy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
        if (pixelSnapping && IsAxisAligned())
        {
            // In this branch everything in the record is in mapped pixels: half size, radii,
            // borders and locals. The corners are rounded one by one, so neighbouring boxes meet
            // on the same pixel edge, and a box that rounds to nothing is dropped.
            Float2 a = MapPoint(Float2(rect.x, rect.y));
            Float2 b = MapPoint(Float2(rect.x + rect.width, rect.y + rect.height));
            f32 x0 = Nearest(Minf(a.x, b.x)), y0 = Nearest(Minf(a.y, b.y));
            f32 x1 = Nearest(Maxf(a.x, b.x)), y1 = Nearest(Maxf(a.y, b.y));
            if (x0 >= x1 || y0 >= y1)
                return;
            Float2 s = AxisScale();
            box.halfSize = Float2((x1 - x0) / 2.0f, (y1 - y0) / 2.0f);
            for (i32 i = 0; i < 4; ++i)
            {
                box.radii[i] *= (s.x + s.y) / 2.0f;
                f32 w = widths[i];
                // Borders 0 and 2 have their thickness along y, 1 and 3 along x, so each takes the
                // scale of its own axis.
                f32 axis = (i == 0 || i == 2) ? s.y : s.x;
                // A visible border never rounds away: a width of 0.3 at scale 1 becomes 1 pixel,
                // while zero or negative widths become 0.
                box.borderWidths[i] = w <= 0.0f ? 0.0f : Maxf(Nearest(w * axis), 1.0f);
            }
            Float2 centre((x0 + x1) / 2.0f, (y0 + y1) / 2.0f);
            for (i32 i = 0; i < 4; ++i)
            {
                // The quad reaches one pixel beyond the box on each side, which leaves the shader
                // room for a smooth outer edge. The locals grow by the same amount, so they still
                // measure true distances from the centre.
                locals[i] = Float2(sx[i] * (box.halfSize.x + 1.0f), sy[i] * (box.halfSize.y + 1.0f));
                positions[i] = centre + locals[i];
            }
        }
        else
        {
            const f32* m = state.transform.m;
            // Here the record stays in local units, so the margin is one mapped pixel converted
            // back, using the smaller axis scale so that it suffices on both axes. At scale 0.5 it
            // is 2 units. The floor of 1e-4 prevents a division by zero for a collapsed transform.
            f32 e = 1.0f / Maxf(1e-4f, Minf(sqrtf(m[0] * m[0] + m[1] * m[1]), sqrtf(m[4] * m[4] + m[5] * m[5])));
            box.halfSize = Float2(rect.width / 2.0f, rect.height / 2.0f);
            Float2 centre(rect.x + box.halfSize.x, rect.y + box.halfSize.y);
            for (i32 i = 0; i < 4; ++i)
            {
                locals[i] = Float2(sx[i] * (box.halfSize.x + e), sy[i] * (box.halfSize.y + e));
                positions[i] = MapPoint(centre + locals[i]);
            }
        }
        AddBoxQuad(box, positions, locals);
    }

    void VGContext::DrawBoxUniformBorder(const Rectangle& rect, const f32 radii[4], Color fill, const f32 widths[4],
                                         Color borderColor)
    {
        const Color colors[4] = {borderColor, borderColor, borderColor, borderColor};
        DrawBox(rect, radii, fill, widths, colors);
    }

    namespace
    {
        // One quadrant of a shadow: four vertices with their distances from the corner circle and
        // its radius in sigma units, and the two triangles over them.
        void AddShadowQuad(VGContext& c, const Float2 corners[4], const Float2 uvs[4], Color shadow, f32 e0, bool inset)
        {
            u32 b = static_cast<u32>(c.vertices.Size());
            for (i32 k = 0; k < 4; ++k)
            {
                VGVertex vertex(c.MapPoint(corners[k]), uvs[k], shadow, 0.0f, 0.0f);
                vertex.effect[0] = e0;
                // The inset mark has a field of its own: a sign on the radius is lost when the
                // corner is square (-0 compares equal to 0).
                vertex.effect[1] = inset ? 1.0f : 0.0f;
                c.vertices.PushBack(vertex);
            }
            const u32 quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
            for (u32 index : quad)
                c.indices.PushBack(index);
        }
    } // namespace

    // Splits the shadow at the centre of the rect into four quadrants, because each corner can
    // have its own radius. They share no vertices, since texture coordinates and radius differ
    // from one to the next.
    void VGContext::DrawBoxShadow(const Rectangle& rect, const f32 radii[4], f32 blur, Color color, bool inset)
    {
        if (rect.width <= 0.0f || rect.height <= 0.0f || color.a <= 0.0f)
            return;
        // Written as a negated test so that a NaN blur also ends up here and is never used as a
        // divisor. Without blur, an outer shadow is a plain filled shape and an inset one draws
        // nothing.
        if (!(blur > 0.0f))
        {
            if (!inset)
                FillRoundedRect(rect, radii, color);
            return;
        }
        f32 sigma = blur / 2.0f;
        // Three sigmas out, a Gaussian has faded almost completely, so the outer quads end there:
        // blur 8 gives sigma 4 and a margin of 12. An inset shadow needs none, as it stays within
        // the rect.
        f32 spread = inset ? 0.0f : 3.0f * sigma;
        Float2 half(rect.width / 2.0f, rect.height / 2.0f);
        Float2 c(rect.x + half.x, rect.y + half.y);
        f32 m = Minf(half.x, half.y);
        Color shadow = ApplyGroupAlpha(color);
        SetShaderKind(4);
        SetSolid();
        const f32 sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
        const f32 sy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
        for (i32 i = 0; i < 4; ++i)
        {
            f32 r = Minf(radii[i], m);
            const f32 e0 = r / sigma;
            Float2 o(c.x + (half.x + spread) * sx[i], c.y + (half.y + spread) * sy[i]);
            // Distances are measured from the centre of the corner circle, in sigmas, and are
            // negative towards the middle of the rect. With half.x 50, r 10 and sigma 4, u runs
            // from -40 / 4 = -10 to (62 - 40) / 4 = 5.5, and the rect's edge lies at r / sigma =
            // 2.5.
            f32 u0 = (0.0f - (half.x - r)) / sigma;
            f32 u1 = (half.x + spread - (half.x - r)) / sigma;
            f32 v0 = (0.0f - (half.y - r)) / sigma;
            f32 v1 = (half.y + spread - (half.y - r)) / sigma;
            const Float2 corners[4] = {c, Float2(o.x, c.y), o, Float2(c.x, o.y)};
            const Float2 uvs[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
            AddShadowQuad(*this, corners, uvs, shadow, e0, inset);
        }
        // Puts the default kind back, so that later drawing does not inherit the shadow shader.
        // Early exits come before the kind is changed and need no reset.
        SetShaderKind(0);
    }

    // Paints the area of box with a shadow cast inwards from the edges of rect. The two may differ
    // in size and position, so the quads follow box while the distances follow rect.
    void VGContext::DrawInsetBoxShadow(const Rectangle& box, const Rectangle& rect, const f32 radii[4], f32 blur,
                                       Color color)
    {
        if (!(box.width > 0.0f) || !(box.height > 0.0f) || color.a <= 0.0f)
            return;
        // Blur 0 keeps a quarter unit of falloff: a crisp edge that is still smooth.
        const f32 sigma = blur > 0.0f ? blur / 2.0f : 0.25f;
        // A rect turned inside out by its spread casts from its centre.
        const Float2 half(Maxf(rect.width, 0.0f) / 2.0f, Maxf(rect.height, 0.0f) / 2.0f);
        const Float2 c(rect.x + rect.width / 2.0f, rect.y + rect.height / 2.0f);
        const f32 m = Minf(half.x, half.y);
        const f32 left = box.x, top = box.y, right = box.x + box.width, bottom = box.y + box.height;
        Color shadow = ApplyGroupAlpha(color);
        SetShaderKind(4);
        SetSolid();
        const f32 sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
        const f32 sy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
        for (i32 i = 0; i < 4; ++i)
        {
            // Negative radii count as square corners, and m keeps the corner circles inside the
            // rect; for a rect without area every radius becomes 0.
            const f32 r = Minf(Maxf(radii[i], 0.0f), m);
            // The quadrant's share of the box: from the rect's centre, held inside the box, out to
            // the box's corner; the distances run on past the rect where the box goes further.
            const f32 x0 = Minf(Maxf(c.x, left), right), y0 = Minf(Maxf(c.y, top), bottom);
            const f32 x1 = sx[i] < 0.0f ? left : right, y1 = sy[i] < 0.0f ? top : bottom;
            if (x0 == x1 || y0 == y1)
                continue;
            // The sign mirrors each quadrant so that outwards is positive. With the centre at 50,
            // half.x 40, r 0 and sigma 4, the centre gives -10 and a box edge at 100 gives (50 -
            // 40) / 4 = 2.5, beyond the rect's edge at 0.
            auto u = [&](f32 x) { return (sx[i] * (x - c.x) - (half.x - r)) / sigma; };
            auto v = [&](f32 y) { return (sy[i] * (y - c.y) - (half.y - r)) / sigma; };
            const Float2 corners[4] = {Float2(x0, y0), Float2(x1, y0), Float2(x1, y1), Float2(x0, y1)};
            const Float2 uvs[4] = {{u(x0), v(y0)}, {u(x1), v(y0)}, {u(x1), v(y1)}, {u(x0), v(y1)}};
            AddShadowQuad(*this, corners, uvs, shadow, r / sigma, true);
        }
        SetShaderKind(0);
    }

    // Blurs what the current layer has drawn so far and shows it inside a rounded rect. That
    // content is moved into a new layer, composited back as it was, and then sampled again through
    // the rounded shape. Nothing is drawn while clip masks are active or layers are disabled.
    void VGContext::DrawBackdropBlur(const Rectangle& rect, const f32 radii[4], f32 blur)
    {
        if (!layersEnabled || !clipMasks.IsEmpty() || !(blur > 0.0f) || rect.width <= 0.0f || rect.height <= 0.0f)
            return;
        if (!CanOpenLayer())
            return;
        // Pending geometry must have its batch before the loop below, or it would miss the move
        // into the new layer.
        FlushBatch();
        u32 f = layerStack.IsEmpty() ? 0u : layerStack.Back().firstBatch;
        // The index the new layer will get. It stays valid only because no other layer is added
        // before the PushBack below.
        i32 l = static_cast<i32>(layers.Size());
        for (usize i = f; i < batches.Size(); ++i)
        {
            if (batches[i].layer == currentLayer)
                batches[i].layer = l;
        }
        for (usize i = 0; i < layers.Size(); ++i)
        {
            // Finished child layers follow the content they belong to. Layers that are still open
            // keep their parent, since they are not yet part of what has been drawn.
            if (layers[i].parent == currentLayer && !IsLayerOpen(static_cast<i32>(i)))
                layers[i].parent = l;
        }
        VGLayer layer;
        layer.parent = currentLayer;
        layer.opacity = 1.0f;
        layer.blendMode = 0;
        layer.blurRadius = 0.0f;
        // The radius is capped, so a blur of 50 is stored as 32.
        layer.backdropBlur = blur > 32.0f ? 32.0f : blur;
        layer.adjustA = 1.0f;
        layer.adjustB = 1.0f;
        layers.PushBack(layer);
        // The bounds are computed after the push because the call refers to the layer by its
        // index, and are then written to the stored entry, as the local copy is no longer the one
        // in use.
        Rectangle bounds = LayerContentBounds(l, f);
        layers[static_cast<usize>(l)].bounds = bounds;
        if (!(bounds.width > 0.0f) || !(bounds.height > 0.0f))
            return;
        CompositeLayer(l, 1.0f, 0, false);
        // Read after the composite, so that batches recorded up to that point keep their settings
        // and only those of the shape are changed below.
        usize n = batches.Size();
        VGPath shape;
        AddRoundedRect(shape, rect, radii);
        FillPath(shape.Finish(), Color(1.0f, 1.0f, 1.0f, 1.0f), kFillNonZero, true);
        // Forces the shape into batches now, so the loop can find them and point them at the
        // blurred content of layer l.
        FlushBatch();
        for (usize i = n; i < batches.Size(); ++i)
        {
            batches[i].shaderKind = 5;
            batches[i].blurLayer = l;
            batches[i].blurredContent = 1;
        }
    }
} // namespace vg
