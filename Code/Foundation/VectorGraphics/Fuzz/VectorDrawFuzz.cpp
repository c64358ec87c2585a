// Drives the drawing context with paths, paints, strokes, clips, layers, boxes and images decoded
// from the input, then checks that every index and batch addresses what the frame holds.
// Coordinates are decoded into a GUI-sized range (+-512 units) and dash entries into 0.5 to 26:
// the geometry's own limits (curve depth, ear-clipping and nesting budgets, dash steps) bound the
// work per outline, and a loader of outside files is what keeps magnitudes sane.
#include "FuzzSupport.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    using namespace vg;

    // Decodes the input into at most 64 operations on a fresh VGContext and aborts if the finished
    // frame refers past the end of its own arrays. The first byte sets the context's switches;
    // after that each operation takes one byte for its kind and more for its arguments. One Reader
    // is passed by reference through the helpers, so every read advances the same position. Pushes
    // and pops are drawn independently, so unbalanced clips, layers and opacities are part of what
    // is tested. The pending batch is flushed before CheckFrame walks the arrays, and a second
    // BeginFrame then starts over whatever the operations left open.
    struct Reader
    {
        const u8* data;
        usize size;
        usize at = 0;

        bool More() const { return at < size; }
        // Past the end this gives 0 and leaves the position alone, so the decoders below can read
        // a fixed number of bytes without checking, and an operation cut short by the end of the
        // input still completes with zeros.
        u8 Byte() { return at < size ? data[at++] : 0; }
        f32 Coord()
        {
            // Sixteen bits read as signed and divided by 64 give -512 to just under 512 in steps
            // of 1/64, so 320 is 5.0. The result is finite for every input.
            i16 v = static_cast<i16>(static_cast<u16>(Byte()) | static_cast<u16>(Byte() << 8));
            return static_cast<f32>(v) / 64.0f;
        }
        Float2 Point() { return Float2(Coord(), Coord()); }
        // Runs from 0 to 25.5 in steps of 0.1; callers that need 0 to 1 divide by 25.5.
        f32 Small() { return static_cast<f32>(Byte()) / 10.0f; }
        Color Colour() { return Color(Byte() / 255.0f, Byte() / 255.0f, Byte() / 255.0f, Byte() / 255.0f); }
        // The width and height are signed coordinates too, so rectangles of zero and negative size
        // reach the context.
        Rectangle Rect() { return Rectangle(Coord(), Coord(), Coord(), Coord()); }
    };

    // Aborting ends the process, which is how the fuzzer learns that the current input failed.
    void Fail(const char* what)
    {
        std::fprintf(stderr, "frame check failed: %s\n", what);
        std::abort();
    }

    VGPathData ReadPath(Reader& in)
    {
        VGPath path;
        // One to 24 commands, fewer if the input ends first. No MoveTo is forced at the start, so
        // a path may open with any command or hold none at all.
        u32 count = 1 + in.Byte() % 24;
        for (u32 i = 0; i < count && in.More(); ++i)
        {
            switch (in.Byte() % 6)
            {
            case 0:
                path.MoveTo(in.Point());
                break;
            case 1:
                path.LineTo(in.Point());
                break;
            case 2:
            {
                // The named local fixes the control point's read before the end point's; C++
                // leaves the evaluation order of call arguments open.
                Float2 c = in.Point();
                path.QuadTo(c, in.Point());
                break;
            }
            case 3:
            {
                Float2 c1 = in.Point();
                Float2 c2 = in.Point();
                path.CubicTo(c1, c2, in.Point());
                break;
            }
            case 4:
            {
                // The two low bits become the two arc flags. The radii are signed coordinates, so
                // zero and negative radii are passed on.
                u8 flags = in.Byte();
                f32 rx = in.Coord(), ry = in.Coord(), rotation = in.Small();
                Float2 end = in.Point();
                path.ArcTo(rx, ry, rotation, flags & 1, flags & 2, end.x, end.y);
                break;
            }
            default:
                path.Close();
                break;
            }
        }
        return path.Finish();
    }

    // Fills exactly four values of 0 to 25.5, so the caller's array must hold four. It also serves
    // for border widths.
    void ReadRadii(Reader& in, f32 radii[4])
    {
        for (i32 i = 0; i < 4; ++i)
            radii[i] = in.Small();
    }

    // Tests upper bounds, which is what a renderer needs before it indexes these arrays.
    void CheckFrame(const VGContext& context)
    {
        usize vertices = context.vertices.Size();
        for (u32 index : context.indices)
        {
            if (index >= vertices)
                Fail("index past the vertices");
        }
        for (const VGBatch& batch : context.batches)
        {
            // Widened before the addition so that a 64-bit usize cannot wrap: in 32 bits,
            // 0xFFFFFFFF + 2 would come to 1 and pass.
            usize end = static_cast<usize>(batch.first) + batch.count;
            // Batches of kind 6 count boxes and the others count indices, so the same end is held
            // against a different size. The end is one past the last element and may equal the
            // size.
            if (batch.shaderKind == 6 ? end > context.BoxCount() : end > context.indices.Size())
                Fail("batch past its stream");
            // 0xFFFFFFFF is accepted as a slot that names no entry in the image list.
            if (batch.textureSlot >= context.images.Size() && batch.textureSlot != 0xFFFFFFFFu)
                Fail("texture slot past the images");
            // The size is cast to signed so that a negative layer number passes: with three
            // layers, -1 and 2 are accepted and 3 fails. An unsigned comparison would turn -1 into
            // a huge number and reject it.
            if (batch.layer >= static_cast<i32>(context.layers.Size()) ||
                batch.blurLayer >= static_cast<i32>(context.layers.Size()))
                Fail("layer past the layers");
        }
        for (const VGLayer& layer : context.layers)
        {
            if (layer.parent >= static_cast<i32>(context.layers.Size()))
                Fail("layer parent past the layers");
        }
    }

    // Sixteen bytes are exactly what the 2 by 2 image with four one-byte channels needs.
    const u8 kPixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
} // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    Reader in{data, size};
    // Each bit is a separate switch: 41 is 32 + 8 + 1, which turns on recorded spans, layers and
    // gradient shaders.
    u8 flags = in.Byte();
    VGContext context;
    context.SetGradientShaders(flags & 1);
    context.SetBoxShader(flags & 2);
    context.SetStencilFills(flags & 4);
    context.SetLayersEnabled(flags & 8);
    context.SetPixelSnapping(flags & 16);
    assets::OwnedImageBuffer image(2, 2, assets::ImageFormat::RGBA8, core::Span<const u8>(kPixels, 16), 0);
    // Flag 32: every operation is kept as a span in one of four recordings (each made again while
    // the frame may still read it) and the one before it is replayed after it; flag 64 replays
    // by reference.
    const bool spans = (flags & 32) != 0;
    context.SetReplayByReference((flags & 64) != 0);
    VGRecording kept[4];
    context.BeginFrame();
    u32 operations = 0;
    while (in.More() && operations++ < 64)
    {
        // Taken before the operation so that the span ended below covers what this operation adds.
        const VGSpanStart start = context.BeginSpan();
        switch (in.Byte() % 20)
        {
        case 0:
            context.FillPath(ReadPath(in), in.Colour(), in.Byte() % 2, in.Byte() & 1);
            break;
        case 1:
        {
            VGPathData path = ReadPath(in);
            u8 kind = in.Byte() % 4;
            Float2 a = in.Point();
            Float2 b = in.Point();
            Color c0 = in.Colour(), c1 = in.Colour();
            if (kind == 0)
            {
                LinearGradientPaint paint(a, b);
                paint.spread = in.Byte() % 3;
                paint.AddStop(0.0f, c0);
                // The offset runs from 0 to 1, so the second stop may fall on the first.
                paint.AddStop(in.Small() / 25.5f, c1);
                context.FillPathPaint(path, paint, in.Byte() % 2, in.Byte() & 1);
            }
            else if (kind == 1)
            {
                // One signed coordinate of b is passed as the second argument, so zero and
                // negative values are tried.
                RadialGradientPaint paint(a, b.x);
                paint.AddStop(0.0f, c0);
                paint.AddStop(1.0f, c1);
                context.FillPathPaint(path, paint, in.Byte() % 2, in.Byte() & 1);
            }
            else if (kind == 2)
            {
                ConicGradientPaint paint(a, b.y);
                // A single stop away from either end, so a gradient with nothing to blend between
                // is drawn.
                paint.AddStop(0.5f, c0);
                context.FillPathPaint(path, paint, in.Byte() % 2, in.Byte() & 1);
            }
            else
            {
                context.FillPathPaint(path, SolidPaint(c0), in.Byte() % 2, true);
            }
            break;
        }
        case 2:
        {
            VGPathData path = ReadPath(in);
            StrokeStyle style;
            style.width = in.Small();
            style.cap = static_cast<LineCap>(in.Byte() % 3);
            style.join = static_cast<LineJoin>(in.Byte() % 3);
            style.miterLimit = in.Small();
            style.dashOffset = in.Coord();
            f32 dashes[4];
            // Zero to four entries, which fits the array. The span covers just the entries
            // written, and a count of 0 passes an empty one.
            u32 dashCount = in.Byte() % 5;
            for (u32 i = 0; i < dashCount; ++i)
                dashes[i] = 0.5f + in.Small();
            context.StrokePath(path, in.Colour(), style, core::Span<const f32>(dashes, dashCount), in.Byte() & 1);
            break;
        }
        case 3:
            context.PushClipPath(ReadPath(in));
            break;
        case 4:
            context.PopClipPath();
            break;
        case 5:
            context.PushClip(in.Rect());
            break;
        case 6:
            context.PopClip();
            break;
        case 7:
            context.PushLayer(in.Small() / 25.5f, in.Byte() % 4, in.Small(), in.Small(), in.Small());
            break;
        case 8:
            context.PopLayer();
            break;
        case 9:
        {
            // Scale factors run from 0 to 6.375, so a transform that collapses to nothing is
            // reached, and a Restore may come with no Save before it.
            u8 op = in.Byte() % 5;
            if (op == 0)
                context.Translate(in.Coord(), in.Coord());
            else if (op == 1)
                context.Scale(in.Small() / 4.0f, in.Small() / 4.0f);
            else if (op == 2)
                context.Rotate(in.Small());
            else if (op == 3)
                context.Save();
            else
                context.Restore();
            break;
        }
        case 10:
        {
            f32 radii[4];
            f32 widths[4];
            ReadRadii(in, radii);
            ReadRadii(in, widths);
            Rectangle rect = in.Rect();
            // A braced list is evaluated left to right, so the four colours take their bytes in
            // index order.
            const Color colors[4] = {in.Colour(), in.Colour(), in.Colour(), in.Colour()};
            context.DrawBox(rect, radii, in.Colour(), widths, colors);
            break;
        }
        case 11:
        {
            f32 radii[4];
            ReadRadii(in, radii);
            Rectangle rect = in.Rect();
            if ((in.Byte() & 2) != 0)
            {
                const Rectangle box = in.Rect();
                context.DrawInsetBoxShadow(box, rect, radii, in.Small(), in.Colour());
            }
            else
                context.DrawBoxShadow(rect, radii, in.Small(), in.Colour(), in.Byte() & 1);
            break;
        }
        case 12:
        {
            f32 radii[4];
            ReadRadii(in, radii);
            Rectangle rect = in.Rect();
            context.DrawBackdropBlur(rect, radii, in.Small());
            break;
        }
        case 13:
        {
            Rectangle dst = in.Rect();
            Rectangle src = in.Rect();
            u8 how = in.Byte() % 4;
            // Read for all four ways of drawing, though two of them ignore the values; the
            // nine-slice call reuses the same four numbers.
            f32 radii[4];
            ReadRadii(in, radii);
            if (how == 0)
                context.DrawImageRect(&image, dst, src, in.Colour());
            else if (how == 1)
                context.DrawImageRounded(&image, dst, src, radii, in.Colour());
            else if (how == 2)
                context.DrawImageNineSlice(&image, dst, src, radii, in.Colour());
            else
                context.DrawRenderedImage(&image, dst, src, in.Colour());
            break;
        }
        case 14:
            context.StrokeRect(in.Rect(), in.Colour(), in.Small());
            break;
        case 15:
        {
            f32 radii[4];
            ReadRadii(in, radii);
            Rectangle rect = in.Rect();
            context.StrokeRoundedRect(rect, radii, in.Colour(), in.Small());
            break;
        }
        case 16:
            context.DrawLine(in.Point(), in.Point(), in.Colour(), in.Small());
            break;
        case 17:
            context.FillStar(in.Point(), in.Coord(), in.Coord(), in.Byte() % 12, in.Colour());
            break;
        case 18:
            context.PushOpacity(in.Small() / 25.5f);
            break;
        // Reached by remainder 19, whether or not an opacity was pushed.
        default:
            context.PopOpacity();
            break;
        }
        if (spans)
        {
            // The loop condition has already counted this operation, so the first one goes to
            // kept[1]. Adding 3 modulo 4 steps back one entry without going below zero: operation
            // 5 records into kept[1] and replays kept[0], made by operation 4. The first operation
            // replays a recording that is still empty.
            context.EndSpan(start, kept[operations % 4]);
            (void)context.ReplaySpan(kept[(operations + 3) % 4]);
        }
    }
    context.FlushBatch();
    CheckFrame(context);
#ifdef VECTOR_DRAW_FRAME_HOOK
    // A target that includes this driver takes the finished frame further (the GPU renderer).
    VECTOR_DRAW_FRAME_HOOK(context, flags);
#endif
    // These queries run under whatever clip and transform the operations left behind.
    Rectangle local;
    (void)context.ClipBoundsLocal(local);
    (void)context.IsRectVisible(in.Rect());
    context.BeginFrame();
    return 0;
}
