// Input maps written and read back in XML and binary, their defaults, version check, bounded
// reading of stored counts, registration and the "input" resource group.

#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Input/InputMap.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using input::InputActionSet;
using input::InputBinding;
using input::InputMapResource;

namespace
{
    // Returns the whole document as text. A failed write is only recorded by EXPECT, so the caller
    // still gets whatever the stream held. The string is a copy and outlives the local stream.
    std::string WriteXml(InputMapResource& map)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
        map.Serialize(*handle->serializer);
        EXPECT_TRUE(handle->serializer->Ok());
        // The stream is read only after this call, which lets the XML handle complete its output;
        // the binary writer below has no such step.
        handle->Finish(stream);
        core::Span<const u8> data = stream.Data();
        return std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
    }

    // Gives back the error state after reading, and leaves the map as the read left it, so callers
    // can also check what a failed read did to it. Internal means that no serializer could be made
    // from the text.
    core::ErrorCode ReadXml(const std::string& text, InputMapResource& map)
    {
        core::MemoryStream stream;
        stream.Write(text.data(), text.size());
        // Writing leaves the position at the end; without the seek the reader would find no input.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return core::ErrorCode::Internal;
        map.Serialize(*handle->serializer);
        return handle->serializer->Error();
    }

    // The serializer works straight on the stream, so the bytes are complete as soon as Serialize
    // returns.
    std::vector<u8> WriteBinary(InputMapResource& map)
    {
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        map.Serialize(writer);
        EXPECT_TRUE(writer.Ok());
        core::Span<const u8> data = stream.Data();
        return std::vector<u8>(data.Data(), data.Data() + data.Size());
    }

    // Takes arbitrary bytes, not only those from WriteBinary, so tests can pass in altered or
    // cut-off input and look at the error.
    core::ErrorCode ReadBinary(const std::vector<u8>& bytes, InputMapResource& map)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        map.Serialize(reader);
        return reader.Error();
    }

    // A map that sets every field away from its default.
    void FillSample(InputMapResource& map)
    {
        // References into the arrays are used only until the same array grows again, because
        // growth may move its elements. Keep that order when adding to the sample: finish one set
        // before appending the next.
        InputActionSet& first = map.Sets().EmplaceBack();
        first.name = core::StringView("game");
        first.priority = 5;
        input::InputAction& jump = first.actions.EmplaceBack();
        jump.name = core::StringView("jump");
        jump.kind = 1;
        jump.sensitivity = 2.5f;
        jump.gravity = 4.0f;
        jump.snap = true;
        jump.responseExponent = 2.0f;
        jump.timeScale = true;
        jump.interaction = 3;
        jump.interactionSeconds = 0.25f;
        InputBinding& b = jump.bindings.EmplaceBack();
        b.source = 7;
        b.code = 9;
        // Has bits above the lowest byte: if the field were cut to eight bytes' worth less, to a
        // single byte, 0x204 would come back as 4 and the check would fail.
        b.modifiers = 0x204;
        b.device = 2;
        b.deadZone = 0.3f;
        b.scale = -2.0f;
        b.invert = true;
        b.normalize = false;
        b.negX = 1;
        b.posX = 2;
        b.negY = 3;
        b.posY = 4;
        b.regionX = 0.1f;
        b.regionY = 0.2f;
        b.regionW = 0.3f;
        b.regionH = 0.4f;
        b.stickRadius = 0.5f;
        // DeviceClassOf does not know source 10, yet the binding has to survive a round trip with
        // its code instead of being dropped or rejected. Its other fields stay at their defaults.
        InputBinding& unknown = jump.bindings.EmplaceBack();
        unknown.source = 10;
        unknown.code = 77;
        // Same name, stored order kept.
        InputActionSet& second = map.Sets().EmplaceBack();
        second.name = core::StringView("game");
        second.priority = -1;
        // A set with no actions puts an empty nested array at the end of the data.
        map.Sets().EmplaceBack().name = core::StringView("menu");
    }

    // The ASSERT lines guard the indexing that follows them. When one fails it leaves only this
    // helper, and the calling test goes on with its next statement.
    void ExpectSample(const InputMapResource& map)
    {
        ASSERT_EQ(map.Sets().Size(), 3u);
        EXPECT_EQ(map.Sets()[0].name, "game");
        EXPECT_EQ(map.Sets()[0].priority, 5);
        EXPECT_EQ(map.Sets()[1].name, "game");
        EXPECT_EQ(map.Sets()[1].priority, -1);
        EXPECT_EQ(map.Sets()[2].name, "menu");
        ASSERT_EQ(map.Sets()[0].actions.Size(), 1u);
        const input::InputAction& jump = map.Sets()[0].actions[0];
        EXPECT_EQ(jump.name, "jump");
        EXPECT_EQ(jump.kind, 1);
        EXPECT_EQ(jump.sensitivity, 2.5f);
        EXPECT_EQ(jump.gravity, 4.0f);
        EXPECT_TRUE(jump.snap);
        EXPECT_EQ(jump.responseExponent, 2.0f);
        EXPECT_TRUE(jump.timeScale);
        EXPECT_EQ(jump.interaction, 3);
        EXPECT_EQ(jump.interactionSeconds, 0.25f);
        ASSERT_EQ(jump.bindings.Size(), 2u);
        const InputBinding& b = jump.bindings[0];
        EXPECT_EQ(b.source, 7);
        EXPECT_EQ(b.code, 9u);
        EXPECT_EQ(b.modifiers, 0x204u);
        EXPECT_EQ(b.device, 2);
        // Compared exactly on purpose: 0.3f has no finite binary fraction, so the XML form must
        // carry enough digits to give back the very same float.
        EXPECT_EQ(b.deadZone, 0.3f);
        EXPECT_EQ(b.scale, -2.0f);
        EXPECT_TRUE(b.invert);
        EXPECT_FALSE(b.normalize);
        EXPECT_EQ(b.negX, 1u);
        EXPECT_EQ(b.posY, 4u);
        EXPECT_EQ(b.regionX, 0.1f);
        EXPECT_EQ(b.regionH, 0.4f);
        EXPECT_EQ(b.stickRadius, 0.5f);
        EXPECT_EQ(jump.bindings[1].source, 10);
        EXPECT_EQ(jump.bindings[1].code, 77u);
    }
} // namespace

