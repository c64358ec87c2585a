// The zone assets, the navmesh blob (load, grid, tile edits), the Detour tile check and path queries.

#include "Navigation/NavMesh.h"

#include "Core/Reflection/CoreTypes.h"
#include "Serialization/AssetCatalog.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cmath>
#include <cstring>
#include <new>

namespace navigation
{
    namespace
    {
        // The blob gives no promise of alignment, so each field is copied out with memcpy instead
        // of being read through a cast pointer. None of these readers checks a length: the caller
        // has already compared the size with the offset it reads.
        u32 ReadU32(const u8* p)
        {
            u32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        i32 ReadI32(const u8* p)
        {
            i32 v;
            std::memcpy(&v, p, 4);
            return v;
        }
        f32 ReadF32(const u8* p)
        {
            f32 v;
            std::memcpy(&v, p, 4);
            return v;
        }

        void AppendBytes(core::Array<u8>& out, const void* data, usize size)
        {
            const u8* bytes = static_cast<const u8*>(data);
            for (usize i = 0; i < size; ++i)
                out.PushBack(bytes[i]);
        }

        void AppendU32(core::Array<u8>& out, u32 v) { AppendBytes(out, &v, 4); }

        // Rounds up to the next multiple of 4 and leaves multiples alone: 13 gives 16, 16 gives
        // 16.
        u64 Align4(u64 v) { return (v + 3) & ~u64(3); }

        // Coordinates Detour can square and compare: finite and well inside the float range.
        constexpr f32 kMaxCoordinate = 1.0e6f;

        // Both tests are needed: a NaN compares false with everything, so the magnitude test alone
        // would let it through.
        bool Finite(const f32* v, usize n)
        {
            for (usize i = 0; i < n; ++i)
            {
                if (!std::isfinite(v[i]) || std::fabs(v[i]) > kMaxCoordinate)
                    return false;
            }
            return true;
        }

        // Copies a whole struct out of the tile bytes, which need not be aligned for T. There is
        // no bounds check; an offset is only good once the table it points into is known to end
        // within the data.
        template <class T>
        T ReadAt(const u8* base, u64 offset)
        {
            T value;
            std::memcpy(&value, base + offset, sizeof(T));
            return value;
        }

        // Whether the tile's ground polygons lie in its own cell of the mesh's grid and its portals
        // on that cell's edges. Detour links a portal to any polygon of the neighbouring tile with
        // an edge on the same line, wherever the two polygons lie, and its ray casts follow links
        // with no step limit: a polygon reaching over its neighbour could send them back and forth
        // between the two for ever. Within a cell, a ray crosses each portal only outwards, so it
        // never comes back to a tile it left.
        bool TileFitsItsCell(const dtNavMeshParams& params, core::Span<const u8> data)
        {
            const u8* base = data.Data();
            const dtMeshHeader h = ReadAt<dtMeshHeader>(base, 0);
            // The cell's edges as f64, with room for the rounding of the bake's float positions.
            const f64 minX = f64(params.orig[0]) + f64(h.x) * f64(params.tileWidth);
            const f64 minZ = f64(params.orig[2]) + f64(h.y) * f64(params.tileHeight);
            const f64 maxX = minX + f64(params.tileWidth);
            const f64 maxZ = minZ + f64(params.tileHeight);
            const f64 magnitude = std::fmax(std::fmax(std::fabs(minX), std::fabs(maxX)), std::fmax(std::fabs(minZ), std::fabs(maxZ)));
            // The slack grows with the distance from the origin, as float spacing does. A cell
            // from 0 to 32 gets about 0.01, and one near 10000 gets about 0.02.
            const f64 slack = 0.01 + magnitude * 1e-6;
            const u64 vertsOffset = Align4(sizeof(dtMeshHeader));
            const u64 polysOffset = vertsOffset + Align4(u64(sizeof(f32)) * 3 * u64(h.vertCount));
            // Only the ground plane matters here. A vertex is three floats, 12 bytes, and the z
            // value sits 8 bytes in, after x and y.
            auto vertexAt = [&](u32 index, f64& x, f64& z) {
                x = ReadAt<f32>(base, vertsOffset + u64(index) * 12);
                z = ReadAt<f32>(base, vertsOffset + u64(index) * 12 + 8);
            };
            for (i32 i = 0; i < h.polyCount; ++i)
            {
                const dtPoly poly = ReadAt<dtPoly>(base, polysOffset + u64(i) * sizeof(dtPoly));
                // The top two bits hold the polygon type and the low six the area. Off-mesh
                // connections are left out because they may leave the cell by design.
                if ((poly.areaAndtype >> 6) == DT_POLYTYPE_OFFMESH_CONNECTION)
                    continue;
                for (u32 j = 0; j < poly.vertCount; ++j)
                {
                    f64 x, z;
                    vertexAt(poly.verts[j], x, z);
                    if (x < minX - slack || x > maxX + slack || z < minZ - slack || z > maxZ + slack)
                        return false;
                    const u16 nei = poly.neis[j];
                    if ((nei & DT_EXT_LINK) == 0)
                        continue;
                    // A portal faces one of the four edge neighbours (Detour's sides 0, 2, 4, 6:
                    // +x, +z, -x, -z), and both its ends lie on that edge of the cell.
                    const u16 side = nei & u16(~DT_EXT_LINK);
                    if (side != 0 && side != 2 && side != 4 && side != 6)
                        return false;
                    const bool alongZ = side == 0 || side == 4;
                    const f64 edge = side == 0 ? maxX : side == 4 ? minX : side == 2 ? maxZ : minZ;
                    f64 ax, az, bx, bz;
                    vertexAt(poly.verts[j], ax, az);
                    // The modulo closes the polygon: the last edge runs from the last vertex back
                    // to vertex 0.
                    vertexAt(poly.verts[(j + 1) % poly.vertCount], bx, bz);
                    // Sides 0 and 4 are lines of constant x, so x is compared, and sides 2 and 6
                    // compare z. For a cell from x = 32 to 64, a side 4 portal needs both ends
                    // within the slack of x = 32.
                    if (std::fabs((alongZ ? ax : az) - edge) > slack || std::fabs((alongZ ? bx : bz) - edge) > slack)
                        return false;
                }
            }
            return true;
        }

        // A copy of the tile in a Detour-owned block, added to the mesh (which then frees it).
        core::ErrorCode AddTileCopy(dtNavMesh& mesh, core::Span<const u8> data)
        {
            // The order matters: the cell check reads tables whose offsets and indices only
            // ValidateTileData has bounded.
            if (!ValidateTileData(data) || !TileFitsItsCell(*mesh.getParams(), data))
                return core::ErrorCode::InvalidArgument;
            u8* copy = static_cast<u8*>(dtAlloc(static_cast<int>(data.Size()), DT_ALLOC_PERM));
            if (copy == nullptr)
                return core::ErrorCode::OutOfMemory;
            std::memcpy(copy, data.Data(), data.Size());
            // DT_TILE_FREE_DATA hands the block to the mesh, but only when addTile succeeds; after
            // a failure it still belongs to this function and is freed below. Detour also refuses
            // a tile whose place is already taken, so two records for the same cell fail here.
            dtStatus status = mesh.addTile(copy, static_cast<int>(data.Size()), DT_TILE_FREE_DATA, 0, nullptr);
            if (dtStatusFailed(status))
            {
                dtFree(copy);
                return core::ErrorCode::Internal;
            }
            return core::ErrorCode::Ok;
        }
    } // namespace

