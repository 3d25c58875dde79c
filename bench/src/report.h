// Writes measurements for people (Markdown tables) and for programs (JSON).
#pragma once

#include "measure.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace kovra::bench {

// 2928271 -> "2,928,271"
std::string withThousands(uint64_t value);

// One table per input, in the order the inputs were measured, each headed by
// the input's name and size.
void writeComparisonTables(std::ostream &out, std::span<const Measurement> results);

// One table of one codec's results on the scale inputs, a row per
// measurement, with each input's encode cost per byte relative to the named
// reference input.
void writeScaleTable(std::ostream &out, std::span<const Measurement> results, const std::string &reference);

// A row per input and a column per codec (both in the order measured), each
// cell the codec's encode cost per byte on that input relative to its own
// cost on the named reference input ("-" where it was not measured); then,
// for each codec, a line naming its worst input other than the reference,
// marked when its cost there is more than `limit` times the reference's.
void writeEncodeCostTable(std::ostream &out, std::span<const Measurement> results, const std::string &reference,
                          double limit);

// What framing costs, for each input that has both: framed KOVRA's ratio
// next to the bare stream's, and each many-thread row's speed as a multiple of
// the same codec's one-thread row.
void writeFrameNotes(std::ostream &out, std::span<const Measurement> results);

// One JSON array of objects with the keys codec, level, threads, input,
// bytes, ratio, compress_mbps and decompress_mbps.
void writeJson(std::ostream &out, std::span<const Measurement> results);

}  // namespace kovra::bench
