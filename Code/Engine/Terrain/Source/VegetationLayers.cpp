/*
 * Turns the two kinds of vegetation layer into one set of placement parameters and describes both
 * kinds to the reflection system. SharedParams copies what the kinds have in common, and each
 * PlacementParams then fills in the fields that depend on the kind, so the scatter code works from
 * one struct for both. DescribeBase likewise gives both kinds the same shared properties.
 * RegisterVegetationLayerTypes runs the descriptions on its first call, and later calls do
 * nothing.
 */
#include "Terrain/VegetationLayers.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Render/Components/RenderModule.h"

namespace terrain
{
    namespace
    {
        // Leaves placement, splat layer, threshold, mask plane and density at the defaults of
        // VegetationPlacementParams; the caller sets those that matter to its kind. Collision,
        // name, mesh, materials and visibility do not affect placement and are not copied.
        VegetationPlacementParams SharedParams(const VegetationLayerBase& layer)
        {
            VegetationPlacementParams params;
            params.scaleRange = layer.scaleRange;
            params.maxSlopeDegrees = layer.maxSlopeDegrees;
            params.heightRange = layer.heightRange;
            params.alignToNormal = layer.alignToNormal;
            params.fadeStart = layer.fadeStart;
            params.fadeEnd = layer.fadeEnd;
            params.castShadows = layer.castShadows;
            // The loader clamps a stored value, but a value set on the layer later has not passed
            // through it, so the ceiling is applied here too. The layer keeps its own number; only
            // the copy is limited.
            params.maxInstancesPerChunk = layer.maxInstancesPerChunk < kMaxInstancesPerChunkCeiling
                                              ? layer.maxInstancesPerChunk
                                              : kMaxInstancesPerChunkCeiling;
            return params;
        }

        // A template because the properties are named through the concrete layer type C, while the
        // members live in the shared base. Both layer kinds call it right after setting their
        // display name, so the shared properties come before their own.
        template <class C>
        void DescribeBase(core::TypeBuilder<C>& type)
        {
            // The word `template` is needed: the type of `type` depends on C, and without it the
            // compiler would read the `<` as less-than.
            type.template Property<&C::name>("name")
                .Attribute("description", "The layer's label in the list.")
                .template Property<&C::mesh>("mesh")
                .Attribute("description", "The instanced mesh: a grass card, a tuft, a rock.")
                .template Property<&C::materials>("materials")
                .Attribute("description", "One per mesh slot, as on a mesh: one covers the whole mesh.")
                .template Property<&C::scaleRange>("scaleRange")
                .Attribute("displayName", "Scale Range")
                .template Property<&C::maxSlopeDegrees>("maxSlopeDegrees")
                .Attribute("displayName", "Max Slope")
                .Attribute("description", "Degrees from flat above which nothing grows or stands.")
                .template Property<&C::heightRange>("heightRange")
                .Attribute("displayName", "Height Range")
                .Attribute("description", "Terrain-local Y window the layer lives in.")
                .template Property<&C::alignToNormal>("alignToNormal")
                .Attribute("displayName", "Align To Normal")
                .template Property<&C::fadeStart>("fadeStart")
                .Attribute("displayName", "Fade Start")
                .Attribute("description", "Metres from the camera: full density inside.")
                .template Property<&C::fadeEnd>("fadeEnd")
                .Attribute("displayName", "Fade End")
                .Attribute("description", "Metres from the camera: nothing beyond.")
                .template Property<&C::castShadows>("castShadows")
                .Attribute("displayName", "Cast Shadows")
                .Attribute("description", "Off for grass (the single most expensive thing a grass layer can do); on for rocks and props.")
                .template Property<&C::maxInstancesPerChunk>("maxInstancesPerChunk")
                .Attribute("displayName", "Max Per Chunk")
                .Attribute("description",
                           "Instances one 64 x 64 quad terrain chunk holds; a chunk that fills stops placing and logs once.")
                .template Property<&C::visible>("visible")
                .template Property<&C::collisionRadius>("collisionRadius")
                .Attribute("displayName", "Collision Radius")
                .Attribute("description", "A solid trunk this radius round (metres, scaled with each instance); 0 is scenery only.")
                .template Property<&C::collisionHeight>("collisionHeight")
                .Attribute("displayName", "Collision Height")
                .Attribute("description", "The trunk's height from its foot to its top (metres, scaled with each instance).")
                .template Property<&C::collisionGroup>("collisionGroup")
                .Attribute("displayName", "Collision Group")
                .Attribute("description", "The physics collision group of the trunks (0 to 31): the scene's group matrix decides "
                                          "what they stop, and a query finds them by it.");
        }

