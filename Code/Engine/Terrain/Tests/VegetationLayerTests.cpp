// The vegetation layer types: defaults, placement parameters and their reflection.
#include "Core/Reflection/Variant.h"
#include "Terrain/VegetationLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <limits>
#include <string>

using namespace terrain;

namespace
{
    // Compares names by content, not by pointer, and returns the first match. An unknown name
    // gives null, so callers assert on the result before they use it.
    const core::PropertyInfo* Find(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
            if (std::string(type->properties[i].name) == name)
                return &type->properties[i];
        return nullptr;
    }

    TEST(VegetationLayers, DefaultsAndPlacementParameters)
    {
        ProceduralVegetationLayer procedural;
        // PlacementParams returns its result by value, so this copy holds the defaults even after
        // the layer is edited below. Fields that are not checked through the copy are read from
        // the layer itself.
        VegetationPlacementParams params = procedural.PlacementParams();
        EXPECT_EQ(params.placement, static_cast<u8>(VegetationPlacement::Mask));
        EXPECT_EQ(params.maskPlane, 0u);
        EXPECT_EQ(params.density, 2.0f);
        EXPECT_EQ(params.splatThreshold, 0.25f);
        EXPECT_EQ(params.maxInstancesPerChunk, 4096u);
        EXPECT_EQ(params.fadeStart, 40.0f);
        EXPECT_EQ(params.fadeEnd, 80.0f);
        EXPECT_FALSE(params.castShadows);
        EXPECT_TRUE(procedural.visible);
        EXPECT_EQ(params.scaleRange.x, 0.8f);
        EXPECT_EQ(params.scaleRange.y, 1.2f);
        EXPECT_EQ(params.maxSlopeDegrees, 35.0f);
        // The default window reaches a million each way, so in practice it excludes no ground
        // until someone narrows it.
        EXPECT_EQ(params.heightRange.x, -1000000.0f);
        EXPECT_EQ(params.heightRange.y, 1000000.0f);
        EXPECT_FALSE(params.alignToNormal);
        EXPECT_EQ(procedural.splatLayer, 0u);
        EXPECT_EQ(procedural.collisionRadius, 0.0f);
        EXPECT_EQ(procedural.collisionHeight, 0.0f);
        EXPECT_EQ(procedural.collisionGroup, 0u);
        // Every field the scatter reads comes from the layer.
        procedural.splatLayer = 3;
        // 0.6 has no exact float form, yet the exact comparison below holds: the value is only
        // copied, and both sides start from the same literal.
        procedural.splatThreshold = 0.6f;
        procedural.maskPlane = 2;
        procedural.density = 7.0f;
        procedural.alignToNormal = true;
        procedural.castShadows = true;
        procedural.fadeStart = 1.0f;
        procedural.maxSlopeDegrees = 12.0f;
        // A second call is needed here, because the first copy does not follow later edits to the
        // layer.
        const VegetationPlacementParams copied = procedural.PlacementParams();
        EXPECT_EQ(copied.splatLayer, 3u);
        EXPECT_EQ(copied.splatThreshold, 0.6f);
        EXPECT_EQ(copied.maskPlane, 2u);
        EXPECT_EQ(copied.density, 7.0f);
        EXPECT_TRUE(copied.alignToNormal);
        EXPECT_TRUE(copied.castShadows);
        EXPECT_EQ(copied.fadeStart, 1.0f);
        EXPECT_EQ(copied.maxSlopeDegrees, 12.0f);
        // The per-chunk budget is held to its ceiling as it is copied.
        for (u32 budget : {kMaxInstancesPerChunkCeiling, kMaxInstancesPerChunkCeiling + 1, 0xFFFFFFFFu})
        {
            // The three budgets are the ceiling itself, one above it and the largest u32. The
            // field is assigned directly, so the limit can only be applied inside PlacementParams.
            procedural.maxInstancesPerChunk = budget;
            EXPECT_EQ(procedural.PlacementParams().maxInstancesPerChunk, kMaxInstancesPerChunkCeiling) << budget;
        }
        // 3 lies in the gap between Mask (2) and SplatTimesMask (4). PlacementParams neither
        // rejects nor remaps it, so whatever reads the copy must cope with a value that has no
        // enumerator.
        procedural.placement = static_cast<VegetationPlacement>(3); // old data: passes through
        EXPECT_EQ(procedural.PlacementParams().placement, 3u);

        PropVegetationLayer prop;
        prop.fadeEnd = 120.0f;
        VegetationPlacementParams props = prop.PlacementParams();
        // A prop layer has no placement or density property of its own, so the copy carries 0 for
        // both, while shared fields such as fadeEnd still come from the layer.
        EXPECT_EQ(props.placement, 0u);
        EXPECT_EQ(props.density, 0.0f);
        EXPECT_EQ(props.fadeEnd, 120.0f);
    }

