#pragma once
// The node at the top of a GUI tree: answers the context queries, embeds the GuiContext and runs
// the frame passes (layout, draw) with frame statistics.

#include "Core/Platform/Stopwatch.h"
#include "Gui/FrameStats.h"
#include "Gui/GuiContext.h"
#include "Gui/Input/KeyBinding.h"
#include "Gui/Node.h"
#include "VectorGraphics/PictureCache.h"

namespace vg
{
    struct TextFont;
}

namespace gui
{
    // Media values style sheets are evaluated against.
    struct MediaEnvironment
    {
        f32 width = 0.0f, height = 0.0f;
        f32 resolution = 96.0f;
        f32 one = 1.0f;
        u8 flags[3] = {0, 0, 0};
        u8 inputKind = 0;

        // The three sizes equal (a NaN never is) and the four bytes equal; `one` is not compared.
        friend bool operator==(const MediaEnvironment& a, const MediaEnvironment& b)
        {
            return a.width == b.width && a.height == b.height && a.resolution == b.resolution &&
                   a.flags[0] == b.flags[0] && a.flags[1] == b.flags[1] && a.flags[2] == b.flags[2] &&
                   a.inputKind == b.inputKind;
        }
    };

    // The key contexts in force at start, outermost first; each level holds the entries of the
    // levels outside it plus its own. The walk ends after an isolating node.
    core::Array<KeyContext> CollectKeyContexts(Node* start);

    // Root of a GUI tree; holds a strong reference to its Gui.
    class SceneRoot : public Node
    {
        CORE_REFLECTED_OBJECT(SceneRoot, "rtti::gui")

        // Takes the caller's reference to the Gui over (gui is left null).
        explicit SceneRoot(core::Ref<Gui>&& gui);
        ~SceneRoot() override;

        u32 GetDrawFrame() override { return static_cast<u32>(m_drawCount); }
        Gui* GetGui() override { return m_gui.Get(); }
        ObserverQueue* GetObserverQueue() override;
        ActionRunner* GetActionRunner() override;
        TransitionRunner* GetTransitionRunner() override;
        NodeHandleTable* GetHandleTable() override;
        GuiContext* GetContext() override { return &m_context; }
        FrameStats* GetFrameStats() override { return &m_currentStats; }
        void AfterStylePass() override { m_context.ApplyDeferredFocus(); }
        void AddDirtyRect(const Rect& r) override { m_pendingDirty.PushBack(r); }
        f32 GetPixelRatio() override { return m_pixelRatio; }
        void DrawOverlay(GuiCanvas* canvas) override;
        // Called once a frame after GuiContext::Update.
        virtual void OnUpdate(f32 dt);

        // Where key commands start: the focus when it is in this tree, else the root; the input
        // root when that is unreachable.
        Node* GetKeyTarget();
        // A chord the focused node left unhandled: waits, runs a command, or is not consumed.
        bool HandleKeyChord(const KeyChord& chord);
        // Resolves a waiting chord sequence on its own and clears it.
        void FlushPendingChords();
        // Runs a command along the key path, capture then bubble; true when handled.
        bool RunCommand(core::StringView name);
        // Whether RunCommand would find someone to run it; records dependencies.
        bool CanRunCommand(core::StringView name);
        // "menu.enter-bar": the first displayed, enabled descendant that redirects focus gets it.
        bool EnterMenuBar();

