// The profile timeline: lanes and spans placed in screen space (so their number follows the
// view's pixels, not the events), the view and its input, and the drawing in layers.

#include "ProfilerGui/ProfileTimeline.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/GuiEvent.h"
#include "PanelPaint.h"
#include "ProfilerGui/ScopeTree.h"

#include <algorithm>
#include <cmath>

namespace profiler
{
    namespace
    {
        // Layout sizes in pixels. The lanes begin kRuler below the top of the widget, and the
        // ruler itself is split at 20 pixels: tick labels and the time range figure above, frame
        // titles below.
        constexpr f32 kRuler = 36.0f;
        // One depth level takes 18 pixels; AddSpan centres a 16 pixel span in it, which leaves one
        // pixel free above and below.
        constexpr f32 kRowHeight = 18.0f;
        constexpr f32 kLaneGap = 6.0f;
        // The widest the name column gets; LanesRect shrinks it when the widget has less room.
        constexpr f32 kNameColumn = 128.0f;
        // The ruler never draws more ticks than this, whatever the view and the tick rate.
        constexpr i32 kMaxTicks = 1000;

        // The comparison comes first because the counts are unsigned: an end before its start
        // would wrap to a huge number instead of giving 0.
        u64 Duration(u64 start, u64 end) { return end > start ? end - start : 0; }

        // A tick count from an outside double: negative counts as 0, beyond u64 as the largest.
        u64 TicksFromDouble(f64 t)
        {
            // Written as a negated comparison so that NaN also ends up as 0.
            if (!(t > 0.0))
                return 0;
            // Rounds halves up, so 2.5 becomes 3.
            const f64 rounded = std::floor(t + 0.5);
            // As a double this limit is exactly 2 to the power 64, one more than u64 holds. The
            // test must therefore be >= and must come before the cast, which is undefined for
            // values out of range.
            if (rounded >= 18446744073709551615.0)
                return ~0ull;
            return static_cast<u64>(rounded);
        }
    } // namespace

    // Rounds a step up to 1, 2 or 5 times a power of ten. For x = 30 the power p is 10; 10 and 20
    // are too small, so the result is 50. Zero, negative and NaN input give 1, so a caller can
    // divide by the result.
    f32 NiceStep(f32 x)
    {
        if (!(x > 0.0f))
            return 1.0f;
        const f32 p = std::pow(10.0f, std::floor(std::log(x) / std::log(10.0f)));
        // The factor 10 is needed when the logarithm lands just under a whole number: 1000 may
        // give p = 100, and then 100 * 10 is the right answer. The 0.9999 likewise keeps a value
        // that is a hair above a nice step from jumping to the next one.
        for (f32 m : {1.0f, 2.0f, 5.0f, 10.0f})
        {
            if (p * m >= x * 0.9999f)
                return p * m;
        }
        return p * 10.0f;
    }

    // Prints a value with just enough decimals to tell neighbouring ticks apart. A step of 0.05 is
    // scaled to 0.5 and then 5, so two decimals are used; a step of 1 or more gets none.
    core::WideString StepDecimals(f32 value, f32 step)
    {
        i32 n = 0;
        // Comparing with 0.999 rather than 1 absorbs the rounding of repeated multiplication, so
        // 0.1 scaled once counts as 1. The cap of 6 bounds the loop for tiny, zero or negative
        // steps.
        while (step < 0.999f && n < 6)
        {
            step *= 10.0f;
            ++n;
        }
        return FormatFixed(value, n, core::DefaultAllocator());
    }

    // Fills the rectangle and lays diagonal stripes over it in the same colour at twice the alpha,
    // limited to 1. The stripes start one height left of the rectangle so that its upper left
    // corner is covered too, which is why they need the clip.
    void DrawHatch(gui::GuiCanvas* canvas, const gui::Rect& r, const core::Color& color)
    {
        canvas->FillRect(r, color);
        canvas->PushClip(r);
        core::Color line = color;
        line.a = std::min(1.0f, 2.0f * color.a);
        // At most one stripe per 5 pixels of the rectangle's width and height.
        for (f32 d = r.x - r.height; d < r.x + r.width; d += 5.0f)
            canvas->DrawLine({d, r.y + r.height}, {d + r.height, r.y}, line, 1.0f);
        canvas->PopClip();
    }

    void ProfileTimeline::DescribeType(core::TypeBuilder<ProfileTimeline>& type)
    {
        type.Base<ProfilerWidget>().Creator(core::CreatorOf<ProfileTimeline>());
    }

    ProfileTimeline::ProfileTimeline()
    {
        SetTag("profiletimeline");
        SetFocusable(false);
    }

    ProfileTimeline::~ProfileTimeline() = default;

    // ---- lanes and spans ----

    gui::Rect ProfileTimeline::LanesRect() const
    {
        // The name column takes up to 128 pixels and the lanes get the rest: content 500 wide
        // leaves 372, content 100 wide leaves 0. The height includes the ruler, so code that wants
        // the lanes alone subtracts kRuler.
        const gui::Rect c = GetContentRect();
        const f32 k = std::min(c.width, kNameColumn);
        return {c.x + k, c.y, std::max(0.0f, c.width - k), c.height};
    }

    // Maps a tick linearly from the view to the lanes. With a view of 1000 to 2000 and lanes at x
    // = 128, 400 wide, tick 1500 lands at 328. The view must not be empty, since its length is the
    // divisor; SetView, ZoomAt and Fit keep it above zero. Ticks outside the view give positions
    // outside the lanes.
    f32 ProfileTimeline::TicksToX(f64 t) const
    {
        const gui::Rect l = LanesRect();
        return static_cast<f32>((t - m_viewStart) / (m_viewEnd - m_viewStart)) * l.width + l.x;
    }

