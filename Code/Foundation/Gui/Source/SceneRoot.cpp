// The root of a GUI tree, its context queries, the frame passes and the Gui object.

#include "Gui/SceneRoot.h"

#include "VectorGraphics/PictureCache.h"

#include "Core/Platform/Stopwatch.h"
#include "Core/Profiler/Profiler.h"
#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "LayoutEngine.h"

#include <utility>

namespace gui
{
    // ---- Gui ----

    Gui::Gui()
        : m_handleTable(core::MakeRef<NodeHandleTable>(core::DefaultAllocator())),
          m_store(core::MakeRef<ValueStore>(core::DefaultAllocator(), core::DefaultAllocator()))
    {
        // Done at construction, so the input map has its default bindings before any root
        // registers.
        BindDefaultKeys(&m_inputMap);
    }

    Gui::~Gui()
    {
        SetLocalization(nullptr);
        // The table is reference counted and can outlive this object in other hands, so it is told
        // that its Gui is going away.
        if (m_handleTable)
            m_handleTable->SetClosing();
    }

    // Adds, replaces or, with a null service, removes the entry of that name, so a name is held
    // once. The list keeps bare pointers and does not delete them; the caller must keep a service
    // alive while it is registered.
    void Gui::SetService(core::StringView name, void* service)
    {
        // The list size stands for "not found" until the loop sets a real index.
        usize found = m_services.Size();
        for (usize i = 0; i < m_services.Size(); ++i)
            if (m_services[i].name.Size() == name.Size() && m_services[i].name.View() == name)
            {
                found = i;
                break;
            }
        if (found < m_services.Size())
        {
            if (service != nullptr)
                m_services[found].service = service;
            else
                m_services.RemoveAt(found);
        }
        else if (service != nullptr)
            m_services.PushBack(Service{core::WideString(name), service});
        // Sent on every call, even if the same pointer was set again or the name to remove was
        // absent.
        m_servicesChanged.Notify();
    }

    void* Gui::GetService(core::StringView name)
    {
        // Tracked before the search, so a lookup that finds nothing is recorded too and its reader
        // can be notified when the service arrives.
        m_servicesChanged.Track();
        for (usize i = 0; i < m_services.Size(); ++i)
            if (m_services[i].name.Size() == name.Size() && m_services[i].name.View() == name)
                return m_services[i].service;
        return nullptr;
    }

    // The three runners belong to the Gui; a root built without one has none and returns null.
    ObserverQueue* SceneRoot::GetObserverQueue() { return m_gui ? m_gui->GetObserverQueue() : nullptr; }
    ActionRunner* SceneRoot::GetActionRunner() { return m_gui ? m_gui->GetActionRunner() : nullptr; }
    TransitionRunner* SceneRoot::GetTransitionRunner() { return m_gui ? m_gui->GetTransitionRunner() : nullptr; }

    // Reaches the roots that exist now, while RegisterRoot passes the stored router to later ones.
    // The router can therefore be set before or after the roots are made.
    void Gui::SetDragRouter(DragRouter* router)
    {
        m_dragRouter = router;
        for (SceneRoot* root : m_roots)
            root->GetContext()->SetDragRouter(router);
    }

    void Gui::RegisterRoot(SceneRoot* root)
    {
        m_roots.PushBack(root);
        root->GetContext()->SetDragRouter(m_dragRouter);
    }

    void Gui::UnregisterRoot(SceneRoot* root)
    {
        for (usize i = 0; i < m_roots.Size(); ++i)
            if (m_roots[i] == root)
            {
                m_roots.RemoveAt(i);
                break;
            }
        // Cleared so that the active root does not keep pointing at a root being destroyed.
        if (m_activeRoot == root)
            m_activeRoot = nullptr;
    }

    // ---- SceneRoot ----

