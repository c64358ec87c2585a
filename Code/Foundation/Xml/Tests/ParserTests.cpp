/*
 * Parses short and generated texts and compares the returned status, the error position, the
 * resulting tree and the line kept on elements and attributes. Tables cover the single-rule cases,
 * one document per text or one reused to show that a failure leaves nothing behind. Loops then
 * slide references, quotes, line breaks and errors through long runs, where a scan that reads
 * several bytes at a time could go wrong. At the end a seeded generator writes random documents
 * and notes the expected lines as it goes, and a walk over the parsed tree must give the same
 * lists.
 */
#include "Xml/Nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using xml::ParseStatus;

    // Copies by length, so a zero byte inside a value survives; a test further down compares such
    // values.
    std::string Str(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // A status is four ASCII letters packed into 32 bits, the first in the highest byte:
    // 0x41544450 gives "ATDP". Failures then print a readable code instead of a number.
    std::string StatusName(ParseStatus status)
    {
        if (status == ParseStatus::Ok)
            return "Ok";
        u32 code = static_cast<u32>(status);
        // The cast to char keeps the low eight bits, so each shift brings the wanted letter down
        // and drops those above it.
        return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8), static_cast<char>(code)};
    }

    std::string Nested(int depth, const char* innermost)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>\n";
        text += innermost;
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    }

    struct StatusCase
    {
        std::string input;
        ParseStatus status;
        u32 line;
        // Counted in characters and not in bytes. Three two-byte letters between <a> and </b> move
        // the mismatch from column 7 to 10, and a four-byte character moves it by one.
        u32 column;
    };

    // Every status the parser returns, with the position of the failure (1, 1 after success).
    std::vector<StatusCase> StatusCases()
    {
        return {
            // Documents without a root.
            {"", ParseStatus::NORT, 1, 1},
            {" \n\t ", ParseStatus::NORT, 2, 3},
            {"\xEF\xBB\xBF<a/>", ParseStatus::NORT, 1, 1},
            {"text<a/>", ParseStatus::NORT, 1, 1},
            {"<!--only-->", ParseStatus::NORT, 1, 12},
            {"</a>", ParseStatus::TAUC, 1, 1},
            {"<!DOCTYPE a><a/>", ParseStatus::TAIV, 1, 2},
            // Declarations.
            {"<?xml version='1.0' encoding='utf-8'?><a/>", ParseStatus::Ok, 1, 1},
            {" \n<?xml version=\"1.0\"?>\n<a/>", ParseStatus::Ok, 1, 1},
            {"<?xml-stylesheet href='s'?><a/>", ParseStatus::DCVR, 1, 6},
            {"<?xml version='1.0'?><?xml-stylesheet href='s'?><a/>", ParseStatus::Ok, 1, 1},
            {"<?xml encoding='x'?><a/>", ParseStatus::DCVR, 1, 7},
            {"<?xml version'1.0'?><a/>", ParseStatus::DCVR, 1, 14},
            {"<?xml version=1.0?><a/>", ParseStatus::DCVR, 1, 15},
            {"<?xml version='1.0' encoding'x'?><a/>", ParseStatus::DCIN, 1, 29},
            {"<?xml version='1.0' encoding=x?><a/>", ParseStatus::DCIN, 1, 30},
            {"<?xml version='1.0' standalone='yes' encoding='x'?><a/>", ParseStatus::DCIN, 1, 38},
            {"<?xml version='1.0'><a/>", ParseStatus::DCIN, 1, 20},
            {"<?XML version='1.0'?><a/>", ParseStatus::DCPS, 1, 1},
            {"<?xml version='1.0'?>\n<?xml version='1.0'?><a/>", ParseStatus::DCPS, 2, 1},
            {"<a/><?Xml?>", ParseStatus::DCPS, 1, 5},
            {"<a><?xml version='1.0'?></a>", ParseStatus::DCPS, 1, 4},
            // Tags.
            {"<a>", ParseStatus::UNEF, 1, 4},
            {"<a>\n", ParseStatus::UNEF, 2, 1},
            {"<a>\r\n<b>", ParseStatus::UNEF, 2, 4},
            {"<a>\r<b>", ParseStatus::UNEF, 2, 4},
            {"<a", ParseStatus::UNEF, 1, 3},
            {"<a b='1' ", ParseStatus::UNEF, 1, 10},
            {"<a></b>", ParseStatus::TAMS, 1, 7},
            {"<a>\xC3\xA9\xC3\xA9\xC3\xA9</b></a>", ParseStatus::TAMS, 1, 10},
            {"<\xE2\x82\xAC>\n \xF0\x9F\x98\x80</x>", ParseStatus::TAMS, 2, 6},
            {"<a></a x>", ParseStatus::TAUN, 1, 8},
            {"<a></1>", ParseStatus::TAIV, 1, 6},
            {"<a><1/></a>", ParseStatus::TAIV, 1, 5},
            {"< a/>", ParseStatus::TAIV, 1, 2},
            {"<a/><b/>", ParseStatus::MULT, 1, 5},
            {"<a/>\n</a>", ParseStatus::MULT, 2, 1},
            {"<a/>text", ParseStatus::CART, 1, 5},
            {"<a/> \n x", ParseStatus::CART, 2, 2},
            // Attributes.
            {"<a b>", ParseStatus::ATME, 1, 5},
            {"<a b 'x'/>", ParseStatus::ATME, 1, 6},
            {"<a b='1' b>", ParseStatus::ATDP, 1, 11},
            {"<a b='1' b='2'/>", ParseStatus::ATDP, 1, 11},
            {"<a 1='x'/>", ParseStatus::ATIV, 1, 4},
            {"<a / >", ParseStatus::ATIV, 1, 4},
            {"<a b=1/>", ParseStatus::ATMQ, 1, 6},
            {"<a b='", ParseStatus::ATMQ, 1, 6},
            {"<a b='1/>", ParseStatus::ATMQ, 1, 10},
            {"<a b='<'/>", ParseStatus::AVVI, 1, 7},
            {"<a b='x&bad;'/>", ParseStatus::ENUK, 1, 8},
            {"<a b='&#xD800;'/>", ParseStatus::CROR, 1, 7},
            // Character references at the limits.
            {"<a>&#65;&#x41;&#X41;</a>", ParseStatus::Ok, 1, 1},
            {"<a>&#x1F600;&#x10FFFF;&#xE000;&#xFFFD;&#x20;&#9;&#10;&#13;</a>", ParseStatus::Ok, 1, 1},
            {"<a>&#0;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#x0;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#x8;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#x1F;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#xD800;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#xDFFF;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#xFFFE;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#xFFFF;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#x110000;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#1114112;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#99999999999999999999999;</a>", ParseStatus::CROR, 1, 4},
            {"<a>&#x;</a>", ParseStatus::CRIV, 1, 4},
            {"<a>&#;</a>", ParseStatus::CRIV, 1, 4},
            {"<a>&#12a;</a>", ParseStatus::CRIV, 1, 4},
            {"<a>&#xG;</a>", ParseStatus::CRIV, 1, 4},
            {"<a>&#1", ParseStatus::CRIV, 1, 4},
            {"<a>&#12", ParseStatus::CRIV, 1, 4},
            // Entity references.
            {"<a>&amp;&lt;&gt;&apos;&quot;</a>", ParseStatus::Ok, 1, 1},
            {"<a>x &copy; y</a>", ParseStatus::ENUK, 1, 6},
            {"<a>&;</a>", ParseStatus::ENUK, 1, 4},
            {"<a>&AMP;</a>", ParseStatus::ENUK, 1, 4},
            {"<a>& b</a>", ParseStatus::ENMF, 1, 4},
            {"<a>&amp</a>", ParseStatus::ENMF, 1, 4},
            {"<a>&1;</a>", ParseStatus::ENMF, 1, 4},
            {"<a>&", ParseStatus::ENMF, 1, 4},
            {"<a>&#", ParseStatus::ENMF, 1, 4},
            // CDATA, comments, processing instructions.
            {"<a><![CDATA[x]]</a>", ParseStatus::CDUN, 1, 13},
            {"<a><!-- x -- y --></a>", ParseStatus::CMIS, 1, 11},
            {"<a><!-- x ---></a>", ParseStatus::CMIS, 1, 11},
            {"<!-- x", ParseStatus::CMUN, 1, 5},
            {"<a><!-- x --", ParseStatus::CMUN, 1, 8},
            {"<a><? x?></a>", ParseStatus::PIIV, 1, 6},
            {"<?1?><a/>", ParseStatus::PIIV, 1, 3},
            {"<a><?pi data</a>", ParseStatus::PIUN, 1, 9},
            // Nesting: 512 element contents open at once are allowed, a 513th is not; a
            // self-closing element at that level opens no content.
            {Nested(512, "text"), ParseStatus::Ok, 1, 1},
            {Nested(512, "<e/>"), ParseStatus::Ok, 1, 1},
            {Nested(513, "text"), ParseStatus::NEST, 513, 4},
            {Nested(512, "<e></e>"), ParseStatus::NEST, 513, 4},
        };
    }
} // namespace

