// The vector renderer on the CPU Vulkan driver with validation on: the shader set over the data
// root, and frames of the draw context read back against the CPU rasteriser of the same list.
#include "GuiGpu/VGRenderer.h"
#include "GuiGpu/VGSurface.h"

#include "Assets/ImageBuffer.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Fonts/FontSet.h"
#include "Gui/BoxStyle.h"
#include "Gui/DrawContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Tweens.h"
#include "Gui/Widgets/Windows.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "Rasteriser.h"
#include "VkGpu.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace
{
    using namespace vg;

    // The drawing callbacks below place their shapes, and the tests their sampled pixels, in a 128
    // x 128 space, and the goldens drawn at the default size have it too. Changing it means
    // redoing all of these.
    constexpr u32 kSize = 128;

    // Joins the matching messages into one string, so a caller compares with "" and a failing test
    // prints the messages themselves.
    std::string NoErrors(const vktest::Messages& messages)
    {
        std::string errors;
        for (const std::string& text : messages.texts)
            if (text.find("[Vulkan ERROR]") != std::string::npos)
                errors += text + "\n";
        return errors;
    }

    // Validation's reports of a vertex program output or vertex attribute the next stage does not
    // read: every pipeline's stages and vertex layout must match.
    std::string Unconsumed(const vktest::Messages& messages)
    {
        std::string unmatched;
        for (const std::string& text : messages.texts)
            if (text.find("OutputNotConsumed") != std::string::npos)
                unmatched += text + "\n";
        return unmatched;
    }

    // Draws the context's list into a kSize x kSize target of the format, cleared to white.
    std::vector<u8> Render(vktest::Gpu& gpu, const VGShaderSet& shaders, const VGContext& context,
                           rhi::TextureFormat format, u32 outputFlag)
    {
        // The renderer is built for one format and output flag, so each call makes its own. It
        // lives to the end of the function, past the wait for the device below.
        VGRenderer renderer;
        VGMsaaConfig config;
        config.outputFlag = outputFlag;
        EXPECT_EQ(renderer.Init(gpu.device, shaders, format, 2, config), core::ErrorCode::Ok);
        rhi::Texture* target = gpu.MakeTexture(format, kSize, kSize, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc |
                                                   rhi::TextureUsage::Sampled);
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        rhi::TextureView* view = nullptr;
        EXPECT_EQ(gpu.device->CreateTextureView(target, viewDesc, &view), rhi::ErrorCode::Ok);
        // The frame slot is begun before Prepare fills it, and Prepare comes before the pass is
        // recorded, because the draw it returns is what DrawFullTarget replays inside the pass.
        renderer.BeginFrame(0);
        VGSurfaceDraw draw = renderer.Prepare(context, 0, kSize, kSize);
        EXPECT_TRUE(draw.valid);
        rhi::CommandEncoder* encoder = gpu.Begin();
        // The old contents do not matter, as the pass clears the target, so the transition starts
        // from Undefined. After the pass the texture moves to CopySrc, which the readback needs.
        encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        // White in the four channels, the same background the CPU rasteriser starts from. With
        // another clear colour each uncovered or translucent pixel would differ from the
        // reference.
        for (f32& c : pass.colorAttachments[0].clearColor)
            c = 1.0f;
        rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(pass);
        renderer.DrawFullTarget(encoderPass, f32(kSize), f32(kSize), 0, draw);
        encoderPass->End();
        encoder->textureBarrier(target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
        gpu.Run(encoder);
        std::vector<u8> bytes = gpu.ReadTexture(target, 0, kSize, kSize);
        // The view and the texture may be destroyed once the device has finished with them, and
        // the view goes before the texture it looks at.
        gpu.device->WaitIdle();
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        return bytes;
    }

    // Each channel within 3/255 on 99.5% of the pixels and within 40/255 on all.
    ::testing::AssertionResult Close(const std::vector<u8>& actual, const std::vector<u8>& expected)
    {
        // Equal sizes are checked first because the loop indexes both arrays by the first one's
        // length.
        if (actual.size() != expected.size())
            return ::testing::AssertionFailure() << "sizes differ";
        usize loose = 0;
        int worst = 0;
        for (usize p = 0; p + 3 < actual.size(); p += 4)
        {
            // A pixel counts by its worst channel, alpha included, so a pixel that is wrong in
            // several channels is one loose pixel.
            int most = 0;
            for (int c = 0; c < 4; ++c)
                most = std::max(most, std::abs(int(actual[p + c]) - int(expected[p + c])));
            worst = std::max(worst, most);
            loose += most > 3 ? 1 : 0;
        }
        usize pixels = actual.size() / 4;
        // Whole-number form of the 0.5% limit. At 128 x 128 there are 16384 pixels, so 81 loose
        // ones pass (81000 against 81920) and 82 fail. At 640 x 480 the limit is 1536. A single
        // pixel off by more than 40 fails either way.
        if (worst > 40 || loose * 1000 > pixels * 5)
            return ::testing::AssertionFailure() << loose << " pixels off by more than 3, worst " << worst;
        return ::testing::AssertionSuccess();
    }

    // Declared here because tests above the definition use it. The default sizes belong to this
    // declaration and cannot be repeated at the definition.
    void SavePng(const std::string& name, const std::vector<u8>& bytes, u32 width = kSize, u32 height = kSize);

    // Opens a device per test and makes the render system without initialising it; a test that
    // draws calls Init itself. The device member is declared first, so it is destroyed last.
    struct VulkanFixture : ::testing::Test
    {
        void SetUp() override
        {
            // A skip leaves SetUp at once and the test body does not run, but TearDown still does,
            // so it has to cope with a render system that was not created.
            if (!vktest::HaveLavapipe())
                GTEST_SKIP() << "the CPU Vulkan driver (mesa-vulkan-drivers) is not installed";
            ASSERT_TRUE(gpu.Open()) << gpu.messages.All();
            dataRoot = std::make_unique<core::DirectoryFileSystem>(core::StringView(VG_DATA_DIR));
            system = std::make_unique<VGRenderSystem>(core::DefaultAllocator());
        }
        void TearDown() override
        {
            // The render system goes first, so whatever validation reports while its modules are
            // destroyed is among the messages checked next. A test can therefore fail here even
            // though its own checks passed.
            system.reset();
            EXPECT_EQ(NoErrors(gpu.messages), "");
            EXPECT_EQ(Unconsumed(gpu.messages), "");
        }

        vktest::Gpu gpu;
        std::unique_ptr<core::DirectoryFileSystem> dataRoot;
        std::unique_ptr<VGRenderSystem> system;
    };

    TEST_F(VulkanFixture, RenderSystemFindsTheTwelveModulesOverTheDataRoot)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        // Walks the slots by index, so a failure names the program and stage that did not load
        // rather than just a number.
        for (u32 i = 0; i < kShaderCount; ++i)
            EXPECT_NE(system->Shaders()->modules[i], nullptr) << ShaderNameOf(i).program << " " << ShaderNameOf(i).stage;
    }

    TEST_F(VulkanFixture, AnEmptyDataRootGivesNoShaders)
    {
        // The directory may remain from an earlier run; creating it again does no harm. After the
        // failed Init the shader set can still be asked for, and it reports that it has no base
        // program.
        std::filesystem::path empty = std::filesystem::temp_directory_path() / "vg_empty_data_root";
        std::filesystem::create_directories(empty);
        core::DirectoryFileSystem root(core::StringView(empty.string().c_str()));
        VGRenderSystem other(core::DefaultAllocator());
        EXPECT_FALSE(other.Init(gpu.device, &root, shaders::ShaderHostMode::Auto));
        EXPECT_FALSE(other.Shaders()->HasBaseProgram());
    }

    // Kinds 0-3 and 5 with the box shader off, through both output modes, against the CPU rasteriser.
    void DrawFixture(VGContext& c)
    {
        const f32 radii[4] = {10, 10, 10, 10};
        // The fractional corner puts the edges between pixels, so antialiasing takes part in the
        // comparison. The box spans x 4.5 to 56.5 and y 6.25 to 46.25, which keeps the pixel
        // sampled later, (30, 26), well inside.
        c.FillRoundedRect(Rectangle(4.5f, 6.25f, 52, 40), radii, Color(0.9f, 0.2f, 0.1f, 1));
        c.FillCircle(Float2(96, 28), 22.5f, Color(0.2f, 0.6f, 0.3f, 0.8f));
        {
            // The axis runs from x 8 to 56 while the shape runs from 6 to 58, so 2 pixels on each
            // side lie beyond the first and last stops and test the colour past the ends.
            LinearGradientPaint paint(Float2(8, 0), Float2(56, 0));
            paint.AddStop(0.0f, Color(1, 0, 0, 1));
            paint.AddStop(0.5f, Color(1, 1, 0, 1));
            paint.AddStop(1.0f, Color(0, 0, 1, 1));
            VGPath path;
            AddRoundedRect(path, Rectangle(6, 60, 52, 30), radii);
            c.FillPathPaint(path.Finish(), paint, 0, true);
        }
        {
            // Centre and radius equal those of the circle being filled, so the last stop falls on
            // its rim.
            RadialGradientPaint paint(Float2(96, 76), 22);
            paint.AddStop(0.0f, Color(1, 1, 1, 1));
            paint.AddStop(1.0f, Color(0.1f, 0.1f, 0.5f, 1));
            VGPath path;
            AddCircle(path, Float2(96, 76), 22);
            c.FillPathPaint(path.Finish(), paint, 0, true);
        }
        {
            // The first stop is red and the last blue, so the sweep has a hard seam where it
            // closes on itself. That checks the start angle as well as the blending between stops.
            ConicGradientPaint paint(Float2(30, 108), 0.0f);
            paint.AddStop(0.0f, Color(1, 0, 0, 1));
            paint.AddStop(0.5f, Color(0, 1, 0, 1));
            paint.AddStop(1.0f, Color(0, 0, 1, 1));
            VGPath path;
            AddCircle(path, Float2(30, 108), 16);
            c.FillPathPaint(path.Finish(), paint, 0, true);
        }
        // Static because the list is read after this function has returned, by the rasteriser and
        // by the renderer, and it was given the image by address.
        static const assets::OwnedImageBuffer checker = [] {
            std::vector<u8> pixels(16 * 16 * 4);
            for (i32 i = 0; i < 256; ++i)
            {
                // Cells of 4 x 4 texels: i % 16 / 4 is the cell's column and i / 64 its row. Index
                // 4 gives 1 + 0, dark; index 68, one cell right and one down, gives 1 + 1, light.
                bool dark = ((i % 16) / 4 + (i / 64)) % 2 == 1;
                pixels[i * 4 + 0] = dark ? 40 : 230;
                pixels[i * 4 + 1] = dark ? 60 : 200;
                pixels[i * 4 + 2] = dark ? 160 : 40;
                pixels[i * 4 + 3] = 255;
            }
            return assets::OwnedImageBuffer(16, 16, assets::ImageFormat::RGBA8,
                                            core::Span<const u8>(pixels.data(), pixels.size()), 0);
        }();
        // A 16 x 16 image in a 16 x 16 rectangle at whole coordinates: texel centres meet pixel
        // centres, so filtering has nothing to blend and the texel bytes can be checked exactly.
        c.DrawImage(&checker, Rectangle(80, 104, 16, 16));
    }

    TEST_F(VulkanFixture, KindsZeroToFiveMatchTheCpuRasteriserInBothOutputModes)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        VGContext context;
        // There is no surface here to set the context's features from the programs it finds, so
        // the test turns the gradient shaders on by hand.
        context.SetGradientShaders(true);
        context.BeginFrame();
        DrawFixture(context);
        // Closes the open batch so that the list is complete before the reference and both GPU
        // renders read the same context.
        context.FlushBatch();
        vgtest::Rasteriser reference(kSize, kSize, Color(1, 1, 1, 1));
        reference.Draw(context);
        std::vector<u8> expected = reference.Bytes();

        // Output flag 1 goes with the plain format and 0 with the sRGB one. An sRGB target blends
        // in linear light, so edges and translucent shapes can differ between the two; the whole
        // picture is compared for the plain format, and both are checked where the colour is
        // opaque.
        std::vector<u8> encoded = Render(gpu, *system->Shaders(), context, rhi::TextureFormat::RGBA8Unorm, 1);
        std::vector<u8> srgb = Render(gpu, *system->Shaders(), context, rhi::TextureFormat::RGBA8UnormSrgb, 0);
        EXPECT_TRUE(Close(encoded, expected));
        if (::testing::Test::HasFailure())
            SavePng("fixture_unorm", encoded);
        // Opaque colours reach the target as their own bytes both ways: (0.9, 0.2, 0.1) inside the box.
        const usize at = (usize(26) * kSize + 30) * 4;
        for (const std::vector<u8>* bytes : {&encoded, &srgb})
        {
            EXPECT_NEAR((*bytes)[at + 0], 230, 1);
            EXPECT_NEAR((*bytes)[at + 1], 51, 1);
            EXPECT_NEAR((*bytes)[at + 2], 26, 1);
        }
        // The checker at one texel a pixel: its bytes as they are.
        const usize texel = (usize(105) * kSize + 81) * 4;
        EXPECT_NEAR(srgb[texel + 0], 230, 1);
        EXPECT_NEAR(encoded[texel + 2], 40, 1);
        if (::testing::Test::HasFailure())
            SavePng("fixture_srgb", srgb);
    }

    // Boxes (box program: rounded, bordered), shadows, a stencil-filled star and a nested clip path,
    // through the surface into a 4x multisampled target with stencil, resolved and read back.
    void DrawBoxes(VGContext& c, void*)
    {
        // Neighbouring corners, side widths and side colours differ, so values applied to the
        // wrong corner or side change the picture.
        const f32 radii[4] = {12, 4, 12, 4};
        const f32 widths[4] = {3, 6, 3, 6};
        const Color sides[4] = {Color(0.1f, 0.3f, 0.8f, 1), Color(0.8f, 0.2f, 0.2f, 1), Color(0.1f, 0.6f, 0.2f, 1),
                                Color(0.9f, 0.7f, 0.1f, 1)};
        // Drawn before its box, which then covers the middle of it. The shadow's rectangle sits 2
        // right of and 4 below the box, so it shows mostly along those edges.
        c.DrawBoxShadow(Rectangle(12, 12, 50, 36), radii, 8.0f, Color(0, 0, 0, 0.6f), false);
        c.DrawBox(Rectangle(10, 8, 50, 36), radii, Color(0.95f, 0.95f, 0.8f, 1), widths, sides);
        const f32 round[4] = {18, 18, 18, 18};
        const f32 thin[4] = {2, 2, 2, 2};
        const Color grey[4] = {Color(0.2f, 0.2f, 0.2f, 1), Color(0.2f, 0.2f, 0.2f, 1), Color(0.2f, 0.2f, 0.2f, 1),
                               Color(0.2f, 0.2f, 0.2f, 1)};
        c.DrawBox(Rectangle(72, 8, 48, 48), round, Color(0.3f, 0.5f, 0.9f, 0.8f), thin, grey);
        c.FillStar(Float2(34, 92), 28, 11, 5, Color(0.8f, 0.5f, 0.0f, 1));
        VGPath outer;
        AddCircle(outer, Float2(96, 92), 26);
        // Clip paths nest: the rounded rectangle narrows the circle that is already pushed. The
        // fill is larger than both, so the shape left visible comes from the clips alone, and each
        // push needs its pop.
        c.PushClipPath(outer.Finish());
        VGPath inner;
        AddRoundedRect(inner, Rectangle(80, 70, 60, 30), radii);
        c.PushClipPath(inner.Finish());
        c.FillRect(Rectangle(60, 60, 68, 68), Color(0.6f, 0.1f, 0.6f, 1));
        c.PopClipPath();
        c.PopClipPath();
    }

    ::testing::AssertionResult MatchesGpuGolden(const std::string& name, const std::vector<u8>& actual, u32 width = kSize,
                                                u32 height = kSize)
    {
        const std::string path = std::string(VG_GOLDEN_DIR) + "/" + name + ".png";
        const char* update = std::getenv("VG_UPDATE_GOLDENS");
        // With the variable set to exactly "1" the picture becomes the new golden and the check
        // succeeds without comparing anything, so such a run proves nothing about the rendering.
        if (update != nullptr && std::string(update) == "1")
        {
            std::filesystem::create_directories(VG_GOLDEN_DIR);
            stbi_write_png(path.c_str(), int(width), int(height), 4, actual.data(), int(width) * 4);
            return ::testing::AssertionSuccess();
        }
        int w = 0, h = 0, n = 0;
        // Asks for four channels whatever the file holds, so the bytes line up with the readback;
        // n receives the file's own channel count and is not used.
        u8* golden = stbi_load(path.c_str(), &w, &h, &n, 4);
        // A golden that cannot be loaded and one of another size end the same way: the loaded
        // pixels are freed if there are any, the actual picture is saved for viewing, and the test
        // fails.
        if (golden == nullptr || w != int(width) || h != int(height))
        {
            if (golden != nullptr)
                stbi_image_free(golden);
            SavePng(name, actual, width, height);
            return ::testing::AssertionFailure() << "no golden " << path << " (VG_UPDATE_GOLDENS=1 writes it)";
        }
        // Copied into a vector so that stb's buffer can be freed before the comparison.
        std::vector<u8> expected(golden, golden + usize(width) * height * 4);
        stbi_image_free(golden);
        ::testing::AssertionResult result = Close(actual, expected);
        if (!result)
            SavePng(name, actual, width, height);
        return result;
    }

