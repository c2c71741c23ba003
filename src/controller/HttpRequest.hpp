// An outgoing controller request as the request interceptor sees it, before it is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyard::controller {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;

    // Header names are compared without regard to letter case.
    bool hasHeader(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
    // Replaces every header of that name.
    void setHeader(std::string name, std::string value);
};

}  // namespace halyard::controller
