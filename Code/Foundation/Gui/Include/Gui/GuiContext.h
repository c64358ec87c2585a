#pragma once
// The interaction state of one GUI tree: focus, hover, press, capture, input kind, tooltips and
// drag settings. Node pointers are plain and cleared by OnNodeRemoved; the context owns no node
// and takes none from outside its root (such a node would never be reported leaving).

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Gui/GuiTypes.h"
#include "Gui/KeyChord.h"
#include "Gui/NodeHandle.h"
#include "Gui/NodeRecords.h"
#include "Gui/Observable.h"
#include "Gui/StyleSnapshotTable.h"

namespace fonts
{
    class TextLayoutShare;
}

namespace gui
{
    class Node;
    class SceneRoot;
    class DragRouter;
    class Clipboard;
    class GuiCanvas;

    // Popup close reasons.
    namespace popupreason
    {
        inline constexpr u8 kCode = 0, kEscape = 1, kOutsidePress = 2, kReplaced = 3, kOwnerRemoved = 4;
    } // namespace popupreason

    // A request to open a popup (moved, never copied).
    struct PopupOptions
    {
        // 0 light-dismiss, 1 sticky, 2 transient (tooltip-like).
        u8 kind = 0;
        bool modal = false;
        bool takesFocus = false;
        Node* anchor = nullptr;
        Rect anchorRect;
        bool useAnchorRect = false;
        bool centered = false;
        // 0 below, 1 above, 2 after, 3 before.
        u8 side = 0;
        // 0 start, 1 centre, 2 end.
        u8 align = 0;
        f32 gap = 0.0f;
        bool fit = true;
        f32 crossOffset = 0.0f;
        bool alignContent = false;
        bool sizeToContent = false;
        bool pointerTransparent = false;
        bool returnToParent = false;
        core::Function<void(u8)> onDismiss;
        bool animateLeave = false;
        core::Function<void()> onClosed;
    };

    // Where a popup of a size goes against an anchor inside bounds; side receives the final side.
    Rect PlacePopup(const Rect& anchor, Float2 size, const Rect& bounds, u8* side, u8 align, f32 gap, bool fit,
                    f32 crossOffset, bool rightToLeft);

    // One candidate of a directional move, for the debug overlay. State: 0 chosen, 1 candidate,
    // 2 not in the direction, 3 clipped away.
    struct NavCandidate
    {
        Rect rect;
        core::WideString name;
        f32 score = 0.0f;
        i32 state = 1;
    };

    // What the last directional move looked at.
    struct NavDebugRecord
    {
        u8 direction = 1;
        Rect reference;
        core::Array<NavCandidate> candidates;
        bool usedOverride = false;
        bool wrapped = false;
        bool valid = false;
    };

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

        // Moves keyboard focus (null clears it); blur on the old node, focus on the new one. Calls
        // made while a change is delivered are queued: the last one is applied afterwards, at most 8
        // in a chain. A node in a leaving or inert subtree, or outside the root, is refused.
        void SetFocus(Node* node);
        Node* GetFocused() const { return m_focused; }
        // The focus, registering the caller's observer on focus changes.
        Node* GetFocusedTracked();
        // Ignored for a node outside the root.
        void SetDeferredFocus(Node* node);
        Node* GetDeferredFocus() const { return m_deferredFocus; }
        // The text layouts alike labels share during one measure or arrange of the root (null
        // outside one); the root's pass owns it.
        fonts::TextLayoutShare* GetTextLayoutShare() const { return m_textLayoutShare; }
        void SetTextLayoutShare(fonts::TextLayoutShare* share) { m_textLayoutShare = share; }
        // The style snapshots the tree's nodes share.
        StyleSnapshotTable& GetStyleSnapshots() { return m_styleSnapshots; }
        // Applies the deferred focus request (its entry focus when the node cannot take focus).
        void ApplyDeferredFocus();
        // Focuses the first node of the path (weak handles, focus first) that can take focus and is
        // reachable outside excluded; clears focus when none can.
        void RestoreFocus(const core::Array<NodeHandle>& path, Node* excluded);
        // Pointer input kind becomes keyboard; the focus ring shows.
        void EnterKeyboardMode();
        // The sequential (Tab) order below the input root or the containing "contain" scope.
        core::Array<Node*> BuildFocusOrder();
        bool FocusNext();
        bool FocusPrevious();
        // Moves focus by geometry: 0 up, 1 down, 2 left, 3 right.
        bool NavigateDirection(u8 direction);
        const NavDebugRecord& GetNavDebug() const { return m_navDebug; }

