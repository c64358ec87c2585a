// Zone meshes: the blob's edge cases (the Detour tile check included), the grid and tile edits,
// path queries; and the tiled bake.

#include "NavTestSupport.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace navigation;
using navtest::Geometry;

namespace
{
    // These helpers copy through memcpy, so the offset needs no alignment and the value is written
    // in the host's byte order. Nothing checks the range: the caller must keep at + 4 within the
    // array.
    void PutU32(core::Array<u8>& b, usize at, u32 v) { std::memcpy(b.Data() + at, &v, 4); }
    void PutF32(core::Array<u8>& b, usize at, f32 v) { std::memcpy(b.Data() + at, &v, 4); }
    u32 GetU32(const core::Array<u8>& b, usize at)
    {
        u32 v;
        std::memcpy(&v, b.Data() + at, 4);
        return v;
    }

    // Declared ahead of its definition because BlobOf copies the origin and tile edge out of this
    // blob.
    const core::Array<u8>& BakedFloor();

    // A blob of one tile whose data is `tile`, on a grid of tilesX x tilesZ with the baked floor's
    // origin and tile edge.
    core::Array<u8> BlobOf(core::Span<const u8> tile, i32 tilesX = 2, i32 tilesZ = 2)
    {
        core::Array<u8> b;
        // 48 bytes of blob header, then 12 bytes of record header (column, row, data size), then
        // the tile data. A tile of 100 bytes gives a blob of 160.
        b.Resize(48 + 12 + tile.Size());
        PutU32(b, 0, kNavBlobMagic);
        PutU32(b, 4, kNavBlobVersion);
        PutF32(b, 8, 0.6f);
        PutF32(b, 12, 2.0f);
        // The length field counts the bytes that follow it, hence the 20 taken off: a blob of 160
        // bytes stores 140.
        PutU32(b, 16, static_cast<u32>(b.Size() - 20));
        // Sixteen bytes cover the three origin floats at 20 and the tile edge at 32. A tile cut
        // from the baked floor therefore still lies inside its own cell on the new grid.
        std::memcpy(b.Data() + 20, BakedFloor().Data() + 20, 16);
        PutU32(b, 36, static_cast<u32>(tilesX));
        PutU32(b, 40, static_cast<u32>(tilesZ));
        PutU32(b, 44, 1);
        PutU32(b, 56, static_cast<u32>(tile.Size()));
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!tile.IsEmpty())
            std::memcpy(b.Data() + 60, tile.Data(), tile.Size());
        return b;
    }

    // The first tile record's Detour data of a baked blob.
    core::Array<u8> FirstTile(const core::Array<u8>& blob)
    {
        // The first record starts at 48, so its size field is at 56 and its data at 60. The blob
        // must hold at least one record, as nothing is checked here.
        const u32 size = GetU32(blob, 56);
        core::Array<u8> tile;
        tile.Resize(size);
        std::memcpy(tile.Data(), blob.Data() + 60, size);
        return tile;
    }

    const core::Array<u8>& BakedFloor()
    {
        // A function-local static, so the floor is baked once on the first call and shared by the
        // tests after it. It is returned const: a test that wants to damage it works on a copy.
        static const core::Array<u8> blob = navtest::Bake(navtest::FloorWithBlock());
        return blob;
    }

    // Byte offsets of the Detour tables in one tile (Detour's own layout).
    struct TileLayout
    {
        usize polys;
        usize detailTris;
        usize bv;
    };
    // Rounds up to the next multiple of 4, as Detour does for every table of a tile: 5 becomes 8,
    // and 8 stays 8.
    u64 Align4(u64 v) { return (v + 3) & ~u64(3); }
    TileLayout LayoutOf(const core::Array<u8>& tile)
    {
        dtMeshHeader h;
        // The offsets are built from the counts in the tile's own header, so they hold only while
        // those counts are the ones the tile was made with. A case that changes a count has to
        // take its offsets first.
        std::memcpy(&h, tile.Data(), sizeof(h));
        TileLayout l{};
        const usize verts = Align4(sizeof(dtMeshHeader));
        // Detour lays the tables end to end: vertices, polygons, links, detail meshes, detail
        // vertices, detail triangles, then the BV tree. A vertex takes 12 bytes (three floats) and
        // a detail triangle 4 (three indices and a byte of edge flags).
        l.polys = verts + Align4(12u * h.vertCount);
        const usize links = l.polys + Align4(sizeof(dtPoly) * h.polyCount);
        const usize detailMeshes = links + Align4(sizeof(dtLink) * h.maxLinkCount);
        const usize detailVerts = detailMeshes + Align4(sizeof(dtPolyDetail) * h.detailMeshCount);
        l.detailTris = detailVerts + Align4(12u * h.detailVertCount);
        l.bv = l.detailTris + Align4(4u * h.detailTriCount);
        return l;
    }
} // namespace

// ---- the blob

struct BlobCase
{
    // The name ends up in the test's own name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    void (*damage)(core::Array<u8>& blob);
    core::ErrorCode expected;
};

class NavMeshBlobLoad : public ::testing::TestWithParam<BlobCase>
{
};

TEST_P(NavMeshBlobLoad, RefusesOrLoadsAndLeavesNoHalfMesh)
{
    core::Array<u8> blob = BakedFloor();
    GetParam().damage(blob);
    NavMeshHolder holder;
    // A good mesh goes in first, so that the checks after a refused blob prove the old mesh was
    // dropped. With a fresh holder, an empty result would show nothing.
    ASSERT_EQ(holder.LoadBlob(BakedFloor().AsSpan()), core::ErrorCode::Ok);
    EXPECT_EQ(holder.LoadBlob(blob.AsSpan()), GetParam().expected);
    if (GetParam().expected == core::ErrorCode::Ok)
    {
        EXPECT_NE(holder.NavMesh(), nullptr);
        // The baked floor stores this radius at byte 8 and BlobOf writes the same value, so one
        // check serves both kinds of blob.
        EXPECT_FLOAT_EQ(holder.AgentRadius(), 0.6f);
    }
    else
    {
        // A refused load leaves the holder as if it had never been loaded: no mesh, and a radius
        // of zero.
        EXPECT_EQ(holder.NavMesh(), nullptr);
        EXPECT_EQ(holder.AgentRadius(), 0.0f);
    }
}