TEST(XmlParser, StatusTable)
{
    for (const StatusCase& c : StatusCases())
    {
        // A new document for each row, so no position or tree from an earlier text can hide a
        // wrong result.
        xml::Document document(core::DefaultAllocator());
        ParseStatus status = document.Parse(core::StringView(c.input.data(), c.input.size()));
        // The nested inputs run to thousands of characters, so a failure message shows just the
        // first 60.
        std::string shown = c.input.size() > 60 ? c.input.substr(0, 60) + "..." : c.input;
        // Compares the letters and not the enum values, so a failure names both codes.
        EXPECT_EQ(StatusName(status), StatusName(c.status)) << shown;
        EXPECT_EQ(document.ErrorLine(), c.line) << shown;
        EXPECT_EQ(document.ErrorColumn(), c.column) << shown;
    }
}

TEST(XmlParser, StatusCodesAndTexts)
{
    // The letters A, T, D and P are 0x41, 0x54, 0x44 and 0x50, the first one highest. Swapping the
    // byte order would change the stored codes and fail here.
    EXPECT_EQ(static_cast<u32>(ParseStatus::ATDP), 0x41544450u);
    EXPECT_EQ(xml::FourLetterCode("UNEF"), 0x554E4546u);
    struct Text
    {
        ParseStatus status;
        const char* text;
    };
    // Also lists codes that the table of inputs above does not produce. The last two rows are
    // values that belong to no status and must get the fallback text.
    const Text texts[] = {
        {ParseStatus::Ok, "Operation completed successfully"},
        {ParseStatus::ATDP, "Duplicate attribute in element"},
        {ParseStatus::ATIV, "Attribute name is invalid"},
        {ParseStatus::ATME, "Missing equals sign in attribute"},
        {ParseStatus::ATMQ, "Missing quote in attribute value"},
        {ParseStatus::AVVI, "Attribute value is invalid"},
        {ParseStatus::CART, "Content after root element"},
        {ParseStatus::CBRT, "Content before root element"},
        {ParseStatus::CDMF, "CDATA section is malformed"},
        {ParseStatus::CDUN, "CDATA section is not closed"},
        {ParseStatus::CMIS, "Comment contains illegal sequence (--)"},
        {ParseStatus::CMMF, "Comment is malformed"},
        {ParseStatus::CMUN, "Comment is not closed"},
        {ParseStatus::CRIV, "Character reference is invalid"},
        {ParseStatus::CROR, "Character reference value is out of range"},
        {ParseStatus::DCIN, "XML declaration is invalid"},
        {ParseStatus::DCPS, "XML declaration in wrong position"},
        {ParseStatus::DCVR, "Version attribute is missing or invalid"},
        {ParseStatus::ENMF, "Entity reference is malformed"},
        {ParseStatus::ENU8, "Invalid UTF-8 sequence"},
        {ParseStatus::ENUK, "Unknown entity reference"},
        {ParseStatus::ENUS, "Encoding is not supported"},
        {ParseStatus::MULT, "Document has multiple root elements"},
        {ParseStatus::NEST, "Elements are nested too deep"},
        {ParseStatus::NMEM, "No name found where one was expected"},
        {ParseStatus::NMIC, "Name contains an illegal character"},
        {ParseStatus::NMRP, "Name starts with reserved prefix"},
        {ParseStatus::NORT, "Document has no root element"},
        {ParseStatus::NSDU, "Cannot undeclare default namespace"},
        {ParseStatus::NSIV, "Namespace declaration is invalid"},
        {ParseStatus::NSUN, "Namespace prefix is undeclared"},
        {ParseStatus::PFRS, "Prefix is reserved (xml, xmlns)"},
        {ParseStatus::PIIV, "Processing instruction is invalid"},
        {ParseStatus::PIUN, "Processing instruction is not closed"},
        {ParseStatus::SYNT, "Syntax error"},
        {ParseStatus::TAIV, "Tag name is invalid"},
        {ParseStatus::TAMS, "Opening and closing tags do not match"},
        {ParseStatus::TAUC, "Unexpected closing tag"},
        {ParseStatus::TAUN, "Tag is not closed"},
        {ParseStatus::UNEF, "Unexpected end of file"},
        {static_cast<ParseStatus>(1), "Unknown error"},
        {static_cast<ParseStatus>(xml::FourLetterCode("ABCD")), "Unknown error"},
    };
    for (const Text& t : texts)
    {
        EXPECT_EQ(Str(xml::StatusText(t.status)), t.text) << StatusName(t.status);
        // Even an unknown status must give a real pointer, so callers can pass the text on without
        // a null check.
        EXPECT_NE(xml::StatusText(t.status).Data(), nullptr);
    }
}

