// The component passes of the GUI frame: documents built when they resolve and rebuilt when
// another one does, sheets attached and detached, display and hit testing following the
// components, canvases between their canvas element and their offscreen host, hosts per
// component and their sweep, and the render-texture pool keyed by the host's weak handle.

#include "GuiTestSupport.h"

#include "GameGui/CanvasElement.h"
#include "GameGui/GuiComponents.h"
#include "GameGui/GuiRenderer.h"
#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "Scene/Scene.h"

#include <cstring>
#include <string>

using namespace gamegui;
using namespace guitest;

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

    class GuiScenePasses : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            engine.registry.Start();
            AttachGuiScene(&scene);
            canvases = scene.GetSystem<GuiCanvasStorage>();
            billboards = scene.GetSystem<GuiBillboardStorage>();
            panels = scene.GetSystem<GuiWorldPanelStorage>();
            entity = scene.CreateEntity("e");
            engine.gui->OnSceneCreated(&scene);
        }
        void TearDown() override { engine.gui->OnSceneDestroyed(&scene); }

        const GuiSceneEntry& Entry() const { return *engine.gui->FindSceneEntry(&scene); }
        void Frame() { engine.gui->BeginFrame(0.016f); }

        Engine engine;
        scene::Scene scene{core::DefaultAllocator(), "s"};
        GuiCanvasStorage* canvases = nullptr;
        GuiBillboardStorage* billboards = nullptr;
        GuiWorldPanelStorage* panels = nullptr;
        scene::EntityHandle entity;
    };
} // namespace

TEST_F(GuiScenePasses, ADocumentThatLoadsLateIsBuiltPlacedAndStyledInItsFirstFrame)
{
    GuiCanvasComponent& canvas = canvases->Add(entity);
    canvas.document.SetId(core::Guid(9, 9));
    canvas.sheet.SetObject(Sheet("Label { color: red; }"));
    Frame();
    EXPECT_FALSE(canvas.m_root);
    ASSERT_TRUE(canvas.m_overlayElement);
    EXPECT_EQ(canvas.m_overlayElement->GetChildCount(), 0u);
    EXPECT_FALSE(canvas.m_appliedSheet);

    // The instance arrives: built, placed in the canvas element and given its sheet in that frame.
    canvas.document.SetObject(Document("<Panel><Label text=\"hi\"/></Panel>"));
    Frame();
    ASSERT_TRUE(canvas.m_root);
    EXPECT_EQ(canvas.m_root->GetParent(), canvas.m_overlayElement.Get());
    EXPECT_EQ(canvas.m_appliedSheet.Get(), canvas.sheet.Get());
    EXPECT_EQ(canvas.m_builtFrom.Get(), canvas.document.Get());
}

TEST_F(GuiScenePasses, AnotherDocumentRebuildsAndTheSheetFollowsWithoutRebuilding)
{
    GuiCanvasComponent& canvas = canvases->Add(entity);
    canvas.document.SetObject(Document("<Panel/>"));
    // Type selectors match the element's tag, which markup gives in lower case.
    canvas.sheet.SetObject(Sheet("panel { width: 10px; }"));
    Frame();
    core::Ref<gui::Node> first = canvas.m_root;
    ASSERT_TRUE(first);
    EXPECT_TRUE(canvas.m_appliedSheet);
    // The width the sheet gives the root, read back from its style after the layer is drawn.
    auto styledWidth = [&]() {
        engine.gui->PrepareRoot(*Entry().m_layer, {800.0f, 600.0f});
        const gui::Length width = canvas.m_root->GetComputedStyle()->width;
        return width.kind == gui::Length::kPx ? width.value : -1.0f;
    };
    EXPECT_EQ(styledWidth(), 10.0f);

    // A new document: the old root leaves in that frame, the new one gets the sheet again.
    canvas.document.SetObject(Document("<Panel><Label/></Panel>"));
    Frame();
    ASSERT_TRUE(canvas.m_root);
    EXPECT_NE(canvas.m_root.Get(), first.Get());
    EXPECT_EQ(first->GetParent(), nullptr);
    EXPECT_EQ(canvas.m_appliedSheet.Get(), canvas.sheet.Get());
    EXPECT_EQ(styledWidth(), 10.0f) << "the new root is styled by the sheet";

    // Only the sheet changes: same tree, new sheet; cleared: detached.
    core::Ref<gui::Node> second = canvas.m_root;
    canvas.sheet.SetObject(Sheet("panel { width: 20px; }"));
    Frame();
    EXPECT_EQ(canvas.m_root.Get(), second.Get());
    EXPECT_EQ(canvas.m_appliedSheet.Get(), canvas.sheet.Get());
    EXPECT_EQ(styledWidth(), 20.0f);
    canvas.sheet.SetObject(core::Ref<GuiStyleSheet>());
    Frame();
    EXPECT_EQ(canvas.m_root.Get(), second.Get());
    EXPECT_FALSE(canvas.m_appliedSheet);
    EXPECT_NE(styledWidth(), 20.0f) << "the cleared sheet styles nothing";

    // The reference cleared: the root goes.
    canvas.document.SetObject(core::Ref<GuiDocument>());
    Frame();
    EXPECT_FALSE(canvas.m_root);
    EXPECT_EQ(second->GetParent(), nullptr);
}

