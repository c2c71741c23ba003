#include "config/SettingsFileReader.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <limits>
#include <sstream>
#include <vector>

#include "common/Errors.hpp"
#include "common/FileReading.hpp"
#include "common/Text.hpp"

namespace halyard::config {

namespace {

common::IllegalStateError invalidFile(const std::string& fileName, const std::string& detail) {
    return common::IllegalStateError("Invalid settings file '" + fileName + "': " + detail);
}

bool isPropertiesBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

// The escapes of a properties file: \t \n \r \f, \uXXXX (a UTF-16 unit; surrogate pairs are
// joined, a lone surrogate becomes U+FFFD) and a backslash before any other character, which
// stands for that character. The file's own bytes pass through unchanged (UTF-8).
std::string unescapeProperties(std::string_view text, const std::string& fileName) {
    std::string out;
    char32_t pendingHighSurrogate = 0;
    auto flushSurrogate = [&] {
        if (pendingHighSurrogate != 0) {
            common::appendUtf8(out, 0xFFFD);
            pendingHighSurrogate = 0;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            flushSurrogate();
            out += c;
            continue;
        }
        c = text[++i];
        if (c != 'u') {
            flushSurrogate();
            switch (c) {
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'f':
                    out += '\f';
                    break;
                default:
                    out += c;
                    break;
            }
            continue;
        }
        char32_t unit = 0;
        for (int digit = 0; digit < 4; ++digit) {
            if (i + 1 >= text.size() || std::isxdigit(static_cast<unsigned char>(text[i + 1])) == 0) {
                throw invalidFile(fileName, "malformed \\uxxxx escape");
            }
            char h = text[++i];
            unit = unit * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            flushSurrogate();
            pendingHighSurrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (pendingHighSurrogate != 0) {
                common::appendUtf8(out, 0x10000 + ((pendingHighSurrogate - 0xD800) << 10) + (unit - 0xDC00));
                pendingHighSurrogate = 0;
            } else {
                common::appendUtf8(out, 0xFFFD);
            }
        } else {
            flushSurrogate();
            common::appendUtf8(out, unit);
        }
    }
    flushSurrogate();
    return out;
}

// The logical lines of a properties file: comment and blank lines dropped, a line ending in an
// odd number of backslashes joined with the next one, whose leading blanks are dropped.
std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool startOfLogicalLine = true;
    bool skippingBlanks = true;
    bool comment = false;
    std::size_t i = 0;
    auto trailingBackslashes = [&] {
        std::size_t count = 0;
        while (count < current.size() && current[current.size() - 1 - count] == '\\') {
            ++count;
        }
        return count;
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            ++i;
            if (c == '\r' && i < text.size() && text[i] == '\n') {
                ++i;
            }
            if (comment || current.empty()) {
                current.clear();
                comment = false;
                startOfLogicalLine = true;
                skippingBlanks = true;
                continue;
            }
            if (trailingBackslashes() % 2 == 1) {
                current.pop_back();
                skippingBlanks = true;
                continue;
            }
            lines.push_back(std::move(current));
            current.clear();
            startOfLogicalLine = true;
            skippingBlanks = true;
            continue;
        }
        ++i;
        if (comment) {
            continue;
        }
        if (skippingBlanks && isPropertiesBlank(c)) {
            continue;
        }
        skippingBlanks = false;
        if (startOfLogicalLine) {
            startOfLogicalLine = false;
            if (c == '#' || c == '!') {
                comment = true;
                continue;
            }
        }
        current += c;
    }
    if (!comment && !current.empty()) {
        if (trailingBackslashes() % 2 == 1) {
            current.pop_back();
        }
        lines.push_back(std::move(current));
    }
    return lines;
}

// Aliases make a document a graph, not a tree: an alias inside its own anchored node is a cycle,
// and aliases of aliases multiply ("billion laughs"). Both are refused, and so is nesting deeper
// than any settings file needs, so that no file can exhaust the stack or the memory.
constexpr std::size_t kMaxYamlDepth = 1000;
constexpr std::size_t kMaxYamlNodes = 100'000;

struct YamlFlattening {
    SettingEntries& entries;
    const std::string& fileName;
    std::vector<YAML::Node> ancestors;
    std::size_t nodes = 0;
};

