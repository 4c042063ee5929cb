// The error pages as text: no engine, no display.
#include "browser/error_page.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QUrl>

#include "support/test_env.h"
#include "util/codec.h"

namespace {

// Decodes what the engine will decode: the page behind a "data:" address.
std::string pageOf(const std::string& uri) {
  // The order mirrors the encoding: the percent escapes wrap the Base64 text, so they are undone
  // first.
  const std::string prefix = "data:text/html;base64,";
  EXPECT_EQ(uri.substr(0, prefix.size()), prefix);
  return ::Base64Decode(QByteArray::fromPercentEncoding(QByteArray::fromStdString(uri.substr(prefix.size()))).toStdString());
}

// Moves on by one character after each hit, so overlapping matches would count as well.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ErrorPage, LoadErrorPageTable) {
  struct Case {
    std::string url;
    int code;
    // Goes into the page exactly as given, after a line break; the "&lt;b&gt;" case shows it is
    // not escaped a second time, so callers must pass ready markup. An empty value drops the line
    // break too.
    std::string extra;
    std::string tail;  // what follows "Error: "
  } cases[] = {
      {"http://oa.example/", -105, "", "-105 (-105)</body></html>"},
      {"http://oa.example/", -102, "net::ERR_CONNECTION_REFUSED", "-102 (-102)<br/>net::ERR_CONNECTION_REFUSED</body></html>"},
      {"http://oa.example/", -3, "&lt;b&gt;", "-3 (-3)<br/>&lt;b&gt;</body></html>"},
  };
  for (const auto& c : cases) {
    const std::string html = pageOf(client::LoadErrorPageUri(c.url, c.code, c.extra));
    // The address is only a wrapper: its decoded content must equal the HTML builder's result byte
    // for byte.
    EXPECT_EQ(html, client::loadErrorPageHtml(c.url, c.code, c.extra));
    EXPECT_EQ(html.substr(0, 90),
              "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\"><h3>Page failed");
    // 7 is the length of "Error: ", so the comparison runs from the code to the very end of the
    // page.
    EXPECT_EQ(html.substr(html.find("Error: ") + 7), c.tail) << c.code;
  }
}

TEST(ErrorPage, FailedUrlCannotLeaveTheLink) {
  // The quote would close the href attribute and the angle brackets would open a tag. The address
  // appears twice, as attribute and as link text, and both must be escaped. "&" has to be replaced
  // before the others, or "&quot;" would turn into "&amp;quot;".
  const std::string url = "http://x/\"><script>alert(1)</script>&q=1";
  const std::string html = client::loadErrorPageHtml(url, -105, "");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  const std::string escaped = "http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;q=1";
  EXPECT_NE(html.find("<a href=\"" + escaped + "\">" + escaped + "</a><br/>"), std::string::npos);
}

TEST(ErrorPage, DataUriIsPercentEncodedBase64) {
  // Base64 of these bytes holds "+", "/" and "=", all of which must be escaped.
  const std::string data = "\xfb\xff\xbf?";
  // The first three bytes encode to "+/+/" and the last one, 0x3f, to "Pw==".
  const std::string uri = client::GetDataURI(data, "text/html");
  EXPECT_EQ(uri, "data:text/html;base64,%2B%2F%2B%2FPw%3D%3D");
  EXPECT_TRUE(QUrl(QString::fromStdString(uri)).isValid());
}

