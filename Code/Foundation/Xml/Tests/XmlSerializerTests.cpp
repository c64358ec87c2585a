/*
 * Checks the serializer that stores keyed values as XML elements and reads them back, mostly
 * through the handles its factory makes. In write mode the calls build up a document, and Finish
 * puts its text on the stream. In read mode the document is read and parsed while the handle is
 * made, and the calls then move forward through the elements of the current level. Failures are
 * recorded, not thrown: the first one stays, later calls still run, and the tests look at Ok,
 * Error and Location afterwards. WriteText and ReadHandle wrap the two directions for most tests.
 */
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace core;
using xml::XmlReadHandle;
using xml::XmlSerializer;

namespace
{
    // The text a visitor writes through a write handle.
    template <class Visit>
    std::string WriteText(Visit visit)
    {
        MemoryStream stream;
        UniquePtr<SerializerHandle> handle = xml::XmlSerializerFactory(stream, SerializeMode::Write);
        // An ASSERT macro cannot be used here, because it returns without a value and this
        // function returns a string.
        EXPECT_TRUE(handle && handle->serializer != nullptr);
        visit(*handle->serializer);
        EXPECT_EQ(stream.Size(), 0); // nothing before Finish
        handle->Finish(stream);
        // The span refers to the stream's data, so it is copied into a string before the stream
        // goes away.
        Span<const u8> data = stream.Data();
        return std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
    }

    // A read handle over the text.
    UniquePtr<SerializerHandle> ReadHandle(const std::string& text)
    {
        // The stream is local and gone once this returns, while the handle lives on. The factory
        // therefore has to take in the whole text before it returns.
        MemoryStream stream;
        stream.Write(text.data(), text.size());
        // Rewinds, so that reading begins at the first byte and not behind the text just written.
        stream.Seek(0, SeekOrigin::Begin);
        return xml::XmlSerializerFactory(stream, SerializeMode::Read);
    }

    // Gives an empty string for an error recorded without a text, which the cases with a malformed
    // blob and an unmatched EndObject rely on.
    std::string LocationOf(const Serializer& serializer)
    {
        WideString out;
        serializer.Location(out);
        return std::string(out.CStr(), out.Size());
    }

    // Takes the wording from the parser, so the expected messages follow it if that wording
    // changes.
    std::string StatusTextOf(xml::ParseStatus status)
    {
        StringView text = xml::StatusText(status);
        return std::string(text.Data(), text.Size());
    }
} // namespace

// A visitor that writes nothing still leaves a root element, and the output carries no XML
// declaration.
TEST(XmlSerializer, EmptyDocumentIsEmptyRootElement)
{
    EXPECT_EQ(WriteText([](Serializer&) {}), "<root/>");
}

TEST(XmlSerializer, GoldenTextOfNestedObject)
{
    std::string text = WriteText([](Serializer& s) {
        // Key names the value that comes next, here the object, while Field gives name and value
        // in one call. The element is called after the kind of value and the key goes into its
        // name attribute.
        s.Key("a");
        s.BeginObject();
        f32 x = 1.5f;
        s.Field("x", x);
        s.EndObject();
    });
    EXPECT_EQ(text, "<root>\n\t<object name=\"a\">\n\t\t<f32 name=\"x\">1.5</f32>\n\t</object>\n</root>");
}

TEST(XmlSerializer, GoldenTextOfEveryKind)
{
    std::string text = WriteText([](Serializer& s) {
        bool b = true;
        i8 a = -5;
        u8 c = 200;
        i16 d = -300;
        u16 e = 60000;
        i32 f = -7;
        u32 g = 4000000000u;
        i64 h = -9000000000ll;
        // Larger than the greatest i64, so it comes out right only if it is formatted as unsigned.
        // The u32 above does the same for i32.
        u64 i = 18000000000000000000ull;
        // Must be written as 0.1 and not with the longer digits the same number has when widened
        // to f64.
        f32 j = 0.1f;
        f64 k = 1e20;
        s.Field("b", b);
        s.Field("a", a);
        s.Field("c", c);
        s.Field("d", d);
        s.Field("e", e);
        s.Field("f", f);
        s.Field("g", g);
        s.Field("h", h);
        s.Field("i", i);
        s.Field("j", j);
        s.Field("k", k);
        u32 count = 3;
        s.Key("list");
        // The count attribute is the number the caller passed. No elements follow, and the 3 is
        // written all the same.
        s.BeginArray(count);
        s.EndArray();
        WideString empty;
        s.Field("empty", empty);
        u8 blob[3] = {0x0A, 0xBC, 0xFF};
        s.Key("blob");
        s.Blob(blob, 3);
        // A Guid has no element kind of its own: it is stored as a string, in lower-case
        // hexadecimal groups.
        Guid id(0x0123456789abcdefull, 0x0011223344556677ull);
        s.Field("id", id);
        u64 other = 1;
        // A kind number without an element name of its own gives an empty scalar element, and
        // writing goes on without dropping the document.
        s.Scalar(&other, static_cast<ScalarKind>(12));
    });
    EXPECT_EQ(text, "<root>\n"
                    "\t<bool name=\"b\">true</bool>\n"
                    "\t<i8 name=\"a\">-5</i8>\n"
                    "\t<u8 name=\"c\">200</u8>\n"
                    "\t<i16 name=\"d\">-300</i16>\n"
                    "\t<u16 name=\"e\">60000</u16>\n"
                    "\t<i32 name=\"f\">-7</i32>\n"
                    "\t<u32 name=\"g\">4000000000</u32>\n"
                    "\t<i64 name=\"h\">-9000000000</i64>\n"
                    "\t<u64 name=\"i\">18000000000000000000</u64>\n"
                    "\t<f32 name=\"j\">0.1</f32>\n"
                    "\t<f64 name=\"k\">1e+20</f64>\n"
                    "\t<array name=\"list\" count=\"3\"/>\n"
                    "\t<string name=\"empty\"/>\n"
                    "\t<blob name=\"blob\">0abcff</blob>\n"
                    "\t<string name=\"id\">01234567-89ab-cdef-0011-223344556677</string>\n"
                    "\t<scalar/>\n"
                    "</root>");
}

