#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Scene/EntityRef.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SceneEntityRef, ReflectedWithOneGuidProperty)
{
    rtti::scene::EnsureTypesRegistered();
    const core::TypeInfo* type = core::TypeInfoOf<scene::EntityRef>();
    EXPECT_STREQ(type->name, "EntityRef");
    EXPECT_STREQ(type->nameSpace, "rtti::scene");
    EXPECT_EQ(type->id, core::TypeId("rtti::scene", "EntityRef"));
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::scene", "EntityRef"), type);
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

    EXPECT_EQ(id.Set(owner, core::Variant(1.5f)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(ref.id, core::Guid(1, 2));
    EXPECT_EQ(id.Set(owner, core::Variant(core::Guid(3, 4))), core::ErrorCode::Ok);
    EXPECT_EQ(ref.id, core::Guid(3, 4));

    core::Variant read;
    id.Get(read, owner);
    EXPECT_EQ(read.Get<core::Guid>(), core::Guid(3, 4));
    EXPECT_EQ(id.Address(owner), &ref.id);
}

TEST(SceneEntityRef, ResolvesByGuidUntilTheEntityIsDestroyed)
{
    auto scene = scenetest::MakeScene();
    scene::EntityHandle target = scene->CreateEntity("target");
    scene::EntityRef ref{scene->GetGuid(target)};
    EXPECT_EQ(scene->FindByGuid(ref.id), target);
    scene->DestroyEntity(target);
    EXPECT_FALSE(scene->FindByGuid(ref.id).IsValid());
}
