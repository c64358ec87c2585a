// The settings document in its XML and binary forms, with known and unknown sections.

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/BinarySerializer.h"
#include "Settings/SaveValues.h"
#include "Settings/SettingsStore.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using settings::SaveValues;
    using settings::SettingsStore;

    // Collects the log lines written while it is alive. It registers its own address with the
    // logger and takes it back in the destructor, so it must stay in place for that time, as a
    // local of the test does.
    class Lines final : public core::LogSink
    {
    public:
        Lines() { core::Logger::Get().AddSink(this); }
        ~Lines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            core::WideString line;
            core::FormatLogLine(line, level, category, message);
            // The formatted line ends in one character more than the tests compare; leaving it off
            // lets them match plain text.
            lines.emplace_back(line.CStr(), line.Size() - 1);
        }
        std::vector<std::string> lines;
    };

    core::SerializerFactory Xml()
    {
        // Each call makes a new factory, because Load and Save empty the one they are given.
        return core::SerializerFactory(&xml::XmlSerializerFactory);
    }

    core::SerializerFactory Binary()
    {
        return core::SerializerFactory(&core::BinarySerializerFactory);
    }

    std::string Text(core::MemoryStream& stream)
    {
        // Data() covers everything in the stream whatever its position, so a stream that was just
        // written can be turned into text without a rewind.
        core::Span<const u8> bytes = stream.Data();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    core::MemoryStream StreamOf(const std::string& text)
    {
        core::MemoryStream stream;
        stream.Write(text.data(), text.size());
        // Writing leaves the position at the end, where a reader would find nothing.
        stream.Seek(0, core::SeekOrigin::Begin);
        return stream;
    }

    core::ErrorCode Load(SettingsStore& store, core::MemoryStream& stream, core::SerializerFactory factory)
    {
        // The factory came in by value, so it is this function's own copy that Load empties.
        return store.Load(stream, std::move(factory), core::TypeRegistry::Get(), core::FactoryRegistry::Get());
    }

    SaveValues& AddSaveValues(SettingsStore& store)
    {
        core::Ref<SaveValues> values = core::MakeRef<SaveValues>(core::DefaultAllocator());
        SaveValues* raw = values.Get();
        // The store's reference keeps the object alive once the local one is gone. The returned
        // reference is therefore good only as long as the store lives and holds this entry.
        store.m_sections.InsertOrAssign(core::TypeInfoOf<SaveValues>()->id, core::Ref<core::ISerializable>(raw));
        return *raw;
    }

    // The unknown section stands first here, so finding it last after a save shows that Save
    // orders by known and unknown, not by the place in the file. %ID% stands in for the type id of
    // SaveValues, which is put in at run time.
    const char* const kUnknownSection = R"(<root>
	<array name="sections" count="2">
		<object>
			<string name="typeNamespace">rtti::foo</string>
			<string name="typeName">Bar</string>
			<array name="dataVersions" count="1">
				<u64 name="type">42</u64>
				<u32 name="version">3</u32>
			</array>
			<object name="payload">
				<i32 name="level">7</i32>
			</object>
		</object>
		<object>
			<string name="typeNamespace">rtti::foundation::settings</string>
			<string name="typeName">SaveValues</string>
			<array name="dataVersions" count="1">
				<u64 name="type">%ID%</u64>
				<u32 name="version">1</u32>
			</array>
			<object name="payload">
				<array name="values" count="1">
					<object>
						<string name="key">score</string>
						<string name="kind">int</string>
						<i32 name="value">5</i32>
					</object>
				</array>
			</object>
		</object>
	</array>
</root>)";

    std::string WithId(std::string text)
    {
        std::string id = std::to_string(core::TypeInfoOf<SaveValues>()->id);
        // Only the first mark is replaced, and 4 is the length of "%ID%". A text without the mark
        // comes back unchanged.
        size_t at = text.find("%ID%");
        if (at != std::string::npos)
            text.replace(at, 4, id);
        return text;
    }

    TEST(SettingsStore, UnknownSectionIsPreservedWithAWarningAndWrittenBackAfterTheKnownOnes)
    {
        // Without the registration SaveValues would have no entry in the type registry, and its
        // section would be preserved as unknown as well.
        settings::RegisterSettingsTypes();
        Lines log;
        SettingsStore store(*core::DefaultAllocator());
        core::MemoryStream source = StreamOf(WithId(kUnknownSection));
        ASSERT_EQ(Load(store, source, Xml()), core::ErrorCode::Ok);
        ASSERT_EQ(store.m_preserved.Size(), 1u);
        EXPECT_EQ(std::string(store.m_preserved[0].typeNamespace.CStr()), "rtti::foo");
        EXPECT_EQ(std::string(store.m_preserved[0].typeName.CStr()), "Bar");
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                            "[Warning] Settings: preserving unknown settings section 'rtti::foo::Bar'"),
                  log.lines.end());
        auto* values = static_cast<SaveValues*>(store.m_sections.Find(core::TypeInfoOf<SaveValues>()->id)->Get());
        EXPECT_EQ(values->GetInt("score", 0), 5);

        core::MemoryStream written;
        ASSERT_EQ(store.Save(written, Xml()), core::ErrorCode::Ok);
        std::string text = Text(written);
        // The type name marks where each section begins, so comparing the two positions compares
        // the order of the sections.
        size_t known = text.find("<string name=\"typeName\">SaveValues</string>");
        size_t unknown = text.find("<string name=\"typeName\">Bar</string>");
        ASSERT_NE(known, std::string::npos) << text;
        ASSERT_NE(unknown, std::string::npos) << text;
        EXPECT_LT(known, unknown);
        // Save writes no data versions of its own for a kept section. Finding both the 42 and the
        // level shows that the raw payload holds the versions along with the values.
        EXPECT_NE(text.find("<u64 name=\"type\">42</u64>"), std::string::npos) << text;
        EXPECT_NE(text.find("<i32 name=\"level\">7</i32>"), std::string::npos) << text;
        // One live section and one preserved section make the count of 2.
        EXPECT_NE(text.find("<array name=\"sections\" count=\"2\">"), std::string::npos) << text;

        // Read again, the unknown section is still kept whole.
        SettingsStore again(*core::DefaultAllocator());
        core::MemoryStream reread = StreamOf(text);
        ASSERT_EQ(Load(again, reread, Xml()), core::ErrorCode::Ok);
        ASSERT_EQ(again.m_preserved.Size(), 1u);
        // An equal size shows that a further round of reading and writing adds nothing to the kept
        // payload, such as deeper indentation.
        EXPECT_EQ(again.m_preserved[0].payload.Size(), store.m_preserved[0].payload.Size());

        // A second load replaces what the first preserved: the section is written back once.
        core::MemoryStream second = StreamOf(text);
        // Load empties the preserved list first; otherwise the same section would now be there
        // twice.
        ASSERT_EQ(Load(again, second, Xml()), core::ErrorCode::Ok);
        EXPECT_EQ(again.m_preserved.Size(), 1u);
    }

    TEST(SettingsStore, BinaryFormatVersionOtherThanTwoIsNotSupported)
    {
        settings::RegisterSettingsTypes();
        // The values on either side of the supported 2, so both an older and a newer number are
        // refused.
        for (u32 version : {1u, 3u})
        {
            core::MemoryStream stream;
            {
                // The document is built by hand, as Save writes only its own version. Apart from
                // the number it is a complete document with no sections, so nothing else can cause
                // the refusal.
                core::BinarySerializer writer(&stream, core::SerializeMode::Write);
                writer.Key("formatVersion");
                writer.Scalar(version);
                u32 count = 0;
                writer.Key("sections");
                writer.BeginArray(count);
                writer.EndArray();
            }
            stream.Seek(0, core::SeekOrigin::Begin);
            SettingsStore store(*core::DefaultAllocator());
            // A section already in the store must still be there after the refused load.
            AddSaveValues(store).SetInt("kept", 1);
            EXPECT_EQ(Load(store, stream, Binary()), core::ErrorCode::NotSupported) << version;
            EXPECT_EQ(store.m_sections.Size(), 1u);
        }
    }

    TEST(SettingsStore, BinaryRoundTripKeepsKnownAndUnknownSections)
    {
        settings::RegisterSettingsTypes();
        SettingsStore store(*core::DefaultAllocator());
        SaveValues& values = AddSaveValues(store);
        values.SetText("name", "hero");
        values.SetFloats("spawn", core::Span<const f32>(std::initializer_list<f32>{1.0f, 2.0f}.begin(), 2));
        // The four bytes form no valid section content. They pass through as raw data, so neither
        // the store nor the serializer has to understand them.
        settings::PreservedSection unknown{core::WideString("rtti::foo"), core::WideString("Bar"), core::Array<u8>()};
        for (u8 b : {1, 2, 3, 4})
            unknown.payload.PushBack(b);
        store.m_preserved.PushBack(std::move(unknown));
        core::MemoryStream written;
        ASSERT_EQ(store.Save(written, Binary()), core::ErrorCode::Ok);
        // Save left the position at the end of the stream.
        written.Seek(0, core::SeekOrigin::Begin);
        SettingsStore loaded(*core::DefaultAllocator());
        ASSERT_EQ(Load(loaded, written, Binary()), core::ErrorCode::Ok);
        ASSERT_EQ(loaded.m_preserved.Size(), 1u);
        // Exactly four bytes come back, so the payload's end was found and nothing of its
        // surroundings was taken in.
        EXPECT_EQ(loaded.m_preserved[0].payload.Size(), 4u);
        auto* read = static_cast<SaveValues*>(loaded.m_sections.Find(core::TypeInfoOf<SaveValues>()->id)->Get());
        EXPECT_EQ(std::string(read->GetText("name", "").CStr()), "hero");
        EXPECT_EQ(read->GetFloats("spawn").Size(), 2u);
    }

    TEST(SettingsStore, EmptyStoreWritesAnEmptyArrayAndKeepsSectionsAbsentFromAFile)
    {
        settings::RegisterSettingsTypes();
        SettingsStore empty(*core::DefaultAllocator());
        core::MemoryStream written;
        ASSERT_EQ(empty.Save(written, Xml()), core::ErrorCode::Ok);
        EXPECT_NE(Text(written).find("<array name=\"sections\" count=\"0\"/>"), std::string::npos) << Text(written);
        written.Seek(0, core::SeekOrigin::Begin);
        // The empty document is loaded into a store that already has a section. Load replaces only
        // the types it finds in the document, so that section stays.
        SettingsStore store(*core::DefaultAllocator());
        AddSaveValues(store).SetBool("kept", true);
        ASSERT_EQ(Load(store, written, Xml()), core::ErrorCode::Ok);
        EXPECT_EQ(store.m_sections.Size(), 1u);
    }

    TEST(SettingsStore, LaterSectionOfTheSameTypeWins)
    {
        settings::RegisterSettingsTypes();
        std::string section = std::string(kUnknownSection);
        std::string text = WithId(section);
        // The same SaveValues section twice, the second with another score.
        size_t begin = text.find("\t\t<object>\n\t\t\t<string name=\"typeNamespace\">rtti::foundation");
        // This is the start of the array's closing line, so the piece from begin to end is the
        // complete SaveValues object, and inserting at end puts the changed copy right behind it.
        size_t end = text.find("\t</array>\n</root>");
        std::string second = text.substr(begin, end - begin);
        std::string changed = second;
        // The text to replace includes the angle brackets, so a 5 inside the type id is not
        // matched.
        changed.replace(changed.find(">5<"), 3, ">9<");
        text.insert(end, changed);
        // The first match is the count of the sections array, 9 characters long. It has to grow
        // from 2 to 3 to take in the added object.
        text.replace(text.find("count=\"2\""), 9, "count=\"3\"");
        SettingsStore store(*core::DefaultAllocator());
        core::MemoryStream source = StreamOf(text);
        ASSERT_EQ(Load(store, source, Xml()), core::ErrorCode::Ok);
        auto* values = static_cast<SaveValues*>(store.m_sections.Find(core::TypeInfoOf<SaveValues>()->id)->Get());
        EXPECT_EQ(values->GetInt("score", 0), 9);
    }

    TEST(SettingsStore, FailuresAreReported)
    {
        settings::RegisterSettingsTypes();
        SettingsStore store(*core::DefaultAllocator());
        core::MemoryStream none;
        // An empty factory gives no serializer, so Load and Save both stop before they touch the
        // stream.
        EXPECT_EQ(store.Load(none, core::SerializerFactory(), core::TypeRegistry::Get(), core::FactoryRegistry::Get()),
                  core::ErrorCode::Internal);
        EXPECT_EQ(store.Save(none, core::SerializerFactory()), core::ErrorCode::Internal);
        // The document is valid XML but has no "sections" array. The count is then taken as zero
        // and the serializer's own error is returned.
        core::MemoryStream noSections = StreamOf("<root/>");
        EXPECT_EQ(Load(store, noSections, Xml()), core::ErrorCode::NotFound);
        // Stored data versions that differ from the running ones stop loading after that section.
        std::string text = WithId(kUnknownSection);
        // The unknown section has version 3, so the search for version 1 finds the SaveValues
        // section. Both strings are 27 characters long.
        text.replace(text.find("<u32 name=\"version\">1</u32>"), 27, "<u32 name=\"version\">5</u32>");
        core::MemoryStream versions = StreamOf(text);
        EXPECT_EQ(Load(store, versions, Xml()), core::ErrorCode::NotSupported);
        // A save that fails on the way writes nothing to its destination.
        SettingsStore broken(*core::DefaultAllocator());
        // An entry with no object has no type to name, so Save sets an error and returns before it
        // finishes the document into the destination.
        broken.m_sections.InsertOrAssign(u64(1), core::Ref<core::ISerializable>());
        core::MemoryStream destination;
        EXPECT_EQ(broken.Save(destination, Xml()), core::ErrorCode::Internal);
        EXPECT_EQ(destination.Data().Size(), 0u);
    }

    TEST(SettingsStore, FactoryIsConsumed)
    {
        SettingsStore store(*core::DefaultAllocator());
        core::MemoryStream stream;
        core::SerializerFactory factory = Xml();
        // std::move by itself moves nothing. The factory is emptied inside Save when it returns,
        // which the next line sees in the caller's variable.
        EXPECT_EQ(store.Save(stream, std::move(factory)), core::ErrorCode::Ok);
        EXPECT_FALSE(static_cast<bool>(factory));
    }
} // namespace
