/*
 * Scales values by powers of two, which is exact unless the result overflows or becomes subnormal,
 * and builds the list of terms.
 */
#include "veltrex/terms/Terms.h"

namespace veltrex {

double TermUnits::Coefficient(double value) const { return std::ldexp(value, -matrixExponent); }
double TermUnits::Source(double value) const { return std::ldexp(value, sourceExponent); }
double TermUnits::Temperature(double value) const { return std::ldexp(value, -loadExponent); }

// Rounding depends on the order of summing, so reordering these lines can change a result's last
// bits.
std::vector<std::unique_ptr<HeatTerm>> MakeTerms(const HeatProblem& problem) {
    std::vector<std::unique_ptr<HeatTerm>> terms;
    terms.push_back(MakeBlockConductivity(problem));
    terms.push_back(MakeBlockSource(problem));
    terms.push_back(MakeFixedTemperature(problem));
    terms.push_back(MakeEdgeFlux(problem));
    terms.push_back(MakeEdgeConvection(problem));
    terms.push_back(MakeVertexSource(problem));
    return terms;
}

}  // namespace veltrex
