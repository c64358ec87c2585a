/*
 * Implements a square grid of 16-bit height samples with a parallel array of hole bytes, centred
 * on the local origin, and the ray march against it. Positions go from local space to grid space,
 * are clamped to the grid, and end in SampleIndex, the one place where a coordinate pair becomes
 * an array index. Heights stay raw until DecodeHeight maps them onto the range from minimum to
 * maximum Y. The hole setters keep a running count of hole samples, and the hole queries return
 * early when it is zero. A raycast clips the ray to the terrain's box, steps through it comparing
 * the ray's height with SampleHeight, and bisects the first step that goes from above the surface
 * to below.
 */
#include "TerrainData/Heightfield.h"

#include "Core/Math/Math.h"

#include <atomic>
#include <cfloat>
#include <cmath>

namespace terrain
{
    namespace
    {
        // Each constructor draws one id. The atomic increment gives threads that build
        // heightfields at the same time different values, and since the new value is returned,
        // counting starts at 1.
        u64 NextHeightfieldId()
        {
            static std::atomic<u64> counter{0};
            return ++counter;
        }

        // One counter per thread, so rays cast in parallel do not overwrite each other's count;
        // LastMarchSteps reports the last ray of the calling thread.
        thread_local u64 t_lastMarchSteps = 0;

        // Clamps to [lo, hi]; a value that is no number gives lo.
        f32 ClampF(f32 v, f32 lo, f32 hi)
        {
            // The negated test is what catches NaN: any comparison with it is false, so it takes
            // this branch.
            if (!(v >= lo))
                return lo;
            return v > hi ? hi : v;
        }

        i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

        // floor(v) as an integer in [lo, hi]; checked before the conversion.
        i32 FloorClamped(f32 v, i32 lo, i32 hi)
        {
            f32 f = std::floor(v);
            // Both limits are compared as floats because converting an out-of-range float to an
            // integer is undefined. With limits 0 and 63, -0.3 floors to -1 and gives 0, 12.7
            // gives 12, and infinity gives 63.
            if (!(f >= static_cast<f32>(lo)))
                return lo;
            if (f >= static_cast<f32>(hi))
                return hi;
            return static_cast<i32>(f);
        }

        bool Finite3(core::Float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
    } // namespace

    void Heightfield::DescribeType(core::TypeBuilder<Heightfield>& type) { type.Base<core::Object>(); }

    Heightfield::Heightfield() : m_id(NextHeightfieldId()) {}

    Heightfield::Heightfield(i32 size, core::Float2 worldSize, f32 minY, f32 maxY)
        : m_id(NextHeightfieldId()), m_size(size < 0 ? 0 : size), m_worldSize(worldSize), m_minY(minY), m_maxY(maxY)
    {
        // Widened before multiplying, since the square of a side above 46340 no longer fits 32
        // signed bits.
        usize count = static_cast<usize>(m_size) * static_cast<usize>(m_size);
        m_heights.Resize(count);
        m_holes.Resize(count);
    }

