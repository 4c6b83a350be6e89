// Overloads of a free function and of a member function, a function
// template's instances and a function outside them all: a name without its
// parameter list names every overload (-trigger scale), a name with it
// names one (-trigger "ns::Shape::area(long long) const").
#include <cstdio>

namespace ns {

class Shape {
public:
    int area(int side) const;
    int area(long long side) const;
};

int Shape::area(int side) const { return side * side; }
int Shape::area(long long side) const { return static_cast<int>(side * side) + 1; }

}  // namespace ns

int scale(int x) { return x * 2; }
int scale(long long x) { return static_cast<int>(x * 3); }

template <class T>
T twice(T x) {
    return x + x;
}

int outside(int x) { return x - 1; }

int measure() {
    const ns::Shape shape;
    return scale(1) + scale(2LL) + shape.area(3) + shape.area(4LL) + twice(5) + static_cast<int>(twice(6LL));
}

int main() {
    const int result = measure() + outside(1);
    std::printf("overloads: %d\n", result);
    return result == 2 + 6 + 9 + 17 + 10 + 12 ? 0 : 1;
}
