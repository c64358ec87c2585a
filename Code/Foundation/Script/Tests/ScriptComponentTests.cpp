// Script components and level-script settings in both encodings, the stored form's missing keys,
// the override rule, and the replication of replicated properties through a byte block.

#include "FakeScriptBackend.h"
#include "ReplicatedTextClass.h"

#include "Core/Containers/Hash.h"
#include "Core/IO/Stream.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Script/BehaviorSystem.h"
#include "Script/LevelScriptSystem.h"
#include "Script/ScriptComponent.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using scripttest::Str;

    // Runs the visit on a fresh write-mode serializer and returns the resulting bytes, XML when
    // text is true and binary otherwise. A serializer error is recorded with EXPECT, so the test
    // goes on with whatever bytes came out.
    template <class Visit>
    std::vector<u8> Write(bool text, Visit&& visit)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = text ? xml::XmlSerializerFactory(stream, core::SerializeMode::Write)
                                                              : core::BinarySerializerFactory(stream, core::SerializeMode::Write);
        visit(*handle->serializer);
        EXPECT_TRUE(handle->serializer->Ok());
        // Finish gets the stream before its data is looked at. The span only views the stream's
        // memory, so the bytes are copied into a vector that outlives the local stream.
        handle->Finish(stream);
        core::Span<const u8> data = stream.Data();
        return std::vector<u8>(data.Data(), data.Data() + data.Size());
    }

    // Counterpart of Write: it feeds the bytes back through a read-mode serializer and returns the
    // error instead of asserting on it, so a test can also expect a failure. The visited object
    // may be partly filled when the result is not Ok.
    template <class Visit>
    core::ErrorCode Read(bool text, const std::vector<u8>& bytes, Visit&& visit)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        // Writing left the position at the end; without the rewind the reader would start after
        // the last byte.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> handle = text ? xml::XmlSerializerFactory(stream, core::SerializeMode::Read)
                                                              : core::BinarySerializerFactory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return core::ErrorCode::Internal;
        // The error is taken after the visit, because a failure on any field inside the visit has
        // to show in the result.
        visit(*handle->serializer);
        return handle->serializer->Error();
    }

    // Derives each field from guid so that two behaviours can be told apart after a round trip.
    // Guid 1 gives script (1,1), disabled, and an override with hash 41 and asset (9,1); guid 2
    // gives script (2,2), enabled, hash 42 and asset (9,2).
    script::ScriptBehavior Behavior(u64 guid, f32 interval)
    {
        script::ScriptBehavior behavior;
        behavior.script = resource::ResourceRef<script::ScriptClass>(core::Guid(guid, guid));
        behavior.enabled = guid % 2 == 0;
        behavior.updateInterval = interval;
        script::ScriptPropertyOverride entry;
        entry.nameHash = 40 + guid;
        entry.value.kind = script::ScriptPropertyKind::kAsset;
        entry.value.guid = core::Guid(9, guid);
        behavior.overrides.PushBack(entry);
        return behavior;
    }

    // Builds a class with three properties in a fixed order: health (hash 1, number, default 100),
    // target (hash 2, asset) and local (hash 3, number). The first two are replicated. Tests rely
    // on both the hashes and the positions, so reordering the pushes breaks them.
    core::Ref<script::ScriptClass> ReplicatedClass(const char* className)
    {
        core::Ref<script::ScriptClass> made = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
        made->className = core::WideString(className);
        script::ScriptPropertyDesc health;
        health.name = core::WideString("health");
        health.hash = 1;
        health.type = script::ScriptPropertyKind::kNumber;
        health.defaultValue.kind = script::ScriptPropertyKind::kNumber;
        health.defaultValue.number = 100.0;
        health.replicated = true;
        // The copy carries over replicated = true, which target keeps; type and default kind have
        // to be switched to asset.
        script::ScriptPropertyDesc target = health;
        target.name = core::WideString("target");
        target.hash = 2;
        target.type = script::ScriptPropertyKind::kAsset;
        target.defaultValue.kind = script::ScriptPropertyKind::kAsset;
        // Copied from health and not from target, so the kind stays number and just the replicated
        // flag has to be turned off.
        script::ScriptPropertyDesc local = health;
        local.name = core::WideString("local");
        local.hash = 3;
        local.replicated = false;
        made->properties.PushBack(health);
        made->properties.PushBack(target);
        made->properties.PushBack(local);
        return made;
    }
} // namespace

