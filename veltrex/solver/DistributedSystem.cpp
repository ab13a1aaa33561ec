#include "veltrex/solver/DistributedSystem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace veltrex::solver {

namespace sf = veltrex::solverfile;

double GlobalNorm(const double* values, std::int64_t count, MPI_Comm comm) {
    double largest = 0;
    for (std::int64_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(values[i]));
    if (!std::isfinite(largest)) largest = std::numeric_limits<double>::infinity();
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_DOUBLE, MPI_MAX, comm);
    if (largest == 0 || !std::isfinite(largest)) return largest;
    double sum = 0;
    for (std::int64_t i = 0; i < count; ++i) sum += (values[i] / largest) * (values[i] / largest);
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, comm);
    return largest * std::sqrt(sum);
}

DistributedSystem::DistributedSystem(MPI_Comm comm, std::string path)
    : comm_(comm), path_(std::move(path)) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
}

DistributedSystem::~DistributedSystem() {
    if (map_) ::munmap(map_, mapSize_);
}

std::string DistributedSystem::Open() {
    std::int64_t header[5] = {0, 0, 0, 0, 0};  // rows, entries, max iterations, scale, ok
    double tolerance = 0;
    std::string error;
    if (rank_ == 0) {
        error = MapFile();
        if (error.empty()) {
            header[0] = Header().rows;
            header[1] = Header().entries;
            header[2] = Header().maxIterations;
            header[3] = Header().scaleGiven == 1;
            header[4] = 1;
            tolerance = Header().tolerance;
        }
    }
    MPI_Bcast(header, 5, MPI_INT64_T, 0, comm_);
    MPI_Bcast(&tolerance, 1, MPI_DOUBLE, 0, comm_);
    if (!header[4]) return error.empty() ? "the system file could not be read" : error;
    rows_ = header[0];
    entries_ = header[1];
    maxIterations_ = static_cast<int>(std::min<std::int64_t>(header[2], 1'000'000));
    scaleGiven_ = header[3] != 0;
    tolerance_ = tolerance;
    lo_ = FirstOf(rank_);
    hi_ = FirstOf(rank_ + 1);
    const char* scatter = std::getenv("VELTREX_SCATTER");
    const bool messages = scatter && std::string(scatter) == "messages";
    int direct = rank_ == 0;
    if (rank_ != 0 && !messages && MapFile().empty() && Header().rows == rows_ &&
        Header().entries == entries_)
        direct = 1;
    if (!direct && map_) {
        ::munmap(map_, mapSize_);
        map_ = nullptr;
    }
    rows_ = header[0];
    entries_ = header[1];
    direct_ = direct != 0;
    directRanks_.assign(rank_ == 0 ? size_ : 0, 0);
    MPI_Gather(&direct, 1, MPI_INT, directRanks_.data(), 1, MPI_INT, 0, comm_);
    return {};
}

DistributedSystem::MappedMatrix DistributedSystem::Matrix() const {
    const auto layout = Layout();
    const char* base = static_cast<const char*>(map_);
    return {reinterpret_cast<const std::int64_t*>(base + layout.rowStarts),
            reinterpret_cast<const std::int32_t*>(base + layout.columns), Array(layout.values)};
}

std::string DistributedSystem::MapFile() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open the system file " + path_ + ": " + std::strerror(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(sf::SystemHeader))) {
        ::close(fd);
        return "the system file " + path_ + " is too short";
    }
    mapSize_ = static_cast<std::size_t>(info.st_size);
    map_ = ::mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        return std::string("cannot map the system file: ") + std::strerror(errno);
    }
    const sf::SystemHeader& header = Header();
    if (!sf::HasMagic(header)) return "the system file " + path_ + " is not a linear system";
    const sf::Layout layout = sf::LayoutFor(header.rows, header.entries);
    if (layout.size < 0 || static_cast<std::uint64_t>(layout.size) > mapSize_)
        return "the system file " + path_ + " is shorter than its header says";
    if (header.rows < 1 || header.rows >= std::numeric_limits<int>::max())
        return "the system has " + std::to_string(header.rows) +
               " rows; this solver takes 1 to 2^31 - 2";
    if (!(header.tolerance > 0 && header.tolerance < 1) || header.maxIterations < 1)
        return "the system file asks for a tolerance or iterations out of range";
    rows_ = header.rows;
    entries_ = header.entries;
    return {};
}

double DistributedSystem::UnitScaleOf(std::int64_t row, double diagonal) const {
    if (scaleGiven_) return Array(Layout().scale)[row];
    // The package's unit-diagonal form: a power of two a row that takes the
    // diagonal into [1, 4).
    int exponent = 0;
    std::frexp(diagonal, &exponent);  // diagonal in [2^(e-1), 2^e)
    const int power = exponent - 1;   // diagonal / 2^power in [1, 2)
    return std::ldexp(1.0, -(power - (power & 1 ? 1 : 0)) / 2);
}

