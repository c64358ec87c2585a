// Writes the terrain fuzz targets' seed corpora with our own writers: TerrainSeedWriter <dir>.
#include "SeedFiles.h"
#include "TerrainFuzz.h"

#include "Core/IO/Stream.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "TerrainData/HeightfieldAsset.h"
#include "TerrainData/TerrainResource.h"
#include "TerrainData/VegetationMask.h"

#include <cmath>

namespace
{
    // Builds small assets and scenes in memory and saves them, mostly in both binary and XML, as
    // starting inputs for the terrain fuzz targets. The seed functions fill one corpus folder
    // apiece and return false once a step fails, since their saves are chained behind ok. Asset
    // seeds go through Input, which packs a DocumentFile result, raw sidecar bytes and a tail into
    // the layout that Split takes apart; scene seeds are the bare output of SaveSceneDocument.
    // main registers the types first, because documents are written against the shared type
    // registry.
    bool Save(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
    {
        std::error_code error;
        // An existing folder sets no error here, so a rerun into the same place still succeeds. A
        // filesystem failure comes back through the error code as false instead of being thrown.
        std::filesystem::create_directories(dir, error);
        return !error && fuzz::SaveSeed(dir + "/" + name, bytes.data(), bytes.size());
    }

    // Copies the bytes, so the result may outlive the field, mask or stream that the span looks
    // into.
    std::vector<u8> AsVector(core::Span<const u8> bytes) { return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size()); }

    // Packs the floats in memory order, four bytes each, which TailFloats undoes with the same
    // memcpy.
    std::vector<u8> Floats(std::initializer_list<f32> values)
    {
        std::vector<u8> out;
        for (f32 v : values)
        {
            u8 b[4];
            std::memcpy(b, &v, 4);
            out.insert(out.end(), b, b + 4);
        }
        return out;
    }

