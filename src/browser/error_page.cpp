/*
 * Builds the HTML shown for a failed load or a refused certificate, as text that needs no server.
 * The load path wraps the page from loadErrorPageHtml into a data address. For certificates,
 * certificateInfo copies a Qt chain into plain fields, certStatusFromError turns the error code
 * into a status bit, and GetCertificateInformation prints both as a table. That table can then
 * serve as the extra markup of the load-error page. The functions share only constant tables, so
 * no call order is needed beyond passing one result to the next.
 */
#include "browser/error_page.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <array>
#include <ctime>

#include "util/codec.h"
#include "util/html.h"

namespace client {

namespace {

struct StatusName {
  uint32_t bit;
  const char* name;
};

// The order here is the order of the printed names. Some entries describe the check and not an
// error, and are listed all the same when their bit is set.
constexpr std::array<StatusName, 17> kStatusNames = {{
    {0x1, "CERT_STATUS_COMMON_NAME_INVALID"},
    {0x2, "CERT_STATUS_DATE_INVALID"},
    {0x4, "CERT_STATUS_AUTHORITY_INVALID"},
    {0x10, "CERT_STATUS_NO_REVOCATION_MECHANISM"},
    {0x20, "CERT_STATUS_UNABLE_TO_CHECK_REVOCATION"},
    {0x40, "CERT_STATUS_REVOKED"},
    {0x80, "CERT_STATUS_INVALID"},
    {0x100, "CERT_STATUS_WEAK_SIGNATURE_ALGORITHM"},
    {0x400, "CERT_STATUS_NON_UNIQUE_NAME"},
    {0x800, "CERT_STATUS_WEAK_KEY"},
    {0x2000, "CERT_STATUS_PINNED_KEY_MISSING"},
    {0x4000, "CERT_STATUS_NAME_CONSTRAINT_VIOLATION"},
    {0x8000, "CERT_STATUS_VALIDITY_TOO_LONG"},
    {0x10000, "CERT_STATUS_IS_EV"},
    {0x20000, "CERT_STATUS_REV_CHECKING_ENABLED"},
    {0x80000, "CERT_STATUS_SHA1_SIGNATURE_PRESENT"},
    {0x100000, "CERT_STATUS_CT_COMPLIANCE_FAILED"},
}};

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// 7 gives "07" and 12 gives "12"; a negative number is left unpadded.
std::string twoDigits(int n) { return (n < 10 && n >= 0 ? "0" : "") + std::to_string(n); }

// Places label and value as markup without escaping, because the status value carries "<br/>" and
// empty cells carry "&nbsp;". Text taken from a certificate must be escaped before it gets here,
// as nameOrSpace does.
std::string row(const std::string& label, const std::string& value, const char* valueStyle = nullptr) {
  std::string cell = valueStyle ? std::string("<td style=\"") + valueStyle + "\">" : std::string("<td>");
  return "<tr><td>" + label + "</td>" + cell + value + "</td></tr>";
}

std::string nameOrSpace(const std::optional<std::string>& name) {
  return name ? util::escapeHtml(*name) : std::string("&nbsp;");
}

// Converts to UTC first, so the table does not depend on the local time zone. An invalid date
// becomes all zeros, which GetTimeString prints as "Unspecified".
CertTime certTime(const QDateTime& t) {
  if (!t.isValid()) return {};
  const QDateTime u = t.toUTC();
  return {u.date().year(), u.date().month(), u.date().day(), u.time().hour(), u.time().minute(), u.time().second()};
}

}  // namespace

std::string GetDataURI(const std::string& data, const std::string& mimeType) {
  // Base64 can contain "+", "/" and "=", which have meanings of their own in an address, hence the
  // percent-encoding: "a" becomes "YQ==" and then "YQ%3D%3D".
  const QByteArray encoded = QByteArray::fromStdString(::Base64Encode(data)).toPercentEncoding();
  return "data:" + mimeType + ";base64," + encoded.toStdString();
}

std::string loadErrorPageHtml(const std::string& failedUrl, int errorCode, const std::string& extraInfo) {
  // Escaped once for both uses below, the quoted href attribute and the link text; a quote or
  // angle bracket in the address would otherwise break out of the markup.
  const std::string url = util::escapeHtml(failedUrl);
  const std::string code = std::to_string(errorCode);
  std::string html =
      "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\"><h3>Page failed to load.</h3>URL: "
      "<a href=\"" +
      url + "\">" + url + "</a><br/>Error: " + code + " (" + code + ")";
  if (!extraInfo.empty()) html += "<br/>" + extraInfo;
  return html + "</body></html>";
}

std::string LoadErrorPageUri(const std::string& failedUrl, int errorCode, const std::string& extraInfo) {
  return GetDataURI(loadErrorPageHtml(failedUrl, errorCode, extraInfo), "text/html");
}

std::string GetCertStatusString(uint32_t status) {
  std::string out;
  // Status 0x6, for example, gives the date name and then the authority name; bits without a table
  // entry print nothing.
  for (const auto& s : kStatusNames) {
    if (status & s.bit) out += std::string(s.name) + "<br/>";
  }
  return out.empty() ? "&nbsp;" : out;
}

std::string GetTimeString(const CertTime& t) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0, so March 2020 is stored as 120 and 2.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.dayOfMonth;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // An unset time (all fields zero) comes out before the epoch and counts as
  // unspecified, as does the epoch itself.
  if (t.year == 0 || timegm(&tm) == 0) return "Unspecified";
  // The text is built from `t` and not `tm`, since timegm may normalise the fields of `tm`. The
  // range test also keeps the month index inside the array.
  const std::string month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Invalid";
  return month + " " + std::to_string(t.dayOfMonth) + ", " + std::to_string(t.year) + " " + twoDigits(t.hour) + ":" +
         twoDigits(t.minute) + ":" + twoDigits(t.second);
}

