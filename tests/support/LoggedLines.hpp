// The records of one logger as short texts that a test can compare as a whole.
#pragma once

#include <string>
#include <vector>

#include "support/CapturingLogSink.hpp"

namespace halyard::testing {

// "INFO <message>", "WARN <message>" or "ERROR <message>", followed by " +error" when the record
// carries an error; only the records of `loggerName`, in the order they were logged.
std::vector<std::string> loggedLines(const CapturingLogSink& logs, const std::string& loggerName);

}  // namespace halyard::testing
