#pragma once
// The behaviour system of a scene: one script object per enabled behaviour of the entities'
// ScriptComponents, lifecycle handlers in a fixed order (onEnable, onStart, then onUpdate at the
// behaviour's interval), run events, entity messages (at most 4096 per sender and drain) and contacts; a
// behaviour whose call fails is disabled for good. All calls go through the scene's run context.
// The component storage "script" keeps the components. Main thread only.

#include "Script/RunScriptContext.h"
#include "Script/ScriptComponent.h"
#include "Script/ScriptEventBinding.h"

#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Scene/Component.h"
#include "ScriptFacades/Facades.h"

namespace script
{
    class BehaviorSystem;

    class ScriptComponentStorage final : public scene::ComponentStorage<ScriptComponent>, public scene::ComponentReplication
    {
    public:
        ScriptComponentStorage() : scene::ComponentStorage<ScriptComponent>("script") {}
        bool IsSaved() override { return true; }
        void SerializeComponent(core::Serializer& serializer, scene::EntityHandle entity) override;
        void DeserializeComponent(core::Serializer& serializer, scene::EntityHandle entity) override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;
        // The linked behaviour system tears the behaviours down; without one the instances go.
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;
        void Link(BehaviorSystem* system) { m_system = system; }
        // Script components replicate the behaviours' replicated properties, not reflected fields.
        scene::ComponentReplication* QueryReplication() override { return this; }
        // The entity's replicated script properties into out (cleared first); false without any.
        bool Capture(scene::EntityHandle entity, core::Array<u8>& out) override;
        // A received block into the entity's behaviours; false when the entity has no component.
        bool Apply(scene::EntityHandle entity, core::Span<const u8> bytes) override;

    private:
        // Tells once per entity and property that a replicated text is sent cut.
        void TellCut(scene::EntityHandle entity, const ScriptComponent& component);
        BehaviorSystem* m_system = nullptr;
        core::Array<CutReplicatedText> m_cut;
        // Each (entity index, behaviour position) told, with its entity, until its text fits again or its component goes.
        core::HashMap<u64, scene::EntityHandle> m_cutTold;
        usize m_cutToldSwept = 0;
    };

    class BehaviorSystem final : public scene::SceneSystem
    {
    public:
        // The queue is shared by the whole scene, so every limit is a sender's own share: each
        // script behaviour instance (by its caller number), the scripts that no behaviour's call
        // runs (caller 0), the engine's messages and the physics contacts. A flooding sender loses
        // only its own messages; the contacts and an honest script's messages still arrive.
        // A sender's messages handled in one drain before the rest of its messages are dropped.
        static constexpr usize kMessageCap = 4096;
        // Messages and bytes (names and payloads by HeldBytes) one sender holds in the queue until
        // its drain: one message past kMessageCap is kept so the drain still reports its cap; the
        // rest are dropped. 4096 messages and 16 MiB a frame is far past what a game sends to
        // itself, while the queue's memory stays a fixed share per sender.
        static constexpr usize kMessageQueueCap = kMessageCap + 1;
        static constexpr u64 kMessageQueueBytes = 16ull << 20;
        // Messages and bytes the queue holds over all script senders until its drain (sixteen
        // full shares), so many senders together cannot grow it without bound either. At the
        // total a sender above an equal share of it (the total over the script senders holding a
        // share) is refused; a sender under it is given the room of the latest queued messages of
        // the script sender holding the largest share, which are dropped (one Warning a drain).
        // The engine's messages and the contacts keep only their own shares.
        static constexpr usize kMessageTotalCap = 65536;
        static constexpr u64 kMessageTotalBytes = 64ull << 20;
        // The shares of the engine's messages and of the contacts (caller numbers never reach them).
        static constexpr u64 kEngineSender = ~0ull;
        static constexpr u64 kContactSender = ~0ull - 1;

        BehaviorSystem();
        ~BehaviorSystem() override;

        void OnAttach(scene::Scene* scene) override;
        void Start() override;
        void Stop() override;
        void Update(u8 phase, f32 dt) override;
        i32 Order() override { return -110; }
        bool PlayOnly() override { return true; }

        void SetRun(RunScriptContext* run) { m_run = run; }
        RunScriptContext* Run() const { return m_run; }
        void SetStopHook(core::Function<void()>&& hook) { m_stopHook = std::move(hook); }
        bool IsRunning() const { return m_running; }

        // An engine message for the entity's behaviours under the handler name (unchanged), in
        // the engine's share; an empty name queues nothing, nor does a full share
        // (kMessageQueueCap, kMessageQueueBytes: one Warning a drain).
        void QueueMessage(scene::EntityHandle entity, core::StringView name, core::Array<core::Variant>&& payload);
        // A script's message in the sender's share (its caller number): the handler is "on" and
        // the event name.
        void QueueScriptMessage(scene::EntityHandle entity, core::StringView eventName, core::Span<core::Variant> payload,
                                u64 sender);
        // Messages queued for the next drain (dropped ones not counted).
        usize QueuedMessageCount() const { return m_messages.Size() - m_droppedMessages; }
        // The messages and bytes (names and payloads by HeldBytes) of script senders among them.
        usize QueuedScriptMessageCount() const { return m_totalMessages; }
        u64 QueuedScriptMessageBytes() const { return m_totalBytes; }
        // The messages of one sender among them.
        usize QueuedMessageCountFrom(u64 sender) const;
        // The contact for the receiver's behaviours, in the contacts' share: the other entity, and
        // for a contact (not a trigger) also point, normal and value.
        void QueueContact(scene::EntityHandle receiver, scene::EntityHandle other, core::StringView name, core::Float3 point,
                          core::Float3 normal, f32 value, bool isTrigger);

