// Reflection records of the render types: the enumerations with their constants, the records with
// their data versions, and the profile kinds with their sources' creators.

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Render/Components/RenderModule.h"
#include "Scene/EntityRef.h"

namespace rtti::engine::render
{
    namespace r = ::render;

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
        // A record with its data version, the oldest version it reads and whether it reads older.
        template <class T, u32 Current, u32 Oldest, bool Component>
        void DescribeRecord(const char* name)
        {
            core::DescribeValueType<T>(kNamespace, name, [](core::TypeBuilder<T>& type) {
                type.DataVersion(Current, Oldest, Oldest < Current);
                type.isComponent = Component;
            });
            core::RegisterType<T>(core::kRuntimeOwnerId);
        }

        template <class T>
        core::Ref<core::RefCounted> MakeDefault()
        {
            return core::MakeRef<T>(core::DefaultAllocator());
        }
    } // namespace
} // namespace rtti::engine::render

namespace render
{
    void EnvironmentProfile::DescribeType(core::TypeBuilder<EnvironmentProfile>& type) { type.Base<core::Object>(); }
    void PostProcessProfile::DescribeType(core::TypeBuilder<PostProcessProfile>& type) { type.Base<core::Object>(); }
    void RenderQualityLevel::DescribeType(core::TypeBuilder<RenderQualityLevel>& type) { type.Base<core::Object>(); }

    void EnvironmentProfileSource::DescribeType(core::TypeBuilder<EnvironmentProfileSource>& type)
    {
        type.Base<core::ISerializable>();
    }

    void PostProcessProfileSource::DescribeType(core::TypeBuilder<PostProcessProfileSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(1, 0, true);
    }

    void RenderQualitySource::DescribeType(core::TypeBuilder<RenderQualitySource>& type)
    {
        type.Base<core::ISerializable>();
    }

    void RegisterRenderTypes()
    {
        static const bool registered = [] {
            using namespace rtti::engine::render;
            rtti::scene::EnsureTypesRegistered();
            RegisterRenderEnums();
            DescribeRecord<CameraComponent, 2, 2, true>("CameraComponent");
            DescribeRecord<DecalComponent, 0, 0, true>("DecalComponent");
            DescribeRecord<InstanceMemberComponent, 1, 1, true>("InstanceMemberComponent");
            DescribeRecord<InstancedMeshComponent, 1, 1, true>("InstancedMeshComponent");
            DescribeRecord<LightComponent, 1, 1, true>("LightComponent");
            DescribeRecord<MeshComponent, 5, 5, true>("MeshComponent");
            DescribeRecord<ReflectionProbeComponent, 1, 0, true>("ReflectionProbeComponent");
            DescribeRecord<SpriteComponent, 0, 0, true>("SpriteComponent");
            DescribeRecord<EnvironmentSettings, 6, 4, false>("EnvironmentSettings");
            DescribeRecord<PostProcessSettings, 5, 3, false>("PostProcessSettings");
            DescribeRecord<RenderQualitySettings, 1, 1, false>("RenderQualitySettings");

            core::FactoryRegistry& factories = core::FactoryRegistry::Get();
            core::RegisterType<EnvironmentProfileSource>(core::kRuntimeOwnerId);
            factories.Register(core::TypeInfoOf<EnvironmentProfileSource>(), &MakeDefault<EnvironmentProfileSource>);
            core::RegisterType<EnvironmentProfile>(core::kRuntimeOwnerId);
            core::RegisterType<PostProcessProfileSource>(core::kRuntimeOwnerId);
            factories.Register(core::TypeInfoOf<PostProcessProfileSource>(), &MakeDefault<PostProcessProfileSource>);
            core::RegisterType<PostProcessProfile>(core::kRuntimeOwnerId);
            core::RegisterType<RenderQualitySource>(core::kRuntimeOwnerId);
            factories.Register(core::TypeInfoOf<RenderQualitySource>(), &MakeDefault<RenderQualitySource>);
            core::RegisterType<RenderQualityLevel>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace render
