// NavCrowd: the wrapper through which every Detour crowd operation passes.

#include "Navigation/NavSceneSystem.h"

#include <DetourCrowd.h>
#include <DetourNavMeshQuery.h>

#include <cmath>

namespace navigation
{
    namespace
    {
        // Detour turns positions and ranges into grid cells with integer conversions and walks
        // every cell of a range: values from documents and scripts are kept finite and bounded
        // before they reach it.
        constexpr f32 kMaxCoordinate = 1.0e6f;
        // Holds for agents and for the crowd as a whole. At the limit of 50 an agent looks 600
        // units around itself for neighbours (50 * 12).
        constexpr f32 kMaxRadius = 50.0f;
        // Applies to the crowd's radius, which sets the grid's cell size. A single agent's radius
        // may still be zero.
        constexpr f32 kMinCrowdRadius = 0.1f;
        constexpr f32 kMaxHeight = 1000.0f;
        constexpr f32 kMaxRate = 1.0e4f;

        // Clamps to the range from 0 to high, and turns NaN and both infinities into 0 rather than
        // into the limit. With high at 50: -2 gives 0, 80 gives 50, infinity gives 0.
        f32 Bounded(f32 value, f32 high) { return std::isfinite(value) ? std::fmin(std::fmax(value, 0.0f), high) : 0.0f; }

        // Rejects instead of clamping, since a clamped point would send an agent somewhere nobody
        // asked for. The limit holds for each axis by itself and includes the limit value.
        bool Usable(core::Float3 p)
        {
            return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::fabs(p.x) <= kMaxCoordinate &&
                   std::fabs(p.y) <= kMaxCoordinate && std::fabs(p.z) <= kMaxCoordinate;
        }

        // Builds the full Detour parameter set from bounded copies of the caller's values. Both
        // ranges grow with the radius: 0.5 gives a neighbour range of 6 and a path optimisation
        // range of 15.
        dtCrowdAgentParams MakeParams(const NavAgentParams& raw)
        {
            NavAgentParams p = raw;
            p.radius = Bounded(p.radius, kMaxRadius);
            p.height = Bounded(p.height, kMaxHeight);
            p.maxSpeed = Bounded(p.maxSpeed, kMaxRate);
            p.maxAcceleration = Bounded(p.maxAcceleration, kMaxRate);
            dtCrowdAgentParams params{};
            params.radius = p.radius;
            params.height = p.height;
            params.maxAcceleration = p.maxAcceleration;
            params.maxSpeed = p.maxSpeed;
            params.collisionQueryRange = p.radius * 12.0f;
            params.pathOptimizationRange = p.radius * 30.0f;
            params.separationWeight = 2.0f;
            // The values differ by 6, the bits 2 and 4, so avoidOthers switches just those two and
            // the other bits stay on either way.
            params.updateFlags = p.avoidOthers ? 31 : 25;
            params.obstacleAvoidanceType = 3;
            params.queryFilterType = 0;
            params.userData = nullptr;
            return params;
        }

        // A value that is neither walking nor off-mesh, Detour's own invalid state included, comes
        // out as Invalid.
        NavAgentState MapState(unsigned char state)
        {
            switch (state)
            {
            case DT_CROWDAGENT_STATE_WALKING:
                return NavAgentState::Walking;
            case DT_CROWDAGENT_STATE_OFFMESH:
                return NavAgentState::OffMesh;
            default:
                return NavAgentState::Invalid;
            }
        }

        // Detour's three steps of a running path request are one state to callers. No target, and
        // a value not listed here, both give None.
        NavTargetState MapTarget(unsigned char state)
        {
            switch (state)
            {
            case DT_CROWDAGENT_TARGET_REQUESTING:
            case DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE:
            case DT_CROWDAGENT_TARGET_WAITING_FOR_PATH:
                return NavTargetState::Requesting;
            case DT_CROWDAGENT_TARGET_VALID:
                return NavTargetState::Valid;
            case DT_CROWDAGENT_TARGET_VELOCITY:
                return NavTargetState::Velocity;
            case DT_CROWDAGENT_TARGET_FAILED:
                return NavTargetState::Failed;
            default:
                return NavTargetState::None;
            }
        }
    } // namespace