TEST(ErrorPage, CertStatusTable) {
  // Named bits are listed from low to high, each followed by a break: 0x44 is 0x4 plus 0x40 and
  // gives two names. Bits without a name add nothing, and when no name results the text is a
  // non-breaking space, which keeps the table cell filled.
  struct Case {
    uint32_t status;
    std::string text;
  } cases[] = {
      {0, "&nbsp;"},
      {0x44, "CERT_STATUS_AUTHORITY_INVALID<br/>CERT_STATUS_REVOKED<br/>"},
      {0x8 | 0x200 | 0x1000 | 0x40000 | 0x200000 | 0x80000000u, "&nbsp;"},
      {0x1 | 0x100000, "CERT_STATUS_COMMON_NAME_INVALID<br/>CERT_STATUS_CT_COMPLIANCE_FAILED<br/>"},
      {0x2000 | 0x10000, "CERT_STATUS_PINNED_KEY_MISSING<br/>CERT_STATUS_IS_EV<br/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::GetCertStatusString(c.status), c.text) << c.status;
}

TEST(ErrorPage, TimeTable) {
  // The day is printed unpadded, the clock fields with two digits. A default value and the start
  // of 1970 both count as no date. A month outside 1 to 12 replaces only the month's name, and the
  // rest is still printed.
  struct Case {
    client::CertTime t;
    std::string text;
  } cases[] = {
      {{2021, 1, 1, 0, 0, 0}, "January 1, 2021 00:00:00"},
      {{2020, 3, 5, 9, 7, 3}, "March 5, 2020 09:07:03"},
      {{2049, 12, 31, 23, 59, 59}, "December 31, 2049 23:59:59"},
      {{}, "Unspecified"},
      {{1970, 1, 1, 0, 0, 0}, "Unspecified"},
      {{2021, 13, 1, 10, 0, 0}, "Invalid 1, 2021 10:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::GetTimeString(c.t), c.text);
}

// For the four certificate errors the bit number is -200 minus the code: -206 gives bit 6, which
// is 0x40. The connection error -105 lies outside that range and sets no bit.
TEST(ErrorPage, CertStatusFromErrorCodes) {
  EXPECT_EQ(client::certStatusFromError(-202), 0x4u);
  EXPECT_EQ(client::certStatusFromError(-201), 0x2u);
  EXPECT_EQ(client::certStatusFromError(-200), 0x1u);
  EXPECT_EQ(client::certStatusFromError(-206), 0x40u);
  EXPECT_EQ(client::certStatusFromError(-105), 0u);
}

class CertTable : public ::testing::Test {
 protected:
  // A file that cannot be read gives an empty list rather than an error, so each test asserts on
  // the chain before using it.
  QList<QSslCertificate> chain =
      QSslCertificate::fromPath(QString::fromStdString(testsupport::sourceDir() + "tests/browser/fixtures/cert_chain.pem"));
};

TEST_F(CertTable, RowsFollowTheChain) {
  ASSERT_EQ(chain.size(), 3);
  struct Case {
    int certificates;
    uint32_t status;
    size_t encodedRows;
    bool statusRow;
  } cases[] = {{1, 0, 1, false}, {3, 0x44, 3, true}};
  for (const auto& c : cases) {
    // Takes the first certificates of the chain, so one fixture serves both the single and the
    // full case.
    const client::CertificateInfo info = client::certificateInfo(chain.mid(0, c.certificates));
    const std::string html = client::GetCertificateInformation(info, c.status);
    EXPECT_EQ(html.substr(0, 82), "<h3>X.509 Certificate Information:</h3><table border=1><tr><td>Field</td><td>Value");
    EXPECT_EQ(count(html, "<td>DER Encoded*</td>"), c.encodedRows);
    EXPECT_EQ(count(html, "<td>PEM Encoded*</td>"), c.encodedRows);
    // Each certificate contributes two scrolling cells, one for DER and one for PEM.
    EXPECT_EQ(count(html, "<td style=\"max-width:800px;overflow:scroll;\">"), 2 * c.encodedRows);
    EXPECT_EQ(html.find("<td>Status</td>") != std::string::npos, c.statusRow);
    EXPECT_TRUE(html.ends_with("</table> * Displayed value is base64 encoded."));
    // Every DER row comes right before its PEM row.
    const size_t firstDer = html.find("<td>DER Encoded*</td>");
    EXPECT_LT(firstDer, html.find("<td>PEM Encoded*</td>"));
    // From the "</tr>" that ends the DER row, 5 characters skip that tag and 4 skip the next
    // "<tr>", landing on the PEM cell.
    EXPECT_EQ(html.find("<td>PEM Encoded*</td>"), html.find("</tr>", firstDer) + 5 + 4);
  }
}

TEST_F(CertTable, FieldsOfTheServerCertificate) {
  ASSERT_FALSE(chain.isEmpty());
  const client::CertificateInfo info = client::certificateInfo(chain);
  const std::string html = client::GetCertificateInformation(info, 0);
  // The subject holds markup characters: shown as text.
  EXPECT_NE(html.find("<tr><td>Subject</td><td>oa&lt;b&gt;.example.test</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>Issuer</td><td>Quorvel Test Issuer</td></tr>"), std::string::npos);
  // The serial is encoded from its raw bytes, not from hexadecimal text: a1 b2 c3 becomes "obLD".
  EXPECT_NE(html.find("<tr><td>Serial #*</td><td>" + ::Base64Encode(std::string("\xa1\xb2\xc3")) + "</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find(::Base64Encode(chain.front().toDer().toStdString())), std::string::npos);
  // PEM is already Base64 inside, yet the whole text with its header lines is encoded once more.
  EXPECT_NE(html.find(::Base64Encode(chain.front().toPem().toStdString())), std::string::npos);
  // Proves that both validity dates were read from the certificate, since a date that is not set
  // prints this word.
  EXPECT_EQ(html.find("Unspecified"), std::string::npos);

  // With no certificate data the rows still appear, holding placeholders in place of values.
  client::CertificateInfo empty;
  const std::string bare = client::GetCertificateInformation(empty, 0);
  EXPECT_NE(bare.find("<tr><td>Subject</td><td>&nbsp;</td></tr>"), std::string::npos);
  EXPECT_NE(bare.find("<tr><td>Serial #*</td><td>&nbsp;</td></tr>"), std::string::npos);
  EXPECT_NE(bare.find("<tr><td>Valid Start</td><td>Unspecified</td></tr>"), std::string::npos);
}

}  // namespace
