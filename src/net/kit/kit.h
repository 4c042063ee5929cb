#pragma once
// The network kit: one persistent TCP connection (the long link) to the
// message server, its heartbeats, reconnection, the queue of request tasks
// and their time-outs.
//
// Threads:
// - The kit's I/O thread owns the socket and every timer. The packer hooks
//   run there and must not block. So do a request's encoding (just before
//   its frame is sent, so it uses the state of the link it goes out on) and
//   an answer's decoding. A task started while the link is up and idle is
//   encoded and written by the starting thread itself, under the lock the
//   I/O thread holds while it works, so the link cannot change meanwhile: a
//   round trip then crosses threads only to deliver the answer.
// - The kit's callback thread runs the other client callbacks of
//   TransportCallback (pushes, end reports with the answer's delivery,
//   connection reports) one at a time in the order the events happened, so
//   slow client work never delays a heartbeat or the reading of the link.
//   One exception: once a link drops, its pushes still waiting yield to every
//   other callback (which keep their own order), so a new link's login does
//   not wait behind the backlog of the old one; those pushes still come
//   before the new link's pushes.
//   Callbacks may call the kit again.
// - Name lookup, connecting, heartbeats and reconnecting never wait for the
//   callback thread.
// - The public operations may be called from any thread; they only post work
//   to the I/O thread, except startTask's sending at once. None may be called
//   while the caller holds a lock that a hook below takes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/kit/auto_buffer.h"
#include "net/kit/timings.h"

