/*
 * Checks how an asset is stored as a document, an envelope header with guid and type followed by
 * the object's payload, in a text and a binary form. The tests mostly build a Fixture, write
 * through its entry, then compare the bytes on the host disk or hand altered bytes to ReadEnvelope
 * and compare the error text. Both forms go through the same calls and differ by the serializer
 * factory and extension given to the catalog. Further tests cover sidecar files, which sit beside
 * the document under names built from the asset's name, and a mount that refuses writes. Expected
 * bytes and messages are spelled out in full, so a change of format or wording must be repeated
 * here.
 */
#include "AssetTestSupport.h"
#include "SerializerTestSupport.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace core;
using namespace serializationtest;

namespace
{
    // The two halves print in order as 01234567-89ab-cdef-fedc-ba9876543210, the form the text
    // document and the identity messages use.
    const Guid kGuid(0x0123456789abcdefull, 0xfedcba9876543210ull);

    std::string Str(StringView view) { return std::string(view.Data(), view.Size()); }

    // Writing leaves the position at the end, so the stream is rewound; without that a reader
    // would start behind the last byte.
    MemoryStream StreamOf(const std::string& bytes)
    {
        MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, SeekOrigin::Begin);
        return stream;
    }

    // A catalog over an empty temporary folder with one entry "Hero" of the test type.
    struct Fixture
    {
        // The catalog takes its serializer and extension from the caller, which lets one fixture
        // serve both forms. The test types are registered before the entry is created for one of
        // them.
        explicit Fixture(SerializerFactory factory, const char* extension)
            : fileSystem(StringView(folder.Path().c_str())),
              catalog(DefaultAllocator(), &fileSystem, std::move(factory), extension, FactoryRegistry::Get(), TypeRegistry::Get())
        {
            RegisterTestTypes();
            entry = catalog.Root().CreateAssetWithGuid(kGuid, "Hero", TestAssetType());
        }

        // The order of these members matters: the file system is built from the folder's path and
        // the catalog keeps a pointer to the file system. Destruction runs in reverse, so the
        // catalog goes first and the folder last.
        TempFolder folder;
        DirectoryFileSystem fileSystem;
        AssetCatalog catalog;
        // A plain pointer to an entry made through the catalog; the fixture does not delete it.
        AssetEntry* entry = nullptr;
    };

    // The source defaults to empty, which the tests on missing and stale sources depend on.
    Ref<TestAsset> MakeAsset(i32 value, const char* label, const char* source = "")
    {
        Ref<TestAsset> asset = MakeRef<TestAsset>(DefaultAllocator());
        asset->value = value;
        asset->label = WideString(label);
        asset->source = WideString(source);
        return asset;
    }

    // The golden text takes the type id from the running build in decimal, so no id has to be
    // written into the expected string.
    std::string IdText(u64 id)
    {
        return std::to_string(id);
    }
} // namespace

TEST(AssetEnvelope, GoldenTextDocument)
{
    Fixture f(TextFactory(), ".xasset");
    Ref<TestAsset> asset = MakeAsset(7, "hi", "src");
    ASSERT_EQ(f.entry->WriteDocument(*asset), ErrorCode::Ok);
    // Writing also hands the object's source text to the entry, so it is known here without a
    // load.
    EXPECT_EQ(Str(f.entry->Source()), "src");
    std::string text = ReadHostFile(f.folder / "Hero.xasset");
    // The match is exact, down to the tabs and the missing line break after the closing root tag.
    // The source stands in the header, next to the data versions and outside the payload.
    EXPECT_EQ(text, "<root>\n"
                    "\t<string name=\"guid\">01234567-89ab-cdef-fedc-ba9876543210</string>\n"
                    "\t<string name=\"typeNamespace\">test</string>\n"
                    "\t<string name=\"typeName\">TestAsset</string>\n"
                    "\t<string name=\"source\">src</string>\n"
                    "\t<array name=\"dataVersions\" count=\"1\">\n"
                    "\t\t<u64 name=\"type\">" +
                        IdText(TestAssetType().id) +
                        "</u64>\n"
                        "\t\t<u32 name=\"version\">2</u32>\n"
                        "\t</array>\n"
                        "\t<object name=\"payload\">\n"
                        "\t\t<i32 name=\"value\">7</i32>\n"
                        "\t\t<string name=\"label\">hi</string>\n"
                        "\t</object>\n"
                        "</root>");

    Ref<ISerializable> loaded = f.entry->LoadDocument();
    ASSERT_TRUE(loaded);
    // The cast is unchecked and holds because the entry was created with the test type, so that is
    // what the load has to produce.
    auto* back = static_cast<TestAsset*>(loaded.Get());
    EXPECT_EQ(back->value, 7);
    EXPECT_EQ(back->label, "hi");
}

