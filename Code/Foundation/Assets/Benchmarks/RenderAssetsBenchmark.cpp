// Render asset benchmarks, each against its peer in the same run:
// - smooth normals and tangents of generated grids and spheres against assimp's post-processing
//   (aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace) of the same mesh;
// - decoding a 2048 x 2048 RGBA8 texture asset and image asset (document and sidecar in memory)
//   against stbi_load_from_memory of the same pixels as an uncompressed 32-bit TGA.
#include "Assets/ImageResource.h"
#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"
#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#ifndef ASSETS_BENCH_NO_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace
{
    struct Geometry
    {
        std::vector<core::Float3> positions;
        std::vector<core::Float2> uvs;
        std::vector<u32> indices;
    };

    // A side x side grid of vertices with a gentle height field, or a UV sphere of about as many.
    Geometry Make(bool sphere, u32 vertexTarget)
    {
        Geometry g;
        u32 side = static_cast<u32>(std::sqrt(static_cast<double>(vertexTarget)));
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x)
            {
                f32 u = static_cast<f32>(x) / static_cast<f32>(side - 1);
                f32 v = static_cast<f32>(y) / static_cast<f32>(side - 1);
                if (sphere)
                {
                    f32 theta = u * 6.2831853f, phi = v * 3.1415926f;
                    g.positions.push_back({std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)});
                }
                else
                    g.positions.push_back({u * 10.0f, 0.3f * std::sin(u * 7.0f) * std::cos(v * 5.0f), v * 10.0f});
                g.uvs.push_back({u, v});
            }
        for (u32 y = 0; y + 1 < side; ++y)
            for (u32 x = 0; x + 1 < side; ++x)
            {
                u32 a = y * side + x, b = a + 1, c = a + side, d = c + 1;
                for (u32 i : {a, c, b, b, c, d})
                    g.indices.push_back(i);
            }
        return g;
    }

    core::Ref<assets::StaticMesh> NewMesh(const Geometry& g)
    {
        core::Ref<assets::StaticMesh> mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
        for (usize i = 0; i < g.positions.size(); ++i)
        {
            assets::MeshVertex v;
            v.position = g.positions[i];
            v.uv = g.uvs[i];
            mesh->m_vertices.PushBack(v);
        }
        mesh->m_indices.Resize(static_cast<u32>(g.indices.size()));
        for (u32 i = 0; i < g.indices.size(); ++i)
            mesh->m_indices.Set(i, g.indices[i]);
        return mesh;
    }

    void OursNormalsTangents(benchmark::State& state, bool sphere)
    {
        Geometry g = Make(sphere, static_cast<u32>(state.range(0)));
        core::Ref<assets::StaticMesh> mesh = NewMesh(g);
        for (auto _ : state)
        {
            mesh->ComputeNormals();
            mesh->GenerateTangents();
            benchmark::DoNotOptimize(mesh->m_vertices.Data());
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(g.positions.size()));
        state.counters["vertices"] = static_cast<double>(g.positions.size());
    }

#ifndef ASSETS_BENCH_NO_ASSIMP
    std::string ObjText(const Geometry& g)
    {
        std::string text;
        text.reserve(g.positions.size() * 64 + g.indices.size() * 12);
        char line[128];
        for (const core::Float3& p : g.positions)
        {
            std::snprintf(line, sizeof(line), "v %.7g %.7g %.7g\n", p.x, p.y, p.z);
            text += line;
        }
        for (const core::Float2& t : g.uvs)
        {
            std::snprintf(line, sizeof(line), "vt %.7g %.7g\n", t.x, t.y);
            text += line;
        }
        for (usize i = 0; i + 2 < g.indices.size(); i += 3)
        {
            u32 a = g.indices[i] + 1, b = g.indices[i + 1] + 1, c = g.indices[i + 2] + 1;
            std::snprintf(line, sizeof(line), "f %u/%u %u/%u %u/%u\n", a, a, b, b, c, c);
            text += line;
        }
        return text;
    }

    void PeerNormalsTangents(benchmark::State& state, bool sphere)
    {
        Geometry g = Make(sphere, static_cast<u32>(state.range(0)));
        std::string obj = ObjText(g);
        Assimp::Importer importer;
        for (auto _ : state)
        {
            state.PauseTiming();
            const aiScene* scene = importer.ReadFileFromMemory(obj.data(), obj.size(), aiProcess_JoinIdenticalVertices, "obj");
            state.ResumeTiming();
            if (scene == nullptr)
            {
                state.SkipWithError("assimp could not import the mesh");
                break;
            }
            benchmark::DoNotOptimize(importer.ApplyPostProcessing(aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace));
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(g.positions.size()));
    }
