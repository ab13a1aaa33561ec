/*
 * Hands a symmetric linear system stored in a memory-mapped file to the ranks of an MPI job, and
 * writes their solution back into the same file. Each rank owns one contiguous band of rows, and
 * either maps the file itself or exchanges its band with rank 0 by messages. Open comes first;
 * Scatter then checks and distributes the matrix and sets the power-of-two exponent that
 * ScatterVectors and GatherSolution use to scale vectors in and out. Open, Scatter, the vector
 * transfers and the norms contain collective calls, so all ranks must enter them in the same
 * order.
 */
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

// The Euclidean norm of a vector spread over the ranks, in two passes so that squaring cannot
// overflow. For 3e200 and 4e200 the largest is 4e200, the scaled squares add up to 0.5625 + 1, and
// the result is 4e200 * 1.25 = 5e200.
double GlobalNorm(const double* values, std::int64_t count, MPI_Comm comm) {
    double largest = 0;
    for (std::int64_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(values[i]));
    if (!std::isfinite(largest)) largest = std::numeric_limits<double>::infinity();
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_DOUBLE, MPI_MAX, comm);
    // The largest value is already reduced here, so all ranks take this return together and none
    // is left waiting in the second reduction. It also avoids dividing by zero or infinity.
    if (largest == 0 || !std::isfinite(largest)) return largest;
    double sum = 0;
    for (std::int64_t i = 0; i < count; ++i) sum += (values[i] / largest) * (values[i] / largest);
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, comm);
    return largest * std::sqrt(sum);
}

// Only learns its place among the ranks; the file is not touched until Open.
DistributedSystem::DistributedSystem(MPI_Comm comm, std::string path)
    : comm_(comm), path_(std::move(path)) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
}

DistributedSystem::~DistributedSystem() {
    if (map_) ::munmap(map_, mapSize_);
}

// Rank 0 maps and checks the file first and broadcasts the sizes and settings. The other ranks
// then try to map it too, and rank 0 gathers who succeeded. A failure to map on another rank is no
// error: that rank falls back to messages.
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
    // The ok flag was broadcast, so every rank leaves here before the gather below. Only rank 0
    // knows the exact reason; the others give the general one.
    if (!header[4]) return error.empty() ? "the system file could not be read" : error;
    rows_ = header[0];
    entries_ = header[1];
    // Capped while still 64 bits wide, so a huge count in the file cannot wrap when narrowed to
    // int.
    maxIterations_ = static_cast<int>(std::min<std::int64_t>(header[2], 1'000'000));
    scaleGiven_ = header[3] != 0;
    tolerance_ = tolerance;
    lo_ = FirstOf(rank_);
    hi_ = FirstOf(rank_ + 1);
    // Setting this variable to "messages" keeps every rank but 0 from mapping the file, which
    // forces the path through MPI even on one machine.
    const char* scatter = std::getenv("VELTREX_SCATTER");
    const bool messages = scatter && std::string(scatter) == "messages";
    int direct = rank_ == 0;
    // A rank may open a different file under the same path, so its header must agree with rank 0's
    // on rows and entries before it is used directly.
    if (rank_ != 0 && !messages && MapFile().empty() && Header().rows == rows_ &&
        Header().entries == entries_)
        direct = 1;
    // MapFile can fail a header check after the mapping is made, or the sizes may disagree; either
    // way the mapping is dropped here.
    if (!direct && map_) {
        ::munmap(map_, mapSize_);
        map_ = nullptr;
    }
    // MapFile overwrites both members with what this rank's own file says, so rank 0's values are
    // put back.
    rows_ = header[0];
    entries_ = header[1];
    direct_ = direct != 0;
    // Only rank 0 keeps the table, as it alone serves the ranks without a mapping. The receive
    // buffer of a gather counts only at the root, so it may be empty elsewhere.
    directRanks_.assign(rank_ == 0 ? size_ : 0, 0);
    MPI_Gather(&direct, 1, MPI_INT, directRanks_.data(), 1, MPI_INT, 0, comm_);
    return {};
}