namespace kit {

inline constexpr int kChannelLongLink = 2;
inline constexpr uint32_t kHeartbeatTaskId = 0xFFFFFFFF;

// Numbers of the connection reports.
enum LongLinkStatus : int {
  kLinkUnknown = -1,
  kLinkIdle = 0,
  kLinkNetworkFailed = 1,  // the server's name could not be resolved
  kLinkConnectFailed = 2,  // no address of the server took the connection
  kLinkConnecting = 3,
  kLinkConnected = 4,
  kLinkLost = 5,  // an established link dropped (closed, failed, half-open or a bad stream)
};

// Kinds of a task's end.
enum TaskEnd : int {
  kTaskOk = 0,
  kTaskEncodeFailed = 1,  // EncodeRequest answered false
  kTaskTimeout = 2,       // no answer after every try
  kTaskLinkLost = 3,      // the link dropped on the last try
};

struct Task {
  uint32_t taskid = 0;
  uint32_t cmdid = 0;
  int channel_select = kChannelLongLink;
  std::string cgi;  // the URI naming the request; used in log lines
  bool send_only = false;
  bool need_authed = false;
  int retry_count = -1;    // below 0: the kit's Timings::taskRetries
  int total_timeout = -1;  // ms to wait for an answer per try; below 0: Timings::taskAnswerTimeout
  void* user_context = nullptr;
  std::vector<std::string> shortlink_host_list;  // not used by the long link
};

// The client's side of the transport. Threads as said on each operation.
class TransportCallback {
 public:
  virtual ~TransportCallback() = default;
  // Under the kit's lock (see above); must be quick and never block (a flag read). Asked before a
  // needs-auth task is sent, never before the client has heard of the
  // current connection's kLinkConnected.
  virtual bool isAuthed() = 0;
  // Callback thread. Bytes sent and received since the last report.
  virtual void trafficData(int64_t send, int64_t recv) = 0;
  // I/O thread, before each connection; must not block. Addresses to use for
  // a host; empty: the kit resolves it.
  virtual std::vector<std::string> resolveHost(const std::string& host) = 0;
  // Callback thread. A packet the server sent on its own (sequence 0). Never
  // after onDestroy for a packet of a link made before it.
  virtual void onPush(uint64_t channelId, uint32_t cmdid, uint32_t taskid, const AutoBuffer& body,
                      const AutoBuffer& extend) = 0;
  // Under the kit's lock (see above), when the task's frame is about to be
  // sent on the current link; must not block. Writes the request body; false
  // ends the task.
  virtual bool encodeRequest(uint32_t taskid, void* userContext, AutoBuffer& body, AutoBuffer& extend, int& errcode,
                             int channel) = 0;
  // I/O thread; must not block. Reads the answer to a task and keeps what it
  // read for onTaskFinished, which follows with kTaskOk.
  virtual int decodeResponse(uint32_t taskid, void* userContext, const AutoBuffer& body, const AutoBuffer& extend,
                             int& errcode, int channel) = 0;
  // Callback thread. Exactly once per started task, unless clearTasks or
  // onDestroy dropped it first; for an answered task (kTaskOk after
  // decodeResponse) this is where the client acts on the answer.
  virtual int onTaskFinished(uint32_t taskid, void* userContext, int errtype, int errcode) = 0;
  // Callback thread. The long link's status (LongLinkStatus).
  virtual void reportConnectStatus(int longlinkStatus) = 0;
};

struct ProxyInfo {
  std::string host;
  uint16_t port = 0;
};
struct AccountInfo {
  int64_t uin = 0;
  std::string username;
  bool isLogoned = false;
};
struct DeviceInfo {
  std::string devicename;
  std::string devicetype;
};

// The client's answers about itself. Called on the I/O thread when the kit
// is created (the kit logs them) and before each connection (the proxy);
// must not block.
class AppCallback {
 public:
  virtual ~AppCallback() = default;
  virtual bool getProxyInfo(const std::string& host, ProxyInfo& proxy) = 0;
  virtual std::string getAppFilePath() = 0;
  virtual AccountInfo getAccountInfo() = 0;
  virtual uint32_t getClientVersion() = 0;
  virtual DeviceInfo getDeviceDescription() = 0;
};

// The client's framing of the long link. Every hook runs under the kit's lock
// (on the I/O thread, or pack on a thread starting a task), keeps no state of
// its own and must not block.
class LongLinkPacker {
 public:
  virtual ~LongLinkPacker() = default;
  // Appends one packet (header and body) to `out`.
  virtual void pack(uint32_t cmdid, uint32_t seq, const AutoBuffer& body, const AutoBuffer& extend,
                    AutoBuffer& out) = 0;
  enum Unpack : int { kOk = 0, kBadStream = -1, kIncomplete = -2 };
  // Cuts one packet off the front of `data`. On kOk, `packageLen` bytes are
  // taken off the front and `body` holds the body; on kIncomplete the kit
  // waits for more bytes; on kBadStream the link is dropped.
  virtual int unpack(const uint8_t* data, size_t length, uint32_t& cmdid, uint32_t& seq, size_t& packageLen,
                     AutoBuffer& body, AutoBuffer& extend) = 0;
  virtual uint32_t heartbeatCmdId() = 0;
  virtual uint32_t heartbeatIntervalMs() = 0;
  // Fills the body of a heartbeat that is about to go out.
  virtual void heartbeatRequestBody(AutoBuffer& body, AutoBuffer& extend) = 0;
  virtual bool isHeartbeatAnswer(uint32_t taskid, uint32_t cmdid, uint32_t seq, const AutoBuffer& body,
                                 const AutoBuffer& extend) = 0;
  virtual void heartbeatAnswer(const AutoBuffer& body, const AutoBuffer& extend) = 0;
  // `taskid` is the received sequence widened (0 for a push).
  virtual bool isPush(uint32_t cmdid, uint32_t taskid, const AutoBuffer& body, const AutoBuffer& extend) = 0;
};

class NetworkKit {
 public:
  // The callbacks and the packer must outlive the kit.
  NetworkKit(LongLinkPacker& packer, Timings timings = {});
  // Waits for the callback running now, if any, and the reports already
  // posted; pushes still queued are dropped, not delivered.
  ~NetworkKit();
  NetworkKit(const NetworkKit&) = delete;
  NetworkKit& operator=(const NetworkKit&) = delete;

  // Once, before onCreate.
  void setCallbacks(TransportCallback* transport, AppCallback* app);

  // Events.
  // Starts the kit's threads. Once.
  void onCreate();
  // Closes the link, drops every task without end reports and every push not
  // yet delivered, and stops reconnecting until the next
  // makesureLongLinkConnected.
  void onDestroy();
  // Coming to the foreground retries a missing link at once.
  void onForeground(bool foreground);
  // The network changed: the link is dropped and made anew at once.
  void onNetworkChange();
  // The client cannot go on with the link (an answer it cannot read): the
  // link is dropped and made anew after the reconnect back-off.
  void dropLongLink();

  // The long-link server: the host and its ports (the first is used; later
  // ones are tried when it fails). The debug address, when not empty, replaces
  // the host. Takes effect at the next connection.
  void setLongLinkAddress(const std::string& host, const std::vector<uint16_t>& ports,
                          const std::string& debugIp = {});
  // Connects now unless connected or connecting; from then on the kit keeps
  // the link up, reconnecting with back-off.
  void makesureLongLinkConnected();
  // Queues a task. On an up and idle link its frame is made and written on
  // this thread at once; its end report always comes on the callback thread.
  // The task id must be new, not 0 and not kHeartbeatTaskId.
  void startTask(const Task& task);
  // Drops every queued and running task; dropped tasks get no end report.
  void clearTasks();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kit
