#pragma once
// How a fixed-size, fixed-orientation render target is placed into a window, and how window
// points map back into render-target pixels.

#include "Core/Math/Rectangle.h"

namespace core
{
    // How the render target is scaled into the window; other values behave as Stretch.
    enum class FitMode : i32
    {
        Stretch = 0,
        Letterbox = 1,
        Crop = 2,
        IntegerScale = 3,
    };

    // The orientation a game asks for.
    enum class ScreenOrientation : i32
    {
        Any = 0,
        Landscape = 1,
        Portrait = 2,
    };

    // The layout ScreenFit::Compute gives.
    struct ScreenFitResult
    {
        // The rectangle the image covers, in the rotated window frame, relative to the window origin.
        f32 destinationX = 0.0f;
        f32 destinationY = 0.0f;
        f32 destinationWidth = 0.0f;
        f32 destinationHeight = 0.0f;
        // The visible rectangle of the render target, in its pixels.
        f32 sourceX = 0.0f;
        f32 sourceY = 0.0f;
        f32 sourceWidth = 0.0f;
        f32 sourceHeight = 0.0f;
    };

    // A window area, a render size, a fit mode and a quarter-turn rotation. Every query recomputes
    // the layout; nothing is cached.
    struct ScreenFit
    {
        f32 windowX = 0.0f;
        f32 windowY = 0.0f;
        f32 windowWidth = 0.0f;
        f32 windowHeight = 0.0f;
        f32 renderWidth = 0.0f;
        f32 renderHeight = 0.0f;
        FitMode fitMode = FitMode::Stretch;
        // Quarter turns 0 to 3 from the rotated frame to the window.
        i32 rotation = 0;

        // The fit of a whole client area of the given size: rotation 3 when the orientation does not
        // match the window's shape; a render size of 0 (either) means the window size with Stretch.
        static ScreenFit ForWindow(f32 windowWidth, f32 windowHeight, f32 renderWidth, f32 renderHeight, FitMode fitMode,
                                   ScreenOrientation orientation);

        // Rotation 1 or 3.
        bool IsQuarterTurn() const { return rotation == 1 || rotation == 3; }
        // (window width, window height), swapped for a quarter turn.
        Float2 RotatedWindowSize() const;
        ScreenFitResult Compute() const;
        // The source rectangle of Compute.
        Rectangle SourceRect() const;
        // The destination rectangle in window coordinates.
        Rectangle DestinationBounds() const;
        // Compute cut to the window: an image larger than the window (IntegerScale below 1x is
        // drawn at scale 1, centred) shows its middle, the destination the window's part it covers
        // and the source the render pixels seen there, at the same scale.
        ScreenFitResult ComputeVisible() const;
        // The source and destination rectangles of ComputeVisible, the destination in window coordinates.
        Rectangle VisibleSourceRect() const;
        Rectangle VisibleDestinationBounds() const;
        Float2 RotatedToWindow(Float2 point) const;
        Float2 WindowToRotated(Float2 point) const;
        // A point of the rotated frame to render-target pixels through `result`.
        static Float2 MapToSource(const ScreenFitResult& result, Float2 point);
        Float2 RenderToWindow(Float2 point) const;
        // False when the point lies outside the destination (edges inside) or it is empty.
        bool WindowToRender(Float2 point, Float2& renderPoint) const;
        // As WindowToRender without the containment check; an empty destination returns the point.
        Float2 WindowToRenderUnclamped(Float2 point) const;
        // Render-target pixels per window pixel on each axis (0 for an empty destination extent).
        Float2 RenderScale() const;
        // A window movement as seen in the rotated frame.
        Float2 RotateDelta(Float2 delta) const;
        // A window movement in render-target pixels.
        Float2 WindowDeltaToRender(Float2 delta) const;
    };
} // namespace core
