/*
 * Keeps up to kPlaces item counts in a fixed array and matches items by string content. fill makes
 * a place the first time it sees an item, take lowers a count or throws OutOfStock with the amount
 * left, and count gives 0 for unknown items. All three use find.
 */
#include "stock.hpp"

#include <cstring>

namespace stock {

OutOfStock::OutOfStock(const char* item, int left) : std::runtime_error(item), left_(left) {}

int OutOfStock::left() const { return left_; }

void Shelf::fill(const char* item, int count) {
    Place* place = find(item);
    if (place == nullptr) {
        if (used_ == kPlaces) throw std::length_error("the shelf is full");
        // Only the caller's pointer is stored, so that string must outlive the shelf.
        place = &places_[used_++];
        *place = Place{item, 0};
    }
    place->count += count;
}

int Shelf::count(const char* item) const {
    const Place* place = find(item);
    return place == nullptr ? 0 : place->count;
}

void Shelf::take(const char* item, int count) {
    Place* place = find(item);
    const int left = place == nullptr ? 0 : place->count;
    if (left < count) throw OutOfStock(item, left);
    place->count -= count;
}

Shelf::Place* Shelf::find(const char* item) { return const_cast<Place*>(static_cast<const Shelf*>(this)->find(item)); }

const Shelf::Place* Shelf::find(const char* item) const {
    for (int i = 0; i < used_; ++i)
        if (std::strcmp(places_[i].item, item) == 0) return &places_[i];
    return nullptr;
}

}  // namespace stock
