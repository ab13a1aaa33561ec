// The tables' text must be byte for byte what printf writes with the
// converter's formats.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

#include "converter/OutputSink.h"
#include "converter/OutputWriter.h"
#include "converter/TextOutput.h"

namespace {

// The width and precision used here give at most 14 characters, so the buffer never cuts a value
// short; snprintf would truncate a longer text silently.
std::string Printf(const char* format, double value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Builds a table of one node holding the value and its negation, so the text is a single row of
// two 14-character columns and both signs are tested at once.
std::string Formatted(double value) {
    meshdump::MeshTables tables;
    tables.numNodes = 1;
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(1);
    tables.nodes[0] = {value, -value};
    return meshdump::FormatMeshTables(tables);
}

// A failed ASSERT returns only from this helper, so the callers' loops go on to the next value.
// The hexfloat message shows the exact double, which five digits could not identify.
void ExpectSameAsPrintf(double value) {
    std::string expected = Printf("%14.5lg", value) + Printf("%14.5lg", -value) + "\r\n";
    ASSERT_EQ(Formatted(value), expected) << std::hexfloat << value;
}

TEST(TextOutput, RealsMatchPrintfOnSpecialValues) {
    // Many of these sit where %g changes form: with five digits, 1e-4 stays 0.0001 but 1e-5
    // becomes 1e-05, and 99999.5 is an exact tie that rounds up to 1e+05.
    const double specials[] = {0.0,
                               0.1,
                               123456.7,
                               1e-5,
                               1e-4,
                               9.99995e-5,
                               99999.5,
                               999995.0,
                               1e15,
                               1e-300,
                               1e300,
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               0.5,
                               2.5e-5,
                               12345.5,
                               1.00005};
    for (double v : specials) ExpectSameAsPrintf(v);
    // Literal texts for the first column, so that the test does not rest on printf alone.
    EXPECT_EQ(Formatted(0.1).substr(0, 14), "           0.1");
    EXPECT_EQ(Formatted(123456.7).substr(0, 14), "    1.2346e+05");
}

TEST(TextOutput, RealsMatchPrintfOnRandomFloatsAndDoubles) {
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    std::mt19937_64 random(20261231);
    std::uniform_int_distribution<std::uint32_t> floatBits;
    std::uniform_int_distribution<std::uint64_t> doubleBits;
    std::uniform_real_distribution<double> plain(-1e6, 1e6);
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (int i = 0; i < 200000; ++i) {
        std::uint32_t fb = floatBits(random);
        float f;
        std::memcpy(&f, &fb, sizeof f);
        ExpectSameAsPrintf(f);  // every float bit pattern the file can hold
        std::uint64_t db = doubleBits(random);
        double d;
        std::memcpy(&d, &db, sizeof d);
        ExpectSameAsPrintf(d);
        ExpectSameAsPrintf(plain(random));
        ExpectSameAsPrintf(std::ldexp(1.0, exponent(random)) * 10.0);
        // The integer division keeps the power of ten between -10 and 10, giving whole numbers
        // with up to seven digits shifted across the switch between plain and exponent form.
        ExpectSameAsPrintf(std::round(plain(random)) * std::pow(10.0, exponent(random) / 4));
    }
}

TEST(TextOutput, IntegersMatchPrintfWidths) {
    meshdump::MeshTables tables;
    // A printf width is a minimum: 10000 fills its five columns and touches its neighbour, while
    // 100000 and 2147483647 push the row wider instead of being cut.
    const std::int32_t values[] = {0, 7, 9999, 10000, 99999, 100000, 65534, 2147483647, -1};
    tables.numTriangles = std::size(values);
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(tables.numTriangles);
    std::string expected;
    for (int i = 0; i < tables.numTriangles; ++i) {
        std::int32_t v = values[i];
        tables.triangles[i] = {{v, v, v}, v};
        char line[80];
        std::snprintf(line, sizeof line, "%5d%5d%5d%8d\r\n", v, v, v, v);
        expected += line;
    }
    EXPECT_EQ(meshdump::FormatMeshTables(tables), expected);
}

TEST(TextOutput, LargeOutputCrossesChunkBoundariesIntact) {
    meshdump::MeshTables tables;
    tables.numNodes = 200000;
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes);
    std::string expected;
    for (int i = 0; i < tables.numNodes; ++i) {
        // The int is negated before the division, so row 0 holds plain 0 and not -0; the expected
        // text below must use the same expression.
        tables.nodes[i] = {i * 0.37, -i / 3.0};
        expected += Printf("%14.5lg", i * 0.37) + Printf("%14.5lg", -i / 3.0) + "\r\n";
    }
    EXPECT_EQ(meshdump::FormatMeshTables(tables), expected);
}

// Whatever the chunk size, the writer hands the sink the same bytes, also
// for a text longer than a whole chunk.
TEST(OutputWriter, ChunkSizeDoesNotChangeTheText) {
    // Longer than chunks of 1, 7, 64 and 299 bytes, and one byte short of a chunk of 301.
    const std::string longText(300, 'x');
    auto write = [&](std::size_t chunk) {
        std::string text;
        meshdump::StringSink sink(text);
        meshdump::OutputWriter out(sink, chunk);
        for (int i = 0; i < 50; ++i) {
            out.Rounded(i * 1234.5678, 14);
            out.Integer(-i, 5);
            out.Integer(i * 1000003);
            out.Char(' ');
            out.Real(i / 3.0);
            out.Text(i % 7 == 0 ? std::string_view(longText) : "\r\n");
        }
        // Must come before the text is read, since the last bytes may still wait in the writer.
        out.Flush();
        EXPECT_EQ(out.Position(), text.size()) << chunk;
        return text;
    };
    const std::string whole = write(1 << 16);
    EXPECT_EQ(whole.substr(0, 29), "             0    00 0" + longText.substr(0, 7));
    // The last row, i = 49: 14 + 5 + 8 + 1 + 18 characters of numbers and then the 300 of the long
    // text make 346.
    EXPECT_EQ(whole.substr(whole.size() - 346),
              "         60494  -4949000147 16.333333333333332" + longText);
    for (std::size_t chunk : {1, 7, 64, 299, 301}) EXPECT_EQ(write(chunk), whole) << chunk;
}

// A refused write is an error that names the destination it was meant for.
TEST(OutputSink, RefusedWriteNamesTheDestination) {
    // This device opens normally but fails every write with ENOSPC.
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full on this machine";
    meshdump::DescriptorSink sink(fd, "'tables.txt'");
    meshdump::OutputWriter out(sink);
    // These 12 bytes are expected to stay buffered until Flush; an error thrown here would escape
    // the try block.
    out.Text("node lines\r\n");
    try {
        out.Flush();
        ADD_FAILURE() << "a write to /dev/full succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC);
        EXPECT_NE(std::string(error.what()).find("'tables.txt'"), std::string::npos)
            << error.what();
    }
    ::close(fd);
}

}  // namespace
