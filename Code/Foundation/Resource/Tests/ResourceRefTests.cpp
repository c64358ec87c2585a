/*
 * Checks ResourceRef, a value holding an id, a handle and an optional directly set object, and the
 * ResourceHandle it shares with the manager. The tests resolve references against a small asset
 * tree, then follow reference counts through copying, moving, changing the id and serializing.
 * Others reach the same fields through the type-erased descriptor, which can write an id without
 * touching the handle. The last two use a handle without a manager to pin its load callback and
 * its state changes.
 */
#include "ResourceTestSupport.h"

#include "Core/IO/Stream.h"
#include "Resource/ResourceRefType.h"
#include "Serialization/BinarySerializer.h"

#include <gtest/gtest.h>

using namespace resource;
using namespace resourcetest;
using core::Guid;
using core::Ref;

namespace
{
    struct Fixture
    {
        Fixture() : tree({{Id(1), "Rock", 7}}), manager(core::DefaultAllocator(), &tree.Catalog(), nullptr)
        {
            // Nothing is loaded up front; the one asset, Rock with value 7, is built when a test
            // first resolves or loads id 1.
            manager.AddFactory(&factory);
        }
        AssetTree tree;
        FakeFactory factory;
        ResourceManager manager;
    };

    // A component holding two kinds of reference: one collected, one not.
    struct Sprite
    {
        ResourceRef<Product> texture;
        float alpha = 1;
        ResourceRef<OtherProduct> mask;
    };
    // The members have to be listed as properties because CollectResourceIds gets no more than the
    // type info and an address, and finds the references through these entries.
    void DescribeSprite(core::TypeBuilder<Sprite>& type)
    {
        type.Property<&Sprite::texture>("texture").Property<&Sprite::alpha>("alpha").Property<&Sprite::mask>("mask");
    }
} // namespace

TEST(ResourceRef, NilIdResolvesToNoHandleAndKeepsItsObject)
{
    Fixture f;
    ResourceRef<Product> reference;
    // A nil id asks for nothing, so there is no handle and the reference does not count as
    // unresolved either.
    reference.Resolve(f.manager);
    EXPECT_EQ(reference.Handle(), nullptr);
    EXPECT_EQ(reference.Get(), nullptr);
    EXPECT_FALSE(reference.IsUnresolved());

    Ref<Product> direct = core::MakeRef<Product>(core::DefaultAllocator());
    // An object can be set without an id. Resolve must leave it in place, because there is no
    // asset that could replace it.
    reference.SetObject(direct);
    reference.Resolve(f.manager);
    EXPECT_EQ(reference.Get(), direct.Get());
    EXPECT_FALSE(reference.IsUnresolved());
}