    SceneRoot::SceneRoot(core::Ref<Gui>&& gui) : m_gui(static_cast<core::Ref<Gui>&&>(gui)), m_context(this)
    {
        // Without a Gui the root is not registered and gets neither the input hook nor the key
        // chord handler, but its commands below are still added.
        if (m_gui)
        {
            // Registration reaches into this root's context, which already exists because members
            // are built before the constructor body runs.
            m_gui->RegisterRoot(this);
            m_context.SetBeforeInputHook([this] {
                // Input here dismisses the light popups of the other trees; this root becomes active.
                for (usize i = 0; i < m_gui->GetRoots().Size(); ++i)
                    if (m_gui->GetRoots()[i] != this)
                        m_gui->GetRoots()[i]->GetContext()->CloseLightDismissPopups(popupreason::kOutsidePress);
                m_gui->SetActiveRoot(this);
            });
            m_context.SetKeyChordHandler([this](const KeyChord& chord) { return HandleKeyChord(chord); });
        }
        // The root's own commands. F10 enters the first menu bar that takes the focus over;
        // Shift+F10 opens the key target's context menu; "drag.pick" picks the focus up for a
        // keyboard drag (or cancels the running drag).
        AddCommandHandler("menu.enter-bar", [this] { return EnterMenuBar(); });
        AddCommandHandler("menu.context", [this] { return m_context.ContextMenuKey(); });
        AddCommandHandler("drag.pick", [this] {
            // Read before the call because cancelling ends the drag. The command then reports true
            // both for a drag it cancelled and for one it started, and false if nothing was
            // dragged before or after.
            const bool was = m_context.IsDragging();
            m_context.DragPick();
            return was || m_context.IsDragging();
        });
    }

    SceneRoot::~SceneRoot()
    {
        if (m_gui)
        {
            // Unregistering comes first, so the loop visits only the other roots. Each of them
            // drops its references to this context before the context is destroyed.
            m_gui->UnregisterRoot(this);
            for (usize i = 0; i < m_gui->GetRoots().Size(); ++i)
                m_gui->GetRoots()[i]->GetContext()->ForgetContext(&m_context);
        }
    }


    // Gives the focus to the first node whose RedirectFocus names a target and returns true; with
    // none found the focus stays where it is and the result is false.
    bool SceneRoot::EnterMenuBar()
    {
        // Depth-first in child order below the root; the root itself is not asked.
        core::Array<Node*> stack;
        // Pushed from last to first so that the first child comes off the stack first: children A,
        // B, C go in as C, B, A.
        for (u64 i = GetChildCount(); i-- > 0;)
            stack.PushBack(GetChild(i));
        while (!stack.IsEmpty())
        {
            Node* n = stack.Back();
            stack.PopBack();
            // Skipping a node here also skips everything below it, since its children are never
            // pushed.
            if (!n->IsDisplayed() || !n->IsEnabledInTree())
                continue;
            if (Node* target = n->RedirectFocus())
            {
                // Keyboard mode is entered first, so the focus change already happens in that
                // mode.
                m_context.EnterKeyboardMode();
                m_context.SetFocus(target);
                return true;
            }
            for (u64 i = n->GetChildCount(); i-- > 0;)
                stack.PushBack(n->GetChild(i));
        }
        return false;
    }

    NodeHandleTable* SceneRoot::GetHandleTable() { return m_gui ? m_gui->GetHandleTable() : nullptr; }

    void SceneRoot::OnUpdate(f32) {}

    void SceneRoot::DrawOverlay(GuiCanvas* canvas)
    {
        // Popups over the tree, then the layout debug overlay over everything.
        m_context.DrawPopups(canvas);
        if (m_debugFlags[0] || m_debugFlags[1] || m_debugFlags[2] || m_debugFlags[3])
            DrawLayoutDebug(canvas, m_debugFlags[0], m_debugFlags[1], m_debugFlags[2], m_debugFlags[3]);
        // Flag 8 draws the flashes and also switches on the navigation overlay below.
        if (m_debugFlags[8])
            DrawRedrawFlashes(canvas);
        if (m_debugFlags[4] || m_debugFlags[5] || m_debugFlags[6] || m_debugFlags[7] || m_debugFlags[8])
            DrawNavigationDebug(canvas);
    }

    // The viewport is in device pixels and the node size in logical units: 800 by 600 at a ratio
    // of 2 gives 400 by 300. While both sides are zero, a size set by other means is left alone.
    void SceneRoot::ApplyViewportSize()
    {
        if (m_viewportSize.x > 0.0f || m_viewportSize.y > 0.0f)
            SetSize({m_viewportSize.x / m_pixelRatio, m_viewportSize.y / m_pixelRatio});
    }

