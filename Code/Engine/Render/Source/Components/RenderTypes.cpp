// Reflection records of the render types: the enumerations with their constants, the records with
// their data versions, and the profile kinds with their sources' creators.

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Render/Components/RenderModule.h"
#include "Resource/ResourceRef.h"
#include "Scene/ComponentServices.h"
#include "Scene/EntityRef.h"

#include <utility>

namespace rtti::engine::render
{
    namespace r = ::render;

// Defines Register<E>() for one enumeration. The names get the values 0, 1, 2 and so on in the
// order given, so the list must follow the enumerators of r::E in order and without gaps: for
// AoMode, Off is 0, GTAO 1 and SSAO 2. The compiler does not compare the strings with the
// enumerators, so a swapped or left-out name would silently label the wrong value.
#define RENDER_ENUM(E, ...)                                                                                       \
    void Register##E()                                                                                            \
    {                                                                                                             \
        core::DescribeEnum<r::E>(kNamespace, #E, [](core::EnumBuilder& b) {                                      \
            const char* names[] = {__VA_ARGS__};                                                                  \
            i64 value = 0;                                                                                        \
            for (const char* name : names)                                                                        \
                b.Value(name, value++);                                                                           \
        });                                                                                                       \
    }

    // The visibleWhen conditions further down spell these values as plain numbers. In SkyMode,
    // Procedural is 0, Analytic 1, Color 2, HDREquirect 3 and Cubemap 4, which is why the textured
    // modes read skyMode=3,4. Inserting a name before the end shifts the later values, so the
    // enumerators and those condition strings must change with it.
    RENDER_ENUM(AaMode, "Off", "FXAA", "TAA")
    RENDER_ENUM(AoMode, "Off", "GTAO", "SSAO")
    RENDER_ENUM(CameraProjection, "Perspective", "Orthographic")
    RENDER_ENUM(LightType, "Directional", "Point", "Spot")
    RENDER_ENUM(PoseAssignment, "Hashed", "Sequential", "Explicit", "Unison")
    RENDER_ENUM(ProbeUpdateMode, "Static", "Realtime", "Manual")
    RENDER_ENUM(QualityTier, "Off", "Low", "Medium", "High")
    RENDER_ENUM(ResolutionTier, "Low", "Medium", "High")
    RENDER_ENUM(SettingsSource, "Scene", "Profile")
    RENDER_ENUM(ShadowUpdateMode, "Realtime", "Static")
    RENDER_ENUM(SkyMode, "Procedural", "Analytic", "Color", "HDREquirect", "Cubemap")
    RENDER_ENUM(SpriteOrientation, "CameraFacing", "CameraFacingY", "WorldAligned", "EntityOriented")
    RENDER_ENUM(TonemapOperator, "Clamp", "AgX")
