// The growable arrays of the trace generator: indexing past the end grows
// the array by the requested amount plus a fifth of the initial size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/exception.hpp"

namespace kxArrayGrowth {
// The element count after growing so that theIndex exists.  The index is
// bounded so that the count and the storage size cannot overflow.
inline uint32_t newCount(uint32_t theIndex, uint32_t theInitialNumberOfElements, size_t theElementSize) {
    const uint32_t growthStep = static_cast<uint32_t>(20ull * theInitialNumberOfElements / 100);
    KX_ASSERT_PARAMETER(theIndex < UINT32_MAX - growthStep);
    const uint32_t count = theIndex + 1 + growthStep;
    KX_ASSERT_PARAMETER(count <= SIZE_MAX / theElementSize);
    return count;
}
}  // namespace kxArrayGrowth

// T is a scalar.  New elements are filled by the initialise function.
template <class T>
class kxArrayOfScalar {
public:
    // Fills elements [first, end) of array; data is the user data given to
    // the constructor.
    using InitializeFn = void (*)(T* array, uint32_t first, uint32_t end, const void* data);

    // The stock initialise function: sets the range to 0.
    static void setAllElementsToZero(T* array, uint32_t first, uint32_t end, const void*) {
        for (uint32_t i = first; i < end; ++i) array[i] = 0;
    }

    explicit kxArrayOfScalar(uint32_t n = 0, InitializeFn initializeFn = &setAllElementsToZero,
                             const void* data = nullptr)
        : _initialNumberOfElements(n),
          _initializeFn(initializeFn ? initializeFn : &setAllElementsToZero),
          _dataForInitFn(data) {
        _array.resize(n);
        if (n > 0) _initializeFn(_array.data(), 0, n, _dataForInitFn);
    }

    // Grows the array so that element i exists, then answers it.
    T& operator[](uint32_t theIndex) {
        if (theIndex >= numberOfElements()) expand(theIndex);
        return _array[theIndex];
    }

    uint32_t numberOfElements() const { return static_cast<uint32_t>(_array.size()); }
    // The storage size in bytes.
    size_t sizeOfArray() const { return _array.size() * sizeof(T); }
    // Releases every element; a later operator[] grows from nothing.
    void removeAll() { std::vector<T>().swap(_array); }

private:
    void expand(uint32_t theIndex) {
        const uint32_t oldCount = numberOfElements();
        const uint32_t newCount = kxArrayGrowth::newCount(theIndex, _initialNumberOfElements, sizeof(T));
        std::vector<T> grown;  // the array keeps its storage if this fails
        grown.reserve(newCount);
        grown.assign(_array.begin(), _array.end());
        grown.resize(newCount);
        _initializeFn(grown.data(), oldCount, newCount, _dataForInitFn);
        _array.swap(grown);
    }

    uint32_t _initialNumberOfElements;
    std::vector<T> _array;
    InitializeFn _initializeFn;
    const void* _dataForInitFn;
};

// T is a class with a default constructor and assignment.
template <class T>
class kxArrayOfClass {
public:
    explicit kxArrayOfClass(uint32_t n = 0) : _initialNumberOfElements(n), _array(n) {}

    // Grows the array so that element i exists, then answers it.
    T& operator[](uint32_t theIndex) {
        if (theIndex >= numberOfElements()) {
            const uint32_t newCount = kxArrayGrowth::newCount(theIndex, _initialNumberOfElements, sizeof(T));
            std::vector<T> grown(newCount);
            for (uint32_t i = 0; i < _array.size(); ++i) grown[i] = _array[i];
            _array.swap(grown);
        }
        return _array[theIndex];
    }

    uint32_t numberOfElements() const { return static_cast<uint32_t>(_array.size()); }
    // Destroys every element.
    void removeAll() { std::vector<T>().swap(_array); }

private:
    uint32_t _initialNumberOfElements;
    std::vector<T> _array;
};
