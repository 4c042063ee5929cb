// IM module figures against the simulated message server, each beside a bare
// Asio client that sends the same frames to the same server in the same run:
// - connect, key exchange, login, group list and a first synchronisation of
//   1,000 messages applied (stored in a fresh database), beside the bare
//   client doing the same exchange and only parsing the answer;
// - sendMsg round trips through the module (send, acknowledgement matched),
//   beside the bare client's ping-pong of the same enciphered frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include <boost/asio.hpp>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "db/database.h"
#include "im/im.h"
#include "msg/message_parser.h"
#include "net/longlink_packer.h"
#include "net/sim_server.h"
#include "proto/schemas.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The mail command in BM_ConnectToSynced spells this id out as 1001, so the two must change
// together.
constexpr uint32_t kUser = 1001;
const std::string kSession = "sess-bench";

// The benchmark's own data root, removed at exit.
struct DataRoot {
  DataRoot() {
    // mkdtemp overwrites the XXXXXX in place, so tmpl then holds the real folder name. The slash
    // is added because callers append file names directly to path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path = tmpl + "/";
    setenv("QUORVEL_DATA_ROOT", path.c_str(), 1);
  }
  ~DataRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
} dataRoot;

// Started on first use and shared by the benchmarks, so mail put in by one run is still there for
// the next. The session argument reads sess-bench=1001, the pair both clients sign in with.
testsupport::SimServer& sim() {
  static testsupport::SimServer server(0, {"--protocol", "--session", kSession + "=" + std::to_string(kUser)});
  return server;
}

