#pragma once
// A map from 64-bit keys to ints for the import's large lookups (node tags,
// directed mesh edges, a million of them and more): open addressing in flat
// arrays, where a std::unordered_map spends its time allocating and chasing
// nodes. Only lookups and insertions; no order of its own is ever used.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace modelgen {

class KeyIndex {
  public:
    explicit KeyIndex(std::size_t expected = 0) { Reserve(expected); }

    // Room for `expected` keys without growing.
    void Reserve(std::size_t expected) {
        std::size_t slots = 16;
        while (slots < 2 * expected) slots *= 2;
        if (slots > keys_.size()) Rehash(slots);
    }

    // The value of key, or nullptr when it is absent.
    const int* Find(std::uint64_t key) const {
        if (key == kEmpty) return hasEmptyKey_ ? &emptyKeyValue_ : nullptr;
        for (std::size_t s = Slot(key);; s = (s + 1) & mask_) {
            if (keys_[s] == key) return &values_[s];
            if (keys_[s] == kEmpty) return nullptr;
        }
    }

    // Inserts key -> value unless key is there already. Gives the value
    // stored for key (the old one when it was there) and whether it was new.
    struct Result {
        int value;
        bool inserted;
    };
    Result Emplace(std::uint64_t key, int value) {
        if (key == kEmpty) {
            if (hasEmptyKey_) return {emptyKeyValue_, false};
            hasEmptyKey_ = true;
            emptyKeyValue_ = value;
            ++size_;
            return {value, true};
        }
        if (2 * (size_ + 1) > keys_.size()) Rehash(2 * keys_.size());
        std::size_t s = Slot(key);
        for (; keys_[s] != kEmpty; s = (s + 1) & mask_) {
            if (keys_[s] == key) return {values_[s], false};
        }
        keys_[s] = key;
        values_[s] = value;
        ++size_;
        return {value, true};
    }

    // Sets key -> value, inserted or replaced.
    void Set(std::uint64_t key, int value) {
        if (Find(key) == nullptr) {
            Emplace(key, value);
            return;
        }
        if (key == kEmpty) {
            emptyKeyValue_ = value;
            return;
        }
        for (std::size_t s = Slot(key);; s = (s + 1) & mask_) {
            if (keys_[s] == key) {
                values_[s] = value;
                return;
            }
        }
    }

    std::size_t Size() const { return size_; }

  private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    // The finalizer of splitmix64: neighbouring keys land far apart.
    std::size_t Slot(std::uint64_t key) const {
        key ^= key >> 30;
        key *= 0xbf58476d1ce4e5b9ULL;
        key ^= key >> 27;
        key *= 0x94d049bb133111ebULL;
        key ^= key >> 31;
        return static_cast<std::size_t>(key) & mask_;
    }

    void Rehash(std::size_t slots) {
        std::vector<std::uint64_t> keys(slots, kEmpty);
        std::vector<int> values(slots, 0);
        keys.swap(keys_);
        values.swap(values_);
        mask_ = slots - 1;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == kEmpty) continue;
            std::size_t s = Slot(keys[k]);
            while (keys_[s] != kEmpty) s = (s + 1) & mask_;
            keys_[s] = keys[k];
            values_[s] = values[k];
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<int> values_;
    std::size_t mask_ = 0, size_ = 0;
    bool hasEmptyKey_ = false;
    int emptyKeyValue_ = 0;
};

}  // namespace modelgen
