#pragma once
// The render module's script surface (rtti::engine::render): the scene facades SceneRender
// ("scene.render") and DebugDraw ("scene.debugDraw"), the scene properties "environment" and
// "postProcess", and the registration that hands the component records, the facades and
// RenderQuality to the script backends. Facades hold a scene handle only: every call resolves
// it again, and a value whose scene is gone changes nothing. Main thread only.

#include "Core/Math/Color.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Vector.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

#include <utility>

namespace core
{
    struct TypeInfo;
}

namespace scene
{
    class Scene;
}

namespace render
{
    class DebugDrawList;
    class RenderSubsystem;

    // Material slots a script may name: enough for any mesh, small enough that a script cannot
    // make a component grow without bound.
    inline constexpr i32 kScriptMaterialSlotLimit = 1024;
    // Material property overrides a script may keep on one mesh: a name of at most this many bytes
    // (far longer than any shader parameter's name, which is all the renderer matches it against)
    // and at most this many (slot, name) entries (a dozen properties on every one of hundreds of
    // slots). Past either the call is refused (OutOfMemory) and nothing is stored.
    inline constexpr usize kScriptMaterialNameBytes = 1024;
    inline constexpr usize kScriptMaterialOverrideLimit = 4096;
    // Debug texts a script may add to a scene's debug list in one frame (the list is cleared after
    // every composed frame): a label of at most this many bytes (several screen widths of glyphs),
    // at most this many texts (a label over every one of thousands of entities) and this many
    // text bytes together, each byte drawing one glyph, counted over the texts the scene's
    // scripts drew (`DebugScriptShare`). Past a bound the call is refused (OutOfMemory) and draws
    // nothing; engine code drawing into the list is neither bound nor counted.
    inline constexpr usize kScriptDebugLabelBytes = 4096;
    inline constexpr usize kScriptDebugTexts = 4096;
    inline constexpr usize kScriptDebugTextBytes = 262144;
    // Line and triangle vertices the scene's scripts may add to its debug list in one frame: a
    // million (16 MiB; half a million lines, a wire sphere on each of 7,000 entities). A shape that
    // would pass it draws nothing, and the first refusal of a frame writes one Warning; engine
    // code drawing into the list is neither bound nor counted.
    inline constexpr usize kScriptDebugVertices = 1048576;

    struct SceneRender
    {
        scene::SceneHandle scene;

        // False unless the scene resolves and the entity has a MeshComponent; the id is resolved
        // at once when the run offers a resource manager.
        bool SetMesh(scene::Entity entity, core::Guid resourceId) const;
        bool SetMaterial(scene::Entity entity, core::Guid resourceId) const { return SetMaterialSlot(entity, resourceId, 0); }
        // A slot below 0 or from kScriptMaterialSlotLimit on answers false and changes nothing;
        // otherwise the slot list grows with empty slots until it holds the slot.
        bool SetMaterialSlot(scene::Entity entity, core::Guid resourceId, i32 slot) const;
        // Sets the override (slot, name): one entry per pair, the revision raised on every call.
        // False for a slot outside [0, kScriptMaterialSlotLimit) as for a missing mesh;
        // OutOfMemory for a name over kScriptMaterialNameBytes or a new pair past
        // kScriptMaterialOverrideLimit (a pair already held is always set).
        core::Result<bool> SetMaterialFloat(scene::Entity entity, i32 slot, core::WideString name, f32 value) const;
        core::Result<bool> SetMaterialFloat4(scene::Entity entity, i32 slot, core::WideString name, core::Float4 value) const;
        // True when an override (slot, name) was there and is gone.
        bool ClearMaterialProperty(scene::Entity entity, i32 slot, core::WideString name) const;
        // Empties the entity's camera target, then names the texture (resolved when reachable).
        bool SetCameraTarget(scene::Entity entity, core::Guid textureId) const;
        // The linear light arriving at the position; (0, 0, 0) without a scene.
        core::Float3 LightAt(core::Float3 position) const { return LightAtMasked(position, 0xFFFFFFFFu); }
        core::Float3 LightAtMasked(core::Float3 position, u32 groupMask) const;
        // Asks which entity the scene's window view draws at pixel (x, y) of its viewport: a pick
        // id, or 0 without a scene or a render subsystem with picking. The answer comes frames later.
        u32 RequestPick(i32 x, i32 y) const;
        // True while the pick's answer has not come back.
        bool IsPickPending(u32 id) const;
        // Takes a finished pick's answer (the request is then gone): the nearest entity drawn at
        // the pixel while it lives, else the invalid Entity (nothing there, not finished, or no pick).
        scene::Entity TakePick(u32 id) const;
    };

