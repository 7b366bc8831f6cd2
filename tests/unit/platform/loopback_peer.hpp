#pragma once
// The server end of a test connection on 127.0.0.1, driven step by step by the test itself, so a
// test decides exactly what the client has seen when it looks. One implementation per OS
// (loopback_peer_posix.cpp here, tests/windows/unit/loopback_peer_win32.cpp), so the tests that
// use it run unchanged on both.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace loopback {

// The OS's error codes the tests expect.
struct Codes {
    int refused;   // nothing listens on the port
    int reset;     // the server reset the connection
    int not_http;  // the platform layer's code for an answer that is not an HTTP head
};
[[nodiscard]] const Codes& codes();

// Whether Peer::reset() really resets here. Wine ends the connection in order instead (its
// closesocket ignores a zero linger time: the client sees an ordinary end, no WSAECONNRESET).
[[nodiscard]] bool resets_connections();

// One accepted connection. Destroying it closes it.
class Peer {
public:
    struct Impl;
    explicit Peer(std::unique_ptr<Impl> impl);
    Peer(Peer&&) noexcept;
    Peer& operator=(Peer&&) noexcept;
    ~Peer();

    [[nodiscard]] bool valid() const noexcept { return impl_ != nullptr; }
    // Everything received so far, after taking in what has arrived (never waits).
    [[nodiscard]] const std::string& received();
    void send(std::string_view bytes);
    // Ends the connection in order (FIN), or resets it (RST).
    void close();
    void reset();
    // Whether the client closed its end, seen within a few seconds (what it sent is skipped).
    [[nodiscard]] bool sees_client_close();

private:
    std::unique_ptr<Impl> impl_;
};

// A socket bound to a free port on 127.0.0.1; not listening, it holds a port that refuses.
class Listener {
public:
    explicit Listener(bool listening = true);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // The next connection, waiting a few seconds for it at most; an invalid peer if none came.
    [[nodiscard]] Peer accept();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace loopback
