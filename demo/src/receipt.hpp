#pragma once
// A sale's receipt, as a shop's till prints it on an 80 mm roll: a page sized for the roll that
// prints itself when it has loaded and then closes (the receipt pop-up of a point of sale).

#include <string>
#include <string_view>

#include "inventory.hpp"

namespace demo {

// The receipt of a sale of the inventory's outgoing movements at `now` ("YYYY-MM-DD HH:MM").
[[nodiscard]] std::string render_receipt(const Inventory& inventory, std::string_view now);

}  // namespace demo
