// Members of class templates: -trigger lib::Array::Push names the Push of
// every instance of the template, and the blanks inside template arguments
// are the user's own (-disable "lib::Array<long,4u>::Push").
#include <cstdio>

namespace lib {

struct Node {
    int value;
};

template <class T, unsigned N>
class Array {
public:
    int Push(T item) {
        if (_count == N) return -1;
        _items[_count] = item;
        return static_cast<int>(_count++);
    }

private:
    T _items[N];
    unsigned _count;
};

template <class T, unsigned N>
class Pool {
public:
    T* Alloc() { return _used < N ? &_slots[_used++] : nullptr; }

private:
    T _slots[N];
    unsigned _used;
};

}  // namespace lib

// Value-initialized: no constructor runs (none is traced).
int fill() {
    lib::Pool<lib::Node, 2u> pool{};
    lib::Array<lib::Node*, 10u> nodes{};
    lib::Array<long, 4u> numbers{};
    int pushed = 0;
    for (int i = 0; i < 3; ++i) {
        lib::Node* node = pool.Alloc();
        if (node) pushed += nodes.Push(node) >= 0;
    }
    pushed += numbers.Push(7L) >= 0;
    return pushed;
}

int main() {
    const int pushed = fill();
    std::printf("templates: %d\n", pushed);
    return pushed == 3 ? 0 : 1;
}
