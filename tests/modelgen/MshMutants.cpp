/*
 * Makes one damaged copy of a mesh file, with the seed deciding both the kind of damage and its
 * place. All choices are drawn in turn from a single generator state, so the same input and seed
 * give the same result, and adding or moving a draw changes what existing seeds produce. Damage
 * starts after the format header when its end marker is found, and a short description goes to the
 * caller if one is wanted.
 */
#include "tests/modelgen/MshMutants.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace modelcheck {

namespace {

// Advances the caller's state by a fixed step and returns a scrambled copy of it, so successive
// calls give different values.
std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Where the header ends: mutants keep "$MeshFormat" and the version, so that
// they reach gmsh's reader rather than modelgen's own first check.
std::size_t BodyStart(const std::string& msh) {
    const std::size_t end = msh.find("$EndMeshFormat");
    // The marker has 14 characters; the fifteenth skipped is its line end.
    return end == std::string::npos ? 0 : end + 15;
}

// Starts and ends of the decimal numbers after `from`.
std::vector<std::pair<std::size_t, std::size_t>> Numbers(const std::string& msh, std::size_t from) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t k = from;
    while (k < msh.size()) {
        // A number must follow a blank or a line end, so the digits in a name such as a12 are
        // passed over. The token then runs to the next blank or line end, which keeps 1e-3 whole.
        const bool starts = (std::isdigit(static_cast<unsigned char>(msh[k])) || msh[k] == '-') &&
                            (k == 0 || msh[k - 1] == ' ' || msh[k - 1] == '\n');
        if (!starts) {
            ++k;
            continue;
        }
        std::size_t end = k + 1;
        while (end < msh.size() && msh[end] != ' ' && msh[end] != '\n') ++end;
        found.push_back({k, end});
        k = end;
    }
    return found;
}

}  // namespace

std::string MutateMsh(const std::string& msh, std::uint64_t seed, std::string* what) {
    std::uint64_t state = seed * 7919 + 17;
    const std::size_t body = BodyStart(msh);
    std::string out = msh;
    // The draws below take remainders by the body's size, in one case less 8, so more than 8 bytes
    // must remain. A shorter input comes back unchanged and without a description.
    if (out.size() <= body + 8) return out;
    const bool binary = msh.find("4.1 1 8") != std::string::npos;
    auto note = [&](const std::string& text) {
        if (what) *what = text;
    };
    // Kinds 0 and 1 change a number in text or a word in binary, 2 flips bits, 3 drops a line, 4
    // doubles one and 5 cuts the end off.
    const int kind = static_cast<int>(SplitMix(state) % 6);
    if (kind <= 1 && !binary) {
        const auto numbers = Numbers(msh, body);
        if (numbers.empty()) return out;
        const auto [start, end] = numbers[SplitMix(state) % numbers.size()];
        static const char* const kValues[] = {"-3",    "0",  "-1", "2147483648",
                                              "1e300", "99", "1",  "18446744073709551615",
                                              "nan",   "inf"};
        std::string value = kValues[SplitMix(state) % (sizeof kValues / sizeof *kValues)];
        if (kind == 1) {
            // Kind 1 adds one to the integer part instead, for near misses such as an index just
            // past its range: "7" becomes "8" and "0.5" becomes "1".
            value = std::to_string(std::strtoll(msh.c_str() + start, nullptr, 10) + 1);
        }
        note("number at byte " + std::to_string(start) + " \"" + msh.substr(start, end - start) +
             "\" -> \"" + value + "\"");
        out = msh.substr(0, start) + value + msh.substr(end);
    } else if (kind <= 1) {
        // A 64-bit word of the binary part, zeroed or set to a large count.
        const std::size_t at = body + SplitMix(state) % (msh.size() - body - 8);
        const std::uint64_t value = SplitMix(state) % 2 == 0 ? 0 : (1ull << 40) + 3;
        // The place is any byte offset, not a multiple of 8, so the word may straddle two fields;
        // memcpy needs no alignment. The draw above keeps all 8 bytes inside the file.
        std::memcpy(out.data() + at, &value, sizeof value);
        note("word at byte " + std::to_string(at) + " -> " + std::to_string(value));
    } else if (kind == 2) {
        const int flips = 1 + static_cast<int>(SplitMix(state) % 4);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = body + SplitMix(state) % (msh.size() - body);
            out[at] = static_cast<char>(out[at] ^ (1 << (SplitMix(state) % 8)));
        }
        note(std::to_string(flips) + " bits flipped");
    } else if (kind == 3 || kind == 4) {
        // A line dropped or given twice.
        std::vector<std::size_t> starts;
        for (std::size_t k = body; k < msh.size(); ++k) {
            if (msh[k - 1] == '\n') starts.push_back(k);
        }
        if (starts.empty()) return out;
        const std::size_t pick = SplitMix(state) % starts.size();
        const std::size_t start = starts[pick];
        // A line runs up to the next line's start and so includes its own line end; the last one
        // runs to the end of the file.
        const std::size_t end = pick + 1 < starts.size() ? starts[pick + 1] : msh.size();
        const std::string line = msh.substr(start, end - start);
        out = kind == 3 ? msh.substr(0, start) + msh.substr(end)
                        : msh.substr(0, end) + line + msh.substr(end);
        note(std::string(kind == 3 ? "line dropped" : "line doubled") + " at byte " +
             std::to_string(start));
    } else {
        const std::size_t at = body + SplitMix(state) % (msh.size() - body);
        // Everything from here on is lost. A draw of 0 leaves only what precedes the body.
        out.resize(at);
        note("cut at byte " + std::to_string(at));
    }
    return out;
}

}  // namespace modelcheck
