// The growable list of the reader library: an untyped vector of fixed-size
// items copied byte by byte, and its typed face List<T>.
#pragma once

#include <cstdint>
#include <type_traits>

#include "mirlib/cul_status.hpp"

class List_Impl {
public:
    // An empty list with room for initial_items; no buffer when that is 0.
    List_Impl(unsigned item_size, unsigned initial_items);
    // A copy whose capacity is the source's item count.
    List_Impl(const List_Impl& other);
    List_Impl& operator=(const List_Impl& other) {
        if (&other != this) replace_list(other);
        return *this;
    }
    ~List_Impl();

    // Address of item index; an index past the end throws CUL_Exception
    // (OUT_OF_RANGE).
    unsigned char* access(unsigned index) const;

    void append_item(const unsigned char* item);
    // Appends the items of other in order; other may be this list.
    void append_list(const List_Impl& other);
    void append_unique_item(const unsigned char* item);
    bool does_contain_item(const unsigned char* item) const;
    // True and the index of the first equal item; index untouched otherwise.
    bool find_item(const unsigned char* item, unsigned& index) const;
    // Makes room for n more items.
    void extend(unsigned n);
    // Removes item index, keeping the order; a bad index is ignored.
    void remove(unsigned index);
    void remove_an_item(const unsigned char* item);
    void replace_list(const List_Impl& other);
    // Count to 0; the buffer is kept.
    void clear() { _num_items = 0; }

    unsigned num_items() const { return _num_items; }
    bool is_empty() const { return _num_items == 0; }
    unsigned capacity() const { return _alloc_items; }
    unsigned item_size() const { return _item_size; }

private:
    uint32_t _alloc_items;
    uint32_t _item_size;
    uint32_t _num_items;
    unsigned char* _vec;
};

// A list of T (pointers in the readers).  The item size is the size of T, so
// pointers keep all their bytes on 64-bit hosts.
template <class T>
class List : public List_Impl {
    static_assert(std::is_trivially_copyable_v<T>, "list items are copied byte by byte");

    // The items are mostly pointers to records: their size is a pointer's.
    static constexpr unsigned kItemSize = sizeof(T);  // NOLINT(bugprone-sizeof-expression)

public:
    List() : List_Impl(kItemSize, 0) {}
    explicit List(unsigned initial_items) : List_Impl(kItemSize, initial_items) {}
    List(const List& other) = default;
    List& operator=(const List& other) {
        if (&other != this) replace_list(other);
        return *this;
    }
    ~List() = default;

    void append(const T& item) { append_item(bytes(item)); }
    List& operator+=(const T& item) {
        append_item(bytes(item));
        return *this;
    }
    List& operator+=(const List& other) {
        append_list(other);
        return *this;
    }
    void append_unique(const T& item) { append_unique_item(bytes(item)); }
    bool does_contain(const T& item) const { return does_contain_item(bytes(item)); }
    bool find(const T& item, unsigned& index) const { return find_item(bytes(item), index); }
    void remove_item(const T& item) { remove_an_item(bytes(item)); }

    T& operator[](unsigned index) { return *reinterpret_cast<T*>(access(index)); }
    const T& operator[](unsigned index) const { return *reinterpret_cast<const T*>(access(index)); }

private:
    static const unsigned char* bytes(const T& item) { return reinterpret_cast<const unsigned char*>(&item); }
};
