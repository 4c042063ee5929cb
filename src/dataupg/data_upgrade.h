#pragma once
// The import of an older installation's history, without its window: which
// old files belong to the user, and the worker's run over them (copy, avatars,
// read, save), reported through the progress tree. The module's window and
// its public face are in dataupg/data_upg_module.h.
//
// Threads: the lookups on the caller's thread; runUpgrade on the worker, which
// alone uses the tree and calls the delegate.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/progress.h"
#include "msg/message_entity.h"

class CKXSQlite;

namespace dataupg {

// When set (an absolute folder), the one folder searched for old files, in
// place of the program folder and the old product's data folder; tests use it.
inline constexpr char kOldDataDirVariable[] = "QUORVEL_OLD_HISTORY_DIR";

// One old database file of the user, with its size as a whole percentage of
// all of the user's old files (rounded down).
struct OldDbFile {
  std::u16string path;
  std::int32_t share = 0;
};

// The work on one old file.
struct UpgradeJob {
  std::u16string path;
  std::uint32_t uid = 0;  // read from the file name
  std::shared_ptr<db::CProgressBranch> branch;  // may be empty
};

struct SaveCounts {
  std::size_t imported = 0;
  std::size_t skipped = 0;  // already stored, or the same id twice
};

// The old product's data folder: $XDG_DATA_HOME (else ~/.local/share) +
// "Belmor/quorvelPro/"; empty when neither is an absolute path.
[[nodiscard]] std::u16string getOldProductDataDir();
// The ".db" files (exact case) directly in the program folder and the old
// product's data folder, in that order.
[[nodiscard]] std::vector<std::u16string> findOldDatabaseFiles();
// The paths whose file name, without "quorvelProADV" and "quorvelPro", reads
// as the user's id.
[[nodiscard]] std::vector<std::u16string> filterUserDatabases(std::uint32_t uid,
                                                              const std::vector<std::u16string>& paths);
[[nodiscard]] std::uint64_t getTotalFileSize(const std::vector<std::u16string>& paths);
// The user's old files with their shares; empty when there are none or all
// are empty.
[[nodiscard]] std::vector<OldDbFile> collectOldDatabases(std::uint32_t uid);

// Copies the ".png" files below the old file's "users/" folder into the
// user's message folder's "users/": no symbolic link is followed, no file
// that exists is overwritten. The leaf counts the files.
void copyOldAvatars(const UpgradeJob& job, const std::shared_ptr<db::CProgressLeaf>& leaf,
                    const std::atomic<bool>& stop);
// Stores the records in the user's message table in one transaction.
SaveCounts saveUpgradedMessages(const std::vector<MessageEntity>& messages,
                                const std::shared_ptr<db::CProgressLeaf>& leaf);
// Reads every table of the opened file and stores its records batch by
// batch as they are read, so a large file never sits in memory whole; a stop
// keeps what was stored. The stored rows reach the search index through a
// background build started at the end (searches read the table until it ends).
SaveCounts importOpenedFile(CKXSQlite& old, const std::shared_ptr<db::CProgressBranch>& branch);
// One old file: a private copy in the user's temp folder, avatars, tables,
// saving; the job's branch is finished at the end, the copy deleted.
void upgradeOneDatabase(const UpgradeJob& job, const std::atomic<bool>& stop);
// The worker's run over the files, each weighted by its share. Returns when
// every file is done or, soon after, once `stop` is set.
void runUpgrade(const std::vector<OldDbFile>& files, db::IProgressDelegate* delegate,
                const std::atomic<bool>& stop);

}  // namespace dataupg
