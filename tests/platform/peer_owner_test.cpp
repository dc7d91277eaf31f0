// tests/platform/peer_owner_test.cpp
//
// Finding the owner of a loopback connection's other end: both lookups on
// real connections over IPv4 and IPv6, and reading the /proc table.
#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace skrivo::platform {
namespace {

// A connected pair over loopback: `accepted` is the server's end.
struct LoopbackPair {
  // Each descriptor starts at -1 so the destructor can tell which steps opened something; a failed
  // step leaves every later descriptor at -1.
  int listener = -1;
  int client = -1;
  int accepted = -1;

  explicit LoopbackPair(int family) {
    // The zeroed address leaves the port at 0, so bind picks a free port, and getsockname below
    // writes the chosen port back into this same address for connect.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any failure returns early with client and accepted still -1, which the test reads as no
    // usable pair.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting to a listening loopback socket completes against the backlog of 4, so accept4
    // below returns without needing a second thread.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackPair() {
    // Closes only what was opened, in any mix of -1 and real descriptors left by a partial setup.
    for (const int fd : {listener, client, accepted}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST(TcpPeerOwner, FindsTheOwnerOfALoopbackClient) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    LoopbackPair pair(family);
    // IPv4 runs first and must succeed; only a missing IPv6 pair skips, and GTEST_SKIP ends the
    // whole test at that point.
    if (family == AF_INET6 && pair.accepted < 0) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_GE(pair.accepted, 0);
    // The same process owns both ends, so both lookups must name this process's effective user.
    EXPECT_EQ(tcp_peer_owner_by_proc(pair.accepted), ::geteuid());
    EXPECT_EQ(tcp_peer_owner(pair.accepted), ::geteuid());
    // The client's end finds the server's socket the same way.
    EXPECT_EQ(tcp_peer_owner(pair.client), ::geteuid());
    // Netlink socket diagnostics may be missing (no module); when present
    // they agree.
    if (const std::optional<uid_t> owner = tcp_peer_owner_by_netlink(pair.accepted)) {
      EXPECT_EQ(*owner, ::geteuid());
    }
  }
}

TEST(TcpPeerOwner, NothingForASocketWithoutAPeer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // A fresh socket has no peer and -1 is no descriptor; both give nullopt rather than an error.
  EXPECT_EQ(tcp_peer_owner(fd), std::nullopt);
  ::close(fd);
  EXPECT_EQ(tcp_peer_owner(-1), std::nullopt);
}

TEST(OwnerInProcTable, MatchesBothAddressesOfALine) {
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:2CCB 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1001 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:A2B4 0100007F:2CCB 01 00000000:00000000 00:00000000 00000000 65534        "
      "0 1002 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:2CCB 0100007F:A2B4 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 1003 1 0000000000000000 20 4 30 10 -1\n";
  // owner is nullopt where no line has exactly this local and remote pair.
  struct Case {
    const char* local;
    const char* remote;
    std::optional<uid_t> owner;
  };
  // Rows 1 and 2 hold the same two endpoints swapped, so each column must be matched on its own:
  // swapping the pair picks the other row's uid. The listening row gives uid 0, a found value
  // rather than absence. The last two cases change one port by one and must match nothing.
  const Case cases[] = {
      {"0100007F:A2B4", "0100007F:2CCB", 65534},
      {"0100007F:2CCB", "0100007F:A2B4", 1000},
      {"0100007F:2CCB", "00000000:0000", 0},
      {"0100007F:A2B5", "0100007F:2CCB", std::nullopt},
      {"0100007F:A2B4", "0100007F:2CCC", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.remote);
    EXPECT_EQ(owner_in_proc_table(table, c.local, c.remote), c.owner);
  }
  // A line whose endpoints match but whose later fields are too few or not numbers gives nullopt
  // instead of a wrong uid.
  EXPECT_EQ(owner_in_proc_table("   1: 0100007F:A2B4 0100007F:2CCB 01 x y z\n", "0100007F:A2B4",
                                "0100007F:2CCB"),
            std::nullopt);
}

}  // namespace
}  // namespace skrivo::platform