TEST_F(GuiScenePasses, ADocumentThatDoesNotBuildWarnsOnce)
{
    LogLines log;
    GuiWorldPanelComponent& panel = panels->Add(entity);
    panel.document.SetObject(Document("<Panel><Label></Panel>"));
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_FALSE(panel.m_root);
    // The fixed line, then the document's name and why on the line after it.
    std::vector<std::string> warnings;
    for (const std::string& line : log.lines)
        if (line.rfind("[Warning] GUI:", 0) == 0)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 2u) << testing::PrintToString(log.lines);
    EXPECT_EQ(warnings[0], "[Warning] GUI: a component's document did not build");
    EXPECT_EQ(warnings[1].rfind("[Warning] GUI: document '(made in code)' does not build: the markup does not parse: ", 0), 0u)
        << warnings[1];
    EXPECT_FALSE(panel.m_textureHost);
}

TEST_F(GuiScenePasses, VisibilityActivityAndInteractivityChangeNothingButDisplayAndHitTesting)
{
    GuiCanvasComponent& canvas = canvases->Add(entity);
    canvas.document.SetObject(Document("<Panel/>"));
    scene::EntityHandle other = scene.CreateEntity("p");
    GuiWorldPanelComponent& panel = panels->Add(other);
    panel.document.SetObject(Document("<Panel/>"));
    GuiBillboardComponent& billboard = billboards->Add(entity);
    billboard.document.SetObject(Document("<Panel/>"));
    Frame();
    gui::Node* roots[3] = {canvas.m_root.Get(), panel.m_root.Get(), billboard.m_root.Get()};
    for (gui::Node* root : roots)
    {
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->IsDisplayed());
        EXPECT_FALSE(root->IsInert());
    }
    // A billboard root is positioned absolutely in the billboards node.
    EXPECT_EQ(billboard.m_root->GetComputedStyle()->position, 2);
    EXPECT_EQ(billboard.m_root->GetParent(), Entry().m_billboards.Get());

    canvas.visible = false;
    panel.interactive = false;
    canvas.interactive = false;
    scene.SetActive(entity, false);
    Frame();
    EXPECT_EQ(canvas.m_root.Get(), roots[0]);
    EXPECT_FALSE(canvas.m_root->IsDisplayed());
    EXPECT_FALSE(billboard.m_root->IsDisplayed());
    EXPECT_TRUE(panel.m_root->IsDisplayed());
    EXPECT_TRUE(panel.m_root->IsInert());
    EXPECT_TRUE(canvas.m_root->IsInert());
    EXPECT_FALSE(billboard.m_root->IsInert());

    canvas.visible = true;
    canvas.interactive = true;
    scene.SetActive(entity, true);
    Frame();
    EXPECT_EQ(canvas.m_root.Get(), roots[0]);
    EXPECT_TRUE(canvas.m_root->IsDisplayed());
    EXPECT_TRUE(billboard.m_root->IsDisplayed());
    EXPECT_FALSE(canvas.m_root->IsInert());
}