        // Keyboard and pad entry points; true when the input was consumed.
        bool KeyDown(u32 key, u32 modifiers);
        bool KeyUp(u32 key, u32 modifiers);
        bool PadButton(u32 button);
        bool NavigatePress(u8 direction);
        void NavigateRelease(u8 direction);
        bool ActivateFocused();
        // Activates the first visible, enabled node whose access key is the character.
        bool HandleAccessKey(u32 character);
        bool AreAccessKeysShown() const { return m_altHeld || m_showAccessKeys; }
        void SetShowAccessKeys(bool show);
        // Captures the next chord (a lone modifier counts when released alone).
        void BeginKeyCapture(core::Function<void(const KeyChord&)> onCaptured, core::Function<void()> onCancelled,
                             bool acceptsEscape);
        void CancelKeyCapture();
        bool IsCapturingKey() const { return m_capturing; }
        void SetKeyChordHandler(core::Function<bool(const KeyChord&)> handler)
        {
            m_keyChordHandler = static_cast<core::Function<bool(const KeyChord&)>&&>(handler);
        }
        // The next text input is swallowed (the key that made it was captured).
        bool IsSwallowingTextInput() const { return m_swallowTextInput; }
        void SetReleaseChord(u32 key, u32 modifiers, bool disabled)
        {
            m_releaseKey = key;
            m_releaseModifiers = modifiers;
            m_releaseDisabled = disabled;
        }

        // Pointer entry points (root positions); true when the input was consumed.
        bool PointerDown(Float2 position, i32 button, u32 modifiers);
        bool PointerMove(Float2 position, u32 modifiers);
        bool PointerUp(Float2 position, i32 button, u32 modifiers);
        bool Wheel(Float2 position, Float2 delta, u32 modifiers);
        bool TouchDown(u64 finger, Float2 position);
        bool TouchMove(u64 finger, Float2 position);
        bool TouchUp(u64 finger, Float2 position);
        bool TouchCancel(u64 finger);
        // Single-device gestures: 37 start, 38 change (value: scale factor), 39 end, 40 cancel.
        bool Gesture(i32 code, f32 value);
        bool IsGestureActive() const { return m_gestureActive; }
        // The current press will not produce a click.
        void CancelClick() { m_clickCancelled = true; }
        // The press ends without a click: "pointercancel" to its target.
        void CancelPress();
        // The keyboard context menu: "contextmenu" at the key target's bottom-left corner.
        bool ContextMenuKey();
        void SetStickScroll(Float2 v) { m_stickScroll = v; }
        Float2 GetStickScroll() const { return m_stickScroll; }
        // The cursor index the GUI wants (0 "auto" to 19 "none").
        u8 GetCursor();
        Float2 GetPointerPosition() const { return m_pointerPosition; }
        bool IsPointerTargetAt(Float2 position);
        bool IsTouchDown() const { return m_pressed; }
        // A touch press held still this long fires a long press.
        static constexpr f32 kLongPressTime = 0.5f;
        Node* GetPressTarget() const { return m_pressTarget; }
        bool IsPanning() const { return m_panning; }

        // Text and composition for the key target; a text input right after a captured key is
        // swallowed once.
        bool TextInput(core::StringView text);
        bool Composition(core::StringView text, i32 cursor);
        bool WantsTextInput();
        bool IsPasswordInput();
        // The focused text node's input area in root coordinates and the caret offset from its left.
        bool GetTextInputArea(Rect* area, f32* caretOffset);

