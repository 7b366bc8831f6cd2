/*
 * Supplies the inventory at start: load_or_create_inventory reads the data file if there is one,
 * and otherwise builds the demo data, saves it and returns it. The to_json and from_json overloads
 * are found by the JSON library through argument-dependent lookup, and those for Inventory rely on
 * the ones for Product and Movement to convert its lists. File and format failures come back as a
 * Problem.
 */
#include "inventory.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "record.hpp"

namespace demo {

// The keys must match those in from_json below: a key renamed on one side alone makes saved files
// unreadable.
void to_json(nlohmann::json& out, const Product& p) {
    out = nlohmann::json{{"code", p.code},   {"name", p.name},   {"model", p.model},
                         {"unit", p.unit},   {"stock", p.stock}, {"safety_stock", p.safety_stock},
                         {"unit_price", p.unit_price}};
}

// Every key is required. at throws on a missing one and get_to on a wrong type; read_inventory
// turns both into a Problem. Extra keys are ignored.
void from_json(const nlohmann::json& in, Product& p) {
    in.at("code").get_to(p.code);
    in.at("name").get_to(p.name);
    in.at("model").get_to(p.model);
    in.at("unit").get_to(p.unit);
    in.at("stock").get_to(p.stock);
    in.at("safety_stock").get_to(p.safety_stock);
    in.at("unit_price").get_to(p.unit_price);
}

void to_json(nlohmann::json& out, const Movement& m) {
    out = nlohmann::json{{"time", m.time},         {"type", m.type},         {"product_code", m.product_code},
                         {"product", m.product},   {"quantity", m.quantity}, {"handler", m.handler}};
}

void from_json(const nlohmann::json& in, Movement& m) {
    in.at("time").get_to(m.time);
    in.at("type").get_to(m.type);
    in.at("product_code").get_to(m.product_code);
    in.at("product").get_to(m.product);
    in.at("quantity").get_to(m.quantity);
    in.at("handler").get_to(m.handler);
}

void to_json(nlohmann::json& out, const Inventory& inventory) {
    out = nlohmann::json{{"products", inventory.products}, {"movements", inventory.movements}};
}

void from_json(const nlohmann::json& in, Inventory& inventory) {
    in.at("products").get_to(inventory.products);
    in.at("movements").get_to(inventory.movements);
}

// The movements are dated back from `now`, so freshly created data looks recent. The times become
// text here and no longer shift once saved.
Inventory demo_inventory(std::chrono::system_clock::time_point now) {
    Inventory inventory;
    inventory.products = {
        {"SP-1001", "A4 复印纸", "70g · 500张/包", "包", 326, 100, 24.50},
        {"SP-1002", "中性笔", "0.5mm 黑色", "支", 1180, 500, 1.80},
        {"SP-1003", "订书机", "12号 标准型", "个", 18, 30, 15.00},
        {"SP-1004", "文件夹", "A4 双强力夹", "个", 264, 100, 6.50},
        {"SP-1005", "LED 灯泡", "9W E27 暖白", "个", 72, 80, 12.90},
        {"SP-1006", "插线板", "5位 1.8m", "个", 46, 40, 39.00},
        {"SP-1007", "网线", "超六类 3m", "根", 9, 20, 16.80},
        {"SP-1008", "无线鼠标", "2.4G 静音", "个", 58, 30, 49.00},
        {"SP-1009", "有线键盘", "USB 104键", "个", 35, 20, 69.00},
        {"SP-1010", "桶装饮用水", "18.9L", "桶", 12, 15, 22.00},
        {"SP-1011", "抽纸", "3层 130抽 × 6包", "提", 88, 40, 19.90},
        {"SP-1012", "垃圾袋", "45×50cm 50只/卷", "卷", 140, 60, 5.50},
        {"SP-1013", "激光打印机硒鼓", "CF228A 黑色", "支", 4, 6, 168.00},
    };

    struct Entry {
        std::chrono::minutes ago;
        const char* type;
        std::size_t product;  // index into products
        long long quantity;
        const char* handler;
    };
    using std::chrono::hours;
    using std::chrono::minutes;
    // Newest first. With `now` at 10:00, the 95-minute entry is stamped 08:25 and the 26-hour one
    // 08:00 the day before, barring a clock change.
    const Entry entries[] = {
        {minutes(12), movement_out, 1, 120, "王丽"},
        {minutes(41), movement_in, 0, 200, "张伟"},
        {minutes(95), movement_out, 9, 6, "李强"},
        {hours(3), movement_out, 6, 15, "王丽"},
        {hours(5), movement_in, 7, 30, "陈静"},
        {hours(26), movement_out, 2, 12, "刘洋"},
        {hours(29), movement_in, 11, 80, "张伟"},
        {hours(51), movement_out, 4, 24, "李强"},
        {hours(55), movement_in, 12, 5, "陈静"},
    };
    for (const Entry& entry : entries) {
        // Index 1 is the second product, SP-1002. Inserting or removing a product shifts these
        // indexes, and at throws when one falls outside the list. The movement copies code and
        // name, and the product's stock is not adjusted by its quantity.
        const Product& product = inventory.products.at(entry.product);
        inventory.movements.push_back({local_time_text(now - entry.ago, "%Y-%m-%d %H:%M"), entry.type, product.code,
                                       product.name, entry.quantity, entry.handler});
    }
    return inventory;
}

namespace {

Outcome<Inventory> read_inventory(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Problem{"无法读取数据文件 " + file.string()};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        // Syntax errors from parse and missing or mistyped fields from get share one base
        // exception, so a single handler covers both.
        return nlohmann::json::parse(text).get<Inventory>();
    } catch (const nlohmann::json::exception& error) {
        return Problem{"数据文件 " + file.string() + " 格式有误: " + error.what()};
    }
}

// Writes through a temporary file and a rename, so that a back-end killed while writing leaves no
// half-written data file for the next start to trip over.
Outcome<Inventory> write_inventory(const std::filesystem::path& file, Inventory inventory) {
    std::filesystem::path temporary = file;
    // Appends to the name, giving "inventory.json.tmp" in the same directory, so the rename does
    // not have to cross file systems.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << to_json_text(inventory, 2) << '\n';
        // Closed before the test because buffered data may fail to reach the file only now, and
        // because Windows may refuse to rename a file that is still open.
        out.close();
        if (!out) return Problem{"无法写入数据文件 " + temporary.string()};
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) return Problem{"无法写入数据文件 " + file.string() + ": " + error.message()};
    return inventory;
}

}  // namespace

Outcome<Inventory> load_or_create_inventory(const std::filesystem::path& data_dir,
                                            std::chrono::system_clock::time_point now) {
    std::error_code error;
    // A directory that already exists is no error here, so later starts pass through as well.
    std::filesystem::create_directories(data_dir, error);
    if (error) return Problem{"无法创建数据目录 " + data_dir.string() + ": " + error.message()};

    const std::filesystem::path file = data_dir / "inventory.json";
    // An existing file is read and never replaced by demo data, even when its content turns out to
    // be malformed.
    if (std::filesystem::exists(file, error)) return read_inventory(file);
    // exists also returns false when the check itself fails, and only `error` tells that from a
    // missing file. Without this test, a file that could not be examined would be treated as
    // absent and written anew.
    if (error) return Problem{"无法访问数据文件 " + file.string() + ": " + error.message()};
    return write_inventory(file, demo_inventory(now));
}

}  // namespace demo
