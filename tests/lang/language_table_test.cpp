/*
 * Loads small XML language files into a LanguageTable and checks what its lookups return, then
 * checks the XML attribute helpers and the choice of language file for a locale. The fixture
 * writes each file byte for byte into a temporary folder, so a test controls the encoding and any
 * damage in it. Apart from the first test, which reads the shared instance, the tests fill tables
 * of their own.
 */
#include "lang/language_table.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/test_env.h"
#include "util/charset.h"

namespace {

class Language : public ::testing::Test {
 protected:
  // The name is appended to dir with no separator, so dir has to end in a slash.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir + name;
    testsupport::writeFile(path, bytes);
    return path;
  }
  std::string dir = testsupport::makeTempDir("lang");
  LanguageTable table;
};

TEST_F(Language, BeforeAnyLoadEveryLookupAnswersItsDefault) {
  // Holds only while nothing in this process has loaded the shared instance before.
  const LanguageTable& global = LanguageTable::instance();
  EXPECT_EQ(global.getText("cancel", "取消"), u"取消");
  EXPECT_EQ(global.getTextUtf8("cancel", "取消"), "取消");
  EXPECT_EQ(global.getTextGb("cancel", "中"), "\xD6\xD0");
  EXPECT_EQ(global.findText("cancel"), u"");
}

