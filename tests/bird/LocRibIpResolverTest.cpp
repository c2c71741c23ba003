/*
 * Pins down how an address is chosen from two sources: a LOCAL_IP line in an environment file and
 * the agent address passed by the caller. A usable file value wins, a missing or blank one gives
 * way to the agent address, and a malformed one fails with no fallback. Each test gets a fresh
 * temporary directory, a resolver pointed at a file in it, and a log capture, so results, warnings
 * and exception messages can be compared exactly. The file does not exist until a test writes it.
 */
#include "bird/LocRibIpResolver.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "common/Errors.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/TempDir.hpp"

namespace halyard::bird {

namespace {

// Member order matters: resolver_ is built from properties_ and dir_, so both must be declared
// before it.
class LocRibIpResolverTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_ / "envvars-lg"; }

    // Returns the message of the expected IllegalStateError so that callers can compare the whole
    // text. Any other exception type passes through and fails the test.
    std::string failureOf(const std::string& preferredIp) {
        try {
            resolver_.resolveLocRibIp(preferredIp);
        } catch (const common::IllegalStateError& error) {
            return error.what();
        }
        // ADD_FAILURE does not stop the test, so a table loop goes on to its next row after a
        // resolve that wrongly succeeds.
        ADD_FAILURE() << "no IllegalStateError";
        return {};
    }

    testing::TempDir dir_;
    // NoSourceFailsNamingTheStateDirectoryAndTheFile changes stateDir after resolver_ has been
    // built and expects the new value in the message, so the resolver has to read this object at
    // call time.
    config::CollectorConfigurationProperties properties_;
    LocRibIpResolver resolver_{properties_, dir_ / "envvars-lg"};
    testing::CapturingLogSink logs_;
};

}  // namespace

