/*
 * Runs the back-end as a child process and probes it over loopback HTTP. The pid from
 * start_backend is also the id of the child's own process group, which end_backend signals before
 * it reaps the child. health_status keeps nothing between calls, so a caller repeats it until it
 * returns 200 or the time runs out.
 */
#include "floor_backend.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace floor_bench {

pid_t start_backend(const char* program, const char* data_dir, const char* output_path) {
    const int output = ::open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        std::perror(output_path);
        return -1;
    }
    // Made before the fork: between fork and exec only async-signal-safe calls are allowed once
    // GTK has threads running (the bare floor starts the back-end after the toolkit).
    const std::string path(program);
    const std::string::size_type slash = path.rfind('/');
    // "/opt/app/server" gives "/opt/app", "/server" gives "/", and a bare "server" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const char* argv[] = {program, "--port", "8188", "--data-dir", data_dir, "--no-heartbeat-exit", nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        // A failed chdir or exec ends only the child, with 127; the parent still gets a positive
        // pid, which therefore does not prove that the program runs.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execv(program, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(output);
    if (pid < 0) std::perror("fork");
    return pid;
}

int health_status(std::chrono::milliseconds bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    timeval limit{};
    // 1500 ms becomes 1 s and 500000 us. A zero timeval would mean no timeout at all, so the bound
    // must be at least 1 ms.
    limit.tv_sec = static_cast<time_t>(bound.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((bound.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds connect() too
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8188\r\nConnection: close\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
            // "HTTP/1.1 200" is all we need of the answer.
            char head[13] = {};
            std::size_t got = 0;
            // The status line may arrive in pieces; a close, error or timeout ends the loop early
            // and leaves the status 0.
            while (got < 12) {
                const ssize_t n = ::recv(fd, head + got, 12 - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // In "HTTP/1.1 200" the code starts at offset 9, and the zeroed 13th byte ends the
            // string for atoi.
            if (got == 12 && std::strncmp(head, "HTTP/1.", 7) == 0) status = std::atoi(head + 9);
        }
    }
    ::close(fd);
    return status;
}

void end_backend(pid_t& backend) {
    // Negated, 0 would signal the caller's own group and -1 process 1; the check also makes a
    // second call harmless.
    if (backend <= 0) return;
    ::kill(-backend, SIGKILL);
    ::waitpid(backend, nullptr, 0);
    backend = -1;
}

}  // namespace floor_bench
