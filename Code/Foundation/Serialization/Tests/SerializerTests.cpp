/*
 * Exercises the serializer base class and the binary serializer's data version tables through
 * their public calls. RoundTrip writes one type's versions into a memory stream and reads them
 * back against another type, so a pair of types stands for an older and a newer build of the same
 * data. The remaining tests use StringQueueSerializer, whose overrides are empty apart from
 * strings, so what they observe comes from the base class: nested version scopes, the error state,
 * guid text and the defaults.
 */
#include "Serialization/BinarySerializer.h"
#include "SerializerTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

using namespace core;
using serializationtest::MakeType;

namespace
{
    // Keeps written strings in a queue and hands them back in Read mode; nothing else is stored.
    class StringQueueSerializer final : public Serializer
    {
    public:
        explicit StringQueueSerializer(SerializeMode mode) : Serializer(mode) {}
        void BeginArray(u32&) override {}
        void Scalar(void*, ScalarKind) override {}
        void String(WideString& text) override
        {
            // With the queue empty, a read leaves the text as the caller passed it and sets no
            // error.
            if (Mode() == SerializeMode::Write)
                strings.push_back(std::string(text.CStr(), text.Size()));
            else if (!strings.empty())
            {
                text = StringView(strings.front().data(), strings.front().size());
                strings.pop_front();
            }
        }
        void Blob(u8*, usize) override {}

        std::deque<std::string> strings;
    };

    // Writes the data versions of `written` and reads them back against `running`.
    ErrorCode RoundTrip(const TypeInfo& written, const TypeInfo& running, u32* versionRead = nullptr)
    {
        MemoryStream stream;
        {
            // The inner scope ends the writer before the stream is rewound and read.
            BinarySerializer writer(&stream, SerializeMode::Write);
            writer.DataVersions(written);
            writer.PopDataVersions();
        }
        stream.Seek(0, SeekOrigin::Begin);
        BinarySerializer reader(&stream, SerializeMode::Read);
        reader.DataVersions(running);
        // The version has to be taken before the pop, which removes the scope it belongs to.
        if (versionRead != nullptr)
            *versionRead = reader.DataVersion();
        reader.PopDataVersions();
        return reader.Error();
    }
} // namespace

TEST(Serializer, UnversionedTypeWritesOneEntry)
{
    TypeInfo type = MakeType("Plain", 0);
    MemoryStream stream;
    BinarySerializer writer(&stream, SerializeMode::Write);
    writer.DataVersions(type);
    EXPECT_EQ(writer.DataVersion(), 0u);
    writer.PopDataVersions();
    // count 1, then {id, version 0}.
    EXPECT_EQ(stream.Size(), 4 + 8 + 4);
}

TEST(Serializer, DataVersionTable)
{
    TypeInfo base2 = MakeType("Base", 2);
    TypeInfo base3 = MakeType("Base", 3);
    // Version 0 in the middle of the chain: derived1 reaches Base 2 only through this unversioned
    // type.
    TypeInfo unversionedBase = MakeType("Quiet", 0, &base2);
    TypeInfo derived1 = MakeType("Thing", 1, &unversionedBase);
    TypeInfo derived1NoBase = MakeType("Thing", 1);
    TypeInfo derived1Base3 = MakeType("Thing", 1, &base3);
    TypeInfo derived2 = MakeType("Thing", 2, &unversionedBase);
    TypeInfo derived3Older = MakeType("Thing", 3, &base2);
    // With the flag and a minimum of 1, running version 3 reads versions 1 to 3 of its own data.
    // The table tries 2 and 1 inside that range, and 0 and 4 just outside it.
    derived3Older.acceptsOlderData = true;
    derived3Older.minDataVersion = 1;
    TypeInfo derived2WithBase = MakeType("Thing", 2, &base2);
    TypeInfo derived0WithBase = MakeType("Thing", 0, &base2);
    TypeInfo derived1WithBase = MakeType("Thing", 1, &base2);
    TypeInfo derived4WithBase = MakeType("Thing", 4, &base2);
    // The copy keeps the flag and the minimum, so the base version is all that differs from
    // derived3Older. Accepting older data covers the type's own version, not that of its base.
    TypeInfo derived3Base3Older = derived3Older;
    derived3Base3Older.base = &base3;

    struct Case
    {
        const char* what;
        const TypeInfo* written;
        const TypeInfo* running;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"same versions", &derived1, &derived1, ErrorCode::Ok},
        {"one more versioned base", &derived1, &derived1NoBase, ErrorCode::NotSupported},
        {"one fewer versioned base", &derived1NoBase, &derived1, ErrorCode::NotSupported},
        {"base version differs", &derived1, &derived1Base3, ErrorCode::NotSupported},
        {"own version older without the flag", &derived1, &derived2, ErrorCode::NotSupported},
        {"older accepted", &derived2WithBase, &derived3Older, ErrorCode::Ok},
        {"at the lowest readable", &derived1WithBase, &derived3Older, ErrorCode::Ok},
        {"below the lowest readable", &derived0WithBase, &derived3Older, ErrorCode::NotSupported},
        {"newer than running, flag set", &derived4WithBase, &derived3Older, ErrorCode::NotSupported},
        {"older accepted but base differs", &derived2WithBase, &derived3Base3Older, ErrorCode::NotSupported},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundTrip(*c.written, *c.running), c.expected) << c.what;

    // The reader reports the version found in the data, 2, and not the running type's 3, which
    // lets reading code choose the old layout.
    u32 version = 0;
    EXPECT_EQ(RoundTrip(derived2WithBase, derived3Older, &version), ErrorCode::Ok);
    EXPECT_EQ(version, 2u);
}

