// The splitter: panes sharing the space after the handles by weight, with minimum sizes frozen
// out first, and the handles that move the boundary between two panes by pointer, keys or value.

#include "Gui/ComputedStyle.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/Widgets/Containers.h"
#include "WidgetPaint.h"

#include "Core/Text/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gui
{
    namespace
    {
        constexpr i32 kKeyHome = 8, kKeyEnd = 9, kKeyLeft = 12, kKeyRight = 13, kKeyUp = 14, kKeyDown = 15;
        constexpr u8 kCursorEastWest = 12, kCursorNorthSouth = 13;

        // Space is absent because ParseSplitterWeights already cuts on it; only the other blanks
        // can still cling to a token.
        bool IsWeightTrim(char c) { return c == '\t' || c == '\n' || c == '\r'; }

        // One weight token: a double that is finite as a float, else 1.
        f32 ParseWeightToken(core::StringView token)
        {
            const char* first = token.Data();
            const char* last = first + token.Size();
            while (first < last && IsWeightTrim(*first))
                ++first;
            while (last > first && IsWeightTrim(last[-1]))
                --last;
            // A token of nothing but trimmed blanks counts as unreadable and gives 1, as does one
            // too large for a float, such as 1e300. Zero and negative numbers pass through here;
            // ApplyWeights and SyncPanes replace them when they give weights to panes.
            f64 value = 0.0;
            if (first == last || !core::ParseDouble(first, last, value))
                return 1.0f;
            const f32 narrowed = static_cast<f32>(value);
            return std::isfinite(narrowed) ? narrowed : 1.0f;
        }

        // Adds the first count values and stops at the end of the array, so callers may pass index
        // + 1 without checking it against the size.
        f32 Sum(const core::Array<f32>& values, u64 count)
        {
            f32 total = 0.0f;
            for (u64 i = 0; i < count && i < values.Size(); ++i)
                total += values[i];
            return total;
        }

        // The pane's minimum along the splitter's axis, resolved against base. An unresolved,
        // negative or NaN minimum becomes 0, so Layout and MoveHandle can rely on minimums never
        // being negative.
        f32 MinimumOf(Node* pane, bool vertical, f32 base)
        {
            const ComputedStyle* style = pane->GetComputedStyle();
            const ResolvedLength r = (vertical ? style->minHeight : style->minWidth).Resolve(base);
            return r.resolved && r.value > 0.0f ? r.value : 0.0f;
        }
    } // namespace

    // ---- parsing ----

    core::Array<f32> ParseSplitterWeights(core::StringView text)
    {
        core::Array<f32> out;
        u64 start = 0;
        // The loop runs one step past the last character so that the end of the text closes the
        // final token; the size test comes first to keep that step from reading text[i]. Runs of
        // separators yield nothing: "1, 2,,x" gives 1, 2, 1.
        for (u64 i = 0; i <= text.Size(); ++i)
        {
            if (i < text.Size() && text[i] != ' ' && text[i] != ',')
                continue;
            if (i > start)
                out.PushBack(ParseWeightToken(text.SubStr(start, i - start)));
            start = i + 1;
        }
        return out;
    }

    // ---- splitter ----

    Splitter::Splitter()
    {
        SetTag("splitter");
        ScopedStyleApply apply(this);
        ComputedStyle style = *GetComputedStyle();
        style.overflowX = 1;
        style.overflowY = 1;
        SetComputedStyle(style);
    }

    Splitter::~Splitter() = default;

    core::StringView Splitter::GetAxis() const { return IsVertical() ? core::StringView("vertical") : core::StringView("horizontal"); }

    // Any text other than "vertical", empty text included, selects the horizontal axis.
    void Splitter::SetAxis(core::StringView text) { SetVertical(text == core::StringView("vertical")); }

    void Splitter::SetVertical(bool vertical)
    {
        const u8 axis = vertical ? 1 : 0;
        if (axis == m_axis)
            return;
        // The axis must change before the loop, since StyleHandle reads it back for the class and
        // cursor. Handles are measured again because their thickness moves to the other dimension.
        m_axis = axis;
        for (const core::Ref<SplitterHandle>& handle : m_handles)
        {
            StyleHandle(handle.Get());
            handle->InvalidateMeasure();
        }
        InvalidateMeasure();
    }

    // Drops the opposite axis class before adding the current one, so a handle never carries both
    // after a switch. A vertical splitter stacks its panes, so its handles move north and south.
    void Splitter::StyleHandle(SplitterHandle* handle)
    {
        handle->RemoveClass(IsVertical() ? "horizontal" : "vertical");
        handle->AddClass(GetAxis());
        handle->SetCursor(IsVertical() ? kCursorNorthSouth : kCursorEastWest);
    }

    // Reports the configured list, not the live pane weights, so moving a handle does not change
    // this text. Track pairs with the Notify in SetWeightList.
    core::WideString Splitter::GetWeights() const
    {
        m_weightsObservable.Track();
        core::FormatBuffer out;
        for (u64 i = 0; i < m_configuredWeights.Size(); ++i)
        {
            if (i > 0)
                out.AppendChar(' ');
            out.AppendFormat("{}", m_configuredWeights[i]);
        }
        return core::WideString(out.View());
    }

    void Splitter::SetWeights(core::StringView text)
    {
        const core::Array<f32> weights = ParseSplitterWeights(text);
        SetWeightList(weights);
    }

    // Entries beyond the current pane count are kept, because SyncPanes looks them up by index
    // when panes are added later. Observers are notified last, when the panes already carry the
    // new weights.
    void Splitter::SetWeightList(core::Span<const f32> weights)
    {
        m_configuredWeights.Clear();
        for (const f32 w : weights)
            m_configuredWeights.PushBack(w);
        ApplyWeights();
        m_weightsObservable.Notify();
    }

    // Overwrites the live weights with the configured ones, which discards what moved handles or
    // removed panes had changed. A pane with no entry, or with a zero, negative or NaN one, gets
    // 1. A double click on a handle and the script's resetWeights both come here.
    void Splitter::ApplyWeights()
    {
        for (u64 i = 0; i < m_panes.Size(); ++i)
        {
            const f32 configured = i < m_configuredWeights.Size() ? m_configuredWeights[i] : 0.0f;
            m_panes[i].weight = configured > 0.0f ? configured : 1.0f;
        }
        InvalidateMeasure();
    }

    // Returns the handle count when the handle is not found. MoveHandle turns that index away by
    // itself, since there is one handle fewer than panes.
    u64 Splitter::IndexOfHandle(const SplitterHandle* handle) const
    {
        for (u64 i = 0; i < m_handles.Size(); ++i)
            if (m_handles[i].Get() == handle)
                return i;
        return m_handles.Size();
    }

    void Splitter::OnChildrenChanged() { SyncPanes(); }

    // Rebuilds the pane records from the children, carries weights over, then matches the number
    // of handles and the child order to the panes. Panes are recognised by pointer, so a reordered
    // pane keeps its weight.
    void Splitter::SyncPanes()
    {
        // Adding, moving and removing children below can lead back here through OnChildrenChanged;
        // the flag makes those nested calls return before they touch half-built lists.
        if (m_syncing)
            return;
        m_syncing = true;
        core::Ref<Splitter> hold = paint::Hold(this);

        core::Array<Node*> panes;
        for (u64 i = 0; i < GetChildCount(); ++i)
            if (core::Cast<SplitterHandle>(GetChild(i)) == nullptr)
                panes.PushBack(GetChild(i));

        // The old records may point at panes that are already gone. Those pointers are only
        // compared with the current children, never dereferenced, and that must stay so.
        core::Array<PaneRecord> old = static_cast<core::Array<PaneRecord>&&>(m_panes);
        m_panes.Clear();
        auto survives = [&panes](Node* pane) {
            for (Node* p : panes)
                if (p == pane)
                    return true;
            return false;
        };
        // A removed pane's weight goes to its surviving neighbours in proportion to theirs.
        for (u64 i = 0; i < old.Size(); ++i)
        {
            if (survives(old[i].pane))
                continue;
            PaneRecord* before = nullptr;
            PaneRecord* after = nullptr;
            // The nearest survivor on each side is sought, so when several panes in a row are
            // removed their weights all reach the same two neighbours.
            for (u64 j = i; j-- > 0;)
                if (survives(old[j].pane))
                {
                    before = &old[j];
                    break;
                }
            for (u64 j = i + 1; j < old.Size(); ++j)
                if (survives(old[j].pane))
                {
                    after = &old[j];
                    break;
                }
            // With weights 1, 2, 3 and the middle pane removed, f is 2 and t is 4: the first gains
            // 0.5 and the last 1.5, giving 1.5 and 4.5 with the sum still 6. If both neighbours
            // weigh 0, the one before takes everything; with one neighbour, it takes all.
            const f32 f = old[i].weight;
            const f32 t = (before != nullptr ? before->weight : 0.0f) + (after != nullptr ? after->weight : 0.0f);
            const f32 beforeWeight = before != nullptr ? before->weight : 0.0f;
            const f32 afterWeight = after != nullptr ? after->weight : 0.0f;
            if (before != nullptr)
                before->weight += t > 0.0f ? f * beforeWeight / t : f;
            if (after != nullptr)
                after->weight += t > 0.0f ? f * afterWeight / t : (before != nullptr ? 0.0f : f);
        }
        u64 kept = 0;
        f32 keptWeight = 0.0f;
        for (const PaneRecord& record : old)
            if (survives(record.pane))
            {
                ++kept;
                keptWeight += record.weight;
            }
        for (u64 j = 0; j < panes.Size(); ++j)
        {
            PaneRecord record{panes[j], 1.0f};
            bool found = false;
            for (const PaneRecord& o : old)
                if (o.pane == panes[j])
                {
                    record.weight = o.weight;
                    found = true;
                    break;
                }
            if (!found)
            {
                // A new pane takes the configured weight at its own index if that is positive,
                // otherwise the average of the survivors, so it starts as a typical pane:
                // survivors of 1.5 and 4.5 give 3. With no survivors it gets 1.
                const f32 configured = j < m_configuredWeights.Size() ? m_configuredWeights[j] : 0.0f;
                record.weight = configured > 0.0f ? configured : (kept > 0 ? keptWeight / static_cast<f32>(kept) : 1.0f);
            }
            m_panes.PushBack(record);
        }

        // One handle stands between each two neighbouring panes, so zero or one pane needs none.
        // The unsigned count must not be reduced when it is 0.
        const u64 needed = m_panes.IsEmpty() ? 0 : m_panes.Size() - 1;
        while (m_handles.Size() > needed)
        {
            // The local reference keeps the handle alive after it leaves m_handles and until it is
            // off its parent.
            core::Ref<SplitterHandle> handle = m_handles[m_handles.Size() - 1];
            m_handles.RemoveAt(m_handles.Size() - 1);
            handle->RemoveFromParent();
        }
        while (m_handles.Size() < needed)
        {
            core::Ref<SplitterHandle> handle = MakeChild<SplitterHandle>(*this);
            StyleHandle(handle.Get());
            AddChild(handle.Get());
            m_handles.PushBack(handle);
        }
        // New handles were appended at the end, so the children are put back into the order pane,
        // handle, pane, matching the indexes of m_panes and m_handles.
        u64 at = 0;
        for (u64 i = 0; i < m_panes.Size(); ++i)
        {
            MoveChild(m_panes[i].pane, at++);
            if (i < m_handles.Size())
                MoveChild(m_handles[i].Get(), at++);
        }
        m_syncing = false;
        InvalidateMeasure();
    }

    // The natural size ignores weights and the offered size: children, handles included, add up
    // along the axis and the largest counts across it.
    Float2 Splitter::MeasureContent(Float2)
    {
        LayoutConstraints unbounded;
        Float2 total{0.0f, 0.0f};
        for (u64 i = 0; i < GetChildCount(); ++i)
        {
            const Float2 s = GetChild(i)->Measure(unbounded);
            if (IsVertical())
            {
                total.y += s.y;
                total.x = std::max(total.x, s.x);
            }
            else
            {
                total.x += s.x;
                total.y = std::max(total.y, s.y);
            }
        }
        return total;
    }

    // Sizes the handles first, shares what remains among the panes, then places both in turn. The
    // extents, minimums and pane sizes stay in members because MoveHandle and the fraction methods
    // work from the last layout.
    void Splitter::Layout()
    {
        const Rect c = GetContentRect();
        const bool vertical = IsVertical();
        const f32 available = vertical ? c.height : c.width;
        LayoutConstraints unbounded;
        m_handleExtents.Clear();
        f32 handles = 0.0f;
        for (const core::Ref<SplitterHandle>& handle : m_handles)
        {
            const Float2 s = handle->Measure(unbounded);
            m_handleExtents.PushBack(vertical ? s.y : s.x);
            handles += m_handleExtents[m_handleExtents.Size() - 1];
        }
        const f32 space = std::max(available - handles, 0.0f);
        const u64 n = m_panes.Size();
        m_minSizes.Clear();
        f32 minimums = 0.0f;
        for (const PaneRecord& record : m_panes)
        {
            m_minSizes.PushBack(MinimumOf(record.pane, vertical, available));
            minimums += m_minSizes[m_minSizes.Size() - 1];
        }
        m_paneSizes.Resize(n, 0.0f);

        // When the minimums alone fill the space, weights play no part and each pane gets exactly
        // its minimum. Two minimums of 200 in a space of 300 therefore run 100 past the content
        // box.
        if (minimums >= space)
        {
            for (u64 i = 0; i < n; ++i)
                m_paneSizes[i] = m_minSizes[i];
        }
        else
        {
            // Panes whose share falls under their minimum freeze at it; the rest share what is left.
            core::Array<u8> frozen;
            frozen.Resize(n, 0);
            // With space 300, equal weights and minimums 150, 0, 0, the first pass offers 100 each
            // and freezes the first pane; the second shares the remaining 150 as 75 and 75. Each
            // pass but the last freezes at least one pane, so n + 1 passes are enough.
            for (u64 pass = 0; pass <= n; ++pass)
            {
                f32 rest = space, weights = 0.0f;
                for (u64 i = 0; i < n; ++i)
                {
                    if (frozen[i] != 0)
                        rest -= m_minSizes[i];
                    else
                        weights += m_panes[i].weight;
                }
                bool froze = false;
                for (u64 i = 0; i < n; ++i)
                {
                    if (frozen[i] != 0)
                    {
                        m_paneSizes[i] = m_minSizes[i];
                        continue;
                    }
                    // The weights still in play can add up to 0, because dragging a pane down to
                    // nothing leaves it with weight 0; the test avoids dividing by that.
                    m_paneSizes[i] = weights > 0.0f ? rest * m_panes[i].weight / weights : rest / static_cast<f32>(n);
                    if (m_minSizes[i] > m_paneSizes[i])
                    {
                        frozen[i] = 1;
                        froze = true;
                    }
                }
                if (!froze)
                    break;
            }
        }

        const bool mirror = !vertical && IsRightToLeft();
        f32 offset = 0.0f;
        // Offsets run in pane order, and right to left they count from the right edge: in a width
        // of 300, a first pane of 100 lands at x 200. Every node gets the full extent across the
        // axis.
        auto place = [&](Node* node, f32 s) {
            if (vertical)
                node->Arrange({c.x, c.y + offset, c.width, s});
            else
                node->Arrange({mirror ? c.x + c.width - offset - s : c.x + offset, c.y, s, c.height});
            offset += s;
        };
        for (u64 i = 0; i < n; ++i)
        {
            place(m_panes[i].pane, m_paneSizes[i]);
            if (i < m_handles.Size())
                place(m_handles[i].Get(), m_handleExtents[i]);
        }
    }

    // The offset of the handle's leading edge in pane order: the panes up to and including index,
    // plus the handles before it.
    f32 Splitter::HandleStart(u64 index) const { return Sum(m_paneSizes, index + 1) + Sum(m_handleExtents, index); }

    // Moves handle i so that its left or top edge lies at p, measured from the content box. Only
    // the two panes beside it change, and their combined size and weight stay the same, so the
    // other panes keep their weights.
    void Splitter::MoveHandle(u64 i, f32 p)
    {
        // Children may have changed since the last layout, leaving the cached sizes shorter or
        // longer than the pane list; such a move is ignored rather than read out of range.
        if (i + 1 >= m_panes.Size() || i + 1 >= m_paneSizes.Size() || m_paneSizes.Size() != m_minSizes.Size() ||
            i >= m_handleExtents.Size() || std::isnan(p))
            return;
        const f32 start = HandleStart(i);
        // Turns the physical left edge into an offset in pane order, the inverse of the mirrored
        // placement in Layout, so that it can be compared with start.
        if (!IsVertical() && IsRightToLeft())
            p = GetContentRect().width - p - m_handleExtents[i];
        const f32 c = m_paneSizes[i];
        const f32 d = c + m_paneSizes[i + 1];
        const f32 lo = m_minSizes[i];
        const f32 hi = d - m_minSizes[i + 1];
        // The pair has less room than its two minimums need, so no position would satisfy both.
        if (lo > hi)
            return;
        // With sizes 100 and 200, minimums 20 and 50 and p at 290, start is 100 and f is 290, but
        // hi is 250, so the panes become 250 and 50. Weights 1 and 2 become 2.5 and 0.5.
        const f32 f = c + p - start;
        const f32 size = f < lo ? lo : std::min(hi, f);
        if (size == c)
            return;
        const f32 w = m_panes[i].weight + m_panes[i + 1].weight;
        m_panes[i].weight = d > 0.0f ? size * w / d : m_panes[i].weight;
        m_panes[i + 1].weight = w - m_panes[i].weight;
        // The cached sizes are updated at once, so another move arriving before the next layout
        // starts from the new boundary.
        m_paneSizes[i] = size;
        m_paneSizes[i + 1] = d - size;
        InvalidateMeasure();
        if (m_onChange)
        {
            // The callback may release the last outside reference to the splitter; this one keeps
            // it alive until the call returns.
            core::Ref<Splitter> hold = paint::Hold(this);
            m_onChange();
        }
    }

    // The share of the pane space lying before the handle, in percent, with handle extents left
    // out: sizes 100, 200, 100 give 75 for the second handle. An unknown handle is answered as the
    // first one, and 0 is returned before there is a layout with any size.
    f64 Splitter::GetPaneFraction(const SplitterHandle* handle) const
    {
        u64 j = IndexOfHandle(handle);
        if (j == m_handles.Size())
            j = 0;
        const f32 total = Sum(m_paneSizes, m_paneSizes.Size());
        if (m_paneSizes.IsEmpty() || !(total > 0.0f))
            return 0.0;
        return 100.0 * static_cast<f64>(Sum(m_paneSizes, j + 1)) / static_cast<f64>(total);
    }

    // The inverse of GetPaneFraction, except that an unknown handle is ignored. For sizes 100,
    // 200, 100 with handles of 6, 50 percent on the second handle gives p = 200 + 6 = 206, and
    // MoveHandle shrinks the middle pane to 100. Pane minimums can stop the handle short of the
    // requested value.
    void Splitter::SetPaneFraction(const SplitterHandle* handle, f64 percent)
    {
        const u64 j = IndexOfHandle(handle);
        if (j == m_handles.Size() || std::isnan(percent))
            return;
        const f64 x = std::clamp(percent, 0.0, 100.0);
        f32 p = static_cast<f32>(x / 100.0 * static_cast<f64>(Sum(m_paneSizes, m_paneSizes.Size()))) + Sum(m_handleExtents, j);
        // MoveHandle expects a physical edge and mirrors it back, so the offset is mirrored here
        // first.
        if (!IsVertical() && IsRightToLeft())
            p = GetContentRect().width - p - handle->GetSize().x;
        MoveHandle(j, p);
    }

    void Splitter::DescribeType(core::TypeBuilder<Splitter>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&Splitter::GetAxis, &Splitter::SetAxis>(type, "axis").Attribute("css", core::WideString("axis"));
        GuiProperty<&Splitter::GetWeights, &Splitter::SetWeights>(type, "weights").Attribute("css", core::WideString("weights"));
        ScriptMethod<&Splitter::ApplyWeights>(type, "resetWeights");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Splitter>());
    }

    // ---- handle ----

    SplitterHandle::SplitterHandle()
    {
        SetTag("splitter-handle");
        SetFocusable(true);
        ScopedStyleApply apply(this);
        ComputedStyle style = *GetComputedStyle();
        style.flexShrink = 0.0f;
        SetComputedStyle(style);
    }

    SplitterHandle::~SplitterHandle() = default;

    Splitter* SplitterHandle::GetSplitter() const { return core::Cast<Splitter>(GetParent()); }

    // Negative and NaN values become 0.
    void SplitterHandle::SetThickness(f32 thickness)
    {
        m_thickness = thickness > 0.0f ? thickness : 0.0f;
        InvalidateMeasure();
    }

    f64 SplitterHandle::GetValue() const
    {
        const Splitter* splitter = GetSplitter();
        return splitter != nullptr ? splitter->GetPaneFraction(this) : 0.0;
    }

    void SplitterHandle::SetValue(f64 percent)
    {
        if (Splitter* splitter = GetSplitter())
            splitter->SetPaneFraction(this, percent);
    }

    // The thickness lies along the splitter's axis and the other side is 0, since Layout stretches
    // the handle across. Without a splitter as parent it measures as horizontal.
    Float2 SplitterHandle::MeasureContent(Float2)
    {
        const Splitter* splitter = GetSplitter();
        return splitter != nullptr && splitter->IsVertical() ? Float2{0.0f, m_thickness} : Float2{m_thickness, 0.0f};
    }

    void SplitterHandle::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer == nullptr || pointer->button != 0)
            return;
        event->handled = true;
        Splitter* splitter = GetSplitter();
        // A double click restores the configured weights and returns before a drag begins, so a
        // following move does not shift the boundary again.
        if (pointer->clickCount >= 2)
        {
            if (splitter != nullptr)
                splitter->ApplyWeights();
            return;
        }
        m_dragging = true;
        // Remembers where inside the handle it was gripped, so that the first move does not make
        // its edge jump to the pointer.
        const Float2 local = ScreenToLocal(pointer->position);
        m_grabOffset = splitter != nullptr && splitter->IsVertical() ? local.y : local.x;
    }

    void SplitterHandle::OnMouseMove(GuiEvent* event)
    {
        Splitter* splitter = GetSplitter();
        if (!m_dragging || splitter == nullptr || event == nullptr)
            return;
        core::Ref<Splitter> hold = paint::Hold(splitter);
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        const Float2 q = splitter->ScreenToLocal(pointer->position);
        const Rect c = splitter->GetContentRect();
        // The target comes from the pointer's absolute position, not from steps between events:
        // gripped 2 in and now 152 into the content box, the edge goes to 150. After running past
        // a minimum, the handle therefore waits until the pointer comes back to it.
        const f32 p = (splitter->IsVertical() ? q.y - c.y : q.x - c.x) - m_grabOffset;
        splitter->MoveHandle(splitter->IndexOfHandle(this), p);
    }

    void SplitterHandle::OnMouseUp(GuiEvent*) { m_dragging = false; }

    void SplitterHandle::OnPointerCancel(GuiEvent*) { m_dragging = false; }

    void SplitterHandle::OnKeyDown(GuiEvent* event)
    {
        Splitter* splitter = GetSplitter();
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        if (splitter == nullptr || key == nullptr)
            return;
        const bool vertical = splitter->IsVertical();
        const bool mirrored = !vertical && splitter->IsRightToLeft();
        const f32 step = (static_cast<u32>(key->modifiers) & GuiKeyModifier::kShift) != 0 ? 48.0f : 8.0f;
        const Rect c = splitter->GetContentRect();
        // Starts from the handle's physical edge, so the arrow keys move it the way they point in
        // either reading direction; MoveHandle does the mirroring.
        f32 v = vertical ? GetPosition().y - c.y : GetPosition().x - c.x;
        const i32 back = vertical ? kKeyUp : kKeyLeft;
        const i32 forward = vertical ? kKeyDown : kKeyRight;
        if (key->key == back)
            v -= step;
        else if (key->key == forward)
            v += step;
        else if (key->key == kKeyHome)
            v = mirrored ? 1e9f : -1e9f;
        else if (key->key == kKeyEnd)
            v = mirrored ? -1e9f : 1e9f;
        else
            return;
        // The key counts as handled even if the handle is already at its limit and nothing moves.
        event->handled = true;
        core::Ref<Splitter> hold = paint::Hold(splitter);
        splitter->MoveHandle(splitter->IndexOfHandle(this), v);
    }

    namespace
    {
        // The fixed range matches the percentage that GetValue reports; it does not narrow with
        // the minimum sizes of the panes.
        f64 HandleMinimum(const SplitterHandle&) { return 0.0; }
        f64 HandleMaximum(const SplitterHandle&) { return 100.0; }
    } // namespace

    void SplitterHandle::DescribeType(core::TypeBuilder<SplitterHandle>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("separator"));
        GuiProperty<&SplitterHandle::GetValue, &SplitterHandle::SetValue>(type, "value").Attribute("access", core::WideString("value"));
        GuiProperty<&HandleMinimum, nullptr>(type, "min").Attribute("access", core::WideString("min"));
        GuiProperty<&HandleMaximum, nullptr>(type, "max").Attribute("access", core::WideString("max"));
        GuiProperty<&SplitterHandle::GetThickness, &SplitterHandle::SetThickness>(type, "thickness")
            .Attribute("css", core::WideString("thickness"));
        AddOfMethod(type);
    }
} // namespace gui
