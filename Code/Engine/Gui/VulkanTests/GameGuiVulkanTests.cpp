// The game GUI's drawing on the CPU Vulkan driver with the validation layer: a world panel drawn
// into its GUI texture with and without multisampling (against golden images, the border left
// clear), texture sizes and reuse, the sweep of unused textures with the sprites that showed them,
// a canvas drawn over a camera view through the render subsystem's scene hook, and the engine's own
// loading screen drawn into a window image through the render subsystem's screen overlays.
#include "GameGui/GuiComponents.h"
#include "GameGui/GuiRenderer.h"
#include "GameGui/GuiSystem.h"
#include "GameGui/LoadingScreen.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Golden.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Ranges.h"
#include "Input/Input.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/RenderSubsystem.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gamegui;

namespace
{
    core::Ref<GuiDocument> Document(const char* text)
    {
        core::Ref<GuiDocument> document = core::MakeRef<GuiDocument>(core::DefaultAllocator());
        document->m_text = core::WideString(text);
        return document;
    }

    core::Ref<GuiStyleSheet> Sheet(const char* text)
    {
        core::Ref<GuiStyleSheet> sheet = core::MakeRef<GuiStyleSheet>(core::DefaultAllocator());
        sheet->m_text = core::WideString(text);
        return sheet;
    }

    // A panel of flat colour with a rounded box and a framed box in it (no text: the golden does
    // not depend on a font).
    constexpr const char* kPanelMarkup = "<Panel id=\"panel\"><Panel id=\"round\"/><Panel id=\"framed\"/></Panel>";
    constexpr const char* kPanelSheet =
        "#panel { width: 320px; height: 180px; background-color: #203a60; padding: 20px; flex-direction: row; column-gap: 20px; }\n"
        "#round { width: 120px; height: 90px; background-color: #e0a020; border-radius: 30px; }\n"
        "#framed { width: 100px; height: 120px; background-color: #40a060; border: 6px solid #f0f0f0; }\n";

    // The GUI subsystem over the repository's data root, on the lavapipe device, with one scene.
    struct GuiOnGpu
    {
        // With `renderOnDevice` the render subsystem has the device too, so its screen overlays draw.
        explicit GuiOnGpu(vktest::Gpu& gpu, bool renderOnDevice = false) : gpu(gpu)
        {
            scenes = registry.Create<scene::SceneSubsystem>();
            input = registry.Create<input::Input>(nullptr);
            render = registry.Create<render::RenderSubsystem>(core::DefaultAllocator(), renderOnDevice ? gpu.device : nullptr, 2,
                                                              renderOnDevice ? &dataRoot : nullptr, render::RenderCreators());
            gui = registry.Create<GuiSystem>(core::DefaultAllocator(), &dataRoot);
            registry.Start();
            AttachGuiScene(&scene);
            scene.CreateSystem<render::SpriteStorage>();
            entity = scene.CreateEntity("e");
            gui->OnSceneCreated(&scene);
            gui->InitRenderer(gpu.device, 2);
        }
        ~GuiOnGpu()
        {
            gui->OnSceneDestroyed(&scene);
            gui->Deinit();
        }

        // One GUI frame with its offscreen passes, submitted and waited for.
        void Frame()
        {
            gui->BeginFrame(0.016f);
            rhi::CommandEncoder* encoder = gpu.Begin();
            gui->RenderScene(encoder, static_cast<i32>(gui->FrameIndex() % 2));
            gpu.Run(encoder);
        }

        // The texture's pixels, moved from the shader-read state and back.
        std::vector<u8> Read(RenderTextureEntry& entry)
        {
            rhi::CommandEncoder* encoder = gpu.Begin();
            encoder->textureBarrier(entry.m_texture, rhi::ResourceState::ShaderRead, rhi::ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> pixels = gpu.ReadTexture(entry.m_texture, 0, entry.m_width, entry.m_height);
            encoder = gpu.Begin();
            encoder->textureBarrier(entry.m_texture, rhi::ResourceState::CopySrc, rhi::ResourceState::ShaderRead);
            gpu.Run(encoder);
            return pixels;
        }

        vktest::Gpu& gpu;
        core::DirectoryFileSystem dataRoot{core::StringView(GAMEGUI_DATA_DIR)};
        core::SubsystemRegistry registry{core::DefaultAllocator()};
        scene::SceneSubsystem* scenes = nullptr;
        input::Input* input = nullptr;
        render::RenderSubsystem* render = nullptr;
        GuiSystem* gui = nullptr;
        scene::Scene scene{core::DefaultAllocator(), "s"};
        scene::EntityHandle entity;
    };