std::string GetBinaryString(const std::optional<std::string>& bytes) {
  return bytes ? ::Base64Encode(*bytes) : std::string("&nbsp;");
}

std::string GetCertificateInformation(const CertificateInfo& cert, uint32_t status) {
  std::string html = "<h3>X.509 Certificate Information:</h3><table border=1><tr><td>Field</td><td>Value</td></tr>";
  if (status != 0) html += row("Status", GetCertStatusString(status));
  html += row("Subject", nameOrSpace(cert.subject));
  html += row("Issuer", nameOrSpace(cert.issuer));
  html += row("Serial #*", GetBinaryString(cert.serial));
  html += row("Valid Start", GetTimeString(cert.validStart));
  html += row("Valid Expiry", GetTimeString(cert.validExpiry));
  constexpr const char* kScroll = "max-width:800px;overflow:scroll;";
  for (size_t i = 0; i < cert.der.size(); ++i) {
    html += row("DER Encoded*", GetBinaryString(cert.der[i]), kScroll);
    // The two lists are separate fields of the struct, so a shorter `pem` prints "&nbsp;" here and
    // is not read past its end.
    html += row("PEM Encoded*", GetBinaryString(i < cert.pem.size() ? std::optional(cert.pem[i]) : std::nullopt), kScroll);
  }
  return html + "</table> * Displayed value is base64 encoded.";
}

// Codes -203 and -207 share one bit, so the way back from bit to code is not unique. A result of 0
// makes GetCertificateInformation leave out its status row.
uint32_t certStatusFromError(int netError) {
  switch (netError) {
    case -200: return 0x1;       // common name invalid
    case -201: return 0x2;       // date invalid
    case -202: return 0x4;       // authority invalid
    case -203: return 0x80;      // contains errors
    case -204: return 0x10;      // no revocation mechanism
    case -205: return 0x20;      // unable to check revocation
    case -206: return 0x40;      // revoked
    case -207: return 0x80;      // invalid
    case -208: return 0x100;     // weak signature algorithm
    case -210: return 0x400;     // non-unique name
    case -211: return 0x800;     // weak key
    case -212: return 0x4000;    // name constraint violation
    case -213: return 0x8000;    // validity too long
    case -214: return 0x100000;  // certificate transparency required
    case -150: return 0x2000;    // pinned key not in chain
    default: return 0;
  }
}

// An empty chain gives an empty record. Names and serial stay unset when Qt reports them empty, so
// the table shows "&nbsp;" for them. The serial is turned back into raw bytes: "0a:1f" becomes two
// bytes, printed later as "Ch8=".
CertificateInfo certificateInfo(const QList<QSslCertificate>& chain) {
  CertificateInfo info;
  if (chain.isEmpty()) return info;
  const QSslCertificate& cert = chain.front();
  if (const QString s = cert.subjectDisplayName(); !s.isEmpty()) info.subject = s.toStdString();
  if (const QString s = cert.issuerDisplayName(); !s.isEmpty()) info.issuer = s.toStdString();
  // Qt gives the serial number as colon-separated hexadecimal.
  if (const QByteArray serial = cert.serialNumber(); !serial.isEmpty())
    info.serial = QByteArray::fromHex(QByteArray(serial).replace(':', "")).toStdString();
  info.validStart = certTime(cert.effectiveDate());
  info.validExpiry = certTime(cert.expiryDate());
  // Both encodings are added in the same pass, so equal indexes in `der` and `pem` mean the same
  // certificate.
  for (const auto& c : chain) {
    info.der.push_back(c.toDer().toStdString());
    info.pem.push_back(c.toPem().toStdString());
  }
  return info;
}

}  // namespace client
