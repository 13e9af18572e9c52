#ifdef __linux__

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/listener_owner.h"

namespace captions {
namespace {

constexpr const char* kListenState = "0A";

// The words of an address as /proc/net/tcp{,6} prints them: each 32-bit
// word of the address in memory, in hex, in this machine's byte order.
using AddressWords = std::vector<std::uint32_t>;

std::optional<AddressWords> parse_address_words(const std::string& hex) {
  // Eight hex digits make one word, so an IPv4 address gives one word and an IPv6 address, 32
  // digits long, gives four.
  if (hex.empty() || hex.size() % 8 != 0) return std::nullopt;
  AddressWords words;
  for (size_t at = 0; at < hex.size(); at += 8) {
    char* end = nullptr;
    const std::string word = hex.substr(at, 8);
    const unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (end != word.c_str() + word.size()) return std::nullopt;
    words.push_back(static_cast<std::uint32_t>(value));
  }
  return words;
}

AddressWords words_of(const in6_addr& address) {
  std::array<std::uint32_t, 4> words{};
  static_assert(sizeof words == sizeof address);
  // The bytes are copied unswapped, so each word has the value the kernel's table prints for it.
  std::copy_n(reinterpret_cast<const unsigned char*>(&address), sizeof address,
              reinterpret_cast<unsigned char*>(words.data()));
  return {words.begin(), words.end()};
}

AddressWords ipv6_words(const char* text) {
  in6_addr address{};
  ::inet_pton(AF_INET6, text, &address);
  return words_of(address);
}

// Local addresses whose listeners a connection to 127.0.0.1 can reach.
bool reaches_loopback(const AddressWords& address) {
  static const std::vector<AddressWords> reachable = {
      {htonl(INADDR_LOOPBACK)}, {htonl(INADDR_ANY)},   ipv6_words("::"),
      ipv6_words("::ffff:127.0.0.1"), ipv6_words("::ffff:0.0.0.0"),
  };
  return std::find(reachable.begin(), reachable.end(), address) != reachable.end();
}

// Inodes of the listening sockets in one /proc/net table that a connection
// to 127.0.0.1:port reaches; nothing when the table cannot be read.
std::optional<std::set<unsigned long>> listeners_in(const char* table, int port) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  std::set<unsigned long> inodes;
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    const size_t colon = local.find(':');
    if (state != kListenState || colon == std::string::npos) continue;
    // The port follows the colon in hex: 1F90 stands for 8080.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    const std::optional<AddressWords> address = parse_address_words(local.substr(0, colon));
    if (address && reaches_loopback(*address)) inodes.insert(inode);
  }
  return inodes;
}

std::vector<pid_t> process_and_descendants(pid_t root) {
  std::vector<pid_t> tree = {root};
  // Breadth-first: children are appended while the walk goes on, so it uses an index, because
  // push_back may move the elements. The size limit is tested between processes, not for each
  // child.
  for (size_t next = 0; next < tree.size() && tree.size() < 4096; ++next) {
    const std::string tasks = "/proc/" + std::to_string(tree[next]) + "/task";
    DIR* listing = ::opendir(tasks.c_str());
    if (listing == nullptr) continue;
    while (const dirent* task = ::readdir(listing)) {
      if (task->d_name[0] == '.') continue;
      // The kernel lists children under the thread that forked them, so the file of each thread is
      // read.
      std::ifstream children(tasks + "/" + task->d_name + "/children");
      for (pid_t child = 0; children >> child;) tree.push_back(child);
    }
    ::closedir(listing);
  }
  return tree;
}

// Inodes of the sockets that process `pid` has open.
void add_socket_inodes(pid_t pid, std::set<unsigned long>& inodes) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = ::opendir(fds.c_str());
  // A process that has ended, or whose descriptors may not be read, adds nothing.
  if (listing == nullptr) return;
  while (const dirent* fd = ::readdir(listing)) {
    if (fd->d_name[0] == '.') continue;
    char target[64];
    // readlink writes no terminating NUL, so one byte is kept free for it.
    const ssize_t length = ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  ::closedir(listing);
}

}  // namespace

ListenerOwner loopback_listener_owner(int port, pid_t root) {
  std::optional<std::set<unsigned long>> listeners = listeners_in("/proc/net/tcp", port);
  if (!listeners) return ListenerOwner::kUnknown;
  // A machine without IPv6 has no such table.
  if (const auto ipv6 = listeners_in("/proc/net/tcp6", port)) listeners->insert(ipv6->begin(), ipv6->end());
  if (listeners->empty()) return ListenerOwner::kNobody;
  std::set<unsigned long> held;
  for (const pid_t pid : process_and_descendants(root)) add_socket_inodes(pid, held);
  for (const unsigned long inode : *listeners) {
    // One listener outside the tree is enough for this answer. A socket that the tree shares with
    // an outside process still counts as the tree's.
    if (held.count(inode) == 0) return ListenerOwner::kOther;
  }
  return ListenerOwner::kProcessTree;
}

}  // namespace captions

#endif  // __linux__
