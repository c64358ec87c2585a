// Writes the physics fuzz targets' seeds with our own writers: PhysicsSeedWriter <dir>.
#include "Physics/ShapeCooking.h"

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

    bool ShapeBlobSeeds(const std::string& dir)
    {
        bool ok = true;
        core::Array<core::Float3> cube;
        for (int i = 0; i < 8; ++i)
            cube.PushBack(core::Float3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f));
        core::Array<u8> hull;
        physics::CookConvexHull(cube, hull, 0.0f);
        ok = Save(dir + "/hull-cube", hull) && ok;

        core::Array<core::Float3> grid;
        core::Array<u32> indices;
        core::Array<u32> values;
        for (u32 z = 0; z < 4; ++z)
        {
            for (u32 x = 0; x < 4; ++x)
                grid.PushBack(core::Float3(static_cast<f32>(x) - 1.5f, 0.1f * static_cast<f32>((x * z) % 3), static_cast<f32>(z) - 1.5f));
        }
        for (u32 z = 0; z < 3; ++z)
        {
            for (u32 x = 0; x < 3; ++x)
            {
                u32 i = z * 4 + x;
                const u32 tri[6] = {i, i + 4, i + 1, i + 1, i + 4, i + 5};
                for (u32 t : tri)
                    indices.PushBack(t);
                values.PushBack(z * 3 + x);
                values.PushBack(100 + z * 3 + x);
            }
        }
        core::Array<u8> mesh;
        physics::CookTriangleMesh(grid, indices.AsSpan(), values.AsSpan(), mesh);
        ok = Save(dir + "/mesh-grid", mesh) && ok;
        core::Array<u8> cut(mesh);
        cut.Resize(cut.Size() / 2);
        ok = Save(dir + "/mesh-truncated", cut) && ok;
        return ok;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: PhysicsSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    std::error_code error;
    std::filesystem::create_directories(root + "/ShapeBlobFuzz", error);
    bool ok = ShapeBlobSeeds(root + "/ShapeBlobFuzz");
    return ok ? 0 : 1;
}
