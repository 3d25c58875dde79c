/*
 * Turns measurements into Markdown tables and notes, or into a JSON array, written to a stream the
 * caller supplies. Each writer makes its own pass over the results and keeps nothing between
 * calls. The tables share the number formatting and cell escaping helpers, and the cost columns
 * compare encoding time per byte, which makes inputs of different sizes comparable. Rows needed
 * for a comparison are looked up by name, and a comparison with no partner is left blank, dashed
 * or omitted.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace kovra::bench {
namespace {

std::string fixed(double value, int decimals)
{
    // snprintf never writes past the array; a longer number would be cut off.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Three significant digits or more: 0.114, 2.35, 28.0, 954.
std::string speed(double mbps)
{
    // The range is chosen before rounding, so 9.996 is printed with two decimals as 10.00, one
    // digit more than 10.0 would have.
    return fixed(mbps, mbps < 1 ? 3 : mbps < 10 ? 2 : mbps < 100 ? 1 : 0);
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    // Unsigned, because where char is signed the bytes of UTF-8 text would be negative, pass the c
    // < 0x20 test and be escaped as control characters. As it is, they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

double encodeNsPerByte(const Measurement &m)
{
    // 0.002 s for 1,000,000 bytes is 2 ns per byte, the same as 500 MB/s.
    return m.compressSeconds * 1e9 / double(m.bytes);
}

// A table cell: a '|' in a file name would end the cell.
std::string cell(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

}  // namespace

// 2928271 -> "2,928,271"
std::string withThousands(uint64_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is still to come: in 2928271 before
        // the second digit, with six left, and before the fifth, with three left. The i > 0 test
        // keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

void writeComparisonTables(std::ostream &out, std::span<const Measurement> results)
{
    std::string current;
    bool first = true;
    for (const Measurement &m : results) {
        // A heading is written whenever the input changes from one row to the next, so the results
        // must be grouped by input; interleaved ones would repeat their headings.
        if (first || m.input != current) {
            out << (first ? "" : "\n") << "### " << cell(m.input) << " (" << withThousands(m.bytes) << " bytes)\n\n"
                << "| Codec | Ratio | Compress MB/s | Decompress MB/s |\n"
                << "|---|---:|---:|---:|\n";
            current = m.input;
            first = false;
        }
        out << "| " << m.label << " | " << fixed(m.ratio(), 3) << " | " << speed(m.compressMBps()) << " | "
            << speed(m.decompressMBps()) << " |\n";
    }
}

void writeScaleTable(std::ostream &out, std::span<const Measurement> results, const std::string &reference)
{
    // Matched by input name alone: the first such row is the base for the whole table, whatever
    // its codec. Its own cost is 1.00x.
    auto ref = std::find_if(results.begin(), results.end(), [&](const Measurement &m) { return m.input == reference; });
    out << "| Input | Bytes | Ratio | Encode MB/s | Decode MB/s | Encode ns/byte | Encode cost vs " << reference
        << " |\n"
        << "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const Measurement &m : results) {
        out << "| " << cell(m.input) << " | " << withThousands(m.bytes) << " | " << fixed(m.ratio(), 3) << " | "
            << speed(m.compressMBps()) << " | " << speed(m.decompressMBps()) << " | " << fixed(encodeNsPerByte(m), 2)
            << " | ";
        // Without a reference row the cell stays empty but is still closed, so the column count
        // holds.
        if (ref != results.end())
            out << fixed(encodeNsPerByte(m) / encodeNsPerByte(*ref), 2) << "x";
        out << " |\n";
    }
}

void writeEncodeCostTable(std::ostream &out, std::span<const Measurement> results, const std::string &reference,
                          double limit)
{
    // Distinct names in order of first appearance, giving the table its rows and columns.
    std::vector<std::string> inputs, labels;
    for (const Measurement &m : results) {
        if (std::ranges::find(inputs, m.input) == inputs.end())
            inputs.push_back(m.input);
        if (std::ranges::find(labels, m.label) == labels.end())
            labels.push_back(m.label);
    }
    auto find = [&](const std::string &input, const std::string &label) -> const Measurement * {
        auto it =
            std::ranges::find_if(results, [&](const Measurement &m) { return m.input == input && m.label == label; });
        return it == results.end() ? nullptr : &*it;
    };
    // Cost on `input` relative to the same codec's on the reference; 0 when
    // either was not measured.
    auto relativeCost = [&](const std::string &input, const std::string &label) {
        const Measurement *m = find(input, label);
        const Measurement *ref = find(reference, label);
        // A codec that takes 6 ns per byte on this input and 2 on the reference costs 3.00x.
        return m && ref ? encodeNsPerByte(*m) / encodeNsPerByte(*ref) : 0.0;
    };

    out << "| Input |";
    for (const std::string &label : labels)
        out << " " << cell(label) << " |";
    out << "\n|---|";
    for (size_t i = 0; i < labels.size(); ++i)
        out << "---:|";
    out << "\n";
    for (const std::string &input : inputs) {
        out << "| " << cell(input) << " |";
        for (const std::string &label : labels) {
            const double cost = relativeCost(input, label);
            // Measured times are above zero, so a cost of 0 can stand for a missing pair and print
            // as a dash.
            out << " " << (cost > 0 ? fixed(cost, 2) + "x" : std::string("-")) << " |";
        }
        out << "\n";
    }

    out << "\n";
    for (const std::string &label : labels) {
        double worst = 0;
        const std::string *where = nullptr;
        for (const std::string &input : inputs) {
            const double cost = relativeCost(input, label);
            // The reference is left out because its cost is 1 by definition. The strict comparison
            // keeps the earlier input on a tie.
            if (input != reference && cost > worst) {
                worst = cost;
                where = &input;
            }
        }
        // Nothing to report for a codec that was not measured on the reference, or on nothing
        // else.
        if (!where)
            continue;
        out << "- " << cell(label) << ": worst " << fixed(worst, 2) << "x (" << cell(*where) << ")";
        // The limit only adds a remark to the line; going over it is not treated as an error.
        if (worst > limit)
            out << ", more than " << fixed(limit, 0) << "x";
        out << "\n";
    }
}

void writeFrameNotes(std::ostream &out, std::span<const Measurement> results)
{
    auto find = [&](const std::string &input, const std::string &codec, unsigned threads) {
        auto it = std::find_if(results.begin(), results.end(), [&](const Measurement &m) {
            return m.input == input && m.codec == codec && m.threads == threads;
        });
        return it == results.end() ? nullptr : &*it;
    };
    for (const Measurement &m : results) {
        // A ratio of 2.97 against a bare 3.00 prints as -1.00 %, so a negative figure is what the
        // frame costs in size.
        if (m.codec == "kovra-frame" && m.threads == 1) {
            if (const Measurement *bare = find(m.input, "kovra", 1))
                out << "- " << m.label << " on " << cell(m.input) << ": ratio " << fixed(m.ratio(), 3) << ", "
                    << fixed((m.ratio() / bare->ratio() - 1) * 100, 2) << " % against the bare stream's "
                    << fixed(bare->ratio(), 3) << "\n";
        }
        // Compares with the same codec on one thread. The single-threaded time is the numerator,
        // so 0.8 s falling to 0.2 s prints as 4.00x.
        if (m.threads > 1) {
            if (const Measurement *one = find(m.input, m.codec, 1))
                out << "- " << m.label << " on " << cell(m.input) << ": encode "
                    << fixed(one->compressSeconds / m.compressSeconds, 2) << "x, decode "
                    << fixed(one->decompressSeconds / m.decompressSeconds, 2) << "x the speed on 1 thread\n";
        }
    }
}

void writeJson(std::ostream &out, std::span<const Measurement> results)
{
    out << "[";
    for (size_t i = 0; i < results.size(); ++i) {
        const Measurement &m = results[i];
        // The separator precedes each object but the first, which avoids a trailing comma; no
        // results at all still give a valid empty array.
        out << (i ? ",\n " : "\n ") << "{\"codec\": " << jsonString(m.codec) << ", \"level\": " << m.level
            << ", \"threads\": " << m.threads << ", \"input\": " << jsonString(m.input) << ", \"bytes\": " << m.bytes
            << ", \"ratio\": " << fixed(m.ratio(), 4) << ", \"compress_mbps\": " << fixed(m.compressMBps(), 2)
            << ", \"decompress_mbps\": " << fixed(m.decompressMBps(), 2) << "}";
    }
    out << "\n]\n";
}

}  // namespace kovra::bench