    core::Span<const u8> Heightfield::HeightBytes() const
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(m_heights.Data()), m_heights.Size() * 2);
    }

    usize Heightfield::SampleIndex(i32 x, i32 z) const
    {
        // An empty grid has no valid index, so the 0 returned here must not be used; callers test
        // m_size first.
        if (m_size <= 0)
            return 0;
        x = ClampI(x, 0, m_size - 1);
        z = ClampI(z, 0, m_size - 1);
        // Samples lie row after row along z. On a grid of 65, (70, 2) clamps to (64, 2) and gives
        // 2 * 65 + 64 = 194.
        return static_cast<usize>(z) * static_cast<usize>(m_size) + static_cast<usize>(x);
    }

    u16 Heightfield::RawHeight(i32 x, i32 z) const
    {
        if (m_size <= 0)
            return 0;
        return m_heights[SampleIndex(x, z)];
    }

    void Heightfield::SetRawHeight(i32 x, i32 z, u16 value)
    {
        // Coordinates beyond the grid are clamped, so the value is written to the nearest edge
        // sample and not dropped.
        if (m_size > 0)
            m_heights[SampleIndex(x, z)] = value;
    }

    bool Heightfield::IsHole(i32 x, i32 z) const
    {
        if (m_size <= 0)
            return false;
        return m_holes[SampleIndex(x, z)] != 0;
    }

    void Heightfield::SetHole(i32 x, i32 z, bool hole)
    {
        if (m_size <= 0)
            return;
        u8& byte = m_holes[SampleIndex(x, z)];
        // The count may move only when the state really changes; setting the same hole twice would
        // otherwise count it twice and break the early exits that rely on m_holeCount.
        if ((byte != 0) == hole)
            return;
        byte = hole ? 0xFF : 0;
        if (hole)
            ++m_holeCount;
        else
            --m_holeCount;
    }

    bool Heightfield::SetHoles(core::Span<const u8> holes)
    {
        // A wrong length is refused before anything is written, so the old holes and their count
        // stay intact.
        if (holes.Size() != m_holes.Size())
            return false;
        u32 count = 0;
        for (usize i = 0; i < holes.Size(); ++i)
        {
            bool hole = holes[i] != 0;
            // Any non-zero byte is stored as 0xFF, the same value SetHole writes, and the count is
            // rebuilt from nothing.
            m_holes[i] = hole ? 0xFF : 0;
            count += hole ? 1u : 0u;
        }
        m_holeCount = count;
        return true;
    }

    // Takes a float so that interpolated raw values keep their fraction. Raw 0 gives the minimum
    // and 65535 the maximum.
    f32 Heightfield::DecodeHeight(f32 raw) const { return m_minY + (m_maxY - m_minY) * (raw / 65535.0f); }

    u16 Heightfield::EncodeHeight(f32 y) const
    {
        f32 range = m_maxY - m_minY;
        // A flat or inverted range encodes as 0 and avoids the division. Otherwise the result is
        // rounded to nearest: with a range of 0 to 100, y = 25 gives 16383.75, plus 0.5, floored
        // to 16384.
        f32 t = range > 0.0f ? (y - m_minY) / range : 0.0f;
        t = ClampF(t, 0.0f, 1.0f);
        return static_cast<u16>(std::floor(t * 65535.0f + 0.5f));
    }

    core::Float2 Heightfield::LocalToGrid(f32 x, f32 z) const
    {
        // There is one cell fewer than samples. With 65 samples over a width of 128, x = -64 maps
        // to 0, x = 0 to 32 and x = 64 to 64. The result is not clamped; callers do that.
        f32 cells = static_cast<f32>(m_size - 1);
        return {(x / m_worldSize.x + 0.5f) * cells, (z / m_worldSize.y + 0.5f) * cells};
    }

    core::Float2 Heightfield::GridToLocal(f32 gx, f32 gz) const
    {
        f32 cells = static_cast<f32>(m_size - 1);
        return {(gx / cells - 0.5f) * m_worldSize.x, (gz / cells - 0.5f) * m_worldSize.y};
    }

    void Heightfield::CellAt(f32 x, f32 z, i32& ix, i32& iz) const
    {
        core::Float2 g = LocalToGrid(x, z);
        // A cell is named by its lower sample and also uses the next one, so the last cell is size
        // - 2.
        i32 maxCell = m_size - 2 < 0 ? 0 : m_size - 2;
        ix = FloorClamped(g.x, 0, maxCell);
        iz = FloorClamped(g.y, 0, maxCell);
    }

    f32 Heightfield::SampleHeight(f32 x, f32 z) const
    {
        if (IsEmpty())
            return 0.0f;
        core::Float2 g = LocalToGrid(x, z);
        f32 last = static_cast<f32>(m_size - 1);
        f32 gx = ClampF(g.x, 0.0f, last);
        f32 gz = ClampF(g.y, 0.0f, last);
        // A point on the far edge must use the last cell with fraction 1: for gx = 64 on 65
        // samples, ix is 63 and fx is 1, which yields sample 64.
        i32 maxCell = m_size - 2 < 0 ? 0 : m_size - 2;
        i32 ix = FloorClamped(gx, 0, maxCell);
        i32 iz = FloorClamped(gz, 0, maxCell);
        f32 fx = gx - static_cast<f32>(ix);
        f32 fz = gz - static_cast<f32>(iz);
        f32 h00 = static_cast<f32>(RawHeight(ix, iz));
        f32 h10 = static_cast<f32>(RawHeight(ix + 1, iz));
        f32 h01 = static_cast<f32>(RawHeight(ix, iz + 1));
        f32 h11 = static_cast<f32>(RawHeight(ix + 1, iz + 1));
        f32 top = h00 + (h10 - h00) * fx;
        f32 bottom = h01 + (h11 - h01) * fx;
        // Blending raw values and decoding once gives the same height as decoding four corners,
        // because the decoding is linear.
        return DecodeHeight(top + (bottom - top) * fz);
    }

    core::Float3 Heightfield::Normal(f32 x, f32 z) const
    {
        if (IsEmpty())
            return {0.0f, 1.0f, 0.0f};
        f32 cells = static_cast<f32>(m_size - 1);
        f32 dx = m_worldSize.x / cells;
        f32 dz = m_worldSize.y / cells;
        // Central difference over one cell to each side. The surface normal is (-dh/dx, 1, -dh/dz)
        // before normalising, so ground rising by 1 per unit of x gives nx = -1, a normal tilted
        // 45 degrees against x.
        f32 nx = -(SampleHeight(x + dx, z) - SampleHeight(x - dx, z)) / (2.0f * dx);
        f32 nz = -(SampleHeight(x, z + dz) - SampleHeight(x, z - dz)) / (2.0f * dz);
        return core::Float3::Normalized(core::Float3{nx, 1.0f, nz});
    }

    bool Heightfield::IsHoleCell(i32 ix, i32 iz) const
    {
        if (m_holeCount == 0)
            return false;
        // One hole corner is enough to open the cell, so a single hole sample inside the grid
        // opens the four cells around it.
        return IsHole(ix, iz) || IsHole(ix + 1, iz) || IsHole(ix, iz + 1) || IsHole(ix + 1, iz + 1);
    }

    bool Heightfield::AnyHoleIn(i32 minX, i32 minZ, i32 maxX, i32 maxZ) const
    {
        if (m_holeCount == 0 || m_size <= 0)
            return false;
        minX = ClampI(minX, 0, m_size - 1);
        maxX = ClampI(maxX, 0, m_size - 1);
        minZ = ClampI(minZ, 0, m_size - 1);
        maxZ = ClampI(maxZ, 0, m_size - 1);
        for (i32 z = minZ; z <= maxZ; ++z)
            for (i32 x = minX; x <= maxX; ++x)
                if (m_holes[SampleIndex(x, z)] != 0)
                    return true;
        return false;
    }

    void Heightfield::HeightRange(i32 minX, i32 minZ, i32 maxX, i32 maxZ, f32& outMin, f32& outMax) const
    {
        // Starting with the limits swapped means that an empty rectangle or grid yields the
        // maximum Y in outMin and the minimum Y in outMax.
        u16 lo = 65535;
        u16 hi = 0;
        if (m_size > 0)
        {
            // Reads beyond the grid repeat the edge, so only the clamped rectangle needs visiting
            // (a rectangle that starts past its end is still empty).
            i32 x0 = ClampI(minX, 0, m_size - 1);
            i32 x1 = ClampI(maxX, 0, m_size - 1);
            i32 z0 = ClampI(minZ, 0, m_size - 1);
            i32 z1 = ClampI(maxZ, 0, m_size - 1);
            // The unclamped bounds are tested because clamping can hide an empty range: on 65
            // samples, 80 to 70 would become 64 to 64.
            if (minX <= maxX && minZ <= maxZ)
            {
                for (i32 z = z0; z <= z1; ++z)
                {
                    for (i32 x = x0; x <= x1; ++x)
                    {
                        u16 v = m_heights[SampleIndex(x, z)];
                        lo = v < lo ? v : lo;
                        hi = v > hi ? v : hi;
                    }
                }
            }
        }
        outMin = DecodeHeight(static_cast<f32>(lo));
        outMax = DecodeHeight(static_cast<f32>(hi));
    }

    bool RayBoxSlabs(core::Float3 origin, core::Float3 direction, core::Float3 boxMin, core::Float3 boxMax, f32& tNear,
                     f32& tFar)
    {
        // Starting at 0 keeps the interval in front of the origin: an origin inside the box gives
        // tNear 0, and a box behind it makes tFar negative and fails the test below.
        tNear = 0.0f;
        tFar = FLT_MAX;
        const f32 o[3] = {origin.x, origin.y, origin.z};
        const f32 d[3] = {direction.x, direction.y, direction.z};
        const f32 lo[3] = {boxMin.x, boxMin.y, boxMin.z};
        const f32 hi[3] = {boxMax.x, boxMax.y, boxMax.z};
        for (int axis = 0; axis < 3; ++axis)
        {
            // A ray almost parallel to this pair of faces would divide by nearly zero. It can only
            // hit if its origin already lies between them, and then the axis does not limit the
            // interval.
            if (std::fabs(d[axis]) < 1e-8f)
            {
                if (o[axis] < lo[axis] || o[axis] > hi[axis])
                    return false;
                continue;
            }
            f32 t1 = (lo[axis] - o[axis]) / d[axis];
            f32 t2 = (hi[axis] - o[axis]) / d[axis];
            if (t1 > t2)
            {
                f32 swap = t1;
                t1 = t2;
                t2 = swap;
            }
            tNear = t1 > tNear ? t1 : tNear;
            tFar = t2 < tFar ? t2 : tFar;
            if (tNear > tFar)
                return false;
        }
        return true;
    }

    bool Heightfield::IsHoleCellAt(core::Float3 point) const
    {
        if (m_holeCount == 0)
            return false;
        i32 ix = 0;
        i32 iz = 0;
        CellAt(point.x, point.z, ix, iz);
        return IsHoleCell(ix, iz);
    }

    bool Heightfield::Raycast(core::Float3 origin, core::Float3 direction, f32& distance) const
    {
        return RaycastImpl(origin, direction, true, distance);
    }

    bool Heightfield::RaycastIgnoringHoles(core::Float3 origin, core::Float3 direction, f32& distance) const
    {
        return RaycastImpl(origin, direction, false, distance);
    }

    u64 Heightfield::LastMarchSteps() { return t_lastMarchSteps; }

    bool Heightfield::RaycastImpl(core::Float3 origin, core::Float3 d, bool honourHoles, f32& distance) const
    {
        // Reset before the early exits, so a ray refused at once reports 0 steps.
        t_lastMarchSteps = 0;
        if (IsEmpty() || m_size < 2 || !Finite3(origin) || !Finite3(d))
            return false;
        // A direction that normalises to zero never moves the ray point: no hit, at once.
        f32 lengthSquared = core::Float3::LengthSquared(d);
        if (!(lengthSquared > 1e-12f))
            return false;
        f32 length = std::sqrt(lengthSquared);
        d = core::Float3{d.x / length, d.y / length, d.z / length};
        core::Float3 boxMin{-m_worldSize.x * 0.5f, m_minY, -m_worldSize.y * 0.5f};
        core::Float3 boxMax{m_worldSize.x * 0.5f, m_maxY, m_worldSize.y * 0.5f};
        f32 tNear = 0.0f;
        f32 tFar = 0.0f;
        if (!RayBoxSlabs(origin, d, boxMin, boxMax, tNear, tFar))
            return false;
        // Half a cell along x, stretched so that the larger of horizontal and vertical travel
        // equals that amount per step. With cells of 2 and a ray 45 degrees down, the base step 1
        // becomes about 1.41.
        f32 step = (m_worldSize.x / static_cast<f32>(m_size - 1)) * 0.5f;
        f32 horizontal = std::sqrt(d.x * d.x + d.z * d.z);
        f32 m = horizontal > std::fabs(d.y) ? horizontal : std::fabs(d.y);
        if (m > 1e-6f)
            step = step / m;
        if (!(step > 0.0f) || !std::isfinite(step))
            return false;
        // The in-box segment is no longer than the box's diagonal, so the march needs at most
        // ceil(diagonal / step) + 2 steps; the cap keeps degenerate proportions bounded.
        f64 wx = m_worldSize.x;
        f64 wy = static_cast<f64>(m_maxY) - static_cast<f64>(m_minY);
        f64 wz = m_worldSize.y;
        f64 steps = std::ceil(std::sqrt(wx * wx + wy * wy + wz * wz) / static_cast<f64>(step)) + 2.0;
        // The negated comparison sends NaN and huge counts to the cap before they could reach the
        // integer conversion.
        u64 maxSteps = !(steps < static_cast<f64>(kMaxMarchSteps)) ? kMaxMarchSteps : static_cast<u64>(steps);

        auto f = [&](f32 t) {
            return (origin.y + t * d.y) - SampleHeight(origin.x + t * d.x, origin.z + t * d.z);
        };
        auto pointAt = [&](f32 t) { return core::Float3{origin.x + t * d.x, origin.y + t * d.y, origin.z + t * d.z}; };

        // f is the ray's height above the surface. A ray that enters at or below it hits right
        // there, unless holes count and it enters through one.
        f32 fPrev = f(tNear);
        if (fPrev <= 0.0f && (!honourHoles || !IsHoleCellAt(pointAt(tNear))))
        {
            distance = tNear;
            return true;
        }
        f32 tPrev = tNear;
        f32 next = tNear + step;
        // One extra step lets the last, shortened step be sampled at tFar: from 0 with step 1 and
        // tFar 2.5, the samples are at 1, 2 and 2.5.
        f32 limit = tFar + step;
        u64 taken = 0;
        while (next <= limit && taken < maxSteps)
        {
            ++taken;
            t_lastMarchSteps = taken;
            f32 tCur = next < tFar ? next : tFar;
            f32 fCur = f(tCur);
            // Only a passage from above to below counts, so a ray coming up from underneath does
            // not hit the underside.
            if (fPrev > 0.0f && fCur <= 0.0f)
            {
                f32 lo = tPrev;
                f32 hi = tCur;
                // lo stays above the surface and hi at or below it; twelve halvings shrink the
                // interval to 1/4096 of the step.
                for (int i = 0; i < 12; ++i)
                {
                    f32 mid = (lo + hi) * 0.5f;
                    if (f(mid) > 0.0f)
                        lo = mid;
                    else
                        hi = mid;
                }
                f32 candidate = (lo + hi) * 0.5f;
                // A crossing in a hole is skipped and the march goes on below the surface, so the
                // ray must rise above it again before it can hit.
                if (!honourHoles || !IsHoleCellAt(pointAt(candidate)))
                {
                    distance = candidate;
                    return true;
                }
            }
            if (tCur >= tFar)
                return false;
            // A step too small to move t (far from the origin) would never end the march.
            if (next + step == next)
                return false;
            next = next + step;
            fPrev = fCur;
            tPrev = tCur;
        }
        return false;
    }

    // Accepts 65, 129, 193 and so on: whole chunks of 64 quads plus the closing sample.
    bool IsValidHeightfieldSize(i32 size) { return size >= 65 && (size - 1) % 64 == 0; }
} // namespace terrain
