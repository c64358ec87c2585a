// The GUI surface on the recording device: one renderer per target configuration, one frame start
// per renderer and surface frame, texture bindings replayed into new renderers.
#include "GuiGpu/VGSurface.h"

#include "FakeCommands.h"
#include "RecordingBackend.h"

#include "Assets/ImageBuffer.h"
#include "Core/RefCounted.h"
#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"
#include "Gui/GuiCanvas.h"
#include "Gui/Node.h"

#include <gtest/gtest.h>

namespace
{
    using namespace vg;

    // Each test gets its own recorder, backend, device and full shader set. The surfaces are
    // locals of the test bodies, so they are gone before the destructor takes down the modules and
    // the device they were built on.
    class VGSurfaceTest : public ::testing::Test
    {
    protected:
        VGSurfaceTest()
        {
            backend = new rhitest::RecBackend(&recorder);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
            // Fills each module slot, so a surface built from this set has its programs; a test
            // that wants a feature off nulls slots in a copy.
            for (u32 i = 0; i < kShaderCount; ++i)
            {
                rhi::ShaderModuleDesc desc;
                desc.entryPoint = "main";
                device->CreateShaderModule(desc, &shaders.modules[i]);
            }
        }
        ~VGSurfaceTest() override
        {
            // Children go before their parents: modules, then the device, then the backend. The
            // loop takes each pointer by reference because DestroyShaderModule wants its address.
            for (rhi::ShaderModule*& module : shaders.modules)
                device->DestroyShaderModule(&module);
            device->destroy();
            backend->destroy();
        }

        // Has the signature PrepareWith expects of a draw callback and ignores the user pointer.
        // The square spans 2 to 10 on both axes, inside the 16 x 16 targets used here.
        static void Square(VGContext& context, void*) { context.FillRect(Rectangle(2, 2, 8, 8), Color(0, 0, 1, 1)); }

        rhitest::Recorder recorder;
        rhitest::RecBackend* backend = nullptr;
        rhi::Device* device = nullptr;
        VGShaderSet shaders;
    };

    TEST_F(VGSurfaceTest, RenderersAreKeyedByTargetConfigurationAndBeginOnceAFrame)
    {
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        // The renderers column is a running total within one surface. Rows 1 and 2 share a
        // configuration (1), a new output flag adds one (2), another colour format adds one (3),
        // stencil with 4 samples adds one (4), and the repeat of that row adds none.
        struct Case
        {
            u32 colorFormat, stencilFormat, sampleCount;
            u8 outputFlag;
            usize renderers;
        } cases[] = {
            {19, 0, 1, 0, 1}, {19, 0, 1, 0, 1}, {19, 0, 1, 1, 2}, {18, 0, 1, 1, 3}, {19, 42, 4, 0, 4}, {19, 42, 4, 0, 4},
        };
        surface.BeginFrame();
        for (const Case& c : cases)
        {
            VGTargetDesc target;
            target.width = target.height = 16;
            target.colorFormat = c.colorFormat;
            target.stencilFormat = c.stencilFormat;
            target.sampleCount = c.sampleCount;
            target.outputFlag = c.outputFlag;
            VGSurfaceFrame frame = surface.PrepareWith(&Square, nullptr, target, nullptr);
            EXPECT_NE(frame.renderer, nullptr);
            EXPECT_TRUE(frame.draw.valid);
            EXPECT_EQ(surface.RendererCount(), c.renderers);
        }
        // A third list through the first renderer in this frame takes the third uniform slot; the next frame starts over.
        VGTargetDesc target;
        target.width = target.height = 16;
        target.colorFormat = 19;
        VGSurfaceFrame again = surface.PrepareWith(&Square, nullptr, target, nullptr);
        // Rows 1 and 2 of the table used this renderer and took offsets 0 and 256, so the third
        // list lands at 2 * 256 = 512.
        EXPECT_EQ(again.draw.uniformOffset, 512u);
        surface.BeginFrame();
        VGSurfaceFrame next = surface.PrepareWith(&Square, nullptr, target, nullptr);
        EXPECT_EQ(next.draw.uniformOffset, 0u);
    }

