/*
 * Runs a loopback TCP listener whose accept thread starts one thread per connection and passes the
 * test's handler a Connection that owns the socket. All threads share one stop flag: waits poll in
 * short slices and look at it in between, so destroying the server ends them soon. The handler
 * reads, sends, pauses or resets through the Connection, whose destructor closes the socket if it
 * is still open. A handler with a loop of its own has to check stopping(), because the destructor
 * joins its thread.
 */
#include "support/RawSocketServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace halyard::testing {

namespace {

// How often blocked waits look at the stop flag.
constexpr int kStopCheckMillis = 50;

// Header names are case-insensitive, so the search runs on a lowered copy. The leading line break
// keeps it from matching inside another header's name; the 17 skipped characters are that break
// plus "content-length:", and stoul passes over the blank that follows. Without the header the
// body counts as 0 bytes.
std::size_t contentLength(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<std::size_t>(std::stoul(lower.substr(at + 17)));
}

}  // namespace

std::string RawSocketServer::Connection::readRequest() {
    std::string request;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    char buffer[4096];
    while (!stopping()) {
        if (headEnd != std::string::npos && request.size() >= wanted) {
            break;
        }
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kStopCheckMillis);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(count));
        if (headEnd == std::string::npos) {
            // Searches everything read so far, since the empty line may be split between two
            // reads.
            headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // With headEnd at 60 and a Content-Length of 12, the request is complete at 60 + 4
                // + 12 = 76 bytes.
                wanted = headEnd + 4 + contentLength(request.substr(0, headEnd));
            }
        }
    }
    return request;
}

bool RawSocketServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping()) {
            return false;
        }
        pollfd entry{fd_, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, kStopCheckMillis);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            continue;
        }
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by
        // default ends the whole test process.
        const ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        // The kernel may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

RawSocketServer::Connection::~Connection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void RawSocketServer::Connection::reset() {
    if (fd_ < 0) {
        return;
    }
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd_);
    // Marks the socket as closed, so that neither the destructor nor a second reset() closes a
    // descriptor number that may already belong to something else.
    fd_ = -1;
}

bool RawSocketServer::Connection::pause(int millis) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (!stopping() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(millis, kStopCheckMillis)));
    }
    return !stopping();
}

RawSocketServer::RawSocketServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("RawSocketServer: socket failed");
    }
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then tells which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("RawSocketServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the socket listens and the port is known.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

RawSocketServer::~RawSocketServer() {
    stopping_ = true;
    // The accept thread must end first: after that nobody uses the listening socket or adds to
    // handlerThreads_, so both can be wound up.
    acceptThread_.join();
    ::close(listenFd_);
    std::lock_guard lock(mutex_);
    for (auto& thread : handlerThreads_) {
        thread.join();
    }
}

std::string RawSocketServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RawSocketServer::acceptLoop() {
    while (!stopping_) {
        pollfd entry{listenFd_, POLLIN, 0};
        if (::poll(&entry, 1, kStopCheckMillis) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        handlerThreads_.emplace_back([this, fd] {
            Connection connection(fd, stopping_);
            handler_(connection);
        });
    }
}

}  // namespace halyard::testing
