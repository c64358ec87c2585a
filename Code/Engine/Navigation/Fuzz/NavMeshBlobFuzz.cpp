// Loads the input as a zone navmesh blob, then reads its triangles, plans a path across it and
// steps a crowd of two agents on it.
#include "FuzzSupport.h"

#include "Core/Log.h"
#include "Navigation/NavMesh.h"
#include "Navigation/NavSceneSystem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    navigation::NavMeshHolder holder;
    if (holder.LoadBlob(core::Span<const u8>(data, size)) != core::ErrorCode::Ok)
        return 0;
    core::Array<core::Float3> triangles;
    holder.CollectTriangles(triangles);
    navigation::NavQuery query(core::DefaultAllocator(), holder);
    navigation::NavMeshPath path;
    static_cast<void>(query.FindPath(core::Float3(-6, 0, -6), core::Float3(6, 0, 6), path));
    core::Float3 nearest;
    static_cast<void>(query.FindNearestPoint(core::Float3(0, 0, 0), nearest));
    navigation::NavCrowd crowd(holder, 4, holder.AgentRadius());
    const i32 a = crowd.AddAgent(core::Float3(-6, 0, -6), navigation::NavAgentParams{});
    const i32 b = crowd.AddAgent(core::Float3(6, 0, -6), navigation::NavAgentParams{});
    crowd.RequestMoveTarget(a, core::Float3(6, 0, 6));
    crowd.RequestMoveVelocity(b, core::Float3(-1, 0, 1));
    for (int i = 0; i < 4; ++i)
        crowd.Update(0.1f);
    return 0;
}
