// The shelves of a small shop: the example's DLL (stock.dll).
#pragma once

#include <stdexcept>

#ifdef STOCK_BUILD
#define STOCK_API __declspec(dllexport)
#else
#define STOCK_API __declspec(dllimport)
#endif

namespace stock {

// Thrown when an order asks for more of an item than the shelf holds.
class STOCK_API OutOfStock : public std::runtime_error {
public:
    OutOfStock(const char* item, int left);
    int left() const;

private:
    int left_;
};

class STOCK_API Shelf {
public:
    static constexpr int kPlaces = 8;

    // Puts count items on the shelf.
    void fill(const char* item, int count);
    // How many of the item the shelf holds.
    int count(const char* item) const;
    // Takes count items off the shelf; throws OutOfStock when fewer are left.
    void take(const char* item, int count);

private:
    struct Place {
        const char* item;
        int count;
    };
    Place* find(const char* item);
    const Place* find(const char* item) const;

    Place places_[kPlaces] = {};
    int used_ = 0;
};

}  // namespace stock
