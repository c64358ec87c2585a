// The render module's script surface: SceneRender, DebugDraw, RenderQuality's record, the scene
// properties and the module's script registration.

#include "Render/Components/RenderScript.h"

#include "Core/Log.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/ServiceContext.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Extract/LightExtract.h"
#include "Render/Passes/GpuPickPass.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptRunServices.h"

#include <cstring>
#include <mutex>

namespace render
{
    namespace
    {
        // Gives scripts their access to rendering: changing meshes, materials and camera targets,
        // picking, debug drawing, scene settings and the quality level. SceneRender and DebugDraw
        // are small values around a scene handle, which is resolved when a call needs the scene,
        // so a vanished scene leads to a refusal or to nothing being drawn. Debug shapes and texts
        // are charged to a script share kept in the draw list. RegisterRenderModule ties this
        // together once, describing and offering types before adding the scene properties that
        // return them.
        constexpr i32 kSphereSegments = 24;
        // ArrowRgb uses this head size, as its parameters leave no place for one.
        constexpr f32 kArrowHead = 0.1f;

        // The resource manager the running script's run offers, or null.
        resource::ResourceManager* ReachableResources()
        {
            script::ScriptRunServices* services = core::QueryService<script::ScriptRunServices>();
            // Callers treat null as "store the id but do not resolve it now", so a missing service
            // or hook does not make their edit fail.
            if (services == nullptr || !services->resourceHook)
                return nullptr;
            return services->resourceHook();
        }

        // The entity's record of T in the facade's scene: the scene resolves, has T's storage, and
        // the entity is alive and carries a T not marked for removal.
        template <class T, class Storage>
        T* RecordOf(scene::SceneHandle handle, const scene::Entity& entity)
        {
            scene::Scene* owner = handle.Resolve();
            if (owner == nullptr || !owner->IsAlive(entity.entity))
                return nullptr;
            // The storage is missing in a scene that was not set up through AddSceneSystems or an
            // equivalent. That case gives null, just like an entity without the component.
            Storage* storage = owner->GetSystem<Storage>();
            return storage != nullptr ? storage->Get(entity.entity) : nullptr;
        }

        MeshComponent* MeshOf(scene::SceneHandle handle, const scene::Entity& entity)
        {
            return RecordOf<MeshComponent, MeshStorage>(handle, entity);
        }

        // One override entry per (slot, name); the revision is raised on every set. A name over
        // kScriptMaterialNameBytes, or a new pair past kScriptMaterialOverrideLimit, is refused
        // (OutOfMemory) before anything changes.
        core::ErrorCode SetOverride(MeshComponent& mesh, i32 slot, const core::WideString& name, const void* value, u32 size)
        {
            // Tested before the search, so an overlong name costs no comparisons and leaves the
            // revision untouched.
            if (name.Size() > kScriptMaterialNameBytes)
                return core::ErrorCode::OutOfMemory;
            for (MaterialOverride& entry : mesh.overrides)
            {
                if (entry.slot == slot && entry.name.View() == name.View())
                {
                    ++mesh.overridesRevision;
                    entry.size = size;
                    // The whole value is cleared before the copy, so a smaller value leaves
                    // nothing of a larger one. When a float replaces a float4, size goes from 16
                    // to 4 and bytes 4 to 15 become zero.
                    std::memset(entry.value, 0, sizeof(entry.value));
                    // The size must fit the entry's value buffer, as it is not tested here; the
                    // callers pass 4 and 16.
                    std::memcpy(entry.value, value, size);
                    return core::ErrorCode::Ok;
                }
            }
            // Reached when the pair is new, so a full list still accepts new values for the pairs
            // it already holds.
            if (mesh.overrides.Size() >= kScriptMaterialOverrideLimit)
                return core::ErrorCode::OutOfMemory;
            ++mesh.overridesRevision;
            MaterialOverride& added = mesh.overrides.EmplaceBack();
            added.slot = slot;
            added.size = size;
            std::memcpy(added.value, value, size);
            added.name = name;
            return core::ErrorCode::Ok;
        }

        // Keeps two kinds of failure apart for the script. A refused override becomes an error,
        // while the setters themselves answer a plain false for a bad slot or a missing mesh.
        core::Result<bool> Overridden(core::ErrorCode code)
        {
            if (code != core::ErrorCode::Ok)
                return code;
            return true;
        }