    // m_crowd is set only once init has succeeded. A failed constructor therefore leaves an object
    // whose methods all check the pointer and do nothing or return an empty result. Detour keeps a
    // pointer to the mesh, so the holder must outlive the crowd.
    NavCrowd::NavCrowd(const NavMeshHolder& holder, i32 maxAgents, f32 maxAgentRadius)
    {
        if (holder.NavMesh() == nullptr || maxAgents <= 0)
            return;
        // The crowd's proximity grid has cells of three times this radius, and agents look
        // through twelve of their own radii: a tiny radius from a stored blob would make every
        // neighbour query walk millions of cells.
        if (!std::isfinite(maxAgentRadius) || !(maxAgentRadius > 0.0f))
            maxAgentRadius = 0.6f;
        // Bounds on both sides: 0.001 becomes 0.1 and 200 becomes 50.
        maxAgentRadius = std::fmin(std::fmax(maxAgentRadius, kMinCrowdRadius), kMaxRadius);
        dtCrowd* crowd = dtAllocCrowd();
        if (crowd == nullptr)
            return;
        if (!crowd->init(maxAgents, maxAgentRadius, holder.NavMesh()))
        {
            // The destructor frees only m_crowd, which is not set yet, so a crowd that failed to
            // start has to be freed here.
            dtFreeCrowd(crowd);
            return;
        }
        m_crowd = crowd;
    }

    NavCrowd::~NavCrowd()
    {
        if (m_crowd != nullptr)
            dtFreeCrowd(m_crowd);
    }

    // Returns the slot index, or -1 without a crowd, for an unusable position, or when Detour has
    // no free slot. A position with no mesh nearby still takes a slot, in Detour's invalid state.
    i32 NavCrowd::AddAgent(core::Float3 position, const NavAgentParams& params)
    {
        if (m_crowd == nullptr || !Usable(position))
            return -1;
        const float pos[3] = {position.x, position.y, position.z};
        dtCrowdAgentParams p = MakeParams(params);
        return m_crowd->addAgent(pos, &p);
    }

    void NavCrowd::RemoveAgent(i32 index)
    {
        // getAgentCount is the size of the pool, not the number of active agents, so this test
        // admits every slot.
        if (m_crowd != nullptr && index >= 0 && index < m_crowd->getAgentCount())
            m_crowd->removeAgent(index);
    }

    void NavCrowd::UpdateAgentParameters(i32 index, const NavAgentParams& params)
    {
        if (m_crowd == nullptr || index < 0)
            return;
        // Detour returns null for an index beyond the pool, which is why only the lower bound is
        // tested above.
        const dtCrowdAgent* agent = m_crowd->getAgent(index);
        if (agent == nullptr || !agent->active)
            return;
        // Starts from the agent's current parameters and replaces just the values that follow from
        // NavAgentParams. The separation weight, avoidance type, filter and user data stay as they
        // are.
        dtCrowdAgentParams p = agent->params;
        const dtCrowdAgentParams fresh = MakeParams(params);
        p.radius = fresh.radius;
        p.height = fresh.height;
        p.maxAcceleration = fresh.maxAcceleration;
        p.maxSpeed = fresh.maxSpeed;
        p.collisionQueryRange = fresh.collisionQueryRange;
        p.pathOptimizationRange = fresh.pathOptimizationRange;
        p.updateFlags = fresh.updateFlags;
        m_crowd->updateAgentParameters(index, &p);
    }