TEST_F(LocRibIpResolverTest, MissingFileUsesTheAgentAddressSilently) {
    EXPECT_EQ(resolver_.resolveLocRibIp("10.1.2.3"), "10.1.2.3");
    // Trimmed: a line break around it would end the statement it is written into.
    EXPECT_EQ(resolver_.resolveLocRibIp("  10.1.2.3 \n"), "10.1.2.3");
    // The lowest and highest octets are accepted. A lone 0 is a valid number and does not count as
    // a leading zero.
    EXPECT_EQ(resolver_.resolveLocRibIp("0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(resolver_.resolveLocRibIp("255.255.255.255"), "255.255.255.255");
    EXPECT_EQ(resolver_.resolveLocRibIp("10.0.100.9"), "10.0.100.9");
    // A missing file is a normal case and logs nothing, whereas an existing file without the key
    // gives a warning.
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(LocRibIpResolverTest, FileValues) {
    struct Case {
        std::string content;
        std::string expected;                // with the agent address 10.9.9.9
        std::optional<std::string> warning;  // the text after the file's path, or nothing
    };
    const Case cases[] = {
        {"LOCAL_IP=192.0.2.7\n", "192.0.2.7", std::nullopt},
        {"BIRD_RUN_USER=bird\n   LOCAL_IP=192.0.2.7   \r\nBIRD_RUN_GROUP=bird", "192.0.2.7", std::nullopt},
        {"LOCAL_IP=\"192.0.2.7\"", "192.0.2.7", std::nullopt},
        {"LOCAL_IP='192.0.2.7'", "192.0.2.7", std::nullopt},
        {"LOCAL_IP=\"  192.0.2.7 \"", "192.0.2.7", std::nullopt},
        {"LOCAL_IP=\"'192.0.2.7'\"", "192.0.2.7", std::nullopt},
        {"LOCAL_IP=192.0.2.7\nLOCAL_IP=192.0.2.8", "192.0.2.7", std::nullopt},
        // The first LOCAL_IP line counts even when it is empty.
        {"LOCAL_IP=\nLOCAL_IP=192.0.2.8\n", "10.9.9.9", " is blank"},
        {"LOCAL_IP=\"  \"", "10.9.9.9", " is blank"},
        {"LOCAL_IP=''", "10.9.9.9", " is blank"},
        // Only the literal, case-sensitive key at the start of a line.
        {"export LOCAL_IP=192.0.2.7", "10.9.9.9", ""},
        {"LOCAL_IP =192.0.2.7", "10.9.9.9", ""},
        {"local_ip=192.0.2.7", "10.9.9.9", ""},
        {"#LOCAL_IP=192.0.2.7", "10.9.9.9", ""},
        {"", "10.9.9.9", ""},
    };
    const std::string path = file().string();
    for (const auto& c : cases) {
        // The capture is shared by all rows, so a warning from the previous row would otherwise be
        // counted here.
        logs_.clear();
        dir_.write("envvars-lg", c.content);
        EXPECT_EQ(resolver_.resolveLocRibIp("10.9.9.9"), c.expected) << c.content;
        // Three outcomes: nullopt expects no log record, an empty string expects the warning that
        // the key was not found, and other text is appended to the path. Comparing with a
        // one-element vector also proves that the warning is logged once.
        if (!c.warning) {
            EXPECT_TRUE(logs_.records().empty()) << c.content;
        } else if (c.warning->empty()) {
            EXPECT_EQ(logs_.messages(spdlog::level::warn), std::vector<std::string>{"No LOCAL_IP found in " + path});
        } else {
            EXPECT_EQ(logs_.messages(spdlog::level::warn),
                      std::vector<std::string>{"LOCAL_IP from " + path + *c.warning});
        }
    }
}

// The address stands in statements of both BIRD configurations: anything but an IPv4 literal of
// four decimal numbers fails, from either source, without the text in the message and without
// falling back.
TEST_F(LocRibIpResolverTest, AnAddressThatIsNotAnIpv4LiteralFails) {
    const std::string fromFile = "LOCAL_IP from " + file().string() + " is not an IPv4 address";
    const std::string fromAgent = "The agent's privateIpAddress from the controller is not an IPv4 address";
    // Rows with file content pass a valid agent address, which shows that a bad file value is not
    // replaced by it. The explicit length 9 keeps the trailing NUL in the string, where a plain
    // literal would stop before it.
    const struct {
        std::string fileContent;  // "" for no file
        std::string agentAddress;
        std::string message;
    } cases[] = {
        // Quotes go before blanks, so a blank in front of the opening quote keeps that quote.
        {"LOCAL_IP= \"192.0.2.7\"", "10.9.9.9", fromFile},
        {"LOCAL_IP=192.0\"2.7", "10.9.9.9", fromFile},
        {"LOCAL_IP=loc-rib.example", "10.9.9.9", fromFile},
        {"LOCAL_IP=192.0.2.7 # loc-rib", "10.9.9.9", fromFile},
        {"LOCAL_IP=2001:db8::7", "10.9.9.9", fromFile},
        {"LOCAL_IP=192.0.2.7;}", "10.9.9.9", fromFile},
        {"", "10.1.2.3;\n}\nprotocol bgp evil {", fromAgent},
        {"", "10.1.2.3 as 65000", fromAgent},
        {"", "{10.1.2.3}", fromAgent},
        {"", "2001:db8::3", fromAgent},
        {"", "loc-rib.example", fromAgent},
        {"", std::string("10.1.2.3\0", 9), fromAgent},
        // Only four dot-separated decimal numbers from 0 to 255, as BIRD reads a router id: not
        // the resolver's shorter, IPv4-mapped or hexadecimal forms, nor a leading zero, which
        // some readers take as octal.
        {"LOCAL_IP=::ffff:10.1.2.3", "10.9.9.9", fromFile},
        {"LOCAL_IP=010.1.2.3", "10.9.9.9", fromFile},
        {"", "::ffff:10.1.2.3", fromAgent},
        {"", "[::ffff:10.1.2.3]", fromAgent},
        {"", "10.1", fromAgent},
        {"", "10.1.2", fromAgent},
        {"", "167772161", fromAgent},
        {"", "0x7f.1", fromAgent},
        {"", "0x7f.0.0.1", fromAgent},
        {"", "010.1.2.3", fromAgent},
        {"", "10.1.2.03", fromAgent},
        {"", "10.1.2.256", fromAgent},
        {"", "10.1.2.1000", fromAgent},
        {"", "10.1.2.3.4", fromAgent},
        {"", "10.1.2.", fromAgent},
        {"", ".10.1.2", fromAgent},
        {"", "10..1.2", fromAgent},
        {"", "10.1.2.+3", fromAgent},
        {"", "10.1.2.3/24", fromAgent},
    };
    for (const auto& c : cases) {
        // Without this, the file of an earlier row would still win over the agent address in rows
        // that have no file content.
        std::filesystem::remove(file());
        if (!c.fileContent.empty()) {
            dir_.write("envvars-lg", c.fileContent);
        }
        EXPECT_EQ(failureOf(c.agentAddress), c.message) << c.fileContent << c.agentAddress;
    }
}

TEST_F(LocRibIpResolverTest, NoSourceFailsNamingTheStateDirectoryAndTheFile) {
    properties_.files.stateDir = "/srv/halyard-state";
    const std::string expected = "Unable to resolve loc-rib IP address from /srv/halyard-state or " + file().string();
    EXPECT_EQ(failureOf(""), expected);
    EXPECT_EQ(failureOf(" \t"), expected);
    // A blank LOCAL_IP counts as no value, so with no agent address either the result is the same
    // failure as for a missing file.
    dir_.write("envvars-lg", "LOCAL_IP=\n");
    EXPECT_EQ(failureOf(""), expected);

    // A relative path is reported in absolute form, resolved against the current directory.
    LocRibIpResolver relative{properties_, "relative/envvars-lg"};
    try {
        relative.resolveLocRibIp("");
        ADD_FAILURE() << "no failure";
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to resolve loc-rib IP address from /srv/halyard-state or " +
                                                 (std::filesystem::current_path() / "relative/envvars-lg").string());
    }
}

TEST_F(LocRibIpResolverTest, DefaultFileIsTheLocRibEnvironmentFile) {
    // With an error code, exists returns false on a failed lookup instead of throwing.
    std::error_code unknown;
    // The default path lies outside the temporary directory, so a real file there would decide the
    // result.
    if (std::filesystem::exists("/etc/bird/envvars-lg", unknown)) {
        GTEST_SKIP() << "/etc/bird/envvars-lg exists on this host";
    }
    LocRibIpResolver defaults{properties_};
    try {
        defaults.resolveLocRibIp("");
        ADD_FAILURE() << "no failure";
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to resolve loc-rib IP address from /var/lib/vn-bgp-halyard or /etc/bird/envvars-lg");
    }
}

TEST_F(LocRibIpResolverTest, UnreadableFileFailsEvenWithAnAgentAddress) {
    // The byte 0xFF can't occur in UTF-8. The file then counts as unreadable, although its
    // LOCAL_IP line starts with a good address.
    dir_.write("envvars-lg", "LOCAL_IP=192.0.2.7\xff\n");
    EXPECT_THROW(resolver_.resolveLocRibIp("10.1.2.3"), common::IoError);
    // The name must be free before a directory can be created under it. A directory at that path
    // is an error and is not treated as a missing file, so the agent address is not used.
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    EXPECT_THROW(resolver_.resolveLocRibIp("10.1.2.3"), common::IoError);
}

}  // namespace halyard::bird