        // Translates a member's return type into the script's terms: Type gives the declared
        // result type and Of converts the returned value. The general template has no body, so a
        // member returning anything other than an ErrorCode or a Result does not compile here.
        template <class R>
        struct RefusalResult;
        template <>
        struct RefusalResult<core::ErrorCode>
        {
            // A null type function declares that the method has no result, which matches the empty
            // Variant given for Ok.
            static constexpr auto Type() { return static_cast<const core::TypeInfo* (*)()>(nullptr); }
            static core::Result<core::Variant> Of(core::ErrorCode code)
            {
                if (code != core::ErrorCode::Ok)
                    return code;
                return core::Variant();
            }
        };
        template <class V>
        struct RefusalResult<core::Result<V>>
        {
            // Declares V itself and not Result<V>, because the error travels separately and the
            // script sees the bare value.
            static constexpr auto Type() { return &core::TypeInfoOf<V>; }
            static core::Result<core::Variant> Of(core::Result<V>&& result)
            {
                if (!result.HasValue())
                    return result.Error();
                return core::Variant(std::move(result.Value()));
            }
        };

        // The script method of a const member answering an ErrorCode or a Result: a refusal
        // becomes the call's error (the script reads "'name' refused: it is over its cap"), a
        // value the answer, Ok nothing.
        template <class Self, auto F, class Params = typename core::detail::CallableTraits<decltype(F)>::Params>
        struct RefusingMethod;
        // Unpacks the member's parameter list into P, so that each argument can be matched with
        // its type and its index.
        template <class Self, auto F, class... P>
        struct RefusingMethod<Self, F, core::detail::TypeList<P...>>
        {
            using Answer = RefusalResult<typename core::detail::CallableTraits<decltype(F)>::Result>;

            static core::Result<core::Variant> Invoke(core::ObjectRef self, core::Span<core::Variant> args)
            {
                // The argument count is tested first, then the types, then the object. A mismatch
                // answers InvalidArgument before the member is called, so a bad call has no side
                // effects.
                if (args.Size() != sizeof...(P) || !core::ArgsMatch<P...>(args) || self.object == nullptr)
                    return core::ErrorCode::InvalidArgument;
                return Call(*static_cast<const Self*>(self.object), args, std::index_sequence_for<P...>());
            }

            template <usize... I>
            static core::Result<core::Variant> Call(const Self& target, core::Span<core::Variant> args, std::index_sequence<I...>)
            {
                // Both packs expand together, so args[0] is unboxed as the first parameter type,
                // args[1] as the second, and so on. This relies on the checks in Invoke.
                return Answer::Of((target.*F)(core::detail::Unbox<P>(args[I])...));
            }

            // Builds the method record by hand, so that Invoke above runs in place of a direct
            // call to the member. F needs at least one parameter, since the local arrays are sized
            // by the parameter count and C++ has no arrays of length zero.
            template <class... Names>
            static void Add(core::TypeBuilder<Self>& type, const char* name, Names... names)
            {
                // Too few or too many names stop the build; their order is not checked and has to
                // follow the member's parameters.
                static_assert(sizeof...(Names) == sizeof...(P), "name every parameter");
                core::MethodInfo method{};
                method.name = name;
                method.resultType = Answer::Type();
                method.isStatic = false;
                method.extraFlag = 1;
                method.Invoke = &Invoke;
                method.operatorKind = core::OperatorKind::None;
                core::Span<const core::ParamInfo> list = core::StaticParamList<P...>();
                const char* given[] = {names...};
                core::ParamInfo named[sizeof...(P)];
                // Joins the two sources by position: the type comes from the member's signature,
                // the name from the caller.
                for (usize i = 0; i < sizeof...(P); ++i)
                    named[i] = core::ParamInfo{list[i].type, given[i]};
                type.MethodEntry(method, core::Span<const core::ParamInfo>(named, sizeof...(P)));
            }
        };

        // Whether a script's debug text of the given bytes fits the scripts' share of the list's
        // frame: a label of at most kScriptDebugLabelBytes, at most kScriptDebugTexts texts and
        // kScriptDebugTextBytes bytes of text drawn by scripts until the list is cleared (what
        // the engine draws into the list never counts). Past either the call is refused.
        core::ErrorCode DebugTextFits(const DebugDrawList* list, usize bytes)
        {
            // The label length is tested before the list, so an overlong label is refused even
            // when there is nothing to draw into.
            if (bytes > kScriptDebugLabelBytes)
                return core::ErrorCode::OutOfMemory;
            // With no list or an empty label nothing will be drawn, so the call is accepted
            // without touching the share.
            if (list == nullptr || bytes == 0)
                return core::ErrorCode::Ok;
            const DebugScriptShare& share = list->ScriptShare();
            // The text count is refused once it has reached its cap, while the byte sum may land
            // exactly on its own cap and still pass.
            if (share.texts >= kScriptDebugTexts || share.textBytes + bytes > kScriptDebugTextBytes)
                return core::ErrorCode::OutOfMemory;
            return core::ErrorCode::Ok;
        }

