#include "plot.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kovra::bench {
namespace {

// A colour per codec family; levels of one family share it.
const std::map<std::string, std::pair<int, const char *>> kFamilies = {
    {"kovra", {1, "#d62728"}},      {"memcpy", {2, "#7f7f7f"}},
    {"zlib", {3, "#1f77b4"}},       {"libdeflate", {4, "#17becf"}},
    {"lz4", {5, "#2ca02c"}},        {"lz4hc", {6, "#98df8a"}},
    {"zstd", {7, "#9467bd"}},       {"snappy", {8, "#ff7f0e"}},
};

int familyIndex(const std::string &codec)
{
    auto found = kFamilies.find(codec);
    return found == kFamilies.end() ? 9 : found->second.first;
}

// gnuplot single-quoted strings escape a quote by doubling it.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string dataBlock(std::span<const Measurement> results)
{
    std::ostringstream block;
    block << "$results << EOD\n";
    for (const Measurement &m : results)
        block << '"' << m.label << "\" " << familyIndex(m.codec) << ' ' << m.ratio() << ' '
              << m.compressMBps() << ' ' << m.decompressMBps() << '\n';
    block << "EOD\n";
    return block.str();
}

// One panel: speed in column `column` against the ratio, KOVRA drawn larger.
std::string panel(const std::string &ylabel, int column)
{
    std::string y = std::to_string(column);
    return "set ylabel " + quoted(ylabel) + "\n"
           "plot $results using 3:" + y + ":2 with points pt 7 ps 1.3 lc variable notitle, \\\n"
           "     $results using 3:($2 == 1 ? $" + y + " : NaN) with points pt 7 ps 2.4 lc 1 notitle, \\\n"
           "     $results using 3:" + y + ":1 with labels left offset 0.9,0.35 font ',10' notitle\n";
}

std::string figure(const std::string &terminal, const std::filesystem::path &output,
                   const std::string &title)
{
    return "set terminal " + terminal + "\n"
           "set output " + quoted(output.string()) + "\n"
           "set multiplot layout 1,2 title " + quoted(title) + " font ',13'\n" +
           panel("Compression, MB/s (log scale)", 4) +
           panel("Decompression, MB/s (log scale)", 5) +
           "unset multiplot\nset output\n";
}

std::string script(std::span<const Measurement> results, const std::string &title,
                   const std::filesystem::path &base)
{
    std::ostringstream s;
    s << dataBlock(results);
    for (const auto &[codec, family] : kFamilies)
        s << "set linetype " << family.first << " lc rgb '" << family.second << "'\n";
    s << "set logscale y\n"
         "set grid xtics ytics mxtics mytics lc rgb '#dddddd'\n"
         "set xlabel 'Ratio: input / output (higher is smaller)'\n"
         "set xrange [0.8:*]\n"
         "set offsets 0, graph 0.12, graph 0.05, graph 0.05\n"
         "set key off\n"
         "set termoption noenhanced\n";
    s << figure("svg size 1300,600 dynamic font 'sans,11' background '#ffffff'",
                std::filesystem::path(base).concat(".svg"), title);
    s << figure("pngcairo size 1300,600 font 'sans,10' background '#ffffff'",
                std::filesystem::path(base).concat(".png"), title);
    return s.str();
}

}  // namespace

void plotSpeedAgainstRatio(std::span<const Measurement> results, const std::string &title,
                           const std::filesystem::path &base)
{
    FILE *gnuplot = popen("gnuplot", "w");
    if (!gnuplot)
        throw std::runtime_error("cannot run gnuplot");
    std::string text = script(results, title, base);
    size_t written = std::fwrite(text.data(), 1, text.size(), gnuplot);
    int status = pclose(gnuplot);
    if (written != text.size() || status != 0)
        throw std::runtime_error("gnuplot could not draw " + base.string() +
                                 ".svg (is gnuplot installed?)");
}

std::string processorName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.starts_with("model name")) {
            auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return "";
}

}  // namespace kovra::bench