TEST_F(GuiScenePasses, ACanvasMovesBetweenItsElementAndItsHostWhenTheModeChanges)
{
    GuiCanvasComponent& canvas = canvases->Add(entity);
    canvas.document.SetObject(Document("<Panel/>"));
    canvas.sheet.SetObject(Sheet("panel { width: 10px; }"));
    canvas.scalerMode = GuiScalerMode::ReferenceResolution;
    canvas.referenceResolution = {640.0f, 360.0f};
    Frame();
    core::Ref<gui::Node> element = canvas.m_overlayElement;
    ASSERT_TRUE(element);
    EXPECT_EQ(canvas.m_root->GetParent(), element.Get());
    EXPECT_EQ(Entry().m_canvasRoots.Size(), 1u);
    EXPECT_EQ(static_cast<CanvasElement*>(element.Get())->ReferenceResolution().x, 640.0f);

    // To a texture: the element goes from the layer in that frame, the root moves into a host.
    canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
    canvas.order = 5;
    canvas.referenceResolution = {1.0f, 1.0f};
    Frame();
    EXPECT_FALSE(canvas.m_overlayElement);
    EXPECT_EQ(element->GetParent(), nullptr);
    EXPECT_TRUE(Entry().m_canvasRoots.IsEmpty());
    ASSERT_TRUE(canvas.m_textureHost);
    EXPECT_EQ(canvas.m_root->GetParent(), canvas.m_textureHost.Get());
    EXPECT_EQ(canvas.m_appliedSheet.Get(), canvas.sheet.Get());
    engine.gui->PrepareRoot(*static_cast<gui::SceneRoot*>(canvas.m_textureHost.Get()), {64.0f, 64.0f});
    EXPECT_EQ(canvas.m_root->GetComputedStyle()->width.value, 10.0f) << "styled in its host";
    ASSERT_EQ(engine.gui->ComponentHosts().Size(), 1u);

    // Back again: the host is swept by the same frame, a new element takes the settings now.
    canvas.renderMode = GuiCanvasRenderMode::ScreenOverlay;
    canvas.m_texture = reinterpret_cast<rhi::Texture*>(0x10);
    Frame();
    EXPECT_FALSE(canvas.m_textureHost);
    EXPECT_EQ(canvas.m_texture, nullptr);
    EXPECT_TRUE(engine.gui->ComponentHosts().IsEmpty());
    ASSERT_TRUE(canvas.m_overlayElement);
    EXPECT_NE(canvas.m_overlayElement.Get(), element.Get());
    EXPECT_EQ(canvas.m_root->GetParent(), canvas.m_overlayElement.Get());
    CanvasElement* made = static_cast<CanvasElement*>(canvas.m_overlayElement.Get());
    EXPECT_EQ(made->Order(), 5);
    EXPECT_EQ(made->ReferenceResolution().x, 1.0f);
}

TEST_F(GuiScenePasses, TwoOffscreenComponentsOfOneEntityGetTwoHostsAndUnusedHostsAreSwept)
{
    GuiCanvasComponent& canvas = canvases->Add(entity);
    canvas.document.SetObject(Document("<Panel/>"));
    canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
    GuiWorldPanelComponent& panel = panels->Add(entity);
    panel.document.SetObject(Document("<Panel/>"));
    Frame();
    ASSERT_EQ(engine.gui->ComponentHosts().Size(), 2u);
    EXPECT_NE(canvas.m_textureHost.Get(), panel.m_textureHost.Get());
    gui::Node* panelHost = panel.m_textureHost.Get();
    // Frames later each component is carried by the same host, so its routing state survives.
    Frame();
    EXPECT_EQ(panel.m_textureHost.Get(), panelHost);

    // A removed component's host goes in the next frame; the other stays.
    canvases->Remove(entity);
    Frame();
    ASSERT_EQ(engine.gui->ComponentHosts().Size(), 1u);
    EXPECT_EQ(engine.gui->ComponentHosts()[0]->m_node.Get(), panelHost);
    // The scene going removes its hosts.
    engine.gui->OnSceneDestroyed(&scene);
    EXPECT_TRUE(engine.gui->ComponentHosts().IsEmpty());
}