        // Books a drawn script text in the list's script share.
        void CountDebugText(DebugDrawList& list, usize bytes)
        {
            // Call this after the text has been drawn, with the same byte count that DebugTextFits
            // accepted; otherwise the share and the list drift apart.
            DebugScriptShare& share = list.ScriptShare();
            share.texts += 1;
            share.textBytes += bytes;
        }

        // Adds up all four geometry lists, so DrawScriptShape can measure a shape without knowing
        // whether it went to the normal or the overlay lists. Texts are not part of this sum.
        usize VertexCount(const DebugDrawList& list)
        {
            return list.Lines().Size() + list.OverlayLines().Size() + list.Triangles().Size() + list.OverlayTriangles().Size();
        }

        // The most vertices each script shape adds: a line, an arrow (shaft and four head
        // lines), a cross, a box's 12 edges and a sphere's three circles.
        constexpr usize kLineVertices = 2;
        // The shaft and four head lines make five lines of two vertices, 10 in all.
        constexpr usize kArrowVertices = 10;
        constexpr usize kCrossVertices = 6;
        // 12 edges with two vertices each.
        constexpr usize kBoxVertices = 24;
        // Three circles of 24 segments with two vertices per segment: 3 x 24 x 2 = 144. It is
        // derived from kSphereSegments, so a finer sphere also reserves more room.
        constexpr usize kSphereVertices = 6 * kSphereSegments;

        // Draws a script's shape when the scripts' vertices this frame leave room for `most` more
        // (kScriptDebugVertices) and counts what it drew; otherwise draws nothing and writes one
        // Warning a frame.
        template <class Draw>
        void DrawScriptShape(DebugDrawList* list, usize most, Draw&& draw)
        {
            if (list == nullptr)
                return;
            DebugScriptShare& share = list->ScriptShare();
            // The largest possible size is tested before drawing, so a shape is drawn whole or not
            // at all. The test is made per shape: with 10 vertices left, a sphere (144) is refused
            // while a line (2) still fits.
            if (share.vertices + most > kScriptDebugVertices)
            {
                // The flag lives in the list's share, so one warning covers scripts that draw into
                // the same list, until the share is reset.
                if (!share.geometryRefused)
                    core::Log(core::LogLevel::Warning, "Render",
                              "scripts drew {} debug vertices this frame, the most a frame takes: further shapes are not drawn",
                              share.vertices);
                share.geometryRefused = true;
                return;
            }
            // The real growth is charged and not the estimate, because a shape may add fewer
            // vertices than its maximum. This needs draw to append to the lists without clearing
            // them.
            const usize before = VertexCount(*list);
            draw(*list);
            share.vertices += VertexCount(*list) - before;
        }

        core::Float4 Opaque(f32 r, f32 g, f32 b) { return core::Float4(r, g, b, 1.0f); }
        core::Float4 AsFloat4(const core::Color& color) { return core::Float4(color.r, color.g, color.b, color.a); }
    } // namespace

    // ---- SceneRender

    bool SceneRender::SetMesh(scene::Entity entity, core::Guid resourceId) const
    {
        MeshComponent* mesh = MeshOf(scene, entity);
        if (mesh == nullptr)
            return false;
        // The id is stored first and resolved afterwards if a manager can be reached. True
        // therefore means that the entity had a mesh record to change, not that the resource has
        // loaded.
        mesh->mesh.SetId(resourceId);
        if (resource::ResourceManager* resources = ReachableResources())
            mesh->mesh.Resolve(*resources);
        return true;
    }

    bool SceneRender::SetMaterialSlot(scene::Entity entity, core::Guid resourceId, i32 slot) const
    {
        // The slot is checked before the list grows, so a script cannot force an arbitrarily long
        // material list with one large number.
        if (slot < 0 || slot >= kScriptMaterialSlotLimit)
            return false;
        MeshComponent* mesh = MeshOf(scene, entity);
        if (mesh == nullptr)
            return false;
        // Missing slots up to the requested one are added empty. With one slot present, a request
        // for slot 3 within the limit adds three and leaves four.
        while (mesh->materials.Size() <= static_cast<usize>(slot))
            mesh->materials.EmplaceBack();
        // The reference is taken after the loop, because growing the array can move its elements.
        MaterialRef& reference = mesh->materials[static_cast<usize>(slot)];
        reference.SetId(resourceId);
        if (resource::ResourceManager* resources = ReachableResources())
            reference.Resolve(*resources);
        return true;
    }