TEST(XmlSerializer, RoundTripOfKeyedValues)
{
    std::string text = WriteText([](Serializer& s) {
        WideString name("  padded value  ");
        WideString blank("   ");
        WideString markup("a < b & \"c\"");
        Array<WideString> tags;
        tags.PushBack(WideString("one"));
        // An empty string inside the array has to remain an element, or the array would come back
        // with one entry instead of two.
        tags.PushBack(WideString(""));
        Array<u8> bytes;
        bytes.PushBack(1);
        bytes.PushBack(255);
        // Needs all 17 significant digits to come back as the same f64; with fewer it would read
        // as 0.3.
        f64 value = 0.30000000000000004;
        s.Field("name", name);
        s.Field("blank", blank);
        s.Field("markup", markup);
        s.Field("tags", tags);
        s.Field("bytes", bytes);
        s.Field("value", value);
    });
    UniquePtr<SerializerHandle> handle = ReadHandle(text);
    Serializer& s = *handle->serializer;
    WideString name, blank, markup;
    Array<WideString> tags;
    Array<u8> bytes;
    f64 value = 0;
    // Reads in the order of writing, which matters because a lookup does not go back to elements
    // already passed.
    s.Field("name", name);
    s.Field("blank", blank);
    s.Field("markup", markup);
    s.Field("tags", tags);
    s.Field("bytes", bytes);
    s.Field("value", value);
    ASSERT_TRUE(s.Ok()) << LocationOf(s);
    EXPECT_EQ(name, "  padded value  ");
    EXPECT_EQ(blank, "   "); // white space alone survives the round trip
    EXPECT_EQ(markup, "a < b & \"c\"");
    ASSERT_EQ(tags.Size(), 2u);
    EXPECT_EQ(tags[0], "one");
    EXPECT_EQ(tags[1], "");
    ASSERT_EQ(bytes.Size(), 2u);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(value, 0.30000000000000004);
}

// A string of nothing but white space is written as CDATA, because as plain text it would be
// dropped as layout when parsed. The string " x " holds another character, so its spaces survive
// as plain text.
TEST(XmlSerializer, WhitespaceOnlyStringSurvivesAndOtherTextReadsAsBefore)
{
    std::string text = WriteText([](Serializer& s) {
        WideString blank(" \t\n ");
        WideString padded(" x ");
        s.Field("blank", blank);
        s.Field("padded", padded);
    });
    EXPECT_EQ(text, "<root>\n\t<string name=\"blank\"><![CDATA[ \t\n ]]></string>\n\t<string name=\"padded\"> x </string>\n</root>");

    // Documents are parsed as always: white space alone between tags is layout and reads as nothing.
    UniquePtr<SerializerHandle> handle = ReadHandle("<root>\n  <string name=\"a\"> </string>\n"
                                                    "  <blob name=\"b\">  </blob>\n  <string name=\"c\"><![CDATA[x]]> </string>\n"
                                                    "  <string name=\"d\">\n  </string>\n</root>");
    Serializer& s = *handle->serializer;
    // The old contents of a and d show that an element without text sets the string to empty and
    // does not leave it alone.
    WideString a("old"), c, d("old");
    s.Field("a", a);
    s.Key("b");
    // Asks for zero bytes, which an element holding only layout white space satisfies.
    s.Blob(nullptr, 0);
    s.Field("c", c);
    s.Field("d", d);
    EXPECT_TRUE(s.Ok()) << LocationOf(s);
    EXPECT_EQ(a, "");
    EXPECT_EQ(c, "x");
    EXPECT_EQ(d, "");
}

