// Reads the input's grid as a navmesh blob, then rewrites tiles of a baked blob with tile data
// taken from the input, in the blob and in a loaded mesh.
#include "FuzzSupport.h"

#include "Core/Log.h"
#include "NavFuzzGeometry.h"
#include "Navigation/NavMesh.h"

#include <cstring>

namespace
{
    core::Array<u8>& Baked()
    {
        static core::Array<u8> blob = navfuzz::FloorBlob();
        return blob;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    static_cast<void>(Baked());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::Array<u8> input;
    input.Resize(size);
    if (size > 0)
        std::memcpy(input.Data(), data, size);
    navigation::NavMeshGrid grid;
    static_cast<void>(navigation::ReadNavMeshTiling(input, grid));
    // The input as a blob to edit, and as tile data (after a 2-byte position) for the baked one.
    core::Array<u8> edited = input;
    static_cast<void>(navigation::ReplaceBlobTile(edited, 1, 1, core::Span<const u8>()));
    if (size < 2)
        return 0;
    const i32 x = data[0] % 4;
    const i32 y = data[1] % 4;
    core::Span<const u8> tile(data + 2, size - 2);
    core::Array<u8> blob = Baked();
    if (navigation::ReplaceBlobTile(blob, x, y, tile))
    {
        navigation::NavMeshHolder reloaded;
        static_cast<void>(reloaded.LoadBlob(blob.AsSpan()));
    }
    navigation::NavMeshHolder holder;
    if (holder.LoadBlob(Baked().AsSpan()) == core::ErrorCode::Ok)
    {
        static_cast<void>(holder.ReplaceTile(x, y, tile));
        core::Array<core::Float3> triangles;
        holder.CollectTriangles(triangles);
    }
    return 0;
}
