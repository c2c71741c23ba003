// Resources compiled into the binary (the templates and the build information).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halyard::common {

namespace detail {
struct EmbeddedResource {
    const char* path;
    const char* data;
    std::size_t size;
};
extern const EmbeddedResource kEmbeddedResources[];
}  // namespace detail

// The bytes of the resource at `path` ("/templates/bird.conf.hbs"), or nothing when it is absent.
std::optional<std::string_view> findResource(std::string_view path);

}  // namespace halyard::common
