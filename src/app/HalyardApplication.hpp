// The process entry and the start-up order: settings, log output, components, retry
// subscription, schedule, version line; then the process lives on through the scheduler thread
// until a termination signal starts the orderly stop.
//
// The threads. The main thread runs the start-up, builds every component, starts the scheduler
// thread and then waits in sigwait for a stop signal (blocked in every thread, so only it takes
// one); at the signal it stops the schedule and ends the process. The scheduler thread
// ("scheduling-1") runs every refresh cycle, and with it all the components' work after the
// start-up. The name resolvers' helper threads (libcurl's, and glibc's behind getaddrinfo_a)
// work only on the request handed to them.
//
// Locks therefore stand only where two threads meet: the scheduler thread's state and the stop
// token (main thread against scheduler thread) and the log output (any thread logs). The lock
// of the refresh cycle (CollectorConfigurationScheduler), the credential cache's load lock
// (IdentityService) and the restart throttle's guarded map are part of what those classes
// promise to any caller, though here only the scheduler thread reaches them. Everything else is
// set up on the main thread before the scheduler thread exists and is used without a lock.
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
