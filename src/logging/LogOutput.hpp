// Where the records go: set up once early in start-up, either the two rolling files in the log
// directory or, with the profile "local", standard output. Until then records go to standard
// error, so that a start-up that fails before the set-up still shows why.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "logging/LogLineFormatter.hpp"

namespace halyard::logging {

struct LogOutputOptions {
    std::string logPath = "/tmp";
    std::string appName = "vn-bgp-halyard";
    bool local = false;  // the profile "local" is active
};

// The archive windows: "<app>.log.1" to ".21", "<app>.warn.1" to ".20".
inline constexpr int kMainFileArchives = 21;
inline constexpr int kWarningFileArchives = 20;

// Sends every record to standard error until the log output is configured. Does nothing once a
// destination has been configured.
void installDefaultLogOutput();

// Replaces the destinations configured here before (sinks that others added to sharedSink() are
// left alone). Without "local": creates the log directory and its parents, opens (or creates)
// "<logPath>/<appName>.log" for every record and "<logPath>/<appName>.warn" for the WARN records,
// both for appending; throws common::IoError naming the path and the reason when either cannot
// be opened, and then leaves the previous destinations in place. With "local": every record goes
// to standard output and nothing is created. Lines use the host zone, and colours when the
// process runs with a terminal.
void configureLogOutput(const LogOutputOptions& options);
// The same with a given line format (tests choose the zone and the colours).
void configureLogOutput(const LogOutputOptions& options, const LogLineFormatter& formatter);

// Removes and closes every destination configured here; records then reach only sinks that
// others added to sharedSink().
void closeLogOutput();

// Applies threshold settings: ("logging.level.root", "WARN") sets the threshold of every logger
// without one of its own, ("logging.level.<logger name>", "ERROR") that of one logger. Values are
// TRACE, DEBUG, INFO, WARN, ERROR and OFF, in any letter case. Keys outside "logging.level." are
// ignored. An unknown value, or a key naming no logger, throws common::InvalidArgumentError
// naming the key and the value, before any threshold is changed.
void applyLogLevels(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace halyard::logging
