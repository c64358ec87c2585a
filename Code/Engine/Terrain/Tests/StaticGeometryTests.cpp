// The terrain's static geometry: the triangles of its surface inside a world box.
#include "Scene/Scene.h"
#include "Terrain/TerrainStorage.h"
#include "TerrainGpuTestSupport.h"

#include <set>

using namespace terrain;
using namespace terraintest;

namespace
{
    // Builds a scene holding one flat 64 m terrain and checks which triangles its static geometry
    // source returns for a world box and a cell size. The tests change the field, the entity or
    // the terrain component through the struct's members, then call Collect and compare corner
    // counts or positions. The constructor's order matters: the module sets up the scene before
    // the storage is looked up, and the storage must exist before the entity gets its terrain. The
    // resource shares field with the tests, so a hole punched through field shows in the next
    // Collect.
    struct GroundScene
    {
        GroundScene() : scene(core::DefaultAllocator(), "ground")
        {
            TerrainSceneModule().setupScene(&scene);
            storage = scene.GetSystem<TerrainStorage>();
            entity = scene.CreateEntity(core::Guid(3, 3), "Ground");
            field = FlatField(65); // 64 m, one metre a cell, centred on the entity
            core::Ref<TerrainResource> resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            resource->heightfield.SetObject(field);
            storage->Add(entity).terrain.SetObject(resource);
        }
        usize Collect(const core::AABB& box, f32 cellSize, core::Array<core::Float3>& out)
        {
            // Some tests pass the same array twice; emptying it makes the returned size count this
            // call alone.
            out.Clear();
            auto* source = static_cast<physics::StaticGeometrySource*>(storage->QueryStaticGeometry());
            source->CollectTriangles(&scene, box, TerrainCellSizeArgument(cellSize), out);
            return out.Size();
        }
        scene::Scene scene;
        TerrainStorage* storage = nullptr;
        scene::EntityHandle entity;
        core::Ref<Heightfield> field;
    };

    const core::AABB kEverything({-100, -100, -100}, {100, 100, 100});
    // Grid columns and rows 0 to 10 (local -32 to -22).
    const core::AABB kCorner({-32, -1, -32}, {-22, 1, -22});

    struct GeometryCase
    {
        const char* name;
        core::AABB box;
        f32 cellSize;
        i32 hole[2]; // a hole sample, or -1
        // Three corners a triangle, so 6 a quad; the full grid of 64 x 64 cells has 8192
        // triangles.
        usize corners;
    };

    TEST(TerrainStaticGeometry, TrianglesFollowTheBoxTheStepAndTheHoles)
    {
        // NaN compares false with every number, so a plain test for cellSize <= 0 would not catch
        // it. It must still end at the finest step, like zero and negative sizes.
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        const GeometryCase cases[] = {
            {"whole terrain", kEverything, 0.0f, {-1, -1}, 8192 * 3},
            {"negative cell", kEverything, -3.0f, {-1, -1}, 8192 * 3},
            {"NaN cell", kEverything, nan, {-1, -1}, 8192 * 3},
            {"huge cell: the edges only", kEverything, 1e30f, {-1, -1}, 2 * 3},
            {"step 4 over 0..10", kCorner, 4.0f, {-1, -1}, 9 * 6},
            {"a hole between the corners removes the quad", kCorner, 4.0f, {2, 2}, 8 * 6},
            {"a hole at step 1 removes the four quads around it", kEverything, 1.0f, {10, 10}, (8192 - 8) * 3},
            {"outside", core::AABB({200, 0, 200}, {300, 1, 300}), 1.0f, {-1, -1}, 0},
            {"thinner than a cell", core::AABB({0.2f, -1, 0.2f}, {0.4f, 1, 0.4f}), 1.0f, {-1, -1}, 6},
            {"above the terrain's heights", core::AABB({-10, 50, -10}, {10, 60, 10}), 1.0f, {-1, -1}, 0},
            {"both x edges on one grid line", core::AABB({0, -1, -5}, {0, 1, 5}), 1.0f, {-1, -1}, 0},
        };
        for (const GeometryCase& c : cases)
        {
            // A hole stays in the field once punched, so every case starts from a new scene.
            GroundScene ground;
            if (c.hole[0] >= 0)
                ground.field->SetHole(c.hole[0], c.hole[1], true);
            core::Array<core::Float3> out;
            EXPECT_EQ(ground.Collect(c.box, c.cellSize, out), c.corners) << c.name;
        }
    }

