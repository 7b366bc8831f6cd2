/*
 * Reads the silent-print settings from a JSON file, turns CSS page sizes and margins into
 * millimetres, and chooses a printer by paper. read_print_settings converts UTF-16 text to UTF-8
 * where needed and passes it to parse_print_settings, which notes a problem for an entry it cannot
 * use and keeps the default there while the other entries still count. paper_kind classifies a
 * size such as parse_css_page_size returns, and PrintSettings::printer_for uses that class to
 * select a printer name.
 */
#include "deskview/print_settings.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/utf8_encode.hpp"

namespace deskview {

namespace {

constexpr int kMaxCopies = 99;
constexpr double kReceiptMaxWidthMm = 112;

struct NamedSize {
    std::string_view name;
    PageSize portrait;
};

// Names are in lower case because they are compared with lowered text. Sizes are width by height
// in portrait; parse_css_page_size swaps them for landscape.
constexpr std::array kNamedSizes{
    NamedSize{"a3", {297, 420}},      NamedSize{"a4", {210, 297}},       NamedSize{"a5", {148, 210}},
    NamedSize{"a6", {105, 148}},      NamedSize{"b4", {250, 353}},       NamedSize{"b5", {176, 250}},
    NamedSize{"jis-b4", {257, 364}},  NamedSize{"jis-b5", {182, 257}},   NamedSize{"letter", {215.9, 279.4}},
    NamedSize{"legal", {215.9, 355.6}}, NamedSize{"ledger", {279.4, 431.8}},
};

struct Unit {
    std::string_view name;
    double mm;
};

// Millimetres in one of each unit. An inch is 72pt, 6pc or 96px, so 96px comes to 25.4 mm.
constexpr std::array kUnits{Unit{"mm", 1},          Unit{"cm", 10},           Unit{"q", 0.25},
                            Unit{"in", 25.4},       Unit{"pt", 25.4 / 72},    Unit{"pc", 25.4 / 6},
                            Unit{"px", 25.4 / 96}};

std::string lowered(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold in non-ASCII text.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A CSS length in millimetres: a number and a unit; a bare 0 too where `zero` allows it (margins).
std::optional<double> length_mm(std::string_view token, bool zero = false) {
    double number = 0;
    // from_chars stops where the number ends, and the remainder must match a unit exactly: "2.5cm"
    // gives 2.5 × 10 = 25, while "10" has no unit and gives nothing.
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (error != std::errc() || !std::isfinite(number) || number < 0 || (number == 0 && !zero)) return std::nullopt;
    const std::string_view unit(end, static_cast<std::size_t>(token.data() + token.size() - end));
    if (unit.empty() && number == 0) return 0.0;
    for (const Unit& known : kUnits)
        if (unit == known.name) return number * known.mm;
    return std::nullopt;
}

// A millimetre of slack absorbs rounded conversions: a width of 8.27in is 210.06 mm and still
// matches A4's 210.
bool near(double a, double b) { return std::abs(a - b) <= 1.0; }

bool is_size(const PageSize& size, const PageSize& named) {
    return (near(size.width_mm, named.width_mm) && near(size.height_mm, named.height_mm)) ||
           (near(size.width_mm, named.height_mm) && near(size.height_mm, named.width_mm));
}

// Sets `field` from `value` when it is a string; else says so.
void read_printer(const nlohmann::json& value, std::string_view name, std::string& field,
                  std::vector<std::string>& problems) {
    if (value.is_string())
        field = value.get<std::string>();
    else
        problems.push_back(fmt::format("打印设置“{}”应为打印机名称 (文本)，已忽略", name));
}

// UTF-16LE text (after its byte-order mark) as UTF-8: how Windows' own tools, and our installer,
// write a "Unicode" text file. Nullopt for a lone surrogate or an odd byte.
std::optional<std::string> utf8_from_utf16le(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        auto unit = [&](std::size_t at) {
            return static_cast<char32_t>(static_cast<unsigned char>(bytes[at]) |
                                         (static_cast<unsigned char>(bytes[at + 1]) << 8));
        };
        char32_t code = unit(i);
        // A low surrogate is valid only as the second half of a pair, and the branch below
        // consumes it there; one met here stands alone.
        if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of `i` then skips the second half.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        platform::append_utf8(out, code);
    }
    return out;
}

}  // namespace

std::string PrintSettings::printer_for(const std::optional<PageSize>& size) const {
    const std::string* chosen = nullptr;
    if (size) {
        switch (paper_kind(*size)) {
        case PaperKind::receipt: chosen = &receipt_printer; break;
        case PaperKind::a4: chosen = &a4_printer; break;
        case PaperKind::a5: chosen = &a5_printer; break;
        case PaperKind::other: break;
        }
    }
    // An unknown size, a paper of another kind and a paper without a printer of its own all fall
    // back to the general `printer`, which may itself be empty.
    return chosen != nullptr && !chosen->empty() ? *chosen : printer;
}

PrintSettingsRead parse_print_settings(std::string_view json) {
    PrintSettingsRead read;
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        read.problems.emplace_back("打印设置不是一个 JSON 对象，已忽略整个文件");
        return read;
    }
    PrintSettings& settings = read.settings;
    for (const auto& [key, value] : document.items()) {
        if (key == "silent") {
            if (value.is_boolean())
                settings.silent = value.get<bool>();
            else
                read.problems.emplace_back("打印设置“silent”应为 true 或 false，已忽略");
        } else if (key == "printer") {
            read_printer(value, key, settings.printer, read.problems);
        } else if (key == "copies") {
            // The type is tested first, so get is not reached for text or other non-numbers. A
            // value written as 2.0 is a floating-point number to the JSON library and is refused.
            if (value.is_number_integer() && value.get<long long>() >= 1 && value.get<long long>() <= kMaxCopies)
                settings.copies = value.get<int>();
            else
                read.problems.push_back(fmt::format("打印设置“copies”应为 1 到 {} 的整数，已忽略", kMaxCopies));
        } else if (key == "printers") {
            if (!value.is_object()) {
                read.problems.emplace_back("打印设置“printers”应为按纸张 (receipt、a4、a5) 的打印机名称，已忽略");
                continue;
            }
            for (const auto& [paper, printer] : value.items()) {
                const std::string name = "printers." + paper;
                if (paper == "receipt")
                    read_printer(printer, name, settings.receipt_printer, read.problems);
                else if (paper == "a4")
                    read_printer(printer, name, settings.a4_printer, read.problems);
                else if (paper == "a5")
                    read_printer(printer, name, settings.a5_printer, read.problems);
                else
                    read.problems.push_back(fmt::format("未知的纸张“{}” (可用 receipt、a4、a5)，已忽略", paper));
            }
        } else {
            read.problems.push_back(fmt::format("未知的打印设置“{}”，已忽略", key));
        }
    }
    return read;
}