// Pointers into the mapping, not copies: they hold only on a rank that has the file mapped, and
// only as long as it stays mapped.
DistributedSystem::MappedMatrix DistributedSystem::Matrix() const {
    const auto layout = Layout();
    const char* base = static_cast<const char*>(map_);
    return {reinterpret_cast<const std::int64_t*>(base + layout.columnStarts),
            reinterpret_cast<const std::int32_t*>(base + layout.rows), Array(layout.values)};
}

// Maps the whole file and checks its header; an empty string means success. The size is compared
// with the header's before the header is read, and with the full layout before any array is.
std::string DistributedSystem::MapFile() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open the system file " + path_ + ": " + std::strerror(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(sf::SystemHeader))) {
        ::close(fd);
        return "the system file " + path_ + " is too short";
    }
    mapSize_ = static_cast<std::size_t>(info.st_size);
    // Shared and writable, because the solution is written through the mapping into the file. The
    // mapping outlives the descriptor, which can be closed at once.
    map_ = ::mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map_ == MAP_FAILED) {
        // The destructor unmaps whatever is not null, and MAP_FAILED is not null.
        map_ = nullptr;
        return std::string("cannot map the system file: ") + std::strerror(errno);
    }
    const sf::SystemHeader& header = Header();
    if (!sf::HasMagic(header)) return "the system file " + path_ + " is not a linear system";
    const sf::Layout layout = sf::LayoutFor(header.rows, header.entries);
    if (layout.size < 0 || static_cast<std::uint64_t>(layout.size) > mapSize_)
        return "the system file " + path_ + " is shorter than its header says";
    // Row and column numbers are handed to MPI and kept in the bands as int, so the row count must
    // fit one.
    if (header.rows < 1 || header.rows >= std::numeric_limits<int>::max())
        return "the system has " + std::to_string(header.rows) +
               " rows; this solver takes 1 to 2^31 - 2";
    // Written as a negated range so that a NaN tolerance is refused too.
    if (!(header.tolerance > 0 && header.tolerance < 1) || header.maxIterations < 1)
        return "the system file asks for a tolerance or iterations out of range";
    rows_ = header.rows;
    entries_ = header.entries;
    return {};
}

// The scale s for which s * s * diagonal is the unit-diagonal form, taken from the file when it
// gives one. Otherwise, for a diagonal of 12, frexp gives exponent 4 and power 3; made even that
// is 2, so s = 0.5 and the scaled diagonal is 3.
double DistributedSystem::UnitScaleOf(std::int64_t row, double diagonal) const {
    if (scaleGiven_) return Array(Layout().scale)[row];
    // The package's unit-diagonal form: a power of two a row that takes the
    // diagonal into [1, 4).
    int exponent = 0;
    std::frexp(diagonal, &exponent);  // diagonal in [2^(e-1), 2^e)
    const int power = exponent - 1;   // diagonal / 2^power in [1, 2)
    // An odd power is lowered by one so that halving it is exact, for negative powers too: a
    // diagonal of 0.2 has power -3, which becomes -4, giving a scale of 4 and 3.2 on the diagonal.
    return std::ldexp(1.0, -(power - (power & 1 ? 1 : 0)) / 2);
}

