/*
 * Fixes the exact bytes the XML writer produces, by comparing its output with literal text or with
 * text the tests put together themselves. Trees come from Parse or are built node by node through
 * the document and linked with AppendChild. The Written helpers then turn a whole document into a
 * std::string, either with given options or with the document's own defaults. Several tests parse
 * the output again, which shows that the layout is stable and adds nothing to the content.
 * Documents and writers are local to each test, so the tests can run in any order.
 */
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
    // Copies by pointer and length, so a zero byte inside the text does not end it. The round trip
    // over all 256 byte values depends on that.
    std::string Str(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // Passes the length along, so text holding zero bytes is taken whole. The string behind the
    // view has to stay alive for as long as the view is used.
    core::StringView View(const std::string& text)
    {
        return core::StringView(text.data(), text.size());
    }

    // Goes through the free function with explicit options, while the overload below goes through
    // the document's own WriteTo. The golden test compares both against the same text.
    std::string Written(const xml::Document& document, const xml::WriteOptions& options)
    {
        core::WideString out;
        xml::WriteTo(document, out, options);
        return Str(out);
    }

    std::string Written(const xml::Document& document)
    {
        core::WideString out;
        document.WriteTo(out);
        return Str(out);
    }

    // The default layout: declaration line, one tab per level, line feeds, no break at the end,
    // nothing between top-level nodes.
    const std::string kGolden = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<!--lead--><root a=\"1\" b=\"x &amp; &quot;y&quot;\">\n"
                                "\t<child>text &amp; &lt;more&gt;</child>\n"
                                "\t<empty/>\n"
                                "\t<group>\n"
                                "\t\t<x/>\n"
                                "\t\t<raw><![CDATA[<kept> & ]]]></raw>\n"
                                "\t\t<deeper>\n"
                                "\t\t\t<leaf k=\"v\"/>\n"
                                "\t\t</deeper>\n"
                                "\t</group>\n"
                                "\t<![CDATA[loose]]>\n"
                                "\t<?pi some data?>\n"
                                "\t<!--note-->\n"
                                "</root><!--tail--><?end?>";
} // namespace

// kGolden is both the input and the expected output, so parsing and then writing must change
// nothing in it. This works only while the text is already in the default layout, with the same
// quotes and escapes the writer would choose.
TEST(XmlWriter, GoldenDefaultLayoutRoundTrips)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse(View(kGolden)), xml::ParseStatus::Ok);
    EXPECT_EQ(Written(document), kGolden);
    EXPECT_EQ(Written(document, xml::DefaultWriteOptions()), kGolden);
    core::WideString slot;
    // On a document the Write slot gives the indented layout with the declaration. On a single
    // element the same slot gives compact markup, as WriterBufferAndNodes checks.
    document.Write(slot);
    EXPECT_EQ(Str(slot), kGolden);

    // Writing what was read back gives the same text again.
    xml::Document again(core::DefaultAllocator());
    ASSERT_EQ(again.Parse(slot), xml::ParseStatus::Ok);
    EXPECT_EQ(Written(again), kGolden);
}

