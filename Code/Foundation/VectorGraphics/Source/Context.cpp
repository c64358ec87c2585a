/*
 * Turns drawing calls into a vertex stream, an index stream and a list of batches, where a batch
 * is a run of indices drawn with one set of render state. Indices past flushedIndexCount are the
 * pending run. The setters for texture slot, shader kind, paint flag and batch mode close that run
 * before they change a value, so indices already written keep the state they were added under.
 * Path geometry is appended in local units and then moved to device pixels by TransformVertices,
 * which needs the vertex count from before the append. BeginFrame has to come before a frame's
 * drawing, since it empties the streams and restores slot 0.
 */
#include "VectorGraphics/VGContext.h"

#include "VectorGraphics/Paint.h"

#include "Assets/ImageBuffer.h"
#include "Core/Containers/Hash.h"

#include "VGMath.h"

#include <cstring>
#include <new>

namespace vg
{
    // Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    f32 Nearest(f32 x)
    {
        return roundf(x);
    }

    // --- Owned images ---

    OwnedImage& OwnedImage::operator=(OwnedImage&& other) noexcept
    {
        // Without this test a self-assignment would free the image and then keep a pointer to it.
        if (this != &other)
        {
            Reset();
            m_image = other.m_image;
            // The allocator travels with the image because Reset frees the memory through it.
            m_allocator = other.m_allocator;
            other.m_image = nullptr;
        }
        return *this;
    }