TEST(AssetEnvelope, GoldenBinaryDocument)
{
    Fixture f(BinaryFactory(), ".rasset");
    Ref<TestAsset> asset = MakeAsset(7, "hi", "src");
    ASSERT_EQ(f.entry->WriteDocument(*asset), ErrorCode::Ok);
    std::string bytes = ReadHostFile(f.folder / "Hero.rasset");
    // Builds the binary layout by hand: 16 bytes of guid, then namespace and type name each behind
    // a 4-byte length, then the version count, type id, version and payload. That gives 16 + 8 +
    // 13 + 4 + 8 + 4 + 4 + 6 = 63 bytes, with no keys and no source.
    std::string expected;
    auto put = [&](const void* data, usize size) { expected.append(static_cast<const char*>(data), size); };
    // Numbers are copied straight from memory, so the expected bytes follow the byte order of the
    // machine running the test.
    put(&kGuid.high, 8);
    put(&kGuid.low, 8);
    u32 four = 4, nine = 9, one = 1, two = 2;
    put(&four, 4);
    put("test", 4);
    put(&nine, 4);
    put("TestAsset", 9);
    put(&one, 4);
    u64 id = TestAssetType().id;
    put(&id, 8);
    // The value two serves twice: here as the data version of the type, and after the payload's
    // value as the length of "hi".
    put(&two, 4);
    i32 seven = 7;
    put(&seven, 4);
    put(&two, 4);
    put("hi", 2);
    EXPECT_EQ(bytes, expected);

    Ref<ISerializable> loaded = f.entry->LoadDocument();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<TestAsset*>(loaded.Get())->label, "hi");
    // A binary document holds no source: the entry's text comes from the loaded object (empty here,
    // since the test type keeps its source outside its payload).
    f.entry->ClearSource();
    // This has to come before the call to Source, because asking for the text is what makes it
    // known again.
    EXPECT_FALSE(f.entry->SourceKnown());
    EXPECT_EQ(Str(f.entry->Source()), "");
    EXPECT_TRUE(f.entry->SourceKnown());
}

TEST(AssetEnvelope, WriteFailureLeavesFileUntouched)
{
    for (bool text : {true, false})
    {
        Fixture f(text ? TextFactory() : BinaryFactory(), text ? ".xasset" : ".rasset");
        Ref<TestAsset> good = MakeAsset(1, "good");
        ASSERT_EQ(f.entry->WriteDocument(*good), ErrorCode::Ok);
        std::string path = f.folder / (text ? "Hero.xasset" : "Hero.rasset");
        std::string before = ReadHostFile(path);
        // This asset must be refused during writing. It carries a source of its own, so the last
        // check can tell whether a failed write still changed the entry's source.
        Ref<TestAsset> poison = MakeAsset(2, "poison", "other");
        // A refused write must leave both the earlier file and the entry's empty source as they
        // were, in either form.
        EXPECT_EQ(f.entry->WriteDocument(*poison), ErrorCode::InvalidArgument);
        EXPECT_EQ(ReadHostFile(path), before);
        EXPECT_EQ(Str(f.entry->Source()), "");
    }
}

namespace
{
    // Passes at most `room` bytes on to the stream it wraps.
    class NarrowStream final : public Stream
    {
    public:
        NarrowStream(Stream& target, u64 room) : m_target(target), m_room(room) {}
        u64 Read(void*, u64) override { return 0; }
        // Takes what still fits and reports the shorter count. With room for 10, a write of 6
        // passes whole, the next 6 pass 4 bytes, and later ones pass none and return 0.
        u64 Write(const void* data, u64 size) override
        {
            u64 count = size < m_room ? size : m_room;
            m_room -= count;
            return m_target.Write(data, count);
        }
        i64 Seek(i64 offset, SeekOrigin origin) override { return m_target.Seek(offset, origin); }
        i64 Tell() override { return m_target.Tell(); }
        i64 Size() override { return m_target.Size(); }
        bool IsOpen() const override { return true; }

