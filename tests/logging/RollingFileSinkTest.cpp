/*
 * Feeds log records straight into a rolling file sink and checks which of them end up in the
 * active file and which in the numbered archives. The constructor takes the archive count, the
 * formatter, an optional single level, a size limit, a check interval and a time source; a limit
 * of 1 byte with an interval of 0s makes a rollover due whenever a record finds content in the
 * file. Two small readers turn a file back into lines or messages for comparison. Later tests put
 * links, pipes and directories under the log's name, and the last one writes from several threads
 * at once.
 */
#include "logging/RollingFileSink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "common/Errors.hpp"
#include "logging/LogOutput.hpp"
#include "logging/Logger.hpp"
#include "support/HalyardSandbox.hpp"
#include "support/TempDir.hpp"

namespace halyard::logging {

namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// The fixed zone keeps the time stamp independent of the host; the concurrency test relies on its
// 24 characters ending in Z.
LogLineFormatter utc() {
    return LogLineFormatter(date::locate_zone("UTC"), false);
}

// Calls the sink without a logger, so no logger level can filter a record first. The log_msg only
// views its strings, which is enough because the caller's message outlives the call.
void log(spdlog::sinks::sink& sink, spdlog::level::level_enum level, const std::string& message) {
    sink.log(spdlog::details::log_msg("halyard.test.RollingFileSinkTest", level, message));
}

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::istringstream in(TempDir::read(file));
    std::vector<std::string> out;
    // getline yields no extra empty entry after the final newline, so the number of entries equals
    // the number of records written, provided no message contains a newline itself.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The message of each line in a file.
std::vector<std::string> messages(const std::filesystem::path& file) {
    std::vector<std::string> out;
    // Cuts after the first " : ", so this suits files whose lines all came through the formatter.
    // Raw content such as "12345" has no separator and is read with lines() or TempDir::read
    // instead.
    for (const auto& line : lines(file))
        out.push_back(line.substr(line.find(" : ") + 3));
    return out;
}

// A clock that moves only through advance(), so interval tests need no sleeping. The time source
// captures this object's address, so declare it before the sink, which is then destroyed first.
class ManualTime {
public:
    RollingFileSink::TimeSource source() {
        return [this] { return now_; };
    }
    void advance(std::chrono::steady_clock::duration by) { now_ += by; }

private:
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace

class RollingFileSinkWindowTest : public ::testing::TestWithParam<int> {};

TEST_P(RollingFileSinkWindowTest, KeepsAFixedWindowWithArchiveOneNewest) {
    const int archives = GetParam();
    TempDir dir;
    const auto path = dir / "app.log";
    // With a limit of 1 byte and no interval, the number of records alone decides how many
    // rollovers happen.
    RollingFileSink sink(path.string(), archives, utc(), std::nullopt, 1, 0s);
    // Every record after the first finds the file non-empty and rolls it over first.
    const int rollovers = archives + 1;
    // The loop bound is inclusive. With 3 archives, rollovers is 4 and records 0 to 4 are written:
    // record 4 stays active, archives 1 to 3 hold records 3, 2 and 1, and record 0 is dropped.
    for (int i = 0; i <= rollovers; ++i) {
        log(sink, spdlog::level::info, "record " + std::to_string(i));
    }
    EXPECT_EQ(messages(path), std::vector<std::string>{"record " + std::to_string(rollovers)});
    for (int n = 1; n <= archives; ++n) {
        EXPECT_EQ(messages(sink.archivePath(n)), std::vector<std::string>{"record " + std::to_string(rollovers - n)})
            << n;
    }
    // The two oldest records went out of the window.
    EXPECT_FALSE(std::filesystem::exists(sink.archivePath(archives + 1)));
    // Counting the directory entries also catches a file left behind under some unexpected name,
    // which the check of one archive path above would miss.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, archives + 1);
}

// Test names are built from the values and must be unique within a suite, so the two constants
// have to differ.
INSTANTIATE_TEST_SUITE_P(MainAndWarningFile, RollingFileSinkWindowTest,
                         ::testing::Values(kMainFileArchives, kWarningFileArchives),
                         [](const auto& info) { return "Archives" + std::to_string(info.param); });

TEST(RollingFileSinkTest, AppendsToAnExistingFileAndRollsOverOnlyWhenTheLimitIsReached) {
    TempDir dir;
    const auto path = dir.write("app.log", "12345\n");
    // The size is compared before a record is written. With a limit of 7, the 6 existing bytes let
    // "first" in, and that record takes the file past the limit, so "second" triggers the
    // rollover.
    RollingFileSink sink(path.string(), 3, utc(), std::nullopt, 7, 0s);
    log(sink, spdlog::level::info, "first");  // the file holds 6 bytes: below the limit
    EXPECT_FALSE(std::filesystem::exists(sink.archivePath(1)));
    log(sink, spdlog::level::info, "second");
    const auto archived = lines(sink.archivePath(1));
    ASSERT_EQ(archived.size(), 2U);
    EXPECT_EQ(archived[0], "12345");
    EXPECT_TRUE(archived[1].ends_with(" : first")) << archived[1];
    EXPECT_EQ(messages(path), std::vector<std::string>{"second"});
}

TEST(RollingFileSinkTest, LooksAtTheSizeOnlyOncePerInterval) {
    TempDir dir;
    const auto path = dir / "app.log";
    ManualTime time;
    // The limit of 1 byte makes any check after the first record roll over, so a missing archive
    // shows that no check took place.
    RollingFileSink sink(path.string(), 3, utc(), std::nullopt, 1, 60s, time.source());
    log(sink, spdlog::level::info, "a");  // the first record is always checked (empty file)
    log(sink, spdlog::level::info, "b");
    time.advance(59s);
    log(sink, spdlog::level::info, "c");
    EXPECT_FALSE(std::filesystem::exists(sink.archivePath(1)));
    EXPECT_EQ(messages(path), (std::vector<std::string>{"a", "b", "c"}));
    // Exactly 60 seconds have now passed since the check at "a", so the end of the interval counts
    // as due: "d" rolls over, while "c" at 59 seconds did not.
    time.advance(1s);
    log(sink, spdlog::level::info, "d");
    EXPECT_EQ(messages(sink.archivePath(1)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(messages(path), std::vector<std::string>{"d"});
}

TEST(RollingFileSinkTest, FirstRecordAfterSetUpIsChecked) {
    TempDir dir;
    const auto path = dir.write("app.log", "old content\n");
    ManualTime time;
    // The clock is never advanced here, so the rollover can only come from the first record being
    // checked regardless of the interval.
    RollingFileSink sink(path.string(), 3, utc(), std::nullopt, 1, 60s, time.source());
    log(sink, spdlog::level::info, "new");
    EXPECT_EQ(TempDir::read(sink.archivePath(1)), "old content\n");
    EXPECT_EQ(messages(path), std::vector<std::string>{"new"});
}

TEST(RollingFileSinkTest, FailedRolloverKeepsLoggingAndIsTriedAgainAtTheNextCheck) {
    TempDir dir;
    const auto path = dir / "app.log";
    RollingFileSink sink(path.string(), 3, utc(), std::nullopt, 1, 0s);
    // After these three records the active file holds r2, archive 1 holds r1 and archive 2 holds
    // r0. The next rollover therefore needs slot 3.
    log(sink, spdlog::level::info, "r0");
    log(sink, spdlog::level::info, "r1");
    log(sink, spdlog::level::info, "r2");
    // Archive 3 cannot be deleted: a directory that is not empty.
    dir.write("app.log.3/blocker", "x");

    ::testing::internal::CaptureStderr();
    // With an interval of 0s both r3 and r4 attempt the rollover and fail, which is what makes the
    // single message on stderr meaningful.
    log(sink, spdlog::level::info, "r3");
    log(sink, spdlog::level::info, "r4");
    const auto stderrText = ::testing::internal::GetCapturedStderr();
    // Nothing was moved, nothing lost: the records go on into the active file.
    EXPECT_EQ(messages(path), (std::vector<std::string>{"r2", "r3", "r4"}));
    // Archives 1 and 2 are still in place because clearing the oldest slot comes before any
    // renaming; a failure there leaves the window untouched.
    EXPECT_EQ(messages(sink.archivePath(1)), std::vector<std::string>{"r1"});
    EXPECT_EQ(messages(sink.archivePath(2)), std::vector<std::string>{"r0"});
    EXPECT_TRUE(std::filesystem::exists(dir / "app.log.3/blocker"));
    // Told once, not for every record.
    EXPECT_EQ(stderrText, "Cannot roll over log file " + path.string() + ": cannot delete " + sink.archivePath(3) +
                              ": Directory not empty\n");

    // With the obstacle gone, r5 completes the shift: r2 to r4 move together into archive 1, r1
    // into archive 2 and r0 into archive 3.
    std::filesystem::remove_all(dir / "app.log.3");
    log(sink, spdlog::level::info, "r5");
    EXPECT_EQ(messages(path), std::vector<std::string>{"r5"});
    EXPECT_EQ(messages(sink.archivePath(1)), (std::vector<std::string>{"r2", "r3", "r4"}));
    EXPECT_EQ(messages(sink.archivePath(3)), std::vector<std::string>{"r0"});
}

TEST(RollingFileSinkTest, OnlyLevelTakesExactlyThatLevel) {
    TempDir dir;
    const auto path = dir / "app.warn";
    // The level argument is an exact match, unlike the usual spdlog threshold: the error record is
    // dropped too, although it ranks above warning.
    RollingFileSink sink(path.string(), 20, utc(), spdlog::level::warn);
    log(sink, spdlog::level::err, "error");
    log(sink, spdlog::level::warn, "warning");
    log(sink, spdlog::level::info, "info");
    EXPECT_EQ(messages(path), std::vector<std::string>{"warning"});
}

// The buffer of a record of hundreds of kilobytes (the monitor ids of a large fleet) is given
// back after the write; the records around it are written whole all the same.
TEST(RollingFileSinkTest, RecordsAroundAVeryLongOneAreWrittenWhole) {
    TempDir dir;
    const auto path = dir / "app.log";
    RollingFileSink sink(path.string(), 3, utc());
    // 307200 characters. The default size limit and interval are used here, and the final check
    // needs all three records to be in the active file.
    const std::string longMessage(300 * 1024, 'x');
    log(sink, spdlog::level::info, "before");
    log(sink, spdlog::level::info, longMessage);
    log(sink, spdlog::level::info, "after");
    EXPECT_EQ(messages(path), (std::vector<std::string>{"before", longMessage, "after"}));
}

TEST(RollingFileSinkTest, UnopenableFileThrowsWithPathAndReason) {
    TempDir dir;
    std::filesystem::create_directories(dir / "app.log");
    // Caught by hand instead of with EXPECT_THROW because the text is compared as well; it must
    // name the path and the system's reason.
    try {
        RollingFileSink sink((dir / "app.log").string(), 3, utc());
        FAIL() << "no error";
    } catch (const common::IoError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open log file " + (dir / "app.log").string() + ": Is a directory");
    }
}

// What a local user can plant in a log directory that anyone may write to.
struct PlantedFile {
    const char* name;
    // Puts the obstacle at path. The target must already exist with the content "keep\n", since
    // one case copies it and another links to it.
    std::function<void(const std::filesystem::path& path, const std::filesystem::path& target)> plant;
    std::string reason;
};

// Shared by the test of the first open and the test of the reopen, so a new entry here is
// exercised in both.
const PlantedFile kPlantedFiles[] = {
    {"LinkToAFile", [](const auto& path, const auto& target) { std::filesystem::create_symlink(target, path); },
     "is a symbolic link"},
    {"LinkToNowhere",
     [](const auto& path, const auto& target) { std::filesystem::create_symlink(target.string() + ".new", path); },
     "is a symbolic link"},
    {"FifoWithoutReader", [](const auto& path, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); },
     "is not a regular file"},
    // A copy of the target that "nobody" owns; its content must stay as it is too.
    {"FileOfAnotherUser",
     [](const auto& path, const auto& target) {
         // Giving a file to another user takes root rights on Linux; without them the assertion
         // below fails this case.
         std::filesystem::copy_file(target, path);
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
     },
     "is owned by another user"},
};

// What was planted at `path` is unchanged: a regular file there holds the target's content still.
void expectPlantedUnchanged(const PlantedFile& planted, const std::filesystem::path& path) {
    // symlink_status does not follow links, so links are skipped here and their target is checked
    // by the caller. Pipes are skipped as well, since reading one without a writer would block.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
        EXPECT_EQ(TempDir::read(path), "keep\n") << planted.name;
    }
}

TEST(RollingFileSinkTest, RefusesWhatIsNotARegularFileOfItsOwnAtTheStart) {
    for (const auto& planted : kPlantedFiles) {
        TempDir dir;
        const auto path = dir / "app.log";
        const auto target = dir / "target";
        dir.write("target", "keep\n");
        planted.plant(path, target);
        try {
            RollingFileSink sink(path.string(), 3, utc());
            ADD_FAILURE() << planted.name << ": no error";
        } catch (const common::IoError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open log file " + path.string() + ": " + planted.reason)
                << planted.name;
        }
        EXPECT_EQ(TempDir::read(target), "keep\n") << planted.name;
        // For the dangling link, an open that followed it and created the file would leave this
        // name behind.
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".new")) << planted.name;
        expectPlantedUnchanged(planted, path);
    }
}

