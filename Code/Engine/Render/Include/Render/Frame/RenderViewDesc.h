#pragma once
// The description of one view as the render subsystem hands it to the frame composer: viewport,
// placement in its target, the target's states, resolved post-processing, feature switches, the
// view's name and lens values, its key and a stable history id.

#include "Core/Math/Vector.h"
#include "Core/Text/String.h"

namespace rhi
{
    class Texture;
    class TextureView;
} // namespace rhi

namespace render
{
    // A viewport in pixels; width 0 means the whole output.
    struct ViewportRect
    {
        i32 x = 0;
        i32 y = 0;
        u32 width = 0;
        u32 height = 0;
    };

    // Where a view lies in its target. Valid when width and height are both non-zero. `handle`
    // names an offscreen target (0: the caller's own); `rotation` is the window's pre-rotation and
    // never makes a view offscreen.
    struct RenderTargetLayout
    {
        u32 width = 0;
        u32 height = 0;
        core::Float4 rect{0.0f, 0.0f, 1.0f, 1.0f};
        u32 rotation = 0;
        u32 handle = 0;

        bool IsValid() const { return width != 0 && height != 0; }
    };

    // The target texture (null for a swap-chain image) and its resource states before and after
    // the view: 32 and 32 (render target) for window images, 8 and 8 (shader read) for render textures.
    struct TargetTextureState
    {
        rhi::Texture* texture = nullptr;
        u32 stateBefore = 32;
        u32 stateAfter = 32;
    };

    // Eight switches, each on when non-zero.
    struct ViewFeatureMask
    {
        enum : u32
        {
            kNoPostProcessing = 0,
            kNoBloom = 1,
            kNoAo = 2,
            kNoSsr = 3,
            kNoAntialiasing = 4,
            kNoSsgi = 5,
            kNoCulling = 6,
            kMsaaOverride = 7,
        };
        u8 flags[8] = {};
    };

    // A view's name and lens values, copied into its description unchanged.
    struct ViewNameAndLens
    {
        core::WideString name;
        u8 valueA = 0;
        f32 valueB = 0.0f;
        f32 valueC = 1.0f;
        u8 valueD = 0;
        u8 valueE = 1;
        f32 nearZ = 0.1f;
        f32 farZ = 1000.0f;
    };

    // The resolved post-processing and quality values of one view.
    struct ViewPostSettings
    {
        f32 exposure = 1.0f;
        bool agxTonemap = true;
        bool bloomEnabled = true;
        f32 bloomThreshold = 1.0f;
        f32 bloomKnee = 0.6f;
        f32 bloomIntensity = 0.05f;
        u32 aoMode = 0;
        f32 aoStrength = 0.6f;
        f32 aoRadius = 0.5f;
        f32 aoIntensity = 1.0f;
        bool taaEnabled = false;
        f32 taaBlendFactor = 0.97f;
        f32 taaVarianceGamma = 1.25f;
        bool fxaaEnabled = false;
        f32 fxaaSubpixel = 0.75f;
        bool ssrEnabled = false;
        f32 ssrIntensity = 1.0f;
        bool ssgiEnabled = false;
        f32 ssgiIntensity = 1.0f;
        bool autoExposure = false;
        f32 autoExposureKey = 0.18f;
        f32 autoExposureSpeed = 2.0f;
        f32 autoExposureMin = 0.0625f;
        f32 autoExposureMax = 16.0f;
        rhi::TextureView* gradingLutView = nullptr;
        u64 gradingLutId = 0;
        f32 gradingLutSize = 0.0f;
        f32 gradingIntensity = 1.0f;
        bool needsHistory = false;
        u8 msaaSamples = 1;
        u8 aoTierValueA = 16;
        u8 aoTierValueB = 3;
        u8 aoTierValueC = 6;
        u8 ssrTierValue = 96;
        u8 ssgiTierValue = 4;
        u8 fixedValue12 = 12;
        u8 bloomTierValue = 7;
    };

    struct RenderViewDesc
    {
        core::Float4 clearColor{0.392f, 0.584f, 0.929f, 1.0f};
        ViewportRect viewportRect;
        RenderTargetLayout target;
        TargetTextureState output;
        ViewPostSettings post;
        ViewNameAndLens nameAndLens;
        u64 viewKey = 0;
        // Non-zero; names the view's history from frame to frame.
        u64 historyId = 1;
        bool cullingEnabled = true;
        bool isMainView = true;
    };
} // namespace render
