// The template engine of the renderer: finds templates by name among the program's embedded
// resources and compiles them. It keeps no cache; each caller compiles a template once.
#pragma once

#include <string>
#include <string_view>

#include "render/HandlebarsTemplate.hpp"

namespace halyard::render {

class HandlebarsEngine {
public:
    // The resource that the template `name` stands for: "bird-rib-in.conf" is
    // "/templates/bird-rib-in.conf.hbs".
    static std::string resourcePath(std::string_view name);

    // Compiles the template `name`. A missing resource or a template that does not parse throws
    // common::IllegalStateError naming the resource path (and the position of the parse error).
    HandlebarsTemplate compile(std::string_view name) const;
};

}  // namespace halyard::render
