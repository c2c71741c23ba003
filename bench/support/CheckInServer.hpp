// A controller on 127.0.0.1 (port chosen by the system) that answers every check-in with one
// pre-built document and the bootstrap call with 200, and keeps nothing of the requests.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace halyard::bench {

class CheckInServer {
public:
    // Listening when the constructor returns.
    explicit CheckInServer(std::string checkInDocument);
    ~CheckInServer();
    CheckInServer(const CheckInServer&) = delete;
    CheckInServer& operator=(const CheckInServer&) = delete;

    // "http://127.0.0.1:<port>", the value for `halyard.proxy.base-url`.
    std::string baseUrl() const;

private:
    std::string document_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace halyard::bench
