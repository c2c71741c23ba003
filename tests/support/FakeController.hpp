// A stand-in for the controller behind the local proxy: a real HTTP server on 127.0.0.1 (port
// chosen by the system) that answers each path from a script and records every request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace halyard::testing {

struct FakeResponse {
    int status = 200;
    std::string body;
    // Sent only with a non-empty body.
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Held back this long before answering (cut short when the controller shuts down): a long
    // delay is a controller that accepts and never answers.
    std::chrono::milliseconds delay{0};

    static FakeResponse json(int status, std::string body) {
        FakeResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }
    static FakeResponse empty(int status) { return json(status, ""); }
    FakeResponse withHeader(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, names as sent
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;

    // The first header of that name (letter case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

class FakeController {
public:
    // Listening when the constructor returns.
    FakeController();
    // Stops the server; handlers still holding back an answer are released first.
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", the value for `halyard.proxy.base-url`.
    std::string baseUrl() const;

    // Answers for one exact path (such as "/control/bgp/check-in"), used once each, in order.
    void enqueue(const std::string& path, FakeResponse response);
    // The answer for a path whose queue is empty; the general one for any path without its own.
    // Until set, an unscripted request is answered 404 without a body.
    void setDefaultResponse(const std::string& path, FakeResponse response);
    void setDefaultResponse(FakeResponse response);
    // Runs on the server's thread for each request after it is recorded and before it is
    // answered (to change the world between two attempts of a call, say).
    void setRequestObserver(std::function<void(const RecordedRequest&)> observer);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    std::size_t requestCount() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Forgets the scripts and the recorded requests.
    void reset();

    // A loopback port with nothing listening on it (bound once, then released).
    static int unusedLoopbackPort();

private:
    FakeResponse nextResponse(const std::string& path);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::deque<FakeResponse>> queues_;
    std::map<std::string, FakeResponse> pathDefaults_;
    std::optional<FakeResponse> generalDefault_;
    std::vector<RecordedRequest> requests_;
    std::function<void(const RecordedRequest&)> observer_;
};

}  // namespace halyard::testing
