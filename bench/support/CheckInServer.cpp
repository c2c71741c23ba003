/*
 * Binds a loopback HTTP server in the constructor, serves it from a background thread, and stops
 * and joins it in the destructor. The check-in handler reads document_ on the server's threads;
 * nothing changes it after construction, so it needs no lock.
 */
#include "bench/support/CheckInServer.hpp"

#include <httplib.h>

#include <stdexcept>

namespace halyard::bench {

CheckInServer::CheckInServer(std::string checkInDocument)
    : document_(std::move(checkInDocument)), server_(std::make_unique<httplib::Server>()) {
    server_->Post("/control/bgp/check-in", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(document_, "application/json");
    });
    server_->Post(R"(/control/bgp/monitors/\d+/bootstrap)",
                  [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, so the members unwind with no running thread among them.
    if (port_ <= 0) {
        throw std::runtime_error("CheckInServer could not bind to 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

CheckInServer::~CheckInServer() {
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string CheckInServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace halyard::bench
