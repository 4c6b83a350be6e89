// A small shop: the example program of Kestrix (README, "Trace your own
// program").  It serves the orders given as ITEM:COUNT arguments, or four
// orders of its own, from a shelf of apples, pears and plums, and exits with
// the number of orders it refused.
//
//   shop.exe [ITEM:COUNT...]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "till.hpp"

namespace {

// ITEM:COUNT, the item's name cut off in place.
bool parseOrder(char* text, shop::Order& order) {
    char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    *colon = '\0';
    order = shop::Order{text, std::atoi(colon + 1)};
    return order.count > 0;
}

}  // namespace

int main(int argc, char** argv) {
    stock::Shelf shelf;
    shelf.fill("apple", 5);
    shelf.fill("pear", 2);
    shelf.fill("plum", 3);

    shop::Order orders[16] = {{"apple", 3}, {"pear", 2}, {"plum", 5}, {"apple", 1}};
    int count = 4;
    if (argc > 1) {
        count = 0;
        for (int i = 1; i < argc && count < 16; ++i) {
            if (!parseOrder(argv[i], orders[count++])) {
                std::fprintf(stderr, "usage: shop [ITEM:COUNT...]\n");
                return 100;
            }
        }
    }

    shop::Till till(shelf);
    const int refused = till.serve(orders, count);
    std::printf("served %d of %d orders; %d apples, %d pears, %d plums left\n", count - refused, count,
                shelf.count("apple"), shelf.count("pear"), shelf.count("plum"));
    return refused;
}
