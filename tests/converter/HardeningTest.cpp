// Hostile and damaged model files: every prefix, every single-byte change,
// counts that announce far more data than the file holds, and a small
// address-space limit on the converter.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "converter/ReadSequence.h"
#include "converter/TextOutput.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "testsupport/ModelFixture.h"

namespace {

const std::string kMeshdump = MESHDUMP_PATH;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class Hardening : public testing::Test {
  protected:
    std::string Write(const std::string& bytes) { return folder_.Write("model.mod", bytes); }
    std::string EndOfFileReport(const std::string& path) {
        return "Meshdump: unexpected end of file in '" + path + "'\n";
    }
    fixture::TempFolder folder_{"meshdump-hard"};
};

TEST_F(Hardening, EveryPrefixOfAMultiBlockModelIsAnEndOfFile) {
    // Label table last (every cut loses it) and label table read from the
    // header (cuts reach the node and mesh data; the copy of the table that
    // the fixture still appends after the mesh data is never read).
    fixture::ModelFile early = fixture::TwoBlocks();
    early.labelOffset = 20;
    const std::string last = fixture::TwoBlocks().Build();
    const std::size_t meshDataEnd = 470;
    struct Layout {
        std::string whole;
        std::size_t readEnd;
    };
    for (const Layout& layout : {Layout{last, last.size()}, Layout{early.Build(), meshDataEnd}}) {
        for (std::size_t length = 0; length <= layout.whole.size(); ++length) {
            std::string path = Write(layout.whole.substr(0, length));
            auto result = fixture::RunProcess({kMeshdump, path});
            if (length >= layout.readEnd) {
                ASSERT_EQ(result.exitCode, 0) << "prefix " << length << ": " << result.err;
                // The names come from wherever the label table points.
                const std::string tables = fixture::kTwoBlocksOutput;
                const std::size_t names = tables.find("Left");
                ASSERT_EQ(result.out.substr(0, names), tables.substr(0, names));
                continue;
            }
            ASSERT_EQ(result.exitCode, 1) << "prefix " << length;
            ASSERT_EQ(result.out, "") << "prefix " << length;
            ASSERT_EQ(result.err, EndOfFileReport(path)) << "prefix " << length;
        }
    }
}

TEST_F(Hardening, PrefixesCutInsideOnlySkippedDataSucceed) {
    fixture::ModelFile model = fixture::TwoBlocks();
    for (auto& block : model.blocks) block.label = fixture::kNone;
    model.labelOffset = 20;
    const std::string whole = model.Build();
    const std::size_t dataStart = 368;  // end of the block records
    for (std::size_t length = dataStart; length <= whole.size(); ++length) {
        auto result = fixture::RunProcess({kMeshdump, Write(whole.substr(0, length))});
        ASSERT_EQ(result.exitCode, 0) << "prefix " << length << ": " << result.err;
        // Only the label names, read from inside the header and the edge records.
        ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 6);
    }
}

TEST_F(Hardening, EverySingleByteChangeSucceedsOrIsReported) {
    const std::string whole = fixture::TwoBlocks().Build();
    std::size_t succeeded = 0, refused = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (unsigned char value : {0x00, 0xFF, 0x01, 0x80, 0x7F, 0x10}) {
            std::string bytes = whole;
            bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ value);
            try {
                meshdump::MeshTables tables = meshdump::ReadMeshTablesFromMemory(bytes, "x.mod");
                (void)meshdump::FormatMeshTables(tables);
                ++succeeded;
            } catch (const meshdump::FileError&) {
                ++refused;
            } catch (const meshdump::FormatError&) {
                ++refused;
            } catch (const meshdump::CorruptModelError&) {
                ++refused;
            }
        }
    }
    // Both outcomes occur: the coordinates and names take any value, the
    // structure does not.
    EXPECT_GT(succeeded, 0u);
    EXPECT_GT(refused, 0u);
    // The same through the program for a sample of positions, to see no signal.
    for (std::size_t at = 0; at < whole.size(); at += 7) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        auto result = fixture::RunProcess({kMeshdump, Write(bytes)});
        ASSERT_EQ(result.signal, 0) << "byte " << at;
        ASSERT_TRUE(result.exitCode == 0 || (result.exitCode == 1 && result.out.empty() &&
                                             result.err.rfind("Meshdump: ", 0) == 0))
            << "byte " << at << ": " << result.err;
    }
}

