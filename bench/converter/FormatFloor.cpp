// The formatting floor of the converter benchmark: the same numbers of node,
// triangle and segment lines as a real mesh, in the converter's text layout,
// built from arrays in memory (no model file is read) with std::to_chars into
// one buffer and written with one fwrite. What Meshdump spends beyond this is
// its own reading and mesh building.
//
// Usage: format_floor NODES TRIANGLES SEGMENTS OUTPUT-FILE
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A fixed pseudo-random sequence, so that every run formats the same numbers.
struct SplitMix {
    std::uint64_t state = 0x243F6A8885A308D3ull;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

char* RightAligned(char* out, const char* text, std::size_t length, std::size_t width) {
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    std::memcpy(out, text, length);
    return out + length;
}

char* Number(char* out, double value, std::size_t width) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 5).ptr;
    return RightAligned(out, text, static_cast<std::size_t>(end - text), width);
}

char* Integer(char* out, long value, std::size_t width) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return RightAligned(out, text, static_cast<std::size_t>(end - text), width);
}

char* LineEnd(char* out) {
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s NODES TRIANGLES SEGMENTS OUTPUT-FILE\n", argv[0]);
        return 2;
    }
    const long nodes = std::atol(argv[1]), triangles = std::atol(argv[2]),
               segments = std::atol(argv[3]);
    if (nodes <= 0 || triangles < 0 || segments < 0) {
        std::fprintf(stderr, "%s: counts must be positive\n", argv[0]);
        return 2;
    }
    SplitMix random;
    std::vector<double> x(nodes), y(nodes);
    for (long i = 0; i < nodes; ++i) {
        x[i] = 2.0 * random.Unit();
        y[i] = random.Unit();
    }
    auto node = [&] { return 1 + static_cast<long>(random.Next() % std::uint64_t(nodes)); };
    std::vector<long> corners(3 * triangles), ends(2 * segments);
    for (auto& c : corners) c = node();
    for (auto& e : ends) e = node();

    // A line is at most four fields of 24 characters and CR LF; new[] touches
    // only the pages written.
    const std::size_t capacity = std::size_t(3 + nodes + triangles + segments) * (4 * 24 + 2);
    std::unique_ptr<char[]> buffer(new char[capacity]);
    char* out = buffer.get();
    out = LineEnd(Integer(out, nodes, 0));
    for (long i = 0; i < nodes; ++i) out = LineEnd(Number(Number(out, x[i], 14), y[i], 14));
    out = LineEnd(Integer(out, triangles, 0));
    for (long i = 0; i < triangles; ++i) {
        const long* c = &corners[3 * i];
        out = LineEnd(Integer(Integer(Integer(Integer(out, c[0], 5), c[1], 5), c[2], 5), 1, 8));
    }
    out = LineEnd(Integer(out, segments, 0));
    for (long i = 0; i < segments; ++i) {
        out = LineEnd(
            Integer(Integer(Integer(out, ends[2 * i], 5), ends[2 * i + 1], 5), 1 + i % 4, 8));
    }

    std::FILE* file = std::fopen(argv[4], "wb");
    if (!file) {
        std::perror(argv[4]);
        return 1;
    }
    const std::size_t length = static_cast<std::size_t>(out - buffer.get());
    const bool written = std::fwrite(buffer.get(), 1, length, file) == length;
    return std::fclose(file) == 0 && written ? 0 : 1;
}