TEST(ResourceRef, GetWalksTheInstanceTypeAndItsBases)
{
    struct Case
    {
        const char* label;
        bool special;
    };
    const Case cases[] = {{"same type", false}, {"derived type", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        AssetTree tree({{Id(1), "Rock", 7}});
        FakeFactory factory;
        // The factory still declares Product as its type but builds a SpecialProduct, so Get has
        // to accept an instance through its base type.
        factory.special = c.special;
        ResourceManager manager(core::DefaultAllocator(), &tree.Catalog(), nullptr);
        manager.AddFactory(&factory);
        ResourceRef<Product> reference(Id(1));
        reference.Resolve(manager);
        ASSERT_NE(reference.Handle(), nullptr);
        EXPECT_EQ(reference.Handle()->State(), ResourceHandleState::Loaded);
        ASSERT_NE(reference.Get(), nullptr);
        EXPECT_EQ(reference.Get()->value, 7);
        EXPECT_EQ(core::IsA<SpecialProduct>(reference.Get()), c.special);
    }
}

TEST(ResourceRef, InstanceOfAnotherTypeLeavesTheReferenceUnresolved)
{
    Fixture f;
    ResourceRef<OtherProduct> reference(Id(1));
    // The manager builds a Product for the Product factory's type; this reference wants another.
    Ref<ResourceHandle> handle = f.manager.Load(*core::TypeInfoOf<Product>(), Id(1));
    reference.Resolve(f.manager); // OtherProduct has no factory: the existing handle is returned
    ASSERT_EQ(reference.Handle(), handle.Get());
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
    // The handle is present and loaded, yet Get gives null because the Product behind it is not an
    // OtherProduct. Code that needs the object must test Get or IsUnresolved, not the handle.
    EXPECT_EQ(reference.Get(), nullptr);
    EXPECT_TRUE(reference.IsUnresolved());
}

TEST(ResourceRef, ResolveReplacesTheHandleAndReleasesTheOldOne)
{
    Fixture f;
    ResourceRef<Product> reference(Id(1));
    reference.Resolve(f.manager);
    Ref<ResourceHandle> first(reference.Handle());
    EXPECT_EQ(first->RefCount(), 3); // table, reference, this test
    // Changing the id through SetId drops the handle at once, without waiting for the next
    // Resolve, and the count falls from 3 to 2.
    reference.SetId(Guid());
    EXPECT_EQ(reference.Handle(), nullptr);
    EXPECT_EQ(first->RefCount(), 2);
}

TEST(ResourceRef, CopiesShareHandleAndObjectAndReleaseBoth)
{
    Fixture f;
    ResourceRef<Product> original(Id(1));
    original.Resolve(f.manager);
    // From here the reference holds two things at once, the handle with its loaded Product and a
    // second Product that was set directly.
    original.SetObject(core::MakeRef<Product>(core::DefaultAllocator()));
    ResourceHandle* handle = original.Handle();
    Product* object = original.Object();
    // The directly set object wins over the handle's loaded instance.
    ASSERT_NE(handle->Instance(), nullptr);
    EXPECT_EQ(original.Get(), object);
    // Two at this point, the table and the original; the checks below are relative to it.
    const i32 handleCount = handle->RefCount();
    {
        ResourceRef<Product> copy(original);
        EXPECT_EQ(copy.Id(), original.Id());
        EXPECT_EQ(copy.Handle(), handle);
        EXPECT_EQ(copy.Object(), object);
        EXPECT_EQ(handle->RefCount(), handleCount + 1);
        EXPECT_EQ(object->RefCount(), 2);

        // Assigning a reference to itself and over another keeps every count right.
        ResourceRef<Product> other(Id(2));
        other = copy;
        // An assignment that released its old references before taking the new ones could free
        // what it is about to copy.
        copy = copy;
        // Copy and other have added one each, so the handle is at 4 with the table and the
        // original, and the object is at 3.
        EXPECT_EQ(handle->RefCount(), handleCount + 2);
        EXPECT_EQ(object->RefCount(), 3);
    }
    EXPECT_EQ(handle->RefCount(), handleCount);
    EXPECT_EQ(object->RefCount(), 1);

    // The move hands over both pointers and leaves them null in the source, so the source's
    // destructor has nothing left to release.
    ResourceRef<Product> moved(std::move(original));
    EXPECT_EQ(moved.Handle(), handle);
    EXPECT_EQ(original.Handle(), nullptr);
    EXPECT_EQ(original.Object(), nullptr);
    EXPECT_EQ(original.Id(), Id(1)); // the id is copied
}

TEST(ResourceRef, SerializeWritesAPlainGuidAndAReadOfAnotherIdDropsTheReferences)
{
    Fixture f;
    ResourceRef<Product> written(Id(1));
    written.Resolve(f.manager);
    core::MemoryStream stream;
    {
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        written.Serialize(writer);
        ASSERT_EQ(writer.Error(), core::ErrorCode::Ok);
    }
    // The same bytes as a Guid written alone.
    core::MemoryStream plain;
    {
        core::BinarySerializer writer(&plain, core::SerializeMode::Write);
        Guid id = Id(1);
        writer.Guid(id);
    }
    // Lengths are compared: a handle or object written along with the id would make the first
    // stream longer.
    EXPECT_EQ(stream.Size(), plain.Size());

    struct Case
    {
        const char* label;
        Guid before;
        bool keepsReferences;
    };
    // A directly set object belongs to the id it was set under. Reading the same id keeps it, and
    // reading a different one drops it, also when the id was nil before.
    const Case cases[] = {{"same id", Id(1), true}, {"other id", Id(9), false}, {"nil before", Guid(), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ResourceRef<Product> reference(c.before);
        reference.Resolve(f.manager);
        reference.SetObject(core::MakeRef<Product>(core::DefaultAllocator()));
        // The one stream is read once per case, so it has to be rewound each time.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        reference.Serialize(reader);
        EXPECT_EQ(reference.Id(), Id(1));
        EXPECT_EQ(reference.Object() != nullptr, c.keepsReferences);
    }
}

TEST(ResourceRef, DescriptorFindsSetsAndClearsAndHonoursTheCollectFlag)
{
    const core::TypeInfo* textureRef = DescribeResourceRef<Product>("test", "ProductRef", true);
    const core::TypeInfo* maskRef = DescribeResourceRef<OtherProduct>("test", "OtherProductRef", false);
    const core::TypeInfo* sprite = core::DescribeValueType<Sprite>("test", "Sprite", &DescribeSprite);

    const ResourceRefDescriptor* descriptor = ResourceRefDescriptorOf(textureRef);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_TRUE(descriptor->isResourceRef);
    EXPECT_TRUE(descriptor->collect);
    EXPECT_EQ(descriptor->ResourceType(), core::TypeInfoOf<Product>());
    ASSERT_NE(ResourceRefDescriptorOf(maskRef), nullptr);
    EXPECT_FALSE(ResourceRefDescriptorOf(maskRef)->collect);
    // A type that is not a resource reference has no descriptor, which is how callers tell the two
    // apart.
    EXPECT_EQ(ResourceRefDescriptorOf(core::TypeInfoOf<Product>()), nullptr);

    Fixture f;
    Sprite value;
    value.texture.SetId(Id(1));
    value.texture.Resolve(f.manager);
    // Gives the uncollected reference a real id as well, so its absence from the list below is due
    // to the flag and not to a nil id.
    value.mask.SetId(Id(2));
    // Pointers are compared here, not values: the descriptor must return the address of the id
    // inside the reference.
    EXPECT_EQ(descriptor->GuidAddress(&value.texture), &value.texture.Id());
    EXPECT_EQ(descriptor->GuidOf(&value.texture, textureRef, descriptor), &value.texture.Id());
    const Guid replacement = Id(5);
    descriptor->CopyGuid(&value.texture, &replacement);
    EXPECT_EQ(value.texture.Id(), Id(5));
    ASSERT_NE(value.texture.Handle(), nullptr);
    // Drops the handle that CopyGuid left behind and keeps the new id.
    descriptor->ReleaseReferences(&value.texture);
    EXPECT_EQ(value.texture.Handle(), nullptr);
    EXPECT_EQ(value.texture.Id(), Id(5));

    // Only the collected kind is listed; nil ids and repeats are left out; the list is appended to.
    core::Array<Guid> ids;
    ids.PushBack(Id(7));
    CollectResourceIds(*sprite, &value, ids);
    CollectResourceIds(*sprite, &value, ids);
    // The list is the earlier id 7 followed by id 5 once, though the sprite was collected twice.
    ASSERT_EQ(ids.Size(), 2u);
    EXPECT_EQ(ids[0], Id(7));
    EXPECT_EQ(ids[1], Id(5));
    value.texture.SetId(Guid());
    core::Array<Guid> none;
    CollectResourceIds(*sprite, &value, none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(ResourceRef, ResolveFollowsAnIdWrittenInPlace)
{
    // The descriptor writes ids in place (remapping a loaded scene's references) and leaves the
    // handle; the next Resolve answers for the id now held, a nil one included.
    const core::TypeInfo* textureRef = DescribeResourceRef<Product>("test", "ProductRef", true);
    const ResourceRefDescriptor* descriptor = ResourceRefDescriptorOf(textureRef);
    ASSERT_NE(descriptor, nullptr);
    Fixture f;
    ResourceRef<Product> reference(Id(1));
    reference.Resolve(f.manager);
    // Holds the old handle, so that it can be compared and its count read after the reference lets
    // go.
    Ref<ResourceHandle> first(reference.Handle());
    ASSERT_NE(reference.Get(), nullptr);

    const Guid nil;
    descriptor->CopyGuid(&reference, &nil);
    ASSERT_EQ(reference.Handle(), first.Get()) << "a write in place keeps the handle until the next Resolve";
    // Resolve cannot stop early because a handle is present; it has to notice that the id no
    // longer belongs to that handle.
    reference.Resolve(f.manager);
    EXPECT_EQ(reference.Handle(), nullptr);
    EXPECT_EQ(reference.Get(), nullptr);
    EXPECT_FALSE(reference.IsUnresolved());
    EXPECT_EQ(first->RefCount(), 2) << "table and this test";
}

TEST(ResourceHandle, NotifyLoadedFiresOnceAndSettleStateFollowsTheInstance)
{
    Ref<ResourceHandle> handle = core::MakeRef<ResourceHandle>(core::DefaultAllocator());
    EXPECT_EQ(handle->State(), ResourceHandleState::Unbound);
    EXPECT_EQ(handle->TypeId(), 0u);
    int calls = 0;
    int replaced = 0;
    handle->SetOnLoaded([&replaced] { ++replaced; });
    // A second callback replaces the first, so the first is not called at all.
    handle->SetOnLoaded([&calls] { ++calls; });
    handle->NotifyLoaded();
    // The first notification used the callback up, so this one finds none.
    handle->NotifyLoaded();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(replaced, 0);

    // SettleState derives the state from whether an instance is present and returns that instance:
    // null and Unavailable here, the product and Loaded further down.
    EXPECT_EQ(handle->SettleState(), nullptr);
    EXPECT_EQ(handle->State(), ResourceHandleState::Unavailable);
    Ref<core::RefCounted> product = core::MakeRef<Product>(core::DefaultAllocator());
    core::RefCounted* raw = product.Get();
    handle->SetInstance(std::move(product));
    EXPECT_EQ(product.Get(), nullptr);
    EXPECT_EQ(handle->SettleState(), raw);
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
    // Releasing the instance leaves the state alone until it is settled again.
    handle->ReleaseInstance();
    EXPECT_EQ(handle->Instance(), nullptr);
    EXPECT_EQ(handle->State(), ResourceHandleState::Loaded);
}

TEST(ResourceHandle, DestroyingTheHandleDropsTheCallbackUncalled)
{
    int calls = 0;
    // Declared outside the block, since the product's destructor writes to it.
    Probe probe;
    {
        Ref<ResourceHandle> handle = core::MakeRef<ResourceHandle>(core::DefaultAllocator());
        handle->SetOnLoaded([&calls] { ++calls; });
        Ref<Product> product = core::MakeRef<Product>(core::DefaultAllocator());
        product->name = "held";
        product->probe = &probe;
        // Building a Ref from the raw pointer adds an owner, so the handle and the local both hold
        // the product, and it dies once when the block has released the two.
        handle->SetInstance(Ref<core::RefCounted>(product.Get()));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(probe.Count("~held"), 1);
}