    core::Result<bool> SceneRender::SetMaterialFloat(scene::Entity entity, i32 slot, core::WideString name, f32 value) const
    {
        // A slot out of range is handled like a missing mesh: the answer is false, not an error,
        // and the entity is not looked up.
        MeshComponent* mesh = slot < 0 || slot >= kScriptMaterialSlotLimit ? nullptr : MeshOf(scene, entity);
        if (mesh == nullptr)
            return false;
        // 4 is the byte size of the single f32, which becomes the stored size of the override.
        return Overridden(SetOverride(*mesh, slot, name, &value, 4));
    }

    core::Result<bool> SceneRender::SetMaterialFloat4(scene::Entity entity, i32 slot, core::WideString name, core::Float4 value) const
    {
        MeshComponent* mesh = slot < 0 || slot >= kScriptMaterialSlotLimit ? nullptr : MeshOf(scene, entity);
        if (mesh == nullptr)
            return false;
        // The components are laid out one after another as x, y, z, w, so the 16 bytes copied do
        // not depend on how Float4 is arranged in memory.
        const f32 values[4] = {value.x, value.y, value.z, value.w};
        return Overridden(SetOverride(*mesh, slot, name, values, 16));
    }

    bool SceneRender::ClearMaterialProperty(scene::Entity entity, i32 slot, core::WideString name) const
    {
        // Negative slots are rejected here without an upper limit, as a slot too large for the
        // setters simply has no script override to match.
        MeshComponent* mesh = slot < 0 ? nullptr : MeshOf(scene, entity);
        if (mesh == nullptr)
            return false;
        for (usize i = 0; i < mesh->overrides.Size(); ++i)
        {
            if (mesh->overrides[i].slot == slot && mesh->overrides[i].name.View() == name.View())
            {
                // SetOverride keeps a single entry per slot and name, so removing the first match
                // is enough. Returning at once also avoids going on with indices that the removal
                // has shifted.
                mesh->overrides.RemoveAt(i);
                // Raised after a real removal; a call that finds nothing leaves the revision as it
                // was.
                ++mesh->overridesRevision;
                return true;
            }
        }
        return false;
    }

    bool SceneRender::SetCameraTarget(scene::Entity entity, core::Guid textureId) const
    {
        CameraComponent* camera = RecordOf<CameraComponent, CameraStorage>(scene, entity);
        if (camera == nullptr)
            return false;
        // The former target is released before the new id is set, because
        // CameraComponent::HasTarget also counts an object or a handle and not just the id. A nil
        // id skips the resolve step, which is how a script removes the target.
        camera->target.Release();
        camera->target.SetId(textureId);
        if (!textureId.IsNil())
        {
            if (resource::ResourceManager* resources = ReachableResources())
                camera->target.Resolve(*resources);
        }
        return true;
    }

    core::Float3 SceneRender::LightAtMasked(core::Float3 position, u32 groupMask) const
    {
        // The namespace is needed: SceneRender has a member LightAt that would otherwise hide the
        // free function. The resolved scene is passed on as it is, null included.
        return render::LightAt(scene.Resolve(), position, groupMask);
    }

    u32 SceneRender::RequestPick(i32 x, i32 y) const
    {
        RenderSubsystem* subsystem = core::QueryService<RenderSubsystem>();
        // Without a subsystem or a scene the answer is 0 and no request is made.
        if (subsystem == nullptr || scene.Resolve() == nullptr)
            return 0;
        return subsystem->RequestPick(WindowViewKey(scene), x, y, 1, 1);
    }

    bool SceneRender::IsPickPending(u32 id) const
    {
        RenderSubsystem* subsystem = core::QueryService<RenderSubsystem>();
        // False is also the answer without a subsystem, so it does not prove that a result is
        // waiting; TakePick decides that.
        return subsystem != nullptr && subsystem->IsPickPending(id);
    }

    scene::Entity SceneRender::TakePick(u32 id) const
    {
        // The one answer for every failure: an empty scene handle with an invalid entity.
        const scene::Entity none{scene::SceneHandle(), scene::EntityHandle::Invalid()};
        RenderSubsystem* subsystem = core::QueryService<RenderSubsystem>();
        PickResult result;
        // The order matters: TakePickResult has to fill the result before ok and hits are read,
        // and the first hit may be used only when the list is not empty.
        if (subsystem == nullptr || !subsystem->TakePickResult(id, result) || !result.ok || result.hits.IsEmpty())
            return none;
        scene::Scene* owner = scene.Resolve();
        const scene::EntityHandle hit(result.hits[0].index, result.hits[0].generation);
        // The entity may have been destroyed between the request and this call. The handle carries
        // the hit's generation as well as its index, so a later entity in the same index is not
        // mistaken for the one that was hit.
        if (owner == nullptr || !owner->IsAlive(hit))
            return none;
        return scene::Entity{scene, hit};
    }

