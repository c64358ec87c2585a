#pragma once
// The reflected facades through which scripts reach the engine (reflection namespace
// rtti::script): Entity (the scene's cross-scene entity value), Scene, SceneEvents, ScenePrefabs,
// Log, Random and Time. Facades hold handles, never pointers: every member resolves its scene and
// entity first and answers a neutral value, or does nothing, when they are gone. Scripts call them
// only through their reflection records (exact argument count and types, else InvalidArgument;
// facade properties are read-only). Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace script
{
    // The script Entity is the scene's own cross-scene entity value.
    using Entity = scene::Entity;

    // The entity handle of the value (its second half).
    inline scene::EntityHandle EntityHandleOf(const Entity& entity) { return entity.entity; }
    // The scene resolves and the entity is alive in it.
    bool IsValidEntity(const Entity& entity);
    // The caller number of the script call running now (ScriptRunServices::caller); 0 without a run.
    u64 ScriptCaller();
    // {the scene's own handle, the handle} when the scene is there and the index names an entity;
    // else the invalid Entity.
    Entity MakeEntity(scene::Scene* scene, scene::EntityHandle entity);
    // Hands the message to the run's message hook for the entity's behaviours; nothing for an
    // invalid entity, an empty name or outside a run.
    void SendToEntity(const Entity& entity, core::StringView name, core::Span<core::Variant> payload);

    struct SceneEvents
    {
        scene::SceneHandle handle;

        // Publishes on the owning game's bus, channel FNV-1a 64 of the name; nothing for an empty
        // name, a vanished scene or a scene without owner.
        void Emit(core::WideString name);
        void EmitWith(core::WideString name, core::Variant payload);
    };

    // The entities a scene may hold for a script to make one more (Scene.createEntity, a prefab
    // spawn): at the cap the call is refused (OutOfMemory, "'createEntity' refused: it is over its
    // cap") and nothing is made. Entities outlive the call and the script that made them, so the
    // bound is the scene's count, which engine loads count towards but are never refused by. A
    // quarter of a million entities is many times a large level, and a script's create loop stops
    // there (tens of MiB of entity records) instead of at its call's time budget.
    inline constexpr i32 kMaxScriptSceneEntities = 1 << 18;

    struct ScenePrefabs
    {
        scene::SceneHandle handle;

        // OutOfMemory at kMaxScriptSceneEntities (a spawn may pass it by the prefab's own entities).
        core::Result<Entity> Spawn(core::Guid prefab, core::Float3 position);
        core::Result<Entity> SpawnRotated(core::Guid prefab, core::Float3 position, core::Quaternion rotation);
        // A parent of another scene, or an invalid one, spawns the prefab as a root.
        core::Result<Entity> SpawnUnder(core::Guid prefab, core::Float3 position, core::Quaternion rotation, Entity parent);
    };

    // The longest entity name a script may give (Entity.setName, Scene.createEntity): a longer one
    // is refused (OutOfMemory) and nothing is made or renamed.
    inline constexpr usize kMaxScriptEntityNameBytes = 4096;

    struct Scene
    {
        scene::SceneHandle handle;

        // OutOfMemory at kMaxScriptSceneEntities.
        core::Result<Entity> Spawn(core::Guid prefab, f32 x, f32 y, f32 z);
        Entity Find(core::WideString name);
        Entity FindByPath(core::WideString path);
        // OutOfMemory at kMaxScriptSceneEntities.
        core::Result<Entity> CreateEntity();
        // OutOfMemory for a name over kMaxScriptEntityNameBytes, or at kMaxScriptSceneEntities.
        core::Result<Entity> CreateNamedEntity(core::WideString name);
        // Only an entity of this same scene is destroyed.
        void DestroyEntity(Entity entity);
        Entity FindEntity(core::Guid id);
        core::WideString Name();
        u32 EntityCount();
        SceneEvents Events() const { return SceneEvents{handle}; }
        ScenePrefabs Prefabs() const { return ScenePrefabs{handle}; }
    };

    // Static members only: the engine log in the category "Script".
    // The longest line a script's Log call writes: a longer text is cut at a character boundary
    // at or before this many bytes and ends with " [... N more bytes]", so the console still shows
    // the call (a log line is never refused) without one call writing megabytes into it.
    inline constexpr usize kMaxScriptLogLineBytes = 65536;
    // A script's text as its log line holds it (cut as above): also what the run logs of an error
    // a script raised with a text of its own.
    core::WideString ScriptLogLine(core::StringView text);

    class Log final : public core::Object
    {
    public:
        static constexpr const char* kReflectedName = "Log";
        static constexpr const char* kReflectedNamespace = "rtti::script";
        static void DescribeType(core::TypeBuilder<Log>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<Log>(); }

        static void Info(core::WideString text);
        static void Warn(core::WideString text);
        static void Error(core::WideString text);
    };

    // Static members only: the run's random generator; neutral values outside a run.
    class Random final : public core::Object
    {
    public:
        static constexpr const char* kReflectedName = "Random";
        static constexpr const char* kReflectedNamespace = "rtti::script";
        static void DescribeType(core::TypeBuilder<Random>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<Random>(); }

        static f32 Value();
        static f32 Range(f32 min, f32 max);
        // min + (next output modulo the span) for max >= min, the full 32-bit range through
        // RandomGenerator::RangeInt; min when max < min.
        static i32 IntRange(i32 min, i32 max);
        static void Seed(i64 seed);
        static bool Boolean();
    };

    // Static members only: the run's clock; 0 outside a run.
    class Time final : public core::Object
    {
    public:
        static constexpr const char* kReflectedName = "Time";
        static constexpr const char* kReflectedNamespace = "rtti::script";
        static void DescribeType(core::TypeBuilder<Time>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<Time>(); }

        static f64 Now();
        static f32 Delta();
    };

    // ---- the facade registry

    // A script-facing facade name; "Game" and "Level" are refused with an Error line (they are the
    // user's contract classes); a name already there is kept once.
    void RegisterFacadeName(core::StringView name);
    // A facade type; null and a type already there are ignored.
    void RegisterFacadeType(const core::TypeInfo* type);
    core::Span<const core::TypeInfo* const> FacadeTypes();
    core::Span<const core::StringView> FacadeNames();

    // Registers the seven built-in facade types once per process (Entity, Log, Time, Random, Scene,
    // SceneEvents, ScenePrefabs, under the "Runtime" owner).
    void RegisterScriptFacadeTypes();

    // Hangs a module's scene facade on the script Scene as the read-only property name: Getter
    // turns a Scene value into the facade value. Asserts when the name is taken by another getter.
    template <auto Getter>
    bool ExtendScene(const char* name)
    {
        using Declared = core::detail::Bare<decltype(Getter(std::declval<const Scene&>()))>;
        RegisterScriptFacadeTypes();
        const bool extended = core::ExtendProperty<Getter, Declared>(name);
        CORE_CHECK(extended && "(core::ExtendProperty<Getter, Declared>(name))");
        return extended;
    }
} // namespace script
