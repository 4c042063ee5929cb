#pragma once
// Tells when the host's IP addresses change: an rtnetlink socket subscribed to
// IPv4 and IPv6 address events, read on a thread of its own. The thread
// stops through an eventfd and is joined, never killed.
#include <functional>
#include <thread>

namespace platform {

class AddressWatcher {
 public:
  // `onChange` runs on the watcher's thread after every batch of address
  // events. `ok()` is false when the socket could not be opened (logged).
  explicit AddressWatcher(std::function<void()> onChange);
  ~AddressWatcher();
  AddressWatcher(const AddressWatcher&) = delete;
  AddressWatcher& operator=(const AddressWatcher&) = delete;

  [[nodiscard]] bool ok() const { return netlink_ >= 0; }

 private:
  void run();

  std::function<void()> onChange_;
  int netlink_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace platform
