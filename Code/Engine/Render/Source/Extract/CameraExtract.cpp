/*
 * Turns camera components and environment settings into the matrices, linear colours and sky
 * values a frame is drawn with. ExtractPrimaryCamera picks one camera that has no target, while
 * CollectRenderTextureCameras lists those drawing into textures; both go through ViewOf, which
 * corrects the lens before a projection is built. Matrices use row vectors, with translation in
 * row 3, and both projections put the near plane at depth 1 and the far plane at 0.
 */
#include "Render/Extract/CameraExtract.h"

#include "Assets/Texture.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Scene.h"

#include <cmath>

namespace render
{
    namespace
    {
        // Decodes one sRGB channel: 0.5 becomes about 0.214. Negative values take the straight
        // line and so never reach pow, and values above 1 are not clamped.
        f32 ChannelToLinear(f32 c)
        {
            return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }

        core::Float3 LinearRgb(const core::Color& color)
        {
            core::Float4 linear = SrgbToLinear(core::Float4(color.r, color.g, color.b, color.a));
            return core::Float3(linear.x, linear.y, linear.z);
        }

        // The lens a camera draws with: planes that are not finite with 0 < near < far, a field of
        // view outside (0, pi) or an aspect that is not a positive number take the component's
        // defaults, so that a damaged camera still gives finite matrices.
        struct Lens
        {
            f32 fovY, aspect, nearZ, farZ;
        };

        Lens LensOf(const CameraComponent& camera, f32 aspect)
        {
            const CameraComponent defaults;
            Lens lens{camera.fovYRadians, aspect, camera.nearZ, camera.farZ};
            // The whole test is negated so that a NaN, which fails its comparisons, lands here
            // too. Both planes are replaced together, because one default beside one kept value
            // could still break near < far.
            if (!(std::isfinite(lens.nearZ) && std::isfinite(lens.farZ) && lens.nearZ > 0.0f && lens.nearZ < lens.farZ))
            {
                lens.nearZ = defaults.nearZ;
                lens.farZ = defaults.farZ;
            }
            if (!(lens.fovY > 0.0f && lens.fovY < 3.1415926f))
                lens.fovY = defaults.fovYRadians;
            if (!(std::isfinite(lens.aspect) && lens.aspect > 0.0f))
                lens.aspect = defaults.aspect;
            return lens;
        }

        core::Float4x4 Projection(const CameraComponent& camera, const Lens& lens)
        {
            if (camera.projection == CameraProjection::Orthographic)
            {
                // A height that is too small, NaN or infinite becomes 1e-4, which keeps the
                // divisions finite. Height 10 at aspect 2 gives a width of 20.
                f32 height = camera.orthoHeight > 1e-4f && std::isfinite(camera.orthoHeight) ? camera.orthoHeight : 1e-4f;
                return OrthographicProjection(lens.aspect * height, height, lens.nearZ, lens.farZ);
            }
            return PerspectiveProjection(lens.fovY, lens.aspect, lens.nearZ, lens.farZ);
        }

        CameraView ViewOf(const CameraComponent& camera, const core::Float4x4& world, f32 aspect)
        {
            CameraView view;
            const Lens lens = LensOf(camera, aspect);
            view.view = core::Float4x4::Inverse(world);
            view.projection = Projection(camera, lens);
            // Row 3 of the world matrix is the camera's translation; w carries the far distance in
            // use after LensOf's corrections.
            view.position = core::Float4(world(3, 0), world(3, 1), world(3, 2), lens.farZ);
            view.flags = 0;
            view.clearColor = SrgbToLinear(core::Float4(camera.clearColor.r, camera.clearColor.g, camera.clearColor.b,
                                                        camera.clearColor.a));
            return view;
        }

        // The camera's render texture when it resolves, else null.
        assets::Texture* TargetTexture(const CameraComponent& camera) { return camera.target.Get(); }
    } // namespace

    // Needs 0 < nearZ < farZ and a non-zero aspect, which LensOf ensures for component cameras.
    // The view looks down negative z, so m(2, 3) = -1 makes w equal to -z. With near 1 and far
    // 101, z = -1 gives (-0.01 + 1.01) / 1 = 1 and z = -101 gives (-1.01 + 1.01) / 101 = 0.
    core::Float4x4 PerspectiveProjection(f32 fovY, f32 aspect, f32 nearZ, f32 farZ)
    {
        core::Float4x4 m;
        f32 f = 1.0f / std::tan(fovY / 2.0f);
        m(0, 0) = f / aspect;
        m(1, 1) = f;
        m(2, 2) = nearZ / (farZ - nearZ);
        m(2, 3) = -1.0f;
        m(3, 2) = nearZ * farZ / (farZ - nearZ);
        return m;
    }