    // The object is built in memory taken from the default allocator, and the returned owner
    // carries both, so Reset can undo the two steps.
    OwnedImage OwnedImage::Make(i32 width, i32 height, core::Span<const u8> bytes)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        void* memory = allocator->Allocate(sizeof(assets::OwnedImageBuffer), alignof(assets::OwnedImageBuffer));
        if (!CORE_CHECK_MSG(memory != nullptr, "Array allocation failed"))
            CORE_FATAL("Array allocation failed");
        auto* image = new (memory) assets::OwnedImageBuffer(width, height, assets::ImageFormat::RGBA8, bytes, 0);
        return OwnedImage(image, allocator);
    }

    // The destructor is called by hand because Make used placement new. Clearing the pointer makes
    // a second call do nothing.
    void OwnedImage::Reset()
    {
        if (m_image != nullptr)
        {
            m_image->~OwnedImageBuffer();
            m_allocator->Free(m_image);
            m_image = nullptr;
        }
    }

    // --- Construction and frame ---

    VGContext::VGContext(vg::TextService* service) : textService(service)
    {
        static const u8 kWhitePixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        whiteImage = OwnedImage::Make(1, 1, core::Span<const u8>(kWhitePixel, 4));
        // White must be the first entry, because SetSolid and a null image both mean slot 0.
        images.PushBack(whiteImage.Get());
        stateStack.Reserve(16);
    }

    VGContext::~VGContext() = default;

    void VGContext::BeginFrame()
    {
        vertices.Clear();
        indices.Clear();
        batches.Clear();
        boxVertices.Clear();
        boxPieces.Clear();
        heldStores.Clear();
        pieceBoxes = 0;
        replays.Clear();
        layers.Clear();
        // The list holds plain pointers in slot order. Slots handed out in the last frame mean
        // nothing after this, and white is put back at the end of the function.
        images.Clear();
        retiredImages.Clear();
        stateStack.Clear();
        clipStack.Clear();
        clipMasks.Clear();
        maskSavedClips.Clear();
        layerStack.Clear();
        state = VGState();
        currentLayer = -1;
        opacityStack.Clear();
        batchMode = 0;
        shaderKind = 0;
        paintFlag = 0;
        textureSlot = 0;
        flushedIndexCount = 0;
        // Ramps set aside during the last frame are released here, before this frame may set aside
        // new ones.
        retiredRamps.Clear();
        // The cache is dropped as a whole once it holds 257 ramps or more. The ramps move to
        // retiredRamps instead of being freed, so their pixels stay alive until the next
        // BeginFrame while retiredImages lists their addresses.
        if (rampCache.Size() > 256)
        {
            for (auto& entry : rampCache)
            {
                retiredImages.PushBack(entry.value.Get());
                retiredRamps.PushBack(std::move(entry.value));
            }
            rampCache.Clear();
        }
        images.PushBack(whiteImage.Get());
    }

    void VGContext::SetTextService(vg::TextService* service)
    {
        // Cached runs belong to the service that was set when they were made. Setting the same
        // service again keeps them.
        if (service != textService)
            runCache.Clear();
        textService = service;
    }

    // --- Transform ---

    namespace
    {
        // The comparison is by bytes, so a matrix holding -0.0 is not taken for the identity. It
        // then goes through the general formula, with the same result.
        bool IsIdentity(const Float4x4& m)
        {
            static const Float4x4 kIdentity = Float4x4::Identity();
            return std::memcmp(m.m, kIdentity.m, sizeof(m.m)) == 0;
        }
    } // namespace

    void VGContext::Translate(f32 x, f32 y)
    {
        Float4x4 op = Float4x4::Identity();
        op.m[12] = x;
        op.m[13] = y;
        state.transform = Float4x4::Mul(op, state.transform);
    }

    void VGContext::Scale(f32 sx, f32 sy)
    {
        Float4x4 op = Float4x4::Identity();
        op.m[0] = sx;
        op.m[5] = sy;
        state.transform = Float4x4::Mul(op, state.transform);
    }

    // On a fresh transform the point (1, 0) maps to (cos, sin), so a positive angle turns the x
    // axis towards the y axis.
    void VGContext::Rotate(f32 angle)
    {
        Float4x4 op = Float4x4::Identity();
        f32 c = cosf(angle);
        f32 s = sinf(angle);
        op.m[0] = c;
        op.m[1] = s;
        op.m[4] = -s;
        op.m[5] = c;
        state.transform = Float4x4::Mul(op, state.transform);
    }

    void VGContext::ResetTransform()
    {
        state.transform = Float4x4::Identity();
    }

    void VGContext::SetTransform(const Float4x4& transform)
    {
        state.transform = transform;
    }

    // Tests the off-diagonal terms and nothing else. A quarter turn fails even though edges stay
    // parallel to the axes, while a mirroring scale passes, so callers have to sort the mapped
    // corners themselves.
    bool VGContext::IsAxisAligned() const
    {
        return fabsf(state.transform.m[1]) < 1e-4f && fabsf(state.transform.m[4]) < 1e-4f;
    }

    // Meaningful when IsAxisAligned holds. Scale(-2, 3) gives (2, 3), but a quarter turn would
    // give about (0, 0).
    Float2 VGContext::AxisScale() const
    {
        return Float2(fabsf(state.transform.m[0]), fabsf(state.transform.m[5]));
    }

    Float2 VGContext::MapPoint(Float2 p) const
    {
        const f32* m = state.transform.m;
        if (IsIdentity(state.transform))
            return p;
        return Float2(m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]);
    }

    // The result is the bounding box of the four mapped corners, so under rotation it is larger
    // than the shape: a unit square turned by 45 degrees gives a box about 1.41 wide.
    Rectangle VGContext::MapRect(const Rectangle& r) const
    {
        if (IsIdentity(state.transform))
            return r;
        BoundsBuilder bounds;
        bounds.Add(MapPoint({r.x, r.y}));
        bounds.Add(MapPoint({r.x + r.width, r.y}));
        bounds.Add(MapPoint({r.x + r.width, r.y + r.height}));
        bounds.Add(MapPoint({r.x, r.y + r.height}));
        return bounds.Get();
    }

    // Works in place from index first to the end, so it must run once per append. Vertices written
    // in device pixels must not fall into that range.
    void VGContext::TransformVertices(usize first)
    {
        if (IsIdentity(state.transform))
            return;
        const f32* m = state.transform.m;
        VGVertex* v = vertices.Data();
        for (usize i = first; i < vertices.Size(); ++i)
        {
            Float2 p = v[i].position;
            v[i].position = Float2(m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]);
        }
    }

    namespace
    {
        // The longer of the two mapped unit axes, so Scale(2, 3) gives 3.
        f32 TransformScale(const Float4x4& t)
        {
            const f32* m = t.m;
            return Maxf(sqrtf(m[0] * m[0] + m[1] * m[1]), sqrtf(m[4] * m[4] + m[5] * m[5]));
        }
    } // namespace

    // The tolerance is meant in device pixels and is divided by the scale because flattening works
    // in local units: 0.25 at scale 4 becomes 0.0625. Using the larger axis keeps the most
    // stretched direction smooth. A scale near zero skips the division, which would otherwise give
    // a huge value.
    f32 VGContext::FlattenTolerance() const
    {
        if (IsIdentity(state.transform))
            return tolerance;
        f32 s = TransformScale(state.transform);
        return s <= 1e-4f ? tolerance : tolerance / s;
    }

    // The anti-aliasing fringe is 0.75 device pixels, expressed in local units: 0.25 at scale 3.
    f32 VGContext::FringeWidth() const
    {
        if (IsIdentity(state.transform))
            return 0.75f;
        f32 s = TransformScale(state.transform);
        return s <= 1e-4f ? 0.75f : 0.75f / s;
    }

    // --- State stack, clip rectangle, opacity ---

    void VGContext::Save()
    {
        // The clip and opacity stacks are not part of VGState. Restore brings back the current
        // clip and alpha values but leaves the depth of those stacks alone.
        stateStack.PushBack(state);
    }

    void VGContext::Restore()
    {
        if (stateStack.IsEmpty())
            return;
        state = stateStack.Back();
        stateStack.PopBack();
    }

    void VGContext::PushClip(const Rectangle& rect)
    {
        // Pending indices were drawn under the old clip, and MakeBatch reads the clip at the
        // moment a run is closed.
        FlushBatch();
        clipStack.PushBack(ClipEntry{state.clipRect, state.clipActive});
        Rectangle mapped = MapRect(rect);
        // Intersecting with the active rectangle means a nested clip can shrink the visible area
        // but not widen it.
        if (state.clipActive)
            mapped = Rectangle::Intersection(mapped, state.clipRect);
        state.clipRect = mapped;
        state.clipActive = 1;
        UpdateClipMode();
    }

    void VGContext::PopClip()
    {
        FlushBatch();
        if (!clipStack.IsEmpty())
        {
            state.clipRect = clipStack.Back().rect;
            state.clipActive = clipStack.Back().active;
            clipStack.PopBack();
        }
        else
        {
            // A pop without a matching push turns rectangle clipping off.
            state.clipActive = 0;
            state.clipRect = Rectangle();
        }
        UpdateClipMode();
    }

    // Nested values multiply, so 0.5 inside 0.5 gives 0.25, and NaN counts as 0. No flush is
    // needed because the alpha is baked into vertex colours.
    void VGContext::PushOpacity(f32 alpha)
    {
        opacityStack.PushBack(state.groupAlpha);
        f32 clamped = alpha > 0.0f ? (alpha < 1.0f ? alpha : 1.0f) : 0.0f;
        state.groupAlpha = clamped * state.groupAlpha;
    }

    void VGContext::PopOpacity()
    {
        if (opacityStack.IsEmpty())
        {
            state.groupAlpha = 1.0f;
            return;
        }
        state.groupAlpha = opacityStack.Back();
        opacityStack.PopBack();
    }

    // For geometry whose colours come from a paint. Colours that already went through
    // ApplyGroupAlpha must not be passed again, or the alpha would count twice.
    void VGContext::ApplyGroupAlphaFrom(usize firstVertex)
    {
        if (state.groupAlpha >= 1.0f)
            return;
        VGVertex* v = vertices.Data();
        for (usize i = firstVertex; i < vertices.Size(); ++i)
            v[i].color.a *= state.groupAlpha;
    }

    // hideFill keeps its current value, and the one in the passed effects is ignored.
    void VGContext::SetTextEffects(const VGTextEffects& effects)
    {
        u8 hide = state.effects.hideFill;
        state.effects = effects;
        state.effects.hideFill = hide;
    }

    void VGContext::ResetTextEffects()
    {
        u8 hide = state.effects.hideFill;
        state.effects = VGTextEffects();
        state.effects.hideFill = hide;
    }

    // --- Pending batch ---

    u32 VGContext::ImageSlot(const assets::ImageBuffer* image)
    {
        if (image != nullptr)
            ++imageUses;
        return SlotOf(image);
    }

    // Finds or adds the image and returns its slot. lastSlot survives BeginFrame, and the size and
    // pointer tests reject it when it is stale.
    u32 VGContext::SlotOf(const assets::ImageBuffer* image)
    {
        if (image == nullptr)
            return 0;
        // Replays ask for the same few atlases over and over: the last answer is tried first.
        if (lastSlot < images.Size() && images[lastSlot] == image)
            return lastSlot;
        for (usize i = 0; i < images.Size(); ++i)
        {
            if (images[i] == image)
            {
                lastSlot = static_cast<u32>(i);
                return lastSlot;
            }
        }
        images.PushBack(image);
        lastSlot = static_cast<u32>(images.Size() - 1);
        return lastSlot;
    }

    void VGContext::SetTextureSlot(u32 slot)
    {
        // An equal slot leaves the run open, so neighbouring draws can share one batch.
        if (slot != textureSlot)
        {
            FlushBatch();
            textureSlot = slot;
        }
    }

    void VGContext::SetShaderKind(u32 kind)
    {
        if (kind != shaderKind)
        {
            FlushBatch();
            shaderKind = kind;
        }
    }

    void VGContext::SetPaintFlag(u8 flag)
    {
        if (flag != paintFlag)
        {
            FlushBatch();
            paintFlag = flag;
        }
    }

    void VGContext::SetBatchMode(u32 mode)
    {
        if (mode != batchMode)
        {
            FlushBatch();
            batchMode = mode;
        }
    }

    void VGContext::SetSolid()
    {
        if (textureSlot != 0)
        {
            FlushBatch();
            textureSlot = 0;
        }
    }

    // Takes a snapshot of the current state, which is why a run has to be closed before that state
    // changes.
    VGBatch VGContext::MakeBatch(u32 first, u32 count, u8 pass, u32 fillRule) const
    {
        VGBatch batch;
        batch.first = first;
        batch.count = count;
        batch.textureSlot = textureSlot;
        batch.clipRect = state.clipRect;
        batch.clipMode = state.clipMode;
        batch.clipWithMasks = (state.clipActive && state.clipMode == 2) ? 1 : 0;
        batch.batchMode = batchMode;
        batch.batchValue = state.batchValue;
        batch.shaderKind = shaderKind;
        batch.pass = pass;
        batch.fillRule = fillRule;
        batch.paintFlag = paintFlag;
        batch.layer = currentLayer;
        batch.blurLayer = -1;
        batch.blurredContent = 0;
        return batch;
    }

    // With 12 indices flushed and 18 present, this adds a batch with first 12 and count 6. With
    // nothing pending it adds none.
    VGContext& VGContext::FlushBatch()
    {
        u32 size = static_cast<u32>(indices.Size());
        if (size > flushedIndexCount)
        {
            batches.PushBack(MakeBatch(flushedIndexCount, size - flushedIndexCount, 0, 1));
            flushedIndexCount = size;
        }
        return *this;
    }

    // For passes that need a batch of their own. The caller flushes before appending, otherwise
    // the indices between flushedIndexCount and first would end up in no batch.
    void VGContext::AppendBatch(usize first, u8 pass, u32 fillRule)
    {
        if (indices.Size() <= first)
            return;
        batches.PushBack(MakeBatch(static_cast<u32>(first), static_cast<u32>(indices.Size() - first), pass, fillRule));
        flushedIndexCount = static_cast<u32>(indices.Size());
    }

    // Returns 0 for a paint without gradient, 2 or 3 when the matching gradient shader is used,
    // and 1 for other gradients, which use the ramp texture with shader kind 0. Callers add
    // geometry after this call and reset the state when the result is not 0.
    i32 VGContext::SelectPaint(const Paint& paint)
    {
        if (!paint.IsGradient())
        {
            SetShaderKind(0);
            SetPaintFlag(0);
            SetSolid();
            return 0;
        }
        u8 ramp[1024];
        for (i32 i = 0; i < 256; ++i)
        {
            // Dividing by 255 makes the first and last texel land exactly on parameters 0 and 1.
            Color c = paint.ColorAtParam(static_cast<f32>(i) / 255.0f);
            const f32 channels[4] = {c.r, c.g, c.b, c.a};
            for (i32 k = 0; k < 4; ++k)
            {
                // NaN channels count as 0.
                f32 v = channels[k] > 0.0f ? (channels[k] < 1.0f ? channels[k] : 1.0f) : 0.0f;
                ramp[i * 4 + k] = static_cast<u8>(v * 255.0f + 0.5f);
            }
        }
        u64 hash = core::HashFnv1a(reinterpret_cast<const char*>(ramp), sizeof(ramp));
        core::Span<const u8> bytes(ramp, sizeof(ramp));
        const assets::ImageBuffer* image = nullptr;
        if (OwnedImage* cached = rampCache.Find(hash))
        {
            core::Span<const u8> pixels = cached->Get()->Pixels();
            // Equal hashes do not prove equal ramps, so the bytes are compared as well.
            if (pixels.Size() == sizeof(ramp) && std::memcmp(pixels.Data(), ramp, sizeof(ramp)) == 0)
            {
                image = cached->Get();
            }
            else
            {
                // Another ramp with the same hash: this one lives for the frame only.
                OwnedImage own = OwnedImage::Make(256, 1, bytes);
                image = own.Get();
                retiredImages.PushBack(image);
                retiredRamps.PushBack(std::move(own));
            }
        }
        else
        {
            OwnedImage* stored = rampCache.Insert(hash, OwnedImage::Make(256, 1, bytes));
            image = stored->Get();
        }
        i32 result = 1;
        u32 kind = 0;
        if (gradientShaders)
        {
            i32 paintKind = paint.Kind();
            if (paintKind == 2 || paintKind == 3)
            {
                kind = static_cast<u32>(paintKind);
                result = paintKind;
            }
        }
        SetShaderKind(kind);
        SetPaintFlag(paint.Spread());
        SetTextureSlot(ImageSlot(image));
        return result;
    }
} // namespace vg
