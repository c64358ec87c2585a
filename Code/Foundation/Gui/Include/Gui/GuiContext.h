#pragma once
// The interaction state of one GUI tree: focus, hover, press, capture, input kind, tooltips and
// drag settings. Node pointers are plain and cleared by OnNodeRemoved; the context owns no node.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Gui/GuiTypes.h"
#include "Gui/Observable.h"

namespace gui
{
    class Node;
    class SceneRoot;
    class DragRouter;

    // Interaction state of one tree, embedded in its SceneRoot.
    class GuiContext
    {
    public:
        explicit GuiContext(SceneRoot* root);
        ~GuiContext();
        GuiContext(const GuiContext&) = delete;
        GuiContext& operator=(const GuiContext&) = delete;

        // Once a frame: advances the clock and drops focus from a node no longer visible.
        void Update(f32 dt);
        // A subtree leaves the tree (or becomes inert): clears every pointer into it.
        void OnNodeRemoved(Node* subtree);
        // Another root's context goes away.
        void ForgetContext(GuiContext* other);

        // Moves keyboard focus (null clears it); blur on the old node, focus on the new one.
        void SetFocus(Node* node);
        Node* GetFocused() const { return m_focused; }
        void SetDeferredFocus(Node* node) { m_deferredFocus = node; }
        Node* GetDeferredFocus() const { return m_deferredFocus; }
        // Applies the deferred focus request.
        void ApplyDeferredFocus();
        // Replaces the hover chain with the ancestors of node (root first).
        void SetHoverTarget(Node* node);
        Node* GetHoverTarget() const { return m_hoverTarget; }
        // Marks node and its ancestors pressed.
        void SetPressTarget(Node* node);
        void SetPointerCapture(Node* node);
        void ReleasePointerCapture(Node* node);
        Node* GetCapture() const { return m_capture; }

        void SetInputKind(u8 kind);
        u8 GetInputKind() const { return m_inputKind; }
        void SetDragThreshold(f32 v) { m_dragThreshold = v > 0.0f ? v : 0.0f; }
        f32 GetDragThreshold() const { return m_dragThreshold; }
        void SetAutoScroll(f32 edge, f32 speed);
        f32 GetAutoScrollEdge() const { return m_autoScrollEdge; }
        f32 GetAutoScrollSpeed() const { return m_autoScrollSpeed; }
        void SetDragHoverDelay(f32 v) { m_dragHoverDelay = v > 0.0f ? v : 0.0f; }
        void SetTooltipDelay(f32 v) { m_tooltipDelay = v > 0.0f ? v : 0.0f; }
        f32 GetTooltipDelay() const { return m_tooltipDelay; }
        void SetTooltipsOnFocus(bool on) { m_tooltipsOnFocus = on; }
        bool IsDragTried() const { return m_dragTried; }
        bool IsDragging() const { return m_dragging; }
        f32 GetClock() const { return m_clock; }
        void SetDragRouter(DragRouter* router) { m_dragRouter = router; }
        DragRouter* GetDragRouter() const { return m_dragRouter; }
        Node* GetDropTarget() const { return m_dropTarget; }
        Node* GetDragSource() const { return m_dragSource; }
        bool IsNavRepeating() const { return m_navRepeat; }
        void SetBeforeInputHook(core::Function<void()> hook) { m_beforeInput = static_cast<core::Function<void()>&&>(hook); }
        void RunBeforeInput();
        Observable& FocusObservable() { return m_focusObservable; }

    private:
        static bool Inside(Node* node, Node* subtree);

    protected:
        // The state of the input layers; the popup, tooltip, click and drag code grows into it.

        u32 m_releaseKey = 52;
        u32 m_releaseModifiers = 1;
        bool m_releaseDisabled = false;
        bool m_swallowPointerUp = false;
        Node* m_tooltipOwner = nullptr;
        core::Ref<Node> m_tooltip;
        f32 m_tooltipHoverTime = 0.0f;
        f32 m_tooltipDelay = 0.5f;
        f32 m_lastTooltipClose = -1000.0f;
        bool m_tooltipSuppressed = false;
        bool m_tooltipInteractive = false;
        f32 m_tooltipSwitchTime = 0.0f;
        bool m_tooltipsOnFocus = true;
        bool m_focusVisible = false;
        bool m_longPressArmed = false;
        f32 m_longPressTime = 0.0f;
        Float2 m_pressStart;
        SceneRoot* m_root;
        Node* m_hoverTarget = nullptr;
        core::Array<Node*> m_hoverChain;
        core::Array<Node*> m_pressedChain;
        Node* m_capture = nullptr;
        f32 m_clock = 0.0f;
        f32 m_lastClickTime = -1000.0f;
        Float2 m_lastClickPosition;
        i32 m_lastClickButton = 0;
        i32 m_clickCount = 0;
        bool m_pressed = false;
        u64 m_pressPointerId = 0;
        Node* m_pressTarget = nullptr;
        bool m_panning = false;
        Node* m_panTarget = nullptr;
        bool m_clickCancelled = false;
        Node* m_focused = nullptr;
        bool m_inSetFocus = false;
        bool m_focusQueued = false;
        core::Ref<Node> m_queuedFocus;
        core::Ref<Node> m_focusRef;
        Node* m_deferredFocus = nullptr;
        bool m_dragging = false;
        bool m_dragTried = true;
        bool m_dragArmed = false;
        bool m_keyboardDrag = false;
        f32 m_dragThreshold = 6.0f;
        u32 m_dragModifiers = 0;
        u8 m_dropEffect = 0;
        i32 m_dropIndex = 0;
        f32 m_autoScrollEdge = 24.0f;
        f32 m_autoScrollSpeed = 900.0f;
        f32 m_dragHoverDelay = 0.6f;
        Node* m_dwellTarget = nullptr;
        DragRouter* m_dragRouter = nullptr;
        GuiContext* m_targetContext = nullptr;
        bool m_outsideAll = false;
        GuiContext* m_dragLayerHost = nullptr;
        Node* m_dragSource = nullptr;
        Node* m_dropTarget = nullptr;
        Float2 m_pointerPosition;
        Observable m_focusObservable;
        core::Function<void()> m_beforeInput;
        u8 m_inputKind = 1;
        Observable m_inputKindObservable;
        bool m_navRepeat = false;
        u8 m_navRepeatDirection = 1;
    };
} // namespace gui
