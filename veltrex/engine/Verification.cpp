#include "veltrex/engine/Verification.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include "veltrex/Parallel.h"
#include "veltrex/engine/SymmetricProduct.h"

namespace veltrex {

double IndicatorConditionBound(const MeshPoints& points, const LinearSystem& system, int threads) {
    // The smallest eigenvalue is at most v'Av / v'v and the largest at least
    // the largest diagonal entry. A block held only weakly (by weak
    // convection, or through a far poorer conductor) shows here.
    const LowerMatrix& matrix = system.matrix;
    const Mesh& mesh = points.GetMesh();
    const auto& tables = mesh.tables;
    const std::int32_t n = system.Size();
    // The block labels of each free point, in the order its triangles (in
    // ascending order) first show them; each point's list made on its own,
    // on the threads.
    auto forEachLabel = [&](std::int32_t i, std::vector<std::int32_t>& found, auto&& visit) {
        found.clear();
        for (const std::int32_t t : points.TrianglesAt(system.unknowns.PointOf(i))) {
            const std::int32_t label = tables.triangles[t].label;
            if (std::find(found.begin(), found.end(), label) != found.end()) continue;
            found.push_back(label);
            visit(label);
        }
    };
    std::vector<std::int32_t> start(static_cast<std::size_t>(n) + 1, 0);
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        std::vector<std::int32_t> found;
        for (auto i = static_cast<std::int32_t>(begin); i < end; ++i)
            forEachLabel(i, found, [&](std::int32_t) { ++start[i + 1]; });
    });
    for (std::int32_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::int32_t> labels(static_cast<std::size_t>(start[n]));
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        std::vector<std::int32_t> found;
        for (auto i = static_cast<std::int32_t>(begin); i < end; ++i) {
            std::int32_t k = start[i];
            forEachLabel(i, found, [&](std::int32_t label) { labels[k++] = label; });
        }
    });

    // The sums over the columns in blocks of a size that does not depend on
    // the threads, then the blocks' sums in order: the same bound on any
    // number of threads. The blocks' sums are held for every label, so there
    // are fewer blocks where there are many labels.
    const std::size_t labelCount = mesh.labelNames.size();
    const std::size_t sets = labelCount + 1;
    const std::size_t all = labelCount;  // the set of every free point
    constexpr std::int64_t kBlock = 1 << 14;
    constexpr std::int64_t kMostHeld = 1 << 22;  // sums held for all blocks
    const std::int64_t blocks = std::clamp<std::int64_t>(
        std::min<std::int64_t>((n + kBlock - 1) / kBlock,
                               kMostHeld / static_cast<std::int64_t>(sets)),
        1, std::max<std::int32_t>(n, 1));
    std::vector<double> quadratic(static_cast<std::size_t>(blocks) * sets, 0.0);
    std::vector<double> squares(static_cast<std::size_t>(blocks) * sets, 0.0);
    double largestDiagonal = 0;
    // With the load of the constant field c = A u (u = 1 / rowScale), v'Av
    // for v = u on a set S is sum_{i in S} u_i (c_i - sum_{j not in S} a_ij u_j):
    // terms of one sign on a mesh without obtuse angles, where the sum over
    // all entries cancels to rounding (a good conductor held only through a
    // poor one, 10^9 apart, read as not held at all).
    const bool field = system.constantLoad.size() == n;
    auto hasLabel = [&](std::int32_t point, std::int32_t label) {
        for (std::int32_t k = start[point]; k < start[point + 1]; ++k)
            if (labels[k] == label) return true;
        return false;
    };
    std::mutex largestLock;
    ParallelFor(
        blocks, threads,
        [&](std::int64_t firstBlock, std::int64_t endBlock) {
            double largestHere = 0;
            for (std::int64_t block = firstBlock; block < endBlock; ++block) {
                double* q = quadratic.data() + static_cast<std::size_t>(block) * sets;
                double* sq = squares.data() + static_cast<std::size_t>(block) * sets;
                const auto begin = static_cast<std::int32_t>(n * block / blocks);
                const auto end = static_cast<std::int32_t>(n * (block + 1) / blocks);
                for (std::int32_t j = begin; j < end; ++j) {
                    const double vj = 1 / system.rowScale[j];
                    const int first = matrix.outerIndexPtr()[j];
                    const int last = matrix.outerIndexPtr()[j + 1];
                    largestHere = std::max(largestHere, matrix.valuePtr()[first]);
                    for (std::int32_t k = start[j]; k < start[j + 1]; ++k) sq[labels[k]] += vj * vj;
                    sq[all] += vj * vj;
                    if (field) {
                        const double held = vj * system.constantLoad[j];
                        q[all] += held;
                        for (std::int32_t k = start[j]; k < start[j + 1]; ++k) q[labels[k]] += held;
                        for (int e = first + 1; e < last; ++e) {
                            const int i = matrix.innerIndexPtr()[e];
                            const double term = matrix.valuePtr()[e] * vj / system.rowScale[i];
                            for (std::int32_t k = start[j]; k < start[j + 1]; ++k)
                                if (!hasLabel(i, labels[k])) q[labels[k]] -= term;
                            for (std::int32_t k = start[i]; k < start[i + 1]; ++k)
                                if (!hasLabel(j, labels[k])) q[labels[k]] -= term;
                        }
                        continue;
                    }
                    for (int e = first; e < last; ++e) {
                        const int i = matrix.innerIndexPtr()[e];
                        const double term =
                            matrix.valuePtr()[e] * vj / system.rowScale[i] * (i == j ? 1 : 2);
                        q[all] += term;
                        for (std::int32_t a = start[j]; a < start[j + 1]; ++a)
                            for (std::int32_t b = start[i]; b < start[i + 1]; ++b)
                                if (labels[a] == labels[b]) q[labels[a]] += term;
                    }
                }
            }
            const std::lock_guard<std::mutex> hold(largestLock);
            largestDiagonal = std::max(largestDiagonal, largestHere);
        },
        1);
    double bound = 1;
    for (std::size_t set = 0; set < sets; ++set) {
        double quadraticSum = 0, squaresSum = 0;
        for (std::int64_t block = 0; block < blocks; ++block) {
            quadraticSum += quadratic[static_cast<std::size_t>(block) * sets + set];
            squaresSum += squares[static_cast<std::size_t>(block) * sets + set];
        }
        if (squaresSum == 0) continue;
        const double rayleigh = quadraticSum / squaresSum;
        bound = std::max(bound, rayleigh > 0 ? largestDiagonal / rayleigh
                                             : std::numeric_limits<double>::infinity());
    }
    return bound;
}

std::optional<std::string> CheckAnswerCondition(LinearSystem& system) {
    // The answer itself bounds the inverse's norm from below.
    const std::int64_t n = system.load.size();
    const double loadNorm = BlockedNorm(
        n, system.threads, [&](std::int64_t i) { return system.load[i] * system.relative[i]; });
    const double solutionNorm = BlockedNorm(
        n, system.threads, [&](std::int64_t i) { return system.solution[i] / system.relative[i]; });
    if (loadNorm > 0)
        system.conditionBound =
            std::max(system.conditionBound, system.largestDiagonal * solutionNorm / loadNorm);
    if (!(system.conditionBound <= VerdictLimits::kMostCondition))
        return IllConditioned(system.conditionBound);
    return std::nullopt;
}

std::string IllConditioned(double bound) {
    return "the problem is too ill-conditioned for a trusted answer (condition number at least " +
           Scientific(bound) +
           "): a part of the model is held too weakly by its fixed temperatures and convection, "
           "or its conductivities differ too much";
}

std::string Scientific(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", value);
    return text;
}

}  // namespace veltrex
