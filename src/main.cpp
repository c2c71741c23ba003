#include "app/HalyardApplication.hpp"

int main(int argc, char** argv) {
    return halyard::app::HalyardApplication::main(argc, argv);
}