TEST(XmlParser, DeclarationAndRoot)
{
    xml::Document document(core::DefaultAllocator());
    // White space is allowed in front of the declaration, around the equals sign and before the
    // closing mark.
    ASSERT_EQ(document.Parse(" \n<?xml version='1.1' encoding='UTF-8' standalone = 'no' ?>\n<root/>"), ParseStatus::Ok);
    ASSERT_NE(document.Declaration(), nullptr);
    EXPECT_EQ(Str(document.Declaration()->Version()), "1.1");
    EXPECT_EQ(Str(document.Declaration()->Encoding()), "UTF-8");
    EXPECT_EQ(Str(document.Declaration()->Standalone()), "no");
    ASSERT_NE(document.Root(), nullptr);
    EXPECT_EQ(Str(document.Root()->Name()), "root");
    EXPECT_EQ(document.FirstChild(), document.Declaration());
    // The declaration and the root make two children; the line breaks around them leave no text
    // nodes at the top level.
    EXPECT_EQ(document.ChildCount(), 2u);

    // After a declaration, a target that merely starts with xml is an ordinary instruction.
    ASSERT_EQ(document.Parse("<?xml version='1.0'?><?xml-stylesheet href='s'?><a/>"), ParseStatus::Ok);
    ASSERT_EQ(document.ChildCount(), 3u);
    xml::Node* instruction = document.FirstChild()->NextSibling();
    ASSERT_EQ(instruction->Kind(), xml::NodeKind::ProcessingInstruction);
    EXPECT_EQ(Str(static_cast<xml::ProcessingInstruction*>(instruction)->Target()), "xml-stylesheet");
    // The data starts after the white space behind the target and is kept as raw text, quotes
    // included.
    EXPECT_EQ(Str(static_cast<xml::ProcessingInstruction*>(instruction)->Data()), "href='s'");
    EXPECT_EQ(instruction->NextSibling(), document.Root());

    // Without encoding the default stays.
    ASSERT_EQ(document.Parse("<?xml version=\"1.0\"?><r/>"), ParseStatus::Ok);
    // The document held UTF-8 in capitals from the first parse, so the lower-case default also
    // shows that nothing of the old declaration remains.
    EXPECT_EQ(Str(document.Declaration()->Encoding()), "utf-8");
}

