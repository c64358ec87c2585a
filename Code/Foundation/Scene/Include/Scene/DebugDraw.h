#pragma once
// DebugDrawSink and DebugDrawService: how modules below the renderer (physics, animation) draw
// wireframes into a scene's debug list without linking the renderer. The renderer's per-scene
// list implements the sink and the render subsystem offers the service in its registry; with no
// service nothing is drawn and no list is made.

#include "Core/Math/Float4x4.h"
#include "Core/Text/String.h"

namespace scene
{
    class Scene;

    // Line primitives appended to one scene's debug list for the next frame; `overlay` draws
    // over everything instead of depth-tested.
    class DebugDrawSink
    {
    public:
        // One line from `from` to `to`.
        virtual void Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool overlay) = 0;
        // The axis-aligned box from center - halfExtents to center + halfExtents.
        virtual void CenteredBox(core::Float3 center, core::Float3 halfExtents, const core::Float4& color, bool overlay) = 0;
        // The 12 edges of the box min..max, each corner transformed by `matrix` (divided by the
        // resulting w when w is not 0).
        virtual void WireBox(core::Float3 min, core::Float3 max, const core::Float4x4& matrix, const core::Float4& color,
                             bool overlay) = 0;
        // Three axis-aligned circles of `segments` segments each.
        virtual void WireSphere(core::Float3 center, f32 radius, const core::Float4& color, i32 segments, bool overlay) = 0;
        // A world-space text label (the text is copied); sinks without labels draw nothing.
        virtual void Text(core::Float3 position, core::StringView text, const core::Float4& color)
        {
            static_cast<void>(position);
            static_cast<void>(text);
            static_cast<void>(color);
        }

    protected:
        ~DebugDrawSink() = default;
    };

    // Registry service (`core::SubsystemRegistry::RegisterService<DebugDrawService>`) that hands
    // out each scene's sink, made on first use and owned by the service; null when it cannot.
    class DebugDrawService
    {
    public:
        virtual DebugDrawSink* For(Scene* scene) = 0;

    protected:
        ~DebugDrawService() = default;
    };
} // namespace scene