        void SetViewportSize(f32 width, f32 height);
        Float2 GetViewportSize() const { return m_viewportSize; }
        void SetPixelRatio(f32 ratio);
        MediaEnvironment GetMediaEnvironment();
        void LayoutPass();
        // Set by an owner that restyles and lays this root out right after the GUI frame: while a
        // restyle is pending, the frame's own layout pass leaves the root, whose layout the restyle
        // would throw away (a tree just built is laid out once, styled).
        void SetLayoutFollowsRestyle(bool follows) { m_layoutFollowsRestyle = follows; }
        // Whether the GUI frame's layout pass leaves this root for its owner's restyle and layout.
        bool DefersLayoutToRestyle() const { return m_layoutFollowsRestyle && (NeedsRestyle() || ChildNeedsRestyle()); }
        void Draw(GuiCanvas* canvas);
        // The picture cache handed to every draw pass (not owned; null: none). When its revision
        // moves past the one the last draw saw, the root asks for a repaint.
        void SetPictureCache(vg::VGPictureCache* cache) { m_pictureCache = cache; }
        vg::VGPictureCache* GetPictureCache() const { return m_pictureCache; }
        bool PicturesChanged() const;
        // The four layout overlay flags, then focus path, focus order, navigation, hover and
        // redraw flashes; equal flags change nothing.
        void SetDebugFlags(const bool flags[9]);
        // The font of the overlays' labels (not owned; null: no label text).
        void SetDebugFont(const vg::TextFont* font) { m_debugFont = font; }
        const vg::TextFont* GetDebugFont() const { return m_debugFont; }
        // Takes the rectangles the last draw recorded as new flashes, paints and ages them.
        void DrawRedrawFlashes(GuiCanvas* canvas);
        // The focus order, the last directional move, the focus path and the hovered node.
        void DrawNavigationDebug(GuiCanvas* canvas);
        u64 GetRedrawFlashCount() const { return m_flashes.Size(); }
        Rect NodeRectInRoot(Node* node);
        void SetAnimationTimeScale(f32 scale) { m_animationTimeScale = scale > 0.0f ? scale : 0.0f; }
        void SetAnimationsPaused(bool paused) { m_animationsPaused = paused; }
        f32 GetAnimationTimeScale() const { return m_animationsPaused ? 0.0f : m_animationTimeScale; }
        bool CheckRedrawReasons();

        // Whether the tree's accessibility snapshot went out, and the focus id sent last.
        bool IsAccessibilitySent() const { return m_accessibilitySent; }
        void SetAccessibilitySent(bool sent) { m_accessibilitySent = sent; }
        u64 GetAccessibilityFocus() const { return static_cast<u64>(m_accessibilityFocus); }
        void SetAccessibilityFocus(u64 id) { m_accessibilityFocus = static_cast<i64>(id); }

        const FrameStats& GetLastStats() const { return m_lastStats; }
        u64 GetDrawCount() const { return m_drawCount; }
        Rect GetLastDirtyBounds() const { return m_lastDirtyBounds; }
        u32 GetLastLaidOut() const { return m_lastLaidOut; }
        // Contents the last layout pass measured (the measures its nodes' caches did not answer).
        u64 GetLastMeasured() const { return m_lastMeasured; }
        // Nodes the last layout pass arranged (those with nothing to do included).
        u64 GetLastArranged() const { return m_lastArranged; }
        // Children the last layout pass read to find those below a change (flags or notes).
        u64 GetLastChildrenRead() const { return m_lastChildrenRead; }
        const core::Array<Rect>& GetPendingDirty() const { return m_pendingDirty; }

    private:
        void ApplyViewportSize();
        // From the key target up, ending after an isolating node.
        void KeyPath(core::Array<Node*>* out);
        void RollStats();

    protected:

        core::Ref<Gui> m_gui;
        bool m_accessibilitySent = false;
        i64 m_accessibilityFocus = 0;
        GuiContext m_context;
        f32 m_pixelRatio = 1.0f;
        bool m_debugFlags[9] = {};
        core::Array<Rect> m_redrawRecords;
        struct RedrawFlash
        {
            Rect rect;
            core::Stopwatch age;
        };
        core::Array<RedrawFlash> m_flashes;
        const vg::TextFont* m_debugFont = nullptr;
        core::Array<Rect> m_pendingDirty;
        core::Array<Rect> m_frameDirty;
        Rect m_lastDirtyBounds;
        FrameStats m_currentStats;
        FrameStats m_lastStats;
        u64 m_drawCount = 0;
        const void* m_drawGeneration = nullptr;
        bool m_statsBegun = false;
        f32 m_animationTimeScale = 1.0f;
        bool m_animationsPaused = false;
        bool m_layoutFollowsRestyle = false;
        u32 m_lastLaidOut = 0;
        u64 m_lastMeasured = 0;
        u64 m_lastArranged = 0;
        u64 m_lastChildrenRead = 0;
        Float2 m_viewportSize;
        vg::VGPictureCache* m_pictureCache = nullptr;
        u64 m_seenPictureRevision = 0;
    };
} // namespace gui

