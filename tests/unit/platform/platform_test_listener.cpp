// A listening server for the listener-check tests. Usage:
//   platform_test_listener HOW ADDRESS PORT FILE
// HOW: "listen" listens itself; "child" lets a child of its own listen and waits; "orphan" lets a
// double-forked orphan listen and exits once it does; "listen-as-nobody" lets a child of its own
// listen as user 65534 (started as root). The listening process writes its pid to
// FILE (under a temporary name, renamed) once it listens, then sleeps for ever. An IPv6 address
// is bound IPv6-only unless it is "::", which takes IPv4 connections too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void listen_on(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound = -1;
    if (ipv6) {
        const int only = address == "::" ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &where.sin6_addr);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    }
    if (bound != 0 || ::listen(fd, 4) != 0) {
        std::perror("listen");
        std::_Exit(3);
    }
}

void report_pid(const std::string& file, pid_t pid) {
    {
        std::ofstream out(file + ".part");
        out << pid;
    }
    std::rename((file + ".part").c_str(), file.c_str());
}

[[noreturn]] void listen_and_sleep(const std::string& address, int port, const std::string& file) {
    listen_on(address, port);
    report_pid(file, ::getpid());
    for (;;) ::pause();
}

// The socket belongs to the user that made it, so the user changes first; the pid is written by
// the parent, which may still write into the test's folder.
[[noreturn]] void listen_as_nobody(const std::string& address, int port, const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) std::_Exit(3);
    const pid_t listener = ::fork();
    if (listener == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
        listen_on(address, port);
        (void)!::write(ready[1], "l", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char listening = 0;
    if (::read(ready[0], &listening, 1) != 1) std::_Exit(3);
    report_pid(file, listener);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string how = argv[1];
    const std::string address = argv[2];
    const int port = std::atoi(argv[3]);
    const std::string file = argv[4];
    if (how == "listen") listen_and_sleep(address, port, file);
    if (how == "listen-as-nobody") listen_as_nobody(address, port, file);
    if (how == "child") {
        if (::fork() == 0) listen_and_sleep(address, port, file);
        for (;;) ::pause();
    }
    if (how == "orphan") {
        const pid_t middle = ::fork();
        if (middle == 0) {
            if (::fork() == 0) listen_and_sleep(address, port, file);
            std::_Exit(0);
        }
        ::waitpid(middle, nullptr, 0);
        for (;;) ::pause();
    }
    return 2;
}