#ifdef VG_TEST_FONT
    // DejaVu Sans into the set as "DejaVu Sans" (the family the demo documents name); false when it
    // cannot be read or added.
    bool AddTestFont(fonts::TrueTypeFontSet& set)
    {
        // A font file that does not open yields no bytes, which the emptiness test turns into
        // false before the set is asked to parse anything.
        std::ifstream file(VG_TEST_FONT, std::ios::binary);
        std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return !bytes.empty() && set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()),
                                                 fonts::FontBakeSettings()) == core::ErrorCode::Ok;
    }
#endif

    TEST_F(VulkanFixture, BoxesShadowsStencilAndClipPathsThroughTheSurfaceAt4x)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        VGMsaaTarget msaa;
        // Configure settles the stencil format and whether 4x is supported, so it comes before the
        // support check, and Create allocates the attachments after both.
        msaa.Configure(gpu.device, 4);
        ASSERT_TRUE(msaa.IsSupported());
        std::printf("stencil format %u\n", msaa.StencilFormat());
        ASSERT_TRUE(msaa.Create(rhi::TextureFormat::RGBA8UnormSrgb, kSize, kSize));
        // The single-sample texture the pass resolves into. It is the one read back, hence the
        // copy usage.
        rhi::Texture* resolved = gpu.MakeTexture(rhi::TextureFormat::RGBA8UnormSrgb, kSize, kSize, 1, 1,
                                                 rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc |
                                                     rhi::TextureUsage::Sampled);
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = rhi::TextureFormat::RGBA8UnormSrgb;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(gpu.device->CreateTextureView(resolved, viewDesc, &view), rhi::ErrorCode::Ok);
        {
            VGSurface surface(nullptr, gpu.device, 2, nullptr, *system->Shaders());
            surface.BeginFrame();
            VGTargetDesc target;
            target.width = target.height = kSize;
            target.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA8UnormSrgb);
            // The renderer's pipelines must agree with the attachments of the pass, so the stencil
            // format and sample count come from the same multisample target that describes the
            // pass below.
            VGMsaaConfig config = msaa.TargetConfig(0);
            target.stencilFormat = config.stencilFormat;
            target.sampleCount = config.sampleCount;
            rhi::CommandEncoder* encoder = gpu.Begin();
            // Picture updates and the preparation both take the encoder and may record work of
            // their own, such as layer passes, so they come before the surface's pass opens;
            // passes do not nest.
            surface.UpdatePictures(encoder, 0);
            VGSurfaceFrame frame = surface.PrepareWith(&DrawBoxes, nullptr, target, encoder);
            ASSERT_NE(frame.renderer, nullptr);
            EXPECT_TRUE(frame.renderer->HasStencilPipelines());
            encoder->textureBarrier(resolved, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            const f32 white[4] = {1, 1, 1, 1};
            // Describes a pass that draws into the multisampled attachments and resolves into the
            // view. It takes the encoder too, so it is called before the pass begins.
            rhi::RenderPassDesc passDesc = msaa.DescribePass(encoder, view, white, "VG test");
            rhi::RenderPassEncoder* pass = encoder->beginRenderPass(passDesc);
            surface.Record(pass, frame);
            pass->End();
            encoder->textureBarrier(resolved, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> bytes = gpu.ReadTexture(resolved, 0, kSize, kSize);
            EXPECT_TRUE(MatchesGpuGolden("boxes_msaa4", bytes));
        }
        // The surface has gone with the block above; the device is then idled before the view and
        // texture it drew into are destroyed.
        gpu.device->WaitIdle();
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&resolved);
    }

    // Draws through a surface with the frame's encoder (so layers render) into a kSize x kSize
    // RGBA8 sRGB target cleared to white: at 1x without stencil, or through a 4x multisampled
    // colour and stencil pair resolved into it.
    std::vector<u8> RenderThroughSurface(vktest::Gpu& gpu, const VGShaderSet& shaders, void (*draw)(VGContext&, void*),
                                         bool msaa4, fonts::FontSet* fontSet = nullptr, void* user = nullptr)
    {
        const rhi::TextureFormat format = rhi::TextureFormat::RGBA8UnormSrgb;
        rhi::TextureDesc targetDesc = rhi::TextureDesc::RenderTarget2D(format, kSize, kSize, 1, {});
        // The copy usage is added to the render target description because the picture is read
        // back from this texture.
        targetDesc.usage |= rhi::TextureUsage::CopySrc;
        rhi::Texture* target = nullptr;
        rhi::TextureView* view = nullptr;
        EXPECT_TRUE(rhitesting::MakeTarget(gpu.device, targetDesc, target, view));
        std::vector<u8> bytes;
        {
            // Left unconfigured at 1x. Declared before the surface, so that it outlives the
            // surface and the renderer built to match it.
            VGMsaaTarget multisampled;
            VGTargetDesc desc;
            desc.width = desc.height = kSize;
            desc.colorFormat = static_cast<u32>(format);
            if (msaa4)
            {
                multisampled.Configure(gpu.device, 4);
                EXPECT_TRUE(multisampled.Create(format, kSize, kSize));
                // Set just at 4x. Otherwise the description keeps its default stencil and sample
                // count, which is what makes the 1x pictures go without stencil fills and clip
                // shapes.
                desc.stencilFormat = multisampled.TargetConfig(0).stencilFormat;
                desc.sampleCount = 4;
            }
            VGSurface surface(nullptr, gpu.device, 2, fontSet, shaders);
            surface.BeginFrame();
            rhi::CommandEncoder* encoder = gpu.Begin();
            surface.UpdatePictures(encoder, 0);
            // The encoder passed here is what enables layers. The callback runs during this call
            // and its user pointer is needed no longer than the frame's preparation and recording.
            VGSurfaceFrame frame = surface.PrepareWith(draw, user, desc, encoder);
            EXPECT_NE(frame.renderer, nullptr);
            encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            const f32 white[4] = {1, 1, 1, 1};
            rhi::RenderPassDesc pass;
            // At 4x the view is the resolve destination, at 1x it is the colour attachment itself.
            // Both passes start from white.
            if (msaa4)
                pass = multisampled.DescribePass(encoder, view, white, "VG test");
            else
                pass = rhitesting::ClearPass(view, 1.0f);
            rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(pass);
            surface.Record(encoderPass, frame);
            encoderPass->End();
            bytes = gpu.RunAndRead(encoder, target, kSize, kSize);
            // Idles the device while the surface and the multisampled attachments are still alive,
            // since both are destroyed at the end of this block.
            gpu.device->WaitIdle();
        }
        rhitesting::DestroyTarget(gpu.device, target, view);
        return bytes;
    }

    // A layer blurred with sigma 3 at 80% opacity over stripes, and a rounded backdrop blur of
    // sigma 4 over a checker of bars: what lies under the rounded area shows blurred, the rest sharp.
    void DrawLayersAndBlur(VGContext& c, void*)
    {
        for (i32 i = 0; i < 8; ++i)
            c.FillRect(Rectangle(f32(i) * 16.0f, 0, 8, 64), Color(0.15f, 0.25f, 0.6f, 1));
        // What is drawn up to PopLayer goes into the layer, and opacity and blur act on the result
        // as a whole rather than on each shape.
        c.PushLayer(0.8f, 0, 3.0f, 1.0f, 1.0f);
        c.FillCircle(Float2(40, 32), 20, Color(0.9f, 0.3f, 0.1f, 1));
        c.FillRect(Rectangle(70, 14, 40, 36), Color(0.1f, 0.7f, 0.3f, 1));
        c.PopLayer();
        for (i32 i = 0; i < 8; ++i)
        {
            c.FillRect(Rectangle(0, 64 + f32(i) * 8.0f, 128, 4), Color(0.1f, 0.1f, 0.1f, 1));
            c.FillRect(Rectangle(f32(i) * 16.0f + 4.0f, 64, 4, 64), Color(0.8f, 0.1f, 0.5f, 1));
        }
        const f32 radii[4] = {12, 12, 12, 12};
        // Comes last because it blurs what is already under it; bars drawn after it would lie
        // sharp on top. It covers x 24 to 104 and y 76 to 116, which leaves sharp bars around it
        // for comparison.
        c.DrawBackdropBlur(Rectangle(24, 76, 80, 40), radii, 4.0f);
    }

    // The same boxes, star and nested clip paths at 1x without stencil: the star is filled without
    // the stencil, and each clip path narrows the clip to its bounds only.
    TEST_F(VulkanFixture, BoxesShadowsAndClipPathsWithoutStencilAt1xMatchTheirGolden)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        EXPECT_TRUE(MatchesGpuGolden("boxes", RenderThroughSurface(gpu, *system->Shaders(), &DrawBoxes, false)));
    }

    TEST_F(VulkanFixture, BlurredLayerAndBackdropBlurMatchTheirGoldensAt1xAnd4x)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        // The same drawing is held against a separate golden per sample count, as edges and the
        // resolve differ between them.
        EXPECT_TRUE(MatchesGpuGolden("layers_blur", RenderThroughSurface(gpu, *system->Shaders(), &DrawLayersAndBlur, false)));
        EXPECT_TRUE(
            MatchesGpuGolden("layers_blur_msaa4", RenderThroughSurface(gpu, *system->Shaders(), &DrawLayersAndBlur, true)));
    }

    // One frame of a picture scene through a surface that lives across frames.
    struct PictureScene
    {
        VGPictureCache* cache = nullptr;
        VectorPicture* icon = nullptr;
        VectorPicture* large = nullptr;
        const assets::ImageBuffer* rgb = nullptr;
        bool iconFromAtlas = false;
        bool largeBaked = false;
    };

    // The icon at 48 px from the atlas when baked, the large picture at 64 px from its own bake
    // when baked (both drawn as rendered, premultiplied images), else both as vectors; and a
    // three-channel image.
    void DrawPictureScene(VGContext& c, void* user)
    {
        PictureScene& scene = *static_cast<PictureScene*>(user);
        const Rectangle iconRect(8, 8, 48, 48);
        // The lookup is also the request: a miss makes the next frame's picture update bake this
        // size, so the callback draws vectors now and tries again in the next frame.
        VGAtlasPlace place = scene.cache->FindInAtlas(scene.icon, 48, 48, false);
        scene.iconFromAtlas = place.found;
        if (place.found)
            c.DrawRenderedImage(place.image, iconRect, Rectangle(place.x, place.y, place.width, place.height),
                                Color(1, 1, 1, 1));
        else
            c.DrawPicture(*scene.icon, iconRect);
        const Rectangle largeRect(60, 8, 64, 64);
        // The large picture has an image of its own, looked up by pixel size, and the source
        // rectangle below is therefore the whole 64 x 64 bake.
        const assets::ImageBuffer* baked = scene.cache->FindBaked(scene.large, 64, 64);
        scene.largeBaked = baked != nullptr;
        if (baked != nullptr)
            c.DrawRenderedImage(baked, largeRect, Rectangle(0, 0, 64, 64), Color(1, 1, 1, 1));
        else
            c.DrawPicture(*scene.large, largeRect);
        c.DrawImage(scene.rgb, Rectangle(8, 80, 32, 32));
    }

    // Keeps one surface and one target over several frames, so that pictures requested in one
    // frame can be found baked in the next. A surface made anew for each frame would start with an
    // empty cache.
    class SurfaceFrames
    {
    public:
        SurfaceFrames(vktest::Gpu& gpu, const VGShaderSet& shaders)
            : m_gpu(gpu), m_surface(nullptr, gpu.device, 2, nullptr, shaders)
        {
            m_target = gpu.MakeTexture(rhi::TextureFormat::RGBA8UnormSrgb, kSize, kSize, 1, 1,
                                       rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc |
                                           rhi::TextureUsage::Sampled);
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = rhi::TextureFormat::RGBA8UnormSrgb;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            viewDesc.mipLevelCount = 1;
            viewDesc.arrayLayerCount = 1;
            EXPECT_EQ(gpu.device->CreateTextureView(m_target, viewDesc, &m_view), rhi::ErrorCode::Ok);
        }
        ~SurfaceFrames()
        {
            // The device is idled before the view and texture go. The surface, a member, is
            // destroyed after this body has run.
            m_gpu.device->WaitIdle();
            m_gpu.device->DestroyTextureView(&m_view);
            m_gpu.device->DestroyTexture(&m_target);
        }

        VGSurface& Surface() { return m_surface; }

        // One whole frame: begin, update pictures, prepare, record, submit and read back.
        std::vector<u8> Frame(void (*draw)(VGContext&, void*), void* user, bool* baked = nullptr)
        {
            m_surface.BeginFrame();
            VGTargetDesc desc;
            desc.width = desc.height = kSize;
            desc.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA8UnormSrgb);
            desc.frameIndex = m_frame++;
            rhi::CommandEncoder* encoder = m_gpu.Begin();
            // Bakes what earlier frames asked for and tells whether it baked anything. It must run
            // before PrepareWith, whose callback can then already find the new images.
            const bool update = m_surface.UpdatePictures(encoder, desc.frameIndex);
            if (baked != nullptr)
                *baked = update;
            VGSurfaceFrame frame = m_surface.PrepareWith(draw, user, desc, encoder);
            // The target is reused, but each frame clears it, so starting from Undefined again
            // loses nothing.
            encoder->textureBarrier(m_target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            rhi::RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = m_view;
            for (f32& c : pass.colorAttachments[0].clearColor)
                c = 1.0f;
            rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(pass);
            m_surface.Record(encoderPass, frame);
            encoderPass->End();
            encoder->textureBarrier(m_target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
            m_gpu.Run(encoder);
            return m_gpu.ReadTexture(m_target, 0, kSize, kSize);
        }

    private:
        vktest::Gpu& m_gpu;
        VGSurface m_surface;
        rhi::Texture* m_target = nullptr;
        rhi::TextureView* m_view = nullptr;
        u32 m_frame = 0;
    };

    // A 24-unit view box drawn into 48 pixels, so vectors and bake are both scaled by 2 and must
    // agree at that scale, not just at the picture's own size.
    constexpr const char* kIconSvg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'>"
        "<circle cx='12' cy='12' r='10' fill='#3366cc'/>"
        "<path d='M6 13 L10 17 L18 7' fill='none' stroke='#ffcc00' stroke-width='2.5'/></svg>";
    // Drawn at its own size, 64 pixels. The translucent circle over the rounded rectangle makes
    // the bake carry blended colour.
    constexpr const char* kLargeSvg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64' viewBox='0 0 64 64'>"
        "<rect x='4' y='4' width='56' height='56' rx='10' fill='#228844'/>"
        "<circle cx='32' cy='32' r='16' fill='#ffffff' fill-opacity='0.7'/></svg>";

    // Vectors in the frame a picture is asked for; the next frame's update bakes it (the revision
    // moves once) and the same frame's drawing takes it from the atlas or its bake, looking the
    // same. The icon's holder drops it after the bake: the atlas keeps it drawing. A three-channel
    // image shows its own colours.
    TEST_F(VulkanFixture, PicturesAreDrawnAsVectorsThenFromTheirBakesAndLookTheSame)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        core::Result<core::Ref<VectorPicture>> iconParsed = ParseSvg(kIconSvg);
        core::Result<core::Ref<VectorPicture>> largeParsed = ParseSvg(kLargeSvg);
        // Both results are checked before their values are moved out; a document that does not
        // parse ends the test here.
        ASSERT_TRUE(iconParsed.HasValue() && largeParsed.HasValue());
        core::Ref<VectorPicture> icon = std::move(iconParsed.Value());
        core::Ref<VectorPicture> large = std::move(largeParsed.Value());
        // Two rows of two texels with three bytes each: red and green above, blue and yellow
        // below.
        const u8 rgbPixels[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
        assets::OwnedImageBuffer rgb(2, 2, assets::ImageFormat::RGB8, core::Span<const u8>(rgbPixels, 12), 0);
        SurfaceFrames frames(gpu, *system->Shaders());
        PictureScene scene;
        // The cache belongs to the surface inside frames, so the scene must not be drawn once that
        // object is gone.
        scene.cache = frames.Surface().PictureCache();
        ASSERT_NE(scene.cache, nullptr);
        scene.icon = icon.Get();
        scene.large = large.Get();
        scene.rgb = &rgb;

        bool baked = false;
        // First frame: nothing was asked for before it, so the update has nothing to bake, both
        // pictures are drawn as vectors, and their requests are noted.
        std::vector<u8> vectors = frames.Frame(&DrawPictureScene, &scene, &baked);
        EXPECT_FALSE(baked);
        EXPECT_FALSE(scene.iconFromAtlas);
        EXPECT_FALSE(scene.largeBaked);
        EXPECT_EQ(scene.cache->Revision(), 0u);
        EXPECT_TRUE(MatchesGpuGolden("pictures_vectors", vectors));

        icon = core::Ref<VectorPicture>(); // the holder lets go; the atlas entry keeps it
        // The scene still uses the raw icon pointer in this frame, although the test has given up
        // its reference. That works because the cache holds a reference of its own.
        std::vector<u8> fromBakes = frames.Frame(&DrawPictureScene, &scene, &baked);
        EXPECT_TRUE(baked);
        EXPECT_TRUE(scene.iconFromAtlas);
        EXPECT_TRUE(scene.largeBaked);
        // Two pictures were baked, into the atlas and into an image, yet the revision moves by
        // one: it counts updates that changed something, not pictures.
        EXPECT_EQ(scene.cache->Revision(), 1u);
        // Compared with the vectors of the first frame as well as with a golden, so a new golden
        // cannot hide a bake that looks different from its picture.
        EXPECT_TRUE(Close(fromBakes, vectors)) << "baked pictures look like their vectors";
        EXPECT_TRUE(MatchesGpuGolden("pictures_baked", fromBakes));

        // A third frame bakes nothing more.
        frames.Frame(&DrawPictureScene, &scene, &baked);
        // Both sizes are already baked, so the update has no work and the revision stays, which
        // users of the cache can take as a sign that nothing moved.
        EXPECT_FALSE(baked);
        EXPECT_EQ(scene.cache->Revision(), 1u);

        // The RGB8 image's texels: red top-left, blue bottom-left (16 px a texel, centres).
        const usize red = (usize(84) * kSize + 12) * 4;
        EXPECT_NEAR(fromBakes[red + 0], 255, 1);
        EXPECT_NEAR(fromBakes[red + 1], 0, 1);
        const usize blue = (usize(108) * kSize + 12) * 4;
        EXPECT_NEAR(fromBakes[blue + 2], 255, 1);
        EXPECT_NEAR(fromBakes[blue + 0], 0, 1);
    }

    void DrawTextLines(VGContext& c, void*)
    {
        // The fonts come from the text service of the surface, so a caller has to give the surface
        // a font set. The two sizes and the translucent last line exercise separate bakes and
        // blending.
        const TextFont* small = c.TextService()->DefaultFont(16.0f);
        const TextFont* large = c.TextService()->DefaultFont(32.0f);
        c.DrawText("Hello, GUI", small, Float2(6, 24), Color(0.1f, 0.1f, 0.1f, 1));
        c.DrawText("Vg 32", large, Float2(6, 70), Color(0.2f, 0.3f, 0.8f, 1));
        c.DrawText("ok", small, Float2(6, 110), Color(0.8f, 0.1f, 0.1f, 0.7f));
    }

    // Text in DejaVu Sans at 16 and 32 px through the surface's text service, at 1x.
    TEST_F(VulkanFixture, TextThroughTheSurfaceMatchesItsGolden)
    {
#ifndef VG_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        // Declared before the surface that is given its address, so it is still there when the
        // surface is destroyed.
        fonts::TrueTypeFontSet set;
        ASSERT_TRUE(AddTestFont(set));
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8UnormSrgb, kSize, kSize, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc |
                                                   rhi::TextureUsage::Sampled);
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = rhi::TextureFormat::RGBA8UnormSrgb;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(gpu.device->CreateTextureView(target, viewDesc, &view), rhi::ErrorCode::Ok);
        {
            VGSurface surface(nullptr, gpu.device, 2, &set, *system->Shaders());
            surface.BeginFrame();
            VGTargetDesc desc;
            desc.width = desc.height = kSize;
            desc.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA8UnormSrgb);
            // No encoder is passed, as the text uses no layers. The list is ready before the
            // command encoder is even opened.
            VGSurfaceFrame frame = surface.PrepareWith(&DrawTextLines, nullptr, desc, nullptr);
            ASSERT_NE(frame.renderer, nullptr);
            rhi::CommandEncoder* encoder = gpu.Begin();
            encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            rhi::RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = view;
            for (f32& c : pass.colorAttachments[0].clearColor)
                c = 1.0f;
            rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(pass);
            surface.Record(encoderPass, frame);
            encoderPass->End();
            encoder->textureBarrier(target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
            gpu.Run(encoder);
            EXPECT_TRUE(MatchesGpuGolden("text_dejavu", gpu.ReadTexture(target, 0, kSize, kSize)));
        }
        gpu.device->WaitIdle();
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
#endif
    }

    // The same text through a 4x multisampled colour and stencil pair, with the frame's encoder.
    TEST_F(VulkanFixture, TextThroughTheSurfaceAt4xMatchesItsGolden)
    {
#ifndef VG_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        fonts::TrueTypeFontSet set;
        ASSERT_TRUE(AddTestFont(set));
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        // The same callback as at 1x; the font set travels through the helper to the surface it
        // creates.
        EXPECT_TRUE(MatchesGpuGolden("text_dejavu_msaa4",
                                     RenderThroughSurface(gpu, *system->Shaders(), &DrawTextLines, true, &set)));
#endif
    }

    // Box styles through the box painter: a rounded solid border with an outer shadow, dashed and
    // dotted borders, an inset shadow, and linear, radial, conic and repeating gradient layers.
    gui::BackgroundLayer GradientLayer(u8 kind, f32 angle, bool repeating,
                                       std::initializer_list<std::pair<f32, Color>> stops)
    {
        // As used below, kind 0 is linear, 1 radial and 2 conic, with the angle in radians. Stops
        // are kept in the order given, so two stops at one offset make a hard edge.
        gui::BackgroundLayer layer;
        layer.gradientKind = kind;
        layer.angle = angle;
        layer.repeating = repeating ? 1 : 0;
        for (const auto& [offset, color] : stops)
        {
            GradientStop stop;
            stop.offset = offset;
            stop.color = color;
            layer.stops.PushBack(stop);
        }
        return layer;
    }

    gui::BoxStyle BorderedBox(const Color& background, f32 radius, u8 style, f32 width, const Color& color)
    {
        // Gives the four corners one radius and the four sides one style, width and colour. As
        // used below, style 0 is solid, 1 dashed and 2 dotted.
        gui::BoxStyle box(background, radius, radius, radius, radius);
        for (u32 i = 0; i < 4; ++i)
        {
            box.borderStyles[i] = style;
            box.borderColors[i] = color;
        }
        box.borderWidths.left = box.borderWidths.top = box.borderWidths.right = box.borderWidths.bottom = width;
        return box;
    }

    void DrawBordersAndGradients(VGContext& c, void*)
    {
        gui::DrawContext dc(&c, 1.0f);
        gui::BoxStyle rounded = BorderedBox(Color(0.95f, 0.92f, 0.8f, 1), 10, 0, 3, Color(0.1f, 0.2f, 0.6f, 1));
        // Moved right and down and blurred, so it shows beyond the box's right and bottom edges.
        // It belongs to the style, so the painter decides when to draw it relative to the
        // background.
        gui::BoxShadow outer;
        outer.offset = Float2(3, 4);
        outer.blur = 6;
        outer.color = Color(0, 0, 0, 0.55f);
        rounded.shadows.PushBack(outer);
        dc.DrawBox(rounded, Rectangle(6, 6, 52, 32), true);

        dc.DrawBox(BorderedBox(Color(1, 1, 1, 1), 8, 1, 3, Color(0.8f, 0.15f, 0.1f, 1)), Rectangle(68, 6, 54, 32), true);

        gui::BoxStyle dotted = BorderedBox(Color(0.85f, 0.95f, 0.85f, 1), 0, 2, 4, Color(0.1f, 0.5f, 0.2f, 1));
        gui::BoxShadow inset;
        // Unmoved and unspread: it darkens inwards from the box's edge.
        inset.blur = 6;
        inset.color = Color(0.1f, 0.1f, 0.3f, 0.7f);
        inset.inset = true;
        dotted.shadows.PushBack(inset);
        dc.DrawBox(dotted, Rectangle(6, 46, 52, 34), true);

        // A quarter turn in radians; the striped box further down uses an eighth of a turn,
        // 0.7853982.
        constexpr f32 kRight = 1.5707964f;
        gui::BoxStyle linear(Color(0, 0, 0, 0), 6, 6, 6, 6);
        linear.layers.PushBack(GradientLayer(0, kRight, false,
                                             {{0.0f, Color(1, 0, 0, 1)}, {0.5f, Color(1, 1, 0, 1)}, {1.0f, Color(0, 0, 1, 1)}}));
        dc.DrawBox(linear, Rectangle(68, 46, 54, 34), true);

        gui::BoxStyle radial(Color(0, 0, 0, 0), 4, 4, 4, 4);
        radial.layers.PushBack(GradientLayer(1, 0.0f, false, {{0.0f, Color(1, 1, 1, 1)}, {1.0f, Color(0.1f, 0.1f, 0.5f, 1)}}));
        dc.DrawBox(radial, Rectangle(6, 88, 36, 34), true);

        // A radius of 17 on a 34 x 34 box makes a full circle. The first and last stops are the
        // same red, so this sweep closes without a seam.
        gui::BoxStyle conic(Color(0, 0, 0, 0), 17, 17, 17, 17);
        conic.layers.PushBack(GradientLayer(
            2, 0.0f, false,
            {{0.0f, Color(1, 0, 0, 1)}, {0.33f, Color(0, 1, 0, 1)}, {0.67f, Color(0, 0, 1, 1)}, {1.0f, Color(1, 0, 0, 1)}}));
        dc.DrawBox(conic, Rectangle(46, 88, 34, 34), true);

        // One period is 0.2 of the gradient's length, half dark and half light. The two stops at
        // 0.1 and the wrap at 0.2 both change colour at once, so the stripes have crisp edges.
        gui::BoxStyle repeating(Color(0, 0, 0, 0), 0, 0, 0, 0);
        repeating.layers.PushBack(GradientLayer(0, 0.7853982f, true,
                                                {{0.0f, Color(0.2f, 0.2f, 0.2f, 1)},
                                                 {0.1f, Color(0.2f, 0.2f, 0.2f, 1)},
                                                 {0.1f, Color(0.9f, 0.8f, 0.3f, 1)},
                                                 {0.2f, Color(0.9f, 0.8f, 0.3f, 1)}}));
        dc.DrawBox(repeating, Rectangle(86, 88, 36, 34), true);
    }

    TEST_F(VulkanFixture, BordersAndGradientsThroughTheBoxPainterMatchTheirGoldensAt1xAnd4x)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        std::vector<u8> plain = RenderThroughSurface(gpu, *system->Shaders(), &DrawBordersAndGradients, false);
        // The square box's inset shadow leaves its middle as the background (0.85, 0.95, 0.85).
        const usize middle = (usize(64) * kSize + 33) * 4;
        EXPECT_NEAR(plain[middle + 0], 217, 3);
        EXPECT_NEAR(plain[middle + 1], 242, 3);
        EXPECT_NEAR(plain[middle + 2], 217, 3);
        EXPECT_TRUE(MatchesGpuGolden("borders_gradients", plain));
        EXPECT_TRUE(MatchesGpuGolden("borders_gradients_msaa4",
                                     RenderThroughSurface(gpu, *system->Shaders(), &DrawBordersAndGradients, true)));
    }

    // Inset shadows through the box painter that are moved, spread, crisp, rounded and moved past
    // the box: each darkens the strip its move uncovers and nothing outside its box.
    void DrawInsetShadows(VGContext& c, void*)
    {
        gui::DrawContext dc(&c, 1.0f);
        // Builds a pale box with one inset shadow; the arguments after the radius are the move in
        // x and y, the blur and the spread. The background's red is high, so a low red channel
        // marks shadow in the checks that follow.
        auto boxWith = [](f32 radius, f32 x, f32 y, f32 blur, f32 spread, const Color& color) {
            gui::BoxStyle box(Color(0.9f, 0.95f, 1.0f, 1), radius, radius, radius, radius);
            gui::BoxShadow shadow;
            shadow.offset = Float2(x, y);
            shadow.blur = blur;
            shadow.spread = spread;
            shadow.color = color;
            shadow.inset = true;
            box.shadows.PushBack(shadow);
            return box;
        };
        dc.DrawBox(boxWith(0, 8, 6, 6, 0, Color(0, 0, 0.2f, 0.8f)), Rectangle(8, 8, 52, 36), true);
        // Spread narrows the unshadowed hole on each side and the move shifts it: the right strip
        // is 3 + 6 = 9 wide and the bottom one 3 + 4 = 7, while left and top come out negative, so
        // no strip is uncovered there.
        dc.DrawBox(boxWith(12, -6, -4, 4, 3, Color(0.6f, 0.1f, 0.1f, 0.7f)), Rectangle(68, 8, 52, 36), true);
        dc.DrawBox(boxWith(0, 5, 5, 0, 0, Color(0.2f, 0.5f, 0.2f, 1)), Rectangle(8, 52, 52, 36), true);
        // A move of 70 on a box 52 wide pushes the hole out altogether, so the whole box is
        // shadowed.
        dc.DrawBox(boxWith(6, 70, 0, 4, 0, Color(0.1f, 0.1f, 0.1f, 0.6f)), Rectangle(68, 52, 52, 36), true);
        // Not moved, with a spread of 8: an even band runs along the four sides.
        dc.DrawBox(boxWith(0, 0, 0, 4, 8, Color(0.3f, 0.2f, 0.5f, 0.8f)), Rectangle(8, 96, 112, 26), true);
    }

    TEST_F(VulkanFixture, MovedInsetShadowsDarkenTheUncoveredStripAndStayInsideTheirBoxes)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        std::vector<u8> plain = RenderThroughSurface(gpu, *system->Shaders(), &DrawInsetShadows, false);
        // Reads the first byte of a pixel. Outside the boxes the white clear gives 255, so an
        // exact 255 proves that a shadow did not leak there.
        auto red = [&](u32 x, u32 y) { return int(plain[(usize(y) * kSize + x) * 4]); };
        // The first box's shadow is moved 8 right: its left strip is dark, the column right of the
        // box untouched; the box's middle far from the moved edge keeps the background.
        EXPECT_LT(red(10, 30), 140);
        // The box ends at x 60, so both columns are just outside it. Its hole starts 8 to the
        // right, at x 16, and x 40 in the last check is far enough from that edge to keep the
        // background, 0.9 * 255 = 229.5, less a little blur.
        EXPECT_EQ(red(61, 30), 255);
        EXPECT_EQ(red(64, 30), 255);
        EXPECT_GT(red(40, 30), 222);
        // The crisp shadow moved 5 down and right: a solid strip at the top and left edges.
        EXPECT_LT(red(30, 54), 140);
        // Both samples are 2 pixels inside an edge and so within the 5-pixel strips; the third, at
        // (40, 75), is past both strips, where a shadow without blur leaves the background as it
        // is.
        EXPECT_LT(red(10, 70), 140);
        EXPECT_GT(red(40, 75), 222);
        // A shadow moved past its box leaves all of it in shadow, still inside it.
        EXPECT_LT(red(94, 70), 200);
        // This box starts at x 68, so x 66 is outside it; the shadow that covers the box must be
        // cut at its edge.
        EXPECT_EQ(red(66, 70), 255);
        EXPECT_TRUE(MatchesGpuGolden("inset_shadows", plain));
        // With a stencil the rounded box's clip is its shape: the corner outside its rounding stays
        // clear (at 1x without one a clip path narrows to its bounds only).
        std::vector<u8> msaa = RenderThroughSurface(gpu, *system->Shaders(), &DrawInsetShadows, true);
        // Pixel (69, 9) lies in the corner of the box at (68, 8) with radius 12. Its centre is
        // about 14.8 from the corner's centre at (80, 20), so it is outside the rounding and must
        // still be white.
        EXPECT_EQ(int(msaa[(usize(9) * kSize + 69) * 4]), 255);
        EXPECT_LT(int(msaa[(usize(30) * kSize + 10) * 4]), 140);
        EXPECT_TRUE(MatchesGpuGolden("inset_shadows_msaa4", msaa));
    }

    // A distance-field face over a synthetic two-glyph atlas: 'O' a ring, 'X' a plus sign, each
    // in a 64 x 64 cell whose alpha is 0.5 on the edge and moves by one per distance range.
    class SyntheticFieldFace final : public FontFace
    {
    public:
        // The size is the height and width in pixels at which a whole 64-texel cell is drawn; the
        // same atlas serves each size.
        explicit SyntheticFieldFace(f32 size) : m_size(size) {}
        f32 AtlasWidth() const override { return 128.0f; }
        f32 AtlasHeight() const override { return 64.0f; }
        u8 IsDistanceField() const override { return 1; }
        f32 DistanceRange() const override { return kRange; }
        // Any other character has no glyph and gives -1, which GlyphQuadAt turns into an advance
        // without a quad.
        i32 GlyphIndex(u32 codepoint) const override { return codepoint == 'O' ? 0 : codepoint == 'X' ? 1 : -1; }
        bool GlyphQuadAt(i32 glyph, f32& penX, f32& penY, GlyphQuad& quad) const override
        {
            // The quad uses the pen position from before the advance. The pen moves even when the
            // glyph is missing, so unknown characters leave a gap: at size 20 each character takes
            // 22 pixels.
            const f32 x = penX;
            penX += m_size * 1.1f;
            if (glyph < 0 || glyph > 1)
                return false;
            // Each glyph has half of the atlas width: glyph 0 covers 0 to 0.5 and glyph 1 covers
            // 0.5 to 1. The quad stands on the pen's y and reaches up by the size.
            const f32 s = f32(glyph) * 0.5f;
            quad = {x, penY - m_size, x + m_size, penY, s, 0.0f, s + 0.5f, 1.0f};
            return true;
        }

        // Measured in atlas texels, and used both to encode the field and in what the face
        // reports, so the two cannot drift apart. Alpha runs from 0 at 4 texels outside the edge
        // to 1 at 4 inside.
        static constexpr f32 kRange = 8.0f;

        static assets::OwnedImageBuffer MakeAtlas()
        {
            // Colour stays white throughout; the loops below write just the alpha channel, which
            // holds the field.
            std::vector<u8> pixels(128 * 64 * 4, 255);
            for (i32 y = 0; y < 64; ++y)
                for (i32 x = 0; x < 128; ++x)
                {
                    // Position of the texel's centre measured from the middle of its own cell, so
                    // both glyphs are computed around (0, 0). The first texel of a cell is at
                    // -31.5.
                    const f32 px = f32(x % 64) + 0.5f - 32.0f;
                    const f32 py = f32(y) + 0.5f - 32.0f;
                    f32 inside = 0.0f; // signed distance, positive inside
                    if (x < 64)
                    {
                        const f32 r = std::sqrt(px * px + py * py);
                        // The ring lies between radii 13 and 24, and the nearer of its two edges
                        // counts. At r = 24 the distance is 0, so alpha is 0.5; at r = 18.5 it is
                        // 5.5, which clamps to 1.
                        inside = std::min(24.0f - r, r - 13.0f);
                    }
                    else
                    {
                        // The union of two bars 10 wide and 44 long (distance of each box, then max).
                        auto bar = [](f32 ax, f32 ay, f32 hx, f32 hy) {
                            // Signed distance to a box with half sizes hx and hy, negated so that
                            // inside is positive. At the centre of the upright bar dx is -5 and dy
                            // is -22, so the result is +5, the distance to the nearest side.
                            const f32 dx = std::fabs(ax) - hx, dy = std::fabs(ay) - hy;
                            const f32 outside = std::sqrt(std::max(dx, 0.0f) * std::max(dx, 0.0f) +
                                                          std::max(dy, 0.0f) * std::max(dy, 0.0f));
                            return -(outside + std::min(std::max(dx, dy), 0.0f));
                        };
                        inside = std::max(bar(px, py, 5.0f, 22.0f), bar(px, py, 22.0f, 5.0f));
                    }
                    // One texel inside the edge gives 0.5 + 1 / 8 = 0.625, stored as 159. Beyond 4
                    // texels the value clamps, so widened effects have no more than that much
                    // field to work with.
                    const f32 a = std::clamp(0.5f + inside / kRange, 0.0f, 1.0f);
                    pixels[(usize(y) * 128 + usize(x)) * 4 + 3] = u8(std::lround(a * 255.0f));
                }
            return assets::OwnedImageBuffer(128, 64, assets::ImageFormat::RGBA8,
                                            core::Span<const u8>(pixels.data(), pixels.size()), 0);
        }

    private:
        f32 m_size;
    };

    // Field glyphs small and large (minified and magnified atlas), translucent, and with an
    // outline and a glow widened from the same field.
    void DrawFieldGlyphs(VGContext& c, void*)
    {
        // Static for the same reason as the checker image: the finished list still refers to the
        // atlas when it is rendered.
        static const assets::OwnedImageBuffer atlas = SyntheticFieldFace::MakeAtlas();
        const SyntheticFieldFace small(20.0f), large(56.0f);
        c.DrawCodepoints("OX", &small, &atlas, Float2(6, 28), Color(0.1f, 0.1f, 0.1f, 1));
        c.DrawCodepoints("XO", &large, &atlas, Float2(4, 122), Color(0.2f, 0.3f, 0.8f, 1));
        c.DrawCodepoints("OX", &small, &atlas, Float2(6, 56), Color(0.8f, 0.1f, 0.1f, 0.6f));
        VGTextEffects effects;
        effects.outlineWidth = 2.0f;
        effects.outlineColor = Color(0.9f, 0.6f, 0.1f, 1);
        // Effects are state of the context and apply to the text drawn from here on. The next call
        // replaces the outline with the glow instead of adding to it, and the last call restores
        // the default so that nothing carries over.
        c.SetTextEffects(effects);
        c.DrawCodepoints("O", &small, &atlas, Float2(64, 28), Color(0.1f, 0.5f, 0.2f, 1));
        VGTextEffects glow;
        glow.glowRadius = 3.0f;
        glow.glowColor = Color(0.1f, 0.7f, 0.9f, 1);
        c.SetTextEffects(glow);
        c.DrawCodepoints("X", &small, &atlas, Float2(96, 28), Color(0.1f, 0.1f, 0.4f, 1));
        c.SetTextEffects(VGTextEffects());
    }

    TEST_F(VulkanFixture, DistanceFieldGlyphsFromASyntheticAtlasMatchTheirGoldensAt1xAnd4x)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        EXPECT_TRUE(
            MatchesGpuGolden("glyphs_distance_field", RenderThroughSurface(gpu, *system->Shaders(), &DrawFieldGlyphs, false)));
        EXPECT_TRUE(MatchesGpuGolden("glyphs_distance_field_msaa4",
                                     RenderThroughSurface(gpu, *system->Shaders(), &DrawFieldGlyphs, true)));
    }

    // A nine-slice frame from an SVG (sliced 16 of 48, drawn 20 wide: a 60 x 60 bake of its own,
    // bigger than an icon cell) through the box painter's border-image path, and a large SVG as a
    // background layer, which the painter always draws as vectors.
    constexpr const char* kFrameSvg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48' viewBox='0 0 48 48'>"
        "<rect x='3' y='3' width='42' height='42' rx='10' fill='#ffe9b0' stroke='#aa3300' stroke-width='6'/>"
        "<circle cx='10' cy='10' r='4' fill='#2255cc'/><circle cx='38' cy='10' r='4' fill='#2255cc'/>"
        "<circle cx='10' cy='38' r='4' fill='#2255cc'/><circle cx='38' cy='38' r='4' fill='#2255cc'/>"
        "<circle cx='24' cy='24' r='6' fill='#33aa55'/></svg>";
    // Straight, curved and self-crossing outlines, a stroke and a translucent fill in one picture.
    // It is 400 x 200 units and is drawn into 120 x 54, so it is also squeezed unevenly.
    constexpr const char* kSceneSvg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='200' viewBox='0 0 400 200'>"
        "<rect width='400' height='200' fill='#cfe8ff'/>"
        "<path d='M0 200 L90 80 L160 150 L250 40 L400 200 Z' fill='#557744'/>"
        "<path d='M250 40 L280 80 L230 70 Z' fill='#ffffff'/>"
        "<circle cx='340' cy='50' r='28' fill='#ffcc33'/>"
        "<path d='M20 180 Q120 140 220 175 T390 165' fill='none' stroke='#224488' stroke-width='8'/>"
        "<polygon points='60,30 70,55 97,55 75,70 83,95 60,80 37,95 45,70 23,55 50,55' fill='#cc3344' "
        "fill-opacity='0.8'/></svg>";

    // Holds real references, unlike PictureScene, so the pictures live as long as the scene. A
    // null cache is a valid state and means that the painter stays with vectors.
    struct SvgBoxScene
    {
        VGPictureCache* cache = nullptr;
        core::Ref<VectorPicture> frame;
        core::Ref<VectorPicture> scene;
    };

    void DrawSvgBoxes(VGContext& c, void* user)
    {
        SvgBoxScene& svg = *static_cast<SvgBoxScene*>(user);
        gui::DrawContext dc(&c, 1.0f);
        dc.SetPictureCache(svg.cache);
        gui::BoxStyle framed;
        framed.borderImage.picture = svg.frame;
        for (u32 i = 0; i < 4; ++i)
        {
            // Slices of 16 cut the 48-unit picture into equal thirds. Drawing them 20 wide scales
            // by 20 / 16 = 1.25, so the whole picture is needed at 48 * 1.25 = 60 pixels, the size
            // looked up in the baking test.
            framed.borderImage.slice[i] = 16.0f;
            framed.borderImage.width[i] = 20.0f;
        }
        framed.borderImage.fill = true;
        // The box is 120 wide, less two 20-pixel corners leaves 80, room for exactly four 20-pixel
        // edge pieces across.
        framed.borderImage.repeatX = static_cast<u8>(gui::BorderImageRepeat::Round);
        dc.DrawBox(framed, Rectangle(4, 4, 120, 60), true);
        gui::BoxStyle scenic(Color(0, 0, 0, 0), 0, 0, 0, 0);
        gui::BackgroundLayer layer;
        // Makes the painter read the layer's picture instead of its gradient fields. The layer is
        // moved into the style, so it must not be used afterwards.
        layer.isImage = 1;
        layer.picture = svg.scene;
        layer.sizeMode = static_cast<u8>(gui::BackgroundSizeMode::Stretch);
        scenic.layers.PushBack(std::move(layer));
        dc.DrawBox(scenic, Rectangle(4, 70, 120, 54), true);
    }

    // Frame 1 draws the frame picture as vectors and asks for its bake; frame 2 bakes it on its
    // own and draws the nine slices from the bake, looking like the vectors. The scene stays vectors.
    TEST_F(VulkanFixture, SvgBorderImageBakedOnItsOwnAndALargeSvgAsVectorsMatchTheirGoldens)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        core::Result<core::Ref<VectorPicture>> frameParsed = ParseSvg(kFrameSvg);
        core::Result<core::Ref<VectorPicture>> sceneParsed = ParseSvg(kSceneSvg);
        ASSERT_TRUE(frameParsed.HasValue() && sceneParsed.HasValue());
        SurfaceFrames frames(gpu, *system->Shaders());
        SvgBoxScene scene;
        scene.cache = frames.Surface().PictureCache();
        ASSERT_NE(scene.cache, nullptr);
        scene.frame = std::move(frameParsed.Value());
        scene.scene = std::move(sceneParsed.Value());

        bool baked = false;
        // The lookup made by the painter in this frame misses and leaves the request; the update
        // ran earlier in the same frame, so nothing has been baked yet.
        std::vector<u8> vectors = frames.Frame(&DrawSvgBoxes, &scene, &baked);
        EXPECT_FALSE(baked);
        EXPECT_EQ(scene.cache->Revision(), 0u);
        EXPECT_TRUE(MatchesGpuGolden("svg_border_vectors", vectors));

        std::vector<u8> fromBake = frames.Frame(&DrawSvgBoxes, &scene, &baked);
        EXPECT_TRUE(baked);
        // One update with work in it. The scene picture asks for no bake, and the frame picture's
        // is found below under its 60 x 60 size.
        EXPECT_EQ(scene.cache->Revision(), 1u);
        EXPECT_NE(scene.cache->FindBaked(scene.frame.Get(), 60, 60), nullptr);
        EXPECT_TRUE(Close(fromBake, vectors)) << "the baked frame looks like its vectors";
        EXPECT_TRUE(MatchesGpuGolden("svg_border_baked", fromBake));
    }

    // The same pictures as vectors at 4x with stencil (no picture cache: nothing is baked), their
    // paths filled through the stencil.
    TEST_F(VulkanFixture, SvgBorderImageAndALargeSvgAsVectorsAt4xMatchTheirGolden)
    {
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        core::Result<core::Ref<VectorPicture>> frameParsed = ParseSvg(kFrameSvg);
        core::Result<core::Ref<VectorPicture>> sceneParsed = ParseSvg(kSceneSvg);
        ASSERT_TRUE(frameParsed.HasValue() && sceneParsed.HasValue());
        SvgBoxScene scene;
        scene.frame = std::move(frameParsed.Value());
        scene.scene = std::move(sceneParsed.Value());
        // The cache in the scene stays null, so the painter cannot ask for a bake. The scene is
        // handed over as the user pointer, behind the unused font set argument.
        EXPECT_TRUE(MatchesGpuGolden("svg_border_vectors_msaa4",
                                     RenderThroughSurface(gpu, *system->Shaders(), &DrawSvgBoxes, true, nullptr, &scene)));
    }
} // namespace

