// Scene GUI rendering without a GPU: billboards placed per camera view, their distance scale, the
// canvas element's reference-resolution fit, world-panel and canvas texture sizes with their
// clamps, the renderer on the null device (its offscreen passes, the sweep, the sprite's view),
// and a pointer reaching a world panel's document through the subsystem's own hosts.

#include "GuiTestSupport.h"
#include "RoutingTestSupport.h"

#include "GameGui/CanvasElement.h"
#include "GameGui/GuiComponents.h"
#include "GameGui/GuiRenderer.h"
#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Buttons.h"
#include "Input/Input.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderStorages.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace gamegui;
using namespace guitest;

namespace
{
    // Builds a document straight from markup held in memory, so a test needs no asset file. The
    // reference returned here is the one its creator holds, so the caller has to pass it on, as
    // the tests do with SetObject.
    core::Ref<GuiDocument> Document(const char* text)
    {
        core::Ref<GuiDocument> document = core::MakeRef<GuiDocument>(core::DefaultAllocator());
        document->m_text = core::WideString(text);
        return document;
    }

    // Fills in a camera view by hand in place of a camera component. The viewport is fixed at 1280
    // x 720 with a vertical field of 1 radian, and the screen positions expected below are worked
    // out from those numbers. World up is +y, so eye and target must not lie on one vertical line,
    // or LookAt has no defined sideways axis.
    render::SceneViewInfo ViewFrom(scene::Scene* scene, core::Float3 eye, core::Float3 target)
    {
        render::SceneViewInfo view;
        view.scene = scene;
        view.constants.view = core::Float4x4::LookAt(eye, target, core::Float3{0.0f, 1.0f, 0.0f});
        view.constants.projection = core::Float4x4::Perspective(1.0f, 1280.0f / 720.0f, 0.1f, 100.0f);
        view.constants.position = eye;
        view.viewport = render::ViewportRect{0, 0, 1280, 720};
        view.width = 1280;
        view.height = 720;
        return view;
    }

    // Fixture for the tests that need a subsystem and a scene but no working renderer. The engine
    // is declared before the scene, so the scene is destroyed first, while the subsystem it was
    // registered with still exists.
    class GuiSceneRender : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The order matters: the subsystem starts, the scene gets its GUI storages, and then
            // OnSceneCreated registers the scene. The tests rely on that registration when they
            // dereference FindSceneEntry.
            engine.registry.Start();
            AttachGuiScene(&scene);
            entity = scene.CreateEntity("e");
            engine.gui->OnSceneCreated(&scene);
        }
        // Unregisters the scene while both objects are alive; members are destroyed after TearDown
        // returns.
        void TearDown() override { engine.gui->OnSceneDestroyed(&scene); }

        Engine engine;
        scene::Scene scene{core::DefaultAllocator(), "s"};
        scene::EntityHandle entity;
    };
} // namespace