        // Adds the properties that only a scattered layer has. The splat fields count for Splat
        // and SplatTimesMask, the mask plane for Mask and SplatTimesMask. In other modes the
        // scatter ignores them, yet HashPlacementParams still covers them, so editing an idle one
        // changes the hash.
        void DescribeProcedural(core::TypeBuilder<ProceduralVegetationLayer>& type)
        {
            using C = ProceduralVegetationLayer;
            type.TypeAttribute("displayName", "Procedural Layer");
            DescribeBase(type);
            // The enum's setter also takes a whole number (its low byte) or a finite double within
            // the 64-bit range (truncated); no number, infinities and larger doubles are refused.
            type.Property<&C::placement>("placement")
                .Attribute("description",
                           "Where it grows: everywhere (Uniform), where a terrain splat layer is painted (Splat), where a plane "
                           "of the component's mask is painted (Mask - the default; paint it with Paint Vegetation), or both "
                           "(SplatTimesMask).")
                .Property<&C::splatLayer>("splatLayer")
                .Attribute("displayName", "Splat Layer")
                .Attribute("description", "Splat placement: the terrain palette index to follow.")
                .Property<&C::splatThreshold>("splatThreshold")
                .Attribute("displayName", "Splat Threshold")
                .Attribute("description", "Splat placement: the painted share (0..1) below which nothing grows.")
                .Property<&C::maskPlane>("maskPlane")
                .Attribute("displayName", "Mask Plane")
                .Attribute("description", "Mask placement: the plane of the component's mask this layer follows (the Paint "
                                          "Vegetation brush paints it).")
                .Property<&C::density>("density")
                .Attribute("description", "Instances per square metre.");
        }

        // The instances list gets no property of its own here; SerializeProp stores it.
        void DescribeProp(core::TypeBuilder<PropVegetationLayer>& type)
        {
            type.TypeAttribute("displayName", "Prop Layer");
            DescribeBase(type);
        }
    } // namespace

    // Returns a copy, so a caller can keep it while the layer is edited. The enum shrinks to a
    // byte, the form that HashPlacementParams hashes and PlacementWeight casts back.
    VegetationPlacementParams ProceduralVegetationLayer::PlacementParams() const
    {
        VegetationPlacementParams params = SharedParams(*this);
        params.placement = static_cast<u8>(placement);
        params.splatLayer = splatLayer;
        params.splatThreshold = splatThreshold;
        params.maskPlane = maskPlane;
        params.density = density;
        return params;
    }

    VegetationPlacementParams PropVegetationLayer::PlacementParams() const
    {
        VegetationPlacementParams params = SharedParams(*this);
        // Density 0 makes VegetationScatterBound and ScatterVegetationChunk return without an
        // instance, so props come from SelectPlacedInstances, which reads neither density nor
        // placement.
        params.placement = static_cast<u8>(VegetationPlacement::Uniform);
        params.density = 0.0f;
        return params;
    }

    void RegisterVegetationLayerTypes()
    {
        // The static local runs the lambda on the first call only, so RegisterVegetationComponent
        // can call in whether or not this has run before.
        static const bool registered = [] {
            // The mesh and material references' records come with the render types.
            render::RegisterRenderTypes();
            // Described ahead of the layer types, as ProceduralVegetationLayer has a property of
            // this enum.
            core::DescribeEnum<VegetationPlacement>("rtti::foundation::vegetation", "VegetationPlacement", [](core::EnumBuilder& e) {
                e.Value("Uniform", VegetationPlacement::Uniform)
                    .Value("Splat", VegetationPlacement::Splat)
                    .Value("Mask", VegetationPlacement::Mask)
                    .Value("SplatTimesMask", VegetationPlacement::SplatTimesMask);
            });
            core::DescribeValueType<ProceduralVegetationLayer>("rtti::engine::vegetation", "ProceduralVegetationLayer",
                                                               &DescribeProcedural);
            core::DescribeValueType<PropVegetationLayer>("rtti::engine::vegetation", "PropVegetationLayer", &DescribeProp);
            core::RegisterType<VegetationPlacement>(core::kRuntimeOwnerId);
            core::RegisterType<ProceduralVegetationLayer>(core::kRuntimeOwnerId);
            core::RegisterType<PropVegetationLayer>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace terrain
