/*
 * Draws debug lines, triangles, a grid, rectangles and text over an already rendered view. Init
 * makes the layouts and the font texture that the pipelines and passes depend on. For a view,
 * DeclareGeometryPass and DeclareScreenPass gather the vertices of up to three draw lists in a
 * scratch array, upload them into the slot's vertex buffer, fetch or rebuild pipelines for the
 * target's formats, and add a render graph pass that carries its own copy of the draw state.
 * Pipelines are cached by format and shader revision, and outdated ones are retired through the
 * destroy queue when one is set.
 */
#include "Render/Debug/DebugDrawRenderer.h"

#include "Render/Debug/DebugDrawList.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace render
{
    // Clears whole records by bytes, so pointers, formats and revisions become zero together. A
    // record cleared this way counts as free, because PipelineSetFor takes a null lines pointer as
    // the sign of an unused set. It releases nothing: pipelines still held must be retired or
    // destroyed first.
    void DebugPipelineSet::ZeroAll(DebugPipelineSet* records, usize count)
    {
        // The cast to void* tells the compiler that overwriting a class type by bytes is intended.
        if (count > 0)
            std::memset(static_cast<void*>(records), 0, sizeof(DebugPipelineSet) * count);
    }

    // Creates no GPU objects; that is left to Init, which can report failure. A frame count of
    // zero is raised to one.
    DebugDrawRenderer::DebugDrawRenderer(rhi::Device* device, shaders::ShaderSystem* shaderSystem, u32 framesInFlight)
        : m_device(device), m_shaderSystem(shaderSystem), m_framesInFlight(framesInFlight > 0 ? framesInFlight : 1)
    {
        // The sets must be null before the first PipelineSetFor or Destroy, since both read the
        // pointers to decide what exists.
        DebugPipelineSet::ZeroAll(m_pipelineSets, kPipelineSets);
    }

    namespace
    {
        // The 95 printable characters, 32 to 126: eight row bytes each, top row first, the most
        // significant bit on the left.
        constexpr u8 kGlyphs[95 * 8] = {
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ' '
            0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x00,  // '!'
            0x28, 0x28, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00,  // '"'
            0x28, 0x28, 0x7C, 0x28, 0x7C, 0x28, 0x28, 0x00,  // '#'
            0x10, 0x3C, 0x50, 0x38, 0x14, 0x78, 0x10, 0x00,  // '$'
            0x60, 0x64, 0x08, 0x10, 0x20, 0x4C, 0x0C, 0x00,  // '%'
            0x30, 0x48, 0x50, 0x20, 0x54, 0x48, 0x34, 0x00,  // '&'
            0x10, 0x10, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,  // '''
            0x08, 0x10, 0x20, 0x20, 0x20, 0x10, 0x08, 0x00,  // '('
            0x20, 0x10, 0x08, 0x08, 0x08, 0x10, 0x20, 0x00,  // ')'
            0x00, 0x10, 0x54, 0x38, 0x54, 0x10, 0x00, 0x00,  // '*'
            0x00, 0x10, 0x10, 0x7C, 0x10, 0x10, 0x00, 0x00,  // '+'
            0x00, 0x00, 0x00, 0x00, 0x18, 0x10, 0x20, 0x00,  // ','
            0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00,  // '-'
            0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x30, 0x00,  // '.'
            0x00, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00,  // '/'
            0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00,  // '0'
            0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00,  // '1'
            0x38, 0x44, 0x04, 0x08, 0x10, 0x20, 0x7C, 0x00,  // '2'
            0x7C, 0x08, 0x10, 0x08, 0x04, 0x44, 0x38, 0x00,  // '3'
            0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08, 0x00,  // '4'
            0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38, 0x00,  // '5'
            0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38, 0x00,  // '6'
            0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20, 0x00,  // '7'
            0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38, 0x00,  // '8'
            0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30, 0x00,  // '9'
            0x00, 0x30, 0x30, 0x00, 0x30, 0x30, 0x00, 0x00,  // ':'
            0x00, 0x30, 0x30, 0x00, 0x30, 0x10, 0x20, 0x00,  // ';'
            0x08, 0x10, 0x20, 0x40, 0x20, 0x10, 0x08, 0x00,  // '<'
            0x00, 0x00, 0x7C, 0x00, 0x7C, 0x00, 0x00, 0x00,  // '='
            0x20, 0x10, 0x08, 0x04, 0x08, 0x10, 0x20, 0x00,  // '>'
            0x38, 0x44, 0x04, 0x08, 0x10, 0x00, 0x10, 0x00,  // '?'
            0x38, 0x44, 0x04, 0x34, 0x54, 0x54, 0x38, 0x00,  // '@'
            0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00,  // 'A'
            0x78, 0x44, 0x44, 0x78, 0x44, 0x44, 0x78, 0x00,  // 'B'
            0x38, 0x44, 0x40, 0x40, 0x40, 0x44, 0x38, 0x00,  // 'C'
            0x70, 0x48, 0x44, 0x44, 0x44, 0x48, 0x70, 0x00,  // 'D'
            0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x7C, 0x00,  // 'E'
            0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x40, 0x00,  // 'F'
            0x38, 0x44, 0x40, 0x5C, 0x44, 0x44, 0x3C, 0x00,  // 'G'
            0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00,  // 'H'
            0x38, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00,  // 'I'
            0x1C, 0x08, 0x08, 0x08, 0x08, 0x48, 0x30, 0x00,  // 'J'
            0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44, 0x00,  // 'K'
            0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7C, 0x00,  // 'L'
            0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44, 0x00,  // 'M'
            0x44, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x44, 0x00,  // 'N'
            0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00,  // 'O'
            0x78, 0x44, 0x44, 0x78, 0x40, 0x40, 0x40, 0x00,  // 'P'
            0x38, 0x44, 0x44, 0x44, 0x54, 0x48, 0x34, 0x00,  // 'Q'
            0x78, 0x44, 0x44, 0x78, 0x50, 0x48, 0x44, 0x00,  // 'R'
            0x3C, 0x40, 0x40, 0x38, 0x04, 0x04, 0x78, 0x00,  // 'S'
            0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00,  // 'T'
            0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00,  // 'U'
            0x44, 0x44, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00,  // 'V'
            0x44, 0x44, 0x44, 0x54, 0x54, 0x54, 0x28, 0x00,  // 'W'
            0x44, 0x44, 0x28, 0x10, 0x28, 0x44, 0x44, 0x00,  // 'X'
            0x44, 0x44, 0x28, 0x10, 0x10, 0x10, 0x10, 0x00,  // 'Y'
            0x7C, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7C, 0x00,  // 'Z'
            0x38, 0x20, 0x20, 0x20, 0x20, 0x20, 0x38, 0x00,  // '['
            0x00, 0x40, 0x20, 0x10, 0x08, 0x04, 0x00, 0x00,  // backslash
            0x38, 0x08, 0x08, 0x08, 0x08, 0x08, 0x38, 0x00,  // ']'
            0x10, 0x28, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00,  // '^'
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00,  // '_'
            0x20, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // '`'
            0x00, 0x00, 0x38, 0x04, 0x3C, 0x44, 0x3C, 0x00,  // 'a'
            0x40, 0x40, 0x58, 0x64, 0x44, 0x44, 0x78, 0x00,  // 'b'
            0x00, 0x00, 0x38, 0x40, 0x40, 0x44, 0x38, 0x00,  // 'c'
            0x04, 0x04, 0x34, 0x4C, 0x44, 0x44, 0x3C, 0x00,  // 'd'
            0x00, 0x00, 0x38, 0x44, 0x7C, 0x40, 0x38, 0x00,  // 'e'
            0x18, 0x24, 0x20, 0x70, 0x20, 0x20, 0x20, 0x00,  // 'f'
            0x00, 0x00, 0x3C, 0x44, 0x44, 0x3C, 0x04, 0x38,  // 'g'
            0x40, 0x40, 0x58, 0x64, 0x44, 0x44, 0x44, 0x00,  // 'h'
            0x10, 0x00, 0x30, 0x10, 0x10, 0x10, 0x38, 0x00,  // 'i'
            0x08, 0x00, 0x18, 0x08, 0x08, 0x08, 0x48, 0x30,  // 'j'
            0x40, 0x40, 0x48, 0x50, 0x60, 0x50, 0x48, 0x00,  // 'k'
            0x30, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00,  // 'l'
            0x00, 0x00, 0x68, 0x54, 0x54, 0x44, 0x44, 0x00,  // 'm'
            0x00, 0x00, 0x58, 0x64, 0x44, 0x44, 0x44, 0x00,  // 'n'
            0x00, 0x00, 0x38, 0x44, 0x44, 0x44, 0x38, 0x00,  // 'o'
            0x00, 0x00, 0x78, 0x44, 0x44, 0x78, 0x40, 0x40,  // 'p'
            0x00, 0x00, 0x3C, 0x44, 0x44, 0x3C, 0x04, 0x04,  // 'q'
            0x00, 0x00, 0x58, 0x64, 0x40, 0x40, 0x40, 0x00,  // 'r'
            0x00, 0x00, 0x38, 0x40, 0x38, 0x04, 0x78, 0x00,  // 's'
            0x20, 0x20, 0x70, 0x20, 0x20, 0x24, 0x18, 0x00,  // 't'
            0x00, 0x00, 0x44, 0x44, 0x44, 0x4C, 0x34, 0x00,  // 'u'
            0x00, 0x00, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00,  // 'v'
            0x00, 0x00, 0x44, 0x44, 0x54, 0x54, 0x28, 0x00,  // 'w'
            0x00, 0x00, 0x44, 0x28, 0x10, 0x28, 0x44, 0x00,  // 'x'
            0x00, 0x00, 0x44, 0x44, 0x44, 0x3C, 0x04, 0x38,  // 'y'
            0x00, 0x00, 0x7C, 0x08, 0x10, 0x20, 0x7C, 0x00,  // 'z'
            0x08, 0x10, 0x10, 0x20, 0x10, 0x10, 0x08, 0x00,  // '{'
            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00,  // '|'
            0x20, 0x10, 0x10, 0x08, 0x10, 0x10, 0x20, 0x00,  // '}'
            0x00, 0x00, 0x20, 0x54, 0x08, 0x00, 0x00, 0x00,  // '~'
        };
        static_assert(sizeof(kGlyphs) == 760);

        // The font image is 128 by 48 pixels: 16 cells of 8 pixels across and 6 rows down. That
        // gives 96 cells for 95 glyphs, so the last one is left over for the solid cell.
        constexpr u32 kCellsPerRow = 16;
        constexpr u32 kGlyphSize = 8;
        // The solid cell (column 15, row 5) that rectangles and lines sample.
        constexpr f32 kSolidU0 = 0.9375f, kSolidV0 = 0.8333333f, kSolidU1 = 1.0f, kSolidV1 = 1.0f;
        // The middle of the solid cell: 124 / 128 = 0.96875 and 44 / 48 = 0.9166666. Lines give
        // this one point to their four corners, so the whole quad reads a single filled texel.
        constexpr f32 kSolidCenterU = 0.96875f, kSolidCenterV = 0.9166666f;
        // In bytes. It holds 256 geometry vertices of 16 bytes, or 170 screen vertices of 24
        // bytes, before a slot has to grow.
        constexpr u64 kFirstCapacity = 4096;

        // Turns a float color into the four packed bytes that the screen vertices carry and the
        // pipeline reads as Unorm8x4.
        u32 Pack(const core::Float4& color) { return PackColor(color); }

        // Appends six vertices, two triangles that share the diagonal from top left to bottom
        // right. Positions are pixels with y growing downward, so v0 belongs to the top edge. The
        // order of the corners does not affect visibility, because the screen pipeline culls
        // nothing.
        void PushQuad(core::Array<DebugScreenVertex>& out, f32 x, f32 y, f32 w, f32 h, f32 u0, f32 v0, f32 u1, f32 v1, u32 color)
        {
            const DebugScreenVertex tl{x, y, 0.0f, u0, v0, color}, tr{x + w, y, 0.0f, u1, v0, color};
            const DebugScreenVertex br{x + w, y + h, 0.0f, u1, v1, color}, bl{x, y + h, 0.0f, u0, v1, color};
            out.PushBack(tl);
            out.PushBack(tr);
            out.PushBack(br);
            out.PushBack(tl);
            out.PushBack(br);
            out.PushBack(bl);
        }

        // Lays out one line of text from its top left corner, with square cells of glyph pixels.
        // There is no wrapping and no line break: a newline is a byte outside the glyphs and just
        // takes up one cell.
        void PushText(core::Array<DebugScreenVertex>& out, const u8* text, u32 length, f32 x, f32 y, f32 glyph, u32 color)
        {
            // The advance sits in the loop header so that the continue below still moves x on.
            for (u32 i = 0; i < length; ++i, x += glyph)
            {
                // A space, like any byte outside the glyphs, only moves on.
                u32 c = text[i];
                // Also keeps the subtraction below from wrapping around and the cell from falling
                // outside the glyphs.
                if (c <= 32 || c > 126)
                    continue;
                // For example 'A' is 65, so its index is 33: column 1, row 2.
                u32 column = (c - 32) % kCellsPerRow, row = (c - 32) / kCellsPerRow;
                // Cell corners divided by the image size. For 'A' that is u from 8 / 128 = 0.0625
                // to 0.125, and v from 16 / 48 = 0.333 to 0.5. The divisors must follow the image
                // size used in BuildFontImage.
                f32 u0 = static_cast<f32>(kGlyphSize * column) / 128.0f, v0 = static_cast<f32>(kGlyphSize * row) / 48.0f;
                f32 u1 = static_cast<f32>(kGlyphSize * column + kGlyphSize) / 128.0f;
                f32 v1 = static_cast<f32>(kGlyphSize * row + kGlyphSize) / 48.0f;
                PushQuad(out, x, y, glyph, glyph, u0, v0, u1, v1, color);
            }
        }

        // The kind is a pointer to one of the list's vertex getters, which lets
        // DeclareGeometryPass walk lists and kinds with the same loop. A null list adds nothing,
        // so callers may pass a missing list as it is.
        void AppendVertices(core::Array<DebugVertex>& out, const DebugDrawList* list, const core::Array<DebugVertex>& (DebugDrawList::*kind)() const)
        {
            if (list == nullptr)
                return;
            for (const DebugVertex& vertex : (list->*kind)())
                out.PushBack(vertex);
        }

        // The geometry pass's captured state.
        struct GeometryDraw
        {
            // Stays null when there is just a grid to draw.
            rhi::Buffer* buffer = nullptr;
            // Indexed like the kinds in DeclareGeometryPass: lines, overlay lines, triangles,
            // overlay triangles.
            rhi::RenderPipeline* pipelines[4] = {};
            rhi::RenderPipeline* grid = nullptr;
            // Running vertex totals, where kind k covers ranges[k] up to but not including
            // ranges[k + 1]. The first entry stays 0.
            u32 ranges[5] = {};
            // This matrix and gridMatrix go to the shaders as push constants of 64 bytes each.
            core::Float4x4 viewProjection;
            core::Float4x4 gridMatrix;
        };

        // The screen pass's state, copied into its execute function. The pointers are borrowed
        // from the renderer, so the objects have to outlive the execution of the pass.
        struct ScreenDraw
        {
            rhi::Buffer* buffer = nullptr;
            rhi::RenderPipeline* pipeline = nullptr;
            rhi::BindGroup* font = nullptr;
            u32 vertexCount = 0;
            // One over the width and one over the height; the last two stay zero and fill the
            // 16-byte push constant range.
            f32 constants[4] = {};
        };

        // Ordinary alpha blending for colors that are not premultiplied. A source of 1.0 with
        // alpha 0.5 over a target of 0.2 gives 0.5 + 0.1 = 0.6. The alpha channel uses a source
        // factor of One, so an opaque target stays opaque: 0.5 + 1.0 * 0.5 = 1.0.
        rhi::ColorTargetState BlendedTarget(u32 format)
        {
            rhi::ColorTargetState target;
            target.format = static_cast<rhi::TextureFormat>(format);
            target.blendEnable = true;
            target.srcColorFactor = rhi::BlendFactor::SrcAlpha;
            target.dstColorFactor = rhi::BlendFactor::OneMinusSrcAlpha;
            target.colorOperation = rhi::BlendOperation::Add;
            target.srcAlphaFactor = rhi::BlendFactor::One;
            target.dstAlphaFactor = rhi::BlendFactor::OneMinusSrcAlpha;
            target.alphaOperation = rhi::BlendOperation::Add;
            target.writeMask = 0xF;
            return target;
        }
    } // namespace

    // Delegates, so that the pipeline sets are cleared and the frame count is raised on this path
    // too.
    DebugDrawRenderer::DebugDrawRenderer(const RenderObjectArgs& args) : DebugDrawRenderer(args.device, args.shaders, args.framesInFlight) {}

    // Expands the glyph bits into one byte per pixel, 0 or 255, in rows of 128 bytes. The caller's
    // buffer must hold 128 * 48 = 6144 bytes. The cell layout here and the texture coordinates in
    // PushText have to change together.
    void DebugDrawRenderer::BuildFontImage(u8* out)
    {
        // The loops below write just the set pixels, so the background has to be zero beforehand.
        std::memset(out, 0, 128 * 48);
        for (u32 c = 0; c < 95; ++c)
        {
            u32 column = c % kCellsPerRow, row = c / kCellsPerRow;
            for (u32 y = 0; y < 8; ++y)
            {
                // Row y of glyph c. The top row of 'A' (c = 33) is 0x38, with bits set at x = 2, 3
                // and 4. Its cell starts at pixel row 16 and column 8, so the bytes written are 16
                // * 128 + 8 + 2 = 2058 to 2060.
                u8 bits = kGlyphs[c * 8 + y];
                for (u32 x = 0; x < 8; ++x)
                    if (bits & (0x80u >> x))
                        out[(8 * row + y) * 128 + 8 * column + x] = 255;
            }
        }
        // Fills the solid cell, index 95, which no glyph uses. Sampling it gives full coverage, so
        // rectangles and lines can share the text's pipeline, texture and draw call.
        for (u32 y = 40; y < 48; ++y)
            for (u32 x = 120; x < 128; ++x)
                out[y * 128 + x] = 255;
    }

    // Has to succeed before passes are declared: without the layouts the pipeline functions return
    // null and the passes are left out. A failure part of the way leaves the objects made so far
    // in their fields, where Destroy finds them.
    core::ErrorCode DebugDrawRenderer::Init()
    {
        if (m_device == nullptr)
            return core::ErrorCode::Unknown;
        // One 4x4 float matrix, the view projection, read by the vertex stage. The stage, offset
        // and size must agree with the setPushConstants call in the geometry pass.
        rhi::PushConstantRange geometryRange{rhi::ShaderStage::Vertex, 0, 64};
        rhi::PipelineLayoutDesc geometry;
        geometry.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&geometryRange, 1);
        geometry.label = "debug.geom";
        if (m_device->CreatePipelineLayout(geometry, &m_geometryLayout) != rhi::ErrorCode::Ok)
            return core::ErrorCode::Unknown;
        // Two matrices, view projection and grid, 64 bytes each. Both stages read them, so the
        // grid draw has to name both stages when it sets them.
        rhi::PushConstantRange gridRange{rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment, 0, 128};
        rhi::PipelineLayoutDesc grid;
        grid.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&gridRange, 1);
        grid.label = "debug.grid";
        if (m_device->CreatePipelineLayout(grid, &m_gridLayout) != rhi::ErrorCode::Ok)
            return core::ErrorCode::Unknown;
        // Texture and sampler both use number 0, as the two kinds are numbered separately.
        // CreateFont's bind group lists its entries in this same order.
        rhi::BindGroupLayoutEntry entries[2] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::View2D),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        rhi::BindGroupLayoutDesc font;
        font.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 2);
        font.label = "debug.font";
        if (m_device->CreateBindGroupLayout(font, &m_fontLayout) != rhi::ErrorCode::Ok)
            return core::ErrorCode::Unknown;
        // Four floats, the size of ScreenDraw::constants.
        rhi::PushConstantRange screenRange{rhi::ShaderStage::Vertex, 0, 16};
        rhi::PipelineLayoutDesc screen;
        screen.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_fontLayout, 1);
        screen.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&screenRange, 1);
        screen.label = "debug.screen";
        if (m_device->CreatePipelineLayout(screen, &m_screenLayout) != rhi::ErrorCode::Ok)
            return core::ErrorCode::Unknown;
        rhi::SamplerDesc sampler;
        // Nearest filtering keeps the glyph edges sharp and stops a cell from picking up pixels of
        // its neighbor.
        sampler.minFilter = rhi::FilterMode::Nearest;
        sampler.magFilter = rhi::FilterMode::Nearest;
        sampler.mipmapFilter = rhi::FilterMode::Linear;
        // The solid cell reaches to u = 1 and v = 1. Clamping keeps a sample on that edge inside
        // the cell, where repeating would wrap round to the opposite side of the image.
        sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
        sampler.maxLod = 1000.0f;
        sampler.maxAnisotropy = 1;
        sampler.label = "debug.fontSampler";
        if (m_device->CreateSampler(sampler, &m_fontSampler) != rhi::ErrorCode::Ok)
            return core::ErrorCode::Unknown;
        // Comes last because the bind group made there needs both the font layout and the sampler.
        return CreateFont();
    }

    // Builds the glyph image on the stack, creates the texture and its view, copies the image over
    // through a transfer batch, and binds view and sampler into one group. The order is forced:
    // the view needs the texture, and the group needs the view.
    core::ErrorCode DebugDrawRenderer::CreateFont()
    {
        u8 image[128 * 48];
        BuildFontImage(image);
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        // One channel is enough, since the image holds just coverage; the color comes from the
        // vertices.
        desc.format = rhi::TextureFormat::R8Unorm;
        // These constants must match the 128 by 48 that BuildFontImage writes.
        desc.width = kFontWidth;
        desc.height = kFontHeight;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        // CopyDst is for the upload below, Sampled for the reads in the screen pass.
        desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        desc.label = "debug.font";
        if (m_device->CreateTexture(desc, &m_fontTexture) != rhi::ErrorCode::Ok || m_fontTexture == nullptr)
            return core::ErrorCode::Unknown;
        rhi::TextureViewDesc viewDesc;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.label = "debug.font";
        if (m_device->CreateTextureView(m_fontTexture, viewDesc, &m_fontView) != rhi::ErrorCode::Ok || m_fontView == nullptr)
            return core::ErrorCode::Unknown;
        if (rhi::Queue* queue = m_device->GetQueue(rhi::QueueType::Graphics, 0))
        {
            rhi::TransferBatch* batch = nullptr;
            if (queue->createTransferBatch(&batch) == rhi::ErrorCode::Ok && batch != nullptr)
            {
                rhi::TextureDataLayout layout;
                // At one byte per pixel the row pitch equals the width, with no padding between
                // rows.
                layout.bytesPerRow = kFontWidth;
                layout.rowsPerImage = kFontHeight;
                batch->writeTexture(m_fontTexture, rhi::Span<const u8>(image, sizeof(image)), layout,
                                    rhi::Extent3D{kFontWidth, kFontHeight, 1}, 0, 0);
                batch->submit();
                queue->destroyTransferBatch(&batch);
            }
        }
        // The entries carry no binding numbers, so their order ties them to the layout: texture
        // first, then sampler.
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(m_fontView), rhi::BindGroupEntry::FromSampler(m_fontSampler)};
        rhi::BindGroupDesc group;
        group.layout = m_fontLayout;
        group.entries = entries;
        group.entryCount = 2;
        group.label = "debug.font";
        if (m_device->CreateBindGroup(group, &m_fontBindGroup) != rhi::ErrorCode::Ok || m_fontBindGroup == nullptr)
            return core::ErrorCode::Unknown;
        return core::ErrorCode::Ok;
    }

    // Makes sure the slot has a buffer of at least the needed bytes, and returns false if it can't
    // be created. The old contents are not carried over when it grows, which is fine for Upload
    // because it writes the vertices anew each time. Buffers grow and never shrink until Destroy.
    bool DebugDrawRenderer::EnsureBuffer(rhi::Buffer** buffers, u64* capacities, u32 slot, u64 needed)
    {
        if (buffers[slot] != nullptr && capacities[slot] >= needed)
            return true;
        // Growth starts from the present size and doubles. A new slot that needs 10000 bytes goes
        // 4096, 8192, 16384. Doubling means a slowly growing list does not need a new buffer every
        // frame.
        u64 capacity = capacities[slot] != 0 ? capacities[slot] : kFirstCapacity;
        // The slot's earlier frames have finished: a slot is reused only framesInFlight frames later.
        if (buffers[slot] != nullptr)
            m_device->DestroyBuffer(&buffers[slot]);
        buffers[slot] = nullptr;
        while (capacity < needed)
            capacity *= 2;
        rhi::BufferDesc desc;
        desc.size = capacity;
        desc.usage = 4;
        // Memory the CPU can map, as Upload writes the vertices straight into the buffer.
        desc.memory = rhi::MemoryUsage::CpuToGpu;
        desc.label = "debug.vtx";
        if (m_device->CreateBuffer(desc, &buffers[slot]) != rhi::ErrorCode::Ok || buffers[slot] == nullptr)
        {
            // On failure pointer and capacity are reset together, so the next call sees an empty
            // slot and tries again from the first capacity.
            buffers[slot] = nullptr;
            capacities[slot] = 0;
            return false;
        }
        capacities[slot] = capacity;
        return true;
    }

    // Copies the vertices to the start of the slot's buffer and returns that buffer, which the
    // renderer still owns. Null means there is nothing to draw from, and both callers then leave
    // their pass out. A second upload to the same slot overwrites the first, so two views of one
    // frame need different slots.
    rhi::Buffer* DebugDrawRenderer::Upload(rhi::Buffer** buffers, u64* capacities, u32 slot, const void* data, u64 bytes)
    {
        // The order of the tests matters: the slot is checked before it indexes the arrays, and
        // the device before EnsureBuffer uses it.
        if (slot >= kBufferSlots || m_device == nullptr || !EnsureBuffer(buffers, capacities, slot, bytes))
            return nullptr;
        rhi::Buffer* buffer = buffers[slot];
        if (void* mapped = buffer->Map())
        {
            std::memcpy(mapped, data, static_cast<usize>(bytes));
            buffer->Unmap();
        }
        return buffer;
    }

    // Takes the pointer by reference and leaves it null, so the field it came from can be filled
    // again at once.
    void DebugDrawRenderer::RetirePipeline(rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr)
            return;
        // Frames in flight may still draw with it.
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushRenderPipeline(pipeline);
        else
            m_device->DestroyRenderPipeline(&pipeline);
        pipeline = nullptr;
    }

    // Leaves the formats and the revision as they were. With lines null the set already counts as
    // free, and PipelineSetFor rewrites the rest.
    void DebugDrawRenderer::RetireSet(DebugPipelineSet& set)
    {
        for (rhi::RenderPipeline** pipeline : {&set.lines, &set.overlayLines, &set.triangles, &set.overlayTriangles, &set.grid})
            RetirePipeline(*pipeline);
    }

    // Makes one of the four line and triangle pipelines. They differ in topology and depth
    // comparison alone. Null means that a shader, the layout or the pipeline itself is not
    // available; PipelineSetFor then gives up the whole set.
    rhi::RenderPipeline* DebugDrawRenderer::CreateGeometryPipeline(u32 colorFormat, u32 depthFormat, bool lines, bool overlay)
    {
        if (m_shaderSystem == nullptr || m_geometryLayout == nullptr)
            return nullptr;
        rhi::ShaderModule* vs = m_shaderSystem->GetShaderModule("debug_geom", 0, 0);
        rhi::ShaderModule* fs = m_shaderSystem->GetShaderModule("debug_geom", 1, 0);
        if (vs == nullptr || fs == nullptr)
            return nullptr;
        // A DebugVertex as the shader sees it: three position floats at byte 0 and a packed color
        // at byte 12, 16 bytes in all. The offsets and the stride have to follow any change to
        // that struct.
        const rhi::VertexAttribute attributes[2] = {{rhi::VertexFormat::Float32x3, 0, 0}, {rhi::VertexFormat::Unorm8x4, 12, 1}};
        rhi::VertexBufferLayout layout{16, rhi::VertexStepMode::Vertex, rhi::Span<const rhi::VertexAttribute>(attributes, 2)};
        rhi::ColorTargetState target = BlendedTarget(colorFormat);
        rhi::RenderPipelineDesc desc;
        desc.layout = m_geometryLayout;
        desc.vertex = rhi::ShaderStageDesc{vs, "", rhi::ShaderStage::Vertex};
        desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fs, "", rhi::ShaderStage::Fragment};
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = lines ? rhi::PrimitiveTopology::LineList : rhi::PrimitiveTopology::TriangleList;
        // Debug triangles are visible from both sides, whatever their winding.
        desc.cullMode = rhi::CullMode::None;
        desc.hasDepthStencil = true;
        desc.depthStencil.format = static_cast<rhi::TextureFormat>(depthFormat);
        desc.depthStencil.depthTestEnable = true;
        // The pass binds depth read-only, so writing must stay off. As a result debug shapes don't
        // hide one another: later draws blend over earlier ones.
        desc.depthStencil.depthWriteEnable = false;
        // GreaterEqual expects reversed depth, where nearer surfaces have the larger value. An
        // overlay passes the test everywhere, yet keeps the depth state because it is drawn in the
        // same pass with the same attachments.
        desc.depthStencil.depthCompare = overlay ? rhi::CompareFunction::Always : rhi::CompareFunction::GreaterEqual;
        desc.sampleCount = 1;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "debug.geom";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // Like the geometry pipeline but with no vertex buffer: the pass draws six vertices, and the
    // vertex shader has to work out their positions from the vertex index. It is always depth
    // tested, so nearer surfaces hide the grid.
    rhi::RenderPipeline* DebugDrawRenderer::CreateGridPipeline(u32 colorFormat, u32 depthFormat)
    {
        if (m_shaderSystem == nullptr || m_gridLayout == nullptr)
            return nullptr;
        rhi::ShaderModule* vs = m_shaderSystem->GetShaderModule("debug_grid", 0, 0);
        rhi::ShaderModule* fs = m_shaderSystem->GetShaderModule("debug_grid", 1, 0);
        if (vs == nullptr || fs == nullptr)
            return nullptr;
        rhi::ColorTargetState target = BlendedTarget(colorFormat);
        rhi::RenderPipelineDesc desc;
        desc.layout = m_gridLayout;
        desc.vertex = rhi::ShaderStageDesc{vs, "", rhi::ShaderStage::Vertex};
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fs, "", rhi::ShaderStage::Fragment};
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.cullMode = rhi::CullMode::None;
        desc.hasDepthStencil = true;
        desc.depthStencil.format = static_cast<rhi::TextureFormat>(depthFormat);
        desc.depthStencil.depthTestEnable = true;
        desc.depthStencil.depthWriteEnable = false;
        desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
        desc.sampleCount = 1;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "debug.grid";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // Finds or builds the pipelines for a pair of formats. The result points into the renderer's
    // own array and a later call may rebuild that entry, so DeclareGeometryPass copies the
    // pipelines out instead of keeping the pointer.
    const DebugPipelineSet* DebugDrawRenderer::PipelineSetFor(u32 colorFormat, u32 depthFormat)
    {
        if (m_device == nullptr)
            return nullptr;
        // A set holds pipelines of both shaders, so their revisions are added into one number. If
        // they stand at 3 and 5 the set is stored with 8; when the second moves on to 6 the sum is
        // 9 and the set is rebuilt.
        u64 revision = m_shaderSystem != nullptr ? m_shaderSystem->Revision("debug_grid") + m_shaderSystem->Revision("debug_geom") : 0;
        DebugPipelineSet* chosen = nullptr;
        // A null lines pointer marks an unused set, whose formats mean nothing.
        for (DebugPipelineSet& set : m_pipelineSets)
            if (set.lines != nullptr && set.colorFormat == colorFormat && set.depthFormat == depthFormat)
            {
                if (set.revision == revision)
                    return &set;
                // Right formats but old shaders: this entry is rebuilt in place, so a pair of
                // formats never takes up two entries.
                chosen = &set;
                break;
            }
        // Reached with chosen still null when no entry has these formats; takes the first free
        // one.
        for (u32 i = 0; i < kPipelineSets && chosen == nullptr; ++i)
            if (m_pipelineSets[i].lines == nullptr)
                chosen = &m_pipelineSets[i];
        // With no entry free, the first one gives way.
        if (chosen == nullptr)
            chosen = &m_pipelineSets[0];
        // An evicted or outdated set's pipelines may still be drawn by frames in flight.
        RetireSet(*chosen);
        // The two flags are lines and overlay, in that order.
        chosen->lines = CreateGeometryPipeline(colorFormat, depthFormat, true, false);
        chosen->overlayLines = CreateGeometryPipeline(colorFormat, depthFormat, true, true);
        chosen->triangles = CreateGeometryPipeline(colorFormat, depthFormat, false, false);
        chosen->overlayTriangles = CreateGeometryPipeline(colorFormat, depthFormat, false, true);
        // The four stand or fall together: the execute function picks among them by kind without
        // testing for null.
        if (chosen->lines == nullptr || chosen->overlayLines == nullptr || chosen->triangles == nullptr ||
            chosen->overlayTriangles == nullptr)
        {
            // Never drawn with: destroyed at once.
            for (rhi::RenderPipeline** pipeline : {&chosen->lines, &chosen->overlayLines, &chosen->triangles, &chosen->overlayTriangles})
                if (*pipeline != nullptr)
                    m_device->DestroyRenderPipeline(pipeline);
            // The set counts as free again, so the next call tries once more. The grid pointer is
            // already null here, from RetireSet, and so no pipeline is lost by clearing the
            // record.
            DebugPipelineSet::ZeroAll(chosen, 1);
            return nullptr;
        }
        // Not required for success. If it is null the set is still used and the grid is simply not
        // drawn. It is created after the check above, so the failure path has no grid to release.
        chosen->grid = CreateGridPipeline(colorFormat, depthFormat);
        chosen->colorFormat = colorFormat;
        chosen->depthFormat = depthFormat;
        chosen->revision = revision;
        return chosen;
    }

    // Keeps one pipeline, for the color format asked for last, and reuses it while format and
    // shader revision stay the same. Any change retires it first, so a failed rebuild returns null
    // rather than the outdated pipeline.
    rhi::RenderPipeline* DebugDrawRenderer::ScreenPipelineFor(u32 colorFormat)
    {
        if (m_device == nullptr)
            return nullptr;
        u64 revision = m_shaderSystem != nullptr ? m_shaderSystem->Revision("debug_screen") : 0;
        if (m_screenPipeline != nullptr && m_screenPipelineFormat == colorFormat && m_screenPipelineRevision == revision)
            return m_screenPipeline;
        RetirePipeline(m_screenPipeline);
        // Cleared along with the pipeline, and filled again below once a new one exists.
        m_screenPipelineFormat = 0;
        m_screenPipelineRevision = 0;
        if (m_shaderSystem == nullptr || m_screenLayout == nullptr)
            return nullptr;
        rhi::ShaderModule* vs = m_shaderSystem->GetShaderModule("debug_screen", 0, 0);
        rhi::ShaderModule* fs = m_shaderSystem->GetShaderModule("debug_screen", 1, 0);
        if (vs == nullptr || fs == nullptr)
            return nullptr;
        // A DebugScreenVertex: position at byte 0, texture coordinates at 12, packed color at 20,
        // 24 bytes in all. It has to match the member order that PushQuad fills.
        const rhi::VertexAttribute attributes[3] = {
            {rhi::VertexFormat::Float32x3, 0, 0}, {rhi::VertexFormat::Float32x2, 12, 1}, {rhi::VertexFormat::Unorm8x4, 20, 2}};
        rhi::VertexBufferLayout layout{24, rhi::VertexStepMode::Vertex, rhi::Span<const rhi::VertexAttribute>(attributes, 3)};
        rhi::ColorTargetState target = BlendedTarget(colorFormat);
        rhi::RenderPipelineDesc desc;
        desc.layout = m_screenLayout;
        desc.vertex = rhi::ShaderStageDesc{vs, "", rhi::ShaderStage::Vertex};
        desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fs, "", rhi::ShaderStage::Fragment};
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        // No depth state is set from here on, as the screen pass has no depth attachment.
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.cullMode = rhi::CullMode::None;
        desc.sampleCount = 1;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "debug.screen";
        if (m_device->CreateRenderPipeline(desc, &m_screenPipeline) != rhi::ErrorCode::Ok)
            m_screenPipeline = nullptr;
        if (m_screenPipeline != nullptr)
        {
            m_screenPipelineFormat = colorFormat;
            m_screenPipelineRevision = revision;
        }
        return m_screenPipeline;
    }

    // Tells whether any of the lists has lines, triangles or a grid, the things tested against
    // depth. Overlay shapes alone give false. Null lists are skipped.
    bool DebugDrawRenderer::HasDepthTested(const DebugDrawList* global, const DebugDrawList* scene, const DebugDrawList* view)
    {
        for (const DebugDrawList* list : {global, scene, view})
            if (list != nullptr && (!list->Lines().IsEmpty() || !list->Triangles().IsEmpty() || list->GridMatrix() != nullptr))
                return true;
        return false;
    }

    // Turns a list's screen items and labels into triangles in pixels, measured from the top left
    // corner of the viewport. It appends to out, so several lists can share one array and one
    // draw. Items come first and labels after them, which puts labels on top.
    void DebugDrawRenderer::BuildScreenVertices(const DebugDrawList& list, const core::Float4x4& viewProjection, f32 width, f32 height,
                                                core::Array<DebugScreenVertex>& out)
    {
        // Items and labels hold offsets into this one byte array; each offset and length must stay
        // within it.
        const u8* text = list.TextBytes().Data();
        for (const DebugScreenItem& item : list.ScreenItems())
        {
            u32 color = Pack(item.color);
            // Kind 1 is a rectangle: a and b are its corner, c and d its width and height.
            if (item.kind == 1)
                PushQuad(out, item.a, item.b, item.c, item.d, kSolidU0, kSolidV0, kSolidU1, kSolidV1, color);
            else if (item.kind == 2)
            {
                // Kind 2 is a line from (a, b) to (c, d), with size as its thickness in pixels. It
                // becomes a quad, widened by half the thickness to either side.
                f32 dx = item.c - item.a, dy = item.d - item.b;
                f32 lengthSquared = dx * dx + dy * dy;
                // Avoids dividing by zero when both ends meet. The direction is then arbitrary, as
                // a quad of no length covers no pixels.
                if (lengthSquared <= 1e-12f)
                    dx = 1.0f, dy = 0.0f;
                else
                {
                    f32 length = std::sqrt(lengthSquared);
                    dx /= length;
                    dy /= length;
                }
                // The direction turned by a quarter and scaled to half the thickness. A line from
                // (10, 20) to (110, 20) of size 4 has direction (1, 0), so the offset is (0, 2)
                // and the quad spans y from 18 to 22.
                f32 nx = -dy * item.size * 0.5f, ny = dx * item.size * 0.5f;
                const DebugScreenVertex p0{item.a + nx, item.b + ny, 0.0f, kSolidCenterU, kSolidCenterV, color};
                const DebugScreenVertex p1{item.c + nx, item.d + ny, 0.0f, kSolidCenterU, kSolidCenterV, color};
                const DebugScreenVertex p2{item.c - nx, item.d - ny, 0.0f, kSolidCenterU, kSolidCenterV, color};
                const DebugScreenVertex p3{item.a - nx, item.b - ny, 0.0f, kSolidCenterU, kSolidCenterV, color};
                for (const DebugScreenVertex& v : {p0, p1, p2, p0, p2, p3})
                    out.PushBack(v);
            }
            else
            {
                // Other kinds are text, where size scales the 8-pixel glyph: 2 gives cells of 16
                // pixels.
                f32 glyph = static_cast<f32>(kGlyphSize) * item.size;
                f32 x = item.a;
                // A negative x aligns the text to the right edge, and -1 means flush with it. With
                // width 800, x = -11, five characters and 8-pixel glyphs, it starts at 800 - 10 -
                // 40 = 750 and ends 10 pixels short of the edge.
                if (x < 0.0f)
                    x = width - (-x - 1.0f) - static_cast<f32>(item.textLength) * glyph;
                if (text != nullptr)
                    PushText(out, text + item.textOffset, item.textLength, x, item.b, glyph, color);
            }
        }
        const f32* m = viewProjection.m;
        for (const DebugLabel& label : list.Labels())
        {
            const core::Float3& p = label.position;
            // The position as a row vector times the matrix, with the translation in elements 12
            // to 15. Clip z is left out because labels are not depth tested.
            f32 cx = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
            f32 cy = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
            f32 cw = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
            // At or behind the camera plane.
            if (cw <= 0.0f)
                continue;
            // From the -1 to 1 range to pixels. The y is flipped, since clip space grows upward
            // and the screen downward: the center (0, 0) in an 800 by 600 view lands at (400,
            // 300), and y = 1 lands at row 0.
            f32 x = (cx / cw * 0.5f + 0.5f) * width;
            f32 y = (1.0f - (cy / cw * 0.5f + 0.5f)) * height;
            if (text != nullptr)
                PushText(out, text + label.textOffset, label.textLength, x, y, static_cast<f32>(kGlyphSize), Pack(label.color));
        }
    }

    // Adds the pass for the grid, lines and triangles, or adds none if there is nothing to draw or
    // a buffer or pipeline can't be had. The color and depth formats must be those of the two
    // attachments, as the pipelines are built for them. The scratch array is a member, so calls on
    // one renderer must not overlap.
    void DebugDrawRenderer::DeclareGeometryPass(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth,
                                                const core::Float4x4& viewProjection, const DebugDrawList* global,
                                                const DebugDrawList* scene, const DebugDrawList* view, u32 colorFormat, u32 depthFormat,
                                                u32 x, u32 y, u32 width, u32 height, u32 frameIndex, u32 viewIndex)
    {
        // 1. The lists' vertices, kind by kind, each kind in the order global, scene, view.
        m_geometryScratch.Clear();
        const DebugDrawList* lists[3] = {global, scene, view};
        using Kind = const core::Array<DebugVertex>& (DebugDrawList::*)() const;
        // The order must match draw.pipelines below. It is also the drawing order, so triangles
        // blend over lines.
        const Kind kinds[4] = {&DebugDrawList::Lines, &DebugDrawList::OverlayLines, &DebugDrawList::Triangles,
                               &DebugDrawList::OverlayTriangles};
        GeometryDraw draw;
        for (u32 k = 0; k < 4; ++k)
        {
            for (const DebugDrawList* list : lists)
                AppendVertices(m_geometryScratch, list, kinds[k]);
            // With 4 line vertices, no overlay lines, 3 triangle vertices and no overlay
            // triangles, the ranges are 0, 4, 4, 7, 7. Kind 2 then draws 3 vertices from vertex 4.
            draw.ranges[k + 1] = static_cast<u32>(m_geometryScratch.Size());
        }
        // 2. The grid of the first list, view first, that has one.
        const core::Float4x4* gridMatrix = nullptr;
        // The null test makes the first match win: a view's own grid replaces the scene's, and
        // that one replaces the global grid.
        for (const DebugDrawList* list : {view, scene, global})
            if (gridMatrix == nullptr && list != nullptr)
                gridMatrix = list->GridMatrix();
        // 3.
        if (m_geometryScratch.IsEmpty() && gridMatrix == nullptr)
            return;
        // With a grid alone no buffer is needed, and draw.buffer stays null.
        if (!m_geometryScratch.IsEmpty())
        {
            draw.buffer = Upload(m_geometryBuffers, m_geometryCapacity, BufferSlot(frameIndex, viewIndex), m_geometryScratch.Data(),
                                 m_geometryScratch.Size() * sizeof(DebugVertex));
            if (draw.buffer == nullptr)
                return;
        }
        // 4.
        const DebugPipelineSet* set = PipelineSetFor(colorFormat, depthFormat);
        if (set == nullptr)
            return;
        draw.pipelines[0] = set->lines;
        draw.pipelines[1] = set->overlayLines;
        draw.pipelines[2] = set->triangles;
        draw.pipelines[3] = set->overlayTriangles;
        // May be null even with a grid matrix, when the grid pipeline could not be created.
        draw.grid = gridMatrix != nullptr ? set->grid : nullptr;
        draw.viewProjection = viewProjection;
        if (gridMatrix != nullptr)
            draw.gridMatrix = *gridMatrix;
        // 5. and 6.
        graph.AddPass("debug.geom", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Load keeps the image already in the target, so the debug shapes are blended over it.
            b.SetColorAttachment(0, color, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.SetDepthAttachmentReadOnly(depth);
            b.SetViewport(x, y, width, height);
            b.SetSideEffects();
            // Captures draw by value, unlike the builder function around it, so it can run after
            // this function has returned and its locals are gone.
            b.SetExecute([draw](rhi::RenderPassEncoder& pass) {
                if (draw.grid != nullptr)
                {
                    // The order is fixed by the grid's push constant range: view projection in the
                    // first 64 bytes, grid matrix in the next 64.
                    core::Float4x4 constants[2] = {draw.viewProjection, draw.gridMatrix};
                    pass.setPipeline(draw.grid);
                    pass.setPushConstants(rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment, 0, 128, constants);
                    // Comes before the other shapes, so lines and triangles are blended on top of
                    // the grid.
                    pass.draw(6, 1, 0, 0);
                }
                if (draw.buffer == nullptr)
                    return;
                pass.setVertexBuffer(0, draw.buffer, 0);
                for (u32 k = 0; k < 4; ++k)
                {
                    u32 first = draw.ranges[k], end = draw.ranges[k + 1];
                    // An empty kind is skipped, which saves a pipeline change and a draw of zero
                    // vertices.
                    if (end <= first)
                        continue;
                    pass.setPipeline(draw.pipelines[k]);
                    // Set again after each pipeline change, because the grid before it uses
                    // another layout with a larger range.
                    pass.setPushConstants(rhi::ShaderStage::Vertex, 0, 64, &draw.viewProjection);
                    pass.draw(end - first, 1, first, 0);
                }
            });
        });
    }

    // Adds the pass for rectangles, screen lines, text and labels as one draw. It has no depth
    // attachment, so everything shows on top and the order of the vertices decides what covers
    // what. The pass is left out when there are no vertices, or no buffer or pipeline.
    void DebugDrawRenderer::DeclareScreenPass(RenderGraph& graph, RenderGraphResource color, const core::Float4x4& viewProjection,
                                              const DebugDrawList* global, const DebugDrawList* scene, const DebugDrawList* view,
                                              u32 colorFormat, u32 x, u32 y, u32 width, u32 height, u32 frameIndex, u32 viewIndex)
    {
        // 1.
        m_screenScratch.Clear();
        // Global first and view last, so the view's items cover the others where they overlap.
        for (const DebugDrawList* list : {global, scene, view})
            if (list != nullptr)
                BuildScreenVertices(*list, viewProjection, static_cast<f32>(width), static_cast<f32>(height), m_screenScratch);
        // 2.
        if (m_screenScratch.IsEmpty())
            return;
        ScreenDraw draw;
        draw.buffer = Upload(m_screenBuffers, m_screenCapacity, BufferSlot(frameIndex, viewIndex), m_screenScratch.Data(),
                             m_screenScratch.Size() * sizeof(DebugScreenVertex));
        if (draw.buffer == nullptr)
            return;
        draw.pipeline = ScreenPipelineFor(colorFormat);
        if (draw.pipeline == nullptr)
            return;
        draw.font = m_fontBindGroup;
        draw.vertexCount = static_cast<u32>(m_screenScratch.Size());
        // Scales that take pixels to the 0 to 1 range: a width of 800 gives 0.00125. An empty size
        // gives 0 in place of a division by zero.
        draw.constants[0] = width > 0 ? 1.0f / static_cast<f32>(width) : 0.0f;
        draw.constants[1] = height > 0 ? 1.0f / static_cast<f32>(height) : 0.0f;
        // 3. and 4.
        graph.AddPass("debug.screen", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, color, rhi::LoadOp::Load, rhi::StoreOp::Store);
            // The vertices are relative to the viewport, so x and y enter here and not in
            // BuildScreenVertices.
            b.SetViewport(x, y, width, height);
            b.SetSideEffects();
            // Copies draw, for the same reason as in the geometry pass.
            b.SetExecute([draw](rhi::RenderPassEncoder& pass) {
                pass.setPipeline(draw.pipeline);
                if (draw.font != nullptr)
                    pass.setBindGroup(0, draw.font, rhi::Span<const u32>());
                pass.setVertexBuffer(0, draw.buffer, 0);
                pass.setPushConstants(rhi::ShaderStage::Vertex, 0, 16, draw.constants);
                pass.draw(draw.vertexCount, 1, 0, 0);
            });
        });
    }

    // Reports whether any object field is still set, including after an Init that failed halfway.
    // Pipelines already handed to the destroy queue are not counted, as the renderer no longer
    // holds them.
    bool DebugDrawRenderer::HoldsGpuObjects() const
    {
        if (m_geometryLayout || m_gridLayout || m_screenLayout || m_fontLayout || m_fontSampler || m_fontTexture || m_fontView ||
            m_fontBindGroup || m_screenPipeline)
            return true;
        for (const DebugPipelineSet& set : m_pipelineSets)
            if (set.lines || set.overlayLines || set.triangles || set.overlayTriangles || set.grid)
                return true;
        for (u32 i = 0; i < kBufferSlots; ++i)
            if (m_geometryBuffers[i] || m_screenBuffers[i])
                return true;
        return false;
    }

    // Releases everything at once and goes past the destroy queue, so the GPU must have finished
    // with all frames that used these objects. The null tests let it clean up after a partial
    // Init.
    void DebugDrawRenderer::Destroy()
    {
        if (m_device == nullptr)
            return;
        for (DebugPipelineSet& set : m_pipelineSets)
        {
            for (rhi::RenderPipeline** pipeline : {&set.lines, &set.overlayLines, &set.triangles, &set.overlayTriangles, &set.grid})
                if (*pipeline != nullptr)
                    m_device->DestroyRenderPipeline(pipeline);
        }
        // Resets formats and revisions as well, which leaves the sets free for PipelineSetFor.
        DebugPipelineSet::ZeroAll(m_pipelineSets, kPipelineSets);
        if (m_screenPipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_screenPipeline);
        m_screenPipelineFormat = 0;
        m_screenPipelineRevision = 0;
        for (u32 i = 0; i < kBufferSlots; ++i)
        {
            if (m_geometryBuffers[i] != nullptr)
                m_device->DestroyBuffer(&m_geometryBuffers[i]);
            if (m_screenBuffers[i] != nullptr)
                m_device->DestroyBuffer(&m_screenBuffers[i]);
            // Pointer and capacity have to be reset together, as EnsureBuffer takes its starting
            // size from the capacity.
            m_geometryCapacity[i] = 0;
            m_screenCapacity[i] = 0;
        }
        // From here on users go before what they use: the bind group before its view, texture and
        // sampler, and the view before the texture.
        if (m_fontBindGroup != nullptr)
            m_device->DestroyBindGroup(&m_fontBindGroup);
        if (m_fontView != nullptr)
            m_device->DestroyTextureView(&m_fontView);
        if (m_fontTexture != nullptr)
            m_device->DestroyTexture(&m_fontTexture);
        if (m_fontSampler != nullptr)
            m_device->DestroySampler(&m_fontSampler);
        if (m_screenLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_screenLayout);
        if (m_gridLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_gridLayout);
        if (m_geometryLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_geometryLayout);
        // Last, because both the screen pipeline layout and the font bind group were created from
        // it.
        if (m_fontLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_fontLayout);
    }
} // namespace render