    // ---- the tile check

    bool ValidateTileData(core::Span<const u8> data)
    {
        const u64 size = data.Size();
        // The upper limit is the largest int, because Detour takes the tile size as an int.
        if (size < sizeof(dtMeshHeader) || size > 0x7FFFFFFFu)
            return false;
        const u8* base = data.Data();
        const dtMeshHeader h = ReadAt<dtMeshHeader>(base, 0);
        if (h.magic != DT_NAVMESH_MAGIC || h.version != DT_NAVMESH_VERSION)
            return false;
        // Negative counts must go before the offsets are worked out, since -1 widened to u64
        // becomes a huge number. At least one link is required because Detour ends its free list
        // by writing to the last link, at index maxLinkCount - 1.
        if (h.polyCount < 0 || h.polyCount > kNavMaxPolysPerTile || h.vertCount < 0 || h.maxLinkCount < 1 ||
            h.detailMeshCount < 0 || h.detailVertCount < 0 || h.detailTriCount < 0 || h.bvNodeCount < 0 ||
            h.offMeshConCount < 0 || h.offMeshBase < 0 || h.offMeshBase > h.polyCount)
            return false;
        if (!Finite(h.bmin, 3) || !Finite(h.bmax, 3) || !std::isfinite(h.bvQuantFactor) || h.bvQuantFactor < 0.0f)
            return false;
        for (int i = 0; i < 3; ++i)
        {
            // The BV tree quantises positions inside the box into 16 bits.
            if (h.bmin[i] > h.bmax[i] || (h.bmax[i] - h.bmin[i]) * h.bvQuantFactor > 65535.0f)
                return false;
        }
        // The tables in Detour's order, each aligned to 4 bytes.
        const u64 headerSize = Align4(sizeof(dtMeshHeader));
        // The offsets are u64, and each count is below 2^31 and multiplied by a small struct size,
        // so no sum here can wrap. Four vertices, for example, take 48 bytes and move the polygon
        // table by exactly that much.
        const u64 vertsOffset = headerSize;
        const u64 polysOffset = vertsOffset + Align4(u64(sizeof(f32)) * 3 * u64(h.vertCount));
        const u64 linksOffset = polysOffset + Align4(u64(sizeof(dtPoly)) * u64(h.polyCount));
        const u64 detailMeshesOffset = linksOffset + Align4(u64(sizeof(dtLink)) * u64(h.maxLinkCount));
        const u64 detailVertsOffset = detailMeshesOffset + Align4(u64(sizeof(dtPolyDetail)) * u64(h.detailMeshCount));
        const u64 detailTrisOffset = detailVertsOffset + Align4(u64(sizeof(f32)) * 3 * u64(h.detailVertCount));
        const u64 bvOffset = detailTrisOffset + Align4(u64(4) * u64(h.detailTriCount));
        const u64 offMeshOffset = bvOffset + Align4(u64(sizeof(dtBVNode)) * u64(h.bvNodeCount));
        const u64 end = offMeshOffset + Align4(u64(sizeof(dtOffMeshConnection)) * u64(h.offMeshConCount));
        // One comparison bounds every table, because each starts where the one before it ends.
        // From here on, an index below its table's count stays inside the data.
        if (end > size)
            return false;

        // The product cannot overflow an i32: the table has just been shown to fit in the data, so
        // vertCount * 12 is below 2^31.
        for (i32 i = 0; i < h.vertCount * 3; ++i)
        {
            const f32 v = ReadAt<f32>(base, vertsOffset + u64(i) * 4);
            if (!Finite(&v, 1))
                return false;
        }
        for (i32 i = 0; i < h.detailVertCount * 3; ++i)
        {
            const f32 v = ReadAt<f32>(base, detailVertsOffset + u64(i) * 4);
            if (!Finite(&v, 1))
                return false;
        }
        for (i32 i = 0; i < h.polyCount; ++i)
        {
            const dtPoly poly = ReadAt<dtPoly>(base, polysOffset + u64(i) * sizeof(dtPoly));
            const bool offMesh = (poly.areaAndtype >> 6) == DT_POLYTYPE_OFFMESH_CONNECTION;
            // This comes before the vertex loop because verts and neis are fixed arrays of
            // DT_VERTS_PER_POLYGON entries. It also keeps vertCount above zero, which the modulo
            // steps later on need.
            if (poly.vertCount > DT_VERTS_PER_POLYGON || (offMesh ? poly.vertCount != 2 : poly.vertCount < 3))
                return false;
            for (u32 j = 0; j < poly.vertCount; ++j)
            {
                if (poly.verts[j] >= h.vertCount)
                    return false;
                const u16 nei = poly.neis[j];
                // Inner neighbours are stored as index plus one, with 0 for no neighbour. In a
                // tile of 5 polygons, 5 names polygon 4 and is accepted, while 6 is refused.
                if (nei != 0 && (nei & DT_EXT_LINK) == 0 && u32(nei - 1) >= u32(h.polyCount))
                    return false;
            }
            if (offMesh)
                continue;
            // A ground polygon's surface is its detail mesh, found by the polygon's index.
            if (i >= h.detailMeshCount)
                return false;
            const dtPolyDetail detail = ReadAt<dtPolyDetail>(base, detailMeshesOffset + u64(i) * sizeof(dtPolyDetail));
            // Detour's nearest point walks the detail triangles' edges and needs at least one.
            if (detail.triCount == 0 || u64(detail.vertBase) + detail.vertCount > u64(h.detailVertCount) ||
                u64(detail.triBase) + detail.triCount > u64(h.detailTriCount))
                return false;
            // The nearest point outside a polygon is taken on its detail edges flagged as boundary:
            // a polygon needs one.
            bool boundary = false;
            for (u32 t = 0; t < detail.triCount; ++t)
            {
                const u8* tri = base + detailTrisOffset + (u64(detail.triBase) + t) * 4;
                for (int k = 0; k < 3; ++k)
                {
                    // Indices below the polygon's vertCount name its own corners and the rest name
                    // its detail vertices. A polygon with 4 corners and 2 detail vertices allows 0
                    // to 5. CollectTriangles relies on this split.
                    if (tri[k] >= u32(poly.vertCount) + detail.vertCount)
                        return false;
                    // The fourth byte of a triangle packs the flags of its three edges, and k
                    // picks the edge.
                    boundary = boundary || (dtGetDetailTriEdgeFlags(tri[3], k) & DT_DETAIL_EDGE_BOUNDARY) != 0;
                }
            }
            if (!boundary)
                return false;
        }
        // Queries walk from polygon to polygon across shared edges and assume convex polygons: an
        // inner neighbour names this polygon back across the same two vertices, and every ground
        // polygon is convex with an area on the ground plane. Detour's walks have no step limit,
        // so a mesh that breaks this could keep them going for ever.
        auto vertexAt = [&](u32 index) {
            f32 v[3];
            std::memcpy(v, base + vertsOffset + u64(index) * 12, 12);
            return core::Float3(v[0], v[1], v[2]);
        };
        // A second pass, because it reads other polygons too: their vertex counts and indices must
        // all have passed the first loop before an edge can be followed to a neighbour that comes
        // later in the table.
        for (i32 i = 0; i < h.polyCount; ++i)
        {
            const dtPoly poly = ReadAt<dtPoly>(base, polysOffset + u64(i) * sizeof(dtPoly));
            if ((poly.areaAndtype >> 6) == DT_POLYTYPE_OFFMESH_CONNECTION)
                continue;
            const u32 n = poly.vertCount;
            f64 area = 0.0;
            bool positive = false;
            bool negative = false;
            for (u32 j = 0; j < n; ++j)
            {
                const core::Float3 a = vertexAt(poly.verts[j]);
                const core::Float3 b = vertexAt(poly.verts[(j + 1) % n]);
                const core::Float3 c = vertexAt(poly.verts[(j + 2) % n]);
                // The shoelace sum, which gives twice the signed area. The square (0,0), (2,0),
                // (2,2), (0,2) adds 0 + 4 + 4 + 0 = 8 for an area of 4.
                area += f64(a.x) * f64(b.z) - f64(b.x) * f64(a.z);
                // The cross product of two successive edges; its sign tells which way the outline
                // turns at b. Turns within 1e-9 of zero count as straight, so a vertex in the
                // middle of a straight side is allowed.
                const f64 turn = (f64(b.x) - a.x) * (f64(c.z) - b.z) - (f64(b.z) - a.z) * (f64(c.x) - b.x);
                positive = positive || turn > 1e-9;
                negative = negative || turn < -1e-9;
                const u16 nei = poly.neis[j];
                if (nei == 0 || (nei & DT_EXT_LINK) != 0)
                    continue;
                const dtPoly other = ReadAt<dtPoly>(base, polysOffset + u64(nei - 1) * sizeof(dtPoly));
                // A polygon may not be its own neighbour, and an off-mesh connection is never
                // reached across a shared edge.
                if (nei - 1 == i || (other.areaAndtype >> 6) == DT_POLYTYPE_OFFMESH_CONNECTION)
                    return false;
                bool mirrored = false;
                for (u32 k = 0; k < other.vertCount && !mirrored; ++k)
                {
                    // Two polygons wound the same way run along their shared edge in opposite
                    // directions. If polygon 3 has the edge 7 to 8 with neighbour value 6, polygon
                    // 5 must have an edge 8 to 7 with neighbour value 4.
                    mirrored = other.neis[k] == u16(i + 1) && other.verts[k] == poly.verts[(j + 1) % n] &&
                               other.verts[(k + 1) % other.vertCount] == poly.verts[j];
                }
                if (!mirrored)
                    return false;
            }
            // Turns in both directions mean the outline is not convex. Either winding is accepted,
            // so the area is compared by its absolute value.
            if ((positive && negative) || std::fabs(area) <= 1e-12)
                return false;
        }
        for (i32 i = 0; i < h.bvNodeCount; ++i)
        {
            const dtBVNode node = ReadAt<dtBVNode>(base, bvOffset + u64(i) * sizeof(dtBVNode));
            // A value of zero or more is a leaf's polygon index. A negative one is an escape: its
            // size is the number of nodes to skip when the box does not overlap, so it may not
            // exceed the node count.
            if (node.i >= h.polyCount || node.i < -h.bvNodeCount)
                return false;
        }
        for (i32 i = 0; i < h.offMeshConCount; ++i)
        {
            const dtOffMeshConnection con =
                ReadAt<dtOffMeshConnection>(base, offMeshOffset + u64(i) * sizeof(dtOffMeshConnection));
            // The six floats are the connection's two end points, three coordinates each.
            if (con.poly >= h.polyCount || !Finite(con.pos, 6) || !std::isfinite(con.rad))
                return false;
            const dtPoly poly = ReadAt<dtPoly>(base, polysOffset + u64(con.poly) * sizeof(dtPoly));
            // Detour links a connection through the two vertices of its polygon, so the polygon it
            // names must be of that kind.
            if ((poly.areaAndtype >> 6) != DT_POLYTYPE_OFFMESH_CONNECTION)
                return false;
        }
        return true;
    }

