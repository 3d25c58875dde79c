#include "label_layout.h"

#include <gtest/gtest.h>

namespace kovra::bench {
namespace {

constexpr LayoutArea kArea{500, 400, 7, 14};

struct Box {
    double left, bottom, right, top;
};

// Where a placed label lies, in pixels: its text starts dx characters right
// of the point and is centred dy characters above it.
Box boxOf(const PlacedLabel &label, const LabelledPoint &point)
{
    double left = point.x + label.dx * kArea.charWidth;
    double middle = point.y + label.dy * kArea.charHeight;
    return {left, middle - 0.4 * kArea.charHeight, left + double(label.text.size()) * kArea.charWidth,
            middle + 0.4 * kArea.charHeight};
}

bool overlaps(const Box &a, const Box &b)
{
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

TEST(LabelLayout, CoincidentPointsShareOneLabel)
{
    const LabelledPoint points[] = {
        {100, 100, "zlib", 6, "zlib-6"},   {102, 101, "zlib", 9, "zlib-9"}, {300, 200, "lz4", 0, "lz4"},
        {301, 200, "snappy", 0, "snappy"}, {200, 300, "zstd", 1, "zstd-1"},
    };
    auto labels = layOutLabels(points, kArea);
    ASSERT_EQ(labels.size(), 3u);
    std::vector<std::string> texts;
    for (const auto &label : labels)
        texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"zlib-6/9", "lz4 / snappy", "zstd-1"}));
}

// A tight cluster, as the deflate codecs make: every label stays clear of
// the other labels and of every point, and inside the plot.
TEST(LabelLayout, ClusteredLabelsDoNotCoverEachOtherOrThePoints)
{
    const LabelledPoint points[] = {
        {250, 200, "libdeflate", 1, "libdeflate-1"},
        {262, 212, "libdeflate", 6, "libdeflate-6"},
        {256, 188, "libdeflate", 12, "libdeflate-12"},
        {244, 224, "kovra", 0, "kovra"},
        {270, 200, "zlib", 6, "zlib-6"},
        {5, 395, "memcpy", 0, "memcpy"},
    };
    auto labels = layOutLabels(points, kArea);
    ASSERT_EQ(labels.size(), std::size(points));
    std::vector<Box> boxes;
    for (const auto &label : labels)
        boxes.push_back(boxOf(label, points[label.point]));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(labels[i].text);
        EXPECT_GE(boxes[i].left, 0);
        EXPECT_LE(boxes[i].right, kArea.width);
        EXPECT_GE(boxes[i].bottom, 0);
        EXPECT_LE(boxes[i].top, kArea.height);
        for (size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(overlaps(boxes[i], boxes[j])) << "and " << labels[j].text;
        for (const LabelledPoint &p : points)
            EXPECT_FALSE(overlaps(boxes[i], {p.x - 4, p.y - 4, p.x + 4, p.y + 4})) << p.label;
    }
}

}  // namespace
}  // namespace kovra::bench
