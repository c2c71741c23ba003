// Asks whether a host service runs, and starts, stops and restarts it, by service name.
#pragma once

#include <string>

namespace halyard::host {

class ServiceSupervisor {
public:
    virtual ~ServiceSupervisor() = default;
    virtual bool isActive(const std::string& serviceName) = 0;
    virtual void start(const std::string& serviceName) = 0;
    virtual void stop(const std::string& serviceName) = 0;
    virtual void restart(const std::string& serviceName) = 0;
};

}  // namespace halyard::host
