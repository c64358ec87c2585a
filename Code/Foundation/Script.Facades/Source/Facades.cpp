/*
 * Carries script calls on entities, scenes, prefabs, scene events, the log, random numbers and
 * time through to the engine. The script values hold handles, not pointers: each operation
 * resolves its handle again, and once the target is gone a read answers an empty or default value
 * and a write does nothing. Random, Time and entity messages take their state from the run's
 * ScriptRunServices, found through Services or QueryService, and have a fallback when there is
 * none. Functions that answer an ErrorCode or a Result are bound through SelfMethod, which turns a
 * refusal into the script call's error. The names and types of further facades are kept in lists
 * apart, filled by RegisterFacadeName and RegisterFacadeType.
 */
#include "ScriptFacades/Facades.h"

#include "ScriptFacades/ScriptRunServices.h"

#include "Core/Containers/Hash.h"
#include "Core/Log.h"
#include "Core/Math/Float4x4.h"
#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/ServiceContext.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"

#include <cmath>
#include <mutex>

namespace script
{
    namespace
    {
        // The gate for the Entity functions below: answers the scene only if its handle still
        // resolves and the entity is still alive in it. Callers need test only for null, and must
        // not keep the pointer past the call, since the next call may find the scene gone.
        scene::Scene* SceneOf(const Entity& entity)
        {
            scene::Scene* owner = entity.scene.Resolve();
            return owner != nullptr && owner->IsAlive(entity.entity) ? owner : nullptr;
        }

        // A default-made Guid stands for "no id" here: Id answers it for a dead entity, and Spawn
        // and FindEntity turn it away before asking the scene.
        bool IsZero(const core::Guid& id) { return id == core::Guid(); }

        // The shared end of the spawn calls. A missing scene, a default Guid or a scene without a
        // prefab system gives the invalid handle, which MakeEntity turns into an empty Entity, so
        // these cases reach the script as an empty value and not as an error.
        scene::EntityHandle Spawn(scene::Scene* owner, const core::Guid& prefab, core::Float3 position,
                                  core::Quaternion rotation, scene::EntityHandle parent)
        {
            if (owner == nullptr || IsZero(prefab))
                return scene::EntityHandle::Invalid();
            scene::ScenePrefabSystem* prefabs = owner->GetSystem<scene::ScenePrefabSystem>();
            if (prefabs == nullptr)
                return scene::EntityHandle::Invalid();
            return prefabs->Spawn(prefab, position, rotation, parent);
        }

        // ---- Entity members: free functions of the value, made instance methods by SelfMethod