namespace
{
    // Every case damages a copy of a good blob of four tiles in place.
    void Keep(core::Array<u8>&) {}
    // One byte less than the 20 that the fields up to and including the length take, so even the
    // length field is cut.
    void Short(core::Array<u8>& b) { b.Resize(19); }
    void BadMagic(core::Array<u8>& b) { PutU32(b, 0, 0x12345678); }
    void Version3(core::Array<u8>& b) { PutU32(b, 4, 3); }
    // The array keeps its size, so the stored length claims one byte more than is there.
    void LengthOffByOne(core::Array<u8>& b) { PutU32(b, 16, GetU32(b, 16) + 1); }
    void HeaderOnly(core::Array<u8>& b)
    {
        // The length is set to 48 - 20 = 28, so it agrees with the cut blob and what is left to
        // refuse is a mesh with no tiles.
        b.Resize(48);
        PutU32(b, 16, 28);
        PutU32(b, 44, 0);
    }
    void ZeroTiles(core::Array<u8>& b) { PutU32(b, 36, 0); }
    // All bits set read as -1 in a signed 32-bit count.
    void NegativeTiles(core::Array<u8>& b) { PutU32(b, 40, 0xFFFFFFFFu); }
    void ZeroTileSize(core::Array<u8>& b) { PutF32(b, 32, 0.0f); }
    // Greater than zero, so a plain sign check would let it through; the load has to refuse edges
    // that are merely far too small.
    void TinyTileSize(core::Array<u8>& b) { PutF32(b, 32, 1e-30f); }
    // Still a finite float, the largest being about 3.4e38, so a test for infinity or NaN alone
    // would not catch it.
    void FarOrigin(core::Array<u8>& b) { PutF32(b, 20, 3e38f); }
    void RecordSizeZero(core::Array<u8>& b) { PutU32(b, 56, 0); }
    // The last record runs past the end: the earlier tiles were added, yet the holder stays empty.
    void LastRecordPastEnd(core::Array<u8>& b) { PutU32(b, 44, GetU32(b, 44) + 1); }
    // 17 x 16 is 272 cells, over the tile limit. This is the one case expected to fail with
    // Internal instead of InvalidArgument.
    void GridOf17By16(core::Array<u8>& b)
    {
        PutU32(b, 36, 17);
        PutU32(b, 40, 16);
    }
    // A 100-byte tile whose Detour header claims 16000 polygons.
    void ForgedPolyCount(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        dtMeshHeader h;
        std::memcpy(&h, tile.Data(), sizeof(h));
        h.polyCount = 16000;
        // 100 bytes is exactly the Detour header, 15 ints and 10 floats. None of the tables its
        // counts describe is present, so trusting the counts would read past the end.
        tile.Resize(100);
        std::memcpy(tile.Data(), &h, sizeof(h));
        // BlobOf writes a fresh blob with a matching length and record size, so the outer checks
        // pass and the tile's own content is what gets judged. The other cases that forge a tile
        // rely on this too.
        b = BlobOf(tile.AsSpan());
    }
    void TooManyPolys(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        reinterpret_cast<dtMeshHeader*>(tile.Data())->polyCount = kNavMaxPolysPerTile + 1;
        b = BlobOf(tile.AsSpan());
    }
    void TileVersion(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        reinterpret_cast<dtMeshHeader*>(tile.Data())->version = DT_NAVMESH_VERSION + 1;
        b = BlobOf(tile.AsSpan());
    }
    void VertexIndexOutside(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        // Valid indices run from 0 to vertCount - 1, so vertCount itself is the first one outside.
        reinterpret_cast<dtPoly*>(tile.Data() + LayoutOf(tile).polys)->verts[0] = static_cast<u16>(h.vertCount);
        b = BlobOf(tile.AsSpan());
    }
    void NeighbourOutside(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        // Detour stores an inner neighbour as its polygon index plus one, with 0 meaning a wall.
        // The last valid value is therefore polyCount, and polyCount + 1 is the first outside.
        reinterpret_cast<dtPoly*>(tile.Data() + LayoutOf(tile).polys)->neis[0] = static_cast<u16>(h.polyCount + 1);
        b = BlobOf(tile.AsSpan());
    }
    void DetailIndexOutside(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        // The first corner index of the first detail triangle. Indices below the polygon's vertex
        // count name its own corners and those above name its extra detail vertices; 250 is meant
        // to lie beyond both.
        tile[LayoutOf(tile).detailTris] = 250;
        b = BlobOf(tile.AsSpan());
    }
    void BvNodeOutside(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        dtBVNode* nodes = reinterpret_cast<dtBVNode*>(tile.Data() + LayoutOf(tile).bv);
        for (int i = 0; i < h.bvNodeCount; ++i)
        {
            // A BV node with a non-negative index is a leaf naming a polygon; a negative one is an
            // inner node holding a skip distance. The first leaf is pointed at polyCount, one past
            // the last polygon.
            if (nodes[i].i >= 0)
            {
                nodes[i].i = h.polyCount;
                break;
            }
        }
        b = BlobOf(tile.AsSpan());
    }
    void DetailWithoutTriangles(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        // TileLayout does not keep the detail mesh offset, so it is found by stepping back from
        // the detail triangles over the detail vertices and the detail mesh table.
        const usize detailMeshes = LayoutOf(tile).detailTris - Align4(12u * h.detailVertCount) - Align4(sizeof(dtPolyDetail) * h.detailMeshCount);
        reinterpret_cast<dtPolyDetail*>(tile.Data() + detailMeshes)->triCount = 0;
        b = BlobOf(tile.AsSpan());
    }
    // An inner neighbour that does not name the polygon back across the same edge.
    void NeighbourNotMirrored(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        dtPoly* polys = reinterpret_cast<dtPoly*>(tile.Data() + LayoutOf(tile).polys);
        for (int i = 0; i < h.polyCount; ++i)
        {
            for (int j = 0; j < polys[i].vertCount; ++j)
            {
                const u16 nei = polys[i].neis[j];
                // Walls (0) and portals to other tiles are skipped, since the mirroring rule
                // concerns two polygons of the same tile.
                if (nei == 0 || (nei & DT_EXT_LINK) != 0)
                    continue;
                for (int other = 0; other < h.polyCount; ++other)
                {
                    // The replacement must be a real polygon that is neither this one nor the true
                    // neighbour, so the index stays in range and only the link back is wrong. With
                    // polygon 0 naming 2 (polygon 1), the search passes 0 and 1 and writes 3
                    // (polygon 2).
                    if (other != i && other + 1 != nei)
                    {
                        polys[i].neis[j] = static_cast<u16>(other + 1);
                        b = BlobOf(tile.AsSpan());
                        return;
                    }
                }
            }
        }
        // Reached when the tile has no inner edge to spoil; the blob is emptied so that an
        // undamaged one does not go on to the load.
        b.Clear();
    }
    // Detail triangles of the first polygon without a boundary edge flag.
    void DetailWithoutBoundary(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        const usize detailMeshes =
            LayoutOf(tile).detailTris - Align4(12u * h.detailVertCount) - Align4(sizeof(dtPolyDetail) * h.detailMeshCount);
        const dtPolyDetail& d = *reinterpret_cast<const dtPolyDetail*>(tile.Data() + detailMeshes);
        // The fourth byte of a detail triangle holds its edge flags, which say whether an edge
        // lies on the polygon's boundary. With triBase 0, the second triangle's flags are at byte
        // 1 * 4 + 3 = 7 of the table.
        for (u32 t = 0; t < d.triCount; ++t)
            tile[LayoutOf(tile).detailTris + (d.triBase + t) * 4 + 3] = 0;
        b = BlobOf(tile.AsSpan());
    }
    void HugeVertex(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        // The x of the first vertex, which sits right after the aligned header. The value is
        // finite, so it has to be refused for its size.
        reinterpret_cast<f32*>(tile.Data() + Align4(sizeof(dtMeshHeader)))[0] = 3.0e38f;
        b = BlobOf(tile.AsSpan());
    }
    void TablesPastTheData(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        // The extra triangles would take 4000 bytes that the tile does not have, while the record
        // size stays true to the data.
        reinterpret_cast<dtMeshHeader*>(tile.Data())->detailTriCount += 1000;
        b = BlobOf(tile.AsSpan());
    }
    void NoLinks(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        // Detour keeps the connections between polygons in this table, so zero leaves no room for
        // any. The tables after it would also be looked for too early, as their offsets count it
        // in.
        reinterpret_cast<dtMeshHeader*>(tile.Data())->maxLinkCount = 0;
        b = BlobOf(tile.AsSpan());
    }
    // The tile data of the first record at grid column x >= 1, found in place.
    u8* TileOfSecondColumn(core::Array<u8>& b)
    {
        // Records vary in length, so they can only be walked one by one: a record at 48 with 500
        // bytes of data puts the next at 48 + 12 + 500 = 560. The pointer returned leads into the
        // blob and is good only until the array is resized.
        usize offset = 48;
        for (u32 t = 0; t < GetU32(b, 44); ++t)
        {
            if (GetU32(b, offset) >= 1)
                return b.Data() + offset + 12;
            offset += 12 + GetU32(b, offset + 8);
        }
        return nullptr;
    }
    // A tile moved one cell along -x, over the tile before it, its header still naming its own cell.
    void TileOverItsNeighbour(core::Array<u8>& b)
    {
        u8* tile = TileOfSecondColumn(b);
        dtMeshHeader h;
        std::memcpy(&h, tile, sizeof(h));
        f32* verts = reinterpret_cast<f32*>(tile + Align4(sizeof(dtMeshHeader)));
        f32 edge;
        // The tile edge in the blob header is one whole cell, so taking it off every x lands the
        // polygons in the neighbouring column. The vertices are written in place, which keeps all
        // sizes and the other records as they were.
        std::memcpy(&edge, b.Data() + 32, 4);
        for (int i = 0; i < h.vertCount; ++i)
            verts[i * 3] -= edge;
    }
    // The first wall edge of the first tile claims to be a portal to the -x neighbour.
    void PortalOnAWall(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        dtPoly* polys = reinterpret_cast<dtPoly*>(tile.Data() + LayoutOf(tile).polys);
        for (int i = 0; i < h.polyCount; ++i)
        {
            for (int j = 0; j < polys[i].vertCount; ++j)
            {
                if (polys[i].neis[j] == 0)
                {
                    // The low bits of a portal name the side it faces, among Detour's eight
                    // directions: 0 is +x, 2 is +z, 4 is -x and 6 is -z. A wall edge inside the
                    // tile does not lie on that side.
                    polys[i].neis[j] = DT_EXT_LINK | 4;
                    b = BlobOf(tile.AsSpan());
                    return;
                }
            }
        }
        b.Clear();
    }
    // The first portal of the first tile faces a diagonal neighbour, which Detour has no edge for.
    void PortalToADiagonal(core::Array<u8>& b)
    {
        core::Array<u8> tile = FirstTile(b);
        const dtMeshHeader& h = *reinterpret_cast<const dtMeshHeader*>(tile.Data());
        dtPoly* polys = reinterpret_cast<dtPoly*>(tile.Data() + LayoutOf(tile).polys);
        for (int i = 0; i < h.polyCount; ++i)
        {
            for (int j = 0; j < polys[i].vertCount; ++j)
            {
                if ((polys[i].neis[j] & DT_EXT_LINK) != 0)
                {
                    // Odd sides are the diagonals; 1 lies between +x and +z. The edge was a real
                    // portal before, so only its direction is wrong.
                    polys[i].neis[j] = DT_EXT_LINK | 1;
                    b = BlobOf(tile.AsSpan());
                    return;
                }
            }
        }
        b.Clear();
    }
    // The counterpart of the forged tiles: an untouched tile packed by BlobOf loads, so those
    // cases fail because of their damage and not because of the packing.
    void SingleGoodTile(core::Array<u8>& b) { b = BlobOf(FirstTile(b).AsSpan()); }
    // Column 7 is outside the floor's 3 columns, yet the blob loads, since Detour places a tile by
    // the x and y in the tile's own header.
    void RecordXYDisagree(core::Array<u8>& b) { PutU32(b, 48, 7); }
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, NavMeshBlobLoad,
    ::testing::Values(BlobCase{"Good", &Keep, core::ErrorCode::Ok}, BlobCase{"Short", &Short, core::ErrorCode::InvalidArgument},
                      BlobCase{"BadMagic", &BadMagic, core::ErrorCode::InvalidArgument},
                      BlobCase{"Version3", &Version3, core::ErrorCode::InvalidArgument},
                      BlobCase{"LengthOffByOne", &LengthOffByOne, core::ErrorCode::InvalidArgument},
                      BlobCase{"HeaderOnly", &HeaderOnly, core::ErrorCode::InvalidArgument},
                      BlobCase{"ZeroTiles", &ZeroTiles, core::ErrorCode::InvalidArgument},
                      BlobCase{"NegativeTiles", &NegativeTiles, core::ErrorCode::InvalidArgument},
                      BlobCase{"ZeroTileSize", &ZeroTileSize, core::ErrorCode::InvalidArgument},
                      BlobCase{"TinyTileSize", &TinyTileSize, core::ErrorCode::InvalidArgument},
                      BlobCase{"FarOrigin", &FarOrigin, core::ErrorCode::InvalidArgument},
                      BlobCase{"RecordSizeZero", &RecordSizeZero, core::ErrorCode::InvalidArgument},
                      BlobCase{"LastRecordPastEnd", &LastRecordPastEnd, core::ErrorCode::InvalidArgument},
                      BlobCase{"GridOf17By16", &GridOf17By16, core::ErrorCode::Internal},
                      BlobCase{"ForgedPolyCount", &ForgedPolyCount, core::ErrorCode::InvalidArgument},
                      BlobCase{"TooManyPolys", &TooManyPolys, core::ErrorCode::InvalidArgument},
                      BlobCase{"TileVersion", &TileVersion, core::ErrorCode::InvalidArgument},
                      BlobCase{"VertexIndexOutside", &VertexIndexOutside, core::ErrorCode::InvalidArgument},
                      BlobCase{"NeighbourOutside", &NeighbourOutside, core::ErrorCode::InvalidArgument},
                      BlobCase{"DetailIndexOutside", &DetailIndexOutside, core::ErrorCode::InvalidArgument},
                      BlobCase{"BvNodeOutside", &BvNodeOutside, core::ErrorCode::InvalidArgument},
                      BlobCase{"TablesPastTheData", &TablesPastTheData, core::ErrorCode::InvalidArgument},
                      BlobCase{"DetailWithoutTriangles", &DetailWithoutTriangles, core::ErrorCode::InvalidArgument},
                      BlobCase{"HugeVertex", &HugeVertex, core::ErrorCode::InvalidArgument},
                      BlobCase{"DetailWithoutBoundary", &DetailWithoutBoundary, core::ErrorCode::InvalidArgument},
                      BlobCase{"NeighbourNotMirrored", &NeighbourNotMirrored, core::ErrorCode::InvalidArgument},
                      BlobCase{"NoLinks", &NoLinks, core::ErrorCode::InvalidArgument},
                      BlobCase{"TileOverItsNeighbour", &TileOverItsNeighbour, core::ErrorCode::InvalidArgument},
                      BlobCase{"PortalOnAWall", &PortalOnAWall, core::ErrorCode::InvalidArgument},
                      BlobCase{"PortalToADiagonal", &PortalToADiagonal, core::ErrorCode::InvalidArgument},
                      BlobCase{"SingleGoodTile", &SingleGoodTile, core::ErrorCode::Ok},
                      BlobCase{"RecordXYDisagree", &RecordXYDisagree, core::ErrorCode::Ok}),
    [](const ::testing::TestParamInfo<BlobCase>& info) { return std::string(info.param.name); });