TEST(ScriptComponent, RoundTripsInBothEncodings)
{
    for (bool text : {true, false})
    {
        script::ScriptComponent component;
        component.behaviors.PushBack(Behavior(1, 0.5f));
        component.behaviors.PushBack(Behavior(2, 0.0f));
        // The same function serves both directions: the serializer's mode decides whether the
        // component is written or filled.
        std::vector<u8> bytes = Write(text, [&](core::Serializer& s) { script::SerializeScriptComponent(s, component); });
        script::ScriptComponent read;
        ASSERT_EQ(Read(text, bytes, [&](core::Serializer& s) { script::SerializeScriptComponent(s, read); }), core::ErrorCode::Ok);
        ASSERT_EQ(read.behaviors.Size(), 2u);
        EXPECT_EQ(read.behaviors[0].script.Id(), core::Guid(1, 1));
        // Guid 1 is odd, so Behavior stored enabled as false.
        EXPECT_FALSE(read.behaviors[0].enabled);
        EXPECT_EQ(read.behaviors[0].updateInterval, 0.5f);
        ASSERT_EQ(read.behaviors[1].overrides.Size(), 1u);
        // The hash is 40 + 2 for the second behaviour.
        EXPECT_EQ(read.behaviors[1].overrides[0].nameHash, 42u);
        EXPECT_EQ(read.behaviors[1].overrides[0].value.guid, core::Guid(9, 2));

        script::SceneScriptSettings settings;
        settings.script = resource::ResourceRef<script::ScriptClass>(core::Guid(5, 5));
        settings.enabled = false;
        // Reuses the first behaviour's list, which holds one override, hence the size of 1
        // expected after reading.
        settings.overrides = component.behaviors[0].overrides;
        bytes = Write(text, [&](core::Serializer& s) { settings.Serialize(s); });
        script::SceneScriptSettings again;
        ASSERT_EQ(Read(text, bytes, [&](core::Serializer& s) { again.Serialize(s); }), core::ErrorCode::Ok);
        EXPECT_EQ(again.script.Id(), core::Guid(5, 5));
        EXPECT_FALSE(again.enabled);
        EXPECT_EQ(again.overrides.Size(), 1u);
    }
}

// Takes the same data through a whole scene document: the component hangs on an entity, while the
// level settings belong to the scene's LevelScriptSystem. Both are written by one save call and
// restored by one read call.
TEST(ScriptComponent, ComponentsAndLevelSettingsRoundTripInsideASceneDocument)
{
    script::RegisterScriptComponentTypes();
    for (bool text : {true, false})
    {
        scene::Scene written(core::DefaultAllocator(), "level");
        script::CreateScriptSceneSystems(&written);
        scene::EntityHandle crate = written.CreateEntity("crate");
        // Add returns a reference into the storage. It is filled before anything else is added, so
        // it is not used after the storage changes.
        script::ScriptComponent& component = written.GetSystem<script::ScriptComponentStorage>()->Add(crate);
        component.behaviors.PushBack(Behavior(1, 0.5f));
        component.behaviors.PushBack(Behavior(2, 0.0f));
        script::SceneScriptSettings& settings = written.GetSystem<script::LevelScriptSystem>()->ScriptSettings();
        settings.script = resource::ResourceRef<script::ScriptClass>(core::Guid(5, 5));
        settings.enabled = false;
        // This is the list of the second behaviour, so the asset expected in the read settings is
        // (9,2) and not (9,1).
        settings.overrides = component.behaviors[1].overrides;

        core::MemoryStream stream;
        // The text flag goes to the save call alone. ReadSceneDocument below gets none, so it has
        // to recognise the encoding from the stream itself.
        ASSERT_EQ(scene::SaveSceneDocument(written, stream, text), core::ErrorCode::Ok);
        stream.Seek(0, core::SeekOrigin::Begin);
        scene::Scene read(core::DefaultAllocator(), "level");
        // The receiving scene gets its script systems before the read, so the storage and the
        // level settings exist when the document's data arrives.
        script::CreateScriptSceneSystems(&read);
        ASSERT_EQ(scene::ReadSceneDocument(stream, read), core::ErrorCode::Ok) << text;

        const script::SceneScriptSettings& readSettings = read.GetSystem<script::LevelScriptSystem>()->ScriptSettings();
        EXPECT_EQ(readSettings.script.Id(), core::Guid(5, 5)) << text;
        EXPECT_FALSE(readSettings.enabled);
        ASSERT_EQ(readSettings.overrides.Size(), 1u);
        EXPECT_EQ(readSettings.overrides[0].value.guid, core::Guid(9, 2));
        // The handle from the written scene means nothing in this one, so the entity is looked up
        // by name.
        scene::EntityHandle readCrate = read.FindByName("crate");
        const script::ScriptComponent* readComponent = read.GetSystem<script::ScriptComponentStorage>()->Get(readCrate);
        ASSERT_NE(readComponent, nullptr) << text;
        ASSERT_EQ(readComponent->behaviors.Size(), 2u);
        EXPECT_EQ(readComponent->behaviors[0].updateInterval, 0.5f);
        EXPECT_EQ(readComponent->behaviors[1].script.Id(), core::Guid(2, 2));
    }
}

