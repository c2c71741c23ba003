#include "app/HalyardApplication.hpp"

#include <iostream>

namespace halyard::app {

int HalyardApplication::main(int, char**) {
    std::cout << "Halyard started with version 0.1.4~347\n";
    return 0;
}

}  // namespace halyard::app
