// Drawing a node tree: culling, damage, grouping, clipping, paint order and the child bounds index.

#include "ChildBoundsIndex.h"
#include "NodeRecording.h"
#include "Gui/BoxPainter.h"
#include "Gui/DrawContext.h"
#include "Gui/GuiCanvas.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"
#include "VectorGraphics/VGContext.h"
#include "Gui/Node.h"
#include "Core/Profiler/Profiler.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

namespace gui
{
    namespace
    {
        constexpr usize kIndexThreshold = 32;
        // Fewer children than this are cheaper to visit than to keep parts of the bounds for.
        constexpr usize kKeepBoundsThreshold = 4;
        // Runs of copied children end at every this many children: a change moving from child to
        // child each frame breaks only the runs it lands in and left, and the other runs are
        // copied again as they were kept.
        constexpr usize kRunLength = 4;

        // Where a kept span began, made only by a walk that keeps its output and left unset by the
        // rest: a start holds a whole drawing state, too large to clear on every node's walk (an
        // empty std::optional of one is cleared whole).
        struct SpanStartSlot
        {
            static_assert(std::is_trivially_destructible_v<vg::VGSpanStart>, "a slot never ends its start");
            SpanStartSlot() {}
            void Begin(const vg::VGContext& context) { new (&start) vg::VGSpanStart(context.BeginSpan()); }
            union
            {
                vg::VGSpanStart start;
            };
        };

        bool SameRect(const Rect& a, const Rect& b)
        {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        }
    } // namespace

    bool KeepsContent(Node* node)
    {
        // A subclass without reflection of its own answers its base's type: it says itself.
        if (node->DrawsBeyondItsState())
            return false;
        const core::TypeInfo* type = node->GetType();
        if (type == core::TypeInfoOf<Node>() || type == core::TypeInfoOf<UINode>() ||
            type == core::TypeInfoOf<UIWidget>() || type == core::TypeInfoOf<Panel>() ||
            type == core::TypeInfoOf<Spacer>() || type == core::TypeInfoOf<Button>() ||
            type == core::TypeInfoOf<CheckBox>() || type == core::TypeInfoOf<RadioButton>())
            return true;
        if (type == core::TypeInfoOf<Label>())
        {
            // Rich text resolves resources while drawing; the access key's underline follows
            // a GUI-wide switch.
            const Label* label = static_cast<const Label*>(node);
            return !label->IsRich() && label->GetAccessKeyBegin() >= label->GetAccessKeyEnd();
        }
        if (type == core::TypeInfoOf<ProgressBar>())
            return !static_cast<ProgressBar*>(node)->IsIndeterminate();
        if (type == core::TypeInfoOf<ButtonIndicator>())
        {
            // A check box's mark follows its owner's state and part styles: kept while the
            // owner (its parent) is unchanged too.
            Node* owner = static_cast<ButtonIndicator*>(node)->GetOwner();
            return owner != nullptr && owner == node->GetParent() && !owner->ChangedSinceDraw() &&
                   owner->GetType() == core::TypeInfoOf<CheckBox>();
        }
        return false;
    }

    NodeRecording* NodeRecording::Create(Node* owner)
    {
        void* memory = core::DefaultAllocator()->Allocate(sizeof(NodeRecording), alignof(NodeRecording));
        if (memory == nullptr)
            return nullptr;
        NodeRecording* recording = new (memory) NodeRecording();
        recording->owner = owner;
        return recording;
    }

    bool NodeRecording::Replay(vg::VGContext& context)
    {
        if (context.ReplaySpan(span))
            return true;
        if (!otherSpan.valid || !context.ReplaySpan(otherSpan))
            return false;
        std::swap(span, otherSpan);
        return true;
    }

    void NodeRecording::BeginRecord(const Rect& r, bool outer)
    {
        if (!SameRect(rect, r) || outerBox != outer)
            Drop();
        else if (span.valid)
            std::swap(span, otherSpan);
    }

    void NodeRecording::SettleRuns()
    {
        if (!runCarries)
            return;
        runCarries = false;
        for (core::Array<ChildRun>* list : {&runs, &spareRuns})
            for (ChildRun& run : *list)
                SettleRun(run);
    }

    void NodeRecording::SettleRun(ChildRun& run)
    {
        if (!run.carryPending)
            return;
        run.carryPending = false;
        for (Node* node : run.nodes)
            node->TakeCarriedFrame(run.carryFrom, run.frame);
    }

    const NodeRecording::ChildRun* NodeRecording::PendingRunOf(const Node* child) const
    {
        if (!runCarries)
            return nullptr;
        for (const core::Array<ChildRun>* list : {&runs, &spareRuns})
            for (const ChildRun& run : *list)
                if (run.carryPending)
                    for (const Node* node : run.nodes)
                        if (node == child)
                            return &run;
        return nullptr;
    }

    void NodeRecording::Destroy(NodeRecording* recording)
    {
        if (recording == nullptr)
            return;
        // The runs' carries are older than the subtree's: they go into the nodes first.
        recording->SettleRuns();
        // The frames the copies carried stay with the nodes the recording no longer speaks for.
        if (recording->carryPending && recording->owner != nullptr)
        {
            recording->carryPending = false;
            recording->owner->CarryDrawFrame(recording->carryFrom, recording->subtreeFrame);
        }
        recording->~NodeRecording();
        core::DefaultAllocator()->Free(recording);
    }

    ChildBoundsIndex* ChildBoundsIndex::Create()
    {
        void* memory = core::DefaultAllocator()->Allocate(sizeof(ChildBoundsIndex), alignof(ChildBoundsIndex));
        if (!CORE_CHECK_MSG(memory != nullptr, "ChildBoundsIndex allocation failed"))
            return nullptr;
        return new (memory) ChildBoundsIndex();
    }