    // ---- the stored asset

    void NavigationZoneSource::Serialize(core::Serializer& s) { s.Field("navMeshBlob", navMeshBlob); }

    void NavigationZoneSource::DescribeType(core::TypeBuilder<NavigationZoneSource>& type)
    {
        type.Base<core::ISerializable>();
    }

    // ---- the holder

    NavMeshHolder::~NavMeshHolder() { Reset(); }

    // Frees the mesh together with its tile blocks and may be called again at any time, since the
    // pointer is cleared. A NavQuery made from this mesh must be gone first, because Detour's
    // query keeps a pointer to the mesh.
    void NavMeshHolder::Reset()
    {
        if (m_navMesh != nullptr)
            dtFreeNavMesh(m_navMesh);
        m_navMesh = nullptr;
        m_agentRadius = 0.0f;
        m_agentHeight = 0.0f;
    }

    // Builds the mesh in a local pointer and stores it in the holder only at the end. Since the
    // old mesh is dropped first, any failure leaves the holder empty, never half loaded or still
    // holding the earlier mesh.
    core::ErrorCode NavMeshHolder::LoadBlob(core::Span<const u8> blob)
    {
        Reset();
        const usize size = blob.Size();
        const u8* p = blob.Data();
        // The size test has to come first, as the two reads need the bytes to be there.
        if (size < 20 || ReadU32(p) != kNavBlobMagic || ReadU32(p + 4) != kNavBlobVersion)
            return core::ErrorCode::InvalidArgument;
        // The field at 16 counts the bytes after the first 20, and it must match exactly: a blob
        // of 1048 bytes has to say 1028. The 28 is the smallest remainder: 24 bytes of grid and
        // the 4-byte tile count.
        if (u64(size) != u64(ReadU32(p + 16)) + 20 || size - 20 < 28)
            return core::ErrorCode::InvalidArgument;
        const u32 tileCount = ReadU32(p + 44);
        const i32 tilesX = ReadI32(p + 36);
        const i32 tilesZ = ReadI32(p + 40);
        const f32 tileWorldSize = ReadF32(p + 32);
        if (tileCount == 0 || tilesX <= 0 || tilesZ <= 0 || !(tileWorldSize > 0.0f))
            return core::ErrorCode::InvalidArgument;
        // The grid's floats become tile numbers inside Detour: finite, bounded and not too fine.
        const f32 origin[3] = {ReadF32(p + 20), ReadF32(p + 24), ReadF32(p + 28)};
        // The comparisons are written as negated so that a NaN tile size fails them.
        if (!Finite(origin, 3) || !(tileWorldSize >= kNavMinTileWorldSize) || !(tileWorldSize <= kMaxCoordinate))
            return core::ErrorCode::InvalidArgument;

        dtNavMesh* mesh = dtAllocNavMesh();
        if (mesh == nullptr)
            return core::ErrorCode::OutOfMemory;
        // Detour sizes its tile table from maxTiles before it finds the grid too large for 32-bit
        // references: a grid over the limit is refused here, with the code that init gives it.
        const i64 maxTiles = i64(tilesX) * i64(tilesZ);
        dtNavMeshParams params{};
        params.orig[0] = ReadF32(p + 20);
        params.orig[1] = ReadF32(p + 24);
        params.orig[2] = ReadF32(p + 28);
        params.tileWidth = tileWorldSize;
        params.tileHeight = tileWorldSize;
        params.maxTiles = static_cast<int>(maxTiles > kNavMaxTiles ? kNavMaxTiles : maxTiles);
        params.maxPolys = kNavMaxPolysPerTile;
        if (maxTiles > kNavMaxTiles || dtStatusFailed(mesh->init(&params)))
        {
            dtFreeNavMesh(mesh);
            return core::ErrorCode::Internal;
        }
        usize offset = kNavBlobHeaderSize;
        for (u32 t = 0; t < tileCount; ++t)
        {
            // The offset only advances over bytes already shown to exist, so the unsigned
            // subtraction does not wrap. The tile size is likewise compared with what remains, not
            // added to the offset.
            if (size - offset < kNavTileRecordHead)
            {
                dtFreeNavMesh(mesh);
                return core::ErrorCode::InvalidArgument;
            }
            const u32 tileSize = ReadU32(p + offset + 8);
            if (tileSize == 0 || size - offset - kNavTileRecordHead < tileSize)
            {
                dtFreeNavMesh(mesh);
                return core::ErrorCode::InvalidArgument;
            }
            // The x and y in the record's head are not used here; the tile's own header decides
            // where Detour puts it. The bytes are copied, so the blob can be released after
            // loading.
            core::ErrorCode added = AddTileCopy(*mesh, core::Span<const u8>(p + offset + kNavTileRecordHead, tileSize));
            if (added != core::ErrorCode::Ok)
            {
                dtFreeNavMesh(mesh);
                return added;
            }
            offset += kNavTileRecordHead + tileSize;
        }
        m_navMesh = mesh;
        m_agentRadius = ReadF32(p + 8);
        m_agentHeight = ReadF32(p + 12);
        return core::ErrorCode::Ok;
    }

