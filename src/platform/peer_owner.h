// src/platform/peer_owner.h
//
// Which user owns the other end of a TCP connection made on this machine.
// Loopback is open to every account, so a server that serves one user asks
// the kernel for the owner of the client's socket: first through the socket
// diagnostics of netlink (an exact lookup by the connection's address pair,
// IPv4 and IPv6, IPv4-mapped addresses as IPv4), and where that is not
// available through /proc/net/tcp and /proc/net/tcp6.
//
// A peer on another machine (or in another network namespace) has no socket
// here, so it has no owner either. Nothing is kept between calls; safe from
// any number of threads. Each call costs a few system calls, no file is left
// open.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace skrivo::platform {

// The user id owning the socket at the other end of the connected TCP socket
// `fd`; nothing when it cannot be found.
std::optional<uid_t> tcp_peer_owner(int fd);

// The same through the two lookups separately (for tests and the benchmark).
std::optional<uid_t> tcp_peer_owner_by_netlink(int fd);
std::optional<uid_t> tcp_peer_owner_by_proc(int fd);

// The owner of the socket whose local address is `local` and remote address
// `remote` in a /proc/net/tcp or /proc/net/tcp6 table, addresses written as
// the table writes them ("0100007F:1F90"); nothing when no line matches.
std::optional<uid_t> owner_in_proc_table(std::string_view table, std::string_view local,
                                         std::string_view remote);

}  // namespace skrivo::platform
