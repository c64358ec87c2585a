/*
 * Runs the behaviours attached to a scene's entities and stores, replicates and serializes their
 * components. Each update brings every behaviour's instance in line with its class, enabled flag
 * and entity, then delivers queued messages, adds requested behaviours and steps coroutines. Run
 * events skip the queue and reach the handlers at once. Each sender pays for its messages from a
 * share that is freed only when a drain ends. Handlers may change the scene while they run, so the
 * loops walk copied entity lists and look components up again. The SceneScripts value offers
 * timing, sending and adding to scripts through a scene handle.
 */
#include "Script/BehaviorSystem.h"
#include "Script/LevelScriptSystem.h"

#include "ScriptFacades/Facades.h"

#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/TypeRegistry.h"

#include <mutex>
#include <optional>
#include "Resource/detail/ResourceRefImpl.h"
#include "Scene/Scene.h"

namespace script
{
    // ---- storage

    bool ScriptComponentStorage::Capture(scene::EntityHandle entity, core::Array<u8>& out)
    {
        const ScriptComponent* component = Get(entity);
        if (component == nullptr)
            return false;
        // A block replaces the output; nothing to send leaves it as it was.
        m_cut.Clear();
        const bool captured = CaptureScriptProperties(*component, out, &m_cut);
        // Runs even when nothing was captured, because an empty cut list is also what clears
        // entries of texts that fit again.
        TellCut(entity, *component);
        return captured;
    }

    // Warns once for a behaviour whose replicated text is cut, instead of at every snapshot.
    // m_cutTold remembers which behaviours were told. The warning is per behaviour, not per
    // property: a second cut text in the same behaviour adds no line.
    void ScriptComponentStorage::TellCut(scene::EntityHandle entity, const ScriptComponent& component)
    {
        if (m_cut.IsEmpty() && m_cutTold.IsEmpty())
            return;
        // The key packs the entity index above the behaviour position: entity 3, behaviour 2 gives
        // 0x300000002. The index alone does not identify an entity over time, so the full handle
        // is kept as the value.
        const u64 base = static_cast<u64>(entity.index) << 32;
        // A text told that fits again may be told again when it grows once more.
        if (!m_cutTold.IsEmpty())
        {
            for (u32 b = 0; b < component.behaviors.Size(); ++b)
            {
                const u64 key = base | b;
                const scene::EntityHandle* told = m_cutTold.Find(key);
                if (told == nullptr)
                    continue;
                // Same index but a different handle: the slot now belongs to another entity, which
                // must get its own warning.
                if (!(*told == entity))
                {
                    m_cutTold.Erase(key);
                    continue;
                }
                bool stillCut = false;
                for (const CutReplicatedText& cut : m_cut)
                    stillCut = stillCut || cut.behavior == b;
                if (!stillCut)
                    m_cutTold.Erase(key);
            }
        }
        for (const CutReplicatedText& cut : m_cut)
        {
            const u64 key = base | cut.behavior;
            if (m_cutTold.Contains(key))
                continue;
            // Entities gone are swept out as the list doubles.
            if (m_cutTold.Size() >= 2 * m_cutToldSwept + 16)
            {
                // The keys are collected first, since erasing while iterating would disturb the
                // walk over the map.
                core::Array<u64> gone;
                for (const auto& entry : m_cutTold)
                {
                    if (!Has(entry.value))
                        gone.PushBack(entry.key);
                }
                for (const u64 goneKey : gone)
                    m_cutTold.Erase(goneKey);
                m_cutToldSwept = m_cutTold.Size();
            }
            m_cutTold.InsertOrAssign(key, entity);
            core::Log(core::LogLevel::Warning, "Script",
                      "replicated text property '{}' of entity {} is {} B, more than a snapshot carries of one text ({} B); "
                      "it is sent cut to its first {} B",
                      cut.property->name.View(), entity.index, u64(cut.bytes), u64(kMaxReplicatedTextBytes),
                      u64(kMaxReplicatedTextBytes));
        }
    }

    // Changes an existing component only; unlike DeserializeComponent it never adds one, and false
    // tells the caller that the entity has none.
    bool ScriptComponentStorage::Apply(scene::EntityHandle entity, core::Span<const u8> bytes)
    {
        ScriptComponent* component = Get(entity);
        if (component == nullptr)
            return false;
        ApplyScriptProperties(*component, bytes);
        return true;
    }

    void ScriptComponentStorage::SerializeComponent(core::Serializer& serializer, scene::EntityHandle entity)
    {
        ScriptComponent* component = Get(entity);
        if (component == nullptr)
            return;
        // SerializeScriptComponent expects the data-version scope to be open already. The push and
        // the pop must stay paired around it, here and in DeserializeComponent.
        serializer.DataVersions(*core::TypeInfoOf<ScriptComponent>());
        SerializeScriptComponent(serializer, *component);
        serializer.PopDataVersions();
    }

