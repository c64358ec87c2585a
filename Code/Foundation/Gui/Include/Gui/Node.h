#pragma once
// The GUI node classes: Node (tree, transforms, events, invalidation, layout, drawing), UINode and
// UIWidget. A parent holds one strong reference to each child; everything else refers to nodes
// through Ref<Node> or a weak NodeHandle.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Gui/BoxStyle.h"
#include "Gui/ComputedStyle.h"
#include "Gui/GuiTypes.h"
#include "Gui/NodeHandle.h"
#include "Gui/NodeRecords.h"
#include "Gui/Observable.h"
#include "Fonts/FontSet.h"
#include "GuiValues/StyleValue.h"

#include <optional>

namespace vg
{
    class ImageSourceCache;
}

namespace gui
{
    using vg::ImageSourceCache;
    class GuiCanvas;
    class Gui;
    class GuiContext;
    class StyleSnapshotTable;
    class SceneRoot;
    class ChildBoundsIndex;
    class NodeRecording;
    struct FrameStats;
    struct PartStyle;
    class ObserverQueue;
    class ActionRunner;
    class ValueStore;
    class Action;
    class TransitionRunner;
    class MarkupBuilder;
    class StyleDeclarationList;
    // The GUI's font collection is the text module's (a root answers GetFontSet with it).
    using fonts::FontSet;

    class Node;

    // A few children a pass must visit, noted as they change since their parent's last visit of
    // its children, or all of them once more change than it holds (and at first). A child that
    // leaves is forgotten, so every one held is a child.
    struct ChangedChildNotes
    {
        static constexpr u8 kHeld = 4;
        Node* held[kHeld] = {};
        u8 count = 0;
        bool all = true;

        void Note(Node* child)
        {
            if (all)
                return;
            for (u8 i = 0; i < count; ++i)
                if (held[i] == child)
                    return;
            if (count == kHeld)
            {
                all = true;
                return;
            }
            held[count++] = child;
        }
        void Forget(const Node* child)
        {
            for (u8 i = 0; i < count; ++i)
                if (held[i] == child)
                {
                    held[i] = held[--count];
                    return;
                }
        }
        void Reset()
        {
            count = 0;
            all = false;
        }
    };

    // The transform interface of a node: position, scale, rotation and the cached matrices.
    class NodeTransform
    {
    public:
        NodeTransform() = default;
        NodeTransform(const NodeTransform&) = delete;
        NodeTransform& operator=(const NodeTransform&) = delete;
        virtual ~NodeTransform() = default;
        // Pins the node when layout does not control it, then moves it.
        virtual void SetPosition(Float2 p) = 0;
        virtual void SetRotation(f32 radians) = 0;
        virtual void SetScale(Float2 s) = 0;
        virtual void SetScaleOrigin(Float2 o) = 0;
        virtual void SetRotationOrigin(Float2 o) = 0;

        // The cached local-to-parent matrix.
        Transform2D GetMatrix();
        // Parent-to-local.
        Transform2D GetInverseMatrix();
        void MoveBy(Float2 delta) { SetPosition(Float2::Add(m_position, delta)); }
        void RotateBy(f32 delta) { SetRotation(m_rotation + delta); }
        void ScaleBy(Float2 factors) { SetScale(Float2::Mul(m_scale, factors)); }
        // Stores the extra (style) transform and its origin.
        void SetExtraTransform(const Transform2D& m, Float2 origin);
        Float2 GetPosition() const { return m_position; }
        Float2 GetScale() const { return m_scale; }
        f32 GetRotation() const { return m_rotation; }

    protected:
        void MarkMatrixDirty()
        {
            m_matrixDirty = true;
            m_inverseDirty = true;
            OnMatrixChanged();
        }
        // Called whenever the local matrix may have changed.
        virtual void OnMatrixChanged() {}

        Float2 m_position;
        Float2 m_scale{1.0f, 1.0f};
        Float2 m_scaleOrigin;
        Float2 m_rotationOrigin;
        f32 m_rotation = 0.0f;
        Transform2D m_localMatrix;
        Transform2D m_inverseMatrix;
        bool m_matrixDirty = true;
        bool m_inverseDirty = true;
        Transform2D m_extraTransform;
        Float2 m_extraTransformOrigin;
    };

    // The four padding sides.
    struct PaddingValues
    {
        f32 left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    };

    // The cursor names by index (0 "auto" to 19 "none").
    core::StringView CursorName(u8 index);
    // The index of the first cursor name equal to text; 0 when none is.
    u8 ParseCursorName(core::StringView text);
    // "auto" for 7, "none" for 0, else the set words among pan-x, pan-y, pinch-zoom.
    core::WideString TouchActionText(u8 mask);
    // Trims blanks; "auto" and "manipulation" give 7, "none" 0; otherwise words of pan-x, pan-y and
    // pinch-zoom separated by spaces. False (mask untouched) when the text does not parse.
    bool ParseTouchAction(core::StringView text, u8* mask);

    // Element of a GUI tree.
    class Node : public core::Object, public NodeTransform
    {
        CORE_REFLECTED_OBJECT(Node, "rtti::gui")

        Node();
        ~Node() override;
        // Counts `nodes` (this node's subtree as a script built it) against the ledger until this
        // node dies; a second charge replaces the first.
        void ChargeScriptNodes(ScriptRowLedger* ledger, u64 nodes);
        // Counts the node's property bindings against the ledger's script bindings until the node
        // dies or its bindings are cleared; a second charge replaces the first.
        void ChargeScriptBindings(ScriptRowLedger* ledger);
        // Whether the running script's GUI has room for `bytes` of text in the property named by
        // `property` (a key per property), over what that property already holds; true outside a
        // script call.
        bool ScriptTextFits(const void* property, u64 bytes);
        // The property now holds `bytes` of a script's text, counted against the running script's
        // GUI until the node dies or the property is set again; outside a script call the
        // property's share is given back.
        void ChargeScriptText(const void* property, u64 bytes);
        // The bytes of a script's text the property named by `property` holds.
        u64 GetScriptTextHeld(const void* property) const;
        // The bytes of script-set texts the node holds (tests, diagnostics).
        u64 GetScriptTextBytes() const;

        // ---- virtual operations, in table order ----
        virtual Node* AddChild(Node* child);
        virtual u32 GetAccessKey() { return 0; }
        virtual u8 GetCursor() { return m_cursor; }
        virtual bool ContainsPoint(Float2 screenPoint);
        virtual Node* HitTest(Float2 screenPoint);
        virtual Node* RedirectFocus() { return nullptr; }
        virtual void DrawBackdrop(GuiCanvas* canvas, const Rect& r);
        virtual void GetVisualBounds(Rect* out);
        virtual u32 GetDrawFrame();
        virtual Float2 MeasureContent(Float2 available);
        virtual f32 GetBaseline(Float2 size);
        virtual u32 GetPartState(core::StringView part);
        virtual const PartStyle* GetPartStyle(core::StringView part);
        virtual void Layout();
        virtual void DrawContent(GuiCanvas* canvas, const Rect& r);
        // Whether DrawContent draws from anything beyond what invalidates the node when it
        // changes (its properties, styles, part styles, state and size): its own fields, or its
        // hover or press state read while drawing. Such a node keeps no drawn output for the next
        // frame and is repainted on every state change. A subclass that draws content of its own
        // answers true; the node classes answer false.
        virtual bool DrawsBeyondItsState() { return false; }
        virtual Node* GetContentNode() { return this; }
        virtual Gui* GetGui();
        virtual ObserverQueue* GetObserverQueue();
        virtual ActionRunner* GetActionRunner();
        virtual TransitionRunner* GetTransitionRunner();
        virtual MarkupBuilder* GetMarkupBuilder();
        virtual NodeHandleTable* GetHandleTable();
        virtual GuiContext* GetContext();
        virtual FrameStats* GetFrameStats();
        virtual core::WideString GetDebugName();
        virtual FontSet* GetFontSet();
        virtual ImageSourceCache* GetImageSourceCache();
        virtual void ScrollIntoView(Node* descendant);
        virtual bool IsScrollable();
        virtual bool GetCaretRect(Rect* out);
        virtual void AfterStylePass() {}
        virtual bool HitsScrollbar(Float2 point);
        virtual core::Ref<Node> CreateDragPreview(const DragData* payload);
        virtual core::Ref<Node> CreateDropHint(core::StringView text, bool refused);
        virtual void SetDropEffect(u8 effect);
        virtual bool WantsTextInput() { return false; }
        virtual bool IsPasswordInput() { return false; }
        virtual bool GetTextInputArea(Rect* area, f32* caretX);
        virtual bool IsPointerTarget();
        virtual core::StringView GetTooltip() { return core::StringView(); }
        virtual bool IsTooltipInteractive() { return false; }
        virtual core::Ref<Node> CreateTooltip(core::StringView text);
        virtual bool IsPreferredInFocusGroup() { return false; }
        virtual void AddDirtyRect(const Rect& r);
        virtual void OnInheritedChanged() {}
        virtual void ApplyCommandState(const CommandState* state);
        virtual void ApplyCommandPresentation(const core::StringView* label, const core::StringView* icon,
                                              const core::StringView* shortcut);
        virtual void OnMoved() {}
        virtual void OnResized() {}
        virtual void OnVisibilityChanged() {}
        virtual void OnEnabledChanged() {}
        virtual void OnParentChanged() {}
        virtual void OnChildrenChanged() {}
        virtual void OnScrolled() {}
        virtual f32 GetPixelRatio() { return 1.0f; }
        virtual core::WideString GetDefaultLanguage() { return core::WideString(); }
        virtual bool IsDefaultRightToLeft() { return false; }
        virtual void DrawOverlay(GuiCanvas* canvas);
        virtual void OnMouseEnter(GuiEvent*) {}
        virtual void OnMouseLeave(GuiEvent*) {}
        virtual void OnMouseMove(GuiEvent*) {}
        virtual void OnMouseDown(GuiEvent*) {}
        virtual void OnMouseUp(GuiEvent*) {}
        virtual void OnClick(GuiEvent*) {}
        virtual void OnWheel(GuiEvent*) {}
        virtual void OnKeyDown(GuiEvent*) {}
        virtual bool OnActivate() { return false; }
        virtual void OnKeyUp(GuiEvent*) {}
        virtual void OnTextInput(GuiEvent*) {}
        virtual void OnComposition(GuiEvent*) {}
        virtual void OnContextMenu(GuiEvent*) {}
        virtual void OnFocus() {}
        virtual void OnBlur() {}
        virtual void OnStateChanged(bool on);
        virtual void OnCaptureLost(GuiEvent*) {}
        virtual void OnPointerCancel(GuiEvent*) {}
        virtual bool OnDragStart(DragRequest*) { return false; }
        virtual void OnDragQuery(DropQuery*) {}
        virtual void OnDragEnter(DragEvent*) {}
        virtual void OnDragOver(DragEvent*) {}
        virtual void OnDragLeave(DragEvent*) {}
        virtual void OnDrop(DragEvent*) {}
        virtual void OnDragEnd(DragEndInfo*, DragEvent*) {}
        virtual bool OnLongPress(Float2) { return false; }