// Waits for what the module reports on its threads.
class Signal {
 public:
  void add() {
    {
      // The count changes under the mutex, so a waiter cannot miss it between testing the
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Waits for a running total, not for the next event: the count never goes down, so a total
  // already reached returns at once. There is no time limit.
  void waitFor(uint64_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

class BenchServices : public ImServices {
 public:
  uint32_t userId() override { return kUser; }
  std::string webSessionId() override { return kSession; }
  std::string displayName() override { return "bench"; }
  int oaMajorVersion() override { return 12; }
  std::string imHost() override { return "127.0.0.1"; }
  uint16_t imPort() override { return sim().port(); }
  uint32_t storedPushTime() override { return 0; }  // every sync is the whole mailbox
  void setRecentLoadBound(uint32_t) override {}
  std::string mergeSessions(const syn::PushRsp&, bool) override { return "{}"; }
  void setGroupList(const GroupRecordMap&) override {}
  // Counts each acknowledgement whatever its arguments, so the send benchmark matches by total and
  // not by id.
  bool onAck(uint64_t, uint64_t, uint32_t) override {
    acks.add();
    return true;
  }
  Signal acks;
};

class LoginObserver : public IMarsCallback {
 public:
  void onReLogin() override {}
  void reConUpdRecent(const std::string&) override {}
  void onImLoginSucceed() override { synced.add(); }
  void onNetworkChange(bool) override {}
  Signal synced;
};

// The same frames as the module sends, over a blocking socket.
class BareClient {
 public:
  BareClient() : crypto_(crypto::deploymentKeys().gcmIv, crypto::deploymentKeys().gcmAad), socket_(io_) {}

  // Connect, key exchange, login, group list, full sync; answers the messages synced.
  int connectAndSync() {
    // A new socket each time, so the exchange can be run again after close().
    socket_ = tcp::socket(io_);
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), sim().port()));
    // Turns off Nagle's algorithm, so a small frame leaves at once instead of waiting for earlier
    // data to be acknowledged.
    socket_.set_option(tcp::no_delay(true));
    login::SecretReq secret;
    std::string pub;
    crypto_.GetPubkey(pub);
    secret.set_pubkey(pub);
    secret.set_name("bench");
    login::SecretRsp secretRsp;
    secretRsp.ParseFromString(exchange(2000, secret.SerializeAsString()));
    // The key exchange above travels unenciphered because the shared key exists only after this
    // call. The bodies that follow go through encipher and decipher, so this must come first.
    crypto_.ComputeKey(secretRsp.pubkey());
    login::LoginReq req;
    req.set_uid(kUser);
    req.set_session_id(kSession);
    req.set_client(CT_WINDOWS);
    login::LoginRsp loginRsp;
    loginRsp.ParseFromString(decipher(exchange(2002, encipher(req.SerializeAsString()))));
    group::ListReq list;
    list.set_user_id(kUser);
    group::ListRsp listRsp;
    listRsp.ParseFromString(decipher(exchange(2205, encipher(list.SerializeAsString()))));
    syn::PushReq push;
    push.set_user_id(kUser);
    syn::PushRsp pushRsp;
    pushRsp.ParseFromString(decipher(exchange(2108, encipher(push.SerializeAsString()))));
    int n = 0;
    for (const auto& s : pushRsp.session_list()) n += s.msg_list_size();
    return n;
  }

  // One message and its acknowledgement.
  void sendOnce(uint64_t clientId, const std::string& text) {
    msg::MsgSend send;
    send.set_session("1002_p2p");
    send.set_type(MT_TEXT);
    send.set_text(text);
    send.set_client_id(clientId);
    msg::MsgAck ack;
    ack.ParseFromString(decipher(exchange(2100, encipher(send.SerializeAsString()))));
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  // Sends one frame and blocks until the answer with the same sequence number arrives. The number
  // is raised before use, so the first frame carries 1 and 0 stays free for pushes.
  std::string exchange(uint32_t cmd, const std::string& body) {
    kit::AutoBuffer out;
    net::PackLongLinkPacket(cmd, ++seq_, kit::AutoBuffer(body), out);
    asio::write(socket_, asio::buffer(out.ptr(), out.length()));
    // Pushes (sequence 0) are skipped until the answer comes.
    for (;;) {
      uint8_t header[16];
      asio::read(socket_, asio::buffer(header));
      // The length is big-endian and includes the 16 header bytes: 00 00 01 10 is 272, which
      // leaves a body of 256.
      const size_t total = size_t(header[0]) << 24 | size_t(header[1]) << 16 | size_t(header[2]) << 8 | header[3];
      std::string answer(total - 16, '\0');
      // The body is read even when the frame is then skipped; otherwise the next header read would
      // start in the middle of a frame.
      asio::read(socket_, asio::buffer(answer.data(), answer.size()));
      const uint16_t seq = static_cast<uint16_t>(header[12] << 8 | header[13]);
      if (seq == seq_) return answer;
    }
  }
  // An empty body stays empty and does not reach the cipher; decipher treats an empty answer the
  // same way.
  std::string encipher(const std::string& plain) {
    std::string c;
    if (!plain.empty()) crypto_.Encrypt(plain, c);
    return c;
  }
  std::string decipher(const std::string& cipher) {
    std::string p;
    if (!cipher.empty()) crypto_.Decrypt(cipher, p);
    return p;
  }

  module::CryptMoudle_Impl crypto_;
  // Declared before socket_, which is built on it and must be destroyed first.
  asio::io_context io_;
  tcp::socket socket_;
  uint16_t seq_ = 0;
};

// One signed-in module with keys, services and observer of its own.
struct Module {
  Module() : crypto(crypto::deploymentKeys().gcmIv, crypto::deploymentKeys().gcmAad) {
    ImOptions options;
    // The options carry the address of this object's own member, so a Module must stay where it
    // was built.
    options.crypto = &crypto;
    options.watchAddressChanges = false;
    options.watchdogTick = std::chrono::hours(1);
    im = makeImModule(services, options);
    im->setCallback(&observer);
  }
  // Starts it and waits until the first synchronisation is applied.
  void signIn() {
    im->start();
    observer.synced.waitFor(1);
  }
  module::CryptMoudle_Impl crypto;
  BenchServices services;
  LoginObserver observer;
  // Declared last, so it is destroyed first, while the keys, services and observer it was given
  // still exist.
  std::unique_ptr<module::IImModule> im;
};

void BM_ConnectToSynced(benchmark::State& state) {
  static bool mailed = false;
  // Sent once per process, since the server outlives this function and the check below expects
  // exactly 1,000 messages.
  if (!mailed) sim().ok("mail 1001 1002_p2p 1000");
  mailed = true;
  Clock::duration moduleTime{}, bareTime{};
  int files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh database: the first synchronisation stores all 1,000 messages.
    if (!db::openDatabase(dataRoot.path + "bench-" + std::to_string(++files) + "/data.db")) {
      state.SkipWithError("no database");
      // Google Benchmark requires leaving the loop explicitly after SkipWithError.
      return;
    }
    auto module = std::make_unique<Module>();
    state.ResumeTiming();

    // Both sides run back to back in each pass and are timed separately here. The benchmark's own
    // time covers the two together, so the counters hold the figures to compare.
    const auto t0 = Clock::now();
    module->signIn();
    const auto t1 = Clock::now();
    BareClient bare;
    const int n = bare.connectAndSync();
    const auto t2 = Clock::now();

    state.PauseTiming();
    bare.close();
    module.reset();
    if (n != 1000) state.SkipWithError("the bare client did not get 1,000 messages");
    state.ResumeTiming();
    moduleTime += t1 - t0;
    bareTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double moduleMs = std::chrono::duration<double, std::milli>(moduleTime).count() / n;
  const double bareMs = std::chrono::duration<double, std::milli>(bareTime).count() / n;
  state.counters["module_ms"] = moduleMs;
  state.counters["bare_asio_ms"] = bareMs;
  // Above 1 means the module is slower: 30 ms against 20 ms gives 1.5.
  state.counters["ratio"] = moduleMs / bareMs;
}
BENCHMARK(BM_ConnectToSynced)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SendMsgRoundTrip(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  if (!db::openDatabase(dataRoot.path + "send/data.db")) {
    state.SkipWithError("no database");
    return;
  }
  Module module;
  module.signIn();
  BareClient bare;
  // Needed before sendOnce, which enciphers with the key computed here; the message count is not
  // used.
  bare.connectAndSync();

  // An x is one byte in UTF-8 and one UTF-16 unit, so both sides send the same text of the same
  // length.
  const std::string text(size, 'x');
  MessageEntity message;
  message.session = TSessionType(kSessionP2p, 1002);
  message.setBody(makeTextBody(std::u16string(size, u'x')));
  Clock::duration moduleTime{}, bareTime{};
  uint64_t clientId = 0;
  for (auto _ : state) {
    ++clientId;
    const auto t0 = Clock::now();
    module.im->sendMsg(clientId, message);
    // Ids start at 1 and go up by one, and the ack count starts at zero with this module, so after
    // the fifth send this waits for a total of five.
    module.services.acks.waitFor(clientId);
    const auto t1 = Clock::now();
    // The shift binds before the or, so id 1 becomes 1073741825. This keeps the bare client's ids
    // apart from the module's, which stay far below that bit.
    bare.sendOnce(1u << 30 | clientId, text);
    const auto t2 = Clock::now();
    moduleTime += t1 - t0;
    bareTime += t2 - t1;
  }
  bare.close();
  const double moduleS = std::chrono::duration<double>(moduleTime).count();
  const double bareS = std::chrono::duration<double>(bareTime).count();
  const double n = static_cast<double>(state.iterations());
  state.counters["module_per_s"] = n / moduleS;
  state.counters["raw_tcp_per_s"] = n / bareS;
  // The module's rate over the bare rate, so here below 1 means the module is slower, the reverse
  // of BM_ConnectToSynced. With 300 sends in 0.6 s against 0.3 s, the rates are 500 and 1,000 and
  // the ratio is 0.5.
  state.counters["ratio"] = bareS / moduleS;
}
BENCHMARK(BM_SendMsgRoundTrip)->Arg(64)->Arg(4096)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
