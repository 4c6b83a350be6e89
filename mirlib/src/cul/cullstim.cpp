// The list implementation behind List<T>.
#include <cstring>
#include <new>

#include "mirlib/list.hpp"

namespace {

// What an index past the end reports: this file and the line of the check.
constexpr const char* kListSourceName = "cullstim.cpp";
constexpr unsigned kAccessCheckLine = 43;

// Bytes for count items; a size that does not fit the address space is an
// allocation failure, not a short buffer.
size_t bufferBytes(uint64_t count, uint32_t item_size) {
    // With count at most UINT32_MAX the 64-bit product cannot overflow. A larger count is refused
    // whatever the product, and where size_t is 32 bits a product above SIZE_MAX is refused too.
    uint64_t bytes = count * item_size;
    if (count > UINT32_MAX || bytes > SIZE_MAX) throw std::bad_alloc();
    return static_cast<size_t>(bytes);
}

}  // namespace

// A zero initial size leaves _vec null, and the first append then allocates.
List_Impl::List_Impl(unsigned item_size, unsigned initial_items)
    : _alloc_items(initial_items), _item_size(item_size), _num_items(0), _vec(nullptr) {
    if (initial_items != 0) _vec = new unsigned char[bufferBytes(initial_items, item_size)];
}

// The copy allocates only the used items, so its capacity equals its count. Items are copied
// bytewise, so a list of pointers shares the pointed-to objects.
List_Impl::List_Impl(const List_Impl& other)
    : _alloc_items(other._num_items), _item_size(other._item_size), _num_items(other._num_items), _vec(nullptr) {
    if (_num_items != 0) {
        size_t bytes = bufferBytes(_num_items, _item_size);
        _vec = new unsigned char[bytes];
        std::memcpy(_vec, other._vec, bytes);
    }
}

List_Impl::~List_Impl() { delete[] _vec; }

unsigned char* List_Impl::access(unsigned index) const {
    // An index past the count throws even when it lies within the allocated capacity.
    if (index >= _num_items) throw CUL_Exception(kListSourceName, kAccessCheckLine, CUL_Status::OUT_OF_RANGE);
    return _vec + static_cast<size_t>(index) * _item_size;
}

// Makes room for n more items, growing to exactly count + n rather than by a factor. Growing
// copies the items to a new buffer and frees the old one, so addresses returned by access become
// invalid.
void List_Impl::extend(unsigned n) {
    // With no buffer allocated this check is skipped, so zero items and n = 0 reach the allocation
    // and leave _vec null.
    if (_alloc_items != 0 && _alloc_items - _num_items >= n) return;
    uint64_t wanted = static_cast<uint64_t>(_num_items) + n;
    size_t bytes = bufferBytes(wanted, _item_size);
    unsigned char* grown = wanted != 0 ? new unsigned char[bytes] : nullptr;
    if (_num_items != 0) std::memcpy(grown, _vec, static_cast<size_t>(_num_items) * _item_size);
    delete[] _vec;
    _vec = grown;
    _alloc_items = static_cast<uint32_t>(wanted);
}

void List_Impl::append_item(const unsigned char* item) {
    if (_num_items >= _alloc_items) {
        // An item of this very list (list += list[0]) is read from the new
        // buffer: growing frees the old one.
        uintptr_t begin = reinterpret_cast<uintptr_t>(_vec);
        uintptr_t at = reinterpret_cast<uintptr_t>(item);
        bool own = _vec && at >= begin && at - begin < static_cast<size_t>(_alloc_items) * _item_size;
        size_t offset = own ? at - begin : 0;
        // A full list grows by its capacity, and at least to 8 items: capacity 0 becomes 8, 8
        // becomes 16, and 20 becomes 40.
        extend(_alloc_items > 8 ? _alloc_items : 8);
        if (own) item = _vec + offset;
    }
    std::memcpy(_vec + static_cast<size_t>(_num_items) * _item_size, item, _item_size);
    ++_num_items;
}

void List_Impl::append_list(const List_Impl& other) {
    unsigned count = other._num_items;
    if (count == 0) return;
    extend(count);
    std::memcpy(_vec + static_cast<size_t>(_num_items) * _item_size, other._vec,
                static_cast<size_t>(count) * _item_size);
    _num_items += count;
}

// Items compare by their bytes, so a pointer list matches equal pointers, not equal pointees.
// index is set only on a match, and then to the first one.
bool List_Impl::find_item(const unsigned char* item, unsigned& index) const {
    for (unsigned i = 0; i < _num_items; ++i) {
        if (std::memcmp(_vec + static_cast<size_t>(i) * _item_size, item, _item_size) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

bool List_Impl::does_contain_item(const unsigned char* item) const {
    unsigned index = 0;
    return find_item(item, index);
}

void List_Impl::append_unique_item(const unsigned char* item) {
    // The search is linear, so adding n unique items one by one costs time quadratic in n.
    if (!does_contain_item(item)) append_item(item);
}

void List_Impl::remove(unsigned index) {
    // An index past the count is ignored here, unlike in access.
    if (index >= _num_items) return;
    size_t later = static_cast<size_t>(_num_items - index - 1) * _item_size;
    unsigned char* at = _vec + static_cast<size_t>(index) * _item_size;
    // The regions overlap, hence memmove. Removing index 1 of 5 items moves the 3 items after it
    // down by one, and the capacity is kept.
    std::memmove(at, at + _item_size, later);
    --_num_items;
}

void List_Impl::remove_an_item(const unsigned char* item) {
    unsigned index = 0;
    // Only the first matching item is removed.
    if (find_item(item, index)) remove(index);
}

void List_Impl::replace_list(const List_Impl& other) {
    if (&other == this) return;
    // Clearing the count first means a grow inside extend copies none of the old items, and
    // capacity never shrinks. The self check comes first because clearing the count would lose the
    // data.
    _num_items = 0;
    extend(other._num_items);
    if (other._num_items != 0) std::memcpy(_vec, other._vec, static_cast<size_t>(other._num_items) * _item_size);
    _num_items = other._num_items;
}
