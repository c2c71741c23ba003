#include "bird/LocRibIpResolver.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "common/Errors.hpp"
#include "common/Text.hpp"
#include "common/Utf8File.hpp"

namespace halyard::bird {

namespace {

constexpr std::string_view kKey = "LOCAL_IP=";

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// The address becomes the loc-rib router id and stands in four statements of the two BIRD
// configurations, so it must be what BIRD reads as an IPv4 address: four dot-separated decimal
// numbers from 0 to 255. The resolver's shorter forms (10.1), IPv4-mapped IPv6 literals and
// parts with a leading zero are refused: a leading zero reads as octal to some readers of the
// same text, so 010.1.2.3 is not the same address everywhere.
bool isIpv4Literal(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        const bool decimal = !part.empty() && part.size() <= 3 &&
                             std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!decimal || (part.size() > 1 && part.front() == '0') || std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        if (parts == 4) {
            return false;
        }
        start = dot + 1;
    }
}

}  // namespace

LocRibIpResolver::LocRibIpResolver(const config::CollectorConfigurationProperties& properties,
                                   std::filesystem::path localIpFile)
    : properties_(properties), localIpFile_(std::move(localIpFile)) {}

std::string LocRibIpResolver::resolveLocRibIp(const std::string& preferredIp) const {
    std::string fromFile = readLocalIpFromEnv();
    if (!common::isBlank(fromFile)) {
        if (!isIpv4Literal(fromFile)) {
            throw common::IllegalStateError("LOCAL_IP from " + std::filesystem::absolute(localIpFile_).string() +
                                            " is not an IPv4 address");
        }
        return fromFile;
    }
    if (!common::isBlank(preferredIp)) {
        // Trimmed: blanks around it are harmless in a statement, a line break is not.
        const std::string_view address = common::trim(preferredIp);
        if (!isIpv4Literal(address)) {
            throw common::IllegalStateError("The agent's privateIpAddress from the controller is not an IPv4 address");
        }
        return std::string(address);
    }
    throw common::IllegalStateError("Unable to resolve loc-rib IP address from " + properties_.files.stateDir + " or " +
                                    std::filesystem::absolute(localIpFile_).string());
}

std::string LocRibIpResolver::readLocalIpFromEnv() const {
    std::error_code existsError;
    if (!std::filesystem::exists(localIpFile_, existsError)) {
        return {};
    }
    // This reads the line of one key by its own rules (no export prefix, no blank before the
    // "="), which differ from the run user and group reader of the permissions service.
    for (const auto& rawLine : common::readUtf8Lines(localIpFile_, common::kMebibyte)) {
        std::string_view line = common::trim(rawLine);
        if (!common::startsWith(line, kKey)) {
            continue;
        }
        std::string_view value = line.substr(kKey.size());
        // Quotes first, then blanks: `LOCAL_IP= "x"` keeps its opening quote.
        while (!value.empty() && isQuote(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && isQuote(value.back()))
            value.remove_suffix(1);
        value = common::trim(value);
        if (value.empty()) {
            log_.warn("LOCAL_IP from {} is blank", std::filesystem::absolute(localIpFile_).string());
            return {};
        }
        return std::string(value);
    }
    log_.warn("No LOCAL_IP found in {}", std::filesystem::absolute(localIpFile_).string());
    return {};
}

}  // namespace halyard::bird
