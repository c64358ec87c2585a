#pragma once
// The fuzz targets' shared geometry: a floor with a block, baked by our own bake.

#include "Navigation/NavBake.h"

namespace navfuzz
{
    inline void Quad(core::Array<core::Float3>& v, core::Array<u32>& i, core::Float3 a, core::Float3 b, core::Float3 c,
                     core::Float3 d)
    {
        const u32 base = static_cast<u32>(v.Size());
        for (core::Float3 p : {a, b, c, d})
            v.PushBack(p);
        for (u32 k : {0u, 1u, 2u, 0u, 2u, 3u})
            i.PushBack(base + k);
    }

    // A 20 x 20 floor around the origin with a 4 x 4 block 2 high in its middle: 3 x 3 tiles.
    inline core::Array<u8> FloorBlob(bool withBlock = true)
    {
        core::Array<core::Float3> v;
        core::Array<u32> i;
        Quad(v, i, {-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}, {10, 0, -10});
        if (withBlock)
        {
            Quad(v, i, {-2, 2, -2}, {-2, 2, 2}, {2, 2, 2}, {2, 2, -2});
            Quad(v, i, {-2, 0, -2}, {-2, 2, -2}, {2, 2, -2}, {2, 0, -2});
            Quad(v, i, {2, 0, 2}, {2, 2, 2}, {-2, 2, 2}, {-2, 0, 2});
            Quad(v, i, {-2, 0, 2}, {-2, 2, 2}, {-2, 2, -2}, {-2, 0, -2});
            Quad(v, i, {2, 0, -2}, {2, 2, -2}, {2, 2, 2}, {2, 0, 2});
        }
        core::Array<u8> blob;
        navigation::NavMeshBakeSettings settings;
        static_cast<void>(navigation::BakeTiledNavMesh(v.AsSpan(), i.AsSpan(), settings, blob));
        return blob;
    }
} // namespace navfuzz
