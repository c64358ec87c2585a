/*
 * Turns terrain data held in memory into GPU textures and buffers and keeps them until the data
 * changes. A Get looks up an entry by the data's id and returns it while its revision (for the
 * palette, the hash of the tile scales) still matches; otherwise it releases the old objects and
 * builds new ones. Releases go through m_queue when one is set and straight to the device
 * otherwise. A failed texture build leaves either no entry or one with null views, so the next Get
 * tries again. Index lists for partly holed chunks are built in memory first, then copied into one
 * buffer per chunk and level.
 */
#include "Terrain/TerrainGpuCaches.h"

#include "Core/Log.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Rhi/Interfaces.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/SplatWeights.h"
#include "TerrainData/TerrainResource.h"

#include <cstring>

namespace terrain
{
    namespace
    {
        constexpr u64 kFnvBasis = 14695981039346656037ull;
        constexpr u64 kFnvPrime = 1099511628211ull;
        constexpr u32 kGridSide = 65;
        // Skirt vertices follow the 65 x 65 surface vertices, so the skirt twin of surface vertex
        // i is i + 4225.
        constexpr u32 kSkirtBase = kGridSide * kGridSide;

        // The full mip chain of a square side: floor(log2(size)) + 1.
        u32 FullChain(u32 size)
        {
            // A side of 256 halves eight times before it reaches 1, which gives 9 levels. Sides of
            // 0 and 1 both give 1.
            u32 levels = 1;
            while (size > 1)
            {
                size /= 2;
                ++levels;
            }
            return levels;
        }

        // Linear search, null when the key is absent. The result points into the array, so it must
        // not be used after a PushBack, which may move the entries.
        template <class E>
        E* FindEntry(core::Array<E>& entries, u64 key)
        {
            for (E& entry : entries)
                if (entry.key == key)
                    return &entry;
            return nullptr;
        }

        void Append(core::Array<u32>& out, std::initializer_list<u32> values)
        {
            for (u32 v : values)
                out.PushBack(v);
        }
    } // namespace

    // Mixes the raw bits of the scales in order, one 32-bit word per step, so order matters and
    // 0.0 and -0.0 count as different. An empty span returns the starting value.
    u64 TileScaleHash(core::Span<const f32> tileScales)
    {
        u64 h = kFnvBasis;
        for (f32 scale : tileScales)
        {
            u32 bits = 0;
            std::memcpy(&bits, &scale, 4);
            h ^= static_cast<u64>(bits);
            h *= kFnvPrime;
        }
        return h;
    }

    // --- shared helpers ---

    void TerrainCacheBase::ReleaseTexture(rhi::Device* device, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        // On both paths the view goes before the texture it looks at. With a queue the objects are
        // handed over instead of being destroyed here.
        if (m_queue != nullptr)
        {
            m_queue->PushTextureView(view);
            m_queue->PushTexture(texture);
        }
        else if (device != nullptr)
        {
            if (view != nullptr)
                device->DestroyTextureView(&view);
            if (texture != nullptr)
                device->DestroyTexture(&texture);
        }
        // The parameters are references, so the cache entry itself loses its handles here. The Get
        // methods rely on this to find a null view after a failed rebuild.
        view = nullptr;
        texture = nullptr;
    }

    void TerrainCacheBase::ReleaseBuffer(rhi::Device* device, rhi::Buffer*& buffer)
    {
        if (m_queue != nullptr)
            m_queue->PushBuffer(buffer);
        else if (device != nullptr && buffer != nullptr)
            device->DestroyBuffer(&buffer);
        buffer = nullptr;
    }

