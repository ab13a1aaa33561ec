#pragma once
// The linear system of the system file (SystemFile.h) spread over the ranks:
// each rank holds a contiguous band of rows of the whole matrix, made from
// the file's lower triangle and scaled by one power of two. Ranks on rank 0's machine read
// and write their parts of the file themselves, at the same time; ranks on
// other machines get them by messages (VELTREX_SCATTER=messages sends every
// part so, as to other machines).

#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "veltrex/solver/SystemFile.h"

namespace veltrex::solver {

// Scaled two-norm over all ranks, safe from overflow.
double GlobalNorm(const double* values, std::int64_t count, MPI_Comm comm);

class DistributedSystem {
  public:
    DistributedSystem(MPI_Comm comm, std::string path);
    ~DistributedSystem();
    DistributedSystem(const DistributedSystem&) = delete;
    DistributedSystem& operator=(const DistributedSystem&) = delete;

    // Collective: rank 0 opens and checks the file's header; every rank
    // learns the sizes and maps the file where it can.
    std::string Open();

    // This rank's rows, as hypre's IJ interface takes them.
    struct Rows {
        std::vector<int> sizes;
        std::vector<int> columns;
        std::vector<double> values;
    };
    // Collective: the matrix is checked (sorted rows, in range, finite
    // entries, a positive diagonal) and every rank gets its rows scaled by
    // 2^-MatrixExponent(). The reason on the rank that found it when the
    // matrix is refused.
    std::string Scatter(Rows& rows);

    // Collective: the largest magnitude of the load, infinite when one is
    // not finite.
    double LargestLoad();
    // Collective: this rank's load and first guess, scaled by 2^-loadExponent
    // into the scaled system's terms.
    void ScatterVectors(int loadExponent, std::vector<double>& load, std::vector<double>& guess);
    // Collective: every rank's part of the solution into the file,
    // unscaled; the reason when it does not fit in a double.
    std::string GatherSolution(int loadExponent, const std::vector<double>& scaled);
    // Rank 0: an answer of zeros.
    void ZeroSolution();

    int Rank() const { return rank_; }
    int Size() const { return size_; }
    MPI_Comm Comm() const { return comm_; }
    std::int64_t First() const { return lo_; }
    std::int64_t End() const { return hi_; }
    double Tolerance() const { return tolerance_; }
    int MaxIterations() const { return maxIterations_; }
    int MatrixExponent() const { return matrixExponent_; }
    // This rank's diagonal of the scaled matrix and its part of the unit
    // scale D; the largest row sum of D A D for the scaled matrix.
    const std::vector<double>& Diagonal() const { return diagonal_; }
    const std::vector<double>& UnitScale() const { return unitScale_; }
    double UnitMatrixNorm() const { return unitNorm_; }

  private:
    std::int64_t FirstOf(int rank) const { return rows_ * rank / size_; }
    const solverfile::SystemHeader& Header() const {
        return *static_cast<const solverfile::SystemHeader*>(map_);
    }
    solverfile::Layout Layout() const { return solverfile::LayoutFor(rows_, entries_); }
    double* Array(std::int64_t offset) const {
        return reinterpret_cast<double*>(static_cast<char*>(map_) + offset);
    }
    struct MappedMatrix {
        const std::int64_t* starts;
        const std::int32_t* columns;
        const double* values;
    };
    MappedMatrix Matrix() const;
    std::string MapFile();
    std::string CheckColumns(std::int64_t lo, std::int64_t hi, double& largestDiagonal) const;
    // D_i of row i of the file: given, or the power of two of the package's
    // unit diagonal.
    double UnitScaleOf(std::int64_t row, double diagonal) const;
    std::string ReadRows(std::int64_t lo, std::int64_t hi, Rows& rows, std::vector<double>& scale,
                         double& unitNorm) const;
    void KeepDiagonal(const Rows& rows);

    MPI_Comm comm_;
    std::string path_;
    int rank_ = 0, size_ = 1;
    void* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::int64_t rows_ = 0, entries_ = 0, lo_ = 0, hi_ = 0;
    int maxIterations_ = 500;
    double tolerance_ = 1e-12;
    bool scaleGiven_ = false;
    bool direct_ = false;           // this rank maps the file itself
    std::vector<int> directRanks_;  // rank 0: which ranks do
    int matrixExponent_ = 0;        // the matrix is scaled by 2^-matrixExponent_
    double unitNorm_ = 0;
    std::vector<double> diagonal_, unitScale_;
};

}  // namespace veltrex::solver