    TEST_F(VGSurfaceTest, EmptyTargetsAndListsRecordNothing)
    {
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        surface.BeginFrame();
        VGTargetDesc target;
        // The target has no size yet, so the frame comes back without a renderer although there is
        // something to draw.
        EXPECT_EQ(surface.PrepareWith(&Square, nullptr, target, nullptr).renderer, nullptr);
        target.width = target.height = 16;
        EXPECT_EQ(surface.PrepareWith(nullptr, nullptr, target, nullptr).renderer, nullptr);
        VGShaderSet none;
        // With a sized target and a real callback, the empty shader set is the one thing left that
        // can stop the frame.
        VGSurface blind(nullptr, device, 2, nullptr, none);
        EXPECT_FALSE(blind.HasBaseProgram());
        EXPECT_EQ(blind.PrepareWith(&Square, nullptr, target, nullptr).renderer, nullptr);
    }

    TEST_F(VGSurfaceTest, MissingProgramsTurnTheirFeaturesOff)
    {
        // The first column is the slot to null, and kShaderCount stands for none, which the bounds
        // check below relies on. Losing either box stage turns boxes off, and losing the conic
        // fragment turns the gradient shaders off while boxes stay.
        struct Case
        {
            u32 missing;
            bool box, gradients;
        } cases[] = {{kBoxFragment, false, true}, {kBoxVertex, false, true}, {kConicFragment, true, false},
                     {kShaderCount, true, true}};
        for (const Case& c : cases)
        {
            // A copy, because the fixture's set must stay whole for the later rows and for the
            // destructor that destroys its modules.
            VGShaderSet set = shaders;
            if (c.missing < kShaderCount)
                set.modules[c.missing] = nullptr;
            VGSurface surface(nullptr, device, 2, nullptr, set);
            EXPECT_EQ(surface.Context().boxShader, c.box) << c.missing;
            EXPECT_EQ(surface.Context().gradientShaders, c.gradients) << c.missing;
            // The recorder is shared by the rows, so clearing here leaves just the pipelines built
            // for this row's surface to be searched below.
            recorder.pipelines.clear();
            surface.BeginFrame();
            VGTargetDesc target;
            target.width = target.height = 16;
            target.stencilFormat = static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8);
            target.sampleCount = 4;
            ASSERT_NE(surface.PrepareWith(&Square, nullptr, target, nullptr).renderer, nullptr);
            bool boxPipeline = false;
            // The box pipeline is recognised by the 136-byte stride of its first vertex buffer.
            // The empty test comes first because a pipeline may have no vertex buffer to index.
            for (const rhitest::RecordedPipeline& p : recorder.pipelines)
                boxPipeline = boxPipeline || (!p.vertexBuffers.empty() && p.vertexBuffers[0].stride == 136);
            EXPECT_EQ(boxPipeline, c.box) << c.missing;
        }
    }

    TEST_F(VGSurfaceTest, TextureBindingsReachEveryRendererAndNewOnes)
    {
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        const u8 pixel[4] = {1, 2, 3, 4};
        assets::OwnedImageBuffer image(1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(pixel, 4), 0);
        rhi::Texture* texture = nullptr;
        rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 4, 4, 1, "gui texture");
        ASSERT_EQ(device->CreateTexture(desc, &texture), rhi::ErrorCode::Ok);
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(texture, rhi::TextureViewDesc(), &view), rhi::ErrorCode::Ok);
        surface.BeginFrame();
        VGTargetDesc target;
        target.width = target.height = 16;
        // One renderer is made before SetTexture and one after it, so the test covers both handing
        // a binding to a live renderer and replaying it into a new one.
        VGSurfaceFrame first = surface.PrepareWith(&Square, nullptr, target, nullptr);
        surface.SetTexture(&image, view);
        EXPECT_EQ(first.renderer->CachedTextureCount(), 2u); // the white image and the binding
        target.outputFlag = 1;
        VGSurfaceFrame second = surface.PrepareWith(&Square, nullptr, target, nullptr);
        EXPECT_EQ(second.renderer->CachedTextureCount(), 2u);
        int uploads = recorder.Count("Batch::writeTexture");
        EXPECT_EQ(uploads, 2); // the white image once per renderer, never the bound image
        // The result counts the bindings left on the surface, here none. Each renderer then holds
        // the entry as retired.
        EXPECT_EQ(surface.RemoveTexture(&image), 0u);
        EXPECT_EQ(first.renderer->RetiredTextureCount(), 1u);
        EXPECT_EQ(second.renderer->RetiredTextureCount(), 1u);
        surface.Context().BeginFrame();
        // With the device idle, each renderer begins both of its frame slots again, going past the
        // frames that could still use the retired entry, before the view and then its texture are
        // destroyed.
        device->WaitIdle();
        first.renderer->BeginFrame(0);
        first.renderer->BeginFrame(1);
        second.renderer->BeginFrame(0);
        second.renderer->BeginFrame(1);
        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
    }

    // Stencil fills only where the target has a stencil and the renderer its pipelines; layers only
    // where an encoder renders them before the pass and the layer program exists.
    TEST_F(VGSurfaceTest, StencilFillsAndLayersFollowTheTargetAndTheEncoder)
    {
        const u32 stencil = static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8);
        // Stencil fills follow the stencil format alone. Layers need both the encoder and the
        // layer program: the fourth row has stencil and encoder but no program, so it gets fills
        // without layers.
        struct Case
        {
            u32 stencilFormat;
            bool encoder, layerProgram, stencilFills, layers;
        } cases[] = {
            {0, false, true, false, false},      {stencil, false, true, true, false}, {0, true, true, false, true},
            {stencil, true, false, true, false}, {stencil, true, true, true, true},
        };
        for (const Case& c : cases)
        {
            VGShaderSet set = shaders;
            if (!c.layerProgram)
                set.modules[kLayerFragment] = nullptr;
            VGSurface surface(nullptr, device, 2, nullptr, set);
            surface.BeginFrame();
            VGTargetDesc target;
            target.width = target.height = 16;
            target.stencilFormat = c.stencilFormat;
            vgtest::FakeEncoder encoder;
            // The context's two flags are read after this call because they depend on the target
            // and encoder passed to it.
            ASSERT_NE(surface.PrepareWith(&Square, nullptr, target, c.encoder ? &encoder : nullptr).renderer, nullptr);
            EXPECT_EQ(surface.Context().stencilFills, c.stencilFills) << c.stencilFormat << " " << c.encoder;
            EXPECT_EQ(surface.Context().layersEnabled, c.layers) << c.stencilFormat << " " << c.encoder;
        }
    }

    TEST_F(VGSurfaceTest, BindingAnImageAgainKeepsOneBindingAndRemovingAnUnboundOneChangesNothing)
    {
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        const u8 pixel[4] = {1, 2, 3, 4};
        assets::OwnedImageBuffer image(1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(pixel, 4), 0);
        // Same pixels as the first image but another object: bindings go by the image's identity,
        // not by its content.
        assets::OwnedImageBuffer other(1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(pixel, 4), 0);
        rhi::Texture* texture = nullptr;
        rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 4, 4, 1, "gui texture");
        ASSERT_EQ(device->CreateTexture(desc, &texture), rhi::ErrorCode::Ok);
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(texture, rhi::TextureViewDesc(), &view), rhi::ErrorCode::Ok);
        surface.SetTexture(&image, view);
        surface.SetTexture(&image, view);
        // A null view does not drop the binding: the next removal, of an image that was not bound,
        // still reports one left. Removing the bound image then gives 0, and so does repeating it.
        surface.SetTexture(&image, nullptr);
        EXPECT_EQ(surface.RemoveTexture(&other), 1u);
        EXPECT_EQ(surface.RemoveTexture(&image), 0u);
        EXPECT_EQ(surface.RemoveTexture(&image), 0u);
        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
    }
    // A node whose content is three million vertices of one quad: a list past the ceiling.
    class FloodNode final : public gui::UIWidget
    {
    public:
        // The fill gives the list a real draw first; the resize then pads the vertex array
        // directly, past what any drawing call here would add. Nothing is drawn when the canvas
        // has no vector context.
        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect&) override
        {
            if (VGContext* context = canvas->VectorContext())
            {
                context->FillRect(Rectangle(0, 0, 4, 4), Color(1, 1, 1, 1));
                context->vertices.Resize(3000000, VGVertex(Float2(0, 0), Color(1, 1, 1, 1), 1.0f));
            }
        }
    };

    // Each list knows the target's pixels, which bound what text adds to it.
    TEST_F(VGSurfaceTest, TheListIsBoundedByTheTargetsPixels)
    {
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        surface.BeginFrame();
        VGTargetDesc target;
        target.width = 40;
        target.height = 24;
        target.colorFormat = 19;
        // The checks run inside the callback, so the bounds must be set before drawing starts.
        // Width and height differ, so a swap of the two would show.
        surface.PrepareWith(
            [](VGContext& context, void*) {
                EXPECT_TRUE(context.hasSurfaceBounds);
                EXPECT_EQ(context.surfaceBounds.width, 40.0f);
                EXPECT_EQ(context.surfaceBounds.height, 24.0f);
                Square(context, nullptr);
            },
            nullptr, target, nullptr);
    }

    // A tree whose list passes the ceiling: the renderer's warning word for word, then one that
    // names the node that filled the list, once.
    TEST_F(VGSurfaceTest, AListPastTheCeilingNamesTheNodeThatFilledIt)
    {
        vgtest::WarningCapture capture;
        VGSurface surface(nullptr, device, 2, nullptr, shaders);
        core::Ref<gui::Gui> gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
        // The root takes its reference by rvalue, so it is given a copy and the test keeps its own
        // until the root has been released.
        core::Ref<gui::Gui> handed = gui;
        core::Ref<gui::SceneRoot> root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
        root->SetViewportSize(64, 64);
        core::Ref<FloodNode> flood = core::MakeRef<FloodNode>(core::DefaultAllocator());
        flood->SetId("flood");
        {
            // The computed style is copied, given a 32 x 32 size and put back while the style
            // scope is open. No style engine runs here, so this is where the node gets its size.
            gui::ScopedStyleApply apply(flood.Get());
            gui::ComputedStyle style = *flood->GetComputedStyle();
            style.width = gui::Length::Px(32);
            style.height = gui::Length::Px(32);
            flood->SetComputedStyle(style);
        }
        root->AddChild(flood.Get());
        root->LayoutPass();
        VGTargetDesc target;
        target.width = target.height = 64;
        target.colorFormat = 19;
        // Two frames overflow in the same way, yet two messages are expected in total, which shows
        // that the second frame repeats neither warning.
        for (int frame = 0; frame < 2; ++frame)
        {
            surface.BeginFrame();
            EXPECT_FALSE(surface.Prepare(root.Get(), target, nullptr).draw.valid);
        }
        ASSERT_EQ(capture.sink.messages.size(), 2u);
        EXPECT_EQ(capture.sink.messages[0],
                  "UI draw list needs 3000001 vertices, past the 2097152 ceiling - the surface will not fully render this frame");
        // The second message must carry the node's id and its own vertex count. Both expected
        // numbers follow from the resize in FloodNode, so they change together.
        EXPECT_NE(capture.sink.messages[1].find("#flood"), std::string::npos) << capture.sink.messages[1];
        EXPECT_NE(capture.sink.messages[1].find("3000000"), std::string::npos) << capture.sink.messages[1];
        root.Reset();
        gui.Reset();
    }
} // namespace
