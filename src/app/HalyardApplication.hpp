// The process entry and the start-up order: settings, log output, components, retry
// subscription, schedule, version line; then the process lives on through the scheduler thread
// until a termination signal starts the orderly stop.
#pragma once

#include <string>
#include <vector>

namespace halyard::app {

class HalyardApplication {
public:
    // Runs the start-up and, when a schedule was registered, waits for SIGTERM, SIGINT or SIGHUP.
    // Returns the exit status: 1 after a failed start-up, 0 when no schedule was registered;
    // after a stop the process ends from inside with 128 plus the signal number.
    static int main(int argc, char** argv);
};

}  // namespace halyard::app