TEST_F(Language, LoadsUtf8AndGbkFilesAlike) {
  const std::string body = "<Texts>\n"
                           "  <Text id=\"cancel\" value=\"取消\"/>\n"
                           "  <Text id=\"close\" value=\"关闭 &amp; 退出\"/>\n"
                           "</Texts>\n";
  // Separate tables, because the first entry for an id wins: in a reused table the text from an
  // earlier file would hide a wrong decoding in a later one.
  LanguageTable utf8Table, gbTable, upperTable;
  ASSERT_TRUE(utf8Table.load(write("u.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + body)));
  // Only the body needs converting; the declaration is ASCII and has the same bytes in either
  // encoding.
  ASSERT_TRUE(gbTable.load(write("g.xml", "<?xml version=\"1.0\" encoding=\"gbk\"?>\n" + util::utf8ToGb(body))));
  EXPECT_EQ(utf8Table.getText("cancel", "x"), u"取消");
  EXPECT_EQ(gbTable.getText("cancel", "x"), u"取消");
  EXPECT_EQ(gbTable.getText("close", "x"), u"关闭 & 退出");
  EXPECT_EQ(gbTable.getTextUtf8("close", "x"), "关闭 & 退出");
  EXPECT_EQ(gbTable.getTextGb("cancel", "x"), util::utf8ToGb("取消"));
  // Only the exact word "gbk" means GB18030.
  ASSERT_TRUE(upperTable.load(write("G.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n" + body)));
  // The body under the upper-case label is UTF-8, so this text comes out right only if the label
  // is not taken for GB18030.
  EXPECT_EQ(upperTable.getText("cancel", "x"), u"取消");
}

TEST_F(Language, EntriesFollowTheirRules) {
  ASSERT_TRUE(table.load(write("a.xml",
                               "<Root>\n"
                               "  <Text id=\"dup\" value=\"first\"/>\n"
                               "  <Text id=\"dup\" value=\"second\"/>\n"
                               "  <Text id=\"empty\" value=\"\"/>\n"
                               "  <text id=\"lower\" value=\"no\"/>\n"
                               "  <Group><Text id=\"nested\" value=\"no\"/></Group>\n"
                               "  <Text value=\"no id\"/>\n"
                               "</Root>")));
  // The second "dup" is dropped, not merged or swapped in. Below, an empty value counts as
  // missing, the element name is case-sensitive, and a Text inside a Group is not picked up.
  EXPECT_EQ(table.getText("dup", "d"), u"first");
  EXPECT_EQ(table.getText("empty", "dflt"), u"dflt");
  EXPECT_EQ(table.getText("lower", "dflt"), u"dflt");
  EXPECT_EQ(table.getText("nested", "dflt"), u"dflt");
  EXPECT_EQ(table.findText(""), u"no id");
  // addText follows the same rule as load: an id already present keeps its text.
  table.addText("dup", "third");
  EXPECT_EQ(table.getText("dup", "d"), u"first");
  table.addText("new", "新");
  EXPECT_EQ(table.getTextUtf8("new", "d"), "新");
}

TEST_F(Language, BadFilesLeaveTheTableAsItWas) {
  table.addText("keep", "kept");
  EXPECT_FALSE(table.load(dir + "missing.xml"));
  EXPECT_EQ(table.lastError(), "load language fail," + dir + "missing.xml");
  // The entry "a" is complete before the file breaks off. It must not reach the table, so a failed
  // load may not leave the entries it had already seen.
  EXPECT_FALSE(table.load(write("bad.xml", "<Root><Text id=\"a\" value=\"b\"/><Text id=")));
  EXPECT_EQ(table.lastError().rfind("parse xml error,", 0), 0u);
  EXPECT_EQ(table.findText("a"), u"");
  EXPECT_EQ(table.getText("keep", "d"), u"kept");
  EXPECT_TRUE(table.load(write("empty.xml", "<?xml version=\"1.0\"?>")));
}

TEST_F(Language, AttributeAccessors) {
  std::string xml = "<n i=\"42\" neg=\"-7x\" b1=\"1\" b1x=\"1abc\" b2=\"2\" bt=\"true\" big=\"99999999999\" "
                    "s=\"a b\" Case=\"c\" dup=\"first\" dup=\"second\"><c1/>text<c2/></n>";
  // parse<0> works in place: it changes the buffer, needs a terminating zero, and leaves the nodes
  // pointing into it. So xml must be writable and must stay alive and unchanged while doc is used.
  xml.push_back('\0');
  rapidxml::xml_document<char> doc;
  doc.parse<0>(xml.data());
  const XmlNode n{true, doc.first_node()};
  EXPECT_EQ(XmlNodeName(n), "n");
  EXPECT_EQ(XmlAttrInt(n, "i"), 42);
  EXPECT_EQ(XmlAttrInt(n, "neg"), -7);
  EXPECT_EQ(XmlAttrInt(n, "missing"), 0);
  // A number too large for int is held at the largest int and does not wrap.
  EXPECT_EQ(XmlAttrInt(n, "big"), 2147483647);
  EXPECT_TRUE(XmlAttrBool(n, "b1"));
  // These four results fit a rule of leading number equal to 1: "1abc" gives 1, while "2" and the
  // word "true" do not.
  EXPECT_TRUE(XmlAttrBool(n, "b1x"));
  EXPECT_FALSE(XmlAttrBool(n, "b2"));
  EXPECT_FALSE(XmlAttrBool(n, "bt"));
  EXPECT_EQ(XmlAttrString(n, "s"), "a b");
  EXPECT_EQ(XmlAttrString(n, "case"), "");
  EXPECT_EQ(XmlAttrString(n, "dup"), "first");
  EXPECT_EQ(XmlDeclEncoding(doc.first_node()), "");
  std::vector<std::string> names;
  XmlForEachChild(n, [&](const XmlNode& c) {
    EXPECT_TRUE(c.utf8);
    names.push_back(XmlNodeName(c));
  });
  // The text between c1 and c2 is visited as a child too, and its name is empty.
  EXPECT_EQ(names, (std::vector<std::string>{"c1", "", "c2"}));
  const XmlNode gb{false, doc.first_node()};
  EXPECT_EQ(XmlAttrStringUtf8(gb, "s"), "a b");
}

TEST(LanguageFile, AnyEnglishLocaleReadsTheEnglishFile) {
  // English means the letters "en" in either case, followed by the end, a hyphen or an underscore.
  // So "eng" and "ena" do not count, and like other locales here they fall back to the Chinese
  // file.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "language/en-US.xml"},          {"en-US", "language/en-US.xml"},
      {"en_GB", "language/en-US.xml"},       {"en_US.UTF-8", "language/en-US.xml"},
      {"EN-gb", "language/en-US.xml"},       {"zh-CN", "language/zh-CN.xml"},
      {"zh_TW.UTF-8", "language/zh-CN.xml"}, {"", "language/zh-CN.xml"},
      {"e", "language/zh-CN.xml"},           {"eng", "language/zh-CN.xml"},
      {"de-DE", "language/zh-CN.xml"},       {"ena", "language/zh-CN.xml"},
  };
  for (const auto& [locale, file] : cases) EXPECT_EQ(languageFileFor(locale), file) << locale;
}

}  // namespace
