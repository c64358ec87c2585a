// Render asset benchmarks, each against its peer in the same run:
// - smooth normals and tangents of generated grids and spheres against a straightforward
//   per-index reference in this file doing the same work (area-weighted face normals summed per
//   vertex, tangents from the uv mapping, Gram-Schmidt against the normal), whose results are
//   checked equal to ours once; assimp's post-processing (aiProcess_GenSmoothNormals |
//   aiProcess_CalcTangentSpace) is a different algorithm (it smooths across vertices that share a
//   position, found with a spatial sort) and is kept for scale only;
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
    // Parallel arrays: vertex i takes its position and its uv from the same slot, so both must
    // have equal length. The indices form a triangle list, three per face.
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
        // The root is truncated, so the vertex count can fall short of the target: 100000 gives
        // side 316 and 99856 vertices. The target must be at least 4, because side 1 would divide
        // zero by zero in the uv step below.
        u32 side = static_cast<u32>(std::sqrt(static_cast<double>(vertexTarget)));
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x)
            {
                f32 u = static_cast<f32>(x) / static_cast<f32>(side - 1);
                f32 v = static_cast<f32>(y) / static_cast<f32>(side - 1);
                if (sphere)
                {
                    // The last column lands on theta = 2 pi and repeats the positions of the first
                    // with u = 1 instead of 0. Those vertices stay separate, as do the ones
                    // crowded at the poles, so a per-index pass doesn't smooth across the seam.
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
                // Corner a has b one step along u, c one step along v and d diagonally opposite.
                // In the flat case the order a, c, b crosses +z with +x and gives a face normal
                // along +y. Both triangles must keep the same winding, or their contributions
                // would cancel when summed per vertex.
                u32 a = y * side + x, b = a + 1, c = a + side, d = c + 1;
                for (u32 i : {a, c, b, b, c, d})
                    g.indices.push_back(i);
            }
        return g;
    }

    // Copies position and uv into a fresh mesh and leaves the other vertex fields to the passes
    // that compute them. Vertex order matches the geometry, which lets results be compared slot by
    // slot.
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
        // Geometry and mesh are built before the loop, so their cost isn't timed. Each iteration
        // runs over the same mesh again.
        Geometry g = Make(sphere, static_cast<u32>(state.range(0)));
        core::Ref<assets::StaticMesh> mesh = NewMesh(g);
        for (auto _ : state)
        {
            // Normals come first because tangents are made perpendicular to them. The reference
            // follows the same order.
            mesh->ComputeNormals();
            mesh->GenerateTangents();
            benchmark::DoNotOptimize(mesh->m_vertices.Data());
        }
        // Counts the vertices really generated rather than the requested number, since the grid
        // side is rounded down.
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(g.positions.size()));
        state.counters["vertices"] = static_cast<double>(g.positions.size());
    }

    // The reference: plain loops over the index list and the vertices, one scalar operation at a
    // time, in the same order of operations as the mesh's own pass.
    core::Float3 ReferencePerpendicular(core::Float3 n)
    {
        // Crossing with an axis far from n keeps the result well away from zero. For n = (0, 1, 0)
        // the y axis would give a zero vector, so the x axis is used and the result is (0, 0, -1).
        core::Float3 v = std::fabs(n.y) < 0.9f ? core::Float3::Cross(n, {0.0f, 1.0f, 0.0f})
                                               : core::Float3::Cross(n, {1.0f, 0.0f, 0.0f});
        // A unit normal can't get here: its squared cross length is above 0.19 in the first case
        // and at least 0.81 in the second. The test protects the division when n is zero or very
        // short.
        if (core::Float3::LengthSquared(v) <= 1e-4f)
            return {1.0f, 0.0f, 0.0f};
        return core::Float3::Div(v, std::sqrt(core::Float3::LengthSquared(v)));
    }

    // Overwrites normal, tangent and sign in vs from its positions, uvs and the index list. The
    // three scratch vectors belong to the caller, so repeated calls reuse their capacity instead
    // of allocating during the timed loop. Every index must be below vs.size(), as nothing checks
    // it.
    void ReferenceNormalsTangents(std::vector<assets::MeshVertex>& vs, const std::vector<u32>& indices,
                                  std::vector<core::Float3>& sums, std::vector<core::Float3>& tangents,
                                  std::vector<core::Float3>& bitangents)
    {
        using core::Float3;
        usize count = vs.size();
        sums.assign(count, Float3(0.0f, 0.0f, 0.0f));
        // The bound t + 2 drops an incomplete last triangle and also copes with an empty index
        // list, where size() - 2 would wrap around.
        for (usize t = 0; t + 2 < indices.size(); t += 3)
        {
            u32 i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
            Float3 p0 = vs[i0].position;
            // The cross product is left unnormalised. Its length is twice the triangle's area,
            // which is what weights large faces more in the sum.
            Float3 face = Float3::Cross(Float3::Sub(vs[i1].position, p0), Float3::Sub(vs[i2].position, p0));
            for (u32 i : {i0, i1, i2})
                sums[i] = Float3::Add(sums[i], face);
        }
        for (usize i = 0; i < count; ++i)
        {
            f32 s = Float3::LengthSquared(sums[i]);
            // Sums with a squared length of 1e-4 or less, such as the zero sum of an unreferenced
            // vertex, get the up vector instead of a division by a tiny length.
            vs[i].normal = s > 1e-4f ? Float3::Div(sums[i], std::sqrt(s)) : Float3(0.0f, 1.0f, 0.0f);
        }

        tangents.assign(count, Float3(0.0f, 0.0f, 0.0f));
        bitangents.assign(count, Float3(0.0f, 0.0f, 0.0f));
        for (usize t = 0; t + 2 < indices.size(); t += 3)
        {
            u32 i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
            const assets::MeshVertex& v0 = vs[i0];
            const assets::MeshVertex& v1 = vs[i1];
            const assets::MeshVertex& v2 = vs[i2];
            f32 du1 = v1.uv.x - v0.uv.x, dv1 = v1.uv.y - v0.uv.y;
            f32 du2 = v2.uv.x - v0.uv.x, dv2 = v2.uv.y - v0.uv.y;
            // Determinant of the 2 x 2 uv matrix, twice the signed uv area. In a grid of side 100
            // the uv step is 1/99, so triangle a, c, b has du1 = 0, dv1 = 1/99, du2 = 1/99, dv2 =
            // 0 and det is about -1.02e-4.
            f32 det = du1 * dv2 - du2 * dv1;
            // Written as a negated comparison so that a NaN determinant is skipped as well. A
            // skipped triangle adds nothing to its three vertices.
            if (!(std::fabs(det) > 1e-4f))
                continue;
            f32 r = 1.0f / det;
            Float3 e1 = Float3::Sub(v1.position, v0.position), e2 = Float3::Sub(v2.position, v0.position);
            // Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for T and B. With du1 = 0,
            // dv1 = s, du2 = s, dv2 = 0, det is -s * s and T comes out as e2 / s, the edge along u
            // divided by its uv step.
            Float3 tangent = Float3::Mul(Float3::Sub(Float3::Mul(e1, dv2), Float3::Mul(e2, dv1)), r);
            Float3 bitangent = Float3::Mul(Float3::Sub(Float3::Mul(e2, du1), Float3::Mul(e1, du2)), r);
            for (u32 i : {i0, i1, i2})
            {
                tangents[i] = Float3::Add(tangents[i], tangent);
                bitangents[i] = Float3::Add(bitangents[i], bitangent);
            }
        }
        for (usize i = 0; i < count; ++i)
        {
            assets::MeshVertex& v = vs[i];
            Float3 n = v.normal;
            Float3 sum = tangents[i];
            // Starts from any direction across the normal, which stays in place when no usable
            // tangent was summed or when the sum points along the normal.
            Float3 tangent = ReferencePerpendicular(n);
            if (Float3::LengthSquared(sum) > 1e-4f)
            {
                // Gram-Schmidt: the part of the sum across the normal.
                Float3 orthogonal = Float3::Sub(sum, Float3::Mul(n, Float3::Dot(n, sum)));
                f32 s = Float3::LengthSquared(orthogonal);
                // A sum that isn't small can still be nearly parallel to n, leaving almost nothing
                // after the projection, hence a second length test.
                if (s > 1e-4f)
                    tangent = Float3::Div(orthogonal, std::sqrt(s));
            }
            v.tangent = tangent;
            // Keeps just the handedness, as the bitangent can be rebuilt from normal, tangent and
            // sign. On level ground with u along +x and v along +z, cross(+y, +x) is -z while the
            // summed bitangent is +z, so the sign is -1. A zero bitangent sum gives +1.
            v.bitangentSign = Float3::Dot(Float3::Cross(n, tangent), bitangents[i]) < 0.0f ? -1.0f : 1.0f;
        }
    }

    bool Near(core::Float3 a, core::Float3 b)
    {
        // The tolerance is absolute and applies per component, which suits unit vectors. A NaN on
        // either side makes the comparison false and so counts as a mismatch.
        return std::fabs(a.x - b.x) <= 1e-5f && std::fabs(a.y - b.y) <= 1e-5f && std::fabs(a.z - b.z) <= 1e-5f;
    }

    // The reference against the mesh's own pass, on the same geometry: normals, tangents and signs
    // agree (to rounding).
    bool ReferenceAgrees(const Geometry& g)
    {
        core::Ref<assets::StaticMesh> mesh = NewMesh(g);
        mesh->ComputeNormals();
        mesh->GenerateTangents();
        std::vector<assets::MeshVertex> vs(mesh->m_vertices.Data(), mesh->m_vertices.Data() + mesh->m_vertices.Size());
        // The copy was taken after the mesh's pass and already holds its answers. Resetting them
        // ensures that what is compared below was written by the reference.
        for (assets::MeshVertex& v : vs)
        {
            v.normal = {0.0f, 1.0f, 0.0f};
            v.tangent = {1.0f, 0.0f, 0.0f};
            v.bitangentSign = 1.0f;
        }
        std::vector<core::Float3> sums, tangents, bitangents;
        ReferenceNormalsTangents(vs, g.indices, sums, tangents, bitangents);
        for (usize i = 0; i < vs.size(); ++i)
        {
            const assets::MeshVertex& ours = mesh->m_vertices[i];
            // The sign is compared exactly because the reference writes nothing but -1 or 1, while
            // the vectors may differ by rounding.
            if (!Near(ours.normal, vs[i].normal) || !Near(ours.tangent, vs[i].tangent) ||
                ours.bitangentSign != vs[i].bitangentSign)
                return false;
        }
        return true;
    }

    // Benchmark entry point, told apart from the worker of the same name by its parameters. The
    // agreement check runs before the timed loop, and a mismatch returns without entering it, so
    // no time is reported for work that differs.
    void ReferenceNormalsTangents(benchmark::State& state, bool sphere)
    {
        Geometry g = Make(sphere, static_cast<u32>(state.range(0)));
        if (!ReferenceAgrees(g))
        {
            state.SkipWithError("the reference disagrees with the mesh's normals or tangents");
            return;
        }
        // Separate vertex storage in a plain vector, filled with the same positions and uvs that
        // the mesh gets.
        std::vector<assets::MeshVertex> vs(g.positions.size());
        for (usize i = 0; i < vs.size(); ++i)
        {
            vs[i].position = g.positions[i];
            vs[i].uv = g.uvs[i];
        }
        // Declared outside the loop so that only the first call has to allocate them.
        std::vector<core::Float3> sums, tangents, bitangents;
        for (auto _ : state)
        {
            ReferenceNormalsTangents(vs, g.indices, sums, tangents, bitangents);
            benchmark::DoNotOptimize(vs.data());
        }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(g.positions.size()));
        state.counters["vertices"] = static_cast<double>(g.positions.size());
    }