    TEST(TerrainStaticGeometry, StepFourTakesColumnsZeroFourEightAndTen)
    {
        GroundScene ground;
        core::Array<core::Float3> out;
        ground.Collect(kCorner, 4.0f, out);
        std::set<f32> columns;
        for (const core::Float3& p : out)
            columns.insert(p.x + 32.0f);
        EXPECT_EQ(columns, (std::set<f32>{0, 4, 8, 10}));
        // The first quad's corners in order: (0,0), (0,4), (4,4), (0,0), (4,4), (4,0).
        const f32 expected[6][2] = {{0, 0}, {0, 4}, {4, 4}, {0, 0}, {4, 4}, {4, 0}};
        for (u32 i = 0; i < 6; ++i)
        {
            EXPECT_EQ(out[i].x + 32.0f, expected[i][0]) << i;
            EXPECT_EQ(out[i].z + 32.0f, expected[i][1]) << i;
        }
    }

    // The X spacing sets the step both ways: 64 cells over 64 m by 256 m, cell size 4 -> step 4.
    TEST(TerrainStaticGeometry, TheStepFollowsTheXSpacingOnANonSquareTerrain)
    {
        GroundScene ground;
        // 65 samples make 64 cells, 1 m wide in X and 4 m in Z. Step 4 leaves 16 x 16 quads; a
        // step taken from Z would be 1 and give 64 x 64.
        ground.storage->Get(ground.entity)->Terrain()->heightfield.SetObject(
            core::MakeRef<Heightfield>(core::DefaultAllocator(), 65, core::Float2(64.0f, 256.0f), 0.0f, 10.0f));
        core::Array<core::Float3> out;
        EXPECT_EQ(ground.Collect(core::AABB({-200, -100, -200}, {200, 100, 200}), 4.0f, out), 16u * 16u * 6u);
    }

    TEST(TerrainStaticGeometry, AnInvisibleTerrainGivesTrianglesAnInactiveOneNone)
    {
        GroundScene ground;
        core::Array<core::Float3> out;
        ground.storage->Get(ground.entity)->visible = false;
        EXPECT_EQ(ground.Collect(kCorner, 1.0f, out), 100u * 6);
        ground.scene.SetActive(ground.entity, false);
        EXPECT_EQ(ground.Collect(kCorner, 1.0f, out), 0u);
    }

    TEST(TerrainStaticGeometry, AMovedTerrainMapsTheBoxThroughItsInverse)
    {
        GroundScene ground;
        core::Transform local;
        local.position = core::Float3(100.0f, 5.0f, 0.0f);
        ground.scene.SetLocalTransform(ground.entity, local);
        ground.scene.UpdateWorldTransforms();
        core::Array<core::Float3> out;
        EXPECT_EQ(ground.Collect(kCorner, 1.0f, out), 0u);
        // Less the offset (100, 5, 0) this is local x -32 to -22 and y -5 to 5, the same ten by
        // ten cells as kCorner. The corners come back in world space, so the first has x = -32 +
        // 100 = 68 and y = 5.
        EXPECT_EQ(ground.Collect(core::AABB({68, 0, -32}, {78, 10, -22}), 1.0f, out), 100u * 6);
        EXPECT_EQ(out[0].y, 5.0f);
        EXPECT_EQ(out[0].x, 68.0f);
    }
} // namespace
