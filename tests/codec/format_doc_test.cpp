// The examples of docs/format.md, read from the document itself and checked
// against the codec, so the document cannot drift from the code.
//
// An example is a fenced block whose info string is "kovra encode",
// "kovra decode" or "kovra error", holding "name: value" fields (a line that
// starts with a space continues the field above). Values are byte lists:
// two hex digits per byte, "quoted text", or COUNT*HH for a repeated byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "support.h"

namespace kovra::test {
namespace {

// One fenced block as parsed. Each value in fields is the raw trimmed text; the check functions
// turn it into bytes, a status or a number later, so a malformed value is reported under the trace
// of its own example.
struct DocExample {
    int line = 0;      // of the opening fence, for messages
    std::string kind;  // encode, decode or error
    std::map<std::string, std::string> fields;
};

// Strips spaces and tabs at both ends. The early return matters for a blank string: substr with
// npos as its start would throw.
std::string trim(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Walks the document with one piece of state: open is empty outside an example and holds the block
// being filled inside one. Problems are reported without stopping, so one bad line does not hide
// the examples after it.
std::vector<DocExample> examplesIn(const std::filesystem::path &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<DocExample> examples;
    std::optional<DocExample> open;
    std::string lastField, line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!open) {
            // The prefix is eight characters long, so "encode" is what remains of an info string
            // "kovra encode" after the trim. The kind is not checked here; the test does that.
            if (line.rfind("```kovra", 0) == 0) open = DocExample{number, trim(line.substr(8)), {}};
            continue;
        }
        // Tested before the field forms, so a closing fence is never read as a field. Clearing
        // lastField keeps an indented first line of the next example from being taken as the
        // continuation of a field in this one.
        if (line.rfind("```", 0) == 0) {
            examples.push_back(*open);
            open.reset();
            lastField.clear();
        } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            EXPECT_FALSE(lastField.empty()) << path << ":" << number << ": continuation without a field";
            // The joining space keeps the tokens apart for bytesOf: "data: 41" followed by an
            // indented "42" becomes "41 42", not "4142". Without a field above, the text lands
            // under the empty name, which the test then also reports as unknown.
            open->fields[lastField].append(1, ' ').append(trim(line));
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            lastField = line.substr(0, colon);
            // A repeated name is a failure, and the later value then replaces the earlier one.
            EXPECT_FALSE(open->fields.count(lastField)) << path << ":" << number << ": " << lastField << " twice";
            open->fields[lastField] = trim(line.substr(colon + 1));
        } else {
            ADD_FAILURE() << path << ":" << number << ": not a field: " << line;
        }
    }
    // An unclosed example is not in the returned list, so without this check it would go untested
    // in silence.
    EXPECT_FALSE(open) << path << ": an example is not closed";
    return examples;
}

// Reads a byte list: HH, "text" or COUNT*HH, separated by spaces.
Bytes bytesOf(const std::string &value) {
    // For example, the value "ab" 3*00 FF, with ab in quotes, gives 61 62 00 00 00 FF. A bad token
    // is reported and skipped; an unterminated text ends the reading with the bytes found so far.
    Bytes out;
    size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ') {
            ++i;
        } else if (value[i] == '"') {
            // There are no escapes: text runs to the next quote, so a quote character itself has
            // to be written as 22.
            const size_t end = value.find('"', i + 1);
            if (end == std::string::npos) {
                ADD_FAILURE() << "unterminated text in: " << value;
                return out;
            }
            out.insert(out.end(), value.begin() + long(i) + 1, value.begin() + long(end));
            i = end + 1;
        } else {
            // find returns npos for the last token, and the min turns that into the end of the
            // value so that the loop ends.
            const size_t end = std::min(value.find(' ', i), value.size());
            const std::string token = value.substr(i, end - i);
            const size_t star = token.find('*');
            const std::string hex = star == std::string::npos ? token : token.substr(star + 1);
            // The count is decimal while the byte is hexadecimal: 10*10 is ten bytes of value 16.
            const size_t count = star == std::string::npos ? 1 : std::stoul(token.substr(0, star));
            // The digits are checked before the conversion because stoul by itself accepts more
            // than two hex digits, such as "+1". The casts keep isxdigit from getting a negative
            // char.
            if (hex.size() != 2 || !std::isxdigit(uint8_t(hex[0])) || !std::isxdigit(uint8_t(hex[1])))
                ADD_FAILURE() << "not a byte: " << token;
            else
                out.insert(out.end(), count, uint8_t(std::stoul(hex, nullptr, 16)));
            i = end;
        }
    }
    return out;
}

// An unknown name fails the test but still returns a value, so the caller carries on with -1 as
// the expected status.
int32_t statusNamed(const std::string &name) {
    static const std::map<std::string, int32_t> names = {
        {"StatusOk", StatusOk},
        {"StatusTruncatedOffset", StatusTruncatedOffset},
        {"StatusTruncatedLength", StatusTruncatedLength},
        {"StatusTruncatedLongLength", StatusTruncatedLongLength},
        {"StatusOffsetBeforeStart", StatusOffsetBeforeStart},
        {"StatusInvalidArgument", StatusInvalidArgument},
        {"StatusStoredRunOverflow", StatusStoredRunOverflow},
        {"StatusMatchOverflow", StatusMatchOverflow},
    };
    const auto found = names.find(name);
    EXPECT_NE(found, names.end()) << "unknown result " << name;
    return found == names.end() ? -1 : found->second;
}

