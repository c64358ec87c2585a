// The component hosts as pointer routing's targets: routing finds a world panel's offscreen host
// by its root, walks the panels a ray may hit with their entities' world matrices and sizes, and
// casts the ray from the scene's primary camera. Nothing here is kept between frames: every call
// reads the hosts and the scene as they are.

#include "GameGui/GuiComponents.h"
#include "GameGui/GuiSystem.h"

#include "Gui/Input/GuiInputBridge.h"
#include "Gui/SceneRoot.h"
#include "Render/Extract/CameraExtract.h"
#include "Scene/Scene.h"

namespace gamegui
{
    gui::GuiInputBridge* GuiSystem::HostTargets::FindHostBridge(const gui::SceneRoot* root)
    {
        if (root == nullptr)
            return nullptr;
        for (const core::UniquePtr<ComponentHost>& host : m_owner->m_componentHosts)
        {
            if (host->m_node.Get() == root)
                return host->m_bridge.Get();
        }
        return nullptr;
    }

    bool GuiSystem::HostTargets::MainCameraInverseViewProjection(scene::Scene* scene, f32 aspect, core::Float4x4& out)
    {
        render::CameraView camera;
        if (!render::ExtractPrimaryCamera(scene, camera, nullptr, aspect))
            return false;
        out = core::Float4x4::Inverse(core::Float4x4::Mul(camera.view, camera.projection));
        return true;
    }

    void GuiSystem::HostTargets::ForEachPickablePanel(scene::Scene* scene,
                                                      const core::Function<void(const WorldPanelTarget&)>& visit)
    {
        GuiWorldPanelStorage* panels = scene != nullptr ? scene->GetSystem<GuiWorldPanelStorage>() : nullptr;
        if (panels == nullptr)
            return;
        panels->ForEach([&](GuiWorldPanelComponent& panel, scene::EntityHandle entity) {
            if (!panel.interactive || !panel.visible || !panel.m_root || !panel.m_textureHost || !scene->IsActive(entity) ||
                scene->IsQueuedForDestroy(entity))
                return;
            gui::SceneRoot* root = static_cast<gui::SceneRoot*>(panel.m_textureHost.Get());
            // Only a host this subsystem still carries: a component holding a host the sweep
            // dropped is not a target.
            if (FindHostBridge(root) == nullptr)
                return;
            u32 width = 16, height = 16;
            WorldPanelPixels(panel, &width, &height);
            if (panel.m_drawnWidth > 0 && panel.m_drawnHeight > 0)
            {
                width = panel.m_drawnWidth;
                height = panel.m_drawnHeight;
            }
            WorldPanelTarget target;
            target.world = scene->GetWorldMatrix(entity);
            target.size = panel.sizeMeters;
            target.pixelSize = {static_cast<f32>(width), static_cast<f32>(height)};
            target.root = root;
            visit(target);
        });
    }
} // namespace gamegui