TEST(XmlParser, AttributesAndReferences)
{
    xml::Document document(core::DefaultAllocator());
    // The value of b is followed directly by the next name without white space, which is accepted.
    // The other values hold a bare ">", the opposite quote, and references of several kinds.
    ASSERT_EQ(document.Parse("<a b=\"1\"c='2' d = \"x>y\" e='&#65;' f='&#x1F600;' g='it&apos;s \"q\"' h=\"a&amp;b&lt;&gt;\" "
                             "i=' sp\tace\n' j='&#x41;&#x42;C'/>"),
              ParseStatus::Ok);
    xml::Element* a = document.Root();
    ASSERT_EQ(a->AttributeCount(), 9u);
    EXPECT_EQ(Str(a->GetAttribute("b")), "1");
    EXPECT_EQ(Str(a->GetAttribute("c")), "2");
    EXPECT_EQ(Str(a->GetAttribute("d")), "x>y");
    EXPECT_EQ(Str(a->GetAttribute("e")), "A");
    // The code point 1F600 lies above FFFF and becomes four bytes of UTF-8.
    EXPECT_EQ(Str(a->GetAttribute("f")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Str(a->GetAttribute("g")), "it's \"q\"");
    EXPECT_EQ(Str(a->GetAttribute("h")), "a&b<>");
    // The tab and the line feed stay as written; they are not turned into spaces.
    EXPECT_EQ(Str(a->GetAttribute("i")), " sp\tace\n");
    EXPECT_EQ(Str(a->GetAttribute("j")), "ABC");

    ASSERT_EQ(document.Parse("<a>&#xE9;&#x20AC;&#127;</a>"), ParseStatus::Ok);
    xml::Text* text = static_cast<xml::Text*>(document.Root()->FirstChild());
    // Covers the shorter widths: E9 takes two bytes, 20AC three, and 127, the highest one-byte
    // value, stays a single byte.
    EXPECT_EQ(Str(text->Data()), "\xC3\xA9\xE2\x82\xAC\x7F");
}

TEST(XmlParser, WhitespaceTextAndAdjacentRuns)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<a>\n\t<b/> \r\n</a>"), ParseStatus::Ok);
    // Both blank runs around b are dropped by default, so b is the one child left.
    EXPECT_EQ(document.Root()->ChildCount(), 1u);

    xml::ParseOptions keep;
    keep.keepWhitespaceText = true;
    ASSERT_EQ(document.Parse("<a>\n\t<b/> \r\n</a>", keep), ParseStatus::Ok);
    // With the option on, the same text gives a blank text, b and another blank text.
    ASSERT_EQ(document.Root()->ChildCount(), 3u);
    auto* first = static_cast<xml::Text*>(document.Root()->FirstChild());
    EXPECT_EQ(Str(first->Data()), "\n\t");
    EXPECT_TRUE(first->IsWhitespace());

    // Text keeps its surrounding white space; line ends are not normalised.
    ASSERT_EQ(document.Parse("<a> x\r\ny <b/></a>"), ParseStatus::Ok);
    auto* text = static_cast<xml::Text*>(document.Root()->FirstChild());
    EXPECT_EQ(Str(text->Data()), " x\r\ny ");
    EXPECT_FALSE(text->IsWhitespace());

    // A reference to white space only counts as white space.
    ASSERT_EQ(document.Parse("<a>&#32;</a>"), ParseStatus::Ok);
    // The blank test looks at the decoded text: a reference to a space is dropped like a typed
    // one.
    EXPECT_FALSE(document.Root()->HasChildren());
    ASSERT_EQ(document.Parse("<a>&#32;</a>", keep), ParseStatus::Ok);
    EXPECT_TRUE(static_cast<xml::Text*>(document.Root()->FirstChild())->IsWhitespace());

    // Text and CDATA runs are never merged; ">" and "]]>" are ordinary text.
    ASSERT_EQ(document.Parse("<a>x<![CDATA[<y>&amp;]]>z]]>&gt;</a>"), ParseStatus::Ok);
    // The three children are the text x, the CDATA section and the text behind it. Inside CDATA a
    // reference is left undecoded, while in the last text "&gt;" adds one more ">" after the plain
    // "]]>".
    ASSERT_EQ(document.Root()->ChildCount(), 3u);
    EXPECT_EQ(Str(static_cast<xml::CData*>(document.Root()->FirstChild()->NextSibling())->Data()), "<y>&amp;");
    EXPECT_EQ(Str(static_cast<xml::Text*>(document.Root()->LastChild())->Data()), "z]]>>");
}

TEST(XmlParser, CommentsAndProcessingInstructions)
{
    xml::Document document(core::DefaultAllocator());
    // Places comments and instructions before, inside and after the root, including a comment and
    // an instruction with no content.
    ASSERT_EQ(document.Parse("<!--before--><?pi  some data ?><a><!-- - --><!----><?empty?></a><!--after--><?end x?>"), ParseStatus::Ok);
    xml::Node* node = document.FirstChild();
    ASSERT_EQ(node->Kind(), xml::NodeKind::Comment);
    EXPECT_EQ(Str(static_cast<xml::Comment*>(node)->Data()), "before");
    node = node->NextSibling();
    ASSERT_EQ(node->Kind(), xml::NodeKind::ProcessingInstruction);
    EXPECT_EQ(Str(static_cast<xml::ProcessingInstruction*>(node)->Target()), "pi");
    // White space between target and data is skipped, but the space before the closing mark
    // belongs to the data.
    EXPECT_EQ(Str(static_cast<xml::ProcessingInstruction*>(node)->Data()), "some data ");
    node = node->NextSibling();
    EXPECT_EQ(node, document.Root());
    xml::Node* inner = document.Root()->FirstChild();
    ASSERT_EQ(inner->Kind(), xml::NodeKind::Comment);
    EXPECT_EQ(Str(static_cast<xml::Comment*>(inner)->Data()), " - ");
    // The shortest comment, "<!---->", is valid and its text is empty.
    EXPECT_EQ(Str(static_cast<xml::Comment*>(inner->NextSibling())->Data()), "");
    EXPECT_EQ(Str(static_cast<xml::ProcessingInstruction*>(inner->NextSibling()->NextSibling())->Data()), "");
    EXPECT_EQ(document.ChildCount(), 5u);
    EXPECT_EQ(document.LastChild()->Kind(), xml::NodeKind::ProcessingInstruction);

    xml::ParseOptions skip;
    skip.skipComments = true;
    skip.skipProcessingInstructions = true;
    // The instruction inside the element is named xml, which is an error in the table above. With
    // instructions skipped it passes.
    ASSERT_EQ(document.Parse("<!--c--><?p?><a><!--c--><?xml version='1.0'?></a><!--c-->", skip), ParseStatus::Ok);
    EXPECT_EQ(document.ChildCount(), 1u);
    EXPECT_FALSE(document.Root()->HasChildren());
    // Skipping leaves out the nodes but not the checks: a double hyphen or an unclosed comment or
    // instruction still fails.
    EXPECT_EQ(document.Parse("<a><!-- a -- b --></a>", skip), ParseStatus::CMIS);
    EXPECT_EQ(document.Parse("<a><!-- a", skip), ParseStatus::CMUN);
    EXPECT_EQ(document.Parse("<a><?p", skip), ParseStatus::PIUN);
}

TEST(XmlParser, LinesOfElementsAndAttributes)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<a>\n  <b\r\n    c='1'\r  d='2'/>\n<!--\n\n--><e/></a>"), ParseStatus::Ok);
    xml::Element* a = document.Root();
    EXPECT_EQ(a->Line(), 1u);
    xml::Element* b = a->FirstChildElement();
    EXPECT_EQ(b->Line(), 2u);
    EXPECT_EQ(b->GetAttributeNode("c")->Line(), 3u);
    EXPECT_EQ(b->GetAttributeNode("d")->Line(), 4u);
    EXPECT_EQ(b->NextSiblingElement()->Line(), 7u);
    // A comment carries no line, and its value stays 0; elements and attributes have theirs set.
    EXPECT_EQ(a->FirstChild()->NextSibling()->Line(), 0u); // the comment
    EXPECT_EQ(document.ErrorLine(), 1u);

    // Long runs without line breaks between counted positions.
    std::string text = "<r>\n" + std::string(1000, 'x') + "\n\n<s/>" + std::string(37, ' ') + "\n<t/></r>";
    ASSERT_EQ(document.Parse(core::StringView(text.data(), text.size())), ParseStatus::Ok);
    EXPECT_EQ(document.Root()->FirstChildElement()->Line(), 4u);
    EXPECT_EQ(document.Root()->LastChildElement()->Line(), 5u);
}

