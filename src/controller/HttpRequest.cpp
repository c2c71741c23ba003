/*
 * Looks up and replaces headers in a request's list through one shared name comparison, so
 * "content-type" finds an entry stored as "Content-Type".
 */
#include "controller/HttpRequest.hpp"

#include <algorithm>
#include <cctype>

namespace halyard::controller {

namespace {
bool sameName(std::string_view a, std::string_view b) {
    // The length check must come first: std::equal reads as much of `b` as `a` is long.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

bool HttpRequest::hasHeader(std::string_view name) const {
    return header(name).has_value();
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

void HttpRequest::setHeader(std::string name, std::string value) {
    // Erasing before appending leaves one entry of the name, now last in the list.
    std::erase_if(headers, [&](const auto& entry) { return sameName(entry.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace halyard::controller