TEST(XmlSerializer, ArrayCountAndMissingCount)
{
    std::string text = WriteText([](Serializer& s) {
        u32 count = 3;
        s.Key("list");
        s.BeginArray(count);
        s.EndArray();
    });
    EXPECT_NE(text.find("<array name=\"list\" count=\"3\"/>"), std::string::npos);
    {
        UniquePtr<SerializerHandle> handle = ReadHandle(text);
        u32 count = 0;
        handle->serializer->Key("list");
        handle->serializer->BeginArray(count);
        EXPECT_EQ(count, 3u);
        handle->serializer->EndArray();
        EXPECT_TRUE(handle->serializer->Ok());
    }
    // This array has an element but no count. The starting value 9 shows that BeginArray sets the
    // count to zero when it reports the error.
    UniquePtr<SerializerHandle> handle = ReadHandle("<root><array name=\"list\"><u8>4</u8></array></root>");
    Serializer& s = *handle->serializer;
    u32 count = 9;
    s.Key("list");
    s.BeginArray(count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.Error(), ErrorCode::Internal);
    // The message describes the level the array stood on. The array was the last element there and
    // counts as taken, hence "nothing left there".
    EXPECT_EQ(LocationOf(s), "no count on the array 'list' at the top (nothing left there)");
    u8 inside = 0;
    s.Scalar(inside); // the array was entered
    EXPECT_EQ(inside, 4);
}

TEST(XmlSerializer, ACountBeyond32BitsIsNotACount)
{
    // Cutting such a count to its low bits would read a different, plausible-looking length.
    struct Case
    {
        const char* count;
        u32 expected;
        bool ok;
    };
    // 4294967295 is 2^32 - 1, the largest count that fits. Cut to 32 bits, 4294967297 would become
    // 1, which looks right here because the array does hold one element; it must give an error and
    // zero instead.
    for (Case c : {Case{"4294967295", 4294967295u, true}, Case{"4294967296", 0, false},
                   Case{"4294967297", 0, false}, Case{"99999999999999999999", 0, false}, Case{"-1", 0, false}})
    {
        SCOPED_TRACE(c.count);
        UniquePtr<SerializerHandle> handle =
            ReadHandle(std::string("<root><array name=\"list\" count=\"") + c.count + "\"><u8>4</u8></array></root>");
        Serializer& s = *handle->serializer;
        u32 count = 9;
        s.Key("list");
        s.BeginArray(count);
        // The largest count is handed over as it stands, although the array holds a single
        // element. BeginArray does not compare the two.
        EXPECT_EQ(count, c.expected);
        EXPECT_EQ(s.Ok(), c.ok);
        if (!c.ok)
        {
            EXPECT_EQ(s.Error(), ErrorCode::Internal);
            EXPECT_EQ(LocationOf(s), "no count on the array 'list' at the top (nothing left there)");
        }
        u8 inside = 0;
        s.Scalar(inside); // the array was entered either way
        EXPECT_EQ(inside, 4);
    }
}

TEST(XmlSerializer, GoldenErrorTexts)
{
    struct Case
    {
        const char* document;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. Each returns the value it ended up with, or an empty string where no value is
        // checked.
        std::string (*read)(Serializer&);
        ErrorCode code;
        // Empty where the error is recorded without a description.
        std::string text;
    };
    const Case cases[] = {
        {"<root><object name=\"stats\"><f32>1</f32></object></root>",
         [](Serializer& s) {
             // The failure happens inside "stats", so the message names that level and shows the
             // element waiting there. The f32 has no name attribute and appears as a bare tag.
             s.Key("stats");
             s.BeginObject();
             u32 count = 0;
             s.Field("count", count);
             return std::string();
         },
         ErrorCode::NotFound, "no u32 'count' at stats (next there: <f32>)"},
        {"<root><i32 name=\"n\">abc</i32><u8 name=\"z\">1</u8></root>",
         [](Serializer& s) {
             // The 5 must still be there afterwards, because "abc" converts to no integer. The
             // element counts as read, so the message already shows the u8 behind it.
             i32 n = 5;
             s.Field("n", n);
             return std::to_string(n);
         },
         ErrorCode::Internal, "not a i32: <i32> 'n' holding \"abc\" at the top (next there: <u8 name=\"z\">)"},
        {"<root><object><object name=\"inner\"/></object></root>",
         [](Serializer& s) {
             // Opened without a key, so the path shows the tag <object> for this level and the key
             // "inner" for the next.
             s.BeginObject();
             s.Key("inner");
             s.BeginObject();
             WideString text;
             s.String(text);
             return std::string();
         },
         ErrorCode::NotFound, "no string at <object>/inner (nothing left there)"},
        {"<root/>",
         [](Serializer& s) {
             s.Key("o");
             s.BeginObject();
             return std::string();
         },
         ErrorCode::NotFound, "no object 'o' at the top (nothing left there)"},
        {"<root/>",
         [](Serializer& s) {
             // Unlike a failed integer, the count does not keep its old value: it becomes 0, so a
             // loop over it does not run.
             u32 count = 7;
             s.Key("a");
             s.BeginArray(count);
             return std::to_string(count);
         },
         ErrorCode::NotFound, "no array 'a' at the top (nothing left there)"},
        {"<root/>",
         [](Serializer& s) {
             u8 b[2];
             s.Key("b");
             s.Blob(b, 2);
             return std::string();
         },
         ErrorCode::NotFound, "no blob 'b' at the top (nothing left there)"},
        {"<root><blob>abcd</blob></root>",
         [](Serializer& s) {
             // "abcd" stands for two bytes where three are asked for. A length that does not match
             // is an error even though the digits are valid.
             u8 b[3];
             s.Blob(b, 3);
             return std::string();
         },
         ErrorCode::Internal, ""},
        {"<root/>",
         [](Serializer& s) {
             // No object is open at this point, so there is nothing to close.
             s.EndObject();
             return std::string();
         },
         ErrorCode::Internal, ""},
    };
    for (const Case& c : cases)
    {
        UniquePtr<SerializerHandle> handle = ReadHandle(c.document);
        Serializer& s = *handle->serializer;
        std::string value = c.read(s);
        EXPECT_EQ(s.Error(), c.code) << c.document;
        EXPECT_EQ(LocationOf(s), c.text) << c.document;
        // Picks out the case of the integer that did not convert, the one Internal error in the
        // table that has a description.
        if (c.code == ErrorCode::Internal && !c.text.empty())
        {
            EXPECT_EQ(value, "5"); // an integer that does not convert stays as it was
        }
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        if (c.text.rfind("no array", 0) == 0)
        {
            EXPECT_EQ(value, "0");
        }
    }
}