    // The inverse of TicksToX. The width is taken as at least 1 so that lanes squeezed to nothing
    // don't cause a division by zero. The result can be negative or lie past the data, which is
    // why OnMouseMove passes it through TicksFromDouble.
    f64 ProfileTimeline::XToTicks(f32 x) const
    {
        const gui::Rect l = LanesRect();
        return static_cast<f64>((x - l.x) / std::max(1.0f, l.width)) * (m_viewEnd - m_viewStart) + m_viewStart;
    }

    // Finds the lane of a thread or inserts it in its place, which keeps thread lanes sorted by
    // index whatever order the records list them in. The reference points into m_lanes, so it must
    // not be used after the next insertion.
    TimelineLane& ProfileTimeline::LaneFor(u32 thread, const core::ProfileSource* source)
    {
        usize at = 0;
        while (at < m_lanes.Size() && m_lanes[at].gpu == 0 && m_lanes[at].thread < thread)
            ++at;
        if (at < m_lanes.Size() && m_lanes[at].gpu == 0 && m_lanes[at].thread == thread)
            return m_lanes[at];
        TimelineLane lane;
        lane.thread = thread;
        lane.name = LaneName(source, thread);
        return m_lanes.Insert(at, std::move(lane));
    }

    // Moves the collected run into m_spans and closes it; does nothing when no run is open.
    // Callers must flush at the end of a row, or its last short scopes are lost.
    void ProfileTimeline::FlushPending(Pending& pending)
    {
        if (!pending.open)
            return;
        pending.open = false;
        TimelineSpan span = pending.span;
        // While a run is open, merged counts its scopes. A run of one is an ordinary span, and 0
        // marks that: its scopeId names one scope, so it can be drawn by name, hovered and chosen.
        // A finished span therefore has merged at 0, or at 2 and more.
        if (span.merged == 1)
            span.merged = 0;
        // Gives even a scope of zero length one visible pixel.
        span.width = std::max(1.0f, span.width);
        m_spans.PushBack(span);
    }

    // Places one scope in a row. Scopes at least 3 pixels wide become spans of their own; shorter
    // ones are gathered in pending while they lie close together, so dense rows yield few spans.
    // The lane's y must already be set, and scopes should arrive in time order for the gathering
    // to work.
    void ProfileTimeline::AddSpan(Pending& pending, u32 lane, u32 depth, u32 scopeId, u8 gpu, u64 start, u64 end)
    {
        const gui::Rect l = LanesRect();
        const f32 x0 = TicksToX(static_cast<f64>(start));
        const f32 x1 = TicksToX(static_cast<f64>(end));
        if (x1 < l.x || x0 > l.x + l.width)
            return;
        const f32 top = static_cast<f32>(depth) * kRowHeight + m_lanes[lane].y + 1.0f;
        // The width is measured before clamping, so a long scope that only just reaches into the
        // view still counts as wide.
        if (x1 - x0 >= 3.0f)
        {
            // The run is written out first, which keeps m_spans in arrival order and stops a run
            // from reaching across a wide scope.
            FlushPending(pending);
            TimelineSpan span{lane, depth, scopeId, gpu, start, end, 0, std::max(l.x - 2.0f, x0), top, 0.0f, 16.0f};
            // Both ends are cut 2 pixels outside the lanes. The overhang hides the outline at a
            // cut edge behind the clip, and deep zooms don't produce enormous rectangles.
            // startTicks and endTicks keep the full times.
            span.width = std::min(l.x + l.width + 2.0f, x1) - span.x;
            m_spans.PushBack(span);
            return;
        }
        // A gap of up to 2 pixels joins the run. With a run at x = 200, 1 wide, a scope from 202.5
        // to 203 has a gap of 1.5: merged becomes 2 and the width 3. Overlap gives a negative gap
        // and joins as well.
        if (pending.open && x0 - (pending.span.x + pending.span.width) <= 2.0f)
        {
            pending.span.merged += 1;
            // Takes the larger end because a scope joining the run may end before an earlier one.
            pending.span.endTicks = std::max(pending.span.endTicks, end);
            pending.span.width = std::max(pending.span.width, x1 - pending.span.x);
            return;
        }
        FlushPending(pending);
        pending.open = true;
        // The scope starts a new run with a count of 1; its id is kept in case nothing joins it.
        pending.span = TimelineSpan{lane, depth, scopeId, gpu, start, end, 1, x0, top, x1 - x0, 16.0f};
    }