struct Decoded {
    int32_t status;
    uint32_t length;
    Bytes bytes;  // what the buffer holds up to the length variable, on success
};

// The length variable goes in as the capacity and is handed back as the call left it, also on
// failure, so that the caller can check that an error did not change it.
Decoded decodeWithCapacity(const Bytes &stream, uint32_t capacity) {
    Bytes out(capacity);
    uint32_t length = capacity;
    const int32_t status = KovraDecode(out.data(), &length, stream.data(), uint32_t(stream.size()));
    if (status == StatusOk) out.resize(length);
    return {status, length, status == StatusOk ? out : Bytes{}};
}

// The two directions are checked independently: the decoder gets the document's stream, not the
// encoder's, so it is tested even when the encoder writes something else.
void checkEncodeExample(const DocExample &example) {
    const Bytes data = bytesOf(example.fields.at("data"));
    const Bytes stream = bytesOf(example.fields.at("stream"));
    const Encoded encoded = encode(data);
    EXPECT_EQ(encoded.status, StatusOk);
    EXPECT_EQ(toHex(encoded.stream), toHex(stream)) << "the encoder writes another stream";
    EXPECT_EQ(decodeExact(stream), data);
}

void checkDecodeExample(const DocExample &example) {
    const Bytes data = bytesOf(example.fields.at("data"));
    const Bytes stream = bytesOf(example.fields.at("stream"));
    // With a capacity the output is cut to the reported length before the comparison, so room left
    // over is not a mismatch.
    if (example.fields.count("capacity")) {
        const Decoded decoded = decodeWithCapacity(stream, std::stoul(example.fields.at("capacity")));
        EXPECT_EQ(decoded.status, StatusOk);
        EXPECT_EQ(decoded.bytes, data);
    } else {
        EXPECT_EQ(decodeExact(stream), data);
    }
}

void checkErrorExample(const DocExample &example) {
    const Bytes stream = bytesOf(example.fields.at("stream"));
    const int32_t expected = statusNamed(example.fields.at("result"));
    EXPECT_NE(expected, StatusOk) << "an error example that succeeds";
    uint32_t capacity = 1u << 20;  // far more than any example produces
    // The size walk takes no capacity, so it can't report an error that comes from a small buffer.
    // Examples that give one therefore skip it.
    if (example.fields.count("capacity")) {
        capacity = std::stoul(example.fields.at("capacity"));
    } else {
        uint64_t size = 0;  // with room enough, the size walk reports the same fault
        EXPECT_EQ(KovraDecodedSize(stream.data(), uint32_t(stream.size()), &size), expected);
    }
    const Decoded decoded = decodeWithCapacity(stream, capacity);
    EXPECT_EQ(decoded.status, expected) << KovraStatusText(decoded.status);
    EXPECT_EQ(decoded.length, capacity) << "the length variable changed on failure";
}

TEST(FormatDocument, EveryExampleHoldsForTheCodec) {
    const auto examples = examplesIn(KOVRA_FORMAT_DOC);
    std::map<std::string, int> kinds;
    // The fields allowed for each kind. All of them are required except capacity, which the loop
    // below exempts by name.
    const std::map<std::string, std::vector<std::string>> fieldsOf = {
        {"encode", {"data", "stream"}},
        {"decode", {"data", "stream", "capacity"}},
        {"error", {"stream", "result", "capacity"}},
    };
    for (const DocExample &example : examples) {
        SCOPED_TRACE(std::string(KOVRA_FORMAT_DOC) + ":" + std::to_string(example.line) + ": kovra " + example.kind);
        ++kinds[example.kind];
        const auto allowed = fieldsOf.find(example.kind);
        if (allowed == fieldsOf.end()) {
            ADD_FAILURE() << "unknown kind of example";
            continue;
        }
        // The check functions read required fields with at(), which throws when one is missing, so
        // an incomplete example is skipped. An unknown field is reported but does not stop the
        // check.
        bool complete = true;
        for (const auto &[name, value] : example.fields)
            if (std::find(allowed->second.begin(), allowed->second.end(), name) == allowed->second.end())
                ADD_FAILURE() << "unknown field " << name;
        for (const std::string &name : allowed->second)
            if (name != "capacity" && !example.fields.count(name)) {
                ADD_FAILURE() << "missing field " << name;
                complete = false;
            }
        if (!complete) continue;
        if (example.kind == "encode") checkEncodeExample(example);
        if (example.kind == "decode") checkDecodeExample(example);
        if (example.kind == "error") checkErrorExample(example);
    }
    // The document shows every kind; an empty count means the examples were not found.
    EXPECT_GE(kinds["encode"], 3);
    // Examples are counted by kind before their fields are looked at, so an incomplete one still
    // counts here and fails through its own message.
    EXPECT_GE(kinds["decode"], 3);
    EXPECT_GE(kinds["error"], 5);
}

}  // namespace
}  // namespace kovra::test
