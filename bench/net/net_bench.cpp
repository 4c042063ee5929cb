// Long-link figures, each beside a baseline from the same run:
// - cutting a received stream into packets, beside a memcpy of the same bytes;
// - one echo task through the kit over loopback, from startTask until the
//   answer reaches the client's callback thread, beside a raw TCP ping-pong
//   to the same echo server doing the same framing, from the body until the
//   reading thread holds the answer's body: the body is packed into a frame,
//   written, and the answer read as its header and then the rest and unpacked
//   (the ratio is the kit's overhead: its thread hand-offs);
// - the time from a dropped link to the next login (two round trips started
//   from the callbacks, as the client's key exchange and login are), when
//   the drop comes right after a burst of pushes the client is slow to take,
//   beside the same after a drop on a quiet link; both include the first
//   reconnect delay of the back-off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

#include "net/kit/kit.h"
#include "net/longlink_packer.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> makeStream(size_t packets, size_t bodySize) {
  std::vector<uint8_t> stream;
  const kit::AutoBuffer body(std::string(bodySize, 'b'));
  for (size_t i = 0; i < packets; ++i) {
    kit::AutoBuffer one;
    net::PackLongLinkPacket(2100, static_cast<uint32_t>(i + 1), body, one);
    stream.insert(stream.end(), one.ptr(), one.ptr() + one.length());
  }
  return stream;
}

void BM_Unpack(benchmark::State& state) {
  net::setExpectedLongLinkVersion(1);
  const size_t packets = 1000;
  const auto stream = makeStream(packets, static_cast<size_t>(state.range(0)));
  net::LongLinkPacker packer;
  kit::AutoBuffer body, ext;
  for (auto _ : state) {
    size_t offset = 0;
    while (offset < stream.size()) {
      uint32_t cmd = 0, seq = 0;
      size_t len = 0;
      if (packer.unpack(stream.data() + offset, stream.size() - offset, cmd, seq, len, body, ext) != 0) break;
      offset += len;
    }
    benchmark::DoNotOptimize(body.ptr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Unpack)->Arg(64)->Arg(1024)->Arg(16 * 1024);

void BM_MemcpyBaseline(benchmark::State& state) {
  const size_t packets = 1000;
  const auto stream = makeStream(packets, static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> copy(stream.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyBaseline)->Arg(64)->Arg(1024)->Arg(16 * 1024);

// Echoes every packet back as it came and, on demand, ends its newest link
// with a burst of pushes. One thread per link; its clients must close their
// links before it is destroyed.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        auto link = std::make_shared<Link>(io_);
        boost::system::error_code ec;
        acceptor_.accept(link->socket, ec);
        if (ec || stopping_) return;
        link->socket.set_option(tcp::no_delay(true));
        {
          std::lock_guard lock(mutex_);
          newest_ = link;
        }
        readers_.emplace_back([link] { link->echo(); });
      }
    });
  }
  ~EchoServer() {
    stopping_ = true;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint());
    thread_.join();
    for (std::thread& r : readers_) r.join();  // each ends when its client closes or the link was dropped
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Writes the pushes on the newest link and drops it; answers when it dropped.
  Clock::time_point burstAndDrop(size_t pushes, size_t size) {
    std::shared_ptr<Link> link;
    {
      std::lock_guard lock(mutex_);
      link = newest_;
    }
    std::vector<uint8_t> burst;
    kit::AutoBuffer body(std::string(size, 'm')), one;
    net::PackLongLinkPacket(2300, 0, body, one);
    for (size_t i = 0; i < pushes; ++i) burst.insert(burst.end(), one.ptr(), one.ptr() + one.length());
    std::lock_guard lock(link->writing);
    boost::system::error_code ec;
    asio::write(link->socket, asio::buffer(burst), ec);
    link->socket.shutdown(tcp::socket::shutdown_both, ec);
    return Clock::now();
  }

 private:
  struct Link {
    explicit Link(asio::io_context& io) : socket(io) {}
    void echo() {
      std::vector<uint8_t> packet;
      boost::system::error_code ec;
      for (;;) {
        packet.resize(net::kHeaderLength);
        if (asio::read(socket, asio::buffer(packet), ec) != net::kHeaderLength) return;
        const size_t total = size_t(packet[0]) << 24 | size_t(packet[1]) << 16 | size_t(packet[2]) << 8 | packet[3];
        packet.resize(total);
        const size_t rest = total - net::kHeaderLength;
        if (asio::read(socket, asio::buffer(packet.data() + net::kHeaderLength, rest), ec) != rest) return;
        std::lock_guard lock(writing);
        if (asio::write(socket, asio::buffer(packet), ec) != total) return;
      }
    }
    tcp::socket socket;
    std::mutex writing;
  };

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::shared_ptr<Link> newest_;
  std::vector<std::thread> readers_;  // written by the accepting thread only
  std::thread thread_;
};