    // ---- DebugDraw

    DebugDrawList* DebugDraw::List() const
    {
        scene::Scene* owner = scene.Resolve();
        // A null list is a normal answer for a vanished scene or a missing subsystem. The shape
        // methods then draw nothing, and the text methods still answer Ok when the label is within
        // its length cap.
        if (owner == nullptr)
            return nullptr;
        RenderSubsystem* subsystem = core::QueryService<RenderSubsystem>();
        return subsystem != nullptr ? subsystem->DebugDrawFor(owner) : nullptr;
    }

    void DebugDraw::LineRgb(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32 r, f32 g, f32 b) const
    {
        // The lambda captures by reference, which works because DrawScriptShape runs it before
        // returning, if at all. The closing false is the overlay flag that LineOverlay leaves to
        // the caller.
        DrawScriptShape(List(), kLineVertices, [&](DebugDrawList& list) {
            list.Line(core::Float3(x0, y0, z0), core::Float3(x1, y1, z1), Opaque(r, g, b), false);
        });
    }

    void DebugDraw::RayRgb(f32 x, f32 y, f32 z, f32 dx, f32 dy, f32 dz, f32 r, f32 g, f32 b) const
    {
        // A ray is charged as one line, so it shares the two-vertex maximum.
        DrawScriptShape(List(), kLineVertices, [&](DebugDrawList& list) {
            list.Ray(core::Float3(x, y, z), core::Float3(dx, dy, dz), Opaque(r, g, b), false);
        });
    }

    void DebugDraw::ArrowRgb(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32 r, f32 g, f32 b) const
    {
        DrawScriptShape(List(), kArrowVertices, [&](DebugDrawList& list) {
            list.Arrow(core::Float3(x0, y0, z0), core::Float3(x1, y1, z1), kArrowHead, Opaque(r, g, b), false);
        });
    }

    void DebugDraw::SphereRgb(f32 x, f32 y, f32 z, f32 radius, f32 r, f32 g, f32 b) const
    {
        DrawScriptShape(List(), kSphereVertices, [&](DebugDrawList& list) {
            // The segment count passed here is the one kSphereVertices is computed from. Passing
            // another number would make the room test wrong.
            list.WireSphere(core::Float3(x, y, z), radius, kSphereSegments, Opaque(r, g, b), false);
        });
    }

    void DebugDraw::CrossRgb(f32 x, f32 y, f32 z, f32 size, f32 r, f32 g, f32 b) const
    {
        DrawScriptShape(List(), kCrossVertices, [&](DebugDrawList& list) {
            list.Cross(core::Float3(x, y, z), size, Opaque(r, g, b), false);
        });
    }

    core::ErrorCode DebugDraw::TextRgb(f32 x, f32 y, f32 z, core::WideString label, f32 r, f32 g, f32 b) const
    {
        // Goes through Text, so both forms share the same caps and the same bookkeeping. The
        // colour gets an alpha of 1.
        return Text(core::Float3(x, y, z), std::move(label), core::Color(r, g, b, 1.0f));
    }

    void DebugDraw::LineOverlay(core::Float3 from, core::Float3 to, core::Color color, bool overlay) const
    {
        DrawScriptShape(List(), kLineVertices, [&](DebugDrawList& list) { list.Line(from, to, AsFloat4(color), overlay); });
    }

    void DebugDraw::RayOverlay(core::Float3 origin, core::Float3 direction, core::Color color, bool overlay) const
    {
        DrawScriptShape(List(), kLineVertices, [&](DebugDrawList& list) { list.Ray(origin, direction, AsFloat4(color), overlay); });
    }

    void DebugDraw::WireBoxOverlay(core::Float3 min, core::Float3 max, core::Color color, bool overlay) const
    {
        DrawScriptShape(List(), kBoxVertices, [&](DebugDrawList& list) { list.WireBox(min, max, AsFloat4(color), overlay); });
    }

    void DebugDraw::WireSphere(core::Float3 center, f32 radius, core::Color color) const
    {
        DrawScriptShape(List(), kSphereVertices, [&](DebugDrawList& list) {
            list.WireSphere(center, radius, kSphereSegments, AsFloat4(color), false);
        });
    }

