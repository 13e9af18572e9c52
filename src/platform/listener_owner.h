#pragma once

#include <sys/types.h>

namespace captions {

// Who accepts the TCP connections made to 127.0.0.1 on a port.
enum class ListenerOwner {
  kNobody,       // nothing listens there
  kProcessTree,  // only listening sockets that `root` or one of its descendants holds
  kOther,        // a listening socket held by some other process
  kUnknown,      // this system cannot tell
};

// Looks at every listening socket that a connection to 127.0.0.1:port can
// reach (bound to 127.0.0.1 or to any address, IPv4 or IPv6) and at the
// descriptors of `root` and its descendants.
ListenerOwner loopback_listener_owner(int port, pid_t root);

}  // namespace captions
