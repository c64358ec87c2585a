#pragma once
// What of GUI pointer routing stands on its own: the pointer decorator a remapped root is
// fed through, the ray cast from a screen point, the ray test against one world panel, and what
// routing asks of the component hosts (world panels and their offscreen roots).

#include "Core/Function.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Shell/ShellInput.h"

namespace scene
{
    class Scene;
}
namespace gui
{
    class GuiInputBridge;
    class SceneRoot;
} // namespace gui

namespace gamegui
{
    // A pointer device whose position is a root-local point; everything else is the real device's,
    // but for the button edges when the frame's events carried them. Lives on the stack while a
    // bridge is fed; the device is not owned.
    class PointerAdapter final : public shell::MouseState
    {
    public:
        PointerAdapter(shell::MouseState* device, core::Float2 point, bool edges = true)
            : m_device(device), m_point(point), m_edges(edges)
        {
        }

        f32 X() const override { return m_point.x; }
        f32 Y() const override { return m_point.y; }
        f32 GlobalX() const override { return m_device->GlobalX(); }
        f32 GlobalY() const override { return m_device->GlobalY(); }
        f32 DeltaX() const override { return m_device->DeltaX(); }
        f32 DeltaY() const override { return m_device->DeltaY(); }
        f32 WheelX() const override { return m_device->WheelX(); }
        f32 WheelY() const override { return m_device->WheelY(); }
        bool IsDown(i32 button) const override { return m_device->IsDown(button); }
        bool WasPressed(i32 button) const override { return m_edges && m_device->WasPressed(button); }
        bool WasReleased(i32 button) const override { return m_edges && m_device->WasReleased(button); }
        bool IsRelativeMode() const override { return m_device->IsRelativeMode(); }
        void SetRelativeMode(bool on) override { m_device->SetRelativeMode(on); }
        bool IsCursorVisible() const override { return m_device->IsCursorVisible(); }
        void SetCursorVisible(bool visible) override { m_device->SetCursorVisible(visible); }
        void SetCursor(shell::CursorShape shape) override { m_device->SetCursor(shape); }
        void SetCapture(bool captured) override { m_device->SetCapture(captured); }

    private:
        shell::MouseState* m_device;
        core::Float2 m_point;
        bool m_edges;
    };

    // A ray through a screen point: origin on the near plane, unit direction, and the length of
    // the near-to-far segment before normalising (1e-12 and a zero direction when degenerate).
    struct ScreenRay
    {
        core::Float3 origin;
        core::Float3 direction;
        f32 length = 0.0f;
    };

    // The ray through a point of a viewport of that size for a camera's inverse view-projection
    // (row-major, reversed depth: 1 near, 0 far).
    ScreenRay ScreenPointToRay(core::Float2 point, core::Float2 viewport, const core::Float4x4& inverseViewProjection);

    // One world panel pointer routing may hit.
    struct WorldPanelTarget
    {
        // The entity's world matrix: rows 0 and 1 the panel's axes, row 3 its centre.
        core::Float4x4 world = core::Float4x4::Identity();
        // The panel's size in metres.
        core::Float2 size{0.0f, 0.0f};
        // The document's pixel size (without the texture's margin).
        core::Float2 pixelSize{0.0f, 0.0f};
        // The offscreen host's root (not owned).
        gui::SceneRoot* root = nullptr;
    };

    // Where the ray meets the panel: false when it misses (edge-on, behind, outside); else the
    // distance along the ray and the point as fractions of the panel (0, 0 top left).
    bool HitWorldPanel(const ScreenRay& ray, const WorldPanelTarget& panel, f32& distance, core::Float2& uv);

    // What routing asks of the component hosts; the hosts' owner implements it.
    class ComponentPointerTargets
    {
    public:
        virtual ~ComponentPointerTargets() = default;
        // The input bridge of the component host whose root this is; null when none.
        virtual gui::GuiInputBridge* FindHostBridge(const gui::SceneRoot* root) = 0;
        // The scene's main camera at that aspect as an inverse view-projection; false without one.
        virtual bool MainCameraInverseViewProjection(scene::Scene* scene, f32 aspect, core::Float4x4& out) = 0;
        // Every panel of the scene that is interactive, visible, has a host root and an active entity.
        virtual void ForEachPickablePanel(scene::Scene* scene, const core::Function<void(const WorldPanelTarget&)>& visit) = 0;
    };

    // What ChoosePointerTarget picks: the root, the point in it, whether the point must reach it
    // through a PointerAdapter, and whether it is a world panel's host.
    struct PointerTarget
    {
        gui::SceneRoot* root = nullptr;
        core::Float2 point{0.0f, 0.0f};
        bool scaled = false;
        bool worldPanel = false;
    };
} // namespace gamegui