    TEST(VegetationLayers, ReflectionOfTheEnumAndBothLayers)
    {
        // The pointer is taken before registration and compared afterwards: registering must fill
        // in the same TypeInfo, not replace it, or pointers obtained early would no longer match.
        const core::TypeInfo* before = core::TypeInfoOf<ProceduralVegetationLayer>();
        // Each reflection test registers the types for itself so that it can run alone. When they
        // share a process the call repeats, and the property counts must still come out as 20 and
        // 15.
        RegisterVegetationLayerTypes();
        const core::TypeInfo* procedural = core::TypeInfoOf<ProceduralVegetationLayer>();
        const core::TypeInfo* prop = core::TypeInfoOf<PropVegetationLayer>();
        EXPECT_EQ(before, procedural);
        EXPECT_EQ(std::string(procedural->name), "ProceduralVegetationLayer");
        EXPECT_EQ(std::string(procedural->nameSpace), "rtti::engine::vegetation");
        // These two counts are asserted, not just expected, because the loop below indexes the
        // first 15 properties of both types.
        ASSERT_EQ(procedural->propertyCount, 20u);
        ASSERT_EQ(prop->propertyCount, 15u);
        // Both layers list their shared properties first and in the same order, at indices 0 to
        // 14. The procedural layer's own five follow at 15 to 19. A shared property added to one
        // layer only would shift the rest and fail here.
        for (u32 i = 0; i < 15; ++i)
        {
            EXPECT_STREQ(procedural->properties[i].name, prop->properties[i].name) << i;
            EXPECT_EQ(procedural->properties[i].type, prop->properties[i].type) << i;
            EXPECT_EQ(procedural->properties[i].attributeCount, prop->properties[i].attributeCount) << i;
        }
        // The editor's label of each layer kind, its one type attribute.
        const std::pair<const core::TypeInfo*, const char*> kinds[] = {{procedural, "Procedural Layer"}, {prop, "Prop Layer"}};
        for (const auto& [type, label] : kinds)
        {
            // Stops the test before attributes[0] is read from an empty list.
            ASSERT_EQ(type->attributeCount, 1u) << label;
            EXPECT_STREQ(type->attributes[0].name, "displayName");
            // TryGet returns a pointer to the stored value, or null when the variant holds another
            // type. The stored value is itself a const char*, hence the two levels of pointer.
            const char* const* value = type->attributes[0].value.TryGet<const char*>();
            ASSERT_NE(value, nullptr) << label;
            EXPECT_STREQ(*value, label);
        }

        const core::TypeInfo* placement = core::TypeInfoOf<VegetationPlacement>();
        EXPECT_EQ(std::string(placement->nameSpace), "rtti::foundation::vegetation");
        ASSERT_EQ(placement->enumValueCount, 4u);
        const char* names[4] = {"Uniform", "Splat", "Mask", "SplatTimesMask"};
        // Paired by index with the names above. The numbers skip 3, so an enumerator's position is
        // not its value: SplatTimesMask sits at index 3 but has the value 4.
        const u8 values[4] = {0, 1, 2, 4};
        for (u32 i = 0; i < 4; ++i)
        {
            EXPECT_STREQ(placement->enumValues[i].name, names[i]);
            EXPECT_EQ(placement->enumValues[i].value, values[i]);
        }
    }

    // The editor's labels and help of the twenty properties (an empty text: none given).
    std::string Text(const core::PropertyInfo& property, const char* attribute)
    {
        for (u32 i = 0; i < property.attributeCount; ++i)
            if (std::string(property.attributes[i].name) == attribute)
            {
                // A text attribute may be held as a WideString or as a plain C string, so both are
                // tried. The size is passed along, so the view needs no terminator.
                if (const core::WideString* text = property.attributes[i].value.TryGet<core::WideString>())
                    return std::string(text->View().Data(), text->View().Size());
                if (const char* const* text = property.attributes[i].value.TryGet<const char*>())
                    return *text;
            }
        // A missing attribute, one of another type and an empty text all end up as the same empty
        // string, so callers cannot tell them apart.
        return "";
    }

