/*
 * Starts a Python simulator as a child process, with its standard input and output tied to two
 * pipes, and talks to it in text lines. The constructor blocks until the child reports its port.
 * After that each command writes one line and reads up to the closing status line, so a reply is
 * used up before the next command goes out. Bytes read past a line's end wait in a shared buffer
 * for the next read.
 */
#include "net/sim_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

extern char** environ;

namespace testsupport {

SimServer::SimServer(uint16_t port, const std::vector<std::string>& extraArgs) {
  int in[2], out[2];
  // The child gets only the duplicates on 0 and 1, which do not carry the close-on-exec flag. If
  // it inherited the write end of its own input, it would never see end of file when the parent
  // closes that pipe.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = sourceDir() + "tools/sim/msg_server.py";
  std::vector<std::string> args = {"/usr/bin/python3", script};
  if (port) args.insert(args.end(), {"--port", std::to_string(port)});
  // The same IV and additional data as the programs beside which the tests run.
  const std::string keys = programDir() + "quorvel-keys.json";
  if (access(keys.c_str(), R_OK) == 0) args.insert(args.end(), {"--keys", keys});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While the parent held this write end open, readLine() could never see end of file after the
  // child exits.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start the message server simulator");
  const std::string first = readLine();
  if (first.rfind("port ", 0) != 0) throw std::runtime_error("simulator said: " + first);
  port_ = static_cast<uint16_t>(std::stoi(first.substr(5)));
}

// The input must be closed before the wait, or both processes would wait for each other. After
// kill() the pid is -1 and the wait is skipped.
SimServer::~SimServer() {
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void SimServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // The reaped pid may be reused by the system, so neither a second kill() nor the destructor may
  // touch it.
  pid_ = -1;
}

std::string SimServer::readLine() {
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    // Zero is end of file and a negative value is a read error; both end the conversation.
    if (n <= 0) throw std::runtime_error("the simulator ended");
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::string> SimServer::command(const std::string& line, std::string* status) {
  const std::string out = line + "\n";
  if (write(toChild_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
    throw std::runtime_error("cannot write to the simulator");
  std::vector<std::string> lines;
  for (;;) {
    std::string l = readLine();
    // An answer of "| a", "| b", "ok 2" returns {"a", "b"} and puts "ok 2" in status.
    if (l.rfind("| ", 0) == 0) {
      lines.push_back(l.substr(2));
      continue;
    }
    if (status) *status = l;
    return lines;
  }
}

std::string SimServer::ok(const std::string& line) {
  std::string status;
  command(line, &status);
  if (status.rfind("ok", 0) != 0) throw std::runtime_error("simulator: " + line + " -> " + status);
  return status;
}

std::vector<SimServer::Frame> SimServer::frames(int cmd) {
  std::vector<Frame> result;
  for (const std::string& l : command(cmd < 0 ? "frames" : "frames " + std::to_string(cmd))) {
    std::istringstream in(l);
    Frame f;
    in >> f.time >> f.link >> f.cmd >> f.seq >> f.length >> f.how >> f.bodyHex;
    // An empty body comes as "-", since >> cannot read an empty field.
    if (f.bodyHex == "-") f.bodyHex.clear();
    result.push_back(f);
  }
  return result;
}

std::string hexArg(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shift from giving a negative index for bytes from 0x80 up; 0x0f
  // becomes "0f".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

}  // namespace testsupport
