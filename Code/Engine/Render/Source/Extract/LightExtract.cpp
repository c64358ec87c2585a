/*
 * Turns a scene's light components into light records and shadow requests for the frame, and works
 * out on the CPU how much light reaches a point. ExtractLights builds one record per active,
 * enabled light, ranks the point and spot lights that cast shadows, hands out shadow slots within
 * a budget and only then adds the records to the frame, because the slot is written into them
 * late. LightAt sums ambient light and each light's share through AccumulateLight, with ray casts
 * for shadows.
 */
#include "Render/Extract/LightExtract.h"

#include "Physics/PhysicsQueries.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Extract/MeshExtract.h"
#include "Scene/Scene.h"

#include <cmath>

namespace render
{
    namespace
    {
        constexpr u32 kInsertionLimit = 32;

        // Lights whose range reaches the camera have beyondRange 0 and come first, nearest first;
        // the rest follow by how far the camera lies outside their range.
        bool Before(const ShadowCandidate& a, const ShadowCandidate& b)
        {
            if (a.beyondRange < b.beyondRange)
                return true;
            return a.beyondRange == b.beyondRange && a.distance < b.distance;
        }

        // Moves indices, not candidates. An index shifts left only past a strictly worse one, so
        // ties keep their order.
        void InsertionSort(u32* indices, u32 count, const ShadowCandidate* c)
        {
            for (u32 i = 1; i < count; ++i)
            {
                u32 value = indices[i];
                u32 j = i;
                while (j > 0 && Before(c[value], c[indices[j - 1]]))
                {
                    indices[j] = indices[j - 1];
                    --j;
                }
                indices[j] = value;
            }
        }

        f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
    } // namespace

    LightRecord MakeLightRecord(const LightComponent& light, const core::Float4x4& world)
    {
        LightRecord r;
        r.position = core::Float3(world(3, 0), world(3, 1), world(3, 2));
        r.range = light.range;
        core::Float4 color = LinearColor(light.color);
        r.color = core::Float3(color.x, color.y, color.z);
        r.intensity = light.intensity;
        // The light shines along its local negative z axis; normalising removes the entity's
        // scale.
        r.direction = core::Float3::Normalized(core::Float3(-world(2, 0), -world(2, 1), -world(2, 2)));
        r.type = static_cast<f32>(static_cast<u32>(light.type));
        r.cosInner = std::cos(light.innerAngle);
        r.cosOuter = std::cos(light.outerAngle);
        // Minus one marks a light without a shadow slot; ExtractLights overwrites it for the
        // lights it selects.
        r.shadowSlot = -1.0f;
        r.shadowStrength = light.shadowStrength;
        return r;
    }

    // Stable merge sort, bottom up: runs of 32 are insertion-sorted, then merged in doubling
    // widths. For 100 indices the runs start at 0, 32, 64 and 96; width 32 merges them in pairs,
    // width 64 joins the two results, and 128 ends the loop. A run without a partner is just
    // copied.
    void SortShadowCandidates(core::Array<u32>& indices, core::Span<const ShadowCandidate> candidates)
    {
        u32 n = static_cast<u32>(indices.Size());
        const ShadowCandidate* c = candidates.Data();
        if (n <= kInsertionLimit)
        {
            InsertionSort(indices.Data(), n, c);
            return;
        }
        for (u32 start = 0; start < n; start += kInsertionLimit)
            InsertionSort(indices.Data() + start, n - start < kInsertionLimit ? n - start : kInsertionLimit, c);
        core::Array<u32> scratch(core::DefaultAllocator());
        scratch.Resize(n);
        for (u32 width = kInsertionLimit; width < n; width *= 2)
        {
            for (u32 left = 0; left < n; left += 2 * width)
            {
                u32 middle = left + width < n ? left + width : n;
                u32 right = left + 2 * width < n ? left + 2 * width : n;
                u32 i = left, j = middle, out = left;
                while (i < middle && j < right)
                    scratch[out++] = Before(c[indices[j]], c[indices[i]]) ? indices[j++] : indices[i++];
                while (i < middle)
                    scratch[out++] = indices[i++];
                while (j < right)
                    scratch[out++] = indices[j++];
            }
            for (u32 k = 0; k < n; ++k)
                indices[k] = scratch[k];
        }
    }

