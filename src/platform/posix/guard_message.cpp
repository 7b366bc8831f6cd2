// The guard's messages to the shell; see guard.hpp. Used after fork, so async-signal-safe.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/guard.hpp"

namespace platform::posix {

// Sends one fixed-size message on the control socket, attaching fd as SCM_RIGHTS unless it is
// negative; report_start_failure uses it to pass on an errno before ending the process.
void send_guard_message(int control_fd, const GuardMessage& message, int fd) noexcept {
    GuardMessage copy = message;
    struct iovec data {};
    data.iov_base = &copy;
    data.iov_len = sizeof copy;
    struct msghdr header {};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        struct cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves: 20 against 24 bytes
        // on 64-bit Linux.
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
    }
    // Only an interrupted send is retried; MSG_NOSIGNAL makes a closed peer an EPIPE, not a
    // SIGPIPE.
    while (::sendmsg(control_fd, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Ends through _exit, so no exit handlers or stdio buffers copied from the shell run or flush
// here.
void report_start_failure(int control_fd, int error, int status) noexcept {
    GuardMessage hello;
    hello.kind = GuardMessage::hello;
    hello.error = error;
    send_guard_message(control_fd, hello, -1);
    ::_exit(status);
}

}  // namespace platform::posix