    // Recomputes lanes, spans and markers when something they depend on has changed, and returns
    // at once otherwise. Accessors call it first, so layout happens on demand. It has to go in
    // this order: find the lanes and their depths, give them their y, then place spans, which read
    // that y. Pointers and indices into the three arrays are void after a rebuild.
    void ProfileTimeline::Rebuild()
    {
        const gui::Rect l = LanesRect();
        const gui::Rect c = GetContentRect();
        // The view, scroll and content size are compared directly; whatever else affects the
        // result, such as data, frame range or folding, must set m_stale.
        if (m_stale == 0 && m_viewStart == m_keyStart && m_viewEnd == m_keyEnd && m_scrollY == m_keyScroll &&
            c.width == m_keyWidth && c.height == m_keyHeight)
            return;
        // The key is stored before the early return below, so an empty state is remembered too and
        // isn't recomputed on each call.
        m_keyStart = m_viewStart;
        m_keyEnd = m_viewEnd;
        m_keyScroll = m_scrollY;
        m_keyWidth = c.width;
        m_keyHeight = c.height;
        m_stale = 0;
        m_lanes.Clear();
        m_spans.Clear();
        m_markers.Clear();
        // The old index would refer to an array that has just been emptied.
        m_hoveredSpan = -1;
        const core::ProfileSource* source = Source();
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        // Without a source, frames or width the arrays stay empty, and callers have to cope with
        // that.
        if (source == nullptr || range.none != 0 || !(l.width > 0.0f) || range.first > range.last)
            return;
        const u32 names = source->ScopeNameCount();
        // Unknown scope ids and events deeper than kMaxScopeDepth are left out, so a lane never
        // has more than kMaxScopeDepth + 1 rows.
        auto shown = [names](u32 scopeId, u32 depth) { return scopeId < names && depth <= kMaxScopeDepth; };

        bool gpuSeen = false;
        u32 gpuDepth = 0;
        // First pass over the frames: it only finds which lanes exist and how deep they are. A
        // thread can appear in several frames, and its lane keeps the greatest depth seen.
        for (const core::FrameRecord* r : core::FrameWalk(source, range.first, range.last))
        {
            for (const core::ThreadEvents& thread : r->threads)
            {
                if (thread.events.IsEmpty())
                    continue;
                TimelineLane& lane = LaneFor(thread.threadIndex, source);
                for (const core::ScopeEvent& e : thread.events)
                {
                    // Depths count from 0, so an event at depth 2 needs 3 rows.
                    if (shown(e.scopeId, e.depth))
                        lane.depthCount = std::max(lane.depthCount, e.depth + 1);
                }
            }
            for (const core::GpuScope& pass : r->gpuScopes)
            {
                gpuSeen = true;
                gpuDepth = std::max(gpuDepth, 1u);
                (void)pass;
            }
        }
        // Appended after the thread lanes, so it stays last. Its thread field holds kGpuLane,
        // which serves as its key for folding.
        if (gpuSeen)
        {
            TimelineLane gpu;
            gpu.name = core::WideString("GPU");
            gpu.gpu = 1;
            gpu.thread = kGpuLane;
            gpu.depthCount = gpuDepth == 0 ? 1 : gpuDepth;
            m_lanes.PushBack(std::move(gpu));
        }

        // Scrolling is built into the lane positions: a scrolled lane has a y above the ruler's
        // lower edge, and drawing and hit tests have to exclude that part.
        f32 y = l.y + kRuler + kLaneGap - m_scrollY;
        for (TimelineLane& lane : m_lanes)
        {
            lane.folded = IsFolded(lane.thread) ? 1 : 0;
            // A folded lane keeps one row, and the loop below then places only scopes of depth 0.
            // depthCount itself stays at the full depth.
            const u32 rows = lane.folded != 0 ? 1 : lane.depthCount;
            lane.y = y;
            lane.height = static_cast<f32>(rows) * kRowHeight;
            y += static_cast<f32>(rows) * kRowHeight + kLaneGap;
        }

        for (u32 i = 0; i < m_lanes.Size(); ++i)
        {
            const u32 rows = m_lanes[i].folded != 0 ? 1 : m_lanes[i].depthCount;
            const bool isGpu = m_lanes[i].gpu != 0;
            const u32 thread = m_lanes[i].thread;
            for (u32 j = 0; j < rows; ++j)
            {
                // One run per row, kept across frames, so short scopes on both sides of a frame
                // edge can merge. Rows don't share a run, since its y belongs to one depth.
                Pending pending;
                for (const core::FrameRecord* r : core::FrameWalk(source, range.first, range.last))
                {
                    if (isGpu)
                    {
                        // GPU passes carry no depth: they all sit in row 0.
                        for (const core::GpuScope& pass : r->gpuScopes)
                        {
                            // An end before its start is raised to the start, which gives an empty
                            // scope instead of a negative width.
                            if (j == 0 && pass.scopeId < names)
                                AddSpan(pending, i, 0, pass.scopeId, 1, pass.start, std::max(pass.start, pass.end));
                        }
                    }
                    else
                    {
                        for (const core::ThreadEvents& entry : r->threads)
                        {
                            if (entry.threadIndex != thread)
                                continue;
                            for (const core::ScopeEvent& e : entry.events)
                            {
                                if (e.depth == j && shown(e.scopeId, e.depth))
                                    AddSpan(pending, i, j, e.scopeId, 0, e.start, std::max(e.start, e.end));
                            }
                        }
                    }
                }
                // Writes out the run still open when the row's last frame ends.
                FlushPending(pending);
            }
        }

        const u64 rate = source->TicksPerSecond();
        for (const core::FrameRecord* r : core::FrameWalk(source, range.first, range.last))
        {
            const f32 x0 = TicksToX(static_cast<f64>(r->start));
            const f32 x1 = TicksToX(static_cast<f64>(r->end));
            // Keeps frames that touch the visible stretch, including those that begin before it or
            // end after it.
            if (l.x <= x1 && x0 <= l.x + l.width)
                m_markers.PushBack(FrameMarker{r->number, x0, x1, paint::Ms(Duration(r->start, r->end), rate)});
        }
        // The spans may have moved under a pointer that stands still, as after a zoom, so the
        // hover is looked up again.
        if (m_pointerInside != 0)
            m_hoveredSpan = FindSpan(m_pointerPos);
    }

    // Returns the index of the span under a point, or -1. It doesn't rebuild, so callers do that
    // first; Rebuild uses it itself, and a call back from here would be circular.
    i32 ProfileTimeline::FindSpan(gui::Float2 p) const
    {
        // Spans scrolled up behind the ruler are hidden there and must not react to the pointer.
        if (p.y < LanesRect().y + kRuler)
            return -1;
        // Searches backwards because later spans are drawn on top.
        for (usize i = m_spans.Size(); i-- > 0;)
        {
            const TimelineSpan& s = m_spans[i];
            // One pixel of slack on either side makes thin spans easier to hit: a span 1 wide at x
            // = 200 answers from 199 to 202.
            if (s.x - 1.0f <= p.x && p.x <= s.x + std::max(1.0f, s.width) + 1.0f && s.y <= p.y && p.y < s.y + s.height)
                return static_cast<i32>(i);
        }
        return -1;
    }

    // The view returned here, like those of Spans and Markers, points into a member array and
    // lasts until the next rebuild.
    core::Span<const TimelineLane> ProfileTimeline::Lanes()
    {
        Rebuild();
        return m_lanes.AsSpan();
    }

