/*
 * Checks the D3D12 layer's resources from two sides: functions that choose formats, states, views
 * and samplers are compared with tables of expected values, and a live vkd3d device creates and
 * destroys real objects. Failures that are hard to get from vkd3d are forced by patching a COM
 * function table, replacing platform callbacks or passing in a hand-written fence. Those hooks
 * work through static variables and settings shared by the whole program, so a test that installs
 * one also has to take it out again. The device tests also follow descriptor pool use, statistics
 * and logged messages, which shows whether creation and destruction balance.
 */
#include "DxResources.h"
#include "DxTestSupport.h"
#include "DxPlatform.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <thread>
#include <vector>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

namespace
{
    // Common starting point: 64 x 32 with one mip, one layer and one sample. Tests change single
    // fields afterwards, and the sizes expected further down are worked out from these numbers.
    TextureDesc Texture2D(TextureFormat format, u32 usage)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = format;
        desc.width = 64;
        desc.height = 32;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = usage;
        return desc;
    }
} // namespace

TEST(DxResourceChoices, BuffersByMemoryAndUse)
{
    EXPECT_EQ(HeapTypeOf(MemoryUsage::GpuOnly), D3D12_HEAP_TYPE_DEFAULT);
    EXPECT_EQ(HeapTypeOf(MemoryUsage::CpuToGpu), D3D12_HEAP_TYPE_UPLOAD);
    EXPECT_EQ(HeapTypeOf(MemoryUsage::GpuToCpu), D3D12_HEAP_TYPE_READBACK);
    EXPECT_EQ(HeapTypeOf(MemoryUsage::GpuPreferred), D3D12_HEAP_TYPE_DEFAULT);
    // Starting states are compared as raw bits. D3D12 ties upload and readback heaps to one fixed
    // state each, while a default-heap buffer starts at 0.
    EXPECT_EQ(u32(InitialBufferState(D3D12_HEAP_TYPE_UPLOAD)), 0xAC3u);
    EXPECT_EQ(u32(InitialBufferState(D3D12_HEAP_TYPE_READBACK)), 0x400u);
    EXPECT_EQ(u32(InitialBufferState(D3D12_HEAP_TYPE_DEFAULT)), 0u);

    BufferDesc desc;
    desc.size = 100;
    desc.usage = BufferUsage::Storage;
    // Sizes round up to a multiple of 256, so 100 becomes 256 and, below, 257 becomes 512.
    EXPECT_EQ(BufferResourceDesc(desc).Width, 256u);
    EXPECT_EQ(BufferResourceDesc(desc).Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    desc.size = 257;
    desc.usage = BufferUsage::StorageRead;
    EXPECT_EQ(BufferResourceDesc(desc).Width, 512u);
    // Storage that shaders only read needs no unordered access, so the flag must stay off.
    EXPECT_EQ(BufferResourceDesc(desc).Flags, D3D12_RESOURCE_FLAG_NONE);
    // A build's scratch space is written by the device: it needs unordered access as well.
    desc.usage = BufferUsage::AccelStructScratch;
    EXPECT_EQ(BufferResourceDesc(desc).Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    // This is 2^64 - 4. Adding 255 to round it up would wrap to 251 and then cut down to 0, so
    // such a size has to come through unchanged.
    desc.size = ~u64(0) - 3;
    EXPECT_EQ(BufferResourceDesc(desc).Width, ~u64(0) - 3) << "rounding never wraps to a small size";
}

TEST(DxResourceChoices, TypelessFormatsAndClearValues)
{
    // A texture format, the other format its views may use, and the resource format expected for
    // the pair.
    struct Case
    {
        TextureFormat format;
        TextureFormat alternate;
        DXGI_FORMAT resource;
    };
    // Depth formats go typeless even without an alternate, because the depth view and the shader
    // view read the same memory in different formats. Colour formats do so only when an alternate
    // asks for it, in either direction between the plain and the sRGB form.
    const Case cases[] = {
        {TextureFormat::Depth16Unorm, TextureFormat::Undefined, DXGI_FORMAT_R16_TYPELESS},
        {TextureFormat::Depth24Plus, TextureFormat::Undefined, DXGI_FORMAT_R24G8_TYPELESS},
        {TextureFormat::Depth24PlusStencil8, TextureFormat::Undefined, DXGI_FORMAT_R24G8_TYPELESS},
        {TextureFormat::Depth32Float, TextureFormat::Undefined, DXGI_FORMAT_R32_TYPELESS},
        {TextureFormat::Depth32FloatStencil8, TextureFormat::Undefined, DXGI_FORMAT_R32G8X24_TYPELESS},
        {TextureFormat::RGBA8Unorm, TextureFormat::Undefined, DXGI_FORMAT_R8G8B8A8_UNORM},
        {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb, DXGI_FORMAT_R8G8B8A8_TYPELESS},
        {TextureFormat::BGRA8UnormSrgb, TextureFormat::BGRA8Unorm, DXGI_FORMAT_B8G8R8A8_TYPELESS},
        {TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA8Unorm, DXGI_FORMAT_R8G8B8A8_TYPELESS},
        {TextureFormat::BGRA8Unorm, TextureFormat::BGRA8UnormSrgb, DXGI_FORMAT_B8G8R8A8_TYPELESS},
        {TextureFormat::BC1RGBAUnorm, TextureFormat::BC1RGBAUnormSrgb, DXGI_FORMAT_BC1_TYPELESS},
        {TextureFormat::BC1RGBAUnormSrgb, TextureFormat::BC1RGBAUnorm, DXGI_FORMAT_BC1_TYPELESS},
        {TextureFormat::BC2RGBAUnorm, TextureFormat::BC2RGBAUnormSrgb, DXGI_FORMAT_BC2_TYPELESS},
        {TextureFormat::BC2RGBAUnormSrgb, TextureFormat::BC2RGBAUnorm, DXGI_FORMAT_BC2_TYPELESS},
        {TextureFormat::BC3RGBAUnorm, TextureFormat::BC3RGBAUnormSrgb, DXGI_FORMAT_BC3_TYPELESS},
        {TextureFormat::BC3RGBAUnormSrgb, TextureFormat::BC3RGBAUnorm, DXGI_FORMAT_BC3_TYPELESS},
        {TextureFormat::BC7RGBAUnorm, TextureFormat::BC7RGBAUnormSrgb, DXGI_FORMAT_BC7_TYPELESS},
        {TextureFormat::BC7RGBAUnormSrgb, TextureFormat::BC7RGBAUnorm, DXGI_FORMAT_BC7_TYPELESS},
        // A format without a typeless family keeps its own even with an alternate view format.
        {TextureFormat::R32Float, TextureFormat::RGBA8Unorm, DXGI_FORMAT_R32_FLOAT},
    };
    for (const Case& c : cases)
    {
        TextureDesc desc = Texture2D(c.format, TextureUsage::Sampled);
        desc.alternateViewFormat = c.alternate;
        // The format's number is printed on failure, since the rows have no names.
        EXPECT_EQ(TextureResourceFormat(desc), c.resource) << u32(c.format);
    }

    D3D12_CLEAR_VALUE clear;
    D3D12_RESOURCE_STATES state;
    TextureDesc depth = Texture2D(TextureFormat::Depth32Float, TextureUsage::DepthStencil);
    // The result tells whether a clear value applies. The starting state is written in either
    // case, as the sampled texture below shows.
    ASSERT_TRUE(TextureClearValue(depth, &clear, &state));
    EXPECT_EQ(clear.Format, DXGI_FORMAT_D32_FLOAT);
    // The expected clear depth is 0, which is the far end when the depth test is reversed.
    EXPECT_EQ(clear.DepthStencil.Depth, 0.0f);
    EXPECT_EQ(state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    // Shaders cannot read through a depth format, so each one maps to the colour-style format that
    // exposes its depth part.
    EXPECT_EQ(ShaderReadFormat(TextureFormat::Depth32Float), DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(ShaderReadFormat(TextureFormat::Depth24Plus), DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
    EXPECT_EQ(ShaderReadFormat(TextureFormat::Depth24PlusStencil8), DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
    EXPECT_EQ(ShaderReadFormat(TextureFormat::Depth16Unorm), DXGI_FORMAT_R16_UNORM);
    EXPECT_EQ(ShaderReadFormat(TextureFormat::Depth32FloatStencil8), DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS);
    // Both usages: the depth choice wins.
    TextureDesc both = Texture2D(TextureFormat::Depth24PlusStencil8, TextureUsage::DepthStencil | TextureUsage::RenderTarget);
    ASSERT_TRUE(TextureClearValue(both, &clear, &state));
    EXPECT_EQ(state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    TextureDesc colour = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget);
    ASSERT_TRUE(TextureClearValue(colour, &clear, &state));
    EXPECT_EQ(clear.Color[3], 1.0f);
    EXPECT_EQ(state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    // A texture that is no attachment gets no clear value, yet its state must still be set, here
    // to COMMON over the render target state left by the call before.
    EXPECT_FALSE(TextureClearValue(Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled), &clear, &state));
    EXPECT_EQ(state, D3D12_RESOURCE_STATE_COMMON);
    EXPECT_EQ(TextureResourceDesc(Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Storage)).Flags,
              D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
}

TEST(DxTextureStates, RangesSplitAndCollapse)
{
    // No device is needed: the state tracking works on the description and the stored states
    // alone.
    DxTexture texture;
    texture.desc = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled);
    texture.desc.mipLevels = 4;
    texture.desc.arrayLayers = 6;
    const u32 s = D3D12_RESOURCE_STATE_COPY_DEST;
    const u32 t = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    texture.SetWholeState(s);

    // The arguments are first mip, mip count, first layer, layer count and state. Mip 1 of layer 2
    // is subresource 1 + 2 * 4 = 9 of the 4 * 6 = 24.
    texture.SetRangeState(1, 1, 2, 1, t);
    ASSERT_EQ(texture.subresourceStates.Size(), 24u);
    for (u32 i = 0; i < 24; ++i)
        EXPECT_EQ(texture.subresourceStates[i], i == 9 ? t : s) << i;
    EXPECT_EQ(texture.StateOf(1, 2), t);
    EXPECT_EQ(texture.StateOf(0, 2), s);
    EXPECT_FALSE(texture.IsStateUniform());

    // Once the only differing subresource is back in the common state, the texture has to count as
    // uniform again.
    texture.SetRangeState(1, 1, 2, 1, s);
    EXPECT_TRUE(texture.IsStateUniform());
    EXPECT_EQ(texture.WholeState(), s);

    // A partial range in the state already held makes no list; the whole range drops one.
    texture.SetRangeState(0, 2, 0, 3, s);
    EXPECT_TRUE(texture.IsStateUniform());
    // A count of all ones means everything from the base on. From mip 3 and layer 5 that is just
    // the last subresource, 3 + 5 * 4 = 23.
    texture.SetRangeState(3, 0xFFFFFFFFu, 5, 0xFFFFFFFFu, t);
    EXPECT_EQ(texture.StateOf(3, 5), t);
    // Covers every subresource, so the mixed states left by the line above must give way to one.
    texture.SetRangeState(0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, t);
    EXPECT_TRUE(texture.IsStateUniform());
    EXPECT_EQ(texture.WholeState(), t);
    // Counts past the end are cut at the last mip and layer.
    texture.SetRangeState(2, 100, 4, 100, s);
    EXPECT_EQ(texture.StateOf(3, 5), s);
    EXPECT_EQ(texture.StateOf(1, 5), t);
}

TEST(DxViewTables, DescriptorsFollowTheViewKind)
{
    TextureDesc texture = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled);
    texture.mipLevels = 5;
    TextureViewDesc view;
    view.dimension = TextureViewDimension::View2D;
    // No mip count is given, so the view runs to the end of the chain: 5 mips less the first 2
    // leave 3.
    view.baseMipLevel = 2;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = SrvDescOf(texture, view);
    EXPECT_EQ(srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(srv.Texture2D.MostDetailedMip, 2u);
    EXPECT_EQ(srv.Texture2D.MipLevels, 3u);
    EXPECT_EQ(srv.Shader4ComponentMapping, 0x1688u);

    TextureDesc cubes = Texture2D(TextureFormat::RGBA16Float, TextureUsage::Sampled);
    cubes.width = cubes.height = 16;
    cubes.arrayLayers = 12;
    // Starts from a fresh description, so that the base mip of the view above does not carry over.
    view = TextureViewDesc{};
    view.dimension = TextureViewDimension::ViewCubeArray;
    view.arrayLayerCount = 12;
    srv = SrvDescOf(cubes, view);
    EXPECT_EQ(srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
    // Six layers make a cube, so 12 layers are 2 cubes.
    EXPECT_EQ(srv.TextureCubeArray.NumCubes, 2u);
    // D3D12 has no cube dimension for unordered access or render target views, so the faces are
    // addressed as layers of a 2D array.
    EXPECT_EQ(UavDescOf(cubes, view).ViewDimension, D3D12_UAV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(RtvDescOf(cubes, view).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DARRAY);

    TextureDesc depth = Texture2D(TextureFormat::Depth32Float, TextureUsage::DepthStencil);
    view = TextureViewDesc{};
    view.dimension = TextureViewDimension::View2D;
    // One depth texture gets two formats: the shader view reads it as a colour float, the depth
    // view keeps the depth format.
    EXPECT_EQ(SrvDescOf(depth, view).Format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(DsvDescOf(depth, view).Format, DXGI_FORMAT_D32_FLOAT);
    EXPECT_EQ(DsvDescOf(depth, view).ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2D);
    // The view description stays the same; the texture's sample count alone has to switch both
    // views to the multisampled dimension.
    depth.sampleCount = 4;
    EXPECT_EQ(DsvDescOf(depth, view).ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DMS);
    EXPECT_EQ(SrvDescOf(depth, view).ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2DMS);

    TextureDesc volume = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Storage);
    volume.dimension = TextureDimension::Dim3D;
    volume.depth = 8;
    view.dimension = TextureViewDimension::View3D;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = UavDescOf(volume, view);
    EXPECT_EQ(uav.ViewDimension, D3D12_UAV_DIMENSION_TEXTURE3D);
    // Without a range given, the view covers the full depth of 8 slices.
    EXPECT_EQ(uav.Texture3D.WSize, 8u);
    EXPECT_EQ(RtvDescOf(volume, view).ViewDimension, D3D12_RTV_DIMENSION_TEXTURE3D);
}

// Array and multisampled views start at their view's first layer; a 2D view of a layered texture is an
// array target of one layer; a view's size is its first mip's.
TEST(DxViewTables, ArrayViewsStartAtTheirBaseLayer)
{
    // Four textures derived from one description. They differ only in what steers the choice of
    // dimension: sample count, 1D or 3D.
    TextureDesc layered = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled | TextureUsage::RenderTarget);
    layered.arrayLayers = 8;
    TextureDesc multisampled = layered;
    multisampled.sampleCount = 4;
    TextureDesc line = layered;
    line.dimension = TextureDimension::Dim1D;
    line.height = 1;
    TextureDesc volume = layered;
    volume.dimension = TextureDimension::Dim3D;
    volume.arrayLayers = 1;
    volume.depth = 8;

    // For each view kind: the expected dimension, then the first layer and the layer count. Both
    // are 0 where the dimension has no such fields.
    struct Case
    {
        const char* name;
        const TextureDesc* texture;
        TextureViewDimension dimension;
        u32 srvDimension, srvFirst, srvSize;
        u32 uavDimension, uavFirst, uavSize;
        u32 rtvDimension, rtvFirst, rtvSize;
    };
    // First layer 3 and count 2 differ from each other and from the defaults 0 and 1, so swapped
    // or ignored fields show up.
    auto view = [](TextureViewDimension dimension) {
        TextureViewDesc desc;
        desc.dimension = dimension;
        desc.baseArrayLayer = 3;
        desc.arrayLayerCount = 2;
        return desc;
    };
    // The 2D view of a layered texture is the row to watch: its shader view carries no layer
    // range, while its render target becomes an array view, as only that form can name layer 3.
    const Case cases[] = {
        {"1D array", &line, TextureViewDimension::View1DArray, D3D12_SRV_DIMENSION_TEXTURE1DARRAY, 3, 2,
         D3D12_UAV_DIMENSION_TEXTURE1DARRAY, 3, 2, D3D12_RTV_DIMENSION_TEXTURE2DARRAY, 3, 2},
        {"2D array", &layered, TextureViewDimension::View2DArray, D3D12_SRV_DIMENSION_TEXTURE2DARRAY, 3, 2,
         D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 3, 2, D3D12_RTV_DIMENSION_TEXTURE2DARRAY, 3, 2},
        {"2D array multisampled", &multisampled, TextureViewDimension::View2DArray, D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY,
         3, 2, D3D12_UAV_DIMENSION_TEXTURE2DARRAY, 3, 2, D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY, 3, 2},
        {"2D of a layered texture", &layered, TextureViewDimension::View2D, D3D12_SRV_DIMENSION_TEXTURE2D, 0, 0,
         D3D12_UAV_DIMENSION_TEXTURE2D, 0, 0, D3D12_RTV_DIMENSION_TEXTURE2DARRAY, 3, 2},
        {"3D", &volume, TextureViewDimension::View3D, D3D12_SRV_DIMENSION_TEXTURE3D, 0, 0, D3D12_UAV_DIMENSION_TEXTURE3D,
         3, 2, D3D12_RTV_DIMENSION_TEXTURE3D, 0, 2},
    };
    // The first layer and the layer count of each kind's dimension, from the union member it uses.
    auto srvLayers = [](const D3D12_SHADER_RESOURCE_VIEW_DESC& d) -> std::pair<u32, u32> {
        // The descriptions hold unions, so ViewDimension decides which member may be read.
        switch (d.ViewDimension)
        {
        case D3D12_SRV_DIMENSION_TEXTURE1DARRAY: return {d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize};
        case D3D12_SRV_DIMENSION_TEXTURE2DARRAY: return {d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize};
        case D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY: return {d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize};
        // Dimensions without a layer range answer {0, 0}, which is what the table expects for
        // them.
        default: return {0, 0};
        }
    };
    auto uavLayers = [](const D3D12_UNORDERED_ACCESS_VIEW_DESC& d) -> std::pair<u32, u32> {
        switch (d.ViewDimension)
        {
        case D3D12_UAV_DIMENSION_TEXTURE1DARRAY: return {d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize};
        case D3D12_UAV_DIMENSION_TEXTURE2DARRAY: return {d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize};
        case D3D12_UAV_DIMENSION_TEXTURE3D: return {d.Texture3D.FirstWSlice, d.Texture3D.WSize};
        default: return {0, 0};
        }
    };
    auto rtvLayers = [](const D3D12_RENDER_TARGET_VIEW_DESC& d) -> std::pair<u32, u32> {
        switch (d.ViewDimension)
        {
        case D3D12_RTV_DIMENSION_TEXTURE2DARRAY: return {d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize};
        case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY: return {d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize};
        case D3D12_RTV_DIMENSION_TEXTURE3D: return {d.Texture3D.FirstWSlice, d.Texture3D.WSize};
        default: return {0, 0};
        }
    };
    for (const Case& c : cases)
    {
        // Adds the row's name to any failure inside the loop body.
        SCOPED_TRACE(c.name);
        const TextureViewDesc desc = view(c.dimension);
        const D3D12_SHADER_RESOURCE_VIEW_DESC srv = SrvDescOf(*c.texture, desc);
        EXPECT_EQ(u32(srv.ViewDimension), c.srvDimension);
        EXPECT_EQ(srvLayers(srv), std::make_pair(c.srvFirst, c.srvSize));
        const D3D12_UNORDERED_ACCESS_VIEW_DESC uav = UavDescOf(*c.texture, desc);
        EXPECT_EQ(u32(uav.ViewDimension), c.uavDimension);
        EXPECT_EQ(uavLayers(uav), std::make_pair(c.uavFirst, c.uavSize));
        const D3D12_RENDER_TARGET_VIEW_DESC rtv = RtvDescOf(*c.texture, desc);
        EXPECT_EQ(u32(rtv.ViewDimension), c.rtvDimension);
        EXPECT_EQ(rtvLayers(rtv), std::make_pair(c.rtvFirst, c.rtvSize));
    }

    TextureDesc depth = Texture2D(TextureFormat::Depth32Float, TextureUsage::DepthStencil);
    depth.arrayLayers = 8;
    // The depth view takes the same range, first layer 3 and 2 layers, in the plain array form
    // and, once the sample count is 4, in the multisampled one.
    const D3D12_DEPTH_STENCIL_VIEW_DESC dsv = DsvDescOf(depth, view(TextureViewDimension::View2DArray));
    EXPECT_EQ(dsv.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(dsv.Texture2DArray.FirstArraySlice, 3u);
    EXPECT_EQ(dsv.Texture2DArray.ArraySize, 2u);
    depth.sampleCount = 4;
    const D3D12_DEPTH_STENCIL_VIEW_DESC dsvMs = DsvDescOf(depth, view(TextureViewDimension::View2DArray));
    EXPECT_EQ(dsvMs.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY);
    EXPECT_EQ(dsvMs.Texture2DMSArray.FirstArraySlice, 3u);

    // 64 x 32 at mip 2 is 16 x 8; past the chain each side stops at 1.
    DxTexture texture;
    texture.desc = layered;
    struct SizeCase
    {
        u32 baseMip, width, height;
    };
    // At mip 6 the width is 64 >> 6 = 1, but 32 >> 6 would be 0, so the height is held at 1. Mip
    // 40 exceeds the width of a 32-bit value, where a bare shift would be undefined.
    for (const SizeCase& s : {SizeCase{0, 64, 32}, SizeCase{2, 16, 8}, SizeCase{6, 1, 1}, SizeCase{40, 1, 1}})
    {
        TextureViewDesc desc;
        desc.dimension = TextureViewDimension::View2D;
        desc.baseMipLevel = s.baseMip;
        DxTextureView sized;
        // The size follows from the texture's description and the base mip, so this view gets by
        // with null for everything else.
        sized.Init(nullptr, &texture, desc, nullptr, nullptr, nullptr);
        EXPECT_EQ(sized.Width(), s.width) << s.baseMip;
        EXPECT_EQ(sized.Height(), s.height) << s.baseMip;
    }
}

TEST(DxSamplerChoices, FiltersAddressesAndBorders)
{
    struct Case
    {
        FilterMode min, mag, mip;
        u16 anisotropy;
        bool compare;
        u32 filter;
    };
    // The filter is a sum of bits: 0x10 for linear min, 0x04 for linear mag and 0x01 for linear
    // mip, so linear, nearest, linear gives 0x11. Comparison adds 0x80. Anisotropy 16 gives 0x55
    // only when all three are linear; with a nearest mip it is ignored and the result is 0x80 +
    // 0x10 + 0x04 = 0x94.
    const Case cases[] = {
        {FilterMode::Nearest, FilterMode::Nearest, FilterMode::Nearest, 1, false, 0x00},
        {FilterMode::Linear, FilterMode::Linear, FilterMode::Linear, 1, false, 0x15},
        {FilterMode::Linear, FilterMode::Nearest, FilterMode::Linear, 0, false, 0x11},
        {FilterMode::Linear, FilterMode::Linear, FilterMode::Linear, 16, false, 0x55},
        {FilterMode::Linear, FilterMode::Linear, FilterMode::Nearest, 16, true, 0x94},
        {FilterMode::Nearest, FilterMode::Nearest, FilterMode::Nearest, 1, true, 0x80},
    };
    for (const Case& c : cases)
    {
        SamplerDesc desc;
        desc.minFilter = c.min;
        desc.magFilter = c.mag;
        desc.mipmapFilter = c.mip;
        desc.maxAnisotropy = c.anisotropy;
        desc.hasCompare = c.compare;
        EXPECT_EQ(u32(SamplerDescOf(desc).Filter), c.filter) << std::hex << c.filter;
    }
    SamplerDesc desc;
    desc.addressModeU = AddressMode::MirrorRepeat;
    desc.addressModeV = AddressMode::ClampToBorder;
    // Not a listed mode; it has to fall back to wrapping rather than reach D3D12 as an invalid
    // number.
    desc.addressModeW = static_cast<AddressMode>(9);
    desc.borderColor = BorderColor::OpaqueBlack;
    desc.compare = CompareFunction::Less;
    desc.mipLodBias = -1.5f;
    desc.minLod = 0.5f;
    desc.maxLod = 3.0f;
    D3D12_SAMPLER_DESC out = SamplerDescOf(desc);
    EXPECT_EQ(out.MipLODBias, -1.5f);
    EXPECT_EQ(out.MinLOD, 0.5f);
    EXPECT_EQ(out.MaxLOD, 3.0f);
    EXPECT_EQ(out.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR);
    EXPECT_EQ(out.AddressV, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    EXPECT_EQ(out.AddressW, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    // The description asks for Less, but hasCompare is still off, so that must not show in the
    // sampler. It is switched on below and Less then comes through.
    EXPECT_EQ(out.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER) << "no compare without hasCompare";
    // Opaque black has red 0 and alpha 1, so the sum is 1; transparent black would give 0 and
    // opaque white 2.
    EXPECT_EQ(out.BorderColor[0] + out.BorderColor[3], 1.0f);
    desc.hasCompare = true;
    desc.borderColor = BorderColor::OpaqueWhite;
    out = SamplerDescOf(desc);
    EXPECT_EQ(out.ComparisonFunc, D3D12_COMPARISON_FUNC_LESS);
    EXPECT_EQ(out.BorderColor[0], 1.0f);
    // Every query type's heap and query kind; occlusion counts samples (not the binary kind), and an
    // unknown type is a timestamp.
    struct QueryCase
    {
        QueryType type;
        D3D12_QUERY_HEAP_TYPE heap;
        D3D12_QUERY_TYPE query;
    };
    // Heap type and query type are separate D3D12 enums that have to agree, since a query is only
    // valid in a heap of its own kind.
    const QueryCase queries[] = {
        {QueryType::Timestamp, D3D12_QUERY_HEAP_TYPE_TIMESTAMP, D3D12_QUERY_TYPE_TIMESTAMP},
        {QueryType::Occlusion, D3D12_QUERY_HEAP_TYPE_OCCLUSION, D3D12_QUERY_TYPE_OCCLUSION},
        {QueryType::PipelineStatistics, D3D12_QUERY_HEAP_TYPE_PIPELINE_STATISTICS, D3D12_QUERY_TYPE_PIPELINE_STATISTICS},
        {static_cast<QueryType>(7), D3D12_QUERY_HEAP_TYPE_TIMESTAMP, D3D12_QUERY_TYPE_TIMESTAMP},
    };
    for (const QueryCase& c : queries)
    {
        EXPECT_EQ(QueryHeapTypeOf(c.type), c.heap) << u32(c.type);
        EXPECT_EQ(QueryTypeOf(c.type), c.query) << u32(c.type);
    }
}

// Depth comparisons and border colours reach the sampler as asked: a reversed depth test needs
// greater-or-equal, not greater; a transparent border is (0, 0, 0, 0).
TEST(DxSamplerChoices, CompareFunctionsAndBorderColours)
{
    // Covers every listed function; the last row is a number outside the enum and must give
    // Always.
    const std::pair<CompareFunction, D3D12_COMPARISON_FUNC> compares[] = {
        {CompareFunction::Never, D3D12_COMPARISON_FUNC_NEVER},
        {CompareFunction::Less, D3D12_COMPARISON_FUNC_LESS},
        {CompareFunction::Equal, D3D12_COMPARISON_FUNC_EQUAL},
        {CompareFunction::LessEqual, D3D12_COMPARISON_FUNC_LESS_EQUAL},
        {CompareFunction::Greater, D3D12_COMPARISON_FUNC_GREATER},
        {CompareFunction::NotEqual, D3D12_COMPARISON_FUNC_NOT_EQUAL},
        {CompareFunction::GreaterEqual, D3D12_COMPARISON_FUNC_GREATER_EQUAL},
        {CompareFunction::Always, D3D12_COMPARISON_FUNC_ALWAYS},
        {static_cast<CompareFunction>(12), D3D12_COMPARISON_FUNC_ALWAYS},
    };
    for (const auto& [compare, expected] : compares)
    {
        SamplerDesc desc;
        desc.hasCompare = true;
        desc.compare = compare;
        EXPECT_EQ(SamplerDescOf(desc).ComparisonFunc, expected) << u32(compare);
    }

    using Colour = std::array<float, 4>;
    // The last row is outside the enum and has to give the transparent border.
    const std::pair<BorderColor, Colour> borders[] = {
        {BorderColor::TransparentBlack, {0, 0, 0, 0}},
        {BorderColor::OpaqueBlack, {0, 0, 0, 1}},
        {BorderColor::OpaqueWhite, {1, 1, 1, 1}},
        {static_cast<BorderColor>(5), {0, 0, 0, 0}},
    };
    for (const auto& [border, expected] : borders)
    {
        SamplerDesc desc;
        desc.borderColor = border;
        const D3D12_SAMPLER_DESC out = SamplerDescOf(desc);
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ((Colour{out.BorderColor[0], out.BorderColor[1], out.BorderColor[2], out.BorderColor[3]}), expected)
            << u32(border);
    }
}

TEST_F(Vkd3dDevice, BuffersMapByHeapAndStatisticsBalance)
{
    // Created before any resource, so that the check at the end covers the whole life of all of
    // them.
    dxtest::Messages messages;
    BufferDesc gpu;
    gpu.size = 100;
    gpu.usage = BufferUsage::Storage;
    Buffer* a = nullptr;
    ASSERT_EQ(device->CreateBuffer(gpu, &a), ErrorCode::Ok);
    // The resource itself has the rounded size of 256 bytes, while the statistics below count the
    // 100 that were asked for.
    EXPECT_EQ(static_cast<DxBuffer*>(a)->resourceBytes, 256u);
    EXPECT_EQ(static_cast<DxBuffer*>(a)->state, 0u);
    // A default heap is not visible to the CPU, so mapping answers null instead of an address.
    EXPECT_EQ(a->Map(), nullptr);
    EXPECT_NE(static_cast<DxBuffer*>(a)->GpuAddress(), 0u);

    BufferDesc upload;
    upload.size = 257;
    upload.memory = MemoryUsage::CpuToGpu;
    Buffer* b = nullptr;
    ASSERT_EQ(device->CreateBuffer(upload, &b), ErrorCode::Ok);
    EXPECT_EQ(static_cast<DxBuffer*>(b)->resourceBytes, 512u);
    EXPECT_EQ(static_cast<DxBuffer*>(b)->state, 0xAC3u);
    void* mapped = b->Map();
    ASSERT_NE(mapped, nullptr);
    b->Unmap();
    // The address must stay the same across Unmap, so a pointer kept from the first Map still
    // leads to the buffer.
    EXPECT_EQ(b->Map(), mapped);
    // Index 256 is the last of the 257 bytes asked for, beyond the first block of 256.
    static_cast<u8*>(mapped)[256] = 7;

    DeviceStatistics stats = device->GetStatistics();
    // Requested sizes are summed, 100 + 257, not the rounded 256 + 512.
    EXPECT_EQ(stats.bufferBytes, 357u);
    EXPECT_EQ(stats.bufferCount, 2u);

    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::RenderTarget), &target),
              ErrorCode::Ok);
    Texture* sampled = nullptr;
    TextureDesc mips = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled);
    mips.mipLevels = 2;
    ASSERT_EQ(device->CreateTexture(mips, &sampled), ErrorCode::Ok);
    stats = device->GetStatistics();
    // A render target has a counter of its own: 64 * 32 * 4 = 8192 bytes.
    EXPECT_EQ(stats.renderTargetBytes, 64u * 32 * 4);
    // Two mips are added up: 8192 bytes for 64 x 32 and 2048 for 32 x 16, together 10240.
    EXPECT_EQ(stats.textureBytes, 64u * 32 * 4 + 32u * 16 * 4);
    EXPECT_EQ(stats.textureCount, 2u);
    TextureDesc zero = Texture2D(TextureFormat::RGBA8Unorm, TextureUsage::Sampled);
    zero.width = 0;
    // Starts as a non-null marker that is never followed, so the check below proves that a failed
    // call writes null to the output.
    Texture* refused = reinterpret_cast<Texture*>(0x10);
    EXPECT_EQ(device->CreateTexture(zero, &refused), ErrorCode::InvalidArgument);
    EXPECT_EQ(refused, nullptr);

    device->DestroyBuffer(&a);
    device->DestroyBuffer(&b);
    // Each texture leaves the counter it was added to.
    device->DestroyTexture(&target);
    stats = device->GetStatistics();
    EXPECT_EQ(stats.renderTargetBytes, 0u);
    // Only the render target's bytes may go; the sampled texture still accounts for its full
    // 10240.
    EXPECT_EQ(stats.textureBytes, 64u * 32 * 4 + 32u * 16 * 4);
    device->DestroyTexture(&sampled);
    // Destroying a resource also clears the caller's pointer, which is why the functions take its
    // address.
    EXPECT_EQ(a, nullptr);
    stats = device->GetStatistics();
    // All counters are unsigned, so a sum of 0 shows at once that none has anything left over. The
    // refused texture must not have been counted either.
    EXPECT_EQ(stats.bufferBytes + stats.bufferCount + stats.textureBytes + stats.renderTargetBytes + stats.textureCount, 0u);
    // The streamed part is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

TEST_F(Vkd3dDevice, ViewsAndSamplersTakeAndReturnDescriptors)
{
    dxtest::Messages messages;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(Texture2D(TextureFormat::Depth32Float, TextureUsage::DepthStencil | TextureUsage::Sampled),
                                    &texture),
              ErrorCode::Ok);
    // The texture is both depth target and sampled, and it starts in the state for depth writing.
    EXPECT_EQ(static_cast<DxTexture*>(texture)->state, u32(D3D12_RESOURCE_STATE_DEPTH_WRITE));
    TextureViewDesc viewDesc;
    viewDesc.dimension = TextureViewDimension::View2D;
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);
    auto* dxView = static_cast<DxTextureView*>(view);
    // Read after the view exists but before a descriptor is asked for, since the view takes one
    // only on first use.
    u32 viewsBefore = device->viewPool.used();
    D3D12_CPU_DESCRIPTOR_HANDLE srv = dxView->Srv();
    EXPECT_NE(srv.ptr, 0u);
    // The second call has to return the handle already made; together with the count of +1 this
    // shows that repeated use takes no further slots.
    EXPECT_EQ(dxView->Srv().ptr, srv.ptr);
    EXPECT_EQ(device->viewPool.used(), viewsBefore + 1);
    EXPECT_NE(dxView->Dsv().ptr, 0u);
    EXPECT_EQ(device->dsvPool.used(), 1u);
    EXPECT_EQ(dxView->Width(), 64u);
    // Returns both descriptors, each to the pool it came from.
    device->DestroyTextureView(&view);
    EXPECT_EQ(device->viewPool.used(), viewsBefore);
    EXPECT_EQ(device->dsvPool.used(), 0u);
    // No render target descriptor was asked for, so that pool must be untouched.
    EXPECT_EQ(device->rtvPool.used(), 0u);

    // A null texture is refused with a logged message, and the marker value must be overwritten
    // with null.
    TextureView* orphan = reinterpret_cast<TextureView*>(0x10);
    EXPECT_EQ(device->CreateTextureView(nullptr, viewDesc, &orphan), ErrorCode::Unknown);
    EXPECT_EQ(orphan, nullptr);
    EXPECT_TRUE(messages.HasPrefix("DxDevice: cast to DxTextureImpl failed"));

    // A full sampler pool fails the sampler; a full view pool gives views the null handle with one message each.
    std::vector<Sampler*> samplers;
    // Runs until the pool refuses. The descriptions are identical, yet each sampler takes a slot
    // of its own, so 256 of them fill the pool.
    for (;;)
    {
        Sampler* sampler = nullptr;
        ErrorCode result = device->CreateSampler(SamplerDesc{}, &sampler);
        if (result != ErrorCode::Ok)
        {
            EXPECT_EQ(result, ErrorCode::Unknown);
            EXPECT_EQ(sampler, nullptr);
            break;
        }
        samplers.push_back(sampler);
    }
    EXPECT_EQ(samplers.size(), 256u);
    // Iterates by reference because destroying a sampler needs the address of the stored pointer.
    for (Sampler*& sampler : samplers)
        device->DestroySampler(&sampler);
    EXPECT_EQ(device->samplerPool.used(), 0u);

    // Empties the depth pool directly. The handles are dropped, not returned, so it stays empty
    // for the rest of the test.
    while (device->dsvPool.Allocate().ptr != 0)
    {
    }
    // Creating the view still works with the pool empty, as no descriptor is taken until Dsv() is
    // called.
    ASSERT_EQ(device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);
    // Drops the earlier message, so that the comparison below sees exactly what the failed
    // descriptor logs.
    messages.texts.clear();
    EXPECT_EQ(static_cast<DxTextureView*>(view)->Dsv().ptr, 0u);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxTextureView: descriptor pool exhausted"});
    // Destruction also has to cope with a view whose depth handle is null.
    device->DestroyTextureView(&view);
    device->DestroyTexture(&texture);
}

// A module keeps its own copy of the code (the caller's bytes may go away) and the entry point it was given.
TEST_F(Vkd3dDevice, ShaderModulesKeepACopyOfTheirCodeAndEntryPoint)
{
    std::vector<u8> code = {1, 2, 3, 4, 5};
    ShaderModuleDesc desc;
    desc.code = Span<const u8>(code.data(), code.size());
    desc.entryPoint = "PSMain";
    ShaderModule* module = nullptr;
    ASSERT_EQ(device->CreateShaderModule(desc, &module), ErrorCode::Ok);
    // Overwrites the caller's bytes after creation. A module that had kept only the pointer would
    // now show zeros.
    std::fill(code.begin(), code.end(), u8(0));
    const D3D12_SHADER_BYTECODE bytecode = static_cast<DxShaderModule*>(module)->Bytecode();
    // Stops the test if the length is wrong, because five bytes are read through the raw pointer
    // next.
    ASSERT_EQ(bytecode.BytecodeLength, 5u);
    const u8* bytes = static_cast<const u8*>(bytecode.pShaderBytecode);
    EXPECT_EQ(std::vector<u8>(bytes, bytes + 5), (std::vector<u8>{1, 2, 3, 4, 5}));
    EXPECT_STREQ(module->entryPoint.CStr(), "PSMain");
    device->DestroyShaderModule(&module);
    EXPECT_EQ(module, nullptr);
}

namespace
{
    // ID3D12Fence's slot of SetEventOnCompletion (after IUnknown's three, ID3D12Object's four,
    // GetDevice and GetCompletedValue).
    constexpr usize kSlotSetEventOnCompletion = 9;
    // Number of entries copied from the fence's table; the last one, slot 10, is Signal.
    constexpr usize kFenceSlots = 11;
    // File-level counters, because the callbacks here capture nothing. The test sets them to zero
    // before use.
    int s_eventWaits = 0;
    int s_arms = 0;

    // Stands in for SetEventOnCompletion: counts the attempt and returns a failing HRESULT without
    // touching the event.
    HRESULT STDMETHODCALLTYPE RefuseEvent(ID3D12Fence*, UINT64, HANDLE)
    {
        ++s_arms;
        return static_cast<HRESULT>(0x8007000E);
    }
} // namespace

TEST_F(Vkd3dDevice, FenceWaitWhoseEventIsRefusedAnswersFalseAtOnce)
{
    // Starts from the default callbacks and replaces just the wait, so the rest of the platform
    // behaves as usual.
    DxPlatform platform = DefaultDxPlatform();
    platform.waitEvent = [](HANDLE, u64) {
        ++s_eventWaits;
        return false;
    };
    SetDxPlatform(&platform);
    s_eventWaits = 0;
    s_arms = 0;
    Fence* fence = nullptr;
    ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
    // As with any COM object, the first word is the table pointer. Swapping it affects this one
    // fence and no other.
    void*** object = reinterpret_cast<void***>(static_cast<DxFence*>(fence)->NativeFence());
    void** original = *object;
    void* table[kFenceSlots];
    std::memcpy(table, original, sizeof(table));
    table[kSlotSetEventOnCompletion] = reinterpret_cast<void*>(&RefuseEvent);
    *object = table;
    // Unarmed, the event would never be signalled: an endless wait on it would never return.
    EXPECT_FALSE(fence->wait(1, ~u64(0)));
    // The same with an end, 5,000,000 ns or 5 ms: a refused event has to fail both kinds of wait
    // without waiting at all.
    EXPECT_FALSE(fence->wait(1, 5000000));
    EXPECT_EQ(s_eventWaits, 0);
    // One attempt per wait, so a refusal is not retried.
    EXPECT_EQ(s_arms, 2);
    EXPECT_TRUE(fence->wait(0, ~u64(0))) << "a value already reached needs no event";
    EXPECT_EQ(s_arms, 2) << "a value already reached is not asked of the event";
    *object = original;
    // By now the fence has its own table back. The patched one lives in this function's stack
    // frame and must not be reached after it ends.
    device->destroyFence(&fence);
    // The platform setting is shared by the whole program, so it may not outlast this test's local
    // variable.
    SetDxPlatform(nullptr);
}

namespace
{
    // A fence whose completion signal is lost, as a CPU driver's can be: the value is reached while
    // the first wait is under way, and the event it was armed with is never signalled.
    class LostSignalFence final : public ID3D12Fence
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The fence lives on the stack of the test, so the counting functions change nothing and
        // Release deletes nothing.
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetName(const WCHAR*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override
        {
            *device = nullptr;
            return E_NOTIMPL;
        }
        UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return completed; }
        // Armed once; a second arming (after a wake that never comes here) is refused, which ends
        // the wait, so that a wait which stopped reading the fence fails the test instead of hanging.
        HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64, HANDLE) override
        {
            // Succeeds the first time only. The counter goes up before the comparison, so a
            // refused second attempt is visible in `armed` too.
            return ++armed == 1 ? S_OK : static_cast<HRESULT>(0x80004005);
        }
        HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override
        {
            completed = value;
            return S_OK;
        }

        UINT64 completed = 0;
        // The value that `completed` takes during the first wait; the test sets it to the one
        // being waited for.
        UINT64 reachedInWait = 0;
        int armed = 0;
        std::vector<u64> waits; // the timeout of each wait on the event
    };
    // How the platform callback finds the current fence, as it receives nothing but the event and
    // the timeout.
    LostSignalFence* s_lostSignalFence = nullptr;
} // namespace

TEST(DxFenceWait, ACompletionWhoseSignalIsLostEndsTheWaitAtTheNextRead)
{
    // The platform's waits report no wake, as a wait on an event nobody signals does once its time
    // is up; the fence reaches its value during the first. A wait for the whole timeout (or, with
    // no end, forever) would not come back: each is at most the few milliseconds between reads.
    constexpr u64 kRereadNs = 5000000;
    DxPlatform platform = DefaultDxPlatform();
    // The event in this test is merely the address of an int, so the real reset must not be given
    // it.
    platform.resetEvent = [](HANDLE) {};
    platform.waitEvent = [](HANDLE, u64 timeoutNs) {
        LostSignalFence& fence = *s_lostSignalFence;
        fence.waits.push_back(timeoutNs);
        // The value arrives only once a wait is under way, so it cannot be seen by a check made
        // before waiting.
        fence.completed = fence.reachedInWait;
        // Reports no wake for the first 100 waits and then one, which bounds the loop if the fence
        // is not read in between.
        return fence.waits.size() > 100; // a wake at last, for a wait that never reads the fence
    };
    SetDxPlatform(&platform);
    // No end, 2 s and 20 ms. All are longer than the 5 ms between reads, so every case needs its
    // single wait cut short.
    const u64 timeouts[] = {~u64(0), 2000000000, 20000000};
    for (u64 timeout : timeouts)
    {
        SCOPED_TRACE(timeout);
        LostSignalFence fence;
        fence.reachedInWait = 7;
        s_lostSignalFence = &fence;
        int event = 0;
        EXPECT_TRUE(WaitForFenceValue(&fence, &event, 7, timeout));
        // The wait has to go on by reading the fence again, not by arming the event a second time.
        EXPECT_EQ(fence.armed, 1);
        // Must hold before the first entry is read below.
        ASSERT_EQ(fence.waits.size(), 1u) << "the fence was not read again after a wait without a wake";
        // The timeout handed to the platform may be at most 5 ms, even where the caller asked to
        // wait without end.
        EXPECT_LE(fence.waits[0], kRereadNs);
    }
    s_lostSignalFence = nullptr;
    SetDxPlatform(nullptr);
}

TEST_F(Vkd3dDevice, FenceWaitsAndQuerySets)
{
    Fence* fence = nullptr;
    // The fence starts at 5, so that value counts as reached with no signal at all.
    ASSERT_EQ(device->createFence(5, &fence), ErrorCode::Ok);
    EXPECT_EQ(fence->completedValue(), 5u);
    EXPECT_TRUE(fence->wait(5, 0));
    // A zero timeout only asks: 6 has not been reached, so the answer is false. The next line lets
    // 1.5 ms run out for the same result.
    EXPECT_FALSE(fence->wait(6, 0));
    EXPECT_FALSE(fence->wait(6, 1500000));
    // A late signal of the timed-out waits above must not end this one early: it ends at the CPU signal.
    std::thread signaller([&] {
        // Gives the main thread time to enter its wait. The result does not depend on it: if the
        // signal comes first, the value is already reached when the wait begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        static_cast<DxFence*>(fence)->NativeFence()->Signal(6);
    });
    EXPECT_TRUE(fence->wait(6, ~u64(0)));
    // The thread uses the fence through a captured reference, so it has to finish before the fence
    // is destroyed.
    signaller.join();
    EXPECT_EQ(fence->completedValue(), 6u);

    // The queue signals fences in order after its earlier work.
    Queue* queue = device->GetQueue(QueueType::Graphics, 0);
    // Submits no command lists, just a signal of 9. Going from 6 to 9 is fine, as a wait asks
    // whether the value has been reached.
    queue->submit({}, fence, 9);
    EXPECT_TRUE(fence->wait(9, ~u64(0)));
    device->destroyFence(&fence);
    EXPECT_EQ(fence, nullptr);

    // A real heap is made for each of the three listed types, where the sampler test above checks
    // just the choice of type.
    for (QueryType type : {QueryType::Timestamp, QueryType::Occlusion, QueryType::PipelineStatistics})
    {
        QuerySetDesc desc;
        desc.type = type;
        desc.count = 4;
        desc.label = "queries";
        QuerySet* set = nullptr;
        ASSERT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Ok) << u32(type);
        EXPECT_EQ(set->type, type);
        EXPECT_EQ(set->count, 4u);
        EXPECT_NE(static_cast<DxQuerySet*>(set)->Heap(), nullptr);
        device->DestroyQuerySet(&set);
    }
}

namespace
{
    // Takes over the device's CreateQueryHeap and refuses it, writing down the heap asked for: vkd3d
    // itself makes any heap, even one of no queries, so its failure is only reached this way.
    class QueryHeapRefuser
    {
    public:
        // Patches the device's table for as long as this object lives. The table pointer leads
        // into this object, so it must be gone before the device is.
        explicit QueryHeapRefuser(ID3D12Device* device)
        {
            s_self = this;
            m_object = reinterpret_cast<void***>(device);
            m_original = *m_object;
            std::memcpy(m_table, m_original, sizeof(m_table));
            m_table[kSlotCreateQueryHeap] = reinterpret_cast<void*>(&CreateQueryHeap);
            *m_object = m_table;
        }
        // Gives the device its own table back, after which query heaps are made by vkd3d again.
        ~QueryHeapRefuser()
        {
            *m_object = m_original;
            s_self = nullptr;
        }

        // Copies of the descriptions received, one per attempt, so a test can check both their
        // contents and how often a heap was asked for.
        std::vector<D3D12_QUERY_HEAP_DESC> asked;

    private:
        // ID3D12Device's CreateQueryHeap and slot count, in vkd3d's declaration order.
        static constexpr usize kSlotCreateQueryHeap = 39;
        // The whole table is copied, not just the one slot, since the device keeps answering its
        // other calls through it.
        static constexpr usize kSlots = 44;
        static HRESULT STDMETHODCALLTYPE CreateQueryHeap(ID3D12Device*, const D3D12_QUERY_HEAP_DESC* desc, REFIID,
                                                         void** out)
        {
            // Copied by value, because the caller's description need not outlive the call.
            s_self->asked.push_back(*desc);
            *out = nullptr;
            return static_cast<HRESULT>(0x8007000E);
        }

        // The replacement is static and finds its object here, so only one refuser can be active
        // at a time.
        static inline QueryHeapRefuser* s_self = nullptr;
        void*** m_object = nullptr;
        void** m_original = nullptr;
        void* m_table[kSlots] = {};
    };
} // namespace

// A refused query heap fails the query set, hands out nothing and says why; the device still makes
// query sets once the heap is no longer refused.
TEST_F(Vkd3dDevice, QuerySetWhoseHeapIsRefusedFailsAndSaysSo)
{
    QuerySetDesc desc;
    desc.type = QueryType::Occlusion;
    desc.count = 6;
    // A non-null marker, so that the check for null after the failure proves the output was
    // written.
    QuerySet* set = reinterpret_cast<QuerySet*>(0x10);
    dxtest::Messages messages;
    {
        // The inner block limits the refusal: the table is restored at its closing brace, before
        // the second attempt is made.
        QueryHeapRefuser refuser(device->device.Get());
        EXPECT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Unknown);
        // Exactly one request: the failure is reported at once, without another try. It also
        // guards the indexing below.
        ASSERT_EQ(refuser.asked.size(), 1u);
        EXPECT_EQ(refuser.asked[0].Type, D3D12_QUERY_HEAP_TYPE_OCCLUSION);
        EXPECT_EQ(refuser.asked[0].Count, 6u);
    }
    EXPECT_EQ(set, nullptr);
    // The whole list is compared, so the failure must log this one line and nothing else, with the
    // HRESULT in hexadecimal.
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxQuerySet: CreateQueryHeap failed (0x8007000E)"});

    // The same description now succeeds, so the earlier failure left nothing behind in the device
    // that blocks a new set.
    ASSERT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Ok);
    EXPECT_NE(static_cast<DxQuerySet*>(set)->Heap(), nullptr);
    device->DestroyQuerySet(&set);
}