// When writing there is no next element to describe, so the message ends after the place and lacks
// the part in parentheses that reading adds.
TEST(XmlSerializer, WriteModeFailureTextEndsAtTheTop)
{
    XmlSerializer s(DefaultAllocator());
    s.EndObject();
    EXPECT_EQ(s.Error(), ErrorCode::Internal);
    XmlSerializer t(DefaultAllocator());
    t.FailAt(ErrorCode::NotFound, "gone");
    EXPECT_EQ(LocationOf(t), "gone at the top");
}

TEST(XmlSerializer, ReadHandleFailures)
{
    // Even for input that cannot be parsed the handle comes with a serializer, which carries the
    // error from the start. Callers check Error and not the pointer.
    UniquePtr<SerializerHandle> empty = ReadHandle("");
    EXPECT_EQ(empty->serializer->Error(), ErrorCode::InvalidArgument);
    EXPECT_EQ(LocationOf(*empty->serializer),
              "the file is not well-formed XML (" + StatusTextOf(xml::ParseStatus::NORT) + ") at the top (nothing left there)");

    UniquePtr<SerializerHandle> broken = ReadHandle("<root><a></root>");
    EXPECT_EQ(broken->serializer->Error(), ErrorCode::InvalidArgument);
    // Compares the beginning only, which leaves open which status the parser gives for the
    // mismatched tag.
    EXPECT_EQ(LocationOf(*broken->serializer).rfind("the file is not well-formed XML (", 0), 0u);

    // A stream that promises more bytes than it gives.
    class ShortStream final : public Stream
    {
    public:
        u64 Read(void* buffer, u64 size) override
        {
            // Fills and reports half of what was asked: with a size of 10 the reader gets 5 bytes
            // and has to notice the difference.
            std::memset(buffer, 'x', size / 2);
            return size / 2;
        }
        u64 Write(const void*, u64) override { return 0; }
        i64 Seek(i64, SeekOrigin) override { return -1; }
        i64 Tell() override { return 0; }
        i64 Size() override { return size; }
        bool IsOpen() const override { return true; }
        i64 size = 10;
    } shortStream;
    XmlReadHandle shortRead(shortStream);
    EXPECT_EQ(shortRead.serializer->Error(), ErrorCode::InvalidArgument);
    EXPECT_EQ(LocationOf(*shortRead.serializer), "the file could not be read whole at the top (nothing left there)");
    // The first handle is already made, so this affects only the next one. A negative size must
    // count as a failed read and not turn into a huge unsigned length.
    shortStream.size = -1;
    XmlReadHandle negative(shortStream);
    EXPECT_EQ(LocationOf(*negative.serializer), "the file could not be read whole at the top (nothing left there)");
}

TEST(XmlSerializer, ReadingInReverseOrderFindsOnlyTheFirstAsked)
{
    UniquePtr<SerializerHandle> handle = ReadHandle("<root><u8 name=\"a\">1</u8><u8 name=\"b\">2</u8></root>");
    Serializer& s = *handle->serializer;
    u8 a = 0, b = 0;
    // HasKey looks ahead without moving: "b" is still found after it. Reading "b" then passes over
    // "a", and from there "a" counts as missing although the document holds it.
    EXPECT_TRUE(s.HasKey("a"));
    s.Field("b", b);
    EXPECT_FALSE(s.HasKey("a"));
    s.Field("a", a);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(s.Error(), ErrorCode::NotFound);
}