    // Depth is linear here and w stays 1: near 1 and far 101 give z / 100 + 1.01, again 1 at z =
    // -1 and 0 at z = -101.
    core::Float4x4 OrthographicProjection(f32 width, f32 height, f32 nearZ, f32 farZ)
    {
        core::Float4x4 m;
        m(0, 0) = 2.0f / width;
        m(1, 1) = 2.0f / height;
        m(2, 2) = 1.0f / (farZ - nearZ);
        m(3, 2) = farZ / (farZ - nearZ);
        m(3, 3) = 1.0f;
        return m;
    }

    core::Float4 SrgbToLinear(const core::Float4& color)
    {
        return core::Float4(ChannelToLinear(color.x), ChannelToLinear(color.y), ChannelToLinear(color.z), color.w);
    }

    // Takes the first match in storage order; the found flag makes later cameras fall through.
    // When it returns false, out and clearColor are untouched.
    bool ExtractPrimaryCamera(scene::Scene* scene, CameraView& out, core::Float4* clearColor, f32 aspect)
    {
        CameraStorage* cameras = scene != nullptr ? scene->GetSystem<CameraStorage>() : nullptr;
        if (cameras == nullptr)
            return false;
        bool found = false;
        cameras->ForEach([&](CameraComponent& camera, scene::EntityHandle entity) {
            if (found || !camera.primary || camera.HasTarget() || TargetTexture(camera) != nullptr || !scene->IsActive(entity))
                return;
            found = true;
            core::Float4x4 world = scene->GetWorldMatrix(entity);
            CameraView view = ViewOf(camera, world, aspect > 0.0f ? aspect : camera.aspect);
            core::Float4 linear = view.clearColor;
            // The view keeps the clear colour the caller already had in out; the camera's own
            // leaves only through the clearColor pointer.
            view.clearColor = out.clearColor;
            out = view;
            if (clearColor != nullptr)
                *clearColor = linear;
        });
        return found;
    }

    void CollectRenderTextureCameras(scene::Scene* scene, u64 frameCounter, core::Array<RenderTextureCamera>& out)
    {
        out.Clear();
        CameraStorage* cameras = scene != nullptr ? scene->GetSystem<CameraStorage>() : nullptr;
        if (cameras == nullptr)
            return;
        cameras->ForEach([&](CameraComponent& camera, scene::EntityHandle entity) {
            assets::Texture* texture = TargetTexture(camera);
            if (texture == nullptr || texture->GpuTexture() == nullptr || !scene->IsActive(entity))
                return;
            // An interval of 3 draws on counters 0, 3 and 6. Zero is raised to 1 because the
            // modulo below would divide by it.
            u64 interval = camera.targetInterval > 0 ? camera.targetInterval : 1;
            if (frameCounter % interval != 0)
                return;
            f32 aspect = static_cast<f32>(texture->Width()) / static_cast<f32>(texture->Height() > 0 ? texture->Height() : 1);
            RenderTextureCamera record;
            record.texture = texture;
            record.view = ViewOf(camera, scene->GetWorldMatrix(entity), aspect);
            out.PushBack(record);
        });
    }

    void ExtractEnvironment(scene::Scene* scene, ExtractFrame& frame)
    {
        EnvironmentSystem* environment = scene != nullptr ? scene->GetSystem<EnvironmentSystem>() : nullptr;
        if (environment == nullptr)
            return;
        const EnvironmentSettings& s = environment->EffectiveSettings();
        frame.SetEnvironmentTimes(environment->Time(), environment->PreviousTime());
        core::Float3 ambient = LinearRgb(s.ambientColor);
        // Intensity scales the ambient colour after it is made linear; the sky colours below stay
        // unscaled and travel beside their intensities.
        frame.SetAmbient(ambient.x * s.ambientIntensity, ambient.y * s.ambientIntensity, ambient.z * s.ambientIntensity);
        frame.SetShadowSettings(s.shadowDistance, s.shadowCascadeSplit, s.shadowFadeDistance);
        SkyRecord sky;
        sky.skyMode = static_cast<u32>(s.skyMode);
        sky.skyIntensity = s.skyIntensity;
        sky.skyBackgroundIntensity = s.skyBackgroundIntensity;
        sky.skyRotation = s.skyRotation;
        if (assets::Texture* texture = s.skyTexture.Get())
        {
            sky.skyTexture = texture->View();
            sky.skyTextureId = texture->Id();
            sky.skyTextureIsCube = texture->IsCube() != 0;
        }
        sky.skyHorizon = LinearRgb(s.skyHorizon);
        sky.skyZenith = LinearRgb(s.skyZenith);
        sky.skyGround = LinearRgb(s.skyGround);
        sky.sunIntensity = s.sunIntensity;
        sky.sunAngularSize = s.sunAngularSize;
        sky.turbidity = s.turbidity;
        sky.iblDiffuseIntensity = s.iblDiffuseIntensity;
        sky.iblSpecularIntensity = s.iblSpecularIntensity;
        frame.SetSky(sky);
    }
} // namespace render