    void ScriptComponentStorage::DeserializeComponent(core::Serializer& serializer, scene::EntityHandle entity)
    {
        ScriptComponent* component = Get(entity);
        // Stored data may arrive for an entity that has no component yet, so one is added to read
        // into.
        if (component == nullptr)
            component = &Add(entity);
        serializer.DataVersions(*core::TypeInfoOf<ScriptComponent>());
        SerializeScriptComponent(serializer, *component);
        serializer.PopDataVersions();
    }

    void ScriptComponentStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](ScriptComponent& component, scene::EntityHandle) {
            for (ScriptBehavior& behavior : component.behaviors)
                behavior.script.Resolve(*resources);
        });
    }

    void ScriptComponentStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        ScriptComponent* component = Get(entity);
        if (component == nullptr || resources == nullptr)
            return;
        for (ScriptBehavior& behavior : component->behaviors)
            behavior.script.Resolve(*resources);
    }

    // Adds the assets named by property overrides, not the script references themselves. Ids
    // already in the list, including those the caller put there, are not added again, and an empty
    // guid is skipped.
    void ScriptComponentStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](ScriptComponent& component, scene::EntityHandle) {
            for (const ScriptBehavior& behavior : component.behaviors)
            {
                for (const ScriptPropertyOverride& entry : behavior.overrides)
                {
                    if (entry.value.kind != ScriptPropertyKind::kAsset || entry.value.guid == core::Guid())
                        continue;
                    bool known = false;
                    for (const core::Guid& id : ids)
                        known = known || id == entry.value.guid;
                    if (!known)
                        ids.PushBack(entry.value.guid);
                }
            }
        });
    }

    // The pointer must be to a ScriptComponent, as the cast is unchecked. With a linked system the
    // removal goes through the full teardown, so onDestroy can run; without one the instances are
    // just released.
    void ScriptComponentStorage::OnComponentRemoved(void* component, scene::EntityHandle entity)
    {
        ScriptComponent& removed = *static_cast<ScriptComponent*>(component);
        if (m_system != nullptr)
        {
            m_system->TearDownComponent(removed, entity);
            return;
        }
        for (ScriptBehavior& behavior : removed.behaviors)
        {
            behavior.instance.Reset();
            behavior.instanceClass = nullptr;
        }
    }

    // ---- system

    BehaviorSystem::BehaviorSystem() = default;
    BehaviorSystem::~BehaviorSystem() = default;

    // Looked up on each call and null without a scene, so callers check the result before use.
    ScriptComponentStorage* BehaviorSystem::Storage() const
    {
        return m_scene != nullptr ? m_scene->GetSystem<ScriptComponentStorage>() : nullptr;
    }

    // The gate for updates and run events. CallHandler does not ask it, which is why onDestroy
    // still runs after Stop has cleared m_running.
    bool BehaviorSystem::IsLive() const
    {
        return m_running && m_scene != nullptr && m_run != nullptr && !m_run->IsPausedInDebugger();
    }

    core::StringView BehaviorSystem::EntityName(scene::EntityHandle entity) const
    {
        return m_scene != nullptr ? m_scene->GetName(entity) : core::StringView("?");
    }

    void BehaviorSystem::OnAttach(scene::Scene* scene)
    {
        m_scene = scene;
        // The callback captures this. The binding is a member and unsubscribes when destroyed, so
        // the bus cannot call into a system that is gone.
        m_binding.Attach(scene != nullptr ? scene->GameEventBus() : nullptr,
                         [this](core::StringView name, const core::Variant& payload) { OnRunEvent(name, payload); });
    }

    // Creates nothing itself: instances appear in the next update, when UpdateOne finds a
    // behaviour without one.
    void BehaviorSystem::Start() { m_running = true; }

    void BehaviorSystem::Stop()
    {
        // Cleared before the teardown, so events raised by onDestroy handlers are turned away by
        // OnRunEvent instead of reaching behaviours that are half torn down.
        m_running = false;
        if (ScriptComponentStorage* storage = Storage())
        {
            // The instances' destructors share one budget, however many entities there are.
            ScriptCleanupScope cleanup(m_run != nullptr ? m_run->Backend() : nullptr);
            storage->ForEach([this](ScriptComponent& component, scene::EntityHandle entity) { TearDownComponent(component, entity); });
        }
        // Handlers are bound again when a later start creates new instances, so nothing is lost by
        // ending the subscriptions here.
        m_binding.UnbindAll();
        if (m_stopHook)
            m_stopHook();
    }

    // Only phase 2 runs scripts. The step and the elapsed time advance only while the system is
    // live, so time spent stopped or paused in the debugger is not counted.
    void BehaviorSystem::Update(u8 phase, f32 dt)
    {
        if (phase != 2 || !IsLive())
            return;
        core::ProfileScope scope("Script.Update");
        m_lastStep = dt;
        m_elapsed += dt;
        UpdateBehaviors(dt);
        // Messages sent by this update's handlers are delivered in the same update. Behaviours are
        // added after that, so a new one gets its first handlers in the next update.
        DrainMessages();
        AddQueuedBehaviors();
        ScriptBackend* backend = m_run->Backend();
        if (backend != nullptr && (backend->Capabilities() & ScriptBackend::kCoroutines) != 0)
        {
            core::ProfileScope coroutines("Script.Coroutines");
            backend->UpdateCoroutines(static_cast<f64>(dt));
        }
    }

    // Walks a copy of the entity list, because handlers can add or remove components and so change
    // the storage's own list. A pause in the debugger ends the walk at once and leaves the
    // remaining behaviours for a later update.
    void BehaviorSystem::UpdateBehaviors(f32 dt)
    {
        ScriptComponentStorage* storage = Storage();
        if (storage == nullptr || storage->Count() == 0)
            return;
        m_scratch.Clear();
        for (scene::EntityHandle entity : storage->Components())
            m_scratch.PushBack(entity);
        for (usize e = 0; e < m_scratch.Size(); ++e)
        {
            const scene::EntityHandle entity = m_scratch[e];
            // Handlers may change the list: the component is looked up again for each behaviour.
            for (usize i = 0;; ++i)
            {
                ScriptComponent* component = storage->Get(entity);
                if (component == nullptr || i >= component->behaviors.Size())
                    break;
                UpdateOne(entity, i, dt);
                if (m_run->IsPausedInDebugger())
                    return;
            }
        }
    }

    // Moves one behaviour a step through its life: instance, onEnable, onStart, then onUpdate. All
    // of them can happen in one update as long as each call succeeds. The caller must have checked
    // that the component and the index exist, since both are used unchecked.
    void BehaviorSystem::UpdateOne(scene::EntityHandle entity, usize index, f32 dt)
    {
        ScriptBehavior& b = Storage()->Get(entity)->behaviors[index];
        if (!m_scene->IsActive(entity))
        {
            // The parked flag makes the coroutines drop once, on the first update that finds the
            // entity inactive. The instance is kept and onDisable is not called.
            if (!b.parked)
            {
                b.parked = true;
                DropCoroutines(b);
            }
            return;
        }
        b.parked = false;
        ScriptClass* scriptClass = b.ResolvedClass();
        if (scriptClass == nullptr)
        {
            // The class is no longer available but its instance still is: the behaviour gets its
            // onDestroy and can be created again if the class comes back.
            if (b.instance)
                TearDownBehavior(b, entity, true);
            return;
        }
        // The reference now resolves to another class object. The old instance goes without
        // onDestroy, and the fault mark is lifted because it belonged to the old class.
        if (b.instance && b.instanceClass != scriptClass)
        {
            TearDownBehavior(b, entity, false);
            b.faulted = false;
        }
        if (!b.enabled)
        {
            // enableNotified pairs the two calls: onDisable runs only after an onEnable, and only
            // once. The instance and the started flag stay, so enabling again calls onEnable but
            // not onStart.
            if (b.instance && b.enableNotified)
            {
                b.enableNotified = false;
                CallHandler(b, *scriptClass, entity, "onDisable", core::Span<core::Variant>());
                DropCoroutines(b);
            }
            return;
        }
        // Tested after the class check, so that a replaced class can lift the mark first.
        if (b.faulted)
            return;
        if (!b.instance)
        {
            Instantiate(b, entity, *scriptClass);
            // Still empty after a failed creation or for a class without a name.
            if (!b.instance)
                return;
        }
        if (!b.enableNotified)
        {
            // Set before the call, as is started below, so a handler that stops in the debugger or
            // faults is not called a second time.
            b.enableNotified = true;
            if (CallHandler(b, *scriptClass, entity, "onEnable", core::Span<core::Variant>()) != 0)
                return;
        }
        if (!b.started)
        {
            b.started = true;
            if (CallHandler(b, *scriptClass, entity, "onStart", core::Span<core::Variant>()) != 0)
                return;
        }
        if (b.updateInterval > 0.0f)
        {
            // Time adds up only while the entity is active and the behaviour enabled, as the
            // earlier returns skip this line.
            b.intervalElapsed += dt;
            // The small tolerance lets a sum that rounding left just under the interval count as
            // reached.
            if (!(b.updateInterval <= b.intervalElapsed + 0.000001f))
                return;
            // The handler receives the whole time since its last call, and nothing is carried
            // over. With an interval of 0.5 and steps of 0.2 the sums are 0.2, 0.4 and 0.6: the
            // third update calls onUpdate with 0.6 and starts again at 0.
            core::Variant step(b.intervalElapsed);
            b.intervalElapsed = 0.0f;
            CallHandler(b, *scriptClass, entity, "onUpdate", core::Span<core::Variant>(&step, 1));
        }
        else
        {
            core::Variant step(dt);
            CallHandler(b, *scriptClass, entity, "onUpdate", core::Span<core::Variant>(&step, 1));
        }
    }

    // Creates the instance with its entity as the one constructor argument, then sets every
    // declared property, then binds the event handlers. The property values are therefore in place
    // before onEnable and onStart run.
    void BehaviorSystem::Instantiate(ScriptBehavior& b, scene::EntityHandle entity, ScriptClass& scriptClass)
    {
        // A class without a name has nothing to create. This is not a fault: no error is logged
        // and the behaviour simply stays without an instance.
        if (scriptClass.className.IsEmpty())
        {
            b.instanceClass = &scriptClass;
            return;
        }
        core::Variant self(MakeEntity(m_scene, entity));
        b.caller = m_run->Services().NewCaller();
        // Open until the method returns, so messages sent by the constructor and by the property
        // setters count against this instance's own share.
        CallerScope caller(m_run->Services(), b.caller);
        b.instance = m_run->InstantiateClass(scriptClass, core::Span<core::Variant>(&self, 1));
        b.instanceClass = &scriptClass;
        b.started = b.enableNotified = false;
        b.intervalElapsed = 0.0f;
        if (!b.instance)
        {
            b.faulted = true;
            core::Log(core::LogLevel::Error, "Script", "'{}': behavior '{}' failed to instantiate - behavior disabled",
                      EntityName(entity), scriptClass.className.View());
            return;
        }
        for (const ScriptPropertyDesc& property : scriptClass.properties)
        {
            // Each value goes through a setter call: a property "speed" becomes a call of "speed="
            // with one argument. A failed setter only warns, and the remaining properties are
            // still set.
            core::Variant value = ToVariant(PropertyValueFor(property, b.overrides.AsSpan()), property.type, m_scene);
            core::WideString setter(property.name.View());
            setter.Append("=");
            if (!b.instance->Call(setter.View(), core::Span<core::Variant>(&value, 1)).HasValue())
                core::Log(core::LogLevel::Warning, "Script", "'{}': class '{}' has no setter '{}=' for its declared property",
                          EntityName(entity), scriptClass.className.View(), property.name.View());
        }
        // A second instance of the same class adds no subscriptions, since each channel is bound
        // once. That is enough, because OnRunEvent passes an event to all behaviours itself.
        m_binding.BindHandlers(scriptClass.handlers.AsSpan());
    }

    // Returns 0 when the handler ran or does not exist, 1 when it faulted and 2 when it stopped in
    // the debugger. UpdateOne goes on to the next stage only on 0.
    u8 BehaviorSystem::CallHandler(ScriptBehavior& b, ScriptClass& scriptClass, scene::EntityHandle entity, core::StringView name,
                                   core::Span<core::Variant> args)
    {
        if (!b.instance || !scriptClass.HasHandler(name))
            return 0;
        // A handler may remove its own component and with it the stored reference; this copy keeps
        // the object alive until the call returns.
        core::Ref<ScriptObject> instance = b.instance;
        {
            // Optional because there may be no run. The inner block closes the scope before the
            // result is judged.
            std::optional<CallerScope> caller;
            if (m_run != nullptr)
                caller.emplace(m_run->Services(), b.caller);
            if (instance->Call(name, args).HasValue())
                return 0;
        }
        // A call stopped in the debugger has no value either, but it is not a fault and must not
        // disable the behaviour.
        if (m_run != nullptr && m_run->IsPausedInDebugger())
            return 2;
        // Only the run-time mark is set. The stored enabled flag keeps its value, so a fault never
        // changes what is saved.
        b.faulted = true;
        core::Log(core::LogLevel::Error, "Script", "'{}': behavior '{}' faulted in {} - behavior disabled", EntityName(entity),
                  scriptClass.className.View(), name);
        return 1;
    }

    void BehaviorSystem::DropCoroutines(ScriptBehavior& b)
    {
        if (!b.instance || b.instanceClass == nullptr || !b.instanceClass->usesCoroutines || m_run == nullptr)
            return;
        ScriptBackend* backend = m_run->Backend();
        if (backend != nullptr && (backend->Capabilities() & ScriptBackend::kCoroutines) != 0)
            backend->DropCoroutinesOf(b.instance.Get());
    }

    // onDestroy goes only to an instance whose onStart was called and that has not faulted. The
    // fault mark itself is left alone; UpdateOne lifts it when the class changes.
    void BehaviorSystem::TearDownBehavior(ScriptBehavior& b, scene::EntityHandle entity, bool callOnDestroy)
    {
        if (callOnDestroy && b.instance && b.started && b.instanceClass != nullptr && !b.faulted)
            CallHandler(b, *b.instanceClass, entity, "onDestroy", core::Span<core::Variant>());
        // Must come before the two resets, because DropCoroutines needs both the instance and its
        // class to find what to drop.
        DropCoroutines(b);
        b.instance.Reset();
        b.instanceClass = nullptr;
        b.started = b.enableNotified = false;
    }

    void BehaviorSystem::TearDownComponent(ScriptComponent& component, scene::EntityHandle entity)
    {
        for (ScriptBehavior& behavior : component.behaviors)
            TearDownBehavior(behavior, entity, true);
    }

    namespace
    {
        // The bytes a message holds in the queue: its name and its payloads, a record by what it
        // holds (so a reflected value full of texts costs its texts, not one message).
        u64 MessageBytes(core::StringView name, core::Span<const core::Variant> payload)
        {
            u64 bytes = name.Size();
            for (const core::Variant& value : payload)
                bytes += core::HeldBytes(value);
            return bytes;
        }
    } // namespace

    // Decides whether a sender may queue a message and charges it at once. On true the caller must
    // enqueue the message with the returned byte count, since that same count is given back if the
    // message is dropped later.
    bool BehaviorSystem::MessageFits(u64 sender, core::StringView name, core::Span<const core::Variant> payload, u64& bytes)
    {
        // A refused message leaves nothing in the queue or in the share.
        bytes = MessageBytes(name, payload);
        SenderShare* share = m_shares.Find(sender);
        if (share == nullptr)
            share = m_shares.Insert(sender, SenderShare{});
        // The engine's messages and the contacts keep their own shares outside the scripts' total.
        const bool script = sender != kEngineSender && sender != kContactSender;
        // Written as a subtraction so that a huge message cannot overflow a sum. The difference
        // cannot wrap either, as a share only grows by what has passed this test.
        if (share != nullptr && share->messages < kMessageQueueCap && bytes <= kMessageQueueBytes - share->bytes &&
            (!script || TotalRoom(*share, bytes)))
        {
            ++share->messages;
            share->bytes += bytes;
            if (script)
            {
                ++m_totalMessages;
                m_totalBytes += bytes;
            }
            return true;
        }
        // Said once until the next drain resets the flag, so a send loop cannot flood the log.
        if (!m_messageQueueFullSaid)
            core::Log(core::LogLevel::Warning, "Script",
                      "message queue share of a sender is full ({} messages, {} bytes) - dropping its messages until the queue drains (send loop?)",
                      static_cast<u64>(kMessageQueueCap), kMessageQueueBytes);
        m_messageQueueFullSaid = true;
        return false;
    }

    // Makes room in the total over all script senders by dropping queued messages of others until
    // the new one fits.
    bool BehaviorSystem::TotalRoom(const SenderShare& share, u64 bytes)
    {
        for (;;)
        {
            const bool countFull = m_totalMessages >= kMessageTotalCap;
            const bool bytesFull = bytes > kMessageTotalBytes - m_totalBytes;
            if (!countFull && !bytesFull)
                return true;
            // The limit falls on whoever holds more than an equal part of what is full.
            const u64 senders = ScriptSenders();
            // For example, with a total of 100 messages and 4 senders an equal part is 25. A
            // sender holding 25 is refused, while one holding 24 may push out a message of the
            // largest sender. The asking sender already has its share entry, so the divisor is at
            // least 1.
            if ((countFull && share.messages + 1 > kMessageTotalCap / senders) ||
                (bytesFull && share.bytes + bytes > kMessageTotalBytes / senders))
                return false;
            if (!DropLatestOfLargest(share, bytesFull))
                return false;
        }
    }

    // Takes back the newest waiting message of the script sender that holds the most, by bytes or
    // by count. The asking sender, the engine and the contacts are passed over; false means that
    // nobody has a message left to drop.
    bool BehaviorSystem::DropLatestOfLargest(const SenderShare& keep, bool byBytes)
    {
        SenderShare* largest = nullptr;
        for (auto& entry : m_shares)
        {
            SenderShare& other = entry.value;
            // Positions below m_nextDelivery are already delivered or being delivered. The
            // positions in queued rise, so if the last one is below the mark, none of that
            // sender's messages is still waiting.
            if (&other == &keep || entry.key == kEngineSender || entry.key == kContactSender || other.queued.IsEmpty() ||
                other.queued.Back() < m_nextDelivery)
                continue;
            if (largest == nullptr || (byBytes ? other.bytes > largest->bytes : other.messages > largest->messages))
                largest = &other;
        }
        if (largest == nullptr)
            return false;
        BehaviorMessage& message = m_messages[largest->queued.Back()];
        largest->queued.PopBack();
        --largest->messages;
        largest->bytes -= message.bytes;
        --m_totalMessages;
        m_totalBytes -= message.bytes;
        // The entry stays in the array as an empty marker, because the senders' queued lists hold
        // positions that a removal would shift. DrainMessages skips it, and clearing the name and
        // payload frees their memory now.
        message.dropped = true;
        ++m_droppedMessages;
        message.name = core::WideString();
        message.payload = core::Array<core::Variant>();
        if (!m_messageTotalFullSaid)
            core::Log(core::LogLevel::Warning, "Script",
                      "message queue is full ({} messages, {} bytes over all senders) - dropping the latest messages of the largest sender",
                      static_cast<u64>(kMessageTotalCap), kMessageTotalBytes);
        m_messageTotalFullSaid = true;
        return true;
    }

    u64 BehaviorSystem::ScriptSenders() const
    {
        u64 senders = m_shares.Size();
        senders -= m_shares.Find(kEngineSender) != nullptr ? 1 : 0;
        senders -= m_shares.Find(kContactSender) != nullptr ? 1 : 0;
        return senders;
    }

    usize BehaviorSystem::QueuedMessageCountFrom(u64 sender) const
    {
        const SenderShare* share = m_shares.Find(sender);
        return share != nullptr ? share->messages : 0;
    }

    void BehaviorSystem::Enqueue(BehaviorMessage&& message)
    {
        // The position is noted before the push, when the size is still the index the message will
        // get. The share exists because MessageFits created it.
        if (SenderShare* share = m_shares.Find(message.sender))
            share->queued.PushBack(m_messages.Size());
        m_messages.PushBack(std::move(message));
    }

    void BehaviorSystem::QueueFrom(u64 sender, scene::EntityHandle entity, core::WideString&& name,
                                   core::Array<core::Variant>&& payload)
    {
        u64 bytes = 0;
        if (name.IsEmpty() || !MessageFits(sender, name.View(), payload.AsSpan(), bytes))
            return;
        Enqueue(BehaviorMessage{entity, std::move(name), std::move(payload), sender, bytes});
    }

    // The name is used as the complete handler name, whereas QueueScriptMessage first turns an
    // event name into one, such as damage into onDamage.
    void BehaviorSystem::QueueMessage(scene::EntityHandle entity, core::StringView name, core::Array<core::Variant>&& payload)
    {
        if (!name.IsEmpty())
            QueueFrom(kEngineSender, entity, core::WideString(name), std::move(payload));
    }

    void BehaviorSystem::QueueScriptMessage(scene::EntityHandle entity, core::StringView eventName, core::Span<core::Variant> payload,
                                            u64 sender)
    {
        core::WideString handler = MakeHandlerName(eventName);
        // The share is charged before the payload is copied: a refused message copies nothing.
        u64 bytes = 0;
        if (!MessageFits(sender, handler.View(), payload, bytes))
            return;
        core::Array<core::Variant> copy;
        for (const core::Variant& value : payload)
            copy.PushBack(value);
        Enqueue(BehaviorMessage{entity, std::move(handler), std::move(copy), sender, bytes});
    }

    // A trigger handler receives only the other entity; a contact handler receives the other
    // entity, the point, the normal and the value, in this order.
    void BehaviorSystem::QueueContact(scene::EntityHandle receiver, scene::EntityHandle other, core::StringView name,
                                      core::Float3 point, core::Float3 normal, f32 value, bool isTrigger)
    {
        if (!receiver.IsValid() || name.IsEmpty())
            return;
        core::Array<core::Variant> args;
        args.PushBack(core::Variant(MakeEntity(m_scene, other)));
        if (!isTrigger)
        {
            args.PushBack(core::Variant(point));
            args.PushBack(core::Variant(normal));
            args.PushBack(core::Variant(static_cast<f64>(value)));
        }
        QueueFrom(kContactSender, receiver, core::WideString(name), std::move(args));
    }

    // Limits how many messages of one sender a single drain delivers. Handlers that keep answering
    // messages with new ones would otherwise keep the drain from ending.
    bool BehaviorSystem::MayDeliver(u64 sender)
    {
        SenderShare* share = m_shares.Find(sender);
        if (share == nullptr)
            return false;
        if (share->delivered < kMessageCap)
        {
            ++share->delivered;
            return true;
        }
        if (!m_drainCapSaid)
            core::Log(core::LogLevel::Warning, "Script", "message drain hit the {} cap - dropping the rest (send loop?)",
                      static_cast<u64>(kMessageCap));
        m_drainCapSaid = true;
        return false;
    }

    void BehaviorSystem::DrainMessages()
    {
        ScriptComponentStorage* storage = Storage();
        // Handlers may queue more: they join this drain in their sender's share.
        for (usize index = 0; index < m_messages.Size(); ++index)
        {
            // Moved on before the handlers run, so that a send from one of them cannot drop the
            // message now being delivered.
            m_nextDelivery = index + 1;
            if (m_messages[index].dropped || !MayDeliver(m_messages[index].sender))
                continue;
            const scene::EntityHandle target = m_messages[index].target;
            // Name and payload are copied because a handler may queue messages, and a growing
            // array can move its elements.
            core::WideString name = m_messages[index].name;
            core::Array<core::Variant> payload = m_messages[index].payload;
            if (storage != nullptr && m_scene->IsActive(target))
            {
                for (usize i = 0;; ++i)
                {
                    ScriptComponent* component = storage->Get(target);
                    if (component == nullptr || i >= component->behaviors.Size())
                        break;
                    ScriptBehavior& b = component->behaviors[i];
                    // Messages go to existing instances only. A behaviour that is disabled,
                    // faulted or not yet created misses them, as nothing is held back for later.
                    if (b.enabled && !b.faulted && b.instance && b.instanceClass != nullptr)
                        CallHandler(b, *b.instanceClass, target, name.View(), payload.AsSpan());
                }
            }
            if (m_run->IsPausedInDebugger())
                break;
        }
        m_messages.Clear();
        // Shares are released only here, together with the queue. Until then delivered messages
        // still count, so messages sent during the drain use up the same share. The positions in
        // the shares would also be meaningless once the array is empty.
        m_shares.Clear();
        m_totalMessages = 0;
        m_totalBytes = 0;
        m_droppedMessages = 0;
        m_nextDelivery = 0;
        m_messageQueueFullSaid = false;
        m_messageTotalFullSaid = false;
        m_drainCapSaid = false;
    }

    // Only notes the request. Adding at once could move the behaviour array while UpdateOne or
    // CallHandler still holds a reference into it.
    void BehaviorSystem::QueueAddBehavior(scene::EntityHandle entity, const core::Guid& scriptClass)
    {
        m_addQueue.PushBack(AddRequest{entity, scriptClass});
    }

    void BehaviorSystem::AddQueuedBehaviors()
    {
        // The queue is taken over as a whole, so a request made while these are handled waits for
        // the next update.
        core::Array<AddRequest> requests = std::move(m_addQueue);
        m_addQueue = core::Array<AddRequest>();
        ScriptComponentStorage* storage = Storage();
        if (storage == nullptr)
            return;
        resource::ResourceManager* resources =
            m_run != nullptr && m_run->Services().resourceHook ? m_run->Services().resourceHook() : nullptr;
        for (const AddRequest& request : requests)
        {
            // The entity was alive when the script asked, but a later handler may have destroyed
            // it.
            if (!m_scene->IsAlive(request.entity))
                continue;
            ScriptComponent* component = storage->Get(request.entity);
            if (component == nullptr)
                component = &storage->Add(request.entity);
            ScriptBehavior& behavior = component->behaviors.EmplaceBack();
            behavior.script = resource::ResourceRef<ScriptClass>(request.script);
            if (resources != nullptr)
                behavior.script.Resolve(*resources);
        }
    }

    // ---- SceneScripts

    namespace
    {
        // Null when the scene is gone or has no behaviour system; the timing calls then answer 0
        // and AddBehavior answers false.
        BehaviorSystem* BehaviorsOf(scene::SceneHandle handle)
        {
            scene::Scene* owner = handle.Resolve();
            return owner != nullptr ? owner->GetSystem<BehaviorSystem>() : nullptr;
        }

        SceneScripts ScriptsOf(const Scene& scene) { return SceneScripts{scene.handle}; }

        void DescribeSceneScripts(core::TypeBuilder<SceneScripts>& type)
        {
            // send and emit are each registered twice, with and without a payload, so scripts use
            // one name and the number of arguments selects the method.
            type.Method<&SceneScripts::DeltaTime>("deltaTime")
                .Method<&SceneScripts::Elapsed>("elapsed")
                .Method<&SceneScripts::Send>("send", "target", "message")
                .Method<&SceneScripts::SendWith>("send", "target", "message", "payload")
                .Method<&SceneScripts::Emit>("emit", "name")
                .Method<&SceneScripts::EmitWith>("emit", "name", "payload")
                .Method<&SceneScripts::AddBehavior>("addBehavior", "entity", "scriptClass")
                .Constructor<>();
        }
    } // namespace

    f32 SceneScripts::DeltaTime()
    {
        BehaviorSystem* system = BehaviorsOf(handle);
        return system != nullptr ? system->LastStep() : 0.0f;
    }

    f64 SceneScripts::Elapsed()
    {
        BehaviorSystem* system = BehaviorsOf(handle);
        return system != nullptr ? system->Elapsed() : 0.0;
    }

    void SceneScripts::Send(Entity target, core::WideString message)
    {
        scene::Scene* owner = handle.Resolve();
        // The target must belong to this same scene; a message for an entity of another scene is
        // ignored without a log line.
        if (owner != nullptr && target.scene.Resolve() == owner)
            SendToEntity(target, message.View(), core::Span<core::Variant>());
    }

    void SceneScripts::SendWith(Entity target, core::WideString message, core::Variant payload)
    {
        scene::Scene* owner = handle.Resolve();
        if (owner != nullptr && target.scene.Resolve() == owner)
            SendToEntity(target, message.View(), core::Span<core::Variant>(&payload, 1));
    }

    void SceneScripts::Emit(core::WideString name) { SceneEvents{handle}.Emit(std::move(name)); }

    void SceneScripts::EmitWith(core::WideString name, core::Variant payload)
    {
        SceneEvents{handle}.EmitWith(std::move(name), std::move(payload));
    }

    // True means that the request was queued, not that the behaviour exists: it is added later in
    // the update, after the messages.
    bool SceneScripts::AddBehavior(Entity entity, core::Guid scriptClass)
    {
        BehaviorSystem* system = BehaviorsOf(handle);
        scene::Scene* owner = handle.Resolve();
        // The order of the tests matters. A system was found through the same handle, so owner is
        // not null by the time IsAlive is called on it.
        if (system == nullptr || entity.scene.Resolve() != owner || !owner->IsAlive(entity.entity) || scriptClass == core::Guid())
            return false;
        system->QueueAddBehavior(entity.entity, scriptClass);
        return true;
    }

    void RegisterSceneScriptsFacade()
    {
        // Several scenes or threads may ask for the registration; the flag lets it happen once per
        // process.
        static std::once_flag registered;
        std::call_once(registered, [] {
            const core::TypeInfo* type = core::DescribeValueType<SceneScripts>("rtti::engine::script", "SceneScripts", &DescribeSceneScripts);
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
            RegisterFacadeType(type);
            RegisterFacadeName("SceneScripts");
            ExtendScene<&ScriptsOf>("scripts");
        });
    }

    // Calls the handler on all active entities at once, inside the emitter's call. Events that
    // arrive while the run is stopped or paused are not kept.
    void BehaviorSystem::OnRunEvent(core::StringView name, const core::Variant& payload)
    {
        ScriptComponentStorage* storage = Storage();
        if (!IsLive() || storage == nullptr || storage->Count() == 0)
            return;
        core::WideString handler("on");
        handler.Append(name);
        // Handler arguments are passed as a mutable span, so the constant payload is copied once
        // and the copy serves all receivers. An empty payload means a call without arguments.
        core::Variant argument = payload;
        core::Span<core::Variant> args = payload.IsEmpty() ? core::Span<core::Variant>() : core::Span<core::Variant>(&argument, 1);
        m_scratch.Clear();
        for (scene::EntityHandle entity : storage->Components())
            m_scratch.PushBack(entity);
        for (usize e = 0; e < m_scratch.Size(); ++e)
        {
            const scene::EntityHandle entity = m_scratch[e];
            if (!m_scene->IsActive(entity))
                continue;
            for (usize i = 0;; ++i)
            {
                ScriptComponent* component = storage->Get(entity);
                if (component == nullptr || i >= component->behaviors.Size())
                    break;
                ScriptBehavior& b = component->behaviors[i];
                // The subscription does not tell which class wanted the event. CallHandler sorts
                // that out by skipping classes without this handler.
                if (b.enabled && !b.faulted && b.instance && b.instanceClass != nullptr)
                    CallHandler(b, *b.instanceClass, entity, handler.View(), args);
            }
        }
    }

    void CreateScriptSceneSystems(scene::Scene* scene)
    {
        // Comes first because the storage looks up the type information of ScriptComponent when it
        // serializes.
        RegisterScriptComponentTypes();
        ScriptComponentStorage* storage = scene->CreateSystem<ScriptComponentStorage>();
        BehaviorSystem* behaviors = scene->CreateSystem<BehaviorSystem>();
        // Gives the storage its way to the behaviour system, which OnComponentRemoved needs to run
        // onDestroy for a removed component.
        storage->Link(behaviors);
        scene->CreateSystem<LevelScriptSystem>();
    }
} // namespace script
