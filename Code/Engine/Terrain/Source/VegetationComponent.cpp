/*
 * Loads, saves and describes the vegetation component of a terrain: a list of procedural layers, a
 * list of prop layers and a painted mask. The same functions serve both directions, with Reading
 * telling them apart, so fields are read in the order in which they were written. Writing uses the
 * newest layout alone; reading also takes older data versions and turns version-1 layers into the
 * two lists. Registration describes the layer and mask types before the component that holds them.
 */
#include "Terrain/VegetationComponent.h"

#include "Core/Log.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceRefType.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <utility>

namespace terrain
{
    namespace
    {
        bool Reading(const core::Serializer& s) { return s.Mode() == core::SerializeMode::Read; }

        // Version-1 layers: one list for both kinds, placement 3 marking hand-placed props.
        struct LegacyVegetationLayer : VegetationLayerBase
        {
            u8 placement = 3;
            u32 splatLayer = 0;
            f32 splatThreshold = 0.25f;
            u32 maskPlane = 0;
            f32 density = 2.0f;
            core::Array<core::Float4x4> instances;
        };

        // A counted list. Reading empties it, then grows it one element at a time (never reserving
        // the stored count: a damaged count only costs reads that fail); an element the serializer
        // fails on is dropped and ends the list, the ones before it stay.
        template <class T, class Visit>
        void ListField(core::Serializer& s, const char* key, core::Array<T>& values, Visit visit)
        {
            s.Key(key);
            u32 count = static_cast<u32>(values.Size());
            s.BeginArray(count);
            if (Reading(s))
            {
                values.Clear();
                // After a failed BeginArray the count means nothing, so no element is read;
                // EndArray still runs to close the pair.
                if (!s.Ok())
                    count = 0;
                for (u32 i = 0; i < count; ++i)
                {
                    T value{};
                    visit(value);
                    if (!s.Ok())
                        break;
                    values.PushBack(std::move(value));
                }
            }
            else
            {
                for (usize i = 0; i < count; ++i)
                    visit(values[i]);
            }
            s.EndArray();
        }

        // One placed prop: 16 values in memory order. A shorter entry leaves the rest 0, a longer
        // one has its extra values read and dropped (a binary document must be walked past them).
        void MatrixEntry(core::Serializer& s, core::Float4x4& m)
        {
            u32 count = 16;
            s.BeginArray(count);
            if (!Reading(s))
            {
                for (u32 i = 0; i < 16; ++i)
                    s.Scalar(m.m[i]);
                s.EndArray();
                return;
            }
            for (u32 i = 0; i < 16; ++i)
                m.m[i] = 0.0f;
            // Stops at the first failed read. With 12 stored values m[0] to m[11] are filled; with
            // 20, the last four are read into `value` and go no further.
            for (u32 i = 0; i < count && s.Ok(); ++i)
            {
                f32 value = 0.0f;
                s.Scalar(value);
                if (i < 16 && s.Ok())
                    m.m[i] = value;
            }
            s.EndArray();
        }

        void InstancesField(core::Serializer& s, core::Array<core::Float4x4>& instances)
        {
            ListField(s, "instances", instances, [&s](core::Float4x4& m) { MatrixEntry(s, m); });
        }

        // Versions 1 and 2: one material; a nil one leaves the list empty.
        void SingleMaterialField(core::Serializer& s, core::Array<render::MaterialRef>& materials)
        {
            render::MaterialRef material;
            s.Key("material");
            material.Serialize(s);
            // Clearing first keeps the list at one entry at most. Both callers come here only
            // while reading, so nothing is saved in this form.
            materials.Clear();
            if (!material.Id().IsNil())
                materials.PushBack(std::move(material));
        }

        // A stored per-chunk budget above the ceiling would let one chunk take gigabytes.
        void MaxInstancesField(core::Serializer& s, VegetationLayerBase& layer)
        {
            s.Field("maxInstancesPerChunk", layer.maxInstancesPerChunk);
            // A value being written is stored as it is; SharedParams applies the same ceiling
            // again when the layer is used.
            if (!Reading(s) || layer.maxInstancesPerChunk <= kMaxInstancesPerChunkCeiling)
                return;
            core::Log(core::LogLevel::Warning, "Vegetation", "layer '{}': maxInstancesPerChunk {} is over the ceiling - clamped to {}",
                      layer.name, layer.maxInstancesPerChunk, kMaxInstancesPerChunkCeiling);
            layer.maxInstancesPerChunk = kMaxInstancesPerChunkCeiling;
        }

