#pragma once
// Every time, retry number and bound of the kit's own choosing, in one place.
// The heartbeat interval is not here: the packer hooks give it.
#include <chrono>
#include <cstddef>

namespace kit {

using Millis = std::chrono::milliseconds;

struct Timings {
  // Reconnect back-off after a failure or a lost link: the first
  // `promptRetries` attempts come `firstReconnectDelay` apart, one step more
  // each time, but never more than `promptRetryDelayCap` apart, so a server
  // that restarts within about 15 s is reached again within 2 s of its
  // restart. Later delays grow by half each time, up to `maxReconnectDelay`.
  Millis firstReconnectDelay{500};
  Millis promptRetryDelayCap{2000};
  int promptRetries{10};
  Millis maxReconnectDelay{20000};
  // A connection attempt (resolution and TCP connect) that takes longer fails.
  Millis connectTimeout{10000};
  // A link on which nothing arrives this long after a heartbeat went out is
  // half-open: it is dropped and reconnected.
  Millis heartbeatAnswerTimeout{25000};
  // A task that gets no answer this long after it was sent is sent again
  // `taskRetries` times, then ended as a time-out. A task that was on a link
  // that dropped counts that as one try.
  Millis taskAnswerTimeout{15000};
  int taskRetries{1};
  // Bytes of received packets waiting for the client's callback thread. Past
  // this the kit stops reading the link (the server's sending then waits on
  // TCP) until half of it has been handled, so a flood of pushes cannot grow
  // the client's memory without limit. What links that dropped left waiting
  // counts only against twice this, so a new link can read its login while
  // the old backlog drains.
  size_t callbackBacklogBytes{size_t{64} << 20};
};

}  // namespace kit