namespace
{
    // ---- the Demo's GUI documents, styled, laid out and drawn through the surface ----

    // A root answering the test's font set.
    class DemoRoot final : public gui::SceneRoot
    {
    public:
        // The reference to the GUI is passed on to the base as an rvalue. The font set is held by
        // plain pointer, so the caller's set must outlive the root.
        DemoRoot(core::Ref<gui::Gui>&& gui, fonts::FontSet* fonts) : gui::SceneRoot(static_cast<core::Ref<gui::Gui>&&>(gui)), m_fonts(fonts) {}
        fonts::FontSet* GetFontSet() override { return m_fonts; }

    private:
        fonts::FontSet* m_fonts;
    };

    std::string ReadText(const std::string& path)
    {
        // A file that cannot be opened gives an empty string instead of an error, so a wrong path
        // shows up later, as a missing tree or an unstyled picture.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // A document of the Demo under Content/Gui with its sheet, in a 640 x 480 root on a fixed
    // frame clock; each Render styles, lays out and draws it into an RGBA8 sRGB target.
    class GuiDemo
    {
    public:
        static constexpr u32 kWidth = 640, kHeight = 480;

        GuiDemo(vktest::Gpu& gpu, const VGShaderSet& shaders, fonts::FontSet* fonts, const char* document)
            : m_gpu(gpu), m_surface(nullptr, gpu.device, 2, fonts, shaders)
        {
            // The element types must be known before the builder turns the names in the markup
            // into nodes.
            gui::RegisterGuiElementTypes();
            m_gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            // The root consumes the reference it is given, so it gets a copy and the demo keeps
            // its own for the clock, the store and the shutdown.
            core::Ref<gui::Gui> handed = m_gui;
            m_root = core::MakeRef<DemoRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed), fonts);
            m_root->SetViewportSize(f32(kWidth), f32(kHeight));
            m_gui->SetActiveRoot(m_root.Get());
            const std::string base = std::string(VG_SAMPLE_DIR) + "/Content/Gui/" + document;
            const std::string markup = ReadText(base + ".markup");
            const std::string sheet = ReadText(base + ".css");
            gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, fonts, gui::LengthContext{13.0f, 13.0f, 0, 0, 0, 0});
            // Set before Build so that what the parser finds ends up in the public list, which the
            // tests require to be empty.
            builder.SetProblems(&problems);
            // Bound values come from the GUI's store, as the game's documents' do.
            builder.SetDataContext(*m_gui->GetStoreRef());
            // A null result is not reported here: the tree is then left unattached and the test
            // must check built before it goes on.
            built = builder.Build(core::StringView(markup.data(), markup.size()));
            if (built)
                m_root->AddChild(built.Get());
            m_styles.SetFontSet(fonts);
            m_styles.SetThemeSheet(gui::StyleSheet::Parse(core::StringView(sheet.data(), sheet.size()), "demo", nullptr));
        }
        ~GuiDemo()
        {
            // The nodes are released before the root they were attached to, and the root before
            // the GUI it was created with.
            built.Reset();
            m_root.Reset();
            m_gui.Reset();
        }

        // Styles and steps the clock by whole frames of 1/60 s.
        void Settle(u32 frames)
        {
            for (u32 i = 0; i < frames; ++i)
            {
                // Style, clock and layout in this order, so that the layout pass measures with the
                // styles and animated values of the same frame. One step is 16666667 ns, so
                // Settle(30) advances the clock by half a second.
                m_styles.Update(*m_root);
                m_gui->Update(16666667);
                m_root->LayoutPass();
            }
        }

        gui::GuiContext* Context() { return m_root->GetContext(); }
        gui::SceneRoot* Root() { return m_root.Get(); }

        // Searches the tree with an explicit stack instead of recursion. Nodes that are not
        // widgets cannot match but their children are still visited. Children are popped last
        // first, so if two widgets shared an id the later sibling's side would win. Null when
        // nothing matches.
        gui::Node* Find(const char* id)
        {
            core::Array<gui::Node*> stack;
            stack.PushBack(m_root.Get());
            while (!stack.IsEmpty())
            {
                gui::Node* n = stack.Back();
                stack.PopBack();
                if (gui::UIWidget* w = core::Cast<gui::UIWidget>(static_cast<core::Object*>(n)); w != nullptr && w->GetId().View() == core::StringView(id))
                    return n;
                for (u64 i = 0; i < n->GetChildCount(); ++i)
                    stack.PushBack(n->GetChild(i));
            }
            return nullptr;
        }

        // Draws the tree as the last Settle left it; styling, clock and layout are not advanced
        // here, so Settle has to run after a change for it to show. The target is made per call
        // while the surface and its caches stay.
        std::vector<u8> Render()
        {
            const rhi::TextureFormat format = rhi::TextureFormat::RGBA8UnormSrgb;
            rhi::Texture* target = m_gpu.MakeTexture(format, kWidth, kHeight, 1, 1,
                                                     rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc |
                                                         rhi::TextureUsage::Sampled);
            rhi::TextureViewDesc viewDesc;
            viewDesc.format = format;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            viewDesc.mipLevelCount = 1;
            viewDesc.arrayLayerCount = 1;
            rhi::TextureView* view = nullptr;
            EXPECT_EQ(m_gpu.device->CreateTextureView(target, viewDesc, &view), rhi::ErrorCode::Ok);
            m_surface.BeginFrame();
            VGTargetDesc desc;
            desc.width = kWidth;
            desc.height = kHeight;
            desc.colorFormat = static_cast<u32>(format);
            desc.frameIndex = m_frame++;
            rhi::CommandEncoder* encoder = m_gpu.Begin();
            // The frame counter keeps growing, so it is folded into the two frame slots the
            // surface was created with.
            m_surface.UpdatePictures(encoder, desc.frameIndex % 2);
            VGSurfaceFrame frame = m_surface.Prepare(m_root.Get(), desc, encoder);
            EXPECT_NE(frame.renderer, nullptr);
            encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            rhi::RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = view;
            pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
            // The background is opaque black: the loop zeroes the four channels and the next
            // assignment puts alpha back to 1.
            for (f32& c : pass.colorAttachments[0].clearColor)
                c = 0.0f;
            pass.colorAttachments[0].clearColor[3] = 1.0f;
            rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(pass);
            m_surface.Record(encoderPass, frame);
            encoderPass->End();
            encoder->textureBarrier(target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
            m_gpu.Run(encoder);
            std::vector<u8> bytes = m_gpu.ReadTexture(target, 0, kWidth, kHeight);
            m_gpu.device->WaitIdle();
            m_gpu.device->DestroyTextureView(&view);
            m_gpu.device->DestroyTexture(&target);
            return bytes;
        }

        // Filled during construction. Both are public so that a test can check that the document
        // was built, and built cleanly, before it relies on any node.
        core::Array<gui::ParseProblem> problems;
        core::Ref<gui::Node> built;

    private:
        vktest::Gpu& m_gpu;
        VGSurface m_surface;
        core::Ref<gui::Gui> m_gui;
        core::Ref<DemoRoot> m_root;
        gui::StyleEngine m_styles;
        u32 m_frame = 0;
    };

    // One line per problem, and an empty string when there is none, so a comparison with "" prints
    // the problems when it fails.
    std::string ProblemText(const core::Array<gui::ParseProblem>& problems)
    {
        std::string text;
        for (const gui::ParseProblem& p : problems)
            text += std::to_string(p.line) + ": " + std::string(p.message.CStr(), p.message.Size()) + "\n";
        return text;
    }

    // The Demo's controls gallery, and the same with its message box open over it.
    TEST_F(VulkanFixture, GuiDemoRender)
    {
#ifndef VG_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        fonts::TrueTypeFontSet set;
        ASSERT_TRUE(AddTestFont(set));
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        GuiDemo demo(gpu, *system->Shaders(), &set, "Controls");
        ASSERT_TRUE(demo.built) << ProblemText(demo.problems);
        // Markup can yield a tree and still report problems, so both conditions are checked.
        EXPECT_EQ(ProblemText(demo.problems), "");
        demo.Settle(3);
        EXPECT_TRUE(MatchesGpuGolden("gui_controls", demo.Render(), GuiDemo::kWidth, GuiDemo::kHeight));

        gui::MessageBox* quit = core::Cast<gui::MessageBox>(static_cast<core::Object*>(demo.Find("quit")));
        ASSERT_NE(quit, nullptr);
        EXPECT_FALSE(quit->IsDisplayed()) << "hidden until shown";
        ASSERT_TRUE(quit->Show());
        // Half a second of frames, so that the message box is styled and laid out and has time to
        // finish opening before it is drawn.
        demo.Settle(30);
        EXPECT_TRUE(MatchesGpuGolden("gui_controls_message", demo.Render(), GuiDemo::kWidth, GuiDemo::kHeight));

        // The panels gallery; then with toasts posted; then with the focus order and redraw
        // flashes drawn over it.
        GuiDemo panels(gpu, *system->Shaders(), &set, "Panels");
        ASSERT_TRUE(panels.built) << ProblemText(panels.problems);
        EXPECT_EQ(ProblemText(panels.problems), "");
        panels.Settle(3);
        EXPECT_TRUE(MatchesGpuGolden("gui_panels", panels.Render(), GuiDemo::kWidth, GuiDemo::kHeight));
        gui::ToastHost* toasts = core::Cast<gui::ToastHost>(static_cast<core::Object*>(panels.Find("toasts")));
        ASSERT_NE(toasts, nullptr);
        const struct
        {
            const char* title;
            const char* message;
            gui::ToastSeverity severity;
        } posts[] = {{"Saved", "All changes are on disk", gui::ToastSeverity::Success},
                     {"", "Shaders recompiled", gui::ToastSeverity::Info},
                     {"Low memory", "Textures are streamed at half size", gui::ToastSeverity::Warning}};
        for (const auto& post : posts)
        {
            gui::ToastRequest request;
            request.title = core::WideString(post.title);
            request.message = core::WideString(post.message);
            request.severity = post.severity;
            // A duration of 0 does not expire the toast at once: after half a second the test
            // still counts all three as shown, which keeps the golden independent of a timeout.
            request.duration = 0.0f;
            toasts->Post(request);
        }
        panels.Settle(30);
        EXPECT_EQ(toasts->GetShownCount(), 3);
        EXPECT_TRUE(MatchesGpuGolden("gui_panels_toasts", panels.Render(), GuiDemo::kWidth, GuiDemo::kHeight));
        // The toasts get another half second to leave, so that the overlay golden shows the
        // gallery without them.
        toasts->DismissAll();
        panels.Settle(30);
        // Flags are chosen by position: indices 5 and 8 are on, which gives the two overlays named
        // above. One frame is then enough for them to be drawn over the settled panels.
        const bool overlays[9] = {false, false, false, false, false, true, false, false, true};
        panels.Root()->SetDebugFlags(overlays);
        panels.Settle(1);
        EXPECT_TRUE(MatchesGpuGolden("gui_panels_overlays", panels.Render(), GuiDemo::kWidth, GuiDemo::kHeight));
#endif
    }

    // The Demo's lists gallery with a level chosen, the difficulty's drop-down list open and the
    // loading bar half way through its one-second tween.
    TEST_F(VulkanFixture, GuiListsDemoRender)
    {
#ifndef VG_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        fonts::TrueTypeFontSet set;
        ASSERT_TRUE(AddTestFont(set));
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        GuiDemo demo(gpu, *system->Shaders(), &set, "Lists");
        ASSERT_TRUE(demo.built) << ProblemText(demo.problems);
        EXPECT_EQ(ProblemText(demo.problems), "");
        demo.Settle(3);
        gui::ListBox* levels = core::Cast<gui::ListBox>(static_cast<core::Object*>(demo.Find("levels")));
        gui::ComboBox* difficulty = core::Cast<gui::ComboBox>(static_cast<core::Object*>(demo.Find("difficulty")));
        gui::ProgressBar* loading = core::Cast<gui::ProgressBar>(static_cast<core::Object*>(demo.Find("loading")));
        ASSERT_NE(levels, nullptr);
        ASSERT_NE(difficulty, nullptr);
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(levels->GetItemCount(), 6);
        // The choice comes from the document, before the test touches anything, and the opened
        // drop-down list must later show the same index.
        EXPECT_EQ(difficulty->GetSelectedUntracked(), 1);
        levels->SetSelectedIndex(2);
        difficulty->OpenPopup();
        ASSERT_TRUE(difficulty->IsPopupOpen());
        // The value to reach is given as text, as markup would give it, and the time in seconds.
        ASSERT_TRUE(gui::StartTween(*loading, "value", "1", 1.0f, "linear"));
        // 30 steps of 1/60 s reach the middle of the linear tween, so 0.5 is expected. The
        // tolerance of 0.02 is a little over one step, 0.0167, so being a frame early or late
        // still passes.
        demo.Settle(30);
        EXPECT_NEAR(loading->GetValueUntracked(), 0.5, 0.02) << "half a second into the tween";
        EXPECT_EQ(difficulty->GetPopupList()->GetSelectedIndex(), 1);
        EXPECT_TRUE(MatchesGpuGolden("gui_lists", demo.Render(), GuiDemo::kWidth, GuiDemo::kHeight));
#endif
    }

    // The Demo's collections gallery after scripted scrolling and selection: the inventory list
    // scrolled to its thirteenth row with two rows selected, a template row chosen in the quests
    // list, a cell of the grid selected, the table sorted by a column and a tree row opened.
    TEST_F(VulkanFixture, GuiCollectionsDemoRender)
    {
#ifndef VG_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        fonts::TrueTypeFontSet set;
        ASSERT_TRUE(AddTestFont(set));
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        GuiDemo demo(gpu, *system->Shaders(), &set, "Collections");
        ASSERT_TRUE(demo.built) << ProblemText(demo.problems);
        EXPECT_EQ(ProblemText(demo.problems), "");
        demo.Settle(3);
        gui::ListView* inventory = core::Cast<gui::ListView>(static_cast<core::Object*>(demo.Find("inventory")));
        gui::ListView* quests = core::Cast<gui::ListView>(static_cast<core::Object*>(demo.Find("quests")));
        gui::ListView* icons = core::Cast<gui::ListView>(static_cast<core::Object*>(demo.Find("icons")));
        ASSERT_NE(inventory, nullptr);
        ASSERT_NE(quests, nullptr);
        ASSERT_NE(icons, nullptr);
        // Facts about the document which the steps below depend on: row 16 must exist, and cell 4
        // is the middle one of the second line when there are three columns.
        EXPECT_EQ(inventory->GetRowCount(), 30);
        EXPECT_EQ(quests->GetTemplateCount(), 1);
        EXPECT_EQ(icons->GetColumnsPerRow(), 3);
        inventory->ScrollToRow(12, gui::ScrollAlign::Top);
        // SelectOnly replaces the selection and ToggleSelected adds to it, so the order matters:
        // reversed, row 16 alone would not survive next to 14.
        inventory->SelectOnly(14);
        inventory->ToggleSelected(16);
        quests->SelectOnly(2);
        icons->SelectOnly(4);
        // The heroes sorted by level (equal levels keep their order), the fourth selected; the
        // mountains opened and their pass selected.
        gui::TableView* heroes = core::Cast<gui::TableView>(static_cast<core::Object*>(demo.Find("heroes")));
        gui::TreeView* world = core::Cast<gui::TreeView>(static_cast<core::Object*>(demo.Find("world")));
        ASSERT_NE(heroes, nullptr);
        ASSERT_NE(world, nullptr);
        EXPECT_EQ(heroes->GetRowCount(), 5);
        EXPECT_EQ(world->GetRowCount(), 5);
        // The table's box holds its header and four rows whole, the tree's its five rows.
        const gui::Rect table = heroes->GetContentRect();
        const gui::Rect fourth = heroes->GetRowRect(3);
        EXPECT_GT(fourth.height, 0.0f);
        EXPECT_LE(fourth.y + fourth.height, table.y + table.height) << "the table cuts its fourth row";
        const gui::Rect tree = world->GetContentRect();
        const gui::Rect fifth = world->GetRowRect(4);
        EXPECT_LE(fifth.y + fifth.height, tree.y + tree.height) << "the tree cuts its fifth row";
        // Sorting comes before the selection, and a first click on the header sorts ascending, as
        // checked below.
        heroes->OnHeaderClick(1);
        heroes->SelectOnly(3);
        // Expanding row 3 puts its child at row 4 and moves the old fifth row down, so row 4 is
        // "Pass" from here on. Selecting it before the expansion would name a different row.
        world->ExpandItem(3);
        world->SelectOnly(4);
        demo.Settle(3);
        EXPECT_EQ(heroes->GetSortOrder(), gui::SortOrder::Ascending);
        EXPECT_EQ(core::WideString(world->GetRowText(4)).View(), core::StringView("Pass"));
        // Rows are 24 pixels high, so showing row 12 at the top means an offset of 288. The first
        // active row is 11, so the list keeps one row ready above the visible ones.
        EXPECT_EQ(inventory->GetScrollOffset().y, 12 * 24.0f);
        EXPECT_EQ(inventory->GetActiveRows()[0]->GetRow(), 11);
        EXPECT_TRUE(MatchesGpuGolden("gui_collections", demo.Render(), GuiDemo::kWidth, GuiDemo::kHeight));
#endif
    }

    // The Demo's text entry gallery with a composition under way in the name field, then with a
    // menu chain opened from the keyboard: F10 focuses the bar's first button, "menu.down" opens
    // its menu, "menu.right" moves to the next menu.
    TEST_F(VulkanFixture, GuiDemoRenderTextEntry)
    {
#ifndef VG_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        fonts::TrueTypeFontSet set;
        ASSERT_TRUE(AddTestFont(set));
        ASSERT_TRUE(system->Init(gpu.device, dataRoot.get(), shaders::ShaderHostMode::Development));
        GuiDemo demo(gpu, *system->Shaders(), &set, "TextEntry");
        ASSERT_TRUE(demo.built) << ProblemText(demo.problems);
        EXPECT_EQ(ProblemText(demo.problems), "");
        demo.Settle(3);
        gui::TextField* name = core::Cast<gui::TextField>(static_cast<core::Object*>(demo.Find("name")));
        ASSERT_NE(name, nullptr);
        // The composition goes to the focused field, so focus comes first, and the selection is
        // set before the composition starts.
        demo.Context()->SetFocus(name);
        name->GetState().SetSelection(4, 12);
        demo.Context()->Composition("Byron", 3);
        demo.Settle(2);
        EXPECT_TRUE(name->IsComposing());
        EXPECT_TRUE(MatchesGpuGolden("gui_textentry_composition", demo.Render(), GuiDemo::kWidth, GuiDemo::kHeight));

        // Ends the composition with empty text, so that the keys that follow act on the menu and
        // not on unfinished input.
        demo.Context()->Composition("", 0);
        // The function keys are numbered in sequence, so F10 is nine after F1.
        constexpr u32 kF10 = gui::GuiKey::kF1 + 9, kDown = 15, kRight = 13;
        // Each key is pressed and released before the next one, with no frame in between, so the
        // menus have to react to the events themselves and not wait for an update.
        for (u32 key : {kF10, kDown, kRight})
        {
            demo.Context()->KeyDown(key, 0);
            demo.Context()->KeyUp(key, 0);
        }
        demo.Settle(2);
        gui::MenuBar* bar = core::Cast<gui::MenuBar>(static_cast<core::Object*>(demo.Find("menubar")));
        ASSERT_NE(bar, nullptr);
        // Checks that the right key moved on from the first menu to the second; if the menus had
        // not opened, the golden alone would say less about which step failed.
        ASSERT_EQ(bar->GetOpenMenu(), bar->GetMenu(1)) << "the Edit menu is open";
        EXPECT_TRUE(bar->GetMenu(1)->GetRow(0)->IsFocused()) << "with its first row highlighted";
        EXPECT_TRUE(MatchesGpuGolden("gui_textentry_menus", demo.Render(), GuiDemo::kWidth, GuiDemo::kHeight));
#endif
    }

    void SavePng(const std::string& name, const std::vector<u8>& bytes, u32 width, u32 height)
    {
        // A relative path, so the picture lands in the working directory of the test run, next to
        // no golden, and a later failure under the same name overwrites it.
        std::string path = std::string(name) + ".actual.png";
        // The last argument is the row stride, four bytes a pixel without padding, which is how
        // the readback delivers its rows.
        stbi_write_png(path.c_str(), int(width), int(height), 4, bytes.data(), int(width) * 4);
        std::printf("saved %s\n", path.c_str());
    }
} // namespace