#else
    void PeerNormalsTangents(benchmark::State& state, bool)
    {
        state.SkipWithError("skipped: assimp is not installed");
    }
#endif

    // ---- decoding

    constexpr u32 kSide = 2048;

    std::vector<u8> Pixels()
    {
        std::vector<u8> pixels(static_cast<usize>(kSide) * kSide * 4);
        for (usize i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<u8>(i * 31 + (i >> 11));
        return pixels;
    }

    std::vector<u8> Document(core::ISerializable& object)
    {
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        object.Serialize(writer);
        core::Span<const u8> bytes = stream.Data();
        return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    // Reads a document and its sidecar from memory the way the loaders do: the document through
    // the serializer, the sidecar in one read into a new byte array.
    template <class T>
    void ReadAsset(T& object, core::Array<u8>& bytes, const std::vector<u8>& document, const std::vector<u8>& sidecar)
    {
        core::MemoryStream documentStream;
        documentStream.Write(document.data(), document.size());
        documentStream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&documentStream, core::SerializeMode::Read);
        object.Serialize(reader);
        bytes.Resize(sidecar.size());
        std::memcpy(bytes.Data(), sidecar.data(), sidecar.size());
    }

    void OursTextureDecode(benchmark::State& state)
    {
        assets::TextureResource texture;
        texture.width = texture.height = kSide;
        std::vector<u8> document = Document(texture);
        std::vector<u8> sidecar = Pixels();
        for (auto _ : state)
        {
            assets::TextureResource read;
            core::Array<u8> data;
            ReadAsset(read, data, document, sidecar);
            core::Array<assets::TextureUploadRegion> regions = assets::ComputeUploadRegions(read, data.Size());
            benchmark::DoNotOptimize(regions.Data());
            benchmark::DoNotOptimize(data.Data());
        }
        state.SetBytesProcessed(state.iterations() * static_cast<i64>(sidecar.size()));
    }

    void OursImageDecode(benchmark::State& state)
    {
        assets::ImageResource image;
        image.width = image.height = kSide;
        image.format = static_cast<u32>(assets::ImageFormat::RGBA8);
        std::vector<u8> document = Document(image);
        std::vector<u8> sidecar = Pixels();
        for (auto _ : state)
        {
            assets::ImageResource read;
            ReadAsset(read, read.pixels, document, sidecar);
            assets::ImageBufferView view = read.AsImageBuffer();
            benchmark::DoNotOptimize(view.Pixels().Data());
        }
        state.SetBytesProcessed(state.iterations() * static_cast<i64>(sidecar.size()));
    }

    void PeerTgaDecode(benchmark::State& state)
    {
        std::vector<u8> pixels = Pixels();
        // Uncompressed true-colour TGA, 32 bits, top-left origin, BGRA order.
        std::vector<u8> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<u8>(kSide & 0xFF), static_cast<u8>(kSide >> 8),
                               static_cast<u8>(kSide & 0xFF), static_cast<u8>(kSide >> 8), 32, 0x28};
        for (usize i = 0; i < pixels.size(); i += 4)
            for (usize c : {usize(2), usize(1), usize(0), usize(3)})
                tga.push_back(pixels[i + c]);
        for (auto _ : state)
        {
            int w = 0, h = 0, n = 0;
            stbi_uc* decoded = stbi_load_from_memory(tga.data(), static_cast<int>(tga.size()), &w, &h, &n, 4);
            benchmark::DoNotOptimize(decoded);
            stbi_image_free(decoded);
        }
        state.SetBytesProcessed(state.iterations() * static_cast<i64>(pixels.size()));
    }
} // namespace

BENCHMARK_CAPTURE(OursNormalsTangents, Grid, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerNormalsTangents, Grid, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursNormalsTangents, Sphere, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerNormalsTangents, Sphere, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(OursTextureDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(OursImageDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerTgaDecode)->Unit(benchmark::kMillisecond);