TEST(InputMap, EmptyMapWritesVersionTwoAndNoSets)
{
    InputMapResource map;
    std::string text = WriteXml(map);
    EXPECT_NE(text.find("name=\"version\">2<"), std::string::npos) << text;
    EXPECT_NE(text.find("count=\"0\""), std::string::npos) << text;
    InputMapResource back;
    // Reading has to replace the contents, not append to them: with a stored count of 0, this set
    // must be gone afterwards.
    back.Sets().EmplaceBack().name = core::StringView("stale");
    ASSERT_EQ(ReadXml(text, back), core::ErrorCode::Ok);
    EXPECT_TRUE(back.Sets().IsEmpty());

    std::vector<u8> bytes = WriteBinary(map);
    // Four bytes of version, lowest byte first, then four bytes of set count. 2, 0, 0, 0 is
    // version 2 and the remaining zeros are an empty array; no names or end marker are stored.
    EXPECT_EQ(bytes, (std::vector<u8>{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(InputMap, RoundTripsInXmlAndBinary)
{
    InputMapResource map;
    FillSample(map);
    // Each form is read into its own new map, so a field lost in one form cannot be hidden by a
    // value the other form left behind.
    InputMapResource fromXml;
    ASSERT_EQ(ReadXml(WriteXml(map), fromXml), core::ErrorCode::Ok);
    ExpectSample(fromXml);
    InputMapResource fromBinary;
    ASSERT_EQ(ReadBinary(WriteBinary(map), fromBinary), core::ErrorCode::Ok);
    ExpectSample(fromBinary);
    // Written again, the bytes are the same.
    EXPECT_EQ(WriteBinary(fromBinary), WriteBinary(map));
}

TEST(InputMap, FieldsAreStoredInTheirFixedOrder)
{
    // The binary form has no names: files written elsewhere depend on this order.
    InputMapResource map;
    // One set holding one action holding one binding makes each field appear exactly once in the
    // text.
    map.Sets().EmplaceBack().actions.EmplaceBack().bindings.EmplaceBack();
    const std::string text = WriteXml(map);
    std::vector<std::string> names;
    // Collects the value of each name attribute in document order. The search resumes one
    // character past the last hit, so it always moves on and ends at npos.
    for (usize at = text.find("name=\""); at != std::string::npos; at = text.find("name=\"", at + 1))
    {
        // Skips the six characters of name=" to reach the first letter of the value; the value
        // then runs up to the next quote.
        usize begin = at + 6;
        names.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
    // An array's own name comes before the fields of its elements, which is why "name" follows
    // both "sets" and "actions". A new, removed or moved field changes this list, and with it the
    // layout of the binary form.
    const std::vector<std::string> expected = {
        "version", "sets", "name", "priority", "actions", "name", "kind", "sensitivity", "gravity", "snap",
        "responseExponent", "timeScale", "interaction", "interactionSeconds", "bindings", "source", "code",
        "modifiers", "device", "deadZone", "scale", "invert", "normalize", "negX", "posX", "negY", "posY",
        "regionX", "regionY", "regionW", "regionH", "stickRadius"};
    EXPECT_EQ(names, expected);
}

TEST(InputMap, NewElementsTakeTheirDefaultsBeforeTheirFields)
{
    // A binding whose document names only its source: every other field keeps its default.
    const std::string text = "<root><u32 name=\"version\">2</u32><array name=\"sets\" count=\"1\">"
                             "<string name=\"name\">s</string><i32 name=\"priority\">0</i32>"
                             "<array name=\"actions\" count=\"1\"><string name=\"name\">a</string>"
                             "<u8 name=\"kind\">0</u8><f32 name=\"sensitivity\">0</f32><f32 name=\"gravity\">0</f32>"
                             "<bool name=\"snap\">false</bool><f32 name=\"responseExponent\">1</f32>"
                             "<bool name=\"timeScale\">false</bool><u8 name=\"interaction\">0</u8>"
                             "<f32 name=\"interactionSeconds\">0.3</f32>"
                             "<array name=\"bindings\" count=\"1\"><u8 name=\"source\">5</u8></array>"
                             "</array></array></root>";
    // The read stops being valid at "code", the key expected right after "source". The error is
    // reported, but the set, action and binding built up to then stay in the map, and the checks
    // below rely on that.
    InputMapResource map;
    EXPECT_NE(ReadXml(text, map), core::ErrorCode::Ok); // the other keys are missing
    ASSERT_EQ(map.Sets().Size(), 1u);
    ASSERT_EQ(map.Sets()[0].actions.Size(), 1u);
    const input::InputAction& action = map.Sets()[0].actions[0];
    EXPECT_EQ(action.interactionSeconds, 0.3f);
    EXPECT_EQ(action.responseExponent, 1.0f);
    ASSERT_EQ(action.bindings.Size(), 1u);
    const InputBinding& b = action.bindings[0];
    EXPECT_EQ(b.source, 5);
    // From here on the values are absent from the text. Defaults such as -1 or 0.15 rather than
    // zero show that the new element was given its defaults before any field was read.
    EXPECT_EQ(b.device, -1);
    EXPECT_EQ(b.deadZone, 0.15f);
    EXPECT_EQ(b.scale, 1.0f);
    EXPECT_TRUE(b.normalize);
    EXPECT_EQ(b.regionW, 1.0f);
    EXPECT_EQ(b.regionH, 1.0f);
    EXPECT_EQ(b.stickRadius, 0.15f);
}

TEST(InputMap, OtherVersionIsNotSupportedAndKeepsTheSets)
{
    InputMapResource map;
    FillSample(map);
    std::string text = WriteXml(map);
    std::string three = text;
    // The searched text is 17 characters long and its replacement is equally long, so only the
    // digit changes and the document stays well formed.
    three.replace(three.find("name=\"version\">2<"), 17, "name=\"version\">3<");
    InputMapResource target;
    // The version has to be checked before the sets are touched: if the array were cleared or
    // resized first, this set would be lost on a rejected read.
    target.Sets().EmplaceBack().name = core::StringView("kept");
    EXPECT_EQ(ReadXml(three, target), core::ErrorCode::NotSupported);
    ASSERT_EQ(target.Sets().Size(), 1u);
    EXPECT_EQ(target.Sets()[0].name, "kept");

    std::vector<u8> bytes = WriteBinary(map);
    // The version is stored lowest byte first, so changing byte 0 turns 2 into 1. Together with
    // the 3 above, this covers a version on either side of the accepted one.
    bytes[0] = 1;
    EXPECT_EQ(ReadBinary(bytes, target), core::ErrorCode::NotSupported);
    // The same target has now been through two rejected reads and still holds its single set.
    EXPECT_EQ(target.Sets().Size(), 1u);
}

TEST(InputMap, HugeStoredCountsAreNotTrusted)
{
    // Version 2, then 0xFFFFFFFF sets and nothing more: an error, not a giant reservation.
    std::vector<u8> bytes = {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    InputMapResource map;
    EXPECT_NE(ReadBinary(bytes, map), core::ErrorCode::Ok);
    // One element may have been added before the reader ran out of data, but the loop must end at
    // the first error and not go on towards 4294967295 elements.
    EXPECT_LE(map.Sets().Size(), 1u);

    // The same inside a set: a huge action count after one valid set header.
    InputMapResource one;
    one.Sets().EmplaceBack().name = core::StringView("s");
    std::vector<u8> nested = WriteBinary(one);
    // Sizes are unsigned, so a shorter buffer would make the subtraction below wrap to a huge
    // start index.
    ASSERT_GE(nested.size(), 4u);
    // The action count is the last field of a set, and this single set has no actions, so the last
    // four bytes are that count. Filling them with 0xFF turns 0 into 4294967295 while the set's
    // name and priority stay valid.
    for (usize i = nested.size() - 4; i < nested.size(); ++i)
        nested[i] = 0xFF;
    EXPECT_NE(ReadBinary(nested, map), core::ErrorCode::Ok);
}

TEST(InputMap, RegistersTypeFactoryAndResourceGroup)
{
    const resource::ResourceFactoryGroup& group = input::InputResourceGroup();
    EXPECT_EQ(group.name, core::StringView("input"));
    // Has to come before the lookups below, which expect the type and its factory to be in the
    // global registries.
    group.RunRegisterTypes();
    const core::TypeInfo* type = core::TypeInfoOf<InputMapResource>();
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::input", "InputMapResource"), type);
    // The object is created from the type id alone. This reference owns it, and the cast pointer
    // below is only borrowed, so it is valid as long as this one lives.
    core::Ref<core::RefCounted> made = core::FactoryRegistry::Get().Create(type->id);
    InputMapResource* map = core::Cast<InputMapResource>(made.Get());
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->Sets().IsEmpty());
    EXPECT_TRUE(core::IsA<core::ISerializable>(map));

    ASSERT_EQ(group.Factories().Size(), 1u);
    const resource::ResourceFactoryDescriptor& descriptor = group.Factories()[0];
    // Product and source are the same type: the stored document is itself the resource, with no
    // separate source form to convert.
    EXPECT_EQ(descriptor.productType(), type);
    EXPECT_EQ(descriptor.sourceType(), type);
    // With no service type named, the empty FactoryServices below is enough to create the factory.
    EXPECT_EQ(descriptor.serviceType, nullptr);
    resource::FactoryServices services;
    core::UniquePtr<resource::ResourceFactory> factory = descriptor.Create(core::DefaultAllocator(), services);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->ProductType(), type);
    EXPECT_FALSE(factory->SupportsAsync());
}

TEST(InputMap, DeviceClassesOfSources)
{
    struct Case
    {
        u8 source;
        bool known;
        input::InputDeviceClass deviceClass;
    };
    // The rows sample the ends of runs of source values. The classes do not rise with the number:
    // 6 is a pad, 7 is a keyboard again and 9 a pointer. Source 10 is unknown, so the class in its
    // row is only a filler.
    const Case cases[] = {{0, true, input::InputDeviceClass::Keyboard}, {1, true, input::InputDeviceClass::Keyboard},
                          {3, true, input::InputDeviceClass::Keyboard}, {4, true, input::InputDeviceClass::Pad},
                          {6, true, input::InputDeviceClass::Pad},      {7, true, input::InputDeviceClass::Keyboard},
                          {9, true, input::InputDeviceClass::Pointer},  {10, false, input::InputDeviceClass::Pointer}};
    for (const Case& c : cases)
    {
        // Starts as Pointer, so a Keyboard or Pad result can only come from the call having
        // written it.
        input::InputDeviceClass out = input::InputDeviceClass::Pointer;
        // The cast makes a failure print the number; a u8 would be streamed as a character.
        EXPECT_EQ(input::DeviceClassOf(c.source, out), c.known) << int(c.source);
        // For an unknown source only the return value is checked, and nothing is required of the
        // output.
        if (c.known)
        {
            EXPECT_EQ(out, c.deviceClass) << int(c.source);
        }
    }
}