class EchoTransport : public kit::TransportCallback {
 public:
  explicit EchoTransport(size_t size) : payload_(size, 'p') {}
  bool isAuthed() override { return true; }
  void trafficData(int64_t, int64_t) override {}
  std::vector<std::string> resolveHost(const std::string&) override { return {}; }
  void onPush(uint64_t, uint32_t, uint32_t, const kit::AutoBuffer&, const kit::AutoBuffer&) override {}
  bool encodeRequest(uint32_t, void*, kit::AutoBuffer& body, kit::AutoBuffer&, int&, int) override {
    body.write(payload_.data(), payload_.size());
    return true;
  }
  int decodeResponse(uint32_t, void*, const kit::AutoBuffer&, const kit::AutoBuffer&, int&, int) override { return 0; }
  int onTaskFinished(uint32_t taskid, void*, int, int) override {
    const auto at = Clock::now();
    signal([&] {
      finished_ = taskid;
      finishedAt_ = at;
    });
    return 0;
  }
  void reportConnectStatus(int status) override {
    signal([&] { connected_ = status == kit::kLinkConnected; });
  }
  void waitConnected() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return connected_; });
  }
  // When the answer reached the callback thread.
  Clock::time_point waitFinished(uint32_t taskid) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_ == taskid; });
    return finishedAt_;
  }

 private:
  template <class F>
  void signal(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  std::string payload_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t finished_ = 0;
  Clock::time_point finishedAt_;
  bool connected_ = false;
};

