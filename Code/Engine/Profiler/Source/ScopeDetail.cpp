// The scope detail: a ScopeTree over the chosen frames gives the figures, callers and children;
// the histogram walks every held frame.

#include "ProfilerGui/ScopeDetail.h"

#include "Core/Containers/Sort.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "PanelPaint.h"

#include <algorithm>
#include <cmath>

namespace profiler
{
    namespace
    {
        constexpr u32 kBins = 24;
    } // namespace

    // The full span of frames the source holds now, or the default range when there is no source
    // or it has no frames. BuildHistogram walks this span instead of the chosen range.
    FrameRange HeldFrames(const core::ProfileSource* source)
    {
        if (source == nullptr || !source->HasFrames())
            return FrameRange{};
        return FrameRange{source->FirstFrameNumber(), source->LastFrameNumber(), 0};
    }

    void ScopeDetail::DescribeType(core::TypeBuilder<ScopeDetail>& type)
    {
        type.Base<ProfilerWidget>().Creator(core::CreatorOf<ScopeDetail>());
    }

    ScopeDetail::ScopeDetail()
    {
        SetTag("scopedetail");
        SetFocusable(false);
    }

    ScopeDetail::~ScopeDetail() = default;

    // Only sets the flag; the work waits until CurrentSummary is next called, so several
    // notifications in a row cost one rebuild.
    void ScopeDetail::MarkStale()
    {
        m_stale = 1;
        InvalidateLayout();
    }

    void ScopeDetail::OnDataChanged() { MarkStale(); }
    void ScopeDetail::OnFrameRangeChanged() { MarkStale(); }
    void ScopeDetail::OnSelectionChanged() { MarkStale(); }

    // The reference points at the cached member, and a later call that finds the summary stale
    // overwrites its contents.
    const ScopeDetailSummary& ScopeDetail::CurrentSummary()
    {
        Refresh();
        return m_summary;
    }

    // Adds ticks to the entry for a scope, or appends one. Refresh calls this for every node that
    // matches the chosen scope, so a child reached through several call paths ends up as one entry
    // with the summed time.
    void ScopeDetail::MergeChild(core::StringView name, u32 scopeId, u64 ticks, bool isSelf)
    {
        for (ScopeDetailChild& child : m_summary.children)
        {
            // Self time has a single entry whatever its id. Comparing isSelf first keeps it apart
            // from a real child whose scope id is also 0.
            if ((child.isSelf != 0) == isSelf && (isSelf || child.scopeId == scopeId))
            {
                child.ticks += ticks;
                return;
            }
        }
        m_summary.children.PushBack(ScopeDetailChild{core::WideString(name), scopeId, ticks, static_cast<u8>(isSelf ? 1 : 0)});
    }