    core::Span<const TimelineSpan> ProfileTimeline::Spans()
    {
        Rebuild();
        return m_spans.AsSpan();
    }

    core::Span<const FrameMarker> ProfileTimeline::Markers()
    {
        Rebuild();
        return m_markers.AsSpan();
    }

    // The pointer is null when nothing is hovered and otherwise refers into m_spans, so it must
    // not be kept across a rebuild.
    const TimelineSpan* ProfileTimeline::HoveredSpan()
    {
        Rebuild();
        return m_hoveredSpan >= 0 && static_cast<usize>(m_hoveredSpan) < m_spans.Size() ? &m_spans[static_cast<usize>(m_hoveredSpan)]
                                                                                        : nullptr;
    }

    const TimelineSpan* ProfileTimeline::SpanAt(gui::Float2 p)
    {
        Rebuild();
        const i32 i = FindSpan(p);
        return i >= 0 ? &m_spans[static_cast<usize>(i)] : nullptr;
    }

    // Gives the index of the lane at a height, or 0xFFFFFFFF for none. The gap below a lane
    // belongs to it, so there are no dead strips between lanes. The x position plays no part.
    u32 ProfileTimeline::LaneAt(gui::Float2 p)
    {
        Rebuild();
        for (u32 i = 0; i < m_lanes.Size(); ++i)
        {
            if (m_lanes[i].y <= p.y && p.y < m_lanes[i].y + m_lanes[i].height + kLaneGap)
                return i;
        }
        return 0xFFFFFFFFu;
    }

    // The height of the lanes without the ruler. Lanes of 3 rows and 1 row give 6 + (54 + 6) + (18
    // + 6) = 90.
    f32 ProfileTimeline::ContentHeight()
    {
        Rebuild();
        f32 h = kLaneGap;
        for (const TimelineLane& lane : m_lanes)
            h += lane.height + kLaneGap;
        return h;
    }

    bool ProfileTimeline::IsFolded(u32 key) const
    {
        for (u32 k : m_foldedLanes)
        {
            if (k == key)
                return true;
        }
        return false;
    }

    bool ProfileTimeline::IsChosen(const TimelineSpan& span) const
    {
        // A merged run stands for several scopes and keeps just the first one's id, so it never
        // counts as chosen.
        return span.merged == 0 && Model() != nullptr &&
               ProfilerViewModel::IsChosen(Model()->GetChosenScope(), span.scopeId, span.gpu);
    }

    // Looks up the span under the pointer again and asks for a new layout only when the answer
    // differs, so moving within one span costs no redraw.
    void ProfileTimeline::UpdateHover()
    {
        Rebuild();
        const i32 hovered = m_pointerInside != 0 ? FindSpan(m_pointerPos) : -1;
        if (hovered != m_hoveredSpan)
        {
            m_hoveredSpan = hovered;
            InvalidateLayout();
        }
    }

    // ---- view ----

    f64 ProfileTimeline::MinViewTicks() const
    {
        const core::ProfileSource* source = Source();
        if (source == nullptr)
            return 1.0;
        // The shortest view is one microsecond: 10 ticks at a rate of 10000000 per second. The
        // small floor keeps the length above zero when the rate is 0.
        return std::max(1e-9, static_cast<f64>(source->TicksPerSecond()) / 1000000.0);
    }

    // Shows the ticks from a to b with one percent of margin on each side: 2000 to 3000 becomes
    // 1990 to 3010. If b is too close to a, or before it, the view starts at a with the shortest
    // length allowed.
    void ProfileTimeline::SetView(f64 a, f64 b)
    {
        const f64 span = std::max(MinViewTicks(), b - a);
        const f64 margin = span * 0.01;
        m_viewStart = a - margin;
        m_viewEnd = a + span + margin;
        InvalidateLayout();
    }

    // Finds the ticks covered by the frame range. Returns false without frames, in which case
    // start and end keep what the caller put there.
    bool ProfileTimeline::FramesExtent(u64& start, u64& end) const
    {
        const core::ProfileSource* source = Source();
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        if (source == nullptr || range.none != 0 || range.first > range.last)
            return false;
        bool found = false;
        for (const core::FrameRecord* r : core::FrameWalk(source, range.first, range.last))
        {
            u64 e = r->end;
            // GPU passes may finish after the frame that holds them, so the extent reaches to
            // their end.
            for (const core::GpuScope& pass : r->gpuScopes)
                e = std::max(e, pass.end);
            start = found ? std::min(start, r->start) : r->start;
            end = found ? std::max(end, e) : e;
            found = true;
        }
        return found;
    }

    void ProfileTimeline::Fit()
    {
        m_scrollY = 0.0f;
        u64 start = 0, end = 0;
        if (FramesExtent(start, end))
        {
            SetView(static_cast<f64>(start), static_cast<f64>(end));
            return;
        }
        // With nothing to show, the view still needs a length other than zero, because TicksToX
        // divides by it.
        m_viewStart = 0.0;
        m_viewEnd = 1.0;
        InvalidateLayout();
    }

    // Gathers all scopes of one lane straight from the records. m_spans wouldn't do: it holds what
    // is visible at present, with short scopes merged and folded rows left out. Only the ticks,
    // scope, depth and GPU mark are filled in; lane and geometry are 0.
    core::Array<TimelineSpan> ProfileTimeline::CollectLaneSpans(const TimelineLane& lane) const
    {
        core::Array<TimelineSpan> out;
        const core::ProfileSource* source = Source();
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        if (source == nullptr || range.none != 0 || range.first > range.last)
            return out;
        const u32 names = source->ScopeNameCount();
        for (const core::FrameRecord* r : core::FrameWalk(source, range.first, range.last))
        {
            if (lane.gpu != 0)
            {
                for (const core::GpuScope& pass : r->gpuScopes)
                {
                    if (pass.scopeId < names)
                        out.PushBack(TimelineSpan{0, 0, pass.scopeId, 1, pass.start, pass.end, 0, 0, 0, 0, 0});
                }
            }
            else
            {
                for (const core::ThreadEvents& entry : r->threads)
                {
                    if (entry.threadIndex != lane.thread)
                        continue;
                    for (const core::ScopeEvent& e : entry.events)
                    {
                        if (e.scopeId < names && e.depth <= kMaxScopeDepth)
                            out.PushBack(TimelineSpan{0, e.depth, e.scopeId, 0, e.start, e.end, 0, 0, 0, 0, 0});
                    }
                }
            }
        }
        return out;
    }

