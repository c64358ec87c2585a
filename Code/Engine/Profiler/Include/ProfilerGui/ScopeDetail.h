#pragma once
// The scope detail: the chosen scope's figures over the chosen frames, its callers, the split of
// its time into children and self, and a histogram of every held call's duration.

#include "ProfilerGui/ProfilerWidget.h"
#include "ProfilerGui/ScopeTree.h"

namespace profiler
{
    // One child of the chosen scope, or its own ("Self") time.
    struct ScopeDetailChild
    {
        core::WideString name;
        u32 scopeId = 0;
        u64 ticks = 0;
        u8 isSelf = 0;
    };

    // What the detail shows; rebuilt wholesale after each model notification.
    struct ScopeDetailSummary
    {
        u8 found = 0;
        u64 calls = 0;
        u64 totalTicks = 0;
        u64 maxTicks = 0;
        // Lane names joined by ", ", in order of first appearance.
        core::WideString lanes;
        core::Array<core::WideString> callers;
        core::Array<ScopeDetailChild> children;
        // 24 bins when found, else empty; the flags mark bins holding a call of the chosen frames.
        core::Array<u32> histogram;
        core::Array<u8> histogramLit;
        u64 shortestTicks = 0;
        u64 longestTicks = 0;
        u64 histogramCalls = 0;
        u32 framesSeen = 0;
    };

    // The source's held frames as a range (none without a source or frames).
    FrameRange HeldFrames(const core::ProfileSource* source);

    // Element "scopedetail".
    class ScopeDetail final : public ProfilerWidget
    {
        CORE_REFLECTED_OBJECT(ScopeDetail, "rtti::profiler::gui")

    public:
        ScopeDetail();
        ~ScopeDetail() override;

        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        void ListParts(core::Array<core::StringView>* out) override;
        void OnDataChanged() override;
        void OnFrameRangeChanged() override;
        void OnSelectionChanged() override;

        // Marks the summary for rebuilding and asks for a redraw.
        void MarkStale();
        // The summary, rebuilt first when stale.
        const ScopeDetailSummary& CurrentSummary();
        void Refresh();

    private:
        void MergeChild(core::StringView name, u32 scopeId, u64 ticks, bool isSelf);
        void BuildHistogram(const core::ProfileSource* source, const ChosenScope& key);

        ScopeDetailSummary m_summary;
        u8 m_stale = 1;
    };
} // namespace profiler