    void ScopeDetail::Refresh()
    {
        if (m_stale == 0)
            return;
        // The flag is cleared before the early returns below, so an empty summary is cached as
        // well and is not worked out again until the next change.
        m_stale = 0;
        m_summary = ScopeDetailSummary();
        const core::ProfileSource* source = Source();
        const ChosenScope key = Model() != nullptr ? Model()->GetChosenScope() : ChosenScope{};
        // A non-null source can only come through the model, so past this check Model() is
        // non-null.
        if (source == nullptr || key.set == 0)
            return;
        ScopeTree tree;
        tree.Build(source, Model()->GetFrameRange(), Model()->GetTimeRange());
        // Lane roots already listed in the summary, by node index, so a lane with several matching
        // nodes is named once.
        core::Array<u32> named;
        for (usize i = 0; i < tree.nodes.Size(); ++i)
        {
            const ScopeNode& n = tree.nodes[i];
            // The same scope can occur at many places in the tree, so the loop goes on after a
            // match and sums them. Root nodes stand for lanes, not scopes, and nodes without calls
            // add nothing. The gpu flag is part of the identity: an equal id on the other side is
            // a different scope.
            if (n.root != 0 || n.scopeId != key.scopeId || n.gpu != key.gpu || n.calls == 0)
                continue;
            m_summary.found = 1;
            m_summary.calls += n.calls;
            m_summary.totalTicks += n.totalTicks;
            m_summary.maxTicks = std::max(m_summary.maxTicks, n.maxTicks);
            const u32 lane = tree.LaneRootOf(static_cast<u32>(i));
            bool seen = false;
            for (u32 r : named)
                seen = seen || r == lane;
            if (!seen)
            {
                named.PushBack(lane);
                if (!m_summary.lanes.IsEmpty())
                    m_summary.lanes.Append(", ");
                m_summary.lanes.Append(tree.nodes[lane].name.View());
            }
            // Relies on every node that is not a root having a valid parent index; roots were
            // skipped above.
            const ScopeNode& parent = tree.nodes[static_cast<usize>(n.parent)];
            // A parent that is a root means the scope was not nested in another one, so the lane
            // itself is named as the caller. Otherwise the text pairs the calling scope with its
            // lane.
            core::WideString caller = parent.root != 0
                                          ? core::WideString::Format("The top of {}", parent.name)
                                          : core::WideString::Format("{} ({})", source->ScopeName(parent.scopeId),
                                                                     tree.nodes[lane].name);
            bool listed = false;
            // Callers are compared by their finished text, so two paths through the same caller
            // name in the same lane give one line, while the same caller in two lanes gives two.
            for (const core::WideString& c : m_summary.callers)
                listed = listed || c.View() == caller.View();
            if (!listed)
                m_summary.callers.PushBack(std::move(caller));
            for (u32 c : n.children)
                MergeChild(source->ScopeName(tree.nodes[c].scopeId), tree.nodes[c].scopeId, tree.nodes[c].totalTicks, false);
            MergeChild("Self", 0, n.selfTicks, true);
        }
        if (m_summary.found == 0)
            return;
        // Children come first, longest first, and the self entry is last however large it is. With
        // children of 5 and 9 ticks and a self time of 20, the order is 9, 5, self. The sort is
        // stable, so equal times keep the order in which they were merged.
        core::StableSort(m_summary.children, [](const ScopeDetailChild& a, const ScopeDetailChild& b) {
            if (a.isSelf != b.isSelf)
                return a.isSelf == 0;
            return a.ticks > b.ticks;
        });
        BuildHistogram(source, key);
    }

    // Collects the duration of each call of the scope over the held frames, then spreads them over
    // equal bins between the shortest and the longest. Two passes are needed because the bin width
    // is known only once both extremes are. The chosen frame range does not filter the calls, it
    // only decides which bins are lit, and the chosen time range plays no part.
    void ScopeDetail::BuildHistogram(const core::ProfileSource* source, const ChosenScope& key)
    {
        struct Call
        {
            u64 duration;
            bool inRange;
        };
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        const FrameRange held = HeldFrames(source);
        core::Array<Call> calls;
        if (held.none == 0 && held.first <= held.last)
        {
            for (const core::FrameRecord* r : core::FrameWalk(source, held.first, held.last))
            {
                ++m_summary.framesSeen;
                // With no frame range chosen, no call is in range and no bin is lit.
                const bool inRange = range.none == 0 && range.first <= r->number && r->number <= range.last;
                if (key.gpu != 0)
                {
                    for (const core::GpuScope& pass : r->gpuScopes)
                    {
                        // The ticks are unsigned, so an end that is not after its start is counted
                        // as 0; a plain subtraction would wrap to a huge duration and stretch the
                        // whole scale.
                        if (pass.scopeId == key.scopeId)
                            calls.PushBack(Call{pass.end > pass.start ? pass.end - pass.start : 0, inRange});
                    }
                }
                else
                {
                    for (const core::ThreadEvents& thread : r->threads)
                    {
                        for (const core::ScopeEvent& e : thread.events)
                        {
                            if (e.scopeId == key.scopeId)
                                calls.PushBack(Call{e.end > e.start ? e.end - e.start : 0, inRange});
                        }
                    }
                }
            }
        }
        // The bins are sized before the empty check, so a scope without recorded calls still has a
        // full set of zero bins.
        m_summary.histogram.Resize(kBins, 0u);
        m_summary.histogramLit.Resize(kBins, static_cast<u8>(0));
        m_summary.histogramCalls = calls.Size();
        if (calls.IsEmpty())
            return;
        u64 shortest = calls[0].duration, longest = calls[0].duration;
        for (const Call& c : calls)
        {
            shortest = std::min(shortest, c.duration);
            longest = std::max(longest, c.duration);
        }
        m_summary.shortestTicks = shortest;
        m_summary.longestTicks = longest;
        // When all durations are equal the width would be 0; using 1 avoids the division by zero
        // and puts every call in bin 0.
        const f64 w = longest == shortest ? 1.0 : static_cast<f64>(longest - shortest);
        for (const Call& c : calls)
        {
            // With durations from 100 to 580, w is 480: a call of 220 gives 120 / 480 * 24 = 6 and
            // lands in bin 6. The longest call gives exactly 24, one past the end, so it is
            // clamped to bin 23.
            const f64 at = std::floor(static_cast<f64>(c.duration - shortest) / w * static_cast<f64>(kBins));
            const u32 bin = at >= static_cast<f64>(kBins - 1) ? kBins - 1 : static_cast<u32>(at);
            m_summary.histogram[bin] += 1;
            // One call from the chosen frames is enough to light the bin, even if its other calls
            // lie outside them.
            if (c.inRange)
                m_summary.histogramLit[bin] = 1;
        }
    }

