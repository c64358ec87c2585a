// Damaged and hostile input: every parse ends with a status, within bounds, in linear time.

#include "TestSupport.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // Seed text shared by the truncation, byte-change and leak tests. It packs a declaration,
    // comments, a namespace prefix, both quote styles, entity and character references, a two-byte
    // character, CDATA holding a near-miss of its own end mark, a processing instruction and an
    // empty element, so one cut or changed byte can land inside any of these.
    const std::string kValid = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<!-- scene -->\n"
                               "<root xmlns:p=\"urn:p\">\n"
                               "\t<object name=\"camera\" p:kind='main'>\n"
                               "\t\t<f32 name=\"fov\">60.5</f32>\n"
                               "\t\t<string name=\"label\">a &amp; b &lt;c&gt; &#x41;&#66; \xC3\xA9</string>\n"
                               "\t\t<blob><![CDATA[0011 ]] > ]]></blob>\n"
                               "\t\t<?hint keep?>\n"
                               "\t\t<array name=\"tags\" count=\"2\"><string>x</string><string/></array>\n"
                               "\t</object>\n"
                               "</root>\n"
                               "<!-- end -->";

    // The length is passed explicitly because random input may contain zero bytes. The view points
    // into the string, so the string must outlive it.
    core::StringView View(const std::string& text)
    {
        return core::StringView(text.data(), text.size());
    }

    // Small deterministic generator (xorshift64).
    struct Random
    {
        // Must not start at zero: shifts and XORs of zero stay zero, and every draw would then be
        // the same.
        u64 state;
        u64 Next()
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        }
        // Gives 0 to n - 1; n must not be zero.
        usize Below(usize n) { return static_cast<usize>(Next() % n); }
    };

    // Upper bound for a reported line: a CR LF pair counts as two here, so a parser that treats it
    // as one break still stays within it.
    u32 LineCount(const std::string& text)
    {
        u32 lines = 1;
        for (char c : text)
            lines += c == '\n' || c == '\r';
        return lines;
    }

    // Parses; when that succeeds the written text must parse again to the same text.
    void CheckParse(const std::string& text)
    {
        xml::Document document(core::DefaultAllocator());
        xml::ParseStatus status = document.Parse(View(text));
        // The position must be in range after success as well as after failure, hence the checks
        // come before the status is looked at.
        EXPECT_GE(document.ErrorLine(), 1u);
        EXPECT_LE(document.ErrorLine(), LineCount(text));
        // The extra one admits an error at the very end: in "<a" that is column 3 for two bytes.
        EXPECT_LE(document.ErrorColumn(), text.size() + 1);
        if (status != xml::ParseStatus::Ok)
        {
            EXPECT_NE(xml::StatusText(status), core::StringView("Unknown error"));
            return;
        }
        // The written text reads back with the same elements and attributes (layout may add
        // white space to mixed content).
        core::WideString written;
        document.WriteTo(written);
        xml::Document again(core::DefaultAllocator());
        ASSERT_EQ(again.Parse(written), xml::ParseStatus::Ok) << written.CStr();
        core::Array<xml::Element*> before;
        core::Array<xml::Element*> after;
        document.GetElementsByTagName("", before);
        again.GetElementsByTagName("", after);
        // Must stop here on a mismatch, since the loop below indexes both arrays with the same i.
        ASSERT_EQ(before.Size(), after.Size());
        for (usize i = 0; i < before.Size(); ++i)
        {
            EXPECT_EQ(before[i]->Name(), after[i]->Name());
            ASSERT_EQ(before[i]->AttributeCount(), after[i]->AttributeCount());
            for (usize j = 0; j < before[i]->AttributeCount(); ++j)
                EXPECT_EQ(before[i]->Attributes()[j]->GetValue(), after[i]->Attributes()[j]->GetValue());
        }
    }
} // namespace

TEST(XmlRobustness, EveryTruncationEndsWithAStatus)
{
    // Index just past the root's end tag, which is 7 characters long.
    usize rootEnd = kValid.find("</root>") + 7;
    for (usize length = 0; length < kValid.size(); ++length)
    {
        std::string prefix = kValid.substr(0, length);
        xml::Document document(core::DefaultAllocator());
        xml::ParseStatus status = document.Parse(View(prefix));
        // A shorter prefix lacks at least the final '>' of the root, so it must fail. From rootEnd
        // on, the result depends on whether the cut falls inside the trailing comment, and only
        // CheckParse applies.
        if (length < rootEnd)
        {
            EXPECT_NE(status, xml::ParseStatus::Ok) << length;
        }
        CheckParse(prefix);
    }
}

TEST(XmlRobustness, RandomByteChanges)
{
    // The fixed seed makes each run produce the same inputs, so a failing round can be repeated.
    Random random{0x5EED1234ABCDull};
    const char interesting[] = "<>/=&#;'\"![]-?x \n\r\x80\xC3";
    for (int round = 0; round < 3000; ++round)
    {
        std::string text = kValid;
        int changes = 1 + static_cast<int>(random.Below(3));
        for (int i = 0; i < changes; ++i)
        {
            usize at = random.Below(text.size());
            switch (random.Below(3))
            {
            case 0:
                text[at] = static_cast<char>(random.Next());
                break;
            case 1:
                // The - 1 keeps the terminating zero of the literal out of the draw.
                text[at] = interesting[random.Below(sizeof(interesting) - 1)];
                break;
            default:
                // erase stops at the end of the string. Three changes remove at most 24 bytes, so
                // the text never becomes empty and Below never gets zero.
                text.erase(at, 1 + random.Below(8));
                break;
            }
        }
        CheckParse(text);
    }
}