TEST(NavMeshZone, EmptyBlobGivesAZoneWithoutMesh)
{
    core::Array<u8> none;
    EXPECT_FALSE(navtest::ZoneFrom(none)->HasNavMesh());
    EXPECT_TRUE(navtest::ZoneFrom(BakedFloor())->HasNavMesh());
}

TEST(NavMeshZone, ReplaceTileChecksTheTileAndKeepsTheMesh)
{
    NavMeshHolder holder;
    ASSERT_EQ(holder.LoadBlob(BakedFloor().AsSpan()), core::ErrorCode::Ok);
    core::Array<u8> tile = FirstTile(BakedFloor());
    core::Array<u8> forged = tile;
    // The length is unchanged, but the tables for 16000 polygons cannot fit in it.
    reinterpret_cast<dtMeshHeader*>(forged.Data())->polyCount = 16000;
    core::Array<core::Float3> before;
    holder.CollectTriangles(before);
    EXPECT_EQ(holder.ReplaceTile(0, 0, forged.AsSpan()), core::ErrorCode::InvalidArgument);
    core::Array<core::Float3> after;
    holder.CollectTriangles(after);
    // A refused edit must not have taken the old tile out first, so the surface still has as many
    // triangles as before.
    EXPECT_EQ(before.Size(), after.Size());
    EXPECT_EQ(holder.ReplaceTile(0, 0, tile.AsSpan()), core::ErrorCode::Ok);
    // An empty span removes the tile, and that counts as success. The same edit on a holder
    // without a mesh is refused below.
    EXPECT_EQ(holder.ReplaceTile(0, 0, core::Span<const u8>()), core::ErrorCode::Ok);
    NavMeshHolder empty;
    EXPECT_EQ(empty.ReplaceTile(0, 0, tile.AsSpan()), core::ErrorCode::InvalidArgument);

    Geometry small;
    // A floor of 5 x 5 fits in one tile of 9.6 units, and a mesh of a single tile does not support
    // tile edits.
    small.Floor(0, 0, 5, 5);
    NavMeshHolder single;
    ASSERT_EQ(single.LoadBlob(navtest::Bake(small).AsSpan()), core::ErrorCode::Ok);
    EXPECT_EQ(single.ReplaceTile(0, 0, tile.AsSpan()), core::ErrorCode::NotSupported);
}

