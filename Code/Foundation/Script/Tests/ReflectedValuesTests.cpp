// Reading reflected properties by reference or by copy, detaching values from their objects and
// the write rule: setters first, never bypassed for a refused value of the property's own type, an
// in-place copy for a value that only refers to such an object.

#include "Script/ReflectedValues.h"

#include "Core/Reflection/Reflection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    struct Inner
    {
        f32 a = 0.0f;
        f32 b = 0.0f;
    };

    struct Outer
    {
        Inner inner;
        f32 speed = 1.0f;

        f32 Fixed() const { return 7.0f; }
    };

    const core::TypeInfo* InnerRecord()
    {
        return core::DescribeValueType<Inner>("scripttest", "Inner", [](core::TypeBuilder<Inner>& type) {
            type.Property<&Inner::a>("a").Property<&Inner::b>("b").Constructor<>();
        });
    }

    const core::TypeInfo* OuterRecord()
    {
        InnerRecord();
        return core::DescribeValueType<Outer>("scripttest", "Outer", [](core::TypeBuilder<Outer>& type) {
            type.Property<&Outer::inner>("inner")
                .Property<&Outer::speed>("speed")
                .Property<&Outer::Fixed, nullptr>("fixed")
                .Constructor<>();
        });
    }

    const core::PropertyInfo& Property(const char* name)
    {
        const core::TypeInfo* type = OuterRecord();
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, name) == 0)
                return type->properties[i];
        }
        ADD_FAILURE() << name;
        return type->properties[0];
    }

    // A Variant designating the object at the pointer, as a script's handle to an engine object.
    template <class T>
    core::Variant Designate(T* object, const core::TypeInfo* type)
    {
        void* pointer = object;
        return core::Variant::Computed(
            [](const core::Variant& self) -> void* {
                void* address;
                std::memcpy(&address, self.Context(), sizeof(address));
                return address;
            },
            type, &pointer, sizeof(pointer), nullptr);
    }
} // namespace

TEST(ReflectedValues, StructureMembersReadByReferenceNumbersByCopyAndDetachedCopiesStayPut)
{
    Outer outer;
    outer.inner = {1.0f, 2.0f};
    core::Variant owner = Designate(&outer, OuterRecord());

    core::Variant inner = script::ReadReflectedProperty(Property("inner"), owner);
    ASSERT_FALSE(inner.IsEmpty());
    EXPECT_FALSE(inner.HoldsValue());
    EXPECT_EQ(inner.AsObjectRef().Object(), &outer.inner);

    core::Variant detached = script::DetachValue(inner);
    ASSERT_TRUE(detached.HoldsValue());
    outer.inner.a = 5.0f;
    EXPECT_EQ(detached.Get<Inner>().a, 1.0f);

    core::Variant speed = script::ReadReflectedProperty(Property("speed"), owner);
    ASSERT_TRUE(speed.HoldsValue());
    EXPECT_EQ(speed.Get<f32>(), 1.0f);
    EXPECT_EQ(script::DetachValue(speed).Get<f32>(), 1.0f);

    // An owner that is gone reads nothing; a reference whose object is gone detaches to empty.
    EXPECT_TRUE(script::ReadReflectedProperty(Property("speed"), Designate<Outer>(nullptr, OuterRecord())).IsEmpty());
    EXPECT_TRUE(script::DetachValue(Designate<Inner>(nullptr, InnerRecord())).IsEmpty());
}

TEST(ReflectedValues, WritesGoThroughTheSetterAndCopyInPlaceOnlyForReferences)
{
    Outer outer, other;
    other.inner = {3.0f, 4.0f};
    core::Variant owner = Designate(&outer, OuterRecord());

    EXPECT_EQ(script::WriteReflectedProperty(Property("speed"), owner, core::Variant(2.5f)), core::ErrorCode::Ok);
    EXPECT_EQ(outer.speed, 2.5f);
    // A float property refuses an int64, and nothing is copied for a number.
    EXPECT_EQ(script::WriteReflectedProperty(Property("speed"), owner, core::Variant(i64(3))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(outer.speed, 2.5f);
    EXPECT_EQ(script::WriteReflectedProperty(Property("fixed"), owner, core::Variant(1.0f)), core::ErrorCode::NotSupported);

    // A value of the type goes through the setter.
    EXPECT_EQ(script::WriteReflectedProperty(Property("inner"), owner, core::Variant(Inner{6.0f, 7.0f})), core::ErrorCode::Ok);
    EXPECT_EQ(outer.inner.a, 6.0f);
    // A script's reference to another Outer's member: copied in place.
    core::Variant reference = script::ReadReflectedProperty(Property("inner"), Designate(&other, OuterRecord()));
    ASSERT_FALSE(reference.HoldsValue());
    EXPECT_EQ(script::WriteReflectedProperty(Property("inner"), owner, reference), core::ErrorCode::Ok);
    EXPECT_EQ(outer.inner.a, 3.0f);
    EXPECT_EQ(outer.inner.b, 4.0f);
    // A reference to an object of another type is refused.
    core::Variant wrongType = Designate(&other, OuterRecord());
    EXPECT_EQ(script::WriteReflectedProperty(Property("inner"), owner, wrongType), core::ErrorCode::InvalidArgument);
}
