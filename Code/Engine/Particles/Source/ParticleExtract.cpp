/*
 * Turns the particles of visible, active components into render records for one frame. Extract
 * resets the pools, stores each entity's world matrix in m_entityMatrix and sends every system
 * down the billboard, light, mesh or trail path. Apart from lights, which go to the frame by
 * value, a path fills arrays taken from the pools and adds a record that points into them, so
 * those arrays must stay untouched until the frame has been drawn. WorldPosition and Sort read
 * m_entityMatrix and m_cameraPosition, so both must be set before a path runs.
 */
#include "Particles/ParticleExtract.h"

#include "Assets/Texture.h"
#include "Core/Math/Math.h"
#include "Core/Math/Quaternion.h"
#include "Core/Profiler/Profiler.h"
#include "Particles/ParticleEffectComponent.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Extract/MeshExtract.h"
#include "Scene/Scene.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace particles
{
    namespace
    {
        constexpr f32 kDefaultSize = 0.1f;
        constexpr f32 kStretch = 0.1f;
        // The box starts inverted, with min far above max, so the first Grow replaces both
        // corners. Until then Center and Radius mean nothing; the callers below read them after at
        // least one point has gone in.
        constexpr f32 kBoxStart = 1e30f;

        // An axis-aligned box grown point by point, and the sphere around it.
        struct BoundsBox
        {
            Float3 min{kBoxStart, kBoxStart, kBoxStart};
            Float3 max{-kBoxStart, -kBoxStart, -kBoxStart};

            // A NaN coordinate fails both comparisons and leaves that axis of the box as it was.
            void Grow(Float3 p)
            {
                min = Float3(p.x < min.x ? p.x : min.x, p.y < min.y ? p.y : min.y, p.z < min.z ? p.z : min.z);
                max = Float3(p.x > max.x ? p.x : max.x, p.y > max.y ? p.y : max.y, p.z > max.z ? p.z : max.z);
            }
            Float3 Center() const { return Float3::Mul(Float3::Add(min, max), 0.5f); }
            // Half the diagonal, so the sphere encloses the whole box. A box from (0,0,0) to
            // (2,2,1) has its centre at (1,1,0.5) and a radius of sqrt(1 + 1 + 0.25) = 1.5.
            f32 Radius() const { return Float3::Length(Float3::Sub(max, Center())); }
        };

        // Alpha is coverage rather than a colour on the sRGB curve, so w passes through unchanged.
        Float4 LinearColor(Float4 c) { return Float4(SrgbToLinear(c.x), SrgbToLinear(c.y), SrgbToLinear(c.z), c.w); }

        // Uses the upper 3x3 part of the matrix with v as a row vector. Elements 12 to 14, the
        // translation, are left out because moving an entity must not alter a direction or
        // velocity; any scale in the matrix does still apply.
        Float3 RotateByMatrix(const core::Float4x4& m, Float3 v)
        {
            return Float3(v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
                          v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]);
        }

        Float3 NormalizedOrZero(Float3 v)
        {
            f32 lengthSquared = Float3::LengthSquared(v);
            // The test is negated so that a NaN length, which compares false with everything, also
            // takes the early return instead of reaching the division.
            if (!(lengthSquared > 1e-12f))
                return Float3();
            return Float3::Div(v, std::sqrt(lengthSquared));
        }

        // Builds T in memory owned by the frame, so callers do not delete it and no destructor is
        // run here. Returns null when the frame has no memory to give, and callers then leave
        // without adding an item. The alignment request is capped at 16 bytes, which T must be
        // able to live with.
        template <class T>
        T* NewRecord(render::ExtractFrame& frame)
        {
            void* memory = frame.Allocate(sizeof(T), alignof(T) < 16 ? alignof(T) : 16);
            if (memory == nullptr)
                return nullptr;
            return new (memory) T();
        }

        void SetTrailVertex(TrailVertex& v, Float3 p, f32 side, Float4 color)
        {
            v.position[0] = p.x;
            v.position[1] = p.y;
            v.position[2] = p.z;
            // u is fixed at the middle of the texture, so only v varies, running across the ribbon
            // from 0 on one edge to 1 on the other.
            v.uv[0] = 0.5f;
            v.uv[1] = side;
            v.color[0] = color.x;
            v.color[1] = color.y;
            v.color[2] = color.z;
            v.color[3] = color.w;
        }
    } // namespace

    // The standard sRGB decoding curve: a straight line near black and a power above it. An input
    // of 0.5 gives (0.555 / 1.055)^2.4, about 0.214. Negative input takes the linear branch, so
    // pow does not see a negative base.
    f32 SrgbToLinear(f32 value)
    {
        if (value <= 0.04045f)
            return value / 12.92f;
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    }

    // Reorders indices so that the keys they refer to run from largest to smallest; the keys
    // themselves stay in place. Short runs are sorted by insertion and then merged in passes of
    // doubling width. Equal keys keep their incoming order, which stops particles at the same
    // distance from swapping places between frames. Every entry of indices must be a valid
    // position in keys.
    void SortFarthestFirst(const f32* keys, i32* indices, i32 count, core::Array<i32>& scratch)
    {
        if (count < 2)
            return;
        for (i32 start = 0; start < count; start += kSortRun)
        {
            i32 end = start + kSortRun < count ? start + kSortRun : count;
            for (i32 i = start + 1; i < end; ++i)
            {
                i32 moving = indices[i];
                f32 key = keys[moving];
                i32 j = i;
                // The strict comparison lets an equal key stop the shift, which keeps the
                // insertion step stable.
                while (j > start && keys[indices[j - 1]] < key)
                {
                    indices[j] = indices[j - 1];
                    --j;
                }
                indices[j] = moving;
            }
        }
        // A single run is already in order, so small systems do not touch the scratch array.
        if (count <= kSortRun)
            return;
        scratch.Resize(static_cast<usize>(count));
        i32* from = indices;
        i32* to = scratch.Data();
        // Each pass merges neighbouring runs from one buffer into the other. With W for kSortRun
        // and 2.5W items, the first pass merges the first two runs and copies the lone half run,
        // because middle and high both clamp to count. The second pass merges the 2W run with that
        // remainder.
        for (i32 width = kSortRun; width < count; width *= 2)
        {
            for (i32 low = 0; low < count; low += 2 * width)
            {
                i32 middle = low + width < count ? low + width : count;
                i32 high = middle + width < count ? middle + width : count;
                i32 left = low, right = middle, out = low;
                // The right run wins only when its key is strictly greater, so ties are taken from
                // the left run and the merge stays stable.
                while (left < middle && right < high)
                    to[out++] = keys[from[right]] > keys[from[left]] ? from[right++] : from[left++];
                while (left < middle)
                    to[out++] = from[left++];
                while (right < high)
                    to[out++] = from[right++];
            }
            i32* swap = from;
            from = to;
            to = swap;
        }
        // The buffers swap roles after each pass, so after an odd number of passes the result lies
        // in scratch and has to be copied back to the caller's array.
        if (from != indices)
            for (i32 i = 0; i < count; ++i)
                indices[i] = from[i];
    }

    // Particles simulated in local space are stored relative to the entity and need its matrix,
    // translation included. Those of other spaces are returned as they are. The matrix is the one
    // Extract stored last, so the system must belong to that entity.
    Float3 ParticleEffectStorage::WorldPosition(const ParticleSystem& system, Float3 p) const
    {
        if (system.simulationSpace != ParticleSpace::Local)
            return p;
        const f32* m = m_entityMatrix.m;
        return Float3(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                      p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
    }

    // Gives the margin by which bounds built from particle centres are widened. It takes the
    // larger side of each size and keeps the maximum. Without a size stream it returns 0.5, which
    // is more than kDefaultSize, and with no particles it returns 0.
    f32 ParticleEffectStorage::MaxParticleSize(ParticleSystem& system)
    {
        ParticleStorage& particles = system.Particles();
        Float2ParticleStream* sizes = particles.Sizes();
        if (sizes == nullptr)
            return 0.5f;
        f32 largest = 0.0f;
        for (i32 i = 0, n = particles.Count(); i < n; ++i)
        {
            core::Float2 s = (*sizes)[i];
            f32 m = s.x > s.y ? s.x : s.y;
            largest = m > largest ? m : largest;
        }
        return largest;
    }

    // Returns the particle indices ordered from farthest to nearest, or null without positions.
    // The result lives in m_sortIndices, which is shared by all systems, so it holds until the
    // next call and must be used up before another system is sorted.
    const i32* ParticleEffectStorage::Sort(ParticleSystem& system)
    {
        core::ProfileScope scope("Particles.Sort");
        ParticleStorage& particles = system.Particles();
        Float3ParticleStream* positions = particles.Positions();
        if (positions == nullptr)
            return nullptr;
        i32 n = particles.Count();
        m_sortIndices.Resize(static_cast<usize>(n));
        m_sortKeys.Resize(static_cast<usize>(n));
        for (i32 i = 0; i < n; ++i)
        {
            m_sortIndices[static_cast<usize>(i)] = i;
            Float3 d = Float3::Sub(WorldPosition(system, (*positions)[i]), m_cameraPosition);
            // Squared distance gives the same order as distance and saves a square root per
            // particle.
            m_sortKeys[static_cast<usize>(i)] = Float3::LengthSquared(d);
        }
        SortFarthestFirst(m_sortKeys.Data(), m_sortIndices.Data(), n, m_sortScratch);
        return m_sortIndices.Data();
    }

    // Looks for the texture of the system in the component's effective resource. A missing
    // resource, an empty handle or an instance that is not a Texture each fall through to the
    // component's fallback, which is kept as an integer and cast back to a view pointer.
    rhi::TextureView* ParticleEffectStorage::SystemTexture(const ParticleEffectComponent& component, i32 index)
    {
        if (ParticleEffectResource* resource = EffectiveResource(component))
        {
            core::Ref<resource::ResourceHandle> handle = resource->TextureOf(index);
            if (handle)
                if (assets::Texture* texture = core::Cast<assets::Texture>(handle->Instance()))
                    return texture->View();
        }
        return reinterpret_cast<rhi::TextureView*>(static_cast<uintptr_t>(component.m_fallbackTexture));
    }

    void ParticleEffectStorage::Extract(render::ExtractFrame& frame)
    {
        core::ProfileScope scope("Particles.Extract");
        // Records from the previous call point into these pools, so they must be finished with by
        // now. All resets come before the first Take of this frame.
        m_instancePool.Reset();
        m_trailPool.Reset();
        m_matrixPool.Reset();
        m_colorPool.Reset();
        ForEach([this, &frame](ParticleEffectComponent& c, scene::EntityHandle entity) {
            if (!c.visible || !c.m_player || c.m_player->effect == nullptr)
                return;
            if (m_scene != nullptr && !m_scene->IsActive(entity))
                return;
            // The matrix has to be in place before any system of this component is extracted.
            // Without a scene the identity is used, so local positions count as world positions.
            m_entityMatrix = m_scene != nullptr ? m_scene->GetWorldMatrix(entity) : core::Float4x4::Identity();
            ParticleEffect& effect = *c.m_player->effect;
            for (i32 i = 0, count = effect.SystemCount(); i < count; ++i)
            {
                ParticleSystem* system = effect.System(i);
                if (system == nullptr)
                    continue;
                switch (system->renderMode)
                {
                case ParticleRenderMode::Mesh:
                    ExtractMeshes(frame, c, entity, i, *system);
                    break;
                case ParticleRenderMode::Trail:
                    ExtractTrails(frame, c, i, *system);
                    break;
                default:
                    // Mesh and trail systems skip this test because their own methods return when
                    // the count is zero.
                    if (system->Particles().Count() == 0)
                        break;
                    // A Light system gives off lights and is drawn as billboards too, so this
                    // branch carries on to the call below.
                    if (system->renderMode == ParticleRenderMode::Light)
                        ExtractLights(frame, c, *system);
                    ExtractBillboards(frame, c, i, *system);
                    break;
                }
            }
        });
    }

    void ParticleEffectStorage::ExtractBillboards(render::ExtractFrame& frame, ParticleEffectComponent& component, i32 index,
                                                  ParticleSystem& system)
    {
        // Without a particle renderer the records would reach whichever renderer has the id.
        if (m_particleRendererId == kNoParticleRenderer)
            return;
        ParticleStorage& particles = system.Particles();
        i32 n = particles.Count();
        Float3ParticleStream* positions = particles.Positions();
        if (n <= 0 || positions == nullptr)
            return;
        // The record keeps a bare pointer to this data after the method has returned, so the array
        // comes from the pool rather than the stack. It gets its full size up front, and the loop
        // fills every element.
        core::Array<ParticleInstance>& instances = m_instancePool.Take();
        instances.Resize(static_cast<usize>(n));

        // Alpha blending depends on draw order, so the cost of sorting is paid just for that mode.
        // A null order means storage order.
        const i32* order = nullptr;
        if (system.sortParticles && system.blendMode == ParticleBlendMode::Alpha)
            order = Sort(system);

        Float2ParticleStream* sizes = particles.Sizes();
        FloatParticleStream* rotations = particles.Rotations();
        Float4ParticleStream* colors = particles.Colors();
        FloatParticleStream* ages = particles.Ages();
        FloatParticleStream* lifetimes = particles.Lifetimes();
        Float3ParticleStream* velocities = particles.Velocities();
        const ParticleRenderMode mode = system.renderMode;
        // Stretched billboards and Light systems fall into the last case and get 0.
        const f32 facing = mode == ParticleRenderMode::HorizontalBillboard ? 2.0f
                           : mode == ParticleRenderMode::VerticalBillboard ? 1.0f
                                                                           : 0.0f;
        const bool stretched = mode == ParticleRenderMode::StretchedBillboard;
        const f32 soft = system.softParticles ? system.softDistance : 0.0f;
        const FlipbookSettings& flipbook = system.flipbook;
        // A sheet with a single frame is treated as a still image. The product is taken in 64 bits
        // so that large column and row counts cannot overflow.
        const bool animated = flipbook.enabled && static_cast<i64>(flipbook.columns) * static_cast<i64>(flipbook.rows) > 1;
        const bool local = system.simulationSpace == ParticleSpace::Local;

        BoundsBox box;
        for (i32 j = 0; j < n; ++j)
        {
            // j is the slot in draw order and p the particle that fills it. Every stream must be
            // read with p, or attributes of different particles would mix once sorting is on.
            i32 p = order != nullptr ? order[j] : j;
            ParticleInstance& out = instances[static_cast<usize>(j)];
            Float3 world = WorldPosition(system, (*positions)[p]);
            box.Grow(world);
            out.position[0] = world.x;
            out.position[1] = world.y;
            out.position[2] = world.z;
            core::Float2 size = sizes != nullptr ? (*sizes)[p] : core::Float2(kDefaultSize, kDefaultSize);
            out.size[0] = size.x;
            out.size[1] = size.y;
            out.rotation = rotations != nullptr ? (*rotations)[p] : 0.0f;
            out.facing = facing;
            out.softDistance = soft;
            Float4 color = colors != nullptr ? LinearColor((*colors)[p]) : Float4(1, 1, 1, 1);
            out.color[0] = color.x;
            out.color[1] = color.y;
            out.color[2] = color.z;
            out.color[3] = color.w;
            Float4 rect(0, 0, 1, 1);
            if (animated)
            {
                f32 age = ages != nullptr ? (*ages)[p] : 0.0f;
                f32 normalized = 0.0f;
                // An age of 1.5 with a lifetime of 2 gives 0.75. A missing stream or a lifetime of
                // zero leaves 0, which avoids a division by zero.
                if (ages != nullptr && lifetimes != nullptr && (*lifetimes)[p] > 0.0f)
                    normalized = age / (*lifetimes)[p];
                rect = flipbook.FrameRect(normalized, age);
            }
            out.frame[0] = rect.x;
            out.frame[1] = rect.y;
            out.frame[2] = rect.z;
            out.frame[3] = rect.w;
            Float3 velocity;
            // Local velocities are turned into world space to match the world positions written
            // above. Other modes keep the default velocity and a stretch of 0.
            if (stretched && velocities != nullptr)
                velocity = local ? RotateByMatrix(m_entityMatrix, (*velocities)[p]) : (*velocities)[p];
            out.velocity[0] = velocity.x;
            out.velocity[1] = velocity.y;
            out.velocity[2] = velocity.z;
            out.stretch = stretched ? kStretch : 0.0f;
        }

        // If this fails, the filled instances are simply not referenced this frame.
        ParticleDrawRecord* record = NewRecord<ParticleDrawRecord>(frame);
        if (record == nullptr)
            return;
        record->phase = 2;
        record->rendererId = m_particleRendererId;
        record->kind = ParticleRecordKind::Billboards;
        record->data = instances.Data();
        record->count = static_cast<u32>(n);
        record->texture = SystemTexture(component, index);
        record->blendMode = static_cast<u8>(system.blendMode);
        record->boundsCenter = box.Center();
        // The box was grown from centres alone, so the largest size is added to make room for the
        // sprites around them. A box radius of 1.5 with a largest size of 0.4 gives 1.9.
        record->boundsRadius = box.Radius() + MaxParticleSize(system);
        // The frame handles the record through a RenderItem pointer, so ParticleDrawRecord must
        // begin with the same layout as RenderItem.
        frame.AddItem(reinterpret_cast<render::RenderItem*>(record));
    }

    void ParticleEffectStorage::ExtractLights(render::ExtractFrame& frame, const ParticleEffectComponent& component,
                                              ParticleSystem& system)
    {
        ParticleStorage& particles = system.Particles();
        i32 n = particles.Count();
        Float3ParticleStream* positions = particles.Positions();
        if (n <= 0 || positions == nullptr)
            return;
        Float4ParticleStream* colors = particles.Colors();
        // Caps the number of lights and spreads them over the particles by an even stride. With a
        // cap of 8 and 20 particles the stride is 20 / 8 = 2, so particles 0, 2, 4 up to 14 get a
        // light. The division rounds down, so the last few particles may be passed over.
        i32 m = n < kMaxLightsPerSystem ? n : kMaxLightsPerSystem;
        i32 stride = n / m > 1 ? n / m : 1;
        for (i32 k = 0; k < m && static_cast<i64>(k) * stride < n; ++k)
        {
            i32 p = k * stride;
            render::LightRecord light;
            light.position = WorldPosition(system, (*positions)[p]);
            light.range = component.lightRange;
            Float4 color = colors != nullptr ? LinearColor((*colors)[p]) : Float4(1, 1, 1, 1);
            light.color = Float3(color.x, color.y, color.z);
            // Alpha scales the intensity, so a particle that fades out dims its light as well.
            light.intensity = color.w * component.lightIntensity;
            light.direction = Float3(0.0f, -1.0f, 0.0f);
            light.type = 1.0f;
            light.cosInner = 1.0f;
            light.cosOuter = 1.0f;
            light.shadowSlot = -1.0f;
            light.shadowStrength = 1.0f;
            frame.AddLight(light);
        }
    }

    void ParticleEffectStorage::ExtractMeshes(render::ExtractFrame& frame, ParticleEffectComponent& component,
                                              scene::EntityHandle entity, i32 index, ParticleSystem& system)
    {
        if (m_meshRendererId == kNoParticleRenderer)
            return;
        ParticleStorage& particles = system.Particles();
        i32 n = particles.Count();
        Float3ParticleStream* positions = particles.Positions();
        if (n <= 0 || positions == nullptr)
            return;

        // Mesh and scale are chosen as a pair. A mesh set on the component goes with the
        // component's scale; otherwise the bound effect supplies the mesh for this system index
        // and the system supplies the scale.
        const assets::StaticMesh* mesh = component.mesh.Get();
        f32 meshScale = component.meshScale;
        ParticleEffectResource* bound = component.m_boundEffect.Get();
        if (mesh == nullptr)
        {
            meshScale = system.meshScale;
            if (bound != nullptr)
            {
                core::Ref<resource::ResourceHandle> handle = bound->MeshOf(index);
                if (handle)
                    mesh = core::Cast<assets::StaticMesh>(handle->Instance());
            }
        }
        if (mesh == nullptr)
            return;

        const materials::Material* material = component.material.Get();
        // A material set on the component covers the entire mesh, and the list then stays empty.
        // Otherwise the materials come from the bound effect.
        const materials::Material* const* materialList = nullptr;
        u32 materialCount = 0;
        if (material == nullptr)
        {
            if (component.m_materialCache.Size() <= static_cast<usize>(index))
                component.m_materialCache.Resize(static_cast<usize>(index) + 1);
            // The references are kept on the component because the render item stores raw
            // pointers. They hold the materials until this system index is extracted again and the
            // entry is cleared.
            core::Array<core::Ref<materials::Material>>& cache = component.m_materialCache[static_cast<usize>(index)];
            cache.Clear();
            // A handle that is empty or not a material still adds a null entry, so the later
            // materials keep their slot numbers.
            if (bound != nullptr)
                for (const core::Ref<resource::ResourceHandle>& handle : bound->MaterialsOf(index))
                    cache.PushBack(core::Ref<materials::Material>(
                        handle ? core::Cast<materials::Material>(handle->Instance()) : nullptr));
            if (!cache.IsEmpty())
                material = cache[0].Get();
            // A single material is already passed through item->material, so the list is filled in
            // from two upwards.
            if (cache.Size() > 1)
            {
                // The cast below reads an array of Ref objects as an array of plain pointers. That
                // works as long as a Ref holds nothing but its pointer, and a further data member
                // would stop the build here.
                static_assert(sizeof(core::Ref<materials::Material>) == sizeof(const materials::Material*));
                materialList = reinterpret_cast<const materials::Material* const*>(cache.Data());
                materialCount = static_cast<u32>(cache.Size());
            }
        }

        core::Array<core::Float4x4>& matrices = m_matrixPool.Take();
        core::Array<core::Color>& tints = m_colorPool.Take();
        matrices.Resize(static_cast<usize>(n));
        tints.Resize(static_cast<usize>(n));
        Float2ParticleStream* sizes = particles.Sizes();
        FloatParticleStream* rotations = particles.Rotations();
        Float3ParticleStream* axes = particles.MeshAxes();
        Float4ParticleStream* colors = particles.Colors();
        const bool local = system.simulationSpace == ParticleSpace::Local;
        BoundsBox box;
        for (i32 p = 0; p < n; ++p)
        {
            // Meshes scale evenly by the x size, and y is ignored. A size of 0.2 with a meshScale
            // of 3 gives 0.6.
            f32 s = (sizes != nullptr ? (*sizes)[p].x : kDefaultSize) * meshScale;
            core::Quaternion rotation;
            if (rotations != nullptr)
            {
                Float3 axis = axes != nullptr ? (*axes)[p] : Float3(0.0f, 1.0f, 0.0f);
                f32 lengthSquared = Float3::LengthSquared(axis);
                // An axis no longer than 0.001 has no usable direction, so the rotation turns
                // about the up axis instead of dividing by almost zero.
                axis = lengthSquared <= 0.000001f ? Float3(0.0f, 1.0f, 0.0f) : Float3::Div(axis, std::sqrt(lengthSquared));
                rotation = core::Quaternion::FromAxisAngle(axis, (*rotations)[p]);
            }
            core::Transform transform;
            transform.position = (*positions)[p];
            transform.rotation = rotation;
            transform.scale = Float3(s, s, s);
            core::Float4x4 matrix = transform.ToMatrix();
            // The particle matrix goes on the left because vectors are rows here: the particle's
            // transform applies first, then the entity's. Swapping them would place the particles
            // wrongly under a rotated or scaled entity.
            if (local)
                matrix = core::Float4x4::Mul(matrix, m_entityMatrix);
            matrices[static_cast<usize>(p)] = matrix;
            // Elements 12 to 14 hold the translation, which is the particle's final world
            // position.
            box.Grow(Float3(matrix.m[12], matrix.m[13], matrix.m[14]));
            Float4 color = colors != nullptr ? LinearColor((*colors)[p]) : Float4(1, 1, 1, 1);
            tints[static_cast<usize>(p)] = core::Color(color.x, color.y, color.z, color.w);
        }

        render::InstancedRenderItem* item = NewRecord<render::InstancedRenderItem>(frame);
        if (item == nullptr)
            return;
        item->phase = render::MaterialPhase(material, 0.0f);
        item->rendererId = m_meshRendererId;
        item->flagC = 1;
        // In 64 bits: an entity index above 2^16 keeps its high bits apart from the system index.
        item->instanceSetId = (static_cast<u64>(entity.index) << 16) | static_cast<u64>(static_cast<u32>(index));
        item->instanceMatrices = matrices.Data();
        item->instanceTints = tints.Data();
        item->instanceCount = static_cast<u32>(n);
        // The serial is shared by all mesh systems and goes up with each item, so a set with the
        // same id carries a new version each frame even if the pooled arrays sit at the same
        // address.
        item->instanceVersion = ++m_meshItemSerial;
        item->mesh = mesh;
        item->material = material;
        item->materials = materialList;
        item->materialCount = materialCount;
        item->boundsCenter = box.Center();
        item->boundsRadius = box.Radius() + MaxParticleSize(system) * meshScale;
        frame.AddItem(item);
    }

    void ParticleEffectStorage::ExtractTrails(render::ExtractFrame& frame, ParticleEffectComponent& component, i32 index,
                                              ParticleSystem& system)
    {
        if (m_particleRendererId == kNoParticleRenderer)
            return;
        const i32 points = system.TrailPointsPerParticle();
        ParticleStorage& particles = system.Particles();
        const i32 n = particles.Count();
        // A ribbon segment needs two points. This test also keeps points from being zero in the
        // modulo steps below.
        if (points < 2 || n <= 0)
            return;
        core::Array<TrailVertex>& vertices = m_trailPool.Take();
        // Vertices are appended, so whatever the pooled array still holds has to go first. The
        // other paths resize and overwrite instead.
        vertices.Clear();
        core::Span<const TrailPoint> ring = system.TrailPoints();
        const f32 now = system.Time();
        // The lower limit of 0.001 avoids dividing by a lifetime of zero.
        const f32 inverseLife = 1.0f / core::Math::Max(0.001f, system.trail.lifetime);
        const f32 w0 = system.trail.widthStart;
        const f32 w1 = system.trail.widthEnd;
        BoundsBox box;

        auto pointColor = [now, inverseLife](const TrailPoint& point) {
            Float4 c = LinearColor(point.color);
            // Fades a point by its age: with a lifetime of 2 seconds, a point recorded 0.5 seconds
            // ago keeps 1 - 0.25 = 0.75 of its alpha. The clamp covers points older than the
            // lifetime and times ahead of now.
            f32 fade = 1.0f - (now - point.time) * inverseLife;
            fade = fade < 0.0f ? 0.0f : (fade > 1.0f ? 1.0f : fade);
            c.w *= fade;
            return c;
        };

        for (i32 d = 0; d < n; ++d)
        {
            const TrailHistory* history = system.TrailHistoryOf(d);
            if (history == nullptr)
                continue;
            // The history's count may exceed the slots of the ring, so it is limited to the points
            // that can still be stored.
            i32 m = history->count < points ? history->count : points;
            if (m < 2)
                continue;
            // All particles share one flat array with a block of points slots each. With 8 points,
            // particle 3 owns slots 24 to 31.
            const usize base = static_cast<usize>(d) * static_cast<usize>(points);
            for (i32 k = 0; k + 1 < m; ++k)
            {
                // Walks back from the newest point at head. The remainder of a negative number is
                // negative in C++, hence the added points and second modulo: with head 1, k 3 and
                // 8 points, -2 becomes 6, and the older neighbour -3 becomes 5.
                i32 newer = ((history->head - k) % points + points) % points;
                i32 older = ((history->head - k - 1) % points + points) % points;
                if (base + static_cast<usize>(newer) >= ring.Size() || base + static_cast<usize>(older) >= ring.Size())
                    continue;
                const TrailPoint& pointA = ring[base + static_cast<usize>(newer)];
                const TrailPoint& pointB = ring[base + static_cast<usize>(older)];
                Float3 a = WorldPosition(system, pointA.position);
                Float3 b = WorldPosition(system, pointB.position);
                // Points less than 0.0001 apart give no reliable direction for the ribbon.
                if (Float3::LengthSquared(Float3::Sub(a, b)) < 0.00000001f)
                    continue;
                // This vector runs from the camera to the middle of the segment. Its sign merely
                // decides which edge of the ribbon becomes side 0.
                Float3 toCamera = NormalizedOrZero(Float3::Sub(Float3::Mul(Float3::Add(a, b), 0.5f), m_cameraPosition));
                Float3 tangent = NormalizedOrZero(Float3::Sub(a, b));
                // The cross product is at right angles to both the segment and the view, which
                // turns the ribbon's flat side to the camera. It shrinks to zero when the segment
                // points straight at the camera, and such segments are dropped below.
                Float3 side = Float3::Cross(tangent, toCamera);
                f32 sideSquared = Float3::LengthSquared(side);
                if (sideSquared < 0.00000001f)
                    continue;
                side = Float3::Div(side, std::sqrt(sideSquared));
                f32 span = static_cast<f32>(m - 1);
                // Width runs linearly from w0 at the newest point to w1 at the oldest. With 5
                // points, w0 0.4 and w1 0, segment k = 1 has half widths 0.15 and 0.1. The next
                // segment starts at 0.1, so widths match at the joint.
                f32 halfA = (static_cast<f32>(k) / span * (w1 - w0) + w0) * 0.5f;
                f32 halfB = (static_cast<f32>(k + 1) / span * (w1 - w0) + w0) * 0.5f;
                Float4 colorA = pointColor(pointA);
                Float4 colorB = pointColor(pointB);
                Float3 a0 = Float3::Add(a, Float3::Mul(side, halfA));
                Float3 a1 = Float3::Sub(a, Float3::Mul(side, halfA));
                Float3 b0 = Float3::Add(b, Float3::Mul(side, halfB));
                Float3 b1 = Float3::Sub(b, Float3::Mul(side, halfB));
                // Two triangles that share the edge from a1 to b0 and wind the same way. No index
                // buffer is used, so the shared corners are written twice.
                const struct
                {
                    Float3 p;
                    f32 side;
                    Float4 color;
                } corners[6] = {{a0, 0.0f, colorA}, {a1, 1.0f, colorA}, {b0, 0.0f, colorB},
                                {a1, 1.0f, colorA}, {b1, 1.0f, colorB}, {b0, 0.0f, colorB}};
                for (const auto& corner : corners)
                {
                    TrailVertex v;
                    SetTrailVertex(v, corner.p, corner.side, corner.color);
                    vertices.PushBack(v);
                    box.Grow(corner.p);
                }
            }
        }
        // Every segment may have been skipped, in which case the box was not grown and must not be
        // read.
        if (vertices.IsEmpty())
            return;
        ParticleDrawRecord* record = NewRecord<ParticleDrawRecord>(frame);
        if (record == nullptr)
            return;
        record->phase = 2;
        record->rendererId = m_particleRendererId;
        record->kind = ParticleRecordKind::Trail;
        // The pointer is taken after the last PushBack, because growing the array can move its
        // data.
        record->data = vertices.Data();
        record->count = static_cast<u32>(vertices.Size());
        record->texture = SystemTexture(component, index);
        record->blendMode = static_cast<u8>(system.blendMode);
        record->boundsCenter = box.Center();
        // The corners already include the half widths, so w0 is an extra margin.
        record->boundsRadius = box.Radius() + w0;
        frame.AddItem(reinterpret_cast<render::RenderItem*>(record));
    }
} // namespace particles
