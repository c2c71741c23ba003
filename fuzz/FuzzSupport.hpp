// Helpers shared by the libFuzzer targets: a fixed clock, the input as a file, and the check
// that an input which fails only fails with the reader's own documented error.
#pragma once

#include <date/tz.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/CollectorConfigurationProperties.hpp"
#include "schedule/Clock.hpp"

namespace halyard::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with a report: libFuzzer saves the input that broke an invariant.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// A clock that never moves, so that runs are reproducible.
class FixedClock final : public schedule::Clock {
public:
    explicit FixedClock(const char* zone = "UTC", std::int64_t epochSeconds = 1'800'000'000)
        : now_(std::chrono::seconds(epochSeconds)), zone_(date::locate_zone(zone)) {}
    Instant now() const override { return now_; }
    const schedule::TimeZone* zone() const override { return &zone_; }

private:
    Instant now_;
    schedule::TimeZone zone_;
};

// An in-memory regular file that readers open by path (/proc/self/fd/N), refilled for every
// input without touching the disk.
class InputFile {
public:
    InputFile() : fd_(::memfd_create("fuzz-input", 0)) {
        if (fd_ < 0) {
            fail("memfd_create");
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::filesystem::path& fill(std::string_view content) {
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
            fail("writing the input file");
        }
        return path_;
    }

private:
    int fd_;
    std::filesystem::path path_;
};

// A private directory for the files a reader opens by a fixed name (the state files), on a
// memory file system when there is one; removed at exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = base + "/halyard-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Replaces the file `name` with `content`.
    void write(const std::string& name, std::string_view content) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) {
            fail("writing a scratch file");
        }
    }
    void remove(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::remove(path_ / name, ignored);
    }

private:
    std::filesystem::path path_;
};

// A state store whose state directory is a scratch directory of its own.
template <typename Store>
class ScratchStateStore {
public:
    ScratchStateStore() { properties_.files.stateDir = directory_.path().string(); }
    const ScratchDirectory& directory() const { return directory_; }
    Store& store() { return store_; }

private:
    ScratchDirectory directory_;
    config::CollectorConfigurationProperties properties_;
    Store store_{properties_};
};

// Records in the order the stores write them: by monitor id, equal ids kept in their order.
template <typename Record>
std::vector<Record> byMonitorId(std::vector<Record> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.monitorId < b.monitorId; });
    return records;
}

}  // namespace halyard::fuzz