        // NodeTransform
        void SetPosition(Float2 p) override;
        void SetRotation(f32 radians) override;
        void SetScale(Float2 s) override;
        void SetScaleOrigin(Float2 o) override;
        void SetRotationOrigin(Float2 o) override;
        void OnMatrixChanged() override { MarkDrawChanged(); }

        // ---- tree and handles ----
        // Node levels a tree may hold (its top node is level 1): every walk over a tree (style,
        // layout, draw, hit tests) is sized for this depth, and every join from outside input
        // (markup, a script's add, a template row, a popup, a move) keeps below it.
        static constexpr u32 kMaxDepth = 1024;
        // Levels from the top of this node's tree down to it (the top: 1), counted no further
        // than kMaxDepth.
        u32 GetLevel() const;
        // Levels of this node's subtree (a leaf: 1), walked without recursion and counted no
        // further than `limit` + 1.
        u32 GetSubtreeLevels(u32 limit) const;
        // Whether this subtree may join `parent`, `between` levels below it (nodes a host puts
        // between), with its deepest node below kMaxDepth levels; a refusal is reported with a
        // warning, and the caller leaves both where they were.
        bool FitsUnder(const Node& parent, u32 between = 0) const;
        // Nodes in this subtree, walked without recursion; each visit adds one to `work`.
        u64 CountSubtreeNodes(u64& work) const;
        Node* InsertChild(Node* child, u64 index);
        void RemoveChild(Node* child);
        // Removes every child as RemoveChild does, in one pass with one children-changed call.
        void RemoveAllChildren();
        // Removes, as RemoveAllChildren does, the children for which `leaves(context, child)` is
        // true; the others keep their order.
        void RemoveChildrenIf(bool (*leaves)(const void* context, const Node* child), const void* context);
        void RemoveFromParent();
        void MoveChild(Node* child, u64 index);
        void MoveToBack();
        void MoveToFront();
        Node* GetChild(u64 index) const;
        u64 GetChildCount() const { return m_children.Size(); }
        // Room for count children in all, so a builder that knows how many follow grows the list once.
        void ReserveChildren(usize count) { m_children.Reserve(count); }
        i32 GetChildCountInt() const { return static_cast<i32>(m_children.Size()); }
        Node* GetLastChild() const;
        bool HasChild(Node* child) { return IndexOfChild(child) != -1; }
        i64 IndexOfChild(Node* child);
        Node* GetParent() const { return m_parent; }
        Node* GetRoot();
        SceneRoot* GetSceneRoot();
        Node* GetNextSibling();
        Node* GetPreviousSibling();
        bool IsInclusiveAncestorOf(const Node* other) const;
        void Destroy();
        NodeHandle GetHandle();
        i32 GetChildrenGeneration() const { return m_childrenGeneration; }
        void SetChildrenGenerationForTest(i32 generation) { m_childrenGeneration = generation; }
        void RememberFocus(Node* focused);
        Node* GetRememberedFocus() const { return RareOrEmpty().rememberedFocus.Resolve(); }

        // ---- transforms and geometry ----
        Transform2D GetGlobalMatrix();
        Transform2D GetContentToScreenMatrix();
        Float2 LocalToScreen(Float2 p);
        Float2 ScreenToLocal(Float2 p);
        bool ContainsScreenPoint(Float2 p);
        Float2 LocalToRoot(Float2 p);
        Float2 GetSize() const { return m_size; }
        Rect GetLocalRect() const { return {0.0f, 0.0f, m_size.x, m_size.y}; }
        Float2 GetScreenPosition() { return LocalToScreen({0.0f, 0.0f}); }
        Insets GetBorderWidths() const { return Box().borderWidths; }
        Insets GetPadding() const;
        Insets GetInsets() const;
        Rect GetContentRect() const;
        Float2 GetSnappedScrollOffset() const;
        // Clamps into the scroll range (unchanged while layout is pending: the extent is stale);
        // an equal offset does nothing, else it is stored and "scroll" is dispatched.
        void SetScrollOffset(Float2 offset);
        // Ends smooth scrolling and inertia first.
        void SetScrollOffsetImmediate(Float2 offset);
        Float2 ClampScrollOffset(Float2 p) const;
        // The smooth scroll's target while one runs, else the offset.
        Float2 GetScrollTarget() const { return m_smoothActive ? RareOrEmpty().smoothTarget : m_scrollOffset; }
        // Upper end of the range: horizontally 0 when scrolling right to left.
        Float2 GetScrollRangeEnd();
        bool IsScrolledToEnd();
        Float2 GetEndOffset(Float2 p);
        // Behaviour 0 automatic (smooth under scroll-behavior smooth), 1 instant, 2 smooth.
        void ScrollTo(Float2 target, u8 behavior);
        void ScrollBy(Float2 delta, u8 behavior);
        void ScrollToEnd(u8 behavior);
        // Runs the smooth scroll toward its target (jumps without an action runner).
        void StartSmoothScroll();
        // Alignment 0 nearest, 1 start, 2 center, 3 end; rect in the descendant's coordinates.
        void ScrollIntoViewRect(Node* descendant, const Rect& rect, u8 align, u8 behavior);
        // Starts a fling at a velocity in units per second (each component within +-8000); it
        // travels velocity x 0.35 in all.
        void StartInertia(Float2 velocity);
        void StopInertia() { m_inertiaActive = false; }
        bool IsSmoothScrolling() const { return m_smoothActive; }
        // Storing the value held (the default without a rare state) makes no rare state.
        void SetScrollStep(f32 step)
        {
            if (!(step == RareOrEmpty().scrollStep))
                Rare().scrollStep = step;
        }
        f32 GetScrollStep() const { return RareOrEmpty().scrollStep; }
        void SetKeyboardScroll(bool on)
        {
            if (on != RareOrEmpty().keyboardScroll)
                Rare().keyboardScroll = on;
        }
        bool GetKeyboardScroll() const { return RareOrEmpty().keyboardScroll; }
        // The thumb rectangle of an axis; all zero when the bar is not shown.
        Rect GetScrollbarThumbRect(u32 axis);
        // 1 unless overlay scrollbars are fading.
        f32 GetScrollbarDrawOpacity() const;
        void DrawScrollbars(GuiCanvas* canvas);
        // Overlay scrollbars: fully visible now, fading 0.8 s after the last activity over 0.3 s.
        void ShowScrollbars();
        void SetScrollbarHover(u8 hover);
        u8 GetScrollbarHover() const { return m_scrollbarHover; }
        bool IsDraggingScrollbar() const { return m_scrollbarDragAxis != 2; }
        // The default response to an event no handler took: thumb drags and paging, wheel, keys.
        void HandleScrollInput(GuiEvent& event);
        bool IsInertiaActive() const { return m_inertiaActive; }
        Float2 GetInertiaVelocity() const { return RareOrEmpty().inertiaVelocity; }
        Float2 GetScrollOffset() const { return m_scrollOffset; }
        void SetStyleTransform(core::Array<TransformOp>&& ops, const TransformLength& originX,
                               const TransformLength& originY, u8 flag);
        // The style transform (the shared default one when the node holds none of its own).
        const StyleTransform* GetStyleTransform() const
        {
            return m_styleTransform ? m_styleTransform.Get() : &kDefaultStyleTransform;
        }
        bool HasStyleTransform() const { return m_styleTransform && m_styleTransform->flag != 0; }
        void UpdateStyleTransform();
        void UpdateMirroring();
        bool IsMirrored() const { return m_mirrored; }
        void SetMirrorOnRtl(bool on);
        void SetDirection(u8 direction);
        // Padding in pixels and percent (left, top, right, bottom); marks bits 1-4 unless styling.
        void SetPadding(const PaddingValues& pixels, const PaddingValues& percent = PaddingValues());
        void SetPaddingPercentBase(f32 base) { m_paddingPercentBase = base; }
        // Margins in pixels (left, top, right, bottom) into the computed style; marks bits 5-8 and
        // drops the margin percentages.
        void SetMargin(const PaddingValues& pixels);
        // ---- style application: the baseline and the raw padding it reads ----
        // Captures the unstyled values on the first call; later calls change nothing. table (not
        // owned, may be null) shares the block when the node is in no tree.
        void CaptureStyleSnapshot(StyleSnapshotTable* table = nullptr);
        // The captured snapshot (the shared default one, or the node's shared block); before the
        // capture, an invalid snapshot of default values.
        const StyleSnapshot& GetStyleSnapshot() const;
        bool HasStyleSnapshot() const { return m_styleSnapshotCaptured; }
        // The shared block behind a captured snapshot unlike the default one; null otherwise.
        const core::Ref<const SharedStyleSnapshot>& GetStyleSnapshotBlock() const { return m_styleSnapshot; }
        // Layout defaults that code sets after the first style pass (inside a ScopedStyleApply)
        // become part of the baseline the next passes start from.
        void AdoptCodeDefaults(const ComputedStyle& next);
        // The same for the clip-children flag.
        void AdoptCodeClipDefault(bool clip);
        // SetClipChildren for the clip the sheets give: nothing marked as set, no baseline moved.
        void InstallStyledClipChildren(bool clip);
        // SetComputedStyle for the style the sheets give (no code defaults adopted), comparing
        // once: false, and nothing invalidated, when the style is the present one.
        bool InstallStyledComputedStyle(const ComputedStyle& style);
        PaddingValues GetPaddingPixels() const
        {
            return {m_paddingPixels[0], m_paddingPixels[1], m_paddingPixels[2], m_paddingPixels[3]};
        }
        PaddingValues GetPaddingPercents() const
        {
            return {m_paddingPercent[0], m_paddingPercent[1], m_paddingPercent[2], m_paddingPercent[3]};
        }
        bool IsStyleTransformFromStyles() const { return m_styleTransform && m_styleTransform->flag != 0; }