void BM_EchoRoundTrip(benchmark::State& state) {
  net::setExpectedLongLinkVersion(1);
  const size_t size = static_cast<size_t>(state.range(0));
  EchoServer server;
  net::LongLinkPacker packer;
  EchoTransport transport(size);
  kit::NetworkKit kit(packer);
  kit.setCallbacks(&transport, nullptr);
  kit.onCreate();
  kit.setLongLinkAddress("127.0.0.1", {server.port()});
  kit.makesureLongLinkConnected();
  transport.waitConnected();

  asio::io_context io;
  tcp::socket raw(io);
  raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  raw.set_option(tcp::no_delay(true));
  const std::string payload(size, 'p');
  // Kept across reads, as the kit keeps its read buffer.
  const std::unique_ptr<uint8_t[]> back(new uint8_t[net::kHeaderLength + size]);

  Clock::duration kitTime{}, rawTime{};
  uint32_t taskid = 0;
  for (auto _ : state) {
    kit::Task task;
    task.taskid = ++taskid;
    task.cmdid = 2100;
    const auto t0 = Clock::now();
    kit.startTask(task);
    const auto answered = transport.waitFinished(taskid);
    const auto t1 = Clock::now();
    {
      kit::AutoBuffer body, packet, answer, extend;
      body.write(payload.data(), payload.size());
      packer.pack(2100, 1, body, extend, packet);
      asio::write(raw, asio::buffer(packet.ptr(), packet.length()));
      asio::read(raw, asio::buffer(back.get(), net::kHeaderLength));
      const size_t total = size_t(back[0]) << 24 | size_t(back[1]) << 16 | size_t(back[2]) << 8 | back[3];
      if (total != net::kHeaderLength + size) state.SkipWithError("bad echo");
      asio::read(raw, asio::buffer(back.get() + net::kHeaderLength, total - net::kHeaderLength));
      uint32_t cmd = 0, seq = 0;
      size_t len = 0;
      if (packer.unpack(back.get(), total, cmd, seq, len, answer, extend) != 0) state.SkipWithError("bad echo");
      benchmark::DoNotOptimize(answer.ptr());
    }
    const auto t2 = Clock::now();
    kitTime += answered - t0;
    rawTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double kitUs = std::chrono::duration<double, std::micro>(kitTime).count() / n;
  const double rawUs = std::chrono::duration<double, std::micro>(rawTime).count() / n;
  state.counters["kit_us"] = kitUs;
  state.counters["raw_tcp_us"] = rawUs;
  state.counters["ratio"] = kitUs / rawUs;
}
BENCHMARK(BM_EchoRoundTrip)->Arg(64)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// Logs in on every new link from the callbacks and takes each push slowly.
class LoginTransport : public kit::TransportCallback {
 public:
  static constexpr auto kPushCost = std::chrono::microseconds(100);
  void setKit(kit::NetworkKit* kit) { kit_ = kit; }
  bool isAuthed() override { return true; }
  void trafficData(int64_t, int64_t) override {}
  std::vector<std::string> resolveHost(const std::string&) override { return {}; }
  void onPush(uint64_t, uint32_t, uint32_t, const kit::AutoBuffer&, const kit::AutoBuffer&) override {
    const auto until = Clock::now() + kPushCost;
    while (Clock::now() < until) {
    }
    signal([&] { ++pushes_; });
  }
  bool encodeRequest(uint32_t, void*, kit::AutoBuffer& body, kit::AutoBuffer&, int&, int) override {
    body.write("login", 5);
    return true;
  }
  int decodeResponse(uint32_t, void*, const kit::AutoBuffer&, const kit::AutoBuffer&, int&, int) override { return 0; }
  int onTaskFinished(uint32_t taskid, void*, int, int) override {
    if (taskid % 2) {  // the key exchange is done: the login follows
      start(taskid + 1);
      return 0;
    }
    const auto at = Clock::now();
    signal([&] {
      ++logins_;
      loginAt_ = at;
    });
    return 0;
  }
  void reportConnectStatus(int status) override {
    if (status == kit::kLinkConnected) start(nextTask_ += 2);
  }
  // Waits for login number `n` and answers when it came.
  Clock::time_point waitLogin(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return logins_ >= n; });
    return loginAt_;
  }
  void waitPushes(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pushes_ >= n; });
  }

 private:
  void start(uint32_t id) {
    kit::Task task;
    task.taskid = id;
    task.cmdid = 2100;
    kit_->startTask(task);
  }
  template <class F>
  void signal(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  kit::NetworkKit* kit_ = nullptr;
  uint32_t nextTask_ = 1;  // odd ids exchange keys, even ones log in
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t pushes_ = 0;
  int logins_ = 0;
  Clock::time_point loginAt_;
};

void BM_LoginAfterADrop(benchmark::State& state) {
  net::setExpectedLongLinkVersion(1);
  const size_t burst = static_cast<size_t>(state.range(0));
  constexpr size_t kPushSize = 200;
  EchoServer server;
  net::LongLinkPacker packer;
  LoginTransport transport;
  const kit::Timings timings;
  kit::NetworkKit kit(packer, timings);
  transport.setKit(&kit);
  kit.setCallbacks(&transport, nullptr);
  kit.onCreate();
  kit.setLongLinkAddress("127.0.0.1", {server.port()});
  kit.makesureLongLinkConnected();
  int logins = 1;
  transport.waitLogin(logins);
  size_t pushes = 0;
  Clock::duration quiet{}, busy{};
  for (auto _ : state) {
    Clock::time_point dropped = server.burstAndDrop(0, kPushSize);
    quiet += transport.waitLogin(++logins) - dropped;
    dropped = server.burstAndDrop(burst, kPushSize);
    busy += transport.waitLogin(++logins) - dropped;
    transport.waitPushes(pushes += burst);  // the next round starts without a backlog
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["quiet_ms"] = std::chrono::duration<double, std::milli>(quiet).count() / n;
  state.counters["burst_ms"] = std::chrono::duration<double, std::milli>(busy).count() / n;
  state.counters["backoff_ms"] = static_cast<double>(timings.firstReconnectDelay.count());
  state.counters["burst_backlog_ms"] =
      std::chrono::duration<double, std::milli>(LoginTransport::kPushCost * burst).count();
}
BENCHMARK(BM_LoginAfterADrop)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
