// The records of one state file kept in memory while a refresh cycle runs, so that the file is
// read once however many steps consult it.
#pragma once

#include <memory>
#include <utility>

namespace halyard::state {

template <typename Records>
class HeldRecords {
public:
    // From now on the first successful read is kept and answers every later one.
    void hold() {
        holding_ = true;
        kept_.reset();
    }
    void release() {
        holding_ = false;
        kept_.reset();
    }

    // The kept records, or those `readFile` gives (kept when holding). A failed read keeps
    // nothing, so the next call reads the file again.
    template <typename ReadFile>
    std::shared_ptr<const Records> get(ReadFile&& readFile) {
        if (kept_) {
            return kept_;
        }
        auto read = std::make_shared<const Records>(std::forward<ReadFile>(readFile)());
        if (holding_) {
            kept_ = read;
        }
        return read;
    }

    // Around a write of the file: `write` writes it, `asRead` gives what reading it back would
    // give (nothing when that read would fail). The kept records are dropped first, so that
    // after a write that failed, perhaps once the file was already replaced, the next read goes
    // to the file.
    // Whether records are held now.
    bool holding() const { return holding_; }

    template <typename Write, typename AsRead>
    void write(Write&& write, AsRead&& asRead) {
        kept_.reset();
        std::forward<Write>(write)();
        if (holding_) {
            kept_ = std::forward<AsRead>(asRead)();
        }
    }

private:
    bool holding_ = false;
    std::shared_ptr<const Records> kept_;
};

}  // namespace halyard::state
