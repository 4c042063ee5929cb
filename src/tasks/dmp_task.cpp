/*
 * Sends the .dmp files of the dump directory to the server. run first asks through isUploadFile
 * whether dumps of this build are wanted; if so, it uploads those written since the last run, and
 * otherwise it deletes them all. The time of each run is kept in the system parameter table and
 * decides what counts as new next time.
 */
#include "tasks/dmp_task.h"

#include <ctime>

#include "db/syspara_table.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "log/log.h"
#include "platform/system/system_queries.h"
#include "text/utf.h"
#include "util/codec.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/time_text.h"

namespace {
// The value under this key is the time of the last run, as decimal seconds.
constexpr const char* kReportTimeKey = "QUORVELPRO_BUG_REPORT";
}

// Chosen at compile time, so it names the architecture of the build: a 32-bit x86 program on a
// 64-bit processor still says "x86".
std::string getProcessorArchitecture() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__) || defined(__arm__)
  return "ARM";
#else
  return "Unknown architecture";
#endif
}

std::string CDmpTask::makeSystemCode() const {
  TJson system;
  system.value["os"] = util::getWindowsProductName();
  system.value["bit"] = getProcessorArchitecture();
  return AuthcodeEncode(system.toString(), server_.key, 0);
}

bool CDmpTask::isUploadFile() {
  const std::string url = server_.baseUrl + "/dmp/recv_version.php?app=quorvelPC&oa_version=2019";
  Http::HttpClient client;
  Http::HttpRequest request("GET", url);
  Http::HttpResponse response;
  if (!client.execute(&request, &response)) {
    QLOG_ERROR("get [%_] error:%_", url, client.getError());
    return false;
  }
  TJson reply;
  if (!reply.parse(response.body)) {
    QLOG_ERROR("parse ret failed.");
    return false;
  }
  // A true "code" marks an error, with its text in "msg"; otherwise "msg" holds the wanted build.
  if (reply.getBool("code")) {
    QLOG_ERROR("failed:%_", reply.getString("msg"));
    return false;
  }
  std::string wanted = reply.getString("msg");
  // The dots go so that "2024.03.15" can match a build date of "20240315".
  util::removeChar(wanted, '.');
  return wanted == util::getBuildDate();
}

bool CDmpTask::upload(const std::string& dumpPath, const std::string& systemCode) {
  Http::HttpClient client;
  Http::HttpRequest request("POST", server_.baseUrl + "/dmp/recv.php");
  request.formFields.emplace_back("code", systemCode);
  request.transferFile = true;
  request.filePath = text::utf8ToUtf16(dumpPath);
  Http::HttpResponse response;
  if (!client.execute(&request, &response)) {
    QLOG_ERROR("upload dmp error %_.", client.getError());
    return false;
  }
  TJson reply;
  if (!reply.parse(response.body)) {
    QLOG_ERROR("parse json fail.");
    return false;
  }
  return true;
}

void CDmpTask::run() {
  db::TDbSysPara table;
  const std::string stored = table.sqlGetSysStringValue(kReportTimeKey);
  // On the first run nothing is stored, and with 0 no dump is too old.
  const uint32_t last = stored.empty() ? 0 : static_cast<uint32_t>(std::strtoul(stored.c_str(), nullptr, 10));
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  const std::vector<std::u16string> dumps =
      util::getSpecifiedTypeFiles(text::utf8ToUtf16(UserDataPaths::getDmpDir()), u".dmp");
  if (!dumps.empty()) {
    if (isUploadFile()) {
      const std::string code = makeSystemCode();
      for (const std::u16string& dump : dumps) {
        const std::string path = text::utf16ToUtf8(dump);
        if (util::getFileSizeW(dump) == 0) {
          util::deleteDirectory(path);
          continue;
        }
        // A dump reported last time, or one dated in the future, goes.
        const uint32_t written = util::parseFileNameTime(text::utf16ToUtf8(util::getFileNameW(dump)));
        // With last 1000 and now 2000, times from 1000 to 1999 are uploaded. Uploaded files stay
        // on disk and are deleted by the next run as older than its `last`.
        if (written < last || written >= now) {
          util::deleteDirectory(path);
        } else {
          (void)upload(path, code);
        }
      }
    } else {
      for (const std::u16string& dump : dumps) util::deleteDirectory(text::utf16ToUtf8(dump));
    }
  }
  // Stores the time taken before the uploads, so a dump written meanwhile is still new to the next
  // run.
  table.sqlInsertSysPara(kReportTimeKey, std::to_string(now));
}
