#pragma once
// The matrices and camera values of one view.

#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"

namespace render
{
    struct ViewConstants
    {
        // World to view (row-major, row vectors, translation in row 3); the view looks along -z.
        core::Float4x4 view = core::Float4x4::Identity();
        // View to clip; clip depth runs from 0 to w.
        core::Float4x4 projection = core::Float4x4::Identity();
        core::Float3 position;
        f32 far = 1000.0f;
        // Carried for callers that supply their own constants; 0 for camera views.
        f32 extra = 0.0f;

        // view x projection.
        core::Float4x4 ViewProjection() const;
    };
} // namespace render
