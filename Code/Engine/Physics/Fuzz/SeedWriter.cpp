// Writes the physics fuzz targets' seeds with our own writers: PhysicsSeedWriter <dir>.
#include "PhysicsDataRecords.h"
#include "Physics/PhysicsModule.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Physics/ShapeCooking.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& path, const core::Array<u8>& bytes)
    {
        return fuzz::SaveSeed(path, bytes.Data(), bytes.Size());
    }

    // Writes a convex hull, a triangle mesh and a shortened copy of that mesh. Save stands to the
    // left of && throughout, so one failed file does not stop the later ones and ok still
    // remembers it.
    bool ShapeBlobSeeds(const std::string& dir)
    {
        bool ok = true;
        core::Array<core::Float3> cube;
        // The three low bits of i choose the sign on x, y and z, which gives the cube's eight
        // corners: i = 5 is binary 101, so (0.5, -0.5, 0.5).
        for (int i = 0; i < 8; ++i)
            cube.PushBack(core::Float3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f));
        core::Array<u8> hull;
        physics::CookConvexHull(cube, hull, 0.0f);
        ok = Save(dir + "/hull-cube", hull) && ok;

        core::Array<core::Float3> grid;
        core::Array<u32> indices;
        core::Array<u32> values;
        // Sixteen vertices with x running fastest, so vertex (x, z) has index z * 4 + x, which the
        // triangles below rely on. The heights repeat 0, 0.1 and 0.2: at x = 2, z = 2 the product
        // 4 leaves 1, so 0.1.
        for (u32 z = 0; z < 4; ++z)
        {
            for (u32 x = 0; x < 4; ++x)
                grid.PushBack(core::Float3(static_cast<f32>(x) - 1.5f, 0.1f * static_cast<f32>((x * z) % 3), static_cast<f32>(z) - 1.5f));
        }
        // Three by three cells with two triangles each: 18 triangles, 54 indices and 18 values.
        for (u32 z = 0; z < 3; ++z)
        {
            for (u32 x = 0; x < 3; ++x)
            {
                u32 i = z * 4 + x;
                // The two triangles share the diagonal from i + 1 to i + 4 and are wound so that
                // both normals point up. The cell at x = 1, z = 1 has i = 5 and gives 5, 9, 6 and
                // 6, 9, 10.
                const u32 tri[6] = {i, i + 4, i + 1, i + 1, i + 4, i + 5};
                for (u32 t : tri)
                    indices.PushBack(t);
                // One value per triangle, in the order the triangles were added. The offset of 100
                // keeps the two in a cell apart: cell 4 gets 4 and 104.
                values.PushBack(z * 3 + x);
                values.PushBack(100 + z * 3 + x);
            }
        }
        core::Array<u8> mesh;
        physics::CookTriangleMesh(grid, indices.AsSpan(), values.AsSpan(), mesh);
        ok = Save(dir + "/mesh-grid", mesh) && ok;
        // Starts as the valid mesh blob and breaks off halfway, a seed for input that ends too
        // early.
        core::Array<u8> cut(mesh);
        cut.Resize(cut.Size() / 2);
        ok = Save(dir + "/mesh-truncated", cut) && ok;
        return ok;
    }
    // One seed per record and encoding: the selector byte, then the document.
    template <class T>
    bool DataSeed(const std::string& dir, const char* name, u8 selector, T& record)
    {
        bool ok = true;
        for (int text = 0; text < 2; ++text)
        {
            core::Array<u8> bytes;
            // The top bit marks XML and the low seven bits pick the record, the way the data fuzz
            // target takes the byte apart. The joint's selector 2 gives 0x02 for binary and 0x82
            // for XML.
            bytes.PushBack(static_cast<u8>(selector | (text != 0 ? 0x80 : 0)));
            ok = physicsfuzz::Write(record, bytes, text != 0) && ok;
            ok = Save(dir + "/" + name + (text != 0 ? ".xml" : ".bin"), bytes) && ok;
        }
        return ok;
    }

    // The selectors 0 to 6 must follow the cases of the switch in PhysicsDataFuzz.cpp. With a
    // wrong number the document would be read as another record.
    bool DataSeeds(const std::string& dir)
    {
        // Registered before the first record is visited, because Visit looks up the type info of
        // the versioned ones.
        rtti::engine::physics::EnsureTypesRegistered();
        bool ok = true;
        physics::RigidBodyComponent body;
        body.shape = physics::ShapeKind::Cooked;
        // Ids are fixed numbers here and below, so a later run writes the same ids again.
        body.collisionShape.SetId(core::Guid(1, 2));
        body.mass = 3.0f;
        ok = DataSeed(dir, "rigidbody", 0, body) && ok;
        physics::ColliderComponent collider;
        collider.radius = 2.0f;
        ok = DataSeed(dir, "collider", 1, collider) && ok;
        physics::JointComponent joint;
        joint.kind = physics::JointKind::Hinge;
        joint.targetEntity.id = core::Guid(3, 4);
        ok = DataSeed(dir, "joint", 2, joint) && ok;
        physics::CharacterComponent character;
        ok = DataSeed(dir, "character", 3, character) && ok;
        physics::PhysicsSceneSettings settings;
        settings.groupNames.PushBack(core::WideString("world"));
        // One name but two masks, so the lists differ in length. The first mask has every bit
        // except bit 0, the second has bit 0 alone.
        settings.groupCollides.PushBack(0xFFFFFFFEu);
        settings.groupCollides.PushBack(1u);
        ok = DataSeed(dir, "settings", 4, settings) && ok;
        physicsfuzz::ShapeSourceRecord shape;
        shape.source->convex = true;
        for (int i = 0; i < 9; ++i)
            shape.source->outline.PushBack(static_cast<f32>(i));
        for (u8 b : {1, 1, 0, 0, 0, 0})
            shape.source->shapeBlob.PushBack(b);
        ok = DataSeed(dir, "shape", 5, shape) && ok;
        physicsfuzz::MaterialSourceRecord material;
        material.source->friction = 0.25f;
        ok = DataSeed(dir, "material", 6, material) && ok;
        return ok;
    }

    // Scenes with every physics component kind and settings, in both encodings.
    bool SceneSeeds(const std::string& dir)
    {
        physics::RegisterPhysicsTypes();
        scene::Scene scene(core::DefaultAllocator(), "seed");
        // Comes before the first entity, as the body, collider, joint and character storages used
        // below are looked up through this scene.
        physics::SetupPhysicsScene(&scene);
        scene::EntityHandle ground = scene.CreateEntity(core::Guid(0x201, 0x201), "ground");
        scene.SetLocalPosition(ground, core::Float3(0.0f, -0.5f, 0.0f));
        physics::RigidBodyComponent& slab = physics::RigidBodiesOf(&scene)->Add(ground);
        slab.motion = physics::MotionKind::Static;
        slab.layer = physics::PhysicsLayer::Static;
        slab.halfExtents = core::Float3(10.0f, 0.5f, 10.0f);
        scene::EntityHandle crate = scene.CreateEntity(core::Guid(0x202, 0x202), "crate");
        scene.SetLocalPosition(crate, core::Float3(0.0f, 2.0f, 0.0f));
        physics::RigidBodiesOf(&scene)->Add(crate).shape = physics::ShapeKind::Capsule;
        scene::EntityHandle handle = scene.CreateEntity(core::Guid(0x203, 0x203), "handle");
        // The parent is set before the position, so the offset is relative to the crate: the
        // handle sits at (0.5, 2, 0) in the world.
        scene.SetParent(handle, crate);
        scene.SetLocalPosition(handle, core::Float3(0.5f, 0.0f, 0.0f));
        physics::CollidersOf(&scene)->Add(handle).shape = physics::ShapeKind::Sphere;
        // The hinge is on the crate itself and names no target entity, so that field is saved with
        // its default.
        physics::JointComponent& hinge = physics::JointsOf(&scene)->Add(crate);
        hinge.kind = physics::JointKind::Hinge;
        hinge.motorEnabled = true;
        hinge.motorTargetVelocity = 2.0f;
        scene::EntityHandle walker = scene.CreateEntity(core::Guid(0x204, 0x204), "walker");
        scene.SetLocalPosition(walker, core::Float3(3.0f, 1.0f, 0.0f));
        physics::CharactersOf(&scene)->Add(walker);
        // A reference to the scene's own settings, so these edits are part of what is saved below.
        physics::PhysicsSceneSettings& settings = physics::PhysicsSystemOf(&scene)->SceneSettings();
        settings.collisionSteps = 2;
        settings.debugDraw = true;
        settings.groupCollides.PushBack(0xFFFFFFFEu);
        bool ok = true;
        // The same scene is saved twice without being started or stepped, so both files describe
        // the state set up above.
        for (bool text : {false, true})
        {
            core::MemoryStream stream;
            ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
            // Views the stream's own memory, so it has to be used before the stream goes out of
            // scope at the end of this pass.
            core::Span<const u8> bytes = stream.Data();
            ok = fuzz::SaveSeed(dir + (text ? "/scene.xml" : "/scene.bin"), bytes.Data(), bytes.Size()) && ok;
        }
        return ok;
    }
} // namespace

// Exits with 2 on a wrong argument count, 1 when any seed failed and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: PhysicsSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    // Passing an error_code keeps create_directories from throwing; the exit code rests on the
    // results of the three seed groups.
    std::error_code error;
    std::filesystem::create_directories(root + "/ShapeBlobFuzz", error);
    std::filesystem::create_directories(root + "/PhysicsDataFuzz", error);
    std::filesystem::create_directories(root + "/PhysicsSceneFuzz", error);
    bool ok = ShapeBlobSeeds(root + "/ShapeBlobFuzz");
    // The call comes before && ok, so this group is written even if the one before it failed.
    ok = DataSeeds(root + "/PhysicsDataFuzz") && ok;
    ok = SceneSeeds(root + "/PhysicsSceneFuzz") && ok;
    return ok ? 0 : 1;
}