TEST(XmlSerializer, AKeyInsideAnArrayNamesOnlyTheNextElement)
{
    // Two records written flat into one array; the first lacks "b". Reading it must fail at the
    // gap instead of taking the second record's "b".
    UniquePtr<SerializerHandle> handle = ReadHandle("<root><array name=\"list\" count=\"2\">"
                                                    "<u8 name=\"a\">1</u8>"
                                                    "<u8 name=\"a\">3</u8><u8 name=\"b\">4</u8>"
                                                    "</array></root>");
    Serializer& s = *handle->serializer;
    u32 count = 0;
    s.Key("list");
    s.BeginArray(count);
    ASSERT_EQ(count, 2u);
    u8 a = 0, b = 0;
    s.Field("a", a);
    EXPECT_EQ(a, 1);
    // The next element is the second record's "a", so "b" does not fit, although it follows right
    // behind. Outside an array the same lookup would skip forward over "a" and find it.
    EXPECT_FALSE(s.HasKey("b"));
    s.Field("b", b);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(s.Error(), ErrorCode::NotFound);
    s.EndArray();
}

TEST(XmlSerializer, ScalarParsingTable)
{
    struct Case
    {
        ScalarKind kind;
        const char* text;
        // When false, the bits of the case are not looked at.
        bool converts;
        u64 bits; // the value's bytes, zero-extended
    };
    // Takes the bit pattern instead of the value, so that -0.0 and 0.0 count as different.
    auto f32Bits = [](f32 v) {
        u32 b;
        std::memcpy(&b, &v, 4);
        return static_cast<u64>(b);
    };
    auto f64Bits = [](f64 v) {
        u64 b;
        std::memcpy(&b, &v, 8);
        return b;
    };
    // Integers are read in 64 bits and then cut to the kind: "300" as U8 gives 300 - 256 = 44,
    // "-129" as I8 gives 127, "+65537" as U16 gives 1. Beyond 64 bits they stop at the limit
    // instead. Trailing characters are ignored, so "12abc" gives 12 and "0x1F" as an integer gives
    // 0. Bool is strict: " true" and "True" do not convert.
    const Case cases[] = {
        {ScalarKind::Bool, "true", true, 1},
        {ScalarKind::Bool, "1", true, 1},
        {ScalarKind::Bool, "false", true, 0},
        {ScalarKind::Bool, "0", true, 0},
        {ScalarKind::Bool, "True", false, 0},
        {ScalarKind::Bool, " true", false, 0},
        {ScalarKind::U8, "300", true, 44},
        {ScalarKind::U32, "-1", true, 4294967295u},
        {ScalarKind::I32, "12abc", true, 12},
        {ScalarKind::I32, "abc", false, 0},
        {ScalarKind::I32, "  \t+42", true, 42},
        {ScalarKind::I32, "0x1F", true, 0},
        {ScalarKind::I32, "- 1", false, 0},
        {ScalarKind::I32, "", false, 0},
        {ScalarKind::I8, "-129", true, 127},
        {ScalarKind::I64, "99999999999999999999", true, 0x7FFFFFFFFFFFFFFFull},
        {ScalarKind::I64, "-99999999999999999999", true, 0x8000000000000000ull},
        {ScalarKind::I64, "-9223372036854775808", true, 0x8000000000000000ull},
        {ScalarKind::U64, "99999999999999999999", true, ~0ull},
        {ScalarKind::U64, "-99999999999999999999", true, ~0ull},
        {ScalarKind::U16, "+65537", true, 1},
        {ScalarKind::F32, "1.5", true, f32Bits(1.5f)},
        {ScalarKind::F32, " -0.25e1x", true, f32Bits(-2.5f)},
        {ScalarKind::F32, "1e40", true, f32Bits(std::numeric_limits<f32>::infinity())},
        {ScalarKind::F32, "-1e-50", true, f32Bits(-0.0f)},
        {ScalarKind::F32, "inf", true, f32Bits(std::numeric_limits<f32>::infinity())},
        {ScalarKind::F32, "x1", false, 0},
        {ScalarKind::F64, "0x1.8p1", true, f64Bits(3.0)},
        {ScalarKind::F64, "0xg", true, f64Bits(0.0)},
        {ScalarKind::F64, "-Infinity", true, f64Bits(-std::numeric_limits<f64>::infinity())},
        {ScalarKind::F64, "1e400", true, f64Bits(std::numeric_limits<f64>::infinity())},
        {ScalarKind::F64, "1e-400", true, f64Bits(0.0)},
        {ScalarKind::F64, ".5", true, f64Bits(0.5)},
        {ScalarKind::F64, "5.", true, f64Bits(5.0)},
        {ScalarKind::F64, ".", false, 0},
        {ScalarKind::F64, "1e", true, f64Bits(1.0)},
        {ScalarKind::F64, "+.5e-1", true, f64Bits(0.05)},
        {ScalarKind::F64, "0x1p99999", true, f64Bits(std::numeric_limits<f64>::infinity())},
        {ScalarKind::F64, "-0x1p-99999", true, f64Bits(-0.0)},
        {ScalarKind::F64, "1.7976931348623159e308", true, f64Bits(std::numeric_limits<f64>::infinity())},
        {ScalarKind::F64, "0.0000001e-320", true, f64Bits(0.0)},
        {ScalarKind::F64, "3e-324", true, f64Bits(4.9406564584124654e-324)},
        {ScalarKind::F64, "INF", true, f64Bits(std::numeric_limits<f64>::infinity())},
        {ScalarKind::F64, "infinityx", true, f64Bits(std::numeric_limits<f64>::infinity())},
        {ScalarKind::F64, "\v\f1", true, f64Bits(1.0)},
        {ScalarKind::F64, "1,5", true, f64Bits(1.0)},
        {ScalarKind::F32, "3.4028235e38", true, f32Bits(3.4028235e38f)},
        {ScalarKind::F32, "1e-45", true, f32Bits(1e-45f)},
        // One sign only, as strtod takes it; a second sign converts nothing (or only the "0" of "0x").
        {ScalarKind::F64, "+-1", false, 0},
        {ScalarKind::F64, "--1", false, 0},
        {ScalarKind::F32, "-+1", false, 0},
        {ScalarKind::F64, "0x-1", true, f64Bits(0.0)},
        {ScalarKind::F64, "-0x+1p1", true, f64Bits(-0.0)},
        // After "0x" only hexadecimal digits (or a point) continue the number; inf and nan do not.
        {ScalarKind::F64, "0xinf", true, f64Bits(0.0)},
        {ScalarKind::F32, "0XNaN", true, f32Bits(0.0f)},
        // An exponent with two signs is no exponent: the number ends before the "p".
        {ScalarKind::F64, "0x1p+-3", true, f64Bits(1.0)},
        {ScalarKind::F32, "0x2P+-9043", true, f32Bits(2.0f)},
        {ScalarKind::F64, "0x1.8p", true, f64Bits(1.5)},
    };
    for (const Case& c : cases)
    {
        // Zeroed for each case because a narrow kind fills only its own bytes. The comparison
        // expects those to be the low ones, as on a little-endian machine.
        u64 value = 0;
        bool converted = xml::ParseScalarText(c.text, c.kind, &value);
        EXPECT_EQ(converted, c.converts) << c.text;
        if (converted)
        {
            EXPECT_EQ(value, c.bits) << c.text;
        }
    }
    // NaN is checked apart from the table, since its exact bits are left open and it compares
    // unequal even to itself.
    u64 nanBits = 0;
    EXPECT_TRUE(xml::ParseScalarText("nan", ScalarKind::F64, &nanBits));
    f64 nan;
    std::memcpy(&nan, &nanBits, 8);
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_TRUE(xml::ParseScalarText("nan(123)", ScalarKind::F64, &nanBits));
    std::memcpy(&nan, &nanBits, 8);
    EXPECT_TRUE(std::isnan(nan));
}