    // Fits the view to one lane's first start and last end. An empty lane leaves the view alone,
    // and the vertical scroll isn't touched in either case.
    void ProfileTimeline::FitLane(const TimelineLane& lane)
    {
        const core::Array<TimelineSpan> spans = CollectLaneSpans(lane);
        if (spans.IsEmpty())
            return;
        u64 start = spans[0].startTicks, end = spans[0].endTicks;
        for (const TimelineSpan& s : spans)
        {
            start = std::min(start, s.startTicks);
            end = std::max(end, s.endTicks);
        }
        SetView(static_cast<f64>(start), static_cast<f64>(end));
    }

    // Zooms by a factor, above 1 to zoom in, and keeps the tick under x in place. With a view of 0
    // to 1000 and x a quarter of the way across, tick 250 is under it; factor 2 gives a length of
    // 500 and a view of 125 to 625, where 250 is again a quarter in.
    void ProfileTimeline::ZoomAt(f32 x, f32 factor)
    {
        // Also turns away NaN; zero would divide the view's length by nothing.
        if (!(factor > 0.0f))
            return;
        const gui::Rect l = LanesRect();
        const f64 t = XToTicks(x);
        const f64 span = std::max(MinViewTicks(), (m_viewEnd - m_viewStart) / static_cast<f64>(factor));
        m_viewStart = t - static_cast<f64>((x - l.x) / std::max(1.0f, l.width)) * span;
        m_viewEnd = m_viewStart + span;
        InvalidateLayout();
    }

    // Moves the content along with the pointer. With 1000 ticks across 400 pixels, dragging 40 to
    // the right moves the view back by 100 ticks. Scrolling takes the negated dy for the same
    // reason.
    void ProfileTimeline::Pan(f32 dx, f32 dy)
    {
        const gui::Rect l = LanesRect();
        const f64 shift = static_cast<f64>(dx / std::max(1.0f, l.width)) * (m_viewEnd - m_viewStart);
        m_viewStart -= shift;
        m_viewEnd -= shift;
        ScrollBy(-dy);
        InvalidateLayout();
    }

    void ProfileTimeline::ScrollBy(f32 delta)
    {
        const gui::Rect l = LanesRect();
        // Lanes can scroll until the last one meets the lower edge: content 300 high in a widget
        // of 236 leaves 200 below the ruler, so the limit is 100. Content that fits has a limit of
        // 0.
        const f32 limit = std::max(0.0f, ContentHeight() - (l.height - kRuler));
        const f32 s = m_scrollY + delta;
        // The negated test sends NaN to 0 as well.
        m_scrollY = !(s >= 0.0f) ? 0.0f : (s > limit ? limit : s);
        InvalidateLayout();
    }

    void ProfileTimeline::SetFolded(u32 key, bool folded)
    {
        const bool present = IsFolded(key);
        // A key is added only when absent, so the list has no duplicates and removing the first
        // match is enough.
        if (folded && !present)
            m_foldedLanes.PushBack(key);
        else if (!folded && present)
        {
            for (usize i = 0; i < m_foldedLanes.Size(); ++i)
            {
                if (m_foldedLanes[i] == key)
                {
                    m_foldedLanes.RemoveAt(i);
                    break;
                }
            }
        }
        // Folding isn't part of the key Rebuild compares, so the layout must be marked out of date
        // by hand.
        m_stale = 1;
        InvalidateLayout();
    }

    // Starts a press. The press position decides between click and drag and marks where a
    // selection begins; the last position is the base for the next pan step.
    void ProfileTimeline::BeginPress(u8 state, gui::Float2 p)
    {
        m_pressState = state;
        m_pressPos = p;
        m_lastPos = p;
    }

    // ---- notifications and input ----

    void ProfileTimeline::OnDataChanged()
    {
        // The view is left as it is, so new data doesn't move what the user is looking at.
        m_stale = 1;
        InvalidateLayout();
    }

    void ProfileTimeline::OnFrameRangeChanged()
    {
        // Needed besides Fit, because two frame ranges can lead to the same view and Rebuild would
        // then see no change.
        m_stale = 1;
        Fit();
    }

    // Choices affect colours and outlines, which DrawContent works out as it draws, so no rebuild
    // is needed.
    void ProfileTimeline::OnSelectionChanged() { InvalidateLayout(); }

    // Button 2 pans at once. Button 0 acts directly in the name column and on a double click in
    // the lanes; elsewhere it only records a press, and OnMouseMove and OnMouseUp decide whether
    // that becomes a click, a pan or a time selection.
    void ProfileTimeline::OnMouseDown(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        const gui::Float2 p = ScreenToLocal(pointer->position);
        if (pointer->button == 2)
        {
            event->handled = true;
            BeginPress(kPressPanning, p);
            return;
        }
        if (pointer->button != 0)
            return;
        event->handled = true;
        const gui::Rect l = LanesRect();
        if (p.x < l.x)
        {
            // The corner beside the ruler is the Fit button. It is tested before the lanes, since
            // a scrolled lane may lie behind it.
            if (p.y < l.y + kRuler)
            {
                Fit();
                return;
            }
            const u32 i = LaneAt(p);
            if (i == 0xFFFFFFFFu)
                return;
            if (pointer->clickCount == 2)
            {
                // A copy, so that FitLane doesn't depend on an element of an array that a rebuild
                // clears.
                const TimelineLane lane = m_lanes[i];
                FitLane(lane);
            }
            else if (p.x < l.x - kNameColumn + 18.0f)
                SetFolded(m_lanes[i].thread, m_lanes[i].folded == 0);
            return;
        }
        // A double click on the ruler is treated like a single press. One in the lanes falls
        // through to the zoom below and starts no press, so its release chooses nothing.
        if (p.y < l.y + kRuler || pointer->clickCount != 2)
        {
            BeginPress(p.y < l.y + kRuler ? kPressRuler : kPressLanes, p);
            return;
        }
        // On a merged run this zooms to the whole run, which spreads its scopes out.
        if (const TimelineSpan* s = SpanAt(p))
            SetView(static_cast<f64>(s->startTicks), static_cast<f64>(s->endTicks));
        else
            Fit();
    }

