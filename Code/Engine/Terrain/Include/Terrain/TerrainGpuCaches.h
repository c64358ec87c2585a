#pragma once
// The GPU copies of a scene's terrain data: the height and hole textures of each heightfield, the
// two splat textures of each SplatWeights, the palette texture arrays with their tile-scale buffer,
// and the private index buffers of partly holed chunks. Each cache is keyed by the data object's
// process-wide id, builds on first use, rebuilds when the stamp changes and retires what it
// replaces through the deferred-destroy queue, so that frames in flight finish with the old
// objects. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "TerrainData/TerrainChunks.h"

namespace rhi
{
    class Buffer;
    class Device;
    class Texture;
    class TextureView;
} // namespace rhi

namespace render
{
    class DeferredDestroyQueue;
}

namespace terrain
{
    class Heightfield;
    class SplatWeights;
    class TerrainPaletteData;

    // FNV-1a 64 over the tile scales' 32-bit patterns, one whole word at a time.
    u64 TileScaleHash(core::Span<const f32> tileScales);

    // What every cache shares: the queue replaced objects retire through and the one warning it
    // gives when uploads cannot be made.
    class TerrainCacheBase
    {
    public:
        void SetDestroyQueue(render::DeferredDestroyQueue* queue) { m_queue = queue; }
        render::DeferredDestroyQueue* DestroyQueue() const { return m_queue; }
        bool UploadWarned() const { return m_uploadWarned; }

    protected:
        // Retires (with a queue) or destroys at once; clears the pointers.
        void ReleaseTexture(rhi::Device* device, rhi::Texture*& texture, rhi::TextureView*& view);
        void ReleaseBuffer(rhi::Device* device, rhi::Buffer*& buffer);
        // A 2D texture or 2D array of `layers` x `mips` levels with its view, uploaded level by level
        // from `bytes` (4 x s_k^2 bytes per level for the arrays); false (nothing kept) when the texture
        // or view fails or its upload could not be submitted.
        bool CreateTexture(rhi::Device* device, const char* label, u32 format, u32 width, u32 height, u32 mips, u32 layers,
                           bool array, u32 texelBytes, core::Span<const u8> bytes, rhi::Texture*& texture,
                           rhi::TextureView*& view);

        render::DeferredDestroyQueue* m_queue = nullptr;
        bool m_uploadWarned = false;
    };

    struct TerrainTextureEntry
    {
        u64 key = 0;
        u64 revision = 0;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
    };

    // "terrain.height" (R16Uint) of each heightfield.
    class TerrainHeightCache : public TerrainCacheBase
    {
    public:
        rhi::TextureView* Get(rhi::Device* device, const Heightfield& field, u64 revision);
        void Clear(rhi::Device* device);
        usize Count() const { return m_entries.Size(); }

    private:
        core::Array<TerrainTextureEntry> m_entries;
    };

    // "terrain.holes" (R8Unorm) of each heightfield; asked only for heightfields with holes.
    class TerrainHolesCache : public TerrainCacheBase
    {
    public:
        rhi::TextureView* Get(rhi::Device* device, const Heightfield& field, u64 revision);
        void Clear(rhi::Device* device);
        usize Count() const { return m_entries.Size(); }

    private:
        core::Array<TerrainTextureEntry> m_entries;
    };

    struct TerrainSplatViews
    {
        rhi::TextureView* weights = nullptr;
        rhi::TextureView* indices = nullptr;
    };

    // "terrain.splat.weights" (RGBA8Unorm) and "terrain.splat.indices" (RGBA8Uint).
    class TerrainSplatCache : public TerrainCacheBase
    {
    public:
        TerrainSplatViews Get(rhi::Device* device, const SplatWeights& weights, u64 revision);
        void Clear(rhi::Device* device);
        usize Count() const { return m_entries.Size(); }

    private:
        struct Entry
        {
            u64 key = 0;
            u64 revision = 0;
            rhi::Texture* weights = nullptr;
            rhi::TextureView* weightsView = nullptr;
            rhi::Texture* indices = nullptr;
            rhi::TextureView* indicesView = nullptr;
        };
        void Release(rhi::Device* device, Entry& entry);
        bool Build(rhi::Device* device, const SplatWeights& weights, Entry& entry);
        core::Array<Entry> m_entries;
    };

    // A palette lookup: null views where an array is absent; a new generation on every rebuild.
    struct TerrainPaletteViews
    {
        rhi::TextureView* albedo = nullptr;
        rhi::TextureView* normal = nullptr;
        rhi::TextureView* orm = nullptr;
        rhi::TextureView* height = nullptr;
        rhi::TextureView* mask = nullptr;
        rhi::Buffer* tileScales = nullptr;
        u64 generation = 0;
    };

    // The five palette arrays and "terrain.tileScales" of each TerrainPaletteData.
    class TerrainPaletteCache : public TerrainCacheBase
    {
    public:
        static constexpr u32 kArrays = 5;

        // All zero for invalid palette data and for a mip count beyond the size's full chain.
        TerrainPaletteViews Get(rhi::Device* device, const TerrainPaletteData& data, core::Span<const f32> tileScales);
        void Clear(rhi::Device* device);
        usize Count() const { return m_entries.Size(); }

    private:
        struct Entry
        {
            u64 key = 0;
            u64 hash = 0;
            u64 generation = 0;
            rhi::Texture* textures[kArrays] = {};
            rhi::TextureView* views[kArrays] = {};
            rhi::Buffer* tileScales = nullptr;
        };
        void Release(rhi::Device* device, Entry& entry);
        bool Build(rhi::Device* device, const TerrainPaletteData& data, core::Span<const f32> tileScales, Entry& entry);
        static TerrainPaletteViews ViewsOf(const Entry& entry);
        core::Array<Entry> m_entries;
    };

    inline constexpr u32 kTerrainLods = 7;

    // The private index buffers of one partly holed chunk, one per level of detail.
    struct HoledChunkIndices
    {
        u32 chunk = 0;
        rhi::Buffer* buffers[kTerrainLods] = {};
        u32 indexCounts[kTerrainLods] = {};
        u32 surfaceIndexCounts[kTerrainLods] = {};
    };

    // The quads of one chunk at one level of detail that are not all holes, with the skirt pieces
    // along the kept border quads; indices into the shared 2 x 65 x 65 grid. Nothing above LOD 6.
    void BuildHoledChunkIndices(const Heightfield& field, i32 originX, i32 originZ, u32 lod, core::Array<u32>& indices,
                                u32& surfaceCount, bool strict);

    class TerrainHoledIndexCache : public TerrainCacheBase
    {
    public:
        // The records of the heightfield's partly holed chunks; valid until the next Get or Clear.
        core::Span<const HoledChunkIndices> Get(rhi::Device* device, const Heightfield& field,
                                                core::Span<const VegetationChunk> chunks, u64 revision);
        void Clear(rhi::Device* device);
        usize Count() const { return m_entries.Size(); }
        usize ChunkCount(u64 key) const;

    private:
        struct Entry
        {
            u64 key = 0;
            u64 revision = 0;
            core::Array<HoledChunkIndices> records;
        };
        void Release(rhi::Device* device, Entry& entry);
        void Build(rhi::Device* device, const Heightfield& field, core::Span<const VegetationChunk> chunks, Entry& entry);
        core::Array<Entry> m_entries;
    };
} // namespace terrain
