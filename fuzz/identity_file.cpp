// The vn-agent's identity file (agent id and token). The token may not show in an error
// message.
// max_len: 8192
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Errors.hpp"
#include "controller/IdentityService.hpp"

using namespace halyard;

namespace {

// The text after the first "agent_token" key up to its closing quote or the end of the input,
// read loosely, as a broken document can hold it.
std::string tokenText(std::string_view text) {
    auto key = text.find("\"agent_token\"");
    if (key == std::string_view::npos) {
        return {};
    }
    std::size_t at = key + 13;
    while (at < text.size() && (text[at] == ' ' || text[at] == ':' || text[at] == '\n' || text[at] == '\t')) {
        ++at;
    }
    if (at >= text.size() || text[at] != '"') {
        return {};
    }
    auto end = text.find('"', at + 1);
    return std::string(text.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    static const config::CollectorConfigurationProperties properties = [] {
        config::CollectorConfigurationProperties p;
        p.identity.file = file.fill({}).string();
        return p;
    }();
    static controller::IdentityService identity{properties};

    std::string_view text = fuzz::asText(data, size);
    file.fill(text);
    identity.invalidateCredentials();
    try {
        auto credentials = identity.getCredentials();
        fuzz::check(!credentials.username.empty() && !credentials.password.empty(), "empty credentials");
        fuzz::check(identity.getCredentials() == credentials, "the cache gave other credentials");
    } catch (const common::IllegalStateError& error) {
        // Not JSON, or a member missing: the message must not carry what the file gives as the
        // token, not even from a document that breaks off inside it.
        std::string message = error.what();
        std::string path = file.fill(text).string();
        for (auto at = message.find(path); at != std::string::npos; at = message.find(path)) {
            message.erase(at, path.size());
        }
        std::string token = tokenText(text);
        if (token.size() >= 12 && token.find(' ') == std::string::npos) {
            fuzz::check(message.find(token) == std::string::npos, "an error message carries the token");
        }
    } catch (const common::IoError&) {
        // Not UTF-8.
    }
    return 0;
}