        // ---- events ----
        // The event listeners, and apart the command handlers, a script's `on` and `onCommand`
        // may leave on one node: each dispatch there walks them all.
        static constexpr usize kMaxScriptHandlers = 1024;
        // Listeners the node holds, those added during a dispatch included.
        usize GetListenerCount() const { return RareOrEmpty().listeners.Size() + RareOrEmpty().pendingListeners.Size(); }
        // Command handlers the node holds, those added during a run included.
        usize GetCommandHandlerCount() const
        {
            return RareOrEmpty().commandHandlers.Size() + RareOrEmpty().pendingCommandHandlers.Size();
        }
        // Listener and command-handler records the node's dispatches and command runs looked at so
        // far (their work).
        u64 GetHandlersWalked() const { return RareOrEmpty().handlersWalked; }
        u32 AddEventListener(GuiEventType type, core::Function<void(GuiEvent&)> handler, bool capture = false);
        bool RemoveEventListener(u32 id);
        bool RemoveHandler(i64 id);
        bool HasEventListener(GuiEventType type) const;
        void DispatchEvent(GuiEvent& event);
        void RunListeners(GuiEvent& event, bool capture);
        void DeliverEvent(GuiEvent& event, bool runInputHandlers);
        static bool SendEvent(Node* target, GuiEvent& event);
        bool Click();
        void DispatchCustomEvent(core::StringView name, core::StringView detail);
        u32 AddCustomEventListener(core::StringView name, core::Function<void(GuiEvent&)> handler);
        // Script "on": 0 for an empty name or handler; a table name listens to its code, others are custom.
        u32 On(core::StringView name, core::Function<void(GuiEvent&)> handler);
        bool Off(i64 id) { return RemoveHandler(id); }
        // Script "popup": shows popup and opens it anchored here; false for no node, no context,
        // or this node or one of its ancestors; else whether it is open now.
        bool Popup(Node* popup);
        // Script "focus": this node when it can take focus, else its entry focus among its focus
        // candidates; false without a context or a target (then the node waits as deferred focus).
        bool ScriptFocus();
        u32 AddCommandHandler(core::StringView name, core::Function<bool()> handler);
        // A handler that sees the invocation, in phase 0 (capture) or 1 (bubble).
        u32 AddCommandHandler(core::StringView name, core::Function<void(CommandInvocation&)> handler, u8 phase);
        bool RemoveCommandHandler(u32 id);
        // Runs the live handlers of the invocation's name and phase; true when one ran.
        bool RunCommandHandlers(CommandInvocation& invocation);
        bool HasCommandHandler(core::StringView name) const;
        void NotifyCommandMap();
        void DispatchInputEvent(GuiEvent& event);
        void NotifyMoved();
        void NotifyResized();
        void NotifyVisibilityChanged();
        void NotifyEnabledChanged();
        void NotifyParentChanged();
        void NotifyFocus();
        void NotifyBlur();
        // Drag hooks: the virtual handler first, then the host hook (an empty hook is skipped).
        bool NotifyDragStart(DragRequest* request);
        void NotifyDragQuery(DropQuery* query);
        void NotifyDragEvent(DragEvent& event);
        void NotifyDragEnd(DragEndInfo* info, DragEvent& event);
        void SetDragStartHook(core::Function<bool(DragRequest*)> hook)
        {
            if (m_rare || hook)
                Rare().onDragStart = static_cast<core::Function<bool(DragRequest*)>&&>(hook);
        }
        void SetDragQueryHook(core::Function<void(DropQuery*)> hook)
        {
            if (m_rare || hook)
                Rare().onDragQuery = static_cast<core::Function<void(DropQuery*)>&&>(hook);
        }
        void SetDragEndHook(core::Function<void(DragEndInfo*)> hook)
        {
            if (m_rare || hook)
                Rare().onDragEnd = static_cast<core::Function<void(DragEndInfo*)>&&>(hook);
        }
        bool AcceptsDropType(core::StringView name) const;
        void SetDropTypes(core::StringView types) { SetRareText(&NodeRareState::dropTypes, types); }

        // ---- bindings ----
        // An observer owned by the node; its effect runs at once, and again (queued on the GUI's
        // observer queue inside a tree, at once outside) whenever something it read changes.
        Observer* AddBinding(core::Function<void()> effect);
        // Replaces the binding of one property and kind (0 value, 1 write-back); the old observer
        // is destroyed first.
        Observer* SetPropertyBinding(const core::PropertyInfo* property, u8 kind, core::Function<void()> effect);
        void ClearBindings();
        u64 GetBindingCount() const { return m_rare ? m_rare->bindings.Size() : 0; }
        // Value binding: each run writes source() converted to the property's type (untracked);
        // false for an unknown, untyped or read-only property.
        bool BindProperty(core::StringView property, core::Function<core::Variant()> source);
        // Write-back binding: each run reads the property (tracked) and hands it to sink; only
        // for properties with the "twoWay" attribute.
        bool BindTwoWay(core::StringView property, core::Function<void(const core::Variant&)> sink);
        // Binds the property to a store key both ways; false when the property cannot be bound.
        bool BindStoreKey(core::StringView property, core::Ref<ValueStore> store, core::StringView key);
        // Script "bindData": BindStoreKey with the value store of the node's Gui; false outside a
        // scene-rooted tree.
        bool BindData(const core::WideString& property, const core::WideString& key);
        // GetSceneRoot that also records a dependency on the node's place in its tree.
        SceneRoot* GetSceneRootTracked();
        // Binds a "translatable" property to the localised text of key (plural for the count,
        // arguments substituted, fallback when the language lacks the key), re-evaluated when the
        // language, the node's tree or the bound entries change; records {property, key} in the
        // translation list. False (everything given released) for any other property.
        bool ApplyAttribute(core::StringView property, core::StringView key, core::Ref<ValueStore> context,
                            std::optional<TranslationArgument> count, core::Array<TranslationArgument> arguments,
                            core::StringView fallback);
        // Records the untranslated text a translated binding of a property shows.
        void AddTranslationSource(core::StringView property, core::StringView source);
        // The untranslated text of the property's translated binding; null when none.
        const core::WideString* FindTranslationSource(core::StringView property) const;
        // Binds the action to the node and starts it on the tree's action runner; false outside
        // a tree that runs actions.
        bool RunAction(core::Ref<Action> action);
        // Offers the pair to a UINode's ApplyMarkupAttribute and stores it as an attribute when
        // that declines; nothing on other nodes, no inline declaration, no message.
        void SetMarkupAttribute(core::StringView name, core::StringView value);

        // ---- enter and leave transitions ----
        void Enter();
        void Leave();
        bool IsEntering() const { return m_enterPhase != 0; }
        bool IsEnteringPhase() const { return m_enterPhase == 1; }
        u8 GetEnterPhase() const { return m_enterPhase; }
        bool HasTransitionState() const { return m_leaving || m_enterPhase != 0; }
        bool TakeEnterTransitionPending()
        {
            const bool pending = m_enterTransitionPending;
            m_enterTransitionPending = false;
            return pending;
        }
        void MarkStyledOnce() { m_styledOnce = true; }
        // Called after a restyle once the node's transitions have ended.
        void UpdateTransitionState();
        // Queues the removal of a leaving node on the transition runner (at once without one).
        void ScheduleLeaveRemoval();
        void Focus();
        void Blur();
        void ReleaseFromContext(Node* node);
        bool AreAccessKeysShown();
        // Runs the node's command at its scene root; false without a command or root.
        bool RunOwnCommand();