// Columns [lo, hi) of the lower triangle must be well formed before any rank
// reads them: starts in order, the diagonal first and positive, rows after
// it in order and in range, finite entries. Gives the largest diagonal.
std::string DistributedSystem::CheckColumns(std::int64_t lo, std::int64_t hi,
                                            double& largestDiagonal) const {
    const auto [starts, rows, values] = Matrix();
    if (lo == 0 && starts[0] != 0) return "the system file's column starts do not begin at 0";
    if (hi == rows_ && starts[rows_] != entries_)
        return "the system file's column starts do not match its entries";
    for (std::int64_t j = lo; j < hi; ++j) {
        // Tested before the column's entries are touched, since a bad start would index outside
        // the rows and values.
        if (starts[j + 1] < starts[j] || starts[j + 1] > entries_ || starts[j] < 0)
            return "column " + std::to_string(j) + " of the system file has a bad start";
        const std::int64_t first = starts[j], last = starts[j + 1];
        if (first == last || rows[first] != j)
            return "row " + std::to_string(j) + " has no diagonal entry";
        for (std::int64_t p = first; p < last; ++p) {
            // Strictly increasing rows after the diagonal rule out duplicates and entries of the
            // upper triangle at once.
            if (p > first && (rows[p] <= rows[p - 1] || rows[p] >= rows_))
                return "column " + std::to_string(j) + " has rows out of range or order";
            if (!std::isfinite(values[p]))
                return "row " + std::to_string(rows[p]) + " has an entry that is not finite";
        }
        if (!(values[first] > 0))
            return "the matrix is not positive definite (row " + std::to_string(j) +
                   " has a diagonal of " + std::to_string(values[first]) + ")";
        // Raised, never reset, so rank 0 can pass the same variable through the checks of several
        // bands.
        largestDiagonal = std::max(largestDiagonal, values[first]);
        const double scale = UnitScaleOf(j, values[first]);
        if (!(scale > 0 && std::isfinite(scale)))
            return "the unit scale of row " + std::to_string(j) + " is not a positive number";
    }
    return {};
}

// Rows [lo, hi) of the whole matrix from the lower triangle by columns: row i
// is, left of its diagonal, the entries of row i in the columns before it,
// and from its diagonal on, column i. A column k can reach into the band
// only when its last row does; the columns are read in increasing order,
// so every row comes out sorted. Gives the band's largest row sum of D A D
// (unscaled), or the reason the band cannot be held.
std::string DistributedSystem::ReadRows(std::int64_t lo, std::int64_t hi, Rows& out,
                                        std::vector<double>& scale, double& unitNorm) const {
    const auto [starts, rows, values] = Matrix();
    const std::int64_t band = hi - lo;
    // Serves three uses in turn: the count of each row one place up, then the offset where each
    // row starts, then the position for the row's next entry. For the tridiagonal 3 by 3 matrix
    // and the band of rows 1 and 2, the counts 3 and 2 become the offsets 0, 3, 5.
    std::vector<std::int64_t> next(band + 1, 0);
    auto belowInBand = [&](std::int64_t k) {
        // The first entry of column k below its diagonal in a row >= lo.
        const std::int32_t* begin = rows + starts[k] + 1;
        const std::int32_t* end = rows + starts[k + 1];
        if (begin >= end || end[-1] < lo) return end;
        return std::lower_bound(begin, end, static_cast<std::int32_t>(std::max(lo, k + 1)));
    };
    // Columns from hi on hold only rows from hi on, so they cannot add anything left of the
    // diagonal in this band.
    for (std::int64_t k = 0; k < hi; ++k)
        for (const std::int32_t* p = belowInBand(k); p < rows + starts[k + 1] && *p < hi; ++p)
            ++next[*p - lo + 1];
    // By symmetry, column i of the lower triangle is row i from its diagonal on, so its length is
    // added whole.
    for (std::int64_t i = 0; i < band; ++i) next[i + 1] += starts[lo + i + 1] - starts[lo + i];
    for (std::int64_t i = 0; i < band; ++i) next[i + 1] += next[i];
    if (next[band] > std::numeric_limits<int>::max())
        return "a rank would hold more than 2^31 - 1 entries; run with more ranks";
    out.sizes.resize(band);
    out.columns.resize(next[band]);
    out.values.resize(next[band]);
    // Must come before the filling pass, which moves the offsets forward.
    for (std::int64_t i = 0; i < band; ++i) out.sizes[i] = static_cast<int>(next[i + 1] - next[i]);
    for (std::int64_t k = 0; k < hi; ++k)
        for (const std::int32_t* p = belowInBand(k); p < rows + starts[k + 1] && *p < hi; ++p) {
            const std::int64_t at = next[*p - lo]++;
            out.columns[at] = static_cast<int>(k);
            out.values[at] = values[p - rows];
        }
    scale.resize(band);
    unitNorm = 0;
    auto unitScale = [&](std::int64_t j) { return UnitScaleOf(j, values[starts[j]]); };
    for (std::int64_t i = 0; i < band; ++i) {
        const std::int64_t row = lo + i;
        // The pass over the columns has left this at the slot right after the entries left of the
        // diagonal, where the diagonal belongs.
        std::int64_t at = next[i];
        for (std::int64_t p = starts[row]; p < starts[row + 1]; ++p, ++at) {
            out.columns[at] = rows[p];
            out.values[at] = values[p];
        }
        scale[i] = unitScale(row);
        const std::int64_t first = at - out.sizes[i];
        double sum = 0;
        for (std::int64_t q = first; q < at; ++q) {
            // The sum uses the value as the file has it, so it must be taken before the next line
            // scales the entry. The column's scale may come from a diagonal outside the band.
            sum += std::abs(out.values[q]) * scale[i] * unitScale(out.columns[q]);
            out.values[q] = std::ldexp(out.values[q], -matrixExponent_);
        }
        unitNorm = std::max(unitNorm, sum);
    }
    return {};
}

