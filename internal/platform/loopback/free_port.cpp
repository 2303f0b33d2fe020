/*
 * Asks the kernel for an unused loopback port by binding a throwaway socket to port 0, then reads
 * the number back and closes the socket.
 */
#include "internal/platform/loopback/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorlex::platform::loopback {

base::Result<int> FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::OSError("listen tcp 127.0.0.1:0", "", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return base::Fail(base::OSError("listen tcp 127.0.0.1:0", "", e));
  }
  ::close(fd);
  // getsockname has replaced the 0 with the chosen port, in network byte order.
  return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace quorlex::platform::loopback