// Cuts one element out of valid XML and checks how far the read gets. The three behaviours have
// intervals 0.25, 0.5 and 0.75, so the value alone picks out the second one.
TEST(ScriptComponent, ABehaviourMissingAKeyEndsTheListAfterThoseBeforeIt)
{
    script::ScriptComponent component;
    for (u64 i = 1; i <= 3; ++i)
        component.behaviors.PushBack(Behavior(i, 0.25f * static_cast<f32>(i)));
    std::vector<u8> bytes = Write(true, [&](core::Serializer& s) { script::SerializeScriptComponent(s, component); });
    std::string text(bytes.begin(), bytes.end());
    // The second behaviour's interval (0.5) is the only one written as 0.5.
    const usize at = text.find("\"updateInterval\">0.5<");
    ASSERT_NE(at, std::string::npos) << text;
    // The match starts inside the opening tag, so the last '<' at or before it begins the element.
    // The next '<' after the match begins the closing tag, and the '>' following that ends it.
    // Both ends are erased, hence the + 1 in the length.
    const usize open = text.rfind('<', at);
    const usize close = text.find('>', text.find('<', at + 1));
    text.erase(open, close - open + 1);
    script::ScriptComponent read;
    EXPECT_NE(Read(true, std::vector<u8>(text.begin(), text.end()),
                   [&](core::Serializer& s) { script::SerializeScriptComponent(s, read); }),
              core::ErrorCode::Ok);
    // The reading fails at the gap and only the behaviour before it is kept: a key inside an
    // array never takes a later behaviour's field.
    ASSERT_EQ(read.behaviors.Size(), 1u);
    EXPECT_EQ(read.behaviors[0].script.Id(), core::Guid(1, 1));
    EXPECT_EQ(read.behaviors[0].updateInterval, 0.25f);
}

