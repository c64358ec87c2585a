#pragma once
// The GUI's scene components: a canvas (a document over its scene's view, or in a texture), a
// billboard (a document at a point following its entity) and a world panel (a document on a panel
// in the entity's plane). Each names a GUI document and optionally a style sheet; the GUI
// subsystem builds, places and reconciles the documents every frame. The storages announce nothing.

#include "Core/Math/Vector.h"
#include "Core/Reflection/Variant.h"
#include "GameGui/GuiAssets.h"
#include "Gui/Node.h"
#include "Resource/ResourceRef.h"
#include "Scene/Component.h"
#include "Scene/SceneModule.h"

namespace rhi
{
    class Texture;
    class TextureView;
} // namespace rhi
namespace gamegui
{
    enum class GuiBillboardOrientation : u8
    {
        Screen = 0,
        Cylindrical = 1,
    };

    enum class GuiBillboardScale : u8
    {
        Fixed = 0,
        Distance = 1,
    };

    enum class GuiCanvasRenderMode : u8
    {
        ScreenOverlay = 0,
        RenderTexture = 1,
    };

    enum class GuiScalerMode : u8
    {
        ConstantPixel = 0,
        ReferenceResolution = 1,
    };

    using GuiDocumentRef = resource::ResourceRef<GuiDocument>;
    using GuiStyleSheetRef = resource::ResourceRef<GuiStyleSheet>;

    // A document shown at a screen point that follows the entity (a nameplate, a health bar).
    struct GuiBillboardComponent
    {
        GuiDocumentRef document;
        // Attached to the document's root under the source name "billboard".
        GuiStyleSheetRef sheet;
        core::Float3 offset{0.0f, 0.0f, 0.0f};
        GuiBillboardOrientation orientation = GuiBillboardOrientation::Cylindrical;
        GuiBillboardScale scaleMode = GuiBillboardScale::Fixed;
        f32 referenceDistance = 10.0f;
        f32 minScale = 0.3f;
        f32 maxScale = 2.0f;
        bool visible = true;

        // Run-time state, neither reflected nor stored: the built tree, what it was built from and
        // the sheet attached to it.
        core::Ref<gui::Node> m_root;
        core::Ref<GuiDocument> m_builtFrom;
        core::Ref<GuiStyleSheet> m_appliedSheet;

        // The built document's root as a weak node value; empty while none is built.
        core::Variant Root() const;
        // The fields in declaration order, under their property names.
        void Serialize(core::Serializer& serializer);
    };

    // A document over the whole view of its scene (a menu, a HUD), or drawn into a texture.
    struct GuiCanvasComponent
    {
        GuiDocumentRef document;
        // Attached to the root under the source name "canvas".
        GuiStyleSheetRef sheet;
        // Screen-overlay canvases stack by ascending order; equal orders keep their placement.
        i32 order = 0;
        bool visible = true;
        bool interactive = true;
        GuiScalerMode scalerMode = GuiScalerMode::ConstantPixel;
        core::Float2 referenceResolution{1920.0f, 1080.0f};
        GuiCanvasRenderMode renderMode = GuiCanvasRenderMode::ScreenOverlay;
        // Texture size in RenderTexture mode; 0 counts as 1.
        u32 renderTextureWidth = 512;
        u32 renderTextureHeight = 512;

        // Run-time state, neither reflected nor stored.
        core::Ref<gui::Node> m_root;
        core::Ref<gui::Node> m_overlayElement;
        core::Ref<GuiDocument> m_builtFrom;
        core::Ref<GuiStyleSheet> m_appliedSheet;
        core::Ref<gui::Node> m_textureHost;
        // The render target acquired for the current frame (not owned), null otherwise.
        rhi::Texture* m_texture = nullptr;
        rhi::TextureView* m_textureView = nullptr;
        // The warning that the GUI's pixel budget shrank the texture was given.
        bool m_shrinkWarned = false;

        core::Variant Root() const;
        void Serialize(core::Serializer& serializer);
    };

    // A document on a flat panel in the entity's plane, which can take the pointer.
    struct GuiWorldPanelComponent
    {
        GuiDocumentRef document;
        // Attached to the root under the source name "panel".
        GuiStyleSheetRef sheet;
        core::Float2 sizeMeters{1.6f, 0.9f};
        f32 pixelsPerMeter = 200.0f;
        bool interactive = true;
        bool visible = true;

        // Run-time state, neither reflected nor stored.
        core::Ref<gui::Node> m_root;
        core::Ref<gui::Node> m_textureHost;
        core::Ref<GuiDocument> m_builtFrom;
        core::Ref<GuiStyleSheet> m_appliedSheet;
        rhi::Texture* m_texture = nullptr;
        rhi::TextureView* m_textureView = nullptr;

        // The document's pixels as last drawn (smaller than asked when the GUI's pixel budget
        // shrank the texture; 0 before the first drawing); picking maps onto them.
        u32 m_drawnWidth = 0;
        u32 m_drawnHeight = 0;
        // The warning that the GUI's pixel budget shrank the texture was given.
        bool m_shrinkWarned = false;

        core::Variant Root() const;
        void Serialize(core::Serializer& serializer);
    };

    // A scene's components of one kind: saved with the scene, resolving each component's document
    // and sheet (immediately or asynchronously, as the manager loads).
    template <class T>
    class GuiComponentStorage final : public scene::ComponentStorage<T>
    {
    public:
        GuiComponentStorage();
        bool IsSaved() override { return true; }
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
    };

    using GuiCanvasStorage = GuiComponentStorage<GuiCanvasComponent>;
    using GuiBillboardStorage = GuiComponentStorage<GuiBillboardComponent>;
    using GuiWorldPanelStorage = GuiComponentStorage<GuiWorldPanelComponent>;

    // Registers the four enumerations and the three component types (once per process).
    void RegisterGuiComponentTypes();
    // The script surface (once per process): the types, the GUI library's script types, the "gui"
    // facade name and the three component types as facades.
    void RegisterGuiScriptTypes();
    // Gives the scene its canvas, billboard and world-panel storages.
    void AttachGuiScene(scene::Scene* scene);
    // The scene module "gui": the storages, the types and the "gui", "vg" and "fonts" resource groups.
    const scene::SceneModule* GuiModule();
} // namespace gamegui
