#pragma once
// The updater's work, without its window: the update package (RSA blocks
// made with the packaging side's private key that recover into a zip
// archive), the incremental update that applies such a package over the
// installation, and the full update that downloads an installer and hands it
// to the desktop.
//
// Packages come from the network, so nothing of them is trusted: the key
// version must be the known one and its public key installed, every block
// must recover with that key, every block but the last must carry exactly
// the most a block can, and the archive is extracted by the zip module (no
// path outside the installation, every checksum checked, everything moved
// into place only when all of it came out). A failed update reports failure
// and leaves the installation as it was.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr const char* kKeyVersion = "2017071400";
inline constexpr size_t kKeyVersionBytes = 10;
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

 private:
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
  bool success = false;
};

// False for too few arguments, an unknown mode, or a file name that is not a
// plain name with the expected extension (".kx" for packages).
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

// Downloads url into target (replaced only by a whole download).
bool download(const std::string& url, const std::string& target, ProgressPlan& plan, std::string& error);
// Extracts the archive into the installation; checks every entry first.
bool UnpackFile(const std::string& zipPath, const std::string& target, ProgressPlan& plan, std::string& error);
// Writes "1" to [Setting] Update of the installation's "setting.ini".
void markUpdateDone(const std::string& installDir);

bool UpdateIncr(UpdateParams& params, const UpdateSink& sink);
bool UpdateAll(UpdateParams& params, const UpdateSink& sink);

}  // namespace updater
