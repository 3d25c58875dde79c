/*
 * Builds one gnuplot script as text and pipes it to a gnuplot process, which writes the same
 * two-panel picture as SVG and as PNG. script puts the results into an inline data block and calls
 * figure once per format; figure calls panel once per direction. Label positions are worked out
 * here in pixels before gnuplot runs, so the fixed picture size and margins are shared by the
 * layout and the script and have to agree. A separate helper reads the processor's name.
 */
#include "plot.h"

#include "label_layout.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kovra::bench {
namespace {

// A colour per codec family; levels of one family share it.
const std::map<std::string, std::pair<int, const char *>> kFamilies = {
    {"kovra", {1, "#d62728"}}, {"memcpy", {2, "#7f7f7f"}}, {"zlib", {3, "#1f77b4"}}, {"libdeflate", {4, "#17becf"}},
    {"lz4", {5, "#2ca02c"}},   {"lz4hc", {6, "#8c9f3c"}},  {"zstd", {7, "#9467bd"}}, {"snappy", {8, "#ff7f0e"}},
    {"kovra-level", {10, "#d62728"}},
};

// The number is both the second column of the data block and the linetype that script gives a
// colour. Codecs missing from the table share 9, which script leaves undefined, so they get
// gnuplot's own colour for it; 9 must stay unused in the table.
int familyIndex(const std::string &codec)
{
    auto found = kFamilies.find(codec);
    return found == kFamilies.end() ? 9 : found->second.first;
}

// gnuplot strings in single quotes escape a quote by doubling it.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Size of the picture and where each panel's plot area sits on it, so that
// label placement can reason in pixels.
constexpr double kWidth = 1300, kHeight = 620;
// Fractions of the picture, measured from its bottom and left edges as gnuplot's screen
// coordinates are. The left panel ends at 0.07 + 0.41 = 0.48, which leaves a gap before the right
// one at 0.565 for its axis text.
constexpr double kBottom = 0.11, kTop = 0.89;
constexpr double kPanelLeft[2] = {0.07, 0.565};
constexpr double kPanelWidth = 0.41;
constexpr double kCharWidth = 7, kCharHeight = 14;  // pixels, at the label font

struct Axis {
    double low, high;  // data units; the speed axis holds log10 values
};

Axis ratioAxis(std::span<const Measurement> results)
{
    double low = 1e9, high = 0;
    for (const Measurement &m : results) {
        low = std::min(low, m.ratio());
        high = std::max(high, m.ratio());
    }
    // Pads the range and widens it to half units: ratios from 1 to 3.5 become 0.8 to 4.1 and then
    // 0.5 to 4.5. The right side gets more padding because labels extend to the right of where
    // they are placed.
    return {std::floor((low - 0.2) * 2) / 2, std::ceil((high + 0.6) * 2) / 2};
}

// The member pointer selects the direction, so each panel has its own range. Speeds are spread by
// a factor of 1.5 and widened to whole decades: 20 to 900 MB/s becomes 13.3 to 1350, giving 1 and
// 4, an axis from 10 to 10000.
Axis speedAxis(std::span<const Measurement> results, double (Measurement::*speed)() const)
{
    double low = 1e300, high = 0;
    for (const Measurement &m : results) {
        low = std::min(low, (m.*speed)());
        high = std::max(high, (m.*speed)());
    }
    return {std::floor(std::log10(low / 1.5)), std::ceil(std::log10(high * 1.5))};
}

std::string panel(std::span<const Measurement> results, int index, const std::string &ylabel,
                  double (Measurement::*speed)() const)
{
    const Axis x = ratioAxis(results);
    const Axis y = speedAxis(results, speed);
    const double width = kPanelWidth * kWidth, height = (kTop - kBottom) * kHeight;

    std::vector<LabelledPoint> points;
    // Pixels from the lower left corner of the plot area. On a ratio axis from 0.5 to 4.5, a ratio
    // of 2.5 lies halfway along the 533 pixels, at 266.5. The speed is placed by its logarithm, to
    // match the log scale that gnuplot draws.
    for (const Measurement &m : results)
        points.push_back({(m.ratio() - x.low) / (x.high - x.low) * width,
                          (std::log10((m.*speed)()) - y.low) / (y.high - y.low) * height, m.codec, m.level, m.label});
    std::vector<PlacedLabel> labels = layOutLabels(points, {width, height, kCharWidth, kCharHeight});

    std::ostringstream s;
    // Pins all four edges to the screen. Otherwise gnuplot would choose margins to suit its tic
    // labels, and the pixel positions computed above would no longer match the drawing.
    s << "set lmargin at screen " << kPanelLeft[index] << "\n"
      << "set rmargin at screen " << kPanelLeft[index] + kPanelWidth << "\n"
      << "set bmargin at screen " << kBottom << "\nset tmargin at screen " << kTop << "\n"
      << "set xrange [" << x.low << ":" << x.high << "]\n"
      << "set yrange [" << std::pow(10, y.low) << ":" << std::pow(10, y.high) << "]\n"
      << "set ylabel " << quoted(ylabel) << "\nunset label\n";
    // Numbering can restart in each panel because the unset label just written removes the other
    // panel's labels, which would otherwise be drawn again.
    int tag = 1;
    for (const PlacedLabel &label : labels) {
        // points was filled in the order of results, so a label's point index is valid for both.
        const Measurement &m = results[label.point];
        s << "set label " << tag++ << " " << quoted(label.text) << " at " << m.ratio() << "," << (m.*speed)()
          << " left offset character " << label.dx << "," << label.dy << " font ',10' textcolor rgb '#222222'\n";
    }
    // Data columns are label, family, ratio, compression speed and decompression speed. In the
    // plot command below, NaN hides the rows of other families, so the curve joins family 10 only
    // and the last layer redraws family 1 with larger dots.
    std::string column = speed == &Measurement::compressMBps ? "4" : "5";
    // The levels, measured one after another, are joined into one curve.
    s << "plot $results using 3:($2 == 10 ? $" << column << " : NaN) with lines lw 1.5 lc rgb '#d62728', \\\n"
      << "     $results using 3:" << column << ":2 with points pt 7 ps 1.3 lc variable, \\\n"
      << "     $results using 3:($2 == 1 ? $" << column << " : NaN) with points pt 7 ps 2.4 lc 1\n";
    return s.str();
}

std::string figure(std::span<const Measurement> results, const std::string &terminal,
                   const std::filesystem::path &output, const std::string &title)
{
    // The closing "set output" without a name makes gnuplot finish and close the file before the
    // next figure begins.
    return "set terminal " + terminal + "\n" + "set output " + quoted(output.string()) + "\n" + "set multiplot title " +
           quoted(title) + " font ',13'\n" +
           panel(results, 0, "Compression speed, MB/s (log scale)", &Measurement::compressMBps) +
           panel(results, 1, "Decompression speed, MB/s (log scale)", &Measurement::decompressMBps) +
           "unset multiplot\nset output\n";
}

std::string script(std::span<const Measurement> results, const std::string &title, const std::filesystem::path &base)
{
    std::ostringstream s;
    s << "$results << EOD\n";
    for (const Measurement &m : results)
        s << '"' << m.label << "\" " << familyIndex(m.codec) << ' ' << m.ratio() << ' ' << m.compressMBps() << ' '
          << m.decompressMBps() << '\n';
    s << "EOD\n";
    // "lc variable" in the panels looks up these linetypes by the family number in column 2.
    for (const auto &[codec, family] : kFamilies)
        s << "set linetype " << family.first << " lc rgb '" << family.second << "'\n";
    s << "set logscale y\n"
         "set format y '%.0f'\n"
         "set grid xtics ytics lc rgb '#e0e0e0'\n"
         "set xlabel 'Ratio, input / output (further right is smaller)'\n"
         "set key off\n"
         "set termoption noenhanced\n";
    const std::string size = std::to_string(int(kWidth)) + "," + std::to_string(int(kHeight));
    // concat appends to the whole name, where replace_extension would drop a part of a base such
    // as "data.tar". It changes its object, hence the copy of base.
    s << figure(results, "svg size " + size + " font 'sans,11' background '#ffffff'",
                std::filesystem::path(base).concat(".svg"), title);
    s << figure(results, "pngcairo size " + size + " font 'sans,10' background '#ffffff'",
                std::filesystem::path(base).concat(".png"), title);
    return s.str();
}

}  // namespace

void plotSpeedAgainstRatio(std::span<const Measurement> results, const std::string &title,
                           const std::filesystem::path &base)
{
    // popen starts a shell, so a missing gnuplot does not give null here; it shows up as a
    // non-zero status from pclose.
    FILE *gnuplot = popen("gnuplot", "w");
    if (!gnuplot)
        throw std::runtime_error("cannot run gnuplot");
    std::string text = script(results, title, base);
    size_t written = std::fwrite(text.data(), 1, text.size(), gnuplot);
    // Closes the pipe, which sends the buffered rest of the script, and waits for gnuplot to exit,
    // so the pictures are finished when this function returns. It runs before the checks so that
    // the pipe is closed on failure too.
    int status = pclose(gnuplot);
    if (written != text.size() || status != 0)
        throw std::runtime_error("gnuplot could not draw " + base.string() + ".svg (is gnuplot installed?)");
}

std::string processorName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.starts_with("model name")) {
            // Takes the text after the colon and its spaces, so "model name : Some CPU" gives
            // "Some CPU". The first match ends the search, though the file has an entry for each
            // logical processor.
            auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return "";
}

}  // namespace kovra::bench