    // Every pixel of the 2-pixel frame around the document is (0, 0, 0, 0).
    usize BorderPixelsSet(const std::vector<u8>& rgba, u32 width, u32 height)
    {
        usize set = 0;
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x)
            {
                if (x >= 2 && y >= 2 && x < width - 2 && y < height - 2)
                    continue;
                const u8* p = &rgba[(static_cast<usize>(y) * width + x) * 4];
                set += (p[0] | p[1] | p[2] | p[3]) != 0 ? 1 : 0;
            }
        return set;
    }
    // What a scene pass hook draws of `scene` into a cleared RGBA8 target of the given size, read back.
    std::vector<u8> DrawHookIntoTarget(vktest::Gpu& gpu, render::ScenePassHook& hook, scene::Scene* scene, u32 width,
                                       u32 height)
    {
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, width, height, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
        rhi::TextureView* view = gpu.MakeView(target);
        rhi::CommandEncoder* encoder = gpu.Begin();
        encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        pass.colorAttachments[0].storeOp = rhi::StoreOp::Store;
        rhi::RenderPassEncoder* passEncoder = encoder->beginRenderPass(pass);
        std::vector<u8> pixels;
        if (passEncoder != nullptr)
        {
            render::SceneViewInfo info;
            info.scene = scene;
            info.viewport = render::ViewportRect{0, 0, width, height};
            info.width = width;
            info.height = height;
            info.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            hook.Draw(passEncoder, info);
            passEncoder->End();
            encoder->textureBarrier(target, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
            gpu.Run(encoder);
            pixels = gpu.ReadTexture(target, 0, width, height);
        }
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&target);
        return pixels;
    }
} // namespace

