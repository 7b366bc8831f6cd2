#pragma once
// How the installation wants pages printed: with the system's dialog (the default), or silently
// on a printer it names, chosen by the page's own paper (its CSS @page size), as a shop counter
// prints receipts. A setting of the installation, never of the page: the page only calls print().

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deskview {

// The paper kinds a printer can be named for.
enum class PaperKind { receipt, a4, a5, other };

// A page's size in millimetres.
struct PageSize {
    double width_mm = 0;
    double height_mm = 0;

    bool operator==(const PageSize&) const = default;
};

struct PrintSettings {
    bool silent = false;
    // Empty: the system's default printer.
    std::string printer;
    // One printer per paper kind; empty: `printer`.
    std::string receipt_printer;
    std::string a4_printer;
    std::string a5_printer;
    int copies = 1;

    // The printer for a page of `size` (none: the page declares no size). Empty: the default.
    [[nodiscard]] std::string printer_for(const std::optional<PageSize>& size) const;

    bool operator==(const PrintSettings&) const = default;
};

// The settings, with what was wrong with the text: a setting that is wrong is left at its
// default (a file that is not JSON at all leaves all of them), and each problem is one line.
struct PrintSettingsRead {
    PrintSettings settings;
    std::vector<std::string> problems;
};

[[nodiscard]] PrintSettingsRead parse_print_settings(std::string_view json);

// A missing file is no problem: the defaults, printing with the dialog. The file is UTF-8 (with or
// without a byte-order mark), or UTF-16LE with its byte-order mark, as Windows' tools write it.
[[nodiscard]] PrintSettingsRead read_print_settings(const std::filesystem::path& file);

// The value of a CSS @page rule's `size` ("80mm 200mm", "A5", "A4 landscape", "3.15in", one
// length being both sides); nullopt for what is no size (empty, "auto", unknown words or units).
[[nodiscard]] std::optional<PageSize> parse_css_page_size(std::string_view value);

// A margin of an @page rule in millimetres: a length ("5mm", "0.2in", "12pt"), or a bare 0;
// nullopt for what is no length ("", "auto", a percentage, a negative length).
[[nodiscard]] std::optional<double> parse_css_margin(std::string_view value);

// A receipt: a page at most 112 mm wide (the 58, 80 and 110 mm rolls); A4 and A5 either way
// round, within a millimetre.
[[nodiscard]] PaperKind paper_kind(const PageSize& size);

}  // namespace deskview