    TEST(VegetationLayers, EveryPropertyCarriesItsLabelAndHelp)
    {
        RegisterVegetationLayerTypes();
        const core::TypeInfo* type = core::TypeInfoOf<ProceduralVegetationLayer>();
        // Rows follow the registration order, because the loop matches them to the properties by
        // index. An empty label means that Text found none for that property.
        const char* labels[20][2] = {
            {"name", ""}, {"mesh", ""}, {"materials", ""}, {"scaleRange", "Scale Range"},
            {"maxSlopeDegrees", "Max Slope"}, {"heightRange", "Height Range"}, {"alignToNormal", "Align To Normal"},
            {"fadeStart", "Fade Start"}, {"fadeEnd", "Fade End"}, {"castShadows", "Cast Shadows"},
            {"maxInstancesPerChunk", "Max Per Chunk"}, {"visible", ""}, {"collisionRadius", "Collision Radius"},
            {"collisionHeight", "Collision Height"}, {"collisionGroup", "Collision Group"}, {"placement", ""},
            {"splatLayer", "Splat Layer"}, {"splatThreshold", "Splat Threshold"}, {"maskPlane", "Mask Plane"},
            {"density", ""}};
        ASSERT_EQ(type->propertyCount, 20u);
        for (u32 i = 0; i < 20; ++i)
        {
            EXPECT_STREQ(type->properties[i].name, labels[i][0]);
            EXPECT_EQ(Text(type->properties[i], "displayName"), labels[i][1]) << labels[i][0];
        }
        // The fixed indices follow the table above: 0 is name, 9 castShadows, 11 visible, 17
        // splatThreshold and 19 density. They have to move with it when a property is inserted.
        EXPECT_EQ(Text(type->properties[0], "description"), "The layer's label in the list.");
        EXPECT_EQ(Text(type->properties[11], "description"), "");
        EXPECT_EQ(Text(type->properties[19], "description"), "Instances per square metre.");
        EXPECT_EQ(Text(type->properties[17], "description"),
                  "Splat placement: the painted share (0..1) below which nothing grows.");
        EXPECT_EQ(Text(type->properties[9], "description"),
                  "Off for grass (the single most expensive thing a grass layer can do); on for rocks and props.");
        // The count is checked first, so a type without attributes fails the comparison instead of
        // reading past an empty list.
        EXPECT_EQ(std::string(type->attributeCount > 0 ? type->attributes[0].name : ""), "displayName");
    }

    // One call of the setter: the value passed in, the code it should return and the raw byte the
    // layer should hold afterwards. Refused values expect 0, the byte the layer starts with.
    struct SetCase
    {
        const char* name;
        core::Variant value;
        core::ErrorCode result;
        u8 stored;
    };

    TEST(VegetationLayers, ThePlacementSetterTakesTheEnumWholeNumbersAndFiniteDoubles)
    {
        RegisterVegetationLayerTypes();
        const core::TypeInfo* type = core::TypeInfoOf<ProceduralVegetationLayer>();
        const core::PropertyInfo* placement = Find(type, "placement");
        ASSERT_NE(placement, nullptr);
        const f64 inf = std::numeric_limits<f64>::infinity();
        // Accepted numbers are cut towards zero and then reduced to their low byte: 258 is 0x102
        // and stores 2, while -1.5 becomes -1 and stores 0xFF, or 255. 1.0e19 is refused although
        // an unsigned 64-bit integer could hold it, since it exceeds the signed maximum of about
        // 9.22e18.
        const SetCase cases[] = {
            {"the enum", core::Variant(VegetationPlacement::Splat), core::ErrorCode::Ok, 1},
            {"4.9 truncates to 4", core::Variant(4.9), core::ErrorCode::Ok, 4},
            {"258 keeps its low byte", core::Variant(i64(258)), core::ErrorCode::Ok, 2},
            {"a 32-bit 257", core::Variant(i32(257)), core::ErrorCode::Ok, 1},
            {"an unsigned 64-bit 0x104", core::Variant(u64(0x104)), core::ErrorCode::Ok, 4},
            {"a byte", core::Variant(u8(2)), core::ErrorCode::Ok, 2},
            {"-1.5 truncates to -1", core::Variant(-1.5), core::ErrorCode::Ok, 255},
            {"a string", core::Variant(core::WideString("Mask")), core::ErrorCode::InvalidArgument, 0},
            {"no number", core::Variant(std::numeric_limits<f64>::quiet_NaN()), core::ErrorCode::InvalidArgument, 0},
            {"infinity", core::Variant(inf), core::ErrorCode::InvalidArgument, 0},
            {"minus infinity", core::Variant(-inf), core::ErrorCode::InvalidArgument, 0},
            {"beyond 64 bits", core::Variant(1.0e19), core::ErrorCode::InvalidArgument, 0},
        };
        for (const SetCase& c : cases)
        {
            ProceduralVegetationLayer layer;
            // The default is Mask (2), which some cases also store, so a setter that wrote nothing
            // could pass them. Starting from 0, which no accepted case expects, makes every
            // successful write visible and shows that a refused one leaves the layer alone.
            layer.placement = VegetationPlacement::Uniform;
            EXPECT_EQ(placement->Set(core::ObjectRef(&layer, type), c.value), c.result) << c.name;
            // Compared as a byte because the setter can store values that no enumerator has, such
            // as 255.
            EXPECT_EQ(static_cast<u8>(layer.placement), c.stored) << c.name;
        }

        ProceduralVegetationLayer layer;
        const core::PropertyInfo* density = Find(type, "density");
        ASSERT_NE(density, nullptr);
        // Unlike placement, density does not convert: a double is refused and the old 2.0 stays,
        // while the same number as a float is taken.
        EXPECT_EQ(density->Set(core::ObjectRef(&layer, type), core::Variant(3.0)), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(layer.density, 2.0f);
        EXPECT_EQ(density->Set(core::ObjectRef(&layer, type), core::Variant(3.0f)), core::ErrorCode::Ok);
        EXPECT_EQ(layer.density, 3.0f);
    }
} // namespace
