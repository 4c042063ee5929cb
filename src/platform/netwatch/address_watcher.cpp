/*
 * Runs a thread that sleeps on two descriptors: a netlink socket reporting IPv4 and IPv6 address
 * changes, and an eventfd that tells it to stop. The constructor starts the thread only when both
 * exist. The callback runs on that thread, so what it touches must allow for that.
 */
#include "platform/netwatch/address_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "log/log.h"

namespace platform {

AddressWatcher::AddressWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (netlink_ >= 0) {
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(netlink_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(netlink_);
      netlink_ = -1;
    }
  }
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (netlink_ < 0 || stop_ < 0) {
    QLOG_ERROR("address-change watcher not started: %_", std::strerror(errno));
    if (netlink_ >= 0) close(netlink_);
    netlink_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

AddressWatcher::~AddressWatcher() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    // Waits for a running callback and comes before the closes, so run() never polls a closed
    // descriptor. The callback must not destroy the watcher, as the thread would then join itself.
    thread_.join();
  }
  if (netlink_ >= 0) close(netlink_);
  if (stop_ >= 0) close(stop_);
}

void AddressWatcher::run() {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{netlink_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      QLOG_ERROR("address-change watcher: poll failed: %_", std::strerror(errno));
      return;
    }
    // Tested before the socket, so changes still queued at shutdown are dropped.
    if (fds[1].revents) return;
    bool changed = false;
    for (;;) {
      // The socket is non-blocking, so this reads until nothing is left, and a burst of messages
      // leads to one callback.
      const ssize_t n = recv(netlink_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == ENOBUFS) changed = true;  // events were lost: one of them may have been ours
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(left));
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
      }
    }
    if (changed && onChange_) {
      QLOG_INFO("network change!");
      onChange_();
    }
  }
}

}  // namespace platform