// One parsed document is written again and again under different options, so a difference in the
// output can come only from the options.
TEST(XmlWriter, OptionsChangeOnlyTheLayout)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<?xml version='1.0'?><!--c--><r><a><b>t</b></a><c/></r>"), xml::ParseStatus::Ok);

    xml::WriteOptions options;
    options.omitDeclaration = true;
    // Leaving out the declaration also leaves out the line break that follows it, so the text
    // starts directly with the comment.
    EXPECT_EQ(Written(document, options), "<!--c--><r>\n\t<a>\n\t\t<b>t</b>\n\t</a>\n\t<c/>\n</r>");

    // A fresh WriteOptions drops the change made above; otherwise the declaration would still be
    // missing here.
    options = xml::WriteOptions();
    options.indentText = "  ";
    options.newline = "\r\n";
    EXPECT_EQ(Written(document, options),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!--c--><r>\r\n  <a>\r\n    <b>t</b>\r\n  </a>\r\n  <c/>\r\n</r>");

    options = xml::WriteOptions();
    // Turning off indentation removes the padding but keeps the line breaks. Compact mode is what
    // removes both.
    options.indent = false;
    EXPECT_EQ(Written(document, options),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!--c--><r>\n<a>\n<b>t</b>\n</a>\n<c/>\n</r>");

    // Compact output is the declaration followed by each top-level node's compact markup.
    options = xml::WriteOptions();
    options.compact = true;
    core::WideString expected;
    document.Declaration()->Write(expected);
    for (xml::Node* node = document.FirstChild(); node != nullptr; node = node->NextSibling())
    {
        // The declaration was written before the loop and is skipped here, or it would appear
        // twice if it is met among the children.
        if (node->Kind() != xml::NodeKind::Declaration)
            node->Write(expected);
    }
    EXPECT_EQ(Written(document, options), Str(expected));
    // The literal checks the same output independently of the node-by-node text above, which comes
    // from the writer too.
    EXPECT_EQ(Written(document, options), "<?xml version=\"1.0\" encoding=\"utf-8\"?><!--c--><r><a><b>t</b></a><c/></r>");
    // The compact flag is still set from above, so this checks the two options together.
    options.omitDeclaration = true;
    EXPECT_EQ(Written(document, options), "<!--c--><r><a><b>t</b></a><c/></r>");
}

// In the second case p holds "a" and "z", so b with its children i and j stays on one line
// although b has no text of its own. Its sibling q holds no text and is therefore broken into
// indented lines. The decision is made per element and handed down, not made once for the
// document.
TEST(XmlWriter, MixedContentIsWrittenWithoutAddedLayout)
{
    // Line breaks and indentation inside content that holds text would become part of the text
    // when read back: such content, and everything below it, is written as it stands.
    const struct
    {
        const char* source;
        const char* written;
    } cases[] = {
        {"<p>Hello <b>world</b>!</p>", "<p>Hello <b>world</b>!</p>"},
        {"<r><p>a<b><i/><j/></b><!--c--><?pi d?>z</p><q><s/></q></r>",
         "<r>\n\t<p>a<b><i/><j/></b><!--c--><?pi d?>z</p>\n\t<q>\n\t\t<s/>\n\t</q>\n</r>"},
        // CDATA keeps its bytes; the layout beside it reads back as white space only.
        {"<r><p><![CDATA[x]]><b/></p><t>one</t></r>", "<r>\n\t<p>\n\t\t<![CDATA[x]]>\n\t\t<b/>\n\t</p>\n\t<t>one</t>\n</r>"},
    };
    for (const auto& c : cases)
    {
        xml::Document document(core::DefaultAllocator());
        ASSERT_EQ(document.Parse(c.source), xml::ParseStatus::Ok) << c.source;
        // Writes with the defaults, since those add breaks and tabs wherever the content allows
        // it.
        std::string text = Written(document);
        EXPECT_EQ(text, c.written) << c.source;
        // Read back, the text is what it was.
        xml::Document again(core::DefaultAllocator());
        ASSERT_EQ(again.Parse(View(text)), xml::ParseStatus::Ok) << text;
        core::WideString before;
        core::WideString after;
        // Compares the text content of both trees. A line break or tab that had been added next to
        // text would be part of the second value and make the two differ.
        document.Value(before);
        again.Value(after);
        EXPECT_EQ(Str(before.View()), Str(after.View())) << c.source;
    }
}

TEST(XmlWriter, TextLinkedOrUnlinkedInCodeDecidesTheLayout)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<r><a/><b/></r>"), xml::ParseStatus::Ok);
    xml::Element* root = document.Root();
    xml::Text* text = document.CreateTextNode("x");
    // The last child is b, so the text lands between a and b. One text node is enough to put the
    // whole content of r on one line.
    root->InsertBefore(text, root->LastChild());
    EXPECT_EQ(Written(document), "<r><a/>x<b/></r>");
    root->RemoveChild(text);
    // RemoveChild only unlinks the node, so it has to be freed here, with the allocator the node
    // itself names.
    xml::Delete(text, text->GetAllocator());
    // The same two elements get their lines back, so the layout follows the children present at
    // the time of writing and is not remembered from an earlier write.
    EXPECT_EQ(Written(document), "<r>\n\t<a/>\n\t<b/>\n</r>");
}

