#pragma once
// Golden images of the render tests: an RGBA8 readback compared with a PNG under
// VulkanTests/Data/Golden. By default every channel may differ by 3 and at most 0.5% of the pixels
// may differ more; a failed compare writes the actual image and a difference image beside the test
// (or under RENDER_GOLDEN_OUTPUT). RENDER_UPDATE_GOLDENS=1 rewrites the golden instead.

#include "Core/Base.h"

#include <string>
#include <vector>

namespace rendertest
{
    struct GoldenTolerance
    {
        // The largest difference of a channel that still counts as equal.
        u32 channel = 3;
        // The share of pixels allowed to differ by more.
        f64 pixelFraction = 0.005;
    };

    // True when `rgba` (width x height, 4 bytes a pixel, rows top to bottom) matches the golden
    // `name`.png; otherwise `message` says why and where the actual and difference images went.
    bool MatchesGolden(const std::string& name, const std::vector<u8>& rgba, u32 width, u32 height, std::string& message,
                       GoldenTolerance tolerance = {});
} // namespace rendertest
