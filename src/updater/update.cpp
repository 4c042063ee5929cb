/*
 * Carries out the updater's two kinds of run on the parameters parseArgs fills. UpdateIncr gets a
 * package, by download or from a local path, decrypts it to a zip in the work folder and unpacks
 * that over the installation. UpdateAll only downloads an installer to a folder outside the
 * installation and opens that folder. Both report through a ProgressPlan, whose phase must be set
 * before each step that reports percentages, and both set `success` only at the end.
 */
#include <algorithm>
#include <filesystem>

#include "fs/file_utils.h"
#include "fs/paths.h"
#include "http/http_client.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"
#include "updater/updater.h"
#include "util/charset.h"
#include "util/codec.h"
#include "zellog/zellog.h"
#include "zip/zip.h"

namespace updater {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kUpdaterName = "KxUpdate";
// The programs an archive may bring; they must stay executable.
constexpr const char* kPrograms[] = {"quorvel", "quorvelLauncher", "KxUpdate", "quorvelIE", "quorvelNtko",
                                     "quorvelAuth"};

// The size check comes first, because the subtraction would wrap for a text shorter than the
// suffix.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name from the command line becomes a file of the installation: it must
// already be one plain, safe component.
bool plainName(const std::string& name) { return !name.empty() && util::safeFileName(name) == name; }

// Passes the HTTP client's percentages to the current phase. It holds only a reference, so the
// plan must outlive it.
class TransProgressDelegate : public Http::IProgressDelegate {
 public:
  explicit TransProgressDelegate(ProgressPlan& plan) : plan_(plan) {}
  void progress(int percent) override { plan_.phasePercent(percent); }

 private:
  ProgressPlan& plan_;
};

// Errors are dropped: a file that is already gone is no problem for the callers.
void remove(const std::string& path) {
  std::error_code ec;
  stdfs::remove(path, ec);
}

bool rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  stdfs::rename(from, to, ec);
  return !ec;
}

void makeProgramsExecutable(const std::string& installDir) {
  for (const char* program : kPrograms) {
    std::error_code ec;
    const stdfs::path path = installDir + program;
    // The status is that of the entry itself, so symbolic links are skipped, as are programs the
    // archive did not bring. The execute bits are added and the other permissions stay.
    if (stdfs::is_regular_file(stdfs::symlink_status(path, ec)))
      stdfs::permissions(path, stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec,
                         stdfs::perm_options::add, ec);
  }
}

// True when `path` is `folder` or lies below it, links resolved.
bool isInside(std::string path, std::string folder) {
  // A trailing separator would give the path an empty last component and upset the comparison
  // below.
  util::removeTrailingSeparator(path);
  util::removeTrailingSeparator(folder);
  std::error_code inner, outer;
  const stdfs::path in = stdfs::weakly_canonical(path, inner);
  const stdfs::path out = stdfs::weakly_canonical(folder, outer);
  // A path that cannot be resolved counts as inside, which makes UpdateAll refuse the folder.
  if (inner || outer) return true;
  // Compares whole components: with the folder /opt/app, /opt/app/dl is inside and /opt/app2 is
  // not.
  return std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first == out.end();
}

}  // namespace

bool parseArgs(const std::vector<std::string>& args, const std::string& installDir, UpdateParams& out) {
  // The mode letter is the second character of the first argument, so that must have at least two.
  if (args.size() < 3 || args[0].size() < 2) return false;
  out = UpdateParams{};
  out.installDir = installDir;
  out.workDir = installDir + "update/";
  out.clientPid = std::strtol(args[1].c_str(), nullptr, 10);
  // A missing argument reads as empty and is left to the checks of each mode.
  const auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  switch (args[0][1]) {
    case 'i':
    case 'n':
      out.mode = args[0][1] == 'i' ? Mode::Incremental : Mode::LocalPackage;
      out.packageName = arg(2);
      out.launcherName = arg(3);
      out.packageSource = arg(4);
      // Decoded before the check below, so a text that decodes to nothing is refused too.
      if (out.mode == Mode::LocalPackage) out.packageSource = Base64Decode(out.packageSource);
      return plainName(out.packageName) && endsWith(out.packageName, ".kx") && plainName(out.launcherName) &&
             !out.packageSource.empty();
    case 'o':
      out.mode = Mode::Full;
      out.launcherName = arg(2);
      out.displayText = arg(3);
      out.packageSource = arg(4);
      out.packageName = arg(5);
      return !out.packageSource.empty();
    default:
      return false;
  }
}

void ProgressPlan::phasePercent(int percent) {
  if (percent <= highest_) return;
  highest_ = percent;
  // In a phase with base 50 and span 50, 37 percent gives 50 + 37 * 50 / 100 = 68, the fraction
  // dropped.
  post(base_ + percent * span_ / 100);
}

// Takes an overall percent and leaves the phase's highest value alone.
void ProgressPlan::post(int overall) const {
  if (sink_.progress) sink_.progress(overall);
}

bool download(const std::string& url, const std::string& target, ProgressPlan& plan, std::string& error) {
  Http::HttpRequest request("GET", url);
  request.filePath = util::utf8ToWide(target);
  request.transferFile = true;
  request.maxFileBytes = kMaxDownloadBytes;
  Http::HttpResponse response;
  Http::HttpClient client;
  TransProgressDelegate delegate(plan);
  client.setProgressDelegate(&delegate);
  if (client.execute(&request, &response)) return true;
  error = client.getError() + " (status " + std::to_string(response.code) + ")";
  ZEL_LOG("download failed: %s", error.c_str());
  return false;
}

