// The GUI's readers of outside bytes: stored GUI documents and style sheets (text and binary),
// scene documents with the canvas, billboard and world-panel components, and asset references,
// with whatever reads resolved against a fixture catalog. A read scene also goes through the GUI
// subsystem's component passes, its offscreen passes on the null device (the fuzzed sizes become
// textures), the billboard placement of a camera view and the pointer's ray cast onto the world
// panels the subsystem's hosts offer. What reads is written back and read
// again: our own output reads back to the same text or the same component bytes. Nothing may crash,
// trip a sanitizer or hang.
#include "FuzzSupport.h"
#include "GuiFuzzSupport.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiComponents.h"
#include "GameGui/GuiRenderer.h"
#include "GameGui/GuiResourceResolver.h"
#include "GameGui/GuiSystem.h"
#include "GameGui/PointerRouting.h"
#include "Render/Components/RenderStorages.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "GameGui/ScreenPresentation.h"
#include "Gui/SceneRoot.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "VectorGraphics/VectorImage.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    using namespace gamegui;
    using namespace guifuzz;

    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "GUI asset fuzz fault: %s\n", what);
        std::abort();
    }

    // The fixture assets in a temporary folder, a catalog and a synchronous manager over them.
    struct Fixture
    {
        Fixture()
        {
            char pattern[] = "/tmp/gui-asset-fuzz-XXXXXX";
            const char* made = mkdtemp(pattern);
            Require(made != nullptr, "a temporary folder");
            folder = made;
            fileSystem = std::make_unique<core::DirectoryFileSystem>(core::StringView(folder.c_str()));
            catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), fileSystem.get(),
                                                           core::SerializerFactory(&xml::XmlSerializerFactory), ".xasset",
                                                           core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            GuiDocumentSource document;
            document.m_text = core::WideString(kFixtureMarkup);
            Add(kFixtureDocument, "Document", document);
            GuiStyleSheetSource sheet;
            sheet.m_text = core::WideString(kFixtureCss);
            Add(kFixtureSheet, "Sheet", sheet);
            vg::VectorImageSource image;
            image.svg = core::WideString(kFixtureSvg);
            Add(kFixtureImage, "Image", image);
            resources = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), catalog.get(), nullptr);
            for (const resource::ResourceFactoryGroup* group : {&GuiResourceGroup(), &vg::VectorImageResourceGroup()})
            {
                for (const resource::ResourceFactoryDescriptor& descriptor : group->factories)
                {
                    factories.push_back(descriptor.Create(core::DefaultAllocator(), resource::FactoryServices()));
                    resources->AddFactory(factories.back().Get());
                }
            }
        }
        ~Fixture()
        {
            resources.reset();
            catalog.reset();
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }

        void Add(const core::Guid& id, const char* name, core::ISerializable& source)
        {
            core::AssetEntry* entry = catalog->Root().CreateAssetWithGuid(id, name, *source.GetType());
            Require(entry != nullptr && entry->WriteDocument(source) == core::ErrorCode::Ok, "a fixture asset");
        }

        std::string folder;
        std::unique_ptr<core::DirectoryFileSystem> fileSystem;
        std::unique_ptr<core::AssetCatalog> catalog;
        std::unique_ptr<resource::ResourceManager> resources;
        std::vector<core::UniquePtr<resource::ResourceFactory>> factories;
    };

    Fixture& TheFixture()
    {
        static Fixture fixture;
        return fixture;
    }

    // The GUI subsystem over the repository's shaders on a null device, drawing into textures
    // through one encoder.
    struct Drawing
    {
        Drawing() : dataRoot(core::StringView(GAMEGUI_DATA_DIR)), gui(core::DefaultAllocator(), &dataRoot)
        {
            gui.Init();
            gui.SetResourceManager(TheFixture().resources.get());
            core::Result<core::UniquePtr<rhi::GraphicsDevice>> made = rhi::CreateNullGraphicsDevice(2);
            Require(made.HasValue(), "a null device");
            graphics = std::move(made.Value());
            rhi::Device* device = graphics->device();
            Require(device->createCommandPool(rhi::QueueType::Graphics, &pool) == rhi::ErrorCode::Ok &&
                        pool->createCommandEncoder(&encoder) == rhi::ErrorCode::Ok,
                    "a null encoder");
            gui.InitRenderer(device, 2);
            Require(gui.CanDraw(), "the GUI draws on the null device");
        }
        // The renderer waits for and frees on the device, so it goes first (at process exit the
        // members alone would free the device before the subsystem that draws on it).
        ~Drawing()
        {
            gui.Deinit();
            rhi::Device* device = graphics->device();
            pool->destroyCommandEncoder(&encoder);
            device->destroyCommandPool(&pool);
        }

        core::DirectoryFileSystem dataRoot;
        GuiSystem gui;
        core::UniquePtr<rhi::GraphicsDevice> graphics;
        rhi::CommandPool* pool = nullptr;
        rhi::CommandEncoder* encoder = nullptr;
    };

    Drawing& TheDrawing()
    {
        static Drawing drawing;
        return drawing;
    }

    // Rays through the centre and the corners of the view onto every panel the hosts offer: each
    // offered panel has a live host, and a hit lies ahead of the camera, inside the panel.
    void PickPanels(GuiSystem& gui, scene::Scene& scene, const render::SceneViewInfo& view)
    {
        ComponentPointerTargets* targets = gui.OwnComponentTargets();
        const core::Float2 viewport{640.0f, 360.0f};
        core::Float4x4 inverse = core::Float4x4::Inverse(core::Float4x4::Mul(view.constants.view, view.constants.projection));
        // A camera the scene itself carries wins.
        targets->MainCameraInverseViewProjection(&scene, viewport.x / viewport.y, inverse);
        const core::Float2 points[] = {{320.0f, 180.0f}, {0.0f, 0.0f}, {640.0f, 360.0f}, {0.0f, 360.0f}, {640.0f, 0.0f}};
        for (const core::Float2& point : points)
        {
            const ScreenRay ray = ScreenPointToRay(point, viewport, inverse);
            targets->ForEachPickablePanel(&scene, [&](const WorldPanelTarget& panel) {
                Require(panel.root != nullptr && targets->FindHostBridge(panel.root) != nullptr, "an offered panel has a live host");
                Require(panel.pixelSize.x >= 16.0f && panel.pixelSize.x <= 2044.0f && panel.pixelSize.y >= 16.0f &&
                            panel.pixelSize.y <= 2044.0f,
                        "an offered panel's document within 16..2044 pixels");
                f32 distance = 0.0f;
                core::Float2 uv;
                if (!HitWorldPanel(ray, panel, distance, uv))
                    return;
                Require(distance > 0.0f, "a hit ahead of the camera");
                Require(uv.x >= -1e-4f && uv.x <= 1.0001f && uv.y >= -1e-4f && uv.y <= 1.0001f, "a hit inside the panel");
            });
        }
    }

    // Two frames of the scene's GUI: the passes build, place and host the documents, the
    // offscreen passes size and draw the textures, billboards are placed for a view.
    void DrawScene(scene::Scene& scene)
    {
        Drawing& drawing = TheDrawing();
        GuiSystem& gui = drawing.gui;
        if (scene.GetSystem<render::SpriteStorage>() == nullptr)
            scene.CreateSystem<render::SpriteStorage>();
        gui.OnSceneCreated(&scene);
        render::SceneViewInfo view;
        view.scene = &scene;
        view.constants.view = core::Float4x4::LookAt(core::Float3{0.0f, 2.0f, 8.0f}, core::Float3{0.0f, 0.0f, 0.0f},
                                                     core::Float3{0.0f, 1.0f, 0.0f});
        view.constants.projection = core::Float4x4::Perspective(1.0f, 16.0f / 9.0f, 0.1f, 100.0f);
        view.constants.position = core::Float3{0.0f, 2.0f, 8.0f};
        view.viewport = render::ViewportRect{0, 0, 640, 360};
        for (int frame = 0; frame < 2; ++frame)
        {
            gui.BeginFrame(0.016f);
            gui.RenderScene(drawing.encoder, frame);
            if (const GuiSceneEntry* entry = gui.FindSceneEntry(&scene))
                gui.PlaceBillboards(*entry, view);
        }
        PickPanels(gui, scene, view);
        RenderTexturePool& pool = gui.Renderer()->Textures();
        const u32 limit = drawing.graphics->device()->limits.maxTextureDimension2D;
        for (usize i = 0; i < pool.Size(); ++i)
        {
            const RenderTextureEntry& entry = pool.At(i);
            Require(entry.m_texture == nullptr || (entry.m_width >= 1 && entry.m_height >= 1 && entry.m_width <= limit &&
                                                   entry.m_height <= limit),
                    "a GUI texture within the device's limits");
        }
        scene.GetSystem<GuiWorldPanelStorage>()->ForEach([&](GuiWorldPanelComponent& panel, scene::EntityHandle) {
            u32 width = 0, height = 0;
            GuiSystem::WorldPanelPixels(panel, &width, &height);
            Require(width >= 16 && width <= 2044 && height >= 16 && height <= 2044, "a world panel within 16..2044 pixels");
        });
        gui.OnSceneDestroyed(&scene);
        // The next frame's offscreen pass sweeps what the scene held.
        gui.BeginFrame(0.016f);
        gui.RenderScene(drawing.encoder, 0);
        Require(pool.Size() == 0, "a gone scene's textures are swept");
    }

    // Every lookup the resolver offers for one reference, and what the answers must be.
    void Resolve(GuiResourceResolver& resolver, core::StringView reference)
    {
        core::Guid id;
        const bool parsed = ParseAssetReference(reference, id);
        Require(!parsed || id != core::Guid(), "a parsed reference is never nil");
        core::WideString text("untouched");
        const bool found = resolver.ResolveText(reference, text);
        Require(found || core::StringView(text) == core::StringView("untouched"), "a failed lookup leaves the output");
        Require(!found || parsed, "only parsed references resolve");
        if (found)
            Require(id == kFixtureDocument || id == kFixtureSheet, "only documents and sheets have texts");
        vg::VectorPicture* picture = resolver.ResolvePicture(reference);
        Require(picture == nullptr || id == kFixtureImage, "only the vector image has a picture");
        Require(resolver.ResolveImage(reference) == nullptr, "the fixture has no texture");
        core::WideString markup;
        const bool markupFound = resolver.FindMarkup(reference, markup);
        Require(!markupFound || id == kFixtureDocument, "only the document is markup");
        resolver.Refresh();
    }

    template <class Source>
    void ReadText(const u8* data, usize size, bool text)
    {
        core::Ref<Source> read = core::MakeRef<Source>(core::DefaultAllocator());
        if (!xml::ReadDocumentBytes(*read, data, size, text))
            return;
        for (bool again : {false, true})
        {
            core::Array<u8> bytes;
            Require(xml::WriteDocumentBytes(*read, bytes, again), "writing a read document");
            core::Ref<Source> back = core::MakeRef<Source>(core::DefaultAllocator());
            Require(xml::ReadDocumentBytes(*back, bytes.Data(), bytes.Size(), again), "reading our own document");
            Require(back->m_text.Size() == read->m_text.Size() &&
                        std::memcmp(back->m_text.View().Data(), read->m_text.View().Data(), read->m_text.Size()) == 0,
                    "the text changed over a round trip");
        }
    }

    // Every component of the scene in the binary form, in storage order.
    void Blobs(scene::Scene& scene, core::Array<u8>& out)
    {
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        auto write = [&writer](auto* storage) {
            for (scene::EntityHandle entity : storage->Components())
                storage->SerializeComponent(writer, entity);
        };
        write(scene.GetSystem<GuiCanvasStorage>());
        write(scene.GetSystem<GuiBillboardStorage>());
        write(scene.GetSystem<GuiWorldPanelStorage>());
        out.Clear();
        for (u8 b : stream.Data())
            out.PushBack(b);
    }

    void RoundTrip(scene::Scene& from, scene::Scene& into, bool text)
    {
        core::MemoryStream written;
        Require(scene::SaveSceneDocument(from, written, text) == core::ErrorCode::Ok, "writing a read scene");
        written.Seek(0, core::SeekOrigin::Begin);
        Require(scene::ReadSceneDocument(written, into) == core::ErrorCode::Ok, "reading our own scene");
    }

    void ReadScene(const u8* data, usize size, GuiResourceResolver& resolver)
    {
        scene::Scene scene(core::DefaultAllocator(), "fuzz");
        AttachGuiScene(&scene);
        core::MemoryStream input;
        input.Write(data, size);
        input.Seek(0, core::SeekOrigin::Begin);
        if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
            return;
        // What our writer made reads back to the same component bytes (the outside document may
        // list components in another order than its entities, or for entities it never made).
        for (bool text : {false, true})
        {
            scene::Scene once(core::DefaultAllocator(), "once");
            AttachGuiScene(&once);
            RoundTrip(scene, once, text);
            scene::Scene twice(core::DefaultAllocator(), "twice");
            AttachGuiScene(&twice);
            RoundTrip(once, twice, text);
            core::Array<u8> first;
            core::Array<u8> second;
            Blobs(once, first);
            Blobs(twice, second);
            Require(first.Size() == second.Size() && (first.IsEmpty() || std::memcmp(first.Data(), second.Data(), first.Size()) == 0),
                    "the components' stored form changed over a round trip");
        }
        // Resolved on the fixture catalog: references load their asset or stay empty.
        resource::ResourceManager& resources = *TheFixture().resources;
        auto check = [&resolver](auto& component) {
            GuiDocument* document = component.document.Get();
            Require(document == nullptr || component.document.Id() == kFixtureDocument, "only the fixture document loads");
            GuiStyleSheet* sheet = component.sheet.Get();
            Require(sheet == nullptr || component.sheet.Id() == kFixtureSheet, "only the fixture sheet loads");
            char buffer[core::Guid::kTextLength + 1];
            core::Guid::ToString(component.document.Id(), buffer);
            Resolve(resolver, core::StringView(buffer, core::Guid::kTextLength));
        };
        auto resolve = [&](auto* storage) {
            storage->LoadResources(&resources);
            storage->ForEach([&](auto& component, scene::EntityHandle) { check(component); });
        };
        resolve(scene.GetSystem<GuiCanvasStorage>());
        resolve(scene.GetSystem<GuiBillboardStorage>());
        resolve(scene.GetSystem<GuiWorldPanelStorage>());
        DrawScene(scene);
    }

    // A renderer that draws nothing but checks what it is handed.
    class CheckingDrawer final : public ScreenRootDrawer
    {
    public:
        bool CanDraw() const override { return true; }
        void BeginFrame(rhi::CommandEncoder*, u32) override {}
        void Record(u32, gui::SceneRoot*, const ScreenDrawTarget& target, rhi::CommandEncoder*) override { Check(target); }
        void DrawRecord(u32, rhi::RenderPassEncoder*) override {}
        void RecordAndDraw(gui::SceneRoot*, const ScreenDrawTarget& target, rhi::RenderPassEncoder*) override { Check(target); }

        static void Check(const ScreenDrawTarget& target)
        {
            Require(target.width >= 1 && target.height >= 1, "a drawn rectangle of at least one pixel");
        }
    };

    GuiSystem& TheGui()
    {
        static GuiSystem* gui = [] {
            auto* made = new GuiSystem(core::DefaultAllocator(), nullptr);
            made->Init();
            return made;
        }();
        return *gui;
    }

    // Presentation and pointer mapping of fuzzed sizes: the main root is recorded (Prepare, then a
    // Draw for the same and for another target) and points map into it.
    void Present(const u8* data, usize size)
    {
        PresentationInput in;
        std::memcpy(&in, data, size < sizeof(in) ? size : sizeof(in));
        GuiSystem& gui = TheGui();
        static CheckingDrawer drawer;
        gui.SetScreenDrawer(&drawer);
        gui.SetRenderSize(in.renderWidth, in.renderHeight, in.fit);
        gui.SetOrientation(in.orientation);
        const core::Float4 viewport{in.viewport[0], in.viewport[1], in.viewport[2], in.viewport[3]};
        const core::Float2 targetSize{static_cast<f32>(in.targetWidth), static_cast<f32>(in.targetHeight)};
        const ScreenPresentation presentation = GuiSystem::ComputePresentation(gui.MainRoot(), targetSize, viewport);
        ApplyPreRotation(presentation, targetSize, in.preRotation);
        PresentationFit(presentation).WindowToRenderUnclamped({in.point[0], in.point[1]});

        OverlayTargetInfo target;
        // Window-sized targets: the render subsystem never hands out more than a texture side.
        target.width = in.targetWidth % 16385;
        target.height = in.targetHeight % 16385;
        target.viewport = viewport;
        target.preRotation = in.preRotation;
        gui.PrepareScreen(nullptr, target);
        GuiSystem::PointToRoot(gui.MainRoot(), {in.point[0], in.point[1]});
        gui.DrawScreen(nullptr, target);
        OverlayTargetInfo other = target;
        other.width = target.width / 2 + 1;
        gui.DrawScreen(nullptr, other);
        gui.SetScreenDrawer(nullptr);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    RegisterGuiComponentTypes();
    RegisterGuiAssetTypes();
    vg::RegisterVectorImageTypes();
    TheFixture();
    TheDrawing();
    TheGui();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    const u8 selector = static_cast<u8>((data[0] & ~kTextBit) % kSelectorCount);
    const bool text = (data[0] & kTextBit) != 0;
    const u8* rest = data + 1;
    const usize restSize = size - 1;
    GuiResourceResolver resolver(core::DefaultAllocator());
    resolver.SetResourceManager(TheFixture().resources.get());
    switch (selector)
    {
    case kScene: ReadScene(rest, restSize, resolver); break;
    case kDocument: ReadText<GuiDocumentSource>(rest, restSize, text); break;
    case kSheet: ReadText<GuiStyleSheetSource>(rest, restSize, text); break;
    case kPresentation: Present(rest, restSize); break;
    default: Resolve(resolver, core::StringView(reinterpret_cast<const char*>(rest), restSize)); break;
    }
    resolver.SetResourceManager(nullptr);
    return 0;
}