    void ProfileTimeline::OnMouseMove(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        const gui::Float2 p = ScreenToLocal(pointer->position);
        m_pointerPos = p;
        m_pointerInside = 1;
        // Movement under 3 pixels on both axes still counts as a click, so a slightly shaky hand
        // can choose a scope.
        const bool moved = std::fabs(p.x - m_pressPos.x) >= 3.0f || std::fabs(p.y - m_pressPos.y) >= 3.0f;
        if (moved)
        {
            // The change to a drag is one way: returning to the press position doesn't make it a
            // click again. The move that crosses the threshold already pans or selects.
            if (m_pressState == kPressLanes)
                m_pressState = kPressPanning;
            else if (m_pressState == kPressRuler)
                m_pressState = kPressSelecting;
        }
        if (m_pressState == kPressPanning)
        {
            Pan(p.x - m_lastPos.x, p.y - m_lastPos.y);
            m_lastPos = p;
        }
        else if (m_pressState == kPressSelecting && Model() != nullptr)
        {
            // The ends are passed in drag order, the press first. The position is converted to
            // ticks on each move, so the range follows the pointer.
            Model()->SetTimeRange(TicksFromDouble(XToTicks(m_pressPos.x)), TicksFromDouble(XToTicks(p.x)));
        }
        UpdateHover();
    }

    // Completes a click. A press that became a drag has another state by now and only gets reset.
    void ProfileTimeline::OnMouseUp(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        if (pointer->button == 0 && m_pressState == kPressLanes && Model() != nullptr)
        {
            // Uses the press position, because that is the span the user aimed at; the pointer may
            // have moved a little since.
            const TimelineSpan* s = SpanAt(m_pressPos);
            if (s == nullptr)
                Model()->ClearChosenScope();
            else if (s->merged == 0)
            {
                // s points into m_spans, so its values are copied before the model is called.
                const u32 scopeId = s->scopeId;
                const u8 gpu = s->gpu;
                Model()->SetChosenScope(scopeId, gpu);
            }
        }
        else if (pointer->button == 0 && m_pressState == kPressRuler && Model() != nullptr)
            Model()->ClearTimeRange();
        // Releasing button 0 ends any press; releasing button 2 ends only a pan.
        if (pointer->button == 0 || (pointer->button == 2 && m_pressState == kPressPanning))
            m_pressState = kPressNone;
    }

    void ProfileTimeline::OnWheel(gui::GuiEvent* event)
    {
        const gui::WheelEvent* wheel = static_cast<const gui::WheelEvent*>(event);
        event->handled = true;
        if ((wheel->modifiers & 1) != 0)
        {
            const f32 d = wheel->delta.y != 0.0f ? wheel->delta.y : wheel->delta.x;
            // One wheel unit scrolls three rows, 54 pixels; a positive delta moves towards the
            // first lane.
            ScrollBy(-d * kRowHeight * 3.0f);
            return;
        }
        if (wheel->delta.y == 0.0f)
            return;
        // A power makes steps cancel out: one unit up zooms by 1.25, one down by 0.8, and two up
        // by 1.5625. The zoom is centred on the pointer.
        ZoomAt(ScreenToLocal(wheel->position).x, std::pow(1.25f, wheel->delta.y));
    }

    void ProfileTimeline::OnMouseLeave(gui::GuiEvent* event)
    {
        ProfilerWidget::OnMouseLeave(event);
        m_pointerInside = 0;
        UpdateHover();
    }

    // Drops the press without choosing anything. A time range already selected by the drag stays.
    void ProfileTimeline::OnPointerCancel(gui::GuiEvent*) { m_pressState = kPressNone; }

    u8 ProfileTimeline::GetCursor()
    {
        if (m_pressState == kPressPanning)
            return 6;
        return ProfilerWidget::GetCursor();
    }

    // The text is held in a member because the returned view refers to it; it lasts until the next
    // call.
    core::StringView ProfileTimeline::GetTooltip()
    {
        m_tooltipText = core::WideString();
        const TimelineSpan* s = HoveredSpan();
        const core::ProfileSource* source = Source();
        if (s == nullptr || source == nullptr)
            return ProfilerWidget::GetTooltip();
        const f32 ms = paint::Ms(Duration(s->startTicks, s->endTicks), source->TicksPerSecond());
        const core::WideString figure = FormatFixed(ms, 3, core::DefaultAllocator());
        // For a merged run the figure spans from the first scope's start to the latest end, gaps
        // included.
        if (s->merged != 0)
            m_tooltipText = core::WideString::Format("{} scopes too short to draw, {} ms in all: zoom in", s->merged, figure);
        else
            m_tooltipText = core::WideString::Format("{}  {} ms", source->ScopeName(s->scopeId), figure);
        return m_tooltipText.View();
    }

    // ---- drawing ----

