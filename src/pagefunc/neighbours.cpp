/*
 * Holds the one table of hooks, created empty on first use and shared by every caller.
 */
#include "pagefunc/neighbours.h"

namespace pagefunc {

Neighbours& neighbours() {
  static Neighbours hooks;
  return hooks;
}

}  // namespace pagefunc