// Keeps the band's diagonal as scaled by ReadRows. Columns are global numbers, so row i of the
// band has its diagonal at lo_ + i.
void DistributedSystem::KeepDiagonal(const Rows& rows) {
    diagonal_.assign(hi_ - lo_, 0.0);
    std::size_t p = 0;
    for (std::int64_t i = 0; i < hi_ - lo_; ++i)
        for (int k = 0; k < rows.sizes[i]; ++k, ++p)
            if (rows.columns[p] == lo_ + i) diagonal_[i] = rows.values[p];
}

// Every rank gets its rows scaled by the power of two of the largest
// diagonal entry: exactly, and so that coefficients up to the largest
// doubles give no overflow in the hierarchy. (Scaling by the diagonal
// itself bends the constant vector that multigrid's interpolation is built
// to keep: it took CG from 22 to 40 iterations on a structured plate.)
// Ranks that map the file check and read their own band; rank 0 does it for
// the others and sends them theirs.
std::string DistributedSystem::Scatter(Rows& rows) {
    std::string error;
    double largest = 0;
    if (direct_) error = CheckColumns(lo_, hi_, largest);
    // Rank 0 checks the bands of ranks that cannot, so between them the ranks cover every column.
    if (rank_ == 0)
        for (int r = 1; r < size_ && error.empty(); ++r)
            if (!directRanks_[r]) error = CheckColumns(FirstOf(r), FirstOf(r + 1), largest);
    int failed = !error.empty();
    // All ranks must agree before ReadRows, which reads columns from 0 on that other ranks have
    // checked.
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, comm_);
    if (failed) return error;
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_DOUBLE, MPI_MAX, comm_);
    // The largest diagonal was reduced first, so all ranks scale by the same power. A largest
    // diagonal of 12 gives exponent 4, and 12 / 16 = 0.75: scaled diagonals stay below 1.
    std::frexp(largest, &matrixExponent_);
    const std::int64_t mine = hi_ - lo_;
    double unitNorm = 0;
    if (direct_) error = ReadRows(lo_, hi_, rows, unitScale_, unitNorm);
    if (rank_ == 0) {
        for (int r = size_ - 1; r >= 1; --r) {
            if (directRanks_[r]) continue;
            Rows part;
            std::vector<double> scale;
            double partNorm = 0;
            if (error.empty()) error = ReadRows(FirstOf(r), FirstOf(r + 1), part, scale, partNorm);
            unitNorm = std::max(unitNorm, partNorm);
            const int n = static_cast<int>(FirstOf(r + 1) - FirstOf(r));
            // A count of -1 stands for "no rows follow". It is sent even after an error, because
            // the other rank is already waiting for a count and would block forever.
            const int c = error.empty() ? static_cast<int>(part.columns.size()) : -1;
            MPI_Send(&c, 1, MPI_INT, r, 1, comm_);
            if (c < 0) continue;
            MPI_Send(part.sizes.data(), n, MPI_INT, r, 2, comm_);
            MPI_Send(part.columns.data(), c, MPI_INT, r, 3, comm_);
            MPI_Send(part.values.data(), c, MPI_DOUBLE, r, 4, comm_);
            MPI_Send(scale.data(), n, MPI_DOUBLE, r, 5, comm_);
        }
    } else if (!direct_) {
        int count = 0;
        MPI_Recv(&count, 1, MPI_INT, 0, 1, comm_, MPI_STATUS_IGNORE);
        if (count >= 0) {
            rows.sizes.resize(mine);
            rows.columns.resize(count);
            rows.values.resize(count);
            unitScale_.resize(mine);
            const int n = static_cast<int>(mine);
            MPI_Recv(rows.sizes.data(), n, MPI_INT, 0, 2, comm_, MPI_STATUS_IGNORE);
            MPI_Recv(rows.columns.data(), count, MPI_INT, 0, 3, comm_, MPI_STATUS_IGNORE);
            MPI_Recv(rows.values.data(), count, MPI_DOUBLE, 0, 4, comm_, MPI_STATUS_IGNORE);
            MPI_Recv(unitScale_.data(), n, MPI_DOUBLE, 0, 5, comm_, MPI_STATUS_IGNORE);
        } else {
            error = "";  // rank 0 tells why
        }
    }
    // A rank that was sent -1 has no message of its own; its missing rows mark the failure.
    failed = !error.empty() || (rank_ != 0 && !direct_ && rows.sizes.size() != std::size_t(mine));
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, comm_);
    if (failed) return error;
    MPI_Allreduce(&unitNorm, &unitNorm_, 1, MPI_DOUBLE, MPI_MAX, comm_);
    // ReadRows summed the unscaled entries, so the norm is brought to the scaled matrix here.
    unitNorm_ = std::ldexp(unitNorm_, -matrixExponent_);
    KeepDiagonal(rows);
    return {};
}