    void ProfileTimeline::DrawTicks(gui::GuiCanvas* canvas, const gui::Rect& l, const core::Color& label)
    {
        u64 originTicks = 0, endTicks = 0;
        if (Source() == nullptr || !FramesExtent(originTicks, endTicks))
            return;
        // Tick labels count from the start of the frame range, so its first frame begins at 0 ms.
        const f64 origin = static_cast<f64>(originTicks);
        // A rate of 0 counts as 1 here as everywhere else.
        const u64 rate = Source()->TicksPerSecond();
        const f64 f = rate == 0 ? 1.0 : static_cast<f64>(rate);
        // The step is the time covered by 72 pixels, the width of a label, rounded up so that
        // labels don't collide. For 100 ms across 720 pixels that is 10 ms.
        const f32 step = NiceStep(static_cast<f32>((m_viewEnd - m_viewStart) / f * 1000.0 / std::max(1.0f, l.width) * 72.0));
        const core::Color tick = PartColor("tick", label);
        const f64 tpm = f / 1000.0;
        const f64 a = (m_viewStart - origin) / tpm;
        const f64 b = (m_viewEnd - origin) / tpm;
        // The number of the tick nearest the left edge, rounded towards zero.
        const f64 first = std::trunc(a / static_cast<f64>(step));
        // Checked before it becomes an integer: a view far from the frames draws no ticks.
        if (!(std::fabs(first) < 9.0e15) || !std::isfinite(b))
            return;
        // Starting one tick earlier lets a label whose tick is just outside still show its tail.
        // It also corrects the rounding for negative times: at -25 ms with a step of 10, trunc
        // gives -2, and -3 starts at -30.
        i64 k = static_cast<i64>(first) - 1;
        for (i32 drawn = 0; static_cast<f64>(k) * static_cast<f64>(step) <= b && drawn < kMaxTicks; ++drawn, ++k)
        {
            // Computed from the tick's number rather than by adding steps, so rounding errors
            // don't pile up along the ruler.
            const f64 v = static_cast<f64>(k) * static_cast<f64>(step);
            const f32 x = TicksToX(v * tpm + origin);
            canvas->FillRect({std::floor(x), l.y + 10.0f, 1.0f, 10.0f}, tick);
            const core::WideString text = core::WideString::Format("{} ms", StepDecimals(static_cast<f32>(v), step));
            DrawText(canvas, text.View(), {x + 3.0f, l.y, 72.0f, 12.0f}, label, 3);
        }
    }