TEST(GameGuiVulkan, AWorldPanelDrawsItsDocumentInsideAClearBorderWithAndWithoutMultisampling)
{
    VKTEST_OPEN_GPU(gpu);
    GuiOnGpu on(gpu);
    ASSERT_TRUE(on.gui->CanDraw());
    GuiWorldPanelComponent& panel = on.scene.GetSystem<GuiWorldPanelStorage>()->Add(on.entity);
    panel.document.SetObject(Document(kPanelMarkup));
    panel.sheet.SetObject(Sheet(kPanelSheet));
    panel.sizeMeters = {1.6f, 0.9f};
    panel.pixelsPerMeter = 200.0f;
    on.Frame();
    RenderTexturePool& pool = on.gui->Renderer()->Textures();
    ASSERT_EQ(pool.Size(), 1u);
    RenderTextureEntry& entry = pool.At(0);
    ASSERT_EQ(entry.m_width, 324u);
    ASSERT_EQ(entry.m_height, 184u);
    EXPECT_TRUE(entry.m_hasMsaa);
    EXPECT_EQ(entry.m_msaa.StencilFormat(), static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
    std::vector<u8> msaa = on.Read(entry);
    EXPECT_EQ(BorderPixelsSet(msaa, 324, 184), 0u);
    // The document fills (2, 2, 320, 180): its corner pixels carry the panel's colour.
    const u8* corner = &msaa[(2 * 324 + 2) * 4];
    EXPECT_GT(corner[3], 200);
    const u8* far = &msaa[(181 * 324 + 321) * 4];
    EXPECT_GT(far[3], 200);
    std::string message;
    EXPECT_TRUE(rendertest::MatchesGolden("panel_msaa", msaa, 324, 184, message)) << message;

    // The same frame without the multisample attachments: no antialiasing, no stencil.
    entry.m_msaa.Release();
    entry.m_hasMsaa = false;
    rhi::CommandEncoder* encoder = gpu.Begin();
    gui::SceneRoot* host = static_cast<gui::SceneRoot*>(panel.m_textureHost.Get());
    pool.Render(on.gui->Renderer()->Surface(), encoder, entry, host, 2, 0);
    gpu.Run(encoder);
    std::vector<u8> single = on.Read(entry);
    EXPECT_EQ(BorderPixelsSet(single, 324, 184), 0u);
    EXPECT_TRUE(rendertest::MatchesGolden("panel_single", single, 324, 184, message)) << message;
    EXPECT_EQ(gpu.messages.errors, 0) << gpu.messages.All();
}

TEST(GameGuiVulkan, TexturesAreSizedReusedAndSweptWithTheSpritesThatShowedThem)
{
    VKTEST_OPEN_GPU(gpu);
    GuiOnGpu on(gpu);
    ASSERT_TRUE(on.gui->CanDraw());
    GuiCanvasComponent& canvas = on.scene.GetSystem<GuiCanvasStorage>()->Add(on.entity);
    canvas.document.SetObject(Document("<Panel/>"));
    canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
    canvas.renderTextureWidth = 0;
    canvas.renderTextureHeight = 0;
    render::SpriteComponent& sprite = on.scene.GetSystem<render::SpriteStorage>()->Add(on.entity);
    on.Frame();
    RenderTexturePool& pool = on.gui->Renderer()->Textures();
    ASSERT_EQ(pool.Size(), 1u);
    EXPECT_EQ(pool.At(0).m_width, 1u);
    EXPECT_EQ(pool.At(0).m_height, 1u);
    EXPECT_EQ(sprite.overrideView, canvas.m_textureView);
    ASSERT_NE(sprite.overrideView, nullptr);

    // The same size again: the same entry and texture, and the device makes nothing.
    const rhi::DeviceStatistics before = gpu.device->GetStatistics();
    const u64 view = pool.At(0).m_view->id;
    RenderTextureEntry* again = pool.Acquire(canvas.m_textureHost.Get(), &on.scene, on.entity, 1, 1);
    const rhi::DeviceStatistics after = gpu.device->GetStatistics();
    EXPECT_EQ(again, &pool.At(0));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    ASSERT_NE(again->m_view, nullptr);
    EXPECT_EQ(again->m_view->id, view) << "not made again";
    // Another size recreates the texture.
    canvas.renderTextureWidth = 64;
    canvas.renderTextureHeight = 32;
    on.Frame();
    EXPECT_EQ(pool.At(0).m_width, 64u);
    EXPECT_EQ(sprite.overrideView, canvas.m_textureView);

    // Back on the screen: the texture goes at the next RenderScene and the sprite loses the view.
    canvas.renderMode = GuiCanvasRenderMode::ScreenOverlay;
    on.Frame();
    EXPECT_EQ(pool.Size(), 0u);
    EXPECT_EQ(sprite.overrideView, nullptr);

    // A view someone else set is kept when the GUI's texture goes.
    canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
    on.Frame();
    ASSERT_EQ(pool.Size(), 1u);
    canvas.renderMode = GuiCanvasRenderMode::ScreenOverlay;
    // Never drawn: the test renders no scene.
    rhi::TextureView* kept = reinterpret_cast<rhi::TextureView*>(&sprite);
    sprite.overrideView = kept;
    on.Frame();
    EXPECT_EQ(pool.Size(), 0u);
    EXPECT_EQ(sprite.overrideView, kept);
    sprite.overrideView = nullptr;
    EXPECT_EQ(gpu.messages.errors, 0) << gpu.messages.All();
}

TEST(GameGuiVulkan, ACanvasIsDrawnOverACameraViewThroughTheSceneHook)
{
    VKTEST_OPEN_GPU(gpu);
    GuiOnGpu on(gpu);
    ASSERT_TRUE(on.gui->CanDraw());
    GuiCanvasComponent& canvas = on.scene.GetSystem<GuiCanvasStorage>()->Add(on.entity);
    canvas.document.SetObject(Document("<Panel id=\"layer\"><Panel id=\"box\"/></Panel>"));
    canvas.sheet.SetObject(Sheet("#layer { align-items: flex-start; padding: 16px; }\n"
                                 "#box { width: 64px; height: 48px; background-color: #ff0000; }\n"));
    on.Frame();
    ASSERT_EQ(on.render->ScenePassHooks().Size(), 1u);
    render::ScenePassHook* hook = on.render->ScenePassHooks()[0];
    EXPECT_EQ(hook->Order(), GuiSystem::kOverlayOrder);

    constexpr u32 kWidth = 320, kHeight = 240;
    std::vector<u8> pixels = DrawHookIntoTarget(gpu, *hook, &on.scene, kWidth, kHeight);
    ASSERT_EQ(pixels.size(), usize(kWidth) * kHeight * 4);
    auto at = [&](u32 x, u32 y) { return &pixels[(static_cast<usize>(y) * kWidth + x) * 4]; };
    EXPECT_EQ(at(40, 40)[0], 255);
    EXPECT_EQ(at(40, 40)[1], 0);
    EXPECT_EQ(at(8, 8)[0], 0);
    EXPECT_EQ(at(200, 200)[0], 0);
    // A view of another scene draws nothing of this one.
    scene::Scene other(core::DefaultAllocator(), "o");
    pixels = DrawHookIntoTarget(gpu, *hook, &other, kWidth, kHeight);
    ASSERT_EQ(pixels.size(), usize(kWidth) * kHeight * 4);
    EXPECT_EQ(at(40, 40)[0], 0);
    EXPECT_EQ(gpu.messages.errors, 0) << gpu.messages.All();
}

// The engine's own loading screen at half progress, drawn as the player draws a window: into an sRGB
// image through its UNORM view by the render subsystem's screen overlays. What the overlay draws
// there goes out as its own bytes: the near-black background is exactly #0a0a0c, not linearised
// a second time into (1, 1, 1).
TEST(GameGuiVulkan, TheEnginesLoadingScreenDrawsThroughTheScreenOverlaysWithItsOwnColours)
{
    VKTEST_OPEN_GPU(gpu);
    GuiOnGpu on(gpu, true);
    ASSERT_TRUE(on.gui->CanDraw());
    LoadingScreenParts parts = LoadingScreen::Build(core::DefaultAllocator(), LoadingScreen::BuiltinLogo());
    ASSERT_TRUE(parts.root);
    ASSERT_NE(parts.progress, nullptr);
    parts.progress->SetValue(0.5);
    on.gui->AddOverlay(parts.root.Get());
    on.gui->BeginFrame(0.016f);
    ASSERT_EQ(on.render->Overlays().Size(), 1u);

    constexpr u32 kWidth = 640, kHeight = 360;
    rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8UnormSrgb, kWidth, kHeight, 1, "window");
    desc.usage |= rhi::TextureUsage::CopySrc;
    desc.alternateViewFormat = rhi::TextureFormat::RGBA8Unorm;
    rhi::Texture* window = nullptr;
    ASSERT_EQ(gpu.device->CreateTexture(desc, &window), rhi::ErrorCode::Ok);
    rhi::TextureView* view = gpu.MakeView(window);
    rhi::TextureViewDesc alternateDesc;
    alternateDesc.format = rhi::TextureFormat::RGBA8Unorm;
    alternateDesc.dimension = rhi::TextureViewDimension::View2D;
    alternateDesc.mipLevelCount = 1;
    alternateDesc.arrayLayerCount = 1;
    rhi::TextureView* alternate = nullptr;
    ASSERT_EQ(gpu.device->CreateTextureView(window, alternateDesc, &alternate), rhi::ErrorCode::Ok);

    rhi::CommandEncoder* encoder = gpu.Begin();
    encoder->textureBarrier(window, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
    const f32 viewport[4] = {0.0f, 0.0f, static_cast<f32>(kWidth), static_cast<f32>(kHeight)};
    on.render->DrawOverlays(encoder, view, static_cast<u32>(rhi::TextureFormat::RGBA8UnormSrgb), kWidth, kHeight, 0, alternate,
                            viewport, 0);
    encoder->textureBarrier(window, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
    gpu.Run(encoder);
    std::vector<u8> pixels = gpu.ReadTexture(window, 0, kWidth, kHeight);
    ASSERT_EQ(pixels.size(), static_cast<usize>(kWidth) * kHeight * 4);
    const u8* corner = &pixels[(static_cast<usize>(8) * kWidth + 8) * 4];
    EXPECT_EQ(corner[0], 0x0a);
    EXPECT_EQ(corner[1], 0x0a);
    EXPECT_EQ(corner[2], 0x0c);
    EXPECT_EQ(corner[3], 0xff);
    std::string message;
    EXPECT_TRUE(rendertest::MatchesGolden("loading_builtin", pixels, kWidth, kHeight, message)) << message;
    on.gui->RemoveOverlay(parts.root.Get());
    gpu.device->WaitIdle();
    gpu.device->DestroyTextureView(&alternate);
    gpu.device->DestroyTextureView(&view);
    gpu.device->DestroyTexture(&window);
    EXPECT_EQ(gpu.messages.errors, 0) << gpu.messages.All();
}

// A scene of world panels alone (no canvas, no billboard) draws nothing over its views, but its
// canvas layer takes each view's size: world-panel picking casts its rays through that size, and a
// layer of size 0 took no part in it.
TEST(GameGuiVulkan, ASceneOfWorldPanelsAloneSizesItsLayerToTheView)
{
    VKTEST_OPEN_GPU(gpu);
    GuiOnGpu on(gpu);
    ASSERT_TRUE(on.gui->CanDraw());
    GuiWorldPanelComponent& panel = on.scene.GetSystem<GuiWorldPanelStorage>()->Add(on.entity);
    panel.document.SetObject(Document(kPanelMarkup));
    on.Frame();
    gui::SceneRoot* layer = on.gui->FindSceneEntry(&on.scene)->m_layer.Get();
    EXPECT_EQ(layer->GetSize().x, 0.0f);

    constexpr u32 kWidth = 320, kHeight = 180;
    std::vector<u8> pixels = DrawHookIntoTarget(gpu, *on.render->ScenePassHooks()[0], &on.scene, kWidth, kHeight);
    ASSERT_EQ(pixels.size(), usize(kWidth) * kHeight * 4);
    EXPECT_EQ(layer->GetSize().x, static_cast<f32>(kWidth));
    EXPECT_EQ(layer->GetSize().y, static_cast<f32>(kHeight));
    // Nothing of the layer was drawn into the view: it keeps its clear colour.
    usize set = 0;
    for (usize i = 0; i < pixels.size(); i += 4)
        set += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0 ? 1 : 0;
    EXPECT_EQ(set, 0u);
    EXPECT_EQ(gpu.messages.errors, 0) << gpu.messages.All();
}