    void DebugDraw::CrossOverlay(core::Float3 center, f32 size, core::Color color, bool overlay) const
    {
        DrawScriptShape(List(), kCrossVertices, [&](DebugDrawList& list) { list.Cross(center, size, AsFloat4(color), overlay); });
    }

    void DebugDraw::ArrowHead(core::Float3 start, core::Float3 end, core::Color color, f32 headSize) const
    {
        // The head size changes the lengths of the head lines and not their number, so the maximum
        // of 10 vertices holds for every size.
        DrawScriptShape(List(), kArrowVertices, [&](DebugDrawList& list) { list.Arrow(start, end, headSize, AsFloat4(color), false); });
    }

    core::ErrorCode DebugDraw::Text(core::Float3 worldPosition, core::WideString label, core::Color color) const
    {
        // The list is fetched once, so the test, the drawing and the booking all refer to the same
        // share.
        DebugDrawList* list = List();
        const core::ErrorCode fits = DebugTextFits(list, label.Size());
        // Ok does not mean that something was drawn: a missing list and an empty label end here
        // too, without being booked.
        if (fits == core::ErrorCode::Ok && list != nullptr && label.Size() > 0)
        {
            list->Text(worldPosition, label.View(), AsFloat4(color));
            CountDebugText(*list, label.Size());
        }
        return fits;
    }

    core::ErrorCode DebugDraw::ScreenTextScaled(f32 x, f32 y, core::WideString label, core::Color color, f32 scale) const
    {
        DebugDrawList* list = List();
        const core::ErrorCode fits = DebugTextFits(list, label.Size());
        // Screen texts are charged to the same share as world texts, so a script that uses up the
        // text count with one kind has none left for the other.
        if (fits == core::ErrorCode::Ok && list != nullptr && label.Size() > 0)
        {
            list->ScreenText(x, y, label.View(), AsFloat4(color), scale);
            CountDebugText(*list, label.Size());
        }
        return fits;
    }

    // ---- RenderQuality

    namespace
    {
        // Any argument is refused; otherwise a new, empty facade object by counted reference.
        core::Result<core::Variant> MakeRenderQuality(core::Span<core::Variant> args)
        {
            if (args.Size() != 0)
                return core::ErrorCode::InvalidArgument;
            // The object holds no level of its own. Levels, current and set go to the service on
            // every call, so several facade objects agree with each other.
            core::Ref<RenderQuality> made = core::MakeRef<RenderQuality>(core::DefaultAllocator());
            if (!made)
                return core::ErrorCode::OutOfMemory;
            return core::Variant(std::move(made));
        }

        // Adapts the script's string to the view that Set takes. The label parameter owns the
        // characters for the whole call, so the view stays valid while the level is looked up.
        bool SetQualityLevel(core::WideString label) { return RenderQuality::Set(label.View()); }
    } // namespace

    void RenderQuality::DescribeType(core::TypeBuilder<RenderQuality>& type)
    {
        type.Base<core::Object>()
            .Method<&RenderQuality::Levels>("levels")
            .Method<&RenderQuality::CurrentLevel>("current")
            .Method<&SetQualityLevel>("set", "label");
        // The constructor is added as a record with no parameters, so a script creates the object
        // without arguments, and MakeRenderQuality checks that again.
        type.m_data.constructors.PushBack(core::ConstructorInfo{nullptr, 0, &MakeRenderQuality});
    }

    // ---- registration

    namespace
    {
        // Each access builds a fresh value that holds just the scene's handle, so no state has to
        // be kept in step between accesses.
        SceneRender RenderOf(const script::Scene& scene) { return SceneRender{scene.handle}; }
        DebugDraw DebugDrawOf(const script::Scene& scene) { return DebugDraw{scene.handle}; }

        // The settings a scene uses now (its own or its profile's), found again at every access;
        // the context holds the scene's self reference, which also keeps it alive.
        template <class System>
        void* EffectiveSettingsOf(const core::Variant& self)
        {
            // The cast holds because SettingsOf passes the scene's self reference as the owner of
            // the computed variant. Another kind of owner must not be combined with this function.
            auto* owner = static_cast<scene::SceneSelfRef*>(self.Owner());
            scene::Scene* resolved = owner != nullptr ? owner->Get() : nullptr;
            System* system = resolved != nullptr ? resolved->GetSystem<System>() : nullptr;
            // EffectiveSettings is read as const, while the variant's accessor returns a plain
            // pointer, hence the casts. Null is returned once the scene or its settings system is
            // gone, so no old address is handed out.
            return system != nullptr ? const_cast<void*>(static_cast<const void*>(&system->EffectiveSettings())) : nullptr;
        }

