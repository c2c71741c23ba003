/*
 * Supplies the agent's credentials from a JSON file and keeps them in an atomic shared pointer. A
 * call first tries that pointer without a lock; on a miss it takes the load mutex, reads and
 * checks the file, then publishes the result. Invalidation only clears the pointer, so the next
 * call that finds it empty reads the file again. Callers get copies, which a later invalidation
 * does not touch.
 */
#include "controller/IdentityService.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "common/Utf8File.hpp"
#include "controller/JsonReading.hpp"

namespace halyard::controller {

namespace {

using nlohmann::json;

std::string absolutePath(const std::string& configured) {
    std::error_code ignored;
    // On failure this overload returns an empty path instead of throwing; the configured text then
    // stands in.
    auto absolute = std::filesystem::absolute(configured, ignored);
    return absolute.empty() ? configured : absolute.string();
}

// An identity file holds two short members; anything near this size is not one.
constexpr std::size_t kIdentityFileMaxBytes = common::kMebibyte;

std::string readIdentityFile(const std::string& shownPath) {
    try {
        return common::readUtf8File(shownPath, kIdentityFileMaxBytes);
    } catch (const common::IoError& error) {
        // Its message is "<path>: <reason>"; nothing of the content.
        throw common::IoError("Could not read identity file " + std::string(error.what()));
    }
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
    // Another caller may have filled the cache while this one waited for the mutex; without this
    // second look each waiter would read the file again.
    if (auto cached = cachedCredentials_.load(std::memory_order_acquire)) {
        return *cached;
    }
    // A throw from the load skips the store below, so a failure is not cached and the next call
    // tries again.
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
    const std::string content = readIdentityFile(shownPath);

    // An empty file holds no document: both members are missing.
    std::optional<std::string> agentId;
    std::optional<std::string> agentToken;
    // The parser would reject blank text as a syntax error; skipping it leaves both members unset,
    // so the agent_id error below is reported instead.
    if (!common::isBlank(content)) {
        try {
            auto members = readTopLevelMembersAsText(content, {"agent_id", "agent_token"});
            agentId = std::move(members[0]);
            agentToken = std::move(members[1]);
        } catch (const json::exception& error) {
            // Syntax errors, and numbers beyond any double ("agent_token": 1e400), which the
            // parser reports as out of range, quoting the number.
            throw common::IllegalStateError("Invalid identity file " + shownPath +
                                            ": invalid JSON: " + describeParseError(error));
        }
    }
    // With both members missing, only agent_id is named. A JSON null, array or object arrives here
    // as unset, and a blank string counts as missing too.
    if (missing(agentId)) {
        throw common::IllegalStateError("agent_id is missing in identity file " + shownPath);
    }
    if (missing(agentToken)) {
        throw common::IllegalStateError("agent_token is missing in identity file " + shownPath);
    }
    // Both values are present and not blank here; they are passed on as read, without trimming.
    return BasicAuthCredentials{*agentId, *agentToken};
}

}  // namespace halyard::controller
