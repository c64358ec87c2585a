#pragma once
// The records the GUI subsystem keeps per GUI root and per live scene. The subsystem owns them
// and everything they point to; nothing else keeps them across frames.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Gui/SceneRoot.h"
#include "Scene/Handles.h"

#include <utility>

namespace scene
{
    class Scene;
}
namespace gui
{
    class GuiInputBridge;
    class SceneRoot;
    class UIWidget;
} // namespace gui

namespace gamegui
{
    // The roots the GUI subsystem makes: their trees reach project images (an Image's src, by
    // asset reference) through the subsystem's resolver (not owned).
    class GameSceneRoot final : public gui::SceneRoot
    {
    public:
        GameSceneRoot(core::Ref<gui::Gui>&& gui, gui::ImageSourceCache* images) : gui::SceneRoot(std::move(gui)), m_images(images) {}
        gui::ImageSourceCache* GetImageSourceCache() override { return m_images; }

    private:
        gui::ImageSourceCache* m_images;
    };

    // One GUI root with its screen presentation: the tree, its "screens" child, its input bridge.
    struct GuiRoot
    {
        // True when the root has a design size (both components above 0).
        bool HasRenderSize() const { return m_renderSize.x > 0.0f && m_renderSize.y > 0.0f; }

        // The runtime object's key the root belongs to; 0 for the main root.
        u64 m_contextKey = 0;
        core::Ref<gui::SceneRoot> m_root;
        // The screen stack, id "screens".
        core::Ref<gui::UIWidget> m_screens;
        core::UniquePtr<gui::GuiInputBridge> m_bridge;
        // Design size; (0, 0) when none.
        core::Float2 m_renderSize{0.0f, 0.0f};
        // A core::FitMode; Letterbox at first.
        i32 m_renderFit = 1;
        // A core::ScreenOrientation; Any at first.
        i32 m_orientation = 0;
        // Written by the screen overlay.
        core::Float2 m_targetSize{0.0f, 0.0f};
        core::Float4 m_viewport{0.0f, 0.0f, 0.0f, 0.0f};
        i32 m_rotation = 0;
    };

    // The GUI of one live scene: its canvas layer (a stack root) whose first child holds the
    // billboard document roots, and the layer's input bridge.
    struct GuiSceneEntry
    {
        scene::Scene* m_scene = nullptr;
        core::Ref<gui::SceneRoot> m_layer;
        core::UniquePtr<gui::GuiInputBridge> m_bridge;
        // The canvas element roots placed in the layer.
        core::Array<core::Ref<gui::UIWidget>> m_canvasRoots;
        // Element tag "billboards".
        core::Ref<gui::UIWidget> m_billboards;
    };

    // An offscreen root carrying the document root of one render-texture canvas or world panel,
    // with its own input bridge so hover, focus and capture survive from frame to frame.
    struct ComponentHost
    {
        scene::Scene* m_scene = nullptr;
        scene::EntityHandle m_entity;
        // Computed display "stack"; its only child is the component's root.
        core::Ref<gui::SceneRoot> m_node;
        core::UniquePtr<gui::GuiInputBridge> m_bridge;
        // A component pass acquired the host this frame; BeginFrame removes hosts left clear.
        bool m_used = false;
    };
} // namespace gamegui