    // Moves the point to the nearest polygon before asking for a path. True means that the request
    // was accepted; the path is searched for during later Update calls and may still fail, which
    // AgentStatus then reports.
    bool NavCrowd::RequestMoveTarget(i32 index, core::Float3 point)
    {
        if (m_crowd == nullptr || index < 0 || !Usable(point))
            return false;
        const dtNavMeshQuery* query = m_crowd->getNavMeshQuery();
        if (query == nullptr)
            return false;
        const float center[3] = {point.x, point.y, point.z};
        dtPolyRef poly = 0;
        float nearest[3] = {};
        // A search that finds no polygon in the box still succeeds, with a zero reference, so both
        // results are tested. Filter 0 is the one MakeParams gives to every agent, so a target is
        // never placed on a polygon the agent itself must not use.
        dtStatus status = query->findNearestPoly(center, m_crowd->getQueryHalfExtents(), m_crowd->getFilter(0), &poly, nearest);
        if (dtStatusFailed(status) || poly == 0)
            return false;
        return m_crowd->requestMoveTarget(index, poly, nearest);
    }

    // Usable serves here as a check for finite values. Its limit is the one for coordinates, not
    // kMaxRate.
    bool NavCrowd::RequestMoveVelocity(i32 index, core::Float3 velocity)
    {
        if (m_crowd == nullptr || index < 0 || !Usable(velocity))
            return false;
        const float v[3] = {velocity.x, velocity.y, velocity.z};
        return m_crowd->requestMoveVelocity(index, v);
    }

    void NavCrowd::ResetMoveTarget(i32 index)
    {
        if (m_crowd != nullptr && index >= 0)
            m_crowd->resetMoveTarget(index);
    }

    // An inactive slot gives the zero vector, the same answer as an agent standing at the origin.
    // AgentStatus tells the two apart.
    core::Float3 NavCrowd::AgentPosition(i32 index) const
    {
        if (m_crowd == nullptr || index < 0)
            return core::Float3();
        const dtCrowdAgent* agent = m_crowd->getAgent(index);
        if (agent == nullptr || !agent->active)
            return core::Float3();
        return core::Float3(agent->npos[0], agent->npos[1], agent->npos[2]);
    }

    core::Float3 NavCrowd::AgentVelocity(i32 index) const
    {
        if (m_crowd == nullptr || index < 0)
            return core::Float3();
        const dtCrowdAgent* agent = m_crowd->getAgent(index);
        if (agent == nullptr || !agent->active)
            return core::Float3();
        // This is the velocity after the acceleration limit has been applied, not the one the
        // agent wishes for.
        return core::Float3(agent->vel[0], agent->vel[1], agent->vel[2]);
    }

    NavAgentStatus NavCrowd::AgentStatus(i32 index) const
    {
        NavAgentStatus status;
        if (m_crowd == nullptr || index < 0)
            return status;
        const dtCrowdAgent* agent = m_crowd->getAgent(index);
        if (agent == nullptr || !agent->active)
            return status;
        status.active = true;
        status.state = MapState(agent->state);
        status.targetState = MapTarget(agent->targetState);
        status.desiredSpeed = agent->desiredSpeed;
        // Counts the next corners of the local path that Detour steers by, not the corners of the
        // whole route.
        status.corners = agent->ncorners;
        return status;
    }

    // A step of zero, a negative one and NaN all fail the comparison, so a paused game leaves the
    // agents as they are.
    void NavCrowd::Update(f32 dt)
    {
        if (m_crowd != nullptr && dt > 0.0f)
            m_crowd->update(dt, nullptr);
    }

    // The box in which RequestMoveTarget looks for a polygon. Detour derives it from the radius
    // the crowd was built with, so larger agents accept targets further from the mesh.
    core::Float3 NavCrowd::QueryHalfExtents() const
    {
        if (m_crowd == nullptr)
            return core::Float3();
        const float* e = m_crowd->getQueryHalfExtents();
        return core::Float3(e[0], e[1], e[2]);
    }

    i32 NavCrowd::ActiveAgents() const
    {
        if (m_crowd == nullptr)
            return 0;
        i32 count = 0;
        // Walks the entire pool and tests each slot, because removing an agent leaves a gap and
        // does not move the others.
        for (int i = 0; i < m_crowd->getAgentCount(); ++i)
        {
            const dtCrowdAgent* agent = m_crowd->getAgent(i);
            if (agent != nullptr && agent->active)
                ++count;
        }
        return count;
    }
} // namespace navigation
