// Reads the vn-agent's identity file and caches the agent credentials until they are dropped
// (at the start of each cycle and before the retry of a call rejected with 401).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "config/CollectorConfigurationProperties.hpp"
#include "controller/BasicAuthCredentials.hpp"

namespace halyard::controller {

class IdentityService {
public:
    explicit IdentityService(const config::CollectorConfigurationProperties& properties);
    IdentityService(const IdentityService&) = delete;
    IdentityService& operator=(const IdentityService&) = delete;

    // The cached credentials, loaded from `halyard.identity.file` when the cache is empty.
    // Concurrent first callers read the file once. A failed load leaves the cache empty and
    // throws: common::IoError when the file cannot be read, common::IllegalStateError when it is
    // not JSON ("Invalid identity file <path>: invalid JSON: ...") or lacks a member
    // ("agent_id is missing in identity file <path>", "agent_token is missing in identity file
    // <path>", the path made absolute). No message carries the token.
    BasicAuthCredentials getCredentials();
    // Empties the cache; never fails, takes no lock.
    void invalidateCredentials() noexcept;

private:
    BasicAuthCredentials loadCredentials() const;

    const config::CollectorConfigurationProperties& properties_;
    std::atomic<std::shared_ptr<const BasicAuthCredentials>> cachedCredentials_;
    std::mutex loadMutex_;
};

}  // namespace halyard::controller
