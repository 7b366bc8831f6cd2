#pragma once
// The settings the environment makes for a print (CreatePrintSettings), as the engine keeps them:
// what the program put, read back by the web view's Print for the record. Sizes and margins in
// inches, as the engine takes them; the engine's defaults where nothing was put (a letter page,
// 1 cm margins, portrait, one copy, the default printer).

#include <optional>
#include <string>

#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "record.hpp"

namespace engine_double {

namespace wv2 = deskview::webview2;

// An interface only the double's own settings answer: the engine prints only with settings it made.
struct OwnPrintSettings : IUnknown {
    static constexpr GUID iid{0x5D1C2B7E, 0x3F0A, 0x4E61, {0x9B, 0x52, 0x7C, 0x11, 0xA4, 0x0D, 0x28, 0x93}};
};

class PrintSettings final : public ComObject<wv2::ICoreWebView2PrintSettings2, OwnPrintSettings> {
public:
    // Answers for the first version as well as the second.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** out) override;
    HRESULT STDMETHODCALLTYPE put_Orientation(wv2::PrintOrientation orientation) override;
    HRESULT STDMETHODCALLTYPE put_PageWidth(double inches) override;
    HRESULT STDMETHODCALLTYPE put_PageHeight(double inches) override;
    HRESULT STDMETHODCALLTYPE put_MarginTop(double inches) override;
    HRESULT STDMETHODCALLTYPE put_MarginBottom(double inches) override;
    HRESULT STDMETHODCALLTYPE put_MarginLeft(double inches) override;
    HRESULT STDMETHODCALLTYPE put_MarginRight(double inches) override;
    HRESULT STDMETHODCALLTYPE put_Copies(INT32 copies) override;
    HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR name) override;

    // The double's own settings behind `settings`, or null for anything else.
    [[nodiscard]] static ComRef<PrintSettings> recognise(IUnknown* settings);

    // The printer named (empty: the default) and the settings, for the Print record.
    [[nodiscard]] const std::wstring& printer() const noexcept { return printer_; }
    [[nodiscard]] Json describe() const;

private:
    bool landscape_ = false;
    double width_ = 8.5;
    double height_ = 11;
    double margins_[4] = {1 / 2.54, 1 / 2.54, 1 / 2.54, 1 / 2.54};  // top, right, bottom, left
    int copies_ = 1;
    std::wstring printer_;
};

}  // namespace engine_double