// A tile of one square polygon with an off-mesh link from one point of it to another: the surface
// is the square's two triangles, and the link draws nothing.
TEST(NavMeshZone, CollectedTrianglesLeaveOffMeshLinksOut)
{
    // BlobOf writes this same origin and edge into the blob, so the handmade tile has to be built
    // on them to lie in cell (0, 0).
    f32 origin[3];
    std::memcpy(origin, BakedFloor().Data() + 20, 12);
    f32 edge;
    std::memcpy(&edge, BakedFloor().Data() + 32, 4);
    // Corners are in voxels relative to bmin: 10 cells of 0.3 make a square of 3 x 3 units.
    const unsigned short verts[] = {0, 0, 0, 0, 0, 10, 10, 0, 10, 10, 0, 0};
    // The first six entries are vertex indices, padded with 0xffff because nvp is 6, and the next
    // six are the neighbours across each edge, where 0xffff means a wall.
    const unsigned short polys[] = {0, 1, 2, 3, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    const unsigned short flags[] = {1};
    const unsigned char areas[] = {63};
    // Both ends lie inside the 3 x 3 square, at offsets (1.37, 1.21) and (2.13, 2.29). The start
    // has to be within the tile, because Detour stores a link only in the tile where it begins.
    const float link[] = {origin[0] + 1.37f, origin[1], origin[2] + 1.21f, origin[0] + 2.13f, origin[1], origin[2] + 2.29f};
    const float linkRadius[] = {0.5f};
    const unsigned short linkFlags[] = {1};
    const unsigned char linkAreas[] = {63};
    const unsigned char linkDirections[] = {0};
    const unsigned int linkIds[] = {7};
    dtNavMeshCreateParams params{};
    params.verts = verts;
    params.vertCount = 4;
    params.polys = polys;
    params.polyFlags = flags;
    params.polyAreas = areas;
    params.polyCount = 1;
    params.nvp = 6;
    params.offMeshConVerts = link;
    params.offMeshConRad = linkRadius;
    params.offMeshConFlags = linkFlags;
    params.offMeshConAreas = linkAreas;
    params.offMeshConDir = linkDirections;
    params.offMeshConUserID = linkIds;
    params.offMeshConCount = 1;
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.6f;
    params.walkableClimb = 0.9f;
    params.tileX = 0;
    params.tileY = 0;
    params.tileLayer = 0;
    std::memcpy(params.bmin, origin, sizeof(origin));
    // The bounds span the whole cell, although the polygon fills just one corner of it.
    params.bmax[0] = origin[0] + edge;
    params.bmax[1] = origin[1] + 2.0f;
    params.bmax[2] = origin[2] + edge;
    params.cs = 0.3f;
    params.ch = 0.2f;
    params.buildBvTree = false;
    unsigned char* data = nullptr;
    int size = 0;
    ASSERT_TRUE(dtCreateNavMeshData(&params, &data, &size));
    core::Array<u8> tile;
    tile.Resize(static_cast<usize>(size));
    std::memcpy(tile.Data(), data, tile.Size());
    // Detour allocated this buffer, so it goes back through dtFree. The bytes are copied out
    // first, and it is freed before the next assertion could leave the test early.
    dtFree(data);
    // Detour silently drops a link that starts outside the tile. Without this check the test could
    // pass on a tile with no link at all.
    ASSERT_EQ(reinterpret_cast<const dtMeshHeader*>(tile.Data())->offMeshConCount, 1);

    NavMeshHolder holder;
    ASSERT_EQ(holder.LoadBlob(BlobOf(tile.AsSpan()).AsSpan()), core::ErrorCode::Ok);
    core::Array<core::Float3> triangles;
    holder.CollectTriangles(triangles);
    // The square splits into two triangles of three corners each. The link is stored as a second
    // polygon of its own kind, so drawing it would add to the six.
    ASSERT_EQ(triangles.Size(), 6u);
    for (const core::Float3& corner : triangles)
    {
        EXPECT_NEAR(corner.y, origin[1], 1e-3f);
        EXPECT_GE(corner.x, origin[0] - 1e-3f);
        EXPECT_LE(corner.x, origin[0] + 3.0f + 1e-3f);
    }
}

// A floor tile whose corner reaches far into the tile before it: Detour linked its portal to that
// tile's polygon, which lies under it, and the crowd's ray casts (shortening an agent's corridor)
// went back and forth across the shared portal for ever. Such a tile is refused; so is a tile put
// in another cell's place.
TEST(NavMeshZone, TilesStayInTheirCellsSoThatRayCastsEnd)
{
    Geometry floor;
    floor.Floor(-10, -10, 10, 10);
    const core::Array<u8> baked = navtest::Bake(floor);
    NavMeshHolder holder;
    ASSERT_EQ(holder.LoadBlob(baked.AsSpan()), core::ErrorCode::Ok);

    // The record of tile (0, 1), whose polygon has a portal to tile (0, 0) along z -0.4.
    usize offset = 48;
    // The assertion in the body ends the search if no record has this key, so the walk cannot run
    // off the blob.
    while (!(GetU32(baked, offset) == 0 && GetU32(baked, offset + 4) == 1))
    {
        offset += 12 + GetU32(baked, offset + 8);
        ASSERT_LT(offset, baked.Size());
    }
    core::Array<u8> reaching = baked;
    u8* tile = reaching.Data() + offset + 12;
    f32* verts = reinterpret_cast<f32*>(tile + Align4(sizeof(dtMeshHeader)));
    bool moved = false;
    for (int i = 0; i < reinterpret_cast<const dtMeshHeader*>(tile)->vertCount && !moved; ++i)
    {
        // The corner on the shared edge away from the tile column's inner side goes 25 units down z.
        if (std::fabs(verts[i * 3 + 2] - (-0.4f)) < 1e-3f && verts[i * 3] < -5.0f)
        {
            // Tile (0, 0) spans z -10 to -0.4, so the corner crosses all of it and ends beyond the
            // grid. One vertex is moved and the counts stay the same, so the tables are still well
            // formed.
            verts[i * 3 + 2] = -25.6f;
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(holder.LoadBlob(reaching.AsSpan()), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(holder.NavMesh(), nullptr);

    // The same tile data put in through a tile edit is refused too, and so is a good tile given
    // for another cell.
    ASSERT_EQ(holder.LoadBlob(baked.AsSpan()), core::ErrorCode::Ok);
    const u32 size = GetU32(baked, offset + 8);
    EXPECT_EQ(holder.ReplaceTile(0, 1, core::Span<const u8>(reaching.Data() + offset + 12, size)),
              core::ErrorCode::InvalidArgument);
    const core::Span<const u8> good(baked.Data() + offset + 12, size);
    // The tile's header names cell (0, 1), and its vertices lie there too, so it does not fit (1,
    // 1). The next line puts the same bytes in their own cell, which shows that the cell was the
    // reason.
    EXPECT_EQ(holder.ReplaceTile(1, 1, good), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(holder.ReplaceTile(0, 1, good), core::ErrorCode::Ok);
}

TEST(NavMeshZone, GridAndTileEdits)
{
    const core::Array<u8>& blob = BakedFloor();
    NavMeshGrid grid;
    ASSERT_TRUE(ReadNavMeshTiling(blob, grid));
    EXPECT_EQ(grid.tilesX, 3);
    EXPECT_EQ(grid.tilesZ, 3);
    EXPECT_FLOAT_EQ(grid.tileWorldSize, 9.6f);
    core::Array<u8> zeroEdge = blob;
    PutF32(zeroEdge, 32, 0.0f);
    NavMeshGrid written;
    EXPECT_FALSE(ReadNavMeshTiling(zeroEdge, written));
    // The grid is filled in even though the call returns false, so a caller must go by the result
    // and not by the fields.
    EXPECT_EQ(written.tilesX, 3);

    // Removing a tile that is not there rewrites the same tiles; inserting before every key puts
    // the record first; beyond every key appends it.
    core::Array<u8> tile = FirstTile(blob);
    core::Array<u8> copy = blob;
    EXPECT_TRUE(ReplaceBlobTile(copy, 9, 9, core::Span<const u8>()));
    EXPECT_EQ(GetU32(copy, 44), GetU32(blob, 44));
    core::Array<u8> removed = blob;
    // Taking the record out and putting it back must give the same bytes, which holds only if the
    // insert finds its place in the record order and the count and length fields follow each edit.
    ASSERT_TRUE(ReplaceBlobTile(removed, 0, 0, core::Span<const u8>()));
    EXPECT_EQ(GetU32(removed, 44), GetU32(blob, 44) - 1);
    ASSERT_TRUE(ReplaceBlobTile(removed, 0, 0, tile.AsSpan()));
    EXPECT_EQ(removed.Size(), blob.Size());
    EXPECT_EQ(std::memcmp(removed.Data(), blob.Data(), blob.Size()), 0);
    ASSERT_TRUE(ReplaceBlobTile(copy, 2, 5, tile.AsSpan()));
    // The last record's column field sits its 12 header bytes plus the tile data before the end.
    // Reading 2 there shows that the new record was appended.
    EXPECT_EQ(GetU32(copy, copy.Size() - 12 - tile.Size()), 2u);

    core::Array<u8> one = BlobOf(tile.AsSpan());
    core::Array<u8> kept = one;
    // Removing the one tile left would make a blob with no tiles, which does not load, so the edit
    // is refused and the blob keeps its size.
    EXPECT_FALSE(ReplaceBlobTile(one, 0, 0, core::Span<const u8>()));
    EXPECT_EQ(one.Size(), kept.Size());
}

TEST(NavMeshZone, FindPathAroundTheBlockAndToAGap)
{
    core::Ref<NavigationZoneResource> zone = navtest::ZoneFrom(BakedFloor());
    NavQuery query(core::DefaultAllocator(), zone->Holder());
    NavMeshPath path;
    ASSERT_EQ(query.FindPath({-6, 0, 0}, {6, 0, 0}, path), core::ErrorCode::Ok);
    EXPECT_TRUE(path.complete);
    // A straight walk would give just the start and the end. The block stands between them, so at
    // least one corner is added.
    EXPECT_GE(path.points.Size(), 3u);
    core::Float3 nearest;
    EXPECT_TRUE(query.FindNearestPoint({5, 1, 5}, nearest));
    // The search reaches 4 units up or down from the probe (2 sideways).
    struct Probe
    {
        core::Float3 at;
        bool found;
    };
    const Probe probes[] = {{{5, 3.5f, 5}, true}, {{5, -3.5f, 5}, true}, {{5, 5.0f, 5}, false}};
    for (const Probe& p : probes)
    {
        EXPECT_EQ(query.FindNearestPoint(p.at, nearest), p.found) << p.at.y;
        if (p.found)
        {
            EXPECT_NEAR(nearest.y, 0.0f, 0.5f) << p.at.y;
        }
    }
    // The goal at x 60 has no polygon within reach, so there is nothing to path to. That differs
    // from the gap below, where both ends stand on the mesh.
    EXPECT_EQ(query.FindPath({-6, 0, 0}, {60, 0, 0}, path), core::ErrorCode::NotFound);

    Geometry islands;
    islands.Floor(0, 0, 6, 6);
    islands.Floor(10, 0, 16, 6);
    core::Ref<NavigationZoneResource> two = navtest::ZoneFrom(navtest::Bake(islands));
    NavQuery gap(core::DefaultAllocator(), two->Holder());
    // The floors are 4 units apart, from x 6 to 10. The search succeeds with the part it can walk,
    // and only the complete flag tells that the goal was not reached.
    ASSERT_EQ(gap.FindPath({2, 0, 3}, {13, 0, 3}, path), core::ErrorCode::Ok);
    EXPECT_FALSE(path.complete);

    NavMeshHolder empty;
    NavQuery none(core::DefaultAllocator(), empty);
    EXPECT_EQ(none.FindPath({0, 0, 0}, {1, 0, 1}, path), core::ErrorCode::Internal);
}

// ---- the bake

TEST(NavMeshBake, RecastCellsFromTheSettings)
{
    struct Case
    {
        f32 cellHeight, agentMaxClimb, agentHeight;
        i32 walkableClimb, walkableHeight;
    };
    // The climb rounds down and the height rounds up: 0.9 / 0.2 = 4.5 gives 4, and 2.0 / 0.3 =
    // 6.67 gives 7. The exact ratios guard against float error: 0.9 / 0.3 must stay 3 and not fall
    // to 2, and 2.45 / 0.35 must stay 7 and not rise to 8.
    const Case cases[] = {{0.2f, 0.9f, 2.0f, 4, 10}, {0.3f, 0.9f, 2.0f, 3, 7}, {0.35f, 0.9f, 2.45f, 2, 7}};
    for (const Case& c : cases)
    {
        NavMeshBakeSettings s;
        s.cellHeight = c.cellHeight;
        s.agentMaxClimb = c.agentMaxClimb;
        s.agentHeight = c.agentHeight;
        const NavRecastCells cells = ComputeRecastCells(s);
        EXPECT_EQ(cells.walkableClimb, c.walkableClimb);
        EXPECT_EQ(cells.walkableHeight, c.walkableHeight);
        // These three do not depend on the varied settings: the radius of 0.6 is 2 cells of 0.3,
        // the border is that plus 3, and 40 cells make edges of up to 12 units.
        EXPECT_EQ(cells.walkableRadius, 2);
        EXPECT_EQ(cells.borderSize, 5);
        EXPECT_EQ(cells.maxEdgeLen, 40);
    }
}

TEST(NavMeshBake, TenUnitSquareGivesTwoByTwoTiles)
{
    Geometry g;
    g.Floor(0, 0, 10, 10);
    NavMeshTiling tiling;
    ASSERT_TRUE(ComputeNavMeshTiling(g.vertices.AsSpan(), NavMeshBakeSettings{}, tiling));
    // A tile is 32 cells of 0.3. The floor of 10 runs 0.4 past the first tile, which is enough to
    // call for a second one on each axis.
    EXPECT_FLOAT_EQ(tiling.tileWorldSize, 9.6f);
    EXPECT_EQ(tiling.tilesX, 2);
    EXPECT_EQ(tiling.tilesZ, 2);
    core::Array<u8> blob = navtest::Bake(g);
    NavMeshGrid grid;
    ASSERT_TRUE(ReadNavMeshTiling(blob, grid));
    EXPECT_EQ(grid.tilesX, 2);
    // Not four: the outer tiles cover strips only 0.4 wide, and a tile without polygons gets no
    // record.
    EXPECT_GE(GetU32(blob, 44), 1u);
}

// A valid bounds box clips the tiled area axis by axis; one that misses the geometry on an axis
// gives no grid, and one that is not valid leaves the geometry's bounds as they are.
TEST(NavMeshBake, BoundsClipTheTiledArea)
{
    Geometry g;
    g.Floor(0, 0, 10, 10);
    // The small floor at height 3 gives the geometry bounds from y 0 to 3, so clipping on y can be
    // seen.
    g.Floor(0, 0, 1, 1, 3.0f);
    struct Case
    {
        const char* name;
        core::AABB bounds;
        bool tiled;
        core::Float3 bmin, bmax;
        i32 tilesX, tilesZ;
    };
    // In the first case x is cut to 2..8, 6 units and so one tile, while z stays 0..10 and needs
    // two. In the second, z is cut to 3..9.5, which is 6.5 units and one tile.
    const Case cases[] = {
        {"inside on x and y", {{2, 1, -5}, {8, 4, 20}}, true, {2, 1, 0}, {8, 3, 10}, 1, 2},
        {"inside on z", {{-5, -5, 3}, {20, 5, 9.5f}}, true, {0, 0, 3}, {10, 3, 9.5f}, 2, 1},
        {"beyond on x", {{11, -5, 0}, {20, 5, 10}}, false, {}, {}, 0, 0},
        {"below on y", {{0, -5, 0}, {10, -1, 10}}, false, {}, {}, 0, 0},
        {"not valid", core::AABB::Empty(), true, {0, 0, 0}, {10, 3, 10}, 2, 2},
        {"inverted", {{8, 1, 8}, {2, 0, 2}}, true, {0, 0, 0}, {10, 3, 10}, 2, 2},
    };
    for (const Case& c : cases)
    {
        NavMeshBakeSettings settings;
        settings.bounds = c.bounds;
        NavMeshTiling tiling;
        ASSERT_EQ(ComputeNavMeshTiling(g.vertices.AsSpan(), settings, tiling), c.tiled) << c.name;
        if (!c.tiled)
            continue;
        // Exact comparison is fine here, because clipping picks one of two given numbers and
        // computes nothing new.
        EXPECT_EQ(tiling.bmin.x, c.bmin.x) << c.name;
        EXPECT_EQ(tiling.bmin.y, c.bmin.y) << c.name;
        EXPECT_EQ(tiling.bmin.z, c.bmin.z) << c.name;
        EXPECT_EQ(tiling.bmax.x, c.bmax.x) << c.name;
        EXPECT_EQ(tiling.bmax.y, c.bmax.y) << c.name;
        EXPECT_EQ(tiling.bmax.z, c.bmax.z) << c.name;
        EXPECT_EQ(tiling.tilesX, c.tilesX) << c.name;
        EXPECT_EQ(tiling.tilesZ, c.tilesZ) << c.name;
    }
}

TEST(NavMeshBake, SteepOnlyGeometryFindsNothing)
{
    Geometry wall;
    // A vertical quad in the plane z = 0: it has bounds to tile but no slope an agent could walk
    // on.
    wall.Quad({0, 0, 0}, {0, 5, 0}, {5, 5, 0}, {5, 0, 0});
    core::Array<u8> blob;
    // The byte is there to show that a failed bake empties the output instead of leaving old
    // content in it.
    blob.PushBack(1);
    EXPECT_EQ(BakeTiledNavMesh(wall.vertices.AsSpan(), wall.indices.AsSpan(), NavMeshBakeSettings{}, blob),
              core::ErrorCode::NotFound);
    EXPECT_TRUE(blob.IsEmpty());
}

TEST(NavMeshBake, SerialAndParallelBlobsAreByteIdenticalAndTilesMatch)
{
    Geometry g = navtest::FloorWithBlock();
    NavMeshBakeSettings serial;
    NavMeshBakeSettings parallel;
    parallel.parallel = true;
    core::Array<u8> a = navtest::Bake(g, serial);
    core::Array<u8> b = navtest::Bake(g, parallel);
    ASSERT_EQ(a.Size(), b.Size());
    // The tiles must be written in a fixed order, whichever finishes first, or the parallel bytes
    // would differ.
    EXPECT_EQ(std::memcmp(a.Data(), b.Data(), a.Size()), 0);

    core::Array<u8> tile;
    ASSERT_EQ(BakeNavMeshTile(g.vertices.AsSpan(), g.indices.AsSpan(), serial, 0, 0, tile), core::ErrorCode::Ok);
    core::Array<u8> record = FirstTile(a);
    ASSERT_EQ(tile.Size(), record.Size());
    EXPECT_EQ(std::memcmp(tile.Data(), record.Data(), tile.Size()), 0);
    NavMeshGrid grid;
    ASSERT_TRUE(ReadNavMeshTiling(a, grid));
    core::Array<u8> rebaked;
    EXPECT_EQ(RebakeNavMeshTile(g.vertices.AsSpan(), g.indices.AsSpan(), serial, grid, 0, 0, rebaked), core::ErrorCode::Ok);
    // A rebake on the stored grid gives the very tile the bake made, at its own column and row.
    ASSERT_GE(grid.tilesX, 2);
    ASSERT_GE(grid.tilesZ, 2);
    // Two cells off the diagonal, so that a mix-up of column and row would give the wrong tile and
    // be caught.
    const i32 cells[][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& cell : cells)
    {
        core::Array<u8> baked;
        ASSERT_EQ(BakeNavMeshTile(g.vertices.AsSpan(), g.indices.AsSpan(), serial, cell[0], cell[1], baked),
                  core::ErrorCode::Ok);
        ASSERT_EQ(RebakeNavMeshTile(g.vertices.AsSpan(), g.indices.AsSpan(), serial, grid, cell[0], cell[1], rebaked),
                  core::ErrorCode::Ok);
        ASSERT_EQ(rebaked.Size(), baked.Size()) << cell[0] << ", " << cell[1];
        EXPECT_EQ(std::memcmp(rebaked.Data(), baked.Data(), baked.Size()), 0) << cell[0] << ", " << cell[1];
    }
    // Column 5 is outside the grid of 3. The tile still held the earlier bake, so the check after
    // this shows that it was cleared.
    EXPECT_EQ(BakeNavMeshTile(g.vertices.AsSpan(), g.indices.AsSpan(), serial, 5, 0, tile), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(tile.IsEmpty());
}

TEST(NavMeshBake, RefusesBadInputAndGridsOverTheTileLimit)
{
    Geometry g;
    g.Floor(0, 0, 10, 10);
    core::Array<u8> blob;
    core::Array<u32> badIndices = g.indices;
    // The first index past the last vertex.
    badIndices[0] = static_cast<u32>(g.vertices.Size());
    EXPECT_EQ(BakeTiledNavMesh(g.vertices.AsSpan(), badIndices.AsSpan(), NavMeshBakeSettings{}, blob),
              core::ErrorCode::InvalidArgument);
    NavMeshBakeSettings zeroTile;
    zeroTile.tileSize = 0;
    EXPECT_EQ(BakeTiledNavMesh(g.vertices.AsSpan(), g.indices.AsSpan(), zeroTile, blob), core::ErrorCode::InvalidArgument);
    // Tiles of 0.3 units would make a mesh that does not load.
    Geometry unit;
    unit.Floor(0, 0, 1, 1);
    NavMeshBakeSettings tinyTiles;
    tinyTiles.tileSize = 1;
    EXPECT_EQ(BakeTiledNavMesh(unit.vertices.AsSpan(), unit.indices.AsSpan(), tinyTiles, blob), core::ErrorCode::InvalidArgument);

    // 17 x 16 tiles of 1 unit: refused before any tile is built.
    Geometry wide;
    wide.Floor(0, 0, 17, 16);
    NavMeshBakeSettings small;
    // 4 cells of 0.25 make tiles of 1 unit, so the floor of 17 x 16 needs 272 of them.
    small.cellSize = 0.25f;
    small.tileSize = 4;
    NavMeshTiling tiling;
    // Computing the tiling does not apply the tile limit; the bake does, and leaves the blob
    // empty.
    ASSERT_TRUE(ComputeNavMeshTiling(wide.vertices.AsSpan(), small, tiling));
    EXPECT_EQ(tiling.tilesX * tiling.tilesZ, 272);
    EXPECT_EQ(BakeTiledNavMesh(wide.vertices.AsSpan(), wide.indices.AsSpan(), small, blob), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(blob.IsEmpty());
}

TEST(NavMeshBake, CaptureIsAppendedTo)
{
    Geometry g;
    g.Floor(0, 0, 5, 5);
    NavMeshBakeDebug capture;
    // A marker put in beforehand: it must still be the first point afterwards, which shows that
    // the bake appends and does not clear.
    capture.points.PushBack(core::Float3(9, 9, 9));
    core::Array<u8> blob;
    ASSERT_EQ(BakeTiledNavMesh(g.vertices.AsSpan(), g.indices.AsSpan(), NavMeshBakeSettings{}, blob, &capture),
              core::ErrorCode::Ok);
    EXPECT_GT(capture.points.Size(), 1u);
    EXPECT_EQ(capture.points[0].x, 9.0f);
    // One tile: its points stand at the centres of every other voxel column from the corner of
    // the tile's heightfield (the tile's corner less the border of 5 cells of 0.3).
    NavMeshTiling tiling;
    ASSERT_TRUE(ComputeNavMeshTiling(g.vertices.AsSpan(), NavMeshBakeSettings{}, tiling));
    const f32 cs = 0.3f;
    const f32 cornerX = tiling.bmin.x - 5.0f * cs;
    const f32 cornerZ = tiling.bmin.z - 5.0f * cs;
    for (usize i = 1; i < capture.points.Size(); ++i)
    {
        // Taking off half a cell turns a column's centre into its whole number: a point 2.5 cells
        // from the corner gives 2.
        const f32 columns[2] = {(capture.points[i].x - cornerX) / cs - 0.5f, (capture.points[i].z - cornerZ) / cs - 0.5f};
        for (const f32 column : columns)
        {
            // The nearest even number. Column 4 gives 4 and passes; column 3 gives 2 * round(1.5)
            // = 4, is off by one and fails.
            const f32 even = 2.0f * std::round(column / 2.0f);
            ASSERT_NEAR(column, even, 1e-3f) << i;
        }
    }
    // Segments are stored as pairs of end points, so the count must be even.
    EXPECT_EQ(capture.segments.Size() % 2, 0u);
    EXPECT_GT(capture.segments.Size(), 0u);
}

// A tile whose walkable patch is too small for a region has no polygons and no record, yet the
// capture keeps what it saw there.
TEST(NavMeshBake, ATileWithoutPolygonsStillAddsItsCapture)
{
    Geometry g;
    g.Floor(0, 0, 9, 9);
    // The patch is 2.4 units wide, or 8 cells of 0.3. The agent radius takes 2 cells off each
    // side, which leaves about 4 x 4.
    g.Floor(12, 2, 14.4f, 4.4f);
    NavMeshTiling tiling;
    ASSERT_TRUE(ComputeNavMeshTiling(g.vertices.AsSpan(), NavMeshBakeSettings{}, tiling));
    ASSERT_EQ(tiling.tilesX, 2);
    ASSERT_EQ(tiling.tilesZ, 1);
    NavMeshBakeDebug capture;
    core::Array<u8> blob;
    ASSERT_EQ(BakeTiledNavMesh(g.vertices.AsSpan(), g.indices.AsSpan(), NavMeshBakeSettings{}, blob, &capture),
              core::ErrorCode::Ok);
    EXPECT_EQ(GetU32(blob, 44), 1u);
    // The first tile's heightfield ends 1.5 past its edge at 9.6: points beyond are the patch's.
    usize patch = 0;
    // The first heightfield ends at 9.6 + 1.5 = 11.1 and the patch begins at 12, so a limit of
    // 11.5 separates the two.
    for (const core::Float3& p : capture.points)
        patch += p.x > 11.5f ? 1 : 0;
    EXPECT_GT(patch, 0u);
}

// The parallel bake on its own pool, several times over: every blob equals the serial one.
TEST(NavBakeStress, ParallelBakesMatchTheSerialBlob)
{
    Geometry g = navtest::FloorWithBlock();
    g.Block(5, 5, 7, 8, 2.0f);
    const core::Array<u8> serial = navtest::Bake(g);
    NavMeshBakeSettings parallel;
    parallel.parallel = true;
    // Thread timing differs from run to run, so one match proves little; several rounds give a
    // dependence on order more chances to show.
    for (int round = 0; round < 4; ++round)
    {
        // The serial blob was baked without a capture, so the comparison also shows that capturing
        // does not change the result.
        NavMeshBakeDebug capture;
        core::Array<u8> blob;
        ASSERT_EQ(BakeTiledNavMesh(g.vertices.AsSpan(), g.indices.AsSpan(), parallel, blob, &capture), core::ErrorCode::Ok);
        ASSERT_EQ(blob.Size(), serial.Size());
        EXPECT_EQ(std::memcmp(blob.Data(), serial.Data(), blob.Size()), 0);
        EXPECT_FALSE(capture.points.IsEmpty());
    }
}

// The crowd's largest agent radius sizes its neighbour grid: a baked radius that is tiny, or not a
// number, is taken as at least 0.1 (0.6 when it is not positive), so queries visit few cells.
TEST(NavCrowd, StoredAgentRadiusIsBoundedForTheNeighbourGrid)
{
    struct Case
    {
        f32 stored;
        f32 halfExtentX;
    };
    // The half extent is twice the radius in use: 0.6 gives 1.2, 1e-30 is raised to 0.1 and gives
    // 0.2, and zero or NaN falls back to 0.6. At the other end, 1e30 is held to a half extent of
    // 100.
    const Case cases[] = {{0.6f, 1.2f}, {1e-30f, 0.2f}, {0.0f, 1.2f}, {NAN, 1.2f}, {1e30f, 100.0f}};
    for (const Case& c : cases)
    {
        core::Array<u8> blob = BakedFloor();
        // Byte 8 holds the agent radius. The load accepts each of these values, so the bound has
        // to come from the crowd.
        PutF32(blob, 8, c.stored);
        NavMeshHolder holder;
        ASSERT_EQ(holder.LoadBlob(blob.AsSpan()), core::ErrorCode::Ok);
        NavCrowd crowd(holder, 4, holder.AgentRadius());
        EXPECT_FLOAT_EQ(crowd.QueryHalfExtents().x, c.halfExtentX) << c.stored;
    }
}
