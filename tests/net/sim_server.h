#pragma once
// Runs tools/sim/msg_server.py as a child process and drives it through its
// line-based control channel (standard input and output).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class SimServer {
 public:
  // Starts the server (on `port`, or one it picks) with the extra arguments
  // and waits for its port line.
  explicit SimServer(uint16_t port = 0, const std::vector<std::string>& extraArgs = {});
  // Closes its input, which stops it, and reaps it.
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  [[nodiscard]] uint16_t port() const { return port_; }
  // Sends one command; answers the lines before the final one, and that line
  // in `status` ("ok ..." or "err ...").
  std::vector<std::string> command(const std::string& line, std::string* status = nullptr);
  // Sends one command and expects an answer starting with "ok".
  std::string ok(const std::string& line);
  // Ends the process at once, as a crash would.
  void kill();

  struct Frame {
    double time;
    int link;
    uint32_t cmd;
    uint32_t seq;
    size_t length;
    std::string how;
    std::string bodyHex;
  };
  std::vector<Frame> frames(int cmd = -1);

 private:
  std::string readLine();

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
  uint16_t port_ = 0;
};

// Bytes as a hex command argument ("-" for none).
std::string hexArg(std::string_view bytes);

}  // namespace testsupport
