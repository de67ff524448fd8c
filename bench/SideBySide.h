// Two sides of a benchmark measured in alternation: each round runs both,
// the side that goes first changes every round, so both see the same load.
// A side that fails ends the program with an error and no ratio. The result
// is printed for people and as one tab-separated "ROW" line that
// scripts/bench.sh collects into its table.

#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One measurement of a side (seconds, bytes…), or nothing when the side failed.
using Side = std::function<std::optional<double>()>;

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

[[noreturn]] inline void fail(const std::string &path, const std::string &why)
{
    std::fprintf(stderr, "FAILED: %s: %s\n", path.c_str(), why.c_str());
    std::printf("FAIL\t%s\t%s\n", path.c_str(), why.c_str());
    std::fflush(stdout);
    std::exit(1);
}

struct Rounds {
    std::vector<double> ours;
    std::vector<double> reference;
};

// Warm-up rounds first (not kept), then `rounds` alternated rounds.
inline Rounds alternate(const std::string &path, int rounds, const Side &ours, const Side &reference, int warmUps = 1)
{
    Rounds kept;
    for (int round = -warmUps; round < rounds; ++round) {
        const bool oursFirst = (round + warmUps) % 2 == 0;
        std::optional<double> a, b;
        if (oursFirst) {
            a = ours();
            if (!a)
                fail(path, "our side failed");
            b = reference();
        } else {
            b = reference();
            if (!b)
                fail(path, "the reference failed");
            a = ours();
        }
        if (!a)
            fail(path, "our side failed");
        if (!b)
            fail(path, "the reference failed");
        if (round >= 0) {
            kept.ours.push_back(*a);
            kept.reference.push_back(*b);
        }
    }
    return kept;
}

// The same for more than two sides: each round runs every side once, and the
// side that goes first moves on by one every round. Gives each side's kept
// rounds, in the order of `sides`.
inline std::vector<std::vector<double>> alternateEach(const std::string &path, int rounds,
                                                      const std::vector<std::pair<std::string, Side>> &sides,
                                                      int warmUps = 1)
{
    std::vector<std::vector<double>> kept(sides.size());
    for (int round = -warmUps; round < rounds; ++round) {
        const std::size_t first = std::size_t(round + warmUps) % sides.size();
        for (std::size_t step = 0; step < sides.size(); ++step) {
            const std::size_t side = (first + step) % sides.size();
            const std::optional<double> value = sides[side].second();
            if (!value)
                fail(path, sides[side].first + " failed");
            if (round >= 0)
                kept[side].push_back(*value);
        }
    }
    return kept;
}

// Times one run of `work`, which reports its success.
inline std::optional<double> timed(const std::function<bool()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class Ratio {
    // ours / reference of the values (time, memory): lower is better.
    OursOverReference,
    // reference / ours of times, i.e. our speed over the reference's: higher is better.
    SpeedOfOurs,
};

struct Unit {
    const char *name; // "ms", "MiB"…
    double scale;     // the measured value times this is in that unit
};

inline std::string shown(const Spread &s, const Unit &unit)
{
    char text[128];
    const double m = s.median * unit.scale;
    const char *format = m >= 100 ? "%.0f %s (%.0f–%.0f)" : m >= 10 ? "%.1f %s (%.1f–%.1f)" : "%.2f %s (%.2f–%.2f)";
    std::snprintf(text, sizeof text, format, m, unit.name, s.min * unit.scale, s.max * unit.scale);
    return text;
}

// Prints the comparison; `target` is the ratio to reach, read as "at most"
// for OursOverReference and "at least" for SpeedOfOurs (0: none set). `reference` names
// the other side in the human line; `method` is the one sentence that says
// what both sides do.
inline double report(const std::string &path, const std::string &reference, const Rounds &rounds, const Unit &unit,
                     Ratio kind, double target, const std::string &method)
{
    const Spread ours = spread(rounds.ours);
    const Spread theirs = spread(rounds.reference);
    if (ours.median <= 0 || theirs.median <= 0)
        fail(path, "a side measured nothing");
    const double ratio = kind == Ratio::OursOverReference ? ours.median / theirs.median : theirs.median / ours.median;
    char targetText[32] = "—";
    if (target > 0)
        std::snprintf(targetText, sizeof targetText, kind == Ratio::OursOverReference ? "≤ %.2f×" : "≥ %.2f×", target);
    const bool met = target <= 0 || (kind == Ratio::OursOverReference ? ratio <= target : ratio >= target);
    std::printf("%s: ours %s, %s %s, ratio %.2f%s (target %s%s; medians of %zu alternated rounds)\n", path.c_str(),
                shown(ours, unit).c_str(), reference.c_str(), shown(theirs, unit).c_str(), ratio,
                kind == Ratio::SpeedOfOurs ? " of the speed" : "", targetText,
                target <= 0 ? ""
                : met       ? ", met"
                            : ", not met",
                rounds.ours.size());
    std::printf("ROW\t%s\t%s\t%s\t%.2f\t%s\t%s\n", path.c_str(), shown(ours, unit).c_str(), shown(theirs, unit).c_str(),
                ratio, targetText, method.c_str());
    std::fflush(stdout);
    return ratio;
}

// A figure with no other side to compare with (printed, not judged).
inline void note(const std::string &path, const std::vector<double> &values, const Unit &unit,
                 const std::string &method)
{
    const std::string figure = shown(spread(values), unit);
    std::printf("%s: %s (median of %zu rounds)\n", path.c_str(), figure.c_str(), values.size());
    std::printf("ROW\t%s\t%s\t—\t—\t—\t%s\n", path.c_str(), figure.c_str(), method.c_str());
    std::fflush(stdout);
}

// Reads "--rounds=N" (default `fallback`, at least 5).
inline int roundsArgument(int argc, char **argv, int fallback)
{
    int rounds = fallback;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--rounds=", 0) == 0)
            rounds = std::atoi(argv[i] + 9);
    return std::max(5, rounds);
}

} // namespace bench