PrintSettingsRead read_print_settings(const std::filesystem::path& file) {
    std::error_code error;
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // queried is treated like a missing file: defaults and no problem reported.
    if (!std::filesystem::exists(file, error)) return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that yields no characters sets the failure bit, so an empty file
    // also ends here with the message.
    if (!in || !(text << in.rdbuf())) return {{}, {"无法读取打印设置文件，已忽略"}};
    const std::string bytes = text.str();
    // These two bytes are the UTF-16LE byte-order mark, and they are cut off before conversion.
    // Text without them goes to the JSON parser as it stands.
    if (bytes.starts_with("\xFF\xFE")) {
        const auto converted = utf8_from_utf16le(std::string_view(bytes).substr(2));
        if (!converted) return {{}, {"打印设置文件不是有效的 UTF-16 文本，已忽略"}};
        return parse_print_settings(*converted);
    }
    return parse_print_settings(bytes);
}

// Words may come in either order: "a4 landscape" and "landscape a4" both give 297 × 210. An
// unknown word, a second name or a second orientation makes the whole value count as no size.
std::optional<PageSize> parse_css_page_size(std::string_view value) {
    std::optional<PageSize> named;
    std::vector<double> lengths;
    std::optional<bool> landscape;
    std::istringstream words{lowered(value)};
    for (std::string word; words >> word;) {
        if (word == "portrait" || word == "landscape") {
            if (landscape) return std::nullopt;
            landscape = word == "landscape";
        } else if (auto length = length_mm(word)) {
            lengths.push_back(*length);
        } else {
            const auto* found = std::find_if(kNamedSizes.begin(), kNamedSizes.end(),
                                             [&](const NamedSize& size) { return size.name == word; });
            if (found == kNamedSizes.end() || named) return std::nullopt;
            named = found->portrait;
        }
    }
    // Lengths stand alone; a name may come with an orientation, as may nothing (the printer's paper
    // turned), which gives no size of the page's own.
    if (!lengths.empty()) {
        if (named || landscape || lengths.size() > 2) return std::nullopt;
        // A single length means a square page, so "80mm" gives 80 × 80 and "80mm 200mm" gives 80 ×
        // 200.
        return PageSize{lengths[0], lengths.size() == 2 ? lengths[1] : lengths[0]};
    }
    if (!named) return std::nullopt;
    if (landscape.value_or(false)) std::swap(named->width_mm, named->height_mm);
    return named;
}

std::optional<double> parse_css_margin(std::string_view value) {
    const std::string trimmed = lowered(value);
    const auto first = trimmed.find_first_not_of(' ');
    const auto last = trimmed.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    // Zero is accepted here, unlike in a page size: "0" is a margin of 0 mm, whereas empty text or
    // a word such as "auto" gives none.
    return length_mm(std::string_view(trimmed).substr(first, last - first + 1), true);
}

PaperKind paper_kind(const PageSize& size) {
    // Receipts are recognised by width alone and tested first, so A6 at 105 × 148 counts as one.
    // The later tests accept either orientation, which makes 297 × 210 A4 as well.
    if (size.width_mm <= kReceiptMaxWidthMm) return PaperKind::receipt;
    if (is_size(size, {210, 297})) return PaperKind::a4;
    if (is_size(size, {148, 210})) return PaperKind::a5;
    return PaperKind::other;
}

}  // namespace deskview