        bool EntityEquals(const Entity& a, const Entity& b)
        {
            // Compares the resolved scenes and not the handles, and does not ask whether the
            // entities live. Two values whose scenes are both gone therefore compare equal when
            // their entity handles match, as two empty Entity values do.
            return a.scene.Resolve() == b.scene.Resolve() && a.entity == b.entity;
        }
        bool IsValid(const Entity& self) { return IsValidEntity(self); }
        // The entity's own flag (IsActiveSelf), where ActiveInHierarchy asks the scene's IsActive.
        // A dead entity answers false to both.
        bool Active(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr && owner->IsActiveSelf(self.entity);
        }
        void SetActive(const Entity& self, bool active)
        {
            if (scene::Scene* owner = SceneOf(self))
                owner->SetActive(self.entity, active);
        }
        bool ActiveInHierarchy(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr && owner->IsActive(self.entity);
        }
        core::WideString Name(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? core::WideString(owner->GetName(self.entity)) : core::WideString();
        }
        // The length is tested before the entity is looked up, so a name over the cap is refused
        // even for a dead entity, while a name within it given to a dead entity answers Ok and
        // changes nothing.
        core::ErrorCode SetName(const Entity& self, core::WideString name)
        {
            if (name.Size() > kMaxScriptEntityNameBytes)
                return core::ErrorCode::OutOfMemory;
            if (scene::Scene* owner = SceneOf(self))
                owner->SetEntityName(self.entity, name.View());
            return core::ErrorCode::Ok;
        }
        // A copy of the local transform, or a default Transform for a dead entity. Position,
        // Rotation and Scale read through it, so a script cannot tell a dead entity from one at
        // the defaults without asking isValid.
        core::Transform Local(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? owner->GetLocalTransform(self.entity) : core::Transform();
        }
        // Reads the whole local transform, lets change edit the copy and writes it back, so the
        // parts that change leaves alone keep their values. Setting a rotation this way keeps
        // position and scale. For a dead entity change is not called.
        template <class Change>
        void ChangeLocal(const Entity& self, Change&& change)
        {
            scene::Scene* owner = SceneOf(self);
            if (owner == nullptr)
                return;
            core::Transform local = owner->GetLocalTransform(self.entity);
            change(local);
            owner->SetLocalTransform(self.entity, local);
        }
        core::Float3 Position(const Entity& self) { return Local(self).position; }
        void SetPosition(const Entity& self, f32 x, f32 y, f32 z)
        {
            if (scene::Scene* owner = SceneOf(self))
                owner->SetLocalPosition(self.entity, core::Float3{x, y, z});
        }
        void SetPositionVector(const Entity& self, core::Float3 position)
        {
            if (scene::Scene* owner = SceneOf(self))
                owner->SetLocalPosition(self.entity, position);
        }
        core::Float3 WorldPosition(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            if (owner == nullptr)
                return core::Float3{};
            // The translation is in row 3 of the world matrix. It is read directly and not through
            // Decompose, so it is still answered for a matrix that Decompose refuses.
            const core::Float4x4 world = owner->GetWorldMatrix(self.entity);
            return core::Float3{world(3, 0), world(3, 1), world(3, 2)};
        }
        // Takes the angles in degrees, in the entity's local space, and replaces the old rotation
        // instead of adding to it.
        void SetRotationEuler(const Entity& self, f32 x, f32 y, f32 z)
        {
            const f32 k = 0.017453292f;
            // Half angles in radians, as a quaternion needs: 90 degrees gives 90 * 0.017453292 *
            // 0.5, about 0.785.
            const f32 hx = x * k * 0.5f, hy = y * k * 0.5f, hz = z * k * 0.5f;
            const f32 sx = std::sin(hx), cx = std::cos(hx), sy = std::sin(hy), cy = std::cos(hy);
            const f32 sz = std::sin(hz), cz = std::cos(hz);
            // The product of the single-axis quaternions in the order y * x * z, written out;
            // another order gives another rotation once two angles are set. With y = 90 alone sx
            // and sz are 0 and cx and cz are 1, which leaves (0, sy, 0, cy), about (0, 0.707, 0,
            // 0.707).
            const core::Quaternion rotation(sy * cx * sz + cy * sx * cz, sy * cx * cz - cy * sx * sz,
                                            cy * cx * sz - sy * sx * cz, sy * sx * sz + cy * cx * cz);
            ChangeLocal(self, [&](core::Transform& local) { local.rotation = rotation; });
        }
        core::Quaternion Rotation(const Entity& self) { return Local(self).rotation; }
        // Fills in rotation and scale only, for WorldRotation and WorldScale. The position member
        // keeps its default, as the translation goes to a local that is dropped; WorldPosition is
        // the call that answers it.
        core::Transform World(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            core::Transform world;
            if (owner != nullptr)
            {
                core::Float3 translation;
                // A failed Decompose may have written part of its outputs, so the whole value is
                // reset to the default rather than handing out a mix.
                if (!core::Float4x4::Decompose(owner->GetWorldMatrix(self.entity), translation, world.rotation, world.scale))
                    world = core::Transform();
            }
            return world;
        }
        core::Quaternion WorldRotation(const Entity& self) { return World(self).rotation; }
        core::Float3 WorldScale(const Entity& self) { return World(self).scale; }
        void SetRotation(const Entity& self, core::Quaternion rotation)
        {
            ChangeLocal(self, [&](core::Transform& local) { local.rotation = rotation; });
        }
        core::Float3 Scale(const Entity& self) { return Local(self).scale; }
        void SetScale(const Entity& self, f32 x, f32 y, f32 z)
        {
            ChangeLocal(self, [&](core::Transform& local) { local.scale = core::Float3{x, y, z}; });
        }
        void SetScaleVector(const Entity& self, core::Float3 scale)
        {
            ChangeLocal(self, [&](core::Transform& local) { local.scale = scale; });
        }
        core::Transform LocalTransform(const Entity& self) { return Local(self); }
        void SetLocalTransform(const Entity& self, core::Transform transform)
        {
            if (scene::Scene* owner = SceneOf(self))
                owner->SetLocalTransform(self.entity, transform);
        }
        void Destroy(const Entity& self)
        {
            if (scene::Scene* owner = SceneOf(self))
                owner->QueueDestroy(self.entity);
        }
        core::Guid Id(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? owner->GetGuid(self.entity) : core::Guid();
        }
        // A root has no parent handle to give, and MakeEntity makes an empty Entity of an invalid
        // handle, so a script can walk up, down or sideways until isValid answers false.
        // FirstChild and NextSibling end their walks in the same way.
        Entity Parent(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? MakeEntity(owner, owner->GetParent(self.entity)) : Entity{};
        }
        Entity FirstChild(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? MakeEntity(owner, owner->GetFirstChild(self.entity)) : Entity{};
        }
        Entity NextSibling(const Entity& self)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? MakeEntity(owner, owner->GetNextSibling(self.entity)) : Entity{};
        }
        Entity FindChildByName(const Entity& self, core::WideString name)
        {
            scene::Scene* owner = SceneOf(self);
            return owner != nullptr ? MakeEntity(owner, owner->FindChildByName(self.entity, name.View())) : Entity{};
        }
        // A parent that is empty, dead or from another scene counts as no parent: the entity is
        // then detached, not left where it was. An entity handle means something only within its
        // own scene, hence the test that both scenes are the same one.
        void SetParentKeeping(const Entity& self, Entity parent, bool keepWorldTransform)
        {
            scene::Scene* owner = SceneOf(self);
            if (owner == nullptr)
                return;
            const bool sameScene = IsValidEntity(parent) && parent.scene.Resolve() == owner;
            owner->SetParent(self.entity, sameScene ? parent.entity : scene::EntityHandle::Invalid(), keepWorldTransform);
        }
        void SetParent(const Entity& self, Entity parent) { SetParentKeeping(self, parent, false); }
        // Unlike SetParentKeeping, a sibling that is dead or from another scene leaves the entity
        // where it is, since there is no place to move it to.
        void MoveBeforeKeeping(const Entity& self, Entity sibling, bool keepWorldTransform)
        {
            scene::Scene* owner = SceneOf(self);
            if (owner == nullptr || !IsValidEntity(sibling) || sibling.scene.Resolve() != owner)
                return;
            owner->MoveBefore(self.entity, sibling.entity, keepWorldTransform);
        }
        void MoveBefore(const Entity& self, Entity sibling) { MoveBeforeKeeping(self, sibling, false); }
        // Hands on the handle without checking it, so an entity that has been destroyed still
        // answers the scene it was in.
        Scene SceneValue(const Entity& self) { return Scene{self.scene}; }
        void Send(const Entity& self, core::WideString name) { SendToEntity(self, name.View(), core::Span<core::Variant>()); }
        void SendPayload(const Entity& self, core::WideString name, core::Variant payload)
        {
            // The span covers this function's own parameter, so the payload it shows lasts only
            // until this call returns. Whoever receives it in the message hook must copy what is
            // to be kept longer.
            SendToEntity(self, name.View(), core::Span<core::Variant>(&payload, 1));
        }