    // Draws from top to bottom with v as the running vertical position; each block advances it by
    // its own height, so a changed row height moves everything below it. The summary is refreshed
    // here if it is stale.
    void ScopeDetail::DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r)
    {
        ProfilerWidget::DrawContent(canvas, r);
        const ScopeDetailSummary& s = CurrentSummary();
        const core::ProfileSource* source = Source();
        const core::Color note = PartTextColor("note");
        const core::Color heading = PartTextColor("heading");
        const core::Color text = GetTextColor();
        const gui::Rect c = GetContentRect();
        const f32 x = c.x, w = c.width;
        auto row = [&](f32 v, f32 h) { return gui::Rect{x, v, w, h}; };
        // Every way out of this method after this point has to pop the clip, as the early return
        // below does.
        canvas->PushClip(c);
        f32 v = c.y;
        if (s.found == 0 || source == nullptr)
        {
            DrawText(canvas, "Choose a scope on the timeline or in the table", row(v, 18.0f), note, 3);
            canvas->PopClip();
            return;
        }
        const u64 rate = source->TicksPerSecond();
        core::Allocator* allocator = core::DefaultAllocator();
        const ChosenScope key = Model()->GetChosenScope();
        const core::StringView name = source->ScopeName(key.scopeId);
        paint::FillRoundedRect(canvas, {x, v + 6.0f, 10.0f, 10.0f}, 2.0f, HueColor(name));
        DrawText(canvas, name, {x + 16.0f, v, w - 16.0f, 22.0f}, PartTextColor("title"), 3);
        v += 24.0f;

        const f32 total = paint::Ms(s.totalTicks, rate);
        // The mean comes from the unrounded total in milliseconds, so it can differ slightly from
        // dividing the printed figures.
        const f32 mean = s.calls == 0 ? 0.0f : total / static_cast<f32>(s.calls);
        const core::WideString line = core::WideString::Format(
            "{} {} on {}   total {}   mean {}   max {} ms", s.calls, s.calls == 1 ? "call" : "calls", s.lanes,
            FormatFixed(total, 2, allocator), FormatFixed(mean, 2, allocator),
            FormatFixed(paint::Ms(s.maxTicks, rate), 2, allocator));
        DrawText(canvas, line.View(), row(v, 18.0f), note, 3);
        v += 26.0f;

        DrawText(canvas, "Called from", row(v, 18.0f), heading, 3);
        v += 18.0f;
        for (const core::WideString& caller : s.callers)
        {
            DrawText(canvas, caller.View(), row(v, 18.0f), note, 3);
            v += 18.0f;
        }
        v += 8.0f;

        if (!s.children.IsEmpty())
        {
            DrawText(canvas, "Children", row(v, 18.0f), heading, 3);
            v += 18.0f;
            const core::Color track = PartColor("track", {0.0f, 0.0f, 0.0f, 0.18f});
            for (const ScopeDetailChild& child : s.children)
            {
                // The share is relative to the scope's own total, not to the frame: a child with
                // 30 of 120 ticks shows 25% and fills a quarter of the track.
                const f32 share =
                    s.totalTicks == 0 ? 0.0f : static_cast<f32>(child.ticks) / static_cast<f32>(s.totalTicks);
                const core::Color color = child.isSelf != 0 ? PartColor("self", {0.6f, 0.6f, 0.6f, 1.0f}) : HueColor(child.name.View());
                paint::FillRoundedRect(canvas, {x, v + 4.0f, 10.0f, 10.0f}, 2.0f, color);
                DrawText(canvas, child.name.View(), {x + 16.0f, v, w * 0.55f, 18.0f}, text, 3);
                const core::WideString figures = core::WideString::Format(
                    "{} ms  {}%", FormatFixed(paint::Ms(child.ticks, rate), 2, allocator), FormatFixed(share * 100.0f, 0, allocator));
                DrawText(canvas, figures.View(), row(v, 18.0f), note, 4);
                v += 18.0f;
                paint::FillRoundedRect(canvas, {x, v, w, 5.0f}, 2.5f, track);
                // A child with a tiny share still gets a bar 2 units wide, so it stays visible.
                paint::FillRoundedRect(canvas, {x, v, std::max(2.0f, share * w), 5.0f}, 2.5f, color);
                v += 8.0f;
            }
            v += 6.0f;
        }

        const core::WideString durations =
            core::WideString::Format("Durations over {} frames ({} calls)", s.framesSeen, s.histogramCalls);
        DrawText(canvas, durations.View(), row(v, 18.0f), heading, 3);
        v += 20.0f;
        canvas->FillRect(row(v, 56.0f), PartColor("plot", {0.0f, 0.0f, 0.0f, 0.18f}));
        // Starting at 1 keeps the division below valid when every bin is empty.
        u32 most = 1;
        for (u32 k : s.histogram)
            most = std::max(most, k);
        const f32 bw = w / static_cast<f32>(kBins);
        const core::Color bar = PartColor("bar", {0.44f, 0.53f, 0.72f, 1.0f});
        const core::Color lit = PartColor("lit", {0.18f, 0.43f, 0.87f, 1.0f});
        for (usize i = 0; i < s.histogram.Size(); ++i)
        {
            const u32 k = s.histogram[i];
            if (k == 0)
                continue;
            // The fullest bin reaches 52 + 2 = 54 of the 56 units of the plot, and a non-empty bin
            // is at least 2 high. With most at 4, a bin of 1 gets 13 + 2 = 15.
            const f32 hb = static_cast<f32>(k) / static_cast<f32>(most) * 52.0f + 2.0f;
            // Each bar takes the middle 80% of its slot, leaving a tenth free on either side, and
            // is placed so that it stands on the bottom edge of the plot.
            canvas->FillRect({x + static_cast<f32>(i) * bw + bw * 0.1f, v + 56.0f - hb, bw * 0.8f, hb},
                             s.histogramLit[i] != 0 ? lit : bar);
        }
        v += 58.0f;
        DrawText(canvas, core::WideString::Format("{} ms", FormatFixed(paint::Ms(s.shortestTicks, rate), 2, allocator)).View(),
                 row(v, 18.0f), note, 3);
        DrawText(canvas, core::WideString::Format("{} ms", FormatFixed(paint::Ms(s.longestTicks, rate), 2, allocator)).View(),
                 row(v, 18.0f), note, 4);
        canvas->PopClip();
    }

    void ScopeDetail::ListParts(core::Array<core::StringView>* out)
    {
        // The base adds the hue parts first; the names after it match those this panel looks up
        // when drawing.
        ProfilerWidget::ListParts(out);
        for (const char* part : {"title", "heading", "note", "track", "self", "plot", "bar", "lit"})
            out->PushBack(part);
    }
} // namespace profiler
