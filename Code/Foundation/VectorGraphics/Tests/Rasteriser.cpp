/*
 * Draws a context's batches in order into a float colour buffer on the CPU, then turns it into
 * bytes to compare with a stored PNG. A triangle goes through edge tests per pixel centre,
 * interpolation, shading and blending. Batches of pass 1 add signed counts to a per-pixel winding
 * buffer instead, and a later batch of pass 2 reads and clears them, so batch order matters. Draw
 * resets neither buffer, so a second call paints over the first.
 */
#include "Rasteriser.h"

#include "Assets/ImageBuffer.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace vgtest
{
    using vg::Color;
    using vg::Float2;
    using vg::VGBatch;
    using vg::VGVertex;

    Rasteriser::Rasteriser(i32 w, i32 h, Color background) : width(w), height(h)
    {
        m_pixels.assign(static_cast<usize>(w * h), Pixel{background.r, background.g, background.b, background.a});
        // The counts must start at zero, since a pass 2 batch takes what it finds here as written
        // by pass 1.
        m_winding.assign(static_cast<usize>(w * h), 0);
    }

    namespace
    {
        // Brings a ramp parameter into 0..1: mode 1 repeats, mode 2 mirrors with period 2, other
        // modes clamp. For t = -0.25 these give 0.75, 0.25 (u is 1.75, folded back) and 0.
        f32 Spread(f32 t, u8 mode)
        {
            if (mode == 1)
                return t - std::floor(t);
            if (mode == 2)
            {
                f32 u = t - 2.0f * std::floor(t * 0.5f);
                return u <= 1.0f ? u : 2.0f - u;
            }
            return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        }

        // Linear filtering along a 256 x 1 ramp at coordinate u (texel centres at (i + 0.5) / 256).
        Color SampleRamp(const assets::ImageBuffer* image, f32 u)
        {
            core::Span<const u8> p = image->Pixels();
            f32 x = u * 256.0f - 0.5f;
            if (x < 0.0f)
                x = 0.0f;
            if (x > 255.0f)
                x = 255.0f;
            i32 i0 = static_cast<i32>(x);
            i32 i1 = i0 < 255 ? i0 + 1 : 255;
            f32 f = x - static_cast<f32>(i0);
            Color c;
            f32* out[4] = {&c.r, &c.g, &c.b, &c.a};
            for (i32 k = 0; k < 4; ++k)
                *out[k] = (p[i0 * 4 + k] * (1.0f - f) + p[i1 * 4 + k] * f) / 255.0f;
            return c;
        }

        Color SampleNearest(const assets::ImageBuffer* image, Float2 uv)
        {
            i32 w = image->Width(), h = image->Height();
            core::Span<const u8> p = image->Pixels();
            // Returning white leaves the vertex colour unchanged in Shade's product, and the size
            // check covers the reads below.
            if (w <= 0 || h <= 0 || p.Size() < static_cast<usize>(w * h * 4))
                return Color(1, 1, 1, 1);
            i32 x = static_cast<i32>(std::floor(uv.x * static_cast<f32>(w)));
            i32 y = static_cast<i32>(std::floor(uv.y * static_cast<f32>(h)));
            x = x < 0 ? 0 : (x >= w ? w - 1 : x);
            y = y < 0 ? 0 : (y >= h ? h - 1 : y);
            const u8* px = p.Data() + (y * w + x) * 4;
            return Color(px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f);
        }

        // The weights are expected to sum to 1, as DrawBatch gives them after dividing by the
        // area.
        VGVertex Interpolate(const VGVertex& a, const VGVertex& b, const VGVertex& c, f64 wa, f64 wb, f64 wc)
        {
            auto mix = [&](f32 x, f32 y, f32 z) { return static_cast<f32>(x * wa + y * wb + z * wc); };
            VGVertex v;
            v.position = Float2(mix(a.position.x, b.position.x, c.position.x), mix(a.position.y, b.position.y, c.position.y));
            v.uv = Float2(mix(a.uv.x, b.uv.x, c.uv.x), mix(a.uv.y, b.uv.y, c.uv.y));
            v.color = Color(mix(a.color.r, b.color.r, c.color.r), mix(a.color.g, b.color.g, c.color.g),
                            mix(a.color.b, b.color.b, c.color.b), mix(a.color.a, b.color.a, c.color.a));
            for (i32 k = 0; k < 3; ++k)
                v.effect[k] = mix(a.effect[k], b.effect[k], c.effect[k]);
            return v;
        }

        // Edge function of p against a -> b; doubles keep ties exact for pixel-aligned edges.
        f64 Edge(Float2 a, Float2 b, f64 px, f64 py)
        {
            // Twice the signed area of a, b, p. For a = (0, 0), b = (10, 0), p = (0, 5) it is 50,
            // so positive means below a rightward edge when y grows down.
            return (static_cast<f64>(b.x) - a.x) * (py - a.y) - (static_cast<f64>(b.y) - a.y) * (px - a.x);
        }

        // Top-left rule for a triangle of positive edge functions: shared edges are drawn once.
        bool Owns(f64 w, Float2 a, Float2 b)
        {
            if (w > 0.0)
                return true;
            if (w < 0.0)
                return false;
            f64 dx = static_cast<f64>(b.x) - a.x;
            f64 dy = static_cast<f64>(b.y) - a.y;
            // A tie counts when the edge runs towards larger y, or is level and runs towards
            // smaller x. Two neighbours of the same orientation walk their shared edge in opposite
            // directions, so exactly one takes the pixel.
            return dy > 0.0 || (dy == 0.0 && dx < 0.0);
        }
    } // namespace

    Color Rasteriser::Shade(const vg::VGContext& context, const VGBatch& batch, const VGVertex& v) const
    {
        const assets::ImageBuffer* image =
            batch.textureSlot < context.images.Size() ? context.images[batch.textureSlot] : nullptr;
        Color c = v.color;
        Color t(1, 1, 1, 1);
        switch (batch.shaderKind)
        {
        case 0:
            // Slot 0 is left out, so such batches show plain vertex colour. A 256 x 1 image is
            // taken as a ramp and gets the spread mode; other sizes use uv directly.
            if (image != nullptr && batch.textureSlot != 0)
            {
                if (image->Width() == 256 && image->Height() == 1)
                    t = SampleRamp(image, Spread(v.uv.x, batch.paintFlag));
                else
                    t = SampleNearest(image, v.uv);
            }
            break;
        case 2:
        case 3:
        {
            // Kind 2 takes the distance from the uv origin, kind 3 the angle as a fraction of a
            // turn. atan2 yields -0.5..0.5, so negatives gain 1 below: uv (0, -1) gives -0.25,
            // then 0.75.
            f32 param = batch.shaderKind == 2 ? std::sqrt(v.uv.x * v.uv.x + v.uv.y * v.uv.y)
                                              : std::atan2(v.uv.y, v.uv.x) / (2.0f * 3.14159265f);
            if (batch.shaderKind == 3 && param < 0.0f)
                param += 1.0f;
            // The remap puts 0 and 1 on the centres of the first and last texels, so SampleRamp
            // lands at 255 times the spread value. Kind 3 is already within one turn and passes
            // mode 0 to clamp.
            if (image != nullptr)
                t = SampleRamp(image, (Spread(param, batch.shaderKind == 3 ? 0 : batch.paintFlag) * 255.0f + 0.5f) / 256.0f);
            break;
        }
        case 5:
            if (image != nullptr)
                t = SampleNearest(image, v.uv);
            break;
        default:
            break;
        }
        // Coverage scales alpha alone, since colours stay unmultiplied until DrawBatch blends
        // them.
        f32 coverage = v.effect[0] < 0.0f ? 0.0f : (v.effect[0] > 1.0f ? 1.0f : v.effect[0]);
        return Color(c.r * t.r, c.g * t.g, c.b * t.b, c.a * t.a * coverage);
    }

    void Rasteriser::DrawBatch(const vg::VGContext& context, const VGBatch& batch)
    {
        if (batch.pass > 2 || batch.shaderKind == 1 || batch.shaderKind == 4 || batch.shaderKind == 6)
            return;
        bool clip = batch.clipMode == 1 || batch.clipWithMasks;
        // Both limits test the third index, so leftover indices make no triangle: a count of 5
        // draws one.
        for (u32 k = batch.first; k + 2 < batch.first + batch.count + 0 && k + 2 < context.indices.Size(); k += 3)
        {
            VGVertex a = context.vertices[context.indices[k]];
            VGVertex b = context.vertices[context.indices[k + 1]];
            VGVertex c = context.vertices[context.indices[k + 2]];
            f64 area = Edge(a.position, b.position, c.position.x, c.position.y);
            if (area == 0.0)
                continue;
            // The direction must be taken before the swap, which makes the area positive for Owns
            // and would lose it. Pass 1 needs it to count +1 or -1.
            i32 sign = area > 0.0 ? 1 : -1;
            if (area < 0.0)
            {
                std::swap(b, c);
                area = -area;
            }
            f32 minX = std::min(a.position.x, std::min(b.position.x, c.position.x));
            f32 maxX = std::max(a.position.x, std::max(b.position.x, c.position.x));
            f32 minY = std::min(a.position.y, std::min(b.position.y, c.position.y));
            f32 maxY = std::max(a.position.y, std::max(b.position.y, c.position.y));
            // Limiting the box to the image keeps the index into the buffers valid. The box may be
            // a pixel too wide; the edge tests settle coverage.
            i32 x0 = std::max(0, static_cast<i32>(std::floor(minX)));
            i32 x1 = std::min(width - 1, static_cast<i32>(std::ceil(maxX)));
            i32 y0 = std::max(0, static_cast<i32>(std::floor(minY)));
            i32 y1 = std::min(height - 1, static_cast<i32>(std::ceil(maxY)));
            for (i32 y = y0; y <= y1; ++y)
            {
                for (i32 x = x0; x <= x1; ++x)
                {
                    f64 px = x + 0.5, py = y + 0.5;
                    if (clip)
                    {
                        const vg::Rectangle& r = batch.clipRect;
                        // The rectangle is half-open on pixel centres: x = 10 with width 5 keeps
                        // columns 10 to 14. Rejected pixels leave the winding untouched too.
                        if (px < r.x || py < r.y || px >= r.x + r.width || py >= r.y + r.height)
                            continue;
                    }
                    // Each weight is the edge function opposite its vertex, and the three sum to
                    // area.
                    f64 wa = Edge(b.position, c.position, px, py);
                    f64 wb = Edge(c.position, a.position, px, py);
                    f64 wc = Edge(a.position, b.position, px, py);
                    if (!Owns(wa, b.position, c.position) || !Owns(wb, c.position, a.position) ||
                        !Owns(wc, a.position, b.position))
                        continue;
                    usize at = static_cast<usize>(y * width + x);
                    if (batch.pass == 1)
                    {
                        m_winding[at] += sign;
                        continue;
                    }
                    if (batch.pass == 2)
                    {
                        i32 w = m_winding[at];
                        // Clearing before the fill test resets rejected pixels as well, and stops
                        // a second cover triangle from painting the same pixel again. A count of 2
                        // is a hole under rule 0 but filled under other rules; 0 is never filled.
                        m_winding[at] = 0;
                        if (batch.fillRule == 0 ? (w & 1) == 0 : w == 0)
                            continue;
                    }
                    VGVertex v = Interpolate(a, b, c, wa / area, wb / area, wc / area);
                    Color s = Shade(context, batch, v);
                    f32 alpha = s.a < 0.0f ? 0.0f : (s.a > 1.0f ? 1.0f : s.a);
                    Pixel& d = m_pixels[at];
                    d.r = s.r * alpha + d.r * (1.0f - alpha);
                    d.g = s.g * alpha + d.g * (1.0f - alpha);
                    d.b = s.b * alpha + d.b * (1.0f - alpha);
                    d.a = alpha + d.a * (1.0f - alpha);
                }
            }
        }
    }

    void Rasteriser::Draw(const vg::VGContext& context)
    {
        for (const VGBatch& batch : context.batches)
            DrawBatch(context, batch);
    }

    std::vector<u8> Rasteriser::Bytes() const
    {
        std::vector<u8> bytes;
        bytes.reserve(m_pixels.size() * 4);
        for (const Pixel& p : m_pixels)
        {
            for (f32 v : {p.r, p.g, p.b, p.a})
            {
                f32 c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                // Adding 0.5 rounds to nearest: 0.5 becomes 128, and 1 gives 255.5, cut to 255.
                bytes.push_back(static_cast<u8>(c * 255.0f + 0.5f));
            }
        }
        return bytes;
    }

    bool MatchesGolden(const std::string& name, const Rasteriser& image, std::string& message)
    {
        std::vector<u8> actual = image.Bytes();
        std::string golden = std::string(VG_GOLDEN_DIR) + "/" + name + ".png";
        const char* update = std::getenv("VG_UPDATE_GOLDENS");
        // Only the exact value 1 rewrites the file, and a successful write returns true with
        // nothing compared.
        if (update != nullptr && std::string(update) == "1")
        {
            std::filesystem::create_directories(VG_GOLDEN_DIR);
            if (!stbi_write_png(golden.c_str(), image.width, image.height, 4, actual.data(), image.width * 4))
            {
                message = "could not write " + golden;
                return false;
            }
            return true;
        }
        int w = 0, h = 0, channels = 0;
        unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
        bool same = expected != nullptr && w == image.width && h == image.height;
        usize worst = 0;
        usize wrong = 0;
        if (same)
        {
            for (usize i = 0; i < actual.size(); ++i)
            {
                usize d = static_cast<usize>(std::abs(static_cast<int>(actual[i]) - static_cast<int>(expected[i])));
                worst = std::max(worst, d);
                // One channel off by 3 fails the image; a difference of 2 passes but still shows
                // in worst.
                wrong += d > 2 ? 1 : 0;
            }
            same = wrong == 0;
        }
        if (expected != nullptr)
            stbi_image_free(expected);
        if (same)
            return true;
        std::string saved = std::filesystem::current_path().string() + "/" + name + ".actual.png";
        stbi_write_png(saved.c_str(), image.width, image.height, 4, actual.data(), image.width * 4);
        message = (expected == nullptr && w == 0 ? "missing or unreadable golden " + golden
                                                 : name + ": " + std::to_string(wrong) + " channels differ by more than 2 (worst " +
                                                       std::to_string(worst) + ")") +
                  "; actual image saved as " + saved + " (VG_UPDATE_GOLDENS=1 rewrites the goldens)";
        return false;
    }
} // namespace vgtest