TEST(XmlSerializer, FloatThatDoesNotConvertReadsZero)
{
    // Integers keep their old value when the text does not convert, but floats become zero, so the
    // 3 and the 4 below must be gone.
    UniquePtr<SerializerHandle> handle = ReadHandle("<root><f32>abc</f32><f64>xyz</f64></root>");
    f32 a = 3;
    f64 b = 4;
    handle->serializer->Scalar(a);
    handle->serializer->Scalar(b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0);
    // Two reads failed and the message is that of the first. It also describes the place as it was
    // at that moment, with the f64 still ahead although it has been read since.
    EXPECT_EQ(LocationOf(*handle->serializer), "not a f32: <f32> holding \"abc\" at the top (next there: <f64>)");
}

TEST(XmlSerializer, NumbersIgnoreTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string the pointer refers
    // to.
    std::string saved = previous != nullptr ? previous : "C";
    // The second locale is tried only if the first is not installed. If both calls fail, the
    // locale has not changed and nothing needs restoring before the skip.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    f64 value = 0;
    // A conversion that followed the locale would expect a comma, stop at the point and give 1.
    bool converted = xml::ParseScalarText("1.5", ScalarKind::F64, &value);
    // Restored before the checks, so the tests that run later in this process see the locale they
    // started with.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(converted);
    EXPECT_EQ(value, 1.5);
}

