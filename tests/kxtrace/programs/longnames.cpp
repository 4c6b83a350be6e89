// A function template whose instance's name is too long for the debug
// information (its template arguments are maps of maps of strings): the
// summary table shows it shortened ("int geo::count_all<...>(std::map<...>
// const&, std::map<...> const&)~" and a hash), and -trigger geo::count_all
// names it all the same.
#include <cstdio>
#include <map>
#include <string>

namespace geo {

template <class A, class B>
int count_all(const A& a, const B& b) {
    return static_cast<int>(a.size() + b.size());
}

}  // namespace geo

int main() {
    std::map<std::string, std::map<std::string, std::string>> a;
    std::map<std::wstring, std::map<std::wstring, std::wstring>> b;
    a["x"]["y"] = "z";
    const int n = geo::count_all(a, b);
    std::printf("longnames: %d\n", n);
    return n == 1 ? 0 : 1;
}
