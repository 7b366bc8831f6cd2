#include "print_settings.hpp"

#include <cmath>

namespace engine_double {
namespace {

// Inches to the record, rounded to a thousandth: what a test compares is millimetres.
double rounded(double inches) { return std::round(inches * 1000) / 1000; }

}  // namespace

HRESULT PrintSettings::put_Orientation(wv2::PrintOrientation orientation) {
    if (orientation != wv2::print_portrait && orientation != wv2::print_landscape) return E_INVALIDARG;
    landscape_ = orientation == wv2::print_landscape;
    return S_OK;
}

HRESULT PrintSettings::put_PageWidth(double inches) {
    if (!(inches > 0)) return E_INVALIDARG;
    width_ = inches;
    return S_OK;
}

HRESULT PrintSettings::put_PageHeight(double inches) {
    if (!(inches > 0)) return E_INVALIDARG;
    height_ = inches;
    return S_OK;
}

HRESULT PrintSettings::put_MarginTop(double inches) {
    if (inches < 0) return E_INVALIDARG;
    margins_[0] = inches;
    return S_OK;
}

HRESULT PrintSettings::put_MarginRight(double inches) {
    if (inches < 0) return E_INVALIDARG;
    margins_[1] = inches;
    return S_OK;
}

HRESULT PrintSettings::put_MarginBottom(double inches) {
    if (inches < 0) return E_INVALIDARG;
    margins_[2] = inches;
    return S_OK;
}

HRESULT PrintSettings::put_MarginLeft(double inches) {
    if (inches < 0) return E_INVALIDARG;
    margins_[3] = inches;
    return S_OK;
}

// The engine takes 1 to 999 copies.
HRESULT PrintSettings::put_Copies(INT32 copies) {
    if (copies < 1 || copies > 999) return E_INVALIDARG;
    copies_ = copies;
    return S_OK;
}

HRESULT PrintSettings::put_PrinterName(LPCWSTR name) {
    printer_ = name != nullptr ? name : L"";
    return S_OK;
}

HRESULT PrintSettings::QueryInterface(REFIID wanted, void** out) {
    if (out != nullptr && IsEqualIID(wanted, wv2::ICoreWebView2PrintSettings::iid)) {
        *out = static_cast<wv2::ICoreWebView2PrintSettings*>(static_cast<wv2::ICoreWebView2PrintSettings2*>(this));
        AddRef();
        return S_OK;
    }
    return ComObject::QueryInterface(wanted, out);
}

ComRef<PrintSettings> PrintSettings::recognise(IUnknown* settings) {
    ComRef<OwnPrintSettings> own = query<OwnPrintSettings>(settings);
    return ComRef<PrintSettings>::share(static_cast<PrintSettings*>(own.get()));
}

Json PrintSettings::describe() const {
    return {{"printer", utf8(printer_)},
            {"landscape", landscape_},
            {"page_width_in", rounded(width_)},
            {"page_height_in", rounded(height_)},
            {"margins_in", {rounded(margins_[0]), rounded(margins_[1]), rounded(margins_[2]), rounded(margins_[3])}},
            {"copies", copies_}};
}

}  // namespace engine_double
