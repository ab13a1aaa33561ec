#pragma once
// The lines the package and the solver program exchange over rank 0's
// standard input and output, formatted and parsed here for both sides, so
// that a field added on one side cannot be missed by the other.
//
//   commands (package -> rank 0)
//     setup                      read the matrix, scatter its rows, build the hierarchy
//     solve BACKWARD LOCAL [FIRST]  solve for the load in the file; accept the answer when its
//                                backward error is at most BACKWARD and its local residual
//                                at most LOCAL (the package's own limits, measured as it does);
//                                FIRST, when given, is CG's first tolerance instead of the
//                                system file's (a rough solve asks for a loose one)
//     quit
//   replies (rank 0 -> package), one line for every command
//     ready RANKS PID...                                        once, when the ranks are up
//     prepared SCATTER SETUP HIERARCHY LEVELS COARSEST COMPLEXITY AMG   to setup
//     solved ITERATIONS CONVERGED RESIDUAL BACKWARD LOCAL SCATTER SOLVE GATHER   to solve
//     error REASON                                              to any command
//
// Numbers are written with 17 significant digits (a double read back is the
// same double); "inf" and "nan" stand for measures that could not be told.
// Plain C++ only: no MPI, no hypre.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrex::solverprotocol {

// The package's acceptance test of an answer, applied by the program on the
// system scaled to the package's unit diagonal (SystemFile.h):
//  - backward error |r^| / (|A^| |x^| + |b^|), A^ = D A D, x^ = x / D,
//    b^ = D b, r^ = D r, |A^| the largest row sum;
//  - local residual max_i |r_i| / a_ii over max_i |x_i| (the same in every
//    diagonal scaling).
struct SolveRequest {
    double mostBackwardError = 0;
    double mostLocalResidual = 0;
    double firstTolerance = 0;  // 0: the system file's
    bool operator==(const SolveRequest&) const = default;
};

struct SetupCommand {
    bool operator==(const SetupCommand&) const = default;
};
struct QuitCommand {
    bool operator==(const QuitCommand&) const = default;
};
using Command = std::variant<SetupCommand, SolveRequest, QuitCommand>;

struct Ready {
    int ranks = 0;
    std::vector<long> processIds;  // one a rank, rank 0 first
    bool operator==(const Ready&) const = default;
};
struct Prepared {
    double scatter = 0;     // seconds: the rows to the ranks
    double setup = 0;       // seconds: hypre's matrix and the multigrid hierarchy
    double hierarchy = 0;   // seconds of setup: the hierarchy alone
    int levels = 0;         // of the hierarchy
    long coarsestRows = 0;  // rows of its coarsest level
    double complexity = 0;  // entries of all levels over those of the matrix
    std::string amg;        // the settings used, key=value,... (no spaces)
    bool operator==(const Prepared&) const = default;
};
struct Solved {
    int iterations = 0;
    bool converged = false;  // the answer met the request's limits
    double residual = 0;     // true |b - Ax| / |b|
    double backwardError = 0;
    double localResidual = 0;
    double scatter = 0, solve = 0, gather = 0;  // seconds
    bool operator==(const Solved& other) const {
        auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        return iterations == other.iterations && converged == other.converged &&
               same(residual, other.residual) && same(backwardError, other.backwardError) &&
               same(localResidual, other.localResidual) && same(scatter, other.scatter) &&
               same(solve, other.solve) && same(gather, other.gather);
    }
};
struct Failure {
    std::string reason;
    bool operator==(const Failure&) const = default;
};
using Reply = std::variant<Ready, Prepared, Solved, Failure>;

namespace detail {

inline std::string Number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Words of a line, split at single spaces.
inline std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

inline bool ReadDouble(const std::string& word, double& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(word.c_str(), &end);
    return *end == 0 && (errno == 0 || errno == ERANGE);
}

inline bool ReadLong(const std::string& word, long& value, long least, long most) {
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(word.c_str(), &end, 10);
    return *end == 0 && errno == 0 && value >= least && value <= most;
}

inline bool ReadInt(const std::string& word, int& value, int least, int most) {
    long wide = 0;
    if (!ReadLong(word, wide, least, most)) return false;
    value = static_cast<int>(wide);
    return true;
}

}  // namespace detail

// A reason on one line: the replies are read by lines.
inline std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

inline std::string Format(const Command& command) {
    if (std::holds_alternative<SetupCommand>(command)) return "setup";
    if (std::holds_alternative<QuitCommand>(command)) return "quit";
    const auto& solve = std::get<SolveRequest>(command);
    std::string line = "solve " + detail::Number(solve.mostBackwardError) + " " +
                       detail::Number(solve.mostLocalResidual);
    if (solve.firstTolerance > 0) line += " " + detail::Number(solve.firstTolerance);
    return line;
}

