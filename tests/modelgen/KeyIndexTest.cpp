// The import's flat key index against std::unordered_map: the same answers
// for every key, through growth, for the one key value it keeps apart (all
// bits set) and for keys that differ only in their high bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "tools/modelgen/KeyIndex.h"

namespace {

using modelgen::KeyIndex;

struct KeySet {
    const char* name;
    std::vector<std::uint64_t> keys;  // in insertion order, repeats allowed
};

std::vector<KeySet> KeySets() {
    std::vector<KeySet> sets;
    std::mt19937_64 random(7);
    KeySet spread{"random 64-bit keys, some repeated", {}};
    for (int k = 0; k < 20000; ++k) spread.keys.push_back(random());
    for (int k = 0; k < 2000; ++k) spread.keys.push_back(spread.keys[random() % 20000]);
    sets.push_back(spread);
    KeySet high{"keys that differ only above bit 32 (directed edges a -> b)", {}};
    for (std::uint64_t a = 0; a < 300; ++a) high.keys.push_back(a << 32 | 5);
    sets.push_back(high);
    KeySet dense{"node tags 1, 2, 3 ...", {}};
    for (std::uint64_t t = 1; t <= 50000; ++t) dense.keys.push_back(t);
    sets.push_back(dense);
    KeySet edge{"the extreme keys, all bits set among them", {}};
    edge.keys = {~std::uint64_t{0}, 0, ~std::uint64_t{0} - 1, ~std::uint64_t{0}, 1, 0};
    sets.push_back(edge);
    return sets;
}

TEST(KeyIndexTest, AnswersAsAHashMapDoes) {
    for (const KeySet& set : KeySets()) {
        SCOPED_TRACE(set.name);
        KeyIndex index;  // no room reserved: it must grow
        std::unordered_map<std::uint64_t, int> peer;
        for (std::size_t k = 0; k < set.keys.size(); ++k) {
            const auto [it, fresh] = peer.emplace(set.keys[k], static_cast<int>(k));
            const KeyIndex::Result got = index.Emplace(set.keys[k], static_cast<int>(k));
            ASSERT_EQ(got.inserted, fresh) << k;
            ASSERT_EQ(got.value, it->second) << k;
        }
        EXPECT_EQ(index.Size(), peer.size());
        for (const auto& [key, value] : peer) {
            const int* found = index.Find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, value) << key;
        }
        // Keys never inserted are absent.
        std::mt19937_64 other(99);
        for (int k = 0; k < 1000; ++k) {
            const std::uint64_t key = other();
            if (!peer.count(key)) {
                EXPECT_EQ(index.Find(key), nullptr) << key;
            }
        }
        // Set replaces and inserts.
        for (const auto& [key, value] : peer) index.Set(key, value + 1);
        index.Set(0x123456789ULL, -7);
        for (const auto& [key, value] : peer) EXPECT_EQ(*index.Find(key), value + 1) << key;
        ASSERT_NE(index.Find(0x123456789ULL), nullptr);
        EXPECT_EQ(*index.Find(0x123456789ULL), -7);
    }
}

}  // namespace