    // The inverse of Split: two header bytes, the length-prefixed parts, then the tail without a
    // length. Parts must stand in the target's order, document first, because Split hands them out
    // by position. An empty part takes four zero bytes and makes Prepare delete that sidecar.
    std::vector<u8> Input(bool text, bool bin, const std::vector<std::vector<u8>>& parts, const std::vector<u8>& tail)
    {
        std::vector<u8> out = {static_cast<u8>(text ? 1 : 0), static_cast<u8>(bin ? 1 : 0)};
        for (const std::vector<u8>& part : parts)
            terrainfuzz::AppendPart(out, part);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

    // The result is a 12-byte header of three little-endian u32 values (size, mips, layers), then
    // MipChainBytes(size, mips) bytes for each layer.
    std::vector<u8> Palette(u32 size, u32 mips, u32 layers)
    {
        std::vector<u8> out;
        for (u32 v : {size, mips, layers})
            for (u32 k = 0; k < 4; ++k)
                out.push_back(static_cast<u8>(v >> (8 * k)));
        u64 bytes = terrain::MipChainBytes(size, mips) * layers;
        // The cast wraps the pattern at 256: i = 36 gives 252 and i = 37 gives 3.
        for (u64 i = 0; i < bytes; ++i)
            out.push_back(static_cast<u8>(i * 7));
        return out;
    }

    // Writes five files: the hill in two document encodings times two sidecar extensions, and one
    // document of size 64.
    bool HeightfieldSeeds(const std::string& dir)
    {
        // A 65-sample hill over 32 x 32 m with a 2 x 2 hole, as the importer reads it.
        core::Ref<terrain::Heightfield> field =
            core::MakeRef<terrain::Heightfield>(core::DefaultAllocator(), 65, core::Float2{32, 32}, -2.0f, 14.0f);
        for (i32 z = 0; z < 65; ++z)
            for (i32 x = 0; x < 65; ++x)
            {
                // x and z run from 0 to 64, so dx and dz run from -1 to 1. The height is 10 at
                // sample (32, 32), where the exponent is 0, and about 0.02 at a corner, where it
                // is -6; both lie between the -2 and 14 given to the field.
                f32 dx = static_cast<f32>(x - 32) / 32.0f;
                f32 dz = static_cast<f32>(z - 32) / 32.0f;
                field->SetRawHeight(x, z, field->EncodeHeight(10.0f * std::exp(-3.0f * (dx * dx + dz * dz))));
            }
        field->SetHole(40, 40, true);
        field->SetHole(41, 40, true);
        terrain::HeightfieldSource source;
        source.FillFrom(*field);
        // Four probes of six floats, origin then direction, as the heightfield target steps
        // through them: straight down at x = z = 0, slanting in from (-16, 5, -16), straight down
        // at x = z = 5.2, and a zero direction.
        std::vector<u8> rays = Floats({0, 30, 0, 0, -1, 0, -16, 5, -16, 1, -0.2f, 1, 5.2f, 30, 5.2f, 0, -1, 0, 0, 5, 0, 0, 0, 0});
        bool ok = true;
        for (bool text : {false, true})
        {
            std::vector<u8> document = terrainfuzz::DocumentFile(source, text);
            // DocumentFile returns no bytes when it fails, and Input would pack that as an
            // ordinary empty part, so the failure is caught here.
            ok = ok && !document.empty();
            std::string kind = text ? "text" : "binary";
            ok = ok && Save(dir, "hill-" + kind, Input(text, false, {document, AsVector(field->HeightBytes()), AsVector(field->Holes())}, rays));
            // The "bin" in this name is the sidecar extension, not the document encoding:
            // hill-bin-text is an XML document with ".bin" sidecars.
            ok = ok && Save(dir, "hill-bin-" + kind, Input(text, true, {document, AsVector(field->HeightBytes()), AsVector(field->Holes())}, rays));
        }
        terrain::HeightfieldSource small;
        small.size = 64;
        small.worldSize = {1, 1};
        // The zero-filled sidecars follow the size: 8192 is 64 * 64 * 2 and 4096 is 64 * 64.
        ok = ok && Save(dir, "size-64", Input(false, false, {terrainfuzz::DocumentFile(small, false), std::vector<u8>(8192), std::vector<u8>(4096)}, rays));
        return ok;
    }

    bool SplatSeeds(const std::string& dir)
    {
        terrain::SplatWeightsSource source;
        source.width = 3;
        source.height = 3;
        // 36 is 3 * 3 texels times four bytes, the same for both sidecars.
        std::vector<u8> pixels(36);
        std::vector<u8> indices(36);
        for (usize i = 0; i < 36; ++i)
        {
            // The mask keeps the bytes at 127 or less: the first four are 0, 37, 74 and 111, and
            // the fifth is 148 & 0x7F = 20. Indices repeat every five bytes, so groups of four
            // differ: 0 1 2 3, then 4 0 1 2.
            pixels[i] = static_cast<u8>((i * 37) & 0x7F);
            indices[i] = static_cast<u8>(i % 5);
        }
        // The splat target uses the first two floats both as the world size of its field and as
        // the first sample point, so this seed starts from a field of zero extent.
        std::vector<u8> tail = Floats({0, 0, -5, 5, 100, -100, 0.25f, 0.75f});
        bool ok = true;
        for (bool text : {false, true})
            ok = ok && Save(dir, text ? "map-text" : "map-binary",
                            Input(text, false, {terrainfuzz::DocumentFile(source, text), pixels, indices}, tail));
        return ok;
    }

    bool TerrainSeeds(const std::string& dir)
    {
        terrain::TerrainSource source;
        source.heightfieldId = core::Guid(0x11, 0x12);
        source.weightsId = core::Guid(0x13, 0x14);
        source.baseAlbedoId = core::Guid(0x15, 0x16);
        // The palette arrays have unequal lengths: two albedo ids, the second a default Guid, but
        // one tile scale, one normal id and one mask id.
        source.paletteAlbedoIds.PushBack(core::Guid(0x17, 0x18));
        source.paletteAlbedoIds.PushBack(core::Guid());
        source.paletteTileScales.PushBack(2.0f);
        source.paletteNormalIds.PushBack(core::Guid(0x19, 0x1a));
        source.paletteMaskIds.PushBack(core::Guid(0x1b, 0x1c));
        source.heightBlendContrast = 0.5f;
        std::vector<u8> palette = Palette(4, 4, 2);
        std::vector<u8> other = Palette(4, 4, 1);
        bool ok = true;
        for (bool text : {false, true})
        {
            std::vector<u8> document = terrainfuzz::DocumentFile(source, text);
            std::string kind = text ? "text" : "binary";
            // The orm part declares one layer where the albedo, normal and height parts declare
            // two, and the empty last part leaves the mask sidecar out.
            ok = ok && Save(dir, "palette-" + kind, Input(text, false, {document, palette, palette, other, palette, {}}, {}));
            // Here the normal sidecar stands alone, with no albedo palette beside it.
            ok = ok && Save(dir, "no-palette-" + kind, Input(text, true, {document, {}, palette, {}, {}, {}}, {}));
        }
        return ok;
    }

    // The component target reads its whole input as a scene document, so these files carry none of
    // the header, parts or tail that Input adds.
    bool ComponentSeeds(const std::string& dir)
    {
        scene::Scene scene(core::DefaultAllocator(), "seed");
        terrain::CreateTerrainSystems(&scene);
        terrain::TerrainStorage* storage = scene.GetSystem<terrain::TerrainStorage>();
        scene::EntityHandle a = scene.CreateEntity(core::Guid(0x101, 0x101), "a");
        scene::EntityHandle b = scene.CreateEntity(core::Guid(0x102, 0x102), "b");
        scene.SetParent(b, a);
        terrain::TerrainComponent& first = storage->Add(a);
        first.terrain.SetId(core::Guid(7, 7));
        first.lodBias = 1.5f;
        terrain::TerrainComponent& second = storage->Add(b);
        second.visible = false;
        second.castShadows = false;
        bool ok = true;
        for (bool text : {false, true})
        {
            // A new stream for each encoding keeps the XML from being appended to the binary
            // bytes.
            core::MemoryStream stream;
            ok = ok && scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok;
            ok = ok && Save(dir, text ? "scene.xml" : "scene.bin", AsVector(stream.Data()));
        }
        return ok;
    }
    // Scenes with vegetation: a grass layer and a prop layer of two rocks on the terrain entity, a
    // child with an empty component, in both encodings.
    bool VegetationSeeds(const std::string& dir)
    {
        scene::Scene scene(core::DefaultAllocator(), "seed");
        terrain::CreateTerrainSystems(&scene);
        terrain::CreateVegetationSystems(&scene);
        auto* storage = scene.GetSystem<terrain::TerrainVegetationStorage>();
        scene::EntityHandle a = scene.CreateEntity(core::Guid(0x201, 0x201), "a");
        scene::EntityHandle b = scene.CreateEntity(core::Guid(0x202, 0x202), "b");
        scene.SetParent(b, a);
        // This entity brings its own terrain component; the vegetation target adds its code-made
        // terrain only to entities that have none, such as b.
        scene.GetSystem<terrain::TerrainStorage>()->Add(a).terrain.SetId(core::Guid(7, 7));
        terrain::TerrainVegetationComponent& c = storage->Add(a);
        terrain::ProceduralVegetationLayer grass;
        grass.name = core::WideString("Grass");
        grass.mesh.SetId(core::Guid(8, 8));
        grass.materials.PushBack(render::MaterialRef(core::Guid(9, 9)));
        grass.placement = terrain::VegetationPlacement::Uniform;
        grass.density = 0.5f;
        c.proceduralLayers.PushBack(grass);
        terrain::PropVegetationLayer rocks;
        rocks.mesh.SetId(core::Guid(8, 8));
        rocks.collisionRadius = 0.4f;
        rocks.collisionHeight = 1.0f;
        for (f32 x : {-10.0f, 12.0f})
        {
            core::Float4x4 m = core::Float4x4::Identity();
            // The two matrices differ from identity only in element (3, 0), which is -10 and then
            // 12.
            m(3, 0) = x;
            rocks.instances.PushBack(m);
        }
        c.propLayers.PushBack(rocks);
        c.mask.SetId(core::Guid(10, 10));
        storage->Add(b).visible = false;
        bool ok = true;
        for (bool text : {false, true})
        {
            core::MemoryStream stream;
            ok = ok && scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok;
            ok = ok && Save(dir, text ? "scene.xml" : "scene.bin", AsVector(stream.Data()));
        }
        // A greedy layer: a per-chunk budget far past the ceiling and a density that fills it.
        terrain::ProceduralVegetationLayer greedy = grass;
        greedy.name = core::WideString("Greedy");
        greedy.density = 1000.0f;
        // This is 268,435,456. The vegetation target aborts if a limit above
        // kMaxInstancesPerChunkCeiling is still in a layer after reading.
        greedy.maxInstancesPerChunk = 1u << 28;
        c.proceduralLayers.PushBack(greedy);
        for (bool text : {false, true})
        {
            core::MemoryStream stream;
            ok = ok && scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok;
            ok = ok && Save(dir, text ? "greedy.xml" : "greedy.bin", AsVector(stream.Data()));
        }
        return ok;
    }

    bool MaskSeeds(const std::string& dir)
    {
        // A two-plane 6 x 4 mask: a ramp in plane 0, a stripe in plane 1.
        terrain::VegetationMask mask(6, 4, 2);
        for (i32 y = 0; y < 4; ++y)
            for (i32 x = 0; x < 6; ++x)
            {
                // Six columns span the byte range exactly: 0, 51, 102, 153, 204, 255. A seventh
                // would give 306 and no longer fit.
                mask.SetTexel(0, x, y, static_cast<u32>(x * 51));
                mask.SetTexel(1, x, y, y == 2 ? 255u : 0u);
            }
        terrain::VegetationMaskSource source;
        source.FillFrom(mask);
        std::vector<u8> tail = Floats({0.5f, 0.5f, 0.2f, 0.9f, -3, 4, 1, 0});
        bool ok = true;
        for (bool text : {false, true})
        {
            std::vector<u8> document = terrainfuzz::DocumentFile(source, text);
            ok = ok && !document.empty();
            std::string kind = text ? "text" : "binary";
            ok = ok && Save(dir, "mask-" + kind, Input(text, false, {document, AsVector(mask.Texels())}, tail));
            ok = ok && Save(dir, "mask-bin-" + kind, Input(text, true, {document, AsVector(mask.Texels())}, tail));
        }
        terrain::VegetationMaskSource wide;
        wide.width = 2;
        wide.height = 2;
        wide.planeCount = 17;
        // 2 * 2 * 17 is 68, so the texel bytes agree with the declared dimensions and the plane
        // count is the unusual part.
        ok = ok && Save(dir, "planes-17", Input(false, false, {terrainfuzz::DocumentFile(wide, false), std::vector<u8>(68, 9)}, tail));
        return ok;
    }
} // namespace

// Exit code 2 means a wrong call, 1 a seed that was not written, 0 success.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: TerrainSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    terrain::RegisterTerrainModuleTypes();
    terrain::RegisterVegetationMaskTypes();
    terrain::RegisterVegetationTypes();
    // The chain stops at the first failure: later corpora are not written, while files already
    // saved stay on disk. The subfolders carry the names of the targets that read them.
    bool ok = MaskSeeds(root + "/VegetationMaskFuzz") && HeightfieldSeeds(root + "/HeightfieldImportFuzz") && SplatSeeds(root + "/SplatWeightsImportFuzz") &&
              TerrainSeeds(root + "/TerrainAssetFuzz") && ComponentSeeds(root + "/TerrainComponentFuzz") &&
              VegetationSeeds(root + "/VegetationComponentFuzz");
    if (!ok)
    {
        std::fprintf(stderr, "TerrainSeedWriter: a seed could not be written\n");
        return 1;
    }
    return 0;
}
