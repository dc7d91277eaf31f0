// src/platform/peer_owner.cpp
#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace skrivo::platform {
namespace {

// Both ends of a connection, as the kernel keys it: an IPv4-mapped IPv6
// address stands for the IPv4 one (the client's socket is an IPv4 socket).
struct AddressPair {
  // Shared by both ends; address_pair rejects a connection whose ends read as different families.
  int family = AF_INET;
  // For AF_INET only the first 4 bytes are filled and used.
  std::uint8_t peer_address[16] = {};
  std::uint8_t local_address[16] = {};
  std::uint16_t peer_port = 0;   // network order
  std::uint16_t local_port = 0;  // network order
};

// Copies one end's address and port (kept in network order) and sets its family; an IPv4-mapped
// IPv6 address yields its last 4 bytes and AF_INET, and any family other than IPv4 or IPv6 yields
// false.
bool read_end(const sockaddr_storage& address, std::uint8_t* bytes, std::uint16_t* port,
              int* family) {
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    std::memcpy(bytes, &v4->sin_addr, 4);
    *port = v4->sin_port;
    *family = AF_INET;
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    *port = v6->sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      std::memcpy(bytes, v6->sin6_addr.s6_addr + 12, 4);
      *family = AF_INET;
    } else {
      std::memcpy(bytes, v6->sin6_addr.s6_addr, 16);
      *family = AF_INET6;
    }
    return true;
  }
  return false;
}

std::optional<AddressPair> address_pair(int fd) {
  sockaddr_storage peer{};
  sockaddr_storage local{};
  socklen_t peer_length = sizeof peer;
  socklen_t local_length = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return std::nullopt;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return std::nullopt;
  }
  AddressPair pair;
  int local_family = 0;
  if (!read_end(peer, pair.peer_address, &pair.peer_port, &pair.family)) return std::nullopt;
  if (!read_end(local, pair.local_address, &pair.local_port, &local_family)) return std::nullopt;
  // On a dual-stack listener both ends of an IPv4 client read as mapped, so both come out AF_INET
  // and match.
  if (local_family != pair.family) return std::nullopt;
  return pair;
}

// Closes the descriptor on every path.
struct OwnedFd {
  // May hold a negative value when socket() failed; the destructor then closes nothing.
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// "0100007F:1F90": the address's 32-bit words as the machine holds them, in
// hexadecimal, then the port.
std::string proc_address(int family, const std::uint8_t* bytes, std::uint16_t port) {
  std::string out;
  char word[16];
  const int words = family == AF_INET ? 1 : 4;
  for (int i = 0; i < words; ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + 4 * i, 4);
    std::snprintf(word, sizeof word, "%08X", value);
    out += word;
  }
  std::snprintf(word, sizeof word, ":%04X", ntohs(port));
  out += word;
  return out;
}

}  // namespace

std::optional<uid_t> tcp_peer_owner_by_netlink(int fd) {
  const std::optional<AddressPair> pair = address_pair(fd);
  if (!pair) return std::nullopt;
  const OwnedFd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (diag.fd < 0) return std::nullopt;

  // An exact lookup (no dump): the client's socket has the peer address as
  // its source and ours as its destination.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(pair->family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Every bit set matches the socket in any TCP state.
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  // Source is the peer and destination is us, because the socket whose owner is wanted is the
  // client's.
  id.idiag_sport = pair->peer_port;
  id.idiag_dport = pair->local_port;
  std::memcpy(id.idiag_src, pair->peer_address, pair->family == AF_INET ? 4 : 16);
  std::memcpy(id.idiag_dst, pair->local_address, pair->family == AF_INET ? 4 : 16);
  // No cookie, so the kernel matches by addresses and ports alone.
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // Aligned so the NLMSG_ macros can read headers straight from the buffer.
  alignas(nlmsghdr) char reply[8192];
  ssize_t n = 0;
  do {
    n = ::recv(diag.fd, reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  int left = static_cast<int>(n);
  for (const auto* h = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    // NLMSG_ERROR (no such socket) and NLMSG_DONE both end the search with nothing.
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
    // A message too short to hold an inet_diag_msg is not read.
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (found->id.idiag_sport == pair->peer_port && found->id.idiag_dport == pair->local_port) {
      return static_cast<uid_t>(found->idiag_uid);
    }
  }
  return std::nullopt;
}

// Scans a /proc/net/tcp table line by line, splitting each on runs of spaces into its first eight
// fields; lines with fewer fields are skipped, and the header line never matches the hex
// addresses. The first line matching both addresses gives the owner, and an unparsable uid there
// ends the search with nothing rather than trying later lines.
std::optional<uid_t> owner_in_proc_table(std::string_view table, std::string_view local,
                                         std::string_view remote) {
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // A last line without a line feed is still examined.
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::string_view fields[8];
    std::size_t count = 0;
    while (count < 8) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = line.find(' ');
      fields[count++] = line.substr(0, stop);
      // The rest keeps its leading space, which the next find_first_not_of skips.
      line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
    }
    if (count < 8 || fields[1] != local || fields[2] != remote) continue;
    uid_t uid = 0;
    const auto [at, ec] =
        std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    // The uid must be the whole field; "1000x" or an overflowing value fails.
    if (ec != std::errc() || at != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> tcp_peer_owner_by_proc(int fd) {
  const std::optional<AddressPair> pair = address_pair(fd);
  if (!pair) return std::nullopt;
  // A mapped IPv4 connection has family AF_INET here, so it is looked up in the IPv4 table.
  const char* path = pair->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  // The tables are generated as they are read: no size limit applies.
  const std::optional<std::string> table = read_regular_file(path, std::size_t{1} << 30);
  if (!table) return std::nullopt;
  // The client's socket: the peer's address is its local one.
  return owner_in_proc_table(*table,
                             proc_address(pair->family, pair->peer_address, pair->peer_port),
                             proc_address(pair->family, pair->local_address, pair->local_port));
}

// Netlink is tried first; the /proc table is read only when netlink gives no answer, for example
// when its socket cannot be made or no entry matches.
std::optional<uid_t> tcp_peer_owner(int fd) {
  if (std::optional<uid_t> owner = tcp_peer_owner_by_netlink(fd)) return owner;
  return tcp_peer_owner_by_proc(fd);
}

}  // namespace skrivo::platform