TEST(RollingFileSinkTest, RefusesAFifoThatHasAReader) {
    TempDir dir;
    const auto path = dir / "app.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    // O_NONBLOCK lets the read end open at once without a writer. With a reader present a
    // write-only open of the pipe would succeed, so the refusal has to come from the file's type
    // and not from a failed open.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_THROW(RollingFileSink(path.string(), 3, utc()), common::IoError);
    ::close(reader);
}

TEST(RollingFileSinkTest, RefusesWhatIsNotARegularFileOfItsOwnAtEveryReopenAndSaysSoOnce) {
    for (const auto& planted : kPlantedFiles) {
        TempDir dir;
        const auto path = dir / "app.log";
        const auto target = dir / "target";
        dir.write("target", "keep\n");
        // Limit 1 and interval 0s make both r1 and r2 attempt a rollover, and so bring the sink
        // back to the name where the obstacle stands.
        RollingFileSink sink(path.string(), 3, utc(), std::nullopt, 1, 0s);
        log(sink, spdlog::level::info, "r0");
        // The rollover fails at its first step and leaves the active name where it is, so the
        // reopen meets what was planted there.
        dir.write("app.log.3/blocker", "x");
        // Renaming frees the name for the obstacle while a descriptor already open on the file
        // stays valid.
        std::filesystem::rename(path, dir / "moved");
        planted.plant(path, target);

        ::testing::internal::CaptureStderr();
        log(sink, spdlog::level::info, "r1");
        log(sink, spdlog::level::info, "r2");
        const auto stderrText = ::testing::internal::GetCapturedStderr();
        const std::string refused = "Cannot open log file " + path.string() + ": " + planted.reason + "\n";
        // Counts one message instead of comparing the whole text, because stderr can also hold the
        // report of the failed rollover.
        EXPECT_EQ(testing::occurrences(stderrText, refused), 1U) << planted.name << ": " << stderrText;
        EXPECT_EQ(TempDir::read(target), "keep\n") << planted.name;
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".new")) << planted.name;
        expectPlantedUnchanged(planted, path);
    }
}

