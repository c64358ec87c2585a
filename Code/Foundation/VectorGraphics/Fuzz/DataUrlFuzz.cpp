// Hands the input to the image-source cache as a source text, then to the payload decoders and
// to the colour, transform-list and path-data readers of SVG attributes.
#include "FuzzSupport.h"
#include "VectorGraphics/ImageSourceCache.h"
#include "VectorGraphics/Svg.h"

namespace
{
    class NoAssets final : public vg::ImageSourceCache
    {
    public:
        const assets::ImageBuffer* ResolveImage(core::StringView) override { return nullptr; }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(core::StringView) override { return nullptr; }
    };
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::StringView text(reinterpret_cast<const char*>(data), size);
    NoAssets cache;
    vg::VectorPicture* first = cache.Get(text);
    if (cache.Get(text) != first)
        __builtin_trap();

    core::WideString out;
    (void)vg::DecodeDataUrl(text, out);
    out.Clear();
    (void)vg::PercentDecode(text, out);
    out.Clear();
    (void)vg::DecodeBase64(text, out);

    (void)vg::ParseSvgColor(text);
    (void)vg::ParseTransformList(text);
    vg::VGPath path;
    (void)vg::ParsePathData(text, path);
    (void)path.Finish().Bounds();
    return 0;
}