        template <class System, class Settings>
        core::Variant SettingsOf(const script::Scene& value)
        {
            scene::Scene* resolved = value.handle.Resolve();
            if (resolved == nullptr)
                return core::Variant();
            // The variant gets the function and not the address of the settings, so a script that
            // keeps the value follows a switch between the scene's own settings and its profile's.
            // SelfRef is what EffectiveSettingsOf later gets back from Owner.
            return core::Variant::Computed(&EffectiveSettingsOf<System>, core::TypeInfoOf<Settings>(), nullptr, 0,
                                           resolved->SelfRef());
        }

        // ExtendScene for a getter that answers a Variant: the declared type is named here.
        template <auto Getter, class Declared>
        bool ExtendSceneWith(const char* name)
        {
            // The script types are registered first, because the property is attached to the
            // script's scene type.
            script::RegisterScriptFacadeTypes();
            const bool extended = core::ExtendProperty<Getter, Declared>(name);
            CORE_CHECK(extended && "(core::ExtendProperty<Getter, Declared>(name))");
            return extended;
        }

        core::Variant EnvironmentOf(const script::Scene& value) { return SettingsOf<EnvironmentSystem, EnvironmentSettings>(value); }
        core::Variant PostProcessOf(const script::Scene& value) { return SettingsOf<PostProcessSystem, PostProcessSettings>(value); }

        void DescribeSceneRender(core::TypeBuilder<SceneRender>& type)
        {
            using R = SceneRender;
            // Members that share a script name are overloads told apart by their parameters:
            // setMaterial takes two or three, lightAt one or two.
            type.Method<&R::SetMesh>("setMesh", "entity", "resourceId")
                .Method<&R::SetMaterial>("setMaterial", "entity", "resourceId")
                .Method<&R::SetMaterialSlot>("setMaterial", "entity", "resourceId", "slot");
            // These two can refuse a name or a new override, so they go through RefusingMethod and
            // the refusal reaches the script as the call's error. Add is a static function, which
            // is why the chain stops here and starts again below.
            RefusingMethod<SceneRender, &R::SetMaterialFloat>::Add(type, "setMaterialFloat", "entity", "slot", "name", "value");
            RefusingMethod<SceneRender, &R::SetMaterialFloat4>::Add(type, "setMaterialFloat4", "entity", "slot", "name", "value");
            type.Method<&R::ClearMaterialProperty>("clearMaterialProperty", "entity", "slot", "name")
                .Method<&R::SetCameraTarget>("setCameraTarget", "entity", "textureId")
                .Method<&R::LightAt>("lightAt", "position")
                .Method<&R::LightAtMasked>("lightAt", "position", "groupMask")
                .Method<&R::RequestPick>("requestPick", "x", "y")
                .Method<&R::IsPickPending>("isPickPending", "id")
                .Method<&R::TakePick>("takePick", "id")
                .Constructor<>();
        }

        void DescribeDebugDraw(core::TypeBuilder<DebugDraw>& type)
        {
            using D = DebugDraw;
            // The plain-number forms come first and share their names with the vector forms
            // further down: line is registered with nine, three and four parameters.
            type.Method<&D::LineRgb>("line", "x0", "y0", "z0", "x1", "y1", "z1", "r", "g", "b")
                .Method<&D::RayRgb>("ray", "x", "y", "z", "dx", "dy", "dz", "r", "g", "b")
                .Method<&D::ArrowRgb>("arrow", "x0", "y0", "z0", "x1", "y1", "z1", "r", "g", "b")
                .Method<&D::SphereRgb>("sphere", "x", "y", "z", "radius", "r", "g", "b")
                .Method<&D::CrossRgb>("cross", "x", "y", "z", "size", "r", "g", "b");
            // Both text and both screenText forms are added through RefusingMethod, as they return
            // an ErrorCode when the scripts' text share is used up.
            RefusingMethod<DebugDraw, &D::TextRgb>::Add(type, "text", "x", "y", "z", "label", "r", "g", "b");
            type.Method<&D::Line>("line", "from", "to", "color")
                .Method<&D::LineOverlay>("line", "from", "to", "color", "overlay")
                .Method<&D::Ray>("ray", "origin", "direction", "color")
                .Method<&D::RayOverlay>("ray", "origin", "direction", "color", "overlay")
                .Method<&D::WireBox>("wireBox", "min", "max", "color")
                .Method<&D::WireBoxOverlay>("wireBox", "min", "max", "color", "overlay")
                .Method<&D::WireSphere>("wireSphere", "center", "radius", "color")
                .Method<&D::Cross>("cross", "center", "size", "color")
                .Method<&D::CrossOverlay>("cross", "center", "size", "color", "overlay")
                .Method<&D::Arrow>("arrow", "start", "end", "color")
                .Method<&D::ArrowHead>("arrow", "start", "end", "color", "headSize");
            RefusingMethod<DebugDraw, &D::Text>::Add(type, "text", "worldPosition", "label", "color");
            RefusingMethod<DebugDraw, &D::ScreenText>::Add(type, "screenText", "x", "y", "label", "color");
            RefusingMethod<DebugDraw, &D::ScreenTextScaled>::Add(type, "screenText", "x", "y", "label", "color", "scale");
            type.Constructor<>();
        }