    // Swaps the tile at one cell of layer 0, or just removes it when the data is empty. Removing
    // from a cell that has no tile is a success.
    core::ErrorCode NavMeshHolder::ReplaceTile(i32 x, i32 y, core::Span<const u8> data)
    {
        if (m_navMesh == nullptr)
            return core::ErrorCode::InvalidArgument;
        if (m_navMesh->getParams()->maxTiles <= 1)
            return core::ErrorCode::NotSupported;
        // Checked before the old tile goes, so that a bad tile leaves the mesh as it was.
        if (!data.IsEmpty() && !ValidateTileData(data))
            return core::ErrorCode::InvalidArgument;
        // The new tile is the one at (x, y): Detour places a tile where its header says.
        if (!data.IsEmpty())
        {
            const dtMeshHeader h = ReadAt<dtMeshHeader>(data.Data(), 0);
            if (h.x != x || h.y != y || !TileFitsItsCell(*m_navMesh->getParams(), data))
                return core::ErrorCode::InvalidArgument;
        }
        dtTileRef old = m_navMesh->getTileRefAt(x, y, 0);
        // The old tile has to go first because Detour refuses to add to an occupied place. Its
        // data block belongs to the mesh and is freed with it, so no pointer is asked for.
        if (old != 0 && dtStatusFailed(m_navMesh->removeTile(old, nullptr, nullptr)))
            return core::ErrorCode::Internal;
        if (data.IsEmpty())
            return core::ErrorCode::Ok;
        return AddTileCopy(*m_navMesh, data);
    }

