#include "veltrex/engine/Verification.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace veltrex {

double IndicatorConditionBound(const MeshPoints& points, const LinearSystem& system) {
    // The smallest eigenvalue is at most v'Av / v'v and the largest at least
    // the largest diagonal entry. A block held only weakly (by weak
    // convection, or through a far poorer conductor) shows here.
    const LowerMatrix& matrix = system.matrix;
    const Mesh& mesh = points.GetMesh();
    const auto& tables = mesh.tables;
    const std::int32_t n = system.Size();
    // The block labels of each free point, in a short list per point.
    std::vector<std::int32_t> start(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::int32_t> labels;
    {
        std::vector<std::vector<std::int32_t>> ofPoint;  // only for points of several labels
        std::vector<std::int32_t> first(static_cast<std::size_t>(n), -1);
        std::vector<std::int32_t> extra(static_cast<std::size_t>(n), -1);
        for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
            const std::int32_t label = tables.triangles[t].label;
            for (int k = 0; k < MeshPoints::kPointsPerTriangle; ++k) {
                const std::int32_t i = system.unknowns.Of(points.TrianglePoint(t, k));
                if (i < 0 || first[i] == label) continue;
                if (first[i] < 0) {
                    first[i] = label;
                    continue;
                }
                if (extra[i] < 0) {
                    extra[i] = static_cast<std::int32_t>(ofPoint.size());
                    ofPoint.emplace_back();
                }
                auto& more = ofPoint[extra[i]];
                if (std::find(more.begin(), more.end(), label) == more.end()) more.push_back(label);
            }
        }
        for (std::int32_t i = 0; i < n; ++i)
            start[i + 1] =
                start[i] + 1 +
                (extra[i] >= 0 ? static_cast<std::int32_t>(ofPoint[extra[i]].size()) : 0);
        labels.resize(static_cast<std::size_t>(start[n]));
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t k = start[i];
            labels[k++] = first[i];
            if (extra[i] >= 0)
                for (std::int32_t label : ofPoint[extra[i]]) labels[k++] = label;
        }
    }
    const std::size_t labelCount = mesh.labelNames.size();
    std::vector<double> quadratic(labelCount + 1, 0.0), squares(labelCount + 1, 0.0);
    const std::size_t all = labelCount;  // the set of every free point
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
    for (std::int32_t j = 0; j < n; ++j) {
        const double vj = 1 / system.rowScale[j];
        const int first = matrix.outerIndexPtr()[j], last = matrix.outerIndexPtr()[j + 1];
        largestDiagonal = std::max(largestDiagonal, matrix.valuePtr()[first]);
        for (std::int32_t k = start[j]; k < start[j + 1]; ++k) squares[labels[k]] += vj * vj;
        squares[all] += vj * vj;
        if (field) {
            const double held = vj * system.constantLoad[j];
            quadratic[all] += held;
            for (std::int32_t k = start[j]; k < start[j + 1]; ++k) quadratic[labels[k]] += held;
            for (int e = first + 1; e < last; ++e) {
                const int i = matrix.innerIndexPtr()[e];
                const double term = matrix.valuePtr()[e] * vj / system.rowScale[i];
                for (std::int32_t k = start[j]; k < start[j + 1]; ++k)
                    if (!hasLabel(i, labels[k])) quadratic[labels[k]] -= term;
                for (std::int32_t k = start[i]; k < start[i + 1]; ++k)
                    if (!hasLabel(j, labels[k])) quadratic[labels[k]] -= term;
            }
            continue;
        }
        for (int e = first; e < last; ++e) {
            const int i = matrix.innerIndexPtr()[e];
            const double term = matrix.valuePtr()[e] * vj / system.rowScale[i] * (i == j ? 1 : 2);
            quadratic[all] += term;
            for (std::int32_t a = start[j]; a < start[j + 1]; ++a)
                for (std::int32_t b = start[i]; b < start[i + 1]; ++b)
                    if (labels[a] == labels[b]) quadratic[labels[a]] += term;
        }
    }
    double bound = 1;
    for (std::size_t set = 0; set <= labelCount; ++set) {
        if (squares[set] == 0) continue;
        const double rayleigh = quadratic[set] / squares[set];
        bound = std::max(bound, rayleigh > 0 ? largestDiagonal / rayleigh
                                             : std::numeric_limits<double>::infinity());
    }
    return bound;
}

std::optional<std::string> CheckAnswerCondition(LinearSystem& system) {
    // The answer itself bounds the inverse's norm from below.
    const double loadNorm = system.load.cwiseProduct(system.relative).stableNorm();
    if (loadNorm > 0)
        system.conditionBound =
            std::max(system.conditionBound,
                     system.largestDiagonal *
                         system.solution.cwiseQuotient(system.relative).stableNorm() / loadNorm);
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