    void ExtractLights(scene::Scene* scene, ExtractFrame& frame)
    {
        LightStorage* storage = scene != nullptr ? scene->GetSystem<LightStorage>() : nullptr;
        if (storage == nullptr)
            return;
        core::Array<LightRecord> records(core::DefaultAllocator());
        core::Array<ShadowCandidate> candidates(core::DefaultAllocator());
        bool sunTaken = false;
        storage->ForEach([&](LightComponent& light, scene::EntityHandle entity) {
            if (!scene->IsActive(entity) || !light.enabled)
                return;
            LightRecord r = MakeLightRecord(light, scene->GetWorldMatrix(entity));
            // Only the first shadow-casting directional light in storage order becomes the sun;
            // later ones are recorded as lights but request no shadow.
            if (!sunTaken && light.castsShadows && light.type == LightType::Directional)
            {
                sunTaken = true;
                SunShadow sun;
                sun.sunDirection = r.direction;
                sun.hasSun = true;
                sun.sunNormalBias = light.shadowNormalBias;
                sun.sunDepthBias = light.shadowDepthBiasScale * 0.0009f;
                sun.sunShadowStrength = light.shadowStrength;
                frame.SetSunShadow(sun);
            }
            if (light.castsShadows && (light.type == LightType::Point || light.type == LightType::Spot))
            {
                ShadowCandidate candidate;
                // The index this light's record gets when it is pushed at the end of this call, so
                // nothing may be pushed to records in between.
                candidate.light = static_cast<u32>(records.Size());
                candidate.type = static_cast<u32>(light.type);
                candidate.position = r.position;
                candidate.direction = r.direction;
                candidate.range = light.range;
                candidate.outerAngle = light.outerAngle;
                candidate.isStatic = light.shadowUpdate == ShadowUpdateMode::Static;
                candidate.normalBias = light.shadowNormalBias;
                candidate.depthBias = light.shadowDepthBiasScale * 0.0015f;
                candidate.slots = light.type == LightType::Point ? 6 : 1;
                // With range 10, a camera 25 away gives a beyondRange of 15 and one 8 away gives
                // 0. Without a valid camera position both sort keys stay as the candidate was
                // constructed.
                if (frame.CameraPositionValid())
                {
                    candidate.distance = core::Float3::Distance(frame.CameraPosition(), r.position);
                    f32 beyond = candidate.distance - light.range;
                    candidate.beyondRange = beyond > 0.0f ? beyond : 0.0f;
                }
                candidates.PushBack(candidate);
            }
            records.PushBack(r);
        });

        core::Array<u32> order(core::DefaultAllocator());
        order.Resize(candidates.Size());
        for (u32 i = 0; i < order.Size(); ++i)
            order[i] = i;
        SortShadowCandidates(order, candidates.AsSpan());
        u32 used[2] = {0, 0}; // realtime, static
        for (u32 index : order)
        {
            ShadowCandidate& c = candidates[index];
            u32& counter = used[c.isStatic ? 1 : 0];
            // Realtime and static lights have separate budgets. A light that does not fit is
            // passed over without ending the loop: with 3 slots left a point light, needing 6, is
            // refused, yet a later spot light still gets one.
            if (counter + c.slots <= kShadowSlotsPerClass)
            {
                counter += c.slots;
                c.selected = true;
            }
        }
        // Slots are numbered in storage order, not by rank, and across both classes together. A
        // selected point light followed by a selected spot light get slots 0 and 6.
        u32 slot = 0;
        for (const ShadowCandidate& c : candidates)
        {
            if (!c.selected)
                continue;
            records[c.light].shadowSlot = static_cast<f32>(slot);
            ShadowRequest request;
            request.type = c.type;
            request.position = c.position;
            request.direction = c.direction;
            request.range = c.range;
            request.outerAngle = c.outerAngle;
            request.isStatic = c.isStatic;
            request.normalBias = c.normalBias;
            request.depthBias = c.depthBias;
            frame.AddShadowRequest(request);
            slot += c.slots;
        }
        for (const LightRecord& r : records)
            frame.AddLight(r);
    }