    // Appends three points for each detail triangle of the ground polygons and does not clear the
    // array, so the caller can gather several meshes in one.
    void NavMeshHolder::CollectTriangles(core::Array<core::Float3>& out) const
    {
        if (m_navMesh == nullptr)
            return;
        const dtNavMesh& mesh = *m_navMesh;
        for (int i = 0; i < mesh.getMaxTiles(); ++i)
        {
            const dtMeshTile* tile = mesh.getTile(i);
            // getMaxTiles counts slots, not loaded tiles; a slot without a tile has a null header.
            if (tile == nullptr || tile->header == nullptr || tile->header->polyCount == 0)
                continue;
            for (int pi = 0; pi < tile->header->polyCount; ++pi)
            {
                const dtPoly& poly = tile->polys[pi];
                if (poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION)
                    continue;
                const dtPolyDetail& detail = tile->detailMeshes[pi];
                for (int t = 0; t < detail.triCount; ++t)
                {
                    const unsigned char* tri = &tile->detailTris[(detail.triBase + t) * 4];
                    for (int k = 0; k < 3; ++k)
                    {
                        // The same split as in the tile check: with 4 corners, index 2 is the
                        // polygon's third corner and index 5 is the detail vertex at vertBase + 1.
                        const float* v = tri[k] < poly.vertCount
                                             ? &tile->verts[poly.verts[tri[k]] * 3]
                                             : &tile->detailVerts[(detail.vertBase + (tri[k] - poly.vertCount)) * 3];
                        out.PushBack(core::Float3(v[0], v[1], v[2]));
                    }
                }
            }
        }
    }