        // Tells a Result from other return types and names the type inside it. SelfMethod uses it
        // to unwrap the value at the call and to report Value, not the Result, as the method's
        // result type.
        template <class R>
        struct IsResult : std::false_type
        {
        };
        template <class V>
        struct IsResult<core::Result<V>> : std::true_type
        {
            using Value = V;
        };

        // An instance method of the value from a free function whose first parameter is the value
        // (one answering an ErrorCode or a Result hands its refusal to the script).
        template <auto F, class Params = typename core::detail::CallableTraits<decltype(F)>::Params>
        struct SelfMethod;
        // Splits the first parameter off the rest: Self becomes the script's target object, and P
        // holds what the script passes. SetPosition(const Entity&, f32, f32, f32) is thus a method
        // of three arguments.
        template <auto F, class Self, class... P>
        struct SelfMethod<F, core::detail::TypeList<Self, P...>>
        {
            using R = typename core::detail::CallableTraits<decltype(F)>::Result;
            using T = core::detail::Bare<Self>;

            static core::Result<core::Variant> Invoke(core::ObjectRef self, core::Span<core::Variant> args)
            {
                // The count is tested before the types, and both before Call, which indexes args
                // by the positions of P and unboxes without checks of its own.
                if (self.object == nullptr || args.Size() != sizeof...(P) || !core::ArgsMatch<P...>(args))
                    return core::ErrorCode::InvalidArgument;
                return Call(*static_cast<T*>(self.object), args, std::index_sequence_for<P...>());
            }

            template <usize... I>
            static core::Result<core::Variant> Call(T& target, [[maybe_unused]] core::Span<core::Variant> args,
                                                    std::index_sequence<I...>)
            {
                // The return type picks the branch at compile time. ErrorCode and Result need
                // branches of their own ahead of the last one, which would otherwise box the
                // refusal as an ordinary value and let the script's call succeed.
                if constexpr (std::is_void_v<R>)
                {
                    F(target, core::detail::Unbox<P>(args[I])...);
                    return core::Variant();
                }
                else if constexpr (std::is_same_v<R, core::ErrorCode>)
                {
                    // A refusal reaches the script as the call's error; success answers nothing.
                    const core::ErrorCode code = F(target, core::detail::Unbox<P>(args[I])...);
                    if (code != core::ErrorCode::Ok)
                        return code;
                    return core::Variant();
                }
                else if constexpr (IsResult<R>::value)
                {
                    R result = F(target, core::detail::Unbox<P>(args[I])...);
                    if (!result.HasValue())
                        return result.Error();
                    return core::Variant(std::move(result.Value()));
                }
                else
                    return core::Variant(F(target, core::detail::Unbox<P>(args[I])...));
            }

