// The records of one logger as short texts that a test can compare as a whole.
#pragma once

#include <string>
#include <vector>

#include "support/CapturingLogSink.hpp"

namespace halyard::testing {

// "INFO <message>", "WARN <message>" or "ERROR <message>", followed by " +error" when the record
// carries an error; only the records of the loggers whose names begin with `loggerNamePrefix`
// (one logger's full name, or "halyard.reset." for a folder), in the order they were logged.
std::vector<std::string> loggedLines(const CapturingLogSink& logs, const std::string& loggerNamePrefix);

}  // namespace halyard::testing