        // ---- invalidation and style hooks ----
        void InvalidateLayout();
        // A change of what the node alone paints (opacity, background, border colours): its
        // ancestors only learn that a descendant's output moved on and copy their own output
        // and their unchanged children's again; neither they nor their layout are touched.
        void InvalidatePaint();
        void InvalidateMeasure();
        void InvalidateMeasureTree();
        void MarkStyleDirty(bool subtree);
        void MarkAnimationsDirty();
        void MarkStateChanged(u32 bits);
        void SetStateFlags(u32 flags);
        u32 GetStateFlags() const { return m_stateFlags; }
        u32 GetStateChanges() const { return m_stateChanges; }
        void MarkPropertiesSet(const StylePropertyMask& mask);
        bool IsPropertySet(u32 bit) const { return m_locallySetProperties.Test(bit); }
        void ClearPropertiesSet(const StylePropertyMask& mask);
        void SetComputedStyle(const ComputedStyle& style);
        const ComputedStyle* GetComputedStyle() const { return &m_computedStyle; }
        void RequestRedraw(Node* root);
        bool NotDrawnThisFrame();
        void SuspendLayoutPropagation() { ++m_layoutPropagationSuspended; }
        void ResumeLayoutPropagation()
        {
            if (m_layoutPropagationSuspended > 0)
                --m_layoutPropagationSuspended;
        }
        void MarkAccessibilityDirty();
        void MarkChildrenChanged();
        // A child joined at the end, or the last one left: the child bounds index and the z-index
        // scan follow that child alone (the other children keep their places).
        void MarkChildAppended(const Node& child);
        void MarkLastChildRemoved(const Node& child);
        // Clears the restyle flags the style pass consumes.
        void ClearStyleFlags();
        bool NeedsRestyle() const { return m_needsRestyle; }
        // Marked for a restyle by more than a change of its state (MarkStateChanged alone leaves this).
        bool NeedsRestyleBeyondState() const { return m_restyleBeyondState; }
        bool ChildNeedsRestyle() const { return m_childNeedsRestyle; }
        bool IsRestyleSubtree() const { return m_restyleSubtree; }
        bool NeedsLayout() const { return m_needsLayout; }
        bool ChildNeedsLayout() const { return m_childNeedsLayout; }
        bool ChangedSinceDraw() const { return m_changedSinceDraw; }
        // Counts every change that can alter what the node or anything under it draws (its own
        // and its descendants', shown or not): a subtree whose count stayed the same since it
        // was recorded draws what it drew then.
        u64 GetDrawVersion() const { return m_drawVersion; }
        // Counts a change of what the node draws for it and all its ancestors.
        void MarkDrawChanged()
        {
            ++m_drawVersion;
            for (Node* n = this; n->m_parent != nullptr; n = n->m_parent)
                n->m_parent->NoteChildDrawChange(n);
        }
        bool IsAccessibilityDirty() const { return m_accessibilityDirty; }
        bool IsAccessibilityChildDirty() const { return m_accessibilityChildDirty; }
        // Clears both accessibility flags (the synchronisation has seen the node).
        void ClearAccessibilityDirty() { m_accessibilityDirty = m_accessibilityChildDirty = false; }
        // The change hash of the node's last sent accessible record; 0 when none was sent.
        u64 GetAccessibilityHash() const { return m_accessibilityHash; }
        void SetAccessibilityHash(u64 hash) { m_accessibilityHash = hash; }
        bool IsStructureChanged() const { return m_structureChanged; }
        // The node's class, id, tag or markup attributes changed since its last style pass: rules
        // that read them through a sibling combinator restyle the siblings after it.
        bool IsIdentityChanged() const { return m_identityChanged; }
        void MarkIdentityChanged()
        {
            m_identityChanged = true;
            MarkStyleDirty(false);
        }
        bool IsStyledOnce() const { return m_styledOnce; }
        // The node's property animations changed since the last style pass.
        bool IsAnimationDirty() const { return m_animationDirty; }
        // Whether the style pass has nothing to do here: styled once and nothing marked since.
        bool IsStyleSettled() const
        {
            return m_styledOnce && !m_needsRestyle && !m_restyleSubtree && !m_childNeedsRestyle && !m_animationDirty &&
                   !m_structureChanged && !m_identityChanged && m_stateChanges == 0;
        }
        bool IsApplyingStyle() const { return m_applyingStyle; }
        // The children a style pass visits when this node hands them nothing: those noted as
        // marked since (all: every child may be). The pass takes them one at a time in child order.
        bool StyleNotesCoverAll() const { return m_styleNotes.all; }
        void ResetStyleNotes() { m_styleNotes.Reset(); }
        // The noted child with the lowest index at or after `from`, no longer noted; null when none.
        Node* TakeStyleNotedChild(u64 from) { return TakeNotedChild(m_styleNotes, from); }
        // Children noted so far as needing a style pass or a layout (tests).
        u8 GetStyleNoteCount() const { return m_styleNotes.all ? 255 : m_styleNotes.count; }
        u8 GetLayoutNoteCount() const { return m_layoutNotes.all ? 255 : m_layoutNotes.count; }

        // ---- properties ----
        void SetVisible(bool visible);
        bool IsVisible() const { return m_visible; }
        void SetEnabled(bool enabled);
        bool IsEnabled() const { return m_enabled; }
        void SetOpacity(f32 opacity);
        f32 GetOpacity() const { return m_opacity; }
        void SetFocusable(bool focusable) { m_focusable = focusable; }
        bool IsFocusable() const { return m_focusable; }
        bool IsFocused() const { return m_focused; }
        bool IsHovered() const { return m_hovered; }
        void SetHovered(bool hovered);
        void SetPressed(bool pressed);
        bool IsPressed() const { return m_pressed; }
        // The node is focused or holds the focus somewhere below it.
        bool HasFocusWithin() const { return m_focused || m_focusWithinCount > 0; }
        // Focused and showing the focus ring.
        bool IsFocusVisible() const { return m_focused && m_focusVisible; }
        // Whether focus on this node shows its ring; a focused node restyles on change.
        void SetFocusVisible(bool visible);
        // The drag-and-drop states the context gives the current target and source.
        void SetDropTarget(bool target);
        void SetDragSource(bool source);
        bool IsDropTarget() const { return m_dropTarget; }
        bool IsDragSource() const { return m_dragSource; }
        // The node or an ancestor is leaving, or inert.
        bool IsAnyAncestorLeavingOrInert() const;
        bool IsAnyAncestorLeaving() const;
        // Visible and displayed, and so is every ancestor.
        bool IsVisibleInTree() const;
        bool IsEnabledInTree() const;
        bool IsDisplayed() const { return m_computedStyle.display != ComputedStyle::kDisplayNone; }
        void SetClipChildren(bool clip);
        bool GetClipChildren() const { return m_clipChildren; }
        void SetExcludedFromLayout(bool excluded);
        bool IsExcludedFromLayout() const { return m_excludedFromLayout; }
        void SetIsolating(bool isolating) { m_isolating = isolating; }
        bool IsIsolating() const { return m_isolating; }
        void SetInert(bool inert);
        bool IsInert() const { return m_inert; }
        bool IsLeaving() const { return m_leaving; }
        // The widget layer starts leave transitions; tests mark a node leaving directly.
        void SetLeavingForTest(bool leaving) { m_leaving = leaving; }
        // Marks the node laid out (tests that set extents by hand).
        void ClearLayoutFlagsForTest() { m_needsLayout = m_childNeedsLayout = false; }
        void SetPointerEvents(bool on) { m_pointerEvents = on; }
        void SetKeepsFocusOnPress(bool on) { m_keepsFocusOnPress = on; }
        bool KeepsFocusOnPress() const { return m_keepsFocusOnPress; }
        void SetHoldsKeys(bool on) { m_holdsKeys = on; }
        bool HoldsKeys() const { return m_holdsKeys; }
        u64 GetSerial() const { return m_serial; }
        void* GetAccessible() const { return m_accessible; }
        void SetAccessible(void* accessible) { m_accessible = accessible; }
        // The node's box decoration (the shared default box when the node holds none of its own).
        const BoxStyle* GetBoxStyle() const { return &Box(); }
        // Takes the box; a box equal to the default in every field frees the node's own.
        void SetBoxStyle(BoxStyle&& box, bool fromStyles);
        // Holds a shared block (null: the default box); the same effects.
        void SetBoxStyle(core::Ref<BoxStyleBlock> box, bool fromStyles);
        bool IsBoxStyleFromStyles() const { return m_boxStyleFromStyles; }
        GuiContext* Context() { return GetContext(); }

        // ---- reflected properties (texts are compared byte by byte, case-sensitive) ----
        f32 GetX() const { return m_position.x; }
        f32 GetY() const { return m_position.y; }
        // Moves the node, keeping the other coordinate (pins it outside the layout's arrangement).
        void SetX(f32 x) { SetPosition({x, m_position.y}); }
        void SetY(f32 y) { SetPosition({m_position.x, y}); }
        f32 GetWidth() const { return m_size.x; }
        f32 GetHeight() const { return m_size.y; }
        // A size set by code becomes the node's style size; one set while the layout arranges the
        // node only moves its current size.
        void SetWidth(f32 width) { SetSizeByCode({width, m_size.y}); }
        void SetHeight(f32 height) { SetSizeByCode({m_size.x, height}); }
        void SetSizeByCode(Float2 size);
        // False restores nothing but saves the display mode and sets "none"; true restores it.
        void SetDisplayed(bool displayed);
        core::StringView GetDropTypes() const { return RareOrEmpty().dropTypes; }
        bool GetStickToEnd() const { return m_stickToEnd; }
        void SetStickToEnd(bool stick);
        bool IsStuckToEnd() const { return m_stickToEnd && m_stuckAtEnd; }
        core::StringView GetNavUp() const { return RareOrEmpty().navUp; }
        core::StringView GetNavDown() const { return RareOrEmpty().navDown; }
        core::StringView GetNavLeft() const { return RareOrEmpty().navLeft; }
        core::StringView GetNavRight() const { return RareOrEmpty().navRight; }
        core::StringView GetNavNext() const { return RareOrEmpty().navNext; }
        core::StringView GetNavPrev() const { return RareOrEmpty().navPrev; }
        void SetNavUp(core::StringView target) { SetRareText(&NodeRareState::navUp, target); }
        void SetNavDown(core::StringView target) { SetRareText(&NodeRareState::navDown, target); }
        void SetNavLeft(core::StringView target) { SetRareText(&NodeRareState::navLeft, target); }
        void SetNavRight(core::StringView target) { SetRareText(&NodeRareState::navRight, target); }
        void SetNavNext(core::StringView target) { SetRareText(&NodeRareState::navNext, target); }
        void SetNavPrev(core::StringView target) { SetRareText(&NodeRareState::navPrev, target); }
        // 0 "none", 1 "pass", 2 "wrap", 3 "contain".
        u8 GetNavScope() const { return m_navScope; }
        void SetNavScope(u8 scope) { m_navScope = scope <= 3 ? scope : 0; }
        core::StringView GetNavScopeText() const;
        void SetNavScopeText(core::StringView text);
        // The scope when set; else "wrap" for a focus group and "none" for any other node.
        u8 GetEffectiveNavScope() const;
        core::StringView GetNavDefault() const { return RareOrEmpty().navDefault; }
        void SetNavDefault(core::StringView target) { SetRareText(&NodeRareState::navDefault, target); }
        i32 GetTabIndex() const { return m_tabIndex; }
        void SetTabIndex(i32 index) { m_tabIndex = index; }
        bool IsFocusGroup() const { return m_focusGroup; }
        void SetFocusGroup(bool group) { m_focusGroup = group; }
        bool GetTabCaptures() const { return m_tabCaptures; }
        // Focusable, enabled and visible in its tree, and neither it nor an ancestor leaving or inert.
        bool CanTakeFocus() const;
        // Depth-first, this node included: the first widget with the id.
        Node* FindById(core::StringView id);
        // Depth-first pre-order below (and including) this node, skipping hidden subtrees: the
        // nodes that can take focus.
        void CollectFocusableNodes(core::Array<Node*>* out);
        // The node focus enters this container at: its remembered focus, its default, a focus
        // group's preferred member; else fallback.
        Node* EntryFocus(Node* fallback);
        void SetTabCaptures(bool captures) { m_tabCaptures = captures; }
        // The name of the command the node is bound to (binding itself comes with the commands).
        core::StringView GetCommand() const { return RareOrEmpty().command.Get(); }
        // Stores the name; the first call installs the state and presentation bindings.
        void SetCommand(core::StringView name);
        core::StringView GetKeyContext() const { return RareOrEmpty().keyContext; }
        void SetKeyContext(core::StringView context) { SetRareText(&NodeRareState::keyContext, context); }
        bool GetPointerEvents() const { return m_pointerEvents; }
        // "auto" or "none".
        core::WideString GetPointerEventsText() const;
        // Only the exact "none" turns pointer events off.
        void SetPointerEventsText(const core::WideString& text);
        // The stored cursor index (0 to 19); an index outside that range is ignored.
        void SetCursor(u8 index);
        u8 GetCursorIndex() const { return m_cursor; }
        core::WideString GetCursorText() const;
        void SetCursorText(const core::WideString& text);
        // Mask: 1 pan-x, 2 pan-y, 4 pinch-zoom; 7 "auto", 0 "none".
        u8 GetTouchAction() const { return m_touchAction; }
        void SetTouchAction(u8 mask) { m_touchAction = mask & 7u; }
        core::WideString GetTouchActionText() const;
        // The parsed mask, 7 when the text does not parse.
        void SetTouchActionText(const core::WideString& text);
        // The AND of the masks of the node and its ancestors.
        u8 GetEffectiveTouchAction() const;
        // 0 "inherit", 1 "always", 2 "off"; a change notifies the auto-translate observable.
        u8 GetAutoTranslate() const { return m_autoTranslate; }
        void SetAutoTranslate(u8 mode);
        core::WideString GetAutoTranslateText() const;
        void SetAutoTranslateText(const core::WideString& text);
        // The first node upward whose setting is not "inherit" decides; true when none does. A
        // current observer depends on the auto-translate observable of every node visited.
        bool ShouldAutoTranslate();
        core::WideString GetLang() const { return RareOrEmpty().lang; }
        void SetLang(const core::WideString& lang);
        // The first non-empty language upward, else the root's default language.
        core::WideString GetLanguage();
        // 0 "inherit", 1 "ltr", 2 "rtl", 3 "auto".
        u8 GetDirection() const { return m_direction; }
        core::WideString GetDirectionText() const;
        void SetDirectionText(const core::WideString& text);
        // The first node upward whose direction is not "inherit" decides: true for "auto".
        bool IsDirectionAuto() const;
        bool GetMirrorOnRtl() const { return m_mirrorOnRtl; }

