// The floor of a request that wakes a number of sleeping threads in turn: a 64-byte token passed round
// a ring of processes (the caller is one), each sleeping in recv on a SOCK_SEQPACKET socket until its
// neighbour sends. The time of one round is what that many sleeping hand-offs cost on this machine,
// with nothing computed between them.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace hop_chain {

constexpr std::size_t kTokenSize = 64;

// Makes a ring of `hops` processes and calls `run(pass)`, where `pass()` sends the token round once
// (false when that failed). False, without calling `run`, when the ring could not be made.
inline bool WithRing(std::size_t hops, const std::function<void(const std::function<bool()>& pass)>& run) {
  // links[i] carries the token from process i to process i + 1 (mod hops): [0] sends, [1] receives.
  std::vector<std::array<int, 2>> links(hops);
  for (auto& link : links) {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link.data()) != 0) return false;
  }
  std::vector<pid_t> children;
  for (std::size_t stage = 1; stage < hops; ++stage) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int from = links[stage - 1][1], to = links[stage][0];
      char buffer[kTokenSize];
      for (;;) {
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0 || ::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got ||
            buffer[0] == 0)
          ::_exit(0);
      }
    }
    if (child < 0) break;
    children.push_back(child);
  }
  if (children.size() + 1 != hops) {
    // A ring with a gap would never bring the token back: the stages made end with their sockets.
    for (auto& link : links) {
      ::close(link[0]);
      ::close(link[1]);
    }
    for (const pid_t child : children)
      ::waitpid(child, nullptr, 0);
    return false;
  }
  const int to = links[0][0], from = links[hops - 1][1];
  char out[kTokenSize], in[kTokenSize];
  std::memset(out, 0x5A, sizeof out);
  run([&] {
    return ::send(to, out, sizeof out, MSG_NOSIGNAL) == static_cast<ssize_t>(kTokenSize) &&
           ::recv(from, in, sizeof in, 0) == static_cast<ssize_t>(kTokenSize);
  });
  out[0] = 0;  // the stop token: each stage passes it on and ends
  if (::send(to, out, sizeof out, MSG_NOSIGNAL) == static_cast<ssize_t>(kTokenSize))
    ::recv(from, in, sizeof in, 0);
  for (const pid_t child : children)
    ::waitpid(child, nullptr, 0);
  for (auto& link : links) {
    ::close(link[0]);
    ::close(link[1]);
  }
  return true;
}

}  // namespace hop_chain