    // Draws from back to front: lanes, frame edges, the chosen time range, the ruler, then the
    // name column. Each layer sets and removes its own clip, so pushes and pops must stay paired.
    // The layout is brought up to date first, and hovered points into it, so nothing in between
    // may cause a rebuild.
    void ProfileTimeline::DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r)
    {
        ProfilerWidget::DrawContent(canvas, r);
        Rebuild();
        const gui::Rect c = GetContentRect();
        const gui::Rect l = LanesRect();
        const core::ProfileSource* source = Source();
        const core::Color separator = PartColor("separator", {0.5f, 0.5f, 0.5f, 0.25f});
        const core::Color frameEdge = PartColor("frame-edge", {0.6f, 0.6f, 0.6f, 0.8f});
        const core::Color rulerText = PartTextColor("ruler");
        const core::Color barText = PartTextColor("bar");
        const core::Color hoverColor = PartColor("hover", {1.0f, 1.0f, 1.0f, 0.7f});
        const core::Color chosenColor = PartColor("chosen", {1.0f, 1.0f, 1.0f, 1.0f});
        const core::Color hatch = PartColor("hatch", {0.55f, 0.57f, 0.62f, 0.35f});
        const core::Color activity = PartColor("activity", {0.44f, 0.53f, 0.72f, 0.4f});
        const bool chosenActive = Model() != nullptr && Model()->GetChosenScope().set != 0;
        const TimelineSpan* hovered = HoveredSpan();
        const u64 rate = source != nullptr ? source->TicksPerSecond() : 1;
        core::Allocator* allocator = core::DefaultAllocator();

        // Lanes and spans.
        canvas->PushClip({l.x, l.y + kRuler, l.width, std::max(0.0f, l.height - kRuler)});
        for (const TimelineLane& lane : m_lanes)
            canvas->FillRect({l.x, lane.y + lane.height + 3.0f, l.width, 1.0f}, separator);
        for (const TimelineSpan& s : m_spans)
        {
            const gui::Rect rect{s.x, s.y, s.width, s.height};
            // The index fits because lanes and spans come from the same rebuild.
            const TimelineLane& lane = m_lanes[s.lane];
            if (s.merged != 0)
            {
                DrawHatch(canvas, rect, hatch);
                if (rect.width > 28.0f)
                    DrawText(canvas, core::WideString::Format("\xC3\x97{}", s.merged).View(), rect, barText, 1);
                continue;
            }
            const core::StringView name = source != nullptr ? source->ScopeName(s.scopeId) : core::StringView();
            const bool chosen = IsChosen(s);
            // A folded lane shows only that something ran, in one colour; an open lane colours its
            // spans by scope name.
            core::Color color = lane.folded != 0 ? activity : HueColor(name);
            // When a scope is chosen, the other spans fade so that it stands out.
            if (chosenActive && !chosen)
                color.a *= 0.45f;
            canvas->FillRect(rect, color);
            // The chosen outline takes precedence over hover. Hovering outlines all visible spans
            // of the same scope, not just the one under the pointer.
            if (chosen)
                canvas->StrokeRect(rect, chosenColor, 1.0f);
            else if (hovered != nullptr && hovered->merged == 0 && hovered->scopeId == s.scopeId && hovered->gpu == s.gpu)
                canvas->StrokeRect(rect, hoverColor, 1.0f);
            if (lane.folded == 0 && rect.width > 24.0f)
            {
                const core::WideString text = core::WideString::Format(
                    "{}  {} ms", name, FormatFixed(paint::Ms(Duration(s.startTicks, s.endTicks), rate), 2, allocator));
                const core::Color labelColor = chosenActive && !chosen ? paint::WithAlpha(barText, 0.6f) : barText;
                const gui::Rect inner{rect.x + 4.0f, rect.y, rect.width - 8.0f, rect.height};
                // The name with its time is used when it fits within the 4 pixel insets; otherwise
                // the name stands alone.
                if (rect.width > MeasureText(text.View()) + 8.0f)
                    DrawText(canvas, text.View(), inner, labelColor, 1);
                else
                    DrawText(canvas, name, inner, labelColor, 1);
            }
        }
        canvas->PopClip();

        // Frame edges.
        canvas->PushClip({l.x, l.y + 20.0f, l.width, std::max(0.0f, l.height - 20.0f)});
        // Marks where frames start. The line begins 20 pixels down, so it also separates the frame
        // titles in the ruler.
        for (const FrameMarker& m : m_markers)
            canvas->FillRect({std::floor(m.x0), l.y + 20.0f, 1.0f, l.height - 20.0f}, frameEdge);
        canvas->PopClip();

        // The chosen time range.
        const TimeRange time = Model() != nullptr ? Model()->GetTimeRange() : TimeRange{};
        canvas->PushClip(l);
        f32 x0 = 0.0f, x1 = 0.0f;
        // x0 and x1 are declared outside this block because the ruler uses them again for the
        // range's heading.
        if (time.set != 0)
        {
            x0 = TicksToX(static_cast<f64>(time.start));
            x1 = TicksToX(static_cast<f64>(time.end));
            canvas->FillRect({x0, l.y, x1 - x0, l.height}, PartColor("span", {0.18f, 0.43f, 0.87f, 0.12f}));
            const core::Color edge = PartColor("span-edge", {0.18f, 0.43f, 0.87f, 1.0f});
            canvas->FillRect({std::floor(x0), l.y, 1.0f, l.height}, edge);
            canvas->FillRect({std::floor(x1), l.y, 1.0f, l.height}, edge);
        }
        canvas->PopClip();

        // Ruler.
        canvas->FillRect({l.x, l.y, l.width, kRuler}, PartColor("ruler", {0.0f, 0.0f, 0.0f, 0.15f}));
        canvas->PushClip({l.x, l.y, l.width, kRuler});
        DrawTicks(canvas, l, rulerText);
        if (time.set != 0 && source != nullptr)
        {
            canvas->FillRect({x0, l.y, x1 - x0, 20.0f}, PartColor("span-head", {0.18f, 0.43f, 0.87f, 0.35f}));
            const core::WideString text =
                core::WideString::Format("{} ms", FormatFixed(paint::Ms(time.end - time.start, rate), 2, allocator));
            // At least as wide as its text, so a very narrow range still has a readable figure.
            DrawText(canvas, text.View(), {x0, l.y, std::max(MeasureText(text.View()) + 8.0f, x1 - x0), 20.0f},
                     PartTextColor("span-head"), 1);
        }
        if (source != nullptr)
        {
            const core::Color frameText = PartTextColor("frame");
            for (const FrameMarker& m : m_markers)
            {
                const f32 d = m.x1 - m.x0;
                // Frames narrower than 30 pixels get no title; above 150 pixels there is room for
                // the duration as well as the number.
                if (!(d >= 30.0f))
                    continue;
                const core::WideString text = d > 150.0f ? core::WideString::Format("Frame {}  {} ms", m.frame,
                                                                                    FormatFixed(m.ms, 2, allocator))
                                                         : core::WideString::Format("{}", m.frame);
                // Holds the title at the left edge while its frame is partly scrolled out. With
                // lanes at x = 128 and a frame from -200 to 400, the text starts at 131 and has
                // 266 pixels.
                const f32 left = std::max(l.x, m.x0) + 3.0f;
                DrawText(canvas, text.View(), {left, l.y + 20.0f, std::min(l.x + l.width, m.x1) - left - 3.0f, 16.0f},
                         frameText, 3);
            }
        }
        canvas->PopClip();

        // Name column.
        const f32 w = l.x - c.x;
        canvas->FillRect({c.x, c.y, w, c.height}, PartColor("header", {0.0f, 0.0f, 0.0f, 0.1f}));
        canvas->FillRect({l.x - 1.0f, c.y, 1.0f, c.height}, separator);
        DrawText(canvas, "Fit", {c.x, c.y, w, kRuler}, PartTextColor("fit"), 1);
        canvas->FillRect({c.x, l.y + kRuler - 1.0f, w, 1.0f}, separator);

        // Lane names.
        canvas->PushClip({c.x, l.y + kRuler, w, std::max(0.0f, c.height - kRuler)});
        const core::Color fold = PartColor("fold", rulerText);
        const core::Color laneName = PartTextColor("lane-name");
        const core::Color gpuName = PartTextColor("gpu-name");
        // The arrow sits in the first 18 pixels, the area OnMouseDown takes as the fold button
        // when the column has its full width. The two must be changed together.
        for (const TimelineLane& lane : m_lanes)
        {
            paint::DrawFoldArrow(canvas, {c.x + 9.0f, lane.y + 9.0f}, lane.folded != 0, fold);
            DrawText(canvas, lane.name.View(), {c.x + 18.0f, lane.y, w - 22.0f, 18.0f}, lane.gpu != 0 ? gpuName : laneName, 3);
        }
        canvas->PopClip();
    }

    // Lists the part names that DrawContent and DrawTicks look colours up by, after those of the
    // base class. A part added to the drawing must be added here too. The names are string
    // literals, so the views in out stay valid.
    void ProfileTimeline::ListParts(core::Array<core::StringView>* out)
    {
        ProfilerWidget::ListParts(out);
        for (const char* part : {"separator", "frame-edge", "ruler", "tick", "frame", "header", "fit", "fold", "lane-name",
                                 "gpu-name", "bar", "hover", "chosen", "hatch", "activity", "span", "span-edge", "span-head"})
            out->PushBack(part);
    }
} // namespace profiler
