// The "spline" scene module: descriptor, scene setup, type and script registrations.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "Splines/Spline.h"

namespace spline
{
    namespace
    {
        // Describes the spline types to reflection and offers the whole as one scene module.
        // SetupSplineScene registers the types and then creates both storages in a scene.
        // RegisterSplineScriptTypes builds on the same type registration, publishes the types
        // scripts may see and adds "splines" to the script scene. Both registrations are guarded
        // by local statics, so they can be called from several places in whatever order.
        constexpr const char* kNamespace = "rtti::engine::spline";

        bool ClosedOf(const SplineComponent& c) { return c.closed; }
        // Goes through the component's own setter, so a change made by reflection takes the same
        // path as one made in code.
        void SetClosedOf(SplineComponent& c, bool value) { c.SetClosed(value); }
        u32 PointCountOf(const SplineComponent& c) { return static_cast<u32>(c.points.Size()); }

        void DescribeSpline(core::TypeBuilder<SplineComponent>& type)
        {
            // closed is bound through the accessor pair, while pointCount has nullptr for its
            // setter: reflection can read the count but not change it.
            type.TypeAttribute("displayName", "Spline")
                .TypeAttribute("category", "Utility")
                .TypeAttribute("description",
                               "Holds a curve of points, open or closed, for paths and followers; shape it with the spline tool.")
                .DataVersion(1, 0, false)
                .Property<&ClosedOf, &SetClosedOf>("closed")
                .Property<&PointCountOf, nullptr>("pointCount");
        }

        void DescribePathFollow(core::TypeBuilder<PathFollowComponent>& type)
        {
            using C = PathFollowComponent;
            // These bind the fields directly, without setters. That works because
            // PathFollowStorage::Advance reads them anew at each step, so a value written here
            // counts from the next one.
            type.TypeAttribute("displayName", "Path Follow")
                .TypeAttribute("category", "Utility")
                .TypeAttribute("description",
                               "Moves the entity along another entity's spline at a set speed, optionally facing its direction.")
                .DataVersion(1, 0, false)
                .Property<&C::spline>("spline")
                .Property<&C::speed>("speed")
                .Property<&C::distance>("distance")
                .Property<&C::playing>("playing")
                .Property<&C::loop>("loop")
                .Property<&C::alignToTangent>("alignToTangent")
                .Component<scene::ComponentServices>();
        }

        void DescribeHit(core::TypeBuilder<SplineHit>& type)
        {
            using H = SplineHit;
            type.Property<&H::valid>("valid")
                .Property<&H::t>("t")
                .Property<&H::distance>("distance")
                .Property<&H::position>("position")
                .Property<&H::tangent>("tangent");
        }

        void DescribeSceneSplines(core::TypeBuilder<SceneSplines>& type)
        {
            using S = SceneSplines;
            // The last two entries share the name closestPoint and differ in their parameters:
            // three numbers or one vector.
            type.Method<&S::Length>("length", "entity")
                .Method<&S::PointCount>("pointCount", "entity")
                .Method<&S::IsClosed>("isClosed", "entity")
                .Method<&S::SampleAt>("sampleAt", "entity", "t")
                .Method<&S::SampleAtDistance>("sampleAtDistance", "entity", "distance")
                .Method<&S::ClosestPoint>("closestPoint", "entity", "x", "y", "z")
                .Method<&S::ClosestPointVector>("closestPoint", "entity", "world");
        }

        // The facade carries only the scene handle and resolves it at each query, so it holds no
        // pointer that could outlive the scene.
        SceneSplines SplinesOf(const script::Scene& scene) { return SceneSplines{scene.handle}; }

        // Makes a described type visible to scripts in three steps: the type registry, the facade
        // type and the facade name. The const_cast is there because Register takes a mutable
        // pointer while descriptions are handed out as const.
        void Publish(const core::TypeInfo* type, const char* name)
        {
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
            script::RegisterFacadeType(type);
            script::RegisterFacadeName(name);
        }
    } // namespace

    void RegisterSplineTypes()
    {
        // A local static is initialised once, even with several threads calling, so repeated calls
        // cost only a check.
        static const bool registered = [] {
            // Core and scene types come first because the descriptions below use them, such as the
            // vectors and the entity reference.
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            core::DescribeValueType<SplineComponent>(kNamespace, "SplineComponent", &DescribeSpline);
            core::DescribeValueType<PathFollowComponent>(kNamespace, "PathFollowComponent", &DescribePathFollow);
            return true;
        }();
        // The value exists only to trigger the initialiser; the cast keeps compilers from warning
        // about an unused variable.
        static_cast<void>(registered);
    }

    void RegisterSplineScriptTypes()
    {
        // Needed before the block below, which fetches PathFollowComponent's type info instead of
        // describing that type again.
        RegisterSplineTypes();
        static const bool registered = [] {
            Publish(core::DescribeValueType<SplineHit>(kNamespace, "SplineHit", &DescribeHit), "SplineHit");
            Publish(core::TypeInfoOf<PathFollowComponent>(), "PathFollowComponent");
            Publish(core::DescribeValueType<SceneSplines>(kNamespace, "SceneSplines", &DescribeSceneSplines), "SceneSplines");
            return script::ExtendScene<&SplinesOf>("splines");
        }();
        static_cast<void>(registered);
    }

    void SetupSplineScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        RegisterSplineTypes();
        // Followers look this storage up by type at each update and stand still without it, so a
        // scene needs both.
        scene->CreateSystem<SplineStorage>();
        scene->CreateSystem<PathFollowStorage>();
    }

    const scene::SceneModule* SplineModule()
    {
        // Built at the first call and kept until the program ends, so the returned pointer stays
        // valid and is the same each time.
        static const scene::SceneModule module{"spline", {}, &SetupSplineScene, &RegisterSplineTypes, &RegisterSplineScriptTypes, {}};
        return &module;
    }
} // namespace spline