TEST(XmlRobustness, RandomBytes)
{
    Random random{0xC0FFEEull};
    // Repeated characters are drawn more often, which favours '<' and '>' and so produces more
    // markup.
    const char alphabet[] = "<<<>>/=&#;x'\"![CDATA-?xml a\n";
    for (int round = 0; round < 2000; ++round)
    {
        std::string text(random.Below(300), '\0');
        // Rounds go in fours: 0 is markup characters after an open "<r>", 2 is the same without
        // it, 1 and 3 are raw bytes. The prefix gets the parser into element content, which random
        // text would seldom reach.
        bool structured = round % 2 == 0;
        for (char& c : text)
            c = structured ? alphabet[random.Below(sizeof(alphabet) - 1)] : static_cast<char>(random.Next());
        if (structured && round % 4 == 0)
            text = "<r>" + text;
        CheckParse(text);
    }
}

TEST(XmlRobustness, DeepNestingStopsAtTheLimit)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "<a>";
    xml::Document document(core::DefaultAllocator());
    EXPECT_EQ(document.Parse(View(text)), xml::ParseStatus::NEST);
    // Level 513 is the first one refused. Its tag ends at column 513 * 3 = 1539, and the error is
    // reported one column further.
    EXPECT_EQ(document.ErrorColumn(), 513u * 3 + 1);

    // The same with attributes, comments and text between the levels.
    text.clear();
    for (int i = 0; i < 100000; ++i)
        text += "<a k='v'><!--c-->t";
    EXPECT_EQ(document.Parse(View(text)), xml::ParseStatus::NEST);

    // A tree at the limit is freed and written without trouble.
    text.clear();
    for (int i = 0; i < 512; ++i)
        text += "<a>";
    for (int i = 0; i < 512; ++i)
        text += "</a>";
    ASSERT_EQ(document.Parse(View(text)), xml::ParseStatus::Ok);
    core::WideString out;
    document.WriteTo(out);
    // The input is 512 * (3 + 4) = 3584 characters, and the written form has to be longer.
    EXPECT_GT(out.Size(), text.size());
}

TEST(XmlRobustness, LongTokensAndUnclosedBodies)
{
    // About a million characters per token: a scan that restarted at each one would need some
    // 10^12 steps and show up as a very long run.
    const usize big = 1 << 20;
    xml::Document document(core::DefaultAllocator());
    struct Case
    {
        std::string text;
        xml::ParseStatus status;
    };
    // The runs of '-', ']' and '?' repeat the start of an end mark that never completes. The long
    // digit run must be reported as out of range, not wrap round to a small valid code. One
    // document parses all cases, so each parse must also start clean after a failure.
    const Case cases[] = {
        {"<" + std::string(big, 'n') + "/>", xml::ParseStatus::Ok},
        {"<a v='" + std::string(big, 'v') + "'/>", xml::ParseStatus::Ok},
        {"<a v='" + std::string(big, 'v'), xml::ParseStatus::ATMQ},
        {"<a><!--" + std::string(big, 'x') + "--x", xml::ParseStatus::CMIS},
        {"<a><!--" + std::string(big, '-'), xml::ParseStatus::CMIS},
        {"<a><!--" + std::string(big, 'c'), xml::ParseStatus::CMUN},
        {"<a><![CDATA[" + std::string(big, ']'), xml::ParseStatus::CDUN},
        {"<a><?p " + std::string(big, '?'), xml::ParseStatus::PIUN},
        {"<a>" + std::string(big, '&'), xml::ParseStatus::ENMF},
        {"<a>&#" + std::string(big, '1') + ";</a>", xml::ParseStatus::CROR},
        {"<a>&" + std::string(big, 'e') + ";</a>", xml::ParseStatus::ENUK},
        {std::string(big, ' '), xml::ParseStatus::NORT},
        {"<a/>" + std::string(big, ' ') + "x", xml::ParseStatus::CART},
    };
    // Only the first 16 characters go into a failure message, as the texts are huge.
    for (const Case& c : cases)
        EXPECT_EQ(document.Parse(View(c.text)), c.status) << c.text.substr(0, 16);
}

TEST(XmlRobustness, ManyAttributesAreCheckedForDuplicatesInLinearTime)
{
    // Left without its closing so that both the valid and the duplicated text can be built from
    // it. Comparing each pair of 100000 names would take about 5 * 10^9 comparisons.
    std::string text = "<a";
    for (int i = 0; i < 100000; ++i)
        text += " n" + std::to_string(i) + "=''";
    std::string valid = text + "/>";
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse(View(valid)), xml::ParseStatus::Ok);
    EXPECT_EQ(document.Root()->AttributeCount(), 100000u);
    std::string duplicated = text + " n99999=''/>";
    EXPECT_EQ(document.Parse(View(duplicated)), xml::ParseStatus::ATDP);
    // The repeated name is not next to its first use and the list is short, so a check of
    // neighbours alone, or one reserved for long lists, would miss it.
    std::string early = "<a n0='' n1='' n0=''/>";
    EXPECT_EQ(document.Parse(View(early)), xml::ParseStatus::ATDP);
}

TEST(XmlRobustness, NothingLeaksAfterFailures)
{
    coretest::CountingAllocator allocator;
    {
        // The inner scope destroys the document before the count is read, while the allocator
        // outlives it. Reusing one document also covers what a parse leaves behind for the next
        // one to release.
        xml::Document document(&allocator);
        Random random{42};
        for (int round = 0; round < 500; ++round)
        {
            std::string text = kValid.substr(0, random.Below(kValid.size()));
            document.Parse(View(text));
        }
    }
    EXPECT_EQ(allocator.live, 0);
}