TEST(XmlSerializer, BlobHexInEitherCase)
{
    for (const char* text : {"0abcff", "0ABCFF", "0aBcFf"})
    {
        UniquePtr<SerializerHandle> handle = ReadHandle(std::string("<root><blob>") + text + "</blob></root>");
        u8 bytes[3] = {};
        handle->serializer->Blob(bytes, 3);
        EXPECT_TRUE(handle->serializer->Ok()) << text;
        EXPECT_EQ(bytes[0], 0x0A);
        EXPECT_EQ(bytes[1], 0xBC);
        EXPECT_EQ(bytes[2], 0xFF);
    }
    // One text is a byte too short, one has a digit that is not hexadecimal, and one is a byte too
    // long.
    for (const char* text : {"0abc", "0abcfg", "0abcff00"})
    {
        UniquePtr<SerializerHandle> handle = ReadHandle(std::string("<root><blob>") + text + "</blob></root>");
        u8 bytes[3] = {1, 2, 3};
        handle->serializer->Blob(bytes, 3);
        EXPECT_EQ(handle->serializer->Error(), ErrorCode::Internal) << text;
        // In "0abcfg" the first digits are valid and only the last is not, yet the first byte
        // keeps its old value after the error.
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(LocationOf(*handle->serializer), "");
    }
}

TEST(XmlSerializer, RawDataRoundTrip)
{
    Array<u8> fragment;
    // The loose text and the comment between the elements do not come out again below: only the
    // elements are taken over.
    const char* elements = "<u8 name=\"a\">1</u8>text<!--c--><object name=\"o\"><string>x</string></object>";
    fragment.Resize(std::strlen(elements));
    std::memcpy(fragment.Data(), elements, fragment.Size());
    std::string text = WriteText([&](Serializer& s) {
        // The key before raw data appears nowhere in the output, since the inserted elements bring
        // their own names.
        s.Key("ignored");
        EXPECT_TRUE(s.RawData(fragment));
        u8 after = 2;
        s.Field("after", after);
        Array<u8> empty;
        // An empty fragment succeeds and adds nothing.
        EXPECT_TRUE(s.RawData(empty));
    });
    EXPECT_EQ(text, "<root>\n\t<u8 name=\"a\">1</u8>\n\t<object name=\"o\">\n\t\t<string>x</string>\n\t</object>\n"
                    "\t<u8 name=\"after\">2</u8>\n</root>");

    UniquePtr<SerializerHandle> handle = ReadHandle(text);
    Serializer& s = *handle->serializer;
    Array<u8> raw;
    // Reading takes all the elements left on the current level in one piece, as compact markup
    // without the layout between them.
    ASSERT_TRUE(s.RawData(raw));
    std::string rawText(reinterpret_cast<const char*>(raw.Data()), raw.Size());
    EXPECT_EQ(rawText, "<u8 name=\"a\">1</u8><object name=\"o\"><string>x</string></object><u8 name=\"after\">2</u8>");
    u8 after = 0;
    s.Field("after", after);
    EXPECT_EQ(s.Error(), ErrorCode::NotFound); // the rest of the level counts as read

    XmlSerializer writer(DefaultAllocator());
    Array<u8> bad;
    // A single "<" cannot be parsed as elements, so the call returns false and records the error
    // as well.
    bad.PushBack('<');
    EXPECT_FALSE(writer.RawData(bad));
    EXPECT_EQ(writer.Error(), ErrorCode::Internal);
}

TEST(XmlSerializer, DamagedDocumentsNeverCrash)
{
    // Covers counts that are far too large or negative, elements of another kind than the one
    // asked for, a missing end tag, bytes that are no markup, and two top-level elements.
    const char* documents[] = {
        "<root><array name=\"a\" count=\"4294967295\"/></root>",
        "<root><array name=\"a\" count=\"99999999999999999999\"><string>x</string></array></root>",
        "<root><array name=\"tags\" count=\"-5\"/></root>",
        "<root><object name=\"a\"><object/></object></root>",
        "<root><u8>1</u8><blob>zz</blob><string name=\"tags\">q</string></root>",
        "<root>",
        "\x01\x02\xff",
        "<a/><b/>",
    };
    for (const char* document : documents)
    {
        UniquePtr<SerializerHandle> handle = ReadHandle(document);
        Serializer& s = *handle->serializer;
        Array<WideString> tags;
        Array<u8> bytes;
        s.Field("a", bytes);
        s.Field("tags", tags);
        // These calls run whatever happened before, and there are more ends than begins, so the
        // surplus ones must find nothing to close and return.
        s.BeginObject();
        s.EndObject();
        s.EndObject();
        s.EndArray();
        // Memory must follow the elements present and not the count claimed. Reserving room for
        // 4294967295 entries would fail this check at once.
        EXPECT_LE(tags.Capacity(), 4096u) << document;
        EXPECT_LE(bytes.Capacity(), 4096u) << document;
    }
}

namespace
{
    // A write-mode visit with `objects` nested objects (arrays on odd levels) and, innermost, one
    // value of each kind that holds text, or nothing.
    void VisitNested(Serializer& s, int objects, bool innermostValue)
    {
        // Even levels are objects and odd ones arrays: three levels open as object, array, object.
        for (int level = 0; level < objects; ++level)
        {
            if (level % 2 == 0)
                s.BeginObject();
            else
            {
                u32 count = 1;
                s.BeginArray(count);
            }
        }
        if (innermostValue)
        {
            i32 number = 7;
            s.Field("n", number);
        }
        // Counts back down so that each end call meets the kind opened on that level, innermost
        // first.
        for (int level = objects - 1; level >= 0; --level)
        {
            if (level % 2 == 0)
                s.EndObject();
            else
                s.EndArray();
        }
    }
} // namespace

