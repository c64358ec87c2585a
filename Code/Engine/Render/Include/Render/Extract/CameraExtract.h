#pragma once
// The camera and environment extraction: a scene's primary camera as a view's CameraView, the
// render-texture cameras due in a frame, and the environment settings copied into the frame.
// Main thread only; they only read the scene.

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"

namespace assets
{
    class Texture;
}

namespace scene
{
    class Scene;
}

namespace render
{
    class ExtractFrame;

    // The camera of a view: the view matrix, the projection, the position and far distance.
    struct CameraView
    {
        core::Float4x4 view = core::Float4x4::Identity();
        core::Float4x4 projection = core::Float4x4::Identity();
        // x, y, z and the far distance.
        core::Float4 position{0.0f, 0.0f, 0.0f, 1000.0f};
        u32 flags = 0;
        core::Float4 clearColor{0.127f, 0.3f, 0.846f, 1.0f};
    };

    struct RenderTextureCamera
    {
        assets::Texture* texture = nullptr;
        CameraView view;
    };

    // Reversed depth (near 1, far 0), row vectors, looking down -z.
    core::Float4x4 PerspectiveProjection(f32 fovY, f32 aspect, f32 nearZ, f32 farZ);
    core::Float4x4 OrthographicProjection(f32 width, f32 height, f32 nearZ, f32 farZ);
    // The sRGB transfer function on red, green and blue; alpha unchanged.
    core::Float4 SrgbToLinear(const core::Float4& color);

    // The first primary, active camera without a target, in storage order; `aspect` above 0 wins
    // over the camera's own. False (outputs untouched) when there is none.
    bool ExtractPrimaryCamera(scene::Scene* scene, CameraView& out, core::Float4* clearColor, f32 aspect);
    // Empties `out`, then appends every active camera whose render texture exists on the GPU and
    // whose interval (0 counts as 1) divides the frame counter.
    void CollectRenderTextureCameras(scene::Scene* scene, u64 frameCounter, core::Array<RenderTextureCamera>& out);
    // Times, ambient light, shadow distances and sky of the scene's environment; nothing without one.
    void ExtractEnvironment(scene::Scene* scene, ExtractFrame& frame);
} // namespace render
