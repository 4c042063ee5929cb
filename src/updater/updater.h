#pragma once
// The updater's work, without its window: the update package (RSA blocks
// made with the packaging side's private key that recover into a zip
// archive), the incremental update that applies such a package over the
// installation, and the full update that downloads an installer and hands it
// to the desktop.
//
// Packages come from the network, so nothing of them is trusted: the format
// must be the one with a signed header, recovered with the installed public
// key, that binds the package's blocks (their count and SHA-256) so blocks cut
// off, swapped or taken from another package are refused; every block must
// recover with that key, every block but the last must carry exactly the most
// a block can, and the archive is extracted by the zip module (no path outside
// the installation, every checksum checked, everything moved into place only
// when all of it came out). A failed update reports failure and leaves the
// installation as it was. Packages of the first format (blocks signed one by
// one, nothing binding them together) are refused.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The first format's version: its blocks are not bound together, so such
// packages are refused.
inline constexpr const char* kKeyVersion = "2017071400";
// The format made today, with the same key: the version, one header block,
// then the archive's blocks. The header block carries kHeaderMagic, the
// number of archive blocks (8 bytes, big-endian) and the SHA-256 of those
// blocks as stored, under the private key like every other block.
inline constexpr const char* kSignedVersion = "2026121701";
inline constexpr size_t kKeyVersionBytes = 10;
inline constexpr std::string_view kHeaderMagic = "KXPKG2";
// The public key of kKeyVersion, installed with the programs.
inline constexpr const char* kPublicKeyFile = "quorvel-update-key.pem";

// Percent of the current phase, 0 to 100.
using PhaseProgress = std::function<void(int percent)>;

// Reads and writes the package format; one object serves one thread.
class CryptMoudle_Impl {
 public:
  // The PEM texts of the keys; either may be empty.
  CryptMoudle_Impl(std::string publicKeyPem, std::string privateKeyPem = {});
  // Recovers the archive of a package into outputPath; false with the reason
  // in error, and no output file left behind.
  bool DecryptFile(const std::string& packagePath, const std::string& outputPath, std::string& error,
                   const PhaseProgress& progress = {});
  // The same over bytes in memory; name stands for the package in error texts.
  bool recover(std::string_view package, const std::string& name, std::string& archive, std::string& error,
               const PhaseProgress& progress = {}) const;
  // The packaging direction: needs the private key.
  bool EncryptFile(const std::string& inputPath, const std::string& packagePath, std::string& error);
  // The same over bytes in memory.
  bool seal(std::string_view archive, std::string& package, std::string& error) const;

 private:
  // Where recovered archive bytes go; false stops the recovery.
  using Sink = std::function<bool(const char* data, size_t size)>;
  // Reads one package of `size` bytes from `in` a block at a time.
  bool recoverStream(std::istream& in, uint64_t size, const std::string& name, const Sink& out, std::string& error,
                     const PhaseProgress& progress) const;

  std::string publicPem_;
  std::string privatePem_;
};

// The public key installed beside the programs; empty when there is none.
[[nodiscard]] std::string installedPublicKey(const std::string& programDir);

enum class Mode { Incremental, LocalPackage, Full };

// The run's parameters, from the client's arguments:
//   -i <pid> <package file name> <launcher name> <package URL>
//   -n <pid> <package file name> <launcher name> <Base64 of the local package path>
//   -o <pid> <launcher name> <version text> <installer URL> <installer file name>
struct UpdateParams {
  Mode mode = Mode::Incremental;
  long clientPid = 0;
  std::string installDir;   // ends with "/"
  std::string workDir;      // installDir + "update/"
  std::string launcherName;
  std::string packageName;  // modes i and n; the installer's name in mode o
  std::string packageSource;  // URL, or the local package path in mode n
  std::string displayText;    // mode o: the version offered
  std::string downloadDir;    // mode o: the user's download folder, ending with "/"
  bool success = false;
};

// False for too few arguments, an unknown mode, or a package name that is not
// a plain name ending in ".kx". The installer's name (mode o) is taken as
// given: it only ever names a file of the download folder (installerName).
[[nodiscard]] bool parseArgs(const std::vector<std::string>& args, const std::string& installDir, UpdateParams& out);

// Where the work reports to the dialog: overall percent (never backwards is
// the dialog's concern), and a request to close (full update).
struct UpdateSink {
  std::function<void(int percent)> progress;
  std::function<void()> closeRequest;
};

// Maps the percent of a phase onto the dialog's scale: base + p * span / 100.
class ProgressPlan {
 public:
  explicit ProgressPlan(const UpdateSink& sink) : sink_(sink) {}
  void phase(int base, int span) { base_ = base, span_ = span, highest_ = -1; }
  void phasePercent(int percent);  // only a percent above the phase's highest so far is posted
  void post(int overall) const;

 private:
  const UpdateSink& sink_;
  int base_ = 0;
  int span_ = 0;
  int highest_ = -1;
};

// The largest package or installer the updater downloads.
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{1} << 30;

// Downloads url into target (replaced only by a whole download of at most
// kMaxDownloadBytes; a longer one fails and leaves nothing).
bool download(const std::string& url, const std::string& target, ProgressPlan& plan, std::string& error);
// The file name an installer the server names gets in the download folder:
// one harmless component, never hidden, never empty.
[[nodiscard]] std::string installerName(const std::string& serverName);
// Extracts the archive into the installation; checks every entry first.
bool UnpackFile(const std::string& zipPath, const std::string& target, ProgressPlan& plan, std::string& error);
// Writes "1" to [Setting] Update of the installation's "setting.ini".
void markUpdateDone(const std::string& installDir);

bool UpdateIncr(UpdateParams& params, const UpdateSink& sink);
// The full installer goes to the user's download folder under a name of its
// own (an existing file is never replaced) and that folder is shown; nothing
// of the program folder is written, replaced or run: only signed packages
// change the installation.
bool UpdateAll(UpdateParams& params, const UpdateSink& sink);

}  // namespace updater
