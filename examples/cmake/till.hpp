// The till of the shop: serves orders from the shelf.
#pragma once

#include "stock.hpp"

namespace shop {

struct Order {
    const char* item;
    int count;
};

class Till {
public:
    explicit Till(stock::Shelf& shelf);
    // Serves the orders in turn and prints what became of each; returns how
    // many were refused.
    int serve(const Order* orders, int count);

private:
    void sell(const Order& order);
    void pack(const Order& order);

    stock::Shelf& shelf_;
};

}  // namespace shop
