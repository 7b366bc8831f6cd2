// Asked by the installer before it installs: can the program find a WebView2 engine on this
// computer? It answers by its exit status (0: yes, 1: no), having looked exactly where the
// program looks when it starts, so the installer can never disagree with the program.
//
// A windowed program: the installer runs it without a console flashing up.

#include <windows.h>

#include "deskview/webview2/engine_location.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return deskview::webview2::locate_engine() ? 0 : 1;
}