        // ---- measure and arrange ----
        Float2 Measure(const LayoutConstraints& c);
        Float2 MeasureWith(const f32* exactWidth, const f32* exactHeight, f32 maxWidth, f32 maxHeight,
                           Float2 percentBases);
        Float2 MeasureOuter(Node* child, f32 availableWidth, f32 availableHeight, Float2 percentBases);
        Float2 MeasureContentSnapped(Float2 available);
        // MeasureContentSnapped, answered again for the same room while nothing invalidated the
        // node's measures (a flex item's automatic minimum asks it of every nesting level).
        Float2 MeasureContentCached(Float2 available);
        void Arrange(const Rect& r);
        void Rearrange() { Arrange({m_position.x, m_position.y, m_size.x, m_size.y}); }
        f32 GetArrangedPixelRatio() const { return m_pixelRatio; }
        f32 GetArrangedBaseline() { return GetBaseline(m_size); }
        i32 RunLayoutPasses();
        void LayoutContent();
        Insets ResolvePadding() const { return GetPadding(); }
        Insets ResolveMargins(f32 base) const;
        Insets GetMarginPixels() const;
        bool IsInFlow() const;
        bool HasDefiniteSize() const { return m_computedStyle.width.IsDefinite() && m_computedStyle.height.IsDefinite(); }
        bool IsRightToLeft();
        // The root's pixel ratio, found through the nearest ancestor laying out its content.
        f32 GetLayoutPixelRatio();
        // The horizontal step of an arrow key in the node's writing direction: "left" (12) -1 and
        // "right" (13) +1 left to right, the opposite right to left; 0 for any other key.
        i32 ArrowStep(i32 key);
        // The node scrolls horizontally right to left.
        bool HasRightToLeftScroll();
        Float2 GetContentExtent() const { return m_contentExtent; }
        // Layout reports the content's extent; the offset is clamped again, a stuck view stays at
        // the end, and a focused caret inside stays visible.
        void SetContentExtent(Float2 extent);
        u8 GetMeasureCacheCount() const { return m_measureCacheCount; }
        u8 GetMeasureCacheNext() const { return m_measureCacheNext; }
        void ClearMeasureCache()
        {
            m_measureCacheCount = 0;
            m_contentCacheValid = false;
        }
        // Scroll range: the maximum per axis is max(extent - content size, 0) on a scrolling axis;
        // the minimum is 0 except horizontally when scrolling right to left ([-max, 0]).
        Float2 GetMaxScroll();
        Float2 GetMinScroll();
        // Thickness of the scroll bars from scrollbar-width: 8 auto, 5 thin, 0 none.
        f32 GetScrollbarThickness() const;
        // The bar is shown on an axis that scrolls, or auto-scrolls with a positive maximum.
        bool IsScrollbarShown(u32 axis);
        // The local track rectangle of axis 0 (horizontal) or 1 (vertical); all zero when not shown.
        Rect GetScrollbarTrackRect(u32 axis);
        // Whether a local point lies on either track, edges included (horizontal tested first).
        bool PointOnScrollbarTrack(Float2 local);
        // Sets the size directly (roots; layout uses Arrange).
        void SetSize(Float2 size);

        // ---- drawing ----
        void DrawTree(GuiCanvas* canvas);
        // Marks the nodes under this one that the walk of frame `from` drew as drawn in frame `to`
        // (their output was copied whole from that walk); a kept subtree under them takes the
        // carry as its own. With a range, only children first..first+count-1 and their subtrees.
        void CarryDrawFrame(u32 from, u32 to, usize first = 0, usize count = ~usize(0));
        // Writes the frames this node's copied runs of children carry into those children and
        // their subtrees (before the runs go or the children move).
        void SettleRunCarries();
        // Marks this node (a child of the caller) and the nodes under it that frame `from` drew
        // as drawn in frame `to`.
        void TakeCarriedFrame(u32 from, u32 to);
        // Writes the frames its ancestors' copies carried for it into the node and its subtree
        // (it is leaving them).
        void SettleDrawFrames();
        // The layout debug overlay of this subtree in the node's coordinates: border-box outlines,
        // padding and margin bands, baselines.
        void DrawLayoutDebug(GuiCanvas* canvas, bool outline, bool padding, bool margins, bool baseline);
        Rect GetDrawBounds();
        Rect GetScreenRect();
        bool HasZIndexedChildren();
        void GetPaintOrder(core::Array<Node*>* out);
        void QueryChildrenInRect(const Rect& query, core::Array<Node*>* out);
        void UpdateChildBoundsIndex();
        void MarkChildBoundsDirty(Node* child);
        void PropagateBoundsChange();
        // Drops the ancestors' cached draw bounds and marks this branch in their child indices.
        void ForgetBoundsAbove();
        u32 GetChildBoundsVersion() const { return m_childBoundsVersion; }
        // The frame that last drew the node (counting copies of a subtree it is in).
        u32 GetLastDrawFrame() const;
        bool WasDrawnLastFrame() const { return m_drawnLastFrame; }
        Rect GetLastDrawnRect() const { return m_lastDrawnRect; }
        bool HasVisibleBox() const { return Box().HasVisibleBox(); }
        // Rectangles recomputed by the last child bounds index update.
        u32 GetChildBoundsRectsUpdated() const;
        // Rectangles recomputed, positions sorted, children numbered, children read by z-index
        // scans and children read again for their kept parts of the draw bounds so far, over this
        // node's children (counted while it has a child bounds index).
        u64 GetChildIndexWork() const;

    protected:
        // What any change of the children list marks beside the bounds index and the z scan.
        void MarkChildListChanged();
        // Draws the children list[first..end-1] (the node's children in order), copying runs of
        // unchanged ones kept from earlier walks; `record` keeps new runs.
        void DrawChildRuns(GuiCanvas* canvas, core::Array<Node*>& list, usize first, usize end, bool record);
        // Moves the draw version on for a change in `child` (one of the children) and notes the
        // child in the runs' recording, so a walk checks its runs without reading each child.
        void NoteChildDrawChange(Node* child);
        Node* TakeNotedChild(ChangedChildNotes& notes, u64 from);
        // Sets the child-needs-restyle flag up the ancestors, each noting the child below it.
        void MarkAncestorsForRestyle();
        // A child leaves: no note keeps it, nor its mirroring in the count.
        void ForgetLeavingChild(Node& child);
        // Arranges the children below a change: the noted ones, or every one that asks.
        void ArrangeChangedChildren();
        // What InvalidateLayout and InvalidatePaint share; `ancestors` marks the shown node's
        // ancestors changed too (their own box and content painted again).
        void InvalidateDraw(bool ancestors);
        // Marks the node's own box or content changed since its last draw; counted so a draw
        // clears only the marks set before it began.
        void MarkChangedSinceDraw()
        {
            m_changedSinceDraw = true;
            ++m_changeMarks;
        }
        // Keeps in list[from, end) the nodes still among the children, each held in `hold`; the
        // list ends after them. Returns the new end.
        usize KeepPresentChildren(core::Array<Node*>& list, usize from, usize end, core::Array<core::Ref<Node>>& hold);
        // Invalidation after child joined or left this node's children.
        void ChildrenChangedLayout(Node& child);
        // The node's own sizes, padding or margins hold a percentage, so its measure reads the bases.
        bool MeasureReadsPercentBases() const;
        void BumpChildrenGeneration(Node* child);
        bool ClipsChildren() const;
        bool HasLiveListener(GuiEventType type) const;
        void FlushListeners();
        void RunInheritedChanged();
        void NotifyParentObservers();
        // Flags the node and its ancestors as holding a reader of its place in the tree.
        void MarkParentObserved();
        void SetInArrange(bool on) { m_inArrange = on; }
        const BoxStyle& Box() const { return m_boxStyle ? m_boxStyle->box : kDefaultBoxStyle; }

        friend class ScopedStyleApply;
        friend class ScopedStyleResolve;
        friend class ChildBoundsIndex;
        friend class LayoutEngine;
        friend class GuiContext;