    private:
        // Held by reference, so the target has to outlive this stream.
        Stream& m_target;
        u64 m_room;
    };

    // The text serializer's write handle, finishing into a stream that takes 10 bytes only.
    class CutFinishHandle final : public SerializerHandle
    {
    public:
        // The parameter is empty once the member has been initialised from it, so the body must
        // read from the member. Sharing the inner handle's serializer lets values be written as
        // usual, and the loss appears in Finish alone.
        explicit CutFinishHandle(UniquePtr<SerializerHandle>&& inner) : m_inner(std::move(inner))
        {
            serializer = m_inner->serializer;
        }
        // Puts the narrow stream between the inner handle and the real output, so the finished
        // text breaks off after 10 bytes.
        void Finish(Stream& out) override
        {
            NarrowStream narrow(out, 10);
            m_inner->Finish(narrow);
        }

    private:
        // Kept for the whole life of this handle, since it provides the serializer and does the
        // finishing.
        UniquePtr<SerializerHandle> m_inner;
    };
} // namespace

TEST(AssetEnvelope, TextThatDidNotReachMemoryWholeNeverReplacesTheFile)
{
    // An ordinary fixture produces the valid document, because the one below cannot write a whole
    // one.
    Fixture f(TextFactory(), ".xasset");
    Ref<TestAsset> good = MakeAsset(1, "good");
    ASSERT_EQ(f.entry->WriteDocument(*good), ErrorCode::Ok);
    std::string path = f.folder / "Hero.xasset";
    std::string before = ReadHostFile(path);

    // Reading gets the plain handle and other modes the cutting one, so the catalog differs from a
    // normal one just in how its writes finish.
    Fixture cut(SerializerFactory([](Stream& stream, SerializeMode mode) -> UniquePtr<SerializerHandle> {
                    UniquePtr<SerializerHandle> inner = xml::XmlSerializerFactory(stream, mode);
                    if (mode == SerializeMode::Read)
                        return inner;
                    return MakeUnique<CutFinishHandle>(DefaultAllocator(), std::move(inner));
                }),
                ".xasset");
    WriteHostFile(cut.folder / "Hero.xasset", before);
    Ref<TestAsset> other = MakeAsset(2, "other");
    // The short text has to be noticed before the file is replaced: the call reports an internal
    // error and the earlier document stays byte for byte.
    EXPECT_EQ(cut.entry->WriteDocument(*other), ErrorCode::Internal);
    EXPECT_EQ(ReadHostFile(cut.folder / "Hero.xasset"), before);
}

