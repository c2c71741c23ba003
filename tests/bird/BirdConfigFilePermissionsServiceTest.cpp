/*
 * Checks how the configuration files of the two BIRD services get the owner, group and mode that
 * their environment files call for. Tests write an environment file and a configuration file into
 * a temporary directory, call the service, then compare the file's attributes, the captured log
 * lines or the error text. The service is built before any environment file exists, so its
 * contents must be read on each call. Cases that really change ownership need root and two system
 * accounts and are skipped elsewhere; those that fail earlier run for any user.
 */
#include "bird/BirdConfigFilePermissionsService.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/Errors.hpp"
#include "support/CapturingLogSink.hpp"
#include "support/TempDir.hpp"

namespace halyard::bird {

namespace {

struct Attributes {
    uid_t uid;
    gid_t gid;
    mode_t mode;  // permission and special bits
    bool operator==(const Attributes&) const = default;
};

// Lets gtest print a failed comparison as, say, 0:0 600 instead of raw bytes. The stream is set
// back to decimal because the octal flag would otherwise stick to later numbers.
std::ostream& operator<<(std::ostream& out, const Attributes& a) {
    return out << a.uid << ":" << a.gid << " " << std::oct << a.mode << std::dec;
}

// Uses lstat so that a symbolic link is described itself and not its target. The mask drops the
// file type but keeps setuid, setgid and sticky: 0102640 becomes 02640.
Attributes attributesOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_gid, static_cast<mode_t>(status.st_mode & 07777)};
}

class BirdConfigFilePermissionsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const passwd* user = ::getpwnam("nobody");
        const group* group = ::getgrnam("nogroup");
        // Both accounts must exist before either id is taken. Otherwise the ids stay 0, which is
        // root, and haveTestAccounts_ keeps the ownership tests from using them.
        if (user != nullptr && group != nullptr) {
            nobody_ = user->pw_uid;
            nogroup_ = group->gr_gid;
            haveTestAccounts_ = true;
        }
    }

    // Ownership changes need root and the accounts "nobody" and "nogroup".
    bool canChangeOwners() const { return ::geteuid() == 0 && haveTestAccounts_; }

    std::filesystem::path writeEnvvars(const std::string& content, const std::string& name = "envvars") {
        return dir_.write(name, content);
    }

    // The mode is set last because chown may clear special bits, and the cases with 02640 and
    // 02644 need theirs intact when the service looks.
    std::filesystem::path writeConfig(uid_t uid, gid_t gid, mode_t mode) {
        auto path = dir_.write("bird.conf", "router id 192.0.2.1;\n");
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // Returns the message of whatever exception the call throws. A call that succeeds is recorded
    // as a failure here, and the empty string returned then fails the caller's comparison as well.
    std::string failureOf(const std::filesystem::path& path) {
        try {
            service_.applyBirdServicePermissions(path);
        } catch (const std::exception& error) {
            return error.what();
        }
        ADD_FAILURE() << "no failure";
        return {};
    }

    // Declared before service_, whose two paths are built from it. The second path is the
    // environment file of the bird-lg service.
    testing::TempDir dir_;
    BirdConfigFilePermissionsService service_{dir_ / "envvars", dir_ / "envvars-lg"};
    testing::CapturingLogSink logs_;
    uid_t nobody_ = 0;
    gid_t nogroup_ = 0;
    bool haveTestAccounts_ = false;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the test body running.
#define REQUIRE_OWNER_CHANGES()                                                                 \
    if (!canChangeOwners()) {                                                                   \
        GTEST_SKIP() << "needs root and the accounts nobody/nogroup to change owner and group"; \
    }

}  // namespace

TEST_F(BirdConfigFilePermissionsServiceTest, DefaultsAreTheBirdServicesEnvironmentFiles) {
    BirdConfigFilePermissionsService defaults;
    EXPECT_EQ(defaults.envvarsPath(), "/etc/bird/envvars");
    EXPECT_EQ(defaults.envvarsLgPath(), "/etc/bird/envvars-lg");
}