#undef RENDER_ENUM

    void RegisterRenderEnums()
    {
        // Registers the enumerations on their own, in alphabetical order and without a once-only
        // guard, so each call runs all the DescribeEnum calls again. RegisterRenderTypes does not
        // go through this function: it calls the same thirteen functions one by one in an order of
        // its own. A new enumeration therefore needs a line in both places.
        RegisterAaMode();
        RegisterAoMode();
        RegisterCameraProjection();
        RegisterLightType();
        RegisterPoseAssignment();
        RegisterProbeUpdateMode();
        RegisterQualityTier();
        RegisterResolutionTier();
        RegisterSettingsSource();
        RegisterShadowUpdateMode();
        RegisterSkyMode();
        RegisterSpriteOrientation();
        RegisterTonemapOperator();
    }

    namespace
    {
        // Creator handed to the factory registry by address. It returns the new object as a
        // reference to the common RefCounted base, so creators of different types share one
        // signature. T has to derive from RefCounted and be constructible without arguments.
        template <class T>
        core::Ref<core::RefCounted> MakeDefault()
        {
            return core::MakeRef<T>(core::DefaultAllocator());
        }

        using core::Float4;


        // A reference kind that keeps its placeholder record ("<value>") and carries its descriptor;
        // storages do not collect its ids.
        template <class T>
        void AttachReferenceDescriptor()
        {
            // Each T gets its own descriptor. It is static because the type record keeps its
            // address, so it must live as long as the record does. The lambdas capture nothing and
            // so convert to plain function pointers. The release entry casts the untyped pointer
            // back to ResourceRef<T>, so a descriptor must never be used on a reference to another
            // type.
            static const resource::ResourceRefDescriptor descriptor = {
                {&resource::detail::GuidOfReference, true},
                &resource::detail::GuidAddress,
                &resource::detail::CopyGuid,
                [](void* reference) { static_cast<resource::ResourceRef<T>*>(reference)->Release(); },
                [] { return core::TypeInfoOf<T>(); },
                false,
            };
            // The canonical record is changed in place, so code that already holds a pointer to it
            // sees the descriptor too. Nothing else in the record is touched here.
            core::detail::CanonicalRecord<resource::ResourceRef<T>>()->resourceRef = &descriptor;
        }

        // Packs the limits into one attribute value: Range(0, 2, 0.01) gives (0, 2, 0.01, 0), with
        // the fourth component unused. It only describes the limits; no value is clamped here.
        Float4 Range(f32 minimum, f32 maximum, f32 step) { return Float4(minimum, maximum, step, 0.0f); }

        // ---- settings

        void DescribeEnvironmentSettings(core::TypeBuilder<r::EnvironmentSettings>& type)
        {
            using S = r::EnvironmentSettings;
            // These attributes belong to the settings type as a whole, while the ones in the chain
            // below belong to single properties.
            type.TypeAttribute("displayName", "Environment").TypeAttribute("category", "Rendering").DataVersion(6, 4, true);
            // Each Attribute applies to the Property named just before it, so a property inserted
            // in mid-chain would take over the attributes that follow it. The conditions use
            // enumeration values: source=1 is Profile, so the profile reference shows up only when
            // a shared asset is chosen. skyZenith lists modes 0 and 2 because Color mode reuses it
            // as its flat colour. The sun fields list 0, 1 and 2, which leaves out the textured
            // skies. The skyRotation limit of 6.2832 is one full turn in radians.
            type.Property<&S::source>("source")
                .Attribute("description", "Where the values come from: this scene's own, or a shared Environment Profile asset")
                .Attribute("sceneOnly", true)
                .Property<&S::profile>("profile")
                .Attribute("description", "The shared Environment Profile whose values this scene uses")
                .Attribute("visibleWhen", "source=1")
                .Attribute("sceneOnly", true)
                .Property<&S::ambientColor>("ambientColor")
                .Property<&S::ambientIntensity>("ambientIntensity")
                .Attribute("description", "Flat ambient fill added on top of the image-based ambient (0 = pure IBL)")
                .Attribute("range", Range(0.0f, 2.0f, 0.01f))
                .Property<&S::skyMode>("skyMode")
                .Property<&S::skyTexture>("skyTexture")
                .Attribute("description", "HDR (equirect) or cube texture for the textured sky modes")
                .Attribute("visibleWhen", "skyMode=3,4")
                .Property<&S::skyIntensity>("skyIntensity")
                .Attribute("description", "Environment radiance master: scales the sky AND the IBL lighting")
                .Attribute("range", Range(0.0f, 10.0f, 0.05f))
                .Property<&S::skyBackgroundIntensity>("skyBackgroundIntensity")
                .Attribute("displayName", "Sky Background Intensity")
                .Attribute("description", "Dims only the VISIBLE sky backdrop; leaves the IBL lighting")
                .Attribute("range", Range(0.0f, 4.0f, 0.05f))
                .Property<&S::skyRotation>("skyRotation")
                .Attribute("description", "Sky yaw (radians)")
                .Attribute("range", Range(0.0f, 6.2832f, 0.01f))
                .Attribute("visibleWhen", "skyMode=3,4")
                .Property<&S::skyHorizon>("skyHorizon")
                .Attribute("visibleWhen", "skyMode=0")
                .Property<&S::skyZenith>("skyZenith")
                .Attribute("displayName", "Sky Zenith / Color")
                .Attribute("description", "Zenith color (procedural sky); the flat color in Color mode")
                .Attribute("visibleWhen", "skyMode=0,2")
                .Property<&S::skyGround>("skyGround")
                .Attribute("visibleWhen", "skyMode=0")
                .Property<&S::sunIntensity>("sunIntensity")
                .Attribute("range", Range(0.0f, 10.0f, 0.05f))
                .Attribute("visibleWhen", "skyMode=0,1,2")
                .Property<&S::sunAngularSize>("sunAngularSize")
                .Attribute("description", "Sun disc size (degrees)")
                .Attribute("range", Range(0.05f, 10.0f, 0.05f))
                .Attribute("visibleWhen", "skyMode=0,1,2")
                .Property<&S::turbidity>("turbidity")
                .Attribute("description", "Preetham haze (2 = clear, 10 = hazy)")
                .Attribute("range", Range(2.0f, 10.0f, 0.1f))
                .Attribute("visibleWhen", "skyMode=1")
                .Property<&S::iblDiffuseIntensity>("iblDiffuseIntensity")
                .Attribute("displayName", "IBL Diffuse Intensity")
                .Attribute("description", "Sky lighting (diffuse) strength - dims the sky's color cast on surfaces without "
                                          "changing the visible sky")
                .Attribute("range", Range(0.0f, 2.0f, 0.01f))
                .Property<&S::iblSpecularIntensity>("iblSpecularIntensity")
                .Attribute("displayName", "IBL Specular Intensity")
                .Attribute("description", "Sky reflection strength on surfaces (probes keep their own intensity)")
                .Attribute("range", Range(0.0f, 2.0f, 0.01f))
                .Property<&S::shadowDistance>("shadowDistance")
                .Attribute("description", "How far from the camera the sun's shadows reach. Shorter keeps near shadows sharp "
                                          "(a roof's shadow on a wall); longer covers more ground")
                .Attribute("range", Range(5.0f, 1000.0f, 1.0f))
                .Property<&S::shadowCascadeSplit>("shadowCascadeSplit")
                .Attribute("description",
                           "How the shadow map is shared out over the reach: 0 = evenly, 1 = most of it near the camera")
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Property<&S::shadowFadeDistance>("shadowFadeDistance")
                .Attribute("description", "The width shadows fade out over at the reach")
                .Attribute("range", Range(0.0f, 200.0f, 1.0f));
        }

        // Follows the pattern of the environment settings: a source switch, a shared profile shown
        // for source=1, then the values themselves. The two sceneOnly marks sit on the switch and
        // the reference, not on the values.
        void DescribePostProcessSettings(core::TypeBuilder<r::PostProcessSettings>& type)
        {
            using S = r::PostProcessSettings;
            // The display name differs from the type name: the type is registered as
            // PostProcessSettings and labelled Post Processing.
            type.TypeAttribute("displayName", "Post Processing").TypeAttribute("category", "Rendering").DataVersion(5, 3, true);
            // Exposure is in stops, so its limits of -8 and 8 mean factors from 1/256 to 256. The
            // automatic exposure limits meet at 0: the minimum runs from -8 to 0 and the maximum
            // from 0 to 8, so values inside these ranges cannot cross. aoMode=1,2 stands for GTAO
            // and SSAO, hiding the AO values when the mode is Off. A condition without a number,
            // as in ssgiEnabled, names a switch property directly. The TAA history weight stops at
            // 0.99, because at 1 a new frame would add nothing.
            type.Property<&S::source>("source")
                .Attribute("description", "Where the values come from: this scene's own, or a shared Post Process Profile asset")
                .Attribute("sceneOnly", true)
                .Property<&S::profile>("profile")
                .Attribute("description", "The shared Post Process Profile whose values this scene uses")
                .Attribute("visibleWhen", "source=1")
                .Attribute("sceneOnly", true)
                .Property<&S::exposureEV>("exposureEV")
                .Attribute("displayName", "Exposure (EV)")
                .Attribute("description", "Exposure in stops; the tonemap applies 2^EV (0 = neutral)")
                .Attribute("range", Range(-8.0f, 8.0f, 0.05f))
                .Property<&S::tonemapOperator>("tonemapOperator")
                .Attribute("displayName", "Tonemap")
                .Property<&S::bloomEnabled>("bloomEnabled")
                .Attribute("displayName", "Bloom")
                .Property<&S::bloomThreshold>("bloomThreshold")
                .Attribute("range", Range(0.0f, 4.0f, 0.01f))
                .Property<&S::bloomKnee>("bloomKnee")
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Property<&S::bloomIntensity>("bloomIntensity")
                .Attribute("range", Range(0.0f, 1.0f, 0.005f))
                .Property<&S::autoExposure>("autoExposure")
                .Attribute("displayName", "Auto Exposure")
                .Attribute("description", "Exposure follows the scene's average luminance")
                .Property<&S::autoExposureKey>("autoExposureKey")
                .Attribute("displayName", "Auto Exposure Key")
                .Attribute("range", Range(0.02f, 1.0f, 0.01f))
                .Property<&S::autoExposureSpeed>("autoExposureSpeed")
                .Attribute("displayName", "Adaptation Speed")
                .Attribute("range", Range(0.1f, 10.0f, 0.1f))
                .Property<&S::autoExposureMinEV>("autoExposureMinEV")
                .Attribute("displayName", "Auto Exposure Min (EV)")
                .Attribute("range", Range(-8.0f, 0.0f, 0.25f))
                .Property<&S::autoExposureMaxEV>("autoExposureMaxEV")
                .Attribute("displayName", "Auto Exposure Max (EV)")
                .Attribute("range", Range(0.0f, 8.0f, 0.25f))
                .Property<&S::gradingLut>("gradingLut")
                .Attribute("displayName", "Grading LUT")
                .Attribute("description", "Neutral strip LUT (256x16, Color Space = Linear), graded in an image editor")
                .Property<&S::gradingIntensity>("gradingIntensity")
                .Attribute("displayName", "Grading Intensity")
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Property<&S::aoMode>("aoMode")
                .Attribute("displayName", "Ambient Occlusion")
                .Property<&S::aoStrength>("aoStrength")
                .Attribute("description", "Master AO mix (0 = none, 1 = full)")
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Attribute("visibleWhen", "aoMode=1,2")
                .Property<&S::aoRadius>("aoRadius")
                .Attribute("range", Range(0.05f, 4.0f, 0.05f))
                .Attribute("visibleWhen", "aoMode=1,2")
                .Property<&S::aoIntensity>("aoIntensity")
                .Attribute("range", Range(0.0f, 4.0f, 0.05f))
                .Attribute("visibleWhen", "aoMode=1,2")
                .Property<&S::ssrEnabled>("ssrEnabled")
                .Attribute("displayName", "Screen-Space Reflections")
                .Property<&S::ssrIntensity>("ssrIntensity")
                .Attribute("range", Range(0.0f, 2.0f, 0.02f))
                .Property<&S::ssgiEnabled>("ssgiEnabled")
                .Attribute("displayName", "Screen-Space GI")
                .Attribute("description", "One temporal diffuse bounce gathered from the visible scene")
                .Property<&S::ssgiIntensity>("ssgiIntensity")
                .Attribute("range", Range(0.0f, 3.0f, 0.02f))
                .Attribute("visibleWhen", "ssgiEnabled")
                .Property<&S::taaBlendFactor>("taaBlendFactor")
                .Attribute("displayName", "TAA Blend")
                .Attribute("description",
                           "TAA history weight (higher = steadier, more ghosting), where the quality level runs TAA")
                .Attribute("range", Range(0.5f, 0.99f, 0.005f))
                .Property<&S::taaVarianceGamma>("taaVarianceGamma")
                .Attribute("displayName", "TAA Variance Gamma")
                .Attribute("range", Range(0.5f, 3.0f, 0.05f))
                .Property<&S::fxaaSubpixel>("fxaaSubpixel")
                .Attribute("displayName", "FXAA Subpixel")
                .Attribute("range", Range(0.0f, 1.0f, 0.05f));
        }

        // Describes what a quality level allows, as opposed to what a scene asks for. The
        // strengths, radii and thresholds stay in the post-process settings; the entries here
        // switch an effect off or set how much work goes into it. There is no source or profile
        // pair, because these values are not chosen per scene.
        void DescribeRenderQualitySettings(core::TypeBuilder<r::RenderQualitySettings>& type)
        {
            using S = r::RenderQualitySettings;
            // Describe<RenderQualitySettings> runs this after the quality and resolution tiers and
            // the anti-aliasing modes have been registered.
            type.TypeAttribute("displayName", "Render Quality").TypeAttribute("category", "Rendering").DataVersion(1, 1, false);
            // For shadowDistanceMax, 0 is a marker for no cap and not a reach of nothing, so its
            // range starts at 0 whereas the environment's own shadowDistance starts at 5. With a
            // cap of 100, a scene that asks for 300 gets 100; with a cap of 0 it keeps 300. The
            // text attributes on the effect entries say what Off does to the scene's setting and
            // what the higher tiers raise.
            type.Property<&S::label>("label")
                .Attribute("description", "The name a game's options menu shows for this level")
                .Property<&S::msaaSamples>("msaaSamples")
                .Attribute("displayName", "MSAA Samples")
                .Attribute("description", "The scene pass's sample count: 1 is off, 2 or 4, clamped to the device")
                .Attribute("range", Range(1.0f, 4.0f, 1.0f))
                .Property<&S::antialiasing>("antialiasing")
                .Attribute("displayName", "Anti-Aliasing")
                .Property<&S::shadows>("shadows")
                .Attribute("description", "Off draws no shadows; Low to High raise their resolution")
                .Property<&S::shadowDistanceMax>("shadowDistanceMax")
                .Attribute("displayName", "Shadow Distance Max")
                .Attribute("description", "Caps how far from the camera a scene's shadows reach (metres); 0 caps nothing")
                .Attribute("range", Range(0.0f, 2000.0f, 1.0f))
                .Property<&S::ambientOcclusion>("ambientOcclusion")
                .Attribute("displayName", "Ambient Occlusion")
                .Attribute("description", "Off turns a scene's AO off; Low to High set its samples")
                .Property<&S::reflections>("reflections")
                .Attribute("displayName", "Screen-Space Reflections")
                .Attribute("description", "Off turns a scene's SSR off; Low to High set its march steps")
                .Property<&S::globalIllumination>("globalIllumination")
                .Attribute("displayName", "Screen-Space GI")
                .Attribute("description", "Off turns a scene's SSGI off; Low to High set its rays and steps")
                .Property<&S::bloom>("bloom")
                .Attribute("description", "Off turns a scene's bloom off; Low to High set its levels")
                .Property<&S::environmentResolution>("environmentResolution")
                .Attribute("displayName", "Environment Resolution")
                .Attribute("description", "The resolution of the sky's prefiltered lighting and the reflection probes");
        }

        // ---- components

        // MeshComponent.materials is reached in place through its address: the value getter gives
        // nothing and the value setter refuses.
        void NoMaterialsValue(core::Variant& out, core::ObjectRef) { out = core::Variant(); }
        // Assigning the whole array through a Variant reports an error, so a caller cannot mistake
        // an ignored write for a stored one. Changes have to go through the address getter below.
        core::ErrorCode MaterialsNotByValue(core::ObjectRef, const core::Variant&) { return core::ErrorCode::NotSupported; }
        // The result points into the component itself, so writes through it change the live
        // material list and it is good only while the component stays where it is. The cast is
        // unchecked: the owner must really be a MeshComponent.
        void* MeshMaterialsAddress(core::ObjectRef owner) { return &static_cast<r::MeshComponent*>(owner.object)->materials; }

        // The mesh is the one component here whose material list is described by a hand-written
        // entry; the instanced mesh describes its own list through an ordinary Property call.
        void DescribeMesh(core::TypeBuilder<r::MeshComponent>& type)
        {
            using C = r::MeshComponent;
            // The leading :: on scene matters. This code sits inside the rtti namespace, which has
            // a scene namespace of its own, so a plain scene::ComponentServices would be looked up
            // in rtti::scene. The component descriptions below write it the same way for that
            // reason.
            type.TypeAttribute("displayName", "Mesh")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description", "Draws a mesh with its materials at the entity's transform.")
                .DataVersion(5, 5, false)
                .Component<::scene::ComponentServices>();
            // PropertyInfo is filled by position, so the getter, setter and address function must
            // stay in this order. The flags mark the array as a collection stored inside the
            // owner, which fits access by address. The description after the entry belongs to
            // materials, as after a normal Property. On lodBias, each unit halves the coverage
            // used for the choice: with a bias of 2, a coverage of 0.4 counts as 0.1. For
            // forceLod, -1 means automatic, because 0 is already the finest level.
            type.Property<&C::mesh>("mesh")
                .Property<&C::color>("color")
                .Property<&C::visible>("visible")
                .Property<&C::fade>("fade")
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Attribute("description",
                           "Fades the mesh out with a dither, 0 = solid, 1 = gone (a cutaway). Its shadow stays whole.")
                .Property<&C::lodBias>("lodBias")
                .Attribute("displayName", "LOD Bias")
                .Attribute("description", "Positive selects coarser LODs sooner (each unit halves the effective screen "
                                          "coverage); negative holds detail longer.")
                .Property<&C::forceLod>("forceLod")
                .Attribute("displayName", "Force LOD")
                .Attribute("description", "Pin one LOD level (0 = finest). -1 = automatic selection.")
                .PropertyEntry(core::PropertyInfo{"materials", core::TypeInfoOf<core::Array<r::MaterialRef>>(),
                                                  core::kPropertyStoredInOwner | core::kPropertyCollection,
                                                  &NoMaterialsValue, &MaterialsNotByValue, &MeshMaterialsAddress, nullptr, 0})
                .Attribute("description", "Material slots, indexed by the mesh's submesh material index. Slot 0 also covers "
                                          "single-material meshes and any submesh whose index has no slot.");
        }

        // The instance list and the bounds centre and radius that
        // InstancedMeshStorage::WorldBounds reads are not among the properties, so code that walks
        // this description does not meet them.
        void DescribeInstancedMesh(core::TypeBuilder<r::InstancedMeshComponent>& type)
        {
            using C = r::InstancedMeshComponent;
            // Component attaches the same scene services type as in the other component
            // descriptions.
            type.TypeAttribute("displayName", "Instanced Mesh")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description",
                               "Draws one mesh and material at many instance transforms in a single draw, for scatter and crowds.")
                .Component<::scene::ComponentServices>();
            // The pose names in the description must stay in step with the PoseAssignment list at
            // the top of the file, since the text repeats them by hand. DataVersion closes the
            // property chain here, whereas the mesh sets it in the type chain.
            type.Property<&C::mesh>("mesh")
                .Property<&C::materials>("materials")
                .Property<&C::color>("color")
                .Property<&C::visible>("visible")
                .Property<&C::poseAssignment>("poseAssignment")
                .Attribute("description", "How an animated instance picks its phase: Hashed (scattered), Sequential (by its "
                                          "order), Explicit (its pose index), Unison (all in step)")
                .DataVersion(1, 1, false);
        }

        // The component draws nothing by itself: it points at another entity, and that entity's
        // instanced mesh does the drawing.
        void DescribeInstanceMember(core::TypeBuilder<r::InstanceMemberComponent>& type)
        {
            using C = r::InstanceMemberComponent;
            type.TypeAttribute("displayName", "Instance Member")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description", "Draws this entity as one instance of another entity's instanced mesh, wherever "
                                              "it moves, on one of that mesh's animation clips.")
                .Component<::scene::ComponentServices>();
            // instancedMesh names an entity and not a resource, which is why the storage's
            // ResolveReferences overload for this component is empty. clip is an index into the
            // other entity's clip list, so its meaning depends on which entity is named. The tint
            // multiplies the set's colour: a set channel of 0.5 with a tint of 0.5 gives 0.25.
            type.Property<&C::instancedMesh>("instancedMesh")
                .Attribute("description", "The entity whose instanced mesh draws this one")
                .Property<&C::clip>("clip")
                .Attribute("description", "Its clip: the index in the instanced skinning's clip list")
                .Property<&C::tint>("tint")
                .Attribute("description", "Its own tint, times the set's colour: the colour a custom shader reads")
                .DataVersion(1, 1, false);
        }

        // Both projections share one component, and the conditions on its fields show those that
        // fit the chosen one.
        void DescribeCamera(core::TypeBuilder<r::CameraComponent>& type)
        {
            using C = r::CameraComponent;
            type.TypeAttribute("displayName", "Camera")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description",
                               "Views the scene from the entity, in perspective or orthographic, onto the screen or a render texture.")
                .DataVersion(2, 2, false)
                .Component<::scene::ComponentServices>();
            // projection=0 is Perspective and projection=1 Orthographic, so the field of view and
            // orthoHeight are never shown together. The angle is in radians and stops at 3.04,
            // about 174 degrees: at pi the tangent of the half angle runs off to infinity and no
            // perspective view exists. A targetInterval of 60 redraws the render texture once a
            // second at 60 frames per second. The target is a resource, resolved by the camera
            // storage.
            type.Property<&C::projection>("projection")
                .Property<&C::fovYRadians>("fovYRadians")
                .Attribute("displayName", "Field Of View")
                .Attribute("description", "Vertical field of view (radians)")
                .Attribute("range", Range(0.1f, 3.04f, 0.01f))
                .Attribute("visibleWhen", "projection=0")
                .Property<&C::aspect>("aspect")
                .Property<&C::nearZ>("nearZ")
                .Property<&C::farZ>("farZ")
                .Property<&C::clearColor>("clearColor")
                .Property<&C::primary>("primary")
                .Property<&C::orthoHeight>("orthoHeight")
                .Attribute("description", "Orthographic: the world-space height the view spans")
                .Attribute("visibleWhen", "projection=1")
                .Property<&C::target>("target")
                .Attribute("description", "A render texture to draw into instead of the screen")
                .Property<&C::targetInterval>("targetInterval")
                .Attribute("description", "Render the target every Nth frame (1 = every frame)")
                .Attribute("range", Range(1.0f, 60.0f, 1.0f));
        }

        // One component covers all three light types, so several fields have a meaning for some
        // types only.
        void DescribeLight(core::TypeBuilder<r::LightComponent>& type)
        {
            using C = r::LightComponent;
            type.TypeAttribute("displayName", "Light")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description", "Lights the scene from the entity: directional, point or spot, optionally casting shadows.")
                .Component<::scene::ComponentServices>()
                .DataVersion(1, 1, false);
            // The type values are Directional 0, Point 1 and Spot 2. That gives the falloff
            // distance type=1,2, since a directional light has no falloff, and the cone angles
            // type=2. The angles are half-angles and end at 1.55 radians, about 88.8 degrees, just
            // short of a flat half-space at pi/2. Conditions find a property by name and not by
            // position, so shadowUpdate can refer to castsShadows although that comes later in the
            // chain. Here range is both a property name and an attribute key; the two do not
            // clash.
            type.Property<&C::type>("type")
                .Property<&C::color>("color")
                .Property<&C::intensity>("intensity")
                .Attribute("range", Range(0.0f, 50.0f, 0.1f))
                .Property<&C::range>("range")
                .Attribute("range", Range(0.0f, 500.0f, 0.5f))
                .Attribute("visibleWhen", "type=1,2")
                .Attribute("description", "Falloff distance (point/spot lights)")
                .Property<&C::innerAngle>("innerAngle")
                .Attribute("range", Range(0.0f, 1.55f, 0.01f))
                .Attribute("visibleWhen", "type=2")
                .Attribute("description", "Spot cone inner half-angle (radians)")
                .Property<&C::outerAngle>("outerAngle")
                .Attribute("range", Range(0.0f, 1.55f, 0.01f))
                .Attribute("visibleWhen", "type=2")
                .Attribute("description", "Spot cone outer half-angle (radians)")
                .Property<&C::shadowUpdate>("shadowUpdate")
                .Attribute("visibleWhen", "castsShadows")
                .Property<&C::enabled>("enabled")
                .Property<&C::castsShadows>("castsShadows")
                .Property<&C::shadowStrength>("shadowStrength")
                .Attribute("range", Range(0.0f, 1.0f, 0.01f))
                .Attribute("visibleWhen", "castsShadows")
                .Attribute("description", "How dark the shadow gets: 1 = full, 0 = none")
                .Property<&C::shadowNormalBias>("shadowNormalBias")
                .Attribute("range", Range(0.0f, 4.0f, 0.05f))
                .Attribute("visibleWhen", "castsShadows")
                .Attribute("description", "Normal offset in shadow texels: raise it if a surface the light grazes shadows "
                                          "itself (acne), lower it if a shadow parts from its caster")
                .Property<&C::shadowDepthBiasScale>("shadowDepthBiasScale")
                .Attribute("range", Range(0.0f, 4.0f, 0.05f))
                .Attribute("visibleWhen", "castsShadows")
                .Attribute("description", "Depth-compare bias, as a scale of the default for the light's type (1 = default)");
        }

        // The orientation enumeration has to be registered before this description runs, which
        // RegisterRenderTypes takes care of.
        void DescribeSprite(core::TypeBuilder<r::SpriteComponent>& type)
        {
            using C = r::SpriteComponent;
            type.TypeAttribute("displayName", "Sprite")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description", "Draws a textured billboard at the entity, facing the camera or fixed in the world.")
                .Component<::scene::ComponentServices>();
            // texture is the one field that the sprite storage resolves as a resource; the rest
            // are plain values with no limits or conditions attached.
            type.Property<&C::texture>("texture")
                .Property<&C::size>("size")
                .Property<&C::uvRect>("uvRect")
                .Property<&C::tint>("tint")
                .Property<&C::orientation>("orientation")
                .Property<&C::additive>("additive")
                .Property<&C::visible>("visible");
        }

        // The projection runs along the entity's local Z axis, so turning the entity turns the
        // direction in which the texture lands.
        void DescribeDecal(core::TypeBuilder<r::DecalComponent>& type)
        {
            using C = r::DecalComponent;
            type.TypeAttribute("displayName", "Decal")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description", "Projects a texture onto the surfaces inside the entity's box, along its local Z axis.")
                .Component<::scene::ComponentServices>();
            // As with the sprite, texture is the single field resolved through the storage, and it
            // must be described here for its id to be collected.
            type.Property<&C::texture>("texture")
                .Property<&C::size>("size")
                .Property<&C::color>("color")
                .Property<&C::fadeStart>("fadeStart")
                .Property<&C::fadeEnd>("fadeEnd")
                .Property<&C::visible>("visible");
        }

        // This is the one component description that also exposes a method and not just data.
        void DescribeReflectionProbe(core::TypeBuilder<r::ReflectionProbeComponent>& type)
        {
            using C = r::ReflectionProbeComponent;
            // Capture becomes callable through reflection under the name capture, in lower case.
            // Callers that go by name depend on that string, so renaming the C++ function must
            // leave it as it is.
            type.TypeAttribute("displayName", "Reflection Probe")
                .TypeAttribute("category", "Rendering")
                .TypeAttribute("description", "Captures the scene around the entity into a cubemap that gives reflections to "
                                              "surfaces in its box.")
                .DataVersion(1, 0, true)
                .Component<::scene::ComponentServices>()
                .Method<&C::Capture>("capture");
            // halfExtents are measured from the centre, so a value of 5 on an axis makes the box
            // 10 wide there. The values of update come from ProbeUpdateMode, which is registered
            // before any component.
            type.Property<&C::halfExtents>("halfExtents")
                .Property<&C::blendDistance>("blendDistance")
                .Attribute("range", Range(0.0f, 10.0f, 0.1f))
                .Attribute("description", "Fade width at the probe volume's edge")
                .Property<&C::intensity>("intensity")
                .Attribute("range", Range(0.0f, 5.0f, 0.05f))
                .Property<&C::priority>("priority")
                .Property<&C::update>("update")
                .Property<&C::parallax>("parallax")
                .Property<&C::enabled>("enabled");
        }

        // Joins the two steps a value type needs: first its record is filled by the given
        // function, then the type is registered under the runtime's owner id. The describe
        // argument is a plain function pointer, so a lambda with captures would not fit.
        template <class T>
        void Describe(const char* name, void (*describe)(core::TypeBuilder<T>&))
        {
            core::DescribeValueType<T>(kNamespace, name, describe);
            core::RegisterType<T>(core::kRuntimeOwnerId);
        }
    } // namespace

    // Attaches the descriptors at most once, however often it is called: the work sits in the
    // initializer of a static local, which C++ runs a single time even when several threads arrive
    // together.
    void RegisterRenderReferenceKinds()
    {
        static const bool attached = [] {
            // These three kinds go through AttachReferenceDescriptor because they keep their
            // placeholder records; a further kind of that sort would be added here.
            AttachReferenceDescriptor<assets::Texture>();
            AttachReferenceDescriptor<r::EnvironmentProfile>();
            AttachReferenceDescriptor<r::PostProcessProfile>();
            return true;
        }();
        // Uses the variable so that the compiler does not warn about it; the value itself carries
        // no information.
        static_cast<void>(attached);
    }

    // Describes the array of wide strings on request and hands back its type record, so a caller
    // needs no separate registration step first.
    const core::TypeInfo* StringArrayTypeInfo() { return core::DescribeArrayElements<core::WideString>(); }
} // namespace rtti::engine::render

