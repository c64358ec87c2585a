// The profiler overlay over the fixed profile source, drawn through the GUI draw context and the
// GPU vector surface on the CPU Vulkan driver with validation on, against a golden image.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "FakeProfileSource.h"
#include "Fonts/FontSet.h"
#include "Golden.h"
#include "Gui/DrawContext.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "GuiGpu/VGSurface.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr u32 kWidth = 640;
    constexpr u32 kHeight = 480;

    // Keeps only the messages that contain the error tag, one per line, so an empty result means
    // no error was reported. Messages without the tag are dropped and cannot fail the test.
    std::string Errors(const vktest::Messages& messages)
    {
        std::string errors;
        for (const std::string& text : messages.texts)
            if (text.find("[Vulkan ERROR]") != std::string::npos)
                errors += text + "\n";
        return errors;
    }

    // Members are destroyed in reverse order, so the overlay's and model's references go before
    // the source. The model is given a plain pointer to that source, so keep the source declared
    // first.
    struct Scene
    {
        profilertest::FakeProfileSource source;
        core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());
        core::Ref<profiler::ProfilerOverlay> overlay = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
    };

    // Callback for PrepareWith in the test below, which passes its Scene as the untyped user
    // pointer; any other type there would break the cast.
    void DrawOverlay(vg::VGContext& context, void* user)
    {
        Scene& scene = *static_cast<Scene*>(user);
        // A game-like backdrop the translucent panel sits over.
        context.FillRect(core::Rectangle(0, 0, f32(kWidth), f32(kHeight) * 0.5f), core::Color(0.25f, 0.45f, 0.7f, 1));
        // The lower half: with a height of 480 it starts at y = 240 and is 240 tall, meeting the
        // upper rectangle without a gap.
        context.FillRect(core::Rectangle(0, f32(kHeight) * 0.5f, f32(kWidth), f32(kHeight) * 0.5f),
                         core::Color(0.3f, 0.5f, 0.25f, 1));
        gui::DrawContext dc(&context, 1.0f);
        scene.overlay->DrawContent(&dc, gui::Rect{0, 0, f32(kWidth), f32(kHeight)});
    }

    TEST(ProfilerOverlayVulkan, FixedSourceMatchesTheGolden)
    {
#ifndef PROFILER_TEST_FONT
        GTEST_SKIP() << "DejaVu Sans is not installed";
#else
        if (!vktest::HaveLavapipe())
            GTEST_SKIP() << "the CPU Vulkan driver (mesa-vulkan-drivers) is not installed";
        vktest::Gpu gpu;
        ASSERT_TRUE(gpu.Open()) << gpu.messages.All();
        // Declared outside the inner block because the render system is given its address and must
        // be destroyed first.
        core::DirectoryFileSystem dataRoot{core::StringView(PROFILER_DATA_DIR)};
        {
            vg::VGRenderSystem system(core::DefaultAllocator());
            ASSERT_TRUE(system.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));

            std::ifstream file(PROFILER_TEST_FONT, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            fonts::TrueTypeFontSet fontSet;
            ASSERT_EQ(fontSet.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()),
                                          fonts::FontBakeSettings()),
                      core::ErrorCode::Ok);

            Scene scene;
            profilertest::FillFixedSource(scene.source);
            scene.overlay->SetSize({f32(kWidth), f32(kHeight)});
            // The style is copied, given the test font and set back, so its other fields keep the
            // overlay's own values.
            gui::TextStyle style = scene.overlay->GetTextStyle();
            style.font = fontSet.FindFont("DejaVu Sans", 11.0f);
            ASSERT_NE(style.font, nullptr);
            scene.overlay->SetTextStyle(style);
            scene.overlay->OnTextStyleChanged();
            // A second reference is handed over, so scene.model stays valid for the SetSource call
            // that follows.
            scene.overlay->SetModel(core::Ref<profiler::ProfilerViewModel>(scene.model));
            scene.model->SetSource(&scene.source);

            const rhi::TextureFormat format = rhi::TextureFormat::RGBA8UnormSrgb;
            rhi::TextureDesc targetDesc = rhi::TextureDesc::RenderTarget2D(format, kWidth, kHeight, 1, {});
            // Added to the render target usage because the image is copied back for the
            // comparison.
            targetDesc.usage |= rhi::TextureUsage::CopySrc;
            rhi::Texture* target = nullptr;
            rhi::TextureView* view = nullptr;
            ASSERT_TRUE(rhitesting::MakeTarget(gpu.device, targetDesc, target, view));
            // Outlives the surface's block, since the comparison runs after the surface and target
            // are gone.
            std::vector<u8> pixels;
            {
                vg::VGSurface surface(nullptr, gpu.device, 2, &fontSet, *system.Shaders());
                surface.BeginFrame();
                vg::VGTargetDesc desc;
                desc.width = kWidth;
                desc.height = kHeight;
                desc.colorFormat = static_cast<u32>(format);
                rhi::CommandEncoder* encoder = gpu.Begin();
                surface.UpdatePictures(encoder, 0);
                // Runs DrawOverlay with the scene. This takes the command encoder itself, so it
                // comes before the render pass begins; Record then needs only the pass encoder.
                vg::VGSurfaceFrame frame = surface.PrepareWith(&DrawOverlay, &scene, desc, encoder);
                ASSERT_NE(frame.renderer, nullptr);
                // Undefined lets the old contents be discarded, which is fine because the pass
                // clears the target.
                encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
                rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(rhitesting::ClearPass(view, 0.0f));
                surface.Record(encoderPass, frame);
                encoderPass->End();
                pixels = gpu.RunAndRead(encoder, target, kWidth, kHeight);
                // The device must be idle before the surface's destructor and DestroyTarget
                // release what the commands used.
                gpu.device->WaitIdle();
            }
            rhitesting::DestroyTarget(gpu.device, target, view);
            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden("Overlay", pixels, kWidth, kHeight, message)) << message;
        }
        // Checked after the inner block closes, so errors raised while the surface and render
        // system are torn down count too. The image check uses EXPECT, so a mismatch does not hide
        // these.
        EXPECT_EQ(Errors(gpu.messages), "");
#endif
    }
} // namespace