TEST(AssetEnvelope, SevenReadMessages)
{
    Fixture text(TextFactory(), ".xasset");
    Fixture binary(BinaryFactory(), ".rasset");
    Ref<TestAsset> asset = MakeAsset(3, "x");

    // Writes the same test asset through a temporary entry that carries the given guid and type
    // names. The header takes its identity from the entry and not from the object, which is how
    // documents for unknown or foreign types are made. The entry is removed afterwards so that the
    // next call can use the name "tmp" again.
    auto writeText = [&](const char* ns, const char* name, Guid guid = kGuid) {
        AssetEntry* entry = text.catalog.InsertSorted(&text.catalog.Root(), guid, "tmp", ns, name);
        // An ASSERT would not compile here, since it returns without a value and this lambda
        // returns a string.
        EXPECT_EQ(entry->WriteDocument(*asset), ErrorCode::Ok);
        std::string document = ReadHostFile(text.folder / "tmp.xasset");
        text.catalog.RemoveEntry(entry);
        return document;
    };
    auto writeBinary = [&](const char* ns, const char* name) {
        AssetEntry* entry = binary.catalog.InsertSorted(&binary.catalog.Root(), kGuid, "tmp", ns, name);
        EXPECT_EQ(entry->WriteDocument(*asset), ErrorCode::Ok);
        std::string document = ReadHostFile(binary.folder / "tmp.rasset");
        binary.catalog.RemoveEntry(entry);
        return document;
    };
    // Folds the result into one string, "ok" or the error. The last argument decides whether the
    // header's guid and type are compared with those of the entry.
    auto read = [](AssetEntry& entry, const std::string& document, bool check) {
        MemoryStream stream = StreamOf(document);
        EnvelopeResult result = ReadEnvelope(entry, stream, check);
        return result.HasValue() ? std::string("ok") : Str(result.Error());
    };

    // The common start of payload errors. The text serializer may add " - " and a description of
    // the spot, while binary gives this sentence alone.
    const std::string payloadMessage = "the payload did not read: a missing or misspelled key, a value of the wrong kind, or "
                                       "dataVersions other than this build's";

    // 1: no serializer.
    {
        // The factory hands back an empty handle for whatever it is given, so reading stops before
        // the header and the document's content plays no part.
        TempFolder folder;
        DirectoryFileSystem fileSystem(StringView(folder.Path().c_str()));
        AssetCatalog none(DefaultAllocator(), &fileSystem,
                          SerializerFactory([](Stream&, SerializeMode) { return UniquePtr<SerializerHandle>(); }), ".xasset",
                          FactoryRegistry::Get(), TypeRegistry::Get());
        AssetEntry* entry = none.Root().CreateAssetWithGuid(kGuid, "a", TestAssetType());
        EXPECT_EQ(read(*entry, "<root/>", false), "the text did not open as an envelope");
    }
    // 2: no header, in text (not well-formed, or missing values) and in binary (truncated).
    EXPECT_EQ(read(*text.entry, "<root><string>", false), "no envelope header (guid, typeNamespace, typeName)");
    EXPECT_EQ(read(*text.entry, "<root/>", false), "no envelope header (guid, typeNamespace, typeName)");
    // Twenty zero bytes cover the guid (16) and a namespace length of 0 (4), which leaves nothing
    // for the length of the type name.
    EXPECT_EQ(read(*binary.entry, std::string(20, '\0'), false), "no envelope header (guid, typeNamespace, typeName)");
    // 3: identity.
    std::string good = writeText("test", "TestAsset");
    EXPECT_EQ(read(*text.entry, good, true), "ok");
    std::string otherGuid = writeText("test", "TestAsset", Guid(1, 2));
    EXPECT_EQ(read(*text.entry, otherGuid, true),
              "the envelope's guid 00000000-0000-0001-0000-000000000002 is not this asset's (01234567-89ab-cdef-fedc-ba9876543210)");
    // The same document passes once identity is not compared, so the mismatch alone caused the
    // failure above.
    EXPECT_EQ(read(*text.entry, otherGuid, false), "ok");
    std::string otherAsset = writeText("test", "OtherAsset", Guid(1, 2));
    // Guid and type both differ here, and the message names the guid, which pins that the guid is
    // compared first.
    EXPECT_EQ(read(*text.entry, otherAsset, true),
              "the envelope's guid 00000000-0000-0001-0000-000000000002 is not this asset's (01234567-89ab-cdef-fedc-ba9876543210)");
    std::string otherType = writeText("test", "OtherAsset");
    // With the guid equal, the comparison goes on to the type and reports both names with their
    // namespaces.
    EXPECT_EQ(read(*text.entry, otherType, true), "the envelope's type 'test.OtherAsset' is not this asset's ('test.TestAsset')");
    // 5 and 6: the type.
    EXPECT_EQ(read(*text.entry, writeText("test", "Nope"), false), "the type 'Nope' is not registered in this build");
    EXPECT_EQ(read(*binary.entry, writeBinary("test", "Nope"), false), "the type 'Nope' is not registered in this build");
    // This name gets past the lookup that stops "Nope" and fails later, so the two cases need
    // separate messages.
    EXPECT_EQ(read(*text.entry, writeText("test", "AbstractAsset"), false),
              "the type 'AbstractAsset' is not serializable in this build");
    // 10: the payload, with the text serializer's description and without one in binary.
    std::string missing = good;
    // Takes out the whole element for the value, so the reader asks for it and finds the label
    // next, as the expected text says.
    missing.replace(missing.find("<i32 name=\"value\">3</i32>"), std::strlen("<i32 name=\"value\">3</i32>"), "");
    EXPECT_EQ(read(*text.entry, missing, false),
              payloadMessage + " - no i32 'value' at payload (next there: <string name=\"label\">)");
    std::string binaryGood = writeBinary("test", "TestAsset");
    EXPECT_EQ(read(*binary.entry, binaryGood, false), "ok");
    // The document ends with a 4-byte label length and the single byte of "x". Cutting 3 bytes
    // removes the "x" and half of the length, so the label cannot be read.
    EXPECT_EQ(read(*binary.entry, binaryGood.substr(0, binaryGood.size() - 3), false), payloadMessage);
    // Data versions of another build.
    std::string newer = good;
    // Raises the stored version from 2 to 3, which differs from the version this build writes for
    // the type.
    newer.replace(newer.find("<u32 name=\"version\">2</u32>"), std::strlen("<u32 name=\"version\">2</u32>"),
                  "<u32 name=\"version\">3</u32>");
    EXPECT_EQ(read(*text.entry, newer, false), payloadMessage); // the version check leaves no description
    // A text document without "source" reads.
    std::string noSource = good;
    // The asset was made without a source, so the element was written in its short, self-closing
    // form, and that is the text to search for.
    noSource.replace(noSource.find("\t<string name=\"source\"/>\n"), std::strlen("\t<string name=\"source\"/>\n"), "");
    EXPECT_NE(noSource, good);
    EXPECT_EQ(read(*text.entry, noSource, false), "ok");
    WriteHostFile(text.folder / "Hero.xasset", noSource);
    // Gives the entry a text that is not in the file, to show that loading replaces it even when
    // the document has no source element.
    text.entry->SetSource("stale");
    Ref<ISerializable> loaded = text.entry->LoadDocument();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Str(text.entry->Source()), ""); // the loaded object's text (empty), not the stale one
}