// Starts from the list 7 (2.0), 7 (3.0), 99 and follows it through lookups and removals. Duplicate
// hashes are allowed in the list, so position decides which entry counts.
TEST(ScriptComponent, OverridesMatchByTheFirstHashAndRemoveKeepsOrder)
{
    script::ScriptPropertyDesc speed;
    speed.hash = 7;
    speed.type = script::ScriptPropertyKind::kNumber;
    speed.defaultValue.number = 1.0;
    script::ScriptBehavior behavior;
    // The kind is not set on these entries, which the conversion to a variant further down depends
    // on.
    for (f64 number : {2.0, 3.0})
    {
        script::ScriptPropertyOverride entry;
        entry.nameHash = 7;
        entry.value.number = number;
        behavior.overrides.PushBack(entry);
    }
    script::ScriptPropertyOverride unused;
    unused.nameHash = 99;
    behavior.overrides.PushBack(unused);
    // The first entry with hash 7 wins: 2.0, not the later 3.0 and not the property's default of
    // 1.0.
    const script::ScriptPropertyValue value = script::PropertyValueFor(speed, behavior.overrides.AsSpan());
    EXPECT_EQ(value.number, 2.0);
    // A kind of 0 takes the property's type.
    EXPECT_EQ(script::ToVariant(value, speed.type, nullptr).Get<f64>(), 2.0);
    // One call removes one entry. The second duplicate moves up to the front and becomes the value
    // in effect, with 99 still behind it.
    behavior.RemoveOverride(7);
    ASSERT_EQ(behavior.overrides.Size(), 2u);
    EXPECT_EQ(behavior.overrides[0].value.number, 3.0);
    EXPECT_EQ(behavior.overrides[1].nameHash, 99u);
    // A hash that no entry has leaves the list as it is.
    behavior.RemoveOverride(1234);
    EXPECT_EQ(behavior.overrides.Size(), 2u);
    // Only the first of two apart is removed.
    script::ScriptPropertyOverride again;
    again.nameHash = 7;
    again.value.number = 4.0;
    behavior.overrides.PushBack(again);
    // The list is now 7 (3.0), 99, 7 (4.0). Removing the first and closing the gap gives 99, 7
    // (4.0); filling the gap with the last entry would give 7 (4.0), 99 and fail the checks below.
    behavior.RemoveOverride(7);
    ASSERT_EQ(behavior.overrides.Size(), 2u);
    EXPECT_EQ(behavior.overrides[0].nameHash, 99u);
    EXPECT_EQ(behavior.overrides[1].value.number, 4.0);
}

// Follows a block from a sender to several receivers. The sender's health comes from its live
// instance and its target from an override, so both sources of a value are covered.
TEST(ScriptReplication, CaptureInBehaviourThenPropertyOrderAndApplyIntoOverridesAndInstances)
{
    scripttest::ScriptJournal journal;
    journal.classes = {"Guard"};
    core::Ref<script::ScriptClass> guard = ReplicatedClass("Guard");
    // Same property hashes and kinds as Guard, with a different class name. A receiver that
    // compared hashes alone would wrongly accept the block.
    core::Ref<script::ScriptClass> other = ReplicatedClass("Other");
    scripttest::FakeContext context(journal);

    script::ScriptComponent sender;
    sender.behaviors.PushBack(script::ScriptBehavior());  // class not loaded: no records, keeps position 0
    sender.behaviors.PushBack(script::ScriptBehavior());
    sender.behaviors[1].script.SetObject(guard);
    sender.behaviors[1].instance = context.Instantiate("Guard", {});
    // Sets health on the instance to 7. The sender has no override for health and the class
    // default is 100, so a received 7 can only have been read from the instance.
    core::Variant seven(i32(7));
    ASSERT_TRUE(sender.behaviors[1].instance->Call("health=", core::Span<core::Variant>(&seven, 1)).HasValue());
    script::ScriptPropertyOverride aimed;
    aimed.nameHash = 2;
    aimed.value.kind = script::ScriptPropertyKind::kAsset;
    aimed.value.guid = core::Guid(3, 4);
    sender.behaviors[1].overrides.PushBack(aimed);

    core::Array<u8> block;
    ASSERT_TRUE(script::CaptureScriptProperties(sender, block));

    script::ScriptComponent receiver;
    for (int i = 0; i < 2; ++i)
        receiver.behaviors.PushBack(script::ScriptBehavior());
    // Position 1 as on the sender, because a record is matched to a behaviour by its index in the
    // list.
    receiver.behaviors[1].script.SetObject(guard);
    receiver.behaviors[1].instance = context.Instantiate("Guard", {});
    // Drops the lines logged so far, leaving just the setter calls made by the two applies.
    journal.lines.clear();
    // Applied twice on purpose: the second pass has to overwrite the overrides of the first, so
    // the list stays at two entries, while the instance's setters run again.
    script::ApplyScriptProperties(receiver, block.AsSpan());
    script::ApplyScriptProperties(receiver, block.AsSpan());
    const script::ScriptBehavior& applied = receiver.behaviors[1];
    ASSERT_EQ(applied.overrides.Size(), 2u);
    EXPECT_EQ(applied.overrides[0].nameHash, 1u);
    // An i32 went into the setter, but a number property travels as a floating-point value.
    EXPECT_EQ(applied.overrides[0].value.number, 7.0);
    EXPECT_EQ(applied.overrides[0].value.kind, script::ScriptPropertyKind::kNumber);
    EXPECT_EQ(applied.overrides[1].value.guid, core::Guid(3, 4));
    // Each apply calls the setters in property order, health then target. The journal prints the
    // asset argument as a question mark, so its value is checked through the override instead.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"health=(7)", "target=(?)", "health=(7)", "target=(?)"}));

    // Another class at that position, or fewer behaviours: nothing.
    script::ScriptComponent mismatched;
    mismatched.behaviors.PushBack(script::ScriptBehavior());
    mismatched.behaviors.PushBack(script::ScriptBehavior());
    mismatched.behaviors[1].script.SetObject(other);
    script::ApplyScriptProperties(mismatched, block.AsSpan());
    EXPECT_TRUE(mismatched.behaviors[1].overrides.IsEmpty());
    // The block's record is for position 1, which this one-element list does not have.
    script::ScriptComponent shorter;
    shorter.behaviors.PushBack(script::ScriptBehavior());
    script::ApplyScriptProperties(shorter, block.AsSpan());
    EXPECT_TRUE(shorter.behaviors[0].overrides.IsEmpty());

    // Nothing replicated: false and the output untouched.
    core::Array<u8> untouched;
    // A marker byte: if the capture cleared the array or appended to it, the size or the value
    // below would change.
    untouched.PushBack(0x5A);
    // The new class has no properties. The instance and the override for hash 2 are still there,
    // which shows that the class decides what is captured.
    sender.behaviors[1].script.SetObject(core::Ref<script::ScriptClass>(core::MakeRef<script::ScriptClass>(core::DefaultAllocator())));
    EXPECT_FALSE(script::CaptureScriptProperties(sender, untouched));
    ASSERT_EQ(untouched.Size(), 1u);
    EXPECT_EQ(untouched[0], 0x5A);
}

