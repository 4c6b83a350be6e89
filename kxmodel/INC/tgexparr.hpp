// tgExpandableArray: a sequence with 1-based positions that grows on access.
// Asking for the element at a position past the end first appends default
// elements up to that position.  The summary data keeps one call stack per
// 1-based thread number in it, and the writer's checkpoints copy it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/exception.hpp"

template <class T>
class tgExpandableArray {
public:
    // Capacity that each appended element reserves when it can (stacks).
    static constexpr size_t kElementCapacity = 100;

    // An empty sequence; n is a capacity hint.
    explicit tgExpandableArray(uint32_t n = 0) { _elements.reserve(n); }

    // The element at a 1-based position; the sequence first grows to it.
    // Position 0 is no position.
    T& operator[](uint32_t position) {
        // Position 0 wraps around and takes the path that refuses it.
        if (position - 1u < _elements.size()) return _elements[position - 1u];
        return grow(position);
    }

    // The element at a position that exists; any other position is refused.
    const T& elementAtPosition(uint32_t position) const {
        KX_ASSERT_PARAMETER(position >= 1 && position <= _elements.size());
        return _elements[position - 1];
    }

    uint32_t numberOfElements() const { return static_cast<uint32_t>(_elements.size()); }
    bool isEmpty() const { return _elements.empty(); }
    void removeAll() { _elements.clear(); }

    // Elements in position order.
    auto begin() const { return _elements.begin(); }
    auto end() const { return _elements.end(); }
    auto begin() { return _elements.begin(); }
    auto end() { return _elements.end(); }

    friend bool operator==(const tgExpandableArray&, const tgExpandableArray&) = default;

private:
    [[gnu::noinline]] T& grow(uint32_t position) {
        KX_ASSERT_PARAMETER(position >= 1);
        while (_elements.size() < position) {
            _elements.emplace_back();
            if constexpr (requires(T & t) { t.reserve(kElementCapacity); }) {
                _elements.back().reserve(kElementCapacity);
            }
        }
        return _elements[position - 1];
    }

    std::vector<T> _elements;
};
