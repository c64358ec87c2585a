/*
 * Parses one small document and compares the indented text it writes back, byte for byte, with the
 * expected layout.
 */
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <gtest/gtest.h>

TEST(XmlSmoke, ParsesAndWrites)
{
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse("<?xml version='1.0'?><a x=\"1\"><b>t</b><c/></a>"), xml::ParseStatus::Ok);
    core::WideString out;
    document.WriteTo(out);
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a x=\"1\">\n\t<b>t</b>\n\t<c/>\n</a>");
}