        // Input appearance and pointer state
        u8 m_cursor = 0;
        u8 m_touchAction = 7;
        bool m_hovered = false;
        bool m_pressed = false;
        // Tree
        Node* m_parent = nullptr; // not counted
        i32 m_childrenGeneration = 0;
        i32 m_indexGeneration = -1;
        i64 m_indexInParent = 0;
        core::Array<core::Ref<Node>> m_children;
        // Child bounds index and drawing
        ChildBoundsIndex* m_childBoundsIndex = nullptr; // owned
        NodeRecording* m_recording = nullptr;           // owned: the box and content last drawn
        core::Array<Node*> m_childBoundsDirty;
        u32 m_childBoundsVersion = 0;
        bool m_zIndexScanValid = false;
        Rect m_lastDrawnRect;
        bool m_drawnLastFrame = false;
        bool m_redrawRequested = false;
        bool m_hasZIndexedChildren = false;
        bool m_zIndexed = false; // the computed z-index is not 0 (the parent's paint order scan reads it, not the style)
        bool m_childBoundsRebuildAll = true;
        // Something in the subtree (the node included) once read its place in the tree as a
        // dependency: set up the ancestor chain (and onto new ancestors when the node moves), never
        // cleared; a subtree without it has no reader to tell of a new parent.
        bool m_parentObserved = false;
        // Events, bindings and commands (their lists live in the rare state)
        u16 m_dispatchDepth = 0;
        core::UniquePtr<NodeRareState> m_rare; // owned, made on the first write that stores something
        // The rare state, made when missing; the rare state or an empty one, never made.
        NodeRareState& Rare();
        const NodeRareState& RareOrEmpty() const;
        // Stores text in the rare state (an empty text makes none).
        void SetRareText(core::WideString NodeRareState::* field, core::StringView text);
        // Transient state flags
        bool m_dropTarget = false;
        bool m_dragSource = false;
        bool m_leaving = false;
        bool m_inert = false;
        bool m_leaveStarted = false;
        u8 m_enterPhase = 0;
        bool m_enterTransitionPending = false;
        bool m_enterStarted = false;
        u8 m_savedDisplay = 0;
        // Geometry, style and layout
        Float2 m_size;
        ComputedStyle m_computedStyle;
        f32 m_paddingPixels[4] = {0, 0, 0, 0};
        f32 m_paddingPercent[4] = {0, 0, 0, 0};
        f32 m_paddingPercentBase = -1.0f;
        Float2 m_scrollOffset;
        f32 m_pixelRatio = 1.0f;
        Float2 m_contentExtent;
        MeasureCacheEntry m_measureCache[4];
        u8 m_measureCacheCount = 0;
        u8 m_measureCacheNext = 0;
        // The last MeasureContentCached room and answer; cleared with the measure cache.
        bool m_contentCacheValid = false;
        Float2 m_contentCacheRoom;
        Float2 m_contentCacheSize;
        bool m_inArrange = false;
        // Opens m_layoutScopes for a measure or layout of the node's content (NodeLayout.cpp).
        struct LayoutScope;
        // While the node measures or lays out its content (m_layoutScopes > 0): the root's pixel
        // ratio and the node's direction, read by its descendants instead of walking to the root.
        u8 m_layoutScopes = 0;
        bool m_scopeRightToLeft = false;
        f32 m_scopeRatio = 1.0f;
        // Scrolling (the rest of its state lives in the rare state)
        bool m_smoothActive = false;
        u8 m_scrollbarHover = 0;
        bool m_stickToEnd = false;
        bool m_stuckAtEnd = false;
        bool m_inertiaActive = false;
        i32 m_scrollbarDragAxis = 2;
        f32 m_opacity = 1.0f;
        bool m_visible = true;
        bool m_enabled = true;
        bool m_changedSinceDraw = true;
        bool m_drawBoundsValid = false;
        u64 m_drawVersion = 0;
        u64 m_drawnVersion = ~u64(0); // the draw version the last walk through the node saw
        u32 m_lastDrawFrame = 0;
        u32 m_changeMarks = 0; // counts MarkChangedSinceDraw: a mark set during a draw outlives it
        u32 m_stateFlags = 0;
        bool m_laidOutSinceDraw = true;
        u8 m_layoutPropagationSuspended = 0;
        u8 m_autoTranslate = 0;
        u8 m_direction = 0;
        bool m_mirrorOnRtl = false;
        bool m_accessibilityDirty = true;
        bool m_accessibilityChildDirty = false;
        u64 m_accessibilityHash = 0;
        void* m_accessible = nullptr;
        u64 m_serial;
        bool m_positionPinned = false;
        bool m_mirrored = false;
        Rect m_drawBounds;
        // Style bookkeeping
        bool m_needsRestyle = true;
        bool m_restyleSubtree = true;
        bool m_childNeedsRestyle = false;
        bool m_animationDirty = false;
        bool m_structureChanged = false;
        bool m_identityChanged = false;
        bool m_styledOnce = false; // beside the style flags: the style pass reads them together
        bool m_restyleBeyondState = true;
        u32 m_stateChanges = 0;
        bool m_needsLayout = false;
        bool m_childNeedsLayout = false;
        // Children marked for a style pass, and for a layout, since this node last visited them.
        ChangedChildNotes m_styleNotes;
        ChangedChildNotes m_layoutNotes;
        // Children that mirror in right-to-left: a layout of the children below a change visits
        // each of them.
        u32 m_mirroredChildren = 0;
        bool m_inLayout = false;
        bool m_clipChildren = false;
        bool m_excludedFromLayout = false;
        bool m_isolating = false;
        u8 m_navScope = 0;
        bool m_focusGroup = false;
        // Navigation, key context, focus and pointer
        bool m_focused = false;
        bool m_applyingStyle = false;
        // Set while the style engine resolves the node's declarations.
        bool m_resolvingStyle = false;
        bool m_styleSnapshotCaptured = false;
        StylePropertyMask m_locallySetProperties;
        // The captured snapshot when it differs from a fresh node's values; null otherwise.
        core::Ref<const SharedStyleSnapshot> m_styleSnapshot;
        u32 m_focusWithinCount = 0;
        bool m_focusVisible = false;
        bool m_focusable = false;
        bool m_keepsFocusOnPress = false;
        i32 m_tabIndex = 0;
        bool m_tabCaptures = false;
        bool m_holdsKeys = false;
        bool m_pointerEvents = true;
        bool m_boxStyleFromStyles = false;
        u32 m_nextHandlerId = 0;
        // Box decoration, style transform and handle
        core::Ref<BoxStyleBlock> m_boxStyle; // null: the default box, which most nodes keep; may be shared
        core::UniquePtr<StyleTransform> m_styleTransform; // owned, made for the first transform that is not the default
        core::Ref<NodeHandleTable> m_handleTable;
        u32 m_handleIndex = 0;
    };

    // While alive, setters on the node count as style application, not as local settings. Nests.
    // Marks the style engine's own application of a node's declarations, so that what it writes
    // stays out of the node's code defaults.
    class ScopedStyleResolve
    {
    public:
        explicit ScopedStyleResolve(Node* node) : m_node(node), m_saved(node->m_resolvingStyle) { node->m_resolvingStyle = true; }
        ~ScopedStyleResolve() { m_node->m_resolvingStyle = m_saved; }
        ScopedStyleResolve(const ScopedStyleResolve&) = delete;
        ScopedStyleResolve& operator=(const ScopedStyleResolve&) = delete;

    private:
        Node* m_node;
        bool m_saved;
    };

    class ScopedStyleApply
    {
    public:
        explicit ScopedStyleApply(Node* node) : m_node(node), m_saved(node->m_applyingStyle)
        {
            node->m_applyingStyle = true;
        }
        ~ScopedStyleApply() { m_node->m_applyingStyle = m_saved; }
        ScopedStyleApply(const ScopedStyleApply&) = delete;
        ScopedStyleApply& operator=(const ScopedStyleApply&) = delete;

    private:
        Node* m_node;
        bool m_saved;
    };

    // Text style of a UINode: a value record compared field by field (floats by ordered
    // comparison, so a style holding a NaN never equals anything; the font by identity).
    struct TextStyle
    {
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        fonts::FontHandle* font = nullptr;
        core::WideString fontName;
        // The family the font was requested with, its weight and style (0 normal, 1 italic).
        fonts::FontDescription fontDescription;
        // The families after the requested one in a style's family list, joined by ", ".
        core::WideString fallbackFamilies;
        f32 fontSize = 0.0f; // 0: not set
        u32 horizontalAlignment = 3; // 0 left, 1 center, 2 right, 3 start, 4 end
        u32 verticalAlignment = 0; // 0 top, 1 middle, 2 bottom
        f32 lineHeight = 0.0f; // 0 normal
        f32 letterSpacing = 0.0f;
        // The one-byte fields together at the end (no padding between the floats).
        u8 whiteSpace = 1; // 0 normal, 1 nowrap, 2 pre, 3 pre-wrap
        bool lineHeightIsFactor = false;
        u8 overflowWrap = 0; // 0 normal, 1 break inside words

        // lineHeight times fontSize when it is a factor, else lineHeight.
        f32 EffectiveLineHeight() const { return lineHeightIsFactor ? lineHeight * fontSize : lineHeight; }
        friend bool operator==(const TextStyle& a, const TextStyle& b);
        friend bool operator!=(const TextStyle& a, const TextStyle& b) { return !(a == b); }
    };

    // Every field equal and every float the same bits (signed zeros apart, a NaN equal to itself):
    // a style kept for sharing reads exactly as the one a fresh computation makes.
    bool SameTextStyle(const TextStyle& a, const TextStyle& b);

    // The style of one named part of a widget: a box decoration over the widget's own look, with
    // flags saying which aspects a style sheet gave.
    struct PartStyle
    {
        BoxStyle m_box;
        f32 m_opacity = 1.0f;
        bool m_hasBackground = false;
        bool m_hasBorder = false;
        bool m_hasBorderColor = false;
        bool m_hasRadius = false;
        bool m_hasShadow = false;
        core::Color m_color{0.0f, 0.0f, 0.0f, 1.0f};
        bool m_hasColor = false;
        f32 m_width = 0.0f, m_height = 0.0f;
        bool m_hasWidth = false, m_hasHeight = false;

        // The base box with the groups this part gives replaced.
        BoxStyle Over(const BoxStyle& base) const;
    };

    // One declaration of a node's inline style (written in markup or set by code), applied above
    // every sheet rule that is not important.
    struct InlineDeclaration
    {
        core::WideString name;
        core::WideString value;
    };

