/*
 * Checks how a reference to an entity, which holds just a Guid, looks through reflection and how
 * it resolves in a scene. The reflection tests take a TypeInfo, wrap a local object together with
 * it in an ObjectRef, then read and write through function pointers found in that TypeInfo,
 * comparing the results with the local object itself. The scene test goes from handle to Guid and
 * back through FindByGuid. Refused calls are checked twice: by the error code or null result, and
 * by the data being unchanged.
 */
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/EntityRef.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SceneEntityRef, ReflectedWithOneGuidProperty)
{
    rtti::scene::EnsureTypesRegistered();
    const core::TypeInfo* type = core::TypeInfoOf<scene::EntityRef>();
    EXPECT_STREQ(type->name, "EntityRef");
    EXPECT_STREQ(type->nameSpace, "rtti::scene");
    EXPECT_EQ(type->id, core::TypeId("rtti::scene", "EntityRef"));
    // Compares pointers, not contents: the registry and TypeInfoOf must hand out the same TypeInfo
    // object, because other checks here tell types apart by address.
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::scene", "EntityRef"), type);
    // Asserted, since the next lines index properties[0].
    ASSERT_EQ(type->propertyCount, 1u);
    EXPECT_STREQ(type->properties[0].name, "id");
    EXPECT_EQ(type->properties[0].type, core::TypeInfoOf<core::Guid>());
    EXPECT_TRUE(type->isTriviallyCopyable);
}

TEST(SceneEntityRef, IdSetAcceptsOnlyAGuid)
{
    const core::PropertyInfo& id = core::TypeInfoOf<scene::EntityRef>()->properties[0];
    scene::EntityRef ref{core::Guid(1, 2)};
    core::ObjectRef owner(&ref, core::TypeInfoOf<scene::EntityRef>());

    // A refused value must leave the target as it was, so the Guid is still (1, 2) before the
    // accepted write makes it (3, 4).
    EXPECT_EQ(id.Set(owner, core::Variant(1.5f)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(ref.id, core::Guid(1, 2));
    EXPECT_EQ(id.Set(owner, core::Variant(core::Guid(3, 4))), core::ErrorCode::Ok);
    EXPECT_EQ(ref.id, core::Guid(3, 4));

    core::Variant read;
    id.Get(read, owner);
    EXPECT_EQ(read.Get<core::Guid>(), core::Guid(3, 4));
    // The address points into the owner itself, not at a copy, so a write through it changes ref.
    EXPECT_EQ(id.Address(owner), &ref.id);
}

TEST(SceneEntityRef, ResolvesByGuidUntilTheEntityIsDestroyed)
{
    auto scene = scenetest::MakeScene();
    scene::EntityHandle target = scene->CreateEntity("target");
    scene::EntityRef ref{scene->GetGuid(target)};
    EXPECT_EQ(scene->FindByGuid(ref.id), target);
    // References are equal only when the whole Guid is.
    for (core::Guid other : {core::Guid(ref.id.high, ref.id.low ^ 1), core::Guid(ref.id.high ^ 1, ref.id.low)})
        EXPECT_FALSE(ref == scene::EntityRef{other});
    EXPECT_TRUE(ref == scene::EntityRef{ref.id});
    // The reference keeps its Guid after this; what changes is that the scene no longer finds an
    // entity for it.
    scene->DestroyEntity(target);
    EXPECT_FALSE(scene->FindByGuid(ref.id).IsValid());
}

TEST(SceneEntityRef, ListsOfReferencesAreEditedInPlaceAndRefuseIndicesPastTheEnd)
{
    rtti::scene::EnsureTypesRegistered();
    const core::TypeInfo* type = core::TypeInfoOf<core::Array<scene::EntityRef>>();
    ASSERT_NE(type->elements, nullptr);
    const core::ElementAccess& access = *type->elements;
    EXPECT_EQ(access.elementType, core::TypeInfoOf<scene::EntityRef>());
    ASSERT_NE(access.Set, nullptr);
    ASSERT_NE(access.InsertDefault, nullptr);
    ASSERT_NE(access.RemoveAt, nullptr);
    ASSERT_NE(access.Move, nullptr);

    core::Array<scene::EntityRef> refs;
    for (u64 i = 1; i <= 3; ++i)
        refs.PushBack(scene::EntityRef{core::Guid(i, 0)});
    core::ObjectRef list(&refs, type);
    // Shows the list as one digit per reference, taken from the high half of its Guid. This works
    // for values 0 to 9, and a default reference shows as 0.
    auto order = [&refs] {
        std::string text;
        for (const scene::EntityRef& ref : refs)
            text += static_cast<char>('0' + ref.id.high);
        return text;
    };

    // The second index is where the element ends up after the move: 123 with 0 to 2 gives 231, and
    // 2 to 0 restores 123.
    ASSERT_EQ(access.Move(list, 0, 2), core::ErrorCode::Ok);
    EXPECT_EQ(order(), "231");
    ASSERT_EQ(access.Move(list, 2, 0), core::ErrorCode::Ok);
    EXPECT_EQ(order(), "123");
    ASSERT_EQ(access.Set(list, 1, core::Variant(scene::EntityRef{core::Guid(7, 0)})), core::ErrorCode::Ok);
    EXPECT_EQ(order(), "173");
    // A bare Guid is refused although the element holds nothing else: the Variant must contain the
    // element type.
    EXPECT_EQ(access.Set(list, 1, core::Variant(core::Guid(8, 0))), core::ErrorCode::InvalidArgument);
    core::ObjectRef inserted;
    // Index 3 equals the count, which inserting accepts as an append. The result refers to the new
    // element inside the array.
    access.InsertDefault(inserted, list, 3);
    ASSERT_FALSE(inserted.IsNull());
    EXPECT_EQ(inserted.type, core::TypeInfoOf<scene::EntityRef>());
    EXPECT_EQ(inserted.object, &refs[3]);
    EXPECT_EQ(order(), "1730");
    ASSERT_EQ(access.RemoveAt(list, 3), core::ErrorCode::Ok);
    EXPECT_EQ(order(), "173");

    // Indices come from scripts and editors: past the end nothing changes and nothing asserts.
    const scene::EntityRef extra{core::Guid(9, 0)};
    // The count itself, one beyond it, and the largest u64, for which adding one wraps to 0.
    for (u64 past : {u64(3), u64(4), ~u64(0)})
    {
        EXPECT_EQ(access.Set(list, past, core::Variant(extra)), core::ErrorCode::InvalidArgument) << past;
        EXPECT_EQ(access.RemoveAt(list, past), core::ErrorCode::InvalidArgument) << past;
        EXPECT_EQ(access.Move(list, past, 0), core::ErrorCode::InvalidArgument) << past;
        EXPECT_EQ(access.Move(list, 0, past), core::ErrorCode::InvalidArgument) << past;
        // Starts out filled, as element does below, so an empty result proves that the call
        // cleared it.
        core::Variant value(extra);
        access.Get(value, list, past);
        EXPECT_TRUE(value.IsEmpty()) << past;
        core::ObjectRef element(&refs[0], core::TypeInfoOf<scene::EntityRef>());
        access.ElementAt(element, list, past);
        EXPECT_TRUE(element.IsNull()) << past;
        core::ObjectRef beyond;
        // Inserting at the count is allowed, so the first refused index is one higher: 3 becomes 4
        // and 4 becomes 5. The largest value stays as it is, because it would wrap to 0, a valid
        // place.
        access.InsertDefault(beyond, list, past + 1 == 0 ? past : past + 1);
        EXPECT_TRUE(beyond.IsNull()) << past;
    }
    EXPECT_EQ(order(), "173");
}
