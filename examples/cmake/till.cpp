#include "till.hpp"

#include <cstdio>

#include <kxhooks.h>

namespace shop {

Till::Till(stock::Shelf& shelf) : shelf_(shelf) {}

int Till::serve(const Order* orders, int count) {
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        try {
            sell(orders[i]);
            std::printf("%d x %s: sold\n", orders[i].count, orders[i].item);
        } catch (const stock::OutOfStock& e) {
            // Thrown in the DLL, through pack and sell.
            std::printf("%d x %s: refused, %d left\n", orders[i].count, e.what(), e.left());
            PERF("order refused");  // a user event in the trace
            ++refused;
        }
    }
    return refused;
}

void Till::sell(const Order& order) { pack(order); }

void Till::pack(const Order& order) { shelf_.take(order.item, order.count); }

}  // namespace shop