    // Makes a texture with one view over all its mips and layers, then uploads bytes, which must
    // be tightly packed layer by layer, each from its largest mip down. A 4 x 4 layer with 3 mips
    // at 4 bytes per texel takes 64 + 16 + 4 = 84 bytes. On success the caller owns both handles;
    // on failure both are null and nothing stays allocated.
    bool TerrainCacheBase::CreateTexture(rhi::Device* device, const char* label, u32 format, u32 width, u32 height, u32 mips,
                                         u32 layers, bool array, u32 texelBytes, core::Span<const u8> bytes,
                                         rhi::Texture*& texture, rhi::TextureView*& view)
    {
        texture = nullptr;
        view = nullptr;
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = static_cast<rhi::TextureFormat>(format);
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = layers;
        desc.mipLevels = mips;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        desc.label = label;
        if (device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
        {
            texture = nullptr;
            return false;
        }
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = desc.format;
        viewDesc.dimension = array ? rhi::TextureViewDimension::View2DArray : rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = mips;
        viewDesc.arrayLayerCount = layers;
        if (device->CreateTextureView(texture, viewDesc, &view) != core::ErrorCode::Ok || view == nullptr)
        {
            view = nullptr;
            // Destroyed on the spot and not queued: the texture has not left this function, so no
            // frame can be using it.
            device->DestroyTexture(&texture);
            texture = nullptr;
            return false;
        }
        rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        // A texture whose texels never went up is not kept: the next frame makes and uploads it again.
        auto notUploaded = [&]() {
            // One warning per cache object, because a failed upload is tried again on the next
            // request and would otherwise fill the log.
            if (!m_uploadWarned)
            {
                m_uploadWarned = true;
                core::Log(core::LogLevel::Warning, "Terrain", "{}: no transfer queue or batch, texels not uploaded", label);
            }
            device->DestroyTextureView(&view);
            device->DestroyTexture(&texture);
            view = nullptr;
            texture = nullptr;
            return false;
        };
        if (queue == nullptr || queue->createTransferBatch(&batch) != core::ErrorCode::Ok || batch == nullptr)
            return notUploaded();
        u64 offset = 0;
        for (u32 layer = 0; layer < layers; ++layer)
        {
            u32 side = width;
            u32 rows = height;
            for (u32 mip = 0; mip < mips; ++mip)
            {
                u64 levelBytes = static_cast<u64>(side) * rows * texelBytes;
                // Keeps the reads inside bytes. The offset stays put after the break and the next
                // layer starts with a level at least as large, so after the first shortfall no
                // later layer is written either.
                if (offset + levelBytes > bytes.Size())
                    break;
                rhi::TextureDataLayout layout;
                // Zero because the span passed below already starts at this level's first byte.
                layout.offset = 0;
                layout.bytesPerRow = side * texelBytes;
                layout.rowsPerImage = rows;
                batch->writeTexture(texture, core::Span<const u8>(bytes.Data() + offset, static_cast<usize>(levelBytes)), layout,
                                    rhi::Extent3D{side, rows, 1}, mip, layer);
                offset += levelBytes;
                // Each side stops at 1 on its own, so a non-square texture keeps a valid extent: 8
                // x 2 goes to 4 x 1 and then 2 x 1.
                side = side > 1 ? side / 2 : 1;
                rows = rows > 1 ? rows / 2 : 1;
            }
        }
        const bool submitted = batch->submit() == core::ErrorCode::Ok;
        // The batch is given back whether or not the submit succeeded, and before a failure takes
        // the texture down too.
        queue->destroyTransferBatch(&batch);
        return submitted ? true : notUploaded();
    }

    // --- height and holes ---

    rhi::TextureView* TerrainHeightCache::Get(rhi::Device* device, const Heightfield& field, u64 revision)
    {
        if (device == nullptr || field.IsEmpty())
            return nullptr;
        TerrainTextureEntry* entry = FindEntry(m_entries, field.Id());
        // The view is tested as well as the revision: a failed rebuild leaves the entry with its
        // old revision and no view, and a request for that same revision must then build again.
        if (entry != nullptr && entry->revision == revision && entry->view != nullptr)
            return entry->view;
        if (entry != nullptr)
            ReleaseTexture(device, entry->texture, entry->view);
        u32 size = static_cast<u32>(field.Size());
        TerrainTextureEntry built{field.Id(), revision, nullptr, nullptr};
        // HeightBytes is read as size x size samples of two bytes, so a side of 65 uploads 65 * 65
        // * 2 = 8450 bytes. The integer format gives shaders the raw sample values, without
        // filtering.
        if (!CreateTexture(device, "terrain.height", static_cast<u32>(rhi::TextureFormat::R16Uint), size, size, 1, 1, false, 2,
                           field.HeightBytes(), built.texture, built.view))
            return nullptr;
        // Nothing was added since the lookup, so entry still points at its slot. Overwriting it
        // keeps a single entry per field id.
        if (entry != nullptr)
            *entry = built;
        else
            m_entries.PushBack(built);
        return built.view;
    }

    // Releases the textures before the entries go, since the entries hold the handles. Views
    // returned earlier must not be used for new work after this.
    void TerrainHeightCache::Clear(rhi::Device* device)
    {
        for (TerrainTextureEntry& entry : m_entries)
            ReleaseTexture(device, entry.texture, entry.view);
        m_entries.Clear();
    }

    // Follows the same steps as the height cache, with one byte per sample. R8Unorm maps a byte to
    // the range 0 to 1, so 255 is read as 1.0.
    rhi::TextureView* TerrainHolesCache::Get(rhi::Device* device, const Heightfield& field, u64 revision)
    {
        if (device == nullptr || field.IsEmpty())
            return nullptr;
        TerrainTextureEntry* entry = FindEntry(m_entries, field.Id());
        if (entry != nullptr && entry->revision == revision && entry->view != nullptr)
            return entry->view;
        if (entry != nullptr)
            ReleaseTexture(device, entry->texture, entry->view);
        u32 size = static_cast<u32>(field.Size());
        TerrainTextureEntry built{field.Id(), revision, nullptr, nullptr};
        if (!CreateTexture(device, "terrain.holes", static_cast<u32>(rhi::TextureFormat::R8Unorm), size, size, 1, 1, false, 1,
                           field.Holes(), built.texture, built.view))
            return nullptr;
        if (entry != nullptr)
            *entry = built;
        else
            m_entries.PushBack(built);
        return built.view;
    }

    void TerrainHolesCache::Clear(rhi::Device* device)
    {
        for (TerrainTextureEntry& entry : m_entries)
            ReleaseTexture(device, entry.texture, entry.view);
        m_entries.Clear();
    }

    // --- splat ---

    void TerrainSplatCache::Release(rhi::Device* device, Entry& entry)
    {
        ReleaseTexture(device, entry.weights, entry.weightsView);
        ReleaseTexture(device, entry.indices, entry.indicesView);
    }

    // Makes both maps or neither, which is why Get needs to test only weightsView. Both have four
    // bytes per texel: the weights are read as fractions from 0 to 1, the indices as whole
    // numbers, since a blend of two layer indices would name an unrelated layer.
    bool TerrainSplatCache::Build(rhi::Device* device, const SplatWeights& weights, Entry& entry)
    {
        u32 w = static_cast<u32>(weights.Width());
        u32 h = static_cast<u32>(weights.Height());
        if (!CreateTexture(device, "terrain.splat.weights", static_cast<u32>(rhi::TextureFormat::RGBA8Unorm), w, h, 1, 1, false, 4,
                           weights.Weights(), entry.weights, entry.weightsView))
            return false;
        if (!CreateTexture(device, "terrain.splat.indices", static_cast<u32>(rhi::TextureFormat::RGBA8Uint), w, h, 1, 1, false, 4,
                           weights.Indices(), entry.indices, entry.indicesView))
        {
            // The weights texture was made a moment ago and never returned to a caller, so it is
            // destroyed directly and not queued.
            device->DestroyTextureView(&entry.weightsView);
            device->DestroyTexture(&entry.weights);
            entry.weightsView = nullptr;
            entry.weights = nullptr;
            return false;
        }
        return true;
    }

    TerrainSplatViews TerrainSplatCache::Get(rhi::Device* device, const SplatWeights& weights, u64 revision)
    {
        if (device == nullptr || weights.IsEmpty())
            return {};
        Entry* entry = FindEntry(m_entries, weights.Id());
        if (entry != nullptr && entry->revision == revision && entry->weightsView != nullptr)
            return {entry->weightsView, entry->indicesView};
        if (entry != nullptr)
        {
            // Release nulls the handles, so if Build fails the entry stays with null views and the
            // next Get comes back to this branch.
            Release(device, *entry);
            if (!Build(device, weights, *entry))
                return {};
            entry->revision = revision;
            return {entry->weightsView, entry->indicesView};
        }
        Entry built;
        built.key = weights.Id();
        built.revision = revision;
        if (!Build(device, weights, built))
            return {};
        // Added only after a complete build, so a failure leaves no half-filled entry behind.
        m_entries.PushBack(built);
        return {built.weightsView, built.indicesView};
    }

    void TerrainSplatCache::Clear(rhi::Device* device)
    {
        for (Entry& entry : m_entries)
            Release(device, entry);
        m_entries.Clear();
    }

    // --- palette ---

    TerrainPaletteViews TerrainPaletteCache::ViewsOf(const Entry& entry)
    {
        // The positions must match the tables in Build: albedo, normal, orm, height, mask.
        return {entry.views[0], entry.views[1], entry.views[2], entry.views[3], entry.views[4], entry.tileScales, entry.generation};
    }

    void TerrainPaletteCache::Release(rhi::Device* device, Entry& entry)
    {
        for (u32 i = 0; i < kArrays; ++i)
            ReleaseTexture(device, entry.textures[i], entry.views[i]);
        ReleaseBuffer(device, entry.tileScales);
    }

    // Builds up to five texture arrays, with one array layer per palette layer, and the buffer of
    // tile scales. Albedo is made every time, the other maps only when the data has them. A failed
    // creation undoes the whole entry, so a caller never gets part of a palette.
    bool TerrainPaletteCache::Build(rhi::Device* device, const TerrainPaletteData& data, core::Span<const f32> tileScales,
                                    Entry& entry)
    {
        static const char* const kLabels[kArrays] = {"terrain.palette", "terrain.palette.normal", "terrain.palette.orm",
                                                     "terrain.palette.height", "terrain.palette.mask"};
        const core::Array<u8>* arrays[kArrays] = {&data.albedo, &data.normal, &data.orm, &data.height, &data.mask};
        const bool present[kArrays] = {true, data.HasNormal(), data.HasOrm(), data.HasHeight(), data.HasMask()};
        for (u32 i = 0; i < kArrays; ++i)
        {
            // A map that is skipped keeps its handles as they were, which for a rebuilt entry
            // means null, because Release ran first.
            if (!present[i])
                continue;
            // Only albedo holds colours that need sRGB decoding when sampled. The other maps hold
            // plain numbers and must be read as stored.
            u32 format = static_cast<u32>(i == 0 ? rhi::TextureFormat::RGBA8UnormSrgb : rhi::TextureFormat::RGBA8Unorm);
            if (!CreateTexture(device, kLabels[i], format, data.size, data.size, data.mipCount, data.layerCount, true, 4,
                               arrays[i]->AsSpan(), entry.textures[i], entry.views[i]))
            {
                render::DeferredDestroyQueue* queue = m_queue;
                // Without the queue, Release destroys at once and passes over null handles, such
                // as those of maps not reached yet. The queue must be put back afterwards, or
                // later releases of views already handed out would bypass it.
                m_queue = nullptr;
                Release(device, entry);
                m_queue = queue;
                return false;
            }
        }
        rhi::BufferDesc desc;
        desc.size = 4ull * data.layerCount;
        desc.usage = rhi::BufferUsage::StorageRead | rhi::BufferUsage::CopyDst;
        desc.memory = rhi::MemoryUsage::CpuToGpu;
        desc.label = "terrain.tileScales";
        if (device->CreateBuffer(desc, &entry.tileScales) != core::ErrorCode::Ok || entry.tileScales == nullptr)
        {
            entry.tileScales = nullptr;
            render::DeferredDestroyQueue* queue = m_queue;
            m_queue = nullptr;
            Release(device, entry);
            m_queue = queue;
            return false;
        }
        if (auto* mapped = static_cast<f32*>(entry.tileScales->Map()))
        {
            // Each layer gets a value even when fewer scales come in: three layers with the scales
            // 2 and 4 store 2, 4, 1. Surplus scales are ignored, which keeps the writes inside the
            // buffer.
            for (u32 i = 0; i < data.layerCount; ++i)
                mapped[i] = i < tileScales.Size() ? tileScales[i] : 1.0f;
            entry.tileScales->Unmap();
        }
        return true;
    }

    TerrainPaletteViews TerrainPaletteCache::Get(rhi::Device* device, const TerrainPaletteData& data,
                                                 core::Span<const f32> tileScales)
    {
        // A mip count beyond the full chain would ask the device for levels that cannot exist.
        if (device == nullptr || !data.IsValid() || data.mipCount > FullChain(data.size))
            return {};
        u64 hash = TileScaleHash(tileScales);
        Entry* entry = FindEntry(m_entries, data.id);
        // The texels are identified by the id alone; under one id, only different tile scales
        // cause a rebuild, and that rebuild uploads the textures again too. Build makes views[0]
        // every time, so a null there marks a failed rebuild.
        if (entry != nullptr && entry->hash == hash && entry->views[0] != nullptr)
            return ViewsOf(*entry);
        if (entry != nullptr)
        {
            Release(device, *entry);
            if (!Build(device, data, tileScales, *entry))
                return {};
            entry->hash = hash;
            // Starts at 1 and grows with each successful rebuild, so a holder of the views can
            // tell that they were replaced.
            ++entry->generation;
            return ViewsOf(*entry);
        }
        Entry built;
        built.key = data.id;
        built.hash = hash;
        built.generation = 1;
        if (!Build(device, data, tileScales, built))
            return {};
        m_entries.PushBack(built);
        return ViewsOf(built);
    }

    void TerrainPaletteCache::Clear(rhi::Device* device)
    {
        for (Entry& entry : m_entries)
            Release(device, entry);
        m_entries.Clear();
    }

    // --- holed chunk indices ---

    void BuildHoledChunkIndices(const Heightfield& field, i32 originX, i32 originZ, u32 lod, core::Array<u32>& indices,
                                u32& surfaceCount, bool strict)
    {
        // The triangles of the kept quads come first and the skirts after them; surfaceCount marks
        // the border, so the surface can be drawn without its skirts. A level out of range yields
        // an empty list and a count of 0.
        indices.Clear();
        surfaceCount = 0;
        if (lod >= kTerrainLods)
            return;
        // A quad covers step samples a side: at level 2 the step is 4, and a chunk has a quarter
        // as many quads per side over the same vertices.
        const i32 step = 1 << lod;
        const i32 n = kChunkQuads / step;
        indices.Reserve(static_cast<usize>((6 * n + 24) * n));
        // A quad at samples (x, z) relative to the origin is kept while any sample of it is solid
        // (strict: while none is a hole).
        auto kept = [&](i32 x, i32 z) {
            i32 x0 = originX + x, z0 = originZ + z;
            if (strict)
                return !field.AnyHoleIn(x0, z0, x0 + step, z0 + step);
            // Both ends are included, so a quad at level 1 looks at 3 x 3 = 9 samples. One solid
            // sample is enough to keep it; it is dropped only when all nine are holes.
            for (i32 sz = z0; sz <= z0 + step; ++sz)
                for (i32 sx = x0; sx <= x0 + step; ++sx)
                    if (!field.IsHole(sx, sz))
                        return true;
            return false;
        };
        // Numbers the vertices row by row, 65 to a row: (2, 1) becomes 65 + 2 = 67. The numbering
        // must match the order of BuildGridVertices.
        auto v = [](i32 x, i32 z) { return static_cast<u32>(z * static_cast<i32>(kGridSide) + x); };
        for (i32 z = 0; z <= kChunkQuads - step; z += step)
            for (i32 x = 0; x <= kChunkQuads - step; x += step)
                if (kept(x, z))
                    Append(indices, {v(x, z), v(x, z + step), v(x + step, z + step), v(x, z), v(x + step, z + step), v(x + step, z)});
        surfaceCount = static_cast<u32>(indices.Size());
        auto skirt = [&indices](u32 a, u32 b) {
            // Joins the edge a-b to its skirt twins. The two triangles are written twice with
            // opposite winding, 12 indices in all, so the skirt shows from either side when back
            // faces are culled.
            u32 a2 = a + kSkirtBase, b2 = b + kSkirtBase;
            Append(indices, {a, a2, b2, a, b2, b, a, b2, a2, a, b, b2});
        };
        // Quads on the far edges start one step before the end, so kept is asked about last while
        // the skirt runs along the vertices at kChunkQuads.
        const i32 last = kChunkQuads - step;
        for (i32 i = 0; i <= kChunkQuads - step; i += step)
        {
            // A skirt hangs only from a quad that is drawn itself, so a hole at the chunk's border
            // is not closed by a wall.
            if (kept(i, 0))
                skirt(v(i, 0), v(i + step, 0));
            if (kept(i, last))
                skirt(v(i, kChunkQuads), v(i + step, kChunkQuads));
            if (kept(0, i))
                skirt(v(0, i), v(0, i + step));
            if (kept(last, i))
                skirt(v(kChunkQuads, i), v(kChunkQuads, i + step));
        }
    }

    // The buffers are released before the records are cleared, because the records hold their
    // handles.
    void TerrainHoledIndexCache::Release(rhi::Device* device, Entry& entry)
    {
        for (HoledChunkIndices& record : entry.records)
            for (rhi::Buffer*& buffer : record.buffers)
                ReleaseBuffer(device, buffer);
        entry.records.Clear();
    }

    void TerrainHoledIndexCache::Build(rhi::Device* device, const Heightfield& field, core::Span<const VegetationChunk> chunks,
                                       Entry& entry)
    {
        // Clearing drops handles without destroying anything, so Release must already have run on
        // an entry that held buffers.
        entry.records.Clear();
        core::Array<u32> indices;
        for (usize i = 0; i < chunks.Size(); ++i)
        {
            const VegetationChunk& chunk = chunks[i];
            // Only partly holed chunks get a record, so a caller must expect chunks that have
            // none.
            if (chunk.hasHoles == 0 || chunk.allHoles != 0)
                continue;
            HoledChunkIndices record;
            // There can be fewer records than chunks, so each keeps its position in the span: if
            // chunks 3 and 7 are partly holed, records 0 and 1 carry 3 and 7.
            record.chunk = static_cast<u32>(i);
            for (u32 lod = 0; lod < kTerrainLods; ++lod)
            {
                u32 surface = 0;
                BuildHoledChunkIndices(field, chunk.x0, chunk.z0, lod, indices, surface, false);
                record.indexCounts[lod] = static_cast<u32>(indices.Size());
                record.surfaceIndexCounts[lod] = surface;
                if (indices.IsEmpty())
                    continue;
                rhi::BufferDesc desc;
                desc.size = 4ull * indices.Size();
                desc.usage = rhi::BufferUsage::Index | rhi::BufferUsage::CopyDst;
                desc.memory = rhi::MemoryUsage::CpuToGpu;
                desc.label = "terrain.holed.indices";
                rhi::Buffer* buffer = nullptr;
                if (device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
                {
                    // The count drops to zero along with the missing buffer, so a draw that goes
                    // by it asks for nothing. The other levels are still built.
                    record.indexCounts[lod] = 0;
                    continue;
                }
                if (void* mapped = buffer->Map())
                {
                    std::memcpy(mapped, indices.Data(), 4u * indices.Size());
                    buffer->Unmap();
                }
                record.buffers[lod] = buffer;
            }
            entry.records.PushBack(record);
        }
    }

    // The returned span points into the cache, so it must not be kept across a rebuild or Clear.
    core::Span<const HoledChunkIndices> TerrainHoledIndexCache::Get(rhi::Device* device, const Heightfield& field,
                                                                   core::Span<const VegetationChunk> chunks, u64 revision)
    {
        if (device == nullptr)
            return {};
        Entry* entry = FindEntry(m_entries, field.Id());
        if (entry != nullptr)
        {
            // The chunks are read only while building; as long as the revision stands, a different
            // span changes nothing. The revision is stored even if a buffer failed, so that level
            // is tried again only at the next revision.
            if (entry->revision != revision)
            {
                Release(device, *entry);
                Build(device, field, chunks, *entry);
                entry->revision = revision;
            }
            return entry->records.AsSpan();
        }
        // A field without holes gets no entry, so the question is asked again on each call and
        // holes added later are still picked up.
        if (!field.HasHoles())
            return {};
        m_entries.PushBack(Entry{field.Id(), revision, core::Array<HoledChunkIndices>()});
        // Taken after PushBack, which may move the entries, and then built in place so that the
        // records need no copy.
        Entry& added = m_entries[m_entries.Size() - 1];
        Build(device, field, chunks, added);
        return added.records.AsSpan();
    }

    void TerrainHoledIndexCache::Clear(rhi::Device* device)
    {
        for (Entry& entry : m_entries)
            Release(device, entry);
        m_entries.Clear();
    }

    // Zero means either an unknown key or an entry that has no partly holed chunk.
    usize TerrainHoledIndexCache::ChunkCount(u64 key) const
    {
        for (const Entry& entry : m_entries)
            if (entry.key == key)
                return entry.records.Size();
        return 0;
    }
} // namespace terrain
