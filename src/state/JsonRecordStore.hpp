// One state file of JSON records in the state directory, as the three state stores keep theirs:
// the path, the store's error, the read loop, the field readers, the sorted whole-file write and
// the records held for a cycle. What differs between the files is the codec.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Errors.hpp"
#include "common/InsertionOrderedMap.hpp"
#include "config/CollectorConfigurationProperties.hpp"
#include "state/AtomicStateFileWriter.hpp"
#include "state/FileOperations.hpp"
#include "state/HeldRecords.hpp"
#include "state/StateFileJson.hpp"

namespace halyard::state {

// The members of one element of a state file's array (counted from 1 in `index`), read by the
// rules every state file shares. Each refusal raises IllegalStateError: `errorPrefix` + the
// detail + " at index N". `Json` is the tree read from a file, or the one built for writing when
// the store reads back what it wrote.
template <typename Json>
class StateRecordFields {
public:
    // Refuses an element that is not an object: "expected object".
    StateRecordFields(const Json& node, std::size_t index, std::string_view errorPrefix)
        : node_(node), index_(index), errorPrefix_(errorPrefix) {
        if (!node_.is_object()) {
            invalid("expected object");
        }
    }

    // A required number field: "missing <name>", "expected numeric <name>".
    std::int64_t integer(const std::string& name) const {
        const auto member = required(name);
        const auto value = integerValue(*member);
        if (!value) {
            invalid("expected numeric " + name);
        }
        return *value;
    }

    // A number field that may be absent or JSON null.
    std::optional<std::int64_t> nullableInteger(const std::string& name) const {
        const auto member = node_.find(name);
        if (member == node_.end() || member->is_null()) {
            return std::nullopt;
        }
        const auto value = integerValue(*member);
        if (!value) {
            invalid("expected numeric " + name);
        }
        return value;
    }

    // A required text field: "missing <name>", "expected non-empty string <name>".
    std::string text(const std::string& name) const {
        const auto member = required(name);
        auto value = nonBlankTextValue(*member);
        if (!value) {
            invalid("expected non-empty string " + name);
        }
        return std::move(*value);
    }

    // A text field that may be absent or JSON null.
    std::optional<std::string> nullableText(const std::string& name) const {
        const auto member = node_.find(name);
        if (member == node_.end() || member->is_null()) {
            return std::nullopt;
        }
        auto value = nonBlankTextValue(*member);
        if (!value) {
            invalid("expected non-empty string " + name);
        }
        return value;
    }

    // The store's error for this element: the prefix, `detail` and " at index N".
    [[noreturn]] void invalid(const std::string& detail) const {
        throw common::IllegalStateError(std::string(errorPrefix_) + detail + atIndex(index_));
    }

private:
    typename Json::const_iterator required(const std::string& name) const {
        auto member = node_.find(name);
        if (member == node_.end()) {
            invalid("missing " + name);
        }
        return member;
    }

    const Json& node_;
    std::size_t index_;
    std::string_view errorPrefix_;
};

// The store of the file `Codec::kFileName` in the state directory (the path built from the
// setting at each call). Reading gives the records by key in the order the keys first appear in
// the file, a later record of a key replacing the earlier one in its place, and nothing for a
// missing file; invalid content raises IllegalStateError `Codec::kErrorPrefix` + detail, other
// failures of the read IoError. Writing replaces the whole file through
// writeStateFileAtomically, the records sorted stably by `Codec::writtenBefore`.
//
// The codec gives:
//   Record, Key                   the record type and the key of the map read
//   kFileName, kErrorPrefix       the file's name and the start of the store's error
//   keyOf(record)                 the record's key
//   writtenBefore(left, right)    the order of the file
//   parse(StateRecordFields<Json>) one element's record, refusing it through the fields
//   encode(record, element)       one element as a flat object, its members in the file's order
//
// While the records are held (one refresh cycle), the first successful read is kept and answers
// every later read, and each successful write replaces it by what reading the file back gives:
// the written elements parsed as a read parses them, so the two cannot disagree. A failed read
// is not kept, and a failed write, or one of records the reader would refuse, drops what was
// held, so that the next read goes to the file.
template <typename Codec>
class JsonRecordStore {
public:
    using Record = typename Codec::Record;
    using Records = common::InsertionOrderedMap<typename Codec::Key, Record>;

    explicit JsonRecordStore(const config::CollectorConfigurationProperties& properties) : properties_(properties) {}

    std::filesystem::path path() const { return std::filesystem::path(properties_.files.stateDir) / Codec::kFileName; }

    // Whether the file exists, following symbolic links.
    bool fileExists() const { return state::fileExists(path()); }

    // The store's error: the prefix followed by `detail`.
    [[noreturn]] void invalid(const std::string& detail) const {
        throw common::IllegalStateError(std::string(Codec::kErrorPrefix) + detail);
    }

    void hold() { held_.hold(); }
    void release() { held_.release(); }

    // The records, without a copy; from memory while they are held.
    std::shared_ptr<const Records> records() const {
        return held_.get([this] { return readFile(); });
    }

    // Writes `records` as the whole file, sorted; nothing is read first and nothing is checked.
    void write(std::vector<Record> records) {
        std::stable_sort(records.begin(), records.end(), Codec::writtenBefore);
        std::shared_ptr<const Records> written;
        held_.write(
            [&] {
                // One pass gives the text and, while the records are held, what reading it back
                // gives: each element parsed as a read parses it.
                FlatStateFileWriter text;
                FlatJsonObject element;
                std::optional<Records> readBack;
                if (held_.holding()) {
                    readBack.emplace();
                }
                std::size_t index = 0;
                for (const auto& record : records) {
                    element.clear();
                    Codec::encode(record, element);
                    text.add(element);
                    ++index;
                    if (readBack) {
                        try {
                            addRecord(*readBack, element, index);
                        } catch (const common::IllegalStateError&) {
                            // A read of the file would refuse it: nothing is kept.
                            readBack.reset();
                        }
                    }
                }
                writeStateFileAtomically(path(), text.finish());
                if (readBack) {
                    written = std::make_shared<const Records>(std::move(*readBack));
                }
            },
            [&] { return written; });
    }

private:
    // Adds the record that reading the element `node` (counted from 1 in `index`) gives, or
    // raises the store's error.
    template <typename Json>
    static void addRecord(Records& records, const Json& node, std::size_t index) {
        auto record = Codec::parse(StateRecordFields<Json>(node, index, Codec::kErrorPrefix));
        const auto key = Codec::keyOf(record);
        records.put(key, std::move(record));
    }

    template <typename Elements>
    static Records parseRecords(const Elements& elements) {
        Records records;
        std::size_t index = 0;
        for (const auto& node : elements) {
            addRecord(records, node, ++index);
        }
        return records;
    }

    // A file the program wrote is read without a tree; anything else, and every invalid file,
    // goes through the tree, which gives the errors.
    Records readFile() const {
        const auto text = readUtf8FileIfExists(path(), kStateFileMaxBytes);
        if (!text) {
            return Records{};
        }
        if (const auto elements = readFlatStateFileArray(*text)) {
            return parseRecords(*elements);
        }
        return parseRecords(parseStateFileArray(*text, Codec::kErrorPrefix));
    }

    const config::CollectorConfigurationProperties& properties_;
    // Mutable for records(): keeping what a read gave, while the records are held, leaves the
    // file and the answers as they were, so a read stays a read.
    mutable HeldRecords<Records> held_;
};

}  // namespace halyard::state