TEST_F(BirdConfigFilePermissionsServiceTest, MissingConfigurationIsNoFailureAndReadsNothing) {
    // Neither the configuration nor the environment file exists.
    service_.applyBirdServicePermissions(dir_ / "bird.conf");
    // A dangling link counts as missing too.
    std::filesystem::create_symlink(dir_ / "gone.conf", dir_ / "dangling.conf");
    // The link itself exists, but following it leads nowhere. A link with a live target is refused
    // instead, as the last test shows.
    service_.applyBirdServicePermissions(dir_ / "dangling.conf");
    // No exception was thrown although the environment file is absent too, so the configuration
    // file is looked at first.
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(BirdConfigFilePermissionsServiceTest, RepairsOnlyWhatDiffers) {
    REQUIRE_OWNER_CHANGES();
    writeEnvvars("BIRD_RUN_USER=nobody\nBIRD_RUN_GROUP=nogroup\n");
    struct Case {
        Attributes before;
        Attributes after;
        std::string flags;  // empty: no repair and no line
    };
    // Each row holds the attributes before, those expected after and the flags of the log line.
    // Starting from 0:0 0600 all three differ, so all three flags are true; starting from the
    // right owner and group with 0644 only modeChanged is.
    const Case cases[] = {
        {{nobody_, nogroup_, 0640}, {nobody_, nogroup_, 0640}, ""},
        {{nobody_, nogroup_, 0644},
         {nobody_, nogroup_, 0640},
         "ownerChanged=false groupChanged=false modeChanged=true"},
        {{0, nogroup_, 0640}, {nobody_, nogroup_, 0640}, "ownerChanged=true groupChanged=false modeChanged=false"},
        {{nobody_, 0, 0640}, {nobody_, nogroup_, 0640}, "ownerChanged=false groupChanged=true modeChanged=false"},
        {{0, 0, 0600}, {nobody_, nogroup_, 0640}, "ownerChanged=true groupChanged=true modeChanged=true"},
        // A special bit beside the right nine bits counts as matching; otherwise it is cleared.
        {{nobody_, nogroup_, 02640}, {nobody_, nogroup_, 02640}, ""},
        {{nobody_, nogroup_, 02644},
         {nobody_, nogroup_, 0640},
         "ownerChanged=false groupChanged=false modeChanged=true"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since the sink belongs to the whole test and earlier repair lines
        // would spoil the comparison.
        logs_.clear();
        auto path = writeConfig(c.before.uid, c.before.gid, c.before.mode);
        service_.applyBirdServicePermissions(path);
        EXPECT_EQ(attributesOf(path), c.after) << c.before;
        if (c.flags.empty()) {
            EXPECT_TRUE(logs_.records().empty()) << c.before;
        } else {
            // Comparing the whole list also proves that a repair logs exactly one info line,
            // however many attributes it changed.
            EXPECT_EQ(logs_.messages(spdlog::level::info),
                      std::vector<std::string>{"Updated bird config permissions for " + path.string() +
                                               " owner=nobody group=nogroup mode=640 " + c.flags})
                << c.before;
        }
    }
}

TEST_F(BirdConfigFilePermissionsServiceTest, LocRibFileUsesItsOwnEnvironmentFileAndLabel) {
    REQUIRE_OWNER_CHANGES();
    // A decoy: if the Loc-RIB call read this file, the configuration would stay with root and the
    // comparison below would fail.
    writeEnvvars("BIRD_RUN_USER=root\nBIRD_RUN_GROUP=root\n");
    // Covers the accepted spellings at once: blanks or a tab before the key, blanks around the
    // equals sign, and double or single quotes around the value.
    writeEnvvars("  BIRD_RUN_USER = \"nobody\"\n\tBIRD_RUN_GROUP='nogroup'\n", "envvars-lg");
    auto path = writeConfig(0, 0, 0600);
    service_.applyBirdLgServicePermissions(path);
    EXPECT_EQ(attributesOf(path), (Attributes{nobody_, nogroup_, 0640}));
    EXPECT_EQ(logs_.messages(), std::vector<std::string>{"Updated bird-lg config permissions for " + path.string() +
                                                         " owner=nobody group=nogroup mode=640 ownerChanged=true "
                                                         "groupChanged=true modeChanged=true"});
}

TEST_F(BirdConfigFilePermissionsServiceTest, LaterKeyWinsAndNumericNamesWithoutEntryAreIds) {
    REQUIRE_OWNER_CHANGES();
    // The numeric fallback applies only when no account bears that name, so the test first makes
    // sure that neither number is one.
    ASSERT_EQ(::getpwnam("54321"), nullptr);
    ASSERT_EQ(::getgrnam("54322"), nullptr);
    // Each key appears twice, and the later line must win: 54321 over root and 54322 over nogroup.
    // The file already has mode 0640, hence modeChanged=false below.
    writeEnvvars("BIRD_RUN_USER=root\nBIRD_RUN_GROUP=nogroup\nBIRD_RUN_USER=54321\nBIRD_RUN_GROUP=54322\n");
    auto path = writeConfig(0, 0, 0640);
    service_.applyBirdServicePermissions(path);
    EXPECT_EQ(attributesOf(path), (Attributes{54321, 54322, 0640}));
    EXPECT_EQ(logs_.messages(), std::vector<std::string>{"Updated bird config permissions for " + path.string() +
                                                         " owner=54321 group=54322 mode=640 ownerChanged=true "
                                                         "groupChanged=true modeChanged=false"});
}

TEST_F(BirdConfigFilePermissionsServiceTest, MissingOrBlankKeysAreRefusedBeforeAnyLookup) {
    auto path = dir_.write("bird.conf", "x\n");
    const std::string envvars = (dir_ / "envvars").string();
    struct Case {
        std::string content;
        std::string message;
    };
    // A value of blanks inside quotes counts as missing, just like an absent key. The export
    // prefix is not stripped, so such a line does not define the key either.
    const Case cases[] = {
        {"BIRD_RUN_USER=nobody\n", "BIRD_RUN_GROUP is missing in " + envvars + " for bird config ownership"},
        {"BIRD_RUN_USER=nobody\nBIRD_RUN_GROUP=\"  \"\n",
         "BIRD_RUN_GROUP is missing in " + envvars + " for bird config ownership"},
        {"# nothing here\n", "BIRD_RUN_USER is missing in " + envvars + " for bird config ownership"},
        // The user test comes first, even when the group's name could not be looked up.
        {"BIRD_RUN_USER=\nBIRD_RUN_GROUP=no-such-group-here\n",
         "BIRD_RUN_USER is missing in " + envvars + " for bird config ownership"},
        {"export BIRD_RUN_USER=nobody\nexport BIRD_RUN_GROUP=nogroup\n",
         "BIRD_RUN_USER is missing in " + envvars + " for bird config ownership"},
    };
    // Needs neither root nor the test accounts, because each case is refused before any name is
    // looked up. An exception of another type is not caught here and fails the test.
    for (const auto& c : cases) {
        writeEnvvars(c.content);
        try {
            service_.applyBirdServicePermissions(path);
            ADD_FAILURE() << c.content;
        } catch (const common::InvalidArgumentError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.content;
        }
    }
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(BirdConfigFilePermissionsServiceTest, MissingEnvironmentFileIsNamedByItsAbsolutePath) {
    auto path = dir_.write("bird.conf", "x\n");
    // The relative path is resolved against the working directory for the message, so the operator
    // sees where the file was expected.
    BirdConfigFilePermissionsService relative{"no-such-dir/envvars"};
    try {
        relative.applyBirdServicePermissions(path);
        ADD_FAILURE() << "no failure";
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()), "Required envvars file " +
                                                 (std::filesystem::current_path() / "no-such-dir/envvars").string() +
                                                 " does not exist");
    }
}

TEST_F(BirdConfigFilePermissionsServiceTest, UnknownNamesFailTheLookup) {
    auto path = dir_.write("bird.conf", "x\n");
    // A trailing comment is part of the value, and quotes preserve the blanks inside them.
    // 4294967295 is the largest 32-bit id and equals -1 as a uid_t, which chown takes as "leave
    // unchanged", so it must not pass as a numeric id.
    const std::pair<std::string, std::string> cases[] = {
        {"BIRD_RUN_USER=nobody # the daemon\nBIRD_RUN_GROUP=nogroup\n", "User not found: \"nobody # the daemon\""},
        {"BIRD_RUN_USER=\" nobody \"\nBIRD_RUN_GROUP=nogroup\n", "User not found: \" nobody \""},
        {"BIRD_RUN_USER=-1\nBIRD_RUN_GROUP=nogroup\n", "User not found: \"-1\""},
        {"BIRD_RUN_USER=4294967295\nBIRD_RUN_GROUP=nogroup\n", "User not found: \"4294967295\""},
        {"BIRD_RUN_USER=root\nBIRD_RUN_GROUP=no-such-group-here\n", "Group not found: \"no-such-group-here\""},
    };
    for (const auto& [content, message] : cases) {
        writeEnvvars(content);
        // Without the test accounts the lookups could fail on a different name than expected. The
        // last case uses only root and a group that should not exist, so it runs everywhere.
        if (!haveTestAccounts_ && content.find("nogroup") != std::string::npos)
            continue;
        EXPECT_EQ(failureOf(path), message) << content;
    }
    // The byte f6 is ö in Latin-1 but not valid UTF-8 here, so the call fails with an I/O error
    // and never reports an unknown user.
    writeEnvvars("BIRD_RUN_USER=v\xf6gel\nBIRD_RUN_GROUP=bird\n");
    EXPECT_THROW(service_.applyBirdServicePermissions(path), common::IoError);
}

TEST_F(BirdConfigFilePermissionsServiceTest, SymbolicLinksAndOtherFileTypesAreRefused) {
    REQUIRE_OWNER_CHANGES();
    writeEnvvars("BIRD_RUN_USER=nobody\nBIRD_RUN_GROUP=nogroup\n");
    auto target = dir_.write("shadow", "secret\n", 0600);
    std::filesystem::create_symlink(target, dir_ / "bird.conf");
    EXPECT_EQ(failureOf(dir_ / "bird.conf"),
              (dir_ / "bird.conf").string() + " is a symbolic link; refusing to change its ownership");
    // The file behind the link must keep its owner and mode; following the link would have handed
    // it to nobody:nogroup.
    EXPECT_EQ(attributesOf(target), (Attributes{0, 0, 0600}));

    std::filesystem::create_directory(dir_ / "conf.d");
    EXPECT_EQ(failureOf(dir_ / "conf.d"),
              (dir_ / "conf.d").string() + " is not a regular file; refusing to change its ownership");
    // A plain open of a FIFO for reading waits for a writer, so this case would also hang if the
    // service opened the path that way before checking its type.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(failureOf(dir_ / "fifo"),
              (dir_ / "fifo").string() + " is not a regular file; refusing to change its ownership");
    // A refusal is reported by the exception alone, so no repair line may appear for any of the
    // three paths.
    EXPECT_TRUE(logs_.records().empty());
}

}  // namespace halyard::bird