        // Popups: open above the tree, owned by a node, placed against an anchor.
        void OpenPopup(Node* owner, Node* node, PopupOptions&& options);
        // The host's say on modal popups (a window asking to open modally); none installed
        // admits every one.
        void SetModalAdmission(core::Function<bool(Node*)> admits) { m_modalAdmission = static_cast<core::Function<bool(Node*)>&&>(admits); }
        bool AllowsModal(Node* node) { return !m_modalAdmission || m_modalAdmission(node); }
        bool ClosePopup(Node* node, u8 reason);
        bool IsPopupOpen(Node* node) const;
        // Closed popups still playing their leave transition.
        usize GetLeavingPopupCount() const { return m_leavingPopups.Size(); }
        void ClosePopupAt(usize index, u8 reason);
        // Closes the topmost non-transient popup when it is light-dismiss.
        bool CloseTopPopup(u8 reason);
        bool HasDismissablePopup() const;
        // A modal popup is open: it has the keyboard wherever the pointer is.
        bool HasModalPopup() const;
        void CloseLightDismissPopups(u8 reason);
        void ClosePopupsOfKind(u8 kind, u8 reason);
        void CloseAllPopups(u8 reason);
        bool MovePopupToRect(Node* node, const Rect& rect);
        // Gives the node the size; an open popup is placed again with it as its measured size.
        void ResizePopup(Node* node, Float2 size);
        void LayoutPopups();
        void DrawPopups(GuiCanvas* canvas);
        usize GetPopupCount() const { return m_popups.Size(); }
        // Closes the open tooltip (reason "code").
        void CloseTooltip();
        Node* GetTooltip() const { return m_tooltip.Get(); }
        Node* GetTooltipOwner() const { return m_tooltipOwner; }
        Node* GetPopupNode(usize index) const { return m_popups[index].node.Get(); }

        // The node under a root position after bringing layout up to date; null when unreachable.
        Node* NodeAt(Float2 position);
        // False inside a leaving or inert subtree, or below the topmost modal popup.
        bool IsReachable(Node* node);
        // Where focus order, access keys and directional navigation search.
        Node* InputRoot();
        // The node keyboard, text and composition events go to; null when it is disabled.
        Node* KeyTarget();
        void SetClipboard(Clipboard* clipboard) { m_clipboard = clipboard; }
        Clipboard* GetClipboard() const { return m_clipboard; }
        // Replaces the hover chain with the ancestors of node (root first). This, press and
        // capture ignore a node outside the root or in a leaving or inert subtree.
        void SetHoverTarget(Node* node);
        Node* GetHoverTarget() const { return m_hoverTarget; }
        // The hovered nodes, the root first and the hover target last.
        core::Span<Node* const> GetHoverChain() const { return m_hoverChain.AsSpan(); }
        // Marks node and its ancestors pressed.
        void SetPressTarget(Node* node);
        void SetPointerCapture(Node* node);
        void ReleasePointerCapture(Node* node);
        Node* GetCapture() const { return m_capture; }

        void SetInputKind(u8 kind);
        u8 GetInputKind() const { return m_inputKind; }
        // The input kind, recording the current observer's dependency on it.
        u8 GetInputKindTracked()
        {
            m_inputKindObservable.Track();
            return m_inputKind;
        }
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