TEST(Serializer, ScopesAndDataVersionOf)
{
    StringQueueSerializer s(SerializeMode::Write);
    EXPECT_EQ(s.DataVersion(), 0u);
    EXPECT_EQ(s.DataVersionOf(1), 0u);
    // A pop with no scope open must do no harm; the pushes below still behave as on a new
    // serializer.
    s.PopDataVersions();
    const DataVersionEntry outer[] = {{1, 10}, {2, 20}};
    const DataVersionEntry inner[] = {{3, 30}};
    // Each entry is {id, version}. DataVersion gives the version of the first entry of the
    // innermost scope, DataVersionOf looks an id up in that scope.
    s.PushDataVersions(outer, 2);
    EXPECT_EQ(s.DataVersion(), 10u);
    EXPECT_EQ(s.DataVersionOf(2), 20u);
    s.PushDataVersions(inner, 1);
    EXPECT_EQ(s.DataVersion(), 30u);
    EXPECT_EQ(s.DataVersionOf(2), 0u); // outer scopes are not searched
    // An empty scope hides the outer ones too: the version is 0 here, not the 30 of the scope
    // below it.
    s.PushDataVersions(nullptr, 0);
    EXPECT_EQ(s.DataVersion(), 0u);
    s.PopDataVersions();
    s.PopDataVersions();
    EXPECT_EQ(s.DataVersionOf(1), 10u);
    s.PopDataVersions();
    EXPECT_EQ(s.DataVersion(), 0u);
}

TEST(Serializer, FirstErrorWins)
{
    StringQueueSerializer s(SerializeMode::Read);
    EXPECT_TRUE(s.Ok());
    s.SetError(ErrorCode::NotSupported);
    EXPECT_FALSE(s.Ok());
    // The later error is dropped, so a caller sees the failure that came first and not one that
    // followed from it.
    s.SetError(ErrorCode::Internal);
    EXPECT_EQ(s.Error(), ErrorCode::NotSupported);
}

TEST(Serializer, GuidThroughText)
{
    StringQueueSerializer writer(SerializeMode::Write);
    // The text is the first number's 16 hex digits and then the second's, in lower case, with
    // dashes after digits 8, 12, 16 and 20.
    Guid id(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    writer.Guid(id);
    ASSERT_EQ(writer.strings.size(), 1u);
    EXPECT_EQ(writer.strings[0], "01234567-89ab-cdef-fedc-ba9876543210");

    // A value no case spells out, so an untouched guid can be told from one that was read.
    const Guid original(5, 6);
    struct Case
    {
        const char* text;
        bool reads;
    };
    const Case cases[] = {
        {"01234567-89AB-CDEF-FEDC-BA9876543210", true},
        {"01234567-89ab-cDeF-fedc-ba9876543210", true},
        {"01234567-89ab-cdef-fedc-ba987654321", false},   // 35 characters
        {"01234567-89ab-cdef-fedc-ba98765432100", false}, // 37 characters
        {"0123456-789ab-cdef-fedc-ba9876543210", false},  // dash moved
        {"01234567-89ab-cdef-fedc-ba987654321g", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        // A new reader for each case keeps a leftover string or error from reaching the next one.
        StringQueueSerializer reader(SerializeMode::Read);
        reader.strings.push_back(c.text);
        Guid read = original;
        reader.Guid(read);
        // Malformed text is not an error: the serializer stays Ok and the guid keeps its old
        // value.
        EXPECT_TRUE(reader.Ok()) << c.text;
        EXPECT_EQ(read, c.reads ? id : original) << c.text;
    }
}

TEST(Serializer, BaseDefaults)
{
    // None of the calls below is overridden in StringQueueSerializer, so the answers are those a
    // new serializer inherits.
    StringQueueSerializer s(SerializeMode::Read);
    Array<u8> bytes;
    EXPECT_TRUE(s.HasKey("anything"));
    EXPECT_FALSE(s.RawData(bytes));
    EXPECT_FALSE(s.HasSections());
    EXPECT_FALSE(s.IsText());
    WideString location;
    s.Location(location);
    EXPECT_TRUE(location.IsEmpty());
    EXPECT_STREQ(ScalarKindName(ScalarKind::F32), "f32");
    // A value without a name of its own still yields a printable string, not null.
    EXPECT_STREQ(ScalarKindName(static_cast<ScalarKind>(11)), "scalar");
}