// The whole matrix must be well formed before any rank uses it, and rank 0
// finds the scale and the unit-diagonal norm on the way.
std::string DistributedSystem::CheckMatrix() {
    const auto [starts, columns, values] = Matrix();
    if (starts[0] != 0 || starts[rows_] != entries_)
        return "the system file's row starts do not match its entries";
    std::vector<double> diagonal(rows_, 0.0);
    double largest = 0;
    for (std::int64_t i = 0; i < rows_; ++i) {
        if (starts[i + 1] < starts[i] || starts[i + 1] > entries_)
            return "row " + std::to_string(i) + " of the system file has a bad start";
        for (std::int64_t p = starts[i]; p < starts[i + 1]; ++p) {
            if (columns[p] < 0 || columns[p] >= rows_ ||
                (p > starts[i] && columns[p] <= columns[p - 1]))
                return "row " + std::to_string(i) + " has columns out of range or order";
            if (!std::isfinite(values[p]))
                return "row " + std::to_string(i) + " has an entry that is not finite";
            if (columns[p] == i) {
                if (!(values[p] > 0))
                    return "the matrix is not positive definite (row " + std::to_string(i) +
                           " has a diagonal of " + std::to_string(values[p]) + ")";
                diagonal[i] = values[p];
            }
        }
        if (diagonal[i] == 0) return "row " + std::to_string(i) + " has no diagonal entry";
        largest = std::max(largest, diagonal[i]);
    }
    for (int r = 0; r < size_; ++r)
        if (starts[FirstOf(r + 1)] - starts[FirstOf(r)] > std::numeric_limits<int>::max())
            return "a rank would hold more than 2^31 - 1 entries; run with more ranks";
    std::vector<double> scale(rows_);
    for (std::int64_t i = 0; i < rows_; ++i) {
        scale[i] = UnitScaleOf(i, diagonal[i]);
        if (!(scale[i] > 0 && std::isfinite(scale[i])))
            return "the unit scale of row " + std::to_string(i) + " is not a positive number";
    }
    std::frexp(largest, &matrixExponent_);
    unitNorm_ = 0;
    for (std::int64_t i = 0; i < rows_; ++i) {
        double sum = 0;
        for (std::int64_t p = starts[i]; p < starts[i + 1]; ++p)
            sum += std::abs(values[p]) * scale[i] * scale[columns[p]];
        unitNorm_ = std::max(unitNorm_, sum);
    }
    unitNorm_ = std::ldexp(unitNorm_, -matrixExponent_);
    return {};
}

void DistributedSystem::ReadRows(std::int64_t lo, std::int64_t hi, Rows& rows,
                                 std::vector<double>& scale) const {
    const auto [starts, columns, values] = Matrix();
    const std::int64_t first = starts[lo], count = starts[hi] - first;
    rows.sizes.resize(hi - lo);
    rows.columns.resize(count);
    rows.values.resize(count);
    scale.resize(hi - lo);
    for (std::int64_t i = lo; i < hi; ++i) {
        rows.sizes[i - lo] = static_cast<int>(starts[i + 1] - starts[i]);
        for (std::int64_t p = starts[i]; p < starts[i + 1]; ++p) {
            rows.columns[p - first] = columns[p];
            rows.values[p - first] = std::ldexp(values[p], -matrixExponent_);
            if (columns[p] == i) scale[i - lo] = UnitScaleOf(i, values[p]);
        }
    }
}

void DistributedSystem::KeepDiagonal(const Rows& rows) {
    diagonal_.assign(hi_ - lo_, 0.0);
    std::size_t p = 0;
    for (std::int64_t i = 0; i < hi_ - lo_; ++i)
        for (int k = 0; k < rows.sizes[i]; ++k, ++p)
            if (rows.columns[p] == lo_ + i) diagonal_[i] = rows.values[p];
}

// Rank 0 sends every rank its rows scaled by the power of two of the largest
// diagonal entry: exactly, and so that coefficients up to the largest
// doubles give no overflow in the hierarchy. (Scaling by the diagonal
// itself bends the constant vector that multigrid's interpolation is built
// to keep: it took CG from 22 to 40 iterations on a structured plate.)
std::string DistributedSystem::Scatter(Rows& rows) {
    std::string error;
    if (rank_ == 0) error = CheckMatrix();
    int ok = error.empty();
    MPI_Bcast(&ok, 1, MPI_INT, 0, comm_);
    if (!ok) return error;
    MPI_Bcast(&matrixExponent_, 1, MPI_INT, 0, comm_);
    MPI_Bcast(&unitNorm_, 1, MPI_DOUBLE, 0, comm_);
    const std::int64_t mine = hi_ - lo_;
    if (direct_) ReadRows(lo_, hi_, rows, unitScale_);
    if (rank_ == 0) {
        for (int r = size_ - 1; r >= 1; --r) {
            if (directRanks_[r]) continue;
            Rows part;
            std::vector<double> scale;
            ReadRows(FirstOf(r), FirstOf(r + 1), part, scale);
            const int n = static_cast<int>(part.sizes.size()),
                      c = static_cast<int>(part.columns.size());
            MPI_Send(&c, 1, MPI_INT, r, 1, comm_);
            MPI_Send(part.sizes.data(), n, MPI_INT, r, 2, comm_);
            MPI_Send(part.columns.data(), c, MPI_INT, r, 3, comm_);
            MPI_Send(part.values.data(), c, MPI_DOUBLE, r, 4, comm_);
            MPI_Send(scale.data(), n, MPI_DOUBLE, r, 5, comm_);
        }
    } else if (!direct_) {
        int count = 0;
        MPI_Recv(&count, 1, MPI_INT, 0, 1, comm_, MPI_STATUS_IGNORE);
        rows.sizes.resize(mine);
        rows.columns.resize(count);
        rows.values.resize(count);
        unitScale_.resize(mine);
        const int n = static_cast<int>(mine);
        MPI_Recv(rows.sizes.data(), n, MPI_INT, 0, 2, comm_, MPI_STATUS_IGNORE);
        MPI_Recv(rows.columns.data(), count, MPI_INT, 0, 3, comm_, MPI_STATUS_IGNORE);
        MPI_Recv(rows.values.data(), count, MPI_DOUBLE, 0, 4, comm_, MPI_STATUS_IGNORE);
        MPI_Recv(unitScale_.data(), n, MPI_DOUBLE, 0, 5, comm_, MPI_STATUS_IGNORE);
    }
    KeepDiagonal(rows);
    return {};
}