    // Markup attribute {name, value}.
    struct MarkupAttribute
    {
        core::WideString name;
        core::WideString value;
    };

    // One animated style property of a node; owner identifies the driver that owns the entry.
    struct PropertyAnimation
    {
        core::WideString name;
        StyleValue from;
        bool hasFrom = false;
        StyleValue to;
        f32 progress = 0.0f;
        StyleValue current;
        bool hasCurrent = false;
        StyleValue lastFrom;
        bool lastFromValid = false;
        const void* owner = nullptr;
    };

    // A reflected property a style sheet declaration sets by its style name: the value it had
    // before style first set it, the text form of what style last left in it (empty: nothing
    // applied), and whether code took it over behind style's back (style then leaves it alone).
    // source is the declaration text that last left `applied` (with the length context when that
    // text reads it); while settled, that text read back as `applied` itself, so the same text
    // again changes nothing.
    struct StyledPropertyRecord
    {
        core::WideString name;
        core::Variant original;
        core::WideString applied;
        bool takenOver = false;
        bool settled = false;
        bool sourceReadsContext = false;
        core::WideString source;
        LengthContext sourceContext;
    };

    // A part style that alike nodes hold together; never changed once made.
    struct PartStyleBlock final : core::RefCounted
    {
        PartStyle style;
    };

    // Style of a named part (the block is shared with the nodes it was given to).
    struct NamedPartStyle
    {
        core::WideString name;
        core::Ref<PartStyleBlock> style;
    };

    // A Node with text style, markup attributes, named part styles and property animations.
    class UINode : public Node
    {
        CORE_REFLECTED_OBJECT(UINode, "rtti::gui")

        UINode() = default;
        ~UINode() override = default;

        // Draws the "backdrop" part over translucent black (0, 0, 0, 0.45).
        void DrawBackdrop(GuiCanvas* canvas, const Rect& r) override;
        const PartStyle* GetPartStyle(core::StringView part) override { return &FindPartStyle(part); }
        // Recomputes the direction state and tells the text when it changed.
        void OnInheritedChanged() override;

        virtual bool ApplyMarkupAttribute(core::StringView name, core::StringView value);
        virtual bool ApplyMarkupTemplate(core::StringView typeText, core::StringView markupText);
        virtual void ListParts(core::Array<core::StringView>* out);
        virtual void OnTextStyleChanged() {}
        virtual void OnPartStyleChanged(core::StringView part);

        const TextStyle& GetTextStyle() const { return m_textStyle; }
        // Installs a whole text style; an equal one changes nothing. Outside style application
        // the subtree restyles (descendants inherit text properties).
        void SetTextStyle(const TextStyle& style);
        core::Color GetTextColor() const { return m_textStyle.color; }
        fonts::FontHandle* GetFont() const { return m_textStyle.font; }
        u32 GetTextAlignment() const { return m_textStyle.horizontalAlignment; }
        u32 GetVerticalTextAlignment() const { return m_textStyle.verticalAlignment; }
        u8 GetWhiteSpace() const { return m_textStyle.whiteSpace; }
        // Single-property setters: each marks its style property locally set first.
        void SetTextColor(const core::Color& color);
        void SetFont(fonts::FontHandle* font);
        void SetTextAlignment(u32 horizontal, u32 vertical);
        void SetWhiteSpace(u8 mode);
        void SetLineHeight(f32 value, bool isFactor);
        void SetLetterSpacing(f32 value);
        void SetFontWeight(u16 weight);
        void SetFontStyle(u8 style);
        void SetOverflowWrap(u8 mode);
        // Gives the target this node's font (and colour when asked) as style, not as local values.
        void ApplyTextStyleTo(UINode* target, bool withColor);
        // The node's own text defaults, captured on the first call.
        const TextStyle& GetBaseTextStyle();
        // {explicit direction: 0 auto, 1 ltr, 2 rtl; fallback when auto: 0 ltr, 1 rtl}.
        const u8* GetDirectionState() const { return m_directionState; }

        // The stored style of the part, or one shared default (never null).
        const PartStyle& FindPartStyle(core::StringView part) const;
        // Stores (always notifies and invalidates layout).
        void SetPartStyle(core::StringView part, const PartStyle& style);
        // Stores a shared block (null stores the default); the same effects.
        void SetPartStyle(core::StringView part, core::Ref<PartStyleBlock> style);
        void SetAttribute(core::StringView name, core::StringView value);
        void RemoveAttribute(core::StringView name);
        core::Span<const MarkupAttribute> GetAttributes() const
        {
            return core::Span<const MarkupAttribute>(m_attributes.Data(), m_attributes.Size());
        }
        PropertyAnimation* FindAnimation(core::StringView name);
        // Adds or replaces (in place) the entry of that name.
        PropertyAnimation* AddAnimation(PropertyAnimation&& animation);
        bool RemoveAnimation(core::StringView name);
        core::Span<const PropertyAnimation> GetAnimations() const
        {
            return core::Span<const PropertyAnimation>(m_animations.Data(), m_animations.Size());
        }
        bool HasAnimations() const { return !m_animations.IsEmpty(); }
        // Writes every property animation's current value into the list, in entry order: from its
        // own start value, else the list's value, else the property's initial value; without any,
        // the end value is set as it is.
        void ApplyPropertyAnimations(StyleDeclarationList& list, const LengthContext& lengths);
        // The style engine's records of reflected properties it styled.
        core::Array<StyledPropertyRecord>& GetStyledProperties() { return m_styledProperties; }
        // The node's inline declarations, in the order first set.
        core::Span<const InlineDeclaration> GetInlineDeclarations() const
        {
            return core::Span<const InlineDeclaration>(m_inlineDeclarations.Data(), m_inlineDeclarations.Size());
        }
        // Replaces the value of that name or appends it, and restyles the node.
        void SetInlineDeclaration(core::StringView name, core::StringView value);
        // Removes the declaration of that name; false when there was none.
        bool RemoveInlineDeclaration(core::StringView name);
        // Entries the attribute, inline declaration and (on a widget) class look-ups of the node's
        // changes compared so far (their work).
        u64 GetNamesExamined() const { return m_namesExamined; }

    protected:
        void ComputeDirectionState(u8 out[2]);

        TextStyle m_textStyle;
        u8 m_directionState[2] = {1, 0};
        // The captured text defaults: null until captured, then one shared code default or the
        // node's own copy below.
        const TextStyle* m_baseTextStyle = nullptr;
        core::UniquePtr<TextStyle> m_ownBaseTextStyle; // owned, made when no shared default matches
        core::Array<MarkupAttribute> m_attributes;
        core::Array<PropertyAnimation> m_animations;
        core::Array<StyledPropertyRecord> m_styledProperties;
        core::Array<NamedPartStyle> m_partStyles;
        core::Array<InlineDeclaration> m_inlineDeclarations;
        // Positions by name of the attributes and inline declarations, made once a list is long
        // (null before, and again after a removal until the next look-up).
        core::UniquePtr<core::HashMap<core::WideString, u32>> m_attributeIndex;
        core::UniquePtr<core::HashMap<core::WideString, u32>> m_inlineIndex;
        u64 m_namesExamined = 0;
    };

    // Widget state bits answered by GetWidgetStateFlags.
    namespace widgetstate
    {
        inline constexpr u32 kChecked = 1, kIndeterminate = 2, kEditableText = 4, kPlaceholderShown = 8,
                             kSelected = 0x10;
    } // namespace widgetstate

    // What few widgets set (tooltip, accessibility texts, context menu, drag source texts), kept
    // apart from the widget and made on the first non-empty set; the widget owns it.
    struct WidgetRareState
    {
        core::WideString tooltip;
        core::WideString role, ariaLabel, ariaLabelledBy, ariaDescribedBy, ariaControls;
        core::WideString contextMenu, dragType, dragValue, dragLabel, dropReason;
        NodeHandle contextMenuNode; // the menu found last; searched again once it left the tree
    };

    // Base of every widget: tag, id, classes, tooltip, accessibility and drag-and-drop texts.
    class UIWidget : public UINode
    {
        CORE_REFLECTED_OBJECT(UIWidget, "rtti::gui")

        UIWidget() = default;
        ~UIWidget() override = default;

        core::WideString GetDebugName() override;
        bool HitsScrollbar(Float2 point) override;
        core::StringView GetTooltip() override { return WidgetRareOrEmpty().tooltip; }
        bool IsTooltipInteractive() override { return m_tooltipInteractive; }
        void OnContextMenu(GuiEvent* event) override;
        bool OnDragStart(DragRequest* request) override;
        void OnDragQuery(DropQuery* query) override;

        // Selector state bits: 1 checked, 2 indeterminate, 4 editable text (set: ":read-write",
        // clear: ":read-only"), 8 placeholder shown, 0x10 selected.
        virtual u32 GetWidgetStateFlags(bool forSelectors);

