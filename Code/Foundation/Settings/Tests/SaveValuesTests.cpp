// The key-value section: setters and their change results, getters and conversions, key order
// and the payload.

#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "Settings/SaveValues.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    using settings::SaveValues;

    // Gives the keys in the order Values() holds them, so a comparison checks order and duplicates
    // as well as presence.
    std::vector<std::string> Keys(const SaveValues& values)
    {
        std::vector<std::string> keys;
        for (const settings::SaveValue& value : values.Values())
            keys.emplace_back(value.key.CStr());
        return keys;
    }

    TEST(SaveValues, SettersReportChanges)
    {
        SaveValues values;
        // The lambdas capture nothing, so they convert to plain function pointers and the steps
        // can sit in a constant array.
        struct Step
        {
            const char* what;
            bool (*apply)(SaveValues&);
            bool changed;
        };
        // The steps share one SaveValues and run from top to bottom, so each expected result
        // depends on what the earlier ones left. "score" goes from int 5 to float 5.0: the number
        // is equal but the kind is not, so that is a change. NaN is unequal to itself, so setting
        // it again counts as a change every time. "z" goes through int 0, false and an empty text,
        // and each new kind is a change.
        const Step steps[] = {
            {"int 5 new", [](SaveValues& v) { return v.SetInt("score", 5); }, true},
            {"int 5 again", [](SaveValues& v) { return v.SetInt("score", 5); }, false},
            {"float 5 kind", [](SaveValues& v) { return v.SetFloat("score", 5.0f); }, true},
            {"float 5 again", [](SaveValues& v) { return v.SetFloat("score", 5.0f); }, false},
            {"nan", [](SaveValues& v) { return v.SetFloat("n", NAN); }, true},
            {"nan again", [](SaveValues& v) { return v.SetFloat("n", NAN); }, true},
            {"text", [](SaveValues& v) { return v.SetText("t", "ab"); }, true},
            {"text same", [](SaveValues& v) { return v.SetText("t", "ab"); }, false},
            {"text longer", [](SaveValues& v) { return v.SetText("t", "abc"); }, true},
            {"bool", [](SaveValues& v) { return v.SetBool("b", false); }, true},
            {"bool same", [](SaveValues& v) { return v.SetBool("b", false); }, false},
            {"floats", [](SaveValues& v) { f32 f[2] = {1, 2}; return v.SetFloats("f", core::Span<const f32>(f, 2)); }, true},
            {"floats same", [](SaveValues& v) { f32 f[2] = {1, 2}; return v.SetFloats("f", core::Span<const f32>(f, 2)); }, false},
            {"floats count", [](SaveValues& v) { f32 f[1] = {1}; return v.SetFloats("f", core::Span<const f32>(f, 1)); }, true},
            {"int on zero default kind", [](SaveValues& v) { return v.SetInt("z", 0); }, true},
            // Same stored bits, another kind: a change.
            {"bool false on int 0", [](SaveValues& v) { return v.SetBool("z", false); }, true},
            {"text empty on bool false", [](SaveValues& v) { return v.SetText("z", ""); }, true},
            {"floats element", [](SaveValues& v) { f32 f[1] = {3}; return v.SetFloats("f", core::Span<const f32>(f, 1)); }, true},
        };
        // The step's label is printed on failure, as the bare true and false values would not tell
        // which step went wrong.
        for (const Step& step : steps)
            EXPECT_EQ(step.apply(values), step.changed) << step.what;
    }

    TEST(SaveValues, GettersAndConversions)
    {
        SaveValues values;
        values.SetInt("score", 5);
        values.SetFloat("speed", 2.5f);
        values.SetText("name", "hero");
        // An int can be read as a float, 5 as 5.0, but not the other way: 2.5 read as an int gives
        // the caller's default, -1.
        EXPECT_EQ(values.GetFloat("score", 0.0f), 5.0f);
        EXPECT_EQ(values.GetInt("speed", -1), -1);
        EXPECT_EQ(values.GetInt("missing", 3), 3);
        EXPECT_EQ(values.GetBool("score", true), true);
        EXPECT_EQ(std::string(values.GetText("score", "fallback").CStr()), "fallback");
        EXPECT_EQ(std::string(values.GetText("name", "").CStr()), "hero");
        // GetFloats takes no default; for an entry of another kind it gives an empty list.
        EXPECT_TRUE(values.GetFloats("name").IsEmpty());
        EXPECT_TRUE(values.Has("name"));
        // The lookup compares the full key, so a mere prefix of "name" is not found.
        EXPECT_FALSE(values.Has("nam"));
    }

    TEST(SaveValues, KeysSortByUnsignedBytesShorterFirst)
    {
        SaveValues values;
        // The keys go in unsorted and "a" goes in twice, yet five entries come out. By bytes, "B"
        // is 0x42, "a" 0x61 and "b" 0x62, so capitals come first, and "a" comes before the longer
        // "ab". The last key starts with 0xC3, which would be negative as a signed char and sort
        // to the front.
        for (const char* key : {"b", "ab", "a", "B", "\xc3\xa9", "a"})
            values.SetInt(key, 1);
        EXPECT_EQ(Keys(values), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
        // Remove and Clear report whether they changed anything, so the second call of each gives
        // false.
        EXPECT_TRUE(values.Remove("ab"));
        EXPECT_FALSE(values.Remove("ab"));
        EXPECT_EQ(Keys(values), (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
        EXPECT_TRUE(values.Clear());
        EXPECT_FALSE(values.Clear());
    }

    TEST(SaveValues, PayloadRoundTripInKeyOrder)
    {
        SaveValues values;
        // The keys are set in the order z, a, m, f, g, one for each of the five kinds, so that
        // neither the written text nor the entries read back can owe their order to the calls.
        values.SetText("z", "last");
        values.SetBool("a", true);
        values.SetInt("m", -3);
        f32 floats[3] = {0.5f, -1.0f, 2.0f};
        values.SetFloats("f", core::Span<const f32>(floats, 3));
        values.SetFloat("g", 1.25f);
        xml::XmlSerializer writer(core::DefaultAllocator());
        values.Serialize(writer);
        core::WideString text;
        writer.WriteText(text);
        std::string written(text.CStr());
        // "a" was set after "z" but has to stand before it in the text.
        EXPECT_LT(written.find("<string name=\"key\">a</string>"), written.find("<string name=\"key\">z</string>"));
        EXPECT_NE(written.find("<string name=\"kind\">floats</string>"), std::string::npos) << written;

        xml::Document document(core::DefaultAllocator());
        ASSERT_EQ(document.Parse(text.View()), xml::ParseStatus::Ok);
        // A serializer made from an allocator writes, and one made from a parsed document reads.
        // Serialize is the same method for both and follows the serializer's direction.
        xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
        SaveValues read;
        read.Serialize(reader);
        ASSERT_TRUE(reader.Ok());
        EXPECT_EQ(Keys(read), (std::vector<std::string>{"a", "f", "g", "m", "z"}));
        EXPECT_EQ(read.GetBool("a", false), true);
        EXPECT_EQ(read.GetInt("m", 0), -3);
        EXPECT_EQ(read.GetFloat("g", 0.0f), 1.25f);
        EXPECT_EQ(read.GetFloats("f").Size(), 3u);
        EXPECT_EQ(std::string(read.GetText("z", "").CStr()), "last");
    }

    // The payload written by the text form.
    std::string WriteXml(SaveValues& values)
    {
        // The parameter cannot be const: Serialize also fills the values when reading, so it is
        // not a const method.
        xml::XmlSerializer writer(core::DefaultAllocator());
        values.Serialize(writer);
        EXPECT_TRUE(writer.Ok());
        core::WideString text;
        writer.WriteText(text);
        return std::string(text.CStr(), text.Size());
    }

    // Reads a payload in the text form; the serializer's error.
    core::ErrorCode ReadXml(const std::string& text, SaveValues& values)
    {
        // The returned error is the serializer's alone. Text that does not parse is reported by
        // the expectation here, and the function still goes on to read.
        xml::Document document(core::DefaultAllocator());
        EXPECT_EQ(document.Parse(core::StringView(text.data(), text.size())), xml::ParseStatus::Ok);
        xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
        values.Serialize(reader);
        return reader.Error();
    }

    // Another build's kinds: "colour" holds an object and a further element, "set" an empty array.
    const char* const kOtherBuildsKinds = R"(<root><array name="values" count="5">
<object><string name="key">a</string><string name="kind">int</string><i32 name="value">1</i32></object>
<object><string name="key">b</string><string name="kind">colour</string><object name="value"><f32 name="r">0.5</f32><string name="name">red &amp; &lt;dark&gt; "x"</string></object><i32 name="alpha">3</i32></object>
<object><string name="key">a</string><string name="kind">int</string><i32 name="value">2</i32></object>
<object><string name="key">d</string><string name="kind">set</string><array name="value" count="0"/></object>
<object><string name="key">c</string><string name="kind">bool</string><bool name="value">true</bool></object>
</array></root>)";

    TEST(SaveValues, EntriesOfUnknownKindsAreKeptInKeyOrderAndWrittenBack)
    {
        SaveValues read;
        ASSERT_EQ(ReadXml(kOtherBuildsKinds, read), core::ErrorCode::Ok);
        // The five objects come as a, b, a, d, c. The second "a" replaces the first and the rest
        // are sorted, which leaves four keys, with the two unknown kinds in their sorted places
        // among the known ones.
        EXPECT_EQ(Keys(read), (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_EQ(read.GetInt("a", 0), 2) << "the later of two keys wins";
        EXPECT_TRUE(read.GetBool("c", false));
        EXPECT_TRUE(read.Has("b"));
        // The entry holds 0.5 and 3 but no 7, so getting 7 back shows that the default was
        // returned and not a part of the kept value.
        EXPECT_EQ(read.GetInt("b", 7), 7) << "no getter reads an unknown kind";
        EXPECT_EQ(read.GetFloat("b", 7.0f), 7.0f);
        EXPECT_EQ(std::string(read.GetText("b", "none").CStr()), "none");

        std::string written = WriteXml(read);
        // The source has each object on one line, while the expected pieces have line breaks and
        // tabs: a kept entry is laid out again at the writer's depth. The pieces also check that
        // the escapes survive, that the extra "alpha" element after the value is kept, and that an
        // empty array stays an empty array.
        for (const char* kept : {"<string name=\"kind\">colour</string>\n\t\t\t<object name=\"value\">\n\t\t\t\t<f32 name=\"r\">0.5</f32>",
                                 "<string name=\"name\">red &amp; &lt;dark&gt; \"x\"</string>\n\t\t\t</object>\n\t\t\t<i32 name=\"alpha\">3</i32>",
                                 "<string name=\"kind\">set</string>\n\t\t\t<array name=\"value\" count=\"0\"/>"})
            EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
        // These marks match the key elements, so comparing their positions compares the order of
        // the entries.
        EXPECT_LT(written.find(">b<"), written.find(">c<"));
        EXPECT_LT(written.find(">c<"), written.find(">d<"));
        // Read and written again, the document stays the same byte for byte.
        SaveValues again;
        // The second round starts from the written text and not from the source, because the
        // source differs from any output in its order, its layout and its repeated key.
        ASSERT_EQ(ReadXml(written, again), core::ErrorCode::Ok);
        EXPECT_EQ(WriteXml(again), written);

        // A setter replaces the kept entry; removing one removes it.
        EXPECT_TRUE(again.SetInt("b", 4));
        EXPECT_EQ(again.GetInt("b", 0), 4);
        EXPECT_TRUE(again.Remove("d"));
        // "set" occurs in the text only as the kind of "d", so searching the full output is enough
        // to show that the entry is gone.
        EXPECT_EQ(WriteXml(again).find("set"), std::string::npos);
    }

    TEST(SaveValues, TheBinaryFormRefusesEntriesOfUnknownKinds)
    {
        // Reading: the unknown value has no length to keep or skip it by.
        core::MemoryStream stream;
        {
            // The entries are written by hand in the order the reader takes them: key, kind,
            // value. SaveValues has no setter for the kind "colour", so it could not produce this
            // stream itself.
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            u32 count = 2;
            writer.BeginArray(count);
            core::WideString key("b"), kind("colour"), nextKey("c"), nextKind("int");
            u32 colour = 0xff00ffu;
            i32 next = 5;
            writer.String(key);
            writer.String(kind);
            writer.Scalar(colour);
            writer.String(nextKey);
            writer.String(nextKind);
            writer.Scalar(next);
            writer.EndArray();
        }
        // The writer's scope has ended by now. The stream stands at its end after writing, so it
        // has to be rewound before reading.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        SaveValues read;
        read.Serialize(reader);
        // Reading fails at the first entry, although the "c" entry behind it is well formed:
        // nothing in the stream tells where the value of "colour" ends.
        EXPECT_EQ(reader.Error(), core::ErrorCode::NotSupported);

        // Writing: an entry kept from the text form has no binary form.
        SaveValues kept;
        // The text form takes the same entries without an error, so the refusal below comes from
        // the binary writer alone.
        ASSERT_EQ(ReadXml(kOtherBuildsKinds, kept), core::ErrorCode::Ok);
        core::MemoryStream out;
        core::BinarySerializer writer(&out, core::SerializeMode::Write);
        kept.Serialize(writer);
        EXPECT_EQ(writer.Error(), core::ErrorCode::NotSupported);
    }

    // The sum ContentBytes should equal, counted afresh from the entries.
    u64 Counted(const SaveValues& values)
    {
        // Adds up the entries one by one without looking at the running count, so the two can
        // disagree when a change was booked wrongly.
        u64 bytes = 0;
        for (const settings::SaveValue& value : values.Values())
            bytes += settings::SaveValueBytes(value);
        return bytes;
    }

    TEST(SaveValues, TheContentByteCountFollowsEveryChange)
    {
        // Each step changes the entries; the running count must then equal a fresh count, and a
        // document read back counts what it holds (an unknown kind's kept text included).
        SaveValues values;
        struct Step
        {
            const char* what;
            void (*apply)(SaveValues&);
            u64 bytes;
        };
        // An entry counts the bytes of its key plus those of its text or list; ints and bools add
        // nothing. "score" is 5, with "high" 5 + 4 = 9, and with "higher still" 5 + 12 = 17. The
        // list under "l" adds 1 for the key and 3 * 4 = 12 for the floats, giving 30. Turning the
        // text into a bool takes its 12 bytes away again, which leaves 5 + 13 = 18.
        const Step steps[] = {
            {"a new int", [](SaveValues& v) { v.SetInt("score", 5); }, 5},
            {"the same key as text", [](SaveValues& v) { v.SetText("score", "high"); }, 9},
            {"a longer text", [](SaveValues& v) { v.SetText("score", "higher still"); }, 17},
            {"a list", [](SaveValues& v) {
                 const float three[] = {1.0f, 2.0f, 3.0f};
                 v.SetFloats("l", core::Span<const f32>(three, 3));
             }, 17 + 1 + 12},
            {"the text back to a bool", [](SaveValues& v) { v.SetBool("score", true); }, 5 + 13},
            {"a removal", [](SaveValues& v) { v.Remove("l"); }, 5},
            {"a missing removal", [](SaveValues& v) { v.Remove("none"); }, 5},
            {"a clear", [](SaveValues& v) { v.Clear(); }, 0},
        };
        // The steps build on each other, so a new one in the middle shifts the expected numbers of
        // those after it.
        for (const Step& step : steps)
        {
            step.apply(values);
            EXPECT_EQ(values.ContentBytes(), step.bytes) << step.what;
            // The fixed number above catches a mistake in SaveValueBytes itself, which this
            // comparison would not show if the running count relied on it too.
            EXPECT_EQ(values.ContentBytes(), Counted(values)) << step.what;
        }
        SaveValues read;
        ASSERT_EQ(ReadXml(kOtherBuildsKinds, read), core::ErrorCode::Ok);
        // Without this, the next comparison would also pass if nothing had been read and both
        // counts were zero.
        EXPECT_GT(read.ContentBytes(), 0u);
        EXPECT_EQ(read.ContentBytes(), Counted(read));
        // Replacing a kept entry has to take off the bytes of its kept text while the key goes on
        // counting once.
        EXPECT_TRUE(read.SetInt("b", 4));
        EXPECT_EQ(read.ContentBytes(), Counted(read)) << "a kept entry replaced";
    }
} // namespace