TEST(XmlWriter, EdgeCasesOfTheMarkup)
{
    xml::Document document(core::DefaultAllocator());
    auto* declaration = xml::New<xml::Declaration>(core::DefaultAllocator());
    // An empty encoding leaves the attribute out, so the declaration ends after the version
    // instead of showing encoding="".
    declaration->SetEncoding("");
    document.AppendChild(declaration);
    xml::Element* root = document.CreateElement("root");
    document.AppendChild(root);
    xml::Element* withEmptyText = document.CreateElement("e");
    // An empty text node still counts as a child: the element is written as <e></e> and not as
    // <e/>.
    withEmptyText->AppendChild(document.CreateTextNode(""));
    root->AppendChild(withEmptyText);
    // With no data there is no space after the target either, giving <?target?>.
    root->AppendChild(document.CreateProcessingInstruction("target", ""));
    root->AppendChild(document.CreateComment("a -- b"));
    root->AppendChild(document.CreateCDataSection("x]]>y"));
    xml::Element* crText = document.CreateElement("t");
    crText->SetTextContent("a\rb\t\"'");
    root->AppendChild(crText);
    EXPECT_EQ(Written(document), "<?xml version=\"1.0\"?>\n<root>\n\t<e></e>\n\t<?target?>\n\t<!--a -- b-->\n"
                                 "\t<![CDATA[x]]>y]]>\n\t<t>a\rb\t\"'</t>\n</root>");

    // Standalone is set before version, and encoding last of all, yet the output keeps the order
    // version, encoding, standalone. The order of the calls must not show in the text.
    declaration->SetStandalone("yes");
    declaration->SetVersion("1.1");
    core::WideString out;
    declaration->Write(out);
    EXPECT_EQ(Str(out), "<?xml version=\"1.1\" standalone=\"yes\"?>");
    declaration->SetEncoding("UTF-8");
    // Write appends, so without this the second declaration would follow the first.
    out.Clear();
    declaration->Write(out);
    EXPECT_EQ(Str(out), "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?>");
}

// In an attribute eight bytes are replaced; in text only "&", "<" and ">" are, and tab, line feed,
// carriage return and both quotes stay. The two bytes of the non-ASCII character pass through
// unchanged in both.
TEST(XmlWriter, EscapingTables)
{
    const std::string all = std::string("\t\n\r\"&'<>") + "plain \xC3\xA9";
    core::WideString attribute;
    xml::EscapeAttribute(View(all), attribute);
    EXPECT_EQ(Str(attribute), "&#x9;&#xA;&#xD;&quot;&amp;&apos;&lt;&gt;plain \xC3\xA9");
    core::WideString text;
    xml::EscapeText(View(all), text);
    EXPECT_EQ(Str(text), "\t\n\r\"&amp;'&lt;&gt;plain \xC3\xA9");
    // Appends to what is there.
    xml::EscapeText("&", text);
    // The replacement is five bytes long, so the last five bytes of the output are the ones this
    // second call added.
    EXPECT_EQ(Str(text).substr(Str(text).size() - 5), "&amp;");
}

TEST(XmlWriter, AttributeValuesRoundTripUnchanged)
{
    {
        // Every special byte in an attribute value is replaced; in text only "&", "<" and ">".
        xml::Document document(core::DefaultAllocator());
        xml::Element* root = document.CreateElement("r");
        document.AppendChild(root);
        root->SetAttribute("v", "\t\n\r\"&'<>");
        root->SetTextContent("\t\n\r\"&'<>");
        EXPECT_EQ(Written(document), "<r v=\"&#x9;&#xA;&#xD;&quot;&amp;&apos;&lt;&gt;\">\t\n\r\"&amp;'&lt;&gt;</r>");
    }
    // Holds each byte value once, zero and bytes that form no valid UTF-8 included. The counter is
    // an int because an eight-bit one could never reach 256 and the loop would not end.
    std::string every;
    for (int c = 0; c < 256; ++c)
        every.push_back(static_cast<char>(c));
    // The value "a&amp;b" is plain text here: it is written as "a&amp;amp;b" and must come back as
    // "a&amp;b", not as "a&b". The empty and the padded value check that nothing is trimmed or
    // lost at the ends.
    const std::string values[] = {"", "\t\n\r\"&'<>", "a&amp;b", "  spaced  ", "]]>", "\xF0\x9F\x98\x80 \xC3\xA9", every};
    for (const std::string& value : values)
    {
        xml::Document document(core::DefaultAllocator());
        xml::Element* root = document.CreateElement("r");
        document.AppendChild(root);
        root->SetAttribute("v", View(value));
        root->SetTextContent(View(value));
        // The value stands in the tree twice, as attribute and as text, so one write and one read
        // cover both sets of escapes.
        std::string text = Written(document);
        xml::Document read(core::DefaultAllocator());
        ASSERT_EQ(read.Parse(View(text)), xml::ParseStatus::Ok) << text;
        EXPECT_EQ(Str(read.Root()->GetAttribute("v")), value);
        core::WideString content;
        read.Root()->Value(content);
        EXPECT_EQ(Str(content), value);
    }
}