TEST(AssetEnvelope, DamagedDocumentsFailWithMessage)
{
    Fixture binary(BinaryFactory(), ".rasset");
    Fixture text(TextFactory(), ".xasset");
    Ref<TestAsset> asset = MakeAsset(3, "label");
    ASSERT_EQ(binary.entry->WriteDocument(*asset), ErrorCode::Ok);
    ASSERT_EQ(text.entry->WriteDocument(*asset), ErrorCode::Ok);
    std::string binaryGood = ReadHostFile(binary.folder / "Hero.rasset");
    std::string textGood = ReadHostFile(text.folder / "Hero.xasset");

    // A fixed start value makes the same damage on each run, so a failing round can be repeated.
    u64 state = 12345;
    auto random = [&] {
        // The unsigned multiplication is meant to wrap at 64 bits. The shift keeps the upper 31
        // bits as the result.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<u32>(state >> 33);
    };
    // The kind of damage follows from the round modulo 4, so 400 rounds give 100 of each kind for
    // each of the two documents.
    for (int round = 0; round < 400; ++round)
    {
        for (Fixture* f : {&binary, &text})
        {
            std::string document = f == &binary ? binaryGood : textGood;
            switch (round % 4)
            {
            // The added 1 lets the length run from 0 up to the full size, so an empty document and
            // an undamaged one can both occur.
            case 0: document.resize(random() % (document.size() + 1)); break; // truncated
            case 1:                                                             // random bytes
                for (char& c : document)
                    c = static_cast<char>(random());
                break;
            case 2: // a huge declared count or length somewhere
            {
                // Subtracting 4 keeps the four copied bytes inside the document; for 63 bytes the
                // highest start is 58.
                usize at = random() % (document.size() - 4);
                // The upper 24 bits are set and the low 8 vary, which gives values from 4294967040
                // up, far more than the document can hold.
                u32 huge = 0xFFFFFF00u | random();
                std::memcpy(&document[at], &huge, 4);
                break;
            }
            default: // flipped bytes
                // The mask runs from 1 to 255 and is not 0, so a single flip does change its byte.
                for (int i = 0; i < 3; ++i)
                    document[random() % document.size()] ^= static_cast<char>(1 + random() % 255);
                break;
            }
            MemoryStream stream = StreamOf(document);
            EnvelopeResult result = ReadEnvelope(*f->entry, stream, false);
            // Success is allowed, because some damage leaves a readable document. What is required
            // is that the read returns, and that a failure carries a message.
            if (!result.HasValue())
            {
                EXPECT_FALSE(result.Error().IsEmpty());
            }
        }
    }
}

