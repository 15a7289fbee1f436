// Only this user's programs may talk to the debug port. A loopback peer's socket is listed by the kernel in
// /proc/net/tcp (or tcp6, for a dual-stack client) with its owner's uid; the connection is looked up there by
// its two endpoints, seen from the peer's side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "diag/debug_port/request_slot.h"

namespace {

// An IPv4 endpoint as the kernel prints it: the address word in host order, then the port, both hexadecimal.
void endpoint_text(const sockaddr_in& a, char* out, size_t size, bool v6_mapped) {
  const uint32_t word = a.sin_addr.s_addr;  // network order read as a host-order word, as the kernel prints it
  if (v6_mapped) {
    std::snprintf(out, size, "0000000000000000FFFF0000%08X:%04X", word, ntohs(a.sin_port));
  } else {
    std::snprintf(out, size, "%08X:%04X", word, ntohs(a.sin_port));
  }
}

// The uid of the socket whose local endpoint is `local` and remote endpoint `remote`, or -1.
long find_owner(const char* table, const char* local, const char* remote) {
  std::FILE* f = std::fopen(table, "re");
  if (f == nullptr) return -1;
  char row[512];
  long uid = -1;
  if (std::fgets(row, sizeof row, f) != nullptr) {  // header
    while (uid < 0 && std::fgets(row, sizeof row, f) != nullptr) {
      char l[64];
      char r[64];
      unsigned state = 0;
      char queues[64];
      char timer[64];
      unsigned long retransmits = 0;
      long owner = -1;
      if (std::sscanf(row, " %*[^:]: %63s %63s %x %63s %63s %lx %ld", l, r, &state, queues, timer, &retransmits,
                      &owner) != 7) {
        continue;
      }
      if (strcasecmp(l, local) == 0 && strcasecmp(r, remote) == 0) uid = owner;
    }
  }
  std::fclose(f);
  return uid;
}

}  // namespace

bool dbg_peer_is_own_user(int socket) {
  sockaddr_in peer{};
  sockaddr_in self{};
  socklen_t peer_size = sizeof peer;
  socklen_t self_size = sizeof self;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || peer.sin_family != AF_INET) {
    return false;
  }
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&self), &self_size) != 0) return false;
  char local[64];
  char remote[64];
  endpoint_text(peer, local, sizeof local, false);
  endpoint_text(self, remote, sizeof remote, false);
  long owner = find_owner("/proc/net/tcp", local, remote);
  if (owner < 0) {
    endpoint_text(peer, local, sizeof local, true);
    endpoint_text(self, remote, sizeof remote, true);
    owner = find_owner("/proc/net/tcp6", local, remote);
  }
  return owner >= 0 && static_cast<uid_t>(owner) == ::getuid();
}