TEST_F(GuiSceneRender, ABillboardBehindTheCameraIsHiddenForThatViewAndShownAgainInFront)
{
    GuiBillboardComponent& billboard = scene.GetSystem<GuiBillboardStorage>()->Add(entity);
    billboard.document.SetObject(Document("<Panel/>"));
    billboard.offset = {0.0f, 1.0f, 0.0f};
    // BeginFrame is what builds the component's document into nodes, so m_root is read after it.
    engine.gui->BeginFrame(0.016f);
    gui::Node* root = billboard.m_root.Get();
    ASSERT_NE(root, nullptr);
    // Valid because SetUp registered this scene; the pointer is dereferenced without a check.
    const GuiSceneEntry& entry = *engine.gui->FindSceneEntry(&scene);

    // The eye stands at the anchor's own height, 1 m up, so the anchor projects onto the middle of
    // the viewport, (640, 360).
    engine.gui->PlaceBillboards(entry, ViewFrom(&scene, {0.0f, 1.0f, 10.0f}, {0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(root->IsVisible());
    // The anchor is straight ahead: the root's bottom centre sits on the viewport's centre.
    const core::Float2 size = root->GetSize();
    // The root's left edge is half its width to the left of the anchor and its top a full height
    // above it. Reading the computed style checks the placement itself, before any layout rounds
    // it to whole pixels.
    EXPECT_NEAR(root->GetComputedStyle()->left.value, 640.0f - size.x * 0.5f, 0.01f);
    EXPECT_NEAR(root->GetComputedStyle()->top.value, 360.0f - size.y, 0.01f);

    // Same eye, but now looking towards +z, which puts the anchor 10 m behind it. A projection
    // without a test for this would mirror the point back into the viewport.
    engine.gui->PlaceBillboards(entry, ViewFrom(&scene, {0.0f, 1.0f, 10.0f}, {0.0f, 1.0f, 20.0f}));
    EXPECT_FALSE(root->IsVisible());
    // From the other side the anchor is in front again. The root hidden by the previous call has
    // to come back, since one root serves each view in turn.
    engine.gui->PlaceBillboards(entry, ViewFrom(&scene, {0.0f, 1.0f, -10.0f}, {0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(root->IsVisible());
}

// Where a billboard shows, read back from its drawn rectangle: its bottom centre on the anchor's
// screen point (a Screen offset turns with the entity, a Cylindrical one keeps the world axes),
// grown or shrunk about that point by its distance from the camera.
TEST_F(GuiSceneRender, ABillboardsBottomCentreSitsOnItsAnchorAndItScalesAboutIt)
{
    GuiBillboardComponent& billboard = scene.GetSystem<GuiBillboardStorage>()->Add(entity);
    // A fixed 100 x 40 size makes the drawn rectangle depend on the scale alone.
    billboard.document.SetObject(Document("<Panel width=\"100px\" height=\"40px\"/>"));
    billboard.offset = {0.0f, 1.0f, 0.0f};
    billboard.referenceDistance = 5.0f;
    // The entity turned a quarter about z (its x axis along world y, its y axis along world -x),
    // standing at the origin; the camera 10 m down +z looks at it.
    core::Float4x4 turned = core::Float4x4::Identity();
    // Rows hold the images of the axes: row 0 sends local x to world +y, row 1 sends local y to
    // world -x. The offset (0, 1, 0) turned by this matrix is therefore (-1, 0, 0).
    turned(0, 0) = 0.0f;
    turned(0, 1) = 1.0f;
    turned(1, 0) = -1.0f;
    turned(1, 1) = 0.0f;
    scene.SetWorldMatrix(entity, turned);
    engine.gui->BeginFrame(0.016f);
    gui::Node* root = billboard.m_root.Get();
    ASSERT_NE(root, nullptr);
    const GuiSceneEntry& entry = *engine.gui->FindSceneEntry(&scene);
    const render::SceneViewInfo view = ViewFrom(&scene, {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f});
    // A pinhole camera of vertical field 1 rad over 1280 x 720: one metre off the axis at 10 m.
    const f32 metre = 360.0f / (10.0f * std::tan(0.5f));
    // The x and y are the expected bottom centre in pixels, and scale is the expected factor on
    // the 100 x 40 box.
    struct Case
    {
        const char* what;
        GuiBillboardOrientation orientation;
        GuiBillboardScale scaleMode;
        f32 x, y, scale;
    };
    // One metre is about 65.9 pixels here. The cylindrical case lands at (640, 294.1), the screen
    // case at (574.1, 360). In the distance case the camera is sqrt(10 * 10 + 1 * 1), about 10.05
    // m, from the anchor rather than 10 m from the entity, so the scale is 5 / 10.05, about
    // 0.4975, and the box is drawn about 49.75 x 19.9.
    const Case cases[] = {
        {"cylindrical: one metre up", GuiBillboardOrientation::Cylindrical, GuiBillboardScale::Fixed, 640.0f, 360.0f - metre, 1.0f},
        {"screen: the offset turned to -x", GuiBillboardOrientation::Screen, GuiBillboardScale::Fixed, 640.0f - metre, 360.0f, 1.0f},
        {"distance: 5 m over the anchor's", GuiBillboardOrientation::Cylindrical, GuiBillboardScale::Distance, 640.0f,
         360.0f - metre, 5.0f / std::sqrt(101.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        billboard.orientation = c.orientation;
        billboard.scaleMode = c.scaleMode;
        // Lays the root out before it is placed, because the placement is computed from the root's
        // size.
        engine.gui->PrepareRoot(*entry.m_layer, {1280.0f, 720.0f});
        engine.gui->PlaceBillboards(entry, view);
        // Placement writes style values; this second layout turns them into the rectangle read
        // back below.
        engine.gui->PrepareRoot(*entry.m_layer, {1280.0f, 720.0f});
        ASSERT_TRUE(root->IsVisible());
        const gui::Rect drawn = root->GetScreenRect();
        EXPECT_NEAR(drawn.width, 100.0f * c.scale, 0.01f);
        EXPECT_NEAR(drawn.height, 40.0f * c.scale, 0.01f);
        // Layout places boxes on whole pixels.
        EXPECT_NEAR(drawn.x + drawn.width * 0.5f, c.x, 0.51f);
        EXPECT_NEAR(drawn.y + drawn.height, c.y, 0.51f);
    }
}

// The raw factor is referenceDistance / distance, cut to maxScale and then raised to minScale. The
// last step wins when the two limits cross, a case for which std::clamp has no defined result.
TEST(GuiBillboardScale, DistanceScaleTakesTheMinimumOverTheMaximum)
{
    GuiBillboardComponent billboard;
    // A component left in its default mode keeps scale 1 at any distance.
    EXPECT_EQ(GuiSystem::BillboardScale(billboard, 50.0f), 1.0f);
    billboard.scaleMode = GuiBillboardScale::Distance;
    billboard.referenceDistance = 10.0f;
    // With a reference of 10: 10 / 5 = 2 meets the maximum, 10 / 50 = 0.2 is raised to 0.3, and 10
    // / 20 = 0.5 passes unchanged. Distance 0 has no quotient and gives the maximum. With the
    // limits crossed at 3 and 2, 10 / 3.4 is about 2.94, between the two, and still ends at 3, as
    // does 10 / 100 = 0.1.
    const struct
    {
        f32 minScale, maxScale, distance, scale;
    } cases[] = {
        {0.3f, 2.0f, 5.0f, 2.0f}, {0.3f, 2.0f, 50.0f, 0.3f}, {0.3f, 2.0f, 0.0f, 2.0f}, {0.3f, 2.0f, 20.0f, 0.5f},
        {3.0f, 2.0f, 3.4f, 3.0f}, {3.0f, 2.0f, 100.0f, 3.0f},
    };
    for (const auto& c : cases)
    {
        billboard.minScale = c.minScale;
        billboard.maxScale = c.maxScale;
        EXPECT_FLOAT_EQ(GuiSystem::BillboardScale(billboard, c.distance), c.scale) << c.distance;
    }
}

// Drives the element through its own Arrange and Layout calls, with no scene or subsystem. The
// factor is the smaller of the two axis ratios, so the whole reference area fits, and the space
// left over is split evenly on both sides.
TEST(GuiCanvasElement, AReferenceResolutionIsScaledToFitAndCentred)
{
    core::Ref<gui::Gui> owner = core::MakeRef<gui::Gui>(core::DefaultAllocator());
    core::Ref<gui::SceneRoot> root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), core::Ref<gui::Gui>(owner.Get()));
    core::Ref<CanvasElement> element = core::MakeRef<CanvasElement>(core::DefaultAllocator());
    core::Ref<gui::UIWidget> child = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
    root->AddChild(element.Get());
    element->AddChild(child.Get());
    element->Configure(0, GuiScalerMode::ReferenceResolution, {1920.0f, 1080.0f});
    root->SetViewportSize(1280.0f, 1024.0f);
    root->LayoutPass();
    // Arrange gives the element its rectangle and Layout then places the children inside it, so a
    // change of rectangle or of configuration is followed by Layout before the child is read.
    element->Arrange(gui::Rect{0.0f, 0.0f, 1280.0f, 1024.0f});
    element->Layout();
    // The ratios are 1280 / 1920 = 0.667 and 1024 / 1080 = 0.948, and the smaller one is taken.
    // The scaled height is 1080 * 2 / 3 = 720, which leaves (1024 - 720) / 2 = 152 above the child
    // and nothing at its sides.
    EXPECT_FLOAT_EQ(child->GetScale().x, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(child->GetPosition().y, 152.0f);
    EXPECT_FLOAT_EQ(child->GetPosition().x, 0.0f);
    // The child is laid out at the full reference size; the shrinking is in its scale, not in its
    // size.
    EXPECT_FLOAT_EQ(child->GetSize().x, 1920.0f);

    // The order alone changes nothing of the layout; constant pixels fill the element unscaled.
    element->Configure(4, GuiScalerMode::ReferenceResolution, {1920.0f, 1080.0f});
    EXPECT_EQ(element->Order(), 4);
    element->Configure(4, GuiScalerMode::ConstantPixel, {1920.0f, 1080.0f});
    element->Layout();
    // Scale and size both have to be reset when the mode changes, or the child would keep the 2/3
    // of the mode before.
    EXPECT_FLOAT_EQ(child->GetScale().x, 1.0f);
    EXPECT_FLOAT_EQ(child->GetSize().y, 1024.0f);

    // A margin of half a pixel rounds away from zero: 1024 x 512 at half size in 1025 x 256.
    element->Configure(4, GuiScalerMode::ReferenceResolution, {1024.0f, 512.0f});
    element->Arrange(gui::Rect{0.0f, 0.0f, 1025.0f, 256.0f});
    element->Layout();
    // The ratios are 1025 / 1024 and 256 / 512, so the height decides. The child is then 512 wide
    // and the side margin is (1025 - 512) / 2 = 256.5, which becomes 257.
    EXPECT_FLOAT_EQ(child->GetScale().x, 0.5f);
    EXPECT_FLOAT_EQ(child->GetPosition().x, 257.0f);
    EXPECT_FLOAT_EQ(child->GetPosition().y, 0.0f);
}

// Converting a NaN, an infinity or an out-of-range float to an unsigned integer is undefined in
// C++, so the limits of 16 and 2044 have to be applied while the value is still a float.
TEST(GuiTextureSizes, WorldPanelPixelsAreClampedInFloatBeforeTheConversion)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // Each side is metres times pixels per metre: 1.6 * 200 = 320, 0.01 * 200 = 2 is raised to 16,
    // and 20 * 200 = 4000 is cut to 2044. A density of 0 counts as 1, so 100 m gives 100 pixels.
    // NaN ends at the minimum, and 1e30 * 1e30 overflows to infinity and ends at the maximum. The
    // result is rounded, not truncated: 0.5 * 101 = 50.5 gives 51, and 0.3 * 101 = 30.3 gives 30.
    const struct
    {
        f32 x, y, ppm;
        u32 width, height;
    } cases[] = {
        {1.6f, 0.9f, 200.0f, 320, 180}, {0.01f, 0.01f, 200.0f, 16, 16}, {20.0f, 0.5f, 200.0f, 2044, 100},
        {100.0f, 50.0f, 0.0f, 100, 50},  {nan, -3.0f, 200.0f, 16, 16},   {inf, -inf, 200.0f, 2044, 16},
        {1.0f, 1.0f, nan, 16, 16},       {1.0f, 1.0f, 1e30f, 2044, 2044}, {1e30f, 1.0f, 1e30f, 2044, 2044},
        {0.5f, 0.3f, 101.0f, 51, 30},
    };
    for (const auto& c : cases)
    {
        GuiWorldPanelComponent panel;
        panel.sizeMeters = {c.x, c.y};
        panel.pixelsPerMeter = c.ppm;
        u32 width = 0, height = 0;
        GuiSystem::WorldPanelPixels(panel, &width, &height);
        EXPECT_EQ(width, c.width) << c.x << " " << c.ppm;
        EXPECT_EQ(height, c.height) << c.y << " " << c.ppm;
    }
    GuiCanvasComponent canvas;
    u32 width = 0, height = 0;
    // A canvas states its size in whole pixels, so the limits differ from a panel's: at least 1,
    // so that a zero never reaches texture creation, and at most the limit passed in.
    canvas.renderTextureWidth = 0;
    canvas.renderTextureHeight = 0;
    GuiSystem::CanvasTexturePixels(canvas, 8192, &width, &height);
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(height, 1u);
    // The largest unsigned value has to stay large. Read as a signed number it would be -1 and end
    // at the minimum instead.
    canvas.renderTextureWidth = 0xFFFFFFFFu;
    canvas.renderTextureHeight = 9000;
    GuiSystem::CanvasTexturePixels(canvas, 8192, &width, &height);
    EXPECT_EQ(width, 8192u);
    EXPECT_EQ(height, 8192u);
}

// The plain fixture gives its engine no data root, so there are no shaders to find, and the
// renderer has to stay off without failing.
TEST_F(GuiSceneRender, WithoutShadersTheRendererDrawsNothingAndSaysSoOnce)
{
    // Set up before InitRenderer so that the message is captured.
    LogLines log;
    core::Result<core::UniquePtr<rhi::GraphicsDevice>> made = rhi::CreateNullGraphicsDevice(2);
    ASSERT_TRUE(made.HasValue());
    engine.gui->InitRenderer(made.Value()->device(), 2);
    // A repeated call leaves the count at one, which is what the check on the log line relies on.
    engine.gui->InitRenderer(made.Value()->device(), 2);
    EXPECT_FALSE(engine.gui->CanDraw());
    EXPECT_EQ(log.Count("[Error] GUI: no shader compiler and no shader pack: the GUI will not draw"), 1u);
    // The null encoder shows that RenderScene returns before recording anything when CanDraw is
    // false.
    engine.gui->RenderScene(nullptr, 0);
    // The device belongs to the local result and goes at the end of this body, before the
    // fixture's TearDown runs, so the renderer has to let go of it here.
    engine.gui->Deinit();
}

namespace
{
    // The renderer on the null device over the repository's shader sources.
    class GuiSceneRenderNull : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine.registry.Start();
            AttachGuiScene(&scene);
            // Textures are shown through sprites and decals, so the scene needs both storages in
            // addition to the GUI's own.
            scene.CreateSystem<render::SpriteStorage>();
            scene.CreateSystem<render::DecalStorage>();
            entity = scene.CreateEntity("e");
            engine.gui->OnSceneCreated(&scene);
            core::Result<core::UniquePtr<rhi::GraphicsDevice>> made = rhi::CreateNullGraphicsDevice(2);
            ASSERT_TRUE(made.HasValue());
            graphics = std::move(made.Value());
            // A borrowed pointer: the graphics member owns the device and keeps it alive until the
            // fixture is destroyed.
            device = graphics->device();
            ASSERT_EQ(device->createCommandPool(rhi::QueueType::Graphics, &pool), rhi::ErrorCode::Ok);
            ASSERT_EQ(pool->createCommandEncoder(&commands), rhi::ErrorCode::Ok);
            engine.gui->InitRenderer(device, 2);
            ASSERT_TRUE(engine.gui->CanDraw());
        }
        void TearDown() override
        {
            engine.gui->OnSceneDestroyed(&scene);
            // The graphics member is declared after the engine and so is destroyed before it.
            // Without this call the renderer would outlive the device its resources came from.
            engine.gui->Deinit();
            // SetUp can stop at a failed assertion before the pool exists, and TearDown still
            // runs.
            if (pool != nullptr)
            {
                pool->destroyCommandEncoder(&commands);
                device->destroyCommandPool(&pool);
            }
        }
        // One whole frame in the order the subsystem needs: BeginFrame brings documents and hosts
        // up to date, then RenderScene sizes, draws and sweeps the textures.
        void Frame()
        {
            engine.gui->BeginFrame(0.016f);
            engine.gui->RenderScene(encoder(), 0);
        }
        rhi::CommandEncoder* encoder() { return commands; }

        // Declared before the engine, which keeps its address; members are destroyed in reverse
        // order, so the file system outlasts its user.
        core::DirectoryFileSystem dataRoot{core::StringView(GAMEGUI_DATA_DIR)};
        Engine engine{&dataRoot};
        scene::Scene scene{core::DefaultAllocator(), "s"};
        scene::EntityHandle entity;
        core::UniquePtr<rhi::GraphicsDevice> graphics;
        rhi::Device* device = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::CommandEncoder* commands = nullptr;
    };
} // namespace

TEST_F(GuiSceneRenderNull, APanelGetsItsSpriteAndAnUnusedTextureGoesAtTheNextRenderScene)
{
    GuiWorldPanelComponent& panel = scene.GetSystem<GuiWorldPanelStorage>()->Add(entity);
    panel.document.SetObject(Document("<Panel/>"));
    Frame();
    GuiRenderer* renderer = engine.gui->Renderer();
    ASSERT_EQ(renderer->Textures().Size(), 1u);
    // The document is 320 x 180, and the texture has 4 more pixels on each axis. The sprite grows
    // to match, 324 / 200 = 1.62 m by 184 / 200 = 0.92 m, so the document itself still covers 1.6
    // x 0.9 m.
    EXPECT_EQ(renderer->Textures().At(0).m_width, 324u);
    EXPECT_EQ(renderer->Textures().At(0).m_height, 184u);
    render::SpriteComponent* sprite = scene.GetSystem<render::SpriteStorage>()->Get(entity);
    // The test added no sprite; it exists because the panel was rendered.
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->overrideView, panel.m_textureView);
    EXPECT_NE(sprite->overrideView, nullptr);
    EXPECT_TRUE(sprite->visible);
    EXPECT_TRUE(sprite->worldUi);
    EXPECT_EQ(sprite->orientation, render::SpriteOrientation::EntityOriented);
    EXPECT_NEAR(sprite->size.x, 1.62f, 1e-5f);
    EXPECT_NEAR(sprite->size.y, 0.92f, 1e-5f);
    // A second render window in the same frame does nothing.
    engine.gui->RenderScene(encoder(), 0);
    EXPECT_EQ(renderer->Textures().Size(), 1u);

    // Hiding the panel has to hide the sprite as well, or the last picture drawn would stay in the
    // world.
    panel.visible = false;
    Frame();
    EXPECT_FALSE(sprite->visible);

    // The document goes: the host goes in that BeginFrame, the texture at the next RenderScene,
    // and the sprite no longer shows its view.
    scene.GetSystem<GuiWorldPanelStorage>()->Remove(entity);
    Frame();
    EXPECT_EQ(renderer->Textures().Size(), 0u);
    EXPECT_EQ(sprite->overrideView, nullptr);
}

TEST_F(GuiSceneRenderNull, ASpriteOverrideIsClearedOnlyWhileItIsTheGuis)
{
    scene::EntityHandle other = scene.CreateEntity("o");
    // A made-up address that is compared and not followed. It stands for a view set by some other
    // user of the sprite.
    rhi::TextureView* foreign = reinterpret_cast<rhi::TextureView*>(0x40);
    GuiCanvasComponent* canvases[2];
    scene::EntityHandle entities[2] = {entity, other};
    for (int i = 0; i < 2; ++i)
    {
        canvases[i] = &scene.GetSystem<GuiCanvasStorage>()->Add(entities[i]);
        canvases[i]->document.SetObject(Document("<Panel/>"));
        canvases[i]->renderMode = GuiCanvasRenderMode::RenderTexture;
        // A size of 0 is raised to 1, so both canvases still get a texture.
        canvases[i]->renderTextureWidth = 0;
        canvases[i]->renderTextureHeight = 0;
        scene.GetSystem<render::SpriteStorage>()->Add(entities[i]);
    }
    scene.GetSystem<render::DecalStorage>()->Add(entity);
    Frame();
    ASSERT_EQ(engine.gui->Renderer()->Textures().Size(), 2u);
    EXPECT_EQ(engine.gui->Renderer()->Textures().At(0).m_width, 1u);
    render::SpriteComponent* mine = scene.GetSystem<render::SpriteStorage>()->Get(entity);
    render::SpriteComponent* theirs = scene.GetSystem<render::SpriteStorage>()->Get(other);
    EXPECT_EQ(mine->overrideView, canvases[0]->m_textureView);
    EXPECT_EQ(scene.GetSystem<render::DecalStorage>()->Get(entity)->overrideView, canvases[0]->m_textureView);
    // Someone else takes the second sprite over.
    theirs->overrideView = foreign;

    // Leaving RenderTexture mode makes both textures unused. The override is reset where it still
    // equals the canvas's own view, as on the first sprite and the decal, and is left alone on the
    // sprite that now holds another view.
    for (GuiCanvasComponent* canvas : canvases)
        canvas->renderMode = GuiCanvasRenderMode::ScreenOverlay;
    Frame();
    EXPECT_EQ(engine.gui->Renderer()->Textures().Size(), 0u);
    EXPECT_EQ(mine->overrideView, nullptr);
    EXPECT_EQ(scene.GetSystem<render::DecalStorage>()->Get(entity)->overrideView, nullptr);
    EXPECT_EQ(theirs->overrideView, foreign);
    // Removes the made-up address before TearDown, so nothing that runs later can follow it.
    theirs->overrideView = nullptr;
}

namespace
{
    // A 1.6 x 0.9 m panel at the origin facing +z with a button, a primary camera at (0, 0, 5)
    // looking down -z, an 800 x 600 scene view and the subsystem's own component targets.
    class GuiWorldPanelPointer : public GuiSceneRenderNull
    {
    protected:
        void SetUp() override
        {
            GuiSceneRenderNull::SetUp();
            // Pointer input now comes from the queue the tests fill, not from a real device.
            engine.input->SetSourceOverride(&source, 0);
            scene.CreateSystem<render::CameraStorage>();
            camera = scene.CreateEntity("camera");
            scene.GetSystem<render::CameraStorage>()->Add(camera);
            scene.SetLocalPosition(camera, {0.0f, 0.0f, 5.0f});
            GuiWorldPanelComponent& panel = scene.GetSystem<GuiWorldPanelStorage>()->Add(entity);
            panel.document.SetObject(Document("<Panel><Button id='go' text='Go'/></Panel>"));
            // Both roots get the 800 x 600 size that the pointer positions are computed for.
            engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {800.0f, 600.0f});
            engine.gui->PrepareRoot(*engine.gui->FindSceneEntry(&scene)->m_layer, {800.0f, 600.0f});
            // The first frame builds the document; its RenderScene lays the host out at 320 x 180.
            Frame();
            button = core::Cast<gui::Button>(static_cast<core::Object*>(panel.m_root->FindById("go")));
            host = static_cast<gui::SceneRoot*>(panel.m_textureHost.Get());
        }
        void TearDown() override
        {
            // The source is a member of this class and is destroyed before the base's engine, so
            // the input system has to drop its pointer first.
            engine.input->ClearSourceOverride(&source);
            GuiSceneRenderNull::TearDown();
        }
        // A frame takes the pointer's queued events with it.
        void Frame()
        {
            GuiSceneRenderNull::Frame();
            source.events.clear();
        }
        // Where a point of the panel plane (z = 0) shows in the 800 x 600 view.
        static core::Float2 OnScreen(f32 x, f32 y)
        {
            const f32 halfHeight = 5.0f * std::tan(1.0471976f * 0.5f);
            const f32 halfWidth = halfHeight * 800.0f / 600.0f;
            return {(x / halfWidth + 1.0f) * 400.0f, (1.0f - y / halfHeight) * 300.0f};
        }
        // The button's centre on screen, from its place in the 320 x 180 document.
        core::Float2 ButtonOnScreen() const
        {
            const core::Float2 size = button->GetSize();
            const core::Float2 local = button->LocalToScreen({size.x * 0.5f, size.y * 0.5f});
            return OnScreen((local.x / 320.0f - 0.5f) * 1.6f, (0.5f - local.y / 180.0f) * 0.9f);
        }
        // Takes three frames: the pointer arrives with the button up, presses, then releases. Each
        // state has its own frame, so hovering is settled before the press.
        void Click(core::Float2 at)
        {
            source.Pointer(at.x, at.y, false);
            Frame();
            source.Pointer(at.x, at.y, true);
            Frame();
            source.Pointer(at.x, at.y, false);
            Frame();
        }

        FakeSource source;
        scene::EntityHandle camera;
        gui::Button* button = nullptr;
        gui::SceneRoot* host = nullptr;
    };
} // namespace

TEST_F(GuiWorldPanelPointer, APressCastOntoAPanelReachesTheButtonInItsDocument)
{
    ASSERT_NE(button, nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_NE(engine.gui->FindInputBridge(host), nullptr);
    // A button without a size would make the computed position meaningless, so the test stops
    // here.
    ASSERT_GT(button->GetSize().x, 0.0f);
    int clicks = 0;
    button->SetOnClick([&clicks] { ++clicks; });
    const core::Float2 at = ButtonOnScreen();

    source.Pointer(at.x, at.y, false);
    Frame();
    EXPECT_EQ(engine.gui->HoveredRoot(), host);
    EXPECT_TRUE(engine.gui->WantsPointer());
    source.Pointer(at.x, at.y, true);
    Frame();
    // The pointer stays claimed while the button is held down, not just while it hovers.
    EXPECT_TRUE(engine.gui->WantsPointer());
    source.Pointer(at.x, at.y, false);
    Frame();
    EXPECT_EQ(clicks, 1);

    // Off the panel the pointer reaches nothing of it.
    Click(OnScreen(1.2f, 0.0f));
    EXPECT_EQ(clicks, 1);
    EXPECT_NE(engine.gui->HoveredRoot(), host);
}

TEST_F(GuiWorldPanelPointer, APanelEdgeOnBehindTheCameraOrNotInteractiveIsNeverPicked)
{
    ASSERT_NE(button, nullptr);
    int clicks = 0;
    button->SetOnClick([&clicks] { ++clicks; });
    const core::Float2 at = ButtonOnScreen();
    GuiWorldPanelComponent& panel = *scene.GetSystem<GuiWorldPanelStorage>()->Get(entity);

    core::Transform turned;
    // A quarter turn about y lays the panel's plane along the view axis. A ray through the middle
    // of the screen runs inside that plane and has no single crossing point.
    turned.rotation = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, 1.5707964f);
    scene.SetLocalTransform(entity, turned);
    Click(OnScreen(0.0f, 0.0f));
    EXPECT_NE(engine.gui->HoveredRoot(), host) << "edge-on";
    scene.SetLocalTransform(entity, core::Transform());

    // The camera moves behind the panel but still looks down -z, so the ray meets the panel's
    // plane at a negative distance, which must not count as a hit.
    scene.SetLocalPosition(camera, {0.0f, 0.0f, -5.0f});
    Click(at);
    EXPECT_NE(engine.gui->HoveredRoot(), host) << "behind the camera";
    scene.SetLocalPosition(camera, {0.0f, 0.0f, 5.0f});

    panel.interactive = false;
    // The geometry is the one that works in the other test, so the flag alone decides the result.
    Click(at);
    EXPECT_NE(engine.gui->HoveredRoot(), host) << "not interactive";
    panel.interactive = true;
    // Covers the three attempts above together; the click that follows shows that the button was
    // still able to respond.
    EXPECT_EQ(clicks, 0);

    // Back in front and interactive, the same click lands.
    Click(at);
    EXPECT_EQ(clicks, 1);
}

// Canvas textures may each be as large as the device allows: together they stay within the
// GUI's pixel budget (multisample targets counted), the ones past it drawn smaller, each with one
// warning naming its entity.
TEST_F(GuiSceneRenderNull, CanvasTexturesShareOnePixelBudget)
{
    LogLines log;
    const char* names[] = {"e", "second", "third"};
    scene::EntityHandle entities[3] = {entity, scene.CreateEntity(names[1]), scene.CreateEntity(names[2])};
    for (scene::EntityHandle e : entities)
    {
        GuiCanvasComponent& canvas = scene.GetSystem<GuiCanvasStorage>()->Add(e);
        canvas.document.SetObject(Document("<Panel/>"));
        canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
        // Each canvas asks for 16384 x 16384, about 268 million texels before samples are counted.
        canvas.renderTextureWidth = 16384;
        canvas.renderTextureHeight = 16384;
    }
    RenderTexturePool& pool = engine.gui->Renderer()->Textures();
    // The budget has to hold in the first frame, when the textures are made, and also in later
    // ones, when existing textures are checked against it again.
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame();
        ASSERT_EQ(pool.Size(), 3u);
        EXPECT_LE(pool.HeldPixels(nullptr), RenderTexturePool::kPixelBudget) << "frame " << frame;
    }
    u64 requested = 0;
    // A request is cut to the device's limit before the budget is applied, so the total is
    // computed from the cut size. It proves that the budget, and not the device limit, is what
    // made the textures smaller.
    const u32 side = device->limits.maxTextureDimension2D < 16384 ? device->limits.maxTextureDimension2D : 16384;
    // Widened to 64 bits before multiplying, since three such squares times the samples can pass
    // the 32-bit range.
    requested = 3 * u64(side) * side * pool.PixelsPerTexel();
    EXPECT_GT(requested, RenderTexturePool::kPixelBudget) << "the case asks for more than the budget";
    usize warnings = 0;
    for (const std::string& line : log.lines)
        warnings += line.rfind("[Warning] GUI: the canvas texture of entity", 0) == 0 ? 1 : 0;
    EXPECT_GE(warnings, 1u);
    for (const char* name : names)
    {
        // The quotes are part of the search text: a bare e would also match inside other words.
        const std::string quoted = std::string("entity '") + name + "'";
        usize named = 0;
        for (const std::string& line : log.lines)
            named += line.find(quoted) != std::string::npos ? 1 : 0;
        EXPECT_LE(named, 1u) << "at most one warning for " << name;
    }
    // A shrunk texture keeps its shape.
    for (usize i = 0; i < pool.Size(); ++i)
        EXPECT_LE(pool.At(i).m_width > pool.At(i).m_height ? pool.At(i).m_width - pool.At(i).m_height
                                                           : pool.At(i).m_height - pool.At(i).m_width,
                  1u);
}

// Work per frame that a scene's canvases and world panels repeat, counted at n and 4n: the
// texture pool's lookups and sums and the hosts looked at to find each component's host grow in
// step with the number of components (more than five times the work at four times the components
// fails), and the pixels the textures hold stay within the GUI's budget however many large panels
// the scene has: a panel past it takes no texture at all.
TEST_F(GuiSceneRenderNull, CanvasAndPanelWorkGrowsInStepAndTheirPixelsStayInTheBudget)
{
    // One kind of component per row, with the smaller count n; the larger run uses 4n. The add
    // function must put exactly one component on the entity, since the host count is compared with
    // n.
    struct Row
    {
        const char* what;
        int n;
        // Every component gets a texture (small ones), or the budget runs out (large ones).
        bool allFit;
        void (*add)(scene::Scene& scene, scene::EntityHandle entity);
    };
    const Row rows[] = {
        {"canvas: small render-texture canvases", 1250, true,
         [](scene::Scene& scene, scene::EntityHandle e) {
             GuiCanvasComponent& canvas = scene.GetSystem<GuiCanvasStorage>()->Add(e);
             canvas.document.SetObject(Document("<Panel/>"));
             canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
             canvas.renderTextureWidth = 8;
             canvas.renderTextureHeight = 8;
         }},
        {"panel: world panels of 1000 x 1000 m at 1000 px/m", 10, false,
         [](scene::Scene& scene, scene::EntityHandle e) {
             GuiWorldPanelComponent& panel = scene.GetSystem<GuiWorldPanelStorage>()->Add(e);
             panel.document.SetObject(Document("<Panel/>"));
             // One million pixels a side is asked for and cut to 2044, so ten of these are already
             // too many for the budget.
             panel.sizeMeters = {1000.0f, 1000.0f};
             panel.pixelsPerMeter = 1000.0f;
         }},
    };
    RenderTexturePool& pool = engine.gui->Renderer()->Textures();
    LogLines log;
    for (const Row& row : rows)
    {
        // Index 0 holds the counts at n and index 1 those at 4n.
        u64 work[2] = {0, 0};
        u64 hosts[2] = {0, 0};
        for (int size = 0; size < 2; ++size)
        {
            const int n = size == 0 ? row.n : 4 * row.n;
            std::vector<scene::EntityHandle> made;
            for (int i = 0; i < n; ++i)
            {
                made.push_back(scene.CreateEntity(("grown" + std::to_string(i)).c_str()));
                row.add(scene, made.back());
            }
            // This first frame creates hosts and textures. The counters are read after it, so the
            // next frame measures the steady cost of repeating the work and not that of building
            // it.
            Frame();
            if (row.allFit)
                ASSERT_EQ(pool.Size(), static_cast<usize>(n)) << row.what;
            else
                EXPECT_LT(pool.Size(), static_cast<usize>(n)) << row.what << ": the panels past the budget take no texture";
            ASSERT_EQ(engine.gui->ComponentHosts().Size(), static_cast<usize>(n)) << row.what;
            const u64 before = pool.GetEntriesExamined();
            const u64 hostsBefore = engine.gui->GetHostsExamined();
            Frame();
            work[size] = pool.GetEntriesExamined() - before;
            hosts[size] = engine.gui->GetHostsExamined() - hostsBefore;
            EXPECT_LE(pool.HeldPixels(nullptr), RenderTexturePool::kPixelBudget) << row.what << " at " << n;
            // A component refused for lack of budget must leave no empty entry behind in the pool.
            for (usize i = 0; i < pool.Size(); ++i)
                EXPECT_GT(RenderTexturePool::HeldPixels(pool.At(i)), 0u) << row.what << ": an entry kept holds a texture";
            // The pool keeps a running total, which would drift if a texture were resized or
            // dropped without an update; adding up the entries afresh exposes that.
            u64 summed = 0;
            for (usize i = 0; i < pool.Size(); ++i)
                summed += RenderTexturePool::HeldPixels(pool.At(i));
            EXPECT_EQ(summed, pool.HeldPixels(nullptr)) << row.what << ": the running sum is every entry's";
            // Emptying the scene lets the next size start from nothing. The one frame afterwards
            // removes the hosts first and then their textures, and the total has to return to
            // exactly zero.
            for (scene::EntityHandle e : made)
                scene.DestroyEntity(e);
            Frame();
            EXPECT_EQ(pool.Size(), 0u) << row.what;
            EXPECT_EQ(engine.gui->ComponentHosts().Size(), 0u) << row.what;
            EXPECT_EQ(pool.HeldPixels(nullptr), 0u) << row.what;
        }
        EXPECT_GT(hosts[0], 0u) << row.what;
        // Linear work gives a factor of 4 and a search through all hosts for each component about
        // 16, so a limit of 5 leaves room for fixed costs and still catches the second. The floor
        // of 1 keeps the limit above zero if nothing was counted.
        EXPECT_LE(hosts[1], 5 * std::max<u64>(hosts[0], 1)) << row.what << ": hosts looked at " << hosts[0] << " then "
                                                             << hosts[1];
        EXPECT_GT(work[0], 0u) << row.what;
        EXPECT_LE(work[1], 5 * std::max<u64>(work[0], 1)) << row.what << ": " << work[0] << " then " << work[1];
    }
    usize shrunk = 0;
    for (const std::string& line : log.lines)
        shrunk += line.rfind("[Warning] GUI: the world panel of entity", 0) == 0 ? 1 : 0;
    EXPECT_GE(shrunk, 1u) << "forty large panels ask for more than the budget";
}
