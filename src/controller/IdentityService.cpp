#include "controller/IdentityService.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "controller/JsonReading.hpp"

namespace halyard::controller {

namespace {

using nlohmann::json;

std::string absolutePath(const std::string& configured) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(configured, ignored);
    return absolute.empty() ? configured : absolute.string();
}

std::string readWholeFile(const std::string& path, const std::string& shownPath) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw common::IoError("Could not read identity file " + shownPath + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw common::IoError("Could not read identity file " + shownPath + ": " + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// A member as text: a string's content, a number's or boolean's JSON text; anything else
// (null, array, object, absent) counts as missing.
std::optional<std::string> memberText(const json& document, const char* name) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    auto it = document.find(name);
    if (it == document.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number() || it->is_boolean()) {
        return it->dump();
    }
    return std::nullopt;
}

bool missing(const std::optional<std::string>& text) {
    return !text || common::isBlank(*text);
}

}  // namespace

IdentityService::IdentityService(const config::CollectorConfigurationProperties& properties)
    : properties_(properties) {}

BasicAuthCredentials IdentityService::getCredentials() {
    if (auto cached = cachedCredentials_.load(std::memory_order_acquire)) {
        return *cached;
    }
    std::lock_guard lock(loadMutex_);
    if (auto cached = cachedCredentials_.load(std::memory_order_acquire)) {
        return *cached;
    }
    auto loaded = std::make_shared<const BasicAuthCredentials>(loadCredentials());
    cachedCredentials_.store(loaded, std::memory_order_release);
    return *loaded;
}

void IdentityService::invalidateCredentials() noexcept {
    cachedCredentials_.store(nullptr, std::memory_order_release);
}

BasicAuthCredentials IdentityService::loadCredentials() const {
    const std::string path = properties_.identity.file;
    const std::string shownPath = absolutePath(path);
    const std::string content = readWholeFile(path, shownPath);

    json document;  // null: an empty file holds no document
    if (!common::isBlank(content)) {
        try {
            document = json::parse(content);
        } catch (const json::parse_error& error) {
            throw common::IllegalStateError("Invalid identity file " + shownPath +
                                            ": invalid JSON: " + describeParseError(error));
        }
    }
    auto agentId = memberText(document, "agent_id");
    auto agentToken = memberText(document, "agent_token");
    if (missing(agentId)) {
        throw common::IllegalStateError("agent_id is missing in identity file " + shownPath);
    }
    if (missing(agentToken)) {
        throw common::IllegalStateError("agent_token is missing in identity file " + shownPath);
    }
    return BasicAuthCredentials{*agentId, *agentToken};
}

}  // namespace halyard::controller
