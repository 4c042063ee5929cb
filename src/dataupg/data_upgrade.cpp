/*
 * Finds a user's old database files and brings their avatars and messages into the current
 * installation, reporting weighted progress. collectOldDatabases picks the files and their shares;
 * runUpgrade takes that list and handles one file after another. For each file a temporary copy of
 * the database is made, the avatars are copied, and the messages then flow in batches through a
 * sink into the message table. The stop flag is checked between files, between avatars and before
 * a database is opened, and is also handed to the database reader.
 */
#include "dataupg/data_upgrade.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "dataupg/old_history.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "log/log.h"
#include "msg/message_table.h"
#include "util/charset.h"

namespace dataupg {

namespace stdfs = std::filesystem;

namespace {

// Gives an empty string for a variable that is unset, empty or relative. Otherwise the result ends
// in a slash, "/data" becoming "/data/", so callers can append names directly.
std::string absoluteFolder(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v || v[0] != '/') return {};
  std::string folder(v);
  if (folder.back() != '/') folder += '/';
  return folder;
}

stdfs::path toPath(std::u16string_view path) { return stdfs::path(util::wideToPath(path)); }

// The ".png" files below `root` as paths relative to it, sorted. Links are
// neither listed nor walked into.
std::vector<stdfs::path> listAvatars(const stdfs::path& root) {
  std::vector<stdfs::path> files;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec);
  // An error while stepping ends the walk; the files found up to then are still returned.
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code statEc;
    // symlink_status looks at the link itself, so a link to a picture does not count as a regular
    // file.
    const stdfs::file_status st = it->symlink_status(statEc);
    if (statEc || !stdfs::is_regular_file(st) || it->path().extension() != ".png") continue;
    files.push_back(it->path().lexically_relative(root));
  }
  if (ec) QLOG_ERROR("list avatars %_ failed:%_", root.string(), ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// Copies `from` to `root`/`relative`, making the folders on the way. A link
// anywhere below `root`, or a file already at the target, stops it: an
// avatar of the user's is never replaced, and nothing is written outside.
bool copyAvatar(const stdfs::path& from, const stdfs::path& root, const stdfs::path& relative) {
  std::error_code ec;
  stdfs::path folder = root;
  // Checks one level at a time: for "a/b/c.png" first root/a, then root/a/b, so a link is noticed
  // before anything below it is touched.
  for (const stdfs::path& part : relative.parent_path()) {
    folder /= part;
    const stdfs::file_status st = stdfs::symlink_status(folder, ec);
    if (stdfs::is_symlink(st)) return false;
    if (!stdfs::exists(st) && !util::createDirectories(folder.string())) return false;
    // Looks again after the creation step; this also refuses a plain file standing where a folder
    // is needed.
    if (!stdfs::is_directory(stdfs::symlink_status(folder, ec))) return false;
  }
  const stdfs::path target = folder / relative.filename();
  // An existing target counts as success. A dangling link counts as existing too, because the link
  // itself is examined.
  if (stdfs::exists(stdfs::symlink_status(target, ec))) return true;
  // Without an overwrite option the copy creates the target exclusively.
  stdfs::copy_file(from, target, stdfs::copy_options::none, ec);
  if (ec) {
    QLOG_ERROR("copy avatar %_ failed:%_", target.string(), ec.message());
    return false;
  }
  return true;
}

}  // namespace

// Falls back to ".local/share/" under HOME when XDG_DATA_HOME is not an absolute path. Empty if
// HOME is none either; findOldDatabaseFiles skips an empty folder.
std::u16string getOldProductDataDir() {
  std::string base = absoluteFolder("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = absoluteFolder("HOME");
    if (home.empty()) return {};
    base = home + ".local/share/";
  }
  return util::pathToWide(base + "Belmor/quorvelPro/");
}