        // Makes a type usable from scripts in three steps: the registry entry, the facade type and
        // the name. The cast is needed because TypeInfoOf gives a const record while Register
        // takes a mutable one.
        void Offer(const core::TypeInfo* type, core::StringView name)
        {
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
            script::RegisterFacadeType(type);
            script::RegisterFacadeName(name);
        }
    } // namespace

    void RegisterRenderModule()
    {
        static std::once_flag once;
        // Repeated and concurrent calls run the body once, and a caller that arrives meanwhile
        // waits until it has finished. Nothing inside may call RegisterRenderModule again, as
        // call_once does not allow re-entry on the same flag.
        std::call_once(once, [] {
            // Runs before the component records are offered, so their types are registered by the
            // time scripts can reach them.
            RegisterRenderTypes();
            Offer(core::TypeInfoOf<MeshComponent>(), "MeshComponent");
            Offer(core::TypeInfoOf<InstancedMeshComponent>(), "InstancedMeshComponent");
            Offer(core::TypeInfoOf<InstanceMemberComponent>(), "InstanceMemberComponent");
            Offer(core::TypeInfoOf<CameraComponent>(), "CameraComponent");
            Offer(core::TypeInfoOf<LightComponent>(), "LightComponent");
            Offer(core::TypeInfoOf<SpriteComponent>(), "SpriteComponent");
            Offer(core::TypeInfoOf<DecalComponent>(), "DecalComponent");
            Offer(core::TypeInfoOf<ReflectionProbeComponent>(), "ReflectionProbeComponent");
            // The order is describe, offer, extend: the type needs its methods before it is
            // offered, and it is offered before the scene gains a property returning it. DebugDraw
            // below follows the same steps.
            rtti::engine::render::RegisterSceneRenderType();
            Offer(core::TypeInfoOf<SceneRender>(), "SceneRender");
            script::ExtendScene<&RenderOf>("render");
            rtti::engine::render::RegisterDebugDrawType();
            Offer(core::TypeInfoOf<DebugDraw>(), "DebugDraw");
            script::ExtendScene<&DebugDrawOf>("debugDraw");
            Offer(core::TypeInfoOf<EnvironmentSettings>(), "EnvironmentSettings");
            Offer(core::TypeInfoOf<PostProcessSettings>(), "PostProcessSettings");
            // Both settings types have been offered just above, so the new scene properties return
            // types that scripts already know.
            ExtendSceneWith<&EnvironmentOf, EnvironmentSettings>("environment");
            ExtendSceneWith<&PostProcessOf, PostProcessSettings>("postProcess");
            rtti::engine::render::StringArrayTypeInfo();
            // Does the work of Offer without RegisterFacadeType. RenderQuality is an object
            // created by counted reference, not a value like SceneRender.
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(core::TypeInfoOf<RenderQuality>()),
                                               core::kRuntimeOwnerId);
            script::RegisterFacadeName("RenderQuality");
        });
    }
} // namespace render

namespace rtti::engine::render
{
    void RegisterSceneRenderType()
    {
        // The static local makes the description run on the first call alone; later calls find the
        // record already built. The cast to void marks the otherwise unused variable as intended.
        static const core::TypeInfo* const record =
            core::DescribeValueType<::render::SceneRender>(kNamespace, "SceneRender", &::render::DescribeSceneRender);
        static_cast<void>(record);
    }

    void RegisterDebugDrawType()
    {
        // Works like the SceneRender record: built once on first use, and it has to run before
        // DebugDraw is offered to scripts.
        static const core::TypeInfo* const record =
            core::DescribeValueType<::render::DebugDraw>(kNamespace, "DebugDraw", &::render::DescribeDebugDraw);
        static_cast<void>(record);
    }
} // namespace rtti::engine::render
