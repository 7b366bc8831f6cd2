#pragma once
// The inventory the demo serves: products with their stock and the latest stock movements, kept in
// <data-dir>/inventory.json.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "problem.hpp"

namespace demo {

struct Product {
    std::string code;   // 编号
    std::string name;   // 名称
    std::string model;  // 规格
    std::string unit;   // 单位
    long long stock = 0;         // 库存
    long long safety_stock = 0;  // 安全库存
    double unit_price = 0.0;     // 单价, yuan

    // Below its safety stock: the page flags it and counts it as a warning.
    [[nodiscard]] bool low() const { return stock < safety_stock; }
};

inline constexpr const char* movement_in = "入库";
inline constexpr const char* movement_out = "出库";

struct Movement {
    std::string time;  // local time, "YYYY-MM-DD HH:MM"
    std::string type;  // movement_in or movement_out
    std::string product_code;
    std::string product;  // the product's name, as the clerk saw it at the time
    long long quantity = 0;
    std::string handler;  // 经手人
};

struct Inventory {
    std::vector<Product> products;
    std::vector<Movement> movements;  // newest first
};

void to_json(nlohmann::json& out, const Product& product);
void from_json(const nlohmann::json& in, Product& product);
void to_json(nlohmann::json& out, const Movement& movement);
void from_json(const nlohmann::json& in, Movement& movement);
void to_json(nlohmann::json& out, const Inventory& inventory);
void from_json(const nlohmann::json& in, Inventory& inventory);

// A plausible small shop: thirteen products, some below their safety stock, and nine movements
// over the last days, timed back from `now` so that some of them fall on today.
[[nodiscard]] Inventory demo_inventory(std::chrono::system_clock::time_point now);

// Reads <data_dir>/inventory.json. When the file is missing, creates the folder as needed and
// writes demo_inventory(now) there first. A file that exists but cannot be read as an inventory is
// a failure and is left untouched: it may hold someone's data.
[[nodiscard]] Outcome<Inventory> load_or_create_inventory(const std::filesystem::path& data_dir,
                                                          std::chrono::system_clock::time_point now);

}  // namespace demo