// Files in which every vertex and every block, or every node slot of a block,
// starts on one ring through all half-edges: each walk alone is bounded, but
// together they take time quadratic in the file (tens of seconds for these).
// Each is refused at the first half-edge that a second ring or loop reaches.
TEST_F(Hardening, RingsSharedByManyWalksAreRefusedAsCorrupt) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"vertices and blocks on one ring", fixture::OneRingForAll().Build(),
         "half-edge 1 lies on the rings of vertices 0 and 1"},
        {"blocks on one ring", fixture::OneRingForAll(32767, 65535, 65535, false).Build(),
         "half-edge 2 lies on the boundary loops of blocks 0 and 1"},
        {"node slots on one mesh ring", fixture::BlockMeshOnOneRing().Build(),
         "block 0: mesh half-edge 2 lies on the rings of node slots 0 and 1"},
    };
    EXPECT_EQ(cases[0].bytes.size(), 2818058u);
    const fixture::ModelFile block = fixture::BlockMeshOnOneRing();
    EXPECT_EQ(block.blocks[0].boundaryCount, 28672);
    EXPECT_EQ(block.blocks[0].interiorCount, 65535);
    EXPECT_EQ(block.blocks[0].meshNext.size() * 2 + block.blocks[0].interiors.size() * 10, 786422u);
    for (const Case& c : cases) {
        try {
            meshdump::ReadMeshTablesFromMemory(c.bytes, "ring.mod");
            ADD_FAILURE() << c.name << ": read without error";
        } catch (const meshdump::CorruptModelError& error) {
            EXPECT_EQ(error.what(), c.reason) << c.name;
        }
        auto result = fixture::RunProcess({kMeshdump, Write(c.bytes)});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err.rfind("Meshdump: ", 0), 0u) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
    }
}

// A 64-byte file whose header announces 65535 edges, vertices, blocks and
// labels, and a file whose blocks announce millions of nodes it does not hold.
std::string LargestCountsHeader() {
    fixture::ModelFile model;
    model.numEdges = model.numVertices = model.numBlocks = model.numLabels = 0xFFFF;
    model.labelOffset = 64;
    return model.Build();
}

std::string BlocksAnnouncingFarTooMuch() {
    fixture::ModelFile model = fixture::OneTriangle();
    fixture::BlockRecord greedy = model.blocks[0];
    greedy.interiorCount = 0xFFFF;
    greedy.meshEdgeCount = 0xFFFF;
    greedy.writeMesh = false;
    // No two blocks may share a boundary loop; without one of their own the
    // copies are still meshed, and the size check meets them first.
    greedy.flags = 8;
    for (int i = 0; i < 2000; ++i) model.blocks.push_back(greedy);
    for (auto& edge : model.edges) edge.nodeCount = 0xFFFF;  // 3 x 65535 points, not in the file
    return model.Build();
}

TEST_F(Hardening, CountsBeyondTheFileAreAnEndOfFileWithinASmallAddressSpace) {
    // Enough for the program and the model's 16-bit-sized arrays, far too
    // little for the tables these files announce (gigabytes).
    const unsigned long limit = kSanitized ? 0 : 48ul << 20;
    for (const std::string& bytes : {LargestCountsHeader(), BlocksAnnouncingFarTooMuch()}) {
        std::string path = Write(bytes);
        auto result = fixture::RunProcess({kMeshdump, path}, limit);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, EndOfFileReport(path));
    }
    // The same limit leaves room for a real model.
    auto good = fixture::RunProcess({kMeshdump, Write(fixture::TwoBlocks().Build())}, limit);
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, fixture::kTwoBlocksOutput);
}

}  // namespace
