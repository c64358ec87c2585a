// The vegetation layer types: defaults, placement parameters and their reflection.
#include "Core/Reflection/Variant.h"
#include "Terrain/VegetationLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace terrain;

namespace
{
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
        procedural.placement = static_cast<VegetationPlacement>(3); // old data: passes through
        EXPECT_EQ(procedural.PlacementParams().placement, 3u);

        PropVegetationLayer prop;
        prop.fadeEnd = 120.0f;
        VegetationPlacementParams props = prop.PlacementParams();
        EXPECT_EQ(props.placement, 0u);
        EXPECT_EQ(props.density, 0.0f);
        EXPECT_EQ(props.fadeEnd, 120.0f);
    }

    TEST(VegetationLayers, ReflectionOfTheEnumAndBothLayers)
    {
        const core::TypeInfo* before = core::TypeInfoOf<ProceduralVegetationLayer>();
        RegisterVegetationLayerTypes();
        const core::TypeInfo* procedural = core::TypeInfoOf<ProceduralVegetationLayer>();
        const core::TypeInfo* prop = core::TypeInfoOf<PropVegetationLayer>();
        EXPECT_EQ(before, procedural);
        EXPECT_EQ(std::string(procedural->name), "ProceduralVegetationLayer");
        EXPECT_EQ(std::string(procedural->nameSpace), "rtti::engine::vegetation");
        ASSERT_EQ(procedural->propertyCount, 20u);
        ASSERT_EQ(prop->propertyCount, 15u);
        for (u32 i = 0; i < 15; ++i)
        {
            EXPECT_STREQ(procedural->properties[i].name, prop->properties[i].name) << i;
            EXPECT_EQ(procedural->properties[i].type, prop->properties[i].type) << i;
            EXPECT_EQ(procedural->properties[i].attributeCount, prop->properties[i].attributeCount) << i;
        }

        const core::TypeInfo* placement = core::TypeInfoOf<VegetationPlacement>();
        EXPECT_EQ(std::string(placement->nameSpace), "rtti::foundation::vegetation");
        ASSERT_EQ(placement->enumValueCount, 4u);
        const char* names[4] = {"Uniform", "Splat", "Mask", "SplatTimesMask"};
        const u8 values[4] = {0, 1, 2, 4};
        for (u32 i = 0; i < 4; ++i)
        {
            EXPECT_STREQ(placement->enumValues[i].name, names[i]);
            EXPECT_EQ(placement->enumValues[i].value, values[i]);
        }
    }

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
        const SetCase cases[] = {
            {"the enum", core::Variant(VegetationPlacement::Splat), core::ErrorCode::Ok, 1},
            {"4.9 truncates to 4", core::Variant(4.9), core::ErrorCode::Ok, 4},
            {"258 keeps its low byte", core::Variant(i64(258)), core::ErrorCode::Ok, 2},
            {"a string", core::Variant(core::WideString("Mask")), core::ErrorCode::InvalidArgument, 0},
            {"no number", core::Variant(std::numeric_limits<f64>::quiet_NaN()), core::ErrorCode::InvalidArgument, 0},
            {"infinity", core::Variant(inf), core::ErrorCode::InvalidArgument, 0},
            {"minus infinity", core::Variant(-inf), core::ErrorCode::InvalidArgument, 0},
            {"beyond 64 bits", core::Variant(1.0e19), core::ErrorCode::InvalidArgument, 0},
        };
        for (const SetCase& c : cases)
        {
            ProceduralVegetationLayer layer;
            layer.placement = VegetationPlacement::Uniform;
            EXPECT_EQ(placement->Set(core::ObjectRef(&layer, type), c.value), c.result) << c.name;
            EXPECT_EQ(static_cast<u8>(layer.placement), c.stored) << c.name;
        }

        ProceduralVegetationLayer layer;
        const core::PropertyInfo* density = Find(type, "density");
        ASSERT_NE(density, nullptr);
        EXPECT_EQ(density->Set(core::ObjectRef(&layer, type), core::Variant(3.0)), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(layer.density, 2.0f);
        EXPECT_EQ(density->Set(core::ObjectRef(&layer, type), core::Variant(3.0f)), core::ErrorCode::Ok);
        EXPECT_EQ(layer.density, 3.0f);
    }
} // namespace