TEST_F(GuiScenePasses, CanvasesStackByOrderAndEqualOrdersKeepTheirPlacement)
{
    scene::EntityHandle entities[3] = {entity, scene.CreateEntity("b"), scene.CreateEntity("c")};
    GuiCanvasComponent* made[3];
    for (int i = 0; i < 3; ++i)
    {
        made[i] = &canvases->Add(entities[i]);
        made[i]->document.SetObject(Document("<Panel/>"));
    }
    auto layerOrder = [&]() {
        std::string order;
        gui::SceneRoot* layer = Entry().m_layer.Get();
        EXPECT_EQ(layer->GetChild(0), Entry().m_billboards.Get());
        for (u64 i = 1; i < layer->GetChildCount(); ++i)
        {
            for (int c = 0; c < 3; ++c)
            {
                if (made[c]->m_overlayElement.Get() == layer->GetChild(i))
                    order += static_cast<char>('a' + c);
            }
        }
        return order;
    };
    Frame();
    EXPECT_EQ(layerOrder(), "abc");
    Frame();
    EXPECT_EQ(layerOrder(), "abc");
    made[2]->order = -1;
    Frame();
    EXPECT_EQ(layerOrder(), "cab");
    made[0]->order = 1;
    made[2]->order = 1;
    Frame();
    // b (0) first; a and c both 1 keep their current sequence, c before a.
    EXPECT_EQ(layerOrder(), "bca");
    Frame();
    EXPECT_EQ(layerOrder(), "bca");
}

namespace
{
    // Hands a freed block straight back to the next allocation of the same size, so a new object
    // can land at a freed one's address.
    class ReusingAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            if (m_free != nullptr && size == m_size)
            {
                void* block = m_free;
                m_free = nullptr;
                return block;
            }
            m_size = size;
            return core::DefaultAllocator()->Allocate(size, alignment < 16 ? 16 : alignment);
        }
        void Free(void* pointer) override
        {
            if (m_free != nullptr)
                core::DefaultAllocator()->Free(m_free);
            m_free = pointer;
        }
        ~ReusingAllocator() override { core::DefaultAllocator()->Free(m_free); }

    private:
        void* m_free = nullptr;
        usize m_size = 0;
    };
} // namespace

TEST_F(GuiScenePasses, PoolEntriesAreKeyedByTheHostsHandleAndNeverPassToAHostAtAFreedAddress)
{
    core::Result<core::UniquePtr<rhi::GraphicsDevice>> made = rhi::CreateNullGraphicsDevice(2);
    ASSERT_TRUE(made.HasValue());
    rhi::Device* device = made.Value()->device();
    RenderTexturePool pool(core::DefaultAllocator(), device);
    ReusingAllocator reuse;
    core::Ref<gui::SceneRoot> first = core::MakeRef<gui::SceneRoot>(&reuse, core::Ref<gui::Gui>(engine.gui->GetGui()));
    RenderTextureEntry* entry = pool.Acquire(first.Get(), &scene, entity, 324, 184);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->m_texture, nullptr);
    EXPECT_EQ(entry->m_width, 324u);
    // The same size again is the same entry and no device work.
    const rhi::DeviceStatistics before = device->GetStatistics();
    EXPECT_EQ(pool.Acquire(first.Get(), &scene, entity, 324, 184), entry);
    const rhi::DeviceStatistics after = device->GetStatistics();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);

    gui::Node* address = first.Get();
    first.Reset();
    core::Ref<gui::SceneRoot> second = core::MakeRef<gui::SceneRoot>(&reuse, core::Ref<gui::Gui>(engine.gui->GetGui()));
    ASSERT_EQ(second.Get(), address);
    pool.ClearUsed();
    RenderTextureEntry* other = pool.Acquire(second.Get(), &scene, scene::EntityHandle(7, 1), 64, 64);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, entry);
    EXPECT_EQ(pool.Size(), 2u);
    EXPECT_EQ(other->m_entity.index, 7u);
    EXPECT_FALSE(pool.At(0).m_used);
    EXPECT_EQ(pool.At(0).m_host.Resolve(), nullptr);
}