    void SceneRoot::SetViewportSize(f32 width, f32 height)
    {
        m_viewportSize = {width, height};
        ApplyViewportSize();
    }

    void SceneRoot::SetPixelRatio(f32 ratio)
    {
        // The lower bound keeps the division in ApplyViewportSize away from zero; a NaN ratio ends
        // up at 0.01 as well.
        f32 stored = ratio > 0.01f ? ratio : 0.01f;
        // Compared with the stored ratio before that is overwritten, so setting the same ratio
        // again does not throw away every measure in the tree.
        bool changed = stored != m_pixelRatio;
        m_pixelRatio = stored;
        SetScale({stored, stored});
        // Every node snaps its measured size and its children's places to device pixels, so the
        // whole tree's measures and layouts were made for the old ratio.
        if (changed)
            InvalidateMeasureTree();
        ApplyViewportSize();
    }

    // Width and height are logical units, so the same window reports half the width at twice the
    // ratio.
    MediaEnvironment SceneRoot::GetMediaEnvironment()
    {
        MediaEnvironment env;
        env.width = m_size.x;
        env.height = m_size.y;
        // A ratio of 1 stands for 96 dots per inch, so 1.5 gives 144.
        env.resolution = m_pixelRatio * 96.0f;
        env.inputKind = m_context.GetInputKind();
        if (m_gui)
            for (usize i = 0; i < 3; ++i)
                env.flags[i] = m_gui->GetMediaPreferences()[i];
        return env;
    }

    // Measures and arranges until nothing asks for layout. Arranging can itself invalidate nodes,
    // hence the repeats; after eight passes it stops, and what is still marked waits for the next
    // call.
    void SceneRoot::LayoutPass()
    {
        core::ProfileScope scope("GUI.Layout");
        core::Stopwatch watch;
        // These counters run on for the whole thread, so the work of this pass is the difference
        // between the readings before and after.
        u64 before = ThreadLayoutCounter();
        const u64 measuresBefore = ThreadMeasureCounter(), arrangesBefore = ThreadArrangeCounter();
        const u64 readBefore = ThreadChildrenReadCounter();
        for (int pass = 0; pass < 8 && (m_needsLayout || m_childNeedsLayout); ++pass)
        {
            Float2 size = Measure(LayoutConstraints());
            // The root keeps its position and takes the size it has just measured.
            Arrange({m_position.x, m_position.y, size.x, size.y});
        }
        m_lastLaidOut = static_cast<u32>(ThreadLayoutCounter() - before);
        m_lastMeasured = ThreadMeasureCounter() - measuresBefore;
        m_lastArranged = ThreadArrangeCounter() - arrangesBefore;
        m_lastChildrenRead = ThreadChildrenReadCounter() - readBefore;
        // The frame's statistics add up over several layout passes, while the m_last values
        // describe the latest pass alone.
        m_currentStats.laidOut += m_lastLaidOut;
        m_currentStats.layoutMs += static_cast<f64>(watch.Elapsed()) / 1e6;
    }

    // Closes the collected statistics and starts an empty set. The flag tells Draw that this frame
    // was already rolled by CheckRedrawReasons.
    void SceneRoot::RollStats()
    {
        m_lastStats = m_currentStats;
        m_lastStats.frame = m_drawCount;
        m_currentStats = FrameStats();
        m_statsBegun = true;
    }

