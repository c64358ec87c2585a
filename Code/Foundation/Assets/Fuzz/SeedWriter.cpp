// Writes the render asset fuzz targets' seed corpora with our own writers: AssetsSeedWriter <dir>.
#include "AssetFuzz.h"
#include "SeedFiles.h"

#include "Assets/ImageResource.h"
#include "Assets/MeshSource.h"
#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // Creates the directory with its parents first and tests the error code, because
    // create_directories also returns false when the directory already exists.
    bool Save(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
    {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return !error && fuzz::SaveSeed(dir + "/" + name, bytes.data(), bytes.size());
    }

    // Packs count vertices as raw MeshVertex records, 52 bytes each, on a grid three columns wide:
    // i = 4 lands at (1, 1, 0). Normal, colour and tangent keep their defaults.
    std::vector<u8> VertexBytes(u32 count)
    {
        std::vector<u8> bytes;
        for (u32 i = 0; i < count; ++i)
        {
            assets::MeshVertex v;
            v.position = {static_cast<f32>(i % 3), static_cast<f32>(i / 3), 0.0f};
            v.uv = {static_cast<f32>(i % 2), static_cast<f32>(i % 3) * 0.5f};
            const u8* p = reinterpret_cast<const u8*>(&v);
            bytes.insert(bytes.end(), p, p + sizeof(v));
        }
        return bytes;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: AssetsSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    // Gathered with &=, which does not short-circuit, so one failed save still lets the later
    // seeds be written and shows in the exit code.
    bool ok = true;
    for (bool text : {false, true})
    {
        std::string kind = text ? "text" : "binary";

        // Declared inside the loop so that each pass starts with empty arrays; the PushBack calls
        // below would otherwise append to the previous pass's data.
        assets::SkinnedMeshSource mesh;
        mesh.name = core::WideString("seed");
        for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u, 3u, 4u, 5u})
            mesh.indexData.PushBack(i);
        // Submesh 0 covers indices 0..2 and submesh 1 indices 3..8, together the nine above.
        for (i32 v : {0, 3})
            mesh.subStart.PushBack(v);
        for (i32 v : {3, 6})
            mesh.subCount.PushBack(v);
        // One entry for two submeshes: the second falls back to material 0.
        mesh.subMaterial.PushBack(1);
        mesh.lodCount = 2;
        // One entry per submesh for the single level past the full mesh; both reuse indices 0..2.
        for (i32 v : {0, 0})
            mesh.lodStart.PushBack(v);
        for (i32 v : {3, 3})
            mesh.lodIndexCount.PushBack(v);
        mesh.lodCoverage.PushBack(1.0f);
        mesh.lodCoverage.PushBack(0.5f);
        std::vector<u8> staticDocument = fuzz::WriteDocument(static_cast<assets::StaticMeshSource&>(mesh), text);
        // The vertex blob is still empty here, so the six vertices (312 bytes) travel as the
        // sidecar.
        ok &= Save(root + "/MeshAssetFuzz", "static-" + kind, fuzz::MakeAssetInput(text, 0, staticDocument, VertexBytes(6)));
        // One record per vertex, 6 x 24 = 144 bytes; reading a skinned document fails unless this
        // matches the vertex blob, which is therefore filled as well.
        std::vector<u8> weights(6 * sizeof(assets::SkinWeights), 0);
        mesh.vertexBlob.Resize(0);
        for (u8 b : VertexBytes(6))
            mesh.vertexBlob.PushBack(b);
        for (u8 b : weights)
            mesh.skinningBlob.PushBack(b);
        ok &= Save(root + "/MeshAssetFuzz", "skinned-" + kind,
                   fuzz::MakeAssetInput(text, 1, fuzz::WriteDocument(mesh, text), {}));

        assets::ImageResource image;
        image.width = 4;
        image.height = 3;
        image.format = static_cast<u32>(assets::ImageFormat::RGBA8);
        // 4 x 3 pixels of 4 bytes; the largest value, 47 * 5 = 235, still fits a byte.
        std::vector<u8> pixels(48);
        for (usize i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<u8>(i * 5);
        // Variant 13 makes the image target convert to BGRA8 (13 % 16).
        ok &= Save(root + "/ImageAssetFuzz", "rgba-" + kind,
                   fuzz::MakeAssetInput(text, 13, fuzz::WriteDocument(image, text), pixels));

        assets::TextureResource texture;
        texture.width = 8;
        texture.height = 8;
        texture.mipLevels = 4;
        // The full chain of 8, 4, 2 and 1 texels a side at 4 bytes each: 256 + 64 + 16 + 4 = 340
        // bytes.
        std::vector<u8> texels(8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4, 7);
        ok &= Save(root + "/TextureAssetFuzz", "mips-" + kind,
                   fuzz::MakeAssetInput(text, 0, fuzz::WriteDocument(texture, text), texels));
        // The size and the 4 mips carry over from the previous seed.
        texture.shape = 3;
        texture.format = 50;
        ok &= Save(root + "/TextureAssetFuzz", "cube-" + kind,
                   fuzz::MakeAssetInput(text, 0, fuzz::WriteDocument(texture, text), std::vector<u8>(64 * 6, 1)));
        assets::RenderTextureResource target;
        target.width = 16;
        target.height = 8;
        // The odd variant selects the render target branch, which reads no sidecar; 16 x 8 texels
        // stay under its 65536 limit.
        ok &= Save(root + "/TextureAssetFuzz", "target-" + kind,
                   fuzz::MakeAssetInput(text, 1, fuzz::WriteDocument(target, text), {}));
    }
    return ok ? 0 : 1;
}
