#pragma once
// The output a node's box and content made when last drawn, kept to be copied into the next
// frame while neither the node nor the drawing state it is drawn in changed.

#include "Gui/Node.h"
#include "VectorGraphics/VGContext.h"

namespace gui
{
    // Owned by its node; made on the first draw that can keep its output.
    class NodeRecording
    {
    public:
        static NodeRecording* Create();
        static void Destroy(NodeRecording* recording);

        vg::VGRecording span;
        Rect rect;            // the local rectangle the box and content were drawn in
        bool outerBox = true; // the box drew its outer effects itself

        // The whole subtree's output (the node, its children and all under them) from the last
        // walk through it, kept while the subtree's draw version stays the one it was made at.
        vg::VGRecording subtree;
        u64 subtreeVersion = 0;
        u32 subtreeFrame = 0;   // the frame number of the walk that made it (or last copied it)
        u32 subtreeDrawn = 0;   // the nodes the walk counted drawn and culled
        u32 subtreeCulled = 0;
        bool subtreeDamage = false; // the walk collected damage
        bool subtreeCulling = false;
    };
} // namespace gui
