// The scope call tree: lanes by thread id then the GPU, nodes linked by index, nesting rebuilt
// from recorded depths and start times.

#include "ProfilerGui/ScopeTree.h"

#include "Core/Containers/Sort.h"

namespace profiler
{
    namespace
    {
        // Every lane's key starts from this value, so a path key depends on the lane and the scope
        // ids along the path, never on node indices.
        constexpr u64 kPathSeed = 0x9E3779B97F4A7C15ull;
    } // namespace

    // With a range set, only the overlap counts: a record from 10 to 50 in a range from 20 to 30
    // gives 10, and one wholly outside gives 0.
    u64 ClipToTimeRange(u64 start, u64 end, const TimeRange& time)
    {
        // A record whose end lies before its start lasted no time (never a wrapped count).
        if (time.set == 0)
            return end > start ? end - start : 0;
        const u64 s = start > time.start ? start : time.start;
        const u64 e = end < time.end ? end : time.end;
        return s < e ? e - s : 0;
    }

    // The result depends on the order of the calls, so scope A under B gets a different key from B
    // under A.
    u64 CombinePathKey(u64 h, u64 v)
    {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return h;
    }

    // The loop runs to the end, so the last entry for a thread wins. If that entry's name is
    // empty, the numbered name is used.
    core::WideString LaneName(const core::ProfileSource* source, u32 thread)
    {
        core::StringView name;
        for (const core::ThreadNameEntry& entry : source->ThreadNames())
        {
            if (entry.threadIndex == thread)
                name = entry.name.View();
        }
        if (!name.IsEmpty())
            return core::WideString(name);
        return core::WideString::Format("Thread {}", thread);
    }

    void ScopeTree::Clear()
    {
        scopeCount = 0xFFFFFFFFu;
        nodes.Clear();
        roots.Clear();
        frameTicks = 0;
    }

    // Threads and the GPU keep one lane each across all frames, so the same path in several frames
    // adds up in one node. Missing input leaves the tree empty.
    void ScopeTree::Build(const core::ProfileSource* source, const FrameRange& frames, const TimeRange& time)
    {
        Clear();
        if (frames.none != 0 || source == nullptr || frames.first > frames.last)
            return;
        // AddEvents filters scope ids by this count, so it must be read before the first event is
        // added.
        scopeCount = source->ScopeNameCount();
        // Scratch arrays shared by all AddEvents calls, which clear them before use.
        core::Array<u32> order;
        core::Array<u32> nodeStack;
        for (const core::FrameRecord* record : core::FrameWalk(source, frames.first, frames.last))
        {
            frameTicks += ClipToTimeRange(record->start, record->end, time);
            for (const core::ThreadEvents& thread : record->threads)
            {
                if (thread.events.IsEmpty())
                    continue;
                const u32 root = RootFor(thread.threadIndex, 0, source);
                AddEvents(thread.events.AsSpan(), root, 0, time, order, nodeStack);
            }
            if (!record->gpuScopes.IsEmpty())
            {
                const u32 root = RootFor(kGpuLane, 1, source);
                // Passes get depth 0, so each one becomes a direct child of the GPU root, even
                // where passes overlap in time.
                core::Array<core::ScopeEvent> passes;
                for (const core::GpuScope& pass : record->gpuScopes)
                    passes.PushBack(core::ScopeEvent{pass.scopeId, 0, pass.start, pass.end});
                AddEvents(passes.AsSpan(), root, 1, time, order, nodeStack);
            }
        }

        // Self time never wraps: clipped or skewed children may add up to more than the parent.
        for (ScopeNode& node : nodes)
        {
            u64 children = 0;
            for (u32 child : node.children)
                children += nodes[child].totalTicks;
            // With a total of 100 and children of 60 and 50, self time is 0. Lane roots have no
            // total of their own, so theirs is 0 too.
            node.selfTicks = node.totalTicks - (children < node.totalTicks ? children : node.totalTicks);
        }
        // Only the list of root indices is sorted. Moving the nodes themselves would break the
        // parent and child links.
        core::StableSort(roots, [this](u32 a, u32 b) {
            const ScopeNode& x = nodes[a];
            const ScopeNode& y = nodes[b];
            if (x.gpu != y.gpu)
                return x.gpu < y.gpu;
            return x.thread < y.thread;
        });
    }