        // Style classes: insertion order, no duplicates, no empty names, at most kMaxClasses (each
        // add searches them and every selector match reads them, so markup and scripts cannot make
        // that work grow without end). Each change restyles the subtree (descendant selectors read
        // ancestors' classes).
        static constexpr usize kMaxClasses = 256;
        // False when the name is new and the widget already holds kMaxClasses (nothing added).
        bool AddClass(core::StringView name);
        void RemoveClass(core::StringView name);
        // Each word separated by ASCII whitespace, in order; the words past kMaxClasses are dropped.
        void AddClasses(core::StringView text);
        // The widget's lists that hold nothing yet (children, attributes, inline declarations,
        // styled property records, classes) take their blocks from allocator, which must outlive
        // them (a markup load's).
        void StartListsIn(core::Allocator* allocator);
        void RemoveClasses(core::StringView text);
        bool HasClass(core::StringView name) const;
        // False when the name was to be added and the widget already holds kMaxClasses.
        bool ToggleClass(core::StringView name);
        // The script methods "addClass", "removeClass", "hasClass" and "toggleClass". A new name
        // past kMaxClasses, or whose bytes do not fit the GUI's script texts, is refused
        // (OutOfMemory) and adds nothing; the names a script added count against those texts
        // (never the ones markup or code set).
        core::ErrorCode ScriptAddClass(core::StringView name);
        void ScriptRemoveClass(core::StringView name);
        bool ScriptHasClass(core::StringView name) const { return HasClass(name); }
        core::ErrorCode ScriptToggleClass(core::StringView name);
        const core::Array<core::WideString>& GetClasses() const { return m_classes; }
        u64 GetClassCount() const { return m_classes.Size(); }
        // The bytes of the class names held.
        u64 GetClassBytes() const;
        // Replace and always restyle the subtree.
        void SetTag(core::StringView tag);
        const core::WideString& GetTag() const { return m_tag; }
        void SetId(core::StringView id);
        const core::WideString& GetId() const { return m_id; }
        // 1-based position among the parent's widget children and their count (cached per
        // parent generation; one recomputation fills every sibling's cache).
        void GetPositionInSet(u32* position, u32* setSize);
        void SetTooltip(core::StringView text) { SetWidgetRareText(&WidgetRareState::tooltip, text); }
        void SetDragType(core::StringView type) { SetWidgetRareText(&WidgetRareState::dragType, type); }
        void SetDragValue(core::StringView value) { SetWidgetRareText(&WidgetRareState::dragValue, value); }
        void SetDragLabel(core::StringView label) { SetWidgetRareText(&WidgetRareState::dragLabel, label); }
        void SetDropReason(core::StringView reason) { SetWidgetRareText(&WidgetRareState::dropReason, reason); }
        core::WideString GetDragType() const { return WidgetRareOrEmpty().dragType; }
        core::WideString GetDragValue() const { return WidgetRareOrEmpty().dragValue; }
        core::WideString GetDragLabel() const { return WidgetRareOrEmpty().dragLabel; }
        core::WideString GetDropReason() const { return WidgetRareOrEmpty().dropReason; }
        // Trimmed, case-sensitive: "none" 1, "block" 2, anything else 0 (auto).
        void SetDragMode(core::StringView text);
        void SetDragMode(u8 mode) { m_dragMode = mode <= 2 ? mode : 0; }
        u8 GetDragModeValue() const { return m_dragMode; }
        // Opens the menu named by the context-menu id at the event's pointer; false when the id
        // names no menu.
        bool OpenContextMenu(GuiEvent* event);
        void SetTooltipInteractive(bool interactive) { m_tooltipInteractive = interactive; }
        // The explicit accessibility role (a role name, or empty).
        // The accessibility setters mark the node's accessibility dirty.
        core::WideString GetRole() const { return WidgetRareOrEmpty().role; }
        void SetRole(const core::WideString& role);
        core::WideString GetAriaLabel() const { return WidgetRareOrEmpty().ariaLabel; }
        void SetAriaLabel(const core::WideString& text);
        core::WideString GetAriaLabelledBy() const { return WidgetRareOrEmpty().ariaLabelledBy; }
        void SetAriaLabelledBy(const core::WideString& ids);
        core::WideString GetAriaDescribedBy() const { return WidgetRareOrEmpty().ariaDescribedBy; }
        void SetAriaDescribedBy(const core::WideString& ids);
        core::WideString GetAriaControls() const { return WidgetRareOrEmpty().ariaControls; }
        void SetAriaControls(const core::WideString& ids);
        bool IsAriaHidden() const { return m_ariaHidden; }
        void SetAriaHidden(bool hidden);
        core::WideString GetContextMenu() const { return WidgetRareOrEmpty().contextMenu; }
        // A new id forgets the resolved menu.
        void SetContextMenu(const core::WideString& id);
        // "none" (1), "block" (2), "auto" otherwise.
        core::WideString GetDrag() const;
        void SetDragText(const core::WideString& mode);

    protected:
        // The position of the class of that name, or -1; the names compared count as the node's work.
        isize FindClass(core::StringView name);

        core::WideString m_tag;
        core::WideString m_id;
        core::Array<core::WideString> m_classes;
        Node* m_setPositionParent = nullptr;
        i32 m_setPositionGeneration = 0;
        u32 m_positionInSet = 1;
        u32 m_setSize = 1;
        bool m_tooltipInteractive = false;
        bool m_ariaHidden = false;
        u8 m_dragMode = 0; // 0 auto, 1 none, 2 block
        core::UniquePtr<WidgetRareState> m_widgetRare; // owned, made on the first non-empty set
        // The rare state, made when missing; the rare state or an empty one, never made.
        WidgetRareState& WidgetRare();
        const WidgetRareState& WidgetRareOrEmpty() const;
        // Stores text in the rare state (an empty text makes none).
        void SetWidgetRareText(core::WideString WidgetRareState::* field, core::StringView text);
    };

    // The pseudo-class selector state of a widget: ":read-write" when its editable-text bit is
    // set, ":read-only" otherwise (0x400 or 0x200).
    u32 ReadWriteStateBits(u32 widgetStateFlags);

    // The GUI context's drag layer: holds the drag preview and the drop hint, each at its own
    // position with its measured size.
    class DragLayer : public Node
    {
        CORE_REFLECTED_OBJECT(DragLayer, "rtti::gui")

        void Layout() override;
        void OnChildrenChanged() override;
        // Updates or appends the child's item; the layer re-measures.
        void SetItemPosition(Node* node, Float2 position);

    private:
        struct Item
        {
            Node* node = nullptr; // not owned
            Float2 position;
        };
        core::Array<Item> m_items;
    };

    // A hidden widget that hands the children markup gives it to another widget: its function
    // runs with the host each time its children change while it has any.
    class MarkupChildHost : public UIWidget
    {
        CORE_REFLECTED_OBJECT(MarkupChildHost, "rtti::gui")

        MarkupChildHost();
        explicit MarkupChildHost(core::Function<void(MarkupChildHost*)> fn);
        ~MarkupChildHost() override = default;

        void OnChildrenChanged() override;
        void SetHostFunction(core::Function<void(MarkupChildHost*)> fn) { m_fn = static_cast<core::Function<void(MarkupChildHost*)>&&>(fn); }
        // While held, arriving children wait; letting go hands them all over in one call.
        void SetHeld(bool held);
        // Takes every child out in one batch, in order (the host is told once, with none left).
        core::Array<core::Ref<Node>> TakeChildren();

    private:
        core::Function<void(MarkupChildHost*)> m_fn;
        bool m_held = false;
        bool m_handing = false;
    };

    // A numeric range with a step; pageLimitsMax makes the upper limit max - page.
    // Half away from zero; non-finite values and magnitudes from 2^53 (already whole) unchanged.
    f64 RoundHalfAwayExact(f64 v);
    // v limited to 0..1; NaN gives 0.
    f64 Clamp01(f64 v);

    struct RangeSpec
    {
        f64 min = 0.0;
        f64 max = 1.0;
        f64 step = 0.0;
        f64 page = 0.0;
        f64 value = 0.0;
        bool exponential = false;
        bool allowGreater = false;
        bool allowLesser = false;
        bool pageLimitsMax = false;

        // max - page when the page limits the maximum, else max; never below min.
        f64 UsableMax() const;
        // step when above 0, else a twentieth of the span.
        f64 SmallStep() const;
        // The larger of SmallStep and the page (a tenth of the span without one).
        f64 LargeStep() const;
        // Exponential mapping needs a positive minimum; otherwise the range maps linearly.
        bool IsExponential() const { return exponential && min > 0.0; }
        // Where x lies between min and UsableMax, 0..1 (logarithmic when exponential); 0 for an
        // empty range.
        f64 FractionOf(f64 x) const;
        f64 Fraction() const { return FractionOf(value); }
        // The value at a fraction (clamped to 0..1 first).
        f64 ValueAt(f64 fraction) const;
    };

    // Abstract base of progress bars, scroll bars and sliders: a live value (changed while the
    // user drags, event "input") and a committed one (event "change"), kept on the range's step
    // grid and inside its limits.
    class RangeWidget : public UIWidget
    {
        CORE_REFLECTED_OBJECT(RangeWidget, "rtti::gui")

        // The value a setter stores: snapped to the step grid counted from min (rounded to the
        // step's decimals, in double), then clamped unless allowed past a limit. A value that is
        // not finite, or whose scaled magnitude is beyond exact doubles, is only clamped.
        static f64 ClampValue(const RangeSpec& range, f64 x);
        // Decimals of a step: 3 for none, else up to 8.
        static i32 StepDecimals(f64 step);

        // Subclasses repaint or move their thumb; the base invalidates layout.
        virtual void OnValueChanged() { InvalidateLayout(); }
        virtual f32 GetRangeValue() const = 0;

        // Sets the live value without events; true when it changed.
        bool SetValueSilently(f64 x);
        // The "value" property: sets and commits without events.
        void SetValue(f64 x);
        // User interaction: "input" when the value moved, then Commit when commit is set.
        void SetValueFromUser(f64 x, bool commit);
        // "change" when the live value differs from the committed one.
        void Commit();
        // Records a dependency of the current observer on the value.
        f64 GetValue() const;
        f64 GetValueUntracked() const { return m_range.value; }
        f64 GetCommittedValue() const { return m_committedValue; }
        const RangeSpec& GetRange() const { return m_range; }
        f64 GetMin() const { return m_range.min; }
        f64 GetMax() const { return m_range.max; }
        f64 GetStep() const { return m_range.step; }
        f64 GetPage() const { return m_range.page; }
        bool IsExponential() const { return m_range.exponential; }
        bool GetAllowGreater() const { return m_range.allowGreater; }
        bool GetAllowLesser() const { return m_range.allowLesser; }
        bool GetPageLimitsMax() const { return m_range.pageLimitsMax; }
        // Range setters move the value silently (no "input" or "change").
        void SetMin(f64 x);
        void SetMax(f64 x);
        void SetStep(f64 x);
        void SetPage(f64 x);
        void SetExponential(bool on);
        void SetAllowGreater(bool on);
        void SetAllowLesser(bool on);
        void SetPageLimitsMax(bool on);
        void SetOnInput(core::Function<void(f64)> fn) { m_onInput = static_cast<core::Function<void(f64)>&&>(fn); }
        void SetOnChange(core::Function<void(f64)> fn) { m_onChange = static_cast<core::Function<void(f64)>&&>(fn); }

    protected:
        void InstallRange(const RangeSpec& candidate);

        RangeSpec m_range;
        f64 m_committedValue = 0.0;
        mutable Observable m_valueObservers;
        core::Function<void(f64)> m_onInput;
        core::Function<void(f64)> m_onChange;
    };
} // namespace gui