TEST(XmlParser, LinesOfElementsAndAttributesAcrossLongTexts)
{
    // Elements and attributes at every offset from a line break, in texts long enough to cross
    // many 64-byte stretches, with LF only and with a CR at the very end.
    for (const char* ending : {"", "\r"})
    {
        SCOPED_TRACE(ending);
        std::string text = "<r>";
        std::vector<u32> elementLines;
        std::vector<u32> attributeLines;
        u32 line = 1;
        // The padding lengths repeat after 70, 5 and 67 steps, so the breaks keep shifting against
        // any fixed block size.
        for (usize i = 0; i < 150; ++i)
        {
            text += std::string(i % 70, ' ') + "<e";
            // Recorded right after "<e" is written. No break lies between the bracket and the
            // name, so this is the line the name starts on.
            elementLines.push_back(line);
            if (i % 3 == 0)
            {
                text += "\n";
                ++line;
            }
            text += std::string(i % 5 + 1, ' ') + "a='" + std::string(i % 67, 'v') + "'/>\n";
            attributeLines.push_back(line);
            ++line;
        }
        text += "</r>";
        // The CR comes after the root has closed. It may change how the lines are counted but not
        // one of the expected numbers.
        text += ending;
        xml::Document document(core::DefaultAllocator());
        ASSERT_EQ(document.Parse(core::StringView(text.data(), text.size())), ParseStatus::Ok);
        usize index = 0;
        for (xml::Element* e = document.Root()->FirstChildElement(); e != nullptr; e = e->NextSiblingElement(), ++index)
        {
            // Stops before the expected lists are read past their end, should the tree hold more
            // elements than were written.
            ASSERT_LT(index, elementLines.size());
            EXPECT_EQ(e->Line(), elementLines[index]) << index;
            EXPECT_EQ(e->GetAttributeNode("a")->Line(), attributeLines[index]) << index;
        }
        // The loop compares just what it meets, so this final count is what notices elements lost
        // from the end.
        EXPECT_EQ(index, elementLines.size());
    }
}

TEST(XmlParser, NamespacesAreRecordedNotResolved)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<a xmlns='urn:d' xmlns:p='urn:p'><p:b p:c='1'/></a>"), ParseStatus::Ok);
    xml::Element* b = document.Root()->FirstChildElement();
    EXPECT_EQ(Str(b->Prefix()), "p");
    EXPECT_EQ(Str(b->LocalName()), "b");
    // Parsing stores the prefix but does not look up its namespace, so the element and its
    // attribute both have an empty URI. The declarations are kept, and a lookup on demand finds
    // them.
    EXPECT_EQ(Str(b->NamespaceURI()), "");
    EXPECT_EQ(Str(b->GetAttributeNode("p:c")->NamespaceURI()), "");
    EXPECT_EQ(Str(b->LookupNamespaceURI("p")), "urn:p");
    EXPECT_EQ(Str(b->LookupNamespaceURI("")), "urn:d");
    // Undeclared prefixes are no error.
    EXPECT_EQ(document.Parse("<q:a/>"), ParseStatus::Ok);
}

TEST(XmlParser, FailedParseKeepsWhatWasBuilt)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<a><b/><c x='1'>"), ParseStatus::UNEF);
    ASSERT_NE(document.Root(), nullptr);
    EXPECT_EQ(Str(document.Root()->Name()), "a");
    // b and the still open c are both in the tree, so an element is linked when its start tag is
    // done and not when it is closed.
    EXPECT_EQ(document.Root()->ChildCount(), 2u);
    // An element whose attributes fail is not linked.
    ASSERT_EQ(document.Parse("<a><b x='1' x='2'/></a>"), ParseStatus::ATDP);
    // Here the start tag itself fails, so b does not reach its parent.
    EXPECT_FALSE(document.Root()->HasChildren());
    // A new parse starts from an empty document and resets the position.
    ASSERT_EQ(document.Parse("<fresh/>"), ParseStatus::Ok);
    EXPECT_EQ(document.ChildCount(), 1u);
    EXPECT_EQ(document.ErrorLine(), 1u);
    // The position must go back to 1, 1, as the failed parse before this one left another.
    EXPECT_EQ(document.ErrorColumn(), 1u);
    EXPECT_EQ(document.Declaration(), nullptr);
}

TEST(XmlParser, TextIsCopiedNotKept)
{
    xml::Document document(core::DefaultAllocator());
    std::string text = "<a b='value'>some text</a>";
    ASSERT_EQ(document.Parse(core::StringView(text.data(), text.size())), ParseStatus::Ok);
    // Overwrites the source with the same number of # characters. A node that still pointed into
    // it would now show those instead of its own text.
    text.assign(text.size(), '#');
    EXPECT_EQ(Str(document.Root()->GetAttribute("b")), "value");
    EXPECT_EQ(Str(static_cast<xml::Text*>(document.Root()->FirstChild())->Data()), "some text");
}

TEST(XmlParser, ManyAttributesOnOneElement)
{
    // Left without its closing "/>", so the same start can be ended normally or be given one more
    // attribute first.
    std::string text = "<a";
    for (int i = 0; i < 3000; ++i)
        text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    xml::Document document(core::DefaultAllocator());
    // The joined string is a temporary that lives until the whole statement ends, which is long
    // enough for Parse. The 2 accounts for the added "/>".
    ASSERT_EQ(document.Parse(core::StringView((text + "/>").data(), text.size() + 2)), ParseStatus::Ok);
    EXPECT_EQ(document.Root()->AttributeCount(), 3000u);
    EXPECT_EQ(Str(document.Root()->GetAttribute("n2999")), "2999");
    // Repeats a name from the middle of the list, so a duplicate check that looks at just the
    // first or the latest attributes would not find it.
    std::string duplicated = text + " n1500='again'/>";
    EXPECT_EQ(document.Parse(core::StringView(duplicated.data(), duplicated.size())), ParseStatus::ATDP);
}