#include "Scene/Scene.h"
#include "Script/BehaviorSystem.h"

// Checks that the storage stores a version with the component's data and rejects a version it does
// not know. The text edit below searches for version 1, so raising the component's data version
// means changing that search and its replacement too.
TEST(ScriptComponentStorage, WritesItsDataVersionAndRefusesAnotherOne)
{
    auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
    script::CreateScriptSceneSystems(level.get());
    EXPECT_EQ(core::TypeInfoOf<script::ScriptComponent>()->dataVersion, 1u);
    EXPECT_EQ(core::TypeInfoOf<script::SceneScriptSettings>()->dataVersion, 2u);
    script::ScriptComponentStorage* storage = level->GetSystem<script::ScriptComponentStorage>();
    const scene::EntityHandle crate = level->CreateEntity("crate");
    storage->Add(crate).behaviors.PushBack(Behavior(1, 0.5f));
    const scene::EntityHandle bare = level->CreateEntity("bare");
    for (bool text : {true, false})
    {
        std::vector<u8> bytes = Write(text, [&](core::Serializer& s) { storage->SerializeComponent(s, crate); });
        // Compared with an empty visit and not with zero, because an encoding may put bytes of its
        // own around the content.
        EXPECT_EQ(Write(text, [&](core::Serializer& s) { storage->SerializeComponent(s, bare); }).size(),
                  Write(text, [](core::Serializer&) {}).size())
            << "an entity without the component writes nothing";
        // A new entity for each encoding. Nothing calls Add on it, so finding a component
        // afterwards proves that DeserializeComponent created it.
        const scene::EntityHandle copy = level->CreateEntity("copy");
        ASSERT_EQ(Read(text, bytes, [&](core::Serializer& s) { storage->DeserializeComponent(s, copy); }), core::ErrorCode::Ok);
        ASSERT_NE(storage->Get(copy), nullptr);
        ASSERT_EQ(storage->Get(copy)->behaviors.Size(), 1u);
        EXPECT_EQ(storage->Get(copy)->behaviors[0].updateInterval, 0.5f);
        // The edit that follows needs readable text, so the binary pass stops here.
        if (!text)
            continue;
        std::string newer(bytes.begin(), bytes.end());
        // The first match is the one changed. Old and new pattern are both 12 characters long, so
        // the rest of the document stays in place.
        const usize at = newer.find("\"version\">1<");
        ASSERT_NE(at, std::string::npos) << newer;
        newer.replace(at, 12, "\"version\">2<");
        const scene::EntityHandle later = level->CreateEntity("later");
        EXPECT_NE(Read(text, std::vector<u8>(newer.begin(), newer.end()),
                       [&](core::Serializer& s) { storage->DeserializeComponent(s, later); }),
                  core::ErrorCode::Ok);
    }
}

