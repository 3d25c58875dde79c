#include "label_layout.h"

#include <algorithm>
#include <cmath>

namespace kovra::bench {
namespace {

struct Box {
    double left, bottom, right, top;
};

double overlap(const Box &a, const Box &b)
{
    double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    double h = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
    return w > 0 && h > 0 ? w * h : 0;
}

// How much of the box lies outside the plot area.
double outside(const Box &box, const LayoutArea &area)
{
    double area_ = (box.right - box.left) * (box.top - box.bottom);
    return area_ - overlap(box, {0, 0, area.width, area.height});
}

// Pixels, a little more than the markers; KOVRA's marker is drawn larger.
constexpr double kPointRadius = 6;
double radiusOf(const LabelledPoint &p)
{
    return p.codec == "kovra" ? 10 : kPointRadius;
}

struct Group {
    size_t first;
    std::vector<size_t> members;
};

// Points closer than this share a label.
std::vector<Group> groupCoincidentPoints(std::span<const LabelledPoint> points, double distance)
{
    std::vector<Group> groups;
    for (size_t i = 0; i < points.size(); ++i) {
        auto near = std::find_if(groups.begin(), groups.end(), [&](const Group &g) {
            return std::hypot(points[g.first].x - points[i].x, points[g.first].y - points[i].y) < distance;
        });
        if (near == groups.end())
            groups.push_back({i, {i}});
        else
            near->members.push_back(i);
    }
    return groups;
}

// "zlib-6/9" for levels of one codec, "lz4 / snappy" otherwise.
std::string groupText(const Group &group, std::span<const LabelledPoint> points)
{
    const LabelledPoint &first = points[group.first];
    bool oneCodec = std::all_of(group.members.begin(), group.members.end(),
                                [&](size_t i) { return points[i].codec == first.codec && points[i].level != 0; });
    std::string text = first.label;
    for (size_t k = 1; k < group.members.size(); ++k) {
        const LabelledPoint &p = points[group.members[k]];
        text += oneCodec ? "/" : " / ";
        text += oneCodec ? std::to_string(p.level) : p.label;
    }
    return text;
}

// Spots around a point for a label `length` characters long, nearest first,
// as offsets of the label's left edge and middle, in characters.
std::vector<std::pair<double, double>> spots(double length)
{
    return {
        {1.0, 0},           {-1.0 - length, 0},  {0.4, 1.0}, {0.4, -1.0}, {-0.4 - length, 1.0}, {-0.4 - length, -1.0},
        {-length / 2, 1.3}, {-length / 2, -1.3}, {1.0, 2.0}, {1.0, -2.0}, {-1.0 - length, 2.0}, {-1.0 - length, -2.0}};
}

}  // namespace

std::vector<PlacedLabel> layOutLabels(std::span<const LabelledPoint> points, const LayoutArea &area)
{
    std::vector<Box> taken;
    for (const LabelledPoint &p : points)
        taken.push_back({p.x - radiusOf(p), p.y - radiusOf(p), p.x + radiusOf(p), p.y + radiusOf(p)});

    std::vector<Group> groups = groupCoincidentPoints(points, kPointRadius * 1.2);
    // KOVRA's label is placed first so that it gets the best spot.
    std::stable_partition(groups.begin(), groups.end(),
                          [&](const Group &g) { return points[g.first].codec == "kovra"; });

    std::vector<PlacedLabel> placed;
    for (const Group &group : groups) {
        const LabelledPoint &p = points[group.first];
        std::string text = groupText(group, points);
        double length = static_cast<double>(text.size());
        double bestCost = INFINITY;
        Box bestBox{};
        std::pair<double, double> best{};
        for (auto [dx, dy] : spots(length)) {
            // Beside a larger marker, move out by the extra radius.
            double gap = radiusOf(p) - kPointRadius;
            double left = p.x + dx * area.charWidth + (dy == 0 ? std::copysign(gap, dx) : 0);
            double middle = p.y + dy * area.charHeight + (dy != 0 ? std::copysign(gap, dy) : 0);
            // Glyphs fill less than the line height; neighbours may come that close.
            Box box{left, middle - area.charHeight * 0.4, left + length * area.charWidth,
                    middle + area.charHeight * 0.4};
            double cost = 4 * outside(box, area);
            for (const Box &other : taken)
                cost += overlap(box, other);
            if (cost < bestCost) {
                bestCost = cost;
                bestBox = box;
                best = {(left - p.x) / area.charWidth, (middle - p.y) / area.charHeight};
            }
            if (cost == 0)
                break;
        }
        taken.push_back(bestBox);
        placed.push_back({group.first, text, best.first, best.second});
    }
    return placed;
}

}  // namespace kovra::bench