TEST(XmlParser, TextReferencesDecodeInPlaceOfTheirSource)
{
    xml::Document document(core::DefaultAllocator());
    // Every width of UTF-8 from numeric references, named ones, and plain runs between them.
    ASSERT_EQ(document.Parse("<a>x&#x1F600;&lt;&#65;&#xE9;&#x20AC;y&amp;&quot;&apos;&gt;</a><!---->"), ParseStatus::Ok);
    auto* text = static_cast<xml::Text*>(document.Root()->FirstChild());
    // The references give results of four, one, two and three bytes, all shorter than their
    // source. The plain x and y between them must move up without being lost or doubled.
    EXPECT_EQ(Str(text->Data()), "x\xF0\x9F\x98\x80<A\xC3\xA9\xE2\x82\xACy&\"'>");
    EXPECT_FALSE(text->IsWhitespace());

    // References to white space only make white space, dropped unless kept.
    ASSERT_EQ(document.Parse("<a>&#32;\t&#x9;</a>"), ParseStatus::Ok);
    EXPECT_EQ(document.Root()->ChildCount(), 0u);
    xml::ParseOptions keep;
    keep.keepWhitespaceText = true;
    ASSERT_EQ(document.Parse("<a>&#32;\t&#x9;</a>", keep), ParseStatus::Ok);
    text = static_cast<xml::Text*>(document.Root()->FirstChild());
    // The order is a space from the first reference, the typed tab, and a tab from the second
    // reference.
    EXPECT_EQ(Str(text->Data()), " \t\t");
    EXPECT_TRUE(text->IsWhitespace());

    // A bad reference after good ones fails where it stands.
    EXPECT_EQ(document.Parse("<a>ab&amp;&#65;&bad;</a>"), ParseStatus::ENUK);
    // Counted in the source: <a>ab takes 5 columns and the two good references 5 each, so the bad
    // one starts at 16.
    EXPECT_EQ(document.ErrorColumn(), 16u);
    // Text with references up to the end of the input.
    EXPECT_EQ(document.Parse("<a>&amp;x"), ParseStatus::UNEF);
}

TEST(XmlParser, StopBytesAndLineBreaksAtEveryPositionOfLongRuns)
{
    xml::Document document(core::DefaultAllocator());
    // The two runs add up to 40 characters, so the length stays the same while the interesting
    // byte moves by one place per round.
    for (usize at = 0; at < 40; ++at)
    {
        SCOPED_TRACE(at);
        std::string before(at, 'a');
        std::string after(40 - at, 'b');
        // A reference or a stop byte anywhere in a long text or value.
        std::string text = "<r v='" + before + "&amp;" + after + "'>" + before + "&lt;" + after + "</r>";
        ASSERT_EQ(document.Parse(core::StringView(text.data(), text.size())), ParseStatus::Ok);
        EXPECT_EQ(Str(document.Root()->GetAttribute("v")), before + "&" + after);
        EXPECT_EQ(Str(static_cast<xml::Text*>(document.Root()->FirstChild())->Data()), before + "<" + after);
        std::string bad = "<r v='" + before + "<" + after + "'/>";
        EXPECT_EQ(document.Parse(core::StringView(bad.data(), bad.size())), ParseStatus::AVVI);
        // The opening <r v=' takes six columns, so the first character of the value is column 7
        // and the bad byte stands at 7 plus its offset.
        EXPECT_EQ(document.ErrorColumn(), 7u + at);
        // Line breaks of each kind at every distance before an element and an attribute.
        for (const char* lineBreak : {"\n", "\r\n", "\r"})
        {
            std::string lines = "<r>" + before + lineBreak + after + "<s" + lineBreak + std::string(at, ' ') + " t='1'/>" + lineBreak + "</r>";
            ASSERT_EQ(document.Parse(core::StringView(lines.data(), lines.size())), ParseStatus::Ok);
            xml::Element* s = document.Root()->FirstChildElement();
            // One break comes before s and one between its name and t, so the lines are 2 and 3
            // whichever kind of break is used. Counting CR LF as two would give more.
            EXPECT_EQ(s->Line(), 2u);
            EXPECT_EQ(s->GetAttributeNode("t")->Line(), 3u);
        }
    }
}

TEST(XmlParser, EndTagsMatchTheWholeName)
{
    struct Case
    {
        const char* text;
        ParseStatus status;
    };
    // Covers names where one is the start of the other, in both directions, and names of 5, 9 and
    // 17 letters that differ in the last letter alone. A comparison that works in blocks and
    // forgets the remaining bytes would accept those.
    const Case cases[] = {
        {"<a></a>", ParseStatus::Ok},           {"<a></a \t\n>", ParseStatus::Ok},
        {"<ab></a>", ParseStatus::TAMS},        {"<a></ab>", ParseStatus::TAMS},
        {"<a:b></a:b>", ParseStatus::Ok},       {"<a:b></a>", ParseStatus::TAMS},
        {"<a></a", ParseStatus::TAUN},          {"<a></a x>", ParseStatus::TAUN},
        {"<a></>", ParseStatus::TAIV},          {"<a></a.b>", ParseStatus::TAMS},
        {"<abcdefghijklmnopq></abcdefghijklmnopq>", ParseStatus::Ok},
        {"<abcdefghijklmnopq></abcdefghijklmnopr>", ParseStatus::TAMS},
        {"<abcdefghi></abcdefghj>", ParseStatus::TAMS},
        {"<abcde></abcdf>", ParseStatus::TAMS},
    };
    // Reused for all rows, so a failed parse must not disturb the one after it.
    xml::Document document(core::DefaultAllocator());
    for (const Case& c : cases)
        EXPECT_EQ(StatusName(document.Parse(c.text)), StatusName(c.status)) << c.text;
}