TEST(XmlWriter, WriterBufferAndNodes)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<r><a x='1'><b/></a></r>"), xml::ParseStatus::Ok);
    xml::Writer writer;
    // The element sits one level down in its document, but the writer starts at level zero with
    // the node it is given, so the first line has no tab.
    writer.WriteNode(*document.Root()->FirstChild());
    EXPECT_EQ(Str(writer.Text()), "<a x=\"1\">\n\t<b/>\n</a>");
    core::WideString copy("prefix:");
    // AppendTo copies the buffer behind what the string already holds and leaves "prefix:" in
    // place.
    writer.AppendTo(copy);
    EXPECT_EQ(Str(copy), "prefix:<a x=\"1\">\n\t<b/>\n</a>");
    // Output gathers in the writer from call to call, so it is emptied before the next check.
    writer.Clear();
    EXPECT_EQ(Str(writer.Text()), "");

    // Documents and attributes write nothing through WriteNode.
    writer.WriteNode(document);
    writer.WriteNode(*document.Root()->FirstChildElement()->GetAttributeNode("x"));
    EXPECT_EQ(Str(writer.Text()), "");

    xml::WriteOptions compact;
    compact.compact = true;
    // New options apply to what is written afterwards, so one writer can change its layout between
    // calls.
    writer.SetOptions(compact);
    EXPECT_TRUE(writer.Options().compact);
    // WriteDocument is the call that takes a whole document, where WriteNode above wrote nothing.
    // The source has no declaration, so none appears.
    writer.WriteDocument(document);
    EXPECT_EQ(Str(writer.Text()), "<r><a x=\"1\"><b/></a></r>");

    core::WideString target("keep|");
    // A writer made on a string writes into that string, behind what is there. Text() then shows
    // the whole string, "keep|" included, and not just the writer's own part.
    xml::Writer onString(target);
    onString.WriteNode(*document.Root());
    EXPECT_EQ(Str(target), "keep|<r>\n\t<a x=\"1\">\n\t\t<b/>\n\t</a>\n</r>");
    EXPECT_EQ(Str(onString.Text()), Str(target));

    xml::Writer withOptions(compact);
    withOptions.WriteNode(*document.Root());
    EXPECT_EQ(Str(withOptions.Text()), "<r><a x=\"1\"><b/></a></r>");

    // The compact Write slot of a single element.
    core::WideString slot;
    document.Root()->Write(slot);
    EXPECT_EQ(Str(slot), "<r><a x=\"1\"><b/></a></r>");
}

// These five values together are the layout that kGolden spells out, so changing a default here
// changes the expected text of the other tests as well.
TEST(XmlWriter, DefaultOptions)
{
    xml::WriteOptions options = xml::DefaultWriteOptions();
    EXPECT_TRUE(options.indent);
    EXPECT_EQ(Str(options.indentText), "\t");
    EXPECT_EQ(Str(options.newline), "\n");
    EXPECT_FALSE(options.omitDeclaration);
    EXPECT_FALSE(options.compact);
}

TEST(XmlWriter, EscapingAtEveryPositionOfLongRuns)
{
    // The replacements are the same wherever the byte stands in a long run.
    auto reference = [](const std::string& text, bool attribute) {
        std::string out;
        for (char c : text)
        {
            switch (c)
            {
            case '\t': out += attribute ? "&#x9;" : "\t"; break;
            case '\n': out += attribute ? "&#xA;" : "\n"; break;
            case '\r': out += attribute ? "&#xD;" : "\r"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\'': out += attribute ? "&apos;" : "'"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
            }
        }
        return out;
    };
    // Loops over a std::string because looping over the literal itself would also visit its
    // terminating zero.
    for (char special : std::string("\t\n\r\"&'<>"))
    {
        for (usize at = 0; at < 40; ++at)
        {
            // Each text is 41 bytes long: the special byte at position "at", another at position
            // 40, and plain letters elsewhere. With at = 39 the two stand side by side. Since "at"
            // stays below 40, the unsigned 39 - at cannot wrap around.
            std::string text = std::string(at, 'a') + special + std::string(39 - at, 'b') + special;
            core::WideString attribute;
            xml::EscapeAttribute(View(text), attribute);
            EXPECT_EQ(Str(attribute), reference(text, true)) << at;
            core::WideString escaped;
            xml::EscapeText(View(text), escaped);
            EXPECT_EQ(Str(escaped), reference(text, false)) << at;
        }
    }
}