        // Handles the fields both layer kinds share, from version 2 on. Version 2 stored a single
        // material, version 3 a list, and version 4 added the collision fields. Version 0 is read
        // like the newest layout. A new field needs a version test of this kind, because asking an
        // older binary document for it would put the reader out of step.
        void SerializeLayerBase(core::Serializer& s, VegetationLayerBase& layer)
        {
            const u32 version = s.DataVersion();
            s.Field("name", layer.name);
            s.Key("mesh");
            layer.mesh.Serialize(s);
            if (!Reading(s) || version != 2)
                ListField(s, "materials", layer.materials, [&s](render::MaterialRef& m) { m.Serialize(s); });
            else
                SingleMaterialField(s, layer.materials);
            core::VectorField(s, "scaleRange", layer.scaleRange);
            s.Field("maxSlopeDegrees", layer.maxSlopeDegrees);
            core::VectorField(s, "heightRange", layer.heightRange);
            s.Field("alignToNormal", layer.alignToNormal);
            s.Field("fadeStart", layer.fadeStart);
            s.Field("fadeEnd", layer.fadeEnd);
            s.Field("castShadows", layer.castShadows);
            MaxInstancesField(s, layer);
            s.Field("visible", layer.visible);
            // Older documents lack these fields, so their layers keep the default values already
            // in the struct.
            if (!Reading(s) || version == 0 || version >= 4)
            {
                s.Field("collisionRadius", layer.collisionRadius);
                s.Field("collisionHeight", layer.collisionHeight);
                s.Field("collisionGroup", layer.collisionGroup);
            }
        }

        void SerializeProcedural(core::Serializer& s, ProceduralVegetationLayer& layer)
        {
            SerializeLayerBase(s, layer);
            // Goes through a plain byte because the document stores the enum as a number. A value
            // outside the enum is kept, and PlacementWeight then gives it weight 0, so the layer
            // grows nothing.
            u8 placement = static_cast<u8>(layer.placement);
            s.Field("placement", placement);
            layer.placement = static_cast<VegetationPlacement>(placement);
            s.Field("splatLayer", layer.splatLayer);
            s.Field("splatThreshold", layer.splatThreshold);
            s.Field("maskPlane", layer.maskPlane);
            s.Field("density", layer.density);
        }

        void SerializeProp(core::Serializer& s, PropVegetationLayer& layer)
        {
            SerializeLayerBase(s, layer);
            InstancesField(s, layer.instances);
        }

        // Follows the version-1 field order, in which the placement fields sit between the
        // material and the scale range; that is why SerializeLayerBase cannot be reused. The
        // collision fields are not part of this layout and keep their defaults.
        void SerializeLegacy(core::Serializer& s, LegacyVegetationLayer& layer)
        {
            s.Field("name", layer.name);
            s.Key("mesh");
            layer.mesh.Serialize(s);
            SingleMaterialField(s, layer.materials);
            s.Field("placement", layer.placement);
            s.Field("splatLayer", layer.splatLayer);
            s.Field("splatThreshold", layer.splatThreshold);
            s.Field("maskPlane", layer.maskPlane);
            s.Field("density", layer.density);
            core::VectorField(s, "scaleRange", layer.scaleRange);
            s.Field("maxSlopeDegrees", layer.maxSlopeDegrees);
            core::VectorField(s, "heightRange", layer.heightRange);
            s.Field("alignToNormal", layer.alignToNormal);
            s.Field("fadeStart", layer.fadeStart);
            s.Field("fadeEnd", layer.fadeEnd);
            s.Field("castShadows", layer.castShadows);
            MaxInstancesField(s, layer);
            s.Field("visible", layer.visible);
            InstancesField(s, layer.instances);
        }