// Names and values keep 32-bit sizes, so a text of 4 GiB or more is refused before a byte of it is
// read (the view below points at a few bytes only) and the document stays empty and usable.
TEST(XmlParser, TextOf4GiBIsRefusedBeforeReading)
{
    xml::Document document(core::DefaultAllocator());
    const char bytes[] = "<a/>";
    // The size given is the largest a 32-bit number can hold, while the array has five bytes. A
    // parser that touched the text before checking its size would soon read past the end.
    EXPECT_EQ(document.Parse(core::StringView(bytes, usize(0xFFFFFFFFu))), ParseStatus::SYNT);
    EXPECT_EQ(document.FirstChild(), nullptr);
    // The length 4 leaves out the terminating zero of the literal.
    EXPECT_EQ(document.Parse(core::StringView(bytes, 4)), ParseStatus::Ok);
    EXPECT_NE(document.FirstChild(), nullptr);
}

namespace
{
    // Random documents with line feeds in every place the grammar allows them (white space in and
    // between tags, values, texts with and without references, comments, CDATA, instructions,
    // prolog), recording the line of every element and attribute as they are written.
    class LineDocument
    {
    public:
        // Writes the whole document during construction, so text and both lists are complete once
        // the object exists. The lowest bit of the state is forced on because this kind of
        // generator stays at zero once it is zero.
        explicit LineDocument(u64 seed) : m_state(seed | 1)
        {
            // The declaration goes first, as it would be an error after a comment or in the
            // content. Everything after it may be separated by white space of any shape.
            Add("<?xml version='1.0'?>");
            Add(Space(true));
            if (Next(2) == 0)
                Add("<!--" + Filler() + "-->" + Space(true));
            Element(0);
            Add(Space(true) + "<!--" + Filler() + "-->" + Space(true));
        }

        // Contains line feeds but no CR; the test derives the CR variants from it.
        std::string text;
        // Lines in document order: elements (start tags) and, separately, their attributes.
        std::vector<u32> elementLines;
        std::vector<u32> attributeLines;

    private:
        // An xorshift step: it changes the state and returns a number from 0 to bound - 1, so
        // bound must not be 0. Since each call moves the state on, adding or reordering calls
        // changes all that follows for a seed.
        u64 Next(u64 bound)
        {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            return m_state % bound;
        }

        // The one place where text grows, which keeps m_line equal to the line on which the next
        // piece will start. Writing to text directly would put the recorded lines out of step.
        void Add(const std::string& part)
        {
            text += part;
            for (char c : part)
                m_line += c == '\n';
        }

        // White space: none (when allowed), one space, a line feed, or a run longer than a vector.
        std::string Space(bool optional)
        {
            // With optional set, the fifth outcome reaches the default and gives an empty string.
            // Without it the numbers stop at 3, so at least one character comes back, as is needed
            // between a name and an attribute.
            switch (Next(optional ? 5 : 4))
            {
            case 0: return " ";
            case 1: return "\n";
            case 2: return " \t\n  ";
            case 3:
            {
                // Gives 10 to 39 characters, about a quarter of them line feeds.
                std::string run;
                for (u64 i = 0, n = 10 + Next(30); i < n; ++i)
                    run += Next(4) == 0 ? '\n' : ' ';
                return run;
            }
            default: return "";
            }
        }

        // Text without markup: letters, line feeds and (when asked) references, also "&#10;".
        std::string Filler(bool references = false)
        {
            // Up to 39 pieces, possibly none. Without references they are lower-case letters and
            // line feeds, so the text cannot close a comment, a CDATA section, an instruction or a
            // quoted value by accident.
            std::string filler;
            for (u64 i = 0, n = Next(40); i < n; ++i)
            {
                // Out of twelve picks one is a line feed and one may be a reference. A "&#10;"
                // decodes to a line feed but is no break in the source, and Add does not count it,
                // as it looks at the raw characters.
                u64 pick = Next(12);
                if (pick == 0)
                    filler += '\n';
                else if (pick == 1 && references)
                    filler += Next(2) == 0 ? "&amp;" : "&#10;";
                else
                    filler += static_cast<char>('a' + Next(26));
            }
            return filler;
        }

        // Writes one element with its content and calls itself for nested ones. Lines are recorded
        // in the order in which start tags appear, which is the order CollectLines reads them
        // back.
        void Element(int depth)
        {
            // Taken before the tag is written; neither the bracket nor the name holds a line feed,
            // so the name starts on this same line.
            elementLines.push_back(m_line);
            std::string name = "e" + std::to_string(Next(3));
            Add("<" + name);
            for (u64 i = 0, n = Next(4); i < n; ++i)
            {
                Add(Space(false));
                // Must come after the white space, which may hold line feeds, and before the name
                // is added.
                attributeLines.push_back(m_line);
                char quote = Next(2) == 0 ? '"' : '\'';
                // The index in the name keeps the attributes of an element distinct, so no
                // duplicate error can arise. C++ leaves open in which order the operands of + are
                // evaluated, so a seed may give different documents on different compilers; the
                // lines stay right because Add counts the finished piece.
                Add("a" + std::to_string(i) + Space(true) + "=" + Space(true) + quote + Filler(true) + quote);
            }
            Add(Space(true));
            // Ends the recursion: the root has depth 0, so an element at depth 4 closes at once
            // and there are at most five levels. Elsewhere one in four is closed this way.
            if (depth == 4 || Next(4) == 0)
            {
                Add("/>");
                return;
            }
            Add(">");
            for (u64 i = 0, n = Next(5); i < n; ++i)
            {
                // Two of the six outcomes fall to the default and nest another element; the others
                // add text, a comment, CDATA or an instruction.
                switch (Next(6))
                {
                case 0: Add(Filler(true)); break;
                case 1: Add("<!--" + Filler() + "-->"); break;
                case 2: Add("<![CDATA[" + Filler() + "]]>"); break;
                case 3: Add("<?pi " + Filler() + "?>"); break;
                default: Element(depth + 1); break;
                }
                Add(Space(true));
            }
            // White space is allowed after the name in an end tag but not before it, so the name
            // follows the slash directly.
            Add("</" + name + Space(true) + ">");
        }