TEST(XmlWriter, IndentationOfDeepNesting)
{
    xml::Document document(core::DefaultAllocator());
    // Starts at the document and moves down one element per step, so the loop needs no special
    // case for the root.
    xml::Node* parent = &document;
    const int kDepth = 40;
    for (int level = 0; level < kDepth; ++level)
    {
        xml::Element* element = document.CreateElement("e");
        parent->AppendChild(element);
        parent = element;
    }
    parent->AppendChild(document.CreateElement("leaf"));
    // The last entry is not white space: the indentation text is written as given, once per level.
    for (const char* indent : {"\t", " ", "  ", "x"})
    {
        xml::WriteOptions options;
        options.indentText = indent;
        std::string expected;
        // Appends the indentation once per level to the expected text, so level 0 adds nothing.
        auto pad = [&](int level) {
            for (int i = 0; i < level; ++i)
                expected += indent;
        };
        for (int level = 0; level < kDepth; ++level)
        {
            pad(level);
            expected += "<e>\n";
        }
        pad(kDepth);
        expected += "<leaf/>\n";
        for (int level = kDepth - 1; level >= 0; --level)
        {
            pad(level);
            // The outermost end tag is the last line and gets no break after it.
            expected += level == 0 ? "</e>" : "</e>\n";
        }
        EXPECT_EQ(Written(document, options), expected) << indent;
    }
}

TEST(XmlWriter, TreesBuiltDeeperThanAnyStackAreWrittenAndFreed)
{
    // Built in code, a tree has no nesting limit; writing and freeing it must not recurse per level.
    constexpr int kDepth = 200000;
    // Declared outside the block so that the texts outlive the document. The tree is freed at the
    // end of the block, before anything is compared.
    std::string compact;
    std::string indented;
    std::string single;
    {
        xml::Document document(core::DefaultAllocator());
        xml::Node* parent = &document;
        for (int level = 0; level < kDepth; ++level)
        {
            xml::Element* element = document.CreateElement("e");
            ASSERT_NE(element, nullptr);
            parent->AppendChild(element);
            parent = element;
        }
        // The text makes the innermost element mixed content, which keeps it on a single line even
        // when line breaks are on.
        parent->AppendChild(document.CreateTextNode("t"));

        core::WideString out;
        xml::WriteOptions options;
        options.compact = true;
        options.omitDeclaration = true;
        xml::WriteTo(document, out, options);
        compact = Str(out);
        out.Clear();
        // Line breaks but no indentation, which would grow with the square of the depth.
        xml::WriteOptions lines = xml::DefaultWriteOptions();
        lines.indent = false;
        xml::WriteTo(document, out, lines);
        indented = Str(out);
        out.Clear();
        // The compact markup of the root element has to equal the compact document without its
        // declaration, since the root is the only top-level node.
        document.Root()->Write(out);
        single = Str(out);
    }
    std::string expected;
    for (int level = 0; level < kDepth; ++level)
        expected += "<e>";
    expected += "t";
    for (int level = 0; level < kDepth; ++level)
        expected += "</e>";
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both strings, each
    // 1,400,001 bytes long.
    EXPECT_TRUE(compact == expected);
    EXPECT_TRUE(single == expected);
    std::string expectedLines;
    // The first 199,999 start tags have a line each and the innermost element shares one line with
    // its text. The end tags left over are 199,998 with a break and one without, so starts and
    // ends both come to 200,000.
    for (int level = 0; level < kDepth - 1; ++level)
        expectedLines += "<e>\n";
    expectedLines += "<e>t</e>\n";
    for (int level = 0; level < kDepth - 2; ++level)
        expectedLines += "</e>\n";
    expectedLines += "</e>";
    EXPECT_TRUE(indented == expectedLines);
}

namespace
{
    // Independent reference escaping for the tests below.
    std::string ReferenceEscape(const std::string& text, bool attribute)
    {
        std::string out;
        for (char c : text)
        {
            // Null means the byte is kept. In text that also holds for tab, line breaks and
            // quotes, which have a replacement only in attributes.
            const char* replacement = nullptr;
            switch (c)
            {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '>': replacement = "&gt;"; break;
            case '\t': replacement = attribute ? "&#x9;" : nullptr; break;
            case '\n': replacement = attribute ? "&#xA;" : nullptr; break;
            case '\r': replacement = attribute ? "&#xD;" : nullptr; break;
            case '"': replacement = attribute ? "&quot;" : nullptr; break;
            case '\'': replacement = attribute ? "&apos;" : nullptr; break;
            default: break;
            }
            if (replacement != nullptr)
                out += replacement;
            else
                out += c;
        }
        return out;
    }
} // namespace

