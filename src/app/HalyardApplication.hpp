// The application's root: the start-up order, the component wiring and the stop.
#pragma once

namespace halyard::app {

class HalyardApplication {
public:
    // The process entry: runs the start-up and returns the process's exit status.
    static int main(int argc, char** argv);
};

}  // namespace halyard::app
