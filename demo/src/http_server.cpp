#include "http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <string>

#include "clock.hpp"
#include "console.hpp"
#include "page.hpp"

namespace demo {
namespace {

constexpr const char* json_type = "application/json";

// The HTTP library files the peer's and our own address among the request headers; they are not
// headers the client sent, and tests read the record to see exactly what the client sent.
bool added_by_library(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

nlohmann::json sent_headers(const httplib::Request& request) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        if (added_by_library(name)) continue;
        // A repeated header is recorded once, its values joined as HTTP allows.
        auto& slot = headers[name];
        slot = slot.is_null() ? value : slot.get<std::string>() + ", " + value;
    }
    return headers;
}

}  // namespace

Outcome<void> serve_http(const ServeSettings& settings, const OnListening& on_listening) {
    httplib::Server server;
    // SO_REUSEADDR alone, as servers usually bind: a restart binds while the last run's
    // connections linger in TIME_WAIT, and a port another program listens on stays refused. The
    // library's default, SO_REUSEPORT alone, would let a second listener share the port, and its
    // TIME_WAIT connections would block any later bind without SO_REUSEPORT, Wine's included.
    server.set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });

    server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
        settings.recorder.write(
            {{"event", "request"}, {"method", request.method}, {"path", request.path}, {"headers", sent_headers(request)}});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        print_line(stderr, request.remote_addr + " \"" + request.method + " " + request.path + "\" " +
                               std::to_string(response.status));
    });

    server.Get("/api/health", [&](const httplib::Request&, httplib::Response& response) {
        response.status = health_status(settings.modes, std::chrono::steady_clock::now() - settings.started);
        if (response.status == 200) response.set_content(R"({"status":"ok"})", json_type);
        if (response.status == 503) response.set_content(R"({"status":"starting"})", json_type);
    });
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        const std::string today = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d");
        response.set_content(render_dashboard(settings.inventory, today, settings.modes.load_beacon), "text/html; charset=utf-8");
    });
    if (settings.modes.load_beacon) {
        server.Get("/api/loaded", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    }
    server.Get("/api/products", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(to_json_text(settings.inventory.products), json_type);
    });
    server.Get("/api/movements", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(to_json_text(settings.inventory.movements), json_type);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404) response.set_content("404 Not Found\n", "text/plain; charset=utf-8");
    });

    int port = settings.port;
    if (port == 0) {
        port = server.bind_to_any_port(listen_host);
        if (port < 0) return Problem{std::string("无法在 ") + listen_host + " 上绑定空闲端口"};
    } else if (!server.bind_to_port(listen_host, port)) {
        return Problem{std::string("无法绑定 ") + listen_host + ":" + std::to_string(port) + " (端口被占用?)"};
    }
    on_listening(static_cast<std::uint16_t>(port));
    if (!server.listen_after_bind()) return Problem{"HTTP 服务意外停止"};
    return {};
}

}  // namespace demo