// The command of a line (without its line end), or the reason it is none.
inline std::variant<Command, std::string> ParseCommand(std::string_view line) {
    const std::vector<std::string> words = detail::Words(line);
    if (words.size() == 1 && words[0] == "setup") return Command{SetupCommand{}};
    if (words.size() == 1 && words[0] == "quit") return Command{QuitCommand{}};
    if (!words.empty() && words[0] == "solve") {
        SolveRequest request;
        if ((words.size() != 3 && words.size() != 4) ||
            !detail::ReadDouble(words[1], request.mostBackwardError) ||
            !detail::ReadDouble(words[2], request.mostLocalResidual) ||
            (words.size() == 4 && !detail::ReadDouble(words[3], request.firstTolerance)))
            return std::string(
                "\"solve\" takes two limits, backward error and local residual, and at most a "
                "first tolerance");
        if (!(request.mostBackwardError > 0 && request.mostBackwardError < 1) ||
            !(request.mostLocalResidual > 0 && request.mostLocalResidual < 1))
            return std::string("the limits of \"solve\" must lie between 0 and 1");
        if (words.size() == 4 && !(request.firstTolerance > 0 && request.firstTolerance < 1))
            return std::string("the first tolerance of \"solve\" must lie between 0 and 1");
        return Command{request};
    }
    return "unknown command \"" + OneLine(std::string(line.substr(0, 80))) + "\"";
}

inline std::string Format(const Reply& reply) {
    using detail::Number;
    if (const auto* ready = std::get_if<Ready>(&reply)) {
        std::string line = "ready " + std::to_string(ready->ranks);
        for (long pid : ready->processIds) line += " " + std::to_string(pid);
        return line;
    }
    if (const auto* prepared = std::get_if<Prepared>(&reply))
        return "prepared " + Number(prepared->scatter) + " " + Number(prepared->setup) + " " +
               Number(prepared->hierarchy) + " " + std::to_string(prepared->levels) + " " +
               std::to_string(prepared->coarsestRows) + " " + Number(prepared->complexity) + " " +
               (prepared->amg.empty() ? std::string("-") : prepared->amg);
    if (const auto* solved = std::get_if<Solved>(&reply))
        return "solved " + std::to_string(solved->iterations) + " " +
               (solved->converged ? "1" : "0") + " " + Number(solved->residual) + " " +
               Number(solved->backwardError) + " " + Number(solved->localResidual) + " " +
               Number(solved->scatter) + " " + Number(solved->solve) + " " + Number(solved->gather);
    return "error " + OneLine(std::get<Failure>(reply).reason);
}

// The reply of a line (without its line end), or nothing when the line is
// no well-formed reply.
inline std::optional<Reply> ParseReply(std::string_view line) {
    using detail::ReadDouble, detail::ReadInt, detail::ReadLong;
    if (line.rfind("error ", 0) == 0) return Reply{Failure{std::string(line.substr(6))}};
    const std::vector<std::string> words = detail::Words(line);
    if (words.empty()) return std::nullopt;
    if (words[0] == "ready" && words.size() >= 2) {
        Ready ready;
        if (!ReadInt(words[1], ready.ranks, 1, 1 << 20) ||
            words.size() != 2 + static_cast<std::size_t>(ready.ranks))
            return std::nullopt;
        for (std::size_t i = 2; i < words.size(); ++i) {
            long pid = 0;
            if (!ReadLong(words[i], pid, 1, 1L << 40)) return std::nullopt;
            ready.processIds.push_back(pid);
        }
        return Reply{ready};
    }
    if (words[0] == "prepared" && words.size() == 8) {
        Prepared prepared;
        if (!ReadDouble(words[1], prepared.scatter) || !ReadDouble(words[2], prepared.setup) ||
            !ReadDouble(words[3], prepared.hierarchy) ||
            !ReadInt(words[4], prepared.levels, 0, 1000) ||
            !ReadLong(words[5], prepared.coarsestRows, 0, 1L << 62) ||
            !ReadDouble(words[6], prepared.complexity))
            return std::nullopt;
        prepared.amg = words[7] == "-" ? std::string() : words[7];
        return Reply{prepared};
    }
    if (words[0] == "solved" && words.size() == 9) {
        Solved solved;
        if (!ReadInt(words[1], solved.iterations, 0, 1 << 30) ||
            (words[2] != "0" && words[2] != "1") || !ReadDouble(words[3], solved.residual) ||
            !ReadDouble(words[4], solved.backwardError) ||
            !ReadDouble(words[5], solved.localResidual) || !ReadDouble(words[6], solved.scatter) ||
            !ReadDouble(words[7], solved.solve) || !ReadDouble(words[8], solved.gather))
            return std::nullopt;
        solved.converged = words[2] == "1";
        return Reply{solved};
    }
    return std::nullopt;
}

}  // namespace veltrex::solverprotocol