namespace render
{
    // The runtime objects name their base and nothing else. Their settings are described
    // separately, as the value types above, so walking the record of a profile or quality level
    // shows no settings properties of its own.
    void EnvironmentProfile::DescribeType(core::TypeBuilder<EnvironmentProfile>& type) { type.Base<core::Object>(); }
    void PostProcessProfile::DescribeType(core::TypeBuilder<PostProcessProfile>& type) { type.Base<core::Object>(); }
    void RenderQualityLevel::DescribeType(core::TypeBuilder<RenderQualityLevel>& type) { type.Base<core::Object>(); }

    // The sources derive from ISerializable where the runtime objects above derive from Object.
    // RegisterRenderTypes also gives the sources creators, which it does not do for the runtime
    // objects.
    void EnvironmentProfileSource::DescribeType(core::TypeBuilder<EnvironmentProfileSource>& type)
    {
        type.Base<core::ISerializable>();
    }

    // The data version here belongs to the source object and is separate from the one set on
    // PostProcessSettings, so a change to one does not move the other.
    void PostProcessProfileSource::DescribeType(core::TypeBuilder<PostProcessProfileSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(1, 0, true);
    }

    void RenderQualitySource::DescribeType(core::TypeBuilder<RenderQualitySource>& type)
    {
        type.Base<core::ISerializable>();
    }