TEST(XmlWriter, LongValuesAndLinesAcrossTheOutputBuffer)
{
    // Values shorter and longer than one read of sixteen bytes and than the writer's own buffer,
    // with bytes to replace at their ends or nowhere, written after text already in the output so
    // that they straddle the buffer's end at shifting places.
    const usize sizes[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 8191, 8192, 8193, 20000};
    const std::string fills[] = {"a", "<", "\"", "x\x01y", "\xC3\xA9"};
    xml::Document document(core::DefaultAllocator());
    xml::Element* root = document.CreateElement("r");
    document.AppendChild(root);
    std::string body;
    for (usize size : sizes)
    {
        for (const std::string& fill : fills)
        {
            std::string value;
            // Repeats the fill and then cuts it to the exact size. With the two-byte fill and an
            // odd size such as 3, the cut leaves half a character at the end, which has to be
            // written as it is.
            while (value.size() < size)
                value += fill;
            value.resize(size);
            // Bytes to replace at both ends of every other value.
            if (fill == "a" && size >= 2)
            {
                // Applies to the fill "a" alone. Size 1 is left out because front and back would
                // be the same byte.
                value.front() = '&';
                value.back() = '>';
            }
            // The two names differ in length, which shifts where the following values fall in the
            // output.
            xml::Element* child = document.CreateElement(size % 2 == 0 ? "even" : "odd-name-of-some-length");
            child->SetAttribute("v", View(value));
            child->SetTextContent(View(value));
            root->AppendChild(child);
            std::string name = Str(child->Name());
            // The expected text grows along with the tree. Each child holds text, so it takes
            // exactly one line at level one.
            body += "\t<" + name + " v=\"" + ReferenceEscape(value, true) + "\">" + ReferenceEscape(value, false) + "</" + name + ">\n";
        }
    }
    for (usize before : {usize(0), usize(1), usize(8000), usize(8191)})
    {
        // The prefix moves everything behind it by its own length. The markup does not depend on
        // it, so the one body serves all four rounds.
        core::WideString out(View(std::string(before, 'p')));
        xml::Writer writer(out);
        writer.WriteNode(*root);
        EXPECT_TRUE(Str(out) == std::string(before, 'p') + "<r>\n" + body + "</r>") << before;
    }
}

TEST(XmlWriter, IndentationAndLineBreaksLongerThanPrepared)
{
    // Indentation of a few hundred bytes on deep lines, and long line breaks, come out whole.
    // Lines as (level, markup), innermost a comment and an empty element.
    std::vector<std::pair<int, std::string>> lines;
    xml::Document document(core::DefaultAllocator());
    xml::Node* parent = &document;
    const int kDepth = 150;
    for (int level = 0; level <= kDepth; ++level)
    {
        // The loop runs one step past the last element, to hang two siblings inside it at level
        // 150, and then leaves.
        if (level == kDepth)
        {
            parent->AppendChild(document.CreateComment("c"));
            parent->AppendChild(document.CreateElement("leaf"));
            lines.insert(lines.begin() + level, {{level, "<!--c-->"}, {level, "<leaf/>"}});
            break;
        }
        xml::Element* element = document.CreateElement("e");
        parent->AppendChild(element);
        parent = element;
        lines.insert(lines.begin() + level, {{level, "<e>"}, {level, "</e>"}});
    }
    // This break is 73 bytes long: two, then seventy spaces, then one.
    const std::string longBreak = "\r\n" + std::string(70, ' ') + "\n";
    for (const std::string& newline : {std::string("\n"), longBreak})
    {
        // The longest indentation text has 17 bytes, which makes 2550 bytes in front of each line
        // at level 150.
        for (const std::string indent : {"ab", "\t", "0123456789abcdefg"})
        {
            xml::WriteOptions options;
            // Both options are set from views, so the strings behind them must live until Written
            // has returned; the loop variables do.
            options.indentText = View(indent);
            options.newline = View(newline);
            std::string expected;
            for (const auto& [level, markup] : lines)
            {
                // Puts the break in front of each line but the first, so that none follows the
                // last one.
                if (!expected.empty())
                    expected += newline;
                for (int i = 0; i < level; ++i)
                    expected += indent;
                expected += markup;
            }
            EXPECT_TRUE(Written(document, options) == expected) << indent << " " << newline.size();
        }
    }
}