// Asset references: every asset override with a Guid, once, after the ones the list already
// holds; other kinds and nil Guids add nothing.
TEST(ScriptComponentStorage, AssetReferencesAreCollectedOnceInOrder)
{
    auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
    script::CreateScriptSceneSystems(level.get());
    script::ScriptComponentStorage* storage = level->GetSystem<script::ScriptComponentStorage>();
    // Hashes count up from 1 within each behaviour, so no override hides another one and each is
    // looked at by itself.
    auto add = [](script::ScriptBehavior& behavior, u8 kind, core::Guid guid) {
        script::ScriptPropertyOverride entry;
        entry.nameHash = behavior.overrides.Size() + 1;
        entry.value.kind = kind;
        entry.value.guid = guid;
        behavior.overrides.PushBack(entry);
    };
    const core::Guid shared(5, 5), other(6, 6), text(7, 7), kept(8, 8);
    // The reference is finished with before the next component is added, so it does not matter
    // whether the storage moves its elements then.
    script::ScriptBehavior& first = storage->Add(level->CreateEntity("a")).behaviors.EmplaceBack();
    add(first, script::ScriptPropertyKind::kAsset, shared);
    add(first, script::ScriptPropertyKind::kAsset, core::Guid());
    // Text and entity values carry a real Guid here, so it is their kind and not an empty Guid
    // that has to keep them out.
    add(first, script::ScriptPropertyKind::kText, text);
    add(first, script::ScriptPropertyKind::kEntity, text);
    script::ScriptBehavior& second = storage->Add(level->CreateEntity("b")).behaviors.EmplaceBack();
    add(second, script::ScriptPropertyKind::kAsset, shared);
    add(second, script::ScriptPropertyKind::kAsset, kept);
    add(second, script::ScriptPropertyKind::kAsset, other);
    core::Array<core::Guid> ids;
    ids.PushBack(kept);
    // Walking the overrides: shared is appended from the first entity, then shared and kept are
    // skipped as already listed, then other is appended. With kept at the front that makes three.
    storage->CollectResources(ids);
    ASSERT_EQ(ids.Size(), 3u);
    EXPECT_EQ(ids[0], kept);
    EXPECT_EQ(ids[1], shared);
    EXPECT_EQ(ids[2], other);
}

// A removed component's behaviours go: through the linked behaviour system (onDestroy for a
// started one), or, unlinked, by releasing the instances without any handler.
TEST(ScriptComponentStorage, ARemovedComponentReleasesItsInstancesWithOrWithoutItsSystem)
{
    for (bool linked : {true, false})
    {
        scripttest::ScriptJournal journal;
        journal.classes = {"Guard"};
        journal.methods = {"onDestroy"};
        scripttest::FakeContext context(journal);
        core::Ref<script::ScriptClass> guard = ReplicatedClass("Guard");
        guard->handlers.PushBack(core::WideString("onDestroy"));
        auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
        script::CreateScriptSceneSystems(level.get());
        script::ScriptComponentStorage* storage = level->GetSystem<script::ScriptComponentStorage>();
        // Creating the scene systems leaves the storage linked, so the unlinked pass has to cut
        // the link itself.
        if (!linked)
            storage->Link(nullptr);
        const scene::EntityHandle crate = level->CreateEntity("crate");
        script::ScriptBehavior& behavior = storage->Add(crate).behaviors.EmplaceBack();
        behavior.script.SetObject(guard);
        behavior.instance = context.Instantiate("Guard", {});
        // The class is held by guard, which is declared before the level and therefore outlives
        // the behaviour pointing at it.
        behavior.instanceClass = guard.Get();
        // No update runs in this test, so the started state is set by hand; onDestroy is meant for
        // started behaviours.
        behavior.started = true;
        // A second reference keeps the object alive past the removal, so its count can still be
        // read. It falls to 1 when the component has let go of its own.
        core::Ref<script::ScriptObject> watched = behavior.instance;
        journal.lines.clear();
        // The behavior reference above refers into the removed component and must not be used from
        // here on.
        storage->Remove(crate);
        EXPECT_EQ(journal.lines, linked ? std::vector<std::string>{"onDestroy()"} : std::vector<std::string>{}) << linked;
        EXPECT_EQ(watched->RefCount(), 1) << "the component no longer holds the instance";
    }
}

