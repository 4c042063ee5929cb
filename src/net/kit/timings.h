#pragma once
// Every time and retry number of the kit's own choosing, in one place. The
// heartbeat interval is not here: the packer hooks give it.
#include <chrono>

namespace kit {

using Millis = std::chrono::milliseconds;

struct Timings {
  // Reconnect back-off: the first retry after a failure or a lost link comes
  // after `firstReconnectDelay`; each further failure makes the delay half as
  // long again, up to `maxReconnectDelay`. The slow growth keeps a server that
  // restarts within a few seconds reachable again within two.
  Millis firstReconnectDelay{500};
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
};

}  // namespace kit
