#pragma once
// The terms of the heat problem, each made over the lists of a HeatProblem
// that it reads (the problem must outlive the term).

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/engine/HeatTerm.h"

namespace veltrex {

std::unique_ptr<HeatTerm> MakeBlockConductivity(const HeatProblem& problem);
std::unique_ptr<HeatTerm> MakeBlockSource(const HeatProblem& problem);
std::unique_ptr<HeatTerm> MakeFixedTemperature(const HeatProblem& problem);
std::unique_ptr<HeatTerm> MakeEdgeFlux(const HeatProblem& problem);
std::unique_ptr<HeatTerm> MakeEdgeConvection(const HeatProblem& problem);
std::unique_ptr<HeatTerm> MakeVertexSource(const HeatProblem& problem);

// Every term of the problem, in the order their entries are summed.
std::vector<std::unique_ptr<HeatTerm>> MakeTerms(const HeatProblem& problem);

inline double SegmentLength(const meshdump::MeshNode* nodes, const std::int32_t (&ends)[2]) {
    const meshdump::MeshNode& a = nodes[ends[0]];
    const meshdump::MeshNode& b = nodes[ends[1]];
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Throws std::invalid_argument unless every end is a point on a triangle.
inline void CheckEndsOnTriangles(const MeshPoints& points, const std::int32_t* ends, int count,
                                 const char* what) {
    for (int i = 0; i < count; ++i)
        if (ends[i] < 0 || ends[i] >= points.Count() || !points.OnTriangle(ends[i]))
            throw std::invalid_argument(std::string(what) + " refers to a node on no triangle");
}

// Nonzero and of full precision.
inline bool IsNormal(double value) { return std::isnormal(value); }

}  // namespace veltrex