double DistributedSystem::LargestLoad() {
    double largest = 0;
    if (rank_ == 0) {
        const double* load = Array(Layout().load);
        for (std::int64_t i = 0; i < rows_; ++i) largest = std::max(largest, std::abs(load[i]));
        if (!std::isfinite(largest)) largest = std::numeric_limits<double>::infinity();
    }
    MPI_Bcast(&largest, 1, MPI_DOUBLE, 0, comm_);
    return largest;
}

void DistributedSystem::ZeroSolution() {
    if (rank_ == 0) std::fill_n(Array(Layout().solution), rows_, 0.0);
}

void DistributedSystem::ScatterVectors(int loadExponent, std::vector<double>& load,
                                       std::vector<double>& guess) {
    auto scaleInto = [&](std::int64_t lo, std::int64_t hi, double* bs, double* ys) {
        const auto layout = Layout();
        const double* b = Array(layout.load);
        const double* x = Array(layout.solution);
        for (std::int64_t i = lo; i < hi; ++i) {
            bs[i - lo] = std::ldexp(b[i], -loadExponent);
            const double y = std::ldexp(x[i], matrixExponent_ - loadExponent);
            ys[i - lo] = std::isfinite(y) ? y : 0.0;  // no guess is better than a wrong one
        }
    };
    load.resize(hi_ - lo_);
    guess.resize(hi_ - lo_);
    if (direct_) scaleInto(lo_, hi_, load.data(), guess.data());
    if (rank_ == 0) {
        for (int r = 1; r < size_; ++r) {
            if (directRanks_[r]) continue;
            const std::int64_t lo = FirstOf(r), hi = FirstOf(r + 1);
            std::vector<double> bs(hi - lo), ys(hi - lo);
            scaleInto(lo, hi, bs.data(), ys.data());
            const int n = static_cast<int>(hi - lo);
            MPI_Send(bs.data(), n, MPI_DOUBLE, r, 6, comm_);
            MPI_Send(ys.data(), n, MPI_DOUBLE, r, 7, comm_);
        }
    } else if (!direct_) {
        const int n = static_cast<int>(hi_ - lo_);
        MPI_Recv(load.data(), n, MPI_DOUBLE, 0, 6, comm_, MPI_STATUS_IGNORE);
        MPI_Recv(guess.data(), n, MPI_DOUBLE, 0, 7, comm_, MPI_STATUS_IGNORE);
    }
}

std::string DistributedSystem::GatherSolution(int loadExponent, const std::vector<double>& scaled) {
    int tooLarge = 0;
    auto unscaleInto = [&](std::int64_t lo, const double* part, std::int64_t count) {
        double* x = Array(Layout().solution) + lo;
        for (std::int64_t i = 0; i < count; ++i) {
            x[i] = std::ldexp(part[i], loadExponent - matrixExponent_);
            if (!std::isfinite(x[i])) tooLarge = 1;
        }
    };
    if (direct_) unscaleInto(lo_, scaled.data(), hi_ - lo_);
    if (rank_ == 0) {
        for (int r = 1; r < size_; ++r) {
            if (directRanks_[r]) continue;
            const std::int64_t lo = FirstOf(r), hi = FirstOf(r + 1);
            std::vector<double> part(hi - lo);
            MPI_Recv(part.data(), static_cast<int>(hi - lo), MPI_DOUBLE, r, 8, comm_,
                     MPI_STATUS_IGNORE);
            unscaleInto(lo, part.data(), hi - lo);
        }
    } else if (!direct_) {
        MPI_Send(scaled.data(), static_cast<int>(scaled.size()), MPI_DOUBLE, 0, 8, comm_);
    }
    MPI_Allreduce(MPI_IN_PLACE, &tooLarge, 1, MPI_INT, MPI_MAX, comm_);
    return tooLarge ? "the solution is too large for a double" : "";
}

}  // namespace veltrex::solver