        // Splits the single list in two and keeps the order within each kind. Layers grass, rocks
        // and flowers, with rocks as placement 3, become procedural layers 0 and 1 and prop layer
        // 0, so an index from the old list does not carry over. The legacy layers are moved from,
        // so their contents must not be used afterwards.
        void ConvertLegacyLayers(core::Array<LegacyVegetationLayer>& legacy, TerrainVegetationComponent& component)
        {
            component.proceduralLayers.Clear();
            component.propLayers.Clear();
            for (LegacyVegetationLayer& old : legacy)
            {
                // Tested before any cast to VegetationPlacement, as 3 had its own meaning in
                // version 1.
                if (old.placement == 3)
                {
                    PropVegetationLayer prop;
                    // The casts to the base move all shared fields at once, so a new shared field
                    // needs no extra line here.
                    static_cast<VegetationLayerBase&>(prop) = std::move(static_cast<VegetationLayerBase&>(old));
                    prop.instances = std::move(old.instances);
                    component.propLayers.PushBack(std::move(prop));
                    continue;
                }
                ProceduralVegetationLayer layer;
                static_cast<VegetationLayerBase&>(layer) = std::move(static_cast<VegetationLayerBase&>(old));
                layer.placement = static_cast<VegetationPlacement>(old.placement);
                layer.splatLayer = old.splatLayer;
                layer.splatThreshold = old.splatThreshold;
                layer.maskPlane = old.maskPlane;
                layer.density = old.density;
                component.proceduralLayers.PushBack(std::move(layer));
            }
        }
    } // namespace

    void TerrainVegetationComponent::Serialize(core::Serializer& s)
    {
        // Only a version-1 document that is being read takes the other branch; saving it again
        // writes the two lists.
        if (!Reading(s) || s.DataVersion() != 1)
        {
            ListField(s, "proceduralLayers", proceduralLayers, [&s](ProceduralVegetationLayer& l) { SerializeProcedural(s, l); });
            ListField(s, "propLayers", propLayers, [&s](PropVegetationLayer& l) { SerializeProp(s, l); });
        }
        else
        {
            core::Array<LegacyVegetationLayer> legacy;
            ListField(s, "layers", legacy, [&s](LegacyVegetationLayer& l) { SerializeLegacy(s, l); });
            ConvertLegacyLayers(legacy, *this);
        }
        s.Key("mask");
        mask.Serialize(s);
        s.Field("visible", visible);
    }

    const VegetationLayerBase* TerrainVegetationComponent::Layer(u32 key) const
    {
        // The key carries the layer kind in one bit and the index in the rest. The returned
        // pointer aims into the component's own list, so it is good only until that list grows or
        // shrinks. An index past the end gives null, for instance when a layer was removed while
        // its key was still held.
        const u32 index = key & ~kPropLayerKeyBit;
        if (IsPropLayerKey(key))
            return index < propLayers.Size() ? &propLayers[index] : nullptr;
        return index < proceduralLayers.Size() ? &proceduralLayers[index] : nullptr;
    }

    namespace
    {
        void DescribeVegetationComponent(core::TypeBuilder<TerrainVegetationComponent>& type)
        {
            using C = TerrainVegetationComponent;
            // kDataVersion has to be raised whenever the field layout in Serialize changes, or old
            // and new documents cannot be told apart.
            type.TypeAttribute("displayName", "Terrain Vegetation")
                .TypeAttribute("category", "Terrain")
                .TypeAttribute("description",
                               "Scatters grass, plants and props over the terrain on the same entity, by layer and painted mask.")
                .DataVersion(C::kDataVersion, C::kOldestDataVersion, true);
            type.isComponent = true;
            type.Property<&C::proceduralLayers>("proceduralLayers")
                .Attribute("displayName", "Procedural Layers")
                .Attribute("description", "Layers the scatter grows from a source: grass from a splat layer, flowers from a "
                                          "painted mask plane. Each slot edits below the list.")
                .Property<&C::propLayers>("propLayers")
                .Attribute("displayName", "Prop Layers")
                .Attribute("description", "Layers of placed props: rocks, stumps. Paint them with the Paint Props brush; each "
                                          "slot edits its rules below the list.")
                .Property<&C::mask>("mask")
                .Attribute("description", "The painted vegetation mask (one density plane per procedural layer that uses Mask "
                                          "placement); paint it with the Paint Vegetation brush.")
                .Property<&C::visible>("visible");
        }
    } // namespace

    void RegisterVegetationComponent()
    {
        // A static local is initialised once, even with several threads calling, so repeated calls
        // register nothing twice.
        static const bool registered = [] {
            // The component's properties hold these types, so they are described before it.
            RegisterVegetationLayerTypes();
            RegisterVegetationMaskTypes();
            // The mask loads with the scene's resource pass; storages collect no mask ids.
            resource::DescribeResourceRef<VegetationMask>("rtti::vegetation", "VegetationMaskRef", false);
            core::DescribeValueType<TerrainVegetationComponent>("rtti::engine::vegetation", "TerrainVegetationComponent",
                                                                &DescribeVegetationComponent);
            core::RegisterType<TerrainVegetationComponent>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }

    void RegisterVegetationTypes() { RegisterVegetationComponent(); }
} // namespace terrain
