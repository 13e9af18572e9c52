/*
 * Opens real listening sockets on five local addresses and checks whom loopback_listener_owner
 * names for each port. listen_on binds the socket and hands back the port the kernel chose. The
 * test then asks about that port on behalf of itself, its parent and a sleeping child, closes the
 * socket and asks once more. The sleeper has to stay alive through the loop, because its id is the
 * one asked about, so it is ended last.
 */
#include "platform/listener_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace captions {
namespace {

// A listening TCP socket on `address` (IPv4 or IPv6 text) and `port` (0: any
// free one); `port` receives the port it got, 0 on failure.
UniqueFd listen_on(const char* address, int* port) {
  // Large enough for either address family, so one bind and one getsockname call serve both.
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool ipv6 = std::strchr(address, ':') != nullptr;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(*port));
    ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(*port));
    ::inet_pton(AF_INET, address, &in4->sin_addr);
    length = sizeof *in4;
  }
  UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  *port = 0;
  // An empty descriptor stops the chain before bind. With port 0 the kernel picks the port during
  // bind, so getsockname has to come afterwards to learn it.
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd.get(), 4) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return UniqueFd();
  }
  *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

TEST(LoopbackListenerOwner, TellsWhoseListenerAConnectionTo127001Reaches) {
  // A process outside this one's tree of descendants.
  SpawnRequest sleeper;
  sleeper.argv = {"/bin/sleep", "60"};
  const pid_t stranger = spawn_process(sleeper);
  ASSERT_GT(stranger, 0);

  struct Case {
    const char* address;
    bool reachable;
  } cases[] = {
      {"127.0.0.1", true}, {"0.0.0.0", true}, {"::", true}, {"127.0.0.2", false}, {"::1", false},
  };
  for (const Case& c : cases) {
    int port = 0;
    UniqueFd listener = listen_on(c.address, &port);
    if (!listener) {
      if (std::strchr(c.address, ':') != nullptr) continue;  // no IPv6 here
      FAIL() << c.address;
    }
    const ListenerOwner held_here = c.reachable ? ListenerOwner::kProcessTree : ListenerOwner::kNobody;
    const ListenerOwner held_elsewhere = c.reachable ? ListenerOwner::kOther : ListenerOwner::kNobody;
    EXPECT_EQ(loopback_listener_owner(port, ::getpid()), held_here) << c.address;
    // This process is a descendant of its parent.
    EXPECT_EQ(loopback_listener_owner(port, ::getppid()), held_here) << c.address;
    // The sleeper is a child of this process, so the tree that starts at it does not contain the
    // socket's holder.
    EXPECT_EQ(loopback_listener_owner(port, stranger), held_elsewhere) << c.address;
    listener.reset();
    EXPECT_EQ(loopback_listener_owner(port, ::getpid()), ListenerOwner::kNobody) << c.address;
  }
  terminate_and_reap(stranger, 1000, 10);
}

}  // namespace
}  // namespace captions