// Rank 0 has the whole load in its mapping, so it searches alone and broadcasts the result.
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

// Clears the solution in the file itself, through rank 0's mapping; no communication is needed.
void DistributedSystem::ZeroSolution() {
    if (rank_ == 0) std::fill_n(Array(Layout().solution), rows_, 0.0);
}

// Scales load and guess to match the scaled matrix: if A x = b, then (A / 2^m) y = b / 2^l with y
// = x * 2^(m - l). For A = 12, x = 0.5, b = 6, m = 4 and l = 3 this is 0.75 * 1 = 0.75. The guess
// is whatever the file's solution array holds. Needs the exponent m that Scatter sets.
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

// Undoes the scaling of ScatterVectors, x = y * 2^(l - m), and stores the result in the file.
// Ranks with a mapping write their own bands; rank 0 receives and writes the rest.
std::string DistributedSystem::GatherSolution(int loadExponent, const std::vector<double>& scaled) {
    int tooLarge = 0;
    auto unscaleInto = [&](std::int64_t lo, const double* part, std::int64_t count) {
        double* x = Array(Layout().solution) + lo;
        for (std::int64_t i = 0; i < count; ++i) {
            x[i] = std::ldexp(part[i], loadExponent - matrixExponent_);
            // Undoing the scaling can overflow although the scaled value was finite. The flag is
            // reduced below, so every rank returns the same verdict.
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
        // The length must be that of this rank's band, which is what rank 0 expects to receive.
        MPI_Send(scaled.data(), static_cast<int>(scaled.size()), MPI_DOUBLE, 0, 8, comm_);
    }
    MPI_Allreduce(MPI_IN_PLACE, &tooLarge, 1, MPI_INT, MPI_MAX, comm_);
    return tooLarge ? "the solution is too large for a double" : "";
}

}  // namespace veltrex::solver
