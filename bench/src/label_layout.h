// Places point labels on a chart so that they neither cover each other nor
// the points: each label takes the first free spot around its point, and
// points that coincide share one label ("zlib-6/9").
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kovra::bench {

struct LabelledPoint {
    double x, y;  // pixels from the plot area's lower left corner
    std::string codec;
    int level;
    std::string label;
};

struct LayoutArea {
    double width, height;          // of the plot area, in pixels
    double charWidth, charHeight;  // of the label font, in pixels
};

struct PlacedLabel {
    size_t point;  // index of the point the label belongs to
    std::string text;
    double dx, dy;  // offset of the text's left edge and middle, in characters
};

std::vector<PlacedLabel> layOutLabels(std::span<const LabelledPoint> points, const LayoutArea &area);

}  // namespace kovra::bench