    // ---- the resource

    NavigationZoneResource::NavigationZoneResource() = default;
    NavigationZoneResource::~NavigationZoneResource() = default;

    void NavigationZoneResource::DescribeType(core::TypeBuilder<NavigationZoneResource>& type)
    {
        type.Base<core::Object>();
    }

    // Returns an empty reference if the document is of another type or memory runs out. An empty
    // or refused blob still gives a zone, whose holder has no mesh.
    core::Ref<NavigationZoneResource> MakeNavigationZone(core::Allocator* allocator, core::RefCounted* document)
    {
        NavigationZoneSource* source = core::Cast<NavigationZoneSource>(document);
        if (source == nullptr)
            return core::Ref<NavigationZoneResource>();
        core::Ref<NavigationZoneResource> zone = core::MakeRef<NavigationZoneResource>(allocator);
        if (!zone)
            return zone;
        zone->m_holder = core::MakeUnique<NavMeshHolder>(allocator);
        if (!zone->m_holder)
            return core::Ref<NavigationZoneResource>();
        // A blob that does not load leaves a zone without a mesh; the scene system names it.
        if (!source->navMeshBlob.IsEmpty())
            static_cast<void>(zone->m_holder->LoadBlob(source->navMeshBlob.AsSpan()));
        return zone;
    }

    const core::TypeInfo* NavigationZoneFactory::ProductType() const { return core::TypeInfoOf<NavigationZoneResource>(); }
    const core::TypeInfo* NavigationZoneFactory::SourceType() const { return core::TypeInfoOf<NavigationZoneSource>(); }

    // The document is only needed during the call: loading copies the tiles into the mesh, so the
    // zone keeps nothing that points into it.
    core::Ref<core::RefCounted> NavigationZoneFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        return core::Ref<core::RefCounted>(MakeNavigationZone(m_allocator, document.Get()));
    }