void flattenYaml(const YAML::Node& node, const std::string& path, YamlFlattening& state) {
    if (++state.nodes > kMaxYamlNodes) {
        throw invalidFile(state.fileName, "more than " + std::to_string(kMaxYamlNodes) + " values");
    }
    if (node.IsMap() || node.IsSequence()) {
        for (const auto& ancestor : state.ancestors) {
            if (ancestor.is(node)) {
                throw invalidFile(state.fileName, "the value of '" + path + "' is an alias of a value that holds it");
            }
        }
        if (state.ancestors.size() == kMaxYamlDepth) {
            throw invalidFile(state.fileName, "nested deeper than " + std::to_string(kMaxYamlDepth) + " levels");
        }
    }
    switch (node.Type()) {
        case YAML::NodeType::Map:
            state.ancestors.push_back(node);
            for (const auto& item : node) {
                if (!item.first.IsScalar()) {
                    throw invalidFile(state.fileName, "a key below '" + path + "' is not a plain value");
                }
                const std::string& key = item.first.Scalar();
                flattenYaml(item.second, path.empty() ? key : path + "." + key, state);
            }
            state.ancestors.pop_back();
            break;
        case YAML::NodeType::Sequence: {
            state.ancestors.push_back(node);
            std::size_t index = 0;
            for (const auto& item : node) {
                flattenYaml(item, path + "[" + std::to_string(index++) + "]", state);
            }
            state.ancestors.pop_back();
            break;
        }
        case YAML::NodeType::Scalar:
            state.entries.emplace_back(path, node.Scalar());
            break;
        case YAML::NodeType::Null:
            // "key:" with nothing after it is the empty text, as the binder expects.
            if (!path.empty()) {
                state.entries.emplace_back(path, "");
            }
            break;
        case YAML::NodeType::Undefined:
            break;
    }
}

// yaml-cpp 0.7 never ends LoadAll on a text where a document starts with something no node can
// start with (a stray ","): it reports one empty document after another, each starting
// where the last one did, and allocates without bound. This first pass over the events refuses
// such a text before LoadAll is let loose on it.
class StalledDocumentGuard final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark& mark) override {
        if (started_ && mark.pos == lastStart_.pos) {
            throw YAML::ParserException(mark, "unexpected character where a node should start");
        }
        started_ = true;
        lastStart_ = mark;
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

private:
    bool started_ = false;
    YAML::Mark lastStart_;
};

void refuseStalledDocuments(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    StalledDocumentGuard guard;
    while (parser.HandleNextDocument(guard)) {
    }
}

}  // namespace

SettingEntries SettingsFileReader::parseProperties(std::string_view text, const std::string& fileName) {
    // Editors on some systems start UTF-8 files with a byte-order mark; it is no part of the first key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    SettingEntries entries;
    for (const std::string& line : logicalLines(text)) {
        std::size_t keyEnd = 0;
        std::size_t valueStart = line.size();
        bool hasSeparator = false;
        bool precedingBackslash = false;
        for (; keyEnd < line.size(); ++keyEnd) {
            char c = line[keyEnd];
            if (!precedingBackslash && (c == '=' || c == ':')) {
                valueStart = keyEnd + 1;
                hasSeparator = true;
                break;
            }
            if (!precedingBackslash && isPropertiesBlank(c)) {
                valueStart = keyEnd + 1;
                break;
            }
            precedingBackslash = c == '\\' && !precedingBackslash;
        }
        for (; valueStart < line.size(); ++valueStart) {
            char c = line[valueStart];
            if (isPropertiesBlank(c)) {
                continue;
            }
            if (!hasSeparator && (c == '=' || c == ':')) {
                hasSeparator = true;
                continue;
            }
            break;
        }
        std::string key = unescapeProperties(std::string_view(line).substr(0, keyEnd), fileName);
        std::string value = unescapeProperties(std::string_view(line).substr(valueStart), fileName);
        if (!key.empty()) {
            entries.emplace_back(std::move(key), std::move(value));
        }
    }
    return entries;
}

SettingEntries SettingsFileReader::parseYaml(const std::string& text, const std::string& fileName) {
    std::vector<YAML::Node> documents;
    try {
        refuseStalledDocuments(text);
        documents = YAML::LoadAll(text);
    } catch (const YAML::Exception& error) {
        std::string detail = error.msg;
        if (!error.mark.is_null()) {
            detail = "line " + std::to_string(error.mark.line + 1) + ", column " +
                     std::to_string(error.mark.column + 1) + ": " + detail;
        }
        throw invalidFile(fileName, detail);
    }
    // Several documents in one file read as one, later documents overriding earlier ones.
    SettingEntries entries;
    YamlFlattening state{entries, fileName, {}, 0};
    for (const auto& document : documents) {
        if (!document.IsMap() && !document.IsNull()) {
            throw invalidFile(fileName, "expected a map of settings at the top level");
        }
        flattenYaml(document, "", state);
    }
    return entries;
}

SettingEntries SettingsFileReader::read(const std::filesystem::path& file) {
    // Read once, at start-up; its size is not capped.
    const std::string content =
        common::readFile(file, std::numeric_limits<std::size_t>::max(), "Cannot read settings file ");
    if (file.extension() == ".properties") {
        return parseProperties(content, file.string());
    }
    return parseYaml(content, file.string());
}

}  // namespace halyard::config