std::vector<std::u16string> findOldDatabaseFiles() {
  std::vector<std::u16string> folders;
  // The variable replaces both default folders rather than adding a third.
  if (const std::string override = absoluteFolder(kOldDataDirVariable); !override.empty()) {
    folders.push_back(util::pathToWide(override));
  } else {
    folders = {util::getExeDirW(), getOldProductDataDir()};
  }
  std::vector<std::u16string> files;
  for (const std::u16string& folder : folders) {
    if (folder.empty() || !util::isDirectoryW(folder)) continue;
    for (std::u16string& file : util::getSpecifiedTypeFiles(folder, u".db")) files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::u16string> filterUserDatabases(std::uint32_t uid, const std::vector<std::u16string>& paths) {
  std::vector<std::u16string> mine;
  for (const std::u16string& path : paths) {
    const int number = util::parseProductFileNumber(path);
    // The sign is tested before the cast, which would turn a negative number into a large uid.
    if (number > 0 && static_cast<std::uint32_t>(number) == uid) mine.push_back(path);
  }
  return mine;
}

std::uint64_t getTotalFileSize(const std::vector<std::u16string>& paths) {
  std::uint64_t total = 0;
  for (const std::u16string& path : paths) total += util::getFileSizeW(path);
  return total;
}

std::vector<OldDbFile> collectOldDatabases(std::uint32_t uid) {
  const std::vector<std::u16string> paths = filterUserDatabases(uid, findOldDatabaseFiles());
  const std::uint64_t total = getTotalFileSize(paths);
  std::vector<OldDbFile> files;
  // Prevents a division by zero below. Files that are all empty thus give an empty list, as if
  // there were none.
  if (total == 0) return files;
  for (const std::u16string& path : paths) {
    const std::uint64_t size = util::getFileSizeW(path);
    // Whole percent, rounded down: sizes 300 and 100 give 75 and 25, three equal files give 33
    // each. runUpgrade uses the shares as weights, so they need not add up to 100.
    files.push_back({path, static_cast<std::int32_t>(size * 100 / total)});
  }
  return files;
}

void copyOldAvatars(const UpgradeJob& job, const std::shared_ptr<db::CProgressLeaf>& leaf,
                    const std::atomic<bool>& stop) {
  // The avatars lie in "users" beside the original database, so the path comes from the job and
  // not from the temporary copy.
  const stdfs::path source = toPath(job.path).parent_path() / "users";
  std::error_code ec;
  std::vector<stdfs::path> files;
  if (stdfs::is_directory(stdfs::symlink_status(source, ec))) {
    files = listAvatars(source);
  } else {
    std::cerr << "Error: path does not exist or is not a directory." << std::endl;
  }
  if (leaf) leaf->setTotal(files.size());
  const std::string msgDir = UserDataPaths::getMsgDir();
  for (const stdfs::path& relative : files) {
    if (stop) return;
    if (leaf) {
      // Counted before the copy, so files that fail or are already there move the bar too.
      leaf->advance();
      leaf->update();
    }
    if (msgDir.empty()) continue;  // no user folder: nowhere to put them
    copyAvatar(source / relative, stdfs::path(msgDir) / "users", relative);
  }
}

SaveCounts saveUpgradedMessages(const std::vector<MessageEntity>& messages,
                                const std::shared_ptr<db::CProgressLeaf>& leaf) {
  TDbMessage table;  // creates the table and catches up its columns, as at first use
  SaveCounts counts;
  if (table.sqlBatchInsertMessage(messages, leaf, &counts.imported)) {
    counts.skipped = messages.size() - counts.imported;
  } else {
    // A batch that could not be stored counts as skipped in full.
    counts.skipped = messages.size();
  }
  return counts;
}

SaveCounts importOpenedFile(CKXSQlite& old, const std::shared_ptr<db::CProgressBranch>& branch) {
  SaveCounts counts;
  // The history is shown as each batch commits; the search index takes the
  // rows in one go afterwards, in the background (searches read the table
  // until then), which is most of what storing them would cost otherwise.
  TDbMessage table;
  (void)table.sqlLeaveNewRowsToIndexBuild();
  // The sink adds up the counts of each batch. It holds a reference to the local counts, so it is
  // removed again before this function returns.
  old.setSink([&counts](std::vector<MessageEntity>& batch) {
    const SaveCounts saved = saveUpgradedMessages(batch, nullptr);
    counts.imported += saved.imported;
    counts.skipped += saved.skipped;
  });
  std::vector<MessageEntity> messages;
  old.importAllTables(messages, branch);
  old.setSink(nullptr);
  // Comes after the import, so that the index build finds the rows of every batch.
  table.buildSearchIndex();
  return counts;
}

void upgradeOneDatabase(const UpgradeJob& job, const std::atomic<bool>& stop) {
  const std::string temp = UserDataPaths::getTempDir();
  const std::string copy = temp.empty() ? std::string() : temp + std::to_string(std::time(nullptr)) + ".db";
  const std::string original = util::wideToPath(job.path);
  // A failed copy is logged but does not end the job, as the avatars do not depend on it.
  if (copy.empty() || !util::copyFile(original, copy)) QLOG_ERROR("copy old db %_ failed.", original);

  if (job.branch) {
    // Three equal phases: avatars, import and saving. Their weights are added before calcTotal,
    // and the children are then taken in the same order: leaf, branch, leaf.
    for (int phase = 0; phase < 3; ++phase) job.branch->addWeight(100);
    job.branch->calcTotal();
  }
  copyOldAvatars(job, job.branch ? job.branch->addLeaf() : nullptr, stop);

  CKXSQlite old;
  old.setStopFlag(&stop);
  if (!copy.empty() && !stop && old.Open(util::pathToWide(copy), job.uid)) {
    const SaveCounts counts = importOpenedFile(old, job.branch ? job.branch->addBranch() : nullptr);
    // The saving phase keeps its share; it ends with the branch, as the batches were saved on the way.
    if (job.branch) (void)job.branch->addLeaf();
    QLOG_INFO("import %_: %_ messages imported, %_ skipped.", original, counts.imported, counts.skipped);
  }
  if (job.branch) job.branch->finish();
  // The copy is closed before it is deleted. Both steps also run when the import was stopped or
  // the file did not open.
  old.Close();
  if (!copy.empty()) util::delFile(util::pathToWide(copy));
}

void runUpgrade(const std::vector<OldDbFile>& files, db::IProgressDelegate* delegate,
                const std::atomic<bool>& stop) {
  // A steady clock, so a change of the system time does not distort the measured duration.
  const auto start = std::chrono::steady_clock::now();
  if (!delegate) {
    QLOG_ERROR("parent wnd nil.");
    return;
  }
  db::CProgressRoot root(delegate);
  // Clamped before the cast, since a negative share would become a huge weight. Each file's branch
  // is taken later in this same order.
  for (const OldDbFile& file : files) root.addWeight(static_cast<std::uint32_t>(std::max(file.share, 0)));
  root.calcTotal();
  // Nothing may leave the worker thread: an escaped exception ends the process.
  try {
    for (const OldDbFile& file : files) {
      if (stop) break;
      // The list carries only path and share, so the uid is read from the file name again.
      const int uid = util::parseProductFileNumber(file.path);
      upgradeOneDatabase({file.path, static_cast<std::uint32_t>(std::max(uid, 0)), root.addBranch()}, stop);
    }
  } catch (const std::exception& e) {
    QLOG_ERROR("upgrade failed:%_.", e.what());
  } catch (...) {
    QLOG_ERROR("upgrade failed,unknown exception.");
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  QLOG_ERROR("upgrade take time %_.", ms.count());
}

}  // namespace dataupg