    struct DebugDraw
    {
        scene::SceneHandle scene;

        // The scene's list from the render subsystem the run offers; null when either is missing.
        DebugDrawList* List() const;

        void LineRgb(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32 r, f32 g, f32 b) const;
        void RayRgb(f32 x, f32 y, f32 z, f32 dx, f32 dy, f32 dz, f32 r, f32 g, f32 b) const;
        void ArrowRgb(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32 r, f32 g, f32 b) const;
        void SphereRgb(f32 x, f32 y, f32 z, f32 radius, f32 r, f32 g, f32 b) const;
        void CrossRgb(f32 x, f32 y, f32 z, f32 size, f32 r, f32 g, f32 b) const;
        // The texts answer OutOfMemory, drawing nothing, past a kScriptDebug* bound.
        core::ErrorCode TextRgb(f32 x, f32 y, f32 z, core::WideString label, f32 r, f32 g, f32 b) const;
        void Line(core::Float3 from, core::Float3 to, core::Color color) const { LineOverlay(from, to, color, false); }
        void LineOverlay(core::Float3 from, core::Float3 to, core::Color color, bool overlay) const;
        void Ray(core::Float3 origin, core::Float3 direction, core::Color color) const { RayOverlay(origin, direction, color, false); }
        void RayOverlay(core::Float3 origin, core::Float3 direction, core::Color color, bool overlay) const;
        void WireBox(core::Float3 min, core::Float3 max, core::Color color) const { WireBoxOverlay(min, max, color, false); }
        void WireBoxOverlay(core::Float3 min, core::Float3 max, core::Color color, bool overlay) const;
        void WireSphere(core::Float3 center, f32 radius, core::Color color) const;
        void Cross(core::Float3 center, f32 size, core::Color color) const { CrossOverlay(center, size, color, false); }
        void CrossOverlay(core::Float3 center, f32 size, core::Color color, bool overlay) const;
        void Arrow(core::Float3 start, core::Float3 end, core::Color color) const { ArrowHead(start, end, color, 0.1f); }
        void ArrowHead(core::Float3 start, core::Float3 end, core::Color color, f32 headSize) const;
        core::ErrorCode Text(core::Float3 worldPosition, core::WideString label, core::Color color) const;
        core::ErrorCode ScreenText(f32 x, f32 y, core::WideString label, core::Color color) const
        {
            return ScreenTextScaled(x, y, std::move(label), color, 1.0f);
        }
        core::ErrorCode ScreenTextScaled(f32 x, f32 y, core::WideString label, core::Color color, f32 scale) const;
    };

    // Registers the render types, then the eight components, SceneRender, DebugDraw and the two
    // settings records as facade types and names, the scene properties "render", "debugDraw",
    // "environment" and "postProcess", the level-label array and RenderQuality (a facade name
    // only). The render module descriptor's registerModule; once per process.
    void RegisterRenderModule();
} // namespace render

namespace rtti::engine::render
{
    // The texture and profile reference kinds: their placeholder records get their descriptors.
    void RegisterRenderReferenceKinds();
    // The Array<WideString> record with its element operations (RenderQuality's level labels).
    const ::core::TypeInfo* StringArrayTypeInfo();
    // SceneRender's and DebugDraw's records (once each); RegisterRenderModule calls them.
    void RegisterSceneRenderType();
    void RegisterDebugDrawType();
} // namespace rtti::engine::render