#ifndef ASSETS_BENCH_NO_ASSIMP
    // Writes the geometry as Wavefront OBJ text for the importer. No normals are written, which
    // matters because assimp's smooth normal step leaves a mesh alone when it already has them.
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
            // OBJ indices start at 1, and position and uv share one index. With side 100 the first
            // triangle 0, 100, 1 becomes "f 1/1 101/101 2/2".
            u32 a = g.indices[i] + 1, b = g.indices[i + 1] + 1, c = g.indices[i + 2] + 1;
            std::snprintf(line, sizeof(line), "f %u/%u %u/%u %u/%u\n", a, a, b, b, c, c);
            text += line;
        }
        return text;
    }

    // Scale only: assimp smooths across vertices that share a position (a spatial sort), other work
    // than a per-index pass.
    void AssimpSpatialSortNormalsTangents(benchmark::State& state, bool sphere)
    {
        Geometry g = Make(sphere, static_cast<u32>(state.range(0)));
        std::string obj = ObjText(g);
        Assimp::Importer importer;
        for (auto _ : state)
        {
            state.PauseTiming();
            // Post-processing changes the scene in place, so each iteration imports a new one with
            // the timer paused. The importer owns the scene and releases the previous one on the
            // next read. Joining identical vertices here keeps that step out of the measured time,
            // and the "obj" hint stands in for a file extension.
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
    // Same signature as the real benchmark, so the registrations below compile without assimp and
    // the run reports why there is no result.
    void AssimpSpatialSortNormalsTangents(benchmark::State& state, bool)
    {
        state.SkipWithError("skipped: assimp is not installed");
    }
#endif

    // ---- decoding

    constexpr u32 kSide = 2048;

    // Fills 2048 * 2048 * 4 = 16777216 bytes with a repeatable pattern. A row is 8192 bytes and 31
    // * 8192 is a multiple of 256, so i * 31 alone would make all rows equal. The term i >> 11
    // grows by 4 per row and makes neighbouring rows differ.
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
        // Copies the bytes out because the span refers to the local stream, which is gone after
        // the return.
        return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    // Reads a document and its sidecar from memory the way the loaders do: the document through
    // the serializer, the sidecar in one read into a new byte array.
    template <class T>
    void ReadAsset(T& object, core::Array<u8>& bytes, const std::vector<u8>& document, const std::vector<u8>& sidecar)
    {
        core::MemoryStream documentStream;
        documentStream.Write(document.data(), document.size());
        // Writing leaves the position at the end of the stream, so it has to go back to the start
        // before the serializer reads.
        documentStream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&documentStream, core::SerializeMode::Read);
        object.Serialize(reader);
        // For images this array is a member of the object being read, so it is filled after
        // Serialize has run on that object.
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
            // The objects are created inside the loop, so allocating and freeing the 16 MiB array
            // is part of the measured time, as it is for the TGA peer.
            assets::TextureResource read;
            core::Array<u8> data;
            ReadAsset(read, data, document, sidecar);
            // Needs both halves of the asset: the fields read from the document and the byte count
            // of the sidecar.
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
        // The image's pixels are still empty when the document is written, so the pixel data comes
        // from the sidecar alone.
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
        // Swaps red and blue while leaving green and alpha in place, so the decoder has to swap
        // them back to deliver RGBA.
        for (usize i = 0; i < pixels.size(); i += 4)
            for (usize c : {usize(2), usize(1), usize(0), usize(3)})
                tga.push_back(pixels[i + c]);
        for (auto _ : state)
        {
            int w = 0, h = 0, n = 0;
            stbi_uc* decoded = stbi_load_from_memory(tga.data(), static_cast<int>(tga.size()), &w, &h, &n, 4);
            benchmark::DoNotOptimize(decoded);
            // The decoder allocates a new buffer on every call, so it must be released in each
            // iteration.
            stbi_image_free(decoded);
        }
        // Counts pixel bytes without the 18-byte header, the same amount as the two asset
        // benchmarks, so the throughput figures compare directly.
        state.SetBytesProcessed(state.iterations() * static_cast<i64>(pixels.size()));
    }
} // namespace

// The range runs 10000, 100000 and 1000000 as vertex targets, which produce 10000, 99856 and
// 1000000 vertices. Keep the ranges equal across the three competitors, or their rows no longer
// describe the same geometry.
BENCHMARK_CAPTURE(OursNormalsTangents, Grid, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceNormalsTangents, Grid, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AssimpSpatialSortNormalsTangents, Grid, false)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursNormalsTangents, Sphere, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReferenceNormalsTangents, Sphere, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AssimpSpatialSortNormalsTangents, Sphere, true)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
// The decoding benchmarks take no range, as their size is fixed by kSide.
BENCHMARK(OursTextureDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(OursImageDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerTgaDecode)->Unit(benchmark::kMillisecond);