bool UnpackFile(const std::string& zipPath, const std::string& target, ProgressPlan& plan, std::string& error) {
  if (zipPath.empty() || target.empty() || !util::isPathExist(zipPath)) return error = "no archive", false;
  zip::CZipModule archive(
      [&plan](uint64_t done, uint64_t total) {
        // An archive with a total of zero reports nothing, which avoids a division by zero.
        if (total > 0) plan.phasePercent(static_cast<int>(done * 100 / total));
      },
      false);
  if (archive.UnzipFolder(zipPath, target)) return true;
  error = archive.error();
  ZEL_LOG("解压文件%s->%s失败", zipPath.c_str(), target.c_str());
  return false;
}

void markUpdateDone(const std::string& installDir) {
  (void)ini::writeString(installDir + "setting.ini", "Setting", "Update", "1");
}

bool UpdateIncr(UpdateParams& params, const UpdateSink& sink) {
  ZEL_LOG("Start update");
  ProgressPlan plan(sink);
  plan.phase(0, 30);
  std::string error;
  util::createDirectories(params.workDir);
  std::string package = params.packageSource;
  if (params.mode == Mode::Incremental) {
    package = params.installDir + params.packageName;
    if (!download(params.packageSource, package, plan, error)) return false;
  }
  // Cuts off ".kx"; parseArgs has made sure that the name ends with it.
  const std::string stem = params.packageName.substr(0, params.packageName.size() - 3);
  // Keeps the last ten characters: "client2026121701.kx" gives "2026121701.zip" in the work
  // folder.
  const std::string label = stem.size() > 10 ? stem.substr(stem.size() - 10) : stem;
  const std::string zipPath = params.workDir + util::safeFileName(label + ".zip");
  ZEL_LOG("解密更新文件");
  plan.phase(50, 50);
  CryptMoudle_Impl crypt(installedPublicKey(params.installDir));
  const bool decrypted = crypt.DecryptFile(package, zipPath, error, [&plan](int p) { plan.phasePercent(p); });
  // A download of ours goes either way; a package the user handed over stays
  // until it was applied.
  if (params.mode == Mode::Incremental) remove(package);
  if (!decrypted) {
    ZEL_LOG("解密%s失败，%s", package.c_str(), error.c_str());
    return false;
  }
  plan.post(80);
  plan.phase(80, 10);
  const std::string self = params.installDir + kUpdaterName;
  const std::string aside = self + ".upg";
  // Clears what an earlier run may have left under this name.
  remove(aside);
  // Frees the updater's name for the one in the archive. `moved` records whether there is a file
  // to put back.
  const bool moved = rename(self, aside);
  ZEL_LOG("更新BelmorOA文件");
  const bool unpacked = UnpackFile(zipPath, params.installDir, plan, error);
  remove(zipPath);
  // Without an updater of its own the archive keeps the one that ran; after a
  // failure the installation must keep a working updater too.
  if (moved && !util::isPathExist(self)) rename(aside, self);
  if (!unpacked) {
    ZEL_LOG("解压失败，%s", zipPath.c_str());
    return false;
  }
  // Only reached when the whole archive was unpacked, so a failed run neither changes permissions
  // nor marks the update as done.
  makeProgramsExecutable(params.installDir);
  plan.post(90);
  plan.phase(90, 10);
  ZEL_LOG("清空配置文件");
  markUpdateDone(params.installDir);
  if (params.mode == Mode::LocalPackage) remove(package);
  plan.post(100);
  params.success = true;
  return true;
}

std::string installerName(const std::string& serverName) {
  std::string name = util::safeFileName(serverName);
  // A leading dot would hide the file from the user who is to run it.
  name.erase(0, name.find_first_not_of('.'));
  // A name of nothing but dots was erased entirely above and gets the default name here.
  return name.empty() || name == "_" ? std::string("quorvel-installer") : name;
}

bool UpdateAll(UpdateParams& params, const UpdateSink& sink) {
  ProgressPlan plan(sink);
  plan.phase(0, 90);
  // The order matters: the folder is created only once it is known to lie outside the
  // installation.
  if (params.downloadDir.empty() || isInside(params.downloadDir, params.installDir) ||
      !util::createDirectories(params.downloadDir)) {
    ZEL_LOG("no download folder apart from the installation: [%s]", params.downloadDir.c_str());
    return false;
  }
  const std::string installer = util::wideToUtf8(
      util::getUniqueFileNameW(util::utf8ToWide(params.downloadDir + installerName(params.packageName))));
  std::string error;
  if (installer.empty() || !download(params.packageSource, installer, plan, error)) return false;
  ZEL_LOG("installer kept as %s", installer.c_str());
  plan.post(100);
  params.success = true;
  // The download alone decides success, so the dialog may close before the folder is opened, and a
  // failure to open it is ignored.
  if (sink.closeRequest) sink.closeRequest();
  // Never run by us: the user sees it in its folder and installs it the way
  // the desktop's package tools ask for.
  (void)platform::openWithDesktop(params.downloadDir);
  return true;
}

}  // namespace updater
