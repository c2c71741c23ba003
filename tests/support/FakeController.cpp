/*
 * Runs an httplib server on its own thread and sends requests of five HTTP methods through one
 * handler. The handler records the request, wakes waiting tests, calls the observer, picks an
 * answer and holds it back if asked. Scripts, records, observer and the stop flag are shared
 * between test and server threads under mutex_, and changed_ signals both new requests and
 * shutdown. The constructor returns once the server runs; the destructor releases delayed handlers
 * before it joins the thread.
 */
#include "support/FakeController.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace halyard::testing {

namespace {
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can hold, hence the
               // casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

FakeController::FakeController() : server_(std::make_unique<httplib::Server>()) {
    // Idle kept-alive connections are given up after one second, so they do not occupy a worker
    // for long.
    server_->set_keep_alive_timeout(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.path, {}, request.body, std::chrono::steady_clock::now()};
        for (const auto& [name, value] : request.headers) {
            // httplib adds these itself; they were never on the wire.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
                continue;
            }
            recorded.headers.emplace_back(name, value);
        }
        // The observer is copied out and called without the lock, so it may itself call enqueue()
        // or requests(), which take the same non-recursive mutex.
        std::function<void(const RecordedRequest&)> observer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            observer = observer_;
        }
        // Waiters wake before the observer runs and before the answer is sent: a test can see the
        // request counted while its client is still waiting.
        changed_.notify_all();
        if (observer) {
            observer(recorded);
        }
        // Chosen only after the observer has returned, so an answer it enqueues can already serve
        // this request.
        FakeResponse answer = nextResponse(request.path);
        if (answer.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            // The wait gives up mutex_, so other requests go on meanwhile. Their notifications do
            // not shorten the delay, because the predicate looks at stopping_ alone.
            changed_.wait_for(lock, answer.delay, [this] { return stopping_; });
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (!answer.body.empty()) {
            response.set_content(answer.body, answer.contentType);
        }
    };
    // The pattern matches any path, which leaves the choice by path to nextResponse().
    for (auto route : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Delete,
                       &httplib::Server::Patch}) {
        (server_.get()->*route)(".*", handler);
    }
    // Binding on this thread makes port_ known before anyone can ask for it, and a failure is
    // thrown while no thread exists that would need joining.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("FakeController could not bind to 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Without this wait a short-lived object could call stop() before the accept loop had started.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeController::~FakeController() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a handler between testing the predicate and falling asleep
        // cannot miss the notification. It must come before stop() and join(), as the server
        // thread waits for its handlers to finish.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string FakeController::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeController::enqueue(const std::string& path, FakeResponse response) {
    std::lock_guard lock(mutex_);
    queues_[path].push_back(std::move(response));
}

void FakeController::setDefaultResponse(const std::string& path, FakeResponse response) {
    std::lock_guard lock(mutex_);
    pathDefaults_[path] = std::move(response);
}

void FakeController::setDefaultResponse(FakeResponse response) {
    std::lock_guard lock(mutex_);
    generalDefault_ = std::move(response);
}

void FakeController::setRequestObserver(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Looks in the path's queue, then its default, then the general default, then falls back to 404.
// With one 503 queued and a default of 200, the first request gets 503 and later ones 200. Queued
// answers are moved out, defaults are copied because they serve again.
FakeResponse FakeController::nextResponse(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = queues_.find(path); it != queues_.end() && !it->second.empty()) {
        FakeResponse next = std::move(it->second.front());
        it->second.pop_front();
        return next;
    }
    if (auto it = pathDefaults_.find(path); it != pathDefaults_.end()) {
        return it->second;
    }
    return generalDefault_.value_or(FakeResponse::empty(404));
}

std::vector<RecordedRequest> FakeController::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeController::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [&](const RecordedRequest& r) { return r.path == path; });
    return matching;
}

std::size_t FakeController::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeController::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so requests that came earlier count too; the total runs from
    // construction or the last reset().
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// The observer goes as well, while the server keeps running on the same port.
void FakeController::reset() {
    std::lock_guard lock(mutex_);
    queues_.clear();
    pathDefaults_.clear();
    generalDefault_.reset();
    requests_.clear();
    observer_ = nullptr;
}

int FakeController::unusedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, and getsockname then reports which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace halyard::testing
