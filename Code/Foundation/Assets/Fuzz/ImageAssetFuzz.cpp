// Reads the input as an image document with the sidecar bytes as its pixels, then reads the image
// the way its consumers do.
#include "AssetFuzz.h"
#include "FuzzSupport.h"

#include "Assets/ImageResource.h"
#include "Assets/PixelImage.h"
#include "Assets/TextureFormats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    fuzz::AssetInput input;
    if (!fuzz::SplitAssetInput(data, size, input))
        return 0;
    core::Ref<assets::ImageResource> image = core::MakeRef<assets::ImageResource>(core::DefaultAllocator());
    if (!fuzz::ReadDocument(*image, input))
        return 0;
    // Keep the pixel copies small: the document's size is outside input.
    if (image->width > 4096 || image->height > 4096 || static_cast<u64>(image->width) * image->height > (1u << 16))
        return 0;
    image->pixels.Resize(input.sidecar.Size());
    if (!input.sidecar.IsEmpty())
        std::memcpy(image->pixels.Data(), input.sidecar.Data(), input.sidecar.Size());
    assets::ImageBufferView view = image->AsImageBuffer();
    (void)assets::TextureDataOf(view);
    assets::PixelImage copy = assets::PixelImage::FromImage(view);
    for (i32 y = 0; y < copy.Height(); y += 3)
        for (i32 x = 0; x < copy.Width(); x += 3)
            (void)copy.GetPixel(x, y);
    assets::PixelImage converted = copy.ConvertTo(static_cast<assets::ImageFormat>(input.variant % 16));
    converted.FlipHorizontal();
    converted.FlipVertical();
    return 0;
}
