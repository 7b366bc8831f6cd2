// The back-end's HTTP side: a small server of its own, one thread per connection, one request per
// connection (the shell's probe and a browser need no more). Its own rather than an HTTP
// library's: Debian ships those as shared libraries whose package names change with every
// release (a package built against one installs on no other), and which the Windows build cannot use.

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "clock.hpp"
#include "connection.hpp"
#include "console.hpp"
#include "http_server.hpp"
#include "page.hpp"
#include "receipt.hpp"

namespace demo {
namespace {

constexpr const char* json_type = "application/json";
// Tested before each receive of up to 4096 bytes, so a head can end up slightly longer than this.
constexpr std::size_t max_head = 64 * 1024;

// Headers are kept as a JSON object so that they can go into the request record unchanged.
struct Request {
    std::string method;
    std::string path;
    nlohmann::json headers = nlohmann::json::object();
};

// The defaults form the complete 404 answer; a route that matches overwrites them.
struct Reply {
    int status = 404;
    std::string type = "text/plain; charset=utf-8";
    std::string body = "404 Not Found\n";
};

// Strips blanks and tabs at both ends: for " gzip " first is 1 and the last kept position is 4, so
// 4 characters remain. Text of nothing but blanks gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The request head up to the blank line, or nothing when the client sent none in time.
std::string read_head(Connection& connection) {
    std::string head;
    char buffer[4096];
    // Searches everything received so far, since the blank line may arrive split over two
    // receives. Bytes that came after it stay in the result.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_head) {
        const std::size_t got = connection.receive_some(buffer);
        // The client stopped or timed out before the head was complete; what arrived so far is
        // dropped.
        if (got == 0) return {};
        head.append(buffer, got);
    }
    return head;
}

// Returns false, leaving the request empty, unless the first line holds two blanks. From "GET
// /receipt?id=3 HTTP/1.1" the blanks are at 3 and 17, the target is the 13 characters between
// them, and the path is "/receipt" without its query.
bool parse_request(std::string_view head, Request& request) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first_blank = line.find(' ');
    const auto second_blank = line.find(' ', first_blank + 1);
    // Both are tested after the searches: with no blank at all, first_blank + 1 wraps round to 0
    // and the second search finds nothing either.
    if (first_blank == std::string_view::npos || second_blank == std::string_view::npos) return false;
    request.method = std::string(line.substr(0, first_blank));
    const std::string_view target = line.substr(first_blank + 1, second_blank - first_blank - 1);
    request.path = std::string(target.substr(0, target.find('?')));
    // Headers exactly as the client sent them; a repeated one once, its values joined.
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        const auto end = head.find("\r\n", at);
        const std::string_view header = head.substr(at, end - at);
        at = end == std::string_view::npos ? head.size() : end + 2;
        // The empty line ends the headers; anything behind it is ignored.
        if (header.empty()) break;
        const auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name(trim(header.substr(0, colon)));
        const std::string value(trim(header.substr(colon + 1)));
        // Indexing creates a null entry for a new name, which tells a first value from a repeated
        // one: "a" and then "b" become "a, b". Names are compared as sent, so "Accept" and
        // "accept" stay separate.
        auto& slot = request.headers[name];
        slot = slot.is_null() ? value : slot.get<std::string>() + ", " + value;
    }
    return true;
}

// Whatever matches no route keeps the default 404. That covers methods other than GET, and
// /api/loaded while load_beacon is off.
Reply answer(const ServeSettings& settings, const Request& request) {
    Reply reply;
    if (request.method != "GET") return reply;
    if (request.path == "/api/health") {
        reply.status = health_status(settings.modes, std::chrono::steady_clock::now() - settings.started);
        reply.type = json_type;
        // The remaining status, 204, gets an empty body.
        reply.body = reply.status == 200 ? R"({"status":"ok"})" : reply.status == 503 ? R"({"status":"starting"})" : "";
    } else if (request.path == "/") {
        const std::string today = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d");
        reply = {200, "text/html; charset=utf-8", render_dashboard(settings.inventory, today, settings.modes.load_beacon)};
    } else if (request.path == "/receipt") {
        const std::string now = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M");
        reply = {200, "text/html; charset=utf-8", render_receipt(settings.inventory, now)};
    } else if (request.path == "/api/loaded" && settings.modes.load_beacon) {
        reply = {204, "", ""};
    } else if (request.path == "/api/products") {
        reply = {200, json_type, to_json_text(settings.inventory.products)};
    } else if (request.path == "/api/movements") {
        reply = {200, json_type, to_json_text(settings.inventory.movements)};
    }
    return reply;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 503: return "Service Unavailable";
        default: return "Not Found";
    }
}

void serve_connection(const ServeSettings& settings, Connection& connection) {
    const std::string peer = connection.peer_address();
    const std::string head = read_head(connection);
    // Without a head there is no reply, no record and no log line; the connection simply ends.
    if (head.empty()) return;
    Request request;
    Reply reply;
    if (parse_request(head, request)) {
        // Recorded before the answer is built and sent, so a client that has its reply can count
        // on write having been called. A request that cannot be parsed gets a 400 and is not
        // recorded.
        settings.recorder.write({{"event", "request"},
                                 {"method", request.method},
                                 {"path", request.path},
                                 {"headers", request.headers}});
        reply = answer(settings, request);
    } else {
        reply = {400, "text/plain; charset=utf-8", "400 Bad Request\n"};
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    // A 204 reply has no body by the HTTP standard, so the headers describing one are left out
    // too.
    if (reply.status != 204) {
        response += "Content-Type: " + reply.type + "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    response += "Connection: close\r\n\r\n";
    if (reply.status != 204) response += reply.body;
    connection.send_all(response);
    connection.end_sending();
    print_line(stderr, peer + " \"" + request.method + " " + request.path + "\" " +
                           std::to_string(reply.status));
}

}  // namespace

Outcome<void> serve_http(const ServeSettings& settings, const OnListening& on_listening) {
    auto listener = listen_on(settings.port, on_listening);
    if (!listener) return listener.error();
    // Each connection moves into a detached thread that owns it, so a slow client does not hold up
    // the next accept. The connection object is destroyed when serve_connection is done.
    while (true) {
        auto connection = listener.value()->accept();
        if (!connection) return Problem{"HTTP 服务意外停止: " + connection.error().message};
        // Everything `settings` refers to lives until the process ends (see http_server.hpp).
        std::thread([&settings, taken = std::move(connection.value())] { serve_connection(settings, *taken); }).detach();
    }
}

}  // namespace demo