TEST(XmlSerializer, WritingNeverNestsDeeperThanTheParserReads)
{
    // The root holds 512 element contents at most: 510 levels of objects and a value with text,
    // or 511 levels around an empty innermost one. Whatever writes without error parses back.
    struct Case
    {
        int objects;
        bool value;
        bool ok;
    };
    // The text of a value is one more content: the root, 510 levels and the value make 512, while
    // 511 levels with a value make 513 and fail. An empty innermost element has no content, so the
    // root and 511 of 512 levels make 512, and 513 levels are one too many.
    for (Case c : {Case{509, true, true}, Case{510, true, true}, Case{511, true, false}, Case{511, false, true},
                   Case{512, false, true}, Case{513, false, false}, Case{600, true, false}})
    {
        SCOPED_TRACE(c.objects);
        XmlSerializer s(DefaultAllocator());
        VisitNested(s, c.objects, c.value);
        EXPECT_EQ(s.Ok(), c.ok) << LocationOf(s);
        WideString text;
        // Called after a failure as well: the serializer still writes what it holds, and just the
        // cases without an error have to parse.
        s.WriteText(text);
        xml::Document document(DefaultAllocator());
        xml::ParseStatus status = document.Parse(text.View());
        if (c.ok)
            EXPECT_EQ(status, xml::ParseStatus::Ok);
        else
        {
            EXPECT_EQ(s.Error(), ErrorCode::OutOfRange);
            EXPECT_EQ(LocationOf(s), "nested deeper than 512 levels at the top");
        }
    }
}

TEST(XmlSerializer, ExtremeNestingRecordsAnErrorAndStaysWritable)
{
    XmlSerializer s(DefaultAllocator());
    // Indented in full, the tabs alone for this depth would come to some ninety billion bytes.
    // Levels past the limit must therefore add nothing, while their end calls still have to be
    // accepted.
    VisitNested(s, 300000, true);
    EXPECT_EQ(s.Error(), ErrorCode::OutOfRange);
    WideString text;
    s.WriteText(text); // bounded by the limit, whatever was asked
    EXPECT_LT(text.Size(), 2000000u);
}

TEST(XmlSerializer, AMissedObjectOrArrayClosesOnlyItself)
{
    const std::string text = "<root><object name=\"a\"><i32 name=\"x\">1</i32><i32 name=\"y\">2</i32></object>"
                             "<i32 name=\"x\">5</i32></root>";
    UniquePtr<SerializerHandle> handle = ReadHandle(text);
    Serializer& s = *handle->serializer;
    i32 x = 0, y = 0, outer = 0, inner = 0;
    s.Key("a");
    s.BeginObject();
    s.Key("missing");
    // A missed object still opens a level of its own, which the EndObject below closes. Without
    // that, EndObject would close "a", and the next read of "x" would give the 5 from the top
    // instead of 1.
    s.BeginObject();
    s.Field("x", inner); // inside the missing object: nothing there
    s.EndObject();
    s.Field("x", x);
    u32 count = 9;
    s.Key("none");
    // The same holds for a missed array: EndArray closes it alone, and "y" is still found inside
    // "a".
    s.BeginArray(count);
    EXPECT_EQ(count, 0u);
    s.EndArray();
    s.Field("y", y);
    s.EndObject();
    // With "a" closed, reading goes on behind it at the top, where "x" is 5.
    s.Field("x", outer);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(outer, 5);
    EXPECT_EQ(s.Error(), ErrorCode::NotFound);
}

TEST(XmlSerializer, AShortWriteOfTheTextIsAnError)
{
    // A stream that takes only the first bytes.
    class ShortStream final : public Stream
    {
    public:
        u64 Read(void*, u64) override { return 0; }
        // Accepts four bytes at most and reports how many it took; that return value is the only
        // sign that the rest was lost.
        u64 Write(const void*, u64 size) override { return size < 4 ? size : 4; }
        i64 Seek(i64, SeekOrigin) override { return -1; }
        i64 Tell() override { return -1; }
        i64 Size() override { return -1; }
        bool IsOpen() const override { return true; }
    };
    ShortStream stream;
    UniquePtr<SerializerHandle> handle = xml::XmlSerializerFactory(stream, SerializeMode::Write);
    i32 value = 1;
    handle->serializer->Field("v", value);
    // Nothing has reached the stream so far, so the failure can show only in Finish. It is
    // recorded in the serializer, which means a caller has to check Error after Finish and not
    // before.
    ASSERT_TRUE(handle->serializer->Ok());
    handle->Finish(stream);
    EXPECT_EQ(handle->serializer->Error(), ErrorCode::Internal);
}