// The storage's replication interface keeps the same contract as the capture it wraps: a block
// replaces the output; nothing to send (no component, or nothing replicated) leaves it as it was.
TEST(ScriptComponentStorage, CaptureThroughTheReplicationInterfaceLeavesTheOutputAloneWhenThereIsNothing)
{
    auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
    script::CreateScriptSceneSystems(level.get());
    script::ScriptComponentStorage* storage = level->GetSystem<script::ScriptComponentStorage>();
    scene::ComponentReplication* replication = storage->QueryReplication();
    ASSERT_NE(replication, nullptr);
    const scene::EntityHandle quiet = level->CreateEntity("quiet");
    storage->Add(quiet).behaviors.EmplaceBack().script.SetObject(
        core::Ref<script::ScriptClass>(core::MakeRef<script::ScriptClass>(core::DefaultAllocator())));
    const scene::EntityHandle bare = level->CreateEntity("bare");
    const scene::EntityHandle loud = level->CreateEntity("loud");
    // No instance and no override: the class defaults are enough to produce a block.
    storage->Add(loud).behaviors.EmplaceBack().script.SetObject(ReplicatedClass("Guard"));
    struct Case
    {
        const char* name;
        scene::EntityHandle entity;
        bool produced;
    };
    for (const Case& c : {Case{"nothing replicated", quiet, false}, Case{"no component", bare, false}, Case{"replicated", loud, true}})
    {
        core::Array<u8> out;
        out.PushBack(0x5A);
        EXPECT_EQ(replication->Capture(c.entity, out), c.produced) << c.name;
        // The block has to be longer than the one marker byte, otherwise an untouched output would
        // pass as a capture.
        if (c.produced)
            EXPECT_GT(out.Size(), 1u) << c.name;
        else
            EXPECT_TRUE(out.Size() == 1 && out[0] == 0x5A) << c.name;
    }
}

// What travels: an override of kind 0 goes with the property's kind (so its member is written);
// the receiver's first override of the hash takes the received value, and a property the
// receiver's class does not replicate is left alone.
TEST(ScriptReplication, OverridesTravelWithThePropertysKindAndOnlyReplicatedPropertiesLand)
{
    core::Ref<script::ScriptClass> sent = ReplicatedClass("Guard");
    // Index 2 is local, following the order in which ReplicatedClass pushes its properties.
    sent->properties[2].replicated = true; // "local" replicated on the sending side only
    script::ScriptComponent sender;
    script::ScriptBehavior& behavior = sender.behaviors.EmplaceBack();
    behavior.script.SetObject(sent);
    for (auto [hash, number] : {std::pair{u64(1), 5.0}, std::pair{u64(3), 9.0}})
    {
        script::ScriptPropertyOverride entry;
        entry.nameHash = hash;
        entry.value.number = number; // kind 0: the property's own kind
        behavior.overrides.PushBack(entry);
    }
    core::Array<u8> block;
    ASSERT_TRUE(script::CaptureScriptProperties(sender, block));

    script::ScriptComponent receiver;
    script::ScriptBehavior& landed = receiver.behaviors.EmplaceBack();
    // A separate class object with the same name as the sender's. The block still lands, so the
    // match does not rest on both sides sharing one object.
    landed.script.SetObject(ReplicatedClass("Guard"));
    script::ScriptPropertyOverride old;
    old.nameHash = 1;
    old.value.kind = script::ScriptPropertyKind::kNumber;
    old.value.number = 1.0;
    // The older value 1.0 sits at index 0 and has to be replaced there by 5.0, not joined by a
    // second entry with the same hash.
    landed.overrides.PushBack(old);
    script::ApplyScriptProperties(receiver, block.AsSpan());
    // Three values are sent: health 5.0, target with its class default and local 9.0. The
    // receiver's own class does not replicate local, so two remain.
    ASSERT_EQ(landed.overrides.Size(), 2u) << "health replaced, target appended, local not replicated here";
    EXPECT_EQ(landed.overrides[0].nameHash, 1u);
    EXPECT_EQ(landed.overrides[0].value.kind, script::ScriptPropertyKind::kNumber);
    EXPECT_EQ(landed.overrides[0].value.number, 5.0);
    EXPECT_EQ(landed.overrides[1].nameHash, 2u);
}