    void ChildBoundsIndex::Destroy(ChildBoundsIndex* index)
    {
        if (index == nullptr)
            return;
        index->~ChildBoundsIndex();
        core::DefaultAllocator()->Free(index);
    }

    bool Node::ClipsChildren() const
    {
        return m_clipChildren || m_computedStyle.overflowX != 0 || m_computedStyle.overflowY != 0;
    }

    u32 Node::GetChildBoundsRectsUpdated() const { return m_childBoundsIndex != nullptr ? m_childBoundsIndex->m_lastUpdated : 0; }

    u64 Node::GetChildIndexWork() const { return m_childBoundsIndex != nullptr ? m_childBoundsIndex->m_work : 0; }

    Rect Node::GetScreenRect() { return GetGlobalMatrix().MapRect(GetLocalRect()); }

    Rect Node::GetDrawBounds()
    {
        if (m_drawBoundsValid)
            return m_drawBounds;
        Rect b;
        GetVisualBounds(&b);
        if (!ClipsChildren())
        {
            // Whether a child's bounds count toward this node's.
            auto adds = [](Node* c) {
                return !(c->m_excludedFromLayout || !c->m_visible || !(c->m_opacity > 0.0f) || !c->IsDisplayed());
            };
            if (m_children.Size() > kIndexThreshold - 1)
            {
                UpdateChildBoundsIndex();
                if (!m_children.IsEmpty() && m_childBoundsIndex != nullptr)
                    b = RectUnion(b, m_childBoundsIndex->m_union);
            }
            else if (m_children.Size() >= kKeepBoundsThreshold &&
                     (m_childBoundsIndex != nullptr || (m_childBoundsIndex = ChildBoundsIndex::Create()) != nullptr))
            {
                // One child changing anew makes the owner's bounds taken again: the other children's
                // parts are the ones kept, read without visiting their nodes' state again.
                ChildBoundsIndex& kept = *m_childBoundsIndex;
                const usize n = m_children.Size();
                if (kept.m_keptGeneration != m_childrenGeneration || kept.m_kept.Size() != n)
                {
                    kept.m_kept.Clear();
                    kept.m_kept.Resize(n);
                    kept.m_keptGeneration = m_childrenGeneration;
                    kept.m_keptNotes.all = true;
                }
                // The notes taken so far are this update's; a child changing while it runs (its
                // bounds laying out a text) is noted for the next one.
                const ChangedChildNotes noted = kept.m_keptNotes;
                kept.m_keptNotes.Reset();
                auto mayHaveChanged = [&noted](const Node* c) {
                    if (noted.all)
                        return true;
                    for (u8 k = 0; k < noted.count; ++k)
                        if (noted.held[k] == c)
                            return true;
                    return false;
                };
                for (usize i = 0; i < n; ++i)
                {
                    Node* c = m_children[i].Get();
                    ChildBoundsIndex::KeptChild& part = kept.m_kept[i];
                    // A child in the same place that was not noted keeps its part unread.
                    if (part.node == c && !mayHaveChanged(c))
                    {
                        if (part.adds)
                            b = RectUnion(b, part.rect);
                        continue;
                    }
                    ++kept.m_work;
                    if (part.node != c || part.version != c->m_drawVersion)
                    {
                        part.node = c;
                        part.adds = adds(c);
                        if (part.adds)
                            part.rect = c->GetMatrix().MapRect(c->GetDrawBounds());
                        part.version = c->m_drawVersion;
                    }
                    if (part.adds)
                        b = RectUnion(b, part.rect);
                }
            }
            else
            {
                for (usize i = 0; i < m_children.Size(); ++i)
                {
                    Node* c = m_children[i].Get();
                    if (adds(c))
                        b = RectUnion(b, c->GetMatrix().MapRect(c->GetDrawBounds()));
                }
            }
        }
        if (Box().filterBlur > 0.0f)
        {
            f32 g = 3.0f * Box().filterBlur;
            b = {b.x - g, b.y - g, b.width + 2.0f * g, b.height + 2.0f * g};
        }
        m_drawBounds = b;
        m_drawBoundsValid = true;
        return b;
    }

    bool Node::HasZIndexedChildren()
    {
        if (!m_zIndexScanValid)
        {
            // Each child's flag sits beside its drawing state: the scan reads no style.
            m_hasZIndexedChildren = false;
            usize i = 0;
            for (; i < m_children.Size(); ++i)
            {
#ifndef NDEBUG
                // A computed style installed past InstallStyledComputedStyle would leave the flag behind.
                CORE_ASSERT_MSG(m_children[i]->m_zIndexed == (m_children[i]->m_computedStyle.zIndex != 0),
                                "a child's z-index flag differs from its computed style");
#endif
                if (m_children[i]->m_zIndexed)
                {
                    m_hasZIndexedChildren = true;
                    break;
                }
            }
            if (m_childBoundsIndex != nullptr)
                m_childBoundsIndex->m_work += i;
            m_zIndexScanValid = true;
        }
        return m_hasZIndexedChildren;
    }

