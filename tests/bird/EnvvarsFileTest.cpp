/*
 * Pins how an envvars file turns into a map from key to value. The table test sends short texts
 * through parse by way of valueOf, one key per case, while the other tests write files into a
 * temporary directory and go through read. A missing file is reported as an IllegalStateError,
 * whereas a file that is too large, not valid UTF-8 or not a regular file ends in an IoError.
 */
#include "bird/EnvvarsFile.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "common/Errors.hpp"
#include "support/TempDir.hpp"

namespace halyard::bird {

namespace {

// Keeps an absent key apart from an empty value: "BIRD_RUN_USER=" gives "", while "BIRD_RUN_USER"
// without an equals sign gives nullopt.
std::optional<std::string> valueOf(const std::string& text, const std::string& key) {
    auto values = EnvvarsFile::parse(text);
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

TEST(EnvvarsFileTest, AFileOfMoreThanOneMebibyteIsRefusedBeforeItIsRead) {
    testing::TempDir dir;
    const auto path = dir.write("envvars", "BIRD_RUN_USER=bird\n");
    // Grows the file to 2097152 bytes by extending it with zero bytes. Those are valid UTF-8, so
    // the size is the one reason left for a refusal.
    std::filesystem::resize_file(path, 2 * 1024 * 1024);
    try {
        EnvvarsFile::read(path);
        FAIL();
    } catch (const common::IoError& error) {
        EXPECT_EQ(std::string(error.what()),
                  path.string() + ": file of 2097152 bytes is larger than the limit of 1048576 bytes");
    }
}

TEST(EnvvarsFileTest, AssignmentForms) {
    struct Case {
        std::string text;
        std::string key;
        std::optional<std::string> value;
    };
    // A line is split at its first "=", so "a=b" survives as a value. Blanks around key and value
    // go first, then quotes of either kind from both ends in any mix: "'bird"'' becomes bird.
    // Blanks inside the quotes therefore stay, as does a quote in the middle of the value.
    const Case cases[] = {
        {"BIRD_RUN_USER=bird\n", "BIRD_RUN_USER", "bird"},
        {"   BIRD_RUN_USER = bird \t\n", "BIRD_RUN_USER", "bird"},
        {"BIRD_RUN_USER=\"bird\"", "BIRD_RUN_USER", "bird"},
        {"BIRD_RUN_USER='bird'", "BIRD_RUN_USER", "bird"},
        {"BIRD_RUN_USER=\"'bird\"''", "BIRD_RUN_USER", "bird"},
        {"BIRD_RUN_USER=\"  bird  \"", "BIRD_RUN_USER", "  bird  "},
        {"BIRD_RUN_USER=bi\"rd", "BIRD_RUN_USER", "bi\"rd"},
        {"BIRD_RUN_USER=bird # the daemon's user", "BIRD_RUN_USER", "bird # the daemon's user"},
        {"BIRD_RUN_USER=a=b", "BIRD_RUN_USER", "a=b"},
        {"BIRD_RUN_USER=", "BIRD_RUN_USER", ""},
        {"BIRD_RUN_USER=\"\"", "BIRD_RUN_USER", ""},
        {"BIRD_RUN_USER=first\nBIRD_RUN_USER=second\n", "BIRD_RUN_USER", "second"},
        {"\xC2\xA0 BIRD_RUN_USER=bird\xE3\x80\x80", "BIRD_RUN_USER", "bird"},
        // Nothing is expanded or run.
        {"BIRD_RUN_USER=$(id -un)", "BIRD_RUN_USER", "$(id -un)"},
        {"BIRD_RUN_USER=${USER:-bird}", "BIRD_RUN_USER", "${USER:-bird}"},
        // Comments, lines without a key, other spellings of the key.
        {"#BIRD_RUN_USER=bird", "BIRD_RUN_USER", std::nullopt},
        {"   # BIRD_RUN_USER=bird", "BIRD_RUN_USER", std::nullopt},
        {"=bird", "", std::nullopt},
        {"BIRD_RUN_USER", "BIRD_RUN_USER", std::nullopt},
        {"bird_run_user=bird", "BIRD_RUN_USER", std::nullopt},
        {"export BIRD_RUN_USER=bird", "BIRD_RUN_USER", std::nullopt},
        {"export BIRD_RUN_USER=bird", "export BIRD_RUN_USER", "bird"},
        // Line ends of every kind.
        {"A=1\r\nBIRD_RUN_USER=bird\r\nB=2", "BIRD_RUN_USER", "bird"},
        {"A=1\rBIRD_RUN_USER=bird\rB=2", "BIRD_RUN_USER", "bird"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueOf(c.text, c.key), c.value) << c.text;
    }
}

TEST(EnvvarsFileTest, ReadsDebiansFile) {
    testing::TempDir dir;
    auto path = dir.write("envvars",
                          "# Environment of the BIRD daemon\n"
                          "BIRD_RUN_USER=bird\n"
                          "BIRD_RUN_GROUP=bird\n"
                          "#BIRD_ARGS=\n");
    // Compares the whole map, so the commented-out BIRD_ARGS line may not leave even an empty
    // entry.
    EXPECT_EQ(EnvvarsFile::read(path),
              (std::map<std::string, std::string>{{"BIRD_RUN_USER", "bird"}, {"BIRD_RUN_GROUP", "bird"}}));
}

TEST(EnvvarsFileTest, MissingUnreadableAndInvalidFiles) {
    testing::TempDir dir;
    try {
        EnvvarsFile::read(dir / "envvars");
        ADD_FAILURE() << "no error";
    } catch (const common::IllegalStateError& error) {
        EXPECT_EQ(std::string(error.what()), "Required envvars file " + (dir / "envvars").string() + " does not exist");
    }
    // The byte F6 is a letter in Latin-1 but can't occur in UTF-8. The read must fail rather than
    // put a replacement character into a user name.
    EXPECT_THROW(EnvvarsFile::read(dir.write("latin1", "BIRD_RUN_USER=v\xf6gel\n")), common::IoError);
    std::filesystem::create_directory(dir / "directory");
    // A directory does exist, so it must not be reported like the missing file above.
    EXPECT_THROW(EnvvarsFile::read(dir / "directory"), common::IoError);
}

}  // namespace halyard::bird
