#pragma once
// The output a node's box and content made when last drawn, kept to be copied into the next
// frame while neither the node nor the drawing state it is drawn in changed.

#include "Gui/Node.h"
#include "VectorGraphics/VGContext.h"

namespace gui
{
    // Whether a node's box and content draw from nothing but what invalidates it when it
    // changes (its properties, styles, part styles, state and size): only such nodes keep their
    // output for the next frame. Exact types only, and never one whose class says it draws more
    // (`Node::DrawsBeyondItsState`: a subclass without its own reflection has its base's type).
    bool KeepsContent(Node* node);

    // Owned by its node; made on the first draw that can keep its output.
    class NodeRecording
    {
    public:
        static NodeRecording* Create(Node* owner);
        // Settles a pending carry of drawn frames into the owner's subtree first.
        static void Destroy(NodeRecording* recording);

        // The fields a walk reads first come first (one cache line with the span's start).
        Rect rect;            // the local rectangle the box and content were drawn in
        bool outerBox = true; // the box drew its outer effects itself

        // The nodes under the owner that were last marked drawn in frame carryFrom count as
        // drawn in subtreeFrame: the copies of the whole subtree since then marked nobody.
        // Settled (written into the nodes) before anything under the owner is walked again.
        bool carryPending = false;
        u32 carryFrom = 0;
        u32 subtreeFrame = 0; // the frame of the walk that made the subtree's output (or last copied it)
        u64 subtreeVersion = 0;
        u32 subtreeDrawn = 0; // the nodes the walk counted drawn and culled
        u32 subtreeCulled = 0;
        bool subtreeDamage = false; // the walk collected damage
        bool subtreeCulling = false;
        Node* owner = nullptr; // not counted: the node that owns this recording

        vg::VGRecording span;

        // The whole subtree's output (the node, its children and all under them) from the last
        // walk through it, kept while the subtree's draw version stays the one it was made at.
        vg::VGRecording subtree;

        // Consecutive children drawn in paint order whose output is copied in one piece while the
        // owner is walked for a change elsewhere among its children.
        struct ChildRun
        {
            vg::VGRecording span;
            // Not held: read only while the owner's children generation is `generation`, checked
            // with each one's draw version when recorded.
            core::Array<Node*> nodes;
            core::Array<u64> versions;
            u32 first = 0;   // the first one's position among the owner's children
            u32 frame = 0;   // the frame the run was last drawn in: its nodes were marked drawn then
            u32 drawn = 0;   // the nodes the run counted drawn and culled
            u32 culled = 0;
            i32 generation = -1;
            bool damage = false; // drawn while damage was collected
            bool culling = false;
            // The run's nodes last marked drawn in carryFrom count as drawn in `frame`: the copies
            // since then marked nobody. Settled before the run goes or its nodes move.
            bool carryPending = false;
            u32 carryFrom = 0;
        };
        core::Array<ChildRun> runs;      // by `first`, apart
        core::Array<ChildRun> spareRuns; // empty between walks: the last walk's runs during one
        // Runs no longer copied, kept with their arrays' room for the next runs recorded (a
        // change moving among the children records runs anew every frame).
        core::Array<ChildRun> freeRuns;
        static constexpr usize kFreeRuns = 4;
        // Some run (in runs or, during a walk, spareRuns) holds a pending carry.
        bool runCarries = false;
        // Writes every run's pending carry into its nodes (alive: a run that holds one is of the
        // owner's current children).
        void SettleRuns();
        // Writes one run's pending carry into its nodes.
        static void SettleRun(ChildRun& run);
        // The run holding `child` whose carry is pending, or null.
        const ChildRun* PendingRunOf(const Node* child) const;

        // The children whose draw versions moved on since the last walk of the runs began: a run
        // holding none of them draws what it drew. More than fit here (and a recording made
        // during a walk, which saw no change before it) sends the walk to each run's children.
        static constexpr usize kChangedChildren = 4;
        const Node* changedChildren[kChangedChildren] = {};
        u8 changedCount = 0;
        bool changedAll = true;

        // The node's output drawn in the state before the last one (inside a group's layer and
        // outside it, after a sibling drawn through a layer and after one drawn without): a node
        // whose state moves between two is copied in both. Of the same rect and outer box as span.
        vg::VGRecording otherSpan;
        // Copies the box and content into the context from the span made in its state; false
        // (nothing appended) when neither was.
        bool Replay(vg::VGContext& context);
        // Makes span the one to record into, the last one kept as otherSpan when it holds output
        // of the same rectangle and outer box.
        void BeginRecord(const Rect& r, bool outer);
        // Neither span holds the node's output any more.
        void Drop()
        {
            span.valid = false;
            otherSpan.valid = false;
        }

        // Notes a change of `child` (not read, compared as an address).
        void NoteChildChange(const Node* child)
        {
            if (changedAll)
                return;
            for (usize i = 0; i < changedCount; ++i)
                if (changedChildren[i] == child)
                    return;
            if (changedCount == kChangedChildren)
            {
                changedAll = true;
                return;
            }
            changedChildren[changedCount++] = child;
        }
    };
} // namespace gui