    void Node::GetPaintOrder(core::Array<Node*>* out)
    {
        out->Clear();
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            out->PushBack(m_children[i].Get());
            for (usize j = out->Size() - 1; j > 0; --j)
            {
                if ((*out)[j]->m_computedStyle.zIndex < (*out)[j - 1]->m_computedStyle.zIndex)
                    std::swap((*out)[j], (*out)[j - 1]);
                else
                    break;
            }
        }
    }

    void Node::MarkChildBoundsDirty(Node* child)
    {
        if (m_childBoundsIndex == nullptr || m_childBoundsRebuildAll)
            return;
        // One change marks its way up once per invalidation and a node is invalidated several
        // times a frame (box, text style, size): a child already listed is not listed again, so
        // repeats never turn a few changed children into a rebuild of the whole index. The recent
        // entries are where a repeat is (a long list is searched at its end only).
        const usize size = m_childBoundsDirty.Size();
        for (usize i = size, seen = 0; i > 0 && seen < 16; --i, ++seen)
            if (m_childBoundsDirty[i - 1] == child)
                return;
        if (size > m_children.Size() / 4 + 8)
        {
            m_childBoundsRebuildAll = true;
            m_childBoundsDirty.Clear();
            return;
        }
        m_childBoundsDirty.PushBack(child);
    }

    namespace
    {
        // Sorts every rectangle: the tail joins the sorted ones.
        void SortChildBounds(ChildBoundsIndex& idx)
        {
            const usize n = idx.m_rects.Size();
            Rect u = n > 0 ? idx.m_rects[0] : Rect();
            f32 minX = u.x, maxX = u.x, minY = u.y, maxY = u.y;
            for (usize i = 1; i < n; ++i)
            {
                const Rect& r = idx.m_rects[i];
                u = RectUnion(u, r);
                minX = std::min(minX, r.x);
                maxX = std::max(maxX, r.x);
                minY = std::min(minY, r.y);
                maxY = std::max(maxY, r.y);
            }
            idx.m_sortedUnion = u;
            idx.m_sorted = n;
            idx.m_vertical = (maxY - minY) >= (maxX - minX);
            const bool vertical = idx.m_vertical;
            auto start = [&](u32 i) { return vertical ? idx.m_rects[i].y : idx.m_rects[i].x; };
            auto end = [&](u32 i) {
                const Rect& r = idx.m_rects[i];
                return vertical ? r.y + r.height : r.x + r.width;
            };
            idx.m_order.Resize(n);
            for (usize i = 0; i < n; ++i)
                idx.m_order[i] = static_cast<u32>(i);
            // Stable bottom-up merge sort by start coordinate.
            core::Array<u32> scratch;
            scratch.Resize(n);
            for (usize width = 1; width < n; width *= 2)
            {
                for (usize lo = 0; lo < n; lo += 2 * width)
                {
                    usize mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
                    usize a = lo, b = mid, k = lo;
                    while (a < mid && b < hi)
                        scratch[k++] = start(idx.m_order[b]) < start(idx.m_order[a]) ? idx.m_order[b++] : idx.m_order[a++];
                    while (a < mid)
                        scratch[k++] = idx.m_order[a++];
                    while (b < hi)
                        scratch[k++] = idx.m_order[b++];
                }
                for (usize i = 0; i < n; ++i)
                    idx.m_order[i] = scratch[i];
                idx.m_work += n;
            }
            idx.m_maxEnd.Resize(n);
            for (usize j = 0; j < n; ++j)
            {
                f32 e = end(idx.m_order[j]);
                idx.m_maxEnd[j] = j == 0 ? e : std::max(idx.m_maxEnd[j - 1], e);
            }
        }

        // The union of the sorted rectangles and the tail's.
        Rect UnionWithTail(const ChildBoundsIndex& idx)
        {
            const usize n = idx.m_rects.Size();
            Rect u = idx.m_sorted > 0 ? idx.m_sortedUnion : n > 0 ? idx.m_rects[0] : Rect();
            for (usize i = idx.m_sorted; i < n; ++i)
                u = RectUnion(u, idx.m_rects[i]);
            return u;
        }
    } // namespace

    void Node::MarkChildAppended(const Node& child)
    {
        // The other children keep their places in the index, and a scan's answer holds for them.
        if (child.m_zIndexed)
            m_hasZIndexedChildren = true;
        MarkChildListChanged();
    }

    void Node::MarkLastChildRemoved(const Node& child)
    {
        const usize n = m_children.Size();
        if (m_childBoundsIndex == nullptr || m_childBoundsRebuildAll || !m_childBoundsIndex->m_valid ||
            n < m_childBoundsIndex->m_sorted)
        {
            MarkChildrenChanged();
            return;
        }
        // A child of the tail leaves it; its pointer leaves the children to read again.
        if (m_childBoundsIndex->m_rects.Size() > n)
        {
            m_childBoundsIndex->m_rects.Resize(n);
            m_childBoundsIndex->m_union = UnionWithTail(*m_childBoundsIndex);
            ++m_childBoundsVersion;
        }
        for (usize k = m_childBoundsDirty.Size(); k-- > 0;)
            if (m_childBoundsDirty[k] == &child)
                m_childBoundsDirty.RemoveAt(k);
        if (child.m_zIndexed)
            m_zIndexScanValid = false;
        MarkChildListChanged();
    }

    void Node::UpdateChildBoundsIndex()
    {
        if (m_childBoundsIndex == nullptr)
        {
            m_childBoundsIndex = ChildBoundsIndex::Create();
            if (m_childBoundsIndex == nullptr)
                return;
        }
        ChildBoundsIndex& idx = *m_childBoundsIndex;
        const usize n = m_children.Size();
        auto childRect = [this](usize i) {
            Node* c = m_children[i].Get();
            return c->GetMatrix().MapRect(c->GetDrawBounds());
        };
        // The positions the index holds are still those children's: the ones appended since go
        // into the tail and the listed ones are read again.
        const usize had = idx.m_rects.Size();
        const bool kept = idx.m_valid && !m_childBoundsRebuildAll && had <= n && idx.m_sorted <= had;
        bool sortedChanged = !kept;
        bool changed = kept ? had != n : !(idx.m_valid && had == n);
        u32 updated = 0;
        auto read = [&](usize i) {
            Rect r = childRect(i);
            ++updated;
            if (!SameRect(r, idx.m_rects[i]))
            {
                changed = true;
                sortedChanged = sortedChanged || i < idx.m_sorted;
            }
            idx.m_rects[i] = r;
        };
        idx.m_rects.Resize(n);
        if (kept)
        {
            for (usize i = had; i < n; ++i)
            {
                idx.m_rects[i] = childRect(i);
                ++updated;
            }
            for (usize k = 0; k < m_childBoundsDirty.Size(); ++k)
            {
                i64 i = IndexOfChild(m_childBoundsDirty[k]);
                if (i != -1 && static_cast<usize>(i) < had)
                    read(static_cast<usize>(i));
            }
        }
        else
        {
            for (usize i = 0; i < n; ++i)
                read(i);
        }
        idx.m_lastUpdated = updated;
        idx.m_work += updated;
        m_childBoundsRebuildAll = false;
        m_childBoundsDirty.Clear();
        if (!changed)
            return;
        if (sortedChanged || n - idx.m_sorted > ChildBoundsIndex::kMaxTail)
            SortChildBounds(idx);
        idx.m_union = UnionWithTail(idx);
        idx.m_valid = true;
        ++m_childBoundsVersion;
    }

    void Node::QueryChildrenInRect(const Rect& q, core::Array<Node*>* out)
    {
        UpdateChildBoundsIndex();
        if (m_childBoundsIndex == nullptr)
            return;
        const ChildBoundsIndex& idx = *m_childBoundsIndex;
        const usize n = idx.m_order.Size();
        const bool vertical = idx.m_vertical;
        f32 qs = vertical ? q.y : q.x;
        f32 qe = vertical ? q.y + q.height : q.x + q.width;
        auto start = [&](usize j) {
            const Rect& r = idx.m_rects[idx.m_order[j]];
            return vertical ? r.y : r.x;
        };
        usize lo = 0, hi = n;
        while (lo < hi)
        {
            usize mid = (lo + hi) / 2;
            if (start(mid) <= qe)
                lo = mid + 1;
            else
                hi = mid;
        }
        usize count = lo;
        lo = 0;
        hi = count;
        while (lo < hi)
        {
            usize mid = (lo + hi) / 2;
            if (idx.m_maxEnd[mid] >= qs)
                hi = mid;
            else
                lo = mid + 1;
        }
        core::Array<u32> hits;
        auto meets = [&q](const Rect& r) {
            return r.x <= q.x + q.width && q.x <= r.x + r.width && r.y <= q.y + q.height && q.y <= r.y + r.height;
        };
        for (usize j = lo; j < count; ++j)
            if (meets(idx.m_rects[idx.m_order[j]]))
                hits.PushBack(idx.m_order[j]);
        for (usize i = idx.m_sorted; i < idx.m_rects.Size(); ++i)
            if (meets(idx.m_rects[i]))
                hits.PushBack(static_cast<u32>(i));
        std::sort(hits.Data(), hits.Data() + hits.Size());
        for (usize k = 0; k < hits.Size(); ++k)
            if (hits[k] < m_children.Size())
                out->PushBack(m_children[hits[k]].Get());
    }

    void Node::DrawTree(GuiCanvas* dc)
    {
        if (!m_visible || !IsDisplayed())
            return;
        dc->Save();
        dc->Transform(GetMatrix());
        Rect b = GetDrawBounds();
        if (!dc->IsVisible(b))
        {
            dc->CountCulled();
            m_drawnLastFrame = false;
            m_redrawRequested = false;
            dc->Restore();
            return;
        }
        m_lastDrawFrame = dc->Frame();
        if (m_opacity <= 0.0f)
        {
            m_drawnLastFrame = false;
            m_redrawRequested = false;
            dc->Restore();
            return;
        }
        if (dc->HasDamageRects())
        {
            Rect d = dc->DeviceBounds(b);
            if (!m_drawnLastFrame || m_redrawRequested || !SameRect(d, m_lastDrawnRect))
                dc->AddDamageRect(d);
            m_drawnLastFrame = true;
            m_redrawRequested = false;
            m_lastDrawnRect = d;
        }
        dc->CountDrawn();
        if (m_laidOutSinceDraw && dc->HasRepaintRects() && m_parent != nullptr)
            dc->AddRepaintRect(GetScreenRect());
        m_laidOutSinceDraw = false;
        const Rect r = GetLocalRect();
        DrawContext* shared = dc->AsDrawContext();
        vg::VGContext* vector = shared != nullptr ? dc->VectorContext() : nullptr;
        const bool keep = vector != nullptr && KeepsContent(this);
        if (!keep)
            NodeRecording::Destroy(std::exchange(m_recording, nullptr));
        // A subtree whose draw version is the one its last walk recorded at, drawn in the state
        // that walk began in, draws that walk's output again: copied whole, without the walk.
        // Every walk through the node either copies or drops that output, so the nodes under it
        // hold what that walk left them (last drawn rectangles, redraw flags): the copy adds no
        // damage and counts what the walk counted.
        const bool unchanged = m_drawnVersion == m_drawVersion;
        m_drawnVersion = m_drawVersion;
        // The draw consumes the marks set before it: one set while the node or anything under it
        // draws (a child's draw restyling its parent) is drawn in the next frame.
        const u32 marksAtStart = m_changeMarks;
        // (A node without children never keeps a subtree: its version moved on when they went.)
        if (keep && m_recording != nullptr && !m_children.IsEmpty())
        {
            NodeRecording& kept = *m_recording;
            if (kept.subtreeVersion == m_drawVersion && kept.subtree.valid && kept.subtreeDamage == dc->HasDamageRects() &&
                kept.subtreeCulling == shared->Culling() && vector->ReplaySpan(kept.subtree))
            {
                shared->AddCounts(kept.subtreeDrawn, kept.subtreeCulled);
                // The nodes under this one count as drawn in this frame: noted here, written
                // into them when the subtree is walked again (or asked for).
                if (kept.subtreeFrame != dc->Frame())
                {
                    if (!kept.carryPending)
                    {
                        kept.carryPending = true;
                        kept.carryFrom = kept.subtreeFrame;
                    }
                    kept.subtreeFrame = dc->Frame();
                }
                dc->Restore();
                m_changedSinceDraw = false;
                return;
            }
            kept.subtree.valid = false;
        }
        // The walk marks the nodes it draws: the frames earlier copies carried go to the rest first.
        if (m_recording != nullptr && m_recording->carryPending)
        {
            m_recording->carryPending = false;
            CarryDrawFrame(m_recording->carryFrom, m_recording->subtreeFrame);
        }
        // Only a subtree that stayed the same from one walk to the next is kept whole (as a
        // node's own output is); nodes with an index over their children, scrolling or drawing
        // scroll bars are walked every time.
        const bool whole = keep && unchanged && !m_changedSinceDraw && !m_children.IsEmpty() &&
                           m_children.Size() < kIndexThreshold;
        const u32 unkeptBefore = whole ? shared->UnkeptCount() : 0;
        const u32 drawnBefore = whole ? shared->DrawnCount() : 0;
        const u32 culledBefore = whole ? shared->CulledCount() : 0;
        // Made only for a walk that keeps its output (a start holds a whole drawing state).
        SpanStartSlot wholeStart;
        if (whole)
            wholeStart.Begin(*vector);
        if (shared != nullptr && (!keep || m_children.Size() >= kIndexThreshold || Box().HasBackdrop() ||
                                  m_scrollOffset.x != 0.0f || m_scrollOffset.y != 0.0f))
            shared->CountUnkept();
        if (Box().HasBackdrop())
            dc->ApplyBackdrop(Box(), r);

        enum class Group
        {
            None,
            Opacity,
            Layer
        };
        Group group = Group::None;
        bool boxOuter = true;
        bool needsLayer = dc->NeedsLayer(Box());
        if (!needsLayer && m_opacity >= 1.0f)
            group = Group::None;
        else if (!needsLayer && m_children.IsEmpty())
        {
            group = Group::Opacity;
            dc->PushOpacity(m_opacity);
        }
        else
        {
            group = Group::Layer;
            if (Box().OuterEffectExtent() > 0.0f)
            {
                dc->PushOpacity(m_opacity);
                dc->DrawOuterEffect(Box(), r);
                dc->PopOpacity();
                boxOuter = false;
            }
            dc->PushLayer(m_opacity, Box().LayerEffect(), Box().filterBlur * dc->Scale(), 1.0f, 1.0f);
        }
        // The box and content of an unchanged node drawn in the same state are its last output
        // again: copied instead of painted.
        if (!keep || m_changedSinceDraw || m_recording == nullptr || m_recording->outerBox != boxOuter ||
            !SameRect(m_recording->rect, r) || !m_recording->Replay(*vector))
        {
            // A changed node is kept as it is drawn, so the frame after its change copies it
            // (a node that changes once, such as a button the hover left, is painted once).
            const bool record = keep;
            if (shared != nullptr)
                shared->CountPainted();
            // Neither state's output of a changed node holds any more.
            if (keep && m_changedSinceDraw && m_recording != nullptr)
                m_recording->Drop();
            SpanStartSlot start;
            if (record)
                start.Begin(*vector);
            const usize recordsBefore = vector != nullptr ? vector->RecordCount() : 0;
            {
                core::ProfileScope scope("GUI.Draw.Box");
                dc->DrawBox(Box(), r, boxOuter);
            }
            {
                core::ProfileScope scope("GUI.Draw.Widget");
                // The box's text effects hold for the content (the node's Save/Restore ends them).
                if (vg::VGContext* canvas = dc->VectorContext(); canvas != nullptr && Box().textEffectFlags != 0)
                    canvas->SetTextEffects(ApplyTextEffects(Box(), canvas->TextEffects()));
                DrawContent(dc, r);
            }
            if (shared != nullptr && vector != nullptr)
                shared->NotePainted(this, vector->RecordCount() - recordsBefore);
            if (record && (m_recording != nullptr || (m_recording = NodeRecording::Create(this)) != nullptr))
            {
                m_recording->BeginRecord(r, boxOuter);
                vector->EndSpan(start.start, m_recording->span);
                m_recording->rect = r;
                m_recording->outerBox = boxOuter;
            }
        }
        const bool clip = ClipsChildren();
        const bool rounded = clip && !Box().HasSquareCorners();
        if (clip)
        {
            if (rounded)
                dc->PushClipPath(r, Box().radii);
            else
                dc->PushClip(r);
        }
        const bool scrolled = m_scrollOffset.x != 0.0f || m_scrollOffset.y != 0.0f;
        if (scrolled)
        {
            dc->Save();
            Transform2D shift;
            Float2 s = GetSnappedScrollOffset();
            shift.Translate(-s.x, -s.y);
            dc->Transform(shift);
        }
        if (!m_children.IsEmpty())
        {
            // The children to draw go after the open levels' in the canvas's scratch (a nested
            // level adds after them and takes its own back before returning).
            core::Array<Node*> ownList;
            core::Array<core::Ref<Node>> ownHold;
            core::Array<Node*>& list = shared != nullptr ? shared->ChildScratch() : ownList;
            core::Array<core::Ref<Node>>& hold = shared != nullptr ? shared->HoldScratch() : ownHold;
            const usize first = list.Size(), firstHold = hold.Size();
            Rect q;
            bool zIndexed = HasZIndexedChildren();
            if (!zIndexed && m_children.Size() >= kIndexThreshold && dc->VisibleRect(&q))
                QueryChildrenInRect(q, &list);
            else if (!zIndexed)
            {
                for (usize i = 0; i < m_children.Size(); ++i)
                    list.PushBack(m_children[i].Get());
            }
            else
            {
                core::Array<Node*> order;
                GetPaintOrder(&order);
                for (usize i = 0; i < order.Size(); ++i)
                    list.PushBack(order[i]);
            }
            const usize end = list.Size();
            // In plain paint order, children unchanged since the last walk are copied in runs
            // (kept in this node's recording) instead of walked one by one; runs are made only in
            // walks the whole subtree is not kept from (something among the children changed).
            const bool runs = keep && !zIndexed && !scrolled && m_children.Size() < kIndexThreshold && m_children.Size() > 2;
            // Children walked one by one are all held while any of them draws; the runs hold only
            // the children they walk (a copied child runs no code).
            if (!runs)
            {
                for (usize i = first; i < end; ++i)
                    hold.PushBack(core::Ref<Node>(list[i]->HasControlBlock() ? list[i] : nullptr));
                if (shared != nullptr)
                    shared->CountHeld(static_cast<u32>(end - first));
            }
            if (!runs && m_recording != nullptr)
            {
                m_recording->SettleRuns();
                m_recording->runs.Clear();
            }
            if (runs)
                DrawChildRuns(dc, list, first, end, !whole);
            else
            {
                for (usize i = first; i < end; ++i)
                {
                    Node* child = list[i];
                    if (shared != nullptr)
                        shared->CountVisited(1);
                    if (!child->m_excludedFromLayout && child->m_parent == this)
                        child->DrawTree(dc);
                }
            }
            list.Resize(first);
            hold.Resize(firstHold);
        }
        if (scrolled)
            dc->Restore();
        if (clip)
        {
            if (rounded)
                dc->PopClipPath();
            else
                dc->PopClip();
        }
        // Only an overflow that scrolls (2 or 3) shows a bar: the rest of the nodes ask no more.
        auto scrolls = [](u8 overflow) { return overflow == 2 || overflow == 3; };
        if ((scrolls(m_computedStyle.overflowX) || scrolls(m_computedStyle.overflowY)) &&
            (IsScrollbarShown(0) || IsScrollbarShown(1)))
        {
            if (shared != nullptr)
                shared->CountUnkept();
            DrawScrollbars(dc);
        }
        if (group == Group::Layer)
            dc->PopLayer();
        else if (group == Group::Opacity)
            dc->PopOpacity();
        DrawOverlay(dc);
        if (whole && (m_recording != nullptr || (m_recording = NodeRecording::Create(this)) != nullptr))
        {
            NodeRecording& kept = *m_recording;
            vector->EndSpan(wholeStart.start, kept.subtree);
            // A change made while drawing leaves the output of no version.
            if (shared->UnkeptCount() != unkeptBefore || m_drawVersion != m_drawnVersion)
                kept.subtree.valid = false;
            kept.subtreeVersion = m_drawVersion;
            kept.subtreeFrame = dc->Frame();
            kept.subtreeDrawn = shared->DrawnCount() - drawnBefore;
            kept.subtreeCulled = shared->CulledCount() - culledBefore;
            kept.subtreeDamage = dc->HasDamageRects();
            kept.subtreeCulling = shared->Culling();
        }
        dc->Restore();
        if (m_changeMarks == marksAtStart)
            m_changedSinceDraw = false;
    }

    void Node::NoteChildDrawChange(Node* child)
    {
        ++m_drawVersion;
        if (m_recording != nullptr)
            m_recording->NoteChildChange(child);
        if (m_childBoundsIndex != nullptr)
            m_childBoundsIndex->m_keptNotes.Note(child);
    }

    void Node::DrawChildRuns(GuiCanvas* dc, core::Array<Node*>& list, usize first, usize end, bool record)
    {
        DrawContext* shared = dc->AsDrawContext();
        vg::VGContext* vector = dc->VectorContext();
        const u32 frame = dc->Frame();
        const bool damage = dc->HasDamageRects();
        // The children changed since the last walk of the runs: a run holding none of them is
        // copied on its list alone. The notes begin again for the changes during this walk on.
        const bool readChildren = m_recording == nullptr || m_recording->changedAll;
        const Node* changed[NodeRecording::kChangedChildren];
        usize changedCount = 0;
        if (m_recording != nullptr)
        {
            changedCount = m_recording->changedCount;
            for (usize c = 0; c < changedCount; ++c)
                changed[c] = m_recording->changedChildren[c];
            m_recording->changedCount = 0;
            m_recording->changedAll = false;
        }
        // The runs of the last walk: each copied again goes back into the recording, the rest go.
        core::Array<NodeRecording::ChildRun> none;
        core::Array<NodeRecording::ChildRun>& past = m_recording != nullptr ? m_recording->spareRuns : none;
        if (m_recording != nullptr)
            std::swap(m_recording->runs, m_recording->spareRuns);
        usize nextPast = 0;
        NodeRecording::ChildRun building;
        if (m_recording != nullptr && !m_recording->freeRuns.IsEmpty())
        {
            building = static_cast<NodeRecording::ChildRun&&>(m_recording->freeRuns.Back());
            m_recording->freeRuns.PopBack();
        }
        bool open = false;
        vg::VGSpanStart runStart;
        u32 drawnBefore = 0, culledBefore = 0;
        // A run of the last walk that is not copied again leaves the frames it carried with its nodes.
        auto settle = [](NodeRecording::ChildRun& run) { NodeRecording::SettleRun(run); };
        auto close = [&]() {
            if (!open)
                return;
            open = false;
            // A single child keeps its own output already.
            if (building.nodes.Size() < 2)
                return;
            if (m_recording == nullptr && (m_recording = NodeRecording::Create(this)) == nullptr)
                return;
            vector->EndSpan(runStart, building.span);
            if (!building.span.valid)
                return;
            building.frame = frame;
            building.drawn = shared->DrawnCount() - drawnBefore;
            building.culled = shared->CulledCount() - culledBefore;
            building.generation = m_childrenGeneration;
            building.damage = damage;
            building.culling = shared->Culling();
            m_recording->runs.PushBack(static_cast<NodeRecording::ChildRun&&>(building));
            building = NodeRecording::ChildRun();
            if (!m_recording->freeRuns.IsEmpty())
            {
                building = static_cast<NodeRecording::ChildRun&&>(m_recording->freeRuns.Back());
                m_recording->freeRuns.PopBack();
            }
        };
        for (usize i = first; i < end;)
        {
            const usize k = i - first;
            if (k % kRunLength == 0)
                close();
            while (nextPast < past.Size() && past[nextPast].first < k)
                settle(past[nextPast++]);
            if (nextPast < past.Size() && past[nextPast].first == k)
            {
                NodeRecording::ChildRun& run = past[nextPast++];
                const usize n = run.nodes.Size();
                // The same children (the generation vouches for the pointers), each at the draw
                // version it was drawn at, in the state the run was drawn in.
                bool holds = run.generation == m_childrenGeneration && run.damage == damage &&
                             run.culling == shared->Culling() && n <= end - i;
                for (usize j = 0; holds && j < n; ++j)
                {
                    const Node* child = list[i + j];
                    holds = child == run.nodes[j];
                    for (usize c = 0; holds && c < changedCount; ++c)
                        holds = changed[c] != child;
                    // A child changed during this walk (by a sibling's draw) is noted anew.
                    for (usize c = 0; holds && c < m_recording->changedCount; ++c)
                        holds = m_recording->changedChildren[c] != child;
                    // Without the notes, each child's own version says whether it changed.
                    if (holds && (readChildren || m_recording->changedAll))
                    {
                        shared->CountVisited(1);
                        holds = child->m_drawVersion == run.versions[j] && child->m_parent == this &&
                                !child->m_excludedFromLayout;
                    }
                }
                if (holds)
                {
                    close();
                    if (vector->ReplaySpan(run.span))
                    {
                        shared->AddCounts(run.drawn, run.culled);
                        // The nodes the run's walk drew count as drawn in this frame: noted in
                        // the run, written into them when the run goes (or they are asked).
                        if (run.frame != frame)
                        {
                            if (!run.carryPending)
                            {
                                run.carryPending = true;
                                run.carryFrom = run.frame;
                            }
                            run.frame = frame;
                            m_recording->runCarries = true;
                        }
                        i += n;
                        m_recording->runs.PushBack(static_cast<NodeRecording::ChildRun&&>(run));
                        run.carryPending = false;
                        continue;
                    }
                }
                settle(run);
            }
            Node* child = list[i];
            const bool drawn = !child->m_excludedFromLayout && child->m_parent == this;
            // Only a child that stayed the same since it was last drawn joins a run (a first draw
            // and a child changing every frame never pay for the copy); a check box's mark draws
            // from its owner's state, not its own.
            const bool joins = record && drawn && !child->m_changedSinceDraw && child->m_drawnVersion == child->m_drawVersion &&
                               child->GetType() != core::TypeInfoOf<ButtonIndicator>();
            if (!joins)
                close();
            else if (!open)
            {
                open = true;
                runStart = vector->BeginSpan();
                building.nodes.Clear();
                building.versions.Clear();
                building.first = static_cast<u32>(k);
                drawnBefore = shared->DrawnCount();
                culledBefore = shared->CulledCount();
            }
            const u64 version = child->m_drawVersion;
            const u32 unkeptBefore = shared->UnkeptCount();
            if (drawn)
            {
                // The child is held while it draws. A draw that adds or removes this node's
                // children may have freed later ones in the list: the rest of the list keeps
                // only those still here (compared as addresses, never read), held from now on,
                // and the walk makes no more runs.
                const i32 generation = m_childrenGeneration;
                const core::Ref<Node> held(child->HasControlBlock() ? child : nullptr);
                shared->CountHeld(1);
                shared->CountVisited(1);
                child->DrawTree(dc);
                if (m_childrenGeneration != generation)
                {
                    end = KeepPresentChildren(list, i + 1, end, shared->HoldScratch());
                    shared->CountHeld(static_cast<u32>(end - (i + 1)));
                    record = false;
                    open = false;
                }
            }
            if (open)
            {
                // A child drawing anything that is never kept ends the run without keeping it.
                if (shared->UnkeptCount() != unkeptBefore)
                    open = false;
                else
                {
                    building.nodes.PushBack(child);
                    building.versions.PushBack(version);
                }
            }
            ++i;
        }
        close();
        // The runs not copied again lend their room to the next walk's new runs.
        if (m_recording != nullptr)
        {
            NodeRecording& kept = *m_recording;
            auto spare = [&kept](NodeRecording::ChildRun& run) {
                if (kept.freeRuns.Size() >= NodeRecording::kFreeRuns || run.nodes.Capacity() == 0)
                    return;
                run.span.valid = false;
                kept.freeRuns.PushBack(static_cast<NodeRecording::ChildRun&&>(run));
            };
            spare(building);
            for (NodeRecording::ChildRun& run : past)
            {
                settle(run);
                spare(run);
            }
        }
        past.Clear();
    }

    usize Node::KeepPresentChildren(core::Array<Node*>& list, usize from, usize end, core::Array<core::Ref<Node>>& hold)
    {
        usize kept = from;
        for (usize i = from; i < end; ++i)
        {
            bool present = false;
            for (usize c = 0; c < m_children.Size() && !present; ++c)
                present = m_children[c].Get() == list[i];
            if (!present)
                continue;
            list[kept++] = list[i];
            hold.PushBack(core::Ref<Node>(list[i]->HasControlBlock() ? list[i] : nullptr));
        }
        list.Resize(kept);
        return kept;
    }

    void Node::SettleRunCarries()
    {
        if (m_recording != nullptr)
            m_recording->SettleRuns();
    }

    void Node::CarryDrawFrame(u32 from, u32 to, usize first, usize count)
    {
        // The frames the runs carried are older than this carry: they go into the children first.
        SettleRunCarries();
        // A run of children copied whole was drawn when its nodes were: it moves on with them.
        if (first == 0 && count == ~usize(0) && m_recording != nullptr)
            for (NodeRecording::ChildRun& run : m_recording->runs)
                if (run.frame == from)
                    run.frame = to;
        const usize last = count < m_children.Size() - std::min(first, m_children.Size()) ? first + count : m_children.Size();
        for (usize i = first; i < last; ++i)
            m_children[i]->TakeCarriedFrame(from, to);
    }

    void Node::TakeCarriedFrame(u32 from, u32 to)
    {
        if (m_lastDrawFrame != from)
            return;
        m_lastDrawFrame = to;
        if (m_children.IsEmpty())
            return;
        NodeRecording* kept = m_recording;
        if (kept == nullptr)
        {
            CarryDrawFrame(from, to);
            return;
        }
        // A carry the node holds already ends in `from`: it now ends in `to`. An older one goes
        // into its nodes first. Either way the node holds the carry for its subtree (its copies go
        // on from `to`).
        if (kept->carryPending && kept->subtreeFrame != from)
        {
            kept->carryPending = false;
            CarryDrawFrame(kept->carryFrom, kept->subtreeFrame);
        }
        if (!kept->carryPending)
        {
            kept->carryPending = true;
            kept->carryFrom = from;
        }
        kept->subtreeFrame = to;
    }

    void Node::SettleDrawFrames()
    {
        // The carries the ancestors hold that reach this node, nearest (oldest) first, as
        // GetLastDrawFrame applies them; written into the node and, after its own, its subtree.
        bool pending = m_recording != nullptr && m_recording->carryPending;
        for (const Node* p = m_parent; p != nullptr && !pending; p = p->m_parent)
            pending = p->m_recording != nullptr && (p->m_recording->carryPending || p->m_recording->runCarries);
        if (!pending)
            return;
        core::Array<const Node*> path;
        core::Array<u32> frames;
        for (const Node* p = this; p != nullptr; p = p->m_parent)
        {
            path.PushBack(p);
            frames.PushBack(p->m_lastDrawFrame);
        }
        if (m_recording != nullptr && m_recording->carryPending)
        {
            m_recording->carryPending = false;
            CarryDrawFrame(m_recording->carryFrom, m_recording->subtreeFrame);
        }
        // Each ancestor's carries in the order they were made: its copied run's, then its subtree's.
        auto apply = [&](usize a, u32 from, u32 to) {
            usize j = a;
            while (j > 0 && frames[j - 1] == from)
            {
                frames[j - 1] = to;
                --j;
            }
            if (j == 0)
                CarryDrawFrame(from, to);
        };
        for (usize a = 1; a < path.Size(); ++a)
        {
            const NodeRecording* kept = path[a]->m_recording;
            if (kept == nullptr)
                continue;
            if (const NodeRecording::ChildRun* run = kept->PendingRunOf(path[a - 1]))
                apply(a, run->carryFrom, run->frame);
            if (kept->carryPending)
                apply(a, kept->carryFrom, kept->subtreeFrame);
        }
        m_lastDrawFrame = frames[0];
    }

    u32 Node::GetLastDrawFrame() const
    {
        // The stored frame, moved on by the carries its ancestors hold, the nearest (oldest) first.
        bool pending = false;
        usize depth = 0;
        for (const Node* p = m_parent; p != nullptr; p = p->m_parent, ++depth)
            pending = pending || (p->m_recording != nullptr && (p->m_recording->carryPending || p->m_recording->runCarries));
        if (!pending)
            return m_lastDrawFrame;
        // path[0] is this node, path[depth] the root.
        constexpr usize kInline = 32;
        const Node* inlinePath[kInline];
        u32 inlineFrames[kInline];
        core::Array<const Node*> longPath;
        core::Array<u32> longFrames;
        const Node** path = inlinePath;
        u32* frames = inlineFrames;
        if (depth + 1 > kInline)
        {
            longPath.Resize(depth + 1);
            longFrames.Resize(depth + 1);
            path = longPath.Data();
            frames = longFrames.Data();
        }
        usize k = 0;
        for (const Node* p = this; p != nullptr; p = p->m_parent, ++k)
        {
            path[k] = p;
            frames[k] = p->m_lastDrawFrame;
        }
        auto apply = [&](usize a, u32 from, u32 to) {
            for (usize j = a; j-- > 0;)
            {
                if (frames[j] != from)
                    break;
                frames[j] = to;
            }
        };
        // Each ancestor's carries in the order they were made: its copied run's, then its subtree's.
        for (usize a = 1; a <= depth; ++a)
        {
            const NodeRecording* kept = path[a]->m_recording;
            if (kept == nullptr)
                continue;
            if (const NodeRecording::ChildRun* run = kept->PendingRunOf(path[a - 1]))
                apply(a, run->carryFrom, run->frame);
            if (kept->carryPending)
                apply(a, kept->carryFrom, kept->subtreeFrame);
        }
        return frames[0];
    }
} // namespace gui