    // Entry point for all the registrations in this file, called from the constructor of every
    // render storage. The static local makes the first call do the work while later calls return
    // at once, and threads that arrive during it wait. Nothing called from inside may construct a
    // render storage: that would enter the same initializer again, which C++ leaves undefined.
    void RegisterRenderTypes()
    {
        static const bool registered = [] {
            using namespace rtti::engine::render;
            // Scene types come first because the component descriptions attach the scene's
            // ComponentServices.
            rtti::scene::EnsureTypesRegistered();
            // Backends bind and declare types in registry order: enumerations and settings come
            // before the components whose properties name them.
            RegisterRenderReferenceKinds();
            // The first six enumerations serve the light, camera, sprite, probe and instanced mesh
            // components. They depend on nothing else here, but have to be in the registry ahead
            // of those components.
            RegisterLightType();
            RegisterCameraProjection();
            RegisterSpriteOrientation();
            RegisterShadowUpdateMode();
            RegisterProbeUpdateMode();
            RegisterPoseAssignment();
            // SkyMode and SettingsSource are the enumerations that the environment settings use.
            // SettingsSource also serves the post-process settings, so it need not be registered
            // again for them.
            RegisterSkyMode();
            RegisterSettingsSource();
            Describe<EnvironmentSettings>("EnvironmentSettings", &DescribeEnvironmentSettings);
            // The tonemap and AO modes are needed by the post-process settings on the following
            // lines. The anti-aliasing modes are needed by the quality settings, which come later
            // still.
            RegisterTonemapOperator();
            RegisterAaMode();
            RegisterAoMode();
            Describe<PostProcessSettings>("PostProcessSettings", &DescribePostProcessSettings);
            // Both tiers must precede the quality settings, whose properties are chosen from them.
            RegisterQualityTier();
            RegisterResolutionTier();
            Describe<RenderQualitySettings>("RenderQualitySettings", &DescribeRenderQualitySettings);
            // The mesh description asks for the type record of the material array, so the array is
            // described before it.
            core::DescribeArrayElements<MaterialRef>();
            // The component order is part of what backends see in the registry. A new component
            // goes in this group, after the settings and enumerations that its properties name.
            Describe<MeshComponent>("MeshComponent", &DescribeMesh);
            Describe<InstancedMeshComponent>("InstancedMeshComponent", &DescribeInstancedMesh);
            Describe<InstanceMemberComponent>("InstanceMemberComponent", &DescribeInstanceMember);
            Describe<CameraComponent>("CameraComponent", &DescribeCamera);
            Describe<LightComponent>("LightComponent", &DescribeLight);
            Describe<SpriteComponent>("SpriteComponent", &DescribeSprite);
            Describe<DecalComponent>("DecalComponent", &DescribeDecal);
            Describe<ReflectionProbeComponent>("ReflectionProbeComponent", &DescribeReflectionProbe);

            // The asset types follow the pattern source, creator, runtime type. A source has to be
            // creatable from its type record alone, which is what the registered creator provides.
            core::FactoryRegistry& factories = core::FactoryRegistry::Get();
            core::RegisterType<EnvironmentProfileSource>(core::kRuntimeOwnerId);
            factories.Register(core::TypeInfoOf<EnvironmentProfileSource>(), &MakeDefault<EnvironmentProfileSource>);
            // The runtime profile is registered as a type but gets no creator, so the factory
            // registry is given no way to make one here. The same holds for PostProcessProfile and
            // RenderQualityLevel.
            core::RegisterType<EnvironmentProfile>(core::kRuntimeOwnerId);
            core::RegisterType<PostProcessProfileSource>(core::kRuntimeOwnerId);
            factories.Register(core::TypeInfoOf<PostProcessProfileSource>(), &MakeDefault<PostProcessProfileSource>);
            core::RegisterType<PostProcessProfile>(core::kRuntimeOwnerId);
            // The quality source and level are registered apart from RenderQualitySettings, which
            // was described above as a value type.
            core::RegisterType<RenderQualitySource>(core::kRuntimeOwnerId);
            factories.Register(core::TypeInfoOf<RenderQualitySource>(), &MakeDefault<RenderQualitySource>);
            core::RegisterType<RenderQualityLevel>(core::kRuntimeOwnerId);
            // The result is there to give the static something to be initialized with; no code
            // reads whether it is true.
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace render