            // Describes the method to the type builder under the script name. Names are given for
            // the script's parameters only, not for the target.
            template <class... Names>
            static void Add(core::TypeBuilder<T>& type, const char* name, Names... names)
            {
                static_assert(sizeof...(Names) == 0 || sizeof...(Names) == sizeof...(P), "name every parameter or none");
                core::MethodInfo method{};
                method.name = name;
                // Void and ErrorCode functions keep the empty resultType, matching the empty
                // Variant that Call answers for them. What is stored is the address of TypeInfoOf
                // and not its result, so adding a method does not ask for that type's info here.
                if constexpr (IsResult<R>::value)
                    method.resultType = &core::TypeInfoOf<typename IsResult<R>::Value>;
                else if constexpr (!std::is_void_v<R> && !std::is_same_v<R, core::ErrorCode>)
                    method.resultType = &core::TypeInfoOf<core::detail::Bare<R>>;
                method.isStatic = false;
                method.extraFlag = 1;
                method.Invoke = &Invoke;
                method.operatorKind = core::OperatorKind::None;
                core::Span<const core::ParamInfo> list = core::StaticParamList<P...>();
                // A method without parameters always takes this branch, because of the assert
                // above, so the arrays below never have length zero. It must be if constexpr, or
                // they would still be compiled for it.
                if constexpr (sizeof...(Names) == 0)
                    type.MethodEntry(method, list);
                else
                {
                    const char* given[] = {names...};
                    core::ParamInfo named[sizeof...(P)];
                    // Keeps the types from the parameter list and puts the given names beside
                    // them, matched by position.
                    for (usize i = 0; i < sizeof...(P); ++i)
                        named[i] = core::ParamInfo{list[i].type, given[i]};
                    type.MethodEntry(method, core::Span<const core::ParamInfo>(named, sizeof...(P)));
                }
            }
        };

        // Some names are added twice as overloads, which differ in their number of arguments:
        // setPosition takes three numbers or one vector, send a name or a name and a payload. A
        // new overload should keep that difference.
        void DescribeEntity(core::TypeBuilder<Entity>& type)
        {
            type.Method<&EntityEquals>("Equals", "a", "b").Operator(core::OperatorKind::Equals);
            SelfMethod<&IsValid>::Add(type, "isValid");
            SelfMethod<&Active>::Add(type, "active");
            SelfMethod<&SetActive>::Add(type, "setActive");
            SelfMethod<&ActiveInHierarchy>::Add(type, "activeInHierarchy");
            SelfMethod<&Name>::Add(type, "name");
            SelfMethod<&SetName>::Add(type, "setName");
            SelfMethod<&Position>::Add(type, "position");
            SelfMethod<&SetPosition>::Add(type, "setPosition", "x", "y", "z");
            SelfMethod<&SetPositionVector>::Add(type, "setPosition", "position");
            SelfMethod<&WorldPosition>::Add(type, "worldPosition");
            SelfMethod<&SetRotationEuler>::Add(type, "setRotationEuler");
            SelfMethod<&Rotation>::Add(type, "rotation");
            SelfMethod<&WorldRotation>::Add(type, "worldRotation");
            SelfMethod<&WorldScale>::Add(type, "worldScale");
            SelfMethod<&SetRotation>::Add(type, "setRotation", "rotation");
            SelfMethod<&Scale>::Add(type, "scale");
            SelfMethod<&SetScale>::Add(type, "setScale", "x", "y", "z");
            SelfMethod<&SetScaleVector>::Add(type, "setScale", "scale");
            SelfMethod<&LocalTransform>::Add(type, "localTransform");
            SelfMethod<&SetLocalTransform>::Add(type, "setLocalTransform", "transform");
            SelfMethod<&Destroy>::Add(type, "destroy");
            SelfMethod<&Id>::Add(type, "id");
            SelfMethod<&Parent>::Add(type, "parent");
            SelfMethod<&FirstChild>::Add(type, "firstChild");
            SelfMethod<&NextSibling>::Add(type, "nextSibling");
            SelfMethod<&FindChildByName>::Add(type, "findChildByName", "name");
            SelfMethod<&SetParent>::Add(type, "setParent", "parent");
            SelfMethod<&SetParentKeeping>::Add(type, "setParent", "parent", "keepWorldTransform");
            SelfMethod<&MoveBefore>::Add(type, "moveBefore", "sibling");
            SelfMethod<&MoveBeforeKeeping>::Add(type, "moveBefore", "sibling", "keepWorldTransform");
            type.Property<&SceneValue, nullptr>("scene");
            SelfMethod<&Send>::Add(type, "send");
            SelfMethod<&SendPayload>::Add(type, "send", "name", "payload");
            type.Constructor<>();
        }