        u64 m_state;
        // Has its starting value before the constructor body runs, which matters because that body
        // already adds text.
        u32 m_line = 1;
    };

    // Visits an element, then its attributes, then its children, matching the order in which the
    // generator recorded them. Called with the document, it starts at the top level.
    void CollectLines(const xml::Node& node, std::vector<u32>& elements, std::vector<u32>& attributes)
    {
        for (const xml::Node* child = node.FirstChild(); child != nullptr; child = child->NextSibling())
        {
            // Comments, texts and instructions are passed over, as the generator records no line
            // for them.
            if (child->Kind() != xml::NodeKind::Element)
                continue;
            elements.push_back(child->Line());
            for (const xml::Attribute* attribute : static_cast<const xml::Element*>(child)->Attributes())
                attributes.push_back(attribute->Line());
            CollectLines(*child, elements, attributes);
        }
    }
} // namespace

// Lines are counted as the parse goes in a text without CR, and from the start of the text in one
// holding a CR; both give every element and attribute the line its name starts on.
TEST(XmlParser, LinesOfRandomDocumentsWithLineFeedsEverywhere)
{
    for (u64 seed = 1; seed <= 300; ++seed)
    {
        SCOPED_TRACE(seed);
        LineDocument generated(seed);
        // The same document with each line feed turned into CR LF. As the pair counts as one
        // break, the expected lines stay the same.
        std::string crlf;
        for (char c : generated.text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        // Three forms share one set of expected lines: without any CR, with a single CR at the
        // very end, and with CR LF throughout.
        for (const std::string& text : {generated.text, generated.text + "\r", crlf})
        {
            xml::Document document(core::DefaultAllocator());
            ASSERT_EQ(StatusName(document.Parse(core::StringView(text.data(), text.size()))), "Ok") << text;
            std::vector<u32> elements;
            std::vector<u32> attributes;
            CollectLines(document, elements, attributes);
            // Comparing whole lists also catches an element that is absent or extra, not just a
            // wrong number.
            ASSERT_EQ(elements, generated.elementLines) << text;
            ASSERT_EQ(attributes, generated.attributeLines) << text;
        }
    }
}

// A quoted value may hold the other quote character and, as an ordinary byte, a zero byte, at any
// distance from its start; neither ends it.
TEST(XmlParser, ValuesHoldTheOtherQuoteAndZeroBytesAnywhere)
{
    xml::Document document(core::DefaultAllocator());
    for (usize at = 0; at < 24; ++at)
    {
        SCOPED_TRACE(at);
        // The zero byte is built by count, since a string made from the literal "\0" would be
        // empty.
        for (const std::string& inner : {std::string("\""), std::string(1, '\0')})
        {
            std::string value = std::string(at, 'v') + inner + "w";
            // The first value is in single quotes and may hold a double one; the second is the
            // other way round. The text is passed with its size, as a zero byte would cut it
            // short.
            std::string text = "<r a='" + value + "' b=\"" + std::string(at, 'v') + "'w\"/>";
            ASSERT_EQ(StatusName(document.Parse(core::StringView(text.data(), text.size()))), "Ok");
            EXPECT_EQ(Str(document.Root()->GetAttribute("a")), value);
            EXPECT_EQ(Str(document.Root()->GetAttribute("b")), std::string(at, 'v') + "'w");
        }
        // Unclosed at the very end of the text: reported at the quote when it is the last byte,
        // otherwise at the end.
        std::string open = "<r a='" + std::string(at, 'v');
        EXPECT_EQ(StatusName(document.Parse(core::StringView(open.data(), open.size()))), "ATMQ");
        // The opening quote is at column 6. With nothing behind it the error stands there; with
        // two characters behind it the end of the text is column 9, that is 7 + 2.
        EXPECT_EQ(document.ErrorColumn(), at == 0 ? 6u : 7u + at);
    }
}

// Text with references is decoded where it stands; an error found after it is still placed by the
// text as given (a decoded "&#10;" is no line break).
TEST(XmlParser, ErrorsAfterTextWithReferencesKeepTheirPlace)
{
    xml::Document document(core::DefaultAllocator());
    EXPECT_EQ(StatusName(document.Parse("<a>&#10;&amp;&#10;\n&lt;&#x1F600;</b>")), "TAMS");
    EXPECT_EQ(document.ErrorLine(), 2u);
    // On the second line "&lt;" takes columns 1 to 4, the numeric reference 5 to 13 and "</b" 14
    // to 16, so the mismatch is at 17. Counting the decoded characters would give a much smaller
    // column.
    EXPECT_EQ(document.ErrorColumn(), 17u);
    EXPECT_EQ(StatusName(document.Parse("<a>x&amp;y&bad;</a>")), "ENUK");
    EXPECT_EQ(document.ErrorLine(), 1u);
    // x is column 4, "&amp;" fills 5 to 9 and y is 10, so the unknown reference starts at 11.
    EXPECT_EQ(document.ErrorColumn(), 11u);
}

// Duplicates are found the same way whether "=" and a double quote follow the name directly or
// with white space and either quote; the failure stands after the name and its white space.
TEST(XmlParser, DuplicateAttributesWithEitherSpelling)
{
    struct Case
    {
        const char* text;
        u32 column;
    };
    // In the first two rows the second b is column 10 and the error 11. A space after the name
    // moves it to 12, and a line break there moves it to column 1 of the next line.
    const Case cases[] = {
        {"<a b=\"1\" b=\"2\"/>", 11}, {"<a b=\"1\" b='2'/>", 11}, {"<a b='1' b = \"2\"/>", 12},
        {"<a b=\"1\" c=\"2\" b\n=\"3\"/>", 1},
    };
    xml::Document document(core::DefaultAllocator());
    for (const Case& c : cases)
    {
        EXPECT_EQ(StatusName(document.Parse(c.text)), "ATDP") << c.text;
        EXPECT_EQ(document.ErrorColumn(), c.column) << c.text;
    }
}