TEST(AssetEnvelope, Sidecars)
{
    Fixture f(TextFactory(), ".xasset");
    AssetFolder* textures = f.catalog.Root().AddSubfolder("Textures");
    // The folder is also made on the host disk, because the old file is put there directly and not
    // through the catalog.
    std::filesystem::create_directories(f.folder / "Textures");
    AssetEntry* hero = textures->CreateAssetWithGuid(Guid(9, 9), "Hero", TestAssetType());
    // An older sidecar under the other extension; writing the ".data" form must remove it, so that
    // one name does not end up with two files.
    WriteHostFile(f.folder / "Textures/Hero.pixels.bin", "old");
    const u8 bytes[] = {1, 2, 3};
    EXPECT_EQ(hero->WriteSidecar("pixels", Span<const u8>(bytes, 3), true), ErrorCode::Ok);
    EXPECT_EQ(ReadHostFile(f.folder / "Textures/Hero.pixels.data"), std::string("\1\2\3"));
    EXPECT_FALSE(std::filesystem::exists(f.folder / "Textures/Hero.pixels.bin"));
    // The path is worked out from the names alone: the ".bin" file is gone by now and its path
    // still comes back, relative to the mount.
    EXPECT_EQ(Str(hero->SidecarPath("pixels", false)), "Textures/Hero.pixels.bin");

    UniquePtr<Stream> stream = hero->OpenSidecar("pixels");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Size(), 3);
    EXPECT_FALSE(hero->OpenSidecar("a.b"));
    EXPECT_FALSE(hero->OpenSidecar("missing"));

    // A dot separates asset, sidecar and extension in the file name, so a name with a dot could
    // not be matched back, as "Hero.a.b.bin" below shows. Slashes would lead into another folder.
    for (const char* bad : {"", "a.b", "a/b", "a\\b"})
    {
        EXPECT_FALSE(IsValidSidecarName(bad)) << bad;
        EXPECT_EQ(hero->WriteSidecar(bad, Span<const u8>(bytes, 3), true), ErrorCode::InvalidArgument);
        EXPECT_EQ(hero->DeleteSidecar(bad), ErrorCode::InvalidArgument);
    }
    EXPECT_EQ(hero->DeleteSidecar("pixels"), ErrorCode::Ok);
    EXPECT_FALSE(std::filesystem::exists(f.folder / "Textures/Hero.pixels.data"));

    struct Case
    {
        const char* asset;
        const char* file;
        const char* sidecar; // null: not a sidecar
        bool isData;
    };
    // The asset name must match whole and in the same case, exactly one non-empty part must follow
    // it, and the extension must be "data" or "bin". "Her" fails on "Hero.pixels.data" because no
    // dot follows it, and "Hero.data" because no sidecar part is left.
    const Case cases[] = {
        {"Hero", "Hero.pixels.data", "pixels", true}, {"Her", "Hero.pixels.data", nullptr, false},
        {"Hero", "Hero..data", nullptr, false},        {"Hero", "Hero.data", nullptr, false},
        {"Hero", "Hero.font.bin", "font", false},      {"Hero", "Hero.a.b.bin", nullptr, false},
        {"Hero", "hero.font.bin", nullptr, false},     {"Hero", "Hero.font.txt", nullptr, false},
    };
    for (const Case& c : cases)
    {
        StringView sidecar;
        // Starts with the opposite of the expected value, so the later check passes only if the
        // call really set it.
        bool isData = !c.isData;
        bool matched = AssetCatalog::MatchSidecar(c.asset, c.file, sidecar, isData);
        EXPECT_EQ(matched, c.sidecar != nullptr) << c.file;
        if (matched)
        {
            EXPECT_EQ(Str(sidecar), c.sidecar);
            EXPECT_EQ(isData, c.isData);
        }
    }
}

TEST(AssetEnvelope, InvalidSidecarNameNeverReachesTheFileSystem)
{
    // Counts every call that reaches the mount.
    class CountingFileSystem final : public FileSystem
    {
    public:
        // Returning an empty stream makes the file look absent, which sends the caller on to its
        // second path.
        UniquePtr<Stream> Open(StringView, FileMode) override
        {
            ++calls;
            return UniquePtr<Stream>();
        }
        bool Exists(StringView) override
        {
            ++calls;
            return false;
        }
        int calls = 0;
    } fileSystem;
    // This test builds its catalog without the Fixture, so it has to register the types itself.
    RegisterTestTypes();
    AssetCatalog catalog(DefaultAllocator(), &fileSystem, TextFactory(), ".xasset", FactoryRegistry::Get(), TypeRegistry::Get());
    AssetEntry* entry = catalog.Root().CreateAssetWithGuid(kGuid, "Hero", TestAssetType());
    EXPECT_FALSE(entry->OpenSidecar("a.b"));
    // The name must be refused before a path is tried; the count would show even a mere question
    // whether the file exists.
    EXPECT_EQ(fileSystem.calls, 0);
    EXPECT_FALSE(entry->OpenSidecar("pixels"));
    EXPECT_EQ(fileSystem.calls, 2); // the ".data" path, then the ".bin" path
}