        // ---- drag and drop ----
        // Starts a drag from source with its request at a position (cancelling a running one).
        void BeginDrag(Node* source, DragRequest&& request, Float2 position);
        // BeginDrag at the pointer position.
        void StartDrag(Node* source, DragRequest&& request);
        // Ends a running drag with no effect and no target, cancelled.
        void CancelDrag();
        // "drag.pick": cancels a running drag, else starts a keyboard drag from the focus upwards.
        void DragPick();
        // Re-evaluates the target: at the focus in a keyboard drag, else at the pointer.
        void RefreshDrag();
        // Drops a keyboard drag on its target (Enter or Space).
        void DropKeyboardDrag();
        // Files dropped on the window: a "files" payload that only copies; true when consumed.
        bool DropFiles(Float2 position, const core::Array<core::WideString>& paths);
        // Answers file drops no node took (paths, root-local position); true when consumed.
        void SetFileDropHandler(core::Function<bool(const core::Array<core::WideString>&, Float2)> handler)
        {
            m_fileDropHandler = static_cast<core::Function<bool(const core::Array<core::WideString>&, Float2)>&&>(handler);
        }
        const DragData& GetDragPayload() const { return m_payload; }
        Node* GetDragLayerNode() const;
        Node* GetDragPreview() const { return m_preview.Get(); }
        Node* GetDropHint() const { return m_dropHint.Get(); }
        u8 GetDropEffect() const { return m_dropEffect; }
        core::StringView GetDropHintText() const { return m_hintText; }
        bool IsKeyboardDrag() const { return m_keyboardDrag; }
        // The default effect of the modifiers for the payload: ctrl+shift link, ctrl copy, shift
        // move when allowed; else the first allowed of move, copy, link; 0 when none is.
        static u8 ResolveDropEffect(u32 modifiers, u8 allowedEffects);
        bool IsNavRepeating() const { return m_navRepeat; }
        void SetBeforeInputHook(core::Function<void()> hook) { m_beforeInput = static_cast<core::Function<void()>&&>(hook); }
        void RunBeforeInput();
        Observable& FocusObservable() { return m_focusObservable; }

    private:
        static bool Inside(Node* node, Node* subtree);
        // Null, or a node under the root outside any leaving or inert subtree.
        bool Admits(Node* node);
        // Tells the contexts dragging over this tree that a subtree of it left.
        void ForgetInOtherContexts(Node* subtree);
        void ForgetForeignTargets(Node* subtree);
        bool InsideRoot(Node* node) const;
        void ApplyFocus(Node* node);
        bool MoveFocusSequential(i32 step);
        Node* DirectionalTarget(Node* root, Node* current, u8 direction);
        Node* BestCandidate(Node* scope, Node* current, const Rect& reference, u8 direction);
        bool HandleKey(u8 kind, u32 key, u32 modifiers);
        void NavigationStep(u8 direction);
        void CompleteKeyCapture(const KeyChord& chord);
        void ClearInvisibleFocus();
        void InvalidateAccessKeyNodes(bool shownBefore);
        void UpdateNavRepeat(f32 dt);
        struct PopupEntry
        {
            core::Ref<Node> node;
            PopupOptions options;
            Float2 measured;
            core::Array<NodeHandle> focusPath;
            u8 navScope = 0;
            bool savedNavScope = false;
            NodeHandle formerParent;
            u64 formerIndex = 0;
        };
        // A closed popup kept in the tree while its leave transition plays.
        struct LeavingPopup
        {
            core::Ref<Node> node;
            NodeHandle formerParent;
            u64 formerIndex = 0;
            bool modal = false;
            core::Function<void()> onClosed;
        };
        core::Array<LeavingPopup> m_leavingPopups;
        void FinishLeavingPopups();
        i64 FindPopup(Node* node) const;
        bool OutsidePress(Node* hit);
        void CloseQuietly(usize index, Node* removed);
        void UpdateTooltip(f32 dt);
        bool TryStartPinch();
        void UpdatePinch();
        void EndGesture(i32 code);
        bool FingerPosition(u64 finger, Float2* out) const;
        void ShowTooltip(Node* owner, Float2 position, bool keyboardForm);
        bool PointerPress(Float2 position, i32 button, u32 modifiers, u8 kind, u64 id);
        bool PointerTrack(Float2 position, u32 modifiers, u8 kind, u64 id);
        bool PointerRelease(Float2 position, i32 button, u32 modifiers, u8 kind, u64 id);
        void UpdateHover(Node* node, Float2 position);
        // Whether the hover chain is already node and its ancestors (root first).
        bool IsHoverChainOf(Node* node) const;
        // Fills `out` with node and its ancestors, root first, in the block it has.
        static void ChainTo(Node* node, core::Array<Node*>& out);
        bool PointerTargetFallback(Node* node);
        void ClearPressedChain();
        void RecordSample(Float2 position);
        Float2 ReleaseVelocity() const;
        void FireLongPress();
        void UpdateStickScroll(f32 dt);
        f32 PixelRatio();

