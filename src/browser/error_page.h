#pragma once
// The pages the browser shows in place of Chromium's own when a page cannot be
// loaded or the server's certificate is refused: plain English HTML handed to
// the browser as a "data:" address, so a reload shows the same page.
//
// Pure text, any thread, except pageForCertificateChain (Qt's certificate
// objects, any thread as well).
#include <QList>
#include <QSslCertificate>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client {

// A certificate date as the table prints it; all zero when unset.
struct CertTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int dayOfMonth = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// What the certificate table shows of the server certificate and its issuers.
struct CertificateInfo {
  std::optional<std::string> subject;  // display names; none prints "&nbsp;"
  std::optional<std::string> issuer;
  std::optional<std::string> serial;  // raw bytes
  CertTime validStart;
  CertTime validExpiry;
  // The certificate's own encodings first, then its issuers' in chain order.
  std::vector<std::string> der;
  std::vector<std::string> pem;
};

// "data:" + type + ";base64," + the Base64 of `data`, percent-encoded.
[[nodiscard]] std::string GetDataURI(const std::string& data, const std::string& mimeType);

// The whole load-error page. `extraInfo` is placed as it is: a plain error
// text must be escaped by the caller, the certificate table is markup.
[[nodiscard]] std::string loadErrorPageHtml(const std::string& failedUrl, int errorCode, const std::string& extraInfo);
// The address that shows that page.
[[nodiscard]] std::string LoadErrorPageUri(const std::string& failedUrl, int errorCode, const std::string& extraInfo);

// The names of the set status bits, each followed by "<br/>"; "&nbsp;" when none.
[[nodiscard]] std::string GetCertStatusString(uint32_t status);
// "March 5, 2020 09:07:03"; "Unspecified" for an unset time.
[[nodiscard]] std::string GetTimeString(const CertTime& time);
// Base64 of the bytes; "&nbsp;" when there is no value.
[[nodiscard]] std::string GetBinaryString(const std::optional<std::string>& bytes);
// The "X.509 Certificate Information:" heading and table.
[[nodiscard]] std::string GetCertificateInformation(const CertificateInfo& cert, uint32_t status);

// The status bit Chromium sets for a certificate error code (-200 and below,
// and the pinning error); 0 for codes with no bit of their own.
[[nodiscard]] uint32_t certStatusFromError(int netError);
// The table's view of a chain as the engine reports it: server certificate first.
[[nodiscard]] CertificateInfo certificateInfo(const QList<QSslCertificate>& chain);

}  // namespace client