TEST(RollingFileSinkTest, CreatesTheFileNoMoreOpenThanOwnerAndGroupRead) {
    TempDir dir;
    const auto path = dir / "app.log";
    // With the mask cleared, the permissions come from the sink's own creation mode, 0640, and not
    // from the environment. The mask belongs to the whole process, so it is restored straight
    // after.
    const mode_t previous = ::umask(0);
    { RollingFileSink sink(path.string(), 3, utc()); }
    ::umask(previous);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
}

TEST(RollingFileSinkTest, ConcurrentRecordsStayWholeAcrossRollovers) {
    TempDir dir;
    const auto path = dir / "app.log";
    // The 1600 records at roughly 160 bytes each come to about 250 KB, or some 16 files of 16 KB,
    // which fits within 21 archives plus the active file.
    auto sink = std::make_shared<RollingFileSink>(path.string(), 21, utc(), std::nullopt, 16 * 1024, 0s);
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it; sink may be a reference because the threads are
        // joined before it goes out of scope.
        threads.emplace_back([&sink, t] {
            setCurrentThreadName("worker-" + std::to_string(t));
            for (int i = 0; i < kRecords; ++i) {
                log(*sink, spdlog::level::info,
                    "thread " + std::to_string(t) + " record " + std::to_string(i) + " " + std::string(40, 'x'));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // A whole line: a time stamp, then the rest exactly as the thread that wrote it built it.
    const auto parse = [](const std::string& line, int& thread, int& record) {
        const auto worker = line.find("[       worker-");
        if (line.size() < 25 || line[10] != 'T' || line[23] != 'Z' || worker == std::string::npos)
            return false;
        // The search text is 15 characters long, so the digit sits at offset 15. One digit is
        // read, which limits kThreads to 10.
        thread = line[worker + 15] - '0';
        const auto at = line.find(" record ");
        if (at == std::string::npos)
            return false;
        record = std::atoi(line.c_str() + at + 8);
        const std::string message =
            "thread " + std::to_string(thread) + " record " + std::to_string(record) + " " + std::string(40, 'x');
        // Rebuilds the part after the 24-character time stamp from the two parsed numbers and
        // compares it whole, so a line mixed from two records cannot pass.
        return line.substr(24) == "  INFO " + std::to_string(::getpid()) + " --- [       worker-" +
                                      std::to_string(thread) + "] halyard.test.RollingFileSinkTest" +
                                      std::string(8, ' ') + " : " + message;
    };
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kRecords, false));
    int total = 0;
    std::vector<std::filesystem::path> files{path};
    for (int n = 1; std::filesystem::exists(sink->archivePath(n)); ++n)
        files.emplace_back(sink->archivePath(n));
    // More than 3 files proves that rollovers happened during the writes. Fewer than 22 means the
    // last archive slot was never filled, so no record can have been dropped.
    ASSERT_GT(files.size(), 3U);
    ASSERT_LT(files.size(), 22U) << "records fell out of the window";
    for (const auto& file : files) {
        const auto text = TempDir::read(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        for (const auto& line : lines(file)) {
            int t = 0;
            int i = 0;
            ASSERT_TRUE(parse(line, t, i)) << line;
            // Checked before t and i are used as indexes into seen.
            ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kRecords) << line;
            EXPECT_FALSE(seen[t][i]);
            seen[t][i] = true;
            ++total;
        }
    }
    // Together with the check for duplicates, this total proves that each record was written
    // exactly once.
    EXPECT_EQ(total, kThreads * kRecords);
}

}  // namespace halyard::logging