        struct TouchRecord
        {
            u64 finger = 0;
            Float2 start;
            Float2 current;
        };
        struct PointerSample
        {
            f32 time = 0.0f;
            Float2 position;
        };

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
        // The block of the chain before the last change, kept for the next one.
        core::Array<Node*> m_hoverScratch;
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
        fonts::TextLayoutShare* m_textLayoutShare = nullptr;
        StyleSnapshotTable m_styleSnapshots;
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
        // Drag and drop
        void TryPointerDrag(Float2 position, u32 modifiers, u8 kind);
        void DragMove(Float2 position);
        void SetDropTargetFrom(Node* node, const DropQuery& query);
        void UpdateDragFeedback(core::StringView hint, bool refused, Float2 position);
        void EndDrag(u8 effect, Node* target, bool cancelled);
        void UpdateDrag(f32 dt);
        DragEvent MakeDragEvent(GuiEventType type, const DropQuery* query, Float2 position);
        void WalkDropQuery(Node* start, DropQuery* query, Node** target);
        DragData m_payload;
        core::Ref<Node> m_preview;
        Float2 m_previewOffset;
        core::Function<void(Float2)> m_onDragMove;
        core::Ref<Node> m_dragLayer;
        core::Ref<Node> m_dropHint;
        core::WideString m_hintText;
        bool m_hintRefused = false;
        f32 m_dwellTime = 0.0f;
        bool m_dwellFired = false;
        Float2 m_targetPosition;
        bool m_overForeignSurface = false;
        Float2 m_surface;
        core::Function<bool(const core::Array<core::WideString>&, Float2)> m_fileDropHandler;
        u8 m_inputKind = 1;
        Observable m_inputKindObservable;
        bool m_navRepeat = false;
        u8 m_navRepeatDirection = 1;
        f32 m_navHeldTime = 0.0f;
        f32 m_navNextRepeat = 0.0f;
        NavDebugRecord m_navDebug;
        Clipboard* m_clipboard = nullptr;
        core::Function<bool(const KeyChord&)> m_keyChordHandler;
        core::Function<bool(Node*)> m_modalAdmission;
        bool m_altHeld = false;
        bool m_showAccessKeys = false;
        core::Function<void(const KeyChord&)> m_onKeyCaptured;
        core::Function<void()> m_onCaptureCancelled;
        bool m_captureAcceptsEscape = false;
        bool m_capturing = false;
        bool m_swallowTextInput = false;
        u32 m_captureModifierKey = 0;
        core::Array<PopupEntry> m_popups;
        core::WideString m_tooltipText;
        bool m_gestureActive = false;
        core::Ref<Node> m_gestureTarget;
        u64 m_gestureTouchA = 0, m_gestureTouchB = 0;
        bool m_twoFingerGesture = true;
        f32 m_gestureStartDistance = 1.0f;
        f32 m_gestureAngle = 0.0f;
        Float2 m_gestureCentre;
        f32 m_gestureScale = 1.0f;
        f32 m_gestureRotation = 0.0f;
        Float2 m_gestureTranslation;
        core::Array<TouchRecord> m_touches;
        PointerSample m_samples[8];
        u64 m_sampleCount = 0;
        Float2 m_stickScroll;
        Float2 m_panLast;
    };
} // namespace gui