    // Adds one light's share at the point to sum, or leaves sum alone when the light is off, out
    // of reach or facing away. The scene must not be null; queries may be, and then nothing is
    // shadowed.
    void AccumulateLight(const scene::Scene* scene, const LightComponent& light, scene::EntityHandle entity,
                         const core::Float3& point, physics::PhysicsQueries* queries, u32 groupMask, core::Float3& sum)
    {
        if (!scene->IsActive(entity) || !light.enabled)
            return;
        LightRecord L = MakeLightRecord(light, scene->GetWorldMatrix(entity));
        core::Float3 d = core::Float3::Sub(L.position, point);
        f32 dist = core::Float3::Length(d);
        f32 a = 1.0f;
        core::Float3 toLight = core::Float3::Div(d, dist > 1e-4f ? dist : 1e-4f);
        if (L.type >= 0.5f)
        {
            if (light.range > 0.0f)
            {
                f32 x = dist / light.range;
                // The window falls to 0 at the range and scales an inverse-square term: range 10
                // and distance 5 give x 0.5, f 0.9375 and a of about 0.035. A range of 0 or less
                // skips this, so distance then has no effect.
                f32 f = Clamp01(1.0f - x * x * x * x);
                a = f * f / (dist * dist + 1e-4f);
            }
            if (L.type > 1.5f)
            {
                f32 cosAngle = -core::Float3::Dot(toLight, L.direction);
                // Fades from 0 at the outer angle to about 1 at the inner one; the small term
                // avoids a zero divisor when both are equal.
                a *= Clamp01((cosAngle - L.cosOuter) / (L.cosInner - L.cosOuter + 1e-4f));
            }
        }
        // Written as a negation so that a NaN returns here too, before a ray is spent.
        if (!(a > 0.0f))
            return;
        f32 v = 1.0f;
        if (light.castsShadows && queries != nullptr)
        {
            core::Float3 direction = L.type < 0.5f ? core::Float3::Neg(L.direction) : toLight;
            // Rays to point and spot lights stop 0.05 short, so a surface right at the light does
            // not shadow it; a point closer than that counts as unshadowed.
            f32 length = L.type < 0.5f ? 1000.0f : dist - 0.05f;
            physics::RayHit hit;
            if (length > 0.0f && queries->RayCast(point, direction, length, groupMask, hit))
                v = 1.0f - light.shadowStrength;
        }
        f32 scale = a * light.intensity * v;
        sum = core::Float3::Add(sum, core::Float3::Mul(L.color, scale));
    }

    // Ambient is assigned to sum, so it has to come before the lights, which add to it. Without
    // light storage the result is ambient alone.
    core::Float3 LightAt(scene::Scene* scene, const core::Float3& point, u32 groupMask)
    {
        core::Float3 sum;
        if (scene == nullptr)
            return sum;
        if (EnvironmentSystem* environment = scene->GetSystem<EnvironmentSystem>())
        {
            const EnvironmentSettings& s = environment->EffectiveSettings();
            core::Float4 ambient = LinearColor(s.ambientColor);
            sum = core::Float3::Mul(core::Float3(ambient.x, ambient.y, ambient.z), s.ambientIntensity);
        }
        LightStorage* storage = scene->GetSystem<LightStorage>();
        if (storage == nullptr)
            return sum;
        physics::PhysicsQueries* queries = nullptr;
        for (scene::SceneSystem* system : scene->Systems())
        {
            queries = system->AsPhysicsQueries();
            if (queries != nullptr)
                break;
        }
        storage->ForEach([&](LightComponent& light, scene::EntityHandle entity) {
            AccumulateLight(scene, light, entity, point, queries, groupMask, sum);
        });
        return sum;
    }
} // namespace render