TEST(AssetEnvelope, ReadOnlyMountRefusesWrites)
{
    RegisterTestTypes();
    TempFolder folder;
    std::string pack = folder / "empty.pak";
    PackWriter writer;
    // The pack holds no files, but it must exist on disk before it can be mounted.
    ASSERT_EQ(writer.Write(StringView(pack.c_str())), ErrorCode::Ok);
    PackFileSystem fileSystem(StringView(pack.c_str()));
    // Stops the test if mounting failed, so that the refusals below come from a mounted pack.
    ASSERT_TRUE(fileSystem.IsMounted());
    AssetCatalog catalog(DefaultAllocator(), &fileSystem, BinaryFactory(), ".rasset", FactoryRegistry::Get(), TypeRegistry::Get());
    AssetEntry* entry = catalog.Root().CreateAsset("a", TestAssetType());
    Ref<TestAsset> asset = MakeAsset(1, "x");
    const u8 byte = 0;
    EXPECT_EQ(entry->WriteDocument(*asset), ErrorCode::NotSupported);
    EXPECT_EQ(entry->WriteSidecar("s", Span<const u8>(&byte, 1), false), ErrorCode::NotSupported);
    // No sidecar "s" was stored, yet the answer is about the mount and not about a missing file.
    EXPECT_EQ(entry->DeleteSidecar("s"), ErrorCode::NotSupported);
    // Nothing to load: the source text becomes known and empty.
    EXPECT_EQ(Str(entry->Source()), "");
    EXPECT_TRUE(entry->SourceKnown());
}

TEST(AssetEnvelope, WrongKindsAndHugeCountsInText)
{
    Fixture f(TextFactory(), ".xasset");
    ASSERT_EQ(f.entry->WriteDocument(*MakeAsset(3, "x")), ErrorCode::Ok);
    const std::string good = ReadHostFile(f.folder / "Hero.xasset");
    const std::string payloadMessage = "the payload did not read: a missing or misspelled key, a value of the wrong kind, or "
                                       "dataVersions other than this build's";
    // A row swaps one fragment of a good document for another; the message is "ok" where the
    // changed document must still read.
    struct Case
    {
        const char* from;
        const char* to;
        std::string message;
    };
    // The count of 4294967295 is not believed up front: the one real item reads, and the failure
    // is the missing second one. A payload marked as an array reads too, whatever count it states.
    // In the last row the nested number becomes the text "1", which then fails as a type name.
    const Case cases[] = {
        {"<i32 name=\"value\">3</i32>", "<i32 name=\"value\">three</i32>",
         payloadMessage + " - not a i32: <i32> 'value' holding \"three\" at payload (next there: <string name=\"label\">)"},
        {"<i32 name=\"value\">3</i32>", "<object name=\"value\"><i32>3</i32></object>", "ok"}, // the descendant text converts
        {"count=\"1\"", "count=\"4294967295\"", payloadMessage + " - no u64 'type' at dataVersions (nothing left there)"},
        {"count=\"1\"", "count=\"\"", payloadMessage + " - no count on the array 'dataVersions' at the top (next there: <object name=\"payload\">)"},
        {"<object name=\"payload\">", "<array name=\"payload\" count=\"99999999\">", "ok"},
        {"<string name=\"typeName\">TestAsset</string>", "<object name=\"typeName\"><u8>1</u8></object>",
         "the type '1' is not registered in this build"},
    };
    for (const Case& c : cases)
    {
        std::string document = good;
        usize at = document.find(c.from);
        // Stops if the fragment is missing, since the row would otherwise have no position to
        // replace at.
        ASSERT_NE(at, std::string::npos) << c.from;
        document.replace(at, std::strlen(c.from), c.to);
        // Changing the opening tag calls for a matching closing one. The payload is the last
        // object in the document, so the search runs from the end, and 9 is the length of
        // "</object>".
        if (std::string(c.from) == "<object name=\"payload\">")
            document.replace(document.rfind("</object>"), 9, "</array>");
        MemoryStream stream = StreamOf(document);
        EnvelopeResult result = ReadEnvelope(*f.entry, stream, false);
        EXPECT_EQ(result.HasValue() ? std::string("ok") : Str(result.Error()), c.message) << c.to;
    }
}