    void SceneRoot::Draw(GuiCanvas* dc)
    {
        core::ProfileScope scope("GUI.Draw");
        // Covers a Draw without a preceding CheckRedrawReasons. Rolling again after that call
        // would replace its reasons and layout times with an empty set.
        if (!m_statsBegun)
            RollStats();
        core::Stopwatch watch;
        // The canvas keeps running totals that may include other drawing, so the values on entry
        // are subtracted at the end.
        u32 vertices = dc->VertexCount(), commands = dc->CommandCount();
        u32 drawn = dc->DrawnCount(), culled = dc->CulledCount();
        // The number the draw count will have once this frame is done; the first frame is 1.
        dc->SetFrame(static_cast<u32>(m_drawCount + 1));
        dc->SetPictureCache(m_pictureCache);
        // Remembered before drawing, so a picture that changes during the draw still makes
        // PicturesChanged true afterwards.
        if (m_pictureCache != nullptr)
            m_seenPictureRevision = m_pictureCache->Revision();
        m_drawGeneration = nullptr;
        m_redrawRecords.Clear();
        if (m_debugFlags[8])
            dc->SetRepaintRects(&m_redrawRecords);
        // The two arrays trade blocks: the next frame's damage lands in this frame's old block, so
        // a steady frame allocates none.
        std::swap(m_frameDirty, m_pendingDirty);
        // After the swap the frame's array holds the damage gathered since the last draw, and the
        // drawing below appends to it. Only the array for the next frame is emptied.
        m_pendingDirty.Clear();
        dc->SetDamageRects(&m_frameDirty);
        if (m_size.x > 0.0f && m_size.y > 0.0f)
        {
            // The clip is pushed outside the root's own scale, so the logical size is multiplied
            // back to device pixels: 400 by 300 at a ratio of 2 gives 800 by 600.
            dc->PushClip({m_position.x, m_position.y, m_size.x * m_pixelRatio, m_size.y * m_pixelRatio});
            DrawTree(dc);
            dc->PopClip();
        }
        else
            DrawTree(dc);
        // Detached again because the canvas would otherwise keep pointers into this root after the
        // draw.
        dc->SetRepaintRects(nullptr);
        dc->SetDamageRects(nullptr);
        if (m_frameDirty.IsEmpty())
            m_lastDirtyBounds = Rect();
        else
        {
            // Starts from the first rectangle, because a union with an empty one at the origin
            // could stretch the bounds to 0, 0.
            Rect u = m_frameDirty[0];
            for (usize i = 1; i < m_frameDirty.Size(); ++i)
                u = RectUnion(u, m_frameDirty[i]);
            m_lastDirtyBounds = u;
        }
        // Written to the last statistics, not the current ones: RollStats has already moved this
        // frame's layout and reasons there.
        m_lastStats.drawMs = static_cast<f64>(watch.Elapsed()) / 1e6;
        m_lastStats.drawn = dc->DrawnCount() - drawn;
        m_lastStats.culled = dc->CulledCount() - culled;
        m_lastStats.vertices = dc->VertexCount() - vertices;
        m_lastStats.commands = dc->CommandCount() - commands;
        ++m_drawCount;
        m_lastStats.frame = m_drawCount;
        // Lets the next frame roll its own statistics.
        m_statsBegun = false;
    }

    void SceneRoot::SetDebugFlags(const bool flags[9])
    {
        bool changed = false;
        for (int i = 0; i < 9; ++i)
        {
            // Compared before the copy, and every flag is copied even after a difference was
            // found, so setting equal flags causes no new layout.
            changed = changed || m_debugFlags[i] != flags[i];
            m_debugFlags[i] = flags[i];
        }
        if (changed)
            InvalidateLayout();
    }

    // Goes from the node's local space to global and back through the inverse of the root's
    // matrix, so the root's own position and scale drop out of the result.
    Rect SceneRoot::NodeRectInRoot(Node* node)
    {
        Transform2D m = GetMatrix().Inverted();
        m.Multiply(node->GetGlobalMatrix());
        return m.MapRect(node->GetLocalRect());
    }

    bool SceneRoot::PicturesChanged() const
    {
        return m_pictureCache != nullptr && m_pictureCache->Revision() != m_seenPictureRevision;
    }

    // Collects why a new frame is needed and returns whether there is a reason. It also rolls the
    // statistics, so it belongs before the frame's Draw, once per frame.
    bool SceneRoot::CheckRedrawReasons()
    {
        m_currentStats.reasonRedraw = m_redrawRequested || PicturesChanged();
        m_currentStats.reasonLayout = m_needsLayout || m_childNeedsLayout;
        m_currentStats.reasonPending = false;
        m_currentStats.reasonHeldDirection = m_context.IsNavRepeating();
        m_currentStats.reasonAnimation = false;
        // Flashes still fading keep frames coming until they are gone.
        m_currentStats.reasonOverlay = m_debugFlags[8] && !m_flashes.IsEmpty();
        // Has to be worked out before RollStats, which resets the current statistics it reads.
        bool any = m_currentStats.reasonRedraw || m_currentStats.reasonLayout || m_currentStats.reasonHeldDirection ||
                   m_currentStats.reasonOverlay;
        RollStats();
        return any;
    }
} // namespace gui
