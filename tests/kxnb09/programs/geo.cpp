// A traced C++ program for kxnb09: a class in a namespace with methods of
// every kind whose names hold "::" or brackets in their parameters or
// template arguments, operators, free functions, and a function whose name
// is longer than a CodeView name can hold.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace geo {

class Grid {
public:
    explicit Grid(int n) : cells_(n) {}
    void step();
    int cell(int i) const { return cells_[i]; }
    void resize(const std::vector<int>& v);
    bool operator<(const Grid& o) const { return cells_.size() < o.cells_.size(); }
    int operator()(int i) const { return cells_[i] * 2; }
    Grid& operator<<(int v) {
        cells_.push_back(v);
        return *this;
    }
    const Grid* operator->() const { return this; }
    template <typename T>
    T sum() const {
        T s{};
        for (int c : cells_) s += c;
        return s;
    }

private:
    std::vector<int> cells_;
};

void Grid::step() {
    for (int& c : cells_) ++c;
}

void Grid::resize(const std::vector<int>& v) { cells_ = v; }

int freeFunction(int x) { return x + 1; }

// A throw of a runtime class puts that class's type information in a COMDAT
// section of this object, led by a symbol the runtime defines: the object
// must not end there.
int guarded(int x) {
    try {
        if (x > 100) throw std::runtime_error("too large");
    } catch (const std::runtime_error&) {
        return 0;
    }
    return x;
}

// Names too long for CodeView: two template functions whose arguments are
// long, and two overloads whose names agree in far more than 245 bytes.
using Deep = std::map<std::string, std::vector<std::string>>;
template <typename Tail>
int longNamed(const Deep&, const Deep&, Tail) {
    return 1;
}
#define KX_TIMES4(a) KX_TIMES4_(a)
#define KX_TIMES4_(a) a##a##a##a
#define KX_LONG_IDENTIFIER KX_TIMES4(KX_TIMES4(farTooLongForCodeView_))
int KX_LONG_IDENTIFIER(int x) { return x; }
int KX_LONG_IDENTIFIER(char c) { return c; }

}  // namespace geo

namespace {
int hidden(int x) { return x * 3; }
}  // namespace

extern "C" int plainC(int x) { return x - 1; }

int main() {
    geo::Grid g(4);
    g.step();
    g << 5;
    geo::Grid h(3);
    std::vector<int> v(2, 7);
    h.resize(v);
    auto twice = [](int x) { return 2 * x; };
    geo::Deep deep;
    int s = static_cast<int>(g.sum<long>()) + g(1) + (g < h) + g->cell(0) + twice(h.cell(1));
    s += geo::longNamed(deep, deep, 1) + geo::longNamed(deep, deep, 'c');
    s += geo::KX_LONG_IDENTIFIER(1) + geo::KX_LONG_IDENTIFIER('c');
    return plainC(hidden(s + geo::freeFunction(geo::guarded(g.cell(0))))) == 0;
}
