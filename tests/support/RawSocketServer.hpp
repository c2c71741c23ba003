// A misbehaving peer on 127.0.0.1 (port chosen by the system): a plain TCP listener that hands
// every accepted connection to a test's handler, which can answer slowly, reset the connection
// or send bytes that are no HTTP at all, things an HTTP server library never does.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halyard::testing {

class RawSocketServer {
public:
    // One accepted connection, used by the handler on its own thread.
    class Connection {
    public:
        Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        // An orderly close, unless reset() came first.
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // Reads one HTTP request: the head up to its empty line, then as many body bytes as its
        // Content-Length says. Returns what was read (empty when the peer closed first).
        std::string readRequest();
        // Writes all of `bytes`; false when the peer is gone or the server stops.
        bool send(std::string_view bytes);
        // Closes with SO_LINGER 0, so the peer sees a reset instead of an orderly end.
        void reset();
        // Waits up to `millis`, cut short when the server stops; false once it stops.
        bool pause(int millis) const;
        bool stopping() const { return stopping_.load(); }

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
    };

    using Handler = std::function<void(Connection&)>;

    // Listening when the constructor returns; each connection runs `handler` on a thread of its
    // own and is closed in order when the handler returns (unless the handler reset it).
    explicit RawSocketServer(Handler handler);
    // Stops accepting, tells running handlers to stop and waits for them.
    ~RawSocketServer();
    RawSocketServer(const RawSocketServer&) = delete;
    RawSocketServer& operator=(const RawSocketServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", the value for `halyard.proxy.base-url`.
    std::string baseUrl() const;
    std::size_t connectionCount() const { return connections_.load(); }

private:
    void acceptLoop();

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> handlerThreads_;
};

}  // namespace halyard::testing
