#pragma once
// A navigation zone's baked mesh: the stored asset (NavigationZoneSource, holding the zone navmesh
// blob), the loaded resource (NavigationZoneResource, owning a Detour mesh through its
// NavMeshHolder), the blob's grid and tile edits, and each zone's path queries (NavQuery).
//
// The blob is little-endian: a 48-byte header (magic "DANV", version 2, the baked agent radius and
// height, the length after the first 20 bytes, the grid origin, tile edge, tile counts and the
// record count) followed by {x, y, size, Detour tile data} records in row-major order.
//
// Tile references are 32 bits wide with 16384 polygons per tile, which leaves room for at most 256
// tiles in one mesh: blobs with a larger grid do not load.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Vector.h"
#include "Core/Memory/Allocator.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Resource/ResourceFactory.h"

class dtNavMesh;

namespace navigation
{
    inline constexpr u32 kNavBlobMagic = 0x564E4144u;
    inline constexpr u32 kNavBlobVersion = 2;
    inline constexpr u32 kNavBlobHeaderSize = 48;
    inline constexpr u32 kNavTileRecordHead = 12;
    inline constexpr i32 kNavMaxPolysPerTile = 16384;
    // The most tiles a mesh addresses with 32-bit references and kNavMaxPolysPerTile.
    inline constexpr i32 kNavMaxTiles = 256;
    // The smallest tile edge a mesh has: Detour's queries visit every tile position their box
    // covers, so a smaller edge would make each query walk vast numbers of them.
    inline constexpr f32 kNavMinTileWorldSize = 0.5f;

    // The stored asset: the zone's blob, empty when it was never baked.
    class NavigationZoneSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(NavigationZoneSource, "rtti::navigation")

        void Serialize(core::Serializer& serializer) override;

        core::Array<u8> navMeshBlob;
    };

    // A zone's loaded mesh with the agent size it was baked for. Zero-initialised; main thread.
    class NavMeshHolder
    {
    public:
        NavMeshHolder() = default;
        ~NavMeshHolder();
        NavMeshHolder(const NavMeshHolder&) = delete;
        NavMeshHolder& operator=(const NavMeshHolder&) = delete;

        dtNavMesh* NavMesh() const { return m_navMesh; }
        f32 AgentRadius() const { return m_agentRadius; }
        f32 AgentHeight() const { return m_agentHeight; }

        // Replaces the mesh by the blob's (the old one is freed first, so a failure leaves none):
        // InvalidArgument for a malformed blob or tile (ValidateTileData, or ground polygons outside
        // their tile's cell of the grid, or portals off its edges), OutOfMemory, Internal when
        // Detour refuses.
        core::ErrorCode LoadBlob(core::Span<const u8> blob);
        // Replaces, adds or (empty data) removes tile (x, y) of the loaded mesh. The new tile's header
        // names (x, y), and its ground polygons lie in that cell of the grid with their portals on
        // the cell's edges (as LoadBlob asks of every tile); else InvalidArgument, the mesh as it was.
        core::ErrorCode ReplaceTile(i32 x, i32 y, core::Span<const u8> data);
        // Appends three corners per detail triangle of every ground polygon.
        void CollectTriangles(core::Array<core::Float3>& out) const;
        // Frees the mesh; radius and height become 0.
        void Reset();

    private:
        dtNavMesh* m_navMesh = nullptr;
        f32 m_agentRadius = 0.0f;
        f32 m_agentHeight = 0.0f;
    };

    // The runtime asset: owns its holder for its whole life.
    class NavigationZoneResource : public core::Object
    {
        CORE_REFLECTED_OBJECT(NavigationZoneResource, "rtti::navigation")

        NavigationZoneResource();
        ~NavigationZoneResource() override;

        bool HasNavMesh() const { return m_holder.Get() != nullptr && m_holder->NavMesh() != nullptr; }
        NavMeshHolder& Holder() { return *m_holder; }
        const NavMeshHolder& Holder() const { return *m_holder; }

    private:
        friend core::Ref<NavigationZoneResource> MakeNavigationZone(core::Allocator* allocator, core::RefCounted* document);
        core::UniquePtr<NavMeshHolder> m_holder;
    };

    core::Ref<NavigationZoneResource> MakeNavigationZone(core::Allocator* allocator, core::RefCounted* document);

    // A blob's grid.
    struct NavMeshGrid
    {
        core::Float3 origin;
        f32 tileWorldSize = 0.0f;
        i32 tilesX = 0;
        i32 tilesZ = 0;
    };

    // The result of a path query: the straight path's corners, and whether it reaches the end's polygon.
    struct NavMeshPath
    {
        core::Array<core::Float3> points;
        bool complete = false;
    };

    // Checks one Detour tile before Detour reads it: magic, version, the polygon limit, the tables
    // laid out inside the data, and every vertex, neighbour, detail, BV-node and off-mesh index
    // inside its table. Detour trusts these counts and indices.
    bool ValidateTileData(core::Span<const u8> data);

    // False when the blob is shorter than its header or of another magic or version; otherwise
    // writes the grid and answers whether its tile edge and counts are positive.
    bool ReadNavMeshTiling(const core::Array<u8>& blob, NavMeshGrid& grid);
    // Rewrites the blob with tile (x, y) replaced, added or (empty data) removed, keeping the
    // row-major order; false, and the blob untouched, when it is malformed or would hold no tile.
    bool ReplaceBlobTile(core::Array<u8>& blob, i32 x, i32 y, core::Span<const u8> data);

    struct NavQueryImpl;

    // One zone's path queries over its holder's mesh; always made, with a Detour query only when
    // the holder has a mesh.
    class NavQuery
    {
    public:
        NavQuery(core::Allocator* allocator, const NavMeshHolder& holder);
        ~NavQuery();
        NavQuery(const NavQuery&) = delete;
        NavQuery& operator=(const NavQuery&) = delete;

        bool HasQuery() const;
        // The nearest point on the mesh within (2, 4, 2) of the position.
        bool FindNearestPoint(core::Float3 position, core::Float3& nearest) const;
        // Ok, NotFound (no polygon near an end, or no path) or Internal (no query).
        core::ErrorCode FindPath(core::Float3 start, core::Float3 end, NavMeshPath& path) const;

    private:
        core::Allocator* m_allocator;
        NavQueryImpl* m_impl = nullptr;
    };

    // Loads NavigationZoneResource products from NavigationZoneSource documents, synchronously.
    class NavigationZoneFactory final : public resource::ResourceFactory
    {
    public:
        explicit NavigationZoneFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // The resource built from a loaded document (null when it is not a NavigationZoneSource).
    core::Ref<NavigationZoneResource> MakeNavigationZone(core::Allocator* allocator, core::RefCounted* document);

    // The two zone asset types with the type registry and the source's creator; once per process.
    void RegisterNavigationResourceTypes();
} // namespace navigation