    u32 ScopeTree::RootFor(u32 thread, u8 gpu, const core::ProfileSource* source)
    {
        for (u32 root : roots)
        {
            if (nodes[root].gpu == gpu && nodes[root].thread == thread)
                return root;
        }
        ScopeNode& node = nodes.EmplaceBack();
        node.gpu = gpu;
        node.thread = thread;
        node.root = 1;
        // The thread id is widened before 1 is added, so the largest id cannot wrap to 0.
        node.pathKey = CombinePathKey(kPathSeed, gpu != 0 ? 0xFFFFFFFFull : static_cast<u64>(thread) + 1);
        node.name = gpu != 0 ? core::WideString("GPU") : LaneName(source, thread);
        const u32 index = static_cast<u32>(nodes.Size() - 1);
        roots.PushBack(index);
        return index;
    }

    // Calls of one scope under the same parent share a node; under another parent, or nested in
    // itself, the scope gets a separate one.
    u32 ScopeTree::ChildOf(u32 parent, u32 scopeId, u8 gpu)
    {
        for (u32 child : nodes[parent].children)
        {
            if (nodes[child].scopeId == scopeId)
                return child;
        }
        // The node is built apart and the parent is looked up by index each time, because adding
        // to nodes may move its storage.
        ScopeNode node;
        node.scopeId = scopeId;
        node.gpu = gpu;
        node.thread = nodes[parent].thread;
        node.parent = static_cast<i32>(parent);
        node.depth = nodes[parent].depth + 1;
        node.pathKey = CombinePathKey(nodes[parent].pathKey, static_cast<u64>(scopeId) + 1);
        nodes.PushBack(std::move(node));
        const u32 index = static_cast<u32>(nodes.Size() - 1);
        nodes[parent].children.PushBack(index);
        return index;
    }

    // The walk ends because a parent is always created before its children and roots have a
    // negative parent.
    u32 ScopeTree::LaneRootOf(u32 node) const
    {
        while (nodes[node].parent >= 0)
            node = static_cast<u32>(nodes[node].parent);
        return node;
    }

    void ScopeTree::AddEvents(core::Span<const core::ScopeEvent> events, u32 root, u8 gpu, const TimeRange& time,
                              core::Array<u32>& order, core::Array<u32>& nodeStack)
    {
        order.Clear();
        for (usize i = 0; i < events.Size(); ++i)
        {
            // Unknown scope ids and absurd depths never reach a node.
            if (events[i].scopeId < scopeCount && events[i].depth <= kMaxScopeDepth)
                order.PushBack(static_cast<u32>(i));
        }
        // At equal starts the shallower event goes first, so a parent is on the stack before its
        // child.
        core::StableSort(order, [&events](u32 a, u32 b) {
            if (events[a].start != events[b].start)
                return events[a].start < events[b].start;
            return events[a].depth < events[b].depth;
        });
        nodeStack.Clear();
        core::Array<u32> depthStack;
        for (u32 i : order)
        {
            const core::ScopeEvent& e = events[i];
            // For depths 0, 1, 2, 1 the last event pops 2 and 1 and lands under 0. A skipped depth
            // attaches to the nearest shallower event.
            while (!depthStack.IsEmpty() && depthStack.Back() >= e.depth)
            {
                depthStack.PopBack();
                nodeStack.PopBack();
            }
            const u32 parent = nodeStack.IsEmpty() ? root : nodeStack.Back();
            const u32 n = ChildOf(parent, e.scopeId, gpu);
            const u64 d = ClipToTimeRange(e.start, e.end, time);
            // An event outside the time range adds no call but still goes on the stack, so its
            // children keep their place. Without a range, events of zero length count as calls.
            if (d != 0 || time.set == 0)
            {
                ScopeNode& node = nodes[n];
                node.calls += 1;
                node.totalTicks += d;
                if (d > node.maxTicks)
                    node.maxTicks = d;
            }
            nodeStack.PushBack(n);
            depthStack.PushBack(e.depth);
        }
    }
} // namespace profiler
