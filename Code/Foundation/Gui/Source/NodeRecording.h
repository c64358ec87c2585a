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
    };
} // namespace gui