    void RegisterNavigationResourceTypes()
    {
        // A function-local static is initialised once, even with several threads calling, so
        // repeated calls register nothing twice.
        static const bool registered = [] {
            rtti::core::EnsureTypesRegistered();
            core::RegisterType<NavigationZoneSource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<NavigationZoneSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<NavigationZoneSource>(core::DefaultAllocator()));
            });
            core::RegisterType<NavigationZoneResource>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }

    // ---- the blob's grid and tile edits

    bool ReadNavMeshTiling(const core::Array<u8>& blob, NavMeshGrid& grid)
    {
        if (blob.Size() < kNavBlobHeaderSize)
            return false;
        const u8* p = blob.Data();
        if (ReadU32(p) != kNavBlobMagic || ReadU32(p + 4) != kNavBlobVersion)
            return false;
        grid.origin = core::Float3(ReadF32(p + 20), ReadF32(p + 24), ReadF32(p + 28));
        grid.tileWorldSize = ReadF32(p + 32);
        grid.tilesX = ReadI32(p + 36);
        grid.tilesZ = ReadI32(p + 40);
        return grid.tileWorldSize > 0.0f && grid.tilesX > 0 && grid.tilesZ > 0;
    }

    // Rewrites the blob with one tile replaced, added or, with empty data, removed. The records
    // are merged in one pass that relies on their being in row order. The result is built on the
    // side, so a false return leaves the blob untouched.
    bool ReplaceBlobTile(core::Array<u8>& blob, i32 x, i32 y, core::Span<const u8> data)
    {
        const usize size = blob.Size();
        if (size < kNavBlobHeaderSize)
            return false;
        const u8* p = blob.Data();
        if (ReadU32(p) != kNavBlobMagic || ReadU32(p + 4) != kNavBlobVersion)
            return false;
        u8 header[kNavBlobHeaderSize];
        std::memcpy(header, p, kNavBlobHeaderSize);
        const i64 tilesX = ReadI32(p + 36);
        // The row-major number of the cell: with 4 tiles in x, the cell (1, 2) is 4 * 2 + 1 = 9.
        // It is an i64, so large grids do not overflow.
        const i64 target = tilesX * y + x;
        const u32 tileCount = ReadU32(p + 44);

        core::Array<u8> section;
        section.Reserve(size + data.Size());
        u32 written = 0;
        bool placed = false;
        auto writeNew = [&] {
            if (data.IsEmpty())
                return;
            AppendU32(section, static_cast<u32>(x));
            AppendU32(section, static_cast<u32>(y));
            AppendU32(section, static_cast<u32>(data.Size()));
            AppendBytes(section, data.Data(), data.Size());
            ++written;
        };
        usize offset = kNavBlobHeaderSize;
        for (u32 t = 0; t < tileCount; ++t)
        {
            if (size - offset < kNavTileRecordHead)
                return false;
            const u32 tileSize = ReadU32(p + offset + 8);
            if (size - offset - kNavTileRecordHead < tileSize)
                return false;
            const i64 key = tilesX * ReadI32(p + offset + 4) + ReadI32(p + offset);
            bool copy = true;
            // The new tile goes in before the first record that is not below it. With records 3, 9
            // and 12, target 9 takes the place of the second one, and target 10 goes in before 12
            // and keeps them all.
            if (!placed && key >= target)
            {
                writeNew();
                placed = true;
                copy = key != target;
            }
            if (copy)
            {
                AppendBytes(section, p + offset, kNavTileRecordHead + tileSize);
                ++written;
            }
            offset += kNavTileRecordHead + tileSize;
        }
        // Every record was below the target, or there were none, so the new tile goes last.
        if (!placed)
            writeNew();
        // Removing the last tile is refused, as LoadBlob does not accept a blob with a tile count
        // of zero.
        if (written == 0)
            return false;

        core::Array<u8> rewritten;
        rewritten.Reserve(section.Size() + kNavBlobHeaderSize);
        // The head is put back in its old order, with only the length and the tile count renewed.
        // The length covers 24 bytes of grid, 4 of count and the records: 1000 bytes of records
        // give 1028, which is the total size less 20, as LoadBlob demands.
        AppendBytes(rewritten, header, 16);
        AppendU32(rewritten, static_cast<u32>(section.Size() + 28));
        AppendBytes(rewritten, header + 20, 24);
        AppendU32(rewritten, written);
        AppendBytes(rewritten, section.Data(), section.Size());
        blob = std::move(rewritten);
        return true;
    }

    // ---- path queries

    struct NavQueryImpl
    {
        dtNavMeshQuery* query = nullptr;
        // Left at Detour's defaults: every area costs the same, and a polygon passes if it has at
        // least one flag set. One whose flags are 0 is never found or crossed.
        dtQueryFilter filter;
    };

    // A constructor cannot report failure, so each early return leaves a state in which HasQuery
    // is false and the destructor still works. The holder's mesh must outlive this object, since
    // the Detour query keeps a pointer to it.
    NavQuery::NavQuery(core::Allocator* allocator, const NavMeshHolder& holder) : m_allocator(allocator)
    {
        void* memory = allocator->Allocate(sizeof(NavQueryImpl), alignof(NavQueryImpl));
        if (memory == nullptr)
            return;
        std::memset(memory, 0, sizeof(NavQueryImpl));
        m_impl = new (memory) NavQueryImpl();
        if (holder.NavMesh() == nullptr)
            return;
        dtNavMeshQuery* query = dtAllocNavMeshQuery();
        if (query == nullptr)
            return;
        // 2048 is the number of search nodes. A search that uses them all stops with the best path
        // so far, which FindPath reports as not complete.
        if (dtStatusFailed(query->init(holder.NavMesh(), 2048)))
        {
            dtFreeNavMeshQuery(query);
            return;
        }
        m_impl->query = query;
    }

    // The memory came from the allocator and was filled by placement new, so the destructor is
    // called by hand before the block goes back to the same allocator, which must still be alive.
    NavQuery::~NavQuery()
    {
        if (m_impl == nullptr)
            return;
        if (m_impl->query != nullptr)
            dtFreeNavMeshQuery(m_impl->query);
        m_impl->~NavQueryImpl();
        m_allocator->Free(m_impl);
    }

    bool NavQuery::HasQuery() const { return m_impl != nullptr && m_impl->query != nullptr; }

    namespace
    {
        // Half sizes, so the search box is 4 wide, 8 high and 4 deep around the point. Ground 3
        // below the position can be found, while ground 3 away to the side is outside the box.
        constexpr float kNearestHalfExtents[3] = {2.0f, 4.0f, 2.0f};

        bool Nearest(const NavQueryImpl& impl, core::Float3 position, dtPolyRef& poly, float* point)
        {
            const float center[3] = {position.x, position.y, position.z};
            poly = 0;
            dtStatus status = impl.query->findNearestPoly(center, kNearestHalfExtents, &impl.filter, &poly, point);
            // Detour reports success even when nothing lies in the box, so the polygon reference
            // has to be tested as well. The caller must have made sure that the query exists.
            return !dtStatusFailed(status) && poly != 0;
        }
    } // namespace

    // Leaves nearest unchanged when it returns false.
    bool NavQuery::FindNearestPoint(core::Float3 position, core::Float3& nearest) const
    {
        if (!HasQuery())
            return false;
        dtPolyRef poly = 0;
        float point[3] = {};
        if (!Nearest(*m_impl, position, poly, point))
            return false;
        nearest = core::Float3(point[0], point[1], point[2]);
        return true;
    }

    // Snaps both ends to the mesh, finds the corridor of polygons between them, then pulls it
    // straight into corner points. The path is cleared first, so a failure leaves it empty.
    // Although const, a search writes to the query's node pool, so one NavQuery must not serve two
    // threads at once.
    core::ErrorCode NavQuery::FindPath(core::Float3 start, core::Float3 end, NavMeshPath& path) const
    {
        path.points.Clear();
        path.complete = false;
        if (!HasQuery())
            return core::ErrorCode::Internal;
        constexpr int kMaxPolys = 256;
        dtPolyRef startPoly = 0;
        dtPolyRef endPoly = 0;
        float startPoint[3];
        float endPoint[3];
        if (!Nearest(*m_impl, start, startPoly, startPoint) || !Nearest(*m_impl, end, endPoly, endPoint))
            return core::ErrorCode::NotFound;
        dtPolyRef polys[kMaxPolys];
        int polyCount = 0;
        dtStatus status = m_impl->query->findPath(startPoly, endPoly, startPoint, endPoint, &m_impl->filter, polys,
                                                  &polyCount, kMaxPolys);
        if (dtStatusFailed(status) || polyCount <= 0)
            return core::ErrorCode::NotFound;
        // Two cases make a path incomplete. Detour marks it partial when the end cannot be
        // reached, but a corridor cut off at 256 polygons carries no such mark and shows only in
        // its last polygon not being the end polygon.
        const bool complete = !dtStatusDetail(status, DT_PARTIAL_RESULT) && polys[polyCount - 1] == endPoly;
        float corners[kMaxPolys * 3];
        int cornerCount = 0;
        // If the corridor stops short, Detour moves the end point to the nearest spot on the last
        // polygon, so the corners still lead as far as the corridor goes. The two null arguments
        // decline the corner flags and polygon references.
        status = m_impl->query->findStraightPath(startPoint, endPoint, polys, polyCount, corners, nullptr, nullptr,
                                                 &cornerCount, kMaxPolys, 0);
        if (dtStatusFailed(status))
            return core::ErrorCode::Internal;
        if (static_cast<usize>(cornerCount) > path.points.Capacity())
            path.points.Reserve(static_cast<usize>(cornerCount));
        for (int i = 0; i < cornerCount; ++i)
            path.points.PushBack(core::Float3(corners[i * 3], corners[i * 3 + 1], corners[i * 3 + 2]));
        path.complete = complete;
        return core::ErrorCode::Ok;
    }
} // namespace navigation