        // The calls that make entities answer a Result, so that a refusal reaches the script.
        core::Result<Entity> CreateNamed(Scene& self, core::WideString name) { return self.CreateNamedEntity(std::move(name)); }
        // SelfMethod needs a free function that takes the value first, so these wrap the member
        // functions of Scene and ScenePrefabs.
        core::Result<Entity> CreateUnnamed(Scene& self) { return self.CreateEntity(); }
        core::Result<Entity> SpawnAt(Scene& self, core::Guid prefab, f32 x, f32 y, f32 z) { return self.Spawn(prefab, x, y, z); }
        core::Result<Entity> PrefabSpawn(ScenePrefabs& self, core::Guid prefab, core::Float3 position)
        {
            return self.Spawn(prefab, position);
        }
        core::Result<Entity> PrefabSpawnRotated(ScenePrefabs& self, core::Guid prefab, core::Float3 position, core::Quaternion rotation)
        {
            return self.SpawnRotated(prefab, position, rotation);
        }
        core::Result<Entity> PrefabSpawnUnder(ScenePrefabs& self, core::Guid prefab, core::Float3 position, core::Quaternion rotation,
                                              Entity parent)
        {
            return self.SpawnUnder(prefab, position, rotation, parent);
        }

        // Calls that can refuse go through SelfMethod; the others are bound straight from the
        // member functions. createEntity is added twice, without a name and with one.
        void DescribeScene(core::TypeBuilder<Scene>& type)
        {
            SelfMethod<&SpawnAt>::Add(type, "spawn");
            type.Method<&Scene::Find>("find").Method<&Scene::FindByPath>("findByPath");
            SelfMethod<&CreateUnnamed>::Add(type, "createEntity");
            type.Method<&Scene::DestroyEntity>("destroyEntity", "entity")
                .Method<&Scene::FindEntity>("findEntity", "id")
                .Method<&Scene::Name>("name")
                .Method<&Scene::EntityCount>("entityCount")
                .Property<&Scene::Events, nullptr>("events")
                .Property<&Scene::Prefabs, nullptr>("prefabs")
                .Constructor<>();
            SelfMethod<&CreateNamed>::Add(type, "createEntity", "name");
        }

        void DescribeSceneEvents(core::TypeBuilder<SceneEvents>& type)
        {
            type.Method<&SceneEvents::Emit>("emit").Method<&SceneEvents::EmitWith>("emit", "name", "payload").Constructor<>();
        }

        void DescribeScenePrefabs(core::TypeBuilder<ScenePrefabs>& type)
        {
            SelfMethod<&PrefabSpawn>::Add(type, "spawn", "prefab", "position");
            SelfMethod<&PrefabSpawnRotated>::Add(type, "spawn", "prefab", "position", "rotation");
            SelfMethod<&PrefabSpawnUnder>::Add(type, "spawn", "prefab", "position", "rotation", "parent");
            type.Constructor<>();
        }

        // The names and types are two independent lists: a name at some index does not belong to
        // the type at the same index. views mirrors names entry for entry, and its text is owned
        // by names.
        struct FacadeLists
        {
            core::Array<core::WideString> names{core::DefaultAllocator()};
            core::Array<core::StringView> views{core::DefaultAllocator()};
            core::Array<const core::TypeInfo*> types{core::DefaultAllocator()};
        };

        FacadeLists& Lists()
        {
            // Made on first use, so registrations that run during static initialization of other
            // sources find it ready.
            static FacadeLists lists;
            return lists;
        }

