// Reads the input as an SVG document and draws the picture it gives through a context with a
// fake font, at a small or a large size, then checks that every index addresses a vertex.
#include "FuzzSupport.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "../Tests/FakeFont.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::StringView text(reinterpret_cast<const char*>(data), size);
    core::Result<core::Ref<vg::VectorPicture>> picture = vg::ParseSvg(text);
    if (!picture)
        return 0;
    static vgtest::FakeTextService fonts(false);
    vg::VGContext context(&fonts);
    // One draw an input (one fill may spend the tessellator's whole budget): the size and the
    // tint are chosen by the input's length so that both paths are reached.
    const f32 side = (size & 2) != 0 ? 256.0f : 16.0f;
    const vg::Color tint(0.2f, 0.4f, 0.6f, 1.0f);
    // A small point budget for some inputs, so that the coarse drawing past it is reached.
    if ((size & 4) != 0)
        context.maxPicturePoints = 256;
    context.BeginFrame();
    context.DrawPicture(*picture.Value(), vg::Rectangle(1.0f, 2.0f, side, side), (size & 1) != 0 ? &tint : nullptr);
    context.FlushBatch();
    for (u32 index : context.indices)
        if (index >= context.vertices.Size())
        {
            std::fprintf(stderr, "index %u beyond %zu vertices\n", index, static_cast<size_t>(context.vertices.Size()));
            std::abort();
        }
    return 0;
}