// A replicated text is captured whole up to kMaxReplicatedTextBytes and cut past it to its whole
// characters within the bound, each cut listed with its property and length before.
TEST(ScriptReplication, AReplicatedTextPastTheBoundIsCutToItsWholeCharactersAndListed)
{
    const core::Ref<script::ScriptClass> notes = scripttest::ReplicatedTextClass();
    struct Row
    {
        const char* text;
        std::string value;
        usize sent;
    };
    // 30000 characters of three bytes make 90000 bytes. The third row needs this to stay above
    // kMaxReplicatedTextBytes, so raising the bound that far means lengthening the text.
    std::string euros;
    for (usize i = 0; i < 30000; ++i)
        euros += "\xE2\x82\xAC"; // three bytes a character
    // The expected length of the third row uses integer division to round down to whole
    // characters: a bound of 10 would give 10 / 3 * 3 = 9 bytes, since a fourth character would
    // end at byte 12.
    const Row rows[] = {
        {"exactly the bound", std::string(script::kMaxReplicatedTextBytes, 'a'), script::kMaxReplicatedTextBytes},
        {"one byte past", std::string(script::kMaxReplicatedTextBytes + 1, 'a'), script::kMaxReplicatedTextBytes},
        {"characters across the bound", euros, script::kMaxReplicatedTextBytes / 3 * 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        script::ScriptComponent sender;
        sender.behaviors.PushBack(script::ScriptBehavior());
        sender.behaviors[0].script.SetObject(notes);
        script::ScriptPropertyOverride value;
        value.nameHash = scripttest::kNotesHash;
        value.value.kind = script::ScriptPropertyKind::kText;
        value.value.text = core::WideString(row.value.c_str());
        sender.behaviors[0].overrides.PushBack(value);
        core::Array<u8> block;
        core::Array<script::CutReplicatedText> cut;
        // The optional third argument collects the cuts. A cut does not make the capture fail: it
        // still returns true and the shortened text is sent.
        ASSERT_TRUE(script::CaptureScriptProperties(sender, block, &cut));
        script::ScriptComponent receiver;
        receiver.behaviors.PushBack(script::ScriptBehavior());
        receiver.behaviors[0].script.SetObject(notes);
        script::ApplyScriptProperties(receiver, block.AsSpan());
        ASSERT_EQ(receiver.behaviors[0].overrides.Size(), 1u);
        const core::WideString& got = receiver.behaviors[0].overrides[0].value.text;
        // Sizes are in bytes, not characters, on both sides of the comparison.
        EXPECT_EQ(got.Size(), row.sent);
        EXPECT_EQ(std::string(got.CStr(), got.Size()), row.value.substr(0, row.sent));
        // Strictly greater, so a text of exactly the bound goes out whole and leaves the list
        // empty.
        const bool isCut = row.value.size() > script::kMaxReplicatedTextBytes;
        ASSERT_EQ(cut.Size(), isCut ? 1u : 0u);
        if (isCut)
        {
            EXPECT_EQ(cut[0].behavior, 0u);
            EXPECT_EQ(cut[0].property->hash, scripttest::kNotesHash);
            // This is the length before the cut, 90000 for the three-byte characters, so what was
            // lost can be worked out from it.
            EXPECT_EQ(cut[0].bytes, row.value.size());
        }
    }
}