        // A behaviour of the class for the entity, appended at the end of the current or next update.
        void QueueAddBehavior(scene::EntityHandle entity, const core::Guid& scriptClass);

        // 0 not called or succeeded, 1 faulted (the behaviour is now disabled), 2 failed while the
        // run is paused in the debugger.
        u8 CallHandler(ScriptBehavior& behavior, ScriptClass& scriptClass, scene::EntityHandle entity, core::StringView name,
                       core::Span<core::Variant> args);
        void TearDownBehavior(ScriptBehavior& behavior, scene::EntityHandle entity, bool callOnDestroy);
        void TearDownComponent(ScriptComponent& component, scene::EntityHandle entity);

        f32 LastStep() const { return m_lastStep; }
        f64 Elapsed() const { return m_elapsed; }

    private:
        struct BehaviorMessage
        {
            scene::EntityHandle target;
            core::WideString name;
            core::Array<core::Variant> payload;
            u64 sender = 0;
            u64 bytes = 0;
            bool dropped = false;
        };
        // What one sender holds in the queue and had delivered since the last drain.
        struct SenderShare
        {
            usize messages = 0;
            u64 bytes = 0;
            usize delivered = 0;
            // Where its queued messages stand in the queue, oldest first.
            core::Array<usize> queued;
        };

        ScriptComponentStorage* Storage() const;
        bool IsLive() const;
        void UpdateBehaviors(f32 dt);
        void UpdateOne(scene::EntityHandle entity, usize index, f32 dt);
        void Instantiate(ScriptBehavior& behavior, scene::EntityHandle entity, ScriptClass& scriptClass);
        void DropCoroutines(ScriptBehavior& behavior);
        void DrainMessages();
        void AddQueuedBehaviors();
        void OnRunEvent(core::StringView name, const core::Variant& payload);
        core::StringView EntityName(scene::EntityHandle entity) const;

        scene::Scene* m_scene = nullptr;
        RunScriptContext* m_run = nullptr;
        core::Function<void()> m_stopHook;
        core::Array<scene::EntityHandle> m_scratch;
        // Charges the message to the sender's share and the total; false (nothing charged) when
        // its share is full or the total has no room for it.
        bool MessageFits(u64 sender, core::StringView name, core::Span<const core::Variant> payload, u64& bytes);
        // Whether the total takes a message of `bytes` from the sender, dropping the latest
        // messages of the largest share for a sender under an equal share.
        bool TotalRoom(const SenderShare& share, u64 bytes);
        // Drops the latest undelivered message of the share holding the most (messages, or bytes
        // when `byBytes`) other than `keep`; false when there is none.
        bool DropLatestOfLargest(const SenderShare& keep, bool byBytes);
        // The senders holding a share, the engine's and the contacts' not counted.
        u64 ScriptSenders() const;
        void Enqueue(BehaviorMessage&& message);
        void QueueFrom(u64 sender, scene::EntityHandle entity, core::WideString&& name, core::Array<core::Variant>&& payload);
        // Whether the message's sender still has deliveries left in this drain.
        bool MayDeliver(u64 sender);
        core::Array<BehaviorMessage> m_messages;
        core::HashMap<u64, SenderShare> m_shares;
        bool m_messageQueueFullSaid = false;
        bool m_messageTotalFullSaid = false;
        usize m_totalMessages = 0;
        u64 m_totalBytes = 0;
        usize m_droppedMessages = 0;
        // Messages before this index are delivered or being delivered: never dropped.
        usize m_nextDelivery = 0;
        bool m_drainCapSaid = false;
        struct AddRequest
        {
            scene::EntityHandle entity;
            core::Guid script;
        };
        core::Array<AddRequest> m_addQueue;
        ScriptEventBinding m_binding;
        f32 m_lastStep = 0.0f;
        f64 m_elapsed = 0.0;
        bool m_running = false;
    };

    // The script facade of a scene's script module (scene.scripts): the behaviour system's timing,
    // messages to entities of the same scene, game events, behaviours added at run time.
    struct SceneScripts
    {
        scene::SceneHandle handle;

        f32 DeltaTime();
        f64 Elapsed();
        // Only to an entity of this same scene.
        void Send(Entity target, core::WideString message);
        void SendWith(Entity target, core::WideString message, core::Variant payload);
        void Emit(core::WideString name);
        void EmitWith(core::WideString name, core::Variant payload);
        // False for the nil Guid, a dead entity or one of another scene.
        bool AddBehavior(Entity entity, core::Guid scriptClass);
    };

    // Registers SceneScripts, lists it as a facade and hangs it on the script Scene as "scripts".
    void RegisterSceneScriptsFacade();

    // Gives a new scene the storage "script", its behaviour system (linked) and its level-script
    // system.
    void CreateScriptSceneSystems(scene::Scene* scene);
} // namespace script