        // Null when no run services can be found; the callers test for that and answer a fixed
        // value or do nothing.
        ScriptRunServices* Services() { return core::QueryService<ScriptRunServices>(); }
    } // namespace

    bool IsValidEntity(const Entity& entity) { return SceneOf(entity) != nullptr; }

    u64 ScriptCaller()
    {
        const ScriptRunServices* services = Services();
        return services != nullptr ? services->caller : 0;
    }

    // The way behind both send overloads. The message is dropped without an error if the entity is
    // dead, the name is empty, or the run has no services or no message hook. The hook gets the
    // raw scene pointer, resolved just before.
    void SendToEntity(const Entity& entity, core::StringView name, core::Span<core::Variant> payload)
    {
        scene::Scene* owner = SceneOf(entity);
        if (owner == nullptr || name.IsEmpty())
            return;
        ScriptRunServices* services = core::QueryService<ScriptRunServices>();
        if (services != nullptr && services->messageHook)
            services->messageHook(owner, entity.entity, name, payload);
    }

    // Turns an engine handle into a script value. A null scene or an invalid handle gives the
    // empty Entity, so the result of a failed search or spawn can be passed in untested. It does
    // not check that the entity is alive.
    Entity MakeEntity(scene::Scene* owner, scene::EntityHandle entity)
    {
        if (owner == nullptr || !entity.IsValid())
            return Entity{};
        return Entity{scene::Scene::HandleOf(owner), entity};
    }

    // ---- SceneEvents, ScenePrefabs, Scene

    namespace
    {
        // Whether a script may make another entity in the scene (a gone scene makes none anyway).
        bool ScriptMayMakeEntity(const scene::Scene* owner)
        {
            // The test runs before the entity is made: with one place left below
            // kMaxScriptSceneEntities the call passes, and once the count has reached it the next
            // is refused. The null case passes so that the caller answers an empty Entity instead
            // of an error.
            return owner == nullptr || owner->EntityCount() < kMaxScriptSceneEntities;
        }
    } // namespace

    // An event without a payload is one with an empty Variant, so both overloads share the checks
    // in EmitWith.
    void SceneEvents::Emit(core::WideString name) { EmitWith(std::move(name), core::Variant()); }

    // The bus is given the FNV-1a hash of the name's bytes, not the name, so a listener must hash
    // the same bytes in the same way, and upper and lower case differ. ScriptCaller is 0 when no
    // run services are found.
    void SceneEvents::EmitWith(core::WideString name, core::Variant payload)
    {
        scene::Scene* owner = handle.Resolve();
        if (owner == nullptr || name.IsEmpty())
            return;
        // A script's emits count against its own share of the bus until the next drain.
        if (core::EventBus* bus = owner->GameEventBus())
            bus->EmitFrom(ScriptCaller(), core::HashFnv1a(name.View().Data(), name.View().Size()), std::move(payload));
    }

    core::Result<Entity> ScenePrefabs::Spawn(core::Guid prefab, core::Float3 position)
    {
        return SpawnUnder(prefab, position, core::Quaternion(), Entity{});
    }

    core::Result<Entity> ScenePrefabs::SpawnRotated(core::Guid prefab, core::Float3 position, core::Quaternion rotation)
    {
        return SpawnUnder(prefab, position, rotation, Entity{});
    }

    // Spawn and SpawnRotated end here with an unset rotation or an empty parent. A full scene is
    // refused with OutOfMemory; a prefab that cannot be spawned gives an empty Entity in a
    // successful Result.
    core::Result<Entity> ScenePrefabs::SpawnUnder(core::Guid prefab, core::Float3 position, core::Quaternion rotation, Entity parent)
    {
        scene::Scene* owner = handle.Resolve();
        if (!ScriptMayMakeEntity(owner))
            return core::ErrorCode::OutOfMemory;
        // A parent that is dead or from another scene is left out and the prefab spawns without
        // one, rather than the call failing.
        const bool sameScene = owner != nullptr && IsValidEntity(parent) && parent.scene.Resolve() == owner;
        return MakeEntity(owner, script::Spawn(owner, prefab, position, rotation,
                                               sameScene ? parent.entity : scene::EntityHandle::Invalid()));
    }

    core::Result<Entity> Scene::Spawn(core::Guid prefab, f32 x, f32 y, f32 z)
    {
        scene::Scene* owner = handle.Resolve();
        if (!ScriptMayMakeEntity(owner))
            return core::ErrorCode::OutOfMemory;
        // The qualified name is needed: inside this class a plain Spawn would find the member
        // function and not the helper above.
        return MakeEntity(owner, script::Spawn(owner, prefab, core::Float3{x, y, z}, core::Quaternion(),
                                               scene::EntityHandle::Invalid()));
    }

    Entity Scene::Find(core::WideString name)
    {
        scene::Scene* owner = handle.Resolve();
        return owner != nullptr ? MakeEntity(owner, owner->FindByName(name.View())) : Entity{};
    }

    Entity Scene::FindByPath(core::WideString path)
    {
        scene::Scene* owner = handle.Resolve();
        return owner != nullptr ? MakeEntity(owner, owner->FindByPath(path.View())) : Entity{};
    }

    core::Result<Entity> Scene::CreateEntity()
    {
        scene::Scene* owner = handle.Resolve();
        if (!ScriptMayMakeEntity(owner))
            return core::ErrorCode::OutOfMemory;
        // An empty name is passed on to the scene, and the script gets an Entity whose name it can
        // set later.
        return owner != nullptr ? MakeEntity(owner, owner->CreateEntity(core::StringView())) : Entity{};
    }

    core::Result<Entity> Scene::CreateNamedEntity(core::WideString name)
    {
        scene::Scene* owner = handle.Resolve();
        // The name's length is tested first, so a name over the cap is refused with OutOfMemory
        // even when the scene is gone. SetName holds renames to the same cap.
        if (name.Size() > kMaxScriptEntityNameBytes || !ScriptMayMakeEntity(owner))
            return core::ErrorCode::OutOfMemory;
        return owner != nullptr ? MakeEntity(owner, owner->CreateEntity(name.View())) : Entity{};
    }

    // Acts only on a living entity of this very scene; one from another scene is ignored, since
    // its handle could match an unrelated entity here.
    void Scene::DestroyEntity(Entity entity)
    {
        scene::Scene* owner = handle.Resolve();
        if (owner != nullptr && IsValidEntity(entity) && entity.scene.Resolve() == owner)
            owner->QueueDestroy(entity.entity);
    }

    Entity Scene::FindEntity(core::Guid id)
    {
        scene::Scene* owner = handle.Resolve();
        // A script may pass on the id of a dead entity, which is the default Guid; it finds
        // nothing and the scene is not asked.
        if (owner == nullptr || IsZero(id))
            return Entity{};
        return MakeEntity(owner, owner->FindByGuid(id));
    }

    core::WideString Scene::Name()
    {
        scene::Scene* owner = handle.Resolve();
        return owner != nullptr ? core::WideString(owner->Name()) : core::WideString();
    }

    u32 Scene::EntityCount()
    {
        scene::Scene* owner = handle.Resolve();
        return owner != nullptr ? static_cast<u32>(owner->EntityCount()) : 0u;
    }

    // ---- Log, Random, Time

    void Log::DescribeType(core::TypeBuilder<Log>& type)
    {
        type.Base<core::Object>().Method<&Log::Info>("info").Method<&Log::Warn>("warn").Method<&Log::Error>("error");
    }
    // Text within the cap comes back whole. For longer text the marker is added after the cut, so
    // the line can end up somewhat longer than kMaxScriptLogLineBytes.
    core::WideString ScriptLogLine(core::StringView text)
    {
        // Its head, cut before any UTF-8 continuation byte, and a marker with how much was left out.
        if (text.Size() <= kMaxScriptLogLineBytes)
            return core::WideString(text);
        usize kept = kMaxScriptLogLineBytes;
        // UTF-8 continuation bytes have the top bits 10. If the first byte left out is one, the
        // cut is inside a character and moves back to that character's first byte: a cut before
        // the third byte of a three-byte character moves back by two. text[kept] is in range
        // because the text is longer than the cap.
        while (kept > 0 && (static_cast<u8>(text[kept]) & 0xC0u) == 0x80u)
            --kept;
        core::WideString line(text.SubStr(0, kept));
        line.AppendFormat(" [... {} more bytes]", u64(text.Size() - kept));
        return line;
    }

    namespace
    {
        // The script's text is passed as an argument and never as the format, so braces in it are
        // printed as they are. Text within the cap is logged from its own storage, without the
        // copy ScriptLogLine would make.
        void WriteScriptLine(core::LogLevel level, const core::WideString& text)
        {
            if (text.Size() <= kMaxScriptLogLineBytes)
                core::Log(level, "Script", "{}", text.View());
            else
                core::Log(level, "Script", "{}", ScriptLogLine(text.View()).View());
        }
    } // namespace

    void Log::Info(core::WideString text) { WriteScriptLine(core::LogLevel::Info, text); }
    void Log::Warn(core::WideString text) { WriteScriptLine(core::LogLevel::Warning, text); }
    void Log::Error(core::WideString text) { WriteScriptLine(core::LogLevel::Error, text); }

    void Random::DescribeType(core::TypeBuilder<Random>& type)
    {
        type.Base<core::Object>()
            .Method<&Random::Value>("value")
            .Method<&Random::Range>("range")
            .Method<&Random::IntRange>("intRange")
            .Method<&Random::Seed>("seed")
            .Method<&Random::Boolean>("boolean");
    }

    // Draws from the generator of the run, which Range, IntRange and Boolean share, so each draw
    // shifts what the later ones get. Without run services it answers 0.
    f32 Random::Value()
    {
        ScriptRunServices* services = Services();
        return services != nullptr ? services->random.NextFloat() : 0.0f;
    }

    f32 Random::Range(f32 min, f32 max)
    {
        ScriptRunServices* services = Services();
        // Scales one draw onto the span from min. A max below min is not refused and counts
        // downward: min 5, max 1 and a draw of 0.25 give 0.25 * -4 + 5 = 4.
        return services != nullptr ? services->random.NextFloat() * (max - min) + min : min;
    }

    // Both ends can be drawn. Without run services, or with max below min, it answers min and
    // takes no draw, so the sequence does not move on.
    i32 Random::IntRange(i32 min, i32 max)
    {
        ScriptRunServices* services = Services();
        if (services == nullptr || max < min)
            return min;
        // Counted in unsigned numbers, where wrapping is defined; max - min as i32 could overflow.
        // For -2 to 3 the span is 6, and a remainder of 5 added to the wrapped -2 gives 3, the
        // upper end.
        const u32 span = static_cast<u32>(max) - static_cast<u32>(min) + 1u;
        // The full i32 range holds 2^32 values, which wraps to 0 in u32, and a remainder by 0 is
        // undefined, so this one case goes to RangeInt.
        if (span == 0)
            return services->random.RangeInt(min, max);
        return static_cast<i32>(static_cast<u32>(min) + services->random.Next() % span);
    }

    // Restarts the run's shared generator on the same stream a new run starts with, so only the
    // seed decides what follows. A negative seed is allowed and wraps: -1 becomes the largest u64.
    void Random::Seed(i64 seed)
    {
        if (ScriptRunServices* services = Services())
            services->random.Seed(static_cast<u64>(seed), kRunRandomStream);
    }

    bool Random::Boolean()
    {
        ScriptRunServices* services = Services();
        return services != nullptr && (services->random.Next() & 1u) != 0;
    }

    void Time::DescribeType(core::TypeBuilder<Time>& type)
    {
        type.Base<core::Object>().Method<&Time::Now>("now").Method<&Time::Delta>("delta");
    }

    // The run's clock is whatever its services hold: it moves by the frame steps given to the run,
    // not by the wall clock, and stays the same through one script call unless the run changes it
    // meanwhile.
    f64 Time::Now()
    {
        ScriptRunServices* services = Services();
        return services != nullptr ? services->time : 0.0;
    }

    f32 Time::Delta()
    {
        ScriptRunServices* services = Services();
        return services != nullptr ? services->delta : 0.0f;
    }

    // ---- registry

    void RegisterFacadeName(core::StringView name)
    {
        if (name == core::StringView("Game") || name == core::StringView("Level"))
        {
            core::Log(core::LogLevel::Error, "Script", "facade name '{}' is reserved for a user contract class - registration refused",
                      name);
            return;
        }
        FacadeLists& lists = Lists();
        for (const core::WideString& known : lists.names)
        {
            if (known.View() == name)
                return;
        }
        lists.names.PushBack(core::WideString(name, core::DefaultAllocator()));
        // Adding a name can move the stored strings, and with them the text the older views point
        // at, so the views are all taken afresh instead of adding just one.
        lists.views.Clear();
        for (const core::WideString& stored : lists.names)
            lists.views.PushBack(stored.View());
    }

    // Types are told apart by their address, and null or an already listed type is ignored. The
    // order of first registration is kept.
    void RegisterFacadeType(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return;
        FacadeLists& lists = Lists();
        for (const core::TypeInfo* known : lists.types)
        {
            if (known == type)
                return;
        }
        lists.types.PushBack(type);
    }

    // The span looks straight into the list, so a later RegisterFacadeType may leave it pointing
    // at old storage. Fetch it again after a registration.
    core::Span<const core::TypeInfo* const> FacadeTypes()
    {
        const FacadeLists& lists = Lists();
        return core::Span<const core::TypeInfo* const>(lists.types.Data(), lists.types.Size());
    }

    // As with FacadeTypes, the span and the views in it hold only until the next name is
    // registered, which rebuilds them.
    core::Span<const core::StringView> FacadeNames()
    {
        const FacadeLists& lists = Lists();
        return core::Span<const core::StringView>(lists.views.Data(), lists.views.Size());
    }

    // Puts the built-in script types in the reflection registry. It does not touch the lists
    // behind FacadeNames and FacadeTypes, which are filled only by the two functions above.
    void RegisterScriptFacadeTypes()
    {
        static std::once_flag registered;
        // Later calls do nothing, and a thread that arrives during the first call waits until the
        // types are in, so the registry gets them once and callers find them complete.
        std::call_once(registered, [] {
            auto add = [](const core::TypeInfo* type) {
                core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
            };
            // SceneEvents and ScenePrefabs are described ahead of Scene, whose events and prefabs
            // properties answer them, though they are added to the registry after it.
            const core::TypeInfo* events = core::DescribeValueType<SceneEvents>("rtti::script", "SceneEvents", &DescribeSceneEvents);
            const core::TypeInfo* prefabs =
                core::DescribeValueType<ScenePrefabs>("rtti::script", "ScenePrefabs", &DescribeScenePrefabs);
            add(core::DescribeValueType<Entity>("rtti::script", "Entity", &DescribeEntity));
            add(core::TypeInfoOf<Log>());
            add(core::TypeInfoOf<Time>());
            add(core::TypeInfoOf<Random>());
            add(core::DescribeValueType<Scene>("rtti::script", "Scene", &DescribeScene));
            add(events);
            add(prefabs);
        });
    }
} // namespace script
